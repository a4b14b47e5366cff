// Injection: a capture file read back by a reader task into a queue that an injector task
// replays into the instance's chain with the recorded spacing.
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "source/common/vorl_byteorder.h"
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

// A frame record longer than this is not believed.
constexpr u32 kMaxFrameRecord = 8u << 20;
// How long qvhf waits for the reader to open its file.
constexpr u32 kReaderStartWaitMs = 3000;

std::atomic<s32> g_inject_tasks{0};

struct inject_task_param {
    hook_ext* ext;
    vorl_entry_t* entry;
};

// Host-order copy of a frame record's 12-byte info.
struct hook_frame_info {
    u64 ts;
    u32 len;
};

struct hook_frame_list {
    vorl_list_t node;
    hook_frame_info frame_info;
    u8* frame;  // a frame record with its payload behind it
};

u64 get64(const u8* p) { return static_cast<u64>(vorl_get_be32(p)) << 32 | vorl_get_be32(p + 4); }

bool is_rtcp_type(u8 type) { return type == 192 || type == 193 || type == 195 || (type >= 200 && type <= 207); }

// Frees what is still queued when the context goes.
void drop_queue(hook_ext* ext, bool frames) {
    vorl_list_t *pos, *tmp;
    vorl_list_for_each_safe(pos, tmp, &ext->head) {
        vorl_list_del(pos);
        hook_free_queued(pos, frames ? TRUE : FALSE);
    }
}

void ext_put(hook_ext* ext) {
    if (__atomic_sub_fetch(&ext->inject_refs, 1, __ATOMIC_ACQ_REL) != 0) return;
    drop_queue(ext, ext->hook_id == HK_POSTFRAME || ext->hook_id == HK_PREFRAME);
    hook_ext_free(ext);
}

// Appends under the lock and wakes the injector; false when nobody will take it.
bool enqueue(hook_ext* ext, vorl_list_t* node) {
    SDL_mutexP(ext->lock);
    bool taken = !ext->inject_cancelled;
    if (taken) {
        vorl_list_add_tail(node, &ext->head);
        SDL_CondSignal(ext->ready);
    }
    SDL_mutexV(ext->lock);
    return taken;
}

// The reader's start: the file opened (running), or failure reported. False when the
// reader is to end at once (failed, or the command gave up waiting).
bool reader_start(hook_ext* ext, FILE* fp, const char* who) {
    SDL_mutexP(ext->lock);
    bool go = fp && !ext->inject_cancelled;
    if (go) {
        ext->running = TRUE;
    } else {
        ext->reader_failed = TRUE;
    }
    SDL_CondSignal(ext->ready);
    SDL_mutexV(ext->lock);
    if (!fp) vorl_print("[%s]fopen file[%s] error!\n", who, ext->file_path);
    if (!go && fp) fclose(fp);
    return go;
}

void reader_end(hook_ext* ext, FILE* fp, const char* who, int count) {
    fclose(fp);
    // The injector may not end before the reader has handed over everything it read.
    vorl_sleep_ms(1000);
    SDL_mutexP(ext->lock);
    ext->running = FALSE;
    SDL_CondSignal(ext->ready);
    SDL_mutexV(ext->lock);
    vorl_print("[%s] read count=%d\n", who, count);
}

// A recorded remote address is believed when its kind is known and its length fits.
bool address_ok(const vorl_netaddr_t& a) {
    return a.type <= VORL_DHT_NET && a.addr_len <= sizeof(a.addr);
}

// Hands a queued item to the injector; false when nobody will take it.
bool to_queue(void* ctx, vorl_list_t* node) { return enqueue(static_cast<hook_ext*>(ctx), node); }

int hook_read_packet_task(void* arg) {
    auto* ext = static_cast<hook_ext*>(arg);
    FILE* fp = vorl_debug_file_open(VORL_DEBUG_DIR_CAPTURE, ext->file_path, "rb");
    if (!reader_start(ext, fp, "hook_read_packet_task")) {
        ext_put(ext);
        return 0;
    }
    int count = hook_read_packets(fp, ext->hook_id, to_queue, ext);
    reader_end(ext, fp, "hook_read_packet_task", count);
    ext_put(ext);
    return 0;
}

