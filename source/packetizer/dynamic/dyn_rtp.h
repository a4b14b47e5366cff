/*
 * dyn_rtp.h - the dynamic packetizer ("dynamic_rtp"): the packetizer of a stream whose
 * payload type is not known yet (255). It keeps the settings that arrive meanwhile and
 * moves the packetizer to the implementation that takes the payload type once one is
 * known: on a start with a known type, on the first RTP packet sent or received. The last
 * RTCP packet received while waiting is held and handed to the new implementation first.
 */
#ifndef SOURCE_PACKETIZER_DYNAMIC_DYN_RTP_H
#define SOURCE_PACKETIZER_DYNAMIC_DYN_RTP_H

#include "source/common/vorl_list.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/packetizer/vorl_rtp_params.h"

#define DYN_RTP_PT 255
#define DYN_RTP_FEC_PT 124
#define DYN_RTP_PKT_SIZE 1500
#define DYN_RTP_FIR_LEN 20
#define DYN_RTP_CNAME_LEN 256
/* `line` of a held packet. */
#define DYN_RTP_HELD_LINE 580

typedef struct dyn_rtp_ins {
    vorl_rtp_send_param_t SendParam;
    struct {
        u32 ssrc;
        u32 Ptype;
        u32 NPtype;
        BOOL32 enabled;
    } RecvParam;
    char cname[DYN_RTP_CNAME_LEN];
    vorl_list_t pending_list; /* at most the last RTCP packet received, one reference each */
} dyn_rtp_ins_t;

/* Registers the template (first in the trial order); a second call finds it registered. */
s32 dyn_rtp_init(void);
vorl_packetizer_impl_t* dyn_rtp_template(void);

#endif /* SOURCE_PACKETIZER_DYNAMIC_DYN_RTP_H */
