/*
 * Holds one AudioVector per channel and applies each operation to all channels, keeping them the
 * same length. Interleaved input is split into channels on push, and reads put it back together.
 * The object owns its channel vectors and deletes them on destruction. Calls that take a second
 * multi-vector check that the channel counts match.
 */
#include "webrtc/modules/audio_coding/neteq4/audio_multi_vector.h"

#include <stdint.h>

#include <algorithm>

#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"

namespace webrtc {

template <typename T>
AudioMultiVector<T>::AudioMultiVector(size_t N) : AudioMultiVector(N, 0) {}

template <typename T>
AudioMultiVector<T>::AudioMultiVector(size_t N, size_t initial_size) {
    // At least one channel, because Size() reads channel 0.
    NETEQ_CHECK(N > 0);
    for (size_t n = 0; n < N; ++n) channels_.push_back(new AudioVector<T>(initial_size));
}

template <typename T>
AudioMultiVector<T>::~AudioMultiVector() {
    for (AudioVector<T>* channel : channels_) delete channel;
}

template <typename T>
void AudioMultiVector<T>::Clear() {
    for (AudioVector<T>* channel : channels_) channel->Clear();
}

template <typename T>
void AudioMultiVector<T>::Zeros(size_t length) {
    for (AudioVector<T>* channel : channels_) {
        channel->Clear();
        channel->Extend(length);
    }
}

template <typename T>
void AudioMultiVector<T>::CopyFrom(AudioMultiVector<T>* copy_to) const {
    if (!copy_to) return;
    // Loops over this object's channel count, so copy_to must have at least that many channels.
    for (size_t i = 0; i < Channels(); ++i) channels_[i]->CopyFrom(&(*copy_to)[i]);
}

template <typename T>
void AudioMultiVector<T>::PushBackInterleaved(const T* append_this, size_t length) {
    // Two channels and length 6 give 3 samples per channel. Channel 0 gets values 0, 2 and 4.
    NETEQ_CHECK(length % Channels() == 0);
    const size_t N = Channels();
    const size_t samples = length / N;
    // One scratch buffer serves every channel in turn.
    std::vector<T> deinterleaved(samples);
    for (size_t c = 0; c < N; ++c) {
        for (size_t k = 0; k < samples; ++k) deinterleaved[k] = append_this[k * N + c];
        channels_[c]->PushBack(deinterleaved.data(), samples);
    }
}

template <typename T>
void AudioMultiVector<T>::PushBack(const AudioMultiVector<T>& append_this) {
    NETEQ_CHECK(Channels() == append_this.Channels());
    for (size_t i = 0; i < Channels(); ++i) channels_[i]->PushBack(append_this[i]);
}

template <typename T>
void AudioMultiVector<T>::PushBackFromIndex(const AudioMultiVector<T>& append_this, size_t index) {
    NETEQ_CHECK(Channels() == append_this.Channels());
    // The index must be inside the source, so an empty source fails the check.
    NETEQ_CHECK(index < append_this.Size());
    const size_t length = append_this.Size() - index;
    for (size_t i = 0; i < Channels(); ++i) channels_[i]->PushBack(&append_this[i][index], length);
}

template <typename T>
void AudioMultiVector<T>::PopFront(size_t length) {
    for (AudioVector<T>* channel : channels_) channel->PopFront(length);
}

template <typename T>
void AudioMultiVector<T>::PopBack(size_t length) {
    for (AudioVector<T>* channel : channels_) channel->PopBack(length);
}

template <typename T>
size_t AudioMultiVector<T>::ReadInterleaved(size_t length, T* destination) const {
    return ReadInterleavedFromIndex(0, length, destination);
}

template <typename T>
size_t AudioMultiVector<T>::ReadInterleavedFromIndex(size_t start_index, size_t length, T* destination) const {
    // Null destination writes nothing and returns 0.
    if (!destination) return 0;
    NETEQ_CHECK(start_index <= Size());
    // Clamped to the available samples: Size 10, start 8, length 5 reads 2 samples and returns 2 *
    // N.
    length = std::min(length, Size() - start_index);
    const size_t N = Channels();
    for (size_t k = 0; k < length; ++k) {
        for (size_t c = 0; c < N; ++c) destination[k * N + c] = (*channels_[c])[start_index + k];
    }
    return length * N;
}

template <typename T>
size_t AudioMultiVector<T>::ReadInterleavedFromEnd(size_t length, T* destination) const {
    length = std::min(length, Size());
    return ReadInterleavedFromIndex(Size() - length, length, destination);
}

template <typename T>
void AudioMultiVector<T>::OverwriteAt(const AudioMultiVector<T>& insert_this, size_t length, size_t position) {
    NETEQ_CHECK(Channels() == insert_this.Channels());
    NETEQ_CHECK(length <= insert_this.Size());
    // Returning here avoids taking &insert_this[i][0] on an empty channel.
    if (length == 0) return;
    for (size_t i = 0; i < Channels(); ++i) channels_[i]->OverwriteAt(&insert_this[i][0], length, position);
}

template <typename T>
void AudioMultiVector<T>::CrossFade(const AudioMultiVector<T>& append_this, size_t fade_length) {
    NETEQ_CHECK(Channels() == append_this.Channels());
    for (size_t i = 0; i < Channels(); ++i) channels_[i]->CrossFade(append_this[i], fade_length);
}

template <typename T>
void AudioMultiVector<T>::AssertSize(size_t required_size) {
    if (Size() >= required_size) return;
    // Each channel grows by its own shortfall.
    for (AudioVector<T>* channel : channels_) channel->Extend(required_size - channel->Size());
}

// Only these three sample types are instantiated.
template class AudioMultiVector<int16_t>;
template class AudioMultiVector<int32_t>;
template class AudioMultiVector<double>;

}  // namespace webrtc
