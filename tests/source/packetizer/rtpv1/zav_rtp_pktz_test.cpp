// The legacy-stack packetizer with the real dynamic packetizer in front of it and a
// recording stand-in for the real-time one (payload type 106), over packets of the test's
// own pool and a fake instance.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/hook/vorl_hook.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/dynamic/dyn_rtp.h"
#include "source/packetizer/rtpv1/zav_rtp.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/support/fake_core_services.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<u8>;

// Microseconds for fake_clock, separate from the shared test environment's clock; SetUp sets it to
// 100 s and tests advance it to cross rate windows and response limits.
u64 g_now_us = 0;
// The fixture's pool, reachable from the plain function alloc_entry; valid only between SetUp and
// TearDown.
vorl_pkt_pool_t* g_pool = nullptr;
// Aligned raw storage whose address serves as the entry handle that entry_of returns.
alignas(8) char g_entry_storage[64];
vorl_entry_t* const kEntry = reinterpret_cast<vorl_entry_t*>(g_entry_storage);
// The last payload type the library passed to set_recv_ptype; cleared in SetUp.
u32 g_entry_recv_ptype = 0;
// Endpoint ids the fake services report for RTP and RTCP; zero unless a test sets them.
u64 g_rtp_epid = 0, g_rtcp_epid = 0;
std::vector<std::string> g_target_calls;

// The raw-packet callback: records, may change the length and the result.
struct Raw {
    bool on = false;
    s32 result = VORL_OK;
    // kKeep lies outside any length a test sets, so set_len equal to kKeep leaves *len untouched.
    static constexpr s32 kKeep = -1000;
    s32 set_len = kKeep;  // the length the callback leaves
    // -1 matches no 7-bit payload type, so the map is off by default.
    int map_from = -1, map_to = -1;  // a payload-type map, as a receiver's SetActivePT applies it
    std::vector<Bytes> seen;
} g_raw;

// Records the bytes before any change, then rewrites the payload-type bits of byte 1 and keeps the
// marker bit. For example, mapping 97 to 106 turns 0xE1 into 0xEA. A packet shorter than 2 bytes
// is only recorded.
s32 raw_cb(void*, void* data, s32* len) {
    u8* d = static_cast<u8*>(data);
    g_raw.seen.emplace_back(d, d + *len);
    if (*len >= 2 && (d[1] & 0x7F) == g_raw.map_from) d[1] = u8((d[1] & 0x80) | g_raw.map_to);
    if (g_raw.set_len != Raw::kKeep) *len = g_raw.set_len;
    return g_raw.result;
}

u64 fake_clock() { return g_now_us; }
// Any non-null level maps to the single fake entry; a null level gives no entry.
vorl_entry_t* entry_of(const log_level_t* level) { return level ? kEntry : nullptr; }
// Entry packets come from the fixture's pool, so they share its 32 packets with the test's own.
vorl_pkt_t* alloc_entry(vorl_entry_t*, s32 size) { return vorl_alloc_pkt(g_pool, size); }
// Hands out raw_cb, with a null extension, only while g_raw.on; a null return means there is no
// raw callback.
recv_rtp_cb raw_cb_of(vorl_entry_t*, void** ext) {
    *ext = nullptr;
    return g_raw.on ? raw_cb : nullptr;
}
BOOL32 has_frame_cb(vorl_entry_t*) { return TRUE; }
void set_recv_ptype(vorl_entry_t*, u32 pt) { g_entry_recv_ptype = pt; }
void epids(vorl_entry_t*, u64* rtp, u64* rtcp) {
    *rtp = g_rtp_epid;
    *rtcp = g_rtcp_epid;
}

// ---- the real-time stand-in: takes 106 ----
int g_target_state;
Bytes g_target_got;  // the last packet it received
// Built once by an immediately invoked lambda, so the same table address is registered in SetUp
// and unregistered in TearDown.
vorl_packetizer_impl_t& target() {
    static vorl_packetizer_impl_t t = [] {
        vorl_packetizer_impl_t impl{};
        impl.instance.name = "target_rtp";
        impl.ops.create = [](vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg) -> s32 {
            if (cfg->media_type != 106) return VORL_ENOTSUPP;
            p->priv = &g_target_state;
            g_target_calls.push_back("create");
            return VORL_OK;
        };
        impl.ops.destroy = [](vorl_packetizer_t* p) -> s32 {
            p->priv = nullptr;
            return VORL_OK;
        };
        impl.ops.recv = [](vorl_packetizer_t*, vorl_pkt_t* packet, u32) -> s32 {
            g_target_calls.push_back("recv:" + std::to_string(packet->pkt.d[1] & 0x7F) +
                                     (packet->flags & PKT_RECV_CLEAR ? " clear" : ""));
            g_target_got.assign(packet->pkt.d, packet->pkt.d + packet->pkt.len);
            return VORL_OK;
        };
        impl.ops.start_recv = [](vorl_packetizer_t*) -> s32 {
            g_target_calls.push_back("start_recv");
            return VORL_OK;
        };
        return impl;
    }();
    return t;
}

// g_sent holds copies of what the packetizer sent out; g_up holds copies of what it passed up the
// receive side.
std::vector<Bytes> g_sent, g_up;
// The value capture_send returns, which lets a test make a send fail.
s32 g_send_result = VORL_OK;
s32 capture_send(void*, vorl_pkt_t* packet, u32) {
    g_sent.emplace_back(packet->pkt.d, packet->pkt.d + packet->pkt.len);
    return g_send_result;
}
s32 capture_up(void*, vorl_pkt_t* packet, u32) {
    g_up.emplace_back(packet->pkt.d, packet->pkt.d + packet->pkt.len);
    return VORL_OK;
}

int g_keyframes = 0;
void on_keyframe(void*) { ++g_keyframes; }

