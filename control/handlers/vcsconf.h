// Dispatching-console conference handlers: creation from a template, the dispatching mode
// and status, scheduling terminals, entering and leaving, sound control, group calls,
// chairman polling, terminals, user settings, releasing terminals, TV-wall placement, the
// schemas, group-information packets, the speaker mode and applicants, dual stream and
// joint monitoring.  Serv-table handlers, bound in every session; platform application
// thread.
#ifndef CONTROL_HANDLERS_VCSCONF_H
#define CONTROL_HANDLERS_VCSCONF_H

#include "cipher/pelmo_export.h"
#include "control/handlers/confmanage.h"
#include "control/session/mcu_session.h"

// MCS_DISP_HOLDCONF_BYTEMPLATE_ACK (1211) and _NACK (1212) come with confmanage.h.
constexpr u32 MCU_DISP_VCS_CHANGE_MODE_ACK = 1492;
// These are fixed message numbers, not an enumeration. Each keeps its value whatever its
// neighbours, so a new id must take an unused value instead of shifting others. Here one request's
// ack, nack and notification take consecutive values, 1492 to 1494.
constexpr u32 MCU_DISP_VCS_CHANGE_MODE_NACK = 1493;
constexpr u32 MCU_DISP_VCS_CHANGE_MODE_NOTIF = 1494;
// Unlike the mode-change ids, this scheduling triple and the status notification below use the
// MCS_ prefix. A search for MCU_DISP_VCS misses them.
constexpr u32 MCS_DISP_VCS_SHEDUALE_MT_ACK = 1495;
constexpr u32 MCS_DISP_VCS_SHEDUALE_MT_NACK = 1496;
constexpr u32 MCS_DISP_VCS_SHEDUALE_MT_NOTIF = 1497;
// A notification with no ack or nack beside it.
constexpr u32 MCS_DISP_VCS_CONF_STATUS_NOTIF = 1498;
constexpr u32 MCU_DISP_VCS_ENTER_CONF_ACK = 1499;
constexpr u32 MCU_DISP_VCS_ENTER_CONF_NACK = 1500;
constexpr u32 MCU_DISP_VCS_QUIT_CONF_ACK = 1501;
constexpr u32 MCU_DISP_VCS_QUIT_CONF_NACK = 1502;
constexpr u32 MCU_DISP_VCS_SOUND_CONTROL_ACK = 1503;
constexpr u32 MCU_DISP_VCS_SOUND_CONTROL_NACK = 1504;
constexpr u32 MCU_DISP_VCS_CALL_GROUP_ACK = 1508;
constexpr u32 MCU_DISP_VCS_CALL_GROUP_NACK = 1509;
constexpr u32 MCU_DISP_VCS_CALL_GROUP_NOTIF = 1510;
constexpr u32 MCU_DISP_VCS_DROP_CALL_GROUP_MT_ACK = 1511;
constexpr u32 MCU_DISP_VCS_DROP_CALL_GROUP_MT_NACK = 1512;
constexpr u32 MCU_DISP_VCS_START_CHAIRMANPOLL_ACK = 1513;
constexpr u32 MCU_DISP_VCS_START_CHAIRMANPOLL_NACK = 1514;
constexpr u32 MCU_DISP_VCS_STOP_CHAIRMANPOLL_ACK = 1515;
constexpr u32 MCU_DISP_VCS_STOP_CHAIRMANPOLL_NACK = 1516;
constexpr u32 MCU_DISP_VCS_ADD_MT_ACK = 1517;
constexpr u32 MCU_DISP_VCS_ADD_MT_NACK = 1518;
constexpr u32 MCU_DISP_VCS_DELETE_MT_ACK = 1519;
constexpr u32 MCU_DISP_VCS_DELETE_MT_NACK = 1520;
constexpr u32 MCU_DISP_VCS_USER_SETTING_ACK = 1521;
constexpr u32 MCU_DISP_VCS_USER_SETTING_NACK = 1522;
constexpr u32 MCU_DISP_VCS_USER_SETTING_NOTIF = 1523;
// A request id among reply ids, followed by its notification at 1525.
constexpr u32 MCU_DISP_VCS_RELEASE_MT_REQ = 1524;
constexpr u32 MCU_DISP_VCS_RELEASE_MT_NOTIF = 1525;
constexpr u32 MCU_DISP_VCS_SET_MT_INTVWALL_ACK = 1526;
constexpr u32 MCU_DISP_VCS_SET_MT_INTVWALL_NACK = 1527;
// This triple ends in NOTIFY where its neighbours use NOTIF, so a pattern search on one spelling
// misses it.
constexpr u32 MCU_DISP_VCS_GRPINFO_PKT_ACK = 1533;
constexpr u32 MCU_DISP_VCS_GRPINFO_PKT_NACK = 1534;
constexpr u32 MCU_DISP_VCS_GRPINFO_PKT_NOTIFY = 1535;
// A notification with no ack or nack beside it.
constexpr u32 MCU_DISP_VCS_MT_APPLY_SPEAKER_LIST_NOTIF = 1536;
constexpr u32 MCU_DISP_VCS_START_MONITOR_UNION_ACK = 1537;
constexpr u32 MCU_DISP_VCS_START_MONITOR_UNION_NACK = 1538;
constexpr u32 MCU_DISP_VCS_START_MONITOR_UNION_NOTIF = 1539;
constexpr u32 MCU_DISP_VCS_STOP_MONITOR_UNION_ACK = 1540;
constexpr u32 MCU_DISP_VCS_STOP_MONITOR_UNION_NACK = 1541;
// The plan-name ids share the MCS_ prefix and run from 1545 to 1558. Only this list notification
// stands without an ack and nack pair.
constexpr u32 MCS_DISP_ALLPLANNAME_NOTIF = 1545;
constexpr u32 MCS_DISP_MODIFYPLANNAME_ACK = 1549;
constexpr u32 MCS_DISP_MODIFYPLANNAME_NACK = 1550;
constexpr u32 MCS_DISP_ADDPLANNAME_ACK = 1553;
constexpr u32 MCS_DISP_ADDPLANNAME_NACK = 1554;
constexpr u32 MCS_DISP_DELPLANNAME_ACK = 1555;
constexpr u32 MCS_DISP_DELPLANNAME_NACK = 1556;
constexpr u32 MCS_DISP_GETALLPLANDATA_ACK = 1557;
constexpr u32 MCS_DISP_GETALLPLANDATA_NACK = 1558;

