/*
 * Stores one channel of samples in a std::vector and provides insert, remove, overwrite and
 * cross-fade operations. Positions past the end are clamped to the end, and pops are clamped to
 * the current size. CrossFade blends the tail of this vector into the head of another with Q14
 * weights.
 */
#include "webrtc/modules/audio_coding/neteq4/audio_vector.h"

#include <stdint.h>

#include <algorithm>

#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"

namespace webrtc {
namespace {

const int kUnity = 16384;  // weight 1.0 in Q14

// One faded sample: old weighted by alpha, new by the rest of 1.0 (Q14), rounded.
template <typename T>
T Blend(T old_sample, T new_sample, int alpha) {
    // The 64-bit sum keeps int32_t samples from overflowing, and adding kUnity / 2 rounds. With
    // alpha 8192 the result is the rounded average.
    const int64_t sum = int64_t{alpha} * old_sample + int64_t{kUnity - alpha} * new_sample + kUnity / 2;
    return static_cast<T>(sum >> 14);
}

template <>
double Blend<double>(double old_sample, double new_sample, int alpha) {
    // The double version divides exactly and does not round.
    return (alpha * old_sample + (kUnity - alpha) * new_sample) / kUnity;
}

}  // namespace

template <typename T>
void AudioVector<T>::Clear() {
    vector_.clear();
}

template <typename T>
void AudioVector<T>::CopyFrom(AudioVector<T>* copy_to) const {
    if (copy_to) copy_to->vector_ = vector_;
}

template <typename T>
void AudioVector<T>::PushFront(const AudioVector<T>& prepend_this) {
    vector_.insert(vector_.begin(), prepend_this.vector_.begin(), prepend_this.vector_.end());
}

template <typename T>
void AudioVector<T>::PushFront(const T* prepend_this, size_t length) {
    InsertAt(prepend_this, length, 0);
}

template <typename T>
void AudioVector<T>::PushBack(const AudioVector<T>& append_this) {
    vector_.insert(vector_.end(), append_this.vector_.begin(), append_this.vector_.end());
}

template <typename T>
void AudioVector<T>::PushBack(const T* append_this, size_t length) {
    vector_.insert(vector_.end(), append_this, append_this + length);
}

template <typename T>
void AudioVector<T>::PopFront(size_t length) {
    vector_.erase(vector_.begin(), vector_.begin() + std::min(length, vector_.size()));
}

template <typename T>
void AudioVector<T>::PopBack(size_t length) {
    // Popping more than the size leaves the vector empty.
    vector_.resize(vector_.size() - std::min(length, vector_.size()));
}

template <typename T>
void AudioVector<T>::Extend(size_t extra_length) {
    vector_.resize(vector_.size() + extra_length, T(0));
}

template <typename T>
void AudioVector<T>::InsertAt(const T* insert_this, size_t length, size_t position) {
    // A position past the end becomes an append.
    position = std::min(position, vector_.size());
    vector_.insert(vector_.begin() + position, insert_this, insert_this + length);
}

template <typename T>
void AudioVector<T>::InsertZerosAt(size_t length, size_t position) {
    position = std::min(position, vector_.size());
    vector_.insert(vector_.begin() + position, length, T(0));
}

template <typename T>
void AudioVector<T>::OverwriteAt(const T* insert_this, size_t length, size_t position) {
    position = std::min(position, vector_.size());
    // Values reaching past the end grow the vector, padding with zeros.
    if (position + length > vector_.size()) vector_.resize(position + length, T(0));
    std::copy(insert_this, insert_this + length, vector_.begin() + position);
}

template <typename T>
void AudioVector<T>::CrossFade(const AudioVector<T>& append_this, size_t fade_length) {
    NETEQ_CHECK(fade_length <= Size());
    NETEQ_CHECK(fade_length <= append_this.Size());
    const size_t position = Size() - fade_length;
    // Fade length 3 gives step 4096 and alphas 12288, 8192 and 4096, so the old weights are 0.75,
    // 0.5 and 0.25. The weight never reaches 1 or 0.
    const int step = kUnity / static_cast<int>(fade_length + 1);
    int alpha = kUnity;
    for (size_t i = 0; i < fade_length; ++i) {
        alpha -= step;
        vector_[position + i] = Blend(vector_[position + i], append_this[i], alpha);
    }
    // The rest of append_this, after the faded overlap, is appended unchanged.
    vector_.insert(vector_.end(), append_this.vector_.begin() + fade_length, append_this.vector_.end());
}

template class AudioVector<int16_t>;
template class AudioVector<int32_t>;
template class AudioVector<double>;

}  // namespace webrtc
