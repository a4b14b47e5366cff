/*
 * vorl_hooks.h - the hook kinds an operator puts on an instance: discard, and the
 * display presets of new instances.
 */
#ifndef SOURCE_HOOK_VORL_HOOKS_H
#define SOURCE_HOOK_VORL_HOOKS_H

#include "source/common/vorl_frame.h"
#include "source/common/vorl_pkt.h"
#include "source/hook/vorl_hook.h"

/* Counts the item in loss_pkt_cnt and drops every discardspan-th one (VORL_HK_DROP). */
s32 hook_set_discardspan(vorl_entry_t* entry, void* item, hook_ext* ext);
/* Puts a discard hook with `span` at `point` (an existing one stays as it is); span 0
 * removes it. 1 on success, 0 on failure. */
int hook_put_discard(vorl_entry_t* entry, s32 point, u32 span);
/* Simulated loss: each window of 100/loss_percent packets ends with one dropped packet. */
s32 hook_sim_loss(vorl_entry_t* entry, void* item, hook_ext* ext);

/* Console commands; handle 0 acts on every instance in handle order. Each returns 0. */
/* A discard hook with span `discardspan` (u8) at `hook_id` (0: 6 on a send instance,
 * else 1); span 0 removes it. */
s32 qvhd(VORL_HANDLE handle, u32 hook_id, u32 discardspan);
/* model 1: as qvhd with span `percent`; model 2: a loss hook of `percent` (dividing 100)
 * at the default point, percent 0 removes it. */
s32 qvsl(VORL_HANDLE handle, u32 hook_id, u32 model, u32 percent);
/* The global send (receive) discard span: every send (receive) instance's discard hook
 * at the default point is replaced, and new instances get it. */
s32 setdiscardspan(s32 span);
s32 setrcvdiscardspan(s32 span);

/* Display hooks: one console line per packet or frame of their point. */
s32 hook_show_packet(vorl_entry_t* entry, void* item, hook_ext* ext);
s32 hook_show_frame(vorl_entry_t* entry, void* item, hook_ext* ext);
s32 hook_show_apacket(vorl_entry_t* entry, void* item, hook_ext* ext);
s32 hook_show_vpacket(vorl_entry_t* entry, void* item, hook_ext* ext);
s32 hook_show_aframe(vorl_entry_t* entry, void* item, hook_ext* ext);
s32 hook_show_vframe(vorl_entry_t* entry, void* item, hook_ext* ext);
s32 hook_show_rtp_packet(vorl_entry_t* entry, void* item, hook_ext* ext);
/* Removes every hook of every instance, then puts preset 7, 8, 13, 50 or 52 on the
 * instances it fits (0: none) and keeps it for new instances; another value prints a
 * line and changes nothing. */
s32 pdinfo(s32 preset);
/* Display hooks on one point (1..8 with filters) or, with hook_id 0, on every point. */
s32 qvhp(VORL_HANDLE handle, u32 hook_id, u32 filter_flag, u32 filter_size, u32 filter_action, u32 is_out_hook);

/* The packet layer a hook point sees: 1 trans, 2 and 5 adapter, 3 and 6 pkt, 7 media;
 * null for the frame points and any other. */
static inline vorl_pkt_layer_info_t* hook_layer_at(vorl_pkt_t* packet, s32 point) {
    switch (point) {
    case HK_POSTRECV: return &packet->trans;
    case HK_POSTRECV_BUF:
    case HK_PRESEND: return &packet->adapter;
    case HK_POSTPKT:
    case HK_PRESEND_BUF: return &packet->pkt;
    case HK_PREPKT: return &packet->media;
    default: return nullptr;
    }
}

/* Capture records: a packet record is a 172-byte header (big-endian len, intv, ts,
 * flags, the remote address record image, zeros) and the layer's bytes; a frame record a
 * 12-byte info (big-endian capture time, data_size + 152), the 152-byte big-endian frame
 * image and the payload. Raw files hold the payloads alone. */
#define VORL_HOOK_PKT_HEAD 172
#define VORL_HOOK_FRAME_INFO 12
#define VORL_HOOK_FRAME_IMAGE 152
s32 hook_save_packet(vorl_entry_t* entry, void* item, hook_ext* ext);
s32 hook_save_frame(vorl_entry_t* entry, void* item, hook_ext* ext);
/* The big-endian image of a frame record. */
void hook_frame_image(const vorl_frame_t* frame, u8 image[VORL_HOOK_FRAME_IMAGE]);
/* Capture (`save`): puts or removes a capture hook writing to `file_path` in the debug
 * capture directory; a name with a '/' or "..", or a final symbolic link, is refused
 * with the param-error line. Injection (`save` 0, `enable`): replays the file of that
 * directory into the instance at `hook_id` (frames always at point 8). */
s32 qvhf(VORL_HANDLE handle, u32 hook_id, u32 save, u32 raw, const char* file_path, u32 enable);
/* Starts a reader and an injector task for `file_path` at `hook_id` (checked by qvhf).
 * Waits at most 3 seconds for the reader to open the file; a reader that cannot leaves
 * nothing behind. The injector keeps the instance referenced until it ends. */
s32 hook_inject(VORL_HANDLE handle, u32 hook_id, const char* file_path);
/* Reader and injector tasks running now (tests and shutdown wait for 0). */
s32 hook_inject_tasks(void);
/* The readers' record loops over an open capture file: each packet (a packet with one
 * reference, its layer of `point` filled) or frame (a record with its payload behind
 * it) goes to `sink` as a queue node; a sink that refuses it ends the loop, the node
 * freed. A damaged or untrusted record ends the loop with a console line. The number
 * handed over. */
typedef bool (*hook_read_sink)(void* ctx, vorl_list_t* node);
s32 hook_read_packets(FILE* fp, s32 point, hook_read_sink sink, void* ctx);
s32 hook_read_frames(FILE* fp, hook_read_sink sink, void* ctx);
/* Frees a node the readers handed over; the frame record of a frame node. */
void hook_free_queued(vorl_list_t* node, BOOL32 frame);
const vorl_frame_t* hook_queued_frame(vorl_list_t* node);

/* The rate hook: counts the items (and bytes or frames) of points 1, 2, 4, 5, 6 and 8
 * and prints their rates once per period; VORL_EPARAM (no drop) at points 3 and 7. */
s32 hook_show_rate(vorl_entry_t* entry, void* item, hook_ext* ext);
/* Puts a rate hook on `hook_id` of the instance (handle 0: of every instance);
 * print_flag 1 only audio instances, 2 only video, 0 all. period in seconds (0: 1);
 * filter 0x10 prints only above the bit-rate threshold (`bitrate`, else the send media's
 * bit rate at point 8 or the shaper's max_bw at point 6; none: no hook), 0x20 only when
 * the frame rate is a tenth off `frame_rate` (points 4 and 8), 0x8 only with loss. */
s32 qvhr(VORL_HANDLE handle, u32 hook_id, u32 print_flag, u32 filter_flag, u32 period, u32 bitrate, u32 frame_rate,
         u32 network_status_flag);

/* Registers the display hook of preset `preset` (7, 8, 13, 50, 52) on the instance;
 * other values register nothing. */
void hook_apply_preset(vorl_entry_t* entry, s32 preset);

#endif /* SOURCE_HOOK_VORL_HOOKS_H */
