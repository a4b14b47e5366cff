// Operations of the views whose own behaviour is not built yet: each answers with the
// code its exported function gives while the library is stopped.  Each moves out of this
// file when its behaviour is written.
#include "control/adapter/pelmodlladp.h"

u16 CMcsAdp::GetMcuCodePage(u32&, int) { return 304; }
u16 CMcsAdp::GetMcuMonitorPort(u16&, int) { return 270; }
u16 CMcsAdp::StartMonitor(const char*, DCTMtInfo*, u8, u8, int) { return 268; }
u16 CMcsAdp::StartMonitorReq(const char*, DCTMtInfo*, u8, u8, PDCFrameCallBack, unsigned long, int) { return 268; }
u16 CMcsAdp::StartMonitorVmpReq(const char*, u8, PDCFrameCallBack, unsigned long, int) { return 310; }
u16 CMcsAdp::VmpKeyFrameReq(const char*, int) { return 311; }
u16 CMcsAdp::StopMonitor(const char*, u8, u8, int) { return 269; }
u16 CMcsAdp::StartSeeVmp(const char*, DCTMtInfo*, int, int) { return 155; }

