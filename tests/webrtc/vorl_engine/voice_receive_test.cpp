// Receiving: peer detection, the redundant block rebuilt as a packet, the late-packet
// filter by peer kind, duplicates and a change of the remote stream.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/vorl_engine/voice_test_support.h"
#include "webrtc/modules/audio_coding/neteq4/delay_manager.h"

namespace webrtc {
namespace {

using voicetest::Bytes;
using voicetest::OpusPacket;
using voicetest::Receive;
using voicetest::RedElement;

// Fixture with one receive-only Opus channel whose arrival times come from the simulated clock;
// tests that need a fresh peer classification build their own VorlVoc on the same clock.
class VoiceReceiveTest : public ::testing::Test {
protected:
    VoiceReceiveTest() : clock_(voicetest::kStartUs), voc_(new VorlVoc(1, 1, nullptr, &clock_)) {
        CodecInst opus = voicetest::Opus();
        voc_->Open(false);
        EXPECT_EQ(0, voc_->SetRecvPtype(opus));
    }
    uint64_t Now() { return static_cast<uint64_t>(clock_.TimeInMilliseconds()); }
    // Packets first..last, 20 ms apart, all with or without the marker.
    void Stream(uint16_t first, uint16_t last, bool marker) {
        // The counter is uint32_t so that last = 65535 still ends the loop instead of wrapping
        // around. Each timestamp step is 960 ticks, one 20 ms frame at 48 kHz, and the clock
        // advances by the same 20 ms, so arrival times match the timestamps.
        for (uint32_t sn = first; sn <= last; ++sn) {
            ASSERT_EQ(0, Receive(*voc_, OpusPacket(static_cast<uint16_t>(sn), 960u * sn, marker), Now()));
            clock_.AdvanceTimeMilliseconds(20);
        }
    }

