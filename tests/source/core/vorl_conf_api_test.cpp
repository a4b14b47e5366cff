// The exported conference and VBR functions: the limits of the conference mode, which
// VBR modes each cloud mode accepts, the VBR status and loss-protection getters, and the
// shaper's maximum bandwidth derived from the network bandwidth.
#include <gtest/gtest.h>

#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "tests/source/core/core_test_env.h"

namespace {

// Fixture for every test below: each one restarts the library and gets a fresh instance with only
// a send half (H264 to send, unknown to receive); TearDown destroys it without checking the
// result.
class ConfApi : public ::testing::Test {
protected:
    void SetUp() override {
        coretest::StartLibrary();
        handle_ = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
        ASSERT_NE(handle_, VORL_INVALID_HANDLE);
    }
    void TearDown() override { vorl_destroy_instance(handle_); }
    VORL_HANDLE handle_ = VORL_INVALID_HANDLE;
};

// The limits are read from the cases: a cloud mode of VORL_CLOUD_MAX or a call mode of
// VORL_CALL_MODE_MAX is refused, and a total bandwidth of 8388608 is accepted while 8388609 is
// refused; negative modes and a zero bandwidth pass.
TEST_F(ConfApi, ConferenceModeLimits) {
    struct Case {
        s32 cloud;
        s32 call;
        u32 total_bw;
        s32 expected;
    };
    const Case cases[] = {
        {VORL_CLOUD_IP_DIRECT, VORL_CALL_MODE_MP, 8388608, VORL_OK},
        {VORL_CLOUD_MAX, VORL_CALL_MODE_P2P, 1000, VORL_EPARAM},
        {VORL_CLOUD_PUBLIC, VORL_CALL_MODE_MAX, 1000, VORL_EPARAM},
        {VORL_CLOUD_PUBLIC, VORL_CALL_MODE_P2P, 8388609, VORL_EPARAM},
        {-1, VORL_CALL_MODE_P2P, 64000, VORL_OK},  // compared as signed numbers
        {VORL_CLOUD_MIX, -9, 0, VORL_OK},
    };
    // The last accepted triple, which the getter must keep reporting after a refused set; the
    // first case is accepted, so the zeros are never compared.
    s32 stored_cloud = 0, stored_call = 0;
    u32 stored_bw = 0;
    for (const Case& c : cases) {
        // A refused set must leave the stored mode alone: after the 8388609 case, the getter still
        // reports the DIRECT/MP/8388608 triple of the first case.
        EXPECT_EQ(vorl_set_conf_mode(handle_, c.cloud, c.call, c.total_bw), c.expected) << c.cloud << "/" << c.call;
        if (c.expected == VORL_OK) {
            stored_cloud = c.cloud;
            stored_call = c.call;
            stored_bw = c.total_bw;
        }
        // The 99 sentinels show that the getter writes each out-parameter instead of leaving it.
        s32 cloud = 99, call = 99;
        u32 bw = 99;
        ASSERT_EQ(vorl_get_conf_mode(handle_, &cloud, &call, &bw), VORL_OK);
        EXPECT_EQ(cloud, stored_cloud);
        EXPECT_EQ(call, stored_call);
        EXPECT_EQ(bw, stored_bw);
    }
    // Null outputs are accepted: the getter returns VORL_OK and writes nothing.
    EXPECT_EQ(vorl_get_conf_mode(handle_, nullptr, nullptr, nullptr), VORL_OK);
    EXPECT_EQ(vorl_set_conf_mode(VORL_INVALID_HANDLE, 0, 0, 0), VORL_EPARAM);
}

// Per the cases, the public cloud takes only VORL_VBR_MODE_NULL or negative modes, the private
// cloud takes CVBR but not VBR or MAX, and the null cloud refuses CVBR.
TEST_F(ConfApi, VbrModeMatchesTheCloudMode) {
    struct Case {
        s32 cloud;
        s32 vbr_mode;
        s32 expected;
    };
    const Case cases[] = {
        {VORL_CLOUD_PUBLIC, VORL_VBR_MODE_CVBR, VORL_EPARAM}, {VORL_CLOUD_PUBLIC, VORL_VBR_MODE_VBR, VORL_EPARAM},
        {VORL_CLOUD_PUBLIC, VORL_VBR_MODE_NULL, VORL_OK},     {VORL_CLOUD_PUBLIC, -4, VORL_OK},
        {VORL_CLOUD_PRIVATE, VORL_VBR_MODE_CVBR, VORL_OK},    {VORL_CLOUD_PRIVATE, VORL_VBR_MODE_VBR, VORL_EPARAM},
        {VORL_CLOUD_PRIVATE, VORL_VBR_MODE_MAX, VORL_EPARAM}, {VORL_CLOUD_NULL, VORL_VBR_MODE_CVBR, VORL_EPARAM},
    };
    for (const Case& c : cases) {
        // Each case first sets the cloud mode and resets VBR to NULL with ratio 1, so a refused
        // set can be told apart from an accepted one by the getter.
        ASSERT_EQ(vorl_set_conf_mode(handle_, c.cloud, VORL_CALL_MODE_MP, 0), VORL_OK);
        ASSERT_EQ(vorl_set_vbr_mode(handle_, VORL_VBR_MODE_NULL, 1), VORL_OK);
        EXPECT_EQ(vorl_set_vbr_mode(handle_, c.vbr_mode, 120), c.expected) << c.cloud << "/" << c.vbr_mode;
        s32 mode = 99;
        u32 ratio = 0;
        ASSERT_EQ(vorl_get_vbr_mode(handle_, &mode, &ratio), VORL_OK);
        EXPECT_EQ(mode, c.expected == VORL_OK ? c.vbr_mode : VORL_VBR_MODE_NULL);
        // A refused set keeps both mode and ratio: ratio stays 1 rather than taking the 120 passed
        // in.
        EXPECT_EQ(ratio, c.expected == VORL_OK ? 120u : 1u);
    }
    EXPECT_EQ(vorl_set_vbr_mode(VORL_INVALID_HANDLE, VORL_VBR_MODE_NULL, 0), VORL_EPARAM);
}

// A fresh instance reports VBR status FALSE and loss protection 0; status follows
// vorl_set_vbr_status.
TEST_F(ConfApi, VbrStatusAndLossProtect) {
    BOOL32 status = TRUE;
    ASSERT_EQ(vorl_get_vbr_status(handle_, &status), VORL_OK);
    EXPECT_FALSE(status);
    ASSERT_EQ(vorl_set_vbr_status(handle_, TRUE), VORL_OK);
    ASSERT_EQ(vorl_get_vbr_status(handle_, &status), VORL_OK);
    EXPECT_TRUE(status);
    s32 protect = 7;
    ASSERT_EQ(vorl_get_vbr_loss_protect(handle_, &protect), VORL_OK);
    EXPECT_EQ(protect, 0);
    EXPECT_EQ(vorl_get_vbr_loss_protect(handle_, nullptr), VORL_OK);
    EXPECT_EQ(vorl_get_vbr_loss_protect(VORL_INVALID_HANDLE, &protect), VORL_EPARAM);
}

// All cases use the private cloud and a CVBR ratio of 150, applied as a percentage with
// truncation: 655361 * 150 / 100 = 983041.5 gives 983041. A band of 655360 or less is doubled
// instead, and every result is capped at 10485760.
TEST_F(ConfApi, MaxBandwidthFromTheNetworkBand) {
    struct Case {
        bool cvbr;
        u32 net_band;
        BOOL32 skip_workaround;
        u32 max_bw;
        BOOL32 vbr_status;
    };
    const Case cases[] = {
        {false, 655360, FALSE, 1310720, FALSE},      // low band: the workaround doubles it
        {true, 600000, FALSE, 1200000, FALSE},       // even in CVBR mode
        {false, 600000, TRUE, 600000, FALSE},        // unless it is skipped
        {true, 655361, FALSE, 983041, TRUE},         // CVBR: the ratio of the band
        {true, 9000000, FALSE, 10485760, TRUE},      // capped
        {false, 20000000, FALSE, 10485760, FALSE},   // capped without CVBR too
        {false, 2000000, FALSE, 2000000, FALSE},
        {true, 2863311531u, FALSE, 10485760, TRUE},  // a product past 32 bits is capped, not wrapped
    };
    for (const Case& c : cases) {
        ASSERT_EQ(vorl_set_conf_mode(handle_, VORL_CLOUD_PRIVATE, VORL_CALL_MODE_MP, 0), VORL_OK);
        ASSERT_EQ(vorl_set_vbr_mode(handle_, c.cvbr ? VORL_VBR_MODE_CVBR : VORL_VBR_MODE_NULL, 150), VORL_OK);
        // The status is first set to the opposite of the expected one, so the check proves
        // vorl_calc_max_bw rewrites it: TRUE when the CVBR ratio was applied, FALSE when the band
        // was doubled or left as is.
        ASSERT_EQ(vorl_set_vbr_status(handle_, !c.vbr_status), VORL_OK);
        EXPECT_EQ(vorl_calc_max_bw(handle_, VORL_MEDIA_H264, c.net_band, c.skip_workaround), c.max_bw) << c.net_band;
        BOOL32 status = 9;
        ASSERT_EQ(vorl_get_vbr_status(handle_, &status), VORL_OK);
        EXPECT_EQ(status, c.vbr_status) << c.net_band;
    }
    // A CVBR ratio of 0 is no CVBR.
    ASSERT_EQ(vorl_set_vbr_mode(handle_, VORL_VBR_MODE_CVBR, 0), VORL_OK);
    // With ratio 0 the band passes unchanged, as it does without CVBR at 2000000.
    EXPECT_EQ(vorl_calc_max_bw(handle_, VORL_MEDIA_H264, 3000000, FALSE), 3000000u);
    // An unknown handle still gets a bandwidth.
    EXPECT_EQ(vorl_calc_max_bw(VORL_INVALID_HANDLE, VORL_MEDIA_H264, 700000, FALSE), 700000u);
    // Without an instance the doubling still applies: 100000 becomes 200000, while 700000 is left
    // alone.
    EXPECT_EQ(vorl_calc_max_bw(VORL_INVALID_HANDLE, VORL_MEDIA_H264, 100000, FALSE), 200000u);
}

}  // namespace
