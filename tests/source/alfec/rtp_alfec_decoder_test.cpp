// The FEC receiver: start and stop, blocks and their slots, rebuilt packets, and every
// malformed or contradicting repair packet dropped with the decoder left consistent.
#include <gtest/gtest.h>
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "source/alfec/rtp_alfec.h"
#include "source/alfec/vrs_fec.h"
#include "source/common/vorl_gf256.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/source/alfec/alfec_test_util.h"

namespace {

using namespace alfectest;

struct Block {
    std::vector<Bytes> sources;
    std::vector<Bytes> repairs;
};

class AlfecReceiver : public PoolFixture {
protected:
    void SetUp() override {
        PoolFixture::SetUp();
        dec_ = std::make_unique<rtp_alfec_decoder>(3, &pool_);
    }
    void TearDown() override {
        dec_.reset();
        PoolFixture::TearDown();
    }

    // `blocks` blocks of `k` sources from the real sender at 50 % overhead (m = k / 2),
    // sources of varied lengths, `edit` applied to each source before it is sent.
    std::vector<Block> Stream(int blocks, int k = 4, u16 first_sn = 1000,
                              const std::function<void(Bytes&)>& edit = nullptr) {
        rtp_alfec_encoder enc(1, false, &pool_);
        vorl_alfec_param_t p = default_video_fec_param;
        p.max_bandwidth_overhead = 50;
        EXPECT_EQ(enc.set_param(&p), VORL_OK);
        enc.start();
        std::vector<Block> out;
        u16 sn = first_sn;
        u64 ms = g_now_us / 1000;
        for (int b = 0; b < blocks; ++b) {
            Block block;
            for (int i = 0; i < k; ++i, ++sn) {
                const bool last = i == k - 1;
                Bytes src = Rtp(sn, 90 * static_cast<u32>(b), 0x51C0, 60 + (sn * 37) % 300, last);
                if (edit) edit(src);
                vorl_pkt_t* pkt = Packet(src, (ms + (last ? 95 : 0)) * 1000);
                vorl_list_t list;
                EXPECT_EQ(enc.encode(pkt, &list), VORL_OK);
                block.sources.push_back(src);
                if (last) block.repairs = Take(&list);
            }
            EXPECT_EQ(block.repairs.size(), static_cast<size_t>(k / 2));
            out.push_back(block);
            ms += 100;
        }
        return out;
    }

    // Hands one packet to the decoder; the rebuilt packets are checked for their source
    // and returned as bytes.
    s32 Feed(const Bytes& bytes, std::vector<Bytes>* rebuilt = nullptr, u64 ts_us = 0) {
        vorl_pkt_t* p = Packet(bytes, ts_us);
        vorl_list_t list;
        vorl_list_init(&list);
        s32 r = dec_->decode(p, &list);
        for (vorl_pkt_t* q : Drain(&list)) {
            EXPECT_EQ(q->pkt_source, static_cast<u32>(PKT_FROM_FEC));
            EXPECT_EQ(vorl_atomic_read(&q->ref), 1);
            if (rebuilt) rebuilt->push_back(View(q));
            held_.push_back(q);
        }
        return r;
    }

