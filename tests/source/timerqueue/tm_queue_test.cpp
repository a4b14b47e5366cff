/*
 * Tests the timer queue of source/timerqueue: queue kinds and argument checks, then firing order,
 * lateness, repetition and removal. Most tests install fake_clock, so the queue reads time from
 * g_fake_us. Callbacks report through record into the fixture's Fired, which they reach via the
 * global g_fired because a callback gets only its timer's argument. With flags 0 the queue runs
 * callbacks by itself, so tests poll with WaitUntil. A TM_QUEUE_NOTHREAD | TM_QUEUE_BLOCK queue
 * instead hands due timers to the caller through tm_queue_wait_nexttout and runs no callbacks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "source/timerqueue/tm_queue.h"
#include "tests/support/test_support.h"

namespace {

// A clock the test sets; it counts how often the queue reads it.
std::atomic<long long> g_fake_us{0};
// Each read increments g_reads, so a test can wait until the queue has looked at the time a given
// number of times.
std::atomic<long> g_reads{0};
void fake_clock(timeval* now) {
    long long us = g_fake_us.load();
    now->tv_sec = us / 1000000;
    now->tv_usec = us % 1000000;
    g_reads++;
}

// Turn milliseconds or microseconds into a timeval; for example, ms(1500) gives {1, 500000}. to_us
// flattens back to whole microseconds.
timeval ms(long v) { return timeval{v / 1000, (v % 1000) * 1000}; }
timeval us(long v) { return timeval{v / 1000000, v % 1000000}; }
long long to_us(const timeval& tv) { return tv.tv_sec * 1000000LL + tv.tv_usec; }

// What the callbacks saw: which timer (by its argument) and how late.
struct Fired {
    // Callbacks append while the test reads, so both vectors are guarded by this mutex; a test
    // holding it stalls further recording.
    std::mutex lock;
    std::vector<int> ids;
    std::vector<long long> late_us;
    void add(int id, timeval late) {
        std::lock_guard<std::mutex> guard(lock);
        ids.push_back(id);
        late_us.push_back(to_us(late));
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return ids.size();
    }
};
Fired* g_fired;

// The argument carries a small integer id, cast through intptr_t both ways by id and record. late
// is how far past its due time the timer fired and is negative when it fired early.
void record(tm_timer_t*, void* arg, timeval late) { g_fired->add(static_cast<int>(reinterpret_cast<intptr_t>(arg)), late); }
void* id(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

class TimerQueue : public ::testing::Test {
protected:
    void SetUp() override { g_fired = &fired; }
    // Timers are destroyed before their queue. Only timers made through timer() are tracked here.
    void TearDown() override {
        for (tm_timer_t* t : timers) tm_timer_destroy(t);
        if (queue) tm_queue_destroy(queue);
    }
    tm_timer_t* timer() {
        timers.push_back(tm_timer_create(queue));
        return timers.back();
    }
    tm_queue_t* queue = nullptr;
    std::vector<tm_timer_t*> timers;
    Fired fired;
};

TEST(TimerQueueLib, InitOnce) {
    EXPECT_EQ(tm_lib_init(), TM_OK);
    // A second init before tm_lib_exit reports TM_EALREADY; after exit the library can be
    // initialised again.
    EXPECT_EQ(tm_lib_init(), TM_EALREADY);
    tm_lib_exit();
    EXPECT_EQ(tm_lib_init(), TM_OK);
    tm_lib_exit();
}

TEST(TimerQueueCreate, Kinds) {
    // Blocking alone is refused; among the flag sets tried, TM_QUEUE_BLOCK is accepted only
    // together with TM_QUEUE_NOTHREAD.
    EXPECT_EQ(tm_queue_create("x", TM_QUEUE_BLOCK), nullptr);
    const std::pair<int, std::pair<int, int>> kinds[] = {
        {0, {0, 0}}, {TM_QUEUE_NOTHREAD, {1, 0}}, {TM_QUEUE_NOTHREAD | TM_QUEUE_BLOCK, {1, 1}}};
    for (const auto& [flags, expected] : kinds) {
        tm_queue_t* q = tm_queue_create("a name longer than sixty-three characters is cut to fit the record", flags);
        ASSERT_NE(q, nullptr) << flags;
        EXPECT_EQ(q->tq_nothr, expected.first);
        EXPECT_EQ(q->tq_block, expected.second);
        // Whatever the flags, the name is cut to 63 characters.
        EXPECT_EQ(strlen(q->tq_name), 63u);
        tm_queue_destroy(q);
    }
}

TEST_F(TimerQueue, AddChecksItsArguments) {
    queue = tm_queue_create("args", TM_QUEUE_NOTHREAD);
    tm_timer_t* t = timer();
    timeval when = ms(1), zero = ms(0), negative{-1, 0};
    struct Case {
        const char* name;
        tm_timer_t* timer;
        const timeval* when;
        tm_timer_cb cb;
        int repeat;
        const timeval* interval;
        int result;
    };
    // Repeat flag and interval must agree: a one-shot takes no interval, and a repeating timer
    // needs one that is strictly positive.
    const Case cases[] = {
        {"null timer", nullptr, &when, record, 0, nullptr, TM_EINVAL},
        {"null delay", t, nullptr, record, 0, nullptr, TM_EINVAL},
        {"null callback", t, &when, nullptr, 0, nullptr, TM_EINVAL},
        {"one-shot with interval", t, &when, record, 0, &when, TM_EINVAL},
        {"repeating without interval", t, &when, record, 1, nullptr, TM_EINVAL},
        {"repeating with zero interval", t, &when, record, 1, &zero, TM_EINVAL},
        {"repeating with negative interval", t, &when, record, 1, &negative, TM_EINVAL},
        {"one-shot", t, &when, record, 0, nullptr, TM_OK},
        {"repeating", t, &when, record, 1, &when, TM_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(tm_timer_add(c.timer, c.when, c.cb, nullptr, c.repeat, c.interval), c.result) << c.name;
    EXPECT_EQ(tm_timer_create(nullptr), nullptr);
    // Removal, sync or not, rejects a null timer rather than touching it.
    EXPECT_EQ(tm_timer_del(nullptr), TM_EINVAL);
    EXPECT_EQ(tm_timer_del_sync(nullptr), TM_EINVAL);
}

TEST_F(TimerQueue, ThreadFiresInExpiryOrder) {
    queue = tm_queue_create("order", 0);
    ASSERT_NE(queue, nullptr);
    for (int delay : {30, 10, 20}) {
        timeval when = ms(delay);
        ASSERT_EQ(tm_timer_add(timer(), &when, record, id(delay), 0, nullptr), TM_OK);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() == 3; }));
    EXPECT_EQ(fired.ids, (std::vector<int>{10, 20, 30}));
    // A timer may fire up to 1 ms ahead of its due time, so lateness down to -1000 us is allowed.
    for (long long late : fired.late_us) EXPECT_GE(late, -1000);
}

TEST_F(TimerQueue, EarlyFiringStaysWithinTheSecond) {
    queue = tm_queue_create("early", 0);
    g_fake_us = 5000200;  // 5.000200 s
    tm_queue_set_clock(queue, fake_clock);
    timeval zero = us(0), half_ms = us(500);

    // Due now: fired with no lateness.
    tm_timer_add(timer(), &zero, record, id(1), 0, nullptr);
    // 0.5 ms ahead in the same second: fired at once, 500 us early.
    tm_timer_add(timer(), &half_ms, record, id(2), 0, nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() == 2; }));
    EXPECT_EQ(fired.ids, (std::vector<int>{1, 2}));
    EXPECT_EQ(fired.late_us, (std::vector<long long>{0, -500}));

    // 0.5 ms ahead across a second boundary: not fired early.
    g_fake_us = 5999800;
    tm_timer_add(timer(), &half_ms, record, id(3), 0, nullptr);  // due at 6.000300
    long reads = g_reads.load();
    // Waiting on clock reads instead of wall time guarantees the queue passed over timer 3 several
    // times before the test asserts it is still pending.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_reads.load() >= reads + 6; }));  // several passes looked at it
    EXPECT_EQ(fired.count(), 2u);
    g_fake_us = 6000000;  // now within the same second and 300 us ahead
    tm_queue_set_clock(queue, fake_clock);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() == 3; }));
    // Due at 6.000300 and fired at 6.000000, timer 3 reports -300 us.
    EXPECT_EQ(fired.late_us[2], -300);
}

TEST_F(TimerQueue, RepeatingTimerIsMeasuredFromWhenItFired) {
    queue = tm_queue_create("repeat", 0);
    g_fake_us = 100000000;
    tm_queue_set_clock(queue, fake_clock);
    timeval period = ms(10);
    tm_timer_t* t = timer();
    ASSERT_EQ(tm_timer_add(t, &period, record, id(1), 1, &period), TM_OK);
    timeval next;
    tm_timer_t* top = nullptr;
    ASSERT_EQ(tm_queue_get_nexttout(queue, &next, &top), TM_OK);
    EXPECT_EQ(top, t);
    // The first expiry is the add time plus the 10 ms delay: 100.000000 s + 0.010000 s = 100010000
    // us.
    EXPECT_EQ(to_us(next), 100010000);

    g_fake_us = 100015000;  // 5 ms late
    tm_queue_set_clock(queue, fake_clock);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() == 1; }));
    EXPECT_EQ(fired.late_us[0], 5000);
    // The next expiry counts the period from the actual firing at 100.015000 s, giving 100.025000
    // rather than 100.020000; it is re-queued asynchronously, hence the polling.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        tm_queue_get_nexttout(queue, &next, &top);
        return to_us(next) == 100025000;
    }));
    g_fake_us = 100025000;
    tm_queue_set_clock(queue, fake_clock);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() == 2; }));
    // Firing exactly at the moved due time gives zero lateness.
    EXPECT_EQ(fired.late_us[1], 0);
}

// A callback that holds until the test lets it go.
struct Gate {
    std::atomic<bool> entered{false}, open{false}, finished{false};
    std::atomic<int> calls{0};
};
// Counts the call and signals entry, then spins until the test opens the gate, keeping the
// callback running.
void gated(tm_timer_t*, void* arg, timeval) {
    auto* gate = static_cast<Gate*>(arg);
    gate->calls++;
    gate->entered = true;
    while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate->finished = true;
}

TEST_F(TimerQueue, SyncRemovalWaitsForTheRunningCallback) {
    queue = tm_queue_create("sync", 0);
    Gate gate;
    timeval period = ms(5);
    tm_timer_t* t = timer();
    tm_timer_add(t, &period, gated, &gate, 1, &period);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return gate.entered.load(); }));
    std::atomic<bool> removing{false};
    bool finished_when_returned = false;
    // finished_when_returned is read right after tm_timer_del_sync returns, so it is true only if
    // the removal waited for the blocked callback to finish.
    std::thread remover([&] {
        removing = true;
        tm_timer_del_sync(t);
        finished_when_returned = gate.finished;
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return removing.load(); }));
    // Opening the gate lets the callback end, which is what a waiting tm_timer_del_sync depends on
    // to return.
    gate.open = true;
    remover.join();
    EXPECT_TRUE(finished_when_returned);
    int calls = gate.calls;
    // A later timer firing twice shows that the removed one is gone for good.
    timeval sentinel_period = ms(5);
    tm_timer_add(timer(), &sentinel_period, record, id(9), 1, &sentinel_period);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() >= 2; }));
    EXPECT_EQ(gate.calls.load(), calls);
}

TEST_F(TimerQueue, SyncRemovalOfATimerThatIsAlwaysDue) {
    queue = tm_queue_create("busy", 0);
    // Fired up to 1 ms early, a 1 ms period comes due again at once: the thread fires it
    // back to back, and the removal must still get through.
    timeval period = ms(1);
    tm_timer_t* t = timer();
    tm_timer_add(t, &period, record, id(1), 1, &period);
    // Three firings make sure the timer is being fired over and over before the removal is
    // attempted.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() >= 3; }));
    EXPECT_EQ(tm_timer_del_sync(t), TM_OK);
    size_t calls = fired.count();
    timeval sentinel_period = ms(5);
    tm_timer_add(timer(), &sentinel_period, record, id(9), 1, &sentinel_period);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() >= calls + 2; }));
    // Sentinel firings may still be recorded, so the ids are read under Fired's lock; every entry
    // after the removal must be the sentinel's.
    std::lock_guard<std::mutex> guard(fired.lock);
    for (size_t i = calls; i < fired.ids.size(); ++i) EXPECT_EQ(fired.ids[i], 9);
}

// Callbacks that remove or destroy their own repeating timer.
struct SelfRemoval {
    bool destroy;
    std::atomic<int> calls{0};
};
// Runs for its own timer; either path must return without deadlock, and the timer must not fire
// again afterwards.
void remove_self(tm_timer_t* t, void* arg, timeval) {
    auto* self = static_cast<SelfRemoval*>(arg);
    self->calls++;
    if (self->destroy) {
        tm_timer_destroy(t);
    } else {
        tm_timer_del_sync(t);  // must not wait for itself
    }
}

TEST_F(TimerQueue, CallbackMayRemoveOrDestroyItsOwnTimer) {
    queue = tm_queue_create("self", 0);
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        SelfRemoval self{destroy};
        timeval period = ms(5);
        // Made outside timer() because in the destroy case its own callback frees it, and TearDown
        // must not free it again.
        tm_timer_t* t = tm_timer_create(queue);
        ASSERT_EQ(tm_timer_add(t, &period, remove_self, &self, 1, &period), TM_OK);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return self.calls.load() == 1; }));
        size_t before = fired.count();
        timeval sentinel_period = ms(5);
        tm_timer_t* sentinel = tm_timer_create(queue);
        tm_timer_add(sentinel, &sentinel_period, record, id(9), 1, &sentinel_period);
        // Two sentinel firings show the queue kept running; calls staying at 1 shows the removed
        // timer never fired again.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() >= before + 2; }));
        tm_timer_del_sync(sentinel);
        tm_timer_destroy(sentinel);
        EXPECT_EQ(self.calls.load(), 1);
        // Only in the removal case is the timer still alive to destroy here.
        if (!destroy) tm_timer_destroy(t);
    }
}

// A callback that starts another timer.
tm_timer_t* g_chained;
// Adds g_chained from inside a running callback, then records id 1; the chained timer is due 1 ms
// later and records 2 after that.
void start_chained(tm_timer_t*, void*, timeval) {
    timeval soon = ms(1);
    tm_timer_add(g_chained, &soon, record, id(2), 0, nullptr);
    g_fired->add(1, timeval{0, 0});
}

TEST_F(TimerQueue, CallbackMayStartAnotherTimer) {
    queue = tm_queue_create("chain", 0);
    g_chained = timer();
    timeval soon = ms(1);
    tm_timer_add(timer(), &soon, start_chained, nullptr, 0, nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fired.count() == 2; }));
    EXPECT_EQ(fired.ids, (std::vector<int>{1, 2}));
}

TEST_F(TimerQueue, ManyTimersStillFireInOrderOnAQueueWithoutThread) {
    queue = tm_queue_create("owner", TM_QUEUE_NOTHREAD | TM_QUEUE_BLOCK);
    g_fake_us = 50000000;
    tm_queue_set_clock(queue, fake_clock);
    tm_timer_t* t = nullptr;
    timeval delay;
    // On an empty queue the wait returns TM_ENOENT instead of blocking.
    EXPECT_EQ(tm_queue_wait_nexttout(queue, &t, &delay), TM_ENOENT);
    // Delays 1..40 ms in a shuffled order; the heap grows past its first 16 slots.
    for (int i = 0; i < 40; ++i) {
        // 17 and 40 share no factor, so i * 17 % 40 visits each of 0..39 once and the delays cover
        // 1..40 ms once each: i = 1 gives 18 and i = 2 gives 35.
        int d = 1 + (i * 17) % 40;
        timeval when = ms(d);
        ASSERT_EQ(tm_timer_add(timer(), &when, record, id(d), 0, nullptr), TM_OK);
    }
    int walked = 0;
    tm_queue_walk(queue, [](tm_timer_t*, void* arg) { ++*static_cast<int*>(arg); }, &walked);
    EXPECT_EQ(walked, 40);
    g_fake_us = 50000000 + 100000;  // everything due
    for (int expected = 1; expected <= 40; ++expected) {
        ASSERT_EQ(tm_queue_wait_nexttout(queue, &t, &delay), TM_OK);
        EXPECT_EQ(t->ti_arg, id(expected));
        // With the clock 100 ms past the adds, the timer due after d ms comes out with delay
        // 100000 - d * 1000 us, for example 99000 for d = 1: delay reports lateness.
        EXPECT_EQ(to_us(delay), 100000 - expected * 1000);
    }
    EXPECT_EQ(tm_queue_wait_nexttout(queue, &t, &delay), TM_ENOENT);
    EXPECT_EQ(fired.count(), 0u);  // the owner runs timers itself
}

TEST_F(TimerQueue, WaitingOwnerIsWokenByAnEarlierTimer) {
    queue = tm_queue_create("owner", TM_QUEUE_NOTHREAD | TM_QUEUE_BLOCK);
    timeval far = ms(60000), now = ms(0);
    tm_timer_t* later = timer();
    tm_timer_t* sooner = timer();
    tm_timer_add(later, &far, record, id(1), 0, nullptr);
    tm_timer_t* got = nullptr;
    // The owner blocks on the 60 s timer; adding an earlier, already due timer must wake it, and
    // that timer must be the one returned.
    std::thread owner([&] { tm_queue_wait_nexttout(queue, &got, nullptr); });
    tm_timer_add(sooner, &now, record, id(2), 0, nullptr);
    owner.join();
    EXPECT_EQ(got, sooner);
    timeval next;
    tm_timer_t* top;
    ASSERT_EQ(tm_queue_get_nexttout(queue, &next, &top), TM_OK);
    EXPECT_EQ(top, later);
    // A repeating timer stays queued after it is handed out.
    timeval period = ms(5);
    tm_timer_del(later);
    // Handed out as a one-shot, sooner is no longer queued, so it can be added again, now
    // repeating every 5 ms.
    tm_timer_add(sooner, &now, record, id(2), 1, &period);
    ASSERT_EQ(tm_queue_wait_nexttout(queue, &got, nullptr), TM_OK);
    EXPECT_EQ(tm_queue_get_nexttout(queue, &next, &top), TM_OK);
    EXPECT_EQ(top, sooner);
}

TEST_F(TimerQueue, WaitNeedsABlockingQueueWithoutThread) {
    tm_timer_t* t;
    for (int flags : {0, TM_QUEUE_NOTHREAD}) {
        tm_queue_t* q = tm_queue_create("kind", flags);
        // Waiting works only on queues that both lack a thread and block; other kinds get
        // TM_EKIND.
        EXPECT_EQ(tm_queue_wait_nexttout(q, &t, nullptr), TM_EKIND) << flags;
        tm_queue_destroy(q);
    }
    EXPECT_EQ(tm_queue_wait_nexttout(nullptr, &t, nullptr), TM_EINVAL);
    timeval tv;
    EXPECT_EQ(tm_queue_get_nexttout(nullptr, &tv, &t), TM_EINVAL);
}

TEST_F(TimerQueue, RemovedAndReplacedTimers) {
    queue = tm_queue_create("mod", TM_QUEUE_NOTHREAD);
    g_fake_us = 1000000;
    tm_queue_set_clock(queue, fake_clock);
    tm_timer_t* a = timer();
    tm_timer_t* b = timer();
    timeval ten = ms(10), twenty = ms(20), five = ms(5);
    tm_timer_add(a, &ten, record, id(1), 0, nullptr);
    tm_timer_add(b, &twenty, record, id(2), 0, nullptr);
    timeval next;
    tm_timer_t* top;
    tm_queue_get_nexttout(queue, &next, &top);
    EXPECT_EQ(top, a);
    EXPECT_EQ(tm_timer_mod(b, &five, record, id(2), 0, nullptr), TM_OK);  // re-placed, not added twice
    tm_queue_get_nexttout(queue, &next, &top);
    EXPECT_EQ(top, b);
    EXPECT_EQ(to_us(next), 1005000);
    // The microsecond field holds 5000, which reflects the new 5 ms rather than the 20 ms of the
    // first add.
    EXPECT_EQ(b->ti_start.tv_usec, 5000);
    EXPECT_EQ(tm_timer_del(b), TM_OK);
    EXPECT_EQ(tm_timer_del(b), TM_OK);  // not queued: left alone
    tm_queue_get_nexttout(queue, &next, &top);
    EXPECT_EQ(top, a);
    tm_timer_del(a);
    // With both timers removed, the queue has no next timeout and reports TM_ENOENT.
    EXPECT_EQ(tm_queue_get_nexttout(queue, &next, &top), TM_ENOENT);
}

}  // namespace
