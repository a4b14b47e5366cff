/*
 * Exports the library's C interface. PelmodllInit and PelmodllQuit count nested starts: only the
 * first start brings up the session layer, the stream receivers, the log file, the four views and
 * a version command, and only the quit that brings the count back to zero tears them down, in the
 * reverse order. Every other export goes through Forward, which reads one of CMcsManager's four
 * view pointers at call time. If that pointer is non-null, the call goes to the view's operation;
 * if it is null, the export answers with its own fixed code. ConnectMcsSvrReq wraps a plain C
 * callback in the shared g_cbhandler before it connects.
 */
#include "control/adapter/pelmodllapi.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "control/adapter/pelmodlladp.h"
#include "control/adapter/rtprcv.h"
#include "control/session/mcu_session.h"
#include "hux/include/hux_bind.h"

// Raised only after McsInit succeeds. A failed first start leaves it at 0, so the next
// PelmodllInit runs the full start again.
u32 s_dwInitCount = 0;

namespace {

// The text PELMODLLVersion prints in front of the build date and time.
constexpr const char* kVersion = "4.7.3.1.170622";
// Size of Sdk_Printf's stack buffer, terminating null included; longer output is cut short by
// vsnprintf.
constexpr size_t kSdkPrintSize = 10240;

// A view's operation, or the export's own code while the view is not there.
template <typename T, typename F>
u16 Forward(const std::atomic<T*>& view, u16 wNotStarted, F call) {
    T* p = view.load();
    return p == nullptr ? wNotStarted : static_cast<u16>(call(p));
}

// Takes ten pointer-sized arguments and ignores them all; it only prints the version and always
// returns 0.
intptr_t VersionCommand(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                        intptr_t) {
    PELMODLLVersion();
    return 0;
}

}  // namespace

extern "C" {

// A null ptParam fails before the count is touched, even for a nested call. A nested call with a
// non-null ptParam only raises the count and returns 0, so its log settings and wMonitorPort are
// never applied.
u16 PelmodllInit(TPelmodllInitParam* ptParam, u16 wMonitorPort) {
    static constexpr const char* kFunc = "CMcsAdp::PelmodllInit";
    if (ptParam == nullptr) {
        DCLog("[%s]ptParam: NULL PTR!\n", kFunc);
        return DC_ERR_NULL_PTR;
    }
    if (s_dwInitCount != 0) {
        ++s_dwInitCount;
        return 0;
    }
    // CVorlaneRcv::Init runs even when McsInit fails. The failure code is then returned with the
    // count still 0, and no views are created.
    const u16 wRet = McsInit(0, 0);
    CVorlaneRcv::Init();
    if (wRet != 0) return wRet;
    ++s_dwInitCount;
    // Registration is skipped when HUX_BOUND finds no HuxRegistModule; the start goes on either
    // way.
    if (auto reg = HUX_BOUND(HuxRegistModule)) reg("pelmodll.dll");
    // Session message printing is switched off for every session from the start.
    CMcuSession::SetAllMsgPrint(false);

    // The directory may fill all 260 bytes: at most 256 characters are taken.
    char achPath[kDcLogTextSize + 1] = {};
    // strnlen stops at kDcLogTextSize, so a field without a terminator is never read past its
    // size. The zeroed buffer is one byte larger, so achPath always ends in a null.
    memcpy(achPath, ptParam->m_achLogPath, strnlen(ptParam->m_achLogPath, kDcLogTextSize));
    const u8 byLogNum = ptParam->m_byLogNum;
    const u32 dwLogSize = ptParam->m_dwLogSize;
    // Logging goes to the new file only from here on; DCLog calls made earlier in this function,
    // such as the null-pointer message, do not reach it.
    DCLogSetFile(achPath, kDcLogFileName, byLogNum, dwLogSize);
    DCLog("[%s] logpath: %s, lognum: %d, logsize:%u \n", kFunc, achPath, byLogNum, dwLogSize);

    // The views are created before the monitor port is set, because the port goes through the
    // conference view.
    CMcsManager::CreateAllModule();
    // If the conference view is still null after creation, wMonitorPort is silently dropped and
    // the start still reports 0.
    if (CMcsConfOperation* pcConf = CMcsManager::m_ConfModule.load()) pcConf->SetStartMointorPort(wMonitorPort);
    // Only when HuxRegCommand is bound can the version be printed on request through
    // VersionCommand.
    if (auto reg = HUX_BOUND(HuxRegCommand)) {
        reg("PELMODLLVersion", reinterpret_cast<void*>(&VersionCommand), "pelmodll version info");
    }
    return 0;
}

// With a count of 2, the first quit leaves 1 and returns 0, and the second reaches 0 and tears
// down. With a count of 0, when the library was never started or is already stopped, the teardown
// still runs. The views go first, then the session layer, then the receivers: the reverse of the
// start.
u16 PelmodllQuit() {
    if (s_dwInitCount > 0) {
        --s_dwInitCount;
        if (s_dwInitCount != 0) return 0;
    }
    CMcsManager::DestoryAllModule();
    McsQuit();
    CVorlaneRcv::Quit();
    return 0;
}

// Prints nothing when HuxPrintf is not bound.
void PELMODLLVersion() {
    if (auto print = HUX_BOUND(HuxPrintf)) {
        print(1, 0, "pelmodll version: %s, compile time:%s, %s\n", kVersion, __DATE__, __TIME__);
    }
}

// A null format returns at once without printing. The text is built in a zeroed 10240-byte buffer,
// so anything past 10239 characters is lost.
void Sdk_Printf(const char* pszFormat, ...) {
    if (pszFormat == nullptr) return;
    char achText[kSdkPrintSize] = {};
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(achText, sizeof achText, pszFormat, args);
    va_end(args);
    // The text is printed as it stands, never read as a format.
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, "%s", achText);
}

