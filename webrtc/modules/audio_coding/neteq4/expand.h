// The concealment unit as far as playout decisions see it: the number of samples at
// the play position it keeps back for overlapping the next decoded audio.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_EXPAND_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_EXPAND_H_

#include <stddef.h>

namespace webrtc {

class Expand {
public:
    // fs_hz: 8000, 16000, 32000 or 48000.
    explicit Expand(int fs_hz);
    virtual ~Expand() {}

    // fs_hz / 1600 samples (0.625 ms).
    virtual size_t overlap_length() const { return overlap_length_; }

private:
    Expand(const Expand&) = delete;
    Expand& operator=(const Expand&) = delete;

    const size_t overlap_length_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_EXPAND_H_
