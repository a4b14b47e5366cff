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

#include "source/common/vorl_datachain.h"
#include "source/common/vorl_instance.h"
#include "source/common/vorl_pkt.h"
#include "source/common/vorl_stream_types.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"
#include "source/packetizer/security/vorl_sec.h"

/* Packetizer kinds and versions asked for by the construction of an instance. */
#define VORL_PKTZER_UNKNOW_TYPE 0
#define VORL_PKTZER_RTP 1
#define VORL_PKTZER_RAW 2
#define VORL_PKTZER_V1 2
#define VORL_PKTZER_V2 4
#define VORL_PKTZER_V3 8

/* RTCP modes (packetizer_set_rtcp_status); the binding's public header declares the
 * same type under the same guard. */
#ifndef VORL_RTCPSTATUS_DEFINED
#define VORL_RTCPSTATUS_DEFINED
typedef enum {
    RTCP_OFF = 0,
    RTCP_COMPOUND = 1,
    RTCP_NONCOMPOUND = 2,
} RTCPSTATUS;
#endif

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
/* Receive gap in us after which the real-time packetizer builds a new channel, and the
 * base of its timestamp-step limits (60 s at load); set from the console (qvcc_timeout). */
extern u64 g_packet_timeout_us;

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

/* Argument records of slots no implementation fills. */
typedef struct vorl_pkt_red_cfg {
    u32 pkt_type;
    u32 red_times;
    u32 red_interval;
} vorl_pkt_red_cfg_t;
typedef struct vorl_pkt_feedback_cfg {
    u32 tmp;
} vorl_pkt_feedback_cfg_t;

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

/* An implementation's table of operations, slot by slot. `create` accepts a request
 * (VORL_OK, after setting up its own state in `priv`) or refuses it (any other result,
 * nothing kept); `destroy` releases that state. Every other slot may be null; several
 * are kept for the table's layout and filled by no implementation. */
