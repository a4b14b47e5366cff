// Conference-control handlers.
#include "control/handlers/confcontrol.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "control/diagnostics/msg_print.h"
#include "control/handlers/handler_frame.h"
#include "control/session/session_updaters.h"

using namespace handler_frame;
using session_updaters::FindConf;

namespace {

// Class name for traces and bound rows of this family.
constexpr const char* kClass = "CConfControlMsgDeal";
// Shared by every shape call here; kNoPoint is passed where the address-book family passes kPoint.
const TFamily kFamily{kClass, CMcuSession::s_bPrtConfMsg, kNoPoint};

// Every report here starts with these 16 conference-id bytes taken from the message header.
constexpr u32 kIdLen = sizeof(CConfId::m_abyConfId);  // 16
constexpr int kPollInfoLen = sizeof(TPollInfo);        // 18
// Example: a poll list of three members is 18 + 3 * 12 = 54 bytes.
constexpr int kPollRecordLen = 12;
constexpr int kTwPollLen = sizeof(TTvWallPollParam);  // 2345
constexpr int kVmpPollLen = sizeof(TVmpPollParam);    // 2355
constexpr int kBatchPollLen = sizeof(THduPollSchemeInfo);  // 1337
constexpr int kRollCallLen = 12;
constexpr int kVolumeLen = 14;
// Upper bound for the open length checks of the roll-call replies.
constexpr int kOpenMax = 32768;
// Byte of the conference mode record that mirrors the batch poll.
constexpr u32 kBatchModeByte = 4;    // of the conference mode record
// Byte of the batch-poll record copied into that mirror.
constexpr u32 kBatchStateByte = 5;   // of the batch-poll record

// The header's conference id, then the first dwLen bytes of the body.
void StageIdBody(tagMcsParam& p, const CServMsg& m, u32 dwLen) {
    // Never copies past the body: asking for 20 bytes of a 14-byte body stages 16 + 14 = 30 bytes.
    dwLen = std::min<u32>(dwLen, m.GetMsgBodyLen());
    std::vector<u8> vecOut(kIdLen + dwLen);
    const CConfId cId = m.GetConfId();
    memcpy(vecOut.data(), cId.m_abyConfId, kIdLen);
    if (dwLen > 0) memcpy(vecOut.data() + kIdLen, m.GetMsgBody(), dwLen);
    Stage(p, vecOut.data(), static_cast<u32>(vecOut.size()));
}
// Report of the id alone, 16 bytes.
void StageId(tagMcsParam& p, const CServMsg& m) { StageIdBody(p, m, 0); }
// Report of the id and the whole body.
void StageIdWhole(tagMcsParam& p, const CServMsg& m) { StageIdBody(p, m, m.GetMsgBodyLen()); }

// The poll state and its list: at least the state, then whole 12-byte records only.
bool CheckPollList(CMcuSession* s, const CServMsg& m) {
    // The longest length that is the state plus whole 12-byte records; CheckMsgLen then needs at
    // least the 18-byte state.
    const int nMax = WholeRecordsLen(m, kPollInfoLen, kPollRecordLen);
    return s->CheckMsgLen(m, nMax, kPollInfoLen);
}

// A body of nLen bytes (or any, nLen < 0) behind the id; update (may be null) runs
// under the data lock on the conference named in the header, when it is in the table.
template <typename Update>
auto Body(CMcuSession* s, int nMin, int nMax, Update update) {
    // Returns the body step the shape helpers call; it returns false only when the length check
    // fails, and then nothing is stored or staged.
    return [s, nMin, nMax, update](CServMsg& m, tagMcsParam& p) {
        // nMax of zero or less skips the check and accepts any length.
        if (nMax > 0 && !s->CheckMsgLen(m, nMax, nMin)) return false;
        {
            std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
            // An unknown conference leaves the table unchanged, but the report is still staged and
            // the message accepted.
            if (CConf* pc = FindConf(*s->GetConfTable(), m.GetConfId())) update(*pc, m.GetMsgBody());
        }
        // Staged outside the lock; it reads only the message.
        StageIdWhole(p, m);
        return true;
    };
}
// Updater for bodies that are checked and reported but not stored.
void Nothing(CConf&, const u8*) {}

// Acknowledgement, negative acknowledgement or notification whose report is the id alone,
// after an optional open length check.
auto IdOnly(CMcuSession* s, int nOpenMax = 0) {
    // nOpenMax of zero skips the check; the report is the id only, whatever the body held.
    return [s, nOpenMax](CServMsg& m, tagMcsParam& p) {
        if (nOpenMax > 0 && !CheckOpen(s, m, nOpenMax)) return false;
        StageId(p, m);
        return true;
    };
}
void AckId(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport, int nOpenMax = 0) {
    // The final true is passed in every call of this family.
    AckShape(s, i, p, m, kFamily, dwReport, IdOnly(s, nOpenMax), true);
}
void NotifId(CMcuSession* s, tagMcsParam& p, CServMsg& m, u32 dwReport, int nOpenMax = 0) {
    NotifShape(s, p, m, kFamily, dwReport, IdOnly(s, nOpenMax), true);
}
// One fixed-size body behind the id, nothing stored.
void AckFixed(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport, int nLen) {
    // nMin equals nMax, so only a body of exactly nLen bytes is accepted.
    AckShape(s, i, p, m, kFamily, dwReport, Body(s, nLen, nLen, Nothing), true);
}

// The TV-wall and HDU channels share the session's poll store; it takes the data lock itself.
auto TwPoll(CMcuSession* s) {
    return [s](CServMsg& m, tagMcsParam& p) {
        // Exactly 2345 bytes; any other length stores nothing.
        if (!CheckFixed(s, m, kTwPollLen)) return false;
        TTvWallPollParam tParam;
        // Copied into a local first, so the poll store is written through SetTwPollParam rather
        // than from the raw body.
        memcpy(static_cast<void*>(&tParam), m.GetMsgBody(), kTwPollLen);
        s->SetTwPollParam(tParam);
        StageIdWhole(p, m);
        return true;
    };
}

// Stores the whole 2355-byte parameter in the conference.
void StoreVmpPoll(CConf& c, const u8* pb) { memcpy(static_cast<void*>(&c.m_tVmpPollParam), pb, kVmpPollLen); }
void StorePollInfo(CConf& c, const u8* pb) {
    // Only the first 18 bytes, the poll state, are stored; a member list behind them is reported
    // but not kept.
    memcpy(static_cast<void*>(&c.m_tConfInfo.m_tStatus.m_tPollInfo), pb, kPollInfoLen);
}

// Body print of a notification, after its report and also after a length failure.
void PrintBody(const CServMsg& m, const char* pszEvent, const char* pszTitle, const char* pszDesc) {
    // Runs after the notification even when its length check failed, so a rejected body can still
    // be printed.
    if (!CMcuSession::s_bPrtConfMsgBody.load()) return;
    CPrint::SetCurrentEvent(pszEvent);
    CPrint::Print(pszTitle);
    CPrint::Print(pszDesc, m.GetMsgBody(), static_cast<int>(m.GetMsgBodyLen()));
}

}  // namespace

