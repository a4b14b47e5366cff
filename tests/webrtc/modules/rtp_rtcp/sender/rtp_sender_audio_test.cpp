// The audio sender through a capturing transport: exact headers and elements of plain
// packets (audio level, queued RTCP, checksum), the room rule up to full packets, the
// marker bit over talk spurts, redundancy packets in element 99, telephone-event
// timelines, the setters' limits, and one stream over loopback UDP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/sender/sender_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_audio.h"

namespace webrtc {
namespace {

using sendertest::Bytes;
using sendertest::Pattern;

// Drives an RTPSender against a capturing transport and a recording feedback, checking its packets
// byte for byte. The fixture registers PCMU, CN and telephone-event, stores packets, pins SSRC,
// sequence and timestamp, and offers Send, SendFrame (20 ms of clock per 160-sample frame),
// QueueRtcp and Queued. RedundancyTest builds frames with fragmentation headers, and
// TelephoneEventTest decodes event packets from the capture. Expected packets are assembled by
// hand with FixedHeader and Cat or read back through the receive parser ParseVoice, and
// ChecksumHolds recomputes the checksum element. The last test sends a stream over a loopback UDP
// socket and checks what a receiver parses.
const int8_t kPcmu = 0;
const int8_t kCn = 13;
const int8_t kDtmf = 101;
const int8_t kRed = 127;

// Records every telephone-event callback, so a test can check how many events played and with
// which channel, key, length and volume.
class RecordingAudioFeedback : public RtpAudioFeedback {
public:
    void OnPlayTelephoneEvent(const int32_t id, const uint8_t event, const uint16_t length_ms,
                              const uint8_t volume) override {
        events.push_back({id, event, length_ms, volume});
    }
    struct Event {
        int32_t id;
        uint8_t key;
        uint16_t length_ms;
        uint8_t volume;
    };
    std::vector<Event> events;
};

// Builds the 12-byte fixed header the sender should write: version 2 with the X bit 0x10 when x is
// set, the marker in bit 0x80 of the second byte, big-endian sequence number and timestamp, then a
// fixed SSRC.
Bytes FixedHeader(bool marker, uint8_t pt, uint16_t seq, uint32_t ts, bool x = false) {
    return {static_cast<uint8_t>(0x80 | (x ? 0x10 : 0)),
            static_cast<uint8_t>(pt | (marker ? 0x80 : 0)),
            static_cast<uint8_t>(seq >> 8),
            static_cast<uint8_t>(seq),
            static_cast<uint8_t>(ts >> 24),
            static_cast<uint8_t>(ts >> 16),
            static_cast<uint8_t>(ts >> 8),
            static_cast<uint8_t>(ts),
            0x11,
            0x22,
            0x33,
            0x44};
}

// Joins byte blocks in order to assemble an expected packet.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The packet checksum the receiver computes: CRC over the packet with the value as 0.
bool ChecksumHolds(const Bytes& packet) {
    RTPHeader header;
    // False when the packet does not parse or has no checksum element.
    if (!sendertest::ParseVoice(packet, &header) || !header.extension.csum.hasPktCsum) return false;
    // Calc runs on a copy, given the value's offset from the parse, so the captured packet is left
    // as it was.
    Bytes copy = packet;
    RTPCsumExtHdr csum;
    csum.setCsumOffset(header.extension.csum.pktCsumOffset);
    // Only the low 16 bits of Calc's result are compared with the transmitted value.
    return static_cast<uint16_t>(csum.Calc(copy.data(), static_cast<int32_t>(copy.size()))) ==
           header.extension.csum.pktCsum;
}

class AudioSenderTest : public ::testing::Test {
protected:
    // Channel id 3, a seeded random source and the recording feedback. With the pinned start
    // values the first packet carries sequence number 1000 and timestamps equal to the ones passed
    // in, e.g. 4000 in the first test.
    AudioSenderTest()
        : ssrcs_(5), clock_(sendertest::kStartUs), random_(RandomSource::CreateSeeded(5)),
          sender_(3, true, &clock_, &transport_, &feedback_, nullptr, random_.get()) {
        sender_.SetSSRC(sendertest::kSsrc);
        sender_.SetSequenceNumber(sendertest::kSeq);
        sender_.SetStartTimestamp(0, true);
        EXPECT_EQ(0, sender_.RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
        EXPECT_EQ(0, sender_.RegisterPayload("CN", kCn, 8000, 1, 0));
        EXPECT_EQ(0, sender_.RegisterPayload("telephone-event", kDtmf, 8000, 1, 0));
        // Storing packets lets NACKs in the redundancy tests find the plain packets.
        sender_.SetStorePacketsStatus(true, 100, 100);
        sender_.SetSendingMediaStatus(true);
    }

    // The capture time is the current simulated time, and the payload type defaults to PCMU.
    int32_t Send(FrameType type, uint32_t ts, const Bytes& payload, int8_t pt = kPcmu,
                 const RTPFragmentationHeader* fragmentation = nullptr) {
        return sender_.SendOutgoingData(type, pt, ts, clock_.TimeInMilliseconds(), payload.data(),
                                        static_cast<uint32_t>(payload.size()), nullptr, fragmentation);
    }
    // One 20 ms frame at 8 kHz: the clock moves 20 ms and the timestamp 160.
    int32_t SendFrame(uint32_t frame, FrameType type = kAudioFrameSpeech) {
        clock_.AdvanceTimeMilliseconds(20);
        return Send(type, 160 * frame, Pattern(160, static_cast<uint8_t>(frame)));
    }
    // Hands an RTCP packet to the sender to ride inside a later RTP packet; the call must return
    // the queued length.
    void QueueRtcp(size_t length, uint8_t seed = 0x80) {
        const Bytes rtcp = Pattern(length, seed);
        ASSERT_EQ(static_cast<int32_t>(length), sender_.SendRTCPByRtpQuor(rtcp.data(), static_cast<int>(length)));
    }
    // Reads the queue size while holding the sender's RTCP list lock, entering and leaving around
    // the read.
    size_t Queued() {
        sender_.EnterCritsectionRtcpListQuor();
        const size_t n = sender_.GetRtcpPacketListQuor()->size();
        sender_.LeaveCritsectionRtcpListQuor();
        return n;
    }
    // The most recent captured packet, or empty when nothing went out.
    Bytes Last() { return transport_.packets.empty() ? Bytes() : transport_.packets.back(); }

    sendertest::SeededSsrcs ssrcs_;
    SimulatedClock clock_;
    std::unique_ptr<RandomSource> random_;
    sendertest::CapturingTransport transport_;
    RecordingAudioFeedback feedback_;
    RTPSender sender_;
};

// The first speech packet has no extensions: a 12-byte header with the marker, then the payload,
// on channel 3, counting one packet and 160 payload bytes.
TEST_F(AudioSenderTest, PlainFrameGoesOutWithoutElementsAndIsStoredByItsTimestamp) {
    const Bytes payload = Pattern(160, 1);
    ASSERT_EQ(0, Send(kAudioFrameSpeech, 4000, payload));
    ASSERT_EQ(1u, transport_.packets.size());
    EXPECT_EQ(Cat({FixedHeader(true, kPcmu, 1000, 4000), payload}), Last());
    EXPECT_EQ(3, transport_.last_channel);
    EXPECT_EQ(1u, sender_.Packets());
    EXPECT_EQ(160u, sender_.Bytes());
    uint8_t header[72];
    // BuildRTPheaderOrigin rebuilds the same header for timestamp 4000 and returns its 12-byte
    // length.
    EXPECT_EQ(12, sender_.BuildRTPheaderOrigin(header, 4000));
    EXPECT_EQ(FixedHeader(true, kPcmu, 1000, 4000), Bytes(header, header + 12));
}

// The cases run in order on one sender, so each case's settings replace the previous ones. The
// block column is the whole extension area behind the fixed header, with the checksum value zeroed
// before comparison.
TEST_F(AudioSenderTest, ElementsOfAPlainPacket) {
    const Bytes rtcp52 = Pattern(52, 0x80);
    struct Case {
        const char* name;
        bool level;
        bool csum;
        size_t rtcp;
        FrameType frame;
        Bytes block;  // checksum value left 0 here
    } cases[] = {
        {"level, speech", true, false, 0, kAudioFrameSpeech, {0x10, 0x00, 0x00, 0x01, 104, 1, 0x9E, 0}},
        {"level, noise", true, false, 0, kAudioFrameCN, {0x10, 0x00, 0x00, 0x01, 104, 1, 0x1E, 0}},
        {"rtcp 52", false, false, 52, kAudioFrameSpeech,
         Cat({{0x10, 0x00, 0x00, 14, 101, 52}, rtcp52, {0, 0}})},
        {"checksum", false, true, 0, kAudioFrameSpeech, {0x10, 0x00, 0x00, 0x02, 102, 5, 1, 3, 2, 0, 0, 0}},
        {"all three", true, true, 52, kAudioFrameSpeech,
         Cat({{0x10, 0x00, 0x00, 17, 101, 52}, rtcp52, {104, 1, 0x9E, 0, 102, 5, 1, 3, 2, 0, 0, 0, 0, 0}})},
    };
    uint32_t frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is 1 while the level is on and 0 while it is off.
        ASSERT_EQ(0, sender_.SetAudioLevelIndicationStatus(c.level, c.level ? 1 : 0));
        // Level 30 each time; the speech and noise cases differ only in the byte that carries it.
        ASSERT_EQ(0, sender_.SetAudioLevel(30));
        sender_.SetCsumStatus(c.csum);
        if (c.rtcp) QueueRtcp(c.rtcp);
        const Bytes payload = Pattern(160, static_cast<uint8_t>(frame));
        ASSERT_EQ(0, Send(c.frame, 160 * frame, payload));
        const Bytes packet = Last();
        // Header, block and 160 payload bytes, so the block's length must be exact.
        ASSERT_EQ(12 + c.block.size() + 160, packet.size());
        // Every case carries a block, so the first byte is version 2 with the X bit.
        EXPECT_EQ(0x90, packet[0]);
        Bytes block(packet.begin() + 12, packet.end() - 160);
        if (c.csum) {
            EXPECT_TRUE(ChecksumHolds(packet));
            // The value is the two bytes at block size minus 3, or minus 5 with RTCP; in the
            // 12-byte checksum-only block those are bytes 9 and 10.
            const size_t value = c.block.size() - (c.rtcp ? 5 : 3);  // the two checksum bytes
            block[value] = 0;
            block[value + 1] = 0;
        }
        EXPECT_EQ(c.block, block);
        EXPECT_EQ(payload, Bytes(packet.end() - 160, packet.end()));
        // Any queued RTCP went out in this very packet.
        EXPECT_EQ(0u, Queued());
        RTPHeader header;
        ASSERT_TRUE(sendertest::ParseVoice(packet, &header));
        // The parser's flags must match what was switched on for the case.
        EXPECT_EQ(c.level, header.extension.audiolevel.includeAudioLevel);
        EXPECT_EQ(c.rtcp != 0, header.extension.rtcp.hasRtcp);
        ++frame;
    }
}

TEST_F(AudioSenderTest, ElementsTakeOnlyTheRoomLeftUpToFullPackets) {
    tracetest::TraceCapture trace;
    sender_.SetAudioLevelIndicationStatus(true, 1);
    sender_.SetCsumStatus(true);
    // MaxDataPayloadLength is 1272 - 12 - 32 = 1228; the room is 1228 - payload.
    struct Case {
        size_t payload;
        int32_t result;
        size_t block;  // bytes of the extension block, 0 for none
    } cases[] = {
        {1200, 0, 16},  // room 28: level and checksum
        {1216, 0, 8},   // room 12: level (> 7), then 4 left, no checksum (> 7)
        {1220, 0, 8},   // room 8: level only
        {1221, 0, 0},   // room 7: nothing
        {1228, 0, 0},   // room 0
        {1229, 0, 0},   // the room would be negative: no element, the frame still goes
        {1260, 0, 0},   // the largest that fits the packet with its header
        {1261, -1, 0},  // too large
    };
    uint32_t frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const size_t before = transport_.packets.size();
        // Each payload goes as its own frame on a new timestamp.
        EXPECT_EQ(c.result, Send(kAudioFrameSpeech, 160 * frame++, Pattern(c.payload, 3)));
        if (c.result != 0) {
            // A refused frame sends nothing.
            EXPECT_EQ(before, transport_.packets.size());
            continue;
        }
        ASSERT_EQ(before + 1, transport_.packets.size());
        EXPECT_EQ(12 + c.block + c.payload, Last().size());
        // The X bit is set exactly when a block was added.
        EXPECT_EQ(c.block != 0, (Last()[0] & 0x10) != 0);
    }
    // Seven cases are accepted, and all but the first (room 28) lack room for the checksum: six
    // traces.
    EXPECT_EQ(6, trace.CountEndingWith("audio csum no enough space"));
    // Only the 1261-byte payload is refused as too large.
    EXPECT_EQ(1, trace.CountEndingWith("Too large payload"));
}

TEST_F(AudioSenderTest, QueuedRtcpWaitsForAPacketWithRoom) {
    // Two RTCP packets of 52 and 200 bytes are queued in that order.
    QueueRtcp(52, 1);
    QueueRtcp(200, 2);
    // A full packet carries nothing and keeps both queued.
    ASSERT_EQ(0, Send(kAudioFrameSpeech, 0, Pattern(1240, 0)));
    // 1240 + 12 = 1252 bytes: no block at all.
    EXPECT_EQ(1252u, Last().size());
    EXPECT_EQ(2u, Queued());
    // Room 1228 - 1000 = 228: the first (52 + 9) fits, then 228 - 58 = 170 < 205.
    ASSERT_EQ(0, Send(kAudioFrameSpeech, 160, Pattern(1000, 0)));
    RTPHeader header;
    ASSERT_TRUE(sendertest::ParseVoice(Last(), &header));
    ASSERT_TRUE(header.extension.rtcp.hasRtcp);
    // The element carries the first queued packet unchanged.
    EXPECT_EQ(Pattern(52, 1), Bytes(header.extension.rtcp.data, header.extension.rtcp.data + 52));
    EXPECT_EQ(1u, Queued());
    // With 160 payload bytes there is room for the 200-byte packet, which empties the queue.
    ASSERT_EQ(0, Send(kAudioFrameSpeech, 320, Pattern(160, 0)));
    ASSERT_TRUE(sendertest::ParseVoice(Last(), &header));
    EXPECT_EQ(200u, header.extension.rtcp.length);
    EXPECT_EQ(0u, Queued());
}

// Steps run in order on one sender, so each marker depends on the frames before it. The marker is
// set for speech after noise, whether the noise came as a CN frame under PCMU or under the CN
// type. Switching into or out of the RED type does not set it.
TEST_F(AudioSenderTest, MarkerBitOverTalkSpurts) {
    // Registers kRed so the RED step is accepted.
    ASSERT_EQ(0, sender_.SetRED(kRed));
    struct Step {
        FrameType frame;
        int8_t pt;
        bool marker;
    } steps[] = {
        {kAudioFrameCN, kPcmu, false},     // the stream starts in noise
        {kAudioFrameSpeech, kPcmu, true},  // speech after in-band noise
        {kAudioFrameSpeech, kPcmu, false},
        {kAudioFrameCN, kCn, false},       // to the noise payload
        {kAudioFrameSpeech, kPcmu, true},  // back from it
        {kAudioFrameSpeech, kRed, false},  // into redundancy
        {kAudioFrameSpeech, kPcmu, false}, // out of it
        {kAudioFrameSpeech, kPcmu, false},
    };
    uint32_t ts = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(ts / 160);
        ASSERT_EQ(0, Send(s.frame, ts, Pattern(20, 0), s.pt));
        EXPECT_EQ(s.marker, sendertest::Marker(Last()));
        // The payload type is the low seven bits of the second byte.
        EXPECT_EQ(static_cast<uint8_t>(s.pt), Last()[1] & 0x7F);
        ts += 160;
    }
}

