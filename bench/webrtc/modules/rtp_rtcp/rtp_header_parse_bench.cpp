// Nanoseconds to parse an RTP header with three two-byte elements (RTX, key frame and
// checksum, as a retransmitted video packet carries them), beside the fixed header alone.
#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_header_extension.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace {

using webrtc::RTPHeader;

// The header bytes followed by 1100 payload bytes.
std::vector<uint8_t> WithPayload(std::initializer_list<uint8_t> header) {
    // Every byte starts as 0x5A filler and the header then overwrites the front, so the size is
    // the header length plus 1100; the twelve-byte fixed header, for example, gives a 1112-byte
    // packet.
    std::vector<uint8_t> p(header.size() + 1100, 0x5A);
    std::copy(header.begin(), header.end(), p.begin());
    return p;
}

// Built once before the timed loop, so every iteration parses identical bytes and only parsing is
// measured.
std::vector<uint8_t> ThreeElementPacket() {
    return WithPayload({0x90, 0x60, 0x12, 0x34, 0, 0, 0x10, 0, 0xA1, 0xB2, 0xC3, 0xD4,
                              0x10, 0x00, 0, 6,  // two-byte block, 24 bytes of elements
                              100,  2,    0x00, 0x07,                                            // RTX
                              103,  2,    0x12, 0x30,                                            // key frame
                              102,  13,   1, 1, 2, 0xAB, 0xCD, 2, 1, 4, 0, 3, 2, 0x55, 0x66,   // checksum
                              0,    0,    0, 0, 0});
}

std::vector<uint8_t> FixedHeaderPacket() {
    return WithPayload({0x80, 0x60, 0x12, 0x34, 0, 0, 0x10, 0, 0xA1, 0xB2, 0xC3, 0xD4});
}

// Times the parser object that keeps its own element registrations; four element types are
// registered on it before timing starts.
void BM_ParserObjectThreeElements(benchmark::State& state) {
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create(-1));
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRtx, webrtc::kRtxExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRtcp, webrtc::kRtcpExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionCsum, webrtc::kCsumExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionKeyframe, webrtc::kKeyframeExtId);
    const std::vector<uint8_t> packet = ThreeElementPacket();
    RTPHeader header;
    // The header lives outside the loop and is reused, so the check after the loop sees what the
    // final parse wrote.
    for (auto _ : state) {
        const bool ok = parser->Parse(packet.data(), packet.size(), &header);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(header.extension.csum.pktCsum);
    }
    // The run is marked as an error unless the RTX, key frame and checksum flags were all set, so
    // a timing is reported only for a parse that found the elements.
    if (!header.extension.rtx.isRtx || !header.extension.keyframe.isKeyframe || !header.extension.csum.hasPktCsum) {
        state.SkipWithError("elements not parsed");
    }
}
BENCHMARK(BM_ParserObjectThreeElements);

// Same packet and the same four registrations, held in a map passed to the utility parser instead.
// A fresh header and parser are built inside each iteration, so their construction is part of the
// timing. No result check follows the loop.
void BM_HeaderParserThreeElements(benchmark::State& state) {
    webrtc::RtpHeaderExtensionMap map;
    map.Register(webrtc::kRtpExtensionRtx, webrtc::kRtxExtId);
    map.Register(webrtc::kRtpExtensionRtcp, webrtc::kRtcpExtId);
    map.Register(webrtc::kRtpExtensionCsum, webrtc::kCsumExtId);
    map.Register(webrtc::kRtpExtensionKeyframe, webrtc::kKeyframeExtId);
    const std::vector<uint8_t> packet = ThreeElementPacket();
    for (auto _ : state) {
        RTPHeader header;
        webrtc::ModuleRTPUtility::RTPHeaderParser parser(packet.data(), packet.size());
        const bool ok = parser.Parse(header, &map);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(header.extension.csum.pktCsum);
    }
}
BENCHMARK(BM_HeaderParserThreeElements);

// Baseline: the same parser on a packet without an extension block.
void BM_HeaderParserFixedOnly(benchmark::State& state) {
    const std::vector<uint8_t> packet = FixedHeaderPacket();
    for (auto _ : state) {
        RTPHeader header;
        webrtc::ModuleRTPUtility::RTPHeaderParser parser(packet.data(), packet.size());
        // The null map means no element registrations are consulted.
        const bool ok = parser.Parse(header, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(header.ssrc);
    }
}
BENCHMARK(BM_HeaderParserFixedOnly);

}  // namespace

// Supplies main, which runs the three benchmarks registered above.
BENCHMARK_MAIN();