// ---------------------------------------------------------------- conference poll ----

// The conference poll's replies take any serial and leave timer and wait state alone.
void CConfControlMsgDeal::OnGetPollParamAck(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_GETPOLLPARAM_ACK, [s](CServMsg& mm, tagMcsParam& pp) {
        // A body shorter than the state or with a partial record is rejected before anything is
        // staged.
        if (!CheckPollList(s, mm)) return false;
        StageIdWhole(pp, mm);
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // Stores only the state part; an unknown conference is skipped but the report was already
        // staged.
        if (CConf* pc = FindConf(*s->GetConfTable(), mm.GetConfId())) StorePollInfo(*pc, mm.GetMsgBody());
        return true;
    }, true);
}
void CConfControlMsgDeal::OnGetPollParamNack(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifId(s, p, m, MCS_DISP_GETPOLLPARAM_NACK);
}
void CConfControlMsgDeal::OnPollStateNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Exactly the 18-byte state; it replaces the stored poll state.
    NotifShape(s, p, m, kFamily, MCS_DISP_POLLSTATE_NOTIF, Body(s, kPollInfoLen, kPollInfoLen, StorePollInfo), true);
    PrintBody(m, "MCU_MCS_POLLSTATE_NOTIF", "\n[CConfControlMsgDeal] Message body of MCU_MCS_POLLSTATE_NOTIF:\n",
              "TPollInfo");
}
void CConfControlMsgDeal::OnPollParamChangeNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_POLLPARAMCHANGE_NTF, [s](CServMsg& mm, tagMcsParam& pp) {
        // Same length rule as the get reply, but nothing is stored.
        if (!CheckPollList(s, mm)) return false;
        StageIdWhole(pp, mm);
        return true;
    }, true);
}
void CConfControlMsgDeal::OnSpecPollPosAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_SPECPOLLPOS_ACK);
}
void CConfControlMsgDeal::OnSpecPollPosNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The negative reply also goes through AckId, reporting the id alone.
    AckId(s, i, p, m, MCS_DISP_SPECPOLLPOS_NACK);
}

