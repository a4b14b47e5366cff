/*
 * zav_rtp.h - the legacy RTP session: builds wire packets from TRtpPack records, keeps a
 * copy of each numbered packet in the retransmission loop buffer (RLB), hands packets to
 * the media stage's data chain at once or through a send queue, answers retransmission
 * requests from the RLB, and parses received packets in place.
 *
 * Lock: m_tSynLock serialises Create, FreeBuf, Write, ResetRSFlag, DealRSQBackQuest and
 * SendTimerProc. Order: this lock, then the RTCP session's; the send manager's before it.
 * The receive counters are atomics: the receive path adds, the RTCP thread reads.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_RTP_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_RTP_H

#include <atomic>

#include "hux/include/hux.h"
#include "source/media/zav_impl/zav_platform.h"
#include "source/media/zav_impl/zav_records.h"
#include "source/media/zav_impl/zav_rsfec.h"
#include "source/os/vorl_types.h"

typedef struct vorl_media vorl_media_t;
typedef struct vorl_pkt vorl_pkt_t;

namespace zav {

class CZavRtcp;
struct tagRtpRSQ;
typedef struct tagRtpRSQ TRtcpSDESRSQ;

constexpr s32 kMaxRtpPackSize = 1468;  /* header + extension + payload */
constexpr s32 kRtpBufSize = 1480;      /* assembly, resend and RLB slot buffers */
constexpr s32 kRtpFixedHeadLen = 12;
constexpr s32 kMaxExtWords = 3;
constexpr s32 kMaxRcvPayload = 8192;
constexpr s32 kLoopBufUnits = 400;
constexpr s32 kRcvOverhead = 28;       /* IP + UDP bytes counted per received packet */
constexpr s32 kMaxRsqResend = 96;
constexpr u32 kDefaultAvgPackSize = 1450;

/* Print-flag bits of the sessions. */
constexpr u32 kPrintSend = 0x2;
constexpr u32 kPrintRecv = 0x4;
constexpr u32 kPrintRecvPacket = 0x4000;

typedef void (*PRCVPROC)(TRtpPack* pRtpPack, uintptr_t context);
typedef void (*RAwRTPTRANSPROC)(u8* pBuf, u32 dwSize);

/* Send adaptor: hands packets to the data chain of the media stage it wraps. */
class CZavSocket {
public:
    explicit CZavSocket(vorl_media_t* media) : trans(media) {}
    /* 0, or (u16)-1 when the packet could not be handed over. */
    u16 SendTo(u8* pBuf, s32 nSize, u32 flags);
    /* SendTo in two steps, for a packet built straight into the pooled packet: Alloc
     * gives a stamped packet of nSize bytes from the instance's pool (null: none, or no
     * stage); Submit hands it to the chain and drops the reference, as SendTo does. */
    vorl_pkt_t* Alloc(s32 nSize);
    u16 Submit(vorl_pkt_t* pkt, u32 flags);

    vorl_media_t* trans;
};

/* Send queue: a ring of equal units, each an s32 length and one record. */
class CZavLoopBuf {
public:
    CZavLoopBuf() = default;
    ~CZavLoopBuf() { FreeBuf(); }
    CZavLoopBuf(const CZavLoopBuf&) = delete;
    CZavLoopBuf& operator=(const CZavLoopBuf&) = delete;

    u16 Create(s32 nUintBufLen, s32 nUnitBufNum);
    u16 Write(const u8* pBuf, s32 nBufSize);
    u16 Read(u8* pBuf, s32& nBufSize);
    /* Write in two steps, for a record built in place: the unit's record room for
     * nBufSize bytes (null when full or the size does not fit), then Commit with the
     * same size. */
    u8* Reserve(s32 nBufSize);
    void Commit(s32 nBufSize);
    /* Read without the copy: the oldest record where it lies (0, or Read's errors), kept
     * until Pop. */
    u16 Peek(const u8*& pBuf, s32& nBufSize) const;
    void Pop();
    void Clear();
    u16 FreeBuf();
    s32 GetUsedUnits() const { return m_nUintBufLen ? m_nSubLen / m_nUintBufLen : 0; }

private:
    u8* m_pBuf = nullptr;
    s32 m_nBufLen = 0;
    s32 m_nUintBufLen = 0;
    s32 m_nReadPos = 0;
    s32 m_nWritePos = 0;
    s32 m_nSubLen = 0;
};

/* One RLB slot. */
typedef struct tagLRSPacketInfo {
    u32 m_dwTS;
    u16 m_wSN;
    u8* m_pbyBuff;
    s32 n_nDataSize;
} TLRSPacketInfo;

