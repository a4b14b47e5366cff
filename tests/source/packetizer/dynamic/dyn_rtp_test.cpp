// The dynamic packetizer against a recording stand-in for the implementation it moves to
// (payload types 106 and 8), with packets from a pool of the test's own.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/dynamic/dyn_rtp.h"
#include "source/packetizer/rtpv1/zav_rtp.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/support/fake_core_services.h"

namespace {

// What the stand-in and the fake instance saw, in order.
std::vector<std::string> g_calls;
// Returned by target_start_send; one test sets VORL_EUNDEF to make the start after the switch
// fail.
s32 g_target_start_result = VORL_OK;
// Microseconds returned by fake_clock once it replaces vorl_current_ts_us; tests advance it to get
// past time spacing.
u64 g_now_us = 0;
vorl_pkt_pool_t* g_pool = nullptr;
// Used only for its address: kEntry is handed out as the entry pointer, and the service functions
// below never read through it.
alignas(8) char g_entry_storage[64];
vorl_entry_t* const kEntry = reinterpret_cast<vorl_entry_t*>(g_entry_storage);
recv_rtp_cb g_raw_cb = nullptr;
BOOL32 g_has_frame_cb = TRUE;
u32 g_entry_recv_ptype = 0;

u64 fake_clock() { return g_now_us; }
// Any non-null level maps to the one fake entry, and Make sets each packetizer's log_level so this
// lookup succeeds.
vorl_entry_t* entry_of(const log_level_t* level) { return level ? kEntry : nullptr; }
// Entry packets come from the test's pool, so the pool's destroy check in TearDown covers them
// too.
vorl_pkt_t* alloc_entry(vorl_entry_t*, s32 size) { return vorl_alloc_pkt(g_pool, size); }
// Reports whatever raw receive callback the test has set, with no extra argument.
recv_rtp_cb raw_cb_of(vorl_entry_t*, void** ext) {
    *ext = nullptr;
    return g_raw_cb;
}
BOOL32 frame_cb_of(vorl_entry_t*) { return g_has_frame_cb; }
// Records the payload type the packetizer reports to the entry after it switches.
void set_recv_ptype(vorl_entry_t*, u32 pt) { g_entry_recv_ptype = pt; }

// ---- the stand-in target ----
int g_target_state;  // its private object: only its address matters

// Only media types 106 and 8 are accepted, so any other type makes the switch fail; on success
// priv points at g_target_state, which tests compare against.
s32 target_create(vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg) {
    if (cfg->media_type != 106 && cfg->media_type != 8) return VORL_ENOTSUPP;
    p->priv = &g_target_state;
    g_calls.push_back("create:" + std::to_string(cfg->media_type));
    return VORL_OK;
}
s32 target_destroy(vorl_packetizer_t* p) {
    p->priv = nullptr;
    return VORL_OK;
}
s32 target_recv(vorl_packetizer_t*, vorl_pkt_t* packet, u32) {
    // Logs the packet's second byte, which Rtp and Rtcp below set to the type, so the call order
    // shows which packet arrived.
    g_calls.push_back("recv:" + std::to_string(packet->pkt.d[1]));
    return VORL_OK;
}
s32 target_app_send(vorl_packetizer_t*, vorl_pkt_t* packet, u32) {
    g_calls.push_back("app_send:" + std::to_string(packet->pkt.d[1]));
    return VORL_OK;
}
s32 target_start_send(vorl_packetizer_t*) {
    g_calls.push_back("start_send");
    return g_target_start_result;
}
s32 target_start_recv(vorl_packetizer_t*) {
    g_calls.push_back("start_recv");
    return VORL_OK;
}
// Logs len bytes of the id as text, so no terminator is needed.
s32 target_avsync(vorl_packetizer_t*, void* id, s32 len) {
    g_calls.push_back("avsync:" + std::string(static_cast<char*>(id), size_t(len)));
    return VORL_OK;
}

vorl_packetizer_impl_t& target() {
    // Built once on first use and returned by reference, so register and unregister always see the
    // same address.
    static vorl_packetizer_impl_t t = [] {
        vorl_packetizer_impl_t impl{};
        impl.instance.name = "target_rtp";
        impl.ops.create = target_create;
        impl.ops.destroy = target_destroy;
        impl.ops.recv = target_recv;
        impl.ops.app_send = target_app_send;
        impl.ops.start_send = target_start_send;
        impl.ops.start_recv = target_start_recv;
        impl.ops.set_avsync_id = target_avsync;
        return impl;
    }();
    return t;
}

std::vector<std::vector<u8>> g_sent;
// Keeps a copy of each sent packet's bytes for comparison after the call.
s32 capture_send(void*, vorl_pkt_t* packet, u32) {
    g_sent.emplace_back(packet->pkt.d, packet->pkt.d + packet->pkt.len);
    return VORL_OK;
}

// Builds a 12-byte header with first byte 0x80, the given type, and the sequence and SSRC written
// big-endian, then pads to 12 plus payload with 0xAB; Rtp(106) is 32 bytes.
std::vector<u8> Rtp(u8 pt, u16 seq = 1, u32 ssrc = 0x11223344, size_t payload = 20) {
    std::vector<u8> b = {0x80, pt, u8(seq >> 8), u8(seq), 0, 0, 0, 1, u8(ssrc >> 24), u8(ssrc >> 16), u8(ssrc >> 8),
                         u8(ssrc)};
    b.reserve(12 + payload);
    b.resize(12 + payload, 0xAB);
    return b;
}

// An 8-byte header with first byte 0x80 and the given type in its second byte.
std::vector<u8> Rtcp(u8 type) { return {0x80, type, 0, 1, 0, 0, 0, 7}; }

class DynRtpTest : public ::testing::Test {
protected:
    // The order matters: media type sets and the pool come first, the packetizer registry is
    // initialised, then two templates are unregistered before the recording target is registered
    // for types 106 and 8.
    void SetUp() override {
        vorl_init_media_type_sets();
        ASSERT_EQ(pkt_init_pool(&pool_, 16), VORL_OK);
        g_pool = &pool_;
        ASSERT_EQ(vorl_init_packetizer(), VORL_OK);
        // The stand-in takes the real-time types for the whole test.
        packetizer_unregister_impl(webrtc_rtp_template());
        packetizer_unregister_impl(zav_rtp_template());
        ASSERT_EQ(packetizer_register_impl(&target()), VORL_OK);
        // The fakes start from FakeCoreServices defaults, have the entry hooks above swapped in,
        // and only then are registered.
        services_ = testsupport::FakeCoreServices(nullptr);
        services_.entry_of_level = entry_of;
        services_.alloc_entry_pkt = alloc_entry;
        services_.entry_recv_packet_cb = raw_cb_of;
        services_.entry_has_frame_cb = frame_cb_of;
        services_.set_recv_ptype = set_recv_ptype;
        ASSERT_EQ(vorl_core_services_register(&services_), VORL_OK);
        // The real clock pointer is saved and replaced, and TearDown restores it.
        saved_clock_ = vorl_current_ts_us;
        vorl_current_ts_us = fake_clock;
        g_now_us = 100000000;
        g_calls.clear();
        g_sent.clear();
        g_target_start_result = VORL_OK;
        g_raw_cb = nullptr;
        g_has_frame_cb = TRUE;
        g_entry_recv_ptype = 0;
    }
    // Packetizers are destroyed first so that any packet they hold is released, then the test's
    // own references are put back; only then can the pool destroy succeed, so a held packet fails
    // it.
    void TearDown() override {
        for (vorl_packetizer_t* p : made_) EXPECT_EQ(packetizer_destroy_instance(p), VORL_OK);
        for (vorl_pkt_t* p : packets_) vorl_pkt_put(p);
        // Every packet back: nothing held past its packetizer.
        EXPECT_EQ(vorl_destroy_mem_pool(&pool_), VORL_OK);
        vorl_core_services_register(nullptr);
        packetizer_unregister_impl(&target());
        webrtc_rtp_init();
        vorl_current_ts_us = saved_clock_;
    }
    vorl_packetizer_t* Make(BOOL32 send) {
        // Media type 255 is expected to come back as the dynamic implementation, which each test
        // checks through Dynamic.
        vorl_packetizer_cfg_t cfg{255, VORL_PKTZER_RTP, VORL_PKTZER_V1, 7, send};
        vorl_packetizer_t* p = packetizer_create_instance(&cfg);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        made_.push_back(p);
        // The log level is set after creation so entry_of finds kEntry for this packetizer.
        p->log_level = &level_;
        packetizer_set_sendto_cb(p, capture_send, nullptr);
        return p;
    }
    vorl_pkt_t* Packet(const std::vector<u8>& bytes) {
        // Each packet is allocated at full size with one reference, owned by packets_ and put back
        // in TearDown.
        vorl_pkt_t* p = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
        EXPECT_NE(p, nullptr);
        vorl_atomic_set(&p->ref, 1);
        packets_.push_back(p);
        // A length over the buffer is only declared, for the size check.
        memcpy(p->data, bytes.data(), std::min(bytes.size(), size_t(VORL_PKT_MAX_DATA)));
        p->trans.d = p->media.d = p->pkt.d = p->data;
        // All three views start at data with the declared length, which may exceed what was
        // copied.
        p->trans.len = p->media.len = p->pkt.len = s32(bytes.size());
        return p;
    }
    // The instance name shows which implementation backs the packetizer, since a switch replaces
    // it on the same object.
    static bool Dynamic(vorl_packetizer_t* p) { return strcmp(p->instance.name, "dynamic_rtp") == 0; }

