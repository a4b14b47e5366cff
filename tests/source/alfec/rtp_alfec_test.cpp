// The FEC sender: its process switches, block closing, repair packets on the wire, and
// what happens to a block that cannot be protected.
#include <gtest/gtest.h>

#include <set>

#include "source/alfec/rtp_alfec.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/source/alfec/alfec_test_util.h"

namespace {

using namespace alfectest;

TEST(AlfecSwitches, ConsoleSwitchesSetWhatTheGettersShow) {
    EXPECT_TRUE(is_fec_force_start());  // all on at load
    EXPECT_TRUE(is_fec_mp_enabled());
    EXPECT_TRUE(is_fec_mp_decodable_only());
    qvaf_fs(FALSE);
    EXPECT_FALSE(is_fec_force_start());
    EXPECT_EQ(fec_force_start, FALSE);
    qvaf_fs(7);  // any non-zero value switches on
    EXPECT_EQ(fec_force_start, TRUE);
    qvaf_mp(FALSE, TRUE);
    EXPECT_FALSE(is_fec_mp_enabled());
    EXPECT_TRUE(is_fec_mp_decodable_only());
    qvaf_mp(TRUE, FALSE);
    EXPECT_TRUE(is_fec_mp_enabled());
    EXPECT_FALSE(is_fec_mp_decodable_only());
}

TEST(AlfecSwitches, LogChecksumsOnlyWhileSwitchedOn) {
    vorl_pkt_t pkt{};
    u8 bytes[4] = {1, 2, 3, 4};
    pkt.pkt.d = bytes;
    pkt.pkt.len = 4;
    EXPECT_EQ(vorl_fec_csum_check, 0);
    EXPECT_EQ(vorl_fec_log_csum(&pkt), 0);
    vorl_fec_csum_check = 1;
    EXPECT_EQ(vorl_fec_log_csum(&pkt), vorl_pkt_csum(&pkt));
    EXPECT_NE(vorl_fec_log_csum(&pkt), 0);
}

// One repair packet, read back field by field.
struct Repair {
    u16 sn;
    u32 ts;
    u32 ssrc;
    u32 block_id;
    u16 delay;
    u8 n_r;
    u8 index;
    u16 sn_base;
    u16 span;
    size_t len;
};

Repair Parse(const Bytes& d) {
    EXPECT_GE(d.size(), 38u);
    return Repair{Get16(d, 2), Get32(d, 4), Get32(d, 8), Get32(d, 20), Get16(d, 24), d[28], d[29], Get16(d, 30),
                  Get16(d, 34), d.size()};
}

class AlfecSender : public PoolFixture {
protected:
    void SetUp() override {
        PoolFixture::SetUp();
        start_ms_ = g_now_us / 1000;
    }
    void TearDown() override {
        enc_.reset();
        PoolFixture::TearDown();
    }
    rtp_alfec_encoder& Make(bool audio, s32 overhead = 0) {
        enc_ = std::make_unique<rtp_alfec_encoder>(7, audio, &pool_);
        if (overhead) {
            vorl_alfec_param_t p = audio ? default_audio_fec_param : default_video_fec_param;
            p.max_bandwidth_overhead = overhead;
            EXPECT_EQ(enc_->set_param(&p), VORL_OK);
        }
        enc_->start();
        return *enc_;
    }
    // Sends source `sn` stamped `ms` after the start, `len` bytes; the repairs it released.
    std::vector<Bytes> Send(u16 sn, u64 ms, s32 len = 200, bool marker = false, u32 ssrc = 0x1234) {
        vorl_pkt_t* p = Packet(Rtp(sn, 9000, ssrc, len, marker), (start_ms_ + ms) * 1000);
        vorl_list_t repairs;
        vorl_list_init(&repairs);
        EXPECT_EQ(enc_->encode(p, &repairs), VORL_OK);
        return Take(&repairs);
    }

