// Terminal handlers.
#include "control/handlers/mtmsg.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/diagnostics/msg_print.h"
#include "control/handlers/handler_frame.h"
#include "control/handlers/video_alias.h"
#include "control/model/model_print.h"
#include "control/session/session_updaters.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

using namespace handler_frame;
using session_updaters::FindConf;
using session_updaters::Live;
using mt_parse::StageId;

namespace {

constexpr const char* kClass = "CMtMsgDeal";
// Length of the conference id that heads every staged UI body.
constexpr u32 kIdLen = 16;
// The status and extension records are copied raw from bodies, so their sizes must match the wire
// lengths and their alignment must be 1.
static_assert(sizeof(TMtStatus) == kMtStatusWireLen && alignof(TMtStatus) == 1);
static_assert(sizeof(TMtExt2) == 294 && alignof(TMtExt2) == 1);
static_assert(sizeof(TMtAlias) == 135);
static_assert(sizeof(TRecChnnlStatus) == 81);

// The print switch that every terminal handler traces under, except the video alias ACK and NACK.
const Switch& MtSwitch() { return CMcuSession::s_bPrtMtMsg; }

// How a row bounds its body.
enum class Len : u8 {
    kNone,   // unchecked
    kFixed,  // exactly m_nA bytes
    kWhole,  // m_nA head bytes, then whole m_nB-byte records (min = max)
    kOpen,   // up to m_nA bytes
};
// What a row stages ahead of its report.
enum class Staging : u8 {
    kId,      // the conference id
    kIdTmt,   // id and body bytes 0..5
    kIdBody,  // id and the whole body
};
enum class Shape : u8 {
    kAck,        // serial check, timer and wait state ended, then the length check
    kNack,       // as kAck
    kNotif,      // length check only
    kAckFree,    // acknowledgement without serial check, timer or wait-state change
};
// One table row drives one handler through Simple: m_nA and m_nB are read as the Len enum
// describes, and m_dwReport is the UI event.
struct TSimple {
    Shape m_eShape;
    Len m_eLen;
    int m_nA;
    int m_nB;
    Staging m_eStage;
    u32 m_dwReport;
};

// The final return only covers values outside the enum; each listed case returns its check's
// result.
bool CheckLen(CMcuSession* s, const CServMsg& m, Len eLen, int nA, int nB) {
    switch (eLen) {
        case Len::kNone: return true;
        case Len::kFixed: return CheckFixed(s, m, nA);
        case Len::kWhole: return CheckWhole(s, m, nA, nB);
        case Len::kOpen: return CheckOpen(s, m, nA);
    }
    return true;
}

// The staged body is the 16-byte conference id followed by dwLen body bytes, zero-filled where the
// body is shorter. For example, dwLen 6 with a 4-byte body copies 4 bytes, zeroes 2 and sets the
// length to 22.
void StageIdImpl(CMcuSession* s, tagMcsParam& p, const CServMsg& m, u32 dwLen) {
    dwLen = std::min<u32>(dwLen, kBufToUiSize - kIdLen);
    const u32 dwHave = std::min<u32>(dwLen, m.GetMsgBodyLen());
    // memmove keeps the copy defined even if the source overlaps the shared staging buffer.
    memmove(g_abyBufToUi + kIdLen, m.GetMsgBody(), dwHave);
    memset(g_abyBufToUi + kIdLen + dwHave, 0, dwLen - dwHave);
    const CConfId cId = m.GetConfId();
    memcpy(g_abyBufToUi, cId.m_abyConfId, kIdLen);
    // p points into the shared buffer g_abyBufToUi, so the staged body stays valid only until the
    // next staging.
    p.m_pbyMsgBody = g_abyBufToUi;
    p.m_dwBodyLen = kIdLen + dwLen;
    p.m_bOwnRequest = IsOwnRequest(s, m);
}

void StageAs(CMcuSession* s, tagMcsParam& p, const CServMsg& m, Staging e) {
    switch (e) {
        case Staging::kId: StageId(s, p, m, 0); break;
        // kIdTmt stages the leading TMt of the body after the id.
        case Staging::kIdTmt: StageId(s, p, m, sizeof(TMt)); break;
        case Staging::kIdBody: StageId(s, p, m, m.GetMsgBodyLen()); break;
    }
}

// The common row: trace, the shape's prologue, the length check, staging, the report.
void Simple(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m, const TSimple& r,
            const char* pszEvent = nullptr) {
    // kAckFree and kNotif rows skip the prologue, so they need no pending request and leave any
    // wait state untouched.
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint, pszEvent);
    if (r.m_eShape == Shape::kAck || r.m_eShape == Shape::kNack) {
        if (!AckPrologue(s, ins, m)) return;
    }
    // A failed length check returns with nothing staged and no report; the check functions are
    // expected to report their own failure.
    if (!CheckLen(s, m, r.m_eLen, r.m_nA, r.m_nB)) return;
    StageAs(s, p, m, r.m_eStage);
    s->NotifUI(r.m_dwReport, p);
}

