// Capture hooks: packet and frame records written to files of the debug capture directory.
#include <arpa/inet.h>
#include <string.h>

#include "source/common/vorl_console.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_debug_file.h"
#include "source/common/vorl_frame.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_pkt.h"
#include "source/hook/vorl_hooks.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_netaddr.h"

namespace {

// Writes `v` most significant byte first: 0x01020304 becomes the bytes 01 02 03 04. The reader
// decodes these bytes with vorl_get_be32.
void put32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}
// Writes the high 32 bits first, so the eight bytes are big-endian as a whole.
void put64(u8* p, u64 v) {
    put32(p, static_cast<u32>(v >> 32));
    put32(p + 4, static_cast<u32>(v));
}
void put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}

// The packet header copies the address record byte for byte after offset 20. This pins the
// record's size, so the header layout cannot shift when vorl_netaddr_t changes.
static_assert(sizeof(vorl_netaddr_t) == 136, "the capture header holds the address record image");

}  // namespace

// Fills a fixed big-endian image of the frame's metadata at the offsets that image_to_frame reads
// back. The memset keeps unused gaps zero, such as bytes 16..23 and, for audio, 44..52. The last
// media_info_offset ends at byte 124.
void hook_frame_image(const vorl_frame_t* frame, u8 image[VORL_HOOK_FRAME_IMAGE]) {
    memset(image, 0, VORL_HOOK_FRAME_IMAGE);
    put32(image + 0, frame->media_type);
    put32(image + 4, frame->source_id);
    put64(image + 8, frame->capture_ms);
    put32(image + 24, frame->frame_id);
    put32(image + 28, frame->data_size);
    put32(image + 32, frame->data_prelen);
    put32(image + 36, frame->aux_media_offset[0]);
    put32(image + 40, frame->aux_media_offset[1]);
    // Audio and video share bytes 44..55. For audio only audio_mode is stored, at byte 53.
    if (vorl_is_audio_type(static_cast<u8>(frame->media_type))) {
        image[53] = frame->param.audio.audio_mode;
    } else {
        put32(image + 44, static_cast<u32>(frame->param.video.key_frame));
        put16(image + 52, frame->param.video.width);
        put16(image + 54, frame->param.video.height);
    }
    for (int i = 0; i < 16; ++i) put32(image + 60 + 4 * i, static_cast<u32>(frame->media_info_offset[i]));
}

// Frame points go to hook_save_frame. Otherwise the record is the header (length, intv, ts, flags,
// remote address), unless raw_file is set, followed by the layer's payload. A missing layer still
// returns VORL_OK, so the packet is never dropped.
s32 hook_save_packet(vorl_entry_t* entry, void* item, hook_ext* ext) {
    s32 point = ext->hook_id;
    if (point == HK_POSTFRAME || point == HK_PREFRAME) return hook_save_frame(entry, item, ext);
    auto* packet = static_cast<vorl_pkt_t*>(item);
    const vorl_pkt_layer_info_t* layer = hook_layer_at(packet, point);
    if (!layer) {
        vorl_print("hook_id[%d]doesn't exist!\n", point);
        return VORL_OK;
    }
    // A zero length with data present still writes the header alone, a record with no payload.
    if (!ext->fp || layer->len < 0 || (layer->len == 0 && !layer->d)) return VORL_OK;
    if (!ext->raw_file) {
        u8 head[VORL_HOOK_PKT_HEAD] = {};
        put32(head, static_cast<u32>(layer->len));
        put32(head + 4, layer->intv);
        put64(head + 8, layer->ts);
        put32(head + 16, packet->flags);
        // Without a remote address the field stays zero-filled.
        if (packet->remote) memcpy(head + 20, packet->remote, sizeof(vorl_netaddr_t));
        fwrite(head, 1, sizeof(head), ext->fp);
    }
    if (layer->len > 0) fwrite(layer->d, 1, static_cast<size_t>(layer->len), ext->fp);
    fflush(ext->fp);
    return VORL_OK;
}

