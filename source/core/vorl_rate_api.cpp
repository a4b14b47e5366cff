// The exported rate, FEC, key-frame and status functions: fronts that find the layer of
// the right half (shaper of the send data adapter, media stage, packetizer, transports)
// and forward; the statistics record is gathered here.
#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_log.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_api_call.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_netchannel_ops.h"
#include "source/media/vorl_media.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/transport/vorl_transport.h"

namespace {

// `call` on the send data adapter under the reader lock; VORL_ENOTINITED without one.
template <typename Call>
s32 with_send_adapter(vorl_entry_t* entry, Call call) {
    return vorl_read_locked(entry, [&](vorl_entry_t* e) -> s32 {
        // The callback runs while the reader lock is held, so it must not take the instance's
        // writer lock itself or it would wait on its own reader.
        vorl_nadp_t* adapter = e->send.data_net->adapter;
        return adapter ? call(adapter) : VORL_ENOTINITED;
    });
}

s32 get_tos(vorl_entry_t* entry, u8* tos) {
    if (!tos) return VORL_EPARAM;
    return vorl_read_locked(entry, [&](vorl_entry_t* e) -> s32 {
        // An instance with a send packetizer reads the option from the send data channel's
        // transport; a receive-only one reads it from the receive feedback channel's transport,
        // the one it sends feedback on.
        vorl_transport_t* trans = e->send.packetizer ? e->send.data_net->transport : e->recv.fb_net->transport;
        if (!trans) return VORL_ENOTINITED;
        u32 value = 0;
        u32 length = sizeof(value);
        // The option is read under the transport's own lock as well as the instance's reader lock.
        SDL_RwlockRdlock(trans->lock);
        s32 ret = transport_get_option(trans, TRANS_OPT_TOS, &value, &length);
        SDL_RwlockUnlock(trans->lock);
        *tos = static_cast<u8>(value & 0xFFu);
        // Only the low byte of the option is kept, and *tos is written even when the read fails,
        // so the caller must check the returned code before trusting it.
        return ret;
    });
}

s32 set_send_bandwidth(vorl_entry_t* entry, vorl_bw_cfg_t* cfg) {
    // The _locked variants below do the work for callers that already hold the reader lock; these
    // wrappers take it for a caller that holds none.
    return vorl_read_locked(entry, [&](vorl_entry_t* e) { return vorl_set_send_bandwidth_locked(e, cfg); });
}

s32 get_send_bandwidth(vorl_entry_t* entry, vorl_bw_cfg_t* cfg) {
    return vorl_read_locked(entry, [&](vorl_entry_t* e) { return vorl_get_send_bandwidth_locked(e, cfg); });
}

// `op` on the receive media stage under the reader lock; `absent` without a receive half.
template <typename... Args>
s32 recv_media_op(vorl_entry_t* entry, s32 absent, s32 (*op)(vorl_media_t*, Args...), Args... args) {
    return vorl_read_locked(entry, [&](vorl_entry_t* e) -> s32 {
        // Both the receive packetizer and the receive stage must exist; the code for a missing
        // half comes from the caller, so vorl_set_recv_maxdelay answers VORL_ENOTSUPP and
        // vorl_set_recv_postprocess_flag answers VORL_EPARAM.
        if (!e->recv.packetizer || !e->recv.media_parse) return absent;
        return op(e->recv.media_parse, args...);
    });
}

// The frame of a call whose missing half ends it before the exit line: the reference is
// dropped without any further trace.
template <typename Body>
s32 run_without_exit_line(VORL_HANDLE handle, const char* func, int line, BOOL32 send, Body body) {
    vorl_entry_t* entry = vorl_api_get_entry(handle, func, line);
    if (!entry) return VORL_EPARAM;
    // The packetizer is pinned only to prove that the requested half exists; it is released at
    // once, so the body must find and lock whatever it uses itself.
    vorl_packetizer_t* packetizer = entry_pin_packetizer(entry, send);
    if (!packetizer) {
        put_entry(entry);
        return VORL_ENOTSUPP;
    }
    packetizer_put(packetizer);
    return vorl_api_put_entry(entry, body(entry), func, line);
}

s32 set_send_fec(vorl_entry_t* entry, vorl_alfec_param_t* param) {
    // The parameter record is checked before the lock is taken, so a null record costs no locking.
    if (!param) return VORL_EPARAM;
    return vorl_read_locked(entry, [&](vorl_entry_t* e) -> s32 {
        // A request without a loss rate or an overhead budget asks for nothing.
        if (param->anti_drop_rate == 0 || param->max_bandwidth_overhead == 0) return VORL_OK;
        return packetizer_set_send_fec(e->send.packetizer, param);
    });
}

// `packetizer` is the send half's, held by the caller; null gives VORL_EPARAM.
s32 get_send_receivers(vorl_entry_t* entry, vorl_packetizer_t* packetizer, u32* number, vorl_send_receiver_t* table) {
    if (!number || !table) return VORL_EPARAM;
    // A null packetizer, as on a receive-only instance, is reported as VORL_EPARAM like a bad
    // argument.
    s32 ret = packetizer ? packetizer_get_send_receivers(packetizer, number, table) : VORL_EPARAM;
    if (ret == VORL_OK) {
        VORL_LOG_STATE(&entry->log_level, entry->handle, "number=%u\n", *number);
    } else {
        *number = 0;
        VORL_LOG_STATE(&entry->log_level, entry->handle, "packetizer_get_send_receivers failed(ret=%d)\n", ret);
    }
    return ret;
}

s32 set_rtcp_status(vorl_entry_t* entry, s32 status) {
    vorl_packetizer_t* p = entry_pin_packetizer(entry, TRUE);
    // The send half is preferred: on an instance with both halves only the send packetizer gets
    // the status, and the receive packetizer is used only when there is no send one.
    if (!p) p = entry_pin_packetizer(entry, FALSE);
    if (!p) return VORL_EPARAM;
    s32 ret = packetizer_set_rtcp_status(p, status);
    packetizer_put(p);
    return ret;
}

// The send fields: frames from the send stage, packets from the send data adapter.
s32 send_statis(vorl_entry_t* e, vorl_statistic_t* st) {
    vorl_media_t* stage = e->send.media_parse;
    if (!stage) return VORL_EPARAM;
    netmodules_statis_t frames{};
    netmodules_statis_t sync_frames{};
    // The frame fields are written before the adapter is checked, so a missing adapter returns
    // VORL_EPARAM with the frame counts already filled in.
    media_get_send_frames_statis(stage, &frames);
    media_get_sync_send_frames_statis(stage, &sync_frames);
    // The 64-bit packet counts are narrowed to the record's u32 fields and wrap beyond 4294967295.
    st->send_frames = static_cast<u32>(frames.packets);
    st->send_frame_errors = frames.errors;
    st->sync_send_frames = static_cast<u32>(sync_frames.packets);
    st->sync_send_frame_errors = sync_frames.errors;
    vorl_nadp_t* adapter = e->send.data_net->adapter;
    if (!adapter) return VORL_EPARAM;
    netmodules_statis_t net{};
    netmodules_statis_t app{};
    nadp_get_send_statis(adapter, &net);
    nadp_get_app_send_statis(adapter, &app);
    // Packets sent on the network path and on the application path are summed into one count, and
    // their errors into one drop count.
    st->send_packets = static_cast<u32>(net.packets + app.packets);
    st->send_drops = net.errors + app.errors;
    return VORL_OK;
}

// The receive fields: packets from the receive packetizer, frames and packet errors from
// the receive stage.
s32 recv_statis(vorl_entry_t* e, vorl_statistic_t* st) {
    netmodules_statis_t data{};
    // get_statis calls this only when the receive packetizer exists, so it is used here without a
    // check.
    packetizer_get_recv_data_statis(e->recv.packetizer, &data);
    st->recv_packets = static_cast<u32>(data.packets);
    st->recv_packet_drops = data.errors;
    // Packets rebuilt from FEC repairs: the one count of FEC's work the record can carry
    // (left unwritten, the field would say FEC never did anything).
    u64 rebuilt = 0;
    if (packetizer_get_recv_fec_rebuilt(e->recv.packetizer, &rebuilt) == VORL_OK)
        st->recv_fec_pacets = static_cast<u32>(rebuilt);
    vorl_media_t* stage = e->recv.media_parse;
    // A missing stage returns VORL_EPARAM with the packet fields already written.
    if (!stage) return VORL_EPARAM;
    netmodules_statis_t frames{};
    netmodules_statis_t packets{};
    media_get_recv_frames_statis(stage, &frames);
    media_get_recv_pkts_statis(stage, &packets);
    st->recv_frames = static_cast<u32>(frames.packets);
    // Received and dropped less the stage's packet errors, but never below 0: a channel
    // rebuild (a source or payload-type switch) zeroes the packetizer's counts a moment
    // before the stage's, and in between the difference wrapped to about 4.29e9.
    const s64 repaired = static_cast<s64>(st->recv_packets) + st->recv_packet_drops - static_cast<s64>(packets.errors);
    // For example, 1000 received plus 20 dropped less 5 stage errors gives 1015; with 1100 stage
    // errors the sum is -80, which is clamped to 0.
    const u32 clamped = repaired <= 0 ? 0u : repaired >= UINT32_MAX ? UINT32_MAX : static_cast<u32>(repaired);
    // The field never falls below recv_packets: in the second example it reports 1000 rather than
    // 0.
    st->recv_rtx_packets = clamped > st->recv_packets ? clamped : st->recv_packets;
    return VORL_OK;
}

s32 get_statis(vorl_entry_t* entry, vorl_statistic_t* statis) {
    if (!statis) return VORL_EPARAM;
    return vorl_read_locked(entry, [&](vorl_entry_t* e) -> s32 {
        // An instance with a send packetizer reports only the send fields, even if it also has a
        // receive packetizer.
        if (e->send.packetizer) return send_statis(e, statis);
        if (e->recv.packetizer) return recv_statis(e, statis);
        // With neither half, the call succeeds and leaves the record exactly as the caller passed
        // it.
        return VORL_OK;
    });
}

s32 get_epid(vorl_entry_t* entry, u64* rtp_id, u64* rtcp_id) {
    if (!rtp_id || !rtcp_id) return VORL_EPARAM;
    return vorl_read_locked(entry, [&](vorl_entry_t* e) {
        *rtp_id = e->rtp_epid;
        *rtcp_id = e->rtcp_epid;
        return VORL_OK;
    });
}

}  // namespace

