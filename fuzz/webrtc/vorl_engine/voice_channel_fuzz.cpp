// Feeds arbitrary RTP and RTCP to a receiving voice channel with NACK and redundancy on
// (element 99 blocks, probe answers, the FEC-rebuilt flag, embedded RTCP), playing a
// block between packets, and reads every byte of what playout hands out.
//
// Input: byte 0 sets the options, then records of: a kind byte (bit 0 RTCP, bit 1 the
// FEC flag, bits 2..7 the clock step in ms), a 16-bit length and that many bytes.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "fuzz/webrtc/vorl_engine/channel_records.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace {

using namespace webrtc;

uint32_t ReadAll(PacketList* packets) {
    uint32_t sum = 0;
    for (Packet* p : *packets) {
        for (int i = 0; i < p->payload_length; ++i) sum += p->payload[i];
        sum += p->header.sequenceNumber;
    }
    PacketBuffer::DeleteAllPackets(packets);
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    SimulatedClock clock(1000000000);
    VorlVoc voc(0, 0, nullptr, &clock);
    CodecInst opus = {120, "opus", 48000, 960, 1, 64000, 20};
    voc.Open(false);
    voc.SetRecvPtype(opus);
    voc.rtp_rtcp()->SetRTCPStatus(kRtcpCompound);
    const uint8_t options = data[0];
    if (options & 1) voc.SetNACKStatus(true, 250);
    if (options & 2) voc.SetFECStatus(true, 127);
    volatile uint32_t sink = 0;
    FeedChannelRecords(data + 1, size - 1, clock, voc, [&] {
        PacketList packets;
        int32_t budget = 0;
        voc.GetAudio(&packets, &budget);
        sink = sink + ReadAll(&packets);
        if (voc.TimeUntilNextProcess() == 0) voc.Process();
        int jitter = 0;
        int playout = 0;
        voc.GetDelayEstimate(&jitter, &playout);
    });
    while (Packet* p = voc.ExtractPacket()) {
        PacketList one{p};
        sink = sink + ReadAll(&one);
    }
    return 0;
}