class RedundancyTest : public AudioSenderTest {
protected:
    // Four plain frames at timestamps 0, 160, 320, 480 (sequence numbers 1000..1003);
    // the first in noise so that the second carries the marker.
    void SendPrimaries() {
        for (uint32_t i = 0; i < 4; ++i) {
            ASSERT_EQ(0, Send(i == 0 ? kAudioFrameCN : kAudioFrameSpeech, 160 * i,
                              Pattern(40, static_cast<uint8_t>(i))));
        }
        transport_.packets.clear();
    }
    // A redundancy frame: block 0 then the given blocks (length, time difference, type).
    struct Block {
        uint32_t length;
        uint16_t time_diff;
        uint8_t pt;
    };
    // The frame is the primary (pattern 0x40) followed by each earlier block (pattern of its
    // index). The fragmentation header has one entry more than there are blocks: entry 0 sets only
    // the primary length, and the later entries give offset, length, time difference and payload
    // type.
    int32_t SendRed(uint32_t ts, uint32_t primary_length, std::initializer_list<Block> blocks) {
        frame_ = Pattern(primary_length, 0x40);
        fragmentation_.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(blocks.size() + 1));
        fragmentation_.fragmentationLength[0] = primary_length;
        uint16_t i = 1;
        for (const Block& b : blocks) {
            fragmentation_.fragmentationOffset[i] = static_cast<uint32_t>(frame_.size());
            fragmentation_.fragmentationLength[i] = b.length;
            fragmentation_.fragmentationTimeDiff[i] = b.time_diff;
            fragmentation_.fragmentationPlType[i] = b.pt;
            const Bytes block = Pattern(b.length, static_cast<uint8_t>(i));
            frame_.insert(frame_.end(), block.begin(), block.end());
            ++i;
        }
        // Sent with payload type kRed and the fragmentation header attached.
        return Send(kAudioFrameSpeech, ts, frame_, kRed, &fragmentation_);
    }

    Bytes frame_;
    RTPFragmentationHeader fragmentation_;
};

