// "AQOS_V1": four priority rings under a byte limit, drained within a byte budget per
// 15 ms period that the dequeue renews lazily from the clock. Every operation runs
// under the generic layer's lock.
#include "source/aqos/vorl_aqos_v1.h"

#include <stdlib.h>

#include "source/common/vorl_list.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_clock.h"

// Slot counts indexed by priority (low, mid, high, critical), so the mid ring has the most room. A
// full ring refuses a packet even when the byte limit would still allow it.
const u32 aqos_v1_ring_slots[AQOS_QUEUE_NUM] = {2000, 4000, 2000, 1000};

// Only the low eight bits of the flags are compared, so higher flag bits never change the queue.
// Any value not listed here goes to the critical queue, which is served first.
u32 aqos_v1_priority(u32 flags) {
    switch (flags & 0xFFu) {
    case PKT_LOW_PRI_DATA:
        return AQOS_LOW_PRI;
    case PKT_MIDDLE_PRI_DATA:
    case PKT_FB_MSG:
    case PKT_FB_NONCOMPOUND:
        return AQOS_MID_PRI;
    case PKT_HIGH_PRI_DATA:
        return AQOS_HIGH_PRI;
    default:
        return AQOS_CRITICAL;
    }
}

namespace {

// One period in microseconds (15 × 1000 = 15000). renew_period advances period_start_ts in steps
// of this size.
constexpr u64 kPeriodUs = AQOS_REFRESH_PERIOD_MS * 1000ull;

// The cast works because `base` is the first member of vorl_aqos_v1_t. A vorl_aqos_t* made by
// v1_create_instance therefore points at the whole record.
vorl_aqos_v1_t* v1_of(vorl_aqos_t* ins) { return reinterpret_cast<vorl_aqos_v1_t*>(ins); }

// The length every limit, budget and count uses. For example, a 1200-byte packet with the default
// overhead of 42 counts as 1242.
u32 accounted(const vorl_aqos_v1_t* q, const vorl_pkt_t* pkt) {
    return static_cast<u32>(pkt->adapter.len) + q->base.cfg.transport_overhead;
}

// A byte count of a rate over a time: 64-bit product, kept within 32 bits.
u32 bytes_for(u64 bw, u64 ms) {
    // Bits per second times milliseconds, divided by 8000, gives bytes. For example, 2,000,000
    // bit/s over 15 ms gives 2,000,000 × 15 / 8000 = 3750 bytes.
    u64 bytes = bw * ms / 8000u;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(bytes);
}

// Takes a packet's bytes off the queued count; a change of the overhead while packets
// wait cannot take the count below 0.
void uncount(vorl_aqos_v1_t* q, const vorl_pkt_t* pkt) {
    u32 len = accounted(q, pkt);
    q->status.cur_bytes_count = len < q->status.cur_bytes_count ? q->status.cur_bytes_count - len : 0;
}

// Takes every packet out of a ring, uncounted, and hands each to `take`; returns how
// many. An interleave block still waiting for packets would keep its tail back, so the
// interleave is off for the drain and set again afterwards.
template <typename Take>
int drain_ring(vorl_aqos_v1_t* q, vorl_ringbuffer_t* ring, Take take) {
    // The dimensions are saved before the interleave is cleared, so the same block shape can be
    // restored afterwards.
    u32 cols = ring->intv_cols, rows = ring->intv_rows;
    if (cols && rows) vorl_set_ringbuffer_interleave(ring, 0, 0);
    int count = 0;
    void* data = nullptr;
    while (vorl_ringbuffer_dequeue(ring, &data) == VORL_OK) {
        auto* pkt = static_cast<vorl_pkt_t*>(data);
        uncount(q, pkt);
        take(pkt);
        ++count;
    }
    if (cols && rows) vorl_set_ringbuffer_interleave(ring, cols, rows);
    return count;
}

void log_bytes(vorl_aqos_v1_t* q, u32 len) {
    VORL_LOG_STATE_QOS(nullptr, q->base.instance.id,
                       "[h=%u][v1_ins=0x%x] cur_bytes_coun=%u, pkt_bytes_len=%u, max_bytes_count=%u\n",
                       q->base.instance.id, static_cast<u32>(reinterpret_cast<uintptr_t>(q)), q->status.cur_bytes_count,
                       len, q->max_bytes_count);
}

// The counter grows after the print, so the logged failed_num is the count before this failure.
s32 enqueue_failed(vorl_aqos_v1_t* q, u32 prio, u32 len) {
    vorl_print_error("[h=%d]aqos enqueue(%d) failed(nobuf), failed_num=%u, cur_bytes:%u, max_bytes:%u, pkt_len:%u \n",
                     static_cast<int>(q->base.instance.id), static_cast<int>(prio), q->status.enqueue_failed_num,
                     q->status.cur_bytes_count, q->max_bytes_count, len);
    ++q->status.enqueue_failed_num;
    return VORL_ENOBUF;
}

// The queue-delay figures after an enqueue; a shaper whose bandwidth was just switched
// off has none to give.
void update_delay(vorl_aqos_v1_t* q, const vorl_pkt_t* pkt) {
    // The delay below is divided by max_bw, so a zero bandwidth must return before the division.
    u32 max_bw = q->base.cfg.max_bw;
    if (max_bw == 0) return;
    aqos_v1_status_t* st = &q->status;
    // Queued bytes × 8000 / max_bw gives milliseconds. For example, 37500 bytes at 2,000,000 bit/s
    // gives 150 ms. The product is taken in 64 bits so that large counts do not wrap.
    st->cur_queue_delay = static_cast<u32>(static_cast<u64>(st->cur_bytes_count) * 8u * 1000u / max_bw);
    if (st->cur_queue_delay > st->peak_queue_delay) st->peak_queue_delay = st->cur_queue_delay;
    if (st->cur_bytes_count <= q->warn_bytes_count) return;
    u64 ts = pkt->adapter.ts;
    // The first warning is always printed. After that, a warning is printed only once the packet
    // time has moved more than AQOS_V1_WARN_GAP_US past the last one.
    if (st->last_warn_ts != 0 && !(ts - st->last_warn_ts > AQOS_V1_WARN_GAP_US)) return;
    st->last_warn_ts = ts;
    u32 warn = q->base.cfg.warn_delay ? q->base.cfg.warn_delay : AQOS_DEFAULT_WARN_DELAY;
    vorl_print_error("[h=%d]aqos queue's cur_queue_delay(%u ms) exceed warn_delay(%u ms)\n",
                     static_cast<int>(q->base.instance.id), st->cur_queue_delay, warn);
}

s32 v1_enqueue(vorl_aqos_t* ins, vorl_pkt_t* pkt) {
    // The length must lie in 0..1500 adapter bytes; a null shaper or packet is refused the same
    // way.
    if (!ins || !pkt || pkt->adapter.len > AQOS_V1_MAX_PACKET || pkt->adapter.len < 0) return VORL_EPARAM;
    vorl_aqos_v1_t* q = v1_of(ins);
    u32 prio = aqos_v1_priority(pkt->flags);
    // The first queued packet's time stamp opens the first budget period, which renew_period
    // measures from.
    if (q->period_start_ts == 0) q->period_start_ts = pkt->adapter.ts;
    u32 len = accounted(q, pkt);
    // The largest size is recorded before the limit check, so a packet refused below is still
    // counted here.
    if (len > q->max_pkt_size) q->max_pkt_size = len;
    // The sum is taken in 64 bits so it cannot wrap. For example, with 249,000 bytes queued, a
    // 1242-byte packet is refused because the total would pass 250,000. A refused packet is not
    // queued.
    if (static_cast<u64>(q->status.cur_bytes_count) + len > q->max_bytes_count) {
        log_bytes(q, len);
        return enqueue_failed(q, prio, len);
    }
    // The ring may refuse even under the byte limit. VORL_ENOBUF counts as a failed enqueue; any
    // other error is returned without being counted.
    s32 ret = vorl_ringbuffer_enqueue(&q->queue[prio], pkt);
    log_bytes(q, len);
    if (ret == VORL_ENOBUF) return enqueue_failed(q, prio, len);
    if (ret != VORL_OK) return ret;
    // Bytes are counted only once the ring holds the packet, so a refusal leaves cur_bytes_count
    // unchanged.
    q->status.cur_bytes_count += len;
    update_delay(q, pkt);
    return VORL_OK;
}

// Takes the first packet in queue order, highest priority first.
s32 first_packet(vorl_aqos_v1_t* q, vorl_pkt_t** pkt) {
    // Queues are tried from critical (3) down to low (0), so a lower queue is served only when
    // every higher one is empty. This does not change the byte count; each caller uncounts the
    // packet itself.
    for (int prio = AQOS_CRITICAL; prio >= AQOS_LOW_PRI; --prio) {
        void* data = nullptr;
        if (vorl_ringbuffer_dequeue(&q->queue[prio], &data) == VORL_OK) {
            *pkt = static_cast<vorl_pkt_t*>(data);
            return VORL_OK;
        }
    }
    return VORL_ENOBUF;
}

// Starts the period that `now` lies in when the current one is over; a late caller
// gets at most three periods' budget.
void renew_period(vorl_aqos_v1_t* q, u64 now) {
    // When the clock reads earlier than the period start, the period restarts at `now` with no
    // budget. A budget comes only after more than 15 ms have passed.
    if (now < q->period_start_ts) {
        q->period_start_ts = now;
        q->period_remain = 0;
        return;
    }
    u64 elapsed_ms = (now - q->period_start_ts) / 1000u;
    // A period is renewed only when more than 15 whole milliseconds have passed. For example, with
    // the start at 0 and now at 31,000 µs, elapsed is 31 ms, n is 2 and the start moves to 30,000
    // µs.
    if (elapsed_ms <= q->refresh_period) return;
    u64 n = elapsed_ms / AQOS_REFRESH_PERIOD_MS;
    VORL_LOG_STATE_QOS(nullptr, q->base.instance.id,
                       "[h=%u][v1_ins=0x%x]sent_counting=%u, sent_bytes_in_period=%u, ts=%llu num_AQOS_MID_PRI=%u, "
                       "num_AQOS_HIGH_PRI=%u, period_remain=%u,over_dequeu_bytes=%u, count=%d\n",
                       q->base.instance.id, static_cast<u32>(reinterpret_cast<uintptr_t>(q)), q->statis.sent_counting,
                       q->statis.sent_bytes_in_period, static_cast<unsigned long long>(q->statis.period_real_ts),
                       vorl_ringbuffer_count(&q->queue[AQOS_MID_PRI]), vorl_ringbuffer_count(&q->queue[AQOS_HIGH_PRI]),
                       q->period_remain, q->over_dequeu_bytes, static_cast<int>(n));
    q->period_start_ts += n * kPeriodUs;
    // At most three periods' budget is granted at once. The error is printed only when the caller
    // is more than one period beyond that cap.
    u64 m = n < AQOS_V1_MAX_CATCH_UP ? n : AQOS_V1_MAX_CATCH_UP;
    if (n > AQOS_V1_MAX_CATCH_UP + 1)
        vorl_print_error("[h=%u]aqos v1_dequeue schedule delay %d period\n", q->base.instance.id, static_cast<int>(n));
    q->period_burst_remain = 0;
    q->statis.period_real_ts = now;
    q->statis.sent_counting = 0;
    q->statis.sent_bytes_in_period = 0;
    // Three periods of an unset budget (all ones) do not fit 32 bits.
    u64 budget = m * q->bytes_in_period;
    if (budget < q->over_dequeu_bytes) {
        q->over_dequeu_bytes -= static_cast<u32>(budget);
        q->period_remain = 0;
    } else {
        u64 remain = budget - q->over_dequeu_bytes;
        q->period_remain = remain > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(remain);
        q->over_dequeu_bytes = 0;
    }
}

s32 v1_dequeue(vorl_aqos_t* ins, vorl_pkt_t** pkt) {
    if (!ins || !pkt) return VORL_EPARAM;
    vorl_aqos_v1_t* q = v1_of(ins);
    if (!ins->enabled) {
        // What is left after the bandwidth was switched off leaves without a budget.
        if (first_packet(q, pkt) != VORL_OK) return VORL_ENOBUF;
        uncount(q, *pkt);
        return VORL_OK;
    }
    u64 now = vorl_current_ts_us();
    renew_period(q, now);
    aqos_v1_status_t* st = &q->status;
    // The gap is measured only when an earlier stamp exists and the clock has not gone backwards.
    // The stamp is set on every enabled call, including those that end with VORL_EAGAIN below.
    if (st->last_dequeue_ts != 0 && st->last_dequeue_ts <= now) {
        if (now - st->last_dequeue_ts > st->max_dequeue_interval) st->max_dequeue_interval = now - st->last_dequeue_ts;
    }
    st->last_dequeue_ts = now;
    // With no budget left, waiting packets stay queued until a later call renews the period.
    if (q->period_remain == 0) return VORL_EAGAIN;
    vorl_pkt_t* next = nullptr;
    if (first_packet(q, &next) != VORL_OK) return VORL_ENOBUF;
    u32 len = accounted(q, next);
    uncount(q, next);
    // Both stamps are in microseconds of the library clock; a packet stamped at or after `now`
    // adds no delay.
    if (next->adapter.ts < now) {
        u64 delay_ms = (now - next->adapter.ts) / 1000u;
        u32 delay = delay_ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(delay_ms);
        if (delay > st->peak_packet_delay) st->peak_packet_delay = delay;
    }
    // A packet longer than the remaining budget is still sent, and the excess is taken off the
    // next renewal. For example, with 1000 left and a 1242-byte packet, 242 are owed and 0 remain.
    if (len > q->period_remain) {
        q->over_dequeu_bytes = len - q->period_remain;
        q->period_remain = 0;
    } else {
        q->period_remain -= len;
    }
    q->statis.sent_bytes_in_period += len;
    ++q->statis.sent_counting;
    *pkt = next;
    return VORL_OK;
}

// Takes every queued packet out into per-priority lists, sets the new limits and puts
// them back lowest priority first: when the limit shrank, high-priority packets that no
// longer fit are dropped.
s32 re_enqueue_ringbuffer(vorl_aqos_v1_t* q, u32 max_bytes, u32 warn_bytes) {
    // Nothing moves when the limit is 0 or unchanged; the warn threshold is then left as it was
    // too.
    if (q->max_bytes_count == 0 || q->max_bytes_count == max_bytes) return VORL_OK;
    const int id = static_cast<int>(q->base.instance.id);
    vorl_list_t lists[AQOS_QUEUE_NUM];
    for (int prio = AQOS_LOW_PRI; prio < AQOS_QUEUE_NUM; ++prio) {
        vorl_list_init(&lists[prio]);
        vorl_list_t* list = &lists[prio];
        // Each packet is linked into the list through its own node. drain_ring has already taken
        // its bytes off the count.
        int count = drain_ring(q, &q->queue[prio], [list](vorl_pkt_t* pkt) { vorl_list_add_tail(&pkt->node, list); });
        if (count == 0) {
            VORL_LOG_STATE_QOS(nullptr, id, "[h=%u]aqos dequeue[%d] failed (ret=%d)\n", q->base.instance.id, prio,
                               static_cast<int>(VORL_ENOBUF));
        } else {
            VORL_LOG_INFO(nullptr, id, "[h=%d]aqos dequeue(%d) %d pkts \n", id, prio, count);
        }
    }
    // Every packet is out of the rings at this point, so the count restarts at 0 and v1_enqueue
    // rebuilds it.
    q->status.cur_bytes_count = 0;
    q->warn_bytes_count = warn_bytes;
    q->max_bytes_count = max_bytes;
    for (int prio = AQOS_LOW_PRI; prio < AQOS_QUEUE_NUM; ++prio) {
        u32 back = 0;
        vorl_list_t *pos, *tmp;
        vorl_list_for_each_safe(pos, tmp, &lists[prio]) {
            vorl_pkt_t* pkt = VORL_LIST_ENTRY(pos, vorl_pkt_t, node);
            vorl_list_del(pos);
            // v1_enqueue takes the queue from the flags again, so each packet returns to its own
            // priority. A refusal raises enqueue_failed_num and may print the failure.
            s32 ret = v1_enqueue(&q->base, pkt);
            if (ret == VORL_OK) {
                ++back;
                continue;
            }
            VORL_LOG_INFO(nullptr, id, "[h=%d]aqos enqueue[%d] failed(ret=%d), now failed_num=%u\n", id, prio, ret,
                          q->status.enqueue_failed_num);
            // A packet that no longer fits has its reference released here, since the shaper held
            // it.
            vorl_pkt_put(pkt);
        }
        if (back) VORL_LOG_INFO(nullptr, id, "[h=%d] aqos enqueue[%d] %u pkts\n", id, prio, back);
    }
    return VORL_OK;
}

s32 v1_set_bw(vorl_aqos_t* ins, vorl_aqos_cfg_t* cfg) {
    vorl_aqos_v1_t* q = v1_of(ins);
    u32 warn = ins->cfg.warn_delay;
    u32 max = ins->cfg.max_delay;
    // Both delays are needed. If either one is 0, both defaults are used; for example, warn 0 with
    // max 1000 becomes 300 and 2000.
    if (warn == 0 || max == 0) {
        warn = AQOS_DEFAULT_WARN_DELAY;
        max = AQOS_DEFAULT_MAX_DELAY;
    }
    // A zero max_bw leaves the limits and the period budget as they were.
    if (cfg->max_bw == 0) return VORL_OK;
    // For example, 2,000,000 bit/s with the default delays gives a limit of 500,000 bytes, a warn
    // threshold of 75,000 bytes and a budget of 3750 bytes per period.
    re_enqueue_ringbuffer(q, bytes_for(cfg->max_bw, max), bytes_for(cfg->max_bw, warn));
    q->refresh_period = AQOS_REFRESH_PERIOD_MS;
    q->bytes_in_period = bytes_for(cfg->max_bw, AQOS_REFRESH_PERIOD_MS);
    q->burst_bytes_in_period = bytes_for(cfg->max_burst_bw, AQOS_REFRESH_PERIOD_MS);
    VORL_LOG_INFO(nullptr, ins->instance.id, "[h=%d] bw=%u, queue_size=%u, refresh_period=%u, bytes_in_peroid=%u\n",
                  static_cast<int>(ins->instance.id), cfg->max_bw, q->queue_size, q->refresh_period, q->bytes_in_period);
    return VORL_OK;
}

s32 v1_set_delay(vorl_aqos_t* ins, vorl_delay_cfg_t* cfg) {
    vorl_aqos_v1_t* q = v1_of(ins);
    u32 max_bw = ins->cfg.max_bw;
    // The bandwidth already stored in the setting sizes the new limits. Without one, the delays
    // change nothing here, and the values given are used as they are, with no defaults.
    if (max_bw == 0) return VORL_OK;
    re_enqueue_ringbuffer(q, bytes_for(max_bw, cfg->max_delay), bytes_for(max_bw, cfg->warn_delay));
    VORL_LOG_INFO(nullptr, ins->instance.id, "[h=%d] warn_delay=%u, max_delay=%u, warn_bytes_count=%u, max_bytes_count=%u\n",
                  static_cast<int>(ins->instance.id), cfg->warn_delay, cfg->max_delay, q->warn_bytes_count,
                  q->max_bytes_count);
    return VORL_OK;
}

s32 v1_set_reorder(vorl_aqos_t* ins, vorl_reorder_cfg_t* cfg) {
    // The request is compared with the stored setting. Only the low and mid rings are interleaved;
    // the high and critical rings keep their order.
    if (cfg->intv_cols == ins->cfg.intv_cols && cfg->intv_rows == ins->cfg.intv_rows) return VORL_OK;
    vorl_aqos_v1_t* q = v1_of(ins);
    s32 ret = vorl_set_ringbuffer_interleave(&q->queue[AQOS_LOW_PRI], cfg->intv_cols, cfg->intv_rows);
    if (ret != VORL_OK) return ret;
    ret = vorl_set_ringbuffer_interleave(&q->queue[AQOS_MID_PRI], cfg->intv_cols, cfg->intv_rows);
    // A failure on the mid ring switches the low ring's interleave off, and the mid ring's error
    // is returned.
    if (ret != VORL_OK) vorl_set_ringbuffer_interleave(&q->queue[AQOS_LOW_PRI], 0, 0);
    return ret;
}

s32 v1_get_status(vorl_aqos_t* ins, vorl_aqos_status_t* status) {
    if (!ins || !status) return VORL_EPARAM;
    // Only these two figures of the internal status are reported.
    status->enqueue_failed_num = v1_of(ins)->status.enqueue_failed_num;
    status->peak_packet_delay = v1_of(ins)->status.peak_packet_delay;
    return VORL_OK;
}

s32 v1_get_capacity(vorl_aqos_t* ins, u32* count) {
    if (!ins || !count) return VORL_EPARAM;
    u32 total = 0;
    // This counts queued packets, not bytes.
    for (const vorl_ringbuffer_t& ring : v1_of(ins)->queue) total += vorl_ringbuffer_count(&ring);
    *count = total;
    return VORL_OK;
}

s32 v1_flush(vorl_aqos_t* ins) {
    vorl_aqos_v1_t* q = v1_of(ins);
    // Every queued packet has its reference released, and its bytes are taken off the count.
    for (vorl_ringbuffer_t& ring : q->queue) drain_ring(q, &ring, vorl_pkt_put);
    return VORL_OK;
}

s32 v1_reset(vorl_aqos_t* ins) {
    v1_flush(ins);
    // All status figures are cleared, counters and peaks included. The period, budget, overdraft
    // and limits are kept.
    v1_of(ins)->status = aqos_v1_status_t{};
    return VORL_OK;
}

s32 v1_destroy_instance(vorl_aqos_t* ins) {
    if (!ins) return VORL_EPARAM;
    // Destruction is refused while references remain. Otherwise queued packets are released, the
    // rings are destroyed and the record is freed.
    if (vorl_atomic_read(&ins->instance.ref) != 0) return VORL_EBUSY;
    v1_flush(ins);
    vorl_aqos_v1_t* q = v1_of(ins);
    for (vorl_ringbuffer_t& ring : q->queue) vorl_destroy_ringbuffer(&ring);
    free(q);
    return VORL_OK;
}

void v1_dump_instance(vorl_aqos_t* ins) {
    const aqos_v1_status_t* st = &v1_of(ins)->status;
    vorl_print("\taqos instance info:\n");
    // The maximum dequeue interval is stored in microseconds and printed in milliseconds.
    vorl_print("\t\tenqFailNum=%lu maxDeqIntv=%lld peakQueD=%lu peakPktD=%lu curQueD=%lu \n",
               static_cast<unsigned long>(st->enqueue_failed_num), static_cast<long long>(st->max_dequeue_interval / 1000u),
               static_cast<unsigned long>(st->peak_queue_delay), static_cast<unsigned long>(st->peak_packet_delay),
               static_cast<unsigned long>(st->cur_queue_delay));
}

// This declaration comes first because the ops table below names the function, and the function
// copies that table into each shaper.
vorl_aqos_t* v1_create_instance(vorl_pkt_pool_t* pool);

// The entries are positional, so their order must follow the members of aqos_ops_t.
const aqos_ops_t kAqosV1Ops = {
    v1_create_instance,
    v1_destroy_instance,
    v1_set_bw,
    nullptr, /* get_bw */
    v1_set_delay,
    nullptr, /* get_delay */
    v1_get_status,
    v1_set_reorder,
    nullptr, /* get_reorder */
    v1_dump_instance,
    nullptr, /* set_transport_overhead */
    nullptr, /* enable */
    nullptr, /* disable */
    v1_get_capacity,
    v1_enqueue,
    v1_dequeue,
    v1_flush,
    v1_reset,
};

vorl_aqos_t* v1_create_instance(vorl_pkt_pool_t* pool) {
    auto* q = static_cast<vorl_aqos_v1_t*>(calloc(1, sizeof(vorl_aqos_v1_t)));
    if (!q) return nullptr;
    q->base.instance.id = static_cast<u32>(-1);
    vorl_list_init(&q->base.instance.node);
    for (int prio = AQOS_LOW_PRI; prio < AQOS_QUEUE_NUM; ++prio) {
        // If a ring cannot be made, the rings already made are destroyed in reverse order and the
        // record is freed.
        if (vorl_create_ringbuffer(&q->queue[prio], aqos_v1_ring_slots[prio]) == VORL_OK) continue;
        while (prio-- > 0) vorl_destroy_ringbuffer(&q->queue[prio]);
        free(q);
        return nullptr;
    }
    // The queues may hold this many packets of the pool at once.
    vorl_increase_pkt_pool(pool, AQOS_V1_QUEUE_SIZE);
    q->queue_size = AQOS_V1_QUEUE_SIZE;
    q->warn_bytes_count = AQOS_V1_WARN_BYTES;
    q->max_bytes_count = AQOS_V1_MAX_BYTES;
    // An all-ones budget is in effect until v1_set_bw computes one from a non-zero max_bw.
    q->bytes_in_period = 0xFFFFFFFFu;
    q->refresh_period = AQOS_REFRESH_PERIOD_MS;
    q->base.cfg.transport_overhead = AQOS_TRANSPORT_OVERHEAD;
    q->base.ops = kAqosV1Ops;
    q->base.feature = AQOS_TRAFFIC_SHAPE | AQOS_PRIORITY_QUEUE | AQOS_REORDER;
    q->base.pool = pool;
    return &q->base;
}

}  // namespace

void aqos_v1_init(vorl_aqos_t* impl) {
    *impl = vorl_aqos_t{};
    impl->instance.name = "AQOS_V1";
    impl->instance.id = 0;
    vorl_list_init(&impl->instance.node);
    impl->ops = kAqosV1Ops;
    impl->enabled = FALSE;
}
