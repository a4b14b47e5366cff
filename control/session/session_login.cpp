// Connect and login, the user's disconnect, node loss and the backup MCU.
#include <arpa/inet.h>
#include <string.h>

#include <chrono>
#include <memory>

#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "hux/include/hux_bind.h"

namespace {

// Connect timeouts handed to HuxConnectTcpNode are 10 s for the master and 3 s for each backup
// attempt. kBackupLoginMs arms TIMER_REG_BAKMCU once a backup login is posted.
constexpr u32 kMasterConnectMs = 10000;
constexpr u32 kBackupConnectMs = 3000;
constexpr u32 kBackupLoginMs = 6000;
// 155 bytes: a 77-byte half at offset 0 (its last field is the u16 at 75..76), a marker byte at
// 77, and the second half at 78..154.
constexpr size_t kLoginRecordSize = 155;

// Prints only while s_bPrtMcuMsg is set and HuxPrintf is bound; bFile passes 1 or 0 as HuxPrintf's
// second argument.
template <typename... A>
void Printf(bool bFile, const char* pszFormat, A... args) {
    if (!CMcuSession::s_bPrtMcuMsg.load()) return;
    if (auto print = HUX_BOUND(HuxPrintf)) print(1, bFile ? 1 : 0, pszFormat, args...);
}

// Zero-fills all 32 bytes and copies at most 31, so the last byte always stays a terminator and a
// null input gives an empty name. BuildLoginRecord relies on this padding when it copies 31 bytes.
void CopyText(char (&achOut)[32], const char* pszIn) {
    memset(achOut, 0, sizeof achOut);
    if (pszIn != nullptr) strncpy(achOut, pszIn, sizeof achOut - 1);
}

std::string Dotted(u32 dwHostIp) {
    in_addr a{};
    a.s_addr = htonl(dwHostIp);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Big-endian whatever the host order: Put32(p, 0x0A000001) writes 0A 00 00 01.
void Put16(u8* p, u16 w) { p[0] = static_cast<u8>(w >> 8), p[1] = static_cast<u8>(w); }
void Put32(u8* p, u32 dw) { Put16(p, static_cast<u16>(dw >> 16)), Put16(p + 2, static_cast<u16>(dw)); }

}  // namespace

// Takes the post lock because PostMsgToMcu merges and reads m_tHeadInfo under it. Only the low 8
// bits become the instance, so 0x105 gives 5.
void CMcuSession::SetMcuSrcId(u32 dwSrcId) {
    std::lock_guard<std::mutex> post(m_tPostLock);
    m_dwMcuSrcId = dwSrcId;
    m_tHeadInfo.SetInstance(static_cast<u8>(dwSrcId));
}

// The data lock is taken before the post lock, the same order OnDisconnect uses when it promotes
// the backup.
void CMcuSession::SwapMasterAndBackup() {
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    std::swap(m_dwMcuIp, m_dwBakMcuIp);
    const u32 dwNode = m_dwMcuNode.load();
    m_dwMcuNode.store(m_dwBakMcuNode.load());
    m_dwBakMcuNode.store(dwNode);
    std::swap(m_dwMcuSrcId, m_dwBakMcuSrcId);
    std::lock_guard<std::mutex> post(m_tPostLock);
    m_tHeadInfo.SetInstance(static_cast<u8>(m_dwMcuSrcId));
}

// Both callers hold the data lock, since the credentials and addresses are read here. pbyOut needs
// kLoginRecordSize bytes.
void CMcuSession::BuildLoginRecord(u8* pbyOut, u16 wVersion) {
    memset(pbyOut, 0, kLoginRecordSize);
    // Read once, so both halves are scrambled with the same byte.
    const u8 byScramble = g_byPwdScramble.load();
    auto half = [&](u8* p, const char* pszName, const char* pszPassword) {
        Put32(p, m_dwLocalIp);  // network order on the wire
        p[4] = 16;
        Put16(p + 5, m_wLocalPort);
        memcpy(p + 7, pszName, 31);
        if (pszPassword != nullptr) {
            // Only the bytes before the first zero are scrambled; the padding stays zero.
            for (size_t i = 0; i < 31 && pszPassword[i] != '\0'; ++i) p[39 + i] = static_cast<u8>(pszPassword[i] ^ byScramble);
        }
        // Set only while zero, so every later login, master or backup, sends the tick of the first
        // connect.
        Put32(p + 71, m_dwFirstConnectTick);
        Put16(p + 75, wVersion);
    };
    half(pbyOut, m_achUserName, m_achPassword);
    // The second half carries the second user name with the same password.
    pbyOut[77] = 1;
    half(pbyOut + 78, m_achUserName2, m_achPassword);
}

u16 CMcuSession::ConnectMcuReq(const char* pszMcuIp, u16 wMcuPort, const char* pszUserName,
                               const char* pszUserName2, const char* pszPassword, u32& dwReserved) {
    (void)dwReserved;
    // The request lock serialises this with the other requests; it is always taken before the data
    // lock.
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    if (m_wState.load() != PELMO_STATE_IDLE) return PELMO_ERR_NOT_IDLE;
    if (GetTimerState() != TIMER_WAIT_NORMAL) return PELMO_ERR_WAITING;
    auto connect = HUX_BOUND(HuxConnectTcpNode);
    auto reg = HUX_BOUND(HuxNodeDiscCBRegQ);
    auto tick = HUX_BOUND(HuxTickGet);
    // inet_addr gives network order, or INADDR_NONE for unparsable text. A null or unparsable
    // address skips the connect and ends in PELMO_ERR_CONNECT.
    u32 dwNetIp = pszMcuIp != nullptr ? inet_addr(pszMcuIp) : INADDR_NONE;
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        m_dwMcuIp = ntohl(dwNetIp);
        m_wMcuPort = wMcuPort;
        CopyText(m_achUserName, pszUserName);
        CopyText(m_achUserName2, pszUserName2);
        CopyText(m_achPassword, pszPassword);
    }
    Printf(false, "User request to connect with MCU: %s\n", pszMcuIp != nullptr ? pszMcuIp : "");
    u32 dwLocalNet = 0;
    u32 dwNode = 0;
    // Node 0 means failure; dwLocalNet receives the local address in network order, converted
    // below.
    if (connect != nullptr && dwNetIp != INADDR_NONE) {
        dwNode = connect(dwNetIp, wMcuPort, s_wHbTimeOuts, s_wHbTimes, kMasterConnectMs, &dwLocalNet, 0);
    }
    if (dwNode == 0) {
        Printf(false, "[PELMO]:ConnectMcuNode(%s) failed!\n", pszMcuIp != nullptr ? pszMcuIp : "");
        SetTimerState(TIMER_WAIT_NORMAL);
        Free(0);
        return PELMO_ERR_CONNECT;
    }
    {
        std::lock_guard<std::recursive_mutex> data(m_tDataLock);
        m_dwMcuNode.store(dwNode);
        m_dwLocalIp = ntohl(dwLocalNet);
        // Registers this instance for the node's disconnect, which is what later reaches
        // OnDisconnect.
        if (reg != nullptr) reg(dwNode, PELMO_APP_ID, m_wInsId.load());
        if (m_dwFirstConnectTick == 0 && tick != nullptr) m_dwFirstConnectTick = tick();
        BuildLoginRecord(m_abyMsgBuf);
    }
    Printf(false, "[PELMO]::ConnectMcuNode(%s) succeeded! node=%d\n", pszMcuIp, dwNode);
    // SetInstance(0) makes the destination instance 0 of the MCU application rather than the
    // source id kept in the running header.
    CMsgHeadInfo tHead(MCS_MCU_CONNECT_REQ, 6, kLoginRecordSize, nullptr);
    tHead.SetInstance(0);
    // The wait state is set before posting so an early reply finds it. On failure it must go back
    // to normal first, because DisconnectMcuReq refuses to run while a wait is pending.
    SetTimerState(emTimerWaitConnectMcu);
    Printf(false, "PostMsgToMcu PELMO_MCU_CONNECT_REQ!\n");
    if (!PostMsgToMcu(tHead, m_abyMsgBuf)) {
        SetTimerState(TIMER_WAIT_NORMAL);
        DisconnectMcuReq();
        return PELMO_ERR_POST;
    }
    return PELMO_OK;
}

