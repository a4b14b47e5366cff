// Recorded-file lists, recorder/player and recording-server devices, and their registry.
#include "control/model/recorder.h"

#include <algorithm>

#include "control/model/call_addr.h"
#include "control/model/model_print.h"

namespace {

// m_atChnnlStatus holds 32 slots, with record units first and play units right after. For example
// 20 record and 20 play units give play slots 20 to 31, so only 12 of the play units are
// reachable.
constexpr int kUnitSlots = 32;
// Units in these three states are skipped when a terminal or conference is searched for, so only
// busy units are found.
constexpr u8 kStateIdle = 0;
constexpr u8 kStateRecReady = 11;
constexpr u8 kStatePlayReady = 21;

// A zeroed unit has m_byType 0, which CRecorderMgr::GetRecDvc(tMt, kind) treats as no unit found.
TRecChnnlStatus EmptyUnit() {
    TRecChnnlStatus t;
    ZeroRecord(t);
    return t;
}

// Reading: a conference (id 0) is served by a conference unit of its index; a terminal by
// a unit of its id and MCU index.
bool ServesForRead(const TRecChnnlStatus& tUnit, const TMt& tMt) {
    const TMt& s = tUnit.m_tSrc;
    if (tMt.GetMtId() == 0) return s.GetMtId() == 0 && s.GetConfIdx() == tMt.GetConfIdx();
    return s.GetMtId() == tMt.GetMtId() && s.GetMcuIdx() == tMt.GetMcuIdx();
}

// Storing: a conference hits any unit of its index, whatever terminal id it carries.
bool ServesForStore(const TRecChnnlStatus& tUnit, const TMt& tMt) {
    // For example, storing for conference 2 can overwrite a terminal's unit that belongs to
    // conference 2 if that unit comes first in the range.
    if (tMt.GetMtId() == 0) return tUnit.m_tSrc.GetConfIdx() == tMt.GetConfIdx();
    return ServesForRead(tUnit, tMt);
}

// Returns the raw bytes without the conversion Get applies; it is used only to test for zero.
u32 AsStored(const TBe32& tField) {
    u32 dw;
    memcpy(&dw, &tField, sizeof dw);
    return dw;
}

// Indexes are printed relative to ptUnits, so play units are numbered from 0 again.
void PrintUnits(const TRecChnnlStatus* ptUnits, int nNum) {
    for (int i = 0; i < nNum; ++i) {
        const TRecChnnlStatus& u = ptUnits[i];
        const std::string sName(FixedText(u.m_achRecordName));
        ModelConsolePrintf("Index=%d, Type=%d(%s), State=%d(%s), RecMode=%d(%s), Total=%d, Cur=%d, RecName=%s\n", i,
                           u.m_byType, u.m_byType == REC_UNIT_RECORD ? "rec channel" : "play channel", u.m_byState,
                           RecStateName(u.m_byState), u.m_byRecMode, u.m_byRecMode == 0 ? "skip frame" : "real time",
                           u.m_tProg.m_dwTotalTime.Get(), u.m_tProg.m_dwCurProg.Get(), sName.c_str());
    }
}

}  // namespace

const char* RecStateName(u8 byState) {
    switch (byState) {
        case 0: return "IDLE";
        case 5: return "CALLING";
        case 11: return "REC Ready";
        case 12: return "Recording";
        case 13: return "REC Pause";
        case 21: return "PLAY Ready";
        case 23: return "Playing";
        case 24: return "Play Pause";
        case 25: return "Play FF";
        case 26: return "Play FB";
        default: return "UNKOWN";
    }
}

// ------------------------------------------------------------------ files ----

tagRecFileGrp* CRecFileMgr::GetGroup(u32 dwGrpId) {
    for (tagRecFileGrp& tGrp : m_vecGroup) {
        if (tGrp.m_dwGrpId == dwGrpId) return &tGrp;
    }
    return nullptr;
}

// A group takes files only up to its m_dwFileNum, so a group whose limit is 0 never accepts a
// file; the file is copied into the group.
int CRecFileMgr::AddFile(u32 dwGrpId, tagRecFile& tFile) {
    tagRecFileGrp* ptGrp = GetGroup(dwGrpId);
    if (ptGrp == nullptr || ptGrp->m_vecFile.size() >= ptGrp->m_dwFileNum) return 0;
    ptGrp->m_vecFile.push_back(tFile);
    return 1;
}