// The terminal a TMt in the body names in the header's conference, or null (the table's
// shared null records are never handed out).  Caller holds the data lock.
CMt* FindMt(CMcuSession* s, const CServMsg& m, const u8* pbyTmt) {
    // The caller's data lock covers both the conference lookup and the use of the returned
    // terminal.
    CConf* pcConf = FindConf(s->m_cConfTable, m.GetConfId());
    if (pcConf == nullptr) return nullptr;
    TMt tMt;
    memcpy(static_cast<void*>(&tMt), pbyTmt, sizeof tMt);
    if (tMt.IsNull()) return nullptr;
    // Live turns the conference's shared null records into null, so callers test only for null.
    return Live(pcConf->GetMt(tMt));
}

// A body print under the terminal family's body switch: event, title, descriptor.
void PrintMtBody(const char* pszEvent, const char* pszDescFormat, u32 dwNum, const u8* pbyBody, u32 dwLen) {
    if (!CMcuSession::s_bPrtmtMsgBody.load()) return;
    char achDesc[64];
    // The count fills the title's format, so "TMtStatus[%d]" with 3 prints "TMtStatus[3]".
    snprintf(achDesc, sizeof achDesc, pszDescFormat, static_cast<int>(dwNum));
    CPrint::SetCurrentEvent(pszEvent);
    CPrint::Print(std::string("\n[CMtMsgDeal]Message body of ") + pszEvent + ":\n");
    CPrint::Print(achDesc, pbyBody, static_cast<int>(dwLen));
}

// Passed as the MCU to UpdateMtStatus by the single-status notification. The all-status
// notification passes the TMt at the head of its body instead.
const TMt kNullMcu = [] {
    TMt t;
    const u8 aby[6] = {0xF0, 0xF0, 0xFF, 0, 0, 0};
    memcpy(static_cast<void*>(&t), aby, sizeof t);
    return t;
}();

// Applies n status records, the changed ones copied behind the staged id; their number.
u16 ApplyStatus(CMcuSession* s, const CServMsg& m, const u8* pbyRecords, u32 dwNum, const TMt& tMcu) {
    // The changed records must fit behind the id in the staging buffer.
    dwNum = std::min<u32>(dwNum, (kBufToUiSize - kIdLen) / kMtStatusWireLen);
    // An empty body gives an empty vector, and the update is then called with a count of 0.
    std::vector<TMtStatus> vec(dwNum);
    if (dwNum > 0) memcpy(static_cast<void*>(vec.data()), pbyRecords, dwNum * kMtStatusWireLen);
    // The session writes the changed records behind the id in the staging buffer and returns their
    // count, which ReportStatus and PrintChanged rely on.
    return s->UpdateMtStatus(m.GetConfId(), vec.data(), static_cast<int>(dwNum), g_abyBufToUi + kIdLen, tMcu);
}

// Stages the id in front of the changed records ApplyStatus has already written. The body length
// is 16 plus the changed count times the status wire length. The report is sent asynchronously,
// keyed by conference.
void ReportStatus(CMcuSession* s, tagMcsParam& p, const CServMsg& m, u16 wChanged) {
    const CConfId cId = m.GetConfId();
    memcpy(g_abyBufToUi, cId.m_abyConfId, kIdLen);
    p.m_pbyMsgBody = g_abyBufToUi;
    p.m_dwBodyLen = kIdLen + wChanged * kMtStatusWireLen;
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUIAsyn(MCS_DISP_MTSTATUS_NOTIF, p, cId);
}

void PrintSource(const char* pszName, const TMt& t) {
    const u8* b = reinterpret_cast<const u8*>(&t);
    // A low nibble of 3 in byte 0 prints the MCU index and byte 3 as a terminal. Otherwise a
    // nonzero byte 3 prints as equipment, and anything else prints as NULL.
    if ((b[0] & 0x0F) == 3) {
        StaticLog("\t%s: mcu%dmt%d\n", pszName, t.GetMcuIdx(), b[3]);
    } else if (b[3] != 0) {
        StaticLog("\t%s: eqp%d\n", pszName, b[3]);
    } else {
        StaticLog("\t%s: NULL\n", pszName);
    }
}
void PrintSelected(const char* pszName, const TMt& t) {
    // A null TMt, or one whose byte 3 is 0, prints as NULL.
    if (!t.IsNull() && reinterpret_cast<const u8*>(&t)[3] != 0) {
        StaticLog("\t%s: mcu%dmt%d\n", pszName, t.GetMcuIdx(), reinterpret_cast<const u8*>(&t)[3]);
    } else {
        StaticLog("\t%s: NULL\n", pszName);
    }
}