// A version-2 RTP packet: byte 0 is 0x80, no marker, timestamp 1, followed by payload bytes of
// 0xAB. For example Rtp(97, 2) is 32 bytes starting 80 61 00 02.
Bytes Rtp(u8 pt, u16 seq = 1, u32 ssrc = 0x11223344, size_t payload = 20) {
    Bytes b = {0x80, pt, u8(seq >> 8), u8(seq), 0, 0, 0, 1, u8(ssrc >> 24), u8(ssrc >> 16), u8(ssrc >> 8), u8(ssrc)};
    b.reserve(12 + payload);
    b.resize(12 + payload, 0xAB);
    return b;
}

// Writes v big-endian at `at`; the vector must already hold at + 4 bytes.
void Put32(Bytes& b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (24 - 8 * i));
}
u32 Get32(const Bytes& b, size_t at) { return (u32(b[at]) << 24) | (u32(b[at + 1]) << 16) | (u32(b[at + 2]) << 8) | b[at + 3]; }

// A receiver report from `sender` with one block per entry of `about`.
Bytes Rr(u32 sender, const std::vector<u32>& about) {
    // An 8-byte header plus 24 bytes per block. The low bits of byte 0 hold the block count, and
    // byte 3 holds the length in 32-bit words minus one; for example, one block gives 32 bytes and
    // a length of 7.
    Bytes b(8 + 24 * about.size(), 0);
    b[0] = u8(0x80 | about.size());
    b[1] = 201;
    b[3] = u8(1 + 6 * about.size());
    Put32(b, 4, sender);
    // Each block begins with the SSRC it reports on; the rest of the block stays zero.
    for (size_t i = 0; i < about.size(); ++i) Put32(b, 8 + 24 * i, about[i]);
    return b;
}

// A FIR of `len` bytes (20 for a whole one) naming `target` in its FCI.
Bytes Fir(u32 target, size_t len = 20) {
    // Always built as a whole 20-byte payload-specific feedback packet (version 2, format 4,
    // length 4 words) and then cut to len, so a shorter result still declares the full length.
    Bytes b(20, 0);
    b[0] = 0x84;
    b[1] = 206;
    b[3] = 4;
    Put32(b, 4, 0xCAFE0001);
    // The FCI starts at byte 12 with the SSRC asked for; the media SSRC at byte 8 stays zero.
    Put32(b, 12, target);
    b.resize(len);
    return b;
}

class ZavRtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Made on the first SetUp only and shared by every later test; the log directory variable
        // must point there before vorl_log_init runs.
        static testsupport::TempDir* dir = new testsupport::TempDir;  // outlives the log file
        setenv("VORL_LOG_DIR", dir->path().c_str(), 1);
        ASSERT_EQ(vorl_log_init(), VORL_OK);
        vorl_init_media_type_sets();
        ASSERT_EQ(pkt_init_pool(&pool_, 32), VORL_OK);
        g_pool = &pool_;
        ASSERT_EQ(vorl_init_packetizer(), VORL_OK);
        // The stand-in answers for the real-time types, behind the legacy template.
        packetizer_unregister_impl(webrtc_rtp_template());
        ASSERT_EQ(packetizer_register_impl(&target()), VORL_OK);
        // Starts from the fake services and overrides the entry functions with the recording ones
        // above.
        services_ = testsupport::FakeCoreServices(nullptr);
        services_.entry_of_level = entry_of;
        services_.alloc_entry_pkt = alloc_entry;
        services_.entry_recv_packet_cb = raw_cb_of;
        services_.entry_has_frame_cb = has_frame_cb;
        services_.set_recv_ptype = set_recv_ptype;
        services_.entry_epids = epids;
        ASSERT_EQ(vorl_core_services_register(&services_), VORL_OK);
        saved_clock_ = vorl_current_ts_us;
        vorl_current_ts_us = fake_clock;
        g_now_us = 100000000;
        // These globals outlive a test, so each is reset here; Raw{} also turns the raw callback
        // off and clears its map.
        g_sent.clear();
        g_up.clear();
        g_target_calls.clear();
        g_target_got.clear();
        g_raw = Raw{};
        g_send_result = VORL_OK;
        g_keyframes = 0;
        g_entry_recv_ptype = 0;
        g_rtp_epid = g_rtcp_epid = 0;
    }
    void TearDown() override {
        // Instances go first, then every test packet is released by reference; only then is the
        // pool destroyed.
        for (vorl_packetizer_t* p : made_) EXPECT_EQ(packetizer_destroy_instance(p), VORL_OK);
        for (vorl_pkt_t* p : packets_) vorl_pkt_put(p);
        EXPECT_EQ(vorl_destroy_mem_pool(&pool_), VORL_OK) << "every packet back in the pool";
        vorl_core_services_register(nullptr);
        packetizer_unregister_impl(&target());
        webrtc_rtp_init();
        vorl_current_ts_us = saved_clock_;
    }
    // Always asks for V1; the 9 reappears as h=9 in the log lines tests count. The send-remote
    // payload type is set to 255, and both callbacks capture into g_sent and g_up.
    vorl_packetizer_t* Make(u32 pt, BOOL32 send) {
        vorl_packetizer_cfg_t cfg{pt, VORL_PKTZER_RTP, VORL_PKTZER_V1, 9, send};
        vorl_packetizer_t* p = packetizer_create_instance(&cfg);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        made_.push_back(p);
        // log_level must be set for entry_of to return the fake entry.
        p->log_level = &level_;
        p->configs.send_remote_pt = 255;
        packetizer_set_sendto_cb(p, capture_send, nullptr);
        packetizer_set_recvto_cb(p, capture_up, nullptr);
        return p;
    }
    // The reference is set to 1 so the vorl_pkt_put in TearDown releases it. The trans, media and
    // pkt views all start at data. The copy is capped at VORL_PKT_MAX_DATA, while the lengths keep
    // bytes.size().
    vorl_pkt_t* Packet(const Bytes& bytes) {
        vorl_pkt_t* p = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
        EXPECT_NE(p, nullptr);
        vorl_atomic_set(&p->ref, 1);
        packets_.push_back(p);
        if (!bytes.empty()) memcpy(p->data, bytes.data(), std::min(bytes.size(), size_t(VORL_PKT_MAX_DATA)));
        p->trans.d = p->media.d = p->pkt.d = p->data;
        p->trans.len = p->media.len = p->pkt.len = s32(bytes.size());
        return p;
    }
    s32 Recv(vorl_packetizer_t* p, const Bytes& bytes) { return packetizer_recv(p, Packet(bytes), 0); }
    s32 Send(vorl_packetizer_t* p, const Bytes& bytes) { return packetizer_app_send(p, Packet(bytes), 0); }
    // priv's type depends on the implementation that currently holds the instance, so this is null
    // unless that is the legacy one.
    static zav_rtp_ins_t* Zav(vorl_packetizer_t* p) {
        return strcmp(p->instance.name, "zav_rtp") == 0 ? static_cast<zav_rtp_ins_t*>(p->priv) : nullptr;
    }
    static std::string Log() { return testsupport::ReadFile(log_file_name); }
    // Counts overlapping matches too, because the search resumes one past each hit; for example,
    // "aa" in "aaa" counts 2.
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    vorl_pkt_pool_t pool_{};
    vorl_core_services_t services_{};
    log_level_t level_ = 0x13F;  // every ordinary line of the packetizer's instance
    std::vector<vorl_packetizer_t*> made_;
    std::vector<vorl_pkt_t*> packets_;
    vorl_ts_func_t saved_clock_ = nullptr;
};

