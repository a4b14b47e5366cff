// The MCU session: one connection to one MCU, one of 64 slots in the session block.
//
// Slot i is served by instance i + 1 of the library's platform application (51), so
// every message, timer and callback of every session runs on that application's one
// thread.  Requests come from the application's own threads.
//
// Locks, in the only order they are taken:
//   request lock (m_tReqLock)  - builders, connect; shared request buffer and wait state
//   data lock    (m_tDataLock) - the mirrored tables and the node ids
//   post lock    (m_tPostLock) - innermost: running header, serial number and the post
// The post lock is a lock of its own so that a post made while the data lock is held
// cannot wait for a builder that holds the request lock and wants the data lock.
#ifndef CONTROL_SESSION_MCU_SESSION_H
#define CONTROL_SESSION_MCU_SESSION_H

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cipher/pelmo_export.h"
#include "control/model/addr_book.h"
#include "control/model/conf_table.h"
#include "control/model/mcu_cfg.h"
#include "control/model/mcu_records.h"
#include "control/model/peri_table.h"
#include "control/model/recorder.h"
#include "control/model/session_records.h"
#include "control/model/temsch_table.h"
#include "control/model/tplarray.h"
#include "control/model/user_table.h"
#include "control/session/monitor_param.h"
#include "control/session/pfm_limit.h"
#include "control/session/serv_msg.h"
#include "control/session/session_account_types.h"
#include "hux/include/hux_app.h"

// Results.
constexpr u16 PELMO_OK = 0;
constexpr u16 PELMO_ERR_HUX_NOT_STARTED = 12003;
constexpr u16 PELMO_ERR_APP_NOT_CREATED = 12005;
constexpr u16 PELMO_ERR_NO_SESSION_BLOCK = 12006;
constexpr u16 PELMO_ERR_WAITING = 12010;
constexpr u16 PELMO_ERR_BAD_ARG = 12011;
constexpr u16 PELMO_ERR_CONNECT = 12012;
constexpr u16 PELMO_ERR_POST = 12013;
constexpr u16 PELMO_ERR_SLOT_IN_USE = 12014;
constexpr u16 PELMO_ERR_NOT_LOGGED_IN = 12017;

constexpr u16 PELMO_APP_ID = 51;
constexpr int MAX_MCU_SESSION = 64;
constexpr u16 PELMO_STATE_IDLE = 100;
constexpr u16 PELMO_STATE_NORMAL = 101;
constexpr u16 kInsIdReserved = 0xFFFB;  // also the source id of the timer self-post
constexpr u32 kPostTimeOutMs = 2000;
constexpr u32 kBufToUiSize = 32768;

// Library events.
constexpr u16 EV_SET_TIMER = 11001;
constexpr u16 TIMER_WAIT_REPLY = 11002;
constexpr u16 TIMER_REG_BAKMCU = 11003;
// MCU events the session itself names.
constexpr u16 MCS_MCU_CONNECT_REQ = 22002;
constexpr u16 MCS_MCU_GETMSSTATUS_REQ = 22015;
constexpr u32 MCS_DISP_HUX_DISCONNECT = 1156;
constexpr u16 PELMO_ERR_NOT_IDLE = 12008;
// Notifications.
constexpr u32 MCS_DISP_UPLOAD_FILE_TIMEOUT = 1203;
constexpr u32 MCS_DISP_OPERATE_TIMEOUT = 1489;

// Wait states the session itself handles; the others are the builders' values.
enum enumTimerWaitState : int {
    TIMER_WAIT_NORMAL = 0,
    emTimerWaitConnectMcu = 1,
    emTimerWaitGetMcuMsStatus = 24,
    emTimerWaitStartMonitor = 47,
    emTimerWaitStopMonitor = 48,
    emTimerWaitUploadFileReq = 117,
    emTimerWaitUploadFilePackageReq = 118,
};

// What a notification hands the application.
struct tagMcsParam {
    u8* m_pbyMsgBody = nullptr;
    u32 m_dwBodyLen = 0;
    u32 m_dwErrorCode = 0;
    BOOL32 m_bOwnRequest = 0;
};

typedef u32 (*PMsgToPelmodll)(u32 dwSession, u32 dwEvent, uintptr_t pParam, u32 dwReserved);

class CMcuSession;

// A reassembled multi-packet transfer: its bytes and how many arrived.
struct tagDataPtr {
    const u8* m_pbyData = nullptr;
    u32 m_dwLen = 0;
};
struct TVmpStatus;  // a compositor's status: its TVMPParam from byte 2

class PELMO_EXPORT CMsgHandler : public CInstance {
public:
    void InstanceEntry(CMessage* const pcMsg) override;
    int PelmoSetTimer(u32 dwTimer, int nMilliseconds) { return SetTimer(dwTimer, nMilliseconds, 0); }
    int PelmoKillTimer(u32 dwTimer) { return KillTimer(dwTimer); }
};

typedef zTemplate<CMsgHandler, MAX_MCU_SESSION, CAppNoData, (unsigned char)0> CPelmoApp;

// Optional parts of the common request builder's run.
struct TReqOptions {
    bool m_bLock = true;        // take the request lock
    bool m_bCheck = true;       // state 101 and no request outstanding
    int m_nWaitState = 0;       // 0: a command, sets none
    const char* m_pszFamilyEvent = nullptr;  // printed when m_pbyPrintSwitch is on
    const std::atomic<u8>* m_pbyPrintSwitch = nullptr;
};

PELMO_EXPORT extern u16 g_nMcsVer;

class PELMO_EXPORT CMcuSession {
public:
    CMcuSession();
    virtual ~CMcuSession();
    CMcuSession(const CMcuSession&) = delete;
    CMcuSession& operator=(const CMcuSession&) = delete;

    u16 Create(u16 wLocalPort, int& nIndex, u32 dwMcuAppId);
    u16 Free(int nForce);
    void LockData() { m_tDataLock.lock(); }
    void UnlockData() { m_tDataLock.unlock(); }

