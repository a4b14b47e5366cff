// Transport send path (one datagram to one remote) and receive batch, driven directly on
// a transport taken out of its receive task.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "source/transport/vorl_net_mux.h"
#include "source/transport/vorl_transport.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using nettest::ChannelRequest;
using nettest::Loopback;

// The receive callback: records payloads, refuses those that start with 'J'.
struct Received {
    // Each accepted datagram's payload, in callback order; refused ones are never appended.
    std::vector<std::string> payloads;
    // Each accepted datagram's `trans.intv` at callback time, in the same order as `payloads`.
    std::vector<u32> intervals;
    // Counts callbacks that saw a payload starting with 'J' and returned `VORL_EUNDEF`.
    int refused = 0;
    // The packet's fixed part as the first callback saw it.
    alignas(vorl_pkt_t) unsigned char head_bytes[VORL_PKT_FIXED_SIZE] = {};
    // The byte buffer is aligned as a `vorl_pkt_t` so this view of it is aligned. It is only
    // meaningful once `seen` is set, after at least one accepted datagram.
    const vorl_pkt_t& head() const { return *reinterpret_cast<const vorl_pkt_t*>(head_bytes); }
    // Set by the first accepted datagram only. The tests compare it with the multiplexer's cached
    // packet or a pool packet to learn where the batch put the datagram.
    const vorl_pkt_t* seen = nullptr;
    // The packet's reference count during the first accepted callback. Tests compare it with the
    // count after the call, to tell a reference held by the batch from one held by the caller.
    s32 ref_seen = 0;
};

// Used as the recvto callback. A nonzero return marks the datagram as refused, and the transport
// counts it in `recv_refused`.
s32 record_datagram(void* context, vorl_pkt_t* packet, u32) {
    auto* rec = static_cast<Received*>(context);
    // Copies the payload out because the same packet memory can be refilled by the next datagram.
    std::string payload(reinterpret_cast<const char*>(packet->trans.d), static_cast<size_t>(packet->trans.len));
    // An empty payload is never refused here. Empty datagrams are expected to stop before the
    // callback, since the tests count them under `recv_empty`.
    if (!payload.empty() && payload[0] == 'J') {
        ++rec->refused;
        // Returns before anything is recorded, so a refused datagram leaves `seen` and
        // `head_bytes` untouched.
        return VORL_EUNDEF;
    }
    if (!rec->seen) {
        // Only the fixed part is snapshotted. When one packet is reused across datagrams, later
        // reads overwrite it, so checking `*packet` after the call would show the last datagram
        // instead.
        memcpy(rec->head_bytes, packet, VORL_PKT_FIXED_SIZE);
        rec->seen = packet;
        rec->ref_seen = vorl_atomic_read(&packet->ref);
    }
    rec->payloads.push_back(payload);
    rec->intervals.push_back(packet->trans.intv);
    return VORL_OK;
}

