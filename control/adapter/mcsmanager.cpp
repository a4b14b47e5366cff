/*
 * Holds the adapter's four operation modules in process-wide atomic pointers, links sessions to
 * the slots of the shared control data, and provides CAdpCheck, which runs the usual checks of an
 * adapter call and logs under that call's name. CreateAllModule makes each missing module.
 * DestoryAllModule takes each pointer out with an exchange before destroying the module. A session
 * slot is free when its instance id is 0, and the texts in the shared slots are read and written
 * under the session's data lock. CAdpCheck steps return 0 to go on and the error code otherwise,
 * and the index is checked before the session.
 */
#include "control/adapter/mcsmanager.h"

#include <string.h>

#include <algorithm>

#include "control/adapter/pelmodlladp.h"
#include "control/session/mcu_session.h"

std::atomic<CMcsConnect*> CMcsManager::m_ConnectModule{nullptr};
std::atomic<CMcsConfOperation*> CMcsManager::m_ConfModule{nullptr};
std::atomic<CMcsMtOperation*> CMcsManager::m_MtModule{nullptr};
std::atomic<CMcsPeriOperation*> CMcsManager::m_PeriModule{nullptr};

namespace {

// A slot's text of at most `n` bytes, whether or not it is terminated.
std::string SlotText(const char* pch, size_t n) { return std::string(pch, strnlen(pch, n)); }

// nSize must be at least 1; the slot is zero-filled and at most nSize-1 bytes copied, so it stays
// terminated.
void CopySlotText(char* pchOut, size_t nSize, const std::string& str) {
    memset(pchOut, 0, nSize);
    memcpy(pchOut, str.data(), std::min(str.size(), nSize - 1));
}

template <typename T>
void Create(std::atomic<T*>& view) {
    // Only a null pointer is replaced; an existing module is kept.
    if (view.load() == nullptr) view.store(T::CreateModule());
}

template <typename T>
void Destroy(std::atomic<T*>& view) {
    // The exchange leaves null behind before DestroyModule runs, so a second call finds nothing to
    // destroy.
    if (T* p = view.exchange(nullptr)) p->DestroyModule();
}

}  // namespace

void CMcsManager::CreateAllModule() {
    Create(m_ConnectModule);
    Create(m_ConfModule);
    Create(m_MtModule);
    Create(m_PeriModule);
}

void CMcsManager::DestoryAllModule() {
    Destroy(m_ConnectModule);
    Destroy(m_ConfModule);
    Destroy(m_MtModule);
    Destroy(m_PeriModule);
}

// Returns the first slot whose instance id is 0; nIndex is written only when one is found.
bool CMcsConnect::MyGetNextFreeSession(int& nIndex) {
    std::lock_guard<std::recursive_mutex> guard(m_cConnectLock);
    if (g_ptCtrlData == nullptr) return false;
    for (int i = 0; i < MAX_MCU_SESSION; ++i) {
        if (g_ptCtrlData->m_acMcuSession[i].GetInsId() == 0) {
            nIndex = i;
            return true;
        }
    }
    return false;
}

// Each session gets its own port a fixed step from the start port. Example: with start P and step
// S, index 2 gives P + 2S, cut to 16 bits.
u16 CMcsConnect::GetIdlePort(int nIndex) {
    return static_cast<u16>(g_wStartIdelPort.load() + static_cast<u16>(nIndex) * DC_SESSION_PORT_STEP);
}

// True when any used slot's stored IP text equals the given text exactly; the stored text is read
// within its slot size.
bool CMcsConnect::isMcuConnect(const char* pchMcuIp, const char* pszFunc) {
    std::lock_guard<std::recursive_mutex> guard(m_cConnectLock);
    if (g_ptCtrlData == nullptr || pchMcuIp == nullptr) return false;
    for (int i = 0; i < MAX_MCU_SESSION; ++i) {
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[i];
        if (s.GetInsId() == 0) continue;
        // The session clears its texts under its data lock when it frees itself.
        s.LockData();
        const std::string strHeld = SlotText(g_ptCtrlData->m_aaszMcuIp[i], sizeof g_ptCtrlData->m_aaszMcuIp[i]);
        s.UnlockData();
        DCLog("[%s]\ng_ptCtrlData->m_aaszMcuIp ip = %s", pszFunc, strHeld.c_str());
        DCLog("[%s]\nconnectmcu ip = %s", pszFunc, pchMcuIp);
        if (strHeld == pchMcuIp) return true;
    }
    return false;
}