    std::unique_ptr<rtp_alfec_decoder> dec_;
};

TEST_F(AlfecReceiver, WithoutRepairsNothingIsTouched) {
    std::vector<Block> blocks = Stream(2);
    for (const Block& b : blocks) {
        for (const Bytes& s : b.sources) EXPECT_EQ(Feed(s), VORL_OK);
    }
    EXPECT_FALSE(dec_->is_started());
    EXPECT_EQ(dec_->source_cache.num, 0);
    vorl_recv_fec_status_t st{};
    EXPECT_EQ(dec_->get_recv_fec_state(&st), VORL_OK);
    EXPECT_EQ(st.is_started, 0);
    EXPECT_EQ(dec_->get_recv_fec_state(nullptr), VORL_EPARAM);
}

TEST_F(AlfecReceiver, LostSourcesComeBackInTheCallThatCompletesTheBlock) {
    dec_->start();  // sources before the first repair are kept
    struct Case {
        const char* name;
        std::vector<int> lost;  // source positions never delivered
        std::vector<int> order; // sources (0..k-1) then repairs (100 + i), in arrival order
    };
    const Case cases[] = {
        {"one lost, repair last", {2}, {0, 1, 3, 100}},
        {"two lost, both repairs", {0, 3}, {1, 2, 100, 101}},
        {"repairs before the late sources", {1}, {100, 0, 2, 3}},
        {"nothing lost", {}, {0, 1, 2, 3, 100, 101}},
    };
    u16 first = 2000;
    for (const Case& c : cases) {
        std::vector<Block> blocks = Stream(1, 4, first);
        first = static_cast<u16>(first + 100);
        const Block& b = blocks[0];
        std::vector<Bytes> rebuilt;
        size_t completed_at = 0;
        for (size_t step = 0; step < c.order.size(); ++step) {
            const int what = c.order[step];
            const size_t before = rebuilt.size();
            if (what >= 100) {
                EXPECT_EQ(Feed(b.repairs[what - 100], &rebuilt), VORL_HK_DROP) << c.name;
            } else {
                EXPECT_EQ(Feed(b.sources[what], &rebuilt), VORL_OK) << c.name;
            }
            if (rebuilt.size() != before) completed_at = step;
        }
        ASSERT_EQ(rebuilt.size(), c.lost.size()) << c.name;
        for (size_t i = 0; i < c.lost.size(); ++i) EXPECT_EQ(rebuilt[i], b.sources[c.lost[i]]) << c.name;
        if (!c.lost.empty()) {
            EXPECT_EQ(completed_at, c.order.size() - 1) << c.name;
        }
    }
    EXPECT_EQ(dec_->recover_src_pkts, 4u);
    EXPECT_TRUE(dec_->is_started());
}

TEST_F(AlfecReceiver, FinishedBlocksIgnoreLatePackets) {
    dec_->start();  // sources before the first repair are kept
    std::vector<Block> blocks = Stream(1);
    const Block& b = blocks[0];
    std::vector<Bytes> rebuilt;
    Feed(b.sources[0]);
    Feed(b.sources[1]);
    Feed(b.sources[3]);
    EXPECT_EQ(Feed(b.repairs[0], &rebuilt), VORL_HK_DROP);
    ASSERT_EQ(rebuilt.size(), 1u);
    const s16 cached = dec_->source_cache.num;
    EXPECT_EQ(Feed(b.repairs[1], &rebuilt), VORL_HK_DROP);  // consumed, ignored
    EXPECT_EQ(Feed(b.sources[2], &rebuilt), VORL_OK);        // passed on, not copied
    EXPECT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(dec_->source_cache.num, cached);
}

TEST_F(AlfecReceiver, NewerBlockInTheSameSlotEvictsAnOlderOneIsIgnored) {
    dec_->start();  // sources before the first repair are kept
    std::vector<Block> blocks = Stream(33);  // block ids 0 and 32 share slot 0
    Feed(blocks[0].sources[0]);
    Feed(blocks[0].repairs[0]);  // waits: 3 sources missing
    for (const Bytes& s : blocks[32].sources) {
        if (&s != &blocks[32].sources[1]) Feed(s);
    }
    std::vector<Bytes> rebuilt;
    Feed(blocks[32].repairs[0], &rebuilt);
    EXPECT_EQ(dec_->overwrite_block_count, 1);
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0], blocks[32].sources[1]);
    // The evicted block's repairs are older than the slot's finished block: the slot now
    // holds a finished block, so the old one is set up again but can never complete.
    rebuilt.clear();
    Feed(blocks[0].repairs[1], &rebuilt);
    EXPECT_TRUE(rebuilt.empty());

    // An unfinished newer block refuses an older one.
    dec_->reset();
    Feed(blocks[32].repairs[0]);
    EXPECT_EQ(Feed(blocks[0].repairs[0]), VORL_HK_DROP);
    EXPECT_EQ(dec_->repair_cache.cache[0].timestamp, Get32(blocks[32].repairs[0], 4));
    EXPECT_EQ(dec_->overwrite_block_count, 0);
}

TEST_F(AlfecReceiver, StopsAfter120sWithoutRepairsAndStartsAgain) {
    std::vector<Block> blocks = Stream(2);
    const u64 t0 = g_now_us;
    Feed(blocks[0].repairs[0], nullptr, t0);
    EXPECT_TRUE(dec_->is_started());
    Feed(blocks[0].sources[0], nullptr, t0 + 120000000);
    EXPECT_TRUE(dec_->is_started());
    Feed(blocks[0].sources[1], nullptr, t0 + 120000001);
    EXPECT_FALSE(dec_->is_started());
    EXPECT_EQ(dec_->source_cache.num, 0);
    Feed(blocks[1].repairs[0], nullptr, t0 + 130000000);
    EXPECT_TRUE(dec_->is_started());
    EXPECT_EQ(dec_->start_count, 2u);
}

