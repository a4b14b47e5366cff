// The receive callbacks the receiver installs in its instance. The frame callback hands
// each delivered frame to the application as the receiver's persistent frame header,
// learning the picture size from parameter sets on the way; the packet callback applies
// the payload-type map and, in raw RTP mode, hands every packet to the application.
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "binding/ombrix_compatible/zavvorlaneimpl_log.h"
#include "binding/ombrix_compatible/zavvorlaneimpl_parse.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/hook/vorl_hook_state.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/packetizer/vorl_rtp_params.h"

namespace {

// Signature text passed to the binding's log lines from the frame callback, so each line names the
// callback it came from.
const char* const kFrameSig = "s32 frame_wrapper_cb(vorl_frame_t*, void*)";
const char* const kPktSig = "s32 rtppkt_wrapper_cb(void*, void*, s32*)";

// OR-ed into m_dwDataSize of an incomplete video frame, so the application sees the top bit set on
// top of the byte count.
constexpr u32 kIncompleteBit = 0x80000000u;
// A frame id that goes back to 1 after a gap of more than this, measured as an unsigned
// difference, is taken as the sender restarting its count.
constexpr u32 kFrameIdRestartStep = 100;
constexpr u32 kRtpHeader = 12;
// A map entry whose remote type is this value rewrites any packet type once map_index points at
// that entry.
constexpr u8 kWildcardPtype = 254;
// One past the last map slot: stored in map_index when no entry matched, so the lookup is not
// repeated and no rewrite happens.
constexpr s8 kMapNone = ZAV_MAX_MAP_NUM;

// Values of cb_wrp_operate, the console watch's operation.
enum WatchOp : u32 { kWatchPrint = 0, kWatchDrop = 1, kWatchOverlimit = 2 };
// Values of cv_wrp_audio_or_video, used only when a drop watch names no handle.
enum WatchKind : u32 { kDropAll = 1, kDropAudio = 2, kDropVideo = 4 };

// Adapter with the zav_rbsp_extractor shape; ctx must be the receiver, whose reusable SPS buffer
// receives the unescaped bytes.
u8* extract_into_sps_buffer(void* ctx, const u8* src, u16 len, u16* out_len) {
    return static_cast<CZavMediaRcvImpl*>(ctx)->NalUnitExtractRbsp(src, len, out_len);
}

// The H.264 key-frame walk; the header points at the rebuilt copy when it ran through.
void parse_h264_frame(CZavMediaRcvImpl* rcv, vorlane_recv_cb_wrapper* st, vorl_frame_t* frame, FRAMEHDR& hdr) {
    // The frame's own size fields are cleared first; the header's size comes from the walk state,
    // which starts from the previous header, so a frame without an SPS keeps the last known size.
    frame->param.video.width = 0;
    frame->param.video.height = 0;
    if (!frame->param.video.complete || !frame->param.video.key_frame || !frame->data) return;
    zav_h264_walk_state ws{};
    ws.check_264_flag = st->check_264_flag != 0;
    ws.width = hdr.m_tVideoParam.m_wVideoWidth;
    ws.height = hdr.m_tVideoParam.m_wVideoHeight;
    ws.high_profile = hdr.m_tVideoParam.m_bHighProfile != 0;
    // The rewrite buffer st->real_data, with capacity data_len, is reused across frames; the walk
    // may realloc it, and writing it back below keeps st owning whatever buffer results, including
    // null.
    zav_h264_rewrite out{st->real_data, st->data_len, 0, 0, false, false};
    zav_h264_walk(frame, frame->data, frame->data_size, rcv->GetH264Flag(), &ws, &out);
    st->real_data = out.buf;
    st->data_len = out.cap;
    st->check_264_flag = ws.check_264_flag;
    hdr.m_tVideoParam.m_bHighProfile = ws.high_profile;
    hdr.m_tVideoParam.m_wVideoWidth = ws.width;
    hdr.m_tVideoParam.m_wVideoHeight = ws.height;
    // On no memory the header still points at the frame's own data and size.
    if (out.no_memory) {
        ZAV_ERROR(kFrameSig, "no memory!!!");
        return;
    }
    // Only a walk that copied through to the last unit sets rebuilt; otherwise the header keeps
    // the frame's original bytes.
    if (out.rebuilt) {
        hdr.m_pData = out.buf;
        hdr.m_dwDataSize = static_cast<u32>(out.data_size);
        hdr.m_dwPreBufSize = 0;  // the copy has no room in front of it
    }
}

// zav_h265_walk checks completeness itself; the header size changes only when an SPS gave a
// nonzero width, otherwise the previous size stays.
void parse_h265_frame(CZavMediaRcvImpl* rcv, vorl_frame_t* frame, FRAMEHDR& hdr) {
    if (!frame->data) return;
    s32 found = zav_h265_walk(frame, frame->data, frame->data_size, extract_into_sps_buffer, rcv);
    // Negative means the extractor could not get an SPS buffer.
    if (found < 0) ZAV_ERROR(kFrameSig, "no sps memory!!!");
    if (found > 0) {
        hdr.m_tVideoParam.m_wVideoWidth = frame->param.video.width;
        hdr.m_tVideoParam.m_wVideoHeight = frame->param.video.height;
    }
}

void fill_audio(CZavMediaRcvImpl* rcv, vorlane_recv_cb_wrapper* st, vorl_frame_t* frame, FRAMEHDR& hdr) {
    auto& a = hdr.m_tAudioParam;
    a.m_byAudioMode = frame->param.audio.audio_mode;
    a.m_bIncludeAudioLevel = frame->param.audio.include_audio_level;
    a.m_bV = frame->param.audio.V;
    a.m_byAudioLevel = frame->param.audio.audio_level;
    // vad_learning_state -1 means not yet learnt; the first frame with V set moves it to 1 once,
    // and later frames leave it.
    if (frame->param.audio.V && st->vad_learning_state == -1) {
        st->vad_learning_state = 1;
        ZAV_INFO(kFrameSig, "set vad_learning_state 1\n");
    }
    if (st->vad_setting_state == 0 && st->vad_learning_state == 1)
        ZAV_WARNING(kFrameSig, "vad was set 0, while vad_learning state is 1\n");
    // Swaps each byte pair of the frame's own buffer in place; with data_size 5 the pairs (0,1)
    // and (2,3) swap and byte 4 stays.
    if (frame->media_type == VORL_MEDIA_G7221C && rcv->GetReverseG7221c() && frame->data) {
        ZAV_STATE(kFrameSig, "frame_wrapper_cb to Reverse G7221c ********\n");
        for (u32 i = 0; i + 1 < frame->data_size; i += 2) std::swap(frame->data[i], frame->data[i + 1]);
    }
}

// What the console watch makes of this frame: 0 deliver, 1 drop, 2 deliver timed.
int watch_action(VORL_HANDLE handle, bool audio) {
    // Only a watch on direction 0 or the receive direction applies to this callback.
    const u32 direction = cb_wrp_send_or_recv.load(std::memory_order_relaxed);
    if (direction != 0 && direction != VORL_RECV) return 0;
    const u32 op = cb_wrp_operate.load(std::memory_order_relaxed);
    const intptr_t watched = cb_wrp_handle.load(std::memory_order_relaxed);
    // A drop watch on another handle leaves this one alone; with no handle named, the media kind
    // decides.
    if (op == kWatchDrop) {
        if (watched == static_cast<intptr_t>(handle)) return 1;
        if (watched != 0) return 0;
        switch (cv_wrp_audio_or_video.load(std::memory_order_relaxed)) {
        case kDropAll: return 1;
        case kDropAudio: return audio ? 1 : 0;
        case kDropVideo: return audio ? 0 : 1;
        default: return 0;
        }
    }
    if (op == kWatchPrint || op == kWatchOverlimit)
        return watched == 0 || watched == static_cast<intptr_t>(handle) ? 2 : 0;
    return 0;
}

}  // namespace

