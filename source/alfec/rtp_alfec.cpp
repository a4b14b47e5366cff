// Process-wide parts of the application-layer FEC sender.
#include "source/alfec/rtp_alfec.h"

#include "source/packetizer/vorl_packetizer.h"

s32 vorl_fec_csum_check = 0;

// Gives 0 while the switch is clear, so log lines then show no checksum and vorl_pkt_csum is not
// computed.
s32 vorl_fec_log_csum(const vorl_pkt_t* pkt) { return vorl_fec_csum_check ? vorl_pkt_csum(pkt) : 0; }

void qvaf_fs(BOOL32 enable) { fec_force_start = enable ? TRUE : FALSE; }

// Any nonzero argument becomes TRUE, so the getters below read back only TRUE or FALSE.
void qvaf_mp(BOOL32 enable, BOOL32 decodable_only) {
    fec_enable_mp = enable ? TRUE : FALSE;
    fec_mp_decodable_only = decodable_only ? TRUE : FALSE;
}

BOOL32 is_fec_force_start(void) { return fec_force_start; }

BOOL32 is_fec_mp_enabled(void) { return fec_enable_mp; }

BOOL32 is_fec_mp_decodable_only(void) { return fec_mp_decodable_only; }
