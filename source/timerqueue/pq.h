/*
 * pq.h - a binary max-heap of items that remember their own position, so an item can
 * be removed or re-prioritised in logarithmic time. Index 1 holds the top item.
 */
#ifndef SOURCE_TIMERQUEUE_PQ_H
#define SOURCE_TIMERQUEUE_PQ_H

/* Positive when `a` belongs above `b`. */
typedef int (*pq_match_cb)(const void* a, const void* b);
typedef void (*pq_walk_cb)(void* item, void* arg);
typedef void (*pq_free_cb)(void* item);

/* Heap entry; its owner embeds it and keeps it while the item is in the heap. */
typedef struct pq_item {
    void* item;
    int k; /* current index in items, kept up to date by every move */
} pq_item_t;

typedef struct pq {
    pq_item_t** items; /* used from index 1 */
    int size;
    int allocd; /* slots allocated, 16 at creation; doubles when size + 1 reaches it */
    pq_match_cb match_cb;
} pq_t;

pq_t* pq_create(pq_match_cb match_cb);
/* 0, or -1 when the array must grow and cannot. */
int pq_insert(pq_t* heap, void* item, pq_item_t* pqi);
void* pq_getmax(const pq_t* heap);
void* pq_delmax(pq_t* heap);
/* Removes `pqi`; null when its index is out of range. */
void* pq_del(pq_t* heap, pq_item_t* pqi);
/* Restores the order after the item's key changed. */
void pq_reprio(pq_t* heap, pq_item_t* pqi);
void pq_walk(const pq_t* heap, pq_walk_cb cb, void* arg);
int pq_size(const pq_t* heap);
void pq_destroy(pq_t* heap, pq_free_cb free_cb);

#endif /* SOURCE_TIMERQUEUE_PQ_H */
