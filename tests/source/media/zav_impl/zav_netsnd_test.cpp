// Legacy sender: creation, timestamps, retransmission settings, and the payload formats
// of every media type, with the prefix checks of the H.261 and H.263 paths.
#include "source/media/zav_impl/zav_netsnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "source/common/vorl_log.h"
#include "source/media/zav_impl/zav_codes.h"
#include "tests/source/media/zav_impl/zav_session.h"
#include "tests/support/pcap_support.h"
#include "tests/support/test_support.h"

using namespace zav;
using zavtest::FakeTicks;
using zavtest::TestChain;

namespace {

// Creates a sender with ssrc 0x5EED and points its RTP and RTCP transports at TestChain, so each
// sent datagram can be taken and inspected. The destructor body detaches both transports before
// the members are destroyed, snd first and chain after it.
struct Sender {
    // Defaults are 30 fps, 2,000,000 bandwidth and kMaxFrameSize as the largest frame.
    explicit Sender(u8 type, u8 fps = 30, u32 band = 2000000, u32 maxFrame = kMaxFrameSize) {
        EXPECT_EQ(snd.Create(maxFrame, band, fps, type, 0x5EED), 0);
        snd.GetRtp()->SetTransport(chain.media());
        snd.GetRtcp()->SetTransport(chain.media());
    }
    ~Sender() {
        if (snd.GetRtp()) snd.GetRtp()->SetTransport(nullptr);
        if (snd.GetRtcp()) snd.GetRtcp()->SetTransport(nullptr);
    }
    // Wraps data in a FRAMEHDR with a fixed 352×288 size and returns Send's code. The size
    // reappears in the MPEG extension checked in MpegAndMp3Slices.
    u16 Send(u8 type, std::vector<u8>& data, BOOL32 key = FALSE) {
        FRAMEHDR f{};
        f.m_byMediaType = type;
        f.m_pData = data.data();
        f.m_dwDataSize = static_cast<u32>(data.size());
        f.m_tVideoParam.m_bKeyFrame = key;
        f.m_tVideoParam.m_wVideoWidth = 352;
        f.m_tVideoParam.m_wVideoHeight = 288;
        return snd.Send(&f, TRUE);
    }
    TZavSndStatistics Stats() {
        TZavSndStatistics s{};
        snd.GetStatistics(s);
        return s;
    }
    FakeTicks ticks;
    TestChain chain;
    CZavNetSnd snd;
};

// Skips the 12-byte RTP fixed header. When the extension bit 0x10 of byte 0 is set, it also skips
// 4 bytes plus 4 per extension word, taken from bytes 14 and 15: three words means 12 + 4 + 12 =
// 28 bytes. The CSRC count is not read, so packets are assumed to carry none.
std::vector<u8> Payload(const zavtest::ChainPacket& p) {
    const size_t x = (p.bytes[0] & 0x10) ? 4 + 4 * (p.bytes[14] << 8 | p.bytes[15]) : 0;
    return std::vector<u8>(p.bytes.begin() + 12 + static_cast<long>(x), p.bytes.end());
}
// The marker is the top bit of byte 1 and the payload type is its low seven bits. Ts reads bytes 4
// to 7 big-endian.
bool Marker(const zavtest::ChainPacket& p) { return p.bytes[1] & 0x80; }
u8 Pt(const zavtest::ChainPacket& p) { return p.bytes[1] & 0x7F; }
u32 Ts(const zavtest::ChainPacket& p) { return zavtest::Be32(&p.bytes[4]); }

// Writes v in host byte order, the layout used for the length tables and prefix entries built
// below.
void PutU32(std::vector<u8>& b, size_t at, u32 v) { memcpy(&b[at], &v, 4); }

// Filler where byte i is seed + 7i modulo 256, so neighbouring bytes differ and shifted or
// misplaced copies show up.
std::vector<u8> Bytes(size_t n, u8 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + i * 7);
    return v;
}

}  // namespace

// Create refuses a zero or over-524288 frame size, zero bandwidth, more than 60 fps and payload
// types 104, 105 and 107. It accepts 60 fps, and it accepts 0 fps by using 25.
TEST(ZavNetSnd, CreateChecks) {
    FakeTicks ticks;
    struct Row {
        u32 maxFrame;
        u32 band;
        u8 fps;
        u8 type;
        u16 result;
    } rows[] = {
        {0, 100, 30, 106, ERROR_SND_PARAM},      {524289, 100, 30, 106, ERROR_SND_PARAM},
        {524288, 0, 30, 106, ERROR_SND_PARAM},   {524288, 100, 61, 106, ERROR_SND_PARAM},
        {524288, 100, 30, 105, ERROR_SND_PARAM}, {524288, 100, 30, 107, ERROR_SND_PARAM},
        {524288, 100, 30, 104, ERROR_SND_PARAM}, {524288, 100, 60, 8, 0},
        {524288, 100, 0, 97, 0},
    };
    for (const Row& r : rows) {
        CZavNetSnd snd;
        EXPECT_EQ(snd.Create(r.maxFrame, r.band, r.fps, r.type, 0), r.result) << r.maxFrame << "/" << int(r.type);
        if (r.result == 0 && r.fps == 0) {
            EXPECT_EQ(snd.GetFrameRate(), 25);
        }
    }
    CZavNetSnd snd;
    FRAMEHDR f{};
    EXPECT_EQ(snd.Send(&f, TRUE), ERROR_SND_NOCREATE_NETSND);
    EXPECT_EQ(snd.DealRtcpTimer(), ERROR_SND_NOCREATE_NETSND);
    ASSERT_EQ(snd.Create(524288, 100, 30, 106, 0), 0);
    EXPECT_EQ(snd.GetMaxSendSize(), 1);  // rate 150 bit/s
    EXPECT_EQ(snd.GetMaxSendNum(), 1);
    // Before any send, the timestamp equals the RTP ssrc, which is drawn nonzero because 0 was
    // passed.
    EXPECT_EQ(snd.GetTimeStamp(), snd.GetRtp()->GetSSRC());
    EXPECT_NE(snd.GetRtp()->GetSSRC(), 0u);
}

