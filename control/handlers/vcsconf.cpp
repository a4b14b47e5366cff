// Dispatching-console conference handlers.
#include "control/handlers/vcsconf.h"

#include <string.h>

#include <algorithm>

#include "control/handlers/connectmcumsg_tables.h"
#include "control/handlers/handler_frame.h"
#include "control/model/nms_print.h"
#include "control/session/session_updaters.h"

using namespace handler_frame;
using session_updaters::FindConf;

namespace {

// The class name serves as the trace label and as the key under which BindRows registers every
// row.
constexpr const char* kClass = "CVcsConfMsgDeal";
// The conference print switch s_bPrtConfMsg governs the tracing of every handler that goes through
// this family.
const TFamily kFamily{kClass, CMcuSession::s_bPrtConfMsg, kNoPoint};

// The status record is reported after the conference id, so each status report is kIdLen plus 3222
// bytes.
constexpr u32 kStatusLen = sizeof(CBasicVCCStatus);  // 3222
// The index passed to GetMcu when a status change asks for the terminals' aliases.
constexpr u16 kLocalMcuIdx = 19200;
// Every id-plus-body report begins with this many bytes copied from the conference id.
constexpr u32 kIdLen = sizeof(CConfId::m_abyConfId);
// The upper bound handed to CheckOpen for every body whose length is not fixed.
constexpr int kOpenMax = 32768;
// The size passed to CheckWhole together with 1 for the apply-speaker list.
constexpr int kTmtLen = 6;

// "调度消息已经收到ack\n" and "...nack\n" (GBK).
constexpr const char* kGbkSchedulingAck = "\265\367\266\310\317\373\317\242\322\321\276\255\312\325\265\275ack\n";
constexpr const char* kGbkSchedulingNack = "\265\367\266\310\317\373\317\242\322\321\276\255\312\325\265\275nack\n";

// Both ends are inclusive, so InRange(3, 1, 3) is true.
bool InRange(u8 by, u8 lo, u8 hi) { return by >= lo && by <= hi; }

// Entering the modes 1..3 or 4..8 from outside the range needs the terminals' aliases.
bool EntersAliasMode(u8 byOld, u8 byNew) {
    // Worked cases: old 0 to new 2 and old 3 to new 4 both ask; old 2 to new 3 stays inside its
    // range and does not; old 9 to new 0 enters neither range.
    return (InRange(byNew, 1, 3) && !InRange(byOld, 1, 3)) || (InRange(byNew, 4, 8) && !InRange(byOld, 4, 8));
}

void PrintStatus(CMcuSession* s, const CConfId& cId, const char* pszText) {
    // Unless Printf returns 1, the lookup and the lock are skipped and nothing more is printed.
    if (CNmsPrint::Printf("MCU_VCS_CONFSTATUS_NOTIF", "%s", pszText) != 1) return;
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    // An unknown conference id prints nothing further.
    if (CConf* pc = FindConf(*s->GetConfTable(), cId)) pc->PrintBasicVcsStatus();
}

// Staging of the open rows: the conference id and the whole body.
bool IdBody(CMcuSession* s, CServMsg& m, tagMcsParam& p) {
    // A body that CheckOpen refuses for kOpenMax is neither staged nor reported.
    if (!CheckOpen(s, m, kOpenMax)) return false;
    // Stages the id, then the body at its own received length.
    StageIdAndBody(p, m, m.GetMsgBodyLen());
    return true;
}

// Acknowledgement and NACK with the id and the body, checked once the wait is over.
void AckIdBody(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    // All acknowledgement rows made by ACK_ID_BODY end up here, differing only in the report id.
    AckShape(s, i, p, m, kFamily, dwReport, [s](CServMsg& mm, tagMcsParam& pp) { return IdBody(s, mm, pp); }, true);
}
// Notification, and the replies taken without the serial check, the timer or the wait.
void NotifIdBody(CMcuSession* s, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    // The same staging as AckIdBody, but through NotifShape, so no CMsgHandler is involved.
    NotifShape(s, p, m, kFamily, dwReport, [s](CServMsg& mm, tagMcsParam& pp) { return IdBody(s, mm, pp); }, true);
}
// Schema replies hand no data (or what the row names) and leave the own-request flag 0.
void SchemaReply(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport) {
    // NoBody stages nothing, and the false is the flag the schema replies pass in place of the
    // true used elsewhere.
    AckShape(s, i, p, m, kFamily, dwReport, NoBody, false);
}
// "R only": the reply ends the wait and is not reported.
void ReplyOnly(CMcuSession* s, CMsgHandler* i, CServMsg& m) {
    // Traces and runs the acknowledgement prologue only; nothing is staged and NotifUI is never
    // called, so the tagMcsParam goes unused.
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    AckPrologue(s, i, m);
}
// Schema notifications: the session's update fills the report.
template <typename Update>
void SchemaNotif(CMcuSession* s, tagMcsParam& p, CServMsg& m, Update update) {
    // No length check happens here; the body is handed to the session's updater untouched.
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    update(m, p);
    // Every schema notification is reported under MCS_DISP_ALLPLANNAME_NOTIF, whatever event
    // arrived.
    s->NotifUI(MCS_DISP_ALLPLANNAME_NOTIF, p);
}

// Scheduling replies print their line after the length check, also when it failed.
void SchedulingReply(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m, u32 dwReport, const char* pszUser,
                     const char* pszText) {
    AckShape(s, i, p, m, kFamily, dwReport, [s, pszUser, pszText](CServMsg& mm, tagMcsParam& pp) {
        const bool bOk = CheckOpen(s, mm, kOpenMax);
        CNmsPrint::Printf(pszUser, "%s", pszText);
        // The callback's return value, not the print, decides whether AckShape goes on to report.
        if (bOk) StageIdAndBody(pp, mm, mm.GetMsgBodyLen());
        return bOk;
    }, true);
}

}  // namespace

