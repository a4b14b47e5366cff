// RTCP wire formats as the stack reads them: the common header, the result records of
// every packet type and item, the parser that walks a compound packet item by item
// (converting legacy retransmission requests into generic NACK items on the way), a
// walker over the common headers alone, and the text form of a NACK list.
//
//   RTCPUtility::RTCPParserV2 parser(data, length, true);
//   for (auto type = parser.Begin(); type != RTCPUtility::kRtcpNotValidCode; type = parser.Iterate()) ...
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_UTILITY_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_UTILITY_H_

#include <stddef.h>
#include <stdint.h>

#include <sstream>
#include <string>

#include "webrtc/common/common_types.h"

namespace webrtc {
namespace RTCPUtility {

// Packet types of the common header.
const uint8_t kPtExtendedIj = 195;
const uint8_t kPtSr = 200;
const uint8_t kPtRr = 201;
const uint8_t kPtSdes = 202;
const uint8_t kPtBye = 203;
const uint8_t kPtApp = 204;
const uint8_t kPtRtpfb = 205;
const uint8_t kPtPsfb = 206;
const uint8_t kPtXr = 207;

// SDES item types the stack reads.
const uint8_t kSdesItemEnd = 0;
const uint8_t kSdesItemCName = 1;
const uint8_t kSdesItemRsq = 7;

// The legacy retransmission request: one SDES item of 32 bytes in a 40-byte SDES packet.
const uint8_t kRsqItemLength = 30;
const size_t kRsqItemSize = 32;
const int kRsqPacketSize = 40;
const uint8_t kRsqTypeBySequenceNumber = 0;
const uint8_t kRsqMaxPackets = 96;
const size_t kRsqMaskBytes = 12;
// Generic NACK items a converted request can need (96 bits, 17 numbers per item).
const int kRsqMaxNackItems = 8;

struct RTCPCommonHeader {
    uint8_t V;
    bool P;
    uint8_t IC;
    uint8_t PT;
    // Whole block: (length field + 1) * 4, counted wide so that no length field wraps.
    uint32_t LengthInOctets;
};

enum RTCPPacketTypes {
    kRtcpNotValidCode = 0,
    kRtcpRrCode = 1,
    kRtcpSrCode = 2,
    kRtcpReportBlockItemCode = 3,
    kRtcpSdesCode = 4,
    kRtcpSdesChunkCode = 5,
    kRtcpByeCode = 6,
    kRtcpExtendedIjCode = 7,
    kRtcpExtendedIjItemCode = 8,
    kRtcpRtpfbNackCode = 9,
    kRtcpRtpfbNackItemCode = 10,
    kRtcpPsfbPliCode = 11,
    kRtcpPsfbRpsiCode = 12,
    kRtcpPsfbSliCode = 13,
    kRtcpPsfbSliItemCode = 14,
    kRtcpPsfbAppCode = 15,
    kRtcpPsfbRembCode = 16,
    kRtcpPsfbRembItemCode = 17,
    kRtcpRtpfbTmmbrCode = 18,
    kRtcpRtpfbTmmbrItemCode = 19,
    kRtcpRtpfbTmmbnCode = 20,
    kRtcpRtpfbTmmbnItemCode = 21,
    kRtcpPsfbFirCode = 22,
    kRtcpPsfbFirItemCode = 23,
    kRtcpRtpfbSrReqCode = 24,
    kRtcpXrVoipMetricCode = 25,
    kRtcpAppCode = 26,
    kRtcpAppItemCode = 27
};

struct RTCPPacketRR {
    uint32_t SenderSSRC;
    uint8_t NumberOfReportBlocks;
};

struct RTCPPacketSR {
    uint32_t SenderSSRC;
    uint8_t NumberOfReportBlocks;
    uint32_t NTPMostSignificant;
    uint32_t NTPLeastSignificant;
    uint32_t RTPTimestamp;
    uint32_t SenderPacketCount;
    uint32_t SenderOctetCount;
};

struct RTCPPacketReportBlockItem {
    uint32_t SSRC;
    uint8_t FractionLost;
    uint32_t CumulativeNumOfPacketsLost;
    uint32_t ExtendedHighestSequenceNumber;
    uint32_t Jitter;
    uint32_t LastSR;
    uint32_t DelayLastSR;
};

struct RTCPPacketSDESCName {
    uint32_t SenderSSRC;
    char CName[256];
};

struct RTCPPacketBYE {
    uint32_t SenderSSRC;
};

struct RTCPPacketExtendedJitterReportItem {
    uint32_t Jitter;
};

struct RTCPPacketRTPFBNACK {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
    // Set only for items converted from a legacy retransmission request.
    bool isQuorAdaptorRtx;
};

struct RTCPPacketRTPFBNACKItem {
    uint16_t PacketID;
    uint16_t BitMask;
};

struct RTCPPacketPSFBPLI {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};

struct RTCPPacketPSFBSLI {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};

struct RTCPPacketPSFBSLIItem {
    uint16_t FirstMB;
    uint16_t NumberOfMB;
    uint8_t PictureId;
};

struct RTCPPacketPSFBRPSI {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
    uint8_t PayloadType;
    uint16_t NumberOfValidBits;
    uint8_t NativeBitString[30];
};

struct RTCPPacketPSFBAPP {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};

struct RTCPPacketPSFBREMBItem {
    uint32_t SenderSSRC;  // the sender of the PSFB packet that carries the item
    uint32_t BitRate;     // bits per second
    uint8_t NumberOfSSRCs;
    uint32_t SSRCs[255];
};

struct RTCPPacketRTPFBTMMBR {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};

struct RTCPPacketRTPFBTMMBRItem {
    uint32_t SSRC;
    uint32_t MaxTotalMediaBitRate;  // kbit/s
    uint32_t MeasuredOverhead;
};

struct RTCPPacketRTPFBTMMBN {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};

struct RTCPPacketRTPFBTMMBNItem {
    uint32_t SSRC;
    uint32_t MaxTotalMediaBitRate;  // kbit/s
    uint32_t MeasuredOverhead;
};

struct RTCPPacketPSFBFIR {
    uint32_t SenderSSRC;
    uint32_t MediaSSRC;
};

struct RTCPPacketPSFBFIRItem {
    uint32_t SSRC;
    uint8_t CommandSequenceNumber;
};

struct RTCPPacketXR {
    uint32_t OriginatorSSRC;
};

// The metric fields (RFC 3611 order) of the VoIP metrics block, and the SSRC it reports on.
struct RTCPPacketXRVOIPMetricItem : RTCPVoIPMetric {
    uint32_t SSRC;
};

struct RTCPPacketAPP {
    uint32_t SenderSSRC;
    uint8_t SubType;
    uint32_t Name;
    uint8_t Data[128];
    uint16_t Size;
};

union RTCPPacket {
    RTCPPacketRR RR;
    RTCPPacketSR SR;
    RTCPPacketReportBlockItem ReportBlockItem;
    RTCPPacketSDESCName CName;
    RTCPPacketBYE BYE;
    RTCPPacketExtendedJitterReportItem ExtendedJitterReportItem;
    RTCPPacketRTPFBNACK NACK;
    RTCPPacketRTPFBNACKItem NACKItem;
    RTCPPacketPSFBPLI PLI;
    RTCPPacketPSFBSLI SLI;
    RTCPPacketPSFBSLIItem SLIItem;
    RTCPPacketPSFBRPSI RPSI;
    RTCPPacketPSFBAPP PSFBAPP;
    RTCPPacketPSFBREMBItem REMBItem;
    RTCPPacketRTPFBTMMBR TMMBR;
    RTCPPacketRTPFBTMMBRItem TMMBRItem;
    RTCPPacketRTPFBTMMBN TMMBN;
    RTCPPacketRTPFBTMMBNItem TMMBNItem;
    RTCPPacketPSFBFIR FIR;
    RTCPPacketPSFBFIRItem FIRItem;
    RTCPPacketXR XR;
    RTCPPacketXRVOIPMetricItem XRVOIPMetricItem;
    RTCPPacketAPP APP;
};

enum ParseState {
    State_TopLevel = 0,
    State_ReportBlockItem = 1,
    State_SDESChunk = 2,
    State_BYEItem = 3,
    State_ExtendedJitterItem = 4,
    State_RTPFB_NACKItem = 5,
    State_RTPFB_TMMBRItem = 6,
    State_RTPFB_TMMBNItem = 7,
    State_PSFB_SLIItem = 8,
    State_PSFB_RPSIItem = 9,
    State_PSFB_FIRItem = 10,
    State_PSFB_AppItem = 11,
    State_PSFB_REMBItem = 12,
    State_XRItem = 13,
    State_AppItem = 14
};

// Reads the common header at begin: at least 4 bytes, version 2 and a length that is
// not 0.  False leaves parsed unspecified.
bool RTCPParseCommonHeader(const uint8_t* begin, const uint8_t* end, RTCPCommonHeader& parsed);

// NTP time in milliseconds modulo 2^32, exact to the millisecond (the SR send times the
// sender remembers and the receive times the receiver compares them with).
uint32_t NtpToMs(uint32_t secs, uint32_t frac);

// Copies a CNAME: at most 255 characters, always terminated (dest holds 256).
void CopyCName(char* dest, const char* source);

// Reverse the byte order of count 32-bit words in place, from word start.
void ConvertN2H(uint8_t* buffer, size_t start, size_t count);
void ConvertH2N(uint8_t* buffer, size_t start, size_t count);

// Walks a compound RTCP packet.  It reads the caller's buffer in place and never writes
// it; the buffer must outlive the parse.  Every read is checked against the end of the
// current block and of the data: a malformed block is skipped (or ends the walk) and
// counted, never read past.
class RTCPParserV2 {
public:
    RTCPParserV2(const uint8_t* rtcpData, size_t rtcpDataLength, bool rtcpReducedSizeEnable);
    ~RTCPParserV2() {}

