// Applications of the platform stand-in: delivery, instance timers, local and synchronous
// posts, queue limits and quitting.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/hux/hux_msg_test_util.h"

namespace {

using huxtest::Gate;
using huxtest::Received;
using huxtest::RecorderFor;
using huxtest::TestApp;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kApp = 30;
constexpr uint16_t kEvBlock = 900;
constexpr uint16_t kEvMark = 901;

uint32_t Id(uint16_t ins) { return HUX_MAKEIID(kApp, ins); }

int Post(uint16_t ins, uint16_t event, const void* buf = nullptr, uint32_t len = 0, uint32_t timeout = 1000) {
    return HuxPost(Id(ins), event, buf, len, 0, HUX_MAKEIID(99, 1), 0, timeout);
}

// Messages of kEvBlock wait at the gate.
void BlockOn(Gate& gate) {
    RecorderFor(kApp).hook = [&gate](CInstance*, CMessage* m) {
        if (m->event == kEvBlock) gate.Wait();
    };
}

// Posts to instances 1, 8, 0 and 3, with events 101, 108, 100 and 103. TestApp has 8 instances, so
// 8 is the last valid one and 0 is the daemon. Every record must name the same thread, and that
// thread must not be the test's own.
TEST(HuxApp, DeliversInstancesAndDaemonOnOneThread) {
    TestApp app;
    ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 100, 0));
    // A second application with the same id is refused while the first still exists.
    EXPECT_NE(0, TestApp().CreateApp("Again", kApp, 80, 100, 0)) << "an application id is taken once";
    for (uint16_t ins : {1, 8, 0, 3}) ASSERT_EQ(0, Post(ins, static_cast<uint16_t>(100 + ins)));
    ASSERT_TRUE(RecorderFor(kApp).WaitCount(4));
    auto list = RecorderFor(kApp).List();
    ASSERT_EQ(4u, list.size());
    uint16_t want[] = {1, 8, 0, 3};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(Id(want[i]), list[i].dstid);
        EXPECT_EQ(HUX_MAKEIID(99, 1), list[i].srcid);
        EXPECT_EQ(0u, list[i].srcnode);
        EXPECT_EQ(list[0].thread, list[i].thread);
    }
    EXPECT_NE(std::this_thread::get_id(), list[0].thread);
    // GetTypedInstance(0) reaches the daemon. Its DaemonInstanceEntry stored the CApp it was
    // given, and that must be this application.
    EXPECT_EQ(&app, app.GetTypedInstance(0)->daemon_app) << "the daemon gets its application";
    EXPECT_EQ(3, app.GetInstance(3)->GetInsID());
}

// The queue limit is 1000, so all 201 accepted posts fit without waiting. The refused posts that
// follow must not add to the 201 records.
TEST(HuxApp, LocalPostsKeepOrderAndCheckSizeAndAddress) {
    TestApp app;
    ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 1000, 0));
    // The byte pattern i*7, truncated to 8 bits, makes a shifted or partly copied content show up
    // in the comparison at the end.
    std::vector<uint8_t> big(HUX_MAX_MSG_LEN);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    // The 4-byte content of each post is its own counter n. This lets the loop below check that
    // delivery order equals posting order.
    for (uint32_t n = 0; n < 200; ++n) ASSERT_EQ(0, Post(1, 1, &n, sizeof n));
    EXPECT_EQ(0, Post(2, 2, big.data(), HUX_MAX_MSG_LEN));
    std::vector<uint8_t> over(HUX_MAX_MSG_LEN + 1);
    EXPECT_NE(0, Post(2, 3, over.data(), HUX_MAX_MSG_LEN + 1)) << "28673 bytes";
    EXPECT_NE(0, HuxPost(HUX_MAKEIID(kApp + 1, 1), 4, nullptr, 0, 0, 0, 0, 0)) << "unknown application";
    EXPECT_NE(0, Post(9, 5)) << "instance past the application's count";
    // A content length of 4 with a null buffer is refused rather than read.
    EXPECT_NE(0, Post(1, 6, nullptr, 4)) << "content length without content";
    // 12345 stands for a node id that was never given out, so the post has no route.
    EXPECT_NE(0, HuxPost(Id(1), 7, nullptr, 0, 12345, 0, 0, 0)) << "unknown node";

    ASSERT_TRUE(RecorderFor(kApp).WaitCount(201));
    auto list = RecorderFor(kApp).List();
    ASSERT_EQ(201u, list.size());
    for (uint32_t n = 0; n < 200; ++n) {
        uint32_t got;
        ASSERT_EQ(sizeof got, list[n].content.size());
        memcpy(&got, list[n].content.data(), sizeof got);
        ASSERT_EQ(n, got);
    }
    EXPECT_EQ(big, list[200].content);
    // Waiting 20 ms gives any post that was wrongly accepted time to arrive before the recount.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(201u, RecorderFor(kApp).List().size()) << "refused posts deliver nothing";
}

