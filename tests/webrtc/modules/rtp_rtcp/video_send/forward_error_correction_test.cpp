// ULPFEC: FEC packet counts, the mask tables (telling entries, coverage of every
// packet, unequal protection), the wire form of generated packets with gaps and long
// masks, the encoder's refusals, recovery of a lost packet over seeded batches, and the
// decoder's handling of duplicates, all-zero masks, lengths that do not hold, stream
// jumps and wrap-around.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction.h"
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction_internal.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace webrtc {
namespace {

using sendertest::Bytes;
typedef ForwardErrorCorrection Fec;

// Matches the bytes Media writes into header bytes 8 to 11 and FecRtp writes into its header, so
// the SSRC field of every packet agrees with the ssrc that Received sets.
const uint32_t kSsrc = 0x01020304;

// One media packet: version 2, payload type 96 (marker on odd numbers), a timestamp per
// number, payload bytes up to length.
Bytes Media(uint16_t seq, size_t length) {
    // length counts the 12-byte header, so it must be at least 12. Example: Media(501, 100) has 88
    // payload bytes, timestamp 45090 and byte 1 0xE0 (96 with the marker bit), while 500 gives
    // 0x60.
    Bytes p = sendertest::MediaPacket(seq, 90u * seq, length - 12, static_cast<uint8_t>(96 | (seq & 1 ? 0x80 : 0)));
    // MediaPacket writes the shared sendertest SSRC here; these four bytes replace it with this
    // file's kSsrc.
    p[8] = 0x01;
    p[9] = 0x02;
    p[10] = 0x03;
    p[11] = 0x04;
    return p;
}

// Encoder input: the packets own their copies.
struct MediaBatch {
    // raw keeps the untouched bytes for later comparison, because a test may alter the copy in
    // owned (EncoderRefusals shortens owned[0]->length and leaves raw alone).
    void Add(const Bytes& bytes) {
        owned.emplace_back(new Fec::Packet);
        owned.back()->length = static_cast<uint16_t>(bytes.size());
        memcpy(owned.back()->data, bytes.data(), bytes.size());
        list.push_back(owned.back().get());
        raw.push_back(bytes);
    }
    // owned keeps the packets alive, and list holds non-owning pointers to them for GenerateFEC.
    std::vector<std::unique_ptr<Fec::Packet>> owned;
    Fec::PacketList list;
    std::vector<Bytes> raw;
};

// The FEC payloads of one GenerateFEC call, copied out of the encoder's buffers.
std::vector<Bytes> Generate(Fec& fec, const MediaBatch& batch, uint8_t factor, FecMaskType type = kFecMaskRandom,
                            int important = 0, bool uep = false, int32_t* result = nullptr) {
    // out starts empty because GenerateFEC refuses a list that already holds packets. On a refusal
    // the returned vector is empty and only result tells -1 from a request that yields no packets.
    Fec::PacketList out;
    const int32_t r = fec.GenerateFEC(batch.list, factor, important, uep, type, &out);
    if (result) *result = r;
    std::vector<Bytes> payloads;
    for (const Fec::Packet* p : out) payloads.push_back(Bytes(p->data, p->data + p->length));
    return payloads;
}

// An FEC payload behind a 12-byte RTP header, as the receiver hands it over.
Bytes FecRtp(uint16_t seq, const Bytes& payload) {
    // Payload type 126 with no marker, timestamp 0, and the SSRC bytes of kSsrc; only the sequence
    // number varies between FEC packets.
    Bytes p = {0x80, 126, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04};
    p.reserve(p.size() + payload.size());
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// Both allocations go into the decoder's input list. Decoder::Feed expects DecodeFEC to leave that
// list empty, so the decoder ends up holding them.
Fec::ReceivedPacket* Received(const Bytes& bytes, bool is_fec) {
    Fec::ReceivedPacket* r = new Fec::ReceivedPacket;
    r->seq_num = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
    r->ssrc = kSsrc;
    r->is_fec = is_fec;
    r->pkt = new Fec::Packet;
    r->pkt->length = static_cast<uint16_t>(bytes.size());
    memcpy(r->pkt->data, bytes.data(), bytes.size());
    return r;
}

// A decoder with its recovered list.
struct Decoder {
    // Passes the recovered list to ResetState when the Decoder goes out of scope, so every test
    // ends its decoder state there.
    ~Decoder() { fec.ResetState(&recovered); }
    // Successive calls add to the same recovered list. The ASSERT returns only from Feed, so a
    // caller carries on after a failed decode.
    void Feed(const std::vector<std::pair<Bytes, bool>>& packets) {
        Fec::ReceivedPacketList received;
        for (const auto& p : packets) received.push_back(Received(p.first, p.second));
        ASSERT_EQ(0, fec.DecodeFEC(&received, &recovered));
        EXPECT_TRUE(received.empty());
    }
    // Linear search; the first packet with that number wins, and nullptr means it was neither
    // received nor rebuilt.
    const Fec::RecoveredPacket* Find(uint16_t seq) const {
        for (const Fec::RecoveredPacket* p : recovered) {
            if (p->seq_num == seq) return p;
        }
        return nullptr;
    }
    // Numbers come out in list order, and the tests compare them with stream order, so they also
    // check that the decoder keeps its list sorted.
    std::vector<uint16_t> Numbers() const {
        std::vector<uint16_t> out;
        for (const Fec::RecoveredPacket* p : recovered) out.push_back(p->seq_num);
        return out;
    }
    // An absent packet gives an empty vector, so a comparison with the expected bytes fails
    // instead of dereferencing null.
    Bytes BytesOf(uint16_t seq) const {
        const Fec::RecoveredPacket* p = Find(seq);
        return p ? Bytes(p->pkt->data, p->pkt->data + p->pkt->length) : Bytes();
    }
    Fec fec{0};
    Fec::RecoveredPacketList recovered;
};

// k rows of PacketMaskSize(m) bytes each, bits packed from the most significant bit down. The
// cases show 2 bytes per row up to 16 packets and 6 above: m = 17 gives a 6-byte row.
Bytes MaskRows(FecMaskType type, int m, int k, int important = 0, bool uep = false) {
    const internal::PacketMaskTable table(type, m);
    Bytes mask(static_cast<size_t>(k * internal::PacketMaskSize(m)));
    internal::GeneratePacketMasks(m, k, important, uep, table, mask.data());
    return mask;
}

// The cases fit media × factor / 256 rounded to the nearest integer, with zero only when either
// input is zero: 3 × 200 / 256 ≈ 2.34 gives 2, 10 × 255 / 256 ≈ 9.96 gives 10, and 1 × 1 / 256
// still gives 1.
TEST(UlpfecTest, NumberOfFecPackets) {
    struct Case {
        int media;
        int factor;
        int fec;
    } cases[] = {{4, 64, 1}, {4, 0, 0}, {1, 1, 1}, {10, 255, 10}, {48, 128, 24}, {3, 200, 2}, {0, 100, 0}, {2, 255, 2}};
    for (const Case& c : cases) EXPECT_EQ(c.fec, Fec::GetNumberOfFecPackets(c.media, c.factor)) << c.media << " " << c.factor;
    EXPECT_EQ(18, Fec::PacketOverhead());
}

// Example, random 12 by 2: 0xEC 0xC0 covers packets 0, 1, 2, 4, 5, 8 and 9, and 0x93 0xB0 covers
// 0, 3, 6, 7, 8, 10 and 11; together they cover all twelve.
TEST(UlpfecTest, MaskTableEntries) {
    struct Case {
        FecMaskType type;
        int m;
        int k;
        Bytes rows;
    } cases[] = {
        {kFecMaskRandom, 1, 1, {0x80, 0x00}},
        {kFecMaskRandom, 2, 2, {0xC0, 0x00, 0x80, 0x00}},
        {kFecMaskRandom, 3, 2, {0xC0, 0x00, 0xA0, 0x00}},
        {kFecMaskRandom, 4, 1, {0xF0, 0x00}},
        {kFecMaskRandom, 12, 1, {0xFF, 0xF0}},
        {kFecMaskRandom, 12, 2, {0xEC, 0xC0, 0x93, 0xB0}},
        {kFecMaskRandom, 17, 1, {0xFF, 0xFF, 0x80, 0, 0, 0}},
        {kFecMaskRandom, 48, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {kFecMaskRandom, 48, 2, {0xEC, 0xCE, 0xCC, 0xEC, 0xCE, 0xCC, 0x93, 0xB9, 0x3B, 0x93, 0xB9, 0x3B}},
        {kFecMaskBursty, 2, 2, {0x80, 0x00, 0xC0, 0x00}},
        {kFecMaskBursty, 4, 2, {0xA0, 0x00, 0xD0, 0x00}},
        {kFecMaskBursty, 4, 4, {0x80, 0x00, 0xC0, 0x00, 0x60, 0x00, 0x30, 0x00}},
        {kFecMaskBursty, 12, 12, {0x80, 0x00, 0xC0, 0x00, 0x60, 0x00, 0x30, 0x00, 0x18, 0x00, 0x0C, 0x00,
                                  0x06, 0x00, 0x03, 0x00, 0x01, 0x80, 0x00, 0xC0, 0x00, 0x60, 0x00, 0x30}},
        // Beyond 12 packets bursty loss uses the random table.
        {kFecMaskBursty, 13, 1, {0xFF, 0xF8}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rows, MaskRows(c.type, c.m, c.k)) << c.type << " " << c.m << " " << c.k;
}

// Row returns the row as an integer whose low m bits are the packets. Each row must be non-empty,
// must not reach past m, and the k rows together must cover every packet. The ASSERTs stop the
// whole test at the first bad entry.
TEST(UlpfecTest, EveryRowProtectsAndEveryPacketIsProtected) {
    for (const FecMaskType type : {kFecMaskRandom, kFecMaskBursty}) {
        for (int m = 1; m <= 48; ++m) {
            const internal::PacketMaskTable table(type, m);
            for (int k = 1; k <= m; ++k) {
                uint64_t covered = 0;
                for (int r = 0; r < k; ++r) {
                    const uint64_t row = table.Row(m, k, r);
                    ASSERT_NE(0u, row) << type << " " << m << " " << k << " " << r;
                    ASSERT_EQ(0u, row >> m) << "a column beyond the packets";
                    covered |= row;
                }
                ASSERT_EQ(m == 64 ? ~0ULL : (1ULL << m) - 1, covered) << type << " " << m << " " << k;
            }
        }
    }
}

TEST(UlpfecTest, UnequalProtectionPutsImportantRowsFirst) {
    // Two rows over the 3 important packets, then two over all 10.
    EXPECT_EQ((Bytes{0xC0, 0x00, 0xA0, 0x00, 0xEC, 0xC0, 0x93, 0x80}),
              MaskRows(kFecMaskRandom, 10, 4, 3, true));
    // Important rows of a narrow entry inside wide rows.
    const Bytes wide = MaskRows(kFecMaskRandom, 20, 2, 10, true);
    // m = 20 makes 6-byte rows. The first row, 0xFF 0xC0, covers the 10 important packets and the
    // second, 0xFF 0xFF 0xF0, covers all 20.
    EXPECT_EQ((Bytes{0xFF, 0xC0, 0, 0, 0, 0}), Bytes(wide.begin(), wide.begin() + 6));
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xF0, 0, 0, 0}), Bytes(wide.begin() + 6, wide.end()));
    // One FEC packet with few important packets protects everything.
    EXPECT_EQ((Bytes{0xFF, 0xC0}), MaskRows(kFecMaskRandom, 10, 1, 4, true));
    // Without the flag the important count changes nothing.
    EXPECT_EQ(MaskRows(kFecMaskRandom, 10, 4), MaskRows(kFecMaskRandom, 10, 4, 3, false));
}

// Four packets of 100, 120, 80 and 200 bytes; the longest payload is 188, so the FEC payload is a
// 10-byte FEC header, a 4-byte ULP header and 188 XORed payload bytes.
TEST(UlpfecTest, GeneratedPacketOnTheWire) {
    Fec fec(0);
    MediaBatch batch;
    const size_t lengths[] = {100, 120, 80, 200};
    for (uint16_t i = 0; i < 4; ++i) batch.Add(Media(static_cast<uint16_t>(500 + i), lengths[i]));
    const std::vector<Bytes> out = Generate(fec, batch, 64);
    ASSERT_EQ(1u, out.size());
    const Bytes& f = out[0];
    ASSERT_EQ(10u + 4 + 188, f.size());
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    uint16_t length_recovery = 0;
    Bytes ts(4, 0);
    Bytes payload(188, 0);
    // Every field is the XOR over the batch. Shorter payloads count as zero-padded to 188, and
    // length recovery is 88 ^ 108 ^ 68 ^ 188 = 204.
    for (const Bytes& m : batch.raw) {
        b0 ^= m[0];
        b1 ^= m[1];
        for (int i = 0; i < 4; ++i) ts[i] ^= m[4 + i];
        length_recovery ^= static_cast<uint16_t>(m.size() - 12);
        for (size_t i = 12; i < m.size(); ++i) payload[i - 12] ^= m[i];
    }
    EXPECT_EQ(b0 & 0x3F, f[0]);  // E and L clear
    EXPECT_EQ(b1, f[1]);
    EXPECT_EQ((Bytes{0x01, 0xF4}), Bytes(f.begin() + 2, f.begin() + 4));  // SN base 500
    EXPECT_EQ(ts, Bytes(f.begin() + 4, f.begin() + 8));
    EXPECT_EQ(length_recovery, f[8] << 8 | f[9]);
    EXPECT_EQ(188, f[10] << 8 | f[11]);  // protection length
    EXPECT_EQ((Bytes{0xF0, 0x00}), Bytes(f.begin() + 12, f.begin() + 14));
    EXPECT_EQ(payload, Bytes(f.begin() + 14, f.end()));
    // A factor of 0 asks for no FEC packets, and the call that gives none is not a failure.
    EXPECT_TRUE(Generate(fec, batch, 0).empty());
}

TEST(UlpfecTest, MasksFollowSequenceNumbers) {
    struct Case {
        const char* name;
        std::vector<uint16_t> seqs;
        uint8_t factor;
        std::vector<Bytes> masks;  // per FEC packet
        bool l_bit;
    } cases[] = {
        {"a gap at 12", {10, 11, 13}, 64, {{0xD0, 0x00}}, false},
        {"twenty in a row", {}, 13, {{0xFF, 0xFF, 0xF0, 0, 0, 0}}, true},
        // Row 2 of three covers only the packet 60 numbers on, which loses its coverage.
        {"beyond 48 numbers", {0, 1, 60}, 255, {{0x80, 0x00}, {0x40, 0x00}}, false},
        {"wider than 16", {0, 20}, 128, {{0x80, 0x00, 0x08, 0, 0, 0}}, true},
    };
    // Each Case is copied by value so that an empty seqs can be filled with 300 to 319 without
    // touching the table.
    for (Case c : cases) {
        if (c.seqs.empty()) {
            for (uint16_t s = 0; s < 20; ++s) c.seqs.push_back(static_cast<uint16_t>(300 + s));
        }
        Fec fec(0);
        MediaBatch batch;
        for (uint16_t seq : c.seqs) batch.Add(Media(seq, 60));
        const std::vector<Bytes> out = Generate(fec, batch, c.factor);
        ASSERT_EQ(c.masks.size(), out.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) {
            // The mask sits after the 10-byte FEC header and the 2-byte protection length. A short
            // ULP header (4 bytes) leaves 2 mask bytes, 12 to 13; a long one (8 bytes, L set)
            // leaves 6, 12 to 17.
            const size_t ulp = c.l_bit ? 8 : 4;
            EXPECT_EQ(c.l_bit, (out[i][0] & 0x40) != 0) << c.name;
            EXPECT_EQ(c.masks[i], Bytes(out[i].begin() + 12, out[i].begin() + 10 + ulp)) << c.name << " " << i;
            // The SN base of every FEC packet is the first media number, even when the batch has
            // gaps.
            EXPECT_EQ(c.seqs[0], out[i][2] << 8 | out[i][3]) << c.name;
        }
    }
}

TEST(UlpfecTest, EncoderRefusals) {
    struct Case {
        const char* name;
        int media;
        size_t length;
        int important;
        bool fec_list_busy;
        std::string trace;
    } cases[] = {
        {"empty", 0, 100, 0, false, "GenerateFEC media packet list is empty"},
        {"busy output", 2, 100, 0, true, "GenerateFEC FEC packet list is not empty"},
        {"49 packets", 49, 100, 0, false, "GenerateFEC can only protect 48 media packets per frame; 49 requested"},
        {"important > media", 3, 100, 4, false,
         "Number of important packets (4) greater than number of media packets (3)"},
        {"important < 0", 3, 100, -1, false, "Number of important packets (-1) less than zero"},
        {"shorter than a header", 2, 11, 0, false, "GenerateFEC media packet (11 bytes) is smaller than RTP header"},
        {"over the MTU", 2, 1255, 0, false, "GenerateFEC media packet (1255 bytes) with overhead is larger than MTU(1300)"},
    };
    // Every case must return -1, leave out as it was and log its reason exactly once.
    for (const Case& c : cases) {
        tracetest::TraceCapture trace;
        Fec fec(0);
        MediaBatch batch;
        // Media cannot build a packet under 12 bytes (length - 12 would wrap), so the packet is
        // built at 12 and only its owned copy is shortened.
        for (int i = 0; i < c.media; ++i) batch.Add(Media(static_cast<uint16_t>(i), c.length < 12 ? 12 : c.length));
        if (c.length < 12) batch.owned[0]->length = static_cast<uint16_t>(c.length);
        Fec::Packet busy;
        Fec::PacketList out;
        // busy is only pointed to; the check on out.size() shows that the refusal leaves it in
        // place.
        if (c.fec_list_busy) out.push_back(&busy);
        EXPECT_EQ(-1, fec.GenerateFEC(batch.list, 128, c.important, false, kFecMaskRandom, &out)) << c.name;
        EXPECT_EQ(c.fec_list_busy ? 1u : 0u, out.size()) << c.name;
        EXPECT_EQ(1, trace.CountEndingWith(c.trace)) << c.name;
    }
    // 1254 bytes is the largest packet accepted, one below the 1255 rejected above; one packet at
    // factor 255 gives one FEC packet.
    Fec fec(0);
    MediaBatch largest;
    largest.Add(Media(1, 1254));
    int32_t result = -1;
    EXPECT_EQ(1u, Generate(fec, largest, 255, kFecMaskRandom, 0, false, &result).size());
    EXPECT_EQ(0, result);
}

TEST(UlpfecTest, LostPacketIsRecoveredExactly) {
    std::unique_ptr<RandomSource> random(RandomSource::CreateSeeded(15));
    // 200 trials from a fixed seed: 1 to 48 packets, factor 1 to 255, either mask type, a first
    // number anywhere in the 16-bit range (so batches can wrap), and packet lengths 12 to 1254,
    // the largest accepted.
    for (int trial = 0; trial < 200; ++trial) {
        const int m = 1 + static_cast<int>(random->RandBelow(48));
        const uint8_t factor = static_cast<uint8_t>(1 + random->RandBelow(255));
        const FecMaskType type = random->RandBelow(2) ? kFecMaskBursty : kFecMaskRandom;
        const uint16_t first = static_cast<uint16_t>(random->RandBelow(65536));
        Fec encoder(0);
        MediaBatch batch;
        for (int i = 0; i < m; ++i) {
            batch.Add(Media(static_cast<uint16_t>(first + i), 12 + random->RandBelow(1243)));
        }
        const std::vector<Bytes> out = Generate(encoder, batch, factor, type);
        ASSERT_EQ(static_cast<size_t>(Fec::GetNumberOfFecPackets(m, factor)), out.size());
        const int lost = static_cast<int>(random->RandBelow(static_cast<uint32_t>(m)));
        std::vector<std::pair<Bytes, bool>> arriving;
        for (int i = 0; i < m; ++i) {
            if (i != lost) arriving.push_back({batch.raw[i], false});
        }
        // FEC packets take the numbers right after the media, as a sender would number them.
        for (size_t j = 0; j < out.size(); ++j) {
            arriving.push_back({FecRtp(static_cast<uint16_t>(first + m + j), out[j]), true});
        }
        Decoder decoder;
        decoder.Feed(arriving);
        const uint16_t lost_seq = static_cast<uint16_t>(first + lost);
        const Fec::RecoveredPacket* recovered = decoder.Find(lost_seq);
        ASSERT_NE(nullptr, recovered) << "trial " << trial << " m " << m << " factor " << int(factor);
        EXPECT_TRUE(recovered->was_recovered);
        EXPECT_FALSE(recovered->returned);
        EXPECT_EQ(batch.raw[lost], decoder.BytesOf(lost_seq)) << "trial " << trial;
        // m - 1 media packets arrived plus the one rebuilt, so the list must hold exactly m.
        EXPECT_EQ(static_cast<size_t>(m), decoder.recovered.size());
    }
}

TEST(UlpfecTest, RebuildsTheMissingMiddleThenDropsWhatIsComplete) {
    Fec encoder(0);
    MediaBatch all;
    // Lengths 70, 100 and 130; the single FEC packet's mask 0xE0 covers all three.
    for (uint16_t s = 1; s <= 3; ++s) all.Add(Media(s, 40 + 30 * s));
    const std::vector<Bytes> over_all = Generate(encoder, all, 64);
    ASSERT_EQ(1u, over_all.size());
    EXPECT_EQ((Bytes{0xE0, 0x00}), Bytes(over_all[0].begin() + 12, over_all[0].begin() + 14));
    MediaBatch only_two;
    only_two.Add(all.raw[1]);
    const std::vector<Bytes> over_two = Generate(encoder, only_two, 64);

    Decoder decoder;
    decoder.Feed({{all.raw[0], false}, {all.raw[2], false}, {FecRtp(10, over_all[0]), true}});
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 3}), decoder.Numbers());
    const Bytes rebuilt = decoder.BytesOf(2);
    EXPECT_EQ(all.raw[1], rebuilt);
    EXPECT_EQ(100u, rebuilt.size());
    // The version bits come back as 2 because the FEC packet carries the XOR of the first bytes,
    // and these lines check that they are restored.
    EXPECT_EQ(0x80, rebuilt[0] & 0xC0);
    // Everything the second FEC packet covers is there: it goes, nothing new appears.
    decoder.Feed({{FecRtp(11, over_two[0]), true}});
    EXPECT_EQ((std::vector<uint16_t>{1, 2, 3}), decoder.Numbers());
    EXPECT_EQ(0u, decoder.fec.MalformedFecPackets());
}

