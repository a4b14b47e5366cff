// A sender and a receiver object of the binding over the real-time stack on loopback:
// H.264 frames through the sender's frame Send, and Opus frames (which the sender's
// frame Send refuses: Opus goes out through the raw RTP send) through the core's frame
// send on a second sender object's instance, both reaching receiver objects' frame
// callbacks with their payloads whole; and H.264 sent with a dynamic payload type that
// the receiver maps to the real-time one. Capture hooks put through the console at the
// points the packetizers pass hold every packet on the wire. The library starts as a host
// starts it, with no test layers registered.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "hux/include/hux.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_clock.h"
#include "tests/binding/ombrix_compatible/zav_stream_builder.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"

namespace {

using namespace zavtest;

using Clock = std::chrono::steady_clock;

struct Received {
    u8 type;
    std::string payload;
    BOOL32 key;
    Clock::time_point at;  // when the callback ran
};

struct Sink {
    std::mutex lock;
    std::vector<Received> frames;
    static void Callback(PFRAMEHDR f, uintptr_t ctx) {
        auto* sink = reinterpret_cast<Sink*>(ctx);
        std::lock_guard<std::mutex> guard(sink->lock);
        sink->frames.push_back({f->m_byMediaType, std::string(reinterpret_cast<const char*>(f->m_pData),
                                                              f->m_dwDataSize & 0x7fffffffu),
                                f->m_tVideoParam.m_bKeyFrame, Clock::now()});
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    std::vector<Received> all() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
};

// Annex B H.264: SPS, PPS and an IDR slice, or one non-IDR slice.
std::string H264Frame(bool key, u32 n) { return PatternedH264Frame(key, n, 3000, 900, 7, 0x10); }

// The video channel drops a frame that has waited longer than its maximum delay and goes on
// with the delta frames behind it, which a receiver object delivers with size 0 until it has
// seen a sequence parameter set. A process held up that long on a loaded machine can thus
// cost an exchange its one key frame, and whatever else was waiting.
constexpr auto kMaxVideoDelay = std::chrono::milliseconds(800);

// True when, after some frame was sent, no frame at all was delivered for the channel's
// maximum delay (up to `horizon` for a frame that saw none): long enough for the channel to
// drop what was waiting. An undisturbed exchange delivers a frame every 40 ms.
bool DeliveryStalled(const std::vector<Clock::time_point>& sent_at, const std::vector<Received>& got,
                     Clock::time_point horizon) {
    for (Clock::time_point sent : sent_at) {
        auto next = std::find_if(got.begin(), got.end(), [&](const Received& r) { return r.at >= sent; });
        if ((next == got.end() ? horizon : next->at) - sent >= kMaxVideoDelay) return true;
    }
    return false;
}

// One exchange of H.264 from a camera object and Opus from a microphone object, each to a
// receiver object of its own.
struct Exchange {
    std::vector<std::string> sent_video, sent_audio;
    std::vector<Clock::time_point> video_sent_at;
    std::vector<Received> video, audio;
    TZavSndStatistics camera_stats{};
    bool stalled = false;
};

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir* dir = new testsupport::TempDir;
        setenv("VORL_LOG_DIR", dir->path().c_str(), 1);
    }
    // A sender and a receiver addressed at each other; false when either cannot be built.
    bool Pair(CZavMediaSndImpl* s, CZavMediaRcvImpl* r, u8 type, Sink* sink) {
        if (s->Create(1 << 20, 0, 25, type) != 0) return false;
        if (r->Create(1 << 20, Sink::Callback, reinterpret_cast<uintptr_t>(sink)) != 0) return false;
        uint16_t sp = FreePortPair(), rp = FreePortPair();
        EXPECT_EQ(s->SetNetSndParam(NetParam(V4(sp), V4(sp + 1), {{V4(rp), V4(rp + 1)}})), 0);
        EXPECT_EQ(r->SetNetRcvLocalParam(NetParam(V4(rp), V4(rp + 1), {{V4(sp), V4(sp + 1)}})), 0);
        EXPECT_EQ(r->StartRcv(), 0);
        return true;
    }
    // H.264 at 25 frames/s with a key frame first and Opus at 50 frames/s, for a second; then
    // waits until the receivers hold all but two video frames and half the audio frames, or
    // until video delivery has stalled.
    void RunExchange(Exchange* x) {
        Sink video_sink, audio_sink;
        CZavMediaSndImpl camera, microphone;
        CZavMediaRcvImpl video_rcv, audio_rcv;
        ASSERT_TRUE(Pair(&camera, &video_rcv, VORL_MEDIA_H264, &video_sink));
        ASSERT_TRUE(Pair(&microphone, &audio_rcv, VORL_MEDIA_OPUS, &audio_sink));
        ASSERT_EQ(camera.SetSndInfo(4000000, 25, 3000000), 0);
        ASSERT_EQ(microphone.SetSndInfo(256000, 50, 32000), 0);

        const auto start = Clock::now();
        for (u32 i = 0; i < 50 && Clock::now() - start < std::chrono::seconds(10); ++i) {
            std::string opus(80, static_cast<char>(0x40 + i % 32));
            vorl_frame_t frame = CoreFrame(VORL_MEDIA_OPUS, opus);
            frame.param.audio.pacms = 20;
            ASSERT_EQ(vorl_send_frame(microphone.m_hEntry, &frame), VORL_OK);
            x->sent_audio.push_back(opus);
            if (i % 2 == 0) {
                std::string h264 = H264Frame(i % 25 == 0, i);
                FRAMEHDR f = Frame(VORL_MEDIA_H264, h264);
                f.m_tVideoParam.m_bKeyFrame = i % 25 == 0;
                f.m_tVideoParam.m_wVideoWidth = 640;
                f.m_tVideoParam.m_wVideoHeight = 360;
                x->video_sent_at.push_back(Clock::now());
                ASSERT_EQ(camera.Send(&f), 0);
                x->sent_video.push_back(h264);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        testsupport::WaitUntil(
            [&] {
                return video_sink.count() >= x->sent_video.size() - 2 ||
                       DeliveryStalled(x->video_sent_at, video_sink.all(), Clock::now());
            },
            std::chrono::seconds(10));
        x->video = video_sink.all();
        x->stalled = DeliveryStalled(x->video_sent_at, x->video, Clock::now());
        if (x->stalled) return;
        testsupport::WaitUntil([&] { return audio_sink.count() >= x->sent_audio.size() / 2; },
                               std::chrono::seconds(10));
        x->audio = audio_sink.all();
        ASSERT_EQ(camera.GetStatistics(x->camera_stats), 0);
    }
};

TEST_F(EndToEnd, H264AndOpusReachTheReceiverObjects) {
    // An exchange whose delivery stalled for the channel's maximum delay says nothing about
    // what is checked here (see DeliveryStalled): it is run again, at most three times in all.
    Exchange x;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        x = Exchange{};
        ASSERT_NO_FATAL_FAILURE(RunExchange(&x));
        if (!x.stalled) break;
        std::printf("exchange %d: no video frame delivered for %lld ms, run again\n", attempt,
                    static_cast<long long>(kMaxVideoDelay.count()));
    }
    ASSERT_FALSE(x.stalled) << "video delivery stalled for " << kMaxVideoDelay.count() << " ms in every exchange";
    EXPECT_GE(x.video.size(), x.sent_video.size() - 2);
    EXPECT_GE(x.audio.size(), x.sent_audio.size() / 2);
    ASSERT_FALSE(x.video.empty());
    EXPECT_EQ(x.video[0].type, VORL_MEDIA_H264);
    EXPECT_TRUE(x.video[0].key);
    for (const Received& r : x.video) {
        EXPECT_EQ(r.type, VORL_MEDIA_H264);
        EXPECT_TRUE(std::find(x.sent_video.begin(), x.sent_video.end(), r.payload) != x.sent_video.end())
            << "a delivered frame differs from every frame sent (" << r.payload.size() << " bytes)";
    }
    for (const Received& r : x.audio) {
        EXPECT_EQ(r.type, VORL_MEDIA_OPUS);
        EXPECT_TRUE(std::find(x.sent_audio.begin(), x.sent_audio.end(), r.payload) != x.sent_audio.end());
    }
    EXPECT_EQ(x.camera_stats.m_dwFrameNum, x.sent_video.size());
}

// A peer that sends H.264 with a dynamic payload type of the older stack (97) to a receiver
// that maps it to the real-time type (106): the receive side stays on the real-time stack
// and delivers every frame, with either form of the map (the encrypted stream: the peer
// test, which links the cipher library).
TEST_F(EndToEnd, MappedDynamicTypeDeliversEveryH264Frame) {
    for (bool table : {false, true}) {
        SCOPED_TRACE(table ? "TMapSet" : "pair");
        Sink sink;
        CZavMediaSndImpl camera;
        CZavMediaRcvImpl rcv;
        ASSERT_TRUE(Pair(&camera, &rcv, VORL_MEDIA_H264, &sink));
        ASSERT_EQ(camera.SetSndInfo(4000000, 25, 3000000), 0);
        ASSERT_EQ(camera.SetActivePT(VORL_MEDIA_H264, 97), 0);  // 97 on the wire
        if (table) {
            TMapSet map{};
            map.m_byMapNum = 2;
            map.m_abyMapType[0][0] = 96;  // an entry the stream never uses comes first
            map.m_abyMapType[0][1] = VORL_MEDIA_H264;
            map.m_abyMapType[1][0] = 97;
            map.m_abyMapType[1][1] = VORL_MEDIA_H264;
            ASSERT_EQ(rcv.SetActivePT(map), 0);
        } else {
            ASSERT_EQ(rcv.SetActivePT(97, VORL_MEDIA_H264), 0);
        }
        std::vector<std::string> sent;
        ASSERT_NO_FATAL_FAILURE(SendH264Frames(&camera, 20, &sent));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return sink.count() >= sent.size(); }, std::chrono::seconds(10)))
            << sink.count() << " of " << sent.size() << " frames";
        auto frames = sink.all();
        ASSERT_EQ(frames.size(), sent.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].type, VORL_MEDIA_H264);
            EXPECT_EQ(frames[i].payload, sent[i]) << "frame " << i;
        }
    }
}

