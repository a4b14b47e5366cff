// Session queries: deep copies of the mirrored tables for the application and the debug
// commands, each made under the data lock (a scoped guard, so a copy that throws still
// releases it).  A null destination is refused before the lock is taken.
#include <string.h>

#include <mutex>

#include "control/session/mcu_session.h"

namespace {

typedef std::lock_guard<std::recursive_mutex> TDataGuard;

// The first slot in use of one half of the template/schedule table with that id.
const CTemSchConf* FindTemSch(const CConfTemSchTable& cTable, int nFirst, const CConfId& cId) {
    for (int i = nFirst; i < nFirst + CConfTemSchTable::kHalf; ++i) {
        const CTemSchConf& c = cTable.m_atTemSchConf[i];
        if (c.m_dwInUse != 0 && c.m_tConfInfo.m_cConfId == cId) return &c;
    }
    return nullptr;
}

}  // namespace

u16 CMcuSession::GetConfTable(CConfTable* pcOut) {
    if (pcOut == nullptr) return PELMO_ERR_BAD_ARG;
    TDataGuard data(m_tDataLock);
    *pcOut = m_cConfTable;
    return PELMO_OK;
}

u16 CMcuSession::GetConf(const CConfId& cId, CConf& cOut) {
    int nFound = 0;
    {
        TDataGuard data(m_tDataLock);
        nFound = m_cConfTable.GetAt(cId, cOut);
    }
    if (nFound) return PELMO_OK;
    cOut.SetNull();
    return PELMO_ERR_BAD_ARG;
}

u16 CMcuSession::GetConfByE164(const char* pszE164, CConf& cOut) {
    if (pszE164 == nullptr) return PELMO_ERR_BAD_ARG;
    TDataGuard data(m_tDataLock);
    // Free slots hold stale or empty records: only conferences in use can match.
    for (int i = 0; i < CConfTable::kMaxConf; ++i) {
        if (m_cConfTable.m_abyInUse[i] == 0) continue;
        const CConf& c = m_cConfTable.m_acConf[i];
        if (FixedText(c.m_tConfInfo.m_achConfE164) == pszE164) {
            cOut = c;
            return PELMO_OK;
        }
    }
    return PELMO_ERR_BAD_ARG;
}

u16 CMcuSession::GetConfTemSchTable(CConfTemSchTable* pcOut) {
    if (pcOut == nullptr) return PELMO_ERR_BAD_ARG;
    TDataGuard data(m_tDataLock);
    *pcOut = m_cConfTemSchTable;
    return PELMO_OK;
}

u16 CMcuSession::GetConfTempByConfId(const CConfId& cId, CTemSchConf& cOut) {
    TDataGuard data(m_tDataLock);
    const CTemSchConf* pc = FindTemSch(m_cConfTemSchTable, 0, cId);
    if (pc == nullptr) return PELMO_ERR_BAD_ARG;
    cOut = *pc;
    return PELMO_OK;
}

u16 CMcuSession::GetScheduleConfByConfId(const CConfId& cId, CTemSchConf& cOut) {
    TDataGuard data(m_tDataLock);
    const CTemSchConf* pc = FindTemSch(m_cConfTemSchTable, CConfTemSchTable::kHalf, cId);
    if (pc == nullptr) return PELMO_ERR_BAD_ARG;
    cOut = *pc;
    return PELMO_OK;
}

u16 CMcuSession::GetPeriTable(CPeriTable* pcOut) {
    if (pcOut == nullptr) return PELMO_ERR_BAD_ARG;
    TDataGuard data(m_tDataLock);
    *pcOut = m_cPeriTable;
    return PELMO_OK;
}

u16 CMcuSession::GetMcu(tagMcuExt* ptOut) {
    if (ptOut == nullptr) return PELMO_ERR_BAD_ARG;
    TDataGuard data(m_tDataLock);
    memcpy(static_cast<void*>(ptOut), static_cast<const tagMcuExt*>(&m_cMcuCfg), sizeof(tagMcuExt));
    return PELMO_OK;
}

u16 CMcuSession::GetAddrBook(CMcuAddrBook* pcOut) {
    if (pcOut == nullptr) return PELMO_ERR_BAD_ARG;
    TDataGuard data(m_tDataLock);
    *pcOut = m_cAddrBook;
    return PELMO_OK;
}

u16 CMcuSession::GetUserManage(CUserManage* pcOut) {
    if (pcOut == nullptr) return PELMO_ERR_BAD_ARG;
    TDataGuard data(m_tDataLock);
    *pcOut = m_cUserManage;
    return PELMO_OK;
}

u16 CMcuSession::GetVcsUserManage(CVcsUserManage* pcOut) {
    if (pcOut == nullptr) return PELMO_ERR_BAD_ARG;
    TDataGuard data(m_tDataLock);
    *pcOut = m_cVcsUserManage;
    return PELMO_OK;
}

u16 CMcuSession::GetRecFileList(TplArray<tagRecFileInfo>& cOut) {
    TDataGuard data(m_tDataLock);
    // Room for exactly the session's lists, zero-filled, then the copies.
    cOut = m_tRecFileList;
    return PELMO_OK;
}
