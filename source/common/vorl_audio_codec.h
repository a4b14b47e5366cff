/*
 * vorl_audio_codec.h - the audio codecs the library knows: RTP clock, packet duration
 * and timestamp step per frame of each audio payload type. The media send stage takes
 * its timing from it; the real-time engine also reads the channel count and bit rate.
 */
#ifndef SOURCE_COMMON_VORL_AUDIO_CODEC_H
#define SOURCE_COMMON_VORL_AUDIO_CODEC_H

#include "source/os/vorl_types.h"

#define VORL_AUDIO_CODEC_ROWS 64
#define VORL_AUDIO_CODEC_NAME_LEN 32

typedef struct vorl_audio_codec_param {
    u32 media_type;
    char name[VORL_AUDIO_CODEC_NAME_LEN];
    s32 freq;     /* RTP ticks per millisecond */
    s32 channels;
    s32 rate;     /* bit/s */
    s32 pacms;    /* packet duration, ms */
    u32 pacts;    /* timestamp step per packet */
} vorl_audio_codec_param_t;

/* The rows in use, then one with media type 128 named "null", then zero rows. */
extern const vorl_audio_codec_param_t vorl_audio_codec_params[VORL_AUDIO_CODEC_ROWS];

/* The first row of `media_type` before the "null" row, or null when it has none. */
const vorl_audio_codec_param_t* vorl_find_audio_codec(u32 media_type);

#endif /* SOURCE_COMMON_VORL_AUDIO_CODEC_H */