TEST_F(ZavRtpTest, TakesOnlyLegacyTypesOfVersionOne) {
    struct Row {
        u32 pt;
        u32 version;
        const char* impl;  // null: no packetizer
    } rows[] = {{34, VORL_PKTZER_V1, "zav_rtp"},   {8, VORL_PKTZER_V1, "zav_rtp"},    {97, VORL_PKTZER_V1, "zav_rtp"},
                {103, VORL_PKTZER_V1, "zav_rtp"},  {34, VORL_PKTZER_V2, nullptr},     {50, VORL_PKTZER_V1, nullptr},
                {255, VORL_PKTZER_V1, "dynamic_rtp"}, {106, VORL_PKTZER_V1, "target_rtp"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pt);
        vorl_packetizer_cfg_t cfg{r.pt, VORL_PKTZER_RTP, r.version, 9, FALSE};
        vorl_packetizer_t* p = packetizer_create_instance(&cfg);
        if (!r.impl) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        made_.push_back(p);
        EXPECT_STREQ(p->instance.name, r.impl);
    }
}

// A receive packetizer made for 97 meets another payload type; each row starts fresh.
TEST_F(ZavRtpTest, ReceivedPayloadTypeMovesInPlaceToAFreshObjectOrToTheRealTimeTemplate) {
    struct Row {
        u8 pt;
        const char* impl;
        bool same_object;
        bool passed_up;        // by the legacy template's recv_to
        const char* target;  // what the real-time stand-in got
    } rows[] = {{101, "zav_rtp", true, true, ""},
                {8, "zav_rtp", false, true, ""},
                {106, "target_rtp", false, false, "create,start_recv,recv:106,"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.pt));
        // The globals are cleared per row, while each row makes a new instance; earlier instances
        // stay in made_ until TearDown.
        g_up.clear();
        g_target_calls.clear();
        vorl_packetizer_t* p = Make(97, FALSE);
        ASSERT_EQ(packetizer_start_recv(p), VORL_OK);
        void* before = p->priv;
        EXPECT_EQ(Recv(p, Rtp(97, 1)), VORL_OK);
        EXPECT_EQ(Recv(p, Rtp(r.pt, 2)), VORL_OK);
        EXPECT_STREQ(p->instance.name, r.impl);
        EXPECT_EQ(p->priv == before, r.same_object);
        // The first packet, of type 97, always goes up; the second goes up only while the legacy
        // implementation keeps the instance.
        EXPECT_EQ(g_up.size(), r.passed_up ? 2u : 1u);
        if (r.passed_up) {
            EXPECT_EQ(g_up.back(), Rtp(r.pt, 2));
        }
        std::string got;
        for (const std::string& c : g_target_calls) got += c + ",";
        EXPECT_EQ(got, r.target);
        // The entry learns the new receive type in every row, the in-place one included.
        EXPECT_EQ(g_entry_recv_ptype, r.pt);
        if (zav_rtp_ins_t* z = Zav(p)) {
            EXPECT_EQ(z->RecvParam.Ptype, r.pt);
            EXPECT_EQ(z->RecvParam.enabled, TRUE) << "the started state moves along";
        }
    }
    // The log accumulates across rows; exactly one line each is expected for the switches to 8 and
    // to 106.
    std::string log = Log();
    EXPECT_EQ(Count(log, "switch recv rtp impl: h=9 pt(old=97 new=8)"), 1u);
    EXPECT_EQ(Count(log, "switch recv rtp impl: h=9 pt(old=97 new=106)"), 1u);
}

TEST_F(ZavRtpTest, SixthSwitchWithinASecondIsRateLimitedAndNotPassedOn) {
    vorl_packetizer_t* p = Make(97, FALSE);
    EXPECT_EQ(Recv(p, Rtp(97, 1)), VORL_OK);
    const u8 kinds[] = {8, 97, 8, 97, 8};
    u16 sn = 2;
    for (u8 pt : kinds) {
        g_now_us += 100000;
        EXPECT_EQ(Recv(p, Rtp(pt, sn++)), VORL_OK) << int(pt);
    }
    size_t up = g_up.size();
    g_now_us += 100000;
    EXPECT_EQ(Recv(p, Rtp(97, sn++)), VORL_ERATELIMIT);
    EXPECT_EQ(g_up.size(), up) << "the refused packet went nowhere";
    EXPECT_EQ(Zav(p)->RecvParam.Ptype, 8u);
    g_now_us += 1000000;  // a new window
    EXPECT_EQ(Recv(p, Rtp(97, sn++)), VORL_OK);
    EXPECT_EQ(g_up.size(), up + 1);
}

