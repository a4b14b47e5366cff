/*
 * vorl_packetizer.h - the packetizer layer of an instance's chains: between the media
 * stage above and the network adapters below it turns frames' packets into what goes on
 * the wire and back. Implementations register a template with their table of operations;
 * a creation request gets a fresh packetizer with a copy of the table of the first
 * registered implementation whose create operation accepts it. The packetizer_ functions
 * are the only entry points the rest of the library uses: they check their arguments,
 * take the packetizer's own reader/writer lock (writer for changes, reader for queries
 * and the data path) and call the implementation's operation when it has one.
 *
 * References: a packetizer is handed out with a count of 0; each holder takes one
 * (packetizer_get) and the release of the last (packetizer_put) destroys it.
 *
 * Lock order: the owning instance's lock, then the packetizer's.
 */
#ifndef SOURCE_PACKETIZER_VORL_PACKETIZER_H
#define SOURCE_PACKETIZER_VORL_PACKETIZER_H

#include "source/common/vorl_instance.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_types.h"
#include "source/core/vorl_datachain.h"
#include "source/core/vorl_stream_types.h"
#include "source/os/vorl_os.h"

/* Packetizer kinds and versions asked for by the construction of an instance. */
#define VORL_PKTZER_RTP 1
#define VORL_PKTZER_V1 2
#define VORL_PKTZER_V2 4
#define VORL_PKTZER_V3 8

/* RTCP modes (packetizer_set_rtcp_status). */
enum {
    RTCP_OFF = 0,
    RTCP_COMPOUND = 1,
    RTCP_NONCOMPOUND = 2,
};

typedef struct vorl_packetizer vorl_packetizer_t;

/* Forward error correction switched off for the whole process; set by the start-up when
 * the machine's driver asks for it. */
extern BOOL32 fec_disable;
/* Application-layer FEC switches of the console (qvaf_fs, qvaf_mp), read by the FEC
 * sender: start protecting at once, protect over several paths, and over several paths
 * only towards receivers that decode. All 1 at load. */
extern BOOL32 fec_force_start;
extern BOOL32 fec_enable_mp;
extern BOOL32 fec_mp_decodable_only;
/* What a sender's FEC is set to when it is switched on without a request of its own:
 * video {0, 5, 25, 0, 100, 0}, audio {1, 20, 150, 0, 100, 0}. */
extern const vorl_alfec_param_t default_video_fec_param;
extern const vorl_alfec_param_t default_audio_fec_param;
/* Least spacing in ms of key-frame requests to a remote sender (1000), and of the
 * callbacks that tell this sender of such requests (500); set from the console. */
extern u32 g_kf_req_ratelimit_ms;
extern u32 g_kf_rsp_ratelimit_ms;

typedef struct vorl_packetizer_cfg {
    u32 media_type;
    u32 packetizer_type;
    u32 version;
    s32 channel_id; /* the instance's handle */
    BOOL32 send;
} vorl_packetizer_cfg_t;

/* A retransmission source id: `ssrc_len` bytes at `rtx_ssrc`, and its payload type. */
typedef struct vorl_pkt_rtx_cfg {
    char* rtx_ssrc;
    s32 ssrc_len;
    u32 rtx_ptype;
} vorl_pkt_rtx_cfg_t;

/* A bandwidth estimation request, and the packetizer's record of the last one. */
typedef struct vorl_pkt_bwe_cfg {
    BOOL32 send;
    BOOL32 enable;
    union {
        struct {
            u32 max_bps;
            u32 min_bps;
            u32 start_bps;
            u32 codec_bps; /* the encoder's current bitrate */
            int type;
            void* ctx;
            vorl_bwe_cb cb;
        } sender;
        struct {
            u32 tmp;
        } receiver;
    } cfg;
} vorl_pkt_bwe_cfg_t;

/* What an implementation provides. `create` accepts a request (VORL_OK, after setting up
 * its own state in `priv`) or refuses it (any other result, nothing kept); `destroy`
 * releases that state. Every other operation may be null. */
