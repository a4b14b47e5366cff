// The receive chain end to end over loopback: receive tasks read the shared sockets,
// the multiplexer picks the channels by source address, every channel gets its own copy
// under its instance's reference and read lock; junk is dropped, counted and logged at
// most once a second per source, and once a second for all sources beyond the table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_srclog.h"
#include "source/core/vorl_recv_chain.h"
#include "source/core/vorl_recv_task.h"
#include "source/os/vorl_clock.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using nettest::ChannelRequest;
using nettest::Loopback;
using nettest::MakeChannel;
using nettest::Sender;
using nettest::TestAdapter;
using nettest::TestEntry;

// Rtp and Rtcp differ only in the second byte of their fixed two-byte head. The tests below rely
// on that head to send a datagram to the data channel or to the feedback channels, and to get
// "rtp" or "rtcp" in the drop log. The adapters record the tag that follows it.
std::string Rtp(const std::string& tag) { return std::string("\x80\x60", 2) + tag; }
std::string Rtcp(const std::string& tag) { return std::string("\x80\xc8", 2) + tag; }

// A frozen clock the test moves by hand.
std::atomic<u64> g_now{1000000};
// FreezeClock installs this as vorl_current_ts_us. Time then moves only when a test adds to g_now,
// in microseconds, so adding 1000000 opens the next once-a-second log window.
u64 fake_clock() { return g_now.load(); }

// Each test runs once per address family, given as the parameter, against one UDP transport on a
// free loopback port. SetUp opens it with vorl_netadapter_recv as its receive callback. The
// helpers create entries, adapters and channels that outlive the test body, and they record every
// registration and opened instance so that TearDown can undo them.
class RecvChain : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        port = testsupport::FreePort(GetParam(), SOCK_DGRAM, true);
        local = Loopback(GetParam(), port);
        trans = Open(local);
        // A failed open stops the test here, so no test body runs with a null transport.
        ASSERT_NE(trans, nullptr);
    }
    void TearDown() override {
        // Registrations are removed before any instance is destroyed, each with the address it was
        // added under, and every removal is expected to succeed.
        for (auto& reg : registered) {
            EXPECT_EQ(transport_del_channel(reg.trans, reg.channel, &reg.from.addr, reg.from.addr_len), VORL_OK);
        }
        // Each successful Open gets one destroy, even a second Open that returned an instance
        // already in the list.
        for (vorl_transport_t* t : opened) transport_destroy_instance(t);
        // The clock function is put back only if FreezeClock replaced it.
        if (saved_clock) vorl_current_ts_us = saved_clock;
    }
    // Instances, adapters and channels live as long as the fixture, past the removal of
    // their registrations in TearDown.
    TestEntry* NewEntry() { return entries.emplace_back(std::make_unique<TestEntry>()).get(); }
    // The owner may be nullptr; ChannelsWithoutAdapterOrOwnerAreSkipped uses that to build an
    // adapter that belongs to no instance.
    TestAdapter* NewAdapter(TestEntry* owner) {
        return adapters.emplace_back(std::make_unique<TestAdapter>(owner)).get();
    }
    // Each channel sits in its own unique_ptr, so the pointer handed to the transport stays valid
    // when the vector grows. The adapter may be nullptr.
    vorl_netchannel_t* NewChannel(u16 id, TestAdapter* adapter) {
        return channels.emplace_back(std::make_unique<vorl_netchannel_t>(MakeChannel(id, adapter))).get();
    }
    // Returns nullptr on failure instead of asserting, so the caller decides how to fail. Opening
    // an address that is already open returns the same instance, as the first test checks.
    vorl_transport_t* Open(const vorl_netaddr_t& at) {
        trans_create_option_t opt = ChannelRequest(at);
        vorl_transport_t* t = transport_create_instance(&opt);
        if (VORL_IS_ERR_OR_NULL(t)) return nullptr;
        opened.push_back(t);
        // Datagrams read for this instance go to vorl_netadapter_recv with the instance as
        // context, which is the path into the adapters that every test observes.
        EXPECT_EQ(transport_set_recvto_cb(t, vorl_netadapter_recv, t), VORL_OK);
        return t;
    }
    void Register(vorl_transport_t* t, vorl_netchannel_t* channel, const vorl_netaddr_t& from) {
        // A registration is recorded only after the add succeeded, so TearDown never deletes a
        // channel that was never added.
        ASSERT_EQ(transport_add_channel(t, channel, &from.addr, from.addr_len), VORL_OK);
        registered.push_back({t, channel, from});
    }
    // Sends `payloads` from `from` and waits until `adapter` has seen `expected` packets.
    static bool SendAndWait(const Sender& from, const vorl_netaddr_t& to, const std::vector<std::string>& payloads,
                            const TestAdapter& adapter, size_t expected) {
        // Stops at the first failed send without waiting. The wait compares the adapter's total
        // count, so callers pass a running total: 3 after an earlier 2, not 1.
        for (const std::string& p : payloads) {
            if (!from.Send(to, p)) return false;
        }
        return testsupport::WaitUntil([&] { return adapter.count() >= expected; });
    }
    void FreezeClock() {
        // The previous function is kept for TearDown. The swap happens before the test sends
        // anything, so every timestamp the receive path takes comes from g_now.
        saved_clock = vorl_current_ts_us;
        vorl_current_ts_us = fake_clock;
    }

    // The source address is kept by value because transport_del_channel needs the same address the
    // channel was added under.
    struct Registration {
        vorl_transport_t* trans;
        vorl_netchannel_t* channel;
        vorl_netaddr_t from;
    };
    nettest::NetEnv env;
    std::vector<std::unique_ptr<TestEntry>> entries;
    std::vector<std::unique_ptr<TestAdapter>> adapters;
    std::vector<std::unique_ptr<vorl_netchannel_t>> channels;
    uint16_t port = 0;
    vorl_netaddr_t local{};
    vorl_transport_t* trans = nullptr;
    std::vector<vorl_transport_t*> opened;
    std::vector<Registration> registered;
    vorl_ts_func_t saved_clock = nullptr;
};