// This export returns DC_ERR_CONNECT_NOT_STARTED for a null view, while ConnectMcsServerReq
// returns 108 in the same case. The callback is stored before the connect so the new session's
// events can reach it. Every session opened through this export reports to the same g_cbhandler.
u16 ConnectMcsSvrReq(const char* pchServerIP, const char* pchUserName, const char* pchPwd, PDCEventCallBack pfCallBack,
                     int& nIndex) {
    CMcsConnect* p = CMcsManager::m_ConnectModule.load();
    if (p == nullptr) return DC_ERR_CONNECT_NOT_STARTED;
    g_cbhandler.SetCallBack(pfCallBack);
    return p->ConnectMcsServerReq(pchServerIP, pchUserName, pchPwd, &g_cbhandler, nIndex);
}

// The view fills local strings for the lock user and address, and both are discarded. pchLockUser
// only ever receives an empty string, and only when it is non-null; pchReserved is never touched.
// The caller gets nLockState and the code, or 302 with nothing written when the conference view is
// null.
u16 GetConfLockInfo(const char* pchConfE164ID, int& nLockState, char* pchLockUser, char* pchReserved, int nIndex) {
    (void)pchReserved;
    CMcsConfOperation* p = CMcsManager::m_ConfModule.load();
    if (p == nullptr) return 302;
    if (pchLockUser != nullptr) pchLockUser[0] = '\0';
    std::string strLockUser, strLockAddr;
    return p->GetConfLockInfo(pchConfE164ID, nLockState, strLockUser, strLockAddr, nIndex);
}

// The C++ variant takes the caller's own handler and leaves g_cbhandler alone.
u16 ConnectMcsServerReq(const char* pchServerIP, const char* pchUserName, const char* pchPwd, CMcsCBHandler* pcHandler,
                        int& nIndex) {
    return Forward(CMcsManager::m_ConnectModule, 108, [&](auto* p) {
        return p->ConnectMcsServerReq(pchServerIP, pchUserName, pchPwd, pcHandler, nIndex);
    });
}

// nIndex is the session number that ConnectMcsServerReq wrote back.
u16 DisconnectMcsServerReq(int nIndex) {
    return Forward(CMcsManager::m_ConnectModule, 109, [&](auto* p) { return p->DisconnectMcsServerReq(nIndex); });
}

// CreateConfReq returns u32, which Forward cuts to 16 bits.
u16 CreateConfReqbyMCS(const DCTConfInfo& tConfInfo, u8 byTakeMode, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 110,
                   [&](auto* p) { return p->CreateConfReq(tConfInfo, byTakeMode, nIndex); });
}

