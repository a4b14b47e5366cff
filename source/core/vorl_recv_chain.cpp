// The instance links of the receive chain, from the network adapter up to the
// application's frame callback, and the frame check.
#include "source/core/vorl_recv_chain.h"

#include "source/common/vorl_crc16.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_hook_point.h"
#include "source/media/vorl_media.h"
#include "source/os/vorl_rwlock_guard.h"
#include "source/packetizer/vorl_packetizer.h"

// A tagged line that names the step it reports instead of the enclosing function.
#define STEP_LOG(step, lvl, handle, mask, tag, fmt, ...) \
    VORL_LOG_LINE(lvl, mask, "[h=%-10d]" tag " %s:%d " fmt, (int)(handle), step, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// Logs under the error mask and names the step "vorl_verify_csum" in every line, whichever
// function expands it; `level` decides whether the line is written.
#define CSUM_LOG(level, handle, fmt, ...) \
    STEP_LOG("vorl_verify_csum", level, handle, VORL_MASK_ERROR, "[ERROR  ]", fmt __VA_OPT__(, ) __VA_ARGS__)

void vorl_verify_csum(const log_level_t* level, VORL_HANDLE handle, const vorl_frame_t* frame) {
    if (!frame) return;
    unsigned long ts = frame->capture_ts;
    if (!frame->csum_valid) {
        CSUM_LOG(level, handle, "Frame csum error: invalid csum, ts %lu\n", ts);
        return;
    }
    // The bound keeps the u8 cast from wrapping: a media_type of 257 would become 1 and could be
    // taken for a video type.
    BOOL32 video = frame->media_type < 256 && vorl_is_video_type(static_cast<u8>(frame->media_type));
    if (!video || !frame->param.video.complete) return;
    if (!frame->has_csum) {
        CSUM_LOG(level, handle, "Frame csum error: no csum, ts %lu\n", ts);
        return;
    }
    // With no data the expected value is the CRC initial value, the checksum of zero bytes, so an
    // empty frame matches only a stored value equal to VORL_CRC16_INIT.
    u16 actual = frame->data ? vorl_crc16_modbus(frame->data, frame->data_size) : VORL_CRC16_INIT;
    if (actual != frame->csum)
        CSUM_LOG(level, handle, "Frame csum error: unmatched csum, expected %u actual %u ts %lu\n",
                 static_cast<unsigned>(frame->csum), static_cast<unsigned>(actual), ts);
}

s32 vorl_packetizer_recv(void* packetizer_field, vorl_pkt_t* packet, u32 flags) {
    // The receive chain holds the instance's reader lock and a reference on it.
    vorl_entry_t* entry = nullptr;
    // The lookup also hands back the owning instance through `entry`, which the hook below needs.
    vorl_packetizer_t* packetizer = entry_field_packetizer(packetizer_field, &entry);
    if (!packetizer) return VORL_EPARAM;
    // A drop ends the packet here and VORL_HK_DROP goes back to the adapter; the packetizer never
    // sees the packet.
    if (vorl_hook_recv(HK_POSTRECV_BUF, entry, packet, 0) == VORL_HK_DROP) return VORL_HK_DROP;
    return packetizer_recv(packetizer, packet, flags);
}

s32 vorl_media_recv(void* media_field, vorl_pkt_t* packet, u32 flags) {
    vorl_media_t* media = media_field ? *static_cast<vorl_media_t**>(media_field) : nullptr;
    // The reference taken here is released by put_entry on every path past the null check, drops
    // included.
    vorl_entry_t* entry = media ? get_entry_by_media(media) : nullptr;
    if (!entry) return VORL_EPARAM;
    s32 ret = vorl_hook_recv(HK_POSTPKT, entry, packet, 0);
    // Any hook result other than a drop is replaced by the stage's own return code.
    if (ret != VORL_HK_DROP) ret = media_recv(media, packet, flags);
    put_entry(entry);
    return ret;
}

s32 vorl_frame_recv(void* context, vorl_pkt_t* item, u32) {
    auto* entry = static_cast<vorl_entry_t*>(context);
    // The media stage passes a vorl_frame_t through the generic packet parameter; this cast
    // depends on that.
    auto* frame = reinterpret_cast<vorl_frame_t*>(item);
    if (!entry || !frame) return VORL_EPARAM;
    if (vorl_hook_recv(HK_POSTFRAME, entry, frame, 0) == VORL_HK_DROP) return VORL_HK_DROP;
    if (entry->verify_frame_csum) vorl_verify_csum(&entry->log_level, entry->handle, frame);
    // Callback and context are read while the reader lock is still held, so writers cannot change
    // the pair between the two reads.
    recv_frame_cb callback = entry->async_recv_cb;
    void* context_ext = entry->async_recv_cb_ext;
    if (!entry->recv.enabled || !callback) return VORL_OK;
    // The callback may call functions that take this instance's writer lock.
    s32 ret = vorl_rwlock_released(entry->rwlock, vorl_rwlock_guard::read, [&] { return callback(frame, context_ext); });
    // The callback's result is only logged; this function returns VORL_OK whatever the callback
    // returned.
    VORL_LOG_TAGGED(&entry->log_level, entry->handle, VORL_MASK_FUNCTRACE_RECV, "[FUNCTR ]", "frame callback ret=%d\n",
                    ret);
    return VORL_OK;
}
