// The binding against independent peers, over the real-time stack as a host starts it:
// picture sizes of H.264 and H.265 streams that ffmpeg's encoders made, as ffprobe
// reports them; payload keys carrying frames over loopback, with OpenSSL decrypting the
// captured payloads and a receiver with the wrong key getting nothing valid, also on a
// dynamic payload type the receiver maps to the real-time one; raw RTP
// sends that tshark dissects with the audio-level element; and ffmpeg's Opus RTP reaching
// the raw callback with the header fields tshark shows for the same datagrams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "tests/binding/ombrix_compatible/zav_stream_builder.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"
#include "tests/support/pcap_support.h"
#include "tests/support/test_support.h"

namespace {

using namespace zavtest;

// Runs `command -v` through the shell. A zero exit status means the tool is on PATH; any other
// status, including a shell that cannot start, counts as absent.
bool HaveTool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// A UDP socket on a loopback port that keeps every datagram it receives.
class Capture {
public:
    // Binding to port 0 on loopback lets the kernel pick a free port, and getsockname reads that
    // port back. Senders can therefore be pointed at port() before any datagram is read.
    Capture() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t n = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &n);
        port_ = ntohs(sa.sin_port);
    }
    ~Capture() { close(fd_); }
    uint16_t port() const { return port_; }
    // Reads until `count` datagrams are held or `limit` passes.
    std::vector<std::string> Collect(size_t count, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got_.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms poll keeps the deadline check running when nothing arrives.
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[2048];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) got_.emplace_back(buf, static_cast<size_t>(n));
        }
        return got_;
    }

private:
    int fd_;
    uint16_t port_;
    std::vector<std::string> got_;
};

// Collects delivered frames and their picture sizes from the receiver's callback. Under the lock,
// frames and sizes grow together, one entry each per callback.
struct Sink {
    std::mutex lock;
    std::vector<std::string> frames;
    std::vector<std::pair<u16, u16>> sizes;
    static void Callback(PFRAMEHDR f, uintptr_t ctx) {
        auto* s = reinterpret_cast<Sink*>(ctx);
        std::lock_guard<std::mutex> g(s->lock);
        // Only the low 31 bits of m_dwDataSize are taken as the length; the top bit is masked off
        // before copying.
        s->frames.emplace_back(reinterpret_cast<const char*>(f->m_pData), f->m_dwDataSize & 0x7fffffffu);
        s->sizes.emplace_back(f->m_tVideoParam.m_wVideoWidth, f->m_tVideoParam.m_wVideoHeight);
    }
    // Returns a copy under the lock, so a test can iterate it while the callback keeps appending.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> g(lock);
        return frames;
    }
};

class Peers : public ::testing::Test {
protected:
    // The suite's directory is allocated once and never deleted, so VORL_LOG_DIR names a live
    // directory for every test in the process. dir_ is a fresh directory per test for its own
    // files.
    static void SetUpTestSuite() {
        static testsupport::TempDir* dir = new testsupport::TempDir;
        setenv("VORL_LOG_DIR", dir->path().c_str(), 1);
    }
    testsupport::TempDir dir_;
};

// ---- picture sizes of real encoders ----

struct Stream {
    const char* codec;
    int width, height;
    // Interlaced entries add the x264 interlace flags to the ffmpeg command.
    bool interlaced;
};

