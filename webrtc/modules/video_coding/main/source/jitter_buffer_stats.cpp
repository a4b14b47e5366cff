// The read-only side: incoming rates with their retransmitted, duplicate and late
// shares, frame counters, sizes, key-frame queries and the frame-by-frame dump.
#include <stdio.h>

#include <string>

#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// Cached rates are reused for up to this long after the last recomputation.
const int64_t kRateIntervalMs = 1000;
// Slots per line of the status dump.
const int kSlotsPerDumpLine = 8;

// Bits per second; in 64 bits so that a long interval without frames cannot wrap.
uint32_t BitRate(uint32_t bits, int64_t interval_ms) {
    // Computes bits times 1000 over interval_ms in two steps, dropping the last digit: 12345 bits
    // over 1000 ms give 1234 times 10, or 12340. The result is clamped to the uint32_t range.
    if (bits == 0) return 0;
    const uint64_t rate = 10 * (100 * static_cast<uint64_t>(bits) / static_cast<uint64_t>(interval_ms));
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
}

bool IsKey(const VCMFrameBuffer* frame) { return frame->FrameType() == kVideoFrameKey; }

}  // namespace

// Returns the cached rates while less than kRateIntervalMs has passed and both are nonzero.
// Otherwise, if frames were counted, the rates are recomputed over the elapsed time, all counters
// are zeroed and a new window starts. With nothing counted, every rate is zeroed. The caller gets
// the mean of the new and previous frame rates, while incoming_frame_rate_ keeps the new one.
// Example: 30 frames over 1000 ms give 30.5, truncated to 30; with a previous rate of 20, the
// caller gets 25.
void VCMJitterBuffer::IncomingRateStatistics(uint32_t* framerate, uint32_t* bitrate) {
    CriticalSectionScoped lock(crit_sect_.get());
    const int64_t now = clock_->TimeInMilliseconds();
    const int64_t diff = now - time_last_incoming_frame_count_;
    if (diff < kRateIntervalMs && incoming_frame_rate_ != 0 && incoming_bit_rate_ != 0) {
        *framerate = incoming_frame_rate_;
        *bitrate = incoming_bit_rate_;
    } else if (incoming_frame_count_ != 0) {
        // At least one millisecond, so the divisions below never divide by zero.
        const int64_t interval = diff > 1 ? diff : 1;
        const float rate = static_cast<float>(incoming_frame_count_) * 1000.0f / static_cast<float>(interval) + 0.5f;
        // Any counted frame means a rate of at least 1.
        const uint32_t frame_rate = rate < 1.0f ? 1 : static_cast<uint32_t>(rate);
        *framerate = (frame_rate + incoming_frame_rate_) / 2;
        incoming_frame_rate_ = frame_rate;
        incoming_bit_rate_ = BitRate(incoming_bit_count_, interval);
        incoming_rtx_bit_rate_ = BitRate(incoming_rtx_bit_count_, interval);
        incoming_duplicate_bit_rate_ = BitRate(incoming_duplicate_bit_count_, interval);
        incoming_old_bit_rate_ = BitRate(incoming_old_bit_count_, interval);
        *bitrate = incoming_bit_rate_;
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(),
                   "Video incoming status: fps=%lu(%lu) bps=%lu(%lu) bps_rtx=%lu(%lu) bps_dup=%lu(%lu) bps_old=%lu(%lu)",
                   static_cast<unsigned long>(incoming_frame_rate_), static_cast<unsigned long>(incoming_frame_count_),
                   static_cast<unsigned long>(incoming_bit_rate_), static_cast<unsigned long>(incoming_bit_count_),
                   static_cast<unsigned long>(incoming_rtx_bit_rate_), static_cast<unsigned long>(incoming_rtx_bit_count_),
                   static_cast<unsigned long>(incoming_duplicate_bit_rate_),
                   static_cast<unsigned long>(incoming_duplicate_bit_count_),
                   static_cast<unsigned long>(incoming_old_bit_rate_), static_cast<unsigned long>(incoming_old_bit_count_));
        incoming_frame_count_ = 0;
        incoming_bit_count_ = 0;
        incoming_rtx_bit_count_ = 0;
        incoming_duplicate_bit_count_ = 0;
        incoming_old_bit_count_ = 0;
        time_last_incoming_frame_count_ = now;
    } else {
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, TraceId(), "Video incoming status: fps=0");
        time_last_incoming_frame_count_ = now;
        *framerate = 0;
        *bitrate = 0;
        incoming_frame_rate_ = 0;
        incoming_bit_rate_ = 0;
        incoming_rtx_bit_rate_ = 0;
        incoming_duplicate_bit_rate_ = 0;
        incoming_old_bit_rate_ = 0;
    }
    TRACE_COUNTER1("webrtc", "JBIncomingFramerate", incoming_frame_rate_);
    TRACE_COUNTER1("webrtc", "JBIncomingBitrate", incoming_bit_rate_);
}

// Slots 0 and 2 of receive_statistics_ are summed as key frames, and slots 1 and 3 as delta
// frames.
void VCMJitterBuffer::FrameStatistics(uint32_t* received_delta_frames, uint32_t* received_key_frames) const {
    CriticalSectionScoped lock(crit_sect_.get());
    *received_delta_frames = receive_statistics_[1] + receive_statistics_[3];
    *received_key_frames = receive_statistics_[0] + receive_statistics_[2];
}