// The send policy's figures, with the instance's reader lock held by the caller.
s32 vorl_get_send_bandwidth_locked(vorl_entry_t* entry, vorl_bw_cfg_t* cfg) {
    if (!entry || !cfg) return VORL_EPARAM;
    vorl_nadp_t* adapter = entry->send.data_net->adapter;
    if (!adapter) return VORL_ENOTINITED;
    vorl_aqos_cfg_t aqos{};
    s32 ret = nadp_get_aqos(adapter, &aqos);
    // *cfg is written only when the adapter answers VORL_OK; the fields map in order as bw, max_bw
    // and max_burst_bw.
    if (ret == VORL_OK) *cfg = vorl_bw_cfg_t{aqos.bw, aqos.max_bw, aqos.max_burst_bw};
    return ret;
}

s32 vorl_set_send_bandwidth_locked(vorl_entry_t* entry, const vorl_bw_cfg_t* cfg) {
    if (!entry || !cfg) return VORL_EPARAM;
    vorl_nadp_t* adapter = entry->send.data_net->adapter;
    if (!adapter) return VORL_ENOTINITED;
    // The mapping is the same as in the getter, so a value read and written back unchanged reaches
    // the adapter unchanged.
    vorl_aqos_cfg_t aqos{cfg->bw, cfg->max_bw, cfg->max_burst_bw};
    return nadp_set_aqos(adapter, &aqos);
}

