// Conference-operation handlers.
#include "control/handlers/confoperate.h"

#include <string.h>

#include <algorithm>

#include "control/diagnostics/event_names.h"
#include "control/diagnostics/msg_print.h"
#include "control/handlers/handler_frame.h"
#include "control/model/model_print.h"
#include "control/model/recorder.h"
#include "control/session/session_updaters.h"

using namespace handler_frame;
using session_updaters::FindConf;

namespace {

// The three print families share the class name and the conference print switch and differ only in
// the trace point style handed to Trace.
constexpr const char* kClass = "CConfOperateMsgDeal";
const TFamily kFamilyPoint{kClass, CMcuSession::s_bPrtConfMsg, kPoint};
const TFamily kFamily{kClass, CMcuSession::s_bPrtConfMsg, kNoPoint};
const TFamily kFamilySpace{kClass, CMcuSession::s_bPrtConfMsg, kSpacePoint};

constexpr u32 kIdLen = sizeof(CConfId::m_abyConfId);  // 16
// One TMt is 6 bytes; ConfTmt's static_assert holds TMt to that size.
constexpr u32 kTmtLen = 6;
// This is the TConfStatus body length, tied to the struct by the static_assert below, so the
// memcpy in OnConfStatusNotif fills it exactly.
constexpr u32 kStatusLen = 541;
constexpr u32 kModeLen = 24;
constexpr u32 kConfInfoLen = 1123;
constexpr u32 kConfInfoMax = 1123 + 234;
// Byte offsets into the raw TConfInfo. The chairman and speaker TMts lie 6 bytes apart and the
// 24-byte mode block starts at 510, so the chair-mode byte is 521, the record state 515 and the
// play state 516.
constexpr u32 kChairmanAt = 498, kSpeakerAt = 504, kModeAt = 510;
constexpr u32 kRecStateAt = 5, kPlayStateAt = 6, kChairModeAt = 11;
static_assert(sizeof(TConfStatus) == kStatusLen);

// Raw byte view of a conference's TConfInfo. Writes through it change the record in the table, and
// every caller here holds m_tDataLock while using it.
u8* InfoBytes(CConf& c) { return reinterpret_cast<u8*>(&c.m_tConfInfo); }

void StageIdBody(tagMcsParam& p, const CServMsg& m, u32 dwLen) { StageIdAndBody(p, m, dwLen); }
// Stages the conference id with a zero-length body.
void StageId(tagMcsParam& p, const CServMsg& m) { StageIdBody(p, m, 0); }

// Prints nothing while the switch is off. With a null description only the heading line is printed
// and the body is not.
void BodyPrint(const Switch& bySwitch, const char* pszEvent, const char* pszDesc, const CServMsg& m) {
    if (!bySwitch.load()) return;
    CPrint::SetCurrentEvent(pszEvent);
    CPrint::Print(std::string("\n[CConfOperateMsgDeal] Message body of ") + pszEvent + ":\n");
    if (pszDesc != nullptr) CPrint::Print(pszDesc, m.GetMsgBody(), static_cast<int>(m.GetMsgBodyLen()));
}

// Id-only acknowledgement and its NACK (serial checked).
void AckId(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    // The staging step copies only the conference id, so an id ACK carries no body whatever the
    // message holds.
    AckShape(s, i, p, m, kFamily, dwReport, [](CServMsg& mm, tagMcsParam& pp) {
        StageId(pp, mm);
        return true;
    }, true);
}
// Replies taken without the serial check, the timer or the wait state.
void AckIdLoose(CMcuSession* s, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    NotifShape(s, p, m, kFamily, dwReport, [](CServMsg& mm, tagMcsParam& pp) {
        StageId(pp, mm);
        return true;
    }, true);
}
// Calls AckIdLoose unchanged, so notifications and loose replies share one path.
void NotifId(CMcuSession* s, tagMcsParam& p, CServMsg& m, u32 dwReport) { AckIdLoose(s, p, m, dwReport); }
// A notification carrying one TMt.
void NotifTmt(CMcuSession* s, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    NotifShape(s, p, m, kFamily, dwReport, [s](CServMsg& mm, tagMcsParam& pp) {
        // A failed length check returns false before anything is staged.
        if (!CheckFixed(s, mm, kTmtLen)) return false;
        StageIdBody(pp, mm, kTmtLen);
        return true;
    }, true);
}
// Output-view replies: the length is checked once the wait is over.
void OutView(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport, const char* pszEvent) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint, pszEvent);
    // Returns early when the prologue rejects the reply, before the length check or any staging.
    if (!AckPrologue(s, i, m)) return;
    if (!CheckFixed(s, m, kTmtLen)) return;
    StageIdBody(p, m, kTmtLen);
    // Records IsOwnRequest's verdict in the report just before it goes to the UI.
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(dwReport, p);
}

