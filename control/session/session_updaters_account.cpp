// Updaters of the MCU's console accounts (users and user groups), of the MCU's own id
// and of its peripherals (recorders into the registry, compositor aliases of the
// conferences), and the copy of the TV-wall poll parameters.  Counts from a body are bounded by the
// whole records the body holds.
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
