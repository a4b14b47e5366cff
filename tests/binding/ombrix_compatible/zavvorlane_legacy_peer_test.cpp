// Legacy send instances against real peers: tshark dissects the H.263 RTP they send and
// the FIR a legacy receive instance sends back, without complaint; GStreamer's H.263
// depacketizer and decoder decode every picture a legacy send instance sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/media/zav_impl/zav_common.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"
#include "tests/support/pcap_support.h"
#include "tests/support/test_support.h"

namespace {

using namespace zavtest;

// The datagrams an instance's packetizer passed on, from its raw-packet callback.
struct Capture {
    std::mutex lock;
    std::vector<std::vector<u8>> packets;
    static s32 Callback(void* ctx, void* data, s32* len) {
        auto* c = static_cast<Capture*>(ctx);
        std::lock_guard<std::mutex> guard(c->lock);
        c->packets.emplace_back(static_cast<u8*>(data), static_cast<u8*>(data) + *len);
        return VORL_OK;
    }
    std::vector<std::vector<u8>> take(bool rtcp) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::vector<u8>> out;
        for (const auto& p : packets) {
            bool is_rtcp = p.size() > 1 && p[1] >= 192 && p[1] <= 207;
            if (is_rtcp == rtcp) out.push_back(p);
        }
        return out;
    }
};

void Ignore(PFRAMEHDR, uintptr_t) {}

// Pictures of a raw H.263 stream as ffmpeg writes it: each begins at a byte-aligned
// picture start code (22 bits 0x20).
std::vector<std::vector<u8>> Pictures(const std::string& s) {
    // Scans for byte-aligned start codes: two zero bytes, then a byte whose top six bits are
    // 100000 (0x80 to 0x83). Bytes before the first start code are dropped, and input with no
    // start code gives an empty result.
    std::vector<size_t> starts;
    const auto* p = reinterpret_cast<const u8*>(s.data());
    // The bound i + 3 <= size keeps p[i + 2] inside the string. Strings shorter than three bytes
    // skip the loop.
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && (p[i + 2] & 0xFC) == 0x80) starts.push_back(i);
    std::vector<std::vector<u8>> out;
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(p + starts[k], p + (k + 1 < starts.size() ? starts[k + 1] : s.size()));
    return out;
}

// A legacy H.263 frame: the one-entry packing list (mode A with the RFC 2190 header word)
// and the picture.
std::string PrefixedFrame(const std::vector<u8>& picture, u32 header) {
    // Fields are copied in host byte order with memcpy, so the string's buffer needs no alignment.
    // The writes reach byte 24, so kH263PrefixLen must be at least 24; offset 12 stays zero.
    std::string f(zav::kH263PrefixLen, '\0');
    auto put = [&](size_t at, u32 v) { memcpy(&f[at], &v, 4); };
    put(0, 1);
    put(4, 0);
    put(8, header);
    put(16, 0);
    put(20, static_cast<u32>(picture.size()));
    f.append(reinterpret_cast<const char*>(picture.data()), picture.size());
    return f;
}

// `bits` is a byte count: pic holds bits bytes of the pattern seed + 5*i (mod 256), e.g. seed 1
// gives 1, 6, 11, ... The first five bytes are then overwritten, so bits must be at least 5; the
// callers pass 500 to 660.
std::string PeerH263Frame(size_t bits, u8 seed) {
    std::vector<u8> pic(bits);
    for (size_t i = 0; i < bits; ++i) pic[i] = static_cast<u8>(seed + i * 5);
    const u8 psc[] = {0x00, 0x00, 0x80, 0x1E, 0x08};  // picture start, QCIF
    memcpy(pic.data(), psc, sizeof(psc));
    return PrefixedFrame(pic, 2u << 21);
}

bool PortTaken(u16 port) {
    // Binding fails while another socket holds the port, which is how the GStreamer test detects
    // that udpsrc is listening. The probe socket is closed either way, so the check itself does
    // not hold the port.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0;
    close(fd);
    return taken;
}

bool HaveGst(const char* element) {
    const std::string cmd = std::string("gst-inspect-1.0 ") + element + " > /dev/null 2>&1";
    // gst-inspect-1.0 exits with 0 only when the element exists; its output is discarded.
    return system(cmd.c_str()) == 0;
}

class LegacyPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static pointer makes the directory once and keeps it alive for the whole suite, so
        // VORL_LOG_DIR never names a removed path.
        static testsupport::TempDir* dir = new testsupport::TempDir;
        setenv("VORL_LOG_DIR", dir->path().c_str(), 1);
    }
    static void StartVideoSender(CZavMediaSndImpl* s, u16 local, u16 remote) {
        // ASSERT_* in a void helper returns only from the helper. The calling test keeps running
        // after a failed setup step.
        ASSERT_EQ(s->Create(1 << 20, 0, 25, VORL_MEDIA_H263), 0);
        ASSERT_EQ(s->SetNetSndParam(NetParam(V4(local), V4(local + 1), {{V4(remote), V4(remote + 1)}})), 0);
        ASSERT_EQ(s->SetSndInfo(4000000, 25, 3000000), 0);
    }
    static void Send(CZavMediaSndImpl* s, std::string& bytes, bool key) {
        // Every frame is marked as 176x144 QCIF. Only the key flag varies.
        FRAMEHDR f = Frame(VORL_MEDIA_H263, bytes);
        f.m_tVideoParam.m_bKeyFrame = key;
        f.m_tVideoParam.m_wVideoWidth = 176;
        f.m_tVideoParam.m_wVideoHeight = 144;
        ASSERT_EQ(s->Send(&f), 0);
    }
};

TEST_F(LegacyPeers, TsharkDissectsTheH263RtpAndTheFirWithoutComplaint) {
    if (!testsupport::HaveTshark()) GTEST_SKIP() << "no tshark";
    Capture at_receiver, at_sender;
    CZavMediaSndImpl camera;
    CZavMediaRcvImpl rcv;
    // The sender's RTP goes to rp and its RTCP to rp + 1; the receiver answers from rp + 1 to sp +
    // 1.
    const u16 sp = FreePortPair(), rp = FreePortPair();
    StartVideoSender(&camera, sp, rp);
    ASSERT_EQ(rcv.Create(1 << 20, Ignore, 0), 0);
    ASSERT_EQ(rcv.SetNetRcvLocalParam(NetParam(V4(rp), V4(rp + 1), {{V4(sp), V4(sp + 1)}})), 0);
    ASSERT_EQ(rcv.StartRcv(), 0);
    // at_receiver collects what rcv receives and at_sender what camera receives. The FIRs
    // therefore show up in at_sender.
    ASSERT_EQ(vorl_set_recv_packet_cb(rcv.m_hEntry, Capture::Callback, &at_receiver), VORL_OK);
    ASSERT_EQ(vorl_set_recv_packet_cb(camera.m_hEntry, Capture::Callback, &at_sender), VORL_OK);
    // Picture sizes are 500, 540, ..., 660 bytes, sent 40 ms apart. Only the first frame is a key
    // frame.
    for (u32 i = 0; i < 5; ++i) {
        std::string f = PeerH263Frame(500 + 40 * i, static_cast<u8>(i));
        Send(&camera, f, i == 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // take(false) keeps the packets whose second byte lies outside 192..207. H.263 RTP has payload
    // type 34, giving a second byte of 34 or 162 with the marker bit set.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return at_receiver.take(false).size() >= 5; }, std::chrono::seconds(5)));
    // Three key-frame requests, each past the request limit of the one before.
    for (int i = 0; i < 3; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        ASSERT_EQ(vorl_request_keyframe(rcv.m_hEntry), VORL_OK) << i;
    }
    // FIR is PSFB (packet type 206) with FMT 4. It needs at least 20 bytes: the 12-byte common and
    // feedback header plus one 8-byte FCI entry.
    auto is_fir = [](const std::vector<u8>& p) { return p.size() >= 20 && p[1] == 206 && (p[0] & 0x1F) == 4; };
    std::vector<std::vector<u8>> firs;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            // take returns every packet captured so far, not just new ones, so the list is rebuilt
            // on each poll.
            firs.clear();
            for (auto& p : at_sender.take(true))
                if (is_fir(p)) firs.push_back(p);
            return firs.size() >= 3;
        },
        std::chrono::seconds(5)));
    // FCI bytes 12 to 15 hold, big-endian, the SSRC of the media sender being asked for a key
    // frame.
    const u32 sender_ssrc = (u32(firs[0][12]) << 24) | (u32(firs[0][13]) << 16) | (u32(firs[0][14]) << 8) | firs[0][15];

    testsupport::TempDir dir;
    std::vector<testsupport::PcapDatagram> datagrams;
    // Each datagram is given the ports it would have travelled on: RTP from sp to rp, FIRs from rp
    // + 1 to sp + 1.
    for (auto& p : at_receiver.take(false)) datagrams.push_back({sp, rp, p});
    for (auto& p : firs) datagrams.push_back({static_cast<u16>(rp + 1), static_cast<u16>(sp + 1), p});
    ASSERT_TRUE(testsupport::WritePcap(dir.file("legacy.pcap"), datagrams));
    // Plain UDP ports do not identify RTP or RTCP, so decode-as rules force tshark to dissect rp
    // as RTP and sp + 1 as RTCP.
    const std::string decode = testsupport::RunTshark(
        dir.file("legacy.pcap"), {"udp.port==" + std::to_string(rp) + ",rtp", "udp.port==" + std::to_string(sp + 1) + ",rtcp"});
    ASSERT_FALSE(decode.empty());
    for (const std::string& bad : testsupport::TsharkComplaints()) EXPECT_EQ(decode.find(bad), std::string::npos) << bad;
    EXPECT_NE(decode.find("Payload type: ITU-T H.263 (34)"), std::string::npos) << decode.substr(0, 4000);
    EXPECT_NE(decode.find("Full Intra Request"), std::string::npos);
    char ssrc[32];
    snprintf(ssrc, sizeof(ssrc), "0x%08x", sender_ssrc);
    EXPECT_NE(decode.find(ssrc), std::string::npos) << "the FCI names the sender: " << ssrc;
    // The FCI sequence numbers count 0, 1, 2.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(firs[i][16], i);
    EXPECT_NE(decode.find("Sequence number: 2"), std::string::npos) << decode.substr(decode.find("Full Intra"), 2000);
}

