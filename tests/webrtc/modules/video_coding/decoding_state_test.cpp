// The state of the last delivered frame: old frames and packets by timestamp (also
// across the wrap), continuity by sequence number, late packets, skipping empty frames,
// and the layer-sync flag of VP8 streams.
#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/video_packets.h"
#include "webrtc/modules/video_coding/main/source/decoding_state.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"

namespace webrtc {
namespace {

// Every packet these helpers build carries these two bytes, and FillVp8 passes their count as the
// literal 2, so the array and that literal must change together.
const vcmtest::Bytes kPayload = {0x41, 0x01};

// Fills frame with packets low..high (inclusive, wrapping) of timestamp ts.
void Fill(VCMFrameBuffer& frame, uint32_t ts, uint16_t low, uint16_t high, bool empty = false,
          FrameType type = kVideoFrameDelta) {
    // Reset drops whatever an earlier Fill stored, so one buffer can be filled again, as the
    // continuity and late-packet tests do with next.
    frame.Reset();
    vcmtest::Take(frame);
    // The loop has no end condition and breaks only after inserting high, so the range may wrap:
    // low 65534 and high 1 insert 65534, 65535, 0 and 1, where a seq <= high condition would
    // insert nothing.
    for (uint16_t seq = low;; ++seq) {
        // With empty set every packet of the range is built without payload; the two flags after
        // the unit are true only for the packet numbered low and the one numbered high.
        const vcmtest::Unit unit = empty ? vcmtest::kNoPayload : vcmtest::kSingle;
        // ASSERT_GE accepts any answer not below kNoError; a failure ends only this helper, and
        // the calling test goes on with a partly filled frame.
        ASSERT_GE(frame.InsertPacket(vcmtest::H264Packet(kPayload, seq, ts, unit, seq == low, seq == high, type), 0,
                                     false, 0, false),
                  kNoError);
        if (seq == high) break;
    }
}

// A one-packet VP8 frame with the given picture and layer details.
void FillVp8(VCMFrameBuffer& frame, uint32_t ts, uint16_t seq, int16_t pictureId, int8_t temporalIdx,
             int16_t tl0PicIdx, bool layerSync, FrameType type = kVideoFrameDelta) {
    frame.Reset();
    vcmtest::Take(frame);
    WebRtcRTPHeader header;
    header.header.sequenceNumber = seq;
    header.header.timestamp = ts;
    // Marker bit and first-packet flag are both set, so the single packet is a whole frame, which
    // is why InsertPacket must answer kCompleteSession.
    header.header.markerBit = true;
    header.frameType = type;
    RTPVideoHeader& video = header.type.Video;
    video.codec = kRTPVideoVP8;
    video.isFirstPacket = true;
    video.codecHeader.VP8.pictureId = pictureId;
    video.codecHeader.VP8.temporalIdx = temporalIdx;
    video.codecHeader.VP8.tl0PicIdx = tl0PicIdx;
    video.codecHeader.VP8.layerSync = layerSync;
    video.codecHeader.VP8.keyIdx = -1;
    ASSERT_EQ(kCompleteSession, frame.InsertPacket(VCMPacket(kPayload.data(), 2, header, 0), 0, false, 0, false));
}

TEST(VCMDecodingStateTest, InitialStateJudgesNothingOldOrContinuous) {
    VCMDecodingState state;
    VCMFrameBuffer frame;
    Fill(frame, 0, 1, 1);
    const VCMPacket packet = vcmtest::H264Packet(kPayload, 1, 0, vcmtest::kSingle);
    EXPECT_TRUE(state.in_initial_state());
    EXPECT_TRUE(state.full_sync());
    // In the initial state there is no delivered frame to compare against, so nothing counts as
    // old and nothing as continuous.
    EXPECT_FALSE(state.IsOldFrame(&frame));
    EXPECT_FALSE(state.IsOldPacket(&packet));
    EXPECT_FALSE(state.ContinuousFrame(&frame));

    state.SetState(&frame);
    EXPECT_FALSE(state.in_initial_state());
    state.Reset();
    EXPECT_TRUE(state.in_initial_state());
    EXPECT_EQ(0u, state.time_stamp());
    EXPECT_EQ(0, state.sequence_num());
    // After Reset the stored timestamp is 0, the same as the frame's, yet the frame is not old:
    // the initial state outweighs the equal-timestamp rule of the next test.
    EXPECT_FALSE(state.IsOldFrame(&frame));
}

TEST(VCMDecodingStateTest, OldFramesAndPacketsByTimestamp) {
    const struct {
        uint32_t last;
        uint32_t ts;
        bool old;
    } cases[] = {
        {90000, 90000, true},                    // the last delivered frame itself
        {90000, 89999, true},
        {90000, 90001, false},
        {90000, 90000u - 0x7FFFFFFFu, true},      // 2^31 - 1 behind
        {90000, 90000u - 0x80000000u, true},      // 2^31 behind
        {90000, 90000u + 0x7FFFFFFFu, false},
        {100, 0xFFFFFF00, true},                 // behind across the wrap
        {0xFFFFFF00, 100, false},                // ahead across the wrap
    };
    // Each case gets a fresh state and a delivered frame at last; an equal timestamp counts as
    // old, a distance of exactly 2^31 falls on the old side, and 2^31 - 1 ahead is new.
    for (const auto& c : cases) {
        VCMDecodingState state;
        VCMFrameBuffer delivered;
        Fill(delivered, c.last, 10, 12);
        state.SetState(&delivered);
        VCMFrameBuffer frame;
        // Frame and packet use seq 20 in every case, so only the timestamp differs between cases,
        // and IsOldFrame and IsOldPacket must agree.
        Fill(frame, c.ts, 20, 20);
        const VCMPacket packet = vcmtest::H264Packet(kPayload, 20, c.ts, vcmtest::kSingle);
        EXPECT_EQ(c.old, state.IsOldFrame(&frame)) << c.last << " / " << c.ts;
        EXPECT_EQ(c.old, state.IsOldPacket(&packet)) << c.last << " / " << c.ts;
    }
}

TEST(VCMDecodingStateTest, ContinuityBySequenceNumber) {
    const struct {
        uint16_t lastHigh;
        uint16_t nextLow;
        bool continuous;
    } cases[] = {{10, 11, true}, {10, 12, false}, {10, 10, false}, {65535, 0, true}, {65534, 0, false}};
    for (const auto& c : cases) {
        VCMDecodingState state;
        VCMFrameBuffer delivered;
        // The delivered frame holds lastHigh - 2 to lastHigh, so for 65535 it is 65533..65535 and
        // a next frame starting at 0 tests continuity across the wrap.
        Fill(delivered, 3000, static_cast<uint16_t>(c.lastHigh - 2), c.lastHigh);
        state.SetState(&delivered);
        EXPECT_EQ(c.lastHigh, state.sequence_num());
        EXPECT_EQ(3000u, state.time_stamp());
        VCMFrameBuffer next;
        // Continuous only when the next frame starts at lastHigh + 1: 11 after 10 and 0 after
        // 65535, while a gap (12, or 0 after 65534) or a repeat (10) is not.
        Fill(next, 6000, c.nextLow, static_cast<uint16_t>(c.nextLow + 1));
        EXPECT_EQ(c.continuous, state.ContinuousFrame(&next)) << c.lastHigh << " -> " << c.nextLow;
    }
}

TEST(VCMDecodingStateTest, LatePacketOfTheLastFrameRaisesTheSequenceNumber) {
    VCMDecodingState state;
    VCMFrameBuffer delivered;
    Fill(delivered, 3000, 10, 12);
    state.SetState(&delivered);

    const struct {
        uint16_t seq;
        uint32_t ts;
        uint16_t expect;
    } steps[] = {
        {11, 3000, 12},  // older number: nothing
        {14, 3000, 14},  // the frame really ended later
        {20, 6000, 14},  // another frame's packet: nothing
        {14, 3000, 14},
    };
    for (const auto& step : steps) {
        const VCMPacket packet = vcmtest::H264Packet(kPayload, step.seq, step.ts, vcmtest::kSingle);
        // UpdateOldPacket moves sequence_num only for a packet of the delivered timestamp with a
        // newer number, so 11 and the second 14 leave it, and the packet at 6000 is ignored.
        state.UpdateOldPacket(&packet);
        EXPECT_EQ(step.expect, state.sequence_num());
    }
    VCMFrameBuffer next;
    // With the delivered frame now ending at 14, a frame from 13 overlaps it and only a frame
    // starting at 15 continues it.
    Fill(next, 6000, 13, 15);
    EXPECT_FALSE(state.ContinuousFrame(&next));
    Fill(next, 6000, 15, 16);
    EXPECT_TRUE(state.ContinuousFrame(&next));
}

TEST(VCMDecodingStateTest, EmptyFramesAreSkippedWhenTheyContinue) {
    const struct {
        const char* name;
        bool delivered;  // a frame was delivered before (else the initial state)
        uint16_t low, high;
        bool skip;
    } cases[] = {
        {"one empty packet next in line", true, 13, 13, true},
        {"one empty packet after a gap", true, 14, 14, false},
        {"empty packets next in line", true, 13, 15, true},
        {"empty packets after a gap", true, 20, 21, false},
        {"nothing delivered yet", false, 13, 13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VCMDecodingState state;
        VCMFrameBuffer delivered;
        if (c.delivered) {
            Fill(delivered, 3000, 10, 12);
            state.SetState(&delivered);
        }
        // The copy keeps the numbers to compare against when the empty frame is not skipped.
        const VCMDecodingState before = state;
        VCMFrameBuffer empty;
        Fill(empty, 6000, c.low, c.high, true);
        ASSERT_EQ(kStateEmpty, empty.GetState());
        // Skipping needs a delivered frame and an empty one starting right after 12; it then takes
        // the empty frame's high number and its timestamp, otherwise the state stays as it was,
        // and in_initial_state never changes.
        EXPECT_EQ(c.skip, state.UpdateEmptyFrame(&empty));
        EXPECT_EQ(c.skip ? c.high : before.sequence_num(), state.sequence_num());
        EXPECT_EQ(c.skip ? 6000u : before.time_stamp(), state.time_stamp());
        EXPECT_EQ(!c.delivered, state.in_initial_state());
    }
}

TEST(VCMDecodingStateTest, CopyFromTakesEverything) {
    VCMDecodingState state;
    VCMFrameBuffer delivered;
    Fill(delivered, 3000, 10, 12);
    state.SetState(&delivered);
    VCMDecodingState copy;
    copy.CopyFrom(state);
    EXPECT_FALSE(copy.in_initial_state());
    EXPECT_EQ(12, copy.sequence_num());
    EXPECT_EQ(3000u, copy.time_stamp());
    // SetSeqNum on the copy leaves the original at 12, so CopyFrom leaves the two states
    // independent.
    copy.SetSeqNum(40);
    EXPECT_EQ(40, copy.sequence_num());
    EXPECT_EQ(12, state.sequence_num());
}

struct SyncStep {
    int16_t pictureId;
    int8_t temporalIdx;
    int16_t tl0;
    bool layerSync;
    FrameType type;
    uint16_t seq;
    // The full_sync value expected right after SetState with this step's frame.
    bool fullSync;  // expected after the frame
};

TEST(VCMDecodingStateTest, FullSyncFollowsVp8LayerContinuity) {
    const struct {
        const char* name;
        std::vector<SyncStep> steps;
    } cases[] = {
        {"continuous picture ids",
         {{5, 0, 1, false, kVideoFrameKey, 1, true}, {6, 1, 1, false, kVideoFrameDelta, 9, true},
          {7, 1, 1, false, kVideoFrameDelta, 30, true}}},
        {"a lost picture, then a layer sync",
         {{5, 0, 1, false, kVideoFrameKey, 1, true}, {7, 1, 1, false, kVideoFrameDelta, 2, false},
          {8, 1, 1, false, kVideoFrameDelta, 3, false}, {9, 1, 1, true, kVideoFrameDelta, 4, true}}},
        {"lost, then a key frame", {{5, 0, 1, false, kVideoFrameKey, 1, true}, {9, 1, 1, false, kVideoFrameDelta, 2, false},
                                    {10, 0, 2, false, kVideoFrameKey, 3, true}}},
        {"lost, then a frame without layers",
         {{5, 0, 1, false, kVideoFrameKey, 1, true}, {9, 1, 1, false, kVideoFrameDelta, 2, false},
          {10, -1, -1, false, kVideoFrameDelta, 3, true}}},
        {"seven-bit picture id wraps at 128",
         {{127, 0, 1, false, kVideoFrameKey, 1, true}, {0, 1, 1, false, kVideoFrameDelta, 9, true}}},
        {"fifteen-bit picture id wraps at 32768",
         {{32767, 0, 1, false, kVideoFrameKey, 1, true}, {0, 1, 1, false, kVideoFrameDelta, 9, true}}},
        {"no picture ids: by sequence number",
         {{-1, 0, 1, false, kVideoFrameKey, 1, true}, {-1, 1, 1, false, kVideoFrameDelta, 2, true},
          {-1, 1, 1, false, kVideoFrameDelta, 4, false}}},
    };
    // Picture ids decide while present: the first case keeps full sync through sequence jumps 1,
    // 9, 30, while a picture gap (5 to 7 or 9) drops it until a layer-sync frame, a key frame or a
    // frame with temporal index -1; with picture id -1 sequence numbers decide, 2 after 1 but not
    // 4 after 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VCMDecodingState state;
        uint32_t ts = 0;
        for (const SyncStep& step : c.steps) {
            VCMFrameBuffer frame;
            // Timestamps grow by 3000 per step, 3000, 6000 and so on, so each frame is newer than
            // the one delivered before it.
            FillVp8(frame, ts += 3000, step.seq, step.pictureId, step.temporalIdx, step.tl0, step.layerSync, step.type);
            state.SetState(&frame);
            EXPECT_EQ(step.fullSync, state.full_sync()) << "picture " << step.pictureId;
        }
    }
}

TEST(VCMDecodingStateDeathTest, DeliveredFrameWithoutPacketsStopsTheProcess) {
    // The threadsafe style runs the death test by starting the test binary again in the child
    // instead of forking the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VCMDecodingState state;
    VCMFrameBuffer frame;
    vcmtest::Take(frame);
    // The frame is taken but gets no packet; SetState on it must end the process, and the empty
    // pattern accepts any message.
    EXPECT_DEATH(state.SetState(&frame), "");
}

}  // namespace
}  // namespace webrtc
