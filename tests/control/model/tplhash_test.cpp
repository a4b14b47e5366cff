// TplHash: sorted insertion, replacement, growth by one pair, unsigned keys.
#include "control/model/tplhash.h"

#include <gtest/gtest.h>

#include <stdint.h>

// The table starts with room for no pairs, and the first SetAt grows it to one. Each insert keeps
// the keys ascending, and a second SetAt on a stored key replaces its value.
TEST(TplHash, KeysStaySortedAndASecondSetAtReplaces) {
    TplHash<uint16_t, int> hash(0);
    hash.SetAt(30, 3);
    EXPECT_EQ(1, hash.GetCapacity());
    hash.SetAt(10, 1);
    hash.SetAt(20, 2);
    ASSERT_EQ(3, hash.GetCount());
    EXPECT_EQ(10, hash.GetPairs()[0].m_tKey);
    EXPECT_EQ(20, hash.GetPairs()[1].m_tKey);
    EXPECT_EQ(30, hash.GetPairs()[2].m_tKey);
    hash.SetAt(20, 22);
    EXPECT_EQ(3, hash.GetCount());
    EXPECT_EQ(22, *hash.Lookup(20));
    // Keys below, between and above the stored ones all miss.
    for (uint16_t absent : {5, 15, 25, 35}) EXPECT_EQ(nullptr, hash.Lookup(absent)) << absent;
}

TEST(TplHash, NewSlotsCarryKey0x0101AndAFullTableGrowsByOne) {
    TplHash<uint16_t, int> hash(350);
    // Unused slots are filled with key 0x0101 before any SetAt.
    EXPECT_EQ(0x0101, hash.GetPairs()[349].m_tKey);
    for (int i = 0; i < 350; ++i) hash.SetAt(static_cast<uint16_t>(22000 + 2 * i), i);
    EXPECT_EQ(350, hash.GetCapacity());
    // A full table grows by exactly one pair, and the keys around the inserted one keep their
    // values.
    hash.SetAt(22001, -1);  // the 351st key, in the middle
    EXPECT_EQ(351, hash.GetCapacity());
    EXPECT_EQ(351, hash.GetCount());
    EXPECT_EQ(-1, *hash.Lookup(22001));
    EXPECT_EQ(0, *hash.Lookup(22000));
    EXPECT_EQ(349, *hash.Lookup(22698));
    hash.SetAt(22001, -2);  // a replacement does not grow
    EXPECT_EQ(351, hash.GetCapacity());
}

// int16_t keys are compared as unsigned, so -1 (0xFFFF) sorts after 0x7FFF.
TEST(TplHash, KeysCompareUnsigned) {
    TplHash<int16_t, int> hash(4);
    hash.SetAt(-1, 1);      // 0xFFFF sorts last
    hash.SetAt(1, 2);
    hash.SetAt(0x7FFF, 3);
    EXPECT_EQ(1, hash.GetPairs()[0].m_tKey);
    EXPECT_EQ(0x7FFF, hash.GetPairs()[1].m_tKey);
    EXPECT_EQ(-1, hash.GetPairs()[2].m_tKey);
    EXPECT_EQ(1, *hash.Lookup(-1));
}
