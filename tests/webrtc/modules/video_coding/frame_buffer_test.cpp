// Frame slots: refusals that leave the frame as it was, the empty-slot rules, buffer
// growth and its limit, giving memory back, arrival times, and the state table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/video_packets.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"

namespace webrtc {
namespace {

using vcmtest::Bytes;
using vcmtest::Join;
using vcmtest::StartCode;

// Every helper packet carries this timestamp unless told otherwise; the "other timestamp" case
// adds 3000 to it.
const uint32_t kTs = 9000;

// first and marker default to false, so a frame built only from these packets is not complete
// unless a test sets them.
VCMPacket Single(const Bytes& payload, uint16_t seq, bool first = false, bool marker = false,
                 uint32_t ts = kTs) {
    return vcmtest::H264Packet(payload, seq, ts, vcmtest::kSingle, first, marker);
}

// Lines of the trace that end with text, at the given level.
bool Traced(tracetest::TraceCapture& capture, const std::string& level, const std::string& text) {
    // The level must be a prefix and the text a suffix of the same line, so the same message at
    // another level does not count.
    for (const std::string& line : capture.Finish()) {
        // The length test comes first because line.size() - text.size() would wrap around for a
        // line shorter than the text.
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0 &&
            line.compare(0, level.size(), level) == 0) {
            return true;
        }
    }
    return false;
}

// A new slot is free and uncounted, and reports -1 for every arrival time until a packet arrives.
TEST(VCMFrameBufferTest, ConstructedFree) {
    const VCMFrameBuffer frame(3);
    EXPECT_EQ(kStateFree, frame.GetState());
    EXPECT_FALSE(frame.GetCountedFrame());
    EXPECT_EQ(0, frame.GetNackCount());
    EXPECT_EQ(-1, frame.EarliestPacketTimeMs());
    EXPECT_EQ(-1, frame.LatestPacketTimeMs());
    EXPECT_EQ(-1, frame.LatestNotRetransmittedPacketTimeMs());
    EXPECT_EQ(0, frame.GetSeqNumCount());
}

// Each refusal must leave the bytes, the sequence count and the state as they were, and must log
// an ERROR line. The "slot decoding" case answers kNoError yet still traces an error.
TEST(VCMFrameBufferTest, RefusalsLeaveTheFrameAsItWas) {
    const Bytes payload = {0x41, 1, 2};
    const struct {
        const char* name;
        VCMFrameBufferStateEnum state;  // the slot's state before the packet
        VCMPacket packet;
        VCMFrameBufferEnum answer;
        const char* trace;
    } cases[] = {
        {"slot free", kStateFree, Single(payload, 2), kGeneralError, "FB insert packet fail: FB is freed"},
        {"slot decoding", kStateDecoding, Single(payload, 2), kNoError, "FB insert packet fail: FB is decoding"},
        {"other timestamp", kStateIncomplete, Single(payload, 2, false, false, kTs + 3000), kTimeStampError,
         "FB insert packet fail: TS is different"},
        {"size without data", kStateIncomplete, VCMPacket(nullptr, 10, 2, kTs, false), kSizeError,
         "FB insert packet fail: empty frame has data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracetest::TraceCapture capture;
        VCMFrameBuffer frame;
        // Every state but Free gets one incomplete packet (seq 1) before its state is forced, so
        // there are stored bytes that a refusal could disturb.
        if (c.state != kStateFree) {
            vcmtest::Take(frame);
            ASSERT_EQ(kIncomplete, frame.InsertPacket(Single(payload, 1), 10, false, 0, false));
            frame.SetState(c.state);
        }
        const Bytes before = vcmtest::Content(frame);
        const int count = frame.GetSeqNumCount();
        // The refused packet arrives at 20 ms, after the stored one at 10 ms.
        EXPECT_EQ(c.answer, frame.InsertPacket(c.packet, 20, false, 0, false));
        EXPECT_EQ(before, vcmtest::Content(frame));
        EXPECT_EQ(count, frame.GetSeqNumCount());
        EXPECT_EQ(c.state, frame.GetState());
        EXPECT_TRUE(Traced(capture, "ERROR", c.trace));
    }
}

// A packet without payload sets the timestamp and the codec and allocates the first 20000 bytes,
// but the slot stays Empty. Only a packet with data moves it to Incomplete and sets the payload
// type.
TEST(VCMFrameBufferTest, EmptyPacketTakesTimestampButLeavesSlotEmpty) {
    VCMFrameBuffer frame;
    vcmtest::Take(frame);
    EXPECT_EQ(kIncomplete, frame.InsertPacket(vcmtest::H264Packet({}, 40, kTs, vcmtest::kNoPayload), 500, false,
                                              0, false));
    uint32_t ts = 0;
    EXPECT_EQ(kStateEmpty, frame.GetState(ts));
    EXPECT_EQ(kTs, ts);
    EXPECT_EQ(kVideoCodecH264, frame.Codec());
    EXPECT_EQ(20000u, frame.Size());  // allocated even without data
    EXPECT_EQ(0u, frame.Length());
    EXPECT_EQ(500, frame.EarliestPacketTimeMs());
    EXPECT_EQ(0, frame.PayloadType());  // only a packet with data sets it

    const Bytes payload = {0x41, 9};
    EXPECT_EQ(kIncomplete, frame.InsertPacket(Single(payload, 41), 600, false, 0, false));
    EXPECT_EQ(kStateIncomplete, frame.GetState());
    EXPECT_EQ(96, frame.PayloadType());
    // The earliest time stays at 500, so the empty packet still counts for arrival times.
    EXPECT_EQ(500, frame.EarliestPacketTimeMs());
    EXPECT_EQ(600, frame.LatestPacketTimeMs());
}

// Each 15000-byte payload is stored with a 4-byte start code, so the frame grows by 15004 bytes
// per packet. A size is recorded only when it changes, which gives one entry per doubling.
TEST(VCMFrameBufferTest, GrowsByDoublingUpToTheLimit) {
    tracetest::TraceCapture capture;
    VCMFrameBuffer frame;
    vcmtest::Take(frame);
    std::vector<uint32_t> sizes;
    Bytes payload = vcmtest::Pattern(15000, 0);
    uint16_t seq = 0;
    VCMFrameBufferEnum answer = kIncomplete;
    // The bound of 400 lies past the point where the size limit stops the loop.
    while (seq < 400) {
        // The first payload byte carries the sequence number cut to 8 bits, so the last stored
        // packet can be identified.
        payload[0] = static_cast<uint8_t>(seq);
        answer = frame.InsertPacket(Single(payload, seq), seq, false, 0, false);
        if (answer != kIncomplete) break;
        if (sizes.empty() || sizes.back() != frame.Size()) sizes.push_back(frame.Size());
        ++seq;
    }
    EXPECT_EQ(kSizeError, answer);
    // The doubling stops at the frame size limit, which the frame's bytes then fill.
    const std::vector<uint32_t> doubling = {20000, 40000, 80000, 160000, 320000, 640000, 1280000, 2560000, 4000000};
    EXPECT_EQ(doubling, sizes);
    // 4000000 holds 266 packets of 15004 bytes; the next would take the frame past it.
    EXPECT_EQ(266, seq);
    EXPECT_EQ(266, frame.GetSeqNumCount());
    EXPECT_EQ(266u * 15004u, frame.Length());
    EXPECT_EQ(4000000u, frame.Size());
    vcmtest::ExpectContiguous(frame);
    const VCMPacket& last = frame.SessionInfo().packets().back();
    // The stored packet is the 4-byte start code plus the 15000 payload bytes.
    EXPECT_EQ(Join({StartCode(), Bytes(payload.begin(), payload.end())}).size(), last.sizeBytes);
    // Byte 4 is the first payload byte after the start code; the last packet wrote 265, which as a
    // byte is 9.
    EXPECT_EQ(265 % 256, last.dataPtr[4]);
    EXPECT_TRUE(Traced(capture, "ERROR", "FB insert packet fail: frame is too large"));
}

// Sizes count the 4-byte start code in front of each payload. For example, 50000 + 4 = 50004 does
// not fit in 20000 or 40000, so one allocation reaches 80000. With a 1000-byte head, 1004 + 100004
// = 101008 needs 160000.
TEST(VCMFrameBufferTest, OnePayloadLargerThanOneGrowthStep) {
    const struct {
        uint32_t before;  // payload bytes already in the frame
        uint32_t payload;
        VCMFrameBufferEnum answer;
        uint32_t size;
    } cases[] = {
        {0, 19995, kIncomplete, 20000},       // 19999 bytes with the start code: the first allocation
        {0, 19996, kIncomplete, 20000},       // 20000 fill it exactly
        {19995, 19997, kIncomplete, 40000},   // 19999 then 20001 bytes: one doubling
        {0, 50000, kIncomplete, 80000},       // more than a step: doubled on in the one allocation
        {1000, 100000, kIncomplete, 160000},
        {0, 2559996, kIncomplete, 2560000},
        {0, 3999996, kIncomplete, 4000000},   // with the start code exactly the frame size limit
        {0, 3999997, kSizeError, 0},
        {1000, 3998993, kSizeError, 0},       // the frame's bytes would pass the limit by one
        {0, 4000000, kSizeError, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        VCMFrameBuffer frame;
        vcmtest::Take(frame);
        Bytes head;
        if (c.before > 0) {
            head = vcmtest::Pattern(c.before, 1);
            // The head goes in as seq 1, ahead of the tested seq 2, so both packets end up in
            // order.
            ASSERT_EQ(kIncomplete, frame.InsertPacket(Single(head, 1), 0, false, 0, false));
        }
        const Bytes payload = vcmtest::Pattern(c.payload, 9);
        EXPECT_EQ(c.answer, frame.InsertPacket(Single(payload, 2, false, true), 0, false, 0, false));
        // A refused payload allocates nothing. Without a head the slot stays Empty with size 0;
        // with one it keeps its single packet and its first 20000 bytes.
        if (c.answer == kSizeError) {
            EXPECT_EQ(c.before == 0 ? kStateEmpty : kStateIncomplete, frame.GetState());
            EXPECT_EQ(c.before == 0 ? 0 : 1, frame.GetSeqNumCount());
            EXPECT_EQ(c.before == 0 ? 0u : 20000u, frame.Size());
            continue;
        }
        EXPECT_EQ(c.size, frame.Size());
        // Every packet is stored behind its own start code, in sequence order.
        const Bytes expect = c.before == 0 ? Join({StartCode(), payload}) : Join({StartCode(), head, StartCode(), payload});
        EXPECT_EQ(expect, vcmtest::Content(frame));
    }
}

// 90004 bytes need 160000 after three doublings from 20000. Marking the frame complete leaves
// 69996 spare bytes, more than the 40000 that may be kept, so the buffer shrinks to the length.
TEST(VCMFrameBufferTest, CompleteFrameGivesSpareMemoryBackAndStaysUsable) {
    VCMFrameBuffer frame;
    vcmtest::Take(frame);
    const Bytes big = vcmtest::Pattern(90000, 5);
    EXPECT_EQ(kCompleteSession, frame.InsertPacket(Single(big, 10, true, true), 0, false, 0, false));
    EXPECT_EQ(160000u, frame.Size());
    frame.SetState(kStateComplete);
    EXPECT_EQ(90004u, frame.Size());
    EXPECT_EQ(90004u, frame.Length());
    vcmtest::ExpectContiguous(frame);

    // A late packet in front moves the stored bytes, which now live in the smaller buffer.
    // The frame stays complete: its first packet is no longer the flagged one, so the
    // completeness is not judged again.
    const Bytes early = {0x41, 0xEE};
    // Seq 9 comes before the stored seq 10, so the stored bytes must move behind the new ones.
    EXPECT_EQ(kCompleteSession, frame.InsertPacket(Single(early, 9), 0, false, 0, false));
    EXPECT_EQ(kStateComplete, frame.GetState());
    EXPECT_EQ(Join({StartCode(), early, StartCode(), big}), vcmtest::Content(frame));
    vcmtest::ExpectContiguous(frame);
}

// 30004 stored bytes end in a 40000 buffer, which a reset keeps. 50004 bytes need 80000, more than
// 40000, so that buffer is freed.
TEST(VCMFrameBufferTest, ResetKeepsSmallBuffersOnly) {
    const struct {
        uint32_t payload;
        uint32_t sizeAfterReset;
    } cases[] = {{30000, 40000}, {50000, 0}};
    for (const auto& c : cases) {
        VCMFrameBuffer frame;
        vcmtest::Take(frame);
        const Bytes payload = vcmtest::Pattern(c.payload, 0);
        // The last argument counts the packet as a retransmission, so the nack count is not zero
        // before the reset checks it.
        frame.InsertPacket(Single(payload, 1, true), 77, false, 0, true);
        frame.SetCountedFrame(true);
        frame.SetState(kStateFree);
        EXPECT_EQ(kStateFree, frame.GetState());
        EXPECT_EQ(c.sizeAfterReset, frame.Size());
        EXPECT_EQ(0u, frame.Length());
        EXPECT_EQ(0u, frame.TimeStamp());
        EXPECT_EQ(0, frame.GetSeqNumCount());
        EXPECT_EQ(0, frame.GetNackCount());
        EXPECT_FALSE(frame.GetCountedFrame());
        EXPECT_EQ(-1, frame.EarliestPacketTimeMs());
        EXPECT_EQ(-1, frame.LatestPacketTimeMs());
    }
}

// A retransmitted packet updates the earliest and latest times and the nack count, but not the
// latest-not-retransmitted time. The refused duplicate at 400 changes neither the latest time
// (still 300) nor the nack count (still 2).
TEST(VCMFrameBufferTest, ArrivalTimesAndRetransmissions) {
    VCMFrameBuffer frame;
    vcmtest::Take(frame);
    const Bytes payload = {0x41, 1};
    frame.InsertPacket(Single(payload, 1), 100, false, 0, true);
    EXPECT_EQ(-1, frame.LatestNotRetransmittedPacketTimeMs());  // only retransmissions so far
    frame.InsertPacket(Single(payload, 2), 200, false, 0, false);
    frame.InsertPacket(Single(payload, 3), 300, false, 0, true);
    EXPECT_EQ(kDuplicatePacket, frame.InsertPacket(Single(payload, 3), 400, false, 0, true));
    EXPECT_EQ(100, frame.EarliestPacketTimeMs());
    EXPECT_EQ(300, frame.LatestPacketTimeMs());
    EXPECT_EQ(200, frame.LatestNotRetransmittedPacketTimeMs());
    EXPECT_EQ(2, frame.GetNackCount());
}

TEST(VCMFrameBufferTest, PictureSizeFromPacketsThatCarryIt) {
    VCMFrameBuffer frame;
    vcmtest::Take(frame);
    const Bytes payload = {0x67, 1};
    WebRtcRTPHeader header = vcmtest::H264Header(1, kTs, vcmtest::kSingle, true, false, kVideoFrameKey);
    header.type.Video.width = 640;
    header.type.Video.height = 360;
    frame.InsertPacket(VCMPacket(payload.data(), 2, header, 0), 0, false, 0, false);
    // Single carries no picture size, and the 640x360 from the first packet stays.
    frame.InsertPacket(Single(payload, 2), 0, false, 0, false);  // no size: kept
    EXPECT_EQ(640u, frame.EncodedWidth());
    EXPECT_EQ(360u, frame.EncodedHeight());
}

TEST(VCMFrameBufferTest, DeliveryTakesFrameTypeCompletenessAndLoss) {
    VCMFrameBuffer frame;
    vcmtest::Take(frame);
    const Bytes payload = {0x65, 1};
    frame.InsertPacket(vcmtest::H264Packet(payload, 1, kTs, vcmtest::kSingle, true, true, kVideoFrameKey), 0, false,
                       0, false);
    // The loss flag is set before the move to Decoding, after which the frame is read as an
    // encoded frame.
    frame.SetPreviousFrameLoss();
    frame.SetState(kStateDecoding);
    const VCMEncodedFrame& encoded = frame;
    EXPECT_EQ(kVideoFrameKey, encoded.FrameType());
    EXPECT_EQ(kKeyFrame, encoded.EncodedImageRecord()._frameType);
    EXPECT_TRUE(encoded.Complete());
    EXPECT_TRUE(encoded.MissingFrame());
}

// The states a slot can be brought into, each from a fresh slot.
void BringTo(VCMFrameBuffer& frame, VCMFrameBufferStateEnum state) {
    // A fresh slot is already Free. Every other state is reached through Empty, because the table
    // lets Free go only to Free or Empty.
    if (state == kStateFree) return;
    frame.SetState(kStateEmpty);
    frame.SetState(state);
}

const VCMFrameBufferStateEnum kAllStates[] = {kStateFree,     kStateEmpty,    kStateIncomplete,
                                              kStateComplete, kStateDecoding, kStateDecodable};

// The table is indexed by the enum values themselves, so it holds only while the states' values
// run 0 to 5 in the order of kAllStates.
bool Allowed(VCMFrameBufferStateEnum from, VCMFrameBufferStateEnum to) {
    const bool table[6][6] = {
        // to: Free   Empty  Incompl Compl  Decoding Decodable
        {true, true, false, false, false, false},   // from Free
        {true, true, true, true, true, true},       // from Empty
        {true, false, true, true, true, true},      // from Incomplete
        {true, false, false, true, true, false},    // from Complete
        {true, false, true, false, true, false},    // from Decoding
        {true, false, false, true, true, true},     // from Decodable
    };
    return table[from][to];
}

// For each allowed pair, a fresh slot is brought to the first state and then moved to the second.
TEST(VCMFrameBufferTest, AllowedTransitions) {
    for (VCMFrameBufferStateEnum from : kAllStates) {
        for (VCMFrameBufferStateEnum to : kAllStates) {
            if (!Allowed(from, to)) continue;
            VCMFrameBuffer frame;
            BringTo(frame, from);
            frame.SetState(to);
            EXPECT_EQ(to, frame.GetState()) << from << " -> " << to;
        }
    }
}

TEST(VCMFrameBufferDeathTest, OtherTransitionsStopTheProcess) {
    // The threadsafe style re-runs the test binary for each death check instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (VCMFrameBufferStateEnum from : kAllStates) {
        for (VCMFrameBufferStateEnum to : kAllStates) {
            if (Allowed(from, to)) continue;
            VCMFrameBuffer frame;
            BringTo(frame, from);
            // An empty pattern accepts any message; only the process stopping is checked.
            EXPECT_DEATH(frame.SetState(to), "") << from << " -> " << to;
        }
    }
}

}  // namespace
}  // namespace webrtc
