// Display hooks: one console line per packet or frame, the display presets, pdinfo and qvhp.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "source/common/vorl_console.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_frame.h"
#include "source/common/vorl_pkt.h"
#include "source/hook/vorl_hook_state.h"
#include "source/hook/vorl_hook_walk.h"
#include "source/hook/vorl_hooks.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_netaddr.h"

namespace {

const vorl_core_services_t* core() { return vorl_core_services(); }

// Points numbered up to HK_MAXRECVHOOKS count as the receive side, all higher ones as the send
// side.
const char* direction(s32 point) { return point <= HK_MAXRECVHOOKS ? "recv" : "send"; }

int handle_of(vorl_entry_t* entry) { return static_cast<int>(core()->entry_handle(entry)); }

// Prints the address and port and ends the line; a null address or a family other than IPv4 and
// IPv6 just ends the line.
void show_addr(const vorl_netaddr_t* addr) {
    if (!addr) {
        vorl_print("\n");
        return;
    }
    sa_family_t family = addr->addr.staddr.ss_family;
    if (family == AF_INET) {
        // The address bytes are in network order, so printing them in memory order gives the
        // dotted form; only the port needs ntohs.
        const u8* ip = reinterpret_cast<const u8*>(&addr->addr.v4addr.sin_addr);
        vorl_print("    ip=%u.%u.%u.%u, port=%d\n", ip[0], ip[1], ip[2], ip[3], ntohs(addr->addr.v4addr.sin_port));
    } else if (family == AF_INET6) {
        const u8* b = addr->addr.v6addr.sin6_addr.s6_addr;
        // Each byte goes through %x without padding, two bytes per colon group.
        vorl_print("    ip=%x%x:%x%x:%x%x:%x%x:%x%x:%x%x:%x%x:%x%x, port=%d\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                   b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15], ntohs(addr->addr.v6addr.sin6_port));
    } else {
        vorl_print("\n");
    }
}

void show_addrs(const vorl_pkt_t* packet) {
    vorl_print("    local_addr: ");
    show_addr(packet->local);
    vorl_print("    remote_addr: ");
    show_addr(packet->remote);
}

// Reads the second header byte as the RTP/RTCP packet type field: 200..207 are RTCP types, and
// 192, 193 and 195 are also taken as control packets; empty or one-byte layers count as not RTCP.
bool is_rtcp(const vorl_pkt_layer_info_t* layer) {
    if (!layer->d || layer->len < 2) return false;
    u8 pt = layer->d[1];
    return pt == 192 || pt == 193 || pt == 195 || (pt >= 200 && pt <= 207);
}

// The RTP text of a version 2 packet, else empty.
void rtp_text(const vorl_pkt_layer_info_t* layer, char* out, size_t room) {
    out[0] = '\0';
    // Needs the 12-byte fixed RTP header and version bits 10 at the top of the first byte;
    // otherwise the text stays empty and the line prints nothing in its place.
    if (!layer->d || layer->len < 12 || (layer->d[0] & 0xC0) != 0x80) return;
    const u8* d = layer->d;
    // Fields are read big-endian: marker is the top bit of byte 1, payload type its low seven
    // bits, sequence number bytes 2-3, timestamp bytes 4-7, SSRC bytes 8-11.
    snprintf(out, room, "[RTP]M=%d, pt=%d, SN=%d, ts=%u, ssrc=0x%x", d[1] >> 7, d[1] & 0x7F, d[2] << 8 | d[3],
             static_cast<u32>(d[4]) << 24 | d[5] << 16 | d[6] << 8 | d[7],
             static_cast<u32>(d[8]) << 24 | d[9] << 16 | d[10] << 8 | d[11]);
}

// Formats the current clock as seconds within the minute and milliseconds: 123456 ms gives
// "03:456".
void time_text(char* out, size_t room) {
    u64 ms = vorl_current_ts_us() / 1000;
    snprintf(out, room, "%02u:%03u", static_cast<u32>(ms / 1000 % 60), static_cast<u32>(ms % 1000));
}

}  // namespace

// Prints one line for a packet at its hook point and returns VORL_OK so the packet always passes;
// frame points are handed to hook_show_frame.
s32 hook_show_packet(vorl_entry_t* entry, void* item, hook_ext* ext) {
    s32 point = ext->hook_id;
    if (point == HK_POSTFRAME || point == HK_PREFRAME) return hook_show_frame(entry, item, ext);
    auto* packet = static_cast<vorl_pkt_t*>(item);
    vorl_pkt_layer_info_t* layer = hook_layer_at(packet, point);
    if (!layer) {
        vorl_print("hook_id[%d]doesn't exist!\n", point);
        return VORL_OK;
    }
    int h = handle_of(entry);
    // Stays empty unless the packetizer branch below fills it, so other RTP lines end right after
    // layer_ts.
    char key[128] = "";
    // qvhp sets is_out_hook only when given a hook id; the packetizer points then fall through to
    // the RTP/RTCP line below instead of the plain packet line.
    if (ext->is_out_hook && (point == HK_POSTPKT || point == HK_PREPKT)) {
        // Inside the packetizers: the packet as the cipher sees it, with the key's lengths
        // (never its bytes).
        vorl_hook_status_t st{};
        core()->hook_status(entry, point == HK_POSTPKT ? VORL_HOOK_STATUS_KEY_RECV : VORL_HOOK_STATUS_KEY_SEND, &st);
        if (st.dynamic_key) snprintf(key, sizeof(key), "mki(len : %hu)  key(len : %hu) ", st.mki_len, st.key_len);
        // The receive side shows the trans layer, the send side the pkt layer.
        layer = point == HK_POSTPKT ? &packet->trans : &packet->pkt;
        // The chain shows a packet at point 7 before the packetizer made its view of it:
        // the packetizer takes the media stage's bytes as they are.
        if (point == HK_PREPKT && !layer->d) layer = &packet->media;
    } else if (point == HK_POSTPKT) {
        vorl_print("[recv(%d)]@hook[%d][Packet]datalen=%d, intv=%u, layer_ts=%llu\n", h, point, layer->len, layer->intv,
                   static_cast<unsigned long long>(layer->ts));
        show_addrs(packet);
        return VORL_OK;
    } else if (point == HK_PREPKT) {
        // A layer without a timestamp uses the current clock both for the interval and for the
        // printed layer_ts.
        u64 now = layer->ts ? layer->ts : vorl_current_ts_us();
        // The exchange hands each caller the previous timestamp even with several threads on one
        // point; the first packet has none and keeps the layer's own intv.
        u64 prev = __atomic_exchange_n(&ext->last_ts, now, __ATOMIC_RELAXED);
        if (prev) layer->intv = static_cast<u32>(now - prev);
        char ntp[32];
        time_text(ntp, sizeof(ntp));
        vorl_print("[send(%d)]@hook[%d][Packet]datalen=%d, intv=%u, layer_ts=%llu ntp=%s\n", h, point, layer->len,
                   layer->intv, static_cast<unsigned long long>(now), ntp);
        return VORL_OK;
    }
    // Only the send buffer point gets an interval computed here; other points print the layer's
    // intv as found.
    if (point == HK_PRESEND_BUF) {
        u64 prev = __atomic_exchange_n(&ext->last_ts, layer->ts, __ATOMIC_RELAXED);
        if (prev) layer->intv = static_cast<u32>(layer->ts - prev);
    }
    if (is_rtcp(layer)) {
        vorl_print("[%s(%d)]@hook[%d][RTCP]pt=%u, datalen=%d, intv=%u, layer_ts=%llu\n", direction(point), h, point,
                   layer->d[1], layer->len, layer->intv, static_cast<unsigned long long>(layer->ts));
    } else {
        char rtp[128];
        rtp_text(layer, rtp, sizeof(rtp));
        vorl_print("[%s(%d)]@hook[%d]%s datalen=%u, intv=%u, layer_ts=%llu %s\n", direction(point), h, point, rtp,
                   static_cast<u32>(layer->len), layer->intv, static_cast<unsigned long long>(layer->ts), key);
    }
    show_addrs(packet);
    return VORL_OK;
}

// Prints one line per frame, or with filter_flag only frames that match it, and can silence itself
// after the first match; a point other than the two frame points returns VORL_EPARAM.
s32 hook_show_frame(vorl_entry_t* entry, void* item, hook_ext* ext) {
    s32 point = ext->hook_id;
    if (point != HK_POSTFRAME && point != HK_PREFRAME) {
        vorl_print("[hook_show_frame]hook_id(%d) ERROR!\n", point);
        return VORL_EPARAM;
    }
    // A hook whose stop was asked for stays silent: it cannot unlink itself from inside
    // the walk, and the next pdinfo or qvhu takes it away.
    if (__atomic_load_n(&ext->filter_action, __ATOMIC_RELAXED) & 0x80) return VORL_OK;
    auto* frame = static_cast<vorl_frame_t*>(item);
    bool audio = core()->entry_is_audio(entry) != 0;
    u64 now = vorl_current_ts_us();
    u32 intv;
    if (point == HK_PREFRAME) {
        // capture_ms is scaled to microseconds, so the send interval is the capture time
        // difference in microseconds, and 0 for the first frame.
        u64 t = frame->capture_ms * 1000;
        u64 prev = __atomic_exchange_n(&ext->last_ts, t, __ATOMIC_RELAXED);
        intv = prev ? static_cast<u32>(t - prev) : 0;
    } else {
        // The receive interval comes from the first media info offset, multiplied by 1000.
        intv = static_cast<u32>(frame->media_info_offset[0]) * 1000;
    }
    u32 prev_id = __atomic_exchange_n(&ext->last_frame, frame->frame_id, __ATOMIC_RELAXED);
    // running marks that an earlier frame was seen, so the first frame is never reported as
    // missing.
    bool had = __atomic_exchange_n(&ext->running, TRUE, __ATOMIC_RELAXED) != 0;
    // Unsigned arithmetic: a previous id of 41 followed by 43 is missing, while 0xFFFFFFFF
    // followed by 0 is not.
    bool missing = had && frame->frame_id != prev_id + 1;
    u32 f = ext->filter_flag;
    // Without filter bits every frame prints. Otherwise any set bit whose condition holds prints
    // it: 0x2 a gap in ids, 0x40 a size at or above filter_size, and for video 0x1 an incomplete
    // frame and 0x4 a key frame.
    if (f != 0) {
        bool show = ((f & 0x2) && missing) || ((f & 0x40) && frame->data_size >= ext->filter_size);
        if (!audio)
            show = show || ((f & 0x1) && !frame->param.video.complete) || ((f & 0x4) && frame->param.video.key_frame);
        if (!show) return VORL_OK;
    }
    char head[512], tail[512], ntp[32];
    snprintf(head, sizeof(head),
             "[%s(%d)]@hook[%d][Frame]media_type=%u, source_id=%u, frame_id=%u, capture_ts=%lu, capture_ms=%llu, "
             "data_size=%u, intv=%u",
             direction(point), handle_of(entry), point, frame->media_type, frame->source_id, frame->frame_id,
             static_cast<unsigned long>(frame->capture_ts), static_cast<unsigned long long>(frame->capture_ms),
             frame->data_size, intv);
    if (audio) {
        snprintf(tail, sizeof(tail), ", miss=%d, ali=%d, vad=%d, level=%d, mode=%d", missing ? 1 : 0,
                 frame->param.audio.include_audio_level, frame->param.audio.V, frame->param.audio.audio_level, frame->param.audio.audio_mode);
    } else {
        // capture_ts_raw shows as "ignore"(0) when it equals capture_ts, and as "valid" with its
        // value otherwise.
        bool raw_same = frame->capture_ts_raw == frame->capture_ts;
        // The checksum value is printed only when present and valid; otherwise 0 with "none" or
        // "invalid".
        const char* csum = !frame->has_csum ? "none" : !frame->csum_valid ? "invalid" : "has_csum";
        snprintf(tail, sizeof(tail),
                 ", capture_ts_raw=%s(%lu), csum=%s(%u), key_frame=%d, complete=%d, miss=%d, width=%u, height=%u, "
                 "hp=%u",
                 raw_same ? "ignore" : "valid", static_cast<unsigned long>(raw_same ? 0 : frame->capture_ts_raw), csum,
                 frame->has_csum && frame->csum_valid ? frame->csum : 0u, frame->param.video.key_frame,
                 frame->param.video.complete, missing ? 1 : 0, frame->param.video.width, frame->param.video.height,
                 static_cast<u32>(frame->param.video.high_profile));
    }
    time_text(ntp, sizeof(ntp));
    vorl_print("%s%s, now=%llu ntp=%s\n", head, tail, static_cast<unsigned long long>(now), ntp);
    // Only filtered hooks react to action bit 0x1: the first printed frame sets 0x80, which the
    // check near the top sees on each later frame.
    if (f != 0 && (ext->filter_action & 0x1)) {
        // The stop asked for here would end the host process: mark the spot and take
        // the hook away instead.
        vorl_print("[hook_show_frame]stop requested after this frame: hook silenced\n");
        __atomic_store_n(&ext->filter_action, static_cast<u8>(ext->filter_action | 0x80), __ATOMIC_RELAXED);
    }
    return VORL_OK;
}

// These four wrappers let one callback be installed on any instance while printing only for audio
// or only for non-audio instances.
s32 hook_show_apacket(vorl_entry_t* entry, void* item, hook_ext* ext) {
    return core()->entry_is_audio(entry) ? hook_show_packet(entry, item, ext) : VORL_OK;
}
s32 hook_show_vpacket(vorl_entry_t* entry, void* item, hook_ext* ext) {
    return core()->entry_is_audio(entry) ? VORL_OK : hook_show_packet(entry, item, ext);
}
s32 hook_show_aframe(vorl_entry_t* entry, void* item, hook_ext* ext) {
    return core()->entry_is_audio(entry) ? hook_show_frame(entry, item, ext) : VORL_OK;
}
s32 hook_show_vframe(vorl_entry_t* entry, void* item, hook_ext* ext) {
    return core()->entry_is_audio(entry) ? VORL_OK : hook_show_frame(entry, item, ext);
}

// Prints only RTP headers at the four receive and send edge points; RTCP packets are skipped, and
// other points print an error and pass.
s32 hook_show_rtp_packet(vorl_entry_t* entry, void* item, hook_ext* ext) {
    s32 point = ext->hook_id;
    if (point != HK_POSTRECV && point != HK_POSTRECV_BUF && point != HK_PRESEND && point != HK_PRESEND_BUF) {
        vorl_print("[hook_show_rtp_packet]hook_id[%d] error!\n", point);
        return VORL_OK;
    }
    auto* packet = static_cast<vorl_pkt_t*>(item);
    const vorl_pkt_layer_info_t* layer = hook_layer_at(packet, point);
    if (is_rtcp(layer)) return VORL_OK;
    char rtp[128];
    rtp_text(layer, rtp, sizeof(rtp));
    vorl_print("[%s(%d)]@hook[%d]%s  datalen=%d, intv=%u, layer_ts=%llu \n", direction(point), handle_of(entry), point,
               rtp, layer->len, layer->intv, static_cast<unsigned long long>(layer->ts));
    show_addrs(packet);
    return VORL_OK;
}

namespace {

// Creates a hook state for the point and installs func with it; false when the allocation or the
// install fails.
bool put_display(vorl_entry_t* entry, vorl_hook_cb func, s32 point) {
    hook_ext* ext = hook_ext_new(point);
    return ext && hook_apply(entry, func, ext, TRUE);
}

// Puts a preset's display hook on an existing instance only where its direction fits: 7 needs a
// receive packetizer, 8 and 13 no send packetizer (8 also non-audio), 50 and 52 a send packetizer.
s32 preset_one(vorl_entry_t* entry, void* ctx) {
    s32 preset = *static_cast<s32*>(ctx);
    BOOL32 sends = core()->entry_has_packetizer(entry, TRUE);
    BOOL32 receives = core()->entry_has_packetizer(entry, FALSE);
    bool audio = core()->entry_is_audio(entry) != 0;
    switch (preset) {
    case 7: if (receives) put_display(entry, hook_show_rtp_packet, HK_POSTRECV); break;
    case 8: if (!sends && !audio) put_display(entry, hook_show_vframe, HK_POSTFRAME); break;
    case 13: if (!sends) put_display(entry, hook_show_aframe, HK_POSTFRAME); break;
    case 50: if (sends) put_display(entry, hook_show_frame, HK_PREFRAME); break;
    case 52: if (sends) put_display(entry, hook_show_packet, HK_PRESEND); break;
    default: break;
    }
    return VORL_OK;
}

// qvhp's filter arguments, carried through the walk over instances.
struct ShowArgs {
    u32 hook_id, filter_flag, filter_size, filter_action, is_out_hook;
};

// Hook id 0 installs an unfiltered display hook on every point from HK_POSTRECV to HK_PREFRAME; a
// nonzero id installs one hook on that point with the given filters.
s32 show_one(vorl_entry_t* entry, void* ctx) {
    auto* a = static_cast<ShowArgs*>(ctx);
    s32 first = a->hook_id == 0 ? HK_POSTRECV : static_cast<s32>(a->hook_id);
    s32 last = a->hook_id == 0 ? HK_PREFRAME : first;
    for (s32 point = first; point <= last; ++point) {
        // On allocation failure the walk stops, but hooks already installed on earlier points stay
        // in place.
        hook_ext* ext = hook_ext_new(point);
        if (!ext) {
            vorl_print("[show_data]vorl_zalloc for ext failed!\n");
            return VORL_ENOMEMORY;
        }
        if (a->hook_id != 0) {
            ext->filter_flag = a->filter_flag;
            ext->filter_size = a->filter_size;
            ext->filter_action = static_cast<u8>(a->filter_action);
            ext->is_out_hook = static_cast<u16>(a->is_out_hook);
        }
        // Frame points get hook_show_frame, all others hook_show_packet.
        bool frame = point == HK_POSTFRAME || point == HK_PREFRAME;
        hook_apply(entry, frame ? hook_show_frame : hook_show_packet, ext, TRUE);
    }
    return VORL_OK;
}

}  // namespace

void hook_apply_preset(vorl_entry_t* entry, s32 preset) {
    // A new instance takes the preset whatever its kind: the hooks filter on their own.
    switch (preset) {
    case 7: put_display(entry, hook_show_rtp_packet, HK_POSTRECV); break;
    case 8: put_display(entry, hook_show_vframe, HK_POSTFRAME); break;
    case 13: put_display(entry, hook_show_aframe, HK_POSTFRAME); break;
    case 50: put_display(entry, hook_show_frame, HK_PREFRAME); break;
    case 52: put_display(entry, hook_show_packet, HK_PRESEND); break;
    default: break;
    }
}

// Replaces every hook of every instance with the display hooks of one preset, then records it;
// preset 0 only clears, and unsupported values change nothing.
s32 pdinfo(s32 preset) {
    if (preset != 0 && preset != 7 && preset != 8 && preset != 13 && preset != 50 && preset != 52) {
        vorl_print("pdinfo %d not supported.\n", preset);
        return 0;
    }
    // Every hook is removed first, not only display ones, so discard and loss hooks go too.
    hook_unregister_all();
    hook_for_each_entry(preset_one, &preset);
    // Stored after the walk; hook_apply_preset accepts the same values for instances created
    // later.
    vorl_display_preset.store(preset);
    return 0;
}

// Console command: installs display hooks on one instance or, for handle 0, on every instance; it
// returns 0 on every path and only prints its errors.
s32 qvhp(VORL_HANDLE handle, u32 hook_id, u32 filter_flag, u32 filter_size, u32 filter_action, u32 is_out_hook) {
    ShowArgs args{hook_id, filter_flag, filter_size, filter_action, is_out_hook};
    if (handle == 0) {
        if (hook_id > HK_PREFRAME) {
            vorl_print("[show_data]hook_id[%d]is error!\n", static_cast<int>(hook_id));
            return 0;
        }
        hook_for_each_entry(show_one, &args);
        return 0;
    }
    vorl_entry_t* entry = core() ? core()->entry_by_handle(handle) : nullptr;
    if (!entry) {
        vorl_print("[show_data]get_entry_by_handle handle[%d] return NULL\n", static_cast<int>(handle));
        return 0;
    }
    // The id is checked after the look-up, so the reference is given back on both branches.
    if (hook_id > HK_PREFRAME) {
        vorl_print("[show_data]hook_id[%d]is error!\n", static_cast<int>(hook_id));
    } else {
        show_one(entry, &args);
    }
    core()->put_entry(entry);
    return 0;
}