// The primary goes out as PCMU with sequence number 1003 and timestamp 480, the same as the last
// plain frame, and the earlier block rides in element 99.
TEST_F(RedundancyTest, OneEarlierBlockRepeatsThePrimaryHeader) {
    ASSERT_EQ(0, sender_.SetRED(kRed));
    SendPrimaries();
    ASSERT_EQ(0, SendRed(480, 40, {{40, 480, 0}}));
    ASSERT_EQ(1u, transport_.packets.size());
    // The expected element 99 is 46 bytes: a type byte, three bytes packing 480 << 10 | 40, two
    // more bytes, and the 40-byte block; the 40-byte primary follows as payload.
    const Bytes expected = Cat({FixedHeader(false, kPcmu, 1003, 480, true),
                                {0x10, 0x00, 0x00, 12, 99, 46, 0x00},
                                {static_cast<uint8_t>((480 << 10 | 40) >> 16), static_cast<uint8_t>((480 << 10 | 40) >> 8),
                                 static_cast<uint8_t>(480 << 10 | 40)},
                                {0x00, 12},
                                Pattern(40, 1),
                                Pattern(40, 0x40)});
    EXPECT_EQ(expected, Last());
    RTPHeader header;
    ASSERT_TRUE(sendertest::ParseVoice(Last(), &header));
    EXPECT_TRUE(header.extension.red.isRed);
    // A time offset of 480 points at timestamp 0, the packet three before 1003.
    EXPECT_EQ(480, header.extension.red.timestampOffset);
    EXPECT_EQ(3, header.extension.red.seqnumberOffset);
    // Not stored: a NACK for 1003 still finds the plain packet.
    std::map<uint16_t, uint8_t> nack = {{1003, 1}};
    sender_.OnReceivedNACK(nack, 10);
    ASSERT_EQ(2u, transport_.packets.size());
    // The plain header without X, and the original frame of pattern 3.
    EXPECT_EQ(Cat({FixedHeader(false, kPcmu, 1003, 480), Pattern(40, 3)}), Last());
}

