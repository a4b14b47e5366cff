// Peripheral handlers: mixing, voice activation, picture composition, TV walls, equipment
// status, the data-conference server and the DSC board.
#include <string.h>

#include <algorithm>
#include <vector>

#include "control/handlers/handler_frame.h"
#include "control/handlers/mtmsg.h"
#include "control/handlers/perimsg.h"
#include "control/model/model_print.h"
#include "control/model/nms_print.h"
#include "control/session/session_updaters.h"

using namespace handler_frame;
using mt_parse::StageId;
using session_updaters::FindConf;

namespace {

// Class name given to every trace here and to BindServRow, so every row bound at the end of this
// file is registered under it.
constexpr const char* kClass = "CPeriMsgDeal";
// Length of the conference id placed ahead of staged bodies; OnVmpParamNotif relies on it when it
// writes the VMP id at kIdLen + kParamLen.
constexpr u32 kIdLen = 16;
// Upper length bound for bodies without a fixed size, passed to CheckOpen and used as nMax in
// CheckMsgLen.
constexpr int kOpen = 32768;
// Exact body length of an equipment status message; the static_assert below ties it to
// sizeof(TPeriEqpStatus), so a checked body fills one record with its memcpy.
constexpr u32 kEqpStatusLen = 2627;
constexpr u32 kDcsStatusLen = 23;
constexpr u32 kHdLimitLen = 240;
constexpr u8 kLogLevel = 4;
constexpr u16 kLogModule = 106;
// Bodies are copied byte for byte into these structures, so a layout change must fail the build
// rather than shift fields.
static_assert(sizeof(TPeriEqpStatus) == kEqpStatusLen && sizeof(TPeriDcsStatus) == kDcsStatusLen);
// kParamLen is the 25-member parameter form and kOldParamLen the older 20-member form; ReadParam
// and HasPollMember both depend on these sizes matching.
static_assert(sizeof(TVMPParam_25Mem) == vmp_parse::kParamLen && sizeof(TVMPParam) == vmp_parse::kOldParamLen);

// Console texts in GBK, the code page of the operators' consoles.
// \n广播状态为:%d\n
constexpr const char kGbkBrdstState[] = "\n\271\343\262\245\327\264\314\254\316\252:%d\n";
// 高清电视墙通道模式 mode = %d\n
constexpr const char kGbkHduMode[] =
    "\270\337\307\345\265\347\312\323\307\275\315\250\265\300\304\243\312\275 mode = %d\n";
// 外设McuIdx %d, 外设EqpId%d \n
constexpr const char kGbkPeriEqp[] = "\315\342\311\350McuIdx %d, \315\342\311\350EqpId%d \n";

// Print switch for peripheral traces; OnVmpOverHDChannlLMTNotif is the one handler here that
// traces under the conference switch instead.
const Switch& PeriSwitch() { return CMcuSession::s_bPrtPeriMsg; }
// Class name, switch and trace point bundled for AckShape and NotifShape.
const TFamily kFamily{kClass, CMcuSession::s_bPrtPeriMsg, kNoPoint};

// How a reply begins.
enum class Shape : u8 {
    kAck,    // trace; serial check, reply timer and wait state ended
    kNotif,  // trace only
};

// Every reply is traced; only the ack shape runs AckPrologue, whose result then decides whether
// the handler goes on, while a notification always returns true.
bool Begin(CMcuSession* s, CMsgHandler* ins, const CServMsg& m, Shape e) {
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    return e != Shape::kAck || AckPrologue(s, ins, m);
}

// Replies that end a wait only when it is theirs (equipment status 15, DCS status 16,
// the two upload requests 117 and 118); the trace comes after that step.
void BeginIfWaiting(CMcuSession* s, CMsgHandler* ins, const CServMsg& m, int nWait) {
    // A different pending wait is left untouched, so an answer arriving late cannot end a wait
    // that belongs to another request.
    if (s->GetTimerState() == nWait) EndWait(s, ins);
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
}

// The platform timer of the preemption exchange is ended and the wait state cleared.
void EndPlatformWait(CMcuSession* s, CMsgHandler* ins) {
    // The handler may be null; the wait state is reset in either case.
    if (ins != nullptr) ins->PelmoKillTimer(EV_SET_TIMER);
    s->SetTimerState(TIMER_WAIT_NORMAL);
}

// The conference id in the handler's own 16 bytes, not in g_abyBufToUi.
void StageIdStack(CMcuSession* s, tagMcsParam& p, const CServMsg& m) {
    // Static so p.m_pbyMsgBody still points at live memory once this returns; each call overwrites
    // the same 16 bytes.
    static u8 s_abyId[kIdLen];
    const CConfId cId = m.GetConfId();
    memcpy(s_abyId, cId.m_abyConfId, kIdLen);
    p.m_pbyMsgBody = s_abyId;
    p.m_dwBodyLen = kIdLen;
    // Staging sets the own-request flag, so rows built on StageIdStack need no separate step for
    // it.
    p.m_bOwnRequest = IsOwnRequest(s, m);
}

// dwLen bytes of the body in g_abyBufToUi; bytes past a short body read as zero.
void StageBody(CMcuSession* s, tagMcsParam& p, const CServMsg& m, u32 dwLen) {
    // Capping at the buffer size keeps both the copy and the zero fill inside g_abyBufToUi.
    dwLen = std::min<u32>(dwLen, kBufToUiSize);
    // Only bytes the message really has are copied; for example dwLen 2627 with a 100-byte body
    // copies 100 bytes and zeroes the other 2527.
    const u32 dwHave = std::min<u32>(dwLen, m.GetMsgBodyLen());
    // memmove still behaves when the body already lies inside g_abyBufToUi.
    memmove(g_abyBufToUi, m.GetMsgBody(), dwHave);
    memset(g_abyBufToUi + dwHave, 0, dwLen - dwHave);
    Stage(p, g_abyBufToUi, dwLen);
    p.m_bOwnRequest = IsOwnRequest(s, m);
}

// A row in the frame's shapes: stage(m, p) checks the body and stages it (false: no report).
// The staging sets the own-request flag itself.
template <typename Stage>
void Row(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, Shape e, u32 dwReport, Stage stage) {
    // Ack rows pass through the frame's acknowledgement path with the handler; notification rows
    // take no handler.
    if (e == Shape::kAck) {
        AckShape(s, ins, p, m, kFamily, dwReport, stage, false);
    } else {
        NotifShape(s, p, m, kFamily, dwReport, stage, false);
    }
}

// The id-only rows: the shape, then the conference id, in g_abyBufToUi or the handler's own.
void IdRow(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, Shape e, bool bStack, u32 dwReport) {
    // Every IdRow caller in this file passes bStack true, so the id goes to StageIdStack; the
    // other branch stages the id with no body bytes.
    Row(s, ins, p, m, e, dwReport, [&](CServMsg& cMsg, tagMcsParam& tParam) {
        if (bStack) {
            StageIdStack(s, tParam, cMsg);
        } else {
            StageId(s, tParam, cMsg, 0);
        }
        return true;
    });
}

// Rows that stage the conference id and the body's first dwLen bytes after a length check.
void IdBodyRow(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, Shape e, int nMin, int nMax, u32 dwLen,
               u32 dwReport) {
    Row(s, ins, p, m, e, dwReport, [&](CServMsg& cMsg, tagMcsParam& tParam) {
        // CheckMsgLen takes the maximum before the minimum; equal bounds such as 20, 20 ask for
        // exactly 20 bytes.
        if (!s->CheckMsgLen(cMsg, nMax, nMin)) return false;
        StageId(s, tParam, cMsg, dwLen);
        return true;
    });
}

// The data lock is recursive, so this check can also run while the caller already holds it.
bool ConfExists(CMcuSession* s, const CServMsg& m) {
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    return s->m_cConfTable.IsExist(m.GetConfId());
}

// The 208-byte parameters of a 168..208-byte body (the older form reads zero members past 20).
TVMPParam_25Mem ReadParam(const u8* pbyBody, u32 dwLen) {
    TVMPParam_25Mem t;
    // Zeroing first means an older 168-byte body leaves the five members past 20 at zero.
    memset(static_cast<void*>(&t), 0, sizeof t);
    // The copy is capped at the structure size, so a longer body is cut at 208 bytes and a
    // 168-byte one fills the first 168.
    memcpy(static_cast<void*>(&t), pbyBody, std::min<u32>(dwLen, sizeof t));
    return t;
}

// The VMP parameters to the log library.
void LogVmpParam(const TVMPParam_25Mem& t) {
    ModelLogPrint(kLogLevel, kLogModule, "\nVMPParam:\n");
    ModelLogPrint(kLogLevel, kLogModule, "m_byVMPAuto: %d\n", t.m_byVMPAuto);
    ModelLogPrint(kLogLevel, kLogModule, "m_byVMPBrdst: %d\n", t.m_byVMPBrdst);
    ModelLogPrint(kLogLevel, kLogModule, "m_byVMPStyle: %d\n", t.m_byVMPStyle);
    ModelLogPrint(kLogLevel, kLogModule, "m_byVmpSchemeId: %d\n", t.m_byVmpSchemeId);
    ModelLogPrint(kLogLevel, kLogModule, "m_byRimEnabled: %d\n", t.m_byRimEnabled);
    ModelLogPrint(kLogLevel, kLogModule, "m_byVMPMode: %d\n", t.m_byVMPMode);
    ModelLogPrint(kLogLevel, kLogModule, "m_byVMPBatchPoll :%d\n", t.m_byVMPBatchPoll);
    ModelLogPrint(kLogLevel, kLogModule, "m_byVMPSeeByChairman : %d\n", t.m_byVMPSeeByChairman);
    // Only as many members as the style uses are logged, counted for the 25-member form, so unused
    // slots stay out of the log.
    const int nNum = VmpStyleMemberNum(t.m_byVMPStyle, 25);
    for (int i = 0; i < nNum; ++i) {
        const TVMPMember& r = t.m_atVMPMember[i];
        ModelLogPrint(kLogLevel, kLogModule, "VMP member %d: (%d,%d), Type-%d\n", i, r.m_tMt.GetMcuIdx(),
                      r.m_tMt.GetMtId(), r.m_byMemberType);
    }
}

// The VMP dump of a parameter notification: console line, log lines, broadcast state.
void DumpVmpParam(const TVMPParam_25Mem& t) {
    PrintAlways("CPeriMsgDeal::OnVmpParamNotif\n");
    LogVmpParam(t);
    // Any nonzero broadcast byte is shown as 1.
    CNmsPrint::Printf("vmp_para", kGbkBrdstState, t.m_byVMPBrdst != 0 ? 1 : 0);
}

// After the report: the VMP poll starts when the parameters name a poll member.
void StartVmpPoll(CMcuSession* s, const CServMsg& m, const u8* pbyParam) {
    // A poll is asked for only when some member slot holds kPollMemberType; otherwise nothing is
    // sent.
    if (!vmp_parse::HasPollMember(pbyParam)) return;
    s->BeginVmpPollCmd(m.GetConfId());
}

// Used by the refusal rows so a poll held for this conference is not started after the MCU
// declined.
void DropVmpPoll(CMcuSession* s, const CServMsg& m) { s->PopVmpPollParam(m.GetConfId(), nullptr); }

// The 168..208-byte parameter rows: conference id and 208 parameter bytes (224).
bool StageParam(CMcuSession* s, tagMcsParam& p, CServMsg& m) {
    // Accepts either parameter form; the id and kParamLen bytes are then staged behind it.
    if (!s->CheckMsgLen(m, vmp_parse::kParamLen, vmp_parse::kOldParamLen)) return false;
    StageId(s, p, m, vmp_parse::kParamLen);
    return true;
}

// Multi-picture TV wall parameters: staged, and kept by the conference when it is held.
bool StoreMultiTvWall(CMcuSession* s, tagMcsParam& p, CServMsg& m) {
    // Only the older, 20-member length is accepted here.
    if (!CheckFixed(s, m, vmp_parse::kOldParamLen)) return false;
    StageId(s, p, m, vmp_parse::kOldParamLen);
    // The lock is taken after staging; an unknown conference still gets staged and reported, only
    // the store is skipped.
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    if (CConf* pcConf = FindConf(s->m_cConfTable, m.GetConfId())) {
        // The conference keeps the raw body, so its member layout must stay the same as the
        // message's.
        memcpy(static_cast<void*>(&pcConf->m_tMultiTvWallParam), m.GetMsgBody(), vmp_parse::kOldParamLen);
    }
    return true;
}

// The DCS record into the live peripheral table, then the body reported.
void StoreDcs(CMcuSession* s, tagMcsParam& p, CServMsg& m) {
    TPeriDcsStatus t;
    // Callers check the body for exactly kDcsStatusLen first, which the static_assert makes equal
    // to sizeof t.
    memcpy(static_cast<void*>(&t), m.GetMsgBody(), sizeof t);
    {
        // The lock covers only the table write and is released before the body is staged and
        // reported.
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->GetPeriTable()->SetDcsStatus(t);
    }
    StageBody(s, p, m, kDcsStatusLen);
}

// Start of mixing, either answer: the mixing buffers emptied, then the conference id.
void StartMixRow(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    Row(s, ins, p, m, Shape::kAck, dwReport, [&](CServMsg& cMsg, tagMcsParam& tParam) {
        // Any length up to kOpen passes; the mixing buffers are emptied whether the start was
        // granted or refused.
        if (!CheckOpen(s, cMsg, kOpen)) return false;
        s->ClearMixBuffers();
        StageId(s, tParam, cMsg, 0);
        return true;
    });
}

// A refused composition start or change: the poll it would have started is dropped.
void VmpNackRow(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    Row(s, ins, p, m, Shape::kAck, dwReport, [&](CServMsg& cMsg, tagMcsParam& tParam) {
        // Runs inside the ack shape, so the poll is dropped only when the prologue accepts the
        // reply.
        DropVmpPoll(s, cMsg);
        StageIdStack(s, tParam, cMsg);
        return true;
    });
}

// The DSC upload answers that carry an open body: the wait ended when it is theirs, then
// the whole body reported.
void UploadRow(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, int nWait, u32 dwReport) {
    // No serial check here: the wait ends only if nWait is the current timer state, and the trace
    // follows.
    BeginIfWaiting(s, ins, m, nWait);
    if (!CheckOpen(s, m, kOpen)) return;
    // The whole body is staged, capped by StageBody at kBufToUiSize.
    StageBody(s, p, m, m.GetMsgBodyLen());
    s->NotifUI(dwReport, p);
}

// Big-endian read: bytes 01 02 03 04 give 0x01020304.
u32 Be32(const u8* b) { return (u32{b[0]} << 24) | (u32{b[1]} << 16) | (u32{b[2]} << 8) | b[3]; }

}  // namespace

