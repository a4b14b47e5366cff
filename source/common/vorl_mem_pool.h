/*
 * vorl_mem_pool.h - slab pools: a few size levels, each handing out blocks of one fixed
 * size carved from allocation units of whole 4 KiB pages taken from the heap on demand,
 * up to a per-level limit. Returned blocks join the level's free list; units go back to
 * the heap only when a limit is lowered.
 *
 * Blocks start on 8-byte boundaries (a block's size is rounded up to a multiple of 8
 * when laid out), so the records kept in them are aligned.
 *
 * Levels of 64 blocks or more let each thread keep a few returned blocks (one per 64 of
 * the limit, at most 64, plus as many returns waiting to join the free list in one go) and
 * hand them out again to that thread without taking the pool's mutex, oldest first; the
 * next blocks of the free list come along when the thread has to take the mutex anyway.
 * Kept blocks are free blocks parked beside a thread, never withheld: an allocation that
 * finds its level empty and unable to grow takes back what every thread keeps before it
 * fails, and the dump, the decrease, the release and the destroy take them back first, so
 * the counts they see are the blocks handed out to callers. Blocks go out in the order they
 * came back (the block returned longest ago first) as long as one thread returns them.
 *
 * Every block carries a header naming its pool and level and whether it is handed out,
 * so a return needs nothing from the caller but the pointer: a pointer that is not a
 * handed-out block of a pool (a foreign pointer, a block returned twice) is refused
 * with a log line and leaves the lists untouched. Units are whole pages in one range of
 * address space the pools reserve for themselves, so a return reads a header only after
 * finding it in that range: a pointer outside it is never read. Heap blocks
 * (mem_heap_alloc) are known by address in a set of live ones.
 */
#ifndef SOURCE_COMMON_VORL_MEM_POOL_H
#define SOURCE_COMMON_VORL_MEM_POOL_H

#include <string.h>

#include "source/common/vorl_list.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

#define VORL_MEM_PAGE 4096u
#define VORL_MEM_AU_HEADER 32u    /* bytes in front of a unit's first block */
#define VORL_MEM_BLOCK_HEADER 40u /* bytes in front of the memory a block offers */

/* Maps a request size to a level index, or a negative value for no level. */
typedef s32 (*vorl_size_to_index_t)(s32 size);

typedef struct vorl_mem_level {
    vorl_list_t free_list;       /* free blocks, oldest returned first */
    vorl_list_t used_list;       /* blocks handed out */
    vorl_list_t alloc_unit_list; /* the level's units, oldest first */
    u32 block_size;              /* bytes a block offers; 0 while not set up */
    u32 free_blocks;             /* blocks on the free list */
    u32 used_blocks;             /* blocks handed out; between two counts also those threads keep */
    u32 alloc_unit_size;  /* bytes of one unit */
    u32 alloc_unit_block; /* blocks in one unit */
    u32 max_blocks;       /* limit on free + used blocks */
    u32 peak_blocks;      /* highest max_blocks reached through an increase */
    u32 cache_blocks;     /* returned blocks one thread keeps back for reuse (0: none) */
    /* One per thread slot while the level keeps blocks (null otherwise); see the .cpp. */
    struct vorl_mem_magazine** magazines;
} vorl_mem_level_t;

typedef struct vorl_mem_pool {
    vorl_mutex_t* lock; /* one mutex for all levels */
    s32 levels;
    vorl_mem_level_t* var_m;
    vorl_size_to_index_t size_to_index_func;
    /* Set by vorl_release_mem_pool: the return of the last block out destroys the pool
     * and frees its record. */
    BOOL32 release_when_idle;
} vorl_mem_pool_t;

/* Creates the mutex and `levels` zeroed level records. VORL_EPARAM, VORL_ENOMEMORY. */
s32 vorl_init_mem_pool(vorl_mem_pool_t* pool, s32 levels, vorl_size_to_index_t size_to_index);
/* Sets up the level that `size` maps to with block size `size` and a limit of at
 * least `max_blocks`, raised to whole units. 0 also when the level already has this
 * size (limit unchanged); VORL_EPARAM (null pool, size 0, or a size whose block does
 * not fit a unit), VORL_ENOTINITED, VORL_ENOTSUPP (no level), VORL_ECONFLICT. */