// The image of a frame record, turned back into a host-order record in place.
void image_to_frame(u8* buf) {
    u8 image[VORL_HOOK_FRAME_IMAGE];
    memcpy(image, buf, sizeof(image));
    auto* f = reinterpret_cast<vorl_frame_t*>(buf);
    memset(f, 0, sizeof(*f));
    f->media_type = vorl_get_be32(image);
    f->source_id = vorl_get_be32(image + 4);
    f->capture_ms = get64(image + 8);
    f->frame_id = vorl_get_be32(image + 24);
    f->data_size = vorl_get_be32(image + 28);
    f->data_prelen = vorl_get_be32(image + 32);
    f->aux_media_offset[0] = vorl_get_be32(image + 36);
    f->aux_media_offset[1] = vorl_get_be32(image + 40);
    if (vorl_is_audio_type(static_cast<u8>(f->media_type))) {
        f->param.audio.audio_mode = image[53];
    } else {
        f->param.video.key_frame = vorl_get_be32(image + 44);
        f->param.video.width = vorl_get_be16(image + 52);
        f->param.video.height = vorl_get_be16(image + 54);
    }
    for (int i = 0; i < 16; ++i) f->media_info_offset[i] = static_cast<s32>(vorl_get_be32(image + 60 + 4 * i));
    f->data = buf + VORL_HOOK_FRAME_IMAGE;
}

int hook_read_frame_task(void* arg) {
    auto* ext = static_cast<hook_ext*>(arg);
    FILE* fp = vorl_debug_file_open(VORL_DEBUG_DIR_CAPTURE, ext->file_path, "rb");
    if (!reader_start(ext, fp, "hook_read_frame_task")) {
        ext_put(ext);
        return 0;
    }
    int count = hook_read_frames(fp, to_queue, ext);
    reader_end(ext, fp, "hook_read_frame_task", count);
    ext_put(ext);
    return 0;
}

// The next queued node, waiting up to 100 ms while the reader runs; null when the queue
// is empty and the reader has ended.
vorl_list_t* next_node(hook_ext* ext) {
    SDL_mutexP(ext->lock);
    for (;;) {
        if (!vorl_list_empty(&ext->head)) {
            vorl_list_t* node = ext->head.next;
            vorl_list_del(node);
            SDL_mutexV(ext->lock);
            return node;
        }
        if (!ext->running) break;
        SDL_CondWaitTimeout(ext->ready, ext->lock, 100);
    }
    SDL_mutexV(ext->lock);
    return nullptr;
}

void injector_end(inject_task_param* param, const char* who, int count) {
    vorl_core_services()->put_entry(param->entry);
    ext_put(param->ext);
    free(param);
    vorl_print("[%s] inject count=%d\n", who, count);
}

void sleep_us(u64 us) {
    if (us >= 1000) vorl_sleep_ms(static_cast<u32>(us / 1000));
}

int hook_inject_packet_task(void* arg) {
    auto* param = static_cast<inject_task_param*>(arg);
    if (!param || !param->ext || !param->entry) {
        vorl_print("\n[hook_inject_packet_task]error param\n");
        return 0;
    }
    hook_ext* ext = param->ext;
    const vorl_core_services_t* core = vorl_core_services();
    int count = 0;
    u32 intv = 0;
    while (vorl_list_t* node = next_node(ext)) {
        vorl_pkt_t* packet = VORL_LIST_ENTRY(node, vorl_pkt_t, node);
        const vorl_pkt_layer_info_t* layer = hook_layer_at(packet, ext->hook_id);
        if (layer) {
            intv = layer->intv;
        } else {
            vorl_print("\n[hook_inject_packet_task]hook_id error!\n");
        }
        sleep_us(intv / 1000 * 1000);
        core->hook_send(ext->hook_id, param->entry, packet, 0);
        vorl_pkt_put(packet);
        ++count;
    }
    injector_end(param, "hook_inject_packet_task", count);
    return 0;
}

int hook_inject_frame_task(void* arg) {
    auto* param = static_cast<inject_task_param*>(arg);
    if (!param || !param->ext || !param->entry) {
        vorl_print("\n[hook_inject_frame_task]error param\n");
        return 0;
    }
    hook_ext* ext = param->ext;
    const vorl_core_services_t* core = vorl_core_services();
    int count = 0;
    u64 prev_ts = 0;
    while (vorl_list_t* node = next_node(ext)) {
        auto* element = VORL_LIST_ENTRY(node, hook_frame_list, node);
        if (count > 0 && element->frame_info.ts > prev_ts) sleep_us((element->frame_info.ts - prev_ts) / 1000 * 1000);
        prev_ts = element->frame_info.ts;
        // Frames re-enter the send side whatever point they were captured at.
        core->hook_send(HK_PREFRAME, param->entry, element->frame, 0);
        hook_free_queued(node, TRUE);
        ++count;
    }
    injector_end(param, "hook_inject_frame_task", count);
    return 0;
}

