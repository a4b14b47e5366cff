// Feeds arbitrary bytes to the RTP header parser with every element type registered,
// in both element forms, and reads every result so that an overread shows.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace {

// Registers every element type, some of them twice: under a named id and again under ids 1 to 4.
std::unique_ptr<webrtc::RtpHeaderParser> MakeParser() {
    std::unique_ptr<webrtc::RtpHeaderParser> parser(webrtc::RtpHeaderParser::Create(-1));
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRed, webrtc::kRedExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRtx, webrtc::kRtxExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRtcp, webrtc::kRtcpExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionCsum, webrtc::kCsumExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionKeyframe, webrtc::kKeyframeExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, webrtc::kAudioLevelExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionFec, webrtc::kFecExtId);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionTransmissionTimeOffset, 1);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAbsoluteSendTime, 2);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionAudioLevel, 3);
    parser->RegisterRtpHeaderExtension(webrtc::kRtpExtensionRed, 4);
    return parser;
}

uint32_t Touch(const uint8_t* data, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += data[i];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and shared by all later ones.
    static std::unique_ptr<webrtc::RtpHeaderParser> parser = MakeParser();
    // The result is discarded; the call only runs the RTCP check over the bytes.
    webrtc::RtpHeaderParser::IsRtcp(data, size);
    webrtc::RTPHeader header;
    // Only a successful parse reaches the checks below.
    if (!parser->Parse(data, size, &header)) return 0;

    // Everything the parse reported must lie within the packet.
    if (header.headerLength + header.paddingLength > size) __builtin_trap();
    const webrtc::RTPHeaderExtension& ext = header.extension;
    volatile uint32_t sink = 0;
    // The RED block is read only when it is marked RED and its length is not zero.
    if (ext.red.isRed && ext.red.blockLength != 0) sink = sink + Touch(ext.red.payload, ext.red.blockLength);
    if (ext.rtcp.hasRtcp) sink = sink + Touch(ext.rtcp.data, ext.rtcp.length);
    if (ext.csum.hasPktCsum) {
        // The checksum takes two bytes at its offset, so both must lie inside the packet.
        if (ext.csum.pktCsumOffset + 2u > size) __builtin_trap();
        // The receiver's check runs on its own copy of the packet.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
        // The input is const, and Calc takes a writable buffer.
        for (size_t i = 0; i < size; ++i) copy[i] = data[i];
        webrtc::RTPCsumExtHdr check;
        check.setCsumOffset(ext.csum.pktCsumOffset);
        sink = sink + static_cast<uint32_t>(check.Calc(copy.get(), static_cast<int32_t>(size)));
    }
    // Reads a field through a copy of the whole header, so that copying the parsed header is
    // exercised too.
    const webrtc::RTPHeader copy = header;
    sink = sink + copy.extension.red.blockLength;
    // The cast to uint16_t wraps longer inputs: 70000 bytes is passed as 4464.
    sink = sink + webrtc::ModuleRTPUtility::GetPayloadDataLength(header, static_cast<uint16_t>(size));
    (void)sink;
    return 0;
}