// The changed records' dump: the index on the console, the records through the log library;
// the index shown is the record's among the changed ones.
void PrintChanged(u32 dwNum, u16 wChanged) {
    if (!CMcuSession::s_bPrtMcuMsgBody.load()) return;
    PrintAlways("[MCU_MCS_MTSTATUS_NOTIF] Num = %d\n", static_cast<int>(dwNum));
    for (u16 i = 0; i < wChanged; ++i) {
        TMtStatus t;
        // Records are read back from the staging buffer, so this must run after ApplyStatus and
        // before any other staging.
        memcpy(static_cast<void*>(&t), g_abyBufToUi + kIdLen + i * kMtStatusWireLen, sizeof t);
        const u8* b = reinterpret_cast<const u8*>(&t);
        const bool bRec = t.IsRecording();
        PrintAlways("Mt %d:", i);
        StaticLog("Mcu%dMt%d status:\n", t.m_tMt.GetMcuIdx(), b[3]);
        StaticLog("\tm_byMtBoardType = %d\n\tm_byDecoderMute = %d\n\tm_byCaptureMute = %d\n\tm_byHasMatrix = %d\n",
                    t.m_byMtBoardType, t.m_byDecoderMute, t.m_byCaptureMute, t.m_byHasMatrix);
        StaticLog("\tm_byExVideoSourceNum = %d\n\tm_byIsEnableFECC = %d\n\tm_bySendAudio = %d\n\tm_bySendVideo = %d\n",
                    t.m_byExVideoSourceNum, t.m_byIsEnableFECC, t.m_bySendAudio, t.m_bySendVideo);
        StaticLog("\tm_bySendVideo2 = %d\n   m_byRecvAudio = %d\n   m_byRecvVideo = %d\n   m_byRecvVideo2 = %d\n",
                    t.m_bySendVideo2, t.m_byRecvAudio, t.m_byRecvVideo, t.m_byRecvVideo2);
        StaticLog("\tm_byInMixing = %d\n\tm_byInTvWall = %d\n\tm_byInHdu = %d\n\tm_byIsInMixGrp = %d\n", t.m_byInMixing,
                    t.m_byInTvWall, t.m_byInHdu, t.m_byIsInMixGrp);
        StaticLog("\tm_byVideoLose = %d\n\tm_bySelByMcsDrag = %d\n\tm_byDecoderVolume = %d\n\tm_byCurVideo = %d\n",
                    t.m_byVideoLose, t.m_bySelByMcsDrag, t.m_byDecoderVolume, t.m_byCurVideo);
        StaticLog("\tm_byCurAudio = %d\n\tm_wSendBitRate = %d\n\tm_wRecvBitRate = %d\n\tm_wH239SendBitRate = %d\n",
                    t.m_byCurAudio, t.m_wSendBitRate.Get(), t.m_wRecvBitRate.Get(), t.m_wH239SendBitRate.Get());
        StaticLog("\tm_wH239RecvBitRate = %d\n\tm_byH239VideoFormat = %d\n\tm_byVideoMediaLoop = %d\n",
                    t.m_wH239RecvBitRate.Get(), t.m_byH239VideoFormat, t.m_byVideoMediaLoop);
        StaticLog("\tm_byAudioMediaLoop = %d\n\tm_byMtDisconnectReason = %d\n\t\tIsNoRecoding = %d\n",
                    t.m_byAudioMediaLoop, t.m_byMtDisconnectReason, bRec ? 0 : 1);
        // The channel index comes from bits 5 and 6 of the record state when recording; otherwise
        // it prints 255.
        StaticLog("\t\tRecChnnelIdx = %d\n", bRec ? (t.m_byRecState >> 5) & 0x3 : 255);
        PrintSource("SrcVideo", t.m_tVideoMt);
        PrintSource("SrcAudio", t.m_tAudioMt);
        PrintSelected("Select Video MT", t.m_tSelVideoMt);
        PrintSelected("Select Audio MT", t.m_tSelAudioMt);
    }
}

