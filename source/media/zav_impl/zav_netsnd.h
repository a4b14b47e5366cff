/*
 * zav_netsnd.h - CZavNetSnd, the legacy sender: turns whole frames into RTP packets of
 * the legacy stack through its own RTP and RTCP sessions, keeps the RTP timestamp, the
 * frame number and the send statistics, and sizes the pacing and retransmission
 * settings from the bandwidth and frame rate.
 *
 * No lock: the media layer calls it on the sending thread; DealRtcpTimer (its RTCP
 * thread) touches only the RTCP session.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_NETSND_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_NETSND_H

#include <stdio.h>

#include "source/media/zav_impl/zav_records.h"
#include "source/media/zav_impl/zav_rtcp.h"
#include "source/media/zav_impl/zav_rtp.h"
#include "source/media/zav_impl/zav_xorfec.h"
#include "source/os/vorl_types.h"

namespace zav {

/* Tuning constants of the legacy stack (nothing writes them). */
constexpr u32 g_dwUdpMaxPackLen = 1450;
constexpr u32 g_dwUdpMaxExtendPackLen = 1434;
constexpr u32 g_dwUdpMaxEncryptPackLen = 1456;
constexpr s32 g_nSendUseTimer = 0;
constexpr BOOL32 g_bIsSetAudioMarkBit = 0;
constexpr BOOL32 g_bH264SliceClear0 = 1;
/* Self-test switch of SelfTestSend: nothing in the library sets it, so the self-test
 * sender stays inert unless a test or a debugger turns it on. */
extern BOOL32 g_bSelfSnd;

constexpr u32 kMaxFrameSize = 524288;
constexpr u32 kH261PrefixLen = 388;
constexpr u32 kH263PrefixLen = 3076;
constexpr s32 kMaxH261Packets = 32;
constexpr s32 kMaxH263Packets = 150;
constexpr u32 kMaxH264Nalu = 512;
constexpr u32 kH264TableLen = 512;
constexpr u32 kH264HdTableLen = 2048;
/* The protected frame: its 12-byte header, the frame, and a start code per NAL unit when
 * an H.264 frame is rewritten in Annex B form. */
constexpr u32 kFecFrameBufLen = kFecFrmHdrLen + kMaxFrameSize + 4 * kMaxH264Nalu;
constexpr u16 kFecDefaultPackLen = 988;

/* Sender result codes. */
enum : u16 {
    ERROR_SND_RSFEC_START = 16000,
    ERROR_SND_NOCREATE_NETSND = 16002,
    ERROR_SND_FRAME_TOO_LONG = 16013,
    ERROR_SND_H261_HEAD = 16012,
    ERROR_SND_H263_HEAD = 16014,
    ERROR_SND_PACK_TOO_LONG = 16015,
    ERROR_SND_H264_HEAD = 16018,
    ERROR_SND_KEY = 16213,
    ERROR_SND_FEC_MODE = 16219,
    ERROR_SND_FEC_PARAM = 16221,
};

enum enSyncTypeEnum : u32 { enSyncType_None = 0, enSyncType_SsrcTs = 1, enSyncType_CnameNtp = 2 };

enum enLogSendEnum : u32 {
    enLogFlag_Send_Create = 1,
    enLogFlag_Send_ParseError = 2,
    enLogFlag_Send_FrameInfo = 4,
    enLogFlag_Send_FrameWarnning = 8,
    enLogFlag_Send_Addtional = 16,
    enLogFlag_Send_FecInfo = 64,
};

typedef struct tagZavH261Header {
    u32 m_dwHeader;
    u32 m_dwStartPos;
    u32 m_dwPackLen;
} TZavH261Header;
typedef struct tagH261HeaderList {
    s32 m_nNum;
    TZavH261Header m_tzavH261Header[kMaxH261Packets];
} TH261HeaderList;
static_assert(sizeof(TH261HeaderList) == kH261PrefixLen, "the H.261 prefix is the list");

