// The library's version text.
#include "props/telk.h"

extern "C" {

const char* TELK_SRC_VER = "telk_v2.0.2.r5656";

}  // extern "C"
