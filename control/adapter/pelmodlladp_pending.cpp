// Operations of the views whose own behaviour is not built yet: each answers with the
// code its exported function gives while the library is stopped.  Each moves out of this
// file when its behaviour is written.
#include "control/adapter/pelmodlladp.h"

u32 CMcsAdp::CreateConfReq(const DCTConfInfo&, u8, int) { return 110; }
u32 CMcsAdp::ReleaseConfReq(const char*, u8, int) { return 112; }
u16 CMcsAdp::GetConfTablebyMCS(DCTConfTable&, int) { return 150; }
u16 CMcsAdp::GetConfInfo(const char*, DCTConfInfoInConfTable&, int) { return 151; }
u16 CMcsAdp::GetJoinedMt(const char*, DCTJoinedMtTable&, int, DCTMtInfo*) { return 266; }
u16 CMcsAdp::GetConfCurBrdst(const char*, DCTMtInfo&, int) { return 267; }
u32 CMcsAdp::ForceSeeCurBrdstCmd(const char*, int, int) { return 331; }
u32 CMcsAdp::StartVacReq(const char*, int) { return 332; }
u32 CMcsAdp::StopVacReq(const char*, int) { return 333; }
u16 CMcsAdp::GetConfMode(const char*, DCTConfMode&, int) { return 154; }
u32 CMcsAdp::StartConfPollCmd(const char*, u8, u32, DCTMtPollParam*, u16, u8, int, u8) { return 207; }
u32 CMcsAdp::PauseConfPollCmd(const char*, int) { return 326; }
u32 CMcsAdp::ResumeConfPollCmd(const char*, int) { return 327; }
u32 CMcsAdp::StopConfPollCmd(const char*, int) { return 208; }
u32 CMcsAdp::GetConfPollParamReq(const char*, int) { return 209; }
u32 CMcsAdp::SpecPollMtReq(const char*, DCTMtInfo*, int) { return 334; }
u16 CMcsAdp::GetConfTemTablebyMCS(DCTConfTemTable&, int) { return 215; }
u16 CMcsAdp::GetConfTemInfo(const char*, DCTConfInfoInConfTable&, int) { return 217; }
u32 CMcsAdp::CreateConfByTem(const char*, int) { return 303; }
u32 CMcsAdp::StartRollCallReq(const char*, u8, int) { return 254; }
u32 CMcsAdp::ChangeRollCallReq(const char*, DCTMtInfo*, DCTMtInfo*, int) { return 255; }
u32 CMcsAdp::StopRollCallReq(const char*, int) { return 256; }
u16 CMcsAdp::GetMcuCodePage(u32&, int) { return 304; }
u32 CMcsAdp::SetOutViewReq(const char*, DCTMtInfo*, int) { return 313; }
u32 CMcsAdp::CancelOutViewReq(const char*, int) { return 314; }
u16 CMcsAdp::GetConfLockInfo(const char*, int&, std::string&, std::string&, int) { return 302; }
u16 CMcsAdp::GetMcuMonitorPort(u16&, int) { return 270; }
u16 CMcsAdp::StartMonitor(const char*, DCTMtInfo*, u8, u8, int) { return 268; }
u16 CMcsAdp::StartMonitorReq(const char*, DCTMtInfo*, u8, u8, PDCFrameCallBack, unsigned long, int) { return 268; }
u16 CMcsAdp::StartMonitorVmpReq(const char*, u8, PDCFrameCallBack, unsigned long, int) { return 310; }
u16 CMcsAdp::KeyFrameReq(const char*, DCTMtInfo*, u8, int) { return 308; }
u16 CMcsAdp::VmpKeyFrameReq(const char*, int) { return 311; }
u16 CMcsAdp::StopMonitor(const char*, u8, u8, int) { return 269; }
u16 CMcsAdp::AddMtReq(const char*, DCTMtInfo*, u16, u8, int, DCTMtInfo*) { return 113; }
u16 CMcsAdp::DelMtReq(const char*, DCTMtInfo*, int) { return 114; }
u16 CMcsAdp::CallMtReq(const char*, DCTMtInfo*, int) { return 115; }
u16 CMcsAdp::DropMtReq(const char*, DCTMtInfo*, int) { return 116; }
u16 CMcsAdp::SetMtCallModeReq(const char*, DCTMtInfo*, u8, int) { return 300; }
u16 CMcsAdp::MtQuietReq(const char*, DCTMtInfo*, int, int) { return 136; }
u32 CMcsAdp::ALLMtQuietReq(const char*, int, int) { return 137; }
u16 CMcsAdp::MtDumbReq(const char*, DCTMtInfo*, int, int) { return 138; }
u32 CMcsAdp::ALLMtDumbReq(const char*, int, int) { return 139; }
u16 CMcsAdp::SetMtVolumeCmd(const char*, DCTMtInfo*, u8, u8, int) { return 140; }
u16 CMcsAdp::CameraCtrlStartCmd(const char*, DCTMtInfo*, u8, int) { return 141; }
u16 CMcsAdp::CameraCtrlStopCmd(const char*, DCTMtInfo*, u8, int) { return 142; }
u16 CMcsAdp::CameraMoveToPosCmd(const char*, DCTMtInfo*, u8, int) { return 143; }
u16 CMcsAdp::CameraSaveToPosCmd(const char*, DCTMtInfo*, u8, int) { return 144; }
u16 CMcsAdp::GetMtStatus(const char*, DCTMtInfo*, DCTMtStatus&, int) { return 152; }
u16 CMcsAdp::GetMtTypeReq(const char*, DCTMtInfo*, u8&, int) { return 322; }
u16 CMcsAdp::SetMtVedioSrc(const char*, DCTMtInfo*, u8, int) { return 323; }
u16 CMcsAdp::SendMsgCmd(const char*, DCTMtInfo*, u16, const char*, u8, u8, u8, int) { return 132; }
u16 CMcsAdp::StopMsgCmd(const char*, DCTMtInfo*, u16, int) { return 133; }
u16 CMcsAdp::SetSpeaker(const char*, DCTMtInfo*, int) { return 200; }
u32 CMcsAdp::CancelSpeaker(const char*, int) { return 201; }
u16 CMcsAdp::SetChairMan(const char*, DCTMtInfo*, int) { return 202; }
u32 CMcsAdp::CancelChairMan(const char*, int) { return 203; }
u16 CMcsAdp::GetMtBitrateReq(const char*, DCTMtInfo*, int) { return 339; }
u32 CMcsAdp::StartVmpReq(const char*, const DCTVMPParam&, int) { return 117; }
u32 CMcsAdp::StopVmpReq(const char*, int) { return 118; }
u32 CMcsAdp::ChgVmpParamReq(const char*, const DCTVMPParam&, int) { return 119; }
u16 CMcsAdp::SendDualStream(const char*, DCTMtInfo*, int, int) { return 120; }
u32 CMcsAdp::StartEntireMixReq(const char*, int, int) { return 121; }
u32 CMcsAdp::StartPartMixReq(const char*, DCTMtInfo*, u8, int, int) { return 122; }
u32 CMcsAdp::StopMixReq(const char*, int) { return 123; }
u16 CMcsAdp::AddMixMemberCmd(const char*, DCTMtInfo*, int) { return 124; }
u16 CMcsAdp::RemoveMixMemberCmd(const char*, DCTMtInfo*, int) { return 125; }
u16 CMcsAdp::StartRecReq(const char*, DCTMtInfo*, const char*, const char*, u8, int, int, int) { return 126; }
u16 CMcsAdp::PauseRecReq(const char*, DCTMtInfo*, u8, int, int) { return 127; }
u16 CMcsAdp::ResumeRecReq(const char*, DCTMtInfo*, u8, int, int) { return 128; }
u16 CMcsAdp::StopRecReq(const char*, DCTMtInfo*, u8, int, int) { return 129; }
u16 CMcsAdp::StartMtSee(const char*, DCTMtInfo*, u8, DCTMtInfo*, u8, u8, int) { return 130; }
u16 CMcsAdp::StopMtSee(const char*, DCTMtInfo*, u8, u8, u8, int) { return 131; }
u32 CMcsAdp::BroadcastVmpReq(const char*, u8, int, int) { return 182; }
u16 CMcsAdp::GetPeriEqpReq(const char*, EmEqpType, int&, int) { return 149; }
u16 CMcsAdp::StartSeeVmp(const char*, DCTMtInfo*, int, int) { return 155; }
u32 CMcsAdp::StartSeeMixer(const char*, DCTMtInfo*, int, int) { return 156; }
u16 CMcsAdp::GetOnlineRecName(const char*, DCTRecName*, int&, int) { return 157; }
u16 CMcsAdp::GetUsefullRec(DCTRecName*, int, DCTRecName&, int) { return 163; }
u16 CMcsAdp::GetHduStyleCfgInfo(DCTHduStyleCfgInfoList*, int) { return 338; }
u32 CMcsAdp::StartHDTVWallSwitch(const char*, DCTStartHduParam, int) { return 204; }
u32 CMcsAdp::StopHDTVWallSwitch(const char*, u16, u8, int) { return 205; }
u16 CMcsAdp::GetHDTVWallList(DCTHduStatusList*, int&, int) { return 206; }
u16 CMcsAdp::GetRecList(DCTRecStatusList*, int) { return 221; }
u16 CMcsAdp::StartTwPollCmd(const char*, DCTTwPollInfo&, DCTMtPollParam*, u16, int) { return 259; }
u16 CMcsAdp::PauseTwPollCmd(const char*, u8, u8, int) { return 328; }
u16 CMcsAdp::ResumeTwPollCmd(const char*, u8, u8, int) { return 329; }
u16 CMcsAdp::StopTwPollCmd(const char*, u8, u8, int) { return 260; }
u16 CMcsAdp::GetTwPollParamCmd(const char*, u8, u8, int) { return 263; }
u16 CMcsAdp::SetHduVolumeInfoReq(const char*, DCTHduChnlVolumeInfo, int) { return 330; }

u16 CMcsConfHandle::GetConfVmpStatusList(const char*, DCTVmpStatusList*, int) { return 159; }
u16 CMcsConfHandle::GetConfVmpStatus(const char*, DCTConfVmpStatus&, int) { return 159; }
u16 CMcsConfHandle::GetConfMixStatus(const char*, DCTConfMixStatus&, int) { return 160; }
u16 CMcsConfHandle::GetConfRecProgStatus(const char*, DCTConfRecProgStatus&, int) { return 161; }
