// The audio NACK list on timelines of received and decoded packets, with wrap-around,
// request timing, size limits and broken sequences.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/audio_coding/main/source/nack.h"

namespace webrtc {
namespace {

const uint32_t kNackTsPerPacket = 160;  // 20 ms at 8 kHz

uint32_t Ts(uint16_t seq) { return 1000u + kNackTsPerPacket * seq; }

struct Entry {
    uint16_t seq;
    bool missing;
    bool operator==(const Entry& other) const { return seq == other.seq && missing == other.missing; }
};

std::vector<Entry> Entries(const Nack& nack) {
    std::vector<Entry> entries;
    for (const auto& e : nack.GetNackList()) entries.push_back(Entry{e.first, e.second.is_missing});
    return entries;
}

std::unique_ptr<Nack> MakeNack(int threshold) {
    std::unique_ptr<Nack> nack(Nack::Create(threshold, 0));
    nack->UpdateSampleRate(8000);
    return nack;
}

TEST(NackTest, GapsBecomeMissingAfterTheThreshold) {
    std::unique_ptr<Nack> nack = MakeNack(2);
    nack->UpdateLastReceivedPacket(10, Ts(10));
    EXPECT_TRUE(Entries(*nack).empty());
    nack->UpdateLastReceivedPacket(14, Ts(14));
    EXPECT_EQ((std::vector<Entry>{{11, true}, {12, false}, {13, false}}), Entries(*nack));
    nack->UpdateLastReceivedPacket(15, Ts(15));
    EXPECT_EQ((std::vector<Entry>{{11, true}, {12, true}, {13, false}}), Entries(*nack));
    // A late packet leaves the list, and nothing else changes.
    nack->UpdateLastReceivedPacket(12, Ts(12));
    EXPECT_EQ((std::vector<Entry>{{11, true}, {13, false}}), Entries(*nack));
    // Repeats of the newest change nothing either.
    nack->UpdateLastReceivedPacket(15, Ts(15));
    EXPECT_EQ((std::vector<Entry>{{11, true}, {13, false}}), Entries(*nack));
    EXPECT_EQ((std::vector<uint16_t>{11}), nack->GetNackList(100, 1000));
}

TEST(NackTest, GapsAcrossTheWrap) {
    std::unique_ptr<Nack> nack = MakeNack(0);
    nack->UpdateLastReceivedPacket(65534, Ts(65534));
    nack->UpdateLastReceivedPacket(65535, Ts(65535));
    nack->UpdateLastReceivedPacket(2, Ts(65535) + 3 * kNackTsPerPacket);
    EXPECT_EQ((std::vector<Entry>{{0, true}, {1, true}}), Entries(*nack));
    const Nack::NackList list = nack->GetNackList();
    EXPECT_EQ(Ts(65535) + kNackTsPerPacket, list.at(0).estimated_timestamp);
    EXPECT_EQ(Ts(65535) + 2 * kNackTsPerPacket, list.at(1).estimated_timestamp);
    EXPECT_EQ((std::vector<uint16_t>{0, 1}), nack->GetNackList(100, 1000));
    // An older packet than the newest fills its gap only.
    nack->UpdateLastReceivedPacket(65535, Ts(65535));
    nack->UpdateLastReceivedPacket(0, Ts(65535) + kNackTsPerPacket);
    EXPECT_EQ((std::vector<Entry>{{1, true}}), Entries(*nack));
}

TEST(NackTest, SizeLimit) {
    std::unique_ptr<Nack> nack = MakeNack(0);
    EXPECT_EQ(-1, nack->SetMaxNackListSize(0));
    EXPECT_EQ(-1, nack->SetMaxNackListSize(501));
    EXPECT_EQ(0, nack->SetMaxNackListSize(500));

    nack->UpdateLastReceivedPacket(0, Ts(0));
    nack->UpdateLastReceivedPacket(11, Ts(11));
    ASSERT_EQ(10u, nack->GetNackList().size());
    EXPECT_EQ(0, nack->SetMaxNackListSize(5));  // applied at once: 6 .. 10
    EXPECT_EQ((std::vector<uint16_t>{6, 7, 8, 9, 10}), nack->GetNackList(100, 0));

    nack->UpdateLastReceivedPacket(100, Ts(100));
    EXPECT_EQ((std::vector<uint16_t>{95, 96, 97, 98, 99}), nack->GetNackList(100, 0));
}

TEST(NackTest, FarJumpsKeepTheListBounded) {
    std::unique_ptr<Nack> nack = MakeNack(0);
    uint16_t seq = 0;
    nack->UpdateLastReceivedPacket(seq, 0);
    for (int i = 0; i < 10; ++i) {
        seq = static_cast<uint16_t>(seq + 30000);
        nack->UpdateLastReceivedPacket(seq, static_cast<uint32_t>(i + 1) * 30000u * kNackTsPerPacket);
        const Nack::NackList list = nack->GetNackList();
        ASSERT_EQ(500u, list.size());
        EXPECT_EQ(static_cast<uint16_t>(seq - 500), list.begin()->first);
        EXPECT_EQ(static_cast<uint16_t>(seq - 1), list.rbegin()->first);
    }
}

TEST(NackTest, RequestsAtMostFourTimesAndWaitsARoundTripForTheSecond) {
    std::unique_ptr<Nack> nack = MakeNack(0);
    nack->UpdateLastReceivedPacket(1, Ts(1));
    nack->UpdateLastReceivedPacket(3, Ts(3));
    const struct {
        int64_t now_ms;
        std::vector<uint16_t> requested;
    } timeline[] = {
        {1000, {2}},  // at once
        {1050, {}},   // within the round trip
        {1099, {}},
        {1100, {2}},  // one round trip later
        {1101, {2}},  // then on the next calls
        {1102, {2}},
        {1103, {}},   // four requests made
        {5000, {}},
    };
    for (const auto& step : timeline) {
        SCOPED_TRACE(step.now_ms);
        EXPECT_EQ(step.requested, nack->GetNackList(100, step.now_ms));
    }
    EXPECT_EQ(4, nack->GetNackList().at(2).count);
    EXPECT_EQ(1102, nack->GetNackList().at(2).last_sent_ms);

    // Decoding at 1 keeps it; decoding past it drops it, as it was given up.
    nack->UpdateLastDecodedPacket(1, Ts(1));
    EXPECT_EQ(1u, nack->GetNackList().size());
    nack->UpdateLastDecodedPacket(3, Ts(3));
    EXPECT_TRUE(nack->GetNackList().empty());
}

TEST(NackTest, PassedEntriesStayUntilGivenUpAndRequestsWithoutTime) {
    std::unique_ptr<Nack> nack = MakeNack(0);
    nack->UpdateLastReceivedPacket(1, Ts(1));
    nack->UpdateLastReceivedPacket(3, Ts(3));
    // Without a time every missing entry goes out on every call, four times.
    for (int i = 0; i < 4; ++i) EXPECT_EQ((std::vector<uint16_t>{2}), nack->GetNackList(100, 0));
    EXPECT_EQ(0, nack->GetNackList().at(2).last_sent_ms);
    EXPECT_TRUE(nack->GetNackList(100, 0).empty());

    std::unique_ptr<Nack> other = MakeNack(0);
    other->UpdateLastReceivedPacket(1, Ts(1));
    other->UpdateLastReceivedPacket(3, Ts(3));
    EXPECT_EQ((std::vector<uint16_t>{2}), other->GetNackList(100, 1000));
    other->UpdateLastDecodedPacket(3, Ts(3));
    EXPECT_EQ(1u, other->GetNackList().size());  // requested once only: kept
}

TEST(NackTest, TimeToPlayFollowsDecoding) {
    std::unique_ptr<Nack> nack = MakeNack(0);
    nack->UpdateLastReceivedPacket(1, Ts(1));
    nack->UpdateLastDecodedPacket(1, Ts(1));
    nack->UpdateLastReceivedPacket(4, Ts(4));
    EXPECT_EQ(20, nack->GetNackList().at(2).time_to_play_ms);
    EXPECT_EQ(40, nack->GetNackList().at(3).time_to_play_ms);

    // The same packet decoded again: 10 ms played without a new one.
    nack->UpdateLastDecodedPacket(1, Ts(1));
    EXPECT_EQ(10, nack->GetNackList().at(2).time_to_play_ms);
    EXPECT_EQ(30, nack->GetNackList().at(3).time_to_play_ms);
    nack->UpdateLastDecodedPacket(1, Ts(1));
    EXPECT_EQ(0u, nack->GetNackList().count(2));  // its time has come
    EXPECT_EQ(20, nack->GetNackList().at(3).time_to_play_ms);

    // The decoded timestamp moved on by 2 x 10 ms: a new gap is timed from there.
    nack->UpdateLastReceivedPacket(6, Ts(6));
    EXPECT_EQ((Ts(5) - (Ts(1) + 160)) / 8, static_cast<uint32_t>(nack->GetNackList().at(5).time_to_play_ms));

    // A newer decoded packet times every entry from itself.
    nack->UpdateLastDecodedPacket(2, Ts(2));
    EXPECT_EQ(20, nack->GetNackList().at(3).time_to_play_ms);
    EXPECT_EQ(60, nack->GetNackList().at(5).time_to_play_ms);
}

TEST(NackTest, BrokenSequencesStartAfresh) {
    tracetest::TraceCapture capture;
    std::unique_ptr<Nack> nack = MakeNack(0);
    nack->UpdateLastReceivedPacket(1, Ts(1));
    nack->UpdateLastDecodedPacket(10, Ts(10));
    nack->UpdateLastReceivedPacket(5, Ts(5));  // gap 2 .. 4 behind the decoded position
    EXPECT_TRUE(nack->GetNackList().empty());
    // The list starts from the packet that broke it.
    nack->UpdateLastReceivedPacket(8, Ts(8));
    EXPECT_EQ((std::vector<Entry>{{6, true}, {7, true}}), Entries(*nack));

    nack->UpdateLastDecodedPacket(9, Ts(9));
    nack->UpdateLastDecodedPacket(4, Ts(4));  // decoding went backwards
    EXPECT_TRUE(nack->GetNackList().empty());
    nack->UpdateLastDecodedPacket(3, Ts(3));  // decoding starts afresh from 4
    EXPECT_EQ(2, capture.CountEndingWith("Assert fail @ UpdateLastDecodedPacket,203"));
    EXPECT_EQ(1, capture.CountEndingWith("Assert fail @ AddToList,133"));
}

TEST(NackTest, ResetKeepsThresholdAndLimit) {
    std::unique_ptr<Nack> nack = MakeNack(1);
    ASSERT_EQ(0, nack->SetMaxNackListSize(3));
    nack->UpdateLastReceivedPacket(1, Ts(1));
    nack->UpdateLastReceivedPacket(5, Ts(5));
    nack->Reset();
    EXPECT_TRUE(nack->GetNackList().empty());
    nack->UpdateLastReceivedPacket(100, Ts(100));  // the first again
    EXPECT_TRUE(nack->GetNackList().empty());
    nack->UpdateLastReceivedPacket(110, Ts(110));
    EXPECT_EQ((std::vector<Entry>{{107, true}, {108, true}, {109, false}}), Entries(*nack));
    // The sample rate went back to 48 kHz: 20 ms of 8 kHz timestamps look like 3 ms.
    EXPECT_EQ(static_cast<int>((Ts(107) - 0) / 48), nack->GetNackList().at(107).time_to_play_ms);
}

TEST(NackTest, DebugTraceListsTwentyNumbersPerLine) {
    tracetest::TraceCapture capture;
    std::unique_ptr<Nack> nack = MakeNack(0);
    nack->UpdateLastReceivedPacket(0, Ts(0));
    nack->UpdateLastReceivedPacket(26, Ts(26));
    nack->GetNackList(100, 1000);
    std::string first = "GetNackList: count 25, list ";
    for (int i = 1; i <= 20; ++i) first += std::to_string(i) + " ";
    EXPECT_EQ(1, capture.CountEndingWith(first));
    EXPECT_EQ(1, capture.CountEndingWith("21 22 23 24 25 "));
}

}  // namespace
}  // namespace webrtc