// Each row sets the timestamp to 1000, sends one frame and checks the step Send added. Type 106
// steps 2970 at 30 fps and 3600 at 25. Type 8 with 160 bytes steps 160, or 240 with sync type 1.
// Type 5 steps 256 for 20 bytes but 136 for 100.
TEST(ZavNetSnd, TimestampSteps) {
    struct Row {
        u8 type;
        u8 fps;
        u32 sync;
        size_t size;
        u32 step;
    } rows[] = {
        {106, 30, 0, 100, 2970}, {106, 25, 0, 100, 3600}, {8, 30, 0, 160, 160},  {8, 30, 1, 160, 240},
        {0, 30, 1, 160, 240},    {9, 30, 1, 80, 576},     {5, 30, 0, 20, 256},   {5, 30, 0, 100, 136},
        {15, 30, 0, 10, 40},     {98, 30, 0, 120, 640},   {103, 30, 1, 60, 512}, {103, 30, 0, 60, 1024},
        {100, 30, 0, 10, 40},    {96, 30, 1, 10, 1152},   {96, 30, 0, 10, 40},
    };
    for (const Row& r : rows) {
        Sender s(r.type, r.fps);
        s.snd.SetSyncType(r.sync);
        s.snd.SetTimestamp(1000);
        auto data = Bytes(r.size, 1);
        // A four-byte start code at the front makes the H.264 path read the frame as Annex B.
        if (r.type == 106) data[0] = data[1] = data[2] = 0, data[3] = 1;  // Annex B
        ASSERT_EQ(s.Send(r.type, data), 0) << int(r.type);
        EXPECT_EQ(s.snd.GetTimeStamp(), 1000 + r.step) << int(r.type) << " sync " << r.sync;
        auto sent = s.chain.take();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(Ts(sent[0]), 1000 + r.step);  // the frame carries the advanced stamp
    }
}

// This sender allows at most 1000 bytes, so a 1001-byte frame is refused with ERROR_SND_PARAM and
// counted as one lost frame.
TEST(ZavNetSnd, RejectedFramesAndOneLostCount) {
    Sender s(8, 30, 64000, 1000);
    auto big = Bytes(1001, 2);
    EXPECT_EQ(s.Send(8, big), ERROR_SND_PARAM);
    EXPECT_EQ(s.Stats().m_dwFrameLoseNum, 1u);
    struct Row {
        u8 type;
        size_t size;
        u16 result;
    } rows[] = {{8, 1450, 0}, {8, 1451, ERROR_SND_FRAME_TOO_LONG}, {100, 1451, ERROR_SND_FRAME_TOO_LONG},
                {100, 1450, 0}, {107, 10, 0}, {104, 10, ERROR_SND_PARAM}};
    // The default-size sender sends 1450 bytes as one packet for types 8 and 100 and refuses 1451
    // as too long. Send accepts type 107, which Create refuses, and refuses 104. Of the three
    // refusals, only two show in the lost count.
    Sender a(8, 30, 64000);
    for (const Row& r : rows) {
        auto data = Bytes(r.size, 3);
        EXPECT_EQ(a.Send(r.type, data), r.result) << int(r.type) << "/" << r.size;
    }
    EXPECT_EQ(a.Stats().m_dwFrameLoseNum, 2u);
    auto sent = a.chain.take();
    // Three sends returned 0 but only two packets appear, and the second has type 100.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Pt(sent[1]), 100);
    // An empty frame only moves the clock (and flushes a queue an audio sender lacks).
    FRAMEHDR empty{};
    empty.m_byMediaType = 8;
    const u32 before = a.snd.GetTimeStamp();
    // An empty frame returns ERROR_SND_NOCREATE yet still moves the timestamp on by 40.
    EXPECT_EQ(a.snd.Send(&empty, FALSE), ERROR_SND_NOCREATE);
    EXPECT_EQ(a.snd.GetTimeStamp(), before + 40);
    // A null frame is refused with ERROR_SND_PARAM.
    EXPECT_EQ(a.snd.Send(nullptr, FALSE), ERROR_SND_PARAM);
}

// At 100 bit/s, ResetRSFlag(0, FALSE) turns repeat send on with a 1520 ms buffer span, and the RTP
// session reports 128 units.
TEST(ZavNetSnd, RetransmissionRingSettings) {
    Sender v(106, 30, 100);  // one packet per frame budget
    ASSERT_EQ(v.snd.ResetRSFlag(0, FALSE), 0);
    EXPECT_EQ(v.snd.GetBufTimeSpan(), 1520);
    EXPECT_EQ(v.snd.GetRtp()->GetRLBUnitNum(), 128);  // 45 units raised to 100
    TAdvancedSndInfo info{};
    v.snd.GetAdvancedSndInfo(info);
    EXPECT_TRUE(info.m_bRepeatSend);
    Sender a(8);
    // Audio resend gives the same 1520 ms span and 128 units. Seven 160-byte frames then produce
    // nine packets.
    ASSERT_EQ(a.snd.SetAudioResend(1, 5), 0);
    EXPECT_EQ(a.snd.GetBufTimeSpan(), 1520);
    EXPECT_EQ(a.snd.GetRtp()->GetRLBUnitNum(), 128);  // 76 units
    auto data = Bytes(160, 0);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(a.Send(8, data), 0);
    EXPECT_EQ(a.chain.take().size(), 9u);  // frames 5 and 6 repeat 0 and 1
}

