/*
 * vorl_kpalive.h - keepalives of a network channel: the configuration the channel layer
 * hands its adapter (a packet template with a refresh function and an interval), and
 * the adapter's keepalive record. The adapter sends the template to the channel's
 * keepalive remotes from a repeating timer whenever nothing shaped has left for 80 % of
 * the interval, and three times 20 ms apart when a keepalive is installed.
 */
#ifndef SOURCE_ADAPTER_VORL_KPALIVE_H
#define SOURCE_ADAPTER_VORL_KPALIVE_H

#include <stddef.h>

#include "source/common/vorl_pkt.h"
#include "source/common/vorl_timer.h"
#include "source/os/vorl_types.h"

#define VORL_KPALIVE_BURST 3          /* keepalives sent when one is installed */
#define VORL_KPALIVE_BURST_GAP_MS 20  /* pause after each of them */
#define VORL_KPALIVE_QUIET_US_PER_MS 800 /* quiet threshold: 80 % of the interval */
#define VORL_KPALIVE_PLAIN_LEN 12     /* the plain data keepalive the receive side drops */

/* Prepares the template for the next keepalive (for instance steps a sequence number);
 * called after each keepalive that was sent. */
typedef s32 (*vorl_kpalive_update_func)(u8* data, u32 len);

/* The header of a configuration: what an adapter keeps of the last one stored. */
typedef struct vorl_kpalive_hdr {
    s32 interval; /* timer period in ms */
    u32 data_len; /* template bytes */
    vorl_kpalive_update_func update_func;
} vorl_kpalive_hdr_t;

/* A configuration: the header followed by the template, the keepalive as it goes on the
 * wire. interval 0 with no update_func removes the keepalive. */
typedef struct vorl_kpalive_cfg {
    s32 interval;
    u32 data_len;
    vorl_kpalive_update_func update_func;
    u8 alive_pkt_data[];
} vorl_kpalive_cfg_t;

#ifdef __cplusplus
static_assert(offsetof(vorl_kpalive_cfg_t, alive_pkt_data) == sizeof(vorl_kpalive_hdr_t), "configuration header");
static_assert(offsetof(vorl_kpalive_cfg_t, update_func) == offsetof(vorl_kpalive_hdr_t, update_func),
              "configuration header");
#endif

/* An adapter's keepalive; everything is allocated once when it is installed. */
typedef struct vorl_kpalive {
    vorl_kpalive_cfg_t* cfg;   /* private copy of header and template */
    vorl_timer_t* timer;       /* repeating; its data is the adapter */
    vorl_pkt_t* cache_packet;  /* one reference; its adapter window is the template */
} vorl_kpalive_t;

/* Destroys the timer, drops the cached packet, frees the copy and the record;
 * VORL_EPARAM for null. */
s32 destroy_keepalive(vorl_kpalive_t* keepalive);

#endif /* SOURCE_ADAPTER_VORL_KPALIVE_H */
