// Auto-reset event on a mutex and a condition variable timed on the monotonic clock,
// so that setting the time of day does not stretch or cut a wait.
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "webrtc/system_wrappers/interface/event_wrapper.h"

namespace webrtc {
namespace {

class EventPosix : public EventWrapper {
public:
    EventPosix() : signaled_(false) {
        pthread_mutex_init(&mutex_, 0);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Timed waits on cond_ are measured on CLOCK_MONOTONIC, so Wait must read its deadline
        // from that same clock.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond_, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~EventPosix() override {
        pthread_cond_destroy(&cond_);
        pthread_mutex_destroy(&mutex_);
    }

    bool Set() override {
        pthread_mutex_lock(&mutex_);
        // The flag outlives the signal: a Set with no waiter is kept for the next Wait, and
        // several Sets before a Wait still release only one wait.
        signaled_ = true;
        pthread_cond_signal(&cond_);
        pthread_mutex_unlock(&mutex_);
        return true;
    }

    bool Reset() override {
        pthread_mutex_lock(&mutex_);
        signaled_ = false;
        pthread_mutex_unlock(&mutex_);
        return true;
    }

    EventTypeWrapper Wait(unsigned long max_time) override {
        timespec deadline;
        // The deadline is absolute and fixed before the loop, so spurious wakeups do not lengthen
        // the wait. Example: 1500 ms from 10 s 700000000 ns gives 11 s 1200000000 ns, carried to
        // 12 s 200000000 ns.
        if (max_time != kEventInfinite) {
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += static_cast<time_t>(max_time / 1000);
            deadline.tv_nsec += static_cast<long>(max_time % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
        }
        pthread_mutex_lock(&mutex_);
        int err = 0;
        // Repeats after spurious wakeups; any error from the wait, ETIMEDOUT included, ends the
        // loop.
        while (!signaled_ && err == 0) {
            err = (max_time == kEventInfinite) ? pthread_cond_wait(&cond_, &mutex_)
                                               : pthread_cond_timedwait(&cond_, &mutex_, &deadline);
        }
        EventTypeWrapper result;
        // The flag wins over the error, so a Set that lands just as the time runs out is still
        // reported and consumed.
        if (signaled_) {
            signaled_ = false;
            result = kEventSignaled;
        } else {
            result = (err == ETIMEDOUT) ? kEventTimeout : kEventError;
        }
        pthread_mutex_unlock(&mutex_);
        return result;
    }

private:
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    bool signaled_;
};

}  // namespace

EventWrapper* EventWrapper::Create() { return new EventPosix(); }

}  // namespace webrtc
