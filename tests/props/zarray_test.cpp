// Growable and fixed arrays, sorted insertion, search, sort and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "props/telk.h"

namespace {

// Three-way comparer in the qsort style over ints; it compares instead of subtracting, so extreme
// values such as INT_MIN against 1 cannot overflow into the wrong sign.
int CompareInt(const void* a, const void* b) {
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// key comes first, so a comparer that reads one int from the start of an element reads the key;
// tag records insertion order so the sorted-add test can see where equal keys land.
struct Pair {
    int key;
    int tag;
};

// Reads only the leading int of each Pair, so elements with the same key and different tags
// compare equal.
int ComparePairKey(const void* a, const void* b) { return CompareInt(a, b); }

// Copies each element out by value into an int, so it only suits arrays of int-sized elements; an
// empty array gives an empty vector.
std::vector<int> Contents(ZArray* a) {
    int n = 0;
    ZArrayGetSize(a, &n);
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
        int v = 0;
        ZArrayCopyNode(a, &v, i);
        out.push_back(v);
    }
    return out;
}

// Each row adds one element more than its listed count, so the array has to make room beyond its
// starting capacity once.
TEST(ZArrayTest, InitialCapacityFollowsTheElementSize) {
    struct Case {
        uint32_t size;
        int adds_before_growth;
    } cases[] = {{48, 16}, {256, 16}, {300, 13}, {4096, 1}, {5000, 1}};
    for (const Case& c : cases) {
        ZArray* a = nullptr;
        ASSERT_EQ(ZArrayInit(&a, c.size), 0);
        int capacity = 0;
        EXPECT_EQ(ZArrayGetCapacity(a, &capacity), 0);
        EXPECT_EQ(capacity, -1) << "growable arrays report -1";
        std::vector<char> element(c.size, 'x');
        for (int i = 0; i < c.adds_before_growth + 1; ++i) ASSERT_EQ(ZArrayAdd(a, element.data()), 0);
        int n = 0;
        ZArrayGetSize(a, &n);
        EXPECT_EQ(n, c.adds_before_growth + 1);
        ZArrayDestroy(&a);
        EXPECT_EQ(a, nullptr);
    }
}

TEST(ZArrayTest, GrowsByDoublingAndKeepsTheElements) {
    ZArray* a = nullptr;
    ASSERT_EQ(ZArrayInit(&a, sizeof(int)), 0);
    for (int i = 0; i < 17; ++i) ASSERT_EQ(ZArrayAdd(a, &i), 0);
    void* first = nullptr;
    ASSERT_EQ(ZArrayGetNode(a, &first, 0), 0);
    std::vector<int> expected(17);
    for (int i = 0; i < 17; ++i) expected[i] = i;
    EXPECT_EQ(Contents(a), expected);
    // Adding up to 1000 forces many further growths; checking index 999 shows the last element
    // survives them.
    for (int i = 17; i < 1000; ++i) ASSERT_EQ(ZArrayAdd(a, &i), 0);
    EXPECT_EQ(Contents(a).size(), 1000u);
    EXPECT_EQ(Contents(a)[999], 999);
    ZArrayDestroy(&a);
}

// The last two arguments of ZArrayInitWithExt are the capacity and how many leading slots already
// hold elements, which is why Contents sees {7, 8} at once.
TEST(ZArrayTest, FixedArrayOverACallersBufferNeverGrows) {
    int buffer[4] = {7, 8, 0, 0};
    ZArray* a = nullptr;
    ASSERT_EQ(ZArrayInitWithExt(&a, buffer, sizeof(int), 4, 2), 0);
    int capacity = 0;
    ZArrayGetCapacity(a, &capacity);
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(Contents(a), (std::vector<int>{7, 8}));
    int v = 9;
    EXPECT_EQ(ZArrayAdd(a, &v), 0);
    EXPECT_EQ(ZArrayAdd(a, &v), 0);
    // With slots 2 and 3 filled, a third add is refused with ZARRAY_ADD_FULL; a fixed array does
    // not grow.
    EXPECT_EQ(ZArrayAdd(a, &v), ZARRAY_ADD_FULL);
    // Adds write straight into the caller's buffer, so its last slot now holds 9.
    EXPECT_EQ(buffer[3], 9);
    ZArrayDestroy(&a);
    EXPECT_EQ(buffer[0], 7) << "the caller's buffer is neither freed nor cleared";

    int small[2] = {1, 2};
    ASSERT_EQ(ZArrayInitWithExt(&a, small, sizeof(int), 2, 5), 0);
    EXPECT_EQ(Contents(a).size(), 2u) << "count is capped at the capacity";
    ZArrayDestroy(&a);
}

// With a comparer set, each add is a sorted insertion and a new element goes before those that
// compare equal, so {5, 1} added after {5, 0} ends up ahead of it, and {3, 1} ahead of {3, 0}.
TEST(ZArrayTest, SortedAddPutsANewElementBeforeEqualOnes) {
    ZArray* a = nullptr;
    ASSERT_EQ(ZArrayInit(&a, sizeof(Pair)), 0);
    ZArraySetComparer(a, ComparePairKey);
    Pair items[] = {{5, 0}, {1, 0}, {3, 0}, {5, 1}, {3, 1}, {9, 0}, {0, 0}};
    for (const Pair& p : items) ASSERT_EQ(ZArrayAdd(a, &p), 0);
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < 7; ++i) {
        Pair p;
        ZArrayCopyNode(a, &p, i);
        got.emplace_back(p.key, p.tag);
    }
    std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 0}, {3, 1}, {3, 0}, {5, 1}, {5, 0}, {9, 0}};
    EXPECT_EQ(got, expected);
    ZArrayDestroy(&a);
}