s32 vorl_get_send_receivers_locked(vorl_entry_t* entry, u32* number, vorl_send_receiver_t* table) {
    if (!entry) return VORL_EPARAM;
    // The send packetizer is used directly without pinning: the caller's reader lock keeps it in
    // place for the call.
    return get_send_receivers(entry, entry->send.packetizer, number, table);
}

// ---- shaper, type of service and media settings ----

extern "C" s32 vorl_set_tos(VORL_HANDLE handle, u8 tos) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        // The type of service goes to all four channels, from send data through receive feedback.
        // Each result is ignored, so a channel without an adapter or transport is skipped and the
        // call always answers VORL_OK. vorl_set_channel_tos takes the writer lock itself, which is
        // why this lambda holds no lock.
        for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) vorl_set_channel_tos(e, id, tos);
        return VORL_OK;
    });
}

extern "C" s32 vorl_get_tos(VORL_HANDLE handle, u8* tos) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_tos(e, tos); });
}

extern "C" s32 vorl_set_send_bandwidth(VORL_HANDLE handle, vorl_bw_cfg_t* cfg) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_send_bandwidth(e, cfg); });
}

extern "C" s32 vorl_get_send_bandwidth(VORL_HANDLE handle, vorl_bw_cfg_t* cfg) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_send_bandwidth(e, cfg); });
}

