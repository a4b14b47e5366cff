// The four views of the adapter, the look-up bases they stand on, the manager that hands
// them to the exported functions, and the check sequence every request of a view runs.
//
// One object (CMcsAdp) implements all four views; each view pointer points at the
// matching base part of it.  The virtual operations are listed in slot order.
#ifndef CONTROL_ADAPTER_MCSMANAGER_H
#define CONTROL_ADAPTER_MCSMANAGER_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "control/adapter/commondata.h"
#include "control/adapter/conf_records.h"
#include "control/adapter/dclog.h"
#include "control/adapter/mt_records.h"
#include "control/model/conf_table.h"
#include "control/model/peri_table.h"
#include "control/model/temsch_table.h"

class CMcuSession;

// The connection view.
class PELMO_EXPORT CMcsConnect {
public:
    CMcsConnect() = default;
    CMcsConnect(const CMcsConnect&) = delete;
    CMcsConnect& operator=(const CMcsConnect&) = delete;

    virtual void DestroyModule() = 0;
    virtual u16 ConnectMcsServerReq(const char* pchServerIP, const char* pchUserName, const char* pchPwd,
                                    CMcsCBHandler* pcHandler, int& nIndex) = 0;
    virtual u16 DisconnectMcsServerReq(int nIndex) = 0;

    static CMcsConnect* CreateModule();

    // The first free slot (instance id 0) under m_cConnectLock; false when all are claimed.
    bool MyGetNextFreeSession(int& nIndex);
    // Base port + index x 160 in 16 bits.
    static u16 GetIdlePort(int nIndex);
    // Whether a claimed slot holds exactly this MCU address (under m_cConnectLock).
    bool isMcuConnect(const char* pchMcuIp, const char* pszFunc);
    // Copies address, name and user of the last connect request into slot i when claimed.
    void FillTCtrlData(int i);

    std::string m_strMcuIp;
    std::string m_strMcuName;  // nothing sets it; slot i's 64-character text gets it
    std::string m_strUserName;
    std::string m_strReserved;  // nothing sets it
    std::recursive_mutex m_cConnectLock;

protected:
    ~CMcsConnect() = default;
};

// Stateless look-ups behind the views: they turn the application's names (E164 numbers,
// DCTMtInfo) into copies of the session's records and the protocol's ids.  Table copies
// live on the heap and are released on every path; nothing is kept between calls.
class PELMO_EXPORT CMcsConfHandle {
public:
    // ---- session access: 1, or 0 for an index outside 0..63 or a slot without instance
    static int GetConfTable(int nIndex, CConfTable& cOut);
    static int GetConfTemTable(int nIndex, CConfTemSchTable& cOut);  // 0 also when the copy fails
    static int GetConfTempByConfId(int nIndex, const CConfId& cId, CTemSchConf& cOut);
    static int GetConf(const CConfId& cId, CConf& cOut, int nIndex);  // 1 found or not

    // ---- look-ups by name; pszFunc names the caller in the log lines
    // 101 null E164, 111 bad index or slot, 106 no such conference.
    static u16 GetConf(const char* pchConfE164ID, CConf& cOut, int nIndex);
    // 101, 265 invalid alias, 174 offline while bOnline, 175 no match.  pvecMt: the terminal
    // list of the entry's MCU index already taken from *pcConf (else it is taken here).
    static u16 GetMtInfo(const DCTMtInfo* ptMtInfo, CConf* pcConf, TMt& tMt, int bOnline, int nIndex,
                         const char* pszFunc = "CMcsConfHandle::GetMtInfo",
                         const std::vector<CMt>* pvecMt = nullptr);
    static u16 GetConfAndMt(const char* pchConfE164ID, CConfId& cConfId, const DCTMtInfo* ptMtInfo, TMt& tMt,
                            int bOnline, int nIndex, const char* pszFunc = "CMcsConfHandle::GetConfAndMt");
    // 1 for an IPv4, E164 or other alias text (read within 128 bytes), else 0.
    static int GetConfMtAlias(TMtAlias& tAlias, const char* pchAlias, size_t nWidth = 128);
    // E164, else dotted IPv4, else the name, at most nLen bytes, not terminated here:
    // callers pass a zeroed buffer and a length one below its size.
    static int GetMtAliasStr(const CMt& cMt, char* pchAlias, u32 nLen);
    static u16 GetConfTem(const char* pchConfE164ID, CTemSchConf& cOut, int nIndex,
                          const char* pszFunc = "CMcsConfHandle::GetConfTem");
    static u16 GetAllConfId(CConfId* pcIds, int& nNum, int nIndex);
    // The lowest serial number 0..99 no template, booking or conference uses; 0xFFFF.
    static u16 GetAvaliableE164(int nIndex);
    // The number from the eighth character on; -1 for null or shorter than 8.
    static int GetE164SerialNo(const char* pchE164, size_t nWidth = 17);
    static const char* GetCurrentUsrE164Prex(int nIndex);
    // The record of the user the session logged in as, from the user list the MCU sent
    // (a dispatching console's: its console-user part).  1 when found; 0 for an index
    // outside 0..63, a slot without instance, or a user the list does not hold (tUser is
    // then left as it was).
    static int GetCurrentUsr(CExUsrInfo& tUser, int nIndex);
    static u16 GetAudioBitrate(u8 byPayload, u8 byRateHint);
    static u16 GetMainAudioBitrate(const TConfInfo& tInfo);
    // The terminal body of a creation: u16 size, entries, the modules the record flags.
    // The buffer is allocated (new[]) for the caller; 101 when it cannot be.
    static u16 PackageMtList(const TConfInfo& tInfo, const TplArray<TAddMtInfo>& cMtList,
                             const TMultiTvWallModule& tTvWall, const tagMcsVmpModule& tVmp, u8*& pbyBody,
                             int& nLen);

