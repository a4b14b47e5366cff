// Slab pools with per-level limits and checked returns.
#include "source/common/vorl_mem_pool.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <linux/membarrier.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "source/common/vorl_log.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORL_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORL_LSAN 1
#endif
#endif
#if VORL_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

enum : u8 {
    kValid = 1,  // the header was written by this pool code
    kInUse = 2,  // the block is handed out
    kKept = 8,   // returned, and kept back by the returning thread
};

// Tie a header to its own address, so a stray copy or random bytes do not pass.
constexpr u32 kBlockMagic = 0x5EB10C4Bu;
constexpr u32 kStateBits = 0xFu;
constexpr u32 kUnitMagic = 0xA11C0DE5u;

struct mem_au {
    vorl_list_t node;  // on the level's alloc_unit_list
    u32 magic;
    u8 used_blocks;  // blocks of this unit handed out
    u8 flags;        // kValid
    u8 level;
    u8 reserved[9];
};
static_assert(sizeof(mem_au) == VORL_MEM_AU_HEADER, "unit header size");

// The tag comes first, so an overrun from the block below breaks it before anything the
// pool relies on.
struct mem_block {
    u32 tag;      // the block's state bits mixed with its magic: checked in one compare
    u8 block_id;  // index in its unit
    u8 level;
    u8 reserved[2];
    vorl_list_t node;  // on the level's free or used list
    vorl_mem_pool_t* pool;
    vorl_mem_level_t* home;  // &pool->var_m[level]
};
static_assert(sizeof(mem_block) == VORL_MEM_BLOCK_HEADER, "block header size");

// ---- the units of every pool, in one reserved range ----
//
// A return must not read beside a pointer before it knows the memory there is the pools'
// own. Every unit lies in one range of address space reserved at first use: readable and
// writable throughout, but taking memory only where it is written (pages given back read
// as zeros), so one subtraction and one compare tell whether the header in front of a
// pointer may be read at all. A pointer outside the range is never read; inside it, the
// header's tag, tied to its own address, and its unit decide.
//
// Units come from the range in whole pages: from a list of given-back units of the same
// size, else from its unused end. A unit given back keeps its address range for a unit of
// the same size and gives its memory back to the system.

struct UnitRange {
    uintptr_t base;
    uintptr_t words;  // 8-byte words of the range minus a block header: 0 until reserved
};
UnitRange g_units;  // written once, before the first unit exists

struct UnitSpace {
    std::mutex lock;
    uintptr_t used = 0;  // bytes of the range handed out from its start
    std::map<u32, std::vector<uintptr_t>> given_back;  // by unit size
};

UnitSpace& unit_space() {
    static UnitSpace* space = new UnitSpace;  // never destroyed: blocks may come back at exit
    return *space;
}

// Reserves the range, as large as the system allows of 64 GiB down to 1 GiB.
void reserve_units() {
    for (uintptr_t bytes = uintptr_t{64} << 30; bytes >= uintptr_t{1} << 30; bytes /= 2) {
        void* range = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED) continue;
        __atomic_store_n(&g_units.base, reinterpret_cast<uintptr_t>(range), __ATOMIC_RELAXED);
        __atomic_store_n(&g_units.words, (bytes - VORL_MEM_BLOCK_HEADER) / 8, __ATOMIC_RELEASE);
        return;
    }
}

// Whether the block header in front of `memory` lies in the units' range on an 8-byte
// boundary, as every block header does (and so may be read).
inline __attribute__((always_inline)) bool in_unit_range(const void* memory) {
    uintptr_t offset = reinterpret_cast<uintptr_t>(memory) - VORL_MEM_BLOCK_HEADER - __atomic_load_n(&g_units.base, __ATOMIC_RELAXED);
    uintptr_t turned = (offset >> 3) | (offset << 61);  // one rotation: a misaligned offset turns huge
    return turned < __atomic_load_n(&g_units.words, __ATOMIC_RELAXED);
}

// A zero-filled unit of `bytes` (whole pages), or null.
mem_au* new_unit(u32 bytes) {
    static std::once_flag reserved;
    std::call_once(reserved, reserve_units);
    if (!g_units.words) return nullptr;
    UnitSpace& space = unit_space();
    uintptr_t unit = 0;
    {
        std::lock_guard<std::mutex> guard(space.lock);
        auto found = space.given_back.find(bytes);
        if (found != space.given_back.end() && !found->second.empty()) {
            unit = found->second.back();
            found->second.pop_back();
        } else if (g_units.words * 8 + VORL_MEM_BLOCK_HEADER - space.used >= bytes) {
            unit = g_units.base + space.used;
            space.used += bytes;
        }
    }
    if (!unit) return nullptr;
#if VORL_LSAN
    __lsan_register_root_region(reinterpret_cast<void*>(unit), bytes);  // blocks may hold the only pointer to heap memory
#endif
    return reinterpret_cast<mem_au*>(unit);
}

