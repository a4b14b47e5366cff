// Legacy XOR FEC: headers, the group codec in both directions, the sender's slicing and
// settings.
#include "source/media/zav_impl/zav_xorfec.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "source/media/zav_impl/zav_codes.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "tests/source/media/zav_impl/zav_session.h"

using namespace zav;

namespace {

// A group whose packets own plain buffers.
struct OwnedGroup {
    // Every data and check slot the test touches gets its own zeroed buffer of kFecMaxProtected
    // bytes; slots past n and k keep the null data pointer left by the value-initialised group.
    explicit OwnedGroup(u32 n, u32 k) {
        g = std::make_unique<TFecGroup>();
        *g = TFecGroup{};
        for (u32 i = 0; i < n; ++i) Attach(g->m_tFecDataPack[i]);
        for (u32 j = 0; j < k; ++j) Attach(g->m_tFecCrcPack[j]);
    }
    void Attach(TFecPack& p) {
        // Growing the outer vector moves the inner vectors, and a moved vector keeps its heap
        // block, so pointers handed out earlier stay valid.
        buffers.emplace_back(kFecMaxProtected, 0);
        p.m_pbyData = buffers.back().data();
    }
    std::unique_ptr<TFecGroup> g;
    std::vector<std::vector<u8>> buffers;
};

// Each packet gets a distinct byte pattern so the XOR check is not trivially zero; in the header,
// field 0 is the header length (8), field 6 the index within the group and field 8 the payload
// length, as HeadersRoundTrip reads them back.
void FillData(TFecGroup& g, u32 n, u32 mode, u32 len) {
    for (u32 i = 0; i < n; ++i) {
        TFecPack& p = g.m_tFecDataPack[i];
        for (u32 b = 0; b < len; ++b) p.m_pbyData[b] = static_cast<u8>(i * 37 + b * 11 + 1);
        p.m_tFecPackHdr = TFecPackHdr{8, 0, 0, 1, mode, 0, i, 0, len, 0, 0, 0};
    }
}

}  // namespace

TEST(ZavXorFec, HeadersRoundTrip) {
    u8 buf[12];
    TFecPackHdr h{8, 1, 0, 1, 2, 0, 17, 0, 1234, 18, 0, 0};
    ASSERT_TRUE(SetFecPackHdr(h, buf));
    EXPECT_EQ(buf[0], 0x40 | 0x20 | 0x08 | 2);
    TFecPackHdr back{};
    ASSERT_TRUE(ParseFecPackHdr(&back, buf));
    EXPECT_EQ(back.dwFecPackHdrLen, 8u);
    EXPECT_EQ(back.dwPayloadLen, 1234u);
    EXPECT_EQ(back.dwCountIntraGroup, 17u);
    EXPECT_EQ(back.dwFecTotalPackNum, 18u);
    // A null output buffer is refused rather than written.
    EXPECT_FALSE(SetFecPackHdr(h, nullptr));
    TFecFrmHdr f{TRUE, 106, 0, 0xABCDE, 352, 288, 30, 0, 0};
    ASSERT_TRUE(SetFecFrmHdr(f, buf));
    EXPECT_EQ(buf[0], 0x80 | 106);
    TFecFrmHdr fb{};
    ParseFrmHdr(&fb, buf);
    EXPECT_EQ(fb.dwFrameLen, 0xABCDEu);
    EXPECT_EQ(fb.wWidth, 352);
    EXPECT_EQ(fb.byFrameRate, 30);
}

