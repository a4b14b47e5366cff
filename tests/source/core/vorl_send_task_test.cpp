// Send tasks: the task count, the handle-to-task rule, the table commands with their
// references and limit, the order of a pass, and the drain of the shapers over loopback:
// video paced at 2 Mbit/s while feedback goes out at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source/adapter/vorl_nadp.h"
#include "source/core/vorl_send_task.h"
#include "source/os/vorl_clock.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using nettest::Listener;
using nettest::Loopback;
using nettest::TestEntry;

TEST(SendTaskCount, FromProcessorsAndEnvironment) {
    struct Case {
        long cpus;
        const char* env;
        u32 tasks;
    };
    const Case cases[] = {
        {8, nullptr, 8}, {2, nullptr, 4}, {48, nullptr, 20}, {20, nullptr, 20},
        {8, "0", 1},     {8, "32", 32},   {8, "3", 3},       {64, "1", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vorl_send_task_count(c.cpus, c.env), c.tasks) << c.cpus << " processors, " << (c.env ? c.env : "unset");
    }
}

class SendTasks : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VORL_SEND_TASK_NUM", "2", 0);
        env.UseRealAdapters();
        ASSERT_EQ(vorl_init_send_tasks(&pool), VORL_OK);
    }
    void TearDown() override {
        vorl_destory_send_tasks(&pool);
        for (auto& e : entries) {
            for (u16 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) nettest::DetachAdapter(e.get(), id);
        }
        for (vorl_transport_t* t : transports) transport_destroy_instance(t);
        entries.clear();
    }
    TestEntry* NewEntry(VORL_HANDLE handle) {
        TestEntry* e = entries.emplace_back(std::make_unique<TestEntry>()).get();
        e->handle = handle;
        return e;
    }
    static vorl_entry_t* AsEntry(TestEntry* e) { return reinterpret_cast<vorl_entry_t*>(e); }
    // A send data channel with an adapter over a real transport, sending to `to`.
    vorl_nadp_t* SendChannel(TestEntry* e, const vorl_netaddr_t& to, u32 max_bw) {
        vorl_nadp_t* adapter = nettest::AttachAdapter(e, SEND_DATA_CHANNEL, VORL_NADP_SEND_DATA_FEATURES);
        EXPECT_NE(adapter, nullptr);
        vorl_netaddr_t local = Loopback(AF_INET, testsupport::FreePort());
        trans_create_option_t opt = nettest::ChannelRequest(local, SEND_DATA_CHANNEL);
        vorl_transport_t* t = transport_create_instance(&opt);
        EXPECT_FALSE(VORL_IS_ERR_OR_NULL(t));
        if (VORL_IS_ERR_OR_NULL(t)) return adapter;
        transports.push_back(t);
        e->channel(SEND_DATA_CHANNEL)->transport = t;
        e->channel(SEND_DATA_CHANNEL)->net_cfg.local = local;
        nettest::SetRemotes(e, SEND_DATA_CHANNEL, {to});
        vorl_aqos_cfg_t bw{max_bw, max_bw, max_bw};
        EXPECT_EQ(nadp_set_aqos(adapter, &bw), VORL_OK);
        return adapter;
    }
    s32 AppSend(vorl_nadp_t* adapter, const std::string& payload, u32 flags) {
        vorl_pkt_t* pkt = nettest::PacketFromPacketizer(env.global_pool(), payload, flags);
        s32 ret = nadp_app_send(adapter, pkt, 0);
        nettest::DropPacket(pkt);
        return ret;
    }

    nettest::NetEnv env;
    testsupport::ConsoleCapture console;
    send_task_pool pool{};
    std::vector<std::unique_ptr<TestEntry>> entries;
    std::vector<vorl_transport_t*> transports;
};

