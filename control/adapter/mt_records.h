// Records of the terminal side of the adapter: a terminal's status and the joined
// terminals of a conference, the HD TV walls' status, a TV-wall poll's head and a
// recorder's name.  Packed, host byte order; texts NUL-terminated and zero-filled.
#ifndef CONTROL_ADAPTER_MT_RECORDS_H
#define CONTROL_ADAPTER_MT_RECORDS_H

#include "control/adapter/commondata.h"

// GetHDTVWALLListbyMCS writes one DCTHduStatusList per HD TV wall of the session; the
// session keeps at most one per 8-bit equipment id, so an array of this many entries is
// always enough.
constexpr int DC_MAX_HDU_NUM = 256;
constexpr int DC_MAX_JOINED_MT = 64;

#pragma pack(push, 1)

struct DCTMtStatus {
    u8 mtStatus;  // online
    u8 isQuiet;
    u8 isDumb;
    u8 curVideo;
    u8 curAudio;
    u8 secondVolume;   // divided by 8 for board types 0 and 255
    u8 decoderVolume;  // likewise
    u8 hasMatrix;
    u8 isFECC;
    u8 isMix;
    u8 isVmp;  // a member of the conference's picture composition
    u8 isInHdu;
    u8 byReserved1;
    u8 isRec;
    u8 isRecSec;
    u8 sendAudio;
    u8 sendVideo;
    u8 recvVideo;
    u8 recvAudio;
    u8 recvVideo2;
    u8 sendVideo2;
    DCTMtInfo MainVideo;  // the selected video terminal
    u8 abyReserved2[5];
    DCTMtInfo SecVideo;  // always zero
    u8 abyReserved3[5];
    DCTMtInfo AudioMt;  // the selected audio terminal
    u8 isVideoEqp;      // the video source is a picture composition
    u8 isAudioEqp;      // the audio source is a mixer
    DCTMtInfo MtInfo;   // as asked for
    char confE164[17];
    u8 callMode;
    u16 sendBitRate;
    u16 recvBitRate;
    u16 callBitRate;
    char videoSrcName[128];
    char audioSrcName[128];
    u8 mtType;  // board type
    u8 abyReserved4[4];
};
static_assert(sizeof(DCTMtStatus) == 842, "DCTMtStatus is 842 bytes");

struct DCTJoinedMtTable {
    u32 dwMtNum;  // all joined terminals found; may exceed the entries
    DCTMtInfo atMtInfo[DC_MAX_JOINED_MT];
};
static_assert(sizeof(DCTJoinedMtTable) == 8388, "DCTJoinedMtTable is 8388 bytes");

// One channel of an HD TV wall.
struct DCTHduChnnlStatus {
    u8 byState;   // 0 idle; the channel's terminal is filled in only when not 0
    u8 byVolume;
    u8 byIsMute;  // 1 or 0
    u8 bySchemeIdx;
};
static_assert(sizeof(DCTHduChnnlStatus) == 4, "DCTHduChnnlStatus is 4 bytes");

struct DCTHduStatusList {
    DCTMtInfo atMt[2];  // the terminal shown on channel 0 and 1
    char aachConfE164[2][17];
    u32 IsOnline;
    u16 wEqpId;
    u8 abyReserved[2];
    u32 dwIpAddr;  // host order
    char achAlias[16];
    DCTHduChnnlStatus atChnnl[2];
};
static_assert(sizeof(DCTHduStatusList) == 332, "DCTHduStatusList is 332 bytes");

struct DCTTwPollInfo {
    u8 byTwId;  // equipment number of the HD TV wall
    u8 byTwChnnlId;
    u8 byIsStartAsPause;
    u8 byPollType;    // 1 or 3; others are corrected to 1
    u32 dwPollTimes;  // at most 999; more is corrected to 999
};
static_assert(sizeof(DCTTwPollInfo) == 8, "DCTTwPollInfo is 8 bytes");

struct DCTRecName {
    char achRecName[16];
};
static_assert(sizeof(DCTRecName) == 16, "DCTRecName is 16 bytes");

#pragma pack(pop)

#endif