// The new group is value-initialized. The returned pointer points into m_vecGroup and can be
// invalidated by a later AddGroup when the vector reallocates.
tagRecFileGrp* CRecFileMgr::AddGroup() {
    m_vecGroup.emplace_back();
    return &m_vecGroup.back();
}

int CRecFileMgr::GetGroupList(std::vector<tagRecFileGrp>& vecOut) {
    vecOut = m_vecGroup;
    return 1;
}

// vecOut is emptied even when the group is missing.
int CRecFileMgr::GetGroupFile(u32 dwGrpId, std::vector<tagRecFile>& vecOut) {
    vecOut.clear();
    const tagRecFileGrp* ptGrp = GetGroup(dwGrpId);
    if (ptGrp == nullptr) return 0;
    vecOut = ptGrp->m_vecFile;
    return 1;
}

u32 CRecFileMgr::GetGroupFileNum(u32 dwGrpId) {
    const tagRecFileGrp* ptGrp = GetGroup(dwGrpId);
    return ptGrp != nullptr ? static_cast<u32>(ptGrp->m_vecFile.size()) : 0;
}

// --------------------------------------------------------- recorder/player ----

CRecPlayDvc::CRecPlayDvc() : m_nOnline(0) { ZeroRecord(m_tStatus); }

// Only the TMt member of the tag union is filled; SameDevice reads the same member for
// recorder/player devices.
UDvcTag CRecPlayDvc::GetDvcTag() {
    UDvcTag tTag;
    tTag.m_tMt = m_tTag;
    return tTag;
}

// For example, with 4 record and 6 play units the play range is first 4, num 6; clamping never
// lets first + num run past slot 32.
void CRecPlayDvc::Range(u8 byKind, int& nFirst, int& nNum) const {
    const int nRec = m_tStatus.m_byRecChnnlNum;
    nFirst = byKind == REC_UNIT_RECORD ? 0 : nRec;
    nNum = byKind == REC_UNIT_RECORD ? nRec : m_tStatus.m_byPlayChnnlNum;
    nNum = std::clamp(kUnitSlots - nFirst, 0, nNum);
}

// For example, with 4 record and 2 play units, play index 1 maps to slot 5, while play index 2 is
// logged and gives -1.
int CRecPlayDvc::Slot(u8 byIndex, u8 byKind) const {
    const bool bRecord = byKind == REC_UNIT_RECORD;
    const int nCount = bRecord ? m_tStatus.m_byRecChnnlNum : m_tStatus.m_byPlayChnnlNum;
    const int nSlot = (bRecord ? 0 : m_tStatus.m_byRecChnnlNum) + byIndex;
    // Counts from the MCU are believed only as far as the 32 slots reach.
    if (byIndex >= nCount || nSlot >= kUnitSlots) {
        ModelConsolePrintf(bRecord ? "TRecStatus: Exception - Wrong record channel index%u\n"
                                   : "TRecStatus: Exception - Wrong play channel index%u\n",
                           byIndex);
        return -1;
    }
    return nSlot;
}

// An unknown kind returns an empty unit without any message, unlike SetRecUnit.
TRecChnnlStatus CRecPlayDvc::GetRecUnit(u8 byIndex, u8 byKind) {
    if (byKind != REC_UNIT_RECORD && byKind != REC_UNIT_PLAY) return EmptyUnit();
    const int nSlot = Slot(byIndex, byKind);
    return nSlot >= 0 ? m_tStatus.m_atChnnlStatus[nSlot] : EmptyUnit();
}

// Returns the first busy unit that ServesForRead accepts; an idle or ready unit for the same
// source is never returned.
TRecChnnlStatus CRecPlayDvc::GetRecUnit(const TMt& tMt, u8 byKind) {
    if (byKind != REC_UNIT_RECORD && byKind != REC_UNIT_PLAY) return EmptyUnit();
    int nFirst = 0, nNum = 0;
    Range(byKind, nFirst, nNum);
    for (int i = nFirst; i < nFirst + nNum; ++i) {
        const TRecChnnlStatus& u = m_tStatus.m_atChnnlStatus[i];
        if (u.m_byState == kStateIdle || u.m_byState == kStateRecReady || u.m_byState == kStatePlayReady) continue;
        if (ServesForRead(u, tMt)) return u;
    }
    return EmptyUnit();
}

