// The FEC producer: parameter limits, when a batch produces FEC (frame count, excess
// overhead, batch size), batches of at most 48 packets, parameters that wait for the next
// batch, a refused batch, and the exact RED packets of media and FEC.
#include <memory>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"
#include "webrtc/modules/rtp_rtcp/source/producer_fec.h"

namespace webrtc {
namespace {

using sendertest::Bytes;

Bytes Media(uint16_t seq, bool marker, size_t payload = 100) {
    Bytes p = sendertest::MediaPacket(seq, 3000, payload);
    if (marker) p[1] |= 0x80;
    return p;
}

int Add(ProducerFec& producer, const Bytes& packet) {
    return producer.AddRtpPacketAndGenerateFec(packet.data(), static_cast<uint16_t>(packet.size() - 12), 12);
}

// Takes every waiting FEC packet; their count.
int TakeAll(ProducerFec& producer, uint16_t seq = 100) {
    int count = 0;
    while (producer.FecAvailable()) {
        delete producer.GetFecPacket(videotest::kRedPt, videotest::kUlpfecPt, seq++, 12);
        ++count;
    }
    return count;
}

TEST(ProducerFecTest, ParameterLimits) {
    struct Case {
        int rate;
        int first_partition;
        int minimum;
        int first_taken;
    } cases[] = {{81, 0, 4, 0}, {80, 0, 1, 0}, {0, 60, 1, 48}, {255, 48, 4, 48}, {10, 3, 1, 3}};
    for (const Case& c : cases) {
        ForwardErrorCorrection fec(0);
        ProducerFec producer(&fec);
        const FecProtectionParams params = {c.rate, false, 1, kFecMaskRandom};
        producer.SetFecParameters(&params, c.first_partition);
        // Across the rows the expected minimum batch is 4 above rate 80 and 1 at 80 or below, and
        // the first-partition count is capped at 48, as in {0, 60, 1, 48}, where 60 reads back as
        // 48.
        EXPECT_EQ(c.minimum, producer.MinimumMediaPackets()) << c.rate;
        EXPECT_EQ(c.first_taken, producer.NumFirstPartition()) << c.first_partition;
    }
}

TEST(ProducerFecTest, WhenABatchProducesFec) {
    struct Case {
        const char* name;
        int rate;
        int max_frames;
        int packets_per_frame;
        int fec_after_frame;  // 1-based
        int fec_count;
    } cases[] = {
        {"every frame", 255, 1, 2, 1, 2},
        {"frame count reached", 64, 3, 1, 3, 1},
        {"overhead within reach", 80, 10, 1, 2, 1},
        {"small frames wait for four packets", 255, 10, 1, 4, 4},
        {"large frames need more than four", 255, 10, 3, 2, 6},
    };
    for (const Case& c : cases) {
        ForwardErrorCorrection fec(0);
        ProducerFec producer(&fec);
        // The third field is the number of frames a batch may span before it is encoded.
        const FecProtectionParams params = {c.rate, false, c.max_frames, kFecMaskRandom};
        producer.SetFecParameters(&params, 0);
        uint16_t seq = 0;
        for (int frame = 1; frame <= c.fec_after_frame; ++frame) {
            for (int i = 0; i < c.packets_per_frame; ++i) {
                // Only the last packet of each frame carries the marker, so FEC can only become
                // ready at a frame's end.
                ASSERT_EQ(0, Add(producer, Media(seq++, i + 1 == c.packets_per_frame)));
                const bool due = frame == c.fec_after_frame && i + 1 == c.packets_per_frame;
                // FEC must be absent at every earlier packet and present exactly at the due one.
                // For "large frames need more than four" (rate 255, 3 packets per frame), the
                // batch waits until the sixth packet ends frame 2 and then yields 6 FEC packets.
                ASSERT_EQ(due, producer.FecAvailable()) << c.name << " frame " << frame << " packet " << i;
            }
        }
        EXPECT_EQ(c.fec_count, TakeAll(producer)) << c.name;
        EXPECT_EQ(0u, producer.NumMediaPackets()) << c.name;  // a new batch begins
    }
}

TEST(ProducerFecTest, ABatchKeepsFortyEightPackets) {
    ForwardErrorCorrection fec(0);
    ProducerFec producer(&fec);
    const FecProtectionParams params = {128, false, 1, kFecMaskRandom};
    producer.SetFecParameters(&params, 0);
    // None of these packets ends a frame, so no batch is encoded while more than 48 arrive.
    for (uint16_t seq = 0; seq < 50; ++seq) ASSERT_EQ(0, Add(producer, Media(seq, false)));
    // Packets 48 and 49 are not added to the batch, which stays at 48.
    EXPECT_EQ(48u, producer.NumMediaPackets());
    ASSERT_EQ(0, Add(producer, Media(50, true)));
    // The marker packet closes the 48-packet batch, and rate 128 gives 24 FEC packets, half of 48.
    EXPECT_EQ(24, TakeAll(producer));
}

TEST(ProducerFecTest, NewParametersWaitForTheNextBatch) {
    ForwardErrorCorrection fec(0);
    ProducerFec producer(&fec);
    const FecProtectionParams strong = {255, false, 2, kFecMaskRandom};
    const FecProtectionParams none = {0, false, 1, kFecMaskRandom};
    producer.SetFecParameters(&strong, 0);
    ASSERT_EQ(0, Add(producer, Media(1, true)));
    // The rate-0 parameters are set mid-batch, but the open batch keeps its limit of two frames.
    producer.SetFecParameters(&none, 0);
    ASSERT_EQ(0, Add(producer, Media(2, true)));  // the second frame of the strong batch
    // The second frame completes the strong batch at rate 255, giving one FEC packet per media
    // packet.
    EXPECT_EQ(2, TakeAll(producer));
    ASSERT_EQ(0, Add(producer, Media(3, true)));  // rate 0: nothing, and the batch is freed
    EXPECT_FALSE(producer.FecAvailable());
    EXPECT_EQ(0u, producer.NumMediaPackets());
}

TEST(ProducerFecTest, ARefusedBatchIsDropped) {
    ForwardErrorCorrection fec(0);
    ProducerFec producer(&fec);
    const FecProtectionParams params = {255, false, 1, kFecMaskRandom};
    producer.SetFecParameters(&params, 5);  // more important packets than the batch has
    // This add returns 0 because the batch is not encoded until a frame ends.
    ASSERT_EQ(0, Add(producer, Media(1, false)));
    // The batch is encoded at the marker packet, and the two-packet batch with five important
    // packets is refused with -1.
    EXPECT_EQ(-1, Add(producer, Media(2, true)));
    EXPECT_FALSE(producer.FecAvailable());
    EXPECT_EQ(0u, producer.NumMediaPackets());
}

TEST(ProducerFecTest, RedPacketOfAMediaPacket) {
    ForwardErrorCorrection fec(0);
    ProducerFec producer(&fec);
    const Bytes media = Media(77, true);
    // The payload length is 100 and the header length 12, so the RED packet is 12 + 1 + 100 = 113
    // bytes, with one RED header byte between header and payload.
    std::unique_ptr<RedPacket> red(producer.BuildRedPacket(media.data(), 100, 12, videotest::kRedPt));
    ASSERT_EQ(113, red->length());
    const Bytes bytes(red->data(), red->data() + red->length());
    EXPECT_EQ(0x80, bytes[0]);
    EXPECT_EQ(0xFF, bytes[1]);  // marker kept, RED payload type
    // Sequence number, timestamp and SSRC (bytes 2 to 11) are copied unchanged from the media
    // packet.
    EXPECT_EQ(Bytes(media.begin() + 2, media.begin() + 12), Bytes(bytes.begin() + 2, bytes.begin() + 12));
    EXPECT_EQ(96, bytes[12]);  // F bit 0, the media payload type
    EXPECT_EQ(Bytes(media.begin() + 12, media.end()), Bytes(bytes.begin() + 13, bytes.end()));
}

TEST(ProducerFecTest, FecRedPacketsCarryNoMarker) {
    ForwardErrorCorrection fec(0);
    ProducerFec producer(&fec);
    const FecProtectionParams params = {255, false, 1, kFecMaskRandom};
    producer.SetFecParameters(&params, 0);
    const Bytes first = Media(10, false, 60);
    const Bytes last = Media(11, true, 90);
    ASSERT_EQ(0, Add(producer, first));
    ASSERT_EQ(0, Add(producer, last));
    // An overhead of 256 means FEC packets equal media packets in number.
    EXPECT_EQ(256, producer.Overhead());  // two FEC packets for two media packets

    // The same FEC from an encoder of its own.
    ForwardErrorCorrection reference(0);
    ForwardErrorCorrection::Packet a;
    ForwardErrorCorrection::Packet b;
    a.length = static_cast<uint16_t>(first.size());
    memcpy(a.data, first.data(), first.size());
    b.length = static_cast<uint16_t>(last.size());
    memcpy(b.data, last.data(), last.size());
    ForwardErrorCorrection::PacketList media = {&a, &b};
    ForwardErrorCorrection::PacketList expected;
    // This encoder is given the same rate, zero important packets and mask type, so its FEC
    // payloads are what the producer must carry.
    ASSERT_EQ(0, reference.GenerateFEC(media, 255, 0, false, kFecMaskRandom, &expected));
    ASSERT_EQ(2u, expected.size());

    uint16_t seq = 999;
    for (const ForwardErrorCorrection::Packet* e : expected) {
        // The caller supplies each FEC packet's sequence number, starting here at 999 and counting
        // up.
        std::unique_ptr<RedPacket> red(producer.GetFecPacket(videotest::kRedPt, videotest::kUlpfecPt, seq, 12));
        ASSERT_NE(nullptr, red);
        const Bytes bytes(red->data(), red->data() + red->length());
        // The size is the 12-byte RTP header, the 1-byte RED header and the FEC payload.
        ASSERT_EQ(12u + 1 + e->length, bytes.size());
        EXPECT_EQ(videotest::kRedPt, bytes[1]);  // no marker, though the last media packet had it
        EXPECT_EQ(seq, bytes[2] << 8 | bytes[3]);
        // Timestamp and SSRC come from the last media packet of the batch.
        EXPECT_EQ(Bytes(last.begin() + 4, last.begin() + 12), Bytes(bytes.begin() + 4, bytes.begin() + 12));
        EXPECT_EQ(videotest::kUlpfecPt, bytes[12]);
        EXPECT_EQ(Bytes(e->data, e->data + e->length), Bytes(bytes.begin() + 13, bytes.end()));
        ++seq;
    }
    EXPECT_FALSE(producer.FecAvailable());
    // Once both packets are taken the queue is empty, so GetFecPacket returns null and the batch
    // has been cleared.
    EXPECT_EQ(nullptr, producer.GetFecPacket(videotest::kRedPt, videotest::kUlpfecPt, seq, 12));
    EXPECT_EQ(0u, producer.NumMediaPackets());
}

}  // namespace
}  // namespace webrtc