// The same repair without its extension: placed by its timestamp's hash.
Bytes WithoutElement(const Bytes& r) {
    Bytes out;
    out.reserve(r.size() - 16);
    out.assign(r.begin(), r.begin() + 12);
    out[0] = 0x80;
    out.insert(out.end(), r.begin() + 28, r.end());
    return out;
}

TEST_F(AlfecReceiver, RepairsWithoutElement105UseTheTimestampHash) {
    dec_->start();  // sources before the first repair are kept
    std::vector<Block> blocks = Stream(1);
    const Block& b = blocks[0];
    Feed(b.sources[0]);
    Feed(b.sources[2]);
    std::vector<Bytes> rebuilt;
    Feed(WithoutElement(b.repairs[0]), &rebuilt);
    EXPECT_TRUE(rebuilt.empty());
    Feed(WithoutElement(b.repairs[1]), &rebuilt);
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[0], b.sources[1]);
    EXPECT_EQ(rebuilt[1], b.sources[3]);
    // h of the timestamp picks the slot.
    const u32 t = Get32(b.repairs[0], 4);
    u32 h = (t & 0xFFFF) + 4;
    h = h ^ ((t >> 16) << 11) ^ (h << 16);
    h = h + (h >> 11);
    EXPECT_TRUE(dec_->repair_cache.cache[h % 32].recovered);
    EXPECT_EQ(dec_->repair_cache.cache[h % 32].timestamp, t);
}

// A two-byte-form extension of one element on a source packet.
void AddElement(Bytes& src, u8 id, u8 len) {
    Bytes ext = {0x10, 0x00, 0x00, 0x01, id, len, 0, 0};
    src[0] |= 0x10;
    src.insert(src.begin() + 12, ext.begin(), ext.end());
}

TEST_F(AlfecReceiver, RedAndRetransmittedSourcesNeverEnterABlock) {
    dec_->start();  // sources before the first repair are kept
    struct Case {
        u8 id;
        u8 len;
        bool usable;
    };
    const Case cases[] = {{99, 0, false}, {99, 2, false}, {100, 2, false}, {100, 0, true}, {110, 2, true}};
    u16 first = 3000;
    for (const Case& c : cases) {
        std::vector<Block> blocks = Stream(1, 4, first, [&](Bytes& s) { AddElement(s, c.id, c.len); });
        first = static_cast<u16>(first + 10);
        // Each case's sender starts a repair stream of its own: the last case's unfinished
        // block could be newer than this one.
        dec_->reset();
        const Block& b = blocks[0];
        Feed(b.sources[0]);
        Feed(b.sources[1]);
        Feed(b.sources[2]);
        std::vector<Bytes> rebuilt;
        Feed(b.repairs[0], &rebuilt);
        Feed(b.repairs[1], &rebuilt);
        // Unusable copies count as lost: two repairs then rebuild only two of the four.
        EXPECT_EQ(rebuilt.size(), c.usable ? 1u : 0u) << int(c.id) << "/" << int(c.len);
        if (c.usable) {
            ASSERT_EQ(rebuilt.size(), 1u);
            EXPECT_EQ(rebuilt[0], b.sources[3]);
        }
    }
}

