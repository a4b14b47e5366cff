/*
 * Holds a fixed-length window of output audio. PushBack slides new samples in at the end and as
 * many out at the front, and moves next_index_ and dtmf_index_ back by the same count so they keep
 * marking the same samples. GetNextAudioInterleaved reads from next_index_ onward and advances it.
 */
#include "webrtc/modules/audio_coding/neteq4/sync_buffer.h"

#include <algorithm>

#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"

namespace webrtc {

// next_index_ at the end leaves no future audio.
SyncBuffer::SyncBuffer(size_t channels, size_t length)
    : AudioMultiVector<int16_t>(channels, length), next_index_(length), end_timestamp_(0), dtmf_index_(0) {}

void SyncBuffer::PushBack(const AudioMultiVector<int16_t>& append_this) {
    const size_t samples_added = append_this.Size();
    AudioMultiVector<int16_t>::PushBack(append_this);
    AudioMultiVector<int16_t>::PopFront(samples_added);
    // Clamped at zero: next_index_ 10 becomes 0 after pushing 30 samples.
    next_index_ -= std::min(next_index_, samples_added);
    dtmf_index_ -= std::min(dtmf_index_, samples_added);
}

void SyncBuffer::InsertZerosAtIndex(size_t length, size_t position) {
    const size_t size = Size();
    position = std::min(position, size);
    // Size 100, position 90 and length 20 insert only 10 zeros.
    length = std::min(length, size - position);
    for (AudioVector<int16_t>* channel : channels_) {
        // Removing from the end first keeps the size unchanged.
        channel->PopBack(length);
        channel->InsertZerosAt(length, position);
    }
    if (next_index_ >= position) next_index_ = std::min(next_index_ + length, size);
    // Zero means no DTMF audio, so it is not moved.
    if (dtmf_index_ > 0 && dtmf_index_ >= position) dtmf_index_ = std::min(dtmf_index_ + length, size);
}

void SyncBuffer::ReplaceAtIndex(const AudioMultiVector<int16_t>& insert_this, size_t length, size_t position) {
    position = std::min(position, Size());
    length = std::min(length, Size() - position);
    AudioMultiVector<int16_t>::OverwriteAt(insert_this, length, position);
}

void SyncBuffer::ReplaceAtIndex(const AudioMultiVector<int16_t>& insert_this, size_t position) {
    ReplaceAtIndex(insert_this, insert_this.Size(), position);
}

size_t SyncBuffer::GetNextAudioInterleaved(size_t requested_len, int16_t* output) {
    NETEQ_CHECK(output);
    // With 80 future samples and 160 requested, 80 per channel are read and returned.
    const size_t samples = std::min(FutureLength(), requested_len);
    ReadInterleavedFromIndex(next_index_, samples, output);
    next_index_ += samples;
    return samples;
}

void SyncBuffer::Flush() {
    Zeros(Size());
    next_index_ = Size();
    end_timestamp_ = 0;
    dtmf_index_ = 0;
}

void SyncBuffer::set_next_index(size_t value) { next_index_ = std::min(value, Size()); }

void SyncBuffer::set_dtmf_index(size_t value) { dtmf_index_ = std::min(value, Size()); }

}  // namespace webrtc