void delete_unit(mem_au* unit, u32 bytes) {
#if VORL_LSAN
    __lsan_unregister_root_region(unit, bytes);
#endif
    // The pages read as zeros from now on: no stale header of this unit passes a check.
    if (madvise(unit, bytes, MADV_DONTNEED) != 0) memset(static_cast<void*>(unit), 0, bytes);
    UnitSpace& space = unit_space();
    std::lock_guard<std::mutex> guard(space.lock);
    try {
        space.given_back[bytes].push_back(reinterpret_cast<uintptr_t>(unit));
    } catch (const std::bad_alloc&) {
        // The address range stays unused; its memory went back already.
    }
}

// ---- heap blocks ----
//
// Blocks too large for a pool come from the heap and are known by address only, so a
// second return, or a foreign pointer, is refused without touching the memory.

struct HeapBlocks {
    std::mutex lock;
    std::unordered_set<const void*> live;
};

// Never destroyed: blocks may still come back while the process ends.
HeapBlocks& heap_blocks() {
    static HeapBlocks* blocks = new HeapBlocks;
    return *blocks;
}

u32 magic_of(const void* header, u32 seed) { return seed ^ static_cast<u32>(reinterpret_cast<uintptr_t>(header)); }

u32 tag_of(const mem_block* block, u32 state) { return magic_of(block, kBlockMagic) ^ state; }

void set_state(mem_block* block, u32 state) { block->tag = tag_of(block, state); }

// The state bits a header holds, or 0 when it is not a block header at all.
u32 state_of(const mem_block* block) {
    u32 state = block->tag ^ magic_of(block, kBlockMagic);
    return (state & ~kStateBits) == 0 && (state & kValid) ? state : 0;
}

// In integers: the result is only dereferenced once the header is known to be the pools'.
mem_block* block_of(void* memory) { return reinterpret_cast<mem_block*>(reinterpret_cast<uintptr_t>(memory) - VORL_MEM_BLOCK_HEADER); }

void* memory_of(mem_block* block) { return reinterpret_cast<u8*>(block) + VORL_MEM_BLOCK_HEADER; }

// Blocks start on 8-byte boundaries, so the records kept in them are aligned.
u32 stride_for(u32 block_size) { return ((block_size + 7u) & ~7u) + VORL_MEM_BLOCK_HEADER; }

u32 block_stride(const vorl_mem_level_t* level) { return stride_for(level->block_size); }

mem_block* unit_block(mem_au* unit, const vorl_mem_level_t* level, u32 id) {
    return reinterpret_cast<mem_block*>(reinterpret_cast<u8*>(unit) + VORL_MEM_AU_HEADER + id * block_stride(level));
}

mem_au* unit_of(mem_block* block, const vorl_mem_level_t* level) {
    return reinterpret_cast<mem_au*>(reinterpret_cast<u8*>(block) - block->block_id * block_stride(level) - VORL_MEM_AU_HEADER);
}

// The header of a block of a live unit whose bytes start at `memory`, or null: the header
// is read only when it lies in the units' range, and must carry the tag of its own address.
inline __attribute__((always_inline)) mem_block* pool_block(void* memory) {
    if (__builtin_expect(!in_unit_range(memory), 0)) return nullptr;
    return block_of(memory);
}

// The level `size` maps to, or -1.
s32 level_index(const vorl_mem_pool_t* pool, u32 size) {
    if (size > 0x7FFFFFFFu) return -1;
    s32 index = pool->size_to_index_func(static_cast<s32>(size));
    return index >= 0 && index < pool->levels ? index : -1;
}

// Common checks of the limit operations; the level on success.
s32 find_set_level(vorl_mem_pool_t* pool, u32 size, u32 blocks, vorl_mem_level_t** out) {
    if (!pool || size == 0 || blocks == 0) return VORL_EPARAM;
    if (!pool->var_m || !pool->lock) return VORL_ENOTINITED;
    s32 index = level_index(pool, size);
    if (index < 0) return VORL_ENOTSUPP;
    vorl_mem_level_t* level = &pool->var_m[index];
    if (level->block_size == 0 || level->block_size != size) return VORL_ECONFLICT;
    *out = level;
    return VORL_OK;
}

