/*
 * vorl_frame.h - the media frame record that crosses the library's interface, and the
 * frame pools it comes from. A pooled frame is one block: the 152-byte record followed
 * by its payload. Frames whose record and payload exceed 20480 bytes come from the heap
 * in the same layout. The block remembers its own size class, so returning a frame
 * never depends on the caller-writable `data_size`.
 */
#ifndef SOURCE_COMMON_VORL_FRAME_H
#define SOURCE_COMMON_VORL_FRAME_H

#include "source/common/vorl_mem_pool.h"
#include "source/os/vorl_types.h"

#define VORL_FRAME_RECORD_SIZE 152
#define VORL_FRAME_POOL_MAX 20480 /* largest pooled frame, record included */
#define VORL_FRAME_LEVELS 4
#define VORL_FRAME_LEVEL_LIMIT 64 /* requested blocks per level of the process pool */
#define VORL_FRAME_ENTRY_LIMIT 1  /* requested blocks of an instance's pool */

typedef struct vorl_frame_video_param {
    BOOL32 key_frame;
    BOOL32 complete; /* on receive: assembled without gaps */
    u16 width;
    u16 height;
    BOOL32 high_profile;
} vorl_frame_video_param_t;

typedef struct vorl_frame_audio_param {
    BOOL32 include_audio_level;
    BOOL32 V; /* voice activity */
    u8 audio_level;
    u8 audio_mode;
    s32 pacms; /* packet duration in milliseconds */
} vorl_frame_audio_param_t;

typedef struct vorl_frame {
    u32 media_type;
    u32 source_id;
    u64 capture_ms;
    u32 capture_ts;
    u32 capture_ts_raw;
    u32 frame_id;
    u32 data_size;
    u32 data_prelen;
    u32 aux_media_offset[2];
    union {
        vorl_frame_video_param_t video;
        vorl_frame_audio_param_t audio;
    } param;
    s32 media_info_offset[16];
    BOOL32 ext_mem; /* the payload lies in the application's memory */
    u8* data;
    BOOL32 csum_valid;
    BOOL32 has_csum;
    u16 csum;
} vorl_frame_t;

#ifdef __cplusplus
static_assert(sizeof(vorl_frame_t) == VORL_FRAME_RECORD_SIZE, "frame record size");
static_assert(sizeof(((vorl_frame_t*)0)->param) == 16, "frame parameters");
#endif

typedef vorl_mem_pool_t vorl_frame_pool_t;

/* Size classes of the process frame pool: 1..200, ..2048, ..10240, ..20480 -> 0..3;
 * -1 (with the error trace) otherwise. */
s32 frame_size_to_index(s32 size);
/* An instance's one-level frame pool: 1..20480 -> 0, -1 otherwise. */
s32 entry_frame_size_to_index(s32 size);
/* Sets up an instance's frame pool: one level of 20480-byte blocks, one requested.
 * VORL_EPARAM for null. */
s32 frame_init_entry_pool(vorl_frame_pool_t* pool);
/* Sets up the process frame pool: four levels of 200, 2048, 10240 and 20480 bytes,
 * 64 blocks requested each (80, 65, 65, 65 after rounding to whole units). */
s32 frame_init_pool(vorl_frame_pool_t* pool);

VORL_EXTERN_C_BEGIN
/* A frame with `frame_size` payload bytes behind its zeroed record, or null. Size 0
 * gives a record alone with ext_mem set and data null. */
VORL_API vorl_frame_t* vorl_get_frame(vorl_frame_pool_t* pool, s32 frame_size);
/* Returns a frame to where it came from; VORL_EPARAM for null or a pointer that is not
 * a frame handed out (refused with a log line). */
VORL_API s32 vorl_put_frame(vorl_frame_t* frame);
VORL_EXTERN_C_END

#endif /* SOURCE_COMMON_VORL_FRAME_H */