// Reuses the current buffer when it is large enough, zeroing all of it; otherwise frees it and
// allocates exactly wBufferLen bytes. A zero length frees the buffer and returns null, and a
// failed allocation leaves pointer and length at null and 0.
u8* CZavMediaRcvImpl::GetSpsBuff(u16 wBufferLen) {
    if (m_pSps && m_wSpsLen >= wBufferLen && wBufferLen != 0) {
        memset(m_pSps, 0, m_wSpsLen);
        return m_pSps;
    }
    PutSpsBuff();
    if (wBufferLen == 0) return nullptr;
    m_pSps = static_cast<u8*>(calloc(1, wBufferLen));
    if (m_pSps) m_wSpsLen = wBufferLen;
    return m_pSps;
}

// Resetting the length as well makes the next GetSpsBuff allocate instead of reusing.
void CZavMediaRcvImpl::PutSpsBuff() {
    free(m_pSps);
    m_pSps = nullptr;
    m_wSpsLen = 0;
}

// Removing emulation-prevention bytes only drops bytes, so a buffer of wSrcLen always holds the
// result; it stays the receiver's and is valid until the next GetSpsBuff or PutSpsBuff.
u8* CZavMediaRcvImpl::NalUnitExtractRbsp(const u8* pSrc, u16 wSrcLen, u16* pDstLen) {
    u8* buf = GetSpsBuff(wSrcLen);
    if (!buf) return nullptr;
    *pDstLen = static_cast<u16>(zav_extract_rbsp(pSrc, wSrcLen, buf));
    return buf;
}

