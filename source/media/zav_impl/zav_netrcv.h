/*
 * zav_netrcv.h - CZavNetRcv, the legacy receiver: owns one RTP and one RTCP session,
 * keeps the received packets of one stream in a ring sized from the buffering time and
 * hands finished frames to a frame callback.
 *
 * Lock: m_tLock (plain, not recursive) serialises the packet path against the setters
 * that change receive state; queries read without it. The frame callback runs with the
 * lock held and must not call back into the same receiver's locked operations.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_NETRCV_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_NETRCV_H

#include <stdio.h>

#include <atomic>
#include <vector>

#include "source/common/vorl_types.h"
#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_listbuf.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "source/media/zav_impl/zav_platform.h"
#include "source/media/zav_impl/zav_records.h"
#include "source/media/zav_impl/zav_rtcp.h"
#include "source/media/zav_impl/zav_rtp.h"
#include "source/media/zav_impl/zav_xorfec.h"

namespace zav {

/* Receiver result codes. */
enum : u16 {
    ERROR_NET_RCV_PARAM = 16100,
    ERROR_NET_RCV_NOMEMORY = 16102,
    ERROR_NET_RCV_NOCREATE = 16107,
    ERROR_DECRYPT_KEY = 16210,
};

constexpr u32 kRcvFrameHeadroom = 3080;
constexpr u32 kRcvDecryptBufLen = 8192;
/* Below this maximum frame size a receiver is taken for audio. */
constexpr u32 kRcvAudioFrameLimit = 8193;
/* MPEG frames are collected in one block of this size on the frame's last slot. */
constexpr u32 kRcvMpegBlockSize = 0x20000;
constexpr u32 kRcvMpegBlocks = 7;
/* The FEC ring of rebuilt group packets and the block size of both FEC pools. */
constexpr s32 kRcvFecRingLen = 256;
constexpr u32 kRcvFecBlockSize = 1500;
/* Largest admitted type-107 payload: the FEC packet header and 1400 protected bytes. */
constexpr s32 kRcvFecMaxPayload = 1408;
/* An H.264 frame carries at most this many packets: one u32 length each in its table. */
constexpr u32 kRcvH264MaxPackets = kH264TableLen / 4;
/* H.264 frames found from the bitstream instead of the timestamps (a peer variant): no
 * setting turns it on, the assembly stays for interworking tests. */
constexpr BOOL32 g_bH264NotDelimitedByTs = FALSE;

enum enLogRcvEnum : u32 {
    enLogFlag_Recv_Create = 1,
    enLogFlag_Recv_ParseError = 2,
    enLogFlag_Recv_LostPacket = 4,
    enLogFlag_Recv_LostFrame = 8,
    enLogFlag_Recv_CallBackVid = 16,
    enLogFlag_Recv_UnUse = 32,
    enLogFlag_Recv_ErrorInfo = 64,
    enLogFlag_Recv_RSCheck = 128,
    enLogFlag_Recv_TsCheck = 256,
    enLogFlag_Recv_FecPackInfo = 512,
    enLogFlag_Recv_FecFrameInfo = 1024,
    enLogFlag_Recv_FecCallBack = 2048,
    enLogFlag_Recv_FecError = 2048,
    enLogFlag_Recv_InsertFecData = 4096,
    enLogFlag_Recv_CallBackAud = 8192,
    enLogFlag_Recv_InsertPacket = 16384,
    enLogFlag_Recv_SocketCreate = 32768,
    enLogFlag_Recv_NetRcv = 65536,
    enLogFlag_Recv_NetRcvError = 131072,
    /* A mask, not a single bit: any of its bits enables the insert-failure lines. */
    enLogFlag_Recv_RepeatPack = 0x3F8F8,
    enLogFlag_Recv_RsFecInfo = 524288,
    enLogFlag_Recv_RsFecResumePacket = 1048576,
    enLogFlag_Recv_UnUse3 = 2097152,
    enLogFlag_Recv_UnUse4 = 4194304,
    enLogFlag_Recv_UnUse5 = 8388608,
};

enum QFDES_mode { qfDES_ecb = 0, qfDES_cbc = 1, qfDES_cfb = 2, qfDES_ofb = 3 };

