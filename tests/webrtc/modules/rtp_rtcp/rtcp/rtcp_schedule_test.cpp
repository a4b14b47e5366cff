// The periodic report schedule on an injected clock with scripted random draws, and a
// scripted exchange between a sending and a receiving module over UDP on 127.0.0.1 with
// a simulated one-way delay: report times, RTT from the exchanged reports, CNAMEs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/rtcp/rtcp_test_support.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

using rtcptest::Bytes;

// Start time of the simulated clock, in microseconds.
const int64_t kScheduleStartUs = 1700000000LL * 1000000;

// One module with SSRC 0x10 on a simulated clock, its packets kept.
struct Scheduled {
    // RTCP stays off until a test calls SetRTCPStatus; a module left that way is never due.
    explicit Scheduled(bool audio) : clock(kScheduleStartUs), module(&clock, audio) {
        module.SetSSRC(0x10);
        module.sender.RegisterSendTransport(&transport);
    }
    SimulatedClock clock;
    rtcptest::TestModule module;
    rtcptest::CapturingTransport transport;
};

// Runs the module's periodic step every millisecond for durationMs; the times (ms
// after the start) at which it sent a report.
std::vector<int64_t> RunSchedule(SimulatedClock& clock, rtcptest::TestModule& module, int64_t durationMs) {
    // The clock advances before each check, so report times are at least 1. Each due report is
    // sent at once, and that moves the plan on.
    const int64_t start = clock.TimeInMilliseconds();
    std::vector<int64_t> times;
    for (int64_t t = 0; t < durationMs; ++t) {
        clock.AdvanceTimeMilliseconds(1);
        if (module.sender.TimeToSendRTCPReport()) {
            EXPECT_EQ(0, module.sender.SendRTCP(kRtcpReport));
            times.push_back(clock.TimeInMilliseconds() - start);
        }
    }
    return times;
}

// The expected intervals fit min(1000, 360000 / kbit/s) ms for a sending video module, and 1000 ms
// otherwise, scaled by 1 + draw/2000 and truncated. For example, 2 Mbit/s gives 180 × 1.25 = 225,
// and 720 kbit/s with draw 999 gives 749. Because the check runs each millisecond and a report is
// due only after the planned time, the spacing is interval + 1.
TEST(RtcpScheduleTest, ReportIntervals) {
    struct Case {
        const char* name;
        bool audio;
        bool sending;
        uint32_t bitrate;
        int64_t random;
        int64_t interval;
    } cases[] = {
        {"audio, largest draw", true, true, 0, 999, 1499},
        {"audio, smallest draw", true, false, 0, 0, 1000},
        {"video sending 720 kbit/s", false, true, 720000, 999, 749},
        {"video sending 2 Mbit/s", false, true, 2000000, 500, 225},
        {"video sending 200 kbit/s", false, true, 200000, 999, 1499},
        {"video receiving", false, false, 720000, 500, 1250},
    };
    for (const Case& c : cases) {
        Scheduled s(c.audio);
        s.module.sender.SetRTCPStatus(kRtcpCompound);
        s.module.SetSending(c.sending);
        s.module.bitrate_sent = c.bitrate;
        s.module.random.fixed = c.random;
        const std::vector<int64_t> times = RunSchedule(s.clock, s.module, 5000);
        ASSERT_GE(times.size(), 3u) << c.name;
        // Due strictly after the planned time; the first 500 ms after RTCP is switched on.
        EXPECT_EQ(501, times[0]) << c.name;
        for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(c.interval + 1, times[i] - times[i - 1]) << c.name;
        // Each report became exactly one captured packet.
        EXPECT_EQ(times.size(), s.transport.Take().size()) << c.name;
    }
}

TEST(RtcpScheduleTest, EarlyReportsLeaveTheScheduleAlone) {
    Scheduled s(false);
    SimulatedClock& clock = s.clock;
    rtcptest::TestModule& module = s.module;
    module.sender.SetRTCPStatus(kRtcpCompound);
    module.random.fixed = 0;

    clock.AdvanceTimeMilliseconds(200);
    // A report sent before its time goes out but keeps the 500 ms plan. Two packets reach the
    // transport in the end.
    EXPECT_EQ(0, module.sender.SendRTCP(kRtcpReport));  // not due: no new plan
    EXPECT_EQ(0, module.resets);                        // statistics not restarted either
    clock.AdvanceTimeMilliseconds(300);
    EXPECT_FALSE(module.sender.TimeToSendRTCPReport());
    clock.AdvanceTimeMilliseconds(1);
    EXPECT_TRUE(module.sender.TimeToSendRTCPReport());
    EXPECT_EQ(0, module.sender.SendRTCP(kRtcpReport));
    // Only the report sent when due restarts statistics and plans the next one, so nothing is due
    // right after it.
    EXPECT_EQ(1, module.resets);
    EXPECT_FALSE(module.sender.TimeToSendRTCPReport());
    EXPECT_EQ(2u, s.transport.Take().size());
}

