// The application's flow end to end over loopback: two instances get their transport
// types, keepalive remotes and the addresses of their four channels, and start; packets
// sent on one instance's data channel climb the other's receive chain up to its frame
// callback; plain UDP listeners receive the keepalives, whose bytes are checked exactly
// and decoded by an independent dissector.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_send_chain.h"
#include "tests/source/core/core_test_env.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/pcap_support.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::FreeLoopback;
using nettest::Listener;
using Bytes = std::vector<u8>;

constexpr uint16_t kRtpPort = 5004;
constexpr uint16_t kRtcpPort = 5005;

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A data keepalive with sequence number `number`, without an endpoint id.
Bytes DataKeepalive(u8 type, u16 number) {
    return {0x80, type, static_cast<u8>(number >> 8), static_cast<u8>(number), 0, 0, 0, 0, 0, 0, 0, 0};
}

Bytes SenderReportKeepalive() {
    Bytes sr(28, 0);
    sr[0] = 0x80;
    sr[1] = 200;
    sr[3] = 6;
    return sr;
}

// What each listener received, as the bytes of its datagrams.
std::vector<Bytes> Received(const Listener& listener) {
    std::vector<Bytes> out;
    for (const Listener::Datagram& d : listener.received()) out.push_back(BytesOf(d.payload));
    return out;
}

// Decodes the keepalives: data ones as RTP, feedback ones as RTCP. Checks that every
// expected text appears and no complaint does.
void ExpectDissected(const std::vector<Bytes>& data, const std::vector<Bytes>& feedback,
                     const std::vector<std::string>& expected) {
    testsupport::TempDir dir;
    std::vector<testsupport::PcapDatagram> datagrams;
    for (const Bytes& packet : data) datagrams.push_back({40000, kRtpPort, packet});
    for (const Bytes& packet : feedback) datagrams.push_back({40001, kRtcpPort, packet});
    const std::string path = dir.file("keepalive.pcap");
    ASSERT_TRUE(testsupport::WritePcap(path, datagrams));
    const std::string text = testsupport::RunTshark(
        path, {"udp.port==" + std::to_string(kRtpPort) + ",rtp", "udp.port==" + std::to_string(kRtcpPort) + ",rtcp"});
    for (const std::string& want : expected) EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    for (const std::string& complaint : testsupport::TsharkComplaints())
        EXPECT_EQ(text.find(complaint), std::string::npos) << complaint << "\n" << text;
}

class AppFlow : public ::testing::Test {
protected:
    void SetUp() override { coretest::StartLibrary(); }
};

// One side of the call: an instance with both halves and its channels' addresses.
struct Side {
    Side() : handle(vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_H264)) {
        EXPECT_NE(handle, VORL_INVALID_HANDLE);
        for (vorl_netaddr_t& local : locals) local = FreeLoopback();
    }
    ~Side() {
        if (handle != VORL_INVALID_HANDLE) {
            EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
        }
        for (const vorl_netaddr_t& local : locals) EXPECT_TRUE(coretest::PortIsFree(local));
    }
    const vorl_netaddr_t& local(s32 id) const { return locals[id - 1]; }
    // Sends to `to` and takes datagrams from `from` (either may be null).
    s32 Address(s32 id, const vorl_netaddr_t* to, const vorl_netaddr_t* from) {
        vorl_netaddr_t send = to ? *to : vorl_netaddr_t{};
        vorl_netaddr_t recv = from ? *from : vorl_netaddr_t{};
        return vorl_set_entry_addr(handle, id, &locals[id - 1], to ? &send : nullptr, from ? &recv : nullptr, to ? 1 : 0,
                                   from ? 1 : 0);
    }
    s32 Keepalive(s32 id, const Listener& listener) {
        vorl_netaddr_t remote = listener.addr();
        return vorl_set_keepalive_addr(handle, id, nullptr, &remote, 1);
    }
    VORL_HANDLE handle;
    vorl_netaddr_t locals[4];
};

