// The adaptive-QoS shaper on a clock the tests move by hand: budget per 15 ms period,
// byte accounting and limits, priorities, catch-up of a late send task, delay warnings,
// draining after the bandwidth is switched off, interleave, resizing, and the generic
// layer's checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "source/aqos/vorl_aqos_v1.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_mem_pool.h"
#include "source/os/vorl_clock.h"
#include "tests/support/test_support.h"

namespace {

// The fake time in microseconds, read by the shaper through vorl_current_ts_us once SetUp swaps
// that pointer.
std::atomic<u64> g_now{0};
u64 fake_clock() { return g_now.load(); }

class Shaper : public ::testing::Test {
protected:
    // Logging goes to a temporary directory and is captured from the console, so tests can search
    // for the shaper's log lines.
    void SetUp() override {
        setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
        ASSERT_EQ(vorl_log_init(), VORL_OK);
        ASSERT_EQ(pkt_init_pool(&pool, 64), VORL_OK);
        ASSERT_EQ(vorl_aqos_init(), VORL_OK);
        // The real clock is saved for TearDown, and the fake one is installed before the shaper
        // exists, so every time the shaper reads comes from g_now.
        saved_clock = vorl_current_ts_us;
        vorl_current_ts_us = fake_clock;
        // Starting at 10 s makes the first dequeue see a gap of 666 periods of 15 ms, as
        // FirstDequeueBeforeAnyPacket checks.
        g_now = 10000000;  // 10 s
        // The instance id is 9 and the packet pool is the fixture's; CreationDefaults reads the id
        // back.
        vorl_aqos_create_cfg_t create{9, &pool};
        aqos = aqos_create_instance(aqos_default_impl(), &create);
        ASSERT_NE(aqos, nullptr);
        q = reinterpret_cast<vorl_aqos_v1_t*>(aqos);
    }
    void TearDown() override {
        if (aqos) {
            EXPECT_EQ(aqos_destroy_instance(aqos), VORL_OK);
        }
        vorl_current_ts_us = saved_clock;
        // Destroying the pool fails while any packet is still out. Tests that leave packets queued
        // flush them first.
        EXPECT_EQ(vorl_destroy_mem_pool(&pool), VORL_OK) << "a packet was not returned";
    }
    // Sets the bandwidth and switches the shaper on, as the adapter does.
    void Enable(u32 max_bw) {
        // bw and max_bw are set to the same value. The budget and byte limits follow max_bw.
        vorl_aqos_cfg_t cfg{max_bw, max_bw, max_bw};
        ASSERT_EQ(aqos_set_bw(aqos, &cfg), VORL_OK);
        ASSERT_EQ(aqos_enable(aqos), VORL_OK);
    }
    // A packet of `len` adapter bytes queued at the clock's time; its first byte is `tag`.
    vorl_pkt_t* Packet(s32 len, u32 flags, u8 tag = 0) {
        // The shaper counts adapter.len plus the 42-byte overhead that set_bw stores, so 958
        // becomes 1000 and 1458 becomes 1500. adapter.ts is the enqueue time used for packet
        // delays.
        vorl_pkt_t* pkt = vorl_alloc_pkt(&pool, VORL_PKT_MAX_DATA);
        EXPECT_NE(pkt, nullptr);
        pkt->data[0] = tag;
        pkt->adapter.d = pkt->data;
        pkt->adapter.len = len;
        pkt->adapter.ts = g_now.load();
        pkt->flags = flags;
        // The one reference belongs to the test. It is dropped after dequeue, or after a refused
        // enqueue.
        vorl_atomic_set(&pkt->ref, 1);
        return pkt;
    }
    s32 Enqueue(s32 len, u32 flags = PKT_HIGH_PRI_DATA, u8 tag = 0) {
        vorl_pkt_t* pkt = Packet(len, flags, tag);
        s32 ret = aqos_enqueue(aqos, pkt);
        // A refused packet still belongs to the caller, so it is freed here.
        if (ret != VORL_OK) Drop(pkt);
        return ret;
    }
    static void Drop(vorl_pkt_t* pkt) {
        // The packet returns to the pool only when its last reference is dropped.
        if (vorl_atomic_dec(&pkt->ref) == 0) vorl_free_pkt(pkt);
    }
    // Dequeues until the shaper says no; the tags of what left, and why it stopped.
    std::vector<u8> DrainNow(s32* why = nullptr) {
        std::vector<u8> tags;
        vorl_pkt_t* pkt = nullptr;
        s32 ret;
        // The loop stops at the first refusal. VORL_ENOBUF means the queues are empty and
        // VORL_EAGAIN means the period's budget is spent.
        while ((ret = aqos_dequeue(aqos, &pkt)) == VORL_OK) {
            tags.push_back(pkt->data[0]);
            Drop(pkt);
        }
        if (why) *why = ret;
        return tags;
    }
    void Advance(u64 us) { g_now += us; }
    // A fresh shaper in place of the fixture's.
    void Recreate() {
        ASSERT_EQ(aqos_destroy_instance(aqos), VORL_OK);
        vorl_aqos_create_cfg_t create{9, &pool};
        aqos = aqos_create_instance(aqos_default_impl(), &create);
        ASSERT_NE(aqos, nullptr);
        q = reinterpret_cast<vorl_aqos_v1_t*>(aqos);
    }

