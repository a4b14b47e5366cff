/*
 * Sets up the shared environment for the media-layer tests. A test real-time implementation
 * records each call it receives in a per-stage RtState held in the stage's priv pointer, and
 * returns answers taken from the global RtScript. FakeEntry owns heap packet and frame pools and
 * the log level that its stages point at. The fixture must run SetUp before any stage is made,
 * because SetUp builds the type sets, the process frame pool and the registry, and installs the
 * services with the scripted pre-frame hook. SetUp also resets the script and the hook answer to
 * success for each test.
 */
#include "tests/source/media/media_test_env.h"

#include <stdlib.h>
#include <string.h>

#include "source/core/vorl_entry_services.h"
#include "source/core/vorl_system.h"

namespace mediatest {

std::atomic<s32> g_preframe_result{VORL_OK};

namespace {

RtScript g_script;

// Only the low 16 bits are compared with the payload-type maximum, but the full value goes to the
// type-set check.
bool rt_type(u32 t) { return (t & 0xffffu) <= VORL_MEDIA_MAX_PTYPE && is_webrtc_support_media_type(t); }

s32 rt_create(vorl_media_t* m, const media_create_cfg_t*) {
    // A negative id is refused before any state is allocated, so a refused stage owns nothing.
    if (m->options.id < 0) return VORL_EPARAM;
    if (!rt_type(m->options.media_type)) return VORL_ENOTSUPP;
    // The stage's priv owns this record until rt_destroy deletes it, and RtOf casts priv back for
    // every recording op.
    m->priv = new RtState;
    return VORL_OK;
}

s32 rt_destroy(vorl_media_t* m) {
    delete RtOf(m);
    m->priv = nullptr;
    return VORL_OK;
}

// Each instantiation is bound to one counter member, so the start and stop ops share this body and
// differ only in which atomic they increment.
template <std::atomic<int> RtState::*field>
s32 rt_count(vorl_media_t* m) {
    (RtOf(m)->*field)++;
    return VORL_OK;
}

s32 rt_reset_send(vorl_media_t* m) {
    RtOf(m)->reset_send++;
    // The call is counted even when the scripted answer is a failure, so tests can check what the
    // layer clears on its own.
    return g_script.reset_send;
}

// Copies the frame into a frame of the process pool, as a packetizing implementation
// takes what it needs before the caller's frame goes back.
s32 rt_send(vorl_media_t* m, vorl_frame_t* frame, u32) {
    RtState* st = RtOf(m);
    // The pool copy goes straight back to the pool, so only the capture stamp in last_send_ts and
    // the sends counter outlast the call.
    vorl_frame_t* copy = vorl_get_frame(&vorl_system.frame_pool, static_cast<s32>(frame->data_size));
    if (!copy) return VORL_ENOMEMORY;
    memcpy(copy->data, frame->data, frame->data_size);
    copy->capture_ts = frame->capture_ts;
    st->last_send_ts = frame->capture_ts;
    vorl_put_frame(copy);
    st->sends++;
    return VORL_OK;
}

// No frame is ever due, so every fetch answers EAGAIN.
s32 rt_app_recv(vorl_media_t*, vorl_frame_t**, u32) { return VORL_EAGAIN; }

s32 rt_set_nack(vorl_media_t* m, BOOL32) {
    RtOf(m)->nack_calls++;
    return VORL_OK;
}

s32 rt_set_red(vorl_media_t* m, BOOL32, media_red_cfg_t* cfg) {
    RtOf(m)->red_calls++;
    RtOf(m)->red_ptype = cfg->red_ptype;
    return VORL_OK;
}

s32 rt_set_red_count(vorl_media_t*, u32) { return VORL_OK; }

s32 rt_avsync(vorl_media_t* m, vorl_media_t* video, vorl_media_t* audio) {
    RtState* st = RtOf(m);
    st->avsync_calls++;
    st->avsync_video = video;
    st->avsync_audio = audio;
    return g_script.avsync;
}

s32 rt_maxdelay(vorl_media_t* m, u8, u32, u32) {
    RtOf(m)->maxdelay_calls++;
    return g_script.maxdelay;
}

s32 rt_get_recv_frame(vorl_media_t*, BOOL32* has) {
    *has = TRUE;
    return VORL_OK;
}

s32 rt_set_mtu(vorl_media_t* m, u16 mtu) {
    RtOf(m)->mtu_calls++;
    RtOf(m)->last_mtu = mtu;
    return VORL_OK;
}

// The answer defaults to 0x1234 and is what the layer records as options.start_ts when it starts a
// stage.
u32 rt_get_start_ts(vorl_media_t*) { return g_script.send_start_timestamp; }

s32 rt_set_start_ts(vorl_media_t* m, u32 ts) {
    // A scripted failure returns before anything is recorded, so start_ts_set stays false.
    if (g_script.start_ts != VORL_OK) return g_script.start_ts;
    RtOf(m)->start_ts = ts;
    RtOf(m)->start_ts_set = true;
    return VORL_OK;
}

s32 rt_set_seq(vorl_media_t* m, u16 seq) {
    RtOf(m)->seq = seq;
    RtOf(m)->seq_set = true;
    return VORL_OK;
}

vorl_media_impl_t MakeTemplate() {
    vorl_media_impl_t t{};
    t.instance.name = "WEBRTC_MEDIA";
    vorl_atomic_set(&t.instance.ref, 1);
    vorl_media_ops_t& o = t.ops;
    o.create = rt_create;
    o.destroy = rt_destroy;
    o.start_send = rt_count<&RtState::start_send>;
    o.stop_send = rt_count<&RtState::stop_send>;
    o.reset_send = rt_reset_send;
    o.start_recv = rt_count<&RtState::start_recv>;
    o.stop_recv = rt_count<&RtState::stop_recv>;
    o.send = rt_send;
    o.app_recv = rt_app_recv;
    o.set_nack = rt_set_nack;
    o.set_red = rt_set_red;
    o.set_red_count = rt_set_red_count;
    o.set_recv_avsync = rt_avsync;
    o.set_recv_maxdelay = rt_maxdelay;
    o.get_recv_frame = rt_get_recv_frame;
    o.set_send_mtu = rt_set_mtu;
    o.get_send_start_timestamp = rt_get_start_ts;
    o.set_send_start_timestamp = rt_set_start_ts;
    o.set_send_seq_number = rt_set_seq;
    return t;
}

// Built once at static initialisation; SetUp registers it by address for each test.
vorl_media_impl_t g_rt = MakeTemplate();

// The answer is read from an atomic on every frame, so a test can switch between VORL_HK_DROP and
// VORL_OK between sends.
s32 preframe(vorl_media_t*, vorl_frame_t*) { return g_preframe_result.load(); }
void leave_pace(vorl_media_t*) {}

// Lives at namespace scope because the registry keeps it for as long as it stays registered.
vorl_core_services_t g_services;

}  // namespace

RtScript& Script() { return g_script; }
RtState* RtOf(vorl_media_t* media) { return static_cast<RtState*>(media->priv); }
vorl_media_impl_t* RtTemplate() { return &g_rt; }

FakeEntry::FakeEntry()
    : pkt_pool_(static_cast<vorl_pkt_pool_t*>(calloc(1, sizeof(vorl_pkt_pool_t)))),
      frame_pool_(static_cast<vorl_frame_pool_t*>(calloc(1, sizeof(vorl_frame_pool_t)))) {
    pkt_init_pool(pkt_pool_, 256);
    frame_init_entry_pool(frame_pool_);
    // This handle appears as h=7 in the trace lines.
    entry_.handle = 7;
    entry_.log_level = VORL_ENTRY_LOG_LEVEL_DEFAULT;
    vorl_atomic_set(&entry_.ref, 1);  // the test's: never dropped
    entry_.send.pkt_pool = pkt_pool_;
    entry_.recv.pkt_pool = pkt_pool_;
    entry_.send.frame_pool = frame_pool_;
    entry_.recv.frame_pool = frame_pool_;
    entry_.recv.ptype = VORL_UNKNOW_MEDIA;
}

FakeEntry::~FakeEntry() {
    vorl_release_mem_pool(frame_pool_);
    vorl_release_mem_pool(pkt_pool_);
}

vorl_media_t* FakeEntry::Stage(u32 type, BOOL32 send, s32 id) {
    media_create_cfg_t cfg{type, id, send};
    vorl_media_t* m = media_create_instance(&cfg);
    // Each stage's log level points into entry_, so the FakeEntry must outlive its stages.
    if (m) m->log_level = &entry_.log_level;
    return m;
}

void MediaTest::SetUp() {
    vorl_init_media_type_sets();
    frame_init_pool(&vorl_system.frame_pool);
    ASSERT_EQ(vorl_init_media(), VORL_OK);
    ASSERT_EQ(media_register_impl(&g_rt), VORL_OK);
    // Starting from a copy of the library's services keeps every other hook as it is and replaces
    // only these two.
    g_services = *vorl_entry_services();
    g_services.media_hook_preframe = preframe;
    g_services.media_leave_pace = leave_pace;
    ASSERT_EQ(vorl_core_services_register(&g_services), VORL_OK);
    g_script = RtScript{};
    g_preframe_result = VORL_OK;
}

// Registering null removes the services that SetUp installed.
void MediaTest::TearDown() { vorl_core_services_register(nullptr); }

vorl_frame_t* MakeFrame(u32 type, u32 size, u64 capture_ms, u8 fill) {
    vorl_frame_t* f = vorl_get_frame(&vorl_system.frame_pool, static_cast<s32>(size));
    if (!f) return nullptr;
    if (size) memset(f->data, fill, size);
    f->media_type = type;
    // Only capture_ms is set here; capture_ts is left for the send path to stamp.
    f->capture_ms = capture_ms;
    return f;
}

}  // namespace mediatest
