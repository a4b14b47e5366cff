// Feeds arbitrary received audio payloads through the receive path the voice channel
// runs: RED splitting, foreign-block removal, splitting by codec, the packet buffer and
// the duration query, reading every byte that comes out so that an overread shows.
//
// Input: byte 0 = payload type (low 7 bits; bit 7 set: the payload is taken as RED),
// byte 1 = sequence number low byte, then the payload.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "webrtc/modules/audio_coding/neteq4/payload_splitter.h"

namespace {

std::unique_ptr<webrtc::DecoderDatabase> MakeDatabase() {
    std::unique_ptr<webrtc::DecoderDatabase> database(new webrtc::DecoderDatabase);
    database->RegisterPayload(0, webrtc::kDecoderPCMu);
    database->RegisterPayload(8, webrtc::kDecoderPCMa_2ch);
    database->RegisterPayload(9, webrtc::kDecoderPCM16B_5ch);
    database->RegisterPayload(13, webrtc::kDecoderCNGnb);
    database->RegisterPayload(97, webrtc::kDecoderILBC);
    database->RegisterPayload(98, webrtc::kDecoderG722);
    database->RegisterPayload(100, webrtc::kDecoderCNGswb32kHz);
    database->RegisterPayload(101, webrtc::kDecoderAVT);
    database->RegisterPayload(120, webrtc::kDecoderOpus);
    database->RegisterPayload(121, webrtc::kDecoderOpus_2ch);
    database->RegisterPayload(127, webrtc::kDecoderRED);
    return database;
}

uint32_t Touch(const webrtc::Packet& packet) {
    uint32_t sum = packet.header.timestamp;
    for (int i = 0; i < packet.payload_length; ++i) sum += packet.payload[i];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<webrtc::DecoderDatabase> database = MakeDatabase();
    static webrtc::PacketBuffer buffer(64, 65536, -1);
    static uint8_t current_pt = 255;
    static uint8_t current_cng_pt = 255;
    if (size < 2 || size > 20000) return 0;

    webrtc::Packet* packet = new webrtc::Packet;
    packet->header.payloadType = data[0] & 0x7F;
    packet->header.sequenceNumber = data[1];
    packet->header.timestamp = 160u * data[1];
    packet->payload_length = static_cast<int>(size - 2);
    packet->payload = new uint8_t[size - 2];  // exactly the payload, so an overread is caught
    if (size > 2) memcpy(packet->payload, data + 2, size - 2);

    webrtc::PacketList list;
    list.push_back(packet);
    webrtc::PayloadSplitter splitter;
    if (data[0] & 0x80) {
        splitter.SplitRed(&list);
        splitter.CheckRedPayloads(&list, *database);
    }
    splitter.SplitAudio(&list, *database);
    uint32_t sum = 0;
    for (const webrtc::Packet* p : list) sum += Touch(*p);
    buffer.InsertPacketList(&list, *database, &current_pt, &current_cng_pt);
    sum += static_cast<uint32_t>(buffer.NumSamplesInBuffer(database.get(), 160));
    while (buffer.NumPacketsInBuffer() > 32) {
        webrtc::Packet* next = buffer.GetNextPacket(0);
        sum += Touch(*next);
        delete next;
    }
    // Keeps the reads above from being optimised away.
    asm volatile("" : : "r"(sum));
    return 0;
}
