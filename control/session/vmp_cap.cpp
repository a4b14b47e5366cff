// VMP capability and style selection: channels per style, the channels a conference
// allows, the choice of a VMP device and the styles an application may offer.
#include <algorithm>
#include <vector>

#include "control/session/pfm_conf_view.h"
#include "control/session/pfm_limit.h"

using pfm::ConfView;
using pfm::PfmLog;

namespace {

// This is the largest status array GetMaxCapVMP accepts, and so the most devices one type group
// can hold.
constexpr int kMaxVmpStatus = 16;
constexpr int kVmpTypeCount = 10;  // types 0..9 have groups; a higher type joins none

// The bytes of a VMP status that the rules read.
class VmpView {
public:
    // Reads fixed byte offsets of the status record in place. It keeps a reference, so it must not
    // outlive the status it views.
    explicit VmpView(const TPeriEqpStatus& t) : m_t(t), m_pby(reinterpret_cast<const u8*>(&t)) {}
    u8 EqpId() const { return m_t.m_tEqp.GetEqpId(); }
    u8 SubType() const { return m_t.m_tEqp.GetSubType(); }
    u8 Channels() const { return m_pby[8]; }
    u8 VmpType() const { return m_pby[177]; }
    // A device is usable when it is of MCU main type or has a nonzero id, its MCU index is not
    // 0xFFFF, and byte 6 is nonzero.
    bool IsUsable() const {
        const TMt& tMt = m_t.m_tEqp;
        return (tMt.GetMainType() == TYPE_MCU || tMt.GetEqpId() != 0) && tMt.GetMcuIdx() != 0xFFFF && m_pby[6] != 0;
    }
    // Byte 7 at zero means free; any nonzero value counts as in use, and IsUsedBy adds the
    // conference index check.
    bool IsFree() const { return m_pby[7] == 0; }
    bool IsUsedBy(u8 byConfIdx) const { return m_pby[7] != 0 && m_t.m_tEqp.GetConfIdx() == byConfIdx; }

private:
    const TPeriEqpStatus& m_t;
    const u8* m_pby;
};

bool InRange(u8 byId, u8 byLow, u8 byHigh) { return byId >= byLow && byId <= byHigh; }

// Channels of a device at the full size of its type.
u8 FullChannels(u8 byVmpType) {
    if (byVmpType == 8 || byVmpType == 9) return 25;
    if (byVmpType == 3) return 20;
    return 16;
}

// Builds the styles for n = min(cap, channels), and a kind of 2 puts style 0 first. bFull holds
// when the device's channels equal its type's full size; some styles are offered only then.
// Example: kind 0, type 3, cap 16 and 20 channels give n = 16 and bFull true, producing 1, 3, 2,
// 4, 12, 5, 6, 13, 7, 8, 9, 10, 11, which is thirteen styles. An n of 0, 17 to 19 or 21 to 24 adds
// nothing.
std::vector<u8> StyleList(u8 byKind, u8 byVmpType, u8 byCap, u8 byChannels) {
    std::vector<u8> list;
    if (byKind == 2) list.push_back(0);
    const bool bFull = byChannels == FullChannels(byVmpType);
    const bool bType8To11 = byVmpType >= 8 && byVmpType <= 11;
    const bool bType10To11 = byVmpType == 10 || byVmpType == 11;
    const u8 n = std::min(byCap, byChannels);
    list.reserve(32);  // the longest list has 18 styles; no growth on the way
    auto add = [&list](std::initializer_list<u8> styles) {
        for (u8 s : styles) list.push_back(s);
    };
    // Example: n = 4 on a device below full size gives 2, 4, 12, 5; at full size, 1 and 3 come
    // first.
    if (n >= 1 && n <= 9) {
        if (bFull) add(n == 1 ? std::initializer_list<u8>{1} : std::initializer_list<u8>{1, 3});
        if (n == 2) add({2});
        if (n == 3) add({2, 4});
        if (n == 4 || n == 5) add({2, 4, 12, 5});
        if (n >= 6) add({2, 4, 12, 5, 6});
        if (n >= 7 && bFull) add(n == 7 ? std::initializer_list<u8>{13} : std::initializer_list<u8>{13, 7});
        if (n == 9) add({8});
    } else if (n >= 10 && n <= 16) {
        if (bFull) add({1});
        add({3, 2, 4, 12, 5, 6, 13, 7, 8, 9});
        if (bType8To11) add({18});
        if (n >= 13) {
            add({10});
            if (bType8To11) add({19});
        }
        if (n >= 15 && bType10To11) add({20});
        if (n == 16) add({11});
    } else if (n == 20 || n == 25) {
        add({1, 3, 2, 4, 12, 5, 6, 13, 7, 8, 9});
        if (byVmpType == 8 || byVmpType == 9) {
            add({18, 10, 19, 11, 14});
            if (n == 25) add({27});
        } else {
            add({10, 11, 14});
        }
    }
    return list;
}

// Copies only when byCount, the caller's array capacity, is at least the list size; otherwise
// nothing is written. byCount always leaves holding the list size, so a shortfall shows: a
// capacity of 10 against 13 styles writes nothing and returns 13.
void CopyList(const std::vector<u8>& list, u8* pbyStyles, u8& byCount) {
    if (byCount >= list.size()) std::copy(list.begin(), list.end(), pbyStyles);
    byCount = static_cast<u8>(list.size());
}

// The single status of a one-record array: usable and free or already this conference's.
bool SingleStatusAvailable(const TPeriEqpStatus& t, u8 byConfIdx) {
    VmpView v(t);
    return v.IsUsable() && (v.IsFree() || v.IsUsedBy(byConfIdx));
}

}  // namespace