// ---- blocks kept back per thread ----
//
// A level that keeps blocks has one magazine per thread slot, made on the slot's first
// locked pass through the level. A magazine holds two short queues of kept blocks, oldest
// first. `front` goes out before the free list: blocks its thread returned, and the next
// blocks of the free list taken along when the thread had to lock the pool anyway. `back`
// collects returns once `front` is full and joins the tail of the free list in one go.
// Kept blocks stay off the free list (and on the used list) until they go out again or
// are taken back; the shared lists and counters change a whole batch at a time under the
// pool's lock.
//
// Kept blocks are never withheld: an allocation that finds its level empty and unable to
// grow, and every reader of the counts, takes back what all magazines of the level hold,
// under the pool's lock. A thread takes or keeps a block without that lock, so the two
// meet in a handshake of two flags per magazine: the thread raises `busy` around its take
// or keep and backs off to the locked path when it sees `claimed`; a gatherer raises
// `claimed`, has every running thread of the process pass a full memory barrier, and then
// waits for `busy` to drop. Either the thread sees the claim, or the gatherer sees the
// thread at work and waits for it. The thread's side is two plain stores and a load, with
// no atomic instruction and no barrier of its own; the barrier on every processor is what
// a gather pays, and gathers are rare. Without that barrier from the system, levels keep
// nothing.

constexpr u32 kCacheMax = 64;        // a frame's burst of packets fits without the lock
constexpr u32 kCachePerBlocks = 64;  // one kept block per this many blocks of the limit
constexpr u32 kThreadSlots = 256;    // threads beyond take no slot and always lock the pool

}  // namespace

struct vorl_mem_magazine {
    u32 busy;     // raised by its thread around a take or a keep
    u32 claimed;  // raised by a gatherer while it takes the blocks back
    u32 head;     // front: a ring of the kept blocks head..tail-1 (counters run freely), oldest first
    u32 tail;
    u32 back_count;
    mem_block* front[kCacheMax];
    mem_block* back[kCacheMax];
};

namespace {

using Magazine = vorl_mem_magazine;

// A full memory barrier on every running thread of the process, or false when the
// system offers none (registered once).
bool fences_registered() {
    static const bool registered = [] {
        long commands = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
               syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }();
    return registered;
}

void fence_all_threads() {
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
    // Registered again (a process image that lost it), else the slow barrier every
    // system with the query has.
    if (syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
        syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) {
        return;
    }
    syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0);
}

// Thread slots: a thread takes a free slot at its first locked pass through a level that
// keeps blocks, and gives it up when it ends. What its magazines still keep then is there
// for the slot's next thread, or for whoever takes it back.
struct SlotTable {
    std::mutex lock;
    bool taken[kThreadSlots] = {};
};

SlotTable& slot_table() {
    static SlotTable* table = new SlotTable;  // never destroyed: threads may end after exit
    return *table;
}

// The calling thread's slot + 1; 0 while it has none. No initial-exec model: the library
// must stay loadable by dlopen, and TLS descriptors (see the build) keep the access cheap.
thread_local u32 t_slot = 0;

struct SlotOwner {
    void hold(u32 slot) { t_slot = slot + 1; }
    ~SlotOwner() {
        if (!t_slot) return;
        SlotTable& table = slot_table();
        std::lock_guard<std::mutex> guard(table.lock);
        table.taken[t_slot - 1] = false;
        t_slot = 0;
    }
};
thread_local SlotOwner t_slot_owner;

// The calling thread's slot + 1, taken now if it had none; 0 when every slot is taken.
u32 claim_slot() {
    if (t_slot) return t_slot;
    SlotTable& table = slot_table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (u32 slot = 0; slot < kThreadSlots; ++slot) {
        if (table.taken[slot]) continue;
        table.taken[slot] = true;
        t_slot_owner.hold(slot);
        break;
    }
    return t_slot;
}

u32 cache_blocks_for(u32 max_blocks) {
    u32 n = max_blocks / kCachePerBlocks;
    return n < kCacheMax ? n : kCacheMax;
}

// Read inside the handshake: lowered by a release before it takes blocks back.
inline u32 keep_limit(const vorl_mem_level_t* level) { return __atomic_load_n(&level->cache_blocks, __ATOMIC_RELAXED); }

// The thread's side of the handshake: false when a gatherer has claimed the magazine.
inline __attribute__((always_inline)) bool enter(Magazine* m) {
    __atomic_store_n(&m->busy, 1u, __ATOMIC_RELAXED);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);  // the compiler keeps the order; fence_all_threads the processor's
    if (__builtin_expect(__atomic_load_n(&m->claimed, __ATOMIC_ACQUIRE) == 0, 1)) return true;
    __atomic_store_n(&m->busy, 0u, __ATOMIC_RELEASE);
    return false;
}

