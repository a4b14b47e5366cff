// The packetizer registry and the generic front of every packetizer.
#include "source/packetizer/vorl_packetizer.h"

#include "source/common/vorl_layer.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_clock.h"

BOOL32 fec_disable = FALSE;
BOOL32 fec_force_start = TRUE;
BOOL32 fec_enable_mp = TRUE;
BOOL32 fec_mp_decodable_only = TRUE;
const vorl_alfec_param_t default_video_fec_param = {FALSE, 5, 25, 0, 100, 0};
const vorl_alfec_param_t default_audio_fec_param = {TRUE, 20, 150, 0, 100, 0};

namespace {

vorl_layer_registry<vorl_packetizer_t, vorl_packetizer_impl_t, vorl_packetizer_cfg_t> g_registry;

void prepare(vorl_packetizer_t* p, const vorl_packetizer_cfg_t* cfg) {
    p->configs.media_type = cfg->media_type;
    p->configs.packetizer_type = cfg->packetizer_type;
    p->configs.version = cfg->version;
    p->configs.channel_id = cfg->channel_id;
    p->configs.send = cfg->send;
}

// An optional operation under the writer or reader lock; `absent` when it is missing.
template <typename... Args>
s32 call_op(vorl_packetizer_t* p, bool write, s32 absent, s32 (*vorl_packetizer_ops_t::*op)(vorl_packetizer_t*, Args...),
            Args... args) {
    return vorl_layer_locked(p, write, [&]() -> s32 { return p->ops.*op ? (p->ops.*op)(p, args...) : absent; });
}

// A setting the packetizer keeps itself, stored under the writer lock.
template <typename T>
s32 store_config(vorl_packetizer_t* p, T vorl_packetizer_configs_t::*field, T value) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        p->configs.*field = value;
        return VORL_OK;
    });
}

// A direction's crypt settings from the implementation; without the operation the
// direction reports encryption off and VORL_ENOTINITED.
typedef s32 (*crypt_cfg_op)(vorl_packetizer_t*, BOOL32*, vorl_crypt_channel_cfg_t*);

s32 get_crypt_cfg(vorl_packetizer_t* p, crypt_cfg_op vorl_packetizer_ops_t::*op, BOOL32* enable,
                  vorl_crypt_channel_cfg_t* cfg) {
    if (!p || !enable || !cfg) return VORL_EPARAM;
    return vorl_layer_locked(p, false, [&]() -> s32 {
        if (p->ops.*op) return (p->ops.*op)(p, enable, cfg);
        *enable = FALSE;
        return VORL_ENOTINITED;
    });
}

// Start or stop of one direction: `enabled` follows a successful operation.
s32 switch_direction(vorl_packetizer_t* p, s32 (*vorl_packetizer_ops_t::*op)(vorl_packetizer_t*), BOOL32 enabled) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        s32 ret = p->ops.*op ? (p->ops.*op)(p) : VORL_OK;
        if (ret == VORL_OK) p->enabled = enabled;
        return ret;
    });
}

// The reset of one direction: its key-frame counters always, its statistics when the
// implementation's reset succeeded.
s32 reset_direction(vorl_packetizer_t* p, bool send) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        s32 (*reset)(vorl_packetizer_t*) = send ? p->ops.reset_send : p->ops.reset_recv;
        s32 ret = reset ? reset(p) : VORL_OK;
        u32* counters[2] = {send ? &p->kf_req_cb_cnt : &p->kf_req_cnt,
                            send ? &p->kf_req_cb_ratelimit_cnt : &p->kf_req_ratelimit_cnt};
        for (u32* counter : counters) *counter = 0;
        if (ret != VORL_OK) return ret;
        if (send) {
            p->send_data = netmodules_statis_t{};
            p->send_fb = netmodules_statis_t{};
            p->next_check_cap_us = 0;
            p->min_rtt = 0;
        } else {
            p->recv_data = netmodules_statis_t{};
            p->recv_fb = netmodules_statis_t{};
            p->last_report_capability_ts = 0;
        }
        return ret;
    });
}

}  // namespace