// Gives the channels a style needs, looked up by table index. A style of 28 or more, or a zero
// entry, gives 0. Example: style 14 gives 20, and style 27 gives 25.
u8 CMcuPfmLmt::GetMaxChlNumByStyle(u8 byStyle) {
    static constexpr u8 kChannels[28] = {0, 1, 2, 2, 3, 4, 6, 8, 9, 10, 13, 16, 4, 7, 20,
                                         0, 0, 0, 10, 13, 15, 0, 0, 0, 0, 0, 0, 25};
    return byStyle < std::size(kChannels) ? kChannels[byStyle] : 0;
}

// Takes a cap from the conference's video settings: 25 for auto-adapt, otherwise a value chosen by
// codec, resolution and bitrate band, with 0 meaning no VMP. When the HD clamp applies, the
// smaller of the two bands wins. Example: IsH264 false, resolution 3 and bitrate 2300 give 7 from
// the first band; the clamp's band gives 9, so the result is 7.
u8 CMcuPfmLmt::GetMaxCapVMPByConfInfo(const TConfInfo& tConf) {
    const ConfView c(tConf);
    const u16 wBr = c.BitRate();
    const u8 byRes = c.Resolution();
    u8 byCap;
    if (c.AutoAdapt() == 1) {
        byCap = 25;
    } else if (c.IsH264()) {
        byCap = byRes == 3 && wBr <= 4096 ? 4 : 0;
    } else if (byRes == 4 && c.VideoType() == 33) {
        byCap = wBr <= 3072 ? 6 : wBr <= 8128 ? 4 : 0;
    } else if (byRes == 3) {
        byCap = wBr <= 1024 ? 16 : wBr <= 1536 ? 13 : wBr <= 2048 ? 10 : wBr <= 3072 ? 7 : wBr <= 4096 ? 6
                : wBr <= 8128 ? 4 : 0;
    } else if (byRes == 5) {
        byCap = wBr <= 8128 ? 4 : 0;
    } else {
        byCap = wBr <= 1024 ? 16 : wBr <= 1536 ? 13 : wBr <= 2048 ? 8 : wBr <= 3072 ? 6 : wBr <= 8128 ? 4 : 0;
    }
    if ((IsConfFormatHD(tConf) || (c.IsH264() && byRes == 5)) && c.HdBitRateCaps() == 2 && wBr > 1024) {
        const u8 byMax = wBr <= 1536 ? 16 : wBr <= 2048 ? 13 : wBr <= 2560 ? 9 : wBr <= 3584 ? 8 : 6;
        byCap = std::min(byCap, byMax);
    }
    PfmLog(4, "[GetMaxCapVMPByConfInfo] CapChnnlNum=%d, IsAutoAdapt:%d, Video Type:%d, Format:%d, Bitrate:%d\n", byCap,
           c.AutoAdapt() == 1 ? 1 : 0, c.VideoType(), byRes, wBr);
    return byCap;
}