// The queue holds only 64 messages and each post may wait 5000 ms. A full queue should therefore
// slow the posters down, not refuse them. The content is {poster, sequence}, and poster p sends
// only to instance 1 + p % 8.
TEST(HuxApp, EightPostersEachKeepTheirOrder) {
    TestApp app;
    ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 64, 0));
    constexpr int kPosters = 8, kEach = 500;
    std::vector<std::thread> posters;
    std::atomic<int> refused{0};
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([p, &refused] {
            for (uint32_t n = 0; n < kEach; ++n) {
                uint32_t body[2] = {static_cast<uint32_t>(p), n};
                if (Post(static_cast<uint16_t>(1 + p % 8), 1, body, sizeof body, 5000) != 0) ++refused;
            }
        });
    }
    for (auto& t : posters) t.join();
    EXPECT_EQ(0, refused.load());
    ASSERT_TRUE(RecorderFor(kApp).WaitCount(kPosters * kEach));
    std::vector<uint32_t> next(kPosters, 0);
    // The recorder holds one list for all instances. For each poster, its sequence numbers must
    // still arrive as 0, 1, 2 and so on, whatever the interleaving with the other posters.
    for (const Received& r : RecorderFor(kApp).List()) {
        uint32_t body[2];
        ASSERT_EQ(sizeof body, r.content.size());
        memcpy(body, r.content.data(), sizeof body);
        ASSERT_EQ(next[body[0]], body[1]) << "poster " << body[0];
        ++next[body[0]];
    }
}

// The queue limit is 2. The kEvBlock message has already been taken from the queue by the time the
// gate holds the thread. Events 1 and 2 then fill the queue, so event 3 waits out its 100 ms and
// is refused. The 90 ms bound allows for timer slack.
TEST(HuxApp, FullQueueWaitsItsTimeOutThenRefusesWithoutOverflowNotice) {
    Gate gate;
    BlockOn(gate);
    TestApp app;
    ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 2, 0));
    ASSERT_EQ(0, Post(1, kEvBlock));
    ASSERT_TRUE(gate.WaitEntered());
    EXPECT_EQ(0, Post(1, 1, nullptr, 0, 0));
    EXPECT_EQ(0, Post(1, 2, nullptr, 0, 0));
    auto start = Clock::now();
    EXPECT_NE(0, Post(1, 3, nullptr, 0, 100));
    EXPECT_GE(Clock::now() - start, milliseconds(90));
    EXPECT_NE(0, Post(1, 4, nullptr, 0, 0)) << "time-out 0 refuses at once";

    // A waiting poster gets in once the instance takes a message.
    std::atomic<int> late{-1};
    // This post waits up to 5000 ms for room. Opening the gate lets the thread drain events 1 and
    // 2, so the post should be accepted, not timed out.
    std::thread waiter([&] { late = Post(1, 5, nullptr, 0, 5000); });
    std::this_thread::sleep_for(milliseconds(20));
    gate.Open();
    waiter.join();
    EXPECT_EQ(0, late.load());
    ASSERT_TRUE(RecorderFor(kApp).WaitCount(4));
    std::this_thread::sleep_for(milliseconds(20));
    std::vector<uint16_t> events;
    for (auto& r : RecorderFor(kApp).List()) events.push_back(r.event);
    // Only the accepted posts arrive, in posting order. Events 3 and 4 were refused.
    EXPECT_EQ((std::vector<uint16_t>{kEvBlock, 1, 2, 5}), events) << "no 259 for a local post";
}

