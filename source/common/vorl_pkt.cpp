// Packet pools and packet records.
#include "source/common/vorl_pkt.h"

#include "source/common/vorl_crc16.h"
#include "source/common/vorl_log.h"

namespace {

// Level 0 takes requests up to the block size; take_pkt asks for data_size + 336, so 1500 data
// bytes ask for exactly 1836 and fit, while 1501 maps to -1 and the allocation fails.
s32 pkt_size_to_index(s32 size) { return size >= 0 && size <= VORL_PKT_BLOCK_SIZE ? 0 : -1; }

vorl_pkt_t* take_pkt(vorl_pkt_pool_t* pool, s32 data_size, u32 line) {
    // The request size only picks the level: 100 data bytes ask for 436, which maps to level 0 and
    // gets a whole 1836-byte block.
    auto* pkt = static_cast<vorl_pkt_t*>(mem_pool_alloc(pool, static_cast<u32>(data_size) + VORL_PKT_FIXED_SIZE));
    if (!pkt) return nullptr;
    mem_pool_zero(pkt, VORL_PKT_FIXED_SIZE);  // the data bytes are left as they are
    // Set after the zeroing, which also cleared data_len, the magic number and the reference
    // count.
    pkt->data_len = static_cast<u32>(data_size);
    pkt->magic_num = VORL_PKT_MAGIC;
    pkt->line = line;
    return pkt;
}

}  // namespace

s32 pkt_init_pool(vorl_pkt_pool_t* pool, s32 pool_size) {
    if (!pool || pool_size < 0) return VORL_EPARAM;
    s32 ret = vorl_init_mem_pool(pool, 1, pkt_size_to_index);
    if (ret != VORL_OK) return ret;
    return vorl_init_memory(pool, VORL_PKT_BLOCK_SIZE, pool_size ? static_cast<u32>(pool_size) : VORL_PKT_POOL_DEFAULT);
}

s32 pkt_increase_pool(vorl_pkt_pool_t* pool, s32 size) {
    if (!pool || size < 0) return VORL_EPARAM;
    return vorl_increase_memory(pool, VORL_PKT_BLOCK_SIZE, static_cast<u32>(size));
}

s32 pkt_decrease_pool(vorl_pkt_pool_t* pool, s32 size) {
    if (!pool || size < 0) return VORL_EPARAM;
    return vorl_decrease_memory(pool, VORL_PKT_BLOCK_SIZE, static_cast<u32>(size));
}

extern "C" s32 vorl_increase_pkt_pool(vorl_pkt_pool_t* pool, s32 size) { return pkt_increase_pool(pool, size); }

extern "C" s32 vorl_decrease_pkt_pool(vorl_pkt_pool_t* pool, s32 size) { return pkt_decrease_pool(pool, size); }

vorl_pkt_t* vorl_alloc_pkt(vorl_pkt_pool_t* pool, s32 data_size) {
    if (!pool || data_size <= 0) return nullptr;
    // Sizes over 1500 skip the pool and log the same warning as an exhausted pool.
    vorl_pkt_t* pkt = data_size <= VORL_PKT_MAX_DATA ? take_pkt(pool, data_size, VORL_PKT_LINE_ALLOC) : nullptr;
    if (!pkt) VORL_LOG_WARNING(nullptr, -1, "allocate packet failed\n");
    return pkt;
}

s32 vorl_alloc_pkts(vorl_pkt_pool_t* pool, s32 num, s32 data_size, vorl_pkt_t** pkts) {
    if (!pool || !pkts || num <= 0 || data_size <= 0) return VORL_EPARAM;
    for (s32 i = 0; i < num; ++i) {
        pkts[i] = take_pkt(pool, data_size, VORL_PKT_LINE_ALLOC_MANY);
        // A failure frees the packets taken so far, last first; their pointers stay in pkts and
        // must not be used.
        if (pkts[i]) continue;
        while (i-- > 0) vorl_free_pkt(pkts[i]);
        return VORL_ENOMEMORY;
    }
    return VORL_OK;
}

// The site marker becomes the single-allocation one, whatever the packet first came from.
void vorl_pkt_renew(vorl_pkt_t* pkt) {
    u32 data_len = pkt->data_len;
    mem_pool_zero(pkt, VORL_PKT_FIXED_SIZE);
    pkt->data_len = data_len;
    pkt->magic_num = VORL_PKT_MAGIC;
    pkt->line = VORL_PKT_LINE_ALLOC;
}

// Passing the level's block size rather than data_len makes the size check in mem_pool_free pass
// for any packet.
s32 vorl_free_pkt(vorl_pkt_t* pkt) {
    if (!pkt) return VORL_EPARAM;
    // data_len + the fixed part never exceeds the block, so the packet is not read before
    // the pool has recognised it as one of its blocks.
    return mem_pool_free(pkt, VORL_PKT_BLOCK_SIZE);
}

s32 vorl_free_pkts(vorl_pkt_t** pkts, s32 num) {
    if (!pkts || num <= 0) return VORL_EPARAM;
    for (s32 i = 0; i < num; ++i) {
        // Null entries are skipped and each return's result is ignored, so VORL_OK comes back even
        // when a pointer was refused.
        if (pkts[i]) vorl_free_pkt(pkts[i]);
    }
    return VORL_OK;
}

s32 vorl_pkt_csum(const vorl_pkt_t* pkt) {
    if (!pkt) return 0;
    u16 crc = VORL_CRC16_INIT;
    if (pkt->pkt.d && pkt->pkt.len > 0) crc = vorl_crc16_update(crc, pkt->pkt.d, static_cast<size_t>(pkt->pkt.len));
    // The high half set keeps a packet's value nonzero, unlike the 0 for null; an empty window
    // gives the CRC's initial value.
    return static_cast<s32>(0xFFFF0000u | crc);
}
