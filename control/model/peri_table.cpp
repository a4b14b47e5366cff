// Peripheral table and TV-wall poll parameters.
#include "control/model/peri_table.h"

#include <algorithm>
#include <string>

#include "control/model/model_print.h"
#include "control/model/nms_print.h"

namespace {

// =====================EqpId为:%d的HDU板，通道%d：声音为%d。====================\n
constexpr const char kGbkHduVolume[] =
    "=====================EqpId\316\252:%d\265\304HDU\260\345\243\254\315\250\265\300%d\243\272\311\371\322\364\316\252%d"
    "\241\243====================\n";
// Channel 0 and channel 1 volumes are read from m_abyStatus at 26 - 7 = 19 and 37 - 7 = 30 in
// SetAt.
constexpr int kHduVolumeChn0 = 26;
constexpr int kHduVolumeChn1 = 37;

// The leading bytes of each element are read as a TMt, so T must start with its equipment TMt. The
// search is linear and returns the first matching position, or -1 when none matches.
template <typename T>
int FindById(const TplArray<T>& cArray, u8 byEqpId) {
    for (int i = 0; i < cArray.GetCount(); ++i) {
        if (reinterpret_cast<const TMt&>(cArray[i]).GetEqpId() == byEqpId) return i;
    }
    return -1;
}

// Only ids 1 to 192 have an address slot, at m_adwEqpIp[id - 1]; for example id 192 uses index
// 191, while 0 and 193 upwards are rejected.
bool ValidEqpId(u8 byId) { return byId >= 1 && byId <= CPeriTable::kMaxEqp; }

}  // namespace

// The constructor runs this, so every address starts at 0; the TV-wall poll parameters live in
// CTwPollParam and are not touched here.
void CPeriTable::ClearContent() {
    for (TplArray<TPeriEqpStatus>* pc : {&m_cRecorder, &m_cMixer, &m_cVmp, &m_cTvWall, &m_cHdu, &m_cBas, &m_cPrs, &m_cMTvWall}) {
        pc->RemoveAll();
    }
    m_cDcs.RemoveAll();
    m_dwDcsIp = 0;
    memset(m_adwEqpIp, 0, sizeof m_adwEqpIp);
}

// Sub type 12 is split by equipment id: for example id 5 goes to m_cMixer and id 20 to m_cHdu. Any
// sub type not listed gives null, and SetAt then drops the record without a message.
TplArray<TPeriEqpStatus>* CPeriTable::StoreArray(u8 bySubType, u8 byEqpId) {
    switch (bySubType) {
        case 1: return &m_cMixer;
        case 2: return &m_cVmp;
        case 3: return &m_cRecorder;
        case 4: return &m_cBas;
        case 5: return &m_cTvWall;
        case 7: return &m_cPrs;
        case 9: return &m_cMTvWall;
        case 10: case 13: case 14: case 15: return &m_cHdu;
        case 12: return byEqpId >= 1 && byEqpId <= 14 ? &m_cMixer : &m_cHdu;
        default: return nullptr;
    }
}

const TplArray<TPeriEqpStatus>* CPeriTable::FindArray(u8 bySubType) const {
    switch (bySubType) {
        case 1: return &m_cMixer;
        case 2: return &m_cVmp;
        case 3: return &m_cRecorder;
        case 4: return &m_cBas;
        case 5: return &m_cTvWall;
        case 7: return &m_cPrs;
        case 9: return &m_cMTvWall;
        case 10: case 13: case 14: return &m_cHdu;
        default: return nullptr;  // 12 and 15 are stored but never found
    }
}

