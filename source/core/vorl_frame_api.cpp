// The exported frame and packet functions: a frame of the application down the send
// chain, with the send-side work that has no thread of its own (timers, bitrate changes,
// the shaper check) done on the sender's thread with the frame's capture time as the
// clock; a finished RTP packet down from the packetizer; the receive half's question
// whether a complete key frame waits.
#include <string.h>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_crc16.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_api_call.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_half.h"
#include "source/core/vorl_send_chain.h"
#include "source/media/vorl_media.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/policy/vorl_policy.h"

namespace {

constexpr u32 kComfortNoise = VORL_MEDIA_CNG; // never switches the payload type
constexpr u64 kShaperCheckMs = 1000;
constexpr s32 kRtpHeaderSize = 12;

BOOL32 audio_type(u32 media_type) { return vorl_is_audio_type(static_cast<u8>(media_type & 0xFFu)); }
bool above_ptypes(u32 media_type) { return (media_type & 0xFFFFu) > VORL_MEDIA_MAX_PTYPE; }

BOOL32 send_enabled(vorl_entry_t* entry) { return __atomic_load_n(&entry->send.enabled, __ATOMIC_RELAXED); }
u32 send_ptype(vorl_entry_t* entry) { return __atomic_load_n(&entry->send.ptype, __ATOMIC_RELAXED); }

// The payload type of a started half follows the stream's media; audio bypasses the
// shaper, other media go through it.
s32 follow_ptype(VORL_HANDLE handle, u32 ptype, s32 pacms) {
    s32 ret = vorl_set_send_ptype(handle, ptype, 0, pacms);
    if (ret != VORL_OK) return ret;
    vorl_skip_aqos(handle, audio_type(ptype));
    return VORL_OK;
}

// A frame's half: started on the first frame, its payload type switched on a change of
// media type. Exported setters are used, each with its own lookup and lock.
s32 prepare_frame_half(vorl_entry_t* entry, u32 media_type, s32 pacms) {
    VORL_HANDLE handle = entry->handle;
    if (send_enabled(entry)) {
        if (media_type == kComfortNoise || media_type == send_ptype(entry)) return VORL_OK;
        if (above_ptypes(media_type)) return VORL_ENOTSUPP;
        return follow_ptype(handle, media_type, pacms);
    }
    if (media_type != kComfortNoise && !above_ptypes(media_type)) vorl_set_send_ptype(handle, media_type, 0, pacms);
    s32 ret = vorl_start_send(handle);
    if (ret != VORL_OK) return ret;
    vorl_skip_aqos(handle, audio_type(media_type));
    return VORL_OK;
}

// A raw packet's half: its first packet starts only the two send channels.
s32 prepare_packet_half(vorl_entry_t* entry, u32 ptype) {
    VORL_HANDLE handle = entry->handle;
    if (send_enabled(entry)) {
        if (ptype == kComfortNoise || ptype == send_ptype(entry)) return VORL_OK;
        return follow_ptype(handle, ptype, 0);
    }
    if (ptype != kComfortNoise) {
        vorl_set_send_ptype(handle, ptype, 0, 0);
        vorl_skip_aqos(handle, audio_type(ptype));
    }
    return vorl_start_send_channels(entry);
}

// The packetizer's and the policy's timers, each under a layer reference; results are
// not the frame's business. The caller's call frame keeps the instance referenced.
void vorl_process_send_timers(vorl_entry_t* entry, u64 capture_ms) {
    SDL_RwlockRdlock(entry->rwlock);
    vorl_packetizer_t* packetizer = entry->send.packetizer;
    vorl_policy_t* policy = entry->net_policy;
    if (packetizer && policy) {
        packetizer_get(packetizer);
        packetizer_process_send_timers(packetizer, capture_ms);
        packetizer_put(packetizer);
        policy_get(policy);
        policy_process_send_timers(policy, capture_ms);
        policy_put(policy);
    }
    SDL_RwlockUnlock(entry->rwlock);
}

// A bitrate change the estimator found on its own thread reaches the application here,
// on the sending thread, with no lock held: the callback may call into this instance.
void vorl_process_send_bwe(vorl_entry_t* entry, u64 capture_ms) {
    vorl_pkt_bwe_cb_info_t info{};
    BOOL32 pending = FALSE;
    SDL_RwlockRdlock(entry->rwlock);
    vorl_packetizer_t* packetizer = entry->send.packetizer;
    if (packetizer) {
        packetizer_get(packetizer);
        pending = packetizer_check_bwe_cb(packetizer, capture_ms, &info);
        packetizer_put(packetizer);
    }
    SDL_RwlockUnlock(entry->rwlock);
    if (!pending) return;
    if (!info.cb) {
        VORL_LOG_WARNING(&entry->log_level, entry->handle, "bitrate %u bps not delivered: no callback set\n",
                         info.target_bitrate);
        return;
    }
    TVorlBweCbEvtParam param;
    memset(&param, 0, sizeof(param));
    param.m_tBrParam.m_dwCurBr = info.target_bitrate;
    info.cb(info.ctx, VORL_BWE_CB_EVT_BR, param);
}

// Once a second of capture time: video should go through a configured shaper, audio
// should bypass it. Only logs.
void vorl_update_send_policy(vorl_entry_t* entry, u64 capture_ms) {
    SDL_RwlockRdlock(entry->rwlock);
    vorl_policy_t* policy = entry->net_policy;
    vorl_nadp_t* adapter = entry->send.data_net->adapter;
    u64* last = policy ? &policy->cfg.last_check_policy_ms : nullptr;
    u64 then = last ? __atomic_load_n(last, __ATOMIC_RELAXED) : 0;
    // Frames of two threads at once: one of them checks.
    bool due = entry->send.packetizer && policy && adapter && (then == 0 || capture_ms > then + kShaperCheckMs) &&
               __atomic_compare_exchange_n(last, &then, capture_ms, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    vorl_aqos_cfg_t cfg{};
    if (due && nadp_get_aqos(adapter, &cfg) == VORL_OK) {
        bool audio = entry_is_audio(entry);
        BOOL32 skip = __atomic_load_n(&adapter->skip_aqos, __ATOMIC_RELAXED);
        if (!audio && (skip || cfg.max_bw == 0)) {
            VORL_LOG_ERROR(&entry->log_level, entry->handle, "QOS is disabled! skip_aqos=%d max_bw=%u\n", skip,
                           cfg.max_bw);
        } else if (audio && !skip && cfg.max_bw != 0) {
            VORL_LOG_ERROR(&entry->log_level, entry->handle, "QOS should be disabled for audio! skip_aqos=%d max_bw=%u\n",
                           0, cfg.max_bw);
        }
    }
    SDL_RwlockUnlock(entry->rwlock);
}

// The check value covers the payload the chain transmits, which starts data_prelen bytes
// into the data.
void stamp_check_value(vorl_frame_t* frame) {
    frame->csum_valid = TRUE;
    frame->has_csum = TRUE;
    frame->csum = frame->data ? vorl_crc16_modbus(frame->data + frame->data_prelen, frame->data_size)
                              : static_cast<u16>(VORL_CRC16_INIT);
}

s32 send_frame(vorl_entry_t* entry, vorl_frame_t* frame) {
    // The capture time is the clock of the send-side timers; a frame refused changes nothing.
    if (!frame || frame->capture_ms == 0 || (!frame->data && frame->data_size > 0)) return VORL_EPARAM;
    if (!entry->send.packetizer) return VORL_ENOTSUPP;
    s32 pacms = vorl_is_config_pacms(static_cast<u8>(frame->media_type)) ? frame->param.audio.pacms : 0;
    s32 ret = prepare_frame_half(entry, frame->media_type, pacms);
    if (ret != VORL_OK) return ret;
    vorl_process_send_timers(entry, frame->capture_ms);
    vorl_process_send_bwe(entry, frame->capture_ms);
    vorl_update_send_policy(entry, frame->capture_ms);
    SDL_RwlockRdlock(entry->rwlock);
    if (entry->verify_frame_csum) stamp_check_value(frame);
    ret = vorl_media_send(&entry->send.media_parse, frame, 0);
    SDL_RwlockUnlock(entry->rwlock);
    return ret;
}

u32 read_word(const char* at, size_t size) {
    u32 raw = 0;
    memcpy(&raw, at, size);  // as it lies in the packet: network byte order
    return raw;
}

s32 send_rtp_packet(vorl_entry_t* entry, const char* rtp_packet, s32 len) {
    if (!rtp_packet || len < kRtpHeaderSize || len > VORL_PKT_MAX_DATA) return VORL_EPARAM;
    if (!entry->send.packetizer) return VORL_ENOTINITED;
    u32 ptype = static_cast<u8>(rtp_packet[1]) & 0x7Fu;
    s32 ret = prepare_packet_half(entry, ptype);
    if (ret != VORL_OK) return ret;
    vorl_pkt_t* packet = vorl_alloc_entry_pkt(entry, VORL_PKT_MAX_DATA);
    if (!packet) return VORL_ENOMEMORY;
    packet->pkt_source = PKT_FROM_APP;
    packet->media.d = packet->data + packet->data_offset;
    packet->media.len = len;
    packet->media.intv = 0;
    packet->media.ts = vorl_current_ts_us();
    packet->media_ext.media_type = ptype;
    packet->media_ext.src_id = read_word(rtp_packet + 8, 4);
    packet->media_ext.packet_id = read_word(rtp_packet + 2, 2);
    packet->media_ext.ts = read_word(rtp_packet + 4, 4);
    memcpy(packet->media.d, rtp_packet, static_cast<size_t>(len));
    vorl_atomic_set(&packet->ref, 1);
    SDL_RwlockRdlock(entry->rwlock);
    ret = vorl_packetizer_send(&entry->send.packetizer, packet, 0);
    vorl_pkt_put(packet);
    SDL_RwlockUnlock(entry->rwlock);
    return ret;
}

s32 get_recv_frame(vorl_entry_t* entry, BOOL32* has_complete_keyframe) {
    if (!entry->recv.packetizer) return VORL_ENOTSUPP;
    if (!has_complete_keyframe) return VORL_EPARAM;
    return vorl_read_locked(
        entry, [&](vorl_entry_t* e) { return media_get_recv_frame(e->recv.media_parse, has_complete_keyframe); });
}

}  // namespace

extern "C" s32 vorl_send_frame(VORL_HANDLE handle, vorl_frame_t* frame) {
    vorl_entry_t* entry = VORL_API_GET_ENTRY(handle);
    if (!entry) return VORL_EPARAM;
    s32 ret = send_frame(entry, frame);
    if (ret != VORL_HK_DROP) return VORL_API_PUT_ENTRY(entry, ret);
    // A frame a hook dropped is no failure of the call: traced at function level only.
    VORL_FUNCTR_EXIT(&entry->log_level, entry->handle, ret);
    put_entry(entry);
    return ret;
}

extern "C" s32 vorl_send_rtp_packet(VORL_HANDLE handle, char* rtp_packet, s32 len) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return send_rtp_packet(e, rtp_packet, len); });
}

extern "C" s32 vorl_get_recv_frame(VORL_HANDLE handle, BOOL32* has_complete_keyframe) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) { return get_recv_frame(e, has_complete_keyframe); });
}

extern "C" s32 vorl_verify_data(VORL_HANDLE handle, BOOL32 enable) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return vorl_write_locked(e, [&](vorl_entry_t* entry) {
            vorl_packetizer_t* p = entry->recv.packetizer ? entry->recv.packetizer : entry->send.packetizer;
            // Only video frames carry the check value: an audio instance keeps its switch.
            if (p && p->configs.media_type < 256 && vorl_is_video_type(static_cast<u8>(p->configs.media_type)))
                entry->verify_frame_csum = enable;
            return packetizer_set_csum_status(p, enable);
        });
    });
}

extern "C" s32 vorl_strip_rtp_ex(VORL_HANDLE handle, BOOL32 enable) {
    return VORL_API_RUN(handle, [&](vorl_entry_t* e) {
        return vorl_pinned_packetizer(e, TRUE, [&](vorl_packetizer_t* p) {
            packetizer_enable_strip_rtp_ex(p, enable);  // its answer is not the caller's concern
            return VORL_OK;
        });
    });
}