// Rows give the NAL size, the fragment-slice flag and the expected payload sizes. A NAL of up to
// 1437 bytes goes whole. A 1438-byte NAL has 1437 bytes after its header, sent as a 2-byte
// fragment header plus 1436 and then plus 1. With fragment slices on the limits are 1455 and 1454.
// A 4000-byte NAL leaves 3999 = 1436 + 1436 + 1127.
TEST(ZavNetSnd, H264NalUnitsAndFragments) {
    struct Row {
        size_t nal;
        BOOL32 fragmentSlice;
        std::vector<size_t> payloads;
    } rows[] = {
        {1437, FALSE, {1437}},
        {1438, FALSE, {2 + 1436, 2 + 1}},
        {1455, TRUE, {1455}},
        {1456, TRUE, {2 + 1454, 2 + 1}},
        {4000, FALSE, {2 + 1436, 2 + 1436, 2 + 1127}},
    };
    for (const Row& r : rows) {
        Sender s(106);
        s.snd.SetFregmentSlice(r.fragmentSlice);
        std::vector<u8> frame = {0, 0, 0, 1};
        auto nal = Bytes(r.nal, 0x65);
        // 0x65 is the NAL header whose low five bits, 5, are expected in each fragment header.
        nal[0] = 0x65;
        nal.back() = 0x11;  // no trailing zero to strip
        frame.insert(frame.end(), nal.begin(), nal.end());
        ASSERT_EQ(s.Send(106, frame, TRUE), 0) << r.nal;
        auto sent = s.chain.take();
        ASSERT_EQ(sent.size(), r.payloads.size()) << r.nal;
        std::vector<u8> rebuilt;
        for (size_t i = 0; i < sent.size(); ++i) {
            auto p = Payload(sent[i]);
            EXPECT_EQ(p.size(), r.payloads[i]) << r.nal << " packet " << i;
            EXPECT_EQ(Marker(sent[i]), i + 1 == sent.size());
            EXPECT_EQ(Pt(sent[i]), 106);
            if (sent.size() == 1) {
                rebuilt = p;
            } else {
                // Fragment indicator: the header's top three bits with type 28. Fragment header:
                // 0x80 on the first fragment, 0x40 on the last, and the original type 5.
                EXPECT_EQ(p[0], (0x65 & 0xE0) | 28);
                EXPECT_EQ(p[1], (i == 0 ? 0x80 : 0) | (i + 1 == sent.size() ? 0x40 : 0) | 5);
                // Rebuilds the NAL header from the indicator's top three bits and the fragment
                // type, then appends each fragment's data. The result must match the original NAL
                // byte for byte.
                if (i == 0) rebuilt.push_back(static_cast<u8>((p[0] & 0xE0) | (p[1] & 0x1F)));
                rebuilt.insert(rebuilt.end(), p.begin() + 2, p.end());
            }
        }
        EXPECT_EQ(rebuilt, nal) << r.nal;
        // The sent-packet count stays 1 per row, even for rows that produce two or three packets.
        EXPECT_EQ(s.Stats().m_dwPackSendNum, 1u);
    }
}

// Four-byte start codes split Annex B frames. By the row names, other frames are read as a table
// of u32 lengths, 512 bytes long or 2048 with the HD flag, followed by the data. The lengths must
// add up to the data: 10 + 20 fills 30 bytes, but 10 + 21 does not. A 511-byte frame is shorter
// than the table, and 513 Annex B units are refused.
TEST(ZavNetSnd, H264Layouts) {
    struct Row {
        const char* what;
        std::vector<u8> frame;
        BOOL32 hd;
        u16 result;
        u32 nalus;
    } rows[] = {
        {"Annex B, three units", [] {
             std::vector<u8> f;
             for (u8 t : {u8{0x67}, u8{0x68}, u8{0x65}}) {
                 for (u8 b : {u8{0}, u8{0}, u8{0}, u8{1}, t, u8{0x42}, u8{0x80}}) f.push_back(b);
             }
             return f;
         }(), FALSE, 0, 3},
        {"three-byte start code is a table", [] {
             std::vector<u8> f(600, 0x11);
             f[0] = 0; f[1] = 0; f[2] = 1;
             return f;
         }(), FALSE, ERROR_SND_H264_HEAD, 0},
        {"511-byte table", std::vector<u8>(511, 0), FALSE, ERROR_SND_H264_HEAD, 0},
        {"table of two", [] {
             std::vector<u8> f(512 + 30, 0x22);
             memset(f.data(), 0, 512);
             PutU32(f, 0, 10);
             PutU32(f, 4, 20);
             return f;
         }(), FALSE, 0, 2},
        {"table sum past the frame", [] {
             std::vector<u8> f(512 + 30, 0x22);
             memset(f.data(), 0, 512);
             PutU32(f, 0, 10);
             PutU32(f, 4, 21);
             return f;
         }(), FALSE, ERROR_SND_H264_HEAD, 0},
        {"HD table", [] {
             std::vector<u8> f(2048 + 12, 0x33);
             memset(f.data(), 0, 2048);
             PutU32(f, 0, 12);
             f[2048] = 0; f[2049] = 0; f[2050] = 0; f[2051] = 1;
             return f;
         }(), TRUE, 0, 1},
        {"Annex B, 513 units", [] {
             std::vector<u8> f;
             for (int i = 0; i < 513; ++i) for (u8 b : {u8{0}, u8{0}, u8{0}, u8{1}, u8{0x41}, u8{0x9A}}) f.push_back(b);
             return f;
         }(), FALSE, ERROR_SND_H264_HEAD, 0},
    };
    for (auto& r : rows) {
        Sender s(106);
        s.snd.SetHDFlag(r.hd);
        EXPECT_EQ(s.Send(106, r.frame), r.result) << r.what;
        if (r.result == 0) {
            EXPECT_EQ(s.snd.NalList().m_dwNaluNum, r.nalus) << r.what;
            EXPECT_EQ(s.chain.take().size(), r.nalus) << r.what;
        } else {
            // A refused layout counts one lost frame and puts nothing on the chain.
            EXPECT_EQ(s.Stats().m_dwFrameLoseNum, 1u) << r.what;
            EXPECT_EQ(s.chain.count(), 0u) << r.what;
        }
    }
}

