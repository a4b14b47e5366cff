// The exported records of the conference side of the adapter: status records of one
// conference, the conference and template tables, the description of a conference read
// back or handed in for creation, poll members, composition parameters and the HD
// TV-wall styles.  All packed; numbers in host order unless a field says network order.
#ifndef CONTROL_ADAPTER_CONF_RECORDS_H
#define CONTROL_ADAPTER_CONF_RECORDS_H

#include "control/adapter/commondata.h"

constexpr u16 DC_ERR_PREPARE_OUTPUT = 185;
constexpr u16 DC_ERR_MT_OFFLINE = 174;
constexpr u16 DC_ERR_NO_MT = 175;
constexpr u16 DC_ERR_INVALID_ALIAS = 265;
constexpr u16 DC_ERR_NO_REC = 197;
constexpr u16 DC_ERR_NO_TEMPLATE = 216;
constexpr u16 DC_ERR_BITRATE = 168;
constexpr u16 DC_ERR_MT_NUM = 176;
constexpr u16 DC_ERR_NO_SPEAKER = 180;
constexpr u16 DC_ERR_QUIET_ALL = 184;
constexpr u16 DC_ERR_POLLING = 212;
constexpr u16 DC_ERR_NOT_POLLING = 213;
constexpr u16 DC_ERR_TAKE_MODE = 214;
constexpr u16 DC_ERR_ROLLCALL_MT = 255;
constexpr u16 DC_ERR_ROLLCALL_SAME = 257;
constexpr u16 DC_ERR_NO_CHAIRMAN = 272;
constexpr u16 DC_ERR_CHAIRMAN_POLLED = 273;
constexpr u16 DC_ERR_NO_MT_ONLINE = 312;
constexpr u16 DC_ERR_NO_OUTVIEW = 315;
constexpr u16 DC_ERR_NO_MMCU = 316;
constexpr u16 DC_ERR_POLL_NOT_NORMAL = 326;
constexpr u16 DC_ERR_POLL_NOT_PAUSED = 327;
constexpr u16 DC_ERR_POLL_MT_TYPE = 334;
constexpr u16 DC_ERR_NO_DUAL = 335;
constexpr u16 DC_ERR_NO_VMP = 336;
constexpr u16 DC_NO_FREE_E164 = 0xFFFF;

constexpr int DC_MAX_CONF_MT = 192;
constexpr int DC_MAX_MIX_MEMBER = 10;
constexpr int DC_MAX_VMP_MEMBER = 25;
constexpr int DC_MAX_VMP_STATUS = 16;
constexpr int DC_MAX_HDU_STYLE = 16;
constexpr int DC_MAX_HDU_CHNL = 56;
constexpr int DC_MAX_CONF_TEM = 1024;

#pragma pack(push, 1)

// Status of one conference as the translators and the status query give it.
struct DCTConfGeneralStatus {
    u8 m_byTakeMode;  // bits 0..3; bits 4..6 written 0, bit 7 the caller's
    u8 m_byRegToGK;
    u8 m_byLockMode;
    DCTMtInfo m_tSpeaker;  // alias of the speaker, subtype 0, MCU index 0xFFFF
    char m_achConfE164[17];
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTConfGeneralStatus) == 155, "DCTConfGeneralStatus is 155 bytes");

struct DCTConfRecProgStatus {
    u32 m_dwCurProg;  // as the conference record holds it (network order)
    u8 m_abyReserved1[4];
    char m_achConfE164[17];
    u8 m_abyReserved2[4];
};
static_assert(sizeof(DCTConfRecProgStatus) == 29, "DCTConfRecProgStatus is 29 bytes");

struct DCTConfMixStatus {
    u8 m_byMixMode;  // 0: no mixing
    u8 m_byMixMemberNum;
    DCTMtInfo m_atMixMember[DC_MAX_MIX_MEMBER];
    char m_achConfE164[17];
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTConfMixStatus) == 1333, "DCTConfMixStatus is 1333 bytes");

