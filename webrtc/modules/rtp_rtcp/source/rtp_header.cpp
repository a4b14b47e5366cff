/*
 * Gives the RED and RTCP blocks of a header deep-copy semantics, and lets one RTPHeader lend those
 * blocks to another without copying them. Copying first frees the target's own block through
 * Clear, then allocates a fresh block with CopyBytes, so each copy owns its own. Lend points a
 * borrower at the owner's blocks. Return must run before the borrower is cleared or assigned, and
 * the owner's blocks must stay alive in between.
 */
#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"

#include <string.h>

namespace webrtc {
namespace {

uint8_t* CopyBytes(const uint8_t* data, uint32_t length) {
    // The caller owns the new[] block; Clear frees it with delete[].
    uint8_t* copy = new uint8_t[length];
    memcpy(copy, data, length);
    return copy;
}

}  // namespace

// Delegating to the default constructor first means the Clear in operator= starts from
// default-constructed members.
RTPRedExtension::RTPRedExtension(const RTPRedExtension& other) : RTPRedExtension() { *this = other; }

RTPRedExtension& RTPRedExtension::operator=(const RTPRedExtension& other) {
    if (this == &other) return *this;
    Clear();
    isRed = other.isRed;
    blockPT = other.blockPT;
    timestampOffset = other.timestampOffset;
    markerBit = other.markerBit;
    seqnumberOffset = other.seqnumberOffset;
    // The block is copied only when there is one; otherwise Clear leaves blockLength 0 and payload
    // null. Clear also leaves payloadInPacket false, so the copy owns its block.
    if (other.isRed && other.blockLength != 0 && other.payload) {
        blockLength = other.blockLength;
        payload = CopyBytes(other.payload, other.blockLength);
    }
    return *this;
}

void RTPRedExtension::Clear() {
    // A payload marked as lying inside a packet buffer is not owned, so it is not freed.
    if (!payloadInPacket) delete[] payload;
    payload = 0;
    payloadInPacket = false;
    isRed = false;
    blockPT = 0;
    timestampOffset = 0;
    blockLength = 0;
    markerBit = false;
    seqnumberOffset = 0;
}

RTPRtcpExtension::RTPRtcpExtension(const RTPRtcpExtension& other) : RTPRtcpExtension() { *this = other; }

RTPRtcpExtension& RTPRtcpExtension::operator=(const RTPRtcpExtension& other) {
    if (this == &other) return *this;
    Clear();
    if (other.hasRtcp && other.data) {
        hasRtcp = true;
        length = other.length;
        data = CopyBytes(other.data, other.length);
    }
    return *this;
}

void RTPRtcpExtension::Clear() {
    // data is always treated as owned.
    delete[] data;
    hasRtcp = false;
    data = 0;
    length = 0;
}

void LentRTPHeader::Lend(const RTPHeader& owner, RTPHeader* borrower) {
    // Field by field: the two owned blocks are the only members a plain copy would not take
    // as they are.  (A new member of these structs belongs here too.)
    static_assert(sizeof(RTPHeaderExtension) == 88 && sizeof(RTPHeader) == 168,
                  "a header member was added or removed: lend it too");
    RTPHeader& to = *borrower;
    to.markerBit = owner.markerBit;
    to.payloadType = owner.payloadType;
    to.sequenceNumber = owner.sequenceNumber;
    to.timestamp = owner.timestamp;
    to.ssrc = owner.ssrc;
    to.numCSRCs = owner.numCSRCs;
    memcpy(to.arrOfCSRCs, owner.arrOfCSRCs, sizeof(to.arrOfCSRCs));
    to.paddingLength = owner.paddingLength;
    to.headerLength = owner.headerLength;
    const RTPHeaderExtension& from_ext = owner.extension;
    RTPHeaderExtension& ext = to.extension;
    ext.transmissionTimeOffset = from_ext.transmissionTimeOffset;
    ext.absoluteSendTime = from_ext.absoluteSendTime;
    // Frees the borrower's own block before pointing it at the owner's.
    ext.red.Clear();
    ext.red.isRed = from_ext.red.isRed;
    ext.red.blockPT = from_ext.red.blockPT;
    ext.red.timestampOffset = from_ext.red.timestampOffset;
    ext.red.markerBit = from_ext.red.markerBit;
    ext.red.seqnumberOffset = from_ext.red.seqnumberOffset;
    // What a copy would hold: the block only when there is one.
    if (from_ext.red.isRed && from_ext.red.blockLength != 0 && from_ext.red.payload) {
        ext.red.blockLength = from_ext.red.blockLength;
        // Shares the owner's pointer. payloadInPacket is false after Clear, so a Clear of the
        // borrower would delete this block unless Return runs first.
        ext.red.payload = from_ext.red.payload;
    }
    ext.rtx = from_ext.rtx;
    ext.rtcp.Clear();
    if (from_ext.rtcp.hasRtcp && from_ext.rtcp.data) {
        ext.rtcp.hasRtcp = true;
        ext.rtcp.data = from_ext.rtcp.data;
        ext.rtcp.length = from_ext.rtcp.length;
    }
    ext.csum = from_ext.csum;
    ext.keyframe = from_ext.keyframe;
    ext.audiolevel = from_ext.audiolevel;
    ext.fec = from_ext.fec;
}

void LentRTPHeader::Return(RTPHeader* borrower) {
    // Nulls the shared pointers so that a later Clear of the borrower runs delete[] on null rather
    // than on the owner's blocks; the flags and lengths stay as lent.
    borrower->extension.red.payload = nullptr;
    borrower->extension.rtcp.data = nullptr;
}

}  // namespace webrtc
