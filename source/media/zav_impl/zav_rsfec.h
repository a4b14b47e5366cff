/*
 * zav_rsfec.h - the legacy P/Q FEC: over groups of 3..40 consecutive RTP packets the
 * sender sends two repair packets of payload type 127, P (byte-wise XOR) and Q (the
 * GF(2^8) sum of each packet times its position + 1); the receiver keeps rings of
 * received packets and repair pairs and rebuilds up to two lost packets of a group.
 * Each RTP session embeds one sender and one receiver; nothing in the library creates
 * them, so every session step that depends on them being created does nothing.
 *
 * Field: GF(2^8) over 0x11D (source/common/vorl_gf256.h), shared with the
 * application-layer FEC.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_RSFEC_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_RSFEC_H

#include "source/media/zav_impl/zav_records.h"
#include "source/os/vorl_types.h"

namespace zav {

constexpr s32 kRsMinGroup = 3;
constexpr s32 kRsMaxGroup = 40;
constexpr s32 kRsBufLen = 1480;
constexpr s32 kRsRepairMax = kRsBufLen + 12;
constexpr u8 kRsPayloadType = 127;
constexpr u32 kRsPrintSnd = 0x100;
constexpr u32 kRsPrintAdapt = 0x200;
constexpr u32 kRsPrintInsert = 1u << 19;
constexpr u32 kRsPrintResume = 1u << 20;

/* Static tables of the scheme. Loss thresholds are fractions lost in 1/256; time
 * thresholds are round-trip times in ms; the group size falls as loss and delay rise,
 * so that the repair share (2 / (N + 2)) grows with the loss it has to cover. */
struct CRsCal {
    static const u8* s_byLog;
    static const u8* s_byALog;
    static const u8 s_byLostRank[11];
    static const u16 s_wTimeRank[4];
    static const u8 s_byDataNum[4][11];
};

typedef BOOL32 (*ChangeRate)(uintptr_t pContext, u32 dwRate);
typedef void (*PCALLBACK)(u8* pBuf, s32 nSize, uintptr_t pContext, const TAddr& tAddr);
typedef void (*PRSQCALLBACK)(uintptr_t pContext, u16 wSN, char byTimes);

typedef struct tagRSFecGroup {
    u16 m_wMaxDataPayloadLen;
    u16 m_wBaseSN;
    u32 m_dwSSRC;
    u16 m_wFecSN;
    u32 m_wFecTS;
    u8 m_byIndex;
    u8 m_byDataPackNum;
    u8* m_pbyBit[kRsMaxGroup];
    u8* m_pbyP;
    u8* m_pbyQ;
} TRSFecGroup;

typedef struct tagBandData {
    u32 dwRealBand;
    u32 dwNoIPBand;
    u32 dwRepeatBand;
    u32 dwRedun;
} TBandData;

typedef struct tagBand {
    u32 dwInitBand;
    u32 dwcodecrate;
    TBandData tOldBandData;
    TBandData tNewBandData;
    TBandData tCalBandData;
    u8 byFrameRate;
} TBand;

enum TDownStatus { em_Init = 0, em_Downing = 1 };

typedef struct tagLostTimeData {
    u8 byLostCurrentRank;
    u8 byLostSmallRank;
    u8 byLostBigRank;
    u8 byLostLastDecCnt;
    u8 byLostLastIncCnt;
    u8 byTimeCurrentRank;
    u8 byTimeSmallRank;
    u8 byTimeBigRank;
    u8 byTimeDecCnt;
    u8 byTimeIncCnt;
    u16 wN;
    u32 dwSSRC;
    u32 dwDecBand;
    u32 byZeroCount;
    TDownStatus emDownStatus;
    u32 dwRcvBand;
    u32 dwCount;
} TLostTimeData;

class CRsSndFec {
public:
    CRsSndFec() = default;
    ~CRsSndFec() { RsDestroy(); }
    CRsSndFec(const CRsSndFec&) = delete;
    CRsSndFec& operator=(const CRsSndFec&) = delete;

    /* 0, 1 (memory) or 2 (group size outside 3..40). */
    u16 RsCreate(s32 nPacketNum, u32 dwInitBand, u8 byFrameRate, uintptr_t pContext, ChangeRate pFunc);
    void RsSetSndInfo(u32 dwBand, u8 byFrameRate);
    void RsDestroy();
    void RsStop() { m_bCreate = FALSE; }
    BOOL32 IsCreated() const { return m_bCreate; }
    void SetPrintFlag(u32 dwFlag) { m_dwPrintFlag = dwFlag; }
    /* The peer's receive rate in bytes per second, from its RTCP TOOL item; while the
     * rate is being lowered a higher report raises the remembered receive band. */
    void SetPeerRcvRate(u32 dwRate);
    u32 GetPeerRcvRate() const { return m_dwRcvBand; }

    /* Takes one packet the session wrote (wLen bytes, header included): 1 when the
     * group is complete and its P and Q are ready (RsGetP / RsGetQ), else 0. */
    s32 RsFecRtpPacket(const u8* pData, u16 wLen);
    const u8* RsGetP() const { return m_tRSFecGroup.m_pbyP; }
    const u8* RsGetQ() const { return m_tRSFecGroup.m_pbyQ; }
    u16 RsGetFecLen() const { return static_cast<u16>(m_tRSFecGroup.m_wMaxDataPayloadLen + 12); }
    s32 GroupSize() const { return m_tRSFecGroup.m_byDataPackNum; }

