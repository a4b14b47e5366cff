// The video sender: payload names, FEC overhead and the room it takes, the generic
// format, the key-frame request sent on the RTP transport as it is, FEC with RED end to
// end through the decoder, which FEC packets may be resent, and the bitrate meters.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"
#include "webrtc/modules/rtp_rtcp/source/forward_error_correction.h"

namespace webrtc {
namespace {

using sendertest::Bytes;
using videotest::VideoRig;

// Turns on RED with ULPFEC and gives key and delta frames the same settings. The rate of 255 is
// the highest SetFecParameters accepts, as the refusal of 256 further down shows.
void EnableFec(VideoRig& v, int max_frames = 1) {
    ASSERT_EQ(0, v.rig.sender.SetGenericFECStatus(true, videotest::kRedPt, videotest::kUlpfecPt));
    const FecProtectionParams params = {255, false, max_frames, kFecMaskRandom};
    ASSERT_EQ(0, v.rig.sender.SetFecParameters(&params, &params));
}

// Names match regardless of case. "H26" is not taken as H264 and, like I420 and ULPFEC, falls to
// the generic packetizer.
TEST(RtpSenderVideoTest, PayloadNamesChooseThePacketizer) {
    struct Case {
        const char* name;
        RtpVideoCodecTypes type;
    } cases[] = {{"VP8", kRtpVp8Video},   {"vp8", kRtpVp8Video},       {"H264", kRtpH264Video},
                 {"h264", kRtpH264Video}, {"H265", kRtpH265Video},     {"I420", kRtpGenericVideo},
                 {"H26", kRtpGenericVideo}, {"ULPFEC", kRtpGenericVideo}};
    VideoRig v;
    for (const Case& c : cases) {
        ModuleRTPUtility::Payload* payload = nullptr;
        char name[kPayloadNameSize] = {0};
        // strncpy stops one byte short of the zero-filled array, so the name always ends in a
        // terminator.
        strncpy(name, c.name, kPayloadNameSize - 1);
        ASSERT_EQ(0, v.video.RegisterVideoPayload(name, 100, 1500, payload));
        ASSERT_NE(nullptr, payload);
        EXPECT_EQ(c.type, payload->typeSpecific.Video.videoCodecType) << c.name;
        EXPECT_EQ(1500u, payload->typeSpecific.Video.maxRate);
        EXPECT_FALSE(payload->audio);
        EXPECT_STREQ(c.name, payload->name);
        // RegisterVideoPayload hands back a payload the caller frees.
        delete payload;
    }
}

// FEC costs 19 bytes of each packet, and MaxDataPayloadLength shrinks by the same amount while FEC
// is on. SetFecParameters needs both settings and refuses a rate of 256.
TEST(RtpSenderVideoTest, FecTakesNineteenBytesOfEachPacket) {
    VideoRig v;
    EXPECT_EQ(0, v.video.FECPacketOverhead());
    EXPECT_EQ(videotest::kMaxData, v.rig.sender.MaxDataPayloadLength());
    ASSERT_EQ(0, v.rig.sender.SetGenericFECStatus(true, 120, 121));
    EXPECT_EQ(19, v.video.FECPacketOverhead());
    EXPECT_EQ(videotest::kMaxData - 19, v.rig.sender.MaxDataPayloadLength());
    bool enabled = false;
    uint8_t red = 0;
    uint8_t fec = 0;
    ASSERT_EQ(0, v.rig.sender.GenericFECStatus(&enabled, &red, &fec));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(120, red);
    EXPECT_EQ(121, fec);
    const FecProtectionParams params = {10, false, 1, kFecMaskRandom};
    const FecProtectionParams too_high = {256, false, 1, kFecMaskRandom};
    EXPECT_EQ(-1, v.rig.sender.SetFecParameters(&params, nullptr));
    EXPECT_EQ(-1, v.rig.sender.SetFecParameters(&too_high, &params));
    ASSERT_EQ(0, v.rig.sender.SetGenericFECStatus(false, 0, 0));
    EXPECT_EQ(0, v.video.FECPacketOverhead());
}

// With FEC, 1259 - 19 = 1240 bytes fit, so 2500 bytes need three packets: 834, 834 and 832. On the
// first packet the generic header byte is 0x03 for key frames and 0x02 for delta frames; later
// packets keep only bit 0x01.
TEST(RtpSenderVideoTest, GenericFramesSpreadEvenly) {
    struct Case {
        FrameType type;
        bool fec;
        std::vector<size_t> slices;
        uint8_t first_header;
    } cases[] = {
        // 1272 - 12 - 1 = 1259 per packet: two packets of 1250.
        {kVideoFrameKey, false, {1250, 1250}, 0x03},
        {kVideoFrameDelta, false, {1250, 1250}, 0x02},
        // 19 bytes less with FEC: three packets.
        {kVideoFrameKey, true, {834, 834, 832}, 0x03},
    };
    for (const Case& c : cases) {
        VideoRig v;
        ASSERT_EQ(0, v.rig.sender.SetMaxPayloadLength(1272, 28));
        if (c.fec) {
            ASSERT_EQ(0, v.rig.sender.SetGenericFECStatus(true, videotest::kRedPt, videotest::kUlpfecPt));
        }
        const Bytes frame = sendertest::Pattern(2500, 4);
        ASSERT_EQ(0, v.Send(c.type, videotest::kGenericPt, 500, frame));
        ASSERT_EQ(c.slices.size(), v.packets().size());
        size_t at = 0;
        // With FEC on, media goes out in RED, with one RED byte between the RTP header and the
        // generic header.
        const size_t red = c.fec ? 1 : 0;
        for (size_t i = 0; i < c.slices.size(); ++i) {
            const Bytes& p = v.packets()[i];
            ASSERT_EQ(12 + red + 1 + c.slices[i], p.size()) << i;
            EXPECT_EQ(i == 0 ? c.first_header : (c.first_header & 0x01), p[12 + red]) << i;
            EXPECT_EQ(Bytes(frame.begin() + at, frame.begin() + at + c.slices[i]), Bytes(p.begin() + 13 + red, p.end()));
            EXPECT_EQ(i + 1 == c.slices.size(), sendertest::Marker(p));
            at += c.slices[i];
        }
    }
}

// Three refusals that send nothing: a frame of zero bytes, the FEC video type, and a golden frame
// on the generic path.
TEST(RtpSenderVideoTest, FramesWithoutPacketizerOrBytesAreRefused) {
    VideoRig v;
    const Bytes frame = sendertest::Pattern(100, 1);
    EXPECT_EQ(-1, v.video.SendVideo(kRtpGenericVideo, kVideoFrameKey, videotest::kGenericPt, 0, 0, frame.data(), 0,
                                    nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, v.video.SendVideo(kRtpFecVideo, kVideoFrameKey, videotest::kGenericPt, 0, 0, frame.data(), 100,
                                    nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, v.video.SendVideo(kRtpGenericVideo, kVideoFrameGolden, videotest::kGenericPt, 0, 0, frame.data(),
                                    100, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(v.packets().empty());
}

TEST(RtpSenderVideoTest, IntraRequestGoesOutAsItIs) {
    VideoRig v;
    // The request goes to the transport as a fixed 8-byte packet; it takes no RTP sequence number
    // and is not counted as a sent RTP packet.
    ASSERT_EQ(0, v.rig.sender.SendRTPIntraRequest());
    ASSERT_EQ(1u, v.packets().size());
    EXPECT_EQ((Bytes{0x80, 192, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44}), v.packets()[0]);
    EXPECT_EQ(sendertest::kSeq, v.rig.sender.SequenceNumber());  // no RTP number taken
    EXPECT_EQ(0u, v.rig.sender.Packets());
    v.rig.transport.fail_when = sendertest::FailAll;
    EXPECT_EQ(-1, v.rig.sender.SendRTPIntraRequest());
}

// Media packets as they were before RED: the block's payload type back in the header.
Bytes Unred(const Bytes& red) {
    Bytes plain;
    plain.reserve(red.size() - 1);
    plain.assign(red.begin(), red.begin() + 12);
    plain[1] = static_cast<uint8_t>((red[1] & 0x80) | red[12]);
    plain.insert(plain.end(), red.begin() + 13, red.end());
    return plain;
}

// The 3000-byte frame makes three media packets, then three FEC packets, numbered in one run.
// Packet 1 is withheld. Media packets reach the decoder as they were before RED, and FEC packets
// as the RTP header plus the FEC payload without the RED byte. Recovery is shown when a recovered
// entry equals packet 1 before RED.
TEST(RtpSenderVideoTest, LostMediaPacketComesBackFromRedAndFec) {
    VideoRig v;
    EnableFec(v);
    const Bytes frame = sendertest::Pattern(3000, 6);
    ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kGenericPt, 9000, frame));
    // Three media packets, then three FEC packets, all in RED.
    ASSERT_EQ(6u, v.packets().size());
    ForwardErrorCorrection decoder(0);
    ForwardErrorCorrection::ReceivedPacketList received;
    for (size_t i = 0; i < 6; ++i) {
        const Bytes& p = v.packets()[i];
        EXPECT_EQ(sendertest::kSeq + i, sendertest::Seq(p));
        EXPECT_EQ(videotest::kRedPt, p[1] & 0x7F);
        // The RED block byte equals the ULPFEC type only for FEC packets; media blocks carry the
        // generic type.
        const bool is_fec = p[12] == videotest::kUlpfecPt;
        EXPECT_EQ(i >= 3, is_fec) << i;
        if (i == 1) continue;  // lost
        const Bytes bytes = is_fec ? Bytes(p.begin(), p.begin() + 12) : Unred(p);
        Bytes full = bytes;
        if (is_fec) full.insert(full.end(), p.begin() + 13, p.end());
        ForwardErrorCorrection::ReceivedPacket* r = new ForwardErrorCorrection::ReceivedPacket;
        r->seq_num = sendertest::Seq(p);
        r->ssrc = sendertest::kSsrc;
        r->is_fec = is_fec;
        r->pkt = new ForwardErrorCorrection::Packet;
        r->pkt->length = static_cast<uint16_t>(full.size());
        memcpy(r->pkt->data, full.data(), full.size());
        received.push_back(r);
    }
    ForwardErrorCorrection::RecoveredPacketList recovered;
    ASSERT_EQ(0, decoder.DecodeFEC(&received, &recovered));
    const Bytes expected = Unred(v.packets()[1]);
    bool found = false;
    for (const ForwardErrorCorrection::RecoveredPacket* r : recovered) {
        if (!r->was_recovered) continue;
        found = true;
        EXPECT_EQ(expected, Bytes(r->pkt->data, r->pkt->data + r->pkt->length));
    }
    EXPECT_TRUE(found);
    decoder.ResetState(&recovered);
}

// A 500-byte frame makes one media packet and one FEC packet. The media packet can be resent under
// either setting, but the FEC packet only when kRetransmitFECPackets is set.
TEST(RtpSenderVideoTest, FecPacketsAreResentOnlyWhenAsked) {
    for (const uint8_t settings : {uint8_t{kRetransmitBaseLayer}, uint8_t{kRetransmitBaseLayer | kRetransmitFECPackets}}) {
        VideoRig v;
        EnableFec(v);
        ASSERT_EQ(0, v.rig.sender.SetSelectiveRetransmissions(settings));
        ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kGenericPt, 0, sendertest::Pattern(500, 1)));
        ASSERT_EQ(2u, v.packets().size());
        EXPECT_GT(v.rig.sender.ReSendPacket(sendertest::kSeq), 0);  // the media packet
        const bool fec_resent = v.rig.sender.ReSendPacket(sendertest::kSeq + 1) > 0;
        EXPECT_EQ((settings & kRetransmitFECPackets) != 0, fec_resent) << int(settings);
    }
}

// The first ProcessBitrate starts the interval that the second closes 1000 ms later. One packet of
// 12 header bytes, 1 generic header byte and 1000 payload bytes gives 8 × 1013 = 8104 bits per
// second.
TEST(RtpSenderVideoTest, MetersCountMediaAndFecBytes) {
    VideoRig v;
    v.rig.sender.ProcessBitrate();  // opens the first interval
    ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kGenericPt, 0, sendertest::Pattern(1000, 1)));
    v.rig.clock.AdvanceTimeMilliseconds(1000);
    v.rig.sender.ProcessBitrate();
    EXPECT_EQ(8u * (12 + 1 + 1000), v.rig.sender.VideoBitrateSentLastSample());
    EXPECT_EQ(0u, v.rig.sender.FecOverheadRateLastSample());

