// MCU board configuration: the counted lists of boards, equipment, recorders, HD
// bandwidth adapters and recording servers, placed into the session's board records and
// lists, and the replies to the board-configuration requests.
//
// The body must hold exactly the lists its counts announce (with the recording servers
// only where the MCU type has them): anything shorter or longer is refused with 1490.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/handlers/handler_frame.h"
#include "control/handlers/mcuoperate.h"
#include "control/model/model_print.h"

using namespace handler_frame;

namespace {

constexpr const char* kClass = "CMcuOperateMsgDeal";
// The trace family handed to AckShape: the class name for the trace, the s_bPrtMcuMsg switch, and
// no point.
const TFamily kFamily{kClass, CMcuSession::s_bPrtMcuMsg, kNoPoint};

// The lists in body order, with their record sizes.
enum EList : int {
    // The enumerators follow the order of the lists in the body, so reordering them changes which
    // bytes each list is read from. kListNum comes to 15.
    kBoards, kMixers, kRecorders, kTvWalls, kBases, kVmps, kPrses, kMTvWalls, kHdBases, kDvmps, kMpuBases,
    kList12, kList13, kHdus, kVrses, kListNum
};
// Wire size of one record per list, indexed by EList. WalkLists steps over count × size bytes
// after each count byte, e.g. 3 boards take 1 + 3 × 21 = 64 bytes.
constexpr u32 kRecordSize[kListNum] = {21, 30, 33, 29, 29, 30, 37, 29, 33, 29, 30, 29, 29, 38, 153};
// Only these three struct sizes are pinned to their wire size. RecordAt copies the other kinds
// with min(sizeof, wire size), so a struct larger than its record keeps a zeroed tail.
static_assert(sizeof(TBrdCfgInfo) == 21 && sizeof(TEqpRecCfgInfo) == 33 && sizeof(TEqpVrsRecCfgInfo) == 153);

struct TList {
    u32 m_dwCount = 0;
    // Body offset just past the list's count byte.
    u32 m_dwOffset = 0;  // of the first record
    // Stays false for a list the walk never reached. Only the recording-server list can end up
    // that way without the length check refusing the body.
    bool m_bPresent = false;
};

// Walks the counts.  The expected length; a count byte beyond the body makes the
// expectation one byte more than the body, so the length check refuses it.
u32 WalkLists(const CServMsg& m, bool bVrsType, TList (&atList)[kListNum]) {
    const u32 dwLen = m.GetMsgBodyLen();
    u32 dwAt = 0;
    for (int k = 0; k < kListNum; ++k) {
        // The recording-server list is read only for MCU types that have it, and only when a byte
        // is left. Otherwise the walk ends and the expected length is the body up to here.
        if (k == kVrses && !(bVrsType && dwAt < dwLen)) break;
        // A count byte is missing for one of the first fourteen lists. dwLen + 1 can never equal
        // the body length, so CheckMsgLen refuses the body.
        if (dwAt >= dwLen) return dwLen + 1;
        TList& l = atList[k];
        // Counts are single bytes, so a list holds at most 255 records, and 255 × 153 keeps the
        // offsets far from u32 overflow.
        l.m_dwCount = m.GetMsgBody()[dwAt];
        l.m_dwOffset = dwAt + 1;
        l.m_bPresent = true;
        // This can pass the body's end when records are cut short. The next round then returns
        // dwLen + 1, or after the last list the returned length exceeds the body; either way the
        // body is refused. With every count zero the expected length is 14 bytes, or 15 with a
        // recording-server count byte.
        dwAt = l.m_dwOffset + l.m_dwCount * kRecordSize[k];
    }
    return dwAt;
}

template <typename T>
T RecordAt(const CServMsg& m, const TList& l, u32 i, u32 dwSize) {
    T t;
    memset(static_cast<void*>(&t), 0, sizeof t);
    memcpy(static_cast<void*>(&t), m.GetMsgBody() + l.m_dwOffset + i * dwSize, std::min<u32>(sizeof t, dwSize));
    return t;
}

template <size_t N>
std::string Text(const char (&ach)[N]) {
    // strnlen stops at N, so an alias that fills its whole array without a terminator still yields
    // N characters and nothing beyond them.
    return std::string(ach, strnlen(ach, N));
}

// Bits of the 64-bit equipment mask record which slots of a board are filled. The rules below use
// bits up to 36, so the shifts work on 64 bits.
bool Bit(const CBrdCfg& b, int n) { return (b.m_qwEqpMask >> n) & 1u; }
void SetBit(CBrdCfg& b, int n) { b.m_qwEqpMask |= u64{1} << n; }

// A record's board: the first whose index is its RunBrd.
CBrdCfg* RunBoard(std::vector<CBrdCfg>& vecBrd, const TEqpCfgHead& h) {
    // Returns the first board whose index matches the record's RunBrd. When there is no such board
    // the result is null, and every Place function then drops the record. The boards must
    // therefore be filled before any equipment is placed.
    for (CBrdCfg& b : vecBrd) {
        if (b.m_tBrdInfo.m_byIndex == h.m_byRunBrd) return &b;
    }
    return nullptr;
}

// Each test re-reads the atomic switch, so printing can start or stop between records.
bool PrintOn() { return CMcuSession::s_bPrtMcuMsgBody.load() != 0; }

void PrintMap(const TEqpMapCfgInfo& t) {
    // Prints all five map ids whatever MapCount says.
    StaticLog("MapCount: %d, MapId: %d,%d,%d,%d,%d\n", t.m_byMapCount, t.m_abyMapId[0], t.m_abyMapId[1], t.m_abyMapId[2],
              t.m_abyMapId[3], t.m_abyMapId[4]);
}

void PlaceMixer(std::vector<CBrdCfg>& vecBrd, const TEqpMixerCfgInfo& t, u8 byMcuType) {
    CBrdCfg* b = RunBoard(vecBrd, t.m_tMap.m_tHead);
    if (b == nullptr) return;
    const u8 byBrd = b->m_tBrdInfo.m_byBrdType;
    // Boards of type 25 or 40 take up to four mixers, and so does any board when the MCU type is 6
    // to 9. For example, MCU type 7 with three mixers on one board fills slot 0 (bit 0), slot 1
    // (bit 22) and slot 2 (bit 23).
    const bool bFour = byBrd == 25 || byBrd == 40 || (byMcuType >= 6 && byMcuType <= 9);
    // On boards without the four-slot rule, each mixer overwrites slot 0, so only the last one is
    // kept.
    if (!bFour || !Bit(*b, 0)) {
        b->m_atMixer[0] = t;
        SetBit(*b, 0);
        return;
    }
    static constexpr int kMoreBits[3] = {22, 23, 24};
    // When bits 22, 23 and 24 are all set, a further mixer is dropped.
    for (int k = 0; k < 3; ++k) {
        if (Bit(*b, kMoreBits[k])) continue;
        b->m_atMixer[k + 1] = t;
        SetBit(*b, kMoreBits[k]);
        return;
    }
}

template <typename T>
void PlaceOverwrite(std::vector<CBrdCfg>& vecBrd, const T& t, const TEqpCfgHead& h, T CBrdCfg::*pSlot, int nBit) {
    CBrdCfg* b = RunBoard(vecBrd, h);
    if (b == nullptr) return;
    // The last record wins: a later record for the same board overwrites the slot, and the bit
    // stays set.
    b->*pSlot = t;
    SetBit(*b, nBit);
}

void PlaceDvmp(std::vector<CBrdCfg>& vecBrd, const TEqpSvmpCfgInfo& t) {
    CBrdCfg* b = RunBoard(vecBrd, t.m_tHead);
    if (b == nullptr) return;
    // Only board types 22, 38 and 39 take a DVMP record; on any other board it is dropped.
    switch (b->m_tBrdInfo.m_byBrdType) {
        case 22:
        case 38: {
            // Types 22 and 38 keep the first record, under bit 13 or bit 28, and ignore later
            // ones.
            const int nBit = b->m_tBrdInfo.m_byBrdType == 22 ? 13 : 28;
            if (Bit(*b, nBit)) return;
            b->m_tDvmp = t;
            SetBit(*b, nBit);
            return;
        }
        case 39:
            // On type 39, VMP type 20 fills two slots in turn, under bits 31 then 34, and a third
            // such record is dropped. Any other VMP type overwrites the single slot and sets bit
            // 30.
            if (t.m_byVmpType == 20) {
                static constexpr int kBits[2] = {31, 34};
                for (int k = 0; k < 2; ++k) {
                    if (Bit(*b, kBits[k])) continue;
                    b->m_atDvmp20[k] = t;
                    SetBit(*b, kBits[k]);
                    return;
                }
                return;
            }
            b->m_tDvmp = t;
            SetBit(*b, 30);
            return;
        default: return;
    }
}

void PlaceMpuBas(std::vector<CBrdCfg>& vecBrd, const TEqpMpuBasCfgInfo& t) {
    CBrdCfg* b = RunBoard(vecBrd, t.m_tMap.m_tHead);
    if (b == nullptr) return;
    const u8 byMode = t.m_byStartMode;
    // Each board type has its own rule; boards of any other type drop the record.
    switch (b->m_tBrdInfo.m_byBrdType) {
        case 22:
            // Board 22 accepts start modes 13 and 16 only, overwriting its slot with bit 15 or bit
            // 27.
            if (byMode != 13 && byMode != 16) return;
            b->m_tMpuBas = t;
            SetBit(*b, byMode == 13 ? 15 : 27);
            return;
        case 38:
            // Board 38 keeps its first record under bit 29.
            if (Bit(*b, 29)) return;
            b->m_tMpuBas = t;
            SetBit(*b, 29);
            return;
        case 39:
            // Board 39 fills two slots in turn for mode 18, under bits 33 and 35. Any other mode
            // overwrites the shared slot and sets bit 32.
            if (byMode == 18) {
                static constexpr int kBits[2] = {33, 35};
                for (int k = 0; k < 2; ++k) {
                    if (Bit(*b, kBits[k])) continue;
                    b->m_atMpuBas39[k] = t;
                    SetBit(*b, kBits[k]);
                    return;
                }
                return;
            }
            // Boards 22, 38 and 39 share the single m_tMpuBas slot; only the bits show which rule
            // filled it.
            b->m_tMpuBas = t;
            SetBit(*b, 32);
            return;
        case 40:
            // Board 40 keeps only the first record with mode 21, under bit 36.
            if (byMode != 21 || Bit(*b, 36)) return;
            b->m_tMpuBasBrd40 = t;
            SetBit(*b, 36);
            return;
        default: return;
    }
}

void PlaceHdu(std::vector<CBrdCfg>& vecBrd, const TEqpHduCfgInfo& t) {
    CBrdCfg* b = RunBoard(vecBrd, t.m_tHead);
    if (b == nullptr) return;
    // HDU types 0 to 5 map to these bits in order, e.g. type 3 sets bit 19, and type 6 or above is
    // dropped before indexing. The slot is overwritten each time, but the bits of earlier types
    // stay set.
    static constexpr int kBitOfType[6] = {18, 25, 26, 19, 20, 21};
    if (t.m_byHduType >= 6) return;
    b->m_tHdu = t;
    SetBit(*b, kBitOfType[t.m_byHduType]);
}

// Each record placed by its kind's rule, printed when the body switch is on.
void PlaceEquipment(const CServMsg& m, const TList (&atList)[kListNum], std::vector<CBrdCfg>& vecBrd, u8 byMcuType) {
    // Runs fn for each record index of list k. The kinds are placed in a fixed order: mixers, the
    // map kinds, VMPs, PRSes, DVMPs, MPU BASes, then HDUs. Recorders and HD adapters are not
    // placed on boards.
    auto each = [&](int k, auto fn) {
        for (u32 i = 0; i < atList[k].m_dwCount; ++i) fn(i);
    };
    each(kMixers, [&](u32 i) {
        const auto t = RecordAt<TEqpMixerCfgInfo>(m, atList[kMixers], i, kRecordSize[kMixers]);
        if (PrintOn()) {
            const TEqpCfgHead& h = t.m_tMap.m_tHead;
            PrintAlways("==========TEqpMixerCfgInfo[%d]==========", static_cast<int>(i));
            StaticLog("\nMixer:%s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d, MixerPort:%d, MaxChnnl:%d\n",
                      Text(h.m_achAlias).c_str(), h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(),
                      h.m_wEqpPort.Get(), t.m_byMaxChnnl);
            PrintMap(t.m_tMap);
        }
        PlaceMixer(vecBrd, t, byMcuType);
    });
    struct TMapKind {
        int m_nList;
        TEqpMapCfgInfo CBrdCfg::*m_pSlot;
        int m_nBit;
    };
    // These map-shaped kinds share the overwrite rule; only the first three have a print.
    static const TMapKind kMapKinds[] = {
        {kTvWalls, &CBrdCfg::m_tTvWall, 1}, {kBases, &CBrdCfg::m_tBas, 2},      {kMTvWalls, &CBrdCfg::m_tMTvwall, 5},
        {kList12, &CBrdCfg::m_tList12, 17}, {kList13, &CBrdCfg::m_tList13, 16},
    };
    for (const TMapKind& k : kMapKinds) {
        each(k.m_nList, [&](u32 i) {
            const auto t = RecordAt<TEqpMapCfgInfo>(m, atList[k.m_nList], i, kRecordSize[k.m_nList]);
            const TEqpCfgHead& h = t.m_tHead;
            if (PrintOn() && k.m_nList == kTvWalls) {
                PrintAlways("==========TEqpTvWallCfgInfo[%d]==========", static_cast<int>(i));
                StaticLog("\nTvWall:%s\nEqpId:%d, RunBrd:%d, TWPort:%d\n", Text(h.m_achAlias).c_str(), h.m_byEqpId,
                          h.m_byRunBrd, h.m_wEqpPort.Get());
                PrintMap(t);
            } else if (PrintOn() && k.m_nList == kBases) {
                PrintAlways("==========TEqpBasCfgInfo[%d]==========", static_cast<int>(i));
                StaticLog("\nBas:%s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d, BasPort:%d\n", Text(h.m_achAlias).c_str(),
                          h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(), h.m_wEqpPort.Get());
                PrintMap(t);
            } else if (PrintOn() && k.m_nList == kMTvWalls) {
                PrintAlways("==========TEqpMTvwallCfgInfo[%d]==========", static_cast<int>(i));
                StaticLog("\nMTvwall:%s\nEqpId:%d, RunBrd:%d, MTWPort:%d\n", Text(h.m_achAlias).c_str(), h.m_byEqpId,
                          h.m_byRunBrd, h.m_wEqpPort.Get());
                PrintMap(t);
            }
            PlaceOverwrite(vecBrd, t, h, k.m_pSlot, k.m_nBit);
        });
    }
    each(kVmps, [&](u32 i) {
        const auto t = RecordAt<TEqpVmpCfgInfo>(m, atList[kVmps], i, kRecordSize[kVmps]);
        const TEqpCfgHead& h = t.m_tMap.m_tHead;
        if (PrintOn()) {
            PrintAlways("==========TEqpVmpCfgInfo[%d]==========", static_cast<int>(i));
            StaticLog("\nVmp:%s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d, VmpPort:%d, EncodeNum:%d\n",
                      Text(h.m_achAlias).c_str(), h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(),
                      h.m_wEqpPort.Get(), t.m_byEncodeNum);
            PrintMap(t.m_tMap);
        }
        PlaceOverwrite(vecBrd, t, h, &CBrdCfg::m_tVmp, 3);
    });
    each(kPrses, [&](u32 i) {
        const auto t = RecordAt<TPrsCfgInfo>(m, atList[kPrses], i, kRecordSize[kPrses]);
        const TEqpCfgHead& h = t.m_tHead;
        if (PrintOn()) {
            PrintAlways("==========TPrsCfgInfo[%d]==========", static_cast<int>(i));
            StaticLog("\nPrs:%s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d\nPrsPort:%d, FstTime:%d, SndTime:%d, "
                      "ThdTime:%d, LoseTime:%d\n",
                      Text(h.m_achAlias).c_str(), h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(),
                      h.m_wEqpPort.Get(), t.m_wFstTime.Get(), t.m_wSndTime.Get(), t.m_wThdTime.Get(), t.m_wLoseTime.Get());
        }
        PlaceOverwrite(vecBrd, t, h, &CBrdCfg::m_tPrs, 4);
    });
    each(kDvmps, [&](u32 i) {
        const auto t = RecordAt<TEqpSvmpCfgInfo>(m, atList[kDvmps], i, kRecordSize[kDvmps]);
        const TEqpCfgHead& h = t.m_tHead;
        if (PrintOn()) {
            PrintAlways("==========TEqpSvmpCfgInfo[%d]============", static_cast<int>(i));
            StaticLog("\nDvmp:%s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d, DvmpPort:%d,VmpType:%d\n",
                      Text(h.m_achAlias).c_str(), h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(),
                      h.m_wEqpPort.Get(), t.m_byVmpType);
        }
        PlaceDvmp(vecBrd, t);
    });
    each(kMpuBases, [&](u32 i) {
        const auto t = RecordAt<TEqpMpuBasCfgInfo>(m, atList[kMpuBases], i, kRecordSize[kMpuBases]);
        const TEqpCfgHead& h = t.m_tMap.m_tHead;
        if (PrintOn()) {
            PrintAlways("==========TEqpMpuBasCfgInfo[%d]==========", static_cast<int>(i));
            StaticLog("\nBas:%s\nEqpId:%d, SwitchBrd:%d, RunBrd:%d, McuPort:%d, BasPort:%d,StartMode:%d\n",
                      Text(h.m_achAlias).c_str(), h.m_byEqpId, h.m_bySwitchBrd, h.m_byRunBrd, h.m_wMcuPort.Get(),
                      h.m_wEqpPort.Get(), t.m_byStartMode);
            PrintMap(t.m_tMap);
        }
        PlaceMpuBas(vecBrd, t);
    });
    each(kHdus, [&](u32 i) {
        const auto t = RecordAt<TEqpHduCfgInfo>(m, atList[kHdus], i, kRecordSize[kHdus]);
        const TEqpCfgHead& h = t.m_tHead;
        if (PrintOn()) {
            PrintAlways("==========TEqpHduCfgInfo[%d]==========", static_cast<int>(i));
            // Scale modes are printed as their low two bits only.
            StaticLog("\nHdu:%s\nEqpId:%d, RunBrd:%d, HduPort:%d\n,ZoomRate[0] = %d, ZoomRate[1] = %d\n "
                      "HduOutPortType[0]:%d, HduOutModeType[0]:%d\n,HduOutPortType[1]:%d, HduOutModeType[1]:%d "
                      ",HduScaleMode[0]:%d, HduScalMode[1]:%d\n",
                      Text(h.m_achAlias).c_str(), h.m_byEqpId, h.m_byRunBrd, h.m_wEqpPort.Get(), t.m_atOut[0].m_byZoomRate,
                      t.m_atOut[1].m_byZoomRate, t.m_atOut[0].m_byHduOutPortType, t.m_atOut[0].m_byHduOutModeType,
                      t.m_atOut[1].m_byHduOutPortType, t.m_atOut[1].m_byHduOutModeType, t.m_atOut[0].m_byScaleMode & 3,
                      t.m_atOut[1].m_byScaleMode & 3);
        }
        PlaceHdu(vecBrd, t);
    });
}

// The recording servers: the list and one device each, the old ones cleared first.
void TakeVrses(CMcuSession* s, const CServMsg& m, const TList& l) {
    std::vector<TEqpVrsRecCfgInfo> vecVrs;
    // All records are copied out of the body before any lock is taken.
    for (u32 i = 0; i < l.m_dwCount; ++i) vecVrs.push_back(RecordAt<TEqpVrsRecCfgInfo>(m, l, i, kRecordSize[kVrses]));
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        // This runs even for an empty list, so a recording-server count of zero removes every
        // existing device.
        s->GetRecorderMgr()->ClearVrs();
    }
    std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
    s->GetMcuCfg()->SetVrsCfg(static_cast<int>(vecVrs.size()), vecVrs.data());
    for (size_t i = 0; i < vecVrs.size(); ++i) {
        const TEqpVrsRecCfgInfo& t = vecVrs[i];
        // Each device is created here and passed to SetRecDvc; this function keeps no pointer to
        // it.
        auto* pcVrs = new CVrs();
        pcVrs->SetAlias(Text(t.m_achVrsRec).c_str());
        UDvcTag tTag;
        tTag.m_tAlias = t.m_tCallAlias;
        pcVrs->SetDvcTag(tTag);
        pcVrs->SetOnline(1);
        pcVrs->SetSupportPulic(1);
        pcVrs->SetVrsId(t.m_byVrsId);
        s->GetRecorderMgr()->SetRecDvc(pcVrs);
        if (PrintOn()) {
            const TMtAlias& a = t.m_tCallAlias;
            u8 abyIp[4];
            // Bytes 147 to 150 of the record are read as a big-endian address, for the print only.
            // For example, bytes 10, 0, 0, 1 print as 0xa000001.
            memcpy(abyIp, reinterpret_cast<const u8*>(&t) + 147, sizeof abyIp);
            const u32 dwIp = (u32{abyIp[0]} << 24) | (u32{abyIp[1]} << 16) | (u32{abyIp[2]} << 8) | abyIp[3];
            PrintAlways("==========TEqpVrsRecCfgInfo[%d]============", static_cast<int>(i));
            StaticLog("\nVrsId.%d VrsRec:%s\n CallAliasType:%d, CallAlias:%s, VrsRecIp:0x%x\n", t.m_byVrsId,
                      Text(t.m_achVrsRec).c_str(), a.m_AliasType, Text(a.m_achAlias).c_str(), dwIp);
        }
    }
}

}  // namespace

