/*
 * zavvorlane.h - the public interface of the compatibility classes: the abstract sender
 * CZavMediaSnd and receiver CZavMediaRcv with their factories, the records they exchange
 * with the application and their result codes (u16: 0 success, 16000..16306 failures).
 * Applications and the control library compile against this header alone; the order
 * of the virtual operations is the binary interface and must not change.
 */
#ifndef BINDING_OMBRIX_COMPATIBLE_ZAVVORLANE_H
#define BINDING_OMBRIX_COMPATIBLE_ZAVVORLANE_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
#ifndef BOOL32_DEFINED
#define BOOL32_DEFINED
/* An int-sized boolean for C and C++ alike; the guard lets another header that also defines BOOL32
   come first without a redefinition. */
typedef int BOOL32;
#endif

/* Gives the classes and the crypt functions default symbol visibility, so they stay exported from
   the shared library even when the build hides symbols by default. */
#define ZAVVORLANE_API __attribute__((visibility("default")))

/* ---- frames and packets ---- */

typedef struct tagFrameHdr {
    u8 m_byMediaType;
    u8* m_pData;
    u32 m_dwPreBufSize;
    /* The low 31 bits then hold the size: 0x80000400 reads as an incomplete frame of 1024 bytes,
       so mask with 0x7FFFFFFF before using the value as a length. */
    u32 m_dwDataSize; /* on receive bit 31 marks an incomplete video frame */
    u8 m_byFrameRate;
    u32 m_dwFrameID;
    u32 m_dwTimeStamp;
    u64 m_qwCaptureMs;
    u32 m_dwSSRC;
    /* The video and audio parameter sets overlay the same storage, the audio set being the larger
       at 16 bytes (4+4+1+1, two bytes of padding, then 4); writing one set overwrites the other,
       so a record carries only one of them. */
    union {
        struct {
            BOOL32 m_bKeyFrame;
            u16 m_wVideoWidth;
            u16 m_wVideoHeight;
            BOOL32 m_bHighProfile;
        } m_tVideoParam;
        struct {
            BOOL32 m_bIncludeAudioLevel;
            BOOL32 m_bV;
            u8 m_byAudioLevel;
            u8 m_byAudioMode;
            s32 m_nPacMs;
        } m_tAudioParam;
    };
} FRAMEHDR, *PFRAMEHDR;

/* Holds the RTP header fields one by one, plus pointers to the extension and payload bytes; the
   record holds only pointers, so those bytes must stay valid while a call uses it. */
typedef struct tagRtpPack {
    u8 m_byMark;
    u8 m_byExtence;
    u8 m_byPadNum;
    u8 m_byPayload;
    u32 m_dwSSRC;
    u16 m_wSequence;
    u32 m_dwTimeStamp;
    u8* m_pExData;
    /* A value of 3 means 12 bytes behind m_pExData. */
    s32 m_nExSize; /* 32-bit words */
    u8* m_pRealData;
    s32 m_nRealSize;
    s32 m_nPreBufSize;
    BOOL32 m_bIncludeAudioLevel;
    BOOL32 m_bV;
    u8 m_byAudioLevel;
} TRtpPack;

/* ---- addresses: socket addresses as the socket interface holds them ---- */

typedef union tagHuxNetAddr {
    /* Read through whichever member matches sin_family; the 128-byte raw_addr equals
       sizeof(sockaddr_storage), so copying raw_addr copies an address of either family whole. */
    struct sockaddr_in v4addr;
    struct sockaddr_in6 v6addr;
    struct sockaddr_storage staddr;
    u8 raw_addr[128];
} THuxNetAddr;

typedef struct tagNetSession {
    /* Ports stay in network byte order, as the sockaddr members hold them; the setters copy these
       bytes unchanged, while GetNetSndParam writes ports back in host order. */
    THuxNetAddr tRTPAddr;
    THuxNetAddr tRTCPAddr;
} TNetSession;

/* Bounds m_tRemoteNet; the [5] arrays in the conversion code assume the same count. */
#define ZAV_MAX_REMOTE_NUM 5
typedef struct tagVorlNetParam {
    /* A sender accepts 1 to 5 here and also needs a nonzero local RTCP port; a receiver accepts at
       most 1. In each column (RTP, RTCP) the valid entries must come first: valid then invalid is
       accepted, invalid then valid is refused. */
    u8 m_byRemoteNum; /* used entries of m_tRemoteNet */
    TNetSession m_tLocalNet;
    TNetSession m_tRemoteNet[ZAV_MAX_REMOTE_NUM];
} TVorlNetParam;

#define ZAV_MAX_MAP_NUM 20
typedef struct tagMapSet {
    u8 m_byMapNum;
    u8 m_abyMapType[ZAV_MAX_MAP_NUM][2]; /* remote payload type, real payload type */
} TMapSet;

