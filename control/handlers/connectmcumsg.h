// The login family: carries a session from the MCU's first answer to the logged-in
// state (the road of chained requests), handles the platform's timer, disconnect and
// overflow events while not logged in, and the notifications of the initial
// synchronisation.  Connect-table handlers; platform application thread only.
#ifndef CONTROL_HANDLERS_CONNECTMCUMSG_H
#define CONTROL_HANDLERS_CONNECTMCUMSG_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

// Notifications of the road.
constexpr u32 MCS_DISP_CONNECT_ACK = 1153;
constexpr u32 MCS_DISP_CONNECT_NACK = 1154;
constexpr u32 MCS_DISP_CONNECT_MCU_TIMEOUT = 1155;
constexpr u32 MCS_DISP_HUX_OVERFLOW = 1157;
constexpr u32 MCS_DISP_SYNCTIME_NACK = 1159;

// The road's wait states.
constexpr int emTimerWaitSyncTime = 2;
constexpr int emTimerWaitGetMcuStatus = 3;
constexpr int emTimerWaitAddrGetEntry = 9;
constexpr int emTimerWaitAddrGetGroup = 11;
constexpr int emTimerWaitGetUserGroupList = 12;
constexpr int emTimerWaitGetUserList = 13;
constexpr int emTimerWaitListAllConf = 14;
constexpr int emTimerWaitGetPeriEqpStatus = 15;
constexpr int emTimerWaitGetInfoLock = 17;
constexpr int emTimerWaitGetAllMtStatus = 18;
constexpr int emTimerWaitGetAllMtAlias = 19;
constexpr int emTimerWaitGetAllMcuMediaSrc = 20;
constexpr int emTimerWaitGetAllSMcuLockStatus = 21;
constexpr int emTimerWaitGetAllSMcuMixParam = 22;
// The two scheme requests go out untimed; the road still waits for their answers under
// the reply timer, in these states.
constexpr int emTimerWaitGetVmpStyle = 23;
constexpr int emTimerWaitGetGetHduSchemeInfo = 123;

// The version word of a re-login to the master, whatever setmcsver has set.
constexpr u16 kReloginMcsVer = 46009;
// Group-information reassembly: one slot per packet.
constexpr u32 kGrpInfoSlot = 24576;

class PELMO_EXPORT CConnectMcuMsgDeal {
public:
    // The answering MCU is the backup; valid during one OnConnectAck.
    static u8 s_bCurBakMcu;
    static void ClearParam() { s_bCurBakMcu = 0; }
    static void BindRows();

    // Platform and library events.
    static void OnSetTimer(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnTimerReply(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnDisconnect(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnOverflow(CMcuSession*, CMsgHandler*, const CMessage*);
    // The road.
    static void OnConnectAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnConnectNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnSyncTimeAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnSyncTimeNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetMcuStatusAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetMcuStatusNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcuStatusNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcuExtStatusNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetVmpStyleAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetVmpStyleNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetHduSchemeInfoNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetHduSchemeInfoAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetHduSchemeInfoNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetAddrEntryAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetAddrEntryNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnAddrEntryNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnAddrEntryExNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetAddrGroupAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetAddrGroupNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnAddrGroupNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnAddrGroupExNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetMcuGeneralCfgAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetMcuGeneralCfgNack(CMcuSession*, CMsgHandler*, const CMessage*);
    // The login-time general configuration, stored without a report, and the equipment
    // configuration's twin, which no table registers (mcuoperate_cfg.cpp).
    static void OnGetMcuGeneralCfgNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcuEqpCfgNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetUserListAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetUserListNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetUserGroupListAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetUserGroupListNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnUserListNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    // Conference notifications of the initial synchronisation.
    static void OnConfInfoNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnConfAllMtInfoNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMtListNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMtListUNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnTemSchConfInfoNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnListAllConfAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnListAllConfNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetLockInfoAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetLockInfoNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetAllMtStatusAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetAllMtStatusNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnAllMtStatusNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetAllMtAliasAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetAllMtAliasNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnAllMtAliasNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcuMediaSrcAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcuMediaSrcNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcuMediaSrcNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetMcuLockStatusAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetMcuLockStatusNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcuLockStatusNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetDiscussParamAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnGetDiscussParamNack(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnDiscussParamNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnVcsConfStatusNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnVcsTemGrpInfoPktNotify(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnVcsApplySpeakerNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMtAliasNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnConfExtInfoNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMtVideoAliasNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMtVideoAliasAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMtVideoAliasNack(CMcuSession*, CMsgHandler*, const CMessage*);
    // Built but in neither table: no message leads to them.
    static void OnMcsAddSchemaNameNotif(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcsOnePlanDataNotify(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcsGetAllSchemaDataAck(CMcuSession*, CMsgHandler*, const CMessage*);
    static void OnMcsGetAllSchemaDataNack(CMcuSession*, CMsgHandler*, const CMessage*);

    // Requests of the road: timed ones return what PostMsgToMcu returns.
    static BOOL32 GetUserTableReq(CMcuSession*);
    static BOOL32 GetUserGroupReq(CMcuSession*);
    static BOOL32 ListAllConfReq(CMcuSession*);
    static BOOL32 GetAddrBooKGroupList(CMcuSession*);
    // 1 when it posted a request, 0 when every conference has its initial data.
    static int ReqNextConfInitInfo(CMcuSession*);
    static void GetMcuGeneralCfgReq(CMcuSession*);
    static void GetAddrBooKEntryList(CMcuSession*);
    static void GetEqpCfg(CMcuSession*);
    static void GetCRIMAC(CMcuSession*);
    // Login-time state requests (untimed).
    static BOOL32 GetVmpParamReq(CMcuSession*);
    static void GetMtVSAliaAndTvsPollStatus(CMcuSession*);
    static void GetPeriTableCmd(CMcuSession*);
    static void GetOtherInfo(CMcuSession*);
    static void ConnectSuccess(CMcuSession*, CMsgHandler*);
    static void DisconnectReq(CMcuSession*, tagMcsParam&);
};

#endif
