// An audio receive instance of the real-time form whose sender keeps switching: payload
// types that rebuild its channel or move it to the legacy implementation and back, and
// new sources, over real UDP on 127.0.0.1. The statistics stay sane through each switch,
// and after a storm of switches from several sending threads a clean stream is received.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/common/vorl_webrtc.h"
#include "source/core/vorl_api.h"
#include "tests/support/netaddr.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::LoopbackAddr;

// One RTP packet of an audio type: Opus a 20 ms TOC byte and 19 more, PCMU and PCMA 20 ms
// of samples.
std::vector<uint8_t> StormRtp(uint8_t pt, uint16_t sn, uint32_t ts, uint32_t ssrc) {
    std::vector<uint8_t> p = {0x80, pt, uint8_t(sn >> 8), uint8_t(sn), uint8_t(ts >> 24), uint8_t(ts >> 16),
                              uint8_t(ts >> 8), uint8_t(ts), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16),
                              uint8_t(ssrc >> 8), uint8_t(ssrc)};
    const size_t n = pt == VORL_MEDIA_OPUS ? 20 : 160;
    for (size_t i = 0; i < n; ++i) p.push_back(uint8_t(sn + i));
    if (pt == VORL_MEDIA_OPUS) p[12] = 0xF8;
    return p;
}

// The frames the receive instance hands out, by source.
struct StormFrames {
    std::atomic<int> slow_ms{0};  // the next frame's callback takes this long
    std::mutex lock;
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // (source, media type)
    size_t Count(uint32_t source, uint32_t type) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (const auto& f : seen) n += f.first == source && f.second == type;
        return n;
    }
};

s32 StormOnFrame(vorl_frame_t* frame, void* context) {
    auto* frames = static_cast<StormFrames*>(context);
    if (int ms = frames->slow_ms.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::lock_guard<std::mutex> hold(frames->lock);
    frames->seen.emplace_back(frame->source_id, frame->media_type & 0xFFu);
    return VORL_OK;
}

class SwitchStorm : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_OPUS);
        ASSERT_NE(handle_, VORL_INVALID_HANDLE);
        port_ = testsupport::FreePort();
        vorl_netaddr_t local = LoopbackAddr(port_), any = LoopbackAddr(0, true);
        ASSERT_EQ(vorl_set_netparam(handle_, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        ASSERT_EQ(vorl_set_entry_addr(handle_, RECV_DATA_CHANNEL, &local, nullptr, &any, 0, 1), VORL_OK);
        ASSERT_EQ(vorl_set_recv_frame_cb(handle_, StormOnFrame, &frames_), VORL_OK);
        ASSERT_EQ(vorl_start_recv(handle_), VORL_OK);
    }
    void TearDown() override {
        if (handle_ == VORL_INVALID_HANDLE) return;
        EXPECT_EQ(vorl_destroy_instance(handle_), VORL_OK);
        // The instance's voice channel goes with it: no reference was left behind.
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            webrtc::VorlVoc* a = vorl_get_audio_channel(s32(handle_));
            if (a) vorl_put_audio_channel(s32(handle_));
            return !a;
        }));
    }

    // A sending socket of its own.
    struct Sender {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ~Sender() { close(fd); }
        void Send(uint16_t port, uint8_t pt, uint16_t sn, uint32_t ts, uint32_t ssrc) const {
            const std::vector<uint8_t> p = StormRtp(pt, sn, ts, ssrc);
            sockaddr_in to = LoopbackAddr(port).addr.v4addr;
            sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    };

    VORL_HANDLE handle_ = VORL_INVALID_HANDLE;
    uint16_t port_ = 0;
    StormFrames frames_;
};

