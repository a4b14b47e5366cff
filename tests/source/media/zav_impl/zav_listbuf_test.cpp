// The receive block-list buffer: sizes, chains and free-list order.
#include "source/media/zav_impl/zav_listbuf.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using zav::CListBuffMgr;
using zav::TListBuffBlock;

namespace {
// Counts up from 1 and wraps past 255, so neighbouring bytes differ and a read-back that puts
// blocks in the wrong order shows up as a mismatch.
std::vector<u8> Pattern(size_t n) {
    std::vector<u8> v(n);
    std::iota(v.begin(), v.end(), static_cast<u8>(1));
    return v;
}
}  // namespace

TEST(ZavListBuff, SizesReuseAndReBuild) {
    CListBuffMgr pool;
    // A zero block size or a zero block count is refused.
    EXPECT_FALSE(pool.Create(0, 10));
    EXPECT_FALSE(pool.Create(10, 0));
    ASSERT_TRUE(pool.Create(512, 1450));
    // 1450 blocks of 512 bytes plus 12 per block: 1450 x 524 = 759800.
    EXPECT_EQ(pool.GetBuffCapacity(), 759800u);
    EXPECT_EQ(pool.GetTotalNum(), 1450u);
    ASSERT_TRUE(pool.Create(256, 64));  // 17152 bytes: the storage is reused
    EXPECT_EQ(pool.GetBuffCapacity(), 759800u);
    EXPECT_EQ(pool.GetFreeBlocks(), 64u);
    ASSERT_TRUE(pool.Create(512, 1450));
    // ReBuild re-cuts the same storage: 759800 / (1500 + 12) = 502.5, so 502 blocks.
    ASSERT_TRUE(pool.ReBuild(1500));
    EXPECT_EQ(pool.GetTotalNum(), 502u);
    EXPECT_EQ(pool.GetFreeBlocks(), 502u);
    EXPECT_EQ(pool.GetBlockSize(), 1500u);
    EXPECT_FALSE(pool.ReBuild(0));
    pool.Close();
    // After Close there is no storage to re-cut, and the capacity reads 0.
    EXPECT_FALSE(pool.ReBuild(512));
    EXPECT_EQ(pool.GetBuffCapacity(), 0u);
}

TEST(ZavListBuff, StorageSizeOverflowIsRefused) {
    CListBuffMgr pool;
    // 2^20 x (4096 + 12) wraps to a small 32-bit value; the 64-bit check refuses it.
    EXPECT_FALSE(pool.Create(4096, 1u << 20));
    // 0xFFFFFFF4 + 12 wraps to 0 in 32 bits; this is refused as well.
    EXPECT_FALSE(pool.Create(0xFFFFFFF4u, 2));
    EXPECT_EQ(pool.GetBuffCapacity(), 0u);
    EXPECT_EQ(pool.WriteBuff(Pattern(10).data(), 10), nullptr);
}

TEST(ZavListBuff, ChainsAndFreeListOrder) {
    CListBuffMgr pool;
    ASSERT_TRUE(pool.Create(512, 4));
    auto data = Pattern(1025);
    // 1025 bytes over 512-byte blocks takes three blocks (512, 512, 1), leaving one of the four
    // free.
    TListBuffBlock* chain = pool.WriteBuff(data.data(), 1025);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->m_dwRealLen, 512u);
    EXPECT_EQ(chain->m_ptNext->m_dwRealLen, 512u);
    EXPECT_EQ(chain->m_ptNext->m_ptNext->m_dwRealLen, 1u);
    EXPECT_EQ(pool.GetFreeBlocks(), 1u);
    EXPECT_EQ(pool.GetMinFreeBlocks(), 1u);
    EXPECT_EQ(pool.GetBuffSize(chain), 1025u);
    std::vector<u8> out(1025);
    EXPECT_EQ(pool.ReadBuff(chain, out.data()), 1025u);
    EXPECT_EQ(out, data);
    // Not enough free blocks: nothing changes.
    EXPECT_EQ(pool.WriteBuff(data.data(), 513), nullptr);
    EXPECT_EQ(pool.GetFreeBlocks(), 1u);

    // FreeBuff returns how many blocks of the chain it put back.
    EXPECT_EQ(pool.FreeBuff(chain), 3u);
    EXPECT_EQ(pool.GetFreeBlocks(), 4u);
    EXPECT_EQ(pool.AllocOneBlock(), chain);  // freed blocks are reused first
    EXPECT_EQ(pool.FreeBuff(nullptr), 0u);

    // Exact multiples fill every block.
    TListBuffBlock* full = pool.WriteBuff(data.data(), 1024);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->m_dwRealLen, 512u);
    EXPECT_EQ(full->m_ptNext->m_dwRealLen, 512u);
    EXPECT_EQ(full->m_ptNext->m_ptNext, nullptr);
    pool.FreeBuff(full);
    // chain holds one block, so these take the other three until the pool reports none free.
    TListBuffBlock* last = pool.AllocOneBlock();
    TListBuffBlock* more = pool.AllocOneBlock();
    TListBuffBlock* rest = pool.AllocOneBlock();
    EXPECT_EQ(pool.AllocOneBlock(), nullptr);
    EXPECT_EQ(pool.GetFreeBlocks(), 0u);
    pool.FreeBuff(last);
    pool.FreeBuff(more);
    pool.FreeBuff(rest);
    pool.FreeBuff(chain);
    EXPECT_EQ(pool.GetFreeBlocks(), 4u);
}

TEST(ZavListBuff, LargestPayload) {
    CListBuffMgr pool;
    ASSERT_TRUE(pool.Create(131072, 5));
    auto data = Pattern(524289);
    // Five blocks would hold 655360 bytes, so this refusal comes from a payload cap, not from lack
    // of blocks; 524288 bytes fills four blocks and leaves one free.
    EXPECT_EQ(pool.WriteBuff(data.data(), 524289), nullptr);
    TListBuffBlock* chain = pool.WriteBuff(data.data(), 524288);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(pool.GetBuffSize(chain), 524288u);
    EXPECT_EQ(pool.GetFreeBlocks(), 1u);
    // Null data or a zero length yields no chain.
    EXPECT_EQ(pool.WriteBuff(nullptr, 10), nullptr);
    EXPECT_EQ(pool.WriteBuff(data.data(), 0), nullptr);
}