// Each encoder makes a two-frame stream of one size, and ffprobe reports that stream's size. The
// whole file then goes through frame_wrapper_cb as one key frame, and the width and height
// reaching the callback must match ffprobe.
TEST_F(Peers, FfmpegStreamsGiveTheSizesFfprobeReports) {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const Stream streams[] = {
        {"libx264", 176, 144, false},  {"libx264", 640, 360, false},  {"libx264", 1280, 720, false},
        {"libx264", 1920, 1080, false}, {"libx264", 1920, 1080, true}, {"libx265", 176, 144, false},
        {"libx265", 640, 360, false},  {"libx265", 1280, 720, false}, {"libx265", 1920, 1080, false},
    };
    // The encoders run side by side: each one starts slowly, none works long.
    std::vector<std::string> files;
    std::vector<pid_t> pids;
    for (const Stream& s : streams) {
        const bool h265 = std::string(s.codec) == "libx265";
        // The name carries codec, size and scan, for example libx264_1920x1080i.h264, so every
        // stream gets a distinct file.
        std::string file = dir_.file(std::string(s.codec) + "_" + std::to_string(s.width) + "x" +
                                     std::to_string(s.height) + (s.interlaced ? "i" : "p") + (h265 ? ".hevc" : ".h264"));
        std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
                                             ":rate=25",
                                         "-frames:v", "2", "-pix_fmt", "yuv420p", "-c:v", s.codec};
        if (s.interlaced) args.insert(args.end(), {"-flags", "+ildct+ilme", "-x264-params", "interlaced=1"});
        if (h265) args.insert(args.end(), {"-x265-params", "log-level=error"});
        args.insert(args.end(), {"-f", h265 ? "hevc" : "h264", file});
        pids.push_back(testsupport::Spawn(args, file + ".log"));
        files.push_back(file);
    }
    // Every encoder must exit with status 0 within 120 s before any file is read.
    for (pid_t p : pids) ASSERT_EQ(testsupport::WaitProcess(p, std::chrono::seconds(120)), 0);

    Sink sink;
    CZavMediaRcvImpl rcv;
    ASSERT_EQ(rcv.Create(1 << 20, Sink::Callback, reinterpret_cast<uintptr_t>(&sink)), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        const Stream& s = streams[i];
        const bool h265 = std::string(s.codec) == "libx265";
        const std::string probe = files[i] + ".probe";
        ASSERT_EQ(testsupport::RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=width,height,coded_width,coded_height", "-of", "default=nw=1",
                                        files[i]},
                                       probe),
                  0);
        // With default=nw=1 ffprobe prints key=value lines, which this loop turns into a map from
        // key to integer value.
        std::map<std::string, int> fields;
        std::istringstream lines(testsupport::ReadFile(probe));
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = atoi(line.c_str() + eq + 1);
        // H.265 streams are compared with ffprobe's coded size, H.264 streams with its display
        // size.
        const int want_w = h265 ? fields["coded_width"] : fields["width"];
        const int want_h = h265 ? fields["coded_height"] : fields["height"];
        ASSERT_GT(want_w, 0) << files[i];

        // The stream's first access unit as the media layer delivers a key frame.
        std::string data = testsupport::ReadFile(files[i]);
        std::vector<u8> bytes(data.begin(), data.end());
        vorl_frame_t frame{};
        frame.media_type = h265 ? VORL_MEDIA_H265 : VORL_MEDIA_H264;
        frame.source_id = 100 + static_cast<u32>(i);  // a new stream each time
        frame.frame_id = static_cast<u32>(i + 1);
        frame.data = bytes.data();
        frame.data_size = static_cast<u32>(bytes.size());
        frame.param.video.key_frame = TRUE;
        frame.param.video.complete = TRUE;
        ASSERT_EQ(frame_wrapper_cb(&frame, &rcv), VORL_OK);
        // The sizes are read without the lock because the test expects frame_wrapper_cb to have
        // called the sink before it returns; one new entry per stream.
        ASSERT_EQ(sink.sizes.size(), i + 1);
        EXPECT_EQ(sink.sizes.back().first, want_w) << files[i];
        EXPECT_EQ(sink.sizes.back().second, want_h) << files[i];
        // The delivered frame must be the whole file, with no bytes added or removed.
        EXPECT_EQ(sink.frames.back().size(), data.size()) << files[i];
    }
}

// ---- payload keys over loopback ----

std::string H264Frame(bool key, u32 n) {
    std::vector<std::string> units;
    if (key) {
        H264SpsFields sps;
        sps.width_mbs_minus1 = 39;
        sps.height_units_minus1 = 22;
        units = {H264Sps(sps), Unit(0x68, 5)};
    }
    std::string slice = Unit(key ? 0x65 : 0x41, key ? 2500 : 700);
    // Every byte after the unit header is 0x20 plus a value below 200, so it is never zero. No
    // start-code pattern can appear inside the slice, and n makes each frame's bytes differ, so a
    // frame can be told apart from the others.
    for (size_t i = 1; i < slice.size(); ++i) slice[i] = static_cast<char>(0x20 + (i * 13 + n) % 200);
    units.push_back(slice);
    return AnnexB(units);
}

