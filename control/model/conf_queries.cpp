// Conference record queries (terminal lists, mix and online counts, apply-to-speak list)
// and the upkeep of the VMP parameters per compositor.
#include <algorithm>

#include "control/model/conf_record.h"
#include "control/model/gbk_texts.h"
#include "control/model/nms_print.h"

namespace {

// User tag under which all VMP trace lines of this file are printed.
constexpr const char kVmpPrintUser[] = "vmpparam";
// Passed as byReplaceEqpId when no compositor is being replaced.
constexpr u8 kNoReplaceEqp = 255;
// Cascades are at most two levels deep; climbing parent MCUs stops here.
constexpr int kMaxClimb = 8;

// Returns null both for a null node and for a node with no data, so callers test only the result.
CMt* DataOf(IMtItem* pcNode) { return pcNode != nullptr ? pcNode->GetItemData() : nullptr; }

bool InMix(const CMt* pcMt) { return pcMt != nullptr && pcMt->m_tStatus.m_byInMixing != 0; }

bool MixesItself(const TMixParam& tParam) { return tParam.m_byMixMode == 2 || tParam.m_byMixMode == 5; }

// Terminal ids are 1-based. Id 10 reads bit 1 of byte 1, and ids outside 1..MAXNUM_CONF_MT read as
// false.
bool Bit(const u8 (&abyMap)[24], u32 dwMtId) {
    if (dwMtId < 1 || dwMtId > MAXNUM_CONF_MT) return false;
    return (abyMap[(dwMtId - 1) / 8] >> ((dwMtId - 1) % 8)) & 1;
}

// Key of a VMP member: MCU index in bits 0..15, terminal id in bits 16..23.
u32 VmpKey(const TMt& tMt) { return u32{tMt.GetMcuIdx()} | (u32{tMt.GetMtId()} << 16); }

// These overloads let the list templates fill either a TplArray or a vector.
void AppendTo(TplArray<CMt>& cOut, const CMt& cMt) { cOut.Add(&cMt, 1); }
void AppendTo(std::vector<CMt>& vecOut, const CMt& cMt) { vecOut.push_back(cMt); }

// Walks only the direct children of the node, with no recursion. Children without data are
// skipped.
template <typename List>
void AppendChildren(IMtItem* pcNode, List& out) {
    for (unsigned int i = 0; i < pcNode->GetItemCount(); ++i) {
        if (const CMt* pcMt = DataOf(pcNode->GetItemByIndex(i))) AppendTo(out, *pcMt);
    }
}

// Walks depth-first. A group adds its own record before its children unless it is the root, and a
// non-group adds just itself. For a root holding group A with terminal t1, the output is [A, t1].
template <typename List>
void AppendWithMcu(IMtItem* pcNode, const IMtItem* pcRoot, List& out) {
    if (pcNode->GetItemType() != IMtItem::ITEM_GROUP) {
        if (const CMt* pcMt = DataOf(pcNode)) AppendTo(out, *pcMt);
        return;
    }
    if (pcNode != pcRoot) {
        if (const CMt* pcMt = DataOf(pcNode)) AppendTo(out, *pcMt);
    }
    for (unsigned int i = 0; i < pcNode->GetItemCount(); ++i) {
        if (IMtItem* pcChild = pcNode->GetItemByIndex(i)) AppendWithMcu(pcChild, pcRoot, out);
    }
}

// Entries are numbered from 1 in ascending equipment-id order. The format must take two ints: the
// number and the id.
void PrintVmpMap(const std::map<u8, tagVmpParamInfo>& mapVmp, const char* pszFormat) {
    int n = 0;
    for (const auto& [byEqpId, tInfo] : mapVmp) {
        (void)tInfo;
        CNmsPrint::Printf(kVmpPrintUser, pszFormat, ++n, byEqpId);
    }
}

}  // namespace

// The buffer is cleared first, so a null alias leaves it empty.
void tagVmpParamInfo::SetVmpAlias(const char* pszAlias) {
    memset(m_achAlias, 0, sizeof m_achAlias);
    if (pszAlias == nullptr) return;
    memcpy(m_achAlias, pszAlias, strnlen(pszAlias, sizeof m_achAlias));
}

// ------------------------------------------------------------ terminal lists ----

int CConf::GetMtList(const TMt& tMcu, TplArray<CMt>& cOut) const { return GetMtList(GetMcuIdx(tMcu), cOut); }

// The output is cleared first. The result is 0 when no node exists for the index, otherwise 1, and
// only the direct children are listed.
int CConf::GetMtList(u16 wMcuIdx, TplArray<CMt>& cOut) const {
    cOut.RemoveAll();
    IMtItem* pcNode = GetIMcu(wMcuIdx);
    if (pcNode == nullptr) return 0;
    AppendChildren(pcNode, cOut);
    return 1;
}