// Rows of the common form.
constexpr TSimple kCallMtAck{Shape::kAck, Len::kFixed, 6, 0, Staging::kIdTmt, 1292};
// NACK rows with Len::kNone stage only the id and accept any body once the prologue passes.
constexpr TSimple kCallMtNack{Shape::kNack, Len::kNone, 0, 0, Staging::kId, 1293};
constexpr TSimple kOnlineChange{Shape::kNotif, Len::kFixed, 8, 0, Staging::kIdBody, 1294};
// Call failure accepts any body up to 32768 bytes and stages all of it.
constexpr TSimple kCallFailure{Shape::kNotif, Len::kOpen, 32768, 0, Staging::kIdBody, 1295};
constexpr TSimple kSetCallModeAck{Shape::kAck, Len::kFixed, 7, 0, Staging::kIdBody, 1296};
constexpr TSimple kSetCallModeNack{Shape::kNack, Len::kNone, 0, 0, Staging::kId, 1297};
constexpr TSimple kDropAck{Shape::kAck, Len::kNone, 0, 0, Staging::kId, 1299};
constexpr TSimple kDropNack{Shape::kNack, Len::kNone, 0, 0, Staging::kId, 1300};
constexpr TSimple kStartSeeAck{Shape::kAck, Len::kFixed, 15, 0, Staging::kIdBody, 1303};
constexpr TSimple kStartSeeNack{Shape::kNack, Len::kNone, 0, 0, Staging::kId, 1304};
constexpr TSimple kVmpSeeAck{Shape::kAck, Len::kFixed, 6, 0, Staging::kIdTmt, 1301};
constexpr TSimple kVmpSeeNack{Shape::kNack, Len::kNone, 0, 0, Staging::kId, 1302};
constexpr TSimple kStopSeeAck{Shape::kAck, Len::kFixed, 15, 0, Staging::kIdTmt, 1305};
constexpr TSimple kStopSeeNack{Shape::kNack, Len::kNone, 0, 0, Staging::kId, 1306};
// The bit rate ACK and NACK are acknowledgement-free rows: no serial check, no timer and no
// wait-state change.
constexpr TSimple kBitrateAck{Shape::kAckFree, Len::kNone, 0, 0, Staging::kId, 1316};
constexpr TSimple kBitrateNack{Shape::kAckFree, Len::kNone, 0, 0, Staging::kId, 1317};
// Mute ACK and notification accept only whole 8-byte records with no head, and stage the whole
// body.
constexpr TSimple kMuteAck{Shape::kAck, Len::kWhole, 0, 8, Staging::kIdBody, 1319};
constexpr TSimple kMuteNack{Shape::kNack, Len::kFixed, 8, 0, Staging::kIdTmt, 1320};
constexpr TSimple kMuteNotif{Shape::kNotif, Len::kWhole, 0, 8, Staging::kIdBody, 1321};
constexpr TSimple kVersionNack{Shape::kNack, Len::kNone, 0, 0, Staging::kId, 1336};
// Shared by the one-scheme and save-scheme handlers; a scheme body must be exactly 442 bytes.
constexpr TSimple kOneScheme{Shape::kNotif, Len::kFixed, 442, 0, Staging::kIdBody, 1323};
constexpr TSimple kCurScheme{Shape::kNotif, Len::kFixed, 7, 0, Staging::kIdBody, 1324};
// A 6-byte head followed by whole 18-byte records; the whole body is staged.
constexpr TSimple kVideoExAll{Shape::kNotif, Len::kWhole, 6, 18, Staging::kIdBody, 1331};
constexpr TSimple kVideoEx{Shape::kNotif, Len::kFixed, 24, 0, Staging::kIdBody, 1332};
constexpr TSimple kLockNack{Shape::kNack, Len::kFixed, 7, 0, Staging::kIdTmt, 1334};
constexpr TSimple kExInfo{Shape::kNotif, Len::kFixed, 7, 0, Staging::kIdBody, 1325};
constexpr TSimple kExPortAck{Shape::kAck, Len::kFixed, 6, 0, Staging::kIdTmt, 1326};
constexpr TSimple kExPortNack{Shape::kNack, Len::kFixed, 6, 0, Staging::kIdTmt, 1327};
constexpr TSimple kExPort{Shape::kNotif, Len::kFixed, 7, 0, Staging::kIdBody, 1328};
constexpr TSimple kExPortName{Shape::kNotif, Len::kFixed, 23, 0, Staging::kIdBody, 1329};
// A 6-byte head followed by whole 16-byte port name records.
constexpr TSimple kExAllPortName{Shape::kNotif, Len::kWhole, 6, 16, Staging::kIdBody, 1330};

}  // namespace

namespace mt_parse {
// Exposes StageIdImpl to the other terminal handler files under the mt_parse name.
void StageId(CMcuSession* s, tagMcsParam& p, const CServMsg& m, u32 dwLen) { StageIdImpl(s, p, m, dwLen); }
// Keeps the TMt but sets byte 0's low nibble to 3 and clears byte 1's low nibble; for example,
// bytes 0x21, 0x57 become 0x23, 0x50. Through PrintSource's rule the result then reads as an
// MCU-and-terminal unit.
TMt UnitOf(const u8* pbyTmt) {
    u8 aby[sizeof(TMt)];
    memcpy(aby, pbyTmt, sizeof aby);
    aby[0] = static_cast<u8>((aby[0] & 0xF0) | 3);
    aby[1] = static_cast<u8>(aby[1] & 0xF0);
    TMt t;
    memcpy(static_cast<void*>(&t), aby, sizeof t);
    return t;
}
}  // namespace mt_parse

