// Creation record defaults, the stand-in callbacks and the legacy switch.
#include <gtest/gtest.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace webrtc {
namespace {

TEST(RtpRtcpDefinesTest, ConfigurationDefaults) {
    RtpRtcp::Configuration config;
    EXPECT_EQ(-1, config.id);
    EXPECT_FALSE(config.audio);
    EXPECT_EQ(nullptr, config.clock);
    EXPECT_EQ(nullptr, config.default_module);
    EXPECT_EQ(nullptr, config.outgoing_transport);
    EXPECT_EQ(nullptr, config.rtcp_feedback);
    EXPECT_EQ(nullptr, config.intra_frame_callback);
    EXPECT_EQ(nullptr, config.bandwidth_callback);
    EXPECT_EQ(nullptr, config.rtt_observer);
    EXPECT_EQ(nullptr, config.remote_bitrate_estimator);
    EXPECT_EQ(nullptr, config.paced_sender);

    // The stand-ins are shared by every record and accept everything.
    RtpRtcp::Configuration other;
    ASSERT_NE(nullptr, config.incoming_data);
    EXPECT_EQ(config.incoming_data, other.incoming_data);
    EXPECT_EQ(config.incoming_messages, other.incoming_messages);
    EXPECT_EQ(config.audio_messages, other.audio_messages);
    WebRtcRTPHeader header;
    const uint8_t payload[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, config.incoming_data->OnReceivedPayloadData(payload, 4, &header, 0));
    EXPECT_EQ(0, config.incoming_messages->OnInitializeDecoder(-1, 96, "H264", 90000, 1, 0));
    config.incoming_messages->OnPacketTimeout(-1);
    config.incoming_messages->OnPeriodicDeadOrAlive(-1, kRtpDead);
    config.audio_messages->OnPlayTelephoneEvent(-1, 1, 100, 10);
}

TEST(RtpRtcpDefinesTest, LegacySwitch) {
    EXPECT_TRUE(RtpAdaptorQuor());
    RtpAdaptorQuorEnable(true);
    EXPECT_TRUE(RtpAdaptorQuor());
    RtpAdaptorQuorEnable(false);
    EXPECT_FALSE(RtpAdaptorQuor());
    RtpAdaptorQuorEnable(true);
    EXPECT_TRUE(RtpAdaptorQuor());
}

class CountingTransport : public Transport {
public:
    int SendPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    using Transport::SendRTCPPacket;
};

TEST(RtpRtcpDefinesTest, FlaggedRtcpSendsNothingByDefault) {
    CountingTransport transport;
    const uint8_t data[8] = {};
    EXPECT_EQ(8, transport.SendRTCPPacket(0, data, 8));
    EXPECT_EQ(0, transport.SendRTCPPacket(0, data, 8, 2u));
}

}  // namespace
}  // namespace webrtc
