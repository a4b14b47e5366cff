// The application-layer FEC receiver: copies of source packets and the repair packets,
// grouped into blocks; a block with k usable symbols gives back its lost sources.
//
// Every repair packet is checked against its own length and against the block it names
// before any of it is kept: a peer's contradicting or oversized header must never index
// past the block's 256 entries or read past the packet.
#include <string.h>

#include <algorithm>
#include <new>

#include "source/alfec/rtp_alfec.h"
#include "source/alfec/rtp_alfec_log.h"
#include "source/os/vorl_clock.h"

namespace {

// Packets added to the pool when the receiver starts and taken back when it stops; the two calls
// must use the same count.
constexpr s32 kPoolGrowth = 8192;
constexpr u64 kStopAfterUs = 120000000;  // no repair packet for 120 s
// How far, in ms either way, a source's arrival may lie from the arrival of its block's first
// repair; a copy further off is kept out of the block.
constexpr s64 kNearMs = 9999;
// Header-extension element ids: a copy carrying element 99 is refused, and so is one carrying
// element 100 with data.
constexpr u8 kRedElement = 99;
constexpr u8 kRtxElement = 100;

// The layout of a repair packet, read once and checked.
struct repair_view {
    u16 sn;
    u32 timestamp;
    u8 pt;
    bool has_element;
    u32 block_id;
    u16 encode_delay;
    zavfec_type_t fec_type;
    // n_r is the block's repair count m, index this repair's place among them (0..n_r-1), sn_base
    // the first source sn, and pkt_span the number of sequence numbers the block spans.
    u8 n_r;
    u8 index;
    u16 sn_base;
    u8 bml;
    u16 pkt_span;
    u8 mask[8];
    // The length repair starts here; fec_len runs from it to the end of the packet.
    s32 fec_offset;  // of the length-repair field
    s32 fec_len;     // length repair and payload repair
};

// Where the RTP header (with CSRCs and extension) ends, or -1 when it does not fit the
// packet. The extension's length is an unsigned count of words.
s32 rtp_header_end(const u8* d, s32 len, s32* ext_start, s32* ext_len, u16* profile) {
    // The fixed 12 bytes plus 4 per CSRC from the low nibble of the first byte: d[0] = 0x92 gives
    // 2 CSRCs and an offset of 20.
    if (len < ALFEC_RTP_HEADER) return -1;
    s32 offset = ALFEC_RTP_HEADER + 4 * (d[0] & 0x0F);
    *ext_start = -1;
    *ext_len = 0;
    // The extension bit: a 4-byte header (profile, then the length in 32-bit words) and that many
    // words of data, each checked against len before the offset moves on.
    if (d[0] & 0x10) {
        if (offset + ALFEC_EXT_HEADER > len) return -1;
        *profile = alfec_get16(d + offset);
        // Widened to s32 before multiplying, so even 65535 words (262140 bytes) cannot overflow;
        // the check below then refuses it.
        const s32 bytes = 4 * static_cast<s32>(alfec_get16(d + offset + 2));
        offset += ALFEC_EXT_HEADER;
        if (offset + bytes > len) return -1;
        *ext_start = offset;
        *ext_len = bytes;
        offset += bytes;
    }
    return offset;
}

// Only the low 32 bits of the ms time are compared, as a signed difference, so the u32 start_ms
// may wrap: start_ms 0xFFFFFFF0 and a packet time whose low bits are 0x10 differ by 32 and count
// as near.
bool slot_near(u32 start_ms, u64 pkt_ms) {
    const s64 diff = static_cast<s32>(static_cast<u32>(pkt_ms) - start_ms);
    return diff <= kNearMs && diff >= -kNearMs;
}

// The packet's receive time in µs, or the current time when the packet carries none (0).
u64 packet_us(const vorl_pkt_t* pkt) { return pkt->pkt.ts ? pkt->pkt.ts : vorl_current_ts_us(); }

}  // namespace

rtp_alfec_decoder::rtp_alfec_decoder(s32 channel_id, vorl_pkt_pool_t* pool, const log_level_t* level)
    : channel(channel_id), pkt_pool(pool), log_level(level) {
    // The block slots themselves are not made here; start() makes them.
    repair_cache.size = ALFEC_BLOCK_SLOTS;
    source_cache.size = ALFEC_SOURCE_SLOTS;
    // -1 marks each source slot as linked to no block.
    for (src_pkt& slot : source_cache.cache) slot.block_id = -1;
}

rtp_alfec_decoder::~rtp_alfec_decoder() {
    // reset() releases every copy and repair reference; stop() then gives the pool back only when
    // the receiver is running. The codec goes last.
    reset();
    stop();
    zavfec_destroy(id);
}

s32 rtp_alfec_decoder::start() {
    if (started) return VORL_OK;
    // Made on the first start and kept across stop(); each slot's block_id is its index, which
    // clear_fec_block keeps and source slots refer to.
    if (!repair_cache.cache) {
        repair_cache.cache.reset(new (std::nothrow) fec_pkt_block[ALFEC_BLOCK_SLOTS]());
        // started stays false, so decode() consumes the repair and the next repair tries again.
        if (!repair_cache.cache) return VORL_ENOMEMORY;
        for (s32 b = 0; b < ALFEC_BLOCK_SLOTS; ++b) repair_cache.cache[b].block_id = b;
    }
    ALFEC_R_INFO(this, -1, -1, "start\n");
    VORL_LOG_STATE_FEC(log_level, channel, "FEC-R%ld: start\n", static_cast<long>(channel));
    ++start_count;
    started = true;
    overwrite_block_count = 0;
    recover_src_pkts = 0;
    max_delay_hit = 0;
    last_ssrc = 0;
    last_fec_pkt_us = vorl_current_ts_us();  // the 120 s run from now until a repair says otherwise
    // Room for the copies and rebuilt packets; stop() takes the same count back.
    if (pkt_pool) vorl_increase_pkt_pool(pkt_pool, kPoolGrowth);
    return VORL_OK;
}

s32 rtp_alfec_decoder::stop() {
    if (!started) return VORL_OK;
    VORL_LOG_INFO(log_level, channel, "FEC-R%ld: stop\n", static_cast<long>(channel));
    VORL_LOG_STATE_FEC(log_level, channel, "FEC-R%ld: stop\n", static_cast<long>(channel));
    // Every copy and repair reference goes back to the pool before the pool is shrunk.
    reset();
    started = false;
    overwrite_block_count = 0;
    recover_src_pkts = 0;
    max_delay_hit = 0;
    if (pkt_pool) vorl_decrease_pkt_pool(pkt_pool, kPoolGrowth);
    return VORL_OK;
}