TEST_F(AlfecReceiver, MalformedRepairsAreDroppedAndTheBlockStillRecovers) {
    dec_->start();  // sources before the first repair are kept
    struct Case {
        const char* name;
        alfec_drop_reason reason;
        std::function<void(Bytes&)> edit;
    };
    // Offsets of the repair packet: 28 n_r, 29 i, 30 sn_base, 32 bml, 34 pkt_span.
    const Case cases[] = {
        {"shorter than its headers", ALFEC_DROP_SHORT, [](Bytes& r) { r.resize(35); }},
        {"no payload repair", ALFEC_DROP_SHORT, [](Bytes& r) { r.resize(40); }},
        {"RTP header only", ALFEC_DROP_SHORT, [](Bytes& r) { r.resize(11); }},
        {"extension longer than the packet", ALFEC_DROP_SHORT, [](Bytes& r) { Put16(r, 14, 0xFFFF); }},
        {"CSRCs past the end", ALFEC_DROP_SHORT, [](Bytes& r) { r[0] = 0x9F; r.resize(60); }},
        {"element 105 of 6 bytes", ALFEC_DROP_ELEMENT, [](Bytes& r) { r[17] = 6; }},
        {"unknown codec type", ALFEC_DROP_ELEMENT, [](Bytes& r) { r[19] = 3; }},
        {"timestamp 0", ALFEC_DROP_TIMESTAMP, [](Bytes& r) { Put32(r, 4, 0); }},
        {"bml above 2", ALFEC_DROP_HEADER, [](Bytes& r) { r[32] = 3; }},
        {"bml second byte", ALFEC_DROP_HEADER, [](Bytes& r) { r[33] = 1; }},
        {"pkt_span above 256", ALFEC_DROP_HEADER, [](Bytes& r) { Put16(r, 34, 257); }},
        {"pkt_span 0", ALFEC_DROP_HEADER, [](Bytes& r) { Put16(r, 34, 0); }},
        {"n_r 0", ALFEC_DROP_HEADER, [](Bytes& r) { r[28] = 0; }},
        {"index not below n_r", ALFEC_DROP_HEADER, [](Bytes& r) { r[29] = 2; }},
        {"k + m above 255", ALFEC_DROP_HEADER, [](Bytes& r) { Put16(r, 34, 250); r[28] = 6; }},
        {"mask bit outside the span", ALFEC_DROP_HEADER,
         [](Bytes& r) { r[32] = 1; r.insert(r.begin() + 36, {0xF8, 0, 0, 0}); }},
        {"empty mask", ALFEC_DROP_HEADER, [](Bytes& r) { r[32] = 1; r.insert(r.begin() + 36, {0, 0, 0, 0}); }},
        {"n_r differs from the block", ALFEC_DROP_CONTRADICTS, [](Bytes& r) { r[28] = 3; }},
        {"sn_base differs", ALFEC_DROP_CONTRADICTS, [](Bytes& r) { Put16(r, 30, Get16(r, 30) + 1); }},
        {"pkt_span differs", ALFEC_DROP_CONTRADICTS, [](Bytes& r) { Put16(r, 34, 5); }},
        {"bml differs", ALFEC_DROP_CONTRADICTS,
         [](Bytes& r) { r[32] = 1; r.insert(r.begin() + 36, {0xF0, 0, 0, 0}); }},
        {"sequence number m after the block's first", ALFEC_DROP_CONTRADICTS,
         [](Bytes& r) { Put16(r, 2, Get16(r, 2) + 1); }},
        {"index taken by another sequence number", ALFEC_DROP_CONTRADICTS, [](Bytes& r) { r[29] = 0; }},
        {"payload repair of another length", ALFEC_DROP_CONTRADICTS, [](Bytes& r) { r.push_back(0); }},
    };
    u16 first = 10000;
    for (const Case& c : cases) {
        std::vector<Block> blocks = Stream(1, 4, first);
        first = static_cast<u16>(first + 10);
        const Block& b = blocks[0];
        // Two sources lost: the block waits for its second repair.
        Feed(b.sources[1]);
        Feed(b.sources[2]);
        std::vector<Bytes> rebuilt;
        Feed(b.repairs[0], &rebuilt);
        Bytes bad = b.repairs[1];
        c.edit(bad);
        const u32 before = dec_->dropped[c.reason];
        EXPECT_EQ(Feed(bad, &rebuilt), VORL_HK_DROP) << c.name;
        EXPECT_EQ(dec_->dropped[c.reason], before + 1) << c.name;
        EXPECT_TRUE(rebuilt.empty()) << c.name;
        Feed(b.repairs[1], &rebuilt);
        ASSERT_EQ(rebuilt.size(), 2u) << c.name;
        EXPECT_EQ(rebuilt[0], b.sources[0]) << c.name;
        EXPECT_EQ(rebuilt[1], b.sources[3]) << c.name;
    }
}

