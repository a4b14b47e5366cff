/*
 * Checks the receive statistics of an RTP receiver on a simulated clock: report-block loss, the
 * extended highest sequence number, interarrival jitter, byte and packet counters, and the
 * estimated remote timestamp. Each test feeds packets through StatsRig, which sends one frame per
 * packet 40 ms apart at 90 kHz, then reads reports through the receiver's Statistics call. A
 * report that starts a new interval returns -1 the first time and only takes a snapshot. The next
 * such call returns 0 with the loss of the snapshotted interval, which is why most tests call
 * TakeReport twice.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/receive/receive_test_support.h"
#include "tests/webrtc/support/trace_capture.h"

namespace webrtc {
namespace {

using receivetest::Bytes;
using receivetest::ReceiverRig;
using receivetest::Rtp;

// Dynamic payload type under which the rig registers H264; every packet the rig builds carries it.
const uint8_t kStatsH264 = 96;

struct StatsRig : ReceiverRig {
    // The false argument gives the rig the video strategy, and the 90000 Hz clock rate makes 40 ms
    // equal 3600 timestamp units.
    StatsRig() : ReceiverRig(false) { receiver->RegisterReceivePayload("H264", kStatsH264, 90000, 0, 0); }
    // One packet of its own frame, 40 ms after the previous one.
    void Packet(uint16_t seq, uint32_t flag = 0) {
        clock.AdvanceTimeMilliseconds(40);
        // The timestamp seq * 3600 advances exactly as the 40 ms clock step does, so transit time
        // stays constant and jitter stays zero. Payload byte 0x41 parses as a single H264 unit,
        // and flag reaches the receiver unchanged.
        ASSERT_EQ(0, Receive(Rtp(kStatsH264, seq, static_cast<uint32_t>(seq) * 3600, {0x41, 1, 2, 3}), 0, flag));
    }
    // Sends count consecutive sequence numbers from first, skipping those in lost. Example: first
    // 1, count 10, lost {4, 7} sends 1, 2, 3, 5, 6, 8, 9, 10. The uint16_t cast lets a run wrap,
    // so first 65530 with count 10 sends 65530..65535 and then 0..3.
    void Packets(uint16_t first, uint16_t count, const std::vector<uint16_t>& lost = {}) {
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t seq = static_cast<uint16_t>(first + i);
            bool skip = false;
            for (uint16_t l : lost) skip = skip || l == seq;
            if (!skip) Packet(seq);
        }
    }
};

// Result and outputs of one report call that starts a new interval.
struct Report {
    int32_t result;
    uint8_t fraction;
    uint32_t cumulative;
    uint32_t ext_max;
    int32_t missing;
};

// The struct is zeroed first, so any field a failing call does not write reads as zero.
Report TakeReport(StatsRig& rig) {
    Report r = {0, 0, 0, 0, 0};
    r.result = rig.Report(&r.fraction, &r.cumulative, &r.ext_max, &r.missing);
    return r;
}

TEST(ReceiveStatisticsTest, LossOfTheSnapshottedInterval) {
    struct Case {
        const char* what;
        uint16_t first;
        uint16_t count;
        std::vector<uint16_t> lost;
        uint8_t fraction;
        uint32_t missing;
    };
    // Fraction is the lost share scaled to 256. Losing 2 of 10 gives 2 * 256 / 10 = 51.2, reported
    // as 51. Losing one of 1000 is expected as 1, although 256 / 1000 truncates to 0.
    const std::vector<Case> cases = {
        {"ten expected, eight received", 1, 10, {4, 7}, 51, 2},
        {"one of a thousand", 1, 1000, {500}, 1, 1},
        {"nothing lost", 1, 50, {}, 0, 0},
        {"interval across the wrap", 65530, 10, {65534}, 0, 0},
    };
    for (const Case& c : cases) {
        StatsRig rig;
        rig.Packets(c.first, c.count, c.lost);
        EXPECT_EQ(-1, TakeReport(rig).result) << c.what;  // the first call only takes a snapshot
        const Report r = TakeReport(rig);
        ASSERT_EQ(0, r.result) << c.what;
        EXPECT_EQ(c.fraction, r.fraction) << c.what;
        EXPECT_EQ(c.missing, static_cast<uint32_t>(r.missing)) << c.what;
        // All loss falls in the one reported interval, so the cumulative count equals that
        // interval's missing count.
        EXPECT_EQ(c.missing, r.cumulative) << c.what;
    }
}

TEST(ReceiveStatisticsTest, ExtendedHighestSequenceNumberCountsWraps) {
    StatsRig rig;
    tracetest::TraceCapture trace;
    // Sequence 0 arriving after 65535 is the only wrap, and the trace names the current number,
    // the highest number and the wrap count.
    for (uint16_t seq : {65534, 65535, 0, 1}) rig.Packet(seq);
    EXPECT_EQ(1, trace.CountEndingWith("RTP: recv SN wrap detected (cur=0 max=65535 wrap=1)"));
    EXPECT_EQ(-1, TakeReport(rig).result);
    const Report r = TakeReport(rig);
    ASSERT_EQ(0, r.result);
    // One wrap adds 0x10000 to the highest number 1, giving 0x10001. Nothing was lost across the
    // wrap, so the fraction is 0.
    EXPECT_EQ(0x10001u, r.ext_max);
    EXPECT_EQ(0, r.fraction);
}

TEST(ReceiveStatisticsTest, ALatePacketCountsForTheIntervalItBelongsTo) {
    struct Case {
        bool late_arrival;
        uint32_t missing;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        StatsRig rig;
        // Sequence 5 is still missing when the snapshot is taken.
        rig.Packets(1, 10, {5});
        EXPECT_EQ(-1, TakeReport(rig).result);
        rig.Packets(11, 5);
        // The late packet arrives after the snapshot but belongs to 1..10, so it cancels that
        // interval's loss; without it the report counts 1 missing.
        if (c.late_arrival) rig.Packet(5);
        const Report r = TakeReport(rig);
        ASSERT_EQ(0, r.result);
        EXPECT_EQ(c.missing, static_cast<uint32_t>(r.missing));
        // The next interval (11..15) lost nothing either way.
        EXPECT_EQ(0u, static_cast<uint32_t>(TakeReport(rig).missing));
    }
}

TEST(ReceiveStatisticsTest, WithoutResetTheLastReportIsRepeated) {
    StatsRig rig;
    uint8_t fraction = 0;
    uint32_t cumulative = 0;
    uint32_t ext_max = 0;
    uint32_t jitter = 0;
    uint32_t offset_jitter = 0;
    // With no packet received yet, even a repeat of the last report fails.
    EXPECT_EQ(-1, rig.receiver->Statistics(&fraction, &cumulative, &ext_max, &jitter, nullptr, &offset_jitter, false));
    rig.Packets(1, 10, {3});
    // The first call with a reset only takes a snapshot, so it returns -1.
    EXPECT_EQ(-1, rig.receiver->Statistics(&fraction, &cumulative, &ext_max, &jitter, nullptr, &offset_jitter, true));
    // A repeat still fails because no report has been produced yet.
    EXPECT_EQ(-1, rig.receiver->Statistics(&fraction, &cumulative, &ext_max, &jitter, nullptr, &offset_jitter, false));
    const Report first = TakeReport(rig);
    ASSERT_EQ(0, first.result);
    rig.Packets(11, 10, {12, 13});
    // Without a reset the stored report comes back, so the losses of 12 and 13 do not show in it.
    ASSERT_EQ(0, rig.receiver->Statistics(&fraction, &cumulative, &ext_max, &jitter, nullptr, &offset_jitter, false));
    EXPECT_EQ(first.fraction, fraction);
    EXPECT_EQ(first.cumulative, cumulative);
    EXPECT_EQ(first.ext_max, ext_max);
    // Without a place for the missing count there is no report.
    EXPECT_EQ(-1, rig.receiver->Statistics(&fraction, &cumulative, &ext_max, &jitter, nullptr, &offset_jitter, nullptr,
                                           true));
}

TEST(ReceiveStatisticsTest, JitterFollowsTheTransitTimeDifference) {
    struct Case {
        const char* what;
        int64_t second_arrival_ms;
        uint32_t second_timestamp;
        uint32_t jitter;
    };
    const std::vector<Case> cases = {
        {"on time", 40, 3600, 0},
        {"10 ms late: D = 900, one step of 1/16", 50, 3600, 900 / 16},
        {"same frame", 50, 0, 0},
        {"a jump beyond 5 s is ignored", 10000, 3600, 0},
    };
    for (const Case& c : cases) {
        StatsRig rig;
        // The first packet sets the transit baseline at timestamp 0.
        ASSERT_EQ(0, rig.Receive(Rtp(kStatsH264, 1, 0, {0x41, 1})));
        rig.clock.AdvanceTimeMilliseconds(c.second_arrival_ms);
        ASSERT_EQ(0, rig.Receive(Rtp(kStatsH264, 2, c.second_timestamp, {0x41, 1})));
        // The result is ignored: this call only takes the snapshot, so that the next call reports.
        rig.Report(nullptr, nullptr, nullptr);
        uint32_t jitter = 0;
        uint32_t max_jitter = 0;
        uint32_t offset_jitter = 0;
        int32_t missing = 0;
        ASSERT_EQ(0, rig.receiver->Statistics(nullptr, nullptr, nullptr, &jitter, &max_jitter, &offset_jitter,
                                              &missing, true));
        // Arrival times in RTP units come from the NTP clock and may round by one unit.
        EXPECT_NEAR(c.jitter, jitter, 1) << c.what;
        // After a single jitter update the maximum equals the current value.
        EXPECT_EQ(jitter, max_jitter) << c.what;
        EXPECT_NEAR(c.jitter, offset_jitter, 1) << c.what;
    }
}

TEST(ReceiveStatisticsTest, FecRebuiltPacketsDoNotMoveTheHighestSequenceNumber) {
    StatsRig rig;
    rig.Packets(1, 5);
    EXPECT_EQ(-1, TakeReport(rig).result);
    // Sequence 7, rebuilt by FEC, arrives while 6 is still missing.
    rig.Packet(7, kRtpPacketFlagFecRecovered);
    // The recovered packet is not counted as received.
    EXPECT_EQ(5u, rig.receiver->PacketCountReceived());
    Report r = TakeReport(rig);
    ASSERT_EQ(0, r.result);
    // The highest number stays 5 despite the recovered 7.
    EXPECT_EQ(5u, r.ext_max);
    rig.Packet(6);
    r = TakeReport(rig);
    // Normally received 6 raises it to 6, not 7, because the recovered 7 never counted.
    EXPECT_EQ(6u, r.ext_max);
}

TEST(ReceiveStatisticsTest, CountersAndTheirResets) {
    StatsRig rig;
    rig.Packets(1, 4);
    uint32_t bytes = 0;
    uint32_t packets = 0;
    rig.receiver->DataCounters(&bytes, &packets);
    // Byte counts cover payload only: four packets of four payload bytes each.
    EXPECT_EQ(16u, bytes);
    EXPECT_EQ(4u, packets);
    EXPECT_EQ(16u, rig.receiver->ByteCountReceived());
    // 12 is the size of one fixed RTP header with no CSRCs or extension, not the sum over four
    // packets.
    EXPECT_EQ(12u, rig.receiver->PacketOHReceived());
    EXPECT_EQ(0, rig.receiver->ResetDataCounters());
    rig.receiver->DataCounters(&bytes, &packets);
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(0u, packets);

    EXPECT_EQ(0, rig.receiver->ResetStatistics());
    EXPECT_EQ(-1, TakeReport(rig).result);  // nothing received since
}

TEST(ReceiveStatisticsTest, EstimatedRemoteTimestampRunsOnFromTheNewestPacket) {
    StatsRig rig;
    uint32_t timestamp = 0;
    // No packet has been received, so there is no timestamp to run on from.
    EXPECT_EQ(-1, rig.receiver->EstimatedRemoteTimeStamp(timestamp));
    ASSERT_EQ(0, rig.Receive(Rtp(kStatsH264, 1, 90000, {0x41, 1})));
    rig.clock.AdvanceTimeMilliseconds(100);
    ASSERT_EQ(0, rig.receiver->EstimatedRemoteTimeStamp(timestamp));
    // 100 ms at 90 kHz adds 9000 units to the newest timestamp 90000; the tolerance of 1 allows
    // for rounding.
    EXPECT_NEAR(90000 + 9000, timestamp, 1);
}

}  // namespace
}  // namespace webrtc
