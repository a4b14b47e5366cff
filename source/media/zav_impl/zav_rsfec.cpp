// Legacy P/Q FEC: sender (groups, repair packets, rate adaptation) and receiver (rings,
// rebuild of up to two losses per group).
#include "source/media/zav_impl/zav_rsfec.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "source/common/vorl_byteorder.h"
#include "source/common/vorl_gf256.h"
#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_platform.h"

namespace zav {

// GF(256) log and antilog tables shared with the vorl_gf256 helpers.
const u8* CRsCal::s_byLog = vorl_gf256_log;
const u8* CRsCal::s_byALog = vorl_gf256_exp;
// Fraction lost (x/256): 0, ~1, 2, 4, 6, 8, 10, 15, 20, 30, 40 %.
const u8 CRsCal::s_byLostRank[11] = {0, 3, 5, 10, 15, 20, 26, 38, 51, 77, 102};
// Round trip (ms).
const u16 CRsCal::s_wTimeRank[4] = {0, 64, 128, 192};
// Group size by time rank (rows) and loss rank (columns).
const u8 CRsCal::s_byDataNum[4][11] = {
    {40, 32, 24, 16, 12, 10, 8, 6, 5, 4, 3},
    {32, 24, 20, 14, 10, 8, 7, 5, 4, 3, 3},
    {24, 20, 16, 12, 9, 7, 6, 5, 4, 3, 3},
    {20, 16, 12, 10, 8, 6, 5, 4, 3, 3, 3},
};

namespace {

// The protected record of an RTP packet: recovery word, timestamp, the bytes after the
// fixed header. Its length is wLen - 4.
void MakeRecord(u8* rec, const u8* pkt, u16 wLen) {
    // Packs the padding bit into bit 31, the extension bit into bit 30, the marker into bit 23,
    // the payload type into bits 16-22, and the length into the low 16. CSRC count and version are
    // not kept. A 112-byte packet gives an 8-byte head plus 100 payload bytes, a 108-byte record.
    const u32 word = (static_cast<u32>((pkt[0] >> 5) & 1) << 31) | (static_cast<u32>((pkt[0] >> 4) & 1) << 30) |
                     (static_cast<u32>(pkt[1] >> 7) << 23) | (static_cast<u32>(pkt[1] & 0x7F) << 16) | wLen;
    vorl_put_be32(rec, word);
    memcpy(rec + 4, pkt + 4, 4);
    ZavCopy(rec + 8, pkt + 12, static_cast<size_t>(wLen - 12));
}

// The combined record carried by a repair packet of wLen bytes (length wLen - 16).
void RecordFromRepair(u8* rec, const u8* pkt, u16 wLen) {
    // Rebuilds the combined head word from the fields RsSetFecRtpHdr scattered: byte 18 holds bits
    // 24-31, byte 1 bit 7 the marker, byte 16 the payload type, and bytes 14-15 the length. The
    // 24-byte repair header leaves wLen - 16 record bytes.
    const u32 word = (static_cast<u32>(pkt[18]) << 24) | (static_cast<u32>(pkt[1] >> 7) << 23) |
                     (static_cast<u32>(pkt[16] & 0x7F) << 16) | vorl_get_be16(pkt + 14);
    vorl_put_be32(rec, word);
    memcpy(rec + 4, pkt + 20, 4);
    ZavCopy(rec + 8, pkt + 24, static_cast<size_t>(wLen - 24));
}

// Returns the last index whose threshold is at most value, or -1 below the first threshold. With
// the loss table, value 12 passes 0, 3, 5 and 10 but not 15, so it gives rank 3.
int RankOf(u32 value, const u8* thresholds, int n) {
    int rank = -1;
    for (int i = 0; i < n; ++i)
        if (thresholds[i] <= value) rank = i;
    return rank;
}
int RankOf(u32 value, const u16* thresholds, int n) {
    int rank = -1;
    for (int i = 0; i < n; ++i)
        if (thresholds[i] <= value) rank = i;
    return rank;
}

// One run of rises or falls of a rank, and the rank it adopts.
int StepRank(int rank, u8& cur, u8& small, u8& big, u8& decCnt, u8& incCnt, u32 fallRun) {
    const int current = cur == 0xFF ? -1 : cur;
    if (rank > current) {
        big = static_cast<u8>(incCnt == 0 || rank > big ? rank : big);
        incCnt++;
        decCnt = 0;
    } else if (rank < current) {
        small = static_cast<u8>(decCnt == 0 || rank > static_cast<s8>(small) ? rank : small);
        decCnt++;
        incCnt = 0;
    } else {
        // A report equal to the current rank breaks both runs.
        decCnt = incCnt = 0;
    }
    if (incCnt >= 4) return static_cast<s8>(big);
    if (decCnt > fallRun) return static_cast<s8>(small);
    return current;
}

constexpr int kMinRing = 32;
constexpr int kMaxRing = 32768;

// Smallest power of two at least asked, clamped to 32..32768, because ring positions are taken
// with `& (size - 1)`. For example, 100 gives 128, 0 gives 32 and 40000 gives 32768.
int RingSize(int asked) {
    int n = kMinRing;
    while (n < asked && n < kMaxRing) n <<= 1;
    return n;
}

}  // namespace

// ---- sender ----

void CRsSndFec::RsDestroy() {
    // Pointers are nulled, so RsCreate can call this first and a second call frees nothing twice.
    for (u8*& b : m_tRSFecGroup.m_pbyBit) {
        free(b);
        b = nullptr;
    }
    free(m_tRSFecGroup.m_pbyP);
    free(m_tRSFecGroup.m_pbyQ);
    m_tRSFecGroup.m_pbyP = m_tRSFecGroup.m_pbyQ = nullptr;
    m_bCreate = FALSE;
}

// Returns 0 on success, 2 for a group size outside kRsMinGroup..kRsMaxGroup, and 1 when an
// allocation fails. State is cleared before the range check, so a rejected call leaves the sender
// destroyed.
u16 CRsSndFec::RsCreate(s32 nPacketNum, u32 dwInitBand, u8 byFrameRate, uintptr_t pContext, ChangeRate pFunc) {
    RsDestroy();
    m_tRSFecGroup = TRSFecGroup{};
    m_tBand = TBand{};
    m_tLostTime = TLostTimeData{};
    m_tLostTime.wN = 1;
    m_bChanged = FALSE;
    if (nPacketNum < kRsMinGroup || nPacketNum > kRsMaxGroup) return 2;
    m_pContext = pContext;
    m_pFunc = pFunc;
    m_tRSFecGroup.m_byDataPackNum = static_cast<u8>(nPacketNum);
    m_tRSFecGroup.m_wFecSN = 0;
    RsSetSndInfo(dwInitBand, byFrameRate);
    ZavPrintf("dwInitBand %d byFrameRate %d\n", dwInitBand, byFrameRate);
    bool ok = true;
    // Each record buffer is kRsBufLen bytes. The P and Q buffers are twice kRsRepairMax, because
    // the record is built at offset kRsRepairMax and the header is written in front of it.
    for (u8*& b : m_tRSFecGroup.m_pbyBit) ok = ok && (b = static_cast<u8*>(malloc(kRsBufLen))) != nullptr;
    ok = ok && (m_tRSFecGroup.m_pbyP = static_cast<u8*>(malloc(2 * kRsRepairMax))) != nullptr;
    ok = ok && (m_tRSFecGroup.m_pbyQ = static_cast<u8*>(malloc(2 * kRsRepairMax))) != nullptr;
    if (!ok) {
        RsDestroy();
        return 1;
    }
    m_bCreate = TRUE;
    return 0;
}

void CRsSndFec::RsSetSndInfo(u32 dwBand, u8 byFrameRate) {
    m_tBand.dwInitBand = dwBand;
    m_tBand.byFrameRate = byFrameRate;
    // The codec is given 80% of the band; for example, 1000 becomes 800.
    m_tBand.dwcodecrate = static_cast<u32>(dwBand * 0.8);
}

void CRsSndFec::SetPeerRcvRate(u32 dwRate) {
    m_dwRcvBand = dwRate;
    // While the rate is going down, the highest rate the peer reports is kept for the later
    // recovery.
    if (m_tLostTime.emDownStatus == em_Downing && dwRate > m_tLostTime.dwRcvBand) m_tLostTime.dwRcvBand = dwRate;
}

s32 CRsSndFec::RsFecRtpPacket(const u8* pData, u16 wLen) {
    // Returns 0 without counting the packet when it is shorter than an RTP header or longer than a
    // record buffer.
    if (!m_bCreate || !pData || wLen < 12 || wLen > kRsBufLen) return 0;
    TRSFecGroup& g = m_tRSFecGroup;
    const u16 seq = vorl_get_be16(pData + 2);
    // A pending size from ChangeGroupSize takes effect only when a group starts, so a group never
    // changes size midway.
    if (g.m_byIndex == 0) {
        if (m_bChanged) {
            if (m_dwPrintFlag & kRsPrintSnd)
                ZavPrintf("[RsFecRtpPacket] DataNum Change from %d to %d\n", g.m_byDataPackNum, m_nNewPacketNum);
            g.m_byDataPackNum = static_cast<u8>(m_nNewPacketNum);
            m_bChanged = FALSE;
        }
        g.m_wBaseSN = seq;
        g.m_wMaxDataPayloadLen = wLen;
        g.m_dwSSRC = vorl_get_be32(pData + 8);
    } else {
        g.m_wMaxDataPayloadLen = std::max(g.m_wMaxDataPayloadLen, wLen);
        // A gap is only logged: records are stored in arrival order, not by sequence minus base.
        if (seq != static_cast<u16>(g.m_wBaseSN + g.m_byIndex))
            ZavPrintf("baseSN = %d , byIndex = %d , Seq = %d Seq Is not seq\n", g.m_wBaseSN, g.m_byIndex, seq);
    }
    u8* rec = g.m_pbyBit[g.m_byIndex];
    MakeRecord(rec, pData, wLen);
    // Bytes past a shorter packet count as zeros in the group's records.
    memset(rec + wLen - 4, 0, static_cast<size_t>(kRsBufLen - (wLen - 4)));
    m_tBand.tNewBandData.dwRealBand += wLen + 40u;
    m_tBand.tNewBandData.dwNoIPBand += wLen + 12u;
    // Returns 1 when the group is complete and its P and Q packets are ready in m_pbyP and m_pbyQ;
    // 0 otherwise.
    if (++g.m_byIndex < g.m_byDataPackNum) return 0;
    g.m_byIndex = 0;
    // The repair packets carry the timestamp of the group's last packet.
    g.m_wFecTS = vorl_get_be32(pData + 4);
    RsFecCalPAndQ();
    g.m_wFecSN++;
    // Counts the bytes of the two repair packets of this group.
    m_tBand.tNewBandData.dwRedun += 2u * g.m_wMaxDataPayloadLen + 104u;
    return 1;
}

void CRsSndFec::RsFecCalPAndQ() {
    TRSFecGroup& g = m_tRSFecGroup;
    // Records are as long as the group's longest packet minus 4; shorter records were zero padded
    // on insertion.
    const size_t recLen = static_cast<size_t>(g.m_wMaxDataPayloadLen - 4);
    // The records are built behind the packets' room, then headers written in front.
    u8* p = g.m_pbyP + kRsRepairMax;
    u8* q = g.m_pbyQ + kRsRepairMax;
    memset(p, 0, recLen);
    memset(q, 0, recLen);
    for (int i = 0; i < g.m_byDataPackNum; ++i) {
        // P is the XOR of the records and Q is the sum of (i+1)·D_i over GF(256). The coefficients
        // 1..n are distinct and nonzero, which lets the receiver solve for two unknowns.
        vorl_gf256_mul_add(p, g.m_pbyBit[i], 1, recLen);
        vorl_gf256_mul_add(q, g.m_pbyBit[i], static_cast<u8>(i + 1), recLen);
    }
    RsSetFecRtpHdr(g.m_pbyP, p, FALSE);
    RsSetFecRtpHdr(g.m_pbyQ, q, TRUE);
}

void CRsSndFec::RsSetFecRtpHdr(u8* pkt, const u8* rec, BOOL32 bQ) {
    const TRSFecGroup& g = m_tRSFecGroup;
    const u32 word = vorl_get_be32(rec);
    // P and Q of one group share the sequence m_wFecSN; the receiver tells them apart by byte 19.
    pkt[0] = static_cast<u8>(0x80 | ((word >> 31) & 1) << 5 | ((word >> 30) & 1) << 4);
    pkt[1] = static_cast<u8>(((word >> 23) & 1) << 7 | kRsPayloadType);
    vorl_put_be16(pkt + 2, g.m_wFecSN);
    vorl_put_be32(pkt + 4, g.m_wFecTS);
    vorl_put_be32(pkt + 8, g.m_dwSSRC);
    // Header after the 12 RTP bytes: base SN at 12, combined length at 14, extension bit and
    // payload type at 16, group size at 17, top byte of the word at 18, and 0 for P or 1 for Q at
    // 19.
    vorl_put_be16(pkt + 12, g.m_wBaseSN);
    vorl_put_be16(pkt + 14, static_cast<u16>(word));
    pkt[16] = static_cast<u8>(((word >> 30) & 1) << 7 | ((word >> 16) & 0x7F));
    pkt[17] = g.m_byDataPackNum;
    pkt[18] = static_cast<u8>(word >> 24);
    pkt[19] = bQ ? 1 : 0;
    memcpy(pkt + 20, rec + 4, 4);
    // memmove, because the source record and the destination lie in the same buffer.
    memmove(pkt + 24, rec + 8, static_cast<size_t>(g.m_wMaxDataPayloadLen - 12));
    if (m_dwPrintFlag & kRsPrintSnd)
        ZavPrintf("[RsSetFecRtpHdr] Seq = %d , BaseSN = %d , DataNum = %d Len = %d bQ = %d\n", g.m_wFecSN, g.m_wBaseSN,
                  g.m_byDataPackNum, g.m_wMaxDataPayloadLen + 12, bQ);
}

// The new codec rate is the band left after the decrease and the repeat band, times n/(n+2) for
// the two repair packets, times 8, reported at 90%. Init 1000 with no decrease or repeat and n = 8
// gives 6400, reported as 5760. The size itself waits for the next group start.
void CRsSndFec::ChangeGroupSize(u8 byN) {
    const u8 cur = m_tRSFecGroup.m_byDataPackNum;
    const double rate = static_cast<double>(m_tBand.dwInitBand - m_tLostTime.dwDecBand - m_tBand.tCalBandData.dwRepeatBand) *
                        byN / (byN + 2) * 8;
    if (m_pFunc) m_pFunc(m_pContext, static_cast<u32>(rate * 0.9));
    m_bChanged = TRUE;
    m_nNewPacketNum = byN;
    if (byN < cur) {
        ZavPrintf("byDataNum ,dec change codecrate = %f \n", rate);
    } else {
        // A larger group raises wN, which lengthens the run of lower reports needed before a later
        // fall.
        m_tLostTime.wN++;
        if (m_dwPrintFlag & kRsPrintAdapt) ZavPrintf("[RsUpdateLostTimeIncN] wN = %d\n", m_tLostTime.wN);
        ZavPrintf("inc change codecrate = %f\n", rate);
    }
}

// Returns 0 when neither rank changes, 0xFF when a rank is below every threshold, or else the
// table's group size. For example, loss 12 (rank 3) and a 100 ms round trip (rank 1) give 14.
u8 CRsSndFec::RsUpdateLostTime(u8 byFractionLost, u32 dwRttMs, u32 dwSSRC) {
    TLostTimeData& t = m_tLostTime;
    bool force = false;
    // A new SSRC restarts the run counters but keeps the current ranks, and it forces a size to be
    // returned.
    if (dwSSRC != t.dwSSRC) {
        const u8 keepLost = t.byLostCurrentRank, keepTime = t.byTimeCurrentRank;
        t = TLostTimeData{};
        t.byLostCurrentRank = keepLost;
        t.byTimeCurrentRank = keepTime;
        t.wN = 1;
        t.dwSSRC = dwSSRC;
        force = true;
    }
    const int lossRank = RankOf(byFractionLost, CRsCal::s_byLostRank, 11);
    const int timeRank = RankOf(dwRttMs, CRsCal::s_wTimeRank, 4);
    // With wN = 1 this is 4, so a fall needs five lower reports in a row while a rise needs four.
    const u32 fallRun = 3u * t.wN + 1;
    const int lost = StepRank(lossRank, t.byLostCurrentRank, t.byLostSmallRank, t.byLostBigRank, t.byLostLastDecCnt,
                              t.byLostLastIncCnt, fallRun);
    const int time = StepRank(timeRank, t.byTimeCurrentRank, t.byTimeSmallRank, t.byTimeBigRank, t.byTimeDecCnt,
                              t.byTimeIncCnt, fallRun);
    const int curLost = t.byLostCurrentRank == 0xFF ? -1 : t.byLostCurrentRank;
    const int curTime = t.byTimeCurrentRank == 0xFF ? -1 : t.byTimeCurrentRank;
    if (!force && lost == curLost && time == curTime) return 0;
    // Once a rank is adopted, every run starts again from zero.
    t.byLostLastDecCnt = t.byLostLastIncCnt = t.byTimeDecCnt = t.byTimeIncCnt = 0;
    t.byLostCurrentRank = static_cast<u8>(lost < 0 ? 0xFF : lost);
    t.byTimeCurrentRank = static_cast<u8>(time < 0 ? 0xFF : time);
    const u8 n = (lost < 0 || time < 0) ? 0xFF : CRsCal::s_byDataNum[time][lost];
    if (m_dwPrintFlag & kRsPrintAdapt)
        ZavPrintf("[RsUpdateLostTime]: LostCurRank %d TimeCurRank %d DataNum %d -> LostRank %d TimeRank %d NewDataNum %d\n",
                  curLost, curTime, m_tRSFecGroup.m_byDataPackNum, lost, time, n);
    return n;
}

void CRsSndFec::RsOnReportBlock(u8 byFractionLost, u32 dwLSR, u32 dwDLSR, u32 dwNowMiddle, u32 dwOwnSSRC) {
    if (!m_bCreate) return;
    // The NTP middle-32-bit values are in 1/65536 s, so back 6554 gives 100 ms.
    const u32 back = dwNowMiddle + 256 - dwLSR - dwDLSR;
    const u32 rtt = static_cast<u32>(static_cast<u64>(back) * 1000 / 65536);
    if (m_dwPrintFlag & kRsPrintAdapt) {
        ZavPrintf("Time Back %dms \n", rtt);
        ZavPrintf(" lost packs %d %d\n", byFractionLost, 0);
    }
    TLostTimeData& t = m_tLostTime;
    // On a clean report, every 240th one in a row sets wN back to 1. While the rate is going down,
    // a clean report restores the rate from the highest peer rate seen, records the drop, and ends
    // the descent.
    if (rtt <= 64 && byFractionLost == 0) {
        if (++t.byZeroCount % 240 == 0) {
            t.wN = 1;
            ZavPrintf("Reset m_tLostTime.wN = 1 \n");
        }
        if (t.emDownStatus == em_Downing && m_pFunc) {
            const u32 n = m_tRSFecGroup.m_byDataPackNum;
            // Integer arithmetic: dwRcvBand 500 with n = 8 gives 400 × 8 = 3200, reported as 2880.
            const u32 rate = (t.dwRcvBand * n / (n + 2)) * 8;
            m_pFunc(m_pContext, static_cast<u32>(rate * 0.9));
            t.dwDecBand = m_tBand.dwInitBand > t.dwRcvBand ? m_tBand.dwInitBand - t.dwRcvBand : 0;
            ZavPrintf("dwRcvBand %d , Dec Band %d \n", t.dwRcvBand, t.dwDecBand);
            t.emDownStatus = em_Init;
        }
    } else {
        t.byZeroCount = 0;
        // The report is ignored while the peer receives more than the initial band.
        if (m_dwRcvBand > m_tBand.dwInitBand) {
            ZavPrintf("dwRcvBand = %d > init %d \n", m_dwRcvBand, m_tBand.dwInitBand);
            return;
        }
        // A round trip of 257 to 9999 ms starts the descent with rate 0. No group size change
        // happens until a clean report ends it.
        if (rtt >= 257 && rtt <= 9999 && t.emDownStatus == em_Init) {
            t.dwRcvBand = m_dwRcvBand;
            t.emDownStatus = em_Downing;
            if (m_pFunc) m_pFunc(m_pContext, 0);
            ZavPrintf("dwRcvBand %d , Dowing 0\n", t.dwRcvBand);
            return;
        }
        if (t.emDownStatus == em_Downing) return;
    }
    const u8 n = RsUpdateLostTime(byFractionLost, rtt, dwOwnSSRC);
    // Only a valid size different from the current one is applied.
    if (n != 0 && n != 0xFF && n != m_tRSFecGroup.m_byDataPackNum) ChangeGroupSize(n);
}

void CRsSndFec::RsUpdateBand() {
    if (!m_bCreate) return;
    TBand& b = m_tBand;
    // Each figure is the growth since the previous call divided by 5. The unsigned differences
    // stay right across counter wrap.
    b.tCalBandData.dwRealBand = (b.tNewBandData.dwRealBand - b.tOldBandData.dwRealBand) / 5;
    b.tCalBandData.dwNoIPBand = (b.tNewBandData.dwNoIPBand - b.tOldBandData.dwNoIPBand) / 5;
    b.tCalBandData.dwRepeatBand = (b.tNewBandData.dwRepeatBand - b.tOldBandData.dwRepeatBand) / 5;
    b.tCalBandData.dwRedun = (b.tNewBandData.dwRedun - b.tOldBandData.dwRedun) / 5;
    const TBandData& c = b.tCalBandData;
    if ((m_dwPrintFlag & kRsPrintAdapt) && c.dwRealBand + c.dwRepeatBand + c.dwRedun > b.dwInitBand)
        ZavPrintf("[RsUpdateBand] Real:%d + Repeate:%d + Redun:%d = %d > Init:%d\n", c.dwRealBand, c.dwRepeatBand,
                  c.dwRedun, c.dwRealBand + c.dwRepeatBand + c.dwRedun, b.dwInitBand);
    b.tOldBandData = b.tNewBandData;
    if (m_dwPrintFlag & kRsPrintAdapt)
        ZavPrintf("init %d , Real %d noIP %d Repeate %d Redun %d\n", b.dwInitBand, c.dwRealBand, c.dwNoIPBand,
                  c.dwRepeatBand, c.dwRedun);
}

// ---- receiver ----

void CRsRcvFec::RsDestroy() {
    // Buffers stay allocated across RsResetBuf; only this frees them.
    free(m_pOrgPackets);
    m_pOrgPackets = nullptr;
    free(m_pFecPQPackets);
    m_pFecPQPackets = nullptr;
    for (u8*& b : m_tRSFecGroup.m_pbyBit) {
        free(b);
        b = nullptr;
    }
    free(m_tRSFecGroup.m_pbyP);
    free(m_tRSFecGroup.m_pbyQ);
    m_tRSFecGroup.m_pbyP = m_tRSFecGroup.m_pbyQ = nullptr;
    m_nOrgPacketsNum = m_nFecPacketsNum = 0;
    m_bCreate = FALSE;
}

u16 CRsRcvFec::RsCreate(s32 nPacketNum, s32 nFecNum, uintptr_t pContext, uintptr_t pContext2, PCALLBACK cbCallBack,
                        PRSQCALLBACK cbCallBack2) {
    RsDestroy();
    // Both rings are powers of two so positions can be masked.
    m_nOrgPacketsNum = RingSize(nPacketNum);
    m_nFecPacketsNum = RingSize(nFecNum);
    m_pOrgPackets = static_cast<TOrgPacket*>(calloc(static_cast<size_t>(m_nOrgPacketsNum), sizeof(TOrgPacket)));
    m_pFecPQPackets = static_cast<TFecPQPacket*>(calloc(static_cast<size_t>(m_nFecPacketsNum), sizeof(TFecPQPacket)));
    bool ok = m_pOrgPackets && m_pFecPQPackets;
    for (u8*& b : m_tRSFecGroup.m_pbyBit) ok = ok && (b = static_cast<u8*>(malloc(kRsBufLen))) != nullptr;
    ok = ok && (m_tRSFecGroup.m_pbyP = static_cast<u8*>(malloc(kRsBufLen))) != nullptr;
    ok = ok && (m_tRSFecGroup.m_pbyQ = static_cast<u8*>(malloc(kRsBufLen))) != nullptr;
    if (!ok) {
        RsDestroy();
        return 1;
    }
    m_pContext = pContext;
    m_pContext2 = pContext2;
    m_cbCallBack = cbCallBack;
    m_cbCallBack2 = cbCallBack2;
    m_bRepeat = m_bFecOn = TRUE;
    m_dwResSuc = m_dwResFail = m_dwResumNum = m_dwNotResNum = m_dwFecError = m_dwRtpError = 0;
    // -1 means no repair packet seen yet; the first one anchors both positions.
    m_nCurOrgPos = m_nCurFecPos = -1;
    m_dwSSRC = 0;
    m_bCreate = TRUE;
    return 0;
}

// Empties both rings and the anchors without freeing them, for a new SSRC or too many errors in a
// row.
void CRsRcvFec::RsResetBuf() {
    if (m_pOrgPackets)
        for (int i = 0; i < m_nOrgPacketsNum; ++i) m_pOrgPackets[i].bUsed = FALSE, m_pOrgPackets[i].bAsk = FALSE;
    if (m_pFecPQPackets)
        for (int i = 0; i < m_nFecPacketsNum; ++i) ReleasePair(m_pFecPQPackets[i]);
    m_nCurOrgPos = m_nCurFecPos = -1;
    m_dwFecError = m_dwRtpError = 0;
}

void CRsRcvFec::ReleasePair(TFecPQPacket& pair) {
    pair.tP.bUsed = pair.tQ.bUsed = FALSE;
    pair.bResume = pair.bAsk = FALSE;
    pair.byN = 0;
}

void CRsRcvFec::FreeOrgRange(u16 wFirstSN, u16 wCount) {
    // More than one lap would revisit the same slots.
    if (wCount > m_nOrgPacketsNum) wCount = static_cast<u16>(m_nOrgPacketsNum);
    for (u16 i = 0; i < wCount; ++i) {
        const u16 sn = static_cast<u16>(wFirstSN + i);
        TOrgPacket& o = m_pOrgPackets[sn & (m_nOrgPacketsNum - 1)];
        // Only a slot still holding that exact SN is freed; another SN may have taken the place.
        if (o.wSN == sn) o.bUsed = o.bAsk = FALSE;
    }
}

BOOL32 CRsRcvFec::Holds(u16 wSN) const {
    // Several SNs map to one slot, so the stored SN must match as well.
    const TOrgPacket& o = m_pOrgPackets[wSN & (m_nOrgPacketsNum - 1)];
    return o.bUsed && o.wSN == wSN;
}

BOOL32 CRsRcvFec::RsGetFecUsed(s32 nPos) const {
    if (!m_pFecPQPackets || nPos < 0 || nPos >= m_nFecPacketsNum) return FALSE;
    return m_pFecPQPackets[nPos].tP.bUsed || m_pFecPQPackets[nPos].tQ.bUsed;
}

TFecPQPacket* CRsRcvFec::FindPair(u16 wSN) {
    if (m_nCurFecPos < 0) return nullptr;
    int empty = 0;
    // Scans forward from the current pair and stops after three empty places in a row or one full
    // lap. SN 1 lies in a group based at 65530 of size 8, since (1 - 65530) mod 65536 = 7, but SN
    // 2 gives 8 and does not.
    for (int n = 0, pos = m_nCurFecPos; n < m_nFecPacketsNum && empty < 3; ++n, pos = (pos + 1) & (m_nFecPacketsNum - 1)) {
        TFecPQPacket& pair = m_pFecPQPackets[pos];
        if (!pair.tP.bUsed && !pair.tQ.bUsed) {
            empty++;
            continue;
        }
        empty = 0;
        if (static_cast<u16>(wSN - pair.wSN) < pair.byN) return &pair;
    }
    return nullptr;
}

s32 CRsRcvFec::RsGetFecAllUsed(u16 wSN) const {
    TFecPQPacket* pair = const_cast<CRsRcvFec*>(this)->FindPair(wSN);
    if (!pair) return 2;
    // 0 when both halves are held, 1 when only one is held, 2 when no stored pair covers wSN.
    return pair->tP.bUsed && pair->tQ.bUsed ? 0 : 1;
}

// TRUE means the caller should go on with the packet: every media packet and anything not judged
// here. Repair packets always return FALSE, because they are consumed here.
BOOL32 CRsRcvFec::RsFilterInsert(u8 byPayLoad, u16 wSeq, const u8* pData, u16 wLen) {
    if (!m_bCreate || !pData) return TRUE;
    if (wLen > kRsBufLen) {
        ZavPrintf("[RsFilterInsert] wLen = %d Exception \n", wLen);
        return FALSE;
    }
    if (wLen < 12) return TRUE;  // not ours to judge: the session drops it
    const u32 ssrc = vorl_get_be32(pData + 8);
    if (ssrc != m_dwSSRC) {
        RsResetBuf();
        m_dwSSRC = ssrc;
    }
    if (byPayLoad == kRsPayloadType) {
        // A repair packet too short for the FEC header gets values that fail the check below.
        const u8 n = wLen >= 24 ? pData[17] : 0;
        const u8 k = wLen >= 24 ? pData[19] : 0xFF;
        const u16 base = wLen >= 24 ? vorl_get_be16(pData + 12) : 0;
        if (n < kRsMinGroup || n > kRsMaxGroup || k > 1) {
            m_dwFecError++;  // not a repair packet of this scheme
            return FALSE;
        }
        const int mask = m_nFecPacketsNum - 1;
        const int pos = wSeq & mask;
        if (m_nCurFecPos < 0) {
            m_nCurFecPos = pos;
            m_nCurOrgPos = base & (m_nOrgPacketsNum - 1);
            m_wLastSN = base;
        }
        // Forward distance in the ring: mask means one behind. With 32 places, anything more than
        // 9 ahead counts as an error, and ten errors in a row reset.
        const int ahead = (pos - m_nCurFecPos) & mask;
        if (ahead == mask) return FALSE;  // the pair just before the current one: already passed
        if (ahead > m_nFecPacketsNum / 4 + 1) {
            ZavPrintf("[RsFilterInsert] Error %d , CurFecPos = %d , Pos = %d\n", m_dwFecError + 1, m_nCurFecPos, pos);
            if (++m_dwFecError >= 10) {
                ZavPrintf("[RsFilterInsert] insert Fec Packet Error big than 10 times ,Call RsResetBuf\n");
                RsResetBuf();
            }
            return FALSE;
        }
        m_dwFecError = 0;
        if (m_bRepeat && m_cbCallBack2 && pos != m_nCurFecPos) {
            // Everything missing between the packets taken so far and this pair's group.
            const u16 first = m_wLastSN;
            const u16 span = static_cast<u16>(base - first);
            for (u16 k = 0; span < static_cast<u16>(m_nOrgPacketsNum) && k < span; ++k) {
                const u16 sn = static_cast<u16>(first + k);
                TOrgPacket& o = m_pOrgPackets[sn & (m_nOrgPacketsNum - 1)];
                if (Holds(sn) || (o.bAsk && o.wSN == sn)) continue;
                o.bAsk = TRUE;
                o.wSN = sn;
                m_cbCallBack2(m_pContext2, sn, 0);
                if (!FindPair(sn)) m_cbCallBack2(m_pContext2, sn, 0);
            }
        }
        TFecPQPacket& pair = m_pFecPQPackets[pos];
        // A place used under another FEC SN belongs to an older pair, which is dropped.
        if ((pair.tP.bUsed || pair.tQ.bUsed) && pair.wFecSN != wSeq) ReleasePair(pair);  // an older pair's place
        TFecPacket& slot = k ? pair.tQ : pair.tP;
        if (slot.bUsed) {
            if (m_dwPrintFlag & kRsPrintInsert)
                ZavPrintf(k ? "[RsFilterInsert] Repeate Q Pos = %d OldSN = %d NewSN = %d\n"
                            : "[RsFilterInsert] Repeate P Pos = %d OldSN = %d NewSN = %d\n",
                          pos, pair.wFecSN, wSeq);
            return FALSE;
        }
        // Both halves of a pair must agree on base, size and length.
        if ((pair.tP.bUsed || pair.tQ.bUsed) && (pair.wSN != base || pair.byN != n || pair.wLen != wLen)) {
            m_dwFecError++;  // the two halves of one pair disagree
            return FALSE;
        }
        memcpy(slot.achBuf, pData, wLen);
        slot.bUsed = TRUE;
        slot.byI = k;
        pair.wLen = wLen;
        pair.wFecSN = wSeq;
        pair.wSN = base;
        pair.byN = n;
        pair.byK = k;
        RsCheckResume(pair);
        return FALSE;
    }
    const int pos = wSeq & (m_nOrgPacketsNum - 1);
    if (m_nCurFecPos >= 0) {
        // Far from the packets in hand: not stored, and too many in a row start afresh.
        const int away = (pos - m_nCurOrgPos) & (m_nOrgPacketsNum - 1);
        const int dist = away < m_nOrgPacketsNum - away ? away : m_nOrgPacketsNum - away;
        if (dist > m_nOrgPacketsNum / 3) {
            if (++m_dwRtpError >= 30) {
                ZavPrintf("[RsFilterInsert] insert error than 30 times, Call ResetBuf \n");
                RsResetBuf();
            }
            return TRUE;
        }
        m_dwRtpError = 0;
        // The current group passed by more than its size: ask once for what it still lacks.
        TFecPQPacket& cur = m_pFecPQPackets[m_nCurFecPos];
        if (m_bRepeat && m_cbCallBack2 && (cur.tP.bUsed || cur.tQ.bUsed) && !cur.bResume &&
            static_cast<s16>(wSeq - static_cast<u16>(cur.wSN + cur.byN)) > static_cast<s16>(cur.byN)) {
            for (int i = 0; i < cur.byN; ++i) {
                const u16 sn = static_cast<u16>(cur.wSN + i);
                TOrgPacket& m = m_pOrgPackets[sn & (m_nOrgPacketsNum - 1)];
                if (Holds(sn) || (m.bAsk && m.wSN == sn)) continue;
                m.bAsk = TRUE;
                m.wSN = sn;
                m_cbCallBack2(m_pContext2, sn, 1);
            }
        }
    }
    TOrgPacket& o = m_pOrgPackets[pos];
    // A place still holding another SN keeps it; the new packet is passed on but not stored.
    if (o.bUsed && o.wSN != wSeq) {
        if (m_dwPrintFlag & kRsPrintInsert)
            ZavPrintf("[RsFilterInsert] Repeate RTP Pos = %d OldSN = %d NewSN = %d\n", pos, o.wSN, wSeq);
    } else if (!o.bUsed) {
        memcpy(o.pchBuf, pData, wLen);
        o.wLen = wLen;
        o.wSN = wSeq;
        o.bUsed = TRUE;
        o.bAsk = FALSE;
    }
    // Each stored media packet may complete a group, so the covering pair is rechecked.
    if (TFecPQPacket* pair = FindPair(wSeq)) RsCheckResume(*pair);
    return TRUE;
}

// A pair is handled when nothing is missing, or when no more are missing than halves are held, in
// which case a rebuild is tried. Only a handled pair can move the current position.
void CRsRcvFec::RsCheckResume(TFecPQPacket& pair) {
    int missing = 0;
    for (int i = 0; i < pair.byN; ++i)
        if (!Holds(static_cast<u16>(pair.wSN + i))) missing++;
    const int parities = (pair.tP.bUsed ? 1 : 0) + (pair.tQ.bUsed ? 1 : 0);
    bool handled = pair.bResume;
    if (!handled && missing == 0) {
        pair.bResume = TRUE;
        handled = true;
    } else if (!handled && missing <= parities) {
        pair.bResume = TRUE;
        handled = true;
        if (m_bFecOn) {
            if (RsResume(pair))
                m_dwResSuc++;
            else
                ZavPrintf("[RsCheckResume] bResume failed ! \n");
        }
    } else if (!handled && parities == 2 && !pair.bAsk) {
        // More lost than the pair can rebuild: count it once and ask for the rest.
        pair.bAsk = TRUE;
        m_dwResFail++;
        m_dwNotResNum += static_cast<u32>(missing);
        if (m_dwPrintFlag & kRsPrintResume) ZavPrintf("Fail = %d , NotResNum = %d\n", m_dwResFail, m_dwNotResNum);
        for (int i = 0; m_bRepeat && m_cbCallBack2 && i < pair.byN; ++i) {
            const u16 sn = static_cast<u16>(pair.wSN + i);
            TOrgPacket& o = m_pOrgPackets[sn & (m_nOrgPacketsNum - 1)];
            if (Holds(sn) || (o.bAsk && o.wSN == sn)) continue;
            o.bAsk = TRUE;
            o.wSN = sn;
            m_cbCallBack2(m_pContext2, sn, 1);
        }
    }
    if (!handled) return;
    // A handled group at the current repair position frees its places and moves on.
    const int mask = m_nFecPacketsNum - 1;
    const int pos = static_cast<int>(&pair - m_pFecPQPackets);
    if (pos != m_nCurFecPos) {
        // Far ahead of the current pair: the ones in between are given up.
        const int g = pair.byN ? std::max(3, 32 / pair.byN) : 3;
        const int ahead = (pos - m_nCurFecPos) & mask;
        if (ahead <= g) return;
        // The position jumps 2G/3 pairs ahead, or stops at the nearest stored pair before
        // that place: the search for a packet's pair starts there and gives up after three
        // empty places, so it should start on a pair.
        const int jump = 2 * g / 3;
        int land = jump;
        while (land > 1 && !IsStored(m_pFecPQPackets[(m_nCurFecPos + land) & mask])) land--;
        if (!IsStored(m_pFecPQPackets[(m_nCurFecPos + land) & mask])) land = jump;
        const TFecPQPacket& reached = m_pFecPQPackets[(m_nCurFecPos + land) & mask];
        const u16 fromSN = m_wLastSN;
        const u16 ring = static_cast<u16>(m_nOrgPacketsNum);
        for (int k = 0; k < land; ++k) {
            TFecPQPacket& skipped = m_pFecPQPackets[(m_nCurFecPos + k) & mask];
            if (IsStored(skipped)) {
                FreeOrgRange(skipped.wSN, skipped.byN);
                const u16 end = static_cast<u16>(skipped.wSN + skipped.byN);
                // The last SN moves only forward, and by less than a ring, past each skipped
                // group.
                if (static_cast<u16>(end - m_wLastSN) < ring) m_wLastSN = end;
            }
            ReleasePair(skipped);
        }
        // The packets of the given-up groups go with them, up to where the pair reached
        // begins.
        if (IsStored(reached) && static_cast<u16>(reached.wSN - m_wLastSN) < ring) m_wLastSN = reached.wSN;
        // Every media packet from the old last SN to the new one is freed with the skipped groups.
        FreeOrgRange(fromSN, static_cast<u16>(m_wLastSN - fromSN));
        const int from = m_nCurFecPos;
        m_nCurFecPos = (m_nCurFecPos + land) & mask;
        m_nCurOrgPos = m_wLastSN & (m_nOrgPacketsNum - 1);
        if (m_dwPrintFlag & kRsPrintResume)
            ZavPrintf("[RsCheckResume] Clear FecPos<%d , %d> , RTPPos<%d %d> , NextFecSN = %d , NextRtpSN = %d\n", from,
                      m_nCurFecPos, from, m_nCurOrgPos, m_nCurFecPos, m_wLastSN);
        return;
    }
    // The current pair's packets are freed, and the next group is expected to start right after
    // it.
    for (int i = 0; i < pair.byN; ++i) {
        TOrgPacket& o = m_pOrgPackets[static_cast<u16>(pair.wSN + i) & (m_nOrgPacketsNum - 1)];
        if (o.wSN == static_cast<u16>(pair.wSN + i)) o.bUsed = o.bAsk = FALSE;
    }
    m_wLastSN = static_cast<u16>(pair.wSN + pair.byN);
    m_nCurOrgPos = m_wLastSN & (m_nOrgPacketsNum - 1);
    ReleasePair(pair);
    m_nCurFecPos = (m_nCurFecPos + 1) & (m_nFecPacketsNum - 1);
    if (m_dwPrintFlag & kRsPrintResume)
        ZavPrintf("[RsCheckResume] CurFecPos = %d , m_nCurOrgPos = %d , RtpSN<%d , %d>\n", m_nCurFecPos, m_nCurOrgPos,
                  pair.wSN, m_wLastSN);
}

BOOL32 CRsRcvFec::RsResume(TFecPQPacket& pair) {
    TRSFecGroup& g = m_tRSFecGroup;
    // The repair length minus its 16 extra header bytes: a 124-byte repair packet gives 108-byte
    // records.
    const size_t recLen = static_cast<size_t>(pair.wLen - 16);
    int lost[2];
    int nLost = 0;
    for (int i = 0; i < pair.byN; ++i) {
        const u16 sn = static_cast<u16>(pair.wSN + i);
        if (!Holds(sn)) {
            if (nLost == 2) {
                ZavPrintf("[RsResume] Error nLostNum = %d\n", nLost + 1);
                return FALSE;
            }
            lost[nLost++] = i;
            continue;
        }
        const TOrgPacket& o = m_pOrgPackets[sn & (m_nOrgPacketsNum - 1)];
        if (static_cast<size_t>(o.wLen - 4) > recLen) return FALSE;  // longer than the group's records
        MakeRecord(g.m_pbyBit[i], o.pchBuf, o.wLen);
        // Zero padded exactly as the sender padded shorter packets, so the parities match.
        memset(g.m_pbyBit[i] + o.wLen - 4, 0, recLen - (o.wLen - 4));
    }
    if (nLost == 0) return TRUE;
    u8* p = g.m_pbyP;
    u8* q = g.m_pbyQ;
    if (pair.tP.bUsed) RecordFromRepair(p, pair.tP.achBuf, pair.wLen);
    if (pair.tQ.bUsed) RecordFromRepair(q, pair.tQ.achBuf, pair.wLen);
    // Remove the received packets from the parities.
    for (int i = 0; i < pair.byN; ++i) {
        if (i == lost[0] || (nLost == 2 && i == lost[1])) continue;
        if (pair.tP.bUsed) vorl_gf256_mul_add(p, g.m_pbyBit[i], 1, recLen);
        if (pair.tQ.bUsed) vorl_gf256_mul_add(q, g.m_pbyBit[i], static_cast<u8>(i + 1), recLen);
    }
    const int a = lost[0];
    u8* da = g.m_pbyBit[a];
    // With one loss, P' is the record itself. Otherwise Q' = (a+1)·Da, so for a = 2 Da is Q' times
    // the inverse of 3.
    if (nLost == 1) {
        if (pair.tP.bUsed) {
            memcpy(da, p, recLen);
        } else {
            memcpy(da, q, recLen);
            vorl_gf256_scale(da, vorl_gf256_div(1, static_cast<u8>(a + 1)), recLen);
        }
    } else {
        // P' = Da ^ Db, Q' = (a+1)Da ^ (b+1)Db: Da = (Q' ^ (b+1)P') / ((a+1) ^ (b+1)).
        const int b = lost[1];
        u8* db = g.m_pbyBit[b];
        // Q' ^ (b+1)P' = ((a+1) ^ (b+1))·Da. Because a ≠ b that factor is nonzero. Db is then P' ^
        // Da.
        memcpy(da, q, recLen);
        vorl_gf256_mul_add(da, p, static_cast<u8>(b + 1), recLen);
        vorl_gf256_scale(da, vorl_gf256_div(1, static_cast<u8>((a + 1) ^ (b + 1))), recLen);
        memcpy(db, p, recLen);
        vorl_gf256_mul_add(db, da, 1, recLen);
    }
    for (int n = 0; n < nLost; ++n) {
        const int i = lost[n];
        const u8* rec = g.m_pbyBit[i];
        const u32 word = vorl_get_be32(rec);
        const u16 len = static_cast<u16>(word & 0xFFFF);
        const u16 sn = static_cast<u16>(pair.wSN + i);
        // A rebuilt length outside the header size, the buffer or the record is rejected before
        // any copy.
        if (len < 12 || len > kRsBufLen || static_cast<size_t>(len - 4) > recLen) {
            ZavPrintf("[RsSetRtpHdr] SN = %d , baseSN = %d\n", sn, pair.wSN);
            return FALSE;
        }
        TOrgPacket& o = m_pOrgPackets[sn & (m_nOrgPacketsNum - 1)];
        u8* out = o.pchBuf;
        // Version 2 with the padding and extension bits; the CSRC count is left 0 and the SSRC is
        // the receiver's current one.
        out[0] = static_cast<u8>(0x80 | ((word >> 31) & 1) << 5 | ((word >> 30) & 1) << 4);
        out[1] = static_cast<u8>(((word >> 23) & 1) << 7 | ((word >> 16) & 0x7F));
        vorl_put_be16(out + 2, sn);
        memcpy(out + 4, rec + 4, 4);
        vorl_put_be32(out + 8, m_dwSSRC);
        memcpy(out + 12, rec + 8, static_cast<size_t>(len - 12));
        o.wLen = len;
        o.wSN = sn;
        o.bUsed = TRUE;
        o.bAsk = FALSE;
        m_dwResumNum++;
        if (m_cbCallBack) {
            // The receiver parses in place; the ring keeps its own copy intact.
            u8 copy[kRsBufLen];
            memcpy(copy, out, len);
            // A zero address marks a rebuilt packet that came from no network source.
            m_cbCallBack(copy, len, m_pContext, TAddr{0, 0});
        }
    }
    return TRUE;
}

}  // namespace zav
