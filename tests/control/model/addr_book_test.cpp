// Address book: entries and groups, the 192-member cap, removals, iteration, listing.
#include "control/model/addr_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

TMcuAddrEntryV1 Entry(u32 idx, const char* name, u32 ip = 0) {
    // Zeroing first leaves every field not set here empty; the listing test prints them as empty
    // strings.
    TMcuAddrEntryV1 e;
    ZeroRecord(e);
    e.m_dwEntryIdx.Set(idx);
    SetFixedText(e.m_achEntryName, name);
    e.m_dwMcuIpAddr.Set(ip);
    // Protocol 1 is printed as H323 in the listing test.
    e.m_byProtocol = 1;
    e.m_wBitrate.Set(768);
    return e;
}

TMcuAddrGroupV1 AddrGroup(u32 idx, std::vector<u32> members, const char* name = "g") {
    TMcuAddrGroupV1 g;
    ZeroRecord(g);
    g.m_dwGroupIdx.Set(idx);
    // The count is set to the full list size even past 192, while at most 192 indices are written,
    // so a record can claim more members than its array holds.
    g.m_dwEntryNum.Set(static_cast<u32>(members.size()));
    for (size_t i = 0; i < members.size() && i < 192; ++i) g.m_adwEntryIdx[i].Set(members[i]);
    SetFixedText(g.m_achGroupName, name);
    return g;
}

std::vector<u32> Members(const TMcuAddrGroupV1& g) {
    std::vector<u32> v;
    // Reading at most 192 slots keeps an oversized count within the array.
    for (u32 i = 0; i < std::min<u32>(g.m_dwEntryNum.Get(), 192); ++i) v.push_back(g.m_adwEntryIdx[i].Get());
    return v;
}

}  // namespace

TEST(McuAddrBook, GroupMembersCappedDuplicatedAndRemoved) {
    CMcuAddrBook b;
    std::vector<u32> many;
    for (u32 i = 0; i < 190; ++i) many.push_back(i + 1000);
    b.AddGroup(AddrGroup(1, many));
    // 190 members plus five added gives 195. The group is capped at 192, so only 1 and 2 fit and
    // members[191] is 2, yet the call still returns true.
    EXPECT_TRUE(b.AddEntryToGroup(AddrGroup(1, {1, 2, 3, 4, 5})));
    std::vector<u32> members = Members(b.GetGroupByIndex(1));
    ASSERT_EQ(192u, members.size());
    EXPECT_EQ(2u, members[191]);
    // Group 2 does not exist yet, so adding to it fails.
    EXPECT_FALSE(b.AddEntryToGroup(AddrGroup(2, {1})));

    b.AddGroup(AddrGroup(2, {}));
    EXPECT_TRUE(b.AddEntryToGroup(AddrGroup(2, {7})));
    EXPECT_TRUE(b.AddEntryToGroup(AddrGroup(2, {7, 8})));
    // Duplicates are kept: adding {7} and then {7, 8} gives 7, 7, 8, and deleting {7} removes one
    // copy.
    EXPECT_EQ((std::vector<u32>{7, 7, 8}), Members(b.GetGroupByIndex(2)));
    EXPECT_TRUE(b.DelEntryFromGroup(AddrGroup(2, {7})));
    EXPECT_EQ((std::vector<u32>{7, 8}), Members(b.GetGroupByIndex(2)));
    EXPECT_FALSE(b.DelEntryFromGroup(AddrGroup(2, {7, 8, 9})));  // more than the group has
    // Deleting a non-member succeeds and leaves the group unchanged.
    EXPECT_TRUE(b.DelEntryFromGroup(AddrGroup(2, {99})));
    EXPECT_EQ((std::vector<u32>{7, 8}), Members(b.GetGroupByIndex(2)));

    // A group record claiming more members than it holds is read within its array.
    TMcuAddrGroupV1 wild = AddrGroup(3, {4});
    wild.m_dwEntryNum.Set(100000);
    b.AddGroup(wild);
    // A stored count of 100000 with one real member is clamped to 192 by the next add.
    EXPECT_TRUE(b.AddEntryToGroup(AddrGroup(3, {5})));
    EXPECT_EQ(192u, b.GetGroupByIndex(3).m_dwEntryNum.Get());
}

