// A key frame of more than 3000 packets from a send instance to a receive instance of the
// library over loopback UDP, with retransmission on request both ways, reaches the
// receiving application's frame callback byte for byte, and the delta frames behind it
// follow.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "tests/support/netaddr.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::LoopbackAddr;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Annex B H.264 without a 00 00 01 inside a unit: SPS, PPS and an IDR slice of `idr`
// bytes for a key frame, one non-IDR slice otherwise.
Bytes H264Frame(bool key, size_t idr, uint32_t n) {
    Bytes f;
    auto nal = [&f, n](uint8_t header, size_t size) {
        for (uint8_t b : {0, 0, 0, 1}) f.push_back(b);
        f.push_back(header);
        for (size_t i = 1; i < size; ++i) f.push_back(static_cast<uint8_t>((i * 7 + i / 251 + n) | 0x10));
    };
    if (key) {
        nal(0x67, 12);
        nal(0x68, 5);
        nal(0x65, idr);
    } else {
        nal(0x41, 900);
    }
    return f;
}

uint32_t RtpTimestamp(const uint8_t* d) {
    return static_cast<uint32_t>(d[4]) << 24 | static_cast<uint32_t>(d[5]) << 16 | static_cast<uint32_t>(d[6]) << 8 |
           d[7];
}

struct Delivered {
    Bytes bytes;
    bool key;
};

// A receive instance with NACK on; it keeps every frame, and the sequence number and RTP
// timestamp of every media packet its packetizer took, in arrival order.
struct Receiver {
    VORL_HANDLE h = VORL_INVALID_HANDLE;
    uint16_t port = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
    std::mutex lock;
    std::vector<Delivered> frames;
    std::vector<std::pair<uint16_t, uint32_t>> packets;