typedef struct tagZavH263Header {
    u32 m_dwMode;
    u32 m_dwHeader1;
    u32 m_dwHeader2;
    u32 m_dwStartPos;
    u32 m_dwDataLen;
} TZavH263Header;
typedef struct tagH263HeaderList {
    s32 m_nNum;
    TZavH263Header m_tZavH263Header[kMaxH263Packets];
} TH263HeaderList;

typedef struct tagH263PlusHeader {
    s32 revBit;
    s32 pBit;
    s32 vrcBit;
    s32 phLen;
    s32 pheBit;
} TH263PlusHeader;

typedef struct tagH264NalInfo {
    u32 m_dwNalStartPos;
    u32 m_dwNalLen;
} TH264NalInfo;
typedef struct tagH264HeaderListNew {
    u32 m_dwNaluNum;
    u32 m_dwNaluInfoNum;
    TH264NalInfo m_ptH264NalInfo[kMaxH264Nalu];
} TH264HeaderListNew;

typedef struct tagZavH264Header {
    u16 m_wWidth;
    u16 m_wHeight;
    BOOL32 m_bIsKeyFrame;
    u32 m_dwSPSId;
    BOOL32 m_bIsValidSPS;
    BOOL32 m_bIsValidPPS;
    u32 m_dwframerate;
    BOOL32 m_bIsHighProfile;
} TZavH264Header;

BOOL32 ParasH263PlusHead(u16 wHeader, TH263PlusHeader* ptHeader);

/* Sequence parameter set fields the reader keeps (baseline form). */
constexpr u32 kMaxRefFrameOffsets = 255;
typedef struct tagH264SPS {
    u32 profile_idc;
    u32 constraint_set0_flag, constraint_set1_flag, constraint_set2_flag;
    u32 level_idc;
    u32 seq_parameter_set_id;
    u32 log2_max_frame_num_minus4;
    u32 pic_order_cnt_type;
    u32 log2_max_pic_order_cnt_lsb_minus4;
    u32 delta_pic_order_always_zero_flag;
    s32 offset_for_non_ref_pic;
    s32 offset_for_top_to_bottom_field;
    u32 num_ref_frames_in_pic_order_cnt_cycle;
    s32 offset_for_ref_frame[kMaxRefFrameOffsets];
    u32 num_ref_frames;
    u32 gaps_in_frame_num_value_allowed_flag;
    u32 pic_width_in_mbs_minus1;
    u32 pic_height_in_map_units_minus1;
    u32 frame_mbs_only_flag;
    u32 mb_adaptive_frame_field_flag;
    u32 direct_8x8_inference_flag;
    u32 frame_cropping_flag;
    u32 frame_crop_offsets[4];
    u32 vui_parameters_present_flag;
} TH264SPS;

constexpr u32 kMaxSliceGroups = 8;
constexpr u32 kMaxSliceGroupIds = 8192;
typedef struct tagH264PPS {
    u32 pic_parameter_set_id;
    u32 seq_parameter_set_id;
    u32 entropy_coding_mode_flag;
    u32 pic_order_present_flag;
    u32 num_slice_groups_minus1;
    u32 slice_group_map_type;
    u32 run_length_minus1[kMaxSliceGroups];
    u32 top_left[kMaxSliceGroups];
    u32 bottom_right[kMaxSliceGroups];
    u32 slice_group_change_direction_flag;
    u32 slice_group_change_rate_minus1;
    u32 pic_size_in_map_units_minus1;
    u8 slice_group_id[kMaxSliceGroupIds];
    u32 num_ref_idx_l0_active_minus1;
    u32 num_ref_idx_l1_active_minus1;
    u32 weighted_pred_flag;
    u32 weighted_bipred_idc;
    s32 pic_init_qp_minus26;
    s32 pic_init_qs_minus26;
    s32 chroma_qp_index_offset;
    u32 deblocking_filter_control_present_flag;
    u32 constrained_intra_pred_flag;
    u32 redundant_pic_cnt_present_flag;
} TH264PPS;

