// Receive tasks: how many, which task serves a socket, the table commands with their
// results, the task threads' set-up, the dump and the stop.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "source/common/vorl_log.h"
#include "source/core/vorl_recv_task.h"
#include "source/transport/vorl_transport.h"
#include "tests/support/test_support.h"

namespace {

// Thread ids of this process whose name starts with `prefix`.
std::vector<pid_t> ThreadsNamed(const std::string& prefix) {
    // Walks /proc/self/task, which has one entry per thread, and keeps the ids whose comm file
    // starts with prefix. If the directory cannot be opened, the list is empty.
    std::vector<pid_t> found;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* ent = dir ? readdir(dir) : nullptr) {
        if (ent->d_name[0] == '.') continue;
        std::string comm = testsupport::ReadFile(std::string("/proc/self/task/") + ent->d_name + "/comm");
        if (comm.rfind(prefix, 0) == 0) found.push_back(static_cast<pid_t>(atoi(ent->d_name)));
    }
    if (dir) closedir(dir);
    return found;
}

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    // A null value unsets the variable. The old value is copied into a string because the pointer
    // getenv returned may not survive the setenv below.
    EnvVar(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back the earlier value, or removes the variable if it had none.
    ~EnvVar() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Each test logs into a temporary directory and builds its own pool. The fake transport records
// are freed in TearDown, after the pool.
class RecvTasks : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
        ASSERT_EQ(vorl_log_init(), VORL_OK);
    }
    void TearDown() override {
        // The pool is destroyed before the records and sockets handed to it are freed.
        vorl_destory_recv_tasks(&pool);
        for (vorl_transport_t* t : fakes) {
            // A socket set to -1 is skipped, so a descriptor the test already closed itself is not
            // closed twice.
            if (t->socket >= 0) close(t->socket);
            delete t;
        }
    }
    // A transport record with a socket of its own, as the task table sees it.
    vorl_transport_t* Fake(uint16_t port, int fd = -2) {
        auto* t = new vorl_transport_t{};
        t->socket = fd == -2 ? socket(AF_INET, SOCK_DGRAM, 0) : fd;
        t->option.net_cfg.local.type = VORL_IPV4_ADDR;
        t->option.net_cfg.local.addr.v4addr.sin_family = AF_INET;
        t->option.net_cfg.local.addr.v4addr.sin_port = htons(port);
        fakes.push_back(t);
        return t;
    }

    testsupport::TempDir dir;
    recv_task_pool pool{};
    std::vector<vorl_transport_t*> fakes;
};

