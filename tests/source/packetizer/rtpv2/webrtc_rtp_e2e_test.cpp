// Two ends over real UDP on 127.0.0.1: the sending end's video and voice channels hand H.264
// and Opus to real-time send packetizers (endpoint ids, capabilities, FEC, AES on); every
// packet crosses a loopback socket pair to the receiving end's packetizers and channels,
// whose RTCP crosses back. tshark then dissects both directions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "source/common/vorl_webrtc.h"
#include "tests/source/packetizer/rtpv2/rtpv2_test_env.h"
#include "tests/support/pcap_support.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace rtpv2test {
namespace {

using EndToEnd = Rtpv2Test;

// One UDP socket on 127.0.0.1 with a port the system hands out.
struct Socket {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    Socket() {
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~Socket() { close(fd); }
    u16 port() const { return ntohs(addr.sin_port); }
    // Sends to `to` and reads the datagram back there: the bytes as the network carried them.
    static Bytes Cross(const Socket& from, const Socket& to, const Bytes& bytes) {
        sendto(from.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.addr), sizeof(to.addr));
        Bytes got(2048);
        ssize_t n = recv(to.fd, got.data(), got.size(), 0);
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return got;
    }
};

// Annex B H.264: SPS, PPS and an IDR slice, or one non-IDR slice.
Bytes H264Frame(bool key, u32 n) {
    Bytes f;
    auto nal = [&f, n](u8 header, size_t size) {
        for (u8 b : {0, 0, 0, 1}) f.push_back(b);
        f.push_back(header);
        for (size_t i = 1; i < size; ++i) f.push_back(static_cast<u8>((i * 7 + n) | 0x10));
    };
    if (key) {
        nal(0x67, 12);
        nal(0x68, 5);
        nal(0x65, 6000);
    } else {
        nal(0x41, 1500);
    }
    return f;
}

vorl_crypt_channel_cfg_t RtpAes(u8* key, BOOL32 send) {
    for (int i = 0; i < 16; ++i) key[i] = static_cast<u8>(0x70 + i);
    vorl_crypt_channel_cfg_t cfg{};
    cfg.crypt_rtp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
    cfg.crypt_rtp.key_cfg = {VORL_CRYPT_KEY_STATIC, 16, key, 3, {}};
    cfg.crypt_rtp.cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
    cfg.crypt_rtcp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_NULL;  // RTCP in the clear: tshark reads it
    cfg.crypt_rtcp_fb.pkt_cfg.pkt_type = VORL_CRYPT_PKT_NULL;
    cfg.send = send;
    return cfg;
}

TEST_F(EndToEnd, H264AndOpusWithEveryAddOnOverLoopback) {
    rtp_epid = 0x1111222233334444ull;
    rtcp_epid = 0x5555666677778888ull;
    raw_enabled = true;
    u8 key[16];
    struct Stream {
        u32 pt;
        vorl_packetizer_t* send;
        vorl_packetizer_t* recv;
        // Media from the sender's socket to the receiver's, RTCP on a pair of its own, so
        // that each datagram's two ports name one protocol for the dissector.
        Socket out, in, fb_out, fb_in;
    };
    Stream video{106, Make(106, TRUE, 40), Make(106, FALSE, 42), {}, {}, {}, {}};
    Stream voice{120, Make(120, TRUE, 41), Make(120, FALSE, 43), {}, {}, {}, {}};
    for (Stream* s : {&video, &voice}) {
        ASSERT_NE(s->send, nullptr);
        ASSERT_NE(s->recv, nullptr);
        vorl_crypt_channel_cfg_t tx = RtpAes(key, TRUE), rx = RtpAes(key, FALSE);
        ASSERT_EQ(packetizer_enable_send_crypt(s->send, TRUE, &tx), VORL_OK);
        ASSERT_EQ(packetizer_enable_recv_crypt(s->recv, TRUE, &rx), VORL_OK);
        ASSERT_EQ(packetizer_enable_send_fec(s->send, TRUE), VORL_OK);
        ASSERT_EQ(packetizer_enable_recv_fec(s->recv, TRUE), VORL_OK);
        Ins(s->send)->fec_encoder->start();  // as the send policy does once receivers decode
        for (vorl_packetizer_t* p : {s->send, s->recv}) ASSERT_EQ(packetizer_set_rtcp_status(p, RTCP_COMPOUND), VORL_OK);
        ASSERT_EQ(packetizer_start_send(s->send), VORL_OK);
        ASSERT_EQ(packetizer_start_recv(s->recv), VORL_OK);
    }
    webrtc::VorlVic* camera = vorl_get_video_channel(40);
    webrtc::VorlVoc* microphone = vorl_get_audio_channel(41);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(microphone, nullptr);

    std::vector<testsupport::PcapDatagram> wire;
    auto pump = [&] {
        for (const Sent& s : TakeSent()) {
            for (Stream* st : {&video, &voice}) {
                bool forward = s.from == st->send;
                if (!forward && s.from != st->recv) continue;
                const Socket& from = forward ? st->out : st->fb_out;
                const Socket& to = forward ? st->in : st->fb_in;
                Bytes got = Socket::Cross(from, to, s.bytes);
                ASSERT_EQ(got, s.bytes);
                wire.push_back({from.port(), to.port(), got});
                now_us += 1000;
                Receive(forward ? st->recv : st->send, got, now_us);
            }
        }
    };
    // 2 s of media at real pace (the engines' RTCP runs on their own clocks), bounded.
    const Bytes opus(80, 0x5A);
    auto start = std::chrono::steady_clock::now();
    for (u32 i = 0; i < 100 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10); ++i) {
        u64 capture_ms = 1000 + 20ull * i;
        ASSERT_EQ(microphone->SendOutgoingData(960 * i, capture_ms, opus.data(), static_cast<u32>(opus.size()),
                                               webrtc::kActiveNormalEncoded, webrtc::kAudioFrameSpeech),
                  0);
        if (i % 2 == 0) {
            Bytes frame = H264Frame(i % 50 == 0, i);
            ASSERT_EQ(camera->SendOutgoingData(3600 * i, capture_ms, frame.data(), static_cast<u32>(frame.size()),
                                               nullptr, i % 50 == 0 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta),
                      0);
        }
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pump();
    vorl_put_video_channel(40);
    vorl_put_audio_channel(41);

    // Media reached both receive channels decrypted; repairs and RTCP crossed.
    std::map<u32, int> delivered;
    for (const Bytes& b : raw) ++delivered[b[1] & 0x7F];
    EXPECT_GT(delivered[106], 20);
    EXPECT_GT(delivered[120], 50);
    int repairs = 0, rtcp = 0;
    for (const auto& d : wire) {
        repairs += d.payload.size() > 1 && (d.payload[1] & 0x7F) == 124;
        rtcp += d.payload.size() > 1 && d.payload[1] >= 200 && d.payload[1] <= 204;
    }
    EXPECT_GT(repairs, 0);
    EXPECT_GT(rtcp, 0);
    // The sender learnt its receiver's capability from the "quor" packet.
    vorl_send_receiver_t table[4];
    u32 number = 4;
    ASSERT_EQ(packetizer_get_send_receivers(video.send, &number, table), VORL_OK);
    ASSERT_GE(number, 1u);
    EXPECT_EQ(table[0].capability >> 32, u64(CAP_ALFEC_DECODE));
    number = 0;
    EXPECT_EQ(packetizer_get_send_receivers(video.send, &number, table), VORL_ESMALLBUF);
    EXPECT_GE(number, 1u);

    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // H.235 encrypts the padding with the payload, so its count byte is ciphertext that no
    // outside dissector can read: the capture shows encrypted RTP with the P bit cleared,
    // which leaves headers and extension elements to check and the payload opaque.
    for (auto& d : wire)
        if (d.payload.size() > 1 && (d.payload[1] < 200 || d.payload[1] > 207)) d.payload[0] &= ~0x20;
    std::string path = dir_.file("e2e.pcap");
    ASSERT_TRUE(testsupport::WritePcap(path, wire));
    auto rule = [](const char* as, u16 port) { return std::string("udp.port==") + std::to_string(port) + "," + as; };
    std::string decode = testsupport::RunTshark(
        path, {rule("rtp", video.in.port()), rule("rtp", voice.in.port()), rule("rtcp", video.fb_in.port()),
               rule("rtcp", voice.fb_in.port())});
    ASSERT_FALSE(decode.empty());
    for (const std::string& complaint : testsupport::TsharkComplaints())
        EXPECT_EQ(decode.find(complaint), std::string::npos) << complaint;
    EXPECT_NE(decode.find("Name (ASCII): epid"), std::string::npos);
    EXPECT_NE(decode.find("Name (ASCII): quor"), std::string::npos);
    EXPECT_GT(testsupport::CountOf(decode, "Identifier: 110"), 0u);
    EXPECT_GT(testsupport::CountOf(decode, "Identifier: 101"), 0u);
}


// Video with application-layer FEC over a lossy loopback: the sending end drops every
// seventh media packet before it reaches its socket, repairs and the rest cross. Each
// repair packet carries no mask (bml 0) and covers a run of pkt_span sequence numbers;
// the receiving packetizer gives back every dropped packet of a block that kept enough
// symbols, byte for byte, to the channel (seen through the raw-packet callback).
TEST_F(EndToEnd, FecRebuildsDroppedVideoPacketsOverLossyLoopback) {
    raw_enabled = true;
    vorl_packetizer_t* send = Make(106, TRUE, 44);
    vorl_packetizer_t* recv = Make(106, FALSE, 46);
    ASSERT_NE(send, nullptr);
    ASSERT_NE(recv, nullptr);
    ASSERT_EQ(packetizer_enable_send_fec(send, TRUE), VORL_OK);
    ASSERT_EQ(packetizer_enable_recv_fec(recv, TRUE), VORL_OK);
    Ins(send)->fec_encoder->start();  // as the send policy does once receivers decode
    Ins(recv)->fec_decoder->start();  // from the first packet, so the first block counts too
    ASSERT_EQ(packetizer_start_send(send), VORL_OK);
    ASSERT_EQ(packetizer_start_recv(recv), VORL_OK);
    webrtc::VorlVic* camera = vorl_get_video_channel(44);
    ASSERT_NE(camera, nullptr);

    Socket out, in;
    std::map<u16, Bytes> dropped;  // media packets lost on the way, by sequence number
    struct Block {
        u16 sn_base;
        u16 span;
        u8 n_r;
    };
    std::map<u32, Block> blocks;  // by repair timestamp
    int media = 0;
    auto pump = [&] {
        for (const Sent& s : TakeSent()) {
            if (s.from != send) continue;  // the receiver's RTCP is not carried back
            const u8 pt = s.bytes[1] & 0x7F;
            if (pt == 124) {
                ASSERT_GE(s.bytes.size(), 38u);
                EXPECT_EQ(s.bytes[32], 0) << "bml: this sender writes no mask";
                EXPECT_EQ(s.bytes[33], 0);
                blocks[Rd32(s.bytes, 4)] = Block{Rd16(s.bytes, 30), Rd16(s.bytes, 34), s.bytes[28]};
            } else if (pt == 106 && ++media % 7 == 0) {
                dropped[Rd16(s.bytes, 2)] = s.bytes;
                continue;
            }
            Bytes got = Socket::Cross(out, in, s.bytes);
            ASSERT_EQ(got, s.bytes);
            now_us += 1000;
            Receive(recv, got, now_us);
        }
    };
    for (u32 i = 0; i < 90; ++i) {
        now_us += 33000;
        Bytes frame = H264Frame(i == 0, i);
        ASSERT_EQ(camera->SendOutgoingData(3000 * i, now_us / 1000, frame.data(), static_cast<u32>(frame.size()),
                                           nullptr, i == 0 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta),
                  0);
        pump();
    }
    vorl_put_video_channel(44);

    // Every dropped packet inside a block whose repairs cover its losses came back whole.
    auto delivered = [&](const Bytes& packet) { return std::find(raw.begin(), raw.end(), packet) != raw.end(); };
    size_t expected = 0;
    for (const auto& [ts, b] : blocks) {
        size_t lost = 0;
        for (u16 i = 0; i < b.span; ++i) lost += dropped.count(static_cast<u16>(b.sn_base + i));
        ASSERT_GT(b.n_r, 0);
        if (lost == 0 || lost > b.n_r) continue;
        for (u16 i = 0; i < b.span; ++i) {
            auto d = dropped.find(static_cast<u16>(b.sn_base + i));
            if (d == dropped.end()) continue;
            ++expected;
            EXPECT_TRUE(delivered(d->second)) << "sn " << d->first;
        }
    }
    EXPECT_GT(blocks.size(), 5u);
    EXPECT_GT(expected, 10u);
    EXPECT_EQ(Ins(recv)->fec_decoder->recover_src_pkts, expected);
}

}  // namespace
}  // namespace rtpv2test
