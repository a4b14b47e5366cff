/*
 * rtp_alfec_log.h - the line prefixes of the FEC sender ("FEC-S<channel>-B<block>-N<next
 * repair sn>") and receiver ("FEC-R<channel>-B<block slot>-N<first repair sn>"), on the
 * FEC state lines and the info lines of the log.
 */
#ifndef SOURCE_ALFEC_RTP_ALFEC_LOG_H
#define SOURCE_ALFEC_RTP_ALFEC_LOG_H

#include "source/common/vorl_log.h"

#define ALFEC_S_STATE(enc, block, fmt, ...)                                                          \
    VORL_LOG_STATE_FEC((enc)->log_level, (enc)->channel, "FEC-S%ld-B%ld-N%d: " fmt, (long)(enc)->channel, \
                       (long)(block), (int)(u16)((enc)->last_fec_sn + 1) __VA_OPT__(, ) __VA_ARGS__)
#define ALFEC_S_INFO(enc, block, fmt, ...)                                                       \
    VORL_LOG_INFO((enc)->log_level, (enc)->channel, "FEC-S%ld-B%ld-N%d: " fmt, (long)(enc)->channel, \
                  (long)(block), (int)(u16)((enc)->last_fec_sn + 1) __VA_OPT__(, ) __VA_ARGS__)
#define ALFEC_S_TIMER(enc, fmt, ...)                                                                 \
    VORL_LOG_TIMER((enc)->log_level, (enc)->channel, "FEC-S%ld-B%ld-N%d: " fmt, (long)(enc)->channel, -1L, \
                   -1 __VA_OPT__(, ) __VA_ARGS__)

#define ALFEC_R_STATE(dec, block, fec_sn, fmt, ...)                                                  \
    VORL_LOG_STATE_FEC((dec)->log_level, (dec)->channel, "FEC-R%ld-B%ld-N%d: " fmt, (long)(dec)->channel, \
                       (long)(block), (int)(fec_sn) __VA_OPT__(, ) __VA_ARGS__)
#define ALFEC_R_INFO(dec, block, fec_sn, fmt, ...)                                               \
    VORL_LOG_INFO((dec)->log_level, (dec)->channel, "FEC-R%ld-B%ld-N%d: " fmt, (long)(dec)->channel, \
                  (long)(block), (int)(fec_sn) __VA_OPT__(, ) __VA_ARGS__)

/* Big-endian field access on packet bytes the caller has bounds-checked. */
static inline u16 alfec_get16(const u8* p) { return (u16)((p[0] << 8) | p[1]); }
static inline u32 alfec_get32(const u8* p) {
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}
static inline void alfec_put16(u8* p, u16 v) {
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}
static inline void alfec_put32(u8* p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}
/* Serial order of 16-bit sequence numbers: a is newer than b. */
static inline bool alfec_sn_newer(u16 a, u16 b) { return a != b && (s16)(u16)(a - b) >= 0; }

#endif /* SOURCE_ALFEC_RTP_ALFEC_LOG_H */