namespace vmp_parse {

// Byte 2 holds the style; members are 8-byte entries from byte 8 with the member type at offset 6,
// so member 3's type is byte 8 + 24 + 6 = 38, and members past 20 start at kOldParamLen.
bool HasPollMember(const u8* pbyParam) {
    const u8 byStyle = pbyParam[2];
    const u8 byFirst = VmpStyleMemberNum(byStyle, 20);
    for (u8 i = 0; i < byFirst; ++i) {
        if (pbyParam[8 + i * 8 + 6] == kPollMemberType) return true;
    }
    const u8 byAll = VmpStyleMemberNum(byStyle, 25);
    // The byAll > 20 test keeps byAll - 20 from wrapping below zero; with 25 members it checks the
    // five entries stored after the 20-member block.
    for (u8 i = 0; byAll > 20 && i < byAll - 20; ++i) {
        if (pbyParam[kOldParamLen + i * 8 + 6] == kPollMemberType) return true;
    }
    return false;
}

// Returns false only when the conference is missing; otherwise the matching VMP statuses and the
// conference's own parameters are updated under the data lock.
bool ApplyVmpParam(CMcuSession* s, const CConfId& cConfId, u8 byVmpId, const u8* pbyParam) {
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    CConf* pcConf = FindConf(s->m_cConfTable, cConfId);
    if (pcConf == nullptr) return false;
    const u8 byConfIdx = pcConf->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx;
    // One byte more than the alias field, so an alias that fills its field still ends in a
    // terminator.
    char achAlias[sizeof(TPeriEqpStatus::m_achAlias) + 1] = {};
    bool bAlias = false;
    TplArray<TPeriEqpStatus>& cVmp = s->GetPeriTable()->m_cVmp;
    for (int i = 0; i < cVmp.GetCount(); ++i) {
        TPeriEqpStatus& t = cVmp[i];
        const bool bSame = t.m_tEqp.GetEqpId() == byVmpId;
        // A VMP id the MCU does not name stands for the VMP serving the conference.
        const bool bByConf = !bSame && (byVmpId < 65 || byVmpId > 80) && t.m_tEqp.GetConfIdx() == byConfIdx;
        // An exact id match stops the loop; a match by conference index keeps looking, and byVmpId
        // takes the matched status's id for the remaining iterations and for UpdateVmpParam.
        if (!bSame && !bByConf) continue;
        // The status holds the 20-member form from its byte 2.
        memcpy(t.m_abyStatus + 2, pbyParam, kOldParamLen);
        memcpy(achAlias, t.m_achAlias, sizeof t.m_achAlias);
        bAlias = true;
        byVmpId = t.m_tEqp.GetEqpId();
        if (bSame) break;
    }
    // Callers pass a buffer of at least kParamLen bytes, so this reads the full 25-member form.
    TVMPParam_25Mem tParam = ReadParam(pbyParam, kParamLen);
    // The alias is passed only when some status matched; otherwise null.
    pcConf->UpdateVmpParam(byVmpId, &tParam, bAlias ? achAlias : nullptr, 255);
    return true;
}

std::vector<u8> PollingChannels(const u8* b) {
    std::vector<u8> vec;
    // The low nibble of byte 1 picks how many channels to scan: the count in byte 8 for type 5,
    // two for types 10 and 12 to 15, none for any other type.
    const u8 byType = b[1] & 0x0F;
    u32 dwNum = 0;
    if (byType == 5) {
        dwNum = b[8];
    } else if (byType == 10 || (byType >= 12 && byType <= 15)) {
        dwNum = 2;
    }
    // Channels lie before the alias at 2611.
    for (u32 i = 0; i < dwNum && 15 + 7 * i < 2611; ++i) {
        if (b[15 + 7 * i] == 5 && b[14 + 7 * i] != 0) vec.push_back(static_cast<u8>(i));
    }
    return vec;
}

}  // namespace vmp_parse

