// The MCU protocol's records as the conference data model holds them: byte-aligned, in
// the MCU's byte order (TBe16/TBe32 fields), sizes checked at compile time.  Records are
// plain values copied whole; operations that belong to a table or a handler are members
// added beside them by that code.
#ifndef CONTROL_MODEL_MCU_RECORDS_H
#define CONTROL_MODEL_MCU_RECORDS_H

#include <type_traits>

#include "control/model/model_types.h"

// TMt main types.
constexpr u8 TYPE_MCU = 1;
constexpr u8 TYPE_MCUPERI = 2;
constexpr u8 TYPE_MT = 3;
// Terminal sub types of cascaded MCUs.
constexpr u8 MT_SUBTYPE_MMCU = 4;
constexpr u8 MT_SUBTYPE_SMCU = 5;
// MCU indexes.
constexpr u16 LOCAL_MCUIDX = 19200;
constexpr u16 INVALID_MCUIDX = 0xFFFF;
constexpr u16 MAXNUM_SUB_MCU = 600;
constexpr u8 MAXNUM_CONF_MT = 192;

// Alias types of TMtAlias.
enum mtAliasType : u8 {
    mtAliasTypeBegin = 0,
    mtAliasTypeTransportAddress = 1,
    mtAliasTypeE164 = 2,
    mtAliasTypeH323ID = 3,
    mtAliasTypeH320ID = 4,
    mtAliasTypeH320Alias = 5,
    mtAliasTypeOthers = 6,
    puAliasTypeIPPlusAlias = 7,
};

#pragma pack(push, 1)

// ------------------------------------------------------------------ identities ----

struct CConfId {
    u8 m_abyConfId[16];

    CConfId() { memset(m_abyConfId, 0, sizeof m_abyConfId); }
    bool IsNull() const {
        for (u8 by : m_abyConfId) {
            if (by != 0) return false;
        }
        return true;
    }
    bool operator==(const CConfId& o) const { return memcmp(m_abyConfId, o.m_abyConfId, 16) == 0; }
    bool operator!=(const CConfId& o) const { return !(*this == o); }
};

// Packed terminal, equipment or MCU id.  Byte 0: MCU-index bits 12..15 and the main type;
// byte 1: MCU-index bits 8..11 and the sub type; byte 2: MCU-index bits 0..7.
struct TMt {
    u8 m_byMainType;
    u8 m_bySubType;
    u8 m_byMcuIdLow;
    u8 m_byMtId;
    u8 m_byDirId;
    u8 m_byConfIdx;

    TMt() { SetNullAll(); }

    u16 GetMcuIdx() const {
        return static_cast<u16>(((m_byMainType & 0xF0) << 8) | ((m_bySubType & 0xF0) << 4) | m_byMcuIdLow);
    }
    void SetMcuIdx(u16 wMcuIdx) {
        m_byMainType = static_cast<u8>((m_byMainType & 0x0F) | ((wMcuIdx >> 8) & 0xF0));
        m_bySubType = static_cast<u8>((m_bySubType & 0x0F) | ((wMcuIdx >> 4) & 0xF0));
        m_byMcuIdLow = static_cast<u8>(wMcuIdx);
    }
    u8 GetMainType() const { return m_byMainType & 0x0F; }
    void SetMainType(u8 byType) { m_byMainType = static_cast<u8>((m_byMainType & 0xF0) | (byType & 0x0F)); }
    u8 GetSubType() const { return m_bySubType & 0x0F; }
    void SetSubType(u8 byType) { m_bySubType = static_cast<u8>((m_bySubType & 0xF0) | (byType & 0x0F)); }
    u8 GetMtId() const { return m_byMtId; }
    void SetMtId(u8 byId) { m_byMtId = byId; }
    u8 GetEqpId() const { return m_byMtId; }
    void SetEqpId(u8 byId) { m_byMtId = byId; }
    u8 GetDirId() const { return m_byDirId; }
    void SetDirId(u8 byId) { m_byDirId = byId; }
    u8 GetConfIdx() const { return m_byConfIdx; }
    void SetConfIdx(u8 byIdx) { m_byConfIdx = byIdx; }
    // The terminal's key in its conference: (MCU index << 16) | terminal id.
    u32 GetMtKey() const { return (u32{GetMcuIdx()} << 16) | m_byMtId; }

    // Null: no MCU, or not an MCU and no terminal id.  All-zero bytes are null too.
    bool IsNull() const {
        return GetMcuIdx() == INVALID_MCUIDX || (GetMainType() != TYPE_MCU && m_byMtId == 0);
    }
    // Clears to null; the conference index (byte 5) stays.
    void SetNull() {
        m_byMainType = 0xF0;
        m_bySubType = 0xF0;
        m_byMcuIdLow = 0xFF;
        m_byMtId = 0;
        m_byDirId = 0;
    }
    // F0 F0 FF 00 00 00.
    void SetNullAll() {
        SetNull();
        m_byConfIdx = 0;
    }
    // Equality by main type: MCU by index; equipment by index, sub type and id; terminal
    // by index, id and conference index.  Other main types never compare equal.
    bool operator==(const TMt& o) const {
        if (GetMainType() != o.GetMainType()) return false;
        switch (GetMainType()) {
            case TYPE_MCU: return GetMcuIdx() == o.GetMcuIdx();
            case TYPE_MCUPERI:
                return GetMcuIdx() == o.GetMcuIdx() && GetSubType() == o.GetSubType() && m_byMtId == o.m_byMtId;
            case TYPE_MT:
                return GetMcuIdx() == o.GetMcuIdx() && m_byMtId == o.m_byMtId && m_byConfIdx == o.m_byConfIdx;
            default: return false;
        }
    }
    bool operator!=(const TMt& o) const { return !(*this == o); }
};

struct TMtAlias {
    u8 m_AliasType;          // mtAliasType
    char m_achAlias[128];    // for type 7: IPv4 address in bytes 0..3, E.164 text from 4
    TBe32 m_dwIpAddr;
    TBe16 m_wPort;
};