// The conference as a recorder sees it: F0 F0 FF 00 00 and the conference index.
TMt ConfTmt(u8 byConfIdx) {
    // The memcpy fills the whole TMt. Example: index 3 gives a TMt whose last byte is 3.
    TMt t;
    u8 abyRaw[6] = {0xF0, 0xF0, 0xFF, 0x00, 0x00, byConfIdx};
    static_assert(sizeof t == sizeof abyRaw);
    memcpy(static_cast<void*>(&t), abyRaw, sizeof abyRaw);
    return t;
}
// A unit left idle: kind 0, every other field zero.
void IdleUnit(CMcuSession* s, const TMt& tConf, u8 byKind) {
    IRecDvc* pcDvc = s->GetRecorderMgr()->GetRecDvc(tConf, byKind);
    // When there is no device for this conference and unit kind, nothing is changed.
    if (pcDvc == nullptr) return;
    TRecChnnlStatus tIdle;
    memset(static_cast<void*>(&tIdle), 0, sizeof tIdle);
    pcDvc->SetRecUnit(tConf, byKind, tIdle);
}

// "==========<name> 结构体==========\n" (GBK).
void Header(const char* pszName) { PrintAlways("==========%s \275\341\271\271\314\345==========\n", pszName); }

void LogAttrb(const TConfAttrb& a) {
    // Each attribute goes through StaticLog on its own line; the two IP fields print in hex and
    // everything else in decimal.
    StaticLog("\nConfAttrb:\n");
    StaticLog("m_byOpenMode: %d\n", a.m_byOpenMode);
    StaticLog("m_byEncryptMode: %d\n", a.m_byEncryptMode);
    StaticLog("m_byMulticastMode: %d\n", a.m_byMulticastMode);
    StaticLog("m_dwMulticastIp: 0x%x\n", a.m_dwMulticastIp.Get());
    StaticLog("m_wMulticastPort: %d\n", a.m_wMulticastPort.Get());
    StaticLog("m_byDataMode: %d\n", a.m_byDataMode);
    StaticLog("m_byReleaseMode: %d\n", a.m_byReleaseMode);
    StaticLog("m_byVideoMode: %d\n", a.m_byVideoMode);
    StaticLog("m_byCascadeMode: %d\n", a.m_byCascadeMode);
    StaticLog("m_byPrsMode: %d\n", a.m_byPrsMode);
    StaticLog("m_byHasTvWallModule: %d\n", a.m_byHasTvWallModule);
    StaticLog("m_byHasVmpModule: %d\n", a.m_byHasVmpModule);
    StaticLog("m_byDiscussConf: %d\n", a.m_byDiscussConf);
    StaticLog("m_byUseAdapter: %d\n", a.m_byUseAdapter);
    StaticLog("m_bySpeakerSrc: %d\n", a.m_bySpeakerSrc);
    StaticLog("m_bySpeakerSrcMode: %d\n", a.m_bySpeakerSrcMode);
    StaticLog("m_byMulcastLowStream: %d\n", a.m_byMulcastLowStream);
    StaticLog("m_byAllInitDumb: %d\n", a.m_byAllInitDumb);
    StaticLog("m_byUniformMode: %d\n", a.m_byUniformMode);
    StaticLog("m_byDualMode: %d\n", a.m_byDualMode);
    StaticLog("m_bySatDCastMode: %d\n", a.m_bySatDCastMode);
    StaticLog("m_dwSatDCastIp: 0x%x\n", a.m_dwSatDCastIp.Get());
    StaticLog("m_wSatDCastPort: %d\n", a.m_wSatDCastPort.Get());
}

void LogStatus(const TConfStatus& s) {
    StaticLog("\nConfStatus:\n");
    // Writes one line with chairman and speaker as [MCU index, MT id] plus the VMP, TV-wall VMP
    // and mix modes. The line ends in a tab rather than a newline.
    StaticLog("Chairman: [%d,%d]\tSpeaker:[%d,%d]\tVmpMode:%d\tTWVmpMode:%d\tMixerMode:%d\t",
              s.m_tChairman.GetMcuIdx(), s.m_tChairman.GetMtId(), s.m_tSpeaker.GetMcuIdx(), s.m_tSpeaker.GetMtId(),
              s.m_tVMPParam.m_byVMPMode, s.m_byTvWallVmpMode, s.m_tMixParam.m_byMixMode);
}

}  // namespace