// Among the devices that pbyPos indexes, tracks the largest (channels above 0) and the best fit
// (the smallest channels still at least byNeed and at most 25); ties keep the earlier device. Ids
// 65..80 are tried before 81..96, and within each range the best fit comes before the largest. The
// best fit grants byNeed; the largest grants its own channels. Example: need 10 with a 16-channel
// id 70 and a 20-channel id 82 picks id 70 as the best fit, so byCap is 10.
bool CMcuPfmLmt::GetSelVmpCap(u8* pbyPos, TPeriEqpStatus* ptStatus, u8 byNum, u8 byNeed, u8& byCap, u8& byId) {
    if (byNum == 0 || pbyPos == nullptr || ptStatus == nullptr) return false;
    const TPeriEqpStatus* ptLargest = nullptr;
    const TPeriEqpStatus* ptBest = nullptr;
    for (u8 i = 0; i < byNum; ++i) {
        const TPeriEqpStatus* pt = &ptStatus[pbyPos[i]];
        const u8 byCh = VmpView(*pt).Channels();
        if (byCh > 0 && (ptLargest == nullptr || byCh > VmpView(*ptLargest).Channels())) ptLargest = pt;
        if (byCh >= byNeed && byCh <= 25 && (ptBest == nullptr || byCh < VmpView(*ptBest).Channels())) ptBest = pt;
    }
    auto pick = [&](const TPeriEqpStatus* pt, u8 byLow, u8 byHigh, bool bGrantNeed) {
        if (pt == nullptr || !InRange(VmpView(*pt).EqpId(), byLow, byHigh)) return false;
        byCap = bGrantNeed ? byNeed : VmpView(*pt).Channels();
        byId = VmpView(*pt).EqpId();
        return true;
    };
    if (pick(ptBest, 65, 80, true) || pick(ptLargest, 65, 80, false) || pick(ptBest, 81, 96, true) ||
        pick(ptLargest, 81, 96, false)) {
        return true;
    }
    PfmLog(1, "[GetSelVmpCap] no find any vmp\n");
    return false;
}