TEST_F(AppFlow, TwoInstancesTalkAndKeepTheirChannelsAlive) {
    Side a, b;
    Listener a_data, a_report, b_data, b_report;
    for (Side* side : {&a, &b}) {
        for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id)
            ASSERT_EQ(vorl_set_netparam(side->handle, id, VORL_UDP_TRANSPORT), VORL_OK);
    }
    // Keepalive remotes before the addresses (their keepalive starts with the address)...
    ASSERT_EQ(a.Keepalive(SEND_FB_CHANNEL, a_report), VORL_OK);
    ASSERT_EQ(b.Keepalive(RECV_DATA_CHANNEL, b_data), VORL_OK);
    // ... the addresses: data from each send channel to the other's receive channel,
    // feedback between each send feedback channel and the other's receive feedback one.
    for (auto [me, peer] : {std::pair<Side*, Side*>{&a, &b}, std::pair<Side*, Side*>{&b, &a}}) {
        ASSERT_EQ(me->Address(SEND_DATA_CHANNEL, &peer->local(RECV_DATA_CHANNEL), nullptr), VORL_OK);
        ASSERT_EQ(me->Address(SEND_FB_CHANNEL, &peer->local(RECV_FB_CHANNEL), &peer->local(RECV_FB_CHANNEL)), VORL_OK);
        ASSERT_EQ(me->Address(RECV_DATA_CHANNEL, nullptr, &peer->local(SEND_DATA_CHANNEL)), VORL_OK);
        ASSERT_EQ(me->Address(RECV_FB_CHANNEL, &peer->local(SEND_FB_CHANNEL), &peer->local(SEND_FB_CHANNEL)), VORL_OK);
    }
    // ... and keepalive remotes of addressed channels.
    ASSERT_EQ(a.Keepalive(SEND_DATA_CHANNEL, a_data), VORL_OK);
    ASSERT_EQ(b.Keepalive(RECV_FB_CHANNEL, b_report), VORL_OK);

    coretest::FrameSink sink;
    ASSERT_EQ(vorl_set_recv_frame_cb(b.handle, coretest::FrameSink::Callback, &sink), VORL_OK);
    for (Side* side : {&a, &b}) {
        ASSERT_EQ(vorl_start_send(side->handle), VORL_OK);
        ASSERT_EQ(vorl_start_recv(side->handle), VORL_OK);
    }
    ASSERT_EQ(vorl_skip_aqos(a.handle, TRUE), VORL_OK);

    EntryRef a_entry(a.handle);
    EntryRef b_entry(b.handle);
    coretest::StageState* b_stage = coretest::StageOf(b_entry->recv.media_parse);
    {
        std::lock_guard<std::mutex> guard(b_stage->lock);
        b_stage->frames_from_packets = true;
    }
    std::vector<std::string> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back("packet-" + std::to_string(i));
        vorl_pkt_t* packet = coretest::PacketFor(a_entry.get(), sent.back(), &vorl_pkt_t::pkt);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(vorl_netadapter_send(a_entry->send.netchannels, packet, 0), VORL_OK);
        nettest::DropPacket(packet);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(b_stage->lock);
        return b_stage->received.size() == sent.size();
    }));
    {
        std::lock_guard<std::mutex> guard(b_stage->lock);
        EXPECT_EQ(b_stage->received, sent);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == sent.size(); }));
    EXPECT_EQ(sink.Payloads(), sent);

    // Three keepalives each, from the burst of their installation.
    for (Listener* listener : {&a_data, &a_report, &b_data, &b_report}) ASSERT_TRUE(listener->WaitFor(3));
    const u8 h264 = VORL_MEDIA_H264;
    const std::vector<Bytes> data_burst = {DataKeepalive(h264, 0), DataKeepalive(h264, 1), DataKeepalive(h264, 2)};
    const std::vector<Bytes> report_burst(3, SenderReportKeepalive());
    EXPECT_EQ(Received(a_data), data_burst);
    EXPECT_EQ(Received(b_data), data_burst);
    EXPECT_EQ(Received(a_report), report_burst);
    EXPECT_EQ(Received(b_report), report_burst);

    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    std::vector<Bytes> data = Received(a_data);
    std::vector<Bytes> reports = Received(a_report);
    ExpectDissected(data, reports,
                    {"Real-Time Transport Protocol", "Version: RFC 1889 Version (2)", "Sequence number: 2",
                     "Payload type: DynamicRTP-Type-106 (106)", "Real-time Transport Control Protocol (Sender Report)",
                     "Packet type: Sender Report (200)", "Length: 6 (28 bytes)",
                     "RTCP frame length check: OK - 28 bytes"});
}

TEST_F(AppFlow, KeepalivesCarryTheEndpointIds) {
    Side a;
    Listener data_end, report_end;
    {
        EntryRef entry(a.handle);
        coretest::WithWriterLock(entry.get(), [&] {
            entry->rtp_epid = 0x0102030405060708ull;
            entry->rtcp_epid = 0x1122334455667788ull;
        });
    }
    for (s32 id : {SEND_DATA_CHANNEL, SEND_FB_CHANNEL}) {
        ASSERT_EQ(vorl_set_netparam(a.handle, id, VORL_UDP_TRANSPORT), VORL_OK);
        ASSERT_EQ(a.Address(id, nullptr, nullptr), VORL_OK);
    }
    ASSERT_EQ(a.Keepalive(SEND_DATA_CHANNEL, data_end), VORL_OK);
    ASSERT_EQ(a.Keepalive(SEND_FB_CHANNEL, report_end), VORL_OK);
    ASSERT_TRUE(data_end.WaitFor(3));
    ASSERT_TRUE(report_end.WaitFor(3));

    std::vector<Bytes> data = Received(data_end);
    for (u16 n = 0; n < 3; ++n) {
        const Bytes expected = {0x90, 0x6A, 0, static_cast<u8>(n), 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00,
                                0x00, 0x03, 0x6E, 0x0A, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(data[n], expected) << n;
    }
    const Bytes app = {0x9F, 204, 0, 4, 0, 0, 0, 0, 'e', 'p', 'i', 'd', 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (const Bytes& report : Received(report_end)) EXPECT_EQ(report, app);

    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    ExpectDissected(data, Received(report_end),
                    {"Real-Time Transport Protocol", "Extension: True", "Payload type: DynamicRTP-Type-106 (106)",
                     "RFC 5285 Header Extension (Two-Byte Header)", "Identifier: 110", "Length: 10",
                     "Extension Data: 00000102030405060708", "Packet type: Application specific (204)",
                     "Subtype: 31", "Name (ASCII): epid", "Application specific data: 1122334455667788",
                     "RTCP frame length check: OK - 20 bytes"});
}

}  // namespace
