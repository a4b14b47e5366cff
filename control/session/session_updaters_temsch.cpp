// Updaters of the session's templates and scheduled conferences: one template
// notification describes a whole template (conference record, terminal lists, modules,
// the dispatching console's parts and the extended information), and a dispatching
// console receives the call groups of a template as a reassembled packet.  Every part is
// read inside the body; a slot is rewritten whole under the data lock, so a copy made on
// an application thread sees either the old or the new template.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "control/diagnostics/event_names.h"
#include "control/model/model_print.h"
#include "control/session/mcu_session.h"
#include "control/session/session_updaters.h"
#include "control/session/session_updaters_gbk.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

using pelmo_gbk::kGbkGroupParseError;
using session_updaters::IsOwnRequest;

namespace {

constexpr u32 kConfInfoLen = sizeof(TConfInfo);  // 1123
constexpr u32 kStagedLen = 16 + kConfInfoLen;    // 1139
constexpr u32 kMcsAppId = 75;                    // console
constexpr u32 kVcsAppId = 83;                    // dispatching console
constexpr u8 kTakeSchedule = 0;
constexpr u8 kTakeOngoing = 1;
constexpr u8 kAliasTransport = 1;
constexpr u8 kAliasIpPlusE164 = 7;
constexpr u32 kVmpParamLen = sizeof(TVMPParam);  // 168: the 20-member form on the wire
constexpr u32 kVmpWireChannels = 20;
constexpr u32 kVmpChannels = 25;  // terminal table, then member-type table
constexpr u32 kSkippedGroupCallLen = 135;
constexpr u32 kGroupNameLen = 32;
constexpr u32 kEntryLen = sizeof(TVCSEntryInfo);  // 164
constexpr u32 kTrailerLen = 25;
constexpr char kBaseGroup[] = "BaseGroup";

static_assert(offsetof(TConfInfo, m_tConfAttrb) + offsetof(TConfAttrb, m_byHasTvWallModule) == 452);
static_assert(offsetof(TConfInfo, m_tConfAttrb) + offsetof(TConfAttrb, m_byHasVmpModule) == 453);
static_assert(sizeof(tagMcsVmpModule::m_abyMember) == 2 * kVmpChannels);
static_assert(sizeof(TVMPParam_25Mem) == 208 && kVmpParamLen == 168);

template <typename... Args>
void ConsolePrint(const char* pszFormat, Args... args) {
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, 0, pszFormat, args...);
}

// Bytes of a received body, read front to back; a read past the end takes nothing and
// marks the reader bad.
class CBodyReader {
public:
    CBodyReader(const u8* pbyData, u32 dwLen) : m_pbyData(pbyData), m_dwLen(pbyData == nullptr ? 0 : dwLen) {}
    const u8* Take(u32 dwNum) {
        if (m_bBad || m_dwLen - m_dwPos < dwNum) {
            m_bBad = true;
            return nullptr;
        }
        const u8* pby = m_pbyData + m_dwPos;
        m_dwPos += dwNum;
        return pby;
    }
    bool U8(u8& by) {
        const u8* pby = Take(1);
        if (pby != nullptr) by = pby[0];
        return pby != nullptr;
    }
    bool U16(u16& w) {
        const u8* pby = Take(2);
        if (pby != nullptr) w = static_cast<u16>((pby[0] << 8) | pby[1]);
        return pby != nullptr;
    }
    bool U32(u32& dw) {
        const u8* pby = Take(4);
        if (pby != nullptr) dw = (u32{pby[0]} << 24) | (u32{pby[1]} << 16) | (u32{pby[2]} << 8) | pby[3];
        return pby != nullptr;
    }
    template <typename T>
    bool Record(T& t) {
        const u8* pby = Take(sizeof t);
        if (pby != nullptr) memcpy(static_cast<void*>(&t), pby, sizeof t);
        return pby != nullptr;
    }
    const u8* Here() const { return m_pbyData + m_dwPos; }
    u32 Rest() const { return m_dwLen - m_dwPos; }
    bool Bad() const { return m_bBad; }

private:
    const u8* m_pbyData;
    u32 m_dwLen;
    u32 m_dwPos = 0;
    bool m_bBad = false;
};

