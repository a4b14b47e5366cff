// Transport send path (one datagram to one remote) and receive batch, driven directly on
// a transport taken out of its receive task.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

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
    std::vector<std::string> payloads;
    std::vector<u32> intervals;
    int refused = 0;
    // The packet's fixed part as the first callback saw it.
    alignas(vorl_pkt_t) unsigned char head_bytes[VORL_PKT_FIXED_SIZE] = {};
    const vorl_pkt_t& head() const { return *reinterpret_cast<const vorl_pkt_t*>(head_bytes); }
    const vorl_pkt_t* seen = nullptr;
    s32 ref_seen = 0;
};

s32 record_datagram(void* context, vorl_pkt_t* packet, u32) {
    auto* rec = static_cast<Received*>(context);
    std::string payload(reinterpret_cast<const char*>(packet->trans.d), static_cast<size_t>(packet->trans.len));
    if (!payload.empty() && payload[0] == 'J') {
        ++rec->refused;
        return VORL_EUNDEF;
    }
    if (!rec->seen) {
        memcpy(rec->head_bytes, packet, VORL_PKT_FIXED_SIZE);
        rec->seen = packet;
        rec->ref_seen = vorl_atomic_read(&packet->ref);
    }
    rec->payloads.push_back(payload);
    rec->intervals.push_back(packet->trans.intv);
    return VORL_OK;
}

class TransportIo : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        local = Loopback(GetParam(), testsupport::FreePort(GetParam()));
        trans_create_option_t opt = ChannelRequest(local);
        trans = transport_create_instance(&opt);
        ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
        // The test reads the socket itself.
        ASSERT_EQ(vorl_recv_del_entry(env.pool(), trans), VORL_OK);
        ASSERT_EQ(transport_set_recvto_cb(trans, record_datagram, &received), VORL_OK);
    }
    void TearDown() override {
        if (trans && !VORL_IS_ERR_VALUE(trans)) {
            EXPECT_EQ(vorl_recv_add_entry(env.pool(), trans), VORL_OK);
            transport_destroy_instance(trans);
        }
    }
    void SendAll(const std::vector<std::string>& payloads) {
        for (const std::string& p : payloads) ASSERT_TRUE(sender.Send(local, p));
        // Loopback delivers at once; this just makes sure the last one is queued.
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            int pending = 0;
            u32 len = sizeof(pending);
            return transport_get_option(trans, TRANS_OPT_INQ, &pending, &len) == VORL_OK && pending > 0;
        }));
    }

    nettest::NetEnv env;
    vorl_netaddr_t local{};
    vorl_transport_t* trans = nullptr;
    Received received;
    nettest::Sender sender{GetParam()};
};

TEST_P(TransportIo, BatchDeliversEveryDatagramAndCounts) {
    SendAll({"one", "two", "three"});
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 100, TRANS_NOWAIT), 3);
    EXPECT_EQ(received.payloads, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(received.intervals[0], 0u);  // the first datagram has no predecessor
    EXPECT_EQ(trans->statistic.recv_packets, 3u);
    EXPECT_EQ(trans->statistic.recv_bytes, 11u);
    EXPECT_EQ(trans->statistic.recv_error_times, 1u);  // the emptied socket ends the batch
    vorl_pkt_t* pkt = trans->ep_switcher->cache_packet;
    EXPECT_EQ(received.seen, pkt);  // every datagram goes into the multiplexer's packet
    EXPECT_EQ(vorl_atomic_read(&pkt->ref), 1);
    EXPECT_EQ(received.ref_seen, 2);  // the batch holds one more while the chain runs
    const vorl_pkt_t& head = received.head();
    EXPECT_EQ(head.pkt_source, static_cast<u32>(PKT_FROM_NET));
    EXPECT_EQ(head.line, static_cast<u32>(VORL_PKT_LINE_NET_RECV));
    EXPECT_EQ(memcmp(&head.recv_remote.addr, &sender.addr().addr, sender.addr().addr_len), 0);
    EXPECT_EQ(head.recv_remote.addr_len, sender.addr().addr_len);
    EXPECT_EQ(head.recv_remote.type, sender.addr().type);
    EXPECT_EQ(head.remote, &pkt->recv_remote);
    EXPECT_EQ(head.local, &trans->option.net_cfg.local);
    EXPECT_EQ(head.trans.d, pkt->data);
}

TEST_P(TransportIo, CountLimitsTheBatch) {
    SendAll({"a", "b", "c", "d", "e"});
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 2, TRANS_NOWAIT), 2);
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 30000, TRANS_NOWAIT), 3);
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 0, TRANS_NOWAIT), VORL_EPARAM);
    EXPECT_EQ(transport_net_recvm(nullptr, nullptr, 1, TRANS_NOWAIT), VORL_EPARAM);
}

