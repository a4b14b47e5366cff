// The network adapter: choosing the implementation, the fan-out to the channel's
// remotes, the shaped and direct send paths, the receive path with its keepalive
// filter, counters, settings and the end of an adapter. A recording transport stands in
// where the rule is about the calls themselves; the rest runs over loopback UDP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "source/adapter/vorl_nadp.h"
#include "source/core/vorl_recv_chain.h"
#include "source/core/vorl_send_chain.h"
#include "source/os/vorl_clock.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using nettest::DropPacket;
using nettest::Listener;
using nettest::Loopback;
using nettest::PacketFromPacketizer;
using nettest::TestEntry;

// Starts from a loopback address of the IPv4 family and the given port, then overwrites only the
// address with ip.
vorl_netaddr_t V4(const char* ip, uint16_t port) {
    vorl_netaddr_t addr = Loopback(AF_INET, port);
    inet_pton(AF_INET, ip, &addr.addr.v4addr.sin_addr);
    return addr;
}

// The IPv6 counterpart of V4: family and port come from Loopback, the address from ip.
vorl_netaddr_t V6(const char* ip, uint16_t port) {
    vorl_netaddr_t addr = Loopback(AF_INET6, port);
    inet_pton(AF_INET6, ip, &addr.addr.v6addr.sin6_addr);
    return addr;
}

// Stands in for the transport: records the remote of every call and answers from a
// script (the last answer repeats).
struct RecordingTransport {
    // Answers in call order, and the last one repeats once the script runs out, so {VORL_OK} alone
    // answers every call with OK.
    std::vector<s32> answers{VORL_OK};
    std::vector<int> ports;
    std::vector<const vorl_netaddr_t*> locals;
    // Picks each call's answer by its index, the number of calls recorded before it. With {EAGAIN,
    // EAGAIN, OK}, calls 0 and 1 get EAGAIN and call 2 and later get OK. It also records the
    // remote's port and the local pointer the adapter set.
    static s32 Send(void* context, vorl_pkt_t* packet, u32) {
        auto* self = static_cast<RecordingTransport*>(context);
        size_t call = self->ports.size();
        self->ports.push_back(get_netaddr_port(packet->remote));
        self->locals.push_back(packet->local);
        return self->answers[call < self->answers.size() ? call : self->answers.size() - 1];
    }
};

// Builds a 100-byte payload by default: first byte 0x80, second 0x60 (96), and the rest filled
// with tag so tests can tell packets apart by content.
std::string Rtp(char tag, size_t len = 100) {
    std::string s(len, tag);
    s[0] = static_cast<char>(0x80);
    s[1] = 0x60;
    return s;
}

class Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        env.UseRealAdapters();
        entry = std::make_unique<TestEntry>();
    }
    void TearDown() override {
        // Detaches every channel id from SEND_DATA_CHANNEL through RECV_FB_CHANNEL, attached or
        // not. This runs before the transports bound to those channels are destroyed, and the
        // entry goes last.
        for (u16 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) nettest::DetachAdapter(entry.get(), id);
        for (vorl_transport_t* t : transports) transport_destroy_instance(t);
        entry.reset();
    }
    vorl_nadp_t* Attach(u16 id, u32 features = VORL_NADP_SEND_DATA_FEATURES) {
        vorl_nadp_t* adapter = nettest::AttachAdapter(entry.get(), id, features);
        EXPECT_NE(adapter, nullptr);
        return adapter;
    }
    // The channel's adapter talks to a recording transport instead of the real one.
    vorl_nadp_t* AttachRecorded(u16 id, RecordingTransport* rec) {
        vorl_nadp_t* adapter = Attach(id);
        // Replaces the adapter's transport-send callback with RecordingTransport::Send, with rec
        // as its context. Fan-out can then be checked call by call without sockets.
        EXPECT_EQ(nadp_set_sendto_cb(adapter, RecordingTransport::Send, rec), VORL_OK);
        return adapter;
    }
    // A real transport for the channel on a free loopback port.
    vorl_transport_t* Bind(u16 id) {
        // Keeps the transport in transports for TearDown and sets it as the channel's transport
        // along with its local address, which the adapter later points packets at.
        vorl_netaddr_t local = Loopback(AF_INET, testsupport::FreePort());
        trans_create_option_t opt = nettest::ChannelRequest(local, id);
        vorl_transport_t* t = transport_create_instance(&opt);
        EXPECT_FALSE(VORL_IS_ERR_OR_NULL(t));
        if (VORL_IS_ERR_OR_NULL(t)) return nullptr;
        transports.push_back(t);
        entry->channel(id)->transport = t;
        entry->channel(id)->net_cfg.local = local;
        return t;
    }
    s32 SetBandwidth(vorl_nadp_t* adapter, u32 max_bw) {
        // Sets all three bandwidth fields to max_bw. ShaperSettings shows that 0 switches shaping
        // off.
        vorl_aqos_cfg_t cfg{max_bw, max_bw, max_bw};
        return nadp_set_aqos(adapter, &cfg);
    }
    vorl_pkt_t* Packet(const std::string& payload, u32 flags) {
        return PacketFromPacketizer(env.global_pool(), payload, flags);
    }
    // Hands a packet to the adapter as the packetizer does, and drops the caller's reference.
    s32 AppSend(vorl_nadp_t* adapter, const std::string& payload, u32 flags) {
        // The caller's reference is dropped right after the call, so a packet the adapter keeps
        // must hold a reference of its own.
        vorl_pkt_t* pkt = Packet(payload, flags);
        s32 ret = nadp_app_send(adapter, pkt, 0);
        DropPacket(pkt);
        return ret;
    }

    nettest::NetEnv env;
    testsupport::ConsoleCapture console;
    std::unique_ptr<TestEntry> entry;
    std::vector<vorl_transport_t*> transports;
};