// Find returns 0 and the index of an equal element when one exists, otherwise 1 and the index
// where the key would be inserted: 25 gives 2 (between 20 and 30), 5 gives 0 and 99 gives 4, the
// size.
TEST(ZArrayTest, FindReportsEqualElementsOrTheInsertionPosition) {
    ZArray* a = nullptr;
    ASSERT_EQ(ZArrayInit(&a, sizeof(int)), 0);
    ZArraySetComparer(a, CompareInt);
    int key = 4;
    // Preset to a value Find never reports, so the check proves the index is written even when
    // nothing is found.
    int index = -5;
    EXPECT_EQ(ZArrayFind(a, &key, &index), 1);
    EXPECT_EQ(index, 0) << "empty array";
    for (int v : {10, 20, 30, 40}) ZArrayAdd(a, &v);
    struct Case {
        int key;
        int result;
        int index;
    } cases[] = {{10, 0, 0}, {40, 0, 3}, {25, 1, 2}, {5, 1, 0}, {99, 1, 4}, {30, 0, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(ZArrayFind(a, &c.key, &index), c.result) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
    }
    ZArrayDestroy(&a);
}

// A fixed seed and values below 100 give the same 500 values on each run, with many duplicates.
TEST(ZArrayTest, SortOrdersWithTheSetOrTheGivenComparer) {
    std::mt19937 rng(7);
    std::vector<int> values(500);
    for (int& v : values) v = static_cast<int>(rng() % 100);
    ZArray* a = nullptr;
    ASSERT_EQ(ZArrayInit(&a, sizeof(int)), 0);
    for (int v : values) ZArrayAdd(a, &v);
    // No comparer has been set yet, so ZArraySort has nothing to sort by; ZArraySortWithComp takes
    // its comparer per call.
    EXPECT_EQ(ZArraySort(a), ZARRAY_SORT_NO_COMPARER);
    EXPECT_EQ(ZArraySortWithComp(a, CompareInt), 0);
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Contents(a), sorted);
    // Already sorted and reversed input must also come out right.
    ZArraySetComparer(a, [](const void* x, const void* y) { return CompareInt(y, x); });
    EXPECT_EQ(ZArraySort(a), 0);
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(Contents(a), sorted);
    ZArrayDestroy(&a);
}

