// The buffer level filter and the playout decisions: sequences of blocks with packets
// on time, early, late, missing, comfort noise and DTMF, in normal, fax and off playout.
#include <stdint.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/audio_coding/audio_packets.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/audio_coding/neteq4/buffer_level_filter.h"
#include "webrtc/modules/audio_coding/neteq4/decision_logic.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/delay_manager.h"
#include "webrtc/modules/audio_coding/neteq4/delay_peak_detector.h"
#include "webrtc/modules/audio_coding/neteq4/expand.h"
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"
#include "webrtc/modules/audio_coding/neteq4/sync_buffer.h"

namespace webrtc {
namespace {

using audiotest::MakePacket;

// The filtered level is in Q8 packets, so a steady buffer of 4 packets should climb from 0 to
// exactly 4 * 256 = 1024, never falling back, and then stay there.
TEST(BufferLevelFilterTest, ConvergesAndJumpsWhenItStalls) {
    tracetest::TraceCapture capture;
    BufferLevelFilter filter(0);
    filter.Update(4, 0, 160);
    // 224 / 256 is 0.875 of a packet after one update from 0.
    EXPECT_EQ(224, filter.filtered_current_level());  // (256 - 200) * 4
    std::vector<int> levels = {224};
    // The loop stops at the first update that reaches 1024, or after 40 more updates. So
    // levels.back() is 1024 only when the filter really converged, and ASSERT_GT makes every step
    // a strict rise.
    for (int i = 0; i < 40 && filter.filtered_current_level() != 1024; ++i) {
        filter.Update(4, 0, 160);
        ASSERT_GT(filter.filtered_current_level(), levels.back());
        levels.push_back(filter.filtered_current_level());
    }
    ASSERT_GE(levels.size(), 2u);
    EXPECT_EQ(1024, levels.back());
    EXPECT_EQ(1020, levels[levels.size() - 2]);  // where integer steps stop moving
    // Once the level is at 1024, a further update with the same buffer leaves it there.
    filter.Update(4, 0, 160);
    EXPECT_EQ(1024, filter.filtered_current_level());
    // Only the first update logs current=(0,224), so exactly one matching trace line is expected.
    EXPECT_EQ(1, capture.CountEndingWith("BufferLevel: buffer=4 factor=200 current=(0,224) stretched=0 frame_sample=160"));
}

// Each case first converges to 1024, then one update removes stretched * 256 / packet_len. For
// example, 160 of 160 gives 1024 - 256 = 768, -160 gives 1280, and 80 gives 1024 - 128 = 896. A
// zero packet length leaves 1024, and 8000 samples clamp at 0.
TEST(BufferLevelFilterTest, TimeStretchMovesTheLevel) {
    const struct {
        int stretched;
        int packet_len;
        int expected;
    } cases[] = {
        {160, 160, 768},   // one packet compressed away
        {-160, 160, 1280}, // one packet added
        {80, 160, 896},
        {160, 0, 1024},    // no packet length: ignored
        {8000, 160, 0},    // never below 0
    };
    for (const auto& c : cases) {
        BufferLevelFilter filter(0);
        for (int i = 0; i < 40 && filter.filtered_current_level() != 1024; ++i) filter.Update(4, 0, 160);
        ASSERT_EQ(1024, filter.filtered_current_level());
        filter.Update(4, c.stretched, c.packet_len);
        EXPECT_EQ(c.expected, filter.filtered_current_level());
    }
}

// With a target of 3 packets, the first step from 0 is 44 instead of 224, so the filter moves more
// slowly.
TEST(BufferLevelFilterTest, TargetSlowsTheFilter) {
    BufferLevelFilter filter(0);
    filter.SetTargetBufferLevel(3);
    filter.Update(4, 0, 160);
    EXPECT_EQ(44, filter.filtered_current_level());  // (256 - 245) * 4
    // Reset zeroes the level, and the next update gives 224 again, so the slower factor from the
    // target does not outlast the reset.
    filter.Reset();
    EXPECT_EQ(0, filter.filtered_current_level());
    filter.Update(4, 0, 160);
    EXPECT_EQ(224, filter.filtered_current_level());
}

// A packet stamped kEnd is the next one expected. Later stamps are future packets, and an earlier
// stamp counts as a new stream.
const uint32_t kEnd = 48000;  // the sync buffer's end timestamp

// One voice channel's playout objects at 8 kHz with 10 ms output blocks and 20 ms packets.
class DecisionLogicTest : public ::testing::Test {
protected:
    // kHoldOffZero clears the hold-off with Reset, and kHoldOffRunning keeps the count started by
    // Create. kHoldOffAfterStretch also marks the previous block as time-scaled with no sample
    // memory.
    enum HoldOff { kHoldOffZero, kHoldOffRunning, kHoldOffAfterStretch };

