// Board record: clearing per board kind and the print.
#include "control/model/brd_cfg.h"

#include <gtest/gtest.h>

#include "tests/control/model/log_capture.h"

namespace {

// Returns a 64-bit mask with only bit n set. The u64{1} keeps the shift 64 bits wide, so n up to
// 63 stays defined.
constexpr u64 Bit(int n) { return u64{1} << n; }

// Returns a board whose bytes are all 0x5A and whose equipment mask has all 64 bits set. A test
// can then tell which bytes ClearPeriCfg rewrote and which mask bits it dropped.
CBrdCfg Filled() {
    CBrdCfg brd;
    memset(static_cast<void*>(&brd), 0x5A, sizeof brd);
    brd.m_qwEqpMask = ~u64{0};
    return brd;
}

// True when each of the n bytes at p equals value, so n of 0 gives true. The tests use it on whole
// records or on leading byte counts such as 29.
bool AllBytes(const void* p, size_t n, u8 value) {
    const u8* b = static_cast<const u8*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != value) return false;
    }
    return true;
}

}  // namespace

// A freshly constructed board is zero in every byte, padding included.
TEST(BrdCfg, ConstructedBoardIsAllZero) {
    CBrdCfg brd;
    EXPECT_TRUE(AllBytes(&brd, sizeof brd, 0));
}

TEST(BrdCfg, ClearPeriCfgPerBoardKind) {
    // kind is the second argument to ClearPeriCfg and mask the first. cleared lists the bits
    // expected to drop from the all-ones mask. For kind 25 with mask 0, bits 0, 22, 23 and 24
    // drop. Kind 1 drops exactly the bits of the mask it is given, and nothing for mask 0.
    struct Case {
        u8 kind;
        u64 mask;
        u64 cleared;
    } cases[] = {
        {25, 0, Bit(0) | Bit(22) | Bit(23) | Bit(24)},
        {40, 0, Bit(0) | Bit(22) | Bit(23) | Bit(24) | Bit(36)},
        {39, 0, Bit(31) | Bit(33) | Bit(34) | Bit(35)},
        {1, Bit(4) | Bit(13), Bit(4) | Bit(13)},
        {1, 0, 0},
    };
    for (const Case& c : cases) {
        CBrdCfg brd = Filled();
        brd.ClearPeriCfg(c.mask, c.kind);
        // From ~0, clearing the expected bits leaves ~cleared. The kind is streamed into any
        // failure message.
        EXPECT_EQ(~c.cleared, brd.m_qwEqpMask) << int(c.kind);
        // When bit 0 is among the cleared bits, every mixer record must have been reset. Otherwise
        // the mixers keep their fill.
        const bool mixers = (c.cleared & Bit(0)) != 0;
        for (const TEqpMixerCfgInfo& m : brd.m_atMixer) {
            if (mixers) {
                // A reset mixer has its first 29 bytes zero and its channel count set to 64.
                EXPECT_TRUE(AllBytes(&m, 29, 0));
                EXPECT_EQ(64, m.m_byMaxChnnl);
            } else {
                EXPECT_TRUE(AllBytes(&m, sizeof m, 0x5A));
            }
        }
        // Bit 36 goes with m_tMpuBasBrd40. When that bit is cleared, the record is zero for 29
        // bytes and has start mode 13. Otherwise its first 30 bytes still hold 0x5A.
        if (c.cleared & Bit(36)) {
            EXPECT_TRUE(AllBytes(&brd.m_tMpuBasBrd40, 29, 0));
            EXPECT_EQ(13, brd.m_tMpuBasBrd40.m_byStartMode);
        } else {
            EXPECT_TRUE(AllBytes(&brd.m_tMpuBasBrd40, 30, 0x5A));
        }
        // Kind 39 also sets each m_atDvmp20 type to 11 and each m_atMpuBas39 start mode to 13,
        // while m_tDvmp keeps its fill.
        if (c.kind == 39) {
            for (const TEqpSvmpCfgInfo& v : brd.m_atDvmp20) EXPECT_EQ(11, v.m_byVmpType);
            for (const TEqpMpuBasCfgInfo& m : brd.m_atMpuBas39) EXPECT_EQ(13, m.m_byStartMode);
            EXPECT_TRUE(AllBytes(&brd.m_tDvmp, sizeof brd.m_tDvmp, 0x5A));
        }
        // No case touches the board's own record.
        EXPECT_TRUE(AllBytes(&brd.m_tBrdInfo, sizeof brd.m_tBrdInfo, 0x5A));
    }
}