typedef struct tagAudioHeader {
    u8 m_byPackNum;
    u8 m_byIndex;
    s32 m_nMode;
} TAudioHeader;

/* The last accepted packet; media type 255 = no stream yet. */
typedef struct tagLastPackInfo {
    u16 m_wSeq;
    u8 m_byMediaType;
    u8 m_byMark;
    u32 m_dwTimeStamp;
    u32 m_dwSSRC;
    u32 m_dwLastRcvTick;
} TLastPackInfo;

/* One slot of the packet ring. */
typedef struct tagH261Header {
    s32 sBit, eBit, i, v, gobN, mbaP, quant, hMvd, vMvd;
} TH261Header;
typedef struct tagH263Header {
    s32 f, p, sBit, eBit, src, i, u, s, a, r, dbq, trb, tr;
} TH263Header;

typedef struct tagPacketInfo {
    u32 m_dwTS;
    u16 m_wSN;
    u16 m_wOriginSN;
    BOOL32 m_bUsed;
    BOOL32 m_bMark;
    BOOL32 m_bKeyFrame;
    TListBuffBlock* m_ptDataBuff;
    u8 m_abyHeader[16];
    // The payload went straight into the frame buffer on arrival (m_dwFrameLen bytes at
    // m_dwFrameAt, joined with the one before); m_ptDataBuff is then null.
    BOOL32 m_bInFrame;
    u32 m_dwFrameAt;
    u32 m_dwFrameLen;
} TPacketInfo;

typedef struct tagRSPoint {
    u16 m_wSequence;
    u32 m_dwTimestamp;
} TRSPoint;

class CZavNetRcv {
public:
    CZavNetRcv();
    virtual ~CZavNetRcv();
    CZavNetRcv(const CZavNetRcv&) = delete;
    CZavNetRcv& operator=(const CZavNetRcv&) = delete;

    u16 Create(u32 dwMaxFrameSize, PFRAMEPROC pFrameCallBackProc, uintptr_t pContext, u32 dwSSRC = 0);
    u16 Create(u32 dwMaxFrameSize, PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext, u32 dwSSRC = 0);
    u16 ResetRtpCalllback(PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext);
    void FreeBuf();
    u16 CreateBuff(s32 nBuffTimeLen);

    u16 ResetRSFlag(TRSParam tRSParam, BOOL32 bRepeatSnd);
    u16 SetNetRcvLocalParam(TLocalNetParam tLocalNetParam, BOOL32 bReuseAddr = FALSE);
    u16 RemoveNetRcvLocalParam();
    u16 SetRtpPublicAddr(u32 dwRtpPublicIp, u16 wRtpPublicPort);
    u16 SetActivePT(u8 byRmtActivePT, u8 byRealPT);
    u16 SetDecryptKey(char* pszKeyBuf, u16 wKeySize, u8 byDecryptMode);
    u16 SetReverseG7221c(BOOL32 bReverse);
    u16 SetRcvH264DependInMark(BOOL32 bDepend);
    u16 SetHDFlag(BOOL32 bHd) {
        m_bHd = bHd;
        return 0;
    }
    u16 ResetCAFlag(BOOL32) { return 0; }
    void SetPrintFlag(u32 dwFlag);
    void AddPrintFlag(u32 dwFlag);

    u16 StartRcv();
    u16 StopRcv();
    void ResetRcvPara();
    u16 DealRtcpTimer();
    static void RcvCallBack(TRtpPack* pRtpPack, uintptr_t pContext);
    void DealNetData(TRtpPack* pRtpPack);
    BOOL32 DecryptRtpData(TRtpPack*) { return TRUE; }

