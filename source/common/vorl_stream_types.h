/*
 * vorl_stream_types.h - the records and callback types that the stream-parameter
 * functions hand across the library's interface and on to the packetizers: the
 * application's frame and packet callbacks, bandwidth estimation settings, its callback
 * and its per-receiver state, stream synchronisation, shaper bandwidth, statistics,
 * network status, FEC requests and states, the conference and VBR modes, and the crypt
 * configuration (opaque here: the core hands it through without reading it).
 */
#ifndef SOURCE_COMMON_VORL_STREAM_TYPES_H
#define SOURCE_COMMON_VORL_STREAM_TYPES_H

#include "source/common/vorl_frame.h"
#include "source/os/vorl_types.h"

/* The application's frame callback: the frame is lent for the duration of the call. */
typedef s32 (*recv_frame_cb)(vorl_frame_t* frame, void* context);
/* The application's raw packet callback (stored only). */
typedef s32 (*recv_rtp_cb)(void* context, void* packet, s32* len);

/* ---- bandwidth estimation ---- */

/* The binding's public header declares the same types under the same guard. */
#ifndef VORL_BWE_CB_TYPES_DEFINED
#define VORL_BWE_CB_TYPES_DEFINED
typedef enum TVorlBweCBEvt {
    VORL_BWE_CB_EVT_BR = 0,  /* a new bitrate */
    VORL_BWE_CB_EVT_RMT = 1, /* a remote added or removed */
} TVorlBweCBEvt;

typedef enum TVorlBweCbEvtRmt {
    VORL_BWE_CB_EVT_RMT_ADD = 0,
    VORL_BWE_CB_EVT_RMT_RMV = 1,
} TVorlBweCbEvtRmt;

typedef union TVorlBweCbEvtParam {
    struct {
        s16 m_wIdLen;
        char* m_pId;
        u32 m_dwCurBr;
        u32 m_dwStartBr;
        u32 m_dwPrevBr;
    } m_tBrParam;
    struct {
        s16 m_wIdLen;
        char* m_pId;
        TVorlBweCbEvtRmt evt;
    } m_tRmtParam;
} TVorlBweCbEvtParam;
#endif

typedef void (*vorl_bwe_cb)(void* ctx, TVorlBweCBEvt evt, TVorlBweCbEvtParam param);

/* What the application asks of bandwidth estimation (vorl_set_send_bwe). */
typedef union vorl_bwe_cfg {
    struct {
        u32 max_bps; /* highest bitrate the estimate may reach, bit/s */
        u32 min_bps;
        u32 start_bps;
        int type; /* stream type for bandwidth sharing, passed through */
        void* ctx;
        vorl_bwe_cb cb;
    } send;
    struct {
        u32 tmp; /* nothing reads it */
    } recv;
} vorl_bwe_cfg_t;

/* The estimation state of one receiver of a sender. */
typedef struct vorl_bwe_receiver {
    u32 cur_br;
    u32 pre_br;
    u32 start_br;
    s16 id_len;
    char* id;
} vorl_bwe_receiver_t;

/* ---- stream synchronisation ---- */

typedef enum vorl_sync_type {
    VORL_SYNC_TYPE_NONE = 0,
    VORL_SYNC_TYPE_SSRCTS = 1,
    VORL_SYNC_TYPE_CNAMENTP = 2,
} vorl_sync_type_t;

/* How a sender's stream shares its timing with other streams of a group. */
#define VORL_SYNC_GROUP_ID_LEN 256
typedef struct vorl_sync_cfg {
    vorl_sync_type_t sync_type;
    char sync_group_id[VORL_SYNC_GROUP_ID_LEN]; /* names the group; empty for none */
} vorl_sync_cfg_t;

/* ---- rate, FEC, key frames and statistics ---- */