// ------------------------------------------------------------------ mixing, VAC ----

void CPeriMsgDeal::OnStartMixAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Shares StartMixRow with the refusal below; only the report differs.
    StartMixRow(s, i, p, m, 1371);
}
void CPeriMsgDeal::OnStartMixNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    StartMixRow(s, i, p, m, 1372);
}
void CPeriMsgDeal::OnStopMixAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Any body up to kOpen is accepted and only the conference id is staged.
    IdBodyRow(s, i, p, m, Shape::kAck, 0, kOpen, 0, 1375);
}
void CPeriMsgDeal::OnStopMixNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdBodyRow(s, i, p, m, Shape::kAck, 0, kOpen, 0, 1376);
}
void CPeriMsgDeal::OnMixParamNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Needs exactly one body byte before UpdateMixParam runs.
    if (!Begin(s, i, m, Shape::kNotif) || !CheckFixed(s, m, 1)) return;
    s->UpdateMixParam(m, p);
    // Set after UpdateMixParam has filled p, so the flag reflects this message.
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(1374, p);
}
void CPeriMsgDeal::OnMtApplyMixNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Exactly 6 body bytes, staged behind the conference id.
    IdBodyRow(s, i, p, m, Shape::kNotif, 6, 6, 6, 1378);
}
void CPeriMsgDeal::OnModifyMixDelayAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1379);
}
void CPeriMsgDeal::OnModifyMixDelayNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1380);
}
void CPeriMsgDeal::OnMixDelayNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Exactly two body bytes, the new mix delay.
    if (!Begin(s, i, m, Shape::kNotif) || !CheckFixed(s, m, 2)) return;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        CConf* pcConf = FindConf(s->m_cConfTable, m.GetConfId());
        if (pcConf == nullptr) {
            // An unknown conference ends the handler with no report to the UI.
            PrintAlways("MCU_MCS_CHANGEMIXDELAY_NOTIF, illegal CConfId!\n");
            return;
        }
        // Copied bytewise into the conference, in the order the message carries it.
        memcpy(&pcConf->m_wMixDelay, m.GetMsgBody(), sizeof pcConf->m_wMixDelay);
    }
    // Staged after the lock is released; the id is followed by the same two bytes.
    StageId(s, p, m, 2);
    s->NotifUI(1381, p);
}
void CPeriMsgDeal::OnStartVacAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1382);
}
void CPeriMsgDeal::OnStartVacNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1383);
}
void CPeriMsgDeal::OnStartVacNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The notification shape skips the serial check and wait handling that the ack rows run.
    IdRow(s, i, p, m, Shape::kNotif, true, 1384);
}
void CPeriMsgDeal::OnStopVacAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1385);
}
void CPeriMsgDeal::OnStopVacNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1386);
}
void CPeriMsgDeal::OnStopVacNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kNotif, true, 1387);
}

