// Feeds arbitrary packets through the whole receive path of a video and a voice module:
// header and element parse, the receiver's checks, the payload parser (H.264, H.265,
// VP8, generic), RED splitting with the ULPFEC decoder, the audio strategy, and RTCP.
// Every delivered byte is read so that an overread shows; the payload parser must leave
// its buffer as it found it after RestoreData.
//
// Input: byte 0 chooses the element map and the clock step, then records of a 16-bit
// length and that many packet bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_parser.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace {

using namespace webrtc;

class ReadingData : public RtpData {
public:
    int32_t OnReceivedPayloadData(const uint8_t* data, const uint16_t size, const WebRtcRTPHeader* header,
                                  uint64_t) override {
        if (data != nullptr) {
            for (uint16_t i = 0; i < size; ++i) sum += data[i];
        }
        sum += header->header.payloadType;
        return 0;
    }
    uint32_t sum = 0;
};

struct ReceivingModule {
    ReceivingModule(bool audio, Clock* clock, RtpData* data) {
        RtpRtcp::Configuration config;
        config.audio = audio;
        config.clock = clock;
        config.incoming_data = data;
        module.reset(new ModuleRtpRtcpImpl(config));
        module->SetRTCPStatus(kRtcpCompound);
        if (audio) {
            const CodecInst codecs[] = {
                {0, "PCMU", 8000, 160, 1, 64000, 20},      {13, "CN", 8000, 0, 1, 0, 0},
                {98, "CN", 16000, 0, 1, 0, 0},             {106, "telephone-event", 8000, 0, 1, 0, 0},
                {111, "opus", 48000, 960, 2, 0, 20},       {127, "red", 8000, 0, 1, 0, 0},
            };
            for (const CodecInst& c : codecs) module->RegisterReceivePayload(c);
            module->SetTelephoneEventForwardToDecoder(true);
        } else {
            const struct {
                const char* name;
                uint8_t pt;
            } codecs[] = {{"H264", 96}, {"H265", 97}, {"VP8", 98}, {"I420", 99}, {"ULPFEC", 126}, {"RED", 127}};
            for (const auto& c : codecs) {
                VideoCodec codec;
                memset(&codec, 0, sizeof(codec));
                strcpy(codec.plName, c.name);
                codec.plType = c.pt;
                module->RegisterReceivePayload(codec);
            }
        }
    }
    std::unique_ptr<ModuleRtpRtcpImpl> module;
};

// Every codec parse over a copy of the payload; restored, the copy must equal it again.
void ParsePayload(const uint8_t* payload, uint16_t length, uint32_t* sum) {
    const RtpVideoCodecTypes types[] = {kRtpH264Video, kRtpH265Video, kRtpVp8Video, kRtpGenericVideo};
    std::vector<uint8_t> copy(payload, payload + length);
    for (RtpVideoCodecTypes type : types) {
        ModuleRTPUtility::RTPPayload parsed;
        memset(&parsed, 0, sizeof(parsed));
        ModuleRTPUtility::RTPPayloadParser parser(type, copy.data(), length, 0);
        const bool parsed_ok = parser.Parse(parsed);
        // The receive path hands other payloads to the parser unprotected: they must stay as they are.
        if (!ModuleRTPUtility::RTPPayloadParser::RewritesPayload(type, payload, length) && length > 0 &&
            memcmp(copy.data(), payload, length) != 0) {
            __builtin_trap();
        }
        if (parsed_ok) {
            if (type == kRtpVp8Video) {
                for (uint16_t i = 0; i < parsed.info.VP8.dataLength; ++i) *sum += parsed.info.VP8.data[i];
            } else {
                const ModuleRTPUtility::RTPPayloadH264& units = parsed.info.H264;
                if (units.sliceNum > ModuleRTPUtility::kMaxNalUnitsPerPacket) __builtin_trap();
                for (int u = 0; u < units.sliceNum; ++u) {
                    for (uint16_t i = 0; i < units.dataLength[u]; ++i) *sum += units.data[u][i];
                }
            }
        }
        parser.RestoreData(parsed);
        if (length > 0 && memcmp(copy.data(), payload, length) != 0) __builtin_trap();
    }
}

volatile uint32_t g_sink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    SimulatedClock clock(1000000000);
    ReadingData sink;
    ReceivingModule video(false, &clock, &sink);
    ReceivingModule voice(true, &clock, &sink);
    if (mode & 1) {
        video.module->SetCsumStatus(true);
        voice.module->SetCsumStatus(true);
    }
    std::unique_ptr<RtpHeaderParser> header_parser(RtpHeaderParser::Create(-1));
    if (mode & 2) {
        header_parser->RegisterRtpHeaderExtension(kRtpExtensionRed, kRedExtId);
        header_parser->RegisterRtpHeaderExtension(kRtpExtensionRtx, kRtxExtId);
        header_parser->RegisterRtpHeaderExtension(kRtpExtensionRtcp, kRtcpExtId);
        header_parser->RegisterRtpHeaderExtension(kRtpExtensionCsum, kCsumExtId);
        header_parser->RegisterRtpHeaderExtension(kRtpExtensionKeyframe, kKeyframeExtId);
        header_parser->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, kAudioLevelExtId);
    }
    const int64_t step_ms = (mode >> 2) & 0x3F;

    size_t at = 1;
    int count = 0;
    while (at + 2 <= size && count < 256) {
        size_t length = static_cast<size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (length > size - at) length = size - at;
        // Each record is its own allocation, so that reading past it is caught.
        std::vector<uint8_t> packet(data + at, data + at + length);
        at += length;
        ++count;
        clock.AdvanceTimeMilliseconds(step_ms);
        const uint16_t packet_length = static_cast<uint16_t>(packet.size());
        if (RtpHeaderParser::IsRtcp(packet.data(), packet.size())) {
            video.module->IncomingRtcpPacket(packet.data(), packet_length, 0);
            continue;
        }
        RTPHeader header;
        if (!header_parser->Parse(packet.data(), packet.size(), &header)) continue;
        video.module->IncomingRtpPacket(packet.data(), packet_length, header, 0, count & 1);
        voice.module->IncomingRtpPacket(packet.data(), packet_length, header, 0, 0);
        const uint16_t payload_length = ModuleRTPUtility::GetPayloadDataLength(header, packet_length);
        ParsePayload(packet.data() + header.headerLength, payload_length, &sink.sum);
        if (count % 16 == 0) {
            video.module->Process();
            voice.module->Process();
        }
    }
    uint8_t fraction = 0;
    uint32_t cumulative = 0;
    uint32_t ext_max = 0;
    uint32_t jitter = 0;
    video.module->StatisticsRTP(&fraction, &cumulative, &ext_max, &jitter);
    g_sink = sink.sum + fraction + cumulative + ext_max + jitter;
    return 0;
}