// A terminal list: u16 length L, then entries that must fill exactly L bytes.  Type 1:
// address, port, bitrate; type 7 (first list only): address and n - 4 characters of
// number; any other type: n characters of alias.  False when the entries do not end at L
// or run past the body.
bool ReadMtList(CBodyReader& cIn, TplArray<TAddMtInfo>& cList, bool bFirstList) {
    u16 wLen = 0;
    if (!cIn.U16(wLen)) return false;
    s16 swRest = static_cast<s16>(wLen);
    while (swRest > 0) {
        u8 byType = 0, byLen = 0;
        if (!cIn.U8(byType) || !cIn.U8(byLen)) return false;
        TAddMtInfo tMt;
        ZeroRecord(tMt);
        tMt.m_tAlias.m_AliasType = byType;
        TMtAlias& tAlias = tMt.m_tAlias;
        u32 dwUsed = 0;
        if (byType == kAliasTransport) {
            if (!cIn.Record(tAlias.m_dwIpAddr) || !cIn.Record(tAlias.m_wPort)) return false;
            dwUsed = 10;
        } else if (byType == kAliasIpPlusE164 && bFirstList) {
            // The address takes the alias's first four bytes, the number follows it.
            if (byLen < 4) return false;
            const u8* pby = cIn.Take(byLen);
            if (pby == nullptr) return false;
            memcpy(tAlias.m_achAlias, pby, 4);
            memcpy(tAlias.m_achAlias + 4, pby + 4, std::min<u32>(byLen - 4u, sizeof tAlias.m_achAlias - 4));
            dwUsed = 4u + byLen;
        } else {
            const u8* pby = cIn.Take(byLen);
            if (pby == nullptr) return false;
            memcpy(tAlias.m_achAlias, pby, std::min<u32>(byLen, sizeof tAlias.m_achAlias));
            dwUsed = 4u + byLen;
        }
        if (!cIn.Record(tMt.m_wDialBitRate)) return false;
        cList.Add(&tMt, 1);
        swRest = static_cast<s16>(swRest - static_cast<s16>(dwUsed));
    }
    return swRest == 0;
}

// The dispatching console's parts of a template, in body order.
bool ReadVcsParts(CBodyReader& cIn, CTemSchConf& t) {
    u8 byFlag = 0;
    if (!cIn.U8(byFlag)) return false;
    if (byFlag == 1 && !cIn.Record(t.m_tVcsData)) return false;

    u8 byHdu = 0;
    if (!cIn.U8(byHdu)) return false;
    for (u32 i = 0; i < byHdu; ++i) {
        THduModChnlInfo tChnl;
        if (!cIn.Record(tChnl)) return false;
        t.m_vecHduChnl.push_back(tChnl);
    }

    if (!cIn.U8(byFlag)) return false;
    if (byFlag == 1 && !ReadMtList(cIn, t.m_cMtList2, false)) return false;

    if (!cIn.U8(byFlag)) return false;
    if (byFlag != 1) {
        if (cIn.Take(kSkippedGroupCallLen) == nullptr || !cIn.U8(t.m_byAutoGroupCallStatus)) return false;
        ConsolePrint("\n[pelmo] ConfName:%s,  Auto GroupCall status:%d\n",
                     std::string(FixedText(t.m_tConfInfo.m_achConfName)).c_str(), t.m_byAutoGroupCallStatus);
        return true;
    }
    u16 wGroupsLen = 0;
    u8 byGroups = 0;
    if (!cIn.U16(wGroupsLen) || !cIn.U8(byGroups)) return false;
    // The length counts the group count's byte; the groups end where it says or after
    // the count of groups, whichever comes first.
    s32 nRest = s32{wGroupsLen} - 1;
    for (u32 i = 0; nRest != 0 && i < byGroups; ++i) {
        u8 byEntries = 0;
        CVcsGroup cGroup;
        const u8* pbyName = nullptr;
        if (!cIn.U8(byEntries) || (pbyName = cIn.Take(kGroupNameLen)) == nullptr || !cIn.U16(cGroup.m_wValue)) {
            return false;
        }
        memcpy(cGroup.m_achGroupName, pbyName, kGroupNameLen);
        const u8* pbyEntries = cIn.Take(byEntries * kEntryLen);
        if (pbyEntries == nullptr) return false;
        cGroup.m_vecEntry.resize(byEntries);
        if (byEntries != 0) memcpy(static_cast<void*>(cGroup.m_vecEntry.data()), pbyEntries, byEntries * kEntryLen);
        cGroup.m_wEntryNum = byEntries;
        t.m_vecVcsGroup.push_back(std::move(cGroup));
        nRest -= static_cast<s32>(1 + kGroupNameLen + 2 + byEntries * kEntryLen);
    }
    return true;
}

