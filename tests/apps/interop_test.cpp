// Real peers on loopback. ffmpeg decodes what our send instances send (H.264 type 106 and
// Opus type 120, described by an SDP); our receive instances take what ffmpeg and
// GStreamer payloaders send (H.264, H.265, Opus) and hand the access units and Opus
// packets to the frame callback. FEC and encryption stay off with them: the peers know
// neither. Last, tshark dissects a two-way call of the main job's kind (both media, FEC
// and encryption on) without a malformed packet.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <arpa/inet.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/demo/call.h"
#include "apps/demo/media_source.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "tests/support/pcap_support.h"
#include "tests/support/netaddr.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::LoopbackAddr;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

bool Have(const std::string& check) { return system(("(" + check + ") > /dev/null 2>&1").c_str()) == 0; }

std::string BuildDir() {
    const char* b = getenv("PROJECT_BINARY_DIR");
    return b ? b : ".";
}

// The demo's clip, made once.
std::string Clip() {
    const std::string path = BuildDir() + "/share/vorlane_demo/clip-2mbit.h264";
    const std::string why = demo::MakeClip(path);
    EXPECT_EQ(why, "");
    return path;
}

// The NAL units of an Annex B buffer without start codes, only the coded slices: what a
// payloader carries unchanged (it may add or drop parameter sets and delimiters).
std::vector<Bytes> Slices(const uint8_t* d, size_t n, bool h265) {
    std::vector<Bytes> out;
    size_t i = 0;
    auto start = [&](size_t k) { return k + 3 <= n && d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1; };
    while (i < n && !start(i)) ++i;
    while (i < n) {
        size_t body = i + 3, end = body;
        while (end < n && !start(end)) ++end;
        size_t stop = end;
        while (stop > body && d[stop - 1] == 0) --stop;  // a 4-byte start code's zero, trailing zeros
        if (body < stop) {
            const int type = h265 ? (d[body] >> 1) & 0x3f : d[body] & 0x1f;
            if (h265 ? type < 32 : (type >= 1 && type <= 5)) out.emplace_back(d + body, d + stop);
        }
        i = end;
    }
    return out;
}

// A receive instance on loopback ports whose callback keeps every frame.
struct Receiver {
    VORL_HANDLE h = VORL_INVALID_HANDLE;
    uint16_t port = 0;
    std::mutex lock;
    std::vector<Bytes> frames;
    std::vector<u32> ids;
    std::set<uint16_t> packets;  // sequence numbers the packetizer took

