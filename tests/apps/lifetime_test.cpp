// Instances of every kind live and die in a loop: created (senders and receivers of the
// real-time, live and data forms for H.264, H.265 and Opus, and a receiver of the
// dynamic type), addressed on loopback, started, fed one frame to send and one RTP packet to receive, and destroyed. At the end
// no handle names an instance and no engine channel is left; LeakSanitizer, at exit,
// finds nothing. LIFETIME_INSTANCES sets how many (300 by default; the slow label makes
// 4199). Also: receivers started without media stay quiet on the console.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/common/vorl_webrtc.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "tests/support/netaddr.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::LoopbackAddr;

struct Kind {
    VORL_HANDLE (*create)(u32, u32);
    u32 send, recv;
    bool feedback;  // the live and data forms have no feedback channels
};

TEST(Lifetime, EveryKindOfInstanceComesAndGoesWithoutATrace) {
    const int count = atoi(getenv("LIFETIME_INSTANCES") ? getenv("LIFETIME_INSTANCES") : "300");
    std::vector<Kind> kinds;
    for (auto create : {&vorl_create_rt_instance, &vorl_create_live_instance, &vorl_create_data_instance})
        for (u32 media : {u32(VORL_MEDIA_H264), u32(VORL_MEDIA_H265), u32(VORL_MEDIA_OPUS)}) {
            const bool fb = create == &vorl_create_rt_instance;
            kinds.push_back({create, media, VORL_UNKNOW_MEDIA, fb});
            kinds.push_back({create, VORL_UNKNOW_MEDIA, media, fb});
        }
    kinds.push_back({&vorl_create_rt_instance, VORL_UNKNOW_MEDIA, VORL_DYNAMIC_MEDIA, true});

    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    socklen_t len = sizeof self;
    getsockname(peer, reinterpret_cast<sockaddr*>(&self), &len);
    const uint16_t sink = ntohs(self.sin_port);

    std::set<VORL_HANDLE> used;
    std::vector<uint8_t> payload(1200, 0x5A);
    payload[0] = 0x65;  // an IDR slice for video; any bytes do for Opus
    int made = 0;
    for (int round = 0; made < count; ++round) {
        for (const Kind& k : kinds) {
            if (made == count) break;
            SCOPED_TRACE(testing::Message() << "round " << round << " send " << k.send << " recv " << k.recv);
            const VORL_HANDLE h = k.create(k.send, k.recv);
            ASSERT_NE(h, VORL_INVALID_HANDLE);
            used.insert(h);
            ++made;
            const bool send = k.send != VORL_UNKNOW_MEDIA, recv = k.recv != VORL_UNKNOW_MEDIA;
            uint16_t data_port = 0;
            if (send) {
                vorl_bw_cfg_t bw{2000000, 4000000, 6000000};
                vorl_set_send_bandwidth(h, &bw);
                vorl_netaddr_t local = LoopbackAddr(testsupport::FreePort());
                vorl_netaddr_t fb = LoopbackAddr(testsupport::FreePort());
                vorl_netaddr_t to = LoopbackAddr(sink), any = LoopbackAddr(0, true);
                EXPECT_EQ(vorl_set_netparam(h, SEND_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
                EXPECT_EQ(vorl_set_entry_addr(h, SEND_DATA_CHANNEL, &local, &to, nullptr, 1, 0), VORL_OK);
                if (k.feedback) {
                    EXPECT_EQ(vorl_set_netparam(h, SEND_FB_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
                    EXPECT_EQ(vorl_set_entry_addr(h, SEND_FB_CHANNEL, &fb, &to, &any, 1, 1), VORL_OK);
                }
            }
            if (recv) {
                data_port = testsupport::FreePort();
                vorl_netaddr_t local = LoopbackAddr(data_port), fb = LoopbackAddr(testsupport::FreePort());
                vorl_netaddr_t any = LoopbackAddr(0, true), any2 = LoopbackAddr(0, true), to = LoopbackAddr(sink);
                EXPECT_EQ(vorl_set_netparam(h, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
                EXPECT_EQ(vorl_set_entry_addr(h, RECV_DATA_CHANNEL, &local, nullptr, &any, 0, 1), VORL_OK);
                if (k.feedback) {
                    EXPECT_EQ(vorl_set_netparam(h, RECV_FB_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
                    EXPECT_EQ(vorl_set_entry_addr(h, RECV_FB_CHANNEL, &fb, &to, &any2, 1, 1), VORL_OK);
                }
                EXPECT_EQ(vorl_start_recv(h), VORL_OK);
                // One RTP packet of the receiver's type (the dynamic one takes H.264).
                const u32 pt = k.recv == VORL_DYNAMIC_MEDIA ? u32(VORL_MEDIA_H264) : k.recv;
                std::vector<uint8_t> rtp = {0x80, uint8_t(0x80 | pt), 0, uint8_t(round), 0, 0, 0, 9, 0, 0, 1, 2};
                rtp.insert(rtp.end(), payload.begin(), payload.begin() + 200);
                sockaddr_in to_rx = LoopbackAddr(data_port).addr.v4addr;
                sendto(peer, rtp.data(), rtp.size(), 0, reinterpret_cast<sockaddr*>(&to_rx), sizeof to_rx);
            }
            if (send) {
                EXPECT_EQ(vorl_start_send(h), VORL_OK);
                vorl_frame_t f{};
                f.media_type = k.send;
                f.data = payload.data();
                f.data_size = k.send == VORL_MEDIA_OPUS ? 80 : u32(payload.size());
                f.ext_mem = TRUE;
                f.capture_ms = 1000 + u64(round) * 20;
                if (k.send == VORL_MEDIA_OPUS)
                    f.param.audio.pacms = 20;
                else
                    f.param.video.key_frame = TRUE;
                vorl_send_frame(h, &f);
            }
            ASSERT_EQ(vorl_destroy_instance(h), VORL_OK);
        }
        // Drain what the senders sent to the sink.
        uint8_t buf[2048];
        while (recv(peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
    close(peer);
    // The handles name nothing and their engine channels are gone (a reference taken by a
    // task finishing its last step is let go within moments).
    for (VORL_HANDLE h : used) {
        SCOPED_TRACE(testing::Message() << "handle " << h);
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            vorl_entry_t* e = get_entry_by_handle(h);
            if (e) put_entry(e);
            return e == nullptr;
        }));
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            webrtc::VorlVic* v = vorl_get_video_channel(s32(h));
            if (v) vorl_put_video_channel(s32(h));
            webrtc::VorlVoc* a = vorl_get_audio_channel(s32(h));
            if (a) vorl_put_audio_channel(s32(h));
            return !v && !a;
        }));
    }
}

// A started audio receiver has no engine channel until its first media; its pace task
// asks for one every 10 ms all the same. That is its normal state, not a failure: two
// such receivers over 4 s print at most a few console lines (they printed about 100 a
// second each).
TEST(IdleReceivers, StayQuietWhileTheyWaitForMedia) {
    std::vector<VORL_HANDLE> handles;
    for (int i = 0; i < 2; ++i) {
        const VORL_HANDLE h = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_OPUS);
        ASSERT_NE(h, VORL_INVALID_HANDLE);
        handles.push_back(h);
        vorl_netaddr_t data = LoopbackAddr(testsupport::FreePort()), fb = LoopbackAddr(testsupport::FreePort());
        vorl_netaddr_t any = LoopbackAddr(0, true), any2 = LoopbackAddr(0, true);
        vorl_netaddr_t to = LoopbackAddr(testsupport::FreePort());
        ASSERT_EQ(vorl_set_netparam(h, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        ASSERT_EQ(vorl_set_entry_addr(h, RECV_DATA_CHANNEL, &data, nullptr, &any, 0, 1), VORL_OK);
        ASSERT_EQ(vorl_set_netparam(h, RECV_FB_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        ASSERT_EQ(vorl_set_entry_addr(h, RECV_FB_CHANNEL, &fb, &to, &any2, 1, 1), VORL_OK);
    }
    testsupport::ConsoleCapture console;
    for (VORL_HANDLE h : handles) ASSERT_EQ(vorl_start_recv(h), VORL_OK);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const std::string text = console.text();
    for (VORL_HANDLE h : handles) EXPECT_EQ(vorl_destroy_instance(h), VORL_OK);
    EXPECT_EQ(testsupport::CountOf(text, "[ERRORTR]"), 0u) << text.substr(0, 2000);
    // A pace task the machine runs late says so; that line tells of the machine's load
    // (many test programs at once), not of these receivers.
    size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines += line.find("time gap too long") == std::string::npos;
    EXPECT_LE(lines, 4u) << text.substr(0, 2000);
}

}  // namespace