/* ---- status and statistics ---- */

typedef struct tagFecParam {
    BOOL32 m_bUseFec;
    BOOL32 m_bIntraFrame;
    u8 m_nFecMode;
    s32 m_nFecPacklen;
    s32 m_nFecDataPackNum;
    s32 m_nFecCrcPackNum;
} TFecParam;

typedef struct tagZavSndStatus {
    u8 m_byMediaType;
    u32 m_dwMaxFrameSize;
    u32 m_dwNetBand;
    u32 m_dwFrameID;
    u8 m_byFrameRate;
    TVorlNetParam m_tSendAddr;
    TFecParam m_tFecParam;
    BOOL32 m_bReverseG7221c;
} TZavSndStatus;

typedef struct tagZavRcvStatus {
    BOOL32 m_bRcvStart;
    u32 m_dwFrameID;
    TVorlNetParam m_tRcvAddr;
    u32 m_dwFecFrameId;
    BOOL32 m_bReverseG7221c;
    TFecParam m_tFecPar;
} TZavRcvStatus;

typedef struct tagZavSndStatistics {
    u32 m_dwPackSendNum;
    u32 m_dwFrameNum;
    u32 m_dwFrameLoseNum;
} TZavSndStatistics;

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
} TZavRcvStatistics;

typedef struct tagAdvancedSndInfo {
    s32 m_nMaxSendNum;
    BOOL32 m_bRepeatSend;
    u16 m_wBufTimeSpan;
    BOOL32 m_bEncryption;
    u8 m_byEncryptMode;
    u16 m_wKeySize;
    char m_szKeyBuf[33];
    u8 m_byLocalActivePT;
    s32 m_nResendTimes;
    s32 m_nResendSpan;
} TAdvancedSndInfo;

typedef struct tagAdvancedRcvInfo {
    BOOL32 m_bConfuedAdjust;
    BOOL32 m_bRepeatSend;
    BOOL32 m_bDecryption;
    u8 m_byDecryptMode;
    u16 m_wKeySize;
    char m_szKeyBuf[33];
    u8 m_byRmtActivePT;
    u8 m_byRealPT;
    u8 m_byLastFrameType;
} TAdvancedRcvInfo;

typedef struct tagZavSndSocketInfo {
    BOOL32 m_bUseRawSocket;
    u32 m_dwSrcIP;
    u32 m_wPort;
} TZavSndSocketInfo;

typedef struct tagSendRtpStatus {
    u32 m_dwTotalBlock;
    u32 m_dwCurFreeBlock;
    u32 m_dwMinFreeBlock;
    u32 m_dwBitrate;
    u32 m_dwRealBitrate;
    BOOL32 m_bDirectSend;
    BOOL32 m_bFecEnable;
} TSendRtpStatus;

typedef struct tagRecvRtpStatus {
    u32 m_dwTotalBlock;
    u32 m_dwCurFreeBlock;
    u32 m_dwMinFreeBlock;
    u32 m_dwRealBitrate;
    u32 m_dwCurFrameNum;
    u32 m_dwMaxFrameNum;
    u32 m_dwFrameDuration;
    u32 m_dwDelayFrameNum;
    BOOL32 m_bDirectCallback;
    s32 m_nAudioDelayNum;
    BOOL32 m_bHasCompleteKeyFrame;
    u32 m_dwRecvNum;
    u32 m_dwRealLostNum;
    u32 m_dwLostBackOkNum;
    u32 m_dwRegetNum;
    u32 m_dwCurMaxBuffTime;
    u32 m_dwLoopTime;
    u32 m_dwCurLoopTime;
    u32 m_dwDisSortTime;
    BOOL32 m_bFecEnable;
    u32 m_dwFecPacket;
    u32 m_dwFecCorrect;
} TRecvRtpStatus;

/* ---- modes ---- */

#ifndef VORL_RTCPSTATUS_DEFINED
#define VORL_RTCPSTATUS_DEFINED
/* The guard lets the library's own headers declare RTCPSTATUS too; whichever declaration comes
   first is used, so both must keep the same values. */
typedef enum {
    RTCP_OFF = 0,
    RTCP_COMPOUND = 1,
    RTCP_NONCOMPOUND = 2,
} RTCPSTATUS;
#endif

/* The values are separate bits, so several fit in one u16 mask, e.g. H264_DEL_SEI |
   H264_NALU_ALIGN = 5. */
typedef enum {
    H264_DEL_SEI = 1,
    H264_DEL_MULTI_PPS = 2,
    H264_NALU_ALIGN = 4,
} H264ProcessFlag;