TEST_F(Adapter, ImplementationChosenByFeatures) {
    struct Case {
        const char* name;
        u32 request;
        bool made;
    };
    const Case cases[] = {
        {"send data channel", VORL_NADP_SEND_DATA_FEATURES, true},
        {"send feedback channel", VORL_NADP_SEND_FB_FEATURES, true},
        {"receive data channel", VORL_NADP_RECV_DATA_FEATURES, true},
        {"receive feedback channel", VORL_NADP_RECV_FB_FEATURES, true},
        {"everything it offers", 0xF7B, true},
        {"redundancy", VORL_NADP_RED | VORL_NADP_SEND, false},
        {"application-layer multicast", VORL_NADP_ALM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorl_nadp_create_cfg_t request{c.request};
        // A null result means no implementation covers the request. Redundancy and
        // application-layer multicast are expected to find none.
        vorl_nadp_t* adapter = nadp_create_instance(&request);
        ASSERT_EQ(adapter != nullptr, c.made);
        if (!adapter) continue;
        EXPECT_EQ(adapter->feature, c.request);
        EXPECT_EQ(adapter->instance.name, nullptr);
        // A new adapter starts with no references. The nadp_get and nadp_put pair below takes it
        // to 1 and back to 0, which destroys it.
        EXPECT_EQ(vorl_atomic_read(&adapter->instance.ref), 0);
        EXPECT_NE(adapter->ops.app_send, nullptr);
        nadp_get(adapter);
        nadp_put(adapter);  // the last reference destroys it
    }
    // A null configuration gives an adapter with feature 0.
    vorl_nadp_t* plain = nadp_create_instance(nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->feature, 0u);
    vorl_nadp_t* other = nadp_create_instance(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->instance.id, plain->instance.id + 1) << "ids count up";
    nadp_get(other);
    EXPECT_EQ(nadp_destroy_instance(other), VORL_EBUSY) << "a referenced adapter stays usable";
    nadp_put(other);
    nadp_get(plain);
    nadp_put(plain);
}

// A static adapter that the registered template's create function returns, so the test can see
// which template a request picked.
vorl_nadp_t g_marker_adapter;
vorl_nadp_t* make_marker(vorl_nadp_create_cfg_t*) { return &g_marker_adapter; }

TEST_F(Adapter, RegistryNewestFirstAndNoDuplicates) {
    vorl_nadp_t impl{};
    impl.instance.name = "test";
    impl.feature = VORL_NADP_RED | VORL_NADP_UNICAST;
    impl.ops.create_instance = make_marker;
    // A second registration of the same template is refused with ECONFLICT.
    ASSERT_EQ(nadp_register_impl(&impl), VORL_OK);
    EXPECT_EQ(nadp_register_impl(&impl), VORL_ECONFLICT);
    vorl_nadp_create_cfg_t red{VORL_NADP_RED};
    vorl_nadp_create_cfg_t unicast{VORL_NADP_UNICAST};
    vorl_nadp_create_cfg_t keepalive{VORL_NADP_KEEPALIVE};
    // The rwlock the generic layer adds to the marker is released with it below.
    vorl_nadp_t* got = nadp_create_instance(&red);
    EXPECT_EQ(got, &g_marker_adapter);
    EXPECT_EQ(got->ops.create_instance, make_marker) << "the adapter gets the template's table";
    // The marker is never released through nadp_put, so its rwlock is destroyed by hand.
    SDL_DestroyRwlock(got->rwlock);
    got = nadp_create_instance(&unicast);
    EXPECT_EQ(got, &g_marker_adapter) << "the newest template that fits wins";
    SDL_DestroyRwlock(got->rwlock);
    // VORL_NADP_KEEPALIVE is not in the template's mask, so this request falls through to a
    // built-in implementation.
    vorl_nadp_t* v1 = nadp_create_instance(&keepalive);
    ASSERT_NE(v1, nullptr);
    EXPECT_NE(v1, &g_marker_adapter);
    nadp_get(v1);
    nadp_put(v1);
    // The second unregistration answers EPARAM, and afterwards a redundancy request finds no
    // implementation.
    EXPECT_EQ(vorl_unregister_impl(&impl), VORL_OK);
    EXPECT_EQ(vorl_unregister_impl(&impl), VORL_EPARAM);
    EXPECT_EQ(nadp_create_instance(&red), nullptr);
}

TEST_F(Adapter, FanOutToTheChannelsRemotes) {
    struct Case {
        const char* name;
        std::vector<vorl_netaddr_t> slots;
        s16 count;
        bool keepalive;
        std::vector<s32> answers;
        std::vector<int> ports;  // the remotes called, in order
        s32 result;
    };
    // Slots with port 0 or a zero address are skipped, and send_num caps the walk. A busy remote
    // is called up to three times before the walk moves on. In these cases the result matches the
    // last call's answer. Keepalives skip an IPv4 multicast remote but use an IPv6 one.
    const Case cases[] = {
        {"two of three slots, the first without a port",
         {V4("127.0.0.1", 0), V4("127.0.0.1", 2002), V4("127.0.0.1", 2003)}, 2, false,
         {VORL_OK, VORL_EUNDEF}, {2002, 2003}, VORL_EUNDEF},
        {"a zero address does not count", {V4("0.0.0.0", 2001), V4("127.0.0.1", 2002)}, 1, false, {VORL_OK}, {2002}, VORL_OK},
        {"the count limits the walk", {V4("127.0.0.1", 2001), V4("127.0.0.1", 2002)}, 1, false, {VORL_OK}, {2001}, VORL_OK},
        {"busy twice, then sent", {V4("127.0.0.1", 2001)}, 1, false,
         {VORL_EAGAIN, VORL_EAGAIN, VORL_OK}, {2001, 2001, 2001}, VORL_OK},
        {"busy three times: later remotes still tried", {V4("127.0.0.1", 2001), V4("127.0.0.1", 2002)}, 2, false,
         {VORL_EAGAIN, VORL_EAGAIN, VORL_EAGAIN, VORL_OK}, {2001, 2001, 2001, 2002}, VORL_OK},
        {"always busy", {V4("127.0.0.1", 2001)}, 1, false, {VORL_EAGAIN}, {2001, 2001, 2001}, VORL_EAGAIN},
        {"a keepalive passes over IPv4 multicast", {V4("224.1.2.3", 2001), V4("127.0.0.1", 2002)}, 2, true,
         {VORL_OK}, {2002}, VORL_OK},
        {"other packets go to multicast", {V4("239.1.2.3", 2001)}, 1, false, {VORL_OK}, {2001}, VORL_OK},
        {"IPv6 multicast keepalive remote is used", {V6("ff02::1", 2001), V6("::1", 0)}, 2, true,
         {VORL_OK}, {2001}, VORL_OK},
        {"no qualifying slot", {V4("127.0.0.1", 0)}, 1, false, {VORL_OK}, {}, VORL_ENOTINITED},
        {"no remotes", {}, 0, false, {VORL_OK}, {}, VORL_ENOTINITED},
    };
    RecordingTransport rec;
    vorl_nadp_t* adapter = AttachRecorded(SEND_DATA_CHANNEL, &rec);
    vorl_net_cfg_t* cfg = adapter->option.net_cfg;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the recorder for each case. The adapter keeps the same rec pointer as its
        // context.
        rec = RecordingTransport{};
        rec.answers = c.answers;
        nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, c.slots, c.keepalive);
        vorl_datagram_remotes_t* list = c.keepalive ? &cfg->keepalive_remote.dm_remotes : &cfg->remote.dm_remotes;
        // Overrides the count SetRemotes stored, so a count below the number of slots limits the
        // walk.
        list->send_num = c.count;
        vorl_pkt_t* pkt = Packet(Rtp('a'), c.keepalive ? PKT_KPALIVE_MSG : PKT_FB_MSG);
        pkt->adapter = pkt->pkt;
        EXPECT_EQ(nadp_send_packet(adapter, pkt, 0), c.result);
        EXPECT_EQ(rec.ports, c.ports);
        if (!c.ports.empty()) {
            // The packet's local points at the channel configuration's own address.
            EXPECT_EQ(pkt->local, &cfg->local);
        }
        DropPacket(pkt);
        // Clears the list so the next case starts with no remotes.
        nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {}, c.keepalive);
    }
}