// Groups the usable free devices by type, then tries types 9, 8, 3 and 0, asking GetSelVmpCap for
// the conference's cap. A type is accepted when the granted channels reach the style's need.
// Otherwise its id is cleared and the next type is tried, while byCap keeps the last grant. Style
// 0 needs 0 channels, so the first grant is taken.
bool CMcuPfmLmt::GetMaxCapVMP(const TConfInfo& tConf, u8 byConfIdx, TPeriEqpStatus* ptStatus, u16 wLen, u8& byCap,
                              u8& byId, u8 byStyle) {
    byCap = 0;
    byId = 0;
    if (ptStatus == nullptr) {
        PfmLog(1, "[GetMaxCapVMP] pointer is NULL !\n");
        return false;
    }
    if (wLen < 1 || wLen > kMaxVmpStatus) {
        PfmLog(1, "[GetMaxCapVMP] vmp status array length is %d, error!\n", wLen);
        return false;
    }
    const u8 byNeed = GetMaxChlNumByStyle(byStyle);
    const u8 byConfCap = GetMaxCapVMPByConfInfo(tConf);
    if (byConfCap == 0) {
        PfmLog(1, "[GetMaxCapVMP] Conf don't support vmpopr!\n");
        return false;
    }
    const ConfView c(tConf);
    u8 abyGroup[kVmpTypeCount][kMaxVmpStatus];
    u8 abyGroupSize[kVmpTypeCount] = {};
    // Decided from the first status's subtype only. When that subtype is not 2 and the conference
    // has a TV wall VMP mode, a usable device this conference already holds is returned at once,
    // ahead of any free one.
    const bool bTvWallEarly = VmpView(ptStatus[0]).SubType() != 2 && c.TvWallVmpMode() != 0;
    bool bAnyFree = false;
    for (u16 i = 0; i < wLen; ++i) {
        const VmpView v(ptStatus[i]);
        if (!v.IsUsable()) continue;
        if (bTvWallEarly && v.IsUsedBy(byConfIdx)) {
            byCap = v.Channels();
            byId = v.EqpId();
            return true;
        }
        if (!v.IsFree()) continue;
        bAnyFree = true;
        const u8 byType = v.VmpType();
        // A free device of type 10 or above still counts as free but joins no group, so it can
        // never be chosen.
        if (byType < kVmpTypeCount) abyGroup[byType][abyGroupSize[byType]++] = static_cast<u8>(i);
    }
    if (!bAnyFree) {
        PfmLog(1, "[GetMaxCapVMP] No vmp can be used!\n");
        return false;
    }
    static constexpr u8 kTryOrder[] = {9, 8, 3, 0};
    PfmLog(4, "[GetMaxCapVMP] All Selectable VMPs info:\n==================================\n");
    for (u8 byType : kTryOrder) {
        PfmLog(4, "VMP type %u, Num is %u\n---------------\n", byType, abyGroupSize[byType]);
        for (u8 j = 0; j < abyGroupSize[byType]; ++j) {
            PfmLog(4, "Vmp Id.%u\n", VmpView(ptStatus[abyGroup[byType][j]]).EqpId());
        }
    }
    // Lists the types skipped for this conference. With IsH264, resolutions 35 and 32 skip type 0,
    // and type 3 too under high profile; other H.264 resolutions skip type 0 under batch poll.
    // Without IsH264, type 3 is skipped for video types 31 and 33, and type 0 under batch poll.
    auto excluded = [&c](u8 byType) {
        if (c.IsH264()) {
            if (c.Resolution() == 35 || c.Resolution() == 32) {
                return byType == 0 || (byType == 3 && c.IsHighProfile());
            }
            return byType == 0 && c.IsVmpBatchPoll();
        }
        return (byType == 3 && (c.VideoType() == 31 || c.VideoType() == 33)) || (byType == 0 && c.IsVmpBatchPoll());
    };
    for (u8 byType : kTryOrder) {
        if (abyGroupSize[byType] == 0 || excluded(byType)) continue;
        if (!GetSelVmpCap(abyGroup[byType], ptStatus, abyGroupSize[byType], byConfCap, byCap, byId)) continue;
        if (byCap >= byNeed) break;
        byId = 0;
    }
    PfmLog(4, "[GetMaxCapVMP] byVmpCapChnnlNum=%d, bychnlNumForStyle = %d, bySelVmpId=%d \n", byCap, byNeed, byId);
    // Returns true only when a type was accepted, since byId is cleared on every rejection.
    return byId != 0;
}

bool CMcuPfmLmt::IsVmpStyleSupport(const TConfInfo& tConf, u8 byConfIdx, TPeriEqpStatus* ptStatus, u16 wLen,
                                   u8 byStyle, u8& byId) {
    byId = 0;
    u8 byCap = 0;
    const bool bOk = GetMaxCapVMP(tConf, byConfIdx, ptStatus, wLen, byCap, byId, byStyle);
    if (!bOk) PfmLog(1, "[IsVmpStyleSupport] The GetMaxCapVmp() return no vmp avaiable or suitable!\n");
    return bOk;
}

// The conference argument is not read; the list comes from kind, type, cap and channels alone.
void CMcuPfmLmt::GetSupportedVmpStyles(const TConfInfo&, u8 byKind, u8 byVmpType, u8 byCap, u8 byChannels,
                                       u8* pbyStyles, u8& byCount) {
    if (pbyStyles == nullptr) {
        PfmLog(1, "[GetSupportedVmpStyles] style array point is NULL!\n");
        byCount = 0;
        return;
    }
    CopyList(StyleList(byKind, byVmpType, byCap, byChannels), pbyStyles, byCount);
}