/* The library's own stream types declare the same enumerations under the same guard. */
#ifndef VORL_MODE_ENUMS_DEFINED
#define VORL_MODE_ENUMS_DEFINED
/* Each *_MAX entry is one past the last real value, so a range test reads value < MAX. */
typedef enum {
    VORL_CLOUD_NULL = 0,
    VORL_CLOUD_PUBLIC = 1,
    VORL_CLOUD_PRIVATE = 2,
    VORL_CLOUD_MIX = 3,
    VORL_CLOUD_IP_DIRECT = 4,
    VORL_CLOUD_MAX = 5,
} TVorlCloudMode;

typedef enum {
    VORL_CALL_MODE_NULL = 0,
    VORL_CALL_MODE_P2P = 1,
    VORL_CALL_MODE_MP = 2,
    VORL_CALL_MODE_MAX = 3,
} TVorlCallMode;

typedef enum {
    VORL_VBR_MODE_NULL = 0,
    VORL_VBR_MODE_VBR = 1,
    VORL_VBR_MODE_CVBR = 2, /* constrained: bursts above the base rate allowed */
    VORL_VBR_MODE_MAX = 3,
} TVorlVbrMode;
#endif

/* Stream numbering runs 1 to 5 for video, 6 to 9 for audio and 10 to 12 for data; VORL_CH_TYPE_MAX
   (13) is one past the end. */
typedef enum {
    VORL_CH_TYPE_NULL = 0,
    VORL_CH_TYPE_FIRST_VIDEO_STREAM = 1,
    VORL_CH_TYPE_SECOND_VIDEO_STREAM = 2,
    VORL_CH_TYPE_THIRD_VIDEO_STREAM = 3,
    VORL_CH_TYPE_FOURTH_VIDEO_STREAM = 4,
    VORL_CH_TYPE_FIFTH_VIDEO_STREAM = 5,
    VORL_CH_TYPE_FIRST_AUDIO_STREAM = 6,
    VORL_CH_TYPE_SECOND_AUDIO_STREAM = 7,
    VORL_CH_TYPE_THIRD_AUDIO_STREAM = 8,
    VORL_CH_TYPE_FOURTH_AUDIO_STREAM = 9,
    VORL_CH_TYPE_FIRST_DATA_STREAM = 10,
    VORL_CH_TYPE_SECOND_DATA_STREAM = 11,
    VORL_CH_TYPE_THIRD_DATA_STREAM = 12,
    VORL_CH_TYPE_MAX = 13,
} TVorlChType;

typedef struct tagVorlSyncParam {
    char m_achGroupId[256];
} TVorlSyncParam;

typedef struct tagVorlConfCfg {
    u32 m_dwTotalBw;
    TVorlCloudMode m_tCloudMode;
    TVorlCallMode m_tCallMode;
    /* The conference id comes as a pointer with its length in m_dwConfIDLen, not as a terminated
       string. */
    char* m_pConfID;
    u32 m_dwConfIDLen;
} TVorlConfCfg;

/* ---- bandwidth estimation ---- */

#ifndef VORL_BWE_CB_TYPES_DEFINED
#define VORL_BWE_CB_TYPES_DEFINED
typedef enum TVorlBweCBEvt {
    VORL_BWE_CB_EVT_BR = 0,
    VORL_BWE_CB_EVT_RMT = 1,
} TVorlBweCBEvt;

typedef enum TVorlBweCbEvtRmt {
    VORL_BWE_CB_EVT_RMT_ADD = 0,
    VORL_BWE_CB_EVT_RMT_RMV = 1,
} TVorlBweCbEvtRmt;

/* Both members begin with the same s16 id length and id pointer, a common initial sequence, so the
   id can be read through either member whatever the event. */
typedef union TVorlBweCbEvtParam {
    struct {
        s16 m_wIdLen;
        char* m_pId;
        u32 m_dwCurBr;
        u32 m_dwStartBr;
        u32 m_dwPrevBr;
    } m_tBrParam;
    struct {
        s16 m_wIdLen;
        char* m_pId;
        TVorlBweCbEvtRmt evt;
    } m_tRmtParam;
} TVorlBweCbEvtParam;
#endif

/* The parameter union arrives by value; copying it copies only the id pointer, not the id bytes. */
typedef void (*PFNBWECB)(void* pContext, TVorlBweCBEvt tEvt, TVorlBweCbEvtParam tParam);

typedef struct tagVorlBweShare {
    TVorlChType m_tType;
} TVorlBweShare;

typedef struct tagVorlBweCB {
    void* m_pCtx;
    PFNBWECB m_pCB;
} TVorlBweCB;

typedef struct tagVorlBweCfg {
    u32 m_dwStartBw;
    u32 m_dwMaxBw;
    u32 m_dwMinBw;
    TVorlBweShare m_tShare;
    TVorlBweCB m_pCB;
} TVorlBweCfg;

typedef struct tagVorlBweReceiver {
    u32 m_dwCurBr;
    u32 m_dwPrevBr;
    u32 m_dwStartBr;
    s16 m_wIdLen;
    char* m_pId;
} TVorlBweReceiver;