// ----------------------------------------------------------------- small records ----

struct TZavTime {
    TBe16 m_wYear;
    u8 m_byMonth;
    u8 m_byDay;
    u8 m_byHour;
    u8 m_byMinute;
    u8 m_bySecond;
};

struct TDurationDate {
    TZavTime m_tStart;
    TZavTime m_tEnd;
};

struct TVideoStreamCap {
    TBe16 m_wBitRate;        // bit 15 high profile
    u8 m_byMediaType;
    u8 m_byResolution;
    u8 m_byFrameRate;
};

struct TAudioTypeDesc {
    u8 m_byAudioMediaType;
    u8 m_byAudioTrackNum;
};

struct TMediaEncrypt {
    u8 m_byEncryptMode;
    TBe32 m_dwKeyLen;
    u8 m_abyEncKey[17];
};

struct TDoublePayload {
    u8 m_byRealPayload;
    u8 m_byActivePayload;
};

struct TTransportAddr {
    TBe32 m_dwIpAddr;
    TBe16 m_wPort;
};

struct TAudAACCap {
    u8 m_byMediaType;
    u8 m_bySampleFreq;
    u8 m_byChnlType;
    TBe16 m_wBitrate;
    u8 m_byMaxFrameNum;
};

struct TTWMember {
    TMt m_tMt;
    u8 m_byMemberType;
};

struct TVmpChnnlMember {
    u8 m_byChnnlIdx;
    u8 m_byMember;
    u8 m_byMemberType;
};

struct TSwitchInfo {
    TMt m_tDstMt;
    TMt m_tSrcMt;
    u8 m_byMode;
    u8 m_byDstChlIdx;
    u8 m_bySrcChlIdx;
};

struct TMtPollParam {
    TMt m_tMt;
    TBe16 m_wKeepTime;
    TBe32 m_dwPollNum;
};

struct TPollInfo {
    u8 m_byMediaMode;
    u8 m_byPollState;
    TBe32 m_dwPollNum;
    TMtPollParam m_tMtPollParam;
};

struct TTvWallPollInfo {
    u8 m_abyHead[21];
    u8 m_byTvWallEqpId;      // 113..192 are HDUs
    u8 m_abyTail[10];
};

struct TTvWallPollParam {
    u8 m_byMtNum;
    u8 m_byCurPollPos;
    u8 m_byReserved;
    TMtPollParam m_atMtPollParam[192];
    u8 m_abyReserved1[6];
    u8 m_byMediaMode;        // 2313
    u8 m_byPollState;        // 2314, 0 not polling
    TBe32 m_dwPollNum;       // 2315
    u8 m_abyReserved2[12];
    TMt m_tTvWall;           // 2331, equipment id at 2334
    u8 m_byChnIdx;           // 2337
    TBe32 m_dwKeepTime;      // 2338
    u8 m_bySchemeIdx;        // 2342
    u8 m_byStartAsPause;     // 2343
    u8 m_byReserved3;
};

struct TMixParam {
    u8 m_byMixMode;          // 2 and 5: the conference (or a lower MCU) mixes itself
    u8 m_abyParam[69];
};

struct TVMPMember {
    TMt m_tMt;
    u8 m_byMemberType;
    u8 m_byMemStatus;
};

#define PELMO_VMP_PARAM_HEAD   \
    u8 m_byVMPAuto;            \
    u8 m_byVMPBrdst;           \
    u8 m_byVMPStyle;           \
    u8 m_byVmpSchemeId;        \
    u8 m_byVMPMode;            \
    u8 m_byRimEnabled;         \
    u8 m_byVMPBatchPoll;       \
    u8 m_byVMPSeeByChairman;

struct TVMPParam {
    PELMO_VMP_PARAM_HEAD
    TVMPMember m_atVMPMember[20];
};

struct TVMPParam_25Mem {
    PELMO_VMP_PARAM_HEAD
    TVMPMember m_atVMPMember[25];
};

#undef PELMO_VMP_PARAM_HEAD

// A template's picture-composition module.
struct tagMcsVmpModule {
    TVMPParam_25Mem m_tVMPParam;
    u8 m_abyMember[50];
};

struct TVmpPollParam {
    u8 m_abyPollList[2313];
    u8 m_byMediaMode;        // 2313
    u8 m_byPollState;        // 2314
    TBe32 m_dwPollNum;       // 2315
    TMt m_tCurMt;            // 2319
    u8 m_abyReserved[6];
    u8 m_byPolledNum;        // 2331
    u8 m_byChnIdx;           // 2332
    u8 m_byIsBatchFirst;     // 2333
    u8 m_byIsPollOver;       // 2334
    u8 m_abyTail[20];
};

// ---------------------------------------------------------- conference records ----

struct TCapSupport {
    u8 m_byMMcu;
    u8 m_byH224;
    u8 m_byT120;
    u8 m_byEncrypt;
    u8 m_byDStreamType;      // 8 in a new record
    TBe16 m_wDStreamBitRate; // bit 15 high profile
    u8 m_byDStreamMediaType;
    u8 m_byDStreamResolution;
    u8 m_byDStreamFrameRate;
    u8 m_byIsH239;
    TBe16 m_wMainBitRate;
    u8 m_byMainMediaType;
    u8 m_byMainResolution;
    u8 m_byMainFrameRate;
    u8 m_byMainAudioType;
    TBe16 m_wSecBitRate;
    u8 m_bySecMediaType;
    u8 m_bySecResolution;
    u8 m_bySecFrameRate;
    u8 m_bySecAudioType;
};

struct TCapSupportEx {
    u8 m_byVideoFECType;
    u8 m_byAudioFECType;
    u8 m_byDVideoFECType;
    TBe16 m_wSecDSBitRate;
    u8 m_bySecDSMediaType;
    u8 m_bySecDSResolution;
    u8 m_bySecDSFrameRate;
};