    /* Payload admission (zav_netrcv_admit.cpp). */
    BOOL32 DealExtPayload(TRtpPack* pRtpPack);
    BOOL32 DealStdPayload(TRtpPack* pRtpPack);
    void DealG7xx(TRtpPack* pRtpPack);
    void DealMp3(TRtpPack* pRtpPack);
    void DealMpg4(TRtpPack* pRtpPack);
    void DealH261(TRtpPack* pRtpPack);
    void DealH263(TRtpPack* pRtpPack);
    void DealH263Plus(TRtpPack* pRtpPack);
    void DealH264(TRtpPack* pRtpPack);
    void DealDataPayload(TRtpPack* pRtpPack);
    void DealFec(TRtpPack* pRtpPack);
    BOOL32 CheckG7xxPack(TRtpPack* pRtpPack);
    BOOL32 CheckMp3Pack(TRtpPack* pRtpPack);
    BOOL32 CheckMpg4Pack(TRtpPack* pRtpPack);
    BOOL32 CheckH26XPack(TRtpPack* pRtpPack);
    static void ParasH261Head(const u8* pBuf, u32* pdwHeaderLen, TH261Header* ptHeader);
    static void ParasH263Head(const u8* pBuf, u32* pdwHeaderLen, TH263Header* ptHeader);
    static void ParasH263PlusHead(const u8* pBuf, u32* pdwHeaderLen, TH263PlusHeader* ptHeader);
    static BOOL32 DecodeH264SPS(TBitStream* s, TH264SPS* sps, TZavH264Header* ptHeader);
    static BOOL32 ParseH264Head(const u8* pBuf, s32 nSize, TZavH264Header* ptHeader);
    static BOOL32 CheckIsSPS(const u8* pBuf, u32 dwLen) { return pBuf && dwLen && (pBuf[0] & 0x1F) == 7; }
    static BOOL32 CheckIsPPS(const u8* pBuf, u32 dwLen) { return pBuf && dwLen && (pBuf[0] & 0x1F) == 8; }
    static BOOL32 IsAudioPayLoad(u8 byType);
    static BOOL32 IsVideoPayLoad(u8 byType);
    /* Admitted packets handed to the ring, and the last admitted packet's header length. */
    u32 AdmittedPackets() const { return m_dwAdmitted; }
    u32 LastHeaderLen() const { return m_dwLastHeaderLen; }
    const TAudioHeader& AudioHeader() const { return m_tAudioHeader; }
    const TZavH264Header& H264Header() const { return m_tH264Header; }

    /* Frame assembly (zav_netrcv_frame.cpp); positions are ring slots, inclusive. */
    s32 CompagesH261AndCB(s32 nStartPos, s32 nEndPos);
    s32 CompagesH263AndCB(s32 nStartPos, s32 nEndPos);
    s32 CompagesH263PlusAndCB(s32 nStartPos, s32 nEndPos);
    s32 CompagesH264AndCB(s32 nStartPos, s32 nEndPos);
    s32 CompagesMpeg4AndCB(s32 nStartPos, s32 nEndPos);
    s32 CompagesH264AndCBForMorvek(s32& nStartPos, s32& nEndPos);
    BOOL32 CheckNextFrame(u8* pNal, u32 dwLen);
    void ClearMorvekPara();
    /* Append one entry to the packet header list of the frame being built (the H.261 list,
     * or the H.263 list that H.263+ shares); the entry starts where the previous one ended,
     * one byte earlier after a packet that ended with EBIT byLastEbit != 0. A full list
     * takes no more entries. */
    void SaveH261HeadList(u8* pHeader, u32 dwPackLen, u8 byLastEbit);
    void SaveH263HeadList(u8* pHeader, u32 dwPackLen, u8 byLastEbit, u32 dwHeaderLen);
    void SaveH263PlusHeadList(u8* pHeader, u32 dwPackLen);
    const TH261HeaderList& H261HeadList() const { return m_tH261HeaderList; }
    const TH263HeaderList& H263HeadList() const { return m_tH263HeaderList; }

    /* Operations with no caller in the library, kept for the interface: the Reed-Solomon
     * receiver's start and stop with its request callback, the stream-admission steps
     * alone, the check-point updates and the H.263 picture probe. */
    u16 RsFecRcvStart();
    u16 RsFecRcvStop();
    static void RcvSendRSQCallBack(uintptr_t pContext, u16 wSN, char i);
    BOOL32 CheckIfInsert(TRtpPack* pRtpPack);
    void ResetRSPos();
    void UpdateRSPos();
    static BOOL32 GetH263PicInfo(u8* pBuf, s32 nLen, BOOL32* pbIsKeyFrame, u16* pwWidth, u16* pwHeight);