extern "C" s32 vorl_set_send_maxdelay(VORL_HANDLE handle, u32 warndelay, u32 maxdelay) {
    // The delay pair is built before the handle is looked up and reaches the adapter by reference.
    vorl_delay_cfg_t cfg{warndelay, maxdelay};
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return with_send_adapter(e, [&](vorl_nadp_t* adapter) { return nadp_set_aqos_delay(adapter, &cfg); });
    });
}

extern "C" s32 vorl_set_send_media_bitrate(VORL_HANDLE handle, u32 bitrate) {
    return run_without_exit_line(handle, __func__, __LINE__, TRUE, [&](vorl_entry_t* e) {
        // Setting the send bitrate takes the writer lock, not the reader lock the getters use.
        return vorl_write_locked(e, [&](vorl_entry_t* l) { return media_set_send_bitrate(l->send.media_parse, bitrate); });
    });
}

extern "C" s32 vorl_set_antijit_ver(VORL_HANDLE handle, u32 version) {
    return run_without_exit_line(handle, __func__, __LINE__, FALSE, [&](vorl_entry_t* e) {
        // The stage is referenced for the call: the instance lock stays free.
        vorl_media_t* stage = entry_pin_media(e, FALSE);
        s32 ret = media_set_antijit_ver(stage, version);
        media_put(stage);
        return ret;
    });
}

extern "C" s32 vorl_set_recv_maxdelay(VORL_HANDLE handle, u8 policy, u32 softlimit, u32 hardlimit) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return recv_media_op(e, VORL_ENOTSUPP, media_set_recv_maxdelay, policy, softlimit, hardlimit);
    });
}

extern "C" s32 vorl_set_recv_postprocess_flag(VORL_HANDLE handle, u16 flag) {
    return VORL_API_RUN(handle,
                        [&](vorl_entry_t* e) { return recv_media_op(e, VORL_EPARAM, media_set_recv_postprocess_flag, flag); });
}

// ---- receive decryption, FEC, RTP and RTCP ----

