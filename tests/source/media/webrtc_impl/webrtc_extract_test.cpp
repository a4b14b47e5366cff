// Frame extraction of the real-time receive stage: frame ids and loss counts, the version
// 10 video buffer with its force deadline and frame-rate check, and the version 10 audio
// buffer with its pacing, retransmission wait, fast extraction and timestamp wrap. A
// test sender (video) or crafted packets (audio) fill a real engine channel of the
// holder; the library's clock is the test's where version 10 times anything.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "source/common/vorl_webrtc.h"
#include "source/core/vorl_system.h"
#include "source/media/webrtc_impl/webrtc_media.h"
#include "tests/source/media/media_test_env.h"
#include "tests/source/media/webrtc_impl/webrtc_test_support.h"
#include "tests/support/test_support.h"
#include "tests/webrtc/support/rtp_link.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_voc.h"
#include "webrtc/vorl_engine/vorl_vie.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace {

using mediatest::FakeEntry;
using rtmediatest::Bytes;
using rtmediatest::FakeLibraryClock;
using rtmediatest::LockedWire;

constexpr s32 kHandle = 7;

class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        vorl_init_media_type_sets();
        // Once per process: the pool lives as long as the process, as in the library.
        static const bool pool_ready = frame_init_pool(&vorl_system.frame_pool) == VORL_OK;
        ASSERT_TRUE(pool_ready);
        ASSERT_EQ(vorl_init_media(), VORL_OK);
        vorl_webrtc_reset();
        g_max_force_extract_wait_time = 1600;
    }
    void TearDown() override {
        DropStage();
        g_max_force_extract_wait_time = 1600;
    }
    // The stage, the test's channel reference and the engine go.
    void DropStage() {
        if (stage_) media_destroy_instance(stage_);
        if (rx_) audio_ ? vorl_put_audio_channel(kHandle) : vorl_put_video_channel(kHandle);
        stage_ = nullptr;
        rx_ = nullptr;
        vorl_webrtc_reset();
        vorl_webrtc_set_engine_makers(nullptr, nullptr);
    }

    // A receive stage of `type` with the packetizer's part done by the test: the channel
    // made, its payload type registered, one reference held. Version 10 starts the
    // stage as a stop and start of its receive half leaves it: low frame rate, check due.
    void MakeStage(u32 type, u32 version, bool restarted = false) {
        audio_ = type != 106;
        stage_ = entry_.Stage(type, FALSE, kHandle);
        ASSERT_NE(stage_, nullptr);
        entry_.set_recv_ptype(type);
        ASSERT_EQ(media_set_antijit_ver(stage_, version), VORL_OK);
        ASSERT_EQ(media_start_recv(stage_), VORL_OK);
        if (restarted) {
            ASSERT_EQ(media_stop_recv(stage_), VORL_OK);
            ASSERT_EQ(media_start_recv(stage_), VORL_OK);
        }
        if (audio_) {
            ASSERT_EQ(vorl_create_audio_channel(kHandle, FALSE), VORL_OK);
            rx_ = vorl_get_audio_channel(kHandle);
            ASSERT_NE(rx_, nullptr);
            ASSERT_EQ(webrtc_set_audio_ptype(kHandle, type, FALSE), VORL_OK);
        } else {
            ASSERT_EQ(vorl_create_video_channel(kHandle, FALSE), VORL_OK);
            rx_ = vorl_get_video_channel(kHandle);
            ASSERT_NE(rx_, nullptr);
            ASSERT_EQ(webrtc_set_video_ptype(kHandle, type, FALSE), VORL_OK);
        }
    }
    webrtc_media_ins_t* Ins() { return static_cast<webrtc_media_ins_t*>(stage_->priv); }
    webrtc::VorlVic* Vic() { return static_cast<webrtc::VorlVic*>(rx_); }
    webrtc::VorlVoc* Voc() { return static_cast<webrtc::VorlVoc*>(rx_); }

    // One fetch; the frame (returned to its pool) is described by the fields below.
    s32 Fetch() {
        vorl_frame_t* f = nullptr;
        s32 ret = media_app_recv(stage_, &f, 0);
        if (ret == VORL_OK && f) {
            last_id_ = f->frame_id;
            last_complete_ = f->param.video.complete;
            last_payload_ = Bytes(f->data, f->data + f->data_size);
            vorl_put_frame(f);
        }
        return ret;
    }
    // Fetches until a frame comes (bounded); false when none came.
    bool FetchFrame() {
        return testsupport::WaitUntil([&] { return Fetch() == VORL_OK; }, std::chrono::seconds(5));
    }
    const netmodules_statis_t& Frames() { return stage_->statis.recv_frames; }
    const netmodules_statis_t& Pkts() { return stage_->statis.recv_pkts; }

    FakeEntry entry_;
    vorl_media_t* stage_ = nullptr;
    void* rx_ = nullptr;
    bool audio_ = false;
    u32 last_id_ = 0;
    BOOL32 last_complete_ = FALSE;
    Bytes last_payload_;
};

