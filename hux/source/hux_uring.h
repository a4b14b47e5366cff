// A minimal io_uring of one thread: the application thread waits in it for a read of its
// lent node sockets and its wake descriptor, so that a frame arrives with the wake itself
// (one system call where a poll and a read would be two).
#ifndef HUX_SOURCE_HUX_URING_H
#define HUX_SOURCE_HUX_URING_H

#include <linux/io_uring.h>
#include <stddef.h>
#include <stdint.h>

#include <chrono>

namespace hux_uring {

// Nanoseconds from now until `until`, 0 once it has passed: the relative time-out of a
// wait that ends at `until` (the ring's and the poll's alike).
inline int64_t NanosecondsUntil(std::chrono::steady_clock::time_point until) {
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now()).count();
    return ns < 0 ? 0 : ns;
}

class Ring {
public:
    Ring() = default;
    ~Ring();
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // False when the system offers no usable io_uring (absent, forbidden, too old).  Only
    // the opening thread may use the ring.
    bool Open(unsigned entries);
    bool is_open() const { return fd_ >= 0; }

    // A cleared entry to fill, submitted by the next Enter; nullptr when the queue is full.
    io_uring_sqe* Next();
    // Submits what was filled and waits for `wait` completions, at most until `until`
    // (nullptr: no limit).  0 or -errno (-ETIME: the time passed).
    int Enter(unsigned wait, const std::chrono::steady_clock::time_point* until);
    // Takes the oldest completion; false when there is none.
    bool Pop(uint64_t* user_data, int32_t* result);

private:
    int fd_ = -1;
    int enter_fd_ = -1;  // fd_, or its registered index
    unsigned enter_flags_ = 0;
    void* rings_ = nullptr;  // both queues' heads, tails and arrays, in one mapping
    size_t rings_len_ = 0;
    io_uring_sqe* sqes_ = nullptr;
    size_t sqes_len_ = 0;
    unsigned* sq_head_ = nullptr;
    unsigned* sq_tail_ = nullptr;
    unsigned sq_mask_ = 0;
    unsigned sq_entries_ = 0;
    unsigned* cq_head_ = nullptr;
    unsigned* cq_tail_ = nullptr;
    unsigned cq_mask_ = 0;
    io_uring_cqe* cqes_ = nullptr;
    unsigned filled_tail_ = 0;  // entries filled up to here; the kernel sees them at Enter
    unsigned unsubmitted_ = 0;
};

}  // namespace hux_uring

#endif