// Runs body(arg) on a detached thread named `name`; false when it cannot start.
bool start_task(const char* name, int (*body)(void*), void* arg) {
    try {
        g_inject_tasks.fetch_add(1);
        std::thread([name, body, arg] {
            pthread_setname_np(pthread_self(), name);
            body(arg);
            g_inject_tasks.fetch_sub(1);
        }).detach();
        return true;
    } catch (...) {
        g_inject_tasks.fetch_sub(1);
        return false;
    }
}

}  // namespace

s32 hook_read_packets(FILE* fp, s32 point, hook_read_sink sink, void* ctx) {
    const vorl_core_services_t* core = vorl_core_services();
    int count = 0;
    for (;;) {
        u8 head[VORL_HOOK_PKT_HEAD];
        if (fread(head, 1, sizeof(head), fp) != sizeof(head)) {
            if (!feof(fp)) vorl_print("\n[hook_read_packet_task]fread errno:%d!\n", ferror(fp));
            break;
        }
        u32 len = vorl_get_be32(head);
        vorl_netaddr_t remote;
        memcpy(&remote, head + 20, sizeof(remote));
        if (len > VORL_PKT_MAX_DATA || !address_ok(remote)) {
            vorl_print("\n[hook_read_packet_task]bad record (len=%u): replay ends\n", len);
            break;
        }
        vorl_pkt_t* packet = core ? core->alloc_global_pkt(static_cast<s32>(len)) : nullptr;
        if (!packet) {
            vorl_print("\n[hook_read_packet_task]malloc fail!\n");
            break;
        }
        vorl_atomic_set(&packet->ref, 1);
        packet->recv_remote = remote;
        packet->remote = remote.type == VORL_UNKOWN_ADDR && remote.addr_len == 0 ? nullptr : &packet->recv_remote;
        if (fread(packet->data, 1, len, fp) != len) {
            if (!feof(fp)) vorl_print("\n[hook_read_packet_task]fread errno=%d!\n", ferror(fp));
            vorl_pkt_put(packet);
            break;
        }
        vorl_pkt_layer_info_t* layer = hook_layer_at(packet, point);
        if (!layer) {
            vorl_print("\n[hook_read_packet_task]hook_id error!\n");
            vorl_pkt_put(packet);
            break;
        }
        layer->d = packet->data;
        layer->len = static_cast<s32>(len);
        layer->intv = vorl_get_be32(head + 4);
        layer->ts = get64(head + 8);
        // Recorded flags are not restored; RTCP is sent on the feedback channel.
        packet->flags = len >= 2 && is_rtcp_type(packet->data[1]) ? PKT_FB_MSG : 0;
        if (!sink(ctx, &packet->node)) {
            vorl_pkt_put(packet);
            break;
        }
        ++count;
    }
    return count;
}

void hook_free_queued(vorl_list_t* node, BOOL32 frame) {
    if (frame) {
        auto* element = VORL_LIST_ENTRY(node, hook_frame_list, node);
        free(element->frame);
        free(element);
    } else {
        vorl_pkt_put(VORL_LIST_ENTRY(node, vorl_pkt_t, node));
    }
}

const vorl_frame_t* hook_queued_frame(vorl_list_t* node) {
    return reinterpret_cast<const vorl_frame_t*>(VORL_LIST_ENTRY(node, hook_frame_list, node)->frame);
}

