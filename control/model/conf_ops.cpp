// Conference record operations: look-ups in the terminal tree, tree updates from the
// MCU's notifications, cascade queries, VMP membership, and the MCU-level rebuild.
#include <algorithm>

#include "control/model/call_addr.h"
#include "control/model/conf_record.h"
#include "control/model/nms_print.h"

namespace {

// Terminals of this sub type are skipped when merging and do not count as listed when pruning.
constexpr u8 kSubTypeIgnored = 6;
// An alias equal to this text is cleared to empty when a terminal record is merged.
constexpr const char kNoneAlias[] = "(none)";
// Cascades are at most two levels deep; loops over media sources or parent MCUs stop here.
constexpr int kMaxCascadeDepth = 4;

// A slot is in use when its index is inside the table and its first path byte is
// 1..MAXNUM_CONF_MT; a zero first byte marks a free slot.
bool SlotInUse(const TConfAllMcuInfo& tInfo, u16 wIdx) {
    return wIdx < MAXNUM_SUB_MCU && tInfo.m_abyMcuIds[wIdx][0] >= 1 && tInfo.m_abyMcuIds[wIdx][0] <= MAXNUM_CONF_MT;
}

bool Bit(const u8 (&abyMap)[24], u32 dwMtId) {
    if (dwMtId < 1 || dwMtId > MAXNUM_CONF_MT) return false;
    // Terminal ids are 1-based: id 1 is bit 0 of byte 0 and id 10 is bit 1 of byte 1; an id of 0
    // or beyond MAXNUM_CONF_MT reads as false.
    return (abyMap[(dwMtId - 1) / 8] >> ((dwMtId - 1) % 8)) & 1;
}

int CountBits(const u8 (&abyMap)[24]) {
    int n = 0;
    for (u8 by : abyMap) n += __builtin_popcount(by);
    return n;
}

bool IsMcuAsMt(const TMt& tMt) {
    return tMt.GetSubType() == MT_SUBTYPE_MMCU || tMt.GetSubType() == MT_SUBTYPE_SMCU;
}

// A null node gives a null record, so look-ups can be chained without checks in between.
CMt* DataOf(IMtItem* pcNode) { return pcNode != nullptr ? pcNode->GetItemData() : nullptr; }

// Online flag from a joined bit: coming online clears shown flag and error code.
void ApplyOnline(CMt& cMt, bool bOn, bool bClearSrcWhenOff) {
    // Only a change from offline to online resets the shown flag and the error code; a terminal
    // that is already online is left as it is.
    const bool bWas = cMt.IsOnline() != 0;
    if (bOn) {
        if (!bWas) {
            cMt.SetShown(0);
            cMt.SetErrorCode(0);
            cMt.SetOnline(1);
        }
        return;
    }
    // Going offline always clears the online flag, and the media source too when the caller asks
    // for it.
    cMt.SetOnline(0);
    if (bClearSrcWhenOff) cMt.m_tMediaSrc.SetNullAll();
}

}  // namespace

u8 VmpStyleMemberNum(u8 byStyle, u8 byMaxMember) {
    // Styles 2..27.
    static constexpr u8 kMembers[] = {2, 2, 3, 4, 6, 8, 9, 10, 13, 16, 4, 7, 20, 1, 1, 1, 10, 13, 15, 1, 1, 1, 1, 1, 1, 25};
    // Style 2 reads entry 0 of the table; a style outside 2..27 counts as one member, and the
    // count is capped at byMaxMember.
    u8 byNum = 1;
    if (byStyle >= 2 && byStyle <= 27) byNum = kMembers[byStyle - 2];
    return std::min(byNum, byMaxMember);
}

// ------------------------------------------------------------------ look-ups ----

IMtItem* CConf::GetIMcu(u16 wMcuIdx) const {
    if (m_pcMtTree == nullptr) return nullptr;
    // The local index stands for the root itself.
    if (wMcuIdx == LOCAL_MCUIDX) return m_pcMtTree;
    if (!SlotInUse(m_tConfAllMcuInfo, wMcuIdx)) return nullptr;
    const u8* pbyPath = m_tConfAllMcuInfo.m_abyMcuIds[wMcuIdx];
    // The slot's path leads down the tree: its first byte is a key under the root and, when
    // nonzero, its second byte is a key under that node.
    IMtItem* pcNode = m_pcMtTree->GetItemByKey(pbyPath[0]);
    if (pcNode != nullptr && pbyPath[1] != 0) pcNode = pcNode->GetItemByKey(pbyPath[1]);
    // The node found must be a group, so a leaf terminal that has the same key yields null.
    if (pcNode == nullptr || pcNode->GetItemType() != IMtItem::ITEM_GROUP) return nullptr;
    return pcNode;
}

CMt& CConf::GetMcu(u16 wMcuIdx) {
    CMt* pcMt = DataOf(GetIMcu(wMcuIdx));
    // When no MCU is found, the caller gets the shared null record, not a fresh one.
    return pcMt != nullptr ? *pcMt : g_tNull.m_cMt;
}

CMt* CConf::FindMt(const TMt& tMt) {
    if (tMt.IsNull()) return nullptr;
    IMtItem* pcMcu = GetIMcu(tMt.GetMcuIdx());
    return pcMcu != nullptr ? DataOf(pcMcu->GetItemByKey(tMt.GetMtId())) : nullptr;
}

CMt& CConf::GetMt(const TMt& tMt) {
    CMt* pcMt = FindMt(tMt);
    return pcMt != nullptr ? *pcMt : g_tNull.m_cMt;
}

CMt& CConf::GetMt(u16 wMcuIdx, u8 byMtId) {
    IMtItem* pcMcu = GetIMcu(wMcuIdx);
    CMt* pcMt = pcMcu != nullptr ? DataOf(pcMcu->GetItemByKey(byMtId)) : nullptr;
    return pcMt != nullptr ? *pcMt : g_tNull.m_cMt;
}