// Reads the template body into a slot already reset; false when the body is not whole.
bool ReadTemplate(CBodyReader& cIn, CTemSchConf& t, bool bDispatching) {
    if (!ReadMtList(cIn, t.m_cMtList, true)) return false;
    if (t.m_tConfInfo.m_tConfAttrb.m_byHasTvWallModule != 0 && !cIn.Record(t.m_tMultiTvWallModule)) return false;
    tagMcsVmpModule& tVmp = t.m_tVmpModule;
    if (t.m_tConfInfo.m_tConfAttrb.m_byHasVmpModule != 0) {
        const u8* pbyParam = cIn.Take(kVmpParamLen);
        const u8* pbyMembers = cIn.Take(kVmpWireChannels);
        const u8* pbyTypes = cIn.Take(kVmpWireChannels);
        if (cIn.Bad()) return false;
        memcpy(static_cast<void*>(&tVmp.m_tVMPParam), pbyParam, kVmpParamLen);
        memcpy(tVmp.m_abyMember, pbyMembers, kVmpWireChannels);
        memcpy(tVmp.m_abyMember + kVmpChannels, pbyTypes, kVmpWireChannels);
    } else {
        ZeroRecord(tVmp.m_tVMPParam);
    }
    if (bDispatching && !ReadVcsParts(cIn, t)) return false;
    // The extended information is optional: a body that ends here has none.
    if (cIn.Rest() != 0) CMcuSession::UnPackConfInfoEx(&t, cIn.Here(), cIn.Rest());
    return true;
}

void StageConfInfo(const CMcuSession& cSession, const CServMsg& cMsg, const TConfInfo* ptInfo, tagMcsParam& tParam) {
    const CConfId cId = cMsg.GetConfId();
    memcpy(g_abyBufToUi, cId.m_abyConfId, sizeof cId.m_abyConfId);
    if (ptInfo != nullptr) {
        memcpy(g_abyBufToUi + 16, static_cast<const void*>(ptInfo), kConfInfoLen);
    } else {
        memset(g_abyBufToUi + 16, 0, kConfInfoLen);
    }
    tParam.m_pbyMsgBody = g_abyBufToUi;
    tParam.m_dwBodyLen = kStagedLen;
    tParam.m_bOwnRequest = IsOwnRequest(cSession, cMsg);
}

}  // namespace

BOOL32 CMcuSession::UpdateTemSchInfo(CServMsg& cMsg, tagMcsParam& tParam) {
    const u32 dwLen = cMsg.GetMsgBodyLen();
    if (dwLen < kConfInfoLen) {
        m_dwDroppedBodies.fetch_add(1);
        return 0;
    }
    TConfInfo tInfo;
    memcpy(static_cast<void*>(&tInfo), cMsg.GetMsgBody(), kConfInfoLen);
    const u8 byDispatching = tInfo.m_cConfId.m_abyConfId[14];
    if (m_dwMcuAppId == kMcsAppId) {
        if (byDispatching == 1) return 0;
    } else if (m_dwMcuAppId == kVcsAppId) {
        if (byDispatching == 0) return 0;
    } else {
        ConsolePrint("[CMcuSession::UpdateTemSchInfo]Error: pelmo is neither used for mcs nor vcs.");
        return 0;
    }
    CheatConfInfo(tInfo, 0);

    const u8 byTake = tInfo.m_tStatus.GetTakeMode();
    if (byTake == kTakeOngoing) {
        char achId[2 * sizeof tInfo.m_cConfId.m_abyConfId + 1] = {};
        for (size_t i = 0; i < sizeof tInfo.m_cConfId.m_abyConfId; ++i) {
            snprintf(achId + 2 * i, 3, "%.2x", tInfo.m_cConfId.m_abyConfId[i]);
        }
        StaticLog("%s\n", achId);
        const char* pszEvent = GetEventContent(cMsg.GetEventId());
        ConsolePrint(" %s(%d) message conf ongoing\n", pszEvent != nullptr ? pszEvent : "", cMsg.GetEventId());
        return 0;
    }
    const int nFirst = byTake == kTakeSchedule ? CConfTemSchTable::kHalf : 0;

    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    CTemSchConf* pcSlot = nullptr;
    for (int i = nFirst; i < nFirst + CConfTemSchTable::kHalf && pcSlot == nullptr; ++i) {
        CTemSchConf& t = m_cConfTemSchTable.m_atTemSchConf[i];
        if (t.m_dwInUse != 0 && t.m_tConfInfo.m_cConfId == tInfo.m_cConfId) pcSlot = &t;
    }
    for (int i = nFirst; i < nFirst + CConfTemSchTable::kHalf && pcSlot == nullptr; ++i) {
        CTemSchConf& t = m_cConfTemSchTable.m_atTemSchConf[i];
        if (t.m_dwInUse == 0) pcSlot = &t;
    }
    if (pcSlot == nullptr) return 0;

    pcSlot->SetNull();
    pcSlot->m_tConfInfo = tInfo;
    pcSlot->m_dwInUse = 1;
    CBodyReader cIn(cMsg.GetMsgBody() + kConfInfoLen, dwLen - kConfInfoLen);
    if (!ReadTemplate(cIn, *pcSlot, m_dwMcuAppId == kVcsAppId)) {
        pcSlot->SetNull();
        if (cIn.Bad()) m_dwDroppedBodies.fetch_add(1);
        return 0;
    }
    StageConfInfo(*this, cMsg, &tInfo, tParam);
    return 1;
}