// The status is always taken as one whole record: a short body zero-padded, a longer
// one cut, so no byte of an earlier message is ever stored or reported.
void CVcsConfMsgDeal::OnVcsConfStatusNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtConfMsg, kClass, m.GetEventId(), kNoPoint);
    const CConfId cId = m.GetConfId();
    CBasicVCCStatus tStatus;
    // Zero-filling first guarantees a known value in every byte that the copy below does not
    // reach.
    memset(static_cast<void*>(&tStatus), 0, kStatusLen);
    // A 100-byte body fills the first 100 bytes and leaves the remaining 3122 zero; a 4000-byte
    // body is cut at 3222.
    memcpy(static_cast<void*>(&tStatus), m.GetMsgBody(), std::min<u32>(m.GetMsgBodyLen(), kStatusLen));
    // The first byte of the record is the mode that EntersAliasMode compares.
    const u8 byNew = reinterpret_cast<const u8*>(&tStatus)[0];

    // Printed before the update, so this line shows the status still stored for the conference.
    PrintStatus(s, cId, "Old BasicVcsStatus:");
    bool bAsk = false;
    // Read only when bAsk is set, which happens only after a conference was found and this value
    // assigned.
    TMt tLocalMcu;
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // For an unknown conference the status is not stored and no aliases are asked for, yet the
        // status is still reported below.
        if (CConf* pc = FindConf(*s->GetConfTable(), cId)) {
            // The old mode has to be read before SetBasicVCCStatus overwrites it.
            const u8 byOld = reinterpret_cast<const u8*>(&pc->GetBasicVCCStatus())[0];
            pc->SetBasicVCCStatus(tStatus);
            bAsk = EntersAliasMode(byOld, byNew);
            tLocalMcu = pc->GetMcu(kLocalMcuIdx).m_tMt;
        }
    }
    // Outside the data lock: the request builder takes the request lock.
    if (bAsk) s->GetMtAliasListCmdReq(cId, tLocalMcu);
    // Printed after the update, so this line shows the status just stored.
    PrintStatus(s, cId, "Received BasicVcsStatus:");

    // Id followed by the padded status record, sized exactly to the two.
    u8 abyOut[kIdLen + kStatusLen];
    memcpy(abyOut, cId.m_abyConfId, kIdLen);
    memcpy(abyOut + kIdLen, &tStatus, kStatusLen);
    Stage(p, abyOut, sizeof abyOut);
    p.m_bOwnRequest = IsOwnRequest(s, m);
    // The asynchronous hand-off is given the conference id as well, unlike the NotifUI calls
    // elsewhere in these handlers.
    s->NotifUIAsyn(MCS_DISP_VCS_CONF_STATUS_NOTIF, p, cId);
}

// ---------------------------------------------------------- creation, mode ----

