/*
 * vorl_pkt.h - the packet record: a fixed part followed by up to 1500 data bytes, in
 * one block of a packet pool. Each layer keeps its own window on the same bytes, so a
 * layer strips or adds its header by moving its window instead of copying.
 *
 * Reference count: the allocator leaves `ref` at 0; the creator sets it to 1 before
 * handing the packet on; a holder that keeps it takes one more with an atomic
 * increment; whoever drops it to 0 returns it with vorl_free_pkt.
 */
#ifndef SOURCE_COMMON_VORL_PKT_H
#define SOURCE_COMMON_VORL_PKT_H

#include "source/common/vorl_list.h"
#include "source/common/vorl_mem_pool.h"
#include "source/os/vorl_netaddr.h"
#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

#define VORL_PKT_MAGIC 0x04030201u
#define VORL_PKT_MAX_DATA 1500
#define VORL_PKT_FIXED_SIZE 336
#define VORL_PKT_BLOCK_SIZE (VORL_PKT_FIXED_SIZE + VORL_PKT_MAX_DATA) /* 1836 */
#define VORL_PKT_POOL_DEFAULT 42000 /* limit of a pool set up with size 0 */

/* Allocation site markers written into `line`. */
#define VORL_PKT_LINE_ALLOC 70
#define VORL_PKT_LINE_ALLOC_MANY 93

/* Where a packet came from (`pkt_source`); 1..8 are the hook points. */
enum {
    PKT_FROM_NET = 9,
    PKT_FROM_VORL_MEDIA = 10,
    PKT_FROM_APP = 11,
    PKT_FROM_FILE = 12,
    PKT_FROM_FEC = 13,
};

/* Packet flags. */
enum {
    PKT_LOW_PRI_DATA = 1,
    PKT_MIDDLE_PRI_DATA = 2,
    PKT_HIGH_PRI_DATA = 4,
    PKT_FB_MSG = 8,
    PKT_KPALIVE_MSG = 16,
    PKT_FB_NONCOMPOUND = 32,
    PKT_RTX_DATA = 64,
    PKT_FEC_DATA = 128,
    /* A received RTP packet one packetizer implementation hands to the next one after it
     * decrypted it and offered it to the raw-packet callback: neither happens again. */
    PKT_RECV_CLEAR = 256,
    /* A received packet the hooks of point 3 have seen already (the real-time packetizer
     * runs them before the raw callback, the others after their choice, the chain before
     * the media stage): they do not see it again. */
    PKT_RECV_HOOKED = 512,
    /* A packet to send that the hooks of point 7 have seen already (the chain runs them
     * before the packetizer, the packetizers again on what they send). */
    PKT_SEND_HOOKED = 1024,
};

/* One layer's window on the packet's bytes. */
typedef struct vorl_pkt_layer_info {
    u8* d;    /* first byte this layer sees */
    s32 len;  /* bytes it sees */
    u32 intv; /* interval in microseconds kept by the layer */
    u64 ts;   /* time stamp in microseconds of the library's clock */
} vorl_pkt_layer_info_t;

typedef struct vorl_pkt_media_ext {
    u32 media_type;
    u32 aux_media_type[2];
    u32 aux_data_offset[2];
    u32 src_id;
    u64 packet_id;
    u64 ts;
} vorl_pkt_media_ext_t;

typedef struct vorl_pkt {
    u32 magic_num;
    u32 line;
    vorl_list_t node; /* lets a module keep packets on its own lists */
    vorl_pkt_layer_info_t trans;
    vorl_pkt_layer_info_t adapter;
    vorl_pkt_layer_info_t pkt;
    vorl_pkt_layer_info_t media;
    vorl_pkt_media_ext_t media_ext;
    u32 pkt_source;
    u32 flags;
    vorl_netaddr_t* local;
    vorl_netaddr_t* remote;
    vorl_netaddr_t recv_remote;
    vorl_atomic_t ref;
    u32 data_offset; /* where the layers' bytes start within data */
    u32 data_len;    /* data bytes the packet was allocated with */
    alignas(8) u8 data[];
} vorl_pkt_t;

#ifdef __cplusplus
static_assert(sizeof(vorl_pkt_t) == VORL_PKT_FIXED_SIZE, "packet fixed part");
static_assert(offsetof(vorl_pkt_t, data) == VORL_PKT_FIXED_SIZE, "packet data follows the fixed part");
#endif

typedef vorl_mem_pool_t vorl_pkt_pool_t;

/* Bytes of the data area from `view` to its end: what an in-place editor may grow the
 * view to; 0 when the view does not lie in the packet. */
static inline s32 vorl_pkt_room(const vorl_pkt_t* pkt, const vorl_pkt_layer_info_t* view) {
    if (!pkt || !view || view->d < pkt->data || view->d > pkt->data + VORL_PKT_MAX_DATA) return 0;
    return VORL_PKT_MAX_DATA - (s32)(view->d - pkt->data);
}

/* Sets up a one-level packet pool with a limit of `pool_size` blocks (42000 for 0),
 * raised to whole units (4200 -> 4202). */
s32 pkt_init_pool(vorl_pkt_pool_t* pool, s32 pool_size);
/* Raise / lower the limit by `size` blocks; VORL_EPARAM for a null pool or size <= 0. */
s32 pkt_increase_pool(vorl_pkt_pool_t* pool, s32 size);
s32 pkt_decrease_pool(vorl_pkt_pool_t* pool, s32 size);

VORL_EXTERN_C_BEGIN
VORL_API s32 vorl_increase_pkt_pool(vorl_pkt_pool_t* pool, s32 size);
VORL_API s32 vorl_decrease_pkt_pool(vorl_pkt_pool_t* pool, s32 size);
VORL_EXTERN_C_END

/* One packet of `data_size` (1..1500) data bytes with its fixed part zeroed, or null;
 * a failed allocation logs "allocate packet failed". */
vorl_pkt_t* vorl_alloc_pkt(vorl_pkt_pool_t* pool, s32 data_size);
/* All or nothing: `num` packets into `pkts`, or VORL_ENOMEMORY with none kept. */
s32 vorl_alloc_pkts(vorl_pkt_pool_t* pool, s32 num, s32 data_size, vorl_pkt_t** pkts);
/* Makes a packet its only holder keeps for another use look as one fresh from the pool:
 * the fixed part zeroed (reference count 0), data_len and the magic number kept. */
void vorl_pkt_renew(vorl_pkt_t* pkt);
/* Returns the packet to its pool (the pool does not look at `ref`). */
s32 vorl_free_pkt(vorl_pkt_t* pkt);
s32 vorl_free_pkts(vorl_pkt_t** pkts, s32 num);
/* Drops one reference; the holder of the last returns the packet. Null is ignored. The
 * only holder left frees it without the locked decrement: no one else holds it, so no one
 * else can change the count. */
static inline void vorl_pkt_put(vorl_pkt_t* pkt) {
    if (pkt && (vorl_atomic_read(&pkt->ref) == 1 || vorl_atomic_dec(&pkt->ref) == 0)) vorl_free_pkt(pkt);
}
/* CRC-16/MODBUS of the packetizer window in the low 16 bits, all ones above; 0 for a
 * null packet. */
s32 vorl_pkt_csum(const vorl_pkt_t* pkt);

#endif /* SOURCE_COMMON_VORL_PKT_H */
