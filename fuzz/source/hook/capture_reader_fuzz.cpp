// Arbitrary files through the injection readers: every packet handed over lies inside
// the packet's data room with a believable address, every frame's payload lies inside
// its record, and everything read is given back.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_pkt.h"
#include "source/hook/vorl_hooks.h"
#include "tests/support/fake_core_services.h"

namespace {

// Packet pool that the registered alloc_global_pkt service draws from; Setup fills it before any
// input is read.
vorl_pkt_pool_t g_pool;
// Installed as services.alloc_global_pkt, so packets the readers allocate come from g_pool.
vorl_pkt_t* from_pool(s32 size) { return vorl_alloc_pkt(&g_pool, size); }

struct Setup {
    vorl_core_services_t services;
    // Built once through the function-local static in the entry point; a failed pool init or
    // registration aborts, because no input could run without them.
    Setup() {
        if (pkt_init_pool(&g_pool, 64) != VORL_OK) abort();
        services = testsupport::FakeCoreServices(nullptr);
        services.alloc_global_pkt = from_pool;
        if (vorl_core_services_register(&services) != VORL_OK) abort();
    }
};

// Per-input context for take: point is the hook point given to hook_read_packets, frames picks
// frame reading over packet reading, and sum collects every byte read.
struct Seen {
    s32 point;
    bool frames;
    u64 sum;
};

// A volatile store of each input's sum, so the byte reads are not optimised away.
volatile u64 g_sink;

bool take(void* ctx, vorl_list_t* node) {
    auto* seen = static_cast<Seen*>(ctx);
    if (seen->frames) {
        const vorl_frame_t* frame = hook_queued_frame(node);
        // Claimed frame sizes above 8u << 20 (8388608 bytes) abort before the loop reads them.
        if (frame->data_size > (8u << 20)) abort();
        for (u32 i = 0; i < frame->data_size; ++i) seen->sum += frame->data[i];
    } else {
        const vorl_pkt_t* packet = VORL_LIST_ENTRY(node, vorl_pkt_t, node);
        const vorl_pkt_layer_info_t* layers[] = {&packet->trans, &packet->adapter, &packet->pkt, &packet->media};
        for (const vorl_pkt_layer_info_t* l : layers) {
            if (!l->d) continue;
            // Each set view must have a non-negative length and lie within data through data +
            // VORL_PKT_MAX_DATA.
            if (l->len < 0 || l->d < packet->data || l->d + l->len > packet->data + VORL_PKT_MAX_DATA) abort();
            for (s32 i = 0; i < l->len; ++i) seen->sum += l->d[i];
        }
        if (packet->remote && packet->remote->addr_len > sizeof(packet->remote->addr)) abort();
    }
    // Every node is freed, with the flag telling hook_free_queued whether it holds a frame or a
    // packet.
    hook_free_queued(node, seen->frames ? TRUE : FALSE);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 1) return 0;
    static const s32 kPoints[] = {HK_POSTRECV, HK_POSTRECV_BUF, HK_POSTPKT, HK_PRESEND, HK_PRESEND_BUF, HK_PREPKT};
    // For example, data[0] = 0x87 gives 135 % 6 = 3, HK_PRESEND, and bit 7 set selects frames, so
    // the point goes unused.
    Seen seen{kPoints[data[0] % 6], (data[0] & 0x80) != 0, 0};
    // fmemopen always gets at least one byte; for a selector-only input, the fgetc below consumes
    // that byte so the readers start at end of file.
    FILE* fp = fmemopen(const_cast<uint8_t*>(data + 1), size - 1 ? size - 1 : 1, "rb");
    if (!fp) return 0;
    if (size == 1) fgetc(fp);  // an empty file
    if (seen.frames) {
        hook_read_frames(fp, take, &seen);
    } else {
        hook_read_packets(fp, seen.point, take, &seen);
    }
    fclose(fp);
    g_sink = seen.sum;
    return 0;
}
