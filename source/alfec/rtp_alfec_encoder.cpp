// The application-layer FEC sender: blocks of consecutive source packets and their
// repair packets.
#include <string.h>

#include <algorithm>

#include "source/alfec/rtp_alfec.h"
#include "source/alfec/rtp_alfec_log.h"
#include "source/os/vorl_clock.h"
#include "source/os/vorl_util.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

// The pool grows by this many packets when FEC starts and shrinks by the same amount on stop, or
// in the destructor if it is still started, so the two always balance.
constexpr s32 kPoolGrowth = 256;
constexpr u32 kSameMsTimestampStep = 450;  // 5 ms at 90 kHz

// Microsecond clock, used when a packet has no timestamp of its own and to stamp repair packets.
u64 now_us() { return vorl_current_ts_us(); }

}  // namespace

// The encoder begins with the default audio or video parameters; set_param can replace them later.
rtp_alfec_encoder::rtp_alfec_encoder(s32 channel_id, bool audio, vorl_pkt_pool_t* pool, const log_level_t* level)
    : channel(channel_id), is_audio(audio), pkt_pool(pool), log_level(level) {
    // Both start points of the repair stream are unpredictable, from the library's source.
    last_fec_timestamp = static_cast<u32>(vorl_rand());
    last_fec_sn = static_cast<u16>(vorl_rand());
    set_param(audio ? &default_audio_fec_param : &default_video_fec_param);
}

// The pool shrink is guarded by started because stop() already undoes the growth once it has run.
rtp_alfec_encoder::~rtp_alfec_encoder() {
    reset();
    if (started && pkt_pool) vorl_decrease_pkt_pool(pkt_pool, kPoolGrowth);
    zavfec_destroy(id);
}

// All rejecting checks come before any field is written, so a refused parameter set leaves the
// previous one in force.
s32 rtp_alfec_encoder::set_param(const vorl_alfec_param_t* p) {
    if (!p) return VORL_EPARAM;
    // Below 1 the block size would divide by zero or pass 255 sources.
    if (p->max_bandwidth_overhead < 1) return VORL_EPARAM;
    const s64 overhead = p->max_bandwidth_overhead;
    // Warns when anti_drop_rate exceeds 85*overhead/(overhead+100) percent; with overhead 50 the
    // limit is about 28, so a rate of 30 gives 4250 < 4500 and warns without failing.
    if (overhead * 85 < static_cast<s64>(p->anti_drop_rate) * (overhead + 100)) {
        VORL_LOG_WARNING(log_level, channel, "[h=%d]Too big drop_rate(%d)!\n", channel, p->anti_drop_rate);
    }
    if (p->max_delay < 100) return VORL_ENOTSUPP;
    fec_pt = ALFEC_PT;
    type = ZAVFEC_VRS;
    bandwidth_overhead = static_cast<u16>(std::min<s64>(overhead, 0xFFFF));
    anti_droprate = static_cast<u16>(p->anti_drop_rate);
    anti_burst_lost_length = static_cast<u16>(p->anti_burst_lost_length);
    max_delay = static_cast<u16>(std::min<s32>(p->max_delay, 0xFFFF));
    force_start = p->force_start;
    is_audio = p->is_audio != 0;
    // Zero disables the frame-count limit in encode().
    max_frame_nums = 0;
    // Sources and repairs share 256 symbols in proportion to the overhead; with overhead 50, max_k
    // = 25600/150 = 170 and max_m = 86, and with overhead 1, max_k = 253 and max_m = 3.
    max_k = static_cast<u16>(25600 / (overhead + 100));
    max_m = static_cast<u16>(256 - max_k);
    return VORL_OK;
}

// Calling it while already started does nothing, so the pool is never grown twice.
s32 rtp_alfec_encoder::start() {
    if (started) return VORL_OK;
    VORL_LOG_INFO(log_level, channel, "FEC-S%ld: enable\n", static_cast<long>(channel));
    VORL_LOG_STATE_FEC(log_level, channel, "FEC-S%ld: enable\n", static_cast<long>(channel));
    ++start_count;
    started = true;
    if (pkt_pool) vorl_increase_pkt_pool(pkt_pool, kPoolGrowth);
    return VORL_OK;
}

