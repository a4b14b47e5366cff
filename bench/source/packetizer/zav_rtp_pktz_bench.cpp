// Per-packet cost of the legacy-stack packetizer's pass-through: a 1200-byte legacy RTP
// packet through its send path (SSRC check, payload-type check, hook 7, the network side)
// and through its receive path (sequence statistics, source learning, hook 3, the media
// side), beside a memcpy of the same packet (the baseline) in the same program. Read the
// bytes per second side by side: the goal is at least half the memcpy rate.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/packetizer/rtpv1/zav_rtp.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/support/fake_core_services.h"

namespace {

constexpr int kPacket = 1200;

vorl_pkt_pool_t g_pool;
u64 g_passed = 0;
alignas(8) char g_entry[64];
log_level_t g_level = 0x130;

vorl_entry_t* entry_of(const log_level_t* level) { return level ? reinterpret_cast<vorl_entry_t*>(g_entry) : nullptr; }
vorl_pkt_t* alloc_entry(vorl_entry_t*, s32 size) { return vorl_alloc_pkt(&g_pool, size); }
s32 counting(void*, vorl_pkt_t*, u32) {
    ++g_passed;
    return VORL_OK;
}

struct Setup {
    vorl_core_services_t services{};
    Setup() {
        vorl_init_media_type_sets();
        if (pkt_init_pool(&g_pool, 64) != VORL_OK || vorl_init_packetizer() != VORL_OK) abort();
        services = testsupport::FakeCoreServices(nullptr);
        services.entry_of_level = entry_of;
        services.alloc_entry_pkt = alloc_entry;
        if (vorl_core_services_register(&services) != VORL_OK) abort();
    }
};

void Start() { static Setup setup; }

vorl_packetizer_t* Make(BOOL32 send) {
    vorl_packetizer_cfg_t cfg{VORL_MEDIA_H263, VORL_PKTZER_RTP, VORL_PKTZER_V1, 5, send};
    vorl_packetizer_t* p = packetizer_create_instance(&cfg);
    if (!p) abort();
    p->log_level = &g_level;
    p->configs.send_remote_pt = 255;
    packetizer_set_sendto_cb(p, counting, nullptr);
    packetizer_set_recvto_cb(p, counting, nullptr);
    if (send)
        packetizer_start_send(p);
    else
        packetizer_start_recv(p);
    return p;
}

// A legacy H.263 RTP packet of 1200 bytes in a pool packet, every view on it.
vorl_pkt_t* Packet() {
    vorl_pkt_t* pkt = vorl_alloc_pkt(&g_pool, VORL_PKT_MAX_DATA);
    if (!pkt) abort();
    vorl_atomic_set(&pkt->ref, 1);
    u8* d = pkt->data;
    for (int i = 0; i < kPacket; ++i) d[i] = static_cast<u8>(i * 7);
    const u8 header[12] = {0x80, VORL_MEDIA_H263, 0, 1, 0, 0, 0x10, 0, 0x12, 0x34, 0x56, 0x78};
    memcpy(d, header, sizeof(header));
    pkt->media.d = pkt->trans.d = pkt->pkt.d = d;
    pkt->media.len = pkt->trans.len = pkt->pkt.len = kPacket;
    // The network adapter's receive time stamp, as a received packet has it.
    pkt->adapter.ts = pkt->pkt.ts = 1000000;
    return pkt;
}

void BM_Memcpy(benchmark::State& state) {
    Start();
    vorl_pkt_t* src = Packet();
    vorl_pkt_t* dst = vorl_alloc_pkt(&g_pool, VORL_PKT_MAX_DATA);
    for (auto _ : state) {
        memcpy(dst->data, src->data, kPacket);
        u8* out = dst->data;
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPacket);
    state.SetItemsProcessed(state.iterations());
    vorl_free_pkt(dst);
    vorl_pkt_put(src);
}
BENCHMARK(BM_Memcpy);

// Through the dispatcher (the packetizer's reader lock, the send time stamp) when
// `range(0)` is 1, else the slot alone.
void BM_ZavSend(benchmark::State& state) {
    Start();
    const bool dispatch = state.range(0) != 0;
    vorl_packetizer_t* p = Make(TRUE);
    vorl_pkt_t* pkt = Packet();
    u16 sn = 1;
    for (auto _ : state) {
        pkt->data[2] = static_cast<u8>(sn >> 8);
        pkt->data[3] = static_cast<u8>(sn++);
        s32 ret = dispatch ? packetizer_app_send(p, pkt, 0) : zav_rtp_app_send(p, pkt, 0);
        if (ret != VORL_OK) state.SkipWithError("send failed");
    }
    state.SetBytesProcessed(state.iterations() * kPacket);
    state.SetItemsProcessed(state.iterations());
    vorl_pkt_put(pkt);
    packetizer_destroy_instance(p);
}
BENCHMARK(BM_ZavSend)->Arg(1)->Arg(0);

void BM_ZavRecv(benchmark::State& state) {
    Start();
    const bool dispatch = state.range(0) != 0;
    vorl_packetizer_t* p = Make(FALSE);
    vorl_pkt_t* pkt = Packet();
    u16 sn = 1;
    for (auto _ : state) {
        pkt->data[2] = static_cast<u8>(sn >> 8);
        pkt->data[3] = static_cast<u8>(sn++);
        s32 ret = dispatch ? packetizer_recv(p, pkt, 0) : zav_rtp_recv(p, pkt, 0);
        if (ret != VORL_OK) state.SkipWithError("receive failed");
    }
    state.SetBytesProcessed(state.iterations() * kPacket);
    state.SetItemsProcessed(state.iterations());
    vorl_pkt_put(pkt);
    packetizer_destroy_instance(p);
}
BENCHMARK(BM_ZavRecv)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