// Walks the extension elements of each accepted packet and records each id and length, plus the
// first data byte of every element 99 that opens a block. Refused cases must send nothing.
TEST_F(RedundancyTest, BlockShapes) {
    ASSERT_EQ(0, sender_.SetRED(kRed));
    SendPrimaries();
    struct Case {
        const char* name;
        uint32_t ts;
        std::vector<Block> blocks;
        int32_t result;
        Bytes elements;  // element headers in order: id, length, then byte 2 (type) for element 99 with data
    } cases[] = {
        {"no earlier block", 480, {}, 0, {99, 0}},
        {"marker of the primary in bit 15", 160, {{30, 160, 0}}, 0, {99, 36, 0x00}},
        {"long block continues", 480, {{300, 320, 0}}, 0, {99, 255, 0x00, 99, 51}},
        {"three blocks, flag on all but the last", 480, {{20, 480, 0}, {10, 160, 8}}, 0, {99, 26, 0x80, 99, 16, 0x08}},
        {"time difference too large", 480, {{20, 16384, 0}}, -1, {}},
        {"block too long", 480, {{1024, 320, 0}}, -1, {}},
        {"earlier packet unknown", 480, {{20, 100, 0}}, -1, {}},
        {"earlier packet is the primary", 480, {{20, 0, 0}}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport_.packets.clear();
        int32_t result = 0;
        // Blocks pass through an initializer list, so the count picks a call with zero, one or two
        // entries.
        switch (c.blocks.size()) {
            case 0: result = SendRed(c.ts, 40, {}); break;
            case 1: result = SendRed(c.ts, 40, {c.blocks[0]}); break;
            default: result = SendRed(c.ts, 40, {c.blocks[0], c.blocks[1]}); break;
        }
        ASSERT_EQ(c.result, result);
        if (result != 0) {
            EXPECT_TRUE(transport_.packets.empty());
            continue;
        }
        ASSERT_EQ(1u, transport_.packets.size());
        const Bytes packet = Last();
        // Walk the elements behind the fixed header.
        const size_t end = 16 + 4 * (packet[14] << 8 | packet[15]);
        Bytes seen;
        uint32_t continuing = 0;  // block bytes still to come in continuation elements
        for (size_t at = 16; at + 1 < end && packet[at] != 0;) {
            const uint8_t id = packet[at];
            const uint8_t length = packet[at + 1];
            seen.push_back(id);
            seen.push_back(length);
            // An element 99 that opens a block (nothing pending and at least 6 bytes) records its
            // type byte and reads the block length from the low 10 bits of bytes 4 and 5. The
            // block bytes not in this element must come in later 99 elements.
            if (id == kRedExtId && continuing == 0 && length >= 6) {
                seen.push_back(packet[at + 2]);
                const uint32_t block_length = (packet[at + 4] << 8 | packet[at + 5]) & 0x3FF;
                // For the 300-byte block the first element carries 255 - 6 = 249 block bytes,
                // leaving 51 for the continuation element.
                continuing = block_length - (length - 6);
            } else if (id == kRedExtId) {
                // A continuation element only counts down what remains.
                continuing -= length;
            }
            // Each element is a 2-byte id and length followed by length bytes.
            at += 2 + length;
        }
        EXPECT_EQ(c.elements, seen);
        // The primary is the payload in every shape.
        EXPECT_EQ(Pattern(40, 0x40), Bytes(packet.end() - 40, packet.end()));
        RTPHeader header;
        ASSERT_TRUE(sendertest::ParseVoice(packet, &header));
        EXPECT_TRUE(header.extension.red.isRed);
        // The primary at 160 is the frame that carried the marker, and the block from timestamp 0
        // is one packet before it.
        if (c.ts == 160) {
            EXPECT_TRUE(header.extension.red.markerBit);
            EXPECT_EQ(1, header.extension.red.seqnumberOffset);
        }
        // The parser rejoins the 300-byte block split over two elements.
        if (!c.blocks.empty() && c.blocks[0].length == 300) {
            ASSERT_EQ(300, header.extension.red.blockLength);
            EXPECT_EQ(Pattern(300, 1), Bytes(header.extension.red.payload, header.extension.red.payload + 300));
        }
    }
}

// With redundancy blocks the queued RTCP is still added, but audio level and checksum are not,
// although both are on; the queue empties.
TEST_F(RedundancyTest, QueuedRtcpFollowsTheBlocksButNoLevelOrChecksum) {
    ASSERT_EQ(0, sender_.SetRED(kRed));
    sender_.SetAudioLevelIndicationStatus(true, 1);
    sender_.SetCsumStatus(true);
    SendPrimaries();
    QueueRtcp(8, 9);
    ASSERT_EQ(0, SendRed(480, 40, {{40, 480, 0}}));
    RTPHeader header;
    ASSERT_TRUE(sendertest::ParseVoice(Last(), &header));
    EXPECT_TRUE(header.extension.red.isRed);
    EXPECT_TRUE(header.extension.rtcp.hasRtcp);
    EXPECT_FALSE(header.extension.audiolevel.includeAudioLevel);
    EXPECT_FALSE(header.extension.csum.hasPktCsum);
    EXPECT_EQ(0u, Queued());
}

// With the legacy-compatible switch cleared a frame of the RED type with blocks is one
// RFC 2198 packet: a 4-byte header per earlier block (oldest first), the primary's 1-byte
// header, then the blocks in that order; what cannot be carried is left out.
TEST_F(RedundancyTest, StandardFormCarriesTheBlocksInThePayload) {
    // Clears the legacy-compatible switch for this test and sets it back in the destructor, even
    // when an assertion returns early.
    struct StandardForm {
        StandardForm() { RtpAdaptorQuorEnable(false); }
        ~StandardForm() { RtpAdaptorQuorEnable(true); }
    } standard;
    ASSERT_EQ(0, sender_.SetRED(kRed));
    SendPrimaries();
    // A four-byte RFC 2198 header: bit 0x80 and the payload type, then a 14-bit time difference
    // above a 10-bit length; header(0, 480, 40) packs 480 << 10 | 40 = 491560.
    auto header = [](uint8_t pt, uint32_t time_diff, uint32_t length) {
        const uint32_t word = time_diff << 10 | length;
        return Bytes{static_cast<uint8_t>(0x80 | pt), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                     static_cast<uint8_t>(word)};
    };
    // A time difference of 16384 needs more than 14 bits and a length of 1024 more than 10, so
    // both are dropped. In the overflow case both blocks would make a 4 + 4 + 1 + 300 + 1000 =
    // 1309-byte payload, while dropping the older 480-sample block leaves 1205.
    const struct Case {
        const char* name;
        uint32_t primary_length;
        std::vector<Block> blocks;
        int32_t result;
        Bytes payload;
    } cases[] = {
        {"one earlier block",
         40,
         {{40, 480, 0}},
         0,
         Cat({header(0, 480, 40), {0x00}, Pattern(40, 1), Pattern(40, 0x40)})},
        {"oldest block first",
         40,
         {{20, 160, 0}, {10, 480, 8}},
         0,
         Cat({header(8, 480, 10), header(0, 160, 20), {0x00}, Pattern(10, 2), Pattern(20, 1), Pattern(40, 0x40)})},
        {"too old and too long are left out",
         40,
         {{20, 16384, 0}, {1024, 160, 0}},
         0,
         Cat({{0x00}, Pattern(40, 0x40)})},
        {"what overflows the packet is left out, oldest first",
         1000,
         {{200, 160, 0}, {100, 480, 0}},
         0,
         Cat({header(0, 160, 200), {0x00}, Pattern(200, 1), Pattern(1000, 0x40)})},
        {"a primary that does not fit", 1260, {}, -1, {}},
    };
    // Sequence numbers continue after the four primaries, and timestamps step 160 from 640.
    uint16_t seq = 1004;
    uint32_t ts = 640;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport_.packets.clear();
        int32_t result = 0;
        switch (c.blocks.size()) {
            case 0: result = SendRed(ts, c.primary_length, {}); break;
            case 1: result = SendRed(ts, c.primary_length, {c.blocks[0]}); break;
            default: result = SendRed(ts, c.primary_length, {c.blocks[0], c.blocks[1]}); break;
        }
        ASSERT_EQ(c.result, result);
        if (result != 0) {
            EXPECT_TRUE(transport_.packets.empty());
            continue;
        }
        ASSERT_EQ(1u, transport_.packets.size());
        // A packet of its own in the RED type; no talk spurt starts with the switch to it.
        EXPECT_EQ(Cat({FixedHeader(false, static_cast<uint8_t>(kRed), seq, ts), c.payload}), Last());
        ++seq;
        ts += 160;
    }
    // Stored like any audio packet: a NACK resends the first one as it was.
    std::map<uint16_t, uint8_t> nack = {{1004, 1}};
    transport_.packets.clear();
    sender_.OnReceivedNACK(nack, 10);
    ASSERT_EQ(1u, transport_.packets.size());
    EXPECT_EQ(Cat({FixedHeader(false, static_cast<uint8_t>(kRed), 1004, 640), cases[0].payload}), Last());
}