TEST_P(RecvChain, DatagramsFromTwoSourcesReachTheirOwnChannels) {
    TestEntry& entry_a = *NewEntry();
    TestEntry& entry_b = *NewEntry();
    TestAdapter& a = *NewAdapter(&entry_a);
    TestAdapter& b = *NewAdapter(&entry_b);
    vorl_netchannel_t* ch_a = NewChannel(RECV_DATA_CHANNEL, &a);
    vorl_netchannel_t* ch_b = NewChannel(RECV_DATA_CHANNEL, &b);
    // The second instance names the same port: it shares the socket.
    vorl_transport_t* shared = Open(local);
    // Both channels now hang off one socket, so only the source address can tell their datagrams
    // apart.
    ASSERT_EQ(shared, trans);
    Sender s1(GetParam()), s2(GetParam());
    Register(trans, ch_a, s1.addr());
    Register(shared, ch_b, s2.addr());
    ASSERT_TRUE(SendAndWait(s1, local, {Rtp("a1"), Rtp("a2")}, a, 2));
    ASSERT_TRUE(SendAndWait(s2, local, {Rtp("b1")}, b, 1));
    // Sending from s1 again after s2 checks that a later datagram from the first source still goes
    // to its own channel; 3 is the running total for a.
    ASSERT_TRUE(SendAndWait(s1, local, {Rtp("a3")}, a, 3));
    EXPECT_EQ(a.payloads(), (std::vector<std::string>{Rtp("a1"), Rtp("a2"), Rtp("a3")}));
    EXPECT_EQ(b.payloads(), std::vector<std::string>{Rtp("b1")});
    // The adapter count can rise before the reference taken for the delivery is released, so the
    // check waits until both instances are back to a single reference.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return entry_a.ref == 1 && entry_b.ref == 1; }))
        << "every reference taken for a delivery is dropped";
}