typedef struct vorl_packetizer_ops {
    s32 (*create)(vorl_packetizer_t* packetizer, const vorl_packetizer_cfg_t* cfg);
    s32 (*destroy)(vorl_packetizer_t* packetizer);
    s32 (*set_time_drift)(vorl_packetizer_t* packetizer, s64 drift);
    s32 (*get_time_drift)(vorl_packetizer_t* packetizer, s64* drift);
    s32 (*get_pkt_version)(vorl_packetizer_t* packetizer, u32* version);
    s32 (*set_pkt_version)(vorl_packetizer_t* packetizer, u32 version);
    s32 (*set_feedback)(vorl_packetizer_t* packetizer, vorl_pkt_feedback_cfg_t* cfg);
    s32 (*get_feedback)(vorl_packetizer_t* packetizer, vorl_pkt_feedback_cfg_t* cfg);
    /* Asks the remote sender for a key frame. */
    s32 (*request_keyframe)(vorl_packetizer_t* packetizer);
    /* The stored key-frame callback pair (configs) changed. */
    s32 (*set_keyframe_request_cb)(vorl_packetizer_t* packetizer);
    /* A packet from the media side; every packet it emits goes to chain.send_to. */
    s32 (*app_send)(vorl_packetizer_t* packetizer, vorl_pkt_t* packet, u32 flags);
    s32 (*send)(vorl_packetizer_t* packetizer, vorl_pkt_t** packet, u32 flags);
    s32 (*set_sourceid)(vorl_packetizer_t* packetizer, char* sourceid, s32 len);
    s32 (*get_sourceid)(vorl_packetizer_t* packetizer, char* buffer, s32* len);
    s32 (*set_send_ptype)(vorl_packetizer_t* packetizer, u32 ptype, u32 nc_ptype);
    s32 (*get_send_ptype)(vorl_packetizer_t* packetizer, u32* ptype, u32* nc_ptype);
    s32 (*enable_encrypt)(vorl_packetizer_t* packetizer, BOOL32 enable);
    s32 (*set_rtx)(vorl_packetizer_t* packetizer, vorl_pkt_rtx_cfg_t* cfg);
    s32 (*get_rtx)(vorl_packetizer_t* packetizer, vorl_pkt_rtx_cfg_t* cfg);
    s32 (*enable_rtx)(vorl_packetizer_t* packetizer, BOOL32 enable);
    s32 (*set_send_fec)(vorl_packetizer_t* packetizer, vorl_alfec_param_t* param);
    s32 (*get_send_fec)(vorl_packetizer_t* packetizer, vorl_alfec_param_t* param);
    s32 (*enable_send_fec)(vorl_packetizer_t* packetizer, BOOL32 enable);
    s32 (*enable_recv_fec)(vorl_packetizer_t* packetizer, BOOL32 enable);
    /* Send-side timers, run on the frame sender's thread with the frame's capture time. */
    s32 (*process_send_timers)(vorl_packetizer_t* packetizer, u64 now_ms);
    s32 (*get_send_receivers)(vorl_packetizer_t* packetizer, u32* number, vorl_send_receiver_t* table);
    s32 (*get_send_fec_state)(vorl_packetizer_t* packetizer, vorl_send_fec_status_t* state);
    s32 (*get_recv_fec_state)(vorl_packetizer_t* packetizer, vorl_recv_fec_status_t* state);
    s32 (*set_red)(vorl_packetizer_t* packetizer, vorl_pkt_red_cfg_t* cfg);
    s32 (*get_red)(vorl_packetizer_t* packetizer, vorl_pkt_red_cfg_t* cfg);
    s32 (*enable_red)(vorl_packetizer_t* packetizer, BOOL32 enable);
    s32 (*set_pmtu)(vorl_packetizer_t* packetizer, u32 pmtu);
    s32 (*get_pmtu)(vorl_packetizer_t* packetizer, u32* pmtu);
    s32 (*app_recv)(vorl_packetizer_t* packetizer, vorl_pkt_t** packet, u32 flags);
    /* A packet from the network side; what it passes up goes to chain.recv_to. */
    s32 (*recv)(vorl_packetizer_t* packetizer, vorl_pkt_t* packet, u32 flags);
    s32 (*set_remote_sourceid)(vorl_packetizer_t* packetizer, char* sourceid, s32 len);
    s32 (*get_remote_sourceid)(vorl_packetizer_t* packetizer, char* buffer, s32* len);
    s32 (*set_recv_ptype)(vorl_packetizer_t* packetizer, u32 ptype, u32 nc_ptype);
    s32 (*get_recv_ptype)(vorl_packetizer_t* packetizer, u32* ptype, u32* nc_ptype);
    s32 (*enable_send_bwe)(vorl_packetizer_t* packetizer, vorl_pkt_bwe_cfg_t* cfg);
    s32 (*set_send_bwe_bitrate)(vorl_packetizer_t* packetizer, u32 current_bps);
    s32 (*get_send_bwe_status)(vorl_packetizer_t* packetizer, u32* number, vorl_bwe_receiver_t* table);
    s32 (*enable_recv_bwe)(vorl_packetizer_t* packetizer, vorl_pkt_bwe_cfg_t* cfg);
    s32 (*enable_decrypt)(vorl_packetizer_t* packetizer, BOOL32 enable);
    s32 (*start_send)(vorl_packetizer_t* packetizer);
    s32 (*stop_send)(vorl_packetizer_t* packetizer);
    s32 (*reset_send)(vorl_packetizer_t* packetizer);
    s32 (*start_recv)(vorl_packetizer_t* packetizer);
    s32 (*stop_recv)(vorl_packetizer_t* packetizer);
    s32 (*reset_recv)(vorl_packetizer_t* packetizer);
    s32 (*set_update_interval)(vorl_packetizer_t* packetizer, u32 interval);
    /* The core answers the statistics getters from `statis`. */
    s32 (*get_send_data_statis)(vorl_packetizer_t* packetizer, netmodules_statis_t* statis);
    s32 (*get_send_fb_statis)(vorl_packetizer_t* packetizer, netmodules_statis_t* statis);
    s32 (*get_recv_data_statis)(vorl_packetizer_t* packetizer, netmodules_statis_t* statis);
    s32 (*get_recv_fb_statis)(vorl_packetizer_t* packetizer, netmodules_statis_t* statis);
    s32 (*get_recv_network_status)(vorl_packetizer_t* packetizer, vorl_network_status_t* status);
    /* Carrying the frame check value in the RTP header extension. */
    s32 (*set_csum_status)(vorl_packetizer_t* packetizer, BOOL32 status);
    s32 (*set_avsync_id)(vorl_packetizer_t* packetizer, void* id, s32 len);
    /* The synchronisation id the remote peer announced (*len: size in, length out). */
    s32 (*get_remote_avsync_id)(vorl_packetizer_t* packetizer, char* buffer, s32* len);
    s32 (*set_rtcp_status)(vorl_packetizer_t* packetizer, s32 status);
    void (*dump_instance)(vorl_packetizer_t* packetizer);
} vorl_packetizer_ops_t;

