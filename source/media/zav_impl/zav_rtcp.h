/*
 * zav_rtcp.h - the legacy RTCP session: sender-report data of its own stream, RFC 3550
 * receive statistics for up to 128 sources, the compound report sent every 5 seconds
 * (SR or RR, SDES CNAME, SDES TOOL with the receive rate, BYE after a collision), the
 * retransmission request (RSQ) and the private statistics exchange.
 *
 * Lock: m_tLock guards the own-stream data, the source table and the send buffers. The
 * receive path takes it only around source-table changes and releases it before it calls
 * into the RTP session, whose lock comes first.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_RTCP_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_RTCP_H

#include <atomic>

#include "hux/include/hux.h"
#include "source/media/zav_impl/zav_platform.h"
#include "source/media/zav_impl/zav_records.h"
#include "source/os/vorl_types.h"

namespace zav {

class CZavRtp;
class CZavSocket;

// This is the size of each of the three buffers Create allocates, and the capacity the packet
// builders write into.
constexpr s32 kRtcpBufSize = 1460;
// This is the number of slots in the source table; once all are used, a new source replaces slot
// 0.
constexpr s32 kMaxRtcpSources = 128;
// This is the most report blocks the 5-bit count field can state.
constexpr s32 kMaxReportBlocks = 31;
// A TOOL item counts as carrying the peer's receive figure only when its first value word equals
// this.
constexpr u32 kRtcpToolMagic = 112358;
// A 4-byte header, the SSRC word and the 32-byte RSQ item.
constexpr s32 kRsqPacketLen = 40;
// This keeps a request's item length, the data plus 2, within one octet.
constexpr s32 kPrivMaxRequestData = 253;
// These are the eight words an answer appends after the echoed data.
constexpr s32 kPrivAnswerStatLen = 32;
// This bit of the print flag makes DealTimer print the receive figure.
constexpr u32 kPrintCalRcv = 1u << 19;

enum TRtcpType : u8 { RTCP_SR = 200, RTCP_RR = 201, RTCP_SDES = 202, RTCP_BYE = 203, RTCP_APP = 204 };
enum TRtcpSDesType : u8 {
    RTCP_SDES_END = 0,
    RTCP_SDES_CNAME = 1,
    RTCP_SDES_NAME = 2,
    RTCP_SDES_EMAIL = 3,
    RTCP_SDES_PHONE = 4,
    RTCP_SDES_LOC = 5,
    RTCP_SDES_TOOL = 6,
    RTCP_SDES_NOTE = 7,
    RTCP_SDES_PRIV = 8,
};
// These are the code octets of the private item: a request sent by a sender and an answer sent by
// a receiver.
enum : u8 { RTCP_SDES_PRIV_REQUEST = 1, RTCP_SDES_PRIV_ACK = 2 };

// NTP time: seconds in msdw and a 2^-32 fraction in lsdw.
typedef struct tagUint64 {
    u32 msdw;
    u32 lsdw;
} TUint64;

typedef struct tagRtcpSR {
    TUint64 m_tNNTP;
    u32 m_dwRTP;
    u32 m_nPackets;
    u32 m_nBytes;
} TRtcpSR;

// One report block, held in host order both when sent and when received.
typedef struct tagRtcpRR {
    u32 m_dwSSRC;
    u32 m_nFLost; /* fraction << 24 | cumulative lost */
    u32 m_nExtMaxSeq;
    u32 m_nJitter;
    // LSR and DLSR are in 1/65536 s, taken from the middle 32 bits of NTP time.
    u32 m_dwLSR;
    u32 m_dwDLSR;
} TRtcpRR;

typedef struct tagRtcpSDES {
    u8 m_byType;
    u8 m_byLength;
    // 256 bytes hold a 255-byte value plus a terminator.
    char m_szValue[256];
} TRtcpSDES;

typedef struct tagRtpSource {
    // This field is 16 bits so sequence differences wrap like the wire field; higher cycles are
    // kept in m_nCycles.
    u16 m_nMaxSeq;
    // The wrap count times 65536, added to m_nMaxSeq to form the extended sequence.
    u32 m_nCycles;
    u32 m_nBaseSeq;
    // The expected next number after a dropped jump, or 65537 when none is pending.
    u32 m_nBadSeq;
    // The number of consecutive packets still needed before the source is counted; 0 once the
    // source is validated.
    u32 m_nProbation;
    u32 m_nReceived;
    // Totals at the last report block, used for per-interval loss.
    u32 m_nExpectedPrior;
    u32 m_nReceivedPrior;
    u32 m_nTransit;
    u32 m_nJitter; /* x 16 */
    // Separate totals for GetStatisLost, so using it does not disturb report intervals.
    u32 m_nStatisExpectedPrior;
    u32 m_nStatisReceivedPrior;
} TRtpSource;