    std::unique_ptr<rtp_alfec_encoder> enc_;
    u64 start_ms_ = 0;
};

TEST_F(AlfecSender, ParametersAndTheirRefusals) {
    rtp_alfec_encoder& enc = Make(false);
    EXPECT_EQ(enc.fec_pt, 124);
    EXPECT_EQ(enc.type, ZAVFEC_VRS);
    EXPECT_EQ(enc.max_k, 204);
    EXPECT_EQ(enc.max_m, 52);
    rtp_alfec_encoder audio(8, true, &pool_);
    EXPECT_EQ(audio.max_k, 102);
    EXPECT_EQ(audio.max_m, 154);
    EXPECT_FALSE(audio.is_started());

    struct Case {
        s32 overhead;
        s32 delay;
        s32 result;
        u16 max_k;  // afterwards
    };
    const Case cases[] = {
        {0, 100, VORL_EPARAM, 204},      // would divide by 100 / 0 ...
        {-1, 100, VORL_EPARAM, 204},     // ... give 258 sources
        {-100, 100, VORL_EPARAM, 204},   // ... divide by zero
        {25, 99, VORL_ENOTSUPP, 204},    // too short a delay: nothing changes
        {1, 100, VORL_OK, 253},          // the smallest overhead keeps k + 1 within 255
        {300, 500, VORL_OK, 64},
    };
    for (const Case& c : cases) {
        vorl_alfec_param_t p = default_video_fec_param;
        p.max_bandwidth_overhead = c.overhead;
        p.max_delay = c.delay;
        EXPECT_EQ(enc.set_param(&p), c.result) << c.overhead;
        EXPECT_EQ(enc.max_k, c.max_k) << c.overhead;
        EXPECT_EQ(enc.max_k + enc.max_m, 256);
    }
    EXPECT_EQ(enc.set_param(nullptr), VORL_EPARAM);
}

TEST_F(AlfecSender, RepairStreamStartsAreNotTiedToTheClock) {
    // The same clock reading at both constructions: the library's random source still
    // gives each encoder its own starting sequence number and timestamp.
    std::set<std::pair<u16, u32>> starts;
    for (int i = 0; i < 4; ++i) {
        rtp_alfec_encoder enc(i, false, &pool_);
        starts.insert({enc.last_fec_sn, enc.last_fec_timestamp});
    }
    EXPECT_GT(starts.size(), 1u);
}

TEST_F(AlfecSender, VideoBlockClosesAtItsPacketLimitWithMCutTo255) {
    Make(false);
    for (u16 i = 0; i < 204; ++i) ASSERT_TRUE(Send(static_cast<u16>(60000 + i), 0).empty()) << i;
    std::vector<Bytes> repairs = Send(static_cast<u16>(60000 + 204), 0);  // the 205th, across the wrap
    ASSERT_EQ(repairs.size(), 50u);  // min(52, 205 / 4 = 51), cut to 255 - 205
    for (size_t i = 0; i < repairs.size(); ++i) {
        Repair r = Parse(repairs[i]);
        EXPECT_EQ(r.span, 205);
        EXPECT_EQ(r.n_r, 50);
        EXPECT_EQ(r.index, i);
        EXPECT_EQ(r.sn_base, 60000);
    }
}

TEST_F(AlfecSender, VideoBlockClosesOnTimeRules) {
    struct Step {
        u64 ms;
        bool marker;
        size_t repairs;
    };
    // 4 packets give one repair at 25 %; the block's time starts with its first packet.
    const std::vector<std::vector<Step>> scripts = {
        {{0, false, 0}, {10, false, 0}, {20, false, 0}, {89, true, 0}, {90, true, 1}},  // marker at 90 ms
        {{0, false, 0}, {10, false, 0}, {20, false, 0}, {149, false, 0}, {150, false, 1}},  // past 149 ms
        {{0, false, 0}, {100, true, 0}, {200, false, 0}, {300, true, 1}},  // 1..3 packets give m = 0
    };
    for (const auto& script : scripts) {
        Make(false);
        u16 sn = 100;
        for (const Step& s : script) {
            EXPECT_EQ(Send(sn++, s.ms, 200, s.marker).size(), s.repairs) << "at " << s.ms;
        }
    }
}

TEST_F(AlfecSender, AudioBlockClosesAt95MsOrItsPacketLimit) {
    Make(true);
    EXPECT_TRUE(Send(1, 0).empty());
    EXPECT_TRUE(Send(2, 94).empty());
    std::vector<Bytes> repairs = Send(3, 95);
    EXPECT_EQ(repairs.size(), 4u);  // floor(1.5 * 3)
    EXPECT_EQ(Parse(repairs[0]).delay, 95);
    for (u16 i = 0; i < 102; ++i) ASSERT_TRUE(Send(static_cast<u16>(4 + i), 100).empty());
    repairs = Send(106, 100);  // the 103rd
    ASSERT_EQ(repairs.size(), 152u);  // min(154, 154), cut so that 103 + m <= 255
    EXPECT_EQ(Parse(repairs[0]).span, 103);
    EXPECT_EQ(Parse(repairs[0]).sn_base, 4);
}

TEST_F(AlfecSender, DuplicatesAreSkippedAndAGapStartsANewBlock) {
    Make(false);
    EXPECT_TRUE(Send(10, 0).empty());
    EXPECT_TRUE(Send(11, 0).empty());
    EXPECT_TRUE(Send(11, 0).empty());  // duplicate
    EXPECT_TRUE(Send(9, 0).empty());   // older
    EXPECT_TRUE(Send(12, 0).empty());
    std::vector<Bytes> repairs = Send(13, 200);  // 4 packets: closes
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(Parse(repairs[0]).sn_base, 10);
    EXPECT_EQ(Parse(repairs[0]).span, 4);
    EXPECT_EQ(enc_->encoder.start_sn, 14);

    EXPECT_TRUE(Send(14, 210).empty());
    EXPECT_TRUE(Send(16, 210).empty());  // 15 lost before the sender: a new block at 16
    EXPECT_TRUE(Send(17, 210).empty());
    EXPECT_TRUE(Send(18, 210).empty());
    repairs = Send(19, 400);
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(Parse(repairs[0]).sn_base, 16);
    EXPECT_EQ(Parse(repairs[0]).span, 4);
}

TEST_F(AlfecSender, RepairTimestampsAndSequenceNumbersAcrossBlocks) {
    rtp_alfec_encoder& enc = Make(false, 50);  // 2 repairs per 4 sources
    const u16 first_sn = static_cast<u16>(enc.last_fec_sn + 1);
    std::vector<Repair> all;
    u16 sn = 500;
    for (int block = 0; block < 3; ++block) {
        std::vector<Bytes> repairs;
        // The packets' own times close each block; the clock that stamps repairs stands still.
        for (int i = 0; i < 4; ++i) repairs = Send(sn++, block * 100 + (i == 3 ? 95 : 0), 120, i == 3);
        ASSERT_EQ(repairs.size(), 2u);
        for (const Bytes& r : repairs) all.push_back(Parse(r));
        if (block == 1) g_now_us += 20000;  // the third block 20 ms later
    }
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].sn, static_cast<u16>(first_sn + i));  // no gaps across blocks
        EXPECT_EQ(all[i].ssrc, 0x1234u);
        EXPECT_EQ(all[i].block_id, i / 2);
        EXPECT_EQ(all[i].ts, all[i / 2 * 2].ts);  // one timestamp per block
    }
    EXPECT_EQ(all[2].ts - all[0].ts, 450u);       // the same millisecond
    EXPECT_EQ(all[4].ts - all[2].ts, 20u * 90u);  // 20 ms at 90 kHz
}

