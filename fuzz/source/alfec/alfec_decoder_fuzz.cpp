// The FEC receiver over arbitrary sequences of source and repair packets: a real sender's
// stream that the input delivers, drops, repeats, reorders, bends or cuts, mixed with
// packets made of raw input bytes. It must never read or write outside a packet, never
// keep a packet after it is destroyed, and while the input has not bent a packet every
// rebuilt packet must equal the source it stands for.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "source/alfec/rtp_alfec.h"
#include "source/common/vorl_pkt.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

using Bytes = std::vector<u8>;

u64 g_now_us = 0;
u64 fake_clock() { return g_now_us; }

struct Reader {
    const uint8_t* data;
    size_t size;
    bool empty() const { return size == 0; }
    uint8_t next() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

vorl_pkt_t* make_packet(vorl_pkt_pool_t* pool, const Bytes& bytes, u64 ts) {
    vorl_pkt_t* p = vorl_alloc_pkt(pool, VORL_PKT_MAX_DATA);
    if (!p) return nullptr;
    vorl_atomic_set(&p->ref, 1);
    // The bytes end where the buffer ends, so a read past them leaves the block.
    const size_t len = bytes.size() > VORL_PKT_MAX_DATA ? VORL_PKT_MAX_DATA : bytes.size();
    u8* d = p->data + VORL_PKT_MAX_DATA - len;
    if (len) memcpy(d, bytes.data(), len);
    p->pkt = {d, static_cast<s32>(len), 0, ts};
    return p;
}

void drain(vorl_list_t* list, std::vector<Bytes>* out) {
    vorl_list_t* pos;
    vorl_list_t* tmp;
    vorl_list_for_each_safe(pos, tmp, list) {
        vorl_list_del(pos);
        vorl_pkt_t* p = VORL_LIST_ENTRY(pos, vorl_pkt_t, node);
        if (out) out->emplace_back(p->pkt.d, p->pkt.d + p->pkt.len);
        vorl_pkt_put(p);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorl_current_ts_us = fake_clock;
    g_now_us = 50000000;
    Reader in{data, size};
    vorl_pkt_pool_t pool{};
    if (pkt_init_pool(&pool, 64) != VORL_OK) abort();

    // The stream: a few blocks from the real sender.
    const s32 overheads[4] = {25, 50, 100, 150};
    const int per_block = 1 + in.next() % 12;
    const int blocks = 1 + in.next() % 4;
    std::vector<Bytes> stream;
    std::map<u16, Bytes> sources;
    {
        rtp_alfec_encoder enc(1, false, &pool);
        vorl_alfec_param_t p = default_video_fec_param;
        p.max_bandwidth_overhead = overheads[in.next() % 4];
        enc.set_param(&p);
        enc.start();
        u16 sn = static_cast<u16>(in.next() << 8 | in.next());
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < per_block + 4; ++i, ++sn) {
                const bool last = i == per_block + 3;
                Bytes src(static_cast<size_t>(12 + in.next() % 200 + (in.next() & 0x80 ? 1200 : 0)), 0);
                src[0] = 0x80;
                src[1] = static_cast<u8>(96 | (last ? 0x80 : 0));
                src[2] = static_cast<u8>(sn >> 8);
                src[3] = static_cast<u8>(sn);
                src[7] = static_cast<u8>(b);
                src[8] = 0x11;
                for (size_t j = 12; j < src.size(); ++j) src[j] = static_cast<u8>(j * 31 + sn);
                vorl_pkt_t* pkt = make_packet(&pool, src, (g_now_us / 1000 + 100 * b + (last ? 95 : 0)) * 1000);
                if (!pkt) abort();
                vorl_list_t repairs;
                vorl_list_init(&repairs);
                enc.encode(pkt, &repairs);
                vorl_pkt_put(pkt);
                stream.push_back(src);
                sources[sn] = src;
                std::vector<Bytes> out;
                drain(&repairs, &out);
                for (Bytes& r : out) stream.push_back(std::move(r));
            }
        }
    }

    // The delivery script.
    {
        rtp_alfec_decoder dec(2, &pool);
        if (in.next() & 1) dec.start();
        bool pristine = true;
        size_t next = 0;
        while (!in.empty()) {
            const uint8_t op = in.next();
            Bytes pkt;
            switch (op % 8) {
                case 0:
                case 1:
                case 2:  // deliver the next one
                    if (next >= stream.size()) continue;
                    pkt = stream[next++];
                    break;
                case 3:  // lose it
                    if (next < stream.size()) ++next;
                    continue;
                case 4: {  // deliver an earlier one again (duplicate or late)
                    if (next == 0) continue;
                    pkt = stream[in.next() % next];  // next <= stream.size()
                    break;
                }
                case 5: {  // bend bytes of the next one, or cut it
                    if (next >= stream.size()) continue;
                    pkt = stream[next++];
                    const int edits = 1 + in.next() % 4;
                    for (int e = 0; e < edits && !pkt.empty(); ++e) pkt[in.next() % pkt.size()] ^= in.next();
                    if (in.next() & 1) pkt.resize(in.next() % (pkt.size() + 1));
                    pristine = false;
                    break;
                }
                case 6: {  // a packet of raw input, as a repair or as it comes
                    const size_t len = in.next() % 96;
                    for (size_t i = 0; i < len; ++i) pkt.push_back(in.next());
                    if (op & 0x80 && pkt.size() >= 2) pkt[1] = 124;
                    pristine = false;
                    break;
                }
                case 7:  // time passes (up to past the 120 s stop)
                    g_now_us += static_cast<u64>(in.next()) * (op & 0x80 ? 1000000 : 1000);
                    continue;
            }
            vorl_pkt_t* p = make_packet(&pool, pkt, g_now_us);
            if (!p) continue;
            vorl_list_t rebuilt;
            vorl_list_init(&rebuilt);
            const s32 r = dec.decode(p, &rebuilt);
            if (r != VORL_OK && r != VORL_HK_DROP) abort();
            vorl_pkt_put(p);
            std::vector<Bytes> out;
            drain(&rebuilt, &out);
            for (const Bytes& b : out) {
                if (b.size() < 12) abort();  // never less than an RTP header
                if (!pristine) continue;
                auto found = sources.find(static_cast<u16>(b[2] << 8 | b[3]));
                if (found == sources.end() || found->second != b) abort();
            }
        }
    }
    // Every packet the decoder took or made is back.
    if (vorl_destroy_mem_pool(&pool) != VORL_OK) abort();
    return 0;
}
