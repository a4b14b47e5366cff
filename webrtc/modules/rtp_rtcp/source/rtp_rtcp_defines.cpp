/*
 * Supplies do-nothing implementations of the RTP data, RTP feedback and audio feedback callbacks.
 * Each is reached through a getter that returns one function-local static instance shared by every
 * caller. RtpRtcp::Configuration uses them as defaults, so a default-constructed configuration
 * starts with non-null callback targets. A process-wide atomic flag is read by RtpAdaptorQuor and
 * written by RtpAdaptorQuorEnable.
 */
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

#include <atomic>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace webrtc {
namespace {

// Starts true and is shared by every thread of the process, which is why it is atomic.
std::atomic<bool> rtp_adaptor_quor(true);

}  // namespace

// Accepts and drops the payload; 0 reports success to the caller.
int32_t NullRtpData::OnReceivedPayloadData(const uint8_t*, const uint16_t, const WebRtcRTPHeader*, uint64_t) {
    return 0;
}

int32_t NullRtpFeedback::OnInitializeDecoder(const int32_t, const int8_t, const char[kPayloadNameSize], const int,
                                             const uint8_t, const uint32_t) {
    return 0;
}
void NullRtpFeedback::OnPacketTimeout(const int32_t) {}
void NullRtpFeedback::OnReceivedPacket(const int32_t, const RtpRtcpPacketType) {}
void NullRtpFeedback::OnPeriodicDeadOrAlive(const int32_t, const RTPAliveType) {}
void NullRtpFeedback::OnIncomingSSRCChanged(const int32_t, const uint32_t) {}
void NullRtpFeedback::OnIncomingCSRCChanged(const int32_t, const uint32_t, const bool) {}

void NullRtpAudioFeedback::OnPlayTelephoneEvent(const int32_t, const uint8_t, const uint16_t, const uint8_t) {}

// The instance is built on first call and lives until exit, so the returned pointer never dangles.
NullRtpData* GetNullRtpData() {
    static NullRtpData null_rtp_data;
    return &null_rtp_data;
}

NullRtpFeedback* GetNullRtpFeedback() {
    static NullRtpFeedback null_rtp_feedback;
    return &null_rtp_feedback;
}

NullRtpAudioFeedback* GetNullRtpAudioFeedback() {
    static NullRtpAudioFeedback null_rtp_audio_feedback;
    return &null_rtp_audio_feedback;
}

bool RtpAdaptorQuor() { return rtp_adaptor_quor.load(); }

void RtpAdaptorQuorEnable(bool enable) {
    // Stores only when the value differs from the current one.
    if (rtp_adaptor_quor.load() != enable) rtp_adaptor_quor = enable;
}

// Fields other than the three callback sinks start at 0, id at -1 and audio at false;
// CreateRtpRtcp later replaces a 0 clock with the real-time clock.
RtpRtcp::Configuration::Configuration()
    : id(-1), audio(false), clock(0), default_module(0), incoming_data(GetNullRtpData()),
      incoming_messages(GetNullRtpFeedback()), outgoing_transport(0), rtcp_feedback(0), intra_frame_callback(0),
      bandwidth_callback(0), rtt_observer(0), audio_messages(GetNullRtpAudioFeedback()),
      remote_bitrate_estimator(0), paced_sender(0) {}

}  // namespace webrtc