TEST(UlpfecTest, AllZeroMaskIsDropped) {
    tracetest::TraceCapture trace;
    Fec encoder(0);
    MediaBatch batch;
    batch.Add(Media(7, 50));
    batch.Add(Media(8, 50));
    Bytes f = Generate(encoder, batch, 64)[0];
    // Clears both bytes of the short mask, so the FEC packet claims to protect nothing.
    f[12] = 0;
    f[13] = 0;
    Decoder decoder;
    decoder.Feed({{batch.raw[0], false}, {FecRtp(20, f), true}});
    // Packet 8 is neither received nor rebuilt, and the dropped FEC packet adds nothing.
    EXPECT_EQ(std::vector<uint16_t>{7}, decoder.Numbers());
    EXPECT_EQ(1, trace.CountEndingWith("FEC packet 20 has an all-zero packet mask."));
}

TEST(UlpfecTest, FecPacketsWhoseLengthsDoNotHoldAreDropped) {
    Fec encoder(0);
    MediaBatch batch;
    for (uint16_t s = 1; s <= 3; ++s) batch.Add(Media(s, 100 + 20 * s));
    // Media lengths 120, 140 and 160; bytes 20 to 21 of the RTP-wrapped FEC packet hold length
    // recovery, and bytes 22 to 23 hold the protection length, here 160 - 12 = 148.
    const Bytes good = FecRtp(30, Generate(encoder, batch, 64)[0]);
    const uint16_t protection = static_cast<uint16_t>(good[22] << 8 | good[23]);
    // Length recovery giving a packet of the wanted length from media 1 and 3.
    auto recovery_for = [&](uint32_t length) {
        // XOR-ing out the payload lengths of media 1 and 3 leaves the value that rebuilds packet 2
        // with total length `length`. Example: 161 gives a packet one byte past the 148 protected
        // bytes.
        return static_cast<uint16_t>((length - 12) ^ (batch.raw[0].size() - 12) ^ (batch.raw[2].size() - 12));
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"shorter than the FEC header", [](Bytes& p) { p.resize(12 + 10 + 3); }},
        {"L set, shorter than the long header", [](Bytes& p) {
             // Setting L calls for an 8-byte ULP header, so 6 bytes after the FEC header are too
             // few.
             p[12] |= 0x40;
             p.resize(12 + 10 + 6);
         }},
        {"protection length past the packet", [&](Bytes& p) {
             p[22] = static_cast<uint8_t>((protection + 1) >> 8);
             p[23] = static_cast<uint8_t>(protection + 1);
         }},
        {"recovered longer than protected", [&](Bytes& p) {
             const uint16_t v = recovery_for(12u + protection + 1);
             p[20] = static_cast<uint8_t>(v >> 8);
             p[21] = static_cast<uint8_t>(v);
         }},
        {"recovered longer than a packet buffer", [&](Bytes& p) {
             const uint16_t v = recovery_for(1400);
             p[20] = static_cast<uint8_t>(v >> 8);
             p[21] = static_cast<uint8_t>(v);
         }},
    };
    // In every case media 1 and 3 stay, packet 2 is not rebuilt, and the FEC packet counts as
    // malformed exactly once.
    for (const Case& c : cases) {
        Bytes bad = good;
        c.spoil(bad);
        Decoder decoder;
        decoder.Feed({{batch.raw[0], false}, {bad, true}, {batch.raw[2], false}});
        EXPECT_EQ((std::vector<uint16_t>{1, 3}), decoder.Numbers()) << c.name;
        EXPECT_EQ(1u, decoder.fec.MalformedFecPackets()) << c.name;
    }
    // The unspoiled packet rebuilds packet 2 from the same media, so each drop above comes from
    // the spoiled field alone.
    Decoder decoder;
    decoder.Feed({{batch.raw[0], false}, {good, true}, {batch.raw[2], false}});
    EXPECT_EQ(batch.raw[1], decoder.BytesOf(2));
}