class TelephoneEventTest : public AudioSenderTest {
protected:
    // The audio packet size of 160 matches each frame's timestamp step.
    TelephoneEventTest() { sender_.SetAudioPacketSize(160); }

    // Event packets of one call: (sequence number, E bit, duration, timestamp).
    struct EventPacket {
        uint16_t seq;
        bool end;
        uint16_t duration;
        uint32_t ts;
    };
    // Decodes the event packets captured from index from, skipping other payload types. Each must
    // be 16 bytes with no X bit and no marker, carrying event 5 and volume 10 in the low six bits
    // of byte 13.
    std::vector<EventPacket> EventPackets(size_t from) {
        std::vector<EventPacket> out;
        for (size_t i = from; i < transport_.packets.size(); ++i) {
            const Bytes& p = transport_.packets[i];
            if ((p[1] & 0x7F) != kDtmf) continue;
            EXPECT_EQ(16u, p.size());
            EXPECT_EQ(0x80, p[0]);
            EXPECT_FALSE(sendertest::Marker(p));
            EXPECT_EQ(5, p[12]);
            EXPECT_EQ(10, p[13] & 0x3F);
            // The E bit is 0x80 of byte 13, and the duration is the 16 bits of bytes 14 and 15.
            out.push_back({sendertest::Seq(p), (p[13] & 0x80) != 0, static_cast<uint16_t>(p[14] << 8 | p[15]),
                           sendertest::Ts(p)});
        }
        return out;
    }
};