TEST_F(SendTasks, PoolOfNamedRunningTasks) {
    ASSERT_EQ(pool.task_num, 2u);
    for (u32 i = 0; i < pool.task_num; ++i) {
        ASSERT_NE(pool.tasks[i], nullptr);
        EXPECT_EQ(std::string(pool.tasks[i]->ctl.name), "send_task_" + std::to_string(i));
        EXPECT_TRUE(vorl_task_running(&pool.tasks[i]->ctl));
    }
    EXPECT_EQ(vorl_init_send_tasks(nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_destory_send_tasks(&pool), VORL_OK);
    EXPECT_EQ(pool.tasks, nullptr);
    EXPECT_EQ(pool.task_num, 0u);
}

TEST_F(SendTasks, InstanceGoesToHandleModuloCount) {
    send_task* slots[8] = {};
    send_task_pool eight{slots, 8};
    struct Case {
        VORL_HANDLE handle;
        s32 task;
    };
    const Case cases[] = {{5, 5}, {13, 5}, {8, 0}, {7, 7}, {4100, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(vorl_send_task_index(&eight, AsEntry(NewEntry(c.handle))), c.task) << "handle " << c.handle;
    }
    send_task_pool empty{};
    EXPECT_EQ(vorl_send_task_index(&empty, AsEntry(NewEntry(1))), VORL_EPARAM);
    EXPECT_EQ(vorl_send_task_index(&eight, nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_send_task_index(nullptr, AsEntry(NewEntry(1))), VORL_EPARAM);
}

TEST_F(SendTasks, AddAndDeleteHoldAReference) {
    TestEntry* e = NewEntry(7);  // task 1 of 2
    EXPECT_EQ(vorl_send_add_entry(&pool, AsEntry(e)), VORL_OK);
    EXPECT_EQ(e->ref.load(), 2);
    EXPECT_EQ(pool.tasks[1]->entry_num, 1);
    EXPECT_EQ(pool.tasks[0]->entry_num, 0);
    EXPECT_EQ(vorl_send_add_entry(&pool, AsEntry(e)), VORL_ECONFLICT);
    EXPECT_EQ(e->ref.load(), 2);
    EXPECT_EQ(vorl_send_del_entry(&pool, AsEntry(e)), VORL_OK);
    EXPECT_EQ(e->ref.load(), 1);
    EXPECT_EQ(vorl_send_del_entry(&pool, AsEntry(e)), VORL_ENOTEXIST);
    EXPECT_EQ(vorl_send_add_entry(nullptr, AsEntry(e)), VORL_EPARAM);
    EXPECT_EQ(vorl_send_add_entry(&pool, nullptr), VORL_EPARAM);
    EXPECT_NE(console.text().find("task:1"), std::string::npos);
}

// The 15 ms period runs while the task serves an instance and stops with its last one.
TEST_F(SendTasks, PeriodRunsOnlyWhileTheTaskServesInstances) {
    vorl_task_ctl_t* ctl = &pool.tasks[1]->ctl;
    TestEntry* e = NewEntry(7);  // task 1 of 2
    ASSERT_EQ(vorl_send_add_entry(&pool, AsEntry(e)), VORL_OK);
    const u64 busy = vorl_task_wakeups(ctl);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return vorl_task_wakeups(ctl) > busy + 5; }));
    ASSERT_EQ(vorl_send_del_entry(&pool, AsEntry(e)), VORL_OK);
    const u64 idle = vorl_task_wakeups(ctl);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(vorl_task_wakeups(ctl), idle + 1);  // at most the wait begun before the delete
}

TEST_F(SendTasks, AtMost2100InstancesPerTask) {
    std::vector<TestEntry*> added;
    for (int i = 0; i < VORL_SEND_TASK_MAX_ENTRY; ++i) {
        TestEntry* e = NewEntry(static_cast<VORL_HANDLE>(2 * i));  // all on task 0
        ASSERT_EQ(vorl_send_add_entry(&pool, AsEntry(e)), VORL_OK);
        added.push_back(e);
    }
    TestEntry* extra = NewEntry(2 * VORL_SEND_TASK_MAX_ENTRY);
    EXPECT_EQ(vorl_send_add_entry(&pool, AsEntry(extra)), VORL_ENOBUF);
    EXPECT_EQ(extra->ref.load(), 1);
    EXPECT_EQ(vorl_send_add_entry(&pool, AsEntry(NewEntry(1))), VORL_OK) << "the other task has room";
    // Deleting from the middle keeps the rest served, packed at the front.
    ASSERT_EQ(vorl_send_del_entry(&pool, AsEntry(added[10])), VORL_OK);
    EXPECT_EQ(pool.tasks[0]->entry_num, VORL_SEND_TASK_MAX_ENTRY - 1);
    EXPECT_EQ(pool.tasks[0]->entries[10], AsEntry(added[11]));
    EXPECT_EQ(vorl_send_add_entry(&pool, AsEntry(extra)), VORL_OK);
    for (auto& e : entries) vorl_send_del_entry(&pool, AsEntry(e.get()));
    for (auto& e : entries) EXPECT_EQ(e->ref.load(), 1);
}

// Each pass lets the adapters send in the order: receive feedback, send feedback, send
// data, receive data.
std::mutex g_order_lock;
std::vector<s32> g_order;
vorl_netchannel_t* (*g_real_netchannel)(vorl_entry_t*, s32) = nullptr;
vorl_netchannel_t* recording_netchannel(vorl_entry_t* entry, s32 id) {
    std::lock_guard<std::mutex> guard(g_order_lock);
    g_order.push_back(id);
    return g_real_netchannel(entry, id);
}

