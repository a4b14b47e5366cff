// Statistics and queries: incoming frame and bit rates with their shares, frame counters,
// sizes, key-frame queries and the status dump.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/testable_jitter_buffer.h"
#include "tests/webrtc/support/trace_capture.h"

namespace vcmtest {
namespace {

using namespace webrtc;

// Consecutive Frames calls continue one stream because the sequence number and timestamp live in
// the fixture. The frame with sequence number 100, the first one, is inserted as a key frame.
class StatsTest : public JitterBufferTest {
protected:
    // frames complete frames of packets packets each, handed out at once.
    void Frames(int frames, int packets) {
        // Each frame is inserted whole and then extracted at once. The buffer therefore counts it
        // as a complete frame and frees its slot before the next frame arrives.
        for (int i = 0; i < frames; ++i) {
            InsertFrame(seq_, ts_, packets, seq_ == 100);
            // Advancing by the packet count leaves no gap in the numbers, so the next frame
            // directly follows this one; the cast keeps the 16-bit wrap.
            seq_ = static_cast<uint16_t>(seq_ + packets);
            ts_ += 3000;
            ExtractTs();
        }
    }
    // Tests call this both to read the rates and to close the current measuring interval. The
    // value is discarded where only the interval boundary matters.
    std::pair<uint32_t, uint32_t> Rates() {
        uint32_t framerate = 0, bitrate = 0;
        jb_->IncomingRateStatistics(&framerate, &bitrate);
        return {framerate, bitrate};
    }

    // Starting at 100 is what marks the very first frame as a key frame in Frames.
    uint16_t seq_ = 100;
    uint32_t ts_ = 3000;
};

// Trace: the first second brings 20 frames, which averages with an empty previous interval to 10.
// The second second brings 25 + 5 = 30 frames, giving (30 + 20) / 2 = 25. Its bit rate counts
// every byte of that second: 1255 packets of 100 bytes times 8 is 1,004,000 bits.
TEST_F(StatsTest, FrameRateIsTheMeanOfTwoIntervalsAndBitRateIsExact) {
    Advance(1000);
    Rates();  // start the first interval now
    Frames(20, 1);
    Advance(1000);
    EXPECT_EQ(10u, Rates().first);  // (20 + 0) / 2
    Frames(25, 50);                 // 1250 packets of 100 bytes
    Frames(5, 1);
    Advance(1000);
    const std::pair<uint32_t, uint32_t> rates = Rates();
    EXPECT_EQ(25u, rates.first);  // (30 + 20) / 2
    EXPECT_EQ((1250u + 5u) * 100u * 8u, rates.second);
    // 500 ms later the same answer, counts kept.
    Frames(30, 1);
    Advance(500);
    EXPECT_EQ(30u, Rates().first);
    Advance(500);
    EXPECT_EQ(30u, Rates().first);  // (30 + 30) / 2
}

// Only packet 0 of a three-packet frame arrives in the second interval, so no frame completes and
// both rates read zero.
TEST_F(StatsTest, NoCompleteFrameMeansZeroRatesThoughPacketsCame) {
    Frames(10, 1);
    Advance(1000);
    Rates();
    Insert(FramePacket(seq_, ts_, 0, 3));
    Advance(1000);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>{0, 0}), Rates());
    // The bits stay for the next interval with frames.
    Insert(FramePacket(static_cast<uint16_t>(seq_ + 1), ts_, 1, 3));
    Insert(FramePacket(static_cast<uint16_t>(seq_ + 2), ts_, 2, 3));
    Advance(1000);
    EXPECT_EQ((std::pair<uint32_t, uint32_t>{(1 + 0) / 2, 3 * 800}), Rates());
}

// Trace of the expected totals: the two original packets give 1600 bits. The retransmission and
// its duplicate give 800 each, which makes bps 3200 and bps_rtx 1600. The late copy of packet 100
// shows up only as bps_old 800, and the retransmitted single-packet frame at 6000 is the second
// frame counted.
TEST_F(StatsTest, RetransmittedDuplicateAndLateShares) {
    tracetest::TraceCapture capture;
    Frames(1, 2);                                // 2 packets of 100 bytes
    Insert(FramePacket(100, 3000, 0, 2, true));  // late: a share of its own only
    VCMPacket resent = FramePacket(102, 6000, 0, 1);
    resent.isRtx = true;
    Insert(resent);
    Insert(resent);  // and its duplicate
    Advance(1000);
    Rates();
    EXPECT_EQ(1, capture.CountEndingWith(
                     "Video incoming status: fps=2(2) bps=3200(3200) bps_rtx=1600(1600) bps_dup=800(800) bps_old=800(800)"));
}

// Three frames are buffered at timestamps 3000, 6000 and 15000. The expected 12000 matches 15000 -
// 3000, the distance between the oldest and newest of them.
TEST_F(StatsTest, FrameCountersSizesAndKeyFrameQueries) {
    EXPECT_FALSE(jb_->HasKeyFrame());
    InsertFrame(100, 3000, 1, true);
    EXPECT_TRUE(jb_->HasCompleteKeyFrame());
    EXPECT_FALSE(jb_->HasCompleteKeyFrameSequence());  // a lone key frame
    Insert(FramePacket(101, 6000, 0, 2));
    EXPECT_FALSE(jb_->HasCompleteKeyFrameSequence());  // followed by an incomplete frame
    Insert(FramePacket(102, 6000, 1, 2));
    EXPECT_TRUE(jb_->HasCompleteKeyFrameSequence());
    Insert(FramePacket(105, 15000, 0, 2));
    EXPECT_EQ(12000u, jb_->JitterBufferSize());
    EXPECT_EQ(3u, jb_->JitterbufferAllFrames());
    uint32_t size = 0;
    // Sums every slot up to MaxFrames, empty ones included, so the byte count must cover the whole
    // pool.
    for (int i = 0; i < In().MaxFrames(); ++i) size += In().Slot(i)->Size();
    EXPECT_EQ(size, jb_->JitterBufferSizeInByte());
    EXPECT_GT(size, 0u);
    // The two extractions hand out the key frame at 3000 and the delta frame at 6000; the
    // incomplete frame at 15000 stays behind.
    ExtractTs();
    ExtractTs();
    uint32_t delta = 0, key = 0;
    jb_->FrameStatistics(&delta, &key);
    EXPECT_EQ(1u, key);
    EXPECT_EQ(1u, delta);
    EXPECT_EQ(6000u, jb_->LastDecodedTimestamp());
}

// Runs on the plain fixture. Only lines starting with MEMORY are kept, cut after their last "; ".
// The expected dump is a header, one line holding six slot entries of which only the first is in
// use, and a summary with the byte size.
TEST_F(JitterBufferTest, StatusDumpListsEverySlot) {
    tracetest::TraceCapture capture;
    InsertFrame(100, 3000, 1, true);
    jb_->JitterBufferDumpStatus();
    const std::vector<std::string> lines = capture.Finish();
    std::vector<std::string> dump;
    for (const std::string& line : lines) {
        if (line.compare(0, 6, "MEMORY") == 0) dump.push_back(line.substr(line.rfind("; ") + 2));
    }
    const uint32_t size = In().Slot(0)->Size();
    const std::string first = "(3, 3, 104, " + std::to_string(size) + ") ";
    std::string slots = first;
    for (int i = 1; i < 6; ++i) slots += "(4, 0, 0, 0) ";
    EXPECT_EQ((std::vector<std::string>{"list(type, state, length, size)", slots,
                                        "jb: size_in_bye " + std::to_string(size) + " frame count 6"}),
              dump);
}

}  // namespace
}  // namespace vcmtest
