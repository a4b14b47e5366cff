// MCU operation and configuration handlers: the MCU's equipment, general and board
// configuration, its status, load, clock, boards, alarms, network capture, debug mode,
// HDU schemes and CRI boards, the replies to the operations asked of it, and the backup
// MCU's login replies.  Serv-table handlers; platform application thread only.
#ifndef CONTROL_HANDLERS_MCUOPERATE_H
#define CONTROL_HANDLERS_MCUOPERATE_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

// Status, load and clock.
constexpr u32 MCS_DISP_GETMCUSTATUS_ACK = 1162;
// Each MCS_DISP_ value is an event id. The handlers pass it to the session's NotifUI together with
// a tagMcsParam. Within each group, the NACK and NOTIF ids follow their ACK one apart.
constexpr u32 MCS_DISP_GETMCUSTATUS_NACK = 1163;
constexpr u32 MCS_DISP_MCUSTATUS_NOTIF = 1164;
constexpr u32 MCS_DISP_GETMCUCPUUSAGE_ACK = 1165;
constexpr u32 MCS_DISP_GETMCUCPUUSAGE_NACK = 1166;
constexpr u32 MCS_DISP_MCUCPUUSAGE_NOTIF = 1167;
// Configuration.
constexpr u32 MCS_DISP_GETMCUCFG_ACK = 1168;
// OnGetMcuBrdCfgNack also reports this id, with the own-request flag forced to 1. So a refused
// board-configuration query reaches the UI as a refused configuration query.
constexpr u32 MCS_DISP_GETMCUCFG_NACK = 1169;
constexpr u32 MCS_DISP_MODIFYMCUEQPCFG_ACK = 1170;
constexpr u32 MCS_DISP_MODIFYMCUEQPCFG_NACK = 1171;
constexpr u32 MCS_DISP_MCUEQPCFG_NOTIF = 1172;
// OnModifyMcuBrdCfgAck and its Nack twin send this pair with no body.
constexpr u32 MCS_DISP_MODIFYMCUBRDCFG_ACK = 1173;
constexpr u32 MCS_DISP_MODIFYMCUBRDCFG_NACK = 1174;
// OnMcuBrdCfgNotif sends this with an array of CBrdCfg records as the body, and the body stays
// valid only during the NotifUI call.
constexpr u32 MCS_DISP_MCUBRDCFG_NOTIF = 1175;
// This id and the next are sent right after the board notification with one and the same
// parameter. That parameter holds the recorders' raw 33-byte records, or is left empty when the
// recorder count is zero.
constexpr u32 MCS_DISP_RECCFG_NOTIF = 1176;
constexpr u32 MCS_DISP_BAS_HD_CFG_NOTIF = 1177;
constexpr u32 MCS_DISP_MODIFYMCUGENERALCFG_ACK = 1178;
constexpr u32 MCS_DISP_MODIFYMCUGENERALCFG_NACK = 1179;
constexpr u32 MCS_DISP_MCUGENERALCFG_NOTIF = 1180;
constexpr u32 MCS_DISP_GETMCUTIME_ACK = 1181;
constexpr u32 MCS_DISP_GETMCUTIME_NACK = 1182;
constexpr u32 MCS_DISP_MODIFYMCUTIME_ACK = 1183;
constexpr u32 MCS_DISP_MODIFYMCUTIME_NACK = 1184;
// Operations.
constexpr u32 MCS_DISP_REBOOTBRD_ACK = 1185;
constexpr u32 MCS_DISP_REBOOTBRD_NACK = 1186;
constexpr u32 MCS_DISP_BRDSTATUS_NOTIF = 1187;
constexpr u32 MCS_DISP_DOWNLOADCFG_ACK = 1188;
constexpr u32 MCS_DISP_DOWNLOADCFG_NACK = 1189;
constexpr u32 MCS_DISP_UPLOADCFG_ACK = 1190;
constexpr u32 MCS_DISP_UPLOADCFG_NACK = 1191;
// The numbering skips 1192 and 1193 here and 1195 below, and no constant in this header uses them.
constexpr u32 MCS_DISP_UPDATEBRDFILE_NOTIF = 1194;
constexpr u32 MCS_DISP_ALARMINFO_NOTIF = 1196;
constexpr u32 MCS_DISP_NPLUSROLLBACK_ACK = 1197;
constexpr u32 MCS_DISP_NPLUSROLLBACK_NACK = 1198;
// From here the ids jump from 1198 to 1204 and later from 1205 to 1475. Each value reaches NotifUI
// exactly as written.
constexpr u32 MCS_DISP_UPDATETELNETLOGININFO_ACK = 1204;
constexpr u32 MCS_DISP_UPDATETELNETLOGININFO_NACK = 1205;
constexpr u32 MCS_DISP_CHANGEHDUSCHEMEINFO_ACK = 1475;
constexpr u32 MCS_DISP_CHANGEHDUSCHEMEINFO_NACK = 1476;
constexpr u32 MCS_DISP_MCU_HDUSCHEMEINFO_NOTIF = 1477;
// This is the only id here with the MCU_DISP prefix, and no NACK id is defined next to it.
constexpr u32 MCU_DISP_CONNECT_SLAVE_MCU_ACK = 1543;
constexpr u32 MCS_DISP_MCUNETCAPSTATUS_ACK = 1546;
constexpr u32 MCS_DISP_MCUNETCAPSTATUS_NACK = 1547;
constexpr u32 MCS_DISP_MCUNETCAPSTATUS_NOTIF = 1548;
// Debug mode has a notification id but no ACK or NACK of its own; the query pair follows at 1560
// and 1561.
constexpr u32 MCS_DISP_OPENDEBUGMOED_NOTIF = 1559;
constexpr u32 MCS_DISP_GETDEBUGMODE_ACK = 1560;
constexpr u32 MCS_DISP_GETDEBUGMODE_NACK = 1561;