    // Posting (the running header, serial numbers, the reply timer).
    BOOL32 PostMsgToMcu(CMsgHeadInfo& tRequest, u8* pbyBody);
    bool IsSerialNoTrue(const CServMsg* pcReply) const;
    // The common builder: checks, head info, wait state, console line, post.  The body is
    // already in m_abyMsgBuf.  0, 12010, 12013 or 12017.
    u16 PostRequest(CMsgHeadInfo& tHead, const TReqOptions& tOpt);
    void WriteMsgToFile(u8 byDirection, u16 wEvent, u32 dwSrcId, u32 dwSrcNode, u32 dwDstId, u32 dwDstNode,
                        const u8* pbyData, u32 dwLength);
    void OnSetTimer(u32 dwMilliseconds, CMsgHandler* pcIns);
    void OnTimerReply(CMsgHandler* pcIns);
    // Connect and login, the user's disconnect, the backup MCU.
    u16 ConnectMcuReq(const char* pszMcuIp, u16 wMcuPort, const char* pszUserName, const char* pszUserName2,
                      const char* pszPassword, u32& dwReserved);
    u16 DisconnectMcuReq();
    u16 GetMcuMsStatusReq();
    void OnConnectBakMcu(CMsgHandler* pcIns);
    void OnDisconnect(CMsgHandler* pcIns, u32 dwNode);
    void OnBakMcuLoginTimeOut(CMsgHandler* pcIns);
    // The 155-byte login record from the stored names and password.
    void BuildLoginRecord(u8* pbyOut) { BuildLoginRecord(pbyOut, g_nMcsVer); }
    void BuildLoginRecord(u8* pbyOut, u16 wVersion);
    // The source id the MCU assigned at login: kept, and carried by every request header.
    void SetMcuSrcId(u32 dwSrcId);
    // Master and backup change places: addresses, nodes and source ids (the header too).
    void SwapMasterAndBackup();
    // Hands a notification to the application's callback (none: dropped); 1.  The
    // asynchronous form reports the same way, on the calling thread.
    int NotifUI(u32 dwEvent, tagMcsParam& tParam, int nReserved = 0);
    int NotifUIAsyn(u32 dwEvent, tagMcsParam& tParam, CConfId cConfId);
    // Dispatch of one message on the platform thread (session_dispatch.cpp).
    void OnDealMsg(CMessage* pcMsg, CMsgHandler* pcIns);
    void OnIdle(CMessage* pcMsg, CMsgHandler* pcIns);
    void OnNormal(CMessage* pcMsg, CMsgHandler* pcIns);
    void OnMcMsg(CMessage* pcMsg, CMsgHandler* pcIns);
    bool FilterMsg(CMessage* pcMsg);  // true: on the drop list
    bool CheckMsgLen(const CServMsg& cMsg, int nMax, int nMin);

    // ---- Updaters: extended conference information and address-book packing (static,
    // no session state, no lock; session_confex_pack.cpp, session_addr_pack.cpp).
    // The block: u16 length L, then tagged elements; at most 1430 bytes written.
    static u32 PackConfInfoEx(const unsigned char* pbyBuf, CTemSchConf* pcTmpl);
    // Readers trusting the caller for L + 2 readable bytes; they return L + 2.
    static u16 UnPackConfInfoEx(CTemSchConf* pcTmpl, const unsigned char* pbyBlock);
    static u16 UnPackConfInfoEx(CConf* pcConf, const unsigned char* pbyBlock);
    // The same, never reading past dwAvail bytes (0 when the length word is not there).
    static u16 UnPackConfInfoEx(CTemSchConf* pcTmpl, const unsigned char* pbyBlock, u32 dwAvail);
    static u16 UnPackConfInfoEx(CConf* pcConf, const unsigned char* pbyBlock, u32 dwAvail);
    // Wire entry (143 bytes) and group (809 bytes) with their name tails; the size
    // written (0 for a null output).
    static u32 PackTMcuAddrEntryV1(const TMcuAddrEntryV1& tEntry, unsigned char* pbyOut);
    static u32 PackTMcuAddrGroupV1(const TMcuAddrGroupV1& tGroup, unsigned char* pbyOut);
    // Fill the record from a body of wLen bytes; 0 (record untouched) when the body
    // is shorter than the fixed part.
    static BOOL32 UnPackTMcuAddrEntryV1(TMcuAddrEntryV1& tEntry, const unsigned char* pbyBody, u16 wLen);
    static BOOL32 UnPackTMcuAddrGroupV1(TMcuAddrGroupV1& tGroup, const unsigned char* pbyBody, u16 wLen);

    // ---- Updaters: conference state (session_updaters_conf.cpp) and terminals
    // (session_updaters_mt.cpp).  Platform application thread; changes under the data
    // lock; a conference id not stored changes nothing (but UpdateConfInfo stores it).
    // Where a handler reports, the data is staged in g_abyBufToUi and tParam.
    BOOL32 UpdateConfInfo(CServMsg& cMsg, tagMcsParam& tParam, int nCreated);  // 1 stored, 0 ignored
    static void CheatConfInfo(TConfInfo& tInfo, int nSend);
    void UpdateConfStatus(CConfId& cId, TConfStatus& tStatus);
    void UpdateLockInfo(CServMsg& cMsg);
    void UpdateSMcuLockStatus(CServMsg& cMsg, tagMcsParam& tParam);
    u32 UpdateMixParam(CServMsg& cMsg, tagMcsParam& tParam);  // body length + 16
    void UpdateConfExtInfo(CServMsg& cMsg, tagMcsParam& tParam);
    BOOL32 UpdateMcuMediaSrc(CServMsg& cMsg, tagMcsParam& tParam);  // 1: a media source changed
    void UpdateMtMultiTvWallStatus(TVMPParam* ptParam, int nStop);
    void UpdateMtMultiTvWallStatus(const TVmpStatus* ptStatus, int nStop);
    // 0 when the list failed a check: nothing applied, an empty list staged.
    BOOL32 UpdateMtList(CServMsg& cMsg, tagMcsParam& tParam, int nRequest);
    void UpdateConfAllMtInfo(CServMsg& cMsg, tagMcsParam& tParam);
    void UpdateMtStatus(const CConfId& cId, const TMtStatus* ptList, int nNum, TMt tMcu);
    u16 UpdateMtStatus(const CConfId& cId, const TMtStatus* ptList, int nNum, u8* pbyChanged, TMt tMcu);
    void UpdateMtVersion(const CConfId& cId, const TMtExt2* ptList, int nNum);
    u32 UpdateMtAlias(CServMsg& cMsg, tagMcsParam& tParam);  // body length + 16
    void UpdateAllMtAlias(CServMsg& cMsg);
    void SetMtHasShow(const CConfId& cId, const TMt& tMt, int nShown);

