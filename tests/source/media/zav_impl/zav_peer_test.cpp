// The legacy sender against real peers: an x264 stream made by ffmpeg, sent as Annex B
// frames with payload type 106, decodes with ffmpeg from an SDP; a G.711 A-law stream
// decodes at its duration; our parameter-set readers agree with the encoder's sizes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <string.h>

#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"
#include "tests/support/test_support.h"

extern char** environ;

using namespace zav;

namespace {

bool HaveFfmpeg() { return access("/usr/bin/ffmpeg", X_OK) == 0; }

using testsupport::RunTool;
using testsupport::Spawn;

// True once something has bound UDP `port` on 127.0.0.1.
bool PortTaken(u16 port) {
    // The probe binds the same loopback address itself, so a failed bind is read as taken; when
    // the bind succeeds, the probe holds the port only until close() releases it.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0;
    close(fd);
    return taken;
}

void SendUdp(u16 port, const std::vector<zavtest::ChainPacket>& packets) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (size_t i = 0; i < packets.size(); ++i) {
        sendto(fd, packets[i].bytes.data(), packets[i].bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        if (i % 32 == 31) usleep(2000);  // keeps the receiver's socket buffer from overflowing
    }
    close(fd);
}

// NAL units of an Annex B stream (3- or 4-byte start codes).
std::vector<std::vector<u8>> Nals(const std::string& s) {
    // Each NAL runs from just after one start code to the next start code. Example: 00 00 00 01 67
    // ... 00 00 01 68 matches first at i=1, giving start=4, and the bytes before the second match
    // end that NAL.
    std::vector<std::vector<u8>> out;
    const auto* p = reinterpret_cast<const u8*>(s.data());
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= s.size()) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && p[end - 1] == 0) end--;
                out.emplace_back(p + start, p + end);
            }
            start = i + 3;
            i += 3;
        } else {
            i++;
        }
    }
    // The last NAL runs to the end of the stream untrimmed; bytes before the first start code
    // never reach the output.
    if (start != std::string::npos) out.emplace_back(p + start, p + s.size());
    return out;
}

// Frames as the legacy encoder hands them over: every NAL behind 00 00 00 01, one picture
// (its slice and the parameter sets before it) per frame.
std::vector<std::vector<u8>> AnnexBFrames(const std::vector<std::vector<u8>>& nals) {
    // Starts with one empty frame. Each slice NAL (type 1, or type 5 for IDR) closes the current
    // frame and opens the next, so parameter sets and other NALs gather in front of the slice that
    // follows them.
    std::vector<std::vector<u8>> frames(1);
    for (const auto& nal : nals) {
        for (u8 b : {u8{0}, u8{0}, u8{0}, u8{1}}) frames.back().push_back(b);
        frames.back().insert(frames.back().end(), nal.begin(), nal.end());
        const u8 type = nal[0] & 0x1F;
        if (type == 1 || type == 5) frames.emplace_back();
    }
    // The frame opened after the last slice is always empty and is dropped here; the caller's
    // check for 60 frames from 60 pictures expects one slice per picture.
    frames.pop_back();
    return frames;
}

// Only the session lines shared by both SDPs are built here; callers append the media type, the
// port and the attributes, and ffmpeg listens on the port from that m= line.
std::string Sdp(const char* media) {
    return std::string("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=legacy\nc=IN IP4 127.0.0.1\nt=0 0\n") + "m=" + media;
}

// Starts ffmpeg on the SDP, waits until it listens, sends, and returns its exit code.
int DecodeOnce(const testsupport::TempDir& dir, u16 port, const std::string& sdp, const std::vector<std::string>& output,
               const std::vector<zavtest::ChainPacket>& packets) {
    // The SDP is written again on each attempt, because its port changes between attempts.
    testsupport::WriteFile(dir.file("in.sdp"), sdp);
    // -xerror makes ffmpeg stop with a nonzero exit on a decoding error, so bad packetization
    // shows in the return value; the short -analyzeduration limits how long it probes the input.
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-protocol_whitelist",
                                     "file,udp,rtp", "-analyzeduration", "500000", "-xerror", "-i", dir.file("in.sdp")};
    args.insert(args.end(), output.begin(), output.end());
    const pid_t pid = Spawn(args, dir.file("ffmpeg.log"));
    if (pid < 0) return -1;
    // Datagrams sent before ffmpeg binds would be lost, so sending waits until the port is taken;
    // on timeout the process gets only 1 ms in WaitProcess, and -1 is returned.
    if (!testsupport::WaitUntil([&] { return PortTaken(port); }, std::chrono::seconds(20))) {
        testsupport::WaitProcess(pid, std::chrono::milliseconds(1));
        return -1;
    }
    SendUdp(port, packets);
    return testsupport::WaitProcess(pid, std::chrono::seconds(30));
}

