// Application records that only the account, MCU and dispatching-console requests read:
// passed through to the MCU as given, except where a builder names a field.
#ifndef CONTROL_SESSION_SESSION_ACCOUNT_TYPES_H
#define CONTROL_SESSION_SESSION_ACCOUNT_TYPES_H

#include <vector>

#include "control/model/mcu_records.h"

#pragma pack(push, 1)

// A TV-wall or HDU channel: equipment id (113..192 are HDUs) and channel index.
struct tagChnInfo {
    u8 m_byEqpId;
    u8 m_byChnIdx;
};

// Where a monitor union goes.
struct TSwitchDstInfo {
    u8 m_abyInfo[24];
};

// A terminal's request to join, handed to the application and sent back as the answer.
struct tagMtReqJionConfInfo {
    u8 m_abyInfo[546];
};

// Head of one file package for the DSC board; only the data length is read here.
struct TDscUpdateReqHead {
    u8 m_abyInfo[141];
    TBe32 m_dwDataLen;
};

#pragma pack(pop)

// A call group: a name NUL-terminated within its 32 bytes and the member terminals.
struct tagCallGroupInfo {
    char m_achGroupName[32];
    std::vector<TMt> m_vecMt;
};

static_assert(sizeof(tagChnInfo) == 2 && sizeof(TSwitchDstInfo) == 24);
static_assert(sizeof(tagMtReqJionConfInfo) == 546 && sizeof(TDscUpdateReqHead) == 145);
static_assert(sizeof(tagCallGroupInfo) == 56);

#endif