typedef struct tagAudioResendInfo {
    s32 m_nResendSpan;
    s32 m_nResendTimes;
} TAudioResendInfo;

class CZavRtp {
public:
    CZavRtp();
    virtual ~CZavRtp();
    CZavRtp(const CZavRtp&) = delete;
    CZavRtp& operator=(const CZavRtp&) = delete;

    u16 Create(u32 dwSSRC, BOOL32 bAllocLPBuf = FALSE, BOOL32 bVidPayload = FALSE);
    u16 SetTransport(void* trans);
    u16 SetRtcp(CZavRtcp* pRtcp);
    u16 SetCallBack(PRCVPROC pCallBackHandle, uintptr_t pContext);
    void SetRawTransHandle(RAwRTPTRANSPROC pRawTrans);
    RAwRTPTRANSPROC GetRawTransHandle() const { return m_pRawRtpTrans.load(std::memory_order_acquire); }
    void ResetSSRC(u32 dwSSRC) { m_dwSSRC = dwSSRC; }
    void setSeqNum(u16 wSeqNum) { m_wSeqNum = wSeqNum; }
    void ResetSeq() { m_wSeqNum++; }

    u16 Write(TRtpPack& tRtpPack, BOOL32 bSend = FALSE, BOOL32 bTrans = FALSE);
    /* Write of a payload given in two parts, nPrefixLen bytes at pPrefix and then the
     * TRtpPack's own (m_nPreBufSize is not used): a fragment with its own small header
     * is built where it is kept, without assembling it first. */
    u16 WritePrefixed(TRtpPack& tRtpPack, const u8* pPrefix, s32 nPrefixLen, BOOL32 bSend = FALSE);
    u16 SendBySize(s32 nTotalPackSize);
    u16 SendSize(s32 nTotalPackSize, s32* pnSendSize);
    u16 SendByPackNum(s32 nPackNum);
    u16 SetSendUseTimer(s32 nSendUseTimer, s32 nSendRate);
    void SendTimerProc(u32 dwCurrentTick);

    u16 ResetRSFlag(u16 wRLBUnitNum, BOOL32 bRepeatSnd);
    u16 DealRSQBackQuest(TRtcpSDESRSQ* ptRSQ);
    void DealData(u8* pBuf, s32 nSize, const TAddr& tAddr, BOOL32 bFec);
    static void RtpCallBackProc(u8* pBuf, s32 nSize, uintptr_t pContext, const TAddr& tRemoteAddr);

    u16 SetAudioResend(s32 nResendTimes, s32 nResendSpan);
    u32 GetAvgPackSize();
    u32 GetRecvdBytesInterval();
    u16 GetAdvancedSndInfo(TAdvancedSndInfo& tAdvancedSndInfo);
    void CleanLastPacket();
    void SetPrintFlag(u32 dwFlag);
    u16 CheckPackAvailabe(const TRtpPack* ptRtpPack, s32* pnHeadLen);
    u16 SaveIntoLPBuf(u8* pPacketBuf, s32 nPacketSize, BOOL32 bTrans = FALSE);

    u16 CreateRLB(s32 nUnitBufNum);
    u16 WriteRLB(u16 wSequence, u32 dwTimestamp, u8* pPacketBuf, s32 nPacketSize);
    u16 ReadRLBBySN(u8* pBuf, s32& nBufSize, u32 dwTimeStamp, u16 wSeqNum);
    s32 FindRLBByTS(u32 dwTimeStamp);
    u16 DirectSend(u8* pPackBuf, s32 nPackLen, u32 dwTimeStamp);

    u16 SetRemoteAddr(TRemoteAddr& tRemoteAddr);
    u16 GetRemoteAddr(TRemoteAddr& tRemoteAddr);
    u16 RemoveLocalAddr();
    u16 SetLocalAddr(u32, u16, BOOL32, BOOL32) { return 0; }
    u16 GetLocalAddr(u32*, u16*) { return 0; }
    u16 SetSrcAddr(u32, u16) { return 0; }
    u16 SetBCastOpt() { return 0; }
    u16 GetSndSocketInfo(TZavSndSocketInfo&) { return 0; }
    u16 SetMCastOpt(u32, u32, BOOL32);
    u16 FreeBuf();