    // ---- Queries (session_queries.cpp): deep copies made under the data lock into the
    // caller's record; 12011 for a null destination (nothing locked) or a miss.
    u16 GetConfTable(CConfTable* pcOut);
    CConfTable* GetConfTable() { return &m_cConfTable; }  // the live table, not locked
    u16 GetConf(const CConfId& cId, CConf& cOut);         // a miss leaves cOut SetNull
    u16 GetConfByE164(const char* pszE164, CConf& cOut);  // conferences in use only
    u16 GetConfTemSchTable(CConfTemSchTable* pcOut);
    u16 GetConfTempByConfId(const CConfId& cId, CTemSchConf& cOut);
    u16 GetScheduleConfByConfId(const CConfId& cId, CTemSchConf& cOut);
    u16 GetPeriTable(CPeriTable* pcOut);
    u16 GetMcu(tagMcuExt* ptOut);
    u16 GetAddrBook(CMcuAddrBook* pcOut);
    u16 GetUserManage(CUserManage* pcOut);
    u16 GetVcsUserManage(CVcsUserManage* pcOut);
    u16 GetRecFileList(TplArray<tagRecFileInfo>& cOut);
    // ---- Settings and accessors (session_accessors.cpp).  No lock: pointers are into the
    // live session, read and changed under LockData/UnlockData from other threads.
    void SetMcuVer(u8 by) { m_byMcuVer = by; }
    u8 GetMcuVer() const { return m_byMcuVer; }
    s64 GetTimeSpan() const { return m_tTimeSpan; }
    // Local time minus the MCU's, in seconds; a time that cannot be converted keeps it.
    void SetTimeSpan(const TZavTime* ptMcuTime);
    void SetShowNextTimeMaxConf(int n) { m_bShowNextTimeMaxConf = n; }
    int GetShowNextTimeMaxConf() const { return m_bShowNextTimeMaxConf; }
    void SetShowNextTimeRejected(int n) { m_bShowNextTimeRejected = n; }
    int GetShowNextTimeRejected() const { return m_bShowNextTimeRejected; }
    void SetShowNextTimeRefuseHigherMcu(int n) { m_bShowNextTimeRefuseHigherMcu = n; }
    int GetShowNextTimeRefuseHigherMcu() const { return m_bShowNextTimeRefuseHigherMcu; }
    void SetTypeOfDsc(u8 by) { m_byTypeOfDsc = by; }
    u8 GetTypeOfDsc() const { return m_byTypeOfDsc; }
    void SetDscIP(u32 dw) { m_dwDscIP = dw; }
    u32 GetDscIP() const { return m_dwDscIP; }
    void SetDscInnerIP(u32 dw) { m_dwDscInnerIP = dw; }
    u32 GetDscInnerIP() const { return m_dwDscInnerIP; }
    void SetMcuInnerIP(u32 dw) { m_dwMcuInnerIP = dw; }
    u32 GetMcuInnerIP() const { return m_dwMcuInnerIP; }
    void SetDscInnerMask(u32 dw) { m_dwDscInnerMask = dw; }
    u32 GetDscInnerMask() const { return m_dwDscInnerMask; }
    void SetMcuVelqbPfmFilter(const TMcuVelqbPfmFilter& t) { m_tMcuVelqbPfmFilter = t; }
    TMcuVelqbPfmFilter* GetMcuVelqbPfmFilter() { return &m_tMcuVelqbPfmFilter; }
    void SetHaveStartedWizard(int n) { m_bHaveStartedWizard = n; }
    int GetHaveStartedWizard() const { return m_bHaveStartedWizard; }
    void SetAutoStartedWizard(int n) { m_bAutoStartedWizard = n; }
    int GetAutoStartedWizard() const { return m_bAutoStartedWizard; }
    void SetBeReadyForWizard(int n) { m_bBeReadyForWizard = n; }
    int GetBeReadyForWizard() const { return m_bBeReadyForWizard; }
    void SetInsId(u16 w) { m_wInsId.store(w); }
    void SetMcuIp(u32 dw) { m_dwMcuIp = dw; }
    u32 GetMcuIp() const { return m_dwMcuIp; }
    void SetBakMcuIp(u32 dw) { m_dwBakMcuIp = dw; }
    u32 GetBakMcuIp() const { return m_dwBakMcuIp; }  // 0: no backup MCU
    void SetUserManage(const CUserManage& c) { m_cUserManage = c; }
    CUserManage* GetUserManage() { return &m_cUserManage; }
    void SetVcsUserManage(const CVcsUserManage& c) { m_cVcsUserManage = c; }
    CVcsUserManage* GetVcsUserManage() { return &m_cVcsUserManage; }
    CPeriTable* GetPeriTable() { return &m_cPeriTable; }
    THduStyleCfgInfo* GetHduStyle(u8 byIndex) { return byIndex < 16 ? &m_atHduStyle[byIndex] : nullptr; }
    void SetHduStyle(u8 byIndex, const THduStyleCfgInfo& t);
    // All sixteen zeroed, then at most sixteen of the list copied in (none: nothing).
    void SetHduStyle(const THduStyleCfgInfo* ptList, u8 byNum);
    CMcuCfg* GetMcuCfg() { return &m_cMcuCfg; }
    tagMonitorParam* GetMonitorParam(u8 byChannel) { return byChannel < 16 ? &m_atMonitorParam[byChannel] : nullptr; }
    // Channel 0..15: zeroed, then copied from the record when there is one.
    BOOL32 SetMonitorParam(u8 byChannel, const tagMonitorParam* ptParam);
    TVmpStyleCfgInfo* GetVmpStyle(u8 byIndex) { return byIndex < 5 ? &m_atVmpStyle[byIndex] : nullptr; }
    void SetVmpStyle(u8 byIndex, const TVmpStyleCfgInfo& t);
    // None or a count of 0: nothing; else all five zeroed and at most five copied in.
    void SetVmpStyle(const TVmpStyleCfgInfo* ptList, u8 byNum);

    // ---- Account, MCU and peripheral updaters (session_updaters_account.cpp): whole
    // records within the body only; user records by m_dwMcuAppId (75: 273 bytes, else 531).
    u32 UpdateUserTable(const CMessage* pcMsg);  // 0
    void UpdateUserGroupTable(const CMessage* pcMsg);
    void SetMcuCfg(const TMt& tMt);              // no lock
    // The MCU status into m_cMcuCfg's status block, field by field from the wire layout
    // (TMcuStatus, mcu_records.h).  nExtended 0: the status body of dwStatusLen bytes, read
    // as zero-padded to 1591.  Otherwise the extension body (u8 n, n TMt, n state bytes,
    // n u32) is added behind the kept entries, at most 192 in all; an extension that does
    // not hold its n entries is dropped and counted.  No lock: the caller holds the data
    // lock.  Returns the kept value of the status's last u16 (host order).
    u16 UpdateMcuStatus(const u8* pbyStatus, u32 dwStatusLen, const u8* pbyExt, u32 dwExtLen, int nExtended);
    static constexpr u32 kMcuStatusLen = 1591;  // the status body
    // Bodies an updater dropped because they did not hold what they claimed.
    u32 GetDroppedBodies() const { return m_dwDroppedBodies.load(); }
    void UpdatePeriStatus(const TPeriEqpStatus* ptStatus);
    void UpdateVmpInfo(const TPeriEqpStatus* ptStatus, TplArray<TPeriEqpStatus>& cVmpList);
    u16 GetTwPollParam(CTwPollParam* pcOut);     // 12011 for null

    // ---- Template and schedule updaters (session_updaters_temsch.cpp).  Every part is
    // read inside the body: a terminal list that does not end at its stated length, or any
    // part running past the body, frees the slot (0, counted as dropped).  Both stage
    // the conference id and the slot's 1123-byte conference info (1139 bytes).
    BOOL32 UpdateTemSchInfo(CServMsg& cMsg, tagMcsParam& tParam);  // 1 stored, else 0
    // The groups of a dispatching-console template from the reassembled packet; a wrong
    // length, a first group other than "BaseGroup" or a group past the data leaves the
    // group list empty (0).  1 when handled.
    BOOL32 UpdateVcsGrpInfo(CServMsg& cMsg, tagMcsParam& tParam, tagDataPtr tData);