// Payload type 124 stands for application FEC repair here: nothing goes up, the data counter stays
// 0, and the instance does not switch implementation.
TEST_F(ZavRtpTest, RepairPacketsOfApplicationFecAreDroppedQuietly) {
    vorl_packetizer_t* p = Make(34, FALSE);
    EXPECT_EQ(Recv(p, Rtp(124, 1)), VORL_OK);
    EXPECT_TRUE(g_up.empty());
    EXPECT_EQ(p->statis.recv_data.packets, 0u) << "their own numbering is not counted";
    EXPECT_STREQ(p->instance.name, "zav_rtp");
}

TEST_F(ZavRtpTest, SequenceStatisticsCountGapsOnceAndIgnoreLatePackets) {
    vorl_packetizer_t* p = Make(34, FALSE);
    // 10, 11, 14 counts three packets and two errors, one each for the missing 12 and 13.
    for (u16 sn : {10, 11, 14}) EXPECT_EQ(Recv(p, Rtp(34, sn)), VORL_OK);
    EXPECT_EQ(p->statis.recv_data.packets, 3u);
    EXPECT_EQ(p->statis.recv_data.errors, 2u);
    EXPECT_EQ(Recv(p, Rtp(34, 12)), VORL_OK);
    EXPECT_EQ(Recv(p, Rtp(34, 14)), VORL_OK);
    EXPECT_EQ(p->statis.recv_data.packets, 3u) << "late and repeated packets count nothing";
    EXPECT_EQ(p->statis.recv_data.errors, 2u);
    EXPECT_EQ(g_up.size(), 5u) << "yet every packet is passed up";
    // The one drop line names the jump from 11 to 14; the late 12 and the repeated 14 add no line.
    EXPECT_EQ(Count(Log(), "[Drop]sn current=14 last=11"), 1u);
    EXPECT_EQ(Count(Log(), "[Drop]"), 1u);
    // Across the wrap.
    EXPECT_EQ(Recv(p, Rtp(34, 65535)), VORL_OK);
    EXPECT_EQ(p->statis.recv_data.packets, 3u);
}

// 0xFFFFFFF0 would be negative as a signed 32-bit value; the stored SSRC must compare equal as
// unsigned.
TEST_F(ZavRtpTest, RemoteSsrcIsLearntUnsigned) {
    vorl_packetizer_t* p = Make(8, FALSE);
    EXPECT_EQ(Recv(p, Rtp(8, 1, 0x000000FF)), VORL_OK);
    EXPECT_EQ(Zav(p)->RecvParam.ssrc, 0x000000FFu);
    EXPECT_EQ(Recv(p, Rtp(8, 2, 0xFFFFFFF0)), VORL_OK);
    EXPECT_EQ(Zav(p)->RecvParam.ssrc, 0xFFFFFFF0u);
}