TEST_F(Adapter, FanOutNeedsATransportKind) {
    RecordingTransport rec;
    vorl_nadp_t* adapter = AttachRecorded(SEND_DATA_CHANNEL, &rec);
    vorl_net_cfg_t* cfg = adapter->option.net_cfg;
    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {V4("127.0.0.1", 2001)});
    vorl_pkt_t* pkt = Packet(Rtp('a'), PKT_FB_MSG);
    // Transport type 0 answers ENOTINITED.
    cfg->transport_type = 0;
    EXPECT_EQ(nadp_send_packet(adapter, pkt, 0), VORL_ENOTINITED);
    // A stream channel has one remote, whatever its datagram lists say.
    cfg->transport_type = VORL_TCP_TRANSPORT;
    cfg->remote.stream_remote = V4("127.0.0.1", 2009);
    EXPECT_EQ(nadp_send_packet(adapter, pkt, 0), VORL_OK);
    EXPECT_EQ(rec.ports, std::vector<int>{2009});
    // Back on UDP, a cleared transport-send callback also answers ENOTINITED.
    cfg->transport_type = VORL_UDP_TRANSPORT;
    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {V4("127.0.0.1", 2001)});
    ASSERT_EQ(nadp_set_sendto_cb(adapter, nullptr, nullptr), VORL_OK);
    EXPECT_EQ(nadp_send_packet(adapter, pkt, 0), VORL_ENOTINITED);
    // One packet is reused for all three sends and dropped once.
    DropPacket(pkt);
}

