// RTP-to-NTP conversion: the rate and offset from two sender reports, timestamps that
// wrap, times before the old report, and the pairs of reports that give no rate
// (same NTP time, same RTP timestamp).
#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/remote_bitrate_estimator/include/rtp_to_ntp.h"

namespace webrtc {
namespace synchronization {
namespace {

const uint32_t kFracHalf = 0x80000000u;  // 500 ms

RtcpList Reports(const RtcpMeasurement& newer, const RtcpMeasurement& older) { return RtcpList{newer, older}; }

TEST(RtpToNtpTest, NtpPairToMilliseconds) {
    EXPECT_EQ(10000, NtpToMsRounded(10, 0));
    EXPECT_EQ(10500, NtpToMsRounded(10, kFracHalf));
    EXPECT_EQ(10001, NtpToMsRounded(10, 6012954));  // 1.4 ms
    EXPECT_EQ(10002, NtpToMsRounded(10, 6871948));  // 1.6 ms
    EXPECT_EQ(int64_t{4294967295} * 1000 + 1000, NtpToMsRounded(4294967295u, 0xFFFFFFFFu));
}

TEST(RtpToNtpTest, MapsTimestampsThroughTwoReports) {
    // 10,000 ms at 900,000 and 11,000 ms at 990,000: 90 kHz, offset 0.
    const RtcpList rtcp = Reports(RtcpMeasurement(11, 0, 990000), RtcpMeasurement(10, 0, 900000));
    const struct {
        int64_t rtp;
        int64_t ms;
    } cases[] = {{945000, 10500}, {990000, 11000}, {1080000, 12000}, {899910, 9999}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtp);
        int64_t ms = -1;
        ASSERT_TRUE(RtpToNtpMs(c.rtp, rtcp, &ms, 1));
        EXPECT_EQ(c.ms, ms);
    }
    double khz = 0;
    ASSERT_TRUE(CalculateFrequency(11000, 990000, 10000, 900000, &khz));
    EXPECT_DOUBLE_EQ(90.0, khz);
}

TEST(RtpToNtpTest, TimestampsAcrossTheWrap) {
    // Old report at 4,294,963,200, new one 8192 ticks later at 4,096.
    int64_t unwrapped = 0;
    ASSERT_TRUE(CompensateForWrapAround(4096, 4294963200u, &unwrapped));
    EXPECT_EQ(int64_t{4294971392}, unwrapped);
    const RtcpList rtcp = Reports(RtcpMeasurement(1, kFracHalf, 4096), RtcpMeasurement(1, 0, 4294963200u));
    double khz = 0;
    ASSERT_TRUE(CalculateFrequency(1500, 4096, 1000, 4294963200u, &khz));
    EXPECT_DOUBLE_EQ(8192.0 / 500, khz);
    int64_t ms = 0;
    ASSERT_TRUE(RtpToNtpMs(4294963200u + 2048, rtcp, &ms, 1));  // before the wrap
    EXPECT_EQ(1125, ms);
    ASSERT_TRUE(RtpToNtpMs(4096 + 8192, rtcp, &ms, 1));  // after the wrap
    EXPECT_EQ(2000, ms);
}

TEST(RtpToNtpTest, WrapClassification) {
    const struct {
        uint32_t new_ts;
        uint32_t old_ts;
        int wraps;
        int64_t compensated;  // -1: fails
    } cases[] = {
        {100, 100, 0, 100},
        {200, 100, 0, 200},
        {5, 0xFFFFFFF0u, 1, int64_t{0x100000005}},   // wrapped forward
        {0xFFFFFFF0u, 5, -1, -1},                     // behind across the wrap
        {100, 200, 0, 100},                           // just behind, no wrap
        {0x80000000u, 0, 0, int64_t{0x80000000}},     // half the range ahead
        {0x80000001u, 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.new_ts) + " vs " + std::to_string(c.old_ts));
        EXPECT_EQ(c.wraps, CheckForWrapArounds(c.new_ts, c.old_ts));
        int64_t compensated = -1;
        EXPECT_EQ(c.compensated >= 0, CompensateForWrapAround(c.new_ts, c.old_ts, &compensated));
        if (c.compensated >= 0) {
            EXPECT_EQ(c.compensated, compensated);
        }
    }
    EXPECT_FALSE(CompensateForWrapAround(1, 0, nullptr));
}

TEST(RtpToNtpTest, ReportPairsWithoutARate) {
    const struct {
        const char* name;
        RtcpMeasurement newer;
        RtcpMeasurement older;
        const char* trace;
    } cases[] = {
        {"same NTP time", {10, 0, 990000}, {10, 0, 900000}, "RtpToNtpMs: CalculateFrequency failed"},
        {"NTP backwards", {9, 0, 990000}, {10, 0, 900000}, "RtpToNtpMs: CalculateFrequency failed"},
        // Same timestamp a second later: a rate of 0, which every result divides by.
        {"same timestamp", {11, 0, 900000}, {10, 0, 900000}, "RtpToNtpMs: CalculateFrequency failed"},
        {"timestamp behind", {11, 0, 0x90000001u}, {10, 0, 0x10000000u}, "RtpToNtpMs: CompensateForWrapAround rtcp failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracetest::TraceCapture trace;
        int64_t ms = 77;
        EXPECT_FALSE(RtpToNtpMs(945000, Reports(c.newer, c.older), &ms, 1));
        EXPECT_EQ(77, ms);
        EXPECT_EQ(1, trace.CountEndingWith(c.trace));
    }
    double khz = 5;
    EXPECT_FALSE(CalculateFrequency(11000, 900000, 10000, 900000, &khz));
    EXPECT_FALSE(CalculateFrequency(10000, 990000, 10000, 900000, &khz));
    EXPECT_EQ(5, khz);
}

TEST(RtpToNtpTest, TimesBeforeTheOldReportAndBeforeTheEpoch) {
    // 1,000 ms at 900,000 and 2,000 ms at 990,000: timestamp 810,000 is NTP time 0.
    const RtcpList rtcp = Reports(RtcpMeasurement(2, 0, 990000), RtcpMeasurement(1, 0, 900000));
    int64_t ms = 0;
    ASSERT_TRUE(RtpToNtpMs(899000, rtcp, &ms, 1));
    EXPECT_EQ(989, ms);  // 988.9 rounded
    ASSERT_TRUE(RtpToNtpMs(810000, rtcp, &ms, 1));
    EXPECT_EQ(0, ms);
    {
        tracetest::TraceCapture trace;
        EXPECT_FALSE(RtpToNtpMs(800000, rtcp, &ms, 1));
        EXPECT_EQ(1, trace.CountEndingWith("RtpToNtpMs: NTP is negative"));
    }
    // Far enough behind the old report to be behind it across the wrap.
    tracetest::TraceCapture trace;
    EXPECT_FALSE(RtpToNtpMs(900000 + 0x80000001u, rtcp, &ms, 1));
    EXPECT_EQ(1, trace.CountEndingWith("RtpToNtpMs: CompensateForWrapAround rtp failed"));
    EXPECT_EQ(0, ms);
}

TEST(RtpToNtpTest, NeedsExactlyTwoReports) {
    int64_t ms = 0;
    EXPECT_FALSE(RtpToNtpMs(0, RtcpList{}, &ms, 1));
    EXPECT_FALSE(RtpToNtpMs(0, RtcpList{RtcpMeasurement(10, 0, 1)}, &ms, 1));
    RtcpList three = Reports(RtcpMeasurement(11, 0, 990000), RtcpMeasurement(10, 0, 900000));
    three.push_back(RtcpMeasurement());
    EXPECT_FALSE(RtpToNtpMs(945000, three, &ms, 1));
    EXPECT_FALSE(RtpToNtpMs(945000, Reports(RtcpMeasurement(11, 0, 990000), RtcpMeasurement(10, 0, 900000)), nullptr, 1));
}

}  // namespace
}  // namespace synchronization
}  // namespace webrtc