    /* XOR FEC receiver (zav_netrcv_fec.cpp). */
    BOOL32 CheckFec(TRtpPack* pRtpPack);
    u16 CompagesFecAndCB(s32 nStartPos, s32 nPos, s32 nLastWithDataPos, s32, s32);
    void FecDealFecPack(TFecPack* ptPack);
    /* The steps of FecDealFecPack: the sequence test against the ring's start (FALSE: the
     * packet is dropped), the store into its slot (the slot, or -1 when it was dropped),
     * and the frame count of a slot that holds a marker. */
    BOOL32 FecCheckIfInsert(TFecPack* ptPack);
    s32 FecInsertPacket(TFecPack* ptPack);
    BOOL32 FecUpdateFrameNum(s32 nPos);
    s32 GetCurFecFrameStartPos() const { return m_nCurFecFrameStartPos; }
    s32 GetBuffFecFrameNum() const { return m_nBuffFecFrameNum; }
    const TPacketInfo* FecSlot(s32 nPos) const {
        return m_atFecPackets && nPos >= 0 && nPos < kRcvFecRingLen ? &m_atFecPackets[nPos] : nullptr;
    }
    BOOL32 FecProcessFrame(BOOL32 bForce);
    u16 FecCompagesFinal(s32 nStartPos, s32 nPos);
    void FecResetAllPackets();
    BOOL32 IsFecStream() const { return m_bFecStream; }
    s32 GetFecForceCount() const { return m_nFecForceCompageBufNum; }

    u16 GetStatus(TZavRcvStatus& tStatus);
    u16 GetStatistics(TZavRcvStatistics& tStatis);
    u16 GetMaxFrameSize(u32& dwSize) {
        dwSize = m_dwMaxFrameSize;
        return 0;
    }
    u16 GetLocalMediaType(u8& byType) {
        byType = m_tLastInfo.m_byMediaType;
        return 0;
    }
    u16 GetAdvancedRcvInfo(TAdvancedRcvInfo& tInfo);
    static void GetNetrcvFieldCallback(TNetRcvField* ptField, uintptr_t pContext);
    void HandleGetNetrcvField(TNetRcvField& tField);

    /* Relay of every received RTP packet (a debug aid, process-wide: one relay at a
     * time). */
    u16 RelayRtpStart(u32 dwIP, u16 wPort);
    u16 RelayRtpStop();
    static void TransRtpCallBack(u8* pBuf, u32 dwSize);
    static BOOL32 RelayRunning();
    u16 SaveSendData(u32 dwFrameNum);
    void DoRecordFrame(PFRAMEHDR pFrmHdr, s32 nWidth, s32 nHeight);