TEST_P(TransportIo, RefusedEmptyAndOverlongDatagramsAreDroppedAndReadingGoesOn) {
    std::string big(2000, 'B');
    SendAll({"J1", "v1", "", "J2", big, "v2", "J3"});
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 100, TRANS_NOWAIT), 2);
    EXPECT_EQ(received.payloads, (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(received.refused, 3);
    EXPECT_EQ(trans->statistic.recv_refused, 3u);
    EXPECT_EQ(trans->statistic.recv_empty, 1u);
    EXPECT_EQ(trans->statistic.recv_truncated, 1u);
    EXPECT_EQ(trans->statistic.recv_packets, 5u);  // the refused ones were received
}

TEST_P(TransportIo, SingleReceiveCanHandThePacketOver) {
    SendAll({"first", "second"});
    vorl_pkt_t* out = nullptr;
    EXPECT_EQ(transport_net_recv(trans, &out, TRANS_NOWAIT), 1);
    ASSERT_EQ(out, trans->ep_switcher->cache_packet);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out->trans.d), static_cast<size_t>(out->trans.len)), "first");
    EXPECT_EQ(vorl_atomic_read(&out->ref), 2);
    EXPECT_EQ(out->line, static_cast<u32>(VORL_PKT_LINE_NET_RECV_OUT));
    vorl_atomic_dec(&out->ref);
    EXPECT_EQ(transport_net_recv(trans, nullptr, TRANS_NOWAIT), 1);
    EXPECT_EQ(received.payloads, std::vector<std::string>{"second"});
    EXPECT_EQ(transport_net_recv(trans, nullptr, TRANS_NOWAIT), VORL_EAGAIN);
    EXPECT_EQ(transport_net_recv(nullptr, nullptr, 0), VORL_EPARAM);
    EXPECT_EQ(transport_app_recv(trans, out, 0), VORL_ENOTSUPP);
}

TEST_P(TransportIo, WithoutCallbackTheBatchEnds) {
    ASSERT_EQ(transport_set_recvto_cb(trans, nullptr, nullptr), VORL_OK);
    SendAll({"x", "y"});
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 10, TRANS_NOWAIT), 0);
    EXPECT_EQ(trans->statistic.recv_packets, 1u);  // one was read, then the batch ended
}

TEST_P(TransportIo, NegativeRetrySettingReadsThreeTimes) {
    testsupport::ConsoleCapture console;
    trans->option.recv_retry_times = static_cast<u32>(-2);
    EXPECT_EQ(transport_net_recvm(trans, nullptr, 10, TRANS_NOWAIT), 0);
    EXPECT_NE(console.text().find("recv retry error setting to -2"), std::string::npos);
}

TEST_P(TransportIo, SendsOneDatagramToTheRemote) {
    int listener = socket(GetParam(), SOCK_DGRAM, 0);
    vorl_netaddr_t to = Loopback(GetParam(), testsupport::FreePort(GetParam()));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&to.addr), to.addr_len), 0);
    vorl_pkt_t* pkt = nettest::PacketWith(env.global_pool(), "hello over loopback");
    pkt->remote = &to;
    pkt->adapter.ts = 1000;
    EXPECT_EQ(transport_app_send(trans, pkt, 0), VORL_OK);
    EXPECT_EQ(pkt->trans.d, pkt->adapter.d);
    EXPECT_EQ(pkt->trans.intv, 0u);  // first packet
    pkt->adapter.ts = 1500;
    EXPECT_EQ(transport_app_send(trans, pkt, TRANS_NOWAIT), VORL_OK);
    EXPECT_EQ(pkt->trans.intv, 500u);
    char buf[64];
    sockaddr_storage from{};
    socklen_t from_len = sizeof(from);
    ssize_t n = recvfrom(listener, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello over loopback");
    EXPECT_EQ(memcmp(&from, &local.addr, local.addr_len), 0);  // sent from the transport's port
    EXPECT_EQ(trans->statistic.send_packets, 2u);
    EXPECT_EQ(trans->statistic.send_bytes, 38u);
    EXPECT_EQ(trans->statistic.send_max_interval, 500u);
    EXPECT_EQ(trans->statistic.last_sendts, 1500u);
    vorl_free_pkt(pkt);
    close(listener);
}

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
    EXPECT_EQ(trans->statistic.send_error_times, 2u);
    EXPECT_EQ(transport_app_send(trans, nullptr, 0), VORL_EPARAM);
    EXPECT_EQ(transport_app_send(nullptr, pkt, 0), VORL_EPARAM);

    // A transport without a socket.
    int fd = trans->socket;
    trans->socket = -1;
    console.clear();
    pkt->adapter.len = 1;
    EXPECT_EQ(transport_app_send(trans, pkt, 0), VORL_EUNDEF);
    EXPECT_NE(console.text().find("socket not create yet"), std::string::npos);
    trans->socket = fd;
    vorl_free_pkt(pkt);
}

INSTANTIATE_TEST_SUITE_P(Families, TransportIo, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == AF_INET ? std::string("IPv4") : std::string("IPv6");
                         });

}  // namespace