// Opus and PCMU in turn from one source: each change rebuilds the channel, which zeroes
// the packetizer's counts a moment before the media stage's. recv_rtx_packets, received
// and dropped less the stage's packet errors but never fewer than received, must never
// wrap below 0 meanwhile.
TEST_F(SwitchStorm, RepairedPacketsNeverWrapAcrossPayloadTypeSwitches) {
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::atomic<int> wrapped{0};
    std::atomic<uint32_t> worst{0};
    std::thread poll([&] {
        while (!stop) {
            vorl_statistic_t st{};
            if (vorl_get_statis(handle_, &st) == VORL_OK) {
                ++polls;
                if (st.recv_rtx_packets < st.recv_packets ||
                    st.recv_rtx_packets > st.recv_packets + st.recv_packet_drops) {
                    ++wrapped;
                    worst = st.recv_rtx_packets;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    Sender sender;
    uint16_t sn = 100;
    uint32_t ts = 1000;
    for (int round = 0; round < 8; ++round) {
        const uint8_t pt = round % 2 ? VORL_MEDIA_PCMU : VORL_MEDIA_OPUS;
        for (int i = 0; i < 40; ++i) {
            if (i % 10 != 5) sender.Send(port_, pt, sn, ts, 0xA0A0A0A0);  // one lost in ten
            ++sn;
            ts += pt == VORL_MEDIA_OPUS ? 960 : 160;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    stop = true;
    poll.join();
    EXPECT_GT(polls.load(), 1000);
    EXPECT_EQ(0, wrapped.load()) << "recv_rtx_packets read " << worst.load();
    // Both types were received and played out.
    EXPECT_GT(frames_.Count(0xA0A0A0A0, VORL_MEDIA_OPUS), 50u);
    EXPECT_GT(frames_.Count(0xA0A0A0A0, VORL_MEDIA_PCMU), 50u);
}

// Three senders at once to the one receive instance for about three seconds: new Opus
// sources; PCMU, RED and comfort noise from one source; Opus with now and then one PCMA
// packet (a legacy type, which moves the instance to the legacy implementation and, with
// the next packet, back). The receive task switches source, payload type and
// implementation while the pace task fetches and switches the media stage. The storm
// ends with one stream, once the source-switch limiter has let a second pass, and one
// last move to the legacy implementation and straight back while the application's
// callback is slow for a moment, so that the media stage's fetch does not see it. Then a
// clean Opus stream of a new source must come through: no reference to an old channel
// may be left to keep the instance from building its new one.
TEST_F(SwitchStorm, ACleanStreamIsReceivedAfterAStormOfSwitches) {
    constexpr int kStormPackets = 150;
    const auto storm = [this](int kind) {
        Sender sender;
        uint16_t sn = static_cast<uint16_t>(1000 * (kind + 1));
        uint32_t ts = 5000u * static_cast<uint32_t>(kind + 1);
        for (int i = 0; i < kStormPackets; ++i, ++sn, ts += 960) {
            switch (kind) {
            case 0:  // a new source every 15 packets
                sender.Send(port_, VORL_MEDIA_OPUS, sn, ts, 0x10000 + static_cast<uint32_t>(i / 15));
                break;
            case 1: {  // PCMU with RED and comfort noise between
                const uint8_t types[] = {VORL_MEDIA_PCMU, VORL_MEDIA_PCMU, VORL_MEDIA_RED, VORL_MEDIA_CNG};
                sender.Send(port_, types[i % 4], sn, ts, 0x20000);
                break;
            }
            default:  // to the legacy implementation and back at once, now and then
                if (i % 10 == 5) sender.Send(port_, VORL_MEDIA_PCMA, sn++, ts, 0x30000);
                sender.Send(port_, VORL_MEDIA_OPUS, sn, ts, 0x30000);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    std::vector<std::thread> senders;
    for (int kind = 0; kind < 3; ++kind) senders.emplace_back(storm, kind);
    for (std::thread& t : senders) t.join();

    Sender sender;
    constexpr uint32_t kLast = 0x40000;
    uint16_t sn = 20000;
    uint32_t ts = 0;
    const auto send_opus = [&](uint32_t source, int packets) {
        for (int i = 0; i < packets; ++i, ++sn, ts += 960) {
            sender.Send(port_, VORL_MEDIA_OPUS, sn, ts, source);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    send_opus(kLast, 60);
    EXPECT_GT(frames_.Count(kLast, VORL_MEDIA_OPUS), 0u);
    frames_.slow_ms = 300;
    send_opus(kLast, 3);  // a frame of these takes the slow callback
    sender.Send(port_, VORL_MEDIA_PCMA, sn++, ts, kLast);
    send_opus(kLast, 10);

    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    constexpr uint32_t kClean = 0xC1EA0001;
    constexpr int kCleanPackets = 100;
    send_opus(kClean, kCleanPackets);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return frames_.Count(kClean, VORL_MEDIA_OPUS) >= 80; },
                                       std::chrono::seconds(3)))
        << frames_.Count(kClean, VORL_MEDIA_OPUS) << " of " << kCleanPackets << " frames of the clean stream";
}

}  // namespace
