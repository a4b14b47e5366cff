// The packetizer registry and the generic front of every packetizer.
#include "source/packetizer/vorl_packetizer.h"
#include "source/packetizer/vorl_packetizer_trace.h"
#include "source/packetizer/dynamic/dyn_rtp.h"
#include "source/packetizer/rtpv1/zav_rtp.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"

#include "source/common/vorl_layer.h"
#include "source/common/vorl_registry.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_clock.h"

// When TRUE, packetizer_enable_recv_fec and packetizer_enable_send_fec return VORL_ENOTSUPP before
// looking at the packetizer.
BOOL32 fec_disable = FALSE;
BOOL32 fec_force_start = TRUE;
BOOL32 fec_enable_mp = TRUE;
BOOL32 fec_mp_decodable_only = TRUE;
const vorl_alfec_param_t default_video_fec_param = {FALSE, 5, 25, 0, 100, 0};
const vorl_alfec_param_t default_audio_fec_param = {TRUE, 20, 150, 0, 100, 0};

namespace {

// Holds the registered implementations and builds packetizers. vorl_init_packetizer initialises it
// before any stack init runs.
vorl_layer_registry<vorl_packetizer_t, vorl_packetizer_impl_t, vorl_packetizer_cfg_t> g_registry;

// The inits run at start-up, in trial order; the security layer's comes last.
struct LayerInit {
    s32 (*init)(void);
    const char* failure; /* printed with the code */
};
// The stacks run in table order and stop at the first failure, so a failing stack also leaves the
// security registries uninitialised.
const LayerInit kInits[] = {
    {dyn_rtp_init, "init dynamic rtp stack failed with %d\n"},
    {webrtc_rtp_init, "init webrtc rtp stack failed with %d\n"},
    {zav_rtp_init, "init zav rtp stack failed with %d\n"},
    {vorl_init_sec, "init security failed with %d\n"},
};

// Rebuilds the creation request from the five fields that prepare stored, so re-selection offers
// each template the same request as the original creation.
vorl_packetizer_cfg_t request_of(const vorl_packetizer_t* p) {
    return vorl_packetizer_cfg_t{p->configs.media_type, p->configs.packetizer_type, p->configs.version,
                                 p->configs.channel_id, p->configs.send};
}

// Re-selection: the template's table goes in first, as at creation, so that its create
// sees it; the packetizer keeps its own when no template accepts.
struct Reselect {
    vorl_packetizer_t* p;
    vorl_packetizer_cfg_t cfg;
};

// The candidate's ops are installed before its create runs, so that create sees them. On success
// the packetizer also takes the template's name. On failure the saved ops come back, leaving the
// packetizer as it was for the next candidate.
bool reselect_impl(Reselect* offer, vorl_packetizer_impl_t* impl) {
    vorl_packetizer_ops_t previous = offer->p->ops;
    offer->p->ops = impl->ops;
    if (impl->ops.create(offer->p, &offer->cfg) == VORL_OK) {
        offer->p->instance.name = impl->instance.name;
        return true;
    }
    offer->p->ops = previous;
    return false;
}

// Runs as the creation hook. It copies exactly the five request fields that request_of later reads
// back.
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
    // The operation runs with the lock held. A missing operation returns `absent` without being
    // called: setters pass VORL_ENOTSUPP, most getters pass VORL_OK.
    return vorl_layer_locked(p, write, [&]() -> s32 { return p->ops.*op ? (p->ops.*op)(p, args...) : absent; });
}

// A setting the packetizer keeps itself, stored under the writer lock.
template <typename T>
s32 store_config(vorl_packetizer_t* p, T vorl_packetizer_configs_t::*field, T value) {
    // For settings with no implementation hook. The write happens under the writer lock, so
    // readers under the reader lock see either the old or the new value.
    return vorl_layer_locked(p, true, [&]() -> s32 {
        p->configs.*field = value;
        return VORL_OK;
    });
}

