// Ring of pointers with an optional column-by-column block interleave.
#include "source/common/vorl_ringbuffer.h"

#include <stdlib.h>

#include "source/common/vorl_log.h"

namespace {

// Both dimensions must be nonzero; a zero in either one gives plain first-in, first-out order.
bool interleaving(const vorl_ringbuffer_t* q) { return q->intv_cols != 0 && q->intv_rows != 0; }

// Maps a position counted from the oldest pointer to its slot, wrapping at queue_size: with start
// 1022, position 3 and size 1024, the slot is 1.
u32 slot(const vorl_ringbuffer_t* q, u32 position) { return (q->start + position) % q->queue_size; }

// Order in which block position `pos` leaves: column by column, top to bottom.
u32 leave_order(u32 pos, u32 cols, u32 rows) { return (pos % cols) * rows + pos / cols; }

// Block position of the k-th pointer handed out.
u32 position_of(u32 k, u32 cols, u32 rows) { return (k % rows) * cols + k / rows; }

// Drops the already handed-out pointers of a partly served block: the rest of the block
// moves up, in arrival order, against what follows it, and `start` moves past the gap.
void close_partial_block(vorl_ringbuffer_t* q) {
    // With no interleave, or before the first pointer of a block has left, nothing was taken out
    // of order and the ring stays as it is.
    if (!interleaving(q) || q->intv_index == 0) return;
    u32 cols = q->intv_cols, rows = q->intv_rows;
    // intv_index is the block position due next, so its leave order is the number already handed
    // out. With 3 columns and 2 rows, after positions 0 and 3 have left, intv_index is 1 and
    // handed is 2.
    u32 handed = leave_order(q->intv_index, cols, rows);
    u32 block = cols * rows;
    u32 count = vorl_ringbuffer_count(q);
    // A block that is not yet complete has only count pointers in the ring, so no position past
    // count is moved.
    u32 span = count < block ? count : block;
    u32 dest = span;
    // Walking backwards packs the pointers not yet handed out against the end of the span, and
    // dest never falls below pos, so no pointer still to move is overwritten. In the example
    // above, positions 5, 4, 2 and 1 go to span positions 5, 4, 3 and 2.
    for (u32 pos = span; pos-- > 0;) {
        if (leave_order(pos, cols, rows) >= handed) q->queue[slot(q, --dest)] = q->queue[slot(q, pos)];
    }
    // Moving start by handed drops exactly the slots the packing left behind, so the rest leave
    // next in arrival order.
    q->start = (q->start + handed) % q->queue_size;
}

// Serves both dequeue and peek. Only with remove does it move start or intv_index, so a peek
// followed by a dequeue yields the same pointer.
s32 take(vorl_ringbuffer_t* q, void** data, bool remove) {
    u32 count = vorl_ringbuffer_count(q);
    if (!interleaving(q)) {
        if (count == 0) return VORL_ENOBUF;
        *data = q->queue[q->start];
        if (remove) q->start = (q->start + 1) % q->queue_size;
        return VORL_OK;
    }
    // The pointer due next may not have arrived yet: the block waits for it.
    if (q->intv_index >= count) return VORL_ENOBUF;
    *data = q->queue[slot(q, q->intv_index)];
    if (!remove) return VORL_OK;
    u32 cols = q->intv_cols, rows = q->intv_rows;
    u32 block = cols * rows;
    u32 k = leave_order(q->intv_index, cols, rows);
    // The last pointer of the block in leave order (position 5 of a 3 by 2 block) frees the whole
    // block at once, and the next block starts at position 0.
    if (k + 1 == block) {
        u32 old_start = q->start;
        q->start = (q->start + block) % q->queue_size;
        q->intv_index = 0;
        VORL_LOG_INFO(nullptr, -1, "[interleave] update start to %d, end %d, 2d_size = %d\n", static_cast<int>(old_start),
                      static_cast<int>(q->end), static_cast<int>(block));
    } else {
        // Otherwise the next position is the inverse of leave_order. With 3 columns and 2 rows,
        // after k 0 comes position_of(1, 3, 2) = 3, so nothing more leaves until four pointers are
        // queued.
        q->intv_index = position_of(k + 1, cols, rows);
    }
    return VORL_OK;
}

}  // namespace

