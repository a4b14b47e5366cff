/*
 * vorl_media.h - the media stage of an instance's chains: the top layer, which takes the
 * application's frames down to the packetizer and gives received frames back up.
 * Implementations register a template with their table of operations; a creation
 * request gets a fresh stage with a copy of the table of the first registered
 * implementation whose create operation accepts it. The media_ functions are the only
 * entry points the rest of the library uses: they check their arguments, take the
 * stage's own reader/writer lock (writer for changes, reader for queries and the data
 * path) and call the implementation's operation when it has one. Each traces its entry
 * and exit at function-trace level and error-traces a failure (vorl_media_trace.h).
 *
 * Frames travel the chain links as the packet argument of a data_flow_cb (the frame
 * pointer in its place).
 *
 * References: a stage is handed out with a count of 0; each holder takes one (media_get)
 * and the release of the last (media_put) destroys it. A receive stage in a pace task's
 * table is held by that task.
 *
 * Lock order: the owning instance's lock, then the stage's.
 */
#ifndef SOURCE_MEDIA_VORL_MEDIA_H
#define SOURCE_MEDIA_VORL_MEDIA_H

#include "source/common/vorl_datachain.h"
#include "source/common/vorl_frame.h"
#include "source/common/vorl_instance.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_stream_types.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

/* Flag of a frame injected at the frame send hook point: media_app_send passes over that
 * point's hooks for it and does not hand the flag on. */
#define VORL_MEDIA_FLAG_INJECTED 0x80000000u

typedef struct vorl_media vorl_media_t;

/* options.ts_mode: the packet duration came from the codec table, or from the caller. */
#define VORL_TS_DEFAULT 0
#define VORL_TS_CONFIG 1

typedef struct media_create_cfg {
    u32 type; /* payload type */
    s32 id;   /* the instance's handle */
    BOOL32 send;
} media_create_cfg_t;

/* The RED settings handed to a stage with the switch. */
typedef struct media_red_cfg {
    u32 red_ptype; /* the RED payload type */
} media_red_cfg_t;

/* What an implementation provides, in slot order. `create` accepts a request (VORL_OK,
 * after setting up its own state in `priv`) or refuses it (any other result, nothing
 * kept); `destroy` releases that state. The first four are required; every other slot
 * may be null. `create` may also be asked for a stage that another implementation
 * serves (a change of payload type): it then leaves `ops` and, on refusal, `priv`
 * alone. */
typedef struct vorl_media_ops {
    s32 (*create)(vorl_media_t* media, const media_create_cfg_t* cfg);
    s32 (*destroy)(vorl_media_t* media);
    s32 (*start_send)(vorl_media_t* media);
    s32 (*stop_send)(vorl_media_t* media);
    s32 (*reset_send)(vorl_media_t* media);
    s32 (*start_recv)(vorl_media_t* media);
    s32 (*stop_recv)(vorl_media_t* media);
    s32 (*reset_recv)(vorl_media_t* media);
    /* A packet from the packetizer. */
    s32 (*recv)(vorl_media_t* media, vorl_pkt_t* packet, u32 flags);
    /* Cuts a frame into packets, each passed to chain.send_to. */
    s32 (*send)(vorl_media_t* media, vorl_frame_t* frame, u32 flags);
    /* At most one due frame, in a frame of the instance's pool; VORL_EAGAIN or
     * VORL_ENOTINITED when none is due. */
    s32 (*app_recv)(vorl_media_t* media, vorl_frame_t** frame, u32 flags);
    s32 (*app_async_recv)(vorl_media_t* media);
    s32 (*set_antijitbuf_ver)(vorl_media_t* media, u32 version);
    s32 (*set_antijitbuf)(vorl_media_t* media);
    s32 (*get_antijitbuf)(vorl_media_t* media);
    s32 (*enable_pace_recv)(vorl_media_t* media);
    s32 (*disable_pace_recv)(vorl_media_t* media);
    /* Send stream parameters; the stage may move to another implementation here. */
    s32 (*set_send_ptype)(vorl_media_t* media, u32 ptype, u32 nc_ptype, s32 pacms);
    s32 (*set_nack)(vorl_media_t* media, BOOL32 enable);
    s32 (*set_red)(vorl_media_t* media, BOOL32 enable, media_red_cfg_t* cfg);
    s32 (*set_red_count)(vorl_media_t* media, u32 red_count);
    s32 (*set_uep)(vorl_media_t* media, BOOL32 enable);
    /* Binds (both given) or unbinds (one null) lip synchronisation of two receive stages;
     * called on the video stage, or on the audio stage when no video is given. */
    s32 (*set_recv_avsync)(vorl_media_t* media, vorl_media_t* video, vorl_media_t* audio);
    s32 (*set_recv_maxdelay)(vorl_media_t* media, u8 policy, u32 softlimit, u32 hardlimit);
    /* Whether a complete key frame waits in the receive jitter buffer. */
    s32 (*get_recv_frame)(vorl_media_t* media, BOOL32* has_complete_keyframe);
    s32 (*get_send_frames_statis)(vorl_media_t* media);
    s32 (*get_send_pkts_statis)(vorl_media_t* media);
    s32 (*get_recv_frames_statis)(vorl_media_t* media);
    s32 (*get_recv_pkts_statis)(vorl_media_t* media, netmodules_statis_t* statis);
    s32 (*set_send_mtu)(vorl_media_t* media, u16 mtu);
    s32 (*set_send_overhead)(vorl_media_t* media, u8 overhead);
    u32 (*get_send_start_timestamp)(vorl_media_t* media);
    /* The start values of a synchronised audio stream. */
    s32 (*set_send_start_timestamp)(vorl_media_t* media, u32 timestamp);
    s32 (*set_send_seq_number)(vorl_media_t* media, u16 seq);
    s32 (*set_send_sync_type)(vorl_media_t* media, u32 sync_type);
    void (*dump_instance)(vorl_media_t* media);
} vorl_media_ops_t;