// The key holds the MCU index in its high 16 bits and the terminal id in its low byte: 0x00030005
// means MCU 3, terminal 5.
CMt& CConf::GetMt(u32 dwMtKey) { return GetMt(static_cast<u16>(dwMtKey >> 16), static_cast<u8>(dwMtKey)); }

CMt& CConf::GetMcuMediaSrc(u16 wMcuIdx) {
    const TMt tSrc = GetMcu(wMcuIdx).m_tMediaSrc;
    if (tSrc.IsNull()) return g_tNull.m_cMt;
    return GetMt(tSrc.GetMcuIdx(), tSrc.GetMtId());
}

IMtItem* CConf::GetMMcu() const {
    const TMt& tUpper = m_tConfAllMtInfo.m_tMMCU;
    if (tUpper.IsNull() || m_pcMtTree == nullptr) return nullptr;
    // The upper MCU is looked up only as a direct child of the root, by its terminal id.
    return m_pcMtTree->GetItemByKey(tUpper.GetMtId());
}

IMtItem* CConf::GetVisableIMcuByIndex(u16 wIndex) const {
    u16 wMcuIdx = 0;
    return GetVisableIMcuByIndex(wIndex, wMcuIdx);
}

IMtItem* CConf::GetVisableIMcuByIndex(u16 wIndex, u16& wMcuIdx) const {
    u32 dwSeen = 0;
    for (u16 i = 0; i < MAXNUM_SUB_MCU; ++i) {
        if (!SlotInUse(m_tConfAllMcuInfo, i)) continue;
        // Only used slots are counted: with slots 2 and 5 in use, index 1 returns slot 5 and sets
        // wMcuIdx to 5.
        if (dwSeen++ == wIndex) {
            wMcuIdx = i;
            return GetIMcu(i);
        }
    }
    return nullptr;
}

u16 CConf::GetMcuIdx(const TMt& tMt) const {
    const u16 wIdx = tMt.GetMcuIdx();
    // Builds the two-byte path of the MCU that this terminal stands for: a local terminal gives
    // {id, 0}, and a terminal under slot s gives {first byte of s, id}.
    u8 abyPath[2] = {0, tMt.GetMtId()};
    if (wIdx == LOCAL_MCUIDX) {
        abyPath[0] = tMt.GetMtId();
        abyPath[1] = 0;
    } else if (SlotInUse(m_tConfAllMcuInfo, wIdx)) {
        abyPath[0] = m_tConfAllMcuInfo.m_abyMcuIds[wIdx][0];
    }
    // An empty MCU table, or no slot matching both path bytes, yields INVALID_MCUIDX.
    if (m_tConfAllMcuInfo.m_wSum.Get() == 0) return INVALID_MCUIDX;
    const u8 byDepth = 2;
    for (u16 i = 0; i < MAXNUM_SUB_MCU; ++i) {
        if (m_tConfAllMcuInfo.CompareByMcuIds(i, abyPath, byDepth) == 1) return i;
    }
    return INVALID_MCUIDX;
}

// ------------------------------------------------------------------ updates ----

int CConf::SetMt(const CMt& cMt) {
    IMtItem* pcMcu = GetIMcu(cMt.m_tMt.GetMcuIdx());
    IMtItem* pcNode = pcMcu != nullptr ? pcMcu->GetItemByKey(cMt.m_tMt.GetMtId()) : nullptr;
    // Only a terminal that is already in the tree is replaced; nothing is added here.
    if (pcNode == nullptr) return 0;
    CMt cCopy(cMt);
    pcNode->ModifyItemData(&cCopy);
    return 1;
}

int CConf::SetMt(const TMtExtU& tExt) {
    CMt* pcMt = FindMt(tExt.m_tMt);
    if (pcMt == nullptr) return 0;
    // Only the identity part is taken from the ext record; the rest of the stored record stays as
    // it is.
    pcMt->SetMt(tExt.m_tMt);
    return 1;
}

void CConf::StoreStatus(CMt& cMt, const TMtStatus& tStatus, int& nChanged) {
    // Changes are found by comparing raw bytes before the new status is stored.
    nChanged = memcmp(&cMt.m_tStatus, &tStatus, sizeof tStatus) != 0 ? 1 : 0;
    cMt.m_tStatus = tStatus;
    // When recording has stopped, both recording records are zeroed so that stale values are not
    // shown.
    if (!tStatus.IsRecording()) {
        ZeroRecord(cMt.m_tRecEqp);
        ZeroRecord(cMt.m_tRecProg);
    }
}

int CConf::SetMt(const TMtStatus& tStatus) {
    CMt* pcMt = FindMt(tStatus.m_tMt);
    if (pcMt == nullptr) return 0;
    int nChanged = 0;
    StoreStatus(*pcMt, tStatus, nChanged);
    // Returns whether the status changed, not whether it was stored; an unknown terminal also
    // gives 0.
    return nChanged;
}

