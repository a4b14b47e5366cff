// Creation record defaults, the stand-in callbacks and the legacy switch.
#include <gtest/gtest.h>

#include <vector>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace webrtc {
namespace {

TEST(RtpRtcpDefinesTest, ConfigurationDefaults) {
    RtpRtcp::Configuration config;
    // A record that was never filled in carries id -1 and no clock, transport or observers.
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
    // Asserted so that the calls below never go through a null pointer.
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
    // The switch starts on, provided no earlier test in the process left it off.
    EXPECT_TRUE(RtpAdaptorQuor());
    RtpAdaptorQuorEnable(true);
    EXPECT_TRUE(RtpAdaptorQuor());
    RtpAdaptorQuorEnable(false);
    EXPECT_FALSE(RtpAdaptorQuor());
    // Turned back on so that later tests see the starting state.
    RtpAdaptorQuorEnable(true);
    EXPECT_TRUE(RtpAdaptorQuor());
}

class CountingTransport : public Transport {
public:
    // Both overrides report every byte as sent by returning the length they are given.
    int SendPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    using Transport::SendRTCPPacket;
};

TEST(RtpRtcpDefinesTest, FlaggedRtcpSendsNothingByDefault) {
    CountingTransport transport;
    const uint8_t data[8] = {};
    EXPECT_EQ(8, transport.SendRTCPPacket(0, data, 8));
    // The four-argument overload returns 0 where the three-argument one returns 8, so by default
    // it does not pass the packet on to the override.
    EXPECT_EQ(0, transport.SendRTCPPacket(0, data, 8, 2u));
}

uint64_t g_now = 0;
int g_reads = 0;
// Each reading advances the fake clock by 10 and is counted, so a test can tell a fresh reading
// from a reused value.
uint64_t Ticking() {
    ++g_reads;
    return g_now += 10;
}
uint64_t Other() { return 5; }
std::vector<int> g_released;
// Records each buffer handed back, by the int it points at.
void Release(void* buffer) { g_released.push_back(*static_cast<int*>(buffer)); }

// Outside a burst every stamp is a reading; inside one a reading serves 16 stamps, a
// stamp of another clock takes its own reading, and an inner burst has readings of its own.
TEST(TransportBurstTest, ReadingsPerBurst) {
    g_now = 0;
    g_reads = 0;
    // No burst is open, so each stamp reads the clock: 10, then 20.
    EXPECT_EQ(10u, TransportBurst::Stamp(Ticking));
    EXPECT_EQ(20u, TransportBurst::Stamp(Ticking));
    {
        TransportBurst burst;
        std::vector<uint64_t> stamps;
        for (uint32_t i = 0; i < 2 * TransportBurst::kPacketsPerReading + 1; ++i)
            stamps.push_back(TransportBurst::Stamp(Ticking));
        // The 33 stamps need readings at stamps 0, 16 and 32, so the total is 2 + 3 = 5.
        EXPECT_EQ(5, g_reads);
        // Stamp i is 30 + 10 * (i / 16): 30 for 0..15, 40 for 16..31 and 50 for 32.
        for (uint32_t i = 0; i < stamps.size(); ++i) EXPECT_EQ(30u + 10 * (i / 16), stamps[i]) << i;
        {
            TransportBurst inner;
            // The inner burst takes a reading of its own, 60, and its next stamp reuses it.
            EXPECT_EQ(60u, TransportBurst::Stamp(Ticking));
            EXPECT_EQ(60u, TransportBurst::Stamp(Ticking));
        }
        EXPECT_EQ(50u, TransportBurst::Stamp(Ticking));  // the outer burst's reading again
        EXPECT_EQ(5u, TransportBurst::Stamp(Other));
        // After the stamp from the other clock, the next Ticking stamp reads again, giving 70 and
        // the seventh reading.
        EXPECT_EQ(70u, TransportBurst::Stamp(Ticking));
        EXPECT_EQ(7, g_reads);
    }
    EXPECT_EQ(80u, TransportBurst::Stamp(Ticking));
}

// A burst holds one buffer for its owner and gives it back when it ends; none outside a burst.
TEST(TransportBurstTest, KeptBufferGoesToItsOwnerOrBack) {
    int a = 1, b = 2, c = 3;
    // Equal values but separate objects: kept buffers are matched by address, so other never
    // receives owner's buffer.
    const int owner = 0, other = 0;
    g_released.clear();
    // Outside a burst Keep refuses and does not release the buffer; g_released later holds only 3
    // and 2.
    EXPECT_FALSE(TransportBurst::Keep(&owner, &a, Release));
    EXPECT_EQ(nullptr, TransportBurst::Take(&owner));
    {
        TransportBurst burst;
        EXPECT_EQ(nullptr, TransportBurst::Take(&owner));
        EXPECT_TRUE(TransportBurst::Keep(&owner, &a, Release));
        // The refused b is not released here; it is released only after it is kept below.
        EXPECT_FALSE(TransportBurst::Keep(&owner, &b, Release));  // one at a time
        EXPECT_EQ(nullptr, TransportBurst::Take(&other));
        // Take hands the buffer to its owner and empties the slot, so the next Take finds nothing.
        EXPECT_EQ(&a, TransportBurst::Take(&owner));
        EXPECT_EQ(nullptr, TransportBurst::Take(&owner));
        EXPECT_TRUE(TransportBurst::Keep(&owner, &b, Release));
        {
            TransportBurst inner;
            // The inner burst does not see the outer burst's buffer b.
            EXPECT_EQ(nullptr, TransportBurst::Take(&owner));
            EXPECT_TRUE(TransportBurst::Keep(&owner, &c, Release));
        }
        EXPECT_EQ(std::vector<int>{3}, g_released);
    }
    // Ending the outer burst released b; a was taken, so it is never released.
    EXPECT_EQ((std::vector<int>{3, 2}), g_released);
}

}  // namespace
}  // namespace webrtc
