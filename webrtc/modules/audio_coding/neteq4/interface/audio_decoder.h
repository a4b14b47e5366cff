// The audio decoder layer as the receive buffers see it: the decoder types a payload
// type can be registered with, their sample rates, and a decoder object per type that
// answers how many samples a payload holds.  Nothing here decodes audio.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_INTERFACE_AUDIO_DECODER_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_INTERFACE_AUDIO_DECODER_H_

#include <stddef.h>
#include <stdint.h>

namespace webrtc {

enum NetEqDecoder {
    kDecoderPCMu = 0,
    kDecoderPCMa = 1,
    kDecoderPCMu_2ch = 2,
    kDecoderPCMa_2ch = 3,
    kDecoderILBC = 4,
    kDecoderISAC = 5,
    kDecoderISACswb = 6,
    kDecoderISACfb = 7,
    kDecoderPCM16B = 8,
    kDecoderPCM16Bwb = 9,
    kDecoderPCM16Bswb32kHz = 10,
    kDecoderPCM16Bswb48kHz = 11,
    kDecoderPCM16B_2ch = 12,
    kDecoderPCM16Bwb_2ch = 13,
    kDecoderPCM16Bswb32kHz_2ch = 14,
    kDecoderPCM16Bswb48kHz_2ch = 15,
    kDecoderPCM16B_5ch = 16,
    kDecoderG722 = 17,
    kDecoderG722_2ch = 18,
    kDecoderG722_crypt = 19,
    kDecoderRED = 20,
    kDecoderAVT = 21,
    kDecoderCNGnb = 22,
    kDecoderCNGwb = 23,
    kDecoderCNGswb32kHz = 24,
    kDecoderCNGswb48kHz = 25,
    kDecoderArbitrary = 26,
    kDecoderOpus = 27,
    kDecoderOpus_2ch = 28,
    kDecoderCELT_32 = 29,
    kDecoderCELT_32_2ch = 30,
};

class AudioDecoder {
public:
    explicit AudioDecoder(NetEqDecoder codec_type) : codec_type_(codec_type) {}
    virtual ~AudioDecoder() {}

    // Prepares the decoder for a new stream.  0, or -1 when it cannot.
    virtual int Init() = 0;
    // Samples per channel that the payload holds, at the decoder's sample rate
    // (CodecSampleRateHz); negative when the decoder cannot tell.
    virtual int PacketDuration(const uint8_t* encoded, size_t encoded_len) const = 0;

    NetEqDecoder codec_type() const { return codec_type_; }

    // Every type up to kDecoderOpus_2ch is supported; the CELT types are not.
    static bool CodecSupported(NetEqDecoder codec_type);
    // Sample rate the decoder type works at; -1 for RED, DTMF, arbitrary and
    // unsupported types.
    static int CodecSampleRateHz(NetEqDecoder codec_type);
    // A new decoder object owned by the caller, or null for types without one (RED,
    // DTMF, arbitrary, CELT).
    static AudioDecoder* CreateAudioDecoder(NetEqDecoder codec_type);

private:
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    const NetEqDecoder codec_type_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_INTERFACE_AUDIO_DECODER_H_
