// Bitrate meter on a simulated clock, the DTMF queue, the SSRC database with scripted
// and seeded random sources.
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/modules/rtp_rtcp/source/bitrate.h"
#include "webrtc/modules/rtp_rtcp/source/dtmf_queue.h"
#include "webrtc/modules/rtp_rtcp/source/ssrc_database.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace webrtc {
namespace {

// clock_ is declared before bitrate_, so it is built first, at 0 ms, before the meter receives its
// address; each test sets interval lengths by advancing it.
class BitrateTest : public ::testing::Test {
protected:
    BitrateTest() : clock_(0), bitrate_(&clock_) {}
    SimulatedClock clock_;
    Bitrate bitrate_;
};

TEST_F(BitrateTest, OneSecondOfTraffic) {
    // 100 updates of 1250 bytes are 125,000 bytes, or 1,000,000 bits, in the 1000 ms since the
    // start, so one Process gives 1 Mbit/s and 100 packets per second.
    clock_.AdvanceTimeMilliseconds(1000);
    for (int i = 0; i < 100; ++i) bitrate_.Update(1250);
    bitrate_.Process();
    // Nine empty slots add nothing to either sum.
    EXPECT_EQ(1000000u, bitrate_.BitrateLast());
    EXPECT_EQ(100u, bitrate_.PacketRate());
    EXPECT_EQ(1000000u, bitrate_.BitrateLastSample());

    clock_.AdvanceTimeMilliseconds(500);
    for (int i = 0; i < 50; ++i) bitrate_.Update(1250);
    EXPECT_EQ(1000000u, bitrate_.BitrateNow());  // (1e6 * 1000 + 62500 * 8000) / 1500
}

TEST_F(BitrateTest, IntervalLimits) {
    clock_.AdvanceTimeMilliseconds(1000);
    bitrate_.Update(125000);
    bitrate_.Process();
    ASSERT_EQ(1000000u, bitrate_.BitrateLast());

    // Under 100 ms: the interval stays open, nothing changes.
    clock_.AdvanceTimeMilliseconds(50);
    bitrate_.Update(12500);
    bitrate_.Process();
    EXPECT_EQ(1000000u, bitrate_.BitrateLast());

    // Over 10 s: the interval is dropped, the rates stay, the counters restart.
    clock_.AdvanceTimeMilliseconds(12000);
    // With the open interval now past the limit, the test expects BitrateNow to report the last
    // processed rate unchanged.
    EXPECT_EQ(1000000u, bitrate_.BitrateNow());
    bitrate_.Process();
    EXPECT_EQ(1000000u, bitrate_.BitrateLast());
    clock_.AdvanceTimeMilliseconds(1000);
    bitrate_.Process();  // an empty second: weighted with the earlier one
    // The 12,500 bytes added 50 ms in went with the dropped interval, so this sample is 0, and
    // weighting by length gives (1,000,000 * 1000 + 0 * 1000) / 2000 = 500,000.
    EXPECT_EQ(500000u, bitrate_.BitrateLast());
    EXPECT_EQ(0u, bitrate_.BitrateLastSample());
}

TEST_F(BitrateTest, WeightsIntervalsByLength) {
    clock_.AdvanceTimeMilliseconds(1000);
    bitrate_.Update(100000);  // 800 kbit/s over 1000 ms
    bitrate_.Process();
    clock_.AdvanceTimeMilliseconds(250);
    bitrate_.Update(50000);  // 1600 kbit/s over 250 ms
    bitrate_.Process();
    // 800,000 bit/s for 1000 ms and 1,600,000 bit/s for 250 ms average by length to 1,200,000,000
    // / 1250 = 960,000 bit/s, while the last sample holds only the newer interval.
    EXPECT_EQ((800000u * 1000 + 1600000u * 250) / 1250, bitrate_.BitrateLast());
    EXPECT_EQ(1600000u, bitrate_.BitrateLastSample());
}

// The queue holds at most 20 entries: the 21st AddDTMF returns -1, entries come out in the order
// added with key, length and level kept, and an empty or reset queue makes NextDTMF return -1.
TEST(DtmfQueueTest, BoundedFifo) {
    DTMFqueue queue;
    EXPECT_FALSE(queue.PendingDTMF());
    uint8_t key;
    uint16_t len;
    uint8_t level;
    EXPECT_EQ(-1, queue.NextDTMF(&key, &len, &level));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(0, queue.AddDTMF(static_cast<uint8_t>(i), 100 + i, 10 + i));
    EXPECT_EQ(-1, queue.AddDTMF(99, 1, 1));
    EXPECT_TRUE(queue.PendingDTMF());
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0, queue.NextDTMF(&key, &len, &level));
        EXPECT_EQ(i, key);
        EXPECT_EQ(100 + i, len);
        EXPECT_EQ(10 + i, level);
    }
    EXPECT_FALSE(queue.PendingDTMF());
    queue.AddDTMF(1, 2, 3);
    queue.ResetDTMF();
    EXPECT_FALSE(queue.PendingDTMF());
    EXPECT_EQ(-1, queue.NextDTMF(&key, &len, &level));
}

// Hands out a fixed list of values, then repeats the last.
class ScriptedRandom : public RandomSource {
public:
    // Rand32 clamps the index to the last value but keeps counting, so draws() reports every call,
    // repeats included, which lets tests count how many values the database rejected.
    explicit ScriptedRandom(std::vector<uint32_t> values) : values_(values) {}
    uint32_t Rand32() override {
        const uint32_t value = values_[next_ < values_.size() ? next_ : values_.size() - 1];
        ++next_;
        return value;
    }
    size_t draws() const { return next_; }

private:
    std::vector<uint32_t> values_;
    size_t next_ = 0;
};