// Sending RTP with SSRC 0x5150 sets our SSRC. The rows share one clock. The FIR naming 0 after 1 s
// triggers. The one 100 ms later falls inside 500 ms of it. The one naming 0x7777 does not
// trigger. The one naming 0x5150 triggers with no advance, since the last trigger was 1.1 s
// earlier.
TEST_F(ZavRtpTest, FirCallsTheKeyFrameCallbackForUsOrNobodyWithinTheResponseLimit) {
    vorl_packetizer_t* p = Make(34, TRUE);
    ASSERT_EQ(packetizer_set_keyframe_request_cb(p, on_keyframe, nullptr), VORL_OK);
    ASSERT_EQ(Send(p, Rtp(34, 1, 0x5150)), VORL_OK);  // learns our SSRC
    struct Row {
        const char* name;
        Bytes fir;
        u64 advance_ms;
        int calls;
    } rows[] = {
        {"nobody named", Fir(0), 1000, 1},
        {"within 500 ms", Fir(0), 100, 0},
        {"another source", Fir(0x7777), 1000, 0},
        {"us", Fir(0x5150), 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_now_us += r.advance_ms * 1000;
        int before = g_keyframes;
        EXPECT_EQ(Recv(p, r.fir), VORL_OK);
        EXPECT_EQ(g_keyframes - before, r.calls);
        EXPECT_EQ(g_up.back(), r.fir) << "the FIR goes up as RTCP as well";
    }
}

// Lengths 8 to 19 cut the 20-byte FIR short. Each raises recv_fb.errors by one and triggers
// nothing. The clock moves 1 s per row, so the response limit is not what blocks it.
TEST_F(ZavRtpTest, FeedbackTooShortForAFirIsCountedNotRead) {
    vorl_packetizer_t* p = Make(34, TRUE);
    ASSERT_EQ(packetizer_set_keyframe_request_cb(p, on_keyframe, nullptr), VORL_OK);
    u32 errors = 0;
    for (size_t len : {8u, 12u, 13u, 16u, 19u}) {
        SCOPED_TRACE(len);
        g_now_us += 1000000;
        EXPECT_EQ(Recv(p, Fir(0, len)), VORL_OK);
        EXPECT_EQ(g_keyframes, 0);
        EXPECT_EQ(p->statis.recv_fb.errors, ++errors);
    }
    g_now_us += 1000000;
    EXPECT_EQ(Recv(p, Fir(0, 20)), VORL_OK);
    EXPECT_EQ(g_keyframes, 1);
}

// The first keyframe request fails in capture_send; three more, 2 s apart, succeed.
TEST_F(ZavRtpTest, FirSenderCountsItsSequenceNumbersOnSuccess) {
    vorl_packetizer_t* p = Make(34, FALSE);
    u32 ours = 0x01020304, remote = 0x0A0B0C0D;
    ASSERT_EQ(packetizer_set_sourceid(p, reinterpret_cast<char*>(&ours), 4), VORL_OK);
    ASSERT_EQ(Recv(p, Rtp(34, 1, remote)), VORL_OK);
    g_send_result = VORL_EUNDEF;
    EXPECT_EQ(packetizer_request_keyframe(p), VORL_EUNDEF);
    g_send_result = VORL_OK;
    for (int i = 0; i < 3; ++i) {
        g_now_us += 2000000;
        ASSERT_EQ(packetizer_request_keyframe(p), VORL_OK);
    }
    // Index 0 is the failed send; indexes 1 to 3 are the successful ones.
    ASSERT_EQ(g_sent.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const Bytes& f = g_sent[i + 1];
        ASSERT_EQ(f.size(), 20u);
        EXPECT_EQ(f[0], 0x84);
        EXPECT_EQ(f[1], 206);
        EXPECT_EQ(f[3], 4);
        EXPECT_EQ(Get32(f, 4), ours);
        EXPECT_EQ(Get32(f, 8), 0u);
        EXPECT_EQ(Get32(f, 12), remote);
        // Byte 16 is the FIR sequence number in the FCI, expected as 0, 1, 2.
        EXPECT_EQ(f[16], i) << "the failed send used no number";
    }
}

// cname takes at most 255 characters before its terminator, so a 300-byte id is shortened to that.
TEST_F(ZavRtpTest, SyncIdIsCutAt255Bytes) {
    vorl_packetizer_t* p = Make(34, TRUE);
    std::string id(300, 'x');
    ASSERT_EQ(packetizer_set_avsync_id(p, id.data(), s32(id.size())), VORL_OK);
    EXPECT_EQ(strlen(Zav(p)->cname), 255u);
}

TEST_F(ZavRtpTest, SendPayloadTypeChanges) {
    struct Row {
        const char* name;
        u32 first;
        u32 pt, nc;
        s32 result;
        const char* impl;
        bool same_object;
    } rows[] = {
        {"no type", 97, 255, 255, VORL_ENOTSUPP, "zav_rtp", true},
        {"128 and none", 97, 128, 200, VORL_EPARAM, "zav_rtp", true},
        {"in place", 97, 101, 255, VORL_OK, "zav_rtp", true},
        {"other kind", 97, 8, 255, VORL_OK, "zav_rtp", false},
        {"real-time", 8, 106, 255, VORL_ENOTSUPP, "zav_rtp", true},  // the stand-in takes no send ptype
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        vorl_packetizer_t* p = Make(r.first, TRUE);
        ASSERT_EQ(packetizer_start_send(p), VORL_OK);
        void* before = p->priv;
        EXPECT_EQ(packetizer_set_send_ptype(p, r.pt, r.nc), r.result);
        // Only the move is checked for the real-time row; Zav would return null there.
        if (strcmp(r.name, "real-time") == 0) {
            EXPECT_STREQ(p->instance.name, "target_rtp");
            continue;
        }
        EXPECT_STREQ(p->instance.name, r.impl);
        EXPECT_EQ(p->priv == before, r.same_object);
        if (r.result == VORL_OK) {
            EXPECT_EQ(Zav(p)->SendParam.Ptype, r.pt);
            EXPECT_EQ(Zav(p)->SendParam.enabled, TRUE);
        }
    }
    EXPECT_EQ(Count(Log(), "set unsupport ptype 255, noise type 255"), 1u);
    EXPECT_EQ(Count(Log(), "switch send rtp impl: h=9 pt(old=97 new=8)"), 1u);
}

// The endpoint ids are set before the packetizer is made. Before strip is enabled, the RTP leaves
// longer than its own 32 bytes with the RTP extension bit set in byte 0, and the report carries
// the epid and quor tags.
TEST_F(ZavRtpTest, SendEditsAddOnsOrStripThenRewriteAndMarkFeedback) {
    g_rtp_epid = 0x1122334455667788ull;
    g_rtcp_epid = 0x99;
    vorl_packetizer_t* p = Make(34, TRUE);
    ASSERT_EQ(Send(p, Rtp(34, 1, 0xABCD)), VORL_OK);
    ASSERT_EQ(Send(p, Rr(0xABCD, {0x1234})), VORL_OK);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_GT(g_sent[0].size(), 32u) << "the RTP carries the endpoint id";
    EXPECT_TRUE(g_sent[0][0] & 0x10);
    std::string rtcp(g_sent[1].begin(), g_sent[1].end());
    EXPECT_NE(rtcp.find("epid"), std::string::npos);
    EXPECT_NE(rtcp.find("quor"), std::string::npos);
    EXPECT_EQ(Zav(p)->SendParam.ssrc, 0xABCDu) << "learnt from the stack's packets";

    // After strip is enabled with a remote payload type of 96, the RTP leaves at its own 32 bytes
    // with byte 1 rewritten, and the report leaves unchanged.
    packetizer_enable_strip_rtp_ex(p, TRUE);
    packetizer_set_send_remote_pt(p, 96);
    g_sent.clear();
    g_now_us += 10000000;
    Bytes marked = Rtp(34, 2, 0xABCD);
    marked[1] |= 0x80;
    ASSERT_EQ(Send(p, marked), VORL_OK);
    ASSERT_EQ(Send(p, Rr(0xABCD, {0x1234})), VORL_OK);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].size(), 32u);
    EXPECT_EQ(g_sent[0][1], 0x80 | 96) << "payload type rewritten, marker kept";
    EXPECT_EQ(g_sent[1], Rr(0xABCD, {0x1234})) << "stripped: neither capability nor epid";
}

// Byte 0 of 0x40 is RTP version 1. 6 bytes is shorter than the 12-byte RTP header, and 4 bytes is
// a short receiver report. 1501 bytes exceeds 1500 and is a parameter error rather than
// unsupported.
TEST_F(ZavRtpTest, SendRefusesBadShapes) {
    vorl_packetizer_t* p = Make(34, TRUE);
    Bytes v1 = Rtp(34);
    v1[0] = 0x40;
    Bytes big(1501, 0x80);
    struct Row {
        const char* name;
        Bytes bytes;
        s32 result;
    } rows[] = {{"version 1 RTP", v1, VORL_ENOTSUPP},
                {"short RTP", Bytes{0x80, 34, 0, 1, 0, 0}, VORL_ENOTSUPP},
                {"short RTCP", Bytes{0x80, 201, 0, 0}, VORL_ENOTSUPP},
                {"over 1500", big, VORL_EPARAM}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Send(p, r.bytes), r.result);
    }
    EXPECT_TRUE(g_sent.empty());
}

