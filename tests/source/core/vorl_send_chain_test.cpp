// The bottom of the send chain over loopback: the channel a packet takes, hook points 6
// and 5, and the answers for missing layers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "source/adapter/vorl_nadp.h"
#include "source/core/vorl_send_chain.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using nettest::Listener;
using nettest::Loopback;
using nettest::TestEntry;

// Tests for the bottom of the send chain, run over loopback. The fixture attaches real adapters to
// the send-data and send-feedback channels of one test entry and points each channel at its own
// listener. Bind then gives a channel a transport on a free loopback port. Send builds a packet
// the way the packetizer does, passes the entry's whole channel array to vorl_netadapter_send and
// releases the packet. Tests must Bind every channel they send on; an unbound channel answers
// VORL_ENOTINITED.
class SendChain : public ::testing::Test {
protected:
    void SetUp() override {
        env.UseRealAdapters();
        entry = std::make_unique<TestEntry>();
        // The two channels get different adapter feature sets; if either attach returns null, the
        // ASSERT ends SetUp and the test stops.
        for (u16 id : {SEND_DATA_CHANNEL, SEND_FB_CHANNEL}) {
            ASSERT_NE(nettest::AttachAdapter(entry.get(), id, id == SEND_DATA_CHANNEL ? VORL_NADP_SEND_DATA_FEATURES
                                                                                    : VORL_NADP_SEND_FB_FEATURES),
                      nullptr);
        }
        // Each channel has its own listener, so the listener that receives a datagram shows which
        // channel sent it.
        nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {data_out.addr()});
        nettest::SetRemotes(entry.get(), SEND_FB_CHANNEL, {fb_out.addr()});
    }
    void TearDown() override {
        // Adapters are detached and transports destroyed before the entry that owns the channels
        // is freed.
        for (u16 id : {SEND_DATA_CHANNEL, SEND_FB_CHANNEL}) nettest::DetachAdapter(entry.get(), id);
        for (vorl_transport_t* t : transports) transport_destroy_instance(t);
        entry.reset();
    }
    void Bind(u16 id) {
        vorl_netaddr_t local = Loopback(AF_INET, testsupport::FreePort());
        trans_create_option_t opt = nettest::ChannelRequest(local, id);
        vorl_transport_t* t = transport_create_instance(&opt);
        ASSERT_FALSE(VORL_IS_ERR_OR_NULL(t));
        transports.push_back(t);
        // Without this transport pointer the channel counts as unbound, and a send on it returns
        // VORL_ENOTINITED, as MissingLayers checks.
        entry->channel(id)->transport = t;
        entry->channel(id)->net_cfg.local = local;
    }
    // What the packetizer does: hands a packet to the half's channel pair.
    s32 Send(const std::string& payload, u32 flags) {
        vorl_pkt_t* pkt = nettest::PacketFromPacketizer(env.global_pool(), payload, flags);
        s32 ret = vorl_netadapter_send(entry->channels, pkt, 0);
        // The packet is dropped after the call, whatever the call returned.
        nettest::DropPacket(pkt);
        return ret;
    }

    nettest::NetEnv env;
    Listener data_out;
    Listener fb_out;
    std::unique_ptr<TestEntry> entry;
    std::vector<vorl_transport_t*> transports;
};

TEST_F(SendChain, FeedbackFlagChoosesTheFeedbackChannel) {
    Bind(SEND_DATA_CHANNEL);
    Bind(SEND_FB_CHANNEL);
    EXPECT_EQ(Send("report", PKT_FB_MSG), VORL_OK);
    EXPECT_EQ(Send("repair", PKT_RTX_DATA), VORL_OK);
    // PKT_FB_MSG wins over PKT_FEC_DATA: feedback receives "report" and "fec", data receives only
    // "repair", and all three sends pass the presend hook.
    EXPECT_EQ(Send("fec", PKT_FEC_DATA | PKT_FB_MSG), VORL_OK);
    ASSERT_TRUE(fb_out.WaitFor(2));
    ASSERT_TRUE(data_out.WaitFor(1));
    std::vector<Listener::Datagram> fb = fb_out.received();
    EXPECT_EQ(fb[0].payload, "report");
    EXPECT_EQ(fb[1].payload, "fec");
    EXPECT_EQ(data_out.received()[0].payload, "repair");
    EXPECT_EQ(entry->presend_hooks.load(), 3);
}

TEST_F(SendChain, HooksDropBeforeTheLayerTheyGuard) {
    Bind(SEND_DATA_CHANNEL);
    // The buffer hook drops the packet before the adapter: no hook count and no app_send packet.
    // drop_presend then drops after the hook has counted but before the transport.
    entry->drop_presend_buf = true;
    EXPECT_EQ(Send("a", PKT_RTX_DATA), VORL_HK_DROP);
    EXPECT_EQ(entry->presend_hooks.load(), 0) << "nothing reached the adapter";
    EXPECT_EQ(entry->channel(SEND_DATA_CHANNEL)->adapter->statistic.app_send.packets, 0u);
    entry->drop_presend_buf = false;
    entry->drop_presend = true;
    EXPECT_EQ(Send("b", PKT_RTX_DATA), VORL_HK_DROP);
    EXPECT_EQ(entry->presend_hooks.load(), 1);
    EXPECT_EQ(transports[0]->statistic.send_packets, 0u) << "nothing reached the transport";
    entry->drop_presend = false;
    EXPECT_EQ(Send("c", PKT_RTX_DATA), VORL_OK);
    ASSERT_TRUE(data_out.WaitFor(1));
    EXPECT_EQ(data_out.received()[0].payload, "c");
}

TEST_F(SendChain, MissingLayers) {
    // One packet serves every case; the array initializer runs each call in order.
    vorl_pkt_t* pkt = nettest::PacketFromPacketizer(env.global_pool(), "x", PKT_RTX_DATA);
    // A zero-initialized channel has no adapter.
    vorl_netchannel_t bare{};
    struct Case {
        const char* what;
        s32 got, expected;
    } cases[] = {
        {"adapter send without context", vorl_netadapter_send(nullptr, pkt, 0), VORL_EPARAM},
        {"adapter send without packet", vorl_netadapter_send(entry->channels, nullptr, 0), VORL_EPARAM},
        {"transport send without context", vorl_transport_send(nullptr, pkt, 0), VORL_EPARAM},
        {"channel without adapter", vorl_transport_send(&bare, pkt, 0), VORL_EPARAM},
        // A transport that is not bound yet.
        {"channel without transport", vorl_netadapter_send(entry->channels, pkt, 0), VORL_ENOTINITED},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    nettest::DetachAdapter(entry.get(), SEND_FB_CHANNEL);
    // With the feedback adapter detached, a feedback-flagged packet fails with VORL_EPARAM.
    pkt->flags = PKT_FB_MSG;
    EXPECT_EQ(vorl_netadapter_send(entry->channels, pkt, 0), VORL_EPARAM) << "feedback channel without adapter";
    nettest::DropPacket(pkt);
}

}  // namespace
