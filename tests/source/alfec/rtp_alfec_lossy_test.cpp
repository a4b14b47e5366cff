// Sender to receiver over loopback UDP with seeded loss: every block that kept k of its
// k + m packets gives back exactly the lost sources, byte for byte, and no other block
// gives back anything; frames missing a packet become whole again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "source/alfec/rtp_alfec.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/source/alfec/alfec_test_util.h"

namespace {

using namespace alfectest;

// A pair of UDP sockets on 127.0.0.1; the receiver reads what was sent before the next
// frame goes out, so the loopback itself loses nothing.
class UdpLink {
public:
    UdpLink() {
        tx_ = socket(AF_INET, SOCK_DGRAM, 0);
        rx_ = socket(AF_INET, SOCK_DGRAM, 0);
        // A 4 MiB receive buffer holds a whole frame's sources and repairs until ReceiveAll drains
        // them; a smaller buffer could let the kernel drop datagrams, which the in-flight check
        // would then report.
        int size = 4 << 20;
        setsockopt(rx_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(rx_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof to_;
        getsockname(rx_, reinterpret_cast<sockaddr*>(&to_), &len);
    }
    ~UdpLink() {
        close(tx_);
        close(rx_);
    }
    void Send(const Bytes& d) {
        ASSERT_EQ(sendto(tx_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_),
                  static_cast<ssize_t>(d.size()));
        // in_flight_ counts datagrams sent but not yet read, so ReceiveAll knows how many to wait
        // for.
        ++in_flight_;
    }
    // Everything sent so far, each waited for at most one second.
    std::vector<Bytes> ReceiveAll() {
        std::vector<Bytes> out;
        while (in_flight_ > 0) {
            pollfd p{rx_, POLLIN, 0};
            // A one-second poll timeout or a failed recv ends the loop early, leaving in_flight_
            // above zero for the expectation below to flag.
            if (poll(&p, 1, 1000) != 1) break;
            Bytes d(2048);
            ssize_t n = recv(rx_, d.data(), d.size(), 0);
            if (n <= 0) break;
            d.resize(static_cast<size_t>(n));
            out.push_back(d);
            --in_flight_;
        }
        EXPECT_EQ(in_flight_, 0) << "loopback lost a datagram";
        return out;
    }

private:
    int tx_ = -1;
    int rx_ = -1;
    sockaddr_in to_{};
    int in_flight_ = 0;
};

// 5 % of packets lost one by one, or in bursts of three at the same average rate.
class Loss {
public:
    Loss(u32 seed, bool burst) : rng_(seed), burst_(burst) {}
    // Bursty mode starts a burst with probability 0.05 / 3 and then drops the next two calls as
    // well, keeping the average near 5 %. One Loss is shared by sources and repairs, so a burst
    // can span both kinds of packet.
    bool Drop() {
        if (pending_ > 0) {
            --pending_;
            return true;
        }
        std::uniform_real_distribution<double> u(0.0, 1.0);
        if (u(rng_) >= (burst_ ? 0.05 / 3 : 0.05)) return false;
        if (burst_) pending_ = 2;
        return true;
    }

private:
    std::mt19937 rng_;
    bool burst_;
    int pending_ = 0;
};

class AlfecLossy : public PoolFixture {};

TEST_F(AlfecLossy, LostPacketsComeBackIdentical) {
    struct Case {
        const char* name;
        bool audio;
        bool burst;
        u32 seed;
    };
    const Case cases[] = {
        {"video, 5 % random", false, false, 11},
        {"video, bursts of 3", false, true, 12},
        {"audio, 5 % random", true, false, 13},
        {"audio, bursts of 3", true, true, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpLink link;
        Loss loss(c.seed, c.burst);
        rtp_alfec_encoder enc(1, c.audio, &pool_);
        rtp_alfec_decoder dec(2, &pool_);
        enc.start();
        // Sizes come from their own generator, seeded apart from the loss draws, so packet counts
        // and lengths do not depend on which packets are dropped.
        std::mt19937 sizes(c.seed * 7);
        std::map<u16, Bytes> sent;           // every source by sequence number
        std::set<u16> lost;                  // sources the network dropped
        std::set<u16> unseen;                // lost, or arrived before the first repair started the decoder
        std::map<u16, Bytes> rebuilt;        // what the receiver gave back
        std::vector<std::vector<u16>> frames;
        std::vector<Bytes> repairs_sent;
        std::set<u16> repairs_lost;          // by repair sequence number
        // Starting at 65000, the u16 counter wraps past 65535 after 536 packets, so block bases
        // and spans are checked across the wrap.
        u16 sn = 65000;                      // runs across the wrap
        const int frame_count = c.audio ? 1500 : 900;
        const u64 frame_us = c.audio ? 20000 : 33333;
        const u64 t0 = g_now_us;
        for (int f = 0; f < frame_count; ++f) {
            // The global clock moves one frame interval per frame: 20 ms for audio, 33.333 ms for
            // video. Both the packet stamps and the encoder's time-based block closing read it.
            g_now_us = t0 + static_cast<u64>(f) * frame_us;
            const int packets = c.audio ? 1 : 1 + static_cast<int>(sizes() % 8);
            std::vector<u16> frame;
            for (int i = 0; i < packets; ++i, ++sn) {
                const s32 len = c.audio ? 80 + static_cast<s32>(sizes() % 80) : 200 + static_cast<s32>(sizes() % 1000);
                // All packets of a frame share the timestamp f * 3000, and only the last one
                // carries the marker bit. Payload type 111 is used for audio and 106 for video.
                Bytes src = Rtp(sn, static_cast<u32>(f) * 3000, 0xAB12CD34, len, i == packets - 1, c.audio ? 111 : 106);
                vorl_pkt_t* p = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
                ASSERT_NE(p, nullptr);
                vorl_atomic_set(&p->ref, 1);
                memcpy(p->data, src.data(), src.size());
                p->pkt = {p->data, len, 0, g_now_us};
                vorl_list_t repairs;
                vorl_list_init(&repairs);
                ASSERT_EQ(enc.encode(p, &repairs), VORL_OK);
                // The test gives up its own reference once encode has returned.
                vorl_pkt_put(p);
                sent[sn] = src;
                frame.push_back(sn);
                if (loss.Drop()) {
                    lost.insert(sn);
                } else {
                    link.Send(src);
                }
                for (vorl_pkt_t* r : Drain(&repairs)) {
                    Bytes bytes = View(r);
                    vorl_pkt_put(r);
                    repairs_sent.push_back(bytes);
                    if (loss.Drop()) {
                        // A repair's RTP sequence number is at bytes 2 and 3; lost repairs are
                        // recorded by that number so the block check can match them against each
                        // block's repair range.
                        repairs_lost.insert(Get16(bytes, 2));
                    } else {
                        link.Send(bytes);
                    }
                }
            }
            frames.push_back(frame);
            // Each frame is drained before the next is sent, so every drop comes from Loss and
            // none from the socket.
            for (const Bytes& got : link.ReceiveAll()) {
                vorl_pkt_t* p = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
                ASSERT_NE(p, nullptr);
                vorl_atomic_set(&p->ref, 1);
                memcpy(p->data, got.data(), got.size());
                p->pkt = {p->data, static_cast<s32>(got.size()), 0, g_now_us};
                vorl_list_t out;
                vorl_list_init(&out);
                // Payload type 124, with the marker bit masked off, marks a repair. A source that
                // arrives while the decoder is not yet started is counted as unseen, alongside
                // those the network dropped.
                if ((got[1] & 0x7F) != 124 && !dec.is_started()) unseen.insert(Get16(got, 2));
                const s32 r = dec.decode(p, &out);
                // The decoder returns VORL_HK_DROP for repairs and VORL_OK for sources.
                EXPECT_EQ(r, (got[1] & 0x7F) == 124 ? VORL_HK_DROP : VORL_OK);
                vorl_pkt_put(p);
                for (vorl_pkt_t* q : Drain(&out)) {
                    const Bytes bytes = View(q);
                    // Rebuilt packets are keyed by sequence number, so a source given back twice
                    // makes emplace fail.
                    EXPECT_TRUE(rebuilt.emplace(Get16(bytes, 2), bytes).second) << "rebuilt twice";
                    vorl_pkt_put(q);
                }
            }
        }

        // Per block, from its repairs' headers: which sources it covers and whether k of
        // its k + m packets arrived.
        unseen.insert(lost.begin(), lost.end());
        std::set<u16> recoverable;
        std::set<u32> seen_blocks;
        size_t blocks_with_loss = 0;
        for (const Bytes& r : repairs_sent) {
            // A block's id is at offset 20, and only the first repair seen for each block is
            // examined.
            if (!seen_blocks.insert(Get32(r, 20)).second) continue;
            const u16 base = Get16(r, 30);
            const u16 k = Get16(r, 34);
            const u8 m = r[28];
            // Subtracting the repair's index (byte 29) from its sequence number gives the block's
            // first repair number, wrapped as u16. For example, sequence number 1000 with index 3
            // gives 997.
            const u16 first_fec = static_cast<u16>(Get16(r, 2) - r[29]);
            int lost_sources = 0;
            for (u16 j = 0; j < k; ++j) lost_sources += unseen.count(static_cast<u16>(base + j)) ? 1 : 0;
            int lost_repairs = 0;
            for (u8 i = 0; i < m; ++i) lost_repairs += repairs_lost.count(static_cast<u16>(first_fec + i)) ? 1 : 0;
            if (lost_sources > 0) ++blocks_with_loss;
            // A block can be rebuilt when at least k of its k + m packets arrived. Example with k
            // = 4 and m = 1: one lost source and no lost repair is recoverable, but one lost
            // source plus the lost repair gives 1 > 0 and is not.
            if (lost_sources > 0 && lost_sources <= m - lost_repairs) {
                for (u16 j = 0; j < k; ++j) {
                    if (unseen.count(static_cast<u16>(base + j))) recoverable.insert(static_cast<u16>(base + j));
                }
            }
        }
        // These bounds confirm that the seeded loss hit enough blocks for the check to mean
        // something.
        EXPECT_GT(blocks_with_loss, 20u);
        EXPECT_GT(recoverable.size(), lost.size() / 2);
        // Exactly the recoverable sources come back, each identical to what was sent.
        std::set<u16> rebuilt_sns;
        for (const auto& [s, bytes] : rebuilt) {
            rebuilt_sns.insert(s);
            EXPECT_EQ(bytes, sent[s]) << "sn " << s;
        }
        std::vector<u16> missing, extra;
        // missing holds recoverable sources that never came back; extra holds sources rebuilt from
        // blocks that should not have allowed it.
        std::set_difference(recoverable.begin(), recoverable.end(), rebuilt_sns.begin(), rebuilt_sns.end(),
                            std::back_inserter(missing));
        std::set_difference(rebuilt_sns.begin(), rebuilt_sns.end(), recoverable.begin(), recoverable.end(),
                            std::back_inserter(extra));
        EXPECT_TRUE(missing.empty()) << "not rebuilt: " << ::testing::PrintToString(missing);
        EXPECT_TRUE(extra.empty()) << "rebuilt from an unrecoverable block: " << ::testing::PrintToString(extra);

        size_t whole_before = 0;
        size_t whole_after = 0;
        for (const auto& frame : frames) {
            bool before = true;
            bool after = true;
            for (u16 s : frame) {
                before = before && !lost.count(s);
                // A frame counts as whole afterwards when each of its sources either arrived or
                // was rebuilt.
                after = after && (!lost.count(s) || rebuilt.count(s));
            }
            whole_before += before;
            whole_after += after;
        }
        EXPECT_LT(whole_before, frames.size());
        printf("%s: %zu frames, whole %zu before FEC, %zu after; %zu sources lost, %zu rebuilt\n", c.name, frames.size(), whole_before, whole_after, lost.size(), rebuilt.size());
        EXPECT_GE(whole_after, frames.size() * 95 / 100) << "frames whole before FEC: " << whole_before;
        // The decoder's own counter must match the number of distinct packets it handed out.
        EXPECT_EQ(dec.recover_src_pkts, rebuilt.size());
        dec.stop();
        enc.stop();
    }
}

}  // namespace
