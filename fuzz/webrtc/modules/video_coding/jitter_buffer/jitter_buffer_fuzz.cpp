// Arbitrary scripts of jitter-buffer calls: packets of every unit kind and flag with
// loss, reordering, duplicates, retransmission and key-frame elements and jumps of the
// sequence numbers and timestamps, extractions that hold or return frames, NACK requests,
// clock steps, flushes and setting changes.  A broken frame list, a frame handed out twice
// or a repair flush traps.
#include <stddef.h>
#include <stdint.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/jitter_buffer_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Long scripts add nothing a shorter one cannot reach, and keep runs fast.
    if (size > 4 * 4096) return 0;
    if (!vcmtest::RunJitterBufferScript(data, size).empty()) __builtin_trap();
    return 0;
}
