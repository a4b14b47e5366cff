// The receiver's H.264 key-frame rewrite (SEI drop and 4-byte alignment) of a 200 KB key
// frame beside memcpy of the same bytes, and the time of one SPS parse (H.264, H.265).
// The frame is eight slices of random bytes with emulation prevention applied, as an
// encoder writes them, so the start-code search sees zero bytes at their natural rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlane.h"
#include "binding/ombrix_compatible/zavvorlaneimpl_parse.h"
#include "tests/binding/ombrix_compatible/zav_stream_builder.h"

namespace {

constexpr size_t kFrameBytes = 200 * 1024;
constexpr int kSlices = 8;

// A slice unit of `size` bytes: header, then random bytes with no 00 00 0x (x <= 3).
std::string Slice(std::mt19937& rng, size_t size) {
    std::string u(1, '\x65');
    int zeros = 0;
    while (u.size() < size) {
        u8 b = static_cast<u8>(rng());
        if (zeros >= 2 && b <= 3) {
            u.push_back('\x03');
            zeros = 0;
        }
        u.push_back(static_cast<char>(b));
        zeros = b == 0 ? zeros + 1 : 0;
    }
    if (u.back() == 0) u.back() = 1;
    return u;
}

std::string KeyFrame() {
    std::mt19937 rng(7);
    zavtest::H264SpsFields f;
    f.profile = 100;
    f.width_mbs_minus1 = 119;
    f.height_units_minus1 = 67;
    f.crop_bottom = 4;
    std::vector<std::string> units{zavtest::H264Sps(f), zavtest::Unit(0x68, 6), zavtest::Unit(0x06, 700)};
    for (int i = 0; i < kSlices; ++i) units.push_back(Slice(rng, kFrameBytes / kSlices - 8));
    return zavtest::AnnexB(units);
}

void BM_Memcpy(benchmark::State& state) {
    const std::string frame = KeyFrame();
    std::vector<u8> out(frame.size() + 384);
    for (auto _ : state) {
        memcpy(out.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_Memcpy);

void BM_KeyFrameRewrite(benchmark::State& state) {
    const std::string frame = KeyFrame();
    std::vector<u8> in(frame.begin(), frame.end());
    zav_h264_walk_state st{};
    st.width = 1920;  // the size is known: the walk runs through and rebuilds
    st.height = 1080;
    zav_h264_rewrite out{};
    vorl_frame_t vf{};
    const u16 flags = H264_DEL_SEI | H264_NALU_ALIGN;
    for (auto _ : state) {
        zav_h264_walk(&vf, in.data(), static_cast<u32>(in.size()), flags, &st, &out);
        if (!out.rebuilt) state.SkipWithError("not rebuilt");
        benchmark::DoNotOptimize(out.buf);
        benchmark::ClobberMemory();
    }
    free(out.buf);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_KeyFrameRewrite);

void BM_ParseH264Sps(benchmark::State& state) {
    zavtest::H264SpsFields f;
    f.profile = 100;
    f.width_mbs_minus1 = 119;
    f.height_units_minus1 = 67;
    f.crop_bottom = 4;
    const std::string unit = zavtest::H264Sps(f);
    vorl_frame_t vf{};
    for (auto _ : state) {
        bool ok = ParseH264Sps(&vf, reinterpret_cast<const u8*>(unit.data()) + 1, static_cast<u32>(unit.size() - 1));
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ParseH264Sps);

void BM_ParseH265Sps(benchmark::State& state) {
    const std::string rbsp = zavtest::H265SpsRbsp(1920, 1088);
    vorl_frame_t vf{};
    for (auto _ : state) {
        bool ok = ParseH265Sps(&vf, reinterpret_cast<const u8*>(rbsp.data()), static_cast<u32>(rbsp.size()));
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ParseH265Sps);

}  // namespace

BENCHMARK_MAIN();