extern "C" s32 vorl_enable_recv_crypt(VORL_HANDLE handle, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) -> s32 {
        // Disabling needs no configuration, so cfg may be null only when enable is false.
        if (enable && !cfg) return VORL_EPARAM;
        // FALSE selects the receive half's packetizer, which stays pinned while the lambda runs.
        return vorl_pinned_packetizer(e, FALSE,
                                      [&](vorl_packetizer_t* p) { return packetizer_enable_recv_crypt(p, enable, cfg); });
    });
}

extern "C" s32 vorl_get_recv_crypt_cfg(VORL_HANDLE handle, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) -> s32 {
        if (!enable || !cfg) return VORL_EPARAM;
        return vorl_pinned_packetizer(e, FALSE,
                                      [&](vorl_packetizer_t* p) { return packetizer_get_recv_crypt_cfg(p, enable, cfg); });
    });
}

extern "C" s32 vorl_set_send_fec(VORL_HANDLE handle, vorl_alfec_param_t* param) {
    return VORL_API_RUN_ROUTINE(handle, [&](vorl_entry_t* e) { return set_send_fec(e, param); }, VORL_ENOTSUPP);
}

extern "C" BOOL32 vorl_is_send_fec_enabled(VORL_HANDLE handle) {
    // The result starts FALSE, so an invalid handle, a missing send half or any failure all read
    // as disabled, and no error code reaches the caller.
    BOOL32 enabled = FALSE;
    vorl_api_run_quiet(handle, [&](vorl_entry_t* e) {
        return vorl_locked_packetizer(e, TRUE, [&](vorl_packetizer_t* p) {
            // The flag is read atomically because the packetizer can change it outside this lock.
            enabled = __atomic_load_n(&p->configs.fec_enable, __ATOMIC_RELAXED);
            return VORL_OK;
        });
    });
    return enabled;
}

extern "C" s32 vorl_enable_send_fec(VORL_HANDLE handle, BOOL32 enable) {
    return VORL_API_RUN_ROUTINE(
        handle,
        [&](vorl_entry_t* e) {
            return vorl_pinned_packetizer(e, TRUE, [&](vorl_packetizer_t* p) { return packetizer_enable_send_fec(p, enable); });
        },
        VORL_ENOTSUPP);
}

extern "C" s32 vorl_enable_recv_fec(VORL_HANDLE handle, BOOL32 enable) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return vorl_pinned_packetizer(e, FALSE, [&](vorl_packetizer_t* p) { return packetizer_enable_recv_fec(p, enable); });
    });
}

extern "C" s32 vorl_get_send_fec_state(VORL_HANDLE handle, vorl_send_fec_status_t* fec_state) {
    return vorl_api_run_quiet(handle, [&](vorl_entry_t* e) -> s32 {
        if (!fec_state) return VORL_EPARAM;
        // A record that asks for no receivers is answered VORL_OK without the packetizer being
        // touched.
        if (fec_state->receiver_nums == 0) return VORL_OK;
        return vorl_locked_packetizer(
            e, TRUE, [&](vorl_packetizer_t* p) { return packetizer_get_send_fec_state(p, fec_state); }, true);
    });
}

extern "C" s32 vorl_get_recv_fec_state(VORL_HANDLE handle, vorl_recv_fec_status_t* fec_state) {
    return vorl_api_run_quiet(handle, [&](vorl_entry_t* e) -> s32 {
        if (!fec_state) return VORL_EPARAM;
        return vorl_locked_packetizer(
            e, FALSE, [&](vorl_packetizer_t* p) { return packetizer_get_recv_fec_state(p, fec_state); }, true);
    });
}

extern "C" s32 vorl_set_simulate_recv_fec_error_status(VORL_HANDLE handle, u32 flag) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return vorl_write_locked(e, [&](vorl_entry_t* l) -> s32 {
            // The receive packetizer is checked under the same writer lock that holds it in place
            // for the call.
            if (!l->recv.packetizer) return VORL_EPARAM;
            return packetizer_set_simulate_recv_fec_error_status(l->recv.packetizer, flag);
        });
    });
}