    // ---- Schema updaters of a dispatching console (session_updaters_schema.cpp): the
    // body staged behind the conference id; 0.
    u32 VcsUpdateSchema(CServMsg& cMsg, tagMcsParam& tParam);
    u32 VcsUpdateOneSchemaData(CServMsg& cMsg, tagMcsParam& tParam);
    u32 VcsUpdateSchemaData(CServMsg& cMsg, tagMcsParam& tParam);

    // ---- Terminal alias lookup (session_alias_lookup.cpp).  The readers and the
    // temporary alias take no lock (their callers hold the data lock); the application
    // forms GetMtAliasFromAddrBook* take it.  Addresses in host order.
    BOOL32 ReadAliasFromAddrbook(const CMt& cMt, u32 dwIp, TMtAlias& tAlias) const;
    BOOL32 ReadAliasFromAddrbookUsingIP(const CMt& cMt, u32 dwIp, TMtAlias& tAlias) const;
    BOOL32 ReadAliasFromAddrbook(const CMt& cMt, const char* pszE164, TMtAlias& tAlias) const;
    BOOL32 ReadAliasFromAddrbook(const CMt& cMt, u32 dwIp, const char* pszText, TMtAlias& tAlias) const;
    std::string GetNameFromAddrBookUsingIP(u32 dwIp) const;
    std::string GetNameFromAddrBookUsingE164(const char* pszE164) const;
    std::string GetNameFromAddrBookUsingAlias(const char* pszAlias) const;
    void GetMtTmpAlias(const CMt& cMt, TMtAlias& tAlias) const;
    void GetMtTmpAliasForGroupCall(const CMt& cMt, TMtAlias& tAlias) const { GetMtTmpAlias(cMt, tAlias); }
    u8 GetMtAliasFromAddrBook(const CMt& cMt, std::string& strText);
    TMtAlias GetMtAliasFromAddrBook(const CMt& cMt);
    u8 GetMtAliasFromAddrBookForGroupCall(const CMt& cMt, std::string& strText);
    TMtAlias GetMtAliasFromAddrBookForGroupCall(const CMt& cMt);

    u16 GetInsId() const { return m_wInsId.load(); }
    u16 GetState() const { return m_wState.load(); }
    void SetState(u16 w) { m_wState.store(w); }
    int GetTimerState() const { return static_cast<int>(m_emTimerState.load()); }
    void SetTimerState(int n) { m_emTimerState.store(static_cast<u32>(n)); }
    int GetMsTimerState() const { return static_cast<int>(m_emMsTimerState.load()); }
    void SetMsTimerState(int n) { m_emMsTimerState.store(static_cast<u32>(n)); }
    u16 GetSerialNo() const;
    u32 GetMcuAppId() const { return m_dwMcuAppId; }

