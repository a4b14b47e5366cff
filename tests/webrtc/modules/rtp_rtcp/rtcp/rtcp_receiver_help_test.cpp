// Records of the RTCP receiver: NACK numbers of one packet, APP data, report info, and
// the per-remote TMMBR requests with their expiry.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "webrtc/modules/rtp_rtcp/source/rtcp_receiver_help.h"

namespace webrtc {
namespace {

using namespace RTCPHelp;

// AddNACKPacket keeps each number once and in plain integer order, so 65535 sorts after 300 and is
// not treated as wrapping round before 0; the repeated 7 is stored only once.
TEST(RtcpPacketInformationTest, NackNumbersAreDistinctAndOrdered) {
    RTCPPacketInformation info;
    for (uint16_t n : {7, 65535, 0, 7, 300}) info.AddNACKPacket(n);
    std::vector<uint16_t> numbers;
    // nackSequenceNumbers is a map, and only its keys are checked here.
    for (const auto& entry : info.nackSequenceNumbers) numbers.push_back(entry.first);
    EXPECT_EQ((std::vector<uint16_t>{0, 7, 300, 65535}), numbers);
    info.ResetNACKPacketIdArray();
    EXPECT_TRUE(info.nackSequenceNumbers.empty());
}

// The first 20000 distinct numbers fill the container to its limit. Number 20000 is then dropped,
// and a number already present leaves the size unchanged.
TEST(RtcpPacketInformationTest, NackNumbersAreCapped) {
    RTCPPacketInformation info;
    for (uint32_t n = 0; n < 20000; ++n) info.AddNACKPacket(static_cast<uint16_t>(n));
    info.AddNACKPacket(20000);
    EXPECT_EQ(20000u, info.nackSequenceNumbers.size());
    EXPECT_EQ(0u, info.nackSequenceNumbers.count(20000));
    info.AddNACKPacket(5);  // already there
    EXPECT_EQ(20000u, info.nackSequenceNumbers.size());
}

TEST(RtcpPacketInformationTest, ApplicationDataIsAppendedInPiecesOfAtMost128) {
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    RTCPPacketInformation info;
    // The pieces are added end to end: 128 bytes and then 44 bytes give 172 bytes, in the same
    // order as the source buffer.
    info.AddApplicationData(data.data(), 128);
    info.AddApplicationData(data.data() + 128, 44);
    ASSERT_EQ(172, info.applicationLength);
    EXPECT_EQ(0, memcmp(info.applicationData.data(), data.data(), 172));

    RTCPPacketInformation big;
    // A single 200-byte append is cut to 128 bytes in both the length field and the buffer.
    big.AddApplicationData(data.data(), 200);
    EXPECT_EQ(128, big.applicationLength);
    EXPECT_EQ(128u, big.applicationData.size());
}

TEST(RtcpPacketInformationTest, ReportInfoAndMetrics) {
    RTCPPacketInformation info;
    EXPECT_FALSE(info.reportBlock);
    info.AddReportInfo(10, 100, 1000, 5);
    // Each AddReportInfo call overwrites fraction, RTT, extended sequence number and jitter with
    // its own values, so the later call wins.
    info.AddReportInfo(20, 200, 2000, 6);
    EXPECT_TRUE(info.reportBlock);
    EXPECT_EQ(20, info.fractionLost);
    EXPECT_EQ(200, info.roundTripTime);
    EXPECT_EQ(2000u, info.lastReceivedExtendedHighSeqNum);
    EXPECT_EQ(6u, info.jitter);

    RTCPVoIPMetric metric;
    memset(&metric, 0, sizeof(metric));
    metric.MOSLQ = 42;
    // AddVoIPMetric keeps its own copy of the struct. Changing metric.MOSLQ to 1 afterwards leaves
    // the stored value at 42.
    info.AddVoIPMetric(&metric);
    metric.MOSLQ = 1;
    ASSERT_TRUE(info.VoIPMetric);
    EXPECT_EQ(42, info.VoIPMetric->MOSLQ);
}

// Builds a TMMBR item for SSRC 1 with a bitrate in kbit/s and an overhead. The requester's SSRC is
// passed separately to InsertTMMBRItem.
RTCPUtility::RTCPPacketRTPFBTMMBRItem Item(uint32_t kbit, uint32_t overhead) {
    RTCPUtility::RTCPPacketRTPFBTMMBRItem item;
    item.SSRC = 1;
    item.MaxTotalMediaBitRate = kbit;
    item.MeasuredOverhead = overhead;
    return item;
}

TEST(RtcpReceiveInformationTest, StartsEmpty) {
    RTCPReceiveInformation record;
    EXPECT_EQ(-1, record.lastFIRSequenceNumber);
    EXPECT_EQ(0, record.lastTimeReceived);
    EXPECT_FALSE(record.readyForDelete);
    EXPECT_FALSE(record.rembReceived || record.epidReceived || record.capReceived || record.lossReceived ||
                 record.rttReceived);
}

// A second insert from requester 0xA replaces its entry at index 0 rather than appending. The set
// therefore holds two entries, 0xA with the new 200/20 values and 0xB behind it.
TEST(RtcpReceiveInformationTest, SameRequesterReplacesItsRequest) {
    RTCPReceiveInformation record;
    record.InsertTMMBRItem(0xA, Item(300, 40), 1000);
    record.InsertTMMBRItem(0xB, Item(500, 40), 1000);
    record.InsertTMMBRItem(0xA, Item(200, 20), 2000);
    ASSERT_EQ(2u, record.TmmbrSet.lengthOfSet());
    EXPECT_EQ(200u, record.TmmbrSet.Tmmbr(0));
    EXPECT_EQ(20u, record.TmmbrSet.PacketOH(0));
    EXPECT_EQ(0xAu, record.TmmbrSet.Ssrc(0));
    EXPECT_EQ(0xBu, record.TmmbrSet.Ssrc(1));
}

// A request stamped at 1000 ms is still valid at an age of exactly 25000 ms and is copied into
// candidates. At 25001 ms GetTMMBRSet returns -1 and removes the entry from TmmbrSet.
TEST(RtcpReceiveInformationTest, RequestsExpireAfter25Seconds) {
    struct Case {
        int64_t age;
        int32_t result;
        uint32_t left;
    } cases[] = {{25000, 0, 1}, {25001, -1, 0}};
    for (const Case& c : cases) {
        RTCPReceiveInformation record;
        record.InsertTMMBRItem(0xA, Item(300, 40), 1000);
        TMMBRSet candidates;
        candidates.VerifyAndAllocateSet(1);
        EXPECT_EQ(c.result, record.GetTMMBRSet(0, 0, &candidates, 1000 + c.age)) << c.age;
        EXPECT_EQ(c.left, record.TmmbrSet.lengthOfSet()) << c.age;
        if (c.result == 0) {
            EXPECT_EQ(300u, candidates.Tmmbr(0));
        }
    }
}

TEST(RtcpReceiveInformationTest, BadIndicesAreRefused) {
    RTCPReceiveInformation record;
    record.InsertTMMBRItem(0xA, Item(300, 40), 0);
    TMMBRSet candidates;
    candidates.VerifyAndAllocateSet(1);
    // An index of 1 in either the first or the second argument is refused, because only one entry
    // is stored and only one candidate slot is allocated. A refusal removes nothing.
    EXPECT_EQ(-1, record.GetTMMBRSet(1, 0, &candidates, 0));
    EXPECT_EQ(-1, record.GetTMMBRSet(0, 1, &candidates, 0));
    EXPECT_EQ(1u, record.TmmbrSet.lengthOfSet());
    record.ClearTMMBRSet();
    EXPECT_EQ(0u, record.TmmbrSet.lengthOfSet());
    // After ClearTMMBRSet the set fills again from empty, so the new requester becomes entry 0.
    record.InsertTMMBRItem(0xC, Item(100, 10), 50);
    EXPECT_EQ(0, record.GetTMMBRSet(0, 0, &candidates, 50));
    EXPECT_EQ(0xCu, candidates.Ssrc(0));
}

}  // namespace
}  // namespace webrtc