// The total is taken before storing and leaves m_cHdu out of the sum. A record whose id is already
// present is always replaced, even when the total has reached kMaxEqp; only new records are
// refused.
void CPeriTable::SetAt(const TPeriEqpStatus& tStatus) {
    const u8 bySubType = tStatus.m_tEqp.GetSubType();
    const u8 byEqpId = tStatus.m_tEqp.GetEqpId();
    const int nCounted = m_cRecorder.GetCount() + m_cMixer.GetCount() + m_cVmp.GetCount() + m_cTvWall.GetCount() +
                         m_cBas.GetCount() + m_cPrs.GetCount() + m_cMTvWall.GetCount();
    TplArray<TPeriEqpStatus>* pcArray = StoreArray(bySubType, byEqpId);
    if (pcArray == nullptr) return;
    if (pcArray == &m_cHdu) {
        // Both volume traces are printed for every HDU report, including one that is then refused
        // because the table is full.
        CNmsPrint::Printf("HDU_VOL", kGbkHduVolume, byEqpId, 0, tStatus.m_abyStatus[kHduVolumeChn0 - 7]);
        CNmsPrint::Printf("HDU_VOL", kGbkHduVolume, byEqpId, 1, tStatus.m_abyStatus[kHduVolumeChn1 - 7]);
    }
    const int nPos = FindById(*pcArray, byEqpId);
    if (nPos >= 0) {
        (*pcArray)[nPos] = tStatus;
        return;
    }
    if (nCounted >= kMaxEqp) return;
    pcArray->Add(&tStatus, 1);
}

// The array is chosen by sub type only, and tOut is left untouched when no array or no id matches.
BOOL32 CPeriTable::GetAt(const TMt& tMt, TPeriEqpStatus& tOut) const {
    const TplArray<TPeriEqpStatus>* pcArray = FindArray(tMt.GetSubType());
    if (pcArray == nullptr) return 0;
    const int nPos = FindById(*pcArray, tMt.GetEqpId());
    if (nPos < 0) return 0;
    tOut = (*pcArray)[nPos];
    return 1;
}

// Ids outside 1 to 192 are ignored here, and GetEqpIP returns 0 for them, the same value as an
// address that was never set.
void CPeriTable::SetEqpIP(const TMt& tMt, u32 dwIp) {
    if (ValidEqpId(tMt.GetEqpId())) m_adwEqpIp[tMt.GetEqpId() - 1] = dwIp;
}

u32 CPeriTable::GetEqpIP(const TMt& tMt) const {
    return ValidEqpId(tMt.GetEqpId()) ? m_adwEqpIp[tMt.GetEqpId() - 1] : 0;
}

// Only the data-conference server with equipment id 1 has an address; every other id is ignored
// here and reads back as 0.
void CPeriTable::SetDcsIP(const TMt& tMt, u32 dwIp) {
    if (tMt.GetEqpId() == 1) m_dwDcsIp = dwIp;
}

u32 CPeriTable::GetDcsIP(const TMt& tMt) const { return tMt.GetEqpId() == 1 ? m_dwDcsIp : 0; }

// Unlike SetAt, DCS records have no capacity limit: a new id is always appended.
void CPeriTable::SetDcsStatus(const TPeriDcsStatus& tStatus) {
    const int nPos = FindById(m_cDcs, tStatus.m_tDcs.GetEqpId());
    if (nPos >= 0) {
        m_cDcs[nPos] = tStatus;
    } else {
        m_cDcs.Add(&tStatus, 1);
    }
}

BOOL32 CPeriTable::GetDcsStatus(const TMt& tMt, TPeriDcsStatus& tOut) const {
    const int nPos = FindById(m_cDcs, tMt.GetEqpId());
    if (nPos < 0) return 0;
    tOut = m_cDcs[nPos];
    return 1;
}

// Only seven kinds are listed; HDU and DCS records are not printed. The address is printed as a
// signed decimal of the stored u32.
void CPeriTable::PrintInfo() const {
    ModelConsolePrintf("\n===========================================\n");
    const struct {
        const TplArray<TPeriEqpStatus>* pcArray;
        const char* pszFormat;
    } kKinds[] = {
        {&m_cRecorder, "EqpId %d\tRecoder\t\t%s\tAlias = %s\tIP = %d\n"},
        {&m_cMixer, "EqpId %d\t\tMixer\t\t%s\tAlias = %s\tIP = %d\n"},
        {&m_cVmp, "EqpId %d\tVmper\t\t%s\tAlias = %s\tIP = %d\n"},
        {&m_cTvWall, "EqpId %d\tTvWall\t\t%s\tAlias = %s\tIP = %d\n"},
        {&m_cBas, "EqpId %d\tAdapter\t\t%s\tAlias = %s\tIP = %d\n"},
        {&m_cPrs, "EqpId %d\tPrsPerCher\t\t%s\tAlias = %s\tIP = %d\n"},
        {&m_cMTvWall, "EqpId %d\tVmpTvWall\t\t%s\tAlias = %s\tIP = %d\n"},
    };
    for (const auto& k : kKinds) {
        for (int i = 0; i < k.pcArray->GetCount(); ++i) {
            const TPeriEqpStatus& s = (*k.pcArray)[i];
            const std::string sAlias(FixedText(s.m_achAlias));
            ModelConsolePrintf(k.pszFormat, s.m_tEqp.GetEqpId(), s.m_byOnline != 0 ? "T" : "F", sAlias.c_str(),
                               static_cast<int>(GetEqpIP(s.m_tEqp)));
        }
    }
    ModelConsolePrintf("===========================================\n");
}

