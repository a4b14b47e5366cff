// Loss protection of the send policy under constrained VBR: driven check by check with
// capture times, against the test packetizer's receivers and the real shaper of the
// instance's send data adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "source/policy/vorl_policy.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::PacketizerOf;
using coretest::PacketizerScript;

constexpr vorl_bw_cfg_t kBandwidth{1000000, 1500000, 2000000};

class Policy : public ::testing::Test {
protected:
    void SetUp() override {
        coretest::StartLibrary();
        PacketizerScript().Reset();
        g_vbr_protect = 1;
        Build(VORL_MEDIA_H264);
    }
    void TearDown() override {
        g_vbr_protect = 1;
        if (handle_ != VORL_INVALID_HANDLE) vorl_destroy_instance(handle_);
    }

    // A sender of `type` in CVBR mode at 150 %, with CVBR in force for its bandwidth.
    void Build(u32 type) {
        if (handle_ != VORL_INVALID_HANDLE) vorl_destroy_instance(handle_);
        handle_ = vorl_create_rt_instance(type, VORL_UNKNOW_MEDIA);
        ASSERT_NE(handle_, VORL_INVALID_HANDLE);
        ASSERT_EQ(vorl_set_conf_mode(handle_, VORL_CLOUD_PRIVATE, VORL_CALL_MODE_MP, 0), VORL_OK);
        ASSERT_EQ(vorl_set_vbr_mode(handle_, VORL_VBR_MODE_CVBR, 150), VORL_OK);
        ASSERT_EQ(vorl_calc_max_bw(handle_, VORL_MEDIA_H264, 1000000, FALSE), 1500000u);
        vorl_bw_cfg_t bw = kBandwidth;
        ASSERT_EQ(vorl_set_send_bandwidth(handle_, &bw), VORL_OK);
    }

    // `total` receivers, the first `lossy` of them reporting losses.
    void Receivers(u32 total, u32 lossy) {
        EntryRef entry(handle_);
        std::vector<vorl_send_receiver_t>& list = PacketizerOf(entry->send.packetizer)->receivers;
        list.clear();
        for (u32 i = 0; i < total; ++i) list.push_back({i + 1, 0, static_cast<u8>(i < lossy ? 30 : 0), TRUE, 20});
    }

    // One run of the timers as the frame sender makes it: reader lock and a policy reference held.
    s32 Check(u64 now_ms) {
        EntryRef entry(handle_);
        SDL_RwlockRdlock(entry->rwlock);
        vorl_policy_t* policy = entry->net_policy;
        policy_get(policy);
        s32 ret = policy_process_send_timers(policy, now_ms);
        policy_put(policy);
        SDL_RwlockUnlock(entry->rwlock);
        return ret;
    }

    // Checks one second apart from `*now`, advancing it; the result of the last.
    s32 CheckSeconds(int count, u64* now) {
        s32 ret = VORL_OK;
        for (int i = 0; i < count; ++i) {
            *now += 1000;
            ret = Check(*now);
        }
        return ret;
    }

    s32 Protected() {
        s32 protect = -1;
        EXPECT_EQ(vorl_get_vbr_loss_protect(handle_, &protect), VORL_OK);
        return protect;
    }

    vorl_bw_cfg_t Bandwidth() {
        vorl_bw_cfg_t bw{};
        EXPECT_EQ(vorl_get_send_bandwidth(handle_, &bw), VORL_OK);
        return bw;
    }

    int Queries() { return PacketizerScript().calls[coretest::kGetSendReceivers].load(); }

    void ExpectUnprotected() {
        EXPECT_EQ(Protected(), 0);
        EXPECT_EQ(Bandwidth().max_bw, kBandwidth.max_bw);
    }

    void ExpectProtected() {
        EXPECT_EQ(Protected(), 1);
        vorl_bw_cfg_t bw = Bandwidth();
        EXPECT_EQ(bw.max_bw, kBandwidth.bw);
        EXPECT_EQ(bw.bw, kBandwidth.bw);
        EXPECT_EQ(bw.max_burst_bw, kBandwidth.max_burst_bw);
    }

    VORL_HANDLE handle_ = VORL_INVALID_HANDLE;
};

TEST_F(Policy, HalfOfAStableGroupLossyIsProtectedAtTheEleventhCheck) {
    Receivers(20, 10);
    u64 now = 0;
    for (int check = 1; check <= 10; ++check) {
        ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
        ExpectUnprotected();
    }
    // The line tells what was seen; the instance's level admits timer lines for it.
    EntryRef entry(handle_);
    coretest::WithWriterLock(entry.get(), [&] { entry->log_level = VORL_MASK_TIMER; });
    ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
    ExpectProtected();
    EXPECT_NE(testsupport::ReadFile(log_file_name)
                  .find("Disable Burst (vbr_loss_protect=1, max_history_receiver=20, stable_period_count=10, "
                        "current_receivers_num=20, current_loss_num=10) "),
              std::string::npos);
    // Protected: no more checks.
    int queries = Queries();
    CheckSeconds(5, &now);
    EXPECT_EQ(Queries(), queries);
}

TEST_F(Policy, ReceiverPatternsThatAreNeverProtected) {
    struct Case {
        const char* name;
        u32 total;
        u32 lossy;
    };
    for (Case c : {Case{"9 lossy of 20", 20, 9}, Case{"small group all lossy", 9, 9}, Case{"no receivers", 0, 0}}) {
        SCOPED_TRACE(c.name);
        Build(VORL_MEDIA_H264);
        Receivers(c.total, c.lossy);
        u64 now = 0;
        EXPECT_EQ(CheckSeconds(30, &now), VORL_OK);
        ExpectUnprotected();
    }
}