    explicit Receiver(uint16_t sender_fb) {
        h = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
        EXPECT_NE(h, VORL_INVALID_HANDLE);
        if (h == VORL_INVALID_HANDLE) return;
        EXPECT_EQ(vorl_set_recv_nack(h, TRUE), VORL_OK);
        vorl_netaddr_t data = LoopbackAddr(port), fb = LoopbackAddr(static_cast<uint16_t>(port + 1));
        vorl_netaddr_t to_fb = LoopbackAddr(sender_fb), any = LoopbackAddr(0, true), any_fb = LoopbackAddr(0, true);
        EXPECT_EQ(vorl_set_netparam(h, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        EXPECT_EQ(vorl_set_entry_addr(h, RECV_DATA_CHANNEL, &data, nullptr, &any, 0, 1), VORL_OK);
        EXPECT_EQ(vorl_set_netparam(h, RECV_FB_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        EXPECT_EQ(vorl_set_entry_addr(h, RECV_FB_CHANNEL, &fb, &to_fb, &any_fb, 1, 1), VORL_OK);
        EXPECT_EQ(vorl_set_recv_packet_cb(h, &Receiver::OnPacket, this), VORL_OK);
        EXPECT_EQ(vorl_set_recv_frame_cb(h, &Receiver::OnFrame, this), VORL_OK);
        EXPECT_EQ(vorl_start_recv(h), VORL_OK);
    }
    ~Receiver() {
        if (h == VORL_INVALID_HANDLE) return;
        vorl_set_recv_frame_cb(h, nullptr, nullptr);
        vorl_set_recv_packet_cb(h, nullptr, nullptr);
        vorl_destroy_instance(h);
    }
    static s32 OnFrame(vorl_frame_t* f, void* ctx) {
        auto* r = static_cast<Receiver*>(ctx);
        std::lock_guard<std::mutex> hold(r->lock);
        r->frames.push_back({Bytes(f->data, f->data + f->data_size), f->param.video.key_frame != 0});
        return 0;
    }
    static s32 OnPacket(void* ctx, void* packet, s32* len) {
        auto* r = static_cast<Receiver*>(ctx);
        const auto* d = static_cast<const uint8_t*>(packet);
        if (*len >= 12 && (d[1] & 0x7f) == VORL_MEDIA_H264) {
            std::lock_guard<std::mutex> hold(r->lock);
            r->packets.emplace_back(static_cast<uint16_t>(d[2] << 8 | d[3]), RtpTimestamp(d));
        }
        return VORL_OK;
    }
    std::vector<Delivered> Frames() {
        std::lock_guard<std::mutex> hold(lock);
        return frames;
    }
    // The numbers of the first frame sent (that of the first packet to arrive, the socket
    // being empty then), and how many of the numbers it was sent in never arrived, not
    // even repeated on request: the frame ends before the first packet of another frame.
    void FirstFrame(std::set<uint16_t>* numbers, int* lost) {
        std::lock_guard<std::mutex> hold(lock);
        numbers->clear();
        *lost = 0;
        if (packets.empty()) return;
        const uint16_t first = packets.front().first;
        const uint32_t ts = packets.front().second;
        int span = 0, next_frame = 0x10000;
        for (const auto& p : packets) {
            const int offset = static_cast<uint16_t>(p.first - first);
            if (p.second != ts) {
                next_frame = std::min(next_frame, offset);
                continue;
            }
            numbers->insert(p.first);
            span = std::max(span, offset + 1);
        }
        *lost = std::max(span, next_frame == 0x10000 ? 0 : next_frame) - static_cast<int>(numbers->size());
    }
};

// A send instance with NACK on. The shaper spreads the key frame over more than a second,
// so that a receiver on a loaded machine keeps its socket from overflowing.
struct Sender {
    VORL_HANDLE h = VORL_INVALID_HANDLE;
    uint16_t data_port = testsupport::FreePort(), fb_port = testsupport::FreePort();

    Sender() {
        h = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
        EXPECT_NE(h, VORL_INVALID_HANDLE);
        if (h == VORL_INVALID_HANDLE) return;
        EXPECT_EQ(vorl_set_send_nack(h, TRUE), VORL_OK);
        vorl_bw_cfg_t bw{16000000, 24000000, 32000000};
        EXPECT_EQ(vorl_set_send_bandwidth(h, &bw), VORL_OK);
    }
    void Aim(uint16_t peer) {
        vorl_netaddr_t data = LoopbackAddr(data_port), fb = LoopbackAddr(fb_port);
        vorl_netaddr_t to = LoopbackAddr(peer), to_fb = LoopbackAddr(static_cast<uint16_t>(peer + 1));
        vorl_netaddr_t any = LoopbackAddr(0, true);
        EXPECT_EQ(vorl_set_netparam(h, SEND_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        EXPECT_EQ(vorl_set_entry_addr(h, SEND_DATA_CHANNEL, &data, &to, nullptr, 1, 0), VORL_OK);
        EXPECT_EQ(vorl_set_netparam(h, SEND_FB_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        EXPECT_EQ(vorl_set_entry_addr(h, SEND_FB_CHANNEL, &fb, &to_fb, &any, 1, 1), VORL_OK);
        EXPECT_EQ(vorl_start_send(h), VORL_OK);
    }
    ~Sender() {
        if (h != VORL_INVALID_HANDLE) vorl_destroy_instance(h);
    }
    s32 Send(const Bytes& payload, bool key, uint64_t capture_ms) {
        vorl_frame_t f{};
        f.media_type = VORL_MEDIA_H264;
        f.data = const_cast<u8*>(payload.data());
        f.data_size = static_cast<u32>(payload.size());
        f.ext_mem = TRUE;
        f.capture_ms = capture_ms;
        f.param.video.key_frame = key;
        f.param.video.width = 3840;
        f.param.video.height = 2160;
        return vorl_send_frame(h, &f);
    }
};

// What one exchange left at the receiver.
struct Exchange {
    std::vector<Delivered> frames;
    std::set<uint16_t> key_numbers;
    int lost_on_the_way = 0;
};

class LargeFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir* dir = new testsupport::TempDir;  // outlives the log file
        setenv("VORL_LOG_DIR", dir->path().c_str(), 1);
    }

    // The key frame, then once it is out (or the wait is over) the delta frames at 25 per
    // second, stamped with the time that has passed.
    void Run(const Bytes& key, const std::vector<Bytes>& deltas, Exchange* x) {
        Sender sender;
        Receiver receiver(sender.fb_port);
        ASSERT_NE(sender.h, VORL_INVALID_HANDLE);
        ASSERT_NE(receiver.h, VORL_INVALID_HANDLE);
        sender.Aim(receiver.port);
        const auto start = Clock::now();
        auto capture_ms = [&start] {
            return 1000 + std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        };
        ASSERT_EQ(sender.Send(key, true, capture_ms()), VORL_OK);
        testsupport::WaitUntil([&] { return !receiver.Frames().empty(); }, std::chrono::seconds(20));
        for (const Bytes& delta : deltas) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            ASSERT_EQ(sender.Send(delta, false, capture_ms()), VORL_OK);
        }
        // Frames go out in order: the last one sent ends the wait.
        testsupport::WaitUntil(
            [&] {
                const std::vector<Delivered> frames = receiver.Frames();
                return !frames.empty() && frames.back().bytes == deltas.back();
            },
            std::chrono::seconds(10));
        x->frames = receiver.Frames();
        receiver.FirstFrame(&x->key_numbers, &x->lost_on_the_way);
    }
};

TEST_F(LargeFrame, KeyFrameOfThousandsOfPacketsReachesTheCallbackByteForByte) {
    // 3.75 MB: more than 3000 packets, under the receiver's 4000000-byte frame limit.
    const Bytes key = H264Frame(true, 3750000, 0);
    std::vector<Bytes> deltas;
    for (uint32_t n = 1; n <= 10; ++n) deltas.push_back(H264Frame(false, 0, n));

    // On a machine too loaded to read its sockets, packets of the key frame may be lost
    // beyond what the sender still holds for repeating: such an exchange says nothing of
    // the frame's assembly and runs again, three times at most.
    Exchange x;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        x = Exchange{};
        ASSERT_NO_FATAL_FAILURE(Run(key, deltas, &x));
        if (x.lost_on_the_way == 0) break;
        printf("exchange %d: %d packets of the key frame never arrived, run again\n", attempt, x.lost_on_the_way);
    }
    ASSERT_EQ(0, x.lost_on_the_way) << "packets of the key frame were lost in every exchange";
    EXPECT_GE(x.key_numbers.size(), 3000u);
    ASSERT_FALSE(x.frames.empty());
    EXPECT_TRUE(x.frames[0].key);
    ASSERT_EQ(x.frames[0].bytes.size(), key.size());
    EXPECT_TRUE(x.frames[0].bytes == key) << "the key frame's bytes differ";
    // The stream goes on behind it: delta frames whole and in order (a loaded machine may
    // make the receiver skip some).
    ASSERT_GE(x.frames.size(), 2u);
    size_t next = 0;
    for (size_t i = 1; i < x.frames.size(); ++i) {
        while (next < deltas.size() && deltas[next] != x.frames[i].bytes) ++next;
        EXPECT_LT(next, deltas.size()) << "frame " << i << " is no delta frame sent after the ones before it";
    }
}

}  // namespace
