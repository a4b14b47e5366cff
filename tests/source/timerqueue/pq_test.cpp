/*
 * Tests the priority heap of source/timerqueue using Node records that embed a pq_item_t, so each
 * insert passes both the record and its handle. by_key makes it a max-heap. expect_heap checks
 * after every change that the 1-based items array keeps each parent at or above its children and
 * that each handle's k matches its slot. The tests cover ordered removal with duplicate keys,
 * growth of the backing array, removal and re-keying from any position, walking, and destroying
 * with a per-item callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "source/timerqueue/pq.h"

namespace {

struct Node {
    int key;
    pq_item_t pqi;
};

// Larger keys go on top.
int by_key(const void* a, const void* b) { return static_cast<const Node*>(a)->key - static_cast<const Node*>(b)->key; }

// Every parent compares >= its children and every item knows its index.
void expect_heap(const pq_t* heap) {
    // Slots run 1..size and slot 0 stays empty, so the parent of slot k is k / 2; for example,
    // slot 7's parent is slot 3.
    for (int k = 1; k <= heap->size; ++k) {
        ASSERT_EQ(heap->items[k]->k, k);
        if (k > 1) {
            ASSERT_GE(by_key(heap->items[k / 2]->item, heap->items[k]->item), 0) << k;
        }
    }
}

TEST(PriorityHeap, RandomInsertsComeOutInOrder) {
    std::mt19937 rng(7);
    std::vector<Node> nodes(200);
    pq_t* heap = pq_create(by_key);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->allocd, 16);
    for (auto& node : nodes) {
        node.key = static_cast<int>(rng() % 50);  // many equal keys
        ASSERT_EQ(pq_insert(heap, &node, &node.pqi), 0);
        expect_heap(heap);
    }
    EXPECT_EQ(pq_size(heap), 200);
    // Starts above any key that rng() % 50 can give, so the first pop always passes; keys repeat,
    // hence less-or-equal.
    int previous = 1 << 30;
    while (void* top = pq_delmax(heap)) {
        int key = static_cast<Node*>(top)->key;
        ASSERT_LE(key, previous);
        previous = key;
        expect_heap(heap);
    }
    EXPECT_EQ(pq_getmax(heap), nullptr);
    EXPECT_EQ(pq_delmax(heap), nullptr);
    pq_destroy(heap, nullptr);
}

TEST(PriorityHeap, ArrayDoublesWhenFull) {
    std::vector<Node> nodes(40);
    pq_t* heap = pq_create(by_key);
    for (int i = 0; i < 15; ++i) {
        nodes[i].key = i;
        pq_insert(heap, &nodes[i], &nodes[i].pqi);
    }
    EXPECT_EQ(heap->allocd, 16);  // index 0 is not used: 15 items fill 16 slots
    nodes[15].key = 15;
    pq_insert(heap, &nodes[15], &nodes[15].pqi);
    EXPECT_EQ(heap->allocd, 32);
    for (int i = 16; i < 40; ++i) {
        nodes[i].key = i;
        pq_insert(heap, &nodes[i], &nodes[i].pqi);
    }
    EXPECT_EQ(heap->allocd, 64);
    expect_heap(heap);
    pq_destroy(heap, nullptr);
}

TEST(PriorityHeap, RemoveAnyAndReprioritise) {
    std::mt19937 rng(11);
    std::vector<Node> nodes(64);
    pq_t* heap = pq_create(by_key);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].key = static_cast<int>(rng() % 1000);
        pq_insert(heap, &nodes[i], &nodes[i].pqi);
    }
    // Remove every third node from wherever it sits.
    for (size_t i = 0; i < nodes.size(); i += 3) {
        ASSERT_EQ(pq_del(heap, &nodes[i].pqi), &nodes[i]);
        expect_heap(heap);
        EXPECT_EQ(pq_del(heap, &nodes[i].pqi), nullptr);  // no longer in the heap
    }
    // Change keys of the rest up and down.
    for (size_t i = 1; i < nodes.size(); i += 3) {
        // i runs 1, 4, ..., 61. Odd i (1, 7, ..., 61) rise above every random key and even i drop
        // below zero, so the top becomes 5000 + 61.
        nodes[i].key = (i % 2) ? 5000 + static_cast<int>(i) : -static_cast<int>(i);
        pq_reprio(heap, &nodes[i].pqi);
        expect_heap(heap);
    }
    EXPECT_EQ(static_cast<Node*>(pq_getmax(heap))->key, 5000 + 61);

    int walked = 0;
    pq_walk(heap, [](void*, void* arg) { ++*static_cast<int*>(arg); }, &walked);
    EXPECT_EQ(walked, pq_size(heap));
    // The free callback must convert to a plain function pointer and so cannot capture; the
    // counter is static and reset here.
    static int freed;
    freed = 0;
    pq_destroy(heap, [](void*) { ++freed; });
    EXPECT_EQ(freed, walked);
    EXPECT_EQ(pq_create(nullptr), nullptr);
}

}  // namespace
