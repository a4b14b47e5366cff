/*
 * Implements the one adapter object behind all four views and its link to the application. Each
 * view's CreateModule returns the same object, counting every handout after the first, and
 * DestroyModule deletes it once the count is back at zero. ConnectMcsServerReq registers
 * McsNotify, claims a session slot and stores the application's handler. Reports from the MCU (a
 * connect answer, a disconnect) then pass through CallBack to that handler. Per-session,
 * per-channel monitor receivers and callback slots are emptied under g_lock, on a disconnect and
 * when the adapter is destroyed.
 */
#include "control/adapter/pelmodlladp.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "control/model/call_addr.h"
#include "control/session/mcu_session.h"

CMcsAdp* CMcsAdp::m_cMcsAdp = nullptr;
u32 CMcsAdp::m_dwCount = 0;
std::shared_mutex CMcsAdp::s_tAdpLock;
CMcsCBHandlerImpl g_cbhandler;
// Holds the value SetStartMointorPort stores; 0 until it is called.
std::atomic<u16> g_wStartIdelPort{0};

namespace {


// The adapter, built on the first request of a view.
CMcsAdp* GetOrCreateAdp() {
    // The first call builds the object and leaves the count at 0; each later call adds one. Four
    // views created gives a count of 3.
    if (CMcsAdp::m_cMcsAdp != nullptr) {
        ++CMcsAdp::m_dwCount;
    } else {
        CMcsAdp::m_cMcsAdp = new CMcsAdp();
    }
    return CMcsAdp::m_cMcsAdp;
}

}  // namespace

// Loads the application's function pointer atomically; without one the event gets kNoCallBack.
u32 CMcsCBHandlerImpl::CBHandle(u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex) {
    PDCEventCallBack pf = m_pfCallBack.load();
    return pf != nullptr ? pf(dwEvent, dwData, dwLen, dwIndex) : kNoCallBack;
}

CMcsConnect* CMcsConnect::CreateModule() { return GetOrCreateAdp(); }
CMcsConfOperation* CMcsConfOperation::CreateModule() { return GetOrCreateAdp(); }
CMcsMtOperation* CMcsMtOperation::CreateModule() { return GetOrCreateAdp(); }
CMcsPeriOperation* CMcsPeriOperation::CreateModule() { return GetOrCreateAdp(); }

CMcsAdp* CMcsAdp::s_pcFrameAdp = nullptr;

// Zeroes every receiver pointer and callback slot and records this object in s_pcFrameAdp, all
// under g_lock.
CMcsAdp::CMcsAdp() {
    std::lock_guard<std::mutex> guard(g_lock);
    memset(m_apcMonitorRcv, 0, sizeof m_apcMonitorRcv);
    memset(m_atMonitorCb, 0, sizeof m_atMonitorCb);
    s_pcFrameAdp = this;
}

CMcsAdp::~CMcsAdp() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Clears s_pcFrameAdp only if it still names this object, so a newer adapter's
        // registration survives.
        if (s_pcFrameAdp == this) s_pcFrameAdp = nullptr;
    }
    ClearParam();
}

// With a count of 3, the first three calls only decrement it; the fourth deletes the object and
// clears m_cMcsAdp under the exclusive s_tAdpLock.
void CMcsAdp::DestroyModule() {
    if (m_dwCount != 0) {
        --m_dwCount;
        return;
    }
    std::unique_lock<std::shared_mutex> guard(s_tAdpLock);
    m_cMcsAdp = nullptr;
    delete this;
}

// The receiver is detached under g_lock and deleted after that lock is released, with m_tRcvLock
// still held for the whole step.
void CMcsAdp::ClearMonitor(int nIndex, int nChannel) {
    std::lock_guard<std::mutex> rcv(m_tRcvLock);
    CVorlaneRcv* pcRcv = nullptr;
    {
        // Slot first, so no frame reaches the application's callback once this returns.
        std::lock_guard<std::mutex> guard(g_lock);
        m_atMonitorCb[nIndex][nChannel] = TCbInfo{};
        pcRcv = m_apcMonitorRcv[nIndex][nChannel];
        m_apcMonitorRcv[nIndex][nChannel] = nullptr;
    }
    delete pcRcv;
}

