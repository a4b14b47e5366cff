// Updaters of the MCU's console accounts (users and user groups), of the MCU's own id
// and of its peripherals (recorders into the registry, compositor aliases of the
// conferences), the MCU's status and the copy of the TV-wall poll parameters.  Counts from a
// body are bounded by the whole records the body holds and by the room of their target.
#include <string.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "control/session/mcu_session.h"

namespace {

constexpr u32 kMcsAppId = 75;
constexpr u8 kEqpTypeVmp = 2;
constexpr u8 kEqpTypeRecorder = 3;

// The platform message as a service message (a short one prints and stays empty).
std::unique_ptr<CServMsg> ServMsgOf(const CMessage* pcMsg) {
    if (pcMsg == nullptr) return std::make_unique<CServMsg>();
    return std::make_unique<CServMsg>(pcMsg->content, pcMsg->length);
}

// Whole records of size dwSize after dwHead bytes, at most the claimed count.
u32 RecordsInBody(u32 dwClaimed, u32 dwBodyLen, u32 dwHead, u32 dwSize) {
    if (dwBodyLen < dwHead) return 0;
    return std::min(dwClaimed, (dwBodyLen - dwHead) / dwSize);
}

template <typename TUser, typename TTable>
void StoreUsers(const u8* pbyRecords, u32 dwNum, TTable& cTable) {
    for (u32 i = 0; i < dwNum; ++i) {
        TUser tUser;
        memcpy(static_cast<void*>(&tUser), pbyRecords + i * sizeof(TUser), sizeof(TUser));
        cTable.SetUser(tUser);
    }
}

}  // namespace

u32 CMcuSession::UpdateUserTable(const CMessage* pcMsg) {
    std::unique_ptr<CServMsg> pcServ = ServMsgOf(pcMsg);
    const u8* pbyBody = pcServ->GetMsgBody();
    const u32 dwLen = pcServ->GetMsgBodyLen();
    if (dwLen < 3 || pbyBody[2] == 0) return 0;
    const bool bConsole = m_dwMcuAppId == kMcsAppId;
    const u32 dwSize = bConsole ? sizeof(CExUsrInfo) : sizeof(CVCSUsrInfo);
    const u32 dwNum = RecordsInBody(pbyBody[2], dwLen, 3, dwSize);
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    if (bConsole) {
        StoreUsers<CExUsrInfo>(pbyBody + 3, dwNum, m_cUserManage);
    } else {
        StoreUsers<CVCSUsrInfo>(pbyBody + 3, dwNum, m_cVcsUserManage);
    }
    return 0;
}

void CMcuSession::UpdateUserGroupTable(const CMessage* pcMsg) {
    std::unique_ptr<CServMsg> pcServ = ServMsgOf(pcMsg);
    const u8* pbyBody = pcServ->GetMsgBody();
    const u32 dwLen = pcServ->GetMsgBodyLen();
    if (dwLen < 1) return;
    const u32 dwNum = RecordsInBody(pbyBody[0], dwLen, 1, sizeof(TUsrGrpInfo));
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    CUserGroupTable& cGroups = m_dwMcuAppId == kMcsAppId ? static_cast<CUserGroupTable&>(m_cUserManage)
                                                         : static_cast<CUserGroupTable&>(m_cVcsUserManage);
    for (u32 i = 0; i < dwNum; ++i) {
        TUsrGrpInfo tGroup;
        memcpy(static_cast<void*>(&tGroup), pbyBody + 1 + i * sizeof(TUsrGrpInfo), sizeof tGroup);
        if (tGroup.m_byGrpId != 0) cGroups.AddUserGroup(tGroup);
    }
}

void CMcuSession::SetMcuCfg(const TMt& tMt) { m_cMcuCfg.m_tMcu = tMt; }