// ---- video ----

// A sender of the test's own whose packets the test hands to the stage's channel.
class VideoSender {
public:
    explicit VideoSender(u16 first_seq)
        : channel_(99, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, webrtc::Clock::GetRealTimeClock()) {
        webrtc::VideoCodec codec = videochanneltest::H264();
        channel_.Open(true);
        channel_.SetSendPtype(codec);
        channel_.SetTransport(&wire_);
        channel_.Start();
        channel_.rtp_rtcp()->SetSequenceNumber(first_seq);
    }
    ~VideoSender() {
        channel_.Stop();
        channel_.SetTransport(nullptr);
    }
    // Sends one frame; packets whose index within the frame is in `lose` stay behind.
    // The sequence numbers of the frame's packets.
    std::vector<u16> Send(const Bytes& frame, bool key, u32 ts, std::set<size_t> lose = {}) {
        size_t index = 0;
        std::vector<u16> seqs;
        wire_.lose_rtp = [&](const Bytes& packet) {
            webrtc::RTPHeader h;
            if (rtplink::ParseHeader(packet, &h)) {
                seqs.push_back(h.sequenceNumber);
                rtp_ts = h.timestamp;
            }
            return lose.count(index++) != 0;
        };
        EXPECT_EQ(channel_.SendOutgoingData(ts, 0, frame.data(), static_cast<u32>(frame.size()), nullptr,
                                            key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta),
                  0);
        wire_.lose_rtp = nullptr;
        return seqs;
    }
    void Deliver(webrtc::VorlVic* to) { wire_.Pump(to); }
    u32 rtp_ts = 0;  // of the last frame sent

private:
    LockedWire wire_;
    webrtc::VorlVic channel_;
};

Bytes KeyFrame() { return rtmediatest::H264Frame(0); }
Bytes DeltaFrame(int n) { return rtmediatest::H264Frame(n); }
// A delta frame of one large slice: many packets.
Bytes BigDeltaFrame() { return videotest::AnnexB({videotest::Nal({0x41}, 13000, 9)}); }

TEST_F(ExtractTest, VideoFrameIdsCountFromOneAcrossTheWrapAndStepByTwoOverALoss) {
    MakeStage(106, 11);
    VideoSender sender(65531);
    u32 ts = 90000;
    // Key frame and two deltas across the 16-bit wrap: ids 1, 2, 3 and nothing lost.
    for (int n = 0; n < 3; ++n) {
        sender.Send(n == 0 ? KeyFrame() : DeltaFrame(n), n == 0, ts += 3000);
        sender.Deliver(Vic());
        ASSERT_TRUE(FetchFrame()) << n;
        EXPECT_EQ(last_id_, static_cast<u32>(n + 1));
    }
    EXPECT_LT(Ins()->video.status.last_sn, 100);  // the numbers wrapped
    EXPECT_EQ(Pkts().errors, 0u);
    EXPECT_EQ(Frames().errors, 0u);
    // A whole frame lost; the next key frame goes out with an id two up.
    std::vector<u16> lost = sender.Send(DeltaFrame(3), false, ts += 3000, {0, 1, 2, 3, 4, 5, 6, 7});
    sender.Send(KeyFrame(), true, ts += 3000);
    sender.Deliver(Vic());
    ASSERT_TRUE(FetchFrame());
    EXPECT_EQ(last_id_, 5u);
    EXPECT_EQ(Frames().errors, 1u);
    EXPECT_EQ(Pkts().errors, lost.size());
}

