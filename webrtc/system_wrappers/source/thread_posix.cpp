// Engine thread on pthreads.  The loop checks the alive flag between calls of the run
// function; Stop clears it and joins.
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "webrtc/system_wrappers/interface/event_wrapper.h"
#include "webrtc/system_wrappers/interface/thread_wrapper.h"

namespace webrtc {
namespace {

// Real-time priority for the levels above normal; lower levels keep normal scheduling.
int RealtimePriorityFor(ThreadPriority prio) {
    const int low = sched_get_priority_min(SCHED_FIFO);
    const int high = sched_get_priority_max(SCHED_FIFO);
    switch (prio) {
    case kHighPriority:
        return low + (high - low) / 2;
    case kHighestPriority:
        return high - 2;
    case kRealtimePriority:
        return high - 1;
    default:
        return -1;
    }
}

class ThreadPosix : public ThreadWrapper {
public:
    ThreadPosix(ThreadRunFunction func, ThreadObj obj, ThreadPriority prio, const char* name)
        : func_(func), obj_(obj), prio_(prio), started_(false), alive_(false), tid_(0),
          started_event_(EventWrapper::Create()) {
        name_[0] = '\0';
        if (name) {
            strncpy(name_, name, kThreadMaxNameLength - 1);
            name_[kThreadMaxNameLength - 1] = '\0';
        }
    }

    ~ThreadPosix() override {
        Stop();
        delete started_event_;
    }

    bool Start(unsigned int& id) override {
        if (started_ || !func_) return false;
        alive_ = true;
        if (pthread_create(&thread_, 0, &ThreadPosix::Entry, this) != 0) {
            alive_ = false;
            return false;
        }
        started_ = true;
        // The new thread reports its system id before it runs the loop.
        started_event_->Wait(kEventInfinite);
        id = tid_;
        return true;
    }

    void SetNotAlive() override { alive_ = false; }

    bool Stop() override {
        alive_ = false;
        if (!started_) return true;
        if (pthread_equal(pthread_self(), thread_)) return false;  // a thread cannot join itself
        pthread_join(thread_, 0);
        started_ = false;
        return true;
    }

private:
    static void* Entry(void* self) {
        static_cast<ThreadPosix*>(self)->Run();
        return 0;
    }

    void Run() {
        tid_ = ThreadWrapper::GetThreadId();
        if (name_[0] != '\0') pthread_setname_np(pthread_self(), name_);
        const int rt = RealtimePriorityFor(prio_);
        if (rt >= 0) {
            sched_param param;
            memset(&param, 0, sizeof(param));
            param.sched_priority = rt;
            // Refused without the privilege: the thread then keeps normal scheduling.
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        }
        started_event_->Set();
        while (alive_.load() && func_(obj_)) {
        }
        alive_ = false;
    }

    ThreadRunFunction const func_;
    ThreadObj const obj_;
    ThreadPriority const prio_;
    char name_[kThreadMaxNameLength];
    bool started_;
    std::atomic<bool> alive_;
    unsigned int tid_;
    EventWrapper* const started_event_;
    pthread_t thread_;
};

}  // namespace

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, ThreadObj obj, ThreadPriority prio,
                                           const char* thread_name) {
    return new ThreadPosix(func, obj, prio, thread_name);
}

unsigned int ThreadWrapper::GetThreadId() { return static_cast<unsigned int>(syscall(SYS_gettid)); }

}  // namespace webrtc
