/*
 * Answers whether NetEq knows a decoder type and at what sample rate, and builds a decoder object
 * for it. Every answer comes from one table with one entry per type, holding rate, family and
 * channel count. The family decides which decoder class CreateAudioDecoder constructs.
 */
#include "webrtc/modules/audio_coding/neteq4/interface/audio_decoder.h"

#include "webrtc/modules/audio_coding/codecs/audio_decoder_impl.h"

namespace webrtc {
namespace {

// The family picks the decoder class and, for the sample-based families, the samples-per-bytes
// ratio.
enum DecoderFamily {
    kFamilyNone,         // no decoder object (RED, DTMF, arbitrary, unsupported)
    kFamilyG711,         // one sample per byte
    kFamilyPcm16b,       // one sample per two bytes
    kFamilyG722,         // two samples per byte
    kFamilyIlbc,
    kFamilyIsac,
    kFamilyCng,
    kFamilyOpus,
};

// fs_hz is -1 for types without a fixed rate.
struct DecoderTypeInfo {
    NetEqDecoder type;
    int fs_hz;
    DecoderFamily family;
    int channels;
};

// Indexed by NetEqDecoder value.
constexpr DecoderTypeInfo kDecoderTypes[] = {
    {kDecoderPCMu, 8000, kFamilyG711, 1},
    {kDecoderPCMa, 8000, kFamilyG711, 1},
    {kDecoderPCMu_2ch, 8000, kFamilyG711, 2},
    {kDecoderPCMa_2ch, 8000, kFamilyG711, 2},
    {kDecoderILBC, 8000, kFamilyIlbc, 1},
    {kDecoderISAC, 16000, kFamilyIsac, 1},
    {kDecoderISACswb, 32000, kFamilyIsac, 1},
    {kDecoderISACfb, 32000, kFamilyIsac, 1},
    {kDecoderPCM16B, 8000, kFamilyPcm16b, 1},
    {kDecoderPCM16Bwb, 16000, kFamilyPcm16b, 1},
    {kDecoderPCM16Bswb32kHz, 32000, kFamilyPcm16b, 1},
    {kDecoderPCM16Bswb48kHz, 48000, kFamilyPcm16b, 1},
    {kDecoderPCM16B_2ch, 8000, kFamilyPcm16b, 2},
    {kDecoderPCM16Bwb_2ch, 16000, kFamilyPcm16b, 2},
    {kDecoderPCM16Bswb32kHz_2ch, 32000, kFamilyPcm16b, 2},
    {kDecoderPCM16Bswb48kHz_2ch, 48000, kFamilyPcm16b, 2},
    {kDecoderPCM16B_5ch, 8000, kFamilyPcm16b, 5},
    {kDecoderG722, 16000, kFamilyG722, 1},
    {kDecoderG722_2ch, 16000, kFamilyG722, 2},
    {kDecoderG722_crypt, 16000, kFamilyG722, 1},
    {kDecoderRED, -1, kFamilyNone, 1},
    {kDecoderAVT, -1, kFamilyNone, 1},
    {kDecoderCNGnb, 8000, kFamilyCng, 1},
    {kDecoderCNGwb, 16000, kFamilyCng, 1},
    {kDecoderCNGswb32kHz, 32000, kFamilyCng, 1},
    {kDecoderCNGswb48kHz, 32000, kFamilyCng, 1},
    {kDecoderArbitrary, -1, kFamilyNone, 1},
    {kDecoderOpus, 32000, kFamilyOpus, 1},
    {kDecoderOpus_2ch, 32000, kFamilyOpus, 2},
};
constexpr int kNumSupportedTypes = sizeof(kDecoderTypes) / sizeof(kDecoderTypes[0]);
// Together with TableInTypeOrder, this lets FindType index the table directly by enum value.
static_assert(kNumSupportedTypes == kDecoderOpus_2ch + 1, "one entry per supported decoder type");

constexpr bool TableInTypeOrder() {
    for (int i = 0; i < kNumSupportedTypes; ++i) {
        if (static_cast<int>(kDecoderTypes[i].type) != i) return false;
    }
    return true;
}
static_assert(TableInTypeOrder(), "entry i describes decoder type i");

// Returns null for values outside the table.
const DecoderTypeInfo* FindType(NetEqDecoder codec_type) {
    const int index = static_cast<int>(codec_type);
    if (index < 0 || index >= kNumSupportedTypes) return 0;
    return &kDecoderTypes[index];
}

}  // namespace

// True for every table entry, including RED, AVT and arbitrary types, for which CreateAudioDecoder
// returns null.
bool AudioDecoder::CodecSupported(NetEqDecoder codec_type) { return FindType(codec_type) != 0; }

// -1 both for unknown types and for entries without a rate.
int AudioDecoder::CodecSampleRateHz(NetEqDecoder codec_type) {
    const DecoderTypeInfo* info = FindType(codec_type);
    return info ? info->fs_hz : -1;
}

// Returns a newly allocated decoder, or null for an unknown type or a family without a decoder
// object.
AudioDecoder* AudioDecoder::CreateAudioDecoder(NetEqDecoder codec_type) {
    const DecoderTypeInfo* info = FindType(codec_type);
    if (!info) return 0;
    switch (info->family) {
    case kFamilyG711:
        // The two numbers follow the family's ratio from the enum: G.711 is 1 sample per 1 byte,
        // PCM16B is 1 per 2 and G.722 is 2 per 1.
        return new AudioDecoderSampleBased(codec_type, 1, 1, info->channels);
    case kFamilyPcm16b:
        return new AudioDecoderSampleBased(codec_type, 1, 2, info->channels);
    case kFamilyG722:
        // The encrypted variant is decoded as plain G.722 once decrypted.
        return new AudioDecoderSampleBased(codec_type == kDecoderG722_crypt ? kDecoderG722 : codec_type, 2, 1,
                                           info->channels);
    case kFamilyIlbc:
        return new AudioDecoderIlbc();
    case kFamilyIsac:
        return new AudioDecoderIsac(codec_type);
    case kFamilyCng:
        return new AudioDecoderCng(codec_type);
    case kFamilyOpus:
        return new AudioDecoderOpus(codec_type, info->channels);
    case kFamilyNone:
        break;
    }
    return 0;
}

}  // namespace webrtc