    /* Rate adaptation from a report block about our own stream. */
    void RsOnReportBlock(u8 byFractionLost, u32 dwLSR, u32 dwDLSR, u32 dwNowMiddle, u32 dwOwnSSRC);
    /* Every report (5 s): per-second band figures. */
    void RsUpdateBand();
    void RsAddRepeatBytes(u32 dwBytes) { m_tBand.tNewBandData.dwRepeatBand += dwBytes; }
    /* 0 no change, else the adopted group size (0xFF for a rank out of range). */
    u8 RsUpdateLostTime(u8 byFractionLost, u32 dwRttMs, u32 dwSSRC);

private:
    void RsFecCalPAndQ();
    void RsSetFecRtpHdr(u8* pPacket, const u8* pRecord, BOOL32 bQ);
    void ChangeGroupSize(u8 byN);

    TRSFecGroup m_tRSFecGroup{};
    BOOL32 m_bChanged = FALSE;
    int m_nNewPacketNum = 0;
    u32 m_dwPrintFlag = 0;
    TBand m_tBand{};
    u32 m_dwRcvBand = 0;
    TLostTimeData m_tLostTime{};
    uintptr_t m_pContext = 0;
    ChangeRate m_pFunc = nullptr;
    BOOL32 m_bCreate = FALSE;
};

typedef struct tagOrgPacket {
    u16 wLen;
    BOOL32 bUsed;
    u16 wSN;
    u8 pchBuf[kRsBufLen];
    BOOL32 bAsk;
} TOrgPacket;

typedef struct tagFecPacket {
    BOOL32 bUsed;
    u8 byI;
    u8 achBuf[kRsRepairMax];
} TFecPacket;

typedef struct tagFecPQPacket {
    u16 wLen;
    u16 wFecSN;
    u16 wSN;
    u8 byN;
    u8 byK;
    BOOL32 bResume;
    BOOL32 bAsk;
    TFecPacket tP;
    TFecPacket tQ;
} TFecPQPacket;

class CRsRcvFec {
public:
    CRsRcvFec() = default;
    ~CRsRcvFec() { RsDestroy(); }
    CRsRcvFec(const CRsRcvFec&) = delete;
    CRsRcvFec& operator=(const CRsRcvFec&) = delete;

    /* 0, or 1 when memory is short. */
    u16 RsCreate(s32 nPacketNum, s32 nFecNum, uintptr_t pContext, uintptr_t pContext2, PCALLBACK cbCallBack,
                 PRSQCALLBACK cbCallBack2);
    void RsDestroy();
    void RsResetBuf();
    void RsSetRepeatAndFecOn(BOOL32 bRepeat, BOOL32 bFecOn) {
        m_bRepeat = bRepeat;
        m_bFecOn = bFecOn;
    }
    BOOL32 IsCreated() const { return m_bCreate; }
    void SetPrintFlag(u32 dwFlag) { m_dwPrintFlag = dwFlag; }

    /* TRUE: the caller goes on with the packet; FALSE: consumed (a repair packet, or
     * one refused). */
    BOOL32 RsFilterInsert(u8 byPayLoad, u16 wSeq, const u8* pData, u16 wLen);
    /* P or Q stored at a repair position. */
    BOOL32 RsGetFecUsed(s32 nPos) const;
    /* For the pair covering wSN: 0 both parities stored, 1 one, 2 no pair. */
    s32 RsGetFecAllUsed(u16 wSN) const;

    s32 OrgRingSize() const { return m_nOrgPacketsNum; }
    s32 FecRingSize() const { return m_nFecPacketsNum; }
    u32 ResumedPackets() const { return m_dwResumNum; }
    u32 ResumeSucceeded() const { return m_dwResSuc; }
    u32 ResumeFailed() const { return m_dwResFail; }
    u32 FecErrors() const { return m_dwFecError; }
    /* The current repair position (-1 before the first repair packet). */
    s32 CurFecPos() const { return m_nCurFecPos; }

private:
    TFecPQPacket* FindPair(u16 wSN);
    void RsCheckResume(TFecPQPacket& pair);
    BOOL32 RsResume(TFecPQPacket& pair);
    void ReleasePair(TFecPQPacket& pair);
    static bool IsStored(const TFecPQPacket& pair) { return pair.tP.bUsed || pair.tQ.bUsed; }
    /* Frees the packet places of wCount sequence numbers from wFirstSN (at most a ring). */
    void FreeOrgRange(u16 wFirstSN, u16 wCount);
    BOOL32 Holds(u16 wSN) const;

    TOrgPacket* m_pOrgPackets = nullptr;
    TFecPQPacket* m_pFecPQPackets = nullptr;
    TRSFecGroup m_tRSFecGroup{};
    int m_nOrgPacketsNum = 0;
    int m_nFecPacketsNum = 0;
    int m_nCurOrgPos = -1;
    int m_nCurFecPos = -1;
    u16 m_wLastSN = 0;
    u32 m_dwSSRC = 0;
    BOOL32 m_bCreate = FALSE;
    uintptr_t m_pContext = 0;
    PCALLBACK m_cbCallBack = nullptr;
    uintptr_t m_pContext2 = 0;
    PRSQCALLBACK m_cbCallBack2 = nullptr;
    u32 m_dwPrintFlag = 0;
    BOOL32 m_bRepeat = TRUE;
    BOOL32 m_bFecOn = TRUE;
    u32 m_dwResSuc = 0;
    u32 m_dwResFail = 0;
    u32 m_dwResumNum = 0;
    u32 m_dwNotResNum = 0;
    u32 m_dwFecError = 0;
    u32 m_dwRtpError = 0;
};

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_RSFEC_H */
