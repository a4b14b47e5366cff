/*
 * Builds whole library instances for the core tests out of a scripted media stage and a scripted
 * packetizer, registered through ops tables. Each op counts its call in a per-kind LayerScript and
 * returns that script's result, while each layer's own state lives behind its priv pointer. On the
 * send side, media_send turns a frame into a pool packet and hands it to chain.send_to; pktz_pass
 * then runs the packetizer hooks and forwards the packet up or down. On the receive side,
 * media_recv queues payloads that media_app_recv later hands out as frames. StartLibrary must run
 * before any instance is made, and ChainRig binds an instance's channels to loopback UDP sockets.
 */
#include "tests/source/core/core_test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_hook_point.h"
#include "source/core/vorl_recv_chain.h"
#include "source/core/vorl_system.h"
#include "source/packetizer/dynamic/dyn_rtp.h"
#include "source/packetizer/rtpv1/zav_rtp.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"

namespace coretest {

namespace {

// Counts first, then runs the test hook, then answers the scripted result. A failure scripted with
// result[kStartSend] = VORL_EUNDEF still moves calls[kStartSend] from 0 to 1.
s32 counted(LayerScript& script, Op op) {
    script.calls[op]++;
    if (script.on_op) script.on_op(op);
    return script.result[op].load();
}

// Only the low 16 bits are compared, so both 99 and 0x10063 (whose low half is 0x63, which is 99)
// are refused.
bool refused(u32 type) { return (type & 0xFFFFu) == kRefusedType; }

// A test layer's create: refuses the refused type and what the script says, else makes
// its state.
template <typename State, typename Layer>
s32 make_state(LayerScript& script, Layer* layer, u32 type) {
    // The refused type is checked before the scripted create result, so it fails even when the
    // script says VORL_OK. Neither failure path touches the created count.
    if (refused(type)) return VORL_EUNDEF;
    if (script.create_result != VORL_OK) return script.create_result;
    // The state belongs to layer->priv until drop_state deletes it with the same State type.
    layer->priv = new State;
    script.created++;
    return VORL_OK;
}

// Records the destroying thread's id so that tests can check which thread tore the layer down. The
// priv pointer is cleared so that StageOf or PacketizerOf cannot reach freed state.
template <typename State, typename Layer>
s32 drop_state(LayerScript& script, Layer* layer) {
    delete static_cast<State*>(layer->priv);
    layer->priv = nullptr;
    script.destroyed_on = SDL_ThreadID();
    script.destroyed++;
    return VORL_OK;
}

// ---- the test media stage ----

s32 media_create(vorl_media_t* media, const media_create_cfg_t* cfg) {
    // The media stage takes its type from cfg->type, whereas the packetizer uses cfg->media_type.
    return make_state<StageState>(MediaScript(), media, cfg->type);
}

s32 media_destroy(vorl_media_t* media) { return drop_state<StageState>(MediaScript(), media); }

// Each instantiation fills one start, stop or reset slot and does nothing but count and answer.
template <Op op>
s32 media_op(vorl_media_t*) {
    return counted(MediaScript(), op);
}

// Copies the frame into a pool packet in the media window and hands it to the next link. With no
// link it answers VORL_ENOTINITED, and with no packet VORL_ENOMEMORY. The packet goes to
// DropPacket after the call whatever its result.
s32 media_send(vorl_media_t* media, vorl_frame_t* frame, u32 flags) {
    vorl_entry_t* entry = get_entry_by_media(media);
    if (!entry) return VORL_EPARAM;
    std::string payload(reinterpret_cast<const char*>(frame->data), frame->data_size);
    vorl_pkt_t* packet = PacketFor(entry, payload, &vorl_pkt_t::media);
    s32 ret = VORL_ENOMEMORY;
    if (packet) {
        ret = media->chain.send_to ? media->chain.send_to(media->chain.send_to_context, packet, flags) : VORL_ENOTINITED;
        nettest::DropPacket(packet);
    }
    // The entry taken by get_entry_by_media is put back on every path after the lookup succeeds.
    put_entry(entry);
    return ret;
}

// Holds the stage lock because media_app_recv pops the due queue under the same lock.
s32 media_recv(vorl_media_t* media, vorl_pkt_t* packet, u32) {
    StageState* st = StageOf(media);
    std::lock_guard<std::mutex> guard(st->lock);
    std::string payload = PayloadOf(packet, &vorl_pkt_t::media);
    st->received.push_back(payload);
    // A frame made this way keeps the DueFrame defaults: width 0, height 0 and no high profile.
    if (st->frames_from_packets) st->due.push_back(DueFrame{payload});
    return VORL_OK;
}

s32 media_app_recv(vorl_media_t* media, vorl_frame_t** frame, u32) {
    StageState* st = StageOf(media);
    // The count and on_app_recv both run before the lock is taken, so a hook that pushes into
    // `due` under st->lock does not deadlock.
    st->app_recv_calls++;
    if (st->on_app_recv) st->on_app_recv();
    DueFrame next;
    {
        std::lock_guard<std::mutex> guard(st->lock);
        // An empty queue answers VORL_EAGAIN; frames otherwise come out first in, first out.
        if (st->due.empty()) return VORL_EAGAIN;
        next = st->due.front();
        st->due.pop_front();
    }
    vorl_entry_t* entry = get_entry_by_media(media);
    // Asks for one byte more than the payload. For "abc" it requests 4 bytes and then sets
    // data_size to 3.
    vorl_frame_t* out = vorl_get_entry_frame(entry, static_cast<s32>(next.payload.size()) + 1);
    put_entry(entry);
    if (!out) return VORL_ENOMEMORY;
    memcpy(out->data, next.payload.data(), next.payload.size());
    out->data_size = static_cast<u32>(next.payload.size());
    out->media_type = media->options.media_type;
    out->param.video.width = next.width;
    out->param.video.height = next.height;
    out->param.video.high_profile = next.high_profile;
    *frame = out;
    return VORL_OK;
}

// Each setter stores its arguments before counting, so a scripted failure still leaves the values
// it was handed recorded.
s32 media_set_nack(vorl_media_t* media, BOOL32 enable) {
    StageState* st = StageOf(media);
    st->nack = enable;
    return counted(MediaScript(), kSetNack);
}

s32 media_set_send_ptype(vorl_media_t* media, u32 ptype, u32 nc_ptype, s32 pacms) {
    StageState* st = StageOf(media);
    st->ptype = ptype;
    st->nc_ptype = nc_ptype;
    st->pacms = pacms;
    return counted(MediaScript(), kSetSendPtype);
}

s32 media_set_red(vorl_media_t* media, BOOL32 enable, media_red_cfg_t* cfg) {
    StageState* st = StageOf(media);
    st->red = enable;
    st->red_ptype = cfg->red_ptype;
    return counted(MediaScript(), kSetRed);
}

s32 media_set_red_count(vorl_media_t* media, u32 red_count) {
    StageOf(media)->red_count = red_count;
    return counted(MediaScript(), kSetRedCount);
}

s32 media_set_send_mtu(vorl_media_t* media, u16 mtu) {
    StageOf(media)->mtu = mtu;
    return counted(MediaScript(), kSetSendMtu);
}

s32 media_set_antijit_ver(vorl_media_t* media, u32 version) {
    StageOf(media)->antijit_ver = version;
    return counted(MediaScript(), kSetAntijitVer);
}

s32 media_set_recv_maxdelay(vorl_media_t* media, u8 policy, u32 softlimit, u32 hardlimit) {
    StageState* st = StageOf(media);
    st->maxdelay[0] = policy;
    st->maxdelay[1] = softlimit;
    st->maxdelay[2] = hardlimit;
    return counted(MediaScript(), kSetRecvMaxdelay);
}

// Only the pointers are kept; the stage neither owns nor dereferences them.
s32 media_set_recv_avsync(vorl_media_t* media, vorl_media_t* video, vorl_media_t* audio) {
    StageState* st = StageOf(media);
    st->avsync_video = video;
    st->avsync_audio = audio;
    return counted(MediaScript(), kSetRecvAvsync);
}

// Counted under kSetSyncCfg, with the unsigned type stored as s32.
s32 media_set_sync_type(vorl_media_t* media, u32 sync_type) {
    StageOf(media)->sync_type = static_cast<s32>(sync_type);
    return counted(MediaScript(), kSetSyncCfg);
}

vorl_media_ops_t TestMediaOps() {
    // Value-initialised, so every slot not assigned below stays null.
    vorl_media_ops_t ops{};
    ops.create = media_create;
    ops.destroy = media_destroy;
    ops.start_send = media_op<kStartSend>;
    ops.stop_send = media_op<kStopSend>;
    ops.reset_send = media_op<kResetSend>;
    ops.start_recv = media_op<kStartRecv>;
    ops.stop_recv = media_op<kStopRecv>;
    ops.reset_recv = media_op<kResetRecv>;
    ops.send = media_send;
    ops.recv = media_recv;
    ops.app_recv = media_app_recv;
    ops.set_nack = media_set_nack;
    ops.set_send_ptype = media_set_send_ptype;
    ops.set_red = media_set_red;
    ops.set_red_count = media_set_red_count;
    ops.set_send_mtu = media_set_send_mtu;
    ops.set_antijitbuf_ver = media_set_antijit_ver;
    ops.set_recv_maxdelay = media_set_recv_maxdelay;
    ops.set_recv_avsync = media_set_recv_avsync;
    ops.set_send_sync_type = media_set_sync_type;
    return ops;
}

vorl_media_impl_t g_media_impl = {{"test_media", 1, {nullptr, nullptr}, {0}}, TestMediaOps()};

// ---- the test packetizer ----

s32 pktz_create(vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg) {
    return make_state<PacketizerState>(PacketizerScript(), p, cfg->media_type);
}

s32 pktz_destroy(vorl_packetizer_t* p) { return drop_state<PacketizerState>(PacketizerScript(), p); }

template <Op op>
s32 pktz_op(vorl_packetizer_t*) {
    return counted(PacketizerScript(), op);
}

// Shows the packet to the hooks registered for the inside of packetizers, then passes it.
s32 pktz_pass(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags, s32 point, bool up) {
    // Passes 1 as the last argument of vorl_hook_recv. A VORL_HK_DROP answer stops the packet
    // here, and the next link is never called.
    vorl_entry_t* entry = entry_of_level(p->log_level);
    if (vorl_hook_recv(point, entry, packet, 1) == VORL_HK_DROP) return VORL_HK_DROP;
    // Upward traffic goes to recv_to and downward traffic to send_to, each with its own context.
    data_flow_cb next = up ? p->chain.recv_to : p->chain.send_to;
    void* context = up ? p->chain.recv_to_context : p->chain.send_to_context;
    return next ? next(context, packet, flags) : VORL_ENOTINITED;
}

// Receive runs the HK_POSTPKT hooks and travels up; app_send runs the HK_PREPKT hooks and travels
// down.
s32 pktz_recv(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) { return pktz_pass(p, packet, flags, HK_POSTPKT, true); }
s32 pktz_send(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) { return pktz_pass(p, packet, flags, HK_PREPKT, false); }

// This setter and the next three only store their argument. They are not counted, cannot be failed
// by the script and never change AllCounts.
s32 pktz_enable_rtx(vorl_packetizer_t* p, BOOL32 enable) {
    PacketizerOf(p)->rtx = enable;
    return VORL_OK;
}

s32 pktz_set_avsync_id(vorl_packetizer_t* p, void* id, s32 len) {
    // Copies exactly len bytes, so an id may contain zero bytes.
    PacketizerOf(p)->avsync_id.assign(static_cast<const char*>(id), static_cast<size_t>(len));
    return VORL_OK;
}

s32 pktz_set_rtcp_status(vorl_packetizer_t* p, s32 status) {
    PacketizerOf(p)->rtcp_status = status;
    return VORL_OK;
}

s32 pktz_enable_recv_fec(vorl_packetizer_t* p, BOOL32 enable) {
    PacketizerOf(p)->recv_fec = enable;
    return VORL_OK;
}

s32 pktz_counted(Op op) { return counted(PacketizerScript(), op); }

s32 pktz_set_sourceid(vorl_packetizer_t* p, char* sourceid, s32 len) {
    PacketizerOf(p)->sourceid.assign(sourceid, static_cast<size_t>(len));
    return pktz_counted(kSetSourceid);
}

// Copies `text` into the caller's buffer of *len bytes, *len becoming its length.
s32 give_text(const std::string& text, char* buffer, s32* len, Op op) {
    s32 n = std::min(*len, static_cast<s32>(text.size()));
    memcpy(buffer, text.data(), static_cast<size_t>(n));
    *len = n;
    return pktz_counted(op);
}

s32 pktz_get_sourceid(vorl_packetizer_t* p, char* buffer, s32* len) {
    return give_text(PacketizerOf(p)->sourceid, buffer, len, kGetSourceid);
}

s32 pktz_get_remote_sourceid(vorl_packetizer_t* p, char* buffer, s32* len) {
    return give_text(PacketizerOf(p)->remote_sourceid, buffer, len, kGetRemoteSourceid);
}

s32 pktz_set_rtx(vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg) {
    PacketizerState* st = PacketizerOf(p);
    // A zero or negative ssrc_len keeps an empty string, while rtx_len keeps the raw value.
    st->rtx_ssrc.assign(cfg->rtx_ssrc, cfg->ssrc_len > 0 ? static_cast<size_t>(cfg->ssrc_len) : 0);
    st->rtx_len = cfg->ssrc_len;
    st->rtx_ptype = cfg->rtx_ptype;
    return pktz_counted(kSetRtx);
}

s32 pktz_set_send_ptype(vorl_packetizer_t* p, u32 ptype, u32 nc_ptype) {
    PacketizerOf(p)->send_ptype = ptype;
    PacketizerOf(p)->send_nc_ptype = nc_ptype;
    return pktz_counted(kSetSendPtype);
}

// Answers whatever set_send_ptype stored last, or 0 and 0 before any call.
s32 pktz_get_send_ptype(vorl_packetizer_t* p, u32* ptype, u32* nc_ptype) {
    *ptype = PacketizerOf(p)->send_ptype;
    *nc_ptype = PacketizerOf(p)->send_nc_ptype;
    return pktz_counted(kGetSendPtype);
}

s32 pktz_get_recv_ptype(vorl_packetizer_t* p, u32* ptype, u32* nc_ptype) {
    *ptype = PacketizerOf(p)->recv_ptype;
    *nc_ptype = PacketizerOf(p)->recv_nc_ptype;
    return pktz_counted(kGetRecvPtype);
}

s32 pktz_enable_send_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg) {
    // Shares the `bwe` field with enable_recv_bwe, so whichever of the two ran last is what
    // remains.
    PacketizerOf(p)->bwe = *cfg;
    return pktz_counted(kEnableSendBwe);
}

s32 pktz_set_send_bwe_bitrate(vorl_packetizer_t* p, u32 current_bps) {
    PacketizerOf(p)->bwe_bitrate = current_bps;
    return pktz_counted(kSetSendBweBitrate);
}

// One receiver; a table too small is answered with the count needed.
s32 pktz_get_send_bwe_status(vorl_packetizer_t*, u32* number, vorl_bwe_receiver_t* table) {
    // Counts before the size check, so a too-small table still adds a call. The scripted result is
    // returned only when the table is filled.
    s32 ret = pktz_counted(kGetSendBweStatus);
    if (*number < 1) {
        *number = 1;
        return VORL_ESMALLBUF;
    }
    // The single receiver row always carries the same fixed values.
    table[0] = vorl_bwe_receiver_t{640000, 0, 512000, 0, nullptr};
    *number = 1;
    return ret;
}

s32 pktz_enable_recv_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg) {
    PacketizerOf(p)->bwe = *cfg;
    return pktz_counted(kEnableRecvBwe);
}