    // Members are built in declaration order, not initialiser order, so detector_ exists before
    // delay_ takes its address.
    DecisionLogicTest()
        : buffer_(640, 302080, 0), detector_(0), delay_(0, 640, &detector_), filter_(0), sync_(1, 5760), expand_(8000) {
        audiotest::RegisterChannelTypes(&database_);
        EXPECT_EQ(0, delay_.SetPacketAudioLength(20));  // limits 768 .. 1792 around 1024
        sync_.set_next_index(5760 - expand_.overlap_length());  // audio waiting = what the packets hold
        sync_.set_end_timestamp(kEnd);
        // Every member is built before this first Create, which starts in normal playout.
        Create(kPlayoutOn);
    }

    // Each call replaces logic_ with a fresh decision object that shares the database, buffer,
    // delay manager and filter. At 8000 Hz an 80-sample output block is 10 ms, and a 160-sample
    // packet is 20 ms.
    void Create(NetEqPlayoutMode mode) {
        logic_.reset(DecisionLogic::Create(0, 8000, 80, mode, &database_, buffer_, &delay_, &filter_));
        logic_->set_packet_length_samples(160);
    }

    void SetHoldOff(HoldOff hold_off) {
        if (hold_off == kHoldOffRunning) return;  // 11 blocks after creation
        // The packet length is set again after Reset, so later decisions still see 160-sample
        // packets.
        logic_->Reset();
        logic_->set_packet_length_samples(160);
        if (hold_off == kHoldOffAfterStretch) {
            logic_->set_prev_time_scale(true);
            logic_->set_sample_memory(0);
        }
    }

    // Sequence numbers continue from seq_ across calls, and timestamps step one 160-sample packet
    // from first_ts. A failed ASSERT here returns only from this helper, not from the calling
    // test.
    void AddPackets(int count, uint32_t first_ts, uint8_t pt = audiotest::kPtPcmu) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(PacketBuffer::kOK,
                      buffer_.InsertPacket(MakePacket(static_cast<uint16_t>(seq_++), first_ts + 160u * i, pt)));
        }
    }

    // The filter holds exactly packets * 256 (a buffer of that many packets keeps it there).
    void SetLevel(int packets) {
        // Reset first so the level climbs from 0; within 100 updates with a constant count it must
        // land exactly on count * 256.
        filter_.Reset();
        for (int i = 0; i < 100 && filter_.filtered_current_level() != packets * 256; ++i) {
            filter_.Update(packets, 0, 160);
        }
        ASSERT_EQ(packets * 256, filter_.filtered_current_level());
    }

    Operations Decide(Modes prev_mode, bool play_dtmf = false, int frame_length = 160) {
        // The flag is cleared before each call so that it shows only what this decision set.
        reset_decoder_ = false;
        return logic_->GetDecision(sync_, expand_, frame_length, buffer_.NextRtpHeader(), prev_mode, play_dtmf,
                                   &reset_decoder_);
    }

    DecoderDatabase database_;
    PacketBuffer buffer_;
    DelayPeakDetector detector_;
    DelayManager delay_;
    BufferLevelFilter filter_;
    SyncBuffer sync_;
    Expand expand_;
    // Declared last, logic_ is destroyed first, before the objects it points to.
    std::unique_ptr<DecisionLogic> logic_;
    bool reset_decoder_ = false;
    int seq_ = 1;
};