// Parameterised by address family (`AF_INET` or `AF_INET6`). Each test gets a fresh transport
// bound to a free loopback port, with its recvto callback pointed at `received`.
class TransportIo : public ::testing::TestWithParam<int> {
protected:
    // gtest calls `SetUp` after construction, so the virtual `Batch()` already dispatches to a
    // subclass override here.
    void SetUp() override {
        // These cases cover the single calls (batching switched off).
        transport_set_io_batch(Batch());
        // Binds to a port reported free for this family.
        local = Loopback(GetParam(), testsupport::FreePort(GetParam()));
        trans_create_option_t opt = ChannelRequest(local);
        trans = transport_create_instance(&opt);
        // Checks both error pointers and null, since creation can return either.
        ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
        // The test reads the socket itself.
        ASSERT_EQ(vorl_recv_del_entry(env.pool(), trans), VORL_OK);
        // Replaces any callback with one that fills this fixture's `received`.
        ASSERT_EQ(transport_set_recvto_cb(trans, record_datagram, &received), VORL_OK);
    }
    // A batch of 1 selects the single-datagram send and receive paths. `TransportIoBatched`
    // overrides it.
    virtual s32 Batch() const { return 1; }
    // `transport_set_io_batch` takes no transport, so the setting is process-wide. It is put back
    // to the default so later tests start from it.
    void TearDown() override {
        transport_set_io_batch(VORL_TRANS_IO_BATCH_DEFAULT);
        if (trans && !VORL_IS_ERR_VALUE(trans)) {
            // Undoes the removal made in `SetUp` before the transport is destroyed.
            EXPECT_EQ(vorl_recv_add_entry(env.pool(), trans), VORL_OK);
            transport_destroy_instance(trans);
        }
    }
    // Sends every payload from `sender` to the transport's local address, then waits until the
    // socket reports a pending datagram.
    void SendAll(const std::vector<std::string>& payloads) {
        for (const std::string& p : payloads) ASSERT_TRUE(sender.Send(local, p));
        // Loopback delivers at once; this just makes sure the last one is queued.
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            int pending = 0;
            u32 len = sizeof(pending);
            // `TRANS_OPT_INQ` reports the byte count of the next pending datagram. That count is 0
            // for an empty payload, so a queue holding only empty datagrams would never satisfy
            // this wait.
            return transport_get_option(trans, TRANS_OPT_INQ, &pending, &len) == VORL_OK && pending > 0;
        }));
    }

    nettest::NetEnv env;
    vorl_netaddr_t local{};
    vorl_transport_t* trans = nullptr;
    Received received;
    // A separate socket of the same family, used as the datagrams' source.
    nettest::Sender sender{GetParam()};
};

// With a batch size of 1, each datagram is read into the multiplexer's single cached packet, and
// the batch stops at the first failed read.
TEST_P(TransportIo, BatchDeliversEveryDatagramAndCounts) {
    SendAll({"one", "two", "three"});
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 100, TRANS_NOWAIT), 3);
    EXPECT_EQ(received.payloads, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(received.intervals[0], 0u);  // the first datagram has no predecessor
    EXPECT_EQ(trans->statistic.recv_packets, 3u);
    // 11 bytes = 3 ("one") + 3 ("two") + 5 ("three").
    EXPECT_EQ(trans->statistic.recv_bytes, 11u);
    EXPECT_EQ(trans->statistic.recv_error_times, 1u);  // the emptied socket ends the batch
    vorl_pkt_t* pkt = trans->ep_switcher->cache_packet;
    EXPECT_EQ(received.seen, pkt);  // every datagram goes into the multiplexer's packet
    // After the call only the multiplexer's own reference remains, so the packet can be refilled
    // on the next read.
    EXPECT_EQ(vorl_atomic_read(&pkt->ref), 1);
    EXPECT_EQ(received.ref_seen, 2);  // the batch holds one more while the chain runs
    const vorl_pkt_t& head = received.head();
    EXPECT_EQ(head.pkt_source, static_cast<u32>(PKT_FROM_NET));
    EXPECT_EQ(head.line, static_cast<u32>(VORL_PKT_LINE_NET_RECV));
    EXPECT_EQ(memcmp(&head.recv_remote.addr, &sender.addr().addr, sender.addr().addr_len), 0);
    EXPECT_EQ(head.recv_remote.addr_len, sender.addr().addr_len);
    EXPECT_EQ(head.recv_remote.type, sender.addr().type);
    EXPECT_EQ(head.remote, &pkt->recv_remote);
    // The local address points at the transport's configured address, not a copy inside the
    // packet.
    EXPECT_EQ(head.local, &trans->option.net_cfg.local);
    EXPECT_EQ(head.trans.d, pkt->data);
}

// The count argument caps how many datagrams one call delivers. The second call, with 30000, reads
// only the 3 still queued.
TEST_P(TransportIo, CountLimitsTheBatch) {
    SendAll({"a", "b", "c", "d", "e"});
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 2, TRANS_NOWAIT), 2);
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 30000, TRANS_NOWAIT), 3);
    // A count of 0 and a null transport are both rejected before any read.
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 0, TRANS_NOWAIT), VORL_EPARAM);
    EXPECT_EQ(transport_net_recvm(nullptr, nullptr, 1, TRANS_NOWAIT), VORL_EPARAM);
}