// Start or stop of one direction: `enabled` follows a successful operation.
s32 switch_direction(vorl_packetizer_t* p, s32 (*vorl_packetizer_ops_t::*op)(vorl_packetizer_t*), BOOL32 enabled) {
    // A missing operation counts as success. The single `enabled` flag, shared by send and
    // receive, changes only when the result is VORL_OK.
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
        // The direction chooses both the hook and the counters: send clears the callback key-frame
        // counters, receive the request counters.
        s32 (*reset)(vorl_packetizer_t*) = send ? p->ops.reset_send : p->ops.reset_recv;
        s32 ret = reset ? reset(p) : VORL_OK;
        vorl_packetizer_configs_t& c = p->configs;
        u32* counters[2] = {send ? &c.kf_req_cb_cnt : &c.kf_req_cnt,
                            send ? &c.kf_req_cb_ratelimit_cnt : &c.kf_req_ratelimit_cnt};
        // The counters are zeroed with atomic stores before the result is checked, so even a
        // failed reset clears them.
        for (u32* counter : counters) __atomic_store_n(counter, 0u, __ATOMIC_RELAXED);
        if (ret != VORL_OK) return ret;
        if (send) {
            // Send statistics, the capability check time and min_rtt are cleared only after a
            // successful reset.
            p->statis.send_data = netmodules_statis_t{};
            p->statis.send_fb = netmodules_statis_t{};
            c.next_check_cap_us = 0;
            c.min_rtt = 0;
        } else {
            p->statis.recv_data = netmodules_statis_t{};
            p->statis.recv_fb = netmodules_statis_t{};
            c.last_report_capability_ts = 0;
        }
        return ret;
    });
}

}  // namespace

// The registry comes first. The first failing stack init is printed with its own format string and
// its code is returned; later inits do not run.
s32 vorl_init_packetizer(void) {
    s32 ret = g_registry.init();
    if (ret != VORL_OK) return ret;
    for (const LayerInit& step : kInits) {
        ret = step.init();
        if (ret != VORL_OK) {
            vorl_print(step.failure, static_cast<int>(ret));
            return ret;
        }
    }
    return VORL_OK;
}

s32 packetizer_register_impl(vorl_packetizer_impl_t* impl) {
    // An implementation must have destroy. A null impl is passed on to the registry unchecked.
    if (impl && !impl->ops.destroy) return VORL_EPARAM;
    return g_registry.add(impl);
}
s32 packetizer_unregister_impl(vorl_packetizer_impl_t* impl) { return g_registry.del(impl); }

vorl_packetizer_t* packetizer_create_instance(const vorl_packetizer_cfg_t* cfg) {
    return g_registry.create(cfg, prepare);
}

// Under the writer lock, the registered implementations are offered the packetizer's request in
// order, and the first to accept wins. With none, VORL_ENOTSUPP is returned and the packetizer
// keeps its previous ops.
s32 packetizer_create_instance_impl(vorl_packetizer_t* p) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!p) return VORL_EPARAM;
        return vorl_layer_locked(p, true, [&]() -> s32 {
            Reselect offer{p, request_of(p)};
            return g_registry.impls.first([&](vorl_packetizer_impl_t* impl) { return reselect_impl(&offer, impl); })
                       ? VORL_OK
                       : VORL_ENOTSUPP;
        });
    });
}

s32 packetizer_destroy_instance(vorl_packetizer_t* p) {
    // Crypt objects still enabled go with the packetizer: nothing else would free them.
    if (p && vorl_atomic_read(&p->instance.ref) == 0) packetizer_release_crypt(p);
    s32 ret = vorl_layer_destroy(p);
    // Only VORL_EPARAM and VORL_EBUSY reach the caller; any other result of vorl_layer_destroy is
    // reported as VORL_OK.
    return ret == VORL_EPARAM || ret == VORL_EBUSY ? ret : VORL_OK;
}

