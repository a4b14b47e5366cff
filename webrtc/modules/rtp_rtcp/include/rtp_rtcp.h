// The RTP/RTCP module a channel creates: its creation record.  The module's own
// operations and its factory come with the module.
#ifndef WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
#define WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_

#include <stdint.h>

#include "webrtc/common/module.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class Clock;
class PacedSender;
class RemoteBitrateEstimator;

class RtpRtcp : public Module {
public:
    // Everything a module is created from.  The creator owns every object it points to;
    // they must outlive the module.
    struct Configuration {
        Configuration();

        // Trace id and channel argument of Transport calls:
        // (engine id << 16) + channel id, 0xFFFF in the low half for channel -1.
        int32_t id;
        bool audio;
        Clock* clock;  // null: the real-time clock
        RtpRtcp* default_module;
        RtpData* incoming_data;
        RtpFeedback* incoming_messages;
        Transport* outgoing_transport;
        RtcpFeedback* rtcp_feedback;
        RtcpIntraFrameObserver* intra_frame_callback;
        RtcpBandwidthObserver* bandwidth_callback;
        RtcpRttObserver* rtt_observer;
        RtpAudioFeedback* audio_messages;
        RemoteBitrateEstimator* remote_bitrate_estimator;
        PacedSender* paced_sender;
    };
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