    explicit Receiver(u32 type) {
        port = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
        h = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, type);
        EXPECT_NE(h, VORL_INVALID_HANDLE);
        if (h == VORL_INVALID_HANDLE) return;
        vorl_set_recv_nack(h, FALSE);
        vorl_netaddr_t data = LoopbackAddr(port), fb = LoopbackAddr(uint16_t(port + 1));
        vorl_netaddr_t any = LoopbackAddr(0), any2 = LoopbackAddr(0);
        any.addr.v4addr.sin_addr.s_addr = 0;
        any2.addr.v4addr.sin_addr.s_addr = 0;
        EXPECT_EQ(vorl_set_netparam(h, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        EXPECT_EQ(vorl_set_entry_addr(h, RECV_DATA_CHANNEL, &data, nullptr, &any, 0, 1), VORL_OK);
        EXPECT_EQ(vorl_set_netparam(h, RECV_FB_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        EXPECT_EQ(vorl_set_entry_addr(h, RECV_FB_CHANNEL, &fb, nullptr, &any2, 0, 1), VORL_OK);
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
        r->ids.push_back(f->frame_id);
        r->frames.emplace_back(f->data, f->data + f->data_size);
        return 0;
    }
    static s32 OnPacket(void* ctx, void* packet, s32* len) {
        auto* r = static_cast<Receiver*>(ctx);
        const auto* d = static_cast<const uint8_t*>(packet);
        if (*len >= 12) {
            std::lock_guard<std::mutex> hold(r->lock);
            r->packets.insert(uint16_t(d[2] << 8 | d[3]));
        }
        return VORL_OK;
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return frames.size();
    }
};

// A send instance aimed at a peer's RTP port (RTCP at the next one).
struct Sender {
    VORL_HANDLE h = VORL_INVALID_HANDLE;
    u32 type;
    Sender(u32 media, uint16_t peer) : type(media) {
        h = vorl_create_rt_instance(media, VORL_UNKNOW_MEDIA);
        EXPECT_NE(h, VORL_INVALID_HANDLE);
        if (h == VORL_INVALID_HANDLE) return;
        vorl_set_send_nack(h, FALSE);
        if (media != VORL_MEDIA_OPUS) {
            // Video waits in the shaper, which sends nothing until it has a bandwidth.
            vorl_bw_cfg_t bw{2000000, 4000000, 6000000};
            EXPECT_EQ(vorl_set_send_bandwidth(h, &bw), VORL_OK);
        }
        vorl_netaddr_t data = LoopbackAddr(testsupport::FreePort()), fb = LoopbackAddr(testsupport::FreePort());
        vorl_netaddr_t to = LoopbackAddr(peer), to_fb = LoopbackAddr(uint16_t(peer + 1)), any = LoopbackAddr(0);
        any.addr.v4addr.sin_addr.s_addr = 0;
        EXPECT_EQ(vorl_set_netparam(h, SEND_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        EXPECT_EQ(vorl_set_entry_addr(h, SEND_DATA_CHANNEL, &data, &to, nullptr, 1, 0), VORL_OK);
        EXPECT_EQ(vorl_set_netparam(h, SEND_FB_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
        EXPECT_EQ(vorl_set_entry_addr(h, SEND_FB_CHANNEL, &fb, &to_fb, &any, 1, 1), VORL_OK);
        EXPECT_EQ(vorl_start_send(h), VORL_OK);
    }
    ~Sender() {
        if (h != VORL_INVALID_HANDLE) vorl_destroy_instance(h);
    }
    s32 Send(const Bytes& payload, bool key, u64 capture_ms) {
        vorl_frame_t f{};
        f.media_type = type;
        f.data = const_cast<u8*>(payload.data());
        f.data_size = u32(payload.size());
        f.ext_mem = TRUE;
        f.capture_ms = capture_ms;
        if (type == VORL_MEDIA_OPUS) {
            f.param.audio.pacms = 20;
        } else {
            f.param.video.key_frame = key;
            f.param.video.width = 1280;
            f.param.video.height = 720;
        }
        return vorl_send_frame(h, &f);
    }
};

// The Opus packets that reached the packetizer came out as frames, in order. The voice
// playout may leave out a few to hold its delay, and keeps the last ones back when the
// stream stops.
void ExpectOpusPackets(Receiver* r, size_t sent) {
    std::lock_guard<std::mutex> hold(r->lock);
    EXPECT_GE(r->packets.size(), sent);
    EXPECT_GE(r->frames.size() * 100, r->packets.size() * 85) << r->frames.size() << " of " << r->packets.size();
    for (size_t i = 1; i < r->ids.size(); ++i) EXPECT_GT(r->ids[i], r->ids[i - 1]) << i;
    for (const Bytes& f : r->frames) EXPECT_FALSE(f.empty());
}

// Runs a peer to its end (bounded) and waits for `expect` frames.
void Feed(const std::vector<std::string>& peer, Receiver* r, size_t expect, const std::string& log) {
    const pid_t pid = testsupport::Spawn(peer, log);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testsupport::WaitProcess(pid, std::chrono::seconds(60)), 0) << testsupport::ReadFile(log);
    testsupport::WaitUntil([&] { return r->Count() >= expect; }, std::chrono::seconds(5));
}

// Every delivered frame's slices are one access unit of the clip, in the clip's order;
// `min` of them at least.
void ExpectAccessUnits(Receiver* r, const std::vector<demo::AccessUnit>& clip, bool h265, size_t min) {
    std::map<std::vector<Bytes>, std::vector<size_t>> index;
    for (size_t i = 0; i < clip.size(); ++i) index[Slices(clip[i].bytes.data(), clip[i].bytes.size(), h265)].push_back(i);
    std::lock_guard<std::mutex> hold(r->lock);
    EXPECT_GE(r->frames.size(), min) << r->packets.size() << " RTP packets taken";
    long last = -1;
    size_t matched = 0;
    for (const Bytes& f : r->frames) {
        auto it = index.find(Slices(f.data(), f.size(), h265));
        if (it == index.end()) {
            std::ostringstream nals;
            for (const Bytes& b : Slices(f.data(), f.size(), h265)) nals << " " << b.size() << ":" << int(b[0]);
            ADD_FAILURE() << "a delivered frame of " << f.size() << " bytes is no access unit of the clip:" << nals.str()
                          << " first bytes " << int(f[0]) << " " << int(f[1]) << " " << int(f[2]) << " " << int(f[3]);
            continue;
        }
        ++matched;
        long pos = -1;
        for (size_t i : it->second)
            if (long(i) > last) {
                pos = long(i);
                break;
            }
        EXPECT_GT(pos, last) << "out of order";
        last = pos;
    }
    EXPECT_GE(matched, min);
}

// Two seconds of testsrc coded by `codec` with a key frame every 10 frames, as MP4 (which
// qtdemux splits into access units) and as its access units in Annex B.
void MakeVideo(u32 type, const char* codec, const testsupport::TempDir& dir, std::string* mp4,
               std::vector<demo::AccessUnit>* units) {
    const bool h265 = type == VORL_MEDIA_H265;
    const std::string name = h265 ? "h265" : "h264";
    *mp4 = dir.file(name + ".mp4");
    // hvc1: parameter sets in the sample description, the form rtph265pay takes.
    ASSERT_EQ(testsupport::RunTool({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=size=640x360:rate=30:duration=2", "-c:v", codec, "-bf", "0", "-g", "10",
                                    "-pix_fmt", "yuv420p", "-tag:v", h265 ? "hvc1" : "avc1", *mp4},
                                   dir.file("make.log")),
              0)
        << testsupport::ReadFile(dir.file("make.log"));
    const std::string annexb = dir.file(name + ".es");
    ASSERT_EQ(testsupport::RunTool({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", *mp4, "-c",
                                    "copy", "-bsf:v", h265 ? "hevc_mp4toannexb" : "h264_mp4toannexb", "-f",
                                    h265 ? "hevc" : "h264", annexb},
                                   dir.file("annexb.log")),
              0);
    // Split at every first slice of a picture and at what precedes one.
    const std::string bytes = testsupport::ReadFile(annexb);
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t au_start = 0;
    bool have_slice = false;
    auto start = [&](size_t k) { return k + 3 <= n && d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1; };
    for (size_t i = 0; i < n;) {
        if (!start(i)) {
            ++i;
            continue;
        }
        const size_t body = i + 3;
        if (body + 2 < n) {
            const int nal = h265 ? (d[body] >> 1) & 0x3f : d[body] & 0x1f;
            const bool slice = h265 ? nal < 32 : (nal >= 1 && nal <= 5);
            const bool first = slice && (h265 ? (d[body + 2] & 0x80) : (d[body + 1] & 0x80));
            if (have_slice && (first || !slice)) {
                const size_t cut = i > 0 && d[i - 1] == 0 ? i - 1 : i;
                units->push_back({Bytes(d + au_start, d + cut), false});
                au_start = cut;
                have_slice = false;
            }
            have_slice = have_slice || slice;
        }
        i = body;
    }
    units->push_back({Bytes(d + au_start, d + n), false});
}

class Interop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Have("ffmpeg -hide_banner -encoders | grep -q libx264")) GTEST_SKIP() << "ffmpeg with libx264 is missing";
    }
    testsupport::TempDir dir_;
};

TEST_F(Interop, FfmpegDecodesTheH264AndOpusWeSend) {
    if (!Have("ffmpeg -hide_banner -decoders | grep -q opus")) GTEST_SKIP() << "ffmpeg cannot decode Opus";
    const std::vector<demo::AccessUnit> units = demo::ReadClip(Clip());
    const std::vector<Bytes> opus = demo::OpusTone(50);
    ASSERT_GT(units.size(), 60u);
    ASSERT_EQ(opus.size(), 50u);
    const uint16_t vport = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
    uint16_t aport = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
    while (aport == vport) aport = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
    const std::string sdp = dir_.file("call.sdp");
    testsupport::WriteFile(sdp, "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=vorlane\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=video " + std::to_string(vport) + " RTP/AVP 106\r\n"
                                "a=rtpmap:106 H264/90000\r\na=fmtp:106 packetization-mode=1\r\n"
                                "m=audio " + std::to_string(aport) + " RTP/AVP 120\r\n"
                                "a=rtpmap:120 opus/48000/2\r\n");
    const int frames = 45;
    const std::string out = dir_.file("decoded.crc");
    const pid_t pid = testsupport::Spawn({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning",
                                          "-protocol_whitelist", "file,udp,rtp", "-analyzeduration", "2000000",
                                          "-i", sdp, "-xerror", "-map", "0:v", "-map", "0:a", "-frames:v",
                                          std::to_string(frames), "-f", "framecrc", out},
                                         dir_.file("ffmpeg.log"));
    ASSERT_GT(pid, 0);
    // ffmpeg has bound its ports once it waits for the first packet.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    {
        Sender video(VORL_MEDIA_H264, vport), voice(VORL_MEDIA_OPUS, aport);
        const auto start = Clock::now();
        int status = -2;
        for (int tick = 0; tick < 50 * 8; ++tick) {  // at most 8 s of media, 20 ms a tick
            const u64 ms = 20ull * u64(tick) + 1;
            voice.Send(opus[size_t(tick) % opus.size()], false, ms);
            // 30 fps on a 50 Hz tick: frames 3 in 5 ticks.
            for (int n = tick * 3 / 5; n < (tick + 1) * 3 / 5; ++n)
                video.Send(units[size_t(n) % units.size()].bytes, units[size_t(n) % units.size()].key, ms);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (tick + 1)));
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
        }
        if (status == -2) status = testsupport::WaitProcess(pid, std::chrono::seconds(10));

        EXPECT_EQ(status, 0) << testsupport::ReadFile(dir_.file("ffmpeg.log"));
    }
    // framecrc lists every decoded frame with its stream index: 0 video, 1 audio.
    std::istringstream lines(testsupport::ReadFile(out));
    std::string line;
    int video = 0, audio = 0;
    while (std::getline(lines, line)) {
        video += line.rfind("0,", 0) == 0;
        audio += line.rfind("1,", 0) == 0;
    }
    EXPECT_EQ(video, frames) << testsupport::ReadFile(dir_.file("ffmpeg.log"));
    EXPECT_GT(audio, 10);
}

