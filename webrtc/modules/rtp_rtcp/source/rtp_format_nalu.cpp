#include "webrtc/modules/rtp_rtcp/source/rtp_format_nalu.h"

#include <string.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_element_block.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_video.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// The records count NAL units in 16 bits.
const uint32_t kMaxNalUnits = 0xFFFF;
const uint32_t kMaxStartCodeSize = 0xFF;
// Elements 102 with and without the frame checksum and start-code items, and 103.
const int32_t kCsumElementFull = 15;
const int32_t kCsumElementPacketOnly = 7;
const int32_t kKeyframeElementLength = 4;
// A first fragment keeps this much of its NAL unit's data from queued RTCP packets.
const uint32_t kFirstFragmentReserve = 300;

// Index of the 01 of the first 00 00 01 that starts at or after from, or -1. The search
// runs from one zero byte to the next, so a slice's lone zeros cost a call each.
int64_t FindStartCodeMemchr(const uint8_t* data, uint32_t from, uint32_t end) {
    uint32_t at = from;
    while (end >= 3 && at <= end - 3) {
        const void* zero = memchr(data + at, 0, end - 2 - at);
        if (zero == nullptr) return -1;
        const uint32_t i = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - data);
        if (data[i + 1] != 0) {
            at = i + 2;  // neither i nor i + 1 starts a start code
        } else if (data[i + 2] == 1) {
            return i + 2;
        } else {
            at = i + 1;  // a run of zeros: the start code may begin further on
        }
    }
    return -1;
}

// Every start code of the frame (the index of its 01), ascending. Start codes never
// overlap, so each search starts behind the last 01.
void CollectStartCodesMemchr(const uint8_t* data, uint32_t length, std::vector<uint32_t>* codes) {
    codes->clear();
    for (int64_t one = FindStartCodeMemchr(data, 0, length); one >= 0;
         one = FindStartCodeMemchr(data, static_cast<uint32_t>(one) + 1, length)) {
        codes->push_back(static_cast<uint32_t>(one));
    }
}

#if defined(__x86_64__)
// The same, 64 bytes at a time through pairs of zero bytes: a block without any zero
// byte costs a few instructions, and the lone zeros of a coded slice (an encoder puts 03
// after every 00 00) cost no call. The frame is read from its end backwards, so that its
// start, where the packets are then copied from, is what the cache holds last.
__attribute__((target("avx2"))) void CollectStartCodesAvx2(const uint8_t* data, uint32_t length,
                                                           std::vector<uint32_t>* codes) {
    codes->clear();
    if (length < 3) return;
    const __m256i zero = _mm256_setzero_si256();
    uint32_t end = length - 2;  // pairs that start below end have their third byte inside
    for (; end >= 64; end -= 64) {
        const uint32_t at = end - 64;
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 32));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(a0, a1), zero)) == 0) continue;
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 33));
        const uint32_t low = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a0, zero), _mm256_cmpeq_epi8(b0, zero))));
        const uint32_t high = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a1, zero), _mm256_cmpeq_epi8(b1, zero))));
        // Bit k: data[at + k] and data[at + k + 1] are zero; the highest first.
        for (uint64_t pairs = static_cast<uint64_t>(high) << 32 | low; pairs != 0;) {
            const uint32_t k = 63 - static_cast<uint32_t>(__builtin_clzll(pairs));
            if (data[at + k + 2] == 1) codes->push_back(at + k + 2);
            pairs &= ~(1ull << k);
        }
    }
    for (uint32_t i = end; i-- > 0;) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) codes->push_back(i + 2);
    }
    std::reverse(codes->begin(), codes->end());
}

// Chosen once; the CPU model is read first, as a static initialiser may run before it is.
const auto CollectStartCodes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &CollectStartCodesAvx2 : &CollectStartCodesMemchr;
}();
#else
const auto CollectStartCodes = &CollectStartCodesMemchr;
#endif