void packetizer_get(vorl_packetizer_t* p) { vorl_layer_get(p); }
// packetizer_destroy_instance is the final release, so dropping the last reference also releases
// the crypt objects.
void packetizer_put(vorl_packetizer_t* p) { vorl_layer_put(p, packetizer_destroy_instance); }

s32 packetizer_set_sendto_cb(vorl_packetizer_t* p, data_flow_cb callback, void* context) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return vorl_layer_set_link(p, TRUE, callback, context);
    });
}

s32 packetizer_set_recvto_cb(vorl_packetizer_t* p, data_flow_cb callback, void* context) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return vorl_layer_set_link(p, FALSE, callback, context);
    });
}

s32 packetizer_start_send(vorl_packetizer_t* p) {
    return PKTZ_TRACED(p, [&]() -> s32 { return switch_direction(p, &vorl_packetizer_ops_t::start_send, TRUE); });
}
s32 packetizer_stop_send(vorl_packetizer_t* p) {
    return PKTZ_TRACED(p, [&]() -> s32 { return switch_direction(p, &vorl_packetizer_ops_t::stop_send, FALSE); });
}
s32 packetizer_start_recv(vorl_packetizer_t* p) {
    return PKTZ_TRACED(p, [&]() -> s32 { return switch_direction(p, &vorl_packetizer_ops_t::start_recv, TRUE); });
}
s32 packetizer_stop_recv(vorl_packetizer_t* p) {
    return PKTZ_TRACED(p, [&]() -> s32 { return switch_direction(p, &vorl_packetizer_ops_t::stop_recv, FALSE); });
}

s32 packetizer_reset_send(vorl_packetizer_t* p) {
    return PKTZ_TRACED(p, [&]() -> s32 { return reset_direction(p, true); });
}
s32 packetizer_reset_recv(vorl_packetizer_t* p) {
    return PKTZ_TRACED(p, [&]() -> s32 { return reset_direction(p, false); });
}

// The packetizer-layer view is set from the transport view and the adapter timestamp before the
// lock is taken. Receiving holds only the reader lock. Without a recv operation the packet goes
// straight to the receive link, and VORL_ENOTINITED is returned when no link is set.
s32 packetizer_recv(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!p || !packet) return VORL_EPARAM;
        packet->pkt.d = packet->trans.d;
        packet->pkt.len = packet->trans.len;
        packet->pkt.ts = packet->adapter.ts;
        return vorl_layer_locked(p, false, [&]() -> s32 {
            if (p->ops.recv) return p->ops.recv(p, packet, flags);
            return p->chain.recv_to ? p->chain.recv_to(p->chain.recv_to_context, packet, flags) : VORL_ENOTINITED;
        });
    }, VORL_ENOTINITED, VORL_HK_DROP, VORL_ERATELIMIT, VORL_EREPLAY);
}

// The packetizer view is the media view stamped with the current time in microseconds. Sends share
// the reader lock, and a missing app_send gives VORL_ENOTSUPP.
s32 packetizer_app_send(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!p || !packet) return VORL_EPARAM;
        packet->pkt.d = packet->media.d;
        packet->pkt.len = packet->media.len;
        packet->pkt.ts = vorl_current_ts_us();
        return call_op(p, false, VORL_ENOTSUPP, &vorl_packetizer_ops_t::app_send, packet, flags);
    }, VORL_HK_DROP, VORL_ENOTINITED);
}

s32 packetizer_enable_rtx(vorl_packetizer_t* p, BOOL32 enable) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::enable_rtx, enable);
    });
}

s32 packetizer_set_avsync_id(vorl_packetizer_t* p, void* id, s32 len) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_avsync_id, id, len);
    });
}

// rtcp_status is stored even when the implementation fails, and a missing operation counts as
// success.
s32 packetizer_set_rtcp_status(vorl_packetizer_t* p, s32 status) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return vorl_layer_locked(p, true, [&]() -> s32 {
            s32 ret = p->ops.set_rtcp_status ? p->ops.set_rtcp_status(p, status) : VORL_OK;
            p->configs.rtcp_status = status;
            return ret;
        });
    });
}

