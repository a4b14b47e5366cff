// Two modules joined by an in-memory network: what one sends the other delivers with the
// right headers; losses go through NACK and come back as retransmissions; the receiver's
// reports reach the sender with the counts of what was lost.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/receive/receive_test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"

namespace webrtc {
namespace {

using receivetest::Bytes;
using receivetest::Delivery;
using receivetest::Link;
using receivetest::ModulePair;
using videotest::AnnexB;
using videotest::Nal;

// Payload types shared by both modules' send and receive registrations; each delivery's
// payloadType is checked against them.
const uint8_t kLoopH264 = 96;
const uint8_t kLoopH265 = 97;
const uint8_t kLoopOpus = 111;

VideoCodec Codec(const char* name, uint8_t pt) {
    // The whole struct is zeroed so unset fields are 0; strcpy needs the name to fit plName.
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    strcpy(codec.plName, name);
    codec.plType = pt;
    codec.maxBitrate = 2000;
    return codec;
}

// A video pair: a sends H.264 and H.265 with checksums, b receives both.
struct VideoPair : ModulePair {
    // Both modules register both codecs each way and enable checksums and compound RTCP; only a is
    // made a sender, with packet storage turned on, from which a lost packet can be resent.
    explicit VideoPair(uint64_t seed = 5) : ModulePair(false, seed) {
        for (webrtc::ModuleRtpRtcpImpl* m : {a.get(), b.get()}) {
            m->RegisterSendPayload(Codec("H264", kLoopH264));
            m->RegisterSendPayload(Codec("H265", kLoopH265));
            m->RegisterReceivePayload(Codec("H264", kLoopH264));
            m->RegisterReceivePayload(Codec("H265", kLoopH265));
            m->SetCsumStatus(true);
            m->SetRTCPStatus(kRtcpCompound);
        }
        a->SetSendingMediaStatus(true);
        a->SetStorePacketsStatus(true, 600, 600);
        a->SetSendingStatus(true);
    }
    int32_t Send(FrameType type, uint8_t pt, const std::vector<Bytes>& nals) {
        const Bytes frame = AnnexB(nals);
        // Each frame advances the RTP timestamp by 3000, one 30 fps frame at the 90 kHz video
        // clock (90000 / 30), so frames can be told apart by timestamp.
        ts += 3000;
        return a->SendOutgoingData(type, static_cast<int8_t>(pt), ts, clock.TimeInMilliseconds(), frame.data(),
                                   static_cast<uint32_t>(frame.size()), nullptr);
    }
    uint32_t ts = 0;
};

struct Frame {
    FrameType type;
    std::vector<Bytes> nals;
};

std::vector<Frame> H264Frames() {
    return {
        {kVideoFrameKey, {Nal({0x67}, 12, 1), Nal({0x68}, 5, 2), Nal({0x65}, 5000, 3)}},
        {kVideoFrameDelta, {Nal({0x41}, 700, 4), Nal({0x41}, 1500, 5)}},
        {kVideoFrameDelta, {Nal({0x01}, 100, 6)}},
    };
}

std::vector<Frame> H265Frames() {
    return {
        {kVideoFrameKey,
         {Nal({0x40, 0x01}, 24, 1), Nal({0x42, 0x01}, 40, 2), Nal({0x44, 0x01}, 8, 3), Nal({0x26, 0x01}, 5000, 4)}},
        {kVideoFrameDelta, {Nal({0x02, 0x01}, 700, 5), Nal({0x02, 0x01}, 1800, 6)}},
    };
}

std::vector<Bytes> AllNals(const std::vector<Frame>& frames) {
    std::vector<Bytes> all;
    for (const Frame& f : frames) all.insert(all.end(), f.nals.begin(), f.nals.end());
    return all;
}

// The NAL units of the deliveries, put back in sequence order first.
std::vector<Bytes> NalUnits(std::vector<Delivery> deliveries) {
    std::stable_sort(deliveries.begin(), deliveries.end(), [](const Delivery& x, const Delivery& y) {
        return static_cast<int16_t>(x.header.header.sequenceNumber - y.header.header.sequenceNumber) < 0;
    });
    return receivetest::NalUnitsOf(deliveries);
}

void ExpectFramesDelivered(VideoPair& pair, const std::vector<Frame>& frames, uint8_t pt) {
    for (const Frame& f : frames) ASSERT_EQ(0, pair.Send(f.type, pt, f.nals));
    pair.Pump();
    const std::vector<Delivery>& out = pair.data_b.deliveries;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(AllNals(frames), NalUnits(out));
    // Headers: stream, type, codec; the marker on each frame's last packet only.
    for (size_t i = 0; i < out.size(); ++i) {
        const RTPHeader& h = out[i].header.header;
        EXPECT_EQ(pair.a->SSRC(), h.ssrc);
        EXPECT_EQ(pt, h.payloadType);
        EXPECT_EQ(pt == kLoopH264 ? kRTPVideoH264 : kRTPVideoH265, out[i].header.type.Video.codec);
        // A frame ends where the next delivery has another timestamp, or at the last delivery,
        // which relies on Send giving each frame a new timestamp.
        const bool last_of_frame = i + 1 == out.size() || out[i + 1].header.header.timestamp != h.timestamp;
        EXPECT_EQ(last_of_frame, h.markerBit) << i;
        EXPECT_TRUE(h.extension.csum.hasPktCsum);
    }
    // Every packet passed its checksum and was counted.
    uint32_t packets_received = 0;
    pair.b->DataCountersRTP(nullptr, nullptr, nullptr, &packets_received);
    EXPECT_EQ(pair.a->PacketCountSent(), packets_received);
    EXPECT_EQ(0u, pair.b->Receiver().DroppedPackets());
}

TEST(ModuleLoopbackTest, H264FramesArriveAsTheirNalUnits) {
    VideoPair pair;
    ASSERT_NO_FATAL_FAILURE(ExpectFramesDelivered(pair, H264Frames(), kLoopH264));
    // Every packet of the key frame is delivered as key (element 103), the others as delta.
    const uint32_t key_ts = pair.data_b.deliveries.front().header.header.timestamp;
    bool first_seen = false;
    for (const Delivery& d : pair.data_b.deliveries) {
        EXPECT_EQ(d.header.header.timestamp == key_ts ? kVideoFrameKey : kVideoFrameDelta, d.header.frameType);
        // At least one H.264 delivery must be flagged as a first packet; the H.265 test expects
        // none.
        first_seen = first_seen || d.header.type.Video.isFirstPacket;
    }
    EXPECT_TRUE(first_seen);
    EXPECT_EQ(kRtpH264Video, pair.b->ReceivedVideoCodec());
}

TEST(ModuleLoopbackTest, H265FramesArriveAsTheirNalUnits) {
    VideoPair pair;
    ASSERT_NO_FATAL_FAILURE(ExpectFramesDelivered(pair, H265Frames(), kLoopH265));
    // Key by NAL type: only the IDR picture.
    for (const Delivery& d : pair.data_b.deliveries) {
        // (data[0] >> 1) & 0x3F is the six-bit NAL unit type of the H.265 header; it is read only
        // on deliveries that begin a NAL unit, since the later parts of a fragment do not start
        // with that header.
        const bool idr_data = !d.data.empty() && ((d.data[0] >> 1) & 0x3F) == 19 && d.header.type.Video.codecHeader.H264.beginingOfNalu;
        if (idr_data) {
            EXPECT_EQ(kVideoFrameKey, d.header.frameType);
        }
        EXPECT_FALSE(d.header.type.Video.isFirstPacket);
    }
}

TEST(ModuleLoopbackTest, AudioArrivesWithItsHeader) {
    ModulePair pair(true);
    CodecInst opus = {kLoopOpus, "opus", 48000, 960, 2, 64000, 20};
    ASSERT_EQ(0, pair.a->RegisterSendPayload(opus));
    ASSERT_EQ(0, pair.b->RegisterReceivePayload(opus));
    int8_t pt = 0;
    ASSERT_EQ(0, pair.b->ReceivePayloadType(opus, &pt));
    EXPECT_EQ(kLoopOpus, pt);
    ASSERT_EQ(0, pair.a->SetSendingMediaStatus(true));
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 3; ++i) {
        sent.push_back(sendertest::Pattern(60 + i, static_cast<uint8_t>(i)));
        // Timestamps 0, 960 and 1920 step by 960, one 20 ms frame at 48 kHz (48000 * 0.02), which
        // the difference check below expects to find unchanged at b.
        ASSERT_EQ(0, pair.a->SendOutgoingData(kAudioFrameSpeech, kLoopOpus, 960 * i, -1, sent.back().data(),
                                              static_cast<uint32_t>(sent.back().size()), nullptr));
    }
    pair.Pump();
    ASSERT_EQ(3u, pair.data_b.deliveries.size());
    for (uint32_t i = 0; i < 3; ++i) {
        const Delivery& d = pair.data_b.deliveries[i];
        EXPECT_EQ(sent[i], d.data);
        EXPECT_EQ(kLoopOpus, d.header.header.payloadType);
        EXPECT_EQ(kAudioFrameSpeech, d.header.frameType);
        EXPECT_EQ(2, d.header.type.Audio.channel);
        // Inside the loop this compares with the last delivery each time: RemoteTimestamp is
        // expected to hold the newest timestamp b received.
        EXPECT_EQ(pair.b->RemoteTimestamp(), pair.data_b.deliveries.back().header.header.timestamp);
    }
    EXPECT_EQ(pair.data_b.deliveries[1].header.header.timestamp - pair.data_b.deliveries[0].header.header.timestamp,
              960u);
    // Only one payload init is expected, carrying the name and 48 kHz frequency registered above.
    ASSERT_EQ(1u, pair.feedback_b.inits.size());
    EXPECT_EQ("opus", pair.feedback_b.inits[0].name);
    EXPECT_EQ(48000, pair.feedback_b.inits[0].frequency);
}

// Bytes 2 and 3 of an RTP header are the big-endian sequence number; the packet must have at least
// 4 bytes.
uint16_t SeqOf(const Bytes& packet) { return static_cast<uint16_t>(packet[2] << 8 | packet[3]); }

TEST(ModuleLoopbackTest, ALostPacketIsRequestedAndResentAsARetransmission) {
    VideoPair pair;
    pair.a->SetRTXSendStatus(kRtxRetransmitted, false, 0);
    pair.b->SetNACKStatus(kNackRtcp, 0);
    // lost is a's current sequence number plus 2; the filter drops that packet the first time
    // only, so the resend gets through, and lost_once proves it was seen.
    const uint16_t lost = static_cast<uint16_t>(pair.a->SequenceNumber() + 2);
    bool lost_once = false;
    pair.a_to_b.lose_rtp = [&](const Bytes& p) {
        if (SeqOf(p) != lost || lost_once) return false;
        lost_once = true;
        return true;
    };
    const std::vector<Frame> frames = H264Frames();
    for (const Frame& f : frames) ASSERT_EQ(0, pair.Send(f.type, kLoopH264, f.nals));
    pair.Pump();
    ASSERT_TRUE(lost_once);
    // sent is read before the NACK, so it excludes the resend.
    const size_t sent = pair.a->PacketCountSent();
    EXPECT_NE(AllNals(frames), NalUnits(pair.data_b.deliveries));

    // The NACK is sent by hand; one Pump carries the request from b to a and the resend from a to
    // b.
    ASSERT_EQ(0, pair.b->SendNACK(&lost, 1));
    const size_t before = pair.a_to_b.log.size();
    pair.Pump();
    // The request is a legacy retransmission request with the network flag.
    ASSERT_FALSE(pair.b_to_a.log.empty());
    EXPECT_TRUE(pair.b_to_a.log.back().with_flags);
    // One resend of the original sequence number, marked by element 100.
    ASSERT_EQ(before + 1, pair.a_to_b.log.size());
    const Bytes& resend = pair.a_to_b.log.back().data;
    EXPECT_EQ(lost, SeqOf(resend));
    const std::vector<videotest::Element> elements = videotest::Elements(resend);
    const videotest::Element* rtx = videotest::Find(elements, kRtxExtId);
    ASSERT_NE(nullptr, rtx);
    EXPECT_EQ(2u, rtx->data.size());

    const Delivery& last = pair.data_b.deliveries.back();
    EXPECT_EQ(lost, last.header.header.sequenceNumber);
    EXPECT_TRUE(last.header.header.extension.rtx.isRtx);
    EXPECT_EQ(AllNals(frames), NalUnits(pair.data_b.deliveries));
    // Counted as a retransmission, not as an in-order packet.
    uint32_t packets_received = 0;
    pair.b->DataCountersRTP(nullptr, nullptr, nullptr, &packets_received);
    // DataCountersRTP includes the resend, bringing the total to sent, while PacketCountReceived
    // leaves it out, giving sent - 1.
    EXPECT_EQ(sent, packets_received);
    EXPECT_EQ(sent - 1, pair.b->Receiver().PacketCountReceived());
}

// Runs b's periodic work until it sends one more report; the number of steps taken.
int DriveUntilReport(VideoPair& pair) {
    // Steps of 100 ms for up to 100 steps, 10 s of simulated time; 0 means no report came, which
    // callers assert against.
    const size_t reports = pair.b_to_a.log.size();
    for (int step = 1; step <= 100; ++step) {
        pair.clock.AdvanceTimeMilliseconds(100);
        pair.b->Process();
        pair.Pump();
        if (pair.b_to_a.log.size() > reports) return step;
    }
    return 0;
}

TEST(ModuleLoopbackTest, ReceiverReportsCarryTheLossOfEachInterval) {
    VideoPair pair;
    // Starting at 65520 puts the wrap inside the first 30 frames; each 50-byte frame goes out as
    // one packet, so frame and sequence numbers advance together.
    pair.a->SetSequenceNumber(65520);
    std::vector<uint16_t> losses = {65530, 5, 20, 21, 22, 100};
    pair.a_to_b.lose_rtp = [&](const Bytes& p) {
        return std::find(losses.begin(), losses.end(), SeqOf(p)) != losses.end();
    };
    auto send = [&](int frames) {
        for (int i = 0; i < frames; ++i) ASSERT_EQ(0, pair.Send(kVideoFrameDelta, kLoopH264, {Nal({0x41}, 50, 1)}));
        pair.Pump();
    };
    struct Phase {
        int frames;
        bool block;
        uint8_t fraction;
        uint32_t cumulative;
        uint32_t ext_max;
    };
    // fractionLost is in 1/256 units, truncated: 3 of 50 gives 768 / 50 = 15.36, so 15, and 1 of
    // 50 gives 5.12, so 5; extendedHighSeqNum puts the wrap count above the low 16 bits, so one
    // wrap and 63 give 0x10000 + 63.
    const Phase phases[] = {
        {30, false, 0, 0, 0},        // 65520..13: the first report only takes a snapshot
        {50, true, 0, 0, 0x10000 + 63},   // reports 65520..13: across the wrap, no loss is counted
        {50, true, 15, 3, 0x10000 + 113}, // reports 14..63: 3 of 50 lost
        {50, true, 5, 4, 0x10000 + 163},  // reports 64..113: 1 of 50 lost
    };
    for (const Phase& p : phases) {
        ASSERT_NO_FATAL_FAILURE(send(p.frames));
        // Each phase must produce a new report from b before a's view of the remote blocks is
        // read.
        ASSERT_NE(0, DriveUntilReport(pair));
        std::vector<RTCPReportBlock> blocks;
        ASSERT_EQ(0, pair.a->RemoteRTCPStat(&blocks));
        // After the first report a is expected to hold no report block at all.
        if (!p.block) {
            EXPECT_TRUE(blocks.empty());
            continue;
        }
        ASSERT_EQ(1u, blocks.size());
        EXPECT_EQ(pair.a->SSRC(), blocks[0].sourceSSRC);
        EXPECT_EQ(pair.b->SSRC(), blocks[0].remoteSSRC);
        EXPECT_EQ(p.fraction, blocks[0].fractionLost);
        EXPECT_EQ(p.cumulative, blocks[0].cumulativeLost);
        EXPECT_EQ(p.ext_max, blocks[0].extendedHighSeqNum);
    }
}

TEST(ModuleLoopbackTest, SsrcCollisionAndStreamChangesAreHandled) {
    VideoPair pair;
    pair.b->SetRemoteSSRC(0);
    const uint32_t b_ssrc = pair.b->SSRC();
    // a takes b's own SSRC, so the packet b receives collides with its local stream.
    pair.a->SetSSRC(b_ssrc);
    ASSERT_EQ(0, pair.Send(kVideoFrameDelta, kLoopH264, {Nal({0x41}, 50, 1)}));
    const size_t rtcp_before = pair.b_to_a.log.size();
    pair.Pump();
    // b saw its own SSRC from the remote: it took another and said goodbye with the old.
    EXPECT_NE(b_ssrc, pair.b->SSRC());
    bool bye = false;
    for (size_t i = rtcp_before; i < pair.b_to_a.log.size(); ++i) {
        const Bytes& p = pair.b_to_a.log[i].data;
        // Walks the compound RTCP packet: each part's length field in bytes 2 and 3 counts 32-bit
        // words minus one, so the step is 4 * (length + 1); packet type 203 is BYE.
        for (size_t at = 0; at + 4 <= p.size(); at += 4 * (static_cast<size_t>(p[at + 2] << 8 | p[at + 3]) + 1)) {
            bye = bye || p[at + 1] == 203;
        }
    }
    EXPECT_TRUE(bye);
    // Expected to list each remote SSRC b has seen, here only the colliding one.
    EXPECT_EQ(std::vector<uint32_t>{b_ssrc}, pair.feedback_b.ssrcs);
    ASSERT_EQ(1u, pair.feedback_b.inits.size());

    // A new SSRC with the same payload type restarts the stream; a new payload type re-initialises.
    pair.a->SetSSRC(0x0C0FFEE0);
    ASSERT_EQ(0, pair.Send(kVideoFrameDelta, kLoopH264, {Nal({0x41}, 50, 2)}));
    ASSERT_EQ(0, pair.Send(kVideoFrameDelta, kLoopH265, {Nal({0x02, 0x01}, 50, 3)}));
    pair.Pump();
    // Two more inits: the H.264 one from the SSRC change and the H.265 one from the new payload
    // type, in send order.
    EXPECT_EQ((std::vector<uint32_t>{b_ssrc, 0x0C0FFEE0}), pair.feedback_b.ssrcs);
    ASSERT_EQ(3u, pair.feedback_b.inits.size());
    EXPECT_EQ(kLoopH264, pair.feedback_b.inits[1].payload_type);
    EXPECT_EQ(kLoopH265, pair.feedback_b.inits[2].payload_type);
    EXPECT_EQ("H265", pair.feedback_b.inits[2].name);
}

}  // namespace
}  // namespace webrtc