s32 vorl_init_packetizer(void) { return g_registry.init(); }
s32 packetizer_register_impl(vorl_packetizer_impl_t* impl) { return g_registry.add(impl); }
s32 packetizer_unregister_impl(vorl_packetizer_impl_t* impl) { return g_registry.del(impl); }

vorl_packetizer_t* packetizer_create_instance(const vorl_packetizer_cfg_t* cfg) {
    return g_registry.create(cfg, prepare);
}

s32 packetizer_destroy_instance(vorl_packetizer_t* p) {
    s32 ret = vorl_layer_destroy(p);
    return ret == VORL_EPARAM || ret == VORL_EBUSY ? ret : VORL_OK;
}

void packetizer_get(vorl_packetizer_t* p) { vorl_layer_get(p); }
void packetizer_put(vorl_packetizer_t* p) { vorl_layer_put(p, packetizer_destroy_instance); }

s32 packetizer_set_sendto_cb(vorl_packetizer_t* p, data_flow_cb callback, void* context) {
    return vorl_layer_set_link(p, TRUE, callback, context);
}

s32 packetizer_set_recvto_cb(vorl_packetizer_t* p, data_flow_cb callback, void* context) {
    return vorl_layer_set_link(p, FALSE, callback, context);
}

s32 packetizer_start_send(vorl_packetizer_t* p) { return switch_direction(p, &vorl_packetizer_ops_t::start_send, TRUE); }
s32 packetizer_stop_send(vorl_packetizer_t* p) { return switch_direction(p, &vorl_packetizer_ops_t::stop_send, FALSE); }
s32 packetizer_start_recv(vorl_packetizer_t* p) { return switch_direction(p, &vorl_packetizer_ops_t::start_recv, TRUE); }
s32 packetizer_stop_recv(vorl_packetizer_t* p) { return switch_direction(p, &vorl_packetizer_ops_t::stop_recv, FALSE); }

s32 packetizer_reset_send(vorl_packetizer_t* p) { return reset_direction(p, true); }
s32 packetizer_reset_recv(vorl_packetizer_t* p) { return reset_direction(p, false); }

s32 packetizer_recv(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) {
    if (!p || !packet) return VORL_EPARAM;
    packet->pkt.d = packet->trans.d;
    packet->pkt.len = packet->trans.len;
    packet->pkt.ts = packet->adapter.ts;
    return vorl_layer_locked(p, false, [&]() -> s32 {
        if (p->ops.recv) return p->ops.recv(p, packet, flags);
        return p->chain.recv_to ? p->chain.recv_to(p->chain.recv_to_context, packet, flags) : VORL_ENOTINITED;
    });
}

s32 packetizer_app_send(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) {
    if (!p || !packet) return VORL_EPARAM;
    packet->pkt.d = packet->media.d;
    packet->pkt.len = packet->media.len;
    packet->pkt.ts = vorl_current_ts_us();
    return call_op(p, false, VORL_ENOTSUPP, &vorl_packetizer_ops_t::send, packet, flags);
}

s32 packetizer_enable_rtx(vorl_packetizer_t* p, BOOL32 enable) {
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::enable_rtx, enable);
}

s32 packetizer_set_avsync_id(vorl_packetizer_t* p, void* id, s32 len) {
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_avsync_id, id, len);
}

s32 packetizer_set_rtcp_status(vorl_packetizer_t* p, s32 status) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        s32 ret = p->ops.set_rtcp_status ? p->ops.set_rtcp_status(p, status) : VORL_OK;
        p->configs.rtcp_status = status;
        return ret;
    });
}

s32 packetizer_set_send_remote_pt(vorl_packetizer_t* p, u32 pt) {
    return store_config(p, &vorl_packetizer_configs_t::send_remote_pt, pt);
}