s32 vorl_init_memory(vorl_mem_pool_t* pool, u32 size, u32 max_blocks);
/* Raises the level's limit by exactly `blocks`; tracks the peak. */
s32 vorl_increase_memory(vorl_mem_pool_t* pool, u32 size, u32 blocks);
/* Lowers the limit by `blocks` (to 0 at most) and frees idle units, oldest first,
 * until `blocks` blocks were freed. Units with a block in use stay. */
s32 vorl_decrease_memory(vorl_mem_pool_t* pool, u32 size, u32 blocks);
/* A block of at least `size` bytes, or null (no level, level at its limit, heap
 * exhausted). The bytes are not cleared. */
void* mem_pool_alloc(vorl_mem_pool_t* pool, u32 size);
/* Returns a block to the pool named in its header; the header's level decides where
 * it goes, `size` is only checked against that level's block size. A block from
 * mem_heap_alloc goes back to the heap. 0, or VORL_EPARAM (with a log line) for a
 * pointer that is not a handed-out block, a second return, or a size too large; such a
 * pointer is not read unless it lies in a unit of a live pool. */
s32 mem_pool_free(void* block, u32 size);
/* Takes back every thread's kept blocks of `pool` onto its free lists (the dump, the
 * decrease, the release and the destroy do this first). */
void mem_pool_flush_cache(vorl_mem_pool_t* pool);
/* Clears the first `bytes` bytes of a block. Out of line on purpose: the C library's
 * fill beats what a compiler inlines for a record of a few hundred bytes. */
void mem_pool_zero(void* block, size_t bytes);

/* Clears the first `Bytes` bytes of a small record with plain 16-byte stores: a
 * constant-size memset of it becomes a slow string instruction. Larger records go to
 * mem_pool_zero, since past the unrolled stores the compiler turns the loop into that
 * string instruction again. Blocks are 8-byte aligned only, hence the copies. */
template <size_t Bytes>
inline __attribute__((always_inline)) void mem_pool_clear(void* block) {
    static_assert(Bytes >= 8 && Bytes <= 256 && Bytes % 8 == 0, "a small record of whole words");
    typedef u64 lane_t __attribute__((vector_size(16)));
    const lane_t zero = {0, 0};
    auto* bytes = static_cast<u8*>(block);
#pragma GCC unroll 16
    for (size_t i = 0; i < Bytes / 16; ++i) memcpy(bytes + i * 16, &zero, sizeof zero);
    if constexpr (Bytes % 16 != 0) memcpy(bytes + Bytes - 8, &zero, 8);
}
/* A zero-filled heap block of `size` bytes, for records too large for a pool that must
 * still be returned through mem_pool_free (which frees it once). */
void* mem_heap_alloc(size_t size);
/* Frees the units, the levels and the mutex of a pool none of whose blocks is handed
 * out (kept blocks are taken back first), and leaves the record zeroed; VORL_EBUSY while
 * a block is out, VORL_EPARAM for null. */
s32 vorl_destroy_mem_pool(vorl_mem_pool_t* pool);
/* For a pool whose record came from malloc/calloc and that its owner gives up: destroys
 * it and frees the record now when no block is out, else when the last block comes back
 * (threads keep none of its blocks from now on). Null is ignored. */
void vorl_release_mem_pool(vorl_mem_pool_t* pool);
/* Under the pool's lock: prints one line per level when `print` is set, and with
 * `summary` 0 a hex dump of every block in use (20 ms apart). Returns the blocks of all
 * levels (free + used), 0 for a null pool. */
s32 vorl_dump_mem_pool(vorl_mem_pool_t* pool, s32 summary, s32 print);

#endif /* SOURCE_COMMON_VORL_MEM_POOL_H */
