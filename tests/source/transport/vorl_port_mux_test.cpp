// Port multiplexer: registration rules, delivery by source address, RTP/RTCP split,
// the channel list limits, removal, lookup by port, the hash and the dump.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "source/transport/vorl_net_mux.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using nettest::Loopback;
using nettest::MakeChannel;

// The second datagram byte the mux classifies: 96 falls outside the RTCP ranges checked in
// RtcpByte, and 200 falls inside them.
constexpr u8 kRtp = 96;
constexpr u8 kRtcpSr = 200;

// env is the first data member, so NetEnv is built before the mux and packet and destroyed after
// them; the packet is freed in TearDown before the environment checks that the global pool is
// empty.
class PortMux : public ::testing::Test {
protected:
    // The mux sits on local port 5004; owner is a zeroed transport used only as an identity.
    void SetUp() override {
        local = Loopback(AF_INET, 5004);
        cfg.local_addr = local;
        cfg.transport_type = VORL_UDP_TRANSPORT;
        mux = mux_create_instance(&owner, &cfg);
        ASSERT_NE(mux, nullptr);
        packet = vorl_alloc_pkt(env.global_pool(), VORL_PKT_MAX_DATA);
        ASSERT_NE(packet, nullptr);
    }
    // Every registration still recorded is removed before destroy, because destroy answers
    // VORL_EBUSY while any channel is registered (see RemovalRules).
    void TearDown() override {
        vorl_free_pkt(packet);
        for (auto& reg : registered) mux_del_channel(mux, reg.first, nettest::KeyOf(reg.second), reg.second.addr_len);
        EXPECT_EQ(mux_destroy_instance(mux), VORL_OK);
    }

    // Only successful registrations are recorded, so TearDown deletes exactly those.
    s32 Add(vorl_netchannel_t* channel, const vorl_netaddr_t& from) {
        s32 ret = mux_add_channel(mux, channel, nettest::KeyOf(from), from.addr_len);
        if (ret == VORL_OK) registered.emplace_back(channel, from);
        return ret;
    }
    // Removes the first recorded pair whose channel matches and whose whole address record is
    // byte-equal.
    s32 Del(vorl_netchannel_t* channel, const vorl_netaddr_t& from) {
        s32 ret = mux_del_channel(mux, channel, nettest::KeyOf(from), from.addr_len);
        if (ret == VORL_OK) {
            for (auto it = registered.begin(); it != registered.end(); ++it) {
                if (it->first == channel && memcmp(&it->second, &from, sizeof(from)) == 0) {
                    registered.erase(it);
                    break;
                }
            }
        }
        return ret;
    }
    // The channels a datagram from `from` with second byte `kind` reaches.
    s32 Find(const vorl_netaddr_t& from, u8 kind, std::vector<vorl_netchannel_t*>* out, u32 list_size = 20) {
        // The copy lives in the fixture because packet->remote keeps pointing at it after the
        // call.
        source = from;
        packet->data[0] = 0x80;
        packet->data[1] = kind;
        packet->trans.d = packet->data;
        // Twelve bytes, so the second byte exists and is what the mux classifies.
        packet->trans.len = 12;
        packet->remote = &source;
        // At least one element so data() is never null, while the real list_size, including 0,
        // still reaches the mux.
        std::vector<vorl_netchannel_t*> list(list_size ? list_size : 1, nullptr);
        u32 count = 0;
        s32 ret = mux_find_channels(mux, packet, list.data(), list_size, &count);
        out->assign(list.begin(), list.begin() + count);
        return ret;
    }

    nettest::NetEnv env;
    vorl_transport_t owner{};
    vorl_netaddr_t local{};
    vorl_net_mux_cfg_t cfg{};
    vorl_net_mux_t* mux = nullptr;
    vorl_pkt_t* packet = nullptr;
    vorl_netaddr_t source{};
    std::vector<std::pair<vorl_netchannel_t*, vorl_netaddr_t>> registered;
    vorl_netchannel_t recv_data = MakeChannel(RECV_DATA_CHANNEL, nullptr);
    vorl_netchannel_t recv_fb = MakeChannel(RECV_FB_CHANNEL, nullptr);
    vorl_netchannel_t send_fb = MakeChannel(SEND_FB_CHANNEL, nullptr);
    vorl_netchannel_t send_data = MakeChannel(SEND_DATA_CHANNEL, nullptr);
    vorl_netchannel_t other_data = MakeChannel(RECV_DATA_CHANNEL, nullptr);
    vorl_netchannel_t other_fb = MakeChannel(RECV_FB_CHANNEL, nullptr);
    vorl_netaddr_t peer_a = Loopback(AF_INET, 40000);
    vorl_netaddr_t peer_b = Loopback(AF_INET, 40002);
};