u16 ReleaseConfReqbyMCS(const char* pchConfE164ID, u8 byTakeMode, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 112,
                   [&](auto* p) { return p->ReleaseConfReq(pchConfE164ID, byTakeMode, nIndex); });
}

u16 GetConfInfobyMCS(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 151,
                   [&](auto* p) { return p->GetConfInfo(pchConfE164ID, tInfo, nIndex); });
}

u16 GetConfMode(const char* pchConfE164ID, DCTConfMode& tMode, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 154,
                   [&](auto* p) { return p->GetConfMode(pchConfE164ID, tMode, nIndex); });
}

u16 GetConfTemTablebyMCS(DCTConfTemTable& tTable, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 215, [&](auto* p) { return p->GetConfTemTablebyMCS(tTable, nIndex); });
}

u16 GetConfTemInfobyMCS(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 217,
                   [&](auto* p) { return p->GetConfTemInfo(pchConfE164ID, tInfo, nIndex); });
}

u16 CreateTemConfbyMCS(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 303, [&](auto* p) { return p->CreateConfByTem(pchConfE164ID, nIndex); });
}

// Goes through the peripheral view's GetRecList.
u16 GetRecStatusListbyMCS(DCTRecStatusList* ptList, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 221, [&](auto* p) { return p->GetRecList(ptList, nIndex); });
}

// The list and single-status exports share 159 for a null view, so the code does not say which of
// the two was called.
u16 GetConfVmpStatusListbyMCS(const char* pchConfE164ID, DCTVmpStatusList* ptList, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 159,
                   [&](auto* p) { return p->GetConfVmpStatusList(pchConfE164ID, ptList, nIndex); });
}

u16 GetConfVmpStatusbyMCS(const char* pchConfE164ID, DCTConfVmpStatus& tStatus, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 159,
                   [&](auto* p) { return p->GetConfVmpStatus(pchConfE164ID, tStatus, nIndex); });
}

u16 GetConfMixStatusbyMCS(const char* pchConfE164ID, DCTConfMixStatus& tStatus, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 160,
                   [&](auto* p) { return p->GetConfMixStatus(pchConfE164ID, tStatus, nIndex); });
}

u16 GetConfRecProgStatusbyMCS(const char* pchConfE164ID, DCTConfRecProgStatus& tStatus, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 161,
                   [&](auto* p) { return p->GetConfRecProgStatus(pchConfE164ID, tStatus, nIndex); });
}

// The last argument 0 makes this a start. ChangeConfPollParamCmd passes 1 to the same operation,
// and both return 207 for a null view.
u16 StartConfPollCmd(const char* pchConfE164ID, u8 byPollType, u32 dwPollTimes, DCTMtPollParam* ptList, u16 wMtNum,
                     u8 byPollMode, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 207, [&](auto* p) {
        return p->StartConfPollCmd(pchConfE164ID, byPollType, dwPollTimes, ptList, wMtNum, byPollMode, nIndex, 0);
    });
}

u16 PauseConfPollCmd(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 326, [&](auto* p) { return p->PauseConfPollCmd(pchConfE164ID, nIndex); });
}

u16 ResumeConfPollCmd(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 327,
                   [&](auto* p) { return p->ResumeConfPollCmd(pchConfE164ID, nIndex); });
}

u16 StopConfPollCmd(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 208, [&](auto* p) { return p->StopConfPollCmd(pchConfE164ID, nIndex); });
}

u16 GetConfPollParamReq(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 209,
                   [&](auto* p) { return p->GetConfPollParamReq(pchConfE164ID, nIndex); });
}

// Same operation as StartConfPollCmd with the final flag set to 1, so the poll already running has
// its parameters changed.
u16 ChangeConfPollParamCmd(const char* pchConfE164ID, u8 byPollType, u32 dwPollTimes, DCTMtPollParam* ptList,
                           u16 wMtNum, u8 byPollMode, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 207, [&](auto* p) {
        return p->StartConfPollCmd(pchConfE164ID, byPollType, dwPollTimes, ptList, wMtNum, byPollMode, nIndex, 1);
    });
}

u16 SpecPollMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 334,
                   [&](auto* p) { return p->SpecPollMtReq(pchConfE164ID, pchMtInfo, nIndex); });
}

u16 StartRollCallReq(const char* pchConfE164ID, u8 byType, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 254,
                   [&](auto* p) { return p->StartRollCallReq(pchConfE164ID, byType, nIndex); });
}