// Every member is static, so callers use the class like a namespace and never need an instance of
// it.
class PELMO_EXPORT CVcsConfMsgDeal {
public:
    // Static and without parameters, so whatever it binds cannot depend on one session's state.
    static void BindRows();

// The macro supplies the trailing semicolon, which is why the declarations below carry none. It is
// undefined after the last one so the short name does not leak into files that include this
// header. Every handler gets the same signature (session, message handler, parameter block and
// server message), so all of them can share one table type.
#define VCS_HANDLER(name) static void name(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    VCS_HANDLER(OnVcsCreateConfByTemplateAck)
    VCS_HANDLER(OnVcsCreateConfByTemplateNack)
    VCS_HANDLER(OnVcsChangeModeAck)
    VCS_HANDLER(OnVcsChangeModeNack)
    VCS_HANDLER(OnVcsChangeModeNotif)
    VCS_HANDLER(OnVcsSchedulingMtAck)
    VCS_HANDLER(OnVcsSchedulingMtNack)
    VCS_HANDLER(OnVcsSchedulingMtNotif)
    VCS_HANDLER(OnVcsConfStatusNotif)
    VCS_HANDLER(OnVcsEnterConfAck)
    VCS_HANDLER(OnVcsEnterConfNack)
    VCS_HANDLER(OnVcsQuitConfAck)
    VCS_HANDLER(OnVcsQuitConfNack)
    VCS_HANDLER(OnVcsSoundControlAck)
    VCS_HANDLER(OnVcsSoundControlNack)
    VCS_HANDLER(OnVcsCallGroupAck)
    VCS_HANDLER(OnVcsCallGroupNack)
    VCS_HANDLER(OnVcsCallGroupNotif)
    VCS_HANDLER(OnVcsDropCallGroupMtAck)
    VCS_HANDLER(OnVcsDropCallGroupMtNack)
    VCS_HANDLER(OnVcsStartChairPollAck)
    VCS_HANDLER(OnVcsStartChairPollNack)
    VCS_HANDLER(OnVcsStopChairPollAck)
    VCS_HANDLER(OnVcsStopChairPollNack)
    VCS_HANDLER(OnVcsAddMtAck)
    VCS_HANDLER(OnVcsAddMtNack)
    VCS_HANDLER(OnVcsDeleteMtAck)
    VCS_HANDLER(OnVcsDeleteMtNack)
    VCS_HANDLER(OnVcsUserSettingAck)
    VCS_HANDLER(OnVcsUserSettingNack)
    // MCU_VCS_SETUNPROCFGINFO_NOTIF and MCU_VCS_GETUNPROCFGINFO_ACK.
    VCS_HANDLER(OnVcsUserSettingNotify)
    VCS_HANDLER(OnVcsReleaseMtReq)
    VCS_HANDLER(OnVcsReleaseMtNotify)
    VCS_HANDLER(OnSetMtinTvWallAck)
    VCS_HANDLER(OnSetMtinTvWallNack)
    VCS_HANDLER(OnVcsAddSchemaNameAck)
    VCS_HANDLER(OnVcsAddSchemaNameNack)
    VCS_HANDLER(OnVcsAddSchemaNameNotif)
    VCS_HANDLER(OnVcsDelSchemaNameAck)
    VCS_HANDLER(OnVcsDelSchemaNameNack)
    VCS_HANDLER(OnVcsGetAllSchemaDataAck)
    VCS_HANDLER(OnVcsGetAllSchemaDataNack)
    VCS_HANDLER(OnVcsModifSchemaNameAck)
    VCS_HANDLER(OnVcsModifSchemaNameNack)
    VCS_HANDLER(OnVcsModifSchemaNameNotif)
    VCS_HANDLER(OnVcsGetAllSchemaDataNotif)
    VCS_HANDLER(OnVcsOnePlanDataNotif)
    VCS_HANDLER(OnVcsChgTwModeAck)
    VCS_HANDLER(OnVcsChgTwModeNack)
    VCS_HANDLER(OnVcsSendGrpInfoPktAck)
    VCS_HANDLER(OnVcsSendGrpInfoPktNack)
    VCS_HANDLER(OnVcsSendGrpInfoPktNotify)
    VCS_HANDLER(OnVcsChgSpeakerModeAck)
    VCS_HANDLER(OnVcsChgSpeakerModeNack)
    VCS_HANDLER(OnVcsApplySpeakerNotif)
    VCS_HANDLER(OnVcsChgDualStatusAck)
    VCS_HANDLER(OnVcsChgDualStatusNack)
    VCS_HANDLER(OnVcsStartMonitorUnionAck)
    VCS_HANDLER(OnVcsStartMonitorUnionNAck)
    VCS_HANDLER(OnVcsStartMonitorUnionNotif)
    VCS_HANDLER(OnVcsStopMonitorUnionAck)
    VCS_HANDLER(OnVcsStopMonitorUnionNAck)
    // Bound to no row: no message reaches it.
    VCS_HANDLER(OnGetVCSUserSettingNack)
#undef VCS_HANDLER
};

#endif