TEST_F(Adapter, DirectAndShapedPaths) {
    RecordingTransport rec;
    vorl_nadp_t* adapter = AttachRecorded(SEND_DATA_CHANNEL, &rec);
    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {V4("127.0.0.1", 2001)});
    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {V4("127.0.0.1", 2002)}, true);

    // No shaper yet: video is refused and counted, feedback leaves at once.
    EXPECT_EQ(AppSend(adapter, Rtp('v'), PKT_HIGH_PRI_DATA), VORL_EPARAM);
    EXPECT_NE(console.text().find("[adapter] send fail. BW not set!"), std::string::npos);
    EXPECT_EQ(AppSend(adapter, Rtp('f'), PKT_FB_MSG), VORL_OK);
    // Only the feedback packet reached the recorder.
    EXPECT_EQ(rec.ports.size(), 1u);

    ASSERT_EQ(SetBandwidth(adapter, 2000000), VORL_OK);
    struct Case {
        const char* name;
        u32 flags;
        bool queued;
    };
    // The four video priorities and the empty flag set are queued, so the recorder sees no call
    // for them. Combination 5, feedback, keepalive, retransmission and FEC go straight to the
    // transport.
    const Case cases[] = {
        {"low priority video", PKT_LOW_PRI_DATA, true},  {"middle priority video", PKT_MIDDLE_PRI_DATA, true},
        {"high priority video", PKT_HIGH_PRI_DATA, true}, {"no flag at all", 0, true},
        {"priority combination 5", 5, false},            {"feedback", PKT_FB_MSG, false},
        {"keepalive", PKT_KPALIVE_MSG, false},           {"retransmission", PKT_RTX_DATA, false},
        {"forward error correction", PKT_FEC_DATA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.ports.clear();
        vorl_pkt_t* pkt = Packet(Rtp('x'), c.flags);
        EXPECT_EQ(nadp_app_send(adapter, pkt, 0), VORL_OK);
        EXPECT_EQ(rec.ports.size(), c.queued ? 0u : 1u);
        // The queue holds its own reference; the caller keeps the first.
        EXPECT_EQ(vorl_atomic_read(&pkt->ref), c.queued ? 2 : 1);
        if (c.queued) {
            EXPECT_EQ(pkt->line, static_cast<u32>(VORL_PKT_LINE_AQOS));
        }
        DropPacket(pkt);
    }
    u32 queued = 0;
    EXPECT_EQ(nadp_get_aqos_capacity(adapter, &queued), VORL_OK);
    // The four queued packets from the cases are still waiting, because nothing has run the send
    // task yet.
    EXPECT_EQ(queued, 4u);

    // Audio payload types and the forced switch bypass the shaper.
    for (BOOL32* flag : {&adapter->skip_aqos, &adapter->skip_aqos_force}) {
        rec.ports.clear();
        *flag = TRUE;
        EXPECT_EQ(AppSend(adapter, Rtp('a'), PKT_HIGH_PRI_DATA), VORL_OK);
        EXPECT_EQ(rec.ports.size(), 1u);
        *flag = FALSE;
    }
    netmodules_statis_t app{}, sent{};
    EXPECT_EQ(nadp_get_app_send_statis(adapter, &app), VORL_OK);
    EXPECT_EQ(nadp_get_send_statis(adapter, &sent), VORL_OK);
    // Two sends before the shaper, nine cases and two bypass sends make 13 app sends of 100 bytes
    // each, 1300 bytes. The one error is the refused video.
    EXPECT_EQ(app.packets, 13u);
    EXPECT_EQ(app.errors, 1u);
    EXPECT_EQ(app.bytes, 1300u);
    EXPECT_EQ(sent.packets, 0u) << "what bypasses the shaper is counted once";

    // The send task's drain: within the budget, stamped and counted, the queue's
    // reference dropped; a bounded wait for the first period to end.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        // Each poll runs the send task once. The wait ends when the four queued packets have
        // reached the recorder, in whichever period they leave.
        nadp_send(adapter, nullptr, 0);
        return rec.ports.size() >= 4;
    }));
    EXPECT_EQ(nadp_get_send_statis(adapter, &sent), VORL_OK);
    // Only packets drained from the queue count as sent: 4 packets and 400 bytes, with a send time
    // stamped.
    EXPECT_EQ(sent.packets, 4u);
    EXPECT_EQ(sent.bytes, 400u);
    EXPECT_NE(sent.last_ts_us, 0u);
    // With the queue empty, the send task answers ENOBUF.
    EXPECT_EQ(nadp_send(adapter, nullptr, 0), VORL_ENOBUF);
    EXPECT_EQ(nadp_get_aqos_capacity(adapter, &queued), VORL_OK);
    EXPECT_EQ(queued, 0u);

    // Without a transport-send callback the direct path refuses.
    ASSERT_EQ(nadp_set_sendto_cb(adapter, nullptr, nullptr), VORL_OK);
    EXPECT_EQ(AppSend(adapter, Rtp('f'), PKT_FB_MSG), VORL_ENOTINITED);
    EXPECT_NE(console.text().find("[adapter] sendto datachain not set"), std::string::npos);
}

TEST_F(Adapter, FullShaperQueueAnswersNotInited) {
    RecordingTransport rec;
    vorl_nadp_t* adapter = AttachRecorded(SEND_DATA_CHANNEL, &rec);
    ASSERT_EQ(SetBandwidth(adapter, 2000000), VORL_OK);
    vorl_delay_cfg_t delay{1, 1};  // 250 bytes
    ASSERT_EQ(nadp_set_aqos_delay(adapter, &delay), VORL_OK);
    // At 2,000,000 bit/s a 1 ms limit allows 2000 bits, which is 250 bytes. The 300-byte packet
    // exceeds that, so the enqueue fails with ENOTINITED and is counted in enqueue_failed_num.
    vorl_pkt_t* pkt = Packet(Rtp('v', 300), PKT_HIGH_PRI_DATA);
    EXPECT_EQ(nadp_app_send(adapter, pkt, 0), VORL_ENOTINITED);
    EXPECT_EQ(vorl_atomic_read(&pkt->ref), 1) << "the queue's reference is dropped again";
    DropPacket(pkt);
    vorl_aqos_status_t status{};
    EXPECT_EQ(nadp_get_aqos_status(adapter, &status), VORL_OK);
    EXPECT_EQ(status.enqueue_failed_num, 1u);
}

