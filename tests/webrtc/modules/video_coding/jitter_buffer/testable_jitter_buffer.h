// The jitter buffer's internal state opened for tests through its friend inspector, a fixture that drives it on
// a simulated clock and checks the frame-list invariants after every call, and packets
// of H.264 frames built the way the video channel builds them.
#ifndef TESTS_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_TESTABLE_JITTER_BUFFER_H_
#define TESTS_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_TESTABLE_JITTER_BUFFER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/video_packets.h"
#include "webrtc/modules/video_coding/main/source/event_factory.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {

// The buffer's internal state, read and steered for tests (a friend of the buffer).
class VCMJitterBufferInspector {
public:
    explicit VCMJitterBufferInspector(VCMJitterBuffer& jb) : jb_(jb) {}

    bool ConsecutiveNackList(uint16_t* sample_sn) const { return jb_.ConsecutiveNackList(sample_sn); }
    void DropPacketsFromNackList(uint16_t last_decoded) { jb_.DropPacketsFromNackList(last_decoded); }
    bool IsContinuous(const VCMFrameBuffer* frame) const { return jb_.IsContinuous(frame); }
    VCMFrameBuffer* NextFrame() const { return jb_.NextFrame(); }
    bool NackCongestionControl() { return jb_.NackCongestionControl(); }
    bool RecycleFramesUntilKeyFrame() { return jb_.RecycleFramesUntilKeyFrame(); }
    void RecycleIncompleteFramesUntilLastKeyFrame() { jb_.RecycleIncompleteFramesUntilLastKeyFrame(); }
    uint16_t UpdateRtxRttSmooth(uint16_t rtt) { return jb_.UpdateRtxRttSmooth(rtt); }

    // NACK-list numbers, oldest first.
    std::vector<uint16_t> Missing() const {
        std::vector<uint16_t> numbers;
        for (const auto& entry : jb_.missing_sequence_numbers_) numbers.push_back(entry.first);
        return numbers;
    }
    VCMJitterBuffer::SequenceNumberRtx* Entry(uint16_t sn) {
        auto it = jb_.missing_sequence_numbers_.find(sn);
        return it == jb_.missing_sequence_numbers_.end() ? nullptr : &it->second;
    }
    // Numbers first, first + step, ... are missing (newest last).
    void AddMissing(uint16_t first, int count, int step = 1) {
        for (int i = 0; i < count; ++i) jb_.AddMissingSequenceNumber(static_cast<uint16_t>(first + i * step), 0);
    }
    uint8_t RawRetryCount() const { return jb_.rtx_retry_count_; }
    VCMNackCongest CongestState() const { return jb_.nack_congest_state_; }
    uint16_t ProbeSn() const { return jb_.nack_congest_probe_sn_; }
    uint16_t FirstSequenceNumber() const { return jb_.first_sequence_number_; }
    uint16_t LatestReceived() const { return jb_.latest_received_sequence_number_; }
    const VCMJitterSample& WaitingForCompletion() const { return jb_.waiting_for_completion_; }
    int MaxFrames() const { return jb_.max_number_of_frames_; }
    uint32_t DropCount() const { return jb_.drop_count_; }
    uint32_t JitterAdjust() const { return jb_.jitter_adjust_; }
    bool Reordered() const { return jb_.rtx_retry_reordered_; }
    uint32_t RtxBits() const { return jb_.incoming_rtx_bit_count_; }
    size_t CompleteSamples() const { return jb_.rtx_retry_complete_samples_.size(); }
    bool KeyframeTagged() const { return jb_.keyframe_packet_tagged_; }
    // Lists a decodable frame among the incomplete ones too: a broken invariant.
    void BreakLists() { jb_.incomplete_frames_.InsertFrame(jb_.decodable_frames_.Front()); }
    void RepairLists() { jb_.incomplete_frames_.PopFrame(jb_.decodable_frames_.Front()->TimeStamp()); }
    // Swaps the frames listed under two decodable keys: broken where only a walk over the
    // list sees it when neither is at an end. Swapping again repairs it.
    void SwapDecodable(uint32_t a, uint32_t b) { std::swap(jb_.decodable_frames_[a], jb_.decodable_frames_[b]); }
    // Every n-th check walks both lists, as in release builds (1: every check).
    void SetFullCheckPeriod(uint32_t n) {
        jb_.full_check_period_ = n;
        jb_.checks_since_walk_ = 0;
    }
    bool Decodable(uint32_t ts) const { return jb_.decodable_frames_.FindFrame(ts) != nullptr; }
    bool Incomplete(uint32_t ts) const { return jb_.incomplete_frames_.FindFrame(ts) != nullptr; }
    VCMFrameBuffer* Slot(int i) const { return jb_.frame_buffers_[i]; }

private:
    VCMJitterBuffer& jb_;
};

}  // namespace webrtc