TEST_F(AlfecSender, RepairPacketBytesForThreeSources) {
    rtp_alfec_encoder& enc = Make(false, 100);
    const u16 fec_sn = static_cast<u16>(enc.last_fec_sn + 1);
    const u32 fec_ts_base = enc.last_fec_timestamp;
    std::vector<Bytes> sources = {Rtp(300, 9000, 0xCAFEBABE, 100), Rtp(301, 9000, 0xCAFEBABE, 60),
                                  Rtp(302, 9000, 0xCAFEBABE, 40, true)};
    std::vector<Bytes> repairs;
    for (size_t i = 0; i < sources.size(); ++i) {
        vorl_pkt_t* p = Packet(sources[i], (start_ms_ + (i == 2 ? 95 : 0)) * 1000);
        vorl_list_t list;
        ASSERT_EQ(enc.encode(p, &list), VORL_OK);
        repairs = Take(&list);
    }
    ASSERT_EQ(repairs.size(), 3u);
    const u32 ts = Get32(repairs[0], 4);
    EXPECT_NE(ts, fec_ts_base);
    for (u8 i = 0; i < 3; ++i) {
        const Bytes& r = repairs[i];
        ASSERT_EQ(r.size(), 138u);
        Bytes header(r.begin(), r.begin() + 36);
        const Bytes expect = {0x90, 124, static_cast<u8>((fec_sn + i) >> 8), static_cast<u8>(fec_sn + i),
                              static_cast<u8>(ts >> 24), static_cast<u8>(ts >> 16), static_cast<u8>(ts >> 8),
                              static_cast<u8>(ts), 0xCA, 0xFE, 0xBA, 0xBE,  // media SSRC
                              0x10, 0x00, 0x00, 0x03,                       // two-byte elements, 3 words
                              105, 8, 0x01, 2, 0, 0, 0, 0,                  // element 105: version, type, block 0
                              0, 95, 0, 0,                                  // encode delay 95 ms, reserved
                              3, i, 0x01, 0x2C,                             // n_r, index, sn_base 300
                              0, 0, 0, 3};                                  // no mask, pkt_span 3
        EXPECT_EQ(header, expect) << "repair " << int(i);
    }
    // The repairs rebuild any three lost sources, lengths first.
    zavfec_t dec = zavfec_create(ZAVFEC_VRS, ZAVFEC_DECODE);
    zavfec_param_t param = {3, 3};
    ASSERT_EQ(zavfec_set_parameter(dec, &param), VORL_OK);
    std::vector<Bytes> lens(3, Bytes(2, 0)), data(3, Bytes(102, 0));
    zavfec_source_sym_t ls[3], ds[3], lr[3], dr[3];
    for (int i = 0; i < 3; ++i) {
        ls[i] = {lens[i].data(), 2, ZAVFEC_SYM_LOST};
        lr[i] = {repairs[i].data() + 36, 2, ZAVFEC_SYM_AVAIL};
        dr[i] = {repairs[i].data() + 38, 100, ZAVFEC_SYM_AVAIL};
    }
    ASSERT_EQ(zavfec_decode(dec, ls, 3, lr, 3), VORL_OK);
    for (int i = 0; i < 3; ++i) {
        const s32 len = Get16(lens[i], 0);
        ASSERT_EQ(len, static_cast<s32>(sources[i].size()));
        ds[i] = {data[i].data(), len, ZAVFEC_SYM_LOST};
    }
    ASSERT_EQ(zavfec_decode(dec, ds, 3, dr, 3), VORL_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bytes(data[i].begin(), data[i].begin() + sources[i].size()), sources[i]);
    zavfec_destroy(dec);
}