// The derived SSRC is nonzero with bit 0 clear. It replaces the stack's 0x51AC0001 on the wire,
// and the stack's value is kept as last_ssrc.
TEST_F(ZavRtpTest, SsrcTimestampSyncSubstitutesOnSendAndMapsReportsBack) {
    vorl_packetizer_t* p = Make(8, TRUE);
    vorl_sync_cfg_t sync{};
    sync.sync_type = VORL_SYNC_TYPE_SSRCTS;
    strcpy(sync.sync_group_id, "room-7");
    ASSERT_EQ(packetizer_set_sync_cfg(p, &sync), VORL_OK);
    ASSERT_EQ(packetizer_start_send(p), VORL_OK);
    u32 derived = Zav(p)->SendParam.ssrc;
    ASSERT_NE(derived, 0u);
    EXPECT_EQ(derived & 1u, 0u);
    const u32 stack = 0x51AC0001;
    ASSERT_EQ(Send(p, Rtp(8, 1, stack)), VORL_OK);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(Get32(g_sent[0], 8), derived);
    EXPECT_EQ(Zav(p)->SendParam.last_ssrc, stack);
    // A report about the derived SSRC, in the second block of the second packet.
    Bytes compound = Rr(0x0F0F, {0x2222});
    Bytes second = Rr(0x0F0F, {0x3333, derived});
    compound.insert(compound.end(), second.begin(), second.end());
    ASSERT_EQ(Recv(p, compound), VORL_OK);
    ASSERT_EQ(g_up.size(), 1u);
    EXPECT_EQ(Get32(g_up[0], 8), 0x2222u);
    EXPECT_EQ(Get32(g_up[0], 32 + 8), 0x3333u);
    EXPECT_EQ(Get32(g_up[0], 32 + 32), stack);
    // A block past its packet's declared length stays as it is.
    Bytes lying = Rr(0x0F0F, {derived});
    // A length of 1 declares 8 bytes, so the block at offset 8 lies past the packet.
    lying[3] = 1;
    ASSERT_EQ(Recv(p, lying), VORL_OK);
    EXPECT_EQ(Get32(g_up.back(), 8), derived);
}

TEST_F(ZavRtpTest, RawCallbackLengthMustStayInsideTheBuffer) {
    vorl_packetizer_t* p = Make(34, FALSE);
    g_raw.on = true;
    struct Row {
        s32 len;
        s32 result;
        size_t up;
    } rows[] = {{0, VORL_HK_DROP, 0}, {-1, VORL_HK_DROP, 0}, {VORL_PKT_MAX_DATA + 1, VORL_HK_DROP, 0}, {16, VORL_OK, 16}};
    u16 sn = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.len);
        g_up.clear();
        g_raw.set_len = r.len;
        EXPECT_EQ(Recv(p, Rtp(34, sn++)), r.result);
        ASSERT_EQ(g_up.size(), r.up ? 1u : 0u);
        if (r.up) {
            EXPECT_EQ(g_up[0].size(), r.up);
        }
    }
    g_raw.set_len = Raw::kKeep;
    // Keeping the length but returning VORL_HK_DROP also drops the packet.
    g_raw.result = VORL_HK_DROP;
    g_up.clear();
    EXPECT_EQ(Recv(p, Rtp(34, sn++)), VORL_HK_DROP);
    EXPECT_TRUE(g_up.empty());
}

TEST_F(ZavRtpTest, ReceiveRefusesBadShapes) {
    vorl_packetizer_t* p = Make(34, FALSE);
    Bytes v0 = Rtp(34);
    v0[0] = 0;
    struct Row {
        const char* name;
        Bytes bytes;
        // Byte 0 of 0 is version 0. The 4-byte RTP and the 6-byte RTCP of type 200 are too short.
        // All are unsupported, except 1501 bytes, which is a parameter error.
        s32 result;
    } rows[] = {{"version 0", v0, VORL_ENOTSUPP},
                {"empty", Bytes{}, VORL_ENOTSUPP},
                {"short RTP", Bytes{0x80, 34, 0, 1}, VORL_ENOTSUPP},
                {"short RTCP", Bytes{0x80, 200, 0, 0, 0, 0}, VORL_ENOTSUPP},
                {"over 1500", Bytes(1501, 0x80), VORL_EPARAM}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Recv(p, r.bytes), r.result);
    }
    EXPECT_TRUE(g_up.empty());
}

// ---- the dynamic packetizer moving to the legacy one ----

TEST_F(ZavRtpTest, DynamicReceiveLocksOntoALegacyStream) {
    vorl_packetizer_t* p = Make(255, FALSE);
    ASSERT_STREQ(p->instance.name, "dynamic_rtp");
    ASSERT_EQ(packetizer_start_recv(p), VORL_OK);
    // A receiver report that arrives before any RTP is held. The first legacy RTP moves the
    // instance, which then passes both up in arrival order and is already started.
    EXPECT_EQ(Recv(p, Rr(0x42, {})), VORL_OK);  // held
    EXPECT_EQ(Recv(p, Rtp(34, 5)), VORL_OK);
    EXPECT_STREQ(p->instance.name, "zav_rtp");
    ASSERT_EQ(g_up.size(), 2u);
    EXPECT_EQ(g_up[0], Rr(0x42, {})) << "the held RTCP first";
    EXPECT_EQ(g_up[1], Rtp(34, 5));
    EXPECT_EQ(Zav(p)->RecvParam.enabled, TRUE);
    EXPECT_EQ(g_entry_recv_ptype, 34u);
}