    EnableFec(v);
    // Cleared so that packets()[0] and [1] are the second frame's RED media packet and its FEC
    // packet.
    v.packets().clear();
    ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kGenericPt, 3000, sendertest::Pattern(1000, 1)));
    ASSERT_EQ(2u, v.packets().size());
    v.rig.clock.AdvanceTimeMilliseconds(500);
    v.rig.sender.ProcessBitrate();
    // Over 500 ms each packet's bits count twice to give a per-second rate: the media packet goes
    // to the video rate and the FEC packet to the FEC overhead.
    EXPECT_EQ(8u * v.packets()[0].size() * 2, v.rig.sender.VideoBitrateSentLastSample());
    EXPECT_EQ(8u * v.packets()[1].size() * 2, v.rig.sender.FecOverheadRateLastSample());
    EXPECT_GT(v.rig.sender.VideoBitrateSent(), 0u);
    EXPECT_GT(v.rig.sender.FecOverheadRate(), 0u);
}

// Bytes 8..11 of the fixed RTP header, most significant first.
uint32_t SsrcOf(const Bytes& p) { return static_cast<uint32_t>(p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11]); }

// A frame's headers share the fields read at its first packet and take numbers reserved
// in one step; what changes meanwhile reaches the next packet, numbers stay in order
// and unused ones go back.
TEST(RtpSenderVideoTest, FrameHeadersTakeReservedNumbersAndSeeChanges) {
    using sendertest::kSeq;
    using sendertest::kSsrc;
    struct Case {
        const char* name;
        std::function<void(RTPSender&)> after_first;  // between the first and second header
        std::vector<uint16_t> seqs;                    // of the four headers built
        uint32_t ssrc_after;                           // of the headers after the first
        uint16_t next_after_release;
    } cases[] = {
        {"nothing", [](RTPSender&) {}, {kSeq, kSeq + 1, kSeq + 2, kSeq + 3}, kSsrc, kSeq + 4},
        // FEC on this thread takes the frame's next reserved number.
        {"fec", [](RTPSender& s) { EXPECT_EQ(kSeq + 1, s.IncrementSequenceNumber()); },
         {kSeq, kSeq + 2, kSeq + 3, kSeq + 4}, kSsrc, kSeq + 5},
        // A header built elsewhere takes the number behind the reservation, which then
        // cannot go back.
        {"other header",
         [](RTPSender& s) {
             uint8_t b[96];
             s.BuildRTPheader(b, 100, false, 0, 0);
             // The reservation holds kSeq + 1 and kSeq + 2, so this header gets kSeq + 3 and the
             // frame's fourth header moves on to kSeq + 4.
             EXPECT_EQ(kSeq + 3, sendertest::Seq(Bytes(b, b + 12)));
         },
         {kSeq, kSeq + 1, kSeq + 2, kSeq + 4}, kSsrc, kSeq + 5},
        // A new SSRC with forced numbering keeps the reserved numbers.
        {"ssrc", [](RTPSender& s) { s.SetSSRC(kSsrc + 1); }, {kSeq, kSeq + 1, kSeq + 2, kSeq + 3}, kSsrc + 1,
         kSeq + 4},
        // A new numbering drops them.
        {"sequence", [](RTPSender& s) { s.SetSequenceNumber(500); }, {kSeq, 500, 501, 502}, kSsrc, 503},
    };
    for (const Case& c : cases) {
        VideoRig v;
        RTPSender& sender = v.rig.sender;
        RtpFrameHeaders headers;
        headers.payload_type = videotest::kH264Pt;
        headers.capture_timestamp = 9000;
        std::vector<Bytes> built;
        auto build = [&](bool marker) {
            uint8_t b[96];
            const int32_t length = sender.BuildFrameHeader(&headers, b, marker);
            ASSERT_EQ(12, length) << c.name;
            built.emplace_back(b, b + length);
        };
        build(false);
        // Two numbers are reserved after the first header. With nothing in between, the second and
        // third headers take kSeq + 1 and kSeq + 2, and the fourth, beyond the reservation, takes
        // kSeq + 3.
        sender.ReserveSequenceNumbers(&headers, 2);
        c.after_first(sender);
        build(false);
        build(false);
        build(true);  // beyond the reservation
        // Here every reserved number was used or dropped before release, so the next number just
        // follows the last one handed out.
        sender.ReleaseSequenceNumbers(&headers);
        EXPECT_EQ(c.next_after_release, sender.SequenceNumber()) << c.name;
        ASSERT_EQ(4u, built.size());
        for (size_t i = 0; i < built.size(); ++i) {
            EXPECT_EQ(c.seqs[i], sendertest::Seq(built[i])) << c.name << " header " << i;
            EXPECT_EQ(i == 0 ? kSsrc : c.ssrc_after, SsrcOf(built[i])) << c.name << " header " << i;
            EXPECT_EQ(9000u, sendertest::Ts(built[i])) << c.name;
            // Only the header built with marker true has 0x80 in byte 1, and every header keeps
            // the frame's timestamp.
            EXPECT_EQ(i == 3 ? 0x80 | videotest::kH264Pt : videotest::kH264Pt, built[i][1]) << c.name;
        }
    }
    // Released early, the unused numbers go back.
    VideoRig v;
    RtpFrameHeaders headers;
    headers.payload_type = videotest::kH264Pt;
    uint8_t b[96];
    ASSERT_EQ(12, v.rig.sender.BuildFrameHeader(&headers, b, false));
    // Ten numbers are reserved after the first header and one is used; release hands the other
    // nine back, so the next number is kSeq + 2.
    v.rig.sender.ReserveSequenceNumbers(&headers, 10);
    ASSERT_EQ(12, v.rig.sender.BuildFrameHeader(&headers, b, false));
    v.rig.sender.ReleaseSequenceNumbers(&headers);
    EXPECT_EQ(kSeq + 2, v.rig.sender.SequenceNumber());
}