int CConf::GetMtList(u16 wMcuIdx, std::vector<CMt>& vecOut) const {
    vecOut.clear();
    IMtItem* pcNode = GetIMcu(wMcuIdx);
    if (pcNode == nullptr) return 0;
    AppendChildren(pcNode, vecOut);
    return 1;
}

// Appends to the output without clearing it. The record of the tree root is never added.
int CConf::GetMtListIncludeMcu(IMtItem* pcNode, TplArray<CMt>& cOut) const {
    if (pcNode == nullptr) return 0;
    AppendWithMcu(pcNode, m_pcMtTree, cOut);
    return 1;
}

int CConf::GetMtListIncludeMcu(IMtItem* pcNode, std::vector<CMt>& vecOut) const {
    if (pcNode == nullptr) return 0;
    AppendWithMcu(pcNode, m_pcMtTree, vecOut);
    return 1;
}

// Returns 1 even when the tree is empty and nothing was added.
int CConf::GetAllMtList(TplArray<CMt>& cOut) const {
    cOut.RemoveAll();
    GetMtListIncludeMcu(m_pcMtTree, cOut);
    return 1;
}

int CConf::GetAllMtList(std::vector<CMt>& vecOut) const {
    vecOut.clear();
    GetMtListIncludeMcu(m_pcMtTree, vecOut);
    return 1;
}

// ------------------------------------------------------------ mix and online ----

void CConf::GetMixMember(TMt* ptOut, int& nNum) {
    // No room or no destination: nothing is written.
    if (ptOut == nullptr || nNum <= 0 || !MixesItself(m_tConfInfo.m_tStatus.m_tMixParam)) {
        nNum = 0;
        return;
    }
    // On entry nNum is the room in ptOut; on return it is the number of entries written.
    const int nRoom = nNum;
    int n = 0;
    // Stops at the room limit. With bSkipUpper set, terminals of the main type TYPE_MT and the
    // subtype MT_SUBTYPE_MMCU are left out.
    auto take = [&](IMtItem* pcNode, bool bSkipUpper) {
        for (unsigned int i = 0; i < pcNode->GetItemCount() && n < nRoom; ++i) {
            const CMt* pcMt = DataOf(pcNode->GetItemByIndex(i));
            if (!InMix(pcMt)) continue;
            if (bSkipUpper && pcMt->m_tMt.GetMainType() == TYPE_MT && pcMt->m_tMt.GetSubType() == MT_SUBTYPE_MMCU) continue;
            ptOut[n++] = pcMt->m_tMt;
        }
    };

    // Local members come first, so they are kept when the room runs out.
    if (IMtItem* pcLocal = GetIMcu(LOCAL_MCUIDX)) take(pcLocal, true);

    // A negative MCU count is treated as zero.
    const s32 nMcuNum = std::max<s32>(m_nMcuNum, 0);
    // j runs to nMcuNum inclusive, and the last pass uses the tree root. With m_nMcuNum 2, j = 0
    // and 1 visit visible MCUs and j = 2 visits the root, with wIdx left at LOCAL_MCUIDX.
    for (s32 j = 0; j <= nMcuNum && n < nRoom; ++j) {
        u16 wIdx = LOCAL_MCUIDX;
        IMtItem* pcNode = j < nMcuNum ? GetVisableIMcuByIndex(static_cast<u16>(j), wIdx) : m_pcMtTree;
        if (pcNode == nullptr) continue;
        const CMt* pcRecord = DataOf(pcNode);
        // An MCU that is not itself mixing adds none of its terminals.
        if (!InMix(pcRecord)) continue;
        // For a sub-MCU below another sub-MCU, the parent must also be mixing. A parent with no
        // node does not block.
        if (wIdx != LOCAL_MCUIDX) {
            const u16 wParent = pcRecord->m_tMt.GetMcuIdx();
            if (wParent != LOCAL_MCUIDX) {
                IMtItem* pcParent = GetIMcu(wParent);
                if (pcParent != nullptr && !InMix(DataOf(pcParent))) continue;
            }
        }
        take(pcNode, false);
    }
    nNum = n;
}

// Counts only the direct children of the local MCU node.
int CConf::GetLocalMixNum() const {
    IMtItem* pcLocal = GetIMcu(LOCAL_MCUIDX);
    if (pcLocal == nullptr) return 0;
    int n = 0;
    for (unsigned int i = 0; i < pcLocal->GetItemCount(); ++i) {
        if (InMix(DataOf(pcLocal->GetItemByIndex(i)))) ++n;
    }
    return n;
}