s32 vorl_create_ringbuffer(vorl_ringbuffer_t* queue, u32 queue_size) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = VORL_OK;
    if (!queue) {
        ret = VORL_EPARAM;
    } else {
        u32 size = queue_size ? queue_size : VORL_RINGBUFFER_DEFAULT_SIZE;
        queue->lock = SDL_CreateMutex();  // only the interleave setter needs it
        // Refuses any array larger than 2^31 - 1 bytes. On either failure the mutex made above is
        // released again.
        if (static_cast<u64>(size) * sizeof(void*) > 0x7FFFFFFFu ||
            !(queue->queue = static_cast<void**>(calloc(size, sizeof(void*))))) {
            SDL_DestroyMutex(queue->lock);
            queue->lock = nullptr;
            queue->queue = nullptr;
            ret = VORL_ENOMEMORY;
        } else {
            // Only a successful create sets queue_size, start and end. The interleave fields keep
            // the zeroed record's values, so a new ring starts without interleave.
            queue->queue_size = size;
            queue->start = 0;
            queue->end = 0;
        }
    }
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_destroy_ringbuffer(vorl_ringbuffer_t* queue) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = VORL_OK;
    if (!queue) {
        ret = VORL_EPARAM;
    } else {
        free(queue->queue);
        queue->queue = nullptr;
        SDL_DestroyMutex(queue->lock);
        queue->lock = nullptr;
    }
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_set_ringbuffer_interleave(vorl_ringbuffer_t* queue, u32 cols, u32 rows) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = VORL_OK;
    if (!queue || !queue->queue) {
        ret = VORL_EPARAM;
    } else if (cols && rows && static_cast<u64>(cols) * rows >= queue->queue_size) {
        ret = VORL_EPARAM;  // the block could never be queued whole
    } else if (cols != queue->intv_cols || rows != queue->intv_rows) {
        SDL_mutexP(queue->lock);
        // This must run before the new dimensions are stored, because it reads the old ones to
        // tell handed-out pointers from the rest.
        close_partial_block(queue);
        queue->intv_cols = cols;
        queue->intv_rows = rows;
        queue->intv_index = 0;
        SDL_mutexV(queue->lock);
    }
    VORL_FUNCTR_RETURN(nullptr, 0, ret);
}

s32 vorl_ringbuffer_enqueue(vorl_ringbuffer_t* queue, void* data) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = VORL_OK;
    if (!queue || !queue->queue || !data) {
        ret = VORL_EPARAM;
        VORL_ERRORTR(nullptr, 0, ret);
    } else if ((queue->end + 1) % queue->queue_size == queue->start) {
        ret = VORL_ENOBUF;  // full: an expected outcome, no error trace
    } else {
        queue->queue[queue->end] = data;
        queue->end = (queue->end + 1) % queue->queue_size;
    }
    VORL_FUNCTR_EXIT(nullptr, 0, ret);
    return ret;
}

s32 vorl_ringbuffer_dequeue(vorl_ringbuffer_t* queue, void** data) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = queue && queue->queue && data ? take(queue, data, true) : VORL_EPARAM;
    VORL_FUNCTR_EXIT(nullptr, 0, ret);
    return ret;
}

s32 vorl_ringbuffer_dequeue_peek(vorl_ringbuffer_t* queue, void** data) {
    VORL_FUNCTR_ENTER(nullptr, 0);
    s32 ret = queue && queue->queue && data ? take(queue, data, false) : VORL_EPARAM;
    VORL_FUNCTR_EXIT(nullptr, 0, ret);
    return ret;
}