namespace vcmtest {

// Payload bytes of every test packet (a NAL header and some data).
inline const Bytes& TestPayload() {
    static const Bytes payload = Pattern(100, 0x41);
    return payload;
}

// Packet index of count of an H.264 frame: one single unit, or a fragmented unit.
inline webrtc::VCMPacket FramePacket(uint16_t seq, uint32_t ts, int index, int count, bool key = false,
                                     int64_t receive_ms = 0) {
    const Unit unit = count == 1 ? kSingle : index == 0 ? kFuStart : index == count - 1 ? kFuEnd : kFuMiddle;
    return H264Packet(TestPayload(), seq, ts, unit, index == 0, index == count - 1,
                      key ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta, receive_ms);
}

// A payload-less (padding) packet.
inline webrtc::VCMPacket EmptyPacket(uint16_t seq, uint32_t ts, int64_t receive_ms = 0) {
    return H264Packet(TestPayload(), seq, ts, kNoPayload, false, false, webrtc::kFrameEmpty, receive_ms);
}

const int64_t kStartMs = 1000000;

class JitterBufferTest : public ::testing::Test {
protected:
    JitterBufferTest() : clock_(kStartMs * 1000) {}

    // Tests with a table of cases call it again for a fresh buffer.
    void SetUp() override {
        if (jb_) {
            for (webrtc::VCMEncodedFrame* frame : held_) jb_->ReleaseFrame(frame);
            held_.clear();
        }
        jb_.reset(new webrtc::VCMJitterBuffer(&clock_, &events_, 1, 2, true));
        jb_->Start();
        jb_->SetNackSettings(3500, 9000, 0);
        jb_->SetNackMode(webrtc::kNack, -1, -1);
        jb_->DecodeWithErrors(true);
    }

    void TearDown() override {
        for (webrtc::VCMEncodedFrame* frame : held_) jb_->ReleaseFrame(frame);
        Check();
    }

    void Check() {
        EXPECT_TRUE(jb_->CheckFrameBuffer(false));
        EXPECT_EQ(0, jb_->InvariantViolations());
    }

    webrtc::VCMFrameBufferEnum Insert(const webrtc::VCMPacket& packet, bool* retransmitted = nullptr) {
        bool rtx = false;
        int64_t latest = -1;
        const webrtc::VCMFrameBufferEnum ret = jb_->InsertPacket(packet, &rtx, &latest);
        if (retransmitted != nullptr) *retransmitted = rtx;
        Check();
        return ret;
    }

    // Inserts every packet of a frame; the answer for the last one.
    webrtc::VCMFrameBufferEnum InsertFrame(uint16_t seq, uint32_t ts, int count, bool key = false) {
        webrtc::VCMFrameBufferEnum ret = webrtc::kNoError;
        for (int i = 0; i < count; ++i) ret = Insert(FramePacket(static_cast<uint16_t>(seq + i), ts, i, count, key));
        return ret;
    }

    // The timestamp of the next complete frame, -1 for none.
    int64_t NextComplete() {
        uint32_t ts = 0;
        const bool found = jb_->NextCompleteTimestamp(0, &ts);
        Check();
        return found ? static_cast<int64_t>(ts) : -1;
    }
    int64_t NextMaybeIncomplete() {
        uint32_t ts = 0;
        const bool found = jb_->NextMaybeIncompleteTimestamp(&ts);
        Check();
        return found ? static_cast<int64_t>(ts) : -1;
    }

    // Hands out the oldest frame and keeps it until the test ends (or Release).
    webrtc::VCMEncodedFrame* Extract(bool close = true, uint32_t target = 0, int64_t render_ms = 0) {
        webrtc::VCMEncodedFrame* frame =
            jb_->ExtractAndSetDecode(0, close, target, render_ms, static_cast<uint64_t>(clock_.TimeInMilliseconds()));
        Check();
        if (frame != nullptr) held_.push_back(frame);
        return frame;
    }
    // The timestamp of the frame handed out, -1 for none; the frame goes back at once.
    int64_t ExtractTs(bool close = true, uint32_t target = 0, int64_t render_ms = 0) {
        webrtc::VCMEncodedFrame* frame = Extract(close, target, render_ms);
        if (frame == nullptr) return -1;
        const uint32_t ts = frame->TimeStamp();
        Release(frame);
        return ts;
    }
    void Release(webrtc::VCMEncodedFrame* frame) {
        for (size_t i = 0; i < held_.size(); ++i) {
            if (held_[i] == frame) held_.erase(held_.begin() + static_cast<long>(i));
        }
        jb_->ReleaseFrame(frame);
        Check();
    }

    std::vector<uint16_t> NackList(bool* request_key_frame = nullptr) {
        std::vector<uint16_t> list;
        bool key = false;
        jb_->GetNackList(&list, &key);
        if (request_key_frame != nullptr) *request_key_frame = key;
        Check();
        return list;
    }

    // The buffer's internal state.
    webrtc::VCMJitterBufferInspector In() { return webrtc::VCMJitterBufferInspector(*jb_); }

    void Advance(int64_t ms) { clock_.AdvanceTimeMilliseconds(ms); }
    int64_t Now() { return clock_.TimeInMilliseconds(); }

    webrtc::SimulatedClock clock_;
    webrtc::EventFactoryImpl events_;
    std::unique_ptr<webrtc::VCMJitterBuffer> jb_;
    std::vector<webrtc::VCMEncodedFrame*> held_;
};

}  // namespace vcmtest

#endif  // TESTS_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_TESTABLE_JITTER_BUFFER_H_