// Returns -1 for the local MCU or the upper MCU. It returns 0 when the conference is not in mode 2
// or 5. For an MCU that mixes itself it counts its mixing terminals; otherwise it returns 1 only
// if the MCU is mixing and has a media source.
int CConf::GetSMcuMixNum(u16 wMcuIdx) const {
    const TMt& tUpper = m_tConfAllMtInfo.m_tMMCU;
    if (wMcuIdx == LOCAL_MCUIDX || (!tUpper.IsNull() && wMcuIdx == GetMcuIdx(tUpper))) return -1;
    if (!MixesItself(m_tConfInfo.m_tStatus.m_tMixParam)) return 0;
    IMtItem* pcNode = GetIMcu(wMcuIdx);
    const CMt* pcMcu = DataOf(pcNode);
    if (pcMcu != nullptr && MixesItself(pcMcu->m_tMixParam)) {
        int n = 0;
        for (unsigned int i = 0; i < pcNode->GetItemCount(); ++i) {
            if (InMix(DataOf(pcNode->GetItemByIndex(i)))) ++n;
        }
        return n;
    }
    // Lets this const method call GetMcu and GetMcuMediaSrc.
    CConf& cSelf = const_cast<CConf&>(*this);
    if (cSelf.GetMcu(wMcuIdx).m_tStatus.m_byInMixing == 0) return 0;
    return cSelf.GetMcuMediaSrc(wMcuIdx).m_tMt.IsNull() ? 0 : 1;
}

namespace {

// Joined bit of a terminal by the bitmaps of its MCU: -1 when the MCU index or the id has
// no bitmap (never online), else 0 or 1.
int JoinedBit(const TConfAllMtInfo& tAll, const CMt& cMt) {
    const u16 wIdx = cMt.m_tMt.GetMcuIdx();
    const u8 byId = cMt.m_tMt.GetMtId();
    if (byId < 1 || byId > MAXNUM_CONF_MT) return -1;
    const TConfMtInfo& tLocal = tAll.m_tLocalMtInfo;
    // Peripherals, the local index and the index recorded in the local info all read the local
    // bitmap.
    if (cMt.m_tMt.GetMainType() == TYPE_MCUPERI || wIdx == LOCAL_MCUIDX || wIdx == tLocal.m_wMcuIdx.Get()) {
        return Bit(tLocal.m_abyJoinedMt, byId) ? 1 : 0;
    }
    // Sub-MCU indexes outside the table have no bitmap.
    if (wIdx >= MAXNUM_SUB_MCU) return -1;
    const TConfMtInfo tInfo = tAll.GetMtInfo(wIdx);
    if (tInfo.IsNull()) return -1;
    return Bit(tInfo.m_abyJoinedMt, byId) ? 1 : 0;
}

}  // namespace

// MCUs are not counted; only terminals whose bit reads 1 are.
int CConf::GetOnlineMtNum() const {
    std::vector<CMt> vecAll;
    GetAllMtList(vecAll);
    int n = 0;
    for (const CMt& cMt : vecAll) {
        if (!cMt.IsMcu() && JoinedBit(m_tConfAllMtInfo, cMt) == 1) ++n;
    }
    return n;
}

// Terminals with no bitmap (-1) count as offline. The two counts therefore add up to every non-MCU
// terminal in the tree.
int CConf::GetOfflineMtNum() const {
    std::vector<CMt> vecAll;
    GetAllMtList(vecAll);
    int n = 0;
    for (const CMt& cMt : vecAll) {
        if (!cMt.IsMcu() && JoinedBit(m_tConfAllMtInfo, cMt) != 1) ++n;
    }
    return n;
}

// ------------------------------------------------------------ apply to speak ----

void CConf::AddApplySpeaker(TMt* ptMt, u32 /*dwReserved*/) {
    if (ptMt == nullptr) return;
    // A terminal already listed is not added again, so the list keeps its first-request order.
    for (const TMt& t : m_vecApplySpeaker) {
        if (t == *ptMt) return;
    }
    m_vecApplySpeaker.push_back(*ptMt);
}

// Replaces the whole list. A null list or a zero count leaves it empty.
void CConf::SetApplySpeaker(TMt* ptList, u32 dwNum) {
    m_vecApplySpeaker.clear();
    if (ptList == nullptr || dwNum == 0) return;
    m_vecApplySpeaker.assign(ptList, ptList + dwNum);
}

// ------------------------------------------------------------ VMP upkeep ----