void CMcsConnect::FillTCtrlData(int i) {
    if (g_ptCtrlData == nullptr || i < 0 || i >= MAX_MCU_SESSION) return;
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[i];
    // The lock is taken before the instance id is checked, so the slot cannot be freed between the
    // check and the copies.
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    if (s.GetInsId() == 0) return;
    CopySlotText(g_ptCtrlData->m_aaszMcuIp[i], sizeof g_ptCtrlData->m_aaszMcuIp[i], m_strMcuIp);
    CopySlotText(g_ptCtrlData->m_aaszMcuName[i], sizeof g_ptCtrlData->m_aaszMcuName[i], m_strMcuName);
    CopySlotText(g_ptCtrlData->m_aaszUserName[i], sizeof g_ptCtrlData->m_aaszUserName[i], m_strUserName);
}

u16 CAdpCheck::NullPtr(const void* p, const char* pszArgName) const {
    if (p != nullptr) return 0;
    DCLog("[%s]%s: NULL PTR!\n", m_pszFunc, pszArgName);
    return DC_ERR_NULL_PTR;
}

u16 CAdpCheck::Index(int nIndex, EmIndexText eText) const {
    // The unsigned compare rejects negative indexes too; the enum only picks the wording of the
    // log.
    if (static_cast<u32>(nIndex) < static_cast<u32>(MAX_MCU_SESSION)) return 0;
    switch (eText) {
        case kIndexWithValue:
            DCLog("[%s] the nIndex InValid(%d)\n", m_pszFunc, nIndex);
            break;
        case kIndexBang:
            DCLog("[%s] the nIndex InValid!\n", m_pszFunc);
            break;
        case kIndexPlain:
            DCLog("[%s] the nIndex InValid\n", m_pszFunc);
            break;
    }
    return DC_ERR_INVALID_INDEX;
}

u16 CAdpCheck::Usable(int nIndex, EmSessionText eText) {
    // Cleared first so a failed check never leaves an earlier session behind.
    m_pcSession = nullptr;
    if (g_ptCtrlData != nullptr && static_cast<u32>(nIndex) < static_cast<u32>(MAX_MCU_SESSION) &&
        g_ptCtrlData->m_acMcuSession[nIndex].GetInsId() != 0) {
        m_pcSession = &g_ptCtrlData->m_acMcuSession[nIndex];
        return 0;
    }
    switch (eText) {
        case kSessionBang:
            DCLog("[%s] the McuSession isn't usefully!", m_pszFunc);
            break;
        case kSessionNewLine:
            DCLog("[%s] the McuSession isn't usefully\n", m_pszFunc);
            break;
        case kSessionPlain:
            DCLog("[%s] the McuSession isn't usefully", m_pszFunc);
            break;
    }
    return DC_ERR_SESSION_UNUSABLE;
}

// Index before usability, so an out-of-range index gives DC_ERR_INVALID_INDEX and no session
// message.
u16 CAdpCheck::Session(int nIndex, EmIndexText eIndex, EmSessionText eSession) {
    if (u16 w = Index(nIndex, eIndex)) return w;
    return Usable(nIndex, eSession);
}

u16 CAdpCheck::LookUp(u32 dwRet, const char* pszFormat) const {
    if (dwRet == 0) return 0;
    // pszFormat must take the call name and then the code.
    DCLog(pszFormat, m_pszFunc, dwRet);
    return static_cast<u16>(dwRet);
}

// Checks the session, then looks up the conference; a look-up error is logged with pszLookUp and
// returned.
u16 CAdpCheck::SessionConf(const char* pchConfE164ID, CConf& cConf, int nIndex, const char* pszLookUp) {
    if (u16 w = Session(nIndex)) return w;
    return LookUp(CMcsConfHandle::GetConf(pchConfE164ID, cConf, nIndex), pszLookUp);
}

u16 CAdpCheck::SessionConfMt(const char* pchConfE164ID, const DCTMtInfo* ptMtInfo, CConfId& cConfId, TMt& tMt,
                             int bOnline, int nIndex, const char* pszLookUp) {
    if (u16 w = Session(nIndex)) return w;
    return LookUp(CMcsConfHandle::GetConfAndMt(pchConfE164ID, cConfId, ptMtInfo, tMt, bOnline, nIndex, m_pszFunc),
                  pszLookUp);
}

// A nonzero code is logged with pszFormat and returned cut to 16 bits; zero logs the end of the
// call through Over and returns 0.
u16 CAdpCheck::Done(u32 dwRet, const char* pszFormat) const {
    if (dwRet != 0) {
        DCLog(pszFormat, m_pszFunc, dwRet);
        return static_cast<u16>(dwRet);
    }
    return Over();
}

u16 CAdpCheck::Over() const {
    DCLog("[%s] is over\n\n", m_pszFunc);
    return 0;
}