void CConfOperateMsgDeal::DumpConfInfo(const TConfInfo& t) {
    using conf_print::EmDump;
    Header("TConfInfo");
    // All three conf_print sections use the kTemSch dump kind.
    conf_print::LogConfInfo(t, EmDump::kTemSch);
    Header("TConfAttrb");
    LogAttrb(t.m_tConfAttrb);
    Header("TCapSupport");
    conf_print::LogCapTable(t, EmDump::kTemSch);
    Header("TCapSupportEx");
    conf_print::LogCapSupportEx(t, EmDump::kTemSch);
    Header("TConfStatus");
    LogStatus(t.m_tStatus);
    Header("TConfAttrbEx");
    conf_print::LogAttrbEx(t, EmDump::kTemSch);
}

// The update decides whether the record is kept (console kind, take mode, room in the
// table) and stages the report.
void CConfOperateMsgDeal::OnTemSchConfInfoNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Traced with the dotted point style. The body dump below runs before the update and whatever
    // its result.
    Trace(kFamilyPoint.m_bySwitch, kClass, m.GetEventId(), kPoint);
    if (CMcuSession::s_bPrtMcuMsgBody.load()) {
        // A short body is dumped zero-padded, never with what an earlier message left.
        TConfInfo tInfo;
        memset(static_cast<void*>(&tInfo), 0, sizeof tInfo);
        // Example: a 500-byte body fills the first 500 bytes and leaves the rest zero; a body
        // longer than TConfInfo is cut to its size.
        memcpy(static_cast<void*>(&tInfo), m.GetMsgBody(), std::min<u32>(m.GetMsgBodyLen(), sizeof tInfo));
        DumpConfInfo(tInfo);
    }
    // The UI hears of the record only when UpdateTemSchInfo returns nonzero.
    if (s->UpdateTemSchInfo(m, p) != 0) s->NotifUI(MCS_DISP_TEMSCHCONFINFO_NOTIF, p);
}

// ---------------------------------------------------------- chairman, speaker ----

#define ACK_ID(name, report) \
    void CConfOperateMsgDeal::name(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { AckId(s, i, p, m, report); }
// NOTIF_ID and NOTIF_TMT ignore the message handler because their shapes take none; ACK_ID passes
// it on to AckShape.
#define NOTIF_ID(name, report) \
    void CConfOperateMsgDeal::name(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) { NotifId(s, p, m, report); }
#define NOTIF_TMT(name, report) \
    void CConfOperateMsgDeal::name(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) { NotifTmt(s, p, m, report); }

// Each row below expands to a complete member definition. The helper chosen decides the serial
// check and which body is staged.
ACK_ID(OnSpecChairmanAck, MCS_DISP_SPECCHAIRMAN_ACK)
ACK_ID(OnSpecChairmanNack, MCS_DISP_SPECCHAIRMAN_NACK)
NOTIF_TMT(OnSpecChairmanNotif, MCS_DISP_SPECCHAIRMAN_NOTIF)
ACK_ID(OnCancelChairmanAck, MCS_DISP_CANCELCHAIRMAN_ACK)
ACK_ID(OnCancelChairmanNack, MCS_DISP_CANCELCHAIRMAN_NACK)
NOTIF_ID(OnCancelChairmanNotif, MCS_DISP_CANCELCHAIRMAN_NOTIF)
NOTIF_TMT(OnMtApplyChairmanNotif, MCS_DISP_MTAPPLYCHAIRMAN_NOTIF)
ACK_ID(OnSpecSpeakerAck, MCS_DISP_SPECSPEAKER_ACK)
ACK_ID(OnSpecSpeakerNack, MCS_DISP_SPECSPEAKER_NACK)
NOTIF_TMT(OnSpecSpeakerNotif, MCS_DISP_SPECSPEAKER_NOTIF)
ACK_ID(OnCancelSpeakerAck, MCS_DISP_CANCELSPEAKER_ACK)
ACK_ID(OnCancelSpeakerNack, MCS_DISP_CANCELSPEAKER_NACK)
NOTIF_ID(OnCancelSpeakerNotif, MCS_DISP_CANCELSPEAKER_NOTIF)
NOTIF_TMT(OnMtApplySpeakerNotif, MCS_DISP_MTAPPLYSPEAKER_NOTIF)
ACK_ID(OnAddMtAck, MCS_DISP_ADDMT_ACK)
ACK_ID(OnAddMtNack, MCS_DISP_ADDMT_NACK)
// Deleting a terminal is answered without the serial check and leaves the wait alone.
NOTIF_ID(OnDelMtAck, MCS_DISP_DELMT_ACK)
NOTIF_ID(OnDelMtNack, MCS_DISP_DELMT_NACK)
ACK_ID(OnCancelCascadeSpyAck, MCS_DISP_CANCELCASCADESPY_ACK)
ACK_ID(OnCancelCascadeSpyNack, MCS_DISP_CANCELCASCADESPY_NACK)

void CConfOperateMsgDeal::OnConfChairModeNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_CONFCHAIRMODE_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // The body is a single byte and is stored inverted at byte 521 of the record: 0 becomes 1,
        // and any other value becomes 0.
        if (!CheckFixed(s, mm, 1)) return false;
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            // A conference missing from the table is skipped, but the id is still staged and
            // reported.
            if (CConf* pc = FindConf(s->m_cConfTable, mm.GetConfId()))
                InfoBytes(*pc)[kModeAt + kChairModeAt] = mm.GetMsgBody()[0] == 0 ? 1 : 0;
        }
        StageId(pp, mm);
        return true;
    }, true);
}