TEST(UlpfecTest, DuplicatesJumpsTrimAndWrapAround) {
    Decoder decoder;
    // Two packets share number 5; the decoder keeps the 30-byte one it saw first.
    decoder.Feed({{Media(5, 30), false}, {Media(5, 40), false}});
    EXPECT_EQ(std::vector<uint16_t>{5}, decoder.Numbers());
    EXPECT_EQ(30u, decoder.BytesOf(5).size());  // the first one stays

    // 50 packets: the newest 48 stay.
    Decoder trimmed;
    std::vector<std::pair<Bytes, bool>> many;
    for (uint16_t s = 0; s < 50; ++s) many.push_back({Media(s, 20), false});
    trimmed.Feed(many);
    ASSERT_EQ(48u, trimmed.recovered.size());
    // The two oldest, 0 and 1, were dropped, so the list starts at 2.
    EXPECT_EQ(2, trimmed.recovered.front()->seq_num);
    // A full list and a packet far away: the stream restarted.
    trimmed.Feed({{Media(1000, 20), false}});
    EXPECT_EQ(std::vector<uint16_t>{1000}, trimmed.Numbers());

    // Numbers across the wrap sort in stream order; the lost 0 comes back.
    Fec encoder(0);
    MediaBatch batch;
    // The batch runs across the 16-bit wrap; FEC number 2 follows 1.
    for (uint16_t s : {65534, 65535, 0, 1}) batch.Add(Media(s, 64));
    const std::vector<Bytes> out = Generate(encoder, batch, 64);
    Decoder wrap;
    // Arrival is out of order and the FEC packet comes twice; the decoder sorts across the wrap,
    // rebuilds 0 from the first copy, and the second adds nothing.
    wrap.Feed({{batch.raw[3], false}, {batch.raw[0], false}, {FecRtp(2, out[0]), true}, {batch.raw[1], false},
               {FecRtp(2, out[0]), true}});
    EXPECT_EQ((std::vector<uint16_t>{65534, 65535, 0, 1}), wrap.Numbers());
    EXPECT_EQ(batch.raw[2], wrap.BytesOf(0));
}

}  // namespace
}  // namespace webrtc