// The record is a 12-byte info, then the image, then the payload. The info holds the write time in
// µs and the length data_size + VORL_HOOK_FRAME_IMAGE; for 1000 bytes of data that is 1000 +
// VORL_HOOK_FRAME_IMAGE. hook_read_frames requires exactly this sum.
s32 hook_save_frame(vorl_entry_t*, void* item, hook_ext* ext) {
    auto* frame = static_cast<vorl_frame_t*>(item);
    if (!frame || frame->data_size == 0 || !ext->fp || (ext->hook_id != HK_POSTFRAME && ext->hook_id != HK_PREFRAME)) {
        vorl_print("[hook_save_frame]Input param error!\n");
        return VORL_EPARAM;
    }
    if (!ext->raw_file) {
        u8 info[VORL_HOOK_FRAME_INFO];
        // The stamp is when the record is written, not when the frame was captured. The frame
        // injector spaces frames by differences of this stamp.
        put64(info, vorl_current_ts_us());
        put32(info + 8, frame->data_size + VORL_HOOK_FRAME_IMAGE);
        u8 image[VORL_HOOK_FRAME_IMAGE];
        hook_frame_image(frame, image);
        fwrite(info, 1, sizeof(info), ext->fp);
        fwrite(image, 1, sizeof(image), ext->fp);
    }
    fwrite(frame->data, 1, frame->data_size, ext->fp);
    fflush(ext->fp);
    return VORL_OK;
}

// save=0 starts an injection from the file; save=1 adds or removes a capture hook. The result is
// always 0; failures are reported only on the console.
s32 qvhf(VORL_HANDLE handle, u32 hook_id, u32 save, u32 raw, const char* file_path, u32 enable) {
    const vorl_core_services_t* core = vorl_core_services();
    // Only a plain name inside the capture directory: no separator, no "..".
    bool bad = hook_id < HK_POSTRECV || hook_id > HK_PREFRAME || !file_path || !file_path[0] ||
               strlen(file_path) > 127 || strchr(file_path, '/') || strstr(file_path, "..");
    if (!save) {
        if (!enable) {
            vorl_print("[inject_data]don't support abort yet. wait for task finish[%d].\n", static_cast<int>(handle));
        } else if (raw == 1) {
            vorl_print("[inject_data]don't support raw file yet[%d].\n", static_cast<int>(handle));
        } else if (bad) {
            vorl_print("[inject_data]param error!\n");
        } else {
            hook_inject(handle, hook_id, file_path);
        }
        return 0;
    }
    if (bad) {
        vorl_print("[save_data]param error!\n");
        return 0;
    }
    // Each path after this point gives the reference back through put_entry.
    vorl_entry_t* entry = core ? core->entry_by_handle(handle) : nullptr;
    if (!entry) {
        vorl_print("[save_data]get_entry_by_handle return NULL for handle[%d].\n", static_cast<int>(handle));
        return 0;
    }
    // The context first serves as an identity pattern: point, file_path and the save function
    // chosen by point, with is_out_hook left 0.
    hook_ext* ext = hook_ext_new(static_cast<s32>(hook_id));
    if (!ext) {
        vorl_print("[save_data]vorl_zalloc for ext failed!\n");
        core->put_entry(entry);
        return 0;
    }
    snprintf(ext->file_path, sizeof(ext->file_path), "%s", file_path);
    vorl_hook_cb func = hook_id == HK_POSTFRAME || hook_id == HK_PREFRAME ? hook_save_frame : hook_save_packet;
    // The lookup comes before the file is opened, so enabling twice neither opens the file again
    // nor adds a second hook.
    bool present = is_hook_registered(entry, func, ext) == 1;
    if (enable && !present) {
        // "ab+" appends, so enabling again with the same name extends the earlier capture.
        ext->fp = vorl_debug_file_open(VORL_DEBUG_DIR_CAPTURE, file_path, "ab+");
        ext->raw_file = raw ? TRUE : FALSE;
        if (ext->fp) {
            // On success the list owns the context and its open file. On failure hook_ext_free
            // also closes the file.
            if (!hook_register_func(entry, func, ext)) hook_ext_free(ext);
        } else {
            vorl_print("[save_data]param error!\n");
            hook_ext_free(ext);
        }
    } else {
        // The pattern is never linked, so it is freed here. hook_unregister_func frees the list's
        // own node.
        if (!enable && present) hook_unregister_func(entry, func, ext);
        hook_ext_free(ext);
    }
    core->put_entry(entry);
    return 0;
}