// ------------------------------------------------------------ picture composition ----

void CPeriMsgDeal::OnStartVmpAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1388);
}
void CPeriMsgDeal::OnStartVmpNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // A refused start also drops the poll the start would have begun.
    VmpNackRow(s, i, p, m, 1389);
}
void CPeriMsgDeal::OnStartVmpNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // StageParam checks and stages; the report goes out before any poll is asked for.
    if (!Begin(s, i, m, Shape::kNotif) || !StageParam(s, p, m)) return;
    s->NotifUI(1390, p);
    // Re-read through ReadParam so an older body is zero-extended before HasPollMember looks past
    // kOldParamLen.
    const TVMPParam_25Mem t = ReadParam(m.GetMsgBody(), m.GetMsgBodyLen());
    StartVmpPoll(s, m, reinterpret_cast<const u8*>(&t));
}
void CPeriMsgDeal::OnStopVmpAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1394);
}
void CPeriMsgDeal::OnStopVmpNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1395);
}
void CPeriMsgDeal::OnStopVmpNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    if (!Begin(s, i, m, Shape::kNotif)) return;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        CConf* pcConf = FindConf(s->m_cConfTable, m.GetConfId());
        // An unknown conference gets no report at all.
        if (pcConf == nullptr) return;
        TVMPParam_25Mem tZero;
        memset(static_cast<void*>(&tZero), 0, sizeof tZero);
        // Zeroed parameters clear the conference's composition for the VMP named in the message.
        pcConf->UpdateVmpParam(m.GetEqpId(), &tZero, nullptr, 255);
    }
    StageIdStack(s, p, m);
    s->NotifUI(1396, p);
}
void CPeriMsgDeal::OnChangeVmpParamAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The changed parameters are staged only when the prologue accepts the reply.
    if (!Begin(s, i, m, Shape::kAck) || !StageParam(s, p, m)) return;
    s->NotifUI(1397, p);
}
void CPeriMsgDeal::OnChangeVmpParamNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    VmpNackRow(s, i, p, m, 1398);
}
void CPeriMsgDeal::OnChangeVmpParamNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    if (!Begin(s, i, m, Shape::kNotif) || !StageParam(s, p, m)) return;
    // Checked after staging; a missing conference is printed and nothing is reported.
    if (!ConfExists(s, m)) {
        PrintAlways("MCU_MCS_CHANGEVMPPARAM_NOTIF, CConfId not exist!\n");
        return;
    }
    LogVmpParam(ReadParam(m.GetMsgBody(), m.GetMsgBodyLen()));
    s->NotifUI(1399, p);
}
void CPeriMsgDeal::OnVmpParamNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    if (!Begin(s, i, m, Shape::kNotif)) return;
    // Either parameter form passes; anything else ends the handler silently.
    if (!s->CheckMsgLen(m, vmp_parse::kParamLen, vmp_parse::kOldParamLen)) return;
    const TVMPParam_25Mem t = ReadParam(m.GetMsgBody(), m.GetMsgBodyLen());
    // Points at the zero-extended copy, so ApplyVmpParam and StartVmpPoll both see the full
    // 25-member layout.
    const u8* pbyParam = reinterpret_cast<const u8*>(&t);
    if (!vmp_parse::ApplyVmpParam(s, m.GetConfId(), m.GetEqpId(), pbyParam)) {
        PrintAlways("MCU_MCS_VMPPARAM_NOTIF, CConfId not exist!\n");
        return;
    }
    // Stages the id plus kParamLen + 1 bytes, leaving room for one trailing byte.
    StageId(s, p, m, vmp_parse::kParamLen + 1);
    // The last staged byte, at 16 + 208 = 224, is replaced by the VMP id so the UI learns which
    // VMP the parameters belong to.
    g_abyBufToUi[kIdLen + vmp_parse::kParamLen] = m.GetEqpId();
    DumpVmpParam(t);
    s->NotifUI(1391, p);
    // The poll is asked for only after the report, so the UI has the parameters first.
    StartVmpPoll(s, m, pbyParam);
}
void CPeriMsgDeal::OnGetVmpParamAck(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    using namespace vmp_parse;
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    const u32 dwLen = m.GetMsgBodyLen();
    // The body is read as whole records of kRecordLen bytes, each with its VMP id at byte
    // kParamLen.
    const u32 n = dwLen / kRecordLen;
    // Three records give n = 3; an empty body gives n = 0, is checked against one record's length,
    // fails, and also falls short of the bare-record range.
    if (CheckFixed(s, m, static_cast<int>(kRecordLen * std::max<u32>(n, 1)))) {
        for (u32 k = 0; k < n; ++k) {
            const u8* pbyRec = m.GetMsgBody() + k * kRecordLen;
            ApplyVmpParam(s, m.GetConfId(), pbyRec[kParamLen], pbyRec);
        }
    } else if (dwLen >= kOldParamLen && dwLen <= kParamLen) {
        // One bare record: its VMP is the one serving the conference.
        const TVMPParam_25Mem t = ReadParam(m.GetMsgBody(), dwLen);
        // VMP id 0 lies outside 65..80, so ApplyVmpParam matches by the conference's index.
        ApplyVmpParam(s, m.GetConfId(), 0, reinterpret_cast<const u8*>(&t));
    }
    // The reply is staged and reported whatever was applied, an empty body included.
    StageIdStack(s, p, m);
    s->NotifUI(1392, p);
}
void CPeriMsgDeal::OnGetVmpParamNack(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    StageIdStack(s, p, m);
    // Forced to zero after StageIdStack has set it.
    p.m_bOwnRequest = 0;
    s->NotifUI(1393, p);
}
void CPeriMsgDeal::OnStartVmpBrdstAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1400);
}
void CPeriMsgDeal::OnStartVmpBrdstNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1401);
}
void CPeriMsgDeal::OnStopVmpBrdstAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1402);
}
void CPeriMsgDeal::OnStopVmpBrdstNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1403);
}
void CPeriMsgDeal::OnVmpPriseizeReq(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Trace(PeriSwitch(), kClass, m.GetEventId(), kNoPoint);
    // No serial check; the platform timer and wait state end first.
    EndPlatformWait(s, i);
    // One byte is held back so the VMP id can follow the body; a 10-byte body is reported as 11
    // bytes with the id at index 10.
    const u32 dwLen = std::min<u32>(m.GetMsgBodyLen(), kBufToUiSize - 1);
    memmove(g_abyBufToUi, m.GetMsgBody(), dwLen);
    g_abyBufToUi[dwLen] = m.GetEqpId();
    Stage(p, g_abyBufToUi, dwLen + 1);
    s->NotifUI(1425, p);
}
void CPeriMsgDeal::OnVmpOverHDChannlLMTNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Traced under the conference switch with kPoint, unlike the other handlers here.
    Trace(CMcuSession::s_bPrtConfMsg, kClass, m.GetEventId(), kPoint);
    EndPlatformWait(s, i);
    // Reported in either case; a wrong length without data, after its length error.
    if (CheckFixed(s, m, kHdLimitLen)) Stage(p, m.GetMsgBody(), kHdLimitLen);
    s->NotifUI(1426, p);
}