// With one status, it is used as is when usable and either free or already this conference's; its
// channels serve as both cap and channel count. With several, GetMaxCapVMP with style 0 takes the
// first grant, and the status with the chosen id supplies type, channels and subtype.
void CMcuPfmLmt::GetSupportedVmpStyles(const TConfInfo& tConf, u8 byConfIdx, TPeriEqpStatus* ptStatus,
                                       u16 wLen, u8* pbyStyles, u8& byCount) {
    if (wLen == 0 || ptStatus == nullptr) {
        PfmLog(2, "[GetSupportedVmpStyles] The wLen is 0, return!\n");
        byCount = 0;
        return;
    }
    u8 byCap = 0;
    u8 byChannels = 0;
    u8 byType = 0;
    u8 byKind = 0;
    if (wLen == 1) {
        if (!SingleStatusAvailable(ptStatus[0], byConfIdx)) {
            PfmLog(2, "[GetSupportedVmpStyles] No vmp avaiable!\n");
            byCount = 0;
            return;
        }
        const VmpView v(ptStatus[0]);
        byCap = byChannels = v.Channels();
        byType = v.VmpType();
        byKind = v.SubType();
    } else {
        u8 byId = 0;
        if (!GetMaxCapVMP(tConf, byConfIdx, ptStatus, wLen, byCap, byId, 0)) {
            PfmLog(2, "[GetSupportedVmpStyles] The GetMaxCapVmp() return no vmp avaiable!\n");
            byCount = 0;
            return;
        }
        for (u16 i = 0; i < wLen; ++i) {
            const VmpView v(ptStatus[i]);
            if (v.EqpId() != byId) continue;
            byType = v.VmpType();
            byChannels = v.Channels();
            byKind = v.SubType();
            break;
        }
    }
    // Clamping is needed because a grant from the largest device equals that device's channels,
    // which can exceed the conference cap.
    byCap = std::min(byCap, GetMaxCapVMPByConfInfo(tConf));
    GetSupportedVmpStyles(tConf, byKind, byType, byCap, byChannels, pbyStyles, byCount);
}

// Fixes the kind at 2, so style 0 always leads the list, and caps at min(conference cap, 16). When
// the conference has a VMP, only a device already used by this conference is taken, and free ones
// are only logged. Without one, the first usable free device is taken. No match gives a count of
// 0.
void CMcuPfmLmt::GetSupportedVmpStylesForVELQE(const TConfInfo& tConf, u8 byConfIdx, TPeriEqpStatus* ptStatus,
                                               u16 wLen, u8* pbyStyles, u8& byCount) {
    if (wLen == 0 || ptStatus == nullptr) {
        PfmLog(2, "[GetSupportedVmpStyles] The wLen is 0, return!\n");
        byCount = 0;
        return;
    }
    const TPeriEqpStatus* ptDevice = nullptr;
    if (wLen == 1) {
        if (!SingleStatusAvailable(ptStatus[0], byConfIdx)) {
            PfmLog(2, "[GetSupportedVmpStyles] No vmp avaiable!\n");
            byCount = 0;
            return;
        }
        ptDevice = &ptStatus[0];
    } else {
        const bool bHasVmp = ConfView(tConf).HasVmp();
        for (u16 i = 0; i < wLen && ptDevice == nullptr; ++i) {
            const VmpView v(ptStatus[i]);
            if (!v.IsUsable()) continue;
            if (bHasVmp) {
                if (v.IsUsedBy(byConfIdx)) {
                    ptDevice = &ptStatus[i];
                } else if (v.IsFree()) {
                    PfmLog(4, "[GetSupportedVmpStyles] encounter unexpected VMP UseState!\n");
                }
            } else if (v.IsFree()) {
                ptDevice = &ptStatus[i];
            }
        }
        if (ptDevice == nullptr) {
            byCount = 0;
            return;
        }
    }
    const VmpView v(*ptDevice);
    // Example: an auto-adapt conference (cap 25) on a 20-channel type 3 device gives cap 16 and n
    // = 16 at full size. The result is style 0 followed by the thirteen styles of the type 3
    // example.
    const u8 byCap = std::min<u8>(GetMaxCapVMPByConfInfo(tConf), 16);
    GetSupportedVmpStyles(tConf, 2, v.VmpType(), byCap, v.Channels(), pbyStyles, byCount);
}