void CMcuOperateMsgDeal::OnGetMcuBrdCfgAck(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg& m) {
    // Only traced; nothing is stored or sent to the UI.
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
}
void CMcuOperateMsgDeal::OnGetMcuBrdCfgNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_GETMCUCFG_NACK, [](CServMsg&, tagMcsParam& pp) {
        pp.m_bOwnRequest = 1;
        return true;
    }, false);
}
void CMcuOperateMsgDeal::OnModifyMcuBrdCfgAck(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_MODIFYMCUBRDCFG_ACK, NoBody, true);
}
void CMcuOperateMsgDeal::OnModifyMcuBrdCfgNack(CMcuSession* s, CMsgHandler* i, tagMcsParam& p, CServMsg& m) {
    AckShape(s, i, p, m, kFamily, MCS_DISP_MODIFYMCUBRDCFG_NACK, NoBody, true);
}

void CMcuOperateMsgDeal::OnMcuBrdCfgNotif(CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
    Trace(CMcuSession::s_bPrtMcuMsg, kClass, m.GetEventId(), kNoPoint);
    // MCU types 1 and 7 carry the recording-server list.
    const u8 byMcuType = McuType(s);
    TList atList[kListNum];
    const u32 dwExpected = WalkLists(m, byMcuType == 1 || byMcuType == 7, atList);
    // The count is printed before the length check, so it also appears for a body that is then
    // refused.
    if (atList[kVrses].m_bPresent && atList[kVrses].m_dwCount != 0) {
        PrintAlways("----[MCU_MCS_BRDCFG_NOTIF]VRS NUM = %d----\n", static_cast<int>(atList[kVrses].m_dwCount));
    }
    // Minimum and maximum are both the walked length, so the body must match it to the byte. On
    // refusal nothing is stored or notified.
    if (!s->CheckMsgLen(m, static_cast<int>(dwExpected), static_cast<int>(dwExpected))) return;

    // The boards are read first because PlaceEquipment looks up each record's RunBrd among them.
    std::vector<CBrdCfg> vecBrd(atList[kBoards].m_dwCount);
    for (u32 i = 0; i < vecBrd.size(); ++i) {
        vecBrd[i].m_tBrdInfo = RecordAt<TBrdCfgInfo>(m, atList[kBoards], i, kRecordSize[kBoards]);
        if (PrintOn()) {
            PrintAlways("==========TBrdCfgInfo[%d]==========", static_cast<int>(i));
            vecBrd[i].Print();
        }
    }
    PlaceEquipment(m, atList, vecBrd, byMcuType);

    std::vector<TEqpRecCfgInfo> vecRec;
    std::vector<TEqpBasHDCfgInfo> vecHdBas;
    for (u32 i = 0; i < atList[kRecorders].m_dwCount; ++i) {
        vecRec.push_back(RecordAt<TEqpRecCfgInfo>(m, atList[kRecorders], i, kRecordSize[kRecorders]));
    }
    for (u32 i = 0; i < atList[kHdBases].m_dwCount; ++i) {
        vecHdBas.push_back(RecordAt<TEqpBasHDCfgInfo>(m, atList[kHdBases], i, kRecordSize[kHdBases]));
    }
    {
        // Each store takes the recursive data lock in its own scope.
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->GetMcuCfg()->SetRecCfg(static_cast<int>(vecRec.size()), vecRec.data());
    }
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->GetMcuCfg()->SetHDBasCfg(static_cast<int>(vecHdBas.size()), vecHdBas.data());
    }
    {
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        s->GetMcuCfg()->SetBrdCfg(static_cast<int>(vecBrd.size()), vecBrd.data());
    }
    if (atList[kVrses].m_bPresent) TakeVrses(s, m, atList[kVrses]);

    // The board records are handed over for the call only.
    p.m_pbyMsgBody = vecBrd.empty() ? nullptr : reinterpret_cast<u8*>(vecBrd.data());
    p.m_dwBodyLen = static_cast<u32>(vecBrd.size() * sizeof(CBrdCfg));
    // Here the own-request flag comes from IsOwnRequest, unlike the Nack handler above, which
    // forces it to 1.
    p.m_bOwnRequest = IsOwnRequest(s, m);
    s->NotifUI(MCS_DISP_MCUBRDCFG_NOTIF, p);
    // Once NotifUI returns, the records are freed and the pointer and length reset, so p never
    // refers to released memory.
    vecBrd.clear();
    vecBrd.shrink_to_fit();
    p.m_pbyMsgBody = nullptr;
    p.m_dwBodyLen = 0;

    // Default-constructed, so with no recorders both notifications carry the parameter's defaults.
    tagMcsParam tRec;
    if (!vecRec.empty()) {
        // This points straight into the message body at the recorders' raw records, count × 33
        // bytes long, and is valid only while m is.
        tRec.m_pbyMsgBody = m.GetMsgBody() + atList[kRecorders].m_dwOffset;
        tRec.m_dwBodyLen = atList[kRecorders].m_dwCount * kRecordSize[kRecorders];
        tRec.m_bOwnRequest = 1;
    }
    // The recorder notification goes first, then the HD adapter id with the same parameter.
    s->NotifUI(MCS_DISP_RECCFG_NOTIF, tRec);
    s->NotifUI(MCS_DISP_BAS_HD_CFG_NOTIF, tRec);
}
