// Legacy send manager: paces the send queues of up to 16 RTP sessions.
#include "source/media/zav_impl/zav_sendmgr.h"

#include <mutex>

#include "source/media/zav_impl/zav_platform.h"
#include "source/media/zav_impl/zav_rtp.h"

namespace zav {

// The running manager, or null; InitSendMgr and UnInitSendMgr set it under the life lock, while
// AddToSendMgr and RemoveFromSendMgr only read it.
std::atomic<CSendManager*> g_ptSendMgr{nullptr};

namespace {

constexpr u8 kTaskPriority = 39;
constexpr u32 kTaskStackSize = 512000;
constexpr u32 kLoopTicks = 10;
// Clear waits at most kStopWaits delays of kLoopTicks, 200 × 10 = 2000 ticks, for the task to
// acknowledge a stop.
constexpr int kStopWaits = 200;
constexpr u32 kRebaseTicks = 1000000;

// Serialises InitSendMgr / UnInitSendMgr against each other.
std::mutex g_mgrLifeLock;

// Set up once; after that, baseMs is the millisecond value at tick baseTick, and the semaphore
// serialises reads with the rebasing that moves both.
struct TickClock {
    std::once_flag once;
    SEMHANDLE sem = nullptr;
    u32 rate = 0;
    u32 baseTick = 0;
    u32 baseMs = 0;
};
TickClock g_clock;

}  // namespace

u32 vorlaneGetTickTime() {
    std::call_once(g_clock.once, [] {
        g_clock.baseTick = ZavTickGet();
        g_clock.rate = ZavClkRateGet();
        if (!ZavSemBCreate(&g_clock.sem)) g_clock.sem = nullptr;
    });
    ZavSemGuard lock(g_clock.sem);
    // Without a rate, ticks count as milliseconds; with rate 100, 250 ticks since the base give
    // 250 × 1000 / 100 = 2500 ms.
    const u32 rate = g_clock.rate ? g_clock.rate : 1000;
    const u32 now = ZavTickGet();
    const u32 d = now - g_clock.baseTick;
    // d * 1000 stays inside 32 bits while the clock is read at least every 10^6 ticks.
    const u32 value = static_cast<u32>(static_cast<u64>(d) * 1000u / rate);
    // Past 10^6 ticks, the elapsed milliseconds are folded into baseMs and the base moves to now,
    // so later deltas start again from zero.
    if (d > kRebaseTicks) {
        g_clock.baseMs += value;
        g_clock.baseTick = now;
        return g_clock.baseMs;
    }
    return g_clock.baseMs + value;
}

// Clear first drops any earlier task and semaphore; the semaphore must exist before the task
// starts, because the task takes it every round.
u16 CSendManager::Create() {
    Clear();
    if (!ZavSemBCreate(&m_hSem)) {
        m_hSem = nullptr;
        return 0xFFFF;
    }
    m_hTaskId = ZavTaskCreate(SendMgrTask, "SendMgrTask", kTaskPriority, kTaskStackSize, this, 0);
    if (!m_hTaskId) {
        Clear();
        return 0xFFFF;
    }
    return 0;
}

u16 CSendManager::Clear() {
    if (m_hTaskId) {
        m_dwTaskState.fetch_or(kSendMgrStopBit);
        // The task stores 0 when it sees the stop bit; after 2000 ticks the handle is dropped
        // whether or not it did.
        for (int i = 0; i < kStopWaits && m_dwTaskState.load() != 0; ++i) ZavTaskDelay(kLoopTicks);
        m_hTaskId = 0;
    }
    if (m_hSem) {
        ZavSemDelete(m_hSem);
        m_hSem = nullptr;
    }
    return 0;
}

u16 CSendManager::Add(CZavRtp* pRtp) {
    ZavSemGuard lock(m_hSem);
    // Slots are packed from the front: a session already present returns 0 without a second entry,
    // and a full table returns 0xFFFF.
    for (CZavRtp*& slot : m_aptRtp) {
        if (slot == pRtp) return 0;
        if (!slot) {
            slot = pRtp;
            return 0;
        }
    }
    return 0xFFFF;
}

u16 CSendManager::Remove(CZavRtp* pRtp) {
    ZavSemGuard lock(m_hSem);
    for (s32 i = 0; i < kMaxSendMgrSessions && m_aptRtp[i]; ++i) {
        if (m_aptRtp[i] != pRtp) continue;
        // Shifting the tail down keeps the entries packed, which the scans that stop at the first
        // null rely on.
        for (s32 j = i; j + 1 < kMaxSendMgrSessions; ++j) m_aptRtp[j] = m_aptRtp[j + 1];
        m_aptRtp[kMaxSendMgrSessions - 1] = nullptr;
        return 0;
    }
    // Not found: 0xFFFF only when all 16 slots are taken, otherwise 0.
    if (m_aptRtp[kMaxSendMgrSessions - 1]) {
        ZavPrintf("CSendManager::Remove.\n");
        return 0xFFFF;
    }
    return 0;
}

void CSendManager::TaskProcess() {
    ZavPrintf("SendMgrTask is Running.\n");
    ZavRegTaskInfo(ZavTaskSelfID(), "SendMgrTask");
    m_dwTaskState.fetch_or(kSendMgrRunning);  // keeps a stop bit set before the task ran
    for (;;) {
        const u32 now = vorlaneGetTickTime();
        {
            ZavSemGuard lock(m_hSem);
            // The clock is read once per round, outside the semaphore; each session's
            // SendTimerProc runs under the manager's semaphore, giving the lock order manager then
            // session.
            for (s32 i = 0; i < kMaxSendMgrSessions && m_aptRtp[i]; ++i) m_aptRtp[i]->SendTimerProc(now);
        }
        ZavTaskDelay(kLoopTicks);
        if (m_dwTaskState.load() & kSendMgrStopBit) {
            ZavPrintf("DiskCheck task is Eixted.\n");
            // Clear polls for this 0 as the acknowledgement.
            m_dwTaskState.store(0);
            return;
        }
    }
}

void* SendMgrTask(void* pParam) {
    if (auto* mgr = static_cast<CSendManager*>(pParam)) mgr->TaskProcess();
    return nullptr;
}

u16 InitSendMgr() {
    std::lock_guard<std::mutex> life(g_mgrLifeLock);
    // A second call keeps the existing manager; if Create fails, the pointer is withdrawn before
    // the object is deleted.
    if (g_ptSendMgr.load()) return 0;
    auto* mgr = new (std::nothrow) CSendManager;
    if (!mgr) return 0xFFFF;
    g_ptSendMgr.store(mgr);
    if (mgr->Create() != 0) {
        g_ptSendMgr.store(nullptr);
        delete mgr;
        return 0xFFFF;
    }
    return 0;
}

u16 UnInitSendMgr() {
    std::lock_guard<std::mutex> life(g_mgrLifeLock);
    // The exchange makes later Add and Remove calls see null and return 0xFFFF.
    CSendManager* mgr = g_ptSendMgr.exchange(nullptr);
    delete mgr;  // the destructor stops the task
    return 0;
}

u16 AddToSendMgr(CZavRtp* pRtp) {
    CSendManager* mgr = g_ptSendMgr.load();
    return mgr ? mgr->Add(pRtp) : 0xFFFF;
}

u16 RemoveFromSendMgr(CZavRtp* pRtp) {
    CSendManager* mgr = g_ptSendMgr.load();
    return mgr ? mgr->Remove(pRtp) : 0xFFFF;
}

}  // namespace zav