namespace {

// The status body as the MCU packs it: offsets of its fields.
namespace wire {
constexpr u32 kPeriEqpNum = 6;
constexpr u32 kPeriEqp = 7;         // 140 TMts
constexpr u32 kPeriEqpState = 847;  // 140 bytes
constexpr u32 kPeriEqpIp = 987;     // 140 u32
constexpr u32 kDcsNum = 1547;
constexpr u32 kDcs = 1548;  // TMt
constexpr u32 kDcsState = 1554;
constexpr u32 kDcsIp = 1555;
constexpr u32 kOngoingConf = 1559;
constexpr u32 kScheduleConf = 1560;
constexpr u32 kAllJoinedMt = 1561;
constexpr u32 kRegedGk = 1563;
constexpr u32 kReserved = 1564;  // u16
constexpr u32 kMSConflictEntityId = 1566;
constexpr u32 kMSConflictType = 1567;
constexpr u32 kMpNum = 1568;
constexpr u32 kH323MtAdpNum = 1569;
constexpr u32 kNPlusState = 1570;
constexpr u32 kNPlusReplacedMcu = 1571;
constexpr u32 kMcuConfiged = 1575;
constexpr u32 kConfigFileState = 1576;
constexpr u32 kStatusFlags = 1577;
constexpr u32 kRunningTime = 1581;
constexpr u32 kHdiAccessMt = 1585;
constexpr u32 kPcMtAccess = 1587;
constexpr u32 kExtValue = 1589;
static_assert(kExtValue + 2 == CMcuSession::kMcuStatusLen);
}  // namespace wire

constexpr u32 kTMtSize = sizeof(TMt);
constexpr u32 kExtEntrySize = kTMtSize + 1 + 4;  // TMt, state byte, u32 address

// A field copied from the body as it lies there (network order kept).
template <typename T>
void Take(T& tField, const u8* pbyFrom) {
    memcpy(static_cast<void*>(&tField), pbyFrom, sizeof tField);
}

u16 ExtValue(const u8* pbyStatus) {
    return static_cast<u16>((pbyStatus[wire::kExtValue] << 8) | pbyStatus[wire::kExtValue + 1]);
}

// nNum entries (TMts, state bytes and u32 addresses, each list in a run of its own) into
// places nFirst.. of the kept lists.
void TakePeriEqps(TMcuStatus& t, int nFirst, const u8* pbyEqp, const u8* pbyState, const u8* pbyIp, int nNum) {
    for (int i = 0; i < nNum; ++i) {
        memcpy(t.m_abyPeriEqp[nFirst + i], pbyEqp + i * kTMtSize, kTMtSize);
        t.m_abyPeriEqpState[nFirst + i] = pbyState[i];
        Take(t.m_adwPeriEqpIp[nFirst + i], pbyIp + 4 * i);
    }
}

}  // namespace