void CConf::MergeMtList(IMtItem* pcNode, const TMtExtU* ptExt, int nNum) {
    if (pcNode == nullptr || ptExt == nullptr || nNum <= 0) return;
    CMtItem cScratch;
    for (int i = 0; i < nNum; ++i) {
        CNmsPrint::Printf("UpdateMtList", "\n--------MTLIST--------\n");
        for (int j = 0; j < nNum; ++j) {
            CNmsPrint::Printf("UpdateMtList", "mt = %s   mttype = %d\n", CCallAddr::GetIpStr(ptExt[j].m_dwIPAddr.Get()),
                              ptExt[j].m_tMt.GetMainType());
        }
        CNmsPrint::Printf("UpdateMtList", "----------------------\n");

        const TMtExtU& tExt = ptExt[i];
        // Null entries and entries of the ignored sub type are skipped.
        if (tExt.m_tMt.IsNull() || tExt.m_tMt.GetSubType() == kSubTypeIgnored) continue;
        const u8 byMtId = tExt.m_tMt.GetMtId();
        CMt* pcMt = DataOf(pcNode->GetItemByKey(byMtId));
        if (pcMt != nullptr) {
            pcMt->m_tExt = tExt;
            // The "(none)" placeholder alias is cleared to empty.
            if (FixedText(pcMt->m_tExt.m_achAlias) == kNoneAlias) {
                memset(pcMt->m_tExt.m_achAlias, 0, sizeof pcMt->m_tExt.m_achAlias);
            }
            // The identity and the alias are synced from the ext record that was just stored.
            pcMt->SetMt(tExt.m_tMt);
            pcMt->SyncAliasFromExt();
            CNmsPrint::Printf("MtList", " updatemtlist setitem eqpid= %d \n", byMtId);
        } else {
            // A terminal not yet in the tree is added under its id through the scratch item, which
            // is reused for every add.
            CMt cNew(tExt);
            cScratch.SetItemData(&cNew);
            pcNode->AddItem(byMtId, &cScratch);
            CNmsPrint::Printf("MtList", " updatemtlist additem eqpid= %d \n", byMtId);
        }
    }
}

void CConf::UpdateMtList(IMtItem* pcNode, const TMtExtU* ptExt, int nNum) { MergeMtList(pcNode, ptExt, nNum); }

void CConf::UpdateMtList(const TMt& tMcu, const TMtExtU* ptExt, int nNum) {
    IMtItem* pcNode = GetIMcu(tMcu.GetMcuIdx());
    if (pcNode == nullptr) return;
    // The walk runs backwards, so deleting a child does not shift the indices still to be visited.
    for (int i = static_cast<int>(pcNode->GetItemCount()) - 1; i >= 0; --i) {
        IMtItem* pcChild = pcNode->GetItemByIndex(static_cast<unsigned int>(i));
        if (pcChild == nullptr) continue;
        const unsigned int dwKey = pcChild->GetItemName();
        bool bListed = false;
        // A child stays only if some usable entry has its id; null or ignored entries never keep
        // it.
        for (int j = 0; ptExt != nullptr && j < nNum && !bListed; ++j) {
            const TMt& t = ptExt[j].m_tMt;
            bListed = !t.IsNull() && t.GetSubType() != kSubTypeIgnored && t.GetMtId() == dwKey;
        }
        if (bListed) continue;
        CNmsPrint::Printf("UpdateMtList", "DelMt %d-%d", tMcu.GetMcuIdx(), dwKey);
        pcNode->DeleteItem(dwKey, 1);
    }
    // After pruning, the same list updates the remaining terminals and adds the new ones.
    MergeMtList(pcNode, ptExt, nNum);
}

void CConf::UpdateMtList(IMtItem* pcNode, const TMtStatus* ptStatus, int nNum) {
    if (pcNode == nullptr || ptStatus == nullptr) return;
    for (int i = 0; i < nNum; ++i) {
        if (ptStatus[i].m_tMt.IsNull()) continue;
        CMt* pcMt = DataOf(pcNode->GetItemByKey(ptStatus[i].m_tMt.GetMtId()));
        // Status lines for terminals not in the tree are dropped; this path never adds terminals.
        if (pcMt == nullptr) continue;
        int nChanged = 0;
        StoreStatus(*pcMt, ptStatus[i], nChanged);
    }
}

void CConf::UpdateMtList(const TMt& tMcu, const TMtStatus* ptStatus, int nNum) {
    UpdateMtList(GetIMcu(tMcu.GetMcuIdx()), ptStatus, nNum);
}

void CConf::UpdateMtList(u16 wMcuIdx, TplArray<CMt>& cMts) {
    IMtItem* pcNode = GetIMcu(wMcuIdx);
    if (pcNode == nullptr) return;
    CMtItem cScratch;
    for (int i = 0; i < cMts.GetCount(); ++i) {
        CMt& cMt = cMts[i];
        if (cMt.m_tMt.IsNull()) continue;
        IMtItem* pcChild = pcNode->GetItemByKey(cMt.m_tMt.GetMtId());
        // Each non-null record either replaces the data of the existing child with its id or is
        // added as a new child.
        if (pcChild != nullptr) {
            pcChild->ModifyItemData(&cMt);
        } else {
            cScratch.SetItemData(&cMt);
            pcNode->AddItem(cMt.m_tMt.GetMtId(), &cScratch);
        }
    }
}

void CConf::UpdateMtList(const tagMcsMtVideoSrcAliasParam* ptParam, int nNum) {
    if (ptParam == nullptr) return;
    for (int i = 0; i < nNum; ++i) {
        CMt* pcMt = FindMt(ptParam[i].m_tMt);
        // Only the video source alias is taken; unknown terminals are skipped.
        if (pcMt != nullptr) pcMt->m_tVideoSrcAlias = ptParam[i].m_tAlias;
    }
}

const TConfMtInfo* CConf::MtInfoOf(u16 wMcuIdx, TConfMtInfo& tScratch) const {
    // The local index points at the stored record; a sub MCU's record is copied into tScratch, so
    // the result is only valid while tScratch lives, and an index beyond the table gives null.
    if (wMcuIdx == LOCAL_MCUIDX) return &m_tConfAllMtInfo.m_tLocalMtInfo;
    if (wMcuIdx >= MAXNUM_SUB_MCU) return nullptr;
    tScratch = m_tConfAllMtInfo.GetMtInfo(wMcuIdx);
    return &tScratch;
}