TEST_F(TelephoneEventTest, A100MsEventAt8kHz) {
    ASSERT_EQ(0, SendFrame(0));  // an audio packet before the event
    // Key 5, 100 ms, volume 10 are queued; nothing is active until a frame starts the event.
    ASSERT_EQ(0, sender_.SendTelephoneEvent(5, 100, 10));
    int8_t key = 0;
    EXPECT_FALSE(sender_.SendTelephoneEventActive(&key));
    // With no event active the key is reported as -1.
    EXPECT_EQ(-1, key);
    // Frame 1 starts it (nothing sent), frames 2..5 send durations 160..640, frame 6
    // reaches 800 samples and ends it with three packets.
    struct Step {
        uint32_t frame;
        std::vector<EventPacket> packets;
        bool audio;
    } steps[] = {
        {1, {}, false},
        {2, {{1001, false, 160, 160}}, false},
        {3, {{1002, false, 320, 160}}, false},
        {4, {{1003, false, 480, 160}}, false},
        {5, {{1004, false, 640, 160}}, false},
        {6, {{1005, true, 800, 160}, {1006, true, 800, 160}, {1007, true, 800, 160}}, false},
        {7, {}, true},
    };
    // Every event packet keeps timestamp 160 of the starting frame, and its duration grows by 160
    // per frame up to 100 ms, 800 samples.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frame);
        const size_t before = transport_.packets.size();
        ASSERT_EQ(0, SendFrame(s.frame));
        const std::vector<EventPacket> got = EventPackets(before);
        ASSERT_EQ(s.packets.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(s.packets[i].seq, got[i].seq);
            EXPECT_EQ(s.packets[i].end, got[i].end);
            EXPECT_EQ(s.packets[i].duration, got[i].duration);
            EXPECT_EQ(s.packets[i].ts, got[i].ts);
        }
        // Audio is expected only at frame 7: exactly one new packet, of type PCMU.
        EXPECT_EQ(s.audio, transport_.packets.size() == before + 1 && (Last()[1] & 0x7F) == kPcmu);
        // Mid-event the query reports key 5.
        if (s.frame == 3) {
            EXPECT_TRUE(sender_.SendTelephoneEventActive(&key));
            EXPECT_EQ(5, key);
        }
    }
    // Exactly one feedback call, with channel 3 and the queued key, length and volume.
    ASSERT_EQ(1u, feedback_.events.size());
    EXPECT_EQ(3, feedback_.events[0].id);
    EXPECT_EQ(5, feedback_.events[0].key);
    EXPECT_EQ(100, feedback_.events[0].length_ms);
    EXPECT_EQ(10, feedback_.events[0].volume);
    // The ended event counts as active for 100 ms after the frame that ended it.
    EXPECT_TRUE(sender_.SendTelephoneEventActive(&key));
    // Frame 7 already moved the clock 20 ms past frame 6, so 80 more reaches 100 ms and the event
    // is no longer active.
    clock_.AdvanceTimeMilliseconds(80);
    EXPECT_FALSE(sender_.SendTelephoneEventActive(&key));
}