TEST_F(Interop, FfmpegSendsH264AndOpusThatWeReceive) {
    std::string mp4;
    std::vector<demo::AccessUnit> units;
    ASSERT_NO_FATAL_FAILURE(MakeVideo(VORL_MEDIA_H264, "libx264", dir_, &mp4, &units));
    ASSERT_GE(units.size(), 60u);
    {
        Receiver video(VORL_MEDIA_H264);
        const std::string url = "rtp://127.0.0.1:" + std::to_string(video.port) +
                                "?localrtpport=" + std::to_string(testsupport::FreePort()) + "&pkt_size=1200";
        // Two seconds at their own pace; a key frame every 10 frames bounds what a late
        // packet on a busy machine costs.
        Feed({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-i", mp4, "-c", "copy",
              "-bsf:v", "h264_mp4toannexb", "-payload_type", "106", "-f", "rtp", url},
             &video, 55, dir_.file("ffmpeg-h264.log"));
        ExpectAccessUnits(&video, units, false, 45);
    }
    {
        Receiver voice(VORL_MEDIA_OPUS);
        const std::string url = "rtp://127.0.0.1:" + std::to_string(voice.port) + "?pkt_size=1200";
        Feed({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "libopus", "-frame_duration", "20",
              "-b:a", "32k", "-payload_type", "120", "-f", "rtp", url},
             &voice, 90, dir_.file("ffmpeg-opus.log"));
        ExpectOpusPackets(&voice, 100);
    }
}