    // ---- Conference and terminal requests (session_conf_req*.cpp).  Each returns 0 when
    // posted, else 12017, 12010, 12011 (argument refused, nothing posted) or 12013.
    // Conference management.
    u16 CreateConfReq(const TConfInfo& tInfo, const u8* pbyPack, int nLen);
    u16 CreateConfCmdReq(const TConfInfo& tInfo, const u8* pbyPack, int nLen);
    u16 ModifyConfReq(const TConfInfo& tInfo, const u8* pbyPack, int nLen);
    u16 ModifyConfCmdReq(const TConfInfo& tInfo, const u8* pbyPack, int nLen);
    u16 HoldConfByTemplateReq(CConfId& cId, const TZavTime* ptStart, const TDurationDate* ptDate);
    u16 ReleaseConfReq(const CConfId& cId, u8 byTakeMode);
    u16 ChgConfLockModeReq(const CConfId& cId, u8 byLockMode);
    u16 ChgConfPwdReq(const CConfId& cId, const char* pszPwd);
    u16 EnterConfPwdCmd(const CConfId& cId, const char* pszPwd);
    u16 RefuseEnterConfPwdCmd(const CConfId& cId);
    u16 SaveConfReq(const CConfId& cId, int bSave);
    u16 DelayConfReq(const CConfId& cId, u16 wDelay);
    // Terminals, monitors and HDUs.
    u16 AddMtReq(const CConfId& cId, const TMt& tMcu, const TAddMtInfo* ptInfo, int nNum);
    u16 AddMtReq(const CConfId& cId, const TMt& tMcu, const TAddMtInfoEx* ptInfo, int nNum);
    u16 DelMtReq(const CConfId& cId, const TMt& tMt);
    u16 CallMtReq(const CConfId& cId, const TMt& tMt);
    u16 SetCallModeReq(const CConfId& cId, const TMt& tMt, u8 byMode);
    u16 DropMtReq(const CConfId& cId, const TMt& tMt);
    u16 GetMtListCmd(const CConfId& cId, const TMt& tMcu);
    u16 SetMtBitrateCmd(const CConfId& cId, const TMt& tMt, u16 wBitrate);
    u16 StartMtSeeReq(const CConfId& cId, const TMt& tSrc, const TMt& tDst, u8 byMode);
    u16 StopMtSeeReq(const CConfId& cId, const TMt& tMt, u8 byMode);
    u16 GetMtAliasReq(const CConfId& cId, const TMt& tMt);
    u16 GetMtAliasListReq(const CConfId& cId, const TMt& tMcu);
    u16 GetMtAliasListCmdReq(const CConfId& cId, const TMt& tMcu);
    u16 StartMonitorReq(u8 byChannel, const CConfId& cId, const TMt& tMt, u8 byMode);
    u16 StopMonitorReq(u8 byChannel, u8 byMode);
    u16 SwitchMonitorReq(u8 byChannel);
    u16 StopAllMonitorCmd();
    u16 SetChannelVolumeReq(const CConfId& cId, const THduVolumeInfo& tInfo);
    u16 StartHduBatchPollReq(const CConfId& cId, const THduPollSchemeInfo& tInfo);
    u16 StopHduBatchPollReq(const CConfId& cId);
    u16 PauseHduBatchPollReq(const CConfId& cId);
    u16 ResumeHduBatchPollReq(const CConfId& cId);
    // Chairman, speaker, messages and polls.
    u16 SpecChairmanReq(const CConfId& cId, const TMt& tMt);
    u16 CancelChairmanReq(const CConfId& cId);
    u16 SetChairmanModeCmd(const CConfId& cId, int bOn);
    u16 SpecSpeakerReq(const CConfId& cId, const TMt& tMt);
    u16 CancelSpeakerReq(const CConfId& cId);
    u16 ForceSeeSpeakerCmd(const CConfId& cId, int bOn);
    u16 ChgVacHoldTimeReq(const CConfId& cId, u8 byTime);
    u16 VmpSelReq(const CConfId& cId, const TMt& tMt, u8 byVmpId);
    u16 SendMsgVmpPriseizeAck(const CConfId& cId, const u8& byVmpId, TMt& tMt, u16 wNum,
                              TplArray<TSeizeChoice>& cChoices);
    u16 SendMsgVmpPriseizeNAck(const CConfId& cId, const u8& byVmpId, TMt& tMt);
    u16 SendMsgCmd(const CConfId& cId, const TMt* ptMt, u16 wNum, const CRollMsg& cMsg);
    u16 StartConfPollCmd(const CConfId& cId, u8 byMode, u32 dwNum, const TMtPollParam* ptParam, u16 wNum);
    u16 ChangeConfPollParamCmd(const CConfId& cId, u8 byMode, u32 dwNum, const TMtPollParam* ptParam, u16 wNum);
    u16 PauseConfPollCmd(const CConfId& cId);
    u16 ResumeConfPollCmd(const CConfId& cId);
    u16 StopConfPollCmd(const CConfId& cId);
    u16 SpecPollPosReq(const CConfId& cId, const TMt& tMt);
    u16 GetConfPollParamReq(const CConfId& cId);
    u16 StartTwPollCmd(const CConfId& cId, const TTvWallPollInfo& tInfo, const TMtPollParam* ptParam, u16 wNum);
    // Terminal control.
    u16 GetMtBitrateReq(const CConfId& cId, const TMt& tMt);
    u16 GetMtVersionReq(const CConfId& cId, const TMt& tMt);
    u16 SetMtVideoSrcCmd(const CConfId& cId, const TMt& tMt, u8 bySrc);
    u16 MtQuietReq(const CConfId& cId, u8 byNum, const TMt* ptMt, int bOn);
    u16 MtDumbReq(const CConfId& cId, u8 byNum, const TMt* ptMt, int bOn);
    u16 CameraCtrlStartCmd(const CConfId& cId, const TMt& tMt, u8 byType);
    u16 CameraCtrlStopCmd(const CConfId& cId, const TMt& tMt, u8 byType);
    u16 CameraMoveToPosCmd(const CConfId& cId, const TMt& tMt, u8 byPos);
    u16 CameraSaveToPosCmd(const CConfId& cId, const TMt& tMt, u8 byPos);
    u16 MatrixGetAllScheCmd(const CConfId& cId, const TMt& tMt);
    u16 MatrixGetOneScheCmd(const CConfId& cId, const TMt& tMt, u8 byIndex);
    u16 MatriSaveScheCmd(const CConfId& cId, const TMt& tMt, const tagITInnerMatrixScheme& tScheme);
    u16 MatrixSetCurScheCmd(const CConfId& cId, const TMt& tMt, u8 byIndex);
    u16 MatrixGetCurScheCmd(const CConfId& cId, const TMt& tMt);
    u16 SetMtVolumeCmd(const CConfId& cId, const TMt& tMt, u8 byType, u8 byVolume);
    u16 VideoExGetAllInfoCmd(const CConfId& cId, const TMt& tMt);
    u16 ViedeoExSetInfoCmd(const CConfId& cId, const TMt& tMt, const tagITVideoSourceInfo& tInfo);
    u16 ViedeoExSelectSrcCmd(const CConfId& cId, const TMt& tMt, u8 byIndex);
    u16 LockSMcuReq(const CConfId& cId, const TMt& tMt, int bLock);
    u16 ReqMtIKeyCmd(const CConfId& cId, const TMt& tMt, u8 byArg);
    // Mixing, VAC, VMP and TV walls.
    u16 StartEntireMixReq(const CConfId& cId, u8 byFirst, u8 bySecond);
    u16 StopMixReq(const CConfId& cId);
    u16 AddMixMemberCmd(const CConfId& cId, const TMt* ptMt, u32 dwNum, u8 byFirst, u8 bySecond, int bAdd);
    u16 RemoveMixMemberCmd(const CConfId& cId, const TMt* ptMt, u32 dwNum);
    u16 ReplaceMixMemberCmd(const CConfId& cId, const TMt* ptOld, const TMt* ptNew);
    u16 ModifyMixDelayTimeReq(const CConfId& cId, u16 wDelay);
    u16 StartVacReq(const CConfId& cId, u8 byFirst, u8 bySecond);
    u16 StopVacReq(const CConfId& cId);
    u16 StartVmpReq(const CConfId& cId, const TVMPParam_25Mem& tParam, u8 byVmpId);
    u16 StopVmpReq(const CConfId& cId, u8 byVmpId);
    u16 ChgVmpParamReq(const CConfId& cId, const TVMPParam_25Mem& tParam, u8 byVmpId);
    u16 StartVmpBrdstReq(const CConfId& cId, u8 byVmpId);
    u16 StopVmpBrdstReq(const CConfId& cId, u8 byVmpId);
    u16 StartTvWallReq(const CConfId& cId, const TMt& tWall, const TTWMember& tMember, u8 byChannel);
    u16 StartHDTvWallReq(const CConfId& cId, const TMt& tHdu, const TTWMember& tMember, u8 byChannel, u8 bySecond,
                         u8 byThird);
    u16 StopTvWallReq(const CConfId& cId, const TMt& tWall, u8 byChannel);
    u16 StopHDUTvWallReq(const CConfId& cId, const TMt& tHdu, u8 byChannel, u8 bySecond);
    u16 TwChnlChangeModeCmd(const CConfId& cId, u8 byEqpId, u8 byChannel, u8 byUnused, u8 byMode);
    u16 StartMultiTvWallReq(const CConfId& cId, const TVMPParam& tParam);
    u16 ChgMultiTvWallParamReq(const CConfId& cId, const TVMPParam& tParam);
    u16 StopMultiTvWallReq(const CConfId& cId);
    // Online VMPs of the peripheral table (with bIdleOnly: byte 7 zero only).
    TplArray<TPeriEqpStatus> GetVmpOnlineArray(int bIdleOnly);
    // Recording and playback.
    u16 StartRecReq(const CConfId& cId, const TMt& tMt, const TMt& tRecorder, const tagRecParam& tParam,
                    const TVideoStreamCap& tDsCap, const TAudioTypeDesc& tAudio, const char* pszName, TMtAlias tVrs);
    u16 StartRecReq(const CConfId& cId, const TMt& tMt, const TMt& tRecorder, const TRecStartPara& tParam,
                    const char* pszName);
    u16 PauseRecReq(const CConfId& cId, const TMt& tRecorder);
    u16 ResumeRecReq(const CConfId& cId, const TMt& tRecorder);
    u16 StopRecReq(const CConfId& cId, const TMt& tRecorder);
    u16 GetRecProgCmd(const CConfId& cId, const TMt& tRecorder);
    u16 StartPlayReq(const CConfId& cId, const TMt& tPlayer, int bFlag, const char* pszName, const TMtAlias& tVrs,
                     u32 dwArg);
    u16 PausePlayReq(const CConfId& cId, const TMt& tPlayer);
    u16 ResumePlayReq(const CConfId& cId, const TMt& tPlayer);
    u16 StopPlayReq(const CConfId& cId, const TMt& tPlayer);
    u16 SeekPlayReq(const CConfId& cId, const TMt& tPlayer, const TRecProg& tProg);
    u16 GetPlayProgCmd(const CConfId& cId);
    // Recording file lists and file operations.  The five list commands post in any state
    // and never take the request lock (the file-list handler calls them under the data lock).
    u16 GetGrpRecFileCmd(const TMtAlias& tVrs, u32 dwGrpId, CConfId* pcId, u32 dwStart, u32 dwCount);
    u16 GetVrsGrpCmd(const CConfId* pcId, const TMtAlias& tVrs, u32 dwStart, u32 dwCount);
    u16 GetAllRecFileCmd(const TMt& tRecorder, const CConfId* pcId);
    u16 CloseListRecordCmd(const TMtAlias& tVrs, const CConfId& cId);
    u16 GetVrsStatusCmd(u8 byFirst, u8 bySecond, CConfId cId, const TMt& tMt);
    u16 DeleteRecFileReq(const TMt& tRecorder, const char* pszName, const char* pszDir);
    u16 PublishRecFileReq(const TMt& tRecorder, const char* pszName, u8 byMode, const char* pszDir);
    u16 CancelRecFilePublishReq(const TMt& tRecorder, const char* pszName, const char* pszDir);
    u16 ModifyRecFileReq(const TMt& tRecorder, const char* pszOld, const char* pszNew, const char* pszDir);
    // The live registry (the caller holds the data lock), or a copy of it (12011 for null).
    CRecorderMgr* GetRecorderMgr() { return &m_cRecorderMgr; }
    u16 GetRecorderMgr(IRecorderMgr* pcOut);
    // ---- end of conference and terminal requests