inline __attribute__((always_inline)) void leave(Magazine* m) { __atomic_store_n(&m->busy, 0u, __ATOMIC_RELEASE); }

// The calling thread's magazine of `level`, or null (the level keeps nothing, or the
// thread has not been through its locked path yet).
inline __attribute__((always_inline)) Magazine* thread_magazine(const vorl_mem_level_t* level) {
    Magazine** all = __atomic_load_n(&level->magazines, __ATOMIC_ACQUIRE);
    u32 slot = t_slot;
    if (__builtin_expect(!all || !slot, 0)) return nullptr;
    return __atomic_load_n(&all[slot - 1], __ATOMIC_ACQUIRE);
}

u32 front_count(const Magazine& m) { return m.tail - m.head; }

inline void push_front(Magazine& m, mem_block* block) { m.front[m.tail++ % kCacheMax] = block; }

inline mem_block* pop_front(Magazine& m) {
    mem_block* block = m.front[m.head++ % kCacheMax];
    set_state(block, kValid | kInUse);
    return block;
}

// Keeps a returned block when a queue has room; false when both are full.
inline bool try_keep(Magazine& m, mem_block* block, u32 limit) {
    if (__builtin_expect(front_count(m) < limit, 1)) {
        push_front(m, block);
    } else if (m.back_count < limit) {
        m.back[m.back_count++] = block;
    } else {
        return false;
    }
    set_state(block, kValid | kKept);
    return true;
}

// Under the pool's lock: a block handed out (`state` kInUse) or kept by a thread (kKept).
void take_locked(vorl_mem_level_t* level, mem_block* block, u32 state) {
    unit_of(block, level)->used_blocks++;
    set_state(block, kValid | state);
    vorl_list_move_tail(&block->node, &level->used_list);
    level->free_blocks--;
    level->used_blocks++;
}

// Under the pool's lock: a block back on the free list, at its head or at its tail.
void release_locked(vorl_mem_level_t* level, mem_block* block, bool at_head) {
    unit_of(block, level)->used_blocks--;
    set_state(block, kValid);
    vorl_list_del(&block->node);
    if (at_head) {
        vorl_list_add_head(&block->node, &level->free_list);
    } else {
        vorl_list_add_tail(&block->node, &level->free_list);
    }
    level->free_blocks++;
    level->used_blocks--;
}

// Under the pool's lock: true once for a pool that was given up when its last block is
// back; the caller then ends it after unlocking.
bool due_for_release_locked(vorl_mem_pool_t* pool) {
    if (!pool->release_when_idle) return false;
    for (s32 i = 0; i < pool->levels; ++i) {
        if (pool->var_m[i].used_blocks != 0) return false;
    }
    pool->release_when_idle = FALSE;
    return true;
}

void end_released(vorl_mem_pool_t* pool) {
    vorl_destroy_mem_pool(pool);
    free(pool);
}

// Under the pool's lock, by the magazine's thread or a gatherer that claimed it.
void flush_back_locked(vorl_mem_level_t* level, Magazine& m) {
    for (u32 i = 0; i < m.back_count; ++i) release_locked(level, m.back[i], false);
    m.back_count = 0;
}

// Under the pool's lock, by the magazine's thread or a gatherer that claimed it: every
// block it keeps back on the free list. The front goes ahead of the list, newest first,
// so that its oldest leads.
void empty_magazine_locked(vorl_mem_level_t* level, Magazine& m) {
    while (m.tail != m.head) release_locked(level, m.front[--m.tail % kCacheMax], true);
    flush_back_locked(level, m);
}

// Waits out a thread's take or keep. Sleeping rather than spinning lets that thread
// finish even when it runs below the caller's priority on the same processor.
void wait_idle(Magazine* m) {
    for (u32 tries = 0; __atomic_load_n(&m->busy, __ATOMIC_ACQUIRE); ++tries) {
        if (tries < 64) {
            sched_yield();
        } else {
            usleep(50);
        }
    }
}

