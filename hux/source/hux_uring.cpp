// The io_uring behind an application thread's wait on its lent nodes, over the raw
// system calls.
#include "hux/source/hux_uring.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace hux_uring {

namespace {

int setup(unsigned entries, io_uring_params* p) {
    return static_cast<int>(syscall(__NR_io_uring_setup, entries, p));
}

}  // namespace

Ring::~Ring() {
    if (enter_flags_ & IORING_ENTER_REGISTERED_RING) {
        io_uring_rsrc_update reg{};
        reg.offset = static_cast<unsigned>(enter_fd_);
        syscall(__NR_io_uring_register, fd_, IORING_UNREGISTER_RING_FDS, &reg, 1);
    }
    if (sqes_ != nullptr) munmap(sqes_, sqes_len_);
    if (rings_ != nullptr) munmap(rings_, rings_len_);
    if (fd_ >= 0) close(fd_);
}

bool Ring::Open(unsigned entries) {
    io_uring_params p{};
    // Completions are then handled only when this thread waits for them, never by
    // interrupting it while it delivers a message.  Without these (kernels before 6.1) a
    // ring woken from another CPU costs more than the poll it replaces: the caller polls.
    p.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    int fd = setup(entries, &p);
    if (fd < 0) return false;
    const unsigned needed = IORING_FEAT_SINGLE_MMAP | IORING_FEAT_NODROP | IORING_FEAT_EXT_ARG;
    if ((p.features & needed) != needed) {
        close(fd);
        return false;
    }
    fd_ = fd;
    // IORING_FEAT_SINGLE_MMAP: one mapping, as long as the longer of the two queues, holds both.
    rings_len_ = std::max(p.sq_off.array + p.sq_entries * sizeof(unsigned),
                          p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe));
    void* rings = mmap(nullptr, rings_len_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
    sqes_len_ = p.sq_entries * sizeof(io_uring_sqe);
    void* sqes = mmap(nullptr, sqes_len_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
    if (rings == MAP_FAILED || sqes == MAP_FAILED) {
        if (rings != MAP_FAILED) munmap(rings, rings_len_);
        if (sqes != MAP_FAILED) munmap(sqes, sqes_len_);
        close(fd);
        fd_ = -1;
        return false;
    }
    rings_ = rings;
    sqes_ = static_cast<io_uring_sqe*>(sqes);
    auto* base = static_cast<uint8_t*>(rings);
    sq_head_ = reinterpret_cast<unsigned*>(base + p.sq_off.head);
    sq_tail_ = reinterpret_cast<unsigned*>(base + p.sq_off.tail);
    sq_mask_ = *reinterpret_cast<unsigned*>(base + p.sq_off.ring_mask);
    sq_entries_ = p.sq_entries;
    auto* array = reinterpret_cast<unsigned*>(base + p.sq_off.array);
    for (unsigned i = 0; i < p.sq_entries; ++i) array[i] = i;  // slot i always holds entry i
    cq_head_ = reinterpret_cast<unsigned*>(base + p.cq_off.head);
    cq_tail_ = reinterpret_cast<unsigned*>(base + p.cq_off.tail);
    cq_mask_ = *reinterpret_cast<unsigned*>(base + p.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(base + p.cq_off.cqes);
    filled_tail_ = *sq_tail_;
    // A registered ring spares each wait the look-up of its descriptor.
    io_uring_rsrc_update reg{};
    reg.offset = ~0u;  // any free slot
    reg.data = static_cast<uint64_t>(fd);
    if (syscall(__NR_io_uring_register, fd, IORING_REGISTER_RING_FDS, &reg, 1) == 1) {
        enter_fd_ = static_cast<int>(reg.offset);
        enter_flags_ = IORING_ENTER_REGISTERED_RING;
    } else {
        enter_fd_ = fd;
    }
    return true;
}

io_uring_sqe* Ring::Next() {
    if (filled_tail_ - __atomic_load_n(sq_head_, __ATOMIC_ACQUIRE) >= sq_entries_) return nullptr;
    io_uring_sqe* sqe = &sqes_[filled_tail_ & sq_mask_];
    memset(sqe, 0, sizeof *sqe);
    ++filled_tail_;
    ++unsubmitted_;
    return sqe;
}

int Ring::Enter(unsigned wait, const std::chrono::steady_clock::time_point* until) {
    __atomic_store_n(sq_tail_, filled_tail_, __ATOMIC_RELEASE);
    unsigned flags = enter_flags_ | (wait > 0 ? IORING_ENTER_GETEVENTS : 0);
    io_uring_getevents_arg arg{};
    __kernel_timespec ts{};
    if (until != nullptr) {
        const int64_t ns = NanosecondsUntil(*until);
        ts.tv_sec = ns / 1000000000;
        ts.tv_nsec = ns % 1000000000;
        arg.ts = reinterpret_cast<uint64_t>(&ts);
        arg.sigmask_sz = _NSIG / 8;
        flags |= IORING_ENTER_EXT_ARG;
    }
    long rc = syscall(__NR_io_uring_enter, enter_fd_, unsubmitted_, wait, flags, until != nullptr ? &arg : nullptr,
                      until != nullptr ? sizeof arg : static_cast<size_t>(_NSIG / 8));
    if (rc < 0) return -errno;
    unsubmitted_ -= static_cast<unsigned>(rc) < unsubmitted_ ? static_cast<unsigned>(rc) : unsubmitted_;
    return 0;
}

bool Ring::Pop(uint64_t* user_data, int32_t* result) {
    unsigned head = *cq_head_;
    if (head == __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE)) return false;
    const io_uring_cqe& cqe = cqes_[head & cq_mask_];
    *user_data = cqe.user_data;
    *result = cqe.res;
    __atomic_store_n(cq_head_, head + 1, __ATOMIC_RELEASE);
    return true;
}

}  // namespace hux_uring