BOOL32 CMcuSession::UpdateVcsGrpInfo(CServMsg& cMsg, tagMcsParam& tParam, tagDataPtr tData) {
    const CConfId cId = cMsg.GetConfId();
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    CTemSchConf* pcSlot = nullptr;
    for (int i = 0; i < CConfTemSchTable::kHalf && pcSlot == nullptr; ++i) {
        CTemSchConf& t = m_cConfTemSchTable.m_atTemSchConf[i];
        if (t.m_dwInUse != 0 && t.m_tConfInfo.m_cConfId == cId) pcSlot = &t;
    }
    // No template with the id yet: the first free one holds the groups, neither marked in
    // use nor given the id.
    for (int i = 0; i < CConfTemSchTable::kHalf && pcSlot == nullptr; ++i) {
        CTemSchConf& t = m_cConfTemSchTable.m_atTemSchConf[i];
        if (t.m_dwInUse == 0) pcSlot = &t;
    }
    if (pcSlot == nullptr) return 0;
    std::vector<CVcsGroup>().swap(pcSlot->m_vecVcsGroup);
    pcSlot->m_tGroupTrailer.m_wValue = 0;

    if (m_dwMcuAppId == kVcsAppId) {
        CBodyReader cIn(tData.m_pbyData, tData.m_dwLen);
        u32 dwTotal = 0, dwGroups = 0;
        cIn.U32(dwTotal);
        cIn.U32(dwGroups);
        if (cIn.Bad() || dwTotal != tData.m_dwLen) {
            ConsolePrint("receive len %d, file len %d\n", tData.m_dwLen, dwTotal);
            return 0;
        }
        std::vector<CVcsGroup> vecGroups;
        for (u32 i = 0; i < dwGroups && !cIn.Bad(); ++i) {
            CVcsGroup cGroup;
            u16 wEntries = 0;
            cIn.U16(wEntries);
            const u8* pbyName = cIn.Take(kGroupNameLen);
            cIn.U16(cGroup.m_wValue);
            const u8* pbyEntries = cIn.Take(u32{wEntries} * kEntryLen);
            if (cIn.Bad()) break;
            memcpy(cGroup.m_achGroupName, pbyName, kGroupNameLen);
            if (i == 0 && memcmp(cGroup.m_achGroupName, kBaseGroup, sizeof kBaseGroup) != 0) {
                ConsolePrint(kGbkGroupParseError);
                return 0;
            }
            cGroup.m_vecEntry.resize(wEntries);
            if (wEntries != 0) memcpy(static_cast<void*>(cGroup.m_vecEntry.data()), pbyEntries, wEntries * kEntryLen);
            cGroup.m_wEntryNum = wEntries;
            vecGroups.push_back(std::move(cGroup));
        }
        u16 wTrailer = 0;
        cIn.U16(wTrailer);
        const u8* pbyTrailer = cIn.Take(kTrailerLen);
        if (cIn.Bad()) {
            // Groups or trailer past the data: as a wrong length, nothing is kept.
            m_dwDroppedBodies.fetch_add(1);
            ConsolePrint(kGbkGroupParseError);
            return 0;
        }
        pcSlot->m_vecVcsGroup = std::move(vecGroups);
        TVcsGroupTrailer& tTrailer = pcSlot->m_tGroupTrailer;
        tTrailer.m_wValue = wTrailer;
        memcpy(tTrailer.m_abyHead, pbyTrailer, sizeof tTrailer.m_abyHead);
        memcpy(static_cast<void*>(&tTrailer.m_tMt), pbyTrailer + sizeof tTrailer.m_abyHead, sizeof tTrailer.m_tMt);
        memcpy(tTrailer.m_abyTail, pbyTrailer + sizeof tTrailer.m_abyHead + sizeof tTrailer.m_tMt,
               sizeof tTrailer.m_abyTail);
    }
    // The report carries the template's conference info (zero for a slot not in use).
    StageConfInfo(*this, cMsg, pcSlot->m_dwInUse != 0 ? &pcSlot->m_tConfInfo : nullptr, tParam);
    return 1;
}