    /* Accessors used by the RTCP session, the sender and tests. */
    u32 TakeRcvSize() { return m_dwRcvSize.exchange(0, std::memory_order_relaxed); }
    u32 GetRcvSize() const { return m_dwRcvSize.load(std::memory_order_relaxed); }
    u32 GetSSRC() const { return m_dwSSRC; }
    u16 GetSeqNum() const { return m_wSeqNum; }
    s32 GetRLBUnitNum() const { return m_nRLBUnitNum; }
    u32 GetTotalPackNum() const { return m_dwTotalPackNum; }
    u64 GetTotalSndBytes() const { return m_qwTotalSndBytes; }
    u32 GetRecvdRtpPackNum() const { return m_dwRecvdRtpPackNum.load(std::memory_order_relaxed); }
    u32 GetBadPackNum() const { return m_dwBadPackNum.load(std::memory_order_relaxed); }
    u64 GetTotalRcvBytes() const { return m_qwTotalRcvBytes.load(std::memory_order_relaxed); }
    BOOL32 IsSendUseTimer() const { return m_bSendUseTimer; }
    s32 GetCurSendCap() const { return m_nCurSendCap; }
    s32 GetQueuedPackNum() const;
    CRsSndFec& RsSndFec() { return m_pCRsSndFec; }
    CRsRcvFec& RsRcvFec() { return m_pCRsRcvFec; }

private:
    void ReleaseLocked();
    void ClearCounters();
    void Receive(u8* pBuf, s32 nSize, const TAddr& tAddr, BOOL32 bFec, BOOL32 bRebuilt);
    bool RlbEnabled() const { return m_bRepeatSend && m_nRLBUnitNum > 0 && m_atRLBPackets; }
    /* The slot count is a power of two. */
    TLRSPacketInfo& Slot(u16 wSN) { return m_atRLBPackets[wSN & static_cast<u32>(m_nRLBUnitNum - 1)]; }
    void StoreRLB(u16 wSN, u32 dwTS, const u8* pPacket, s32 nSize);
    void RepeatAudio(u32 dwTimeStamp);
    u16 HandOver(u8* pBuf, s32 nSize, u32 flags);
    u16 WriteParts(TRtpPack& tRtpPack, const u8* pPrefix, s32 nPrefixLen, BOOL32 bSend, BOOL32 bTrans);
    u16 FlushQueue(s32 nTotalPackSize, s32 nMaxRecords, s32* pnSendSize, const char* szErrFormat);

    std::atomic<u32> m_dwRcvSize{0};
    u16 m_wSeqNum = 0xFFFF;
    u32 m_dwPrintFlag = 0;
    CRsSndFec m_pCRsSndFec;
    CRsRcvFec m_pCRsRcvFec;
    CZavRtcp* m_pRtcp = nullptr;
    CZavSocket* m_pSocket = nullptr;
    CZavSocket* m_pAdditionMSocket = nullptr;
    CZavLoopBuf* m_pLoopBuf = nullptr;
    TAddr m_tLocalAddr{};
    TRemoteAddr m_tRemoteAddr{};
    u32 m_dwSSRC = 0;
    u32 m_dwRtpHeader[3] = {};
    u8* m_pPackBuf = nullptr;
    PRCVPROC m_pCallBack = nullptr;
    uintptr_t m_pContext = 0;
    BOOL32 m_bRepeatSend = FALSE;
    ZavLock m_tSynLock;
    u8* m_pRSPackBuf = nullptr;
    s32 m_nRLBUnitNum = 0;
    TLRSPacketInfo* m_atRLBPackets = nullptr;
    u8* m_pRLBBuf = nullptr;
    u16 m_wRLBLastSN = 0;
    u32 m_dwTotalPackNum = 0;
    /* Set by an operator's thread, read by the receive path. */
    std::atomic<RAwRTPTRANSPROC> m_pRawRtpTrans{nullptr};
    u64 m_qwTotalSndBytes = 0;
    std::atomic<u32> m_dwRecvdRtpPackNum{0};
    std::atomic<u64> m_qwTotalRcvBytes{0};
    std::atomic<u64> m_qwTotalRcvBytesPrior{0};
    std::atomic<u32> m_dwBadPackNum{0}; /* received packets dropped as malformed */
    BOOL32 m_bSendUseTimer = FALSE;
    u32 m_dwLastSendTick = 0;
    s32 m_nSendSizePerSend = 0;
    s32 m_nCurSendCap = 0;
    TAudioResendInfo m_tAudioResendInfo{};
    int m_nTrueSN = -1;
    int m_nTimes = 0;
};

/* The legacy stack's library-level start: nothing to do. */
u16 zav_vorlane_init(void);

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_RTP_H */
