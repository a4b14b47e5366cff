// Control pipes and the task control shared by every task kind: records, the blocking
// exchange, the task's command handler, start handshake, stop and the waiting rules.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "source/common/vorl_log.h"
#include "source/core/vorl_ipc.h"
#include "source/core/vorl_pace_task.h"
#include "source/core/vorl_recv_task.h"
#include "source/core/vorl_send_task.h"
#include "source/core/vorl_task.h"
#include "tests/support/test_support.h"

namespace {

class Logged : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is set before vorl_log_init runs, so that the logger uses this test's own
        // temporary directory.
        setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
        ASSERT_EQ(vorl_log_init(), VORL_OK);
    }
    testsupport::TempDir dir;
    testsupport::ConsoleCapture console;
};

using Pipes = Logged;

// Two writes of one record raise msgs_in_ipc to 2, and one read takes back exactly one whole
// record and lowers the count to 1.
TEST_F(Pipes, RecordsTravelWholeAndAreCounted) {
    vorl_ipc_t* ipc = vorl_create_ipc();
    ASSERT_NE(ipc, nullptr);
    EXPECT_EQ(vorl_atomic_read(&ipc->msgs_in_ipc), 0);
    // The record's data field holds the address of out itself. The read compares that pointer, so
    // the pipe carries the pointer value and not the bytes it points to.
    vorl_ipc_msg out{42, QUERY_STATUS, &out};
    // 16 is one whole record: a 4-byte id, a 4-byte cmd and an 8-byte pointer on a 64-bit build. A
    // reply is 12 bytes: id, cmd and result.
    EXPECT_EQ(vorl_ipc_write(ipc, &out, sizeof(out)), 16);
    EXPECT_EQ(vorl_ipc_write(ipc, &out, sizeof(out)), 16);
    EXPECT_EQ(vorl_atomic_read(&ipc->msgs_in_ipc), 2);
    vorl_ipc_msg in{};
    EXPECT_EQ(vorl_ipc_read(ipc, &in, sizeof(in)), 16);
    EXPECT_EQ(in.msg_id, 42);
    EXPECT_EQ(in.cmd, static_cast<u32>(QUERY_STATUS));
    EXPECT_EQ(in.data, &out);
    EXPECT_EQ(vorl_atomic_read(&ipc->msgs_in_ipc), 1);
    EXPECT_EQ(vorl_destroy_ipc(ipc), VORL_OK);
}

