/*
 * vorl_ringbuffer.h - a bounded first-in, first-out queue of pointers with an optional
 * block interleave on the way out: with cols x rows set, each block of cols x rows
 * queued pointers leaves column by column. The ring stores pointers only.
 *
 * Enqueue, dequeue and peek take no lock: the owner serialises them. The mutex guards
 * only the interleave setter.
 */
#ifndef SOURCE_COMMON_VORL_RINGBUFFER_H
#define SOURCE_COMMON_VORL_RINGBUFFER_H

#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

#define VORL_RINGBUFFER_DEFAULT_SIZE 1024

typedef struct vorl_ringbuffer {
    void** queue;       /* queue_size slots */
    vorl_mutex_t* lock; /* taken when the interleave changes */
    u32 queue_size;     /* holds at most queue_size - 1 pointers */
    u32 start;          /* oldest pointer (head of the current block when interleaving) */
    u32 end;            /* slot the next pointer goes to */
    u32 intv_cols;      /* 0 = no interleave */
    u32 intv_rows;      /* 0 = no interleave */
    u32 intv_index;     /* block position of the next pointer to hand out */
} vorl_ringbuffer_t;

/* The owner hands in a zeroed record. queue_size 0 gives 1024 slots. */
s32 vorl_create_ringbuffer(vorl_ringbuffer_t* queue, u32 queue_size);
s32 vorl_destroy_ringbuffer(vorl_ringbuffer_t* queue);
/* cols or rows 0 switches the interleave off; VORL_EPARAM when a block of cols x rows
 * could never fit the ring. Setting the values already in force changes nothing. A block partly handed out when the
 * setting changes keeps every pointer: the rest of it leaves under the new setting,
 * in arrival order, ahead of what came after it. */
s32 vorl_set_ringbuffer_interleave(vorl_ringbuffer_t* queue, u32 cols, u32 rows);
/* VORL_EPARAM for null, VORL_ENOBUF when full. */
s32 vorl_ringbuffer_enqueue(vorl_ringbuffer_t* queue, void* data);
/* VORL_ENOBUF when empty or when the pointer due next has not arrived yet. */
s32 vorl_ringbuffer_dequeue(vorl_ringbuffer_t* queue, void** data);
s32 vorl_ringbuffer_dequeue_peek(vorl_ringbuffer_t* queue, void** data);
/* Pointers in the ring, handed out or not; the ring must have been created. */
static inline u32 vorl_ringbuffer_count(const vorl_ringbuffer_t* queue) {
    return (queue->queue_size + queue->end - queue->start) % queue->queue_size;
}

#endif /* SOURCE_COMMON_VORL_RINGBUFFER_H */
