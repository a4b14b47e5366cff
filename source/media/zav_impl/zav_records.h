/*
 * zav_records.h - the plain records the legacy stack exchanges with the media layer's
 * legacy adapter and between its own classes. The compatibility binding has records of
 * the same names with other layouts; these live in namespace zav so the two families
 * never meet. Host byte order unless noted; addresses are IPv4 in network order, ports
 * in host order.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_RECORDS_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_RECORDS_H

#include <stddef.h>

#include "source/os/vorl_types.h"

namespace zav {

// Bound on the remote address arrays in TRemoteAddr and TNetSndParam.
constexpr int kMaxRemoteNum = 5;
// Key buffers hold kMaxKeyLen bytes plus one for the terminator.
constexpr int kMaxKeyLen = 32;

/* One media frame, taken by the sender and delivered by the receiver. */
typedef struct tagFrameHdr {
    u8 m_byMediaType;
    // Frame bytes, owned by the caller of the callback or sender.
    u8* m_pData;
    u32 m_dwPreBufSize; /* writable bytes in front of m_pData */
    u32 m_dwDataSize;
    u8 m_byFrameRate;
    u32 m_dwFrameID;
    u32 m_dwTimeStamp;
    u32 m_dwSSRC;
    // Video parameters and the audio mode share one place at offset 40, as the asserts below
    // require.
    union {
        struct {
            BOOL32 m_bKeyFrame;
            u16 m_wVideoWidth;
            u16 m_wVideoHeight;
            BOOL32 m_bHighProfile;
        } m_tVideoParam;
        u8 m_byAudioMode;
    };
} FRAMEHDR, *PFRAMEHDR;
// Frame delivery callback; context is handed back unchanged.
typedef void (*PFRAMEPROC)(PFRAMEHDR pFrmHdr, uintptr_t context);

/* One RTP packet. */
typedef struct tagRtpPack {
    u8 m_byMark;
    u8 m_byExtence;
    u8 m_byPadNum;
    u8 m_byPayload;
    u32 m_dwSSRC;
    u16 m_wSequence;
    u32 m_dwTimeStamp;
    u8* m_pExData;
    s32 m_nExSize; /* 32-bit words */
    u8* m_pRealData;
    s32 m_nRealSize;
    s32 m_nPreBufSize; /* bytes in front of m_pRealData the RTP session may overwrite */
} TRtpPack;
// Packet delivery callback; context is handed back unchanged.
typedef void (*PRTPCALLBACK)(TRtpPack* pRtpPack, uintptr_t context);

// IPv4 address in network order and port in host order; padded to 8 bytes.
typedef struct tagAddr {
    u32 m_dwIP;
    u16 m_wPort;
} TAddr;

typedef struct tagRemoteAddr {
    // Count of entries of m_tAddr in use.
    u8 m_byNum;
    TAddr m_tAddr[kMaxRemoteNum];
} TRemoteAddr;

typedef struct tagNetSession {
    u32 m_dwRTPAddr;
    u16 m_wRTPPort;
    u32 m_dwRTCPAddr;
    u16 m_wRTCPPort;
    // Number of valid bytes in the 16-byte user data buffer that follows.
    u32 m_dwRtpUserDataLen;
    u8 m_abyRtpUserData[16];
    u32 m_dwRtcpUserDataLen;
    u8 m_abyRtcpUserData[16];
} TNetSession;

typedef struct tagLocalNetParam {
    TNetSession m_tLocalNet;
    u32 m_dwRtcpBackAddr;
    u16 m_wRtcpBackPort;
} TLocalNetParam;

typedef struct tagNetSndParam {
    // Count of entries of m_tRemoteNet in use.
    u8 m_byNum;
    TNetSession m_tLocalNet;
    TNetSession m_tRemoteNet[kMaxRemoteNum];
} TNetSndParam;

typedef struct tagRSParam {
    u16 m_wFirstTimeSpan;
    u16 m_wSecondTimeSpan;
    u16 m_wThirdTimeSpan;
    u16 m_wRejectTimeSpan;
} TRSParam;

typedef struct tagFecParam {
    BOOL32 m_bUseFec;
    BOOL32 m_bIntraFrame;
    u8 m_nFecMode;
    s32 m_nFecPacklen;
    s32 m_nFecDataPackNum;
    s32 m_nFecCrcPackNum;
} TFecParam;

typedef struct tagZavRcvStatus {
    BOOL32 m_bRcvStart;
    u32 m_dwFrameID;
    TLocalNetParam m_tRcvAddr;
    u32 m_dwFecFrameId;
    BOOL32 m_bReverseG7221c;
    BOOL32 m_bH264DependMark;
} TZavRcvStatus;

typedef struct tagZavRcvStatistics {
    u32 m_dwPackNum;
    u32 m_dwPackLose;
    u32 m_dwPackIndexError;
    u32 m_dwFrameNum;
    u32 m_dwPhysicalPackLose;
    u32 m_dwFecPackNum;
    u32 m_dwFecPackLose;
    u32 m_dwFecRealFrameNum;
    u32 m_dwFecNeedRecovery;
    u32 m_dwFecRecoSucc;
    u32 m_dwFecRecoFail;
    u32 m_dwFecGroupFail;
} TZavRcvStatistics;

typedef struct tagAdvancedRcvInfo {
    BOOL32 m_bConfuedAdjust;
    BOOL32 m_bRepeatSend;
    TRSParam m_tRSParam;
    BOOL32 m_bDecryption;
    u8 m_byDecryptMode;
    u16 m_wKeySize;
    char m_szKeyBuf[kMaxKeyLen + 1];
    u8 m_byRmtActivePT;
    u8 m_byRealPT;
    u8 m_byLastFrameType;
    BOOL32 m_bHdFlag;
    BOOL32 m_bSmoothSend;
    s32 m_nPacketBuffNum;
    u32 m_dwBufBlockSize;
    u32 m_dwBufTotalNum;
    u32 m_dwPrintFlag;
    u32 m_dwSSRC;
} TAdvancedRcvInfo;