u16 ChangeRollCallReq(const char* pchConfE164ID, DCTMtInfo* pchMtCaller, DCTMtInfo* pchMtCalled, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 255,
                   [&](auto* p) { return p->ChangeRollCallReq(pchConfE164ID, pchMtCaller, pchMtCalled, nIndex); });
}

u16 StopRollCallReq(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 256, [&](auto* p) { return p->StopRollCallReq(pchConfE164ID, nIndex); });
}

u16 GetConfTablebyMCS(DCTConfTable& tTable, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 150, [&](auto* p) { return p->GetConfTablebyMCS(tTable, nIndex); });
}

u16 GetJoinedMtbyMCS(const char* pchConfE164ID, DCTJoinedMtTable& tTable, int nIndex, DCTMtInfo* ptMcuInfo) {
    return Forward(CMcsManager::m_ConfModule, 266,
                   [&](auto* p) { return p->GetJoinedMt(pchConfE164ID, tTable, nIndex, ptMcuInfo); });
}

u16 GetConfCurBrdstbyMCS(const char* pchConfE164ID, DCTMtInfo& tMt, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 267,
                   [&](auto* p) { return p->GetConfCurBrdst(pchConfE164ID, tMt, nIndex); });
}

u16 ForceSeeCurBrdstCmd(const char* pchConfE164ID, int bForce, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 331,
                   [&](auto* p) { return p->ForceSeeCurBrdstCmd(pchConfE164ID, bForce, nIndex); });
}

u16 StartVacReqbyMCS(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 332, [&](auto* p) { return p->StartVacReq(pchConfE164ID, nIndex); });
}

u16 StopVacReqbyMCS(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 333, [&](auto* p) { return p->StopVacReq(pchConfE164ID, nIndex); });
}

// Every terminal operation below goes through the terminal view, m_MtModule.
u16 GetMtStatus(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, DCTMtStatus& tStatus, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 152,
                   [&](auto* p) { return p->GetMtStatus(pchConfE164ID, pchMtInfo, tStatus, nIndex); });
}

u16 GetMtTypebyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8& byMtType, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 322,
                   [&](auto* p) { return p->GetMtTypeReq(pchConfE164ID, pchMtInfo, byMtType, nIndex); });
}

u16 SetMtVedioSrcbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 323,
                   [&](auto* p) { return p->SetMtVedioSrc(pchConfE164ID, pchMtInfo, byVideoSrc, nIndex); });
}

u16 AddMtReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u16 wCallRate, u8 byCallMode, int nIndex,
                  DCTMtInfo* ptMcuInfo) {
    return Forward(CMcsManager::m_MtModule, 113, [&](auto* p) {
        return p->AddMtReq(pchConfE164ID, pchMtInfo, wCallRate, byCallMode, nIndex, ptMcuInfo);
    });
}

u16 DelMtReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 114,
                   [&](auto* p) { return p->DelMtReq(pchConfE164ID, pchMtInfo, nIndex); });
}

u16 CallMtReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 115,
                   [&](auto* p) { return p->CallMtReq(pchConfE164ID, pchMtInfo, nIndex); });
}

u16 DropMtReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 116,
                   [&](auto* p) { return p->DropMtReq(pchConfE164ID, pchMtInfo, nIndex); });
}

u16 SetMtCallModeReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCallMode, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 300,
                   [&](auto* p) { return p->SetMtCallModeReq(pchConfE164ID, pchMtInfo, byCallMode, nIndex); });
}

// SetSpeaker/CancelSpeaker and SetChairMan/CancelChairMan each take a consecutive pair of codes:
// 200/201 and 202/203.
u16 SetSpeaker(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 200,
                   [&](auto* p) { return p->SetSpeaker(pchConfE164ID, pchMtInfo, nIndex); });
}

u16 CancelSpeaker(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 201, [&](auto* p) { return p->CancelSpeaker(pchConfE164ID, nIndex); });
}

u16 SetChairMan(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 202,
                   [&](auto* p) { return p->SetChairMan(pchConfE164ID, pchMtInfo, nIndex); });
}

u16 CancelChairMan(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 203, [&](auto* p) { return p->CancelChairMan(pchConfE164ID, nIndex); });
}

