// Conference-management handlers: the MCU's answers to creating, releasing, locking,
// password, saving, modifying, prolonging conferences and templates, and the related
// notifications.  Serv-table handlers; platform application thread.
#ifndef CONTROL_HANDLERS_CONFMANAGE_H
#define CONTROL_HANDLERS_CONFMANAGE_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

// Report ids these handlers can pass to the UI. They run without a gap from 1209 to 1237, and the
// lock-user-info ACK and NACK sit apart at 1551 and 1552.
constexpr u32 MCS_DISP_CREATECONF_ACK = 1209;
constexpr u32 MCS_DISP_CREATECONF_NACK = 1210;
constexpr u32 MCS_DISP_HOLDCONF_BYTEMPLATE_ACK = 1211;
constexpr u32 MCS_DISP_HOLDCONF_BYTEMPLATE_NACK = 1212;
// Two ids cover the outcome of GK registration, while a single OnConfRegGKStatusNotif is declared
// below to receive that status.
constexpr u32 MCS_DISP_CONFREGGKSUCCESS_NOTIF = 1213;
constexpr u32 MCS_DISP_CONFREGGKFAIL_NOTIF = 1214;
constexpr u32 MCS_DISP_RELEASECONF_ACK = 1215;
constexpr u32 MCS_DISP_RELEASECONF_NACK = 1216;
constexpr u32 MCS_DISP_RELEASECONF_NOTIF = 1217;
constexpr u32 MCS_DISP_CHANGECONFLOCKMODE_ACK = 1218;
constexpr u32 MCS_DISP_CHANGECONFLOCKMODE_NACK = 1219;
constexpr u32 MCS_DISP_CONFLOCKMODE_NOTIF = 1220;
constexpr u32 MCS_DISP_LOCKUSERINFO_NOTIF = 1221;
// The password request and the wrong-password notice each have one id and no ACK or NACK pair.
constexpr u32 MCS_DISP_ENTERCONFPWD_REQ = 1222;
constexpr u32 MCS_DISP_WRONGCONFPWD_NOTIF = 1223;
constexpr u32 MCS_DISP_CHANGECONFPWD_ACK = 1224;
constexpr u32 MCS_DISP_CHANGECONFPWD_NACK = 1225;
constexpr u32 MCS_DISP_CONFPWD_NOTIF = 1226;
constexpr u32 MCS_DISP_SAVECONF_ACK = 1227;
constexpr u32 MCS_DISP_SAVECONF_NACK = 1228;
constexpr u32 MCS_DISP_MODIFYCONF_ACK = 1229;
constexpr u32 MCS_DISP_MODIFYCONF_NACK = 1230;
// Prolonging a conference has ACK, NACK and NOTIF ids; the time-left notice is separate and pairs
// with OnConfTimeLeftNotif.
constexpr u32 MCS_DISP_DELAYCONF_ACK = 1231;
constexpr u32 MCS_DISP_DELAYCONF_NACK = 1232;
constexpr u32 MCS_DISP_DELAYCONF_NOTIF = 1233;
constexpr u32 MCS_DISP_CONFTIMELEFT_NOTIF = 1234;
constexpr u32 MCS_DISP_GETMAUSTATUS_ACK = 1235;
constexpr u32 MCS_DISP_GETMAUSTATUS_NACK = 1236;
constexpr u32 MCS_DISP_MAUSTATUS_NOTIF = 1237;
constexpr u32 MCS_DISP_LOCKUSERINFO_ACK = 1551;
constexpr u32 MCS_DISP_LOCKUSERINFO_NACK = 1552;

// The MAU equipment status record.
constexpr u32 kMauStatusLen = 723;

// Every member is static and the class declares no fields, so it holds no state of its own; each
// handler works through the arguments it is given.
class PELMO_EXPORT CConfManageMsgDeal {
public:
    // Declared like CConfOperateMsgDeal::BindRows, which binds a table of handler names and
    // pointers through BindServRow.
    static void BindRows();

    // Every handler shares one signature: the session, the message handler, the report parameter
    // to stage, and the received message. It is the same shape CConfOperateMsgDeal stores in
    // PServMsgFunc rows.
    static void OnCreateConfAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCreateConfNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Template-based creation has an immediate variant and a scheduled one, each with its own ACK
    // and NACK handler, yet only one ACK/NACK id pair for holding by template is defined above.
    static void OnCreateConfByTemplateAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCreateConfByTemplateNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCreateSchConfByTemplateAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCreateSchConfByTemplateNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnConfRegGKStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnReleaseConfAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnReleaseConfNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnReleaseConfNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeConfLockModeAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeConfLockModeNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnConfLockModeNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnLockUserInfoAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnLockUserInfoNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnLockUserInfoNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnEnterConfPwdReq(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnWrongConfPwdNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeConfPwdAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnChangeConfPwdNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnConfPwdNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSaveConfAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSaveConfNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyConfAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyConfNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // The template handlers have no report ids among the constants in this header.
    static void OnCreateTemplateAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCreateTemplateNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyTemplateAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnModifyTemplateNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelTemplateAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelTemplateNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelTemplateNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelayConfAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelayConfNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelayConfNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnConfTimeLeftNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // NAck is spelled with a capital A, unlike the other NACK handlers here; a row built by
    // stringizing the name must use this exact spelling.
    static void OnGetMauStatusAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMauStatusNAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnGetMauStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
};

#endif
