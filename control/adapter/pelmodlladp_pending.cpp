// Operations of the views whose own behaviour is not built yet: each answers with the
// code its exported function gives while the library is stopped.  Each moves out of this
// file when its behaviour is written.
#include "control/adapter/pelmodlladp.h"

u16 CMcsAdp::StartMonitorVmpReq(const char*, u8, PDCFrameCallBack, unsigned long, int) { return 310; }
u16 CMcsAdp::VmpKeyFrameReq(const char*, int) { return 311; }
u16 CMcsAdp::StartSeeVmp(const char*, DCTMtInfo*, int, int) { return 155; }

