// The exported stream-parameter functions: fronts that check their arguments, find the
// layer of the right half and forward; the few fields the instance keeps itself.
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_api_call.h"
#include "source/core/vorl_entry.h"
#include "source/policy/vorl_policy.h"
#include "source/media/vorl_media.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

// The upper bound for the MTU handed to the send media stage. Larger values are cut to it, and
// smaller ones pass unchanged.
constexpr u16 kMaxSendMtu = 1460;

// Logs with the instance's own log level and handle. __VA_OPT__ drops the comma when the format
// has no arguments.
#define STREAM_WARN(entry, fmt, ...) \
    VORL_LOG_WARNING(&(entry)->log_level, (entry)->handle, fmt __VA_OPT__(, ) __VA_ARGS__)

// `op` on the half's media stage under the reader lock; a missing stage is the layer's
// to answer.
template <typename... Args>
s32 locked_media(vorl_entry_t* entry, BOOL32 send, s32 (*op)(vorl_media_t*, Args...), Args... args) {
    // The selected half's media stage is passed to `op` even when it is null, so the layer's own
    // check gives the answer.
    return vorl_read_locked(entry, [&](vorl_entry_t* e) { return op(entry_half(e, send)->media_parse, args...); });
}

// The packetizer's source id, or its retransmission source id.
s32 set_packetizer_sourceid(vorl_packetizer_t* packetizer, char* sourceid, s32 len, BOOL32 rtx) {
    // With rtx off the id becomes the plain source id. Otherwise it goes into the retransmission
    // configuration.
    if (!rtx) return packetizer_set_sourceid(packetizer, sourceid, len);
    vorl_pkt_rtx_cfg_t cfg{sourceid, len, 0};
    return packetizer_set_rtx(packetizer, &cfg);
}

s32 set_sourceid(vorl_entry_t* entry, BOOL32 send, char* sourceid, s32 len, BOOL32 rtx) {
    // A zero length is refused here, while a negative length is left for the packetizer to judge.
    if (!sourceid || len == 0) return VORL_EPARAM;
    return vorl_locked_packetizer(entry, send, [&](vorl_packetizer_t* packetizer) -> s32 {
        // A sender synchronised by SSRC and timestamp derives its ids from the sync group.
        if (send && packetizer_get_sync_type(packetizer) == VORL_SYNC_TYPE_SSRCTS) {
            if (rtx) {
                STREAM_WARN(entry, "there no need set rtx_ssrc when sync type is VORL_SYNC_TYPE_SSRCTS\n");
            } else {
                STREAM_WARN(entry, "there no need set ssrc when sync type is VORL_SYNC_TYPE_SSRCTS\n");
            }
            // Reports success although nothing was stored, so callers cannot tell the id was
            // ignored.
            return VORL_OK;
        }
        return set_packetizer_sourceid(packetizer, sourceid, len, rtx);
    });
}

s32 get_sourceid(vorl_entry_t* entry, BOOL32 send, BOOL32 remote, char* sourceid, s32* len) {
    // *len is read as the buffer's size, so a zero or negative size is refused before the
    // packetizer is reached.
    if (!sourceid || !len || *len <= 0) return VORL_EPARAM;
    return vorl_pinned_packetizer(entry, send, [&](vorl_packetizer_t* packetizer) {
        // `remote` chooses between the packetizer's remote source id and its own.
        return remote ? packetizer_get_remote_sourceid(packetizer, sourceid, len)
                      : packetizer_get_sourceid(packetizer, sourceid, len);
    });
}

s32 get_bitstream_ver(vorl_entry_t* entry, BOOL32 send, u32* version) {
    if (!version) return VORL_EPARAM;
    return vorl_pinned_packetizer(entry, send, [&](vorl_packetizer_t* packetizer) {
        packetizer_get_pkt_version(packetizer, version);
        return VORL_OK;
    });
}

s32 set_bitstream_ver(vorl_entry_t* entry, BOOL32 send, u32 version) {
    return vorl_pinned_packetizer(entry, send, [&](vorl_packetizer_t* packetizer) {
        // The version is handed by the address of this call's copy. The answer is VORL_OK whenever
        // the packetizer is reached.
        packetizer_set_pkt_version(packetizer, &version);
        return VORL_OK;
    });
}