void CVcsConfMsgDeal::OnVcsCreateConfByTemplateAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The body is neither checked nor read; the report is the conference id followed by one byte
    // set to 1.
    AckShape(s, i, p, m, kFamily, MCS_DISP_HOLDCONF_BYTEMPLATE_ACK, [](CServMsg& mm, tagMcsParam& pp) {
        u8 abyOut[kIdLen + 1];
        const CConfId cId = mm.GetConfId();
        memcpy(abyOut, cId.m_abyConfId, kIdLen);
        abyOut[kIdLen] = 1;
        Stage(pp, abyOut, sizeof abyOut);
        return true;
    }, true);
}
void CVcsConfMsgDeal::OnVcsCreateConfByTemplateNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The refusal goes through NackShape and carries no staging callback of its own.
    NackShape(s, i, p, m, kFamily, MCS_DISP_HOLDCONF_BYTEMPLATE_NACK);
}

void CVcsConfMsgDeal::OnVcsChangeModeNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCU_DISP_VCS_CHANGE_MODE_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // The mode body must be exactly one byte; that byte is staged after the id.
        if (!CheckFixed(s, mm, 1)) return false;
        StageIdAndBody(pp, mm, 1);
        return true;
    }, true);
}

void CVcsConfMsgDeal::OnVcsSchedulingMtAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The handler's name is used as the Printf key, and the text is printed whether or not the
    // body passes its check.
    SchedulingReply(s, i, p, m, MCS_DISP_VCS_SHEDUALE_MT_ACK, "OnVcsSchedulingMtAck", kGbkSchedulingAck);
}
void CVcsConfMsgDeal::OnVcsSchedulingMtNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    SchedulingReply(s, i, p, m, MCS_DISP_VCS_SHEDUALE_MT_NACK, "OnVcsSchedulingMtNack", kGbkSchedulingNack);
}

// ---------------------------------------------------------- id + body rows ----

#define ACK_ID_BODY(name, report) \
    void CVcsConfMsgDeal::name(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) { AckIdBody(s, i, p, m, report); }
#define NOTIF_ID_BODY(name, report) \
    void CVcsConfMsgDeal::name(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) { NotifIdBody(s, p, m, report); }

// Each row below differs only in its report id; the ACK rows go through AckShape with the handler,
// the NOTIF rows through NotifShape without it.
ACK_ID_BODY(OnVcsChangeModeAck, MCU_DISP_VCS_CHANGE_MODE_ACK)
ACK_ID_BODY(OnVcsChangeModeNack, MCU_DISP_VCS_CHANGE_MODE_NACK)
NOTIF_ID_BODY(OnVcsSchedulingMtNotif, MCS_DISP_VCS_SHEDUALE_MT_NOTIF)
ACK_ID_BODY(OnVcsEnterConfAck, MCU_DISP_VCS_ENTER_CONF_ACK)
ACK_ID_BODY(OnVcsEnterConfNack, MCU_DISP_VCS_ENTER_CONF_NACK)
ACK_ID_BODY(OnVcsQuitConfAck, MCU_DISP_VCS_QUIT_CONF_ACK)
ACK_ID_BODY(OnVcsQuitConfNack, MCU_DISP_VCS_QUIT_CONF_NACK)
ACK_ID_BODY(OnVcsSoundControlAck, MCU_DISP_VCS_SOUND_CONTROL_ACK)
ACK_ID_BODY(OnVcsSoundControlNack, MCU_DISP_VCS_SOUND_CONTROL_NACK)
ACK_ID_BODY(OnVcsCallGroupAck, MCU_DISP_VCS_CALL_GROUP_ACK)
ACK_ID_BODY(OnVcsCallGroupNack, MCU_DISP_VCS_CALL_GROUP_NACK)
NOTIF_ID_BODY(OnVcsCallGroupNotif, MCU_DISP_VCS_CALL_GROUP_NOTIF)
ACK_ID_BODY(OnVcsDropCallGroupMtAck, MCU_DISP_VCS_DROP_CALL_GROUP_MT_ACK)
ACK_ID_BODY(OnVcsDropCallGroupMtNack, MCU_DISP_VCS_DROP_CALL_GROUP_MT_NACK)
ACK_ID_BODY(OnVcsStartChairPollAck, MCU_DISP_VCS_START_CHAIRMANPOLL_ACK)
ACK_ID_BODY(OnVcsStartChairPollNack, MCU_DISP_VCS_START_CHAIRMANPOLL_NACK)
ACK_ID_BODY(OnVcsStopChairPollAck, MCU_DISP_VCS_STOP_CHAIRMANPOLL_ACK)
ACK_ID_BODY(OnVcsStopChairPollNack, MCU_DISP_VCS_STOP_CHAIRMANPOLL_NACK)
ACK_ID_BODY(OnVcsAddMtAck, MCU_DISP_VCS_ADD_MT_ACK)
ACK_ID_BODY(OnVcsAddMtNack, MCU_DISP_VCS_ADD_MT_NACK)
ACK_ID_BODY(OnVcsDeleteMtAck, MCU_DISP_VCS_DELETE_MT_ACK)
ACK_ID_BODY(OnVcsDeleteMtNack, MCU_DISP_VCS_DELETE_MT_NACK)
ACK_ID_BODY(OnVcsUserSettingAck, MCU_DISP_VCS_USER_SETTING_ACK)
ACK_ID_BODY(OnVcsUserSettingNack, MCU_DISP_VCS_USER_SETTING_NACK)
NOTIF_ID_BODY(OnVcsReleaseMtReq, MCU_DISP_VCS_RELEASE_MT_REQ)
NOTIF_ID_BODY(OnVcsReleaseMtNotify, MCU_DISP_VCS_RELEASE_MT_NOTIF)
ACK_ID_BODY(OnSetMtinTvWallAck, MCU_DISP_VCS_SET_MT_INTVWALL_ACK)
ACK_ID_BODY(OnSetMtinTvWallNack, MCU_DISP_VCS_SET_MT_INTVWALL_NACK)
ACK_ID_BODY(OnVcsSendGrpInfoPktNack, MCU_DISP_VCS_GRPINFO_PKT_NACK)
// Joint monitoring: the replies take any serial and leave the timer and the wait alone.
NOTIF_ID_BODY(OnVcsStartMonitorUnionAck, MCU_DISP_VCS_START_MONITOR_UNION_ACK)
NOTIF_ID_BODY(OnVcsStartMonitorUnionNAck, MCU_DISP_VCS_START_MONITOR_UNION_NACK)
NOTIF_ID_BODY(OnVcsStartMonitorUnionNotif, MCU_DISP_VCS_START_MONITOR_UNION_NOTIF)
NOTIF_ID_BODY(OnVcsStopMonitorUnionAck, MCU_DISP_VCS_STOP_MONITOR_UNION_ACK)
NOTIF_ID_BODY(OnVcsStopMonitorUnionNAck, MCU_DISP_VCS_STOP_MONITOR_UNION_NACK)

