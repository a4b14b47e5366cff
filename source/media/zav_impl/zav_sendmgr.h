/*
 * zav_sendmgr.h - the process-wide pacing task of the legacy RTP sessions: up to 16
 * sessions whose send queues it drains at their configured rate every 10 ticks. Nothing
 * in the library starts it (InitSendMgr has no caller), so sessions flush their queues
 * themselves unless a host starts it.
 *
 * Lock order: the manager's semaphore, then a session's.
 */
#ifndef SOURCE_MEDIA_ZAV_IMPL_ZAV_SENDMGR_H
#define SOURCE_MEDIA_ZAV_IMPL_ZAV_SENDMGR_H

#include <atomic>

#include "hux/include/hux.h"
#include "source/os/vorl_types.h"

namespace zav {

class CZavRtp;

constexpr s32 kMaxSendMgrSessions = 16;
constexpr u32 kSendMgrRunning = 16;
constexpr u32 kSendMgrStopBit = 1;

class CSendManager {
public:
    CSendManager() = default;
    ~CSendManager() { Clear(); }
    CSendManager(const CSendManager&) = delete;
    CSendManager& operator=(const CSendManager&) = delete;

    u16 Create();
    u16 Clear();
    u16 Add(CZavRtp* pRtp);
    u16 Remove(CZavRtp* pRtp);
    void TaskProcess();

    /* Inspection for tests. */
    CZavRtp* Entry(s32 i) const { return i >= 0 && i < kMaxSendMgrSessions ? m_aptRtp[i] : nullptr; }
    u32 TaskState() const { return m_dwTaskState.load(); }

private:
    SEMHANDLE m_hSem = nullptr;
    TASKHANDLE m_hTaskId = 0;
    std::atomic<u32> m_dwTaskState{0};
    CZavRtp* m_aptRtp[kMaxSendMgrSessions] = {};
    [[maybe_unused]] u32 m_dwMaxDelayTime = 0; /* never used */
};

extern std::atomic<CSendManager*> g_ptSendMgr;

u16 InitSendMgr();
u16 UnInitSendMgr();
u16 AddToSendMgr(CZavRtp* pRtp);
u16 RemoveFromSendMgr(CZavRtp* pRtp);
void* SendMgrTask(void* pParam);
/* Milliseconds of a process-wide clock built on the platform ticks. */
u32 vorlaneGetTickTime();

}  // namespace zav

#endif /* SOURCE_MEDIA_ZAV_IMPL_ZAV_SENDMGR_H */