// The sequence numbers of a run of fragments, taken in one step and given back (what is
// left) when the run ends however it ends.
class ReservedNumbers {
public:
    ReservedNumbers(RTPSenderInterface& sender, RtpFrameHeaders* headers, uint32_t count)
        : sender_(sender), headers_(headers) {
        sender_.ReserveSequenceNumbers(headers_, static_cast<uint16_t>(count < 0x7FFF ? count : 0x7FFF));
    }
    ~ReservedNumbers() { sender_.ReleaseSequenceNumbers(headers_); }
    ReservedNumbers(const ReservedNumbers&) = delete;
    ReservedNumbers& operator=(const ReservedNumbers&) = delete;

private:
    RTPSenderInterface& sender_;
    RtpFrameHeaders* const headers_;
};

// The library copy: fast at any alignment, where an inlined string move is not.
__attribute__((noinline)) void CopyPayload(uint8_t* to, const uint8_t* from, size_t bytes) {
    memcpy(to, from, bytes);
}

}  // namespace

// ---- Scan ----

NalUnitInformation::NalUnitInformation(bool svc, const Traces& traces)
    : _SVC(svc), _ptrData(nullptr), _length(0), _parsedLength(0), _remLength(0), traces_(traces) {}

void NalUnitInformation::ResetScan() {
    _ptrData = nullptr;
    _length = 0;
    _parsedLength = 0;
    _remLength = 0;
}

int64_t NalUnitInformation::Scan(const uint8_t* data, uint32_t length) {
    _ptrData = data;
    _length = length;
    _remLength = length;
    _parsedLength = 0;
    uint32_t count = 0;
    uint32_t at = 0;
    for (;;) {
        if (_remLength < 3) return -1;
        const int64_t one = NextStartCode(at);
        if (one < 0) return -1;
        // Every byte up to the 01 counts: zeros in front, and garbage before the first.
        const uint32_t start_code_size = static_cast<uint32_t>(one) - at + 1;
        if (start_code_size > kMaxStartCodeSize) return -1;
        const uint32_t nal_start = static_cast<uint32_t>(one) + 1;
        const int64_t next = NextStartCode(nal_start);
        uint32_t nal_end = length;
        if (next >= 0) {
            // Zero bytes in front of the next start code belong to it.
            nal_end = static_cast<uint32_t>(next) - 2;
            while (nal_end > nal_start && data[nal_end - 1] == 0) --nal_end;
        }
        const uint32_t size = nal_end - nal_start;
        if (size == 0) return -1;
        if (!Record(count, static_cast<uint8_t>(start_code_size), data + nal_start, size)) return -1;
        _parsedLength += start_code_size + size;
        if (_parsedLength > _length) return -1;
        if (++count > kMaxNalUnits) return -1;
        if (next < 0) break;
        at = nal_end;
        _ptrData = data + at;
        _remLength = length - at;
    }
    return count;
}

int64_t NalUnitInformation::NextStartCode(uint32_t from) const {
    const auto it = std::lower_bound(codes_.begin(), codes_.end(), static_cast<uint64_t>(from) + 2);
    return it == codes_.end() ? -1 : static_cast<int64_t>(*it);
}

int32_t NalUnitInformation::FindInfo(const uint8_t* data, uint32_t length) {
    CollectStartCodes(data, length, &codes_);
    // A second pass only after the records grew to the count of the first.
    for (int pass = 0; pass < 2; ++pass) {
        const int64_t found = Scan(data, length);
        if (found < 0 || _parsedLength != _length) return -1;
        const uint32_t count = static_cast<uint32_t>(found);
        uint32_t peak = traces_.peak_count->load();
        while (count > peak && !traces_.peak_count->compare_exchange_weak(peak, count)) {
        }
        if (count > peak) Trace::Add(kTraceError, kTraceRtpRtcp, -1, traces_.peak, count);
        if (count <= Capacity()) {
            SetCount(count);
            return 0;
        }
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, traces_.overflow, count, length);
        Grow(count);
    }
    return -1;
}

void NaluInfo::Grow(uint32_t count) {
    capacity = static_cast<uint16_t>(count);
    startCodeSize.resize(count, 0);
    payloadSize.resize(count, 0);
    type.resize(count, 0);
}

void NaluInfo::Clear() {
    numNALUs = 0;
    numLayers = 0;
    std::fill(startCodeSize.begin(), startCodeSize.end(), 0);
    std::fill(payloadSize.begin(), payloadSize.end(), 0);
    std::fill(type.begin(), type.end(), 0);
}