typedef struct vorl_packetizer_ops {
    s32 (*create)(vorl_packetizer_t* packetizer, const vorl_packetizer_cfg_t* cfg);
    s32 (*destroy)(vorl_packetizer_t* packetizer);
    s32 (*start_send)(vorl_packetizer_t* packetizer);
    s32 (*stop_send)(vorl_packetizer_t* packetizer);
    s32 (*reset_send)(vorl_packetizer_t* packetizer);
    s32 (*start_recv)(vorl_packetizer_t* packetizer);
    s32 (*stop_recv)(vorl_packetizer_t* packetizer);
    s32 (*reset_recv)(vorl_packetizer_t* packetizer);
    /* A packet from the network side; what it passes up goes to chain.recv_to. */
    s32 (*recv)(vorl_packetizer_t* packetizer, vorl_pkt_t* packet, u32 flags);
    /* A packet from the media side; every packet it emits goes to chain.send_to. */
    s32 (*send)(vorl_packetizer_t* packetizer, vorl_pkt_t* packet, u32 flags);
    s32 (*enable_rtx)(vorl_packetizer_t* packetizer, BOOL32 enable);
    s32 (*set_avsync_id)(vorl_packetizer_t* packetizer, void* id, s32 len);
    s32 (*set_rtcp_status)(vorl_packetizer_t* packetizer, s32 status);
    s32 (*enable_recv_fec)(vorl_packetizer_t* packetizer, BOOL32 enable);
    /* Stream parameters. */
    s32 (*set_sourceid)(vorl_packetizer_t* packetizer, char* sourceid, s32 len);
    s32 (*get_sourceid)(vorl_packetizer_t* packetizer, char* buffer, s32* len);
    s32 (*get_remote_sourceid)(vorl_packetizer_t* packetizer, char* buffer, s32* len);
    s32 (*set_rtx)(vorl_packetizer_t* packetizer, vorl_pkt_rtx_cfg_t* cfg);
    s32 (*set_send_ptype)(vorl_packetizer_t* packetizer, u32 ptype, u32 nc_ptype);
    s32 (*get_send_ptype)(vorl_packetizer_t* packetizer, u32* ptype, u32* nc_ptype);
    s32 (*get_recv_ptype)(vorl_packetizer_t* packetizer, u32* ptype, u32* nc_ptype);
    s32 (*enable_send_bwe)(vorl_packetizer_t* packetizer, vorl_pkt_bwe_cfg_t* cfg);
    s32 (*set_send_bwe_bitrate)(vorl_packetizer_t* packetizer, u32 current_bps);
    s32 (*get_send_bwe_status)(vorl_packetizer_t* packetizer, u32* number, vorl_bwe_receiver_t* table);
    s32 (*enable_recv_bwe)(vorl_packetizer_t* packetizer, vorl_pkt_bwe_cfg_t* cfg);
    /* Payload encryption of the send side, owned by the security layer. */
    s32 (*enable_send_crypt)(vorl_packetizer_t* packetizer, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg);
    s32 (*get_send_crypt_cfg)(vorl_packetizer_t* packetizer, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg);
    /* Send-side timers, run on the frame sender's thread with the frame's capture time. */
    s32 (*process_send_timers)(vorl_packetizer_t* packetizer, u64 now_ms);
    s32 (*get_send_receivers)(vorl_packetizer_t* packetizer, u32* number, vorl_send_receiver_t* table);
    s32 (*set_sync_cfg)(vorl_packetizer_t* packetizer, vorl_sync_cfg_t* cfg);
    /* Carrying the frame check value in the RTP header extension. */
    s32 (*set_csum_status)(vorl_packetizer_t* packetizer, BOOL32 status);
    s32 (*enable_recv_crypt)(vorl_packetizer_t* packetizer, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg);
    s32 (*get_recv_crypt_cfg)(vorl_packetizer_t* packetizer, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg);
    s32 (*set_send_fec)(vorl_packetizer_t* packetizer, vorl_alfec_param_t* param);
    s32 (*enable_send_fec)(vorl_packetizer_t* packetizer, BOOL32 enable);
    s32 (*get_send_fec_state)(vorl_packetizer_t* packetizer, vorl_send_fec_status_t* state);
    s32 (*get_recv_fec_state)(vorl_packetizer_t* packetizer, vorl_recv_fec_status_t* state);
    s32 (*get_recv_network_status)(vorl_packetizer_t* packetizer, vorl_network_status_t* status);
    /* The synchronisation id the remote peer announced (*len: size in, length out). */
    s32 (*get_remote_avsync_id)(vorl_packetizer_t* packetizer, char* buffer, s32* len);
    /* Asks the remote sender for a key frame. */
    s32 (*request_keyframe)(vorl_packetizer_t* packetizer);
    s32 (*set_keyframe_request_cb)(vorl_packetizer_t* packetizer, vorl_keyframe_request_cb callback, void* context);
} vorl_packetizer_ops_t;

/* A registered implementation. */
typedef struct vorl_packetizer_impl {
    vorl_instance_t instance; /* name; node on the registry */
    vorl_packetizer_ops_t ops;
} vorl_packetizer_impl_t;

