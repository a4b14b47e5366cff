// Legacy RTP send path: CZavRtp::Write of 1400-byte payloads with the retransmission
// loop buffer on (and, for comparison, off), handed to a data chain that only counts,
// beside memcpy of the same bytes. The payload is given with room for the header in
// front (as the sender gives audio and MPEG payloads) and without (video slices,
// assembled in the session).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "hux/include/hux.h"
#include "source/common/vorl_pkt.h"
#include "source/core/vorl_entry.h"
#include "source/media/vorl_media.h"
#include "source/media/zav_impl/zav_rtcp.h"
#include "source/media/zav_impl/zav_rtp.h"
#include "bench/source/media/zav_impl/zav_bench_stage.h"
#include "source/os/vorl_clock.h"

namespace {

constexpr size_t kPayload = 1400;



void BM_Memcpy(benchmark::State& state) {
    std::vector<u8> src(kPayload, 0x5A), dst(kPayload);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), kPayload);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}
BENCHMARK(BM_Memcpy);

// The library clock read that stamps every handed-over packet: on virtual machines it
// can cost as much as the copy.
void BM_ClockRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vorl_current_ts_us());
}
BENCHMARK(BM_ClockRead);

void BM_ZavRtpWrite(benchmark::State& state) {
    const bool prebuf = state.range(0) != 0;
    const bool rlb = state.range(1) != 0;
    // A direct call keeps the platform library linked, so the sessions find it by name.
    if (HuxClkRateGet() == 0) state.SkipWithError("no platform ticks");
    zavbench::CountingStage stage;
    zav::CZavRtp rtp;
    zav::CZavRtcp rtcp;
    rtp.Create(0x12345678);
    rtcp.Create(0x12345678);
    rtp.SetRtcp(&rtcp);
    rtcp.SetRtp(&rtp);
    rtcp.SetSendingStatus(true);
    rtp.SetTransport(&stage.media);
    if (rlb) rtp.ResetRSFlag(1024, TRUE);
    std::vector<u8> buf(16 + kPayload, 0x5A);
    zav::TRtpPack pack{};
    pack.m_byPayload = 97;
    pack.m_pRealData = buf.data() + 16;
    pack.m_nRealSize = static_cast<s32>(kPayload);
    pack.m_nPreBufSize = prebuf ? 16 : 0;
    u32 ts = 0;
    for (auto _ : state) {
        pack.m_dwTimeStamp = ts += 3000;
        if (rtp.Write(pack, TRUE, FALSE) != 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
    state.counters["packets"] = static_cast<double>(stage.packets);
    if (stage.packets != static_cast<u64>(state.iterations())) state.SkipWithError("packets missing from the chain");
    rtp.SetTransport(nullptr);
}
// rlb:1 is the measured case (loop buffer on); rlb:0 shows the path without it.
BENCHMARK(BM_ZavRtpWrite)->ArgsProduct({{0, 1}, {1, 0}})->ArgNames({"prebuf", "rlb"});

}  // namespace

BENCHMARK_MAIN();