// Empties every source slot, releasing its copy, then clears every block slot once they exist;
// start(), started, last_ssrc and the dropped counters are left as they are.
s32 rtp_alfec_decoder::reset() {
    for (src_pkt& slot : source_cache.cache) {
        vorl_pkt_put(slot.pkt);
        slot = src_pkt{0, 0, 0, -1, nullptr};
    }
    source_cache.num = 0;
    // Guarded because the block slots exist only after the first start().
    for (s32 b = 0; repair_cache.cache && b < ALFEC_BLOCK_SLOTS; ++b) clear_fec_block(&repair_cache.cache[b]);
    repair_cache.num = 0;
    // clear_fec_block already keeps block_id; this restores each slot's index all the same.
    for (s32 b = 0; repair_cache.cache && b < ALFEC_BLOCK_SLOTS; ++b) repair_cache.cache[b].block_id = b;
    overwrite_block_count = 0;
    recover_src_pkts = 0;
    max_delay_hit = 0;
    return VORL_OK;
}

s32 rtp_alfec_decoder::get_recv_fec_state(vorl_recv_fec_status_t* status) {
    if (!status) return VORL_EPARAM;
    // Only whether the receiver runs and the largest decode delay in ms seen since it started.
    status->is_started = started ? 1 : 0;
    status->max_decode_delay = max_delay_hit;
    return VORL_OK;
}

void rtp_alfec_decoder::dump() {
    vorl_print("\t\tstart=%d\n", started ? 1 : 0);
    vorl_print("\t\ttype=%d start_count=%u last_fec_pkt_us=%llu\n", static_cast<int>(type), start_count,
               static_cast<unsigned long long>(last_fec_pkt_us));
    vorl_print("\t\tmaxDelayHit=%u\n", max_delay_hit);
    vorl_print("\t\tover_write block count :%hu\n", overwrite_block_count);
    vorl_print("\t\trecover source packets :%u\n", recover_src_pkts);
    vorl_print("\t\tdropped fec packets :%u %u %u %u %u failed blocks :%u\n", dropped[ALFEC_DROP_SHORT],
               dropped[ALFEC_DROP_ELEMENT], dropped[ALFEC_DROP_TIMESTAMP], dropped[ALFEC_DROP_HEADER],
               dropped[ALFEC_DROP_CONTRADICTS], failed_blocks);
}

bool rtp_alfec_decoder::block_covers(const fec_pkt_block* block, u16 sn) const {
    // The 16-bit difference wraps, so a span across 65535 still works: start 65530, spans 10 and
    // sn 3 give (3 - 65530) mod 65536 = 9 < 10, covered.
    return block->spans != 0 && static_cast<u16>(sn - block->start_src_sn) < block->spans;
}

bool rtp_alfec_decoder::block_protects(const fec_pkt_block* block, u16 pos) const {
    if (pos >= block->spans) return false;
    // Without a mask every position of the span is protected.
    if (block->bml == 0) return true;
    if (pos >= block->bml * 32) return false;
    // Mask bits are read most significant first: pos 9 is bit 6 (0x40) of mask[1].
    return (block->mask[pos / 8] >> (7 - pos % 8)) & 1;
}

s32 rtp_alfec_decoder::get_blockid_by_src_sn(u16 sn) {
    // A scan of all 32 slots, first match wins; a recovered block keeps its span, so it still
    // matches.
    for (s32 b = 0; repair_cache.cache && b < ALFEC_BLOCK_SLOTS; ++b) {
        if (block_covers(&repair_cache.cache[b], sn)) return b;
    }
    return -1;
}

s32 rtp_alfec_decoder::drop_repair(alfec_drop_reason reason) {
    // Returns VORL_HK_DROP so every caller can return the drop directly and the repair stays
    // consumed.
    ++dropped[reason];
    ALFEC_R_STATE(this, -1, -1, "drop fec (malformed, reason=%d)\n", static_cast<int>(reason));
    return VORL_HK_DROP;
}

// Order matters: length checks, then the start on a repair or the 120 s timeout on a source, then
// the SSRC check, and only then caching.
s32 rtp_alfec_decoder::decode(vorl_pkt_t* pkt, vorl_list_t* recovered) {
    if (!pkt || !recovered || !pkt->pkt.d || pkt->pkt.len < 2) return VORL_OK;
    const u8* d = pkt->pkt.d;
    // A repair is recognised by payload type 124 in the second byte with the marker bit masked
    // off.
    const bool repair = (d[1] & 0x7F) == ALFEC_PT;
    if (pkt->pkt.len < ALFEC_RTP_HEADER || pkt->pkt.len > VORL_PKT_MAX_DATA) {
        // Not a packet this decoder can read: a repair is consumed, a source passed on.
        return repair ? drop_repair(ALFEC_DROP_SHORT) : VORL_OK;
    }
    const u64 pkt_us = packet_us(pkt);
    // A source while stopped passes untouched; only a repair starts the receiver.
    if (!started) {
        if (!repair) return VORL_OK;
        if (start() != VORL_OK) return VORL_HK_DROP;  // no room for blocks: the repair is consumed
        last_fec_pkt_us = pkt_us;
    } else if (repair) {
        last_fec_pkt_us = pkt_us;
    } else if (pkt_us > last_fec_pkt_us && pkt_us - last_fec_pkt_us > kStopAfterUs) {
        VORL_LOG_INFO(log_level, channel, "FEC-R%ld: timeout(from %llu to %llu us) to stop\n", static_cast<long>(channel),
                      static_cast<unsigned long long>(last_fec_pkt_us), static_cast<unsigned long long>(pkt_us));
        VORL_LOG_STATE_FEC(log_level, channel, "FEC-R%ld: timeout(from %llu to %llu us) to stop\n",
                           static_cast<long>(channel), static_cast<unsigned long long>(last_fec_pkt_us),
                           static_cast<unsigned long long>(pkt_us));
        stop();
        return VORL_OK;
    }
    const u32 ssrc = alfec_get32(d + 8);
    const u16 sn = alfec_get16(d + 2);
    // A new SSRC empties every slot and block so sequence numbers of two streams never mix;
    // last_src_sn restarts at this packet's sn.
    if (ssrc != last_ssrc) {
        ALFEC_R_STATE(this, -1, -1, "reset (ssrc changed)\n");
        reset();
        last_ssrc = ssrc;
        last_src_sn = sn;
    }
    // The codec assumed for repairs without element 105.
    if (type == 0) type = ZAVFEC_VRS;
    if (repair) {
        // Consumed whatever cache_repair_pkt decides, including a refusal.
        cache_repair_pkt(pkt, recovered);
        return VORL_HK_DROP;
    }
    cache_source_pkt(pkt, recovered);
    // The newest sn seen, which cache_source_pkt uses to tell a late source from a new one.
    if (alfec_sn_newer(sn, last_src_sn)) last_src_sn = sn;
    return VORL_OK;
}

