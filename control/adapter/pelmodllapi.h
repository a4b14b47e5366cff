// The exported interface of the control library: start and stop, the adapter log switch,
// console helpers, and one function per request or query of the application.  Each
// request takes the session index nIndex (0..63) and returns a u16 code, 0 on success;
// while the library is not started each returns a fixed code of its own and does nothing.
#ifndef CONTROL_ADAPTER_PELMODLLAPI_H
#define CONTROL_ADAPTER_PELMODLLAPI_H

#include "control/adapter/commondata.h"
#include "control/adapter/mt_records.h"

extern "C" {

PELMO_EXPORT u16 PelmodllInit(TPelmodllInitParam* ptParam, u16 wMonitorPort);
PELMO_EXPORT u16 PelmodllQuit();
PELMO_EXPORT void PELMODLLVersion();
PELMO_EXPORT void Sdk_Printf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
PELMO_EXPORT u16 DCLogSwitch(int bStdOut, int bHuxOut, int bFileOut, const char* pchLogFile);

// Connects with the plain C callback, which replaces the one stored before.
PELMO_EXPORT u16 ConnectMcsSvrReq(const char* pchServerIP, const char* pchUserName, const char* pchPwd,
                                  PDCEventCallBack pfCallBack, int& nIndex);
// The lock state of a conference.  pchLockUser is emptied; the fourth argument is not read.
PELMO_EXPORT u16 GetConfLockInfo(const char* pchConfE164ID, int& nLockState, char* pchLockUser, char* pchReserved,
                                 int nIndex);
// Unlike ConnectMcsSvrReq, this takes a CMcsCBHandler object rather than a plain C callback. Like
// the other int& and const& parameters here, the reference makes this declaration callable only
// from C++, even though extern "C" gives it an unmangled C name.
PELMO_EXPORT u16 ConnectMcsServerReq(const char* pchServerIP, const char* pchUserName, const char* pchPwd,
                                     CMcsCBHandler* pcHandler, int& nIndex);
// Takes nIndex by value: the session to close is the one a connect call wrote through its int&
// nIndex.
PELMO_EXPORT u16 DisconnectMcsServerReq(int nIndex);
// byTakeMode is also taken by ReleaseConfReqbyMCS, so a conference can be created and released
// with matching mode values.
PELMO_EXPORT u16 CreateConfReqbyMCS(const DCTConfInfo& tConfInfo, u8 byTakeMode, int nIndex);
PELMO_EXPORT u16 ReleaseConfReqbyMCS(const char* pchConfE164ID, u8 byTakeMode, int nIndex);
// Fills the caller's tInfo, which has the same type that GetConfTemInfobyMCS fills for a template.
PELMO_EXPORT u16 GetConfInfobyMCS(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex);
PELMO_EXPORT u16 GetConfMode(const char* pchConfE164ID, DCTConfMode& tMode, int nIndex);
// Takes no conference ID: the whole template table is written into tTable.
PELMO_EXPORT u16 GetConfTemTablebyMCS(DCTConfTemTable& tTable, int nIndex);
PELMO_EXPORT u16 GetConfTemInfobyMCS(const char* pchConfE164ID, DCTConfInfoInConfTable& tInfo, int nIndex);
PELMO_EXPORT u16 CreateTemConfbyMCS(const char* pchConfE164ID, int nIndex);
// Takes the list by pointer with no capacity or count argument, unlike GetHDTVWALLListbyMCS.
PELMO_EXPORT u16 GetRecStatusListbyMCS(DCTRecStatusList* ptList, int nIndex);
PELMO_EXPORT u16 GetConfVmpStatusListbyMCS(const char* pchConfE164ID, DCTVmpStatusList* ptList, int nIndex);
PELMO_EXPORT u16 GetConfVmpStatusbyMCS(const char* pchConfE164ID, DCTConfVmpStatus& tStatus, int nIndex);
PELMO_EXPORT u16 GetConfMixStatusbyMCS(const char* pchConfE164ID, DCTConfMixStatus& tStatus, int nIndex);
PELMO_EXPORT u16 GetConfRecProgStatusbyMCS(const char* pchConfE164ID, DCTConfRecProgStatus& tStatus, int nIndex);
// ptList is paired with the count wMtNum. ChangeConfPollParamCmd takes the same six poll arguments
// in the same order.
PELMO_EXPORT u16 StartConfPollCmd(const char* pchConfE164ID, u8 byPollType, u32 dwPollTimes, DCTMtPollParam* ptList,
                                  u16 wMtNum, u8 byPollMode, int nIndex);
PELMO_EXPORT u16 PauseConfPollCmd(const char* pchConfE164ID, int nIndex);
PELMO_EXPORT u16 ResumeConfPollCmd(const char* pchConfE164ID, int nIndex);
PELMO_EXPORT u16 StopConfPollCmd(const char* pchConfE164ID, int nIndex);
// Has no output argument, so the poll parameters do not come back through this call's arguments;
// only the u16 code does.
PELMO_EXPORT u16 GetConfPollParamReq(const char* pchConfE164ID, int nIndex);
PELMO_EXPORT u16 ChangeConfPollParamCmd(const char* pchConfE164ID, u8 byPollType, u32 dwPollTimes,
                                        DCTMtPollParam* ptList, u16 wMtNum, u8 byPollMode, int nIndex);
PELMO_EXPORT u16 SpecPollMtReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
PELMO_EXPORT u16 StartRollCallReq(const char* pchConfE164ID, u8 byType, int nIndex);
// Takes two terminals, the caller first and the called second, in place of the single terminal
// most requests take.
PELMO_EXPORT u16 ChangeRollCallReq(const char* pchConfE164ID, DCTMtInfo* pchMtCaller, DCTMtInfo* pchMtCalled,
                                   int nIndex);
PELMO_EXPORT u16 StopRollCallReq(const char* pchConfE164ID, int nIndex);
PELMO_EXPORT u16 GetConfTablebyMCS(DCTConfTable& tTable, int nIndex);
// nIndex is not the last argument here; ptMcuInfo follows it. AddMtReqbyMCS has the same order, so
// callers must not assume nIndex always comes last.
PELMO_EXPORT u16 GetJoinedMtbyMCS(const char* pchConfE164ID, DCTJoinedMtTable& tTable, int nIndex,
                                  DCTMtInfo* ptMcuInfo);
// Writes the broadcasting terminal into a DCTMtInfo reference, while the other requests take
// DCTMtInfo by pointer as input.
PELMO_EXPORT u16 GetConfCurBrdstbyMCS(const char* pchConfE164ID, DCTMtInfo& tMt, int nIndex);
PELMO_EXPORT u16 ForceSeeCurBrdstCmd(const char* pchConfE164ID, int bForce, int nIndex);
PELMO_EXPORT u16 StartVacReqbyMCS(const char* pchConfE164ID, int nIndex);
PELMO_EXPORT u16 StopVacReqbyMCS(const char* pchConfE164ID, int nIndex);
// pchMtInfo names the terminal to query, and its status is written into tStatus.
PELMO_EXPORT u16 GetMtStatus(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, DCTMtStatus& tStatus, int nIndex);
// The terminal type comes back through the u8 reference byMtType.
PELMO_EXPORT u16 GetMtTypebyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8& byMtType, int nIndex);
PELMO_EXPORT u16 SetMtVedioSrcbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int nIndex);
PELMO_EXPORT u16 AddMtReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u16 wCallRate, u8 byCallMode,
                               int nIndex, DCTMtInfo* ptMcuInfo);
