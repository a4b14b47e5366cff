// The receive buffer of one video stream.  It assembles received packets into frames
// held in a pool of frame slots, keeps them in two timestamp-ordered lists (frames that
// can be handed out in order, and the rest), tracks missing sequence numbers for NACK with
// a learnt retry count and a congestion back-off, repairs the timestamps of senders that
// stamp frames badly, keeps a jitter estimate with an adjustment learnt from late packets,
// and hands frames out for delivery.  It has no thread of its own; one recursive lock
// guards everything, and a caller may hold it across several calls.
//
//   VCMJitterBuffer jb(clock, &events, vcm_id, receiver_id, true);
//   jb.Start();
//   jb.SetNackSettings(3500, 9000, 0);
//   jb.SetNackMode(kNack, -1, -1);
//   jb.InsertPacket(packet, &retransmitted, &latest_ms);       // receive path
//   jb.GetNackList(&numbers, &request_key_frame);              // every 20 ms
//   if (jb.NextCompleteTimestamp(0, &ts)) {                     // pace task
//       VCMEncodedFrame* frame = jb.ExtractAndSetDecode(0, close, target, render_ms, now);
//       ...
//       jb.ReleaseFrame(frame);
//   }
//
// VCMJitterBufferInspector, a friend, reads and steers the internal state; only tests
// and diagnostics define it.
#ifndef WEBRTC_MODULES_VIDEO_CODING_MAIN_INTERFACE_JITTER_BUFFER_H_
#define WEBRTC_MODULES_VIDEO_CODING_MAIN_INTERFACE_JITTER_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/video_coding/main/source/decoding_state.h"
#include "webrtc/modules/video_coding/main/source/frame_list.h"
#include "webrtc/modules/video_coding/main/source/inter_frame_delay.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"
#include "webrtc/modules/video_coding/main/source/jitter_estimator.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class EventFactory;
class EventWrapper;
class VCMEncodedFrame;
class VCMFrameBuffer;
class VCMPacket;
class VCMJitterBufferInspector;

enum VCMNackMode { kNack = 0, kNoNack = 1 };

enum VCMNackCongest { kNackCongestProbe = 0, kNackCongestOff = 1, kNackCongestOn = 2 };

enum VCMRtxRetryMode { kRtxRetrySet = 0, kRtxRetryIncrease = 1, kRtxRetryDecrease = 2 };

enum VCMRtxRttJumpdir { kRtxRttJumpNone = 0, kRtxRttJumpIncrease = 1, kRtxRttJumpDecrease = 2 };

struct VCMJitterSample {
    uint32_t timestamp = 0;
    uint32_t frame_size = 0;
    int64_t latest_packet_time = -1;
};

class VCMJitterBuffer {
    friend class VCMJitterBufferInspector;

public:
    // One NACK-list entry.
    struct SequenceNumberRtx {
        int64_t ms = 0;          // when the number was found missing
        int64_t waitrtt_ms = 0;  // the NACK after which the next one waits one RTT; 0 = none
        uint8_t retry_count = 0;    // NACKs sent for it so far
        uint8_t receive_count = 0;  // arrivals after it had been NACKed
    };
    typedef std::map<uint16_t, SequenceNumberRtx, SequenceNumberLessThan> SequenceNumberMap;

    static const int kStartNumberOfFrames = 6;
    static const int kMaxNumberOfFrames = 50;
    static const uint32_t kDefaultRtt = 200;       // rtt_ms_ until the channel measures one
    static const uint16_t kDefaultRtxRtt = 400;    // rtx_rtt_ until retransmissions measure one

    // clock and event_factory are not owned and must outlive the buffer.
    VCMJitterBuffer(Clock* clock, EventFactory* event_factory, int vcm_id, int receiver_id, bool master);
    virtual ~VCMJitterBuffer();

    VCMJitterBuffer(const VCMJitterBuffer&) = delete;
    VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

