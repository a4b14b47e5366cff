// Peripheral handlers, recording and playback.
#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "control/handlers/handler_frame.h"
#include "control/handlers/mtmsg.h"
#include "control/handlers/perimsg.h"
#include "control/session/session_updaters.h"

using namespace handler_frame;
using mt_parse::StageId;
using session_updaters::FindConf;
using session_updaters::Live;

namespace {

// Class name used in traces and when binding this file's rows.
constexpr const char* kClass = "CPeriMsgDeal";
const Switch& PeriSwitch() { return CMcuSession::s_bPrtPeriMsg; }

// What a row stages: only the own-request flag, the id with m_dwBytes body bytes behind it, or the
// body as it stands.
enum class Stg : u8 { kNothing, kIdBytes, kBody };
// One constant of this type fully describes a reply handled by Row.
struct TRow {
    bool m_bSerial;    // the acknowledgement prologue: serial check, timer, wait state
    // m_nMin and m_nMax are passed to CheckMsgLen maximum first; equal values ask for an exact
    // length.
    int m_nMin;
    int m_nMax;
    Stg m_eStage;
    u32 m_dwBytes;     // kIdBytes: body bytes behind the id
    u32 m_dwReport;
};

// Order is trace, optional prologue, length check, staging, report; a failed prologue or length
// check sends no report.
void Row(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, const TRow& r) {
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (r.m_bSerial && !AckPrologue(s, ins, m)) return;
    if (!s->CheckMsgLen(m, r.m_nMax, r.m_nMin)) return;
    switch (r.m_eStage) {
        case Stg::kNothing: p.m_bOwnRequest = IsOwnRequest(s, m); break;
        case Stg::kIdBytes: StageId(s, p, m, r.m_dwBytes); break;
        case Stg::kBody:
            // Every kBody row here has m_dwBytes 0, so the whole body is staged.
            Stage(p, m.GetMsgBody(), r.m_dwBytes != 0 ? r.m_dwBytes : m.GetMsgBodyLen());
            p.m_bOwnRequest = IsOwnRequest(s, m);
            break;
    }
    s->NotifUI(r.m_dwReport, p);
}
// Replies that keep the wait state: no serial check, timer or wait-state change.
void Free(CMcuSession* s, tagMcsParam& p, CServMsg& m, int nMin, int nMax, u32 dwReport) {
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (!s->CheckMsgLen(m, nMax, nMin)) return;
    // Six body bytes are staged straight from the message, without the conference id.
    Stage(p, m.GetMsgBody(), 6);
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(dwReport, p);
}

constexpr int kOpen = 32768;
// Accepts any body up to kOpen and reports only the own-request flag.
constexpr TRow kStartRecAck{true, 0, kOpen, Stg::kNothing, 0, 1337};
constexpr TRow kStartRecNack{true, 0, kOpen, Stg::kIdBytes, 12, 1338};
constexpr TRow kStartPlayAck{true, 0, kOpen, Stg::kNothing, 0, 1346};
// Needs exactly 14 body bytes and stages the id with the first 6 of them.
constexpr TRow kSeekAck{true, 14, 14, Stg::kIdBytes, 6, 1355};
// Between 6 and 70 body bytes, staged whole.
constexpr TRow kDel{true, 6, 70, Stg::kBody, 0, 1364};
constexpr TRow kDelNack{true, 6, 6, Stg::kBody, 0, 1365};
constexpr TRow kPublish{true, 7, 71, Stg::kBody, 0, 1366};
constexpr TRow kPublishNack{true, 7, 71, Stg::kBody, 0, 1367};
constexpr TRow kCancel{true, 6, 70, Stg::kBody, 0, 1368};
constexpr TRow kCancelNack{true, 6, 70, Stg::kBody, 0, 1369};
constexpr TRow kRename{true, 6, 6, Stg::kBody, 0, 1362};
constexpr TRow kRenameNack{true, 6, 6, Stg::kBody, 0, 1363};
// The pause, resume and stop rows: exactly 6 body bytes, staged behind the conference id.
constexpr TRow Tmt(u32 dwReport) { return TRow{true, 6, 6, Stg::kIdBytes, 6, dwReport}; }

// Big-endian: bytes 01 02 give 0x0102.
u16 Be16(const u8* b) { return static_cast<u16>((b[0] << 8) | b[1]); }
u32 Be32(const u8* b) { return (u32{b[0]} << 24) | (u32{b[1]} << 16) | (u32{b[2]} << 8) | b[3]; }

// A body whose TMt is not a terminal (or is the null id) carries a recording server's list.
bool IsVrsList(const u8* pbyTmt) {
    static const u8 kNull[6] = {0xF0, 0xF0, 0xFF, 0, 0, 0};
    // All six bytes must match the null pattern.
    if (memcmp(pbyTmt, kNull, 6) == 0) return true;
    // Otherwise the low nibble of byte 0 must differ from 1 and byte 3 must be 0; a first byte of
    // 0x21 has low nibble 1 and never takes the list path.
    return (pbyTmt[0] & 0x0F) != 1 && pbyTmt[3] == 0;
}

// Reads the server's entries that lie whole inside the body; whether the next page of
// groups is to be asked for.  Caller holds the data lock.
bool StoreVrsList(IRecFileMgr* pcMgr, const u8* pbyBody, u32 dwLen, u32 dwCount) {
    using namespace rec_list;
    // Entries are kVrsEntryLen bytes from kVrsEntriesAt; each has a kind at 0, a big-endian id at
    // 1, a name at 5 and a big-endian group value at 134.
    u32 dwPos = kVrsEntriesAt;
    bool bLastGroup = false;
    // A body that ends mid-entry stops the walk even when dwCount promises more.
    for (u32 k = 0; k < dwCount && dwPos + kVrsEntryLen <= dwLen; ++k) {
        const u8* e = pbyBody + dwPos;
        const u8 byKind = e[0];
        if (byKind > 1) {
            PrintIf(PeriSwitch(), "[Vrs Filelist]Unknown file type\n");
            // An unknown kind moves on by one byte, not a whole entry.
            ++dwPos;
            bLastGroup = false;
            continue;
        }
        // One byte more than the name field keeps every name terminated.
        char achName[kOldNameLen + 1] = {};
        memcpy(achName, e + 5, kOldNameLen);
        const u32 dwId = Be32(e + 1);
        const u32 dwGroup = Be32(e + 134);
        if (byKind == 1) {
            tagRecFileGrp* pt = pcMgr->GetGroup(dwId);
            // A group the manager lacks is added; if adding fails the entry is skipped.
            if (pt == nullptr) pt = pcMgr->AddGroup();
            if (pt != nullptr) {
                pt->m_dwGrpId = dwId;
                pt->m_strGrpName = achName;
                if (pt->m_dwFileNum != dwGroup) pt->m_dwFileNum = dwGroup;
                PrintIf(PeriSwitch(), "[GROUP]grpname = %s, grpid = %d num = %d\n", achName, dwId, dwGroup);
            }
            bLastGroup = true;
        } else {
            tagRecFile tFile;
            tFile.m_dwFileNo = dwId;
            tFile.m_strFileName = achName;
            // A file entry goes to the group named by its own value at 134.
            pcMgr->AddFile(dwGroup, tFile);
            PrintIf(PeriSwitch(), "[FILE]filename = %s, grpid = %d\n", achName, dwGroup);
            bLastGroup = false;
        }
        dwPos += kVrsEntryLen;
    }
    // Asks for another page only when the last entry read was a group and the page was full; a
    // short page or a final file ends the listing.
    return bLastGroup && dwCount == kVrsPage;
}

}  // namespace