// ------------------------------------------------------------- TV-wall polls ----

void CTwPollParam::SetTwPollParam(const TTvWallPollParam& tParam) {
    const u8 byEqpId = tParam.m_tTvWall.GetEqpId();
    const u8 byChn = tParam.m_byChnIdx;
    // A nonzero poll state stores or replaces the channel's parameters, and state 0 deletes them.
    // For example eqp 3, channel 2 gives key 0x0302 = 770.
    if (tParam.m_byPollState != 0) {
        CNmsPrint::Printf("CTwPollParam", "Set PollInfo of Eqp:%d, Chn:%d, PollState:%d\n", byEqpId, byChn,
                          tParam.m_byPollState);
        m_mapParam[Key(byEqpId, byChn)] = tParam;
    } else {
        CNmsPrint::Printf("CTwPollParam", "Del PollInfo of Eqp:%d, Chn:%d\n", byEqpId, byChn);
        m_mapParam.erase(Key(byEqpId, byChn));
    }
}

void CTwPollParam::Clear(u8 byConfIdx) {
    if (byConfIdx == 0) {
        CNmsPrint::Printf("CTwPollParam", "Clear All PollInfo in Current Session!");
        m_mapParam.clear();
        return;
    }
    CNmsPrint::Printf("CTwPollParam", "Clear PollInfo of Conf %d in Current Session!", byConfIdx);
    // Entries are matched by the conference index inside each entry's TV-wall TMt, not by the key.
    std::erase_if(m_mapParam, [byConfIdx](const auto& kv) { return kv.second.m_tTvWall.GetConfIdx() == byConfIdx; });
}

BOOL32 CTwPollParam::GetChnPollParam(u16 wKey, TTvWallPollParam& tOut) const {
    memset(static_cast<void*>(&tOut), 0, 32);
    const auto it = m_mapParam.find(wKey);
    if (it == m_mapParam.end()) return 0;
    tOut = it->second;
    return 1;
}

u8 CTwPollParam::GetChnPollState(u16 wKey) const {
    const auto it = m_mapParam.find(wKey);
    return it == m_mapParam.end() ? 0 : it->second.m_byPollState;
}

// Terminals are appended channel by channel in ascending key order. Each channel contributes at
// most MAXNUM_CONF_MT entries, and a terminal polled on two channels appears twice.
void CTwPollParam::GetAllPollMt(std::vector<TMtPollParam>& vecOut) const {
    vecOut.clear();
    for (const auto& [wKey, tParam] : m_mapParam) {
        const int nNum = std::min<int>(tParam.m_byMtNum, MAXNUM_CONF_MT);
        vecOut.insert(vecOut.end(), tParam.m_atMtPollParam, tParam.m_atMtPollParam + nNum);
    }
}

// Only the same capped count of entries per channel is searched; the TMt comparison uses TMt's
// operator==.
BOOL32 CTwPollParam::IsMtInPollChn(const TMt& tMt) const {
    for (const auto& [wKey, tParam] : m_mapParam) {
        const int nNum = std::min<int>(tParam.m_byMtNum, MAXNUM_CONF_MT);
        for (int i = 0; i < nNum; ++i) {
            if (tParam.m_atMtPollParam[i].m_tMt == tMt) return 1;
        }
    }
    return 0;
}

void CTwPollParam::Print() const {
    for (const auto& [wKey, tParam] : m_mapParam) {
        ModelConsolePrintf("EqpId:%d,ChnId:%d,ConfIdx:%d,PollState:%d\n", tParam.m_tTvWall.GetEqpId(), tParam.m_byChnIdx,
                           tParam.m_tTvWall.GetConfIdx(), tParam.m_byPollState);
    }
}
