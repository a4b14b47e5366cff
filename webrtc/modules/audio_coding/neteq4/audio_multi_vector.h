// Several channels of audio samples, all of one length.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_AUDIO_MULTI_VECTOR_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_AUDIO_MULTI_VECTOR_H_

#include <stddef.h>

#include <vector>

#include "webrtc/modules/audio_coding/neteq4/audio_vector.h"

namespace webrtc {

template <typename T>
class AudioMultiVector {
public:
    // N >= 1 channels, empty or of initial_size zeros.
    explicit AudioMultiVector(size_t N);
    AudioMultiVector(size_t N, size_t initial_size);
    virtual ~AudioMultiVector();

    virtual void Clear();
    // Every channel becomes length zeros.
    virtual void Zeros(size_t length);
    // Channel i into channel i of copy_to (which has at least as many channels).
    virtual void CopyFrom(AudioMultiVector<T>* copy_to) const;
    // Values k * N + c go to channel c; length must be a multiple of N.
    virtual void PushBackInterleaved(const T* append_this, size_t length);
    virtual void PushBack(const AudioMultiVector<T>& append_this);
    virtual void PushBackFromIndex(const AudioMultiVector<T>& append_this, size_t index);
    virtual void PopFront(size_t length);
    virtual void PopBack(size_t length);
    // Interleaved reads; they return the number of values written (samples x N).
    virtual size_t ReadInterleaved(size_t length, T* destination) const;
    virtual size_t ReadInterleavedFromIndex(size_t start_index, size_t length, T* destination) const;
    virtual size_t ReadInterleavedFromEnd(size_t length, T* destination) const;
    virtual void OverwriteAt(const AudioMultiVector<T>& insert_this, size_t length, size_t position);
    virtual void CrossFade(const AudioMultiVector<T>& append_this, size_t fade_length);
    virtual size_t Channels() const { return channels_.size(); }
    virtual size_t Size() const { return channels_[0]->Size(); }
    // Grows every channel with zeros to at least required_size; never shrinks.
    virtual void AssertSize(size_t required_size);
    virtual bool Empty() const { return Size() == 0; }

    const AudioVector<T>& operator[](size_t channel) const { return *channels_[channel]; }
    AudioVector<T>& operator[](size_t channel) { return *channels_[channel]; }

protected:
    std::vector<AudioVector<T>*> channels_;

private:
    AudioMultiVector(const AudioMultiVector&) = delete;
    AudioMultiVector& operator=(const AudioMultiVector&) = delete;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_AUDIO_MULTI_VECTOR_H_