// ------------------------------------------------------------------------ TV walls ----

#define PERI_TVWALL(name, report)                                                        \
    void CPeriMsgDeal::name(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { \
        IdBodyRow(s, i, p, m, Shape::kAck, 20, 20, 20, report);                          \
    }
// Each TV wall reply needs exactly 20 body bytes, staged behind the conference id through the ack
// shape.
PERI_TVWALL(OnStartTvWallAck, 1412)
PERI_TVWALL(OnStartTvWallNack, 1413)
PERI_TVWALL(OnStopTvWallAck, 1414)
PERI_TVWALL(OnStopTvWallNack, 1415)
PERI_TVWALL(OnStartHDTvWallAck, 1407)
PERI_TVWALL(OnStartHDTvWallNack, 1408)
PERI_TVWALL(OnStopHDTvWallAck, 1409)
PERI_TVWALL(OnStopHDTvWallNack, 1410)
#undef PERI_TVWALL

void CPeriMsgDeal::OnChangeHduModeNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Exactly one mode byte, which is printed to the console.
    if (!Begin(s, i, m, Shape::kNotif) || !CheckFixed(s, m, 1)) return;
    CNmsPrint::Printf("MCS_DISP_CHGHDUVMPMODE_NOTIF", kGbkHduMode, m.GetMsgBody()[0]);
    // Only the mode byte is staged, with no conference id in front.
    StageBody(s, p, m, 1);
    // Forced to zero after StageBody has set it.
    p.m_bOwnRequest = 0;
    s->NotifUI(1411, p);
}
void CPeriMsgDeal::OnStartMultiTvWallAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1416);
}
void CPeriMsgDeal::OnStartMultiTvWallNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1417);
}
void CPeriMsgDeal::OnStartMultiTvWallNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // StoreMultiTvWall both stages the parameters and keeps them in the conference.
    if (!Begin(s, i, m, Shape::kNotif) || !StoreMultiTvWall(s, p, m)) return;
    s->NotifUI(1418, p);
}
void CPeriMsgDeal::OnStopMultiTvWallAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1419);
}
void CPeriMsgDeal::OnStopMultiTvWallNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1420);
}
void CPeriMsgDeal::OnStopMultiTvWallNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    if (!Begin(s, i, m, Shape::kNotif)) return;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        CConf* pcConf = FindConf(s->m_cConfTable, m.GetConfId());
        if (pcConf == nullptr) {
            // An unknown conference gets no report.
            PrintAlways("MCU_MCS_STOPVMPTW_NOTIF CConfId not exist!\n");
            return;
        }
        // The stored parameters go to the terminal update before they are zeroed; reversing the
        // order would pass empty parameters.
        s->UpdateMtMultiTvWallStatus(&pcConf->m_tMultiTvWallParam, 1);
        memset(static_cast<void*>(&pcConf->m_tMultiTvWallParam), 0, sizeof pcConf->m_tMultiTvWallParam);
    }
    StageIdStack(s, p, m);
    s->NotifUI(1421, p);
}
void CPeriMsgDeal::OnChangeMultiTvWallParamAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Granted changes are stored like the notifications, after the prologue.
    if (!Begin(s, i, m, Shape::kAck) || !StoreMultiTvWall(s, p, m)) return;
    s->NotifUI(1422, p);
}
void CPeriMsgDeal::OnChangeMultiTvWallParamNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    IdRow(s, i, p, m, Shape::kAck, true, 1423);
}
void CPeriMsgDeal::OnMultiTvWallParamNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    if (!Begin(s, i, m, Shape::kNotif) || !StoreMultiTvWall(s, p, m)) return;
    s->NotifUI(1424, p);
}