// Under the pool's lock: takes back what every magazine of `level` keeps (the caller's
// own too: under the pool's lock its thread is not in a take or a keep).
void gather_locked(vorl_mem_level_t* level) {
    Magazine** all = level->magazines;
    if (!all) return;
    bool any = false;
    for (u32 i = 0; i < kThreadSlots; ++i) {
        Magazine* m = __atomic_load_n(&all[i], __ATOMIC_RELAXED);
        if (!m) continue;
        __atomic_store_n(&m->claimed, 1u, __ATOMIC_RELAXED);
        any = true;
    }
    if (!any) return;
    fence_all_threads();
    for (u32 i = 0; i < kThreadSlots; ++i) {
        Magazine* m = __atomic_load_n(&all[i], __ATOMIC_RELAXED);
        if (!m || !__atomic_load_n(&m->claimed, __ATOMIC_RELAXED)) continue;
        wait_idle(m);
        empty_magazine_locked(level, *m);
        __atomic_store_n(&m->claimed, 0u, __ATOMIC_RELEASE);
    }
}

void gather_pool_locked(vorl_mem_pool_t* pool) {
    for (s32 i = 0; i < pool->levels; ++i) gather_locked(&pool->var_m[i]);
}

// Under the pool's lock: the calling thread's magazine of `level`, made now if its slot
// had none; null when the level keeps nothing, the thread has no slot or no magazine
// could be made. Under that lock its thread may use it without the handshake.
Magazine* magazine_locked(vorl_mem_level_t* level) {
    if (!level->magazines || !keep_limit(level)) return nullptr;
    u32 slot = claim_slot();
    if (!slot) return nullptr;
    Magazine** at = &level->magazines[slot - 1];
    Magazine* m = __atomic_load_n(at, __ATOMIC_RELAXED);
    if (m) return m;
    void* memory = aligned_alloc(64, (sizeof(Magazine) + 63) & ~size_t{63});  // a cache line of its own
    if (!memory) return nullptr;
    m = new (memory) Magazine{};
    __atomic_store_n(at, m, __ATOMIC_RELEASE);
    return m;
}

// Under the pool's lock, with every magazine emptied: frees the level's magazines.
void free_magazines_locked(vorl_mem_level_t* level) {
    if (!level->magazines) return;
    for (u32 i = 0; i < kThreadSlots; ++i) free(level->magazines[i]);
    free(level->magazines);
    level->magazines = nullptr;
}

// Takes a fresh unit from the heap and puts its blocks, in id order, on the free list.
bool grow_level(vorl_mem_pool_t* pool, vorl_mem_level_t* level, u8 index) {
    if (level->alloc_unit_size == 0) return false;
    mem_au* unit = new_unit(level->alloc_unit_size);
    if (!unit) return false;
    unit->magic = magic_of(unit, kUnitMagic);
    unit->flags = kValid;
    unit->level = index;
    vorl_list_add_tail(&unit->node, &level->alloc_unit_list);
    for (u32 id = 0; id < level->alloc_unit_block; ++id) {
        mem_block* block = unit_block(unit, level, id);
        block->pool = pool;
        block->home = level;
        set_state(block, kValid);
        block->block_id = static_cast<u8>(id);
        block->level = index;
        vorl_list_add_tail(&block->node, &level->free_list);
    }
    level->free_blocks += level->alloc_unit_block;
    return true;
}

// Under the pool's lock: a fresh unit for a level whose free list is empty, when its limit
// leaves room for one and the heap gives it.
bool grow_within_limit(vorl_mem_pool_t* pool, vorl_mem_level_t* level, s32 index) {
    if (level->used_blocks + level->alloc_unit_block > level->max_blocks) return false;
    return grow_level(pool, level, static_cast<u8>(index));
}

s32 refuse(const void* block, const char* why) {
    VORL_LOG_ERROR(nullptr, -1, "refused to take back %p: %s\n", block, why);
    return VORL_EPARAM;
}

}  // namespace

s32 vorl_init_mem_pool(vorl_mem_pool_t* pool, s32 levels, vorl_size_to_index_t size_to_index) {
    if (!pool || !size_to_index || levels <= 0) return VORL_EPARAM;
    vorl_mutex_t* lock = SDL_CreateMutex();
    if (!lock) return VORL_ENOMEMORY;
    auto* var_m = static_cast<vorl_mem_level_t*>(calloc(static_cast<size_t>(levels), sizeof(vorl_mem_level_t)));
    if (!var_m) {
        SDL_DestroyMutex(lock);
        return VORL_ENOMEMORY;
    }
    for (s32 i = 0; i < levels; ++i) {
        vorl_list_init(&var_m[i].free_list);
        vorl_list_init(&var_m[i].used_list);
        vorl_list_init(&var_m[i].alloc_unit_list);
    }
    pool->lock = lock;
    pool->levels = levels;
    pool->var_m = var_m;
    pool->size_to_index_func = size_to_index;
    return VORL_OK;
}