// Each use defines one handler that only runs Simple with its row; the macro is undefined right
// after the list.
#define MT_SIMPLE(name, row) \
    void CMtMsgDeal::name(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { Simple(s, i, p, m, row); }
MT_SIMPLE(OnCallMtAck, kCallMtAck)
MT_SIMPLE(OnCallMtNack, kCallMtNack)
MT_SIMPLE(OnMtOnlineChangeNotif, kOnlineChange)
MT_SIMPLE(OnCallMtFailureNotif, kCallFailure)
MT_SIMPLE(OnSetMtCallModeAck, kSetCallModeAck)
MT_SIMPLE(OnSetMtCallModeNack, kSetCallModeNack)
MT_SIMPLE(OnDropMtAck, kDropAck)
MT_SIMPLE(OnDropMtNack, kDropNack)
MT_SIMPLE(OnStartMtSeeAck, kStartSeeAck)
MT_SIMPLE(OnStartMtSeeNack, kStartSeeNack)
MT_SIMPLE(OnStartSwitchVmpMtAck, kVmpSeeAck)
MT_SIMPLE(OnStartSwitchVmpMtNack, kVmpSeeNack)
MT_SIMPLE(OnStopMtSeeAck, kStopSeeAck)
MT_SIMPLE(OnStopMtSeeNack, kStopSeeNack)
MT_SIMPLE(OnGetMtBitrateAck, kBitrateAck)
MT_SIMPLE(OnGetMtBitrateNack, kBitrateNack)
MT_SIMPLE(OnMtAudioMuteAck, kMuteAck)
MT_SIMPLE(OnMtAudioMuteNack, kMuteNack)
MT_SIMPLE(OnMtAudioMuteNotif, kMuteNotif)
MT_SIMPLE(OnGetMtVersionNack, kVersionNack)
MT_SIMPLE(OnMatrixOneScheNotif, kOneScheme)
MT_SIMPLE(OnMatrixSaveScheNotif, kOneScheme)
MT_SIMPLE(OnMatrixSetCurScheNotif, kCurScheme)
MT_SIMPLE(OnMatrixCurScheNotif, kCurScheme)
MT_SIMPLE(OnVideoExAllInfoNotif, kVideoExAll)
MT_SIMPLE(OnVideoExInfoNotif, kVideoEx)
MT_SIMPLE(OnLockSMcuNack, kLockNack)
#undef MT_SIMPLE

void CMtMsgDeal::OnMatrixExInfoNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The matrix extension rows pass their event name, so the trace names the event.
    Simple(s, i, p, m, kExInfo, "MCU_MCS_EXMATRIXINFO_NOTIFY");
}
void CMtMsgDeal::OnMatrixExGetPortAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Simple(s, i, p, m, kExPortAck, "MCU_MCS_EXMATRIX_GETPORT_ACK");
}
void CMtMsgDeal::OnMatrixExGetPortNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Simple(s, i, p, m, kExPortNack, "MCU_MCS_EXMATRIX_GETPORT_NACK");
}
void CMtMsgDeal::OnMatrixExPortNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Simple(s, i, p, m, kExPort, "MCU_MCS_EXMATRIX_GETPORT_NOTIF");
}
void CMtMsgDeal::OnMatrixExPortNameNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Simple(s, i, p, m, kExPortName, "MCU_MCS_EXMATRIX_PORTNAME_NOTIF");
}
void CMtMsgDeal::OnMatrixExAllPortNameNotif(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    Simple(s, i, p, m, kExAllPortName, "MCU_MCS_EXMATRIX_ALLPORTNAME_NOTIF");
}

void CMtMsgDeal::OnMtStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Checks the conference under the lock but releases the lock before parsing. An unknown
    // conference is only printed, not reported to the UI.
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        if (!s->m_cConfTable.IsExist(m.GetConfId())) {
            PrintAlways("MCU_MCS_MTSTATUS_NOTIF, CConfId not exist!\n");
            return;
        }
    }
    // The count is taken before the length check, so the body print and the total show the
    // whole-record count even for a body the check then refuses.
    const u32 dwNum = m.GetMsgBodyLen() / kMtStatusWireLen;
    PrintMtBody("MCU_MCS_MTSTATUS_NOTIF", "TMtStatus[%d]", dwNum, m.GetMsgBody(), dwNum * kMtStatusWireLen);
    PrintIf(MtSwitch(), "[CMtMsgDeal] Total MTSTATUS count: %d\n", static_cast<int>(dwNum));
    if (!CheckWhole(s, m, 0, kMtStatusWireLen)) return;
    // Unchanged records are dropped, and a notification in which nothing changed sends no report
    // at all.
    const u16 wChanged = ApplyStatus(s, m, m.GetMsgBody(), dwNum, kNullMcu);
    if (wChanged == 0) {
        PrintIf(MtSwitch(), "[CMtMsgDeal] Notify UI: MCS_DISP_MTSTATUS_NOTIF, All Indentical, Cancelled.\n");
        return;
    }
    PrintIf(MtSwitch(), "[CMtMsgDeal] Notify UI: MCS_DISP_MTSTATUS_NOTIF, Count: %d\n", wChanged);
    // A terminal no longer recorded leaves no stale unit at its recorder.
    const u8* pbyFirst = m.GetMsgBody();
    // Only the first record's byte 52 is tested, under the bits 0x18. When both are clear, the
    // first terminal's unit at its recorder's channel 1 is set to an all-zero status.
    if ((pbyFirst[52] & 0x18) == 0) {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        const TMt tUnit = mt_parse::UnitOf(pbyFirst);
        if (IRecDvc* pcDvc = s->GetRecorderMgr()->GetRecDvc(tUnit, 1)) {
            TRecChnnlStatus tEmpty;
            memset(static_cast<void*>(&tEmpty), 0, sizeof tEmpty);
            pcDvc->SetRecUnit(tUnit, 1, tEmpty);
        }
    }
    // The report must come before PrintChanged's read-back only by convention; both read the same
    // staged records, and nothing stages in between.
    ReportStatus(s, p, m, wChanged);
    PrintChanged(dwNum, wChanged);
}