    // Print switches (debug commands, the adapter).  One call sets the seven families.
    static std::atomic<u8> s_bPrtMcuMsg, s_bPrtConfMsg, s_bPrtMtMsg, s_bPrtUserMsg, s_bPrtAddrMsg, s_bPrtPeriMsg,
        s_bPrtIntTestMsg;
    static std::atomic<u8> s_bPrtMcuMsgBody, s_bPrtMcsMsgBody, s_bPrtConfMsgBody, s_bPrtmtMsgBody,
        s_bPrtperimsgBody, s_bPrtTvwMsgBody;
    static std::atomic<u32> s_bSaveMessageToFile;
    static void SetAllMsgPrint(bool bOn);
    static u8 s_wHbTimes;
    static u16 s_wHbTimeOuts;
    static u16 s_wMtTestIpPort;
    static void (*s_lpFuncCheatConfInfo)(TConfInfo&, int);
    static void SetCheatConfInfoFunc(void (*pf)(TConfInfo&, int)) { s_lpFuncCheatConfInfo = pf; }

    // Members, in the order the session keeps them.
    u8 m_abyMsgBuf[kBufToUiSize];
    CMcuCfg m_cMcuCfg;
    TVmpStyleCfgInfo m_atVmpStyle[5];
    THduStyleCfgInfo m_atHduStyle[16];
    CPeriTable m_cPeriTable;
    CRecorderMgr m_cRecorderMgr;
    CUserManage m_cUserManage;
    CVcsUserManage m_cVcsUserManage;
    u32 m_dwMcuIp = 0;
    u32 m_dwBakMcuIp = 0;
    std::atomic<u16> m_wInsId{0};
    BOOL32 m_bBeReadyForWizard = 0, m_bHaveStartedWizard = 0, m_bAutoStartedWizard = 0;
    TMcuVelqbPfmFilter m_tMcuVelqbPfmFilter;
    u8 m_byTypeOfDsc = 20;
    u32 m_dwDscIP = 0, m_dwDscInnerIP = 0, m_dwMcuInnerIP = 0, m_dwDscInnerMask = 0;
    BOOL32 m_bShowNextTimeRefuseHigherMcu = 1, m_bShowNextTimeRejected = 1, m_bShowNextTimeMaxConf = 1;
    tagMonitorParam m_atMonitorParam[16];
    CConfTable m_cConfTable;
    CServMsg m_cRecvMsg;
    tagMcsParam m_tRecvParam;
    CConfTemSchTable m_cConfTemSchTable;
    CTwPollParam m_cTwPollParam;
    CMcuAddrBook m_cAddrBook;
    std::list<std::pair<CConfId, TVmpPollParam>> m_lstVmpPollParam;
    // The two mix buffers: cleared at construction, by Free, by a whole-conference mix
    // request and by its replies.
    u8 m_abyMixBuf[9216] = {};
    u8 m_abyMixBufEx[96] = {};
    void ClearMixBuffers() {
        memset(m_abyMixBuf, 0, sizeof m_abyMixBuf);
        memset(m_abyMixBufEx, 0, sizeof m_abyMixBufEx);
    }
    u8 m_atMonitorSwap[2][26];
    // No storage until a file list arrives (ten 251 KB records would be 2.5 MB a session),
    // as after Free.
    TplArray<tagRecFileInfo> m_tRecFileList{0, 10};
    s64 m_tTimeSpan = 0;
    std::atomic<u32> m_dwMcuNode{0};
    u32 m_dwMcuSrcId = 0;
    std::atomic<u32> m_dwBakMcuNode{0};
    u32 m_dwBakMcuSrcId = 0;
    u16 m_wMcuPort = 0;
    char m_achUserName[32], m_achUserName2[32], m_achPassword[32];
    // The logged-in user's group (byte 146 of the login acknowledgement), stamped into the
    // conferences this console creates; survives Free.
    u8 m_byLoginUsrGrpId = 0;
    u8 m_byMcuVer = 0;
    std::recursive_mutex m_tDataLock;
    std::recursive_mutex m_tReqLock;
    std::atomic<u32> m_emTimerState{0};
    std::atomic<u32> m_emMsTimerState{0};
    std::atomic<u16> m_wState{PELMO_STATE_IDLE};
    CMsgHeadInfo m_tHeadInfo;
    u32 m_dwLocalIp = 0;
    u16 m_wLocalPort = 0;
    u8 m_bUserDisconnect = 0;
    u8 m_bBakMcuDropped = 0;
    u32 m_dwFirstConnectTick = 0;
    std::atomic<bool> m_bBakThreadRunning{false};
    std::atomic<bool> m_bBakThreadStop{false};
    std::thread m_hBakMcuThread;
    std::atomic<bool> m_bClosing{false};  // 1156 being reported: the slot is not to be claimed
    u32 m_dwConnectFlag = 0;
    u32 m_dwMcuAppId = 75;
    u32 m_dwRecFileListState = 0;
    // Dispatching-console group data being collected; survives Free.
    std::unique_ptr<u8[]> m_pbyGrpInfoPkt;
    u32 m_dwGrpInfoPktLen = 0;
    u32 m_dwGrpInfoPktSize = 0;  // bytes allocated for the collection
    u16 m_awMonitorStopSeq[4] = {};  // monitor-stop reply sequencing
    // The address-book entry being added and its group index (none: 0xFFFFFFFF); survive Free.
    TMcuAddrEntryV1 m_tPendingAddrEntry;
    u32 m_dwPendingAddrGroupIdx = 0xFFFFFFFF;
    u32 m_dwCodePage = 1;
    // Byte 147 of the connect acknowledgement, kept as is.
    u8 m_byMcuExtByte = 0;
    std::atomic<u32> m_dwDroppedBodies{0};
    // Network capture: status, the pending capture command, its parameter.
    u8 m_byNetCapStatus = 0;
    u8 m_abyNetCapCmd[8] = {};
    u32 m_dwNetCapParam = 0;
    s64 m_tNetCapStartTime = 0;  // seconds since the epoch, when the MCU confirmed the capture
    FILE* m_pfLogFile = nullptr;
    std::mutex m_hLogFileSem;