TEST_F(Adapter, ShaperSettings) {
    vorl_nadp_t* adapter = Attach(SEND_DATA_CHANNEL);
    vorl_aqos_cfg_t bw{};
    vorl_delay_cfg_t delay{};
    vorl_reorder_cfg_t reorder{};
    // count starts at 7, so the later check shows that the adapter with no slots overwrote it with
    // 0.
    u32 count = 7;
    // Nothing is created for a bandwidth of 0, and the getters have nothing to read.
    EXPECT_EQ(SetBandwidth(adapter, 0), VORL_OK);
    EXPECT_EQ(nadp_get_aqos(adapter, &bw), VORL_ENOTINITED);
    EXPECT_EQ(nadp_get_aqos_delay(adapter, &delay), VORL_ENOTINITED);
    EXPECT_EQ(nadp_get_send_reorder(adapter, &reorder), VORL_ENOTINITED);
    EXPECT_EQ(nadp_get_aqos_capacity(adapter, &count), VORL_ENOTINITED);
    // Without a shaper the send task answers ENOTSUPP.
    EXPECT_EQ(nadp_send(adapter, nullptr, 0), VORL_ENOTSUPP);
    // A delay setting creates the shaper without switching it on.
    delay = {200, 1000};
    EXPECT_EQ(nadp_set_aqos_delay(adapter, &delay), VORL_OK);
    EXPECT_EQ(AppSend(adapter, Rtp('v'), PKT_HIGH_PRI_DATA), VORL_EPARAM);
    vorl_delay_cfg_t back{};
    EXPECT_EQ(nadp_get_aqos_delay(adapter, &back), VORL_OK);
    // The second field of the delay configuration reads back as max_delay.
    EXPECT_EQ(back.max_delay, 1000u);
    ASSERT_EQ(SetBandwidth(adapter, 1000000), VORL_OK);
    EXPECT_EQ(nadp_get_aqos(adapter, &bw), VORL_OK);
    EXPECT_EQ(bw.max_bw, 1000000u);
    reorder = {2, 3};
    EXPECT_EQ(nadp_set_send_reorder(adapter, &reorder), VORL_OK);
    vorl_reorder_cfg_t reorder_back{};
    EXPECT_EQ(nadp_get_send_reorder(adapter, &reorder_back), VORL_OK);
    // The second reorder field reads back as intv_rows.
    EXPECT_EQ(reorder_back.intv_rows, 3u);
    // Switching off: the shaper stays, disabled, and video is refused again.
    EXPECT_EQ(SetBandwidth(adapter, 0), VORL_OK);
    EXPECT_EQ(AppSend(adapter, Rtp('v'), PKT_HIGH_PRI_DATA), VORL_EPARAM);
    EXPECT_EQ(nadp_get_aqos(adapter, &bw), VORL_OK);
    EXPECT_EQ(bw.max_bw, 0u);

    vorl_nadp_t bare{};  // no slots
    EXPECT_EQ(nadp_set_aqos(&bare, &bw), VORL_ENOTSUPP);
    EXPECT_EQ(nadp_get_aqos_capacity(&bare, &count), VORL_ENOTSUPP);
    EXPECT_EQ(count, 0u);
    // Only the empty slot table is in question here, so the aqos configuration is passed through a
    // cast as the keepalive configuration.
    EXPECT_EQ(nadp_set_keepalive(&bare, reinterpret_cast<vorl_kpalive_cfg_t*>(&bw)), VORL_ENOTSUPP);
    EXPECT_EQ(nadp_set_aqos(nullptr, &bw), VORL_EPARAM);
    EXPECT_EQ(nadp_set_aqos(adapter, nullptr), VORL_EPARAM);
    // Starting receive on an adapter with no slots answers OK, not ENOTSUPP.
    EXPECT_EQ(nadp_start_recv(&bare), VORL_OK);
    vorl_pkt_t* none = nullptr;
    // The send data adapter has no app_recv slot, while the bare one fails earlier for want of an
    // owner.
    EXPECT_EQ(nadp_app_recv(adapter, &none, 0), VORL_ENOTSUPP);
    EXPECT_EQ(nadp_app_recv(&bare, &none, 0), VORL_ENOTINITED) << "no owning instance";
}

TEST_F(Adapter, SendTaskTakesPacketsOut) {
    vorl_nadp_t* adapter = Attach(SEND_DATA_CHANNEL);
    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {V4("127.0.0.1", 2001), V4("127.0.0.1", 2002)});
    ASSERT_EQ(SetBandwidth(adapter, 100000000), VORL_OK);
    ASSERT_EQ(AppSend(adapter, Rtp('v'), PKT_HIGH_PRI_DATA), VORL_OK);
    vorl_pkt_t* out = nullptr;
    // Given a pointer to fill, the send task hands the queued packet back through out. The poll
    // repeats until a packet is handed over.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return nadp_send(adapter, &out, 0) == VORL_OK; }));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->local, &entry->channel(SEND_DATA_CHANNEL)->net_cfg.local);
    // The handed packet is addressed to the first remote, 2001, and points at the channel's local
    // address.
    EXPECT_EQ(get_netaddr_port(out->remote), 2001);
    EXPECT_EQ(vorl_atomic_read(&out->ref), 1) << "the caller now holds the queue's reference";
    DropPacket(out);
}

TEST_F(Adapter, ResetZeroesSendCountersOnly) {
    RecordingTransport rec;
    vorl_nadp_t* adapter = AttachRecorded(SEND_DATA_CHANNEL, &rec);
    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {V4("127.0.0.1", 2001)});
    ASSERT_EQ(AppSend(adapter, Rtp('f'), PKT_FB_MSG), VORL_OK);
    // The counters are written directly to see which reset clears which.
    adapter->statistic.recv.packets = 5;
    adapter->statistic.send.packets = 3;
    EXPECT_EQ(nadp_reset_send(adapter), VORL_OK);
    EXPECT_EQ(adapter->statistic.app_send.packets, 0u);
    EXPECT_EQ(adapter->statistic.send.packets, 0u);
    EXPECT_EQ(adapter->statistic.recv.packets, 5u);
    EXPECT_EQ(nadp_reset_recv(adapter), VORL_OK);
    EXPECT_EQ(adapter->statistic.recv.packets, 0u);
    // A failing reset keeps the counters.
    adapter->statistic.send.packets = 3;
    // When the replaced reset_send slot fails, nadp_reset_send returns its error and leaves the
    // send counters as they were.
    adapter->ops.reset_send = [](vorl_nadp_t*) -> s32 { return VORL_EUNDEF; };
    EXPECT_EQ(nadp_reset_send(adapter), VORL_EUNDEF);
    EXPECT_EQ(adapter->statistic.send.packets, 3u);
}

