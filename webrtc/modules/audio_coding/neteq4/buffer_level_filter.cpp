/*
 * Smooths the packet-buffer level with a first-order filter kept in Q8 packets. Each Update mixes
 * the new buffer size into the stored level and subtracts any samples added or removed by time
 * stretching. Once a target level is set, a larger factor makes the filter slower.
 */
#include "webrtc/modules/audio_coding/neteq4/buffer_level_filter.h"

#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Factors in Q8: 200/256 is about 0.78, and 245/256 is about 0.96, which smooths more.
const int kStartFactor = 200;
const int kTargetKnownFactor = 245;

}  // namespace

BufferLevelFilter::BufferLevelFilter(int id) : id_(id), level_factor_(kStartFactor), filtered_current_level_(0) {}

void BufferLevelFilter::Reset() {
    filtered_current_level_ = 0;
    level_factor_ = kStartFactor;
}

void BufferLevelFilter::Update(int buffer_size_packets, int time_stretched_samples, int packet_len_samples) {
    const int64_t buffer_q8 = static_cast<int64_t>(buffer_size_packets) << 8;
    int64_t level = filtered_current_level_;
    if (level != buffer_q8) {
        // Level 0, 4 packets in the buffer and factor 200 give 0 + 56 * 4 = 224, or 0.875 packets.
        const int64_t filtered = ((level * level_factor_) >> 8) + (256 - level_factor_) * int64_t{buffer_size_packets};
        // Integer truncation can stall the filter short of the buffer size: jump there.
        level = filtered == level ? buffer_q8 : filtered;
    }
    if (time_stretched_samples != 0 && packet_len_samples > 0) {
        // Converted to Q8 packets: 80 stretched samples with 160-sample packets subtract 128, half
        // a packet. A negative count raises the level.
        level -= (static_cast<int64_t>(time_stretched_samples) << 8) / packet_len_samples;
        // The level never drops below zero.
        if (level < 0) level = 0;
    }
    filtered_current_level_ = static_cast<int>(level);
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_,
                   "BufferLevel: buffer=%d factor=%d current=(%d,%d) stretched=%d frame_sample=%d", buffer_size_packets,
                   level_factor_, filtered_current_level_ >> 8, filtered_current_level_, time_stretched_samples,
                   packet_len_samples);
    }
}

// The target value is ignored. Only the smoothing factor changes.
void BufferLevelFilter::SetTargetBufferLevel(int target_buffer_level) {
    (void)target_buffer_level;
    level_factor_ = kTargetKnownFactor;
}

}  // namespace webrtc