// Frames go out in slices of at most 1434 bytes. Each packet carries an extension whose bytes 16
// to 18 hold the packet count, the 1-based index and the key flag. A 3-word extension also carries
// the frame rate and 352×288. Type 96 never sets the marker. A zero-length type-33 frame still
// sends one empty packet.
TEST(ZavNetSnd, MpegAndMp3Slices) {
    struct Row {
        u8 type;
        size_t size;
        std::vector<size_t> payloads;
        std::vector<int> extWords;
        bool markerLast;
    } rows[] = {
        {97, 1434, {1434}, {3}, true},
        {97, 1435, {1434, 1}, {1, 3}, true},
        {96, 3000, {1434, 1434, 132}, {1, 1, 1}, false},
        {33, 0, {0}, {3}, true},
    };
    for (const Row& r : rows) {
        Sender s(r.type, 25);
        auto data = Bytes(r.size, 9);
        ASSERT_EQ(s.Send(r.type, data, TRUE), 0) << int(r.type) << "/" << r.size;
        auto sent = s.chain.take();
        ASSERT_EQ(sent.size(), r.payloads.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            const auto& b = sent[i].bytes;
            EXPECT_EQ(b[0] & 0x10, 0x10);
            EXPECT_EQ(b[15], r.extWords[i]);
            EXPECT_EQ(b[16], sent.size());       // packet count
            EXPECT_EQ(b[17], i + 1);             // 1-based index
            EXPECT_EQ(b[18], 1);                 // key frame / audio mode
            EXPECT_EQ(Payload(sent[i]).size(), r.payloads[i]);
            EXPECT_EQ(Marker(sent[i]), r.markerLast && i + 1 == sent.size());
            if (r.extWords[i] == 3) {
                EXPECT_EQ(b[19], 25);  // frame rate
                EXPECT_EQ(b[24] << 8 | b[25], 352);
                EXPECT_EQ(b[26] << 8 | b[27], 288);
            }
        }
    }
    // One byte more than 255 full slices fails the send, counts one lost frame and sends nothing.
    Sender big(97);
    auto huge = Bytes(1434 * 255 + 1, 0);
    EXPECT_NE(big.Send(97, huge), 0);
    EXPECT_EQ(big.Stats().m_dwFrameLoseNum, 1u);
    EXPECT_EQ(big.chain.count(), 0u);
}

// With the reverse flag on, each byte pair of the payload is swapped on the wire while the
// caller's buffer stays in its original order.
TEST(ZavNetSnd, G7221cWordSwap) {
    Sender s(98);
    ASSERT_EQ(s.snd.SetReverseG7221c(TRUE), 0);
    std::vector<u8> data = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(s.Send(98, data), 0);
    auto sent = s.chain.take();
    EXPECT_EQ(Payload(sent[0]), (std::vector<u8>{2, 1, 4, 3, 6, 5}));
    EXPECT_EQ(data, (std::vector<u8>{1, 2, 3, 4, 5, 6}));  // the caller's frame is untouched
}

namespace {

// One prefix entry. H.261 frames leave mode unused.
struct PrefixEntry {
    u32 mode;  // H.263 only
    u32 header;
    u32 start;
    u32 len;
};

// The prefix is kH261PrefixLen bytes: a u32 count, then up to 32 entries of header, start and
// length at 12 bytes apart. The data bytes follow, filled with 0x80 + i. A nonzero count overrides
// the real number of entries so malformed counts can be built.
std::vector<u8> H261Frame(const std::vector<PrefixEntry>& entries, size_t bits, u32 count = 0) {
    std::vector<u8> f(kH261PrefixLen + bits, 0);
    PutU32(f, 0, count ? count : static_cast<u32>(entries.size()));
    for (size_t i = 0; i < entries.size() && i < 32; ++i) {
        PutU32(f, 4 + 12 * i, entries[i].header);
        PutU32(f, 8 + 12 * i, entries[i].start);
        PutU32(f, 12 + 12 * i, entries[i].len);
    }
    for (size_t i = 0; i < bits; ++i) f[kH261PrefixLen + i] = static_cast<u8>(0x80 + i);
    return f;
}

// Entries are 20 bytes: mode, header, a fixed second word 0xB0B0B0B0 that mode B copies into its
// payload, start and length. At most 150 are written, and the data is filled with 0x40 + i.
std::vector<u8> H263Frame(const std::vector<PrefixEntry>& entries, size_t bits, u32 count = 0) {
    std::vector<u8> f(kH263PrefixLen + bits, 0);
    PutU32(f, 0, count ? count : static_cast<u32>(entries.size()));
    for (size_t i = 0; i < entries.size() && i < 150; ++i) {
        PutU32(f, 4 + 20 * i, entries[i].mode);
        PutU32(f, 8 + 20 * i, entries[i].header);
        PutU32(f, 12 + 20 * i, 0xB0B0B0B0u);
        PutU32(f, 16 + 20 * i, entries[i].start);
        PutU32(f, 20 + 20 * i, entries[i].len);
    }
    for (size_t i = 0; i < bits; ++i) f[kH263PrefixLen + i] = static_cast<u8>(0x40 + i);
    return f;
}

}  // namespace

