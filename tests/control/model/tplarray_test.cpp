// TplArray: growth by steps, copies without spare room, removal, and the scratch record
// of out-of-range reads.
#include "control/model/tplarray.h"

#include <gtest/gtest.h>

#include <thread>

#include "control/model/mcu_records.h"

namespace {

struct Rec {
    int value;
    char pad[12];
};

std::vector<Rec> Recs(int n, int first = 0) {
    std::vector<Rec> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = Rec{first + i, {}};
    return v;
}

}  // namespace

TEST(TplArray, GrowsInStepsAboveTheNewCount) {
    struct Case {
        int capacity, step, existing, added, capacity_after;
    } cases[] = {
        {10, 10, 0, 10, 10},   // exactly up to capacity: no growth
        {10, 10, 10, 1, 20},   // the 11th record
        {10, 10, 0, 25, 30},   // 25 at once
        {10, 10, 0, 20, 30},   // a total of 20 goes to the next multiple above it
        {10, 0, 10, 1, 20},    // step 0 behaves as 10
        {0, 4, 0, 1, 4},
    };
    for (const Case& c : cases) {
        TplArray<Rec> a(c.capacity, c.step);
        auto first = Recs(c.existing);
        a.Add(first.data(), c.existing);
        auto more = Recs(c.added, 100);
        EXPECT_EQ(c.existing + c.added - 1, a.Add(more.data(), c.added));
        EXPECT_EQ(c.capacity_after, a.GetCapacity()) << c.existing << "+" << c.added;
        ASSERT_EQ(c.existing + c.added, a.GetCount());
        for (int i = 0; i < c.existing; ++i) EXPECT_EQ(i, a[i].value);
        for (int i = 0; i < c.added; ++i) EXPECT_EQ(100 + i, a[c.existing + i].value);
    }
}

TEST(TplArray, AddOfNothingOrOfBadCountsChangesNothing) {
    TplArray<Rec> a;
    auto r = Recs(3);
    EXPECT_EQ(-1, a.Add(r.data(), 0));
    EXPECT_EQ(2, a.Add(r.data(), 3));
    EXPECT_EQ(2, a.Add(r.data(), 0));
    EXPECT_EQ(-1, a.Add(r.data(), -1));
    EXPECT_EQ(-1, a.Add(nullptr, 2));
    EXPECT_EQ(-1, a.Add(r.data(), INT_MAX));  // count + n overflows
    EXPECT_EQ(3, a.GetCount());
    EXPECT_EQ(10, a.GetCapacity());
}

TEST(TplArray, NewPeripheralArrayHoldsClearedElements) {
    TplArray<TPeriEqpStatus> a;
    EXPECT_EQ(10, a.GetCapacity());
    EXPECT_EQ(0, a.GetCount());
    const u8* bytes = reinterpret_cast<const u8*>(a.GetData());
    for (size_t i = 0; i < sizeof(TPeriEqpStatus) * 10; ++i) ASSERT_EQ(0, bytes[i]);
    std::vector<TPeriEqpStatus> eleven(11);
    EXPECT_EQ(10, a.Add(eleven.data(), 11));
    EXPECT_EQ(20, a.GetCapacity());
}

// The zeroed buffer is made on first need: once, and the records stored later land in it.
TEST(TplArray, TheBufferIsMadeOnceAndHoldsWhatIsStored) {
    TplArray<Rec> a(10, 10);
    const Rec* p = a.GetData();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(p, a.GetData());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, p[i].value);
    auto r = Recs(2, 7);
    EXPECT_EQ(1, a.Add(r.data(), 2));
    EXPECT_EQ(p, a.GetData());  // within the capacity: the same buffer
    EXPECT_EQ(8, a[1].value);

    TplArray<Rec> b(10, 10);  // a record stored before anyone asked for the buffer
    EXPECT_EQ(0, b.Add(r.data(), 1));
    EXPECT_EQ(10, b.GetCapacity());
    EXPECT_EQ(7, b.GetData()[0].value);
    EXPECT_EQ(0, b.GetData()[9].value);

    const TplArray<Rec> c(4, 4);
    ASSERT_NE(nullptr, c.GetData());
    EXPECT_EQ(0, c.GetData()[3].value);
    EXPECT_EQ(0, c[0].value);  // empty: the scratch record
    EXPECT_EQ(nullptr, TplArray<Rec>(0, 4).GetData());
}

TEST(TplArray, CopyHasNoSpareRoomAndKeepsTheStep) {
    TplArray<Rec> src(20, 7);
    auto r = Recs(3, 5);
    src.Add(r.data(), 3);
    TplArray<Rec> copy(10, 10);
    copy = src;
    EXPECT_EQ(3, copy.GetCapacity());
    EXPECT_EQ(3, copy.GetCount());
    EXPECT_EQ(7, copy.GetGrowStep());
    EXPECT_EQ(7, copy[2].value);
    copy[0].value = 99;
    EXPECT_EQ(5, src[0].value);

    TplArray<Rec> empty(10, 10);
    copy = empty;
    EXPECT_EQ(0, copy.GetCapacity());
    EXPECT_EQ(nullptr, copy.GetData());
    const TplArray<Rec>& itself = copy;  // self-assignment, through a reference
    copy = itself;
    EXPECT_EQ(0, copy.GetCount());
}

TEST(TplArray, RemoveAtMovesDownAndClearsTheFreedSlot) {
    TplArray<Rec> a;
    auto r = Recs(4, 1);
    a.Add(r.data(), 4);
    a.RemoveAt(1);
    ASSERT_EQ(3, a.GetCount());
    EXPECT_EQ(1, a[0].value);
    EXPECT_EQ(3, a[1].value);
    EXPECT_EQ(4, a[2].value);
    EXPECT_EQ(0, a.GetData()[3].value);
    a.RemoveAt(2);  // the last
    EXPECT_EQ(2, a.GetCount());
    EXPECT_EQ(0, a.GetData()[2].value);
    for (int bad : {-1, 2, 5}) a.RemoveAt(bad);
    a.RemoveAt(0, 0);
    a.RemoveAt(0, -3);
    EXPECT_EQ(2, a.GetCount());
    EXPECT_EQ(10, a.GetCapacity());
    a.RemoveAt(0, 100);  // cut to what is there
    EXPECT_EQ(0, a.GetCount());
}

TEST(TplArray, RemoveAllKeepsTheStep) {
    TplArray<Rec> a(10, 4);
    auto r = Recs(9);
    a.Add(r.data(), 9);
    a.RemoveAll();
    EXPECT_EQ(0, a.GetCapacity());
    EXPECT_EQ(nullptr, a.GetData());
    a.Add(r.data(), 1);
    EXPECT_EQ(4, a.GetCapacity());
}

TEST(TplArray, MissesYieldAZeroedScratchThatWritesDoNotLeak) {
    TplArray<Rec> a;
    auto r = Recs(2, 7);
    a.Add(r.data(), 2);
    for (int i : {-1, 2, 1000}) EXPECT_EQ(0, a[i].value);
    a[2].value = 42;  // a write through a miss
    EXPECT_EQ(0, a[-1].value);
    TplArray<Rec> other;
    other[0].value = 5;
    EXPECT_EQ(0, a[5].value);

    // Another thread has its own scratch.
    Rec& mine = a[9];
    mine.value = 77;
    int seen = -1;
    std::thread([&] { seen = a[9].value; }).join();
    EXPECT_EQ(0, seen);
    EXPECT_EQ(77, mine.value);  // untouched by the other thread's miss
}