u16 CMcuSession::UpdateMcuStatus(const u8* pbyStatus, u32 dwStatusLen, const u8* pbyExt, u32 dwExtLen, int nExtended) {
    TMcuStatus& t = m_cMcuCfg.m_tStatus;
    // A short body reads as zero-padded; bytes past the layout are not read.
    u8 abyStatus[kMcuStatusLen] = {};
    if (pbyStatus != nullptr) memcpy(abyStatus, pbyStatus, std::min(dwStatusLen, kMcuStatusLen));
    const u8* b = abyStatus;

    if (nExtended == 0) {
        if (pbyStatus == nullptr) return t.m_wExtValue;
        // A status body carries 140 entries; a larger count would name entries it does not hold.
        t.m_byPeriEqpNum = std::min<u8>(b[wire::kPeriEqpNum], TMcuStatus::kMsgPeriEqp);
        TakePeriEqps(t, 0, b + wire::kPeriEqp, b + wire::kPeriEqpState, b + wire::kPeriEqpIp, TMcuStatus::kMsgPeriEqp);
        t.m_byDcsNum = b[wire::kDcsNum];
        Take(t.m_abyDcs, b + wire::kDcs);
        t.m_byDcsState = b[wire::kDcsState];
        Take(t.m_dwDcsIp, b + wire::kDcsIp);
        t.m_byOngoingConfNum = b[wire::kOngoingConf];
        t.m_byScheduleConfNum = b[wire::kScheduleConf];
        Take(t.m_wAllJoinedMtNum, b + wire::kAllJoinedMt);
        t.m_byRegedGk = b[wire::kRegedGk];
        Take(t.m_wReserved3, b + wire::kReserved);
        t.m_byMSConflictEntityId = b[wire::kMSConflictEntityId];
        t.m_byMSConflictType = b[wire::kMSConflictType];
        t.m_byMpNum = b[wire::kMpNum];
        t.m_byH323MtAdpNum = b[wire::kH323MtAdpNum];
        t.m_byNPlusState = b[wire::kNPlusState];
        Take(t.m_dwNPlusReplacedMcu, b + wire::kNPlusReplacedMcu);
        t.m_byMcuConfiged = b[wire::kMcuConfiged];
        t.m_byConfigFileState = b[wire::kConfigFileState];
        Take(t.m_dwStatusFlags, b + wire::kStatusFlags);
        Take(t.m_dwPersistantRunningTime, b + wire::kRunningTime);
        Take(t.m_wHdiAccessMtNum, b + wire::kHdiAccessMt);
        Take(t.m_wPcMtAccessNum, b + wire::kPcMtAccess);
        t.m_wExtValue = ExtValue(b);
        return t.m_wExtValue;
    }

    if (pbyExt == nullptr || dwExtLen < 1 || dwExtLen - 1 < pbyExt[0] * kExtEntrySize) {
        m_dwDroppedBodies.fetch_add(1);
    } else {
        // The kept list holds 192; entries past it are dropped.
        const int nNum = pbyExt[0];
        const int nHave = std::min<int>(t.m_byPeriEqpNum, TMcuStatus::kMaxPeriEqp);
        const int nTake = std::min(nNum, TMcuStatus::kMaxPeriEqp - nHave);
        const u8* pbyEqp = pbyExt + 1;
        TakePeriEqps(t, nHave, pbyEqp, pbyEqp + nNum * kTMtSize, pbyEqp + nNum * (kTMtSize + 1), nTake);
        t.m_byPeriEqpNum = static_cast<u8>(nHave + nTake);
    }
    if (pbyStatus != nullptr) t.m_wExtValue = ExtValue(b);
    return t.m_wExtValue;
}

u16 CMcuSession::GetTwPollParam(CTwPollParam* pcOut) {
    if (pcOut == nullptr) return PELMO_ERR_BAD_ARG;
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    *pcOut = m_cTwPollParam;
    return PELMO_OK;
}

void CMcuSession::UpdatePeriStatus(const TPeriEqpStatus* ptStatus) {
    if (ptStatus == nullptr) return;
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    m_cPeriTable.SetAt(*ptStatus);
    if (ptStatus->m_tEqp.GetSubType() != kEqpTypeRecorder) return;
    // A recorder becomes a device of the registry, which replaces one with the same tag.
    auto pcDvc = std::make_unique<CRecPlayDvc>();
    pcDvc->SetOnline(ptStatus->m_byOnline);
    const std::string sAlias(FixedText(ptStatus->m_achAlias));
    pcDvc->SetAlias(sAlias.c_str());
    UDvcTag tTag;
    tTag.m_tMt = ptStatus->m_tEqp;
    tTag.m_tMt.SetMainType(TYPE_MT);
    tTag.m_tMt.SetSubType(0);
    pcDvc->SetDvcTag(tTag);
    pcDvc->Init(ptStatus->RecStatus());
    m_cRecorderMgr.SetRecDvc(pcDvc.release());
}

void CMcuSession::UpdateVmpInfo(const TPeriEqpStatus* ptStatus, TplArray<TPeriEqpStatus>& cVmpList) {
    if (ptStatus == nullptr || ptStatus->m_tEqp.GetSubType() != kEqpTypeVmp || ptStatus->m_abyStatus[0] == 0) return;
    const std::string sAlias(FixedText(ptStatus->m_achAlias));
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    u32 adwSN[CConfTable::kMaxConf] = {};
    if (!m_cConfTable.GetAllConfSN(adwSN, CConfTable::kMaxConf)) return;
    for (int i = 0; i < m_cConfTable.GetCount(); ++i) {
        if (!m_cConfTable.IsExist(adwSN[i])) continue;
        CConf* pcConf = m_cConfTable[adwSN[i]];
        if (pcConf->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx != ptStatus->m_tEqp.GetConfIdx()) continue;
        pcConf->UpdateVmpEqpAlias(sAlias.c_str(), ptStatus->m_tEqp.GetEqpId(), cVmpList);
        return;
    }
}
