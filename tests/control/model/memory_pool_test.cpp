// Block memory pool: first fit over the managers, runs over consecutive free blocks,
// refusals and counters.
#include "control/model/memory_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Cycles 26 letters from first, so runs from different stores differ and a misplaced block shows
// up in the comparison.
std::string Bytes(int n, char first) {
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(first + i % 26);
    return s;
}

// The refused cases expect an empty string, which needs GetData to leave len at 0 when it refuses.
// Otherwise the -1 start value would become a huge length.
std::string Fetch(CMemoryPool& pool, char* handle, int expect_result = MEMPOOL_OK) {
    std::vector<char> out(8192);
    int len = -1;
    EXPECT_EQ(expect_result, pool.GetData(handle, out.data(), len));
    return std::string(out.data(), static_cast<size_t>(len));
}

}  // namespace

// Each table row pairs a block size with a block count. 2049 bytes need two 2048-byte blocks,
// leaving 2 of 4 free, and the fetch frees both.
TEST(MemoryPool, RunSpanningTwoBlocks) {
    CMemoryPool pool;
    EXPECT_EQ(&pool, CMemoryPool::GetInstance());
    int table[5][2] = {{2048, 4}, {2048, 4}, {2048, 4}, {2048, 4}, {4096, 4}};
    ASSERT_EQ(0, pool.InitMemoryPool(table));
    const std::string data = Bytes(2049, 'a');
    char* handle = nullptr;
    ASSERT_EQ(0, pool.InputData(data.data(), 2049, &handle));
    EXPECT_EQ(2, pool.Manager(0).GetFreeBlocks());
    EXPECT_EQ(data, Fetch(pool, handle));
    EXPECT_EQ(4, pool.Manager(0).GetFreeBlocks());
}

// From the counts, the default first manager has ten 10-byte blocks: 25 bytes take 3, and three
// runs leave 1. The fourth store falls through to the second manager's 20-byte blocks (2 of 5). A
// 101-byte store and a 0-byte store are both refused, and each refusal is counted.
TEST(MemoryPool, FirstFitMovesOnWhenAManagerIsShort) {
    CMemoryPool pool;
    ASSERT_EQ(0, pool.InitMemoryPool());
    char* handles[4] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, pool.InputData(Bytes(25, 'a').data(), 25, &handles[i]));
    EXPECT_EQ(1, pool.Manager(0).GetFreeBlocks());  // three runs of 3 blocks of 10 bytes
    ASSERT_EQ(0, pool.InputData(Bytes(25, 'k').data(), 25, &handles[3]));
    EXPECT_EQ(3, pool.Manager(1).GetFreeBlocks());  // 2 blocks of 20 bytes
    EXPECT_EQ(Bytes(25, 'k'), Fetch(pool, handles[3]));

    char* none = nullptr;
    EXPECT_EQ(MEMPOOL_NO_ROOM, pool.InputData(Bytes(101, 'a').data(), 101, &none));
    EXPECT_EQ(MEMPOOL_NO_ROOM, pool.InputData("x", 0, &none));
    EXPECT_EQ(2, pool.GetStoreFailures());
}

// The peak on the first manager is 4 blocks: 1 + 2 + 1. A null or foreign pointer is refused
// without printing. A pointer inside a run and a handle already fetched each print one console
// line. All four refusals are counted, and the intact run can still be fetched.
TEST(MemoryPool, PeakAndRefusedFetches) {
    CMemoryPool pool;
    ASSERT_EQ(0, pool.InitMemoryPool());
    char* h[3];
    ASSERT_EQ(0, pool.InputData("1234567890", 10, &h[0]));
    ASSERT_EQ(0, pool.InputData(Bytes(20, 'a').data(), 20, &h[1]));
    ASSERT_EQ(0, pool.InputData("1", 1, &h[2]));
    EXPECT_EQ("1234567890", Fetch(pool, h[0]));
    EXPECT_EQ(4, pool.Manager(0).GetPeak());

    testsupport::ConsoleCapture console;
    char outside[16];
    EXPECT_EQ("", Fetch(pool, nullptr, MEMPOOL_NOT_FOUND));
    EXPECT_EQ("", Fetch(pool, outside, MEMPOOL_NOT_FOUND));
    EXPECT_EQ("", console.text());
    EXPECT_EQ("", Fetch(pool, h[1] + 10, MEMPOOL_NOT_FOUND));  // second block of a run
    EXPECT_EQ("", Fetch(pool, h[0], MEMPOOL_NOT_FOUND));       // already fetched
    EXPECT_EQ(2u, testsupport::CountOf(console.text(), "CMemoryPool::GetData  \312\247\260\334\n"));
    EXPECT_EQ(4, pool.GetFetchFailures());
    EXPECT_EQ(Bytes(20, 'a'), Fetch(pool, h[1]));
}

// After hb's blocks are freed, the next 20-byte store must skip the live blocks 0 to 7 and reuse
// blocks 8 and 9, so it gets the same handle.
TEST(MemoryPool, AStoreNeverWritesOverALiveRun) {
    CMemoryPool pool;
    ASSERT_EQ(0, pool.InitMemoryPool());
    const std::string a = Bytes(80, 'A');
    char *ha, *hb, *hc;
    ASSERT_EQ(0, pool.InputData(a.data(), 80, &ha));            // blocks 0..7
    ASSERT_EQ(0, pool.InputData(Bytes(20, 'b').data(), 20, &hb)); // blocks 8, 9; cursor back at 0
    EXPECT_EQ(Bytes(20, 'b'), Fetch(pool, hb));
    ASSERT_EQ(0, pool.InputData(Bytes(20, 'c').data(), 20, &hc)); // must take 8, 9, not A's blocks
    EXPECT_EQ(hb, hc);
    EXPECT_EQ(a, Fetch(pool, ha));
    EXPECT_EQ(Bytes(20, 'c'), Fetch(pool, hc));
}

// Block size 0 in the second row makes InitMemoryPool return 1 after the first row's manager was
// built. An uninitialised manager answers CheckMemorySize with MEMPOOL_NO_ROOM. ReInit(0, 0)
// returns the manager's blocks to free, so both are free again. The print text is matched as raw
// bytes.
TEST(MemoryPool, BuildFailuresAndPrint) {
    CMemoryPool pool;
    int table[5][2] = {{10, 1}, {0, 5}, {30, 3}, {50, 2}, {100, 1}};
    EXPECT_EQ(1, pool.InitMemoryPool(table));
    EXPECT_EQ(1, pool.Manager(0).GetFreeBlocks());  // built before the failure

    CMemoryManage manage;
    int blocks = 0;
    EXPECT_EQ(MEMPOOL_NO_ROOM, manage.CheckMemorySize(5, blocks));
    ASSERT_EQ(0, manage.InitMemoryManage(10, 2));
    char* h;
    ASSERT_EQ(0, manage.InputData("abc", 3, &h));
    ASSERT_EQ(0, manage.ReInit(0, 0));
    EXPECT_EQ(2, manage.GetFreeBlocks());

    CMemoryPool built;
    ASSERT_EQ(0, built.InitMemoryPool());
    testsupport::ConsoleCapture console;
    built.PrintManageInfo();
    EXPECT_EQ(0u, console.text().find("\304\332\264\346\271\334\300\355" "0  \n freeblock = 10    maxpeek = 0\n"));
    EXPECT_NE(std::string::npos, console.text().find(
        "\nPool Info \n \304\332\264\346\311\352\307\353\312\247\260\334\264\316\312\375 0  "));
}