struct TConfAttrb {
    u8 m_byOpenMode;
    u8 m_byEncryptMode;
    u8 m_byMulticastMode;
    u8 m_byDataMode;
    u8 m_byReleaseMode;
    u8 m_byVideoMode;
    u8 m_byCascadeMode;
    u8 m_byPrsMode;
    u8 m_byHasTvWallModule;
    u8 m_byHasVmpModule;
    u8 m_byDiscussConf;
    u8 m_byUseAdapter;
    u8 m_bySpeakerSrc;
    u8 m_bySpeakerSrcMode;
    u8 m_byMulcastLowStream;
    u8 m_byAllInitDumb;
    u8 m_byDualMode;
    u8 m_byUniformMode;
    TBe16 m_wMulticastPort;
    TBe32 m_dwMulticastIp;
    TBe32 m_dwSatDCastIp;
    TBe16 m_wSatDCastPort;
    u8 m_bySatDCastMode;
    u8 m_byHasMediaKey;
};

struct TConfStatus {
    TMt m_tChairman;
    TMt m_tSpeaker;
    u8 m_abyConfMode[24];    // byte 0 low nibble: take mode; byte 1: lock mode; 5 recording, 6 playing
    u8 m_abyReserved1[16];
    TPollInfo m_tPollInfo;
    u8 m_abyReserved2[64];
    TMixParam m_tMixParam;
    TVMPParam m_tVMPParam;
    u8 m_abyReserved3[4];
    u8 m_byTvWallVmpMode;
    u8 m_abyReserved4[164];

    u8 GetTakeMode() const { return m_abyConfMode[0] & 0x0F; }
    u8 GetLockMode() const { return m_abyConfMode[1]; }
    u8 GetRecState() const { return m_abyConfMode[5] & 0x7F; }
    u8 GetPlayState() const { return m_abyConfMode[6]; }
};

struct TRecStartPara {
    u8 m_byRecMode;
    u8 m_byPublishMode;
    u8 m_byPublishLevel;
    u8 m_byIsRecLowStream;
    u8 m_byIsRecMainVideo;
    u8 m_byIsRecMainAudio;
    u8 m_byIsRecDStream;
    TBe16 m_wRecBitrate;
    TBe16 m_wSecRecBitrate;
};

struct tagRecParam {
    TRecStartPara m_tRecStartPara;
    TVideoStreamCap m_tMainVideoCap;
    u8 m_byReserved;
};

struct TConfAutoRecAttrb {
    u8 m_byAutoRec;
    u8 m_byRecEqpId;
    TZavTime m_tTimeStart;
    TZavTime m_tTimeEnd;
    TRecStartPara m_tRecParam;
    u8 m_byWeekdays;
};

struct TConfAttrbEx {
    u8 m_bySatDCastChnl;
    TConfAutoRecAttrb m_tAutoRecAttrb;
    u8 m_byVmpAutoAdapte;
    char m_achGKUsrName[16];
    char m_achGKPwd[16];
    u8 m_byOverrunPolicy;
    u8 m_abyReserved1[2];
    u8 m_byConfLevel;
    u8 m_byRealSatConf;
    u8 m_byReserved2;
    TBe32 m_dwSndSpyBandWidth;
    u8 m_byIsSupportMultiSpy;
    u8 m_byReserved3;
    u8 m_byFlags;            // bit 3 extended information follows, bit 4 automatic VAC
    u8 m_byReserved4;
};

// The conference record.
struct TConfInfo {
    CConfId m_cConfId;
    TZavTime m_tStartTime;
    TBe16 m_wDuration;
    TBe16 m_wBitRate;
    TBe16 m_wSecBitRate;
    TBe16 m_wDcsBitRate;
    u8 m_byDStreamScale;
    u8 m_byUsrGrpId;
    u8 m_byTalkHoldTime;
    u8 m_abyReserved[2];
    TCapSupport m_tCapSupport;
    char m_achConfPwd[33];
    char m_achConfName[65];
    char m_achConfE164[17];
    TMtAlias m_tChairAlias;
    TMtAlias m_tSpeakerAlias;
    TConfAttrb m_tConfAttrb;
    TMediaEncrypt m_tMediaKey;
    TConfStatus m_tStatus;
    TConfAttrbEx m_tConfAttrbEx;
    TCapSupportEx m_tCapSupportEx;

    TConfInfo();
    // Defined with the conference record's prints.
    void Print() const;
};

// Extended conference information: capability lists of the main and double streams.
struct TConfInfoEx {
    TVideoStreamCap m_atMainStreamCapEx[20];
    TVideoStreamCap m_atDoubleStreamCapEx[20];
    TAudioTypeDesc m_atAudioTypeDesc[4];
    u8 m_abyReserved[21];

    TConfInfoEx();
};

// Terminals of one MCU: bit (id - 1) % 8 of byte (id - 1) / 8 for ids 1..192.
struct TConfMtInfo {
    TBe16 m_wMcuIdx;
    u8 m_byConfIdx;
    u8 m_abyMt[24];
    u8 m_abyJoinedMt[24];

    TConfMtInfo() {
        ZeroRecord(*this);
        m_wMcuIdx.Set(INVALID_MCUIDX);
    }
    bool IsNull() const { return m_wMcuIdx.Get() == INVALID_MCUIDX && m_byConfIdx == 0; }
};

struct TConfAllMtInfo {
    TConfMtInfo m_tLocalMtInfo;
    TMt m_tMMCU;
    TConfMtInfo m_atOtherMcMtInfo[MAXNUM_SUB_MCU];

    TConfMtInfo GetMtInfo(u16 wMcuIdx) const;
};

// Cascade paths of the MCUs of a conference: {level-1 id, level-2 id} per MCU index.
struct TConfAllMcuInfo {
    u8 m_abyMcuIds[MAXNUM_SUB_MCU][2];
    TBe16 m_wSum;

    // 0 the given path lies below the stored MCU, 1 same MCU, 2 the stored MCU lies
    // below the given path, 3 different branches, 4 invalid input.
    int CompareByMcuIds(const u16& wMcuIdx, const u8* pbyIds, const u8& byDepth) const;
};