    SimulatedClock clock_;
    std::unique_ptr<VorlVoc> voc_;
};

TEST_F(VoiceReceiveTest, TheFirstTenPacketsClassifyThePeer) {
    const struct {
        const char* name;
        int markers;      // packets among the ten with the marker bit
        int red_at;       // index of a packet with element 99, or -1
        VorlVocPeerType type;
    } kCases[] = {
        {"all ten with the marker", 10, -1, kVorlVocPeerQuor},
        {"nine with it", 9, -1, kVorlVocPeerStandard},
        {"a redundancy element", 10, 6, kVorlVocPeerQuorCompatible},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        VorlVoc voc(1, 1, nullptr, &clock_);
        CodecInst opus = voicetest::Opus();
        ASSERT_EQ(0, voc.SetRecvPtype(opus));
        // The type must stay unknown before every packet of the ten, so classification happens
        // only once the tenth arrives or a redundancy element is seen.
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(kVorlVocPeerUnknown, voc.peer_type());
            const uint16_t sn = static_cast<uint16_t>(i + 1);
            const Bytes block = i == c.red_at ? rtptest::Block(0x1000, rtptest::TwoByteElements({RedElement(
                                                    120, 960, 1, false, Bytes(10, 1))}))
                                              : Bytes();
            ASSERT_EQ(0, Receive(voc, OpusPacket(sn, 960u * sn, i < c.markers, block), Now()));
            // The loop stops right after the packet with the element, at index 6, so the check
            // below shows that the element alone settles the class after seven packets.
            if (c.red_at >= 0 && i == c.red_at) break;
        }
        EXPECT_EQ(c.type, voc.peer_type());
    }
}

TEST_F(VoiceReceiveTest, TheRedundantBlockBecomesAPacketOfItsOwn) {
    const Bytes block(40, 0xB0);
    const Bytes element = rtptest::Block(0x1000, rtptest::TwoByteElements({RedElement(120, 960, 1, true, block)}));
    // Packet 500 has timestamp 960 * 500 = 480000 and carries one redundant element, which yields
    // two buffered packets.
    ASSERT_EQ(0, Receive(*voc_, OpusPacket(500, 480000, false, element), Now()));
    ASSERT_EQ(2, voc_->NumPacketsInBuffer());
    std::unique_ptr<Packet> first(voc_->ExtractPacket());
    ASSERT_NE(nullptr, first);
    // The rebuilt packet takes the number and timestamp one frame back: 499 and 480000 - 960 =
    // 479040. It is ordered before the primary, so it is extracted first.
    EXPECT_EQ(499, first->header.sequenceNumber);
    EXPECT_EQ(480000u - 960u, first->header.timestamp);
    EXPECT_FALSE(first->primary);
    EXPECT_TRUE(first->header.markerBit);
    EXPECT_EQ(block, Bytes(first->payload, first->payload + first->payload_length));
    std::unique_ptr<Packet> second(voc_->ExtractPacket());
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(500, second->header.sequenceNumber);
    EXPECT_EQ(20, second->payload_length);
}

TEST_F(VoiceReceiveTest, LatePacketsAreFilteredByPeerKind) {
    for (bool quor : {true, false}) {
        SCOPED_TRACE(quor ? "marker-always peer" : "standard peer");
        VorlVoc voc(1, 1, nullptr, &clock_);
        CodecInst opus = voicetest::Opus();
        ASSERT_EQ(0, voc.SetRecvPtype(opus));
        for (uint16_t sn = 1; sn <= 12; ++sn) {
            // The marker-always peer marks all twelve packets. The other peer leaves packet 3
            // unmarked, so only nine of the first ten carry the marker, which the table above
            // classes as standard.
            ASSERT_EQ(0, Receive(voc, OpusPacket(sn, 960u * sn, quor || sn != 3), Now()));
        }
        ASSERT_EQ(quor ? kVorlVocPeerQuor : kVorlVocPeerStandard, voc.peer_type());
        for (int i = 0; i < 10; ++i) delete voc.ExtractPacket();  // up to 10
        const int buffered = voc.NumPacketsInBuffer();
        // A newer timestamp under an older number.
        ASSERT_EQ(0, Receive(voc, OpusPacket(9, 960u * 13, true), Now()));
        EXPECT_EQ(buffered + (quor ? 0 : 1), voc.NumPacketsInBuffer());
        // An older timestamp is late for both.
        ASSERT_EQ(0, Receive(voc, OpusPacket(20, 960u * 5, true), Now()));
        EXPECT_EQ(buffered + (quor ? 0 : 1), voc.NumPacketsInBuffer());
    }
}

TEST_F(VoiceReceiveTest, ADuplicateChangesNoStatistics) {
    Stream(1, 5, false);
    const DelayManager::IATVector before = voc_->delay_manager()->iat_vector();
    const uint32_t received_ts = voc_->last_received_ts();
    // The 300 ms gap would show in the inter-arrival statistics if the copy were counted.
    clock_.AdvanceTimeMilliseconds(300);  // a late copy would count as a long gap
    ASSERT_EQ(0, Receive(*voc_, OpusPacket(5, 960u * 5), Now()));
    EXPECT_EQ(5, voc_->NumPacketsInBuffer());
    EXPECT_EQ(before, voc_->delay_manager()->iat_vector());
    EXPECT_EQ(received_ts, voc_->last_received_ts());
}

TEST_F(VoiceReceiveTest, ANewRemoteStreamEmptiesBufferAndLostNumbers) {
    // Numbers 3 to 5 never arrive, so extracting 6 right after 2 gives all three up as lost.
    for (uint16_t sn : {1, 2, 6, 7}) ASSERT_EQ(0, Receive(*voc_, OpusPacket(sn, 960u * sn), Now()));
    for (int i = 0; i < 3; ++i) delete voc_->ExtractPacket();  // 1, 2, 6: 3..5 given up
    EXPECT_EQ(3, voc_->lost_seq_num());
    // The last argument sets an SSRC other than the stream's so far, which the channel treats as a
    // new remote stream.
    ASSERT_EQ(0, Receive(*voc_, OpusPacket(40, 960u * 40, false, Bytes(), 0x5EED0002), Now()));
    EXPECT_EQ(0, voc_->lost_seq_num());
    EXPECT_TRUE(voc_->extracted_lost_seqs().empty());
    EXPECT_EQ(1, voc_->NumPacketsInBuffer());  // only the new stream's packet
}

}  // namespace
}  // namespace webrtc