#define VORL_PKTZER_OPS_SLOTS 61
#ifdef __cplusplus
static_assert(sizeof(vorl_packetizer_ops_t) == VORL_PKTZER_OPS_SLOTS * sizeof(void*), "one pointer per slot");
#endif

/* A registered implementation. */
typedef struct vorl_packetizer_impl {
    vorl_instance_t instance; /* name; node on the registry */
    /* The template's own lock, made by an implementation's start-up that keeps one (null
     * otherwise); it lives as long as the process. */
    vorl_rwlock_t* rwlock;
    vorl_packetizer_ops_t ops;
} vorl_packetizer_impl_t;

/* A bitrate change found by send bandwidth estimation, waiting for the frame sender's
 * thread: the engine posts it (packetizer_bitrate_change_cb), the core takes it. */
typedef struct vorl_pkt_bwe_info {
    BOOL32 setted; /* a change is pending */
    u32 target_bitrate;
    u32 ssrc;
    u64 now; /* the estimator's time stamp */
} vorl_pkt_bwe_info_t;
typedef vorl_pkt_bwe_info_t vorl_pkt_bwe_change_info_t;

/* What the core needs to deliver a pending bitrate change. */
typedef struct vorl_pkt_bwe_cb_info {
    void* ctx;
    vorl_bwe_cb cb;
    u32 target_bitrate; /* bit/s */
    u32 ssrc;
} vorl_pkt_bwe_cb_info_t;

/* A bandwidth probe request (packetizer_try_increase_bw), bit/s. */
typedef struct vorl_pkt_bwe_try_info {
    int enable;
    u32 delta_bitrate;
    u32 current_bitrate;
    u32 codec_bitrate;
    u32 min_bitrate;
    u32 max_bitrate;
    u32 start_bitrate;
} vorl_pkt_bwe_try_info_t;

/* Receive error simulation flags (configs.simulate_error). */
enum {
    SIMULATE_ERR_OFF = 0,
    SIMULATE_ERR_RTP_HEADER = 1,
    SIMULATE_ERR_RTP_EXTENSION_HEADER = 2,
    SIMULATE_ERR_RTP_PAYLOAD = 4,
};

typedef struct vorl_packetizer_configs {
    /* The creation request; the implementations change media_type when they re-select. */
    u32 media_type;
    u32 packetizer_type;
    u32 version;
    s32 channel_id;
    BOOL32 send;
    u32 pmtu;
    s32 padding;
    s64 time_drift;
    BOOL32 strip_rtp_ex;
    s32 rtcp_status;
    u32 send_remote_pt; /* 255 keeps the stream's own payload type */
    u64 last_report_capability_ts; /* us, of the last capability packet */
    BOOL32 fec_enable;
    u64 next_check_cap_us;
    u16 min_rtt;
    u32 simulate_error;
    u32 sync_type; /* vorl_sync_type_t */
    char sync_group_id[VORL_SYNC_GROUP_ID_LEN];
    /* Remote-source switches of the current window and the window's start (us). */
    u16 switch_channel_peroid_cnt;
    u64 switch_channel_peroid_us;
    /* The application's callback for key-frame requests of the peer. */
    vorl_keyframe_request_cb keyframe_request_cb;
    void* keyframe_request_cb_context;
    /* ms of the last request passed on (0 before), and of the last callback. */
    u64 keyframe_request_peroid_ms;
    u64 keyframe_request_cb_peroid_ms;
    /* Counted under the reader lock, hence with atomic operations. */
    u32 kf_req_cnt;
    u32 kf_req_ratelimit_cnt;
    u32 kf_req_cb_cnt;
    u32 kf_req_cb_ratelimit_cnt;
    vorl_pkt_bwe_cfg_t bwe; /* the last bandwidth estimation request */
} vorl_packetizer_configs_t;