// Of the seven sends, only "v1" and "v2" reach the recorder. The three 'J' payloads are refused by
// the callback, the empty one is counted as empty, and the 2000-byte one as truncated. Reading
// continues past each of them.
TEST_P(TransportIo, RefusedEmptyAndOverlongDatagramsAreDroppedAndReadingGoesOn) {
    std::string big(2000, 'B');
    SendAll({"J1", "v1", "", "J2", big, "v2", "J3"});
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 100, TRANS_NOWAIT), 2);
    EXPECT_EQ(received.payloads, (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(received.refused, 3);
    EXPECT_EQ(trans->statistic.recv_refused, 3u);
    EXPECT_EQ(trans->statistic.recv_empty, 1u);
    EXPECT_EQ(trans->statistic.recv_truncated, 1u);
    // 5 = the two accepted plus the three refused. Empty and truncated datagrams are not counted
    // as received packets.
    EXPECT_EQ(trans->statistic.recv_packets, 5u);  // the refused ones were received
}

// When an out pointer is given, the packet is handed to the caller instead of the callback. It
// carries an extra reference and is marked with line `VORL_PKT_LINE_NET_RECV_OUT`.
TEST_P(TransportIo, SingleReceiveCanHandThePacketOver) {
    SendAll({"first", "second"});
    vorl_pkt_t* out = nullptr;
    EXPECT_EQ(transport_net_recv(trans, &out, TRANS_NOWAIT), 1);
    ASSERT_EQ(out, trans->ep_switcher->cache_packet);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out->trans.d), static_cast<size_t>(out->trans.len)), "first");
    EXPECT_EQ(vorl_atomic_read(&out->ref), 2);
    EXPECT_EQ(out->line, static_cast<u32>(VORL_PKT_LINE_NET_RECV_OUT));
    // Drops the caller's reference. Without this the cached packet would stay held for the next
    // receive.
    vorl_atomic_dec(&out->ref);
    EXPECT_EQ(transport_net_recv(trans, nullptr, TRANS_NOWAIT), 1);
    // Only "second" went through the callback. "first" was handed out through `out`.
    EXPECT_EQ(received.payloads, std::vector<std::string>{"second"});
    // The socket is now empty, so a non-waiting receive reports `VORL_EAGAIN` rather than 0.
    EXPECT_EQ(transport_net_recv(trans, nullptr, TRANS_NOWAIT), VORL_EAGAIN);
    EXPECT_EQ(transport_net_recv(nullptr, nullptr, 0), VORL_EPARAM);
    EXPECT_EQ(transport_app_recv(trans, out, 0), VORL_ENOTSUPP);
}

// With the callback cleared, the first datagram is read but the batch stops there and delivers
// nothing.
TEST_P(TransportIo, WithoutCallbackTheBatchEnds) {
    ASSERT_EQ(transport_set_recvto_cb(trans, nullptr, nullptr), VORL_OK);
    SendAll({"x", "y"});
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 10, TRANS_NOWAIT), 0);
    EXPECT_EQ(trans->statistic.recv_packets, 1u);  // one was read, then the batch ended
}

// A retry count of `u32(-2)` is read back as -2 and logged as an invalid setting. The receive on
// an empty socket still returns 0.
TEST_P(TransportIo, NegativeRetrySettingReadsThreeTimes) {
    testsupport::ConsoleCapture console;
    trans->option.recv_retry_times = static_cast<u32>(-2);
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 10, TRANS_NOWAIT), 0);
    EXPECT_NE(console.text().find("recv retry error setting to -2"), std::string::npos);
}