struct tagBitStream;
/* Parameter-set readers; FALSE when a field is out of its range or the set is cut short
 * (bits past the end read as zero, nothing past it is touched). */
BOOL32 DecodeH264SPS(struct tagBitStream* s, TH264SPS* sps, TZavH264Header* ptHeader);
BOOL32 DecodeH264PPS(struct tagBitStream* s, TH264PPS* pps, TZavH264Header* ptHeader);
/* Reads one NAL unit (its header byte first): I slices set the key flag, parameter sets
 * fill their fields. */
void ParseH264RtpHead(u8* pNal, s32 nSize, TZavH264Header* ptHeader);

class CZavNetSnd {
public:
    CZavNetSnd();
    virtual ~CZavNetSnd();
    CZavNetSnd(const CZavNetSnd&) = delete;
    CZavNetSnd& operator=(const CZavNetSnd&) = delete;

    u16 Create(u32 dwMaxFrameSize, u32 dwNetBand, u8 byFrameRate, u8 byMediaType, u32 dwSSRC = 0);
    u16 Send(PFRAMEHDR pFrmHdr, BOOL32 bAvalid = TRUE);
    u16 Send(TRtpPack* pRtpPack, BOOL32 bTrans, BOOL32 bAvalid);
    u16 SetTimestamp(u32 dwTimeStamp);
    u16 SetSeqNum(u16 wSeqNum);
    u16 SetSyncType(u32 dwSyncType);
    u16 ResetSSRC(u32 dwSSRC = 0);
    u16 ResetRSFlag(u16 wBufTimeSpan, BOOL32 bRepeatSnd);
    u16 SetAudioResend(s32 nResendTimes, s32 nResendSpan);
    u16 DealRtcpTimer();

    u16 SetHDFlag(BOOL32 bHd);
    u16 SetFregmentSlice(BOOL32 bFregment);
    u16 SetActivePT(u8 byLocalActivePT);
    u16 SetReverseG7221c(BOOL32 bReverse);
    u16 SetCurByteOrderH261(u8 byOrder);
    u16 SetNetSndParam(TNetSndParam tParam, BOOL32 bReuseAddr = FALSE);
    u16 GetNetSndParam(TNetSndParam* ptParam);
    u16 RemoveNetSndLocalParam();
    u16 SetSrcAddr(TNetSession tSrc);
    u16 GetSndSocketInfo(TZavSndSocketInfo& tRtp, TZavSndSocketInfo& tRtcp);
    u16 SetSndInfo(u32 dwNetBand, u8 byFrameRate);
    u16 ResetSndInfo();
    u16 ResetFrameId();
    u16 SetEncryptKey(char* pszKeyBuf, u16 wKeySize, u8 byEncryptMode);
    u16 GetStatus(TZavSndStatus& tStatus);
    u16 GetStatistics(TZavSndStatistics& tStatis);
    u16 GetAdvancedSndInfo(TAdvancedSndInfo& tInfo);
    u32 SliceNo0001Cnt() const { return m_dwSliceNo0001; }
    u16 SetRtcpCallback(RTCPCALLBACK pCallback, uintptr_t pContext);
    u16 SendRtcpStatisReq(u8* pBuf, u16 wLen, u32 dwTargetIP, u16 wTargetPort);
    u16 SelfTestSend(s32 nFrameLen, s32 nSndNum, s32 nSpan);
    /* Starts / stops the P/Q FEC sender of the session (no caller in the library). */
    u16 RsFecSndStart(uintptr_t pContext, ChangeRate pFunc, u8 byDataNum);
    u16 RsFecSndStop();
    void SetPrintFlag(u32 dwFlag);
    void AddPrintFlag(u32 dwFlag);
    u16 SaveSendData(u32 dwFrameNum);
    void CleanLastPacket();
    u16 EncryptRtpData(TRtpPack*, BOOL32) { return 0; }
    static BOOL32 IsVideoPayLoad(u8 byMediaType);