namespace rec_list {
void ReadPage(const u8* pbyPage, u32 dwLen, bool bWide, TPage& t) {
    // The page is copied into a zeroed buffer of the expected size, so a short page reads as
    // zeros.
    const u32 dwWant = bWide ? kNewPageLen : kOldPageLen;
    std::vector<u8> vec(dwWant, 0);
    memcpy(vec.data(), pbyPage, std::min(dwLen, dwWant));
    const u8* b = vec.data();
    // The header holds three big-endian 16-bit values: size, first index and last index.
    t.m_wSize = Be16(b);
    t.m_wFirst = Be16(b + 2);
    t.m_wLast = Be16(b + 4);
    const u32 dwName = bWide ? kNewNameLen : kOldNameLen;
    for (u32 i = 0; i < kPageEntries; ++i) {
        // At most the slot less one: a name without a terminator stays bounded.
        memset(t.m_aachName[i], 0, kNewNameLen);
        memcpy(t.m_aachName[i], b + 6 + i * dwName, std::min(dwName, kNewNameLen - 1));
        // Flags follow all kPageEntries names, one byte per entry.
        t.m_abyFlag[i] = b[6 + kPageEntries * dwName + i];
    }
}
}  // namespace rec_list

// Each generated handler hands its TRow to Row.
#define PERI_ROW(name, row) \
    void CPeriMsgDeal::name(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Row(s, i, p, m, row); }