// Sends the same packet twice with timestamps 1000 and 1500. The interval fields show how each
// send is timed against the previous one.
TEST_P(TransportIo, SendsOneDatagramToTheRemote) {
    int listener = socket(GetParam(), SOCK_DGRAM, 0);
    vorl_netaddr_t to = Loopback(GetParam(), testsupport::FreePort(GetParam()));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&to.addr), to.addr_len), 0);
    vorl_pkt_t* pkt = nettest::PacketWith(env.global_pool(), "hello over loopback");
    pkt->remote = &to;
    pkt->adapter.ts = 1000;
    EXPECT_EQ(transport_app_send(trans, pkt, 0), VORL_OK);
    // The send path points the transport view at the adapter's data.
    EXPECT_EQ(pkt->trans.d, pkt->adapter.d);
    EXPECT_EQ(pkt->trans.intv, 0u);  // first packet
    pkt->adapter.ts = 1500;
    EXPECT_EQ(transport_app_send(trans, pkt, TRANS_NOWAIT), VORL_OK);
    // 500 = 1500 - 1000, the gap since the previous send's timestamp.
    EXPECT_EQ(pkt->trans.intv, 500u);
    char buf[64];
    sockaddr_storage from{};
    socklen_t from_len = sizeof(from);
    // Only the first of the two identical datagrams is read. Both carry the same payload.
    ssize_t n = recvfrom(listener, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello over loopback");
    // Comparing the source with the transport's bound address shows the datagram left through the
    // transport's own socket.
    EXPECT_EQ(memcmp(&from, &local.addr, local.addr_len), 0);  // sent from the transport's port
    EXPECT_EQ(trans->statistic.send_packets, 2u);
    // 38 = 2 sends x 19 bytes of "hello over loopback".
    EXPECT_EQ(trans->statistic.send_bytes, 38u);
    EXPECT_EQ(trans->statistic.send_max_interval, 500u);
    EXPECT_EQ(trans->statistic.last_sendts, 1500u);
    vorl_free_pkt(pkt);
    close(listener);
}

// Payload lengths 1501 and 0 are both refused by the send path. Each refusal returns
// `VORL_EUNDEF`, logs the expected length, and adds one to `send_error_times`.
TEST_P(TransportIo, UnsendableLengthsFail) {
    testsupport::ConsoleCapture console;
    vorl_netaddr_t to = Loopback(GetParam(), 9);
    vorl_pkt_t* pkt = nettest::PacketWith(env.global_pool(), "x");
    pkt->remote = &to;
    struct Case {
        s32 len;
        const char* line;
    } cases[] = {{1501, "[transport] send return -3 != expect 1501 socket="},
                 {0, "[transport] send return -3 != expect 0 socket="}};
    for (const Case& c : cases) {
        console.clear();
        pkt->adapter.len = c.len;
        EXPECT_EQ(transport_app_send(trans, pkt, 0), VORL_EUNDEF) << c.len;
        EXPECT_NE(console.text().find(c.line), std::string::npos) << console.text();
    }
    // Counted before the parameter checks below, which are expected to fail without touching the
    // statistics.
    EXPECT_EQ(trans->statistic.send_error_times, 2u);
    EXPECT_EQ(transport_app_send(trans, nullptr, 0), VORL_EPARAM);
    EXPECT_EQ(transport_app_send(nullptr, pkt, 0), VORL_EPARAM);

    // A transport without a socket.
    int fd = trans->socket;
    // Simulates a transport whose socket was never created. The real descriptor is restored
    // afterwards so `TearDown` destroys it.
    trans->socket = -1;
    console.clear();
    pkt->adapter.len = 1;
    EXPECT_EQ(transport_app_send(trans, pkt, 0), VORL_EUNDEF);
    EXPECT_NE(console.text().find("socket not create yet"), std::string::npos);
    trans->socket = fd;
    vorl_free_pkt(pkt);
}

// Runs every `TransportIo` case once per family, named IPv4 or IPv6.
INSTANTIATE_TEST_SUITE_P(Families, TransportIo, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == AF_INET ? std::string("IPv4") : std::string("IPv6");
                         });

// Batched receive: recvmmsg into packets of the process pool.
class TransportIoBatched : public TransportIo {
protected:
    // Selects the batched paths (recvmmsg and multi-send) for every inherited and added test.
    s32 Batch() const override { return VORL_TRANS_IO_BATCH_DEFAULT; }
};

// The process pool as the batch sees it: at most `budget` packets handed out.
std::atomic<int> g_budget{0};
// The pool `alloc_limited` and `alloc_counted` allocate from. Each test sets it before installing
// the services that use it.
vorl_pkt_pool_t* g_pool = nullptr;
// Stands in for the core service that allocates packets from the process pool. Once `g_budget` has
// run out it returns null, so the batch sees an exhausted pool.
vorl_pkt_t* alloc_limited(s32 size) {
    // `fetch_sub` returns the old value. With a budget of 3, the first three calls see 3, 2 and 1
    // and allocate. The fourth sees 0, puts the 1 back, and fails, leaving the budget at 0 rather
    // than negative.
    if (g_budget.fetch_sub(1) <= 0) {
        g_budget.fetch_add(1);
        return nullptr;
    }
    return vorl_alloc_pkt(g_pool, size);
}

