// Legacy receiver: a 2 Mbit/s H.263 stream (25 frames/s, 10,000 bytes a frame in eight
// RFC 2190 mode A packets) received into frames, packet by packet through the receive
// entry, beside memcpy of the same payloads into a frame buffer.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "hux/include/hux.h"
#include "source/media/zav_impl/zav_netrcv.h"

namespace {

constexpr int kFrames = 100;
constexpr int kPacketsPerFrame = 8;
// 10000 / 8 gives 1250 payload bytes a packet, so the eight packets of a frame carry exactly
// 10,000 bytes.
constexpr size_t kPayload = 10000 / kPacketsPerFrame;  // bytes after the 4-byte header

struct Stream {
    Stream() {
        for (int f = 0; f < kFrames; ++f) {
            for (int k = 0; k < kPacketsPerFrame; ++k) {
                std::vector<u8> p(4 + kPayload);
                // Mixing the frame index f into the fill pattern makes each frame's bytes differ
                // from the others'.
                for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<u8>(0x5A ^ (i * 7 + f));
                // These zeros overwrite the first four pattern bytes, which the fill loop above
                // has already written.
                p[0] = p[1] = p[2] = p[3] = 0;  // mode A, no SBIT/EBIT
                // Only packet 0 of each frame starts its payload with the picture start bytes.
                if (k == 0) {
                    const u8 psc[] = {0x00, 0x00, 0x80, 0x1E, 0x08};  // PSC, QCIF I picture
                    memcpy(&p[4], psc, sizeof(psc));
                }
                payloads.push_back(p);
            }
        }
    }
    std::vector<std::vector<u8>> payloads;
};

void BM_MemcpyPayloads(benchmark::State& state) {
    Stream s;
    // The buffer is far larger than the 10,000 bytes a frame needs, and `at` restarts at zero for
    // each frame.
    std::vector<u8> frame(2 * 524288);
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            size_t at = 0;
            for (int k = 0; k < kPacketsPerFrame; ++k) {
                // Packets are stored frame by frame, so f * 8 + k picks packet k of frame f: for
                // example, f = 2 and k = 3 gives index 19.
                const auto& p = s.payloads[static_cast<size_t>(f * kPacketsPerFrame + k)];
                memcpy(frame.data() + at, p.data() + 4, p.size() - 4);
                at += p.size() - 4;
            }
            benchmark::DoNotOptimize(frame.data());
            benchmark::ClobberMemory();
        }
    }
    // Items are packets, and bytes count only the 1250-byte payloads, not the 4-byte headers,
    // matching the memcpy benchmark.
    state.SetItemsProcessed(state.iterations() * kFrames * kPacketsPerFrame);
    state.SetBytesProcessed(state.iterations() * kFrames * kPacketsPerFrame * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_MemcpyPayloads);

// The context carries the address of the frame counter, and only frames with a nonzero data size
// are counted.
void CountFrame(zav::PFRAMEHDR f, uintptr_t ctx) {
    auto* n = reinterpret_cast<int64_t*>(ctx);
    if (f->m_dwDataSize) ++*n;
}

void BM_ReceiveH263(benchmark::State& state) {
    // The receiver's lock and ticks come from the platform library (linked through this use).
    if (HuxClkRateGet() == 0) state.SkipWithError("no platform ticks");
    Stream s;
    int64_t frames = 0;
    zav::CZavNetRcv rcv;
    if (rcv.Create(524288, CountFrame, reinterpret_cast<uintptr_t>(&frames), 0x1234) != 0)
        state.SkipWithError("create failed");
    rcv.StartRcv();
    u16 sn = 0;
    u32 ts = 0;
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            // At the 90 kHz RTP video clock, 25 frames a second is 90000 / 25 = 3600 ticks a
            // frame.
            ts += 3600;
            for (int k = 0; k < kPacketsPerFrame; ++k) {
                auto& p = s.payloads[static_cast<size_t>(f * kPacketsPerFrame + k)];
                zav::TRtpPack pk{};
                // 34 is the static RTP payload type for H.263.
                pk.m_byPayload = 34;
                // The marker is set only on packet 7, the last of the frame.
                pk.m_byMark = k + 1 == kPacketsPerFrame;
                pk.m_dwSSRC = 0x42;
                // The sequence number is u16, so it wraps at 65535 and keeps running across
                // iterations as one continuous stream.
                pk.m_wSequence = sn++;
                pk.m_dwTimeStamp = ts;
                pk.m_pRealData = p.data();
                pk.m_nRealSize = static_cast<s32>(p.size());
                // The static receive callback is called directly with the receiver's address as
                // context, with no socket involved.
                zav::CZavNetRcv::RcvCallBack(&pk, reinterpret_cast<uintptr_t>(&rcv));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames * kPacketsPerFrame);
    state.SetBytesProcessed(state.iterations() * kFrames * kPacketsPerFrame * static_cast<int64_t>(kPayload));
    // This equals kFrames only if every frame of each pass reaches CountFrame with data.
    state.counters["frames/iter"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReceiveH263);

}  // namespace

BENCHMARK_MAIN();
