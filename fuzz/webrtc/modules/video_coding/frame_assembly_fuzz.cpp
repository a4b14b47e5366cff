// Arbitrary scripts of video packets (every unit kind, duplicates, reordering, stated
// start codes, other timestamps), decodability passes and completions against one frame
// slot; any broken layout of the stored bytes traps.
#include <stddef.h>
#include <stdint.h>

#include "tests/webrtc/modules/video_coding/assembly_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!vcmtest::RunAssemblyScript(data, size).empty()) __builtin_trap();
    return 0;
}
