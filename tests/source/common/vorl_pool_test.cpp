/*
 * Tests for a block pool with size levels, the frame and packet pools built on it, and a CRC-16
 * routine. Each TEST_F gets a fresh log directory and a captured console, so a test can look for
 * the exact line a pool wrote when it refused a request. Most tests build an OwnedPool, take and
 * return blocks through mem_pool_alloc and mem_pool_free or the frame and packet calls, and then
 * read the level's counters. Because threads can keep returned blocks back, counts() and
 * level_taken() call mem_pool_flush_cache before reading the counters, so kept blocks show up as
 * free. Several tests start threads and step them through shared atomics or a condition variable,
 * so that the pool is read while another thread is still holding blocks or keeping them back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source/common/vorl_crc16.h"
#include "source/common/vorl_frame.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_mem_pool.h"
#include "source/common/vorl_pkt.h"
#include "tests/support/test_support.h"

namespace {

// Logging on in a directory of its own, console captured: the pools report refusals there.
class Pool : public ::testing::Test {
protected:
    // VORL_LOG_DIR is set before vorl_log_init so the log files go into this test's TempDir. The
    // members are built before SetUp runs, so the directory and the capture already exist.
    void SetUp() override {
        setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
        ASSERT_EQ(vorl_log_init(), VORL_OK);
    }
    testsupport::TempDir dir;
    testsupport::ConsoleCapture console;
};

// A pool record torn down at the end of its scope, which also checks that every block
// came back.
s32 one_level(s32 size) { return size > 0 && size <= 30000 ? 0 : -1; }

// The default constructor leaves a zeroed record for tests that set up the levels themselves. The
// two-argument form always uses one_level, which sends every size from 1 to 30000 to level 0.
struct OwnedPool : vorl_mem_pool_t {
    OwnedPool() : vorl_mem_pool_t{} {}
    // One level of `block_size` bytes with a limit of at least `limit` blocks.
    OwnedPool(u32 block_size, u32 limit) : vorl_mem_pool_t{} {
        EXPECT_EQ(vorl_init_mem_pool(this, 1, one_level), VORL_OK);
        EXPECT_EQ(vorl_init_memory(this, block_size, limit), VORL_OK);
    }
    // The destructor expects VORL_OK, so a test that leaves a block out or makes the pool busy
    // must return it first.
    ~OwnedPool() { EXPECT_EQ(vorl_destroy_mem_pool(this), VORL_OK); }
};

struct LevelCounts {
    u32 free_blocks, used_blocks, max_blocks, peak_blocks;
};

// Counts with the calling thread's kept blocks given back first.
LevelCounts counts(vorl_mem_pool_t& pool, int level = 0) {
    // Blocks the calling thread keeps back would otherwise be missing from free_blocks.
    mem_pool_flush_cache(&pool);
    const vorl_mem_level_t& l = pool.var_m[level];
    return {l.free_blocks, l.used_blocks, l.max_blocks, l.peak_blocks};
}

// Takes blocks until the pool refuses; returns them.
std::vector<void*> drain(vorl_mem_pool_t* pool, u32 size) {
    std::vector<void*> blocks;
    while (void* b = mem_pool_alloc(pool, size)) {
        blocks.push_back(b);
        // The cap ends the loop if a pool never refuses, so a broken limit fails an EXPECT instead
        // of running out of memory.
        if (blocks.size() > 100000) break;
    }
    return blocks;
}

// Each row gives a block size and a requested limit, then the unit size, the blocks per unit and
// the limit the level ends up with. Example: 200-byte blocks fit 16 to a 4096-byte unit, and a
// request of 64 gives 80 blocks, while 16 gives 16 and 17 gives 32.
TEST_F(Pool, LimitsAreRaisedToWholeUnits) {
    struct Case {
        u32 block_size, requested;
        u32 unit_size, unit_blocks, max_blocks;
    };
    const Case cases[] = {
        {200, 64, 4096, 16, 80},     {2048, 64, 4096, 1, 65},    {10240, 64, 12288, 1, 65}, {20480, 64, 24576, 1, 65},
        {1836, 4200, 4096, 2, 4202}, {1836, 3, 4096, 2, 4},      {1836, 4, 4096, 2, 6},     {20480, 1, 24576, 1, 1},
        {8192, 2, 12288, 1, 3},      {200, 16, 4096, 16, 16},    {200, 17, 4096, 16, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.block_size << " x " << c.requested);
        // The pool is built inside the loop, so each row's destructor checks that every block of
        // that row came back.
        OwnedPool pool;
        ASSERT_EQ(vorl_init_mem_pool(&pool, 1, one_level), VORL_OK);
        ASSERT_EQ(vorl_init_memory(&pool, c.block_size, c.requested), VORL_OK);
        EXPECT_EQ(pool.var_m[0].alloc_unit_size, c.unit_size);
        EXPECT_EQ(pool.var_m[0].alloc_unit_block, c.unit_blocks);
        EXPECT_EQ(pool.var_m[0].max_blocks, c.max_blocks);
        EXPECT_EQ(pool.var_m[0].free_blocks + pool.var_m[0].used_blocks, 0u);  // nothing taken yet
        // Draining must stop exactly at max_blocks, which shows the limit is counted in blocks and
        // met by whole units.
        std::vector<void*> blocks = drain(&pool, c.block_size);
        EXPECT_EQ(blocks.size(), c.max_blocks);
        for (void* b : blocks) EXPECT_EQ(mem_pool_free(b, c.block_size), VORL_OK);
        // After every block is freed the dump still returns max_blocks, because returned blocks
        // stay in their units rather than going back to the system.
        EXPECT_EQ(vorl_dump_mem_pool(&pool, 1, 0), static_cast<s32>(c.max_blocks));
    }
}

TEST_F(Pool, RequestAboveTheLimitLogsAndFails) {
    OwnedPool pool(200, 64);
    // A request of 100 bytes goes to the 200-byte level, since one_level maps every size to level
    // 0.
    std::vector<void*> blocks = drain(&pool, 100);
    EXPECT_EQ(blocks.size(), 80u);
    EXPECT_NE(console.text().find("[ERROR  ] mem_pool_alloc:"), std::string::npos) << console.text();
    // The refusal comes when one more unit would be needed: the 80 blocks already taken plus a new
    // unit of 16 make 96, which is above 80.
    EXPECT_NE(console.text().find(" max_blocks 80 alloced+new 96 blocksize 4096\n"), std::string::npos);
    for (void* b : blocks) mem_pool_free(b, 100);
}

TEST_F(Pool, ReturnedBlocksAreReusedOldestFirstWithoutGrowing) {
    OwnedPool pool(200, 64);
    std::vector<void*> blocks = drain(&pool, 200);
    ASSERT_EQ(blocks.size(), 80u);
    // Return in a shuffled order; they come back in that order.
    std::vector<void*> order;
    // 37 and 80 share no factor, so i*37 mod 80 visits every index once: 0, 37, 74, 31, and so on.
    // That makes order a shuffle of all 80 blocks.
    for (size_t i = 0; i < blocks.size(); ++i) order.push_back(blocks[(i * 37) % blocks.size()]);
    for (void* b : order) ASSERT_EQ(mem_pool_free(b, 200), VORL_OK);
    // The smaller request of 50 still comes from the same level and gets the blocks in the order
    // they were returned.
    for (void* expected : order) EXPECT_EQ(mem_pool_alloc(&pool, 50), expected);
    // The dump still counts 80 blocks, so reuse took returned blocks and did not add a unit.
    EXPECT_EQ(vorl_dump_mem_pool(&pool, 1, 0), 80);  // no unit was added
    for (void* b : order) mem_pool_free(b, 200);
}

TEST_F(Pool, FreshUnitHandsOutBlocksInIdOrderAndZeroed) {
    OwnedPool pool(200, 16);
    std::vector<u8*> unit;
    for (int i = 0; i < 16; ++i) unit.push_back(static_cast<u8*>(mem_pool_alloc(&pool, 200)));
    // Blocks of a fresh unit are laid out one after another, each separated from the next by a
    // block header.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(unit[i] - unit[i - 1], 200 + VORL_MEM_BLOCK_HEADER) << i;
    // Only the first block is checked for zeros, and this happens before memset makes it dirty.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(unit[0][i], 0);
    memset(unit[0], 0xAB, 200);
    // unit[5] is returned before unit[0], so it is the first to come back.
    mem_pool_free(unit[5], 200);
    mem_pool_free(unit[0], 200);
    // Oldest returned first; the bytes of a reused block are not cleared.
    EXPECT_EQ(mem_pool_alloc(&pool, 200), unit[5]);
    EXPECT_EQ(mem_pool_alloc(&pool, 200), unit[0]);
    // The byte written before the free is still there, so reuse does not clear the block.
    EXPECT_EQ(unit[0][199], 0xAB);
    for (u8* b : unit) mem_pool_free(b, 200);
}

TEST_F(Pool, SetupResults) {
    // A zeroed record that was never set up: memory calls return VORL_ENOTINITED and allocation
    // returns null.
    OwnedPool unset;
    EXPECT_EQ(vorl_init_memory(&unset, 200, 1), VORL_ENOTINITED);
    EXPECT_EQ(vorl_increase_memory(&unset, 200, 1), VORL_ENOTINITED);
    EXPECT_EQ(mem_pool_alloc(&unset, 200), nullptr);
    EXPECT_EQ(vorl_init_mem_pool(nullptr, 1, one_level), VORL_EPARAM);
    EXPECT_EQ(vorl_init_mem_pool(&unset, 0, one_level), VORL_EPARAM);
    EXPECT_EQ(vorl_init_mem_pool(&unset, 1, nullptr), VORL_EPARAM);

    OwnedPool pool;
    // This pool uses the frame size classes, so the level a block size belongs to is chosen by
    // frame_size_to_index.
    ASSERT_EQ(vorl_init_mem_pool(&pool, VORL_FRAME_LEVELS, frame_size_to_index), VORL_OK);
    struct Case {
        u32 size, limit;
        s32 result;
    };
    // 150 maps to the same level as 200 but differs from the size already set there, so it
    // conflicts. 20481 maps to no level, so it is not supported. A second call with 200 succeeds
    // but keeps the first limit.
    const Case cases[] = {
        {0, 1, VORL_EPARAM},         {200, 64, VORL_OK},          {200, 10, VORL_OK},  // same size: first limit kept
        {150, 64, VORL_ECONFLICT},   {20481, 1, VORL_ENOTSUPP},   {10240, 64, VORL_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(vorl_init_memory(&pool, c.size, c.limit), c.result) << c.size;
    // 80 comes from the first 200 x 64 call; the later request of 10 had no effect.
    EXPECT_EQ(pool.var_m[0].max_blocks, 80u);
    EXPECT_EQ(vorl_init_memory(nullptr, 200, 1), VORL_EPARAM);

    // Block sizes whose block and header do not fit a unit are refused.
    for (u32 size : {4025u, 4096u, 8192u + 4025u}) {
        // Each refused size leaves the level unset, so allocating from it still fails.
        OwnedPool odd;
        vorl_init_mem_pool(&odd, 1, one_level);
        EXPECT_EQ(vorl_init_memory(&odd, size, 4), VORL_EPARAM) << size;
        EXPECT_EQ(mem_pool_alloc(&odd, size), nullptr);
    }
    OwnedPool fits;
    vorl_init_mem_pool(&fits, 1, one_level);
    // 4024 is the largest size shown to fit a 4096-byte unit together with its header, and such a
    // unit holds one block.
    EXPECT_EQ(vorl_init_memory(&fits, 4024, 1), VORL_OK);
    EXPECT_EQ(fits.var_m[0].alloc_unit_block, 1u);
}

TEST_F(Pool, IncreaseAndDecreaseLimits) {
    OwnedPool pool;
    // frame_init_pool sets up the frame levels, with 80 blocks of 200 bytes in level 0.
    ASSERT_EQ(frame_init_pool(&pool), VORL_OK);
    struct Case {
        const char* name;
        s32 (*op)(vorl_mem_pool_t*, u32, u32);
        u32 size, blocks;
        s32 result;
        u32 max, peak;
    };
    // The rows run in order on the same pool, so each row's max and peak assume the rows before
    // it. The increase lifts both max and peak to 90. The decrease lowers max to 80 but leaves
    // peak at 90. Refused calls change nothing. A decrease larger than the limit stops at 0.
    const Case cases[] = {
        {"increase", vorl_increase_memory, 200, 10, VORL_OK, 90, 90},
        {"decrease", vorl_decrease_memory, 200, 10, VORL_OK, 80, 90},
        {"zero blocks", vorl_increase_memory, 200, 0, VORL_EPARAM, 80, 90},
        {"size 0", vorl_decrease_memory, 0, 5, VORL_EPARAM, 80, 90},
        {"other size of the level", vorl_increase_memory, 100, 5, VORL_ECONFLICT, 80, 90},
        {"no level", vorl_decrease_memory, 30000, 5, VORL_ENOTSUPP, 80, 90},
        {"decrease below zero", vorl_decrease_memory, 200, 100, VORL_OK, 0, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.op(&pool, c.size, c.blocks), c.result);
        EXPECT_EQ(counts(pool).max_blocks, c.max);
        EXPECT_EQ(counts(pool).peak_blocks, c.peak);
    }
    EXPECT_EQ(vorl_increase_memory(nullptr, 200, 1), VORL_EPARAM);
}

TEST_F(Pool, DecreaseFreesIdleUnitsOnly) {
    OwnedPool pool(200, 64);
    // 80 blocks of 200 bytes take five units of 16. Blocks 0 to 15 share a unit, as do blocks 32
    // to 47.
    std::vector<void*> blocks = drain(&pool, 200);  // five units of 16
    ASSERT_EQ(blocks.size(), 80u);
    for (size_t i = 0; i < 16; ++i) mem_pool_free(blocks[i], 200);        // unit 0 idle
    // Blocks 32 to 46 are returned but 47 stays out, so unit 2 cannot be unmapped.
    for (size_t i = 32; i < 47; ++i) mem_pool_free(blocks[i], 200);       // unit 2 keeps one block
    // Asking to shed 100 blocks frees every unit that is fully idle, which here is only unit 0,
    // and the limit falls to 0.
    ASSERT_EQ(vorl_decrease_memory(&pool, 200, 100), VORL_OK);
    EXPECT_EQ(counts(pool).max_blocks, 0u);
    EXPECT_EQ(counts(pool).free_blocks, 15u);  // unit 0 went back to the heap
    // 80 blocks minus the 16 of unit 0 minus the 15 returned from unit 2 leaves 49 in use.
    EXPECT_EQ(counts(pool).used_blocks, 49u);
    EXPECT_EQ(vorl_dump_mem_pool(&pool, 1, 0), 64);
    // Surplus free blocks stay usable although the limit is 0.
    void* again = mem_pool_alloc(&pool, 200);
    // blocks[32] was the first of unit 2's blocks to be returned, so it comes out first even
    // though the limit is now 0.
    EXPECT_EQ(again, blocks[32]);
    mem_pool_free(again, 200);
    for (size_t i = 16; i < 32; ++i) mem_pool_free(blocks[i], 200);
    mem_pool_free(blocks[47], 200);
    for (size_t i = 48; i < 80; ++i) mem_pool_free(blocks[i], 200);
    // All 64 remaining blocks are now idle. A request of 1 still sheds a whole unit of 16, leaving
    // 48.
    ASSERT_EQ(vorl_decrease_memory(&pool, 200, 1), VORL_OK);
    EXPECT_EQ(vorl_dump_mem_pool(&pool, 1, 0), 48);  // stops once a unit's blocks cover the request
    ASSERT_EQ(vorl_decrease_memory(&pool, 200, 1000), VORL_OK);
    EXPECT_EQ(vorl_dump_mem_pool(&pool, 1, 0), 0);
    // No units are left and the limit is 0, so allocation fails.
    EXPECT_EQ(mem_pool_alloc(&pool, 200), nullptr);
}

TEST_F(Pool, MisusedReturnsAreRefusedAndChangeNothing) {
    OwnedPool pool(200, 64);
    auto* block = static_cast<u8*>(mem_pool_alloc(&pool, 200));
    void* other = mem_pool_alloc(&pool, 200);
    // A heap buffer the pool never issued, filled with a non-zero pattern.
    std::vector<u8> foreign(512, 0x11);
    struct Case {
        const char* name;
        void* pointer;
        u32 size;
    };
    // The three bad returns are a pointer outside the pool, a pointer 8 bytes into a live block,
    // and the right pointer with a size larger than its block.
    const Case cases[] = {
        {"foreign pointer", foreign.data() + 128, 200},
        {"inside a block", block + 8, 200},
        {"size above the block", block, 201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        EXPECT_EQ(mem_pool_free(c.pointer, c.size), VORL_EPARAM);
        EXPECT_NE(console.text().find("refused to take back"), std::string::npos);
        EXPECT_EQ(counts(pool).used_blocks, 2u);
        // Each refused return leaves the first unit as it was: 2 blocks out and 14 free.
        EXPECT_EQ(counts(pool).free_blocks, 14u);
    }
    EXPECT_EQ(mem_pool_free(block, 200), VORL_OK);
    console.clear();
    // The second return of block is refused, and the first return still counts: 1 used and 15
    // free.
    EXPECT_EQ(mem_pool_free(block, 200), VORL_EPARAM);  // returned twice
    EXPECT_NE(console.text().find("returned twice"), std::string::npos);
    EXPECT_EQ(counts(pool).used_blocks, 1u);
    EXPECT_EQ(counts(pool).free_blocks, 15u);
    // The free list is intact: every block comes out once.
    std::vector<void*> rest = drain(&pool, 200);
    // 79 is the 80 blocks minus other, which is still out. Since no block appears twice and other
    // is not handed out, the double return did not corrupt the free list.
    EXPECT_EQ(rest.size(), 79u);
    for (void* b : rest) EXPECT_NE(b, other);
    for (void* b : rest) mem_pool_free(b, 200);
    // Destroy refuses while a block is out. Returning other afterwards lets the OwnedPool
    // destructor succeed.
    EXPECT_EQ(vorl_destroy_mem_pool(&pool), VORL_EBUSY);  // `other` is still out
    mem_pool_free(other, 200);
    EXPECT_EQ(mem_pool_free(nullptr, 1), VORL_EPARAM);
}

// Pointers a hostile or confused caller hands back that the pools never issued, or no
// longer own: each is refused with the log line, without a read beside it (a read before
// the guard page below ends the process).
TEST_F(Pool, ReturnsOfMemoryNoPoolOwnsReadNothingBesideThePointer) {
    // Two pages are mapped and the first is unmapped, so the byte just before foreign is unmapped.
    // Any read of a header placed before the pointer would fault.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* pages = static_cast<u8*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(munmap(pages, page), 0);  // the page before the pointer is gone
    u8* foreign = pages + page;
    // The pattern makes the bytes at foreign look unlike a zeroed header.
    memset(foreign, 0xA5, page);

    OwnedPool pool(200, 64);
    std::vector<void*> blocks = drain(&pool, 200);  // five units of 16
    ASSERT_EQ(blocks.size(), 80u);
    // Returning all 16 blocks of the first unit lets the decrease below unmap that unit.
    for (size_t i = 0; i < 16; ++i) mem_pool_free(blocks[i], 200);
    ASSERT_EQ(vorl_decrease_memory(&pool, 200, 16), VORL_OK);  // the first unit is unmapped
    // The address of blocks[16] is rounded down to a VORL_MEM_PAGE boundary, which the test treats
    // as the start of the second unit. The cases rely on units starting on such a boundary.
    auto* unit_start = reinterpret_cast<u8*>(reinterpret_cast<uintptr_t>(blocks[16]) & ~uintptr_t{VORL_MEM_PAGE - 1});

    struct Case {
        const char* name;
        std::function<s32()> give_back;
    };
    // The seven cases are: the frame, packet and block calls on foreign memory; a block of the
    // unit that was unmapped; the start of a live unit; a pointer 8 bytes into a unit's header;
    // and a pointer 4 bytes before blocks[17]. Each must fail with VORL_EPARAM and write the log
    // line.
    const Case cases[] = {
        {"frame after an unmapped page", [&] { return vorl_put_frame(reinterpret_cast<vorl_frame_t*>(foreign)); }},
        {"packet after an unmapped page", [&] { return vorl_free_pkt(reinterpret_cast<vorl_pkt_t*>(foreign)); }},
        {"block after an unmapped page", [&] { return mem_pool_free(foreign, 8); }},
        {"block of a unit given back", [&] { return mem_pool_free(blocks[3], 200); }},
        {"start of a live unit", [&] { return mem_pool_free(unit_start, 200); }},
        {"inside a unit's header", [&] { return mem_pool_free(unit_start + 8, 200); }},
        {"between two blocks", [&] { return mem_pool_free(static_cast<u8*>(blocks[17]) - 4, 200); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        EXPECT_EQ(c.give_back(), VORL_EPARAM);
        EXPECT_NE(console.text().find("refused to take back"), std::string::npos);
    }
    // After all the refusals, units 1 to 4 are still fully out: 64 used and none free.
    EXPECT_EQ(counts(pool).used_blocks, 64u);
    EXPECT_EQ(counts(pool).free_blocks, 0u);
    for (size_t i = 16; i < 80; ++i) EXPECT_EQ(mem_pool_free(blocks[i], 200), VORL_OK);
    // Only the second page is still mapped, so only that page is unmapped here.
    munmap(foreign, page);
}

// A second return of a pool frame or of a heap frame is refused; the heap frame is not read
// again after it was freed (the sanitizer build reports any such read).
TEST_F(Pool, FramesReturnedTwiceAreRefusedWithoutTouchingFreedMemory) {
    OwnedPool pool;
    frame_init_pool(&pool);
    struct Case {
        const char* name;
        s32 frame_size;
    };
    // The largest pool frame is a payload that just fits VORL_FRAME_POOL_MAX together with the
    // record. A payload of VORL_FRAME_POOL_MAX is too big for the pool and comes from the heap.
    const Case cases[] = {{"pool frame", 100}, {"largest pool frame", VORL_FRAME_POOL_MAX - VORL_FRAME_RECORD_SIZE},
                          {"heap frame", VORL_FRAME_POOL_MAX}, {"large heap frame", 1 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vorl_frame_t* frame = vorl_get_frame(&pool, c.frame_size);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(vorl_put_frame(frame), VORL_OK);
        console.clear();
        EXPECT_EQ(vorl_put_frame(frame), VORL_EPARAM);
        EXPECT_NE(console.text().find("refused to take back"), std::string::npos);
        // A third return is refused just like the second.
        EXPECT_EQ(vorl_put_frame(frame), VORL_EPARAM);
    }
    // Heap frames of several threads come and go independently.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Every size here is at least VORL_FRAME_POOL_MAX, so every frame comes from the
                // heap. Four threads taking and returning such frames at once must never fail.
                vorl_frame_t* frame = vorl_get_frame(&pool, VORL_FRAME_POOL_MAX + i);
                if (!frame || vorl_put_frame(frame) != VORL_OK) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Pool, ThreadsShareAPool) {
    // 1836-byte blocks go two to a unit, as the LimitsAreRaisedToWholeUnits table shows.
    OwnedPool pool(1836, 64);
    constexpr int kThreads = 4, kRounds = 2000;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            void* held[8];
            for (int r = 0; r < kRounds; ++r) {
                // Each round holds between 1 and 8 blocks. Four threads therefore hold at most 32
                // at once, which is below the limit, so a failed allocation counts as a failure.
                int n = 1 + (r + t) % 8;
                for (int i = 0; i < n; ++i) {
                    held[i] = mem_pool_alloc(&pool, 1000);
                    if (!held[i]) {
                        failures++;
                        // n is cut to the blocks actually taken, so the free loop below returns
                        // only those.
                        n = i;
                        break;
                    }
                    memset(held[i], t, 1000);
                }
                for (int i = 0; i < n; ++i) {
                    // Each thread fills its blocks with its own index. Any other byte here means
                    // two threads were handed the same block.
                    if (static_cast<u8*>(held[i])[999] != t) failures++;
                    mem_pool_free(held[i], 1000);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(counts(pool).used_blocks, 0u);
    // All blocks are back and units hold two blocks each, so the free count is a whole number of
    // units and must be even.
    EXPECT_EQ(counts(pool).free_blocks % 2, 0u);
    EXPECT_LE(counts(pool).free_blocks, counts(pool).max_blocks);
}

// A level whose threads keep many blocks: returns pass through the thread's queues and
// the free list, and still come back in the order they were returned.
TEST_F(Pool, ThreadKeepingManyBlocksReusesOldestFirst) {
    // With this limit each thread keeps up to 64 returned blocks, so most of the 300 returns go
    // past the thread's own store.
    OwnedPool pool(1836, 4200);
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(mem_pool_alloc(&pool, 1836));
    std::vector<void*> order;
    // gcd(37, 300) is 1, so order holds each of the 300 blocks once.
    for (size_t i = 0; i < blocks.size(); ++i) order.push_back(blocks[(i * 37) % blocks.size()]);
    for (void* b : order) ASSERT_EQ(mem_pool_free(b, 1836), VORL_OK);
    // Even with some blocks kept by the thread and the rest on the shared list, they come back
    // strictly in the order they were returned.
    for (void* expected : order) EXPECT_EQ(mem_pool_alloc(&pool, 1836), expected);
    for (void* b : order) mem_pool_free(b, 1836);
    EXPECT_EQ(counts(pool).used_blocks, 0u);
}

// The packets of one frame (64 held at once) circulate within their thread: after the
// first burst neither taking nor returning them touches the level's shared lists.
TEST_F(Pool, BurstOfAFramesPacketsStaysWithItsThread) {
    OwnedPool pool(1836, 4200);
    // The level is read directly, without counts(), so no flush hides blocks the thread keeps.
    const vorl_mem_level_t& level = pool.var_m[0];
    void* held[64];
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        u32 free_before = level.free_blocks, used_before = level.used_blocks;
        // 64 equals the per-thread keep limit of this level, so a whole burst fits in the thread's
        // own store.
        for (auto& p : held) ASSERT_NE(p = mem_pool_alloc(&pool, 1836), nullptr);
        if (round > 0) {
            // From the second round on, the 64 blocks come from the thread's store. The shared
            // counters do not move on allocation or on the frees below.
            EXPECT_EQ(level.free_blocks, free_before);
            EXPECT_EQ(level.used_blocks, used_before);  // kept blocks stay off the shared lists
        }
        for (auto* p : held) ASSERT_EQ(mem_pool_free(p, 1836), VORL_OK);
        if (round > 0) {
            EXPECT_EQ(level.free_blocks, free_before);
        }
    }
    EXPECT_EQ(counts(pool).used_blocks, 0u);
}

TEST_F(Pool, ThreadsKeepAFewReturnedBlocksOfLargeLevelsOnly) {
    struct Case {
        u32 limit;
        u32 kept;
    };
    const Case cases[] = {{47, 0}, {63, 1}, {200, 3}, {4200, 64}};  // limits after rounding: 48, 64, 208, 4208
    for (const auto& c : cases) {
        OwnedPool pool(200, c.limit);
        // cache_blocks is how many returned blocks each thread may keep. The table shows 0 for the
        // smallest limit, growing with the limit up to 64.
        EXPECT_EQ(pool.var_m[0].cache_blocks, c.kept) << c.limit;
    }
}

TEST_F(Pool, KeptBlockComesBackToItsThreadAndCountsAsFree) {
    OwnedPool pool(1836, 4200);  // keeps up to 64 per thread
    void* a = mem_pool_alloc(&pool, 1836);
    void* b = mem_pool_alloc(&pool, 1836);
    mem_pool_free(a, 1836);
    mem_pool_free(b, 1836);
    // The refusal also covers a block sitting in the thread's store and not only one on the shared
    // list.
    EXPECT_EQ(mem_pool_free(a, 1836), VORL_EPARAM);  // a kept block returned again is refused
    console.clear();
    vorl_dump_mem_pool(&pool, 1, 1);
    // Both blocks are kept by this thread, yet the dump reports them as free and not as used.
    EXPECT_NE(console.text().find("all=2 free=2 used=0 "), std::string::npos) << console.text();
    EXPECT_EQ(mem_pool_alloc(&pool, 1836), a);  // oldest returned first
    EXPECT_EQ(mem_pool_alloc(&pool, 1836), b);
    mem_pool_free(a, 1836);
    mem_pool_free(b, 1836);
    EXPECT_EQ(counts(pool).used_blocks, 0u);
    EXPECT_EQ(counts(pool).free_blocks, 2u);
}

// Blocks one thread returned and still keeps back go to another thread that needs them:
// the level takes them back when it runs dry at its limit. The returning thread stays
// alive meanwhile, so nothing is given back by its end.
TEST_F(Pool, BlocksOneThreadReturnedAllGoToAnother) {
    struct Case {
        u32 block_size, limit, blocks;
    };
    // The rows are one block per unit, 16 per unit, and a large level with per-thread keeping.
    // Each has its limit after rounding, as LimitsAreRaisedToWholeUnits shows.
    const Case cases[] = {{2048, 64, 65}, {200, 64, 80}, {1836, 4200, 4202}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block_size);
        OwnedPool pool(c.block_size, c.limit);
        // The main thread takes the level up to its limit, then another thread returns every
        // block.
        std::vector<void*> blocks = drain(&pool, c.block_size);
        ASSERT_EQ(blocks.size(), c.blocks);
        std::atomic<int> step{0};
        std::thread returner([&] {
            for (void* b : blocks) EXPECT_EQ(mem_pool_free(b, c.block_size), VORL_OK);
            step = 1;
            // The returner stays alive until the main thread has drained again, so its kept blocks
            // cannot be given back when the thread ends.
            testsupport::WaitUntil([&] { return step.load() == 2; });
        });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return step.load() == 1; }));
        // The second drain must reach the full limit again. This means the level reclaimed the
        // blocks kept by the live returner thread when it ran dry.
        std::vector<void*> again = drain(&pool, c.block_size);
        EXPECT_EQ(again.size(), c.blocks);
        // step 2 releases the returner; then the main thread returns its blocks and the destructor
        // checks all came back.
        step = 2;
        returner.join();
        for (void* b : again) mem_pool_free(b, c.block_size);
    }
}

// Threads whose blocks held at once never exceed the limit never see an allocation fail,
// however many returned blocks the others keep back at that moment: every round, all of
// them hold their share at once before they return it.
TEST_F(Pool, ThreadsWithinTheLimitNeverFail) {
    // Four threads of 50 blocks hold 200 at once, which is within the 202-block limit. A single
    // failed allocation therefore means kept blocks were not reclaimed.
    OwnedPool pool(1836, 200);  // 202 blocks; each thread keeps up to 3 (and 3 waiting)
    constexpr int kThreads = 4, kHeld = 50, kRounds = 100;
    // stuck counts barrier waits that timed out, so a hang shows up as a failed EXPECT rather than
    // a blocked test.
    std::atomic<int> arrived{0}, failures{0}, corrupt{0}, stuck{0};
    // Every thread waits until all have reached step `n` of the rounds.
    auto meet = [&](int n) {
        // arrived only grows, so step n is complete once it reaches n times kThreads. One counter
        // is enough for every step.
        arrived++;
        if (!testsupport::WaitUntil([&] { return arrived.load() >= n * kThreads; })) stuck++;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            void* held[kHeld];
            for (int r = 0; r < kRounds; ++r) {
                int got = 0;
                for (; got < kHeld; ++got) {
                    if (!(held[got] = mem_pool_alloc(&pool, 1836))) break;
                    memset(held[got], t + 1, 1836);
                }
                if (got < kHeld) failures++;
                // All threads hold their full share at this step before any of them frees, so the
                // pool really carries 200 blocks at once.
                meet(2 * r + 1);
                for (int i = 0; i < got; ++i) {
                    // Each thread writes t + 1 so no thread's pattern is 0, which would also match
                    // a zeroed block.
                    if (static_cast<u8*>(held[i])[1835] != t + 1) corrupt++;
                    mem_pool_free(held[i], 1836);
                }
                // The second step stops a fast thread from starting the next round while others
                // still hold blocks.
                meet(2 * r + 2);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(stuck.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_EQ(counts(pool).used_blocks, 0u);
}

// The dump counts the blocks handed out, not those threads keep back: a frame taken by a
// thread that is still running, from a level nobody used before, is one used block.
TEST_F(Pool, FrameFromAnIdleLevelCountsOneUsedBlock) {
    struct Case {
        s32 frame_size;
        const char* taken;     // the level's line while the frame is out
        const char* returned;  // and once it is back
    };
    // A 40-byte frame falls in level 0, where a unit holds 16 blocks, so one unit is mapped and
    // one block is used. A 5000-byte frame falls in level 2, where a unit holds one block. peak
    // stays 0 because the limits were never increased.
    const Case cases[] = {
        {40, "level=0 block=200 alloc=4096 max=80 all=16 free=15 used=1 peak=0\n",
         "level=0 block=200 alloc=4096 max=80 all=16 free=16 used=0 peak=0\n"},
        {5000, "level=2 block=10240 alloc=12288 max=65 all=1 free=0 used=1 peak=0\n",
         "level=2 block=10240 alloc=12288 max=65 all=1 free=1 used=0 peak=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame_size);
        OwnedPool pool;
        ASSERT_EQ(frame_init_pool(&pool), VORL_OK);
        std::atomic<int> step{0};
        // The taker takes the frame and later returns it, but stays alive throughout. Any block it
        // keeps cannot be given back when it ends.
        std::thread taker([&] {
            vorl_frame_t* frame = vorl_get_frame(&pool, c.frame_size);
            step = frame ? 1 : -1;
            testsupport::WaitUntil([&] { return step.load() == 2; });
            vorl_put_frame(frame);
            step = 3;
            testsupport::WaitUntil([&] { return step.load() == 4; });
        });
        // step turns -1 if the frame could not be taken, so the wait ends in both cases and the
        // next line tells them apart.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return step.load() != 0; }));
        EXPECT_EQ(step.load(), 1);
        console.clear();
        vorl_dump_mem_pool(&pool, 1, 1);
        EXPECT_NE(console.text().find(c.taken), std::string::npos) << console.text();
        step = 2;
        // By step 3 the frame is back but may be kept by the still-running taker. The dump must
        // still count it as free.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return step.load() == 3; }));
        console.clear();
        vorl_dump_mem_pool(&pool, 1, 1);
        EXPECT_NE(console.text().find(c.returned), std::string::npos) << console.text();
        step = 4;
        taker.join();
    }
}

TEST_F(Pool, SmallPoolsKeepNothing) {
    OwnedPool pool;
    // The entry classes have one level, so this pool holds a single block of VORL_FRAME_POOL_MAX
    // bytes.
    ASSERT_EQ(vorl_init_mem_pool(&pool, 1, entry_frame_size_to_index), VORL_OK);
    ASSERT_EQ(vorl_init_memory(&pool, VORL_FRAME_POOL_MAX, 1), VORL_OK);
    vorl_frame_t* frame = vorl_get_frame(&pool, 100);
    // The frame is returned on a thread that ends right away.
    std::thread([&] { vorl_put_frame(frame); }).join();
    vorl_frame_t* again = nullptr;
    std::thread([&] { again = vorl_get_frame(&pool, 100); }).join();
    // A different thread gets the same frame back. The one block was not stuck with the thread
    // that returned it.
    EXPECT_EQ(again, frame);
    vorl_put_frame(again);
}

TEST(Crc16, CheckValues) {
    // The empty string leaves the initial value 0xFFFF unchanged, and a single zero byte still
    // changes the CRC.
    const std::pair<std::string, u16> cases[] = {{"123456789", 0x4B37}, {"abc", 0x5749}, {"", 0xFFFF}, {std::string(1, '\0'), 0x40BF}};
    for (const auto& [text, crc] : cases) EXPECT_EQ(vorl_crc16_modbus(text.data(), text.size()), crc) << text;
    // In pieces it is the same.
    EXPECT_EQ(vorl_crc16_update(vorl_crc16_update(VORL_CRC16_INIT, "1234", 4), "56789", 5), 0x4B37);
}

// The checks cover lengths from 0 to 40 at every start from 0 to 7, so every alignment is compared
// against a bit-at-a-time CRC. start + n stays within the 48-byte buffer.
TEST(Crc16, WideStepsMatchTheBitwiseDefinition) {
    // Every length from 0 to 40 at every start alignment, against a bit-at-a-time CRC.
    std::vector<u8> data(48);
    u32 seed = 12345;
    // A linear congruential step fills the buffer. Each byte is the step's state shifted right by
    // 16 and cut to 8 bits, so a run gives the same bytes every time.
    for (u8& b : data) b = static_cast<u8>((seed = seed * 1103515245u + 12345u) >> 16);
    // The reference CRC starts from 0xFFFF, runs the reflected polynomial 0xA001 one bit at a
    // time, and applies no final XOR.
    auto bitwise = [](const u8* p, size_t n) {
        u16 crc = 0xFFFF;
        for (size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<u16>((crc >> 1) ^ 0xA001) : crc >> 1;
        }
        return crc;
    };
    for (size_t start = 0; start < 8; ++start) {
        for (size_t n = 0; n <= 40; ++n) {
            EXPECT_EQ(vorl_crc16_modbus(data.data() + start, n), bitwise(data.data() + start, n)) << start << "/" << n;
        }
    }
}

TEST_F(Pool, PacketSizesAndFields) {
    OwnedPool pool;
    // A request of 4 packets gives a limit of 6 blocks.
    ASSERT_EQ(pkt_init_pool(&pool, 4), VORL_OK);
    EXPECT_EQ(pool.var_m[0].max_blocks, 6u);

    vorl_pkt_t* pkt = vorl_alloc_pkt(&pool, 1500);
    ASSERT_NE(pkt, nullptr);
    EXPECT_EQ(pkt->magic_num, VORL_PKT_MAGIC);
    EXPECT_EQ(pkt->line, 70u);
    EXPECT_EQ(pkt->data_len, 1500u);
    // A new packet starts with a reference count of 0.
    EXPECT_EQ(vorl_atomic_read(&pkt->ref), 0);
    // other keeps the unit busy so pkt's return cannot free the unit. It also ensures the next
    // allocation has pkt to reuse.
    vorl_pkt_t* other = vorl_alloc_pkt(&pool, 1);  // the unit's second block
    // Dirty the record and the data, return it, take it again.
    memset(pkt, 0xEE, VORL_PKT_FIXED_SIZE);
    // data_len is written back after the memset, so the return sees a valid length.
    memset(pkt->data, 0x5A, 1500);
    pkt->data_len = 1500;
    EXPECT_EQ(vorl_free_pkt(pkt), VORL_OK);
    // The same packet comes back with its record fields reset and data_len set to the new size.
    vorl_pkt_t* again = vorl_alloc_pkt(&pool, 10);
    ASSERT_EQ(again, pkt);
    EXPECT_EQ(again->flags, 0u);
    EXPECT_EQ(again->local, nullptr);
    EXPECT_EQ(again->data_offset, 0u);
    EXPECT_EQ(again->data_len, 10u);
    // The payload still holds the 0x5A written before the free.
    EXPECT_EQ(again->data[1499], 0x5A);  // data bytes are not cleared
    vorl_free_pkt(again);
    vorl_free_pkt(other);

    console.clear();
    EXPECT_EQ(vorl_alloc_pkt(&pool, 0), nullptr);
    EXPECT_EQ(vorl_alloc_pkt(&pool, -1), nullptr);
    EXPECT_EQ(vorl_alloc_pkt(nullptr, 10), nullptr);
    // A size of 0, a negative size and a null pool all fail without writing to the console.
    EXPECT_EQ(console.text(), "");  // argument errors are not logged
    // 1500 is the largest packet, so 1501 fails, and this failure is logged as a warning.
    EXPECT_EQ(vorl_alloc_pkt(&pool, 1501), nullptr);
    EXPECT_NE(console.text().find("[h=-1        ][WARNING] vorl_alloc_pkt:"), std::string::npos) << console.text();
    EXPECT_NE(console.text().find(" allocate packet failed\n"), std::string::npos);
    EXPECT_EQ(vorl_free_pkt(nullptr), VORL_EPARAM);
}

TEST_F(Pool, ProcessPacketPoolHolds4202) {
    OwnedPool pool;
    ASSERT_EQ(pkt_init_pool(&pool, 4200), VORL_OK);
    std::vector<vorl_pkt_t*> pkts;
    // The cap ends the loop if the pool never refuses.
    while (vorl_pkt_t* p = vorl_alloc_pkt(&pool, 1200)) {
        pkts.push_back(p);
        if (pkts.size() > 5000) break;
    }
    EXPECT_EQ(pkts.size(), 4202u);
    // One vorl_free_pkts call returns the whole array.
    EXPECT_EQ(vorl_free_pkts(pkts.data(), static_cast<s32>(pkts.size())), VORL_OK);
    EXPECT_EQ(counts(pool).used_blocks, 0u);

    OwnedPool big;
    ASSERT_EQ(pkt_init_pool(&big, 0), VORL_OK);
    // A count of 0 still sets a limit, here 42002 blocks.
    EXPECT_EQ(big.var_m[0].max_blocks, 42002u);
    EXPECT_EQ(pkt_init_pool(nullptr, 1), VORL_EPARAM);
}

TEST_F(Pool, ManyPacketsAllOrNothing) {
    OwnedPool pool;
    // A request of 9 packets gives a limit of 10 blocks.
    ASSERT_EQ(pkt_init_pool(&pool, 9), VORL_OK);  // 10 blocks
    vorl_pkt_t* pkts[10];
    ASSERT_EQ(vorl_alloc_pkts(&pool, 10, 100, pkts), VORL_OK);
    EXPECT_EQ(pkts[9]->line, 93u);
    // Only pkts[9] is left out, so the free list holds 9 blocks and the level has no room for
    // another unit.
    EXPECT_EQ(vorl_free_pkts(pkts, 9), VORL_OK);  // 9 free, 1 used, no room to grow
    LevelCounts before = counts(pool);
    console.clear();
    vorl_pkt_t* more[10];
    // Ten packets are asked for but only nine are free. The call fails as a whole, takes nothing,
    // and writes no warning.
    EXPECT_EQ(vorl_alloc_pkts(&pool, 10, 100, more), VORL_ENOMEMORY);
    EXPECT_EQ(counts(pool).free_blocks, before.free_blocks);
    EXPECT_EQ(counts(pool).used_blocks, before.used_blocks);
    EXPECT_EQ(console.text().find("allocate packet failed"), std::string::npos);

    struct Case {
        vorl_pkt_pool_t* pool;
        s32 num, size;
        vorl_pkt_t** array;
    };
    // The four bad calls pass a null pool, a count of 0, a size of 0 and a null array. Each is
    // refused as a parameter error.
    const Case bad[] = {{nullptr, 1, 1, more}, {&pool, 0, 1, more}, {&pool, 1, 0, more}, {&pool, 1, 1, nullptr}};
    for (const auto& c : bad) EXPECT_EQ(vorl_alloc_pkts(c.pool, c.num, c.size, c.array), VORL_EPARAM);
    // An oversized packet in a batch is reported as VORL_ENOMEMORY, not as a parameter error.
    EXPECT_EQ(vorl_alloc_pkts(&pool, 1, 1501, more), VORL_ENOMEMORY);

    vorl_pkt_t* sparse[3] = {nullptr, pkts[9], nullptr};
    // Null entries in the array are skipped, and only pkts[9] is returned.
    EXPECT_EQ(vorl_free_pkts(sparse, 3), VORL_OK);
    EXPECT_EQ(counts(pool).used_blocks, 0u);
    EXPECT_EQ(vorl_free_pkts(nullptr, 1), VORL_EPARAM);
    EXPECT_EQ(vorl_free_pkts(sparse, 0), VORL_EPARAM);
}

TEST_F(Pool, PacketLimitChanges) {
    OwnedPool pool;
    // A request of 3 packets starts the limit at 4 blocks, so the increase by 6 reaches 10.
    ASSERT_EQ(pkt_init_pool(&pool, 3), VORL_OK);
    struct Case {
        s32 (*op)(vorl_pkt_pool_t*, s32);
        vorl_pkt_pool_t* pool;
        s32 size;
        s32 result;
        u32 max;
    };
    // The rows run in order on one pool, with the vorl_ and pkt_ names used side by side. A count
    // of -1 or 0 is refused, as is a null pool. A decrease of 8 brings the limit to 0.
    const Case cases[] = {
        {vorl_increase_pkt_pool, &pool, 6, VORL_OK, 10},      {vorl_decrease_pkt_pool, &pool, 2, VORL_OK, 8},
        {pkt_increase_pool, &pool, -1, VORL_EPARAM, 8},       {pkt_decrease_pool, &pool, 0, VORL_EPARAM, 8},
        {vorl_increase_pkt_pool, nullptr, 1, VORL_EPARAM, 8}, {pkt_decrease_pool, &pool, 8, VORL_OK, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.op(c.pool, c.size), c.result);
        EXPECT_EQ(pool.var_m[0].max_blocks, c.max);
    }
}

TEST_F(Pool, PacketChecksumOverThePacketizerWindow) {
    OwnedPool pool;
    pkt_init_pool(&pool, 2);
    vorl_pkt_t* pkt = vorl_alloc_pkt(&pool, 100);
    // The text starts 4 bytes into the data. Offset 6 is "abc" and offset 9 is "123456789", the
    // same strings as Crc16.CheckValues.
    memcpy(pkt->data + 4, "xxabc123456789", 14);
    struct Case {
        int offset, len;
        s32 result;
    };
    // The CRC is in the low 16 bits with all upper bits set, so the expected values are written as
    // 0xFFFF followed by the CRC and then cast to s32. An empty window gives -1.
    const Case cases[] = {{6, 3, static_cast<s32>(0xFFFF5749u)}, {9, 9, static_cast<s32>(0xFFFF4B37u)}, {6, 0, -1}};
    for (const auto& c : cases) {
        // The checksum covers only the pkt.d / pkt.len window and not the whole data buffer.
        pkt->pkt.d = pkt->data + c.offset;
        pkt->pkt.len = c.len;
        EXPECT_EQ(vorl_pkt_csum(pkt), c.result) << c.offset;
    }
    // A null packet gives 0, not -1.
    EXPECT_EQ(vorl_pkt_csum(nullptr), 0);
    vorl_free_pkt(pkt);
}

// Which level a frame of `frame_size` payload bytes takes, by the counts that change.
int level_taken(vorl_frame_pool_t* pool, s32 frame_size, vorl_frame_t** out) {
    // The flush comes first, so used_blocks holds only blocks actually handed out and no kept
    // block can hide a change.
    mem_pool_flush_cache(pool);
    u32 before[VORL_FRAME_LEVELS];
    for (int i = 0; i < VORL_FRAME_LEVELS; ++i) before[i] = pool->var_m[i].used_blocks;
    *out = vorl_get_frame(pool, frame_size);
    // The level whose used count rose is the one that served the frame. If none rose, the frame
    // came from the heap and the result is -1.
    for (int i = 0; i < VORL_FRAME_LEVELS; ++i) {
        if (pool->var_m[i].used_blocks != before[i]) return i;
    }
    return -1;
}

TEST_F(Pool, FramesComeFromTheirSizeClass) {
    OwnedPool pool;
    ASSERT_EQ(frame_init_pool(&pool), VORL_OK);
    // These are the frame pool's limits per level after rounding: 80 for the 200-byte level and 65
    // for each level whose unit holds one block.
    const u32 expected_limits[] = {80, 65, 65, 65};
    for (int i = 0; i < VORL_FRAME_LEVELS; ++i) EXPECT_EQ(pool.var_m[i].max_blocks, expected_limits[i]);
    struct Case {
        s32 frame_size;
        int level;  // -1: from the heap
    };
    // Each boundary is a level's block size minus the same record size. For example, 48 and 1896
    // sit equally far below 200 and 2048, so 49 already needs level 1. Size 0 still takes a
    // level-0 block for the record alone.
    const Case cases[] = {{0, 0},    {48, 0},    {49, 1},    {1896, 1},   {1897, 2},
                          {10088, 2}, {10089, 3}, {20328, 3}, {20329, -1}, {100000, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame_size);
        vorl_frame_t* frame = nullptr;
        EXPECT_EQ(level_taken(&pool, c.frame_size, &frame), c.level);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->data_size, static_cast<u32>(c.frame_size));
        // Only the size-0 frame has ext_mem set, and its data pointer is null.
        EXPECT_EQ(frame->ext_mem, c.frame_size == 0);
        if (c.frame_size == 0) {
            EXPECT_EQ(frame->data, nullptr);
        } else {
            // The payload follows the record directly. The last payload byte is written so an
            // overrun past the block would be caught.
            EXPECT_EQ(frame->data, reinterpret_cast<u8*>(frame) + VORL_FRAME_RECORD_SIZE);
            frame->data[c.frame_size - 1] = 1;
        }
        if (c.level < 0) {
            // The payload is sampled every 997 bytes; heap frames must read as zero.
            for (s32 i = 0; i < c.frame_size; i += 997) ASSERT_EQ(frame->data[i], 0);  // heap frames are zeroed
        }
        EXPECT_EQ(vorl_put_frame(frame), VORL_OK);
        // After the flush, every returned frame is off every level's used count, whichever level
        // served it.
        mem_pool_flush_cache(&pool);
        for (int i = 0; i < VORL_FRAME_LEVELS; ++i) EXPECT_EQ(pool.var_m[i].used_blocks, 0u);
    }
    EXPECT_EQ(vorl_get_frame(&pool, -1), nullptr);
    EXPECT_EQ(vorl_get_frame(nullptr, 10), nullptr);
    EXPECT_EQ(vorl_put_frame(nullptr), VORL_EPARAM);
}

TEST_F(Pool, FrameRecordIsZeroedButNotThePayload) {
    OwnedPool pool;
    frame_init_pool(&pool);
    vorl_frame_t* frame = vorl_get_frame(&pool, 1000);
    // Both the record and the whole payload are overwritten before the return.
    memset(frame, 0x77, VORL_FRAME_RECORD_SIZE + 1000);
    // data_size is written back after the memset, so the return sees the size the frame was taken
    // with.
    frame->data_size = 1000;
    vorl_put_frame(frame);
    vorl_frame_t* again = vorl_get_frame(&pool, 500);
    ASSERT_EQ(again, frame);
    // The record fields are cleared when the frame is taken again.
    EXPECT_EQ(again->capture_ms, 0u);
    EXPECT_EQ(again->csum, 0);
    EXPECT_EQ(again->data[999], 0x77);
    vorl_put_frame(again);
}

TEST_F(Pool, FrameGoesBackToItsOwnClassWhateverItsDataSizeSays) {
    OwnedPool pool;
    frame_init_pool(&pool);
    struct Case {
        s32 frame_size;
        u32 changed_size;
        int level;
    };
    // Each row takes a frame, then sets data_size to a size of another class. The rows include
    // moving from level 0 to 5000 and the reverse, a size-0 frame, the largest level-3 frame, and
    // a heap frame.
    const Case cases[] = {{40, 5000, 0}, {5000, 40, 2}, {0, 30000, 0}, {20328, 0, 3}, {30000, 10, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame_size);
        vorl_frame_t* frame = vorl_get_frame(&pool, c.frame_size);
        ASSERT_NE(frame, nullptr);
        frame->data_size = c.changed_size;
        // Flipping ext_mem must not change where the frame goes either.
        frame->ext_mem = !frame->ext_mem;
        EXPECT_EQ(vorl_put_frame(frame), VORL_OK);
        mem_pool_flush_cache(&pool);
        // No level keeps the frame as used, and its own level gains a free block. For the heap row
        // (-1) only the first check applies.
        for (int i = 0; i < VORL_FRAME_LEVELS; ++i) {
            EXPECT_EQ(pool.var_m[i].used_blocks, 0u) << i;
            if (i == c.level) {
                EXPECT_GE(pool.var_m[i].free_blocks, 1u);
            }
        }
    }
    // A frame returned twice is refused.
    vorl_frame_t* frame = vorl_get_frame(&pool, 10);
    // A small frame taken and returned once; the second return below must be refused.
    EXPECT_EQ(vorl_put_frame(frame), VORL_OK);
    console.clear();
    EXPECT_EQ(vorl_put_frame(frame), VORL_EPARAM);
    EXPECT_NE(console.text().find("returned twice"), std::string::npos);
    vorl_frame_t* big = vorl_get_frame(&pool, 30000);
    EXPECT_EQ(vorl_put_frame(big), VORL_OK);
}

TEST_F(Pool, FrameSizeClasses) {
    // Process frames have four classes with upper bounds 200, 2048, 10240 and 20480. A size of 0
    // or one above 20480 has no class.
    const std::pair<s32, s32> process[] = {{0, -1},     {1, 0},     {200, 0},    {201, 1},    {2048, 1},
                                           {2049, 2},   {10240, 2}, {10241, 3},  {20480, 3},  {20481, -1}};
    for (const auto& [size, level] : process) EXPECT_EQ(frame_size_to_index(size), level) << size;
    // Entry frames have a single class from 1 to 20480, and negative sizes have none.
    const std::pair<s32, s32> entry[] = {{0, -1}, {1, 0}, {20480, 0}, {20481, -1}, {-5, -1}};
    for (const auto& [size, level] : entry) EXPECT_EQ(entry_frame_size_to_index(size), level) << size;

    // An instance's frame pool holds one frame.
    OwnedPool pool;
    EXPECT_EQ(frame_init_entry_pool(nullptr), VORL_EPARAM);
    ASSERT_EQ(frame_init_entry_pool(&pool), VORL_OK);
    vorl_frame_t* one = vorl_get_frame(&pool, 100);
    ASSERT_NE(one, nullptr);
    // The entry pool holds one frame, so a second request while the first is out fails.
    EXPECT_EQ(vorl_get_frame(&pool, 100), nullptr);
    vorl_put_frame(one);
    // The largest payload that still fits the pool block comes from the entry pool.
    vorl_frame_t* largest = vorl_get_frame(&pool, VORL_FRAME_POOL_MAX - VORL_FRAME_RECORD_SIZE);
    EXPECT_NE(largest, nullptr);
    vorl_put_frame(largest);
}

TEST_F(Pool, DumpPrintsEveryLevel) {
    OwnedPool pool;
    frame_init_pool(&pool);
    // Level 1 goes from 65 to 70, which the dump shows as both max and peak 70. No frame was taken
    // from it, so all=0.
    vorl_increase_memory(&pool, 2048, 5);
    vorl_frame_t* frame = vorl_get_frame(&pool, 40);
    memcpy(frame->data, "PAYLOAD!", 8);
    console.clear();
    // The return value 16 is the number of blocks mapped across every level. Only level 0 has a
    // unit, with one frame taken from it.
    EXPECT_EQ(vorl_dump_mem_pool(&pool, 1, 1), 16);
    std::string text = console.text();
    EXPECT_NE(text.find("level=0 block=200 alloc=4096 max=80 all=16 free=15 used=1 peak=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("level=1 block=2048 alloc=4096 max=70 all=0 free=0 used=0 peak=70\n"), std::string::npos);
    EXPECT_NE(text.find("level=3 block=20480 alloc=24576 max=65 all=0 free=0 used=0 peak=0\n"), std::string::npos);
    // With both flags set the dump prints one line per level and no block contents.
    EXPECT_EQ(text.find("mem info"), std::string::npos);
    console.clear();
    // With both flags clear the dump prints each block's contents as well, so the payload text
    // written above shows up.
    EXPECT_EQ(vorl_dump_mem_pool(&pool, 0, 0), 16);
    EXPECT_NE(console.text().find("block=0 mem info\n"), std::string::npos);
    EXPECT_NE(console.text().find("PAYLOAD!"), std::string::npos);
    // A null pool dumps nothing and returns 0.
    EXPECT_EQ(vorl_dump_mem_pool(nullptr, 1, 1), 0);
    vorl_put_frame(frame);
}

}  // namespace

namespace {

// A pool given up by its owner stays while blocks are out and goes with the last of
// them; blocks another thread keeps back come back at once and hold nothing up (a leak or
// a use after free would show under the sanitizers).
TEST_F(Pool, ReleasedPoolGoesWithItsLastBlock) {
    struct Case {
        u32 limit;       // 200 lets threads keep blocks back
        int out;         // blocks still out when the owner gives the pool up
        bool other_keeps; // another running thread keeps returned blocks back
    };
    // The rows are: a small level with no blocks out; a small level with 3 out; a level of 200
    // with 2 out; a level of 200 whose keeper thread holds a returned block while none are out;
    // and the same with 2 out. The small limit of 4 leaves threads keeping nothing.
    const Case cases[] = {{4, 0, false}, {4, 3, false}, {200, 2, false}, {200, 0, true}, {200, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        // The record comes from calloc, so it starts zeroed as vorl_init_mem_pool expects. After
        // the release the test never frees it.
        auto* pool = static_cast<vorl_mem_pool_t*>(calloc(1, sizeof(vorl_mem_pool_t)));
        ASSERT_EQ(vorl_init_mem_pool(pool, 1, one_level), VORL_OK);
        ASSERT_EQ(vorl_init_memory(pool, 100, c.limit), VORL_OK);
        std::vector<void*> out;
        for (int i = 0; i < c.out; ++i) out.push_back(mem_pool_alloc(pool, 100));
        std::mutex lock;
        std::condition_variable cv;
        bool kept = false;
        bool finish = false;
        std::thread keeper;
        // The keeper takes one block and returns it, so the block is kept by the keeper thread.
        // The thread then blocks until finish, so the kept block exists during the release.
        if (c.other_keeps) {
            keeper = std::thread([&] {
                void* a = mem_pool_alloc(pool, 100);
                EXPECT_EQ(mem_pool_free(a, 100), VORL_OK);  // kept back by this thread
                std::unique_lock<std::mutex> guard(lock);
                kept = true;
                cv.notify_all();
                cv.wait(guard, [&] { return finish; });
            });
            std::unique_lock<std::mutex> guard(lock);
            cv.wait(guard, [&] { return kept; });
        }
        // With no blocks out the pool goes during vorl_release_mem_pool. The record must not be
        // read after that, so those rows skip every check below.
        bool waits = c.out > 0;
        vorl_release_mem_pool(pool);
        // The keeper is only told to end after the release and the last free, so its kept block is
        // there the whole time the pool waits.
        auto finish_keeper = [&] {
            if (!c.other_keeps) return;
            {
                std::lock_guard<std::mutex> guard(lock);
                finish = true;
                cv.notify_all();
            }
            keeper.join();
        };
        if (!waits) {
            finish_keeper();
            continue;
        }
        // With blocks out the pool stays and is marked to go once idle.
        EXPECT_TRUE(pool->release_when_idle);
        // Every block but the last is returned, and the mark stays set each time.
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            EXPECT_EQ(mem_pool_free(out[i], 100), VORL_OK);
            EXPECT_TRUE(pool->release_when_idle);
        }
        // The pool is gone after this call, so nothing after it reads pool.
        EXPECT_EQ(mem_pool_free(out.back(), 100), VORL_OK);  // the pool goes with it
        finish_keeper();
    }
}

}  // namespace