// ---------------------------------------------------------------- TV-wall and HDU poll ----

void CConfControlMsgDeal::OnGetTwPollParamAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // TV-wall poll parameters replace the session's single poll store, not a per-conference copy.
    AckShape(s, i, p, m, kFamily, MCS_DISP_GETTWPOLLPARAM_ACK, TwPoll(s), true);
}
void CConfControlMsgDeal::OnGetTwPollParamNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_GETTWPOLLPARAM_NACK);
}
void CConfControlMsgDeal::OnTwPollStateNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCS_DISP_TWPOLLSTATE_NOTIF, TwPoll(s), true);
    PrintBody(m, "MCU_MCS_TWPOLLSTATE_NOTIF", "\n[CConfControlMsgDeal] Message body of MCU_MCS_TWPOLLSTATE_NOTIF:\n",
              "TTvWallPollParam");
}
void CConfControlMsgDeal::OnGetHduPollParamAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Uses the TV-wall report codes, so the UI gets the same report for both.
    AckShape(s, i, p, m, kFamily, MCS_DISP_GETTWPOLLPARAM_ACK, TwPoll(s), true);
}
void CConfControlMsgDeal::OnGetHduPollParamNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_GETTWPOLLPARAM_NACK);
}
void CConfControlMsgDeal::OnHduPollStateNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Same body rule and store as the TV-wall state notification, without the body print.
    NotifShape(s, p, m, kFamily, MCS_DISP_TWPOLLSTATE_NOTIF, TwPoll(s), true);
}

// ---------------------------------------------------------------- VMP poll ----

void CConfControlMsgDeal::OnGetVmpPollParamAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Stores the 2355-byte parameter in the conference named in the header.
    AckShape(s, i, p, m, kFamily, MCS_DISP_GETTWPOLLPARAM_ACK, Body(s, kVmpPollLen, kVmpPollLen, StoreVmpPoll), true);
}
void CConfControlMsgDeal::OnGetVmpPollParamNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_GETTWPOLLPARAM_NACK);
}
void CConfControlMsgDeal::OnVmpPollStateNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Same store as the get reply; the body print follows whatever the check returned.
    NotifShape(s, p, m, kFamily, MCS_DISP_VMPPOLLSTATE_NOTIF, Body(s, kVmpPollLen, kVmpPollLen, StoreVmpPoll), true);
    PrintBody(m, "MCU_MCS_VMPPOLLSTATE_NOTIF", "\n[CConfControlMsgDeal]Message body of MCU_MCS_VMPPOLLSTATE_NOTIF:\n",
              "TVmpPollParam");
}

// ---------------------------------------------------------------- voice activation ----

