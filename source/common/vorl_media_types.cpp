// The sets of video and audio payload types.
#include "source/common/vorl_media_types.h"

#include <string.h>

// Word type / 32, bit type % 32: payload type 107 sets bit 11 of word 3.
u32 vorl_video_type_mask[8];
u32 vorl_audio_type_mask[8];

namespace {

const u32 kVideoTypes[] = {VORL_MEDIA_H264, VORL_MEDIA_H265, VORL_MEDIA_H261, VORL_MEDIA_MPEG2,
                           VORL_MEDIA_H263, VORL_MEDIA_MPEG4, VORL_MEDIA_H263PLUS, VORL_MEDIA_FEC};
const u32 kAudioTypes[] = {VORL_MEDIA_PCMU, VORL_MEDIA_G7221C, VORL_MEDIA_CNG,  VORL_MEDIA_OPUS,  VORL_MEDIA_RED,
                           VORL_MEDIA_G721, VORL_MEDIA_G7231,  VORL_MEDIA_PCMA, VORL_MEDIA_G722,  VORL_MEDIA_G728,
                           VORL_MEDIA_G729, VORL_MEDIA_MP3,    VORL_MEDIA_G719, VORL_MEDIA_AACLC, VORL_MEDIA_AACLD};

void enter_types(u32* set, const u32* types, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Only the low 16 bits name the payload type, and types above VORL_MEDIA_MAX_PTYPE (127)
        // are skipped, so no index passes word 3 even though each set holds 8 words.
        u32 type = types[i] & 0xFFFFu;
        if (type <= VORL_MEDIA_MAX_PTYPE) set[type / 32] |= 1u << (type % 32);
    }
}

}  // namespace

void vorl_init_media_type_sets(void) {
    // Cleared first, so a repeated call leaves exactly the listed types and nothing entered
    // before.
    memset(vorl_video_type_mask, 0, sizeof vorl_video_type_mask);
    memset(vorl_audio_type_mask, 0, sizeof vorl_audio_type_mask);
    enter_types(vorl_video_type_mask, kVideoTypes, sizeof kVideoTypes / sizeof kVideoTypes[0]);
    enter_types(vorl_audio_type_mask, kAudioTypes, sizeof kAudioTypes / sizeof kAudioTypes[0]);
}
