/*
 * Checks ModuleRtpRtcpImpl through a ModulePair: modules a and b share a clock and send into Link
 * objects that log each RTP and RTCP packet. Each module also has data and feedback sinks that
 * record deliveries and callbacks. Tests advance the clock, feed packets to b or call a's sending
 * API, then read the links and sinks. Covered are process timing, the first report after receiving
 * RTP, RTCP input checks, legacy NACK packets, and payload room from MTU and overhead. Also
 * covered are SSRC collisions, key-frame requests, liveness callbacks, receive statistics and
 * child modules sending for a parent.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/receive/receive_test_support.h"
#include "tests/webrtc/support/trace_capture.h"

namespace webrtc {
namespace {

using receivetest::Bytes;
using receivetest::Link;
using receivetest::ModulePair;
using receivetest::Rtp;

const uint8_t kImplH264 = 96;

// memset zeroes every field first, so the fields not set below are 0. simulcast_streams above 0
// makes the parent route frames by stream index.
VideoCodec H264Codec(uint8_t simulcast_streams = 0) {
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    codec.codecType = kVideoCodecH264;
    strcpy(codec.plName, "H264");
    codec.plType = kImplH264;
    codec.maxBitrate = 2000;
    codec.numberOfSimulcastStreams = simulcast_streams;
    return codec;
}

// RTCP packets (packet types) a link carried, in order.
std::vector<uint8_t> RtcpTypes(const Link& link, bool with_flags_only = false) {
    std::vector<uint8_t> types;
    for (const Link::Sent& s : link.log) {
        if (s.rtcp && (!with_flags_only || s.with_flags)) types.push_back(s.data[1]);
    }
    return types;
}

// The packet types of the blocks of one compound packet.
std::vector<uint8_t> BlockTypes(const Bytes& packet) {
    std::vector<uint8_t> types;
    for (size_t at = 0; at + 4 <= packet.size();) {
        types.push_back(packet[at + 1]);
        at += 4 * (static_cast<size_t>(packet[at + 2] << 8 | packet[at + 3]) + 1);
    }
    return types;
}

size_t RtpCount(const Link& link) {
    size_t n = 0;
    for (const Link::Sent& s : link.log) n += s.rtcp ? 0 : 1;
    return n;
}

TEST(RtpRtcpImplTest, ProcessIsDueEveryHalfSecond) {
    ModulePair pair(false);
    // Process is due every 500 ms. After 200 ms, 300 ms remain; after 600 ms it is 100 ms overdue,
    // shown as -100. Calling Process restarts the 500 ms count.
    EXPECT_EQ(500, pair.b->TimeUntilNextProcess());
    pair.clock.AdvanceTimeMilliseconds(200);
    EXPECT_EQ(300, pair.b->TimeUntilNextProcess());
    pair.clock.AdvanceTimeMilliseconds(400);
    EXPECT_EQ(-100, pair.b->TimeUntilNextProcess());
    EXPECT_EQ(0, pair.b->Process());
    EXPECT_EQ(500, pair.b->TimeUntilNextProcess());
    EXPECT_EQ(0, pair.b->ChangeUniqueId(77));
}

// Three RTP packets lead to a single RTCP packet, sent when the first one arrives.
TEST(RtpRtcpImplTest, TheFirstRtpPacketEverTriggersOneReport) {
    ModulePair pair(false);
    ASSERT_EQ(0, pair.b->RegisterReceivePayload(H264Codec()));
    ASSERT_EQ(0, pair.b->SetRTCPStatus(kRtcpCompound));
    for (uint16_t seq = 1; seq <= 3; ++seq) {
        const Bytes packet = Rtp(kImplH264, seq, 0, {0x41, 1, 2});
        RTPHeader header;
        ASSERT_TRUE(receivetest::ParseHeader(packet, &header));
        ASSERT_EQ(0, pair.b->IncomingRtpPacket(packet.data(), static_cast<uint16_t>(packet.size()), header, 0, 0));
    }
    // One receiver report with the CNAME-less SDES left out.
    EXPECT_EQ(std::vector<uint8_t>{201}, RtcpTypes(pair.b_to_a));
    EXPECT_EQ(3u, pair.data_b.deliveries.size());
    // The remote SSRC is taken from the received packets.
    EXPECT_EQ(0xA1B2C3D4u, pair.b->RemoteSSRC());
}

TEST(RtpRtcpImplTest, RtcpPacketsTooShortOrOfAnotherVersionAreIgnored) {
    ModulePair pair(false);
    struct Case {
        Bytes packet;
        int32_t expected;
        const char* trace;
    };
    // Seven bytes is too short, and 0x40 is version 1. A length of 9 words points past the 8 bytes
    // given. Every case still returns 0, so bad RTCP is dropped rather than reported as an error.
    const std::vector<Case> cases = {
        {{0x80, 201, 0, 1, 0, 0, 0}, 0, "IncomingRtcpPacket invalid length"},
        {{0x40, 201, 0, 1, 0, 0, 0, 1}, 0, "IncomingRtcpPacket invalid RTP version"},
        {{0x80, 201, 0, 9, 0, 0, 0, 1}, 0, nullptr},  // a block beyond the packet is dropped by the parser
        {{0x80, 201, 0, 1, 0, 0, 0, 1}, 0, nullptr},
    };
    for (const Case& c : cases) {
        tracetest::TraceCapture trace;
        EXPECT_EQ(c.expected, pair.b->IncomingRtcpPacket(c.packet.data(), static_cast<uint16_t>(c.packet.size()), 0));
        if (c.trace) {
            EXPECT_EQ(1, trace.CountEndingWith(c.trace)) << c.trace;
        }
    }
}

TEST(RtpRtcpImplTest, SendNackCoversAtMost253PacketsAndNeedsNackOn) {
    ModulePair pair(false);
    ASSERT_EQ(0, pair.b->SetRTCPStatus(kRtcpCompound));
    std::vector<uint16_t> list(300);
    for (uint16_t i = 0; i < 300; ++i) list[i] = static_cast<uint16_t>(1000 + i);

    // 300 numbers 1000 to 1299 are asked for while NACK is off. The call fails, yet the last
    // number sent is already 1252 = 1000 + 252, the 253rd entry.
    EXPECT_EQ(-1, pair.b->SendNACK(list.data(), static_cast<uint16_t>(list.size())));
    EXPECT_EQ(1252, pair.b->LastNackSequenceNumberSent());
    EXPECT_TRUE(RtcpTypes(pair.b_to_a).empty());

    ASSERT_EQ(0, pair.b->SetNACKStatus(kNackRtcp, 0));
    EXPECT_EQ(kNackRtcp, pair.b->NACK());
    ASSERT_EQ(0, pair.b->SendNACK(list.data(), static_cast<uint16_t>(list.size())));
    // Legacy requests: SDES packets with the network flag, 96 numbers each at most.
    std::vector<uint16_t> requested;
    for (const Link::Sent& s : pair.b_to_a.log) {
        ASSERT_TRUE(s.rtcp && s.with_flags);
        EXPECT_EQ(kRtcpRsqPacketFlags, s.flags);
        // Each 40-byte SDES packet holds a 16-bit start at bytes 20 and 21 and three 32-bit masks
        // from byte 28. Bit k of word w requests start + 32 * w + k.
        ASSERT_EQ(40u, s.data.size());
        EXPECT_EQ(202, s.data[1]);
        const uint16_t start = static_cast<uint16_t>(s.data[20] << 8 | s.data[21]);
        for (int w = 0; w < 3; ++w) {
            const uint8_t* word = &s.data[28 + 4 * w];
            const uint32_t mask = static_cast<uint32_t>(word[0]) << 24 | word[1] << 16 | word[2] << 8 | word[3];
            for (int k = 0; k < 32; ++k) {
                if (mask & (1u << k)) requested.push_back(static_cast<uint16_t>(start + 32 * w + k));
            }
        }
    }
    // The decoded requests must be the first 253 numbers in order, with no gaps or repeats across
    // packets.
    EXPECT_EQ(std::vector<uint16_t>(list.begin(), list.begin() + 253), requested);
}

TEST(RtpRtcpImplTest, TransferUnitAndTransportOverheadSetThePayloadRoom) {
    ModulePair pair(false);
    // MTU 1300 is the largest accepted (1301 is refused). The default room, 1272, is 1300 minus
    // the 28 bytes of an IPv4 and UDP header.
    EXPECT_EQ(1272, pair.a->MaxPayloadLength());
    EXPECT_EQ(-1, pair.a->SetMaxTransferUnit(1301));
    EXPECT_EQ(0, pair.a->SetMaxTransferUnit(1300));
    EXPECT_EQ(1272, pair.a->MaxPayloadLength());
    struct Step {
        bool tcp;
        bool ipv6;
        uint8_t extra;
        uint16_t expected;
    };
    // TCP over IPv6 gives 1300 - 40 - 20 = 1240, and setting it twice gives the same, so overhead
    // is replaced rather than added. IPv6 with UDP gives 1252, and IPv4 with UDP plus 8 extra
    // bytes gives 1264.
    const Step steps[] = {
        {true, true, 0, 1240}, {true, true, 0, 1240}, {false, true, 0, 1252}, {false, false, 8, 1264}, {false, false, 0, 1272},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(0, pair.a->SetTransportOverhead(s.tcp, s.ipv6, 0, s.extra));
        EXPECT_EQ(s.expected, pair.a->MaxPayloadLength());
    }
    // With MTU 1000 and the default IPv4/UDP overhead, the room is 1000 - 28 = 972.
    EXPECT_EQ(0, pair.a->SetMaxTransferUnit(1000));
    EXPECT_EQ(972, pair.a->MaxPayloadLength());
    EXPECT_LE(pair.a->MaxDataPayloadLength(), 972);
}

TEST(RtpRtcpImplTest, OwnSsrcUsedByTheRemoteIsChangedOncePerSendingPeriod) {
    ModulePair pair(false);
    ASSERT_EQ(0, pair.a->SetRTCPStatus(kRtcpCompound));
    const uint32_t first = pair.a->SSRC();
    // The remote using a's own SSRC makes a pick a new one and send a goodbye for the old SSRC.
    pair.a->SetRemoteSSRC(first);
    const uint32_t second = pair.a->SSRC();
    EXPECT_NE(first, second);
    // A goodbye for the old SSRC ends the compound packet.
    ASSERT_EQ(1u, pair.a_to_b.log.size());
    const Bytes& bye = pair.a_to_b.log.back().data;
    ASSERT_FALSE(BlockTypes(bye).empty());
    EXPECT_EQ(203, BlockTypes(bye).back());
    // The last four bytes of the compound packet are the old SSRC inside the BYE block.
    EXPECT_EQ(first, static_cast<uint32_t>(bye[bye.size() - 4]) << 24 | bye[bye.size() - 3] << 16 |
                         bye[bye.size() - 2] << 8 | bye[bye.size() - 1]);

    // A second collision before sending starts keeps the SSRC. Once sending begins, a collision
    // changes the SSRC again.
    pair.a->SetRemoteSSRC(second);
    EXPECT_EQ(second, pair.a->SSRC());
    ASSERT_EQ(0, pair.a->SetSendingStatus(true));
    const uint32_t sending = pair.a->SSRC();
    pair.a->SetRemoteSSRC(sending);
    EXPECT_NE(sending, pair.a->SSRC());

    // A forced SSRC is never changed.
    ModulePair forced(false, 9);
    // An SSRC set through SetSSRC stays the same even when the remote uses it.
    forced.a->SetSSRC(0x12345678);
    forced.a->SetRemoteSSRC(0x12345678);
    EXPECT_EQ(0x12345678u, forced.a->SSRC());
}

TEST(RtpRtcpImplTest, KeyFrameRequestFollowsTheMethod) {
    struct Case {
        int method;
        int32_t expected;
        size_t rtp_packets;
        std::vector<uint8_t> rtcp_types;
    };
    // With non-compound RTCP, FIR on the RTP path sends one RTP packet, and RTCP FIR sends one
    // type-206 packet. PLI and method 0 return -1 and send nothing.
    const std::vector<Case> cases = {
        {kKeyFrameReqFirRtp, 0, 1, {}},     // FIR on the RTP path
        {kKeyFrameReqFirRtcp, 0, 0, {206}}, // RTCP FIR
        {kKeyFrameReqPliRtcp, -1, 0, {}},   // legacy mode: a PLI is only counted, nothing leaves
        {0, -1, 0, {}},
    };
    for (const Case& c : cases) {
        ModulePair pair(false);
        ASSERT_EQ(0, pair.a->SetRTCPStatus(kRtcpNonCompound));
        ASSERT_EQ(0, pair.a->SetKeyFrameRequestMethod(static_cast<KeyFrameRequestMethod>(c.method)));
        EXPECT_EQ(c.expected, pair.a->RequestKeyFrame()) << c.method;
        EXPECT_EQ(c.rtp_packets, RtpCount(pair.a_to_b)) << c.method;
        EXPECT_EQ(c.rtcp_types, RtcpTypes(pair.a_to_b)) << c.method;
    }
}

TEST(RtpRtcpImplTest, PeriodicLivenessReportsOncePerPeriod) {
    ModulePair pair(false);
    // A period of 0 seconds is refused.
    EXPECT_EQ(-1, pair.b->SetPeriodicDeadOrAliveStatus(true, 0));
    ASSERT_EQ(0, pair.b->SetPeriodicDeadOrAliveStatus(true, 2));
    bool enable = false;
    uint8_t seconds = 0;
    ASSERT_EQ(0, pair.b->PeriodicDeadOrAliveStatus(enable, seconds));
    EXPECT_TRUE(enable);
    EXPECT_EQ(2, seconds);
    // Ten steps of 500 ms reach 5 s with Process called each time. Nothing was received, so each
    // 2-second period reports kRtpDead.
    for (int i = 0; i < 10; ++i) {
        pair.clock.AdvanceTimeMilliseconds(500);
        pair.b->Process();
    }
    // 5 s: the periods ending at 2 s and 4 s.
    EXPECT_EQ((std::vector<RTPAliveType>{kRtpDead, kRtpDead}), pair.feedback_b.alives);
}

TEST(RtpRtcpImplTest, StatisticsWithRtcpOffTakeANewIntervalEachCall) {
    ModulePair pair(false);
    ASSERT_EQ(0, pair.b->RegisterReceivePayload(H264Codec()));
    uint8_t fraction = 0;
    uint32_t cumulative = 0;
    uint32_t ext_max = 0;
    uint32_t jitter = 0;
    // Statistics fail before any packet has arrived.
    EXPECT_EQ(-1, pair.b->StatisticsRTP(&fraction, &cumulative, &ext_max, &jitter));
    // Sequence 3 is skipped, so one of the four packets expected up to 4 is lost.
    for (uint16_t seq : {1, 2, 4}) {
        const Bytes packet = Rtp(kImplH264, seq, seq * 3000u, {0x41, 1});
        RTPHeader header;
        ASSERT_TRUE(receivetest::ParseHeader(packet, &header));
        ASSERT_EQ(0, pair.b->IncomingRtpPacket(packet.data(), static_cast<uint16_t>(packet.size()), header, 0, 0));
    }
    EXPECT_EQ(-1, pair.b->StatisticsRTP(&fraction, &cumulative, &ext_max, &jitter));
    ASSERT_EQ(0, pair.b->StatisticsRTP(&fraction, &cumulative, &ext_max, &jitter));
    EXPECT_EQ(1u, cumulative);
    EXPECT_EQ(63, fraction);  // 1 of 4
    EXPECT_EQ(4u, ext_max);
    uint32_t bytes_received = 0;
    uint32_t packets_received = 0;
    ASSERT_EQ(0, pair.b->DataCountersRTP(nullptr, nullptr, &bytes_received, &packets_received));
    EXPECT_EQ(3u, packets_received);
    // Three packets with 2 payload bytes each give 6, so the byte counter leaves out RTP headers.
    EXPECT_EQ(6u, bytes_received);
}

TEST(RtpRtcpImplTest, TelephoneEventForwardingBelongsToTheVoiceStrategy) {
    // true builds a voice pair. Forwarding of telephone events to the decoder starts off and can
    // be turned on.
    ModulePair pair(true);
    EXPECT_FALSE(pair.b->TelephoneEventForwardToDecoder());
    EXPECT_EQ(0, pair.b->SetTelephoneEventForwardToDecoder(true));
    EXPECT_TRUE(pair.b->TelephoneEventForwardToDecoder());
}

TEST(RtpRtcpImplTest, ChildrenSendForTheirParent) {
    ModulePair pair(false);
    Link first_link;
    Link second_link;
    // Each child has its own link and id, and names a as its default module, which makes it a
    // child of a.
    auto child_config = [&](Link* link, int32_t id) {
        RtpRtcp::Configuration config = pair.Config(false, id, link, &pair.data_a, &pair.feedback_a);
        config.default_module = pair.a.get();
        return config;
    };
    std::unique_ptr<ModuleRtpRtcpImpl> first(new ModuleRtpRtcpImpl(child_config(&first_link, 11)));
    std::unique_ptr<ModuleRtpRtcpImpl> second(new ModuleRtpRtcpImpl(child_config(&second_link, 12)));
    for (ModuleRtpRtcpImpl* child : {first.get(), second.get()}) {
        ASSERT_EQ(0, child->RegisterSendPayload(H264Codec()));
        ASSERT_EQ(0, child->SetSendingMediaStatus(true));
    }
    // The children's sending state shows through the parent: a reports sending media once they do,
    // and stops after they are destroyed.
    EXPECT_TRUE(pair.a->SendingMedia());
    // An H.264 frame with a four-byte start code and one non-IDR unit (0x41).
    const Bytes frame = {0, 0, 0, 1, 0x41, 1, 2, 3, 4};

    // Without simulcast every sending child sends the frame.
    EXPECT_EQ(0, pair.a->SendOutgoingData(kVideoFrameDelta, kImplH264, 0, 0, frame.data(),
                                          static_cast<uint32_t>(frame.size()), nullptr));
    EXPECT_EQ(1u, RtpCount(first_link));
    EXPECT_EQ(1u, RtpCount(second_link));

    // With simulcast the stream index picks the child.
    ASSERT_EQ(0, pair.a->RegisterSendPayload(H264Codec(2)));
    RTPVideoHeader video;
    memset(&video, 0, sizeof(video));
    video.simulcastIdx = 1;
    EXPECT_EQ(0, pair.a->SendOutgoingData(kVideoFrameDelta, kImplH264, 3000, 0, frame.data(),
                                          static_cast<uint32_t>(frame.size()), nullptr, nullptr, &video));
    EXPECT_EQ(1u, RtpCount(first_link));
    // simulcastIdx 1 reaches the second child, so only its link gains a packet.
    EXPECT_EQ(2u, RtpCount(second_link));
    // With simulcast on, a frame without a video header is refused, as is index 2, which has no
    // child.
    EXPECT_EQ(-1, pair.a->SendOutgoingData(kVideoFrameDelta, kImplH264, 6000, 0, frame.data(),
                                           static_cast<uint32_t>(frame.size()), nullptr));
    video.simulcastIdx = 2;
    EXPECT_EQ(-1, pair.a->SendOutgoingData(kVideoFrameDelta, kImplH264, 6000, 0, frame.data(),
                                           static_cast<uint32_t>(frame.size()), nullptr, nullptr, &video));
    second.reset();
    first.reset();
    EXPECT_FALSE(pair.a->SendingMedia());
}

}  // namespace
}  // namespace webrtc