void CConfControlMsgDeal::OnChangeVacHoldTimeAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The one-byte body is reported but not stored.
    AckFixed(s, i, p, m, MCS_DISP_CHANGEVACHOLDTIME_ACK, 1);
}
void CConfControlMsgDeal::OnChangeVacHoldTimeNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckFixed(s, i, p, m, MCS_DISP_CHANGEVACHOLDTIME_NACK, 1);
}
void CConfControlMsgDeal::OnVacHoldTimeNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // A one-byte body that becomes the conference's talk hold time.
    NotifShape(s, p, m, kFamily, MCS_DISP_CHANGEVACHOLDTIME_NOTIF,
               Body(s, 1, 1, [](CConf& c, const u8* pb) { c.m_tConfInfo.m_byTalkHoldTime = pb[0]; }), true);
}

// ---------------------------------------------------------------- roll call ----

void CConfControlMsgDeal::OnStartRollCallAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Exactly one byte, reported behind the id.
    AckFixed(s, i, p, m, MCU_DISP_STARTROLLCALL_ACK, 1);
}
void CConfControlMsgDeal::OnStartRollCallNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Any body up to kOpenMax is accepted, but only the id is reported.
    AckId(s, i, p, m, MCU_DISP_STARTROLLCALL_NACK, kOpenMax);
}
void CConfControlMsgDeal::OnStartRollCallNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // One byte, checked and reported but not stored.
    NotifShape(s, p, m, kFamily, MCU_DISP_STARTROLLCALL_NOTIF, Body(s, 1, 1, Nothing), true);
}
void CConfControlMsgDeal::OnStopRollCallAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCU_DISP_STOPROLLCALL_ACK, kOpenMax);
}
void CConfControlMsgDeal::OnStopRollCallNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCU_DISP_STOPROLLCALL_NACK, kOpenMax);
}
void CConfControlMsgDeal::OnStopRollCallNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifId(s, p, m, MCU_DISP_STOPROLLCALL_NOTIF, kOpenMax);
}
void CConfControlMsgDeal::OnChangeRollCallAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Exactly 12 bytes, reported but not stored.
    AckFixed(s, i, p, m, MCU_DISP_CHANGEROLLCALL_ACK, kRollCallLen);
}
void CConfControlMsgDeal::OnChangeRollCallNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCU_DISP_CHANGEROLLCALL_NACK, kOpenMax);
}
void CConfControlMsgDeal::OnChangeRollCallNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Same 12-byte rule; nothing is stored.
    NotifShape(s, p, m, kFamily, MCU_DISP_CHANGEROLLCALL_NOTIF, Body(s, kRollCallLen, kRollCallLen, Nothing), true);
}

// ---------------------------------------------------------------- HDU volume and batch poll ----

void CConfControlMsgDeal::OnSetChannelVolumeAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Exactly 14 bytes, reported but not stored.
    AckFixed(s, i, p, m, MCS_DISP_SETCHANNELVOLUME_ACK, kVolumeLen);
}
void CConfControlMsgDeal::OnOnSetChannelVolumeNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_SETCHANNELVOLUME_NACK);
}
void CConfControlMsgDeal::OnStartHduBatchPollAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // Exactly 1337 bytes; the scheme is stored only from the state notification.
    AckFixed(s, i, p, m, MCS_DISP_STARTHDUBATCHPOLL_ACK, kBatchPollLen);
}
void CConfControlMsgDeal::OnStartHduBatchPollNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_STARTHDUBATCHPOLL_NACK);
}
void CConfControlMsgDeal::OnStopHduBatchPollAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The batch-poll stop, pause and resume replies report the id alone, without length checks.
    AckId(s, i, p, m, MCS_DISP_STOPHDUBATCHPOLL_ACK);
}
void CConfControlMsgDeal::OnStopHduBatchPollNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_STOPHDUBATCHPOLL_NACK);
}
void CConfControlMsgDeal::OnPauseHduBatchPollAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_PAUSEHDUBATCHPOLL_ACK);
}
void CConfControlMsgDeal::OnPauseHduBatchPollNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_PAUSEHDUBATCHPOLL_NACK);
}
void CConfControlMsgDeal::OnResumeHduBatchPollAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_RESUMEHDUBATCHPOLL_ACK);
}
void CConfControlMsgDeal::OnResumeHduBatchPollNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckId(s, i, p, m, MCS_DISP_RESUMEHDUBATCHPOLL_NACK);
}
// The batch poll's state is mirrored in the conference mode record.
void CConfControlMsgDeal::OnHduBatchPollStateNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Exactly 1337 bytes; the state byte goes into the mode record and the whole record into the
    // conference.
    NotifShape(s, p, m, kFamily, MCS_DISP_HDUBATCHPOLLSTATUS_NOTIF,
               Body(s, kBatchPollLen, kBatchPollLen, [](CConf& c, const u8* pb) {
                   // Example: byte 5 of the batch-poll record becomes byte 4 of the conference
                   // mode record.
                   c.m_tConfInfo.m_tStatus.m_abyConfMode[kBatchModeByte] = pb[kBatchStateByte];
                   memcpy(static_cast<void*>(&c.m_tHduPollScheme), pb, kBatchPollLen);
               }), true);
}

