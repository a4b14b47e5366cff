// Opus packets made by libopus's encoder at 48 kHz, for the duration tests.
#ifndef TESTS_WEBRTC_MODULES_AUDIO_CODING_OPUS_PACKETS_H_
#define TESTS_WEBRTC_MODULES_AUDIO_CODING_OPUS_PACKETS_H_

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>
#include <opus/opus.h>

namespace audiotest {

class OpusPackets {
public:
    explicit OpusPackets(int channels) : channels_(channels) {
        int error = 0;
        encoder_ = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
        EXPECT_EQ(OPUS_OK, error);
    }
    ~OpusPackets() { opus_encoder_destroy(encoder_); }

    // One packet of samples_per_channel at 48 kHz (2.5 to 120 ms) of a saw tone.
    std::vector<uint8_t> Encode(int samples_per_channel) {
        std::vector<opus_int16> pcm(static_cast<size_t>(samples_per_channel * channels_));
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<opus_int16>((i * 611) % 16000 - 8000);
        std::vector<uint8_t> packet(4000);
        const int length =
            opus_encode(encoder_, pcm.data(), samples_per_channel, packet.data(), static_cast<opus_int32>(packet.size()));
        EXPECT_GT(length, 0);
        packet.resize(static_cast<size_t>(length > 0 ? length : 0));
        return packet;
    }

private:
    OpusPackets(const OpusPackets&) = delete;
    OpusPackets& operator=(const OpusPackets&) = delete;

    int channels_;
    OpusEncoder* encoder_;
};

}  // namespace audiotest

#endif  // TESTS_WEBRTC_MODULES_AUDIO_CODING_OPUS_PACKETS_H_