s32 frame_wrapper_cb(vorl_frame_t* frame, void* context) {
    auto* receiver = static_cast<CZavMediaRcvImpl*>(context);
    vorlane_recv_cb_wrapper* st = receiver ? receiver->State() : nullptr;
    // The media type must fit in 7 bits before it is narrowed to u8; a null receiver yields a null
    // state and is refused.
    if (!st || !frame || static_cast<u16>(frame->media_type) > 127) return VORL_EPARAM;
    {
        vorl_rwlock_guard lock(st->rwlock, vorl_rwlock_guard::read);
        // With no frame callback installed nothing is updated, not even the last frame ids.
        if (!st->frame_cb) return VORL_EPARAM;
    }
    // Frames of one instance are delivered by one task at a time.
    const u8 type = static_cast<u8>(frame->media_type);
    const bool video = vorl_is_video_type(type);
    // The header is persistent: SSRC, picture size and high-profile flag carry over from frame to
    // frame; the other fields are overwritten here.
    FRAMEHDR& hdr = st->cache_frame;
    hdr.m_byMediaType = type;
    hdr.m_dwTimeStamp = frame->capture_ts;
    hdr.m_qwCaptureMs = frame->capture_ms;
    hdr.m_pData = frame->data;
    hdr.m_dwDataSize = frame->data_size;
    hdr.m_dwPreBufSize = frame->data_prelen;
    if (frame->source_id != hdr.m_dwSSRC) {
        // A new stream: its picture size is not known until its own parameter sets.
        hdr.m_tVideoParam.m_wVideoWidth = 0;
        hdr.m_tVideoParam.m_wVideoHeight = 0;
        hdr.m_dwSSRC = frame->source_id;
    }
    if (video) {
        if (type == VORL_MEDIA_H264) {
            parse_h264_frame(receiver, st, frame, hdr);
        } else if (type == VORL_MEDIA_H265) {
            parse_h265_frame(receiver, frame, hdr);
        } else {
            hdr.m_tVideoParam.m_wVideoWidth = frame->param.video.width;
            hdr.m_tVideoParam.m_wVideoHeight = frame->param.video.height;
        }
        if (!frame->param.video.complete) hdr.m_dwDataSize |= kIncompleteBit;
        hdr.m_tVideoParam.m_bKeyFrame = frame->param.video.key_frame;
        // A video frame whose size is still unknown (for example a P frame of a new stream before
        // its key frame) is delivered with size 0, which also clears the incomplete bit.
        if (hdr.m_tVideoParam.m_wVideoWidth == 0 || hdr.m_tVideoParam.m_wVideoHeight == 0) hdr.m_dwDataSize = 0;
    } else {
        fill_audio(receiver, st, frame, hdr);
    }

    // Unsigned step: last id 7, new id 9 gives step 2 and the header id advances by 2; last 900,
    // new 1 gives a huge step, so the header id advances by 2 instead.
    const u32 step = frame->frame_id - st->last_frame_id;
    if (step > kFrameIdRestartStep && frame->frame_id == 1)
        hdr.m_dwFrameID = st->last_m_dwFrameID + 2;  // the sender restarted its count
    else
        hdr.m_dwFrameID = st->last_m_dwFrameID + step;

    PFRAMEPROC callback;
    uintptr_t callback_ctx;
    {
        // The callback is read again under the lock; if it was cleared in the meantime the action
        // is 1 and the frame is not delivered.
        vorl_rwlock_guard lock(st->rwlock, vorl_rwlock_guard::read);
        callback = st->frame_cb;
        callback_ctx = st->frame_ctx;
    }
    const VORL_HANDLE handle = receiver->Handle();
    const int action = callback ? watch_action(handle, !video) : 1;
    if (action == 2) {
        // Timed delivery: the callback's duration in ms is printed always for the print watch, and
        // for the over-limit watch only when it exceeds cb_wrp_param.
        const u64 start = vorl_current_ts_us();
        callback(&hdr, callback_ctx);
        const u64 ms = (vorl_current_ts_us() - start) / 1000;
        const bool print = cb_wrp_operate.load(std::memory_order_relaxed) == kWatchPrint ||
                           ms > cb_wrp_param.load(std::memory_order_relaxed);
        if (print) {
            vorl_print("[h=%d] WRAPPER: recv frame ssrc=%lu type=%u id=%lu size=%ld ts=%lu cb=%lu\n",
                       static_cast<int>(handle), (unsigned long)hdr.m_dwSSRC, type, (unsigned long)hdr.m_dwFrameID,
                       (long)hdr.m_dwDataSize, (unsigned long)hdr.m_dwTimeStamp, (unsigned long)ms);
            if (cb_wrp_operate.load(std::memory_order_relaxed) == kWatchOverlimit &&
                cb_wrp_log.load(std::memory_order_relaxed))
                ZAV_ERROR(kFrameSig, "[h=%d] WRAPPER: recv frame ssrc=%lu type=%u id=%lu size=%ld ts=%lu cb=%lu\n",
                          static_cast<int>(handle), (unsigned long)hdr.m_dwSSRC, type,
                          (unsigned long)hdr.m_dwFrameID, (long)hdr.m_dwDataSize,
                          (unsigned long)hdr.m_dwTimeStamp, (unsigned long)ms);
        }
    } else if (action == 0) {
        callback(&hdr, callback_ctx);
    }
    // Recorded for dropped frames too, so the next step is measured from the last frame seen.
    st->last_frame_id = frame->frame_id;
    st->last_m_dwFrameID = hdr.m_dwFrameID;
    return VORL_OK;
}