s32 packetizer_enable_recv_fec(vorl_packetizer_t* p, BOOL32 enable) {
    if (!p) return VORL_EPARAM;
    if (fec_disable) return VORL_ENOTSUPP;
    return vorl_layer_locked(p, true, [&]() -> s32 {
        p->configs.fec_enable = enable;
        return p->ops.enable_recv_fec ? p->ops.enable_recv_fec(p, enable) : VORL_OK;
    });
}

// ---- stream parameters ----

// Every version is accepted and nothing changes: the packetizers speak one bitstream.
s32 packetizer_get_pkt_version(vorl_packetizer_t*, u32*) { return VORL_OK; }
s32 packetizer_set_pkt_version(vorl_packetizer_t*, u32*) { return VORL_OK; }

s32 packetizer_set_sourceid(vorl_packetizer_t* p, char* sourceid, s32 len) {
    if (!sourceid || len <= 0) return VORL_EPARAM;
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_sourceid, sourceid, len);
}

s32 packetizer_get_sourceid(vorl_packetizer_t* p, char* buffer, s32* len) {
    if (!buffer || !len || *len <= 0) return VORL_EPARAM;
    return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_sourceid, buffer, len);
}

s32 packetizer_get_remote_sourceid(vorl_packetizer_t* p, char* buffer, s32* len) {
    if (!buffer || !len || *len <= 0) return VORL_EPARAM;
    return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_remote_sourceid, buffer, len);
}

s32 packetizer_set_rtx(vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg) {
    if (!cfg) return VORL_EPARAM;
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_rtx, cfg);
}

s32 packetizer_set_send_ptype(vorl_packetizer_t* p, u32 ptype, u32 nc_ptype) {
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_send_ptype, ptype, nc_ptype);
}

s32 packetizer_get_send_ptype(vorl_packetizer_t* p, u32* ptype, u32* nc_ptype) {
    if (!ptype || !nc_ptype) return VORL_EPARAM;
    return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_send_ptype, ptype, nc_ptype);
}

s32 packetizer_get_recv_ptype(vorl_packetizer_t* p, u32* ptype, u32* nc_ptype) {
    if (!ptype || !nc_ptype) return VORL_EPARAM;
    return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_recv_ptype, ptype, nc_ptype);
}

s32 packetizer_enable_send_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg) {
    if (!p || !cfg) return VORL_EPARAM;
    return vorl_layer_locked(p, true, [&]() -> s32 {
        vorl_pkt_bwe_cfg_t* bwe = &p->configs.bwe;
        u32 codec_bps = bwe->cfg.sender.codec_bps;  // the encoder's rate is not part of the request
        bwe->send = TRUE;
        bwe->enable = cfg->enable;
        bwe->cfg.sender = cfg->cfg.sender;
        bwe->cfg.sender.codec_bps = codec_bps;
        return p->ops.enable_send_bwe ? p->ops.enable_send_bwe(p, cfg) : VORL_ENOTSUPP;
    });
}

s32 packetizer_set_send_bwe_bitrate(vorl_packetizer_t* p, u32 current_bps) {
    // The store needs the writer lock: the send path reads the record under the reader lock.
    return vorl_layer_locked(p, true, [&]() -> s32 {
        p->configs.bwe.cfg.sender.codec_bps = current_bps;
        return p->ops.set_send_bwe_bitrate ? p->ops.set_send_bwe_bitrate(p, current_bps) : VORL_ENOTSUPP;
    });
}

s32 packetizer_get_send_bwe_status(vorl_packetizer_t* p, u32* number, vorl_bwe_receiver_t* table) {
    if (!number || !table) return VORL_EPARAM;
    return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_send_bwe_status, number, table);
}