// After a batch the task reads nothing for 10 ms, whether a datagram woke it within that
// pause or not; a datagram after a quiet spell costs it one wake-up, not a wake-up and a
// pause.
TEST_P(RecvChain, BatchesKeepTheirPauseAndAQuietTaskWakesOncePerDatagram) {
    TestEntry& entry = *NewEntry();
    TestAdapter& a = *NewAdapter(&entry);
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    // The callback runs on the receive task's thread, so arrival times are appended under the
    // mutex and read under it below.
    a.on_packet = [&](vorl_pkt_t*) {
        std::lock_guard<std::mutex> guard(lock);
        arrivals.push_back(std::chrono::steady_clock::now());
    };
    Sender s(GetParam());
    Register(trans, NewChannel(RECV_DATA_CHANNEL, &a), s.addr());
    const s32 index = vorl_recv_task_index(env.pool(), trans);
    ASSERT_GE(index, 0);
    vorl_task_ctl_t* task = &env.pool()->tasks[index]->ctl;

    // Each datagram goes out as soon as the one before has arrived: within the pause.
    const int kQuick = 5;
    // The tags run q0 to q4, and the expected count i + 1 is the running total.
    for (int i = 0; i < kQuick; ++i) ASSERT_TRUE(SendAndWait(s, local, {Rtp('q' + std::to_string(i))}, a, i + 1));
    {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 1; i < kQuick; ++i) {
            // 9900 µs leaves 100 µs of slack below the 10 ms pause, so each gap shows that the
            // pause was served in full.
            EXPECT_GE(arrivals[i] - arrivals[i - 1], std::chrono::microseconds(9900)) << "datagram " << i;
        }
    }

    // Each datagram 30 ms after the one before has arrived: past the pause.
    const int kQuiet = 10;
    // Waiting 30 ms first lets the task finish the pause after the last quick datagram, so the
    // wake-up count starts from a quiet task.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const u64 before = vorl_task_wakeups(task);
    for (int i = 0; i < kQuiet; ++i) {
        ASSERT_TRUE(SendAndWait(s, local, {Rtp('s' + std::to_string(i))}, a, kQuick + i + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Ten datagrams allow at most twelve wake-ups: one per datagram, with two to spare.
    EXPECT_LE(vorl_task_wakeups(task) - before, static_cast<u64>(kQuiet + 2));
}

TEST_P(RecvChain, RtcpReachesBothFeedbackChannelsEachWithItsOwnCopy) {
    TestEntry& entry = *NewEntry();
    // Turns on state logging for the transport module plus general logging for this instance; the
    // RTCP info lines checked below are printed under it.
    entry.log_level = VORL_MASK_MODSTATE(VORL_LOG_MOD_TRS) | VORL_LOG_MOD_GENERAL;
    TestAdapter& data = *NewAdapter(&entry);
    TestAdapter& recv_fb = *NewAdapter(&entry);
    TestAdapter& send_fb = *NewAdapter(&entry);
    // The first feedback channel scribbles over its copy; the second must not see it.
    recv_fb.on_packet = [](vorl_pkt_t* pkt) { memset(pkt->trans.d + 2, 'X', static_cast<size_t>(pkt->trans.len - 2)); };
    vorl_netchannel_t* ch_data = NewChannel(RECV_DATA_CHANNEL, &data);
    vorl_netchannel_t* ch_rfb = NewChannel(RECV_FB_CHANNEL, &recv_fb);
    vorl_netchannel_t* ch_sfb = NewChannel(SEND_FB_CHANNEL, &send_fb);
    Sender peer(GetParam());
    Register(trans, ch_data, peer.addr());
    // All three channels share the one peer address, so the results show which channels each kind
    // of datagram reaches.
    Register(trans, ch_rfb, peer.addr());
    Register(trans, ch_sfb, peer.addr());
    testsupport::ConsoleCapture console;
    ASSERT_TRUE(SendAndWait(peer, local, {Rtcp("report")}, send_fb, 1));
    ASSERT_TRUE(SendAndWait(peer, local, {Rtp("media")}, data, 1));
    EXPECT_EQ(recv_fb.payloads(), std::vector<std::string>{Rtcp("XXXXXX")});
    // send_fb still holds the unaltered text although recv_fb wrote over its copy, so the two
    // channels did not share one buffer.
    EXPECT_EQ(send_fb.payloads(), std::vector<std::string>{Rtcp("report")});
    EXPECT_EQ(data.payloads(), std::vector<std::string>{Rtp("media")});
    char ip[64];
    inet_ntop(GetParam(), GetParam() == AF_INET ? static_cast<const void*>(&peer.addr().addr.v4addr.sin_addr)
                                                : static_cast<const void*>(&peer.addr().addr.v6addr.sin6_addr),
              ip, sizeof(ip));
    std::string text = console.text();
    // The single RTCP datagram must produce exactly two info lines.
    EXPECT_EQ(testsupport::CountOf(text, "Rcv rtcp packet info: lip="), 2u) << text;
    if (GetParam() == AF_INET) {
        EXPECT_NE(text.find("vorl_multiplex_recv:"), std::string::npos);
        // For IPv4 the whole line is checked, both ports included; the remote port is converted
        // from network order first.
        EXPECT_NE(text.find("Rcv rtcp packet info: lip=127.0.0.1 lport=" + std::to_string(port) + " rip=127.0.0.1 rport=" +
                            std::to_string(ntohs(peer.addr().addr.v4addr.sin_port))),
                  std::string::npos)
            << text;
    } else {
        // For IPv6 only the local part is checked, with the loopback address in the eight-group
        // form the log uses.
        EXPECT_NE(text.find("lip=00:00:00:00:00:00:00:01 lport=" + std::to_string(port)), std::string::npos) << text;
    }
}

TEST_P(RecvChain, UnknownSourceIsDroppedAndLoggedOncePerSecond) {
    // With the clock frozen, all fifty junk datagrams fall inside one log window for their source.
    FreezeClock();
    TestEntry& entry = *NewEntry();
    TestAdapter& known = *NewAdapter(&entry);
    vorl_netchannel_t* channel = NewChannel(RECV_DATA_CHANNEL, &known);
    Sender friendly(GetParam()), stranger(GetParam());
    Register(trans, channel, friendly.addr());
    testsupport::ConsoleCapture console;
    // The stranger is never registered, so each of these datagrams is refused; they go out back to
    // back.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(stranger.Send(local, Rtp("junk")));
    // The socket is read in order: once the friendly datagram is in, the junk was read.
    ASSERT_TRUE(SendAndWait(friendly, local, {Rtp("ok")}, known, 1));
    // The stranger's port in host order, to find the log line that ends with it.
    std::string rport = std::to_string(GetParam() == AF_INET ? ntohs(stranger.addr().addr.v4addr.sin_port)
                                                             : ntohs(stranger.addr().addr.v6addr.sin6_port));
    // Fifty refused datagrams in one window give exactly one log line.
    EXPECT_EQ(testsupport::CountOf(console.text(), "Rcv undefine rtp packet: lip="), 1u) << console.text();
    // The newline straight after the port shows that the first line of a window carries no
    // suppressed count.
    EXPECT_NE(console.text().find(" rport=" + rport + "\n"), std::string::npos) << console.text();

    g_now += 1000000;  // a second later the next line is due, with what was left out
    ASSERT_TRUE(stranger.Send(local, Rtcp("junk")));
    ASSERT_TRUE(SendAndWait(friendly, local, {Rtp("ok")}, known, 2));
    EXPECT_EQ(testsupport::CountOf(console.text(), "Rcv undefine"), 2u);
    EXPECT_NE(console.text().find("Rcv undefine rtcp packet: lip="), std::string::npos);
    // 49 are the datagrams of the first window that went unlogged: 50 sent, one printed.
    EXPECT_NE(console.text().find(" rport=" + rport + " (49 more suppressed)\n"), std::string::npos) << console.text();
    // 51 refusals: the 50 RTP junk datagrams plus the one RTCP datagram.
    EXPECT_EQ(trans->statistic.recv_refused, 51u);
    EXPECT_EQ(known.payloads(), (std::vector<std::string>{Rtp("ok"), Rtp("ok")}));
}

TEST_P(RecvChain, JunkFromManySourcesLogsTheTableAndOneSummaryPerSecond) {
    FreezeClock();
    TestEntry& entry = *NewEntry();
    TestAdapter& known = *NewAdapter(&entry);
    vorl_netchannel_t* channel = NewChannel(RECV_DATA_CHANNEL, &known);
    Sender friendly(GetParam());
    Register(trans, channel, friendly.addr());
    // More sources than the log table has slots, so some of them can only be counted in the
    // summary.
    constexpr int kSources = 100;
    std::vector<std::unique_ptr<Sender>> strangers;
    for (int i = 0; i < kSources; ++i) strangers.push_back(std::make_unique<Sender>(GetParam()));
    testsupport::ConsoleCapture console;
    for (int second = 1; second <= 3; ++second) {
        for (int round = 0; round < 3; ++round) {
            for (auto& s : strangers) ASSERT_TRUE(s->Send(local, Rtp("junk")));
            // One round at a time, so that the socket's buffer never overflows.
            const u64 refused = static_cast<u64>(((second - 1) * 3 + round + 1) * kSources);
            // The wait uses a running total. In second 2, round 0, it waits for ((2 - 1) * 3 + 0 +
            // 1) * 100 = 400 refusals.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return trans->statistic.recv_refused >= refused; }));
        }
        // The socket is read in order: once the friendly datagram is in, the junk was read.
        ASSERT_TRUE(SendAndWait(friendly, local, {Rtp("ok")}, known, static_cast<size_t>(second)));
        const std::string text = console.text();
        // Each second, every source in the table logs once more, so after second n the count is n
        // times the slot count.
        EXPECT_EQ(testsupport::CountOf(text, "Rcv undefine rtp packet: lip="), static_cast<size_t>(second) * VORL_SRCLOG_SLOTS)
            << text;
        EXPECT_EQ(testsupport::CountOf(text, "sources beyond the first"), static_cast<size_t>(second)) << text;
        // Opens the next one-second window before the next three rounds.
        g_now += 1000000;
    }
    // Spaces on both sides keep the count from matching inside a larger number.
    EXPECT_NE(console.text().find(" 204 from "), std::string::npos) << "3 x 68 left out in the first second";
    // 3 seconds × 3 rounds × 100 sources = 900 refusals.
    EXPECT_EQ(trans->statistic.recv_refused, 3u * 3u * kSources);
}

TEST_P(RecvChain, JunkFloodDoesNotStarveTheValidStream) {
    TestEntry& entry = *NewEntry();
    TestAdapter& victim = *NewAdapter(&entry);
    TestAdapter& neighbour = *NewAdapter(&entry);
    // The victim only counts its 200 datagrams instead of keeping them.
    victim.keep_payloads = false;
    vorl_netchannel_t* ch_victim = NewChannel(RECV_DATA_CHANNEL, &victim);
    vorl_netchannel_t* ch_neighbour = NewChannel(RECV_FB_CHANNEL, &neighbour);
    // The neighbouring port of the pair is served by the same task.
    vorl_netaddr_t pair = Loopback(GetParam(), static_cast<uint16_t>(port + 1));
    vorl_transport_t* rtcp = Open(pair);
    ASSERT_NE(rtcp, nullptr);
    // Tasks go by half the port, so port and port + 1 share a task only when port is even; this
    // check makes that true for the run.
    ASSERT_EQ(vorl_recv_task_index(env.pool(), rtcp), vorl_recv_task_index(env.pool(), trans));
    Sender valid(GetParam()), junk(GetParam());
    Register(trans, ch_victim, valid.addr());
    Register(rtcp, ch_neighbour, valid.addr());
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        // Five junk datagrams go to the data port before each valid pair, which makes 1000 junk
        // against 400 valid datagrams in all.
        for (int j = 0; j < 5; ++j) ASSERT_TRUE(junk.Send(local, Rtp("junk")));
        ASSERT_TRUE(valid.Send(local, Rtp("media")));
        ASSERT_TRUE(valid.Send(pair, Rtcp("fb")));
    }
    // Were junk to end a batch, each wake-up (one per 10 ms) would pass one datagram.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return victim.count() == kRounds && neighbour.count() == kRounds; }))
        << victim.count() << " " << neighbour.count();
    // Both streams must have arrived in full by now, while every one of the 5 × 200 = 1000 junk
    // datagrams was refused.
    EXPECT_EQ(trans->statistic.recv_refused, 5u * kRounds);
}

TEST_P(RecvChain, OverlongDatagramIsDroppedNotCut) {
    TestEntry& entry = *NewEntry();
    TestAdapter& adapter = *NewAdapter(&entry);
    vorl_netchannel_t* channel = NewChannel(RECV_DATA_CHANNEL, &adapter);
    Sender peer(GetParam());
    Register(trans, channel, peer.addr());
    std::string big = Rtp(std::string(1998, 'L'));  // 2000 bytes
    std::string fits = Rtp(std::string(1498, 'F'));  // exactly the 1500-byte room
    // Only two arrivals are awaited, because the overlong datagram is dropped whole and the two
    // after it come through.
    ASSERT_TRUE(SendAndWait(peer, local, {big, fits, Rtp("after")}, adapter, 2));
    // The datagram of exactly 1500 bytes arrives intact, so the limit includes its own size.
    EXPECT_EQ(adapter.payloads(), (std::vector<std::string>{fits, Rtp("after")}));
    // The dropped datagram is counted once as truncated.
    EXPECT_EQ(trans->statistic.recv_truncated, 1u);
}

TEST_P(RecvChain, HookDropAndRefusalsStillReturnEveryCopy) {
    TestEntry& entry = *NewEntry();
    TestAdapter& adapter = *NewAdapter(&entry);
    adapter.answer = VORL_EPARAM;  // the adapter refuses: logged, reading goes on
    vorl_netchannel_t* channel = NewChannel(RECV_DATA_CHANNEL, &adapter);
    Sender peer(GetParam());
    Register(trans, channel, peer.addr());
    // The next datagram is refused before the adapter sees it.
    entry.drop_by_hook = true;
    testsupport::ConsoleCapture console;
    ASSERT_TRUE(peer.Send(local, Rtp("dropped")));
    // The hook's drop counts as one refusal.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return trans->statistic.recv_refused == 1; }));
    entry.drop_by_hook = false;
    // The adapter still records r1 and r2, although it answers each with an error.
    ASSERT_TRUE(SendAndWait(peer, local, {Rtp("r1"), Rtp("r2")}, adapter, 2));
    EXPECT_EQ(adapter.payloads(), (std::vector<std::string>{Rtp("r1"), Rtp("r2")}));
    // 3 = the hook's drop plus the adapter's two refusals.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return trans->statistic.recv_refused == 3; }));
    // Only the adapter's two refusals print the failure line; the hook's drop does not.
    EXPECT_EQ(testsupport::CountOf(console.text(), "receive packet failed -3"), 2u);
    // ~TestEntry checks that every copy went back to the instance's pool.
}

TEST_P(RecvChain, DeliveryHoldsAReferenceAndTheReadLock) {
    TestEntry& entry = *NewEntry();
    TestAdapter& adapter = *NewAdapter(&entry);
    std::atomic<int> ref_seen{0};
    std::atomic<int> write_lock_try{0};
    // This callback runs inside the delivery, so it sees the reference count and the lock as the
    // chain holds them.
    adapter.on_packet = [&](vorl_pkt_t*) {
        ref_seen = entry.ref.load();
        // Trywrlock fails while any read lock is held. If it does succeed, the lock is released at
        // once so the chain is not blocked.
        write_lock_try = SDL_RwlockTrywrlock(entry.lock);
        if (write_lock_try == 0) SDL_RwlockUnlock(entry.lock);
    };
    vorl_netchannel_t* channel = NewChannel(RECV_DATA_CHANNEL, &adapter);
    Sender peer(GetParam());
    Register(trans, channel, peer.addr());
    ASSERT_TRUE(SendAndWait(peer, local, {Rtp("x")}, adapter, 1));
    // 2 = the entry's own reference plus the one taken for this delivery.
    EXPECT_EQ(ref_seen, 2) << "one reference for the delivery";
    EXPECT_NE(write_lock_try, 0) << "the instance is read-locked during the delivery";
    // The count drops back to one once the chain lets its reference go.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return entry.ref == 1; }));
}

TEST_P(RecvChain, ChannelsWithoutAdapterOrOwnerAreSkipped) {
    TestEntry& entry = *NewEntry();
    TestAdapter& orphan = *NewAdapter(nullptr);
    TestAdapter& fb = *NewAdapter(&entry);
    vorl_netchannel_t* no_adapter = NewChannel(RECV_DATA_CHANNEL, nullptr);
    vorl_netchannel_t* no_owner = NewChannel(RECV_FB_CHANNEL, &orphan);
    vorl_netchannel_t* ok = NewChannel(SEND_FB_CHANNEL, &fb);
    Sender peer(GetParam());
    // The three channels cover the three channel kinds on one peer: data with no adapter, receive
    // feedback with an adapter that has no owner, and a complete send feedback channel.
    Register(trans, no_adapter, peer.addr());
    Register(trans, no_owner, peer.addr());
    Register(trans, ok, peer.addr());
    testsupport::ConsoleCapture console;
    // The RTCP datagram reaches fb, the one complete channel, even though the receive feedback
    // channel registered before it has no owner.
    ASSERT_TRUE(SendAndWait(peer, local, {Rtcp("fb")}, fb, 1));
    ASSERT_TRUE(peer.Send(local, Rtp("data")));
    // The RTP datagram can only go to the channel without an adapter, and this log line shows it
    // was read and skipped.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return console.text().find("[core] channel adapter = NULL") != std::string::npos; }));
    EXPECT_EQ(orphan.count(), 0u);
}

// Every RecvChain test runs for IPv4 and IPv6, and the lambda gives the two instances readable
// names.
INSTANTIATE_TEST_SUITE_P(Families, RecvChain, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == AF_INET ? std::string("IPv4") : std::string("IPv6");
                         });