// The receive side: received plain 12-byte keepalives are dropped uncounted, everything
// else goes up to the packetizer side and is counted.
TEST_F(Adapter, KeepaliveFilter) {
    struct Case {
        const char* name;
        std::string bytes;
        bool dropped;
    };
    const std::string zeros(10, '\0');
    // Builds 0x80, the given second byte and zeros, padded or cut to len. The default of 12 bytes
    // is the size a dropped keepalive has in these cases.
    auto with = [&](u8 second, size_t len = 12) {
        std::string s = std::string("\x80", 1) + static_cast<char>(second) + zeros;
        s.resize(len, '\0');
        return s;
    };
    // Each variant sets one byte in a different field: byte 11 in the SSRC, byte 4 in the
    // timestamp and byte 2 in the sequence number. Only the sequence change keeps the packet a
    // keepalive.
    std::string ssrc = with(96);
    ssrc[11] = 1;
    std::string ts = with(96);
    ts[4] = 1;
    std::string seq = with(96);
    seq[2] = 0x12;
    const Case cases[] = {
        {"plain data keepalive", with(96), true},
        {"with a sequence number", seq, true},
        {"sender report type", with(200), false},
        {"type 192", with(192), false},
        {"type 195", with(195), false},
        {"type 207", with(207), false},
        {"13 bytes", with(96, 13), false},
        {"11 bytes", with(96, 11), false},
        {"non-zero SSRC", ssrc, false},
        {"non-zero timestamp", ts, false},
    };
    vorl_nadp_t* adapter = Attach(RECV_DATA_CHANNEL, VORL_NADP_RECV_DATA_FEATURES);
    int passed_up = 0;
    auto up = [](void* ctx, vorl_pkt_t*, u32) -> s32 {
        ++*static_cast<int*>(ctx);
        return VORL_OK;
    };
    ASSERT_EQ(nadp_set_recvto_cb(adapter, up, &passed_up), VORL_OK);
    int expected_up = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorl_pkt_t* pkt = nettest::PacketWith(env.global_pool(), c.bytes);
        // Sets the transport view to the adapter view's bytes before the filter and the receive
        // path read the packet.
        pkt->trans = pkt->adapter;
        // The filter slot is asked directly, then the full receive path. The receive path must
        // give the same answer and pass up only what the filter lets through.
        EXPECT_EQ(adapter->ops.filter_keepalive(adapter, pkt), c.dropped ? VORL_HK_DROP : VORL_OK);
        EXPECT_EQ(nadp_recv(adapter, pkt, 0), c.dropped ? VORL_HK_DROP : VORL_OK);
        if (!c.dropped) ++expected_up;
        EXPECT_EQ(passed_up, expected_up);
        DropPacket(pkt);
    }
    netmodules_statis_t recv{};
    EXPECT_EQ(nadp_get_recv_statis(adapter, &recv), VORL_OK);
    // Only packets passed up are counted as received.
    EXPECT_EQ(recv.packets, static_cast<u64>(expected_up));
    // No packetizer side connected.
    ASSERT_EQ(nadp_set_recvto_cb(adapter, nullptr, nullptr), VORL_OK);
    // At 20 bytes the packet is not a keepalive, so it reaches the missing callback. The failure
    // counts as a receive error.
    vorl_pkt_t* pkt = nettest::PacketWith(env.global_pool(), with(96, 20));
    pkt->trans = pkt->adapter;
    EXPECT_EQ(nadp_recv(adapter, pkt, 0), VORL_ENOTINITED);
    EXPECT_EQ(adapter->statistic.recv.errors, 1u);
    DropPacket(pkt);
}

// A clock the tests set by hand. The two logging tests install it in place of vorl_current_ts_us
// and restore the saved function before their last checks.
std::atomic<u64> g_now{0};
u64 fake_clock() { return g_now.load(); }

// A far end that sends keepalives is logged at most once a second per source, with the
// number left out.
TEST_F(Adapter, ReceivedKeepalivesLoggedOncePerSecondPerSource) {
    vorl_nadp_t* adapter = Attach(RECV_DATA_CHANNEL, VORL_NADP_RECV_DATA_FEATURES);
    vorl_netaddr_t a = V4("127.0.0.1", 3001);
    vorl_netaddr_t b = V4("127.0.0.1", 3002);
    const std::string line = "(adapter: is_recv=512, is_data=1024) keep alive packets received!";
    vorl_ts_func_t saved = vorl_current_ts_us;
    vorl_current_ts_us = fake_clock;
    g_now = 5000000;
    auto receive = [&](const vorl_netaddr_t& from) {
        vorl_pkt_t* pkt = nettest::PacketWith(env.global_pool(), std::string("\x80\x60", 2) + std::string(10, '\0'));
        pkt->trans = pkt->adapter;
        pkt->remote = const_cast<vorl_netaddr_t*>(&from);
        EXPECT_EQ(nadp_recv(adapter, pkt, 0), VORL_HK_DROP);
        DropPacket(pkt);
    };
    // Five keepalives from a and one from b at the same instant give one line per source, two in
    // all.
    for (int i = 0; i < 5; ++i) receive(a);
    receive(b);
    EXPECT_EQ(testsupport::CountOf(console.text(), line), 2u);
    // 999999 µs after its first line, a is still inside its second, so no new line appears.
    g_now += 999999;
    receive(a);
    EXPECT_EQ(testsupport::CountOf(console.text(), line), 2u);
    // At exactly one second a logs again. The suppressed count of 5 is the four from the first
    // burst plus the one just before.
    g_now += 1;
    receive(a);
    vorl_current_ts_us = saved;
    EXPECT_EQ(testsupport::CountOf(console.text(), line), 3u);
    EXPECT_NE(console.text().find(line + " (5 more suppressed)"), std::string::npos);
    // Dropped keepalives are not counted as received.
    EXPECT_EQ(adapter->statistic.recv.packets, 0u);
}