/* ---- quality of experience (accepted and ignored by the receiver) ---- */

typedef enum {
    /* Event types are separate bits, so a filter can select several at once, e.g. LATENCY |
       KEYFRAME = 10. */
    VORL_QOE_TYPE_NONE = 0,
    VORL_QOE_TYPE_API = 1,
    VORL_QOE_TYPE_LATENCY = 2,
    VORL_QOE_TYPE_THRUPUT = 4,
    VORL_QOE_TYPE_KEYFRAME = 8,
    VORL_QOE_TYPE_IMPAIRMENT = 16,
    /* All bits set; the cast to int makes the value -1, so it fits an int-based enum and still
       matches every type bit. */
    VORL_QOE_TYPE_ALL = (int)0xFFFFFFFF,
} TVorlQoeEventType;

typedef enum {
    VORL_QOE_LEVEL_NONE = 0,
    VORL_QOE_LEVEL_REALTIME = 1,
    VORL_QOE_LEVEL_INFO = 2,
    VORL_QOE_LEVEL_WARNING = 4,
    VORL_QOE_LEVEL_ERROR = 8,
    VORL_QOE_LEVEL_FATAL = 16,
    VORL_QOE_LEVEL_ALL = (int)0xFFFFFFFF,
} TVorlQoeEventLevel;

typedef enum { VORL_QOE_PUSH = 1 } TVorlQoeCBEvent;

typedef struct tagVorlQoeApi {
    u32 m_dwCreate;
    u32 m_dwStart;
    u32 m_dwReset;
} TVorlQoeApi;

typedef struct tagVorlQoeLatency {
    u32 m_dwFirstPacket;
    u32 m_dwFirstKeyframe;
} TVorlQoeLatency;

typedef struct tagVorlQoeThruput {
    BOOL32 m_bBpsOverlimit;
    u32 m_dwBps;
    BOOL32 m_bPpsStable;
    u32 m_dwPps;
} TVorlQoeThruput;

typedef struct tagVorlQoeKeyframe {
    BOOL32 m_bReqFrequency;
} TVorlQoeKeyframe;

typedef struct tagVorlQoeImpair {
    u32 m_dwFps;
    u32 m_dwRebuffer;
} TVorlQoeImpair;

typedef struct tagVorlQoeStatus {
    TVorlQoeApi m_tApi;
    TVorlQoeLatency m_tLatency;
    TVorlQoeThruput m_tThruput;
    TVorlQoeKeyframe m_tKeyframe;
    TVorlQoeImpair m_tImpair;
} TVorlQoeStatus;

/* The union has only the push member, matching VORL_QOE_PUSH, the only callback event. */
typedef struct tagVorlQoeCBParam {
    union {
        struct {
            TVorlQoeEventType m_eEventType;
            TVorlQoeEventLevel m_eLevel;
            TVorlQoeStatus m_tStatus;
        } m_tPush;
    };
} TVorlQoeCBParam;

/* Unlike the bandwidth callback, which takes its union by value, this one receives its parameter
   by pointer. */
typedef void (*PFUNCQOECB)(void* pContext, TVorlQoeCBEvent tEvent, TVorlQoeCBParam* ptParam);

typedef struct tagVorlQoeCB {
    void* m_pCtx;
    PFUNCQOECB m_pCB;
} TVorlQoeCB;

typedef struct tagVorlQoeCfg {
    struct {
        TVorlQoeEventType m_eType;
        TVorlQoeEventLevel m_eLevel;
    } m_tPush;
} TVorlQoeCfg;

/* ---- encryption: an opaque block the crypt-configuration functions fill ---- */

typedef union tagVorlCryptCfg {
    /* m_pAlign raises the union's alignment to at least that of a pointer, while the size stays
       512 bytes. */
    u8 m_abyData[512];
    void* m_pAlign;
} TVorlCryptCfg;

/* The enumerations and rekey callbacks; the library's own crypt types declare the shared
 * ones under the same guard. */
#ifndef VORL_CRYPT_ENUMS_DEFINED
#define VORL_CRYPT_ENUMS_DEFINED
typedef enum {
    VORL_CRYPT_PKT_NULL = 0,
    VORL_CRYPT_PKT_H235 = 1,
    VORL_CRYPT_PKT_SRTP = 2,
    VORL_CRYPT_PKT_DTLS = 3,
    VORL_CRYPT_PKT_MAX = 4,
} TVorlCryptPktType;

typedef enum {
    VORL_CRYPT_KEY_NULL = 0,
    VORL_CRYPT_KEY_STATIC = 1,
    VORL_CRYPT_KEY_DYNAMIC = 2,
    VORL_CRYPT_KEY_DTLS = 3,
    VORL_CRYPT_KEY_MAX = 4,
} TVorlCryptKeyType;