void CConfOperateMsgDeal::OnStartDoubleStreamNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Works like OutView without the prologue: no serial check, only the 6-byte length check, then
    // the same staging and report.
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint, "MCU_VCS_STARTDOUBLESTREAM_NOTIFY");
    if (!CheckFixed(s, m, kTmtLen)) return;
    StageIdBody(p, m, kTmtLen);
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(MCU_DISP_VCS_STARTDOUBLESTREAM_NOTIF, p);
}

// ---------------------------------------------------------- conference records ----

void CConfOperateMsgDeal::OnConfStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_CONFSTATUS_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // The body is copied into a local TConfStatus, whose size the static_assert pins to 541,
        // and handed to UpdateConfStatus before the same bytes are staged for the UI.
        if (!CheckFixed(s, mm, kStatusLen)) return false;
        CConfId cId = mm.GetConfId();
        TConfStatus tStatus;
        memcpy(static_cast<void*>(&tStatus), mm.GetMsgBody(), kStatusLen);
        s->UpdateConfStatus(cId, tStatus);
        StageIdBody(pp, mm, kStatusLen);
        return true;
    }, true);
}

void CConfOperateMsgDeal::OnConfModeNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    // A body of the wrong length is dropped here, before the table is touched.
    if (!CheckFixed(s, m, kModeLen)) return;
    const CConfId cId = m.GetConfId();
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        CConf* pc = FindConf(s->m_cConfTable, cId);
        // An unknown conference is logged and dropped with no UI report.
        if (pc == nullptr) {
            PrintAlways("MCU_MCS_CONFMODE_NOTIF, CConfId not exist!\n");
            return;
        }
        u8* pbyMode = InfoBytes(*pc) + kModeAt;
        // The 24 mode bytes overwrite the record's mode block in place, at offset 510.
        memcpy(pbyMode, m.GetMsgBody(), kModeLen);
        // A unit the conference no longer uses is shown idle.
        const TMt tConf = ConfTmt(pc->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx);
        // The top bit of the record state is ignored: 0x80 counts as idle and 0x81 does not.
        if ((pbyMode[kRecStateAt] & 0x7F) == 0) IdleUnit(s, tConf, REC_UNIT_RECORD);
        if (pbyMode[kPlayStateAt] == 0) IdleUnit(s, tConf, REC_UNIT_PLAY);
    }
    StageIdBody(p, m, kModeLen);
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(MCS_DISP_CONFMODE_NOTIF, p);
}

void CConfOperateMsgDeal::OnConfInfoNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    // The update and report happen only on a good length, but the body print below runs either
    // way.
    const bool bLenOk = s->CheckMsgLen(m, kConfInfoMax, kConfInfoLen);
    if (bLenOk && s->UpdateConfInfo(m, p, 0) != 0) s->NotifUI(MCS_DISP_CONFINFO_NOTIF, p);
    BodyPrint(CMcuSession::s_bPrtConfMsgBody, "MCU_MCS_CONFINFO_NOTIF", "TConfInfo", m);
    if (!bLenOk) return;
    // Each conference's schema list is asked for once; the flag stays set even when the
    // request is refused, so it is never repeated.
    CConfId cId;
    // The conference id is taken from the first 16 bytes of the body, and only after the length
    // check has passed.
    memcpy(cId.m_abyConfId, m.GetMsgBody(), kIdLen);
    bool bAsk = false;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        if (CConf* pc = FindConf(s->m_cConfTable, cId); pc != nullptr && pc->m_dwSchemaRequested == 0) {
            pc->m_dwSchemaRequested = 1;
            bAsk = true;
        }
    }
    // Outside the data lock: the request builder takes the request lock.
    if (bAsk) s->GetOneSchemaInfoReq(&cId);
}