#ifdef __cplusplus
static_assert(sizeof(vorl_media_ops_t) == 36 * sizeof(void*), "36 media operations");
#endif

/* A registered implementation. */
typedef struct vorl_media_impl {
    vorl_instance_t instance; /* name; node on the registry */
    vorl_media_ops_t ops;
} vorl_media_impl_t;

typedef struct vorl_media_options {
    s32 id;
    BOOL32 send;
    u32 media_type;      /* current payload type */
    u32 last_media_type; /* 255 until one is set */
    u32 ts_mode;
    u8 max_delay_policy;
    u32 max_delay_softlimit;
    u32 max_delay_hardlimit;
    u32 red_ptype;
    u32 red_count;
    u16 mtu;
    BOOL32 is_audio;
    BOOL32 is_resend; /* retransmission on */
    BOOL32 is_red;    /* audio redundancy on */
    BOOL32 send_uep;  /* unequal error protection on */
    /* Send timing, cleared by media_reset_send. */
    u32 freq;
    s32 pacms;
    u32 pacts;
    u32 max_frame_size;
    u32 max_frame_rate;
    u32 max_bitrate;
    u64 start_ts;          /* the implementation's start timestamp, at send start */
    u16 video_extra_time;  /* video timing debt, ms */
    u32 keyframe_send_cnt;
    u32 media_bitrate;  /* the bitrate the once-a-second video check compares against */
    u16 postprocess_flag;
    u32 sync_type;      /* vorl_sync_type_t */
    char sync_group_id[VORL_SYNC_GROUP_ID_LEN];
    /* The last complete-sized video frame received, written back by the pace task. */
    u16 video_width;
    u16 video_height;
    BOOL32 high_profile;
} vorl_media_options_t;

typedef struct vorl_media_statis {
    netmodules_statis_t send_frames;
    netmodules_statis_t sync_send_frames;
    netmodules_statis_t send_pkts;
    netmodules_statis_t recv_frames; /* last_ts_us: when the last frame was taken */
    netmodules_statis_t recv_pkts;
    u32 recv_keyframes;
} vorl_media_statis_t;

struct vorl_media {
    vorl_instance_t instance; /* name of the implementation; ref: holders */
    vorl_datachain_t chain;   /* send_to: the packetizer side; recv_to: the frame callback side */
    vorl_rwlock_t* rwlock;
    /* The owning instance's log level, set by the owner; through it the core finds the
     * instance. Null for a stage without an owner. */
    log_level_t* log_level;
    vorl_media_ops_t ops; /* a copy of the implementation's table */
    vorl_media_options_t options;
    vorl_media_statis_t statis;
    u64 last_app_recv_us; /* when media_app_recv last handed out a frame, 0 before */
    void* priv;           /* the implementation's own state */
    /* Serialises the send stage's per-frame bookkeeping of threads sending at once. */
    u32 send_lock;
};

