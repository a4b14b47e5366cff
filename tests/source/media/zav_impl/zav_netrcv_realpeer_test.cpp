// The legacy receiver against real senders over loopback UDP: H.263 from GStreamer's
// rtph263pay and from ffmpeg's RFC 2190 packetizer, H.261 and G.711 A-law from ffmpeg.
// A small pump in the test hands every datagram to the receiver's RTP session; the frames
// delivered, written to a file, must decode with `ffmpeg -xerror`. The legacy sender's
// MPEG-4 frames reach a receiver with its relay started, which forwards nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source/media/zav_impl/zav_netrcv.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "tests/source/media/zav_impl/zav_test_chain.h"
#include "tests/support/test_support.h"

extern char** environ;

using namespace zav;

namespace {

bool Have(const char* path) { return access(path, X_OK) == 0; }

using testsupport::Spawn;

int Bind(u16 port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Asks for a 4 MiB receive buffer so that a paced sender's bursts queue in the kernel while
    // the pump thread is busy inside DealData; the result is ignored, and Linux may grant less
    // than asked.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // On a failed bind the socket is closed and -1 returned, so callers only ever hold bound
    // descriptors or -1.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A receiver fed from a UDP socket pair (RTP, and RTCP which is only drained).
class Pump {
public:
    // The receiver is created with OnFrame as its callback and this object as the context, then
    // started before any socket exists. The loop then tries up to 20 free ports for an RTP socket
    // on port and an RTCP socket on port+1.
    explicit Pump(u32 maxFrame) {
        EXPECT_EQ(rcv_.Create(maxFrame, &Pump::OnFrame, reinterpret_cast<uintptr_t>(this), 0x7777), 0);
        rcv_.StartRcv();
        for (int tries = 0; tries < 20 && rtp_ < 0; ++tries) {
            const u16 port = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
            rtp_ = Bind(port);
            rtcp_ = rtp_ >= 0 ? Bind(static_cast<u16>(port + 1)) : -1;
            // When only the RTP half bound, it is closed and rtp_ reset so that the loop tries
            // another pair instead of keeping a lone socket.
            if (rtcp_ < 0 && rtp_ >= 0) {
                close(rtp_);
                rtp_ = -1;
            } else {
                port_ = port;
            }
        }
    }
    ~Pump() {
        if (rtp_ >= 0) close(rtp_);
        if (rtcp_ >= 0) close(rtcp_);
    }
    u16 port() const { return port_; }

    // Runs the sender to its end, feeding every datagram, then drains what is left.
    int Run(const std::vector<std::string>& args, const std::string& log) {
        // Shared with the pump thread, which reads it while this thread sets it, hence atomic.
        std::atomic<bool> done{false};
        // The lambda captures by reference; done, rcv_ and the sockets all outlive it because
        // t.join() runs before Run returns.
        std::thread t([&] {
            std::vector<u8> buf(65536);
            // Counts consecutive 100 ms polls with no traffic and resets on any datagram, so exit
            // waits for a quiet second after the sender ends.
            int idle = 0;
            // Bounded: stops after 1 s without traffic once the sender has exited, or
            // after 60 s in any case.
            for (int i = 0; i < 60000 && !(done && idle >= 10); ++i) {
                pollfd p[2] = {{rtp_, POLLIN, 0}, {rtcp_, POLLIN, 0}};
                // A timeout and a poll error both count as idle rather than ending the loop.
                if (poll(p, 2, 100) <= 0) {
                    idle++;
                    continue;
                }
                idle = 0;
                // RTCP is read only so that its socket buffer never fills; the reports themselves
                // are dropped.
                if (p[1].revents & POLLIN) (void)recv(rtcp_, buf.data(), buf.size(), 0);
                if (p[0].revents & POLLIN) {
                    const ssize_t n = recv(rtp_, buf.data(), buf.size(), 0);
                    if (n > 0) {
                        packets_++;
                        // The source is given as loopback with port 0, because recv does not
                        // report the sender's real address.
                        rcv_.GetRtp()->DealData(buf.data(), static_cast<s32>(n), TAddr{htonl(INADDR_LOOPBACK), 0}, FALSE);
                    }
                }
            }
        });
        // The sockets were bound in the constructor, so datagrams sent before the thread's first
        // poll wait in the kernel buffer rather than being lost.
        const pid_t pid = Spawn(args, log);
        // A failed spawn gives -1; otherwise the sender's exit status as reported by WaitProcess
        // within 60 s.
        const int rc = pid < 0 ? -1 : testsupport::WaitProcess(pid, std::chrono::seconds(60));
        // From here the thread stops after ten idle polls, so packets still queued after the
        // sender exits are still fed.
        done = true;
        t.join();
        return rc;
    }

    static void OnFrame(PFRAMEHDR f, uintptr_t ctx) {
        auto* self = reinterpret_cast<Pump*>(ctx);
        std::lock_guard<std::mutex> lock(self->lock_);
        // Empty frames are counted apart and never appended, so bytes_ holds only payload and can
        // be written out as a raw elementary stream.
        if (f->m_dwDataSize == 0) {
            self->empty_++;
            return;
        }
        self->types_.push_back(f->m_byMediaType);
        self->bytes_.insert(self->bytes_.end(), f->m_pData, f->m_pData + f->m_dwDataSize);
        self->frames_++;
        // Width is kept only for the H.261 and H.263 types 31 and 34, and each such frame
        // overwrites it, so it shows the last picture's size.
        if (f->m_byMediaType == 31 || f->m_byMediaType == 34) self->width_ = f->m_tVideoParam.m_wVideoWidth;
    }

    size_t frames() const { return frames_; }
    size_t empty() const { return empty_; }
    size_t packets() const { return packets_; }
    u16 width() const { return width_; }
    const std::vector<u8>& bytes() const { return bytes_; }
    const std::vector<u8>& types() const { return types_; }
    TZavRcvStatistics Stats() {
        TZavRcvStatistics s{};
        rcv_.GetStatistics(s);
        return s;
    }

private:
    CZavNetRcv rcv_;
    int rtp_ = -1, rtcp_ = -1;
    u16 port_ = 0;
    std::mutex lock_;
    std::vector<u8> bytes_;
    std::vector<u8> types_;
    size_t frames_ = 0, empty_ = 0;
    // Atomic because the pump thread increments it; it only appears in failure messages.
    std::atomic<size_t> packets_{0};
    u16 width_ = 0;
};

void WriteBytes(const std::string& path, const std::vector<u8>& b) {
    // Opened in binary mode so the payload bytes reach the file unchanged.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Decodes the file strictly; returns ffmpeg's exit code.
int Decode(const testsupport::TempDir& dir, const std::vector<std::string>& input) {
    // -xerror makes ffmpeg exit non-zero on the first decode error, and the null output at the end
    // discards the pictures, so only the exit code matters.
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-xerror"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-f", "null", "-"});
    const pid_t pid = Spawn(args, dir.file("decode.log"));
    return pid < 0 ? -1 : testsupport::WaitProcess(pid, std::chrono::seconds(60));
}

std::vector<std::string> FfmpegVideo(const char* codec, const char* size, u16 port, bool rfc2190) {
    // Streams 2 s of test pattern paced in real time (-re) at 25 fps, which is 50 pictures, with a
    // keyframe every 10 and 300 kb/s. The pkt_size in the URL caps each RTP datagram at 1200
    // bytes.
    std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                                  std::string("testsrc=size=") + size + ":rate=25", "-t", "2", "-c:v", codec, "-g", "10",
                                  "-b:v", "300k", "-f", "rtp"};
    // Switches ffmpeg's H.263 RTP output from its default RFC 4629 format to the RFC 2190 format.
    if (rfc2190) a.insert(a.end(), {"-rtpflags", "rfc2190"});
    // ffmpeg calls its H.261 packetizer experimental; its GOBs fit the packets here.
    if (std::string(codec) == "h261") a.insert(a.end(), {"-f_strict", "experimental"});
    a.push_back("rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1200");
    return a;
}

}  // namespace

