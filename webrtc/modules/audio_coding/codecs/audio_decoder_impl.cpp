#include "webrtc/modules/audio_coding/codecs/audio_decoder_impl.h"

#include <limits.h>

#include <opus/opus.h>

namespace webrtc {
namespace {

const int kOpusStreamRateHz = 48000;
const size_t kIlbc20MsBytes = 38;
const int kIlbc20MsSamples = 160;
const size_t kIlbc30MsBytes = 50;
const int kIlbc30MsSamples = 240;

int ClampDuration(size_t samples) { return samples > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(samples); }

}  // namespace

AudioDecoderSampleBased::AudioDecoderSampleBased(NetEqDecoder codec_type, int samples_per_unit, int bytes_per_unit,
                                                 int channels)
    : AudioDecoder(codec_type), samples_per_unit_(samples_per_unit), bytes_per_unit_(bytes_per_unit),
      channels_(channels) {}

int AudioDecoderSampleBased::PacketDuration(const uint8_t*, size_t encoded_len) const {
    const size_t units = encoded_len / static_cast<size_t>(bytes_per_unit_ * channels_);
    return ClampDuration(units * static_cast<size_t>(samples_per_unit_));
}

int AudioDecoderIlbc::PacketDuration(const uint8_t*, size_t encoded_len) const {
    if (encoded_len % kIlbc20MsBytes == 0) return ClampDuration(encoded_len / kIlbc20MsBytes * kIlbc20MsSamples);
    if (encoded_len % kIlbc30MsBytes == 0) return ClampDuration(encoded_len / kIlbc30MsBytes * kIlbc30MsSamples);
    return -1;
}

AudioDecoderOpus::AudioDecoderOpus(NetEqDecoder codec_type, int channels) : AudioDecoder(codec_type), decoder_(0) {
    int error = OPUS_OK;
    decoder_ = opus_decoder_create(kOpusStreamRateHz, channels, &error);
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
    return samples * 2 / 3;
}

}  // namespace webrtc