TEST_F(ExtractTest, Version10BuffersEightDecodableFramesBeforeTheFirst) {
    MakeStage(106, 10);
    VideoSender sender(1000);
    u32 ts = 90000;
    for (int n = 0; n < 7; ++n) sender.Send(n == 0 ? KeyFrame() : DeltaFrame(n), n == 0, ts += 3000);
    sender.Deliver(Vic());
    EXPECT_EQ(Fetch(), VORL_EAGAIN);
    EXPECT_EQ(Fetch(), VORL_EAGAIN);
    sender.Send(DeltaFrame(7), false, ts += 3000);
    sender.Deliver(Vic());
    ASSERT_EQ(Fetch(), VORL_OK);
    EXPECT_EQ(last_id_, 1u);
    EXPECT_EQ(last_payload_, KeyFrame());
}

TEST_F(ExtractTest, Version10ForcesAnIncompleteFrameOutAfterTheDeadlineLessTheEarlierWait) {
    FakeLibraryClock clock;
    MakeStage(106, 10, true);  // low frame rate: complete frames go out at once
    VideoSender sender(2000);
    sender.Send(KeyFrame(), true, 90000);
    sender.Deliver(Vic());
    ASSERT_EQ(Fetch(), VORL_OK);
    ASSERT_EQ(last_id_, 1u);
    // The second packet of the next frame is lost. A wait of 1000 ms was spent on a frame
    // 40 ms of media time before it: 960 ms count already, 640 ms are left.
    std::vector<u16> seqs = sender.Send(BigDeltaFrame(), false, 93600, {1});
    ASSERT_GT(seqs.size(), 3u);
    const u32 incomplete_ts = sender.rtp_ts;
    // The buffer gives out an incomplete frame only once a later one is in.
    sender.Send(DeltaFrame(2), false, 97200);
    sender.Deliver(Vic());
    Ins()->video.status.last_wait_complete_frame_time = 1000;
    Ins()->video.status.last_wait_timestamp = static_cast<s32>(incomplete_ts - 40 * 90);
    EXPECT_EQ(Fetch(), VORL_EAGAIN);  // the wait starts
    clock.AdvanceMs(639);
    EXPECT_EQ(Fetch(), VORL_EAGAIN);
    clock.AdvanceMs(1);
    ASSERT_EQ(Fetch(), VORL_OK);
    EXPECT_EQ(last_id_, 2u);
    EXPECT_FALSE(last_complete_);
    EXPECT_EQ(Pkts().errors, 1u);
    EXPECT_EQ(Ins()->video.status.last_wait_complete_frame_time, 1600u);
    EXPECT_EQ(Ins()->video.status.wait_complete_frame_start, 0u);
}