s32 vorl_destroy_mem_pool(vorl_mem_pool_t* pool) {
    if (!pool) return VORL_EPARAM;
    if (!pool->var_m || !pool->lock) return VORL_OK;
    SDL_mutexP(pool->lock);
    gather_pool_locked(pool);
    for (s32 i = 0; i < pool->levels; ++i) {
        if (pool->var_m[i].used_blocks != 0) {
            SDL_mutexV(pool->lock);
            return VORL_EBUSY;
        }
    }
    for (s32 i = 0; i < pool->levels; ++i) {
        vorl_list_t *pos, *tmp;
        vorl_list_for_each_safe(pos, tmp, &pool->var_m[i].alloc_unit_list) {
            delete_unit(VORL_LIST_ENTRY(pos, mem_au, node), pool->var_m[i].alloc_unit_size);
        }
        free_magazines_locked(&pool->var_m[i]);
    }
    SDL_mutexV(pool->lock);
    SDL_DestroyMutex(pool->lock);
    free(pool->var_m);
    *pool = vorl_mem_pool_t{};
    return VORL_OK;
}

void vorl_release_mem_pool(vorl_mem_pool_t* pool) {
    if (!pool) return;
    if (!pool->var_m || !pool->lock) {
        free(pool);
        return;
    }
    SDL_mutexP(pool->lock);
    // Returns go straight to the lists from now on; what threads keep comes back now.
    for (s32 i = 0; i < pool->levels; ++i) __atomic_store_n(&pool->var_m[i].cache_blocks, 0u, __ATOMIC_RELAXED);
    gather_pool_locked(pool);
    pool->release_when_idle = TRUE;
    bool release = due_for_release_locked(pool);
    SDL_mutexV(pool->lock);
    if (release) end_released(pool);
}

s32 vorl_init_memory(vorl_mem_pool_t* pool, u32 size, u32 max_blocks) {
    if (!pool || size == 0) return VORL_EPARAM;
    if (!pool->var_m || !pool->lock) return VORL_ENOTINITED;
    s32 index = level_index(pool, size);
    if (index < 0) return VORL_ENOTSUPP;

    u32 unit_size = size <= VORL_MEM_PAGE ? VORL_MEM_PAGE : (size / VORL_MEM_PAGE) * VORL_MEM_PAGE + VORL_MEM_PAGE;
    if (unit_size < size || size > UINT32_MAX - 64) return VORL_EPARAM;  // no unit can hold it
    u32 unit_blocks = (unit_size - VORL_MEM_AU_HEADER) / stride_for(size);
    if (unit_blocks == 0) return VORL_EPARAM;  // a block with its header does not fit a unit
    u32 limit = unit_blocks < max_blocks ? unit_blocks * ((max_blocks / unit_blocks) + 1) : unit_blocks;

    SDL_mutexP(pool->lock);
    vorl_mem_level_t* level = &pool->var_m[index];
    s32 ret = VORL_OK;
    if (level->block_size != 0) {
        ret = level->block_size == size ? VORL_OK : VORL_ECONFLICT;
    } else {
        level->block_size = size;
        level->alloc_unit_size = unit_size;
        level->alloc_unit_block = unit_blocks;
        level->max_blocks = limit;
        u32 keep = fences_registered() ? cache_blocks_for(limit) : 0;
        // Without its magazines the level keeps nothing, which only costs speed.
        level->magazines = keep ? static_cast<Magazine**>(calloc(kThreadSlots, sizeof(Magazine*))) : nullptr;
        level->cache_blocks = level->magazines ? keep : 0;
    }
    SDL_mutexV(pool->lock);
    return ret;
}

s32 vorl_increase_memory(vorl_mem_pool_t* pool, u32 size, u32 blocks) {
    vorl_mem_level_t* level = nullptr;
    s32 ret = find_set_level(pool, size, blocks, &level);
    if (ret != VORL_OK) return ret;
    SDL_mutexP(pool->lock);
    level->max_blocks = blocks > UINT32_MAX - level->max_blocks ? UINT32_MAX : level->max_blocks + blocks;
    if (level->max_blocks > level->peak_blocks) level->peak_blocks = level->max_blocks;
    SDL_mutexV(pool->lock);
    return VORL_OK;
}