s32 packetizer_set_send_remote_pt(vorl_packetizer_t* p, u32 pt) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return store_config(p, &vorl_packetizer_configs_t::send_remote_pt, pt);
    });
}

// fec_enable, the same field the send side writes, is stored before the hook and kept even when
// the hook fails. A missing hook is VORL_OK here, whereas packetizer_enable_send_fec returns
// VORL_ENOTSUPP.
s32 packetizer_enable_recv_fec(vorl_packetizer_t* p, BOOL32 enable) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (fec_disable) return VORL_ENOTSUPP;
        if (!p) return VORL_EPARAM;
        return vorl_layer_locked(p, true, [&]() -> s32 {
            __atomic_store_n(&p->configs.fec_enable, enable, __ATOMIC_RELAXED);
            return p->ops.enable_recv_fec ? p->ops.enable_recv_fec(p, enable) : VORL_OK;
        });
    });
}

// ---- stream parameters ----

// Every version is accepted and nothing changes: the packetizers speak one bitstream.
s32 packetizer_get_pkt_version(vorl_packetizer_t*, u32*) { return VORL_OK; }
s32 packetizer_set_pkt_version(vorl_packetizer_t*, u32*) { return VORL_OK; }

s32 packetizer_set_sourceid(vorl_packetizer_t* p, char* sourceid, s32 len) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        // Arguments are checked before the lock, so a bad call never waits for it.
        if (!sourceid || len <= 0) return VORL_EPARAM;
        return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_sourceid, sourceid, len);
    });
}

s32 packetizer_get_sourceid(vorl_packetizer_t* p, char* buffer, s32* len) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        // *len brings the buffer size and must be positive. A missing operation leaves the buffer
        // untouched and still returns VORL_OK.
        if (!buffer || !len || *len <= 0) return VORL_EPARAM;
        return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_sourceid, buffer, len);
    }, VORL_ENOTINITED);
}

s32 packetizer_get_remote_sourceid(vorl_packetizer_t* p, char* buffer, s32* len) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!buffer || !len || *len <= 0) return VORL_EPARAM;
        return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_remote_sourceid, buffer, len);
    }, VORL_ENOTINITED);
}

s32 packetizer_set_rtx(vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!cfg) return VORL_EPARAM;
        return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_rtx, cfg);
    });
}

s32 packetizer_get_rtx(vorl_packetizer_t* p, vorl_pkt_rtx_cfg_t* cfg) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!cfg) return VORL_EPARAM;
        return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_rtx, cfg);
    });
}

s32 packetizer_set_remote_sourceid(vorl_packetizer_t* p, char* sourceid, s32 len) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!sourceid || len <= 0) return VORL_EPARAM;
        return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_remote_sourceid, sourceid, len);
    });
}

s32 packetizer_set_recv_ptype(vorl_packetizer_t* p, u32 ptype, u32 nc_ptype) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_recv_ptype, ptype, nc_ptype);
    });
}

s32 packetizer_set_send_ptype(vorl_packetizer_t* p, u32 ptype, u32 nc_ptype) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_send_ptype, ptype, nc_ptype);
    });
}

s32 packetizer_get_send_ptype(vorl_packetizer_t* p, u32* ptype, u32* nc_ptype) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!ptype || !nc_ptype) return VORL_EPARAM;
        return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_send_ptype, ptype, nc_ptype);
    });
}

s32 packetizer_get_recv_ptype(vorl_packetizer_t* p, u32* ptype, u32* nc_ptype) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!ptype || !nc_ptype) return VORL_EPARAM;
        return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_recv_ptype, ptype, nc_ptype);
    });
}