typedef enum {
    VORL_CRYPT_ALGORITHM_NULL = 0,
    VORL_CRYPT_ALGORITHM_AES_CBC = 1,
    VORL_CRYPT_ALGORITHM_AES_CM = 2,
    VORL_CRYPT_ALGORITHM_AES_GCM = 3,
    VORL_CRYPT_ALGORITHM_AES_ICM = 4,
    VORL_CRYPT_ALGORITHM_SM4_CM = 5,
    VORL_CRYPT_ALGORITHM_SM1_CM = 6,
    VORL_CRYPT_ALGORITHM_HMAC_SHA1 = 7,
    VORL_CRYPT_ALGORITHM_HMAC_SM3 = 8,
    VORL_CRYPT_ALGORITHM_MAX = 9,
} TVorlCryptAlgoType;

typedef enum {
    VORL_REKEY_MODE_NULL = 0,
    VORL_REKEY_MODE_BY_ID = 1,
    VORL_REKEY_MODE_BY_SN = 2,
    VORL_REKEY_MODE_MAX = 3,
} TVorlCryptReKeyMode;

/* Both by-id callbacks return a u16 status; the allocating one reports the key and id lengths
   through pointers, while the finding one receives the id length by value. */
typedef u16 (*PFNREKEYALLOCCB_BYID)(void* ctx, u8* key, u16* key_len, u8* id, u16* id_len);
typedef u16 (*PFNREKEYFINDCB_BYID)(void* ctx, u8* key, u16* key_len, u8* id, u16 id_len);
#endif

/* Which of the three sub-configurations (RTP, RTCP, RTCP feedback) a setter writes. */
typedef enum {
    VORL_CRYPT_DATA_NULL = 0,
    VORL_CRYPT_DATA_RTP = 1,
    VORL_CRYPT_DATA_RTCP = 2,
    VORL_CRYPT_DATA_RTCPFB = 3,
    VORL_CRYPT_DATA_RTP_RTCP = 4,
    VORL_CRYPT_DATA_ALL = 5,
    VORL_CRYPT_DATA_MAX = 6,
} TVorlCryptDataType;

typedef enum {
    /* The values are indexes, not bit counts: VORL_KEY_LEN_256 is 2. */
    VORL_KEY_LEN_128 = 1,
    VORL_KEY_LEN_256 = 2,
} TVorlCrypKeyLen;

typedef enum {
    /* These values are also indexes, not lengths: VORL_AUTH_TAG_LEN_80 is 4 and
       VORL_AUTH_TAG_LEN_0 is 1, so 0 is not a member of this enum. */
    VORL_AUTH_TAG_LEN_0 = 1,
    VORL_AUTH_TAG_LEN_32 = 2,
    VORL_AUTH_TAG_LEN_64 = 3,
    VORL_AUTH_TAG_LEN_80 = 4,
    VORL_AUTH_TAG_LEN_128 = 5,
} TVorlCryptTagLen;

typedef enum {
    VORL_REKEY_RATE_NOREKEY = 0,
    VORL_REKEY_RATE_EVERY_PKT = 1,
    VORL_REKEY_RATE_MAX = 2,
} TVorlCryptRekeyRate;

/* In the by-sequence-number pair, allocation reports two u64 values through pointers, while lookup
   takes one u64 by value. */
typedef u16 (*PFNREKEYALLOCCB_BYSN)(void* ctx, u8* key, u16* key_len, u64* value1, u64* value2);
typedef u16 (*PFNREKEYFINDCB_BYSN)(void* ctx, u8* key, u16* key_len, u64 value);

/* The crypt-configuration functions: TRUE on success, FALSE on refusal. The configuration
 * points at the caller's key and id bytes, which must stay valid until EnableCrypt has
 * returned. */
