// The adapter: one object that implements the four views, connects and disconnects
// sessions, owns the monitor receivers and turns session notifications into the
// application's events.
#ifndef CONTROL_ADAPTER_PELMODLLADP_H
#define CONTROL_ADAPTER_PELMODLLADP_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "control/adapter/mcsmanager.h"
#include "control/adapter/notify_records.h"
#include "control/model/recorder.h"
#include "control/adapter/rtprcv.h"

struct tagMonitorParam;

class PELMO_EXPORT CMcsAdp final : public CMcsConnect,
                                   public CMcsConfOperation,
                                   public CMcsMtOperation,
                                   public CMcsPeriOperation {
public:
    CMcsAdp();
    ~CMcsAdp();

    // The one object and the extra views handed out (3 while the library runs).
    static CMcsAdp* m_cMcsAdp;
    static u32 m_dwCount;
    // Held shared while a notification is translated and exclusively while the object is
    // deleted, so a stop never pulls the adapter from under the sessions' thread.
    static std::shared_mutex s_tAdpLock;

    // Every view's first operation: drops one extra view, or deletes the object.
    void DestroyModule() override;
    // The connection view.
    u16 ConnectMcsServerReq(const char* pchServerIP, const char* pchUserName, const char* pchPwd,
                            CMcsCBHandler* pcHandler, int& nIndex) override;
    u16 DisconnectMcsServerReq(int nIndex) override;
    // The conference view.
    u32 CreateConfReq(const DCTConfInfo& tConfInfo, u8 byTakeMode, int nIndex) override;
    u32 ReleaseConfReq(const char* pchConfE164ID, u8 byTakeMode, int nIndex) override;
    u16 GetConfTablebyMCS(DCTConfTable& tTable, int nIndex) override;
    u16 GetConfInfo(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex) override;
    u16 GetJoinedMt(const char* pchConfE164ID, DCTJoinedMtTable& tTable, int nIndex, DCTMtInfo* ptMcuInfo) override;
    u16 GetConfCurBrdst(const char* pchConfE164ID, DCTMtInfo& tMt, int nIndex) override;
    u32 ForceSeeCurBrdstCmd(const char* pchConfE164ID, int bForce, int nIndex) override;
    u32 StartVacReq(const char* pchConfE164ID, int nIndex) override;
    u32 StopVacReq(const char* pchConfE164ID, int nIndex) override;
    u16 GetConfMode(const char* pchConfE164ID, DCTConfMode& tMode, int nIndex) override;
    u32 StartConfPollCmd(const char* pchConfE164ID, u8 byPollType, u32 dwPollTimes, DCTMtPollParam* ptList, u16 wMtNum,
                         u8 byPollMode, int nIndex, u8 byStartOrChange) override;
    u32 PauseConfPollCmd(const char* pchConfE164ID, int nIndex) override;
    u32 ResumeConfPollCmd(const char* pchConfE164ID, int nIndex) override;
    u32 StopConfPollCmd(const char* pchConfE164ID, int nIndex) override;
    u32 GetConfPollParamReq(const char* pchConfE164ID, int nIndex) override;
    u32 SpecPollMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    u16 GetConfTemTablebyMCS(DCTConfTemTable& tTable, int nIndex) override;
    u16 GetConfTemInfo(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex) override;
    u32 CreateConfByTem(const char* pchConfE164ID, int nIndex) override;
    u32 StartRollCallReq(const char* pchConfE164ID, u8 byType, int nIndex) override;
    u32 ChangeRollCallReq(const char* pchConfE164ID, DCTMtInfo* pchMtCaller, DCTMtInfo* pchMtCalled,
                          int nIndex) override;
    u32 StopRollCallReq(const char* pchConfE164ID, int nIndex) override;
    u16 GetMcuCodePage(u32& dwCodePage, int nIndex) override;
    u32 SetOutViewReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    u32 CancelOutViewReq(const char* pchConfE164ID, int nIndex) override;
    u16 GetConfLockInfo(const char* pchConfE164ID, int& nLockState, std::string& strLockUser, std::string& strLockAddr,
                        int nIndex) override;
    u16 GetMcuMonitorPort(u16& wPort, int nIndex) override;
    u16 SetStartMointorPort(u16 wPort) override;
    u16 StartMonitor(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode, int nIndex) override;
    u16 StartMonitorReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode,
                        PDCFrameCallBack pfCallBack, unsigned long dwContext, int nIndex) override;
    u16 StartMonitorVmpReq(const char* pchConfE164ID, u8 byChannel, PDCFrameCallBack pfCallBack,
                           unsigned long dwContext, int nIndex) override;
    u16 KeyFrameReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byParam, int nIndex) override;
    u16 VmpKeyFrameReq(const char* pchConfE164ID, int nIndex) override;
    u16 StopMonitor(const char* pchConfE164ID, u8 byChannel, u8 byMode, int nIndex) override;
    // The terminal view.
    u16 AddMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u16 wCallRate, u8 byCallMode, int nIndex,
                 DCTMtInfo* ptMcuInfo) override;
    u16 DelMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    u16 CallMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    u16 DropMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    u16 SetMtCallModeReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCallMode, int nIndex) override;
    u16 MtQuietReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bQuiet, int nIndex) override;
    u32 ALLMtQuietReq(const char* pchConfE164ID, int bVoiceControl, int nIndex) override;
    u16 MtDumbReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bDumb, int nIndex) override;
    u32 ALLMtDumbReq(const char* pchConfE164ID, int bVoiceControl, int nIndex) override;
    u16 SetMtVolumeCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVolumeTypeIn, u8 byVolume,
                       int nIndex) override;
    u16 CameraCtrlStartCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex) override;
    u16 CameraCtrlStopCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex) override;
    u16 CameraMoveToPosCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex) override;
    u16 CameraSaveToPosCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex) override;
    u16 GetMtStatus(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, DCTMtStatus& tStatus, int nIndex) override;
    u16 GetMtTypeReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8& byMtType, int nIndex) override;
    u16 SetMtVedioSrc(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int nIndex) override;
    u16 SendMsgCmd(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, const char* pMsgContent, u8 byMsgType,
                   u8 byRate, u8 byTimes, int nIndex) override;
    u16 StopMsgCmd(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, int nIndex) override;
    u16 SetSpeaker(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    u32 CancelSpeaker(const char* pchConfE164ID, int nIndex) override;
    u16 SetChairMan(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    u32 CancelChairMan(const char* pchConfE164ID, int nIndex) override;
    u16 GetMtBitrateReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    // The peripheral view.
    u32 StartVmpReq(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex) override;
    u32 StopVmpReq(const char* pchConfE164ID, int nIndex) override;
    u32 ChgVmpParamReq(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex) override;
    u16 SendDualStream(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bSend, int nIndex) override;
    u32 StartEntireMixReq(const char* pchConfE164ID, int bBroadcast, int nIndex) override;
    u32 StartPartMixReq(const char* pchConfE164ID, DCTMtInfo* ptMtList, u8 byMtNum, int bBroadcast,
                        int nIndex) override;
    u32 StopMixReq(const char* pchConfE164ID, int nIndex) override;
    u16 AddMixMemberCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    u16 RemoveMixMemberCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) override;
    u16 StartRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, const char* pchRecName, const char* pchFileName,
                    u8 byPublishMode, int bRecDual, int bRecordConf, int nIndex) override;
    u16 PauseRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                    int nIndex) override;
    u16 ResumeRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                     int nIndex) override;
    u16 StopRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                   int nIndex) override;
    u16 StartMtSee(const char* pchConfE164ID, DCTMtInfo* pchMtSrcInfo, u8 byMtSrcChan, DCTMtInfo* pchMtDstInfo,
                   u8 byMtDstChan, u8 byMode, int nIndex) override;
    u16 StopMtSee(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, u8 byMtSrcChan, u8 byMtDstChan, u8 byMode,
                  int nIndex) override;
    u32 BroadcastVmpReq(const char* pchConfE164ID, u8 byValue, int bStart, int nIndex) override;
    u16 GetPeriEqpReq(const char* pchPeriName, EmEqpType emType, int& bOnline, int nIndex) override;
    u16 StartSeeVmp(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bStart, int nIndex) override;
    u32 StartSeeMixer(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, int bStart, int nIndex) override;
    u16 GetOnlineRecName(const char* pchConfE164ID, DCTRecName* ptRecName, int& nCount, int nIndex) override;
    u16 GetUsefullRec(DCTRecName* ptRecList, int nCount, DCTRecName& tRecName, int nIndex) override;
    u16 GetHduStyleCfgInfo(DCTHduStyleCfgInfoList* ptList, int nIndex) override;
    u32 StartHDTVWallSwitch(const char* pchConfE164ID, DCTStartHduParam tParam, int nIndex) override;
    u32 StopHDTVWallSwitch(const char* pchConfE164ID, u16 wEqpAbsId, u8 byChanIdx, int nIndex) override;
    u16 GetHDTVWallList(DCTHduStatusList* ptList, int& nCount, int nIndex) override;
    u16 GetRecList(DCTRecStatusList* ptList, int nIndex) override;
    u16 StartTwPollCmd(const char* pchConfE164ID, DCTTwPollInfo& tPollInfo, DCTMtPollParam* ptList, u16 wMtNum,
                       int nIndex) override;
    u16 PauseTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) override;
    u16 ResumeTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) override;
    u16 StopTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) override;
    u16 GetTwPollParamCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) override;
    u16 SetHduVolumeInfoReq(const char* pchConfE164ID, DCTHduChnlVolumeInfo tInfo, int nIndex) override;
    // The common body of ALLMtQuietReq (bIsQuiet 1) and ALLMtDumbReq (0); pszFunc names
    // the caller in the log lines.
    u32 AllMtVoice(const char* pszFunc, const char* pchConfE164ID, int bVoiceControl, int bIsQuiet, int nIndex);
    // DCTVMPParam to the 25-member composition record; 0, 101 or the look-up's code.
    u16 GetVmpParam(const char* pszFunc, const char* pchConfE164ID, DCTVMPParam tParam, CConfId& cConfId,
                    TVMPParam_25Mem& tVmpParam, int nIndex);
    // Session notifications (registered with SetPelmodllCallBack); always 0.
    static u32 McsNotify(u32 dwIndex, u32 dwEventId, unsigned long dwParam, u32 dwReserved);
    // 1153: event 9 (10 for any other id); 195 when the application refuses it.
    u32 OnConnectRes(unsigned long dwParam, u32 dwEventId, u32 dwIndex);
    // 1156: the session's monitor receivers go first, then event 1 with the MCU's name.
    u32 OnMcuHuxDisconnect(unsigned long dwParam, u32 dwIndex);
    // The translators of session notifications to application events; each returns 0,
    // 101 for a null parameter or the handler's refusal (McsNotify drops the code).
    u32 OnCommonAck(unsigned long dwParam, u32 dwEvent, u32 dwIndex);
    u32 OnCommonNack(unsigned long dwParam, u32 dwEvent, u32 dwIndex);
    u32 OnOperationConfRes(unsigned long dwParam, u32 dwEvent, u32 dwIndex);
    u32 OnCreateConfByTemplateACK(unsigned long dwParam, u32 dwEvent, u32 dwIndex);
    u32 OnCreateConfNACK(unsigned long dwParam, u32 dwIndex);
    u32 OnReleaseConfNACK(unsigned long dwParam, u32 dwIndex);
    u32 OnStartRecNACK(unsigned long dwParam, u32 dwIndex);
    u32 OnCpsStatusNotify(unsigned long dwParam, u32 dwEventId, u32 dwIndex);
    u32 OnConfInfoNotify(unsigned long dwParam, u32 dwEventId, u32 dwIndex);
    u32 OnConfTemInfoNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnMtApplyNotify(unsigned long dwParam, u32 dwEvent, u32 dwIndex);
    u32 OnRecProgNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnMtBitrateNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnStartRollCallNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnChangeRollCallNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnCallMtFailedNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnSetMtCallModeAck(unsigned long dwParam, u32 dwIndex);
    u32 OnMtOnlineNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnMtStatusNotify(unsigned long dwParam, u32 dwReserved, u32 dwIndex);
    u32 OnMtCallModeNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnSeeMtAck(unsigned long dwParam, u32 dwIndex);
    u32 OnMtAudMuteAck(unsigned long dwParam, u32 dwIndex);
    u32 OnMtAudMuteNack(unsigned long dwParam, u32 dwIndex);
    u32 OnPollStatusNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnPollParamNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnTwPollParamNotify(unsigned long dwParam, u32 dwEventId, u32 dwIndex);
    u32 OnVmpParamNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnMixParamNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnSetHduVolumeAck(unsigned long dwParam, u32 dwIndex);
    u32 OnConfStatusNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnPeriEqpStatusNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnVrsStatusNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnUpdateRecListNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnHduStatusListNotify(unsigned long dwParam, u32 dwIndex);
    // One conference read for the status of several of its terminals: a single copy, its
    // composition status and (at first need) the peripheral table serve every terminal.
    struct TMtStatusSource {
        bool bRead = false;
        CConf* pcConf = nullptr;     // the conference of the number, or null
        u16 wConf = DC_ERR_NO_CONF;  // the look-up's code; 0 when the conference was found
        std::unique_ptr<CConf> pcOwn;
        std::unique_ptr<DCTConfVmpStatus> ptVmp;  // null when none could be read
        std::unique_ptr<CPeriTable> pcPeri;
        std::map<u16, std::vector<CMt>> mapMtList;  // terminal lists by MCU index, taken once
        // A copy of the conference of that number, as GetMtStatus looks it up.
        void Read(const char* pchConfE164ID, int nIndex);
        // A conference the caller holds that the look-up by number would find.
        void Use(CConf& cConf, const char* pchConfE164ID);
        // The terminals under that MCU index (empty without a conference).
        const std::vector<CMt>& MtList(u16 wMcuIdx);

    private:
        void Take(CConf* pc, const char* pchConfE164ID);
    };
    // GetMtStatus on a conference read once for several terminals (read at first use).
    u16 MtStatusIn(TMtStatusSource& tSource, const char* pchConfE164ID, DCTMtInfo* pchMtInfo, DCTMtStatus& tStatus,
                   int nIndex);
    // Recorders and HD TV walls to their exported records; 0, or 101 for a null source.
    u32 OnTransRecStatusForDLL(const TPeriEqpStatus* ptPES, DCTRecStatus& tStatus, u32 dwIndex);
    u32 OnTransRecStatusForDLL(CVrs* pcVrs, DCTRecStatus& tStatus, u32 dwIndex);
    u32 GetRecConfandMt(const TMt* ptMt, DCTRecChnnlStatus& tChnnl, CConfTable& cTable);
    u32 OnTransHduStatusForDLL(const TPeriEqpStatus* ptPES, DCTHduStatusList& tStatus, u32 dwIndex);
    // A refused event is logged and its code returned; else "[%s] is over".
    u32 ReportRet(const CAdpCheck& c, u32 dwRet);
    // Hands one event to the application's handler.  Without a handler the event is
    // dropped with a log line and CMcsCBHandlerImpl::kNoCallBack is returned.
    u32 CallBack(const char* pszFunc, u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex);
    // Monitor streams (adp_monitor.cpp).  1259: the channel's receiver set up, a key frame
    // asked for modes 1 and 3, event 107; 1260: event 108.  Nothing reports the stopped
    // notification; OnStopMonitiorNotify is kept for it.
    u32 OnStartMonitiorNotify(unsigned long dwParam, u32 dwIndex);
    u32 OnStopMonitorAck(unsigned long dwParam, u32 dwIndex);
    u32 OnStopMonitiorNotify(unsigned long dwParam, u32 dwIndex);
    u16 SetVorLaneParam(u8 byChannel, const tagMonitorParam* ptParam, int nIndex);
    // StartMonitorReq's callback slot and receiver (kept when there is one); 0 or 307.
    u16 OpenMonitor(CAdpCheck& c, u8 byChannel, PDCFrameCallBack pfCallBack, unsigned long dwContext, int nIndex);
    // The session's request; on 0 the channel's record takes the conference id.
    u16 RequestMonitor(CAdpCheck& c, u8 byChannel, const CConfId& cConfId, const TMt& tMt, u8 byMode,
                       bool bOver = true);
    // The wrappers' frame callback: runs on a media thread with g_lock held.
    static void CallBackProcFrame(TFrameInfo* ptFrame, u32 dwContext);
    // The adapter whose monitor slots frames reach; written under g_lock.
    static CMcsAdp* s_pcFrameAdp;
    // Destroys every monitor receiver and clears every monitor slot.
    void ClearParam();
    // Destroys the receiver of one session and channel and clears its slot.
    void ClearMonitor(int nIndex, int nChannel);

    std::atomic<CMcsCBHandler*> m_pcCBHandler{nullptr};
    // A login failure already reported as event 10 for the index: the node loss that
    // follows it is the same failure and must not be reported a second time.
    std::atomic<bool> m_abLoginFailReported[DC_MAX_SESSION] = {};
    // Written under g_lock (frames read them); m_tRcvLock keeps a receiver alive while an
    // operation uses it outside g_lock.
    std::mutex m_tRcvLock;
    CVorlaneRcv* m_apcMonitorRcv[DC_MAX_SESSION][DC_MAX_MONITOR_CHANNEL];
    TCbInfo m_atMonitorCb[DC_MAX_SESSION][DC_MAX_MONITOR_CHANNEL];
};

// The handler behind ConnectMcsSvrReq's plain C callback.
PELMO_EXPORT extern CMcsCBHandlerImpl g_cbhandler;
// Base of the sessions' local ports and of the monitor ports; 0 until the library starts.
PELMO_EXPORT extern std::atomic<u16> g_wStartIdelPort;
// PelmodllInit calls not yet matched by PelmodllQuit.
PELMO_EXPORT extern u32 s_dwInitCount;

#endif