    // ---- status records (the first four are exported directly)
    u16 GetConfVmpStatusList(const char* pchConfE164ID, DCTVmpStatusList* ptList, int nIndex);
    u16 GetConfVmpStatus(const char* pchConfE164ID, DCTConfVmpStatus& tStatus, int nIndex);
    // The same record read from a conference the caller already holds (found by that number).
    static u16 ConfVmpStatusOf(CConf& cConf, const char* pchConfE164ID, DCTConfVmpStatus& tStatus);
    u16 GetConfMixStatus(const char* pchConfE164ID, DCTConfMixStatus& tStatus, int nIndex);
    u16 GetConfRecProgStatus(const char* pchConfE164ID, DCTConfRecProgStatus& tStatus, int nIndex);
    static u16 GetConfGeneralStatus(const char* pchConfE164ID, DCTConfGeneralStatus& tStatus, int nIndex);

protected:
    ~CMcsConfHandle() = default;
};

class PELMO_EXPORT CMcsMtHandle {
public:
    // A creation entry's alias: type 1 the address, others the text; port 1720.
    static TMtAlias SetMtInfo(const char* pchText, int nType);

protected:
    ~CMcsMtHandle() = default;
};

class PELMO_EXPORT CMcsPeriHandle {
public:
    static int GetPeriTable(int nIndex, CPeriTable& cOut);
    // The online flag of the first recorder / TV wall of that name; unchanged without one.
    static void IsRecOnline(const char* pchName, int& bOnline, int nIndex);
    static void IsTvWallOnline(const char* pchName, int& bOnline, int nIndex);
    // 0 and the id of an online recorder of that name, else 197.
    static u16 GetRecID(const char* pchName, u8& byId, int nIndex);

protected:
    ~CMcsPeriHandle() = default;
};

// A text the application hands in, read within its field (at most nWidth bytes).
std::string DcText(const char* pch, size_t nWidth);
// The session of a claimed slot, or null for an index outside 0..63 or a free slot.
CMcuSession* DcSession(int nIndex);
// Whether a TMt names no terminal: not an MCU and no terminal id, or no MCU index.
inline bool DcMtAbsent(const TMt& tMt) {
    return (tMt.GetMainType() != TYPE_MCU && tMt.GetMtId() == 0) || tMt.GetMcuIdx() == INVALID_MCUIDX;
}

// Whether a terminal has joined the conference: its number is 1..192 and its bit is set in
// the joined map of its MCU (the local one, or the one kept for an index below 600).
bool DcMtJoined(const CConf& cConf, const TMt& tMt);