s32 pktz_process_send_timers(vorl_packetizer_t* p, u64 now_ms) {
    // Each timer run appends its now_ms, so tests can check both the order and the number of runs.
    PacketizerOf(p)->send_timers.push_back(now_ms);
    return pktz_counted(kProcessSendTimers);
}

// The scripted receivers; a table too small is answered with the count needed.
s32 pktz_get_send_receivers(vorl_packetizer_t* p, u32* number, vorl_send_receiver_t* table) {
    // A scripted failure returns before *number is read or written. With 3 scripted receivers and
    // *number 2, the call sets *number to 3 and answers VORL_ESMALLBUF; with *number 5, it copies
    // 3 rows and sets *number to 3.
    s32 ret = pktz_counted(kGetSendReceivers);
    if (ret != VORL_OK) return ret;
    const std::vector<vorl_send_receiver_t>& receivers = PacketizerOf(p)->receivers;
    u32 count = static_cast<u32>(receivers.size());
    if (count > *number) {
        *number = count;
        return VORL_ESMALLBUF;
    }
    std::copy(receivers.begin(), receivers.end(), table);
    *number = count;
    return VORL_OK;
}

s32 pktz_set_csum_status(vorl_packetizer_t* p, BOOL32 status) {
    PacketizerOf(p)->csum = status;
    return pktz_counted(kSetCsumStatus);
}