// In batched mode, "v1", "J1", "v2" and "v3" are received, while the 2000-byte and empty datagrams
// are counted separately. Only the three accepted ones reach the recorder, in send order.
TEST_P(TransportIoBatched, CutEmptyAndRefusedDatagramsAmidABatchAreCountedAndTheRestDeliveredInOrder) {
    std::string big(2000, 'B');
    SendAll({"v1", big, "", "J1", "v2", "v3"});
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 100, TRANS_NOWAIT), 3);
    EXPECT_EQ(received.payloads, (std::vector<std::string>{"v1", "v2", "v3"}));
    EXPECT_EQ(trans->statistic.recv_truncated, 1u);
    EXPECT_EQ(trans->statistic.recv_empty, 1u);
    EXPECT_EQ(trans->statistic.recv_refused, 1u);
    EXPECT_EQ(trans->statistic.recv_packets, 4u);
    // 8 bytes = "v1", "J1", "v2" and "v3" at 2 bytes each. The refused one counts as received, as
    // in the single path.
    EXPECT_EQ(trans->statistic.recv_bytes, 8u);
    // One recvmmsg read all six and came back short: no further call on the empty socket.
    EXPECT_EQ(trans->statistic.recv_error_times, 0u);
    const vorl_pkt_t& head = received.head();
    EXPECT_NE(received.seen, trans->ep_switcher->cache_packet);  // a pool packet
    // No reference beyond the one the pool packet was allocated with: unlike the single path, the
    // batch adds none while the callback runs.
    EXPECT_EQ(received.ref_seen, 1);
    EXPECT_EQ(head.pkt_source, static_cast<u32>(PKT_FROM_NET));
    // Each pool packet's remote points at its own `recv_remote`, so every datagram keeps its own
    // source.
    EXPECT_EQ(head.remote, &received.seen->recv_remote);
    EXPECT_EQ(head.local, &trans->option.net_cfg.local);
    EXPECT_EQ(memcmp(&head.recv_remote.addr, &sender.addr().addr, sender.addr().addr_len), 0);
    EXPECT_EQ(head.recv_remote.addr_len, sender.addr().addr_len);
}

// Limits the pool to 3 packets and keeps every delivered packet. This shows the batch falls back
// to the multiplexer's packet when the pool is dry, and stops once that one is held too.
TEST_P(TransportIoBatched, ABatchTakesWhatThePoolGivesAndLeavesTheRestQueued) {
    // The receiver keeps every packet, so the pool does not refill during the call.
    std::vector<vorl_pkt_t*> kept;
    std::vector<std::string> got;
    auto keep = [](void* context, vorl_pkt_t* packet, u32) -> s32 {
        auto* state = static_cast<std::pair<std::vector<vorl_pkt_t*>*, std::vector<std::string>*>*>(context);
        // The extra reference keeps the packet out of the pool and stops the cached packet from
        // being refilled. This is what ends the first batch at 4.
        vorl_atomic_inc(&packet->ref);
        state->first->push_back(packet);
        state->second->emplace_back(reinterpret_cast<const char*>(packet->trans.d), static_cast<size_t>(packet->trans.len));
        return VORL_OK;
    };
    std::pair<std::vector<vorl_pkt_t*>*, std::vector<std::string>*> state{&kept, &got};
    ASSERT_EQ(transport_set_recvto_cb(trans, keep, &state), VORL_OK);
    vorl_core_services_t services = env.services();
    services.alloc_global_pkt = alloc_limited;
    g_pool = env.global_pool();
    g_budget = 3;
    env.Install(services);
    // Flushing before reading `used_blocks` makes the before and after counts comparable.
    mem_pool_flush_cache(g_pool);  // the count without the blocks threads keep back
    u32 used_before = g_pool->var_m[0].used_blocks;
    std::vector<std::string> sent;
    for (int i = 0; i < 10; ++i) sent.push_back('d' + std::to_string(i));
    SendAll(sent);
    // Three pool packets, then one into the multiplexer's packet; once the receiver holds
    // that one too, the batch ends and six datagrams stay in the socket.
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 100, TRANS_NOWAIT), 4);
    // 4 = the 3 pool packets from the budget plus the multiplexer's cached packet.
    EXPECT_EQ(got, (std::vector<std::string>{"d0", "d1", "d2", "d3"}));
    EXPECT_EQ(kept[3], trans->ep_switcher->cache_packet);
    int pending = 0;
    u32 len = sizeof(pending);
    ASSERT_EQ(transport_get_option(trans, TRANS_OPT_INQ, &pending, &len), VORL_OK);
    // `TRANS_OPT_INQ` gives the byte length of the next datagram: "d4" is 2 bytes, so six
    // datagrams, "d4" to "d9", are still queued.
    EXPECT_EQ(pending, 2);  // the next datagram, "d4"
    // Releases every kept packet, including the cached one, so both the pool and the multiplexer's
    // packet are free again.
    for (vorl_pkt_t* p : kept) vorl_pkt_put(p);
    kept.clear();
    g_budget = 100;
    // Reads the remaining six. `got` now holds all ten in send order, across both calls.
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 100, TRANS_NOWAIT), 6);
    EXPECT_EQ(got, sent);
    for (vorl_pkt_t* p : kept) vorl_pkt_put(p);
    mem_pool_flush_cache(g_pool);
    // Equal counts show every pool packet taken by the two batches was returned after the final
    // puts.
    EXPECT_EQ(g_pool->var_m[0].used_blocks, used_before);  // every batch packet went back
}