// The conference view.
class PELMO_EXPORT CMcsConfOperation : public CMcsConfHandle {
public:
    virtual void DestroyModule() = 0;
    virtual u32 CreateConfReq(const DCTConfInfo& tConfInfo, u8 byTakeMode, int nIndex) = 0;
    virtual u32 ReleaseConfReq(const char* pchConfE164ID, u8 byTakeMode, int nIndex) = 0;
    virtual u16 GetConfTablebyMCS(DCTConfTable& tTable, int nIndex) = 0;
    virtual u16 GetConfInfo(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex) = 0;
    virtual u16 GetJoinedMt(const char* pchConfE164ID, DCTJoinedMtTable& tTable, int nIndex,
                            DCTMtInfo* ptMcuInfo) = 0;
    virtual u16 GetConfCurBrdst(const char* pchConfE164ID, DCTMtInfo& tMt, int nIndex) = 0;
    virtual u32 ForceSeeCurBrdstCmd(const char* pchConfE164ID, int bForce, int nIndex) = 0;
    virtual u32 StartVacReq(const char* pchConfE164ID, int nIndex) = 0;
    virtual u32 StopVacReq(const char* pchConfE164ID, int nIndex) = 0;
    virtual u16 GetConfMode(const char* pchConfE164ID, DCTConfMode& tMode, int nIndex) = 0;
    virtual u32 StartConfPollCmd(const char* pchConfE164ID, u8 byPollType, u32 dwPollTimes, DCTMtPollParam* ptList,
                                 u16 wMtNum, u8 byPollMode, int nIndex, u8 byStartOrChange) = 0;
    virtual u32 PauseConfPollCmd(const char* pchConfE164ID, int nIndex) = 0;
    virtual u32 ResumeConfPollCmd(const char* pchConfE164ID, int nIndex) = 0;
    virtual u32 StopConfPollCmd(const char* pchConfE164ID, int nIndex) = 0;
    virtual u32 GetConfPollParamReq(const char* pchConfE164ID, int nIndex) = 0;
    virtual u32 SpecPollMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;
    virtual u16 GetConfTemTablebyMCS(DCTConfTemTable& tTable, int nIndex) = 0;
    virtual u16 GetConfTemInfo(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex) = 0;
    virtual u32 CreateConfByTem(const char* pchConfE164ID, int nIndex) = 0;
    virtual u32 StartRollCallReq(const char* pchConfE164ID, u8 byType, int nIndex) = 0;
    virtual u32 ChangeRollCallReq(const char* pchConfE164ID, DCTMtInfo* pchMtCaller, DCTMtInfo* pchMtCalled,
                                  int nIndex) = 0;
    virtual u32 StopRollCallReq(const char* pchConfE164ID, int nIndex) = 0;
    virtual u16 GetMcuCodePage(u32& dwCodePage, int nIndex) = 0;
    virtual u32 SetOutViewReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;
    virtual u32 CancelOutViewReq(const char* pchConfE164ID, int nIndex) = 0;
    virtual u16 GetConfLockInfo(const char* pchConfE164ID, int& nLockState, std::string& strLockUser,
                                std::string& strLockAddr, int nIndex) = 0;
    virtual u16 GetMcuMonitorPort(u16& wPort, int nIndex) = 0;
    virtual u16 SetStartMointorPort(u16 wPort) = 0;
    virtual u16 StartMonitor(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode,
                             int nIndex) = 0;
    virtual u16 StartMonitorReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode,
                                PDCFrameCallBack pfCallBack, unsigned long dwContext, int nIndex) = 0;
    virtual u16 StartMonitorVmpReq(const char* pchConfE164ID, u8 byChannel, PDCFrameCallBack pfCallBack,
                                   unsigned long dwContext, int nIndex) = 0;
    virtual u16 KeyFrameReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byParam, int nIndex) = 0;
    virtual u16 VmpKeyFrameReq(const char* pchConfE164ID, int nIndex) = 0;
    virtual u16 StopMonitor(const char* pchConfE164ID, u8 byChannel, u8 byMode, int nIndex) = 0;

    static CMcsConfOperation* CreateModule();

protected:
    ~CMcsConfOperation() = default;
};