int VCMJitterBuffer::num_not_decodable_packets() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return num_not_decodable_packets_;
}

int VCMJitterBuffer::num_discarded_packets() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return num_discarded_packets_;
}

uint32_t VCMJitterBuffer::JitterBufferDecodableFrames() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return static_cast<uint32_t>(decodable_frames_.size());
}

uint32_t VCMJitterBuffer::JitterBufferIncompleteFrames() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return static_cast<uint32_t>(incomplete_frames_.size());
}

uint32_t VCMJitterBuffer::JitterbufferAllFrames() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return static_cast<uint32_t>(decodable_frames_.size() + incomplete_frames_.size());
}

uint32_t VCMJitterBuffer::JitterBufferSizeInByte() const {
    CriticalSectionScoped lock(crit_sect_.get());
    uint32_t bytes = 0;
    // Sums Size over every slot up to max_number_of_frames_, whether in use or not.
    for (int i = 0; i < max_number_of_frames_; ++i) bytes += frame_buffers_[i]->Size();
    return bytes;
}

// Distance in RTP ticks from the frame NextFrame returns to the newest frame, taken from the
// incomplete list when it has any. The difference is read as signed 32-bit, so a wrap stays small:
// from 4294960000 to 3704 gives 11000.
uint32_t VCMJitterBuffer::JitterBufferSize() const {
    CriticalSectionScoped lock(crit_sect_.get());
    const VCMFrameBuffer* oldest = NextFrame();
    if (oldest == nullptr) return 0;
    const VCMFrameBuffer* newest = incomplete_frames_.empty() ? decodable_frames_.Back() : incomplete_frames_.Back();
    const int32_t span = static_cast<int32_t>(newest->TimeStamp() - oldest->TimeStamp());
    return static_cast<uint32_t>(span < 0 ? -static_cast<int64_t>(span) : span);
}

// Any key frame in either list counts, whatever its state.
bool VCMJitterBuffer::HasKeyFrame() const {
    CriticalSectionScoped lock(crit_sect_.get());
    for (const FrameList* list : {&decodable_frames_, &incomplete_frames_}) {
        for (const FrameList::value_type& entry : *list) {
            if (IsKey(entry.second)) return true;
        }
    }
    return false;
}

bool VCMJitterBuffer::HasCompleteKeyFrame() const {
    CriticalSectionScoped lock(crit_sect_.get());
    for (const FrameList* list : {&decodable_frames_, &incomplete_frames_}) {
        for (const FrameList::value_type& entry : *list) {
            if (IsKey(entry.second) && entry.second->GetState() == kStateComplete) return true;
        }
    }
    return false;
}

// True only when a complete key frame is directly followed, inside the same list, by another
// complete frame. A key frame last in the decodable list is not paired with the first incomplete
// one.
bool VCMJitterBuffer::HasCompleteKeyFrameSequence() const {
    CriticalSectionScoped lock(crit_sect_.get());
    for (const FrameList* list : {&decodable_frames_, &incomplete_frames_}) {
        const VCMFrameBuffer* previous = nullptr;
        for (const FrameList::value_type& entry : *list) {
            const VCMFrameBuffer* frame = entry.second;
            if (previous != nullptr && IsKey(previous) && previous->GetState() == kStateComplete &&
                frame->GetState() == kStateComplete) {
                return true;
            }
            previous = frame;
        }
    }
    return false;
}

uint32_t VCMJitterBuffer::LastDecodedTimestamp() const {
    CriticalSectionScoped lock(crit_sect_.get());
    return last_decoded_state_.time_stamp();
}

void VCMJitterBuffer::JitterBufferDumpStatus() const {
    // The filter is checked before locking, so nothing is locked or formatted when memory tracing
    // is off.
    if (!Trace::TraceCheckFilter(kTraceMemory, TraceId())) return;
    CriticalSectionScoped lock(crit_sect_.get());
    Trace::Add(kTraceMemory, kTraceVideoCoding, TraceId(), "%s", "list(type, state, length, size)");
    std::string line;
    uint32_t bytes = 0;
    for (int i = 0; i < max_number_of_frames_; ++i) {
        const VCMFrameBuffer* frame = frame_buffers_[i];
        char entry[64];
        // snprintf truncates anything longer than the 64-byte buffer.
        snprintf(entry, sizeof(entry), "(%d, %d, %u, %u) ", static_cast<int>(frame->FrameType()),
                 static_cast<int>(frame->GetState()), frame->Length(), frame->Size());
        line += entry;
        bytes += frame->Size();
        // A line goes out every kSlotsPerDumpLine slots and after the last slot, so a partial last
        // line is not lost.
        if ((i + 1) % kSlotsPerDumpLine == 0 || i + 1 == max_number_of_frames_) {
            Trace::Add(kTraceMemory, kTraceVideoCoding, TraceId(), "%s", line.c_str());
            line.clear();
        }
    }
    char total[80];
    snprintf(total, sizeof(total), "jb: size_in_bye %u frame count %d", bytes, max_number_of_frames_);
    Trace::Add(kTraceMemory, kTraceVideoCoding, TraceId(), "%s", total);
}

}  // namespace webrtc