    vorl_pkt_pool_t pool_{};
    vorl_core_services_t services_{};
    log_level_t level_{};
    std::vector<vorl_packetizer_t*> made_;
    std::vector<vorl_pkt_t*> packets_;
    vorl_ts_func_t saved_clock_ = nullptr;
};

TEST_F(DynRtpTest, LastRtcpIsHeldAndReachesTheNewImplementationBeforeTheRtp) {
    vorl_packetizer_t* p = Make(FALSE);
    ASSERT_TRUE(Dynamic(p));
    vorl_pkt_t* first = Packet(Rtcp(200));
    vorl_pkt_t* second = Packet(Rtcp(201));
    // RTCP before any RTP is held instead of passed on, and a later RTCP replaces the earlier one.
    EXPECT_EQ(packetizer_recv(p, first, 0), VORL_OK);
    EXPECT_EQ(packetizer_recv(p, second, 0), VORL_OK);
    // Only the second is held, with a reference of its own.
    EXPECT_EQ(vorl_atomic_read(&first->ref), 1);
    EXPECT_EQ(vorl_atomic_read(&second->ref), 2);
    EXPECT_TRUE(g_calls.empty());

    // The first RTP of type 106 creates the target, replays the held RTCP, then delivers the RTP,
    // in that order; the held reference is dropped afterwards.
    EXPECT_EQ(packetizer_recv(p, Packet(Rtp(106)), 0), VORL_OK);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create:106", "recv:201", "recv:106"}));
    EXPECT_STREQ(p->instance.name, "target_rtp");
    EXPECT_EQ(p->priv, &g_target_state);
    EXPECT_EQ(g_entry_recv_ptype, 106u);
    EXPECT_EQ(vorl_atomic_read(&second->ref), 1);
}

TEST_F(DynRtpTest, HeldRtcpIsReleasedWithThePacketizer) {
    vorl_packetizer_t* p = Make(FALSE);
    vorl_pkt_t* rtcp = Packet(Rtcp(200));
    EXPECT_EQ(packetizer_recv(p, rtcp, 0), VORL_OK);
    EXPECT_EQ(vorl_atomic_read(&rtcp->ref), 2);
    // Cleared so TearDown does not destroy the packetizer twice; destroying it here shows the held
    // reference goes back with it.
    made_.clear();
    EXPECT_EQ(packetizer_destroy_instance(p), VORL_OK);
    EXPECT_EQ(vorl_atomic_read(&rtcp->ref), 1);
}

TEST_F(DynRtpTest, ReceivedRtpCases) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        s32 result;
        bool stays_dynamic;
    };
    // 1512 bytes in all, past the 1500-byte limit; Packet copies at most VORL_PKT_MAX_DATA but
    // keeps the full length.
    std::vector<u8> big = Rtp(106, 1, 1, 1500);
    std::vector<u8> version0 = Rtp(106);
    // Byte 0 becomes 0, which sets the RTP version to 0.
    version0[0] = 0x00;
    // Each case gets a fresh packetizer; only type 8, which the target accepts, leaves the dynamic
    // implementation, while 124 is dropped and 50 finds no implementation.
    const Case cases[] = {
        {"fec repair 124 dropped", Rtp(124), VORL_HK_DROP, true},
        {"type no template takes", Rtp(50), VORL_ENOTINITED, true},
        {"shorter than an RTP header", {0x80, 106, 0, 1, 0, 0}, VORL_ENOTSUPP, true},
        {"wrong version", version0, VORL_ENOTSUPP, true},
        {"over 1500 bytes", big, VORL_EPARAM, true},
        {"legacy type 8", Rtp(8), VORL_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorl_packetizer_t* p = Make(FALSE);
        EXPECT_EQ(packetizer_recv(p, Packet(c.bytes), 0), c.result);
        EXPECT_EQ(Dynamic(p), c.stays_dynamic);
    }
}