void CMcsAdp::ClearParam() {
    for (int i = 0; i < DC_MAX_SESSION; ++i) {
        for (int c = 0; c < DC_MAX_MONITOR_CHANNEL; ++c) ClearMonitor(i, c);
    }
}

u16 CMcsAdp::SetStartMointorPort(u16 wPort) {
    g_wStartIdelPort.store(wPort);
    return 0;
}

u16 CMcsAdp::ConnectMcsServerReq(const char* pchServerIP, const char* pchUserName, const char* pchPwd,
                                 CMcsCBHandler* pcHandler, int& nIndex) {
    static constexpr const char* kFunc = "CMcsAdp::ConnectMcsServerReq";
    // The notification callback is registered even when the checks below refuse the request.
    SetPelmodllCallBack(&CMcsAdp::McsNotify);
    CAdpCheck c(kFunc);
    if (u16 w = c.NullPtr(pchServerIP, "pchServerIP")) return w;
    if (u16 w = c.NullPtr(pchUserName, "pchUserName")) return w;
    if (u16 w = c.NullPtr(pchPwd, "pchPwd")) return w;
    if (CCallAddr::IsValidIpV4(pchServerIP) != 1) {
        c.Log("[%s]IP address is not available(pchServerIP)!\n");
        return DC_ERR_INVALID_IP;
    }
    // The password never reaches a log output.
    c.Log("[%s]\npchServerIP: %s, pchUserName: %s, \npchPwd: %s", pchServerIP, pchUserName, "******");
    // These are what FillTCtrlData copies into the claimed slot. They are stored before the
    // duplicate and slot checks, so a refused request still overwrites them.
    m_strMcuIp = pchServerIP;
    m_strUserName = pchUserName;
    // A refusal before a slot is claimed leaves nIndex at -1.
    nIndex = -1;
    // A second connection to an address already held by a claimed slot is refused.
    if (isMcuConnect(pchServerIP, kFunc)) {
        c.Log("[%s]\nthe Mcu has already connected");
        return DC_ERR_MCU_CONNECTED;
    }
    if (!MyGetNextFreeSession(nIndex)) {
        c.Log("[%s]MCS is no idle McuSession!");
        return DC_ERR_NO_IDLE_SESSION;
    }
    const u16 wPort = GetIdlePort(nIndex);
    if (wPort == 0) {
        c.Log("[%s]no idle port!");
        return DC_ERR_NO_IDLE_PORT;
    }
    // The handler and the slot's login-failure flag are set before the session is created, so the
    // first reports find them.
    m_pcCBHandler.store(pcHandler);
    m_abLoginFailReported[nIndex].store(false);
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[nIndex];
    if (u16 w = s.Create(wPort, nIndex, DC_CONSOLE_TYPE_MCS)) {
        c.Log("[%s]create Session failed, wRet: %d!", static_cast<int>(w));
        return DC_ERR_CREATE_SESSION;
    }
    u32 dwReserved = 0;
    // The user name is passed for two parameters.
    if (u16 w = s.ConnectMcuReq(pchServerIP, DC_MCU_PORT, pchUserName, pchUserName, pchPwd, dwReserved)) {
        c.Log("[%s]Request connecting MCS service failed, wRet: %u!", static_cast<unsigned>(w));
        return w;
    }
    FillTCtrlData(nIndex);
    return c.Over();
}

u16 CMcsAdp::DisconnectMcsServerReq(int nIndex) {
    CAdpCheck c("CMcsAdp::DisconnectMcsServerReq");
    if (u16 w = c.Session(nIndex)) return w;
    // A non-zero code from the session is returned without a log line.
    if (u16 w = c.GetSession().DisconnectMcuReq()) return w;
    return c.Over();
}