void CConfOperateMsgDeal::OnSimConfInfoNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_SIMCONFINFO_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // The body holds two TMts, speaker first and then chairman. They are copied to offsets 504
        // and 498, the reverse of their order in the record.
        if (!CheckFixed(s, mm, 2 * kTmtLen)) return false;
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            if (CConf* pc = FindConf(s->m_cConfTable, mm.GetConfId())) {
                memcpy(InfoBytes(*pc) + kSpeakerAt, mm.GetMsgBody(), kTmtLen);
                memcpy(InfoBytes(*pc) + kChairmanAt, mm.GetMsgBody() + kTmtLen, kTmtLen);
            }
        }
        StageIdBody(pp, mm, 2 * kTmtLen);
        return true;
    }, true);
}

// ---------------------------------------------------------- terminal lists ----

namespace {
// There is no length check here. UpdateMtList gets the raw message, and the report is sent
// asynchronously for the message's conference id.
void MtList(CMcuSession* s, tagMcsParam& p, CServMsg& m, int nRequest) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    s->UpdateMtList(m, p, nRequest);
    s->NotifUIAsyn(MCS_DISP_MTLIST_NOTIF, p, m.GetConfId());
}
}  // namespace

void CConfOperateMsgDeal::OnMtListNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    MtList(s, p, m, 0);
    if (CMcuSession::s_bPrtmtMsgBody.load()) {
        const u32 dwLen = m.GetMsgBodyLen();
        // The count only labels the body print. Byte 3 gives it when the body is longer than 3
        // bytes. When that byte is 0, a body of at least 7 bytes counts (length - 6) / 35, so a
        // 76-byte body gives 2.
        int nNum = dwLen > 3 ? m.GetMsgBody()[3] : 0;
        if (nNum == 0) nNum = dwLen >= 7 ? static_cast<int>((dwLen - 6) / 35) : 0;
        char achDesc[48];
        snprintf(achDesc, sizeof achDesc, "TMcu(TMcu)+TMtExt[%d]", nNum);
        BodyPrint(CMcuSession::s_bPrtmtMsgBody, "MCU_MCS_MTLIST_NOTIF", achDesc, m);
    }
}
void CConfOperateMsgDeal::OnMtListUNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Same update, with request kind 1 and no body print.
    MtList(s, p, m, 1);
}

void CConfOperateMsgDeal::OnConfAllMtInfoNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamilySpace.m_bySwitch, kClass, m.GetEventId(), " received \n");
    // An empty body goes through CheckMsgLen with 1260 as both bounds and is then dropped whatever
    // the check returns.
    if (m.GetMsgBodyLen() == 0) {
        s->CheckMsgLen(m, 1260, 1260);
        return;
    }
    // Only a body whose first byte is 0 must pass the 1260-byte check. Any other first byte
    // reaches UpdateConfAllMtInfo without a length check, and no UI report is sent from here.
    if (m.GetMsgBody()[0] == 0 && !CheckFixed(s, m, 1260)) return;
    s->UpdateConfAllMtInfo(m, p);
}

void CConfOperateMsgDeal::OnAllMtAliasNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    // Printed before the check, heading only, since no description is given.
    BodyPrint(CMcuSession::s_bPrtmtMsgBody, "MCU_MCS_ALLMTALIAS_NOTIF", nullptr, m);
    if (!CheckOpen(s, m, 32768)) return;
    s->UpdateAllMtAlias(m);
    // The whole body is staged after the id.
    StageIdBody(p, m, m.GetMsgBodyLen());
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(MCS_DISP_ALLMTALIAS_NOTIF, p);
}

// ---------------------------------------------------------- cascade ----