// ---------------------------------------------------------------- rows ----

void CConfControlMsgDeal::BindRows() {
    // Pairs each handler name with its function for BindServRow.
    struct TRow {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
    static const TRow s_atRows[] = {
        {"OnGetPollParamAck", OnGetPollParamAck},
        {"OnGetPollParamNack", OnGetPollParamNack},
        {"OnPollStateNotif", OnPollStateNotif},
        {"OnPollParamChangeNotif", OnPollParamChangeNotif},
        {"OnSpecPollPosAck", OnSpecPollPosAck},
        {"OnSpecPollPosNack", OnSpecPollPosNack},
        {"OnGetTwPollParamAck", OnGetTwPollParamAck},
        {"OnGetTwPollParamNack", OnGetTwPollParamNack},
        {"OnTwPollStateNotif", OnTwPollStateNotif},
        {"OnGetHduPollParamAck", OnGetHduPollParamAck},
        {"OnGetHduPollParamNack", OnGetHduPollParamNack},
        {"OnHduPollStateNotif", OnHduPollStateNotif},
        {"OnGetVmpPollParamAck", OnGetVmpPollParamAck},
        {"OnGetVmpPollParamNack", OnGetVmpPollParamNack},
        {"OnVmpPollStateNotif", OnVmpPollStateNotif},
        {"OnChangeVacHoldTimeAck", OnChangeVacHoldTimeAck},
        {"OnChangeVacHoldTimeNack", OnChangeVacHoldTimeNack},
        {"OnVacHoldTimeNotif", OnVacHoldTimeNotif},
        {"OnStartRollCallAck", OnStartRollCallAck},
        {"OnStartRollCallNack", OnStartRollCallNack},
        {"OnStartRollCallNotif", OnStartRollCallNotif},
        {"OnStopRollCallAck", OnStopRollCallAck},
        {"OnStopRollCallNack", OnStopRollCallNack},
        {"OnStopRollCallNotif", OnStopRollCallNotif},
        {"OnChangeRollCallAck", OnChangeRollCallAck},
        {"OnChangeRollCallNack", OnChangeRollCallNack},
        {"OnChangeRollCallNotif", OnChangeRollCallNotif},
        {"OnSetChannelVolumeAck", OnSetChannelVolumeAck},
        {"OnOnSetChannelVolumeNack", OnOnSetChannelVolumeNack},
        {"OnStartHduBatchPollAck", OnStartHduBatchPollAck},
        {"OnStartHduBatchPollNack", OnStartHduBatchPollNack},
        {"OnStopHduBatchPollAck", OnStopHduBatchPollAck},
        {"OnStopHduBatchPollNack", OnStopHduBatchPollNack},
        {"OnPauseHduBatchPollAck", OnPauseHduBatchPollAck},
        {"OnPauseHduBatchPollNack", OnPauseHduBatchPollNack},
        {"OnResumeHduBatchPollAck", OnResumeHduBatchPollAck},
        {"OnResumeHduBatchPollNack", OnResumeHduBatchPollNack},
        {"OnHduBatchPollStateNotif", OnHduBatchPollStateNotif},
    };
    // Every handler of this family is bound under kClass in table order.
    for (const TRow& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
}