#ifdef __cplusplus
extern "C" {
#endif
/* C linkage keeps these names unmangled, so C code and lookup by symbol name can reach them; every
   function takes the caller's 512-byte block as the object it changes. */
ZAVVORLANE_API BOOL32 VorlCryptCfgInit(TVorlCryptCfg* ptCfg, BOOL32 send);
ZAVVORLANE_API BOOL32 VorlCryptCfgSetCipherAlgorithm(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                                     TVorlCryptAlgoType tAlgorithm);
ZAVVORLANE_API BOOL32 VorlCryptCfgSetAuthAlgorithm(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                                   TVorlCryptAlgoType tAlgorithm);
/* tKeyLenAuch and tKeyLenCipher take the index values of TVorlCrypKeyLen, not byte counts. */
ZAVVORLANE_API BOOL32 VorlCryptCfgSetMasterKey(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                               TVorlCryptKeyType tKeyType, u16 wKeySize, u8* byKey,
                                               TVorlCrypKeyLen tKeyLenAuch, TVorlCrypKeyLen tKeyLenCipher);
ZAVVORLANE_API BOOL32 VorlCryptCfgSetCipherKey(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType, u16 wKeySize,
                                               u8* byKey);
ZAVVORLANE_API BOOL32 VorlCryptCfgSetAuthKey(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType, u16 wKeySize,
                                             u8* byKey);
ZAVVORLANE_API BOOL32 VorlCryptCfgSetDynamicKey(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                                TVorlCryptReKeyMode tReKeyMode);
ZAVVORLANE_API BOOL32 VorlCryptCfgSetDynamicKeyByIdAttr(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                                        TVorlCryptRekeyRate tRekeyRate, void* pContext, u16 wIdLen,
                                                        PFNREKEYALLOCCB_BYID pfnAllocKeyCB,
                                                        PFNREKEYFINDCB_BYID pfnFindKeyCB);
ZAVVORLANE_API BOOL32 VorlCryptCfgSetDynamicKeyBySnAttr(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                                        void* pContext, PFNREKEYALLOCCB_BYSN pfnAllocKeyCB,
                                                        PFNREKEYFINDCB_BYSN pfnFindKeyCB);
ZAVVORLANE_API BOOL32 VorlCryptCfgSetAuthTag(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                             TVorlCryptTagLen tTagLen);
ZAVVORLANE_API BOOL32 VorlCryptCfgSetPkt(TVorlCryptCfg* ptCfg, TVorlCryptDataType tDataType,
                                         TVorlCryptPktType tPktType);
#ifdef __cplusplus
}
#endif

/* ---- callbacks ---- */

typedef void (*PFRAMEPROC)(PFRAMEHDR pFrmHdr, uintptr_t pContext);
/* Like the frame callback, this one takes its context as uintptr_t, so a pointer must be cast to
   the integer and back; the key-frame callback below takes void* instead. */
typedef void (*PRTPCALLBACK)(TRtpPack* pRtpPack, uintptr_t pContext);
typedef void (*PKeyFrameRequestCallback)(void* pContext);

#ifdef __cplusplus
/* Each size asserted here is part of the binary interface and assumes 8-byte pointers and an
   8-byte-aligned sockaddr_storage; adding or moving a field changes one of them and stops the
   build. */
static_assert(sizeof(THuxNetAddr) == 128, "THuxNetAddr is 128 bytes");
static_assert(sizeof(TNetSession) == 256, "TNetSession layout");
/* One count byte padded to 8 for the address union, then 256 for the local session and 5 × 256 for
   the remotes: 8 + 256 + 1280 = 1544. */
static_assert(sizeof(TVorlNetParam) == 1544, "TVorlNetParam layout");
/* The fields through m_dwSSRC end at offset 52, the 16-byte union brings that to 68, and padding
   to the 8-byte alignment of the u64 and the pointer gives 72. */
static_assert(sizeof(FRAMEHDR) == 72, "FRAMEHDR layout");
/* Four bytes, SSRC, sequence and timestamp end at 16; the two pointers and their sizes fill 16 to
   48; the two BOOL32s and the level byte end at 57, padded to 64. */
static_assert(sizeof(TRtpPack) == 64, "TRtpPack layout");
/* 1 count byte plus 20 × 2 map bytes, with no padding. */
static_assert(sizeof(TMapSet) == 41, "TMapSet layout");
static_assert(sizeof(TVorlCryptCfg) == 512, "TVorlCryptCfg is 512 bytes");
/* Five scalars end at 17, the address set starts at 24 and ends at 1568, the 24-byte FEC record
   runs to 1592 and the BOOL32 to 1596, padded to 1600. */
static_assert(sizeof(TZavSndStatus) == 1600, "TZavSndStatus layout");
/* A BOOL32 and a u32 reach 8, the address set runs to 1552, two 4-byte fields reach 1560 and the
   FEC record ends at 1584. */
static_assert(sizeof(TZavRcvStatus) == 1584, "TZavRcvStatus layout");
static_assert(sizeof(TZavRcvStatistics) == 44, "TZavRcvStatistics layout");
static_assert(sizeof(TAdvancedSndInfo) == 64, "TAdvancedSndInfo layout");
static_assert(sizeof(TAdvancedRcvInfo) == 52, "TAdvancedRcvInfo layout");
/* Three u32 limits and the 4-byte share record fill 16 bytes, then the two pointers of the
   callback pair add 16. */
static_assert(sizeof(TVorlBweCfg) == 32, "TVorlBweCfg layout");
static_assert(sizeof(TVorlBweReceiver) == 24, "TVorlBweReceiver layout");
/* The five sub-records add 12 + 8 + 16 + 4 + 8 bytes with no padding. */
static_assert(sizeof(TVorlQoeStatus) == 48, "TVorlQoeStatus layout");

