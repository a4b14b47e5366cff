/*
 * Tests a ring buffer of pointers by running scripts of enqueue, dequeue, peek and interleave
 * steps against a fresh ring, checking each step's return code and, where one is expected, the
 * pointer taken out. Pointers are small integers cast to void*, so a script can name them
 * directly. After the scripted cases come a check of the default size, argument errors, a seeded
 * random run checking that interleave changes neither lose nor duplicate pointers, and a check of
 * the log lines written when a block completes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "source/common/vorl_log.h"
#include "source/common/vorl_ringbuffer.h"
#include "tests/support/test_support.h"

namespace {

// Pointers stand for the numbers 1, 2, ...; 0 is "no pointer".
void* p(uintptr_t n) { return reinterpret_cast<void*>(n); }
// Inverse of p: n(p(k)) == k for every k, which is how a dequeued pointer is compared with a
// script's number.
uintptr_t n(void* ptr) { return reinterpret_cast<uintptr_t>(ptr); }

// One step of a script: enqueue a number, dequeue or peek expecting a number (0 for
// VORL_ENOBUF), or change the interleave.
struct Step {
    enum Kind { kEnqueue, kDequeue, kPeek, kInterleave } kind;
    // For kEnqueue the pointer to put in; for kDequeue and kPeek the pointer expected out, where 0
    // skips the comparison.
    uintptr_t value;
    // The return code the step expects; cols and rows are read only by kInterleave.
    s32 result;
    u32 cols, rows;
};
// A full ring is scripted as E(v, VORL_ENOBUF), as in the "size 4 holds three" case.
Step E(uintptr_t v, s32 result = VORL_OK) { return {Step::kEnqueue, v, result, 0, 0}; }
// D(0) expects VORL_ENOBUF, and run skips the pointer comparison for it because value is zero.
Step D(uintptr_t v) { return {Step::kDequeue, v, v ? VORL_OK : VORL_ENOBUF, 0, 0}; }
Step P(uintptr_t v) { return {Step::kPeek, v, v ? VORL_OK : VORL_ENOBUF, 0, 0}; }
Step I(u32 cols, u32 rows, s32 result = VORL_OK) { return {Step::kInterleave, 0, result, cols, rows}; }

struct Script {
    const char* name;
    u32 size;
    std::vector<Step> steps;
};

// Each step runs under a trace naming the script and the step index, so a failure reports both;
// after the last step the ring is destroyed and its queue pointer must be null.
void run(const Script& script) {
    SCOPED_TRACE(script.name);
    vorl_ringbuffer_t ring{};
    ASSERT_EQ(vorl_create_ringbuffer(&ring, script.size), VORL_OK);
    int index = 0;
    for (const Step& step : script.steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++);
        // Prefilled with a number no script uses, so a call that reports success without writing
        // `out` fails the comparison.
        void* out = p(999);
        switch (step.kind) {
            case Step::kEnqueue:
                EXPECT_EQ(vorl_ringbuffer_enqueue(&ring, p(step.value)), step.result);
                break;
            case Step::kDequeue:
            case Step::kPeek: {
                // Peek and dequeue share one path; the "empty ring" script (P(7), P(7), D(7))
                // expects peek to return the same pointer again without removing it.
                s32 r = step.kind == Step::kDequeue ? vorl_ringbuffer_dequeue(&ring, &out) : vorl_ringbuffer_dequeue_peek(&ring, &out);
                EXPECT_EQ(r, step.result);
                if (step.value) {
                    EXPECT_EQ(n(out), step.value);
                }
                break;
            }
            case Step::kInterleave:
                EXPECT_EQ(vorl_set_ringbuffer_interleave(&ring, step.cols, step.rows), step.result);
                break;
        }
    }
    EXPECT_EQ(vorl_destroy_ringbuffer(&ring), VORL_OK);
    EXPECT_EQ(ring.queue, nullptr);
}

TEST(RingBuffer, Scripts) {
    // Worked example for 3x2: pointers 1..6 fill two rows of three and leave column by column as
    // 1,4,2,5,3,6. In "waits for the pointer due next", after 1 is taken the ring answers
    // VORL_ENOBUF until 4 arrives, since 4 sits under 1 in the block. Size 4 holding three and
    // size 8 rejecting 4x2 and 8x1 but taking 7x1 mark the usable capacity as one less than the
    // size.
    const Script scripts[] = {
        {"size 4 holds three", 4, {E(1), E(2), E(3), E(4, VORL_ENOBUF), D(1), E(4), D(2), D(3), D(4), D(0)}},
        {"empty ring", 8, {D(0), P(0), E(7), P(7), P(7), D(7), D(0)}},
        {"null pointer", 8, {E(0, VORL_EPARAM), D(0)}},
        {"3x2 block leaves column by column", 16,
         {I(3, 2), E(1), E(2), E(3), E(4), E(5), E(6), D(1), D(4), D(2), D(5), D(3), D(6), D(0)}},
        {"3x2 waits for the pointer due next", 16,
         {I(3, 2), E(1), D(1), D(0), P(0), E(2), E(3), D(0), E(4), P(4), D(4), D(2), E(5), E(6), D(5), D(3), D(6), D(0)}},
        {"1x1 keeps arrival order", 16, {I(1, 1), E(1), E(2), E(3), D(1), D(2), D(3), D(0)}},
        {"4x1 keeps arrival order", 16, {I(4, 1), E(1), E(2), E(3), E(4), E(5), D(1), D(2), D(3), D(4), D(5), D(0)}},
        {"1x4 keeps arrival order", 16, {I(1, 4), E(1), E(2), E(3), E(4), D(1), D(2), D(3), D(4)}},
        {"blocks wrap the ring", 8,
         {I(3, 2), E(1), E(2), E(3), E(4), E(5), E(6), E(7), D(1), D(4), D(2), D(5), D(3), D(6), E(8), E(9), E(10), E(11),
          E(12), D(7), D(10), D(8), D(11), D(9), D(12), D(0)}},
        {"interleave off mid-block keeps the rest in arrival order", 16,
         {E(1), E(2), E(3), E(4), E(5), E(6), E(7), E(8), I(3, 2), D(1), D(4), D(2), I(0, 0), D(3), D(5), D(6), D(7), D(8),
          D(0)}},
        {"another interleave mid-block", 16,
         {I(3, 2), E(1), E(2), E(3), E(4), E(5), D(1), D(4), I(2, 2), E(6), E(7), D(2), D(5), D(3), D(6), D(7), D(0), E(8),
          D(0), E(9), D(9), D(8), D(0), E(10), D(10), D(0)}},
        {"the same interleave again changes nothing", 16, {I(3, 2), E(1), E(2), E(3), E(4), D(1), D(4), I(3, 2), D(2), D(0)}},
        {"block too large for the ring", 8, {I(4, 2, VORL_EPARAM), I(7, 1), I(8, 1, VORL_EPARAM)}},
    };
    for (const auto& script : scripts) run(script);
}

// A size of 0 expects a ring of 1024 slots, of which 1023 are usable, matching the one-slot gap in
// the scripted size-4 case.
TEST(RingBuffer, DefaultSizeHolds1023) {
    vorl_ringbuffer_t ring{};
    ASSERT_EQ(vorl_create_ringbuffer(&ring, 0), VORL_OK);
    EXPECT_EQ(ring.queue_size, 1024u);
    for (uintptr_t i = 1; i <= 1023; ++i) ASSERT_EQ(vorl_ringbuffer_enqueue(&ring, p(i)), VORL_OK) << i;
    EXPECT_EQ(vorl_ringbuffer_enqueue(&ring, p(1024)), VORL_ENOBUF);
    void* out;
    for (uintptr_t i = 1; i <= 1023; ++i) {
        ASSERT_EQ(vorl_ringbuffer_dequeue(&ring, &out), VORL_OK);
        ASSERT_EQ(n(out), i);
    }
    vorl_destroy_ringbuffer(&ring);
}

TEST(RingBuffer, ArgumentErrors) {
    EXPECT_EQ(vorl_create_ringbuffer(nullptr, 4), VORL_EPARAM);
    EXPECT_EQ(vorl_destroy_ringbuffer(nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_set_ringbuffer_interleave(nullptr, 1, 1), VORL_EPARAM);
    EXPECT_EQ(vorl_ringbuffer_enqueue(nullptr, p(1)), VORL_EPARAM);
    // A failed create is expected to leave both queue and lock null.
    vorl_ringbuffer_t ring{};
    EXPECT_EQ(vorl_create_ringbuffer(&ring, 0x20000000u), VORL_ENOMEMORY);  // 8 bytes a slot exceeds 2^31
    EXPECT_EQ(ring.queue, nullptr);
    EXPECT_EQ(ring.lock, nullptr);
}

// Random enqueues, dequeues and interleave changes: every pointer leaves exactly once.
TEST(RingBuffer, InterleaveChangesNeverLoseOrDuplicate) {
    // Ring sizes follow 8 + seed % 9, e.g. seed 1 gives 9, seed 8 gives 16 and seed 9 gives 8, so
    // capacities from 8 to 16 are covered.
    for (u32 seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        vorl_ringbuffer_t ring{};
        ASSERT_EQ(vorl_create_ringbuffer(&ring, 8 + seed % 9), VORL_OK);
        std::map<uintptr_t, int> seen;
        uintptr_t next = 1;
        int queued = 0;
        for (int step = 0; step < 3000; ++step) {
            // Roughly 50% enqueues, 40% dequeues and 10% interleave changes, so the ring both
            // fills up and drains.
            int what = static_cast<int>(rng() % 10);
            if (what < 5) {
                if (vorl_ringbuffer_enqueue(&ring, p(next)) == VORL_OK) {
                    ++next;
                    ++queued;
                }
            } else if (what < 9) {
                void* out;
                if (vorl_ringbuffer_dequeue(&ring, &out) == VORL_OK) {
                    // seen[x]++ yields the earlier count, which must be 0 for a pointer leaving
                    // for the first time.
                    ASSERT_EQ(seen[n(out)]++, 0) << n(out);
                    --queued;
                }
            } else {
                // cols range over 0..3 and rows over 0..2, zero included; the return code is
                // ignored, so rejected settings just leave the ring as it was.
                vorl_set_ringbuffer_interleave(&ring, rng() % 4, rng() % 3);
            }
            ASSERT_LT(ring.start, ring.queue_size);
            ASSERT_LT(ring.end, ring.queue_size);
            // Handed-out pointers of a partly served block keep their slots until it ends.
            int in_slots = static_cast<int>((ring.queue_size + ring.end - ring.start) % ring.queue_size);
            // Occupied slots by index: e.g. size 9, start 7, end 2 gives (9 + 2 - 7) % 9 = 4.
            ASSERT_GE(in_slots, queued);
            ASSERT_LE(in_slots, queued + static_cast<int>(ring.intv_cols * ring.intv_rows));
        }
        // Interleave is turned off before draining, so the loop empties the ring without stalling
        // on a block that still waits for a pointer.
        ASSERT_EQ(vorl_set_ringbuffer_interleave(&ring, 0, 0), VORL_OK);
        void* out;
        while (vorl_ringbuffer_dequeue(&ring, &out) == VORL_OK) ASSERT_EQ(seen[n(out)]++, 0);
        // next - 1 pointers were accepted, so each must have been seen exactly once.
        EXPECT_EQ(seen.size(), next - 1);
        vorl_destroy_ringbuffer(&ring);
    }
}

// A 2x2 block filled by 1..4 leaves as 1,3,2,4; pointer 5 stays queued, and completing the block
// is expected to log the new start 0, end 5 and block size 4.
TEST(RingBuffer, CompletedBlockIsLogged) {
    testsupport::TempDir dir;
    // The log directory is set before vorl_log_init, so the log writes into the temporary
    // directory.
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    testsupport::ConsoleCapture console;
    run({"one block", 16, {I(2, 2), E(1), E(2), E(3), E(4), E(5), D(1), D(3), D(2), D(4)}});
    EXPECT_NE(console.text().find("[INFO   ] take:"), std::string::npos) << console.text();
    EXPECT_NE(console.text().find("[interleave] update start to 0, end 5, 2d_size = 4\n"), std::string::npos);
}

}  // namespace