u32 CMcsAdp::CallBack(const char* pszFunc, u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex) {
    CMcsCBHandler* pcHandler = m_pcCBHandler.load();
    if (pcHandler == nullptr) {
        DCLog("[%s]no application handler, event %u of session %u dropped", pszFunc, dwEvent, dwIndex);
        return CMcsCBHandlerImpl::kNoCallBack;
    }
    return pcHandler->CBHandle(dwEvent, dwData, dwLen, dwIndex);
}

u32 CMcsAdp::OnConnectRes(unsigned long dwParam, u32 dwEventId, u32 dwIndex) {
    CAdpCheck c("CMcsAdp::OnConnectRes");
    const auto* ptParam = reinterpret_cast<const tagMcsParam*>(dwParam);
    if (u16 w = c.NullPtr(ptParam, "ptMcsParam")) return w;
    // The staged body starts with the session index; without one the report's index serves.
    u32 dwSession = dwIndex;
    // The index is copied with memcpy, so the body need not be aligned. A body shorter than 4
    // bytes leaves the report's own index.
    if (ptParam->m_pbyMsgBody != nullptr && ptParam->m_dwBodyLen >= sizeof(u32)) {
        memcpy(&dwSession, ptParam->m_pbyMsgBody, sizeof dwSession);
    }
    c.Log("[%s]nIndex: %u", dwSession);
    // Only the ack maps to the application's ack; any other event becomes a nack.
    const u32 dwEvent = dwEventId == MCS_DISP_CONNECT_ACK ? MCS_APP_CONNECT_ACK : MCS_APP_CONNECT_NACK;
    const u32 dwRet = CallBack(c.Func(), dwEvent, 0, 0, dwSession);
    // Only the low 16 bits count: a return of 0x00010000 is success.
    if ((dwRet & 0xFFFF) != 0) {
        c.Log("[%s]wRet: %u", dwRet & 0xFFFF);
        return DC_ERR_CONNECT_REFUSED;
    }
    return c.Over();
}

u32 CMcsAdp::OnMcuHuxDisconnect(unsigned long dwParam, u32 dwIndex) {
    (void)dwIndex;
    CAdpCheck c("CMcsAdp::OnMcuHuxDisconnect");
    const auto* ptParam = reinterpret_cast<const tagMcsParam*>(dwParam);
    if (u16 w = c.NullPtr(ptParam, "ptMcuParam")) return w;
    if (u16 w = c.NullPtr(ptParam->m_pbyMsgBody, "ptMcuParam->m_pbyMsgBody")) return w;
    // A body too short for the session index is refused like a missing one.
    if (ptParam->m_dwBodyLen < sizeof(u32)) {
        c.Log("[%s]ptMcuParam->m_dwBodyLen: %u too short!\n", ptParam->m_dwBodyLen);
        return DC_ERR_NULL_PTR;
    }
    u32 dwSession = 0;
    memcpy(&dwSession, ptParam->m_pbyMsgBody, sizeof dwSession);
    char achName[64] = {};
    const char* pchName = reinterpret_cast<const char*>(ptParam->m_pbyMsgBody) + sizeof(u32);
    // The name is read within the body and within 63 bytes, so achName stays terminated. A 10-byte
    // body yields at most 6 name bytes.
    const size_t nNameLen = strnlen(pchName, std::min<size_t>(sizeof achName - 1, ptParam->m_dwBodyLen - sizeof(u32)));
    memcpy(achName, pchName, nNameLen);
    if (g_ptCtrlData == nullptr) {
        c.Log("[%s]g_ptCtrlData: NULL PTR!\n");
        return DC_ERR_NULL_PTR;
    }
    if (u16 w = c.Index(static_cast<int>(dwSession))) return w;
    // Monitors are cleared before the application hears of the disconnect, so no frame callback
    // follows the notification.
    for (int nChannel = 0; nChannel < DC_MAX_MONITOR_CHANNEL; ++nChannel) {
        ClearMonitor(static_cast<int>(dwSession), nChannel);
    }
    // The length fits the u8 cast because the name is at most 63 bytes.
    CallBack(c.Func(), MCS_APP_DISCONNECT_NOTIF, reinterpret_cast<unsigned long>(achName),
             static_cast<u8>(nNameLen), dwSession);
    return c.Over();
}