/* Creates the registry once; the implementations register themselves with
 * media_register_impl. VORL_OK, or VORL_ENOMEMORY when the registry has no mutex. */
s32 vorl_init_media(void);
/* Appends a template: the first registered that accepts a request wins. VORL_EPARAM for
 * null or a template without create, VORL_ENOTINITED before vorl_init_media,
 * VORL_ECONFLICT when it is registered already. */
s32 media_register_impl(vorl_media_impl_t* impl);
/* VORL_EPARAM when the template is not registered. */
s32 media_unregister_impl(vorl_media_impl_t* impl);

/* A fresh stage (count 0, its own lock, options from the request and the defaults) of
 * the first implementation that accepts `cfg`; null when every one refuses or on
 * allocation failure. With no implementation registered the stage has every slot
 * empty. */
vorl_media_t* media_create_instance(const media_create_cfg_t* cfg);
/* VORL_EBUSY while referenced; else the stage leaves its pace task, the implementation's
 * destroy runs under the writer lock, the lock and the record go; the destroy's result. */
s32 media_destroy_instance(vorl_media_t* media);
void media_get(vorl_media_t* media);
void media_put(vorl_media_t* media);

/* Store a chain link under the writer lock; a null function clears it. */
s32 media_set_sendto_cb(vorl_media_t* media, data_flow_cb callback, void* context);
s32 media_set_recvto_cb(vorl_media_t* media, data_flow_cb callback, void* context);

/* Sending stages only (a receiving one answers VORL_OK). */
s32 media_start_send(vorl_media_t* media);
s32 media_stop_send(vorl_media_t* media);
/* The implementation's reset, then the send statistics and send timing zeroed. */
s32 media_reset_send(vorl_media_t* media);
/* Receiving stages only (a sending one answers VORL_ENOTSUPP); the reset also zeroes the
 * receive statistics. */
s32 media_start_recv(vorl_media_t* media);
s32 media_stop_recv(vorl_media_t* media);
s32 media_reset_recv(vorl_media_t* media);

/* A frame of the application: hook point 8 (unless injected there), then the
 * implementation's send. VORL_ENOTSUPP for a receiving stage or without the operation. */
s32 media_app_send(vorl_media_t* media, vorl_frame_t* frame, u32 flags);
/* A packet from the packetizer: the media window from the packetizer window, its time
 * stamp cleared, then the implementation's receive (VORL_ENOTSUPP without one). */
s32 media_recv(vorl_media_t* media, vorl_pkt_t* packet, u32 flags);
/* At most one due frame into *frame, owned by the caller afterwards; the stage notes the
 * gap to the previous frame in media_info_offset[0] and counts it. VORL_ENOTSUPP without
 * the operation; VORL_EAGAIN or VORL_ENOTINITED when no frame is due. */
s32 media_app_recv(vorl_media_t* media, vorl_frame_t** frame, u32 flags);
/* Retransmission switch: VORL_ENOTSUPP without the operation, VORL_OK at once when it is
 * already so, else the implementation's result (stored on success). */
s32 media_set_nack(vorl_media_t* media, BOOL32 enable);
/* The send payload type and packetization time (ms; 0: the codec's default). VORL_OK
 * with nothing changed when `ptype` is the last one set and `pacms` is the current time
 * (or 0 while one is set); otherwise the send statistics are cleared, the
 * implementation's operation runs (VORL_OK without one) and `ptype` becomes the current
 * and last media type. */
s32 media_set_send_ptype(vorl_media_t* media, u32 ptype, u32 nc_ptype, s32 pacms);
/* The RED switch, as media_set_nack; enabling also records the RED payload type. */
s32 media_set_red(vorl_media_t* media, BOOL32 enable, media_red_cfg_t* cfg);
/* VORL_ENOTSUPP without the operation, else its result. */
s32 media_set_red_count(vorl_media_t* media, u32 red_count);
/* VORL_OK without the operation, else its result. */
s32 media_set_send_mtu(vorl_media_t* media, u16 mtu);
/* Sets *has_complete_keyframe when a complete key frame waits in the jitter buffer
 * (under the writer lock: the question may tidy the buffer). The flag is FALSE and the
 * answer VORL_ENOTSUPP without the operation. */