// A sentinel meaning raw_cb leaves the length alone; any other value is written back through len.
constexpr s32 kKeepLen = -1000;
s32 g_raw_len_out = kKeepLen;
int g_raw_calls = 0;
s32 raw_cb(void*, void*, s32* len) {
    ++g_raw_calls;
    if (g_raw_len_out != kKeepLen) *len = g_raw_len_out;
    return VORL_OK;
}

TEST_F(DynRtpTest, RawCallbackOnlyInstanceStaysDynamicAndBadLengthsAreDropped) {
    g_raw_cb = raw_cb;
    g_has_frame_cb = FALSE;
    g_raw_calls = 0;
    g_raw_len_out = kKeepLen;
    vorl_packetizer_t* p = Make(FALSE);
    // With a raw callback and no frame callback, packets go to the callback and the packetizer
    // never switches.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(packetizer_recv(p, Packet(Rtp(106, u16(i))), 0), VORL_OK);
    EXPECT_EQ(g_raw_calls, 3);
    EXPECT_TRUE(Dynamic(p));
    EXPECT_TRUE(g_calls.empty());

    // A length of zero, a negative one, or one past the packet buffer, written back by the
    // callback, makes the packet be dropped.
    for (s32 len : {0, -1, VORL_PKT_MAX_DATA + 1}) {
        SCOPED_TRACE(len);
        g_raw_len_out = len;
        EXPECT_EQ(packetizer_recv(p, Packet(Rtp(106)), 0), VORL_HK_DROP);
    }
    // With a frame callback the packet moves the packetizer on.
    g_raw_len_out = kKeepLen;
    g_has_frame_cb = TRUE;
    EXPECT_EQ(packetizer_recv(p, Packet(Rtp(106)), 0), VORL_OK);
    EXPECT_FALSE(Dynamic(p));
}

