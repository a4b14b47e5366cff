/*
 * vorl_aqos_v1.h - the record of the "AQOS_V1" shaper: four rings of packets by
 * priority under a byte limit, and the budget of the current 15 ms period, which the
 * dequeue renews lazily from the clock.
 */
#ifndef SOURCE_AQOS_VORL_AQOS_V1_H
#define SOURCE_AQOS_VORL_AQOS_V1_H

#include "source/aqos/vorl_aqos.h"
#include "source/common/vorl_ringbuffer.h"

#define AQOS_V1_QUEUE_SIZE 4000
#define AQOS_V1_WARN_BYTES 37500
#define AQOS_V1_MAX_BYTES 250000
#define AQOS_V1_MAX_PACKET 1500      /* adapter bytes of the longest packet accepted */
#define AQOS_V1_MAX_CATCH_UP 3       /* periods of budget a late send task gets at once */
#define AQOS_V1_WARN_GAP_US 4999999  /* packet time between two queue-delay warnings */

typedef struct aqos_v1_status {
    u32 enqueue_failed_num;
    u64 max_dequeue_interval; /* µs, longest gap between two dequeues with a budget */
    u64 last_dequeue_ts;
    u64 last_warn_ts;         /* packet time of the last queue-delay warning */
    u32 cur_bytes_count;      /* accounted bytes queued */
    u32 cur_queue_delay;      /* ms */
    u32 peak_queue_delay;     /* ms */
    u32 peak_packet_delay;    /* ms */
} aqos_v1_status_t;

typedef struct aqos_v1_statis {
    u32 sent_bytes_in_period;
    u32 sent_counting;  /* packets of the period */
    u64 period_real_ts; /* when the current period was started */
} aqos_v1_statis_t;

typedef struct vorl_aqos_v1 {
    vorl_aqos_t base;
    vorl_ringbuffer_t queue[AQOS_QUEUE_NUM]; /* by priority */
    aqos_v1_status_t status;
    aqos_v1_statis_t statis;
    u32 queue_size;
    u32 warn_bytes_count;      /* queued bytes above which the delay is warned about */
    u32 max_bytes_count;       /* limit of the four queues together */
    u32 refresh_period;        /* ms */
    u32 bytes_in_period;       /* budget of one period */
    u32 burst_bytes_in_period; /* from max_burst_bw; not consulted by the dequeue */
    u32 over_dequeu_bytes;     /* sent beyond the budget, taken from the next one */
    u32 max_pkt_size;          /* largest accounted length seen */
    u32 period_remain;         /* budget left in the current period */
    u32 period_burst_remain;   /* cleared at every period, otherwise unused */
    u64 period_start_ts;       /* 0 until the first packet is queued */
} vorl_aqos_v1_t;

/* Slots of each ring, by priority. */
extern const u32 aqos_v1_ring_slots[AQOS_QUEUE_NUM];

/* The queue a packet goes to, from the low eight bits of its flags. */
u32 aqos_v1_priority(u32 flags);

#endif /* SOURCE_AQOS_VORL_AQOS_V1_H */