u16 SendMsgCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, const char* pMsgContent, u8 byMsgType,
                    u8 byRate, u8 byTimes, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 132, [&](auto* p) {
        return p->SendMsgCmd(pchConfE164ID, ptMtList, wMtNum, pMsgContent, byMsgType, byRate, byTimes, nIndex);
    });
}

u16 StopMsgCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 133,
                   [&](auto* p) { return p->StopMsgCmd(pchConfE164ID, ptMtList, wMtNum, nIndex); });
}

u16 MtQuietReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bQuiet, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 136,
                   [&](auto* p) { return p->MtQuietReq(pchConfE164ID, pchMtInfo, bQuiet, nIndex); });
}

// ALLMtQuietReqbyMCS and ALLMtDumbReqbyMCS return 137 and 139, one above the single-terminal codes
// 136 and 138.
u16 ALLMtQuietReqbyMCS(const char* pchConfE164ID, int bVoiceControl, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 137,
                   [&](auto* p) { return p->ALLMtQuietReq(pchConfE164ID, bVoiceControl, nIndex); });
}

u16 MtDumbReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bDumb, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 138,
                   [&](auto* p) { return p->MtDumbReq(pchConfE164ID, pchMtInfo, bDumb, nIndex); });
}

u16 ALLMtDumbReqbyMCS(const char* pchConfE164ID, int bVoiceControl, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 139,
                   [&](auto* p) { return p->ALLMtDumbReq(pchConfE164ID, bVoiceControl, nIndex); });
}

u16 SetMtVolumeCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVolumeTypeIn, u8 byVolume, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 140, [&](auto* p) {
        return p->SetMtVolumeCmd(pchConfE164ID, pchMtInfo, byVolumeTypeIn, byVolume, nIndex);
    });
}

u16 CameraCtrlStartCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 141,
                   [&](auto* p) { return p->CameraCtrlStartCmd(pchConfE164ID, pchMtInfo, byCtrlType, nIndex); });
}

u16 CameraCtrlStopCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 142,
                   [&](auto* p) { return p->CameraCtrlStopCmd(pchConfE164ID, pchMtInfo, byCtrlType, nIndex); });
}

u16 CameraMoveToPosCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 143,
                   [&](auto* p) { return p->CameraMoveToPosCmd(pchConfE164ID, pchMtInfo, byPos, nIndex); });
}

u16 CameraSaveToPosCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 144,
                   [&](auto* p) { return p->CameraSaveToPosCmd(pchConfE164ID, pchMtInfo, byPos, nIndex); });
}

// The export name has no Req suffix but forwards to GetMtBitrateReq.
u16 GetMtBitrate(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_MtModule, 339,
                   [&](auto* p) { return p->GetMtBitrateReq(pchConfE164ID, pchMtInfo, nIndex); });
}

// Every video-composition, mixing, recording, stream-exchange and HD TV wall export below goes
// through the peripheral view, m_PeriModule.
u16 StartVmpReqbyMCS(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 117,
                   [&](auto* p) { return p->StartVmpReq(pchConfE164ID, tParam, nIndex); });
}

u16 StopVmpReqbyMCS(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 118, [&](auto* p) { return p->StopVmpReq(pchConfE164ID, nIndex); });
}

u16 ChgVmpParamReqbyMCS(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 119,
                   [&](auto* p) { return p->ChgVmpParamReq(pchConfE164ID, tParam, nIndex); });
}

u16 SendDualStreambyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bSend, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 120,
                   [&](auto* p) { return p->SendDualStream(pchConfE164ID, pchMtInfo, bSend, nIndex); });
}

u16 StartEntireMixReqbyMCS(const char* pchConfE164ID, int bBroadcast, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 121,
                   [&](auto* p) { return p->StartEntireMixReq(pchConfE164ID, bBroadcast, nIndex); });
}

// byMtNum is a u8, so a list of more than 255 terminals cannot be passed in one call.
u16 StartPartMixReqbyMCS(const char* pchConfE164ID, DCTMtInfo* ptMtList, u8 byMtNum, int bBroadcast, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 122,
                   [&](auto* p) { return p->StartPartMixReq(pchConfE164ID, ptMtList, byMtNum, bBroadcast, nIndex); });
}