TEST_F(Interop, GstreamerPayloadersSendWhatWeReceive) {
    if (!Have("gst-inspect-1.0 rtph264pay && gst-inspect-1.0 rtph265pay && gst-inspect-1.0 rtpopuspay && "
              "gst-inspect-1.0 qtdemux && gst-inspect-1.0 opusenc"))
        GTEST_SKIP() << "GStreamer's payloaders are missing";
    struct Case {
        const char* name;
        u32 type;
        const char* codec;
        const char* pay;
    } cases[] = {{"h264", VORL_MEDIA_H264, "libx264", "rtph264pay"}, {"h265", VORL_MEDIA_H265, "libx265", "rtph265pay"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Have(std::string("ffmpeg -hide_banner -encoders | grep -q ") + c.codec)) continue;
        std::string mp4;
        std::vector<demo::AccessUnit> units;
        ASSERT_NO_FATAL_FAILURE(MakeVideo(c.type, c.codec, dir_, &mp4, &units));
        ASSERT_GE(units.size(), 55u);
        Receiver video(c.type);
        Feed({"gst-launch-1.0", "-q", "filesrc", "location=" + mp4, "!", "qtdemux", "!", c.pay,
              "pt=" + std::to_string(c.type), "config-interval=-1", "mtu=1200", "!", "udpsink", "host=127.0.0.1",
              "port=" + std::to_string(video.port)},
             &video, 55, dir_.file("gst.log"));
        ExpectAccessUnits(&video, units, c.type == VORL_MEDIA_H265, 45);
    }
    Receiver voice(VORL_MEDIA_OPUS);
    Feed({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=100", "samplesperbuffer=960", "!",
          "audio/x-raw,rate=48000,channels=2", "!", "opusenc", "frame-size=20", "!", "rtpopuspay", "pt=120", "!",
          "udpsink", "host=127.0.0.1", "port=" + std::to_string(voice.port)},
         &voice, 85, dir_.file("gst-opus.log"));
    ExpectOpusPackets(&voice, 100);
}

