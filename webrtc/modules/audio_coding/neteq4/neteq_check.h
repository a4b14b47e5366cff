// Checks of preconditions and invariants of the audio receive buffers.  A failed check
// is a programming error: it names the condition and stops the process, in every build
// type (a silent continuation would corrupt the buffers).
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_NETEQ_CHECK_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_NETEQ_CHECK_H_

namespace webrtc {

[[noreturn]] void NetEqCheckFailed(const char* condition, const char* file, int line);

}  // namespace webrtc

#define NETEQ_CHECK(condition)                                                 \
    do {                                                                       \
        if (!(condition)) ::webrtc::NetEqCheckFailed(#condition, __FILE__, __LINE__); \
    } while (0)

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_NETEQ_CHECK_H_