void CRecPlayDvc::SetRecUnit(u8 byIndex, u8 byKind, const TRecChnnlStatus& tUnit) {
    if (byKind != REC_UNIT_RECORD && byKind != REC_UNIT_PLAY) {
        ModelConsolePrintf("TRecStatus: Exception - Wrong channel type%u\n", byKind);
        return;
    }
    const int nSlot = Slot(byIndex, byKind);
    if (nSlot >= 0) m_tStatus.m_atChnnlStatus[nSlot] = tUnit;
}

// Unit states are ignored here, so the first unit in range that ServesForStore accepts is
// overwritten. When none matches, nothing is stored and the kind's unit count is logged.
void CRecPlayDvc::SetRecUnit(const TMt& tMt, u8 byKind, const TRecChnnlStatus& tUnit) {
    if (byKind != REC_UNIT_RECORD && byKind != REC_UNIT_PLAY) {
        ModelConsolePrintf("TRecStatus: Exception - Wrong channel type%u\n", byKind);
        return;
    }
    int nFirst = 0, nNum = 0;
    Range(byKind, nFirst, nNum);
    for (int i = nFirst; i < nFirst + nNum; ++i) {
        if (ServesForStore(m_tStatus.m_atChnnlStatus[i], tMt)) {
            m_tStatus.m_atChnnlStatus[i] = tUnit;
            return;
        }
    }
    const bool bRecord = byKind == REC_UNIT_RECORD;
    ModelConsolePrintf(bRecord ? "TRecStatus: Exception - Wrong record channel index%u\n"
                               : "TRecStatus: Exception - Wrong play channel index%u\n",
                       bRecord ? m_tStatus.m_byRecChnnlNum : m_tStatus.m_byPlayChnnlNum);
}

// Record units are printed first, then play units, each limited to the slots Range allows.
void CRecPlayDvc::PrintInfo() {
    ModelConsolePrintf("Recorder: EqpId=%d, Online=%d, Alias=%s\n", m_tTag.GetEqpId(), m_nOnline, m_strAlias.c_str());
    ModelConsolePrintf("\tRecChnlNum=%d, PlayChnlNum=%d, FreeSpace=%d, TotalSpace=%d\n", m_tStatus.m_byRecChnnlNum,
                       m_tStatus.m_byPlayChnnlNum, GetFreeSpaceSize(), GetTotalSpaceSize());
    for (u8 byKind : {REC_UNIT_RECORD, REC_UNIT_PLAY}) {
        int nFirst = 0, nNum = 0;
        Range(byKind, nFirst, nNum);
        PrintUnits(m_tStatus.m_atChnnlStatus + nFirst, nNum);
    }
}

// -------------------------------------------------------- recording server ----

CVrs::CVrs() : m_nOnline(0), m_nSupportPublic(0), m_byVrsId(0) { ZeroRecord(m_tTag); }

// Only the alias member of the tag union is filled; SameDevice and GetRecDvc(TMtAlias) read that
// member for recording servers.
UDvcTag CVrs::GetDvcTag() {
    UDvcTag tTag;
    tTag.m_tAlias = m_tTag;
    return tTag;
}

// An index beyond the vector that Units picks for the kind gives an empty unit.
TRecChnnlStatus CVrs::GetRecUnit(u8 byIndex, u8 byKind) {
    const std::vector<TRecChnnlStatus>& vec = Units(byKind);
    return byIndex < vec.size() ? vec[byIndex] : EmptyUnit();
}

TRecChnnlStatus CVrs::GetRecUnit(const TMt& tMt, u8 byKind) {
    for (const TRecChnnlStatus& u : Units(byKind)) {
        if (ServesForRead(u, tMt)) return u;
    }
    return EmptyUnit();
}

void CVrs::SetRecUnit(u8 byIndex, u8 byKind, const TRecChnnlStatus& tUnit) {
    std::vector<TRecChnnlStatus>& vec = Units(byKind);
    if (byIndex >= vec.size()) return;
    // A unit of type 0 removes the entry, which shifts later units down by one: for example,
    // erasing index 1 of 3 turns the old index 2 into index 1.
    if (tUnit.m_byType == 0) {
        vec.erase(vec.begin() + byIndex);
    } else {
        vec[byIndex] = tUnit;
    }
}