s32 set_send_ptype(vorl_entry_t* entry, u32 ptype, u32 nc_ptype, s32 pacms) {
    // Only the low 16 bits are checked. For example, 0x20061 is judged as 0x61, and the upper bits
    // pass on unchanged to both layers.
    if ((ptype & 0xFFFFu) > VORL_MEDIA_MAX_PTYPE) return VORL_EPARAM;
    return vorl_read_locked(entry, [&](vorl_entry_t* e) {
        s32 ret = media_set_send_ptype(e->send.media_parse, ptype, nc_ptype, pacms);
        // A media failure is only logged. The packetizer is still set, and its result is the one
        // returned.
        if (ret != VORL_OK)
            STREAM_WARN(e, "media: set ptype failed with %d %d\n", static_cast<int>(ptype), static_cast<int>(nc_ptype));
        ret = packetizer_set_send_ptype(e->send.packetizer, ptype, nc_ptype);
        // Concurrent calls hold only the reader lock: the later store wins, whole.
        __atomic_store_n(&e->send.ptype, ptype, __ATOMIC_RELAXED);
        return ret;
    });
}

s32 get_recv_ptype(vorl_entry_t* entry, u32* remote_ptype, u32* map_ptype) {
    if (!remote_ptype) return VORL_EPARAM;
    return vorl_read_locked(entry, [&](vorl_entry_t* e) {
        u32 second = 0;  // the packetizer's comfort-noise type is not handed back
        // map_ptype is passed on as given, without a null check.
        s32 ret = packetizer_get_recv_ptype(e->recv.packetizer, map_ptype, &second);
        *remote_ptype = __atomic_load_n(&e->recv.ptype, __ATOMIC_RELAXED);
        return ret;
    });
}

s32 get_recv_state(vorl_entry_t* entry, BOOL32* stat) {
    if (!stat) return VORL_EPARAM;
    return vorl_read_locked(entry, [&](vorl_entry_t* e) -> s32 {
        // A half without a packetizer reports VORL_ENOTSUPP and leaves *stat untouched.
        if (!e->recv.packetizer) return VORL_ENOTSUPP;
        *stat = e->recv.enabled;
        return VORL_OK;
    });
}

// Stores a callback and its context at once for the receive chain, which reads them
// under the reader lock.
template <typename Callback>
s32 store_callback(vorl_entry_t* entry, Callback vorl_entry_t::*field, void* vorl_entry_t::*context, Callback callback,
                   void* ext) {
    // The writer lock keeps the receive chain, which reads under the reader lock, from seeing a
    // new callback paired with the old context.
    return vorl_write_locked(entry, [&](vorl_entry_t* e) {
        e->*field = callback;
        e->*context = ext;
        return VORL_OK;
    });
}

s32 get_current_latency(vorl_entry_t* entry, u32* latency_ms) {
    if (!latency_ms) return VORL_EPARAM;
    vorl_policy_status_t status{};  // a status read that fills nothing reports 0
    s32 ret = policy_get_send_status(entry, &status);
    // On failure *latency_ms is left as the caller had it.
    if (ret == VORL_OK) *latency_ms = status.latency;
    return ret;
}

s32 set_send_bwe(vorl_entry_t* entry, BOOL32 enable, vorl_bwe_cfg_t* bwe_cfg) {
    if (!bwe_cfg) return VORL_EPARAM;
    // Only the sender part of the packetizer configuration is filled. The rest stays zero from the
    // value initialisation.
    vorl_pkt_bwe_cfg_t cfg{};
    cfg.send = TRUE;
    cfg.enable = enable;
    cfg.cfg.sender.max_bps = bwe_cfg->send.max_bps;
    cfg.cfg.sender.min_bps = bwe_cfg->send.min_bps;
    cfg.cfg.sender.start_bps = bwe_cfg->send.start_bps;
    cfg.cfg.sender.type = bwe_cfg->send.type;
    cfg.cfg.sender.ctx = bwe_cfg->send.ctx;
    cfg.cfg.sender.cb = bwe_cfg->send.cb;
    return vorl_pinned_packetizer(entry, TRUE, [&](vorl_packetizer_t* p) { return packetizer_enable_send_bwe(p, &cfg); });
}