void CMtMsgDeal::OnAllMtStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kPoint, "MCU_MCS_ALLMTSTATUS_NOTIF");
    // The body is a 6-byte MCU TMt followed by whole status records; for example, a body of 6 + 2
    // records gives dwNum 2.
    if (!CheckWhole(s, m, sizeof(TMt), kMtStatusWireLen)) return;
    const u32 dwNum = (m.GetMsgBodyLen() - sizeof(TMt)) / kMtStatusWireLen;
    TMt tMcu;
    memcpy(static_cast<void*>(&tMcu), m.GetMsgBody(), sizeof tMcu);
    const u16 wChanged = ApplyStatus(s, m, m.GetMsgBody() + sizeof(TMt), dwNum, tMcu);
    PrintIf(MtSwitch(), "[CMtMsgDeal] Message MCU_MCS_ALLMTSTATUS_NOTIF mcuidx=%d nMtNum=%d ActCount=%d\n",
            tMcu.GetMcuIdx(), static_cast<int>(dwNum), wChanged);
    // As for the single notification, a message with no changes is dropped silently.
    if (wChanged == 0) return;
    ReportStatus(s, p, m, wChanged);
}

void CMtMsgDeal::OnGetMtAliasAck(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (!AckPrologue(s, ins, m)) return;
    if (!CheckWhole(s, m, sizeof(TMt), sizeof(TMtAlias))) return;
    // The alias update is given p and is expected to stage what the 1310 report carries; the body
    // is a TMt followed by whole alias records.
    s->UpdateMtAlias(m, p);
    s->NotifUI(1310, p);
}
void CMtMsgDeal::OnGetMtAliasNack(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (!AckPrologue(s, ins, m)) return;
    if (!CheckFixed(s, m, sizeof(TMt))) return;
    // An error code of 0 is only printed; the NACK is still staged and reported.
    if (m.GetErrorCode() == 0) PrintAlways(" MCU_MCS_GETMTALIAS_NACK errocode is 0 !\n");
    StageId(s, p, m, sizeof(TMt));
    s->NotifUI(1311, p);
}
void CMtMsgDeal::OnMtAliasNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    // A body of the wrong length skips the update and the report, but the body print below still
    // runs.
    if (CheckWhole(s, m, sizeof(TMt), sizeof(TMtAlias))) {
        s->UpdateMtAlias(m, p);
        s->NotifUI(1312, p);
    }
    // Printed after a length failure too.
    const u32 dwLen = m.GetMsgBodyLen();
    // A body no longer than its TMt counts as 0 aliases.
    const u32 dwNum = dwLen > sizeof(TMt) ? (dwLen - sizeof(TMt)) / sizeof(TMtAlias) : 0;
    PrintMtBody("MCU_MCS_MTALIAS_NOTIF", "TMt(TMt)+TMtAlias[%d]", dwNum, m.GetMsgBody(), dwLen);
}

void CMtMsgDeal::OnMtBitrateNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (!CheckWhole(s, m, 0, kMtBitrateWireLen)) return;
    const u32 dwNum = m.GetMsgBodyLen() / kMtBitrateWireLen;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // Each record names a terminal in its leading TMt. Terminals that cannot be found are
        // skipped but still staged, because the whole body goes to the UI.
        for (u32 k = 0; k < dwNum; ++k) {
            const u8* pbyRec = m.GetMsgBody() + k * kMtBitrateWireLen;
            CMt* pcMt = FindMt(s, m, pbyRec);
            if (pcMt == nullptr) continue;
            // Bit rates sit at 6..13 of both the record and the stored status.
            memcpy(reinterpret_cast<u8*>(&pcMt->m_tStatus) + 6, pbyRec + 6, 8);
            // A terminal the stored status no longer marks as recording loses its recorder
            // equipment and programme records.
            if (!pcMt->m_tStatus.IsRecording()) {
                memset(static_cast<void*>(&pcMt->m_tRecEqp), 0, sizeof pcMt->m_tRecEqp);
                memset(static_cast<void*>(&pcMt->m_tRecProg), 0, sizeof pcMt->m_tRecProg);
            }
            // The platform is bound by name, as everywhere in this library.
            if (auto tick = HUX_BOUND(HuxTickGet)) pcMt->m_dwBitrateTick = tick();
        }
    }
    StageId(s, p, m, dwNum * kMtBitrateWireLen);
    s->NotifUI(MCS_DISP_GETMTBITRATE_NOTIF, p);
}