/* A bitrate change found by send bandwidth estimation, waiting for the frame sender's
 * thread: the implementation posts it (packetizer_post_bwe_change), the core takes it. */
typedef struct vorl_pkt_bwe_info {
    BOOL32 setted; /* a change is pending */
    u32 target_bitrate;
    u32 ssrc;
} vorl_pkt_bwe_info_t;

/* What the core needs to deliver a pending bitrate change. */
typedef struct vorl_pkt_bwe_cb_info {
    void* ctx;
    vorl_bwe_cb cb;
    u32 target_bitrate; /* bit/s */
    u32 ssrc;
} vorl_pkt_bwe_cb_info_t;

typedef struct vorl_packetizer_configs {
    u32 media_type;
    u32 packetizer_type;
    u32 version;
    s32 channel_id;
    BOOL32 send;
    BOOL32 fec_enable;
    u32 simulate_error;
    BOOL32 strip_rtp_ex;
    s32 rtcp_status;
    u32 send_remote_pt; /* 255 keeps the stream's own payload type */
    u32 sync_type;      /* vorl_sync_type_t */
    vorl_pkt_bwe_cfg_t bwe; /* the last bandwidth estimation request */
} vorl_packetizer_configs_t;

struct vorl_packetizer {
    vorl_instance_t instance; /* name of the implementation; ref: holders */
    vorl_datachain_t chain;   /* send_to: the network side; recv_to: the media side */
    vorl_rwlock_t* rwlock;
    /* The owning instance's log level, set by the owner; through it the core finds the
     * instance. Null for a packetizer without an owner. */
    log_level_t* log_level;
    vorl_packetizer_ops_t ops; /* a copy of the implementation's table */
    vorl_packetizer_configs_t configs;
    BOOL32 enabled; /* started */
    /* Key-frame request counters of the two directions. */
    u32 kf_req_cb_cnt;
    u32 kf_req_cb_ratelimit_cnt;
    u32 kf_req_cnt;
    u32 kf_req_ratelimit_cnt;
    netmodules_statis_t send_data;
    netmodules_statis_t send_fb;
    netmodules_statis_t recv_data;
    netmodules_statis_t recv_fb;
    u64 next_check_cap_us;
    u32 min_rtt;
    u64 last_report_capability_ts;
    void* priv; /* the implementation's own state */
    vorl_pkt_bwe_info_t bwe_info; /* written and taken with __atomic operations */
    /* The application's key-frame request callback of a sender. */
    vorl_keyframe_request_cb kf_req_cb;
    void* kf_req_cb_ctx;
    u64 last_kf_req_ms; /* clock of the last key-frame request that went out; 0 before */
};

/* Creates the registry once; the implementations register themselves with
 * packetizer_register_impl. VORL_OK, or VORL_ENOMEMORY when the registry has no mutex. */
s32 vorl_init_packetizer(void);
/* Appends a template: the first registered that accepts a request wins. VORL_EPARAM for
 * null or a template without create, VORL_ENOTINITED before vorl_init_packetizer,
 * VORL_ECONFLICT when it is registered already. */
s32 packetizer_register_impl(vorl_packetizer_impl_t* impl);
/* VORL_EPARAM when the template is not registered. */
s32 packetizer_unregister_impl(vorl_packetizer_impl_t* impl);

/* A fresh packetizer (count 0, its own lock, the request copied into configs) of the
 * first implementation that accepts `cfg`; null when none does or on allocation failure. */
vorl_packetizer_t* packetizer_create_instance(const vorl_packetizer_cfg_t* cfg);
/* VORL_EBUSY while referenced; else the implementation's destroy under the writer lock,
 * then the lock and the record go. */
s32 packetizer_destroy_instance(vorl_packetizer_t* packetizer);
void packetizer_get(vorl_packetizer_t* packetizer);
void packetizer_put(vorl_packetizer_t* packetizer);

/* Store a chain link under the writer lock; a null function clears it. */
s32 packetizer_set_sendto_cb(vorl_packetizer_t* packetizer, data_flow_cb callback, void* context);
s32 packetizer_set_recvto_cb(vorl_packetizer_t* packetizer, data_flow_cb callback, void* context);

/* The implementation's operation under the writer lock; its failure is returned, on
 * success `enabled` becomes 1 (start) or 0 (stop). */
s32 packetizer_start_send(vorl_packetizer_t* packetizer);
s32 packetizer_stop_send(vorl_packetizer_t* packetizer);
s32 packetizer_start_recv(vorl_packetizer_t* packetizer);
s32 packetizer_stop_recv(vorl_packetizer_t* packetizer);
/* The implementation's reset, that direction's key-frame counters zeroed and, on
 * success, its statistics (and, receiving, the time of the last capability report). */