// ffmpeg listens on a port found free a moment earlier; another test may take it in
// between (ffmpeg then fails to bind), so a few fresh ports are tried.
int DecodeWithFfmpeg(const testsupport::TempDir& dir, const std::function<std::string(u16)>& sdp_for,
                     const std::vector<std::string>& output, const std::vector<zavtest::ChainPacket>& packets) {
    int ret = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const u16 port = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
        ret = DecodeOnce(dir, port, sdp_for(port), output, packets);
        // Only a bind failure found in the log leads to another try with a new port; success or
        // any other failure ends the loop, so at most three attempts are made.
        if (ret == 0 || testsupport::ReadFile(dir.file("ffmpeg.log")).find("bind failed") == std::string::npos) break;
    }
    return ret;
}

}  // namespace

TEST(ZavPeer, X264StreamDecodesFromOurPackets) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    testsupport::TempDir dir;
    // Baseline profile with -bf 0 keeps decode order equal to display order, and -g 30 puts an IDR
    // picture into the 60 frames.
    ASSERT_EQ(RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                   "testsrc=size=176x144:rate=25", "-frames:v", "60", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline",
                   "-threads", "1", "-g", "30", "-bf", "0", "-f", "h264", dir.file("in.264")},
                  dir.file("enc.log")),
              0)
        << testsupport::ReadFile(dir.file("enc.log"));
    const auto nals = Nals(testsupport::ReadFile(dir.file("in.264")));
    // The count must exceed 60 because the parameter sets, and any other non-slice NALs, come on
    // top of the 60 slices.
    ASSERT_GT(nals.size(), 60u);
    // Our parameter-set reader agrees with the encoder.
    TZavH264Header info{};
    // The same struct is passed for every NAL, and the fields are checked only after the whole
    // stream has been parsed.
    for (const auto& nal : nals) ParseH264RtpHead(const_cast<u8*>(nal.data()), static_cast<s32>(nal.size()), &info);
    EXPECT_TRUE(info.m_bIsValidSPS);
    EXPECT_TRUE(info.m_bIsValidPPS);
    EXPECT_EQ(info.m_wWidth, 176);
    EXPECT_EQ(info.m_wHeight, 144);
    EXPECT_TRUE(info.m_bIsKeyFrame);

    zavtest::FakeTicks ticks;
    zavtest::TestChain chain;
    CZavNetSnd snd;
    // Payload type 106 has to match the m= line and the rtpmap in the SDP built below, or ffmpeg
    // would not map the packets to H.264.
    ASSERT_EQ(snd.Create(kMaxFrameSize, 2000000, 25, 106, 0x2640), 0);
    // Packets collect in the test chain rather than going to a socket; they are replayed to ffmpeg
    // over UDP only after all frames are sent.
    snd.GetRtp()->SetTransport(chain.media());
    auto frames = AnnexBFrames(nals);
    ASSERT_EQ(frames.size(), 60u);
    for (auto& f : frames) {
        FRAMEHDR h{};
        h.m_byMediaType = 106;
        h.m_pData = f.data();
        h.m_dwDataSize = static_cast<u32>(f.size());
        ASSERT_EQ(snd.Send(&h, TRUE), 0);
    }
    snd.GetRtp()->SetTransport(nullptr);
    // packetization-mode=1 lets the depacketizer accept fragmented and aggregated NAL units, not
    // only packets that carry a single NAL.
    auto sdp = [](u16 port) {
        return Sdp("video ") + std::to_string(port) +
               " RTP/AVP 106\na=rtpmap:106 H264/90000\na=fmtp:106 packetization-mode=1\n";
    };
    // Only 50 of the 60 frames are asked for; framecrc writes one line per decoded frame into
    // out.crc.
    EXPECT_EQ(DecodeWithFfmpeg(dir, sdp, {"-frames:v", "50", "-f", "framecrc", dir.file("out.crc")}, chain.take()),
              0)
        << testsupport::ReadFile(dir.file("ffmpeg.log"));
    // Each frame line of framecrc starts with the stream index 0 and a comma, so counting "0,"
    // gives at least the number of frames; it is a lower bound because the text may also match
    // elsewhere.
    EXPECT_GE(testsupport::CountOf(testsupport::ReadFile(dir.file("out.crc")), "0,"), 50u)
        << testsupport::ReadFile(dir.file("out.crc"));
}