    bool IsValid() const { return _validPacket; }
    RTCPPacketTypes PacketType() const { return _packetType; }
    const RTCPPacket& Packet() const { return _packet; }
    // Bytes from the read position to the end of the compound packet.
    ptrdiff_t LengthLeft() const { return _ptrRTCPDataEnd - _ptrRTCPData; }
    // Blocks dropped as malformed so far (bad header, truncated block or item, bad
    // CNAME, inconsistent counts).
    uint32_t MalformedBlocks() const { return _malformedBlocks; }

    // Restarts at the first block; the first result, as Iterate would give it.
    RTCPPacketTypes Begin();
    // The next result; kRtcpNotValidCode at the end of the walk.
    RTCPPacketTypes Iterate();

private:
    void Validate();
    // Moves to the end of the current block and back to the top level.
    void EndCurrentBlock();
    // The same for a malformed block, which is counted.
    void DropCurrentBlock();
    // Ends the walk at a header that cannot be trusted; counted.
    void StopWalk();

    void IterateTopLevel();
    // One step in an item state: the next item, or on to the next block.
    void IterateItem(bool (RTCPParserV2::*parseItem)());

    bool ParseSR(const RTCPCommonHeader& header);
    bool ParseRR(const RTCPCommonHeader& header);
    bool ParseReportBlockItem();
    bool ParseSDES(const RTCPCommonHeader& header);
    bool ParseSDESChunk();
    bool ParseSDESItems(bool& foundCName);
    bool ParseRsqChunk(const uint8_t* chunkStart, uint32_t senderSSRC);
    bool ParseBYE(const RTCPCommonHeader& header);
    bool ParseIJ();
    bool ParseIJItem();
    bool ParseFBCommon(const RTCPCommonHeader& header);
    bool ParseNACKItem();
    bool ParseTMMBItem(RTCPPacketTypes code);
    bool ParseTMMBRItem() { return ParseTMMBItem(kRtcpRtpfbTmmbrItemCode); }
    bool ParseTMMBNItem() { return ParseTMMBItem(kRtcpRtpfbTmmbnItemCode); }
    bool ParseBYEItem();
    bool ParseSLIItem();
    bool ParseRPSIItem();
    bool ParseFIRItem();
    bool ParsePsfbAppItem();
    bool ParsePsfbREMBItem();
    bool ParseXR(const RTCPCommonHeader& header);
    bool ParseAPP(const RTCPCommonHeader& header);
    bool ParseAPPItem();
    // Bytes left in the current block.
    ptrdiff_t BlockLeft() const { return _ptrRTCPBlockEnd - _ptrRTCPData; }

