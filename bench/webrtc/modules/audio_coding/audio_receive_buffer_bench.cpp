// Per-packet cost of the audio receive path: insertion into a packet buffer that holds
// a jitter's worth of packets (one in four arriving out of order) and extraction, beside
// a plain list that only appends and pops; and a NACK list update after a far jump.
#include <stdint.h>

#include <list>
#include <memory>

#include <benchmark/benchmark.h>

#include "webrtc/modules/audio_coding/main/source/nack.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"

namespace {

const int kDepth = 50;  // packets waiting, 1 s of 20 ms packets

webrtc::Packet* NewPacket(uint16_t seq) {
    webrtc::Packet* packet = new webrtc::Packet;
    packet->header.sequenceNumber = seq;
    packet->header.timestamp = 160u * seq;
    packet->payload = new uint8_t[160];
    packet->payload_length = 160;
    return packet;
}

// Sequence number of arrival i: every fourth pair is swapped.
uint16_t ArrivalSeq(uint32_t i) { return static_cast<uint16_t>((i % 4 == 2) ? i + 1 : (i % 4 == 3) ? i - 1 : i); }

void BM_PacketBufferInsertExtract(benchmark::State& state) {
    webrtc::PacketBuffer buffer(640, 302080, -1);
    uint32_t arrival = 0;
    for (; arrival < kDepth; ++arrival) buffer.InsertPacket(NewPacket(ArrivalSeq(arrival)));
    for (auto _ : state) {
        buffer.InsertPacket(NewPacket(ArrivalSeq(arrival++)));
        delete buffer.GetNextPacket(0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketBufferInsertExtract);

void BM_PlainListAppendPop(benchmark::State& state) {
    std::list<webrtc::Packet*> list;
    uint32_t arrival = 0;
    for (; arrival < kDepth; ++arrival) list.push_back(NewPacket(ArrivalSeq(arrival)));
    for (auto _ : state) {
        list.push_back(NewPacket(ArrivalSeq(arrival++)));
        delete list.front();
        list.pop_front();
    }
    for (webrtc::Packet* p : list) delete p;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainListAppendPop);

// A sequence number 30000 ahead: only the 500 newest missing numbers are listed.
void BM_NackFarJump(benchmark::State& state) {
    std::unique_ptr<webrtc::Nack> nack(webrtc::Nack::Create(2, -1));
    uint16_t seq = 0;
    uint32_t ts = 0;
    nack->UpdateLastReceivedPacket(seq, ts);
    for (auto _ : state) {
        seq = static_cast<uint16_t>(seq + 30000);
        ts += 30000u * 960u;
        nack->UpdateLastReceivedPacket(seq, ts);
    }
    if (nack->GetNackList().size() != 500) state.SkipWithError("list not bounded");
}
BENCHMARK(BM_NackFarJump);

}  // namespace

BENCHMARK_MAIN();