#undef ACK_ID_BODY
#undef NOTIF_ID_BODY

// The user settings come unasked and as the answer of the login's request alike: the body
// alone, no serial check, the wait untouched.  Both print this handler's message.
void CVcsConfMsgDeal::OnVcsUserSettingNotify(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // The whole body is staged at its received length with no length check, and the wait is left
    // untouched.
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint, "MCU_VCS_SETUNPROCFGINFO_NOTIF");
    Stage(p, m.GetMsgBody(), m.GetMsgBodyLen());
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(MCU_DISP_VCS_USER_SETTING_NOTIF, p);
}

void CVcsConfMsgDeal::OnGetVCSUserSettingNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    // The refusal is only traced, with kPoint; nothing is staged or reported.
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kPoint, "MCU_VCS_GETUNPROCFGINFO_NACK");
}

// ---------------------------------------------------------- schemas ----

void CVcsConfMsgDeal::OnVcsAddSchemaNameAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    // The add, delete and modify schema replies, and the get-all acknowledgement, share
    // SchemaReply and report no data.
    SchemaReply(s, i, p, m, MCS_DISP_ADDPLANNAME_ACK);
}
void CVcsConfMsgDeal::OnVcsAddSchemaNameNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    SchemaReply(s, i, p, m, MCS_DISP_ADDPLANNAME_NACK);
}
void CVcsConfMsgDeal::OnVcsDelSchemaNameAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    SchemaReply(s, i, p, m, MCS_DISP_DELPLANNAME_ACK);
}
void CVcsConfMsgDeal::OnVcsDelSchemaNameNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_DELPLANNAME_NACK, [](CServMsg& mm, tagMcsParam& pp) {
        // Only the id is staged, with a zero-length body after it.
        StageIdAndBody(pp, mm, 0);
        return true;
    }, false);
}
void CVcsConfMsgDeal::OnVcsGetAllSchemaDataAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    SchemaReply(s, i, p, m, MCS_DISP_GETALLPLANDATA_ACK);
}
void CVcsConfMsgDeal::OnVcsGetAllSchemaDataNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_GETALLPLANDATA_NACK, [](CServMsg& mm, tagMcsParam& pp) {
        // The body is staged as received, with no id in front and no length check.
        Stage(pp, mm.GetMsgBody(), mm.GetMsgBodyLen());
        return true;
    }, false);
}
void CVcsConfMsgDeal::OnVcsModifSchemaNameAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    SchemaReply(s, i, p, m, MCS_DISP_MODIFYPLANNAME_ACK);
}
void CVcsConfMsgDeal::OnVcsModifSchemaNameNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    SchemaReply(s, i, p, m, MCS_DISP_MODIFYPLANNAME_NACK);
}

