// Builders shared by the conference record's tests: ids, extended records, bitmaps and a
// small two-level cascade.
#ifndef TESTS_CONTROL_MODEL_CONF_TEST_UTIL_H
#define TESTS_CONTROL_MODEL_CONF_TEST_UTIL_H

#include <initializer_list>
#include <utility>

#include "control/model/conf_record.h"

namespace conftest {

// Id sets main type, sub type, MCU index and terminal number in that order. Every other field,
// such as the conference index, keeps what TMt's constructor gives it.
inline TMt Id(u16 mcu, u8 id, u8 main = TYPE_MT, u8 sub = 0) {
    TMt t;
    t.SetMainType(main);
    t.SetSubType(sub);
    t.SetMcuIdx(mcu);
    t.SetMtId(id);
    return t;
}

// The whole extended record is zeroed first, so any field the tests leave alone compares as zero.
// The id is then built with main type TYPE_MT, and the alias is copied through SetFixedText.
inline TMtExtU Ext(u16 mcu, u8 id, u8 sub = 0, const char* alias = "") {
    TMtExtU e;
    ZeroRecord(e);
    e.m_tMt = Id(mcu, id, TYPE_MT, sub);
    SetFixedText(e.m_achAlias, alias);
    return e;
}

// Terminal numbers start at 1: id n maps to byte (n-1)/8, bit (n-1)%8. For example, id 7 sets bit
// 6 of byte 0 and id 9 sets bit 0 of byte 1. The record is zeroed first, so bits from an earlier
// call do not survive.
inline void SetBits(TConfMtInfo& info, u16 mcu, std::initializer_list<u8> in, std::initializer_list<u8> joined) {
    ZeroRecord(info);
    info.m_wMcuIdx.Set(mcu);
    for (u8 id : in) info.m_abyMt[(id - 1) / 8] |= static_cast<u8>(1 << ((id - 1) % 8));
    for (u8 id : joined) info.m_abyJoinedMt[(id - 1) / 8] |= static_cast<u8>(1 << ((id - 1) % 8));
}

// Each entry is (slot, {first-level id, second-level id}). m_wSum is set to the number of entries
// passed in.
inline TConfAllMcuInfo McuTable(std::initializer_list<std::pair<int, std::pair<u8, u8>>> slots) {
    TConfAllMcuInfo t;
    ZeroRecord(t);
    for (const auto& [slot, path] : slots) {
        t.m_abyMcuIds[slot][0] = path.first;
        t.m_abyMcuIds[slot][1] = path.second;
    }
    t.m_wSum.Set(static_cast<u16>(slots.size()));
    return t;
}

// Local terminals 1, 2 and 3; terminal 3 is the level-1 MCU {3, 0} at slot 4 with
// terminals 5 and 7; terminal 7 is the level-2 MCU {3, 7} at slot 9 with terminal 2.
inline void BuildCascade(CConf& c) {
    // The local list goes in first, then the MCU table through TransData, and only then the
    // level-1 and level-2 lists. Those lists are filed under the slot ids Id(4, 0) and Id(9, 0).
    const TMtExtU local[] = {Ext(LOCAL_MCUIDX, 1), Ext(LOCAL_MCUIDX, 2), Ext(LOCAL_MCUIDX, 3, MT_SUBTYPE_SMCU)};
    c.UpdateMtList(c.m_pcMtTree, local, 3);
    TConfAllMcuInfo t = McuTable({{4, {3, 0}}, {9, {3, 7}}});
    CDataProxy::TransData(&c, t);
    const TMtExtU level1[] = {Ext(4, 5), Ext(4, 7, MT_SUBTYPE_SMCU)};
    c.UpdateMtList(Id(4, 0), level1, 2);
    const TMtExtU level2[] = {Ext(9, 2)};
    c.UpdateMtList(Id(9, 0), level2, 1);
    // Locally, terminals 1, 2 and 3 are listed but only 1 and 3 are joined. The other MCUs'
    // bitmaps are indexed by the same slot numbers 4 and 9 used in the MCU table.
    SetBits(c.m_tConfAllMtInfo.m_tLocalMtInfo, LOCAL_MCUIDX, {1, 2, 3}, {1, 3});
    SetBits(c.m_tConfAllMtInfo.m_atOtherMcMtInfo[4], 4, {5, 7}, {5, 7});
    SetBits(c.m_tConfAllMtInfo.m_atOtherMcMtInfo[9], 9, {2}, {2});
}

}  // namespace conftest

#endif