TEST(ZavPeer, G711ALawDecodesAtItsDuration) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
    testsupport::TempDir dir;
    // Two seconds at 8000 Hz, with one A-law byte per sample, gives the 16000 bytes checked below.
    ASSERT_EQ(RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                   "sine=frequency=1000:sample_rate=8000:duration=2", "-ac", "1", "-c:a", "pcm_alaw", "-f", "alaw",
                   dir.file("in.al")},
                  dir.file("enc.log")),
              0);
    const std::string pcm = testsupport::ReadFile(dir.file("in.al"));
    ASSERT_EQ(pcm.size(), 16000u);
    zavtest::FakeTicks ticks;
    zavtest::TestChain chain;
    CZavNetSnd snd;
    // Payload type 8 is the static RTP type for PCMA and matches rtpmap:8 in the SDP.
    ASSERT_EQ(snd.Create(kMaxFrameSize, 64000, 50, 8, 0xA1A1), 0);
    snd.GetRtp()->SetTransport(chain.media());
    // 160 bytes is 20 ms at 8000 Hz, so the loop sends 100 frames; the exact size check above
    // keeps at+160 within the string.
    for (size_t at = 0; at < pcm.size(); at += 160) {
        std::vector<u8> frame(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + 160));
        FRAMEHDR h{};
        h.m_byMediaType = 8;
        h.m_pData = frame.data();
        h.m_dwDataSize = 160;
        ASSERT_EQ(snd.Send(&h, TRUE), 0);
    }
    snd.GetRtp()->SetTransport(nullptr);
    auto sdp = [](u16 port) { return Sdp("audio ") + std::to_string(port) + " RTP/AVP 8\na=rtpmap:8 PCMA/8000\n"; };
    // One second of stream time: the step of 160 per frame of 160 bytes gives 8000 samples.
    EXPECT_EQ(DecodeWithFfmpeg(dir, sdp, {"-t", "1", "-f", "s16le", dir.file("out.raw")}, chain.take()), 0)
        << testsupport::ReadFile(dir.file("ffmpeg.log"));
    // s16le output has two bytes per sample, and the tolerance of 160 samples is one frame of
    // input.
    const size_t samples = testsupport::ReadFile(dir.file("out.raw")).size() / 2;
    EXPECT_NEAR(static_cast<double>(samples), 8000.0, 160.0);
}

namespace {

// Pictures of a raw H.261 or H.263 stream: each begins at a byte-aligned picture start
// code (20 bits 0x00010 for H.261, 22 bits 0x20 for H.263), as ffmpeg writes them.
std::vector<std::vector<u8>> Pictures(const std::string& s, bool h263) {
    // Every byte offset is tested, so start codes are found only at byte alignment. H.263 needs 00
    // 00 followed by a byte whose top six bits are 100000; H.261 needs 00 01 followed by a zero
    // top nibble.
    std::vector<size_t> starts;
    const auto* p = reinterpret_cast<const u8*>(s.data());
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        const bool psc = h263 ? (p[i] == 0 && p[i + 1] == 0 && (p[i + 2] & 0xFC) == 0x80)
                              : (p[i] == 0 && p[i + 1] == 1 && (p[i + 2] & 0xF0) == 0x00);
        if (psc) starts.push_back(i);
    }
    std::vector<std::vector<u8>> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each picture runs to the next start code or to the end of the stream, and any bytes
        // before the first start code are dropped.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        out.emplace_back(p + starts[k], p + end);
    }
    return out;
}

// A frame with a one-packet prefix (H.261: 388 bytes, H.263: 3076) and its bitstream.
std::vector<u8> PrefixedFrame(const std::vector<u8>& picture, bool h263, u32 header) {
    const size_t prefix = h263 ? kH263PrefixLen : kH261PrefixLen;
    // The prefix is zero-filled, so every field not written below stays zero; put copies each u32
    // in host byte order.
    std::vector<u8> f(prefix, 0);
    auto put = [&](size_t at, u32 v) { memcpy(&f[at], &v, 4); };
    // The first word is 1 in both layouts. The H.263 layout has the header at offset 8 and the
    // picture length at 20; the H.261 layout has the header at 4 and the length at 12.
    put(0, 1);
    if (h263) {
        put(4, 0);  // mode A
        put(8, header);
        put(16, 0);
        put(20, static_cast<u32>(picture.size()));
    } else {
        put(4, header);
        put(8, 0);
        put(12, static_cast<u32>(picture.size()));
    }
    f.insert(f.end(), picture.begin(), picture.end());
    return f;
}

