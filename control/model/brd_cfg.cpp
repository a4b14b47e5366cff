// Board record: print and clearing of equipment records.
#include "control/model/brd_cfg.h"

#include "control/model/model_print.h"

namespace {

// A 64-bit shift, so bits above 31 such as 36 are valid; an int shift there would be undefined.
constexpr u64 Bit(int n) { return u64{1} << n; }

// Length of an alias that may fill all 16 bytes without a terminator, for use with %.*s.
int Width16(const char (&achAlias)[16]) { return static_cast<int>(strnlen(achAlias, 16)); }

// Always prints five map ids whatever m_byMapCount says.
void LogMap(const TEqpMapCfgInfo& tMap) {
    StaticLog("MapCount: %d, MapId: %d,%d,%d,%d,%d\n", tMap.m_byMapCount, tMap.m_abyMapId[0], tMap.m_abyMapId[1],
              tMap.m_abyMapId[2], tMap.m_abyMapId[3], tMap.m_abyMapId[4]);
}

template <typename T>
void Clear(T& tRecord) {
    ZeroRecord(tRecord);
}

// After zeroing, one field gets a fixed non-zero default, so a cleared record is not all zeros.
// The same holds for the two cleaners below.
void ClearMixer(TEqpMixerCfgInfo& tMixer) {
    Clear(tMixer);
    tMixer.m_byMaxChnnl = 64;
}

void ClearMpuBas(TEqpMpuBasCfgInfo& tBas) {
    Clear(tBas);
    tBas.m_byStartMode = 13;
}

void ClearSvmp(TEqpSvmpCfgInfo& tVmp) {
    Clear(tVmp);
    tVmp.m_byVmpType = 11;
}

}  // namespace

// Prints only equipment whose bit 0 to 5 is set in the mask. Of the four mixers, only the first is
// printed.
void CBrdCfg::Print() const {
    const TBrdCfgInfo& b = m_tBrdInfo;
    StaticLog("Index:%d, Layer:%d, SlotId%d, SlotType%d, BrdType%d, Alias:%.*s, BrdIp:0x%x, EthInt:%d, Multi:%d, "
              "BrdState:%d, OsType:%d\n",
              b.m_byIndex, b.m_byLayer, b.m_bySlotId, b.m_bySlotType, b.m_byBrdType,
              static_cast<int>(strnlen(b.m_achAlias, sizeof b.m_achAlias)), b.m_achAlias, b.m_dwBrdIp.Get(),
              b.m_byEthInt, b.m_byMulti, b.m_byBrdState, b.m_byOsType);
    const u64 qwMask = m_qwEqpMask;
    if (qwMask & Bit(0)) {
        const TEqpCfgHead& h = m_atMixer[0].m_tMap.m_tHead;
        StaticLog("\nMixer:%.*s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d, MixerPort:%d, MaxChnnl:%d\n",
                  Width16(h.m_achAlias), h.m_achAlias, h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(),
                  h.m_wEqpPort.Get(), m_atMixer[0].m_byMaxChnnl);
        LogMap(m_atMixer[0].m_tMap);
    }
    if (qwMask & Bit(1)) {
        const TEqpCfgHead& h = m_tTvWall.m_tHead;
        StaticLog("\nTvWall:%.*s\nEqpId:%d, RunBrd:%d, TWPort:%d\n", Width16(h.m_achAlias), h.m_achAlias, h.m_byEqpId,
                  h.m_byRunBrd, h.m_wEqpPort.Get());
        LogMap(m_tTvWall);
    }
    if (qwMask & Bit(2)) {
        const TEqpCfgHead& h = m_tBas.m_tHead;
        StaticLog("\nBas:%.*s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d, BasPort:%d\n", Width16(h.m_achAlias),
                  h.m_achAlias, h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(), h.m_wEqpPort.Get());
        LogMap(m_tBas);
    }
    if (qwMask & Bit(3)) {
        const TEqpCfgHead& h = m_tVmp.m_tMap.m_tHead;
        StaticLog("\nVmp:%.*s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d, VmpPort:%d, EncodeNum:%d\n",
                  Width16(h.m_achAlias), h.m_achAlias, h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(),
                  h.m_wEqpPort.Get(), m_tVmp.m_byEncodeNum);
        LogMap(m_tVmp.m_tMap);
    }
    if (qwMask & Bit(4)) {
        const TEqpCfgHead& h = m_tPrs.m_tHead;
        StaticLog("\nPrs:%.*s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d\nPrsPort:%d, FstTime:%d, SndTime:%d, "
                  "ThdTime:%d, LoseTime:%d\n",
                  Width16(h.m_achAlias), h.m_achAlias, h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(),
                  h.m_wEqpPort.Get(), m_tPrs.m_wFstTime.Get(), m_tPrs.m_wSndTime.Get(), m_tPrs.m_wThdTime.Get(),
                  m_tPrs.m_wLoseTime.Get());
    }
    if (qwMask & Bit(5)) {
        const TEqpCfgHead& h = m_tMTvwall.m_tHead;
        StaticLog("\nMTvwall:%.*s\nEqpId:%d, RunBrd:%d, MTWPort:%d\n", Width16(h.m_achAlias), h.m_achAlias,
                  h.m_byEqpId, h.m_byRunBrd, h.m_wEqpPort.Get());
        LogMap(m_tMTvwall);
    }
}