TEST_F(ZavRtpTest, DynamicSendMovesOnStartWithALegacyType) {
    vorl_packetizer_t* p = Make(255, TRUE);
    // Setting send type 8 does not move the dynamic packetizer yet; start_send does, carrying the
    // type and the started state.
    ASSERT_EQ(packetizer_set_send_ptype(p, 8, 255), VORL_OK);
    EXPECT_STREQ(p->instance.name, "dynamic_rtp");
    ASSERT_EQ(packetizer_start_send(p), VORL_OK);
    EXPECT_STREQ(p->instance.name, "zav_rtp");
    EXPECT_EQ(Zav(p)->SendParam.Ptype, 8u);
    EXPECT_EQ(Zav(p)->SendParam.enabled, TRUE);
    EXPECT_EQ(Send(p, Rtp(8, 1)), VORL_OK);
    EXPECT_EQ(g_sent.size(), 1u);
}

}  // namespace

namespace {

// AES-CBC with a static 16-byte key in H.235 packet form for RTP only; RTCP and feedback stay
// unencrypted. The config holds the key pointer, so the buffer must outlive its use. Both ends
// fill the same bytes, so the keys match.
vorl_crypt_channel_cfg_t RtpAes(u8* key, BOOL32 send) {
    for (int i = 0; i < 16; ++i) key[i] = static_cast<u8>(0x30 + i);
    vorl_crypt_channel_cfg_t cfg{};
    cfg.crypt_rtp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
    cfg.crypt_rtp.key_cfg = {VORL_CRYPT_KEY_STATIC, 16, key, 3, {}};
    cfg.crypt_rtp.cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
    cfg.crypt_rtcp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_NULL;
    cfg.crypt_rtcp_fb.pkt_cfg.pkt_type = VORL_CRYPT_PKT_NULL;
    cfg.send = send;
    return cfg;
}

// The legacy send side encrypts; a dynamic receive side offers the raw callback a
// decrypted copy and hands that copy on to the legacy receive side, which neither decrypts
// it again nor offers it to the callback a second time.
TEST_F(ZavRtpTest, EncryptedLegacyStreamReachesTheRawCallbackDecryptedThroughTheDynamicCopy) {
    u8 tx_key[16], rx_key[16];
    vorl_packetizer_t* send = Make(34, TRUE);
    vorl_crypt_channel_cfg_t tx = RtpAes(tx_key, TRUE), rx = RtpAes(rx_key, FALSE);
    ASSERT_EQ(packetizer_enable_send_crypt(send, TRUE, &tx), VORL_OK);
    const Bytes clear = Rtp(34, 7, 0x1234, 100);
    ASSERT_EQ(Send(send, clear), VORL_OK);
    ASSERT_EQ(g_sent.size(), 1u);
    const Bytes wire = g_sent[0];
    ASSERT_NE(wire, clear);
    // Bytes 1 to 11 of the header match; byte 0 differs by the padding bit 0x20.
    EXPECT_EQ(Bytes(wire.begin() + 1, wire.begin() + 12), Bytes(clear.begin() + 1, clear.begin() + 12))
        << "the header stays readable";
    EXPECT_TRUE(wire[0] & 0x20) << "padded to the cipher's block";

    vorl_packetizer_t* recv = Make(255, FALSE);
    ASSERT_EQ(packetizer_enable_recv_crypt(recv, TRUE, &rx), VORL_OK);
    ASSERT_EQ(packetizer_start_recv(recv), VORL_OK);
    g_raw.on = true;
    EXPECT_EQ(Recv(recv, wire), VORL_OK);
    EXPECT_STREQ(recv->instance.name, "zav_rtp");
    ASSERT_EQ(g_raw.seen.size(), 1u) << "offered once";
    EXPECT_EQ(g_raw.seen[0], clear) << "the dynamic packetizer's decrypted copy";
    ASSERT_EQ(g_up.size(), 1u);
    EXPECT_EQ(g_up[0], clear) << "without the cipher's padding";
    // Counted once, by the legacy implementation that now holds the instance.
    EXPECT_EQ(recv->statis.recv_data.packets, 1u);
    // The next packet of the stream: decrypted and offered once by the legacy packetizer.
    ASSERT_EQ(Send(send, Rtp(34, 8, 0x1234, 100)), VORL_OK);
    EXPECT_EQ(Recv(recv, g_sent.back()), VORL_OK);
    EXPECT_EQ(g_raw.seen.size(), 2u);
    ASSERT_EQ(g_up.size(), 2u);
    EXPECT_EQ(g_up[1], Rtp(34, 8, 0x1234, 100));
    EXPECT_EQ(recv->statis.recv_data.packets, 2u);

    // A wrong key: the copy fails to decrypt and nothing reaches the callback or the stage.
    vorl_packetizer_t* other = Make(255, FALSE);
    u8 bad_key[16];
    vorl_crypt_channel_cfg_t bad = RtpAes(bad_key, FALSE);
    // Changing the key after RtpAes takes effect because the config points at bad_key; the first
    // wire packet then fails to decrypt, and the instance stays dynamic.
    bad_key[0] ^= 0xFF;
    ASSERT_EQ(packetizer_enable_recv_crypt(other, TRUE, &bad), VORL_OK);
    g_raw.seen.clear();
    g_up.clear();
    EXPECT_NE(Recv(other, wire), VORL_OK);
    EXPECT_TRUE(g_raw.seen.empty());
    EXPECT_TRUE(g_up.empty());
    EXPECT_STREQ(other->instance.name, "dynamic_rtp");
}

// A receiver whose raw callback maps the payload type (a receiver's SetActivePT): the
// legacy and dynamic packetizers choose the implementation on the type the callback leaves.
// A real-time wire type mapped into the legacy set stays here; a legacy wire type mapped to
// a real-time one moves on, handed over decrypted and flagged so that the callback is not
// offered it again. Clear and encrypted streams alike; each packet reaches the callback once.
TEST_F(ZavRtpTest, TheImplementationFollowsTheTypeTheRawCallbackLeaves) {
    struct Row {
        const char* name;
        // wire is the type sent on the wire; mapped is the type the raw callback leaves in byte 1.
        u32 made_for;  // 255: the dynamic packetizer
        u8 wire, mapped;
        bool moves;  // to the real-time stand-in
    } rows[] = {{"legacy, 106 mapped to 34", 34, 106, 34, false},
                {"legacy, 97 mapped to 106", 34, 97, 106, true},
                {"dynamic, 106 mapped to 34", 255, 106, 34, false},
                {"dynamic, 34 mapped to 106", 255, 34, 106, true}};
    constexpr u16 kPackets = 3;
    for (bool encrypted : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + (encrypted ? ", encrypted" : ""));
            for (vorl_pkt_t* used : packets_) vorl_pkt_put(used);  // the pool holds 32
            packets_.clear();
            g_up.clear();
            g_target_calls.clear();
            g_raw = Raw{};
            u8 tx_key[16], rx_key[16];
            vorl_crypt_channel_cfg_t tx = RtpAes(tx_key, TRUE), rx = RtpAes(rx_key, FALSE);
            vorl_packetizer_t* send = Make(34, TRUE);
            vorl_packetizer_t* p = Make(r.made_for, FALSE);
            if (encrypted) {
                ASSERT_EQ(packetizer_enable_send_crypt(send, TRUE, &tx), VORL_OK);
                ASSERT_EQ(packetizer_enable_recv_crypt(p, TRUE, &rx), VORL_OK);
            }
            ASSERT_EQ(packetizer_start_recv(p), VORL_OK);
            g_raw.on = true;
            g_raw.map_from = r.wire;
            g_raw.map_to = r.mapped;
            // The SSRC differs per row only by made_for, for example 0x5150 + 34.
            const u32 ssrc = 0x5150 + r.made_for;
            Bytes handed;  // what the stand-in got with the first packet
            for (u16 sn = 1; sn <= kPackets; ++sn) {
                size_t sent = g_sent.size();
                ASSERT_EQ(Send(send, Rtp(r.wire, sn, ssrc, 100)), VORL_OK);
                ASSERT_EQ(g_sent.size(), sent + 1);
                EXPECT_EQ(Recv(p, g_sent.back()), VORL_OK) << sn;
                // Only the first packet's handover is kept; later packets overwrite g_target_got.
                if (sn == 1) handed = g_target_got;
            }
            if (r.moves) {
                EXPECT_STREQ(p->instance.name, "target_rtp");
                // The stand-in offers nothing to the callback: only the moving packet was.
                EXPECT_EQ(g_raw.seen, std::vector<Bytes>{Rtp(r.wire, 1, ssrc, 100)}) << "offered once, decrypted";
                std::string calls;
                for (const std::string& c : g_target_calls) calls += c + ",";
                std::string later = "recv:" + std::to_string(r.wire) + ",";
                EXPECT_EQ(calls, "create,start_recv,recv:106 clear," + later + later);
                EXPECT_EQ(handed, Rtp(r.mapped, 1, ssrc, 100)) << "decrypted, as the callback left it";
                EXPECT_TRUE(g_up.empty()) << "nothing went up the legacy chain";
                EXPECT_EQ(p->statis.recv_data.packets, 0u) << "counted by the implementation that keeps it";
                EXPECT_EQ(g_entry_recv_ptype, 106u);
            } else {
                EXPECT_STREQ(p->instance.name, "zav_rtp");
                if (zav_rtp_ins_t* z = Zav(p)) {
                    EXPECT_EQ(z->RecvParam.Ptype, 34u);
                }
                std::vector<Bytes> offered, up;
                for (u16 sn = 1; sn <= kPackets; ++sn) {
                    offered.push_back(Rtp(r.wire, sn, ssrc, 100));
                    up.push_back(Rtp(34, sn, ssrc, 100));
                }
                EXPECT_EQ(g_raw.seen, offered) << "each packet offered once, decrypted";
                EXPECT_EQ(g_up, up) << "every packet up the legacy chain, mapped and decrypted";
                EXPECT_TRUE(g_target_calls.empty());
                // All three packets are counted and none as an error, although the wire type
                // differs from the mapped one.
                EXPECT_EQ(p->statis.recv_data.packets, u32(kPackets));
                EXPECT_EQ(p->statis.recv_data.errors, 0u);
            }
        }
    }
}

