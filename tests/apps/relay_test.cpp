// The seeded relay: its loss models keep their rates and repeat with the seed, the
// retransmission requests it reads from RTCP, and a flow over loopback that drops,
// delays, reorders and counts what B asks for again. The bookkeeping of packets and frames
// stays bounded over runs of any length.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "apps/relay/ledger.h"
#include "apps/relay/relay.h"

namespace {

using vorlrelay::Impairment;
using vorlrelay::ImpairmentModel;

std::vector<bool> Losses(const Impairment& imp, uint64_t seed, int n) {
    std::mt19937_64 rng(seed);
    ImpairmentModel m(imp, &rng);
    std::vector<bool> out;
    for (int i = 0; i < n; ++i) out.push_back(m.Lose());
    return out;
}

TEST(RelayLoss, RandomAndBurstKeepTheirRateAndRepeatWithTheSeed) {
    struct Case {
        double loss, burst;
    } cases[] = {{0.02, 1}, {0.05, 1}, {0.10, 1}, {0.05, 3}, {0.10, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loss << " burst " << c.burst);
        Impairment imp;
        imp.loss = c.loss;
        imp.burst = c.burst;
        const std::vector<bool> a = Losses(imp, 42, 200000);
        EXPECT_EQ(a, Losses(imp, 42, 200000));
        EXPECT_NE(a, Losses(imp, 43, 200000));
        int lost = 0, bursts = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            lost += a[i];
            bursts += a[i] && (i == 0 || !a[i - 1]);
        }
        EXPECT_NEAR(double(lost) / double(a.size()), c.loss, c.loss * 0.1);
        EXPECT_NEAR(double(lost) / bursts, c.burst == 1 ? 1 / (1 - c.loss) : c.burst, 0.2);
    }
    EXPECT_EQ(Losses(Impairment{}, 1, 1000), std::vector<bool>(1000, false));
}