// Keepalives from any number of sources: the table's sources get their lines, the rest
// one summary line a second between them.
TEST_F(Adapter, KeepalivesFromManySourcesShareOneSummaryPerSecond) {
    vorl_nadp_t* adapter = Attach(RECV_DATA_CHANNEL, VORL_NADP_RECV_DATA_FEATURES);
    const std::string line = "keep alive packets received!";
    const std::string summary = "sources beyond the first 32 suppressed)";
    vorl_ts_func_t saved = vorl_current_ts_us;
    vorl_current_ts_us = fake_clock;
    g_now = 5000000;
    std::vector<vorl_netaddr_t> sources;
    // 100 sources on ports 3000 to 3099, more than the table's 32.
    for (u16 i = 0; i < 100; ++i) sources.push_back(V4("127.0.0.1", static_cast<u16>(3000 + i)));
    for (int second = 1; second <= 2; ++second) {
        // Two rounds per second, so every source sends twice within each second.
        for (int round = 0; round < 2; ++round) {
            for (const vorl_netaddr_t& from : sources) {
                vorl_pkt_t* pkt =
                    nettest::PacketWith(env.global_pool(), std::string("\x80\x60", 2) + std::string(10, '\0'));
                pkt->trans = pkt->adapter;
                pkt->remote = const_cast<vorl_netaddr_t*>(&from);
                EXPECT_EQ(nadp_recv(adapter, pkt, 0), VORL_HK_DROP);
                DropPacket(pkt);
            }
        }
        // Each second adds 32 per-source lines and one summary line, which carries the same text,
        // making 33.
        EXPECT_EQ(testsupport::CountOf(console.text(), line), static_cast<size_t>(second) * 33u) << console.text();
        EXPECT_EQ(testsupport::CountOf(console.text(), summary), static_cast<size_t>(second));
        g_now += 1000000;
    }
    vorl_current_ts_us = saved;
    // 68 sources twice, the first of the second summary's lines included.
    EXPECT_NE(console.text().find(line + " (136 from 6"), std::string::npos) << console.text();
}

TEST_F(Adapter, TosTransportAndDump) {
    vorl_nadp_t* adapter = Attach(SEND_DATA_CHANNEL);
    vorl_tos_cfg_t tos{0xB8};
    EXPECT_EQ(nadp_set_tos(adapter, &tos), VORL_OK);
    vorl_tos_cfg_t back{};
    EXPECT_EQ(nadp_get_tos(adapter, &back), VORL_OK);
    EXPECT_EQ(back.tos, 0xB8);
    EXPECT_EQ(entry->ref.load(), 1) << "the reference of the call is dropped again";

    // No transport has been set on the adapter yet.
    EXPECT_EQ(nadp_get_transport(adapter), nullptr);
    vorl_transport_t* t = Bind(SEND_DATA_CHANNEL);
    ASSERT_NE(t, nullptr);
    adapter->transport = t;
    s32 refs = vorl_atomic_read(&t->instance.ref);
    EXPECT_EQ(nadp_get_transport(adapter), t);
    // nadp_get_transport takes a reference on the transport it returns. The test gives it back
    // with vorl_atomic_dec and clears the adapter's pointer before TearDown.
    EXPECT_EQ(vorl_atomic_read(&t->instance.ref), refs + 1);
    vorl_atomic_dec(&t->instance.ref);
    adapter->transport = nullptr;

    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {V4("127.0.0.1", 4001)}, true);
    ASSERT_EQ(SetBandwidth(adapter, 2000000), VORL_OK);
    // Clears earlier output so the checks see only the dump.
    console.clear();
    nadp_dump_instance(adapter);
    const std::string text = console.text();
    // The dump should show the keepalive remote, the shaper switched on by SetBandwidth with all
    // three bandwidths at 2000000, and delay limits this test never set.
    for (const char* want : {"net adapter instance info:\n", "    keepalive remote addr: \n", "    ----- address 0 -------\n",
                             "ip=127.0.0.1, port=4001", "\tskip_aqos=0 skip_aqos_force=0 \taqos cfg: enabled=1\n",
                             "\tfeature=14 bw=2000000 max_bw=2000000 max_burst_bw=2000000 intv_cols=0 intv_rows=0\n",
                             "\twarnD=300 maxD=2000\n", "\taqos instance info:\n"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    // Clears the keepalive remotes again.
    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {}, true);
}

// ---- over loopback ----

TEST_F(Adapter, EveryPacketReachesEachSendRemote) {
    vorl_nadp_t* adapter = Attach(SEND_DATA_CHANNEL);
    ASSERT_NE(Bind(SEND_DATA_CHANNEL), nullptr);
    Listener l1, l2, l3;
    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {l1.addr(), l2.addr(), l3.addr()});
    const int kPackets = 20;
    for (int i = 0; i < kPackets; ++i) {
        // Feedback bypasses the shaper, so each packet goes out at once to all three listeners.
        ASSERT_EQ(AppSend(adapter, Rtp(static_cast<char>('A' + i)), PKT_FB_MSG), VORL_OK);
    }
    for (const Listener* l : {&l1, &l2, &l3}) {
        ASSERT_TRUE(l->WaitFor(kPackets));
        std::vector<Listener::Datagram> got = l->received();
        for (int i = 0; i < kPackets; ++i) EXPECT_EQ(got[i].payload, Rtp(static_cast<char>('A' + i)));
    }
    EXPECT_EQ(entry->presend_hooks.load(), 3 * kPackets) << "one transport call per remote and packet";
    vorl_transport_t* t = entry->channel(SEND_DATA_CHANNEL)->transport;
    // The transport counts per datagram: 20 packets to 3 remotes make 60.
    EXPECT_EQ(t->statistic.send_packets, static_cast<u64>(3 * kPackets));
}

// The send task's drain of a shaped queue, batched (sendmmsg) and with batching switched
// off (one sendto per datagram): 100 packets reach both remotes whole and in order, with
// hook point 5 and the counters per packet and remote as before.
class ShapedDrain : public Adapter, public ::testing::WithParamInterface<s32> {
protected:
    // The batch size is set before the base SetUp, so every transport the test creates is made
    // under it. TearDown restores the default only after those transports are destroyed.
    void SetUp() override {
        transport_set_io_batch(GetParam());
        Adapter::SetUp();
    }
    void TearDown() override {
        Adapter::TearDown();
        transport_set_io_batch(VORL_TRANS_IO_BATCH_DEFAULT);
    }
};