TEST_F(DynRtpTest, SendPayloadTypesAndStart) {
    vorl_packetizer_t* p = Make(TRUE);
    EXPECT_EQ(packetizer_start_send(p), VORL_OK);  // still 255: stays
    EXPECT_TRUE(Dynamic(p));
    // 255 is refused as a send type and 50 is unsupported; 128 with 8 is accepted, and the getter
    // then shows 255 with 8 as the second value.
    EXPECT_EQ(packetizer_set_send_ptype(p, 255, 255), VORL_EPARAM);
    EXPECT_EQ(packetizer_set_send_ptype(p, 50, 255), VORL_ENOTSUPP);
    EXPECT_EQ(packetizer_set_send_ptype(p, 128, 8), VORL_OK);
    u32 pt = 0, nc = 0;
    EXPECT_EQ(packetizer_get_send_ptype(p, &pt, &nc), VORL_OK);
    EXPECT_EQ(pt, 255u);
    EXPECT_EQ(nc, 8u);
    // The sync id is stored on the dynamic object and reaches the target only after create and
    // start, as the call log shows.
    EXPECT_EQ(packetizer_set_avsync_id(p, (void*)"grp", 3), VORL_OK);
    // Setting type 8 does not switch by itself; the switch waits for the next start, hence the
    // stop and start that follow.
    EXPECT_EQ(packetizer_set_send_ptype(p, 8, 255), VORL_OK);
    EXPECT_TRUE(Dynamic(p));
    EXPECT_EQ(packetizer_stop_send(p), VORL_OK);
    EXPECT_EQ(packetizer_start_send(p), VORL_OK);
    EXPECT_FALSE(Dynamic(p));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create:8", "start_send", "avsync:grp"}));

    vorl_packetizer_t* q = Make(TRUE);
    // 200 is written straight into the dynamic object's send parameters; the start then returns
    // VORL_ECONFLICT and the packetizer stays dynamic.
    static_cast<dyn_rtp_ins_t*>(q->priv)->SendParam.Ptype = 200;
    EXPECT_EQ(packetizer_start_send(q), VORL_ECONFLICT);
    EXPECT_TRUE(Dynamic(q));
}