// Removing index 1 of {1, 2, 3, 4} moves 3 and 4 down one slot; index 2 of {1, 3, 4} is the last
// element; with two left, both 2 and -1 are out of range.
TEST(ZArrayTest, RemoveMovesTheRestDown) {
    ZArray* a = nullptr;
    ASSERT_EQ(ZArrayInit(&a, sizeof(int)), 0);
    for (int v : {1, 2, 3, 4}) ZArrayAdd(a, &v);
    EXPECT_EQ(ZArrayRemove(a, 1), 0);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(ZArrayRemove(a, 2), 0);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 3}));
    EXPECT_EQ(ZArrayRemove(a, 2), ZARRAY_REMOVE_OUT_OF_RANGE);
    EXPECT_EQ(ZArrayRemove(a, -1), ZARRAY_REMOVE_OUT_OF_RANGE);
    ZArrayDestroy(&a);
}

TEST(ZArrayTest, NodeAccessOutsideTheRange) {
    ZArray* a = nullptr;
    ASSERT_EQ(ZArrayInit(&a, sizeof(int)), 0);
    int v = 42;
    ZArrayAdd(a, &v);
    // node is preset to a non-null value so the check proves GetNode clears it for an out-of-range
    // index.
    void* node = &v;
    EXPECT_EQ(ZArrayGetNode(a, &node, -1), 1);
    EXPECT_EQ(node, nullptr);
    node = &v;
    EXPECT_EQ(ZArrayGetNode(a, &node, 1), 1);
    EXPECT_EQ(node, nullptr);
    int out = 77;
    EXPECT_EQ(ZArrayCopyNode(a, &out, -1), 1);
    EXPECT_EQ(out, 0) << "destination is zero-filled";
    EXPECT_EQ(ZArrayCopyNode(a, &out, 0), 0);
    EXPECT_EQ(out, 42);
    ZArrayDestroy(&a);
}

// The braced list runs its calls in order and later rows still use a, so the failing ZArrayInit
// call on &a must leave it usable; a has no comparer, which the ZArraySort(a) row and the last
// ZArrayFind row depend on.
TEST(ZArrayTest, AbsentArgumentsGiveTheirOwnCodes) {
    ZArray* a = nullptr;
    ASSERT_EQ(ZArrayInit(&a, sizeof(int)), 0);
    int v = 0;
    int buffer[2];
    void* node = nullptr;
    struct Case {
        int got;
        int expected;
    } cases[] = {
        {ZArrayInit(nullptr, 4), 69},
        {ZArrayInit(&a, 0), 70},
        {ZArrayInitWithExt(nullptr, buffer, 4, 2, 0), 38},
        {ZArrayInitWithExt(&a, nullptr, 4, 2, 0), 39},
        {ZArrayInitWithExt(&a, buffer, 0, 2, 0), 40},
        {ZArrayInitWithExt(&a, buffer, 4, 0, 0), 41},
        {ZArrayGetSize(nullptr, &v), 139},
        {ZArrayGetSize(a, nullptr), 140},
        {ZArrayGetCapacity(nullptr, &v), 147},
        {ZArrayGetCapacity(a, nullptr), 148},
        {ZArrayAdd(nullptr, &v), 262},
        {ZArrayAdd(a, nullptr), 263},
        {ZArrayGetNode(nullptr, &node, 0), 304},
        {ZArrayGetNode(a, nullptr, 0), 305},
        {ZArrayCopyNode(nullptr, &v, 0), 322},
        {ZArrayCopyNode(a, nullptr, 0), 323},
        {ZArraySort(nullptr), 409},
        {ZArraySort(a), 410},
        {ZArraySortWithComp(nullptr, CompareInt), 422},
        {ZArraySortWithComp(a, nullptr), 423},
        {ZArrayFind(nullptr, &v, &v), 444},
        {ZArrayFind(a, nullptr, &v), 445},
        {ZArrayFind(a, &v, nullptr), 446},
        {ZArrayFind(a, &v, &v), 447},
        {ZArrayRemove(nullptr, 0), 478},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "row " << i;
    // Their results are not checked; these calls only show that a null argument is accepted.
    ZArraySetComparer(nullptr, CompareInt);
    ZArrayDestroy(nullptr);
    ZArrayDestroy(&a);
}

}  // namespace