u16 CMcuSession::DisconnectMcuReq() {
    if (GetTimerState() != TIMER_WAIT_NORMAL) return PELMO_ERR_WAITING;
    Printf(false, "[pelmo][Normal]User request to Disconnect from MCU\n");
    // The flag stops OnDisconnect from failing over to the backup when the node then drops.
    m_bUserDisconnect = 1;
    Free(0);
    return PELMO_OK;
}

// Both the request timer and the MS timer are set; OnTimerReply checks the MS state first and
// frees the session on its timeout.
u16 CMcuSession::GetMcuMsStatusReq() {
    std::lock_guard<std::recursive_mutex> req(m_tReqLock);
    CMsgHeadInfo tHead(MCS_MCU_GETMSSTATUS_REQ, 8, 0, nullptr);
    SetTimerState(emTimerWaitGetMcuMsStatus);
    SetMsTimerState(emTimerWaitGetMcuMsStatus);
    Printf(false, "PostMsgToMcu MCS_MCU_GETMSSTATUS_REQ!\n");
    if (!PostMsgToMcu(tHead, nullptr)) {
        SetTimerState(TIMER_WAIT_NORMAL);
        SetMsTimerState(TIMER_WAIT_NORMAL);
        return PELMO_ERR_POST;
    }
    return PELMO_OK;
}