// Clears the open block but keeps the repair sequence number, timestamp and block id, so repairs
// stay continuous after a later start().
s32 rtp_alfec_encoder::stop() {
    if (!started) return VORL_OK;
    VORL_LOG_INFO(log_level, channel, "FEC-S%ld: disable\n", static_cast<long>(channel));
    VORL_LOG_STATE_FEC(log_level, channel, "FEC-S%ld: disable\n", static_cast<long>(channel));
    release_sources();
    encoder = rtp_alfec_encoder_ins{};
    last_sn = 0;
    last_ssrc = 0;
    max_delay_hit = 0;
    started = false;
    if (pkt_pool) vorl_decrease_pkt_pool(pkt_pool, kPoolGrowth);
    return VORL_OK;
}

// Drops the reference that encode() took on each held source and empties every slot.
void rtp_alfec_encoder::release_sources() {
    for (vorl_pkt_t*& pkt : encoder.source_pkts) {
        vorl_pkt_put(pkt);
        pkt = nullptr;
    }
}

// Empties the current block but keeps remotes_map; callers that continue on the same stream must
// restore last_ssrc themselves.
s32 rtp_alfec_encoder::soft_reset() {
    release_sources();
    encoder = rtp_alfec_encoder_ins{};
    last_ssrc = 0;
    last_sn = 0;
    max_delay_hit = 0;
    return VORL_OK;
}

// Unlike soft_reset, it also forgets all remotes.
s32 rtp_alfec_encoder::reset() {
    remotes_map.clear();
    soft_reset();
    max_remote_num = 0;
    return VORL_OK;
}

// When stopped, both fields become zero, which encode() reads as "no block open".
s32 rtp_alfec_encoder::new_block(u16 start_sn, u64 now_ms) {
    ALFEC_S_STATE(this, 0, "reset block\n");
    encoder.start_ms = started ? now_ms : 0;
    encoder.start_sn = started ? start_sn : 0;
    encoder.nums = 0;
    encoder.frame_nums = 0;
    return VORL_OK;
}

// Same as new_block, used right after a block's repairs are built so the next source starts a
// fresh block.
void rtp_alfec_encoder::open_next_block(u16 next_sn, u64 now_ms) {
    ALFEC_S_STATE(this, 0, "reset block\n");
    encoder.start_sn = started ? next_sn : 0;
    encoder.start_ms = started ? now_ms : 0;
    encoder.nums = 0;
    encoder.frame_nums = 0;
}