// One composition channel: the member and the type the MCU gives the channel.
struct DCTVmpMember {
    DCTMtInfo m_tMtInfo;
    u8 m_byMemberType;
};
static_assert(sizeof(DCTVmpMember) == 132, "DCTVmpMember is 132 bytes");

struct DCTConfVmpStatus {
    u8 m_byVmpAuto;
    u8 m_byVmpBrdst;
    u8 m_byVmpStyle;
    u8 m_byVmpSchemeId;
    u8 m_byVmpMode;  // 0: no composition
    u8 m_byRimEnabled;
    DCTVmpMember m_atVmpMember[DC_MAX_VMP_MEMBER];
    char m_achConfE164[17];
    char m_achVmpAlias[16];  // list entries only
    u16 m_wVmpEqpId;         // list entries only
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTConfVmpStatus) == 3345, "DCTConfVmpStatus is 3345 bytes");

struct DCTVmpStatusList {
    u32 m_nVmpNum;  // written only when a composition was found
    DCTConfVmpStatus m_atVmpStatus[DC_MAX_VMP_STATUS];
};
static_assert(sizeof(DCTVmpStatusList) == 53524, "DCTVmpStatusList is 53524 bytes");

// One poll member.
struct DCTMtPollParam {
    DCTMtInfo m_tMtInfo;  // an empty alias marks an unused entry
    u16 m_wKeepTime;      // seconds, network order
};
static_assert(sizeof(DCTMtPollParam) == 133, "DCTMtPollParam is 133 bytes");

// The conference's capabilities as the application reads and writes them.
struct DCTCapSupport {
    u8 DStreamType;
    u16 DStreamCapMaxBitRate;  // network order
    u8 DStreamCapMediaType;
    u8 DStreamResolution;
    u8 DStreamCapFrameRate;
    u8 DStreamIsH329Type;
    u16 MainVideoMaxBitRate;  // network order
    u8 MainVideoMediaType;
    u8 MainVideoResolution;
    u8 MainVideoFrameRate;
    u8 MainAudioMediaType;
    u16 SecondVideoMaxBitRate;  // network order
    u8 SecondVideoMediaType;
    u8 SecondVideoResolution;
    u8 SecondVideoFrameRate;
    u8 SecondAudioMediaType;
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTCapSupport) == 23, "DCTCapSupport is 23 bytes");

// Start time of a conference.
struct DCTConfTime {
    u16 m_wYear;
    u8 m_byMonth;
    u8 m_byDay;
    u8 m_byHour;
    u8 m_byMinute;
    u8 m_bySecond;
};
static_assert(sizeof(DCTConfTime) == 7, "DCTConfTime is 7 bytes");

// The description of one conference or template.
struct DCTConfInfoInConfTable {
    u8 m_byTakeMode;     // bits 0..3; bits 4..6 written 0, bit 7 the caller's
    u8 m_byModeFlag14;   // 1 when byte 14 of the conference mode is 1
    u8 m_byLockMode;
    u8 m_byRecState;     // bits 0..6; bit 7 the caller's
    char m_achConfName[65];
    char m_achConfE164[17];
    u8 m_cConfId[16];
    u8 m_byEncryptMode;
    DCTCapSupport m_tCapSupport;
    u16 m_wBitRate;  // network order
    DCTConfTime m_tStartTime;
    u16 m_wDuration;  // network order
    DCTMtInfo m_tSpeaker;
    DCTMtInfo m_tChairMan;
    DCTMtInfo m_atMtInConf[DC_MAX_CONF_MT];
    DCTMtInfo m_atMtJoined[DC_MAX_CONF_MT];
    u16 m_wMtInConfNum;
    u8 m_byModeFlag10;  // 1 when byte 10 of the conference mode is not 0
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTConfInfoInConfTable) == 50710, "DCTConfInfoInConfTable is 50710 bytes");

struct DCTConfE164Info {
    char m_achConfE164[17];
    char m_achConfName[65];
};
static_assert(sizeof(DCTConfE164Info) == 82, "DCTConfE164Info is 82 bytes");

struct DCTConfTable {
    u32 m_dwConfNum;
    DCTConfE164Info m_atConfE164Info[64];
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTConfTable) == 5256, "DCTConfTable is 5256 bytes");