// Makes the block's or slot's own copy of a source in a full-size pool packet, after checking the
// extension.
s32 rtp_alfec_decoder::clone_and_drop_rtx(vorl_pkt_t* pkt, vorl_pkt_t** out) {
    const u8* d = pkt->pkt.d;
    const s32 len = pkt->pkt.len;
    if (len < ALFEC_RTP_HEADER || len > VORL_PKT_MAX_DATA) return VORL_EPARAM;
    s32 ext_start = -1;
    s32 ext_len = 0;
    u16 profile = 0;
    if (rtp_header_end(d, len, &ext_start, &ext_len, &profile) < 0) return VORL_EPARAM;
    // Elements are walked as id byte, length byte, data; an element 100 of zero length ends the
    // walk and the copy is made.
    if (ext_start >= 0 && profile == 0x1000) {
        for (s32 at = ext_start; at + 2 <= ext_start + ext_len;) {
            const u8 element = d[at];
            const u8 element_len = d[at + 1];
            if (element == kRedElement) return VORL_ENOTSUPP;
            if (element == kRtxElement) {
                if (element_len != 0) return VORL_ENOTSUPP;
                break;
            }
            at += 2 + element_len;
        }
    }
    // A full-size buffer, so the length checked above always fits.
    vorl_pkt_t* copy = vorl_alloc_pkt(pkt_pool, VORL_PKT_MAX_DATA);
    if (!copy) return VORL_ENOMEMORY;
    memcpy(copy->data, d, static_cast<size_t>(len));
    // All three views point at the copy with the original's length; pkt.ts falls back to now so
    // the copy always has an arrival time for slot_near.
    copy->trans = {copy->data, len, pkt->trans.intv, pkt->trans.ts};
    copy->adapter = {copy->data, len, pkt->adapter.intv, pkt->adapter.ts};
    copy->pkt = {copy->data, len, pkt->pkt.intv, packet_us(pkt)};
    // One reference, owned by the slot or block that stores the copy.
    vorl_atomic_set(&copy->ref, 1);
    *out = copy;
    return VORL_OK;
}

// Hands the slot's copy to the block without a new reference; the slot keeps sn and status and
// takes the block's id, so clear_fec_block can find and reset it later.
void rtp_alfec_decoder::move_into_block(fec_pkt_block* block, src_pkt* slot, u16 pos) {
    block->src_pkts[pos] = slot->pkt;
    slot->pkt = nullptr;
    slot->block_id = block->block_id;
    // source_cache.num counts copies held in slots, so a copy moving into a block leaves that
    // count.
    --source_cache.num;
    ++block->avail_src_num;
    ALFEC_R_STATE(this, block->block_id, block->start_fec_sn, "add src to block (sn=%u len=%ld cnt=%d)\n", slot->sn,
                  static_cast<long>(block->src_pkts[pos]->pkt.len), block->avail_src_num);
}

// -2 when the block is free, spanless or recovered; -1 when sn is unprotected or its arrival is
// not near the block's (the caller then caches it in its slot); 0 when the block has the source.
s32 rtp_alfec_decoder::add_source_to_fec(s32 b, u16 sn, vorl_pkt_t* pkt) {
    fec_pkt_block* block = &repair_cache.cache[b];
    if (block->timestamp == 0 || block->spans == 0 || block->recovered) return -2;
    const u16 pos = static_cast<u16>(sn - block->start_src_sn);
    if (!block_protects(block, pos)) return -1;
    const u64 pkt_ms = packet_us(pkt) / 1000;
    if (!slot_near(block->start_ms, pkt_ms)) {
        ALFEC_R_STATE(this, b, block->start_fec_sn,
                      "isolate src from block (ms not match. sn=%u len=%ld ms=%llu block_ms=%lu)\n", sn,
                      static_cast<long>(pkt->pkt.len), static_cast<unsigned long long>(pkt_ms),
                      static_cast<unsigned long>(block->start_ms));
        return -1;
    }
    // Already in the block: a duplicate counts as taken.
    if (block->src_pkts[pos]) return 0;
    vorl_pkt_t* copy = nullptr;
    // A refused copy still returns 0, so the packet is not cached in its slot either and
    // try_decode still runs.
    if (clone_and_drop_rtx(pkt, &copy) != VORL_OK) return 0;
    block->src_pkts[pos] = copy;
    ++block->avail_src_num;
    ALFEC_R_STATE(this, b, block->start_fec_sn, "add src to block (sn=%u len=%ld cnt=%d)\n", sn,
                  static_cast<long>(copy->pkt.len), block->avail_src_num);
    return 0;
}