s32 packetizer_reset_send(vorl_packetizer_t* packetizer);
s32 packetizer_reset_recv(vorl_packetizer_t* packetizer);

/* A received packet: the packetizer window from the transport window, the adapter's time
 * stamp taken over; then the implementation's receive or, without one, recv_to
 * (VORL_ENOTINITED when there is none). */
s32 packetizer_recv(vorl_packetizer_t* packetizer, vorl_pkt_t* packet, u32 flags);
/* A packet to send: the packetizer window from the media window, stamped now; then the
 * implementation's send (VORL_ENOTSUPP without one). */
s32 packetizer_app_send(vorl_packetizer_t* packetizer, vorl_pkt_t* packet, u32 flags);

/* Settings the construction of an instance makes. */
s32 packetizer_enable_rtx(vorl_packetizer_t* packetizer, BOOL32 enable);
s32 packetizer_set_avsync_id(vorl_packetizer_t* packetizer, void* id, s32 len);
s32 packetizer_set_rtcp_status(vorl_packetizer_t* packetizer, s32 status);
s32 packetizer_set_send_remote_pt(vorl_packetizer_t* packetizer, u32 pt);
/* VORL_ENOTSUPP while FEC is off for the process (fec_disable). */
s32 packetizer_enable_recv_fec(vorl_packetizer_t* packetizer, BOOL32 enable);

/* ---- stream parameters ----
 * Each gives VORL_EPARAM for a null packetizer or a null required argument; a missing
 * operation answers as noted. */
/* The bitstream version: accepted and ignored; VORL_OK. */
s32 packetizer_get_pkt_version(vorl_packetizer_t* packetizer, u32* version);
s32 packetizer_set_pkt_version(vorl_packetizer_t* packetizer, u32* version);
/* The own source id: `len` must be positive; VORL_ENOTSUPP without the operation. */
s32 packetizer_set_sourceid(vorl_packetizer_t* packetizer, char* sourceid, s32 len);
/* The own / the remote sender's source id into `buffer` (*len: size in, length out;
 * positive); VORL_OK with nothing written without the operation. */
s32 packetizer_get_sourceid(vorl_packetizer_t* packetizer, char* buffer, s32* len);
s32 packetizer_get_remote_sourceid(vorl_packetizer_t* packetizer, char* buffer, s32* len);
/* VORL_ENOTSUPP without the operation. */
s32 packetizer_set_rtx(vorl_packetizer_t* packetizer, vorl_pkt_rtx_cfg_t* cfg);
s32 packetizer_set_send_ptype(vorl_packetizer_t* packetizer, u32 ptype, u32 nc_ptype);
/* Both out-pointers required; VORL_OK with nothing written without the operation. */
s32 packetizer_get_send_ptype(vorl_packetizer_t* packetizer, u32* ptype, u32* nc_ptype);
s32 packetizer_get_recv_ptype(vorl_packetizer_t* packetizer, u32* ptype, u32* nc_ptype);
/* Records the request in configs.bwe (send side: everything but codec_bps), then the
 * operation; VORL_ENOTSUPP without it. */
s32 packetizer_enable_send_bwe(vorl_packetizer_t* packetizer, vorl_pkt_bwe_cfg_t* cfg);
/* Records the encoder's bitrate as configs.bwe codec_bps, then the operation;
 * VORL_ENOTSUPP without it. */
s32 packetizer_set_send_bwe_bitrate(vorl_packetizer_t* packetizer, u32 current_bps);
/* *number: capacity in, receivers out; both required; VORL_OK with nothing written
 * without the operation. */
s32 packetizer_get_send_bwe_status(vorl_packetizer_t* packetizer, u32* number, vorl_bwe_receiver_t* table);
/* Records `send` (FALSE) and `enable` in configs.bwe, then the operation; VORL_ENOTSUPP
 * without it. */
s32 packetizer_enable_recv_bwe(vorl_packetizer_t* packetizer, vorl_pkt_bwe_cfg_t* cfg);
/* Enabling needs `cfg`; VORL_ENOTSUPP without the security layer. */
s32 packetizer_enable_send_crypt(vorl_packetizer_t* packetizer, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg);
/* Both out-arguments required; without the security layer *enable is FALSE and the
 * answer VORL_ENOTINITED (no encryption in place). */
s32 packetizer_get_send_crypt_cfg(vorl_packetizer_t* packetizer, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg);
/* The sync type of configs, read under the packetizer's lock; VORL_SYNC_TYPE_NONE for
 * null. */
u32 packetizer_get_sync_type(vorl_packetizer_t* packetizer);

