// One board of the MCU with the equipment records that run on it.
#ifndef CONTROL_MODEL_BRD_CFG_H
#define CONTROL_MODEL_BRD_CFG_H

#include "control/model/mcu_records.h"

#pragma pack(push, 1)

struct TBrdCfgInfo {
    u8 m_byIndex;
    u8 m_byLayer;
    u8 m_bySlotId;
    u8 m_bySlotType;
    u8 m_byBrdType;
    TBe32 m_dwBrdIp;
    u8 m_byEthInt;
    u8 m_byMulti;
    u8 m_byBrdState;
    u8 m_byOsType;
    char m_achAlias[8];        // not terminated when full
};

// The head every equipment record starts with.
struct TEqpCfgHead {
    char m_achAlias[16];
    TBe16 m_wMcuPort;
    TBe16 m_wEqpPort;
    u8 m_byEqpId;
    u8 m_bySwitchBrd;
    u8 m_byRunBrd;
};

struct TEqpMapCfgInfo {
    TEqpCfgHead m_tHead;
    u8 m_byMapCount;
    u8 m_abyMapId[5];
};
typedef TEqpMapCfgInfo TEqpTvWallCfgInfo;
typedef TEqpMapCfgInfo TEqpBasCfgInfo;
typedef TEqpMapCfgInfo TEqpMTvwallCfgInfo;

struct TEqpMixerCfgInfo {
    TEqpMapCfgInfo m_tMap;
    u8 m_byMaxChnnl;
};

struct TEqpVmpCfgInfo {
    TEqpMapCfgInfo m_tMap;
    u8 m_byEncodeNum;
};

struct TEqpMpuBasCfgInfo {
    TEqpMapCfgInfo m_tMap;
    u8 m_byStartMode;
};

struct TEqpSvmpCfgInfo {
    TEqpCfgHead m_tHead;
    u8 m_byReserved;
    u8 m_byVmpType;
    u8 m_abyReserved[4];
};

struct TPrsCfgInfo {
    TEqpCfgHead m_tHead;
    u8 m_abyReserved[6];
    TBe16 m_wFstTime;
    TBe16 m_wSndTime;
    TBe16 m_wThdTime;
    TBe16 m_wLoseTime;
};

struct THduOutCfg {
    u8 m_byHduOutPortType;
    u8 m_byHduOutModeType;
    u8 m_byZoomRate;
    u8 m_byScaleMode;          // low two bits
};

struct TEqpHduCfgInfo {
    TEqpCfgHead m_tHead;
    u8 m_abyReserved[6];
    THduOutCfg m_atOut[2];
    u8 m_byHduType;
};

class CBrdCfg {
public:
    // An empty board: every byte zero (record defaults return only through ClearPeriCfg).
    CBrdCfg() { ZeroRecord(*this); }

    // Board line, then each equipment whose mask bit is set, through StaticLog.
    void Print() const;
    // Restores the records of the bits in qwMask (and, for some board kinds, of whole
    // groups) to their defaults and clears their mask bits.
    void ClearPeriCfg(u64 qwMask, u8 byBrdKind);

    TBrdCfgInfo m_tBrdInfo;
    TEqpMixerCfgInfo m_atMixer[4];       // bits 0, 22, 23, 24
    TEqpMpuBasCfgInfo m_tMpuBasBrd40;    // bit 36
    TEqpTvWallCfgInfo m_tTvWall;         // bit 1
    TEqpBasCfgInfo m_tBas;               // bit 2
    TEqpVmpCfgInfo m_tVmp;               // bit 3
    TPrsCfgInfo m_tPrs;                  // bit 4
    TEqpMTvwallCfgInfo m_tMTvwall;       // bit 5
    TEqpSvmpCfgInfo m_tDvmp;             // bits 13, 28, 30
    u8 m_abySpare[58];                   // bit 14
    TEqpMpuBasCfgInfo m_tMpuBas;         // bits 15, 27, 29, 32
    TEqpMapCfgInfo m_tList12;            // bit 17
    TEqpMapCfgInfo m_tList13;            // bit 16
    TEqpHduCfgInfo m_tHdu;               // bits 18..21, 25, 26
    TEqpSvmpCfgInfo m_atDvmp20[2];       // bits 31, 34
    TEqpMpuBasCfgInfo m_atMpuBas39[2];   // bits 33, 35
    u8 m_abyReserved[64];
    u64 m_qwEqpMask;                     // host order; which records are valid
};

#pragma pack(pop)

static_assert(sizeof(TBrdCfgInfo) == 21);
static_assert(sizeof(TEqpCfgHead) == 23);
static_assert(sizeof(TEqpMixerCfgInfo) == 30 && sizeof(TEqpTvWallCfgInfo) == 29 && sizeof(TEqpVmpCfgInfo) == 30);
static_assert(sizeof(TPrsCfgInfo) == 37 && sizeof(TEqpSvmpCfgInfo) == 29 && sizeof(TEqpMpuBasCfgInfo) == 30);
static_assert(sizeof(TEqpHduCfgInfo) == 38);
static_assert(sizeof(CBrdCfg) == 728);
static_assert(std::is_trivially_copyable_v<CBrdCfg>);

#endif
