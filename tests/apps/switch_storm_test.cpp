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
#include "tests/support/test_support.h"

namespace {

vorl_netaddr_t StormAddr(uint16_t port, bool any = false) {
    vorl_netaddr_t a{};
    a.type = VORL_IPV4_ADDR;
    a.addr_len = sizeof(sockaddr_in);
    a.addr.v4addr.sin_family = AF_INET;
    a.addr.v4addr.sin_addr.s_addr = any ? 0 : htonl(INADDR_LOOPBACK);
    a.addr.v4addr.sin_port = htons(port);
    return a;
}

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
        vorl_netaddr_t local = StormAddr(port_), any = StormAddr(0, true);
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
            sockaddr_in to = StormAddr(port).addr.v4addr;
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

}  // namespace
