// Decoder objects of the audio decoder layer.  They answer the packet-duration query
// only: this library passes payloads on undecoded.
#ifndef WEBRTC_MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_IMPL_H_
#define WEBRTC_MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_IMPL_H_

#include "webrtc/modules/audio_coding/neteq4/interface/audio_decoder.h"

struct OpusDecoder;

namespace webrtc {

// Codecs whose payload is a fixed number of samples per byte: G.711 (one sample per
// byte), PCM16B (one per two bytes), G.722 (two per byte), interleaved over channels.
class AudioDecoderSampleBased : public AudioDecoder {
public:
    AudioDecoderSampleBased(NetEqDecoder codec_type, int samples_per_unit, int bytes_per_unit, int channels);

    int Init() override { return 0; }
    int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;

private:
    const int samples_per_unit_;
    const int bytes_per_unit_;
    const int channels_;
};

// iLBC: 38-byte frames of 20 ms (160 samples) or 50-byte frames of 30 ms (240).
struct IlbcFrameSize {
    int bytes;
    int samples;
};
// The frame size a payload of encoded_len bytes is cut into (20 ms tried first); null
// when neither size divides it.  Signed: the splitter passes its packets' int lengths.
const IlbcFrameSize* IlbcFrameSizeOf(int64_t encoded_len);

class AudioDecoderIlbc : public AudioDecoder {
public:
    AudioDecoderIlbc() : AudioDecoder(kDecoderILBC) {}

    int Init() override { return 0; }
    int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
};

// iSAC frames carry their length inside the coded bit stream: unknown without decoding.
class AudioDecoderIsac : public AudioDecoder {
public:
    explicit AudioDecoderIsac(NetEqDecoder codec_type) : AudioDecoder(codec_type) {}

    int Init() override { return 0; }
    int PacketDuration(const uint8_t*, size_t) const override { return -1; }
};

// Comfort noise: a SID payload updates noise parameters and holds no samples itself.
class AudioDecoderCng : public AudioDecoder {
public:
    explicit AudioDecoderCng(NetEqDecoder codec_type) : AudioDecoder(codec_type) {}

    int Init() override { return 0; }
    int PacketDuration(const uint8_t*, size_t) const override { return 0; }
};

// Opus through libopus.  The stream runs at 48 kHz; durations are given at the 32 kHz
// this decoder type reports as its rate (two thirds of the 48 kHz count).
class AudioDecoderOpus : public AudioDecoder {
public:
    AudioDecoderOpus(NetEqDecoder codec_type, int channels);
    ~AudioDecoderOpus() override;

    // Resets the libopus decoder state; -1 when libopus could not create one.
    int Init() override;
    int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;

private:
    OpusDecoder* decoder_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_CODECS_AUDIO_DECODER_IMPL_H_
