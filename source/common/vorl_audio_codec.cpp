// The audio codec table.
#include "source/common/vorl_audio_codec.h"

#include "source/common/vorl_media_types.h"

// The columns are media type, name, RTP ticks per ms, channels, bit/s, packet ms and timestamp
// step. The step equals ticks per ms × packet ms; for pcma, 8 × 30 = 240. The rows after "null"
// are zero.
const vorl_audio_codec_param_t vorl_audio_codec_params[VORL_AUDIO_CODEC_ROWS] = {
    {VORL_MEDIA_PCMA, "pcma", 8, 0, 0, 30, 240},
    {VORL_MEDIA_PCMU, "pcmu", 8, 1, 64000, 30, 240},
    {VORL_MEDIA_G728, "g728", 8, 0, 0, 30, 240},
    {VORL_MEDIA_G722, "g722", 16, 0, 0, 36, 576},
    {VORL_MEDIA_G7221C, "g7221c", 32, 1, 24000, 20, 640},
    {VORL_MEDIA_MP3, "mp3", 32, 0, 0, 36, 1152},
    {VORL_MEDIA_G729, "g729", 8, 0, 0, 10, 80},
    {VORL_MEDIA_G719, "g719", 48, 0, 0, 20, 960},
    {VORL_MEDIA_OPUS, "opus", 48, 1, 56000, 20, 960},
    {VORL_MEDIA_AACLD, "ld", 32, 0, 0, 16, 512},
    {VORL_MEDIA_AACLC, "lc", 32, 0, 0, 32, 1024},
    {VORL_MEDIA_CNG, "cn", 16, 1, 0, 20, 320},
    {VORL_MEDIA_RED, "red", 48, 1, 0, 20, 960},
    {VORL_UNKNOW_MEDIA, "null", 0, 0, 0, 0, 0},
};

const vorl_audio_codec_param_t* vorl_find_audio_codec(u32 media_type) {
    for (const vorl_audio_codec_param_t& row : vorl_audio_codec_params) {
        // The search stops at the "null" row, so the zero rows after it are never compared.
        if (row.media_type == VORL_UNKNOW_MEDIA) break;
        if (row.media_type == media_type) return &row;
    }
    return nullptr;
}
