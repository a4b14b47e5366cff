// TMMBR tuple sets and the bounding set: the worked examples, ties, removal of a line
// that a later one undercuts, ownership, the minimum bitrate and the set to announce.
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/modules/rtp_rtcp/source/tmmbr_help.h"

namespace webrtc {
namespace {

// Candidate and bounding entries are compared as these triples, in the order each case lists them.
typedef std::tuple<uint32_t, uint32_t, uint32_t> Tuple;  // kbit/s, overhead, SSRC

// Reads the first count entries through the per-index accessors; the caller picks count, so slots
// past the length come back as stored, and an index past the capacity ends the process, as the
// death test shows.
std::vector<Tuple> Entries(const TMMBRSet& set, uint32_t count) {
    std::vector<Tuple> entries;
    for (uint32_t i = 0; i < count; ++i) entries.emplace_back(set.Tmmbr(i), set.PacketOH(i), set.Ssrc(i));
    return entries;
}

// Sizes the candidate set to exactly the number of tuples and appends them in the given order, so
// a second call on the same helper replaces the earlier candidates, which the minimum-bitrate test
// relies on.
void SetCandidates(TMMBRHelp& help, const std::vector<Tuple>& candidates) {
    TMMBRSet* set = help.VerifyAndAllocateCandidateSet(static_cast<uint32_t>(candidates.size()));
    for (const Tuple& t : candidates) set->AddEntry(std::get<0>(t), std::get<1>(t), std::get<2>(t));
}

TEST(TmmbrBoundingSetTest, Examples) {
    // Reading each tuple as a line of net bitrate against packet rate p, with kbit/s times 1000
    // and overhead bytes times 8: in the second case 100000 - 160p = 300000 - 800p gives p =
    // 312.5, below the first line's zero at 100000 / 160 = 625, so both lines bind; in the fifth
    // case the lines meet only at 5625, past 625, so the second drops out.
    struct Case {
        const char* name;
        std::vector<Tuple> candidates;
        std::vector<Tuple> bounding;
    } cases[] = {
        {"same overhead keeps the lower", {{300, 40, 1}, {200, 40, 2}}, {{200, 40, 2}}},
        {"second line meets the first at 312.5", {{100, 20, 1}, {300, 100, 2}}, {{100, 20, 1}, {300, 100, 2}}},
        {"lower overhead than the lowest limit", {{100, 20, 1}, {120, 10, 2}}, {{100, 20, 1}}},
        {"single", {{500, 30, 7}}, {{500, 30, 7}}},
        {"line beyond the first's zero", {{100, 20, 1}, {1000, 40, 2}}, {{100, 20, 1}}},
        {"undercut line is removed", {{100, 20, 1}, {150, 100, 2}, {120, 200, 3}}, {{100, 20, 1}, {120, 200, 3}}},
        {"empty tuples do not count", {{0, 0, 5}, {100, 20, 1}}, {{100, 20, 1}}},
        {"equal lowest limits: the higher overhead", {{100, 20, 1}, {100, 40, 2}}, {{100, 40, 2}}},
        {"three binding lines",
         {{312, 100, 3}, {100, 20, 1}, {200, 60, 2}},
         {{100, 20, 1}, {200, 60, 2}, {312, 100, 3}}},
    };
    // In the sixth case the third line meets the first at 20000 / 1440, about 13.9, and lies below
    // the second at every rate because it starts lower and falls faster, so the second is
    // undercut; in the last case the lines meet at 312.5 and then 350, each before the earlier
    // line's zero, and the result comes back sorted by bitrate although the candidates were not.
    for (const Case& c : cases) {
        TMMBRHelp help;
        SetCandidates(help, c.candidates);
        TMMBRSet* bounding = nullptr;
        // The count is the return value; the out pointer is set to the helper's own bounding set
        // rather than to a new object, as the next assertion checks.
        const int32_t count = help.FindTMMBRBoundingSet(bounding);
        ASSERT_EQ(static_cast<int32_t>(c.bounding.size()), count) << c.name;
        ASSERT_EQ(help.BoundingSet(), bounding) << c.name;
        EXPECT_EQ(c.bounding, Entries(*bounding, static_cast<uint32_t>(count))) << c.name;
    }
}

TEST(TmmbrBoundingSetTest, NoCandidates) {
    TMMBRHelp help;
    TMMBRSet marker;
    TMMBRSet* bounding = &marker;
    // With no candidates, or only a tuple of zero bitrate and zero overhead, the result is 0 and
    // the out pointer is left as it was.
    EXPECT_EQ(0, help.FindTMMBRBoundingSet(bounding));
    EXPECT_EQ(&marker, bounding);
    SetCandidates(help, {{0, 0, 3}});
    EXPECT_EQ(0, help.FindTMMBRBoundingSet(bounding));
    EXPECT_EQ(&marker, bounding);
}

TEST(TmmbrBoundingSetTest, Ownership) {
    TMMBRHelp help;
    SetCandidates(help, {{500, 30, 7}});
    TMMBRSet* bounding = nullptr;
    ASSERT_EQ(1, help.FindTMMBRBoundingSet(bounding));
    // IsOwner looks for the SSRC among the first length entries of the bounding set found above,
    // so a length of 0 finds nothing here.
    EXPECT_TRUE(help.IsOwner(7, 1));
    EXPECT_FALSE(help.IsOwner(7, 0));
    EXPECT_FALSE(help.IsOwner(8, 1));
    EXPECT_TRUE(help.IsOwner(7, 1000));  // clipped to the capacity
}

TEST(TmmbrBoundingSetTest, MinimumBitrate) {
    TMMBRHelp help;
    uint32_t kbit = 0;
    // Before any candidates are set there is nothing to take a minimum of, and the call returns
    // false.
    EXPECT_FALSE(help.CalcMinBitRate(&kbit));
    SetCandidates(help, {{10, 20, 1}, {500, 20, 2}});
    ASSERT_TRUE(help.CalcMinBitRate(&kbit));
    // The lowest candidate here is 10 and comes back as 30, while in the next pair the lowest, 70,
    // comes back unchanged.
    EXPECT_EQ(30u, kbit);
    SetCandidates(help, {{70, 20, 1}, {500, 20, 2}});
    ASSERT_TRUE(help.CalcMinBitRate(&kbit));
    EXPECT_EQ(70u, kbit);
}

TEST(TmmbrBoundingSetTest, SetToSendIsCapped) {
    TMMBRSet source;
    source.VerifyAndAllocateSet(2);
    source.AddEntry(800, 40, 1);
    source.AddEntry(300, 60, 2);
    struct Case {
        uint32_t maxKbit;
        std::vector<Tuple> stored;
    } cases[] = {{500, {{500, 40, 1}, {300, 60, 2}}}, {0, {{800, 40, 1}, {300, 60, 2}}}};
    for (const Case& c : cases) {
        TMMBRHelp help;
        // A nonzero maximum caps each stored bitrate, so 800 becomes 500 while 300 is kept; a
        // maximum of 0 stores the bitrates unchanged; overheads and SSRCs are stored as given
        // either way.
        EXPECT_EQ(0, help.SetTMMBRBoundingSetToSend(&source, c.maxKbit));
        ASSERT_EQ(2u, help.BoundingSetToSend()->lengthOfSet());
        EXPECT_EQ(c.stored, Entries(*help.BoundingSetToSend(), 2));
        // A null source still returns 0 and leaves the set to send empty.
        EXPECT_EQ(0, help.SetTMMBRBoundingSetToSend(nullptr, c.maxKbit));
        EXPECT_EQ(0u, help.BoundingSetToSend()->lengthOfSet());
    }
}

TEST(TmmbrSetTest, EntryOperations) {
    TMMBRSet set;
    set.VerifyAndAllocateSet(4);
    EXPECT_EQ(4u, set.sizeOfSet());
    EXPECT_EQ(0u, set.lengthOfSet());
    // Setting index 2 on an empty set raises the length to 3, so the length follows the highest
    // index set plus one rather than a count of entries.
    set.SetEntry(2, 30, 3, 33);
    EXPECT_EQ(3u, set.lengthOfSet());  // entries below stay empty
    set.SetEntry(0, 10, 1, 11);
    set.SetEntry(1, 20, 2, 22);
    set.AddEntry(40, 4, 44);
    EXPECT_EQ(4u, set.lengthOfSet());

    // Removing index 1 shifts the later entries down one place and zeroes the freed last slot,
    // while the capacity stays 4.
    set.RemoveEntry(1);
    EXPECT_EQ(3u, set.lengthOfSet());
    EXPECT_EQ(4u, set.sizeOfSet());
    EXPECT_EQ((std::vector<Tuple>{{10, 1, 11}, {30, 3, 33}, {40, 4, 44}, {0, 0, 0}}), Entries(set, 4));

    set.SwapEntries(0, 2);
    EXPECT_EQ((std::vector<Tuple>{{40, 4, 44}, {30, 3, 33}, {10, 1, 11}}), Entries(set, 3));
    // Clearing zeroes the entry's three fields in place; the entries around it keep their
    // positions.
    set.ClearEntry(1);
    EXPECT_EQ(Tuple(0, 0, 0), Entries(set, 2)[1]);

    // Growing with the data-keeping variant preserves the entries and the length of 3, and the new
    // slots read as zero, as index 5 shows.
    set.VerifyAndAllocateSetKeepingData(6);
    EXPECT_EQ(6u, set.sizeOfSet());
    EXPECT_EQ(3u, set.lengthOfSet());
    EXPECT_EQ(Tuple(40, 4, 44), Entries(set, 1)[0]);
    EXPECT_EQ(Tuple(0, 0, 0), Entries(set, 6)[5]);

    // Only the length is reset here.
    set.clearSet();
    EXPECT_EQ(0u, set.lengthOfSet());
    EXPECT_EQ(40u, set.Tmmbr(0));  // elements stay
    set.VerifyAndAllocateSet(2);   // never shrinks, clears everything
    EXPECT_EQ(6u, set.sizeOfSet());
    EXPECT_EQ(0u, set.Tmmbr(0));
}

TEST(TmmbrSetDeathTest, WritingOutsideTheCapacityStops) {
    TMMBRSet set;
    set.VerifyAndAllocateSet(1);
    set.AddEntry(1, 1, 1);
    // Appending past a capacity of one, and reading index 1 of it, both end the process.
    EXPECT_DEATH(set.AddEntry(2, 2, 2), "");
    EXPECT_DEATH(set.Tmmbr(1), "");
}

}  // namespace
}  // namespace webrtc