// The packets of a capture file of the instance's debug directory: each record's bytes
// (a 172-byte head with the big-endian length first, then the bytes).
std::vector<std::string> Captured(const std::string& name) {
    const std::string data = testsupport::ReadFile(std::string(log_dir) + "/capture/" + name);
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 172 <= data.size()) {
        const auto* head = reinterpret_cast<const u8*>(data.data() + at);
        const size_t len = static_cast<size_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
        if (at + 172 + len > data.size()) break;
        out.push_back(data.substr(at + 172, len));
        at += 172 + len;
    }
    EXPECT_EQ(at, data.size()) << "a record of " << name << " is cut short";
    return out;
}

// The media packets among them: RTP, neither RTCP nor a data keepalive (whose source id
// is 0).
std::vector<std::string> Media(const std::vector<std::string>& packets) {
    std::vector<std::string> out;
    for (const std::string& p : packets) {
        if (p.size() < 12 || (static_cast<u8>(p[0]) >> 6) != 2) continue;
        const u8 b1 = static_cast<u8>(p[1]);
        if ((b1 < 192 || b1 > 223) && p.compare(8, 4, std::string(4, '\0')) != 0) out.push_back(p);
    }
    return out;
}

// The packets in byte order, to compare them whatever order they came in.
std::vector<std::string> Sorted(std::vector<std::string> packets) {
    std::sort(packets.begin(), packets.end());
    return packets;
}

