/*
 * Defines each thread's own head of the chain of open tallies, null until a SendTally is built on
 * that thread.
 */
#include "webrtc/modules/rtp_rtcp/source/send_tally.h"

namespace webrtc {

thread_local SendTally* SendTally::current_ = nullptr;

}  // namespace webrtc