TEST_F(AlfecReceiver, BlocksThatCannotBeRebuiltAreGivenUp) {
    // Source 3 lost, repair 0 completes the block. Its length symbol is bent so that the
    // recovered length becomes `target`: repair 0 holds c * L3 plus the others, so adding
    // c * (L3 ^ target) to each byte turns L3 into target.
    Bytes matrix(6 * 4);
    ASSERT_TRUE(vrs_build_matrix(4, 2, matrix.data()));
    const u8 c = matrix[4 * 4 + 3];
    struct Case {
        const char* name;
        s32 target;  // recovered length to force, or 0 for none
        bool corrupt_sn;
        bool hog_pool;
        bool block_failed;
    };
    const Case cases[] = {
        {"recovered length above the repairs", 1, false, false, true},
        {"recovered length below an RTP header", 11, false, false, true},
        {"recovered length 0", -1, false, false, true},
        {"rebuilt sequence number outside the block", 0, true, false, false},
        {"no pool packets for the rebuilt ones", 0, false, true, true},
    };
    dec_->start();
    u16 first = 20000;
    for (const Case& cs : cases) {
        std::vector<Block> blocks = Stream(2, 4, first);
        first = static_cast<u16>(first + 10);
        const Block& b = blocks[0];
        Feed(b.sources[0]);
        Feed(b.sources[1]);
        Feed(b.sources[2]);
        Bytes r = b.repairs[0];
        const u16 lost_len = static_cast<u16>(b.sources[3].size());
        u16 target = 0;
        if (cs.target == 1) target = static_cast<u16>(r.size() - 38 + 1);
        if (cs.target > 1) target = static_cast<u16>(cs.target);
        if (cs.target != 0) {
            const u16 delta = lost_len ^ target;
            r[36] ^= vorl_gf256_mul(c, static_cast<u8>(delta >> 8));
            r[37] ^= vorl_gf256_mul(c, static_cast<u8>(delta));
        }
        if (cs.corrupt_sn) r[38 + 3] ^= 0x55;
        const u32 failed = dec_->failed_blocks;
        vorl_pkt_t* completing = Packet(r);
        std::vector<vorl_pkt_t*> hog;
        while (cs.hog_pool) {
            vorl_pkt_t* p = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
            if (!p) break;
            hog.push_back(p);
        }
        vorl_list_t list;
        vorl_list_init(&list);
        EXPECT_EQ(dec_->decode(completing, &list), VORL_HK_DROP);
        for (vorl_pkt_t* p : hog) vorl_free_pkt(p);
        EXPECT_TRUE(vorl_list_empty(&list)) << cs.name;
        EXPECT_EQ(dec_->failed_blocks, failed + (cs.block_failed ? 1 : 0)) << cs.name;
        EXPECT_TRUE(dec_->repair_cache.cache[0].recovered) << cs.name;  // finished, not retried
        // The decoder goes on with the next block.
        std::vector<Bytes> rebuilt;
        Feed(blocks[1].sources[0]);
        Feed(blocks[1].sources[2]);
        Feed(blocks[1].sources[3]);
        Feed(blocks[1].repairs[0], &rebuilt);
        ASSERT_EQ(rebuilt.size(), 1u) << cs.name;
        EXPECT_EQ(rebuilt[0], blocks[1].sources[1]) << cs.name;
    }
}

TEST_F(AlfecReceiver, SourcesItCannotReadPassThrough) {
    std::vector<Block> blocks = Stream(1);
    Feed(blocks[0].repairs[0]);  // started
    Bytes big(2000, 0);
    Bytes src = Rtp(1000, 0, 0x51C0, 1600);
    memcpy(big.data(), src.data(), src.size());
    vorl_pkt_t huge{};
    huge.pkt.d = big.data();
    huge.pkt.len = 1600;  // longer than a pool packet can copy
    huge.pkt.ts = g_now_us;
    vorl_list_t list;
    vorl_list_init(&list);
    EXPECT_EQ(dec_->decode(&huge, &list), VORL_OK);
    EXPECT_EQ(Feed(Bytes(src.begin(), src.begin() + 11)), VORL_OK);  // shorter than RTP
    EXPECT_EQ(Feed(Bytes{0x80}), VORL_OK);
    Bytes ext = Rtp(1001, 0, 0x51C0, 40);
    ext[0] |= 0x10;
    Put16(ext, 14, 0xFFFF);  // an extension past the end
    EXPECT_EQ(Feed(ext), VORL_OK);
    EXPECT_TRUE(vorl_list_empty(&list));
    EXPECT_EQ(dec_->repair_cache.cache[0].avail_src_num, 0);
    EXPECT_EQ(dec_->source_cache.num, 0);
}