TEST_P(ShapedDrain, HundredQueuedPacketsArriveCompleteAndInOrder) {
    vorl_nadp_t* adapter = Attach(SEND_DATA_CHANNEL);
    vorl_transport_t* t = Bind(SEND_DATA_CHANNEL);
    ASSERT_NE(t, nullptr);
    Listener l1, l2;
    nettest::SetRemotes(entry.get(), SEND_DATA_CHANNEL, {l1.addr(), l2.addr()});
    // What the transport had sent when hook point 5 met each entry.
    std::vector<u64> sent_at_hook;
    // Runs at each presend hook and stores how many datagrams the transport had sent at that
    // moment.
    entry->on_presend = [&](vorl_pkt_t*) { sent_at_hook.push_back(t->statistic.send_packets); };
    // A bandwidth of 1,000,000,000 bit/s keeps the budget from holding the 100 packets back for
    // long.
    ASSERT_EQ(SetBandwidth(adapter, 1000000000), VORL_OK);
    const int kPackets = 100;
    auto payload = [](int i) { return Rtp('q') + std::to_string(i); };
    for (int i = 0; i < kPackets; ++i) ASSERT_EQ(AppSend(adapter, payload(i), PKT_HIGH_PRI_DATA), VORL_OK);
    // Polls the send task until every packet has reached both remotes, 200 datagrams.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        nadp_send(adapter, nullptr, 0);
        return t->statistic.send_packets >= 2u * kPackets;
    }));
    for (const Listener* l : {&l1, &l2}) {
        ASSERT_TRUE(l->WaitFor(kPackets));
        std::vector<Listener::Datagram> got = l->received();
        ASSERT_EQ(got.size(), static_cast<size_t>(kPackets));
        for (int i = 0; i < kPackets; ++i) EXPECT_EQ(got[i].payload, payload(i)) << i;
    }
    netmodules_statis_t sent{};
    EXPECT_EQ(nadp_get_send_statis(adapter, &sent), VORL_OK);
    // The adapter counts each packet once, while the transport counts it once per remote.
    EXPECT_EQ(sent.packets, static_cast<u64>(kPackets));
    EXPECT_EQ(sent.errors, 0u);
    EXPECT_EQ(t->statistic.send_packets, 2u * kPackets);
    EXPECT_EQ(t->statistic.send_error_times, 0u);
    ASSERT_EQ(sent_at_hook.size(), 2u * kPackets);
    // Single calls send each entry before the hook meets the next; a batch meets every
    // entry's hook before its one call.
    bool each_before_next = true;
    // With single calls, the i-th hook sees exactly i datagrams already sent.
    for (size_t i = 0; i < sent_at_hook.size(); ++i) each_before_next = each_before_next && sent_at_hook[i] == i;
    // A parameter of 1 means one datagram per call. The default is expected to be larger, as the
    // naming function also assumes.
    EXPECT_EQ(each_before_next, GetParam() <= 1);
    entry->on_presend = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Batch, ShapedDrain, ::testing::Values(VORL_TRANS_IO_BATCH_DEFAULT, 1),
                         [](const ::testing::TestParamInfo<s32>& info) {
                             // Names the instance by whether a batch exceeds one datagram.
                             return info.param > 1 ? std::string("Batched") : std::string("SingleCalls");
                         });

TEST_F(Adapter, ReceivedPlainKeepaliveIsDropped) {
    vorl_nadp_t* adapter = Attach(RECV_DATA_CHANNEL, VORL_NADP_RECV_DATA_FEATURES);
    vorl_transport_t* t = Bind(RECV_DATA_CHANNEL);
    ASSERT_NE(t, nullptr);
    // The transport hands what it receives to vorl_netadapter_recv, with the transport as context,
    // so packets take the real path up into the adapter.
    ASSERT_EQ(transport_set_recvto_cb(t, vorl_netadapter_recv, t), VORL_OK);
    struct Up {
        std::mutex lock;
        std::vector<std::string> seen;
    } up;
    auto to_packetizer = [](void* ctx, vorl_pkt_t* pkt, u32) -> s32 {
        auto* u = static_cast<Up*>(ctx);
        std::lock_guard<std::mutex> guard(u->lock);
        // Copies the adapter view's bytes under the lock, because this runs on a thread other than
        // the test's while the test waits.
        u->seen.emplace_back(reinterpret_cast<const char*>(pkt->adapter.d), static_cast<size_t>(pkt->adapter.len));
        return VORL_OK;
    };
    ASSERT_EQ(nadp_set_recvto_cb(adapter, to_packetizer, &up), VORL_OK);
    nettest::Sender from;
    vorl_netchannel_t* channel = entry->channel(RECV_DATA_CHANNEL);
    // Registers the sender's address on the channel, so the transport routes its datagrams here.
    ASSERT_EQ(transport_add_channel(t, channel, &from.addr().addr, from.addr().addr_len), VORL_OK);
    // 12 bytes, type 96, sequence 7, with SSRC and timestamp zero. The filter drops it despite the
    // sequence.
    const std::string keepalive = std::string("\x80\x60\x00\x07", 4) + std::string(8, '\0');
    const vorl_netaddr_t& to = entry->channel(RECV_DATA_CHANNEL)->net_cfg.local;
    ASSERT_TRUE(from.Send(to, keepalive));
    ASSERT_TRUE(from.Send(to, Rtp('1')));
    ASSERT_TRUE(from.Send(to, keepalive));
    ASSERT_TRUE(from.Send(to, Rtp('2')));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(up.lock);
        return up.seen.size() >= 2;
    }));
    {
        std::lock_guard<std::mutex> guard(up.lock);
        // Both RTP payloads arrive in order, and nothing else does.
        EXPECT_EQ(up.seen, (std::vector<std::string>{Rtp('1'), Rtp('2')}));
    }
    EXPECT_EQ(adapter->statistic.recv.packets, 2u);
    // Both keepalives come from one source, and the test expects a single log line for them.
    EXPECT_EQ(testsupport::CountOf(console.text(), "keep alive packets received!"), 1u);
    // Removes the sender's mapping from the channel before TearDown.
    EXPECT_EQ(transport_del_channel(t, channel, &from.addr().addr, from.addr().addr_len), VORL_OK);
}

}  // namespace