// ----------------------------------------------- equipment status, DCS and DSC ----

void CPeriMsgDeal::OnGetMcuPeriEqpStatusAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Ends wait state 15 only when it is the current one.
    BeginIfWaiting(s, i, m, 15);
    if (!CheckFixed(s, m, kEqpStatusLen)) return;
    // The record is freed right after UpdatePeriStatus, which must therefore keep a copy rather
    // than the pointer.
    TPeriEqpStatus* pt = new TPeriEqpStatus;
    memcpy(static_cast<void*>(pt), m.GetMsgBody(), kEqpStatusLen);
    s->UpdatePeriStatus(pt);
    delete pt;
    StageBody(s, p, m, kEqpStatusLen);
    s->NotifUI(1427, p);
    const u8* b = m.GetMsgBody();
    // Each selected channel's poll parameters are requested with byte 3 of the body and the
    // channel index.
    for (u8 byChn : vmp_parse::PollingChannels(b)) {
        tagChnInfo tChn{b[3], byChn};
        s->GetOneChnPollParamCmd(m.GetConfId(), tChn);
    }
}
void CPeriMsgDeal::OnGetMcuPeriEqpStatusNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    BeginIfWaiting(s, i, m, 15);
    // No body is staged; the UI receives only the flag.
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(1428, p);
}
void CPeriMsgDeal::OnMcuPeriEqpStatusNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    if (!Begin(s, i, m, Shape::kNotif) || !CheckFixed(s, m, kEqpStatusLen)) return;
    TPeriEqpStatus* pt = new TPeriEqpStatus;
    memcpy(static_cast<void*>(pt), m.GetMsgBody(), kEqpStatusLen);
    // The MCU index and equipment id go to the console before the tables change.
    CNmsPrint::Printf("MCS_DISP_MCUPERIEQPSTATUS_NOTIF", kGbkPeriEqp, pt->m_tEqp.GetMcuIdx(), pt->m_tEqp.GetEqpId());
    s->UpdatePeriStatus(pt);
    // The online VMP list is taken first and handed to UpdateVmpInfo together with the new record.
    TplArray<TPeriEqpStatus> cVmp = s->GetVmpOnlineArray(0);
    s->UpdateVmpInfo(pt, cVmp);
    delete pt;
    StageBody(s, p, m, kEqpStatusLen);
    // Reported through NotifUIAsyn with the conference id, unlike the other handlers here.
    s->NotifUIAsyn(1429, p, m.GetConfId());
}
void CPeriMsgDeal::OnGetDcsStatusAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Ends wait state 16 only when it is the current one, then needs a full status record.
    BeginIfWaiting(s, i, m, 16);
    if (!CheckFixed(s, m, kDcsStatusLen)) return;
    StoreDcs(s, p, m);
    s->NotifUI(1430, p);
}
void CPeriMsgDeal::OnGetDcsStatusNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    BeginIfWaiting(s, i, m, 16);
    // Exactly 6 body bytes, staged without a conference id.
    if (!CheckFixed(s, m, 6)) return;
    StageBody(s, p, m, 6);
    s->NotifUI(1431, p);
}
void CPeriMsgDeal::OnGetDcsStatusNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    if (!Begin(s, i, m, Shape::kNotif) || !CheckFixed(s, m, kDcsStatusLen)) return;
    StoreDcs(s, p, m);
    s->NotifUI(1432, p);
}
void CPeriMsgDeal::OnMPFluxOverRunNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Any length up to kOpen passes but only 4 bytes are staged; a 2-byte body is padded with two
    // zeros.
    if (!Begin(s, i, m, Shape::kNotif) || !CheckOpen(s, m, kOpen)) return;
    StageBody(s, p, m, 4);
    s->NotifUI(1433, p);
}
void CPeriMsgDeal::OnNewDscRegReqNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    if (!Begin(s, i, m, Shape::kNotif) || !CheckOpen(s, m, kOpen)) return;
    // A short body reads as zero past its end.
    u8 aby[17] = {};
    // Byte 0 is the type, followed by four big-endian 4-byte values at offsets 1, 5, 9 and 13, 17
    // bytes in all.
    memcpy(aby, m.GetMsgBody(), std::min<u32>(sizeof aby, m.GetMsgBodyLen()));
    s->SetTypeOfDsc(aby[0]);
    s->SetDscIP(Be32(aby + 1));
    s->SetDscInnerIP(Be32(aby + 5));
    s->SetMcuInnerIP(Be32(aby + 9));
    s->SetDscInnerMask(Be32(aby + 13));
    // The whole body is staged after the session values are set.
    StageBody(s, p, m, m.GetMsgBodyLen());
    s->NotifUI(1434, p);
}
void CPeriMsgDeal::OnStartUpdateDscVersionAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    UploadRow(s, i, p, m, emTimerWaitUploadFileReq, 1199);
}
void CPeriMsgDeal::OnStartUpdateDscVersionNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    UploadRow(s, i, p, m, emTimerWaitUploadFileReq, 1200);
}
void CPeriMsgDeal::OnDscUpdateFileAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Needs exactly 133 body bytes; unlike UploadRow it uses a fixed-length check.
    BeginIfWaiting(s, i, m, emTimerWaitUploadFilePackageReq);
    if (!CheckFixed(s, m, 133)) return;
    StageBody(s, p, m, 133);
    s->NotifUI(1201, p);
}
void CPeriMsgDeal::OnDscUpdateFileNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    UploadRow(s, i, p, m, emTimerWaitUploadFilePackageReq, 1202);
}

