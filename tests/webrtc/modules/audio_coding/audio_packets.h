// Packets, lists and a registered decoder database for the audio receive buffer tests.
#ifndef TESTS_WEBRTC_MODULES_AUDIO_CODING_AUDIO_PACKETS_H_
#define TESTS_WEBRTC_MODULES_AUDIO_CODING_AUDIO_PACKETS_H_

#include <stdint.h>

#include <vector>

#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/packet.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"

namespace audiotest {

// Payload types as the voice channel registers them, plus a few more for the tests.
const uint8_t kPtPcmu = 0;
const uint8_t kPtPcma = 8;
const uint8_t kPtCngNb = 13;
const uint8_t kPtG722 = 98;
const uint8_t kPtCngSwb = 100;
const uint8_t kPtDtmf = 101;
const uint8_t kPtIlbc = 102;
const uint8_t kPtOpus = 120;
const uint8_t kPtRed = 127;
const uint8_t kPtUnregistered = 55;

inline void RegisterChannelTypes(webrtc::DecoderDatabase* database) {
    database->RegisterPayload(kPtPcmu, webrtc::kDecoderPCMu);
    database->RegisterPayload(kPtPcma, webrtc::kDecoderPCMa);
    database->RegisterPayload(kPtCngNb, webrtc::kDecoderCNGnb);
    database->RegisterPayload(kPtG722, webrtc::kDecoderG722);
    database->RegisterPayload(kPtCngSwb, webrtc::kDecoderCNGswb32kHz);
    database->RegisterPayload(kPtDtmf, webrtc::kDecoderAVT);
    database->RegisterPayload(kPtIlbc, webrtc::kDecoderILBC);
    database->RegisterPayload(kPtOpus, webrtc::kDecoderOpus);
    database->RegisterPayload(kPtRed, webrtc::kDecoderRED);
}

// Payload bytes i & 0xFF + offset, so that pieces can be matched to their source.
inline webrtc::Packet* MakePacketWithPayload(uint16_t seq, uint32_t ts, uint8_t pt, const std::vector<uint8_t>& payload,
                                             bool primary = true) {
    webrtc::Packet* packet = new webrtc::Packet;
    packet->header.sequenceNumber = seq;
    packet->header.timestamp = ts;
    packet->header.payloadType = pt;
    packet->primary = primary;
    packet->payload = new uint8_t[payload.size()];
    for (size_t i = 0; i < payload.size(); ++i) packet->payload[i] = payload[i];
    packet->payload_length = static_cast<int>(payload.size());
    return packet;
}

inline std::vector<uint8_t> Pattern(int length, uint8_t offset = 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i + offset);
    return bytes;
}

inline webrtc::Packet* MakePacket(uint16_t seq, uint32_t ts, uint8_t pt = kPtPcmu, int length = 10,
                                  bool primary = true) {
    return MakePacketWithPayload(seq, ts, pt, Pattern(length), primary);
}

// Owns the packets of a list for the length of a test.
class OwnedList {
public:
    OwnedList() {}
    ~OwnedList() { webrtc::PacketBuffer::DeleteAllPackets(&list_); }
    webrtc::PacketList* operator->() { return &list_; }
    webrtc::PacketList* get() { return &list_; }
    webrtc::PacketList& operator*() { return list_; }

private:
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    webrtc::PacketList list_;
};

struct SeqTs {
    uint16_t seq;
    uint32_t ts;
    bool operator==(const SeqTs& other) const { return seq == other.seq && ts == other.ts; }
};

// Takes every packet out of the buffer, first to last.
inline std::vector<SeqTs> Drain(webrtc::PacketBuffer* buffer) {
    std::vector<SeqTs> order;
    while (webrtc::Packet* packet = buffer->GetNextPacket(0)) {
        order.push_back(SeqTs{packet->header.sequenceNumber, packet->header.timestamp});
        delete packet;
    }
    return order;
}

}  // namespace audiotest

#endif  // TESTS_WEBRTC_MODULES_AUDIO_CODING_AUDIO_PACKETS_H_