class SsrcDatabaseTest : public ::testing::Test {
protected:
    // Each test holds one reference to the shared database from SetUp to TearDown; TearDown
    // detaches the random source first, since the sources the tests install are locals that end
    // with the test body.
    void SetUp() override { db_ = SSRCDatabase::GetSSRCDatabase(); }
    void TearDown() override {
        db_->SetRandomSource(nullptr);
        SSRCDatabase::ReturnSSRCDatabase();
    }
    SSRCDatabase* db_ = nullptr;
};

TEST_F(SsrcDatabaseTest, NeverZeroAllOnesOrInUse) {
    db_->RegisterSSRC(0x12345678);
    // 0 and 0xFFFFFFFF are reserved and 0x12345678 is registered, so the fourth value is taken;
    // the next call rejects the repeat as in use and 0xFFFFFFFF again, and takes the seventh.
    ScriptedRandom script({0, 0xFFFFFFFF, 0x12345678, 0x0BADF00D, 0x0BADF00D, 0xFFFFFFFF, 0x600DCAFE});
    db_->SetRandomSource(&script);
    EXPECT_EQ(0x0BADF00Du, db_->CreateSSRC());
    EXPECT_EQ(4u, script.draws());
    EXPECT_EQ(0x600DCAFEu, db_->CreateSSRC());  // the repeat is in use now
    EXPECT_EQ(7u, script.draws());

    db_->ReturnSSRC(0x0BADF00D);
    ScriptedRandom again({0x0BADF00D});
    db_->SetRandomSource(&again);
    EXPECT_EQ(0x0BADF00Du, db_->CreateSSRC());  // returned, so free again
}

TEST_F(SsrcDatabaseTest, GenerateRandomSkipsOnlyTheReservedValues) {
    // GenerateRandom rejects 0 and 0xFFFFFFFF only, so the registered 5 on the third draw is
    // returned.
    db_->RegisterSSRC(5);
    ScriptedRandom script({0xFFFFFFFF, 0, 5});
    db_->SetRandomSource(&script);
    EXPECT_EQ(5u, db_->GenerateRandom());
}

TEST_F(SsrcDatabaseTest, SeededSourceIsReproducibleAndUnique) {
    // A second source with the same seed replays the database's draws; the loop applies the rules
    // CreateSSRC is expected to keep (no 0, no all ones, no repeat) to find the value it must
    // return.
    std::unique_ptr<RandomSource> seeded(RandomSource::CreateSeeded(42));
    std::unique_ptr<RandomSource> replay(RandomSource::CreateSeeded(42));
    db_->SetRandomSource(seeded.get());
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t ssrc = db_->CreateSSRC();
        uint32_t expected;
        do {
            expected = replay->Rand32();
        } while (expected == 0 || expected == 0xFFFFFFFF || seen.count(expected));
        EXPECT_EQ(expected, ssrc);
        EXPECT_TRUE(seen.insert(ssrc).second);
    }
}

TEST_F(SsrcDatabaseTest, ConcurrentSendersGetDistinctSsrcs) {
    // drawn holds its four lists before any thread starts, so the references the lambdas capture
    // stay valid and each thread writes only its own list.
    std::vector<std::vector<uint32_t>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& list : drawn) {
        threads.emplace_back([&list] {
            SSRCDatabase* db = SSRCDatabase::GetSSRCDatabase();
            for (int i = 0; i < 500; ++i) list.push_back(db->CreateSSRC());
            SSRCDatabase::ReturnSSRCDatabase();
        });
    }
    for (auto& t : threads) t.join();
    std::set<uint32_t> all;
    for (const auto& list : drawn) {
        for (uint32_t ssrc : list) {
            EXPECT_NE(0u, ssrc);
            EXPECT_NE(0xFFFFFFFFu, ssrc);
            EXPECT_TRUE(all.insert(ssrc).second);
        }
    }
}

TEST(SsrcDatabaseLifetimeTest, UseCountedInstance) {
    // Without an instance, kAddRefNoCreate returns null and, as the second call shows, creates
    // none.
    EXPECT_EQ(nullptr, SSRCDatabase::StaticInstance(kAddRefNoCreate));
    EXPECT_EQ(nullptr, SSRCDatabase::StaticInstance(kAddRefNoCreate));  // still nothing created
    SSRCDatabase* first = SSRCDatabase::GetSSRCDatabase();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, SSRCDatabase::StaticInstance(kAddRefNoCreate));
    first->RegisterSSRC(77);
    // The two returns balance the Get and the StaticInstance call that found the instance; after
    // them the test expects none to remain.
    SSRCDatabase::ReturnSSRCDatabase();
    SSRCDatabase::ReturnSSRCDatabase();
    EXPECT_EQ(nullptr, SSRCDatabase::StaticInstance(kAddRefNoCreate));

    // A new instance starts empty: 77 is free again.
    SSRCDatabase* second = SSRCDatabase::GetSSRCDatabase();
    ScriptedRandom script({77});
    second->SetRandomSource(&script);
    EXPECT_EQ(77u, second->CreateSSRC());
    second->SetRandomSource(nullptr);
    SSRCDatabase::ReturnSSRCDatabase();
}

}  // namespace
}  // namespace webrtc