// Each row binds a handler under its own name; #name keeps the string and the function from
// drifting apart.
void CPeriMsgDeal::BindMixRows() {
    struct TBind {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
#define PERI_BIND(name) {#name, name},
    static const TBind s_atRows[] = {
        PERI_BIND(OnStartMixAck) PERI_BIND(OnStartMixNack) PERI_BIND(OnStopMixAck) PERI_BIND(OnStopMixNack)
        PERI_BIND(OnMixParamNotif) PERI_BIND(OnMtApplyMixNotif) PERI_BIND(OnModifyMixDelayAck)
        PERI_BIND(OnModifyMixDelayNack) PERI_BIND(OnMixDelayNotif) PERI_BIND(OnStartVacAck)
        PERI_BIND(OnStartVacNack) PERI_BIND(OnStartVacNotif) PERI_BIND(OnStopVacAck) PERI_BIND(OnStopVacNack)
        PERI_BIND(OnStopVacNotif) PERI_BIND(OnStartVmpAck) PERI_BIND(OnStartVmpNack) PERI_BIND(OnStartVmpNotif)
        PERI_BIND(OnStopVmpAck) PERI_BIND(OnStopVmpNack) PERI_BIND(OnStopVmpNotif) PERI_BIND(OnChangeVmpParamAck)
        PERI_BIND(OnChangeVmpParamNack) PERI_BIND(OnChangeVmpParamNotif) PERI_BIND(OnVmpParamNotif)
        PERI_BIND(OnGetVmpParamAck) PERI_BIND(OnGetVmpParamNack) PERI_BIND(OnStartVmpBrdstAck)
        PERI_BIND(OnStartVmpBrdstNack) PERI_BIND(OnStopVmpBrdstAck) PERI_BIND(OnStopVmpBrdstNack)
        PERI_BIND(OnVmpPriseizeReq) PERI_BIND(OnVmpOverHDChannlLMTNotif) PERI_BIND(OnStartTvWallAck)
        PERI_BIND(OnStartTvWallNack) PERI_BIND(OnStopTvWallAck) PERI_BIND(OnStopTvWallNack)
        PERI_BIND(OnStartHDTvWallAck) PERI_BIND(OnStartHDTvWallNack) PERI_BIND(OnStopHDTvWallAck)
        PERI_BIND(OnStopHDTvWallNack) PERI_BIND(OnChangeHduModeNotif) PERI_BIND(OnStartMultiTvWallAck)
        PERI_BIND(OnStartMultiTvWallNack) PERI_BIND(OnStartMultiTvWallNotif) PERI_BIND(OnStopMultiTvWallAck)
        PERI_BIND(OnStopMultiTvWallNack) PERI_BIND(OnStopMultiTvWallNotif) PERI_BIND(OnChangeMultiTvWallParamAck)
        PERI_BIND(OnChangeMultiTvWallParamNack) PERI_BIND(OnMultiTvWallParamNotif)
        PERI_BIND(OnGetMcuPeriEqpStatusAck) PERI_BIND(OnGetMcuPeriEqpStatusNack) PERI_BIND(OnMcuPeriEqpStatusNotif)
        PERI_BIND(OnGetDcsStatusAck) PERI_BIND(OnGetDcsStatusNack) PERI_BIND(OnGetDcsStatusNotif)
        PERI_BIND(OnMPFluxOverRunNotif) PERI_BIND(OnNewDscRegReqNotif) PERI_BIND(OnStartUpdateDscVersionAck)
        PERI_BIND(OnStartUpdateDscVersionNack) PERI_BIND(OnDscUpdateFileAck) PERI_BIND(OnDscUpdateFileNack)
    };
#undef PERI_BIND
    // Called from BindRows, so these rows are registered after the recording rows.
    for (const TBind& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
}