    /* The sessions, for the media layer's transport binding (null until created). */
    CZavRtp* GetRtp() { return m_pcRtp; }
    CZavRtcp* GetRtcp() { return m_pcRtcp; }
    u32 GetTimeStamp() const { return m_dwTimeStamp; }
    s32 GetMaxSendNum() const { return m_nMaxSendNum; }
    s32 GetMaxSendSize() const { return m_nMaxSendSize; }
    u16 GetBufTimeSpan() const { return m_wBufTimeSpan; }
    u8 GetFrameRate() const { return m_byFrameRate; }

    /* XOR FEC (zav_netsnd_fec.cpp); no caller in the library switches it on. */
    u16 SetFecPackLen(u16 wLen);
    u16 SetFecIntraFrame(BOOL32 bIntra);
    u16 SetFecXY(s32 nDataNum, s32 nCrcNum);
    u16 SetFecMode(u8 byMode);
    u16 SetFecEnable(BOOL32 bEnable);
    u16 SetFecParam(const TFecParam& tParam);
    void FreeFecBuf();
    u16 SendFecPack(PFRAMEHDR pFrmHdr);
    u16 SendFecRaid5Pack(PFRAMEHDR pFrmHdr);
    u16 SendFdecRaid5InterleavePack(PFRAMEHDR pFrmHdr);
    u16 RebuildFecFrame(PFRAMEHDR pFrmHdr, s32& nSliceLen, s32& nPackNum, u32& dwProtectedLen);
    u16 RebuildFecH264Pack(PFRAMEHDR pFrmHdr, u8* pOut, u32& dwLen);
    u16 SendOneFecPack(TFecPack& tPack, BOOL32 bLastPackInGroup, s32 nPayloadLen);
    u16 GetFecPackLen() const { return m_wFecPackLen; }
    u8 GetFecMode() const { return m_byFecMode; }
    s32 GetFecDataPackNum() const { return m_nFecDataPackNum; }
    s32 GetFecCrcPackNum() const { return m_nFecCrcPackNum; }
    const u8* FecFrameBuf() const { return m_pbyFecFrameBuf; }

    /* Payload formats (zav_netsnd_pack.cpp). */
    u16 SendSdPack(PFRAMEHDR pFrmHdr);
    u16 SendSdAudioPack(PFRAMEHDR pFrmHdr);
    u16 SendDataPayloadPack(PFRAMEHDR pFrmHdr);
    u16 SendExPack(PFRAMEHDR pFrmHdr, BOOL32 bAudio);
    u16 ParasH261Head(PFRAMEHDR pFrmHdr);
    u16 SendH261Pack(PFRAMEHDR pFrmHdr);
    /* One packet of the parsed prefix list: pData is packet nIndex's data inside the frame,
     * its header goes into the bytes in front of it. 16001 when the packet would not lie
     * inside the frame or nIndex is not in the list. */
    u16 SendOneH261Pack(PFRAMEHDR pFrmHdr, u8* pData, s32 nIndex);
    u16 ParasH263Head(PFRAMEHDR pFrmHdr);
    u16 SendH263Pack(PFRAMEHDR pFrmHdr);
    u16 SendOneH263Pack(PFRAMEHDR pFrmHdr, u8* pData, s32 nIndex);
    u16 ParseH264Head(PFRAMEHDR pFrmHdr);
    u16 SendH264Pack(PFRAMEHDR pFrmHdr);
    u16 SendOneH264Pack(PFRAMEHDR pFrmHdr, u8* pNal, s32 nIndex);
    const TH264HeaderListNew& NalList() const { return m_tNewH264HeaderList; }

private:
    void FreeBuf();
    bool Created() const { return m_pcRtp && m_pcRtcp; }
    void SizeSending(u32 dwNetBand, bool bPrint);
    u16 IncreaseTimestamp(PFRAMEHDR pFrmHdr, BOOL32 bAvalid);
    u16 SendDirect(PFRAMEHDR pFrmHdr, u8 byPayload, const u8* pData, u32 dwSize, s32 nPreBuf);
    u16 FailVideoFrame(u16 wCode);
    /* The per-media-type dispatch of a frame that is ready to go (no FEC branch). */
    u16 SendByType(PFRAMEHDR pFrmHdr);
    u8 WirePT(u8 byPayload) const { return m_byLocalActivePT ? m_byLocalActivePT : byPayload; }
    u32 PrefixWord(const u8* p, bool bSwap) const;
    void DoRecordFrame(PFRAMEHDR pFrmHdr);
    void CloseRecord();