TEST(ZavNetRcvRealPeer, H263FromFfmpegRfc2190Decodes) {
    if (!Have("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg not available";
    testsupport::TempDir dir;
    Pump pump(kMaxFrameSize);
    ASSERT_NE(pump.port(), 0);
    ASSERT_EQ(pump.Run(FfmpegVideo("h263", "352x288", pump.port(), true), dir.file("send.log")), 0)
        << testsupport::ReadFile(dir.file("send.log"));
    // 50 pictures are sent; the lower bound of 40 leaves room for a last frame still waiting for
    // its successor.
    EXPECT_GE(pump.frames(), 40u) << pump.packets() << " packets";
    // A CIF stream, so the width read from the picture header must be 352.
    EXPECT_EQ(pump.width(), 352);
    WriteBytes(dir.file("out.h263"), pump.bytes());
    EXPECT_EQ(Decode(dir, {"-f", "h263", "-i", dir.file("out.h263")}), 0) << testsupport::ReadFile(dir.file("decode.log"));
}

TEST(ZavNetRcvRealPeer, H263FromGstreamerDecodes) {
    if (!Have("/usr/bin/gst-launch-1.0") || !Have("/usr/bin/ffmpeg")) GTEST_SKIP() << "GStreamer or ffmpeg not available";
    testsupport::TempDir dir;
    Pump pump(kMaxFrameSize);
    ASSERT_NE(pump.port(), 0);
    // Fifty CIF pictures at 25 fps, encoded at 300 kb/s, packetized by rtph263pay into RTP of at
    // most 1000 bytes and sent to the pump's port.
    const std::vector<std::string> gst = {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=50", "!",
                                          "video/x-raw,width=352,height=288,framerate=25/1", "!", "avenc_h263",
                                          "bitrate=300000", "!", "rtph263pay", "mtu=1000", "!", "udpsink",
                                          "host=127.0.0.1", "port=" + std::to_string(pump.port())};
    const int rc = pump.Run(gst, dir.file("send.log"));
    // A missing GStreamer plugin shows as "no element" in the log and skips the test instead of
    // failing it.
    if (rc != 0 && testsupport::ReadFile(dir.file("send.log")).find("no element") != std::string::npos)
        GTEST_SKIP() << "GStreamer elements missing";
    ASSERT_EQ(rc, 0) << testsupport::ReadFile(dir.file("send.log"));
    EXPECT_GE(pump.frames(), 40u) << pump.packets() << " packets";
    WriteBytes(dir.file("out.h263"), pump.bytes());
    EXPECT_EQ(Decode(dir, {"-f", "h263", "-i", dir.file("out.h263")}), 0) << testsupport::ReadFile(dir.file("decode.log"));
}

TEST(ZavNetRcvRealPeer, H261FromFfmpegDecodes) {
    if (!Have("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg not available";
    testsupport::TempDir dir;
    Pump pump(kMaxFrameSize);
    ASSERT_NE(pump.port(), 0);
    ASSERT_EQ(pump.Run(FfmpegVideo("h261", "352x288", pump.port(), false), dir.file("send.log")), 0)
        << testsupport::ReadFile(dir.file("send.log"));
    EXPECT_GE(pump.frames(), 40u) << pump.packets() << " packets";
    EXPECT_EQ(pump.width(), 352);
    ASSERT_FALSE(pump.types().empty());
    // 31 is the static RTP payload type for H.261.
    EXPECT_EQ(pump.types()[0], 31);
    WriteBytes(dir.file("out.h261"), pump.bytes());
    EXPECT_EQ(Decode(dir, {"-f", "h261", "-i", dir.file("out.h261")}), 0) << testsupport::ReadFile(dir.file("decode.log"));
}

TEST(ZavNetRcvRealPeer, AlawFromFfmpegDecodes) {
    if (!Have("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg not available";
    testsupport::TempDir dir;
    // Audio frames are small, so a frame buffer of 8192 bytes is enough.
    Pump pump(8192);
    ASSERT_NE(pump.port(), 0);
    // Two seconds of a 440 Hz tone, 8 kHz mono, coded as G.711 A-law in RTP.
    const std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi",
                                           "-i", "sine=frequency=440:sample_rate=8000:duration=2", "-ac", "1", "-c:a",
                                           "pcm_alaw", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(pump.port())};
    ASSERT_EQ(pump.Run(args, dir.file("send.log")), 0) << testsupport::ReadFile(dir.file("send.log"));
    // 2 s of 8 kHz samples, all but the packet still waiting for its successor.
    EXPECT_GE(pump.bytes().size(), 15000u);
    ASSERT_FALSE(pump.types().empty());
    // 8 is the static RTP payload type for PCMA.
    EXPECT_EQ(pump.types()[0], 8);
    WriteBytes(dir.file("out.alaw"), pump.bytes());
    // Raw A-law has no header, so the sample rate and channel count must be passed to the decoder.
    EXPECT_EQ(Decode(dir, {"-f", "alaw", "-ar", "8000", "-ac", "1", "-i", dir.file("out.alaw")}), 0)
        << testsupport::ReadFile(dir.file("decode.log"));
}

namespace {

// Waits up to `ms` for one datagram on `fd`; its length, or -1.
ssize_t RecvWithin(int fd, std::vector<u8>& buf, int ms) {
    pollfd p{fd, POLLIN, 0};
    // On a timeout or poll error nothing is read and -1 is returned.
    if (poll(&p, 1, ms) <= 0) return -1;
    return recv(fd, buf.data(), buf.size(), 0);
}

std::vector<u8> Filler(size_t n, u8 seed) {
    // Each seed gives a distinct byte pattern, so frames that are swapped or mixed fail the
    // comparison.
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + i * 13);
    return v;
}

}  // namespace

// The relay socket has no transport, so a started relay forwards nothing: the frames
// still arrive and the relay's address gets no datagram.
TEST(ZavNetRcvRealPeer, RelayStartedReceiverDeliversAndForwardsNothing) {
    const u16 rtpPort = testsupport::FreePort(AF_INET, SOCK_DGRAM);
    const u16 relayPort = testsupport::FreePort(AF_INET, SOCK_DGRAM);
    const int rtp = Bind(rtpPort);
    const int relay = Bind(relayPort);
    ASSERT_GE(rtp, 0);
    ASSERT_GE(relay, 0);
    // An unbound socket that carries the sender's packets over real loopback UDP to the receiver's
    // port.
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(rtpPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    zavtest::TestChain chain;
    CZavNetSnd snd;
    // The sender's RTP transport is the test chain, so its packets are captured in memory and
    // forwarded by hand.
    ASSERT_EQ(snd.Create(kMaxFrameSize, 2000000, 25, 97, 0x5EED), 0);
    snd.GetRtp()->SetTransport(chain.media());
    struct Sink {
        std::vector<std::vector<u8>> frames;
        static void OnFrame(PFRAMEHDR f, uintptr_t ctx) {
            reinterpret_cast<Sink*>(ctx)->frames.emplace_back(f->m_pData, f->m_pData + f->m_dwDataSize);
        }
    } sink;
    CZavNetRcv rcv;
    ASSERT_EQ(rcv.Create(kMaxFrameSize, &Sink::OnFrame, reinterpret_cast<uintptr_t>(&sink), 0x7777), 0);
    rcv.StartRcv();
    // Points the relay at relayPort on loopback; RelayRunning is static, so the relay state
    // belongs to the class rather than this receiver.
    ASSERT_EQ(rcv.RelayRtpStart(htonl(INADDR_LOOPBACK), relayPort), 0);
    ASSERT_TRUE(CZavNetRcv::RelayRunning());

    std::vector<std::vector<u8>> sent;
    std::vector<u8> buf(65536);
    for (int i = 0; i < 10; ++i) {
        // Sizes grow from 1000 to 7300 bytes, so most frames span several RTP packets.
        sent.push_back(Filler(1000 + 700 * static_cast<size_t>(i), static_cast<u8>(i)));
        FRAMEHDR f{};
        f.m_byMediaType = 97;
        f.m_pData = sent.back().data();
        f.m_dwDataSize = static_cast<u32>(sent.back().size());
        f.m_tVideoParam.m_bKeyFrame = i == 0;
        f.m_tVideoParam.m_wVideoWidth = 352;
        f.m_tVideoParam.m_wVideoHeight = 288;
        ASSERT_EQ(snd.Send(&f, TRUE), 0);
        // Each packet crosses loopback and is read back before the next is sent, keeping the order
        // the sender produced.
        for (const auto& p : chain.take()) {
            ASSERT_EQ(sendto(out, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                      static_cast<ssize_t>(p.bytes.size()));
            const ssize_t n = RecvWithin(rtp, buf, 2000);
            ASSERT_GT(n, 0);
            rcv.GetRtp()->DealData(buf.data(), static_cast<s32>(n), TAddr{htonl(INADDR_LOOPBACK), 0}, FALSE);
        }
    }
    // Every frame must arrive whole and in order, the last one included.
    EXPECT_EQ(sink.frames, sent);
    // 300 ms of silence on the relay socket shows that nothing was forwarded.
    EXPECT_LT(RecvWithin(relay, buf, 300), 0);
    EXPECT_EQ(rcv.RelayRtpStop(), 0);
    // Stopping clears the class-wide flag that RelayRunning reports.
    EXPECT_FALSE(CZavNetRcv::RelayRunning());
    snd.GetRtp()->SetTransport(nullptr);
    close(out);
    close(rtp);
    close(relay);
}