s32 pktz_set_send_fec(vorl_packetizer_t* p, vorl_alfec_param_t* param) {
    PacketizerOf(p)->fec = *param;
    return pktz_counted(kSetSendFec);
}

s32 pktz_enable_send_fec(vorl_packetizer_t* p, BOOL32 enable) {
    PacketizerOf(p)->send_fec = enable;
    return pktz_counted(kEnableSendFec);
}

// One entry per reported receiver, as far as the caller's array reaches.
s32 pktz_get_send_fec_state(vorl_packetizer_t* p, vorl_send_fec_status_t* state) {
    // With receiver_nums 1 and fec_receivers 2, only entry 0 is written, as {1000, 1}, and
    // receiver_nums becomes 1.
    u32 n = std::min(state->receiver_nums, PacketizerOf(p)->fec_receivers);
    for (u32 i = 0; i < n; ++i) state->receiver_status[i] = vorl_send_receiver_fec_status_t{1000 + i, 1};
    state->receiver_nums = n;
    state->is_started = PacketizerOf(p)->send_fec;
    return pktz_counted(kGetSendFecState);
}

s32 pktz_get_recv_fec_state(vorl_packetizer_t* p, vorl_recv_fec_status_t* state) {
    state->is_started = PacketizerOf(p)->recv_fec;
    // The decode delay is a fixed answer, not stored state.
    state->max_decode_delay = 120;
    return pktz_counted(kGetRecvFecState);
}