TEST_F(SendTasks, PassServesFeedbackBeforeData) {
    vorl_core_services_t table = env.services();
    g_real_netchannel = table.entry_netchannel;
    table.entry_netchannel = recording_netchannel;
    env.Install(table);
    TestEntry* e = NewEntry(4);
    ASSERT_EQ(vorl_send_add_entry(&pool, AsEntry(e)), VORL_OK);
    ASSERT_TRUE(testsupport::WaitUntil([] {
        std::lock_guard<std::mutex> guard(g_order_lock);
        return g_order.size() >= 12;
    }));
    ASSERT_EQ(vorl_send_del_entry(&pool, AsEntry(e)), VORL_OK);
    std::lock_guard<std::mutex> guard(g_order_lock);
    for (size_t i = 0; i < 12; ++i) {
        const s32 expected[] = {RECV_FB_CHANNEL, SEND_FB_CHANNEL, SEND_DATA_CHANNEL, RECV_DATA_CHANNEL};
        EXPECT_EQ(g_order[i], expected[i % 4]) << "call " << i;
    }
}

// At 2 Mbit/s a period of 15 ms carries 3750 bytes (42 bytes of overhead counted per
// packet). The periods count from the first packet queued; however late the send task
// runs, by any moment no more has left than the budget of the whole periods since then,
// plus one packet. (A shaper that a task served while it was empty may hold up to three
// periods' budget already: the burst is queued before the task serves the instance.)
TEST_F(SendTasks, VideoLeavesPacedAtTheConfiguredRate) {
    Listener out;
    TestEntry* e = NewEntry(3);
    vorl_nadp_t* adapter = SendChannel(e, out.addr(), 2000000);
    const int kPackets = 40;
    const u64 kAccounted = 1000 + 42;
    const u64 kBudget = 3750;
    u64 t0 = GetCurrentTs2();
    for (int i = 0; i < kPackets; ++i) {
        std::string payload(1000, static_cast<char>(i));
        ASSERT_EQ(AppSend(adapter, payload, PKT_HIGH_PRI_DATA), VORL_OK);
    }
    ASSERT_EQ(vorl_send_add_entry(&pool, AsEntry(e)), VORL_OK);
    ASSERT_TRUE(out.WaitFor(kPackets));
    std::vector<Listener::Datagram> got = out.received();
    for (int k = 0; k < kPackets; ++k) {
        EXPECT_EQ(got[k].payload[0], static_cast<char>(k)) << "order kept";
        u64 periods = (got[k].at_us - t0) / 15000;
        EXPECT_LE((k + 1) * kAccounted, periods * kBudget + kAccounted)
            << "packet " << k << " arrived " << got[k].at_us - t0 << " us after the burst";
    }
    // The backlog took at least the periods its bytes need.
    EXPECT_GE(got.back().at_us - t0, 15000u * ((kPackets - 1) * kAccounted / kBudget));
    netmodules_statis_t sent{};
    EXPECT_EQ(nadp_get_send_statis(adapter, &sent), VORL_OK);
    EXPECT_EQ(sent.packets, static_cast<u64>(kPackets));
    EXPECT_EQ(vorl_send_del_entry(&pool, AsEntry(e)), VORL_OK);
}

TEST_F(SendTasks, FeedbackOvertakesQueuedVideo) {
    Listener out;
    TestEntry* e = NewEntry(3);
    vorl_nadp_t* adapter = SendChannel(e, out.addr(), 2000000);
    ASSERT_EQ(vorl_send_add_entry(&pool, AsEntry(e)), VORL_OK);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(AppSend(adapter, std::string(1000, 'v'), PKT_HIGH_PRI_DATA), VORL_OK);
    ASSERT_EQ(AppSend(adapter, std::string(100, 'f'), PKT_FB_MSG), VORL_OK);
    ASSERT_TRUE(out.WaitFor(41));
    std::vector<Listener::Datagram> got = out.received();
    size_t at = 0;
    while (at < got.size() && got[at].payload[0] != 'f') ++at;
    EXPECT_LT(at, 40u) << "the feedback packet did not wait for the video backlog";
    netmodules_statis_t sent{};
    EXPECT_EQ(nadp_get_send_statis(adapter, &sent), VORL_OK);
    EXPECT_EQ(sent.packets, 40u) << "only shaped packets count as sent by the task";
    EXPECT_EQ(vorl_send_del_entry(&pool, AsEntry(e)), VORL_OK);
}

}  // namespace