s32 packetizer_enable_recv_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg) {
    if (!p || !cfg) return VORL_EPARAM;
    return vorl_layer_locked(p, true, [&]() -> s32 {
        p->configs.bwe.send = FALSE;
        p->configs.bwe.enable = cfg->enable;
        return p->ops.enable_recv_bwe ? p->ops.enable_recv_bwe(p, cfg) : VORL_ENOTSUPP;
    });
}

s32 packetizer_enable_send_crypt(vorl_packetizer_t* p, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg) {
    if (enable && !cfg) return VORL_EPARAM;
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::enable_send_crypt, enable, cfg);
}

s32 packetizer_get_send_crypt_cfg(vorl_packetizer_t* p, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg) {
    return get_crypt_cfg(p, &vorl_packetizer_ops_t::get_send_crypt_cfg, enable, cfg);
}

u32 packetizer_get_sync_type(vorl_packetizer_t* p) {
    u32 type = VORL_SYNC_TYPE_NONE;
    vorl_layer_locked(p, false, [&]() -> s32 {
        type = p->configs.sync_type;
        return VORL_OK;
    });
    return type;
}

// ---- send timers, FEC, key frames and status ----

u32 g_kf_req_ratelimit_ms = 1000;
u32 g_kf_rsp_ratelimit_ms = 500;

s32 packetizer_get_send_receivers(vorl_packetizer_t* p, u32* number, vorl_send_receiver_t* table) {
    if (!number || !table) return VORL_EPARAM;
    return call_op(p, false, VORL_ENOTSUPP, &vorl_packetizer_ops_t::get_send_receivers, number, table);
}

s32 packetizer_set_sync_cfg(vorl_packetizer_t* p, vorl_sync_cfg_t* cfg) {
    if (!p || !cfg) return VORL_EPARAM;
    if (cfg->sync_type != VORL_SYNC_TYPE_NONE && cfg->sync_group_id[0] == '\0') {
        VORL_LOG_ERROR(p->log_level, -1, "[h=%d] sync_group_id strlen is 0\n", static_cast<int>(p->configs.channel_id));
        return VORL_EPARAM;
    }
    return vorl_layer_locked(p, true, [&]() -> s32 {
        u32 current = p->configs.sync_type;
        if (current != VORL_SYNC_TYPE_NONE && cfg->sync_type != VORL_SYNC_TYPE_NONE &&
            current != static_cast<u32>(cfg->sync_type))
            return VORL_EBUSY;
        s32 ret = p->ops.set_sync_cfg ? p->ops.set_sync_cfg(p, cfg) : VORL_OK;
        if (ret == VORL_OK) p->configs.sync_type = cfg->sync_type;
        return ret;
    });
}

s32 packetizer_set_csum_status(vorl_packetizer_t* p, BOOL32 status) {
    return call_op(p, true, VORL_OK, &vorl_packetizer_ops_t::set_csum_status, status);
}

s32 packetizer_enable_strip_rtp_ex(vorl_packetizer_t* p, BOOL32 enable) {
    return store_config(p, &vorl_packetizer_configs_t::strip_rtp_ex, enable);
}

s32 packetizer_enable_recv_crypt(vorl_packetizer_t* p, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg) {
    if (enable && !cfg) return VORL_EPARAM;
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::enable_recv_crypt, enable, cfg);
}

s32 packetizer_get_recv_crypt_cfg(vorl_packetizer_t* p, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg) {
    return get_crypt_cfg(p, &vorl_packetizer_ops_t::get_recv_crypt_cfg, enable, cfg);
}

s32 packetizer_set_send_fec(vorl_packetizer_t* p, vorl_alfec_param_t* param) {
    if (!param) return VORL_EPARAM;
    return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_send_fec, param);
}

s32 packetizer_enable_send_fec(vorl_packetizer_t* p, BOOL32 enable) {
    if (!p) return VORL_EPARAM;
    if (fec_disable) return VORL_ENOTSUPP;
    return vorl_layer_locked(p, true, [&]() -> s32 {
        p->configs.fec_enable = enable;
        return p->ops.enable_send_fec ? p->ops.enable_send_fec(p, enable) : VORL_ENOTSUPP;
    });
}