// First the block through the slot's link or a scan; otherwise a copy is kept in the slot at sn %
// 1024 until a repair links it.
s32 rtp_alfec_decoder::cache_source_pkt(vorl_pkt_t* pkt, vorl_list_t* list) {
    const u8* d = pkt->pkt.d;
    const u16 sn = alfec_get16(d + 2);
    const u32 ts = alfec_get32(d + 4);
    const u64 pkt_ms = packet_us(pkt) / 1000;
    // 1024 slots: sn 1025 and sn 1 share slot 1.
    src_pkt* slot = &source_cache.cache[sn % ALFEC_SOURCE_SLOTS];

    s32 b = -1;
    // An unlinked slot: only a source not newer than last_src_sn, a late one, scans the blocks; a
    // newer one is cached and linked when its block's first repair arrives.
    if (slot->block_id == -1) {
        if (!alfec_sn_newer(sn, last_src_sn)) b = get_blockid_by_src_sn(sn);  // a late packet
    } else if (block_covers(&repair_cache.cache[slot->block_id], sn)) {
        b = slot->block_id;
    } else {
        b = get_blockid_by_src_sn(sn);
    }
    ALFEC_R_STATE(this, b, -1, "receive src (sn=%u slot=%u ts=%lu len=%d csum=%u ms=%llu)\n", sn,
                  static_cast<unsigned>(sn % ALFEC_SOURCE_SLOTS), static_cast<unsigned long>(ts), pkt->pkt.len,
                  static_cast<unsigned>(vorl_fec_log_csum(pkt)), static_cast<unsigned long long>(pkt_ms));
    if (b >= 0) {
        fec_pkt_block* block = &repair_cache.cache[b];
        if (block->recovered) {
            ALFEC_R_STATE(this, b, block->start_fec_sn, "ignore src (recovered block)\n");
            return VORL_OK;
        }
        // On 0 the block holds the source and the slot is skipped; on -1 or -2 the packet falls
        // through to the slot.
        if (add_source_to_fec(b, sn, pkt) == 0) return try_decode(b, list);
    }

    // The slot holds a copy of its own, not one already moved into a block.
    const bool holds_copy = slot->status != 0 && slot->pkt != nullptr;
    if (holds_copy && slot->sn == sn && slot->timestamp == ts) return VORL_OK;  // a duplicate
    if (holds_copy) {
        ALFEC_R_STATE(this, -1, -1, "src slot conflict!! (sn=%u cached=%u)\n", sn, slot->sn);
        // A conflict keeps the cached copy unless the arriving sn is newer: cached 2000 and
        // arriving 976 share slot 976, and 976 is ignored.
        if (!alfec_sn_newer(sn, slot->sn)) {
            ALFEC_R_STATE(this, -1, -1, "ignore src\n");
            return VORL_OK;
        }
    }
    vorl_pkt_t* copy = nullptr;
    // Without a copy nothing is cached; the source itself still goes on, so the result is VORL_OK.
    if (clone_and_drop_rtx(pkt, &copy) != VORL_OK) return VORL_OK;
    if (holds_copy) {
        ALFEC_R_STATE(this, -1, -1, "overwrite src slot\n");
        vorl_pkt_put(slot->pkt);
        --source_cache.num;
    }
    ALFEC_R_STATE(this, -1, -1, "cache src\n");
    *slot = src_pkt{1, sn, ts, -1, copy};
    ++source_cache.num;
    // A slot that held no copy is done here: any linked or covering block was already tried above.
    if (!holds_copy) return VORL_OK;

    // The slot held an older packet, so no link could name this one: look for its block.
    for (s32 i = 0; i < ALFEC_BLOCK_SLOTS; ++i) {
        fec_pkt_block* block = &repair_cache.cache[i];
        if (!block_covers(block, sn)) continue;
        if (block->recovered) {
            ALFEC_R_STATE(this, i, block->start_fec_sn, "ignore src (recovered block)\n");
            return VORL_OK;
        }
        const u16 pos = static_cast<u16>(sn - block->start_src_sn);
        // The first covering block decides; a copy whose arrival is far from it stays in the slot.
        if (!slot_near(block->start_ms, pkt_ms)) {
            ALFEC_R_STATE(this, i, block->start_fec_sn,
                          "isolate src from block (ms not match. sn=%u len=%ld ms=%llu block_ms=%lu)\n", sn,
                          static_cast<long>(copy->pkt.len), static_cast<unsigned long long>(pkt_ms),
                          static_cast<unsigned long>(block->start_ms));
            return VORL_OK;
        }
        // An unprotected position, or one the block already has, leaves the copy in the slot.
        if (!block_protects(block, pos) || block->src_pkts[pos]) return VORL_OK;
        move_into_block(block, slot, pos);
        return try_decode(i, list);
    }
    return VORL_OK;
}