u16 StopMixReqbyMCS(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 123, [&](auto* p) { return p->StopMixReq(pchConfE164ID, nIndex); });
}

u16 AddMixMemberCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 124,
                   [&](auto* p) { return p->AddMixMemberCmd(pchConfE164ID, pchMtInfo, nIndex); });
}

u16 RemoveMixMemberCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 125,
                   [&](auto* p) { return p->RemoveMixMemberCmd(pchConfE164ID, pchMtInfo, nIndex); });
}

u16 StartRecReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, const char* pchRecName, const char* pchFileName,
                     u8 byPublishMode, int bRecDual, int bRecordConf, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 126, [&](auto* p) {
        return p->StartRecReq(pchConfE164ID, pchMtInfo, pchRecName, pchFileName, byPublishMode, bRecDual, bRecordConf,
                              nIndex);
    });
}

u16 PauseRecReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 127,
                   [&](auto* p) { return p->PauseRecReq(pchConfE164ID, pchMtInfo, byVideoSrc, bRecordConf, nIndex); });
}

u16 ResumeRecReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 128,
                   [&](auto* p) { return p->ResumeRecReq(pchConfE164ID, pchMtInfo, byVideoSrc, bRecordConf, nIndex); });
}

u16 StopRecReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 129,
                   [&](auto* p) { return p->StopRecReq(pchConfE164ID, pchMtInfo, byVideoSrc, bRecordConf, nIndex); });
}

// The StreamExchange pair forwards to the peripheral view's StartMtSee and StopMtSee.
u16 StartStreamExchangebyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtSrcInfo, u8 byMtSrcChan,
                             DCTMtInfo* pchMtDstInfo, u8 byMtDstChan, u8 byMode, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 130, [&](auto* p) {
        return p->StartMtSee(pchConfE164ID, pchMtSrcInfo, byMtSrcChan, pchMtDstInfo, byMtDstChan, byMode, nIndex);
    });
}

u16 StopStreamExchangebyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, u8 byMtSrcChan, u8 byMtDstChan,
                            u8 byMode, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 131, [&](auto* p) {
        return p->StopMtSee(pchConfE164ID, pchMtDstInfo, byMtSrcChan, byMtDstChan, byMode, nIndex);
    });
}

u16 BroadcastVmpReqbyMCS(const char* pchConfE164ID, u8 byValue, int bStart, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 182,
                   [&](auto* p) { return p->BroadcastVmpReq(pchConfE164ID, byValue, bStart, nIndex); });
}

// Forwards to StartSeeVmp; bStart nonzero starts and zero stops on the same path.
u16 MtSelVmpReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bStart, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 155,
                   [&](auto* p) { return p->StartSeeVmp(pchConfE164ID, pchMtInfo, bStart, nIndex); });
}

u16 StartSeeMixer(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, int bStart, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 156,
                   [&](auto* p) { return p->StartSeeMixer(pchConfE164ID, pchMtDstInfo, bStart, nIndex); });
}

u16 GetPeriEqpReqbyMCS(const char* pchPeriName, EmEqpType emType, int& bOnline, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 149,
                   [&](auto* p) { return p->GetPeriEqpReq(pchPeriName, emType, bOnline, nIndex); });
}

u16 GetOnlineRecName(const char* pchConfE164ID, DCTRecName* ptRecName, int& nCount, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 157,
                   [&](auto* p) { return p->GetOnlineRecName(pchConfE164ID, ptRecName, nCount, nIndex); });
}

u16 GetUsefullRec(DCTRecName* ptRecList, int nCount, DCTRecName& tRecName, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 163,
                   [&](auto* p) { return p->GetUsefullRec(ptRecList, nCount, tRecName, nIndex); });
}

// Forwards to GetHduStyleCfgInfo.
u16 GetHDTVWallStyleCfgInfo(DCTHduStyleCfgInfoList* ptList, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 338, [&](auto* p) { return p->GetHduStyleCfgInfo(ptList, nIndex); });
}

// tParam is passed by value through both layers.
u16 StartHDTVWallSwitch(const char* pchConfE164ID, DCTStartHduParam tParam, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 204,
                   [&](auto* p) { return p->StartHDTVWallSwitch(pchConfE164ID, tParam, nIndex); });
}

