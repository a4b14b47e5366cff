// Binary heap with positions kept in the items.
#include "source/timerqueue/pq.h"

#include <stdlib.h>

namespace {

// Slot 0 stays unused; the root is at 1 and the children of k are at 2k and 2k+1.
constexpr int kInitialSlots = 16;

// Keeps each item's k equal to its slot, so pq_del and pq_reprio find it without searching.
void place(pq_t* heap, int k, pq_item_t* pqi) {
    heap->items[k] = pqi;
    pqi->k = k;
}

// Moves up only past a strictly lower parent, so equal keys keep their places.
void sift_up(pq_t* heap, int k) {
    // The moving item is held aside while parents shift down into the hole, and is written once at
    // the end.
    pq_item_t* moving = heap->items[k];
    while (k > 1) {
        pq_item_t* parent = heap->items[k / 2];
        // match_cb above 0 means the first argument ranks higher, so items[1] holds the
        // highest-ranked item.
        if (heap->match_cb(moving->item, parent->item) <= 0) break;
        place(heap, k, parent);
        k /= 2;
    }
    place(heap, k, moving);
}

// Moves down only below a strictly higher child; the left child wins unless the right
// one is strictly higher.
void sift_down(pq_t* heap, int k) {
    pq_item_t* moving = heap->items[k];
    for (;;) {
        int child = 2 * k;
        if (child > heap->size) break;
        if (child + 1 <= heap->size && heap->match_cb(heap->items[child + 1]->item, heap->items[child]->item) > 0) ++child;
        if (heap->match_cb(heap->items[child]->item, moving->item) <= 0) break;
        place(heap, k, heap->items[child]);
        k = child;
    }
    place(heap, k, moving);
}

}  // namespace

pq_t* pq_create(pq_match_cb match_cb) {
    if (!match_cb) return nullptr;
    auto* heap = static_cast<pq_t*>(calloc(1, sizeof(pq_t)));
    if (!heap) return nullptr;
    heap->items = static_cast<pq_item_t**>(calloc(kInitialSlots, sizeof(pq_item_t*)));
    if (!heap->items) {
        free(heap);
        return nullptr;
    }
    heap->allocd = kInitialSlots;
    heap->match_cb = match_cb;
    return heap;
}

int pq_insert(pq_t* heap, void* item, pq_item_t* pqi) {
    // Because slot 0 is unused, 16 slots hold 15 items; inserting with size 15 first doubles to
    // 32. On a failed realloc the heap is left unchanged and -1 is returned.
    if (heap->size + 1 >= heap->allocd) {
        int grown = heap->allocd * 2;
        auto* bigger = static_cast<pq_item_t**>(realloc(heap->items, sizeof(pq_item_t*) * grown));
        if (!bigger) return -1;
        heap->items = bigger;
        heap->allocd = grown;
    }
    pqi->item = item;
    place(heap, ++heap->size, pqi);
    sift_up(heap, heap->size);
    return 0;
}

void* pq_getmax(const pq_t* heap) { return heap->size > 0 ? heap->items[1]->item : nullptr; }

void* pq_delmax(pq_t* heap) { return heap->size > 0 ? pq_del(heap, heap->items[1]) : nullptr; }

void* pq_del(pq_t* heap, pq_item_t* pqi) {
    int k = pqi->k;
    // A stale or foreign handle returns null; k is zeroed on removal, so deleting twice also
    // returns null.
    if (k < 1 || k > heap->size || heap->items[k] != pqi) return nullptr;
    pq_item_t* last = heap->items[heap->size--];
    pqi->k = 0;
    if (last != pqi) {
        // The last item dropped into the hole may rank above or below its new neighbours, so it is
        // sifted both ways, down from wherever sift_up left it.
        place(heap, k, last);
        sift_up(heap, k);
        sift_down(heap, last->k);
    }
    return pqi->item;
}

void pq_reprio(pq_t* heap, pq_item_t* pqi) {
    int k = pqi->k;
    if (k < 1 || k > heap->size || heap->items[k] != pqi) return;
    sift_up(heap, k);
    // Called after the item's key changed; sift_down starts from pqi->k because sift_up may have
    // moved it.
    sift_down(heap, pqi->k);
}

void pq_walk(const pq_t* heap, pq_walk_cb cb, void* arg) {
    // Visits in array order, not in priority order.
    for (int k = 1; k <= heap->size; ++k) cb(heap->items[k]->item, arg);
}

int pq_size(const pq_t* heap) { return heap->size; }

void pq_destroy(pq_t* heap, pq_free_cb free_cb) {
    if (!heap) return;
    if (free_cb) {
        // free_cb receives only the stored items; the pq_item_t records stay with their owners.
        for (int k = 1; k <= heap->size; ++k) free_cb(heap->items[k]->item);
    }
    free(heap->items);
    free(heap);
}