// Each expiry arrives as a message whose event is the timer id, with empty content and source node
// 0. Setting the same id again on the same instance replaces the old timer.
TEST(HuxTimer, ExpiryRestartAndOneIdOnTwoInstances) {
    TestApp app;
    ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 10, 0));
    CInstance* one = app.GetInstance(1);
    CInstance* two = app.GetInstance(2);

    // Restart replaces: the long one wins over the short one.
    ASSERT_EQ(0, one->SetTimer(7, 20));
    // After this restart, timer 7 is due only after 60 s, so it never fires within the test.
    ASSERT_EQ(0, one->SetTimer(7, 60000));
    // The same id on two instances are two timers.
    ASSERT_EQ(0, one->SetTimer(11, 30));
    ASSERT_EQ(0, two->SetTimer(11, 30));
    ASSERT_EQ(0, two->SetTimer(12, 60000));
    ASSERT_EQ(0, two->SetTimer(12, 40));  // restarted sooner: one expiry only
    ASSERT_TRUE(RecorderFor(kApp).WaitCount(3));
    // The extra 150 ms would reveal a second expiry of timer 12 or a late expiry of timer 7.
    std::this_thread::sleep_for(milliseconds(150));
    auto list = RecorderFor(kApp).List();
    ASSERT_EQ(3u, list.size());
    std::multiset<std::pair<uint32_t, uint16_t>> got;
    for (auto& r : list) {
        got.insert({r.dstid, r.event});
        EXPECT_EQ(0u, r.srcnode);
        EXPECT_TRUE(r.content.empty());
    }
    EXPECT_EQ((std::multiset<std::pair<uint32_t, uint16_t>>{{Id(1), 11}, {Id(2), 11}, {Id(2), 12}}), got);
    // Timer 7 is still pending, so killing it succeeds.
    EXPECT_EQ(0, one->KillTimer(7));
    // The arguments are application, instance, timer id and delay in ms. Instance 9 is past the 8
    // instances, so the call is refused.
    EXPECT_NE(0, HuxSetTimer(kApp, 9, 1, 10)) << "no such instance";
}

// Both timers expire while the application thread is held at the gate, so their expiry messages
// are already queued. The kill from the test thread must remove instance 2's queued expiry.
// kEvMark is posted after both expiries, so once it arrives both would have been delivered.
TEST(HuxTimer, KillFromAnotherThreadWithdrawsTheQueuedExpiry) {
    Gate gate;
    BlockOn(gate);
    TestApp app;
    ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 10, 0));
    ASSERT_EQ(0, Post(1, kEvBlock));
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_EQ(0, app.GetInstance(2)->SetTimer(5, 10));
    ASSERT_EQ(0, app.GetInstance(3)->SetTimer(5, 10));
    std::this_thread::sleep_for(milliseconds(40));  // both expiries are due and waiting
    EXPECT_EQ(0, app.GetInstance(2)->KillTimer(5));  // this thread is not the application's
    ASSERT_EQ(0, Post(1, kEvMark));
    gate.Open();
    ASSERT_TRUE(RecorderFor(kApp).WaitFor([](const Received& r) { return r.event == kEvMark; }));
    auto expiries = RecorderFor(kApp).Events(5);
    ASSERT_EQ(1u, expiries.size());
    EXPECT_EQ(Id(3), expiries[0].dstid);
}

TEST(HuxTimer, SetAndKillRacingQuitTouchNothingFreed) {
    // Twenty rounds vary how the churn thread overlaps QuitApp.
    for (int round = 0; round < 20; ++round) {
        TestApp app;
        ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 10, 0));
        std::atomic<bool> stop{false};
        std::thread churn([&] {
            // The churn thread covers instances 1 to 8, timer ids 0 to 3 and delays of 0 to 2 ms.
            // Posts use time-out 0 so they never block. Return values are ignored because calls
            // fail once the quit has begun.
            for (uint32_t n = 0; !stop; ++n) {
                HuxSetTimer(kApp, static_cast<uint16_t>(1 + n % 8), n % 4, n % 3);
                HuxKillTimer(kApp, static_cast<uint16_t>(1 + (n + 1) % 8), (n + 1) % 4);
                Post(1, 1, &n, sizeof n, 0);
            }
        });
        std::this_thread::sleep_for(milliseconds(5));
        app.QuitApp();
        stop = true;
        churn.join();
        // Once QuitApp has returned, the application accepts no new timers.
        EXPECT_NE(0, HuxSetTimer(kApp, 1, 1, 1)) << "no timers for a quit application";
    }
}