typedef struct tagRtcpInfo {
    // Set by BYE together with SSRC 0; such entries get no updates, and their slot can be reused.
    s32 m_nInvalid;
    // Set when a packet arrives and cleared when a report block is built, so only sources heard
    // from since the last report get a block.
    BOOL32 m_bActive;
    TRtpSource m_tSrc;
    u32 m_dwSSRC;
    // The local middle NTP time when the last SR arrived, or 0 if none has arrived.
    u32 m_dwLSRMyTime;
    TRtcpSR m_tSR;
    // The block this side sends about the source, including the LSR from its last SR.
    TRtcpRR m_tToRR;
    // The latest block the source sent about this stream.
    TRtcpRR m_tFromRR;
    TRtcpSDES m_tCName;
} TRtcpInfo;

typedef struct tagRtcpInfoList {
    s32 m_nSessionNum;
    TRtcpInfo m_tRtcpInfo[kMaxRtcpSources];
} TRtcpInfoList;

typedef struct tagMyInfo {
    // TRUE once UpdateSend has counted a packet since the last report; it selects SR over RR.
    BOOL32 m_bActive;
    s32 m_nCollision; /* 0 none, 1 detected, 2 BYE sent */
    u32 m_dwSSRC;
    u32 m_dwTimestamp;
    TRtcpSR m_tSR;
    TRtcpSDES m_tCName;
    TRtcpSDES m_tTool;
} TMyInfo;

// A private SDES item before sending: type, length, prefix length, code octet, and up to 254 value
// bytes.
typedef struct tagSdesPrivItem {
    u8 m_byType;
    u8 m_bylength;
    u8 m_byPrefixLength;
    u8 m_byPrefixString;
    u8 m_byaValueString[254];
} TSdesPrivItem;

/* The RSQ item; its memory image is the wire item, fields in network order. */
typedef struct tagRtpRSQ {
    u8 m_byType;
    u8 m_byLength;
    u8 m_abyReserved1[2];
    u32 m_dwRtpIP;
    u16 m_wRtpPort;
    u8 m_byRSQType;
    u8 m_byPackNum;
    u16 m_wStartSeqNum;
    u8 m_abyReserved2[2];
    u32 m_dwTimeStamp;
    u8 m_byMaskBit[12];
} TRtcpSDESRSQ;
static_assert(sizeof(TRtcpSDESRSQ) == 32 && offsetof(TRtcpSDESRSQ, m_wRtpPort) == 8 &&
                  offsetof(TRtcpSDESRSQ, m_wStartSeqNum) == 12 && offsetof(TRtcpSDESRSQ, m_byMaskBit) == 20,
              "RSQ item is its 32-byte wire image");
static_assert(sizeof(TSdesPrivItem) == 258, "private item");

typedef struct tagBuffer {
    // On entry to a Create...Packet method this is the capacity, and on return the written length;
    // 0 means there is nothing to send.
    u32 m_dwLen;
    u8* m_pBuf;
} TBuffer;

typedef struct tagRtcpHeader {
    u32 m_dwBits;
    u32 m_dwSSRC;
} TRtcpHeader;

// Receive counters supplied by the owner's callback when a private request is answered.
typedef struct tagNetRcvField {
    u32 m_dwPackRecvd;
    u32 m_dwPhyPackLost;
} TNetRcvField;

// Receives the data of a private answer: the echoed request data followed by 32 statistics bytes.
typedef void (*RTCPCALLBACK)(u8* pBuf, u32 dwLen, uintptr_t pContext);
typedef void (*GetNetRcvFieldCb)(TNetRcvField* ptField, uintptr_t pContext);

typedef struct tagRtcpCallback {
    RTCPCALLBACK m_pRtcpCallback;
    uintptr_t m_pContext;
} TRtcpCallback;

typedef struct tagNetrcvCB {
    GetNetRcvFieldCb m_pGetNetRcvFieldCb;
    uintptr_t m_pContext;
} TNetrcvCB;

// Create must come before DealTimer and the send methods, and a transport must be set for anything
// to go out. RtcpDataCallBack feeds received packets to DealData, and UpdateSend and UpdateRcv
// feed the statistics from the RTP path.
class CZavRtcp {
public:
    CZavRtcp() = default;
    virtual ~CZavRtcp();
    CZavRtcp(const CZavRtcp&) = delete;
    CZavRtcp& operator=(const CZavRtcp&) = delete;

    u16 Create(u32 dwSSRC);
    u16 SetRtp(CZavRtp* pRtp);
    u16 SetSendingStatus(bool bSending);
    u16 ResetSSRC(u32 dwSSRC);
    u16 SetTransport(void* trans);
    u16 SetRtcpCallback(RTCPCALLBACK pCallback, uintptr_t pContext);
    u16 SetGetNetRcvCallback(GetNetRcvFieldCb pCallback, uintptr_t pContext);
    void SetPrintFlag(u32 dwFlag) { m_dwPrintFlag = dwFlag; }

    u16 UpdateSend(s32 nSendDataSize, u32 dwTimeStamp);
    u16 UpdateRcv(u32 dwSSRC, u32 dwLocalTimestamp, u32 dwTimestamp, u16 wSequence);
    u16 DealTimer();
    void DealData(u8* pBuf, s32 nBufSize, const TAddr& tRemoteAddr);
    static void RtcpDataCallBack(u8* pBuf, s32 nBufSize, uintptr_t pContext, const TAddr& tRemoteAddr);

