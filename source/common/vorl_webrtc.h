/*
 * vorl_webrtc.h - the process-wide holder of the real-time engine: the video and voice
 * engines, started on the first channel that needs them together with the engine trace,
 * and two maps (video, audio) from an instance handle to the engine channel serving it.
 *
 * The media stage and the packetizer of one instance share that channel. Whoever starts
 * first creates it (the second create finds it and is harmless); each user then takes a
 * counted reference with get and gives it back with put, and the put of the last
 * reference stops and deletes the channel. Teardown disables the entry (no new
 * references), makes every holder put its reference and polls the destroyed query.
 *
 * Lock order: a caller's own locks, then the holder's lock, then the engine channel's.
 * Defined in the core; declared here so that the layers below it reach it.
 */
#ifndef SOURCE_COMMON_VORL_WEBRTC_H
#define SOURCE_COMMON_VORL_WEBRTC_H

#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

namespace webrtc {
class VorlVie;
class VorlVoe;
class VorlVic;
class VorlVoc;
}  // namespace webrtc

/* Entries per map: every handle the handle table hands out. */
#define VORL_WEBRTC_MAX_CHANNELS 4200
/* Engine ids of the two engines. */
#define VORL_WEBRTC_VIE_ID 0
#define VORL_WEBRTC_VOE_ID 1
/* The engine trace's start-up level filter: warning, error, critical, health info. */
#define VORL_WEBRTC_TRACE_LEVELS 78
/* Id of the lines the library's log adds to the engine trace: engine 2, channel 0. */
#define VORL_WEBRTC_PRINT_ID 0x20000

/* One handle's channel of one kind. */
typedef struct channel_map {
    s32 webrtc_channel_id; /* engine channel id; -1: no channel */
    bool send;             /* created as a sender */
    bool disable;          /* no new references */
    s32 sync_with;         /* lip-sync partner's handle in the other map; -1: none */
    vorl_atomic_t ref;     /* references handed out and not yet given back */
    void* channel;         /* VorlVic* in the video map, VorlVoc* in the audio map */
} channel_map;

typedef struct webrtc_wrapper {
    webrtc::VorlVie* video_engine;
    s32 vie_id;
    channel_map video_channels[VORL_WEBRTC_MAX_CHANNELS];
    webrtc::VorlVoe* audio_engine;
    s32 voe_id;
    channel_map audio_channels[VORL_WEBRTC_MAX_CHANNELS];
    vorl_rwlock_t* lock;  /* both maps */
    vorl_atomic_t initted; /* 0 not started, 2 starting, 1 started */
} webrtc_wrapper;

/* The holder; all zero until the first channel starts the engine. */
extern webrtc_wrapper vorl_webrtc;

/* Creates the handle's channel, starting the engine and its trace first when needed:
 * VORL_OK; VORL_EPARAM for a handle outside 0..4199; 1 when the engine cannot start;
 * VORL_EUNDEF when the engine refuses a channel; VORL_ECONFLICT when another caller
 * filled the entry meanwhile. An entry that holds a channel already is left alone:
 * VORL_OK for a sender, VORL_EBUSY for a receiver; no reference is taken either way. */
s32 vorl_create_audio_channel(s32 handle, BOOL32 send);
s32 vorl_create_video_channel(s32 handle, BOOL32 send);
/* The channel with one more reference, or null (bad handle, not started, no channel,
 * disabled). */
webrtc::VorlVoc* vorl_get_audio_channel(s32 handle);
webrtc::VorlVic* vorl_get_video_channel(s32 handle);
/* Gives a reference back; the last one unbinds lip sync, stops, closes and deletes the
 * channel. VORL_EPARAM, VORL_ENOTINITED (not started, no channel), else VORL_OK. The
 * destroy operations are the same. */
s32 vorl_put_audio_channel(s32 handle);
s32 vorl_put_video_channel(s32 handle);
s32 vorl_destroy_audio_channel(s32 handle);
s32 vorl_destroy_video_channel(s32 handle);
/* Wakes a thread blocked in the channel's frame extraction; references stay. VORL_OK,
 * VORL_EPARAM, VORL_ENOTINITED, or VORL_EUNDEF when the channel refused. */
s32 vorl_abort_audio_channel(s32 handle);
s32 vorl_abort_video_channel(s32 handle);
/* Blocks new references; those handed out stay valid. VORL_OK (also when disabled
 * already), VORL_EPARAM, VORL_ENOTINITED. */
s32 vorl_disable_audio_channel(s32 handle);
s32 vorl_disable_video_channel(s32 handle);
/* *disabled = the entry's disable flag; VORL_ENOTINITED without a channel. */
s32 vorl_audio_channel_disabled(s32 handle, BOOL32* disabled);
s32 vorl_video_channel_disabled(s32 handle, BOOL32* disabled);
/* *destroyed = 1 when the entry holds no channel; VORL_EPARAM for a bad handle or a null
 * pointer, VORL_ENOTINITED before the start. */
s32 vorl_audio_channel_destroyed(s32 handle, BOOL32* destroyed);
s32 vorl_video_channel_destroyed(s32 handle, BOOL32* destroyed);
/* The engines once started, else null. */
webrtc::VorlVoe* vorl_audio_engine(void);
webrtc::VorlVie* vorl_video_engine(void);

/* Registers an audio payload type from the codec table on the channel (send or
 * receive): VORL_ENOTSUPP for a type without a row, VORL_ENOTINITED without a channel,
 * VORL_EUNDEF when the channel refuses. The _ex form takes the peer's timestamp step per
 * packet (0: the table's packet time). */
s32 webrtc_set_audio_ptype(s32 handle, u32 media_type, BOOL32 send);
s32 webrtc_set_audio_ptype_ex(s32 handle, u32 media_type, BOOL32 send, u32 pacts);
/* 106 (H.264) or 108 (H.265); VORL_ENOTSUPP for any other type. */
s32 webrtc_set_video_ptype(s32 handle, u32 media_type, BOOL32 send);
/* Binds the receive channels of a video and an audio handle for lip sync, or, with -1 for
 * one of them, unbinds the other. VORL_ENOTINITED, VORL_EPARAM, VORL_ECONFLICT (the audio
 * channel is bound to another video), VORL_EUNDEF (the engine refused). */
s32 webrtc_avsync_channels(s32 video_handle, s32 audio_handle);

/* Console command effects. qvwc: lists the channels (0 both maps, 1 audio, 2 video).
 * qvwd: trace destinations (1 file, 2 console). qvwt: empties the trace file. qvwl: id
 * filter (a negative engine or channel: every id) and level filter. qvwg: the channel
 * constants into the trace. */
s32 qvwc(u32 print_flag);
s32 qvwd(s32 trace_dst);
s32 qvwt(void);
s32 qvwl(s32 engine, s32 channel, u32 level);
s32 qvwg(void);

/* For tests: makers of the two engines used by the next start (null: the real ones);
 * a maker that returns null makes the start fail. */
typedef webrtc::VorlVie* (*vorl_webrtc_vie_maker_t)(s32 engine_id);
typedef webrtc::VorlVoe* (*vorl_webrtc_voe_maker_t)(s32 engine_id);
void vorl_webrtc_set_engine_makers(vorl_webrtc_vie_maker_t vie, vorl_webrtc_voe_maker_t voe);
/* For tests: deletes every channel and both engines and returns the holder to "not
 * started", so that a test sees a first start whatever ran before it in the process.
 * The caller makes sure nothing uses the engine meanwhile. */
void vorl_webrtc_reset(void);

#endif /* SOURCE_COMMON_VORL_WEBRTC_H */