// SSRC changes from another thread while H.264 frames go out: the numbers stay one
// sequence without gaps or repeats, and every packet built after a change carries the new
// SSRC (one packet may have had its header built before the change).
TEST(RtpSenderVideoTest, H264PacketsSeeSsrcChangesMadeDuringTheirFrame) {
    VideoRig v;
    // Five fragments a frame: four of them from one reservation.
    const Bytes frame = videotest::AnnexB({videotest::Nal({0x65}, 5500)});
    std::atomic<bool> done{false};
    std::atomic<int> changes_made{0};
    // Written only by the changer thread and read only after it is joined.
    std::vector<std::pair<uint32_t, size_t>> changes;  // SSRC set, packets delivered after it
    std::thread changer([&] {
        for (uint32_t i = 1; i <= 200000 && !done.load(); ++i) {
            v.rig.sender.SetSSRC(sendertest::kSsrc + i);
            // The count is read after SetSSRC returns, so the packet at that index may already
            // have had its header built with the old SSRC. Only the packet after it must carry the
            // new one.
            changes.emplace_back(sendertest::kSsrc + i, v.rig.transport.Count());
            changes_made.store(static_cast<int>(i));
            std::this_thread::yield();
        }
    });
    int frames = 0;
    // At least 20 frames, then more until the changer has made 200 changes, with 2000 frames as
    // the ceiling.
    for (; frames < 2000 && (frames < 20 || changes_made.load() < 200); ++frames) {
        ASSERT_EQ(0, v.Send(kVideoFrameKey, videotest::kH264Pt, 3000u * static_cast<uint32_t>(frames), frame));
    }
    done = true;
    changer.join();
    const std::vector<Bytes>& packets = v.packets();
    ASSERT_EQ(static_cast<size_t>(frames) * 5, packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        // The cast follows the 16-bit wrap of RTP sequence numbers.
        ASSERT_EQ(static_cast<uint16_t>(sendertest::kSeq + i), sendertest::Seq(packets[i])) << i;
        if (i > 0) {
            // The changer only ever raises the SSRC, so a drop between neighbours would mean an
            // old value reached a later packet.
            ASSERT_LE(SsrcOf(packets[i - 1]), SsrcOf(packets[i])) << i;
        }
    }
    for (const auto& [ssrc, delivered] : changes) {
        if (delivered + 1 < packets.size()) {
            ASSERT_GE(SsrcOf(packets[delivered + 1]), ssrc) << delivered;
        }
    }
}

}  // namespace
}  // namespace webrtc