void CMtMsgDeal::OnGetMtVersionAck(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (!CheckWhole(s, m, 0, sizeof(TMtExt2))) return;
    // Whole TMtExt2 records only. They are copied into aligned storage before the update, and the
    // report carries just the conference id.
    const u32 dwNum = m.GetMsgBodyLen() / sizeof(TMtExt2);
    PrintIf(MtSwitch(), "[CMtMsgDeal] Total MTExt2 count: %d\n", static_cast<int>(dwNum));
    std::vector<TMtExt2> vec(dwNum);
    if (dwNum > 0) memcpy(static_cast<void*>(vec.data()), m.GetMsgBody(), dwNum * sizeof(TMtExt2));
    s->UpdateMtVersion(m.GetConfId(), vec.data(), static_cast<int>(dwNum));
    StageId(s, p, m, 0);
    s->NotifUI(1335, p);
}

void CMtMsgDeal::OnMtVideoAliasNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    // No length check here; video_alias::Apply reads the body itself, and only the id is staged.
    video_alias::Apply(s, m);
    StageId(s, p, m, 0);
    s->NotifUI(1544, p);
}
void CMtMsgDeal::OnMtVideoAliasAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    // The video alias ACK and NACK only trace, under the conference switch, and send nothing to
    // the UI.
    Trace(CMcuSession::s_bPrtConfMsg, kClass, m.GetEventId(), kPoint);
}
void CMtMsgDeal::OnMtVideoAliasNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    Trace(CMcuSession::s_bPrtConfMsg, kClass, m.GetEventId(), kPoint);
}

void CMtMsgDeal::OnMatrixAllSchesNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    // Byte 6 holds the scheme count, and each scheme adds 436 bytes to a 7-byte head; for example,
    // a count of 2 requires exactly 879 bytes.
    const int nWant = 7 + 436 * m.GetMsgBody()[6];
    if (!CheckFixed(s, m, nWant)) return;
    PrintAlways("[CMtMsgDeal::OnMatrixAllSchesNotif] Check msg success\n");
    StageId(s, p, m, m.GetMsgBodyLen());
    s->NotifUI(1322, p);
}

void CMtMsgDeal::OnLockSMcuAck(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (!AckPrologue(s, ins, m)) return;
    if (!CheckFixed(s, m, 7)) return;
    // Any nonzero byte 6 is reported as locked, 1.
    const u32 dwLocked = m.GetMsgBody()[6] != 0 ? 1 : 0;
    StageId(s, p, m, sizeof(TMt));
    // The staged body is the id, the TMt and then a 4-byte flag in host byte order, 26 bytes in
    // all.
    memcpy(g_abyBufToUi + kIdLen + sizeof(TMt), &dwLocked, sizeof dwLocked);
    p.m_dwBodyLen += sizeof dwLocked;
    s->NotifUI(MCS_DISP_LOCKSMCU_ACK, p);
}

void CMtMsgDeal::OnMtReqJionConf(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    // A short body stages zeros past its end, never a previous message's bytes.
    StageId(s, p, m, kMtJoinReqWireLen + 1);
    s->NotifUI(MCU_DISP_VCS_MT_REQ_JOIN_CONF_NOTIF, p);
}

void CMtMsgDeal::OnMtCallModeNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (!CheckFixed(s, m, sizeof(TMtExt))) return;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        if (CMt* pcMt = FindMt(s, m, m.GetMsgBody())) {
            u8* pbyExt = reinterpret_cast<u8*>(&pcMt->m_tExt);
            // Only byte 7 of the stored extension is taken from the body. The 50-byte field at 19
            // is cleared when it holds exactly "(none)" with its terminator.
            pbyExt[7] = m.GetMsgBody()[7];
            static const char kNone[] = "(none)";
            if (strncmp(reinterpret_cast<const char*>(pbyExt + 19), kNone, 50) == 0) memset(pbyExt + 19, 0, 50);
            // The terminal's TMt and alias are resynchronised from the updated extension record.
            pcMt->SetMt(pcMt->m_tExt.m_tMt);
            pcMt->SyncAliasFromExt();
        }
    }
    // The whole extension is staged even when no terminal matched.
    StageId(s, p, m, sizeof(TMtExt));
    s->NotifUI(MCS_DISP_MTCALLMODE_NOTIF, p);
}