    TH261HeaderList* m_ptH261HeaderList = nullptr;
    TH263HeaderList* m_ptH263HeaderList = nullptr;
    BOOL32 m_b263TransOrder = FALSE;
    BOOL32 m_b263DeterminateOrder = FALSE;
    BOOL32 m_b261TransOrder = FALSE;
    BOOL32 m_b261DeterminateOrder = FALSE;
    CZavRtp* m_pcRtp = nullptr;
    CZavRtcp* m_pcRtcp = nullptr;
    TRtpPack m_tOldRtp{};
    u32 m_dwFrameId = 0;
    u32 m_dwTimeStamp = 0;
    u32 m_dwNetBand = 0;
    u8 m_byFrameRate = 0;
    u32 m_dwSyncType = enSyncType_None;
    u8 m_byMediaType = 0;
    u32 m_dwMaxFrameSize = 0;
    u8 m_byExBuf[12] = {};
    s32 m_nMaxSendNum = 0;
    s32 m_nMaxSendSize = 0;
    TZavSndStatus m_tZavSndStatus{};
    TZavSndStatistics m_tZavSndStatistics{};
    FRAMEHDR m_tSelfFrmHdr{};
    u8* m_pSelfFrameBuf = nullptr;
    BOOL32 m_bRepeatSend = FALSE;
    u16 m_wBufTimeSpan = 0;
    u8 m_byLocalActivePT = 0;
    u8* m_pszMaterialBuf = nullptr;
    u16 m_wMaterialBufLen = 0;
    u8 m_byEncryptMode = 0;
    u8 m_byLastEBit = 0;
    BOOL32 m_bVidPayload = FALSE;
    TH264HeaderListNew m_tNewH264HeaderList{};
    TRtcpCallback m_tRtcpCb{};
    BOOL32 m_bH264Is00000001Flag = FALSE;
    /* XOR FEC send state: off, mode 255, 988-byte slices. */
    u16 CloseFecGroup();
    void ApplyPendingFecXY();
    void EmptyFecGroup();
    TFecGroup m_tFecGroup{};
    u8* m_pbyFecFrameBuf = nullptr;
    u8 m_byFecMode = 255;
    u32 m_dwFecTimeStamp = 0;
    BOOL32 m_bFecEnable = FALSE;
    u16 m_wFecPackLen = kFecDefaultPackLen;
    BOOL32 m_bIntraFrame = FALSE;
    s32 m_nFecDataPackNum = 0;
    s32 m_nFecCrcPackNum = 0;
    s32 m_nNewFecDataPackNum = 0;
    s32 m_nNewFecCrcPackNum = 0;
    BOOL32 m_bReverseG7221c = FALSE;
    BOOL32 m_bHd = FALSE;
    BOOL32 m_bFregmentSlice = FALSE;
    FILE* m_pFrameData = nullptr;
    FILE* m_pFrameInfo = nullptr;
    BOOL32 m_bStartSave = FALSE;
    u32 m_dwSaveFramenum = 0;
    u32 m_dwSliceNo0001 = 0;
    u8 m_byCurByteOrderH261 = 0;
    u8* m_pData = nullptr; /* G.722.1 Annex C swap buffer */
    u32 m_dwDataSize = 0;
    u32 m_dwSendLogFlag = 0;
};

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_NETSND_H */