TEST(ZavXorFec, Mode0EncodeAndRebuild) {
    const u32 n = 5, len = 1000;
    OwnedGroup og(n, 1);
    TFecGroup& g = *og.g;
    FillData(g, n, 0, len);
    // Mode 0 with one check over five 1000-byte packets.
    ASSERT_EQ(sender_fec_calc(&g, 1, 0, n, len), 0);
    EXPECT_EQ(g.m_byCrcPackNum, 1);
    // Packet 2's bytes are saved before any row redirects its buffer, so every row compares
    // against the sent contents.
    const std::vector<u8> lost(g.m_tFecDataPack[2].m_pbyData, g.m_tFecDataPack[2].m_pbyData + len);
    struct Row {
        const char* what;
        std::vector<u32> missing;
        bool checkPresent;
        s32 result;
    } rows[] = {
        {"none missing", {}, false, 0},
        {"one missing", {2}, true, 0},
        {"two missing", {1, 2}, true, -1},
        {"one and the check missing", {2}, false, -2},
    };
    for (const Row& r : rows) {
        // A plain copy shares g's buffers; only the missing slots are pointed at scratch, filled
        // with 0xEE so a rebuild must overwrite every byte.
        TFecGroup copy = g;
        std::vector<u8> scratch(len, 0xEE);
        for (u32 i : r.missing) {
            // A payload length of 0 is how the receiver is told a packet did not arrive.
            copy.m_tFecDataPack[i].m_tFecPackHdr.dwPayloadLen = 0;
            copy.m_tFecDataPack[i].m_pbyData = scratch.data();
        }
        if (!r.checkPresent) copy.m_tFecCrcPack[0].m_tFecPackHdr.dwPayloadLen = 0;
        EXPECT_EQ(receiver_fec_calc(&copy, 1, 0, n, len), r.result) << r.what;
        // Only a successful rebuild of a missing packet is checked, so the "two missing" and
        // "check missing" rows skip this.
        if (r.result == 0 && !r.missing.empty()) {
            EXPECT_EQ(scratch, lost) << r.what;
            EXPECT_TRUE(copy.m_tFecDataPack[2].m_bRecovery);
        }
    }
    // Refusals: mode 1 with one check, a length above 1400, a length not a multiple of 4, and a
    // null group.
    EXPECT_EQ(sender_fec_calc(&g, 1, 1, n, len), -1);
    EXPECT_EQ(sender_fec_calc(&g, 1, 0, n, 1402), -1);  // above 1400
    EXPECT_EQ(sender_fec_calc(&g, 1, 0, n, 999), -1);   // not a multiple of 4
    EXPECT_EQ(sender_fec_calc(nullptr, 1, 0, n, len), -1);
}

TEST(ZavXorFec, Mode2InterleaveOrderAndRebuild) {
    const u32 n = 15, len = 64;
    OwnedGroup og(n, 3);
    TFecGroup& g = *og.g;
    FillData(g, n, 2, len);
    std::vector<u8*> before;
    for (u32 i = 0; i < n; ++i) before.push_back(g.m_tFecDataPack[i].m_pbyData);
    ASSERT_EQ(sender_fec_calc(&g, 1, 2, n, len), 0);
    // Sent position i holds original packet (i % 3) * 5 + i / 3; for example, position 1 holds
    // packet 5 and position 3 holds packet 1.
    const u32 order[15] = {0, 5, 10, 1, 6, 11, 2, 7, 12, 3, 8, 13, 4, 9, 14};
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(g.m_tFecDataPack[i].m_pbyData, before[order[i]]) << i;
    // One loss in each row is rebuilt after the receiver undoes the order.
    const std::vector<u8> want(before[7], before[7] + len);
    std::vector<u8> scratch(len, 0);
    TFecGroup recv = g;
    recv.m_tFecDataPack[7].m_tFecPackHdr.dwPayloadLen = 0;  // sent position 7 is packet 7
    recv.m_tFecDataPack[7].m_pbyData = scratch.data();
    ASSERT_EQ(receiver_fec_calc(&recv, 1, 2, n, len), 0);
    EXPECT_EQ(scratch, want);
}