u8 CConf::GetBrdstVmpEqpId() {
    // The map is ordered, so the lowest broadcasting id wins. 0 means none.
    for (const auto& [byEqpId, tInfo] : m_mapVmpInfo) {
        if (tInfo.m_tVmpParam.m_byVMPBrdst != 0) return byEqpId;
    }
    return 0;
}

// The status is removed while the entry still holds the parameters, and only then is the entry
// erased. It returns 0 when the id has no entry.
int CConf::RemoveVmpParam(u8 byEqpId) {
    auto it = m_mapVmpInfo.find(byEqpId);
    if (it == m_mapVmpInfo.end()) return 0;
    RemoveVmpStatus(&it->second.m_tVmpParam, byEqpId);
    m_mapVmpInfo.erase(it);
    CNmsPrint::Printf(kVmpPrintUser, "The Eqp:%d of the m_mapVmpInfo is erased. \n", byEqpId);
    PrintVmpMap(m_mapVmpInfo, "The Eqp of the m_mapVmpInfo %d is: %d by erased. \n");
    return 1;
}

// Returns 0 without changes for null or identical parameters and for mode 0, which leaves the
// entry removed. Otherwise it either rebuilds the entry from the new parameters or moves the
// replaced compositor's entry to byEqpId.
int CConf::UpdateVmpParam(u8 byEqpId, TVMPParam_25Mem* ptParam, const char* pszAlias, u8 byReplaceEqpId) {
    if (ptParam == nullptr) return 0;
    PrintVmpMap(m_mapVmpInfo, "The Eqp of the m_mapVmpInfo %d is: %d by enter.\n");

    auto itOld = m_mapVmpInfo.find(byEqpId);
    // The bytes are compared against the entry stored under the id the caller passed, before any
    // redirection.
    if (itOld != m_mapVmpInfo.end() && memcmp(&itOld->second.m_tVmpParam, ptParam, sizeof *ptParam) == 0) {
        CNmsPrint::Printf(kVmpPrintUser, "Both TVMPParam are the same. \n");
        return 0;
    }

    // Once the conference's VMP has moved, every later update goes to the moved entry.
    bool bMarked = false;
    // begin() holds the lowest id. If that entry is flagged as replaced, the update goes to its id
    // instead of byEqpId.
    if (!m_mapVmpInfo.empty() && m_mapVmpInfo.begin()->second.m_dwReplaced != 0) {
        byEqpId = m_mapVmpInfo.begin()->first;
        bMarked = true;
    }

    // The caller's parameters may live in the entry about to be removed.
    const TVMPParam_25Mem tParam = *ptParam;
    CNmsPrint::Printf(kVmpPrintUser, pelmo_gbk::kGbkVmpParamEnter, byEqpId, tParam.m_byVMPMode);
    // This removes the target entry and its status, which may be the redirected entry.
    RemoveVmpParam(byEqpId);
    if (tParam.m_byVMPMode == 0) return 0;

    const char* pszShown = pszAlias != nullptr ? pszAlias : "";
    if (byReplaceEqpId == kNoReplaceEqp || byReplaceEqpId == byEqpId) {
        tagVmpParamInfo tInfo;
        tInfo.m_tVmpParam = tParam;
        // Only the members used by the style are keyed, and null members are skipped.
        const u8 byNum = VmpStyleMemberNum(tParam.m_byVMPStyle);
        for (u8 i = 0; i < byNum; ++i) {
            const TMt& tMt = tParam.m_atVMPMember[i].m_tMt;
            if (!tMt.IsNull()) tInfo.m_setMemberKey.insert(VmpKey(tMt));
        }
        tInfo.SetVmpAlias(pszAlias);
        // The flag is also set when the replace id equals the compositor's own id.
        tInfo.m_dwReplaced = bMarked || byReplaceEqpId != kNoReplaceEqp ? 1 : 0;
        CNmsPrint::Printf(kVmpPrintUser, "The insert name of the Vmp is %s, eqpid:%d. \n", pszShown, byEqpId);
        m_mapVmpInfo[byEqpId] = tInfo;
        // The status is built from the local copy, because the caller's parameters may already be
        // gone.
        UpdateVmpStatus(&tParam, byEqpId);
    } else {
        // The moved entry keeps its stored parameters, not tParam. If the replace id has no entry,
        // nothing is stored, yet the function returns 1.
        auto itReplace = m_mapVmpInfo.find(byReplaceEqpId);
        if (itReplace != m_mapVmpInfo.end()) {
            tagVmpParamInfo tInfo = itReplace->second;
            if (pszAlias != nullptr) tInfo.SetVmpAlias(pszAlias);
            m_mapVmpInfo.erase(itReplace);
            RemoveVmpStatus(&tInfo.m_tVmpParam, byReplaceEqpId);
            UpdateVmpStatus(&tInfo.m_tVmpParam, byEqpId);
            tInfo.m_dwReplaced = 1;
            CNmsPrint::Printf(kVmpPrintUser, "The replace name of the Vmp is %s, eqpid:%d. replaceeqpid:%d \n", pszShown,
                              byEqpId, byReplaceEqpId);
            m_mapVmpInfo[byEqpId] = tInfo;
        }
    }

    PrintVmpMap(m_mapVmpInfo, "The Eqp of the m_mapVmpInfo %d is: %d\n");
    return 1;
}

