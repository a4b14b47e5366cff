// Packet insertion: scripted packet orders with their answers and the frames they leave,
// late packets and the flush after 61 of them, the retransmission classification, empty
// frames, first and last packets inferred from neighbours, refused packets, timestamp
// wrap and the first sequence number.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"
#include "tests/webrtc/support/trace_capture.h"

namespace vcmtest {
namespace {

using namespace webrtc;

struct Step {
    uint16_t seq;
    uint32_t ts;
    int index;  // packet index in its frame of count packets
    int count;
    bool key;
    VCMFrameBufferEnum answer;
};

TEST_F(JitterBufferTest, ScriptedPacketOrders) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<uint32_t> complete;  // frames handed out complete, in order
        std::vector<uint16_t> missing;   // NACK list afterwards
    } cases[] = {
        {"key frame in order",
         {{100, 3000, 0, 3, true, kFirstPacket}, {101, 3000, 1, 3, true, kIncomplete},
          {102, 3000, 2, 3, true, kCompleteSession}},
         {3000},
         {}},
        {"reordered inside a frame",
         {{102, 3000, 2, 3, true, kFirstPacket}, {100, 3000, 0, 3, true, kIncomplete},
          {101, 3000, 1, 3, true, kCompleteSession}},
         {3000},
         {}},
        {"duplicate packet",
         {{100, 3000, 0, 2, true, kFirstPacket}, {100, 3000, 0, 2, true, kDuplicatePacket},
          {101, 3000, 1, 2, true, kCompleteSession}, {101, 3000, 1, 2, true, kDuplicatePacket}},
         {3000},
         {}},
        {"loss repaired later",
         {{100, 3000, 0, 1, true, kCompleteSession}, {101, 6000, 0, 2, false, kFirstPacket},
          {104, 9000, 0, 1, false, kCompleteSession}, {102, 6000, 1, 2, false, kCompleteSession},
          {103, 7500, 0, 1, false, kCompleteSession}},
         {3000, 6000, 7500, 9000},
         {}},
        {"loss still open",
         {{100, 3000, 0, 1, true, kCompleteSession}, {103, 9000, 0, 1, false, kCompleteSession},
          {104, 12000, 0, 1, false, kCompleteSession}},
         {3000},
         {101, 102}},
        {"a frame completed before the older one waits for it",
         {{100, 3000, 0, 2, true, kFirstPacket}, {102, 6000, 0, 1, false, kCompleteSession},
          {102, 6000, 0, 1, false, kDuplicatePacket}, {101, 3000, 1, 2, true, kCompleteSession}},
         {3000, 6000},
         {}},
        {"over the sequence number wrap",
         {{65534, 3000, 0, 2, true, kFirstPacket}, {0, 6000, 0, 1, false, kCompleteSession},
          {65535, 3000, 1, 2, true, kCompleteSession}},
         {3000, 6000},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const Step& step : c.steps) {
            EXPECT_EQ(step.answer, Insert(FramePacket(step.seq, step.ts, step.index, step.count, step.key)))
                << "seq " << step.seq;
        }
        std::vector<uint32_t> complete;
        while (NextComplete() >= 0) complete.push_back(static_cast<uint32_t>(ExtractTs()));
        EXPECT_EQ(c.complete, complete);
        EXPECT_EQ(c.missing, In().Missing());
    }
}

TEST_F(JitterBufferTest, TimestampWrapKeepsOrder) {
    const uint32_t kLast = 0xFFFFF000u;
    InsertFrame(10, kLast, 1, true);
    InsertFrame(12, kLast + 6000, 1);  // wrapped; 11 missing
    Insert(FramePacket(11, kLast + 3000, 0, 1));
    EXPECT_EQ(static_cast<int64_t>(kLast), ExtractTs());
    EXPECT_EQ(static_cast<int64_t>(kLast + 3000), ExtractTs());
    EXPECT_EQ(static_cast<int64_t>(static_cast<uint32_t>(kLast + 6000)), ExtractTs());
    // A packet of the frame before the wrap is late now.
    EXPECT_EQ(kNoError, Insert(FramePacket(9, kLast - 3000, 0, 1)));
    EXPECT_EQ(1, jb_->num_discarded_packets());
}