PELMO_EXPORT u16 DelMtReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
PELMO_EXPORT u16 CallMtReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
PELMO_EXPORT u16 DropMtReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
PELMO_EXPORT u16 SetMtCallModeReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCallMode, int nIndex);
PELMO_EXPORT u16 SetSpeaker(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
PELMO_EXPORT u16 CancelSpeaker(const char* pchConfE164ID, int nIndex);
PELMO_EXPORT u16 SetChairMan(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
PELMO_EXPORT u16 CancelChairMan(const char* pchConfE164ID, int nIndex);
// ptMtList holds wMtNum terminals. pMsgContent is the text, and byMsgType, byRate and byTimes are
// passed alongside it.
PELMO_EXPORT u16 SendMsgCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, const char* pMsgContent,
                                 u8 byMsgType, u8 byRate, u8 byTimes, int nIndex);
// Takes the same terminal list and count as SendMsgCmdbyMCS, without the message arguments.
PELMO_EXPORT u16 StopMsgCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* ptMtList, u16 wMtNum, int nIndex);
// Acts on one terminal with an int flag bQuiet. ALLMtQuietReqbyMCS acts on the whole conference
// and takes bVoiceControl instead.
PELMO_EXPORT u16 MtQuietReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bQuiet, int nIndex);
PELMO_EXPORT u16 ALLMtQuietReqbyMCS(const char* pchConfE164ID, int bVoiceControl, int nIndex);
// The same per-terminal and whole-conference pairing as the quiet calls, here with bDumb.
PELMO_EXPORT u16 MtDumbReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bDumb, int nIndex);
PELMO_EXPORT u16 ALLMtDumbReqbyMCS(const char* pchConfE164ID, int bVoiceControl, int nIndex);
PELMO_EXPORT u16 SetMtVolumeCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVolumeTypeIn, u8 byVolume,
                                     int nIndex);
