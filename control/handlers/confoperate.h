// Conference-operation handlers: chairman, speaker, terminals, conference status, mode and
// information, terminal lists, media sources, locks, output view, template and schedule
// information, monitor channels (confoperate_monitor.cpp).
// Serv-table handlers; platform application thread.
#ifndef CONTROL_HANDLERS_CONFOPERATE_H
#define CONTROL_HANDLERS_CONFOPERATE_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

// These are the report ids the handlers pass to NotifUI or NotifUIAsyn. Values do not follow name
// order: 1160 and 1161 come last, 1206 to 1208 come first, and confmanage.h takes 1209 to 1237.
constexpr u32 MCS_DISP_TEMSCHCONFINFO_NOTIF = 1208;
constexpr u32 MCS_DISP_CONFINFO_NOTIF = 1206;
constexpr u32 MCS_DISP_SIMCONFINFO_NOTIF = 1207;
constexpr u32 MCS_DISP_SPECCHAIRMAN_ACK = 1238;
constexpr u32 MCS_DISP_SPECCHAIRMAN_NACK = 1239;
constexpr u32 MCS_DISP_SPECCHAIRMAN_NOTIF = 1240;
constexpr u32 MCS_DISP_MTAPPLYCHAIRMAN_NOTIF = 1241;
constexpr u32 MCS_DISP_CANCELCHAIRMAN_ACK = 1242;
constexpr u32 MCS_DISP_CANCELCHAIRMAN_NACK = 1243;
constexpr u32 MCS_DISP_CANCELCHAIRMAN_NOTIF = 1244;
constexpr u32 MCS_DISP_CONFCHAIRMODE_NOTIF = 1245;
constexpr u32 MCS_DISP_SPECSPEAKER_ACK = 1246;
constexpr u32 MCS_DISP_SPECSPEAKER_NACK = 1247;
constexpr u32 MCS_DISP_SPECSPEAKER_NOTIF = 1248;
constexpr u32 MCS_DISP_MTAPPLYSPEAKER_NOTIF = 1249;
constexpr u32 MCS_DISP_CANCELSPEAKER_ACK = 1250;
constexpr u32 MCS_DISP_CANCELSPEAKER_NACK = 1251;
constexpr u32 MCS_DISP_CANCELSPEAKER_NOTIF = 1252;
constexpr u32 MCS_DISP_ADDMT_ACK = 1253;
constexpr u32 MCS_DISP_ADDMT_NACK = 1254;
constexpr u32 MCS_DISP_DELMT_ACK = 1255;
constexpr u32 MCS_DISP_DELMT_NACK = 1256;
constexpr u32 MCS_DISP_STARTMONITOR_ACK = 1257;
constexpr u32 MCS_DISP_STARTMONITOR_NACK = 1258;
constexpr u32 MCS_DISP_STARTMONITOR_NOTIF = 1259;
constexpr u32 MCS_DISP_STOPMONITOR_ACK = 1260;
constexpr u32 MCS_DISP_STOPMONITOR_NACK = 1261;
constexpr u32 MCS_DISP_STOPMONITOR_NOTIF = 1262;
// The MT-list report is sent through NotifUIAsyn by both the MtList and MtListU handlers.
constexpr u32 MCS_DISP_MTLIST_NOTIF = 1264;
constexpr u32 MCS_DISP_SPECOUTVIEW_ACK = 1266;
constexpr u32 MCS_DISP_SPECOUTVIEW_NACK = 1267;
// Prefixed MCU_ rather than MCS_; OnStartDoubleStreamNotif sends it.
constexpr u32 MCU_DISP_VCS_STARTDOUBLESTREAM_NOTIF = 1268;
constexpr u32 MCS_DISP_CONFSTATUS_NOTIF = 1281;
constexpr u32 MCS_DISP_CONFMODE_NOTIF = 1282;
constexpr u32 MCS_DISP_ALLMTALIAS_NOTIF = 1315;
constexpr u32 MCS_DISP_MCULOCKSTATUS_NOTIF = 1160;
constexpr u32 MCS_DISP_MCUMEDIASRC_NOTIF = 1161;
constexpr u32 MCS_DISP_CANCELCASCADESPY_ACK = 1487;
constexpr u32 MCS_DISP_CANCELCASCADESPY_NACK = 1488;

// Only static members and no data: state lives in the CMcuSession each handler receives, and
// m_tDataLock guards it wherever these handlers call FindConf.
class PELMO_EXPORT CConfOperateMsgDeal {
public:
    // Registers the handlers listed in its table, by name and pointer, through BindServRow; a
    // handler left out of the table never runs.
    static void BindRows();

    // The received record is dumped under the MCU body-print switch; the UI is told only when the
    // update keeps the record.
    static void OnTemSchConfInfoNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSpecChairmanAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSpecChairmanNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Chairman and speaker NOTIFs carry one 6-byte TMt; the cancel NOTIFs carry only the
    // conference id.
    static void OnSpecChairmanNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCancelChairmanAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCancelChairmanNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCancelChairmanNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMtApplyChairmanNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Stores the inverted one-byte flag into the record before reporting.
    static void OnConfChairModeNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSpecSpeakerAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSpecSpeakerNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSpecSpeakerNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCancelSpeakerAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCancelSpeakerNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCancelSpeakerNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMtApplySpeakerNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddMtAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAddMtNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelMtAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnDelMtNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Replaces the stored status through UpdateConfStatus with the 541-byte body.
    static void OnConfStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Writes the 24 mode bytes into the record, and idles the record or play unit when its state
    // reads zero.
    static void OnConfModeNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // The only handler here that sends a request back: one schema-list request per conference.
    static void OnConfInfoNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Overwrites the record's speaker and chairman from a 12-byte body.
    static void OnSimConfInfoNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMtListNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnMtListUNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Sends no UI report itself; the session update receives every message that passes the checks.
    static void OnConfAllMtInfoNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnAllMtAliasNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // The body is checked in 12-byte records; with the MCU body switch on, each record is printed.
    static void OnMcuMediaSrcNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSMcuLockStatusNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Both check the reply through AckPrologue before the 6-byte length check.
    static void OnSpecOutViewAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnSpecOutViewNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Updates only on a 7-byte body and never reports to the UI.
    static void OnConfExtInfoNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);

    // Monitor channels: the channel's tagMonitorParam and the swap of two channels.  Each
    // reports the header's channel byte (the NACKs report nothing); the stop replies take
    // any serial number while no wait or a swap's start (47) is pending.
    static void OnStartMonitorAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStartMonitorNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStartMonitorNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStopMonitorAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStopMonitorNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnStopMonitorNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Built but bound to no row: no message reaches them.
    static void OnCancelCascadeSpyAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    static void OnCancelCascadeSpyNack(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // Takes a 6-byte TMt body with no prologue or serial check.
    static void OnStartDoubleStreamNotif(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);

    // The whole conference record, field by field: lines through the session's log, the
    // six section headers on the console.  Passwords show as "******".
    static void DumpConfInfo(const TConfInfo& tInfo);
};

#endif
