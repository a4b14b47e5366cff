/*
 * Answers how many samples an encoded payload holds, for each decoder type. Sample-based codecs
 * divide the byte length by bytes per unit times channels, iLBC picks the frame size that divides
 * the length, and Opus asks libopus and rescales its count. Any count that is unknown or above
 * INT_MAX comes back as -1.
 */
#include "webrtc/modules/audio_coding/codecs/audio_decoder_impl.h"

#include <limits.h>

#include <opus/opus.h>

namespace webrtc {
namespace {

const int kOpusStreamRateHz = 48000;
const IlbcFrameSize kIlbcFrameSizes[] = {{38, 160}, {50, 240}};

// Keeps the count within int: larger sizes answer -1 rather than wrapping.
int ClampDuration(size_t samples) { return samples > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(samples); }

}  // namespace

AudioDecoderSampleBased::AudioDecoderSampleBased(NetEqDecoder codec_type, int samples_per_unit, int bytes_per_unit,
                                                 int channels)
    : AudioDecoder(codec_type), samples_per_unit_(samples_per_unit), bytes_per_unit_(bytes_per_unit),
      channels_(channels) {}

int AudioDecoderSampleBased::PacketDuration(const uint8_t*, size_t encoded_len) const {
    // Example: PCM16B stereo, 640 bytes / (2 * 2) = 160 units, so 160 samples; leftover bytes are
    // dropped by the integer division.
    const size_t units = encoded_len / static_cast<size_t>(bytes_per_unit_ * channels_);
    return ClampDuration(units * static_cast<size_t>(samples_per_unit_));
}

const IlbcFrameSize* IlbcFrameSizeOf(int64_t encoded_len) {
    for (const IlbcFrameSize& size : kIlbcFrameSizes) {
        // The first match wins: 1900 bytes divides by both 38 and 50, giving 50 frames of 160, so
        // 8000 samples.
        if (encoded_len % size.bytes == 0) return &size;
    }
    return 0;
}

int AudioDecoderIlbc::PacketDuration(const uint8_t*, size_t encoded_len) const {
    const IlbcFrameSize* size = IlbcFrameSizeOf(static_cast<int64_t>(encoded_len));
    if (!size) return -1;
    return ClampDuration(encoded_len / static_cast<size_t>(size->bytes) * static_cast<size_t>(size->samples));
}

AudioDecoderOpus::AudioDecoderOpus(NetEqDecoder codec_type, int channels) : AudioDecoder(codec_type), decoder_(0) {
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(kOpusStreamRateHz, channels, &error);
    // A null decoder makes Init and PacketDuration answer -1.
    if (error != OPUS_OK) decoder_ = 0;
}

AudioDecoderOpus::~AudioDecoderOpus() { opus_decoder_destroy(decoder_); }

int AudioDecoderOpus::Init() {
    if (!decoder_) return -1;
    return opus_decoder_ctl(decoder_, OPUS_RESET_STATE) == OPUS_OK ? 0 : -1;
}

int AudioDecoderOpus::PacketDuration(const uint8_t* encoded, size_t encoded_len) const {
    if (!decoder_ || !encoded || encoded_len == 0 || encoded_len > static_cast<size_t>(INT_MAX)) return -1;
    const int samples = opus_decoder_get_nb_samples(decoder_, encoded, static_cast<opus_int32>(encoded_len));
    if (samples < 0) return -1;
    // Example: 960 samples at 48 kHz (20 ms) gives 640.
    return samples * 2 / 3;
}

}  // namespace webrtc