// Byte 100 belongs to both packets, so packet 0 covers bytes 0 to 100 and packet 1 covers 100 to
// 149. Each payload is its entry's header, big-endian, followed by its bytes, and only the last
// packet carries the marker.
TEST(ZavNetSnd, H261Packets) {
    Sender s(31);
    // Packet 0 ends inside a byte (EBIT 3) that packet 1 shares (SBIT 5).
    auto frame = H261Frame({{0, 3u << 26 | 0x1234, 0, 101}, {0, 5u << 29 | 0x55, 100, 50}}, 150);
    const std::vector<u8> bits(frame.begin() + kH261PrefixLen, frame.end());
    ASSERT_EQ(s.Send(31, frame), 0);
    auto sent = s.chain.take();
    ASSERT_EQ(sent.size(), 2u);
    auto p0 = Payload(sent[0]);
    ASSERT_EQ(p0.size(), 4u + 101);
    EXPECT_EQ(zavtest::Be32(p0.data()), 3u << 26 | 0x1234);
    EXPECT_TRUE(std::equal(bits.begin(), bits.begin() + 101, p0.begin() + 4));
    auto p1 = Payload(sent[1]);
    ASSERT_EQ(p1.size(), 4u + 50);
    EXPECT_TRUE(std::equal(bits.begin() + 100, bits.end(), p1.begin() + 4));
    EXPECT_FALSE(Marker(sent[0]));
    EXPECT_TRUE(Marker(sent[1]));
    EXPECT_EQ(Pt(sent[0]), 31);
}

// Mode 0 sends a 4-byte header and mode 1 an 8-byte one, the header and then the second word. Mode
// 3 uses a 2-byte header and payload type 101, and with P set (0x0400) it sends 100 - 2 = 98 data
// bytes.
TEST(ZavNetSnd, H263ModesAndPlusHeader) {
    Sender s(34);
    // Mode A, then mode B, then an RFC 2429 packet with P set whose data starts 00 00.
    const size_t bits = 300;
    auto frame = H263Frame({{0, 0x00000001u, 0, 100}, {1, 0x80000002u, 100, 100}, {3, 0x0400, 200, 100}}, bits);
    frame[kH263PrefixLen + 200] = 0;
    frame[kH263PrefixLen + 201] = 0;
    ASSERT_EQ(s.Send(34, frame), 0);
    auto sent = s.chain.take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Payload(sent[0]).size(), 4u + 100);
    EXPECT_EQ(zavtest::Be32(Payload(sent[0]).data()), 1u);
    auto p1 = Payload(sent[1]);
    EXPECT_EQ(p1.size(), 8u + 100);
    EXPECT_EQ(zavtest::Be32(p1.data()), 0x80000002u);
    EXPECT_EQ(zavtest::Be32(p1.data() + 4), 0xB0B0B0B0u);
    auto p2 = Payload(sent[2]);
    EXPECT_EQ(p2.size(), 2u + 98);  // the two zero bytes are implied by P
    EXPECT_EQ(p2[0], 0x04);
    EXPECT_EQ(p2[1], 0x00);
    EXPECT_EQ(Pt(sent[2]), 101);
    EXPECT_EQ(Pt(sent[0]), 34);
    EXPECT_TRUE(Marker(sent[2]));

    // Without P the zero bytes stay; with RR set the frame fails.
    Sender t(34);
    auto keep = H263Frame({{3, 0x0000, 0, 50}}, 50);
    ASSERT_EQ(t.Send(34, keep), 0);
    // Without P both zero bytes stay, giving 2 + 50 = 52.
    EXPECT_EQ(Payload(t.chain.take()[0]).size(), 52u);
    auto rr = H263Frame({{3, 0x0800, 0, 50}}, 50);
    // Setting bit 0x0800 refuses the frame with ERROR_SND_PACK_TOO_LONG.
    EXPECT_EQ(t.Send(34, rr), ERROR_SND_PACK_TOO_LONG);
}