// ------------------------------------------------------------ terminal records ----

struct TMtExtU {
    TMt m_tMt;
    u8 m_byManuId;
    u8 m_byCallMode;
    TBe16 m_wCallBitRate;
    u8 m_abyCallLeftTimes[4];  // kept and printed as received
    TBe32 m_dwIPAddr;
    u8 m_byProtocolType;       // 2: an H.320 terminal
    char m_achAlias[50];
};

struct TMtExt {
    TMt m_tMt;
    u8 m_byManuId;
    u8 m_byCallMode;
    TBe16 m_wCallBitRate;
    u8 m_abyCallLeftTimes[4];
    TBe32 m_dwIPAddr;
    char m_achAlias[16];
    u8 m_byProtocolType;
};

struct TMtExt2 {
    TMt m_tMt;
    u8 m_byHWVerId;
    char m_achSWVerId[31];
    u8 m_abyReserved[256];
};

struct TMtStatus {
    TMt m_tMt;
    TBe16 m_wSendBitRate;
    TBe16 m_wRecvBitRate;
    TBe16 m_wH239SendBitRate;
    TBe16 m_wH239RecvBitRate;
    u8 m_byDecoderMute;
    u8 m_byCaptureMute;
    u8 m_byHasMatrix;
    u8 m_byIsEnableFECC;
    u8 m_bySendAudio;
    u8 m_bySendVideo;
    u8 m_byRecvVideo;
    u8 m_byRecvAudio;
    u8 m_byRecvVideo2;
    u8 m_bySendVideo2;
    u8 m_byInMixing;
    u8 m_byMtDisconnectReason;
    u8 m_byVideoLose;
    u8 m_bySelByMcsDrag;
    u8 m_byDecoderVolume;
    u8 m_byDecoderVolume2;
    u8 m_byCurVideo;
    u8 m_byCurAudio;
    u8 m_byH239VideoFormat;
    u8 m_byMtBoardType;
    u8 m_byInTvWall;
    u8 m_byInHdu;
    u8 m_byExVideoSourceNum;
    u8 m_byVideoMediaLoop;
    u8 m_byAudioMediaLoop;
    u8 m_byIsInMixGrp;
    TMt m_tVideoMt;
    TMt m_tAudioMt;
    u8 m_byRecState;           // bits 3-4 recording, bits 5-6 recorder channel
    TMt m_tSelVideoMt;
    TMt m_tSelAudioMt;

    TMtStatus();
    bool IsRecording() const { return (m_byRecState & 0x18) != 0; }
};

struct TRecProg {
    TBe32 m_dwCurProg;
    TBe32 m_dwTotalTime;
};

struct TAddMtInfo {
    TMtAlias m_tAlias;
    u8 m_byCallMode;
    TBe16 m_wDialBitRate;
};

struct TAddMtInfoEx {
    TAddMtInfo m_tAddMtInfo;
    u8 m_abyExtra[10];
};

// A terminal's video-source aliases.
struct TMtVideoSrcAlias {
    char m_aachAlias[10][64];
    u8 m_abySrcIdx[10];
    u8 m_byNum;                // 0..10
};

struct tagMcsMtVideoSrcAliasParam {
    TMt m_tMt;
    TMtVideoSrcAlias m_tAlias;
};

// -------------------------------------------------------- peripheral records ----

struct TRecChnnlStatus {
    u8 m_byType;               // 0 none, 1 record, 2 play
    u8 m_byState;
    u8 m_byRecMode;
    TRecProg m_tProg;
    TMt m_tSrc;
    char m_achRecordName[64];
};

struct TRecStatus {
    u8 m_byRecChnnlNum;
    u8 m_byPlayChnnlNum;
    u8 m_bySupportPublic;
    u8 m_byReserved;
    TBe32 m_dwFreeSpace;
    TBe32 m_dwTotalSpace;
    TRecChnnlStatus m_atChnnlStatus[32];
};

struct TPeriEqpStatus {
    TMt m_tEqp;
    u8 m_byOnline;
    u8 m_abyStatus[2604];      // by equipment kind; a recorder's TRecStatus
    char m_achAlias[16];

    TRecStatus& RecStatus() { return *reinterpret_cast<TRecStatus*>(m_abyStatus); }
    const TRecStatus& RecStatus() const { return *reinterpret_cast<const TRecStatus*>(m_abyStatus); }
};

struct TPeriDcsStatus {
    TMt m_tDcs;
    u8 m_abyStatus[17];
};

struct TSeizeChoice {
    TMt m_tSeizeMt;
    u8 m_abyChoice[3];
};

struct THduModChnlInfo {
    u8 m_abyInfo[4];
};

struct THduVolumeInfo {
    u8 m_abyInfo[14];
};

struct THduPollSchemeInfo {
    u8 m_abyInfo[1337];
};

// One HDU picture-composition channel: a head and four members, 3 bytes each.
struct THduVmpChnl {
    TBe16 m_wHead;
    u8 m_byHead;               // unused when the first head byte is 0
    struct {
        TBe16 m_wMember;
        u8 m_byInUse;
    } m_atMember[4];
};

struct THduVmpTotalEx {
    THduVmpChnl m_atChnl[56];

    void Clear() { ZeroRecord(*this); }
};

struct THduStyleChnl {
    u8 m_byChnlIdx;
    u8 m_byEqpId;
    u8 m_byChnlVolumn;
    TBe32 m_dwIsChnlBeQuiet;
    char m_achEqpAlias[16];
};

struct THduStyleCfgInfo {
    u8 m_byStyleIdx;
    u8 m_byTotalChnlNum;
    THduStyleChnl m_atChnl[56];
    u8 m_byWidth;
    u8 m_byHeight;
    u8 m_byVolumn;
    TBe32 m_dwIsBeQuiet;
    char m_achSchemeAlias[32];

    THduStyleCfgInfo() { ZeroRecord(*this); }
};