void CMcuSession::StopBakThread() {
    m_bBakThreadStop.store(true);
    // Joining the current thread would throw std::system_error, so a stop from inside the backup
    // thread only sets the flag.
    if (m_hBakMcuThread.joinable() && m_hBakMcuThread.get_id() != std::this_thread::get_id()) m_hBakMcuThread.join();
}

void CMcuSession::OnConnectBakMcu(CMsgHandler* pcIns) {
    (void)pcIns;
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    // Starts only if no thread is running, a backup address is known, no backup node exists yet
    // and the session has an instance.
    if (m_bBakThreadRunning.load() || m_dwBakMcuIp == 0 || m_dwBakMcuNode.load() != 0 || m_wInsId.load() == 0) return;
    // A thread that has ended is joined here; it holds no lock while it ends.
    if (m_hBakMcuThread.joinable()) m_hBakMcuThread.join();
    Printf(false, "Slave MCU Found! Start Thread to connect...\n");
    m_bBakThreadStop.store(false);
    m_bBakThreadRunning.store(true);
    // Assigning to a joinable std::thread calls std::terminate, which is why the ended thread is
    // joined above.
    m_hBakMcuThread = std::thread([this] { ConnectBckMcuThread(); });
}

// The loop keeps running after a successful connect, only sleeping, until a stop, a cleared backup
// address or a lost instance. While it runs, PostMsgToMcu never mirrors requests to the backup.
void CMcuSession::ConnectBckMcuThread() {
    auto connect = HUX_BOUND(HuxConnectTcpNode);
    auto disc = HUX_BOUND(HuxDisconnectTcpNode);
    auto post = HUX_BOUND(HuxPost);
    auto reg = HUX_BOUND(HuxNodeDiscCBRegQ);
    auto tick = HUX_BOUND(HuxTickGet);
    auto set_timer = HUX_BOUND(HuxSetTimer);
    for (;;) {
        u32 dwBakIp = 0;
        u16 wIns = 0, wPort = 0;
        {
            std::lock_guard<std::recursive_mutex> data(m_tDataLock);
            dwBakIp = m_dwBakMcuIp;
            wIns = m_wInsId.load();
            wPort = m_wMcuPort;
        }
        if (m_bBakThreadStop.load() || dwBakIp == 0 || wIns == 0 || connect == nullptr) break;
        if (m_dwBakMcuNode.load() == 0) {
            // The stored address is host order, hence htonl.
            u32 dwNode = connect(htonl(dwBakIp), wPort, s_wHbTimeOuts, s_wHbTimes, kBackupConnectMs, nullptr, 0);
            if (dwNode == 0) {
                Printf(true, "[PelMo][Normal] Connect Slave MCU %s failed!\n", Dotted(dwBakIp).c_str());
            } else {
                auto pcMsg = std::make_unique<CServMsg>();
                {
                    // Keep the node only while the session still wants it.
                    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
                    if (m_bBakThreadStop.load() || m_wInsId.load() != wIns || m_dwBakMcuIp == 0) {
                        if (disc != nullptr) disc(dwNode);
                        break;
                    }
                    m_dwBakMcuNode.store(dwNode);
                    if (m_dwFirstConnectTick == 0 && tick != nullptr) m_dwFirstConnectTick = tick();
                    BuildLoginRecord(pcMsg->GetMsgBody());
                    pcMsg->SetMcuByte(m_cMcuCfg.m_tMcu.m_byMcuIdLow);
                }
                Printf(true, "[PelMo][Normal] Connect Slave MCU %s succeed!\n", Dotted(dwBakIp).c_str());
                pcMsg->SetEventId(MCS_MCU_CONNECT_REQ);
                pcMsg->SetMsgBodyLen(kLoginRecordSize);
                if (post != nullptr) {
                    // The backup login bypasses PostMsgToMcu: it gets no serial step, no reply
                    // timer, no log record and no copy to kLoginCopyAppId.
                    post(HUX_MAKEIID(m_dwMcuAppId, 0), MCS_MCU_CONNECT_REQ, pcMsg->GetServMsg(), pcMsg->GetServMsgLen(),
                         dwNode, HUX_MAKEIID(PELMO_APP_ID, wIns), 0, kPostTimeOutMs);
                }
                // explicit_bzero wipes the scrambled password from the frame in a way that cannot
                // be optimised away.
                explicit_bzero(pcMsg->GetMsgBody(), kLoginRecordSize);
                if (reg != nullptr) reg(dwNode, PELMO_APP_ID, wIns);
                // If this timer fires, OnBakMcuLoginTimeOut zeroes the backup node, and the next
                // pass here sees node 0 and dials again.
                if (set_timer != nullptr) set_timer(PELMO_APP_ID, wIns, TIMER_REG_BAKMCU, kBackupLoginMs);
            }
        }
        // A second between attempts, cut short by a stop.
        for (int i = 0; i < 20 && !m_bBakThreadStop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Printf(true, "[PelMo][Connect Thread] THread Normal Ended!\n");
    // Cleared last, after all session access, so OnConnectBakMcu may then join this thread and
    // start another.
    m_bBakThreadRunning.store(false);
}

void CMcuSession::OnBakMcuLoginTimeOut(CMsgHandler* pcIns) {
    Printf(false, "[PelMo][Normal] Register to Slave MCU Timeout!\n");
    if (pcIns != nullptr) pcIns->PelmoKillTimer(TIMER_REG_BAKMCU);
    std::lock_guard<std::recursive_mutex> data(m_tDataLock);
    // exchange clears and fetches in one step, so a second timeout finds 0 and disconnects
    // nothing.
    if (u32 dwNode = m_dwBakMcuNode.exchange(0)) {
        if (auto disc = HUX_BOUND(HuxDisconnectTcpNode)) disc(dwNode);
    }
}

// Node 0 and unknown nodes are ignored. With a live backup and no user or backup drop, a lost
// master is replaced by the backup: nodes 7 and 9, losing 7, give master 9, backup 0 and swapped
// IPs, so the old master's address is what the new backup thread dials. Otherwise, losing the
// master tears the session down.
void CMcuSession::OnDisconnect(CMsgHandler* pcIns, u32 dwNode) {
    Printf(false, "[pelMo][Normal] Message HUX_DISCONNECT received\n");
    Printf(false, "[pelMo][Normal] Received HUX_DISCONNECT node: %d, Current Master Node: %d, Slave Node: %d.\n", dwNode,
           m_dwMcuNode.load(), m_dwBakMcuNode.load());
    if (dwNode == 0) {
        Printf(false, "[pelMo][Normal] Received node is INVALID_NODE\n");
        return;
    }
    if (dwNode != m_dwMcuNode.load() && dwNode != m_dwBakMcuNode.load()) {
        Printf(false, "[pelMo][Normal] Received node is neither Master(%d) nor Slave(%d).\n", m_dwMcuNode.load(),
               m_dwBakMcuNode.load());
        return;
    }
    std::unique_lock<std::recursive_mutex> data(m_tDataLock);
    if (m_dwBakMcuNode.load() != 0 && m_bUserDisconnect == 0 && m_bBakMcuDropped == 0) {
        if (dwNode == m_dwMcuNode.load()) {
            Printf(false, "[pelMo][Normal] Swap Master &Slave Mcu Node!\n");
            m_dwMcuNode.store(m_dwBakMcuNode.load());
            m_dwMcuSrcId = m_dwBakMcuSrcId;
            {
                std::lock_guard<std::mutex> post(m_tPostLock);
                m_tHeadInfo.SetInstance(static_cast<u8>(m_dwBakMcuSrcId));
            }
            std::swap(m_dwMcuIp, m_dwBakMcuIp);
        }
        m_dwBakMcuNode.store(0);
        m_dwBakMcuSrcId = 0;
        Printf(false, "[pelMo][Normal] Slave Mcu Node Cleared!");
        // The data lock is released before GetMcuMsStatusReq takes the request lock, since holding
        // it would invert ConnectMcuReq's request-then-data order.
        data.unlock();
        OnConnectBakMcu(pcIns);
        GetMcuMsStatusReq();
        return;
    }
    // A lost backup outside the failover case changes nothing here.
    if (dwNode != m_dwMcuNode.load()) return;
    Printf(false, "[pelMo][Normal] Only Master Mcu Node found!\n");
    if (pcIns != nullptr) {
        pcIns->PelmoKillTimer(TIMER_REG_BAKMCU);
        pcIns->PelmoKillTimer(TIMER_WAIT_REPLY);
    }
    SetTimerState(TIMER_WAIT_NORMAL);
    // Saved because m_wInsId is zeroed below and restored for Free.
    const u16 wIns = m_wInsId.load();
    const u32 dwIndex = static_cast<u32>(wIns - 1);
    // A 68-byte report: the u32 index at 0 and up to 63 name bytes at 4, so byte 67 keeps the zero
    // from memset.
    memset(g_abyBufToUi, 0, 68);
    memcpy(g_abyBufToUi, &dwIndex, sizeof dwIndex);
    if (g_ptCtrlData != nullptr && wIns >= 1 && wIns <= MAX_MCU_SESSION) {
        strncpy(reinterpret_cast<char*>(g_abyBufToUi) + 4, g_ptCtrlData->m_aaszMcuName[wIns - 1], 63);
    }
    // The slot reads free while the application hears of the loss, but cannot be claimed
    // until the clearing below is done.
    m_bClosing.store(true);
    m_wInsId.store(0);
    m_wState.store(PELMO_STATE_IDLE);
    m_dwMcuNode.store(0);
    m_dwMcuSrcId = 0;
    data.unlock();
    tagMcsParam tParam;
    tParam.m_pbyMsgBody = g_abyBufToUi;
    tParam.m_dwBodyLen = 68;
    tParam.m_bOwnRequest = 1;
    if (PMsgToPelmodll pf = g_pMsgToPelmodll.load()) {
        pf(dwIndex, MCS_DISP_HUX_DISCONNECT, reinterpret_cast<uintptr_t>(&tParam), 0);
    }
    // The instance is restored for Free(0); m_bClosing is cleared only after Free, so the slot
    // cannot be claimed while it is still being cleared.
    data.lock();
    m_wInsId.store(wIns);
    data.unlock();
    Printf(false, "[pelMo][Normal] Enter PelMo::Free()!\n");
    Free(0);
    m_bClosing.store(false);
}