/* What the data paths of the implementations count. */
typedef struct pkt_statis {
    netmodules_statis_t send_data;
    netmodules_statis_t send_fb;
    netmodules_statis_t recv_data;
    netmodules_statis_t recv_fb;
    u64 recv_fec_rebuilt; /* media packets rebuilt from FEC repairs and taken by the stack */
} pkt_statis_t;

struct vorl_packetizer {
    vorl_instance_t instance; /* name of the implementation; ref: holders */
    vorl_datachain_t chain;   /* send_to: the network side; recv_to: the media side */
    vorl_rwlock_t* rwlock;
    u32 features; /* set by the accepting implementation */
    u32 type;
    vorl_packetizer_ops_t ops; /* a copy of the implementation's table */
    BOOL32 enabled;            /* started */
    vorl_packetizer_configs_t configs;
    pkt_statis_t statis;
    /* The owning instance's log level, set by the owner; through it the core finds the
     * instance. Null for a packetizer without an owner. */
    log_level_t* log_level;
    /* Security of the send path (protect) and of the receive path (unprotect); null:
     * clear. Made and removed by the crypt dispatchers under the writer lock. */
    vorl_sec_t* sec_enc;
    vorl_sec_t* sec_dec;
    vorl_pkt_bwe_info_t bwe_info; /* written and taken with __atomic operations */
    void* priv; /* the implementation's own state */
};

/* Creates the registry once and runs the implementations' inits in trial order, then
 * the security layer's; VORL_OK, or the first failing step's code (printed). */
s32 vorl_init_packetizer(void);
/* Appends a template: the first registered that accepts a request wins. VORL_EPARAM for
 * null or a template without create or destroy, VORL_ENOTINITED before
 * vorl_init_packetizer, VORL_ECONFLICT when it is registered already. */
s32 packetizer_register_impl(vorl_packetizer_impl_t* impl);
/* VORL_EPARAM when the template is not registered. */
s32 packetizer_unregister_impl(vorl_packetizer_impl_t* impl);

/* A fresh packetizer (count 0, its own lock, the request copied into configs) of the
 * first implementation that accepts `cfg`; null when none does or on allocation failure. */
vorl_packetizer_t* packetizer_create_instance(const vorl_packetizer_cfg_t* cfg);
/* Offers the packetizer, as its configs now stand, to the templates again under its
 * writer lock: the first that accepts replaces `priv` and the table. An implementation
 * moving a packetizer to another one calls it without holding the lock. VORL_ENOTSUPP
 * (table unchanged) when none accepts. */
s32 packetizer_create_instance_impl(vorl_packetizer_t* packetizer);
/* VORL_EBUSY while referenced; else the implementation's destroy under the writer lock,
 * the crypt objects still in place, then the lock and the record go. */
s32 packetizer_destroy_instance(vorl_packetizer_t* packetizer);
void packetizer_get(vorl_packetizer_t* packetizer);
void packetizer_put(vorl_packetizer_t* packetizer);

/* Store a chain link under the writer lock; a null function clears it. */
s32 packetizer_set_sendto_cb(vorl_packetizer_t* packetizer, data_flow_cb callback, void* context);
s32 packetizer_set_recvto_cb(vorl_packetizer_t* packetizer, data_flow_cb callback, void* context);

/* ---- dispatchers ----
 * Each gives VORL_EPARAM for a null packetizer or a null required argument and calls
 * the slot under the writer lock (changes) or the reader lock (queries, data paths). A
 * missing slot answers as noted: setters VORL_ENOTSUPP, getters and switches VORL_OK
 * with the outputs untouched. */