TEST_F(ExtractTest, Version10FrameRateCheckLowersTheDeadlineOfEveryChannelForAFastOne) {
    struct Case {
        u32 step;
        u32 deadline;
        BOOL32 low;
    } cases[] = {{18000, 1600, TRUE}, {3000, 100, FALSE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        FakeLibraryClock clock;
        MakeStage(106, 10, true);
        VideoSender sender(3000);
        sender.Send(KeyFrame(), true, 90000);
        sender.Deliver(Vic());
        ASSERT_EQ(Fetch(), VORL_OK);  // the check starts here
        clock.AdvanceMs(4500);
        sender.Send(DeltaFrame(1), false, 90000 + c.step);
        sender.Deliver(Vic());
        ASSERT_EQ(Fetch(), VORL_OK);
        EXPECT_FALSE(Ins()->video.status.check_framerate);
        EXPECT_EQ(Ins()->video.status.is_low_framerate, c.low);
        EXPECT_EQ(g_max_force_extract_wait_time.load(), c.deadline);
        DropStage();
    }
}

TEST_F(ExtractTest, Version10CountsThePacketsAnIncompleteFrameMissesAcrossTheWrap) {
    // How many packets the key frame takes, so that the next frame starts at 65530.
    size_t key_packets = 0;
    {
        VideoSender dry(0);
        key_packets = dry.Send(KeyFrame(), true, 90000).size();
    }
    FakeLibraryClock clock;
    MakeStage(106, 10, true);
    VideoSender sender(static_cast<u16>(65530 - key_packets));
    sender.Send(KeyFrame(), true, 90000);
    sender.Deliver(Vic());
    ASSERT_EQ(Fetch(), VORL_OK);
    ASSERT_EQ(Ins()->video.status.last_sn, 65529);
    std::vector<u16> seqs = sender.Send(BigDeltaFrame(), false, 93000, {2, 7});
    ASSERT_EQ(seqs.front(), 65530);
    ASSERT_LT(seqs.back(), 65530);  // the frame wraps
    sender.Send(DeltaFrame(2), false, 96000);
    sender.Deliver(Vic());
    EXPECT_EQ(Fetch(), VORL_EAGAIN);
    clock.AdvanceMs(1600);
    ASSERT_EQ(Fetch(), VORL_OK);
    EXPECT_FALSE(last_complete_);
    EXPECT_EQ(last_id_, 2u);
    // 65536 - low + high + 1 - held: the two lost ones.
    EXPECT_EQ(Pkts().errors, 2u);
    EXPECT_EQ(Ins()->video.status.last_sn, seqs.back());
}

// ---- audio ----

constexpr u32 kOpusStep = 960;  // 20 ms at 48 kHz

void Insert(webrtc::VorlVoc* channel, u16 seq, u32 ts) {
    ASSERT_EQ(voicetest::Receive(*channel, voicetest::OpusPacket(seq, ts), 0), 0) << seq;
}

// Inserts packets first..last with timestamps 20 ms apart from `ts0`, skipping `skip`.
void InsertRun(webrtc::VorlVoc* channel, u16 first, u16 last, u32 ts0, std::set<u16> skip = {}) {
    for (u16 s = first; s != static_cast<u16>(last + 1); ++s) {
        if (!skip.count(s)) Insert(channel, s, ts0 + kOpusStep * static_cast<u16>(s - first));
    }
}

TEST_F(ExtractTest, Version10AudioKeepsTenPacketsBuffered) {
    FakeLibraryClock clock;
    MakeStage(120, 10);
    ASSERT_EQ(Fetch(), VORL_EAGAIN);  // binds the channel
    InsertRun(Voc(), 500, 508, 48000);
    EXPECT_EQ(Fetch(), VORL_EAGAIN);  // 9
    Insert(Voc(), 509, 48000 + 9 * kOpusStep);
    EXPECT_EQ(Fetch(), VORL_EAGAIN);  // 10
    Insert(Voc(), 510, 48000 + 10 * kOpusStep);
    ASSERT_EQ(Fetch(), VORL_OK);      // 11: one goes out
    EXPECT_EQ(last_id_, 1u);
    const Bytes first = voicetest::OpusPacket(500, 48000);
    EXPECT_EQ(last_payload_, Bytes(first.end() - 20, first.end()));
    EXPECT_EQ(Fetch(), VORL_EAGAIN);  // 10 again
}

TEST_F(ExtractTest, Version10AudioWithRetransmissionIsPacedByTimestamp) {
    FakeLibraryClock clock;
    MakeStage(120, 10);
    stage_->options.is_resend = TRUE;
    ASSERT_EQ(Fetch(), VORL_EAGAIN);
    InsertRun(Voc(), 1000, 1014, 96000);
    ASSERT_EQ(Fetch(), VORL_OK);  // starts the run
    EXPECT_EQ(Ins()->recv_feq, 48u);
    EXPECT_EQ(Fetch(), VORL_EAGAIN);  // the next one is 20 ms later
    clock.AdvanceMs(19);
    EXPECT_EQ(Fetch(), VORL_EAGAIN);
    clock.AdvanceMs(1);
    ASSERT_EQ(Fetch(), VORL_OK);
    EXPECT_EQ(last_id_, 2u);
    // Late fetches move the pacing clock by one packet each, not to the wall clock.
    clock.AdvanceMs(100);
    ASSERT_EQ(Fetch(), VORL_OK);
    EXPECT_EQ(Ins()->audio.status.last_ms, Ins()->audio.status.start_ms + 40);
}

TEST_F(ExtractTest, Version10AudioWaitsAHundredMillisecondsForAMissingPacket) {
    FakeLibraryClock clock;
    MakeStage(120, 10);
    stage_->options.is_resend = TRUE;
    ASSERT_EQ(Fetch(), VORL_EAGAIN);
    InsertRun(Voc(), 100, 113, 48000, {101});
    ASSERT_EQ(Fetch(), VORL_OK);
    EXPECT_EQ(last_id_, 1u);
    // 102 is due at 40 ms; as a gap follows 100 it waits 100 ms more.
    clock.AdvanceMs(140);
    EXPECT_EQ(Fetch(), VORL_EAGAIN);
    clock.AdvanceMs(1);
    ASSERT_EQ(Fetch(), VORL_OK);
    EXPECT_EQ(last_id_, 3u);
    EXPECT_EQ(Pkts().errors, 1u);
    EXPECT_EQ(Ins()->audio.status.last_sn, 102);
}

TEST_F(ExtractTest, Version10AudioDrainsFastWhileMoreThan820MillisecondsAreBuffered) {
    FakeLibraryClock clock;
    MakeStage(120, 10);
    stage_->options.is_resend = TRUE;
    ASSERT_EQ(Fetch(), VORL_EAGAIN);
    InsertRun(Voc(), 2000, 2045, 48000);  // 46 packets, 900 ms apart first to last
    int delivered = 0;
    for (int i = 0; i < 100 && Fetch() == VORL_OK; ++i) ++delivered;
    // The run starts with one; from 880 ms down to 320 ms buffered every fetch delivers.
    EXPECT_EQ(delivered, 29);
    EXPECT_FALSE(Ins()->audio.status.fast_extract);
    EXPECT_EQ(Ins()->audio.status.ts_distance_high, 48u * 820);
    EXPECT_EQ(Ins()->audio.status.ts_distance_low, 48u * 320);
}

TEST_F(ExtractTest, Version10AudioPacingRunsOnAcrossTheTimestampWrap) {
    FakeLibraryClock clock;
    MakeStage(120, 10);
    stage_->options.is_resend = TRUE;
    ASSERT_EQ(Fetch(), VORL_EAGAIN);
    const u32 ts0 = 0xFFFFFFFFu - 256 - kOpusStep + 1;  // the second packet is 256 below 2^32
    InsertRun(Voc(), 10, 23, ts0);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Fetch(), VORL_OK);
        EXPECT_EQ(last_id_, static_cast<u32>(n + 1));
        EXPECT_EQ(Fetch(), VORL_EAGAIN);
        clock.AdvanceMs(20);
    }
    EXPECT_EQ(Ins()->audio.status.timestamp_wrapped, 1u);
}