typedef struct tagZavSndStatus {
    u8 m_byMediaType;
    u32 m_dwMaxFrameSize;
    u32 m_dwNetBand;
    u32 m_dwFrameID;
    u8 m_byFrameRate;
    TNetSndParam m_tSendAddr;
    TFecParam m_tFecParam;
    BOOL32 m_bReverseG7221c;
} TZavSndStatus;

typedef struct tagZavSndStatistics {
    u32 m_dwPackSendNum;
    u32 m_dwFrameNum;
    u32 m_dwFrameLoseNum;
} TZavSndStatistics;

typedef struct tagZavSndSocketInfo {
    BOOL32 m_bUseRawSocket;
    u32 m_dwSrcIP;
    u32 m_wPort;
} TZavSndSocketInfo;

typedef struct tagAdvancedSndInfo {
    s32 m_nMaxSendNum;
    BOOL32 m_bRepeatSend;
    u16 m_wBufTimeSpan;
    BOOL32 m_bEncryption;
    u8 m_byEncryptMode;
    u16 m_wKeySize;
    char m_szKeyBuf[kMaxKeyLen + 1];
    u8 m_byLocalActivePT;
    s32 m_nResendTimes;
    s32 m_nResendSpan;
    BOOL32 m_bHdFlag;
    BOOL32 m_bFregmentSlice;
    BOOL32 m_bSmoothSnd;
    u32 m_nRLBUnitNum;
    u32 m_dwPrintFlag;
    u32 m_dwSSRC;
} TAdvancedSndInfo;

/* The layouts peers of these records (the adapter, saved status blocks) rely on. */
static_assert(sizeof(FRAMEHDR) == 56 && offsetof(FRAMEHDR, m_pData) == 8 && offsetof(FRAMEHDR, m_dwSSRC) == 36 &&
                  offsetof(FRAMEHDR, m_tVideoParam) == 40 && offsetof(FRAMEHDR, m_byAudioMode) == 40,
              "FRAMEHDR layout");
// Offsets assume 8-byte pointers. Four bytes (0-3), SSRC 4, sequence 8, pad, timestamp 12,
// m_pExData 16, size 24, pad to 32, m_pRealData 32, sizes 40 and 44, total 48.
static_assert(sizeof(TRtpPack) == 48 && offsetof(TRtpPack, m_wSequence) == 8 && offsetof(TRtpPack, m_pExData) == 16 &&
                  offsetof(TRtpPack, m_pRealData) == 32 && offsetof(TRtpPack, m_nPreBufSize) == 44,
              "TRtpPack layout");
// TAddr is 4 + 2 bytes padded to 8. TRemoteAddr is a byte padded to 4, then 5 × 8 = 40, for 44.
static_assert(sizeof(TAddr) == 8 && sizeof(TRemoteAddr) == 44, "address layouts");
// Four address/port fields fill 0-15, length 16, data 20-35, length 36, data 40-55, for 56 bytes.
static_assert(sizeof(TNetSession) == 56 && offsetof(TNetSession, m_abyRtpUserData) == 20 &&
                  offsetof(TNetSession, m_abyRtcpUserData) == 40,
              "TNetSession layout");
// TLocalNetParam is 56 + 4 + 2, padded to 64. TNetSndParam is a byte padded to 4 plus 6 × 56 =
// 336, for 340.
static_assert(sizeof(TLocalNetParam) == 64 && sizeof(TNetSndParam) == 340, "network parameter layouts");
// TFecParam is two BOOL32s (8), a byte at 8 padded to 12, and three s32s up to 24.
static_assert(sizeof(TRSParam) == 8 && sizeof(TFecParam) == 24, "parameter layouts");
// Receive status is 4 + 4 + 64 + 4 + 4 + 4 = 84 bytes. Statistics are twelve u32s, for 48 bytes.
static_assert(sizeof(TZavRcvStatus) == 84 && sizeof(TZavRcvStatistics) == 48, "receive status layouts");
// Two BOOL32s (0-7), TRSParam 8-15, m_bDecryption 16, mode 20, key size 22, 33 key bytes 24-56,
// three bytes 57-59, so m_bHdFlag lands at 60.
static_assert(sizeof(TAdvancedRcvInfo) == 88 && offsetof(TAdvancedRcvInfo, m_szKeyBuf) == 24 &&
                  offsetof(TAdvancedRcvInfo, m_bHdFlag) == 60,
              "TAdvancedRcvInfo layout");
// Bytes 0-19 hold media type, three u32s and frame rate; TNetSndParam takes 20-359, TFecParam
// 360-383, and the last BOOL32 ends at 388.
static_assert(sizeof(TZavSndStatus) == 388 && offsetof(TZavSndStatus, m_tFecParam) == 360, "TZavSndStatus layout");
// Both records are three 4-byte fields.
static_assert(sizeof(TZavSndStatistics) == 12 && sizeof(TZavSndSocketInfo) == 12, "send statistics layouts");
// s32 0, BOOL32 4, u16 8, BOOL32 12, mode 16, key size 18, 33 key bytes 20-52, PT 53, padding to
// 56 for m_nResendTimes.
static_assert(sizeof(TAdvancedSndInfo) == 88 && offsetof(TAdvancedSndInfo, m_szKeyBuf) == 20 &&
                  offsetof(TAdvancedSndInfo, m_nResendTimes) == 56,
              "TAdvancedSndInfo layout");

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_RECORDS_H */