s32 vorl_decrease_memory(vorl_mem_pool_t* pool, u32 size, u32 blocks) {
    vorl_mem_level_t* level = nullptr;
    s32 ret = find_set_level(pool, size, blocks, &level);
    if (ret != VORL_OK) return ret;
    SDL_mutexP(pool->lock);
    gather_locked(level);  // a unit whose blocks are only kept back is idle
    level->max_blocks = blocks < level->max_blocks ? level->max_blocks - blocks : 0;
    u32 freed = 0;
    vorl_list_t *pos, *tmp;
    vorl_list_for_each_safe(pos, tmp, &level->alloc_unit_list) {
        if (freed >= blocks) break;
        mem_au* unit = VORL_LIST_ENTRY(pos, mem_au, node);
        if (unit->used_blocks != 0) continue;
        for (u32 id = 0; id < level->alloc_unit_block; ++id) vorl_list_del(&unit_block(unit, level, id)->node);
        level->free_blocks -= level->alloc_unit_block;
        freed += level->alloc_unit_block;
        vorl_list_del(&unit->node);
        delete_unit(unit, level->alloc_unit_size);
    }
    SDL_mutexV(pool->lock);
    return VORL_OK;
}

namespace {

// What a request that found its level at the limit reports.
struct LimitHit {
    unsigned long max_blocks, wanted, unit_size;
};

// The allocation that needs the pool's lock: the thread keeps nothing of the level (or
// has no magazine yet). An empty level grows while its limit allows, else takes back what
// threads keep; the next oldest blocks come along for the thread's next requests, unless
// the level is that short of blocks.
__attribute__((noinline)) void* alloc_locked(vorl_mem_pool_t* pool, vorl_mem_level_t* level, s32 index, LimitHit* hit) {
    SDL_mutexP(pool->lock);
    Magazine* m = magazine_locked(level);  // no gather runs meanwhile: it needs the lock
    mem_block* block = nullptr;
    if (m && front_count(*m)) {
        block = pop_front(*m);
    } else {
        if (m) flush_back_locked(level, *m);  // the thread's later returns join the free list first
        bool short_of_blocks = vorl_list_empty(&level->free_list) && !grow_within_limit(pool, level, index);
        if (short_of_blocks) gather_locked(level);
        if (vorl_list_empty(&level->free_list)) {
            if (level->used_blocks + level->alloc_unit_block > level->max_blocks) {
                *hit = {level->max_blocks, level->used_blocks + level->alloc_unit_block, level->alloc_unit_size};
            }
            SDL_mutexV(pool->lock);
            return nullptr;
        }
        block = VORL_LIST_ENTRY(level->free_list.next, mem_block, node);
        take_locked(level, block, kInUse);
        while (m && !short_of_blocks && front_count(*m) < keep_limit(level) && !vorl_list_empty(&level->free_list)) {
            mem_block* kept = VORL_LIST_ENTRY(level->free_list.next, mem_block, node);
            take_locked(level, kept, kKept);
            push_front(*m, kept);
        }
    }
    SDL_mutexV(pool->lock);
    return memory_of(block);
}

}  // namespace

void* mem_pool_alloc(vorl_mem_pool_t* pool, u32 size) {
    if (!pool || size == 0 || !pool->var_m || !pool->lock) return nullptr;
    s32 index = level_index(pool, size);
    if (index < 0) return nullptr;
    vorl_mem_level_t* level = &pool->var_m[index];
    Magazine* m = thread_magazine(level);
    if (__builtin_expect(m && enter(m), 1)) {
        mem_block* block = front_count(*m) ? pop_front(*m) : nullptr;
        leave(m);
        if (__builtin_expect(block != nullptr, 1)) return memory_of(block);
    }
    LimitHit hit{};
    void* block = alloc_locked(pool, level, index, &hit);
    if (hit.wanted) {
        VORL_LOG_ERROR(nullptr, -1, "max_blocks %lu alloced+new %lu blocksize %lu\n", hit.max_blocks, hit.wanted, hit.unit_size);
    }
    return block;
}

void mem_pool_zero(void* block, size_t bytes) { memset(block, 0, bytes); }

void* mem_heap_alloc(size_t size) {
    void* memory = calloc(1, size ? size : 1);
    if (!memory) return nullptr;
    HeapBlocks& heap = heap_blocks();
    std::lock_guard<std::mutex> guard(heap.lock);
    try {
        heap.live.insert(memory);
    } catch (const std::bad_alloc&) {
        free(memory);
        return nullptr;
    }
    return memory;
}