// The terminal view.
class PELMO_EXPORT CMcsMtOperation : public CMcsMtHandle {
public:
    virtual void DestroyModule() = 0;
    virtual u16 AddMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u16 wCallRate, u8 byCallMode, int nIndex,
                         DCTMtInfo* ptMcuInfo) = 0;
    virtual u16 DelMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;
    virtual u16 CallMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;
    virtual u16 DropMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;
    virtual u16 SetMtCallModeReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCallMode, int nIndex) = 0;
    virtual u16 MtQuietReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bQuiet, int nIndex) = 0;
    virtual u32 ALLMtQuietReq(const char* pchConfE164ID, int bVoiceControl, int nIndex) = 0;
    virtual u16 MtDumbReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bDumb, int nIndex) = 0;
    virtual u32 ALLMtDumbReq(const char* pchConfE164ID, int bVoiceControl, int nIndex) = 0;
    virtual u16 SetMtVolumeCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVolumeTypeIn, u8 byVolume,
                               int nIndex) = 0;
    virtual u16 CameraCtrlStartCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex) = 0;
    virtual u16 CameraCtrlStopCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex) = 0;
    virtual u16 CameraMoveToPosCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex) = 0;
    virtual u16 CameraSaveToPosCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex) = 0;
    virtual u16 GetMtStatus(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, DCTMtStatus& tStatus, int nIndex) = 0;
    virtual u16 GetMtTypeReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8& byMtType, int nIndex) = 0;
    virtual u16 SetMtVedioSrc(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int nIndex) = 0;
    virtual u16 SendMsgCmd(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, const char* pMsgContent,
                           u8 byMsgType, u8 byRate, u8 byTimes, int nIndex) = 0;
    virtual u16 StopMsgCmd(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, int nIndex) = 0;
    virtual u16 SetSpeaker(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;
    virtual u32 CancelSpeaker(const char* pchConfE164ID, int nIndex) = 0;
    virtual u16 SetChairMan(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;
    virtual u32 CancelChairMan(const char* pchConfE164ID, int nIndex) = 0;
    virtual u16 GetMtBitrateReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;

    static CMcsMtOperation* CreateModule();

protected:
    ~CMcsMtOperation() = default;
};

// The peripheral view.
class PELMO_EXPORT CMcsPeriOperation : public CMcsPeriHandle {
public:
    virtual void DestroyModule() = 0;
    virtual u32 StartVmpReq(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex) = 0;
    virtual u32 StopVmpReq(const char* pchConfE164ID, int nIndex) = 0;
    virtual u32 ChgVmpParamReq(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex) = 0;
    virtual u16 SendDualStream(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bSend, int nIndex) = 0;
    virtual u32 StartEntireMixReq(const char* pchConfE164ID, int bBroadcast, int nIndex) = 0;
    virtual u32 StartPartMixReq(const char* pchConfE164ID, DCTMtInfo* ptMtList, u8 byMtNum, int bBroadcast,
                                int nIndex) = 0;
    virtual u32 StopMixReq(const char* pchConfE164ID, int nIndex) = 0;
    virtual u16 AddMixMemberCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;
    virtual u16 RemoveMixMemberCmd(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) = 0;
    virtual u16 StartRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, const char* pchRecName,
                            const char* pchFileName, u8 byPublishMode, int bRecDual, int bRecordConf, int nIndex) = 0;
    virtual u16 PauseRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                            int nIndex) = 0;
    virtual u16 ResumeRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                             int nIndex) = 0;
    virtual u16 StopRecReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                           int nIndex) = 0;
    virtual u16 StartMtSee(const char* pchConfE164ID, DCTMtInfo* pchMtSrcInfo, u8 byMtSrcChan,
                           DCTMtInfo* pchMtDstInfo, u8 byMtDstChan, u8 byMode, int nIndex) = 0;
    virtual u16 StopMtSee(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, u8 byMtSrcChan, u8 byMtDstChan,
                          u8 byMode, int nIndex) = 0;
    virtual u32 BroadcastVmpReq(const char* pchConfE164ID, u8 byValue, int bStart, int nIndex) = 0;
    virtual u16 GetPeriEqpReq(const char* pchPeriName, EmEqpType emType, int& bOnline, int nIndex) = 0;
    virtual u16 StartSeeVmp(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bStart, int nIndex) = 0;
    virtual u32 StartSeeMixer(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, int bStart, int nIndex) = 0;
    virtual u16 GetOnlineRecName(const char* pchConfE164ID, DCTRecName* ptRecName, int& nCount, int nIndex) = 0;
    virtual u16 GetUsefullRec(DCTRecName* ptRecList, int nCount, DCTRecName& tRecName, int nIndex) = 0;
    virtual u16 GetHduStyleCfgInfo(DCTHduStyleCfgInfoList* ptList, int nIndex) = 0;
    virtual u32 StartHDTVWallSwitch(const char* pchConfE164ID, DCTStartHduParam tParam, int nIndex) = 0;
    virtual u32 StopHDTVWallSwitch(const char* pchConfE164ID, u16 wEqpAbsId, u8 byChanIdx, int nIndex) = 0;
    virtual u16 GetHDTVWallList(DCTHduStatusList* ptList, int& nCount, int nIndex) = 0;
    virtual u16 GetRecList(DCTRecStatusList* ptList, int nIndex) = 0;
    virtual u16 StartTwPollCmd(const char* pchConfE164ID, DCTTwPollInfo& tPollInfo, DCTMtPollParam* ptList,
                               u16 wMtNum, int nIndex) = 0;
    virtual u16 PauseTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) = 0;
    virtual u16 ResumeTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) = 0;
    virtual u16 StopTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) = 0;
    virtual u16 GetTwPollParamCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) = 0;
    virtual u16 SetHduVolumeInfoReq(const char* pchConfE164ID, DCTHduChnlVolumeInfo tInfo, int nIndex) = 0;

    static CMcsPeriOperation* CreateModule();

