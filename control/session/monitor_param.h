// The console's monitor channels: their number and the pending-swap record that a channel
// swap leaves for the monitor acknowledgement handlers.
#ifndef CONTROL_SESSION_MONITOR_PARAM_H
#define CONTROL_SESSION_MONITOR_PARAM_H

#include "control/model/mcu_records.h"

constexpr u8 kMonitorChannels = 16;

#pragma pack(push, 1)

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

static_assert(sizeof(TMonMoveRec) == 26);

#endif