/* Writer lock; on success (also without the slot) `enabled` becomes 1 or 0. */
s32 packetizer_start_send(vorl_packetizer_t* packetizer);
s32 packetizer_stop_send(vorl_packetizer_t* packetizer);
s32 packetizer_start_recv(vorl_packetizer_t* packetizer);
s32 packetizer_stop_recv(vorl_packetizer_t* packetizer);
/* The implementation's reset; that direction's key-frame counters always, and on
 * success its statistics (send: next_check_cap_us and min_rtt, receive: the time of the
 * last capability report). */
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
/* Stores the mode after the slot, whatever it answered; VORL_OK without the slot. */
s32 packetizer_set_rtcp_status(vorl_packetizer_t* packetizer, s32 status);
s32 packetizer_set_send_remote_pt(vorl_packetizer_t* packetizer, u32 pt);
/* VORL_ENOTSUPP while FEC is off for the process (fec_disable), checked first; else
 * stored in configs.fec_enable and the slot (VORL_OK without). */
s32 packetizer_enable_recv_fec(vorl_packetizer_t* packetizer, BOOL32 enable);

/* The bitstream version: accepted and ignored; VORL_OK. */
s32 packetizer_get_pkt_version(vorl_packetizer_t* packetizer, u32* version);
s32 packetizer_set_pkt_version(vorl_packetizer_t* packetizer, u32* version);
/* Source ids: `len` (or *len) must be positive. */
s32 packetizer_set_sourceid(vorl_packetizer_t* packetizer, char* sourceid, s32 len);
s32 packetizer_get_sourceid(vorl_packetizer_t* packetizer, char* buffer, s32* len);
s32 packetizer_set_remote_sourceid(vorl_packetizer_t* packetizer, char* sourceid, s32 len);
s32 packetizer_get_remote_sourceid(vorl_packetizer_t* packetizer, char* buffer, s32* len);
s32 packetizer_set_rtx(vorl_packetizer_t* packetizer, vorl_pkt_rtx_cfg_t* cfg);
s32 packetizer_get_rtx(vorl_packetizer_t* packetizer, vorl_pkt_rtx_cfg_t* cfg);
s32 packetizer_set_send_ptype(vorl_packetizer_t* packetizer, u32 ptype, u32 nc_ptype);
s32 packetizer_get_send_ptype(vorl_packetizer_t* packetizer, u32* ptype, u32* nc_ptype);
s32 packetizer_set_recv_ptype(vorl_packetizer_t* packetizer, u32 ptype, u32 nc_ptype);
s32 packetizer_get_recv_ptype(vorl_packetizer_t* packetizer, u32* ptype, u32* nc_ptype);
/* Records the request in configs.bwe (send side: everything but codec_bps), then the
 * slot. */
s32 packetizer_enable_send_bwe(vorl_packetizer_t* packetizer, vorl_pkt_bwe_cfg_t* cfg);
/* Reader lock: records the encoder's bitrate as configs.bwe codec_bps (atomic), then the
 * slot. */
s32 packetizer_set_send_bwe_bitrate(vorl_packetizer_t* packetizer, u32 current_bps);
/* *number: capacity in, receivers out. */
s32 packetizer_get_send_bwe_status(vorl_packetizer_t* packetizer, u32* number, vorl_bwe_receiver_t* table);
/* Records `send` (FALSE) and `enable` in configs.bwe, then the slot. */
s32 packetizer_enable_recv_bwe(vorl_packetizer_t* packetizer, vorl_pkt_bwe_cfg_t* cfg);
/* The sync type of configs, read under the packetizer's lock; VORL_SYNC_TYPE_NONE for
 * null. */
u32 packetizer_get_sync_type(vorl_packetizer_t* packetizer);

/* Copies of the counters in `statis`, under the reader lock. */
s32 packetizer_get_send_data_statis(vorl_packetizer_t* packetizer, netmodules_statis_t* statis);
s32 packetizer_get_send_fb_statis(vorl_packetizer_t* packetizer, netmodules_statis_t* statis);
s32 packetizer_get_recv_data_statis(vorl_packetizer_t* packetizer, netmodules_statis_t* statis);
/* The media packets the receive side rebuilt from FEC repairs. */
s32 packetizer_get_recv_fec_rebuilt(vorl_packetizer_t* packetizer, u64* rebuilt);
s32 packetizer_get_recv_fb_statis(vorl_packetizer_t* packetizer, netmodules_statis_t* statis);