// The same packets in the same order; else the counts and the first difference.
testing::AssertionResult SamePackets(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i] != want[i])
            return testing::AssertionFailure() << "packet " << i << " of " << got.size() << " (" << got[i].size()
                                               << " bytes) differs from the wire's (" << want[i].size() << " bytes of "
                                               << want.size() << ")";
    }
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " packets where the wire had " << want.size();
    return testing::AssertionSuccess();
}

// Capture hooks at the points the packetizers pass themselves, put through the console:
// point 7 of the sender and point 3 of the receiver hold every media packet the sender
// put on the wire (its point 5) and the receiver took off it (its point 1), each once and
// byte for byte, on the real-time packetizer (H.264, Opus) as on the legacy one (G.711).
TEST_F(EndToEnd, CaptureHooksAtThePacketizerPointsHoldEveryPacket) {
    struct Stream {
        const char* name;
        u8 type;
    };
    for (const Stream& c : {Stream{"h264", VORL_MEDIA_H264}, Stream{"opus", VORL_MEDIA_OPUS},
                            Stream{"pcma", VORL_MEDIA_PCMA}}) {
        SCOPED_TRACE(c.name);
        Sink sink;
        CZavMediaSndImpl snd;
        CZavMediaRcvImpl rcv;
        ASSERT_TRUE(Pair(&snd, &rcv, c.type, &sink));
        const bool video = c.type == VORL_MEDIA_H264;
        ASSERT_EQ(snd.SetSndInfo(video ? 4000000 : 256000, video ? 25 : 50, video ? 3000000 : 32000), 0);
        struct Tap {
            VORL_HANDLE handle;
            int point;
            std::string file;
        };
        const std::string n = c.name;
        const Tap taps[] = {{snd.m_hEntry, 7, n + "-snd7"}, {snd.m_hEntry, 5, n + "-snd5"},
                            {rcv.m_hEntry, 3, n + "-rcv3"}, {rcv.m_hEntry, 1, n + "-rcv1"}};
        auto hook = [](const Tap& t, int enable) {
            const std::string line = "qvhf " + std::to_string(t.handle) + ", " + std::to_string(t.point) + ", 1, 0, \"" +
                                     t.file + "\", " + std::to_string(enable);
            testsupport::ConsoleCapture console;
            EXPECT_EQ(HuxRunCommand(line.c_str()), 0) << line;
            EXPECT_EQ(console.text().find("error"), std::string::npos) << line << ": " << console.text();
        };
        for (const Tap& t : taps) hook(t, 1);

        std::vector<std::string> sent;
        if (video) {
            ASSERT_NO_FATAL_FAILURE(SendH264Frames(&snd, 20, &sent));
        } else {
            for (u32 i = 0; i < 20; ++i) {
                std::string bytes(c.type == VORL_MEDIA_OPUS ? 80 : 160, static_cast<char>(0x40 + i));
                vorl_frame_t frame = CoreFrame(c.type, bytes);
                frame.param.audio.pacms = 20;
                ASSERT_EQ(vorl_send_frame(snd.m_hEntry, &frame), VORL_OK);
                sent.push_back(bytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // Every media packet on the wire reached the receiver's point 3.
        auto settled = [&] {
            const size_t wire = Media(Captured(n + "-snd5")).size();
            return wire >= sent.size() && Media(Captured(n + "-rcv1")).size() == wire &&
                   Media(Captured(n + "-rcv3")).size() == wire && Media(Captured(n + "-snd7")).size() == wire;
        };
        EXPECT_TRUE(testsupport::WaitUntil(settled, std::chrono::seconds(10)));
        for (const Tap& t : taps) hook(t, 0);

        const std::vector<std::string> wire = Media(Captured(n + "-snd5"));
        EXPECT_GE(wire.size(), sent.size());
        // The answer to the receiver's round-trip probe leaves from another thread than the
        // frames, so at point 7 it may fall in among them elsewhere than on the wire.
        EXPECT_TRUE(SamePackets(Sorted(Media(Captured(n + "-snd7"))), Sorted(wire))) << "the sender's point 7";
        EXPECT_TRUE(SamePackets(Media(Captured(n + "-rcv1")), wire)) << "the receiver's point 1";
        // The legacy stack's reports (sent every 5 s) pass point 3 as well.
        EXPECT_TRUE(SamePackets(Media(Captured(n + "-rcv3")), wire)) << "the receiver's point 3";
    }
}

}  // namespace
