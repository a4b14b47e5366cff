#include "tests/source/packetizer/pktz_test_env.h"

#include <string.h>

#include <algorithm>

#include "source/common/vorl_log.h"
#include "source/packetizer/dynamic/dyn_rtp.h"
#include "source/packetizer/rtpv1/zav_rtp.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"

namespace pktztest {

// Microseconds returned by fake_clock; tests advance it to move the library's time, and SetUp
// resets it to 100 s.
u64 g_now_us = 0;

namespace {

u64 fake_clock() { return g_now_us; }

// Linear search of a brace list, used for the small payload-type sets below.
bool in(u32 pt, std::initializer_list<u32> set) { return std::find(set.begin(), set.end(), pt) != set.end(); }

// Every Kind first requires the RTP packetizer type, then a version bit and a payload type. For
// example media_type 255 with V1 set passes only for kDynamic; the same 255 with only V2 set
// passes none, since only the real-time rule looks at V2 and 255 is not in its set.
bool accepts(Kind kind, const vorl_packetizer_cfg_t* cfg) {
    if (cfg->packetizer_type != VORL_PKTZER_RTP) return false;
    switch (kind) {
        case kDynamic:
            return (cfg->version & VORL_PKTZER_V1) && cfg->media_type == 255;
        case kRealtime:
            return (cfg->version & (VORL_PKTZER_V1 | VORL_PKTZER_V2 | VORL_PKTZER_V3)) &&
                   in(cfg->media_type, {106, 108, 0, 98, 100, 120, 127});
        // kLegacy falls here, as would any other Kind value.
        default:
            return (cfg->version & VORL_PKTZER_V1) &&
                   in(cfg->media_type, {31, 33, 34, 97, 101, 107, 2, 4, 8, 9, 15, 18, 96, 99, 102, 103});
    }
}

// One create per Kind, instantiated from a template so that each can be stored as a plain function
// pointer in the ops table.
template <Kind kind>
s32 create(vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg) {
    if (!accepts(kind, cfg)) {
        VORL_LOG_ERROR(p->log_level, cfg->channel_id, "not support rtp type %u\n", cfg->media_type);
        return VORL_ENOTSUPP;
    }
    // Relies on priv being null or a State made here; deleting a null pointer does nothing.
    delete StateOf(p);  // a re-selection replaces the old implementation's state
    // sourceid_result starts at VORL_OK; a test can overwrite it through StateOf to make
    // set_sourceid fail.
    p->priv = new State{kind, {}, {}, {}, {}, FALSE, VORL_OK};
    p->type = VORL_PKTZER_RTP;
    return VORL_OK;
}

// priv is nulled after the delete so that a later StateOf or a second destroy sees null rather
// than a freed State.
s32 destroy(vorl_packetizer_t* p) {
    delete StateOf(p);
    p->priv = nullptr;
    return VORL_OK;
}

// Common tail of the recording ops: appends the op name and returns VORL_OK, so callers can return
// its result directly.
s32 record(vorl_packetizer_t* p, const char* what) {
    StateOf(p)->calls.push_back(what);
    return VORL_OK;
}

// Keeps exactly len bytes of the id, embedded zeros included, then returns whatever
// sourceid_result holds, which lets a test inject a failure.
s32 set_sourceid(vorl_packetizer_t* p, char* id, s32 len) {
    StateOf(p)->sourceid.assign(id, static_cast<size_t>(len));
    record(p, "set_sourceid");
    return StateOf(p)->sourceid_result;
}

s32 set_rtx(vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg) {
    StateOf(p)->rtx.assign(cfg->rtx_ssrc, static_cast<size_t>(cfg->ssrc_len));
    return record(p, "set_rtx");
}

// A fixed answer that records no call; installed only on the legacy template.
s32 get_send_ptype(vorl_packetizer_t*, u32* ptype, u32* nc_ptype) {
    *ptype = 31;
    *nc_ptype = 13;
    return VORL_OK;
}

s32 set_send_fec(vorl_packetizer_t* p, vorl_alfec_param_t* param) {
    StateOf(p)->fec = *param;
    return record(p, "set_send_fec");
}

s32 enable_send_fec(vorl_packetizer_t* p, BOOL32 enable) {
    StateOf(p)->send_fec = enable;
    return record(p, "enable_send_fec");
}

s32 request_keyframe(vorl_packetizer_t* p) { return record(p, "request_keyframe"); }

// Ops not assigned here stay null from value-initialisation. Only kLegacy gets get_send_ptype, and
// only kRealtime gets the two FEC ops.
vorl_packetizer_impl_t make(Kind kind) {
    vorl_packetizer_impl_t impl{};
    impl.instance.name = NameOf(kind);
    impl.ops.create = kind == kDynamic ? create<kDynamic> : kind == kRealtime ? create<kRealtime> : create<kLegacy>;
    impl.ops.destroy = destroy;
    impl.ops.set_sourceid = set_sourceid;
    impl.ops.set_rtx = set_rtx;
    impl.ops.request_keyframe = request_keyframe;
    if (kind == kLegacy) impl.ops.get_send_ptype = get_send_ptype;  // and no FEC
    if (kind == kRealtime) {
        impl.ops.set_send_fec = set_send_fec;
        impl.ops.enable_send_fec = enable_send_fec;
    }
    return impl;
}

}  // namespace

// Indexed by Kind, so the order must match the enum; kKinds itself is past the end.
const char* NameOf(Kind kind) {
    static const char* const names[] = {"dynamic_rtp", "webrtc_rtp", "zav_rtp"};
    return names[kind];
}

// A function-local static, so the three tables are built once on first call and keep the same
// addresses across tests; SetUp registers them by those addresses.
vorl_packetizer_impl_t& Template(Kind kind) {
    static vorl_packetizer_impl_t templates[kKinds] = {make(kDynamic), make(kRealtime), make(kLegacy)};
    return templates[kind];
}

// An unchecked cast, valid only while priv was set by one of these templates' create.
State* StateOf(vorl_packetizer_t* p) { return static_cast<State*>(p->priv); }

void PacketizerTest::SetUp() {
    vorl_init_media_type_sets();
    ASSERT_EQ(pkt_init_pool(&pool_, 16), VORL_OK);
    ASSERT_EQ(vorl_init_packetizer(), VORL_OK);
    // The test's own real-time stand-in takes the real-time payload types.
    packetizer_unregister_impl(webrtc_rtp_template());
    packetizer_unregister_impl(dyn_rtp_template());
    packetizer_unregister_impl(zav_rtp_template());
    // Registered in Kind order: dynamic, real-time, legacy. The ASSERT stops SetUp at the first
    // failure.
    for (int k = 0; k < kKinds; ++k) ASSERT_EQ(packetizer_register_impl(&Template(static_cast<Kind>(k))), VORL_OK);
    // The library's clock hook is saved so TearDown can put it back.
    saved_clock_ = vorl_current_ts_us;
    vorl_current_ts_us = fake_clock;
    g_now_us = 100000000;  // 100 s
}

void PacketizerTest::TearDown() {
    // Instances are destroyed and the test's packets freed before the pool itself is destroyed.
    for (vorl_packetizer_t* p : made_) EXPECT_EQ(packetizer_destroy_instance(p), VORL_OK);
    for (vorl_pkt_t* p : packets_) vorl_free_pkt(p);
    EXPECT_EQ(vorl_destroy_mem_pool(&pool_), VORL_OK);
    vorl_current_ts_us = saved_clock_;
}

// Config fields in order: media type, RTP packetizer type, version, 5 and the send flag. A null
// result, when no implementation accepted, is returned as is and not tracked.
vorl_packetizer_t* PacketizerTest::Make(u32 media_type, BOOL32 send, u32 version) {
    vorl_packetizer_cfg_t cfg{media_type, VORL_PKTZER_RTP, version, 5, send};
    vorl_packetizer_t* p = packetizer_create_instance(&cfg);
    if (p) made_.push_back(p);
    return p;
}

// Takes a full-size packet from the test pool, points pkt.d at its data and copies the bytes in;
// the packet is kept for TearDown to free. memcpy is skipped for an empty vector, whose data() may
// be null, leaving len 0.
vorl_pkt_t* PacketizerTest::Packet(const std::vector<u8>& bytes) {
    vorl_pkt_t* p = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    packets_.push_back(p);
    p->pkt.d = p->data;
    p->pkt.len = static_cast<s32>(bytes.size());
    if (!bytes.empty()) memcpy(p->data, bytes.data(), bytes.size());
    return p;
}

}  // namespace pktztest