// Without the variable, the table expects twice the processors kept between 4 and 40: 1 gives 4, 3
// gives 6 and 32 gives 40. A number in the variable wins, even above 40, while "0" and text that
// is not a number give 1.
TEST(RecvTaskCount, FromProcessorsAndEnvironment) {
    struct Case {
        long cpus;
        const char* env;
        u32 tasks;
    } cases[] = {
        {8, nullptr, 16}, {1, nullptr, 4}, {32, nullptr, 40}, {3, nullptr, 6},
        {8, "0", 1},      {8, "64", 64},   {64, "2", 2},      {8, "abc", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vorl_recv_task_count(c.cpus, c.env), c.tasks) << c.cpus << " " << (c.env ? c.env : "-");
}

TEST_F(RecvTasks, PoolFollowsTheEnvironment) {
    EnvVar num("VORL_RECV_TASK_NUM", "3");
    ASSERT_EQ(vorl_init_recv_tasks(&pool), VORL_OK);
    EXPECT_EQ(pool.task_num, 3u);
    EXPECT_EQ(pool.task_scheme, static_cast<u32>(EVEN_SCHEME));
    // One thread per task, named recv_task_ followed by its index.
    EXPECT_EQ(ThreadsNamed("recv_task_").size(), 3u);
    testsupport::ConsoleCapture console;
    vorl_dump_recv_tasks(&pool);
    EXPECT_EQ(console.text(),
              "recv task info num:3 scheme:1\n"
              "recv_task_0: running:1 trans_num:0 sockets: \n"
              "recv_task_1: running:1 trans_num:0 sockets: \n"
              "recv_task_2: running:1 trans_num:0 sockets: \n");

    EXPECT_EQ(vorl_destory_recv_tasks(&pool), VORL_OK);
    EXPECT_TRUE(ThreadsNamed("recv_task_").empty()) << "every task thread has ended";
    EXPECT_EQ(pool.tasks, nullptr);
}

TEST_F(RecvTasks, NegativeCountFailsWithoutTasks) {
    EnvVar num("VORL_RECV_TASK_NUM", "-1");
    // A negative count is reported as an allocation failure and leaves no task array behind; a
    // null pool is a parameter error.
    EXPECT_EQ(vorl_init_recv_tasks(&pool), VORL_ENOMEMORY);
    EXPECT_EQ(pool.tasks, nullptr);
    EXPECT_EQ(vorl_init_recv_tasks(nullptr), VORL_EPARAM);
}

TEST_F(RecvTasks, SocketGoesToTheTaskOfHalfItsPort) {
    EnvVar num("VORL_RECV_TASK_NUM", "7");
    ASSERT_EQ(vorl_init_recv_tasks(&pool), VORL_OK);
    struct Case {
        uint16_t port;
        s32 task;
    } cases[] = {{5000, 2500 % 7}, {5001, 2500 % 7}, {5002, 2501 % 7}, {1, 0}, {65535, 32767 % 7}};
    // The task is half the local port modulo 7: 5000 and 5001 both give 2500 % 7 = 1, 5002 gives
    // 2501 % 7 = 2, and 65535 gives 32767 % 7 = 0.
    for (const Case& c : cases) EXPECT_EQ(vorl_recv_task_index(&pool, Fake(c.port)), c.task) << c.port;

    vorl_transport_t* no_socket = Fake(5000, -1);
    vorl_transport_t* no_port = Fake(0);
    vorl_transport_t* not_ip = Fake(5000);
    not_ip->option.net_cfg.local.type = VORL_DNS_ADDR;
    // A socket of -1, port 0, an address that is not IP, and no transport at all each make both
    // the lookup and the add fail with a parameter error.
    for (vorl_transport_t* t : {no_socket, no_port, not_ip, static_cast<vorl_transport_t*>(nullptr)}) {
        EXPECT_EQ(vorl_recv_task_index(&pool, t), VORL_EPARAM);
        EXPECT_EQ(vorl_recv_add_entry(&pool, t), VORL_EPARAM);
    }
    // A pool that was never started and a null pool both refuse the add.
    recv_task_pool empty{};
    EXPECT_EQ(vorl_recv_add_entry(&empty, Fake(5000)), VORL_EPARAM);
    EXPECT_EQ(vorl_recv_add_entry(nullptr, Fake(5000)), VORL_EPARAM);
}

TEST_F(RecvTasks, TableCommandResults) {
    EnvVar num("VORL_RECV_TASK_NUM", "2");
    ASSERT_EQ(vorl_init_recv_tasks(&pool), VORL_OK);
    vorl_transport_t* a = Fake(6000);
    vorl_transport_t* b = Fake(6001);  // same task as a
    // A descriptor number that is no longer open, so epoll refuses it.
    int closed_fd = socket(AF_INET, SOCK_DGRAM, 0);
    close(closed_fd);
    vorl_transport_t* dead = Fake(6000, closed_fd);
    testsupport::ConsoleCapture console;
    struct Step {
        const char* what;
        s32 (*op)(recv_task_pool*, vorl_transport_t*);
        vorl_transport_t* trans;
        s32 expected;
    } steps[] = {
        {"add", vorl_recv_add_entry, a, VORL_OK},
        {"add twice", vorl_recv_add_entry, a, VORL_ECONFLICT},
        {"add second", vorl_recv_add_entry, b, VORL_OK},
        {"add a socket epoll refuses", vorl_recv_add_entry, dead, VORL_EUNDEF},
        {"delete first", vorl_recv_del_entry, a, VORL_OK},
        {"delete again", vorl_recv_del_entry, a, VORL_ENOTEXIST},
        {"delete never added", vorl_recv_del_entry, dead, VORL_ENOTEXIST},
    };
    // The steps run in order. The second add of a is a conflict, and the dead socket fails in
    // epoll. Deleting a record that was already removed, or one that was never added, gives
    // not-exist.
    for (const Step& s : steps) EXPECT_EQ(s.op(&pool, s.trans), s.expected) << s.what;
    // This number was closed above, and -1 keeps TearDown from closing it again.
    dead->socket = -1;
    EXPECT_NE(console.text().find("[core]add socket " + std::to_string(closed_fd) + " to epoll failed, error 9"),
              std::string::npos);

    console.clear();
    vorl_dump_recv_tasks(&pool);
    // After a is deleted, task 3000 % 2 = 0 holds only b, listed with its socket and port.
    std::string line = "recv_task_" + std::to_string(3000 % 2) + ": running:1 trans_num:1 sockets:  (" +
                       std::to_string(b->socket) + " 6001)\n";
    EXPECT_NE(console.text().find(line), std::string::npos) << console.text();
    EXPECT_EQ(vorl_recv_del_entry(&pool, b), VORL_OK);
}

TEST_F(RecvTasks, TaskTableHoldsAtMost8400Sockets) {
    EnvVar num("VORL_RECV_TASK_NUM", "1");
    ASSERT_EQ(vorl_init_recv_tasks(&pool), VORL_OK);
    // Every fake gets a dup of one socket, so each has a distinct descriptor without 8400 separate
    // sockets.
    int base = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<vorl_transport_t*> all;
    for (int i = 0; i < VORL_RECV_TASK_MAX_TRANS; ++i) {
        // With a single task, the ports cycle through 7000 to 7099, so many records share a port.
        vorl_transport_t* t = Fake(static_cast<uint16_t>(7000 + i % 100), dup(base));
        ASSERT_GE(t->socket, 0);
        ASSERT_EQ(vorl_recv_add_entry(&pool, t), VORL_OK) << i;
        all.push_back(t);
    }
    testsupport::ConsoleCapture console;
    // The 8401st record is refused for lack of room, and the refusal is logged.
    EXPECT_EQ(vorl_recv_add_entry(&pool, Fake(7000, dup(base))), VORL_ENOBUF);
    EXPECT_NE(console.text().find("Too much transport 8400"), std::string::npos);
    EXPECT_EQ(vorl_recv_del_entry(&pool, all[17]), VORL_OK);
    // Deleting one record frees a place that the same record can take again.
    EXPECT_EQ(vorl_recv_add_entry(&pool, all[17]), VORL_OK);
    close(base);
}

TEST_F(RecvTasks, ThreadsRunWithTheRequestedAffinityAndPriority) {
    EnvVar num("VORL_RECV_TASK_NUM", "1");
    // The mask 1 is expected to pin the task to CPU 0 alone.
    EnvVar mask("VORL_CPU_MASK", "1");
    // Whether this process may use real-time priority decides what the task gets.
    bool realtime_allowed = false;
    // Real-time permission is tried on a throwaway thread, so the test thread's own policy stays
    // as it was.
    std::thread probe([&] {
        sched_param sp{};
        sp.sched_priority = VORL_RECV_TASK_PRIORITY;
        realtime_allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    });
    probe.join();
    ASSERT_EQ(vorl_init_recv_tasks(&pool), VORL_OK);
    std::vector<pid_t> tids = ThreadsNamed("recv_task_0");
    ASSERT_EQ(tids.size(), 1u);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(tids[0], sizeof(set), &set), 0);
    EXPECT_EQ(CPU_COUNT(&set), 1);
    EXPECT_TRUE(CPU_ISSET(0, &set));
    // With permission, the task runs under SCHED_FIFO at VORL_RECV_TASK_PRIORITY; without it, it
    // runs under the normal policy.
    if (realtime_allowed) {
        EXPECT_EQ(sched_getscheduler(tids[0]), SCHED_FIFO);
        sched_param sp{};
        ASSERT_EQ(sched_getparam(tids[0], &sp), 0);
        EXPECT_EQ(sp.sched_priority, VORL_RECV_TASK_PRIORITY);
    } else {
        EXPECT_EQ(sched_getscheduler(tids[0]), SCHED_OTHER);
    }
}

}  // namespace