// ---- raw RTP ----

// Rewrites the packet's payload type through the map; the type the packet now carries.
static u8 apply_map(vorlane_recv_cb_wrapper* st, vorl_rwlock_guard& lock, u8* d, u8 marker, u8 ptype) {
    // map_index -1 means unresolved. The caller's read lock is dropped to take the write lock,
    // then retaken, so another task may have resolved or reset the map in between; the stored
    // value wins.
    s8 index = st->map_index;
    if (index == -1) {
        // The map resolves on its first packet and keeps that entry until it is set again.
        index = kMapNone;
        for (int i = 0; i < st->map_set.m_byMapNum && i < ZAV_MAX_MAP_NUM; ++i)
            if (st->map_set.m_abyMapType[i][0] == ptype) {
                index = static_cast<s8>(i);
                break;
            }
        lock.unlock();
        {
            vorl_rwlock_guard write(st->rwlock, vorl_rwlock_guard::write);
            if (st->map_index == -1) st->map_index = index;  // unless the map was set meanwhile
            index = st->map_index;
        }
        lock.relock();
    }
    s32 remote = -1;
    if (index >= 0 && index < kMapNone) {
        remote = st->map_set.m_abyMapType[index][0];
        // Example: entry {96, 106} and type byte 0xE0 (marker set, type 96) becomes 0x80|106 =
        // 0xEA; a packet of another type under a non-wildcard entry is left as is.
        if (remote == ptype || remote == kWildcardPtype) {
            ptype = st->map_set.m_abyMapType[index][1];
            d[1] = static_cast<u8>(marker | ptype);
        }
    }
    ZAV_STATE(kPktSig, "map_index=%d, ptype=%d, remote_ptype=%d\n", static_cast<int>(index), ptype,
              static_cast<int>(remote));
    return ptype;
}