TEST_F(PortMux, CreationRecordsOwnerPortAndReceivePacket) {
    EXPECT_EQ(mux->transport, &owner);
    EXPECT_EQ(mux->instance.id, 5004u);
    EXPECT_STREQ(mux->instance.name, "socket_port_mux");
    ASSERT_NE(mux->cache_packet, nullptr);
    EXPECT_EQ(mux->cache_packet->data_len, 1500u);
    EXPECT_EQ(vorl_atomic_read(&mux->cache_packet->ref), 1);

    vorl_net_mux_cfg_t bad = cfg;
    bad.local_addr = Loopback(AF_INET, 0);
    EXPECT_EQ(mux_create_instance(&owner, &bad), nullptr);  // a port below 1
    EXPECT_EQ(mux_create_instance(nullptr, &cfg), nullptr);
}

TEST(RtcpByte, SecondByteClassification) {
    struct Case {
        u8 byte;
        bool rtcp;
    } cases[] = {{192, true},  {195, true},  {196, false}, {199, false}, {200, true},
                 {204, true},  {207, true},  {208, false}, {0, false},   {96, false}};
    for (const Case& c : cases) EXPECT_EQ(vorl_is_rtcp_byte(c.byte) != 0, c.rtcp) << int(c.byte);
}

// An RTCP byte reaches both feedback channels, recv_fb before send_fb; any other byte reaches
// recv_data.
TEST_F(PortMux, ChannelsOfOneAddressShareARecordSplitByKind) {
    ASSERT_EQ(Add(&recv_data, peer_a), VORL_OK);
    ASSERT_EQ(Add(&recv_fb, peer_a), VORL_OK);
    ASSERT_EQ(Add(&send_fb, peer_a), VORL_OK);
    struct Case {
        u8 kind;
        std::vector<vorl_netchannel_t*> expected;
    } cases[] = {
        {kRtp, {&recv_data}},     {kRtcpSr, {&recv_fb, &send_fb}}, {192, {&recv_fb, &send_fb}},
        {196, {&recv_data}},      {207, {&recv_fb, &send_fb}},     {208, {&recv_data}},
    };
    for (const Case& c : cases) {
        std::vector<vorl_netchannel_t*> got;
        EXPECT_EQ(Find(peer_a, c.kind, &got), VORL_OK) << int(c.kind);
        EXPECT_EQ(got, c.expected) << int(c.kind);
    }
    // A one-byte datagram has no second byte: it is RTP.
    std::vector<vorl_netchannel_t*> got;
    // This reuses the packet set up by the last Find (data pointer and remote); only the length
    // changes, so the RTCP byte at data[1] is ignored.
    source = peer_a;
    packet->trans.len = 1;
    packet->data[1] = kRtcpSr;
    vorl_netchannel_t* list[4];
    u32 count = 0;
    EXPECT_EQ(mux_find_channels(mux, packet, list, 4, &count), VORL_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0], &recv_data);
}

TEST_F(PortMux, SourcesReachTheirOwnChannels) {
    ASSERT_EQ(Add(&recv_data, peer_a), VORL_OK);
    ASSERT_EQ(Add(&other_data, peer_b), VORL_OK);
    std::vector<vorl_netchannel_t*> got;
    EXPECT_EQ(Find(peer_a, kRtp, &got), VORL_OK);
    EXPECT_EQ(got, std::vector<vorl_netchannel_t*>{&recv_data});
    EXPECT_EQ(Find(peer_b, kRtp, &got), VORL_OK);
    EXPECT_EQ(got, std::vector<vorl_netchannel_t*>{&other_data});
}

// The key is the whole address record: a single different sin_zero or flowinfo byte, or a port
// differing by one, misses, while the IPv6 record with the same port is a separate key that is
// still found.
TEST_F(PortMux, UnknownAndNearlyEqualSourcesMatchNothing) {
    ASSERT_EQ(Add(&recv_data, peer_a), VORL_OK);
    vorl_netaddr_t v6 = Loopback(AF_INET6, 40000);
    ASSERT_EQ(Add(&other_data, v6), VORL_OK);

    vorl_netaddr_t zero_fill = peer_a;
    zero_fill.addr.v4addr.sin_zero[3] = 1;
    vorl_netaddr_t flow = v6;
    flow.addr.v6addr.sin6_flowinfo = htonl(5);
    vorl_netaddr_t other_port = Loopback(AF_INET, 40001);
    for (const vorl_netaddr_t* from : {&zero_fill, &flow, &other_port, &peer_b}) {
        std::vector<vorl_netchannel_t*> got;
        EXPECT_EQ(Find(*from, kRtp, &got), VORL_EUNDEF);
        EXPECT_TRUE(got.empty());
    }
    std::vector<vorl_netchannel_t*> got;
    EXPECT_EQ(Find(v6, kRtp, &got), VORL_OK);
    EXPECT_EQ(got, std::vector<vorl_netchannel_t*>{&other_data});
}