s32 pktz_get_recv_network_status(vorl_packetizer_t* p, vorl_network_status_t* status) {
    *status = PacketizerOf(p)->network;
    return pktz_counted(kGetRecvNetworkStatus);
}

// The scripted id, or the packetizer's own answer that none is known.
s32 pktz_get_remote_avsync_id(vorl_packetizer_t* p, char* buffer, s32* len) {
    PacketizerState* st = PacketizerOf(p);
    // On success, give_text does the copy and the counting. Otherwise the call is counted and the
    // scripted result returned, leaving the buffer and *len untouched.
    if (st->remote_avsync_result == VORL_OK) return give_text(st->remote_avsync_id, buffer, len, kGetRemoteAvsyncId);
    pktz_counted(kGetRemoteAvsyncId);
    return st->remote_avsync_result;
}

s32 pktz_request_keyframe(vorl_packetizer_t*) { return pktz_counted(kRequestKeyframe); }

s32 pktz_set_keyframe_request_cb(vorl_packetizer_t* p) {
    // Copies the callback from the packetizer's configs at call time, so later changes to configs
    // are not seen until the next call.
    PacketizerOf(p)->kf_cb = p->configs.keyframe_request_cb;
    return pktz_counted(kSetKeyframeRequestCb);
}

// Slots the core must answer for itself stay null.
vorl_packetizer_impl_t g_packetizer_impl = [] {
    // Value-initialised, so every op not assigned below stays null.
    vorl_packetizer_impl_t impl{};
    impl.instance.name = "test_packetizer";
    impl.instance.id = 1;
    impl.ops.create = pktz_create;
    impl.ops.destroy = pktz_destroy;
    impl.ops.request_keyframe = pktz_request_keyframe;
    impl.ops.set_keyframe_request_cb = pktz_set_keyframe_request_cb;
    impl.ops.app_send = pktz_send;
    impl.ops.set_sourceid = pktz_set_sourceid;
    impl.ops.get_sourceid = pktz_get_sourceid;
    impl.ops.set_send_ptype = pktz_set_send_ptype;
    impl.ops.get_send_ptype = pktz_get_send_ptype;
    impl.ops.set_rtx = pktz_set_rtx;
    impl.ops.enable_rtx = pktz_enable_rtx;
    impl.ops.set_send_fec = pktz_set_send_fec;
    impl.ops.enable_send_fec = pktz_enable_send_fec;
    impl.ops.enable_recv_fec = pktz_enable_recv_fec;
    impl.ops.process_send_timers = pktz_process_send_timers;
    impl.ops.get_send_receivers = pktz_get_send_receivers;
    impl.ops.get_send_fec_state = pktz_get_send_fec_state;
    impl.ops.get_recv_fec_state = pktz_get_recv_fec_state;
    impl.ops.recv = pktz_recv;
    impl.ops.get_remote_sourceid = pktz_get_remote_sourceid;
    impl.ops.get_recv_ptype = pktz_get_recv_ptype;
    impl.ops.enable_send_bwe = pktz_enable_send_bwe;
    impl.ops.set_send_bwe_bitrate = pktz_set_send_bwe_bitrate;
    impl.ops.get_send_bwe_status = pktz_get_send_bwe_status;
    impl.ops.enable_recv_bwe = pktz_enable_recv_bwe;
    impl.ops.start_send = pktz_op<kStartSend>;
    impl.ops.stop_send = pktz_op<kStopSend>;
    impl.ops.reset_send = pktz_op<kResetSend>;
    impl.ops.start_recv = pktz_op<kStartRecv>;
    impl.ops.stop_recv = pktz_op<kStopRecv>;
    impl.ops.reset_recv = pktz_op<kResetRecv>;
    impl.ops.get_recv_network_status = pktz_get_recv_network_status;
    impl.ops.set_csum_status = pktz_set_csum_status;
    impl.ops.set_avsync_id = pktz_set_avsync_id;
    impl.ops.get_remote_avsync_id = pktz_get_remote_avsync_id;
    impl.ops.set_rtcp_status = pktz_set_rtcp_status;
    return impl;
}();

}  // namespace

