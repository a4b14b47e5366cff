// Templates and scheduled conferences of a session: CTemSchConf holds one template or
// booking with everything it carries beyond the conference record; CConfTemSchTable keeps
// 64 templates followed by 64 bookings.  The session's data lock covers every access.
#ifndef CONTROL_MODEL_TEMSCH_TABLE_H
#define CONTROL_MODEL_TEMSCH_TABLE_H

#include <vector>

#include "control/model/mcu_records.h"
#include "control/model/tplarray.h"

// A call group of a dispatching-console template.
struct CVcsGroup {
    char m_achGroupName[32];
    u16 m_wEntryNum;           // entries held
    u16 m_wValue;              // the u16 the MCU sends after the name, as sent
    std::vector<TVCSEntryInfo> m_vecEntry;

    CVcsGroup() : m_wEntryNum(0), m_wValue(0) { memset(m_achGroupName, 0, sizeof m_achGroupName); }
};

// Dispatching-console data of a template.
struct TVcsTemData {
    u8 m_byHead1;
    u8 m_byHead2;
    u8 m_abyPart1[200];
    u8 m_abyPart2[13500];
    u8 m_abyEntry[100];        // 255: unused
    u8 m_abyPart3[100];
};
static_assert(sizeof(TVcsTemData) == 13902);

// Trailer of the dispatching-console group transfer.
struct TVcsGroupTrailer {
    u16 m_wValue;
    u8 m_abyHead[9];
    TMt m_tMt;
    u8 m_abyTail[10];
};
static_assert(sizeof(TVcsGroupTrailer::m_abyHead) + sizeof(TMt) + sizeof(TVcsGroupTrailer::m_abyTail) == 25);

class CTemSchConf {
public:
    CTemSchConf();
    CTemSchConf(const CTemSchConf& cOther);
    CTemSchConf& operator=(const CTemSchConf& cOther);
    ~CTemSchConf() = default;

    // Frees the slot: defaults, empty lists (grow steps kept), the dispatching-console
    // entries unused; the group trailer's 25 bytes and the auto group-call status stay.
    void SetNull();
    void PrintInfo() const;

    TConfInfo m_tConfInfo;
    u32 m_dwReserved;                          // not copied
    u32 m_dwInUse;
    TplArray<TAddMtInfo> m_cMtList;
    TMtAlias m_tAlias;
    TMultiTvWallModule m_tMultiTvWallModule;
    tagMcsVmpModule m_tVmpModule;
    THduVmpTotalEx m_tHduVmpTotalEx;
    TplArray<TAddMtInfo> m_cMtList2;
    std::vector<CVcsGroup> m_vecVcsGroup;
    TVcsTemData m_tVcsData;
    std::vector<THduModChnlInfo> m_vecHduChnl;
    TVcsGroupTrailer m_tGroupTrailer;
    TConfInfoEx m_tConfInfoEx;
    u8 m_byAutoGroupCallStatus;

private:
    void CopyFrom(const CTemSchConf& cOther);
};

class CConfTemSchTable {
public:
    static constexpr int kHalf = 64;
    static constexpr u8 TYPE_TEMPLATE = 2;
    static constexpr u8 TYPE_SCHEDULE = 0;

    CConfTemSchTable() = default;
    CConfTemSchTable(const CConfTemSchTable& cOther);
    CConfTemSchTable& operator=(const CConfTemSchTable& cOther);
    ~CConfTemSchTable() = default;

    // Frees the first slot in use of the addressed half with that id; 0 when none or for a
    // type other than 2 (templates) and 0 (bookings).
    int ReleaseConf(const CConfId& cId, u8 byType);
    void Clear();
    void PrintInfo(u8 byType) const;

    CTemSchConf m_atTemSchConf[2 * kHalf];
};

#endif