// The array initializer makes every call in order before any check. Each call must be refused with
// VORL_EPARAM, including an exchange whose to-task pipe is null.
TEST_F(Pipes, ArgumentChecks) {
    vorl_ipc_t* ipc = vorl_create_ipc();
    char buf[16] = {};
    struct Case {
        const char* what;
        s32 got;
    } cases[] = {
        {"write null object", vorl_ipc_write(nullptr, buf, 16)},
        {"write null buffer", vorl_ipc_write(ipc, nullptr, 16)},
        {"write size 0", vorl_ipc_write(ipc, buf, 0)},
        {"read null object", vorl_ipc_read(nullptr, buf, 16)},
        {"read null buffer", vorl_ipc_read(ipc, nullptr, 16)},
        {"read size 0", vorl_ipc_read(ipc, buf, 0)},
        {"destroy null", vorl_destroy_ipc(nullptr)},
        {"exchange without pipes", vorl_send_cmd(nullptr, ipc, QUERY_STATUS, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, VORL_EPARAM) << c.what;
    // Refused writes must not touch the record counter.
    EXPECT_EQ(vorl_atomic_read(&ipc->msgs_in_ipc), 0);
    vorl_destroy_ipc(ipc);
}

TEST_F(Pipes, ReplyToAnotherRequestIsRefused) {
    vorl_ipc_t* to_task = vorl_create_ipc();
    vorl_ipc_t* to_core = vorl_create_ipc();
    std::thread task([&] {
        vorl_ipc_msg msg{};
        ASSERT_EQ(vorl_ipc_read(to_task, &msg, sizeof(msg)), 16);
        // msg_id + 1 makes the reply name a request the core never sent. vorl_send_cmd then
        // answers VORL_EUNDEF and logs a mismatch line.
        vorl_ipc_msg_reply reply{msg.msg_id + 1, msg.cmd, VORL_OK};
        ASSERT_EQ(vorl_ipc_write(to_core, &reply, sizeof(reply)), 12);
    });
    EXPECT_EQ(vorl_send_cmd(to_task, to_core, ADD_ENTRY, nullptr), VORL_EUNDEF);
    task.join();
    EXPECT_NE(console.text().find("[core]recv cmd 1 reply from task, not match we sent"), std::string::npos);
    vorl_destroy_ipc(to_task);
    vorl_destroy_ipc(to_core);
}

// A task that wakes when its pipe is readable, then waits for the test's gate before it
// serves, so that the test decides what is pending when a pass starts.
struct GatedTask {
    // The semaphore starts at 0, so the task blocks after each wake-up until the test posts once.
    GatedTask() { sem_init(&gate, 0, 0); }
    ~GatedTask() { sem_destroy(&gate); }
    vorl_task_ctl_t ctl{};
    sem_t gate;
    // When true, the body reports through vorl_task_set_running that it could not get ready, and
    // returns VORL_EUNDEF.
    bool fail_start = false;
    std::function<s32(u32, void*)> table;
    std::atomic<bool> finished{false};
    std::string thread_name;
};

// Adapts the control's C handler signature to the std::function kept in the GatedTask passed as
// arg.
s32 gated_table(void* arg, u32 cmd, void* data) { return static_cast<GatedTask*>(arg)->table(cmd, data); }

// The body records the name its thread got, reports readiness, and then loops: it waits without
// timeout until the from_core read end has data, holds at the gate, and serves one pass. It does
// this until the control no longer counts as running.
s32 gated_body(void* arg) {
    auto* t = static_cast<GatedTask*>(arg);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    t->thread_name = name;
    vorl_task_set_running(&t->ctl, !t->fail_start);
    do {
        pollfd pfd{t->ctl.from_core->handle[0], POLLIN, 0};
        poll(&pfd, 1, -1);
        // The gate lets a test write several requests before the pass that drains them begins.
        sem_wait(&t->gate);
        vorl_task_serve(&t->ctl, TRUE);
    } while (vorl_task_running(&t->ctl));
    t->finished = true;
    return t->fail_start ? VORL_EUNDEF : VORL_OK;
}

class TaskCtl : public Logged {
protected:
    // The first post is used by the pass that vorl_task_ctl_start waits for. Each later pass,
    // including the one that serves the stop request, needs its own post.
    void Start(GatedTask* t, u32 index = 3) {
        ASSERT_EQ(vorl_task_ctl_init(&t->ctl, "gated", index, gated_table, t), VORL_OK);
        sem_post(&t->gate);  // for the start handshake
        ASSERT_EQ(vorl_task_ctl_start(&t->ctl, gated_body), VORL_OK);
    }
    // Raw request, not waiting for the answer.
    static void Write(GatedTask* t, s32 id, u32 cmd) {
        vorl_ipc_msg msg{id, cmd, nullptr};
        ASSERT_EQ(vorl_ipc_write(t->ctl.from_core, &msg, sizeof(msg)), 16);
    }
    // Reads one 12-byte reply in whatever order the task wrote them.
    static vorl_ipc_msg_reply Reply(GatedTask* t) {
        vorl_ipc_msg_reply reply{};
        EXPECT_EQ(vorl_ipc_read(t->ctl.to_core, &reply, sizeof(reply)), 12);
        return reply;
    }
};

// The name is built from the given name, an underscore and the index, "gated" and 3 giving
// "gated_3". The thread gets the same name.
TEST_F(TaskCtl, StartNamesTheThreadAndStopJoinsIt) {
    GatedTask t;
    Start(&t);
    EXPECT_STREQ(t.ctl.name, "gated_3");
    EXPECT_EQ(t.thread_name, "gated_3");
    EXPECT_TRUE(vorl_task_running(&t.ctl));
    // This post lets the task serve the exit request that the stop sends.
    sem_post(&t.gate);
    // Stop joins the thread, then clears the task, the from_core pipe and the lock.
    EXPECT_EQ(vorl_task_ctl_stop(&t.ctl), VORL_OK);
    EXPECT_TRUE(t.finished) << "stop returns only after the thread has ended";
    EXPECT_EQ(t.ctl.task, nullptr);
    EXPECT_EQ(t.ctl.from_core, nullptr);
    EXPECT_EQ(t.ctl.lock, nullptr);
}

// "recv_task" plus "_12345678" is 18 characters, cut to the first 14: "recv_task_1234". The
// control is only initialised, never started, and stop still succeeds on it.
TEST_F(TaskCtl, NamesAreCutToFourteenCharacters) {
    vorl_task_ctl_t ctl{};
    ASSERT_EQ(vorl_task_ctl_init(&ctl, "recv_task", 12345678, nullptr, nullptr), VORL_OK);
    EXPECT_STREQ(ctl.name, "recv_task_1234");
    EXPECT_EQ(vorl_task_ctl_stop(&ctl), VORL_OK);
    EXPECT_EQ(vorl_task_ctl_init(nullptr, "x", 0, nullptr, nullptr), VORL_EPARAM);
}

// Four queued requests and one wake-up. The table sees only ADD_ENTRY and DEL_ENTRY. The unknown
// command 7 is answered VORL_ENOTSUPP without reaching it, QUERY_STATUS is answered 1 by the
// control itself, and the replies come in request order.
TEST_F(TaskCtl, PendingRequestsAreAnsweredInOnePassInOrder) {
    GatedTask t;
    std::vector<u32> order;
    t.table = [&](u32 cmd, void*) {
        order.push_back(cmd);
        return cmd == ADD_ENTRY ? VORL_OK : VORL_ENOTEXIST;
    };
    Start(&t);
    Write(&t, 11, ADD_ENTRY);
    Write(&t, 12, DEL_ENTRY);
    Write(&t, 13, 7);
    Write(&t, 14, QUERY_STATUS);
    // The pipe is already readable, so this single post starts the one pass that must answer all
    // four.
    sem_post(&t.gate);  // one wake-up
    struct Expected {
        s32 id;
        u32 cmd;
        s32 result;
    } expected[] = {{11, ADD_ENTRY, VORL_OK}, {12, DEL_ENTRY, VORL_ENOTEXIST}, {13, 7, VORL_ENOTSUPP},
                    {14, QUERY_STATUS, 1}};
    for (const Expected& e : expected) {
        vorl_ipc_msg_reply r = Reply(&t);
        EXPECT_EQ(r.msg_id, e.id);
        EXPECT_EQ(r.cmd, e.cmd);
        EXPECT_EQ(r.result, e.result);
    }
    EXPECT_EQ(order, (std::vector<u32>{ADD_ENTRY, DEL_ENTRY}));
    // The pass has read every pending record, so the counter is back to 0.
    EXPECT_EQ(vorl_atomic_read(&t.ctl.from_core->msgs_in_ipc), 0);
    sem_post(&t.gate);
    EXPECT_EQ(vorl_task_ctl_stop(&t.ctl), VORL_OK);
}

// An exit request and a query served in the same pass: the exit is answered VORL_OK, and the query
// behind it is answered 0 because the task no longer counts as running.
TEST_F(TaskCtl, QueryBehindStopIsAnsweredZero) {
    GatedTask t;
    Start(&t);
    Write(&t, 21, TASK_EXIT);
    Write(&t, 22, QUERY_STATUS);
    sem_post(&t.gate);
    vorl_ipc_msg_reply stop = Reply(&t);
    vorl_ipc_msg_reply query = Reply(&t);
    EXPECT_EQ(stop.result, VORL_OK);
    EXPECT_EQ(query.msg_id, 22);
    EXPECT_EQ(query.result, 0);
    // The task has left its loop: nothing reads its pipe any more.
    SDL_WaitThread(t.ctl.task, nullptr);
    t.ctl.task = nullptr;
    EXPECT_TRUE(t.finished);
    EXPECT_EQ(vorl_task_ctl_stop(&t.ctl), VORL_OK);
}

// The body reports it is not ready, so vorl_task_ctl_start returns VORL_EUNDEF, joins the ended
// thread and leaves task null. Stop afterwards still succeeds.
TEST_F(TaskCtl, TaskThatCannotGetReadyFailsItsStart) {
    GatedTask t;
    t.fail_start = true;
    ASSERT_EQ(vorl_task_ctl_init(&t.ctl, "gated", 0, gated_table, &t), VORL_OK);
    sem_post(&t.gate);
    EXPECT_EQ(vorl_task_ctl_start(&t.ctl, gated_body), VORL_EUNDEF);
    EXPECT_EQ(t.ctl.task, nullptr);
    EXPECT_TRUE(t.finished) << "the ended task was joined";
    EXPECT_EQ(vorl_task_ctl_stop(&t.ctl), VORL_OK);
}

// The handler runs on the task's own thread and makes a request from there. That request runs
// directly instead of going through the pipe, and its result VORL_ENOTEXIST becomes the result of
// the outer request.
TEST_F(TaskCtl, RequestFromTheTaskItselfRunsAtOnce) {
    GatedTask t;
    int nested = 0;
    t.table = [&](u32 cmd, void* data) -> s32 {
        if (cmd == ADD_ENTRY) return vorl_task_request(&t.ctl, DEL_ENTRY, data);
        ++nested;
        return VORL_ENOTEXIST;
    };
    Start(&t);
    sem_post(&t.gate);
    EXPECT_EQ(vorl_task_request(&t.ctl, ADD_ENTRY, &t), VORL_ENOTEXIST);
    // The nested DEL_ENTRY reached the table exactly once.
    EXPECT_EQ(nested, 1);
    sem_post(&t.gate);
    EXPECT_EQ(vorl_task_ctl_stop(&t.ctl), VORL_OK);
}

// With the read lock held, a plain request fails because the handler cannot take the write lock.
// The _unlocked variant gives up the read lock while it waits and takes it back before it returns.
TEST_F(TaskCtl, CallerHoldingAnInstanceReadLockReleasesItWhileWaiting) {
    GatedTask t;
    vorl_rwlock_t* instance_lock = SDL_CreateRwlock();
    // The task needs the instance's write lock to finish its pass.
    t.table = [&](u32, void*) -> s32 {
        // A nonzero return from the try means the write lock was not taken.
        if (SDL_RwlockTrywrlock(instance_lock) != 0) return VORL_EBUSY;
        SDL_RwlockUnlock(instance_lock);
        return VORL_OK;
    };
    Start(&t);
    SDL_RwlockRdlock(instance_lock);
    sem_post(&t.gate);
    EXPECT_EQ(vorl_task_request(&t.ctl, ADD_ENTRY, nullptr), VORL_EBUSY);
    sem_post(&t.gate);
    EXPECT_EQ(vorl_task_request_unlocked(&t.ctl, ADD_ENTRY, nullptr, instance_lock), VORL_OK);
    // The write lock cannot be taken here, which shows the read lock is held again. The unlock on
    // the next line releases it.
    EXPECT_NE(SDL_RwlockTrywrlock(instance_lock), 0) << "the read lock is held again";
    SDL_RwlockUnlock(instance_lock);
    sem_post(&t.gate);
    EXPECT_EQ(vorl_task_ctl_stop(&t.ctl), VORL_OK);
    SDL_DestroyRwlock(instance_lock);
}

// A task's timed wait ends at a multiple of its period on the monotonic clock, never
// before, so that the tasks of one period wake together; a command ends it at once.
TEST(TaskWait, EndsOnThePeriodsTicksOrWhenACommandComes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Monotonic time in nanoseconds, the clock that the wait is aligned to.
    auto now_ns = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<u64>(t.tv_sec) * 1000000000u + static_cast<u64>(t.tv_nsec);
    };
    for (u32 period : {10u, 15u}) {
        const u64 period_ns = period * 1000000ull;
        for (int i = 0; i < 5; ++i) {
            const u64 before = now_ns();
            EXPECT_EQ(vorl_task_wait(fds[0], period), 0);
            // Example: period 10 ms is 10,000,000 ns. A start at 1,234,567,890 ns gives 123 whole
            // periods, so the wait may not end before 124 × 10,000,000 = 1,240,000,000 ns. A
            // timeout answers 0.
            EXPECT_GE(now_ns(), (before / period_ns + 1) * period_ns) << period << " ms, wait " << i;
        }
    }
    // The byte is never read, so both later waits find the pipe readable and answer 1 at once,
    // even with period 0.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(vorl_task_wait(fds[0], 15), 1);
    EXPECT_EQ(vorl_task_wait(fds[0], 0), 1);
    close(fds[0]);
    close(fds[1]);
}

// Pools of every task kind that serve nothing: no task wakes but for its commands.
TEST_F(Logged, TasksWithoutInstancesSleepUntilACommand) {
    // The pool sizes are set before the pools start, so each kind has 2 tasks.
    setenv("VORL_PACE_TASK_NUM", "2", 1);
    setenv("VORL_SEND_TASK_NUM", "2", 1);
    setenv("VORL_RECV_TASK_NUM", "2", 1);
    pace_recv_task_pool_t pace{};
    send_task_pool send{};
    recv_task_pool recv{};
    ASSERT_EQ(init_media_pace_recv(&pace), VORL_OK);
    ASSERT_EQ(vorl_init_send_tasks(&send), VORL_OK);
    ASSERT_EQ(vorl_init_recv_tasks(&recv), VORL_OK);
    std::vector<vorl_task_ctl_t*> tasks;
    // Six controls: for each index, the pace, send and recv task.
    for (u32 i = 0; i < 2; ++i) tasks.insert(tasks.end(), {&pace.tasks[i]->ctl, &send.tasks[i]->ctl, &recv.tasks[i]->ctl});
    std::vector<u64> before;
    for (vorl_task_ctl_t* t : tasks) before.push_back(vorl_task_wakeups(t));
    std::this_thread::sleep_for(std::chrono::seconds(10));
    for (size_t i = 0; i < tasks.size(); ++i) {
        // Over 10 idle seconds a task may wake at most twice.
        EXPECT_LE(vorl_task_wakeups(tasks[i]), before[i] + 2) << tasks[i]->name;
    }
    // A command still wakes each of them.
    for (size_t i = 0; i < tasks.size(); ++i) {
        u64 now = vorl_task_wakeups(tasks[i]);
        // QUERY_STATUS is answered TRUE by a running task, and serving it must add at least one
        // wake-up.
        EXPECT_EQ(vorl_task_request(tasks[i], QUERY_STATUS, nullptr), TRUE) << tasks[i]->name;
        EXPECT_GT(vorl_task_wakeups(tasks[i]), now) << tasks[i]->name;
    }
    vorl_media_destroy_pace(&pace);
    vorl_destory_send_tasks(&send);
    vorl_destory_recv_tasks(&recv);
}

// Counts the body's calls and returns the new count, so the first call yields 1.
int g_entry_body_calls = 0;
s32 count_body(void*) { return ++g_entry_body_calls; }

TEST(TaskEntry, StartBlocks) {
    // A null start block is refused with VORL_EPARAM.
    EXPECT_EQ(template_task_entry(nullptr), VORL_EPARAM);
    // The blocks are allocated with calloc and never freed here. Per the comment on the next line,
    // the entry frees them.
    auto* empty = static_cast<vorl_task_start_t*>(calloc(1, sizeof(vorl_task_start_t)));
    EXPECT_EQ(template_task_entry(empty), VORL_EPARAM);  // freed by the entry
    auto* block = static_cast<vorl_task_start_t*>(calloc(1, sizeof(vorl_task_start_t)));
    block->body = count_body;
    // The entry runs the block's body and returns its result.
    EXPECT_EQ(template_task_entry(block), 1);
}

}  // namespace