void LayerScript::Reset() {
    // Clears results, counts, create totals and the hook. destroyed_on keeps its last value across
    // Reset.
    create_result = VORL_OK;
    for (int i = 0; i < kOpCount; ++i) {
        result[i] = VORL_OK;
        calls[i] = 0;
    }
    created = 0;
    destroyed = 0;
    on_op = nullptr;
}

LayerScript& MediaScript() {
    // One script per layer kind for the whole process, shared by every layer of that kind.
    static LayerScript script;
    return script;
}

LayerScript& PacketizerScript() {
    static LayerScript script;
    return script;
}

// Both casts assume priv was set by make_state. They are only meaningful between a layer's create
// and its destroy.
StageState* StageOf(vorl_media_t* media) { return static_cast<StageState*>(media->priv); }
PacketizerState* PacketizerOf(vorl_packetizer_t* packetizer) { return static_cast<PacketizerState*>(packetizer->priv); }

void RegisterTestLayers() {
    // ASSERT in a void function returns at the first failure, so later registrations are skipped.
    ASSERT_EQ(vorl_init_media(), VORL_OK);
    ASSERT_EQ(vorl_init_packetizer(), VORL_OK);
    // The test's own stand-in takes the real-time payload types and the dynamic type 255.
    packetizer_unregister_impl(webrtc_rtp_template());
    packetizer_unregister_impl(dyn_rtp_template());
    packetizer_unregister_impl(zav_rtp_template());
    s32 ret = media_register_impl(&g_media_impl);
    // VORL_ECONFLICT is accepted so that calling this again in the same process still passes.
    ASSERT_TRUE(ret == VORL_OK || ret == VORL_ECONFLICT);
    ret = packetizer_register_impl(&g_packetizer_impl);
    ASSERT_TRUE(ret == VORL_OK || ret == VORL_ECONFLICT);
}