s32 packetizer_enable_send_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!p || !cfg) return VORL_EPARAM;
        return vorl_layer_locked(p, true, [&]() -> s32 {
            // bwe->send marks the stored configuration as a sender's. It is updated even when the
            // implementation has no hook and VORL_ENOTSUPP is returned.
            vorl_pkt_bwe_cfg_t* bwe = &p->configs.bwe;
            u32 codec_bps = bwe->cfg.sender.codec_bps;  // the encoder's rate is not part of the request
            bwe->send = TRUE;
            bwe->enable = cfg->enable;
            bwe->cfg.sender = cfg->cfg.sender;
            bwe->cfg.sender.codec_bps = codec_bps;
            return p->ops.enable_send_bwe ? p->ops.enable_send_bwe(p, cfg) : VORL_ENOTSUPP;
        });
    });
}

s32 packetizer_set_send_bwe_bitrate(vorl_packetizer_t* p, u32 current_bps) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        // Reader lock like the send path that reads it: the store is atomic.
        return vorl_layer_locked(p, false, [&]() -> s32 {
            __atomic_store_n(&p->configs.bwe.cfg.sender.codec_bps, current_bps, __ATOMIC_RELAXED);
            return p->ops.set_send_bwe_bitrate ? p->ops.set_send_bwe_bitrate(p, current_bps) : VORL_ENOTSUPP;
        });
    }, VORL_ENOTSUPP);
}

s32 packetizer_get_send_bwe_status(vorl_packetizer_t* p, u32* number, vorl_bwe_receiver_t* table) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!number || !table) return VORL_EPARAM;
        return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_send_bwe_status, number, table);
    });
}

s32 packetizer_enable_recv_bwe(vorl_packetizer_t* p, vorl_pkt_bwe_cfg_t* cfg) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!p || !cfg) return VORL_EPARAM;
        // Only the direction and the enable flag change; the stored sender settings, codec_bps
        // included, stay as they were.
        return vorl_layer_locked(p, true, [&]() -> s32 {
            p->configs.bwe.send = FALSE;
            p->configs.bwe.enable = cfg->enable;
            return p->ops.enable_recv_bwe ? p->ops.enable_recv_bwe(p, cfg) : VORL_ENOTSUPP;
        });
    });
}



// type starts as VORL_SYNC_TYPE_NONE and is returned unchanged when the locked body does not run,
// since the lock's result is discarded.
u32 packetizer_get_sync_type(vorl_packetizer_t* p) {
    u32 type = VORL_SYNC_TYPE_NONE;
    vorl_layer_locked(p, false, [&]() -> s32 {
        type = p->configs.sync_type;
        return VORL_OK;
    });
    return type;
}

// ---- send timers, FEC, key frames and status ----


s32 packetizer_get_send_receivers(vorl_packetizer_t* p, u32* number, vorl_send_receiver_t* table) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!number || !table) return VORL_EPARAM;
        // Unlike the other getters, a missing operation here is VORL_ENOTSUPP.
        return call_op(p, false, VORL_ENOTSUPP, &vorl_packetizer_ops_t::get_send_receivers, number, table);
    }, VORL_ENOTSUPP, VORL_ENOTINITED);
}


s32 packetizer_set_csum_status(vorl_packetizer_t* p, BOOL32 status) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        // A missing operation counts as success, so the call never fails for lack of support.
        return call_op(p, true, VORL_OK, &vorl_packetizer_ops_t::set_csum_status, status);
    });
}

s32 packetizer_enable_strip_rtp_ex(vorl_packetizer_t* p, BOOL32 enable) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return store_config(p, &vorl_packetizer_configs_t::strip_rtp_ex, enable);
    });
}



s32 packetizer_set_send_fec(vorl_packetizer_t* p, vorl_alfec_param_t* param) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!param) return VORL_EPARAM;
        // param is checked before the lock; a missing operation gives VORL_ENOTSUPP.
        return call_op(p, true, VORL_ENOTSUPP, &vorl_packetizer_ops_t::set_send_fec, param);
    }, VORL_ENOTSUPP);
}