// Each bad prefix returns its row's code, counts exactly one lost frame and sends nothing. Packets
// may share one byte, as in H261Packets, but a two-byte overlap (0 + 52 past 50) is refused. In
// the wrapping row, 0x10 + 0xFFFFFFF4 overflows u32 to 4. The 1447-byte H.261 packet with its
// 4-byte header is 1451, past 1450.
TEST(ZavNetSnd, MalformedPrefixesCountTheFrameLost) {
    struct Row {
        const char* what;
        u8 type;
        std::vector<u8> frame;
        u16 result;
    } rows[] = {
        {"H.261 count 0", 31, H261Frame({{0, 0, 0, 10}}, 10, 0xFFFFFFFF), ERROR_SND_H261_HEAD},
        {"H.261 count 33", 31, H261Frame({{0, 0, 0, 10}}, 10, 33), ERROR_SND_H261_HEAD},
        {"H.261 gap", 31, H261Frame({{0, 0, 0, 40}, {0, 0, 50, 50}}, 100), ERROR_SND_H261_HEAD},
        {"H.261 overlap of two", 31, H261Frame({{0, 0, 0, 52}, {0, 0, 50, 50}}, 100), ERROR_SND_H261_HEAD},
        {"H.261 wrong end", 31, H261Frame({{0, 0, 0, 50}, {0, 0, 50, 49}}, 100), ERROR_SND_H261_HEAD},
        {"H.261 start past the end", 31, H261Frame({{0, 0, 200, 10}}, 100), ERROR_SND_H261_HEAD},
        {"H.261 wrapping length", 31, H261Frame({{0, 0, 0, 0x10}, {0, 0, 0x10, 0xFFFFFFF4u}}, 100), ERROR_SND_H261_HEAD},
        {"H.261 packet over 1450", 31, H261Frame({{0, 0, 0, 1447}}, 1447), ERROR_SND_PACK_TOO_LONG},
        {"H.261 frame shorter than its prefix", 31, std::vector<u8>(100, 1), ERROR_SND_H261_HEAD},
        {"H.263 count 151", 34, H263Frame({{0, 0, 0, 10}}, 10, 151), ERROR_SND_H263_HEAD},
        {"H.263 gap", 34, H263Frame({{0, 0, 0, 40}, {0, 0, 50, 50}}, 100), ERROR_SND_H263_HEAD},
        {"H.263 next start before this one", 34, H263Frame({{0, 0, 60, 0}, {0, 0, 50, 50}}, 100), ERROR_SND_H263_HEAD},
        {"H.263 wrong end", 34, H263Frame({{0, 0, 0, 99}}, 100), ERROR_SND_H263_HEAD},
        {"H.263 wrapping start", 34, H263Frame({{0, 0, 0xFFFFFF00u, 0x164}}, 100), ERROR_SND_H263_HEAD},
        {"H.263 frame shorter than its prefix", 34, std::vector<u8>(3000, 0), ERROR_SND_H263_HEAD},
        // The first packet ends inside a byte it shares with an empty last packet at the
        // frame's end: that byte would lie past the frame.
        {"H.263 shared byte past the frame end", 34, H263Frame({{0, 3u << 24, 0, 100}, {0, 5u << 27, 100, 0}}, 100),
         ERROR_SND_PARAM},
    };
    for (auto& r : rows) {
        Sender s(r.type);
        EXPECT_EQ(s.Send(r.type, r.frame), r.result) << r.what;
        EXPECT_EQ(s.Stats().m_dwFrameLoseNum, 1u) << r.what;
        EXPECT_EQ(s.chain.count(), 0u) << r.what;
    }
}