struct TMultiTvWallEntry {
    TMt m_tTvWall;
    u8 m_abyEntry[112];
};

struct TMultiTvWallModule {
    u8 m_byTvModuleNum;
    TMultiTvWallEntry m_atTvWallModule[16];
};

// --------------------------------------------------------------- users ----

struct CExUsrInfo {
    u8 m_abyHead[112];
    char m_achName[32];
    char m_achPassword[32];
    u8 m_byRight;              // 2 in a new record
    char m_achFullName[32];
    u8 m_byGrpId;
    char m_achDescription[63];

    CExUsrInfo() {
        ZeroRecord(*this);
        m_byRight = 2;
    }
};

struct CVCSUsrInfo {
    CExUsrInfo m_tUsrInfo;
    TBe16 m_wTask;
    u8 m_abyTask[256];
};

struct TUsrGrpIpRange {
    TBe32 m_dwStart;
    TBe32 m_dwEnd;
    u8 m_byEnabled;
};

struct TUsrGrpInfo {
    u8 m_byGrpId;              // 0: free
    char m_achName[32];
    char m_achDescription[64];
    u8 m_byMaxUsrNum;
    TUsrGrpIpRange m_atIpRange[3];
    u8 m_byBanned;
};

struct CRollMsg {
    u8 m_abyHead[11];
    u8 m_abyText[4085];
};

// ------------------------------------------------------- MCU configuration ----

// The MCU status as the session keeps it.  The MCU sends a packed 1591-byte body (at most
// 140 peripherals; an extension message the rest); the session writes each field here, in
// the places the record's print and readers use, and keeps u16/u32 fields in network
// order except m_wExtValue.  Bytes not named are never written.
struct TMcuStatus {
    static constexpr int kMaxPeriEqp = 192;   // room of the kept list
    static constexpr int kMsgPeriEqp = 140;   // entries a status body carries

    u8 m_abyMcu[6];                           // the MCU's TMt: not written by the session
    u8 m_byPeriEqpNum;                        // "PeirEqpNum"
    u8 m_abyPeriEqp[kMaxPeriEqp][6];          // TMt of each peripheral
    u8 m_abyPeriEqpState[kMaxPeriEqp];
    u8 m_byReserved1;
    TBe32 m_adwPeriEqpIp[kMaxPeriEqp];
    u8 m_byDcsNum;                            // "DcsNum": a data-conference server is present
    u8 m_abyDcs[6];                           // its TMt
    u8 m_byDcsState;
    TBe32 m_dwDcsIp;
    u8 m_byOngoingConfNum;
    u8 m_byScheduleConfNum;
    TBe16 m_wAllJoinedMtNum;
    u8 m_byRegedGk;
    u8 m_byReserved2;
    TBe16 m_wReserved3;                       // kept, no reader
    u8 m_byMSConflictType;                    // 0: no master/slave conflict
    u8 m_byMSConflictEntityId;
    u8 m_byMpNum;
    u8 m_byH323MtAdpNum;
    u8 m_byNPlusState;                        // 200: N+1 backup not in use
    u8 m_abyReserved4[3];
    TBe32 m_dwNPlusReplacedMcu;
    u8 m_byMcuConfiged;
    u8 m_byConfigFileState;
    u8 m_abyReserved5[2];
    TBe32 m_dwStatusFlags;                    // bit 31 run OK, 2 mp, 3 mtadp, 7/6/5 DSC/MDSC/HDSC
    TBe32 m_dwPersistantRunningTime;          // seconds
    u16 m_wExtValue;                          // the body's last u16, host order
    TBe16 m_wHdiAccessMtNum;
    TBe16 m_wPcMtAccessNum;

    TMt PeriEqp(int nIdx) const {
        TMt tMt;
        memcpy(static_cast<void*>(&tMt), m_abyPeriEqp[nIdx], sizeof tMt);
        return tMt;
    }
    TMt Dcs() const {
        TMt tMt;
        memcpy(static_cast<void*>(&tMt), m_abyDcs, sizeof tMt);
        return tMt;
    }
};

// The MCU's extended record.
struct tagMcuExt {
    TMt m_tMcu;
    TMtAlias m_tAlias;
    u8 m_abyReserved1[3];
    TMcuStatus m_tStatus;
    u8 m_abyReserved2[2];
    u8 m_byCpuPercentage;

    void Print() const;
};

struct TMcuEqpCfg {
    TBe32 m_dwMcuIpAddr;
    TBe32 m_dwMcuSubnetMask;
    TBe32 m_dwGWIpAddr;
    u8 m_byLayer;
    u8 m_bySlotId;
    u8 m_byInterface;
    u8 m_byReserved;

    // Host order.
    u32 GetMcuIp() const { return m_dwMcuIpAddr.Get(); }
    u32 GetMcuMask() const { return m_dwMcuSubnetMask.Get(); }
    u32 GetGateway() const { return m_dwGWIpAddr.Get(); }
};

struct TMcuNetCfg {
    static constexpr u8 kPortNum = 3;

    TMcuEqpCfg m_atEqpCfg[3];
    u8 m_byUsedPort;

    // The port in use names one of the three records.
    bool IsUsedPortValid() const { return m_byUsedPort < kPortNum; }
};

struct TMcuNetCfgEx {
    TBe32 m_dwMcuIpAddr;
    TBe32 m_dwMcuSubnetMask;
    TBe32 m_dwGWIpAddr;
    u8 m_abyReserved[37];
    u8 m_abyModeType[4];       // little-endian
    u8 m_abyNetType[4];        // little-endian
    u8 m_abyReserved2[4];
    u8 m_bySipNetPort;
    TBe32 m_dwSipIp;
    TBe32 m_dwSipMask;
    TBe32 m_dwSipGateway;