    // ---- Account, MCU and dispatching-console requests (session_account_*.cpp) ----
    // The two checks of PostRequest alone (12017 unless bState is false, then 12010, with
    // their log lines), for builders that refuse an argument only after them.
    u16 CheckRequest(bool bState = true);
    // Users, address book, cascade view, network card.
    u16 GetPeriEqpReq(const TMt& tEqp);
    u16 AddUserReq(const CExUsrInfo& tUser);
    u16 AddUserReq(const CVCSUsrInfo& tUser);
    u16 AddUserGroupReq(const TUsrGrpInfo& tGroup);
    u16 ModifyUserGroupReq(const TUsrGrpInfo& tGroup);
    u16 DelUserGroupReq(u8 byGroupId);
    u16 DelUserReq(const CExUsrInfo& tUser);
    u16 DelUserReq(const CVCSUsrInfo& tUser);
    u16 ModifyUserReq(const CExUsrInfo& tUser);
    u16 ModifyUserReq(const CVCSUsrInfo& tUser);
    u16 AddrAddEntryReq(const TMcuAddrEntryV1& tEntry, int nGroupIdx);
    u16 AddrDelEntryReq(u32 dwIndex);
    u16 AddrModifyEntryReq(const TMcuAddrEntryV1& tEntry);
    u16 AddrAddGroupReq(const TMcuAddrGroupV1& tGroup);
    u16 AddrDelGroupReq(u32 dwIndex);
    u16 AddrModifyGroupReq(const TMcuAddrGroupV1& tGroup);
    u16 AddrAddGroupEntryReq(const TMcuAddrGroupV1& tGroup);
    u16 AddrDelGroupEntryReq(const TMcuAddrGroupV1& tGroup);
    u16 SpecOutViewReq(const CConfId& cConfId, const TMt& tMt);
    u16 CancelCascadeSpyReq(const CConfId& cConfId);
    u16 ModifyVelkINetCardReq(TMcuNetCfgEx& tCfg);
    // MCU management.
    u16 GetMcuCpuUsageReq();
    u16 GetMcuCpuUsageCmd();
    u16 GetMcuStatusReq();
    u16 GetMcuStatusCmd();
    u16 GetBrdCfgReq(TPeriEqpStatus* ptUnused);
    u16 GetMcuCfgReq();
    u16 OpenDebugModeCmd();
    u16 StopDebugModeCmd();
    u16 GetDebugModeReq();
    u16 RebootMcuCmd(u32 dwMpcIp);
    u16 GetMcuTimeReq();
    u16 GetMcuTimeReqCmd();
    u16 ModifyMcuTimeReq(const TZavTime& tTime);
    u16 RebootBrdReq(u8 byBrd);
    u16 UpdateBrdFileCmd(u8 byBrd, const std::vector<std::string>& vecFiles);
    u16 NPlusRollBackReq();
    u16 NPlusResetCmd();
    // MCU configuration changes.
    u16 ModifyMcuEqpCfgReq(const TMcuEqpCfg& tCfg);
    u16 ChangeHDUSchemeInfoReq(const THduStyleCfgInfo* ptSchemes, int nNum);
    u16 ModifyMcuBrdCfgReq(const CBrdCfg* ptBrds, int nBrd, const TEqpRecCfgInfo* ptRecs, int nRec,
                           const TEqpVrsRecCfgInfo* ptVrs, int nVrs, const TEqpBasHDCfgInfo* ptHdBas, int nHdBas,
                           const TVelkBDscMod* ptDsc, const TEqpMpuBasCfgInfo* ptUnused, u32 dwTimeOut);
    u16 ModifyMcuGeneralCfgReq(TMcuGeneralCfg& tCfg, TMcuGeneralCfgImp& tImp, int nFlag, u8 byByte,
                               TMultiEthManuNetAccess tPort1, TMultiEthManuNetAccess tPort2, TMcuNetCfg tUnused,
                               u32 dwTimeOut);
    // MCU maintenance.
    u16 GetLockInfoReq();
    u16 DownloadMcuCfg();
    u16 UploadMcuCfg(char* pchData, u32 dwLen);
    u16 DcsStatusReq(const TMt& tDcs);
    u16 UploadFileReq(u8 byType, std::vector<std::string>& vecNames);
    u16 UploadFilePackageReq(u8 byType, TDscUpdateReqHead& tHead, char* pchData);
    u16 UpdateTelnetLoginInfoReq(TLoginInfo& tInfo);
    u16 ModifyNetCardCfgReq(const TMcuNetCfg& tCfg);
    u16 GetNetCapStatusReq();
    u16 StartCapReq();
    u16 StopCapReq();
    u16 FlushLogFileCmd(const CConfId& cUnused);
    void RefreshLockConfStatus();
    void PrintInfo();
    // Roll call and schemas.
    u16 StartRollCallReq(const CConfId& cConfId, u8 byType);
    u16 StopRollCallReq(const CConfId& cConfId);
    u16 ChangeRollCallReq(const CConfId& cConfId, const TMt& tCaller, const TMt& tCalled);
    u16 AddSchemaReq(const char* pszName, std::vector<TMtVCSPlanAlias>& vecMt, const CConfId* pcConfId);
    u16 DeleteSchemaReq(const char* pszName, const CConfId* pcConfId);
    u16 ModifySchemaNameReq(const char* pszOld, const char* pszNew, const CConfId* pcConfId);
    u16 GetAllSchemaReq();
    u16 GetOneSchemaInfoReq(const CConfId* pcConfId);
    u16 VcsUpdateSchemaName(CServMsg& cMsg, tagMcsParam& tParam);
    // Dispatching-console conference requests.
    u16 VcsChangeModeReq(const CConfId& cConfId, u8 byMode);
    u16 VcsSchedulingMtReq(const CConfId& cConfId, const TMt& tMt, u8 byOprMode, u8 byCallMode);
    u16 VcsEnterConfReq(const CConfId& cConfId);
    u16 VcsQuitConfReq(const CConfId& cConfId);
    u16 VcsSoundControl(const CConfId& cConfId, u8 by1, u8 by2, u8 by3, u8 by4);
    u16 VcsCallGroupReq(const CConfId& cConfId, u8 byCount, tagCallGroupInfo* ptGroups);
    u16 VcsDropCallGroupMtReq(const CConfId& cConfId, u8 byCount, tagCallGroupInfo* ptGroups);
    u16 VcsStartChairPollReq(const CConfId& cConfId, u8 byValue);
    u16 VcsStopChairPollReq(const CConfId& cConfId);
    u16 VcsAddMtReq(const CConfId& cConfId, std::vector<TAddMtInfo>& vecMt);
    u16 VcsDeleteMtReq(const CConfId& cConfId, const TMt& tMt);
    u16 VcsNotifSlaveMcuOprConf(const CConfId& cConfId);
    u16 VcsUserSettingReq(const char* pchData, u32 dwLen);
    u16 VcsReleaseMtAck(const CConfId& cConfId, const TMt& tMt, const char* pszText);
    u16 VcsReleaseMtNack(const CConfId& cConfId, const TMt& tMt, const char* pszText);
    u16 VcsSendGrpInfoPktReq(const CConfId& cConfId, const u8* pbyPack, int nLen, u8 byTotal, u8 byCurrent);
    u16 VcsChgSpeakerModeReq(const CConfId& cConfId, u8 byMode);
    u16 VcsChgDualStatusReq(const CConfId& cConfId, u8 byStatus);
    u16 VcsAssignMtSendDualStream(const CConfId& cConfId, const TMt& tMt, u8 bySend);
    u16 VcsStartMonitorUnionReq(const CConfId& cConfId, TSwitchDstInfo& tDst);
    u16 VcsStopMonitorUnionReq(const CConfId& cConfId, TSwitchDstInfo& tDst);
    u16 VcsReplyMtJoinConf(const CConfId& cConfId, int nAccept, tagMtReqJionConfInfo tInfo);
    u16 VcsLockCallGroupCmd(const CConfId& cConfId);
    u16 VcsUnLockCallGroupCmd(const CConfId& cConfId);
    u16 GetVCSUserSettingReq();
    u32 UpdateApplySpeakerList(CServMsg& cMsg, tagMcsParam& tParam);
    // Dispatching-console TV-wall and entry requests.
    u16 VcsSetMtinTvWReq(const CConfId& cConfId, const std::vector<TSwitchInfo>& vecOnline);
    u16 VcsPutTwByEntryReq(const CConfId& cConfId, const TVCSEntryInfo& tEntry, const TSwitchInfo& tSwitch);
    u16 VcsSetMtinTvWReq(const CConfId& cConfId, const std::vector<TSwitchInfo>& vecOnline,
                         const std::vector<TVCSEntryInfo>& vecEntry, const std::vector<TSwitchInfo>& vecEntrySwitch);
    u16 VcsChgTwModeReq(const CConfId& cConfId, u8 byMode);
    u16 VcsTwAudioMixCmd(const CConfId& cConfId, u8 byValue);
    u16 VcsTwClearOneChnlCmd(const CConfId& cConfId, tagChnInfo tChn);
    u16 VcsTwClearAllCmd(const CConfId& cConfId);
    u16 VcsSchedMtByEntryReq(const CConfId& cConfId, const TVCSEntryInfo& tEntry, u8 byOprMode, u8 byCallMode);
    // TV-wall and VMP polling.
    u16 GetOneChnPollParamCmd(const CConfId& cConfId, const tagChnInfo& tChn);
    u16 BeginTwPollCmd(const CConfId& cConfId, const TTvWallPollParam& tParam);
    u16 ChangeTwPollCmd(const CConfId& cConfId, const TTvWallPollParam& tParam);
    u16 PauseTwPollCmd(const CConfId& cConfId, const tagChnInfo& tChn);
    u16 ResumeTwPollCmd(const CConfId& cConfId, const tagChnInfo& tChn);
    u16 StopTwPollCmd(const CConfId& cConfId, const tagChnInfo& tChn);
    u16 PauseVmpPollCmd(const CConfId& cConfId);
    u16 ResumeVmpPollCmd(const CConfId& cConfId);
    u16 StopVmpPollCmd(const CConfId& cConfId);
    u16 GetVmpPollParamReq(const CConfId& cConfId);
    u16 BeginVmpPollCmd(const CConfId& cConfId);
    void PushVmpPollParam(const CConfId& cConfId, const TVmpPollParam& tParam);
    u16 PopVmpPollParam(const CConfId& cConfId, TVmpPollParam* ptOut);
    void SetTwPollParam(TTvWallPollParam& tParam);
    // ---- end of account, MCU and dispatching-console requests ----

private:
    void CloseLogFile();
    void ConnectBckMcuThread();
    void StopBakThread();
    std::mutex m_tPostLock;  // innermost: running header, serial, the post itself
    // The serial as the post lock last left it, for the reply check on the platform
    // thread: it never waits for a post that is still writing its frame.
    std::atomic<u16> m_wSerialPosted{0};
};

