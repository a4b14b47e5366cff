// The parsed form of an RTP header with the results of its extension elements, the
// element ids this system carries and the extension types they map to.
//
// An RTPHeader owns the RED block and the embedded RTCP bytes its parse allocated;
// copying a header copies them.  Clear a header by assigning RTPHeader(), never memset.
#ifndef WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_H_
#define WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"

namespace webrtc {

enum RTPExtensionType {
    kRtpExtensionNone = 0,
    kRtpExtensionTransmissionTimeOffset = 1,
    kRtpExtensionAudioLevel = 2,
    kRtpExtensionAbsoluteSendTime = 3,
    kRtpExtensionRed = 4,
    kRtpExtensionRtx = 5,
    kRtpExtensionRtcp = 6,
    kRtpExtensionCsum = 7,
    kRtpExtensionKeyframe = 8,
    kRtpExtensionFec = 9,
};

// Element ids of the two-byte form.
const uint8_t kRedExtId = 99;
const uint8_t kRtxExtId = 100;
const uint8_t kRtcpExtId = 101;
const uint8_t kCsumExtId = 102;
const uint8_t kKeyframeExtId = 103;
const uint8_t kAudioLevelExtId = 104;
const uint8_t kFecExtId = 105;

// Lengths an extension type counts with in the extension map.
const uint8_t kTransmissionTimeOffsetLength = 4;
const uint8_t kAbsoluteSendTimeLength = 4;
const uint8_t kCsumExtLength = 6;
const uint8_t kKeyframeExtLength = 2;
const uint8_t kFecExtLength = 6;

const uint16_t kRtpOneByteHeaderExtensionId = 0xBEDE;
const uint16_t kRtpTwoByteHeaderExtensionId = 0x1000;
const uint8_t kRtpOneByteHeaderLength = 4;
const uint8_t kRtpTwoByteHeaderLength = 4;
const uint8_t kRedExtRedHeaderLength = 6;
const uint8_t kRedExtRedDataLength = 249;
const uint8_t kRedExtMaxLength = 255;
const uint8_t kRtcpExtMaxLength = 255;
const uint8_t kRtxHeaderSize = 2;
const uint8_t kAudioLevelLength = 2;
const uint8_t kRtpMarkerBitMask = 0x80;

// Element 99: the redundant audio block.  Owns payload when isRed and blockLength != 0,
// unless the parser was asked to point it into the packet (payloadInPacket): then the
// packet's bytes must outlive the header.  A copy always owns its block.
// Constructors and destructors inline: the send path builds a header for every packet.
struct RTPRedExtension {
    RTPRedExtension()
        : isRed(false), blockPT(0), timestampOffset(0), blockLength(0), markerBit(false), payloadInPacket(false),
          seqnumberOffset(0), payload(nullptr) {}
    RTPRedExtension(const RTPRedExtension& other);
    RTPRedExtension& operator=(const RTPRedExtension& other);
    ~RTPRedExtension() {
        if (!payloadInPacket) delete[] payload;
    }

    // Frees the block and clears every field.
    void Clear();

    bool isRed;
    uint8_t blockPT;           // 7 bits
    uint16_t timestampOffset;  // 14 bits
    uint16_t blockLength;      // 10 bits: length of the whole block
    bool markerBit;
    bool payloadInPacket;      // payload points into the parsed packet, not owned
    uint16_t seqnumberOffset;  // 13 bits
    uint8_t* payload;          // the block, blockLength bytes
};

// Element 100: the sequence number of an RTX packet.
struct RTPRtxExtension {
    bool isRtx;
    uint16_t rtxSeqNum;
};

// Element 101: one RTCP packet carried in an RTP packet.  Owns data when hasRtcp.
struct RTPRtcpExtension {
    RTPRtcpExtension() : hasRtcp(false), data(nullptr), length(0) {}
    RTPRtcpExtension(const RTPRtcpExtension& other);
    RTPRtcpExtension& operator=(const RTPRtcpExtension& other);
    ~RTPRtcpExtension() { delete[] data; }

    void Clear();

    bool hasRtcp;
    uint8_t* data;
    uint32_t length;
};

// Element 102: frame (or payload) checksum, start-code length, packet checksum.
struct RTPCsumExtension {
    bool hasCsum;
    uint16_t csum;
    bool hasStartCode;
    uint8_t startCodeLength;
    bool hasPktCsum;
    uint16_t pktCsumOffset;  // offset of the packet-checksum value from the packet start
    uint16_t pktCsum;
};

// Element 103: every packet of a key frame names the frame's first sequence number.
struct RTPKeyframeExtension {
    bool isKeyframe;
    uint16_t lowSeqNum;
};

// Element 104: audio level.
struct RTPAudioLevelExtension {
    bool includeAudioLevel;
    bool V;
    uint8_t audioLevel;  // 7 bits
};

// Set by the video channel on a packet that application-layer FEC rebuilt.
struct RTPFecExtension {
    bool isFecRecovered;
};

struct RTPHeaderExtension {
    RTPHeaderExtension()
        : transmissionTimeOffset(0), absoluteSendTime(0), rtx(), csum(), keyframe(), audiolevel(), fec() {}

    int32_t transmissionTimeOffset;  // one-byte form, sign-extended 24 bits
    uint32_t absoluteSendTime;       // one-byte form, 24 bits
    RTPRedExtension red;
    RTPRtxExtension rtx;
    RTPRtcpExtension rtcp;
    RTPCsumExtension csum;
    RTPKeyframeExtension keyframe;
    RTPAudioLevelExtension audiolevel;
    RTPFecExtension fec;
};

struct RTPHeader {
    RTPHeader()
        : markerBit(false), payloadType(0), sequenceNumber(0), timestamp(0), ssrc(0), numCSRCs(0), arrOfCSRCs(),
          paddingLength(0), headerLength(0) {}

    bool markerBit;
    uint8_t payloadType;
    uint16_t sequenceNumber;
    uint32_t timestamp;
    uint32_t ssrc;
    uint8_t numCSRCs;
    uint32_t arrOfCSRCs[kRtpCsrcSize];
    uint8_t paddingLength;  // the packet's last byte when the P bit is set
    uint16_t headerLength;  // bytes before the payload
    RTPHeaderExtension extension;
};

// A copy of a parsed header that borrows its RED block and RTCP bytes instead of copying
// them, for handing one packet's header down a call chain; the parsed header must
// outlive it.  It can be copied from like any header (the copy owns its own bytes).
class LentRTPHeader {
public:
    explicit LentRTPHeader(const RTPHeader& owner) { Lend(owner, &header_); }
    ~LentRTPHeader() { Return(&header_); }
    LentRTPHeader(const LentRTPHeader&) = delete;
    LentRTPHeader& operator=(const LentRTPHeader&) = delete;

    RTPHeader& header() { return header_; }

    // Fills a header that owns no bytes with owner's fields, borrowing owner's bytes;
    // Return forgets the borrowed bytes so that the header's destructor leaves them alone.
    static void Lend(const RTPHeader& owner, RTPHeader* borrower);
    static void Return(RTPHeader* borrower);

    // Returns what a header borrowed when it goes out of scope.
    class Guard {
    public:
        explicit Guard(RTPHeader* borrower) : borrower_(borrower) {}
        ~Guard() { Return(borrower_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        RTPHeader* const borrower_;
    };

private:
    RTPHeader header_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_HEADER_H_