s32 media_get_recv_frame(vorl_media_t* media, BOOL32* has_complete_keyframe);
/* The stage's current media type (options.media_type). */
u32 media_get_media_type(vorl_media_t* media);

/* ---- rate, receive delay, synchronisation and counters ---- */
/* Stored in options.media_bitrate (bit/s); VORL_OK. */
s32 media_set_send_bitrate(vorl_media_t* media, u32 bitrate);
/* The anti-jitter algorithm version; VORL_OK without the operation. */
s32 media_set_antijit_ver(vorl_media_t* media, u32 version);
/* VORL_ENOTSUPP for a sending stage; unchanged values VORL_OK at once; else stored and
 * the operation run (VORL_OK without one). */
s32 media_set_recv_maxdelay(vorl_media_t* media, u8 policy, u32 softlimit, u32 hardlimit);
/* Stored in options.postprocess_flag; VORL_OK. */
s32 media_set_recv_postprocess_flag(vorl_media_t* media, u16 flag);
/* Lip synchronisation of a receiving video and a receiving audio stage (either may be
 * null to unbind, not both): VORL_EPARAM for a stage of the wrong kind or direction,
 * VORL_ENOTSUPP without the operation, else its result (VORL_ECONFLICT is routine). */
s32 media_set_recv_avsync(vorl_media_t* video, vorl_media_t* audio);
/* A non-zero type needs a group id (VORL_EPARAM); a change between two non-zero types
 * gives VORL_EBUSY; else the operation (when present) and, on success, the setting is
 * kept in the options (cleared for VORL_SYNC_TYPE_NONE). */
s32 media_set_sync_cfg(vorl_media_t* media, vorl_sync_cfg_t* cfg);
/* Copies of the stage's counters of sent frames, of frames sent with synchronisation, of
 * received frames and of received packets; VORL_OK. */
s32 media_get_send_frames_statis(vorl_media_t* media, netmodules_statis_t* statis);
s32 media_get_sync_send_frames_statis(vorl_media_t* media, netmodules_statis_t* statis);
s32 media_get_recv_frames_statis(vorl_media_t* media, netmodules_statis_t* statis);
s32 media_get_recv_pkts_statis(vorl_media_t* media, netmodules_statis_t* statis);
s32 media_get_send_pkts_statis(vorl_media_t* media, netmodules_statis_t* statis);
/* The stage's synchronisation setting; VORL_EPARAM for null arguments. */
s32 media_get_sync_cfg(vorl_media_t* media, vorl_sync_cfg_t* out);

/* ---- implementation switches and the rest of the operations ---- */
/* Selection again for a stage whose options.media_type the caller has set to a new
 * type, under the stage's writer lock (the caller holds no lock of the stage). The
 * first implementation whose create accepts it replaces `ops` (and has set `priv`);
 * VORL_OK. Otherwise `ops` and `priv` stay and the last refusal is returned. */
s32 media_create_instance_impl(vorl_media_t* media);
/* UEP switch, as media_set_nack. */
s32 media_set_uep(vorl_media_t* media, BOOL32 enable);
/* VORL_OK without the operation, else its result with overhead & 0xff. */
s32 media_set_send_overhead(vorl_media_t* media, u32 overhead);
/* Picks an MTU from the size of a frame: 1400 for H.261, else a third of a frame that
 * fits in two base MTUs (at least 300), a fortieth of one that needs 40 or more (at
 * most 1300). Always VORL_OK. */
s32 media_tune_send_mtu(vorl_media_t* media, u32 media_type, u32 frame_size);
/* The implementation's dump, under the reader lock. */
void media_dump_instance(vorl_media_t* media);
/* For an implementation that completes a received frame while the stage's lock is held
 * (inside its recv): the frame, from the instance's pool and now owned by the stage, is
 * handed up the recv_to link once media_recv has released the lock, then returned to
 * its pool. Without a media_recv in progress on this thread it is delivered at once. */
void media_deliver_after_unlock(vorl_media_t* media, vorl_frame_t* frame);

#endif /* SOURCE_MEDIA_VORL_MEDIA_H */