    /* Sessions, ring and pool for the media layer's binding and for tests. */
    CZavRtp* GetRtp() { return m_pcRtp; }
    CZavRtcp* GetRtcp() { return m_pcRtcp; }
    s32 GetPacketBuffNum() const { return m_nPacketBuffNum; }
    const CListBuffMgr& PayloadPool() const { return m_cListBuffMgr; }
    BOOL32 IsAudio() const { return m_bAudio; }
    const TRSParam& RSParam() const { return m_tRSParam; }
    const u8* RSFrameDistance() const { return m_byRSFrameDistance; }
    BOOL32 IsRepeatSend() const { return m_bRepeatSend; }
    u32 GetSSRC() const { return m_dwTimeStamp; }
    void ResetAllPackets();
    s32 GetCurFrameStartPos() const { return m_nCurFrameStartPos; }
    s32 GetBuffFrameNum() const { return m_nBuffFrameNum; }
    u32 GetResendPackNum() const { return m_dwResendPackNum; }
    /* Sequence numbers requested again, oldest first (tests read it; bounded). */
    const std::vector<u16>& RequestLog() const { return m_awRequested; }
    const TPacketInfo* SlotOf(u16 wSN) const {
        return m_atPackets ? &m_atPackets[wSN & static_cast<u32>(m_nPacketBuffNum - 1)] : nullptr;
    }

private:
    u16 CreateCommon(u32 dwMaxFrameSize, u32 dwSSRC, bool bFrameForm);
    void ClearReceiveLocked();
    void EmptyRing();
    void CloseRecord();
    void DealRtpPacket(TRtpPack* pRtpPack, u32 dwHeaderLen);
    bool AdmitToStream(TRtpPack* pRtpPack);
    s32 InsertPacket(TRtpPack* pRtpPack, u32 dwHeaderLen);
    // H.263 payloads that arrive in order from the start of the current frame go straight
    // into the frame buffer where the assembly would copy them, saving the pool's copy.
    // True when the payload of `pRtpPack` went there for slot `nPos`.
    bool PlaceInFrame(const TRtpPack* pRtpPack, s32 nPos, u32 dwHeaderLen, u32 dwLen);
    // Puts the payloads placed so far back into the pool, as if they had arrived there:
    // the frame's start moved in front of them.
    void UnplaceFromFrame();
    BOOL32 UpdateFrameNum(s32 nNewPackPos);
    void SetRSPoints(const TPacketInfo& tSlot);
    BOOL32 ProcessCurrentFrame(BOOL32 bForce);
    s32 SendFrameAudio(s32 nStartPos, s32 nEndPos);
    void DealRSCheck(u16 wLastSN, u32 dwLastTS);
    void SendRSQSndQuest(u16 wSN, s32 i);
    void AdmitLocked(TRtpPack* pRtpPack, u32 dwHeaderLen);
    bool Flag(u32 f) const { return (m_dwRecvLogFlag.load(std::memory_order_relaxed) & f) != 0; }
    bool RecreatePoolFor(u8 byPayload);
    u64 SilenceMs() const;
    s32 InsertMpegPacket(TRtpPack* pRtpPack, s32 nPos);
    TListBuffBlock* WriteOrForce(TRtpPack* pRtpPack, const u8* pData, u32 dwLen);
    s32 FecGroupEnd(s32 nLastWithData);
    u32 CountFecLoss(s32 nLastWithData, s32 nGroupEnd, bool& bRecoverable);
    void DeliverVideo(const char* pszWho);
    // Counts a reassembled video frame and fills the frame header's common fields: the
    // frame in `buf` with `size` bytes, stamped with the time of the slot `nStartPos`.
    void StampVideoFrame(u8* buf, u32 size, s32 nStartPos);
    void CopyH263List(u8* pFrame);
    /* Appends one payload to the frame being assembled; false once it no longer fits. */
    bool AppendToFrame(u32& dwWritten, const u8* pData, u32 dwLen, u8 byJoinEbit, bool& bTooLarge);