s32 packetizer_enable_send_fec(vorl_packetizer_t* p, BOOL32 enable) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        // fec_disable is tested before p, so with FEC disabled even a null packetizer gets
        // VORL_ENOTSUPP.
        if (fec_disable) return VORL_ENOTSUPP;
        if (!p) return VORL_EPARAM;
        return vorl_layer_locked(p, true, [&]() -> s32 {
            __atomic_store_n(&p->configs.fec_enable, enable, __ATOMIC_RELAXED);
            return p->ops.enable_send_fec ? p->ops.enable_send_fec(p, enable) : VORL_ENOTSUPP;
        });
    });
}

s32 packetizer_get_send_fec_state(vorl_packetizer_t* p, vorl_send_fec_status_t* state) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!state) return VORL_EPARAM;
        // The caller's state is left untouched when the implementation keeps no FEC state, yet
        // VORL_OK is returned.
        return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_send_fec_state, state);
    });
}

s32 packetizer_get_recv_fec_state(vorl_packetizer_t* p, vorl_recv_fec_status_t* state) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!state) return VORL_EPARAM;
        return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_recv_fec_state, state);
    });
}

s32 packetizer_set_simulate_recv_fec_error_status(vorl_packetizer_t* p, u32 flag) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        // The flag is only stored here; the hooks and functions shown here never read it.
        return store_config(p, &vorl_packetizer_configs_t::simulate_error, flag);
    });
}

namespace {

// out is checked before the lock. The whole record is copied under the reader lock, so it is one
// consistent snapshot with respect to writers.
s32 copy_statis(vorl_packetizer_t* p, netmodules_statis_t pkt_statis_t::*which, netmodules_statis_t* out) {
    if (!out) return VORL_EPARAM;
    return vorl_layer_locked(p, false, [&]() -> s32 {
        *out = p->statis.*which;
        return VORL_OK;
    });
}

}  // namespace

s32 packetizer_get_send_data_statis(vorl_packetizer_t* p, netmodules_statis_t* out) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return copy_statis(p, &pkt_statis_t::send_data, out);
    });
}
s32 packetizer_get_send_fb_statis(vorl_packetizer_t* p, netmodules_statis_t* out) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return copy_statis(p, &pkt_statis_t::send_fb, out);
    });
}
s32 packetizer_get_recv_data_statis(vorl_packetizer_t* p, netmodules_statis_t* out) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return copy_statis(p, &pkt_statis_t::recv_data, out);
    });
}
s32 packetizer_get_recv_fec_rebuilt(vorl_packetizer_t* p, u64* rebuilt) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!rebuilt) return VORL_EPARAM;
        return vorl_layer_locked(p, false, [&]() -> s32 {
            *rebuilt = __atomic_load_n(&p->statis.recv_fec_rebuilt, __ATOMIC_RELAXED);
            return VORL_OK;
        });
    });
}
s32 packetizer_get_recv_fb_statis(vorl_packetizer_t* p, netmodules_statis_t* out) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return copy_statis(p, &pkt_statis_t::recv_fb, out);
    });
}

s32 packetizer_get_recv_network_status(vorl_packetizer_t* p, vorl_network_status_t* status) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!status) return VORL_EPARAM;
        return call_op(p, false, VORL_OK, &vorl_packetizer_ops_t::get_recv_network_status, status);
    }, VORL_ENOTINITED);
}

// p is checked here because the fallback writes to the buffer itself. Without the operation the
// result is an empty string with *len 0, and still VORL_OK.
s32 packetizer_get_remote_avsync_id(vorl_packetizer_t* p, char* buffer, s32* len) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!p || !buffer || !len || *len <= 0) return VORL_EPARAM;
        return vorl_layer_locked(p, false, [&]() -> s32 {
            if (p->ops.get_remote_avsync_id) return p->ops.get_remote_avsync_id(p, buffer, len);
            buffer[0] = '\0';
            *len = 0;
            return VORL_OK;
        });
    }, VORL_ENOTINITED, VORL_ENOTEXIST);
}