TEST_F(TelephoneEventTest, TheNextEventWaitsMoreThan100MsAfterTheEnd) {
    ASSERT_EQ(0, sender_.SendTelephoneEvent(5, 40, 10));
    ASSERT_EQ(0, sender_.SendTelephoneEvent(5, 40, 10));
    uint32_t frame = 0;
    // First event: starts at frame 0, ends at frame 2 (320 samples).
    for (; frame < 3; ++frame) ASSERT_EQ(0, SendFrame(frame));
    // One progress packet and three end packets for 320 samples.
    EXPECT_EQ(4u, EventPackets(0).size());
    // The end was at frame 2's capture time; frames up to 100 ms later are audio.
    for (; frame < 8; ++frame) {
        const size_t before = transport_.packets.size();
        ASSERT_EQ(0, SendFrame(frame));
        ASSERT_EQ(before + 1, transport_.packets.size()) << frame;
        EXPECT_EQ(kPcmu, Last()[1] & 0x7F);
    }
    EXPECT_EQ(1u, feedback_.events.size());
    // 120 ms after the end: the second event starts and takes the frame.
    const size_t before = transport_.packets.size();
    ASSERT_EQ(0, SendFrame(frame++));
    // The starting frame sends nothing, as frame 1 did in the 100 ms test.
    EXPECT_EQ(before, transport_.packets.size());
    // The second event's start adds the second feedback call.
    EXPECT_EQ(2u, feedback_.events.size());
}

TEST_F(TelephoneEventTest, EmptyFramesArePacedAndLongEventsSplit) {
    // 10 s at 8 kHz is 80000 samples: over the 16-bit duration.
    ASSERT_EQ(0, sender_.SendTelephoneEvent(5, 10000, 10));
    const Bytes none;
    clock_.AdvanceTimeMilliseconds(20);
    // An empty frame at timestamp 0 starts the event without sending.
    ASSERT_EQ(0, Send(kFrameEmpty, 0, none));  // starts
    // Empty frames every 80 samples: only every second one sends.
    size_t sent_calls = 0;
    for (uint32_t ts = 80; ts <= 800; ts += 80) {
        const size_t before = transport_.packets.size();
        ASSERT_EQ(0, Send(kFrameEmpty, ts, none));
        sent_calls += transport_.packets.size() > before ? 1 : 0;
    }
    EXPECT_EQ(5u, sent_calls);
    // Past 0xFFFF samples the event goes on in a new segment with its own timestamp.
    transport_.packets.clear();
    // At 65600 the duration would pass 0xFFFF. One packet closes the first segment at 0xFFFF with
    // timestamp 0, and a new segment starts at 65600 with 65600 - 65535 = 65 samples.
    ASSERT_EQ(0, Send(kFrameEmpty, 65600, none));
    std::vector<EventPacket> got = EventPackets(0);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(0xFFFF, got[0].duration);
    EXPECT_EQ(0u, got[0].ts);
    EXPECT_FALSE(got[0].end);
    EXPECT_EQ(65, got[1].duration);
    EXPECT_EQ(65600u, got[1].ts);
    // The new segment continues the sequence numbering.
    EXPECT_EQ(static_cast<uint16_t>(got[0].seq + 1), got[1].seq);
    // The rest of the event (80000 - 65535 samples) ends 14465 samples into the segment.
    transport_.packets.clear();
    // 14400 is short of 14465, so the event goes on.
    ASSERT_EQ(0, Send(kFrameEmpty, 65600 + 14400, none));
    got = EventPackets(0);
    ASSERT_EQ(1u, got.size());
    EXPECT_FALSE(got[0].end);
    transport_.packets.clear();
    // 14560 passes 14465: three end packets report the segment's full 14560 samples, not the 14465
    // remainder.
    ASSERT_EQ(0, Send(kFrameEmpty, 65600 + 14560, none));
    got = EventPackets(0);
    ASSERT_EQ(3u, got.size());
    EXPECT_TRUE(got[0].end);
    EXPECT_EQ(14560, got[0].duration);
    EXPECT_EQ(65600u, got[0].ts);
}