// Decodes RTP from `port` with GStreamer until `count` packets arrived; the raw pictures go
// to out.yuv. The exit code of gst-launch.
int DecodeWithGst(const testsupport::TempDir& dir, u16 port, const std::string& caps, const std::string& chain,
                  const std::vector<zavtest::ChainPacket>& packets) {
    // num-buffers makes udpsrc end the stream after as many buffers as there are packets, so
    // gst-launch exits by itself once all datagrams have arrived.
    std::vector<std::string> args = {"gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(port),
                                     "num-buffers=" + std::to_string(packets.size()), "caps=" + caps, "!"};
    std::string rest = chain + " ! filesink location=" + dir.file("out.yuv");
    size_t at = 0;
    // The element chain is split at single spaces into separate arguments, so each "!" and each
    // property becomes its own argv entry.
    while (at < rest.size()) {
        const size_t sp = rest.find(' ', at);
        args.push_back(rest.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
        if (sp == std::string::npos) break;
        at = sp + 1;
    }
    const pid_t pid = Spawn(args, dir.file("gst.log"));
    if (pid < 0) return -1;
    if (!testsupport::WaitUntil([&] { return PortTaken(port); }, std::chrono::seconds(20))) {
        testsupport::WaitProcess(pid, std::chrono::milliseconds(1));
        return -1;
    }
    SendUdp(port, packets);
    return testsupport::WaitProcess(pid, std::chrono::seconds(30));
}

bool HaveGstDecoder(const char* name) {
    // gst-inspect-1.0 exits with 0 only when it finds the element; its output is discarded.
    const std::string cmd = std::string("gst-inspect-1.0 ") + name + " > /dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

}  // namespace

TEST(ZavPeer, H261AndH263FramesDecodeWithGstreamer) {
    if (!HaveFfmpeg() || !HaveGstDecoder("avdec_h263") || !HaveGstDecoder("avdec_h261")) GTEST_SKIP() << "no decoders";
    struct Row {
        const char* codec;
        bool h263;
        u8 type;
        const char* caps;
        const char* chain;
    } rows[] = {
        {"h261", false, 31, "application/x-rtp,media=video,clock-rate=90000,encoding-name=H261,payload=31",
         "rtph261depay ! avdec_h261"},
        {"h263", true, 34, "application/x-rtp,media=video,clock-rate=90000,encoding-name=H263,payload=34",
         "rtph263depay ! avdec_h263"},
    };
    for (const Row& r : rows) {
        testsupport::TempDir dir;
        // -q:v 31 is the coarsest quantizer for these codecs, which keeps each QCIF picture small
        // for the one-packet check below.
        ASSERT_EQ(RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                           "smptebars=size=176x144:rate=25", "-frames:v", "20", "-pix_fmt", "yuv420p", "-c:v", r.codec,
                           "-q:v", "31", "-g", "10", "-f", r.codec, dir.file("in.bit")},
                          dir.file("enc.log")),
                  0)
            << r.codec << testsupport::ReadFile(dir.file("enc.log"));
        const auto pictures = Pictures(testsupport::ReadFile(dir.file("in.bit")), r.h263);
        ASSERT_EQ(pictures.size(), 20u) << r.codec;
        zavtest::FakeTicks ticks;
        zavtest::TestChain chain;
        CZavNetSnd snd;
        // 31 and 34 are the static RTP payload types for H.261 and H.263, matching the payload
        // field in each row's caps.
        ASSERT_EQ(snd.Create(kMaxFrameSize, 2000000, 25, r.type, 0x2610), 0);
        snd.GetRtp()->SetTransport(chain.media());
        for (const auto& pic : pictures) {
            ASSERT_LE(pic.size(), 1440u) << r.codec << ": one packet per picture";
            u32 header;
            if (r.h263) {
                TH263DecFrameHeader info{};
                ASSERT_TRUE(Stdh263_GetH263PicInfo(const_cast<u8*>(pic.data()), static_cast<s32>(pic.size()), &info));
                // For example, a picture with nonzero s16PictureType gives 0x400000 | 0x100000 =
                // 0x500000; otherwise the header is 0x400000.
                header = 2u << 21 | (info.s16PictureType ? 1u << 20 : 0);  // SRC QCIF, I = inter
            } else {
                // 1u << 24 is 0x01000000, and no other header bit is set.
                header = 1u << 24;  // V: motion vectors may be used; the packet starts at the picture
            }
            auto frame = PrefixedFrame(pic, r.h263, header);
            FRAMEHDR h{};
            h.m_byMediaType = r.type;
            h.m_pData = frame.data();
            h.m_dwDataSize = static_cast<u32>(frame.size());
            ASSERT_EQ(snd.Send(&h, TRUE), 0) << r.codec;
        }
        snd.GetRtp()->SetTransport(nullptr);
        const auto packets = chain.take();
        // Twenty packets for twenty pictures confirms that each frame was sent as exactly one
        // packet.
        ASSERT_EQ(packets.size(), 20u);
        const u16 port = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
        EXPECT_EQ(DecodeWithGst(dir, port, r.caps, r.chain, packets), 0)
            << r.codec << testsupport::ReadFile(dir.file("gst.log"));
        const size_t bytes = testsupport::ReadFile(dir.file("out.yuv")).size();
        // One QCIF I420 picture is 176*144*3/2 = 38016 bytes, so at least 19 of the 20 pictures,
        // 722304 bytes, must reach out.yuv.
        EXPECT_GE(bytes, 19u * 176 * 144 * 3 / 2) << r.codec << testsupport::ReadFile(dir.file("gst.log"));
    }
}
