/*
 * webrtc_media.h - "WEBRTC_MEDIA": the media stage of the real-time payload types over
 * the engine channel of its handle (reached through the engine holder). The send half
 * hands each frame to the channel; the receive half takes due frames out of the
 * channel's jitter buffer under one of two anti-jitter versions:
 *  - 11 (default): the channel decides what is due (FrameForDecoding, GetAudio), waited
 *    for with the stage's lock released;
 *  - 10: the decision is taken here (a buffer of decodable video frames with a force
 *    deadline for incomplete ones; audio kept 10 packets deep and paced by timestamp).
 * Received packets reach the channel through the packetizer, never through this stage.
 */
#ifndef SOURCE_MEDIA_WEBRTC_IMPL_WEBRTC_MEDIA_H
#define SOURCE_MEDIA_WEBRTC_IMPL_WEBRTC_MEDIA_H

#include <atomic>
#include <list>

#include "source/media/vorl_media_impls.h"

namespace webrtc {
class VorlVic;
class VorlVoc;
class VCMJitterBuffer;
class PacketBuffer;
struct Packet;
}  // namespace webrtc

#define WEBRTC_AJ_VER_10 10
#define WEBRTC_AJ_VER_11 11

/* Video receive bookkeeping; zero when the record is made and when its channel goes. */
typedef struct webrtc_video_status {
    u16 last_sn;      /* highest sequence number of the last delivered frame */
    u16 padding;
    s32 last_frame_id; /* 0: nothing delivered yet */
    s32 last_wait_timestamp;          /* version 10: frame last extracted after a wait */
    u64 wait_complete_frame_start;    /* version 10: ms the current wait began; 0 idle */
    u32 last_wait_complete_frame_time; /* version 10: ms that wait took */
    BOOL32 check_framerate;           /* version 10: the one-time rate check is pending */
    u64 check_framerate_start;        /* ms of the first frame the check saw */
    BOOL32 is_low_framerate;          /* complete frames go out without buffering */
} webrtc_video_status;

/* Audio receive bookkeeping; zero when the record is made and when its channel goes. */
typedef struct webrtc_audio_status {
    u16 last_sn;
    u16 padding;
    s32 last_frame_id;
    u32 start_timestamp;   /* version 10: RTP timestamp that started the pacing run */
    u32 timestamp_wrapped; /* version 10: wraps past 2^32 since then */
    u64 start_ms;          /* version 10: ms the run started; 0: none */
    u64 last_ms;           /* version 10: pacing clock, ms of the last delivery */
    BOOL32 fast_extract;   /* version 10: too much buffered, drain */
    u32 ts_distance_high;  /* version 10: span that starts the drain */
    u32 ts_distance_low;   /* version 10: span that ends it */
} webrtc_audio_status;

typedef struct webrtc_media_ins {
    vorl_media_t* base;
    /* channel holds one holder reference while set. */
    union {
        struct {
            webrtc::VorlVic* channel;
            webrtc::VCMJitterBuffer* jb;
            webrtc_video_status status;
        } video;
        struct {
            webrtc::VorlVoc* channel;
            webrtc::PacketBuffer* jb;
            webrtc_audio_status status;
        } audio;
    };
    std::list<webrtc::Packet*> extract_packets;
    u32 media_type;
    u32 anti_jitter_ver; /* 10 or 11; 0 reads as 11 */
    BOOL32 send_enabled;
    BOOL32 recv_enabled;
    u32 recv_feq; /* kHz of the received audio's RTP clock */
    u16 start_seq;
} webrtc_media_ins_t;

/* Extraction version of new records, from VORL_AJ_VER (11 when unset or wrong). */
extern u32 g_anti_jitter_ver;
/* Version 10 video: decodable frames needed while buffering. */
extern const u32 g_default_anti_jitter_buffering_decodable_frames;
/* Version 10 video: ms after which an incomplete frame is delivered; 1600, lowered to
 * 100 for the whole process by the first channel found to run at a high frame rate. */
extern std::atomic<u32> g_max_force_extract_wait_time;
/* Version 10 audio: packets kept in the buffer. */
extern const u32 g_audio_antijitter_packets;

/* Reads a VORL_AJ_VER value: exactly two digits giving 10 or 11; 0 for anything else. */
u32 webrtc_parse_aj_ver(const char* text);

/* The extraction versions, entered from the frame fetch with the stage's read lock held
 * and a channel bound: VORL_OK with *frame (the caller's), VORL_EAGAIN when nothing is
 * due, VORL_EBUSY, VORL_ECONFLICT (the stage changed during the wait), VORL_ENOMEMORY,
 * VORL_ENOTSUPP (a payload type this stage cannot take). */
s32 get_video_frame_v11(webrtc_media_ins_t* ins, vorl_frame_t** frame);
s32 get_video_frame_v10(webrtc_media_ins_t* ins, vorl_frame_t** frame);
s32 get_audio_frame_v11(webrtc_media_ins_t* ins, vorl_frame_t** frame);
s32 get_audio_frame_v10(webrtc_media_ins_t* ins, vorl_frame_t** frame);

/* Deletes an engine audio packet with its payload. */
void webrtc_delete_packet(webrtc::Packet* packet);

#endif /* SOURCE_MEDIA_WEBRTC_IMPL_WEBRTC_MEDIA_H */