    u32 GetMcuIp() const { return m_dwMcuIpAddr.Get(); }
    u32 GetMcuMask() const { return m_dwMcuSubnetMask.Get(); }
    u32 GetGateway() const { return m_dwGWIpAddr.Get(); }
    // The two words the MCU sends little-endian.
    u32 GetModeType() const { return Le32(m_abyModeType); }
    u32 GetNetType() const { return Le32(m_abyNetType); }
    // The word after them, as it lies in memory.
    u32 GetExParam() const {
        u32 dw;
        memcpy(&dw, m_abyReserved2, sizeof dw);
        return dw;
    }
    u32 GetSipIp() const { return m_dwSipIp.Get(); }

private:
    static u32 Le32(const u8* p) { return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24); }
};

struct TBoardStatusNotify {
    u8 m_byLayer;
    u8 m_bySlot;
    u8 m_byBrdType;
    u8 m_byState;
    u8 m_byOsType;
};

struct TManuNetAccess {
    TBe32 m_dwIpAddr;
    TBe32 m_dwIpMask;
    TBe32 m_dwGateway;
    char m_achAlias[32];

    u32 GetIpAddr() const { return m_dwIpAddr.Get(); }
};

struct TMultiManuNetAccess {
    u8 m_byNum;
    TManuNetAccess m_atAccess[14];
};

struct TMultiEthManuNetAccess {
    u8 m_byNum;
    TManuNetAccess m_atAccess[16];
};

struct TMcuGeneralCfg {
    // Offsets of the fields the handlers read.
    static constexpr u32 kVmpStyleNum = 5;
    static constexpr u32 kVmpStyleOffset = 1;
    static constexpr u32 kVmpStyleSize = 67;
    static constexpr u32 kGkIpOffset = 770;
    static constexpr u32 kDscModOffset = 1994;
    static constexpr u32 kUsernameOffset = 3457;
    static constexpr u32 kPasswordOffset = 3490;  // scrambled, kept so
    static constexpr u32 kNameLen = 33;
    static constexpr u32 kEthOffset = 3531;
    static constexpr u32 kEthSize = 200;
    static constexpr u32 kEthNum = 3;
    static constexpr u32 kEthIpNum = 16;
    static constexpr u32 kEthRouterNumOffset = 198;
    static constexpr u32 kInnerGkIpOffset = 4131;
    static constexpr u32 kGkUsedOffset = 4141;
    static constexpr u32 kProxyUsedOffset = 4142;

    u8 m_abyCfg[4151];         // styles, names, versions, network, trap list, routers
    TMultiManuNetAccess m_tNetAccess;

    // Style i (0..4), 67 bytes as received.
    const u8* GetVmpStyle(u32 i) const { return m_abyCfg + kVmpStyleOffset + i * kVmpStyleSize; }
    // Host order.
    u32 GetGkIp() const { return Be32At(kGkIpOffset); }
    u32 GetInnerGkIp() const { return Be32At(kInnerGkIpOffset); }
    bool IsGkUsed() const { return m_abyCfg[kGkUsedOffset] == 1; }
    bool IsProxyUsed() const { return m_abyCfg[kProxyUsedOffset] == 1; }
    // Ethernet record k (0..2): routers in use and address i (0..15).
    u8 GetEthRouterNum(u32 k) const { return m_abyCfg[kEthOffset + k * kEthSize + kEthRouterNumOffset]; }
    u32 GetEthIp(u32 k, u32 i) const { return Be32At(kEthOffset + k * kEthSize + 4 * i); }
    u8* GetUsername() { return m_abyCfg + kUsernameOffset; }
    u8* GetPassword() { return m_abyCfg + kPasswordOffset; }

private:
    u32 Be32At(u32 n) const {
        return (u32{m_abyCfg[n]} << 24) | (u32{m_abyCfg[n + 1]} << 16) | (u32{m_abyCfg[n + 2]} << 8) | m_abyCfg[n + 3];
    }
};

struct TMcuGeneralCfgImp {
    // An older MCU sends 68 bytes, of which the first 65 count.
    static constexpr u32 kOldFormLen = 68;
    static constexpr u32 kOldFormUsed = 65;

    u8 m_abyCfg[68];
    u8 m_byDmzUsed;            // 1: DMZ in use
    u8 m_abyReserved[3];
    TBe32 m_dwDmzIp;

    bool IsDmzUsed() const { return m_byDmzUsed == 1; }
    u32 GetDmzIp() const { return m_dwDmzIp.Get(); }  // host order
};

struct TEqpRecCfgInfo {
    char m_achAlias[16];
    TBe16 m_wMcuPort;
    TBe16 m_wRecPort;
    u8 m_byEqpId;
    u8 m_bySwitchBrd;
    u8 m_byReserved;
    u8 m_byType;
    u8 m_abyReserved[5];
    TBe32 m_dwIpAddr;
};
// The HD bandwidth adapter's record has the recorder's layout but is a type of its own, as
// hosts declare it in the board-configuration request.
struct TEqpBasHDCfgInfo : TEqpRecCfgInfo {};

struct TEqpVrsRecCfgInfo {
    u8 m_byVrsId;
    char m_achVrsRec[17];
    TMtAlias m_tCallAlias;

    TEqpVrsRecCfgInfo() { ZeroRecord(*this); }
};

struct TCRIBrdExInfo {
    u8 m_byBrdIdx;
    TBe16 m_wTotalNum;
    TBe16 m_wHDNum;
    u8 m_abyMac[6];
    TBe16 m_wAudioNum;
};

// ------------------------------------------------------- dispatching console ----

struct TVelkBDscMod {
    static constexpr u32 kNetTypeOffset = 14;
    static constexpr u32 kLanMtProxyIpPosOffset = 15;

    u8 m_abyInfo[1463];

    // 0 invalid, 1 LAN, 2 WAN, 3 and 4 the two mixed forms.
    u8 GetNetType() const { return m_abyInfo[kNetTypeOffset]; }
    u8 GetLanMtProxyIpPos() const { return m_abyInfo[kLanMtProxyIpPosOffset]; }
};

struct tagITInnerMatrixScheme {
    u8 m_abyInfo[436];
};