s32 set_recv_bwe(vorl_entry_t* entry, BOOL32 enable) {
    // A receive configuration carries only the direction and the switch.
    vorl_pkt_bwe_cfg_t cfg{};
    cfg.send = FALSE;
    cfg.enable = enable;
    return vorl_pinned_packetizer(entry, FALSE, [&](vorl_packetizer_t* p) { return packetizer_enable_recv_bwe(p, &cfg); });
}

}  // namespace

extern "C" s32 vorl_get_send_bitstream_ver(VORL_HANDLE handle, u32* version) {
    // VORL_API_RUN looks up the instance for the handle and runs the lambda on it. Every exported
    // function below follows this pattern.
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_bitstream_ver(e, TRUE, version); });
}

extern "C" s32 vorl_get_recv_bitstream_ver(VORL_HANDLE handle, u32* version) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_bitstream_ver(e, FALSE, version); });
}

extern "C" s32 vorl_set_send_bitstream_ver(VORL_HANDLE handle, u32 version) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_bitstream_ver(e, TRUE, version); });
}

extern "C" s32 vorl_set_recv_bitstream_ver(VORL_HANDLE handle, u32 version) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_bitstream_ver(e, FALSE, version); });
}

extern "C" s32 vorl_get_send_sourceid(VORL_HANDLE handle, char* sourceid, s32* len) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_sourceid(e, TRUE, FALSE, sourceid, len); });
}

extern "C" s32 vorl_get_recv_sourceid(VORL_HANDLE handle, char* sourceid, s32* len) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_sourceid(e, FALSE, FALSE, sourceid, len); });
}

extern "C" s32 vorl_get_recv_remote_sourceid(VORL_HANDLE handle, char* sourceid, s32* len) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_sourceid(e, FALSE, TRUE, sourceid, len); });
}

extern "C" s32 vorl_set_send_sourceid(VORL_HANDLE handle, char* sourceid, s32 len) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_sourceid(e, TRUE, sourceid, len, FALSE); });
}

extern "C" s32 vorl_set_send_rtx_sourceid(VORL_HANDLE handle, char* sourceid, s32 len) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_sourceid(e, TRUE, sourceid, len, TRUE); });
}

extern "C" s32 vorl_set_recv_sourceid(VORL_HANDLE handle, char* sourceid, s32 len) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_sourceid(e, FALSE, sourceid, len, FALSE); });
}

extern "C" s32 vorl_set_recv_rtx_sourceid(VORL_HANDLE handle, char* sourceid, s32 len) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_sourceid(e, FALSE, sourceid, len, TRUE); });
}

extern "C" s32 vorl_set_send_ptype(VORL_HANDLE handle, u32 ptype, u32 nc_ptype, s32 pacms) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_send_ptype(e, ptype, nc_ptype, pacms); });
}

extern "C" s32 vorl_get_send_ptype(VORL_HANDLE handle, u32* ptype, u32* nc_ptype) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        // The output pointers go to the packetizer unchecked.
        return vorl_read_locked(
            e, [&](vorl_entry_t* l) { return packetizer_get_send_ptype(l->send.packetizer, ptype, nc_ptype); });
    });
}

extern "C" s32 vorl_set_recv_ptype(VORL_HANDLE handle, u32, u32) {
    // The arguments are ignored. The call only proves that the handle resolves and its reader lock
    // can be taken, then answers VORL_OK.
    return VORL_API_RUN(handle, [](vorl_entry_t* e) { return vorl_read_locked(e, [](vorl_entry_t*) { return VORL_OK; }); });
}

extern "C" s32 vorl_get_recv_ptype(VORL_HANDLE handle, u32* remote_ptype, u32* map_ptype) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_recv_ptype(e, remote_ptype, map_ptype); });
}

// Always FALSE, whatever the argument.
extern "C" BOOL32 vorl_is_config_pacms(u8) { return FALSE; }

extern "C" s32 vorl_set_send_nack(VORL_HANDLE handle, BOOL32 bRepeatSnd) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return locked_media(e, TRUE, media_set_nack, bRepeatSnd); });
}