/* A sender: one outgoing media stream. The virtual operations stand in this order. */
class ZAVVORLANE_API CZavMediaSnd {
public:
    /* Default arguments of virtual functions come from the static type used at the call, so
       through a CZavMediaSnd pointer dwSSRC defaults to 0 whatever the implementation declares. */
    virtual u16 Create(u32 dwMaxFrameSize, u32 dwNetBand, u8 ucFrameRate, u8 ucMediaType, u32 dwSSRC = 0) = 0;
    /* Takes the 1544-byte address set by value; the implementation validates it before touching
       any channel and, on a later failure, puts back the addresses it cleared. */
    virtual u16 SetNetSndParam(TVorlNetParam tNetSndParam) = 0;
    virtual u16 RemoveNetSndLocalParam() = 0;
    /* Overloads take separate virtual slots in declaration order, so the two SetActivePT forms
       count as two positions. */
    virtual u16 SetActivePT(u8 byLocalActivePT, u8 byRmtActivePT) = 0;
    virtual u16 SetActivePT(TMapSet tMapSet) = 0;
    virtual u16 SetEncryptKey(char* pszKeyBuf, u16 wKeySize, u8 byEncryptMode) = 0;
    virtual u16 ResetFrameId() = 0;
    virtual u16 ResetSSRC(u32 dwSSRC = 0, BOOL32 bForce = 0) = 0;
    virtual u16 ResetRSFlag(BOOL32 bRepeatSnd) = 0;
    virtual u16 EnableQos(BOOL32 bEnable) = 0;
    virtual u16 SetSndInfo(u32 dwNetBand, u8 byFrameRate, u32 dwBitRate) = 0;
    virtual u16 GetTransportOverhead(u8* byPercent) = 0;
    virtual u16 SetTOS(u8 byTOS) = 0;
    virtual u16 GetTOS(u8* byTOS) = 0;
    virtual u16 SetMTU(u16 wMTU) = 0;
    virtual u16 EnableVad(BOOL32 bEnable) = 0;
    virtual u16 SendTelephoneEvent(u8 byEvent, u16 wTimeMs, u8 byLevel) = 0;
    virtual u16 Send(PFRAMEHDR pFrmHdr, BOOL32 bAvalid = 0) = 0;
    virtual u16 Send(TRtpPack* pRtpPack, BOOL32 bTrans = 1, BOOL32 bAvalid = 0) = 0;
    virtual u16 GetStatus(TZavSndStatus& tZavSndStatus) = 0;
    virtual u16 GetStatistics(TZavSndStatistics& tZavSndStatistics) = 0;
    virtual u16 GetAdvancedSndInfo(TAdvancedSndInfo& tAdvancedSndInfo) = 0;
    virtual u16 GetNetSndParam(TVorlNetParam* ptNetSndParam) = 0;
    virtual u16 SetAudioResend(BOOL32 bReSend) = 0;
    virtual u16 SetReverseG7221c(BOOL32 bReverse) = 0;
    virtual u16 EnableBwe(BOOL32 bEnable, TVorlBweCfg* pCfg) = 0;
    virtual u16 BweStatus(u32* pNumber, TVorlBweReceiver* pReceivers) = 0;
    virtual u16 SetId(const char* EndPointId, u32 IdLen, u32 StreamId) = 0;
    virtual u16 GetId(char* EndPointId, u32* IdLen, u32* StreamId) = 0;
    virtual u16 EnableRtpExStrip(BOOL32 enable) = 0;
    virtual u16 EnableKeepAlive(BOOL32 enable, TVorlNetParam tKeepAliveParam) = 0;
    virtual u16 SetRtcpStatus(RTCPSTATUS status) = 0;
    virtual u16 EnableFEC(BOOL32 bEnableFec) = 0;
    virtual u16 EnableCrypt(BOOL32 bEnableCrypt, TVorlCryptCfg* ptVorlCryptCfg) = 0;
    virtual u16 SetConfMode(TVorlCloudMode tCloudMode, TVorlCallMode tCallMode, u32 dwTotalBW) = 0;
    virtual u16 SetConfMode(TVorlConfCfg* pCfg) = 0;
    virtual u16 EnableVBR(TVorlVbrMode tVbrMode) = 0;
    virtual u16 SetKeyFrameRequestCallback(PKeyFrameRequestCallback pCallback, void* pContext) = 0;
    virtual u16 SetSyncParam(TVorlSyncParam* ptSyncParam) = 0;
    /* Virtual, so that PutMediaSnd, which deletes through this base pointer, runs the
       implementation's destructor. */
    virtual ~CZavMediaSnd() {}

    /* A new sender, not yet created; PutMediaSnd(NULL) does nothing. */
    static CZavMediaSnd* GetMediaSnd();
    /* Calls no method before deleting, unlike PutMediaRcv, which stops reception first. */
    static void PutMediaSnd(CZavMediaSnd* pCZavMediaSnd);
};

