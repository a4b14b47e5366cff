// Records the MCU session keeps per slot beside its tables: the MCU's picture-composition
// styles and the monitor channels' parameters.
#ifndef CONTROL_MODEL_SESSION_RECORDS_H
#define CONTROL_MODEL_SESSION_RECORDS_H

#include <stddef.h>

#include "control/model/mcu_records.h"

#pragma pack(push, 1)

// One picture-composition style of the general configuration, as the MCU sends it.
struct TVmpStyleCfgInfo {
    u8 m_bySchemeId;
    u8 m_byIsRimEnabled;       // 1 on
    u8 m_abyReserved1[2];
    TBe32 m_dwBackColor;
    TBe32 m_dwAudienceColor;
    TBe32 m_dwSpeakerColor;
    TBe32 m_dwChairColor;
    u8 m_byFontType;
    u8 m_byFontSize;
    u8 m_byReserved2;
    TBe32 m_dwTextColor;
    TBe32 m_dwBkColor;
    TBe32 m_dwDiaphaneity;
    u8 m_abyReserved3[32];     // kept as received

    TVmpStyleCfgInfo() { ZeroRecord(*this); }
};

#pragma pack(pop)

// One monitor channel: what the MCU switched to it and where the streams arrive.  A
// local record in the process's own layout (the sub-records are packed, the record is
// not): 112 bytes.
struct tagMonitorParam {
    TMt m_tSrcMt;
    u32 m_dwLocalIp;
    TMt m_tVidSrcMt;
    TMt m_tAudSrcMt;
    u16 m_wLocalPort;
    u8 m_byAux1;
    u8 m_byAux2;
    u8 m_byMode;               // 1 video, 2 audio, 3 both, 5 second video
    CConfId m_cConfId;
    TMediaEncrypt m_tVidEncrypt;
    TDoublePayload m_tVidPayload;
    TMediaEncrypt m_tAudEncrypt;
    TDoublePayload m_tAudPayload;
    TAudAACCap m_tAudAACCap;
    TTransportAddr m_tVidAddr;
    TTransportAddr m_tAudAddr;
};

static_assert(sizeof(TVmpStyleCfgInfo) == 67);
static_assert(offsetof(TVmpStyleCfgInfo, m_dwBackColor) == 4 && offsetof(TVmpStyleCfgInfo, m_byFontType) == 20 &&
              offsetof(TVmpStyleCfgInfo, m_dwTextColor) == 23 && offsetof(TVmpStyleCfgInfo, m_dwDiaphaneity) == 31);
static_assert(sizeof(tagMonitorParam) == 112);
static_assert(std::is_trivially_copyable_v<tagMonitorParam>);

#endif