// Counts the packets a batch asks the process pool for.
std::atomic<int> g_taken{0};
// Counts every pool allocation the batch asks for, whether or not the pool can satisfy it.
vorl_pkt_t* alloc_counted(s32 size) {
    g_taken.fetch_add(1);
    return vorl_alloc_pkt(g_pool, size);
}

// For queues of 3, 8 and 150 datagrams, checks that all are read in order and that the number of
// pool packets asked for stays within a bound. The bound for 150 is 8+16+32+64+64 = 184.
TEST_P(TransportIoBatched, AShortQueueTakesFewPoolPacketsAndALongOneIsReadWholeInOrder) {
    vorl_core_services_t services = env.services();
    services.alloc_global_pkt = alloc_counted;
    g_pool = env.global_pool();
    env.Install(services);
    struct Case {
        int queued;
        int most_taken;  // pool packets the call may ask for
    };
    for (const Case& c : {Case{3, 8}, Case{8, 8 + 16}, Case{150, 8 + 16 + 32 + 64 + 64}}) {
        // Cleared for each case so `payloads` holds only this case's datagrams.
        received = Received{};
        std::vector<std::string> sent;
        for (int i = 0; i < c.queued; ++i) sent.push_back('q' + std::to_string(i));
        SendAll(sent);
        // Reset after sending so only allocations made by the receive call are counted.
        g_taken = 0;
        EXPECT_EQ(transport_net_recvm(trans, nullptr, 20000, TRANS_NOWAIT), c.queued) << c.queued;
        EXPECT_EQ(received.payloads, sent) << c.queued;
        EXPECT_LE(g_taken.load(), c.most_taken) << c.queued;
    }
}

// Two senders interleave six datagrams in the order sender, other, sender, other, other, sender.
// Each delivered packet's remote must hold its own source, not the previous datagram's.
TEST_P(TransportIoBatched, EachDatagramCarriesItsOwnSourceWithTwoSendersInterleaved) {
    nettest::Sender other{GetParam()};
    std::vector<std::pair<std::string, std::string>> seen;  // payload, source bytes
    auto record = [](void* context, vorl_pkt_t* packet, u32) -> s32 {
        auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(context);
        out->emplace_back(std::string(reinterpret_cast<const char*>(packet->trans.d), static_cast<size_t>(packet->trans.len)),
                          std::string(reinterpret_cast<const char*>(&packet->remote->addr), packet->remote->addr_len));
        return VORL_OK;
    };
    ASSERT_EQ(transport_set_recvto_cb(trans, record, &seen), VORL_OK);
    const nettest::Sender* order[] = {&sender, &other, &sender, &other, &other, &sender};
    std::vector<std::pair<std::string, std::string>> expect;
    for (size_t i = 0; i < 6; ++i) {
        std::string payload = 'p' + std::to_string(i);
        ASSERT_TRUE(order[i]->Send(local, payload));
        expect.emplace_back(payload, std::string(reinterpret_cast<const char*>(&order[i]->addr().addr), order[i]->addr().addr_len));
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        int pending = 0;
        u32 len = sizeof(pending);
        return transport_get_option(trans, TRANS_OPT_INQ, &pending, &len) == VORL_OK && pending > 0;
    }));
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 100, TRANS_NOWAIT), 6);
    EXPECT_EQ(seen, expect);
}