    testsupport::TempDir dir;
    testsupport::ConsoleCapture console;
    vorl_pkt_pool_t pool{};
    vorl_ts_func_t saved_clock = nullptr;
    vorl_aqos_t* aqos = nullptr;
    vorl_aqos_v1_t* q = nullptr;
};

TEST_F(Shaper, CreationDefaults) {
    EXPECT_EQ(aqos->instance.id, 9u);
    EXPECT_FALSE(aqos->enabled);
    EXPECT_EQ(aqos->feature, static_cast<u32>(AQOS_TRAFFIC_SHAPE | AQOS_PRIORITY_QUEUE | AQOS_REORDER));
    EXPECT_EQ(aqos->cfg.max_bw, 0u);
    EXPECT_EQ(q->queue_size, 4000u);
    EXPECT_EQ(q->max_bytes_count, 250000u);
    EXPECT_EQ(q->warn_bytes_count, 37500u);
    // Until a bandwidth is set, the budget per period is all ones.
    EXPECT_EQ(q->bytes_in_period, 0xFFFFFFFFu);
    EXPECT_EQ(q->refresh_period, 15u);
    // Ring sizes per priority index, 9000 slots in all.
    const u32 slots[] = {2000, 4000, 2000, 1000};
    for (int prio = 0; prio < AQOS_QUEUE_NUM; ++prio) EXPECT_EQ(q->queue[prio].queue_size, slots[prio]);
    // The send half's pool may hold 4000 more packets for each shaper's queues.
    u32 before = pool.var_m[0].max_blocks;
    vorl_aqos_create_cfg_t create{9, &pool};
    vorl_aqos_t* other = aqos_create_instance(aqos_default_impl(), &create);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(pool.var_m[0].max_blocks, before + 4000u);
    EXPECT_EQ(aqos_destroy_instance(other), VORL_OK);
}

TEST_F(Shaper, BandwidthSetsBudgetAndLimits) {
    struct Case {
        const char* name;
        u32 max_bw, warn_delay, max_delay;
        u32 budget, max_bytes, warn_bytes;
    };
    // The budget is max_bw / 8 bytes per second times 15 ms. The limits are that rate times
    // max_delay and warn_delay, which default to 2000 and 300 ms. At 2 Mbit/s: 250000 B/s gives
    // 3750, 500000 and 75000. At 64 kbit/s: 8000 B/s gives 120, 3200 (400 ms) and 800 (100 ms).
    const Case cases[] = {
        {"2 Mbit/s, default delays", 2000000, 0, 0, 3750, 500000, 75000},
        {"64 kbit/s, 100/400 ms", 64000, 100, 400, 120, 3200, 800},
        {"only max_delay missing takes both defaults", 1000000, 500, 0, 1875, 250000, 37500},
        // 4 Gbit/s x 10 s does not fit 32 bits: the limit saturates instead of wrapping.
        {"product beyond 32 bits", 4000000000u, 9000, 10000, 7500000, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorl_aqos_create_cfg_t create{9, &pool};
        vorl_aqos_t* ins = aqos_create_instance(aqos_default_impl(), &create);
        ASSERT_NE(ins, nullptr);
        // set_bw reads the delays already stored in cfg, so they are written straight into it
        // before the call.
        ins->cfg.warn_delay = c.warn_delay;  // stored earlier by a delay setting
        ins->cfg.max_delay = c.max_delay;
        vorl_aqos_cfg_t cfg{1, c.max_bw, 0};
        ASSERT_EQ(aqos_set_bw(ins, &cfg), VORL_OK);
        auto* v1 = reinterpret_cast<vorl_aqos_v1_t*>(ins);
        EXPECT_EQ(v1->bytes_in_period, c.budget);
        EXPECT_EQ(v1->max_bytes_count, c.max_bytes);
        EXPECT_EQ(v1->warn_bytes_count, c.warn_bytes);
        // set_bw also stores the 42-byte transport overhead that later enqueues add to each
        // packet.
        EXPECT_EQ(ins->cfg.transport_overhead, 42u);
        vorl_aqos_cfg_t back{};
        EXPECT_EQ(aqos_get_bw(ins, &back), VORL_OK);
        EXPECT_EQ(back.bw, 1u);
        EXPECT_EQ(back.max_bw, c.max_bw);
        EXPECT_EQ(aqos_destroy_instance(ins), VORL_OK);
    }
    // The text is matched as logged, spelling included.
    EXPECT_NE(console.text().find("bw=2000000, queue_size=4000, refresh_period=15, bytes_in_peroid=3750"),
              std::string::npos);
}

TEST_F(Shaper, AccountsOverheadAndRefusesLongPackets) {
    Enable(2000000);
    // 1458 adapter bytes plus the 42-byte overhead give 1500.
    EXPECT_EQ(Enqueue(1458), VORL_OK);
    EXPECT_EQ(q->status.cur_bytes_count, 1500u);
    EXPECT_EQ(q->max_pkt_size, 1500u);
    // 1501 + 42 is over the 1500-byte packet limit, so the packet is refused without being
    // counted.
    EXPECT_EQ(Enqueue(1501), VORL_EPARAM);
    EXPECT_EQ(q->status.cur_bytes_count, 1500u);
    u32 capacity = 0;
    EXPECT_EQ(aqos_get_capacity(aqos, &capacity), VORL_OK);
    EXPECT_EQ(capacity, 1u);
}

TEST_F(Shaper, PriorityOfFlags) {
    struct Case {
        u32 flags;
        u32 queue;
    };
    const Case cases[] = {
        {PKT_LOW_PRI_DATA, AQOS_LOW_PRI},  {PKT_MIDDLE_PRI_DATA, AQOS_MID_PRI},   {PKT_HIGH_PRI_DATA, AQOS_HIGH_PRI},
        {PKT_FB_MSG, AQOS_MID_PRI},        {PKT_FB_NONCOMPOUND, AQOS_MID_PRI},    {0, AQOS_CRITICAL},
        {3, AQOS_CRITICAL},                {PKT_RTX_DATA, AQOS_CRITICAL},         {PKT_FEC_DATA, AQOS_CRITICAL},
        {0x104, AQOS_HIGH_PRI},  // only the low eight bits count
    };
    // Only the low byte is compared: 0x104 maps like 0x04, to the high queue.
    for (const Case& c : cases) EXPECT_EQ(aqos_v1_priority(c.flags), c.queue) << "flags " << c.flags;
}

TEST_F(Shaper, HigherQueuesLeaveFirst) {
    // At 100 Mbit/s one period gives 187500 bytes, far more than the 13 packets of 142 bytes.
    Enable(100000000);
    for (u8 i = 0; i < 10; ++i) ASSERT_EQ(Enqueue(100, PKT_LOW_PRI_DATA, i), VORL_OK);
    ASSERT_EQ(Enqueue(100, PKT_HIGH_PRI_DATA, 50), VORL_OK);
    ASSERT_EQ(Enqueue(100, PKT_MIDDLE_PRI_DATA, 40), VORL_OK);
    ASSERT_EQ(Enqueue(100, 0, 60), VORL_OK);  // critical
    // A period counts as over only once more than 15 whole ms have passed, so 16 ms are needed.
    Advance(16000);
    s32 why = 0;
    std::vector<u8> order = DrainNow(&why);
    EXPECT_EQ(why, VORL_ENOBUF);
    // Critical first, then high, mid and low, each queue in arrival order.
    std::vector<u8> expected = {60, 50, 40, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(q->status.cur_bytes_count, 0u);
}

// At 2 Mbit/s each 15 ms period gives 3750 bytes: packets leave until the budget is
// spent, the one that overdraws it still leaves, and the next budget is that much smaller.
TEST_F(Shaper, PeriodBudgetWithCarryOver) {
    Enable(2000000);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(Enqueue(958), VORL_OK);  // 1000 bytes each
    s32 why = 0;
    Advance(15000);  // a period has to be over, by more than 15 whole ms
    EXPECT_TRUE(DrainNow(&why).empty());
    EXPECT_EQ(why, VORL_EAGAIN);
    Advance(1000);
    EXPECT_EQ(DrainNow(&why).size(), 4u);  // 3 x 1000 fit, the 4th overdraws by 250
    EXPECT_EQ(why, VORL_EAGAIN);
    EXPECT_EQ(q->over_dequeu_bytes, 250u);
    // Sent bytes in the period include the 250 overdrawn.
    EXPECT_EQ(q->statis.sent_bytes_in_period, 4000u);
    EXPECT_EQ(q->statis.sent_counting, 4u);
    Advance(15000);
    EXPECT_EQ(DrainNow(&why).size(), 4u);  // 3500 left: 3 fit, the 4th overdraws by 500
    EXPECT_EQ(q->over_dequeu_bytes, 500u);
    Advance(15000);
    // The third period has 3750 - 500 = 3250 bytes, and only the last 4 packets are left.
    EXPECT_EQ(DrainNow(&why).size(), 4u);
    EXPECT_EQ(why, VORL_EAGAIN);
    Advance(15000);
    EXPECT_TRUE(DrainNow(&why).empty());
    EXPECT_EQ(why, VORL_ENOBUF);
}

TEST_F(Shaper, SmallRemainderStillSendsAWholePacket) {
    Enable(2000000);
    ASSERT_EQ(Enqueue(3608), VORL_EPARAM);  // no single packet that long
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Enqueue(1108), VORL_OK);  // 1150 each: 3450
    ASSERT_EQ(Enqueue(158), VORL_OK);                                // 200: 3650, 100 left
    ASSERT_EQ(Enqueue(1458), VORL_OK);                               // 1500
    ASSERT_EQ(Enqueue(100), VORL_OK);
    Advance(16000);
    s32 why = 0;
    // 3450 + 200 leaves 100 bytes, the 1500-byte packet still goes and overdraws by 1400, and the
    // last packet waits.
    EXPECT_EQ(DrainNow(&why).size(), 5u);
    EXPECT_EQ(q->over_dequeu_bytes, 1400u);
    Advance(15000);
    // 3750 - 1400 = 2350 for the next period.
    EXPECT_EQ(DrainNow(&why).size(), 1u);
    // The 142-byte packet leaves from the 2350 budget, which leaves 2208.
    EXPECT_EQ(q->period_remain, 2350u - 142u);
}

TEST_F(Shaper, LateSendTaskCatchesUpAtMostThreePeriods) {
    struct Case {
        const char* name;
        u64 pause_us;
        u32 periods;
        bool logged;
    };
    // Elapsed periods count as whole 15 ms steps, capped at 3 periods of budget: 31 ms gives 2
    // periods, so 7 packets plus one overdraw; 61 ms gives 4, capped to 3, so 11 + 1. Only the 100
    // ms pause, 6 periods, logs the delay line.
    const Case cases[] = {
        {"two periods", 31000, 2, false},
        {"four periods, no line yet", 61000, 3, false},
        {"100 ms pause", 100000, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new shaper per case, so each starts with no budget carried over and no dequeue time
        // recorded.
        Recreate();
        console.clear();
        Enable(2000000);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(Enqueue(958), VORL_OK);
        Advance(c.pause_us);
        // Whole packets up to the budget, and the one that overdraws it.
        EXPECT_EQ(DrainNow().size(), static_cast<size_t>(c.periods * 3750 / 1000 + 1));
        bool line = console.text().find("aqos v1_dequeue schedule delay 6 period") != std::string::npos;
        EXPECT_EQ(line, c.logged);
    }
}

TEST_F(Shaper, FirstDequeueBeforeAnyPacket) {
    Enable(2000000);
    s32 why = 0;
    EXPECT_TRUE(DrainNow(&why).empty());
    EXPECT_EQ(why, VORL_ENOBUF);
    // The 666-period gap is capped at 3 periods of 3750 bytes. Nothing was queued, so all of it
    // remains.
    EXPECT_EQ(q->period_remain, 3u * 3750u);
    EXPECT_EQ(testsupport::CountOf(console.text(), "schedule delay"), 1u);
    // 10 000 000 / 15 000 = 666.67, counted as 666 whole periods.
    EXPECT_NE(console.text().find("schedule delay 666 period"), std::string::npos);  // 10 s / 15 ms
}

// Before any bandwidth was set the budget is all ones; three periods of it must not wrap.
TEST_F(Shaper, UnsetBudgetDoesNotWrap) {
    // No set_bw ran, so the budget is still all ones and no overhead is added: each packet counts
    // 1000 bytes.
    ASSERT_EQ(aqos_enable(aqos), VORL_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Enqueue(1000), VORL_OK);
    Advance(100000);
    EXPECT_EQ(DrainNow().size(), 3u);
    // Three periods of an all-ones budget are held at all ones instead of wrapping. The 3000 bytes
    // sent come off that.
    EXPECT_EQ(q->period_remain, 0xFFFFFFFFu - 3000u);
}

TEST_F(Shaper, QueueDelayWarnedOncePerFiveSeconds) {
    Enable(2000000);  // warning above 75000 bytes
    const std::string line = "aqos queue's cur_queue_delay";
    // The 51st packet brings the queue to 76500 bytes, over 75000. At 250000 B/s that is the 306
    // ms in the logged line, and later packets log nothing more.
    for (int i = 0; i < 60; ++i) ASSERT_EQ(Enqueue(1458), VORL_OK);  // 90000 bytes
    EXPECT_EQ(testsupport::CountOf(console.text(), line), 1u);
    EXPECT_NE(console.text().find("cur_queue_delay(306 ms) exceed warn_delay(300 ms)"), std::string::npos);
    // 4.999999 s after the first warning no second line appears. One more microsecond reaches 5 s
    // and logs again.
    Advance(4999999);
    ASSERT_EQ(Enqueue(100), VORL_OK);
    EXPECT_EQ(testsupport::CountOf(console.text(), line), 1u);
    Advance(1);
    ASSERT_EQ(Enqueue(100), VORL_OK);
    EXPECT_EQ(testsupport::CountOf(console.text(), line), 2u);
    // The queue only grew, so the peak delay is the current one.
    EXPECT_EQ(q->status.peak_queue_delay, q->status.cur_queue_delay);
    // The queued packets are released before TearDown destroys the pool.
    ASSERT_EQ(aqos_flush(aqos), VORL_OK);
}

TEST_F(Shaper, FullQueueRefusesAndCounts) {
    Enable(2000000);
    // 12 ms at 250000 B/s is 3000 bytes, exactly two 1500-byte packets.
    vorl_delay_cfg_t delay{10, 12};  // 3000 bytes
    ASSERT_EQ(aqos_set_delay(aqos, &delay), VORL_OK);
    EXPECT_EQ(q->max_bytes_count, 3000u);
    ASSERT_EQ(Enqueue(1458), VORL_OK);
    ASSERT_EQ(Enqueue(1458), VORL_OK);
    vorl_pkt_t* pkt = Packet(100, PKT_HIGH_PRI_DATA);
    // 3000 + 142 is over the limit. The refusal keeps the caller's reference.
    EXPECT_EQ(aqos_enqueue(aqos, pkt), VORL_ENOBUF);
    EXPECT_EQ(vorl_atomic_read(&pkt->ref), 1) << "a refused packet stays with the caller";
    Drop(pkt);
    // The logged failed_num is 0, the count before this failure; the status read next shows 1.
    EXPECT_NE(console.text().find("aqos enqueue(2) failed(nobuf), failed_num=0, cur_bytes:3000, max_bytes:3000, pkt_len:142"),
              std::string::npos);
    vorl_aqos_status_t status{};
    EXPECT_EQ(aqos_get_status(aqos, &status), VORL_OK);
    EXPECT_EQ(status.enqueue_failed_num, 1u);
    // A zero delay limit makes the byte limit 0: everything is refused from then on.
    vorl_delay_cfg_t zero{0, 0};
    // At 0 ms the byte limit is 0, so even a 10-byte packet is refused.
    ASSERT_EQ(aqos_set_delay(aqos, &zero), VORL_OK);
    EXPECT_EQ(q->max_bytes_count, 0u);
    EXPECT_EQ(Enqueue(10), VORL_ENOBUF);
    delay = {300, 2000};
    ASSERT_EQ(aqos_set_delay(aqos, &delay), VORL_OK);
    EXPECT_EQ(q->max_bytes_count, 0u);
}

TEST_F(Shaper, RingSlotsRunOut) {
    Enable(100000000);
    // The critical ring holds 999 packets.
    for (int i = 0; i < 999; ++i) ASSERT_EQ(Enqueue(1, 0), VORL_OK);
    EXPECT_EQ(Enqueue(1, 0), VORL_ENOBUF);
    EXPECT_NE(console.text().find("aqos enqueue(3) failed(nobuf)"), std::string::npos);
    // A reset empties the queues and returns their packets, so TearDown finds the pool complete.
    ASSERT_EQ(aqos_reset(aqos), VORL_OK);
    EXPECT_EQ(q->status.cur_bytes_count, 0u);
    EXPECT_EQ(q->status.enqueue_failed_num, 0u) << "a reset zeroes the statistics";
}

TEST_F(Shaper, SwitchedOffShaperDrainsWithoutBudget) {
    Enable(2000000);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(Enqueue(958), VORL_OK);
    vorl_aqos_cfg_t off{0, 0, 0};
    // max_bw 0 is stored first, then the shaper is disabled. Dequeue then ignores the budget.
    ASSERT_EQ(aqos_set_bw(aqos, &off), VORL_OK);
    ASSERT_EQ(aqos_disable(aqos), VORL_OK);
    s32 why = 0;
    // All ten leave at once, and the drain stops on an empty queue, not on a spent budget.
    EXPECT_EQ(DrainNow(&why).size(), 10u);  // no time has passed
    EXPECT_EQ(why, VORL_ENOBUF);
    EXPECT_EQ(q->status.cur_bytes_count, 0u);
}

// Switching the bandwidth off stores max_bw 0 before the shaper is disabled: an enqueue
// in between must not divide by it.
TEST_F(Shaper, EnqueueWithZeroBandwidthWhileEnabled) {
    Enable(2000000);
    ASSERT_EQ(Enqueue(1000), VORL_OK);
    // The delay figure is taken after one 1042-byte packet at 2 Mbit/s.
    u32 delay = q->status.cur_queue_delay;
    vorl_aqos_cfg_t off{0, 0, 0};
    ASSERT_EQ(aqos_set_bw(aqos, &off), VORL_OK);
    ASSERT_TRUE(aqos->enabled);
    EXPECT_EQ(Enqueue(1000), VORL_OK);
    EXPECT_EQ(q->status.cur_queue_delay, delay) << "no delay figure without a bandwidth";
    // Two packets of 1000 + 42 bytes; the byte count still grows without a bandwidth.
    EXPECT_EQ(q->status.cur_bytes_count, 2084u);
    ASSERT_EQ(aqos_flush(aqos), VORL_OK);
}

TEST_F(Shaper, InterleaveOfLowAndMidQueues) {
    Enable(100000000);
    // A 2 x 2 interleave block for the low and mid queues. Packets are taken column by column, so
    // 10, 11, 12, 13 leave as 10, 12, 11, 13. High packets keep their order.
    vorl_reorder_cfg_t reorder{2, 2};
    ASSERT_EQ(aqos_set_reorder(aqos, &reorder), VORL_OK);
    for (u8 i = 0; i < 4; ++i) ASSERT_EQ(Enqueue(100, PKT_LOW_PRI_DATA, i), VORL_OK);
    for (u8 i = 0; i < 4; ++i) ASSERT_EQ(Enqueue(100, PKT_MIDDLE_PRI_DATA, static_cast<u8>(10 + i)), VORL_OK);
    for (u8 i = 0; i < 3; ++i) ASSERT_EQ(Enqueue(100, PKT_HIGH_PRI_DATA, static_cast<u8>(20 + i)), VORL_OK);
    Advance(16000);
    std::vector<u8> expected = {20, 21, 22, 10, 12, 11, 13, 0, 2, 1, 3};
    EXPECT_EQ(DrainNow(), expected);
    vorl_reorder_cfg_t back{};
    EXPECT_EQ(aqos_get_reorder(aqos, &back), VORL_OK);
    EXPECT_EQ(back.intv_cols, 2u);
    EXPECT_EQ(back.intv_rows, 2u);
    // In an incomplete block the packet due next has not arrived: the rest waits for
    // it, and a flush still releases them.
    ASSERT_EQ(Enqueue(100, PKT_LOW_PRI_DATA, 30), VORL_OK);
    // In the new low block 30 leaves first. 31 belongs at the block's fourth position, after the
    // third, which never arrives.
    ASSERT_EQ(Enqueue(100, PKT_LOW_PRI_DATA, 31), VORL_OK);
    EXPECT_EQ(DrainNow(), std::vector<u8>{30});
    ASSERT_EQ(aqos_flush(aqos), VORL_OK);
    EXPECT_EQ(q->status.cur_bytes_count, 0u);
}

// Shrinking the limit below what is queued keeps the low priorities that fit first and
// drops the higher ones that no longer fit, each counted once.
TEST_F(Shaper, ShrinkingTheLimitDropsHigherPrioritiesFirst) {
    Enable(2000000);
    for (u8 i = 0; i < 3; ++i) ASSERT_EQ(Enqueue(958, PKT_LOW_PRI_DATA, i), VORL_OK);
    for (u8 i = 0; i < 3; ++i) ASSERT_EQ(Enqueue(958, PKT_HIGH_PRI_DATA, static_cast<u8>(10 + i)), VORL_OK);
    // 18 ms of 250000 B/s is 4500 bytes and 4 ms is 1000. The low packets (3000) are kept first;
    // then 10 fits (4000), while 11 and 12 would pass 4500 and are dropped.
    vorl_delay_cfg_t delay{4, 18};  // 4500 bytes
    ASSERT_EQ(aqos_set_delay(aqos, &delay), VORL_OK);
    EXPECT_EQ(q->max_bytes_count, 4500u);
    EXPECT_EQ(q->warn_bytes_count, 1000u);
    EXPECT_EQ(q->status.cur_bytes_count, 4000u);
    EXPECT_EQ(q->status.enqueue_failed_num, 2u);
    vorl_aqos_cfg_t off{0, 0, 0};
    ASSERT_EQ(aqos_set_bw(aqos, &off), VORL_OK);
    ASSERT_EQ(aqos_disable(aqos), VORL_OK);
    // High leaves before low, as in HigherQueuesLeaveFirst.
    std::vector<u8> expected = {10, 0, 1, 2};
    EXPECT_EQ(DrainNow(), expected);
    EXPECT_NE(console.text().find("warn_delay=4, max_delay=18, warn_bytes_count=1000, max_bytes_count=4500"),
              std::string::npos);
}

TEST_F(Shaper, GenericLayerChecks) {
    vorl_aqos_cfg_t bw{};
    vorl_delay_cfg_t delay{};
    vorl_reorder_cfg_t reorder{};
    vorl_aqos_status_t status{};
    vorl_pkt_t* none = nullptr;
    u32 bits = 0;
    // A zeroed instance with no implementation behind it. Each call is expected to stop at the
    // generic layer's checks.
    vorl_aqos_t bare{};  // no capabilities, no slots
    // Every call runs while the array is built, in listed order, before the loop compares results.
    struct Case {
        const char* what;
        s32 got, expected;
    } cases[] = {
        {"register null", aqos_register_impl(nullptr), VORL_EPARAM},
        {"set_bw null", aqos_set_bw(nullptr, &bw), VORL_EPARAM},
        {"set_bw null cfg", aqos_set_bw(aqos, nullptr), VORL_EPARAM},
        {"get_delay null", aqos_get_delay(aqos, nullptr), VORL_EPARAM},
        {"status null", aqos_get_status(aqos, nullptr), VORL_EPARAM},
        {"enqueue null", aqos_enqueue(aqos, nullptr), VORL_EPARAM},
        {"dequeue null", aqos_dequeue(aqos, nullptr), VORL_EPARAM},
        {"enable null", aqos_enable(nullptr), VORL_EPARAM},
        {"capability null", aqos_get_capability(nullptr, &bits), VORL_EPARAM},
        {"flush null", aqos_flush(nullptr), VORL_EPARAM},
        {"destroy null", aqos_destroy_instance(nullptr), VORL_EPARAM},
        {"set_bw without shaping", aqos_set_bw(&bare, &bw), VORL_ENOTSUPP},
        {"set_delay without shaping", aqos_set_delay(&bare, &delay), VORL_ENOTSUPP},
        {"reorder without the capability", aqos_get_reorder(&bare, &reorder), VORL_ENOTSUPP},
        {"status without a slot", aqos_get_status(&bare, &status), VORL_ENOTSUPP},
        {"enqueue without a slot", aqos_enqueue(&bare, reinterpret_cast<vorl_pkt_t*>(&bare)), VORL_EPARAM},
        {"dequeue without a slot", aqos_dequeue(&bare, &none), VORL_EPARAM},
        {"flush without a slot", aqos_flush(&bare), VORL_ENOTINITED},
        {"reset without a slot", aqos_reset(&bare), VORL_ENOTINITED},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(aqos_create_instance(nullptr, nullptr), nullptr);
    vorl_aqos_create_cfg_t create{1, nullptr};
    // An instance with no implementation cannot serve as a template for a new shaper.
    EXPECT_EQ(aqos_create_instance(&bare, &create), nullptr);
    EXPECT_EQ(aqos_get_capability(aqos, &bits), VORL_OK);
    EXPECT_EQ(bits, 14u);
    // An extra reference makes destroy refuse. It is dropped again so TearDown can destroy the
    // shaper.
    vorl_atomic_inc(&aqos->instance.ref);
    EXPECT_EQ(aqos_destroy_instance(aqos), VORL_EBUSY) << "a referenced shaper stays";
    vorl_atomic_dec(&aqos->instance.ref);
}

TEST_F(Shaper, StatusAndDump) {
    Enable(2000000);
    ASSERT_EQ(Enqueue(958), VORL_OK);
    // The packet was queued 40 ms before it left, which becomes the 40 ms peak packet delay.
    Advance(40000);
    EXPECT_EQ(DrainNow().size(), 1u);
    // The next dequeue finds nothing, yet still records the 25 ms since the last one as the
    // longest interval.
    Advance(25000);
    DrainNow();
    vorl_aqos_status_t status{};
    EXPECT_EQ(aqos_get_status(aqos, &status), VORL_OK);
    EXPECT_EQ(status.peak_packet_delay, 40u);
    EXPECT_EQ(q->status.max_dequeue_interval, 25000u);
    console.clear();
    aqos_dump_instance(aqos);
    EXPECT_NE(console.text().find("\taqos instance info:\n"), std::string::npos);
    // The dump prints the intervals in ms: 25000 us shows as 25. 1000 queued bytes at 250000 B/s
    // show as a 4 ms queue delay.
    EXPECT_NE(console.text().find("enqFailNum=0 maxDeqIntv=25 peakQueD=4 peakPktD=40 curQueD=4 "), std::string::npos)
        << console.text();
}

}  // namespace