u16 StopHDTVWallSwitch(const char* pchConfE164ID, u16 wEqpAbsId, u8 byChanIdx, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 205,
                   [&](auto* p) { return p->StopHDTVWallSwitch(pchConfE164ID, wEqpAbsId, byChanIdx, nIndex); });
}

u16 GetHDTVWALLListbyMCS(DCTHduStatusList* ptList, int& nCount, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 206, [&](auto* p) { return p->GetHDTVWallList(ptList, nCount, nIndex); });
}

u16 StartTwPollCmd(const char* pchConfE164ID, DCTTwPollInfo& tPollInfo, DCTMtPollParam* ptList, u16 wMtNum,
                   int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 259,
                   [&](auto* p) { return p->StartTwPollCmd(pchConfE164ID, tPollInfo, ptList, wMtNum, nIndex); });
}

u16 PauseTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 328,
                   [&](auto* p) { return p->PauseTwPollCmd(pchConfE164ID, byEqpId, byChannel, nIndex); });
}

u16 ResumeTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 329,
                   [&](auto* p) { return p->ResumeTwPollCmd(pchConfE164ID, byEqpId, byChannel, nIndex); });
}

u16 StopTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 260,
                   [&](auto* p) { return p->StopTwPollCmd(pchConfE164ID, byEqpId, byChannel, nIndex); });
}

u16 GetTwPollParamCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 263,
                   [&](auto* p) { return p->GetTwPollParamCmd(pchConfE164ID, byEqpId, byChannel, nIndex); });
}

u16 SetHduVolumeInfoReq(const char* pchConfE164ID, DCTHduChnlVolumeInfo tInfo, int nIndex) {
    return Forward(CMcsManager::m_PeriModule, 330,
                   [&](auto* p) { return p->SetHduVolumeInfoReq(pchConfE164ID, tInfo, nIndex); });
}

// The monitor exports below go through the conference view, m_ConfModule, not the terminal view.
u16 StartMonitor(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 268,
                   [&](auto* p) { return p->StartMonitor(pchConfE164ID, pchMtInfo, byChannel, byMode, nIndex); });
}

// Shares 268 with StartMonitor, so the code does not say which of the two was called.
u16 StartMonitorReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode,
                    PDCFrameCallBack pfCallBack, unsigned long dwContext, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 268, [&](auto* p) {
        return p->StartMonitorReq(pchConfE164ID, pchMtInfo, byChannel, byMode, pfCallBack, dwContext, nIndex);
    });
}

u16 StartMonitorVmpReq(const char* pchConfE164ID, u8 byChannel, PDCFrameCallBack pfCallBack, unsigned long dwContext,
                       int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 310, [&](auto* p) {
        return p->StartMonitorVmpReq(pchConfE164ID, byChannel, pfCallBack, dwContext, nIndex);
    });
}

u16 KeyFrameReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byParam, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 308,
                   [&](auto* p) { return p->KeyFrameReq(pchConfE164ID, pchMtInfo, byParam, nIndex); });
}

// The export named ReqVmpKeyFrameCmd forwards to VmpKeyFrameReq.
u16 ReqVmpKeyFrameCmd(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 311, [&](auto* p) { return p->VmpKeyFrameReq(pchConfE164ID, nIndex); });
}

u16 StopMonitor(const char* pchConfE164ID, u8 byChannel, u8 byMode, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 269,
                   [&](auto* p) { return p->StopMonitor(pchConfE164ID, byChannel, byMode, nIndex); });
}

// On a null view wPort is not written and 270 is returned.
u16 GetMcuMonitorPort(u16& wPort, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 270, [&](auto* p) { return p->GetMcuMonitorPort(wPort, nIndex); });
}

u16 GetMcuCodePage(u32& dwCodePage, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 304, [&](auto* p) { return p->GetMcuCodePage(dwCodePage, nIndex); });
}

// SetOutViewReq and CancelOutViewReq return 313 and 314 while the conference view is null.
u16 SetOutViewReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 313,
                   [&](auto* p) { return p->SetOutViewReq(pchConfE164ID, pchMtInfo, nIndex); });
}

u16 CancelOutViewReq(const char* pchConfE164ID, int nIndex) {
    return Forward(CMcsManager::m_ConfModule, 314, [&](auto* p) { return p->CancelOutViewReq(pchConfE164ID, nIndex); });
}

}  // extern "C"