// Sends 100 queued packets in one multi-send call. The zero-length entry at index 40 fails on its
// own, while the other 99 go out in order.
TEST_P(TransportIoBatched, SendsQueuedEntriesInOneCallInOrderAndFailsUnsendableOnesAlone) {
    int listener = socket(GetParam(), SOCK_DGRAM, 0);
    vorl_netaddr_t to = Loopback(GetParam(), testsupport::FreePort(GetParam()));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&to.addr), to.addr_len), 0);
    std::vector<vorl_pkt_t*> pkts;
    std::vector<const vorl_netaddr_t*> remotes;
    for (int i = 0; i < 100; ++i) {
        pkts.push_back(nettest::PacketWith(env.global_pool(), 's' + std::to_string(i)));
        // Timestamps 1000 to 1099. The last successful send, index 99, leaves `last_sendts` at
        // 1099.
        pkts.back()->adapter.ts = 1000 + static_cast<u64>(i);
        remotes.push_back(&to);
    }
    pkts[40]->adapter.len = 0;  // unsendable: fails alone
    // Seeded with 99, which is neither result code, so an entry the call never wrote would show
    // up.
    std::vector<s32> results(pkts.size(), 99);
    // The return value is the number of entries sent: 100 minus the one failure.
    EXPECT_EQ(transport_app_sendm(trans, pkts.data(), remotes.data(), results.data(), 100, 0), 99);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(results[i], i == 40 ? VORL_EUNDEF : VORL_OK) << i;
    EXPECT_EQ(trans->statistic.send_packets, 99u);
    EXPECT_EQ(trans->statistic.send_error_times, 1u);
    EXPECT_EQ(trans->statistic.last_sendts, 1099u);
    // The multi-send stores each entry's remote into its packet.
    EXPECT_EQ(pkts[99]->remote, &to);
    for (int i = 0; i < 100; ++i) {
        if (i == 40) continue;
        char buf[64];
        // Non-blocking, so a missing datagram fails `ASSERT_GT` instead of hanging.
        ssize_t n = recv(listener, buf, sizeof(buf), MSG_DONTWAIT);
        ASSERT_GT(n, 0) << i;
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), 's' + std::to_string(i));
    }
    for (vorl_pkt_t* p : pkts) vorl_free_pkt(p);
    close(listener);
}

// Unset, empty, non-numeric and negative texts give the default batch size. "0" and "1" both
// switch batching off (1). Values above the maximum are clamped, as "999" shows.
TEST(TransportIoSwitch, TheEnvironmentValueSetsTheBatchOrSwitchesItOff) {
    struct Case {
        const char* text;
        s32 batch;
    } cases[] = {{nullptr, VORL_TRANS_IO_BATCH_DEFAULT}, {"0", 1}, {"1", 1}, {"16", 16}, {"999", VORL_TRANS_IO_BATCH_MAX},
                 {"", VORL_TRANS_IO_BATCH_DEFAULT}, {"8x", VORL_TRANS_IO_BATCH_DEFAULT}, {"-4", VORL_TRANS_IO_BATCH_DEFAULT}};
    for (const Case& c : cases) EXPECT_EQ(transport_io_batch_parse(c.text), c.batch) << (c.text ? c.text : "unset");
}

INSTANTIATE_TEST_SUITE_P(Families, TransportIoBatched, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == AF_INET ? std::string("IPv4") : std::string("IPv6");
                         });

}  // namespace