/* ---- send timers, bandwidth, FEC, key frames and status ----
 * Each gives VORL_EPARAM for a null packetizer or a null required argument. */
/* The implementation's timers with `now_ms` under the reader lock; VORL_OK without. */
s32 packetizer_process_send_timers(vorl_packetizer_t* packetizer, u64 now_ms);
/* Posts a new target bitrate found by the estimator (any thread); a later one replaces
 * one not yet taken. */
void packetizer_post_bwe_change(vorl_packetizer_t* packetizer, u32 target_bitrate, u32 ssrc);
/* TRUE when send bandwidth estimation is enabled and a change is pending: `info` gets
 * the callback, its context, the target and the SSRC, and the change is taken. FALSE
 * for null arguments or nothing pending. `now_ms` is not read. */
BOOL32 packetizer_check_bwe_cb(vorl_packetizer_t* packetizer, u64 now_ms, vorl_pkt_bwe_cb_info_t* info);
/* The receivers of this sender known from RTCP (*number: capacity in, count out);
 * VORL_ENOTSUPP without the operation. */
s32 packetizer_get_send_receivers(vorl_packetizer_t* packetizer, u32* number, vorl_send_receiver_t* table);
/* A non-zero type with an empty group id is refused (VORL_EPARAM, logged), a change
 * between two non-zero types gives VORL_EBUSY; else the implementation's operation (when
 * it has one) and, on success, the type is stored in configs. */
s32 packetizer_set_sync_cfg(vorl_packetizer_t* packetizer, vorl_sync_cfg_t* cfg);
/* VORL_OK without the operation. */
s32 packetizer_set_csum_status(vorl_packetizer_t* packetizer, BOOL32 status);
/* Stored in configs.strip_rtp_ex; VORL_OK. */
s32 packetizer_enable_strip_rtp_ex(vorl_packetizer_t* packetizer, BOOL32 enable);
/* Receive decryption: enabling needs `cfg`; VORL_ENOTSUPP without the security layer. */
s32 packetizer_enable_recv_crypt(vorl_packetizer_t* packetizer, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg);
/* Both out-arguments required; without the security layer *enable is FALSE and the
 * answer VORL_ENOTINITED. */
s32 packetizer_get_recv_crypt_cfg(vorl_packetizer_t* packetizer, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg);
/* VORL_ENOTSUPP without the operation. */
s32 packetizer_set_send_fec(vorl_packetizer_t* packetizer, vorl_alfec_param_t* param);
/* VORL_ENOTSUPP while FEC is off for the process; else stored in configs.fec_enable and
 * the operation (VORL_ENOTSUPP without one). */
s32 packetizer_enable_send_fec(vorl_packetizer_t* packetizer, BOOL32 enable);
/* The operation fills the record; VORL_OK without one. */
s32 packetizer_get_send_fec_state(vorl_packetizer_t* packetizer, vorl_send_fec_status_t* state);
s32 packetizer_get_recv_fec_state(vorl_packetizer_t* packetizer, vorl_recv_fec_status_t* state);
/* Stored in configs.simulate_error; VORL_OK. */
s32 packetizer_set_simulate_recv_fec_error_status(vorl_packetizer_t* packetizer, u32 flag);
/* A copy of the received-data counters; VORL_OK. */
s32 packetizer_get_recv_data_statis(vorl_packetizer_t* packetizer, netmodules_statis_t* statis);
/* The operation fills the record; VORL_OK without one. */
s32 packetizer_get_recv_network_status(vorl_packetizer_t* packetizer, vorl_network_status_t* status);
/* `buffer` of *len (> 0) bytes; without the operation an empty text, *len 0, VORL_OK.
 * VORL_ENOTINITED and VORL_ENOTEXIST mean that no id is known. */
s32 packetizer_get_remote_avsync_id(vorl_packetizer_t* packetizer, char* buffer, s32* len);
/* A request at most once per g_kf_req_ratelimit_ms: inside that time VORL_ERATELIMIT;
 * VORL_OK without the operation. */
s32 packetizer_request_keyframe(vorl_packetizer_t* packetizer);
/* Stores the callback and its context when either differs, and tells the
 * implementation (VORL_OK without the operation). */
s32 packetizer_set_keyframe_request_cb(vorl_packetizer_t* packetizer, vorl_keyframe_request_cb callback, void* context);
/* Calls the stored callback with its context at once, if one is stored; VORL_OK. */
s32 packetizer_respond_keyframe_request(vorl_packetizer_t* packetizer);

#endif /* SOURCE_PACKETIZER_VORL_PACKETIZER_H */
