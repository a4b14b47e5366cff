/*
 * Derives the overlap length from the sample rate and stops the process for any unsupported rate.
 */
#include "webrtc/modules/audio_coding/neteq4/expand.h"

#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"

namespace webrtc {
namespace {

size_t OverlapLength(int fs_hz) {
    NETEQ_CHECK(fs_hz == 8000 || fs_hz == 16000 || fs_hz == 32000 || fs_hz == 48000);
    // 5 samples at 8000 Hz, 30 at 48000 Hz.
    return static_cast<size_t>(fs_hz / 1600);
}

}  // namespace

Expand::Expand(int fs_hz) : overlap_length_(OverlapLength(fs_hz)) {}

}  // namespace webrtc
