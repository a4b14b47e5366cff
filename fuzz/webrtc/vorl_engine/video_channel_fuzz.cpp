// Feeds arbitrary RTP and RTCP to a receiving video channel (the FEC-rebuilt flag, the
// RTP header elements, embedded RTCP, NACK when chosen) and takes whole frames for
// decoding between packets, reading every byte of each; the periodic work runs whenever
// it is due.
//
// Input: byte 0 sets the options (bit 0 NACK, bit 1 render timing off, bits 2..3 the
// delay policy), then records of: a kind byte (bit 0 RTCP, bit 1 the FEC flag, bits 2..7
// the clock step in ms), a 16-bit length and that many bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "webrtc/modules/video_coding/main/source/encoded_frame.h"
#include "fuzz/webrtc/vorl_engine/channel_records.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/vorl_engine/vorl_vic.h"

namespace {

using namespace webrtc;

class NullTransport : public UdpTransport {
public:
    int SendPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void*, int len, uint32_t) override { return len; }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }
};

uint32_t DrainFrames(VorlVic& vic, bool render_timing) {
    uint32_t sum = 0;
    for (int guard = 0; guard < 8; ++guard) {
        int64_t render = 0;
        VCMEncodedFrame* frame = vic.FrameForDecoding(0, render, render_timing);
        if (!frame) break;
        for (size_t i = 0; i < frame->Length(); ++i) sum += frame->Buffer()[i];
        sum += frame->TimeStamp() + static_cast<uint32_t>(frame->CaptureTimeMs());
        vic.ReleaseFrame(frame);
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SimulatedClock clock(1000000000);
    NullTransport transport;
    VorlVic vic(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock);
    VideoCodec h264;
    memset(&h264, 0, sizeof(h264));
    strcpy(h264.plName, "H264");
    h264.codecType = kVideoCodecH264;
    h264.plType = 106;
    h264.maxBitrate = 2000;
    vic.Open(false);
    vic.SetRecvPtype(h264);
    vic.SetTransport(&transport);
    vic.rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
    const uint8_t options = data[0];
    if (options & 1) vic.SetNACKStatus(true);
    const bool render_timing = (options & 2) == 0;
    const VorlMaxDelayPolicy policies[] = {kMaxDelayQuality, kMaxDelaySpeed, kMaxDelayBalance, kMaxDelayQuality};
    vic.SetMaximumE2eDelay(policies[(options >> 2) & 3], 300, 400);
    vic.Start();
    volatile uint32_t sink = 0;
    FeedChannelRecords(data + 1, size - 1, clock, vic, [&] {
        sink = sink + DrainFrames(vic, render_timing);
        if (vic.TimeUntilNextProcess() == 0) vic.Process();
    });
    clock.AdvanceTimeMilliseconds(1000);
    sink = sink + DrainFrames(vic, render_timing);
    vic.Stop();
    return 0;
}