TEST_F(AlfecSender, UnprotectableBlocksStillReleaseTheirSourcesAndOpenTheNext) {
    rtp_alfec_encoder& enc = Make(false, 100);
    // A 1462-byte source would make 1500-byte repairs: the block goes out without them.
    EXPECT_TRUE(Send(1, 0, 1462).empty());
    EXPECT_TRUE(Send(2, 0, 100).empty());
    EXPECT_TRUE(Send(3, 0, 100, true).empty());
    EXPECT_TRUE(Send(4, 95, 100, true).empty());
    EXPECT_EQ(enc.skipped_blocks, 1u);
    EXPECT_EQ(enc.encoder.start_sn, 5);
    EXPECT_EQ(enc.encoder.nums, 0);
    // The longest that fits gives 1499-byte repairs.
    EXPECT_TRUE(Send(5, 100, 1461).empty());
    std::vector<Bytes> repairs = Send(6, 195, 100, true);
    ASSERT_EQ(repairs.size(), 2u);
    EXPECT_EQ(repairs[0].size(), 1499u);

    // An exhausted pool: no repairs, the sources are released all the same.
    EXPECT_TRUE(Send(7, 200).empty());
    vorl_pkt_t* closing = Packet(Rtp(8, 9000, 0x1234, 100, true), (start_ms_ + 295) * 1000);
    std::vector<vorl_pkt_t*> hog;
    while (vorl_pkt_t* p = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA)) hog.push_back(p);
    vorl_list_t list;
    EXPECT_EQ(enc.encode(closing, &list), VORL_OK);
    EXPECT_TRUE(vorl_list_empty(&list));
    EXPECT_EQ(enc.skipped_blocks, 2u);
    for (vorl_pkt_t* p : hog) vorl_free_pkt(p);
    for (u16 sn = 9; sn < 11; ++sn) EXPECT_TRUE(Send(sn, 300).empty());
    EXPECT_EQ(Send(11, 395, 100, true).size(), 3u);
}

TEST_F(AlfecSender, StoppedOrReSourcedEncoderHoldsNothing) {
    rtp_alfec_encoder& enc = Make(false);
    Send(1, 0);
    Send(2, 0);
    EXPECT_EQ(enc.encoder.nums, 2);
    Send(3, 0, 200, false, 0x9999);  // another SSRC: the block restarts at this packet
    EXPECT_EQ(enc.encoder.nums, 1);
    EXPECT_EQ(enc.encoder.start_sn, 3);
    EXPECT_EQ(enc.last_ssrc, 0x9999u);
    enc.stop();
    EXPECT_EQ(enc.encoder.nums, 0);
    vorl_list_t list = {reinterpret_cast<vorl_list_t*>(8), nullptr};  // as a caller's stack leaves it
    EXPECT_EQ(enc.encode(Packet(Rtp(4, 0, 0x9999, 100)), &list), VORL_OK);
    EXPECT_TRUE(vorl_list_empty(&list));
    EXPECT_TRUE(Send(4, 0).empty());
    EXPECT_EQ(enc.encoder.nums, 0);  // stopped: not even held
    EXPECT_EQ(enc.start_count, 1);
}

}  // namespace
