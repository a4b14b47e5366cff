/*
 * vorl_media_impls.h - the media implementations the library registers itself: the
 * dynamic one, which holds a stage until its payload type is known, the real-time one
 * over the engine channels, and the legacy one over the legacy frame sender and receiver.
 */
#ifndef SOURCE_MEDIA_VORL_MEDIA_IMPLS_H
#define SOURCE_MEDIA_VORL_MEDIA_IMPLS_H

#include <stddef.h>
#include <stdint.h>

#include "source/media/vorl_media.h"

/* One implementation's start-up as the registry runs it: its name in the failure line
 * "init <name> media failed with <code>" and the function that registers it. */
typedef struct media_impl_init {
    const char* name;
    s32 (*init)(void);
} media_impl_init_t;
/* Runs the start-ups in order; the first failure is printed and ends the run with its
 * code. vorl_init_media runs the library's three: dynamic, webrtc, zav. */
s32 media_run_impl_inits(const media_impl_init_t* steps, size_t count);

/* "DYN_MEDIA": accepts only VORL_DYNAMIC_MEDIA. Registered first, so tried last. */
s32 dyn_media_init(void);

/* "WEBRTC_MEDIA": the real-time types (is_webrtc_support_media_type); also reads the
 * extraction version from VORL_AJ_VER. */
s32 webrtc_media_init(void);

/* "zav_media_impl": registers the template and starts the RTCP thread "zav_rtcp_proces"
 * (once; it runs until the process ends). */
s32 zav_media_init(void);
/* A payload type below 128 of the legacy video or audio set. */
BOOL32 is_zav_support_media_type(u32 type);
/* One pass of the RTCP thread: the RTCP timer of every started legacy sender and
 * receiver. */
void zav_media_rtcp_pass(void);
/* A payload type of the real-time set: video 106, 108; audio 0, 98, 100, 120, 127. */
static inline BOOL32 is_webrtc_support_media_type(u32 type) {
    switch (type & 0xffffu) {
    case 0: case 98: case 100: case 106: case 108: case 120: case 127:
        return TRUE;
    default:
        return FALSE;
    }
}
#ifdef __cplusplus
namespace zav {
struct tagFrameHdr;
}
/* A frame completed by a legacy receiver whose context is the stage's record: copied
 * into a frame of the instance and handed up the stage's recv_to link (after media_recv
 * has released the stage's lock when it runs inside one). Bit 31 of the size marks an
 * incomplete frame. */
void zav_media_frame_cb(zav::tagFrameHdr* header, uintptr_t context);
#endif
/* Provided by the core: the receive payload type the instance owning `media` records
 * (128 without one), and a frame of that instance's pool (null without one). */
u32 media_entry_recv_ptype(vorl_media_t* media);
vorl_frame_t* media_entry_frame(vorl_media_t* media, s32 size);

#endif /* SOURCE_MEDIA_VORL_MEDIA_IMPLS_H */