// Reads and checks the repair into a repair_view, picks a block slot, joins the block of the same
// timestamp or replaces the slot's block, then keeps a reference and tries to decode.
s32 rtp_alfec_decoder::cache_repair_pkt(vorl_pkt_t* pkt, vorl_list_t* list) {
    const u8* d = pkt->pkt.d;
    const s32 len = pkt->pkt.len;
    repair_view v{};
    v.sn = alfec_get16(d + 2);
    v.timestamp = alfec_get32(d + 4);
    v.pt = d[1] & 0x7F;
    // The decoder's current codec unless element 105 names another.
    v.fec_type = type;

    s32 ext_start = -1;
    s32 ext_len = 0;
    u16 profile = 0;
    const s32 header_end = rtp_header_end(d, len, &ext_start, &ext_len, &profile);
    if (header_end < 0) return drop_repair(ALFEC_DROP_SHORT);
    // Element 105's data: version at its first byte, codec type at the second, block id at bytes
    // 2-5 and encode delay at bytes 6-7.
    for (s32 at = ext_start; ext_start >= 0 && at + 2 <= ext_start + ext_len;) {
        const u8 element = d[at];
        const u8 element_len = d[at + 1];
        // An element that runs past the extension ends the walk, as if there were no element 105.
        if (at + 2 + element_len > ext_start + ext_len) break;  // not an element list: no element 105
        if (element == ALFEC_EXT_ID) {
            if (element_len != ALFEC_ELEMENT_LEN) return drop_repair(ALFEC_DROP_ELEMENT);
            v.has_element = true;
            v.fec_type = static_cast<zavfec_type_t>(d[at + 3]);
            v.block_id = alfec_get32(d + at + 4);
            v.encode_delay = alfec_get16(d + at + 8);
            break;
        }
        at += 2 + element_len;
    }
    // Only this codec can rebuild a block; another type would never decode.
    if (v.fec_type != ZAVFEC_VRS) return drop_repair(ALFEC_DROP_ELEMENT);
    // A timestamp of 0 would look like a free block slot.
    if (v.timestamp == 0) return drop_repair(ALFEC_DROP_TIMESTAMP);

    // The FEC header follows the RTP header and extension: n_r, i, sn_base (2), bml, a zero byte,
    // pkt_span (2), then bml mask words.
    const s32 fec = header_end;
    if (fec + ALFEC_FEC_HEADER > len) return drop_repair(ALFEC_DROP_SHORT);
    v.n_r = d[fec];
    v.index = d[fec + 1];
    v.sn_base = alfec_get16(d + fec + 2);
    v.bml = d[fec + 4];
    const u8 bml_zero = d[fec + 5];
    v.pkt_span = alfec_get16(d + fec + 6);
    // These ranges keep index below 256 and every position of the span inside the block's
    // 256-entry arrays.
    if (v.bml > 2 || bml_zero != 0 || v.n_r == 0 || v.index >= v.n_r || v.pkt_span == 0 ||
        v.pkt_span > ALFEC_MAX_SPAN) {
        return drop_repair(ALFEC_DROP_HEADER);
    }
    // With 3 extension words header_end is 12 + 4 + 12 = 28; with bml 1 the length repair starts
    // at 28 + 8 + 4 = 40.
    v.fec_offset = fec + ALFEC_FEC_HEADER + 4 * v.bml;
    // The length repair and at least an RTP header's worth of payload repair.
    if (v.fec_offset + 2 + ALFEC_RTP_HEADER > len) return drop_repair(ALFEC_DROP_SHORT);
    v.fec_len = len - v.fec_offset;
    // Without a mask every position of the span is a source: k = span and the last position is
    // span - 1.
    u16 k_count = v.pkt_span;
    u16 last_pos = static_cast<u16>(v.pkt_span - 1);
    if (v.bml > 0) {
        memcpy(v.mask, d + fec + ALFEC_FEC_HEADER, static_cast<size_t>(4 * v.bml));
        k_count = 0;
        // k counts the set bits and last_pos is the highest: bml 1, mask bytes A0 00 00 00 and
        // span 3 give positions 0 and 2, k 2, last_pos 2.
        for (s32 pos = 0; pos < 32 * v.bml; ++pos) {
            if (!((v.mask[pos / 8] >> (7 - pos % 8)) & 1)) continue;
            // A protected position outside the span contradicts the header.
            if (pos >= v.pkt_span) return drop_repair(ALFEC_DROP_HEADER);
            ++k_count;
            last_pos = static_cast<u16>(pos);
        }
        if (k_count == 0) return drop_repair(ALFEC_DROP_HEADER);
    }
    // The codec handles at most 255 symbols in all.
    if (k_count + v.n_r > ALFEC_MAX_SYMBOLS) return drop_repair(ALFEC_DROP_HEADER);

    s32 b;
    // With element 105 the slot is the block id mod 32; otherwise a mix of the two halves of the
    // RTP timestamp, mod 32.
    if (v.has_element) {
        b = static_cast<s32>(v.block_id % ALFEC_BLOCK_SLOTS);
    } else {
        const u32 t = v.timestamp;
        u32 h = (t & 0xFFFF) + 4;
        h = h ^ ((t >> 16) << 11) ^ (h << 16);
        h = h + (h >> 11);
        b = static_cast<s32>(h % ALFEC_BLOCK_SLOTS);
    }
    fec_pkt_block* block = &repair_cache.cache[b];
    const u64 pkt_ms = packet_us(pkt) / 1000;
    ALFEC_R_STATE(this, b, static_cast<u16>(v.sn - v.index),
                  "receive fec (fecTS=%lu fecSN=%u index=%u len=%d csum=%u ms=%llu)\n",
                  static_cast<unsigned long>(v.timestamp), v.sn, v.index, len,
                  static_cast<unsigned>(vorl_fec_log_csum(pkt)), static_cast<unsigned long long>(pkt_ms));
    if (v.has_element) {
        ALFEC_R_STATE(this, b, static_cast<u16>(v.sn - v.index), "fec ext (block=%lu delay=%u)\n",
                      static_cast<unsigned long>(v.block_id), v.encode_delay);
    }

    // Equal timestamps name the same block.
    if (block->timestamp == v.timestamp) {
        if (block->recovered) {
            ALFEC_R_STATE(this, b, block->start_fec_sn, "ignore fec (recovered block)\n");
            return VORL_OK;
        }
        // The same block must be described the same way by each of its repairs.
        if (v.n_r != block->m || v.sn_base != block->start_src_sn || v.pkt_span != block->spans ||
            v.bml != block->bml || (v.bml && memcmp(v.mask, block->mask, 4 * v.bml) != 0) ||
            static_cast<u16>(v.sn - block->start_fec_sn) != v.index || v.fec_type != block->fec_type) {
            return drop_repair(ALFEC_DROP_CONTRADICTS);
        }
        // One repair per index; a second one for an index already held is ignored and no reference
        // is taken.
        const fec_repair_entry& held = block->fec_pkts[v.index];
        if (held.pkt) {
            ALFEC_R_STATE(this, b, block->start_fec_sn, "already sn:%u received\n", v.sn);
            return VORL_OK;
        }
        // Repairs of one block are all as long as its longest source: compare with one held.
        for (u16 i = 0; i < block->m; ++i) {
            if (!block->fec_pkts[i].pkt) continue;
            if (block->fec_pkts[i].fec_data_len != static_cast<u32>(v.fec_len)) return drop_repair(ALFEC_DROP_CONTRADICTS);
            break;
        }
    } else {
        // Another, unfinished block in the slot gives way only to a newer timestamp by signed
        // 32-bit difference; a free or recovered slot is reused at once.
        if (block->timestamp != 0 && !block->recovered) {
            ALFEC_R_STATE(this, b, block->start_fec_sn, "block slot conflict!! (fecTS=%lu cached=%lu)\n",
                          static_cast<unsigned long>(v.timestamp), static_cast<unsigned long>(block->timestamp));
            // Cached 1000 and arriving 900 differ by -100: the older repair is ignored but still
            // consumed by decode().
            if (static_cast<s32>(v.timestamp - block->timestamp) <= 0) {
                ALFEC_R_STATE(this, b, block->start_fec_sn, "ignore fec (old block)\n");
                return VORL_OK;
            }
            const s32 bk = block->k;
            const s32 bm = block->m;
            ALFEC_R_STATE(this, b, block->start_fec_sn,
                          "overwrite block slot (k=%u m=%u sn=%u snEnd=%u availK=%d availM=%d lossRate1=%d "
                          "lossRate2=%d)\n",
                          block->k, block->m, block->start_src_sn, block->end_src_sn, block->avail_src_num,
                          block->avail_fec_num, bk ? (bk - block->avail_src_num) * 100 / bk : 0,
                          bk + bm ? (bk + bm - block->avail_src_num - block->avail_fec_num) * 100 / (bk + bm) : 0);
            ++overwrite_block_count;
        }
        // clear_fec_block releases the old block's copies and repairs and leaves num one lower
        // when that block was open, so num keeps counting open blocks.
        clear_fec_block(block);
        ++repair_cache.num;
        block->recovered = false;
        block->pt = v.pt;
        block->fec_type = v.fec_type;
        block->start_ms = static_cast<u32>(pkt_ms);
        // The block's first repair sn: sn 5003 with index 3 gives 5000.
        block->start_fec_sn = static_cast<u16>(v.sn - v.index);
        block->timestamp = v.timestamp;
        block->encode_delay = v.encode_delay;
        block->m = v.n_r;
        block->start_src_sn = v.sn_base;
        block->spans = v.pkt_span;
        block->bml = v.bml;
        memcpy(block->mask, v.mask, sizeof block->mask);
        block->k = k_count;
        // sn_base 100 with last_pos 2 gives 102.
        block->end_src_sn = static_cast<u16>(v.sn_base + last_pos);
        ALFEC_R_STATE(this, b, block->start_fec_sn,
                      "add block (fecTS=%lu fecSN=%u m=%u fecSNEnd=%u sn=%u span=%u k=%u snEnd=%u pt=%u fecType=%u "
                      "alertM=%u ms=%lu)\n",
                      static_cast<unsigned long>(block->timestamp), block->start_fec_sn, block->m,
                      static_cast<u16>(block->start_fec_sn + block->m - 1), block->start_src_sn, block->spans,
                      block->k, block->end_src_sn, block->pt, static_cast<unsigned>(block->fec_type),
                      block->m <= 9 ? 1u : 0u, static_cast<unsigned long>(block->start_ms));
        // Link the source cache: copies already here move in, empty slots learn the block.
        for (u16 pos = 0; pos < block->spans; ++pos) {
            if (!block_protects(block, pos)) continue;
            const u16 src_sn = static_cast<u16>(block->start_src_sn + pos);
            src_pkt* slot = &source_cache.cache[src_sn % ALFEC_SOURCE_SLOTS];
            // An empty, unseen slot takes the block's id, so its source finds the block through
            // the link when it arrives.
            if (slot->status == 0 && !slot->pkt) {
                ALFEC_R_STATE(this, b, block->start_fec_sn, "link src slot to block (sn=%u)\n", src_sn);
                slot->block_id = b;
            } else if (slot->sn == src_sn && slot->pkt) {
                if (slot_near(block->start_ms, slot->pkt->pkt.ts / 1000)) {
                    move_into_block(block, slot, pos);
                } else {
                    ALFEC_R_STATE(this, b, block->start_fec_sn,
                                  "isolate src from block (ms not match. sn=%u len=%ld ms=%llu block_ms=%lu)\n", src_sn,
                                  static_cast<long>(slot->pkt->pkt.len),
                                  static_cast<unsigned long long>(slot->pkt->pkt.ts / 1000),
                                  static_cast<unsigned long>(block->start_ms));
                }
            }
        }
    }

    // The block holds its own reference: fec_data points into the packet, which must live until
    // clear_fec_block releases it.
    fec_repair_entry& entry = block->fec_pkts[v.index];
    vorl_atomic_inc(&pkt->ref);
    entry.sn = v.sn;
    entry.pkt = pkt;
    entry.fec_data = pkt->pkt.d + v.fec_offset;
    entry.fec_data_len = static_cast<u32>(v.fec_len);
    ++block->avail_fec_num;
    ALFEC_R_STATE(this, b, block->start_fec_sn, "add fec to block (fecSN=%u len=%ld cnt=%d)\n", v.sn,
                  static_cast<long>(len), block->avail_fec_num);
    return try_decode(b, list);
}