int CConf::ResetOnlineStatus(u16 wMcuIdx) {
    IMtItem* pcNode = GetIMcu(wMcuIdx);
    if (pcNode == nullptr) return 0;
    const TConfMtInfo& tLocal = m_tConfAllMtInfo.m_tLocalMtInfo;
    for (int i = static_cast<int>(pcNode->GetItemCount()) - 1; i >= 0; --i) {
        CMt* pcMt = DataOf(pcNode->GetItemByIndex(static_cast<unsigned int>(i)));
        if (pcMt == nullptr) continue;
        const u16 wIdx = pcMt->m_tMt.GetMcuIdx();
        const u8 byMtId = pcMt->m_tMt.GetMtId();
        TConfMtInfo tScratch;
        const TConfMtInfo* ptInfo = MtInfoOf(wIdx, tScratch);
        // Only terminals set in their own MCU's member bitmap are touched; the others keep their
        // flags.
        if (ptInfo == nullptr || ptInfo->IsNull() || !Bit(ptInfo->m_abyMt, byMtId)) continue;
        const TConfMtInfo tJoined = wIdx == tLocal.m_wMcuIdx.Get() ? tLocal : m_tConfAllMtInfo.GetMtInfo(wIdx);
        // The joined bit sets online, and going offline here also clears the media source.
        ApplyOnline(*pcMt, Bit(tJoined.m_abyJoinedMt, byMtId), true);
    }
    return 1;
}

void CConf::ResetAllMtInConf(IMtItem* pcNode) {
    CMt* pcMt = DataOf(pcNode);
    if (pcMt == nullptr) return;
    // The root stands for the local MCU itself: it is never pruned, only walked.
    IMtItem* pcParent = pcNode->GetParentItem();
    // A node that is not in its MCU's member bitmap is deleted together with everything under it.
    if (pcParent != nullptr) {
        const u16 wIdx = pcMt->m_tMt.GetMcuIdx();
        const u8 byMtId = pcMt->m_tMt.GetMtId();
        TConfMtInfo tScratch;
        const TConfMtInfo* ptInfo = MtInfoOf(wIdx, tScratch);
        if (ptInfo == nullptr || !Bit(ptInfo->m_abyMt, byMtId)) {
            if (pcNode->GetItemType() == IMtItem::ITEM_GROUP) {
                CNmsPrint::Printf("ResetAllMtInConf", " delete mcu id=%d\n", GetMcuIdx(pcMt->m_tMt));
            }
            pcParent->DeleteItem(pcNode->GetItemName(), 1);
            return;
        }
        // A member keeps its media source here; only its online state follows the joined bit.
        ApplyOnline(*pcMt, Bit(ptInfo->m_abyJoinedMt, byMtId), false);
    }
    if (pcNode->GetItemType() != IMtItem::ITEM_GROUP) return;
    // Children are walked backwards because a recursive call may delete the child it was given.
    for (int i = static_cast<int>(pcNode->GetItemCount()) - 1; i >= 0; --i) {
        ResetAllMtInConf(pcNode->GetItemByIndex(static_cast<unsigned int>(i)));
    }
}

int CConf::SetAllMtInfoData(u16 wMcuIdx, const void* pvData, u32 dwLen) {
    TConfMtInfo* ptTarget = nullptr;
    u32 dwRoom = 0;
    // The local record takes one record, while a sub slot takes records from that slot to the end
    // of the table: at MAXNUM_SUB_MCU - 2 with 3 records, 2 are copied.
    if (wMcuIdx == m_tConfAllMtInfo.m_tLocalMtInfo.m_wMcuIdx.Get()) {
        ptTarget = &m_tConfAllMtInfo.m_tLocalMtInfo;
        dwRoom = 1;
    } else if (wMcuIdx < MAXNUM_SUB_MCU) {
        ptTarget = &m_tConfAllMtInfo.m_atOtherMcMtInfo[wMcuIdx];
        dwRoom = MAXNUM_SUB_MCU - wMcuIdx;
    } else {
        return 0;
    }
    // Trailing bytes that do not fill a whole record are ignored.
    const u32 dwRecords = dwLen / sizeof(TConfMtInfo);
    // Whole records only, never past the table's end; the rest is dropped.
    const u32 dwCopied = pvData != nullptr ? std::min(dwRecords, dwRoom) : 0;
    if (dwCopied > 0) memcpy(static_cast<void*>(ptTarget), pvData, dwCopied * sizeof(TConfMtInfo));
    // The tree is pruned against the bitmaps only once the data reaches the last slot, so chunks
    // that arrive earlier do not prune against a half-filled table.
    if (u32{wMcuIdx} + dwRecords >= MAXNUM_SUB_MCU) ResetAllMtInConf(m_pcMtTree);
    return 1;
}

// ---------------------------------------------------------- cascade queries ----

int CConf::GetConfCascadeType() const {
    // 0 means no sub MCUs, 1 means sub MCUs but no upper MCU, 2 means the upper MCU is the only
    // one counted, and 3 means the upper MCU plus others.
    if (m_nMcuNum <= 0) return 0;
    if (m_tConfAllMtInfo.m_tMMCU.IsNull()) return 1;
    return m_nMcuNum == 1 ? 2 : 3;
}

namespace {

void TakeMcuId(TMt& tMcu, const CMt* pcRecord) {
    // A missing record leaves tMcu unchanged; otherwise tMcu takes the record's index and id as a
    // terminal.
    if (pcRecord == nullptr) return;
    tMcu.SetMcuIdx(pcRecord->m_tMt.GetMcuIdx());
    tMcu.SetMtId(pcRecord->m_tMt.GetMtId());
    tMcu.SetMainType(TYPE_MT);
}

}  // namespace

