// Legacy sender: H.264 packetization of a key frame into FU-A packets (through the RTP
// session and its send queue to a counting data chain), and XOR FEC mode-0 encoding of a
// group, each beside memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bench/source/media/zav_impl/zav_bench_stage.h"
#include "hux/include/hux.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "source/media/zav_impl/zav_xorfec.h"

namespace {

// The largest frame the sender takes (512 KiB), as an Annex B key frame: SPS, PPS and
// four slices. A 1 MB frame is above the sender's limit (Create takes at most 524288): it
// is refused and counted lost, and would need more than the 400 packets the send queue
// holds. So 1 MB of key frames is measured as two such frames, beside memcpy of the same
// 1 MB.
std::vector<u8> KeyFrame() {
    std::vector<u8> f;
    const size_t slice = (zav::kMaxFrameSize - 64) / 4 - 4;
    auto nal = [&](u8 header, size_t len) {
        for (u8 b : {u8{0}, u8{0}, u8{0}, u8{1}, header}) f.push_back(b);
        for (size_t i = 1; i < len; ++i) f.push_back(static_cast<u8>(i * 13 + 1));
    };
    nal(0x67, 12);
    nal(0x68, 4);
    for (int i = 0; i < 4; ++i) nal(0x65, slice);
    f.resize(std::min(f.size(), static_cast<size_t>(zav::kMaxFrameSize)));
    return f;
}

// `frames` key frames of 512 KiB, one after the other in one buffer.
void BM_MemcpyFrame(benchmark::State& state) {
    const size_t frames = static_cast<size_t>(state.range(0));
    const std::vector<u8> one = KeyFrame();
    std::vector<u8> src;
    for (size_t i = 0; i < frames; ++i) src.insert(src.end(), one.begin(), one.end());
    std::vector<u8> dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_MemcpyFrame)->Arg(1)->Arg(2)->ArgName("frames");

void BM_H264Packetize(benchmark::State& state) {
    if (HuxClkRateGet() == 0) state.SkipWithError("no platform ticks");
    const size_t frames = static_cast<size_t>(state.range(0));
    zavbench::CountingStage stage;
    zav::CZavNetSnd snd;
    if (snd.Create(zav::kMaxFrameSize, 20000000, 25, 106, 0x1234) != 0) state.SkipWithError("create failed");
    snd.GetRtp()->SetTransport(&stage.media);
    snd.ResetRSFlag(0, TRUE);
    const std::vector<u8> frame = KeyFrame();
    std::vector<u8> work;
    for (size_t i = 0; i < frames; ++i) work.insert(work.end(), frame.begin(), frame.end());
    zav::FRAMEHDR f{};
    f.m_byMediaType = 106;
    f.m_dwDataSize = static_cast<u32>(frame.size());
    f.m_tVideoParam.m_bKeyFrame = TRUE;
    for (auto _ : state) {
        for (size_t i = 0; i < frames; ++i) {
            f.m_pData = work.data() + i * frame.size();
            if (snd.Send(&f, TRUE) != 0) state.SkipWithError("send failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * work.size()));
    state.counters["packets/frame"] =
        static_cast<double>(stage.packets) / static_cast<double>(state.iterations() * frames);
    if (stage.packets == 0) state.SkipWithError("no packet reached the chain");
    snd.GetRtp()->SetTransport(nullptr);
}
BENCHMARK(BM_H264Packetize)->Arg(1)->Arg(2)->ArgName("frames")->Unit(benchmark::kMicrosecond);

constexpr u32 kGroup = 5;
constexpr u32 kRegion = 1400;

void BM_MemcpyGroup(benchmark::State& state) {
    std::vector<u8> src(kGroup * kRegion, 0x3C), dst(kGroup * kRegion);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_MemcpyGroup);

void BM_XorFecMode0Encode(benchmark::State& state) {
    std::vector<std::vector<u8>> regions(kGroup + 1, std::vector<u8>(kRegion));
    zav::TFecGroup group{};
    for (u32 i = 0; i < kGroup; ++i) {
        for (u32 b = 0; b < kRegion; ++b) regions[i][b] = static_cast<u8>(i * 7 + b);
        group.m_tFecDataPack[i].m_pbyData = regions[i].data();
    }
    group.m_tFecCrcPack[0].m_pbyData = regions[kGroup].data();
    for (auto _ : state) {
        if (zav::sender_fec_calc(&group, 1, 0, kGroup, kRegion) != 0) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(regions[kGroup].data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kGroup * kRegion));
}
BENCHMARK(BM_XorFecMode0Encode);

}  // namespace

BENCHMARK_MAIN();
