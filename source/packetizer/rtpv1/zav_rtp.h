/*
 * zav_rtp.h - the legacy-stack packetizer ("zav_rtp"): the packetizer of the older payload
 * types, whose RTP and RTCP the legacy media stack writes and reads itself. It passes
 * those packets through and only edits them on their way: SSRC learnt or, under
 * SSRC-timestamp sync, substituted (and mapped back in receiver reports), endpoint id and
 * capability add-ons or the extension stripped, payload-type rewrite, RTCP marked as
 * feedback, encryption, hooks 7 and 3. On receiving it counts sequence numbers, offers the
 * packet to the raw-packet callback, hands a peer's FIR to the key-frame callback and moves
 * the packetizer to another implementation when the payload type changes kind or stack.
 * It also sends FIRs of its own.
 */
#ifndef SOURCE_PACKETIZER_RTPV1_ZAV_RTP_H
#define SOURCE_PACKETIZER_RTPV1_ZAV_RTP_H

#include "source/packetizer/vorl_packetizer.h"
#include "source/packetizer/vorl_rtp_params.h"

#define ZAV_RTP_NO_PT 255
#define ZAV_RTP_FEC_PT 124
#define ZAV_RTP_PKT_SIZE 1500
#define ZAV_RTP_FIR_LEN 20
#define ZAV_RTP_CNAME_LEN 256

typedef struct zav_rtp_ins {
    vorl_packetizer_t* base;
    char cname[ZAV_RTP_CNAME_LEN]; /* re-applied after a re-selection */
    /* ssrc and last_ssrc are written by the send path under the reader lock while the
     * receive path reads them: accessed atomically. */
    struct send_param : vorl_rtp_send_param_t {
        u32 last_ssrc; /* the legacy stack's own SSRC, kept while it is substituted */
    } SendParam;
    struct {
        u32 ssrc;
        u32 Ptype;
        u32 NPtype;
        BOOL32 enabled;
        u16 lastsn; /* 0: nothing counted yet */
        u32 lastpt;
    } RecvParam;
} zav_rtp_ins_t;

/* The legacy stack's payload types. */
extern u32 support_zav_video_type_mask[8];
extern u32 support_zav_audio_type_mask[8];
BOOL32 zav_rtp_supports_video(u32 pt);
BOOL32 zav_rtp_supports_audio(u32 pt);

/* Registers the template (last in the trial order) and fills the sets; a second call
 * finds it registered. */
s32 zav_rtp_init(void);
vorl_packetizer_impl_t* zav_rtp_template(void);

/* The slots, for tests and the fuzz targets. */
s32 zav_rtp_app_send(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags);
s32 zav_rtp_recv(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 flags);

#endif /* SOURCE_PACKETIZER_RTPV1_ZAV_RTP_H */
