/*
 * Parses received RTCP compound packets, and adds small helpers for common headers, NTP time,
 * CNAME copies and byte order. RTCPParserV2 walks the buffer as a state machine. Begin and Iterate
 * return one result per call: first a block header such as SR, SDES, feedback or APP, then each of
 * that block's items on later calls. Each result is left in the shared _packet record, and the
 * next call overwrites it. Top-level parsing picks an item state from each block's payload type,
 * item parsers move _ptrRTCPData up to _ptrRTCPBlockEnd, and when an item parser has nothing left
 * the walk falls back to the top level. Broken blocks are skipped or end the walk, and each is
 * counted in _malformedBlocks, while RTCPPacketIterator only steps from header to header.
 */
#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"

#include <string.h>

#include <algorithm>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {
namespace RTCPUtility {
namespace {

using ModuleRTPUtility::BufferToUWord16;
using ModuleRTPUtility::BufferToUWord32;

// Byte sizes of the fixed block parts: SR is the header, sender SSRC, 8-byte NTP, RTP timestamp
// and the packet and octet counts; RR adds the sender SSRC to the header; feedback and APP headers
// add one more 32-bit word.
const size_t kCommonHeaderSize = 4;
const size_t kReportBlockSize = 24;
const size_t kSrHeaderSize = 28;
const size_t kRrHeaderSize = 8;
const size_t kFbHeaderSize = 12;
const size_t kAppHeaderSize = 12;
// An APP item carries at most this many bytes, so longer data is returned over several items.
const size_t kAppItemMaxSize = 128;
const size_t kXrVoipBlockSize = 36;  // 4-byte block header and 32 bytes of metrics
const uint8_t kXrVoipBlockType = 7;
// Bounds in bytes on the RPSI payload, counted from its padding-bit byte.
const ptrdiff_t kRpsiMinFci = 4;
const ptrdiff_t kRpsiMaxFci = 32;
const uint32_t kRembName = 0x52454D42;  // "REMB"

// mantissa << exponent; a value that does not fit in 32 bits is the largest one.
uint32_t ShiftSaturated(uint32_t mantissa, uint8_t exponent) {
    if (mantissa == 0) return 0;
    if (exponent >= 32) return UINT32_MAX;
    // A zero mantissa gives 0 whatever the exponent. Example: 3 << 31 is 6442450944, which is
    // above the 32-bit range, so UINT32_MAX is returned.
    const uint64_t value = static_cast<uint64_t>(mantissa) << exponent;
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

// A received CNAME byte must lie from 32 to 123 inclusive and must not be '%' or backslash; one
// bad byte drops the whole SDES block.
bool ValidCNameChar(uint8_t c) { return c >= 32 && c <= 123 && c != '%' && c != '\\'; }

}  // namespace

// Reads two version bits, the padding bit, a 5-bit count or format field, the payload type and a
// 16-bit length. It fails on a null or short buffer and on a version other than 2, though the
// fields are still filled in that last case.
bool RTCPParseCommonHeader(const uint8_t* begin, const uint8_t* end, RTCPCommonHeader& parsed) {
    if (begin == nullptr || end - begin < static_cast<ptrdiff_t>(kCommonHeaderSize)) return false;
    parsed.V = begin[0] >> 6;
    parsed.P = (begin[0] & 0x20) != 0;
    parsed.IC = begin[0] & 0x1F;
    parsed.PT = begin[1];
    // The length field counts 32-bit words minus one. Example: a field of 6 gives (6 + 1) * 4 = 28
    // bytes, which is an SR with no report blocks.
    parsed.LengthInOctets = (static_cast<uint32_t>(BufferToUWord16(begin + 2)) + 1) * 4;
    return parsed.V == 2;
}

// The 32-bit fraction becomes ms as frac * 1000 / 2^32. Example: secs 1 and frac 0x80000000 give
// 1000 + 500 = 1500. The 64-bit sum is cut to its low 32 bits.
uint32_t NtpToMs(uint32_t secs, uint32_t frac) {
    return static_cast<uint32_t>(static_cast<uint64_t>(secs) * 1000 + ((static_cast<uint64_t>(frac) * 1000) >> 32));
}

// Copies at most 255 characters and always terminates, so dest needs 256 bytes and source must not
// be null.
void CopyCName(char* dest, const char* source) {
    const size_t length = strnlen(source, 255);
    memcpy(dest, source, length);
    dest[length] = '\0';
}

// Reverses the bytes of count 4-byte words from word index start, whatever the host order, so a
// second call undoes the first; ConvertH2N is the same operation.
void ConvertN2H(uint8_t* buffer, size_t start, size_t count) {
    for (size_t word = start; word < start + count; ++word) {
        uint8_t* p = buffer + word * 4;
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
}

void ConvertH2N(uint8_t* buffer, size_t start, size_t count) { ConvertN2H(buffer, start, count); }

// Keeps pointers into rtcpData without copying it, so the buffer must outlive the parser.
// Validation runs only here: if it fails, every Begin and Iterate returns kRtcpNotValidCode.
RTCPParserV2::RTCPParserV2(const uint8_t* rtcpData, size_t rtcpDataLength, bool rtcpReducedSizeEnable)
    : _ptrRTCPDataBegin(rtcpData),
      _RTCPReducedSizeEnable(rtcpReducedSizeEnable),
      _ptrRTCPDataEnd(rtcpData + rtcpDataLength),
      _validPacket(false),
      _ptrRTCPData(rtcpData),
      _ptrRTCPBlockEnd(nullptr),
      _state(State_TopLevel),
      _numberOfBlocks(0),
      _packetType(kRtcpNotValidCode),
      _fbSenderSSRC(0),
      _rsqItems(0),
      _rsqNextItem(0),
      _malformedBlocks(0) {
    memset(&_packet, 0, sizeof(_packet));
    Validate();
}

void RTCPParserV2::Validate() {
    RTCPCommonHeader header;
    if (!RTCPParseCommonHeader(_ptrRTCPDataBegin, _ptrRTCPDataEnd, header)) return;
    // Only the first block is checked here: it must be well formed and, unless reduced size is
    // enabled, be an SR or RR. Later blocks are checked as the walk reaches them.
    if (!_RTCPReducedSizeEnable && header.PT != kPtSr && header.PT != kPtRr) return;
    _validPacket = true;
}

// Restarts the walk at the first byte and clears the RSQ item and malformed-block counts before
// returning the first result.
RTCPPacketTypes RTCPParserV2::Begin() {
    _ptrRTCPData = _ptrRTCPDataBegin;
    _state = State_TopLevel;
    _rsqItems = 0;
    _malformedBlocks = 0;
    return Iterate();
}

// In an item state the matching item parser runs; XR has no item parser, so State_XRItem is
// handled as the top level.
RTCPPacketTypes RTCPParserV2::Iterate() {
    _packetType = kRtcpNotValidCode;
    if (!_validPacket) return _packetType;
    switch (_state) {
        case State_ReportBlockItem: IterateItem(&RTCPParserV2::ParseReportBlockItem); break;
        case State_SDESChunk: IterateItem(&RTCPParserV2::ParseSDESChunk); break;
        case State_BYEItem: IterateItem(&RTCPParserV2::ParseBYEItem); break;
        case State_ExtendedJitterItem: IterateItem(&RTCPParserV2::ParseIJItem); break;
        case State_RTPFB_NACKItem: IterateItem(&RTCPParserV2::ParseNACKItem); break;
        case State_RTPFB_TMMBRItem: IterateItem(&RTCPParserV2::ParseTMMBRItem); break;
        case State_RTPFB_TMMBNItem: IterateItem(&RTCPParserV2::ParseTMMBNItem); break;
        case State_PSFB_SLIItem: IterateItem(&RTCPParserV2::ParseSLIItem); break;
        case State_PSFB_RPSIItem: IterateItem(&RTCPParserV2::ParseRPSIItem); break;
        case State_PSFB_FIRItem: IterateItem(&RTCPParserV2::ParseFIRItem); break;
        case State_PSFB_AppItem: IterateItem(&RTCPParserV2::ParsePsfbAppItem); break;
        case State_PSFB_REMBItem: IterateItem(&RTCPParserV2::ParsePsfbREMBItem); break;
        case State_AppItem: IterateItem(&RTCPParserV2::ParseAPPItem); break;
        case State_TopLevel:
        case State_XRItem: IterateTopLevel(); break;
    }
    return _packetType;
}

// A false return means the item parser has already ended, dropped or stopped the block, so the
// next block is looked for at once and this call still yields a result when one exists.
void RTCPParserV2::IterateItem(bool (RTCPParserV2::*parseItem)()) {
    if (!(this->*parseItem)()) IterateTopLevel();
}

// The normal finish of a block: jump to its end without counting it malformed.
void RTCPParserV2::EndCurrentBlock() {
    _ptrRTCPData = _ptrRTCPBlockEnd;
    _state = State_TopLevel;
    _rsqItems = 0;
}

// Counts the block as malformed but keeps walking from the next block.
void RTCPParserV2::DropCurrentBlock() {
    ++_malformedBlocks;
    EndCurrentBlock();
}

// Used when a header itself is unusable: the next block's start can't be found, so the rest of the
// buffer is abandoned.
void RTCPParserV2::StopWalk() {
    ++_malformedBlocks;
    _ptrRTCPData = _ptrRTCPDataEnd;
    _ptrRTCPBlockEnd = _ptrRTCPDataEnd;
    _state = State_TopLevel;
    _rsqItems = 0;
}

// Loops until a block gives a result or the data ends. Skipped and dropped blocks loop back here,
// while SR, RR and IJ always return. _numberOfBlocks takes the header's count field, and the item
// parsers then count it down.
void RTCPParserV2::IterateTopLevel() {
    for (;;) {
        const ptrdiff_t left = _ptrRTCPDataEnd - _ptrRTCPData;
        if (left < static_cast<ptrdiff_t>(kCommonHeaderSize)) {
            // A few trailing bytes cannot hold a block.
            if (left > 0) StopWalk();
            return;
        }
        RTCPCommonHeader header;
        // A bad version, or a length running past the data, stops the walk instead of skipping one
        // block, since the next start comes from this length.
        if (!RTCPParseCommonHeader(_ptrRTCPData, _ptrRTCPDataEnd, header) ||
            header.LengthInOctets > static_cast<uint32_t>(left)) {
            StopWalk();
            return;
        }
        _ptrRTCPBlockEnd = _ptrRTCPData + header.LengthInOctets;

        switch (header.PT) {
            case kPtSr:
                _numberOfBlocks = header.IC;
                ParseSR(header);
                return;
            case kPtRr:
                _numberOfBlocks = header.IC;
                ParseRR(header);
                return;
            case kPtSdes:
                _numberOfBlocks = header.IC;
                if (ParseSDES(header)) return;
                break;
            case kPtBye:
                _numberOfBlocks = header.IC;
                if (ParseBYE(header)) return;
                break;
            case kPtApp:
                if (ParseAPP(header)) return;
                break;
            case kPtRtpfb:
            case kPtPsfb:
                if (ParseFBCommon(header)) return;
                break;
            case kPtXr:
                if (ParseXR(header)) return;
                break;
            case kPtExtendedIj:
                _numberOfBlocks = header.IC;
                ParseIJ();
                return;
            // Unknown payload types are skipped without counting them malformed.
            default:
                EndCurrentBlock();
                break;
        }
    }
}

// With report blocks announced, the next Iterate yields them as items; with none, the block ends
// here and any bytes after the 28-byte header are skipped.
bool RTCPParserV2::ParseSR(const RTCPCommonHeader& header) {
    if (header.LengthInOctets < kSrHeaderSize) {
        StopWalk();
        return false;
    }
    const uint8_t* p = _ptrRTCPData;
    _packetType = kRtcpSrCode;
    _packet.SR.SenderSSRC = BufferToUWord32(p + 4);
    _packet.SR.NumberOfReportBlocks = header.IC;
    _packet.SR.NTPMostSignificant = BufferToUWord32(p + 8);
    _packet.SR.NTPLeastSignificant = BufferToUWord32(p + 12);
    _packet.SR.RTPTimestamp = BufferToUWord32(p + 16);
    _packet.SR.SenderPacketCount = BufferToUWord32(p + 20);
    _packet.SR.SenderOctetCount = BufferToUWord32(p + 24);
    _ptrRTCPData += kSrHeaderSize;
    if (header.IC > 0) {
        _state = State_ReportBlockItem;
    } else {
        EndCurrentBlock();
    }
    return true;
}

// Unlike SR, the item state is always entered; a count of zero ends the block on the first item
// call.
bool RTCPParserV2::ParseRR(const RTCPCommonHeader& header) {
    if (header.LengthInOctets < kRrHeaderSize) {
        StopWalk();
        return false;
    }
    _packetType = kRtcpRrCode;
    _packet.RR.SenderSSRC = BufferToUWord32(_ptrRTCPData + 4);
    _packet.RR.NumberOfReportBlocks = header.IC;
    _ptrRTCPData += kRrHeaderSize;
    _state = State_ReportBlockItem;
    return true;
}

// Yields one report block per call while the count lasts. If the count claims more than the block
// holds, the block is dropped after those that fit were returned.
bool RTCPParserV2::ParseReportBlockItem() {
    if (_numberOfBlocks == 0) {
        EndCurrentBlock();
        return false;
    }
    if (BlockLeft() < static_cast<ptrdiff_t>(kReportBlockSize)) {
        DropCurrentBlock();
        return false;
    }
    const uint8_t* p = _ptrRTCPData;
    RTCPPacketReportBlockItem& item = _packet.ReportBlockItem;
    item.SSRC = BufferToUWord32(p);
    item.FractionLost = p[4];
    // Cumulative loss is a 24-bit field after the one-byte fraction.
    item.CumulativeNumOfPacketsLost = ModuleRTPUtility::BufferToUWord24(p + 5);
    item.ExtendedHighestSequenceNumber = BufferToUWord32(p + 8);
    item.Jitter = BufferToUWord32(p + 12);
    item.LastSR = BufferToUWord32(p + 16);
    item.DelayLastSR = BufferToUWord32(p + 20);
    _ptrRTCPData += kReportBlockSize;
    --_numberOfBlocks;
    _packetType = kRtcpReportBlockItemCode;
    return true;
}

// Needs room for the header and at least one chunk SSRC; _numberOfBlocks then counts the chunks.
bool RTCPParserV2::ParseSDES(const RTCPCommonHeader& header) {
    if (header.LengthInOctets < 8) {
        DropCurrentBlock();
        return false;
    }
    _packetType = kRtcpSdesCode;
    _ptrRTCPData += kCommonHeaderSize;
    _state = State_SDESChunk;
    return true;
}

// Returns the next chunk that carries a CNAME and passes over chunks without one; a later call
// resumes with the remaining chunks.
bool RTCPParserV2::ParseSDESChunk() {
    while (_numberOfBlocks > 0) {
        --_numberOfBlocks;
        if (BlockLeft() < 4) {
            DropCurrentBlock();
            return false;
        }
        const uint8_t* chunkStart = _ptrRTCPData;
        const uint32_t ssrc = BufferToUWord32(chunkStart);
        _ptrRTCPData += 4;
        // A chunk that fills the block with exactly one RSQ-sized item is first tried as a
        // retransmission request; if that is rejected, the same bytes are read as plain SDES
        // items.
        if (RtpAdaptorQuor() && _ptrRTCPBlockEnd - chunkStart == static_cast<ptrdiff_t>(4 + kRsqItemSize) &&
            ParseRsqChunk(chunkStart, ssrc)) {
            return true;
        }
        bool foundCName = false;
        if (!ParseSDESItems(foundCName)) return false;
        if (foundCName) {
            _packet.CName.SenderSSRC = ssrc;
            _packetType = kRtcpSdesChunkCode;
            return true;
        }
    }
    EndCurrentBlock();
    return false;
}

// Each item is a tag byte, a length byte and the data. A later CNAME item in the same chunk
// overwrites an earlier one. A chunk that reaches the block end with no end tag is still accepted.
bool RTCPParserV2::ParseSDESItems(bool& foundCName) {
    const uint8_t* itemStart = _ptrRTCPData;
    while (_ptrRTCPData < _ptrRTCPBlockEnd) {
        const uint8_t tag = _ptrRTCPData[0];
        if (tag == kSdesItemEnd) {
            // The chunk ends at the next 32-bit boundary after the end byte.
            const ptrdiff_t used = (_ptrRTCPData - itemStart) + 1;
            // Example: a 2 + 10 byte item and the end byte use 13 bytes, so the chunk continues at
            // 16 from itemStart.
            const ptrdiff_t padded = (used + 3) & ~static_cast<ptrdiff_t>(3);
            _ptrRTCPData = padded < _ptrRTCPBlockEnd - itemStart ? itemStart + padded : _ptrRTCPBlockEnd;
            return true;
        }
        if (BlockLeft() < 2) {
            DropCurrentBlock();
            return false;
        }
        const uint8_t length = _ptrRTCPData[1];
        _ptrRTCPData += 2;
        if (tag == kSdesItemCName) {
            // The end byte must still follow the name inside the block.
            if (length >= BlockLeft()) {
                DropCurrentBlock();
                return false;
            }
            for (uint8_t i = 0; i < length; ++i) {
                if (!ValidCNameChar(_ptrRTCPData[i])) {
                    DropCurrentBlock();
                    return false;
                }
            }
            memcpy(_packet.CName.CName, _ptrRTCPData, length);
            _packet.CName.CName[length] = '\0';
            foundCName = true;
        } else if (length > BlockLeft()) {
            DropCurrentBlock();
            return false;
        }
        _ptrRTCPData += length;
    }
    return true;
}

// The item holds a start sequence number, a packet count from 1 to kRsqMaxPackets and a mask of
// requested offsets. It is rejected, and the chunk read as SDES, unless offset 0 is requested and,
// below the maximum count, the last offset is too.
bool RTCPParserV2::ParseRsqChunk(const uint8_t* chunkStart, uint32_t senderSSRC) {
    const uint8_t* item = chunkStart + 4;
    const uint8_t packNum = item[11];
    if (item[0] != kSdesItemRsq || item[1] != kRsqItemLength || item[10] != kRsqTypeBySequenceNumber ||
        packNum < 1 || packNum > kRsqMaxPackets) {
        return false;
    }
    const uint16_t start = BufferToUWord16(item + 12);
    // After the swap bit i of the mask is bit i % 8 of byte i / 8.
    uint8_t mask[kRsqMaskBytes];
    memcpy(mask, item + 20, kRsqMaskBytes);
    ConvertN2H(mask, 0, kRsqMaskBytes / 4);
    auto requested = [&mask](int i) { return ((mask[i / 8] >> (i % 8)) & 1) != 0; };
    if (!requested(0)) return false;
    if (packNum < kRsqMaxPackets && !requested(packNum - 1)) return false;

    // Set bits are regrouped into NACK items, each a first sequence number and a mask of the 16
    // numbers after it. Example: start 100, count 20, all bits set: offsets 1 to 16 fill item 0,
    // 117 is 17 past 100 and opens item 1, and 118 and 119 set its bits 0 and 1.
    int n = 0;
    _rsqPacketId[0] = start;
    _rsqBitMask[0] = 0;
    uint16_t first = start;
    for (int i = 1; i < packNum; ++i) {
        if (!requested(i)) continue;
        // Sequence numbers wrap at 65536, so start 65535 plus offset 1 gives 0.
        const uint16_t seq = static_cast<uint16_t>(start + i);
        const uint16_t offset = static_cast<uint16_t>(seq - first);
        if (offset > 16) {
            // Once kRsqMaxNackItems items exist, the remaining requested bits are dropped.
            if (n + 1 >= kRsqMaxNackItems) break;
            ++n;
            _rsqPacketId[n] = seq;
            _rsqBitMask[n] = 0;
            first = seq;
        } else {
            _rsqBitMask[n] = static_cast<uint16_t>(_rsqBitMask[n] | (1u << (offset - 1)));
        }
    }
    _rsqItems = n + 1;
    _rsqNextItem = 0;
    _packet.NACK.SenderSSRC = senderSSRC;
    // The request carries no media SSRC, so 0 is reported.
    _packet.NACK.MediaSSRC = 0;
    _packet.NACK.isQuorAdaptorRtx = true;
    _packetType = kRtcpRtpfbNackCode;
    _state = State_RTPFB_NACKItem;
    // The request fills the rest of the block; its items come from the side buffer.
    _ptrRTCPData = _ptrRTCPBlockEnd;
    return true;
}

// A BYE with no SSRCs ends without a result. Otherwise the first listed SSRC is the result, and
// the pointer passes the list only when the length covers it; the next item call ends the block
// either way.
bool RTCPParserV2::ParseBYE(const RTCPCommonHeader& header) {
    if (header.LengthInOctets < 8) {
        DropCurrentBlock();
        return false;
    }
    if (header.IC == 0) {
        EndCurrentBlock();
        return false;
    }
    _packetType = kRtcpByeCode;
    _packet.BYE.SenderSSRC = BufferToUWord32(_ptrRTCPData + 4);
    const uint32_t listed = kCommonHeaderSize + 4u * header.IC;
    if (header.LengthInOctets >= listed) _ptrRTCPData += listed;
    _numberOfBlocks = 0;
    _state = State_BYEItem;
    return true;
}

bool RTCPParserV2::ParseBYEItem() {
    // Only the first SSRC of a BYE is reported.
    EndCurrentBlock();
    return false;
}

// No length check is needed: every block holds at least its 4-byte header, and the item parser
// checks each jitter value.
bool RTCPParserV2::ParseIJ() {
    _packetType = kRtcpExtendedIjCode;
    _ptrRTCPData += kCommonHeaderSize;
    _state = State_ExtendedJitterItem;
    return true;
}

// One 32-bit jitter value per call while the header's count lasts.
bool RTCPParserV2::ParseIJItem() {
    if (_numberOfBlocks == 0) {
        EndCurrentBlock();
        return false;
    }
    if (BlockLeft() < 4) {
        DropCurrentBlock();
        return false;
    }
    _packet.ExtendedJitterReportItem.Jitter = BufferToUWord32(_ptrRTCPData);
    _ptrRTCPData += 4;
    --_numberOfBlocks;
    _packetType = kRtcpExtendedIjItemCode;
    return true;
}

// The header's count field is the feedback format. The pair of payload type and format is looked
// up in kFormats.
bool RTCPParserV2::ParseFBCommon(const RTCPCommonHeader& header) {
    if (header.LengthInOctets < kFbHeaderSize) {
        DropCurrentBlock();
        return false;
    }
    const uint32_t sender = BufferToUWord32(_ptrRTCPData + 4);
    const uint32_t media = BufferToUWord32(_ptrRTCPData + 8);
    // The REMB item, read two calls later, takes its sender SSRC from here.
    _fbSenderSSRC = sender;
    _ptrRTCPData += kFbHeaderSize;

    // Feedback messages of both types share the sender/media pair; one table says which
    // result each format gives and in which state its items are read.
    struct FbFormat {
        uint8_t pt;
        uint8_t fmt;
        RTCPPacketTypes code;
        ParseState next;
    };
    static const FbFormat kFormats[] = {
        {kPtRtpfb, 1, kRtcpRtpfbNackCode, State_RTPFB_NACKItem},
        {kPtRtpfb, 3, kRtcpRtpfbTmmbrCode, State_RTPFB_TMMBRItem},
        {kPtRtpfb, 4, kRtcpRtpfbTmmbnCode, State_RTPFB_TMMBNItem},
        {kPtRtpfb, 5, kRtcpRtpfbSrReqCode, State_TopLevel},
        {kPtPsfb, 1, kRtcpPsfbPliCode, State_TopLevel},
        {kPtPsfb, 2, kRtcpPsfbSliCode, State_PSFB_SLIItem},
        {kPtPsfb, 3, kRtcpPsfbRpsiCode, State_PSFB_RPSIItem},
        {kPtPsfb, 4, kRtcpPsfbFirCode, State_PSFB_FIRItem},
        {kPtPsfb, 15, kRtcpPsfbAppCode, State_PSFB_AppItem},
    };
    for (const FbFormat& format : kFormats) {
        if (format.pt != header.PT || format.fmt != header.IC) continue;
        // Every feedback record starts with the sender and media SSRC.
        memset(&_packet, 0, sizeof(_packet));
        _packet.PLI.SenderSSRC = sender;
        _packet.PLI.MediaSSRC = media;
        _packetType = format.code;
        // SR request and PLI have no items, so the block ends at once and the header is the only
        // result.
        if (format.next == State_TopLevel) {
            EndCurrentBlock();
        } else {
            _state = format.next;
        }
        return true;
    }
    // An unknown format skips the block with no result and without counting it malformed.
    EndCurrentBlock();
    return false;
}

bool RTCPParserV2::ParseNACKItem() {
    // Items of an RSQ request come one per call from the side arrays filled by ParseRsqChunk.
    // EndCurrentBlock clears _rsqItems, so later NACK blocks read their items from the wire.
    if (_rsqItems > 0) {
        if (_rsqNextItem >= _rsqItems) {
            EndCurrentBlock();
            return false;
        }
        _packet.NACKItem.PacketID = _rsqPacketId[_rsqNextItem];
        _packet.NACKItem.BitMask = _rsqBitMask[_rsqNextItem];
        ++_rsqNextItem;
        _packetType = kRtcpRtpfbNackItemCode;
        return true;
    }
    if (BlockLeft() < 4) {
        EndCurrentBlock();
        return false;
    }
    _packet.NACKItem.PacketID = BufferToUWord16(_ptrRTCPData);
    _packet.NACKItem.BitMask = BufferToUWord16(_ptrRTCPData + 2);
    _ptrRTCPData += 4;
    _packetType = kRtcpRtpfbNackItemCode;
    return true;
}

// Each 8-byte item is an SSRC, then a word with a 6-bit exponent, a 17-bit mantissa and a 9-bit
// overhead; the rate is mantissa << exponent, divided by 1000. Example: mantissa 1000 and exponent
// 3 give 8000, stored as 8; a saturated rate stores 4294967.
bool RTCPParserV2::ParseTMMBItem(RTCPPacketTypes code) {
    if (BlockLeft() < 8) {
        EndCurrentBlock();
        return false;
    }
    const uint32_t word = BufferToUWord32(_ptrRTCPData + 4);
    const uint8_t exponent = static_cast<uint8_t>(word >> 26);
    const uint32_t mantissa = (word >> 9) & 0x1FFFF;
    // TMMBR and TMMBN items have one layout.
    RTCPPacketRTPFBTMMBRItem& item = _packet.TMMBRItem;
    item.SSRC = BufferToUWord32(_ptrRTCPData);
    item.MaxTotalMediaBitRate = ShiftSaturated(mantissa, exponent) / 1000;
    item.MeasuredOverhead = word & 0x1FF;
    _ptrRTCPData += 8;
    _packetType = code;
    return true;
}

bool RTCPParserV2::ParseSLIItem() {
    if (BlockLeft() < 4) {
        EndCurrentBlock();
        return false;
    }
    const uint32_t word = BufferToUWord32(_ptrRTCPData);
    // The word splits into a 13-bit first macroblock, a 13-bit macroblock count and a 6-bit
    // picture id.
    _packet.SLIItem.FirstMB = static_cast<uint16_t>(word >> 19);
    _packet.SLIItem.NumberOfMB = static_cast<uint16_t>((word >> 6) & 0x1FFF);
    _packet.SLIItem.PictureId = static_cast<uint8_t>(word & 0x3F);
    _ptrRTCPData += 4;
    _packetType = kRtcpPsfbSliItemCode;
    return true;
}

// The rest of the block is one payload: a padding-bit count, a payload type and the bit string.
// Example: 8 bytes leave 6 data bytes or 48 bits, so padding 5 gives 43 valid bits. The result
// keeps the header's code, and the block ends after it.
bool RTCPParserV2::ParseRPSIItem() {
    const ptrdiff_t length = BlockLeft();
    if (length < kRpsiMinFci || length > kRpsiMaxFci) {
        DropCurrentBlock();
        return false;
    }
    const uint8_t paddingBits = _ptrRTCPData[0];
    const uint32_t bytes = static_cast<uint32_t>(length - 2);
    // More padding than bits would leave a negative count.
    if (paddingBits > bytes * 8) {
        DropCurrentBlock();
        return false;
    }
    _packet.RPSI.PayloadType = _ptrRTCPData[1];
    memcpy(_packet.RPSI.NativeBitString, _ptrRTCPData + 2, bytes);
    _packet.RPSI.NumberOfValidBits = static_cast<uint16_t>(bytes * 8 - paddingBits);
    _packetType = kRtcpPsfbRpsiCode;
    EndCurrentBlock();
    return true;
}

// Each 8-byte item is an SSRC and a command sequence number; its last three bytes are not read.
bool RTCPParserV2::ParseFIRItem() {
    if (BlockLeft() < 8) {
        EndCurrentBlock();
        return false;
    }
    _packet.FIRItem.SSRC = BufferToUWord32(_ptrRTCPData);
    _packet.FIRItem.CommandSequenceNumber = _ptrRTCPData[4];
    _ptrRTCPData += 8;
    _packetType = kRtcpPsfbFirItemCode;
    return true;
}

// Application feedback is read only when its first word is the REMB name; otherwise the block ends
// with no further result. A match turns the result into a REMB header, and the next call reads the
// REMB item.
bool RTCPParserV2::ParsePsfbAppItem() {
    if (BlockLeft() < 4 || BufferToUWord32(_ptrRTCPData) != kRembName) {
        EndCurrentBlock();
        return false;
    }
    _ptrRTCPData += 4;
    _packetType = kRtcpPsfbRembCode;
    _state = State_PSFB_REMBItem;
    return true;
}

// The item holds an SSRC count, a 6-bit exponent and an 18-bit mantissa, then the SSRCs; the
// bitrate is mantissa << exponent. Example: a second byte of 0x08 and a next 16 bits of 1000 give
// exponent 2 and 4000.
bool RTCPParserV2::ParsePsfbREMBItem() {
    if (BlockLeft() < 4) {
        DropCurrentBlock();
        return false;
    }
    const uint8_t* p = _ptrRTCPData;
    const uint8_t count = p[0];
    // Every listed SSRC must be present.
    if (BlockLeft() - 4 < 4 * static_cast<ptrdiff_t>(count)) {
        DropCurrentBlock();
        return false;
    }
    const uint8_t exponent = p[1] >> 2;
    const uint32_t mantissa = (static_cast<uint32_t>(p[1] & 0x03) << 16) | BufferToUWord16(p + 2);
    RTCPPacketPSFBREMBItem& item = _packet.REMBItem;
    item.SenderSSRC = _fbSenderSSRC;
    item.BitRate = ShiftSaturated(mantissa, exponent);
    item.NumberOfSSRCs = count;
    for (uint8_t i = 0; i < count; ++i) item.SSRCs[i] = BufferToUWord32(p + 4 + 4 * i);
    _packetType = kRtcpPsfbRembItemCode;
    EndCurrentBlock();
    return true;
}

bool RTCPParserV2::ParseXR(const RTCPCommonHeader& header) {
    if (header.LengthInOctets < 8) {
        DropCurrentBlock();
        return false;
    }
    // Report blocks start 8 bytes in, after the header and the sender SSRC. Only a first block of
    // the VoIP type, with a zero type-specific byte and a length byte of 8, gives a result;
    // anything else skips the packet.
    const uint8_t* block = _ptrRTCPData + 8;
    if (_ptrRTCPBlockEnd - block < static_cast<ptrdiff_t>(kXrVoipBlockSize) || block[0] != kXrVoipBlockType ||
        block[1] != 0 || block[3] != 8) {
        EndCurrentBlock();
        return false;
    }
    const uint8_t* p = block + 4;
    RTCPPacketXRVOIPMetricItem& item = _packet.XRVOIPMetricItem;
    item.SSRC = BufferToUWord32(p);
    item.lossRate = p[4];
    item.discardRate = p[5];
    item.burstDensity = p[6];
    item.gapDensity = p[7];
    item.burstDuration = BufferToUWord16(p + 8);
    item.gapDuration = BufferToUWord16(p + 10);
    item.roundTripDelay = BufferToUWord16(p + 12);
    item.endSystemDelay = BufferToUWord16(p + 14);
    item.signalLevel = p[16];
    item.noiseLevel = p[17];
    item.RERL = p[18];
    item.Gmin = p[19];
    item.Rfactor = p[20];
    item.extRfactor = p[21];
    item.MOSLQ = p[22];
    item.MOSCQ = p[23];
    item.RXconfig = p[24];
    // Byte 25 is reserved and is not read.
    item.JBnominal = BufferToUWord16(p + 26);
    item.JBmax = BufferToUWord16(p + 28);
    item.JBabsMax = BufferToUWord16(p + 30);
    _packetType = kRtcpXrVoipMetricCode;
    // Later report blocks of the XR packet are not read; the walk goes on after it.
    EndCurrentBlock();
    return true;
}

// The header count field becomes the subtype, and the data after the 12-byte header is returned as
// items.
bool RTCPParserV2::ParseAPP(const RTCPCommonHeader& header) {
    if (header.LengthInOctets < kAppHeaderSize) {
        DropCurrentBlock();
        return false;
    }
    _packetType = kRtcpAppCode;
    _packet.APP.SenderSSRC = BufferToUWord32(_ptrRTCPData + 4);
    _packet.APP.Name = BufferToUWord32(_ptrRTCPData + 8);
    _packet.APP.SubType = header.IC;
    _packet.APP.Size = 0;
    _ptrRTCPData += kAppHeaderSize;
    _state = State_AppItem;
    return true;
}

// Each call yields up to 128 more bytes, and fewer than 4 left end the block. Example: 300 data
// bytes give items of 128, 128 and 44 bytes.
bool RTCPParserV2::ParseAPPItem() {
    const ptrdiff_t left = BlockLeft();
    if (left < 4) {
        EndCurrentBlock();
        return false;
    }
    const size_t size = std::min(static_cast<size_t>(left), kAppItemMaxSize);
    memcpy(_packet.APP.Data, _ptrRTCPData, size);
    _packet.APP.Size = static_cast<uint16_t>(size);
    _ptrRTCPData += size;
    _packetType = kRtcpAppItemCode;
    return true;
}

// Steps from header to header without reading block contents, over the caller's buffer.
RTCPPacketIterator::RTCPPacketIterator(const uint8_t* rtcpData, size_t rtcpDataLength)
    : _ptrBegin(rtcpData), _ptrEnd(rtcpData + rtcpDataLength), _ptrBlock(rtcpData) {
    memset(&_header, 0, sizeof(_header));
}

RTCPCommonHeader* RTCPPacketIterator::Begin() {
    _ptrBlock = _ptrBegin;
    return Current();
}

RTCPCommonHeader* RTCPPacketIterator::Iterate() {
    // The current header is read again before the step, so once the walk has failed it stays at
    // null until Begin.
    if (Current() == nullptr) return nullptr;
    _ptrBlock += _header.LengthInOctets;
    return Current();
}

// A missing, malformed or overlong header sets _ptrBlock to null, which ends the walk; the length
// checked here also bounds the next step.
RTCPCommonHeader* RTCPPacketIterator::Current() {
    if (_ptrBlock == nullptr || !RTCPParseCommonHeader(_ptrBlock, _ptrEnd, _header) ||
        _header.LengthInOctets > static_cast<uint32_t>(_ptrEnd - _ptrBlock)) {
        _ptrBlock = nullptr;
        return nullptr;
    }
    return &_header;
}

NACKStringBuilder::NACKStringBuilder() : _count(0), _prevNack(0), _consecutive(false) {}

// Runs of consecutive numbers are collapsed. Example: 1, 2, 3, 5 gives "1-3,5". Consecutive is
// judged in 16-bit arithmetic, so 65535 then 0 counts as a run.
void NACKStringBuilder::PushNACK(uint16_t nack) {
    if (_count == 0) {
        _stream << nack;
    } else if (nack == static_cast<uint16_t>(_prevNack + 1)) {
        _consecutive = true;
    } else {
        if (_consecutive) {
            _stream << "-" << _prevNack;
            _consecutive = false;
        }
        _stream << "," << nack;
    }
    ++_count;
    _prevNack = nack;
}

std::string NACKStringBuilder::GetResult() {
    // Closes a run still open, so calling it again returns the same text.
    if (_consecutive) {
        _stream << "-" << _prevNack;
        _consecutive = false;
    }
    return _stream.str();
}

}  // namespace RTCPUtility
}  // namespace webrtc
