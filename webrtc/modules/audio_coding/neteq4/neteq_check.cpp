/*
 * Reports a failed NETEQ_CHECK on standard error and aborts the process.
 */
#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"

#include <stdio.h>
#include <stdlib.h>

namespace webrtc {

void NetEqCheckFailed(const char* condition, const char* file, int line) {
    fprintf(stderr, "Assertion failed: %s (%s:%d)\n", condition, file, line);
    // Flushed so the message is out before abort ends the process.
    fflush(stderr);
    abort();
}

}  // namespace webrtc