    const uint8_t* const _ptrRTCPDataBegin;
    const bool _RTCPReducedSizeEnable;
    const uint8_t* const _ptrRTCPDataEnd;

    bool _validPacket;
    const uint8_t* _ptrRTCPData;
    const uint8_t* _ptrRTCPBlockEnd;

    ParseState _state;
    uint8_t _numberOfBlocks;

    RTCPPacketTypes _packetType;
    RTCPPacket _packet;

    // Sender of the feedback packet whose items are being read.
    uint32_t _fbSenderSSRC;
    // Converted legacy retransmission request: its NACK items are read from here, so the
    // received packet (which capture hooks may share) stays untouched.
    uint16_t _rsqPacketId[kRsqMaxNackItems];
    uint16_t _rsqBitMask[kRsqMaxNackItems];
    int _rsqItems;
    int _rsqNextItem;
    uint32_t _malformedBlocks;
};

// Walks only the common headers of a compound packet.
class RTCPPacketIterator {
public:
    RTCPPacketIterator(const uint8_t* rtcpData, size_t rtcpDataLength);

    // The first header, or null when there is none.
    RTCPCommonHeader* Begin();
    // The next header, or null at the end (or at a bad header or a truncated block).
    RTCPCommonHeader* Iterate();
    // The header of the current block, null after the end.
    RTCPCommonHeader* Current();

private:
    const uint8_t* const _ptrBegin;
    const uint8_t* const _ptrEnd;
    const uint8_t* _ptrBlock;
    RTCPCommonHeader _header;
};

// Text form of a NACK list: runs of consecutive numbers as "first-last", the rest
// separated by ",".  1, 2, 3, 5, 9, 10 gives "1-3,5,9-10".
class NACKStringBuilder {
public:
    NACKStringBuilder();
    void PushNACK(uint16_t nack);
    std::string GetResult();

private:
    std::ostringstream _stream;
    int _count;
    uint16_t _prevNack;
    bool _consecutive;
};

}  // namespace RTCPUtility
}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_UTILITY_H_