// One packet of the list the prefix parse left, sent through its own call: the header in
// front of the packet's data, the marker on the list's last entry, nothing for an entry
// outside the list or a packet that would not lie inside the frame.
TEST(ZavNetSnd, OnePacketOfTheParsedPrefix) {
    // The same frames as H261Packets and H263ModesAndPlusHeader, plus a single mode-3 entry with
    // bit 0x0800 set.
    auto h261 = H261Frame({{0, 3u << 26 | 0x1234, 0, 101}, {0, 5u << 29 | 0x55, 100, 50}}, 150);
    auto h263 = H263Frame({{0, 0x00000001u, 0, 100}, {1, 0x80000002u, 100, 100}, {3, 0x0400, 200, 100}}, 300);
    h263[kH263PrefixLen + 200] = 0;
    h263[kH263PrefixLen + 201] = 0;
    auto rr = H263Frame({{3, 0x0800, 0, 50}}, 50);
    // Each row parses the prefix, then sends one entry with pData moved by shift from where that
    // entry's data lies. The expected heads are the headers big-endian: 3 << 26 | 0x1234 is 0C 00
    // 12 34, and 5 << 29 | 0x55 is A0 00 00 55.
    struct Row {
        const char* what;
        u8 type;
        std::vector<u8>* frame;
        s32 index;
        s64 shift;  // of pData from where the list puts the packet's data
        u16 result;
        std::vector<u8> head;  // the payload's first bytes
        size_t size;
        bool marker;
        u8 pt;
    } rows[] = {
        {"H.261 first", 31, &h261, 0, 0, 0, {0x0C, 0x00, 0x12, 0x34}, 4 + 101, false, 31},
        {"H.261 last", 31, &h261, 1, 0, 0, {0xA0, 0x00, 0x00, 0x55}, 4 + 50, true, 31},
        {"H.261 index past the list", 31, &h261, 2, 0, ERROR_SND_PARAM, {}, 0, false, 0},
        {"H.261 negative index", 31, &h261, -1, 0, ERROR_SND_PARAM, {}, 0, false, 0},
        {"H.261 header in front of the frame", 31, &h261, 0, -386, ERROR_SND_PARAM, {}, 0, false, 0},
        {"H.261 data past the frame end", 31, &h261, 0, 50, ERROR_SND_PARAM, {}, 0, false, 0},
        {"H.263 mode A", 34, &h263, 0, 0, 0, {0, 0, 0, 1}, 4 + 100, false, 34},
        {"H.263 mode B", 34, &h263, 1, 0, 0, {0x80, 0, 0, 2, 0xB0, 0xB0, 0xB0, 0xB0}, 8 + 100, false, 34},
        {"H.263+ with P drops the two zero bytes", 34, &h263, 2, 0, 0, {0x04, 0x00}, 2 + 98, true, 101},
        {"H.263 data past the frame end", 34, &h263, 2, 1, ERROR_SND_PARAM, {}, 0, false, 0},
        {"H.263+ reserved bits set", 34, &rr, 0, 0, ERROR_SND_PACK_TOO_LONG, {}, 0, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sender s(r.type);
        std::vector<u8> bytes = *r.frame;
        FRAMEHDR f{};
        f.m_byMediaType = r.type;
        f.m_pData = bytes.data();
        f.m_dwDataSize = static_cast<u32>(bytes.size());
        u16 ret;
        if (r.type == 31) {
            ASSERT_EQ(s.snd.ParasH261Head(&f), 0);
            // The H.261 entries start at data bytes 0 and 100. The H.263 entries start at 100
            // times the index.
            const u32 start = r.index == 1 ? 100 : 0;
            ret = s.snd.SendOneH261Pack(&f, bytes.data() + kH261PrefixLen + start + r.shift, r.index);
        } else {
            ASSERT_EQ(s.snd.ParasH263Head(&f), 0);
            const u32 start = 100 * static_cast<u32>(r.index);
            ret = s.snd.SendOneH263Pack(&f, bytes.data() + kH263PrefixLen + start + r.shift, r.index);
        }
        EXPECT_EQ(ret, r.result);
        // Sending one packet only queues it, so a large size budget flushes it to the chain before
        // the count is checked.
        s.snd.GetRtp()->SendBySize(1 << 20);  // the packet was queued
        auto sent = s.chain.take();
        ASSERT_EQ(sent.size(), r.result == 0 ? 1u : 0u);
        EXPECT_EQ(s.Stats().m_dwPackSendNum, r.result == 0 ? 1u : 0u);
        if (r.result != 0) continue;
        const auto payload = Payload(sent[0]);
        ASSERT_EQ(payload.size(), r.size);
        EXPECT_TRUE(std::equal(r.head.begin(), r.head.end(), payload.begin()));
        EXPECT_EQ(Marker(sent[0]), r.marker);
        EXPECT_EQ(Pt(sent[0]), r.pt);
    }
    // On a sender that was never created, both single-packet calls refuse before reading the
    // frame.
    CZavNetSnd bare;
    FRAMEHDR f{};
    EXPECT_EQ(bare.SendOneH261Pack(&f, h261.data() + kH261PrefixLen, 0), ERROR_SND_NOCREATE_NETSND);
    EXPECT_EQ(bare.SendOneH263Pack(&f, h263.data() + kH263PrefixLen, 0), ERROR_SND_NOCREATE_NETSND);
}

namespace {
// The self-test switch belongs to the process: on only while a case runs.
struct SelfSendOn {
    // Sets the process-wide switch. The destructor clears it even when an assertion leaves the
    // test early, so later tests see it off.
    SelfSendOn() { g_bSelfSnd = TRUE; }
    ~SelfSendOn() { g_bSelfSnd = FALSE; }
};
}  // namespace

// With the switch off, SelfTestSend returns 0 and sends nothing. With it on, each row sends a
// zero-filled frame of len bytes num times at one unchanged timestamp, split as Send splits that
// type, and the frame count stays 0. 4000 bytes of type 96 split into 1434 + 1434 + 1132. A
// refused first send yields no packets at all.
TEST(ZavNetSnd, SelfTestSendRepeatsOneFrame) {
    {
        Sender s(8);
        EXPECT_EQ(s.snd.SelfTestSend(160, 3, 1), 0);  // the switch is off: inert
        EXPECT_EQ(s.chain.count(), 0u);
    }
    SelfSendOn on;
    CZavNetSnd bare;
    EXPECT_EQ(bare.SelfTestSend(160, 1, 0), ERROR_SND_NOCREATE_NETSND);
    constexpr u32 kMax = 4000;
    struct Row {
        const char* what;
        u8 type;
        s32 len, num;
        u16 result;
        std::vector<size_t> payloads;  // of one send
    } rows[] = {
        {"A-law: one packet a send", 8, 160, 3, 0, {160}},
        {"MPEG-4: three packets a send, marker on the last", 97, 3000, 2, 0, {1434, 1434, 132}},
        {"data: one packet a send", 100, 20, 2, 0, {20}},
        {"the largest frame", 96, static_cast<s32>(kMax), 1, 0, {1434, 1434, 1132}},
        {"longer than the largest frame", 8, static_cast<s32>(kMax) + 1, 1, ERROR_SND_PARAM, {}},
        {"negative length", 8, -1, 1, ERROR_SND_PARAM, {}},
        {"no send asked", 8, 160, 0, 0, {}},
        {"a send the format refuses stops the run", 8, 1451, 3, ERROR_SND_FRAME_TOO_LONG, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Sender s(r.type, 25, 2000000, kMax);
        const u32 ts = s.snd.GetTimeStamp();
        EXPECT_EQ(s.snd.SelfTestSend(r.len, r.num, 2), r.result);
        const auto sent = s.chain.take();
        // A refused run contributes no packets, so the expected total is zero whatever num was.
        const size_t sends = r.result == 0 ? static_cast<size_t>(r.num) : 0;
        ASSERT_EQ(sent.size(), sends * r.payloads.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            const size_t k = i % r.payloads.size();
            const auto payload = Payload(sent[i]);
            ASSERT_EQ(payload.size(), r.payloads[k]);
            // Every payload byte must be zero.
            EXPECT_EQ(std::count(payload.begin(), payload.end(), 0), static_cast<long>(payload.size()));
            EXPECT_EQ(Pt(sent[i]), r.type);
            EXPECT_EQ(Ts(sent[i]), ts);  // past Send's frame counting
            // Only type 97 marks its last packet. Single-packet audio and data sends carry no
            // marker here.
            EXPECT_EQ(Marker(sent[i]), r.type == 97 && k + 1 == r.payloads.size());
        }
        EXPECT_EQ(s.Stats().m_dwFrameNum, 0u);
    }
    // The frame buffer is made once, at the largest frame size, and serves shorter frames.
    Sender s(8, 25, 2000000, kMax);
    // 4000 - 2600 = 1400 bytes first, then 10: both sends use the one buffer made at the largest
    // size.
    ASSERT_EQ(s.snd.SelfTestSend(static_cast<s32>(kMax) - 2600, 1, 0), 0);
    ASSERT_EQ(s.snd.SelfTestSend(10, 1, 0), 0);
    const auto sent = s.chain.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Payload(sent[0]).size(), kMax - 2600);
    EXPECT_EQ(Payload(sent[1]).size(), 10u);
}

// log_dir points into a temporary directory, and SaveSendData(2) records two 40-byte frames. The
// .vid file gets the raw bytes, 2 × 40 = 80, and the .len file gets text lines with each frame's
// id and length. The name is built from the sender's address in hex and the media type.
TEST(ZavNetSnd, RecordingGoesToTheCaptureDirectory) {
    testsupport::TempDir dir;
    snprintf(log_dir, sizeof(log_dir), "%s", dir.path().c_str());
    Sender s(8);
    ASSERT_EQ(s.snd.SaveSendData(2), 0);
    auto data = Bytes(40, 1);
    s.Send(8, data, TRUE);
    s.Send(8, data, TRUE);
    char name[64];
    snprintf(name, sizeof(name), "snd_%x-%d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&s.snd)), 8);
    std::ifstream vid(dir.path() + "/capture/" + name + ".vid", std::ios::binary);
    ASSERT_TRUE(vid.good());
    std::string content((std::istreambuf_iterator<char>(vid)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.size(), 80u);
    std::ifstream len(dir.path() + "/capture/" + name + ".len");
    std::string lines((std::istreambuf_iterator<char>(len)), std::istreambuf_iterator<char>());
    EXPECT_NE(lines.find("Frame Id:"), std::string::npos);
    EXPECT_NE(lines.find("Length:40"), std::string::npos);
}

// Skipped without tshark. Builds well-formed H.261 and H.263 frames and writes their datagrams to
// a pcap decoded as RTP on port 5004. Then checks that tshark names both formats and prints none
// of the complaint strings.
TEST(ZavNetSnd, DissectorSeesH261AndH263Payloads) {
    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark not available";
    std::vector<testsupport::PcapDatagram> datagrams;
    {
        Sender s(31);
        // RFC 2032 headers: SBIT/EBIT 0, I 1, V 1, GOBN 1.., MBAP 0, QUANT 8.
        const u32 h = 3u << 24 | 1u << 20 | 8u << 10;
        auto frame = H261Frame({{0, h, 0, 100}, {0, h | 2u << 20, 100, 100}}, 200);
        ASSERT_EQ(s.Send(31, frame), 0);
        for (auto& p : s.chain.take()) datagrams.push_back({5002, 5004, p.bytes});
    }
    {
        Sender s(34);
        // RFC 2190 mode A: F 0, P 0, SBIT/EBIT 0, SRC 2 (QCIF), I 0.
        const u32 h = 2u << 21;
        auto frame = H263Frame({{0, h, 0, 120}, {0, h, 120, 80}}, 200);
        ASSERT_EQ(s.Send(34, frame), 0);
        for (auto& p : s.chain.take()) datagrams.push_back({5002, 5004, p.bytes});
    }
    testsupport::TempDir dir;
    const std::string path = dir.file("legacy_video.pcap");
    ASSERT_TRUE(testsupport::WritePcap(path, datagrams));
    const std::string text = testsupport::RunTshark(path, {"udp.port==5004,rtp"});
    ASSERT_FALSE(text.empty());
    for (const auto& bad : testsupport::TsharkComplaints()) EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
    EXPECT_NE(text.find("ITU-T Recommendation H.261"), std::string::npos) << text;
    EXPECT_NE(text.find("ITU-T Recommendation H.263"), std::string::npos) << text;
}

// Two remotes are stored, read back and shown in the status. A count of 6 is refused, a multicast
// remote returns ERROR_SET_MCASTOPT, and a null output pointer is refused.
TEST(ZavNetSnd, NetworkParametersAreKeptAndReadBack) {
    Sender s(106);
    TNetSndParam p{};
    p.m_byNum = 2;
    // The fields are given in order: RTP address, RTP port, RTCP address, RTCP port, then zeroed
    // members.
    p.m_tLocalNet = TNetSession{0x0100007F, 5000, 0x0100007F, 5001, 0, {}, 0, {}};
    p.m_tRemoteNet[0] = TNetSession{0x0200000A, 6000, 0x0200000A, 6001, 0, {}, 0, {}};
    p.m_tRemoteNet[1] = TNetSession{0x0300000A, 7000, 0x0300000A, 7001, 0, {}, 0, {}};
    ASSERT_EQ(s.snd.SetNetSndParam(p), 0);
    TNetSndParam back{};
    ASSERT_EQ(s.snd.GetNetSndParam(&back), 0);
    EXPECT_EQ(back.m_byNum, 2);
    EXPECT_EQ(back.m_tRemoteNet[1].m_dwRTPAddr, 0x0300000Au);
    EXPECT_EQ(back.m_tRemoteNet[1].m_wRTCPPort, 7001);
    TZavSndStatus status{};
    s.snd.GetStatus(status);
    EXPECT_EQ(status.m_tSendAddr.m_tRemoteNet[0].m_wRTPPort, 6000);
    p.m_byNum = 6;
    EXPECT_EQ(s.snd.SetNetSndParam(p), ERROR_SND_PARAM);
    p.m_byNum = 1;
    p.m_tRemoteNet[0].m_dwRTPAddr = 0x010000E0;  // 224.0.0.1: multicast is not supported
    EXPECT_EQ(s.snd.SetNetSndParam(p), ERROR_SET_MCASTOPT);
    EXPECT_EQ(s.snd.GetNetSndParam(nullptr), ERROR_SND_PARAM);
}