// The caller's mask is widened by board kind first. For kind 40 it gains bits 0, 22, 23, 24 and
// 36, so those records are cleared even if the caller omitted them.
void CBrdCfg::ClearPeriCfg(u64 qwMask, u8 byBrdKind) {
    if (byBrdKind == 25 || byBrdKind == 40) qwMask |= Bit(0) | Bit(22) | Bit(23) | Bit(24);
    if (byBrdKind == 40) qwMask |= Bit(36);
    if (byBrdKind == 39) qwMask |= Bit(31) | Bit(33) | Bit(34) | Bit(35);

    // Mixer i is cleared by bit kMixerBits[i], so this order must match the m_atMixer array.
    static constexpr int kMixerBits[4] = {0, 22, 23, 24};
    for (int i = 0; i < 4; ++i) {
        if (qwMask & Bit(kMixerBits[i])) ClearMixer(m_atMixer[i]);
    }
    if (qwMask & Bit(36)) ClearMpuBas(m_tMpuBasBrd40);
    if (qwMask & Bit(1)) Clear(m_tTvWall);
    if (qwMask & Bit(2)) Clear(m_tBas);
    if (qwMask & Bit(3)) Clear(m_tVmp);
    // The four PRS timers are reset to 40, 120, 240 and 480 rather than left at zero.
    if (qwMask & Bit(4)) {
        Clear(m_tPrs);
        m_tPrs.m_wFstTime.Set(40);
        m_tPrs.m_wSndTime.Set(120);
        m_tPrs.m_wThdTime.Set(240);
        m_tPrs.m_wLoseTime.Set(480);
    }
    if (qwMask & Bit(5)) Clear(m_tMTvwall);
    // Several bits share one record, and any one of them clears it. The HDU record below is
    // handled the same way.
    if (qwMask & (Bit(13) | Bit(28) | Bit(30))) ClearSvmp(m_tDvmp);
    if (qwMask & Bit(14)) memset(m_abySpare, 0, sizeof m_abySpare);
    if (qwMask & (Bit(15) | Bit(27) | Bit(29) | Bit(32))) ClearMpuBas(m_tMpuBas);
    if (qwMask & Bit(17)) Clear(m_tList12);
    if (qwMask & Bit(16)) Clear(m_tList13);
    if (qwMask & (Bit(18) | Bit(19) | Bit(20) | Bit(21) | Bit(25) | Bit(26))) Clear(m_tHdu);
    // Bits 31 and 34 pick the two DVMP records, while 33 and 35 pick the two MPU BAS records. Kind
    // 39 sets all four.
    if (qwMask & Bit(31)) ClearSvmp(m_atDvmp20[0]);
    if (qwMask & Bit(34)) ClearSvmp(m_atDvmp20[1]);
    if (qwMask & Bit(33)) ClearMpuBas(m_atMpuBas39[0]);
    if (qwMask & Bit(35)) ClearMpuBas(m_atMpuBas39[1]);

    // Every bit acted on leaves the equipment mask, including the ones added by board kind. A
    // caller mask of 0x2 clears the TV wall record and bit 1.
    m_qwEqpMask &= ~qwMask;
}