namespace {

// A pointer outside every unit: a live heap block goes back to the heap, anything else
// (a foreign pointer, a heap block returned before) is refused untouched.
s32 free_heap(void* memory) {
    HeapBlocks& heap = heap_blocks();
    bool live;
    {
        std::lock_guard<std::mutex> guard(heap.lock);
        live = heap.live.erase(memory) != 0;
    }
    if (!live) return refuse(memory, "not a pool block, or returned twice");
    free(memory);
    return VORL_OK;
}

// The return that needs the checks under the pool's lock: anything but a handed-out block
// going into its thread's magazine.
__attribute__((noinline)) s32 free_locked(void* memory, u32 size) {
    if (!memory) return VORL_EPARAM;
    mem_block* block = pool_block(memory);
    if (!block) return free_heap(memory);
    u32 state = state_of(block);
    if (!state) return refuse(memory, "not a pool block");
    vorl_mem_pool_t* pool = block->pool;
    if (!pool || !pool->lock || !pool->var_m) return refuse(memory, "no pool");
    // The level is the one the header names, and the block one its units can hold.
    vorl_mem_level_t* level = block->level < pool->levels ? &pool->var_m[block->level] : nullptr;
    bool placed = level && block->home == level && block->block_id < level->alloc_unit_block;

    SDL_mutexP(pool->lock);
    const char* fault = nullptr;
    mem_au* unit = nullptr;
    if (!placed || level->block_size == 0) {
        fault = "no such level";
    } else if (!(state & kInUse)) {
        fault = "returned twice";
    } else if (size > level->block_size) {
        fault = "size above the block size";
    } else {
        unit = unit_of(block, level);
        if (unit->magic != magic_of(unit, kUnitMagic) || unit->used_blocks == 0) fault = "unit does not match";
    }
    if (fault) {
        SDL_mutexV(pool->lock);
        return refuse(memory, fault);
    }
    Magazine* m = magazine_locked(level);
    if (m) {
        // With both queues full, the older returns join the free list and this one is kept.
        bool kept = try_keep(*m, block, keep_limit(level));
        if (!kept) {
            flush_back_locked(level, *m);
            kept = try_keep(*m, block, keep_limit(level));
        }
        if (kept) {
            SDL_mutexV(pool->lock);
            return VORL_OK;
        }
    }
    release_locked(level, block, false);
    bool release = due_for_release_locked(pool);
    SDL_mutexV(pool->lock);
    if (release) end_released(pool);
    return VORL_OK;
}

}  // namespace

s32 mem_pool_free(void* memory, u32 size) {
    // A header in the units' range (null is not) is read; one compare proves a pool's
    // header and a block handed out (not kept, not on a free list); such a block of a level
    // that keeps blocks stays with the thread while its magazine has room. Everything else
    // takes the checked path.
    mem_block* block = block_of(memory);
    if (__builtin_expect(in_unit_range(memory) && block->tag == tag_of(block, kValid | kInUse), 1)) {
        vorl_mem_level_t* level = block->home;
        Magazine* m = size <= level->block_size ? thread_magazine(level) : nullptr;
        if (__builtin_expect(m && enter(m), 1)) {
            bool kept = try_keep(*m, block, keep_limit(level));
            leave(m);
            if (__builtin_expect(kept, 1)) return VORL_OK;
        }
    }
    return free_locked(memory, size);
}

void mem_pool_flush_cache(vorl_mem_pool_t* pool) {
    if (!pool || !pool->lock || !pool->var_m) return;
    SDL_mutexP(pool->lock);
    gather_pool_locked(pool);
    SDL_mutexV(pool->lock);
}

s32 vorl_dump_mem_pool(vorl_mem_pool_t* pool, s32 summary, s32 print) {
    if (!pool || !pool->lock || !pool->var_m) return 0;
    s32 total = 0;
    SDL_mutexP(pool->lock);
    gather_pool_locked(pool);  // kept blocks are free: the counts are the blocks handed out
    for (s32 i = 0; i < pool->levels; ++i) {
        const vorl_mem_level_t* level = &pool->var_m[i];
        u32 all = level->free_blocks + level->used_blocks;
        total += static_cast<s32>(all);
        if (print) {
            vorl_print("level=%u block=%u alloc=%u max=%u all=%u free=%u used=%u peak=%u\n", static_cast<u32>(i),
                       level->block_size, level->alloc_unit_size, level->max_blocks, all, level->free_blocks,
                       level->used_blocks, level->peak_blocks);
        }
        if (summary) continue;
        int number = 0;
        vorl_list_t* pos;
        vorl_list_for_each(pos, &level->used_list) {
            vorl_print("block=%d mem info\n", number++);
            vorl_dump_mem(memory_of(VORL_LIST_ENTRY(pos, mem_block, node)), static_cast<s32>(level->block_size));
            usleep(20000);
        }
    }
    SDL_mutexV(pool->lock);
    return total;
}
