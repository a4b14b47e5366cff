// Terminal handlers: calling and dropping, call mode, selected viewing, status records,
// aliases, bit rates, versions, muting, the video matrix, lower-MCU locking, join
// requests and the recording channels of recording servers.  Serv-table handlers of the
// logged-in table; platform application thread.
#ifndef CONTROL_HANDLERS_MTMSG_H
#define CONTROL_HANDLERS_MTMSG_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

constexpr u32 MCS_DISP_MTSTATUS_NOTIF = 1307;
constexpr u32 MCS_DISP_RECSTATUS_NOTIF = 1370;
constexpr u32 MCS_DISP_GETMTBITRATE_NOTIF = 1318;
constexpr u32 MCS_DISP_MTCALLMODE_NOTIF = 1298;
constexpr u32 MCS_DISP_LOCKSMCU_ACK = 1333;
constexpr u32 MCU_DISP_VCS_MT_REQ_JOIN_CONF_NOTIF = 1542;

constexpr u32 kMtStatusWireLen = 65;
constexpr u32 kMtBitrateWireLen = 14;
constexpr u32 kRecChnWireLen = 216;
constexpr u32 kMtJoinReqWireLen = 545;

namespace mt_parse {
// The unit a recording channel or a status record names: the terminal's TMt with the
// type nibble set to 3 and the sub-type nibble cleared.
PELMO_EXPORT TMt UnitOf(const u8* pbyTmt);
// Stages the header's conference id and dwLen body bytes behind it (bytes past the
// received body read as zero) and sets the own-request flag.
PELMO_EXPORT void StageId(CMcuSession* s, tagMcsParam& p, const CServMsg& m, u32 dwLen);
}  // namespace mt_parse

class PELMO_EXPORT CMtMsgDeal {
public:
    static void BindRows();

#define MT_HANDLER(name) static void name(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    MT_HANDLER(OnCallMtAck)
    MT_HANDLER(OnCallMtNack)
    MT_HANDLER(OnMtOnlineChangeNotif)
    MT_HANDLER(OnCallMtFailureNotif)
    MT_HANDLER(OnSetMtCallModeAck)
    MT_HANDLER(OnVrsStatusNotif)
    MT_HANDLER(OnSetMtCallModeNack)
    MT_HANDLER(OnMtCallModeNotif)
    MT_HANDLER(OnDropMtAck)
    MT_HANDLER(OnDropMtNack)
    MT_HANDLER(OnStartMtSeeAck)
    MT_HANDLER(OnStartMtSeeNack)
    MT_HANDLER(OnStartSwitchVmpMtAck)
    MT_HANDLER(OnStartSwitchVmpMtNack)
    MT_HANDLER(OnStopMtSeeAck)
    MT_HANDLER(OnStopMtSeeNack)
    MT_HANDLER(OnMtStatusNotif)
    MT_HANDLER(OnAllMtStatusNotif)
    MT_HANDLER(OnGetMtAliasAck)
    MT_HANDLER(OnGetMtAliasNack)
    MT_HANDLER(OnMtAliasNotif)
    MT_HANDLER(OnGetMtBitrateAck)
    MT_HANDLER(OnGetMtBitrateNack)
    MT_HANDLER(OnMtBitrateNotif)
    MT_HANDLER(OnMtAudioMuteAck)
    MT_HANDLER(OnMtAudioMuteNack)
    MT_HANDLER(OnMtAudioMuteNotif)
    MT_HANDLER(OnGetMtVersionAck)
    MT_HANDLER(OnGetMtVersionNack)
    MT_HANDLER(OnMtVideoAliasNotif)
    MT_HANDLER(OnMtVideoAliasAck)
    MT_HANDLER(OnMtVideoAliasNack)
    MT_HANDLER(OnMatrixAllSchesNotif)
    MT_HANDLER(OnMatrixOneScheNotif)
    MT_HANDLER(OnMatrixSaveScheNotif)
    MT_HANDLER(OnMatrixSetCurScheNotif)
    MT_HANDLER(OnMatrixCurScheNotif)
    MT_HANDLER(OnVideoExAllInfoNotif)
    MT_HANDLER(OnVideoExInfoNotif)
    MT_HANDLER(OnLockSMcuAck)
    MT_HANDLER(OnLockSMcuNack)
    MT_HANDLER(OnMtReqJionConf)
    // Named by no row: no message reaches them.
    MT_HANDLER(OnMatrixExInfoNotif)
    MT_HANDLER(OnMatrixExGetPortAck)
    MT_HANDLER(OnMatrixExGetPortNack)
    MT_HANDLER(OnMatrixExPortNotif)
    MT_HANDLER(OnMatrixExPortNameNotif)
    MT_HANDLER(OnMatrixExAllPortNameNotif)
#undef MT_HANDLER
};

#endif
