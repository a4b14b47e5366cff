// Tasks of the platform stand-in: pthreads with a record each, real-time priority where
// the system grants it, and a cooperative stop (a task ends at its next HuxTaskDelay).
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "hux/include/hux.h"

namespace {

struct Task {
    pthread_t thread{};
    TASKHANDLE handle = 0;
    HuxTaskEntry entry = nullptr;
    void* param = nullptr;
    std::string name;
    struct Startup* startup = nullptr;  // the creator's wait record, until the task runs
    bool stop = false;     // HuxTaskTerminate asked the task to end
    bool done = false;     // the thread has left its entry
    bool joining = false;  // a terminator waits to join; the thread must not release itself
    std::condition_variable cv;
};

// Lives on the creator's stack: a fast task may end and free its record before the
// creator wakes up, so the creator waits on this instead.
struct Startup {
    bool started = false;
    uint32_t tid = 0;
    std::condition_variable cv;
};

struct Registry {
    std::mutex lock;
    std::map<TASKHANDLE, Task*> tasks;
    TASKHANDLE next_handle = 1;  // handles are never reused, so a stale one finds nothing
    std::map<uint32_t, std::string> names;  // HuxRegTaskInfo
};

Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: tasks may outlive main
    return *instance;
}

thread_local Task* t_current = nullptr;

std::atomic<bool> g_rt_warned{false};

uint32_t current_tid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// Runs when the task leaves its entry, by return or by HuxTaskExit/HuxTaskDelay.
void finish_task(void* arg) {
    Task* task = static_cast<Task*>(arg);
    Registry& r = registry();
    std::unique_lock<std::mutex> guard(r.lock);
    task->done = true;
    if (task->joining) {
        task->cv.notify_all();  // the terminator joins and frees the record
        return;
    }
    r.tasks.erase(task->handle);
    pthread_detach(task->thread);
    guard.unlock();
    delete task;
}

void* trampoline(void* arg) {
    Task* task = static_cast<Task*>(arg);
    t_current = task;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        task->startup->tid = current_tid();
        task->startup->started = true;
        task->startup->cv.notify_all();
        task->startup = nullptr;
    }
    if (!task->name.empty()) {
        std::string short_name = task->name.substr(0, 15);
        pthread_setname_np(pthread_self(), short_name.c_str());
    }
    void* result = nullptr;
    pthread_cleanup_push(finish_task, task);
    result = task->entry(task->param);
    pthread_cleanup_pop(1);
    return result;
}

// Priority 0 is the most urgent; map 0..255 onto the real-time range 99..1.
int realtime_priority(uint8_t priority) { return 99 - (priority * 98) / 255; }

size_t stack_bytes(uint32_t requested) {
    size_t bytes = requested < 256 * 1024 ? 256 * 1024 : requested;
#if defined(__SANITIZE_ADDRESS__)
    bytes *= 4;  // instrumented frames are much larger
#endif
    if (bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
    return bytes;
}

int start_thread(Task* task, uint8_t priority, uint32_t stack, bool realtime) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes(stack));
    if (realtime) {
        sched_param param{};
        param.sched_priority = realtime_priority(priority);
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        pthread_attr_setschedparam(&attr, &param);
    }
    int rc = pthread_create(&task->thread, &attr, trampoline, task);
    pthread_attr_destroy(&attr);
    return rc;
}

}  // namespace

extern "C" {

TASKHANDLE HuxTaskCreate(HuxTaskEntry pfEntry, const char* szName, uint8_t byPriority, uint32_t dwStackSize,
                         void* pvParam, uint16_t /*wFlags*/, uint32_t* pdwTaskID) {
    if (pfEntry == nullptr) return 0;
    Task* task = new Task;
    task->entry = pfEntry;
    task->param = pvParam;
    task->name = szName ? szName : "";
    Registry& r = registry();
    std::unique_lock<std::mutex> guard(r.lock);  // held so that a fast task cannot finish unseen
    task->handle = r.next_handle++;
    Startup startup;
    task->startup = &startup;
    int rc = start_thread(task, byPriority, dwStackSize, true);
    if (rc == EPERM || rc == EINVAL) {
        if (!g_rt_warned.exchange(true)) {
            fprintf(stderr, "hux: real-time priority refused (%d); tasks run at normal priority\n", rc);
        }
        rc = start_thread(task, byPriority, dwStackSize, false);
    }
    if (rc != 0) {
        delete task;
        return 0;
    }
    TASKHANDLE handle = task->handle;
    r.tasks[handle] = task;
    startup.cv.wait(guard, [&startup] { return startup.started; });
    if (pdwTaskID) *pdwTaskID = startup.tid;
    return handle;
}

void HuxTaskExit(void) { pthread_exit(nullptr); }

void HuxTaskDelay(uint32_t dwMilliseconds) {
    Task* self = t_current;
    if (self == nullptr) {
        struct timespec ts;
        ts.tv_sec = dwMilliseconds / 1000;
        ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        return;
    }
    bool stop;
    {
        Registry& r = registry();
        std::unique_lock<std::mutex> guard(r.lock);
        self->cv.wait_for(guard, std::chrono::milliseconds(dwMilliseconds), [self] { return self->stop; });
        stop = self->stop;
    }
    if (stop) pthread_exit(nullptr);
}

BOOL32 HuxTaskTerminate(TASKHANDLE hTask) {
    Task* self = t_current;
    if (self != nullptr && self->handle == hTask) HuxTaskExit();
    Registry& r = registry();
    std::unique_lock<std::mutex> guard(r.lock);
    auto it = r.tasks.find(hTask);
    if (it == r.tasks.end()) return FALSE;
    Task* task = it->second;
    task->joining = true;
    task->stop = true;
    task->cv.notify_all();
    bool ended = task->cv.wait_for(guard, std::chrono::seconds(2), [task] { return task->done; });
    if (!ended) {
        task->joining = false;  // it releases itself when it finally stops
        return FALSE;
    }
    r.tasks.erase(it);
    guard.unlock();
    pthread_join(task->thread, nullptr);
    delete task;
    return TRUE;
}

uint32_t HuxTaskSelfID(void) { return current_tid(); }

BOOL32 HuxRegTaskInfo(uint32_t dwTaskID, const char* szName) {
    if (szName == nullptr) return FALSE;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.names[dwTaskID] = szName;
    return TRUE;
}

}  // extern "C"