// Leaves the block open only while it lacks symbols; otherwise it is finished, recovered or not,
// and marked recovered.
s32 rtp_alfec_decoder::try_decode(s32 b, vorl_list_t* list) {
    fec_pkt_block* block = &repair_cache.cache[b];
    ALFEC_R_STATE(this, b, block->start_fec_sn, "decode block (k=%u m=%u availK=%u availM=%u)\n", block->k, block->m,
                  block->avail_src_num, block->avail_fec_num);
    // Every protected source is here, so nothing needs rebuilding.
    if (block->avail_src_num >= block->k) {
        ALFEC_R_STATE(this, b, block->start_fec_sn, "all src received\n");
    } else {
        // Copies that arrived before they could be linked.
        for (u16 pos = 0; pos < block->spans; ++pos) {
            if (!block_protects(block, pos) || block->src_pkts[pos]) continue;
            const u16 src_sn = static_cast<u16>(block->start_src_sn + pos);
            src_pkt* slot = &source_cache.cache[src_sn % ALFEC_SOURCE_SLOTS];
            if (slot->status == 0 || slot->sn != src_sn || !slot->pkt) continue;
            if (slot_near(block->start_ms, slot->pkt->pkt.ts / 1000)) {
                move_into_block(block, slot, pos);
            } else {
                ALFEC_R_STATE(this, b, block->start_fec_sn,
                              "isolate src from block (ms not match. sn=%u len=%ld ms=%llu block_ms=%lu)\n", src_sn,
                              static_cast<long>(slot->pkt->pkt.len),
                              static_cast<unsigned long long>(slot->pkt->pkt.ts / 1000),
                              static_cast<unsigned long>(block->start_ms));
            }
        }
        // k symbols of any kind are needed: k 10 with 8 sources and 1 repair has 9 and waits.
        if (block->avail_src_num + block->avail_fec_num < block->k) {
            ALFEC_R_STATE(this, b, block->start_fec_sn, "not enough fec\n");
            return VORL_OK;
        }
        // Copies moved in above may already complete the sources.
        if (block->avail_src_num < block->k) {
            const s32 k_block = block->k;
            const s32 avail_before = block->avail_src_num;
            // The logged loss rate: k 10 with 7 sources before gives (10 - 7) * 100 / 10 = 30.
            if (recover_packets(block, list) == VORL_OK) {
                ALFEC_R_STATE(this, b, block->start_fec_sn,
                              "recover_packets success (k=%u m=%u availK=%u availM=%u lossRate=%d)\n", block->k,
                              block->m, block->avail_src_num, block->avail_fec_num,
                              (k_block - avail_before) * 100 / k_block);
            } else {
                // Given up: the block is finished all the same, so later packets of it
                // cannot start the same failing recovery again.
                ++failed_blocks;
                ALFEC_R_INFO(this, b, block->start_fec_sn, "recover_packets failed (k=%u m=%u)\n", block->k, block->m);
            }
        } else {
            ALFEC_R_STATE(this, b, block->start_fec_sn, "enought src received\n");
        }
    }
    // Clearing while the block is still unfinished resets its source slots and the open-block
    // count; the kept timestamp and span then make later repairs and sources of this block be
    // ignored.
    const u32 timestamp = block->timestamp;
    const u16 start_src_sn = block->start_src_sn;
    const u16 end_src_sn = block->end_src_sn;
    const u16 spans = block->spans;
    clear_fec_block(block);
    block->recovered = true;
    block->timestamp = timestamp;
    block->start_src_sn = start_src_sn;
    block->end_src_sn = end_src_sn;
    block->spans = spans;
    return VORL_OK;
}