void NaluInfo::Set(uint32_t index, uint8_t start_code_size, uint32_t size, uint8_t nal_type) {
    startCodeSize[index] = start_code_size;
    payloadSize[index] = size;
    type[index] = nal_type;
}

// ---- Packets ----

NaluPacketizer::NaluPacketizer(RTPSenderInterface& rtp_sender, RTPSenderVideo& rtp_sender_video,
                               const NaluFormat& format)
    : _rtpSender(rtp_sender), _rtpSenderVideo(rtp_sender_video), format_(format) {}

NaluFrame NaluPacketizer::StartFrame(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                     int64_t capture_time_ms, const uint16_t* payload_csum) const {
    NaluFrame frame;
    frame.frame_type = frame_type;
    frame.payload_type = payload_type;
    frame.capture_timestamp = capture_timestamp;
    frame.capture_time_ms = capture_time_ms;
    frame.payload_csum = payload_csum;
    frame.headers.payload_type = payload_type;
    frame.headers.capture_timestamp = capture_timestamp;
    frame.rtp_header_length = _rtpSender.RTPHeaderLength();
    frame.elements = RtpAdaptorQuor();
    frame.csum_on = _rtpSender.GetCsumStatus();
    frame.key_element = frame.elements && format_.key_frame_element && frame_type == kVideoFrameKey;
    // The number the frame's first packet will carry.
    frame.key_low_seq = _rtpSender.SequenceNumber();
    return frame;
}

NaluFrame NaluPacketizer::StartPlainFrame(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                                          int64_t capture_time_ms) const {
    NaluFrame frame = StartFrame(frame_type, payload_type, capture_timestamp, capture_time_ms, nullptr);
    frame.elements = false;
    frame.key_element = false;
    return frame;
}

void NaluPacketizer::TraceRefused(uint32_t size) const {
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "%s frame of %u bytes is not an Annex B stream", format_.name, size);
}

void NaluPacketizer::ListUnits(const uint8_t* data, uint16_t count, const std::vector<uint8_t>& start_code_size,
                               const std::vector<uint32_t>& payload_size, bool frame_csum,
                               std::vector<NaluUnit>* units) {
    units->clear();
    uint32_t at = 0;
    for (uint16_t i = 0; i < count; ++i) {
        at += start_code_size[i];
        units->push_back(NaluUnit{data + at, payload_size[i], start_code_size[i], i == 0 && frame_csum, i + 1 == count});
        at += payload_size[i];
    }
}

int32_t NaluPacketizer::SendUnits(const NaluFrame& frame, const std::vector<NaluUnit>& units) {
    int32_t result = 0;
    for (const NaluUnit& unit : units) {
        const int32_t sent = unit.size > MaxWholeSize(frame, unit.first) ? SendFragmented(frame, unit)
                                                                          : SendWhole(frame, unit);
        if (sent != 0) result = -1;
    }
    return result;
}

int32_t NaluPacketizer::BlockBytes(const NaluFrame& frame, bool frame_csum_item) {
    if (!frame.elements) return 0;
    int32_t elements = 0;
    if (frame.csum_on) elements += frame_csum_item ? kCsumElementFull : kCsumElementPacketOnly;
    if (frame.key_element) elements += kKeyframeElementLength;
    if (elements == 0) return 0;
    return RtpElementBlock::kBlockHeaderLength + ((elements + 3) & ~3);
}

uint32_t NaluPacketizer::MaxWholeSize(const NaluFrame& frame, bool first) const {
    const int32_t max = static_cast<int32_t>(_rtpSender.MaxDataPayloadLength()) - BlockBytes(frame, first);
    return max > 0 ? static_cast<uint32_t>(max) : 0;
}