// Returns VORL_OK on every path; repair packets, if any, are appended to repairs and belong to the
// caller.
s32 rtp_alfec_encoder::encode(vorl_pkt_t* pkt, vorl_list_t* repairs) {
    // The list is always left valid, so a caller may walk it whatever happened.
    if (repairs) vorl_list_init(repairs);
    if (!started || type == 0) return VORL_OK;
    if (!pkt || !repairs || !pkt->pkt.d || pkt->pkt.len < ALFEC_RTP_HEADER) return VORL_OK;
    const u8* rtp = pkt->pkt.d;
    // Fixed RTP header fields: sequence number at byte 2, timestamp at 4, SSRC at 8, and the
    // marker in the top bit of byte 1.
    const u16 sn = alfec_get16(rtp + 2);
    const u32 ts = alfec_get32(rtp + 4);
    const u32 ssrc = alfec_get32(rtp + 8);
    const bool marker = (rtp[1] & 0x80) != 0;
    // A new SSRC is a new stream, so everything tied to the old one is dropped, like reset() but
    // recording the new SSRC.
    if (ssrc != last_ssrc) {
        ALFEC_S_STATE(this, 0, "reset (ssrc changed)\n");
        remotes_map.clear();
        release_sources();
        encoder = rtp_alfec_encoder_ins{};
        last_sn = 0;
        max_delay_hit = 0;
        max_remote_num = 0;
        last_ssrc = ssrc;
    }
    // Packet timestamps are in microseconds.
    u64 now_ms = pkt->pkt.ts / 1000;
    if (now_ms == 0) now_ms = now_us() / 1000;

    if (encoder.start_ms == 0 && encoder.start_sn == 0) {
        new_block(sn, now_ms);
    } else {
        // Such packets are not held, so nothing is protected twice.
        if (!alfec_sn_newer(sn, last_sn)) return VORL_OK;  // a duplicate or an older packet
        // For example, with last_sn 100 and sn 103, the held sources are released without repairs
        // and a new block starts at 103.
        if (sn != static_cast<u16>(last_sn + 1)) {         // a gap breaks the run
            soft_reset();
            last_ssrc = ssrc;
            new_block(sn, now_ms);
        }
    }
    // The block's start time is taken from its first packet, so delay is measured from there.
    if (sn == encoder.start_sn) encoder.start_ms = now_ms;
    last_sn = sn;
    // Offset modulo 65536, so a block starting at 65534 puts sn 1 at slot 3.
    const u16 slot = static_cast<u16>(sn - encoder.start_sn);
    if (slot != encoder.nums || slot >= ALFEC_MAX_SPAN || encoder.source_pkts[slot]) {
        // The run has no gaps, so this cannot happen; start over rather than overwrite.
        soft_reset();
        last_ssrc = ssrc;
        last_sn = sn;
        new_block(sn, now_ms);
        encoder.start_ms = now_ms;
    }
    const u16 index = encoder.nums;
    // This reference is held until build_repair_rtp_packet or release_sources puts it.
    vorl_atomic_inc(&pkt->ref);
    encoder.source_pkts[index] = pkt;
    ++encoder.nums;
    // For audio every packet counts as a frame; for video only a marker packet ends one.
    if (is_audio || marker) ++encoder.frame_nums;
    // A packet stamped before its block's first one counts as no delay.
    const u16 delay = now_ms > encoder.start_ms ? static_cast<u16>(now_ms - encoder.start_ms) : 0;
    ALFEC_S_STATE(this, 0,
                  "add src to block (sn=%u slot=%u ts=%lu len=%ld cnt=%u frame=%u audio=%u mark=%u delay=%u "
                  "csum=%u)\n",
                  sn, index, static_cast<unsigned long>(ts), static_cast<long>(pkt->pkt.len), encoder.nums,
                  encoder.frame_nums, is_audio ? 1u : 0u, marker ? 1u : 0u, delay,
                  static_cast<unsigned>(vorl_fec_log_csum(pkt)));

    // The block closes once it holds more than max_k sources or reaches the frame limit.
    bool close = encoder.nums > max_k || (max_frame_nums != 0 && encoder.frame_nums >= max_frame_nums);
    if (!close) {
        if (is_audio) {
            // With max_delay 100, an audio block closes once 95 ms have passed since its first
            // packet.
            close = delay + 5 >= max_delay;
        } else {
            // Video prefers to close at a frame end within 10 ms of max_delay, and past max_delay
            // + 49 ms closes on any packet.
            close = (marker && delay + 10 >= max_delay) || delay > max_delay + 49;
        }
    }
    if (!close) return VORL_OK;

    const u16 k = encoder.nums;
    // Repairs are k times the overhead percent, truncated and capped by max_m; k = 10 with
    // overhead 50 gives m = 5, while k = 1 gives 0 and the block stays open.
    u32 m = std::min<u32>(max_m, static_cast<u32>(static_cast<u64>(k) * bandwidth_overhead / 100));
    if (k + m > ALFEC_MAX_SYMBOLS) m = ALFEC_MAX_SYMBOLS - k;
    if (m == 0 || k == 0) return VORL_OK;  // small blocks grow until a repair is due

    bool new_max = false;
    // Only blocks with a real start time count towards the delay statistics.
    if (encoder.start_ms != 0) {
        if (delay > max_delay_hit) {
            max_delay_hit = delay;
            new_max = true;
            ALFEC_S_INFO(this, 0, "encode max delay (max=%u)\n", max_delay_hit);
        }
        if (delay > 150) {
            vorl_print_error("FEC-S%ld-B%ld-N%d: delay(%hu) > 150ms\n", static_cast<long>(channel), 0L,
                             static_cast<int>(static_cast<u16>(last_fec_sn + 1)), delay);
        }
    }
    ALFEC_S_STATE(this, 0,
                  "encode block (maxK=%u k=%u maxFrame=%u frame=%u maxDelay=%u delay=%u audio=%u mark=%u oh=%u "
                  "m=%u maxM=%u alertM=%u alertF=%u)\n",
                  max_k, k, max_frame_nums, encoder.frame_nums, max_delay, delay, is_audio ? 1u : 0u,
                  marker ? 1u : 0u, bandwidth_overhead, m, max_m, m <= 9 ? 1u : 0u, (!is_audio && !marker) ? 1u : 0u);
    ALFEC_S_STATE(this, 0, "encode delay (cur=%u max=%u newMax=%u)\n", delay, max_delay_hit, new_max ? 1u : 0u);
    // Its result is not checked: on failure it has already released the sources, so the next block
    // opens either way.
    build_repair_rtp_packet(k, static_cast<u16>(m), repairs, delay);
    open_next_block(static_cast<u16>(sn + 1), now_ms);
    return VORL_OK;
}

