#include "tests/source/packetizer/rtpv2/rtpv2_test_env.h"

#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_webrtc.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/rtpv1/zav_rtp.h"
#include "tests/support/fake_core_services.h"

namespace rtpv2test {

// These statics outlive each test, so SetUp resets every one of them. now_us is what fake_clock
// returns once SetUp replaces vorl_current_ts_us.
u64 Rtpv2Test::now_us = 0;
std::vector<Sent> Rtpv2Test::sent;
std::mutex Rtpv2Test::sent_lock;
std::vector<Bytes> Rtpv2Test::raw;
bool Rtpv2Test::raw_enabled = false;
s32 Rtpv2Test::raw_result = VORL_OK;
s32 Rtpv2Test::raw_len = -1;
int Rtpv2Test::raw_map_from = -1;
int Rtpv2Test::raw_map_to = -1;
u64 Rtpv2Test::rtp_epid = 0;
u64 Rtpv2Test::rtcp_epid = 0;
std::function<s32(s32, vorl_pkt_t*)> Rtpv2Test::hook;
std::vector<u32> Rtpv2Test::recv_ptypes;
LegacyState* Rtpv2Test::legacy = nullptr;

namespace {

// SetUp points this at the fixture's pool and TearDown clears it. alloc_entry and pool_of read it,
// so they only work while a test is running.
vorl_pkt_pool_t* g_pool = nullptr;
// The instance the packetizers belong to: only ever passed back to the services.
alignas(8) char g_entry_storage[64];
vorl_entry_t* const kEntry = reinterpret_cast<vorl_entry_t*>(g_entry_storage);

u64 fake_clock() { return Rtpv2Test::now_us; }

// Any non-null level maps to the one shared entry, so every packetizer of a test belongs to the
// same instance.
vorl_entry_t* entry_of(const log_level_t* level) { return level ? kEntry : nullptr; }
vorl_pkt_t* alloc_entry(vorl_entry_t*, s32 size) { return vorl_alloc_pkt(g_pool, size); }
vorl_pkt_pool_t* pool_of(vorl_entry_t*) { return g_pool; }
// With no hook set, every hook point answers VORL_OK.
s32 hook_of(s32 point, vorl_entry_t*, vorl_pkt_t* packet) {
    return Rtpv2Test::hook ? Rtpv2Test::hook(point, packet) : VORL_OK;
}

// The bytes are recorded before the map is applied, so `raw` holds what the packetizer offered.
// The rewrite keeps the marker bit: mapping 106 to 96 turns 0xEA into 0xE0. A map_from of -1 never
// matches, because the masked byte is 0..127.
s32 raw_callback(void*, void* data, s32* len) {
    u8* d = static_cast<u8*>(data);
    Rtpv2Test::raw.emplace_back(d, d + *len);
    if (*len >= 2 && (d[1] & 0x7F) == Rtpv2Test::raw_map_from)
        d[1] = static_cast<u8>((d[1] & 0x80) | Rtpv2Test::raw_map_to);
    if (Rtpv2Test::raw_len >= 0) *len = Rtpv2Test::raw_len;
    return Rtpv2Test::raw_result;
}
// A callback is offered only while raw_enabled is set, and its extra pointer is always null.
recv_rtp_cb raw_cb_of(vorl_entry_t*, void** ext) {
    *ext = nullptr;
    return Rtpv2Test::raw_enabled ? raw_callback : nullptr;
}
// The given callback is not stored: setting any callback turns raw_callback on, and setting null
// turns it off.
void set_raw_cb(vorl_entry_t*, recv_rtp_cb cb, void*) { Rtpv2Test::raw_enabled = cb != nullptr; }
void epids(vorl_entry_t*, u64* rtp, u64* rtcp) {
    *rtp = Rtpv2Test::rtp_epid;
    *rtcp = Rtpv2Test::rtcp_epid;
}
s32 reset_media(vorl_entry_t*) { return VORL_OK; }
void set_ptype(vorl_entry_t*, u32 pt) { Rtpv2Test::recv_ptypes.push_back(pt); }

// Engine threads call this too, hence the lock. `from` is the packetizer that Make passed, and the
// copy is taken from the pkt view.
s32 capture(void* from, vorl_pkt_t* packet, u32) {
    std::lock_guard<std::mutex> guard(Rtpv2Test::sent_lock);
    Rtpv2Test::sent.push_back(Sent{Bytes(packet->pkt.d, packet->pkt.d + packet->pkt.len), packet->flags,
                                   packet->pkt_source, static_cast<vorl_packetizer_t*>(from)});
    return VORL_OK;
}

// The legacy stand-in: takes the older payload types, records what it is asked.
bool legacy_type(u32 pt) {
    // create checks the low 16 bits of media_type against this list and answers VORL_ENOTSUPP for
    // any other type.
    for (u32 t : {31u, 33u, 34u, 97u, 101u, 107u, 2u, 4u, 8u, 9u, 15u, 18u, 96u, 99u, 102u, 103u})
        if (t == pt) return true;
    return false;
}
LegacyState* legacy_of(vorl_packetizer_t* p) { return static_cast<LegacyState*>(p->priv); }
s32 legacy_record(vorl_packetizer_t* p, const char* what) {
    legacy_of(p)->calls.push_back(what);
    return VORL_OK;
}
vorl_packetizer_impl_t make_legacy() {
    vorl_packetizer_impl_t t{};
    t.instance.name = "zav_rtp";
    vorl_packetizer_ops_t& o = t.ops;
    o.create = [](vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg) -> s32 {
        if (cfg->packetizer_type != VORL_PKTZER_RTP || !legacy_type(cfg->media_type & 0xFFFF)) return VORL_ENOTSUPP;
        // A re-selection leaves the previous object to the implementation that moved.
        Rtpv2Test::legacy = new LegacyState;
        p->priv = Rtpv2Test::legacy;
        p->type = VORL_PKTZER_RTP;
        return VORL_OK;
    };
    o.destroy = [](vorl_packetizer_t* p) -> s32 {
        if (Rtpv2Test::legacy == legacy_of(p)) Rtpv2Test::legacy = nullptr;
        delete legacy_of(p);
        p->priv = nullptr;
        return VORL_OK;
    };
    o.set_send_ptype = [](vorl_packetizer_t* p, u32 pt, u32) -> s32 {
        legacy_of(p)->send_pt = pt;
        return legacy_record(p, "set_send_ptype");
    };
    o.start_send = [](vorl_packetizer_t* p) -> s32 { return legacy_record(p, "start_send"); };
    o.start_recv = [](vorl_packetizer_t* p) -> s32 { return legacy_record(p, "start_recv"); };
    o.set_avsync_id = [](vorl_packetizer_t* p, void* id, s32 len) -> s32 {
        legacy_of(p)->avsync_id.assign(static_cast<const char*>(id), static_cast<size_t>(len));
        return legacy_record(p, "set_avsync_id");
    };
    o.set_keyframe_request_cb = [](vorl_packetizer_t* p) -> s32 { return legacy_record(p, "set_keyframe_request_cb"); };
    o.enable_send_fec = [](vorl_packetizer_t* p, BOOL32) -> s32 { return legacy_record(p, "enable_send_fec"); };
    o.enable_recv_fec = [](vorl_packetizer_t* p, BOOL32) -> s32 { return legacy_record(p, "enable_recv_fec"); };
    o.recv = [](vorl_packetizer_t* p, vorl_pkt_t* packet, u32) -> s32 {
        legacy_of(p)->received.assign(packet->pkt.d, packet->pkt.d + packet->pkt.len);
        legacy_of(p)->received_flags = packet->flags;
        return legacy_record(p, "recv");
    };
    return t;
}
vorl_packetizer_impl_t g_legacy = make_legacy();

}  // namespace

// The extension bit is set when ext is non-empty or profile is nonzero. Its length is rounded up
// to words: a 5-byte ext gives words 2, a 24-byte header and 3 zero pad bytes. Payload bytes run
// 0x40+i and wrap through the u8 cast.
Bytes Rtp(u8 pt, u16 sn, u32 ts, u32 ssrc, size_t payload, bool marker, u16 profile, const Bytes& ext) {
    Bytes b(12, 0);
    b[0] = 0x80 | (ext.empty() && profile == 0 ? 0 : 0x10);
    b[1] = static_cast<u8>((marker ? 0x80 : 0) | pt);
    b[2] = static_cast<u8>(sn >> 8);
    b[3] = static_cast<u8>(sn);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<u8>(ts >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<u8>(ssrc >> (24 - 8 * i));
    if (b[0] & 0x10) {
        size_t words = (ext.size() + 3) / 4;
        b.push_back(static_cast<u8>(profile >> 8));
        b.push_back(static_cast<u8>(profile));
        b.push_back(static_cast<u8>(words >> 8));
        b.push_back(static_cast<u8>(words));
        b.insert(b.end(), ext.begin(), ext.end());
        b.resize(16 + 4 * words, 0);
    }
    for (size_t i = 0; i < payload; ++i) b.push_back(static_cast<u8>(0x40 + i));
    return b;
}

// The length field of 1 means two 32-bit words, i.e. these 8 bytes. The report count is 0 and the
// packet type is 201.
Bytes RtcpRr(u32 ssrc) {
    Bytes b = {0x80, 201, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<u8>(ssrc >> (24 - 8 * i));
    return b;
}

// at() throws on a short buffer instead of reading past it.
u16 Rd16(const Bytes& b, size_t at) { return static_cast<u16>((b.at(at) << 8) | b.at(at + 1)); }
u32 Rd32(const Bytes& b, size_t at) { return (u32(Rd16(b, at)) << 16) | Rd16(b, at + 2); }

// The vector is swapped out under the lock, so packets that engine threads append later go into a
// fresh vector.
std::vector<Sent> Rtpv2Test::TakeSent() {
    std::lock_guard<std::mutex> guard(sent_lock);
    std::vector<Sent> out;
    out.swap(sent);
    return out;
}

void Rtpv2Test::SetUp() {
    setenv("VORL_LOG_DIR", dir_.path().c_str(), 1);
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    vorl_init_media_type_sets();
    ASSERT_EQ(pkt_init_pool(&pool_, 4200), VORL_OK);
    g_pool = &pool_;
    vorl_webrtc_set_engine_makers(nullptr, nullptr);
    vorl_webrtc_reset();
    ASSERT_EQ(vorl_init_packetizer(), VORL_OK);
    // The test's legacy stand-in records what it is asked in place of the real one.
    packetizer_unregister_impl(zav_rtp_template());
    s32 ret = packetizer_register_impl(&g_legacy);
    ASSERT_TRUE(ret == VORL_OK || ret == VORL_ECONFLICT);
    services_ = testsupport::FakeCoreServices(nullptr);
    services_.entry_of_level = entry_of;
    services_.alloc_entry_pkt = alloc_entry;
    services_.entry_send_pool = pool_of;
    services_.entry_recv_pool = pool_of;
    services_.hook_packetizer = hook_of;
    services_.entry_recv_packet_cb = raw_cb_of;
    services_.set_entry_recv_packet_cb = set_raw_cb;
    services_.entry_epids = epids;
    services_.reset_recv_media = reset_media;
    services_.set_recv_ptype = set_ptype;
    ASSERT_EQ(vorl_core_services_register(&services_), VORL_OK);
    // The library clock is saved and restored in TearDown. Time starts at 100000000 us.
    saved_clock_ = vorl_current_ts_us;
    vorl_current_ts_us = fake_clock;
    now_us = 100000000;
    sent.clear();
    raw.clear();
    raw_enabled = false;
    raw_result = VORL_OK;
    raw_len = -1;
    raw_map_from = raw_map_to = -1;
    rtp_epid = rtcp_epid = 0;
    hook = nullptr;
    recv_ptypes.clear();
    legacy = nullptr;
}

// Packetizers are destroyed first, while the services and pool still exist. TakeSent then discards
// anything sent during destruction, and the pool is freed last.
void Rtpv2Test::TearDown() {
    for (vorl_packetizer_t* p : made_) EXPECT_EQ(packetizer_destroy_instance(p), VORL_OK);
    TakeSent();
    made_.clear();
    vorl_webrtc_reset();
    vorl_core_services_register(nullptr);
    vorl_current_ts_us = saved_clock_;
    g_pool = nullptr;
    EXPECT_EQ(vorl_destroy_mem_pool(&pool_), VORL_OK);
}

// The initializer depends on the field order of vorl_packetizer_cfg_t: pt, type, version, handle,
// send. It returns null when packetizer_create_instance finds no template.
vorl_packetizer_t* Rtpv2Test::Make(u32 pt, BOOL32 send, s32 handle, u32 version) {
    vorl_packetizer_cfg_t cfg{pt, VORL_PKTZER_RTP, version, handle, send};
    vorl_packetizer_t* p = packetizer_create_instance(&cfg);
    if (!p) return nullptr;
    p->log_level = &level_;
    p->configs.send_remote_pt = 255;
    packetizer_set_sendto_cb(p, capture, p);
    made_.push_back(p);
    return p;
}

// Removing p from made_ keeps TearDown from destroying it a second time.
void Rtpv2Test::Destroy(vorl_packetizer_t* p) {
    for (size_t i = 0; i < made_.size(); ++i)
        if (made_[i] == p) made_.erase(made_.begin() + static_cast<long>(i));
    EXPECT_EQ(packetizer_destroy_instance(p), VORL_OK);
}

// The bytes go into the trans view, as from the network adapter, with adapter.ts as the receive
// time. The put releases only the test's own reference. VORL_ENOMEMORY is returned when the pool
// is exhausted.
s32 Rtpv2Test::Receive(vorl_packetizer_t* p, const Bytes& bytes, u64 us) {
    vorl_pkt_t* packet = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
    if (!packet) return VORL_ENOMEMORY;
    vorl_atomic_set(&packet->ref, 1);
    memcpy(packet->data, bytes.data(), bytes.size());
    packet->trans.d = packet->data;
    packet->trans.len = static_cast<s32>(bytes.size());
    packet->adapter.ts = us;
    s32 ret = packetizer_recv(p, packet, 0);
    vorl_pkt_put(packet);
    return ret;
}

// Same pattern as Receive, but the bytes fill the media view and are marked PKT_FROM_APP, so they
// enter through packetizer_app_send.
s32 Rtpv2Test::AppSend(vorl_packetizer_t* p, const Bytes& bytes, u32 flags) {
    vorl_pkt_t* packet = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
    if (!packet) return VORL_ENOMEMORY;
    vorl_atomic_set(&packet->ref, 1);
    memcpy(packet->data, bytes.data(), bytes.size());
    packet->media.d = packet->data;
    packet->media.len = static_cast<s32>(bytes.size());
    packet->pkt_source = PKT_FROM_APP;
    packet->flags = flags;
    s32 ret = packetizer_app_send(p, packet, 0);
    vorl_pkt_put(packet);
    return ret;
}

}  // namespace rtpv2test
