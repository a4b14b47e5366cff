// Turns what arrived in one RTP packet into the units the packet buffer stores: RED
// payloads into their blocks, redundant blocks of a foreign payload type dropped, long
// sample-based payloads into pieces of 20 to 40 ms, iLBC payloads into frames.  It
// works on a PacketList in place and keeps no state.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PAYLOAD_SPLITTER_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PAYLOAD_SPLITTER_H_

#include "webrtc/modules/audio_coding/neteq4/packet.h"

namespace webrtc {

class DecoderDatabase;

class PayloadSplitter {
public:
    enum SplitterReturnCodes {
        kOK = 0,
        kNoSplit = 1,
        kTooLargePayload = -1,
        kFrameSplitError = -2,
        kUnknownPayloadType = -3,
        kRedLengthMismatch = -4
    };

    PayloadSplitter() {}
    virtual ~PayloadSplitter() {}

    // Replaces every packet of the list, taken as RED (RFC 2198), by its blocks, primary
    // first.  kRedLengthMismatch when the headers or blocks of any packet did not fit
    // its payload: the blocks that fit stay, the others of that packet are dropped.
    virtual int SplitRed(PacketList* packet_list);
    // Deletes speech packets whose payload type differs from the first speech packet's;
    // returns how many.  DTMF and comfort-noise packets stay.
    virtual int CheckRedPayloads(PacketList* packet_list, const DecoderDatabase& decoder_database);
    // Splits long payloads by their registered decoder type.  kOK or the first error;
    // the packets before the failing one stay split.
    virtual int SplitAudio(PacketList* packet_list, const DecoderDatabase& decoder_database);
    // Appends the pieces of packet to new_packets; packet is untouched.
    virtual void SplitBySamples(const Packet* packet, int bytes_per_ms, int timestamps_per_ms,
                                PacketList* new_packets);
    // kOK with one piece per frame, kNoSplit for a single frame, kFrameSplitError when
    // the payload is not a whole number of frames.
    virtual int SplitByFrames(const Packet* packet, int bytes_per_frame, int timestamps_per_frame,
                              PacketList* new_packets);

private:
    PayloadSplitter(const PayloadSplitter&) = delete;
    PayloadSplitter& operator=(const PayloadSplitter&) = delete;

    // The blocks of one RED packet in header order, with their data where it fits.
    int SplitRedPacket(const Packet& red_packet, PacketList* blocks);
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_PAYLOAD_SPLITTER_H_