// The fixed 12 bytes, plus 4 for each CSRC counted in the low nibble of byte 0, plus the extension
// block when the X bit (0x10) is set. The extension adds a 4-byte header and 4 bytes per word in
// its big-endian length field. Example: byte 0 = 0x90 and length 1 give 12 + 4 + 4 = 20.
size_t RtpHeaderLen(const std::string& d) {
    size_t len = 12 + 4 * (static_cast<u8>(d[0]) & 0x0F);
    if (d[0] & 0x10) len += 4 + 4 * ((static_cast<u8>(d[len + 2]) << 8) | static_cast<u8>(d[len + 3]));
    return len;
}

// AES-CBC of the payload with OpenSSL: the IV is header bytes 2..7 repeated.
std::string Decrypt(const std::string& packet, const std::string& key) {
    size_t header = RtpHeaderLen(packet);
    // An empty result means either no payload or a payload that is not a whole number of 16-byte
    // blocks.
    if (header >= packet.size()) return {};
    std::string cipher = packet.substr(header);
    if (cipher.size() % 16) return {};
    unsigned char iv[16];
    // The IV repeats bytes 2..7 (sequence number and timestamp) as 2,3,4,5,6,7,2,3,... up to 16
    // bytes.
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(packet[2 + i % 6]);
    std::string plain(cipher.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
    // OpenSSL padding is off because any padding here is RTP's. When the P bit (0x20) is set, the
    // last plaintext byte counts the bytes to strip, and a count of 0 or larger than the payload
    // yields an empty result.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                      reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    if (packet[0] & 0x20) {
        size_t pad = static_cast<u8>(plain.back());
        if (pad == 0 || pad > plain.size()) return {};
        plain.erase(plain.size() - pad);
    }
    return plain;
}