s32 hook_read_frames(FILE* fp, hook_read_sink sink, void* ctx) {
    int count = 0;
    for (;;) {
        u8 info[VORL_HOOK_FRAME_INFO];
        if (fread(info, 1, sizeof(info), fp) != sizeof(info)) {
            if (!feof(fp)) vorl_print("[hook_read_frame_task]fread errno:%d\n", ferror(fp));
            break;
        }
        hook_frame_info fi{get64(info), vorl_get_be32(info + 8)};
        if (fi.len <= VORL_HOOK_FRAME_IMAGE - 1) {
            // A damaged length: try the next 12 bytes.
            vorl_print("[hook_read_frame_task]hook_frame_info.len=%d error!\n", static_cast<int>(fi.len));
            continue;
        }
        if (fi.len & 0x80000000u) {
            vorl_print("[hook_read_frame_task]malloc fail\n");
            break;
        }
        if (fi.len > kMaxFrameRecord) {
            vorl_print("[hook_read_frame_task]bad record (len=%u): replay ends\n", fi.len);
            break;
        }
        // The record is read into a buffer laid out as a frame: the record, then the payload.
        auto* buf = static_cast<u8*>(calloc(1, sizeof(vorl_frame_t) - VORL_HOOK_FRAME_IMAGE + fi.len));
        if (!buf) {
            vorl_print("[hook_read_frame_task]malloc fail\n");
            break;
        }
        if (fread(buf, 1, fi.len, fp) != fi.len) {
            if (!feof(fp)) vorl_print("[hook_read_frame_task]fread errno:%d\n", ferror(fp));
            free(buf);
            break;
        }
        if (vorl_get_be32(buf + 28) + VORL_HOOK_FRAME_IMAGE != fi.len) {
            vorl_print("[hook_read_frame_task]bad record (len=%u data_size=%u): replay ends\n", fi.len,
                       vorl_get_be32(buf + 28));
            free(buf);
            break;
        }
        auto* element = static_cast<hook_frame_list*>(calloc(1, sizeof(hook_frame_list)));
        if (!element) {
            vorl_print("[hook_read_frame_task]malloc fail\n");
            free(buf);
            break;
        }
        static_assert(sizeof(vorl_frame_t) == VORL_HOOK_FRAME_IMAGE, "the image is a frame record");
        image_to_frame(buf);
        element->frame_info = fi;
        element->frame = buf;
        if (!sink(ctx, &element->node)) {
            free(buf);
            free(element);
            break;
        }
        ++count;
    }
    return count;
}

s32 hook_inject_tasks(void) { return g_inject_tasks.load(); }

s32 hook_inject(VORL_HANDLE handle, u32 hook_id, const char* file_path) {
    const vorl_core_services_t* core = vorl_core_services();
    vorl_entry_t* entry = core ? core->entry_by_handle(handle) : nullptr;
    if (!entry) {
        vorl_print("[inject_data]get_entry_by_handle return NULL for handle[%d].\n", static_cast<int>(handle));
        return 0;
    }
    hook_ext* ext = hook_ext_new(static_cast<s32>(hook_id));
    if (ext) {
        ext->lock = SDL_CreateMutex();
        ext->ready = SDL_CreateCond();
    }
    if (!ext || !ext->lock || !ext->ready) {
        vorl_print("[inject_data]vorl_zalloc for ext failed!\n");
        hook_ext_free(ext);
        core->put_entry(entry);
        return 0;
    }
    snprintf(ext->file_path, sizeof(ext->file_path), "%s", file_path);
    bool frames = hook_id == HK_POSTFRAME || hook_id == HK_PREFRAME;
    auto* param = static_cast<inject_task_param*>(calloc(1, sizeof(inject_task_param)));
    if (!param) {
        vorl_print("[hook_inject_packet] vorl_zalloc failed!\n");
        hook_ext_free(ext);
        core->put_entry(entry);
        return 0;
    }
    param->ext = ext;
    param->entry = entry;
    ext->inject_refs = 2;  // the command's (later the injector's) and the reader's
    if (!start_task(frames ? "hook_read_frame" : "hook_read_packe", frames ? hook_read_frame_task : hook_read_packet_task,
                    ext)) {
        free(param);
        hook_ext_free(ext);
        core->put_entry(entry);
        return 0;
    }
    // Wait for the reader to open its file, but not for ever.
    SDL_mutexP(ext->lock);
    u32 waited = 0;
    while (!ext->running && !ext->reader_failed && waited < kReaderStartWaitMs) {
        SDL_CondWaitTimeout(ext->ready, ext->lock, 100);
        waited += 100;
    }
    bool started = ext->running;
    if (!started) ext->inject_cancelled = TRUE;  // a late reader gives up on its own
    SDL_mutexV(ext->lock);
    if (started && start_task(frames ? "hook_inject_fra" : "hook_inject_pac",
                              frames ? hook_inject_frame_task : hook_inject_packet_task, param)) {
        return 0;
    }
    if (started) {
        // The reader goes on alone: stop it handing over and free what it queued.
        SDL_mutexP(ext->lock);
        ext->inject_cancelled = TRUE;
        SDL_mutexV(ext->lock);
    }
    vorl_print("[inject_data]injection of [%s] did not start\n", ext->file_path);
    free(param);
    core->put_entry(entry);
    ext_put(ext);
    return 0;
}