// A record that exists but lacks a channel of the packet's kind answers VORL_EUNDEF and logs why.
TEST_F(PortMux, RecordWithoutTheKindGivesNothing) {
    testsupport::ConsoleCapture console;
    ASSERT_EQ(Add(&recv_data, peer_a), VORL_OK);
    ASSERT_EQ(Add(&recv_fb, peer_b), VORL_OK);
    std::vector<vorl_netchannel_t*> got;
    EXPECT_EQ(Find(peer_a, kRtcpSr, &got), VORL_EUNDEF);
    EXPECT_NE(console.text().find("Recv rtcp packet, but recv_fd&send_fb all is null"), std::string::npos);
    EXPECT_EQ(Find(peer_b, kRtp, &got), VORL_EUNDEF);
    EXPECT_NE(console.text().find("Recv rtp packet, but recv_data is null"), std::string::npos);
}

// A 12-byte key is shorter than the 16-byte IPv4 addr_len, and id 9 is no channel kind; each
// refusal leaves the first recv_data registration in place.
TEST_F(PortMux, RegistrationRefusals) {
    testsupport::ConsoleCapture console;
    ASSERT_EQ(Add(&recv_data, peer_a), VORL_OK);
    vorl_netchannel_t second = MakeChannel(RECV_DATA_CHANNEL, nullptr);
    vorl_netchannel_t odd = MakeChannel(9, nullptr);
    struct Case {
        const char* what;
        vorl_netchannel_t* channel;
        u32 key_len;
        s32 expected;
        const char* text;
    } cases[] = {
        {"second data channel", &second, 16, VORL_EPARAM, "[mux]mux-channel already have recv_data"},
        {"send data channel", &send_data, 16, VORL_EPARAM, "RTP_SEND_CHANNEL only use to send rtp"},
        {"short key", &recv_fb, 12, VORL_EPARAM, nullptr},
        {"unknown channel id", &odd, 16, VORL_EPARAM, nullptr},
    };
    for (const Case& c : cases) {
        console.clear();
        EXPECT_EQ(mux_add_channel(mux, c.channel, nettest::KeyOf(peer_a), c.key_len), c.expected) << c.what;
        if (c.text) {
            EXPECT_NE(console.text().find(c.text), std::string::npos) << c.what;
        }
    }
    EXPECT_EQ(mux_add_channel(mux, nullptr, nettest::KeyOf(peer_a), 16), VORL_EPARAM);
    EXPECT_EQ(mux_add_channel(mux, &recv_fb, nullptr, 16), VORL_EPARAM);
    std::vector<vorl_netchannel_t*> got;
    EXPECT_EQ(Find(peer_a, kRtp, &got), VORL_OK);
    EXPECT_EQ(got, std::vector<vorl_netchannel_t*>{&recv_data});  // the first keeps receiving
}

// A port-0 address registers a channel without endpoint that takes datagrams from any source. The
// two modes exclude each other in both directions, so it is deleted before the keyed registration.
TEST_F(PortMux, ChannelWithoutEndpointTakesEverySourceAndExcludesKeys) {
    testsupport::ConsoleCapture console;
    vorl_netaddr_t any = Loopback(AF_INET, 0);
    ASSERT_EQ(Add(&recv_data, any), VORL_OK);
    for (const vorl_netaddr_t* from : {&peer_a, &peer_b}) {
        std::vector<vorl_netchannel_t*> got;
        EXPECT_EQ(Find(*from, kRtp, &got), VORL_OK);
        EXPECT_EQ(got, std::vector<vorl_netchannel_t*>{&recv_data});
    }
    EXPECT_EQ(mux_add_channel(mux, &recv_fb, nettest::KeyOf(peer_a), 16), VORL_EPARAM);
    EXPECT_NE(console.text().find("without-ep-mux is configure, cannot add channel with-ep"), std::string::npos);
    ASSERT_EQ(Del(&recv_data, any), VORL_OK);

    // The other way round: with a keyed node, a port-0 registration is refused.
    ASSERT_EQ(Add(&recv_data, peer_a), VORL_OK);
    console.clear();
    EXPECT_EQ(mux_add_channel(mux, &recv_fb, nettest::KeyOf(any), 16), VORL_EPARAM);
    EXPECT_NE(console.text().find("with-ep-mux is configure, cannot add channel without-ep"), std::string::npos);
}

// Two matching channels need a list of two; sizes 1 and 0 are refused rather than truncated.
TEST_F(PortMux, ListSizeLimits) {
    ASSERT_EQ(Add(&recv_fb, peer_a), VORL_OK);
    ASSERT_EQ(Add(&send_fb, peer_a), VORL_OK);
    std::vector<vorl_netchannel_t*> got;
    EXPECT_EQ(Find(peer_a, kRtcpSr, &got, 2), VORL_OK);
    EXPECT_EQ(got, (std::vector<vorl_netchannel_t*>{&recv_fb, &send_fb}));
    EXPECT_EQ(Find(peer_a, kRtcpSr, &got, 1), VORL_EPARAM);
    EXPECT_EQ(Find(peer_a, kRtcpSr, &got, 0), VORL_EPARAM);
}