TEST_F(DynRtpTest, RecvPayloadTypes) {
    vorl_packetizer_t* p = Make(FALSE);
    // For receiving, 128 is refused, 200 is unsupported, and 106 is accepted but applied only at
    // start_recv.
    EXPECT_EQ(packetizer_set_recv_ptype(p, 128, 255), VORL_EPARAM);
    EXPECT_EQ(packetizer_set_recv_ptype(p, 200, 255), VORL_ENOTSUPP);
    EXPECT_EQ(packetizer_set_recv_ptype(p, 106, 255), VORL_OK);
    EXPECT_TRUE(Dynamic(p));
    EXPECT_EQ(packetizer_start_recv(p), VORL_OK);
    EXPECT_FALSE(Dynamic(p));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create:106", "start_recv"}));
}

// A start the new implementation refuses: the packetizer keeps it, and the dynamic object
// is not left behind (the leak check sees it).
TEST_F(DynRtpTest, FailedStartAfterTheSwitchReleasesTheDynamicObject) {
    g_target_start_result = VORL_EUNDEF;
    vorl_packetizer_t* p = Make(TRUE);
    EXPECT_EQ(packetizer_set_send_ptype(p, 106, 255), VORL_OK);
    // The target's start error is passed back, yet the name and priv already show the target in
    // place.
    EXPECT_EQ(packetizer_start_send(p), VORL_EUNDEF);
    EXPECT_STREQ(p->instance.name, "target_rtp");
    EXPECT_EQ(p->priv, &g_target_state);
}

TEST_F(DynRtpTest, SendPathDropsRtcpAndMovesOnRtp) {
    vorl_packetizer_t* p = Make(TRUE);
    // On the send side, RTCP is accepted without a switch, type 50 finds no implementation, and
    // 106 switches and is then sent through the target.
    EXPECT_EQ(packetizer_app_send(p, Packet(Rtcp(200)), 0), VORL_OK);
    EXPECT_TRUE(Dynamic(p));
    EXPECT_EQ(packetizer_app_send(p, Packet(Rtp(50)), 0), VORL_ENOTINITED);
    EXPECT_TRUE(Dynamic(p));
    EXPECT_EQ(packetizer_app_send(p, Packet(Rtp(106)), 0), VORL_OK);
    EXPECT_FALSE(Dynamic(p));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"create:106", "app_send:106"}));
}

TEST_F(DynRtpTest, KeyFrameRequestsCarryCountingFirNumbers) {
    vorl_packetizer_t* p = Make(FALSE);
    u32 local = 0x01020304, remote = 0x0A0B0C0D;
    // Source ids are passed as the 4 raw bytes of the local integers.
    ASSERT_EQ(packetizer_set_sourceid(p, reinterpret_cast<char*>(&local), 4), VORL_OK);
    ASSERT_EQ(packetizer_set_remote_sourceid(p, reinterpret_cast<char*>(&remote), 4), VORL_OK);
    for (int i = 0; i < 3; ++i) {
        g_now_us += 2000000;  // past the core's request spacing
        EXPECT_EQ(packetizer_request_keyframe(p), VORL_OK);
    }
    ASSERT_EQ(g_sent.size(), 3u);
    for (u8 i = 0; i < 3; ++i) {
        // Expected packet: 20 bytes with 0x84 at byte 0, 206 at byte 1 and 4 at byte 3, the two
        // ids, then at byte 16 a number that starts at 0 and rises by one with each request.
        std::vector<u8> want(20, 0);
        want[0] = 0x84;
        want[1] = 206;
        want[3] = 4;
        memcpy(&want[4], &local, 4);  // as held in memory, written big-endian
        u32 l = local, r = remote;
        // Each id is written most significant byte first, local at bytes 4 to 7 and remote at 12
        // to 15, so the result does not depend on host byte order.
        for (int k = 0; k < 4; ++k) {
            want[4 + k] = u8(l >> (24 - 8 * k));
            want[12 + k] = u8(r >> (24 - 8 * k));
        }
        want[16] = i;
        EXPECT_EQ(g_sent[i], want);
    }
}

TEST_F(DynRtpTest, LongSyncIdIsCutAt255) {
    vorl_packetizer_t* p = Make(TRUE);
    std::string id(300, 'x');
    EXPECT_EQ(packetizer_set_avsync_id(p, id.data(), s32(id.size())), VORL_OK);
    // 300 characters are given, but cname keeps 255, so strlen gives 255.
    EXPECT_EQ(strlen(static_cast<dyn_rtp_ins_t*>(p->priv)->cname), 255u);
}

}  // namespace
