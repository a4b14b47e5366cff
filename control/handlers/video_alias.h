// The video-source alias body, shared by the login family and the terminal handlers.
#ifndef CONTROL_HANDLERS_VIDEO_ALIAS_H
#define CONTROL_HANDLERS_VIDEO_ALIAS_H

#include "cipher/pelmo_export.h"
#include "control/session/mcu_session.h"

namespace video_alias {
// Stores each terminal's aliases in the header's conference, under the data lock.  The
// parse stops at the body's end; at most ten aliases of 63 characters per terminal are
// kept, further ones and longer texts are skipped.  An unknown conference changes nothing.
PELMO_EXPORT void Apply(CMcuSession* s, const CServMsg& m);
}  // namespace video_alias

#endif
