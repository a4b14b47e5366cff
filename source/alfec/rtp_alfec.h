/*
 * rtp_alfec.h - process-wide parts of the application-layer FEC sender: the checksum switch
 * of its log lines and the console switches of its start and multi-party rules (the
 * switches themselves live with the packetizer core; the console registers the commands).
 */
#ifndef SOURCE_ALFEC_RTP_ALFEC_H
#define SOURCE_ALFEC_RTP_ALFEC_H

#include "source/common/vorl_pkt.h"
#include "source/common/vorl_types.h"

/* When set (console command qvaf_csum) the FEC log lines carry vorl_pkt_csum values; it
 * changes nothing else. 0 at load. */
extern s32 vorl_fec_csum_check;

/* The checksum an FEC log line shows for the packet: vorl_pkt_csum while the switch is
 * set, else 0. */
s32 vorl_fec_log_csum(const vorl_pkt_t* pkt);

/* qvaf_fs(enable): start protecting without waiting for receiver reports. */
void qvaf_fs(BOOL32 enable);
/* qvaf_mp(enable, decodable_only): protect towards several receivers, and then only
 * towards those that decode. */
void qvaf_mp(BOOL32 enable, BOOL32 decodable_only);
/* The three switches, for the console's configuration dump. */
BOOL32 is_fec_force_start(void);
BOOL32 is_fec_mp_enabled(void);
BOOL32 is_fec_mp_decodable_only(void);

#endif /* SOURCE_ALFEC_RTP_ALFEC_H */