/* The shaper's bandwidth of the send data channel, bit/s. */
typedef struct vorl_bw_cfg {
    u32 bw;           /* base rate */
    u32 max_bw;       /* rate video is paced at; 0 switches the shaper off */
    u32 max_burst_bw; /* burst allowance */
} vorl_bw_cfg_t;

/* An instance's counters; a sender fills the send fields, a receiver some receive ones,
 * and every other field keeps what the caller put there. */
typedef struct vorl_statistic {
    u32 send_frames;
    u32 send_frame_errors;
    u32 sync_send_frames;
    u32 sync_send_frame_errors;
    u32 send_packets;
    u32 send_drops;
    u32 recv_frames;
    u32 recv_frame_drops;
    u32 recv_packets;
    u32 recv_packet_drops;
    u32 recv_packets_expect;
    u32 recv_packets_redundancy;
    u32 recv_rtx_packets;
    u32 recv_fec_pacets;
    u32 recv_duplicate_packets;
} vorl_statistic_t;

/* What the receive packetizer knows of its network path. */
typedef struct vorl_network_status {
    u8 fraction_lost;
    u32 rtt;
    u32 jitter;
    u32 jb_size_in_byte;
    u32 jb_ms;
    u32 flag;
} vorl_network_status_t;

/* One receiver of a sender, from its RTCP reports. */
typedef struct vorl_send_receiver {
    u32 ssrc;
    u64 capability;
    u8 fraction_lost; /* of the last report; 0: no loss */
    BOOL32 rtt_received;
    u16 avg_rtt;
} vorl_send_receiver_t;

/* A request for application-layer forward error correction. */
typedef struct vorl_alfec_param {
    BOOL32 is_audio;
    s32 anti_drop_rate;
    s32 max_bandwidth_overhead;
    s32 anti_burst_lost_length;
    s32 max_delay;
    s32 force_start;
} vorl_alfec_param_t;

typedef struct vorl_send_receiver_fec_status {
    u32 ssrc;
    u32 fec_state;
} vorl_send_receiver_fec_status_t;

typedef struct vorl_send_fec_status {
    u32 receiver_nums; /* in: room in receiver_status */
    vorl_send_receiver_fec_status_t* receiver_status;
    s32 is_started;
} vorl_send_fec_status_t;

typedef struct vorl_recv_fec_status {
    s32 is_started;
    u16 max_decode_delay;
} vorl_recv_fec_status_t;

/* Runs when a receiver asks this sender for a key frame. */
typedef void (*vorl_keyframe_request_cb)(void* context);

/* ---- conference and variable-bitrate modes ---- */

/* The binding's public header declares the same enumerations under the same guard. */
#ifndef VORL_MODE_ENUMS_DEFINED
#define VORL_MODE_ENUMS_DEFINED
typedef enum {
    VORL_CLOUD_NULL = 0,
    VORL_CLOUD_PUBLIC = 1,
    VORL_CLOUD_PRIVATE = 2,
    VORL_CLOUD_MIX = 3,
    VORL_CLOUD_IP_DIRECT = 4,
    VORL_CLOUD_MAX = 5,
} TVorlCloudMode;

typedef enum {
    VORL_CALL_MODE_NULL = 0,
    VORL_CALL_MODE_P2P = 1,
    VORL_CALL_MODE_MP = 2,
    VORL_CALL_MODE_MAX = 3,
} TVorlCallMode;

typedef enum {
    VORL_VBR_MODE_NULL = 0,
    VORL_VBR_MODE_VBR = 1,
    VORL_VBR_MODE_CVBR = 2, /* constrained: bursts above the base rate allowed */
    VORL_VBR_MODE_MAX = 3,
} TVorlVbrMode;
#endif

/* ---- payload encryption ---- */

/* The crypt configuration of a packetizer's three channels; its layout belongs to the
 * security layer, the core only hands it on. */
typedef struct vorl_ext_api_crypt_cfg vorl_crypt_channel_cfg_t;

#endif /* SOURCE_COMMON_VORL_STREAM_TYPES_H */