protected:
    ~CMcsPeriOperation() = default;
};

// The view pointers the exported functions load; all null while the library is stopped.
class PELMO_EXPORT CMcsManager {
public:
    static std::atomic<CMcsConnect*> m_ConnectModule;
    static std::atomic<CMcsConfOperation*> m_ConfModule;
    static std::atomic<CMcsMtOperation*> m_MtModule;
    static std::atomic<CMcsPeriOperation*> m_PeriModule;

    static void CreateAllModule();
    static void DestoryAllModule();
};

// The check sequence of the views' requests and queries, one step per call, each with
// its log line; the method's qualified name is the first argument of every line:
//
//   CAdpCheck c("CMcsAdp::CancelSpeaker");
//   if (u16 w = c.NullPtr(pchConfE164ID, "pchConfE164ID")) return w;       // step 1
//   c.Log("[%s]pchConfE164ID: %s", pchConfE164ID);                          // step 2
//   if (u16 w = c.Session(nIndex)) return w;                                 // steps 3, 4
//   if (u16 w = c.LookUp(GetConf(pchConfE164ID, cConf, nIndex))) return w;   // step 5
//   return c.Done(c.GetSession().CancelSpeakerReq(cConfId));                 // steps 7, 8
//
// SessionConf and SessionConfMt run steps 3 to 5 at once where nothing comes between.
class PELMO_EXPORT CAdpCheck {
public:
    enum EmIndexText { kIndexPlain, kIndexWithValue, kIndexBang };
    enum EmSessionText { kSessionPlain, kSessionBang, kSessionNewLine };

    explicit CAdpCheck(const char* pszFunc) : m_pszFunc(pszFunc) {}
    const char* Func() const { return m_pszFunc; }

    // Step 1: 101 with "[%s]<name>: NULL PTR!\n" for a null pointer, else 0.
    u16 NullPtr(const void* p, const char* pszArgName) const;
    // Any line of the method: the format's first %s is the method's name.
    template <typename... A>
    void Log(const char* pszFormat, A... args) const {
        DCLog(pszFormat, m_pszFunc, args...);
    }
    // Step 3: 162 for an index outside 0..63 (negative ones included).
    u16 Index(int nIndex, EmIndexText eText = kIndexPlain) const;
    // Step 4: 111 when the slot has no instance id; on 0 GetSession() is the slot's session.
    u16 Usable(int nIndex, EmSessionText eText = kSessionPlain);
    // Steps 3 and 4.
    u16 Session(int nIndex, EmIndexText eIndex = kIndexPlain, EmSessionText eSession = kSessionPlain);
    CMcuSession& GetSession() const { return *m_pcSession; }
    // Step 5: a look-up's code; a non-zero one is logged with the format and returned.
    u16 LookUp(u32 dwRet, const char* pszFormat = "[%s] wRet: %u") const;
    // Steps 3 to 5 for a conference: index and session, then the conference copy.
    u16 SessionConf(const char* pchConfE164ID, CConf& cConf, int nIndex, const char* pszLookUp = "[%s] wRet: %u");
    // Steps 3 to 5 for one terminal: index and session, then the conference id and the
    // terminal resolved in it (online only where bOnline).
    u16 SessionConfMt(const char* pchConfE164ID, const DCTMtInfo* ptMtInfo, CConfId& cConfId, TMt& tMt, int bOnline,
                      int nIndex, const char* pszLookUp = "[%s] wRet: %u");
    // Steps 7 and 8: a non-zero result of the builder is logged and returned; 0 closes the
    // method with "[%s] is over\n\n".
    u16 Done(u32 dwRet, const char* pszFormat = "[%s] wRet: %d") const;
    // Step 8 alone.
    u16 Over() const;

private:
    const char* m_pszFunc;
    CMcuSession* m_pcSession = nullptr;
};

#endif
