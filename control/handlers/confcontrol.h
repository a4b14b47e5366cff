// Conference-control handlers: the MCU's answers and notifications about polling (the
// conference's own, TV-wall, HDU and picture-composition channels), the voice-activation
// hold time, roll call, HDU volume and the HDU batch poll.  Serv-table handlers; platform
// application thread.
#ifndef CONTROL_HANDLERS_CONFCONTROL_H
#define CONTROL_HANDLERS_CONFCONTROL_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

// Polling of the conference itself: the answer pair to a poll-parameter query, the poll-state and
// parameter-change notifications, and the answer pair to a request for a specified poll position.
// In each pair the ACK value comes first and the NACK is the next number.
constexpr u32 MCS_DISP_GETPOLLPARAM_ACK = 1269;
constexpr u32 MCS_DISP_GETPOLLPARAM_NACK = 1270;
constexpr u32 MCS_DISP_POLLSTATE_NOTIF = 1271;
constexpr u32 MCS_DISP_POLLPARAMCHANGE_NTF = 1272;
constexpr u32 MCS_DISP_SPECPOLLPOS_ACK = 1273;
constexpr u32 MCS_DISP_SPECPOLLPOS_NACK = 1274;
// TV-wall polling has a parameter-query ACK/NACK pair and a state notification. It has no
// parameter-change code of its own.
constexpr u32 MCS_DISP_GETTWPOLLPARAM_ACK = 1275;
constexpr u32 MCS_DISP_GETTWPOLLPARAM_NACK = 1276;
constexpr u32 MCS_DISP_TWPOLLSTATE_NOTIF = 1277;
// Voice-activation hold time uses three consecutive values: the ACK and NACK for a change, then
// the notification.
constexpr u32 MCS_DISP_CHANGEVACHOLDTIME_ACK = 1278;
constexpr u32 MCS_DISP_CHANGEVACHOLDTIME_NACK = 1279;
constexpr u32 MCS_DISP_CHANGEVACHOLDTIME_NOTIF = 1280;
// Roll-call codes carry the MCU_DISP prefix rather than MCS_DISP. Start, stop and change each take
// an ACK, NACK and NOTIF triple in that order, so 1283 to 1291 run without a gap.
constexpr u32 MCU_DISP_STARTROLLCALL_ACK = 1283;
constexpr u32 MCU_DISP_STARTROLLCALL_NACK = 1284;
constexpr u32 MCU_DISP_STARTROLLCALL_NOTIF = 1285;
constexpr u32 MCU_DISP_STOPROLLCALL_ACK = 1286;
constexpr u32 MCU_DISP_STOPROLLCALL_NACK = 1287;
constexpr u32 MCU_DISP_STOPROLLCALL_NOTIF = 1288;
constexpr u32 MCU_DISP_CHANGEROLLCALL_ACK = 1289;
constexpr u32 MCU_DISP_CHANGEROLLCALL_NACK = 1290;
constexpr u32 MCU_DISP_CHANGEROLLCALL_NOTIF = 1291;
// HDU channel volume has only an ACK/NACK pair and no notification value.
constexpr u32 MCS_DISP_SETCHANNELVOLUME_ACK = 1308;
constexpr u32 MCS_DISP_SETCHANNELVOLUME_NACK = 1309;
// The picture-composition poll-state notification is numbered well apart from the other poll codes
// above.
constexpr u32 MCS_DISP_VMPPOLLSTATE_NOTIF = 1406;
// HDU batch poll: start, stop, pause and resume each get an ACK/NACK pair, and one status
// notification at 1486 closes the range.
constexpr u32 MCS_DISP_STARTHDUBATCHPOLL_ACK = 1478;
constexpr u32 MCS_DISP_STARTHDUBATCHPOLL_NACK = 1479;
constexpr u32 MCS_DISP_STOPHDUBATCHPOLL_ACK = 1480;
constexpr u32 MCS_DISP_STOPHDUBATCHPOLL_NACK = 1481;
constexpr u32 MCS_DISP_PAUSEHDUBATCHPOLL_ACK = 1482;
constexpr u32 MCS_DISP_PAUSEHDUBATCHPOLL_NACK = 1483;
constexpr u32 MCS_DISP_RESUMEHDUBATCHPOLL_ACK = 1484;
constexpr u32 MCS_DISP_RESUMEHDUBATCHPOLL_NACK = 1485;
constexpr u32 MCS_DISP_HDUBATCHPOLLSTATUS_NOTIF = 1486;

// The class holds no data and every member is static. Each handler takes the session, the message
// handler, the parameter block to fill and the MCU message, in the same order and with the same
// types as the handlers that confmanage.cpp binds as PServMsgFunc.
class PELMO_EXPORT CConfControlMsgDeal {
public:
    // Binds this class's handlers into the serv table, as the same-named method of
    // CConfManageMsgDeal does for its own class.
    static void BindRows();

    static void OnGetPollParamAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetPollParamNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnPollStateNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnPollParamChangeNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSpecPollPosAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSpecPollPosNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetTwPollParamAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetTwPollParamNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnTwPollStateNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetHduPollParamAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetHduPollParamNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnHduPollStateNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetVmpPollParamAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetVmpPollParamNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnVmpPollStateNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeVacHoldTimeAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeVacHoldTimeNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnVacHoldTimeNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStartRollCallAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStartRollCallNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStartRollCallNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStopRollCallAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStopRollCallNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStopRollCallNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeRollCallAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeRollCallNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeRollCallNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSetChannelVolumeAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // The name is used as it stands; any row that binds it by name has to spell it the same way.
    static void OnOnSetChannelVolumeNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStartHduBatchPollAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStartHduBatchPollNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStopHduBatchPollAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStopHduBatchPollNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnPauseHduBatchPollAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnPauseHduBatchPollNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnResumeHduBatchPollAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnResumeHduBatchPollNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnHduBatchPollStateNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
};

#endif
