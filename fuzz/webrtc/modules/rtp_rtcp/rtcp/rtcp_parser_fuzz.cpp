// Feeds arbitrary bytes to the RTCP parser (both validity modes), to the header walker
// and to an RTCP receiver on the sending and on the receiving side, reading every result
// so that an overread shows.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>

#include "webrtc/modules/rtp_rtcp/source/rtcp_owner.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace {

using namespace webrtc;

// Owner stub for both receivers: statistics, NTP and bounding-set queries fail with -1, the send
// side reports fixed values (90000 Hz, payload type 96, zero packets and bytes), and SetTMMBN
// answers with the set's size, or 0 for a null set.
class QuietOwner : public RtcpOwner {
public:
    int32_t ReportBlockStatistics(uint8_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, bool) override { return -1; }
    int32_t LastReceivedNTP(uint32_t&, uint32_t&, uint32_t&) override { return -1; }
    void BitrateSent(uint32_t*, uint32_t*, uint32_t*, uint32_t*) const override {}
    int CurrentSendFrequencyHz() const override { return 90000; }
    uint32_t PacketCountSent() const override { return 0; }
    uint32_t ByteCountSent() const override { return 0; }
    int8_t SendPayloadType() const override { return 96; }
    int32_t BoundingSet(bool&, TMMBRSet*) override { return -1; }
    // Keeps only the low 16 bits of the report, so 0x12345678 gives 0x5678.
    uint32_t SendTimeOfSendReport(uint32_t report) override { return report & 0xFFFF; }
    void OnRequestSendReport() override {}
    // Adds up the size of every NACK map delivered; the owner is static, so the count grows across
    // inputs.
    void OnReceivedNACK(const std::map<uint16_t, uint8_t>& numbers) override { nacked += numbers.size(); }
    int32_t SetTMMBN(const TMMBRSet* set) override { return set ? static_cast<int32_t>(set->lengthOfSet()) : 0; }
    size_t nacked = 0;
};

// Reads each byte in the range so that a sanitizer sees any read past the end of a reported
// buffer.
uint32_t Touch(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += data[i];
    return sum;
}

// Walks every result of one parse, from Begin until Iterate returns kRtcpNotValidCode, and checks
// that the result count and LengthLeft stay within bounds set by the input size.
uint32_t Walk(const uint8_t* data, size_t size, bool reducedSize) {
    RTCPUtility::RTCPParserV2 parser(data, size, reducedSize);
    uint32_t sink = 0;
    size_t results = 0;
    for (auto type = parser.Begin(); type != RTCPUtility::kRtcpNotValidCode; type = parser.Iterate()) {
        // Every result consumes bytes or items; a walk cannot yield more than this.
        if (++results > 4 * size + 16) __builtin_trap();
        if (parser.LengthLeft() < 0 || static_cast<size_t>(parser.LengthLeft()) > size) __builtin_trap();
        const RTCPUtility::RTCPPacket& packet = parser.Packet();
        switch (type) {
            case RTCPUtility::kRtcpSdesChunkCode:
                // The CName is read up to its terminating NUL, so a name without one runs on past
                // the field.
                for (const char* c = packet.CName.CName; *c; ++c) sink += static_cast<uint8_t>(*c);
                break;
            case RTCPUtility::kRtcpAppItemCode:
                // Size is checked against the Data array before Touch reads that many bytes.
                if (packet.APP.Size > sizeof(packet.APP.Data)) __builtin_trap();
                sink += Touch(packet.APP.Data, packet.APP.Size);
                break;
            case RTCPUtility::kRtcpPsfbRembItemCode:
                for (uint8_t i = 0; i < packet.REMBItem.NumberOfSSRCs; ++i) sink += packet.REMBItem.SSRCs[i];
                break;
            case RTCPUtility::kRtcpPsfbRpsiCode:
                // NativeBitString holds 8 bits per byte, so more valid bits than that cannot fit
                // in it.
                if (packet.RPSI.NumberOfValidBits > 8 * sizeof(packet.RPSI.NativeBitString)) __builtin_trap();
                break;
            default:
                sink += packet.NACKItem.PacketID;
                break;
        }
    }
    return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // These objects are static, so receiver state, the owner's counts and the clock carry over
    // from one input to the next.
    static SimulatedClock clock(1700000000LL * 1000000);
    static QuietOwner owner;
    static RTCPReceiver sending(0, &clock, &owner);
    static RTCPReceiver receiving(1, &clock, &owner);
    // Runs once, on the first input: only `sending` is set to sending, and both receivers get the
    // same local and remote SSRC.
    static bool started = [] {
        sending.SetSendingStatus(true);
        for (RTCPReceiver* receiver : {&sending, &receiving}) {
            receiver->SetSSRC(0x01020304);
            receiver->SetRemoteSSRC(0x0A0B0C0D);
        }
        return true;
    }();
    (void)started;

    // Parses in both reduced-size modes; the volatile sink keeps the results from being optimized
    // away.
    volatile uint32_t sink = Walk(data, size, true) + Walk(data, size, false);

    RTCPUtility::RTCPPacketIterator headers(data, size);
    for (RTCPUtility::RTCPCommonHeader* h = headers.Begin(); h != nullptr; h = headers.Iterate()) sink = sink + h->PT;

    for (RTCPReceiver* receiver : {&sending, &receiving}) {
        RTCPUtility::RTCPParserV2 parser(data, size, true);
        // Both receivers get the same bytes, so if the parse is invalid for the first it is
        // invalid for the second too.
        if (!parser.IsValid()) break;
        RTCPHelp::RTCPPacketInformation info;
        // Callbacks run only when the receiver accepts the packet by returning 0.
        if (receiver->IncomingRTCPPacket(info, &parser, 0) == 0) receiver->TriggerCallbacksFromRTCPPacket(info);
    }
    // Moves the clock 10 ms per input before the timer update, so the timers see time passing;
    // only the sending receiver's timers are updated.
    clock.AdvanceTimeMilliseconds(10);
    sending.UpdateRTCPReceiveInformationTimers();
    (void)sink;
    return 0;
}
