// Multi-channel 16-bit audio of fixed length with the play position (samples before
// next_index are history, from it on future audio), the RTP timestamp at the end of
// the buffer and the DTMF position.  Every push drops as many samples at the front.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_SYNC_BUFFER_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_SYNC_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include "webrtc/modules/audio_coding/neteq4/audio_multi_vector.h"

namespace webrtc {

class SyncBuffer : public AudioMultiVector<int16_t> {
public:
    // channels channels of length zeros, with nothing to play.
    SyncBuffer(size_t channels, size_t length);

    // Appends and drops as many samples at the front; positions move with the audio.
    void PushBack(const AudioMultiVector<int16_t>& append_this) override;
    // Inserts zeros at position and drops as many at the end.
    virtual void InsertZerosAtIndex(size_t length, size_t position);
    virtual void ReplaceAtIndex(const AudioMultiVector<int16_t>& insert_this, size_t length, size_t position);
    virtual void ReplaceAtIndex(const AudioMultiVector<int16_t>& insert_this, size_t position);

    size_t FutureLength() const { return Size() - next_index_; }
    void PushFrontZeros(size_t length) { InsertZerosAtIndex(length, 0); }
    // Reads up to requested_len future samples per channel, interleaved, and moves the
    // play position past them; returns the samples per channel read.
    size_t GetNextAudioInterleaved(size_t requested_len, int16_t* output);
    void IncreaseEndTimestamp(uint32_t increment) { end_timestamp_ += increment; }
    // Silence, nothing to play, timestamps and DTMF position cleared.
    void Flush();

    const AudioVector<int16_t>& Channel(size_t n) const { return *channels_[n]; }
    AudioVector<int16_t>& Channel(size_t n) { return *channels_[n]; }

    size_t next_index() const { return next_index_; }
    void set_next_index(size_t value);
    uint32_t end_timestamp() const { return end_timestamp_; }
    void set_end_timestamp(uint32_t value) { end_timestamp_ = value; }
    size_t dtmf_index() const { return dtmf_index_; }
    void set_dtmf_index(size_t value);

private:
    size_t next_index_;
    uint32_t end_timestamp_;
    size_t dtmf_index_;  // 0: no DTMF audio written
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_SYNC_BUFFER_H_