TEST(McuAddrBook, EntryDeletedFromEveryGroup) {
    CMcuAddrBook b;
    for (u32 i = 1; i <= 4; ++i) b.AddEntry(Entry(i, ('e' + std::to_string(i)).c_str()));
    b.AddGroup(AddrGroup(10, {1, 2, 3}));
    b.AddGroup(AddrGroup(11, {2, 4}));
    EXPECT_TRUE(b.IsEntryExistInGroup(Entry(2, ""), AddrGroup(11, {})));
    // Deleting an entry also removes it from each group that lists it; a second delete of the same
    // index fails.
    EXPECT_TRUE(b.DelEntry(2));
    EXPECT_FALSE(b.DelEntry(2));
    EXPECT_EQ((std::vector<u32>{1, 3}), Members(b.GetGroupByIndex(10)));
    EXPECT_EQ((std::vector<u32>{4}), Members(b.GetGroupByIndex(11)));
    EXPECT_FALSE(b.IsEntryExist(Entry(2, "")));
    EXPECT_FALSE(b.IsEntryExistInGroup(Entry(2, ""), AddrGroup(11, {})));
    EXPECT_EQ(3, b.GetEntryNum());

    // A missing index returns a record whose index is 0xFFFFFFFF and whose name is empty.
    const TMcuAddrEntryV1 missing = b.GetEntryByIndex(2);
    EXPECT_EQ(0xFFFFFFFFu, missing.m_dwEntryIdx.Get());
    EXPECT_EQ('\0', missing.m_achEntryName[0]);
    EXPECT_EQ(0xFFFFFFFFu, b.GetGroupByIndex(12).m_dwGroupIdx.Get());
    EXPECT_TRUE(b.ModifyEntry(Entry(3, "three")));
    EXPECT_FALSE(b.ModifyEntry(Entry(33, "x")));
    EXPECT_FALSE(b.ModifyGroup(AddrGroup(33, {})));
    EXPECT_TRUE(b.DelGroup(10));
    EXPECT_FALSE(b.DelGroup(10));

    TMcuAddrEntryV1 out;
    // A found name returns 1 and fills out. A missing name or a null pointer returns 0xFFFFFFFF
    // and leaves out's index at 0xFFFFFFFF.
    EXPECT_EQ(1u, b.GetEntryByName("three", &out));
    EXPECT_EQ(3u, out.m_dwEntryIdx.Get());
    EXPECT_EQ(0xFFFFFFFFu, b.GetEntryByName("nobody", &out));
    EXPECT_EQ(0xFFFFFFFFu, out.m_dwEntryIdx.Get());
    EXPECT_EQ(0xFFFFFFFFu, b.GetEntryByName(nullptr, &out));
}

TEST(McuAddrBook, Iteration) {
    CMcuAddrBook empty;
    TMcuAddrEntryV1 out[5];
    EXPECT_EQ(0xFFFFFFFFu, empty.GetFirstEntry(out));
    EXPECT_EQ(0xFFFFFFFFu, out[0].m_dwEntryIdx.Get());
    TMcuAddrGroupV1 gout;
    EXPECT_EQ(0xFFFFFFFFu, empty.GetFirstGroup(&gout));

    CMcuAddrBook b;
    for (u32 i = 0; i < 3; ++i) b.AddEntry(Entry(i + 10, "x"));
    // GetFirstEntry returns 0 and fills out[0] with the first entry added, index 10.
    EXPECT_EQ(0u, b.GetFirstEntry(out));
    EXPECT_EQ(10u, out[0].m_dwEntryIdx.Get());
    u32 n = 2;
    // From position 0, asking for two entries returns 2 and fills out with indices 11 and 12. From
    // position 2 there are none left, so it returns 0xFFFFFFFF, sets n to 0, and marks out[0] with
    // 0xFFFFFFFF.
    EXPECT_EQ(2u, b.GetNextEntry(0, out, n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(11u, out[0].m_dwEntryIdx.Get());
    EXPECT_EQ(12u, out[1].m_dwEntryIdx.Get());
    EXPECT_EQ(0xFFFFFFFFu, b.GetNextEntry(2, out, n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0xFFFFFFFFu, out[0].m_dwEntryIdx.Get());
    n = 5;
    // Asking for five when two remain returns 5; the slots after the two entries hold index 0.
    EXPECT_EQ(5u, b.GetNextEntry(0, out, n));
    EXPECT_EQ(12u, out[1].m_dwEntryIdx.Get());
    for (int i = 2; i < 5; ++i) EXPECT_EQ(0u, out[i].m_dwEntryIdx.Get());

    // The copy keeps its three entries after an entry is deleted from the source.
    CMcuAddrBook copy(b);
    b.DelEntry(10);
    EXPECT_EQ(3, copy.GetEntryNum());
}

TEST(McuAddrBook, Listing) {
    CMcuAddrBook b;
    // 0x0A000001 is printed as 10.0.0.1.
    b.AddEntry(Entry(1, "alpha", 0x0A000001));
    // Member 9 is not an entry, so the listing prints it with an empty name.
    b.AddGroup(AddrGroup(5, {1, 9}, "team"));
    b.AddGroup(AddrGroup(6, {}, "none"));
    testsupport::ConsoleCapture console;
    b.PrintInfo();
    EXPECT_EQ(
        "CMcuAddrBook Print:\nEntry Count: 1\n"
        "Index: 1, Name: alpha, Protocol: H323\n\tH323ID: , E164: , IP: 10.0.0.1\n\tH320ID: , \n\tBitrate: 768\n"
        "\nGroup Count: 2\n"
        "Index: 5, Name: team, Entry number: 2\n\tGroup team Entries List\n\t\tIndex: 1, Name: alpha\n\t\tIndex: 9, Name: \n"
        "Index: 6, Name: none, Entry number: 0\n",
        console.text());
}