TEST(RtcpScheduleTest, KeyFrameHintAndSsrcChange) {
    struct Case {
        bool audio;
        bool early;
    } cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        Scheduled s(c.audio);
        SimulatedClock& clock = s.clock;
        rtcptest::TestModule& module = s.module;
        module.sender.SetRTCPStatus(kRtcpCompound);
        clock.AdvanceTimeMilliseconds(401);
        // At 401 ms, with true, a video module is already due ahead of its 500 ms plan, but an
        // audio module is not. With false, neither is.
        EXPECT_EQ(c.early, module.sender.TimeToSendRTCPReport(true)) << c.audio;
        EXPECT_FALSE(module.sender.TimeToSendRTCPReport(false)) << c.audio;

        // A new SSRC reports 100 ms later.
        module.SetSSRC(0x20);
        clock.AdvanceTimeMilliseconds(100);
        EXPECT_FALSE(module.sender.TimeToSendRTCPReport(false));
        clock.AdvanceTimeMilliseconds(1);
        EXPECT_TRUE(module.sender.TimeToSendRTCPReport(false));
    }
    Scheduled off(false);
    off.clock.AdvanceTimeMilliseconds(10000);
    EXPECT_FALSE(off.module.sender.TimeToSendRTCPReport(false));  // RTCP off
}

TEST(RtcpScheduleTest, StoppingSendsBye) {
    Scheduled s(false);
    rtcptest::TestModule& module = s.module;
    rtcptest::CapturingTransport& transport = s.transport;
    module.SetSending(true);  // RTCP off: nothing to send when stopping
    module.SetSending(false);
    EXPECT_TRUE(transport.Take().empty());
    module.sender.SetRTCPStatus(kRtcpNonCompound);
    module.SetSending(true);
    module.SetSending(false);
    const auto sent = transport.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(std::vector<RTCPUtility::RTCPPacketTypes>{RTCPUtility::kRtcpByeCode},
              rtcptest::Types(rtcptest::ParseAll(sent[0].data)));
}

// One UDP socket on 127.0.0.1 per module; what a module sends goes to its peer's socket.
class UdpTransport : public Transport {
public:
    // Binding port 0 gets a free port, and getsockname reads it back for ConnectTo.
    UdpTransport() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr = Loopback(0);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t length = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
    }
    ~UdpTransport() override { close(fd_); }
    void ConnectTo(const UdpTransport& peer) { peer_ = Loopback(peer.port_); }

    // Only RTCP goes over this transport; RTP sends report failure.
    int SendPacket(int, const void*, int) override { return -1; }
    int SendRTCPPacket(int, const void* data, int len) override {
        // Goes to peer_, which is all zeros until ConnectTo is called.
        return static_cast<int>(sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr*>(&peer_), sizeof(peer_)));
    }
    // The next datagram, waiting at most 2 s.
    bool Receive(Bytes& packet) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return false;
        // The buffer holds 1500 bytes, so a longer datagram would be cut.
        packet.resize(1500);
        const ssize_t n = recv(fd_, packet.data(), packet.size(), 0);
        if (n <= 0) return false;
        packet.resize(static_cast<size_t>(n));
        return true;
    }

private:
    static sockaddr_in Loopback(uint16_t port) {
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    int fd_;
    uint16_t port_ = 0;
    sockaddr_in peer_ = {};
};

struct Party {
    Party(SimulatedClock* clock, uint32_t ssrc, uint32_t remote, const char* cname) : module(clock, false, ssrc) {
        module.SetSSRC(ssrc);
        module.SetRemoteSSRC(remote);
        module.sender.SetCNAME(cname);
        module.sender.RegisterSendTransport(&transport);
        // Draw 999 gives the longest interval, as in ReportIntervals.
        module.random.fixed = 999;
    }
    rtcptest::TestModule module;
    UdpTransport transport;
    std::vector<int64_t> sent;
};