// The updates read only inside the body and take the data lock themselves.
void CVcsConfMsgDeal::OnVcsAddSchemaNameNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    // Each schema notification differs only in the session updater that fills the report.
    SchemaNotif(s, p, m, [s](CServMsg& mm, tagMcsParam& pp) { s->VcsUpdateSchema(mm, pp); });
}
void CVcsConfMsgDeal::OnVcsModifSchemaNameNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    SchemaNotif(s, p, m, [s](CServMsg& mm, tagMcsParam& pp) { s->VcsUpdateSchemaName(mm, pp); });
}
void CVcsConfMsgDeal::OnVcsGetAllSchemaDataNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    SchemaNotif(s, p, m, [s](CServMsg& mm, tagMcsParam& pp) { s->VcsUpdateSchemaData(mm, pp); });
}
void CVcsConfMsgDeal::OnVcsOnePlanDataNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    SchemaNotif(s, p, m, [s](CServMsg& mm, tagMcsParam& pp) { s->VcsUpdateOneSchemaData(mm, pp); });
}

// ---------------------------------------------------------- replies without a report ----

void CVcsConfMsgDeal::OnVcsChgTwModeAck(CMcuSession* s, CMsgHandler* i, tagMcsParam&, CServMsg& m) { ReplyOnly(s, i, m); }
// Both the tv-wall mode replies, like the speaker-mode and dual-status replies, end the wait and
// are never reported.
void CVcsConfMsgDeal::OnVcsChgTwModeNack(CMcuSession* s, CMsgHandler* i, tagMcsParam&, CServMsg& m) { ReplyOnly(s, i, m); }
void CVcsConfMsgDeal::OnVcsChgSpeakerModeAck(CMcuSession* s, CMsgHandler* i, tagMcsParam&, CServMsg& m) {
    ReplyOnly(s, i, m);
}
void CVcsConfMsgDeal::OnVcsChgSpeakerModeNack(CMcuSession* s, CMsgHandler* i, tagMcsParam&, CServMsg& m) {
    ReplyOnly(s, i, m);
}
void CVcsConfMsgDeal::OnVcsChgDualStatusAck(CMcuSession* s, CMsgHandler* i, tagMcsParam&, CServMsg& m) {
    ReplyOnly(s, i, m);
}
void CVcsConfMsgDeal::OnVcsChgDualStatusNack(CMcuSession* s, CMsgHandler* i, tagMcsParam&, CServMsg& m) {
    ReplyOnly(s, i, m);
}

// ---------------------------------------------------------- group information, speakers ----

// The id, then the packet's total and index: those two bytes only, never what an earlier
// report left in the staging buffer behind them.
void CVcsConfMsgDeal::OnVcsSendGrpInfoPktAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCU_DISP_VCS_GRPINFO_PKT_ACK, [s](CServMsg& mm, tagMcsParam& pp) {
        // CheckOpen refuses before any byte is read, so the auxiliary values below come only from
        // an accepted message.
        if (!CheckOpen(s, mm, kOpenMax)) return false;
        u8 abyOut[kIdLen + 2];
        const CConfId cId = mm.GetConfId();
        memcpy(abyOut, cId.m_abyConfId, kIdLen);
        // The report is kIdLen plus 2 bytes: the id, then GetAuxA, then GetAuxB.
        abyOut[kIdLen] = mm.GetAuxA();
        abyOut[kIdLen + 1] = mm.GetAuxB();
        Stage(pp, abyOut, sizeof abyOut);
        return true;
    }, true);
}

// Reported once, after the last packet of a transfer, with what the session's update
// staged; every other packet is held or dropped silently.
void CVcsConfMsgDeal::OnVcsSendGrpInfoPktNotify(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(kFamily.m_bySwitch, kClass, m.GetEventId(), kNoPoint);
    // A refused packet is dropped before collection, so it cannot count toward a transfer.
    if (!CheckOpen(s, m, kOpenMax)) return;
    // Every result other than kHandedOver returns here without a report.
    if (CollectGroupInfoPacket(s, m, p, kClass) != EGroupPacket::kHandedOver) return;
    s->NotifUI(MCU_DISP_VCS_GRPINFO_PKT_NOTIFY, p);
}