int32_t NaluPacketizer::BuildPacket(uint8_t* buffer, const NaluFrame& frame, bool marker, bool frame_csum_item,
                                    uint8_t start_code_size, int32_t rtcp_reserved, RTPCsumExtHdr* csum,
                                    bool* with_csum) {
    *with_csum = false;
    const int32_t built = _rtpSender.BuildFrameHeader(&frame.headers, buffer, marker);
    if (built < 0 || !frame.elements) return built;
    // Our block starts behind the fixed header and CSRCs; it takes the place of any
    // one-byte block the header builder wrote.
    RtpElementBlock block(buffer, frame.rtp_header_length);
    if (frame.csum_on) {
        csum->Reset(buffer, block.NextOffset());
        const uint16_t length = frame_csum_item && frame.payload_csum != nullptr
                                    ? csum->Build(*frame.payload_csum, start_code_size, 0)
                                    : csum->Build(0, 0, 0);
        block.Reserve(length);
        *with_csum = true;
    }
    if (frame.key_element) {
        uint8_t* at = block.Reserve(kKeyframeElementLength);
        at[0] = kKeyframeExtId;
        at[1] = kKeyframeExtLength;
        ModuleRTPUtility::AssignUWord16ToBuffer(at + 2, frame.key_low_seq);
    }
    if (rtcp_reserved >= 0) {
        MoveRtcpIntoElements(_rtpSender, block, _rtpSender.MaxDataPayloadLength() - rtcp_reserved, INT32_MAX);
    }
    return block.Empty() ? built : block.Finish();
}

int32_t NaluPacketizer::Send(uint8_t* buffer, uint16_t payload_length, uint16_t header_length,
                             const NaluFrame& frame, RTPCsumExtHdr* csum, bool with_csum, bool protect) {
    if (with_csum) csum->Calc(buffer, header_length + payload_length);
    return _rtpSenderVideo.SendVideoPacket(buffer, payload_length, header_length, frame.capture_timestamp,
                                           frame.capture_time_ms, kAllowRetransmission, protect);
}

int32_t NaluPacketizer::SendWhole(const NaluFrame& frame, const NaluUnit& unit) {
    if (unit.size > _rtpSender.MaxDataPayloadLength()) return -3;
    uint8_t buffer[kNaluPacketBufferLength];
    RTPCsumExtHdr csum;
    bool with_csum = false;
    const int32_t header_length = BuildPacket(buffer, frame, unit.last, unit.first, unit.start_code_size,
                                              static_cast<int32_t>(unit.size), &csum, &with_csum);
    if (header_length < 0) return -1;
    if (header_length + unit.size > kNaluPacketBufferLength) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "NAL unit of %u bytes does not fit beside its elements",
                   unit.size);
        return -1;
    }
    format_.write_whole(unit.nal, unit.size, buffer + header_length);
    return Send(buffer, static_cast<uint16_t>(unit.size), static_cast<uint16_t>(header_length), frame, &csum,
                with_csum, format_.protect_whole) == 0
               ? 0
               : -1;
}

int32_t NaluPacketizer::SendFragmented(const NaluFrame& frame, const NaluUnit& unit) {
    const uint8_t prefix = format_.fu_prefix_length;
    if (unit.size <= format_.nal_header_length) return -1;
    const int32_t max = _rtpSender.MaxDataPayloadLength();
    const char* failure = frame.elements ? format_.fu_failure_text : format_.fu_failure_text_plain;
    uint8_t buffer[kNaluPacketBufferLength];
    RTPCsumExtHdr csum;
    bool with_csum = false;
    const uint8_t* data = unit.nal + format_.nal_header_length;
    uint32_t remaining = unit.size - format_.nal_header_length;
    int32_t result = 0;
    auto send = [&](int32_t header_length, uint32_t bytes, uint8_t flags) {
        format_.write_fu_prefix(unit.nal, flags, buffer + header_length);
        CopyPayload(buffer + header_length + prefix, data, bytes);
        const uint16_t payload_length = static_cast<uint16_t>(prefix + bytes);
        if (Send(buffer, payload_length, static_cast<uint16_t>(header_length), frame, &csum, with_csum, false) != 0) {
            Trace::Add(kTraceWarning, kTraceRtpRtcp, 0, failure, ModuleRTPUtility::BufferToUWord16(buffer + 2),
                       ModuleRTPUtility::BufferToUWord32(buffer + 4), _rtpSender.SSRC(), payload_length);
            result = -1;
        }
        data += bytes;
        remaining -= bytes;
    };

    const uint32_t reserve = unit.size < kFirstFragmentReserve ? unit.size : kFirstFragmentReserve;
    int32_t header_length = BuildPacket(buffer, frame, false, unit.first, unit.start_code_size,
                                        static_cast<int32_t>(reserve), &csum, &with_csum);
    if (header_length < 0) return -1;
    // The first fragment fills the packet and must leave data for a last one.
    const int32_t first_size = max + frame.rtp_header_length - header_length - prefix;
    if (first_size <= 0 || remaining <= static_cast<uint32_t>(first_size) ||
        header_length + prefix + first_size > kNaluPacketBufferLength) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "NAL unit of %u bytes cannot be fragmented into %d-byte packets",
                   unit.size, max);
        return -1;
    }
    send(header_length, static_cast<uint32_t>(first_size), 0x80);

    const int32_t middle_size = max - prefix - BlockBytes(frame, false);
    if (middle_size <= 0) return -1;
    // The fragments ahead all have the same header length, so their count is known.
    const uint32_t step = static_cast<uint32_t>(middle_size);
    const ReservedNumbers numbers(_rtpSender, &frame.headers, (remaining + step - 1) / step);
    while (remaining > 0) {
        const bool last_fragment = remaining <= static_cast<uint32_t>(middle_size);
        const uint32_t bytes = last_fragment ? remaining : static_cast<uint32_t>(middle_size);
        header_length = BuildPacket(buffer, frame, last_fragment && unit.last, false, 0, -1, &csum, &with_csum);
        if (header_length < 0 || header_length + prefix + bytes > kNaluPacketBufferLength) return -1;
        send(header_length, bytes, last_fragment ? 0x40 : 0);
    }
    return result;
}