namespace {

// Leaves exactly `spare` descriptors free under a lowered limit while it lives.
class FewDescriptors {
public:
    // Takes the lowest free descriptor as a probe and sets the soft limit to probe + 1 + spare +
    // 8. It then opens /dev/null until the limit is reached and closes spare of those. With probe
    // 5 and spare 4, the limit is 18: descriptors 5 to 17 are filled, then the four highest are
    // freed.
    explicit FewDescriptors(int spare) {
        getrlimit(RLIMIT_NOFILE, &old_);
        int probe = open("/dev/null", O_RDONLY);
        rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(probe + 1 + spare + 8);
        close(probe);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) held_.push_back(fd);
        for (int i = 0; i < spare && !held_.empty(); ++i) {
            close(held_.back());
            held_.pop_back();
        }
    }
    ~FewDescriptors() {
        for (int fd : held_) close(fd);
        // The held descriptors are closed before the old limit comes back.
        setrlimit(RLIMIT_NOFILE, &old_);
    }

private:
    rlimit old_{};
    std::vector<int> held_;
};

TEST_F(RecvTasks, TaskWithoutEpollSetFailsItsStartWithoutHanging) {
    EnvVar num("VORL_RECV_TASK_NUM", "1");
    testsupport::ConsoleCapture console;
    std::atomic<bool> done{false};
    s32 ret = VORL_OK;
    {
        FewDescriptors few(4);  // both pipes, but no epoll set
        // The start runs on its own thread, so a start that never returns fails the test after 10
        // s instead of hanging it.
        std::thread creator([&] {
            ret = vorl_init_recv_tasks(&pool);
            done = true;
        });
        bool finished = testsupport::WaitUntil([&] { return done.load(); }, std::chrono::seconds(10));
        // A thread that is still blocked is detached, because joining it would hang.
        if (!finished) creator.detach();
        ASSERT_TRUE(finished) << "the start handshake was never answered";
        creator.join();
    }
    // The start fails as a whole: no task array is left, and no task thread survives.
    EXPECT_EQ(ret, VORL_EUNDEF);
    EXPECT_EQ(pool.tasks, nullptr);
    // The logged error number is the one that the lowered descriptor limit produces when epoll
    // creation fails.
    EXPECT_NE(console.text().find("[core]create epoll fd failed with error 24"), std::string::npos) << console.text();
    EXPECT_NE(console.text().find("[core]recv task recv_task_0 start failed"), std::string::npos);
    EXPECT_TRUE(ThreadsNamed("recv_task_").empty());
}

}  // namespace