// The session block: the 64 sessions and the per-slot texts the adapter fills.
struct TCtrlData {
    CMcuSession m_acMcuSession[MAX_MCU_SESSION];
    char m_aaszMcuName[MAX_MCU_SESSION][64];
    char m_aaszUserName[MAX_MCU_SESSION][32];
    char m_aaszMcuIp[MAX_MCU_SESSION][16];
    u16 m_awLocalPort[MAX_MCU_SESSION];
};

PELMO_EXPORT extern TCtrlData* g_ptCtrlData;
PELMO_EXPORT extern CPelmoApp* g_pcApp;
PELMO_EXPORT extern std::atomic<PMsgToPelmodll> g_pMsgToPelmodll;
PELMO_EXPORT extern u8 g_abyBufToUi[kBufToUiSize];
PELMO_EXPORT extern u16 g_nMcsVer;
// The password scramble byte: PELMO_PWD_SCRAMBLE (hex), default 0xA5, read at McsInit.
PELMO_EXPORT extern std::atomic<u8> g_byPwdScramble;
PELMO_EXPORT u8 ReadPwdScrambleSetting();

PELMO_EXPORT u16 McsInit(u16 a, int b);
PELMO_EXPORT u16 McsQuit();
PELMO_EXPORT void SetPelmodllCallBack(PMsgToPelmodll pf);
PELMO_EXPORT int GetNextFreeSession(const char* pszMcuIp, CMcuSession** ppOut);
// The session served by a platform instance (1..64), or null.
PELMO_EXPORT CMcuSession* GetSessionByIns(u16 wInsId);

#endif