PERI_ROW(OnStartRecAck, kStartRecAck)
PERI_ROW(OnStartRecNack, kStartRecNack)
PERI_ROW(OnPauseRecAck, Tmt(1340))
PERI_ROW(OnPauseRecNack, Tmt(1341))
PERI_ROW(OnResumeRecAck, Tmt(1342))
PERI_ROW(OnResumeRecNack, Tmt(1343))
PERI_ROW(OnStopRecAck, Tmt(1344))
PERI_ROW(OnStopRecNack, Tmt(1345))
PERI_ROW(OnStartPlayAck, kStartPlayAck)
PERI_ROW(OnPausePlayAck, Tmt(1349))
PERI_ROW(OnPausePlayNack, Tmt(1350))
PERI_ROW(OnResumePlayAck, Tmt(1351))
PERI_ROW(OnResumePlayNack, Tmt(1352))
PERI_ROW(OnStopPlayAck, Tmt(1353))
PERI_ROW(OnStopPlayNack, Tmt(1354))
PERI_ROW(OnSeekPlayAck, kSeekAck)
PERI_ROW(OnSeekPlayNack, Tmt(1356))
PERI_ROW(OnDelRecFileAck, kDel)
PERI_ROW(OnDelRecFileNack, kDelNack)
PERI_ROW(OnPublishRecFileAck, kPublish)
PERI_ROW(OnPublishRecFileNack, kPublishNack)
PERI_ROW(OnCancelRecFilePublishAck, kCancel)
PERI_ROW(OnCancelRecFilePublishNack, kCancelNack)
PERI_ROW(OnModifyRecFileAck, kRename)
PERI_ROW(OnModifyRecFileNack, kRenameNack)
#undef PERI_ROW

// No serial check: the negative reply of a play start is always taken.
void CPeriMsgDeal::OnStartPlayNack(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m) {
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    // The wait ends before the length is checked, so a malformed refusal still ends it.
    EndWait(s, ins);
    if (!CheckFixed(s, m, 6)) return;
    StageId(s, p, m, 6);
    s->NotifUI(1347, p);
}

void CPeriMsgDeal::OnRecProgNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    // Needs exactly 20 bytes: terminal at 0, recorder at 6, progress at 12.
    if (!CheckFixed(s, m, 20)) return;
    const u8* b = m.GetMsgBody();
    TMt tMt, tEqp;
    TRecProg tProg;
    memcpy(static_cast<void*>(&tMt), b, sizeof tMt);
    memcpy(static_cast<void*>(&tEqp), b + 6, sizeof tEqp);
    memcpy(static_cast<void*>(&tProg), b + 12, sizeof tProg);
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        if (CConf* pcConf = FindConf(s->m_cConfTable, m.GetConfId())) {
            // A nonzero terminal id means a terminal's recording; zero means the conference's.
            if (tMt.GetMtId() != 0) {
                // A terminal's recording: only a live terminal record takes it.
                CMt* pcMt = Live(pcConf->GetMt(tMt.GetMcuIdx(), tMt.GetMtId()));
                // A terminal record that is missing or not live is skipped.
                if (pcMt != nullptr && (pcMt->m_tMt.GetMainType() == TYPE_MT || pcMt->m_tMt.GetMtId() != 0)) {
                    pcMt->SetRecProg(tProg);
                    pcMt->SetRecEqp(tEqp);
                }
            } else {
                TConfStatus& tStatus = pcConf->m_tConfInfo.m_tStatus;
                pcConf->m_tRecProg = tProg;
                // Progress is always stored, the recorder only while the conference records.
                if (tStatus.GetRecState() != 0) pcConf->m_tRecEqp = tEqp;
            }
        }
    }
    StageId(s, p, m, 20);
    s->NotifUI(1339, p);
    // The decoded fields are printed only when the message-body switch is on.
    if (CMcuSession::s_bPrtMcuMsgBody.load()) {
        PrintAlways("TMt: McuId = %d, MtId = %d, MainType = %d\n", tMt.GetMcuIdx(), tMt.GetMtId(), tMt.GetMainType());
        PrintAlways("TEqp: McuId = %d\n", tEqp.GetMcuIdx());
        PrintAlways("CurProg = %d, TotalProg = %d\n", static_cast<int>(tProg.m_dwCurProg.Get()),
                    static_cast<int>(tProg.m_dwTotalTime.Get()));
    }
}