Counts AllCounts() {
    // Media counts fill indices [0, kOpCount) and packetizer counts fill [kOpCount, 2*kOpCount).
    // Each element is read separately, so the snapshot as a whole is not atomic.
    Counts out{};
    for (int op = 0; op < kOpCount; ++op) {
        out[op] = MediaScript().calls[op].load();
        out[kOpCount + op] = PacketizerScript().calls[op].load();
    }
    return out;
}

vorl_crypt_channel_cfg_t* AnyCryptCfg() {
    // H.235 with a static key; every channel's key buffer is large enough for a read-back.
    static u8 keys[3][VORL_CRYPT_MAX_KEY_LEN];
    static vorl_crypt_channel_cfg_t cfg;
    // Every caller gets the same object, so a new call also resets the configuration returned
    // earlier.
    cfg = vorl_crypt_channel_cfg_t{};
    vorl_crypt_netchannel_cfg_t* channels[] = {&cfg.crypt_rtp, &cfg.crypt_rtcp, &cfg.crypt_rtcp_fb};
    for (int i = 0; i < 3; ++i) {
        channels[i]->key_cfg.key = keys[i];
        channels[i]->key_cfg.key_len = VORL_CRYPT_MAX_KEY_LEN;
    }
    cfg.crypt_rtp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
    // Only the RTP channel gets packet, key and algorithm types; the RTCP channels get just their
    // key buffers.
    cfg.crypt_rtp.key_cfg.key_type = VORL_CRYPT_KEY_STATIC;
    cfg.crypt_rtp.cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
    return &cfg;
}