TEST(ZavXorFec, SenderSettingsAndSlicing) {
    zavtest::FakeTicks ticks;
    zavtest::TestChain chain;
    CZavNetSnd snd;
    ASSERT_EQ(snd.Create(kMaxFrameSize, 2000000, 25, 33, 0x77), 0);
    snd.GetRtp()->SetTransport(chain.media());
    struct LenRow {
        u16 asked;
        u16 result;
        u16 stored;
    } lens[] = {{20, ERROR_SND_PARAM, 988}, {21, 0, 24}, {1388, 0, 1388}, {1389, ERROR_SND_PARAM, 1388}};
    for (const LenRow& r : lens) {
        EXPECT_EQ(snd.SetFecPackLen(r.asked), r.result) << r.asked;
        EXPECT_EQ(snd.GetFecPackLen(), r.stored) << r.asked;
    }
    EXPECT_EQ(snd.SetFecMode(7), ERROR_SND_FEC_MODE);
    EXPECT_EQ(snd.SetFecXY(21, 1), ERROR_SND_FEC_PARAM);

    // FEC off (mode 255): a type-107 frame is taken and nothing is sent.
    std::vector<u8> frame(3000, 0x5A);
    FRAMEHDR f{};
    f.m_byMediaType = 107;
    f.m_pData = frame.data();
    f.m_dwDataSize = 3000;
    EXPECT_EQ(snd.Send(&f, TRUE), 0);
    EXPECT_EQ(chain.count(), 0u);

    ASSERT_EQ(snd.SetFecPackLen(988), 0);
    ASSERT_EQ(snd.SetFecMode(0), 0);
    ASSERT_EQ(snd.SetFecEnable(TRUE), 0);
    EXPECT_EQ(snd.GetFecDataPackNum(), 5);
    EXPECT_EQ(snd.GetFecCrcPackNum(), 1);
    f.m_byMediaType = 33;
    s32 slice = 0, count = 0;
    u32 total = 0;
    // The total is the 3000-byte frame plus 12 bytes; at 988 bytes a slice, 3012 needs 4 packets
    // (3 × 988 = 2964 is too few).
    ASSERT_EQ(snd.RebuildFecFrame(&f, slice, count, total), 0);
    EXPECT_EQ(total, 3012u);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(slice, 988);
    ASSERT_EQ(snd.SetFecIntraFrame(TRUE), 0);
    // In intra-frame mode the frame fills one group of 5, so the slice is 3012 / 5 = 602.4,
    // rounded up to 603.
    ASSERT_EQ(snd.RebuildFecFrame(&f, slice, count, total), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(slice, 603);
    snd.SetFecIntraFrame(FALSE);

    // Two frames: 4 data packets, then 1 more, the check of the first group, 3 more.
    ASSERT_EQ(snd.Send(&f, TRUE), 0);
    ASSERT_EQ(snd.Send(&f, TRUE), 0);
    auto sent = chain.take();
    ASSERT_EQ(sent.size(), 9u);
    int checks = 0;
    for (const auto& p : sent) {
        // Every packet goes out as payload type 107 even though the frame is typed 33.
        EXPECT_EQ(p.bytes[1] & 0x7F, 107);
        // Byte 12 is the first FEC header byte after the 12-byte RTP header; the test treats its
        // 0x20 bit as marking a check packet.
        if (p.bytes[12] & 0x20) {
            checks++;
            EXPECT_TRUE(p.bytes[1] & 0x80);  // the last check of its group
            EXPECT_EQ(p.bytes[13] & 0x3F, 5);
        }
    }
    EXPECT_EQ(checks, 1);
    // The check is the XOR of the five protected regions (zero-filled to its length).
    const auto& c = sent[5].bytes;
    // The 20 skipped bytes are the 12-byte RTP header and the 8-byte FEC header; a shorter data
    // packet counts as zero past its end.
    const size_t L = c.size() - 20;
    std::vector<u8> x(L, 0);
    for (int i = 0; i < 5; ++i) {
        const auto& d = sent[static_cast<size_t>(i)].bytes;
        for (size_t b = 0; b + 20 < d.size() && b < L; ++b) x[b] ^= d[20 + b];
    }
    EXPECT_EQ(std::vector<u8>(c.begin() + 20, c.end()), x);
    snd.GetRtp()->SetTransport(nullptr);
}