// The loop returns right after the erase, so the invalidated iterator is never used. With no
// match, a type-0 unit is dropped and any other unit is appended.
void CVrs::SetRecUnit(const TMt& tMt, u8 byKind, const TRecChnnlStatus& tUnit) {
    std::vector<TRecChnnlStatus>& vec = Units(byKind);
    for (auto it = vec.begin(); it != vec.end(); ++it) {
        if (!ServesForStore(*it, tMt)) continue;
        if (tUnit.m_byType == 0) {
            vec.erase(it);
        } else {
            *it = tUnit;
        }
        return;
    }
    if (tUnit.m_byType != 0) vec.push_back(tUnit);
}

// Units come from the two vectors, so every stored unit is printed with no slot limit.
void CVrs::PrintInfo() {
    ModelConsolePrintf("Vrs: MtAlias=%s, Alias=%s, id=%d\n", CCallAddr::GetIpStr(m_tTag.m_dwIpAddr.Get()),
                       m_strAlias.c_str(), m_byVrsId);
    ModelConsolePrintf("\tRecChnlNum=%d, PlayChnlNum=%d\n", GetRecUnitNum(), GetPlayUnitNum());
    PrintUnits(m_vecRec.data(), static_cast<int>(m_vecRec.size()));
    PrintUnits(m_vecPlay.data(), static_cast<int>(m_vecPlay.size()));
}

// ---------------------------------------------------------------- registry ----

namespace {

// Recorder/player devices match by TMt equality. Recording servers match only when the stored
// alias type is nonzero and equal to the new one. Transport addresses then also need a nonzero
// stored IP and identical IP and port bytes; other alias types need a nonempty new alias and an
// identical whole alias buffer.
bool SameDevice(IRecDvc& cStored, IRecDvc& cNew) {
    if (cStored.GetType() != cNew.GetType()) return false;
    const UDvcTag tStored = cStored.GetDvcTag();
    const UDvcTag tNew = cNew.GetDvcTag();
    if (cStored.GetType() == emRecPlayDvc) return tStored.m_tMt == tNew.m_tMt;
    if (cStored.GetType() != emVrs) return false;
    const TMtAlias& a = tStored.m_tAlias;
    const TMtAlias& b = tNew.m_tAlias;
    if (a.m_AliasType == 0 || a.m_AliasType != b.m_AliasType) return false;
    if (a.m_AliasType == mtAliasTypeTransportAddress) {
        return AsStored(a.m_dwIpAddr) != 0 && memcmp(&a.m_dwIpAddr, &b.m_dwIpAddr, 4) == 0 &&
               memcmp(&a.m_wPort, &b.m_wPort, 2) == 0;
    }
    return b.m_achAlias[0] != '\0' && memcmp(a.m_achAlias, b.m_achAlias, sizeof a.m_achAlias) == 0;
}

// Both file managers are cast to CRecFileMgr, and the stored device's group list replaces the new
// device's list.
void CopyGroups(IRecDvc& cFrom, IRecDvc& cTo) {
    auto* pcFrom = static_cast<CRecFileMgr*>(cFrom.GetRecFileMgr());
    auto* pcTo = static_cast<CRecFileMgr*>(cTo.GetRecFileMgr());
    pcTo->m_vecGroup = pcFrom->m_vecGroup;
}

}  // namespace

// Any type other than emRecPlayDvc creates a CVrs. The registry owns the device, and the returned
// pointer stays valid until the device is removed, replaced or cleared.
IRecDvc* CRecorderMgr::AddRecDvc(EmRecDvcType emType) {
    if (emType == emRecPlayDvc) {
        m_vecDvc.push_back(std::make_unique<CRecPlayDvc>());
    } else {
        m_vecDvc.push_back(std::make_unique<CVrs>());
    }
    return m_vecDvc.back().get();
}