// Body sizes of the configuration notifications.
constexpr int kGeneralCfgLen = sizeof(TMcuGeneralCfg);                   // 4768
// This is 4836: the base length plus 68 bytes. That is 8 fewer than the TMcuGeneralCfgImp added on
// the next line, whose size the noted figures put at 76 (4844 − 4768).
constexpr int kGeneralCfgOldImpLen = kGeneralCfgLen + 68;                // 4836
constexpr int kGeneralCfgImpLen = kGeneralCfgLen + sizeof(TMcuGeneralCfgImp);  // 4844
// This is the Imp length plus one byte and two TMultiEthManuNetAccess records. By the noted
// figures each record is 705 bytes, since 6255 − 4844 − 1 = 1410.
constexpr int kGeneralCfgType7Len = kGeneralCfgImpLen + 1 + 2 * sizeof(TMultiEthManuNetAccess);  // 6255
constexpr u32 kBoardVersionBuf = 64;

// The class keeps no state of its own. Every member is static and takes the session, the handler,
// the reply parameter and the received message. The parameter is what NotifUI hands to the UI, so
// whatever a handler produces ends up in the session or in that parameter.
class PELMO_EXPORT CMcuOperateMsgDeal {
public:
    static void BindRows();

    // The MCU's type: the low four bits of the second byte of its own TMt.
    static u8 McuType(CMcuSession* s) { return s->GetMcuCfg()->m_tMcu.GetSubType(); }

    // Configuration (mcuoperate_cfg.cpp).
    static void OnGetMcuEqpCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMcuEqpCfgNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMcuEqpCfgNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyMcuEqpCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyMcuEqpCfgNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetHDUStyleCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetHDUStyleCfgNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMcuGeneralCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMcuGeneralCfgNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMcuGeneralCfgNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyMcuGeneralCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyMcuGeneralCfgNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Board configuration (mcuoperate_brd.cpp).
    static void OnGetMcuBrdCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Reports MCS_DISP_GETMCUCFG_NACK rather than a board-specific id. Its body callback sets the
    // own-request flag to 1 and accepts the message.
    static void OnGetMcuBrdCfgNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Reads the counted lists and refuses any body whose length is not exactly what the counts
    // announce. It then stores boards, recorders, HD adapters and recording servers, and notifies
    // the board configuration followed by the recorder and HD adapter ids.
    static void OnMcuBrdCfgNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Both modify replies go through AckShape with NoBody and true as the last argument, where
    // OnGetMcuBrdCfgNack passes false.
    static void OnModifyMcuBrdCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyMcuBrdCfgNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Operations (mcuoperate.cpp).
    static void OnGetMcuStatusAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMcuStatusNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMcuStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMcuExtStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMcuMsStatusAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMcuCpuStatusAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMcuCpuStatusNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMcuCpuStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnNetCapStatusAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnNetCapStatusNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnNetCapStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMcuHduSchemmeInfoNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeHduSchemmeInfoAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeHduSchemmeInfoNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMcuTimeAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMcuTimeNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyMcuTimeAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyMcuTimeNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnRebootBrdAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnRebootBrdNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnBrdStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDownLoadCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDownLoadCfgNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnUpLoadCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnUpLoadCfgNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnUpdateBrdFileNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnNPlusRollBackAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnNPlusRollBackNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnUpdateTelnetLoginInfoAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnUpdateTelnetLoginInfoNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAlarmInfoNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnOpenDebugMode(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetDebugModeAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetDebugModeNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetCRIMACAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetCRIMACNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetCRIMACNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSlaveMcuConnectAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSlaveMcuConnectNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
};

// Shared by the serv handlers and the login family's twins (mcuoperate_cfg.cpp).  Both
// return false after reporting 1490 when the body is refused; nothing is changed then.
namespace mcu_cfg_update {
// The general configuration: stores it, its styles, the Imp record by length and, for
// type 7, the derived network records.  pszGkLine: the first gatekeeper print's format.
PELMO_EXPORT bool ApplyGeneralCfg(CMcuSession* s, const CServMsg& m, const char* pszGkLine);
// The equipment configuration by MCU type; bTwin (the login family's twin) gives the
// TMcuNetCfg form to types 5 to 9, else type 7 has its own form and 5, 6, 8 and 9 take
// the TMcuNetCfg form.  *pnReportLen: the form's length.
PELMO_EXPORT bool ApplyEqpCfg(CMcuSession* s, const CServMsg& m, bool bTwin, int* pnReportLen);
}  // namespace mcu_cfg_update

#endif