// One camera sends to three places: a receiver with the right key, one with the wrong key, and a
// raw capture socket. The frames that arrive, the ciphertext on the wire and the wrong-key output
// are checked separately.
TEST_F(Peers, PayloadKeysCarryFramesThatOpensslDecrypts) {
    const std::string key = "0123456789abcdef", wrong = "fedcba9876543210";
    Sink good_sink, bad_sink;
    CZavMediaSndImpl camera;
    CZavMediaRcvImpl good, bad;
    ASSERT_EQ(camera.Create(1 << 20, 0, 25, VORL_MEDIA_H264), 0);
    ASSERT_EQ(good.Create(1 << 20, Sink::Callback, reinterpret_cast<uintptr_t>(&good_sink)), 0);
    ASSERT_EQ(bad.Create(1 << 20, Sink::Callback, reinterpret_cast<uintptr_t>(&bad_sink)), 0);
    Capture capture;
    // Each port pair is RTP on the even-numbered slot and RTCP on the next one.
    uint16_t sp = FreePortPair(), gp = FreePortPair(), bp = FreePortPair();
    ASSERT_EQ(camera.SetNetSndParam(NetParam(V4(sp), V4(sp + 1),
                                             {{V4(gp), V4(gp + 1)}, {V4(bp), V4(bp + 1)},
                                              {V4(capture.port()), V4(capture.port() + 1)}})),
              0);
    ASSERT_EQ(good.SetNetRcvLocalParam(NetParam(V4(gp), V4(gp + 1), {{V4(sp), V4(sp + 1)}})), 0);
    ASSERT_EQ(bad.SetNetRcvLocalParam(NetParam(V4(bp), V4(bp + 1), {{V4(sp), V4(sp + 1)}})), 0);
    std::string k = key, w = wrong;
    ASSERT_EQ(camera.SetEncryptKey(k.data(), 16, 0), 0);
    ASSERT_EQ(good.SetDecryptKey(k.data(), 16, 0), 0);
    ASSERT_EQ(bad.SetDecryptKey(w.data(), 16, 0), 0);
    ASSERT_EQ(good.StartRcv(), 0);
    ASSERT_EQ(bad.StartRcv(), 0);
    ASSERT_EQ(camera.SetSndInfo(4000000, 25, 3000000), 0);

    std::vector<std::string> sent;
    std::string all_sent;
    for (u32 i = 0; i < 12; ++i) {
        // Frames 0 and 6 are key frames with parameter sets; the other ten are single non-IDR
        // slices.
        std::string f = H264Frame(i % 6 == 0, i);
        FRAMEHDR hdr = Frame(VORL_MEDIA_H264, f);
        hdr.m_tVideoParam.m_bKeyFrame = i % 6 == 0;
        hdr.m_tVideoParam.m_wVideoWidth = 640;
        hdr.m_tVideoParam.m_wVideoHeight = 368;
        ASSERT_EQ(camera.Send(&hdr), 0);
        sent.push_back(f);
        all_sent += f;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Up to one frame may be missing, but every frame that arrives must be byte-for-byte one of
    // the frames sent.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return good_sink.all().size() >= sent.size() - 1; },
                                       std::chrono::seconds(10)));
    for (const std::string& f : good_sink.all())
        EXPECT_TRUE(std::find(sent.begin(), sent.end(), f) != sent.end()) << f.size();
    EXPECT_FALSE(good_sink.all().empty());

    // The captured payloads: ciphertext on the wire, OpenSSL gives back the frames' bytes.
    std::vector<std::string> packets = capture.Collect(20, std::chrono::seconds(5));
    size_t decrypted = 0;
    for (const std::string& p : packets) {
        // Only datagrams carrying the H.264 payload type count; RTCP and anything shorter than an
        // RTP header are skipped.
        if (p.size() < 12 || (static_cast<u8>(p[1]) & 0x7F) != VORL_MEDIA_H264) continue;
        std::string plain = Decrypt(p, key);
        ASSERT_GT(plain.size(), 2u);
        // A single unit is found whole; a fragment after its two-byte FU header.
        std::string body = (plain[0] & 0x1F) == 28 ? plain.substr(2) : plain;
        EXPECT_NE(all_sent.find(body), std::string::npos) << "decrypted payload is not in any frame sent";
        std::string wire = p.substr(RtpHeaderLen(p));
        // 32 wire bytes after the first two must not occur in the plaintext, which shows the
        // payload itself is encrypted.
        EXPECT_EQ(all_sent.find(wire.substr(2, 32)), std::string::npos) << "payload sent in clear";
        ++decrypted;
    }
    EXPECT_GE(decrypted, 10u);

    // The wrong key: whatever reaches the application is none of the frames sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The sleep gives the wrong-key receiver time to deliver anything. An empty frame passes, and
    // so does any frame that matches no frame sent.
    for (const std::string& f : bad_sink.all())
        EXPECT_TRUE(f.empty() || std::find(sent.begin(), sent.end(), f) == sent.end());
}