// A known compositor only gets its alias updated. Otherwise the VMP moves when this compositor's
// conference index differs from the one held by the lowest id in the map.
void CConf::UpdateVmpEqpAlias(const char* pszAlias, u8 byEqpId, TplArray<TPeriEqpStatus>& cVmpStatus) {
    auto it = m_mapVmpInfo.find(byEqpId);
    if (it != m_mapVmpInfo.end()) {
        it->second.SetVmpAlias(pszAlias);
        return;
    }
    if (cVmpStatus.GetCount() <= 0 || m_mapVmpInfo.empty()) return;

    const u8 byFirstId = m_mapVmpInfo.begin()->first;
    u8 byNewConfIdx = 0;
    u8 byOldConfIdx = 0;
    // The loop stops early once both indexes are found. An id it never meets keeps index 0.
    for (int i = 0; i < cVmpStatus.GetCount(); ++i) {
        const TMt& tEqp = cVmpStatus[i].m_tEqp;
        if (tEqp.GetEqpId() == byEqpId) byNewConfIdx = tEqp.GetConfIdx();
        if (tEqp.GetEqpId() == byFirstId) byOldConfIdx = tEqp.GetConfIdx();
        if (byNewConfIdx != 0 && byOldConfIdx != 0) break;
    }
    // Equal indexes, including both 0 when neither id was found, mean nothing moved.
    if (byNewConfIdx == byOldConfIdx) return;
    // The conference's VMP moved to this compositor.
    TVMPParam_25Mem tParam = m_mapVmpInfo.begin()->second.m_tVmpParam;
    // The parameters are copied first because UpdateVmpParam removes map entries.
    UpdateVmpParam(byEqpId, &tParam, pszAlias, byFirstId);
}

// Changes apply only in compositors where this MCU's local terminal is a member. VMPs in auto mode
// are skipped when the VC mode is 1.
void CConf::ReplaceMediaSrcMtVmpStatus(CMt& cMcu, CMt& cOldSrc, CMt& cNewSrc) {
    if (cMcu.m_tMt.IsNull() || m_mapVmpInfo.empty()) return;
    // The terminal that stands for this MCU at the local MCU.  An MCU on the way without
    // a node (or a chain that never reaches the local MCU) changes nothing.
    TMt tAtLocal = cMcu.m_tMt;
    int nClimb = 0;
    // Each step moves from an MCU to the MCU that holds it, until the terminal sits at the local
    // MCU.
    while (tAtLocal.GetMcuIdx() != LOCAL_MCUIDX) {
        const CMt* pcParent = DataOf(GetIMcu(tAtLocal.GetMcuIdx()));
        if (pcParent == nullptr || pcParent->m_tMt.IsNull() || ++nClimb > kMaxClimb) return;
        tAtLocal = pcParent->m_tMt;
    }
    // Built with the same layout as VmpKey. A local terminal with id 3 gives (3 << 16) |
    // LOCAL_MCUIDX.
    const u32 dwKey = (u32{tAtLocal.GetMtId()} << 16) | LOCAL_MCUIDX;
    const u32 dwOldKey = VmpKey(cOldSrc.m_tMt);
    const u32 dwNewKey = VmpKey(cNewSrc.m_tMt);
    for (const auto& [byEqpId, tInfo] : m_mapVmpInfo) {
        if (tInfo.m_tVmpParam.m_byVMPAuto != 0 && m_tBasicVCCStatus.m_byVCMode == 1) continue;
        const std::set<u32>& setKey = tInfo.m_setMemberKey;
        if (setKey.count(dwKey) == 0) continue;
        // A source that is itself a direct member keeps its own status. Only a source that is not
        // a member is removed or added.
        if (setKey.count(dwOldKey) == 0) RemoveVmpStatus(cOldSrc, byEqpId);
        if (setKey.count(dwNewKey) == 0) UpdateVmpStatus(cNewSrc, byEqpId);
    }
}