void InstanceTest::SetUp() {
    StartLibrary();
    // The scripts are reset after the library starts, so each test body starts from zero counts
    // and VORL_OK results.
    MediaScript().Reset();
    PacketizerScript().Reset();
}

void InstanceTest::TearDown() {
    // Destroys every recorded handle, including invalid ones, and ignores the results.
    for (VORL_HANDLE handle : handles_) vorl_destroy_instance(handle);
}

VORL_HANDLE InstanceTest::Create(u32 send_type, u32 recv_type) {
    VORL_HANDLE handle = vorl_create_rt_instance(send_type, recv_type);
    EXPECT_NE(handle, VORL_INVALID_HANDLE);
    handles_.push_back(handle);
    return handle;
}

void ExpectResultsPerHalf(const std::vector<HalfRow>& rows, VORL_HANDLE sender, VORL_HANDLE receiver) {
    // Creates and destroys an instance to obtain a handle that no longer maps to any instance.
    VORL_HANDLE gone = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_H264);
    ASSERT_EQ(vorl_destroy_instance(gone), VORL_OK);
    for (const HalfRow& row : rows) {
        SCOPED_TRACE(row.name);
        struct Side {
            VORL_HANDLE handle;
            s32 expected;
        };
        // The sender, the receiver and the stale handle are each tried with their own expected
        // result.
        for (Side side : {Side{sender, row.send_only}, Side{receiver, row.recv_only}, Side{gone, VORL_EPARAM}}) {
            Counts before = AllCounts();
            EXPECT_EQ(row.call(side.handle), side.expected) << "handle " << side.handle;
            // When a call is expected to fail, every count of both layer kinds must stay as it
            // was, so the failing call reached no layer. Counts are not compared on success.
            if (side.expected != VORL_OK) {
                EXPECT_EQ(AllCounts(), before) << "handle " << side.handle;
            }
        }
    }
}

void StartLibrary() {
    static testsupport::TempDir* dir = new testsupport::TempDir;  // outlives the log file
    // Overwrites any VORL_LOG_DIR already in the environment.
    setenv("VORL_LOG_DIR", dir->path().c_str(), 1);
    // Registration comes before vorl_init, and vorl_init then registers the real-time packetizers
    // again, which is why they are removed a second time below.
    RegisterTestLayers();
    ASSERT_EQ(vorl_init(), VORL_OK);
    // The start-up registers the real-time packetizer again, behind the test's stand-in:
    // a stand-in told to refuse must leave the request refused.
    packetizer_unregister_impl(webrtc_rtp_template());
    packetizer_unregister_impl(dyn_rtp_template());
    packetizer_unregister_impl(zav_rtp_template());
}

void WithWriterLock(vorl_entry_t* entry, const std::function<void()>& fn) {
    // The lock is taken and released around fn, so fields written in fn change together for
    // readers holding the reader lock.
    SDL_RwlockWrlock(entry->rwlock);
    fn();
    SDL_RwlockUnlock(entry->rwlock);
}

size_t FrameSink::count() {
    std::lock_guard<std::mutex> guard(lock);
    return payloads.size();
}

std::vector<std::string> FrameSink::Payloads() {
    std::lock_guard<std::mutex> guard(lock);
    return payloads;
}

s32 FrameSink::Callback(vorl_frame_t* frame, void* context) {
    // The context is the FrameSink that SetFrameSink installed.
    auto* sink = static_cast<FrameSink*>(context);
    {
        std::lock_guard<std::mutex> guard(sink->lock);
        sink->payloads.emplace_back(reinterpret_cast<const char*>(frame->data), frame->data_size);
        sink->video.push_back(frame->param.video);
    }
    // `also` runs after the lock is released, so it may call count() or Payloads() without
    // deadlocking.
    if (sink->also) sink->also(frame);
    return VORL_OK;
}

void SetFrameSink(VORL_HANDLE handle, FrameSink* sink) {
    // EntryRef puts the entry back when this function returns, after the callback fields are
    // written.
    EntryRef entry(handle);
    ASSERT_NE(entry.get(), nullptr);
    WithWriterLock(entry.get(), [&] {
        // Both fields are written under one writer lock, so a reader never sees the callback
        // paired with a different context.
        entry->async_recv_cb = FrameSink::Callback;
        entry->async_recv_cb_ext = sink;
    });
}