extern "C" s32 vorl_set_recv_nack(VORL_HANDLE handle, BOOL32 bRepeatSnd) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return locked_media(e, FALSE, media_set_nack, bRepeatSnd); });
}

extern "C" s32 vorl_set_send_red(VORL_HANDLE handle, BOOL32 enable, u32 red_type) {
    // Built outside the lambda and captured by reference; it lives until the call returns.
    media_red_cfg_t cfg{red_type};
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return locked_media(e, TRUE, media_set_red, enable, &cfg); });
}

extern "C" s32 vorl_set_send_red_count(VORL_HANDLE handle, u32 red_count) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return locked_media(e, TRUE, media_set_red_count, red_count); });
}

extern "C" s32 vorl_set_send_mtu(VORL_HANDLE handle, u16 mtu) {
    // For example, 1500 is handed on as 1460, while 576 stays 576.
    u16 handed = mtu < kMaxSendMtu ? mtu : kMaxSendMtu;
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return locked_media(e, TRUE, media_set_send_mtu, handed); });
}

extern "C" s32 vorl_set_expect_latency(VORL_HANDLE handle, u32 latency_ms) {
    // Goes straight to the policy without taking a lock here.
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return policy_send_set_latency(e, latency_ms); });
}

extern "C" s32 vorl_get_current_latency(VORL_HANDLE handle, u32* latency_ms) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_current_latency(e, latency_ms); });
}

extern "C" s32 vorl_set_send_bwe(VORL_HANDLE handle, BOOL32 enable, vorl_bwe_cfg_t* bwe_cfg) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_send_bwe(e, enable, bwe_cfg); });
}

extern "C" s32 vorl_set_send_bwe_bitrate(VORL_HANDLE handle, u32 current_bps) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return vorl_pinned_packetizer(e, TRUE,
                                 [&](vorl_packetizer_t* p) { return packetizer_set_send_bwe_bitrate(p, current_bps); });
    });
}

extern "C" s32 vorl_get_send_bwe_status(VORL_HANDLE handle, u32* number, vorl_bwe_receiver_t* table) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return vorl_pinned_packetizer(
            e, TRUE, [&](vorl_packetizer_t* p) { return packetizer_get_send_bwe_status(p, number, table); });
    });
}

extern "C" s32 vorl_set_recv_bwe(VORL_HANDLE handle, BOOL32 enable) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return set_recv_bwe(e, enable); });
}

extern "C" s32 vorl_enable_send_crypt(VORL_HANDLE handle, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) -> s32 {
        // Disabling accepts a null configuration; enabling needs one.
        if (enable && !cfg) return VORL_EPARAM;
        return vorl_pinned_packetizer(e, TRUE,
                                 [&](vorl_packetizer_t* p) { return packetizer_enable_send_crypt(p, enable, cfg); });
    });
}

extern "C" s32 vorl_get_send_crypt_cfg(VORL_HANDLE handle, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) -> s32 {
        // Both outputs must be given before the packetizer is asked.
        if (!enable || !cfg) return VORL_EPARAM;
        return vorl_pinned_packetizer(e, TRUE,
                                 [&](vorl_packetizer_t* p) { return packetizer_get_send_crypt_cfg(p, enable, cfg); });
    });
}

extern "C" s32 vorl_get_recv_state(VORL_HANDLE handle, BOOL32* stat) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_recv_state(e, stat); });
}

extern "C" s32 vorl_set_recv_frame_cb(VORL_HANDLE handle, recv_frame_cb frame_callback, void* ext) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        // The frame callback and its context are stored as one pair.
        return store_callback(e, &vorl_entry_t::async_recv_cb, &vorl_entry_t::async_recv_cb_ext, frame_callback, ext);
    });
}

extern "C" s32 vorl_set_recv_packet_cb(VORL_HANDLE handle, recv_rtp_cb rtp_callback, void* ext) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        // The packet callback and its context are stored as one pair, under the same writer lock
        // as the frame callback.
        return store_callback(e, &vorl_entry_t::recv_packet_cb, &vorl_entry_t::recv_packet_cb_ext, rtp_callback, ext);
    });
}