void CPeriMsgDeal::OnPlayProgNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    // Needs exactly 14 bytes: player at 0, progress at 6.
    if (!CheckFixed(s, m, 14)) return;
    const u8* b = m.GetMsgBody();
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        if (CConf* pcConf = FindConf(s->m_cConfTable, m.GetConfId())) {
            TConfStatus& tStatus = pcConf->m_tConfInfo.m_tStatus;
            memcpy(static_cast<void*>(&pcConf->m_tPlayProg), b + 6, sizeof pcConf->m_tPlayProg);
            // Progress is always stored, the player only while the conference plays.
            if (tStatus.GetPlayState() != 0) memcpy(static_cast<void*>(&pcConf->m_tPlayEqp), b, sizeof(TMt));
        }
    }
    StageId(s, p, m, 14);
    s->NotifUI(1348, p);
}

void CPeriMsgDeal::OnGetRecFileListAck(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Free(s, p, m, 0, kOpen, 1358);
}
void CPeriMsgDeal::OnGetRecFileListNack(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Free(s, p, m, 6, 6, 1359);
}

void CPeriMsgDeal::OnRecorerAbnormalNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    // Between 6 and 23 body bytes.
    if (!s->CheckMsgLen(m, 23, 6)) return;
    // Bytes past a short body read as zero, never as an earlier message's.
    u8 aby[7] = {};
    const u32 dwLen = m.GetMsgBodyLen();
    // Bytes from offset 6 are staged, seven at most; a 10-byte body gives four bytes and three
    // zeros.
    if (dwLen > 6) memcpy(aby, m.GetMsgBody() + 6, std::min<u32>(7, dwLen - 6));
    Stage(p, aby, sizeof aby);
    // The message's error code travels with the report.
    p.m_dwErrorCode = m.GetErrorCode();
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(MCS_DISP_RECORDERABNORMAL_NOTIF, p);
}

void CPeriMsgDeal::OnRecFileListNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    using namespace rec_list;
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (!CheckOpen(s, m, kOpen)) return;
    const u32 dwLen = m.GetMsgBodyLen();
    // A short body reads as zeros past its end.
    std::vector<u8> vec(std::max<u32>(dwLen, kVrsEntriesAt), 0);
    memcpy(vec.data(), m.GetMsgBody(), dwLen);
    const u8* b = vec.data();
    TMtAlias tAlias;
    memset(static_cast<void*>(&tAlias), 0, sizeof tAlias);
    if (IsVrsList(b)) {
        memcpy(static_cast<void*>(&tAlias), b + 6, sizeof tAlias);
        u8* pbyAlias = reinterpret_cast<u8*>(&tAlias);
        // Only the alias part is kept to find the recorder.
        pbyAlias[133] = 0;  // the port is not part of the server's identity
        pbyAlias[134] = 0;
        // The entry count is big-endian at byte 141 and the server address at 135.
        const u32 dwCount = Be32(b + 141);
        in_addr tIp;
        memcpy(&tIp.s_addr, b + 135, 4);
        char achIp[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &tIp, achIp, sizeof achIp);
        PrintIf(PeriSwitch(), "[Vrs Filelist]IP = %s, count = %d\n", achIp, static_cast<int>(dwCount));
        bool bNext = false;
        u32 dwGroups = 0;
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            // The recorder is found by its alias; an unknown recorder or a count of zero stores
            // nothing.
            IRecDvc* pcDvc = s->GetRecorderMgr()->GetRecDvc(tAlias);
            IRecFileMgr* pcMgr = pcDvc != nullptr ? pcDvc->GetRecFileMgr() : nullptr;
            if (pcMgr != nullptr && dwCount != 0) {
                bNext = StoreVrsList(pcMgr, b, dwLen, dwCount);
                dwGroups = pcMgr->GetGroupNum();
            }
        }
        // The next page is asked for outside the lock, using the number of groups now held and the
        // page size.
        if (bNext) {
            const CConfId cId = m.GetConfId();
            s->GetVrsGrpCmd(&cId, tAlias, dwGroups, kVrsPage);
        }
    } else {
        TPage* ptPage = new TPage();
        // The page starts at byte 6; wide names are read when the session code page is 1.
        ReadPage(b + 6, dwLen > 6 ? dwLen - 6 : 0, s->m_dwCodePage == 1, *ptPage);
        PrintIf(PeriSwitch(), "[Rec Filelist]EqpId = %d, size = %d, index from %d to %d\n", b[3], ptPage->m_wSize,
                ptPage->m_wFirst, ptPage->m_wLast);
        if (ptPage->m_wSize != 0) {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            TMt tEqp;
            memcpy(static_cast<void*>(&tEqp), b, sizeof tEqp);
            IRecDvc* pcDvc = s->GetRecorderMgr()->GetRecDvc(tEqp);
            IRecFileMgr* pcMgr = pcDvc != nullptr ? pcDvc->GetRecFileMgr() : nullptr;
            if (pcMgr != nullptr) {
                // A page starting at index 0 clears the list first, so a fresh listing replaces
                // the old one.
                if (ptPage->m_wFirst == 0) pcMgr->Clear();
                // A page is appended only when it starts where group 1 ends: with 20 files held, a
                // page starting at 20 is taken and one starting at 40 is ignored.
                if (pcMgr->GetGroupFileNum(1) == ptPage->m_wFirst) {
                    tagRecFileGrp* pt = pcMgr->GetGroup(1);
                    // Group 1 is created only when the manager has no groups at all.
                    if (pt == nullptr && pcMgr->GetGroupNum() == 0) {
                        pt = pcMgr->AddGroup();
                        if (pt != nullptr) {
                            pt->m_dwGrpId = 1;
                            pt->m_strGrpName = pcDvc->GetAlias();
                        }
                    }
                    if (pt != nullptr && pt->m_dwFileNum != ptPage->m_wSize) pt->m_dwFileNum = ptPage->m_wSize;
                    const u32 n = PageEntries(*ptPage);
                    for (u32 i = 0; i < n; ++i) {
                        tagRecFile tFile;
                        tFile.m_dwFileNo = ptPage->m_wFirst + i;
                        tFile.m_strFileName = ptPage->m_aachName[i];
                        // Only bit 0 of the flag is kept.
                        tFile.m_dwPublic = ptPage->m_abyFlag[i] & 1;
                        pcMgr->AddFile(1, tFile);
                    }
                }
            }
        }
        delete ptPage;
    }
    // The id and 6 body bytes come first; the alias follows at 22, which is 16 + 6.
    StageId(s, p, m, 6);
    memcpy(g_abyBufToUi + 22, &tAlias, sizeof tAlias);
    // For recorder pages tAlias stays zero, so the UI receives a zeroed alias.
    p.m_dwBodyLen = 22 + sizeof tAlias;
    s->NotifUI(MCS_DISP_RECFILELIST_NOTIF, p);
}

