// The console's monitor channels: the record of one channel (the 112 bytes of the MCU's
// monitor notification) and the pending-swap record that a channel swap leaves for the
// monitor acknowledgement handlers.
#ifndef CONTROL_SESSION_MONITOR_PARAM_H
#define CONTROL_SESSION_MONITOR_PARAM_H

#include "control/model/mcu_records.h"

constexpr u8 kMonitorChannels = 16;

#pragma pack(push, 1)

struct tagMonitorParam {
    TMt m_tSrcMt;
    u32 m_dwLocalIp;
    TMt m_tVidSrcMt;
    TMt m_tAudSrcMt;
    u16 m_wLocalPort;
    u8 m_byAux1;  // the real flag
    u8 m_byAux2;  // the quiet flag
    u8 m_byMode;  // 1 video, 2 audio, 3 both, 5 second video
    CConfId m_cConfId;
    TMediaEncrypt m_tVidEncrypt;
    TDoublePayload m_tVidPayload;
    TMediaEncrypt m_tAudEncrypt;
    TDoublePayload m_tAudPayload;
    TAudAACCap m_tAudAACCap;
    TTransportAddr m_tVidAddr;
    TTransportAddr m_tAudAddr;
    u8 m_abyReserved[3];  // the notification's record is 112 bytes
};

// One pending move of a swap: the source and the channel it goes to.
struct TMonMoveRec {
    TMt tMt;
    u8 byChnIdx;
    u8 byAux1;
    u8 byAux2;
    u8 byMode;
    CConfId cConfId;
};

#pragma pack(pop)

static_assert(sizeof(tagMonitorParam) == 112);
static_assert(sizeof(TMonMoveRec) == 26);

#endif