TEST(HuxSync, AnsweredAndNotAnswered) {
    // The hook answers only event 1. The answer is 21 bytes including its terminating NUL, and
    // SetSyncAck runs on the application thread while the message is being delivered.
    RecorderFor(kApp).hook = [](CInstance* ins, CMessage* m) {
        if (m->event == 1) {
            char answer[] = "answer-from-instance";
            EXPECT_EQ(0, ins->SetSyncAck(answer, sizeof answer));
        }
    };
    TestApp app;
    ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 10, 0));
    char ack[64] = {};
    uint16_t ack_len = 0;
    // The arguments are destination, event, content, length, node, answer buffer, buffer size,
    // answer length out and time-out in ms. The call returns once the instance has set its answer.
    ASSERT_EQ(0, HuxSendSync(Id(1), 1, "q", 1, 0, ack, sizeof ack, &ack_len, 5000));
    EXPECT_STREQ("answer-from-instance", ack);
    EXPECT_EQ(sizeof "answer-from-instance", ack_len);

    char small[6] = {};
    // With a 6-byte buffer, only the first 6 answer bytes are copied, so there is no NUL. The
    // reported length is still the full 21.
    ASSERT_EQ(0, HuxSendSync(Id(1), 1, nullptr, 0, 0, small, sizeof small, &ack_len, 5000));
    EXPECT_EQ(0, memcmp(small, "answer", 6)) << "cut to the buffer";
    EXPECT_EQ(sizeof "answer-from-instance", ack_len) << "the full length is reported";

    auto start = Clock::now();
    // Event 2 is never answered. The call fails after its 150 ms time-out and resets the reported
    // length to 0.
    EXPECT_NE(0, HuxSendSync(Id(1), 2, nullptr, 0, 0, ack, sizeof ack, &ack_len, 150)) << "never answered";
    EXPECT_GE(Clock::now() - start, milliseconds(140));
    EXPECT_EQ(0, ack_len);
    // Called on the test thread, there is no delivery in progress to answer.
    EXPECT_NE(0, HuxSetSyncAck("x", 1)) << "nothing to answer outside a delivery";
}

TEST(HuxPost, FailNextPostsRefusesExactlyThatMany) {
    TestApp app;
    ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 10, 0));
    THuxMsgStat before{}, after{};
    HuxGetMsgStat(&before);
    // The next two posts are refused and counted in m_qwRefusedPosts. The third goes through as
    // usual, so it is the only message recorded.
    HuxFailNextPosts(2);
    EXPECT_NE(0, Post(1, 1));
    EXPECT_NE(0, Post(1, 2));
    EXPECT_EQ(0, Post(1, 3));
    ASSERT_TRUE(RecorderFor(kApp).WaitCount(1));
    HuxGetMsgStat(&after);
    EXPECT_EQ(before.m_qwRefusedPosts + 2, after.m_qwRefusedPosts);
    EXPECT_EQ(3, RecorderFor(kApp).List()[0].event);
}

TEST(HuxApp, QuitFromOwnThreadStopsAfterTheCurrentMessage) {
    // The hook reaches the application through this static pointer instead of capturing it. The
    // hook itself is installed only after CreateApp.
    static TestApp* running = nullptr;
    TestApp app;
    running = &app;
    ASSERT_EQ(0, app.CreateApp("TestApp", kApp, 80, 100, 0));
    Gate gate;
    RecorderFor(kApp).hook = [&gate](CInstance*, CMessage* m) {
        if (m->event == kEvBlock) gate.Wait();
        if (m->event == 1) running->QuitApp();
    };
    ASSERT_EQ(0, Post(1, kEvBlock));
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_EQ(0, Post(1, 1));
    ASSERT_EQ(0, Post(2, 2));
    // A 1 ms timer on instance 3 may expire before or after event 1 is handled. That is why the
    // check below accepts two orders.
    ASSERT_EQ(0, app.GetInstance(3)->SetTimer(4, 1));
    gate.Open();
    ASSERT_TRUE(RecorderFor(kApp).WaitCount(2));
    std::this_thread::sleep_for(milliseconds(50));
    std::vector<uint16_t> events;
    for (auto& r : RecorderFor(kApp).List()) events.push_back(r.event);
    // Event 1 makes the instance call QuitApp on its own thread. Event 2, already queued for
    // instance 2, is then never delivered.
    EXPECT_TRUE(events == (std::vector<uint16_t>{kEvBlock, 1}) ||
                events == (std::vector<uint16_t>{kEvBlock, 4, 1}))
        << "the message after the quit is dropped";
    EXPECT_NE(0, Post(1, 3)) << "a quit application takes no posts";

    // The id is free again.
    TestApp again;
    ASSERT_EQ(0, again.CreateApp("TestApp", kApp, 80, 100, 0));
    // The old hook would quit again on event 1. Clearing it makes the new application a plain
    // recorder, so event 6 simply arrives.
    RecorderFor(kApp).hook = nullptr;
    EXPECT_EQ(0, Post(1, 6));
    ASSERT_TRUE(RecorderFor(kApp).WaitFor([](const Received& r) { return r.event == 6; }));
}

}  // namespace