s32 packetizer_get_send_fec_state(vorl_packetizer_t* p, vorl_send_fec_status_t* state) {
    if (!state) return VORL_EPARAM;
    return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_send_fec_state, state);
}

s32 packetizer_get_recv_fec_state(vorl_packetizer_t* p, vorl_recv_fec_status_t* state) {
    if (!state) return VORL_EPARAM;
    return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_recv_fec_state, state);
}

s32 packetizer_set_simulate_recv_fec_error_status(vorl_packetizer_t* p, u32 flag) {
    return store_config(p, &vorl_packetizer_configs_t::simulate_error, flag);
}

s32 packetizer_get_recv_data_statis(vorl_packetizer_t* p, netmodules_statis_t* statis) {
    if (!statis) return VORL_EPARAM;
    return vorl_layer_locked(p, false, [&]() -> s32 {
        *statis = p->recv_data;
        return VORL_OK;
    });
}

s32 packetizer_get_recv_network_status(vorl_packetizer_t* p, vorl_network_status_t* status) {
    if (!status) return VORL_EPARAM;
    return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_recv_network_status, status);
}

s32 packetizer_get_remote_avsync_id(vorl_packetizer_t* p, char* buffer, s32* len) {
    if (!p || !buffer || !len || *len <= 0) return VORL_EPARAM;
    return vorl_layer_locked(p, false, [&]() -> s32 {
        if (p->ops.get_remote_avsync_id) return p->ops.get_remote_avsync_id(p, buffer, len);
        buffer[0] = '\0';
        *len = 0;
        return VORL_OK;
    });
}

s32 packetizer_request_keyframe(vorl_packetizer_t* p) {
    return vorl_layer_locked(p, false, [&]() -> s32 {
        s32 handle = p->configs.channel_id;
        u64 now = vorl_current_ts_us() / 1000;
        VORL_LOG_STATE(p->log_level, handle, "[h=%d] request keyframe! now=%llu\n", static_cast<int>(handle),
                       static_cast<unsigned long long>(now));
        // Requests run under the reader lock, several at once: the counters are atomic.
        __atomic_add_fetch(&p->kf_req_cnt, 1, __ATOMIC_RELAXED);
        u64 last = __atomic_load_n(&p->last_kf_req_ms, __ATOMIC_RELAXED);
        if (last != 0 && now - last <= g_kf_req_ratelimit_ms) {
            VORL_LOG_STATE(p->log_level, handle, "[h=%d] keyframe request is ratelimited!\n", static_cast<int>(handle));
            __atomic_add_fetch(&p->kf_req_ratelimit_cnt, 1, __ATOMIC_RELAXED);
            return VORL_ERATELIMIT;
        }
        if (!p->ops.request_keyframe) return VORL_OK;
        s32 ret = p->ops.request_keyframe(p);
        if (ret == VORL_OK) __atomic_store_n(&p->last_kf_req_ms, now, __ATOMIC_RELAXED);
        return ret;
    });
}

s32 packetizer_set_keyframe_request_cb(vorl_packetizer_t* p, vorl_keyframe_request_cb callback, void* context) {
    return vorl_layer_locked(p, true, [&]() -> s32 {
        if (p->kf_req_cb == callback && p->kf_req_cb_ctx == context) return VORL_OK;
        p->kf_req_cb = callback;
        p->kf_req_cb_ctx = context;
        return p->ops.set_keyframe_request_cb ? p->ops.set_keyframe_request_cb(p, callback, context) : VORL_OK;
    });
}

s32 packetizer_respond_keyframe_request(vorl_packetizer_t* p) {
    return vorl_layer_locked(p, false, [&]() -> s32 {
        if (p->kf_req_cb) p->kf_req_cb(p->kf_req_cb_ctx);
        return VORL_OK;
    });
}
