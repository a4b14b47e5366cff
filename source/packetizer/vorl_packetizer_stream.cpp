// Stream services every packetizer shares: stream synchronisation, key-frame requests
// in both directions, the remote-source switch limit and the bandwidth probe.
#include <string.h>

#include "source/common/vorl_layer.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_util.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/packetizer/vorl_packetizer_trace.h"

// Minimum gap for outgoing key-frame requests: a request within this many ms of the last
// successful one (inclusive) is refused.
u32 g_kf_req_ratelimit_ms = 1000;
// Minimum gap for incoming key-frame requests passed on to the application callback; only a gap
// strictly longer than this passes.
u32 g_kf_rsp_ratelimit_ms = 500;
u64 g_packet_timeout_us = 60000000;

namespace {

// At most kSwitchesPerWindow accepted switches in a window that starts at the first switch and
// lasts one second.
constexpr u64 kSwitchWindowUs = 1000000;
constexpr u16 kSwitchesPerWindow = 5;

int handle_of(const vorl_packetizer_t* p) { return static_cast<int>(p->configs.channel_id); }

u64 now_ms() { return vorl_current_ts_us() / 1000; }

// An audio stream of a sync group takes the group's SSRC (even; its RTX SSRC is the odd
// one above), so the streams of the group share one timing source; leaving the group
// draws a fresh random even SSRC. Video streams keep theirs.
s32 _packetizer_set_sync_cfg_ssrcts(vorl_packetizer_t* p, const vorl_sync_cfg_t* cfg) {
    u32 media_type = p->configs.media_type;
    // Media types above 255 do not fit the u8 audio check and are handled as video: the SSRC stays
    // and VORL_OK comes back.
    if (media_type > 255 || !vorl_is_audio_type(static_cast<u8>(media_type))) {
        VORL_LOG_INFO(p->log_level, handle_of(p), "[h=%d] media type is video!\n", handle_of(p));
        return VORL_OK;
    }
    u32 ssrc;
    if (cfg->sync_type != VORL_SYNC_TYPE_NONE) {
        char group[VORL_SYNC_GROUP_ID_LEN + 1];
        memcpy(group, cfg->sync_group_id, VORL_SYNC_GROUP_ID_LEN);
        group[VORL_SYNC_GROUP_ID_LEN] = '\0';  // the request need not be terminated
        // Every stream hashing the same group id gets the same SSRC; clearing bit 0 makes it even,
        // so a hash of 0 or 1 masks to 0 and is refused below.
        ssrc = vorl_bkdr_hash(group) & ~1u;
        if (ssrc == 0) {
            VORL_LOG_ERROR(p->log_level, handle_of(p), "[h=%d] sync ssrc is 0 after string hash, ret = %d!\n",
                           handle_of(p), static_cast<int>(VORL_EPARAM));
            return VORL_EPARAM;
        }
    } else {
        // Redraws until the even random value is nonzero.
        do {
            ssrc = static_cast<u32>(vorl_rand()) & ~1u;
        } while (ssrc == 0);
    }
    if (p->ops.set_sourceid) {
        // The SSRC goes over as its four raw bytes in host order.
        s32 ret = p->ops.set_sourceid(p, reinterpret_cast<char*>(&ssrc), static_cast<s32>(sizeof(ssrc)));
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(p->log_level, handle_of(p), "[h=%d] sync set sourceid to 0x%x failed, ret = %d!\n",
                           handle_of(p), ssrc, static_cast<int>(ret));
            return ret;
        }
        VORL_LOG_INFO(p->log_level, handle_of(p), "[h=%d] sync set sourceid to 0x%x succeed!\n", handle_of(p), ssrc);
    }
    // The RTX SSRC is the odd neighbour, e.g. 0x1234ABCE gives 0x1234ABCF.
    u32 rtx_ssrc = ssrc | 1u;
    if (p->ops.set_rtx) {
        vorl_pkt_rtx_cfg_t rtx{reinterpret_cast<char*>(&rtx_ssrc), static_cast<s32>(sizeof(rtx_ssrc)), 0};
        s32 ret = p->ops.set_rtx(p, &rtx);
        if (ret != VORL_OK) {
            VORL_LOG_ERROR(p->log_level, handle_of(p), "[h=%d] sync set rtxid to 0x%x failed, ret = %d!\n",
                           handle_of(p), rtx_ssrc, static_cast<int>(ret));
            return ret;
        }
        VORL_LOG_INFO(p->log_level, handle_of(p), "[h=%d] sync set rtxid to 0x%x succeed!\n", handle_of(p), rtx_ssrc);
    }
    return VORL_OK;
}

