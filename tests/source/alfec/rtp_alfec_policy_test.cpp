// The FEC send policy: each receiver's loss state from its reports, candidates, and the
// decision to start or stop the sender.
#include <gtest/gtest.h>

#include <vector>

#include "source/alfec/rtp_alfec.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/source/alfec/alfec_test_util.h"

namespace {

using namespace alfectest;

// Capability flags sit in the upper 32 bits of a receiver's capability word.
constexpr u64 kDecodes = static_cast<u64>(CAP_ALFEC_DECODE) << 32;
constexpr u64 kRecvOnly = static_cast<u64>(CAP_ALFEC_RECV) << 32;

// The defaults describe a receiver that can decode, with an RTT of 300, well above the 120
// candidate bound used below.
vorl_send_receiver_t Rx(u32 ssrc, u8 fraction, u16 rtt = 300, u64 cap = kDecodes) {
    return vorl_send_receiver_t{ssrc, cap, fraction, TRUE, rtt};
}

// The process switches as the test wants them, restored afterwards.
class AlfecPolicy : public PoolFixture {
protected:
    void SetUp() override {
        PoolFixture::SetUp();
        // The three process-wide switches are saved here and restored in TearDown, so cases that
        // change them cannot affect later tests.
        saved_ = {fec_force_start, fec_enable_mp, fec_mp_decodable_only};
    }
    void TearDown() override {
        fec_force_start = saved_[0];
        fec_enable_mp = saved_[1];
        fec_mp_decodable_only = saved_[2];
        PoolFixture::TearDown();
    }
    // at() throws when the SSRC is not in the map, so tests query it only for receivers that were
    // reported.
    FECSTATE State(rtp_alfec_encoder& enc, u32 ssrc) { return enc.remotes_map.at(ssrc).fec_state.fec_state; }
    std::vector<BOOL32> saved_;
};

TEST_F(AlfecPolicy, LossStateTable) {
    // Video defaults: threshold 7 % (fraction 18 is 7 %, 19 is 7 %, 20 is 7 %, 21 is 8 %).
    struct Step {
        u64 ms;
        u8 fraction;
        FECSTATE after;
    };
    struct Script {
        const char* name;
        std::vector<Step> steps;
    };
    // Each script runs on a fresh encoder, and its step times are absolute milliseconds passed to
    // update_send_remote. Example: a START entered at 1000 ms still holds at 91000 ms and stops at
    // 91001 ms, 90 s after its last loss report.
    const Script scripts[] = {
        {"no loss stays stopped", {{1000, 0, FEC_STOP}, {200000, 0, FEC_STOP}}},
        {"tiny loss counts as 1 %", {{1000, 1, FEC_START}}},
        {"loss above the threshold pauses", {{1000, 21, FEC_PAUSE}}},
        {"start waits 90 s of quiet before stopping",
         {{1000, 10, FEC_START}, {50000, 0, FEC_START}, {91000, 0, FEC_START}, {91001, 0, FEC_STOP}}},
        {"loss in start renews its time",
         {{1000, 10, FEC_START}, {60000, 10, FEC_START}, {100000, 0, FEC_START}, {150001, 0, FEC_STOP}}},
        {"start to pause on heavy loss", {{1000, 10, FEC_START}, {2000, 60, FEC_PAUSE}}},
        {"pause stays while loss goes on",
         {{1000, 60, FEC_PAUSE}, {80000, 60, FEC_PAUSE}, {100000, 10, FEC_PAUSE}, {170001, 10, FEC_START}}},
        {"pause ends after 90 s quiet", {{1000, 60, FEC_PAUSE}, {50000, 0, FEC_PAUSE}, {91001, 0, FEC_STOP}}},
    };
    for (const Script& s : scripts) {
        rtp_alfec_encoder enc(1, false, &pool_);
        for (const Step& step : s.steps) {
            vorl_send_receiver_t r = Rx(42, step.fraction);
            ASSERT_EQ(enc.update_send_remote(step.ms, 1, &r), VORL_OK);
            EXPECT_EQ(State(enc, 42), step.after) << s.name << " at " << step.ms;
        }
    }
}

TEST_F(AlfecPolicy, ReceiversMissingFromACycleStartOver) {
    rtp_alfec_encoder enc(1, false, &pool_);
    vorl_send_receiver_t two[] = {Rx(1, 10), Rx(2, 10)};
    enc.update_send_remote(1000, 2, two);
    EXPECT_EQ(State(enc, 2), FEC_START);
    EXPECT_EQ(enc.candidate_num, 2u);
    // Only the first element of two is read, because the count is 1.
    enc.update_send_remote(6000, 1, two);  // receiver 2 not reported
    EXPECT_EQ(enc.remotes_map.count(2), 0u);
    vorl_send_receiver_t back = Rx(2, 0);
    enc.update_send_remote(11000, 1, &back);
    EXPECT_EQ(State(enc, 2), FEC_STOP);
    // max_remote_num keeps the largest number of receivers reported in one cycle, even after
    // receiver 2 dropped out and came back.
    EXPECT_EQ(enc.max_remote_num, 2u);
    enc.update_send_remote(12000, 0, nullptr);  // an empty cycle empties the map
    EXPECT_TRUE(enc.remotes_map.empty());
}

TEST_F(AlfecPolicy, CandidatesNeedToDecodeToLoseAndToWait) {
    rtp_alfec_encoder enc(1, false, &pool_);  // max_delay 100: candidates need rtt > 120
    // Receiver 1 qualifies with RTT 121, and receiver 2 misses by being exactly at 120. Receiver 3
    // reports no loss, receiver 4 can only receive, and receiver 5 has both capability bits set.
    vorl_send_receiver_t r[] = {Rx(1, 10, 121), Rx(2, 10, 120), Rx(3, 0, 300), Rx(4, 10, 300, kRecvOnly),
                                Rx(5, 10, 300, kDecodes | kRecvOnly)};
    enc.update_send_remote(1000, 5, r);
    const bool expect[] = {true, false, false, false, false};
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(enc.remotes_map.at(i + 1).fec_state.is_candidate, expect[i]) << i + 1;
    EXPECT_EQ(enc.candidate_num, 1u);
    // The decodable ones are receivers 1, 2 and 3; receiver 5's combined bits do not match.
    EXPECT_EQ(enc.decodable_remote_num, 3u);  // only the exact 0x20000000 pattern decodes
}

TEST_F(AlfecPolicy, StartAndStopDecisions) {
    struct Case {
        const char* name;
        bool audio;
        BOOL32 force, mp, decodable_only;
        std::vector<vorl_send_receiver_t> receivers;
        bool started;
    };
    // Each case sets the three switches, reports its receivers once at 1000 ms, and then asks the
    // send policy whether the encoder should be running.
    const Case cases[] = {
        {"force start, two receivers in any state", false, TRUE, TRUE, TRUE, {Rx(1, 0), Rx(2, 0)}, true},
        {"force start, one decoding receiver", false, TRUE, TRUE, TRUE, {Rx(1, 0)}, true},
        {"force start, one receive-only receiver: no candidate", false, TRUE, TRUE, TRUE,
         {Rx(1, 10, 300, kRecvOnly)}, false},
        {"force start, no receivers at all", false, TRUE, TRUE, TRUE, {}, false},
        {"two of three decodable are candidates", false, FALSE, TRUE, TRUE,
         {Rx(1, 10), Rx(2, 10), Rx(3, 0)}, true},
        {"one of three is not enough", false, FALSE, TRUE, TRUE, {Rx(1, 10), Rx(2, 0), Rx(3, 0)}, false},
        {"decodable only counts decoders", false, FALSE, TRUE, TRUE,
         {Rx(1, 10), Rx(2, 0, 300, kRecvOnly), Rx(3, 0, 300, kRecvOnly)}, true},
        {"all receivers count otherwise", false, FALSE, TRUE, FALSE,
         {Rx(1, 10), Rx(2, 0, 300, kRecvOnly), Rx(3, 0, 300, kRecvOnly)}, false},
        {"no multi-party", false, TRUE, FALSE, TRUE, {Rx(1, 10), Rx(2, 10)}, false},
        {"audio needs every receiver a candidate", true, TRUE, TRUE, TRUE, {Rx(1, 10), Rx(2, 0)}, false},
        {"audio with every receiver a candidate", true, FALSE, TRUE, TRUE, {Rx(1, 10), Rx(2, 10)}, true},
    };
    for (const Case& c : cases) {
        fec_force_start = c.force;
        fec_enable_mp = c.mp;
        fec_mp_decodable_only = c.decodable_only;
        rtp_alfec_encoder enc(1, c.audio, &pool_);
        const u32 n = static_cast<u32>(c.receivers.size());
        // An empty receiver list is passed as a null pointer with count zero.
        const vorl_send_receiver_t* list = n ? c.receivers.data() : nullptr;
        enc.update_send_remote(1000, n, list);
        ASSERT_EQ(enc.update_send_policy(n, list), VORL_OK);
        EXPECT_EQ(enc.is_started(), c.started) << c.name;
    }
}

TEST_F(AlfecPolicy, StateQueryFillsKnownReceiversOnly) {
    rtp_alfec_encoder enc(1, false, &pool_);
    vorl_send_receiver_t r[] = {Rx(1, 10), Rx(2, 60)};
    enc.update_send_remote(1000, 2, r);
    enc.start();
    // Rows are prefilled with 99, so the row for SSRC 3, which the encoder does not know, must
    // keep it. The other rows get PAUSE for receiver 2 (fraction 60) and START for receiver 1
    // (fraction 10).
    vorl_send_receiver_fec_status_t rows[3] = {{2, 99}, {1, 99}, {3, 99}};
    vorl_send_fec_status_t status{3, rows, -1};
    ASSERT_EQ(enc.get_send_fec_state(&status), VORL_OK);
    EXPECT_EQ(rows[0].fec_state, static_cast<u32>(FEC_PAUSE));
    EXPECT_EQ(rows[1].fec_state, static_cast<u32>(FEC_START));
    EXPECT_EQ(rows[2].fec_state, 99u);
    EXPECT_EQ(status.is_started, 1);
    // With zero rows requested, is_started keeps the caller's -1.
    vorl_send_fec_status_t none{0, rows, -1};
    EXPECT_EQ(enc.get_send_fec_state(&none), VORL_OK);
    EXPECT_EQ(none.is_started, -1);
    // A non-zero row count with null rows is rejected, as is a null status.
    vorl_send_fec_status_t bad{1, nullptr, 0};
    EXPECT_EQ(enc.get_send_fec_state(&bad), VORL_EPARAM);
    EXPECT_EQ(enc.get_send_fec_state(nullptr), VORL_EPARAM);
}

}  // namespace