struct tagITVideoSourceInfo {
    u8 m_abyInfo[18];
};

struct TVCSEntryInfo {
    u8 m_abyInfo[164];
};

struct TMtVCSPlanAlias {
    u8 m_byAliasType;
    char m_achName[80];
    TBe32 m_dwIpAddr;
    u8 m_abyReserved[3];
};

struct CBasicVCCStatus {
    u8 m_byVCMode;
    TMt m_tCurVCMT;
    u8 m_byLocalMuteType;
    u8 m_byRemoteMuteType;
    TMt m_atNewAddMt[MAXNUM_CONF_MT];
    u8 m_abyReserved[2048];
    TMt m_tMtPolling;
    u8 m_byPollIntval;
    u8 m_byPollState;
    u8 m_byTvWallManageMode;
    u8 m_byIsMtInTvWallCanMixing;
    u8 m_bySpeakMode;
    u8 m_byMask;
    u8 m_byDualEnable;

    CBasicVCCStatus();
};

// ------------------------------------------------------------ address book ----

struct TMcuAddrEntryV1 {
    TBe32 m_dwEntryIdx;
    char m_achEntryName[49];
    char m_achH323ID[49];
    TBe32 m_dwMcuIpAddr;
    char m_achE164[17];
    u8 m_byProtocol;           // 1 H.323, else H.320
    char m_achH320ID[49];
    TBe16 m_wBitrate;
};

// The older wire form of an address-book group (33-byte name).
struct TMcuAddrGroup {
    TBe32 m_dwGroupIdx;
    TBe32 m_dwEntryNum;
    TBe32 m_adwEntryIdx[MAXNUM_CONF_MT];
    char m_achGroupName[33];
};

struct TMcuAddrGroupV1 {
    TBe32 m_dwGroupIdx;
    TBe32 m_dwEntryNum;
    TBe32 m_adwEntryIdx[MAXNUM_CONF_MT];
    char m_achGroupName[49];

    TMcuAddrGroupV1() = default;
    TMcuAddrGroupV1(const TMcuAddrGroupV1&) = default;
    void GetTMcuAddrGroup(TMcuAddrGroup& tOut) const;
    TMcuAddrGroupV1& operator=(const TMcuAddrGroup& tGroup);
    TMcuAddrGroupV1& operator=(const TMcuAddrGroupV1&) = default;
};

#pragma pack(pop)

// ------------------------------------------------------------ recorder files ----

// One recorder's file list (natural alignment: the count sits at byte 256008).
struct tagRecFileInfo {
    static constexpr int kMaxFiles = 1000;
    static constexpr int kNameWidth = 256;

    TMt m_tRecorder;
    char m_aachFileName[kMaxFiles][kNameWidth];
    s32 m_nFileNum;
    u8 m_abyPublic[kMaxFiles];

    void Reset();
    int AddFileName(const char* pszName);
    int DelFileName(const char* pszName);
    int Public(int nPos, int nOn);
    int IsPublic(int nPos) const;
};

// Logs an alias by its type through StaticLog ("null alias", "IP: 0x%x:%d", "E164: %s",
// ...), texts read within their width; the caller adds the line end.
void StaticLogMtAlias(const TMtAlias& tAlias);

// ------------------------------------------------------------------ sizes ----