TEST_F(JitterBufferTest, LatePacketsAreDroppedAndTheSixtyFirstFlushes) {
    InsertFrame(100, 3000, 2, true);
    ASSERT_EQ(3000, ExtractTs());
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(kNoError, Insert(FramePacket(static_cast<uint16_t>(90 + i % 10), 3000 - 3000 * (i % 3), 0, 2)));
        ASSERT_EQ(0u, jb_->JitterbufferAllFrames());
    }
    EXPECT_EQ(60, jb_->num_discarded_packets());
    for (int i = 0; i < In().MaxFrames(); ++i) EXPECT_EQ(kStateFree, In().Slot(i)->GetState());
    tracetest::TraceCapture capture;
    EXPECT_EQ(kFlushIndicator, Insert(FramePacket(99, 3000, 0, 2)));
    EXPECT_EQ(0u, jb_->LastDecodedTimestamp());
    EXPECT_EQ(1, capture.CountEndingWith(
                     "JB flush: receive old packet before last decoded statepacket 3000, last_decoded_state 3000"));
}

TEST_F(JitterBufferTest, ATimelyPacketEndsTheRunOfLatePackets) {
    InsertFrame(100, 3000, 1, true);
    ASSERT_EQ(3000, ExtractTs());
    for (int i = 0; i < 60; ++i) ASSERT_EQ(kNoError, Insert(FramePacket(90, 3000, 0, 1)));
    EXPECT_EQ(kFirstPacket, Insert(FramePacket(101, 6000, 0, 2)));
    for (int i = 0; i < 60; ++i) ASSERT_EQ(kNoError, Insert(FramePacket(90, 3000, 0, 1)));
    EXPECT_EQ(kFlushIndicator, Insert(FramePacket(90, 3000, 0, 1)));
}

TEST_F(JitterBufferTest, LatePacketOfTheDecodedFrameCompletesTheNextOne) {
    // Frame 3000 goes out without its last packet; frame 6000 has everything but the
    // first-packet flag, which only the late last packet of 3000 can give.
    Insert(FramePacket(100, 3000, 0, 3, true));
    Insert(FramePacket(101, 3000, 1, 3, true));
    VCMPacket second = FramePacket(103, 6000, 0, 1);
    second.isFirstPacket = false;
    EXPECT_EQ(kFirstPacket, Insert(second));
    EXPECT_EQ(3000, ExtractTs());
    EXPECT_EQ(-1, NextComplete());
    EXPECT_EQ(kNoError, Insert(FramePacket(102, 3000, 2, 3, true)));
    EXPECT_EQ(6000, NextComplete());
}