// Builds m repair packets from the k held sources in two coding passes, one over each source's
// two-byte length and one over the payloads, then releases the sources whatever the outcome.
s32 rtp_alfec_encoder::build_repair_rtp_packet(u16 k, u16 m, vorl_list_t* repairs, u16 delay) {
    vorl_pkt_t* out[ALFEC_MAX_SYMBOLS] = {};
    u8 lengths[ALFEC_MAX_SPAN][2];
    zavfec_source_sym_t length_syms[ALFEC_MAX_SPAN];
    zavfec_source_sym_t payload_syms[ALFEC_MAX_SPAN];
    zavfec_repaire_sym_t repair_syms[ALFEC_MAX_SYMBOLS];
    s32 result = VORL_OK;
    s32 longest = 0;
    bool have_packets = false;

    // Guards the fixed-size arrays below before any index is used.
    if (k == 0 || m == 0 || k > ALFEC_MAX_SPAN || k + m > ALFEC_MAX_SYMBOLS) {
        result = VORL_EPARAM;
        goto done;
    }
    for (u16 j = 0; j < k; ++j) {
        vorl_pkt_t* src = encoder.source_pkts[j];
        if (!src) {
            result = VORL_EPARAM;
            goto done;
        }
        const s32 len = src->pkt.len;
        alfec_put16(lengths[j], static_cast<u16>(len));
        length_syms[j] = {lengths[j], 2, ZAVFEC_SYM_AVAIL};
        payload_syms[j] = {src->pkt.d, len, ZAVFEC_SYM_AVAIL};
        longest = std::max(longest, len);
        ALFEC_S_STATE(this, last_fec_blockid, "encode src (sn=%u len=%d csum=%u)\n", alfec_get16(src->pkt.d + 2),
                      len, static_cast<unsigned>(vorl_fec_log_csum(src)));
    }
    // A repair packet must fit the 1500 bytes of a pool packet.
    if (longest > ALFEC_MAX_SOURCE_LEN) {
        result = VORL_ENOTSUPP;
        goto done;
    }
    // Each repair packet takes a full-size pool buffer; the header and data are placed at its end.
    if (vorl_alloc_pkts(pkt_pool, m, VORL_PKT_MAX_DATA, out) != VORL_OK) {
        result = VORL_ENOMEMORY;
        goto done;
    }
    have_packets = true;
    // The codec is created once and reused, while k and m are set again for each block because
    // they vary.
    if (!id) id = zavfec_create(type, ZAVFEC_ENCODE);
    {
        zavfec_param_t param = {k, m};
        if (!id || zavfec_set_parameter(id, &param) != VORL_OK) {
            result = VORL_ENOTINITED;
            goto done;
        }
    }
    {
        u64 now = now_us();
        // The repair timestamp advances at 90 per elapsed millisecond; 20 ms since the last block
        // adds 1800.
        u32 repair_ts = last_fec_timestamp + static_cast<u32>((now - last_fec_send_time) / 1000) * 90u;
        if (repair_ts == last_fec_timestamp) repair_ts += kSameMsTimestampStep;
        // Every repair is as long as the longest source plus the fixed header, so each payload
        // repair covers that length.
        const s32 total = longest + ALFEC_REPAIR_OVERHEAD;
        const vorl_pkt_t* first = encoder.source_pkts[0];
        // The version's nibble follows the host's byte order (low nibble on this platform).
        const u8 version =
            __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? static_cast<u8>(fec_ver << 4) : fec_ver;
        for (u16 i = 0; i < m; ++i) {
            vorl_pkt_t* p = out[i];
            vorl_atomic_set(&p->ref, 1);
            // Data sits at the end of the buffer, leaving free room in front of it.
            u8* d = p->data + VORL_PKT_MAX_DATA - total;
            memset(d, 0, static_cast<size_t>(total));
            p->pkt.d = d;
            p->pkt.len = total;
            p->pkt.ts = now;
            // RTP version 2 with the extension bit set and no CSRCs; the marker is always clear.
            d[0] = 0x90;
            d[1] = fec_pt & 0x7F;
            alfec_put16(d + 2, static_cast<u16>(last_fec_sn + 1 + i));
            alfec_put32(d + 4, repair_ts);
            // Repairs carry the SSRC of the block's first source.
            memcpy(d + 8, first->pkt.d + 8, 4);
            // Extension header of three 32-bit words (bytes 16 to 27), followed by the FEC header
            // from byte 28.
            alfec_put16(d + 12, 0x1000);
            alfec_put16(d + 14, 3);
            d[16] = ALFEC_EXT_ID;
            d[17] = ALFEC_ELEMENT_LEN;
            d[18] = version;
            d[19] = static_cast<u8>(type);
            alfec_put32(d + 20, last_fec_blockid);
            alfec_put16(d + 24, delay);
            d[28] = static_cast<u8>(m);
            d[29] = static_cast<u8>(i);
            // Lets a receiver place the k sources by sequence number from start_sn.
            alfec_put16(d + 30, encoder.start_sn);
            alfec_put16(d + 32, 0);  // no mask
            alfec_put16(d + 34, k);
            // The first pass writes the repaired length symbols into bytes 36 and 37.
            repair_syms[i] = {d + 36, 2, ZAVFEC_SYM_AVAIL};
        }
        if (zavfec_encode(id, length_syms, k, repair_syms, m) != VORL_OK) {
            result = VORL_EUNDEF;
            goto done;
        }
        // The second pass writes the payload repairs from byte 38, each as long as the longest
        // source.
        for (u16 i = 0; i < m; ++i) repair_syms[i] = {out[i]->pkt.d + 38, longest, ZAVFEC_SYM_AVAIL};
        if (zavfec_encode(id, payload_syms, k, repair_syms, m) != VORL_OK) {
            result = VORL_EUNDEF;
            goto done;
        }
        for (u16 i = 0; i < m; ++i) {
            vorl_pkt_t* p = out[i];
            p->flags |= PKT_FEC_DATA;
            ALFEC_S_STATE(this, last_fec_blockid, "add fec to block (fecTS=%lu fecSN=%u len=%ld cnt=%d csum=%u)\n",
                          static_cast<unsigned long>(repair_ts), static_cast<u16>(last_fec_sn + 1 + i),
                          static_cast<long>(p->pkt.len), i + 1, static_cast<unsigned>(vorl_fec_log_csum(p)));
            vorl_list_add_tail(&p->node, repairs);
            // Ownership has moved to the list, so these packets must not be freed here.
            out[i] = nullptr;
        }
        // The counters move only after a block succeeds, so a skipped block uses no block id or
        // repair sequence numbers.
        ++last_fec_blockid;
        last_fec_send_time = now;
        last_fec_timestamp = repair_ts;
        last_fec_sn = static_cast<u16>(last_fec_sn + m);
    }

done:
    if (result != VORL_OK) {
        // The block goes out unprotected; its sources are released all the same.
        ++skipped_blocks;
        ALFEC_S_INFO(this, last_fec_blockid, "skip block (k=%u m=%u len=%d ret=%d)\n", k, m, longest, result);
        // Repair buffers allocated for a failed block go back to the pool.
        if (have_packets) vorl_free_pkts(out, m);
    }
    // The bound on ALFEC_MAX_SPAN keeps the release in range even when k failed the check above.
    for (u16 j = 0; j < k && j < ALFEC_MAX_SPAN; ++j) {
        vorl_pkt_put(encoder.source_pkts[j]);
        encoder.source_pkts[j] = nullptr;
    }
    return result;
}

