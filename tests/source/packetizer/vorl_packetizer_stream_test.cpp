// Stream services: sync SSRCs, key-frame limits both ways, the source-switch limit and
// the bandwidth probe, on the library's clock set by the test.
#include <string.h>

#include "source/os/vorl_util.h"
#include "tests/source/packetizer/pktz_test_env.h"

namespace {

using pktztest::PacketizerTest;
using pktztest::StateOf;

class StreamServices : public PacketizerTest {};

// StateOf(...)->sourceid holds the bytes handed to the implementation, so expected SSRCs are built
// as host-order bytes.
std::string HostBytes(u32 v) { return std::string(reinterpret_cast<const char*>(&v), sizeof(v)); }

u32 FromHostBytes(const std::string& s) {
    u32 v = 0;
    memcpy(&v, s.data(), sizeof(v));
    return v;
}

TEST_F(StreamServices, SyncTypesAndTheirSsrcs) {
    vorl_packetizer_t* audio = Make(0);
    vorl_packetizer_t* audio2 = Make(0);
    vorl_packetizer_t* video = Make(106);
    ASSERT_TRUE(audio && audio2 && video);
    vorl_sync_cfg_t ssrcts{VORL_SYNC_TYPE_SSRCTS, "room-7"};
    vorl_sync_cfg_t cname{VORL_SYNC_TYPE_CNAMENTP, "room-7"};
    vorl_sync_cfg_t none{VORL_SYNC_TYPE_NONE, ""};
    vorl_sync_cfg_t unnamed{VORL_SYNC_TYPE_SSRCTS, ""};
    // The hash of the group name with its low bit cleared gives an even SSRC; the RTX SSRC is that
    // value with the low bit set.
    const u32 group_ssrc = vorl_bkdr_hash("room-7") & ~1u;

    // SSRC/TS sync needs a group name, so an empty one is a parameter error.
    EXPECT_EQ(packetizer_set_sync_cfg(audio, &unnamed), VORL_EPARAM);
    ASSERT_EQ(packetizer_set_sync_cfg(audio, &ssrcts), VORL_OK);
    EXPECT_EQ(StateOf(audio)->sourceid, HostBytes(group_ssrc));
    EXPECT_EQ(StateOf(audio)->rtx, HostBytes(group_ssrc | 1));
    EXPECT_STREQ(audio->configs.sync_group_id, "room-7");
    ASSERT_EQ(packetizer_set_sync_cfg(audio2, &ssrcts), VORL_OK);
    EXPECT_EQ(StateOf(audio2)->sourceid, StateOf(audio)->sourceid) << "one group, one SSRC";

    // While SSRC/TS is set, switching to CNAME/NTP or repeating SSRC/TS answers VORL_EBUSY; only
    // NONE is taken.
    EXPECT_EQ(packetizer_set_sync_cfg(audio, &cname), VORL_EBUSY);
    EXPECT_EQ(packetizer_set_sync_cfg(audio, &ssrcts), VORL_EBUSY);
    ASSERT_EQ(packetizer_set_sync_cfg(audio, &none), VORL_OK);
    // Leaving the group draws a fresh SSRC that is nonzero, even and not the group's, with RTX one
    // above it; the group name is cleared.
    u32 fresh = FromHostBytes(StateOf(audio)->sourceid);
    EXPECT_NE(fresh, group_ssrc);
    EXPECT_NE(fresh, 0u);
    EXPECT_EQ(fresh & 1u, 0u);
    EXPECT_EQ(FromHostBytes(StateOf(audio)->rtx), fresh | 1u);
    EXPECT_EQ(audio->configs.sync_group_id[0], '\0');
    EXPECT_EQ(audio->configs.sync_type, static_cast<u32>(VORL_SYNC_TYPE_NONE));

    // CNAME/NTP leaves the SSRC alone, also on the way back to NONE.
    ASSERT_EQ(packetizer_set_sync_cfg(audio, &cname), VORL_OK);
    StateOf(audio)->calls.clear();
    ASSERT_EQ(packetizer_set_sync_cfg(audio, &none), VORL_OK);
    EXPECT_TRUE(StateOf(audio)->calls.empty());

    // Video stores type and group only.
    ASSERT_EQ(packetizer_set_sync_cfg(video, &ssrcts), VORL_OK);
    EXPECT_TRUE(StateOf(video)->calls.empty());
    EXPECT_EQ(video->configs.sync_type, static_cast<u32>(VORL_SYNC_TYPE_SSRCTS));

    // A refused SSRC leaves the stored type as it was.
    StateOf(audio2)->sourceid_result = VORL_EUNDEF;
    // NONE makes audio2 ask for a fresh SSRC; when the implementation refuses, the error is
    // returned and the stored type stays SSRC/TS.
    EXPECT_EQ(packetizer_set_sync_cfg(audio2, &none), VORL_EUNDEF);
    EXPECT_EQ(audio2->configs.sync_type, static_cast<u32>(VORL_SYNC_TYPE_SSRCTS));
}

TEST_F(StreamServices, KeyFrameRequestLimit) {
    struct Case {
        u64 gap_ms;
        s32 second;
    };
    // 999 and 1000 ms are limited and 1001 ms is not, so the one-second window includes its edge.
    // kf_req_cnt counts both requests either way, and each case starts from a fresh packetizer.
    const Case cases[] = {{999, VORL_ERATELIMIT}, {1000, VORL_ERATELIMIT}, {1001, VORL_OK}};
    for (const Case& c : cases) {
        vorl_packetizer_t* p = Make(106, FALSE);
        ASSERT_NE(p, nullptr);
        pktztest::g_now_us = 50000000;
        ASSERT_EQ(packetizer_request_keyframe(p), VORL_OK);
        pktztest::g_now_us += c.gap_ms * 1000;
        EXPECT_EQ(packetizer_request_keyframe(p), c.second) << c.gap_ms;
        EXPECT_EQ(p->configs.kf_req_cnt, 2u);
        EXPECT_EQ(p->configs.kf_req_ratelimit_cnt, c.second == VORL_OK ? 0u : 1u);
    }
}

// Counts calls through the int its context points to.
void CountCall(void* context) { ++*static_cast<int*>(context); }

TEST_F(StreamServices, PeerKeyFrameRequestsReachTheApplicationAtMostEveryHalfSecond) {
    vorl_packetizer_t* p = Make(106);
    ASSERT_NE(p, nullptr);
    packetizer_keyframe_request_cb(p);  // no callback yet: counted only
    EXPECT_EQ(p->configs.kf_req_cb_cnt, 1u);
    int calls = 0;
    ASSERT_EQ(packetizer_set_keyframe_request_cb(p, CountCall, &calls), VORL_OK);
    struct Step {
        u64 at_ms;
        int calls_after;
    };
    // 10000 passes; 10500 is exactly 500 ms later and is held; 10501 passes; 10999 is 498 ms after
    // it and is held; 11002 passes. The two held calls make the limit count 2.
    const Step steps[] = {{10000, 1}, {10500, 1}, {10501, 2}, {10999, 2}, {11002, 3}};
    for (const Step& s : steps) {
        pktztest::g_now_us = s.at_ms * 1000;
        packetizer_keyframe_request_cb(p);
        EXPECT_EQ(calls, s.calls_after) << s.at_ms;
    }
    EXPECT_EQ(p->configs.kf_req_cb_ratelimit_cnt, 2u);
    packetizer_keyframe_request_cb(nullptr);  // printed, nothing else
    // The same pair again does not reach the implementation.
    StateOf(p)->calls.clear();
    EXPECT_EQ(packetizer_set_keyframe_request_cb(p, CountCall, &calls), VORL_OK);
    // Responding calls the callback straight away, at the clock of the last passed request, so
    // this path is not held by the half-second limit.
    EXPECT_EQ(packetizer_respond_keyframe_request(p), VORL_OK);
    EXPECT_EQ(calls, 4);
}

TEST_F(StreamServices, SourceSwitchLimit) {
    vorl_packetizer_t* p = Make(106, FALSE);
    ASSERT_NE(p, nullptr);
    const u64 start = 7000000;
    // Five switches 1 ms apart fill the window opened at start; the sixth at start + 6 ms is
    // limited, so five per window is the most taken.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(packetizer_ratelimit_switch_channel(p, start + i * 1000, 0x10 + i, 106), VORL_OK);
    EXPECT_EQ(packetizer_ratelimit_switch_channel(p, start + 6000, 0x20, 106), VORL_ERATELIMIT);
    EXPECT_EQ(packetizer_ratelimit_switch_channel(p, start + 1000000, 0x21, 106), VORL_ERATELIMIT)
        << "the boundary belongs to the window";
    EXPECT_EQ(packetizer_ratelimit_switch_channel(p, start + 1000001, 0x22, 106), VORL_OK);
    // The first switch after the window opens a new one at its own time, with a count of 1.
    EXPECT_EQ(p->configs.switch_channel_peroid_us, start + 1000001);
    EXPECT_EQ(p->configs.switch_channel_peroid_cnt, 1);
    EXPECT_EQ(packetizer_ratelimit_switch_channel(p, 0, 1, 106), VORL_EPARAM);
    EXPECT_EQ(packetizer_ratelimit_switch_channel(nullptr, 5, 1, 106), VORL_EPARAM);
}

TEST_F(StreamServices, BandwidthProbe) {
    vorl_packetizer_t* video = Make(106);
    ASSERT_NE(video, nullptr);
    vorl_pkt_bwe_try_info_t up{1, 200000, 1000000, 0, 0, 0, 0};
    // zero differs from up only in its third field, and a zero there is a parameter error.
    vorl_pkt_bwe_try_info_t zero{1, 200000, 0, 0, 0, 0, 0};
    EXPECT_EQ(packetizer_try_increase_bw(video, &zero), VORL_EPARAM);
    EXPECT_EQ(packetizer_try_increase_bw(nullptr, &up), VORL_EPARAM);
    // Without a send crypt object the configuration cannot be read: no probe.
    EXPECT_EQ(packetizer_try_increase_bw(video, &up), VORL_OK);
    EXPECT_TRUE(StateOf(video)->calls.empty());

    u8 key[16] = {};
    vorl_crypt_channel_cfg_t crypt{};
    crypt.crypt_rtp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
    crypt.crypt_rtp.key_cfg = {VORL_CRYPT_KEY_STATIC, 16, key, 5, {}};
    crypt.crypt_rtp.cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
    // Only the RTP channel is configured and the other two stay zero; with this, the probe can
    // read a configuration.
    ASSERT_EQ(packetizer_enable_send_crypt(video, TRUE, &crypt), VORL_OK);
    ASSERT_EQ(packetizer_try_increase_bw(video, &up), VORL_OK);
    EXPECT_TRUE(StateOf(video)->send_fec);
    EXPECT_TRUE(video->configs.fec_enable);
    const vorl_alfec_param_t& fec = StateOf(video)->fec;
    // These are the probe's own values, which differ from the defaults: for example anti_drop_rate
    // is 20 here against the default 5 checked in the core tests.
    EXPECT_EQ(fec.anti_drop_rate, 20);
    EXPECT_EQ(fec.max_bandwidth_overhead, 22);
    EXPECT_EQ(fec.max_delay, 100);
    EXPECT_EQ(fec.force_start, 1);
    vorl_pkt_bwe_try_info_t off{0, 0, 1000000, 0, 0, 0, 0};
    // A first field of 0 turns send FEC off and restores default_video_fec_param byte for byte.
    ASSERT_EQ(packetizer_try_increase_bw(video, &off), VORL_OK);
    EXPECT_FALSE(StateOf(video)->send_fec);
    EXPECT_EQ(memcmp(&StateOf(video)->fec, &default_video_fec_param, sizeof(vorl_alfec_param_t)), 0);

    // Audio and receive packetizers are left alone.
    vorl_packetizer_t* audio = Make(0);
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(packetizer_try_increase_bw(audio, &up), VORL_OK);
    EXPECT_TRUE(StateOf(audio)->calls.empty());
}

}  // namespace