// A packet another implementation hands over clear was decrypted and offered to the raw
// callback there, and one from the real-time packetizer went through hook 3 there too:
// none of it happens twice.
TEST_F(ZavRtpTest, HandedOverPacketsAreNotDecryptedOfferedOrHookedTwice) {
    // Static, so the captureless lambda can reach it; only HK_POSTPKT calls are counted.
    static int hooks;
    services_.hook_packetizer = [](s32 point, vorl_entry_t*, vorl_pkt_t*) -> s32 {
        if (point == HK_POSTPKT) ++hooks;
        return VORL_OK;
    };
    u8 key[16];
    vorl_crypt_channel_cfg_t rx = RtpAes(key, FALSE);
    struct Row {
        u32 flags;
        int hooks;
    } rows[] = {{PKT_RECV_CLEAR, 1}, {PKT_RECV_CLEAR | PKT_RECV_HOOKED, 0}};
    u16 sn = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flags);
        vorl_packetizer_t* p = Make(34, FALSE);
        ASSERT_EQ(packetizer_enable_recv_crypt(p, TRUE, &rx), VORL_OK);
        g_raw = Raw{};
        g_raw.on = true;
        g_up.clear();
        hooks = 0;
        const Bytes clear = Rtp(34, sn++, 0x99, 100);
        // Unencrypted bytes on an instance with decryption on; only the flags make them pass
        // unchanged.
        vorl_pkt_t* packet = Packet(clear);
        packet->flags = r.flags;
        EXPECT_EQ(packetizer_recv(p, packet, 0), VORL_OK);
        EXPECT_EQ(g_up, std::vector<Bytes>{clear}) << "passed up as it came, not run through the cipher";
        EXPECT_TRUE(g_raw.seen.empty());
        EXPECT_EQ(hooks, r.hooks);
        EXPECT_EQ(p->statis.recv_data.packets, 1u);
    }
}

}  // namespace