// Audio level is capped at 127, level indication needs a nonzero id when on, the RED query fails
// until a type is set, and negative RED types are refused.
TEST_F(AudioSenderTest, SettersRefuseOutOfRangeValues) {
    EXPECT_EQ(-1, sender_.SetAudioLevel(128));
    EXPECT_EQ(0, sender_.SetAudioLevel(127));
    EXPECT_EQ(-1, sender_.SetAudioLevelIndicationStatus(true, 0));
    EXPECT_EQ(0, sender_.SetAudioLevelIndicationStatus(false, 0));
    EXPECT_EQ(0, sender_.SetAudioLevelIndicationStatus(true, 7));
    bool enabled = false;
    uint8_t id = 0;
    EXPECT_EQ(0, sender_.AudioLevelIndicationStatus(&enabled, &id));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(7, id);
    int8_t red = 0;
    EXPECT_EQ(-1, sender_.RED(&red));
    EXPECT_EQ(-1, sender_.SetRED(-2));
    EXPECT_EQ(0, sender_.SetRED(kRed));
    EXPECT_EQ(0, sender_.RED(&red));
    EXPECT_EQ(kRed, red);
    // Comfort noise only at the four wide-band rates.
    EXPECT_EQ(-1, sender_.RegisterPayload("CN", 98, 44100, 1, 0));
    EXPECT_EQ(0, sender_.RegisterPayload("CN", 98, 48000, 1, 0));
    // The telephone-event queue holds 20.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(0, sender_.SendTelephoneEvent(1, 50, 0));
    EXPECT_EQ(-1, sender_.SendTelephoneEvent(1, 50, 0));
}

TEST(AudioSenderNoDtmfTest, TelephoneEventsNeedTheirPayloadType) {
    sendertest::SenderRig rig(true);
    // Without telephone-event registered, events are refused.
    EXPECT_EQ(-1, rig.sender.SendTelephoneEvent(1, 100, 0));
    // The frequency follows the last codec registered, not noise or redundancy.
    EXPECT_EQ(32000, rig.sender.SendPayloadFrequency());
    EXPECT_EQ(0, rig.sender.RegisterPayload("opus", 111, 48000, 2, 0));
    EXPECT_EQ(0, rig.sender.RegisterPayload("red", 127, 8000, 1, 0));
    EXPECT_EQ(0, rig.sender.RegisterPayload("CN", 13, 16000, 1, 0));
    // Registering opus at 48000 sets the frequency; red and CN registered afterwards leave it
    // unchanged.
    EXPECT_EQ(48000, rig.sender.SendPayloadFrequency());
}

// Sends every packet to a UDP socket on the loopback address.
class UdpTransport : public Transport {
public:
    using Transport::SendRTCPPacket;
    // Opens a UDP socket aimed at the port on the loopback address; RTCP is only reported as sent.
    explicit UdpTransport(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~UdpTransport() override { close(fd_); }
    // Returns sendto's result, so a failed send reaches the sender as -1.
    int SendPacket(int, const void* data, int len) override {
        return static_cast<int>(sendto(fd_, data, len, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_)));
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }

private:
    int fd_;
    sockaddr_in to_{};
};

// The receiver is bound before sending and has a 2 s timeout, so a lost datagram fails the test
// instead of hanging.
TEST(AudioSenderLoopbackTest, AStreamArrivesParsedWithItsElements) {
    const uint16_t port = testsupport::FreePort();
    const int rx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    timeval timeout{2, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    UdpTransport udp(port);
    sendertest::SenderRig rig(true, &udp);
    ASSERT_EQ(0, rig.sender.RegisterPayload("PCMU", 0, 8000, 1, 64000));
    rig.sender.SetSendingMediaStatus(true);
    rig.sender.SetAudioLevelIndicationStatus(true, 1);
    rig.sender.SetAudioLevel(42);
    rig.sender.SetCsumStatus(true);
    const Bytes rtcp = Pattern(28, 0x81);
    // One RTCP packet is queued before the stream, so only the first packet carries it.
    ASSERT_EQ(28, rig.sender.SendRTCPByRtpQuor(rtcp.data(), 28));

    const int kFrames = 10;
    for (int i = 0; i < kFrames; ++i) {
        const Bytes payload = Pattern(160, static_cast<uint8_t>(i));
        ASSERT_EQ(0, rig.sender.SendOutgoingData(kAudioFrameSpeech, 0, 160 * i, 20 * i, payload.data(), 160,
                                                 nullptr, nullptr));
    }
    // Loopback datagrams are read in send order and checked for sequence number, timestamp, SSRC,
    // level 42, the RTCP element, checksum and payload.
    for (int i = 0; i < kFrames; ++i) {
        uint8_t datagram[1500];
        const ssize_t n = recv(rx, datagram, sizeof(datagram), 0);
        ASSERT_GT(n, 0) << i;
        const Bytes packet(datagram, datagram + n);
        RTPHeader header;
        ASSERT_TRUE(sendertest::ParseVoice(packet, &header));
        EXPECT_EQ(static_cast<uint16_t>(sendertest::kSeq + i), header.sequenceNumber);
        EXPECT_EQ(160u * i, header.timestamp);
        EXPECT_EQ(sendertest::kSsrc, header.ssrc);
        EXPECT_TRUE(header.extension.audiolevel.V);
        EXPECT_EQ(42, header.extension.audiolevel.audioLevel);
        EXPECT_EQ(i == 0, header.extension.rtcp.hasRtcp);
        EXPECT_TRUE(ChecksumHolds(packet));
        // The payload starts at headerLength, behind the extension block.
        EXPECT_EQ(Pattern(160, static_cast<uint8_t>(i)), Bytes(packet.begin() + header.headerLength, packet.end()));
    }
    close(rx);
}

}  // namespace
}  // namespace webrtc
