// The timestamp scaler across payload types and the receive statistics of one stream.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/audio_coding/audio_packets.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/rtcp.h"
#include "webrtc/modules/audio_coding/neteq4/timestamp_scaler.h"

namespace webrtc {
namespace {

// One call of ToInternal: the external timestamp and payload type given, and the internal
// timestamp expected back.
struct Conversion {
    uint32_t external_ts;
    uint8_t pt;
    uint32_t internal_ts;
};

struct ScalerCase {
    const char* name;
    std::vector<Conversion> conversions;
};

// Each scaled conversion moves the reference to its own pair and scales the distance from the last
// one. In the G.722 case 1160 gives 1000 + 160 × 2 = 1320, then 1080 gives 1320 - 80 × 2 = 1160.
// With Opus at two thirds, 3001 gives 3000 (2/3 truncated to 0), then 2999 gives 3000 - 4/3,
// truncated to 2999. Across the wrap, 4294967286 is 20 before 10, so doubled it gives 10 - 40.
// Unregistered and 1/1 types leave the reference where it was.
TEST(TimestampScalerTest, ConvertsContinuously) {
    const ScalerCase cases[] = {
        {"G.722 runs at twice its clock", {{1000, 98, 1000}, {1160, 98, 1320}, {1080, 98, 1160}}},
        {"Opus at two thirds, comfort noise keeps the factor",
         {{48000, 120, 48000}, {48960, 120, 48640}, {49920, 100, 49280}, {50880, 13, 49920}}},
        {"unregistered types pass unchanged", {{1000, 98, 1000}, {7777, 55, 7777}, {1160, 98, 1320}}},
        {"1/1 types pass and keep the references", {{1000, 98, 1000}, {5000, 0, 5000}, {1160, 98, 1320}}},
        {"backwards across the wrap", {{10, 98, 10}, {4294967286u, 98, 4294967286u - 20}}},
        {"truncation toward zero", {{3000, 120, 3000}, {3001, 120, 3000}, {2999, 120, 2999}}},
    };
    DecoderDatabase database;
    audiotest::RegisterChannelTypes(&database);
    for (const ScalerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scaler per case starts without a reference, so its first conversion passes
        // unchanged.
        TimestampScaler scaler(database);
        for (const Conversion& conversion : c.conversions) {
            EXPECT_EQ(conversion.internal_ts, scaler.ToInternal(conversion.external_ts, conversion.pt));
        }
    }
}

TEST(TimestampScalerTest, ToExternalInvertsTheLastReference) {
    DecoderDatabase database;
    audiotest::RegisterChannelTypes(&database);
    TimestampScaler scaler(database);
    EXPECT_EQ(1234u, scaler.ToExternal(1234));  // no reference yet
    scaler.ToInternal(1000, 98);
    EXPECT_EQ(1320u, scaler.ToInternal(1160, 98));
    EXPECT_EQ(1160u, scaler.ToExternal(1320));
    // ToExternal works back from the reference pair (1160, 1320): 1000 is 320 before 1320, halved
    // to 160 before 1160.
    EXPECT_EQ(1000u, scaler.ToExternal(1000));

    // A reset drops the reference pair; the next scaled conversion sets a new one.
    scaler.Reset();
    EXPECT_EQ(1320u, scaler.ToExternal(1320));
    // 90000 passes unscaled as the new reference; 90160 is then 160 later, doubled to 90320.
    EXPECT_EQ(90000u, scaler.ToInternal(90000, 98));
    EXPECT_EQ(90320u, scaler.ToInternal(90160, 98));

    // 1/1 makes both directions the identity.
    EXPECT_EQ(5u, scaler.ToInternal(5, 0));
    EXPECT_EQ(777u, scaler.ToExternal(777));
}

TEST(TimestampScalerTest, PacketsAndLists) {
    DecoderDatabase database;
    audiotest::RegisterChannelTypes(&database);
    TimestampScaler scaler(database);
    audiotest::OwnedList list;
    list->push_back(audiotest::MakePacket(1, 1000, 98));
    list->push_back(audiotest::MakePacket(2, 1160, 98));
    list->push_back(audiotest::MakePacket(3, 1320, 98));
    // The list is converted in order, with the reference moving packet by packet: 1160 becomes
    // 1320, then 1320 becomes 1320 + 160 × 2 = 1640.
    scaler.ToInternal(list.get());
    std::vector<uint32_t> ts;
    for (const Packet* p : *list) ts.push_back(p->header.timestamp);
    EXPECT_EQ((std::vector<uint32_t>{1000, 1320, 1640}), ts);
    // The call with a null packet must return without a crash.
    scaler.ToInternal(static_cast<Packet*>(0));
}

// Feeds packets with sequence numbers seq; RTP timestamps 160 apart, arrival every 20 ms.
void Receive(Rtcp* rtcp, const std::vector<uint16_t>& seqs) {
    // One header is reused; only its sequence number and timestamp change per packet.
    RTPHeader header;
    for (uint16_t seq : seqs) {
        header.sequenceNumber = seq;
        header.timestamp = 160u * seq;
        rtcp->Update(header, 20u * seq);
    }
}

TEST(RtcpTest, WrapLossAndFractions) {
    Rtcp rtcp;
    rtcp.Init(65530);
    Receive(&rtcp, {65530, 65531, 65532, 65534, 65535, 0, 1, 2, 3});  // 65533 missing
    Rtcp::RtcpStatistics stats;
    // Ten packets are expected from the base 65530 up to extended 65539, and nine arrive.
    rtcp.GetStatistics(false, &stats);
    EXPECT_EQ(65539u, stats.extended_max);  // one cycle, maximum 3
    EXPECT_EQ(1u, stats.cumulative_lost);
    EXPECT_EQ(25u, stats.fraction_lost);  // 1 * 256 / 10

    // No new packets: nothing lost since the last report.
    rtcp.GetStatistics(false, &stats);
    EXPECT_EQ(0u, stats.fraction_lost);
    EXPECT_EQ(1u, stats.cumulative_lost);

    // Four more expected, two received.
    Receive(&rtcp, {5, 7});
    rtcp.GetStatistics(true, &stats);
    // The extended maximum rises to 65543, so 4 are expected since the last report and 2 arrive: 2
    // × 256 / 4 = 128, and the cumulative loss is 1 + 2 = 3.
    EXPECT_EQ(128u, stats.fraction_lost);
    EXPECT_EQ(3u, stats.cumulative_lost);
    rtcp.GetStatistics(true, &stats);  // not reset: the same again
    EXPECT_EQ(128u, stats.fraction_lost);
    // This false call reports the same interval and then starts a new one, so the next call finds
    // nothing.
    rtcp.GetStatistics(false, &stats);
    EXPECT_EQ(128u, stats.fraction_lost);
    rtcp.GetStatistics(false, &stats);
    EXPECT_EQ(0u, stats.fraction_lost);
}

TEST(RtcpTest, ReorderAndDuplicates) {
    Rtcp rtcp;
    rtcp.Init(100);
    Receive(&rtcp, {100, 102, 101, 102, 102});  // reordered and duplicated
    Rtcp::RtcpStatistics stats;
    rtcp.GetStatistics(false, &stats);
    // 101 arriving after 102 does not lower the maximum, and cumulative loss stops at 0 rather
    // than going below when more packets arrive than are expected.
    EXPECT_EQ(102u, stats.extended_max);
    EXPECT_EQ(0u, stats.cumulative_lost);  // 3 expected, 5 received
    EXPECT_EQ(0u, stats.fraction_lost);

    // An Rtcp with neither Init nor Update reports all zeros.
    Rtcp empty;
    empty.GetStatistics(false, &stats);
    EXPECT_EQ(0u, stats.extended_max);
    EXPECT_EQ(0u, stats.cumulative_lost);
    EXPECT_EQ(0u, stats.fraction_lost);
    EXPECT_EQ(0u, stats.jitter);
}

TEST(RtcpTest, LossCapsAndRestart) {
    Rtcp rtcp;
    rtcp.Init(0);
    Receive(&rtcp, {0});
    RTPHeader header;
    header.sequenceNumber = 10;
    // Each step moves the sequence number 30000 ahead, under half the 16-bit range, so 600 steps
    // claim roughly 18,000,000 expected packets against 601 received. The cumulative loss must
    // stop at 0xFFFFFF, its 24-bit maximum.
    for (int cycle = 0; cycle < 600; ++cycle) {
        header.sequenceNumber = static_cast<uint16_t>(header.sequenceNumber + 30000);
        rtcp.Update(header, 0);
    }
    Rtcp::RtcpStatistics stats;
    rtcp.GetStatistics(false, &stats);
    EXPECT_EQ(0xFFFFFFu, stats.cumulative_lost);
    EXPECT_EQ(255u, stats.fraction_lost);

    // Init again restarts the counts from 500, so the earlier loss no longer shows.
    rtcp.Init(500);
    Receive(&rtcp, {500, 501});
    rtcp.GetStatistics(false, &stats);
    EXPECT_EQ(501u, stats.extended_max);
    EXPECT_EQ(0u, stats.cumulative_lost);
}

TEST(RtcpTest, InterarrivalJitter) {
    Rtcp rtcp;
    RTPHeader header;
    const struct {
        uint32_t rtp_ts;
        uint32_t arrival;
    } packets[] = {{0, 0}, {160, 260}, {320, 320}};
    uint16_t seq = 0;
    for (const auto& p : packets) {
        header.sequenceNumber = seq++;
        header.timestamp = p.rtp_ts;
        rtcp.Update(header, p.arrival);
    }
    // |D| = 100 twice: J = 100/16, then J += (100 - J) / 16, in sixteenths with rounding.
    Rtcp::RtcpStatistics stats;
    rtcp.GetStatistics(false, &stats);
    // In sixteenths the jitter is 100 after the second packet, then 100 + 100 - 6 (100/16 rounded)
    // = 194 after the third; the report gives whole units, 194 >> 4 = 12.
    EXPECT_EQ(194u >> 4, stats.jitter);
}

}  // namespace
}  // namespace webrtc
