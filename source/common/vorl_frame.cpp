// Frame pools and the frame allocators.
#include "source/common/vorl_frame.h"

#include "source/common/vorl_log.h"

namespace {

// Upper bounds of the four size classes, in ascending order, with the record's bytes included. A
// size takes the index of the first bound at or above it, so 2049 goes past 2048 into class 2
// (10240).
const u32 kFrameLevels[VORL_FRAME_LEVELS] = {200, 2048, 10240, VORL_FRAME_POOL_MAX};

// Traces the parameter error and returns -1, the value both size-to-index functions give for a
// size that no class takes.
s32 bad_frame_size() {
    VORL_FUNCTR_ENTER(nullptr, 0);
    VORL_ERRORTR(nullptr, 0, VORL_EPARAM);
    VORL_FUNCTR_EXIT(nullptr, 0, VORL_EPARAM);
    return -1;
}

}  // namespace

s32 frame_size_to_index(s32 size) {
    if (size <= 0 || size > VORL_FRAME_POOL_MAX) return bad_frame_size();
    for (s32 i = 0; i < VORL_FRAME_LEVELS; ++i) {
        if (static_cast<u32>(size) <= kFrameLevels[i]) return i;
    }
    return bad_frame_size();
}

// The instance pool has only one class, so every size in range maps to 0.
s32 entry_frame_size_to_index(s32 size) {
    if (size <= 0 || size > VORL_FRAME_POOL_MAX) return bad_frame_size();
    return 0;
}

s32 frame_init_pool(vorl_frame_pool_t* pool) {
    s32 ret = vorl_init_mem_pool(pool, VORL_FRAME_LEVELS, frame_size_to_index);
    for (s32 i = 0; ret == VORL_OK && i < VORL_FRAME_LEVELS; ++i) {
        // Levels are added in the same ascending order that frame_size_to_index scans. The loop
        // stops at the first failure and returns that failure's code.
        ret = vorl_init_memory(pool, kFrameLevels[i], VORL_FRAME_LEVEL_LIMIT);
    }
    return ret;
}

s32 frame_init_entry_pool(vorl_frame_pool_t* pool) {
    if (!pool) return VORL_EPARAM;
    s32 ret = vorl_init_mem_pool(pool, 1, entry_frame_size_to_index);
    return ret == VORL_OK ? vorl_init_memory(pool, VORL_FRAME_POOL_MAX, VORL_FRAME_ENTRY_LIMIT) : ret;
}

extern "C" vorl_frame_t* vorl_get_frame(vorl_frame_pool_t* pool, s32 frame_size) {
    if (!pool || frame_size < 0) {
        VORL_ERRORTR(nullptr, 0, VORL_EPARAM);
        return nullptr;
    }
    // The class is chosen by record plus payload. A 2000-byte payload needs 2152 bytes, which is
    // class 2 of the process pool. A 20400-byte payload needs 20552 bytes, more than the pooled
    // maximum, so it comes from the heap.
    size_t total = static_cast<size_t>(frame_size) + VORL_FRAME_RECORD_SIZE;
    vorl_frame_t* frame;
    if (total <= VORL_FRAME_POOL_MAX) {
        frame = static_cast<vorl_frame_t*>(mem_pool_alloc(pool, static_cast<u32>(total)));
        if (frame) mem_pool_clear<VORL_FRAME_RECORD_SIZE>(frame);  // the payload is not cleared
    } else {
        frame = static_cast<vorl_frame_t*>(mem_heap_alloc(total));  // zero-filled whole
    }
    if (!frame) return nullptr;
    // data_size counts only the payload, not the record.
    frame->data_size = static_cast<u32>(frame_size);
    // With no payload, data stays null from the cleared record, and ext_mem marks that the payload
    // will live in the application's memory.
    if (frame_size == 0) {
        frame->ext_mem = TRUE;
    } else {
        frame->data = reinterpret_cast<u8*>(frame) + VORL_FRAME_RECORD_SIZE;
    }
    return frame;
}

extern "C" s32 vorl_put_frame(vorl_frame_t* frame) {
    if (!frame) return VORL_EPARAM;
    // The block's header knows its class; data_size may have been changed by its owner.
    return mem_pool_free(frame, VORL_FRAME_RECORD_SIZE);
}
