// Receive tasks and the process packet pool: packets a task took for a batch and gave
// back stay with it for its next batch, yet never withheld from anyone who needs them.
// Each case starts the library in a fresh process with the task count it names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "hux/include/hux.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_pkt.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_system.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

constexpr u32 kTasks = 80;
constexpr int kBurst = 64;

// A free loopback address whose port the receive task `task` serves: a socket goes to
// the task of its local port / 2, modulo the task count.
vorl_netaddr_t AddressOfTask(u32 task) {
    for (int tries = 0; tries < 100; ++tries) {
        u32 half = testsupport::FreePort() / 2;
        u32 port = (half - half % kTasks + task) * 2;
        if (port < 1024 || port > 65535) continue;
        vorl_netaddr_t addr = nettest::Loopback(AF_INET, static_cast<uint16_t>(port));
        if (coretest::PortIsFree(addr)) return addr;
    }
    return {};
}

// A receive instance taking datagrams from `peer` on a port of receive task `task`, started.
VORL_HANDLE ReceiverOnTask(u32 task, const vorl_netaddr_t& peer, vorl_netaddr_t* local) {
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    if (handle == VORL_INVALID_HANDLE) return handle;
    EXPECT_EQ(vorl_set_netparam(handle, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
    s32 ret = VORL_EADDRINUSE;
    vorl_netaddr_t remote = peer;
    for (int tries = 0; tries < 5 && ret == VORL_EADDRINUSE; ++tries) {  // another test may take the port first
        *local = AddressOfTask(task);
        ret = vorl_set_entry_addr(handle, RECV_DATA_CHANNEL, local, nullptr, &remote, 0, 1);
    }
    EXPECT_EQ(ret, VORL_OK) << "task " << task;
    EXPECT_EQ(vorl_start_recv(handle), VORL_OK);
    return handle;
}

size_t ReceivedBy(VORL_HANDLE handle) {
    coretest::EntryRef entry(handle);
    coretest::StageState* stage = coretest::StageOf(entry->recv.media_parse);
    std::lock_guard<std::mutex> guard(stage->lock);
    return stage->received.size();
}

// The "[pkt pool]" line of the console's global report.
std::string PacketPoolLine() {
    testsupport::ConsoleCapture console;
    HuxRunCommand("qvdg");
    std::string text = console.text();
    size_t at = text.find("[pkt pool]\n");
    if (at == std::string::npos) return text;
    at += 11;
    return text.substr(at, text.find('\n', at) - at + 1);
}

// With 80 receive tasks each taking and returning a burst of packets, more blocks than
// the process pool holds would sit in the tasks' caches; the console still counts only
// the receive packets in use, a new channel address gets its receive packet, and one
// thread can take every other block of the pool.
TEST(RecvTaskPool, IdleTasksWithholdNoPacket) {
    setenv("VORL_RECV_TASK_NUM", "80", 1);
    coretest::StartLibrary();
    ASSERT_EQ(vorl_system.recv_task_pool.task_num, kTasks);
    const u32 max_blocks = vorl_system.pkt_pool.var_m[0].max_blocks;
    ASSERT_EQ(max_blocks, 4202u);

    nettest::Sender peer;
    std::vector<VORL_HANDLE> handles;
    std::vector<vorl_netaddr_t> locals(kTasks);
    for (u32 task = 0; task < kTasks; ++task) handles.push_back(ReceiverOnTask(task, peer.addr(), &locals[task]));
    for (const vorl_netaddr_t& local : locals) {
        for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(peer.Send(local, "burst " + std::to_string(i)));
    }
    auto all_received = [&] {
        for (VORL_HANDLE handle : handles) {
            if (ReceivedBy(handle) != kBurst) return false;
        }
        return true;
    };
    ASSERT_TRUE(testsupport::WaitUntil(all_received, std::chrono::seconds(30)));

    // Handed out: one receive packet per port multiplexer, that is per local port.
    std::string line = PacketPoolLine();
    EXPECT_EQ(line.rfind("level=0 block=1836 alloc=4096 max=4202 ", 0), 0u) << line;
    EXPECT_NE(line.find(" used=80 "), std::string::npos) << line;

    VORL_HANDLE late = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    ASSERT_NE(late, VORL_INVALID_HANDLE);
    handles.push_back(late);
    vorl_netaddr_t late_local = coretest::FreeLoopback();
    ASSERT_EQ(vorl_set_netparam(late, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
    EXPECT_EQ(vorl_set_entry_addr(late, RECV_DATA_CHANNEL, &late_local, nullptr, nullptr, 0, 0), VORL_OK);

    std::vector<vorl_pkt_t*> taken;
    while (vorl_pkt_t* packet = vorl_alloc_global_pkt(VORL_PKT_MAX_DATA)) {
        taken.push_back(packet);
        if (taken.size() > max_blocks) break;
    }
    EXPECT_EQ(taken.size(), max_blocks - kTasks - 1);
    for (vorl_pkt_t* packet : taken) vorl_free_pkt(packet);
    for (VORL_HANDLE handle : handles) EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

}  // namespace