// Two four-byte keys share one table, and windows are one second long with the end included. Key a
// is due at 1000 and quiet at 1001 and 999999. It is due again at 1001000 with 2 suppressed, and
// due at 2001000 with the check at 1500000 as its 1 suppressed. Key b keeps its own window, from
// 5000 to 1005000.
TEST(SourceLog, OneLinePerSourcePerSecond) {
    auto log = std::make_unique<vorl_srclog_t>();
    *log = {};
    const u8 a[4] = {1, 2, 3, 4};
    const u8 b[4] = {5, 6, 7, 8};
    struct Step {
        const u8* key;
        u64 now;
        bool due;
        u32 suppressed;
    } steps[] = {
        {a, 1000, true, 0},     {a, 1001, false, 0},   {a, 999999, false, 0}, {b, 5000, true, 0},
        {a, 1001000, true, 2},  {a, 1500000, false, 0}, {b, 1005000, true, 0}, {a, 2001000, true, 1},
    };
    for (const Step& s : steps) {
        // Preset to 99, so a due verdict that left the note unwritten would fail the check.
        vorl_srclog_note_t note{99, 99};
        const vorl_srclog_verdict_t verdict = vorl_srclog_check(log.get(), s.key, 4, s.now, &note);
        EXPECT_EQ(verdict, s.due ? VORL_SRCLOG_SOURCE : VORL_SRCLOG_QUIET) << s.now;
        if (s.due) {
            EXPECT_EQ(note.suppressed, s.suppressed) << s.now;
        }
    }
}