// ---- Filler ----

void NaluPacketizer::WriteFiller(uint8_t* out, uint32_t size) const {
    memcpy(out, format_.filler_header, format_.nal_header_length);
    memset(out + format_.nal_header_length, 0xFF, size - format_.nal_header_length);
}

int32_t NaluPacketizer::SendFiller(const NaluFrame& frame, uint32_t bytes) {
    // A NAL unit of its header alone is malformed: at least one filler byte follows.
    const uint32_t shortest = format_.nal_header_length + 1u;
    const uint32_t max = _rtpSender.MaxDataPayloadLength();
    if (max < shortest) return -1;
    uint8_t buffer[kNaluPacketBufferLength];
    RTPCsumExtHdr csum;
    bool with_csum = false;
    int32_t result = 0;
    // Every packet takes at least one byte, so the loop ends.
    for (uint32_t left = bytes; left > 0;) {
        const uint32_t size = std::max(std::min(left, max), shortest);
        const int32_t header_length = BuildPacket(buffer, frame, false, false, 0, -1, &csum, &with_csum);
        if (header_length < 0 || header_length + size > kNaluPacketBufferLength) return -1;
        WriteFiller(buffer + header_length, size);
        if (Send(buffer, static_cast<uint16_t>(size), static_cast<uint16_t>(header_length), frame, &csum, with_csum,
                 false) != 0) {
            result = -1;
        }
        left -= std::min(left, size);
    }
    return result;
}

int32_t NaluPacketizer::SendFillerPacket(const RTPHeader& header, uint16_t bytes, uint32_t ssrc) {
    const uint16_t kFixedHeader = 12;
    if (bytes <= format_.nal_header_length || bytes > _rtpSender.MaxDataPayloadLength() ||
        kFixedHeader + bytes > kNaluPacketBufferLength) {
        Trace::Add(kTraceError, kTraceRtpRtcp, -1, "%s filler packet of %u bytes does not fit", format_.name, bytes);
        return -1;
    }
    uint8_t buffer[kNaluPacketBufferLength];
    buffer[0] = 0x80;
    buffer[1] = header.payloadType & 0x7F;
    ModuleRTPUtility::AssignUWord16ToBuffer(buffer + 2, header.sequenceNumber);
    ModuleRTPUtility::AssignUWord32ToBuffer(buffer + 4, header.timestamp);
    ModuleRTPUtility::AssignUWord32ToBuffer(buffer + 8, ssrc);
    WriteFiller(buffer + kFixedHeader, bytes);
    return _rtpSenderVideo.SendVideoPacket(buffer, bytes, kFixedHeader, header.timestamp, 0, kDontStore, false) == 0
               ? 0
               : -1;
}

}  // namespace webrtc