    u16 SendRSQ(TRtcpSDESRSQ& tRSQ);
    u16 SendRtcpStatisReq(u8* pBuf, u16 wLen, u32 dwTargetIp = 0, u16 wTargetPort = 0);
    u16 SendSdesPrivPacket(TSdesPrivItem& tItem, u32 dwTargetIp = 0, u16 wTargetPort = 0);

    u16 SetLocalAddr(u32, u16, BOOL32) { return 0; }
    u16 GetLocalAddr(u32*, u16*) { return 0; }
    u16 RemoveLocalAddr() { return 0; }
    u16 SetSrcAddr(u32, u16) { return 0; }
    u16 SetMCastOpt(u32, u32, BOOL32) { return 0; }
    u16 SetBCastOpt() { return 0; }
    u16 GetSndSocketInfo(TZavSndSocketInfo&) { return 0; }
    u16 SetRemoteAddr(TRemoteAddr& tRemoteAddr);
    u16 GetRemoteAddr(TRemoteAddr& tRemoteAddr);

    /* Builds the compound report into the buffer; the length becomes the report's. */
    void CreateRTCPPacket(TBuffer* ptBuf);
    void CreateCustomRTCPPacket(TBuffer* ptBuf, TRtcpSDESRSQ& tRSQ);
    void CreatePrivRtcpPacket(TBuffer* ptBuf, TSdesPrivItem& tItem);
    TUint64 GetNNTPTime();

    /* Inspection (tests, the owner's status). */
    TRtcpInfo* GetRtcpInfo(u32 dwSSRC);
    s32 GetSessionNum() const { return m_tRtcpInfoList.m_nSessionNum; }
    s32 GetCollision() const { return m_tMyInfo.m_nCollision; }
    u32 GetCalSize() const { return m_dwCalSize; }
    u32 GetSSRC() const { return m_tMyInfo.m_dwSSRC; }
    const TMyInfo& GetMyInfo() const { return m_tMyInfo; }
    u32 GetBadPackNum() const { return m_dwBadPackNum.load(std::memory_order_relaxed); }
    u64 GetRtcpInTimeStamp() const { return m_qwRtcpInTimeStamp; }

private:
    void FreeBuf();
    void StartClock();
    u32 ElapsedMs();
    static u32 Middle(const TUint64& t) { return (t.msdw << 16) + (t.lsdw >> 16); }
    void InitSeq(TRtpSource& src, u16 wSeq);
    BOOL32 UpdateSeq(TRtcpInfo& info, u16 wSeq, u32 dwArrival, u32 dwTs);
    TRtcpInfo* AddRtcpInfo(const TRtcpInfo& info);
    TRtcpInfo* FindOrAddSource(u32 dwSSRC, u32 dwProbation, bool* pbNew);
    void GetStatisLost(TRtcpInfo& info, u32* pdwRecv, u32* pdwExpt);
    void FillReportBlock(TRtcpInfo& info, u8* p, u32 dwNowMiddle);
    void ProcessRTCPPacket(u8* pBody, s32 nLen, u8 byType, s32 nCount, TUint64 tNow);
    void ProcessReport(u8* pBody, s32 nLen, u8 byType, s32 nCount, TUint64 tNow);
    void ProcessSdes(u8* pBody, s32 nLen, s32 nCount);
    void ParsePacketrequest(const u8* pItem, u32 dwLen, u32 dwSSRC);
    u16 HandOver(u8* pBuf, s32 nSize, u32 flags);

    // Owned by this object; SetTransport replaces it, and the destructor deletes it.
    CZavSocket* m_pSocket = nullptr;
    u32* m_pdwBuf = nullptr;
    u32 m_dwPrintFlag = 0;
    // A sender reads report blocks and private answers; a receiver stores SR times and answers
    // private requests.
    bool m_sending = false;
    TAddr m_tLocalAddr{};
    TRemoteAddr m_tRemoteAddr{};
    TMyInfo m_tMyInfo{};
    TRtcpInfoList m_tRtcpInfoList{};
    // NTP seconds when the clock started; 0 until StartClock first runs.
    u32 m_nStartTime = 0;
    u32 m_nStartMilliTime = 0;
    CZavRtp* m_pRtp = nullptr;
    u32* m_pCustomBuf = nullptr;
    ZavLock m_tLock;
    TAddr m_tRecvdRemoteAddr{};
    TRtcpCallback m_tRtcpCb{};
    u8* m_pbyRtcpStatisBuf = nullptr;
    // The receive figure for the TOOL item, recomputed on each DealTimer.
    u32 m_dwCalSize = 0;
    TNetrcvCB m_tNetrcvCB{};
    // Microseconds when the last RTCP data arrived. Private answers echo it together with the
    // answer's own send time from m_qwRtcpOutTimeStamp.
    u64 m_qwRtcpInTimeStamp = 0;
    u64 m_qwRtcpOutTimeStamp = 0;
    [[maybe_unused]] u32 m_dwRtcpRcvdPackNum = 0; /* kept for the record layout; nothing counts it */
    std::atomic<u32> m_dwBadPackNum{0}; /* received parts dropped as malformed */
};

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_RTCP_H */