TEST(RtcpExchangeTest, SendingAndReceivingModulesOverLoopback) {
    SimulatedClock clock(kScheduleStartUs);
    Party media(&clock, 0xAAAA, 0xBBBB, "media@127.0.0.1");
    Party viewer(&clock, 0xBBBB, 0xAAAA, "viewer@127.0.0.1");
    media.transport.ConnectTo(viewer.transport);
    viewer.transport.ConnectTo(media.transport);
    media.module.SetSending(true);
    media.module.bitrate_sent = 720000;
    media.module.packets_sent = 100;
    viewer.module.has_statistics = true;
    viewer.module.stats_fraction_lost = 3;
    viewer.module.stats_ext_max = 4242;
    media.module.sender.SetRTCPStatus(kRtcpCompound);
    viewer.module.sender.SetRTCPStatus(kRtcpCompound);

    // Each datagram reaches the peer 40 ms (simulated) after it was sent.
    const int64_t kOneWayMs = 40;
    struct InFlight {
        int64_t due;
        Party* to;
        Bytes data;
    };
    std::deque<InFlight> inFlight;
    const int64_t start = clock.TimeInMilliseconds();
    // In each millisecond, due datagrams are delivered first and the reports due then are sent
    // afterward. So a report sent at t reaches the peer at t + 40.
    for (int64_t t = 1; t <= 6000; ++t) {
        clock.AdvanceTimeMilliseconds(1);
        // Every datagram has the same delay, so queue order is arrival order and only the front
        // needs checking.
        while (!inFlight.empty() && inFlight.front().due <= t) {
            ASSERT_EQ(0, inFlight.front().to->module.Receive(inFlight.front().data));
            inFlight.pop_front();
        }
        for (Party* party : {&media, &viewer}) {
            if (!party->module.sender.TimeToSendRTCPReport()) continue;
            ASSERT_EQ(0, party->module.sender.SendRTCP(kRtcpReport));
            party->sent.push_back(clock.TimeInMilliseconds() - start);
            Party* peer = party == &media ? &viewer : &media;
            Bytes packet;
            // Each report is read back from the peer's socket at once, waiting up to 2 s, and held
            // until its due time.
            ASSERT_TRUE(peer->transport.Receive(packet));
            inFlight.push_back(InFlight{t + kOneWayMs, peer, packet});
        }
    }

    // The media side sends video at 720 kbit/s, which gives spacing 750. The viewer only receives,
    // which gives spacing 1000 × 1.4995 = 1499, plus 1, so 1500. Both start at 501.
    EXPECT_EQ((std::vector<int64_t>{501, 1251, 2001, 2751, 3501, 4251, 5001, 5751}), media.sent);
    EXPECT_EQ((std::vector<int64_t>{501, 2001, 3501, 5001}), viewer.sent);

    // The viewer's reports name the media's SRs: 40 ms each way.
    uint16_t rtt = 0;
    uint16_t avg = 0;
    ASSERT_EQ(0, media.module.receiver.RTT(0xBBBB, &rtt, &avg, nullptr, nullptr));
    // Each way takes 40 ms, so the RTT is 80, plus up to 1 ms from millisecond steps.
    EXPECT_GE(rtt, 80);
    EXPECT_LE(rtt, 81);
    std::vector<RTCPReportBlock> blocks;
    media.module.receiver.StatisticsReceived(&blocks);
    ASSERT_EQ(1u, blocks.size());
    // The viewer's scripted statistics come back in the report block that the media side received.
    EXPECT_EQ(3, blocks[0].fractionLost);
    EXPECT_EQ(4242u, blocks[0].extendedHighSeqNum);

    RTCPSenderInfo info;
    ASSERT_EQ(0, viewer.module.receiver.SenderInfoReceived(&info));
    EXPECT_EQ(100u, info.sendPacketCount);
    char cname[256];
    ASSERT_EQ(0, viewer.module.receiver.CNAME(0xAAAA, cname));
    EXPECT_STREQ("media@127.0.0.1", cname);
    ASSERT_EQ(0, media.module.receiver.CNAME(0xBBBB, cname));
    EXPECT_STREQ("viewer@127.0.0.1", cname);
}

}  // namespace
}  // namespace webrtc