    TLocalNetParam m_tLocalNetParam{};
    CZavRtp* m_pcRtp = nullptr;
    CZavRtcp* m_pcRtcp = nullptr;
    u32 m_dwMaxFrameSize = kMaxFrameSize;
    PFRAMEPROC m_pFrameCallBackHandler = nullptr;
    PRTPCALLBACK m_pRtpCallBackHandler = nullptr;
    uintptr_t m_pContext = 0;
    uintptr_t m_pRtpContext = 0;
    BOOL32 m_bRcvStart = FALSE;
    s32 m_nBuffNumTH = 2;
    BOOL32 m_bFirstPacket = TRUE;
    BOOL32 m_bAudio = FALSE;
    u8* m_pFecFinalFrameBuf = nullptr;
    u32 m_dwFrameId = 0;
    u32 m_dwTimeStamp = 0;
    u8* m_pFrameBufAlloc = nullptr;
    u8* m_pFrameBuf = nullptr;
    BOOL32 m_bPackLost = FALSE;
    BOOL32 m_bRepeatSend = FALSE;
    TRSParam m_tRSParam{};
    u8 m_byRSFrameDistance[4]{};
    TZavRcvStatus m_tRcvStatus{};
    TZavRcvStatistics m_tRcvStatistics{};
    // A plain lock rather than the platform's binary semaphore: the packet path takes it
    // once per packet, and the semaphore's condition-variable round cost more than the
    // ring bookkeeping it guards.
    ZavLock m_tLock;
    BOOL32 m_bRecreatBuf = FALSE;
    TLastPackInfo m_tLastInfo{0, 255, 0, 0, 0, 0};
    FRAMEHDR m_FrmHdr{};
    TH261HeaderList m_tH261HeaderList{};
    TH263HeaderList m_tH263HeaderList{};
    TZavH264Header m_tH264Header{};
    TAudioHeader m_tAudioHeader{};
    u8 m_byRmtActivePT = 0;
    u8 m_byRealPT = 0;
    char* m_pszMaterialBuf = nullptr;
    u16 m_wMaterialBufLen = 0;
    u8 m_byDecryptMode = 0;
    QFDES_mode m_emDesMode = qfDES_ecb;
    u8 m_byAesMode = 0;
    u8* m_pbyDecryptOutBuf = nullptr;
    CListBuffMgr m_cListBuffMgr;
    CListBuffMgr m_cListBuffFrmMgr;
    TPacketInfo* m_atPackets = nullptr;
    s32 m_nPacketBuffNum = 0;
    s32 m_nAllocPacketBuffNum = 0;
    s32 m_nCurFrameStartPos = -1;
    // The run of slots placed into the frame buffer: from the current frame's start to
    // m_nPlacedLast, with the assembly's state after it. Valid only while its last slot
    // still holds its packet in the frame buffer and the frame starts at m_nPlacedStart.
    s32 m_nPlacedStart = -1;
    s32 m_nPlacedLast = -1;
    u16 m_wPlacedLastSN = 0;
    u32 m_dwPlacedWritten = 0;
    u8 m_byPlacedEbit = 0;
    s32 m_nBuffFrameNum = 0;
    s32 m_nSSRCErrCount = 0;
    s32 m_nSNErrCount = 0;
    TRSPoint m_wRSPoint[3]{};
    s32 m_dwFrameTime = 0;
    s32 m_nMP4PackLen = 0;
    u32 m_dwRtpPublicIp = 0;
    u16 m_wRtpPublicPort = 0;
    u32 m_dwLastResendTick = 0;
    u32 m_dwResendPackNum = 0;
    u32 m_dwLastRecvdPackNum = 0;
    u32 m_dwLastIntervalRecvdPackNum = 0;
    BOOL32 m_bReverseG7221c = FALSE;
    BOOL32 m_bH264DependMark = TRUE;
    BOOL32 m_bHd = FALSE;
    u32 m_wLastSn = 0xFFFFFFFF;
    FILE* m_pFrameData = nullptr;
    FILE* m_pFrameInfo = nullptr;
    BOOL32 m_bStartSave = FALSE;
    u32 m_dwSaveFramenum = 0;
    std::atomic<u32> m_dwRecvLogFlag{0};
    u32 m_dwAdmitted = 0;
    std::vector<u16> m_awRequested;
    u32 m_dwLastHeaderLen = 0;
    u32 m_dwNowTick = 0; /* arrival tick of the packet being taken in */
    /* Intake counters the RTCP session reads from its own thread. */
    std::atomic<u32> m_dwPackRecvd{0};
    std::atomic<u32> m_dwPhyPackLost{0};

    /* XOR FEC state. */
    BOOL32 m_bFecStream = FALSE;
    TPacketInfo* m_atFecPackets = nullptr;
    s32 m_nCurFecFrameStartPos = -1;
    s32 m_nFecSNErrCount = 0;
    s32 m_nBuffFecFrameNum = 0;
    s32 m_nFecBuffNumTH = 2;
    TFecGroup m_tRcvFecGroup{};
    u8 m_byFecMode = 0;
    s32 m_nFecDataPackNum = 0;
    s32 m_nFecCrcPacknum = 0;
    s32 m_nFecTotalPackPerGroup = 0;
    s32 m_nFecForceCompageBufNum = 0;
    u32 m_dwLastFecCallBackTick = 0;

    /* Bitstream-delimited H.264 (no path sets it; see g_bH264NotDelimitedByTs). */
    u32 m_dwFrameDataSizeForMorvek = 0;
    u32 m_dwFrameNualSizeForMorvek = 0;
    BOOL32 m_bLastIsSPS = FALSE;
    BOOL32 m_bLastIsKeyFrame = FALSE;
    BOOL32 m_bMorvekStarted = FALSE;
};

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_NETRCV_H */