TEST_F(LegacyPeers, GstreamerDecodesEveryPictureALegacySendInstanceSends) {
    if (!HaveGst("rtph263depay") || !HaveGst("avdec_h263") || access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "no decoder";
    testsupport::TempDir dir;
    // Encodes 20 QCIF frames of colour bars as raw H.263. -g 10 gives two intra pictures, and -q:v
    // 31 (the coarsest quantizer) keeps each picture small.
    ASSERT_EQ(testsupport::RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                                    "smptebars=size=176x144:rate=25", "-frames:v", "20", "-pix_fmt", "yuv420p", "-c:v",
                                    "h263", "-q:v", "31", "-g", "10", "-f", "h263", dir.file("in.bit")},
                                   dir.file("enc.log")),
              0)
        << testsupport::ReadFile(dir.file("enc.log"));
    const auto pictures = Pictures(testsupport::ReadFile(dir.file("in.bit")));
    ASSERT_EQ(pictures.size(), 20u);

    const u16 gst_port = FreePortPair();
    // udpsrc exits after num-buffers datagrams, so 20 pictures must arrive as exactly 20 RTP
    // packets. The caps declare payload type 34 at a 90 kHz clock.
    const pid_t pid = testsupport::Spawn(
        {"gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1", "port=" + std::to_string(gst_port),
         "num-buffers=" + std::to_string(pictures.size()),
         "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H263,payload=34", "!", "rtph263depay", "!",
         "avdec_h263", "!", "filesink", "location=" + dir.file("out.yuv")},
        dir.file("gst.log"));
    ASSERT_GT(pid, 0);
    // Sending before udpsrc binds would lose packets, and the pipeline would never reach its
    // buffer count.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return PortTaken(gst_port); }, std::chrono::seconds(20)));
    CZavMediaSndImpl camera;
    StartVideoSender(&camera, FreePortPair(), gst_port);
    for (const auto& pic : pictures) {
        // A larger picture would be split across several datagrams, which would upset udpsrc's
        // buffer count.
        ASSERT_LE(pic.size(), 1400u) << "one packet per picture";
        zav::TH263DecFrameHeader info{};
        ASSERT_TRUE(zav::Stdh263_GetH263PicInfo(const_cast<u8*>(pic.data()), static_cast<s32>(pic.size()), &info));
        const bool inter = info.s16PictureType != 0;
        // Header 2u << 21 is 0x400000; an inter picture adds 1u << 20, giving 0x500000.
        std::string frame = PrefixedFrame(pic, 2u << 21 | (inter ? 1u << 20 : 0));  // SRC QCIF, I = inter
        Send(&camera, frame, !inter);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(testsupport::WaitProcess(pid, std::chrono::seconds(30)), 0) << testsupport::ReadFile(dir.file("gst.log"));
    const size_t bytes = testsupport::ReadFile(dir.file("out.yuv")).size();
    // One I420 QCIF frame is 176 * 144 * 3 / 2 = 38016 bytes, so all 20 decoded pictures make
    // 760320 bytes.
    EXPECT_EQ(bytes, pictures.size() * 176 * 144 * 3 / 2) << testsupport::ReadFile(dir.file("gst.log"));
}

}  // namespace