// With an empty buffer, the result depends only on the previous mode and the DTMF flag. Speech is
// followed by expand or DTMF, an error by expand even with DTMF, and comfort noise of either kind
// goes on.
TEST_F(DecisionLogicTest, NoPacket) {
    const struct {
        Modes prev_mode;
        bool dtmf;
        Operations expected;
    } cases[] = {
        {kModeNormal, false, kExpand},
        {kModeNormal, true, kDtmf},
        {kModeExpand, false, kExpand},
        {kModeError, true, kExpand},
        {kModeRfc3389Cng, true, kRfc3389CngNoPacket},  // comfort noise goes on
        {kModeCodecInternalCng, false, kCodecInternalCng},
    };
    for (const auto& c : cases) {
        Create(kPlayoutOn);
        EXPECT_EQ(c.expected, Decide(c.prev_mode, c.dtmf));
    }
}

// Each case converges the filter on N packets, then queues N packets from kEnd, so the next packet
// is the expected one. Within the limits 768 .. 1792, 7 packets (1792) reach the high limit and 2
// packets (512) fall below the low limit. 28 packets (7168) are four times the high limit and
// accelerate even while the hold-off runs or right after a stretch.
TEST_F(DecisionLogicTest, ExpectedPacket) {
    const struct {
        const char* name;
        int level_packets;
        HoldOff hold_off;
        Modes prev_mode;
        bool dtmf;
        Operations expected;
    } cases[] = {
        {"within the limits", 4, kHoldOffZero, kModeNormal, false, kNormal},
        {"at the high limit", 7, kHoldOffZero, kModeNormal, false, kAccelerate},
        {"at the high limit, hold-off running", 7, kHoldOffRunning, kModeNormal, false, kNormal},
        {"at the high limit right after a stretch", 7, kHoldOffAfterStretch, kModeAccelerateSuccess, false, kNormal},
        {"four times the high limit after a stretch", 28, kHoldOffAfterStretch, kModeAccelerateSuccess, false,
         kAccelerate},
        {"four times the high limit, hold-off running", 28, kHoldOffRunning, kModeNormal, false, kAccelerate},
        {"below the low limit", 2, kHoldOffZero, kModeNormal, false, kPreemptiveExpand},
        {"below the low limit, hold-off running", 2, kHoldOffRunning, kModeNormal, false, kNormal},
        {"after an expand", 7, kHoldOffZero, kModeExpand, false, kNormal},
        {"with DTMF", 7, kHoldOffZero, kModeNormal, true, kNormal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Create(kPlayoutOn);
        buffer_.Flush();
        SetHoldOff(c.hold_off);
        SetLevel(c.level_packets);
        AddPackets(c.level_packets, kEnd);
        EXPECT_EQ(c.expected, Decide(c.prev_mode, c.dtmf));
        // The decision leaves the filtered level where SetLevel put it.
        EXPECT_EQ(c.level_packets * 256, filter_.filtered_current_level());
    }
}

// One packet waits leap samples past kEnd after an expand. A leap of 8000 is 100 output blocks of
// 80 samples and merges, while 7999 does not. After nine expands (720 samples), a leap of 720
// merges and 800 does not. A tenth expand, or a level of 5 packets (1280, above the 1024 target),
// also merges.
TEST_F(DecisionLogicTest, FuturePacketAfterExpand) {
    const struct {
        const char* name;
        uint32_t leap;
        int expands;
        bool dtmf;
        int level_packets;
        Operations expected;
    } cases[] = {
        {"still early", 160, 0, false, 0, kExpand},
        {"still early, DTMF", 160, 0, true, 0, kDtmf},
        {"just under 100 blocks", 7999, 0, false, 0, kExpand},
        {"100 blocks ahead", 8000, 0, false, 0, kMerge},
        {"ninth expand", 800, 9, false, 0, kExpand},
        {"expands caught up", 720, 9, false, 0, kMerge},
        {"tenth expand", 160, 10, false, 0, kMerge},
        {"level above the target", 160, 0, false, 5, kMerge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Create(kPlayoutOn);
        buffer_.Flush();
        filter_.Reset();
        if (c.level_packets > 0) SetLevel(c.level_packets);
        // Each call counts one expand without making a decision.
        for (int i = 0; i < c.expands; ++i) logic_->ExpandDecision(true);
        AddPackets(1, kEnd + c.leap);
        EXPECT_EQ(c.expected, Decide(kModeExpand, c.dtmf));
    }
}

// The filter holds 3 packets (768), and the packet waits 160 samples past kEnd. Each decision adds
// one 80-sample block to the noise count. From 0 the count reaches 80, short of 160, so noise goes
// on; from 80 it reaches 160 and normal playout resumes. 17 packets exceed four times the 4-packet
// target.
TEST_F(DecisionLogicTest, FuturePacketAfterComfortNoise) {
    const struct {
        const char* name;
        Modes prev_mode;
        int noise_before;
        int packets;
        Operations expected;
    } cases[] = {
        {"noise not long enough", kModeRfc3389Cng, 0, 1, kRfc3389CngNoPacket},
        {"noise reached the packet", kModeRfc3389Cng, 80, 1, kNormal},
        {"codec-internal noise goes on", kModeCodecInternalCng, 0, 1, kCodecInternalCng},
        {"buffer over four targets", kModeRfc3389Cng, 0, 17, kNormal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Create(kPlayoutOn);
        buffer_.Flush();
        SetLevel(3);
        logic_->set_generated_noise_samples(c.noise_before);
        AddPackets(c.packets, kEnd + 160);
        EXPECT_EQ(c.expected, Decide(c.prev_mode));
        EXPECT_EQ(c.noise_before + 80, logic_->generated_noise_samples());
        EXPECT_EQ(768, filter_.filtered_current_level());  // not filtered during comfort noise
    }
}

// The packet is 160 samples past kEnd after normal playout, so it is not the expected one.
TEST_F(DecisionLogicTest, FuturePacketAfterNormalPlayout) {
    const struct {
        int frame_length;
        int packets;
        bool dtmf;
        Operations expected;
    } cases[] = {
        {40, 5, false, kMerge},  // short frames and over 20 ms waiting: merge without expanding
        {40, 4, false, kExpand}, // exactly 20 ms is not enough
        {160, 2, false, kExpand},
        {160, 2, true, kDtmf},
    };
    for (const auto& c : cases) {
        Create(kPlayoutOn);
        buffer_.Flush();
        AddPackets(c.packets, kEnd + 160);
        EXPECT_EQ(c.expected, Decide(kModeNormal, c.dtmf, c.frame_length));
    }
}

// A comfort-noise packet ahead of kEnd starts RFC 3389 noise after speech. The next decision keeps
// generating noise without taking a packet.
TEST_F(DecisionLogicTest, ComfortNoisePacket) {
    AddPackets(1, kEnd + 160, audiotest::kPtCngNb);
    EXPECT_EQ(kRfc3389Cng, Decide(kModeNormal));
    EXPECT_EQ(kRfc3389CngNoPacket, Decide(kModeRfc3389Cng));
    EXPECT_TRUE(logic_->CngRfc3389On());

    // A packet far ahead of the target delay moves the noise clock on to the target.
    buffer_.Flush();
    // A fresh decision object starts its noise count again.
    Create(kPlayoutOn);
    AddPackets(1, kEnd + 2000, audiotest::kPtCngNb);
    EXPECT_EQ(kRfc3389CngNoPacket, Decide(kModeRfc3389Cng));
    // This block adds 80, and the part of the 2000-sample lead beyond the 640-sample target (4
    // packets of 160) is skipped: 80 + 1280 = 1360.
    EXPECT_EQ(80 + (2000 - 80 - 640), logic_->generated_noise_samples());
}

// A packet at 47840, before kEnd, gives kUndefined. With a packet at kEnd, 100 counted expands
// still decide without a reset. The 101st expand yields normal playout with a decoder reset, and
// ExpandDecision(false) clears the count again.
TEST_F(DecisionLogicTest, ResetsAndStreamStarts) {
    tracetest::TraceCapture capture;
    AddPackets(1, kEnd - 160);
    EXPECT_EQ(kUndefined, Decide(kModeNormal));  // older than the end: a new stream
    EXPECT_EQ(kUndefined, Decide(kModeError));

    buffer_.Flush();
    AddPackets(1, kEnd);
    for (int i = 0; i < 100; ++i) logic_->ExpandDecision(true);
    Decide(kModeExpand);
    EXPECT_FALSE(reset_decoder_);
    logic_->ExpandDecision(true);
    EXPECT_EQ(kNormal, Decide(kModeExpand));
    EXPECT_TRUE(reset_decoder_);
    logic_->ExpandDecision(false);
    Decide(kModeExpand);
    EXPECT_FALSE(reset_decoder_);

    buffer_.Flush();
    Decide(kModeNormal);
    // Messages are counted over the whole test. There is one new-stream reset although two
    // decisions saw the old packet, and the GetDecision line for that packet appears twice.
    EXPECT_EQ(1, capture.CountEndingWith("New stream. Reset"));
    EXPECT_EQ(1, capture.CountEndingWith("Too many expands. Reset"));
    EXPECT_EQ(1, capture.CountEndingWith("condition=NoPacket"));
    EXPECT_EQ(1, capture.CountEndingWith("decisnon=kExpand"));
    EXPECT_EQ(2, capture.CountEndingWith("condition=ExpectedPacketAvailable"));
    EXPECT_EQ(2, capture.CountEndingWith("GetDecision: sn=1 ts=47840 buffer=1 frame_sample=160 buffer_sample=160"));
}

// With no packet, fax repeats audio, off uses alternative concealment, and comfort noise goes on.
// A speech packet 160 samples ahead makes fax and off advance the timestamp instead. A
// comfort-noise packet at kEnd starts noise, and one ahead keeps noise going without a packet.
TEST_F(DecisionLogicTest, FaxAndOffPlayout) {
    const struct {
        NetEqPlayoutMode mode;
        Modes prev_mode;
        int packet;  // -1: none; else 0 speech, 1 comfort noise
        uint32_t leap;
        Operations expected;
    } cases[] = {
        {kPlayoutFax, kModeNormal, -1, 0, kAudioRepetition},
        {kPlayoutOff, kModeNormal, -1, 0, kAlternativePlc},
        {kPlayoutFax, kModeRfc3389Cng, -1, 0, kRfc3389CngNoPacket},
        {kPlayoutFax, kModeNormal, 0, 0, kNormal},
        {kPlayoutFax, kModeNormal, 0, 160, kAudioRepetitionIncreaseTimestamp},
        {kPlayoutOff, kModeNormal, 0, 160, kAlternativePlcIncreaseTimestamp},
        {kPlayoutFax, kModeNormal, 1, 0, kRfc3389Cng},
        {kPlayoutFax, kModeNormal, 1, 160, kRfc3389CngNoPacket},
        {kPlayoutOff, kModeCodecInternalCng, 0, 160, kCodecInternalCng},
        {kPlayoutFax, kModeRfc3389Cng, 0, 80, kNormal},  // the noise reached the packet
    };
    for (const auto& c : cases) {
        Create(c.mode);
        // The created object reports the mode it was given.
        EXPECT_EQ(c.mode, logic_->playout_mode());
        buffer_.Flush();
        if (c.packet >= 0) AddPackets(1, kEnd + c.leap, c.packet == 0 ? audiotest::kPtPcmu : audiotest::kPtCngNb);
        EXPECT_EQ(c.expected, Decide(c.prev_mode));
    }
}

// Both decision objects act on the shared delay manager. Streaming and normal playout each log a
// different probability line once when the target is computed.
TEST_F(DecisionLogicTest, StreamingModeReachesTheDelayManager) {
    tracetest::TraceCapture capture;
    Create(kPlayoutStreaming);
    delay_.CalculateTargetLevel(1);
    Create(kPlayoutOn);
    delay_.CalculateTargetLevel(1);
    EXPECT_EQ(1, capture.CountEndingWith("probability=536871"));
    EXPECT_EQ(1, capture.CountEndingWith("probability=5368709"));
}

}  // namespace
}  // namespace webrtc