TEST(BrdCfg, EachMaskBitRestoresItsRecord) {
    CBrdCfg brd = Filled();
    // Kind 1 with these eight bits resets each record checked below. m_tBas and m_tVmp keep their
    // 0x5A fill.
    brd.ClearPeriCfg(Bit(4) | Bit(13) | Bit(14) | Bit(27) | Bit(17) | Bit(16) | Bit(19) | Bit(1), 1);
    // m_tPrs gets timing defaults of 40, 120, 240 and 480, and its first 29 bytes are zero.
    EXPECT_EQ(40, brd.m_tPrs.m_wFstTime.Get());
    EXPECT_EQ(120, brd.m_tPrs.m_wSndTime.Get());
    EXPECT_EQ(240, brd.m_tPrs.m_wThdTime.Get());
    EXPECT_EQ(480, brd.m_tPrs.m_wLoseTime.Get());
    EXPECT_TRUE(AllBytes(&brd.m_tPrs, 29, 0));
    EXPECT_EQ(11, reinterpret_cast<const u8*>(&brd.m_tDvmp)[24]);
    EXPECT_TRUE(AllBytes(brd.m_abySpare, sizeof brd.m_abySpare, 0));
    EXPECT_EQ(13, brd.m_tMpuBas.m_byStartMode);
    EXPECT_TRUE(AllBytes(&brd.m_tList12, sizeof brd.m_tList12, 0));
    EXPECT_TRUE(AllBytes(&brd.m_tList13, sizeof brd.m_tList13, 0));
    EXPECT_TRUE(AllBytes(&brd.m_tHdu, sizeof brd.m_tHdu, 0));
    EXPECT_TRUE(AllBytes(&brd.m_tTvWall, sizeof brd.m_tTvWall, 0));
    EXPECT_TRUE(AllBytes(&brd.m_tBas, sizeof brd.m_tBas, 0x5A));
    EXPECT_TRUE(AllBytes(&brd.m_tVmp, sizeof brd.m_tVmp, 0x5A));
}

// Mask bits 0, 4 and 22 are set, and the expected text holds the board line, one mixer block and
// the Prs block.
TEST(BrdCfg, PrintsTheBoardAndItsEquipmentByteForByte) {
    CBrdCfg brd;
    TBrdCfgInfo& b = brd.m_tBrdInfo;
    b.m_byIndex = 1;
    b.m_byLayer = 2;
    b.m_bySlotId = 3;
    b.m_bySlotType = 4;
    b.m_byBrdType = 25;
    b.m_dwBrdIp.Set(0xC0A80102);
    b.m_byEthInt = 1;
    b.m_byBrdState = 1;
    memcpy(b.m_achAlias, "BOARD-01", 8);  // fills the field
    TEqpMixerCfgInfo& mix = brd.m_atMixer[0];
    strcpy(mix.m_tMap.m_tHead.m_achAlias, "mixer");
    mix.m_tMap.m_tHead.m_wMcuPort.Set(2000);
    mix.m_tMap.m_tHead.m_wEqpPort.Set(3000);
    mix.m_tMap.m_tHead.m_byEqpId = 1;
    mix.m_tMap.m_tHead.m_byRunBrd = 1;
    mix.m_tMap.m_byMapCount = 2;
    mix.m_tMap.m_abyMapId[0] = 7;
    mix.m_tMap.m_abyMapId[1] = 8;
    mix.m_byMaxChnnl = 64;
    brd.m_atMixer[1].m_byMaxChnnl = 99;  // only mixer 1 prints
    memset(brd.m_tPrs.m_tHead.m_achAlias, 'p', 16);
    brd.m_tPrs.m_tHead.m_byEqpId = 9;
    brd.m_tPrs.m_wFstTime.Set(40);
    brd.m_tPrs.m_wLoseTime.Set(480);
    // With these bits set, only m_atMixer[0] appears in the text, although m_atMixer[1] has a
    // nonzero channel count.
    brd.m_qwEqpMask = Bit(0) | Bit(4) | Bit(22);
    logcapture::Take();
    brd.Print();
    // The expected text pins several details. The IP prints as lowercase hex. The 8-byte alias
    // without a terminator prints as exactly BOARD-01. All five map ids print, with the unused
    // ones as 0. The 16 'p' bytes of the Prs alias print in full.
    EXPECT_EQ("Index:1, Layer:2, SlotId3, SlotType4, BrdType25, Alias:BOARD-01, BrdIp:0xc0a80102, EthInt:1, Multi:0, "
              "BrdState:1, OsType:0\n"
              "\nMixer:mixer\nEqpId:1, SwitchBrd:0, RunBrd:1, McuPort:2000, MixerPort:3000, MaxChnnl:64\n"
              "MapCount: 2, MapId: 7,8,0,0,0\n"
              "\nPrs:" + std::string(16, 'p') + "\nEqpId:9, SwitchBrd:0, RunBrd:0, McuPort:0\nPrsPort:0, FstTime:40, "
              "SndTime:0, ThdTime:0, LoseTime:480\n",
              logcapture::TakeText());
}