// Two codec passes: first the 2-byte lengths, to learn the size of each lost source, then the
// payloads into buffers of those sizes.
s32 rtp_alfec_decoder::recover_packets(fec_pkt_block* block, vorl_list_t* list) {
    const s32 kk = block->k;
    const s32 mm = block->m;
    if (kk < 1 || mm < 1 || kk + mm > ALFEC_MAX_SYMBOLS) return VORL_EPARAM;
    zavfec_repaire_sym_t len_repairs[ALFEC_MAX_SYMBOLS];
    zavfec_repaire_sym_t pay_repairs[ALFEC_MAX_SYMBOLS];
    zavfec_source_sym_t len_sources[ALFEC_MAX_SYMBOLS];
    zavfec_source_sym_t pay_sources[ALFEC_MAX_SYMBOLS];
    u8 lengths[ALFEC_MAX_SYMBOLS][2];
    u16 positions[ALFEC_MAX_SYMBOLS];
    vorl_pkt_t* rebuilt[ALFEC_MAX_SYMBOLS] = {};

    // Repairs by index; an index never received, or one without payload repair, is a lost symbol.
    for (s32 i = 0; i < mm; ++i) {
        const fec_repair_entry& e = block->fec_pkts[i];
        if (e.pkt && e.fec_data && e.fec_data_len > 2) {
            len_repairs[i] = {e.fec_data, 2, ZAVFEC_SYM_AVAIL};
            pay_repairs[i] = {e.fec_data + 2, static_cast<s32>(e.fec_data_len - 2), ZAVFEC_SYM_AVAIL};
            ALFEC_R_STATE(this, block->block_id, block->start_fec_sn, "decode fec (sn=%u len=%d csum=%u)\n", e.sn,
                          e.pkt->pkt.len, static_cast<unsigned>(vorl_fec_log_csum(e.pkt)));
        } else {
            len_repairs[i] = {nullptr, 0, ZAVFEC_SYM_LOST};
            pay_repairs[i] = {nullptr, 0, ZAVFEC_SYM_LOST};
        }
    }
    s32 j = 0;
    s32 lost = 0;
    u64 first_ms = 0;
    // The j-th protected position is codec symbol j and positions[] maps back: with positions 0
    // and 2 protected, symbol 1 is position 2.
    for (u16 pos = 0; pos < block->spans && j < kk; ++pos) {
        if (!block_protects(block, pos)) continue;
        positions[j] = pos;
        vorl_pkt_t* copy = block->src_pkts[pos];
        if (copy) {
            alfec_put16(lengths[j], static_cast<u16>(copy->pkt.len));
            len_sources[j] = {lengths[j], 2, ZAVFEC_SYM_AVAIL};
            pay_sources[j] = {copy->pkt.d, copy->pkt.len, ZAVFEC_SYM_AVAIL};
            const u64 ms = copy->pkt.ts / 1000;
            // The earliest arrival among the held sources, for the decode delay.
            if (first_ms == 0 || ms < first_ms) first_ms = ms;
            ALFEC_R_STATE(this, block->block_id, block->start_fec_sn, "decode src (sn=%u len=%d csum=%u)\n",
                          static_cast<u16>(block->start_src_sn + pos), copy->pkt.len,
                          static_cast<unsigned>(vorl_fec_log_csum(copy)));
        } else {
            lengths[j][0] = lengths[j][1] = 0;
            len_sources[j] = {lengths[j], 2, ZAVFEC_SYM_LOST};
            pay_sources[j] = {nullptr, 0, ZAVFEC_SYM_LOST};
            ++lost;
        }
        ++j;
    }
    // Refused when the mask yields fewer than k positions or nothing is lost.
    if (j != kk || lost == 0) return VORL_EPARAM;

    // One codec instance is kept across blocks: made again only when the type changes, and given
    // new parameters only when k or m differ from the last block's.
    if (id && block->fec_type != type) {
        zavfec_destroy(id);
        id = nullptr;
    }
    type = block->fec_type;
    if (!id) {
        id = zavfec_create(type, ZAVFEC_DECODE);
        k = m = 0;
        if (!id) return VORL_ENOTSUPP;
    }
    if (k != kk || m != mm) {
        zavfec_param_t param = {kk, mm};
        if (zavfec_set_parameter(id, &param) != VORL_OK) {
            k = m = 0;  // set again next time
            return VORL_ENOMEMORY;
        }
        k = static_cast<u16>(kk);
        m = static_cast<u16>(mm);
    }
    // The lengths of the lost symbols are then read from lengths[], the buffers their length
    // symbols point at.
    if (zavfec_decode(id, len_sources, kk, len_repairs, mm) != VORL_OK) return VORL_EUNDEF;
    const s32 longest = zavfec_get_max_source_sym_size(id, pay_repairs, mm);
    for (s32 s = 0; s < kk; ++s) {
        if (len_sources[s].status == ZAVFEC_SYM_AVAIL) continue;
        const s32 size = alfec_get16(lengths[s]);
        ALFEC_R_STATE(this, block->block_id, block->start_fec_sn, "recovered size[%d]=%d max_data_len=%d\n", s, size,
                      longest);
        // A rebuilt packet is at least an RTP header and no longer than the repairs.
        if (size < ALFEC_RTP_HEADER || size > longest || size > VORL_PKT_MAX_DATA) return VORL_EUNDEF;
    }
    // One pool packet per lost source, taken together.
    if (vorl_alloc_pkts(pkt_pool, lost, VORL_PKT_MAX_DATA, rebuilt) != VORL_OK) return VORL_ENOMEMORY;
    for (s32 s = 0, r = 0; s < kk; ++s) {
        if (len_sources[s].status == ZAVFEC_SYM_AVAIL) continue;
        const s32 size = alfec_get16(lengths[s]);
        vorl_pkt_t* p = rebuilt[r++];
        // The rebuilt packet sits at the end of its buffer: a size of 200 starts at
        // VORL_PKT_MAX_DATA - 200, leaving room in front. It is zeroed before the codec fills it.
        u8* data = p->data + VORL_PKT_MAX_DATA - size;
        memset(data, 0, static_cast<size_t>(size));
        p->pkt.d = data;
        p->pkt.len = size;
        pay_sources[s] = {data, size, ZAVFEC_SYM_LOST};
    }
    // A failed payload pass returns every rebuilt packet to the pool at once.
    if (zavfec_decode(id, pay_sources, kk, pay_repairs, mm) != VORL_OK) {
        vorl_free_pkts(rebuilt, lost);
        return VORL_EUNDEF;
    }
    const u64 now = vorl_current_ts_us();
    for (s32 s = 0, r = 0; s < kk; ++s) {
        if (len_sources[s].status == ZAVFEC_SYM_AVAIL) continue;
        vorl_pkt_t* p = rebuilt[r++];
        // The rebuilt sequence number must be the position's: start_src_sn 100 and position 2 must
        // give 102.
        const u16 want = static_cast<u16>(block->start_src_sn + positions[s]);
        const u16 got = alfec_get16(p->pkt.d + 2);
        if (got != want) {
            // The repairs did not describe these sources: keep garbage out of the stream.
            vorl_print("ALFEC fec algorithm may error, desire sn in range of [%d, %d], wrongly get %d\n",
                       block->start_src_sn, block->end_src_sn, got);
            vorl_free_pkt(p);
            continue;
        }
        // The caller owns it; all views point at the rebuilt data, timed now.
        vorl_atomic_set(&p->ref, 1);
        p->pkt_source = PKT_FROM_FEC;
        p->pkt.ts = now;
        p->trans = {p->pkt.d, p->pkt.len, 0, now};
        p->adapter = {p->pkt.d, p->pkt.len, 0, now};
        vorl_list_add_tail(&p->node, list);
        ++recover_src_pkts;
        ALFEC_R_STATE(this, block->block_id, block->start_fec_sn, "src recovered (sn=%u ts=%lu len=%ld cnt=%u)\n", got,
                      static_cast<unsigned long>(alfec_get32(p->pkt.d + 4)), static_cast<long>(p->pkt.len),
                      recover_src_pkts);
    }
    // Delay from the earliest held source's arrival to now in ms, cut to 16 bits: arrival 1000 and
    // now 1040 give 40.
    if (first_ms != 0) {
        const u64 now_ms = now / 1000;
        const u16 delay = now_ms > first_ms ? static_cast<u16>(now_ms - first_ms) : 0;
        bool new_max = false;
        if (delay > max_delay_hit) {
            max_delay_hit = delay;
            new_max = true;
            ALFEC_R_INFO(this, block->block_id, block->start_fec_sn, "decode max delay (max=%u encode=%u)\n",
                         max_delay_hit, block->encode_delay);
        }
        ALFEC_R_STATE(this, block->block_id, block->start_fec_sn,
                      "decode delay (cur=%u max=%u encode=%u newMax=%u lossRate=%d)\n", delay, max_delay_hit,
                      block->encode_delay, new_max ? 1u : 0u, lost * 100 / kk);
    }
    return VORL_OK;
}