// A peer sending encrypted H.264 with the older stack's dynamic payload type 97, to a
// receiver that maps 97 to the real-time type 106 (both forms of the map): the wire
// carries 97 and ciphertext, and every frame reaches the receiver decrypted once, whole.
TEST_F(Peers, EncryptedH264OnAMappedDynamicTypeArrivesWhole) {
    const std::string key = "0123456789abcdef";
    // Runs once with the single-pair SetActivePT and once with a two-row TMapSet that also maps
    // 96. Both must give the same result.
    for (bool table : {false, true}) {
        SCOPED_TRACE(table ? "TMapSet" : "pair");
        Sink sink;
        CZavMediaSndImpl camera;
        CZavMediaRcvImpl rcv;
        ASSERT_EQ(camera.Create(1 << 20, 0, 25, VORL_MEDIA_H264), 0);
        ASSERT_EQ(rcv.Create(1 << 20, Sink::Callback, reinterpret_cast<uintptr_t>(&sink)), 0);
        Capture capture;
        uint16_t sp = FreePortPair(), rp = FreePortPair();
        ASSERT_EQ(camera.SetNetSndParam(NetParam(V4(sp), V4(sp + 1),
                                                 {{V4(rp), V4(rp + 1)}, {V4(capture.port()), V4(capture.port() + 1)}})),
                  0);
        ASSERT_EQ(rcv.SetNetRcvLocalParam(NetParam(V4(rp), V4(rp + 1), {{V4(sp), V4(sp + 1)}})), 0);
        ASSERT_EQ(camera.SetActivePT(VORL_MEDIA_H264, 97), 0);
        if (table) {
            TMapSet map{};
            map.m_byMapNum = 2;
            map.m_abyMapType[0][0] = 96;
            map.m_abyMapType[0][1] = VORL_MEDIA_H264;
            map.m_abyMapType[1][0] = 97;
            map.m_abyMapType[1][1] = VORL_MEDIA_H264;
            ASSERT_EQ(rcv.SetActivePT(map), 0);
        } else {
            ASSERT_EQ(rcv.SetActivePT(97, VORL_MEDIA_H264), 0);
        }
        std::string k = key;
        ASSERT_EQ(camera.SetEncryptKey(k.data(), 16, 0), 0);
        ASSERT_EQ(rcv.SetDecryptKey(k.data(), 16, 0), 0);
        ASSERT_EQ(rcv.StartRcv(), 0);
        ASSERT_EQ(camera.SetSndInfo(4000000, 25, 3000000), 0);

        std::vector<std::string> sent;
        std::string all_sent;
        for (u32 i = 0; i < 12; ++i) {
            std::string f = H264Frame(i % 6 == 0, i);
            FRAMEHDR hdr = Frame(VORL_MEDIA_H264, f);
            hdr.m_tVideoParam.m_bKeyFrame = i % 6 == 0;
            hdr.m_tVideoParam.m_wVideoWidth = 640;
            hdr.m_tVideoParam.m_wVideoHeight = 368;
            ASSERT_EQ(camera.Send(&hdr), 0);
            sent.push_back(f);
            all_sent += f;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Unlike the previous test, no loss is allowed here, and the frames must arrive in the
        // order sent.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return sink.all().size() >= sent.size(); }, std::chrono::seconds(10)))
            << sink.all().size() << " of " << sent.size() << " frames";
        EXPECT_EQ(sink.all(), sent);

        // The wire: payload type 97 and ciphertext that OpenSSL turns back into frame bytes.
        std::vector<std::string> packets = capture.Collect(100, std::chrono::seconds(2));
        size_t media = 0;
        for (const std::string& p : packets) {
            if (p.size() < 12) continue;
            u8 b1 = static_cast<u8>(p[1]);
            // Byte 1 values 192, 195 and 200..207 are RTCP packet types; every other datagram must
            // carry payload type 97 in its low 7 bits.
            if (b1 == 192 || b1 == 195 || (b1 >= 200 && b1 <= 207)) continue;  // RTCP
            EXPECT_EQ(b1 & 0x7F, 97);
            std::string plain = Decrypt(p, key);
            ASSERT_GT(plain.size(), 2u);
            std::string body = (plain[0] & 0x1F) == 28 ? plain.substr(2) : plain;
            EXPECT_NE(all_sent.find(body), std::string::npos) << "decrypted payload is not in any frame sent";
            EXPECT_EQ(all_sent.find(p.substr(RtpHeaderLen(p)).substr(2, 32)), std::string::npos) << "sent in clear";
            ++media;
        }
        EXPECT_GE(media, 10u);
    }
}

// ---- raw RTP on the wire ----

TEST_F(Peers, TsharkDissectsRawSendsWithTheAudioLevelElement) {
    // Four raw Opus packets carry audio levels 30..33. tshark must read them without complaint and
    // show element 104 carrying the level, with the caller's element 1 ahead of it on odd sequence
    // numbers.
    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    CZavMediaSndImpl mic;
    ASSERT_EQ(mic.Create(1 << 20, 0, 50, VORL_MEDIA_OPUS), 0);
    Capture capture;
    uint16_t sp = FreePortPair();
    ASSERT_EQ(mic.SetNetSndParam(NetParam(V4(sp), V4(sp + 1), {{V4(capture.port()), V4(capture.port() + 1)}})), 0);
    std::vector<u8> payload(160, 0x3C);
    u8 ext[4] = {0x01, 0x02, 0xAB, 0xCD};  // a caller's element: id 1, 2 bytes
    for (u16 i = 0; i < 4; ++i) {
        TRtpPack p{};
        p.m_byPayload = VORL_MEDIA_OPUS;
        p.m_byMark = i == 0;
        p.m_wSequence = static_cast<u16>(100 + i);
        p.m_dwTimeStamp = 960u * i;
        p.m_dwSSRC = 0x11223344;
        p.m_pRealData = payload.data();
        p.m_nRealSize = static_cast<s32>(payload.size());
        p.m_bIncludeAudioLevel = TRUE;
        p.m_byAudioLevel = static_cast<u8>(30 + i);
        // Only odd sequence numbers carry the caller's own extension bytes.
        if (i % 2) {
            p.m_pExData = ext;
            p.m_nExSize = 1;
        }
        ASSERT_EQ(mic.Send(&p, 1, 1), 0);
    }
    std::vector<std::string> got = capture.Collect(4, std::chrono::seconds(5));
    ASSERT_EQ(got.size(), 4u);
    std::vector<testsupport::PcapDatagram> datagrams;
    // The captured datagrams are written as a pcap from the sender's RTP port to the capture port,
    // so tshark can read them offline.
    for (const std::string& g : got) datagrams.push_back({sp, capture.port(), std::vector<uint8_t>(g.begin(), g.end())});
    const std::string path = dir_.file("raw.pcap");
    ASSERT_TRUE(testsupport::WritePcap(path, datagrams));
    // The -d rule makes tshark decode the capture port as RTP; the run fails if its output
    // contains any of the known complaint strings.
    std::string decode = testsupport::RunTshark(path, {"udp.port==" + std::to_string(capture.port()) + ",rtp"});
    ASSERT_FALSE(decode.empty());
    for (const std::string& complaint : testsupport::TsharkComplaints())
        EXPECT_EQ(decode.find(complaint), std::string::npos) << complaint << "\n" << decode;
    const std::string fields = dir_.file("raw.fields");
    // With occurrence=a, repeated fields come out comma-separated, giving one line per packet:
    // sequence, tab, element ids, tab, element data.
    ASSERT_EQ(testsupport::RunTool({"tshark", "-r", path, "-d", "udp.port==" + std::to_string(capture.port()) + ",rtp",
                                    "-T", "fields", "-E", "occurrence=a", "-e", "rtp.seq",
                                    "-e", "rtp.ext.rfc5285.id", "-e", "rtp.ext.rfc5285.data"},
                                   fields),
              0);
    // Element 104 last in every packet, after the caller's element 1 where it gave one; its
    // byte is the level (V 0). The stack may add elements of its own in front.
    std::map<int, std::string> by_seq;
    std::istringstream lines(testsupport::ReadFile(fields));
    for (std::string line; std::getline(lines, line);)
        if (line.find('\t') != std::string::npos) by_seq[atoi(line.c_str())] = line;
    for (int i = 0; i < 4; ++i) {
        const std::string& line = by_seq[100 + i];
        char level[8];
        // Example: i = 1 gives level 31 and the text "1f", which must be the last two characters
        // of the data field.
        snprintf(level, sizeof level, "%02x", 30 + i);
        const size_t tab = line.rfind('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // The ids field lies between the first and the last tab, and its last three characters
        // must be "104".
        const std::string ids = line.substr(line.find('\t') + 1, tab - line.find('\t') - 1);
        EXPECT_EQ(ids.substr(ids.size() - 3), "104") << line;
        EXPECT_EQ(line.substr(line.size() - 2), level) << line;
        if (i % 2) {
            // On odd packets, the caller's id 1 comes right before 104, and its data abcd comes
            // right before the level.
            EXPECT_NE(line.find("1,104\tabcd,"), std::string::npos) << line;
        }
    }
}

// Collects whole copies of the packets the raw callback receives; the mutex guards packs against
// the receiver's thread.
struct RawSink {
    std::mutex lock;
    std::vector<TRtpPack> packs;
    static void Callback(TRtpPack* p, uintptr_t ctx) {
        auto* s = reinterpret_cast<RawSink*>(ctx);
        std::lock_guard<std::mutex> g(s->lock);
        s->packs.push_back(*p);
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return packs.size();
    }
};

// ffmpeg sends real-time Opus RTP to a capture socket. Those datagrams are replayed into a
// receiver with a raw callback, and each packet it reports must match tshark's sequence,
// timestamp, SSRC, payload type and marker for the same datagram.
TEST_F(Peers, FfmpegOpusReachesTheRawCallbackAsTsharkShowsIt) {
    if (!HaveTool("ffmpeg") || !testsupport::HaveTshark()) GTEST_SKIP() << "ffmpeg or tshark is not installed";
    Capture capture;
    const std::string log = dir_.file("ffmpeg.log");
    ASSERT_EQ(testsupport::RunTool({"ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.4",
                                    "-c:a", "libopus", "-f", "rtp",
                                    "rtp://127.0.0.1:" + std::to_string(capture.port()) + "?pkt_size=1200"},
                                   log),
              0)
        << testsupport::ReadFile(log);
    // The capture socket existed before ffmpeg started, so the datagrams wait in its buffer; 500
    // ms is only the time taken to drain them.
    std::vector<std::string> got = capture.Collect(1000, std::chrono::milliseconds(500));
    ASSERT_GE(got.size(), 5u);

    RawSink sink;
    CZavMediaRcvImpl rcv;
    ASSERT_EQ(rcv.Create(1 << 20, RawSink::Callback, reinterpret_cast<uintptr_t>(&sink)), 0);
    uint16_t rp = FreePortPair();
    // No remote address is given, so datagrams from the test's own socket are accepted.
    ASSERT_EQ(rcv.SetNetRcvLocalParam(NetParam(V4(rp), V4(rp + 1))), 0);
    ASSERT_EQ(rcv.StartRcv(), 0);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(rp);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::string& g : got) {
        sendto(fd, g.data(), g.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // A short gap between sends keeps the datagrams in order and spreads them out for the
        // receiver.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return sink.count() >= got.size(); }, std::chrono::seconds(5)))
        << sink.count() << " of " << got.size();

    std::vector<testsupport::PcapDatagram> datagrams;
    // The source port only fills the pcap record; decoding is keyed on the destination (capture)
    // port.
    for (const std::string& g : got) datagrams.push_back({5000, capture.port(), std::vector<uint8_t>(g.begin(), g.end())});
    const std::string path = dir_.file("opus.pcap");
    ASSERT_TRUE(testsupport::WritePcap(path, datagrams));
    const std::string fields = dir_.file("opus.fields");
    ASSERT_EQ(testsupport::RunTool({"tshark", "-r", path, "-d", "udp.port==" + std::to_string(capture.port()) + ",rtp",
                                    "-T", "fields", "-e", "rtp.seq", "-e", "rtp.timestamp", "-e", "rtp.ssrc", "-e",
                                    "rtp.p_type", "-e", "rtp.marker"},
                                   fields),
              0);
    std::map<u16, std::string> shown;
    std::istringstream lines(testsupport::ReadFile(fields));
    for (std::string line; std::getline(lines, line);)
        if (line.find('\t') != std::string::npos) shown[static_cast<u16>(atoi(line.c_str()))] = line;
    // Equal counts mean every sequence number in the capture is distinct, so keying by sequence
    // loses nothing.
    ASSERT_EQ(shown.size(), got.size());
    // The lock is held while reading packs so the receiver's thread cannot append to it during the
    // loop.
    std::lock_guard<std::mutex> g(sink.lock);
    for (const TRtpPack& p : sink.packs) {
        ASSERT_TRUE(shown.count(p.m_wSequence)) << p.m_wSequence;
        char ours[128];
        // The fields are printed in tshark's layout (SSRC in 0x-prefixed 8-digit hex, marker as 0
        // or 1), so the line must equal tshark's line for that sequence.
        snprintf(ours, sizeof ours, "%u\t%u\t0x%08x\t%u\t%s", p.m_wSequence, p.m_dwTimeStamp, p.m_dwSSRC, p.m_byPayload,
                 p.m_byMark ? "1" : "0");
        EXPECT_EQ(shown[p.m_wSequence], ours);
        EXPECT_GT(p.m_nRealSize, 0);
    }
}

}  // namespace