TEST(RelayLoss, DelayStaysWithinTheJitterAndTheQueueDropsWhenFull) {
    std::mt19937_64 rng(7);
    Impairment imp;
    imp.delay_ms = 20;
    imp.jitter_ms = 15;
    ImpairmentModel m(imp, &rng);
    int64_t lo = INT64_MAX, hi = 0;
    for (int i = 0; i < 10000; ++i) {
        const int64_t d = m.DelayUs();
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    EXPECT_GE(lo, 5000);
    EXPECT_LT(lo, 6000);
    EXPECT_LE(hi, 35000);
    EXPECT_GT(hi, 34000);
    // 1 Mbit/s and a 10 ms queue: 1250-byte packets leave every 10 ms, the third at once is too many.
    Impairment link;
    link.capacity_bps = 1000000;
    link.queue_ms = 10;
    ImpairmentModel q(link, &rng);
    EXPECT_EQ(q.Enqueue(0, 1250), 10000);
    EXPECT_EQ(q.Enqueue(0, 1250), 20000);
    EXPECT_EQ(q.Enqueue(0, 1250), -1);
    EXPECT_EQ(q.Enqueue(20000, 1250), 30000);
}

std::vector<uint8_t> Nack(uint16_t pid, uint16_t blp) {
    return {0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, uint8_t(pid >> 8), uint8_t(pid), uint8_t(blp >> 8), uint8_t(blp)};
}

// The legacy request: SDES with one type-7 item whose mask words are big-endian.
std::vector<uint8_t> LegacyRequest(uint16_t first, uint32_t w0, uint32_t w1, uint8_t count) {
    std::vector<uint8_t> p = {0x81, 202, 0, 9, 0, 0, 0, 1, 7, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, count,
                              uint8_t(first >> 8), uint8_t(first), 0, 0, 0, 0, 0, 0};
    for (uint32_t w : {w0, w1, 0u})
        for (int s = 24; s >= 0; s -= 8) p.push_back(uint8_t(w >> s));
    return p;
}

TEST(RelayRequests, GenericNackAndLegacyRequestsNameTheirSequenceNumbers) {
    uint64_t nack = 0, rsq = 0;
    std::vector<uint8_t> compound = {0x80, 201, 0, 1, 0, 0, 0, 1};  // an empty receiver report first
    for (auto part : {Nack(100, 0x0005), LegacyRequest(65530, 0x80000001u, 0x00000002u, 40)})
        compound.insert(compound.end(), part.begin(), part.end());
    ASSERT_EQ(LegacyRequest(1, 1, 0, 1).size(), 40u);
    const std::vector<uint16_t> seqs = vorlrelay::RequestedSeqs(compound.data(), compound.size(), &nack, &rsq);
    EXPECT_EQ(seqs, (std::vector<uint16_t>{100, 101, 103, 65530, 25, 27}));
    EXPECT_EQ(nack, 3u);
    EXPECT_EQ(rsq, 3u);
    // Cut anywhere, a packet gives up its own items and nothing beyond the buffer.
    for (size_t len = 0; len < compound.size(); ++len) {
        std::vector<uint8_t> cut(compound.begin(), compound.begin() + long(len));
        EXPECT_LE(vorlrelay::RequestedSeqs(cut.data(), cut.size()).size(), seqs.size()) << len;
    }
    // A type-7 item with another length or a zero count is not a request.
    std::vector<uint8_t> odd = LegacyRequest(5, 1, 0, 0);
    EXPECT_TRUE(vorlrelay::RequestedSeqs(odd.data(), odd.size()).empty());
}

// The receiver's round-trip probe asks again for one packet it already has, a multiple
// of 10: carried, but no request.
TEST(RelayRequests, AProbeForOnePacketBAlreadyHasIsNoRequest) {
    const std::set<uint16_t> has = {0, 20, 21, 65530};
    const auto already_has = [&has](uint16_t seq) { return has.count(seq) != 0; };
    struct Case {
        const char* name;
        std::vector<uint8_t> rtcp;
        std::vector<uint16_t> requested;
        uint64_t probes;
    };
    const Case cases[] = {
        {"generic NACK for one packet B has", Nack(20, 0), {}, 1},
        {"the number 0", Nack(0, 0), {}, 1},
        {"just below the wrap", Nack(65530, 0), {}, 1},
        {"legacy request for one packet B has", LegacyRequest(20, 1, 0, 1), {}, 1},
        {"a packet B does not have", Nack(30, 0), {30}, 0},
        {"not a multiple of 10", Nack(21, 0), {21}, 0},
        {"two numbers", Nack(20, 1), {20, 21}, 0},
        {"two numbers, legacy", LegacyRequest(20, 3, 0, 2), {20, 21}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t nack = 0, rsq = 0, probes = 0;
        EXPECT_EQ(vorlrelay::RequestedSeqs(c.rtcp.data(), c.rtcp.size(), &nack, &rsq, already_has, &probes), c.requested);
        EXPECT_EQ(nack + rsq, c.requested.size());
        EXPECT_EQ(probes, c.probes);
    }
    // Without knowing what B has, every request counts.
    const std::vector<uint8_t> probe = Nack(20, 0);
    EXPECT_EQ(vorlrelay::RequestedSeqs(probe.data(), probe.size()), (std::vector<uint16_t>{20}));
}

struct Udp {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = 0;
    Udp() {
        sockaddr_in a = vorlrelay::Loopback(0);
        const int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Udp() { close(fd); }
    void SendTo(uint16_t to, const std::vector<uint8_t>& b) const {
        sockaddr_in a = vorlrelay::Loopback(to);
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Datagrams until `quiet` passes without one (bounded by `limit`).
    std::vector<std::vector<uint8_t>> Drain(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
        std::vector<std::vector<uint8_t>> out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(quiet.count())) <= 0) break;
            std::vector<uint8_t> b(2048);
            const ssize_t n = recv(fd, b.data(), b.size(), 0);
            if (n <= 0) break;
            b.resize(size_t(n));
            out.push_back(b);
        }
        return out;
    }
};

// Polls `done` every millisecond for at most 10 s.
template <class F>
bool WaitFor(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<uint8_t> Rtp(uint16_t seq) {
    return {0x80, 106, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 0, 0, 0, 9, 0xAA};
}

TEST(RelayFlow, DropsDelaysReordersAndCountsRequestsForWhatItDropped) {
    Udp a_rtcp, b_rtp, b_rtcp, a_out, b_out;
    vorlrelay::Relay relay(99, std::chrono::seconds(20));
    vorlrelay::FlowConfig f;
    f.b_rtp = vorlrelay::Loopback(b_rtp.port);
    f.b_rtcp = vorlrelay::Loopback(b_rtcp.port);
    f.a_rtcp = vorlrelay::Loopback(a_rtcp.port);
    f.forward.loss = 0.2;
    f.forward.delay_ms = 20;
    f.forward.jitter_ms = 10;
    f.media_pt = 106;
    const int flow = relay.AddFlow(f);
    ASSERT_GE(flow, 0);
    ASSERT_TRUE(relay.Start());
    const auto start = std::chrono::steady_clock::now();
    // Ten packets a millisecond: no socket buffer on the way overflows.
    for (uint16_t s = 0; s < 400; ++s) {
        a_out.SendTo(relay.media_front(flow), Rtp(s));
        if (s % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto got = b_rtp.Drain(std::chrono::milliseconds(1000), std::chrono::seconds(10));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    std::set<uint16_t> arrived;
    bool reordered = false;
    int last = -1;
    for (const auto& b : got) {
        const uint16_t seq = uint16_t(b[2] << 8 | b[3]);
        reordered = reordered || seq < last;
        last = seq;
        arrived.insert(seq);
    }
    const std::map<uint16_t, uint32_t> lost = relay.RequestsPerLostSeq(flow);
    EXPECT_EQ(arrived.size() + lost.size(), 400u);
    EXPECT_NEAR(double(lost.size()), 80, 30);
    EXPECT_TRUE(reordered) << "10 ms of jitter on packets 0.1 ms apart";
    // B asks for two lost packets (one twice) and one that arrived, and probes the round
    // trip with another that arrived; A gets all the feedback.
    auto it = lost.begin();
    const uint16_t l1 = it->first, l2 = (++it)->first;
    uint16_t fine = 0, probed = 0;
    for (uint16_t s : arrived) (s % 10 == 0 ? probed : fine) = s;
    ASSERT_NE(fine % 10, 0);
    ASSERT_EQ(probed % 10, 0);
    ASSERT_EQ(arrived.count(probed), 1u);
    for (uint16_t s : {l1, l1, l2, fine, probed}) b_out.SendTo(relay.rtcp_back(flow), Nack(s, 0));
    EXPECT_EQ(a_rtcp.Drain(std::chrono::milliseconds(1000), std::chrono::seconds(10)).size(), 5u);
    // A's retransmission of one of them counts as resent.
    a_out.SendTo(relay.media_front(flow), Rtp(l1));
    b_rtp.Drain(std::chrono::milliseconds(500), std::chrono::seconds(5));
    relay.Stop();
    const vorlrelay::FlowStats st = relay.Stats(flow);
    EXPECT_EQ(st.lost_seqs, lost.size());
    EXPECT_EQ(st.nack_items, 4u);
    EXPECT_EQ(st.probe_items, 1u);
    EXPECT_EQ(st.asked_lost, 2u);
    EXPECT_EQ(st.requests_for_lost, 3u);
    EXPECT_EQ(relay.RequestsPerLostSeq(flow).at(l1), 2u);
    EXPECT_LE(st.resent_lost, 1u);
    EXPECT_EQ(st.media.received, 401u);
    uint64_t sent = 0;
    for (const auto& second : relay.SettleMedia(flow)) sent += second.sent;
    EXPECT_EQ(sent, 400u);
}

// ---- Bounded bookkeeping: records held against packets and frames seen ----

// Half an hour of video at 250 packets a second, in which the 16-bit numbers wrap six
// times: every 29th packet is dropped (every other one of those asked for and resent), every
// 31st never reaches B. The ledger holds no more than its window, settles every packet into
// the second it was sent in, and counts a number dropped again after a wrap as a new loss.
TEST(MediaLedger, AnyLengthOfRunKeepsAWindowAndPerSecondFigures) {
    vorlrelay::MediaLedger ledger;
    constexpr uint64_t kPackets = 30 * 60 * 250;
    constexpr uint16_t kFirst = 65000;  // wraps soon
    uint64_t dropped = 0, resent = 0, asked = 0, unreached = 0;
    size_t most_held = 0;
    for (uint64_t i = 0; i < kPackets; ++i) {
        const uint16_t seq = uint16_t(kFirst + i);
        const int second = int(i / 250);
        ASSERT_TRUE(ledger.Sent(seq, second));
        const bool drop = i % 29 == 0;
        if (drop) {
            ASSERT_TRUE(ledger.Dropped(seq)) << i;
            ++dropped;
        } else {
            ledger.Forwarded(seq);
        }
        // A request and a retransmission a few packets later.
        if (i >= 5 && (i - 5) % 58 == 0) {
            const uint16_t back = uint16_t(seq - 5);
            EXPECT_EQ(ledger.Asked(back), 1u);
            EXPECT_FALSE(ledger.Sent(back, second)) << "a copy, not a new packet";
            EXPECT_TRUE(ledger.Resent(back));
            EXPECT_FALSE(ledger.Resent(back));
            ledger.Forwarded(back);
            ledger.Reached(back);
            ++asked, ++resent;
        }
        if (!drop && i % 31 != 0) ledger.Reached(seq);
        if (!drop && i % 31 == 0) ++unreached;
        most_held = std::max(most_held, ledger.records());
    }
    for (uint64_t i = 0; i < kPackets; ++i)
        if (i % 29 == 0 && !(i % 58 == 0 && i + 5 < kPackets)) ++unreached;
    EXPECT_LE(most_held, size_t(vorlrelay::MediaLedger::kWindow));
    EXPECT_LE(ledger.DroppedHeld().size(), size_t(vorlrelay::MediaLedger::kWindow));
    EXPECT_EQ(ledger.packets(), kPackets);
    const std::vector<vorlrelay::MediaLedger::Second>& seconds = ledger.Settle();
    EXPECT_EQ(ledger.records(), 0u);
    ASSERT_EQ(seconds.size(), kPackets / 250);
    uint64_t sent = 0, never = 0;
    for (const auto& second : seconds) {
        EXPECT_EQ(second.sent, 250u);
        sent += second.sent;
        never += second.unreached;
    }
    EXPECT_EQ(sent, kPackets);
    EXPECT_EQ(never, unreached);
    EXPECT_EQ(dropped, (kPackets + 28) / 29) << "numbers dropped again after a wrap count again";
    EXPECT_EQ(asked, resent);
}

TEST(MediaLedger, NumbersOutsideTheWindowAreLeftAlone) {
    vorlrelay::MediaLedger ledger;
    EXPECT_EQ(ledger.Asked(7), 0u) << "nothing held yet";
    ASSERT_TRUE(ledger.Sent(100, 0));
    ASSERT_TRUE(ledger.Sent(103, 0));  // 101 and 102 are late
    EXPECT_TRUE(ledger.Sent(101, 1));
    EXPECT_FALSE(ledger.Sent(101, 1));
    EXPECT_FALSE(ledger.Dropped(99)) << "never sent";
    EXPECT_TRUE(ledger.Dropped(103));
    EXPECT_FALSE(ledger.Dropped(103)) << "dropped twice is one loss";
    EXPECT_EQ(ledger.Asked(101), 0u) << "not dropped";
    EXPECT_EQ(ledger.DroppedHeld(), (std::map<uint16_t, uint32_t>{{103, 0}}));
    // A jump past the whole window settles everything before it.
    ASSERT_TRUE(ledger.Sent(uint16_t(103 + vorlrelay::MediaLedger::kWindow + 10), 9));
    EXPECT_EQ(ledger.records(), size_t(vorlrelay::MediaLedger::kWindow));
    EXPECT_FALSE(ledger.Dropped(103));
    EXPECT_FALSE(ledger.Sent(100, 9)) << "a copy of a settled packet is no new packet";
    const auto& seconds = ledger.Settle();
    ASSERT_EQ(seconds.size(), 10u);
    EXPECT_EQ(seconds[0].sent, 2u);
    EXPECT_EQ(seconds[0].unreached, 2u);
    EXPECT_EQ(seconds[1].sent, 1u);
    EXPECT_EQ(seconds[9].sent, 1u);
}

// A day of video at 30 frames a second: every 50th frame never arrives, every 70th comes
// with other bytes. The frames held stay few, the lists stop at their limit, the counts
// go on; a long stall of delivery counts the frames it outlives as not delivered.
TEST(FrameLedger, AnyLengthOfRunHoldsOnlyTheUnmatchedFrames) {
    vorlrelay::FrameLedger frames;
    constexpr uint64_t kFrames = 24 * 3600 * 30;
    uint64_t missing = 0, missing_late = 0, incomplete = 0, incomplete_late = 0;
    size_t most_held = 0;
    for (uint64_t i = 0; i < kFrames; ++i) {
        const uint64_t sent_ms = i * 1000 / 30;
        frames.Sent(i, sent_ms);
        if (i % 50 == 7) {
            ++missing;
            missing_late += sent_ms >= 2000;
        } else if (i % 70 == 3) {
            frames.Delivered(~i);
            ++incomplete;
            incomplete_late += sent_ms >= 2000;
        } else {
            frames.Delivered(i);
        }
        most_held = std::max(most_held, frames.records());
    }
    frames.Finish();
    EXPECT_LE(most_held, 2u);
    EXPECT_EQ(frames.missing(), missing);
    EXPECT_EQ(frames.incomplete(), incomplete);
    EXPECT_EQ(frames.intact(), kFrames - missing - incomplete);
    EXPECT_EQ(frames.missing_at_ms().size(), vorlrelay::FrameLedger::kListed);
    EXPECT_EQ(frames.incomplete_at_ms().size(), vorlrelay::FrameLedger::kListed);
    EXPECT_EQ(frames.missing_at_ms()[0], double(7 * 1000 / 30));
    EXPECT_EQ(frames.missing_late(), missing_late);
    EXPECT_EQ(frames.incomplete_late(), incomplete_late);

    vorlrelay::FrameLedger stalled;
    for (uint64_t i = 0; i < 5000; ++i) stalled.Sent(i, 3000 + i);
    EXPECT_EQ(stalled.records(), vorlrelay::FrameLedger::kPending);
    stalled.Delivered(3976);  // the oldest frame still held
    stalled.Finish();
    EXPECT_EQ(stalled.intact(), 1u);
    EXPECT_EQ(stalled.missing(), 4999u);
    EXPECT_EQ(stalled.missing_late(), 4999u);
    EXPECT_EQ(stalled.records(), 0u);
}

// Through the relay over loopback: more packets than 16-bit numbers, a twentieth dropped.
// Its per-packet records stay within the window, and numbers dropped again after the wrap
// count as new losses.
TEST(RelayFlow, ALongFlowKeepsItsRecordsBounded) {
    Udp b_rtp, b_rtcp, a_out;
    vorlrelay::Relay relay(5, std::chrono::seconds(60));
    vorlrelay::FlowConfig f;
    f.b_rtp = vorlrelay::Loopback(b_rtp.port);
    f.b_rtcp = vorlrelay::Loopback(b_rtcp.port);
    f.forward.loss = 0.05;
    f.media_pt = 106;
    const int flow = relay.AddFlow(f);
    ASSERT_GE(flow, 0);
    ASSERT_TRUE(relay.Start());
    constexpr uint32_t kPackets = 70000;
    size_t most_held = 0;
    for (uint32_t i = 0; i < kPackets; ++i) {
        a_out.SendTo(relay.media_front(flow), Rtp(uint16_t(i)));
        if (i % 50 == 49) {
            // The relay keeps up before more is sent (bounded): its socket never overflows.
            WaitFor([&] { return relay.Stats(flow).media.received >= i + 1; });
            most_held = std::max(most_held, relay.MediaRecords(flow));
        }
    }
    WaitFor([&] { return relay.Stats(flow).media.received >= kPackets; });
    relay.Stop();
    const vorlrelay::FlowStats st = relay.Stats(flow);
    EXPECT_EQ(st.media.received, uint64_t(kPackets));
    EXPECT_EQ(relay.MediaPackets(flow), uint64_t(kPackets));
    EXPECT_LE(most_held, size_t(vorlrelay::MediaLedger::kWindow));
    EXPECT_EQ(st.lost_seqs, st.media.lost) << "every drop was of a new packet, before and after the wrap";
    EXPECT_NEAR(double(st.lost_seqs), kPackets * 0.05, kPackets * 0.01);
    uint64_t sent = 0;
    for (const auto& second : relay.SettleMedia(flow)) sent += second.sent;
    EXPECT_EQ(sent, uint64_t(kPackets));
    EXPECT_EQ(relay.MediaRecords(flow), 0u);
}

}  // namespace
