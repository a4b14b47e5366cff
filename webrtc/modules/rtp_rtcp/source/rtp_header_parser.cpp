/*
 * Wraps the shared RTP header parser with a per-instance extension map. Parse reads that map and
 * RegisterRtpHeaderExtension and DeregisterRtpHeaderExtension change it, all under one lock, so
 * registration on one thread and parsing on another never touch the map at once. Create returns a
 * heap object the caller must delete, and IsRtcp needs no instance.
 */
#include "webrtc/modules/rtp_rtcp/include/rtp_header_parser.h"

#include <memory>

#include "webrtc/modules/rtp_rtcp/source/rtp_header_extension.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

class RtpHeaderParserImpl : public RtpHeaderParser {
public:
    explicit RtpHeaderParserImpl(int32_t id) : id_(id), critical_section_(CriticalSectionWrapper::CreateCriticalSection()) {}

    bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const override {
        if (!header) return false;
        *header = RTPHeader();
        ModuleRTPUtility::RTPHeaderParser parser(packet, length, id_);
        bool valid;
        {
            // The lock covers only the step that reads the extension map.
            CriticalSectionScoped lock(critical_section_.get());
            valid = parser.Parse(*header, &rtp_header_extension_map_);
        }
        if (!valid) {
            Trace::Add(kTraceError, kTraceRtpRtcp, id_, "IncomingPacket invalid RTP header");
            return false;
        }
        return true;
    }

    bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) override {
        CriticalSectionScoped lock(critical_section_.get());
        // Turns the map's 0/-1 result into a bool, so registering the same pair again counts as
        // success.
        return rtp_header_extension_map_.Register(type, id) == 0;
    }

    bool DeregisterRtpHeaderExtension(RTPExtensionType type) override {
        CriticalSectionScoped lock(critical_section_.get());
        return rtp_header_extension_map_.Deregister(type) == 0;
    }

private:
    const int32_t id_;
    const std::unique_ptr<CriticalSectionWrapper> critical_section_;
    RtpHeaderExtensionMap rtp_header_extension_map_;
};

}  // namespace

RtpHeaderParser* RtpHeaderParser::Create(int32_t id) { return new RtpHeaderParserImpl(id); }

bool RtpHeaderParser::IsRtcp(const uint8_t* packet, size_t length) {
    // Id -1 serves only the traces; no extension map is needed to tell RTCP from RTP.
    return ModuleRTPUtility::RTPHeaderParser(packet, length, -1).RTCP();
}

}  // namespace webrtc