TEST_F(JitterBufferTest, RetransmissionClassification) {
    const struct {
        const char* name;
        bool tagged;       // the peer marks retransmissions
        VCMNackMode mode;
        bool rtx_element;  // the packet carries the element
        bool counted;      // its bits count as retransmitted
    } cases[] = {
        {"untagged peer, same number as the newest", false, kNack, false, true},
        {"tagged peer, same number, no element", true, kNack, false, false},
        {"tagged peer, element", true, kNack, true, true},
        {"no NACK, same number", false, kNoNack, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        jb_->SetNackMode(c.mode, -1, -1);
        jb_->UpdateRtxTag(c.tagged);
        Insert(FramePacket(100, 3000, 0, 3, true));
        Insert(FramePacket(102, 3000, 2, 3, true));
        ASSERT_EQ(0u, In().RtxBits());
        VCMPacket again = FramePacket(102, 3000, 2, 3, true);  // same number as the newest
        again.isRtx = c.rtx_element;
        Insert(again);
        EXPECT_EQ(c.counted ? 8 * again.sizeBytes : 0u, In().RtxBits());
    }
}

TEST_F(JitterBufferTest, FirstPacketIsRetransmittedOnlyWithTheElement) {
    for (const bool element : {false, true}) {
        SCOPED_TRACE(element);
        SetUp();
        VCMPacket packet = FramePacket(100, 3000, 0, 1, true);
        packet.isRtx = element;
        bool retransmitted = false;
        EXPECT_EQ(kCompleteSession, Insert(packet, &retransmitted));
        EXPECT_EQ(element, retransmitted);
        EXPECT_EQ(100, In().FirstSequenceNumber());
        EXPECT_EQ(100, In().LatestReceived());
        EXPECT_TRUE(In().Missing().empty());
        VCMEncodedFrame* frame = Extract();
        bool nacked = !element;
        jb_->LastPacketTime(frame, &nacked);
        EXPECT_EQ(element, nacked);
    }
}

TEST_F(JitterBufferTest, OlderPacketsBeforeTheFirstFrameGoOut) {
    // The first packet is not the frame's first: the numbers before it become missing,
    // down to what the key-frame element states.
    Insert(FramePacket(100, 3000, 1, 3, true));
    EXPECT_TRUE(In().Missing().empty());
    VCMPacket earlier = FramePacket(98, 3000, 0, 3, true);
    earlier.isKeyframe = true;
    earlier.keyframeLowSeqNum = 96;
    Insert(earlier);
    EXPECT_TRUE(In().KeyframeTagged());
    EXPECT_EQ(96, In().FirstSequenceNumber());
    EXPECT_EQ((std::vector<uint16_t>{96, 97, 99}), In().Missing());
}

TEST_F(JitterBufferTest, EmptyFrameThatContinuesTheDecodedOneIsFreed) {
    InsertFrame(100, 3000, 1, true);
    ASSERT_EQ(3000, ExtractTs());
    EXPECT_EQ(kNoError, Insert(EmptyPacket(101, 6000)));
    EXPECT_EQ(0u, jb_->JitterbufferAllFrames());
    EXPECT_EQ(6000u, jb_->LastDecodedTimestamp());
    // The next frame continues the skipped empty one.
    EXPECT_EQ(kCompleteSession, InsertFrame(102, 9000, 1));
    EXPECT_EQ(9000, NextComplete());
}

TEST_F(JitterBufferTest, LoneEmptyFrameWaitsAndNeverStopsTheBuffer) {
    InsertFrame(100, 3000, 1, true);
    ASSERT_EQ(3000, ExtractTs());
    EXPECT_EQ(kFirstPacket, Insert(EmptyPacket(105, 6000)));  // does not continue 100
    EXPECT_EQ(1u, jb_->JitterBufferIncompleteFrames());
    // A frame of empty packets waits for no packet, so it may go out with errors.
    EXPECT_EQ(6000, NextMaybeIncomplete());
    EXPECT_EQ(kCompleteSession, InsertFrame(101, 4500, 1));
    EXPECT_EQ(4500, ExtractTs());
}

TEST_F(JitterBufferTest, FirstPacketInferredFromThePreviousFrame) {
    InsertFrame(100, 3000, 1, true);
    ASSERT_EQ(3000, ExtractTs());
    // A single unit that follows the decoded frame's last packet starts the next frame.
    VCMPacket next = FramePacket(101, 6000, 0, 1);
    next.isFirstPacket = false;
    EXPECT_EQ(kCompleteSession, Insert(next));
    EXPECT_EQ(6000, NextComplete());
}

TEST_F(JitterBufferTest, MarkerPacketCompletesTheFollowingFrame) {
    Insert(FramePacket(97, 3000, 0, 3, true));
    Insert(FramePacket(98, 3000, 1, 3, true));
    VCMPacket next = FramePacket(100, 6000, 0, 1);
    next.isFirstPacket = false;
    EXPECT_EQ(kFirstPacket, Insert(next));
    EXPECT_EQ(kCompleteSession, Insert(FramePacket(99, 3000, 2, 3, true)));
    EXPECT_TRUE(In().Decodable(6000));
    EXPECT_EQ(3000, ExtractTs());
    EXPECT_EQ(6000, ExtractTs());
}

TEST_F(JitterBufferTest, RefusedPacketLeavesNoFrameBehind) {
    VCMPacket broken = FramePacket(100, 3000, 0, 1, true);
    broken.dataPtr = nullptr;  // a size without bytes
    EXPECT_EQ(kSizeError, Insert(broken));
    EXPECT_EQ(0u, jb_->JitterbufferAllFrames());
    for (int i = 0; i < In().MaxFrames(); ++i) EXPECT_EQ(kStateFree, In().Slot(i)->GetState());
    // A listed frame keeps what it had.
    Insert(FramePacket(100, 3000, 0, 2, true));
    broken.seqNum = 101;
    EXPECT_EQ(kSizeError, Insert(broken));
    EXPECT_EQ(kCompleteSession, Insert(FramePacket(101, 3000, 1, 2, true)));
}

// A key frame of 3000 fragments, a few of them swapped on the way, is one frame and is
// handed out byte for byte.
TEST_F(JitterBufferTest, KeyFrameOfThousandsOfPacketsIsHandedOutWhole) {
    const int kPackets = 3000;
    const uint16_t kFirst = 65000;  // the frame crosses the sequence-number wrap
    std::vector<Bytes> payloads;
    Bytes expect = StartCode();
    for (int i = 0; i < kPackets; ++i) {
        payloads.push_back(Pattern(1200, static_cast<uint8_t>(i * 7)));
        expect.insert(expect.end(), payloads.back().begin(), payloads.back().end());
    }
    std::vector<int> order;
    for (int i = 0; i < kPackets; ++i) order.push_back(i);
    for (int i = 1; i + 1 < kPackets; i += 89) std::swap(order[i], order[i + 1]);
    for (size_t k = 0; k < order.size(); ++k) {
        const int i = order[k];
        const Unit unit = i == 0 ? kFuStart : i == kPackets - 1 ? kFuEnd : kFuMiddle;
        const VCMFrameBufferEnum want = k == 0 ? kFirstPacket : k + 1 == order.size() ? kCompleteSession : kIncomplete;
        ASSERT_EQ(want, Insert(H264Packet(payloads[i], static_cast<uint16_t>(kFirst + i), 3000, unit, i == 0,
                                          i == kPackets - 1, kVideoFrameKey)))
            << i;
    }
    EXPECT_TRUE(In().Missing().empty());
    VCMEncodedFrame* frame = Extract();
    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(frame->Complete());
    EXPECT_EQ(kVideoFrameKey, frame->FrameType());
    EXPECT_EQ(expect, Bytes(frame->Buffer(), frame->Buffer() + frame->Length()));
}

// The packet that would take a frame past the frame size limit is refused and counted as
// discarded; the frame keeps what it had and the buffer goes on.
TEST_F(JitterBufferTest, FramePastTheSizeLimitIsRefusedAndCounted) {
    const Bytes big = Pattern(100000, 0x41), tail = Pattern(100, 0x42);
    ASSERT_EQ(kFirstPacket, Insert(H264Packet(big, 100, 3000, kFuStart, true, false, kVideoFrameKey)));
    for (uint16_t seq = 101; seq < 139; ++seq) {
        ASSERT_EQ(kIncomplete, Insert(H264Packet(big, seq, 3000, kFuMiddle, false, false, kVideoFrameKey))) << seq;
    }
    EXPECT_EQ(0, jb_->num_discarded_packets());
    const uint32_t held = jb_->JitterBufferSizeInByte();
    tracetest::TraceCapture capture;
    // 39 packets hold 3900004 bytes: 100000 more would pass 4000000.
    EXPECT_EQ(kSizeError, Insert(H264Packet(big, 139, 3000, kFuMiddle, false, false, kVideoFrameKey)));
    EXPECT_EQ(1, jb_->num_discarded_packets());
    EXPECT_EQ(1, capture.CountEndingWith("FB insert packet fail: frame is too large"));
    EXPECT_EQ(held, jb_->JitterBufferSizeInByte());
    EXPECT_TRUE(In().Incomplete(3000));
    // A last packet that still fits goes in; the frame stays incomplete without the refused one.
    EXPECT_EQ(kIncomplete, Insert(H264Packet(tail, 140, 3000, kFuEnd, false, true, kVideoFrameKey)));
    EXPECT_EQ(-1, NextComplete());
    // The next key frame is taken as usual.
    EXPECT_EQ(kCompleteSession, InsertFrame(141, 6000, 2, true));
    EXPECT_EQ(1, jb_->num_discarded_packets());
}

TEST_F(JitterBufferTest, WaitingForCompletionClearsAfterTwoSeconds) {
    for (const int64_t after : {1999, 2000}) {
        SCOPED_TRACE(after);
        SetUp();
        Insert(FramePacket(100, 3000, 0, 1, true, Now()));
        Insert(FramePacket(101, 6000, 0, 2, false, Now()));  // incomplete
        Insert(FramePacket(103, 9000, 0, 1, false, Now()));
        ASSERT_EQ(3000, ExtractTs());
        ASSERT_EQ(6000, ExtractTs());  // handed out incomplete
        ASSERT_EQ(6000u, In().WaitingForCompletion().timestamp);
        Insert(FramePacket(105, 12000, 0, 2, false, Now() + after));
        EXPECT_EQ(after == 2000 ? 0u : 6000u, In().WaitingForCompletion().timestamp);
    }
}

}  // namespace
}  // namespace vcmtest