// Repairs that carry a mask, which this library's sender never writes but a peer may:
// made here with ISA-L over the protected positions only, in sequence order, each
// zero-padded to the longest. Bit j of the mask, from the most significant bit of its
// first byte, protects sn_base + j; the other positions of the span are no part of the
// block.
TEST_F(AlfecReceiver, MaskedBlocksRebuildTheirProtectedPositions) {
    dec_->start();
    struct Case {
        const char* name;
        u8 bml;
        u16 span;
        std::vector<int> unprotected;
        std::vector<int> lost;  // protected positions never delivered, in order
        int lost_outside;       // an unprotected position never delivered, or -1
    };
    const Case cases[] = {
        {"one mask word", 1, 20, {3, 6, 11}, {0, 7, 19}, 6},
        {"two mask words", 2, 40, {1, 2, 33}, {5, 32, 39}, -1},
        {"two words, the first half empty", 2, 64, {}, {40, 63}, 10},
    };
    const int m = 3;
    u16 first = 5000;
    u32 block_id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> sources;
        std::vector<int> protected_pos;
        Bytes mask(4 * c.bml, 0);
        for (int pos = 0; pos < c.span; ++pos) {
            sources.push_back(Rtp(static_cast<u16>(first + pos), 3000, 0x51C0, 40 + (pos * 53) % 400));
            bool skip = std::find(c.unprotected.begin(), c.unprotected.end(), pos) != c.unprotected.end();
            if (c.span == 64 && pos < 32) skip = true;  // only the second word protects
            if (skip) continue;
            protected_pos.push_back(pos);
            mask[pos / 8] |= static_cast<u8>(0x80 >> (pos % 8));
        }
        const int k = static_cast<int>(protected_pos.size());
        size_t longest = 0;
        for (int pos : protected_pos) longest = std::max(longest, sources[pos].size());

        // The two passes, lengths then whole packets, with our generator's repair rows.
        Bytes matrix(static_cast<size_t>((k + m) * k));
        ASSERT_TRUE(vrs_build_matrix(k, m, matrix.data()));
        Bytes tables(static_cast<size_t>(32 * k * m));
        ec_init_tables(k, m, matrix.data() + k * k, tables.data());
        std::vector<Bytes> lens(k, Bytes(2)), padded(k, Bytes(longest, 0));
        std::vector<Bytes> len_rep(m, Bytes(2)), pay_rep(m, Bytes(longest));
        std::vector<u8*> len_in, pay_in, len_out, pay_out;
        for (int j = 0; j < k; ++j) {
            const Bytes& src = sources[protected_pos[j]];
            Put16(lens[j], 0, static_cast<u16>(src.size()));
            std::copy(src.begin(), src.end(), padded[j].begin());
            len_in.push_back(lens[j].data());
            pay_in.push_back(padded[j].data());
        }
        for (int i = 0; i < m; ++i) {
            len_out.push_back(len_rep[i].data());
            pay_out.push_back(pay_rep[i].data());
        }
        ec_encode_data(2, k, m, tables.data(), len_in.data(), len_out.data());
        ec_encode_data(static_cast<int>(longest), k, m, tables.data(), pay_in.data(), pay_out.data());

        std::vector<Bytes> repairs;
        const u32 ts = 0x7000 + block_id;
        for (int i = 0; i < m; ++i) {
            Bytes r = {0x90, 124, 0, 0, 0, 0, 0, 0, 0, 0, 0x51, 0xC0, 0x10, 0x00, 0x00, 0x03,
                       105,  8,   1, 2, 0, 0, 0, 0, 0, 0, 0,    0,    static_cast<u8>(m), static_cast<u8>(i),
                       0,    0,   c.bml, 0, 0, 0};
            Put16(r, 2, static_cast<u16>(60000 + block_id * 10 + i));
            Put32(r, 4, ts);
            Put32(r, 20, block_id);
            Put16(r, 30, first);
            Put16(r, 34, c.span);
            r.insert(r.end(), mask.begin(), mask.end());
            r.insert(r.end(), len_rep[i].begin(), len_rep[i].end());
            r.insert(r.end(), pay_rep[i].begin(), pay_rep[i].end());
            repairs.push_back(r);
        }

        std::vector<Bytes> rebuilt;
        for (int pos = 0; pos < c.span; ++pos) {
            if (pos == c.lost_outside) continue;
            if (std::find(c.lost.begin(), c.lost.end(), pos) == c.lost.end()) {
                EXPECT_EQ(Feed(sources[pos]), VORL_OK);
            }
        }
        for (const Bytes& r : repairs) EXPECT_EQ(Feed(r, &rebuilt), VORL_HK_DROP);
        // Only the protected losses come back; an unprotected one stays lost.
        ASSERT_EQ(rebuilt.size(), c.lost.size());
        for (size_t i = 0; i < c.lost.size(); ++i) EXPECT_EQ(rebuilt[i], sources[c.lost[i]]) << "position " << c.lost[i];
        first = static_cast<u16>(first + 100);
        ++block_id;
    }
    EXPECT_EQ(dec_->recover_src_pkts, 8u);
}

}  // namespace
