/*
 * vorl_media_types.h - media (RTP payload) types and the process-wide sets of video and
 * audio types, 256-bit sets indexed by payload type.
 */
#ifndef SOURCE_COMMON_VORL_MEDIA_TYPES_H
#define SOURCE_COMMON_VORL_MEDIA_TYPES_H

#include "source/os/vorl_types.h"

enum {
    VORL_MEDIA_PCMU = 0,
    VORL_MEDIA_G721 = 2,
    VORL_MEDIA_G7231 = 4,
    VORL_MEDIA_ADPCM = 5,
    VORL_MEDIA_PCMA = 8,
    VORL_MEDIA_G722 = 9,
    VORL_MEDIA_G728 = 15,
    VORL_MEDIA_G729 = 18,
    VORL_MEDIA_H261 = 31,
    VORL_MEDIA_MPEG2 = 33,
    VORL_MEDIA_H262 = 33,
    VORL_MEDIA_H263 = 34,
    VORL_MEDIA_VC1 = 50,
    VORL_MEDIA_IBLC = 53,
    VORL_MEDIA_ISAC = 54,
    VORL_MEDIA_MP3 = 96,
    VORL_MEDIA_MPEG4 = 97,
    VORL_MEDIA_G7221C = 98,
    VORL_MEDIA_G719 = 99,
    VORL_MEDIA_CNG = 100,
    VORL_MEDIA_H263PLUS = 101,
    VORL_MEDIA_AACLC = 102,
    VORL_MEDIA_AACLD = 103,
    VORL_MEDIA_H264 = 106,
    VORL_MEDIA_FEC = 107,
    VORL_MEDIA_H265 = 108,
    VORL_MEDIA_OPUS = 120,
    VORL_MEDIA_ALFEC = 124,
    VORL_MEDIA_RED = 127,
    VORL_MEDIA_MAX_PTYPE = 127,
    VORL_UNKNOW_MEDIA = 128,
    VORL_MEDIA_ANY = 254,
    VORL_DYNAMIC_MEDIA = 255,
};

/* Bit (type % 32) of word (type / 32) is set for the types of that kind. */
extern u32 vorl_video_type_mask[8];
extern u32 vorl_audio_type_mask[8];

/* Clears both sets and enters the video and audio payload types of the library (only
 * types up to 127). The start-up calls it once. */
void vorl_init_media_type_sets(void);

static inline BOOL32 vorl_is_video_type(u8 type) { return (vorl_video_type_mask[type / 32] >> (type % 32)) & 1u; }
static inline BOOL32 vorl_is_audio_type(u8 type) { return (vorl_audio_type_mask[type / 32] >> (type % 32)) & 1u; }

#endif /* SOURCE_COMMON_VORL_MEDIA_TYPES_H */