s32 packetizer_process_send_timers(vorl_packetizer_t* packetizer, u64 now_ms);
s32 packetizer_get_send_receivers(vorl_packetizer_t* packetizer, u32* number, vorl_send_receiver_t* table);
s32 packetizer_set_csum_status(vorl_packetizer_t* packetizer, BOOL32 status);
/* Stored in configs.strip_rtp_ex; VORL_OK. */
s32 packetizer_enable_strip_rtp_ex(vorl_packetizer_t* packetizer, BOOL32 enable);
s32 packetizer_set_send_fec(vorl_packetizer_t* packetizer, vorl_alfec_param_t* param);
/* As packetizer_enable_recv_fec; VORL_ENOTSUPP without the slot. */
s32 packetizer_enable_send_fec(vorl_packetizer_t* packetizer, BOOL32 enable);
s32 packetizer_get_send_fec_state(vorl_packetizer_t* packetizer, vorl_send_fec_status_t* state);
s32 packetizer_get_recv_fec_state(vorl_packetizer_t* packetizer, vorl_recv_fec_status_t* state);
/* Stored in configs.simulate_error; VORL_OK. */
s32 packetizer_set_simulate_recv_fec_error_status(vorl_packetizer_t* packetizer, u32 flag);
s32 packetizer_get_recv_network_status(vorl_packetizer_t* packetizer, vorl_network_status_t* status);
/* `buffer` of *len (> 0) bytes; without the slot an empty text, *len 0, VORL_OK.
 * VORL_ENOTINITED and VORL_ENOTEXIST mean that no id is known. */
s32 packetizer_get_remote_avsync_id(vorl_packetizer_t* packetizer, char* buffer, s32* len);

/* ---- crypt objects and dumps ----
 * The main object serves the packetizer's own direction (a send packetizer's sec_enc,
 * a receive packetizer's sec_dec), the feedback object the RTCP feedback travelling the
 * other way. Enabling (writer lock) makes the main object of crypt_rtp and crypt_rtcp
 * and, when crypt_rtcp_fb names a format, the feedback object: VORL_EUNDEF for an SRTP
 * RTP channel whose RTCP channels differ, VORL_ECONFLICT when an object exists,
 * VORL_ENOTSUPP when one cannot be made (none left behind). Disabling removes both. */
s32 packetizer_enable_send_crypt(vorl_packetizer_t* packetizer, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg);
s32 packetizer_enable_recv_crypt(vorl_packetizer_t* packetizer, BOOL32 enable, vorl_crypt_channel_cfg_t* cfg);
/* The configuration back into `cfg`, whose three channels each bring a key buffer of at
 * least 256 bytes (`key`, size in `key_len`; else VORL_EPARAM). *enable tells whether
 * the main object exists; VORL_ENOTINITED when there is no object. */
s32 packetizer_get_send_crypt_cfg(vorl_packetizer_t* packetizer, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg);
s32 packetizer_get_recv_crypt_cfg(vorl_packetizer_t* packetizer, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg);
/* The send read-back for a caller that holds the reader lock already. */
s32 packetizer_get_send_crypt_cfg_locked(vorl_packetizer_t* packetizer, BOOL32* enable, vorl_crypt_channel_cfg_t* cfg);
/* Removes both crypt objects under the writer lock (also done by destruction). */
void packetizer_release_crypt(vorl_packetizer_t* packetizer);
/* The crypt objects on the console: formats, algorithms, key types and lengths. */
void packetizer_dump_sec(vorl_packetizer_t* packetizer);
/* The security dump and the implementation's own. */
void packetizer_dump_instance(vorl_packetizer_t* packetizer);

