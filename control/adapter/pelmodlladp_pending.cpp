// Operations of the views whose own behaviour is not built yet: each answers with the
// code its exported function gives while the library is stopped.  Each moves out of this
// file when its behaviour is written.
#include "control/adapter/pelmodlladp.h"

// Each stub below ignores every argument and returns at once with the same code its export in
// pelmodllapi.cpp returns while the view pointer is null. A caller therefore cannot tell from the
// code alone whether the library is stopped or the operation has no body yet. Out-parameters are
// never written and keep whatever the caller put in them.
u16 CMcsAdp::GetJoinedMt(const char*, DCTJoinedMtTable&, int, DCTMtInfo*) { return 266; }
u16 CMcsAdp::GetMcuCodePage(u32&, int) { return 304; }
// wPort is not written, so after 270 it still holds the caller's own value and must not be read as
// a port.
u16 CMcsAdp::GetMcuMonitorPort(u16&, int) { return 270; }
u16 CMcsAdp::StartMonitor(const char*, DCTMtInfo*, u8, u8, int) { return 268; }
// pfCallBack and dwContext are dropped and no receiver is opened, so no frame reaches the callback
// this way; StartMonitor and StartMonitorReq both answer 268.
u16 CMcsAdp::StartMonitorReq(const char*, DCTMtInfo*, u8, u8, PDCFrameCallBack, unsigned long, int) { return 268; }
u16 CMcsAdp::StartMonitorVmpReq(const char*, u8, PDCFrameCallBack, unsigned long, int) { return 310; }
u16 CMcsAdp::KeyFrameReq(const char*, DCTMtInfo*, u8, int) { return 308; }
u16 CMcsAdp::VmpKeyFrameReq(const char*, int) { return 311; }
u16 CMcsAdp::StopMonitor(const char*, u8, u8, int) { return 269; }
// Neither terminal pointer is read, so null pointers give the same 113 as valid ones.
u16 CMcsAdp::AddMtReq(const char*, DCTMtInfo*, u16, u8, int, DCTMtInfo*) { return 113; }
u16 CMcsAdp::DelMtReq(const char*, DCTMtInfo*, int) { return 114; }
u16 CMcsAdp::CallMtReq(const char*, DCTMtInfo*, int) { return 115; }
u16 CMcsAdp::DropMtReq(const char*, DCTMtInfo*, int) { return 116; }
u16 CMcsAdp::SetMtCallModeReq(const char*, DCTMtInfo*, u8, int) { return 300; }
u16 CMcsAdp::MtQuietReq(const char*, DCTMtInfo*, int, int) { return 136; }
u16 CMcsAdp::MtDumbReq(const char*, DCTMtInfo*, int, int) { return 138; }
u16 CMcsAdp::SetMtVolumeCmd(const char*, DCTMtInfo*, u8, u8, int) { return 140; }
u16 CMcsAdp::CameraCtrlStartCmd(const char*, DCTMtInfo*, u8, int) { return 141; }
u16 CMcsAdp::CameraCtrlStopCmd(const char*, DCTMtInfo*, u8, int) { return 142; }
u16 CMcsAdp::CameraMoveToPosCmd(const char*, DCTMtInfo*, u8, int) { return 143; }
u16 CMcsAdp::CameraSaveToPosCmd(const char*, DCTMtInfo*, u8, int) { return 144; }
// No conference is looked up and tStatus is left as the caller filled it.
u16 CMcsAdp::GetMtStatus(const char*, DCTMtInfo*, DCTMtStatus&, int) { return 152; }
u16 CMcsAdp::GetMtTypeReq(const char*, DCTMtInfo*, u8&, int) { return 322; }
u16 CMcsAdp::SetMtVedioSrc(const char*, DCTMtInfo*, u8, int) { return 323; }
u16 CMcsAdp::SendMsgCmd(const char*, DCTMtInfo*, u16, const char*, u8, u8, u8, int) { return 132; }
u16 CMcsAdp::StopMsgCmd(const char*, DCTMtInfo*, u16, int) { return 133; }
// SetSpeaker and SetChairMan answer 200 and 202 here.
u16 CMcsAdp::SetSpeaker(const char*, DCTMtInfo*, int) { return 200; }
u16 CMcsAdp::SetChairMan(const char*, DCTMtInfo*, int) { return 202; }
u16 CMcsAdp::GetMtBitrateReq(const char*, DCTMtInfo*, int) { return 339; }
u16 CMcsAdp::SendDualStream(const char*, DCTMtInfo*, int, int) { return 120; }
u16 CMcsAdp::AddMixMemberCmd(const char*, DCTMtInfo*, int) { return 124; }
u16 CMcsAdp::RemoveMixMemberCmd(const char*, DCTMtInfo*, int) { return 125; }
// Neither name string is read, so null or empty names still give 126.
u16 CMcsAdp::StartRecReq(const char*, DCTMtInfo*, const char*, const char*, u8, int, int, int) { return 126; }
u16 CMcsAdp::PauseRecReq(const char*, DCTMtInfo*, u8, int, int) { return 127; }
u16 CMcsAdp::ResumeRecReq(const char*, DCTMtInfo*, u8, int, int) { return 128; }
u16 CMcsAdp::StopRecReq(const char*, DCTMtInfo*, u8, int, int) { return 129; }
u16 CMcsAdp::StartMtSee(const char*, DCTMtInfo*, u8, DCTMtInfo*, u8, u8, int) { return 130; }
u16 CMcsAdp::StopMtSee(const char*, DCTMtInfo*, u8, u8, u8, int) { return 131; }
u16 CMcsAdp::StartSeeVmp(const char*, DCTMtInfo*, int, int) { return 155; }
u16 CMcsAdp::GetUsefullRec(DCTRecName*, int, DCTRecName&, int) { return 163; }
// nCount is not written, so after 206 it is not a count of list entries.
u16 CMcsAdp::GetHDTVWallList(DCTHduStatusList*, int&, int) { return 206; }
u16 CMcsAdp::GetRecList(DCTRecStatusList*, int) { return 221; }
// The list pointer and wMtNum are not checked against each other; a null list with wMtNum 0 gives
// 259 like any other input.
u16 CMcsAdp::StartTwPollCmd(const char*, DCTTwPollInfo&, DCTMtPollParam*, u16, int) { return 259; }
u16 CMcsAdp::PauseTwPollCmd(const char*, u8, u8, int) { return 328; }
u16 CMcsAdp::ResumeTwPollCmd(const char*, u8, u8, int) { return 329; }
u16 CMcsAdp::StopTwPollCmd(const char*, u8, u8, int) { return 260; }
u16 CMcsAdp::GetTwPollParamCmd(const char*, u8, u8, int) { return 263; }
// tInfo arrives by value and is discarded unread.
u16 CMcsAdp::SetHduVolumeInfoReq(const char*, DCTHduChnlVolumeInfo, int) { return 330; }