// CNAME/NTP synchronisation needs nothing of the packetizer: the RTCP CNAME carries it.
s32 _packetizer_set_sync_cfg_cnamentp(vorl_packetizer_t* p, const vorl_sync_cfg_t* cfg) {
    VORL_LOG_INFO(p->log_level, handle_of(p), "[h=%d] sync type %d by cname and ntp\n", handle_of(p),
                  static_cast<int>(cfg->sync_type));
    return VORL_OK;
}

}  // namespace

// From NONE the type may move to SSRCTS or CNAMENTP; once set, only NONE is accepted and anything
// else, the same type included, gets VORL_EBUSY. Going to NONE runs the stored type's handler, so
// a non-CNAMENTP audio stream draws a fresh random SSRC.
s32 packetizer_set_sync_cfg(vorl_packetizer_t* p, vorl_sync_cfg_t* cfg) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        if (!p || !cfg) return VORL_EPARAM;
        // An empty group id with a real sync type is refused before the lock is taken.
        if (cfg->sync_type != VORL_SYNC_TYPE_NONE && cfg->sync_group_id[0] == '\0') {
            VORL_LOG_ERROR(p->log_level, handle_of(p), "[h=%d] sync_group_id strlen is 0\n", handle_of(p));
            return VORL_EPARAM;
        }
        return vorl_layer_locked(p, true, [&]() -> s32 {
            u32 stored = p->configs.sync_type;
            s32 ret;
            switch (cfg->sync_type) {
                case VORL_SYNC_TYPE_SSRCTS:
                    if (stored != VORL_SYNC_TYPE_NONE) return VORL_EBUSY;
                    ret = _packetizer_set_sync_cfg_ssrcts(p, cfg);
                    break;
                case VORL_SYNC_TYPE_CNAMENTP:
                    if (stored != VORL_SYNC_TYPE_NONE) return VORL_EBUSY;
                    ret = _packetizer_set_sync_cfg_cnamentp(p, cfg);
                    break;
                case VORL_SYNC_TYPE_NONE:
                    ret = stored == VORL_SYNC_TYPE_CNAMENTP ? _packetizer_set_sync_cfg_cnamentp(p, cfg)
                                                             : _packetizer_set_sync_cfg_ssrcts(p, cfg);
                    break;
                default:
                    // Unknown sync types are answered with VORL_EBUSY.
                    return VORL_EBUSY;
            }
            // The stored type and group id change only when the handler succeeded; going to NONE
            // zeroes the group id.
            if (ret != VORL_OK) return ret;
            p->configs.sync_type = cfg->sync_type;
            if (cfg->sync_type == VORL_SYNC_TYPE_NONE)
                memset(p->configs.sync_group_id, 0, sizeof(p->configs.sync_group_id));
            else
                memcpy(p->configs.sync_group_id, cfg->sync_group_id, sizeof(p->configs.sync_group_id));
            return VORL_OK;
        });
    });
}

// Every call is counted. The window runs from the last successful request, and 0 means none yet:
// with last=10000 and now=10900, 900 <= 1000 is refused, while now=11001 passes.
s32 packetizer_request_keyframe(vorl_packetizer_t* p) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return vorl_layer_locked(p, false, [&]() -> s32 {
            vorl_packetizer_configs_t& c = p->configs;
            s32 handle = c.channel_id;
            u64 now = now_ms();
            VORL_LOG_STATE(p->log_level, handle, "[h=%d] request keyframe! now=%llu\n", static_cast<int>(handle),
                           static_cast<unsigned long long>(now));
            // Requests run under the reader lock, several at once: the counters are atomic.
            __atomic_add_fetch(&c.kf_req_cnt, 1, __ATOMIC_RELAXED);
            u64 last = __atomic_load_n(&c.keyframe_request_peroid_ms, __ATOMIC_RELAXED);
            if (last != 0 && now - last <= g_kf_req_ratelimit_ms) {
                VORL_LOG_STATE(p->log_level, handle, "[h=%d] keyframe request is ratelimited!\n", static_cast<int>(handle));
                __atomic_add_fetch(&c.kf_req_ratelimit_cnt, 1, __ATOMIC_RELAXED);
                return VORL_ERATELIMIT;
            }
            // Without the op the call succeeds but sets no stamp.
            if (!p->ops.request_keyframe) return VORL_OK;
            s32 ret = p->ops.request_keyframe(p);
            // Only a successful request moves the stamp, so a failed one does not delay the next.
            if (ret == VORL_OK) __atomic_store_n(&c.keyframe_request_peroid_ms, now, __ATOMIC_RELAXED);
            return ret;
        });
    }, VORL_ERATELIMIT);
}