// Takes ownership of pcDvc. A matching stored device is destroyed and replaced in the same
// position, so earlier pointers to it must not be used. A recorder/player keeps the old file
// groups only when it arrives online; a recording server always keeps them and always keeps the
// old VRS id.
void CRecorderMgr::SetRecDvc(IRecDvc* pcDvc) {
    if (pcDvc == nullptr) return;
    std::unique_ptr<IRecDvc> pcNew(pcDvc);
    for (auto& pcStored : m_vecDvc) {
        if (!SameDevice(*pcStored, *pcNew)) continue;
        const bool bHasGroups = pcStored->GetRecFileMgr()->GetGroupNum() > 0;
        if (pcNew->GetType() == emRecPlayDvc) {
            if (pcNew->IsOnline() && bHasGroups) CopyGroups(*pcStored, *pcNew);
        } else {
            if (bHasGroups) CopyGroups(*pcStored, *pcNew);
            static_cast<CVrs*>(pcNew.get())->SetVrsId(static_cast<CVrs*>(pcStored.get())->GetVrsId());
        }
        pcStored = std::move(pcNew);
        return;
    }
    m_vecDvc.push_back(std::move(pcNew));
}

void CRecorderMgr::ClearVrs() {
    std::erase_if(m_vecDvc, [](const std::unique_ptr<IRecDvc>& pc) { return pc->GetType() == emVrs; });
}

// The count stops at 255, so devices beyond that are not reachable through GetRecDvc(u8).
u8 CRecorderMgr::GetNum() { return static_cast<u8>(std::min<size_t>(m_vecDvc.size(), 255)); }

IRecDvc* CRecorderMgr::GetRecDvc(u8 byIndex) { return byIndex < m_vecDvc.size() ? m_vecDvc[byIndex].get() : nullptr; }

IRecDvc* CRecorderMgr::GetRecDvc(const TMtAlias& tAlias) {
    for (auto& pc : m_vecDvc) {
        // Only the IP is compared, not the port or alias type, and the first recording server with
        // that IP wins.
        if (pc->GetType() == emVrs && pc->GetDvcTag().m_tAlias.m_dwIpAddr.Get() == tAlias.m_dwIpAddr.Get()) {
            return pc.get();
        }
    }
    return nullptr;
}

IRecDvc* CRecorderMgr::GetRecDvc(const TMt& tEqp) {
    for (auto& pc : m_vecDvc) {
        if (pc->GetType() == emRecPlayDvc && pc->GetDvcTag().m_tMt.GetEqpId() == tEqp.GetEqpId()) return pc.get();
    }
    return nullptr;
}

// Returns the first online device with a unit for the source; for a recorder/player this means a
// busy unit, since idle and ready units are skipped.
IRecDvc* CRecorderMgr::GetRecDvc(const TMt& tMt, u8 byKind) {
    for (auto& pc : m_vecDvc) {
        if (pc->IsOnline() && pc->GetRecUnit(tMt, byKind).m_byType != 0) return pc.get();
    }
    return nullptr;
}

// The device is destroyed, and pointers to it become invalid; a pointer the registry does not hold
// changes nothing.
void CRecorderMgr::RemoveRecDvc(IRecDvc* pcDvc) {
    if (pcDvc == nullptr) return;
    std::erase_if(m_vecDvc, [pcDvc](const std::unique_ptr<IRecDvc>& pc) { return pc.get() == pcDvc; });
}

void CRecorderMgr::PrintInfo() {
    for (auto& pc : m_vecDvc) {
        const UDvcTag tTag = pc->GetDvcTag();
        if (pc->GetType() == emVrs) {
            ModelConsolePrintf("Vrs\t\tip = %s\t\tAlias = %s\t\tOnline=%s\n", CCallAddr::GetIpStr(tTag.m_tAlias.m_dwIpAddr.Get()),
                               pc->GetAlias(), pc->IsOnline() ? "T" : "F");
        } else {
            ModelConsolePrintf("Recorder\t\tEqpId = %d\t\tAlias = %s\t\tOnline=%s\n", tTag.m_tMt.GetEqpId(), pc->GetAlias(),
                               pc->IsOnline() ? "T" : "F");
        }
    }
}

// Copying into itself is refused because Clear would empty the source first. Each clone goes
// through the target's SetRecDvc, so its matching rules apply there.
void CRecorderMgr::CopyTo(IRecorderMgr* pcTarget) {
    if (pcTarget == nullptr || pcTarget == this) return;
    pcTarget->Clear();
    for (auto& pc : m_vecDvc) pcTarget->SetRecDvc(pc->Clone());
}