int CConf::IsMtInSMcu(const TMt& tMt, TMt& tMcu, int nDefault) const {
    const u16 wIdx = tMt.GetMcuIdx();
    if (tMt.GetMainType() == TYPE_MCUPERI || wIdx == LOCAL_MCUIDX) {
        // Peripherals and local terminals count only when they are an MCU taking part as a
        // terminal, and then the result is nDefault.
        if (!IsMcuAsMt(tMt)) return 0;
        TakeMcuId(tMcu, DataOf(GetIMcu(wIdx)));
        return nDefault;
    }
    const TMt& tUpper = m_tConfAllMtInfo.m_tMMCU;
    // Terminals of the upper MCU are never reported as being in a sub MCU.
    if (!tUpper.IsNull() && wIdx == GetMcuIdx(tUpper)) return 0;
    TakeMcuId(tMcu, DataOf(GetIMcu(wIdx)));
    if (wIdx >= MAXNUM_SUB_MCU) return 0;
    // Otherwise the answer is the terminal's bit in that MCU's member bitmap.
    return Bit(m_tConfAllMtInfo.GetMtInfo(wIdx).m_abyMt, tMt.GetMtId()) ? 1 : 0;
}

int CConf::IsMtInMMcu(const TMt& tMt, TMt& tMcu) const {
    const TMt& tUpper = m_tConfAllMtInfo.m_tMMCU;
    if (tUpper.IsNull()) return 0;
    const u16 wUpperIdx = GetMcuIdx(tUpper);
    // Only terminals under the upper MCU's own slot match.
    if (tMt.GetMcuIdx() != wUpperIdx) return 0;
    tMcu.SetMcuIdx(wUpperIdx);
    TakeMcuId(tMcu, DataOf(GetIMcu(wUpperIdx)));
    return 1;
}

int CConf::HasSameRoot(TMt tFirst, TMt tSecond, u16& wRootIdx) const {
    if (tFirst.GetMainType() == TYPE_MCUPERI || tFirst.GetMcuIdx() == LOCAL_MCUIDX ||
        tSecond.GetMainType() == TYPE_MCUPERI || tSecond.GetMcuIdx() == LOCAL_MCUIDX) {
        // A peripheral or local terminal on either side makes the local MCU the shared root.
        wRootIdx = LOCAL_MCUIDX;
        return 1;
    }
    u16 wFirst = tFirst.GetMcuIdx();
    // An MCU that takes part as a terminal is replaced by its own slot when that slot is found.
    if (IsMcuAsMt(tFirst)) {
        const u16 w = GetMcuIdx(tFirst);
        if (w == LOCAL_MCUIDX) return 0;
        if (w != INVALID_MCUIDX) wFirst = w;
    }
    u16 wSecond = tSecond.GetMcuIdx();
    if (IsMcuAsMt(tSecond)) {
        const u16 w = GetMcuIdx(tSecond);
        if (w != INVALID_MCUIDX) wSecond = w;
    }
    if (!SlotInUse(m_tConfAllMcuInfo, wFirst) || !SlotInUse(m_tConfAllMcuInfo, wSecond)) return 0;
    const u8* pbyFirst = m_tConfAllMcuInfo.m_abyMcuIds[wFirst];
    const u8* pbySecond = m_tConfAllMcuInfo.m_abyMcuIds[wSecond];
    // The first-level MCU must be the same; the second byte is kept only when both are equal, so
    // {3,5} and {3,7} search for {3,0}.
    if (pbyFirst[0] != pbySecond[0]) return 0;
    const u8 abyPath[2] = {pbyFirst[0], pbyFirst[1] == pbySecond[1] ? pbyFirst[1] : u8{0}};
    wRootIdx = INVALID_MCUIDX;
    if (m_tConfAllMcuInfo.m_wSum.Get() == 0) return 0;
    const u8 byDepth = 2;
    for (u16 i = 0; i < MAXNUM_SUB_MCU; ++i) {
        if (m_tConfAllMcuInfo.CompareByMcuIds(i, abyPath, byDepth) == 1) {
            wRootIdx = i;
            return 1;
        }
    }
    return 0;
}

int CConf::GetMtLevel(u16 wMcuIdx, u16& wLevel) const {
    if (wMcuIdx == LOCAL_MCUIDX) {
        // The local MCU is level 1.
        wLevel = 1;
        return 1;
    }
    if (!SlotInUse(m_tConfAllMcuInfo, wMcuIdx)) return 0;
    // For a sub slot, one is added to the caller's wLevel, and one more when the path has a
    // second-level byte.
    wLevel = static_cast<u16>(wLevel + 1);
    if (m_tConfAllMcuInfo.m_abyMcuIds[wMcuIdx][1] != 0) wLevel = static_cast<u16>(wLevel + 1);
    return 1;
}

int CConf::GetMtLevel(TMt tMt, u16& wLevel) const {
    u16 wIdx = tMt.GetMcuIdx();
    if (IsMcuAsMt(tMt)) {
        const u16 w = GetMcuIdx(tMt);
        if (w != INVALID_MCUIDX) wIdx = w;
    }
    return GetMtLevel(wIdx, wLevel);
}

int CConf::IsMtAvaliable(const TMt& tMt, int nDefault) const {
    // Terminals of the upper MCU and the local id 0 are never available.
    if (GetMMcu() != nullptr && tMt.GetMcuIdx() == GetMcuIdx(m_tConfAllMtInfo.m_tMMCU)) return 0;
    if (tMt.GetMcuIdx() == LOCAL_MCUIDX && tMt.GetMtId() == 0) return 0;
    // An MCU taking part as a terminal is available when it has no slot; otherwise nDefault
    // decides.
    if (IsMcuAsMt(tMt)) return GetMcuIdx(tMt) == INVALID_MCUIDX ? 1 : nDefault;
    TConfMtInfo tScratch;
    const TConfMtInfo* ptInfo = MtInfoOf(tMt.GetMcuIdx(), tScratch);
    if (ptInfo == nullptr || ptInfo->IsNull()) return 0;
    return Bit(ptInfo->m_abyMt, tMt.GetMtId()) ? 1 : 0;
}