void rtp_alfec_encoder::dump() {
    vorl_print("\t\tstart=%d\n", started ? 1 : 0);
    vorl_print("\t\ttype=%d pt=%u audio=%u droprate=%u overhead=%u delay=%u burst=%u start_count=%hu\n",
               static_cast<int>(type), fec_pt, is_audio ? 1u : 0u, anti_droprate, bandwidth_overhead, max_delay,
               anti_burst_lost_length, start_count);
    vorl_print("\t\tk=%u m=%u maxFrame=%u maxDelayHit=%u\n", max_k, max_m, max_frame_nums, max_delay_hit);
    vorl_print("\t\tskipped blocks=%u\n", skipped_blocks);
    s32 index = 0;
    for (const auto& [ssrc, remote] : remotes_map) {
        // The FEC capability bits sit in the upper 32 bits of the remote's capability word.
        const u32 cap = static_cast<u32>(remote.send_receiver.capability >> 32) & CAP_ALFEC_MASK;
        // Loss fractions are stored out of 255, so 64 prints as 25%.
        vorl_print("\t\tremote[%d]=%u cap=0x%x rtt=%d loss_cur=%d%% loss_max=%d%% fec_state=%d is_candidate=%d\n",
                   index++, ssrc, cap, remote.send_receiver.avg_rtt,
                   remote.send_receiver.current_fraction_lost * 100 / 255, remote.fec_state.max_fraction_lost * 100 / 255,
                   static_cast<int>(remote.fec_state.fec_state), remote.fec_state.is_candidate ? 1 : 0);
    }
}