// Runs under the writer lock. Setting the same callback and context again is a no-op that leaves
// the op uncalled.
s32 packetizer_set_keyframe_request_cb(vorl_packetizer_t* p, vorl_keyframe_request_cb callback, void* context) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return vorl_layer_locked(p, true, [&]() -> s32 {
            vorl_packetizer_configs_t& c = p->configs;
            if (c.keyframe_request_cb == callback && c.keyframe_request_cb_context == context) return VORL_OK;
            c.keyframe_request_cb = callback;
            c.keyframe_request_cb_context = context;
            return p->ops.set_keyframe_request_cb ? p->ops.set_keyframe_request_cb(p) : VORL_OK;
        });
    });
}

// Calls the application callback straight away, with neither the rate limit nor the counters of
// the incoming path.
s32 packetizer_respond_keyframe_request(vorl_packetizer_t* p) {
    return PKTZ_TRACED(p, [&]() -> s32 {
        return vorl_layer_locked(p, false, [&]() -> s32 {
            if (p->configs.keyframe_request_cb) p->configs.keyframe_request_cb(p->configs.keyframe_request_cb_context);
            return VORL_OK;
        });
    });
}

// Entry point for key-frame requests reported from below. Each is counted, but the application
// callback runs at most once per g_kf_rsp_ratelimit_ms window.
void packetizer_keyframe_request_cb(void* ext) {
    auto* p = static_cast<vorl_packetizer_t*>(ext);
    if (!p) {
        vorl_print_error("keyframe request received, but ins is NULL!\n");
        return;
    }
    vorl_layer_locked(p, false, [&]() -> s32 {
        vorl_packetizer_configs_t& c = p->configs;
        u64 now = now_ms();
        vorl_print_error("[h=%d] keyframe request received and cb will start!  now=%llu\n", handle_of(p),
                         static_cast<unsigned long long>(now));
        __atomic_add_fetch(&c.kf_req_cb_cnt, 1, __ATOMIC_RELAXED);
        if (!c.keyframe_request_cb) {
            vorl_print_error("[h=%d] keyframe request received, but keyframe_request_cb is not set!\n", handle_of(p));
            return VORL_OK;
        }
        // Two engine threads may report at once: one of them wins the stamp and calls.
        u64 last = __atomic_load_n(&c.keyframe_request_cb_peroid_ms, __ATOMIC_RELAXED);
        // With last=2000, now=2500 fails (2500 < 2500 is false) and now=2501 passes. A thread that
        // loses the compare-exchange falls through and is counted as rate-limited.
        if (last + g_kf_rsp_ratelimit_ms < now &&
            __atomic_compare_exchange_n(&c.keyframe_request_cb_peroid_ms, &last, now, false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
            c.keyframe_request_cb(c.keyframe_request_cb_context);
            return VORL_OK;
        }
        vorl_print_error("[h=%d] keyframe request cb is ratelimited!\n", handle_of(p));
        __atomic_add_fetch(&c.kf_req_cb_ratelimit_cnt, 1, __ATOMIC_RELAXED);
        return VORL_OK;
    });
}

// The limit is checked under the reader lock and recorded under the writer lock; a refused switch
// is not counted.
s32 packetizer_ratelimit_switch_channel(vorl_packetizer_t* p, u64 now_us, u32 ssrc, u8 pt) {
    if (!p || now_us == 0) return VORL_EPARAM;
    bool open_window = false;
    s32 ret = vorl_layer_locked(p, false, [&]() -> s32 {
        u64 start = __atomic_load_n(&p->configs.switch_channel_peroid_us, __ATOMIC_RELAXED);
        u16 count = __atomic_load_n(&p->configs.switch_channel_peroid_cnt, __ATOMIC_RELAXED);
        // The old window still holds while start + 1 s >= now: with start=5000000, now=6000000 is
        // inside and 6000001 opens a new window.
        open_window = !(start != 0 && start + kSwitchWindowUs >= now_us);
        if (!open_window && count >= kSwitchesPerWindow) {
            vorl_print_error("[h=%d] Switch channel limited (ssrc=0x%x pt=%d)!\n", handle_of(p), ssrc,
                             static_cast<int>(pt));
            return VORL_ERATELIMIT;
        }
        return VORL_OK;
    });
    if (ret != VORL_OK) return ret;
    return vorl_layer_locked(p, true, [&]() -> s32 {
        // A new window starts its count at 1 with this switch.
        if (open_window) {
            p->configs.switch_channel_peroid_us = now_us;
            p->configs.switch_channel_peroid_cnt = 1;
        } else {
            ++p->configs.switch_channel_peroid_cnt;
        }
        return VORL_OK;
    });
}

// Bandwidth probe for video send packetizers. When FEC is being enabled, the FEC rate is the
// bitrate step as a percentage of the current bitrate; when it is disabled, the default video FEC
// settings go back. A current bitrate of 0 is refused up front because it would be the divisor.
s32 packetizer_try_increase_bw(void* ext, vorl_pkt_bwe_try_info_t* info) {
    auto* p = static_cast<vorl_packetizer_t*>(ext);
    if (!p || !info || info->current_bitrate == 0) return VORL_EPARAM;
    return vorl_layer_locked(p, false, [&]() -> s32 {
        u32 media_type = p->configs.media_type;
        // Receive packetizers and audio streams do nothing and report success.
        if (!p->configs.send || (media_type <= 255 && vorl_is_audio_type(static_cast<u8>(media_type)))) return VORL_OK;
        // Stack key buffers of full size for the three channels, so the read-back's buffer rule
        // holds.
        u8 keys[3][VORL_CRYPT_MAX_KEY_LEN];
        vorl_crypt_channel_cfg_t crypt{};
        vorl_crypt_netchannel_cfg_t* channels[] = {&crypt.crypt_rtp, &crypt.crypt_rtcp, &crypt.crypt_rtcp_fb};
        for (int i = 0; i < 3; ++i) {
            channels[i]->key_cfg.key = keys[i];
            channels[i]->key_cfg.key_len = VORL_CRYPT_MAX_KEY_LEN;
        }
        BOOL32 enabled = FALSE;
        s32 ret = packetizer_get_send_crypt_cfg_locked(p, &enabled, &crypt);
        // The keys are wiped whatever the result; only pkt_type is read afterwards.
        memset(keys, 0, sizeof(keys));
        if (ret != VORL_OK) {
            VORL_LOG_WARNING(p->log_level, handle_of(p), "[h=%d]get crypt cfg fail:%d, not try\n", handle_of(p),
                             static_cast<int>(ret));
            // A failed read-back only skips the probe; the caller still sees VORL_OK.
            return VORL_OK;
        }
        if (enabled && crypt.crypt_rtp.pkt_cfg.pkt_type == VORL_CRYPT_PKT_SRTP) {
            VORL_LOG_WARNING(p->log_level, handle_of(p), "[h=%d]not try for srtp now\n", handle_of(p));
            return VORL_OK;
        }
        BOOL32 enable = info->enable ? TRUE : FALSE;
        __atomic_store_n(&p->configs.fec_enable, enable, __ATOMIC_RELAXED);
        if (p->ops.enable_send_fec) p->ops.enable_send_fec(p, enable);
        vorl_alfec_param_t param = default_video_fec_param;
        if (enable) {
            // The u64 product keeps delta*100 from overflowing: delta 300000 over current 1500000
            // gives rate 20 and a parameter set of {FALSE, 20, 22, 0, 100, 1}.
            s32 rate = static_cast<s32>(static_cast<u64>(info->delta_bitrate) * 100 / info->current_bitrate);
            param = vorl_alfec_param_t{FALSE, rate, rate + 2, 0, 100, 1};
        }
        if (p->ops.set_send_fec) p->ops.set_send_fec(p, &param);
        return VORL_OK;
    });
}