int CConf::GetMtNum() const {
    const TConfMtInfo& tLocal = m_tConfAllMtInfo.m_tLocalMtInfo;
    // Local members are counted plus the members in the first 24 slots, less m_nMcuNum - 1: 5
    // local, 3 in slot 0 and 2 MCUs give 7.
    int nNum = CountBits(tLocal.m_abyMt);
    // Only the first 24 MCU slots are counted.
    for (u16 i = 0; i < 24; ++i) {
        const TConfMtInfo tInfo = i == tLocal.m_wMcuIdx.Get() ? tLocal : m_tConfAllMtInfo.GetMtInfo(i);
        if (tInfo.IsNull()) continue;
        nNum += CountBits(tInfo.m_abyMt);
    }
    if (m_nMcuNum > 0) nNum -= m_nMcuNum - 1;
    return nNum;
}

int CConf::GetVideoToMMcuMt(TMt& tOut) {
    const TMt& tUpper = m_tConfAllMtInfo.m_tMMCU;
    const CMt* pcMt = FindMt(tUpper);
    if (pcMt == nullptr || pcMt->m_tMt.IsNull()) {
        tOut.SetNullAll();
        return 0;
    }
    // The terminal whose video the upper MCU's record shows is read from its status.
    tOut = pcMt->m_tStatus.m_tVideoMt;
    return tOut.IsNull() ? 0 : 1;
}

int CConf::GetMMcuSpeaker(CMt& cOut) {
    const TMt& tUpper = m_tConfAllMtInfo.m_tMMCU;
    if (tUpper.IsNull()) {
        cOut.SetNull();
        return 0;
    }
    // The upper MCU's speaker is the record of its media source.
    cOut = GetMcuMediaSrc(tUpper.GetMcuIdx());
    return cOut.m_tMt.IsNull() ? 0 : 1;
}

int CConf::GetMMcuSpeaker(TMt& tOut) {
    if (m_tConfAllMtInfo.m_tMMCU.IsNull()) {
        tOut.SetNullAll();
        return 0;
    }
    CMt cMt;
    const int nResult = GetMMcuSpeaker(cMt);
    tOut = cMt.m_tMt;
    return nResult;
}

// ------------------------------------------------- speaker, chairman, dual ----

CMt CConf::GetSpeaker(int bViaMcu) {
    const TMt tSpeaker = m_tConfInfo.m_tStatus.m_tSpeaker;
    // A peripheral speaker gives the null record.
    if (tSpeaker.GetMainType() == TYPE_MCUPERI) return g_tNull.m_cMt;
    return GetChairmanOrSpeaker(tSpeaker, bViaMcu);
}

CMt CConf::GetChairman(int bViaMcu) { return GetChairmanOrSpeaker(m_tConfInfo.m_tStatus.m_tChairman, bViaMcu); }

CMt CConf::GetChairmanOrSpeaker(const TMt& tMt, int bViaMcu) {
    CMt& cMt = GetMt(tMt);
    // With bViaMcu set, an MCU taking part as a terminal is resolved to the terminal it forwards,
    // its media source.
    if (bViaMcu && IsMcuAsMt(tMt) && !cMt.m_tMediaSrc.IsNull()) return GetMt(cMt.m_tMediaSrc);
    return cMt;
}

CMt CConf::GetDualStreamMt() {
    if (m_pcMtTree == nullptr) return CMt();
    for (unsigned int i = 0; i < m_pcMtTree->GetItemCount(); ++i) {
        const CMt* pcMt = DataOf(m_pcMtTree->GetItemByIndex(i));
        // Only the first direct child of the root that sends a second video stream is examined; if
        // it is an MCU, the scan moves on to the MCU search below.
        if (pcMt == nullptr || pcMt->m_tStatus.m_bySendVideo2 == 0) continue;
        if (!pcMt->IsMcu()) return *pcMt;
        break;
    }
    if (m_nMcuNum != 0) {
        const u16 wSpeakerMcu = GetSpeaker(1).m_tMt.GetMcuIdx();
        IMtItem* pcSpeakerMcu = GetIMcu(wSpeakerMcu);
        for (s32 j = 0; j < m_nMcuNum; ++j) {
            u16 wIdx = INVALID_MCUIDX;
            IMtItem* pcNode = GetVisableIMcuByIndex(static_cast<u16>(j), wIdx);
            if (pcNode == nullptr) break;
            const CMt* pcMt = DataOf(pcNode);
            if (pcMt == nullptr || pcMt->m_tStatus.m_bySendVideo2 == 0) continue;
            // A sending MCU is taken when it is the speaker's MCU or the parent node of that MCU.
            const bool bParent = pcSpeakerMcu != nullptr && pcSpeakerMcu->GetParentItem() == pcNode;
            if (wIdx == wSpeakerMcu || bParent) return *pcMt;
        }
    }
    return CMt();
}

// ------------------------------------------------------- multi-channel ----

void CConf::SetMcuMutilChannelStatus(const TMt& tMcu, int bOn) {
    for (TMt& tSlot : m_atMultiChnMcu) {
        // Switching on fills the first empty slot, and switching off clears the first matching
        // slot; with no such slot nothing changes.
        if (bOn ? tSlot.IsNull() : tSlot == tMcu) {
            if (bOn) {
                tSlot = tMcu;
            } else {
                tSlot.SetNullAll();
            }
            return;
        }
    }
}

int CConf::GetMcuMutilChannelStatus(const TMt& tMcu) const {
    if (tMcu.IsNull()) return 0;
    for (const TMt& tSlot : m_atMultiChnMcu) {
        if (tSlot == tMcu) return 1;
    }
    return 0;
}

int CConf::GetMcuMutilChannelStatus(u16 wMcuIdx) const {
    // Climbs to the level-1 MCU, whose record is a terminal of the local MCU.
    for (int nDepth = 0; nDepth < kMaxCascadeDepth; ++nDepth) {
        const CMt* pcMt = DataOf(GetIMcu(wMcuIdx));
        if (pcMt == nullptr || pcMt->m_tMt.IsNull()) return 0;
        const u16 wParent = pcMt->m_tMt.GetMcuIdx();
        if (wParent == LOCAL_MCUIDX) return GetMcuMutilChannelStatus(pcMt->m_tMt);
        if (wParent == wMcuIdx) return 0;
        wMcuIdx = wParent;
    }
    return 0;
}

