// One channel of audio samples in a growable array.  Positions past the end are capped
// where the operations say so.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_AUDIO_VECTOR_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_AUDIO_VECTOR_H_

#include <stddef.h>

#include <vector>

namespace webrtc {

template <typename T>
class AudioVector {
public:
    AudioVector() {}
    explicit AudioVector(size_t initial_size) : vector_(initial_size, T(0)) {}
    virtual ~AudioVector() {}

    virtual void Clear();
    // copy_to becomes an exact copy; nothing happens for null.
    virtual void CopyFrom(AudioVector<T>* copy_to) const;
    virtual void PushFront(const AudioVector<T>& prepend_this);
    virtual void PushFront(const T* prepend_this, size_t length);
    virtual void PushBack(const AudioVector<T>& append_this);
    virtual void PushBack(const T* append_this, size_t length);
    virtual void PopFront(size_t length);
    virtual void PopBack(size_t length);
    // Appends extra_length zeros.
    virtual void Extend(size_t extra_length);
    virtual void InsertAt(const T* insert_this, size_t length, size_t position);
    virtual void InsertZerosAt(size_t length, size_t position);
    // Grows with zeros when the values reach past the end.
    virtual void OverwriteAt(const T* insert_this, size_t length, size_t position);
    // Joins append_this to the end with a linear fade over fade_length samples.
    virtual void CrossFade(const AudioVector<T>& append_this, size_t fade_length);
    virtual size_t Size() const { return vector_.size(); }
    virtual bool Empty() const { return vector_.empty(); }

    const T& operator[](size_t index) const { return vector_[index]; }
    T& operator[](size_t index) { return vector_[index]; }

private:
    AudioVector(const AudioVector&) = delete;
    AudioVector& operator=(const AudioVector&) = delete;

    std::vector<T> vector_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_AUDIO_VECTOR_H_