void CMtMsgDeal::OnVrsStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(MtSwitch(), kClass, m.GetEventId(), kNoPoint);
    if (!CheckOpen(s, m, 32768)) return;
    // Each record is an alias followed by a channel status; bytes past the last whole record are
    // ignored.
    const u32 dwNum = m.GetMsgBodyLen() / kRecChnWireLen;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        CRecorderMgr* pcMgr = s->GetRecorderMgr();
        for (u32 k = 0; k < dwNum; ++k) {
            const u8* pbyRec = m.GetMsgBody() + k * kRecChnWireLen;
            TMtAlias tAlias;
            memcpy(static_cast<void*>(&tAlias), pbyRec, sizeof tAlias);
            IRecDvc* pcDvc = pcMgr->GetRecDvc(tAlias);
            if (pcDvc == nullptr) {
                // An unknown recorder is created, tagged with the alias and handed to the manager.
                // It is then looked up again, and a record whose recorder still cannot be found is
                // skipped.
                auto* pcVrs = new CVrs();
                UDvcTag tTag;
                tTag.m_tAlias = tAlias;
                pcVrs->SetDvcTag(tTag);
                pcMgr->SetRecDvc(pcVrs);
                pcDvc = pcMgr->GetRecDvc(tAlias);
                if (pcDvc == nullptr) continue;
                pcDvc->SetOnline(1);
            }
            TRecChnnlStatus tStatus;
            memcpy(static_cast<void*>(&tStatus), pbyRec + sizeof(TMtAlias), sizeof tStatus);
            u8* pbyStatus = reinterpret_cast<u8*>(&tStatus);
            // The unit is built from the status's TMt at offset 11. If its byte 3 is 0, the
            // conference index is written into the unit's byte 5 and the status's byte 16.
            TMt tUnit = mt_parse::UnitOf(pbyStatus + 11);
            u8* pbyUnit = reinterpret_cast<u8*>(&tUnit);
            if (pbyUnit[3] == 0) {
                pbyUnit[5] = m.GetConfIdx();
                pbyStatus[16] = m.GetConfIdx();
            }
            // Status byte 0 selects the recorder's channel for this unit.
            pcDvc->SetRecUnit(tUnit, pbyStatus[0], tStatus);
        }
    }
    // Stage copies the raw body without a conference id, unlike StageId, and the own-request flag
    // is set separately.
    Stage(p, m.GetMsgBody(), m.GetMsgBodyLen());
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(MCS_DISP_RECSTATUS_NOTIF, p);
}

// Binds each handler to its name under the class name; a handler left out of the table is never
// bound.
void CMtMsgDeal::BindRows() {
    struct TRow {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
    static const TRow s_atRows[] = {
        {"OnCallMtAck", OnCallMtAck},
        {"OnCallMtNack", OnCallMtNack},
        {"OnMtOnlineChangeNotif", OnMtOnlineChangeNotif},
        {"OnCallMtFailureNotif", OnCallMtFailureNotif},
        {"OnSetMtCallModeAck", OnSetMtCallModeAck},
        {"OnVrsStatusNotif", OnVrsStatusNotif},
        {"OnSetMtCallModeNack", OnSetMtCallModeNack},
        {"OnMtCallModeNotif", OnMtCallModeNotif},
        {"OnDropMtAck", OnDropMtAck},
        {"OnDropMtNack", OnDropMtNack},
        {"OnStartMtSeeAck", OnStartMtSeeAck},
        {"OnStartMtSeeNack", OnStartMtSeeNack},
        {"OnStartSwitchVmpMtAck", OnStartSwitchVmpMtAck},
        {"OnStartSwitchVmpMtNack", OnStartSwitchVmpMtNack},
        {"OnStopMtSeeAck", OnStopMtSeeAck},
        {"OnStopMtSeeNack", OnStopMtSeeNack},
        {"OnMtStatusNotif", OnMtStatusNotif},
        {"OnAllMtStatusNotif", OnAllMtStatusNotif},
        {"OnGetMtAliasAck", OnGetMtAliasAck},
        {"OnGetMtAliasNack", OnGetMtAliasNack},
        {"OnMtAliasNotif", OnMtAliasNotif},
        {"OnGetMtBitrateAck", OnGetMtBitrateAck},
        {"OnGetMtBitrateNack", OnGetMtBitrateNack},
        {"OnMtBitrateNotif", OnMtBitrateNotif},
        {"OnMtAudioMuteAck", OnMtAudioMuteAck},
        {"OnMtAudioMuteNack", OnMtAudioMuteNack},
        {"OnMtAudioMuteNotif", OnMtAudioMuteNotif},
        {"OnGetMtVersionAck", OnGetMtVersionAck},
        {"OnGetMtVersionNack", OnGetMtVersionNack},
        {"OnMtVideoAliasNotif", OnMtVideoAliasNotif},
        {"OnMtVideoAliasAck", OnMtVideoAliasAck},
        {"OnMtVideoAliasNack", OnMtVideoAliasNack},
        {"OnMatrixAllSchesNotif", OnMatrixAllSchesNotif},
        {"OnMatrixOneScheNotif", OnMatrixOneScheNotif},
        {"OnMatrixSaveScheNotif", OnMatrixSaveScheNotif},
        {"OnMatrixSetCurScheNotif", OnMatrixSetCurScheNotif},
        {"OnMatrixCurScheNotif", OnMatrixCurScheNotif},
        {"OnVideoExAllInfoNotif", OnVideoExAllInfoNotif},
        {"OnVideoExInfoNotif", OnVideoExInfoNotif},
        {"OnLockSMcuAck", OnLockSMcuAck},
        {"OnLockSMcuNack", OnLockSMcuNack},
        {"OnMtReqJionConf", OnMtReqJionConf},
    };
    for (const TRow& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
}