TEST_F(Interop, TsharkReadsATwoWayCallWithFecAndEncryption) {
    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    std::mutex lock;
    std::vector<testsupport::PcapDatagram> wire;
    demo::Options o;
    o.seconds = 3;
    o.loss = 3;
    o.encrypt = true;
    o.clip = Clip();
    o.capture = [&](uint16_t from, uint16_t to, const uint8_t* data, size_t len) {
        std::lock_guard<std::mutex> hold(lock);
        wire.push_back({from, to, Bytes(data, data + len)});
    };
    demo::Options back = o;
    back.seed = 2;
    demo::Api api;
    ASSERT_EQ(api.Load(), "");
    {
        demo::Call there(api, o), here(api, back);
        ASSERT_EQ(there.Setup(), "");
        ASSERT_EQ(here.Setup(), "");
        std::thread other([&] { here.Run(nullptr); });
        there.Run(nullptr);
        other.join();
        for (demo::Call* c : {&there, &here}) {
            EXPECT_GT(c->Total(true).frames_delivered, 30u);
            EXPECT_GT(c->Total(false).frames_delivered, 50u);
        }
        std::vector<std::string> rules;
        for (demo::Call* c : {&there, &here})
            for (auto [port, rtp] : c->EndpointPorts())
                rules.push_back("udp.port==" + std::to_string(port) + (rtp ? ",rtp" : ",rtcp"));
        std::lock_guard<std::mutex> hold(lock);
        ASSERT_GT(wire.size(), 500u);
        // The payload encryption covers the padding too, so its count byte is ciphertext that
        // no outside dissector can read: the capture shows the RTP packets with the P bit
        // cleared, which leaves headers and extension elements to check and payloads opaque.
        int repairs = 0;
        for (auto& d : wire) {
            if (d.payload.size() < 2 || (d.payload[1] >= 200 && d.payload[1] <= 207)) continue;
            d.payload[0] &= ~0x20;
            repairs += (d.payload[1] & 0x7f) == 124;
        }
        EXPECT_GT(repairs, 0) << "FEC repairs on the wire";
        const std::string path = dir_.file("call.pcap");
        ASSERT_TRUE(testsupport::WritePcap(path, wire));
        const std::string decode = testsupport::RunTshark(path, rules);
        ASSERT_FALSE(decode.empty());
        for (const std::string& complaint : testsupport::TsharkComplaints())
            EXPECT_EQ(decode.find(complaint), std::string::npos) << complaint;
        EXPECT_GT(testsupport::CountOf(decode, "Real-Time Transport Protocol"), 500u);
        EXPECT_GT(testsupport::CountOf(decode, "Real-time Transport Control Protocol"), 10u);
    }
}

}  // namespace