// The start and stop camera commands take the same byCtrlType, so a stop is matched to its start
// by that value.
PELMO_EXPORT u16 CameraCtrlStartCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex);
PELMO_EXPORT u16 CameraCtrlStopCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byCtrlType, int nIndex);
PELMO_EXPORT u16 CameraMoveToPosCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex);
PELMO_EXPORT u16 CameraSaveToPosCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byPos, int nIndex);
// Returns only the u16 code; there is no argument through which a bitrate could be written.
PELMO_EXPORT u16 GetMtBitrate(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
// DCTVMPParam is passed by const reference. ChgVmpParamReqbyMCS takes the same type, so one
// parameter block can start and later change the VMP.
PELMO_EXPORT u16 StartVmpReqbyMCS(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex);
PELMO_EXPORT u16 StopVmpReqbyMCS(const char* pchConfE164ID, int nIndex);
PELMO_EXPORT u16 ChgVmpParamReqbyMCS(const char* pchConfE164ID, const DCTVMPParam& tParam, int nIndex);
PELMO_EXPORT u16 SendDualStreambyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bSend, int nIndex);
PELMO_EXPORT u16 StartEntireMixReqbyMCS(const char* pchConfE164ID, int bBroadcast, int nIndex);
// The count here is u8 byMtNum, while the poll and message calls count their lists with u16
// wMtNum.
PELMO_EXPORT u16 StartPartMixReqbyMCS(const char* pchConfE164ID, DCTMtInfo* ptMtList, u8 byMtNum, int bBroadcast,
                                      int nIndex);
PELMO_EXPORT u16 StopMixReqbyMCS(const char* pchConfE164ID, int nIndex);
PELMO_EXPORT u16 AddMixMemberCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
PELMO_EXPORT u16 RemoveMixMemberCmdbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
// Starting a recording takes a recorder name and a file name. The pause, resume and stop calls
// below take byVideoSrc and bRecordConf instead.
PELMO_EXPORT u16 StartRecReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, const char* pchRecName,
                                  const char* pchFileName, u8 byPublishMode, int bRecDual, int bRecordConf, int nIndex);
PELMO_EXPORT u16 PauseRecReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                                  int nIndex);
PELMO_EXPORT u16 ResumeRecReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                                   int nIndex);
PELMO_EXPORT u16 StopRecReqbyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byVideoSrc, int bRecordConf,
                                 int nIndex);
PELMO_EXPORT u16 StartStreamExchangebyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtSrcInfo, u8 byMtSrcChan,
                                          DCTMtInfo* pchMtDstInfo, u8 byMtDstChan, u8 byMode, int nIndex);
// Stopping takes only the destination terminal plus both channel numbers and the mode; no source
// terminal is passed.
PELMO_EXPORT u16 StopStreamExchangebyMCS(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, u8 byMtSrcChan,
                                         u8 byMtDstChan, u8 byMode, int nIndex);