    // Lifecycle.  Stop frees every frame but those handed out, which stay valid until
    // ReleaseFrame.
    void Start();
    void Stop();
    bool Running() const;
    // Drops every frame that is not handed out, the NACK list and the learnt state.
    void Flush();
    // Forgets the learnt retry count and the jitter adjustment; frames and NACK list stay.
    void SoftReset();
    // Wakes a caller waiting in NextCompleteTimestamp.
    void Abort();
    // Hold the buffer lock across several calls.
    void TransactionBegin();
    void TransactionEnd();
    void DecodeWithErrors(bool enable) { decode_with_errors_ = enable; }
    bool decode_with_errors() const { return decode_with_errors_; }
    void SetSSRC(uint32_t ssrc) { ssrc_ = ssrc; }
    // Makes this buffer a copy of rhs (same NACK settings required).
    void CopyFrom(const VCMJitterBuffer& rhs);

    // Packet insertion.  *retransmitted and *latest_not_retransmitted_packet_ms (either may
    // be null) are written only for kCompleteSession.  Negative results: drop the packet;
    // kFlushIndicator also means that the stream has to restart from a key frame.
    VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, bool* retransmitted,
                                    int64_t* latest_not_retransmitted_packet_ms);
    // The peer marks retransmissions; never cleared.
    void UpdateRtxTag(bool is_rtx);

    // Frame extraction.
    bool NextCompleteTimestamp(uint32_t max_wait_time_ms, uint32_t* timestamp);
    bool NextMaybeIncompleteTimestamp(uint32_t* timestamp);
    // timestamp 0: the oldest frame.  now_ms 0: the buffer's clock.
    VCMEncodedFrame* ExtractAndSetDecode(uint32_t timestamp, bool close_to_target_delay, uint32_t render_delay,
                                         int64_t render_ms, uint64_t now_ms);
    void ReleaseFrame(VCMEncodedFrame* frame);
    int64_t LastPacketTime(const VCMEncodedFrame* frame, bool* retransmitted) const;
    // The paced way out: buffers by round-trip time, releases at the pace of the timestamps.
    VCMEncodedFrame* ExtractAndSetDecodeWithDejitter(uint32_t* timestamp);
    VCMEncodedFrame* ExtractAndSetDecodeWithRateControl(VCMFrameBuffer* frame, bool is_fast_extract);
    uint32_t ExtractRateControlReset();
    void ReleaseFrameWithDejitter(VCMEncodedFrame* frame);
    bool CompleteSequenceWithNextFrame();
    void RenderBufferSize(uint32_t* timestamp_start, uint32_t* timestamp_end);

    // Timestamp repair.
    void FixErrorTs(bool enable);

    // NACK list and retry policy.
    void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack, int max_incomplete_time_ms);
    void SetNackMode(VCMNackMode mode, int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms);
    VCMNackMode nack_mode() const;
    // Appends the numbers to request now to nack_list (passed empty).
    void GetNackList(std::vector<uint16_t>* nack_list, bool* request_key_frame);
    void SetNackCount(uint8_t nack_count);
    uint8_t RtxRetryCount() const;
    bool RtxRetryWaitRTT() const;
    uint8_t RtxRetryWaitRTTDirectnack() const;
    bool RtxRetryWaitReordered() const { return false; }
    uint16_t GetRtxRtt() const;
    // Feeds the retransmission round-trip estimate from a frame that needed NACKs.
    void UpdateRtxRtt(const VCMFrameBuffer* frame);

    // Jitter.
    uint32_t EstimatedJitterMs(TraceLevel traceLevel, bool adjust);
    void UpdateRtt(uint32_t rtt_ms);
    uint32_t RttMsAverage() const;
    bool WaitForRetransmissions() const;
    void SetMaxJitterEstimate(bool enable);

    // Statistics and queries.
    void IncomingRateStatistics(uint32_t* framerate, uint32_t* bitrate);
    void FrameStatistics(uint32_t* received_delta_frames, uint32_t* received_key_frames) const;
    int num_not_decodable_packets() const;
    // Late packets that held bytes, and packets a frame refused (one past the frame size
    // limit, for one).
    int num_discarded_packets() const;
    uint32_t JitterBufferDecodableFrames() const;
    uint32_t JitterBufferIncompleteFrames() const;
    uint32_t JitterbufferAllFrames() const;
    uint32_t JitterBufferSizeInByte() const;
    uint32_t JitterBufferSize() const;
    bool HasKeyFrame() const;
    bool HasCompleteKeyFrame() const;
    bool HasCompleteKeyFrameSequence() const;
    uint32_t LastDecodedTimestamp() const;
    bool FirstKeyFrameOnProcess() const;
    void JitterBufferDumpStatus() const;

    // True when the frame lists keep their invariants (loose: while a frame may be moving
    // between lists).  InvariantViolations counts the broken checks the buffer found in its
    // own operations: debug builds stop at the first, release builds log it and flush.
    bool CheckFrameBuffer(bool loose) const;
    int InvariantViolations() const;

