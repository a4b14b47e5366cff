/*
 * zav_rtp_internal.h - what the two files of the legacy-stack packetizer share.
 */
#ifndef SOURCE_PACKETIZER_RTPV1_ZAV_RTP_INTERNAL_H
#define SOURCE_PACKETIZER_RTPV1_ZAV_RTP_INTERNAL_H

#include "source/packetizer/rtpv1/zav_rtp.h"

namespace zavrtp {

inline int handle_of(const vorl_packetizer_t* p) { return static_cast<int>(p->configs.channel_id); }
inline zav_rtp_ins_t* zav_of(vorl_packetizer_t* p) { return p ? static_cast<zav_rtp_ins_t*>(p->priv) : nullptr; }
/* Logs and frees a private object the packetizer no longer reaches. */
void dispose(vorl_packetizer_t* p, zav_rtp_ins_t* ins);

}  // namespace zavrtp

s32 zav_rtp_request_keyframe(vorl_packetizer_t* p);

#endif /* SOURCE_PACKETIZER_RTPV1_ZAV_RTP_INTERNAL_H */