TEST_F(Policy, AGrowingGroupNeverBecomesStable) {
    u64 now = 0;
    for (u32 n = 1; n <= 45; ++n) {
        Receivers(n, n);
        ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
    }
    ExpectUnprotected();
}

TEST_F(Policy, ALargeGroupIsProtectedAtOnce) {
    u64 now = 0;
    Receivers(5, 0);
    ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
    ExpectUnprotected();
    Receivers(60, 0);
    ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
    ExpectProtected();
}

TEST_F(Policy, AnAudioSenderIsNeverChecked) {
    Build(VORL_MEDIA_PCMA);
    Receivers(60, 60);
    u64 now = 0;
    EXPECT_EQ(CheckSeconds(20, &now), VORL_OK);
    EXPECT_EQ(Queries(), 0);
    ExpectUnprotected();
}

TEST_F(Policy, NothingIsCheckedWithoutCvbrInForce) {
    Receivers(60, 60);
    ASSERT_EQ(vorl_set_vbr_status(handle_, FALSE), VORL_OK);
    u64 now = 0;
    EXPECT_EQ(CheckSeconds(5, &now), VORL_OK);
    ASSERT_EQ(vorl_set_vbr_status(handle_, TRUE), VORL_OK);
    ASSERT_EQ(vorl_set_vbr_mode(handle_, VORL_VBR_MODE_CVBR, 0), VORL_OK);  // no ratio
    EXPECT_EQ(CheckSeconds(5, &now), VORL_OK);
    EXPECT_EQ(Queries(), 0);
    ExpectUnprotected();
}

TEST_F(Policy, TheSendResetStartsTheHistoryAgain) {
    Receivers(20, 10);
    u64 now = 0;
    CheckSeconds(6, &now);
    ASSERT_EQ(vorl_reset_send(handle_), VORL_OK);
    // The first check after the reset sees the group as new: ten more stable checks follow.
    for (int check = 1; check <= 10; ++check) {
        ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
        ExpectUnprotected();
    }
    ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
    ExpectProtected();
}

TEST_F(Policy, SwitchingTheProtectionOffForgetsIt) {
    Receivers(60, 0);
    u64 now = 0;
    ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
    ExpectProtected();
    g_vbr_protect = 0;
    ASSERT_EQ(Check(now + 10), VORL_OK);
    EXPECT_EQ(Protected(), 0);
    EXPECT_EQ(Bandwidth().max_bw, kBandwidth.bw);  // the shaper keeps the lowered rate
    int queries = Queries();
    CheckSeconds(3, &now);
    EXPECT_EQ(Queries(), queries);
    // Switched on again, the policy watches from an empty history.
    g_vbr_protect = 1;
    ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
    EXPECT_EQ(Queries(), queries + 1);
    ExpectProtected();
}

TEST_F(Policy, ChecksRunAtMostOncePerSecondOfCaptureTime) {
    Receivers(3, 0);
    // Frames 999 ms apart: the check runs at every second frame.
    for (u64 k = 0; k < 8; ++k) ASSERT_EQ(Check(1000 + 999 * k), VORL_OK);
    EXPECT_EQ(Queries(), 4);
    // A first capture time within the first second is not checked.
    Build(VORL_MEDIA_H264);
    PacketizerScript().Reset();
    ASSERT_EQ(Check(999), VORL_OK);
    EXPECT_EQ(Queries(), 0);
}

TEST_F(Policy, AFailedReceiverQueryIsReturnedAndRetriedAtTheNextCheck) {
    Receivers(60, 0);
    PacketizerScript().result[coretest::kGetSendReceivers] = VORL_ENOTINITED;
    u64 now = 0;
    EXPECT_EQ(CheckSeconds(1, &now), VORL_ENOTINITED);
    EXPECT_EQ(Check(now + 500), VORL_OK);  // not again within the second
    PacketizerScript().result[coretest::kGetSendReceivers] = VORL_OK;
    ASSERT_EQ(CheckSeconds(1, &now), VORL_OK);
    ExpectProtected();
}

TEST(PolicyRecord, APolicyWithoutAnInstance) {
    vorl_policy_t* policy = policy_create_instance(nullptr);
    ASSERT_NE(policy, nullptr);
    policy->cfg.vbr_status = TRUE;
    policy->cfg.vbr_mode = VORL_VBR_MODE_CVBR;
    policy->cfg.vbr_ratio = 150;
    EXPECT_EQ(policy_process_send_timers(policy, 5000), VORL_ENOTINITED);
    EXPECT_EQ(policy_process_send_timers(nullptr, 5000), VORL_EPARAM);
    EXPECT_EQ(policy_reset(nullptr), VORL_EPARAM);
    EXPECT_EQ(policy_destroy_instance(policy), VORL_OK);
}

}  // namespace

namespace {

// The frame sender runs the checks: a frame whose capture time opens a new second is
// enough to take the burst away from a sender that serves a large group.
TEST_F(Policy, FramesRunTheChecksOnTheirCaptureTimes) {
    Receivers(60, 0);
    std::string payload(200, 'v');
    vorl_frame_t frame{};
    frame.media_type = VORL_MEDIA_H264;
    frame.capture_ms = 5000;
    frame.ext_mem = TRUE;
    frame.data = reinterpret_cast<u8*>(payload.data());
    frame.data_size = static_cast<u32>(payload.size());
    vorl_send_frame(handle_, &frame);  // whether it leaves does not matter here
    EXPECT_EQ(Queries(), 1);
    ExpectProtected();
}

}  // namespace