s32 zav_parse_rtp(const u8* d, s32 len, TRtpPack* out) {
    // The result is zeroed first, so a refused packet leaves it empty.
    memset(out, 0, sizeof *out);
    if (!d || len < static_cast<s32>(kRtpHeader)) return VORL_EPARAM;
    out->m_byMark = static_cast<u8>(d[1] >> 7);
    out->m_byPayload = static_cast<u8>(d[1] & 0x7F);
    out->m_byExtence = static_cast<u8>((d[0] >> 4) & 1);
    out->m_wSequence = static_cast<u16>((d[2] << 8) | d[3]);
    out->m_dwTimeStamp = (u32(d[4]) << 24) | (u32(d[5]) << 16) | (u32(d[6]) << 8) | d[7];
    out->m_dwSSRC = (u32(d[8]) << 24) | (u32(d[9]) << 16) | (u32(d[10]) << 8) | d[11];
    // Padding, CSRCs and the extension are taken off in turn, and the payload must stay at least
    // one byte: len 20 with padding count 8 leaves 0 and is refused.
    s32 remaining = len - static_cast<s32>(kRtpHeader);
    s32 offset = kRtpHeader;
    if (d[0] & 0x20) {
        out->m_byPadNum = d[len - 1];
        remaining -= out->m_byPadNum;
        if (remaining <= 0) {
            ZAV_ERROR(kPktSig, "data len < 0, param len %d, padding len %d\n", len, out->m_byPadNum);
            return VORL_EPARAM;
        }
    }
    if (const s32 cc = d[0] & 0x0F; cc != 0) {
        remaining -= 4 * cc;
        offset += 4 * cc;
        if (remaining <= 0) {
            ZAV_ERROR(kPktSig, "data len < 0, len %d, csrc num %d\n", len, cc);
            return VORL_EPARAM;
        }
    }
    if (out->m_byExtence) {
        // The extension header itself must be there before its length is read.
        if (remaining < 4) {
            ZAV_ERROR(kPktSig, "data len < 0, len %d, ext data len %d\n", len, 4);
            return VORL_EPARAM;
        }
        // The extension length counts 32-bit words after its own 4-byte header: 2 words take 12
        // bytes.
        const s32 words = (d[offset + 2] << 8) | d[offset + 3];
        out->m_nExSize = words;
        out->m_pExData = const_cast<u8*>(d + offset + 4);
        remaining -= 4 * words + 4;
        offset += 4 * words + 4;
        if (remaining <= 0) {
            ZAV_ERROR(kPktSig, "data len < 0, len %d, ext data len %d\n", len, 4 * words + 4);
            out->m_pExData = nullptr;
            return VORL_EPARAM;
        }
    }
    // The payload pointer aims into the packet itself, so it is valid only as long as the packet.
    out->m_pRealData = const_cast<u8*>(d + offset);
    out->m_nRealSize = remaining;
    return VORL_OK;
}

s32 rtppkt_wrapper_cb(void* context, void* packet, s32* len) {
    if (!context || !packet || !len || *len <= 0) return VORL_EPARAM;
    // The context here is the callback state itself, not the receiver; the read lock is held
    // through the application's callback, except while apply_map resolves the map.
    auto* st = static_cast<vorlane_recv_cb_wrapper*>(context);
    u8* d = static_cast<u8*>(packet);
    vorl_rwlock_guard lock(st->rwlock, vorl_rwlock_guard::read);
    if ((st->action & (PACKET_CALLBACK | PTYPE_MAP)) == 0) return VORL_EPARAM;
    // Raw mode is when no frame callback is installed: every packet is then answered with
    // VORL_HK_DROP, whatever the outcome below.
    const bool raw_mode = st->frame_cb == nullptr;
    s32 result = VORL_OK;
    // At least two bytes are needed to read the type byte d[1].
    if (*len >= 2 && vorl_rtp_is_rtcp_type(d[1])) {
        // A report (the legacy stack offers its reports to the packet callback as well).
        // Neither the map nor the application's RTP callback is meant for it: as the map's
        // first packet it would resolve the map to no entry, leaving the stream that follows
        // unmapped, and a wildcard entry would rewrite its type byte.
    } else if (*len >= 2) {
        const u8 marker = d[1] & 0x80;
        u8 ptype = d[1] & 0x7F;
        if (st->action & PTYPE_MAP) ptype = apply_map(st, lock, d, marker, ptype);
        if ((st->action & PACKET_CALLBACK) && st->pkt_cb) {
            // cache_pkt is reused for each packet, so the application sees it only during its
            // call; recv_pkt_num counts only packets handed to it.
            if (zav_parse_rtp(d, *len, &st->cache_pkt) == VORL_OK) {
                st->pkt_cb(&st->cache_pkt, st->pkt_ctx);
                ++st->recv_pkt_num;
            } else {
                result = VORL_EPARAM;
            }
        }
    } else {
        result = VORL_EPARAM;
    }
    return raw_mode ? VORL_HK_DROP : result;
}