// Sources beyond the table never evict the ones in it: they share one summary a second.
TEST(SourceLog, SourcesBeyondTheTableShareOneSummaryPerSecond) {
    auto log = std::make_unique<vorl_srclog_t>();
    *log = {};
    vorl_srclog_note_t note;
    // Keys 0 up to the slot count fill every slot, and each is logged as its own source.
    for (u32 i = 0; i < VORL_SRCLOG_SLOTS; ++i) {
        ASSERT_EQ(vorl_srclog_check(log.get(), &i, 4, 100 + i, &note), VORL_SRCLOG_SOURCE);
    }
    u32 newcomer = 1000;
    // The first source that finds no slot triggers the summary at once, counting itself: 1
    // suppressed, from 1 source.
    EXPECT_EQ(vorl_srclog_check(log.get(), &newcomer, 4, 200, &note), VORL_SRCLOG_SUMMARY);
    EXPECT_EQ(note.suppressed, 1u);
    EXPECT_EQ(note.sources, 1u);
    // Within the second: 40 more sources, twice each, all counted and quiet.
    for (int round = 0; round < 2; ++round) {
        for (u32 k = 1; k <= 40; ++k) {
            u32 key = 1000 + k;
            EXPECT_EQ(vorl_srclog_check(log.get(), &key, 4, 300, &note), VORL_SRCLOG_QUIET);
        }
    }
    u32 first = 0;
    // Source 0 was first logged at 100, so at 400 it is still within its second.
    EXPECT_EQ(vorl_srclog_check(log.get(), &first, 4, 400, &note), VORL_SRCLOG_QUIET) << "source 0 kept its slot";
    u32 last = 1040;
    // 1000200 is exactly one second after the first summary at 200, so the next summary is due: 80
    // quiet checks plus this one make 81.
    EXPECT_EQ(vorl_srclog_check(log.get(), &last, 4, 200 + 1000000, &note), VORL_SRCLOG_SUMMARY);
    EXPECT_EQ(note.suppressed, 81u);
    EXPECT_GE(note.sources, 36u) << "hashed, so at most a few collide";
    EXPECT_LE(note.sources, 40u);
    // Source 0 is due at 1000100, one second after 100, and its quiet check at 400 is the one
    // suppressed.
    EXPECT_EQ(vorl_srclog_check(log.get(), &first, 4, 1000100, &note), VORL_SRCLOG_SOURCE);
    EXPECT_EQ(note.suppressed, 1u);
}