/* ---- stream services ---- */
/* NONE, SSRCTS (an audio packetizer's SSRC becomes the group's BKDR hash with bit 0
 * clear, its RTX SSRC that | 1) or CNAMENTP; a non-NONE type needs a group id
 * (VORL_EPARAM), SSRCTS and CNAMENTP need NONE before them (VORL_EBUSY). NONE on an
 * audio packetizer not in CNAMENTP draws a fresh random even SSRC. */
s32 packetizer_set_sync_cfg(vorl_packetizer_t* packetizer, vorl_sync_cfg_t* cfg);
/* A request at most once per g_kf_req_ratelimit_ms: inside that time VORL_ERATELIMIT;
 * VORL_OK without the slot. */
s32 packetizer_request_keyframe(vorl_packetizer_t* packetizer);
/* Stores the callback and its context when either differs, and tells the
 * implementation (VORL_OK without the slot). */
s32 packetizer_set_keyframe_request_cb(vorl_packetizer_t* packetizer, vorl_keyframe_request_cb callback, void* context);
/* Calls the stored callback with its context at once, if one is stored; VORL_OK. */
s32 packetizer_respond_keyframe_request(vorl_packetizer_t* packetizer);
/* A peer's key-frame request (`ext`: the packetizer): the application's callback, at
 * most once per more than g_kf_rsp_ratelimit_ms. */
void packetizer_keyframe_request_cb(void* ext);
/* The engine's bitrate change (`ext`: the packetizer), handed to the frame sender. */
void packetizer_bitrate_change_cb(void* ext, vorl_pkt_bwe_change_info_t* info);
/* Posts a new target bitrate found by the estimator (any thread); a later one replaces
 * one not yet taken. */
void packetizer_post_bwe_change(vorl_packetizer_t* packetizer, u32 target_bitrate, u32 ssrc);
/* TRUE when send bandwidth estimation is enabled and a change is pending: `info` gets
 * the callback, its context, the target and the SSRC, and the change is taken. FALSE
 * for null arguments or nothing pending. `now_ms` is not read. */
BOOL32 packetizer_check_bwe_cb(vorl_packetizer_t* packetizer, u64 now_ms, vorl_pkt_bwe_cb_info_t* info);
/* At most 5 new remote sources within 1 s of a window's first: VORL_ERATELIMIT for more;
 * VORL_EPARAM for null or a `now_us` of 0. */
s32 packetizer_ratelimit_switch_channel(vorl_packetizer_t* packetizer, u64 now_us, u32 ssrc, u8 pt);
/* A bandwidth probe of a video send packetizer: FEC on with a rate from the step, or
 * back to {0, 5, 25, 0, 100, 0}. VORL_EPARAM for null or a current bitrate of 0; a
 * warning and VORL_OK when the send crypt configuration cannot be read or is SRTP. */
s32 packetizer_try_increase_bw(void* ext, vorl_pkt_bwe_try_info_t* info);

/* ---- add-ons of the send paths ----
 * In place on the packet's packetizer-layer view, whose buffer has room up to 1500
 * bytes; no lock (the caller holds the packetizer's). */
/* The endpoint id: in RTP as header-extension element 110 (two-byte form, profile
 * 0x1000), in RTCP as an "epid" APP packet in front. VORL_EUNDEF (unchanged) when the
 * result would pass 1500 bytes or the packet is malformed or carries another extension
 * profile. */
s32 packetizer_add_epid(vorl_pkt_t* packet, u64 epid, BOOL32 is_rtcp, u32 ssrc);
/* A "quor" capability APP packet after an RTCP compound that begins with a receiver
 * report, at most once per 4 s of packet time; 0 when appended, else -1. */
s32 packetizer_add_capability(vorl_packetizer_t* packetizer, vorl_pkt_t* packet, u32 ssrc, u32 capability_msw,
                              u32 capability_lsw);
/* Removes the RTP header extension; VORL_EPARAM for null, VORL_EUNDEF (unchanged) for
 * an extension reaching past the packet. */
s32 packetizer_strip_rtp_ex(vorl_pkt_t* packet);

/* Capability bits of capability_msw. */
#define CAP_ALFEC_RECV 0x80000000u
#define CAP_ALFEC_DECODE 0x20000000u

#endif /* SOURCE_PACKETIZER_VORL_PACKETIZER_H */