void CVcsConfMsgDeal::OnVcsApplySpeakerNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    NotifShape(s, p, m, kFamily, MCU_DISP_VCS_MT_APPLY_SPEAKER_LIST_NOTIF, [s](CServMsg& mm, tagMcsParam& pp) {
        // The list reaches the session's updater only after CheckWhole accepts the body against 1
        // and kTmtLen.
        if (!CheckWhole(s, mm, 1, kTmtLen)) return false;
        s->UpdateApplySpeakerList(mm, pp);
        return true;
    }, true);
}

void CVcsConfMsgDeal::BindRows() {
    struct TRow {
        const char* m_pszHandler;
        PServMsgFunc m_pf;
    };
// Stringizing the name keeps each row's text identical to the function it binds.
#define ROW(name) {#name, name}
    static const TRow s_atRows[] = {
        ROW(OnVcsCreateConfByTemplateAck), ROW(OnVcsCreateConfByTemplateNack), ROW(OnVcsChangeModeAck),
        ROW(OnVcsChangeModeNack), ROW(OnVcsChangeModeNotif), ROW(OnVcsSchedulingMtAck), ROW(OnVcsSchedulingMtNack),
        ROW(OnVcsSchedulingMtNotif), ROW(OnVcsConfStatusNotif), ROW(OnVcsEnterConfAck), ROW(OnVcsEnterConfNack),
        ROW(OnVcsQuitConfAck), ROW(OnVcsQuitConfNack), ROW(OnVcsSoundControlAck), ROW(OnVcsSoundControlNack),
        ROW(OnVcsCallGroupAck), ROW(OnVcsCallGroupNack), ROW(OnVcsCallGroupNotif), ROW(OnVcsDropCallGroupMtAck),
        ROW(OnVcsDropCallGroupMtNack), ROW(OnVcsStartChairPollAck), ROW(OnVcsStartChairPollNack),
        ROW(OnVcsStopChairPollAck), ROW(OnVcsStopChairPollNack), ROW(OnVcsAddMtAck), ROW(OnVcsAddMtNack),
        ROW(OnVcsDeleteMtAck), ROW(OnVcsDeleteMtNack), ROW(OnVcsUserSettingAck), ROW(OnVcsUserSettingNack),
        ROW(OnVcsUserSettingNotify), ROW(OnVcsReleaseMtReq), ROW(OnVcsReleaseMtNotify), ROW(OnSetMtinTvWallAck),
        ROW(OnSetMtinTvWallNack), ROW(OnVcsAddSchemaNameAck), ROW(OnVcsAddSchemaNameNack),
        ROW(OnVcsAddSchemaNameNotif), ROW(OnVcsDelSchemaNameAck), ROW(OnVcsDelSchemaNameNack),
        ROW(OnVcsGetAllSchemaDataAck), ROW(OnVcsGetAllSchemaDataNack), ROW(OnVcsModifSchemaNameAck),
        ROW(OnVcsModifSchemaNameNack), ROW(OnVcsModifSchemaNameNotif), ROW(OnVcsGetAllSchemaDataNotif),
        ROW(OnVcsOnePlanDataNotif), ROW(OnVcsChgTwModeAck), ROW(OnVcsChgTwModeNack), ROW(OnVcsSendGrpInfoPktAck),
        ROW(OnVcsSendGrpInfoPktNack), ROW(OnVcsSendGrpInfoPktNotify), ROW(OnVcsChgSpeakerModeAck),
        ROW(OnVcsChgSpeakerModeNack), ROW(OnVcsApplySpeakerNotif), ROW(OnVcsChgDualStatusAck),
        ROW(OnVcsChgDualStatusNack), ROW(OnVcsStartMonitorUnionAck), ROW(OnVcsStartMonitorUnionNAck),
        ROW(OnVcsStartMonitorUnionNotif), ROW(OnVcsStopMonitorUnionAck), ROW(OnVcsStopMonitorUnionNAck),
    };
#undef ROW
    // Each row is registered under kClass, the same name used to trace these handlers.
    for (const TRow& r : s_atRows) BindServRow(kClass, r.m_pszHandler, r.m_pf);
}
