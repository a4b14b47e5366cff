/*
 * vorl_keepalive.h - the keepalive packets of an instance's channels and their
 * installation on a channel's adapter. A data channel's keepalive is RTP-shaped, a
 * feedback channel's an RTCP sender report; when the instance has an endpoint id for
 * the channel's kind the packet carries it (an RTP header extension element, or an
 * application-defined RTCP packet named "epid"). Multi-byte fields are big-endian.
 */
#ifndef SOURCE_CORE_VORL_KEEPALIVE_H
#define SOURCE_CORE_VORL_KEEPALIVE_H

#include "source/adapter/vorl_nadp.h"
#include "source/os/vorl_types.h"

#define VORL_KEEPALIVE_INTERVAL_MS 20000
#define VORL_DATA_KEEPALIVE_LEN 12
#define VORL_DATA_KEEPALIVE_EPID_LEN 28
#define VORL_FB_KEEPALIVE_LEN 28
#define VORL_FB_KEEPALIVE_EPID_LEN 20
#define VORL_KEEPALIVE_MAX_LEN 28

#define VORL_KEEPALIVE_EXT_PROFILE 0x1000 /* header extension with two-byte element headers */
#define VORL_KEEPALIVE_EPID_ELEMENT 110   /* the endpoint id element */
#define VORL_KEEPALIVE_EPID_ELEMENT_LEN 10
#define VORL_RTCP_SR 200
#define VORL_RTCP_APP 204

#pragma pack(push, 1)
/* The RTP-shaped keepalive of a data channel. */
typedef struct data_keepalive_pkt {
    u8 version;    /* 0x80; 0x90 when the endpoint-id extension follows */
    u8 type;       /* media type & 0x7F */
    u16 number;    /* sequence number, 0 first, +1 after each packet sent */
    u32 timestamp; /* 0 */
    u32 ssrc;      /* 0 */
} data_keepalive_pkt;

/* The header extension that follows when the instance has an RTP endpoint id. */
typedef struct data_keepalive_epid_ext {
    u16 profile;    /* 0x1000 */
    u16 length;     /* 3 words */
    u8 element_id;  /* 110 */
    u8 element_len; /* 10 */
    u8 zero[2];
    u64 epid;
} data_keepalive_epid_ext;

/* The sender-report-shaped keepalive of a feedback channel. */
typedef struct fb_keepalive_pkt {
    u8 version; /* 0x80 */
    u8 type;    /* 200 */
    u16 length; /* 6 */
    u32 ssrc;
    u32 ntp_msdw;
    u32 ntp_lsdw;
    u32 rtp;
    u32 packets;
    u32 bytes;
} fb_keepalive_pkt;

/* The feedback keepalive of an instance with an RTCP endpoint id. */
typedef struct fb_keepalive_epid_pkt {
    u8 version;   /* 0x9F: version 2, subtype 31 */
    u8 type;      /* 204 */
    u16 length;   /* 4 */
    u32 source;   /* 0 */
    char name[4]; /* "epid" */
    u64 epid;
} fb_keepalive_epid_pkt;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(data_keepalive_pkt) == VORL_DATA_KEEPALIVE_LEN, "data keepalive");
static_assert(sizeof(data_keepalive_pkt) + sizeof(data_keepalive_epid_ext) == VORL_DATA_KEEPALIVE_EPID_LEN,
              "data keepalive with endpoint id");
static_assert(sizeof(fb_keepalive_pkt) == VORL_FB_KEEPALIVE_LEN, "feedback keepalive");
static_assert(sizeof(fb_keepalive_epid_pkt) == VORL_FB_KEEPALIVE_EPID_LEN, "feedback keepalive with endpoint id");
#endif

/* Writes the data keepalive (sequence number 0) into `out` (VORL_KEEPALIVE_MAX_LEN
 * bytes); its length, 12 or 28 with a non-zero `rtp_epid`. */
u32 build_data_keepalive(u8* out, u8 media_type, u64 rtp_epid);
/* Writes the feedback keepalive into `out`; its length, 28 or 20 with a non-zero
 * `rtcp_epid`. */
u32 build_fb_keepalive(u8* out, u64 rtcp_epid);

/* Installs the keepalive of the adapter's channel, every 20000 ms: the data form with
 * `media_type` as its type, or the feedback form, with the endpoint ids of the adapter's
 * instance. The adapter's result; VORL_ENOTINITED for an adapter of no instance. */
s32 enable_keepalive(vorl_nadp_t* adapter, BOOL32 is_data, s32 media_type);
/* Removes the adapter's keepalive. The adapter's result. */
s32 disable_keepalive(vorl_nadp_t* adapter);

/* The refresh functions the adapter calls after each keepalive sent: the data form
 * steps its sequence number (wrapping at 65535), VORL_EPARAM for fewer than 12 bytes;
 * the feedback form changes nothing. */
s32 update_data_keepalive(u8* data, u32 len);
s32 update_fb_keepalive(u8* data, u32 len);

#endif /* SOURCE_CORE_VORL_KEEPALIVE_H */