// Releases the block's copies and repairs, resets the source slots of an unfinished block's span
// and empties every field but block_id.
void rtp_alfec_decoder::clear_fec_block(fec_pkt_block* block) {
    if (block->timestamp != 0 || block->spans != 0) {
        ALFEC_R_STATE(this, block->block_id, block->start_fec_sn, "reset block\n");
    }
    // All 256 positions, not just the span, so no copy can stay behind.
    for (u16 pos = 0; pos < ALFEC_MAX_SPAN; ++pos) {
        vorl_pkt_put(block->src_pkts[pos]);
        block->src_pkts[pos] = nullptr;
    }
    // Skipped for a recovered block: its slots were already reset when it was finished.
    for (u16 pos = 0; pos < block->spans && !block->recovered; ++pos) {
        const u16 sn = static_cast<u16>(block->start_src_sn + pos);
        src_pkt* slot = &source_cache.cache[sn % ALFEC_SOURCE_SLOTS];
        // Either the copy moved into this block or the slot was linked to it while empty; its
        // copy, if any, went back with the block's.
        if (slot->block_id == block->block_id && (slot->status == 0 || slot->sn == sn) && !slot->pkt) {
            // Moved into this block, or linked to it while empty.
            *slot = src_pkt{0, 0, 0, -1, nullptr};
        } else if (slot->status != 0 && slot->sn == sn && slot->pkt &&
                   slot_near(block->start_ms, slot->pkt->pkt.ts / 1000)) {
            // A near copy of this sn still in its slot belongs to the block and goes with it.
            vorl_pkt_put(slot->pkt);
            *slot = src_pkt{0, 0, 0, -1, nullptr};
            --source_cache.num;
        }
    }
    for (fec_repair_entry& e : block->fec_pkts) {
        vorl_pkt_put(e.pkt);
        e = fec_repair_entry{};
    }
    // Taken before the fields are wiped: only an open block, not a free or recovered one, lowers
    // the count of open blocks.
    const bool in_use = block->timestamp != 0 && !block->recovered;
    const s32 id_keep = block->block_id;
    block->start_ms = 0;
    block->recovered = false;
    block->pt = 0;
    block->fec_type = static_cast<zavfec_type_t>(0);
    block->start_fec_sn = 0;
    block->timestamp = 0;
    block->encode_delay = 0;
    block->k = block->m = 0;
    block->avail_fec_num = block->avail_src_num = 0;
    block->start_src_sn = block->end_src_sn = block->spans = 0;
    block->bml = 0;
    memset(block->mask, 0, sizeof block->mask);
    block->block_id = id_keep;
    if (in_use) --repair_cache.num;
}