// A delete naming the wrong channel is refused and changes nothing, a repeat delete finds no node,
// a port-0 key finds no channel without endpoint, and send_data never gets in.
TEST_F(PortMux, RemovalRules) {
    testsupport::ConsoleCapture console;
    vorl_netchannel_t stranger = MakeChannel(RECV_DATA_CHANNEL, nullptr);
    ASSERT_EQ(Add(&recv_data, peer_a), VORL_OK);

    EXPECT_EQ(Del(&stranger, peer_a), VORL_EPARAM);  // not the registered one
    EXPECT_NE(console.text().find("recv_data is different with delete channel"), std::string::npos);
    std::vector<vorl_netchannel_t*> got;
    EXPECT_EQ(Find(peer_a, kRtp, &got), VORL_OK);  // still in place

    EXPECT_EQ(mux_destroy_instance(mux), VORL_EBUSY);  // a channel is still registered
    EXPECT_EQ(Del(&recv_data, peer_a), VORL_OK);
    EXPECT_EQ(Find(peer_a, kRtp, &got), VORL_EUNDEF);
    console.clear();
    EXPECT_EQ(Del(&recv_data, peer_a), VORL_EUNDEF);
    EXPECT_NE(console.text().find("[mux]htable's node not find when delete channel"), std::string::npos);

    vorl_netaddr_t any = Loopback(AF_INET, 0);
    console.clear();
    EXPECT_EQ(Del(&recv_data, any), VORL_EPARAM);
    EXPECT_NE(console.text().find("[mux]mux_channel is NULL when delete channel"), std::string::npos);
    EXPECT_EQ(Del(&send_data, peer_a), VORL_EPARAM);
}

// Lookup goes by port alone: another IPv4 host or an IPv6 record on 5004 finds the same mux, while
// port 5006 or 0 finds none.
TEST_F(PortMux, FindInstanceByPortOnly) {
    vorl_net_mux_cfg_t other = cfg;
    other.local_addr.addr.v4addr.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2, same port
    EXPECT_EQ(mux_find_instance(&other), mux);
    other.local_addr = Loopback(AF_INET6, 5004);
    EXPECT_EQ(mux_find_instance(&other), mux);
    other.local_addr = Loopback(AF_INET, 5006);
    EXPECT_EQ(mux_find_instance(&other), nullptr);
    other.local_addr = Loopback(AF_INET, 0);
    EXPECT_EQ(mux_find_instance(&other), nullptr);
}

// Fixed outputs of the key hash; an empty key and a null key both give 0.
TEST(PortMuxHash, KnownValues) {
    struct Case {
        std::vector<u8> key;
        u32 hash;
    } cases[] = {
        {{}, 0},
        {{1, 2, 3, 4}, 0x1b0d4f2eu},
        {{0xff}, 0x02181a27u},      // one byte taken as signed
        {{1, 2, 0x80}, 0x96e93540u},  // three bytes, the last taken as signed
        {{9, 8}, 0x1fd6ace6u},
    };
    for (const Case& c : cases) EXPECT_EQ(pmux_key_hash(c.key.data(), static_cast<s32>(c.key.size())), c.hash);
    EXPECT_EQ(pmux_key_hash(nullptr, 16), 0u);
}

// The two keys land in hash nodes 0 and 1. The absent channel without endpoint prints as (nil),
// and the key bytes print in hex before each address line.
TEST_F(PortMux, DumpListsRecordsAndKeys) {
    vorl_netaddr_t v6 = Loopback(AF_INET6, 40004);
    ASSERT_EQ(Add(&recv_data, peer_a), VORL_OK);
    ASSERT_EQ(Add(&other_fb, v6), VORL_OK);
    testsupport::ConsoleCapture console;
    mux_dump_instance(mux);
    std::string text = console.text();
    EXPECT_NE(text.find("\tmux_channel(without ep)=(nil) \n"), std::string::npos) << text;
    EXPECT_NE(text.find("\thash node[0]:\n"), std::string::npos);
    EXPECT_NE(text.find("\thash node[1]:\n"), std::string::npos);
    EXPECT_NE(text.find("\t\tkey_len=16 key=0x02009c40"), std::string::npos);
    EXPECT_NE(text.find("\n\t\t(ip=127.0.0.1, port=40000)\n"), std::string::npos);
    EXPECT_NE(text.find("\n\t\t(ip=00:00:00:00:00:00:00:01, port=40004)\n"), std::string::npos);
}

}  // namespace