TEST(SourceLog, QuietSourceFreesItsSlot) {
    auto log = std::make_unique<vorl_srclog_t>();
    *log = {};
    vorl_srclog_note_t note;
    for (u32 i = 0; i < VORL_SRCLOG_SLOTS; ++i) ASSERT_EQ(vorl_srclog_check(log.get(), &i, 4, 0, &note), VORL_SRCLOG_SOURCE);
    // Every source but 0 keeps talking; 0 falls silent.
    const u64 later = VORL_SRCLOG_IDLE_US;
    // Every source but 0 is seen one microsecond before the idle limit.
    for (u32 i = 1; i < VORL_SRCLOG_SLOTS; ++i) vorl_srclog_check(log.get(), &i, 4, later - 1, &note);
    u32 newcomer = 1000;
    // Source 0 has been silent for exactly VORL_SRCLOG_IDLE_US, which is enough for the newcomer
    // to take its slot.
    EXPECT_EQ(vorl_srclog_check(log.get(), &newcomer, 4, later, &note), VORL_SRCLOG_SOURCE);
    u32 other = 1001;
    EXPECT_EQ(vorl_srclog_check(log.get(), &other, 4, later, &note), VORL_SRCLOG_SUMMARY) << "no second free slot";
}

TEST(FrameCheck, LogsWhatIsWrong) {
    testsupport::TempDir dir;
    // Logging goes to a temporary directory, and the media type sets are built before
    // vorl_verify_csum is called.
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    vorl_init_media_type_sets();
    u8 payload[] = {1, 2, 3, 4, 5};
    u16 good = 0;
    {
        // CRC-16/MODBUS of the payload, worked out with the bitwise definition.
        u16 crc = 0xFFFF;
        for (u8 byte : payload) {
            crc ^= byte;
            // This is the reflected form: shift right one bit at a time and xor in 0xA001 whenever
            // the bit shifted out was set.
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0xA001) : crc >> 1;
        }
        good = crc;
    }
    struct Case {
        const char* what;
        u32 media_type;
        BOOL32 complete, csum_valid, has_csum;
        u16 csum;
        const char* line;
    } cases[] = {
        {"invalid, whatever the type", VORL_MEDIA_OPUS, FALSE, FALSE, TRUE, good, "Frame csum error: invalid csum, ts 77"},
        {"audio is not examined", VORL_MEDIA_OPUS, TRUE, TRUE, FALSE, 0, nullptr},
        {"incomplete video is not examined", VORL_MEDIA_H264, FALSE, TRUE, FALSE, 0, nullptr},
        {"no check value", VORL_MEDIA_H264, TRUE, TRUE, FALSE, 0, "Frame csum error: no csum, ts 77"},
        {"mismatch", VORL_MEDIA_H264, TRUE, TRUE, TRUE, static_cast<u16>(good ^ 1),
         "Frame csum error: unmatched csum, expected "},
        {"match", VORL_MEDIA_H265, TRUE, TRUE, TRUE, good, nullptr},
    };
    for (const Case& c : cases) {
        vorl_frame_t frame{};
        frame.media_type = c.media_type;
        frame.param.video.complete = c.complete;
        frame.csum_valid = c.csum_valid;
        frame.has_csum = c.has_csum;
        frame.csum = c.csum;
        frame.capture_ts = 77;
        frame.data = payload;
        frame.data_size = sizeof(payload);
        // A fresh capture per case keeps one case's line from satisfying the next.
        testsupport::ConsoleCapture console;
        vorl_verify_csum(nullptr, 5, &frame);
        if (c.line) {
            EXPECT_NE(console.text().find(c.line), std::string::npos) << c.what << ": " << console.text();
            EXPECT_NE(console.text().find("vorl_verify_csum:"), std::string::npos) << c.what;
        } else {
            // A case with no expected line must print nothing at all.
            EXPECT_EQ(console.text(), "") << c.what;
        }
    }
    // A separate mismatch checks the numbers in the line: expected is the frame's stored value,
    // actual is the value computed from the payload.
    testsupport::ConsoleCapture console;
    vorl_frame_t frame{};
    frame.media_type = VORL_MEDIA_H264;
    frame.param.video.complete = TRUE;
    frame.csum_valid = frame.has_csum = TRUE;
    frame.csum = static_cast<u16>(good ^ 1);
    frame.capture_ts = 9;
    frame.data = payload;
    frame.data_size = sizeof(payload);
    vorl_verify_csum(nullptr, 5, &frame);
    EXPECT_NE(console.text().find("expected " + std::to_string(good ^ 1) + " actual " + std::to_string(good) + " ts 9"),
              std::string::npos);
}

}  // namespace