namespace {

VORL_HANDLE create_started(u32 send_type, u32 recv_type) {
    // Runs from the member initialiser, so the library is started before handle_ is made. entry_
    // is declared after handle_ and so looks up the fresh handle.
    StartLibrary();
    return vorl_create_rt_instance(send_type, recv_type);
}

}  // namespace

ChainRig::ChainRig(u32 send_type, u32 recv_type) : handle_(create_started(send_type, recv_type)), entry_(handle_) {
    EXPECT_NE(handle_, VORL_INVALID_HANDLE);
    // When the lookup fails, no channel is bound, and the destructor skips destroying the
    // instance.
    if (!entry_.get()) return;
    // Binds each channel id from SEND_DATA_CHANNEL to RECV_FB_CHANNEL. locals_ is indexed id - 1.
    for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) Bind(id);
    EXPECT_EQ(vorl_skip_aqos(handle_, TRUE), VORL_OK);
}

void ChainRig::Bind(s32 id) {
    // Channels without an adapter keep a zeroed local address.
    if (!entry_netchannel(entry(), id)->adapter) return;
    locals_[id - 1] = nettest::Loopback(AF_INET, testsupport::FreePort());
    vorl_netaddr_t send_to = out.addr();
    vorl_netaddr_t take_from = peer.addr();
    // Channels up to SEND_FB_CHANNEL get `out` as their single remote, and only the receive data
    // channel gets `peer` as its single source.
    bool sending = id <= SEND_FB_CHANNEL;
    bool data_in = id == RECV_DATA_CHANNEL;
    ASSERT_EQ(vorl_set_netparam(handle_, id, VORL_UDP_TRANSPORT), VORL_OK);
    ASSERT_EQ(vorl_set_entry_addr(handle_, id, &locals_[id - 1], sending ? &send_to : nullptr,
                                  data_in ? &take_from : nullptr, sending ? 1 : 0, data_in ? 1 : 0),
              VORL_OK);
}

ChainRig::~ChainRig() {
    // Destroys the instance only when construction found its entry.
    if (!entry_.get()) return;
    EXPECT_EQ(vorl_destroy_instance(handle_), VORL_OK);
}

vorl_netaddr_t FreeLoopback(int family) { return nettest::Loopback(family, testsupport::FreePort(family)); }

bool PortIsFree(const vorl_netaddr_t& addr) {
    // A socket that cannot be opened counts as "not free", so the answer errs on the busy side.
    int fd = socket(addr.addr.staddr.ss_family, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    bool free = bind(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.addr_len) == 0;
    close(fd);
    return free;
}

bool KeepaliveInstalled(vorl_nadp_t* adapter) {
    // The header is followed by 64 bytes of room, and data_len tells the adapter how much room
    // there is.
    struct {
        vorl_kpalive_hdr_t hdr;
        u8 room[64];
    } cfg{};
    cfg.hdr.data_len = sizeof(cfg.room);
    // Only the return code is used; the keepalive data read back is ignored.
    return nadp_get_keepalive(adapter, reinterpret_cast<vorl_kpalive_cfg_t*>(&cfg)) == VORL_OK;
}

s32 RefOf(vorl_entry_t* entry) { return vorl_atomic_read(&entry->ref); }

vorl_pkt_t* PacketFor(vorl_entry_t* entry, const std::string& payload, vorl_pkt_layer_info_t vorl_pkt_t::*layer) {
    // Always asks the pool for VORL_PKT_MAX_DATA and writes the payload at the packet's
    // data_offset.
    vorl_pkt_t* packet = vorl_alloc_entry_pkt(entry, VORL_PKT_MAX_DATA);
    if (!packet) return nullptr;
    memcpy(packet->data + packet->data_offset, payload.data(), payload.size());
    (packet->*layer).d = packet->data + packet->data_offset;
    (packet->*layer).len = static_cast<s32>(payload.size());
    packet->pkt_source = PKT_FROM_APP;
    // Sets one reference for the caller, who is responsible for dropping it.
    vorl_atomic_set(&packet->ref, 1);
    return packet;
}

std::string PayloadOf(const vorl_pkt_t* packet, vorl_pkt_layer_info_t vorl_pkt_t::*layer) {
    const vorl_pkt_layer_info_t& view = packet->*layer;
    // A null window or a length of zero or less yields an empty string.
    if (!view.d || view.len <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(view.d), static_cast<size_t>(view.len));
}

}  // namespace coretest