void CPeriMsgDeal::BindRows() {
    struct TBind {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
    static const TBind s_atRows[] = {
        {"OnStartRecAck", OnStartRecAck},
        {"OnStartRecNack", OnStartRecNack},
        {"OnPauseRecAck", OnPauseRecAck},
        {"OnPauseRecNack", OnPauseRecNack},
        {"OnResumeRecAck", OnResumeRecAck},
        {"OnResumeRecNack", OnResumeRecNack},
        {"OnStopRecAck", OnStopRecAck},
        {"OnStopRecNack", OnStopRecNack},
        {"OnRecProgNotif", OnRecProgNotif},
        {"OnPlayProgNotif", OnPlayProgNotif},
        {"OnStartPlayAck", OnStartPlayAck},
        {"OnStartPlayNack", OnStartPlayNack},
        {"OnPausePlayAck", OnPausePlayAck},
        {"OnPausePlayNack", OnPausePlayNack},
        {"OnResumePlayAck", OnResumePlayAck},
        {"OnResumePlayNack", OnResumePlayNack},
        {"OnStopPlayAck", OnStopPlayAck},
        {"OnStopPlayNack", OnStopPlayNack},
        {"OnSeekPlayAck", OnSeekPlayAck},
        {"OnSeekPlayNack", OnSeekPlayNack},
        {"OnRecorerAbnormalNotif", OnRecorerAbnormalNotif},
        {"OnGetRecFileListAck", OnGetRecFileListAck},
        {"OnGetRecFileListNack", OnGetRecFileListNack},
        {"OnRecFileListNotif", OnRecFileListNotif},
        {"OnDelRecFileAck", OnDelRecFileAck},
        {"OnDelRecFileNack", OnDelRecFileNack},
        {"OnPublishRecFileAck", OnPublishRecFileAck},
        {"OnPublishRecFileNack", OnPublishRecFileNack},
        {"OnCancelRecFilePublishAck", OnCancelRecFilePublishAck},
        {"OnCancelRecFilePublishNack", OnCancelRecFilePublishNack},
        {"OnModifyRecFileAck", OnModifyRecFileAck},
        {"OnModifyRecFileNack", OnModifyRecFileNack},
    };
    for (const TBind& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
    // The mixing and VMP rows are bound after this file's rows.
    BindMixRows();
}