extern "C" s32 vorl_get_send_receivers(VORL_HANDLE handle, u32* number, vorl_send_receiver_t* table) {
    return VORL_API_RUN_ROUTINE(
        handle,
        [&](vorl_entry_t* e) -> s32 {
            // The arguments are checked before pinning, so a bad argument costs no reference.
            if (!number || !table) return VORL_EPARAM;
            // A receive-only instance gets a null packetizer here, which get_send_receivers turns
            // into VORL_EPARAM with *number zeroed.
            vorl_packetizer_t* packetizer = entry_pin_packetizer(e, TRUE);
            s32 ret = get_send_receivers(e, packetizer, number, table);
            packetizer_put(packetizer);
            return ret;
        },
        VORL_ENOTSUPP, VORL_ENOTINITED);
}

extern "C" s32 vorl_set_rtcp_status(VORL_HANDLE handle, s32 status) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_rtcp_status(e, status); });
}

extern "C" s32 vorl_set_send_remote_pt(VORL_HANDLE handle, u32 pt) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return vorl_pinned_packetizer(e, TRUE, [&](vorl_packetizer_t* p) { return packetizer_set_send_remote_pt(p, pt); });
    });
}

// ---- key frames, status and identities ----

extern "C" s32 vorl_request_keyframe(VORL_HANDLE handle) {
    return vorl_api_run_quiet(handle, [](vorl_entry_t* e) {
        // The key-frame request goes out through the receive half, toward the sender of the
        // stream.
        return vorl_locked_packetizer(e, FALSE, packetizer_request_keyframe, true);
    });
}

extern "C" s32 vorl_set_keyframe_request_cb(VORL_HANDLE handle, vorl_keyframe_request_cb callback, void* context) {
    return vorl_api_run_quiet(handle, [&](vorl_entry_t* e) {
        // The request callback is installed on the send half, the side that produces key frames.
        return vorl_locked_packetizer(
            e, TRUE, [&](vorl_packetizer_t* p) { return packetizer_set_keyframe_request_cb(p, callback, context); }, true);
    });
}

extern "C" s32 vorl_respond_keyframe_request(VORL_HANDLE handle) {
    return vorl_api_run_quiet(handle, [](vorl_entry_t* e) {
        // The response is also made on the send half.
        return vorl_locked_packetizer(e, TRUE, packetizer_respond_keyframe_request, true);
    });
}

extern "C" s32 vorl_get_recv_network_status(VORL_HANDLE handle, vorl_network_status_t* status) {
    return VORL_API_RUN_ROUTINE(
        handle,
        [&](vorl_entry_t* e) {
            return vorl_read_locked(e, [&](vorl_entry_t* l) {
                return packetizer_get_recv_network_status(l->recv.packetizer, status);
            });
        },
        VORL_ENOTINITED);
}

extern "C" s32 vorl_get_statis(VORL_HANDLE handle, vorl_statistic_t* statis) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_statis(e, statis); });
}

extern "C" s32 vorl_get_epid(VORL_HANDLE handle, u64* rtp_id, u64* rtcp_id) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_epid(e, rtp_id, rtcp_id); });
}

// The instance keeps the ids its packetizers produce.
extern "C" s32 vorl_set_epid(VORL_HANDLE, u64, u64) { return VORL_OK; }

extern "C" s32 vorl_get_remote_avsync_id(VORL_HANDLE handle, char* id, s32* len) {
    return VORL_API_RUN_ROUTINE(
        handle,
        [&](vorl_entry_t* e) -> s32 {
            // *len must come in positive, as the size of the caller's id buffer.
            if (!id || !len || *len <= 0) return VORL_EPARAM;
            return vorl_pinned_packetizer(
                e, FALSE, [&](vorl_packetizer_t* p) { return packetizer_get_remote_avsync_id(p, id, len); });
        },
        VORL_ENOTINITED, VORL_ENOTEXIST);
}
