// Records of the application events: the refusal of a conference, terminal applications,
// recording progress, bit rates, roll calls, call failures, on-line changes, muting,
// polling and TV-wall polling, and the recorders' status.  Packed, host byte order unless
// a field says network order; texts NUL-terminated and zero-filled.
#ifndef CONTROL_ADAPTER_NOTIFY_RECORDS_H
#define CONTROL_ADAPTER_NOTIFY_RECORDS_H

#include "control/adapter/conf_records.h"
#include "control/adapter/mt_records.h"

// The records hold this many terminals; a notification naming more is cut to it.
constexpr int DC_MAX_NOTIFY_MT = 192;
constexpr int DC_MAX_REC_CHNNL = 32;
constexpr int DC_MAX_REC_NUM = 16;

#pragma pack(push, 1)

struct DCTConfNackInfo {
    char achConfE164[17];
    u32 dwErrorCode;  // the MCU's code, unaligned
};
static_assert(sizeof(DCTConfNackInfo) == 21, "DCTConfNackInfo is 21 bytes");

struct DCTMtApplyInfo {
    DCTMtInfo tMt;
    char achConfE164[17];
};
static_assert(sizeof(DCTMtApplyInfo) == 148, "DCTMtApplyInfo is 148 bytes");

struct DCTRecProgInfo {
    u32 dwCurProg;  // network order
    char achConfE164[17];
    u32 bMtRec;
    DCTMtInfo tMt;  // zero for a conference recording
};
static_assert(sizeof(DCTRecProgInfo) == 156, "DCTRecProgInfo is 156 bytes");

struct DCTMtBitrate {
    DCTMtInfo tMt;
    u16 wSendBitRate;  // the four rates in network order
    u16 wRecvBitRate;
    u16 wH239SendBitRate;
    u16 wH239RecvBitRate;
};
static_assert(sizeof(DCTMtBitrate) == 139, "DCTMtBitrate is 139 bytes");

struct DCTMtBitrateInfo {
    char achConfE164[17];
    u32 dwMtNum;
    DCTMtBitrate* ptMtBitrate;  // DC_MAX_NOTIFY_MT entries, valid during the call
};
static_assert(sizeof(DCTMtBitrateInfo) == 29, "DCTMtBitrateInfo is 29 bytes");

struct DCTRollCallInfo {
    char achConfE164[17];
    u8 byRollCallMode;
    DCTMtInfo tCaller;
    DCTMtInfo tCallee;
};
static_assert(sizeof(DCTRollCallInfo) == 280, "DCTRollCallInfo is 280 bytes");

struct DCTCallMtFailInfo {
    DCTMtInfo tMt;
    char achConfE164[17];  // always empty
    u8 byReason;
};
static_assert(sizeof(DCTCallMtFailInfo) == 149, "DCTCallMtFailInfo is 149 bytes");

struct DCTMtOnlineInfo {
    DCTMtInfo tMt;
    char achConfE164[17];
    u8 byOnline;
    u8 byOnlineExt;
};
static_assert(sizeof(DCTMtOnlineInfo) == 150, "DCTMtOnlineInfo is 150 bytes");

struct DCTMtAudMuteNotify {
    DCTMtInfo tMtInfo;
    char Confe164[17];
    u8 byEnable;
    u8 byMuteType;
};
static_assert(sizeof(DCTMtAudMuteNotify) == 150, "DCTMtAudMuteNotify is 150 bytes");

struct DCTPollInfo {
    char m_achConfE164[17];
    u8 m_byMediaMode;
    u8 m_byPollState;
    u32 m_dwPollNum;  // network order
    DCTMtPollParam CurPollMt;
};
static_assert(sizeof(DCTPollInfo) == 156, "DCTPollInfo is 156 bytes");

struct PollMemberNfy {
    DCTMtPollParam m_atMember[DC_MAX_NOTIFY_MT];
    char m_achConfE164[17];
    u32 m_nMemberNum;
};
static_assert(sizeof(PollMemberNfy) == 25557, "PollMemberNfy is 25557 bytes");

struct DCTTwPollParamInfo {
    DCTTwPollInfo tPollInfo;
    u32 dwReserved;
    DCTMtPollParam atMember[DC_MAX_NOTIFY_MT];  // alias and keep time only
    char achConfE164[17];
    u32 dwMemberNum;
    DCTMtPollParam tCurMember;
    u8 byPollState;
};
static_assert(sizeof(DCTTwPollParamInfo) == 25703, "DCTTwPollParamInfo is 25703 bytes");

struct DCTRecChnnlStatus {
    u8 Type;  // 0: unused unit
    u8 State;
    u8 RecMode;
    u32 CurProg;    // seconds
    u32 TotalTime;  // seconds
    DCTMtInfo tMt;
    char ConfE164Num[17];
    char RecordName[64];
};
static_assert(sizeof(DCTRecChnnlStatus) == 223, "DCTRecChnnlStatus is 223 bytes");

struct DCTRecStatus {
    u32 IsOnline;
    u16 wEqpId;
    u32 dwIpAddr;  // host order
    char achAlias[16];
    u8 RecChnnlNum;
    u8 PlayChnnlNum;
    u8 IsSupportPulic;
    u32 dwFreeSpace;   // MB, network order
    u32 dwTotalSpace;  // MB, network order
    u32 Type;          // 0 classic recorder, 1 recording server
    DCTRecChnnlStatus atChnnlStatus[DC_MAX_REC_CHNNL];
};
static_assert(sizeof(DCTRecStatus) == 7177, "DCTRecStatus is 7177 bytes");

struct DCTRecStatusList {
    u32 dwRecNum;
    DCTRecStatus atRecStatus[DC_MAX_REC_NUM];
};
static_assert(sizeof(DCTRecStatusList) == 114836, "DCTRecStatusList is 114836 bytes");

#pragma pack(pop)

#endif