/* A receiver: one incoming media stream. The virtual operations stand in this order. */
class ZAVVORLANE_API CZavMediaRcv {
public:
    enum H264BuildFrameFlag {
        H264_DEPENDON_MARKER = 0,
        H264_DEPENDON_TIMESTAMP = 1,
    };

    /* The two Create forms differ only in the callback type, so a bare NULL or nullptr callback
       matches both and does not compile; cast it to PFRAMEPROC or PRTPCALLBACK. */
    virtual u16 Create(u32 dwMaxFrameSize, PFRAMEPROC pFrameCallBackProc, uintptr_t pContext, u32 dwSSRC = 0) = 0;
    virtual u16 Create(u32 dwMaxFrameSize, PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext, u32 dwSSRC = 0) = 0;
    virtual u16 SetNetRcvLocalParam(TVorlNetParam tNetParam) = 0;
    virtual u16 RemoveNetRcvLocalParam() = 0;
    virtual u16 SetActivePT(u8 byRmtActivePT, u8 byRealPT) = 0;
    virtual u16 SetActivePT(TMapSet tMapSet) = 0;
    virtual u16 ResetRSFlag(BOOL32 bRepeatSnd) = 0;
    virtual u16 ResetRtpCalllback(PRTPCALLBACK pRtpCallBackProc, uintptr_t pContext) = 0;
    virtual u16 SetDecryptKey(char* pszKeyBuf, u16 wKeySize, u8 byDecryptMode) = 0;
    virtual u16 EnableVad(BOOL32 bEnable) = 0;
    virtual u16 StartRcv() = 0;
    /* PutMediaRcv calls this on every non-null receiver before deleting it, so it must also work
       on a receiver that was never created or started. */
    virtual u16 StopRcv() = 0;
    virtual u16 EnableQoe(BOOL32 bEnable, TVorlQoeCfg* pQoeCfg, TVorlQoeCB* pCB) = 0;
    virtual u16 QoeStatus(TVorlQoeStatus* pQoeStatus) = 0;
    virtual u16 SetH264Flag(u16 wH264Flag, BOOL32 bOpen) = 0;
    virtual u16 GetH264Flag() = 0;
    virtual u16 GetStatus(TZavRcvStatus& tZavRcvStatus) = 0;
    virtual u16 GetStatistics(TZavRcvStatistics& tZavRcvStatistics) = 0;
    virtual u16 GetAdvancedRcvInfo(TAdvancedRcvInfo& tAdvancedRcvInfo) = 0;
    virtual u16 SetReverseG7221c(BOOL32 bReverse) = 0;
    virtual u16 SetH264BuildFrameFlag(CZavMediaRcv::H264BuildFrameFlag tFlag) = 0;
    virtual u16 SetH264HDFlag(BOOL32 bHdFlag) = 0;
    virtual u16 SetRtpPublicAddr(u32 dwRtpPublicIp, u16 wRtpPublicPort) = 0;
    virtual u16 SetMaxDelay(u8 ucPolicy, u32 dwSoftlimit, u32 dwHardlimit) = 0;
    virtual u16 EnableBwe(BOOL32 bEnable) = 0;
    virtual u16 SetId(const char* EndPointId, u32 IdLen, u32 StreamId) = 0;
    virtual u16 GetId(char* EndPointId, u32* IdLen, u32* StreamId) = 0;
    virtual u16 SetTOS(u8 byTOS) = 0;
    virtual u16 GetTOS(u8* byTOS) = 0;
    virtual u16 EnableKeepAlive(BOOL32 enable, TVorlNetParam tKeepAliveParam) = 0;
    virtual u16 SetRtcpStatus(RTCPSTATUS status) = 0;
    virtual u16 EnableFEC(BOOL32 bEnableFec) = 0;
    virtual u16 EnableCrypt(BOOL32 bEnableCrypt, TVorlCryptCfg* ptVorlCryptCfg) = 0;
    virtual u16 SetConfMode(TVorlCloudMode tCloudMode, TVorlCallMode tCallMode, u32 dwTotalBW) = 0;
    virtual u16 SetConfMode(TVorlConfCfg* pCfg) = 0;
    virtual u16 EnableVBR(TVorlVbrMode tVbrMode) = 0;
    virtual u16 RequestIDRFrame() = 0;
    virtual u16 SetSyncParam(TVorlSyncParam* ptSyncParam) = 0;
    /* Virtual for the same reason as the sender's: PutMediaRcv deletes through this base pointer. */
    virtual ~CZavMediaRcv() {}

    /* A new receiver, not yet created; PutMediaRcv stops it and deletes it (NULL: nothing). */
    static CZavMediaRcv* GetMediaRcv();
    static void PutMediaRcv(CZavMediaRcv* pCZavMediaRcv);
};
#endif /* __cplusplus */

#endif /* BINDING_OMBRIX_COMPATIBLE_ZAVVORLANE_H */