void CConfOperateMsgDeal::OnMcuMediaSrcNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    constexpr int kRecord = 12;
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    // The body is checked in 12-byte records before the table update, which runs under the data
    // lock.
    if (!CheckWhole(s, m, 0, kRecord)) return;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->UpdateMcuMediaSrc(m, p);
    }
    s->NotifUI(MCS_DISP_MCUMEDIASRC_NOTIF, p);
    if (CMcuSession::s_bPrtMcuMsgBody.load()) {
        const int nNum = static_cast<int>(m.GetMsgBodyLen()) / kRecord;
        PrintAlways("[MCU_MCS_MCUMEDIASRC_NOTIF] McuNum = %d\n", nNum);
        // Joins the high nibbles of bytes 0 and 1 with byte 2. Example: bytes 12 34 05 give 0x1000
        // | 0x300 | 5 = 4869.
        auto McuId = [](const u8* pb) { return ((pb[0] & 0xF0) << 8) | ((pb[1] & 0xF0) << 4) | pb[2]; };
        for (int i = 0; i < nNum; ++i) {
            const u8* pb = m.GetMsgBody() + i * kRecord;
            // Each record prints the id from its first bytes, the id starting at byte 6, and byte
            // 9.
            PrintAlways("Mcu%d = %d, Mt = %d, %d\n", i, McuId(pb), McuId(pb + 6), pb[6 + 3]);
        }
    }
}

void CConfOperateMsgDeal::OnSMcuLockStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    // Checked in 7-byte records, then updated and reported without taking the data lock here.
    if (!CheckWhole(s, m, 0, 7)) return;
    s->UpdateSMcuLockStatus(m, p);
    s->NotifUI(MCS_DISP_MCULOCKSTATUS_NOTIF, p);
}

// Both cascade-spy replies come here and print this handler's name.
void CConfOperateMsgDeal::OnSpecOutViewAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The two handlers differ only in report id and printed event name.
    OutView(s, i, p, m, MCS_DISP_SPECOUTVIEW_ACK, "MCU_MCS_SPECOUTVIEW_ACK");
}
void CConfOperateMsgDeal::OnSpecOutViewNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    OutView(s, i, p, m, MCS_DISP_SPECOUTVIEW_NACK, "MCU_MCS_SPECOUTVIEW_NACK");
}

void CConfOperateMsgDeal::OnConfExtInfoNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    // Only a 7-byte body updates the record. No UI report is sent, and the body print runs
    // whatever the length.
    if (CheckFixed(s, m, 7)) s->UpdateConfExtInfo(m, p);
    BodyPrint(CMcuSession::s_bPrtConfMsgBody, "MCS_MCU_CONFEXTINFO_NOTIF", "TMcu+u8(IsSupportCascade)", m);
}

void CConfOperateMsgDeal::BindRows() {
    struct TRow {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
#define ROW(name) {#name, name}
    // A handler missing from this table is never bound; #name passes the member's exact name text
    // along with its pointer.
    static const TRow s_atRows[] = {
        ROW(OnTemSchConfInfoNotif), ROW(OnSpecChairmanAck), ROW(OnSpecChairmanNack), ROW(OnSpecChairmanNotif),
        ROW(OnCancelChairmanAck), ROW(OnCancelChairmanNack), ROW(OnCancelChairmanNotif), ROW(OnMtApplyChairmanNotif),
        ROW(OnConfChairModeNotif), ROW(OnSpecSpeakerAck), ROW(OnSpecSpeakerNack), ROW(OnSpecSpeakerNotif),
        ROW(OnCancelSpeakerAck), ROW(OnCancelSpeakerNack), ROW(OnCancelSpeakerNotif), ROW(OnMtApplySpeakerNotif),
        ROW(OnAddMtAck), ROW(OnAddMtNack), ROW(OnDelMtAck), ROW(OnDelMtNack), ROW(OnConfStatusNotif),
        ROW(OnConfModeNotif), ROW(OnConfInfoNotif), ROW(OnSimConfInfoNotif), ROW(OnMtListNotif), ROW(OnMtListUNotif),
        ROW(OnConfAllMtInfoNotif), ROW(OnAllMtAliasNotif), ROW(OnMcuMediaSrcNotif), ROW(OnSMcuLockStatusNotif),
        ROW(OnSpecOutViewAck), ROW(OnSpecOutViewNack), ROW(OnConfExtInfoNotif), ROW(OnStartMonitorAck),
        ROW(OnStartMonitorNack), ROW(OnStartMonitorNotif), ROW(OnStopMonitorAck), ROW(OnStopMonitorNack),
        ROW(OnStopMonitorNotif),
    };
#undef ROW
    // Every row is bound under the class name, in table order.
    for (const TRow& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
}