// The engine on a clock of the test's, for the voice channel's own playout grid.
webrtc::SimulatedClock* EngineClock() {
    static webrtc::SimulatedClock* clock = new webrtc::SimulatedClock(voicetest::kStartUs);
    return clock;
}
webrtc::VorlVie* SimulatedVie(s32 id) { return new webrtc::VorlVie(id, EngineClock()); }
webrtc::VorlVoe* SimulatedVoe(s32 id) { return new webrtc::VorlVoe(id, EngineClock()); }

TEST_F(ExtractTest, Version11AudioDeliversTheNewestPacketOfABlockAndCountsTheOthersLost) {
    vorl_webrtc_set_engine_makers(SimulatedVie, SimulatedVoe);
    MakeStage(120, 11);
    ASSERT_EQ(Fetch(), VORL_EAGAIN);
    // A backlog of 200 ms against a target of one packet: the channel plays it out faster,
    // two packets in some blocks.
    InsertRun(Voc(), 1, 10, 960);
    std::vector<u32> ids;
    std::vector<Bytes> payloads;
    for (int block = 0; block < 50; ++block) {
        if (Fetch() == VORL_OK) {
            ids.push_back(last_id_);
            payloads.push_back(last_payload_);
        }
        EngineClock()->AdvanceTimeMilliseconds(20);
        const u16 next = static_cast<u16>(11 + block);
        Insert(Voc(), next, 960u * next);
    }
    ASSERT_GT(ids.size(), 10u);
    EXPECT_EQ(ids[0], 1u);
    u32 two_steps = 0;
    for (size_t i = 1; i < ids.size(); ++i) {
        const u32 step = ids[i] - ids[i - 1];
        ASSERT_TRUE(step == 1 || step == 2) << i;
        if (step == 2) ++two_steps;
        // The id follows the sequence number: the payload's second byte is its low byte.
        EXPECT_EQ(payloads[i][1], static_cast<u8>(ids[i])) << i;
    }
    EXPECT_GT(two_steps, 0u);
    EXPECT_EQ(Pkts().errors, two_steps);
    EXPECT_EQ(Frames().errors, two_steps);
}

}  // namespace