PELMO_EXPORT u16 BroadcastVmpReqbyMCS(const char* pchConfE164ID, u8 byValue, int bStart, int nIndex);
PELMO_EXPORT u16 MtSelVmpReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int bStart, int nIndex);
PELMO_EXPORT u16 StartSeeMixer(const char* pchConfE164ID, DCTMtInfo* pchMtDstInfo, int bStart, int nIndex);
// The online state is written through the int reference bOnline.
PELMO_EXPORT u16 GetPeriEqpReqbyMCS(const char* pchPeriName, EmEqpType emType, int& bOnline, int nIndex);
// nCount is passed by reference, so the call can write back how many names it placed in ptRecName.
PELMO_EXPORT u16 GetOnlineRecName(const char* pchConfE164ID, DCTRecName* ptRecName, int& nCount, int nIndex);
// Takes the list and count as GetOnlineRecName produces them, both by value, and writes a single
// entry into tRecName.
PELMO_EXPORT u16 GetUsefullRec(DCTRecName* ptRecList, int nCount, DCTRecName& tRecName, int nIndex);
PELMO_EXPORT u16 GetHDTVWallStyleCfgInfo(DCTHduStyleCfgInfoList* ptList, int nIndex);
// DCTStartHduParam is passed by value, so the whole structure is copied on each call.
PELMO_EXPORT u16 StartHDTVWallSwitch(const char* pchConfE164ID, DCTStartHduParam tParam, int nIndex);
// The wall is named by a u16 absolute equipment ID here, while the TV wall poll calls take a u8
// byEqpId.
PELMO_EXPORT u16 StopHDTVWallSwitch(const char* pchConfE164ID, u16 wEqpAbsId, u8 byChanIdx, int nIndex);
// ptList must hold DC_MAX_HDU_NUM (256) entries: one is written per HD TV wall and nCount
// says how many.
PELMO_EXPORT u16 GetHDTVWALLListbyMCS(DCTHduStatusList* ptList, int& nCount, int nIndex);
// tPollInfo is a non-const reference, so this call is free to write into it. ptList and wMtNum
// pair up as in StartConfPollCmd.
PELMO_EXPORT u16 StartTwPollCmd(const char* pchConfE164ID, DCTTwPollInfo& tPollInfo, DCTMtPollParam* ptList, u16 wMtNum,
                                int nIndex);
PELMO_EXPORT u16 PauseTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex);
PELMO_EXPORT u16 ResumeTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex);
PELMO_EXPORT u16 StopTwPollCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex);
// Returns only the u16 code; the poll parameters do not come back through its arguments.
PELMO_EXPORT u16 GetTwPollParamCmd(const char* pchConfE164ID, u8 byEqpId, u8 byChannel, int nIndex);
// DCTHduChnlVolumeInfo is passed by value.
PELMO_EXPORT u16 SetHduVolumeInfoReq(const char* pchConfE164ID, DCTHduChnlVolumeInfo tInfo, int nIndex);
PELMO_EXPORT u16 StartMonitor(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode, int nIndex);
// Unlike StartMonitor, this one also takes a frame callback and a caller-chosen dwContext value.
PELMO_EXPORT u16 StartMonitorReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byChannel, u8 byMode,
                                 PDCFrameCallBack pfCallBack, unsigned long dwContext, int nIndex);
// Monitors the VMP output rather than a terminal, so no DCTMtInfo is passed.
PELMO_EXPORT u16 StartMonitorVmpReq(const char* pchConfE164ID, u8 byChannel, PDCFrameCallBack pfCallBack,
                                    unsigned long dwContext, int nIndex);
PELMO_EXPORT u16 KeyFrameReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, u8 byParam, int nIndex);
PELMO_EXPORT u16 ReqVmpKeyFrameCmd(const char* pchConfE164ID, int nIndex);
// Takes no terminal, so the monitor to stop is identified by conference, channel and mode alone.
PELMO_EXPORT u16 StopMonitor(const char* pchConfE164ID, u8 byChannel, u8 byMode, int nIndex);
// The port comes back through the u16 reference wPort.
PELMO_EXPORT u16 GetMcuMonitorPort(u16& wPort, int nIndex);
// The code page comes back through the u32 reference dwCodePage.
PELMO_EXPORT u16 GetMcuCodePage(u32& dwCodePage, int nIndex);
PELMO_EXPORT u16 SetOutViewReq(const char* pchConfE164ID, DCTMtInfo* pchMtInfo, int nIndex);
PELMO_EXPORT u16 CancelOutViewReq(const char* pchConfE164ID, int nIndex);

}  // extern "C"

#endif
