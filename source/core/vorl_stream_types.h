/*
 * vorl_stream_types.h - the records and callback types that the stream-parameter
 * functions hand across the library's interface and on to the packetizers: the
 * application's frame and packet callbacks, bandwidth estimation settings, its callback
 * and its per-receiver state, the sync types, and the crypt configuration (opaque here:
 * the core hands it through without reading it).
 */
#ifndef SOURCE_CORE_VORL_STREAM_TYPES_H
#define SOURCE_CORE_VORL_STREAM_TYPES_H

#include "source/common/vorl_frame.h"
#include "source/common/vorl_types.h"

/* The application's frame callback: the frame is lent for the duration of the call. */
typedef s32 (*recv_frame_cb)(vorl_frame_t* frame, void* context);
/* The application's raw packet callback (stored only). */
typedef s32 (*recv_rtp_cb)(void* context, void* packet, s32* len);

/* ---- bandwidth estimation ---- */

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

/* ---- payload encryption ---- */

/* The crypt configuration of a packetizer's three channels; its layout belongs to the
 * security layer, the core only hands it on. */
typedef struct vorl_ext_api_crypt_cfg vorl_crypt_channel_cfg_t;

#endif /* SOURCE_CORE_VORL_STREAM_TYPES_H */