protected:
    // Everything below runs with the lock held.

    // Frame pool.
    VCMFrameBuffer* GetEmptyFrame();
    void ReleaseFrameIfNotDecoding(VCMFrameBuffer* frame);
    bool CheckEmptyFrame(const VCMFrameBuffer* frame) const;
    bool CheckFrameBufferVerbose(bool loose) const;
    // The first invariant found broken, or null. `walk` looks at every listed frame;
    // without it only at what an operation can change in constant time: both ends of each
    // list, the oldest decodable frame against the decoding state, and invariants 3 to 5.
    const char* BrokenInvariant(bool loose, bool walk) const;
    // A listed frame's own invariants, and its order after `previous` (null: none).
    const char* BrokenListEntry(const FrameList::value_type& entry, const VCMFrameBuffer* previous) const;
    // Traces a broken invariant; true for none.
    bool Report(const char* broken) const;
    // The check every operation makes at entry and exit (loose in between). Builds with
    // assertions walk both lists each time and stop on a broken invariant. Release builds
    // walk them on every kFullCheckPeriod-th check and check the rest in constant time, so
    // that a long queue does not slow every operation down; they log a broken invariant,
    // and a strict check flushes the buffer (a loose one leaves that to the strict check
    // at the end).
    bool VerifyFrameBuffer(bool loose);
    void FlushLocked();
    // What Start and Flush both begin again: decoding state, per-stream flags, timestamp
    // repair, NACK congestion, RTX retry and round trip, jitter adjustment, paced extraction.
    void ResetStreamState();
    void ResetStatistics();
    void UpdateFrameState(VCMFrameBuffer* frame);
    void DropPacketsFromNackList(uint16_t last_decoded_sequence_number);

    // Insertion.
    VCMFrameBufferEnum GetFrame(const VCMPacket& packet, VCMFrameBuffer** frame);
    bool IsOldPacket(const VCMPacket& packet) const;
    bool IsPacketRetransmitted(const VCMPacket& packet) const;
    VCMFrameBufferEnum InsertLatePacket(const VCMPacket& packet, VCMFrameBuffer* frame);
    VCMFrameBufferEnum InsertPacketLocked(const VCMPacket& packet, bool* retransmitted,
                                          int64_t* latest_not_retransmitted_packet_ms);
    // A frame of empty packets that continues the decoding state and is the buffer's
    // oldest frame is taken as delivered; the caller frees it.
    bool SkipEmptyFrame(VCMFrameBuffer* frame);
    // Moves decodable frames behind a break in continuity back to the incomplete list.
    void ReviseDecodableFrames();

    // Extraction.
    VCMFrameBuffer* PickFrame(uint32_t timestamp, bool* complete);
    void DropFramesNotNewerThanDecoded();

    // Timestamp repair.
    void FixErrorTsReset();
    void CheckFrameTs(const VCMFrameBuffer* frame, bool is_continuous_frame);
    void CheckFrameTsSmallts(const VCMFrameBuffer* frame, bool is_continuous_frame);
    void CheckFrameTsLowfps(const VCMFrameBuffer* frame, bool is_continuous_frame);
    uint32_t FixHeadFrameTs(bool is_continuous_frame);
    uint32_t FixHeadFrameTsSmallts(bool is_continuous_frame);
    uint32_t FixHeadFrameTsLowfps(bool is_continuous_frame);
    void IncrementExtractedFrame(bool is_continuous_frame);
    bool NeedFixTs() const { return fixts_enable_ && (fixts_smallts_ || fixts_lowfps_); }
    bool NeedFixTsSmallts() const { return fixts_smallts_; }
    bool NeedFixTsLowfps() const { return fixts_lowfps_; }
    // The timestamp a frame about to be reported or handed out carries.
    uint32_t ReportedTimestamp(const VCMFrameBuffer* frame, bool is_continuous_frame);

    // NACK list.
    bool UpdateNackList(uint16_t sequence_number, int64_t now, bool flag);
    void UpdateFirstSeqNum(uint16_t sequence_number);
    void AddMissingSequenceNumber(uint16_t sequence_number, int64_t now);
    bool TooLargeNackList() const;
    bool MissingTooOldPacket(uint16_t latest_sequence_number) const;
    bool HandleTooLargeNackList();
    bool HandleTooOldPackets(uint16_t latest_sequence_number);
    int NonContinuousOrIncompleteDuration() const;
    size_t NackBwLimit(std::vector<uint16_t>* nack_list);
    // Debug lines (module RTP/RTCP) of head, the count and the numbers, 20 to a line.
    void TraceNumbers(const char* head, const std::vector<uint16_t>& numbers) const;

    // NACK congestion control.
    bool NackCongestionControl();
    bool VeryLargeNackList() const;
    bool ConsecutiveNackList(uint16_t* sample_sn) const;
    void NackCongestPurge();
    void ResetNackCongestion();

    // RTX retry.
    void ResetRtxRetry();
    // The count (at most 6) set now; the samples so far are dropped.
    void RtxRetrySet(uint8_t count);
    void RtxRetryUpdateWaitReordered(uint16_t sn, bool is_retransmitted, int64_t now);
    void RtxRetryAddCompleteSample(uint16_t sn, const SequenceNumberRtx& sample);
    void RtxRetryIncCompleteSample(uint16_t sn);
    void RtxRetryClearCompleteSample();
    void RtxRetryCheckCompleteSample(uint8_t* drop_count, int64_t now_ms);
    void RtxRetryAddIncompleteSample(const VCMFrameBuffer* frame, int64_t now);
    void RtxRetryUpdateIncompleteSample(uint16_t sn);
    void RtxRetryCheckIncompleteSample(int64_t now);
    void RtxRetryUpdate(bool is_incomplete_frame, const VCMFrameBuffer* frame, int64_t now_ms);
    void RtxRetryUpdateWaitRTT();
    void ResetRtxRtt();
    uint16_t UpdateRtxRttLevelcheck(uint16_t rtt);
    uint16_t UpdateRtxRttRatelimit(uint16_t rtt);
    uint16_t UpdateRtxRttLevelShape(uint16_t rtt);
    uint16_t UpdateRtxRttSmooth(uint16_t rtt);

    // Jitter estimate and adjustment.
    void UpdateJitterEstimate(const VCMFrameBuffer& frame, bool incomplete_frame);
    void UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp, uint32_t frame_size,
                              bool incomplete_frame);
    void UpdateJitterEstimate(const VCMJitterSample& sample, bool incomplete_frame);
    bool IsTsMightBuggy() const { return !rtx_packet_tagged_ && !keyframe_packet_tagged_; }
    void CheckJitterAdjustment(const VCMFrameBuffer* frame, bool incomplete, bool close_to_target_delay,
                               uint32_t render_delay, int64_t render_ms, uint64_t now_ms);
    void UpdateJitterAdjustment(const VCMPacket& packet);
    void ResetJitterAdjustment();
    void ResetJitterAdjustmentSample();

    // Paced extraction.
    void ResetRateControl();

    // Continuity, frame boundaries and recycling.
    bool IsUsable(const VCMFrameBuffer* frame) const;
    bool IsContinuousInState(const VCMFrameBuffer* frame, const VCMDecodingState& decoding_state) const;
    bool IsContinuous(const VCMFrameBuffer* frame) const;
    // The frame continues the last decoded one, or nothing was decoded yet.
    bool ContinuesDecodedFrame(const VCMFrameBuffer* frame) const;
    void FindAndInsertContinuousFrames(const VCMFrameBuffer* new_frame);
    void MoveToDecodable(VCMFrameBuffer* frame, bool find_following);
    void TryMoveIncompleteFrameList();
    void TryUpdateJitterBufferState();
    void TryUpdateLastDecodestate();
    VCMFrameBuffer* NextFrame() const;
    uint16_t EstimatedLowSequenceNumber(const VCMFrameBuffer* frame) const;
    bool FindPreviousFrameMarkSeq(const VCMPacket& packet, uint16_t* pre_mark_seq) const;
    void UpdateFrameHasFirstByMarkerBit(const VCMPacket& packet, VCMFrameBuffer* frame,
                                        VCMFrameBufferEnum* buffer_return);
    void UpdateNextFrameHasFirstByMarkerBit(const VCMPacket& packet, bool first_packet_of_frame);
    void UpdateFrameHasLastByTimeAndSeq(const VCMPacket& packet, VCMFrameBuffer* frame,
                                        VCMFrameBufferEnum* buffer_return);
    void UpdateFirstKeyFrameHasFirst(const VCMPacket& packet, VCMFrameBuffer* frame,
                                     VCMFrameBufferEnum* buffer_return);
    void RunBoundaryInference(const VCMPacket& packet, VCMFrameBuffer* frame, bool first_packet_of_frame,
                              VCMFrameBufferEnum* buffer_return);
    bool RecycleFramesUntilKeyFrame();
    void RecycleIncompleteFramesUntilLastKeyFrame();
    void RecycleIncompleteFramesAll();
    void CleanUpOldOrEmptyFrames();

    int32_t TraceId() const;

    int vcm_id_;
    int receiver_id_;
    Clock* clock_;
    bool running_;
    std::unique_ptr<CriticalSectionWrapper> crit_sect_;
    bool master_;
    std::unique_ptr<EventWrapper> frame_event_;
    std::unique_ptr<EventWrapper> packet_event_;
    int max_number_of_frames_;
    VCMFrameBuffer* frame_buffers_[kMaxNumberOfFrames];
    FrameList decodable_frames_;
    FrameList incomplete_frames_;
    VCMDecodingState last_decoded_state_;
    bool first_packet_since_reset_;
    int num_not_decodable_packets_;
    uint32_t receive_statistics_[5];

    uint32_t incoming_frame_rate_;
    uint32_t incoming_frame_count_;
    int64_t time_last_incoming_frame_count_;
    uint32_t incoming_bit_count_;
    uint32_t incoming_bit_rate_;
    uint32_t incoming_rtx_bit_count_;
    uint32_t incoming_rtx_bit_rate_;
    uint32_t incoming_duplicate_bit_count_;
    uint32_t incoming_duplicate_bit_rate_;
    uint32_t incoming_old_bit_count_;
    uint32_t incoming_old_bit_rate_;

    uint32_t drop_count_;
    int num_consecutive_old_frames_;
    int num_consecutive_old_packets_;
    int num_discarded_packets_;
    VCMJitterEstimator jitter_estimate_;
    VCMInterFrameDelay inter_frame_delay_;
    VCMJitterSample waiting_for_completion_;
    uint32_t rtt_ms_;

    uint32_t jitter_adjust_;
    uint64_t jitter_adjust_ms_;
    uint32_t jitter_adjust_min_;
    uint32_t jitter_adjust_timestamp_;
    uint32_t jitter_adjust_delay_;
    uint64_t jitter_adjust_sample_;
    uint64_t jitter_adjust_earliest_;
    uint64_t jitter_adjust_latest_;
    std::set<uint16_t> jitter_adjust_received_;

    VCMNackMode nack_mode_;
    int low_rtt_nack_threshold_ms_;
    int high_rtt_nack_threshold_ms_;
    SequenceNumberMap missing_sequence_numbers_;
    uint16_t latest_received_sequence_number_;
    size_t max_nack_list_size_;
    int max_packet_age_to_nack_;
    int max_incomplete_time_ms_;
    // These three are set without the lock (by the receive path and the channel).
    std::atomic<bool> rtx_packet_tagged_;
    bool first_frame_since_reset_;
    uint16_t first_sequence_number_;
    bool keyframe_packet_tagged_;
    std::atomic<bool> decode_with_errors_;

    bool fixts_enable_;
    uint64_t fixts_num_extracted_frames_;
    bool fixts_smallts_;
    uint32_t fixts_smallts_start_ts_;
    bool fixts_lowfps_;
    bool fixts_lowfps_is_3600ts_;
    bool fixts_lowfps_is_lowfps_;
    int64_t fixts_lowfps_sample_ms_;
    uint32_t fixts_lowfps_prev_ts_;
    uint16_t fixts_lowfps_framecnt_;
    uint16_t fixts_lowfps_samplecnt_;
    uint32_t fixts_lowfps_ts_pace_;
    uint32_t fixts_lowfps_start_frame_;
    uint32_t fixts_lowfps_start_ts_;
    uint64_t fixts_lowfps_prev_distance_;
    uint32_t fixts_lowfps_prev_fixtedts_;

    VCMNackCongest nack_congest_state_;
    uint16_t nack_congest_probe_sn_;
    uint16_t nack_congest_probe_timer_;
    uint16_t nack_congest_suppress_timer_;

    uint8_t rtx_retry_count_;
    uint64_t rtx_retry_ms_;
    VCMRtxRetryMode rtx_retry_lastmode_;
    int64_t rtx_retry_complete_check_;
    // Judged as a whole, so plain numeric order: the samples of two minutes may span more
    // than half the number space.
    std::map<uint16_t, SequenceNumberRtx> rtx_retry_complete_samples_;
    int64_t rtx_retry_incomplete_ms_;
    std::set<uint16_t> rtx_retry_incomplete_sample_;
    bool rtx_retry_reordered_;
    int64_t rtx_retry_reordered_ms_;
    bool rtx_retry_waitrtt_;
    uint8_t rtx_retry_directnack_;

    std::atomic<uint32_t> ssrc_;

    uint16_t rtx_rtt_;
    uint16_t rtx_rtt_ratelimit_;
    uint64_t rtx_rtt_update_ms_;
    uint16_t rtx_rtt_max_;
    uint16_t rtx_rtt_smooth_;
    VCMRtxRttJumpdir rtx_rtt_smooth_jumpdir_;
    uint16_t rtx_rtt_smooth_jumpcnt_;
    uint64_t rtx_rtt_smooth_jumpavg_;

    bool dejitter_fill_prebuf_;
    uint32_t ratecontrol_first_ts_;
    uint64_t ratecontrol_first_time_;
    uint64_t ratecontrol_wrap_cnt_;
    uint32_t ratecontrol_last_ts_;
    uint64_t ratecontrol_last_time_;

    bool flush_pending_;  // a loose check failed in a release build
    int invariant_violations_;
#ifdef NDEBUG
    static constexpr uint32_t kFullCheckPeriod = 64;
#else
    static constexpr uint32_t kFullCheckPeriod = 1;
#endif
    uint32_t full_check_period_;  // 1: every check walks both lists
    uint32_t checks_since_walk_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_VIDEO_CODING_MAIN_INTERFACE_JITTER_BUFFER_H_