struct DCTConfTemTable {
    DCTConfE164Info m_atConfE164Info[DC_MAX_CONF_TEM];
    u32 m_dwConfNum;
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTConfTemTable) == 83976, "DCTConfTemTable is 83976 bytes");

struct DCTHduChnlCfgInfo {
    u8 ChnlIdx;
    u8 EqpId;
    u8 ChnlVolumn;
    u32 IsChnlBeQuiet;
    char EqpAlias[16];
};
static_assert(sizeof(DCTHduChnlCfgInfo) == 23, "DCTHduChnlCfgInfo is 23 bytes");

struct DCTHduStyleCfgInfo {
    u8 StyleIdx;
    u8 TotalChnlNum;
    DCTHduChnlCfgInfo m_atHduChnlCfgInfo[DC_MAX_HDU_CHNL];
    u8 Width;
    u8 Height;
    u8 Volumn;
    u32 IsBeQuiet;
    char m_achSchemeAlias[32];
};
static_assert(sizeof(DCTHduStyleCfgInfo) == 1329, "DCTHduStyleCfgInfo is 1329 bytes");

struct DCTHduStyleCfgInfoList {
    u32 m_dwStyleNum;
    DCTHduStyleCfgInfo m_atHduStyleCfgInfo[DC_MAX_HDU_STYLE];
};
static_assert(sizeof(DCTHduStyleCfgInfoList) == 21268, "DCTHduStyleCfgInfoList is 21268 bytes");

// ---- creation

struct DCTConfAttrb {
    u8 EncryptMode;  // printed only: the key's mode is the conference's
    u8 OpenMode;
    u8 PrsMode;
    u8 DiscussConf;
    u8 AllInitDumb;
    u8 DualMode;
    u8 VideoMode;
    u8 bCascadeMode;
    u8 m_bySpeakerSrc;
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTConfAttrb) == 13, "DCTConfAttrb is 13 bytes");

struct DCTConfAttrbEx {
    u8 AutoRec;
    u8 PublishMode;
    u8 IsRecDStream;
    u8 IsAutoVac;
    u32 dwSndSpyBandWidth;  // network order
    u8 IsSupportMultiSpy;
    u8 IsSupportUploadSrc;
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTConfAttrbEx) == 14, "DCTConfAttrbEx is 14 bytes");

struct DCTCallMtInfo {
    char MtInfo[128];  // IPv4, E164, H.320 id or H.323 alias
    u16 CallBitrate;   // kbit/s; 0: the conference's video bit rate
};
static_assert(sizeof(DCTCallMtInfo) == 130, "DCTCallMtInfo is 130 bytes");

struct DCTMediaKey {
    u8 EncryptMode;
    u32 KeyLen;  // network order
    u8 EncKey[17];
};
static_assert(sizeof(DCTMediaKey) == 22, "DCTMediaKey is 22 bytes");

struct DCTConfInfo {
    char ConfName[65];
    char ConfE164[17];  // empty: one is allocated
    char ChairAlias[17];
    char SpeakerAlias[17];
    u16 BitRate;   // network order
    u16 Duration;  // network order
    u8 DStreamScale;
    DCTCapSupport CapSupport;
    DCTConfAttrb ConfAttrb;
    DCTConfAttrbEx ConfAttrbEx;
    u8 TalkHoldTime;
    DCTCallMtInfo MtInfo[DC_MAX_CONF_MT];
    u8 MtNum;
    u8 Force;
    u16 SecBitRate;  // network order; 0: none
    DCTMediaKey MediaKey;
};
static_assert(sizeof(DCTConfInfo) == 25158, "DCTConfInfo is 25158 bytes");

// ---- composition

struct DCTVMPParam {
    u8 m_byVmpBrst;
    u8 m_byVmpAuto;
    u8 m_byVmpStyle;
    DCTVmpMember atMtInfo[DC_MAX_VMP_MEMBER];
    u8 m_abyReserved[4];
};
static_assert(sizeof(DCTVMPParam) == 3307, "DCTVMPParam is 3307 bytes");

#pragma pack(pop)

#endif