// ------------------------------------------------------------------ VMP ----

void CConf::UpdateVmpStatus(const TVMPParam_25Mem* ptParam, u8 byEqpId) {
    if (ptParam == nullptr) return;
    // An automatic VMP in mode 1 leaves the membership untouched.
    if (ptParam->m_byVMPAuto != 0 && m_tBasicVCCStatus.m_byVCMode == 1) return;
    const u8 byNum = VmpStyleMemberNum(ptParam->m_byVMPStyle);
    for (u8 i = 0; i < byNum; ++i) {
        CMt* pcMt = FindMt(ptParam->m_atVMPMember[i].m_tMt);
        // A sub MCU member is handled by AddVmpDown, and a plain terminal gets the equipment added
        // directly.
        if (pcMt != nullptr && !CheckSMcuAndAddMtStatus(*pcMt, byEqpId)) pcMt->AddRelatedVmpEqp(byEqpId);
    }
}

void CConf::UpdateVmpStatus(CMt& cMt, u8 byEqpId) {
    if (!cMt.IsOnline()) return;
    if (!CheckSMcuAndAddMtStatus(cMt, byEqpId)) cMt.AddRelatedVmpEqp(byEqpId);
}

int CConf::CheckSMcuAndAddMtStatus(CMt& cMt, u8 byEqpId) { return AddVmpDown(cMt, byEqpId, 0); }

int CConf::AddVmpDown(CMt& cMt, u8 byEqpId, int nDepth) {
    if (!cMt.IsSMcu()) return 0;
    // The depth cap and the self-source check stop loops through media sources.
    CMt* pcSrc = nDepth < kMaxCascadeDepth ? FindMt(cMt.m_tMediaSrc) : nullptr;
    // The source is marked first, recursing when it is itself a sub MCU; a plain source is marked
    // only when it is online.
    if (pcSrc != nullptr && pcSrc != &cMt && !AddVmpDown(*pcSrc, byEqpId, nDepth + 1) && pcSrc->IsOnline()) {
        pcSrc->AddRelatedVmpEqp(byEqpId);
    }
    // Returns 1 only for an online sub MCU, which means it was marked; an offline one returns 0,
    // so the caller marks it again without the online test.
    if (!cMt.IsOnline()) return 0;
    cMt.AddRelatedVmpEqp(byEqpId);
    return 1;
}

void CConf::RemoveVmpStatus(const TVMPParam_25Mem* ptParam, u8 byEqpId) {
    if (ptParam == nullptr) return;
    const u8 byNum = VmpStyleMemberNum(ptParam->m_byVMPStyle);
    for (u8 i = 0; i < byNum; ++i) {
        CMt* pcMt = FindMt(ptParam->m_atVMPMember[i].m_tMt);
        if (pcMt != nullptr) RemoveVmpStatus(*pcMt, byEqpId);
    }
}

void CConf::RemoveVmpStatus(CMt& cMt, u8 byEqpId) {
    if (cMt.m_tMt.IsNull()) return;
    if (!CheckSMcuAndClearMtStatus(cMt, byEqpId)) cMt.SubRelatedVmpEqp(byEqpId);
}

int CConf::CheckSMcuAndClearMtStatus(CMt& cMt, u8 byEqpId) { return ClearVmpDown(cMt, byEqpId, 0); }

int CConf::ClearVmpDown(CMt& cMt, u8 byEqpId, int nDepth) {
    if (!cMt.IsSMcu()) return 0;
    CMt* pcSrc = nDepth < kMaxCascadeDepth ? FindMt(cMt.m_tMediaSrc) : nullptr;
    // Clearing follows the same chain but ignores the online flags, so an offline source is
    // cleared too.
    if (pcSrc != nullptr && pcSrc != &cMt && !ClearVmpDown(*pcSrc, byEqpId, nDepth + 1)) {
        pcSrc->SubRelatedVmpEqp(byEqpId);
    }
    cMt.SubRelatedVmpEqp(byEqpId);
    return 1;
}

// ---------------------------------------------------------- other members ----

CConf& CConf::operator+=(const TConfInfo& tInfo) {
    // Assigning the record to itself does nothing.
    if (&tInfo == &m_tConfInfo) return *this;
    m_tConfInfo = tInfo;
    // Any lock mode other than 2 drops the lock owner fields.
    if (tInfo.m_tStatus.GetLockMode() != 2) {
        m_byLocked = 0;
        m_dwLockMcsIp = 0;
        memset(m_achLockUserName, 0, sizeof m_achLockUserName);
    }
    return *this;
}

int CConf::HasGetInitValue(int nKind) const {
    // Kinds 0..5 each have one bit; kind 7 asks whether all six are in, which is the value 63.
    if (nKind >= 0 && nKind <= 5) return (m_dwInitValue >> nKind) & 1;
    if (nKind == 7) return m_dwInitValue == 63 ? 1 : 0;
    return 0;
}

void CConf::SetGetInitValue(int nKind) {
    if (nKind >= 0 && nKind <= 5) {
        m_dwInitValue |= u32{1} << nKind;
    } else if (nKind == 7) {
        m_dwInitValue = 63;
    }
}

void CConf::SetMixParam(u16 wMcuIdx, const TMixParam* ptParam) {
    // Only local mix parameters are stored, and a null pointer clears them.
    if (wMcuIdx != LOCAL_MCUIDX) return;
    if (ptParam != nullptr) {
        m_tConfInfo.m_tStatus.m_tMixParam = *ptParam;
    } else {
        ZeroRecord(m_tConfInfo.m_tStatus.m_tMixParam);
    }
}