static_assert(sizeof(CConfId) == 16);
static_assert(sizeof(TMt) == 6);
static_assert(sizeof(TMtAlias) == 135);
static_assert(sizeof(TZavTime) == 7);
static_assert(sizeof(TDurationDate) == 14);
static_assert(sizeof(TVideoStreamCap) == 5);
static_assert(sizeof(TAudioTypeDesc) == 2);
static_assert(sizeof(TMediaEncrypt) == 22);
static_assert(sizeof(TDoublePayload) == 2);
static_assert(sizeof(TTransportAddr) == 6);
static_assert(sizeof(TAudAACCap) == 6);
static_assert(sizeof(TTWMember) == 7);
static_assert(sizeof(TVmpChnnlMember) == 3);
static_assert(sizeof(TSwitchInfo) == 15);
static_assert(sizeof(TMtPollParam) == 12);
static_assert(sizeof(TPollInfo) == 18);
static_assert(sizeof(TTvWallPollInfo) == 32);
static_assert(sizeof(TTvWallPollParam) == 2345);
static_assert(offsetof(TTvWallPollParam, m_byPollState) == 2314 && offsetof(TTvWallPollParam, m_tTvWall) == 2331);
static_assert(sizeof(TMixParam) == 70);
static_assert(sizeof(TVMPParam) == 168);
static_assert(sizeof(TVMPParam_25Mem) == 208);
static_assert(sizeof(tagMcsVmpModule) == 258);
static_assert(sizeof(TVmpPollParam) == 2355);
static_assert(offsetof(TVmpPollParam, m_tCurMt) == 2319 && offsetof(TVmpPollParam, m_byIsPollOver) == 2334);
static_assert(sizeof(TCapSupport) == 23);
static_assert(sizeof(TCapSupportEx) == 8);
static_assert(sizeof(TConfAttrb) == 32);
static_assert(sizeof(TConfStatus) == 541);
static_assert(sizeof(TRecStartPara) == 11);
static_assert(sizeof(tagRecParam) == 17);
static_assert(sizeof(TConfAutoRecAttrb) == 28);
static_assert(sizeof(TConfAttrbEx) == 76);
static_assert(sizeof(TConfInfo) == 1123);
static_assert(offsetof(TConfInfo, m_tCapSupport) == 36 && offsetof(TConfInfo, m_achConfName) == 92);
static_assert(offsetof(TConfInfo, m_tStatus) == 498 && offsetof(TConfInfo, m_tConfAttrbEx) == 1039);
static_assert(offsetof(TConfInfo, m_tStatus) + offsetof(TConfStatus, m_tMixParam) == 632);
static_assert(offsetof(TConfInfo, m_tStatus) + offsetof(TConfStatus, m_tVMPParam) == 702);
static_assert(offsetof(TConfInfo, m_tStatus) + offsetof(TConfStatus, m_byTvWallVmpMode) == 874);
static_assert(offsetof(TConfInfo, m_tStatus) + offsetof(TConfStatus, m_tPollInfo) == 550);
static_assert(offsetof(TConfInfo, m_tConfAttrbEx) + offsetof(TConfAttrbEx, m_byConfLevel) == 1104);
static_assert(offsetof(TConfInfo, m_tConfAttrbEx) + offsetof(TConfAttrbEx, m_byFlags) == 1113);
static_assert(sizeof(TConfInfoEx) == 229);
static_assert(sizeof(TConfMtInfo) == 51);
static_assert(sizeof(TConfAllMtInfo) == 30657);
static_assert(sizeof(TConfAllMcuInfo) == 1202);
static_assert(sizeof(TMtExtU) == 69);
static_assert(sizeof(TMtExt) == 35);
static_assert(sizeof(TMtExt2) == 294);
static_assert(sizeof(TMtStatus) == 65);
static_assert(offsetof(TMtStatus, m_byRecState) == 52 && offsetof(TMtStatus, m_byMtBoardType) == 33);
static_assert(sizeof(TRecProg) == 8);
static_assert(sizeof(TAddMtInfo) == 138);
static_assert(sizeof(TAddMtInfoEx) == 148);
static_assert(sizeof(TMtVideoSrcAlias) == 651);
static_assert(sizeof(tagMcsMtVideoSrcAliasParam) == 657);
static_assert(sizeof(TRecChnnlStatus) == 81);
static_assert(sizeof(TRecStatus) == 2604);
static_assert(sizeof(TPeriEqpStatus) == 2627);
static_assert(sizeof(TPeriDcsStatus) == 23);
static_assert(sizeof(TSeizeChoice) == 9);
static_assert(sizeof(THduModChnlInfo) == 4);
static_assert(sizeof(THduVolumeInfo) == 14);
static_assert(sizeof(THduPollSchemeInfo) == 1337);
static_assert(sizeof(THduVmpTotalEx) == 840);
static_assert(sizeof(THduStyleCfgInfo) == 1329);
static_assert(sizeof(TMultiTvWallModule) == 1889);
static_assert(sizeof(CExUsrInfo) == 273);
static_assert(offsetof(CExUsrInfo, m_byRight) == 176 && offsetof(CExUsrInfo, m_byGrpId) == 209);
static_assert(sizeof(CVCSUsrInfo) == 531);
static_assert(sizeof(TUsrGrpInfo) == 126);
static_assert(offsetof(TUsrGrpInfo, m_byMaxUsrNum) == 97 && offsetof(TUsrGrpInfo, m_byBanned) == 125);
static_assert(sizeof(CRollMsg) == 4096);
static_assert(sizeof(TMcuStatus) == 2170);
static_assert(offsetof(TMcuStatus, m_abyPeriEqpState) == 1159 && offsetof(TMcuStatus, m_adwPeriEqpIp) == 1352);
static_assert(offsetof(TMcuStatus, m_byDcsNum) == 2120 && offsetof(TMcuStatus, m_byRegedGk) == 2136);
static_assert(offsetof(TMcuStatus, m_byMSConflictType) == 2140 && offsetof(TMcuStatus, m_dwNPlusReplacedMcu) == 2148);
static_assert(offsetof(TMcuStatus, m_dwStatusFlags) == 2156 && offsetof(TMcuStatus, m_wHdiAccessMtNum) == 2166);
static_assert(sizeof(tagMcuExt) == 2317 && offsetof(tagMcuExt, m_tStatus) == 144);
static_assert(sizeof(TMcuEqpCfg) == 16);
static_assert(sizeof(TMcuNetCfg) == 49);
static_assert(sizeof(TMcuNetCfgEx) == 74);
static_assert(offsetof(TMcuNetCfgEx, m_bySipNetPort) == 61);
static_assert(sizeof(TBoardStatusNotify) == 5);
static_assert(sizeof(TManuNetAccess) == 44);
static_assert(sizeof(TMultiManuNetAccess) == 617);
static_assert(sizeof(TMultiEthManuNetAccess) == 705);
static_assert(sizeof(TMcuGeneralCfg) == 4768);
static_assert(sizeof(TMcuGeneralCfgImp) == 76);
static_assert(sizeof(TEqpRecCfgInfo) == 33 && sizeof(TEqpBasHDCfgInfo) == 33);
static_assert(offsetof(TEqpRecCfgInfo, m_byType) == 23 && offsetof(TEqpRecCfgInfo, m_dwIpAddr) == 29);
static_assert(sizeof(TEqpVrsRecCfgInfo) == 153);
static_assert(sizeof(TCRIBrdExInfo) == 13);
static_assert(sizeof(TVelkBDscMod) == 1463);
static_assert(sizeof(tagITInnerMatrixScheme) == 436);
static_assert(sizeof(tagITVideoSourceInfo) == 18);
static_assert(sizeof(TVCSEntryInfo) == 164);
static_assert(sizeof(TMtVCSPlanAlias) == 88);
static_assert(sizeof(CBasicVCCStatus) == 3222);
static_assert(sizeof(TMcuAddrEntryV1) == 175);
static_assert(offsetof(TMcuAddrEntryV1, m_byProtocol) == 123 && offsetof(TMcuAddrEntryV1, m_wBitrate) == 173);
static_assert(sizeof(TMcuAddrGroupV1) == 825);
static_assert(sizeof(TMcuAddrGroup) == 809);
static_assert(sizeof(tagRecFileInfo) == 257012);
static_assert(offsetof(tagRecFileInfo, m_nFileNum) == 256008);

static_assert(std::is_trivially_copyable_v<TMt> && std::is_trivially_copyable_v<TConfInfo> &&
              std::is_trivially_copyable_v<TPeriEqpStatus> && std::is_trivially_copyable_v<tagRecFileInfo>);

#endif