int CConf::IsMcuLocked(u16 wMcuIdx) {
    const CMt* pcMt = DataOf(GetIMcu(wMcuIdx));
    return pcMt != nullptr ? pcMt->m_byLocked : 0;
}

void CConf::SetLockUsername(const u8* pbyName) {
    memset(m_achLockUserName, 0, sizeof m_achLockUserName);
    if (pbyName == nullptr) return;
    // At most 32 characters; a terminator always follows.
    const char* pszName = reinterpret_cast<const char*>(pbyName);
    // After zeroing, at most size - 1 bytes are copied, so a terminator remains.
    memcpy(m_achLockUserName, pszName, strnlen(pszName, sizeof m_achLockUserName - 1));
}

const TMt& CConf::GetMtApplySpeaker(u8 byIndex) const {
    // An index out of range gives the shared null terminal.
    return byIndex < m_vecApplySpeaker.size() ? m_vecApplySpeaker[byIndex] : g_tNull.m_tMt;
}

// ---------------------------------------------------------- MCU-level rebuild ----

int CDataProxy::TransData(CConf* pcConf, TConfAllMcuInfo& tInfo) {
    if (pcConf == nullptr || pcConf->m_pcMtTree == nullptr) return 1;
    IMtItem* pcRoot = pcConf->m_pcMtTree;
    // The root takes the local MCU's record and the local index as its key.
    pcRoot->SetItemData(&pcConf->m_cLocalMcu);
    pcRoot->ModifyItemKey(LOCAL_MCUIDX);

    // MCUs gone from the new table lose their terminals; the bitmaps prune the node.
    const TConfAllMcuInfo& tOld = pcConf->m_tConfAllMcuInfo;
    const u32 dwOldNum = tOld.m_wSum.Get();
    const u32 dwNewNum = tInfo.m_wSum.Get();
    u32 dwVisited = 0;
    // Each old used slot whose two-byte path is not in the new table has its children removed; the
    // root is never cleared.
    for (u16 i = 0; i < MAXNUM_SUB_MCU && dwVisited < dwOldNum; ++i) {
        if (!SlotInUse(tOld, i)) continue;
        ++dwVisited;
        IMtItem* pcNode = pcConf->GetIMcu(i);
        if (pcNode == nullptr) continue;
        bool bFound = false;
        u32 dwSeen = 0;
        for (u16 j = 0; j < MAXNUM_SUB_MCU && dwSeen < dwNewNum && !bFound; ++j) {
            if (!SlotInUse(tInfo, j)) continue;
            ++dwSeen;
            bFound = memcmp(tInfo.m_abyMcuIds[j], tOld.m_abyMcuIds[i], 2) == 0;
        }
        if (!bFound && pcNode->GetParentItem() != nullptr) {
            CNmsPrint::Printf("TransData", "trans data delete mcu idx=%d \n", i);
            pcNode->DeleteAllItem(1);
        }
    }

    // The new table is adopted, and the MCU count is rebuilt from it below.
    pcConf->m_tConfAllMcuInfo = tInfo;
    pcConf->m_nMcuNum = 0;

    CMtItemGroup cScratch;
    for (u16 i = 0; i < MAXNUM_SUB_MCU; ++i) {
        // The scan stops once as many MCUs are placed as the new table counts.
        if (static_cast<u32>(pcConf->m_nMcuNum) >= dwNewNum) break;
        if (!SlotInUse(tInfo, i)) continue;
        const u8 byFirst = tInfo.m_abyMcuIds[i][0];
        const u8 bySecond = tInfo.m_abyMcuIds[i][1];
        IMtItem* pcParent = pcRoot;
        u16 wParentIdx = LOCAL_MCUIDX;
        u8 byKey = byFirst;
        // A second-level MCU hangs under its first-level node, so it is skipped when that node or
        // its slot is not found; the first-level entry must already be in the tree.
        if (bySecond != 0) {
            pcParent = pcRoot->GetItemByKey(byFirst);
            const u8 abyPath[2] = {byFirst, 0};
            const u8 byDepth = 2;
            wParentIdx = INVALID_MCUIDX;
            for (u16 k = 0; k < MAXNUM_SUB_MCU && wParentIdx == INVALID_MCUIDX; ++k) {
                if (tInfo.CompareByMcuIds(k, abyPath, byDepth) == 1) wParentIdx = k;
            }
            if (pcParent == nullptr || wParentIdx == INVALID_MCUIDX) continue;
            byKey = bySecond;
        }
        IMtItem* pcExisting = pcParent->GetItemByKey(byKey);
        // An MCU that is already a group is kept and counted.
        if (pcExisting != nullptr && pcExisting->GetItemType() == IMtItem::ITEM_GROUP) {
            ++pcConf->m_nMcuNum;
            continue;
        }
        CMt cRecord;
        // A leaf's record is reused, with its identity rewritten as a terminal of the parent index
        // under this key.
        if (pcExisting != nullptr && pcExisting->GetItemData() != nullptr) cRecord = *pcExisting->GetItemData();
        TMt tId = cRecord.m_tMt;
        if (pcExisting == nullptr) tId.SetNullAll();
        tId.SetMainType(TYPE_MT);
        tId.SetMcuIdx(wParentIdx);
        tId.SetMtId(byKey);
        cRecord.SetMt(tId);
        cScratch.SetItemData(&cRecord);
        if (pcExisting != nullptr) {
            // A terminal known so far as a leaf turns out to be an MCU: it becomes a group
            // that keeps its record.
            pcParent->DeleteItem(byKey, 1);
            if (pcParent->AddItem(byKey, &cScratch)) ++pcConf->m_nMcuNum;
            CNmsPrint::Printf("TransData", "\322\273\270\366mcu\314\365\304\277\300\340\320\315\316\252item\243\254\322\321"
                                           "\276\255\311\276\263\375 \n");
        } else if (pcParent->AddItem(byKey, &cScratch)) {
            ++pcConf->m_nMcuNum;
        }
    }
    return 1;
}
