// Audio frames out of a real-time receive channel, one RTP packet per frame, undecoded.
// Version 11 lets the channel pick the packets due (the newest of them is delivered);
// version 10 keeps 10 packets buffered, paces delivery by the packets' timestamps when
// retransmission is on, waits at most 100 ms for a missing packet and drains the
// buffer fast while it holds too much.
#include <string.h>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_webrtc.h"
#include "source/media/vorl_media_impls.h"
#include "source/media/webrtc_impl/webrtc_media.h"
#include "source/os/vorl_clock.h"
#include "webrtc/modules/audio_coding/neteq4/packet.h"
#include "webrtc/vorl_engine/vorl_voc.h"

using webrtc::Packet;
using webrtc::PacketList;
using webrtc::VorlVoc;

// Version 10 extracts only while the channel holds more than this many packets, so at least this
// many stay buffered after each extraction: with 11 held, one goes out and 10 remain.
const u32 g_audio_antijitter_packets = 10;

namespace {

// Multiplied by the RTP clock in kHz these give timestamp spans. At 48 kHz the drain starts above
// 48 * 820 = 39360 ticks buffered and ends at or below 48 * 320 = 15360. Between the two the drain
// flag keeps its last value.
constexpr u32 kFastExtractHighMs = 820;
constexpr u32 kFastExtractLowMs = 320;
// With retransmission on, a packet that does not follow the last delivered one is forced out once
// the wall clock runs more than this far past its media time.
constexpr s64 kRetransmissionWaitMs = 100;

u64 now_ms() { return vorl_current_ts_us() / 1000u; }

// kHz of the RTP clock of a received audio type.
u32 feq_of(u8 pt) {
    if (pt == VORL_MEDIA_PCMU) return 8;
    if (pt == VORL_MEDIA_OPUS || pt == VORL_MEDIA_RED) return 48;
    return 32;
}

// The payload type check shared by both versions; false when the packet is refused.
bool take_audio_type(webrtc_media_ins_t* ins, u32 pt) {
    vorl_media_t* m = ins->base;
    vorl_media_options_t* o = &m->options;
    if (o->media_type != VORL_DYNAMIC_MEDIA) return true;
    if (!vorl_is_audio_type(static_cast<u8>(pt))) {
        VORL_LOG_ERROR(m->log_level, o->id, "audio channel received not audio frame type %d, discard", static_cast<int>(pt));
        return false;
    }
    o->media_type = pt;
    o->is_audio = TRUE;
    return true;
}

// Steps common to both versions once the sequence bookkeeping is done: the packet
// becomes a frame record of the instance and is deleted.
s32 deliver(webrtc_media_ins_t* ins, Packet* p, vorl_frame_t** out) {
    vorl_media_t* m = ins->base;
    webrtc_audio_status* st = &ins->audio.status;
    st->last_sn = p->header.sequenceNumber;
    m->statis.recv_frames.last_timestamp = p->header.timestamp;
    const s32 len = p->payload_length > 0 ? p->payload_length : 0;
    vorl_frame_t* f = media_entry_frame(m, len);
    if (!f) {
        webrtc_delete_packet(p);
        return VORL_ENOMEMORY;
    }
    f->media_type = p->header.payloadType;
    f->source_id = p->header.ssrc;
    f->capture_ts = p->header.timestamp;
    f->capture_ms = p->capture_ms;
    f->data_size = static_cast<u32>(len);
    f->data_prelen = 0;
    f->frame_id = static_cast<u32>(st->last_frame_id);
    const webrtc::RTPAudioLevelExtension& level = p->header.extension.audiolevel;
    f->param.audio.include_audio_level = level.includeAudioLevel ? TRUE : FALSE;
    f->param.audio.V = level.V ? TRUE : FALSE;
    f->param.audio.audio_level = level.audioLevel;
    // The payload is copied only when there is a frame buffer, a positive length and a payload.
    if (f->data && len > 0 && p->payload) memcpy(f->data, p->payload, static_cast<size_t>(len));
    *out = f;
    m->statis.recv_pkts.packets++;
    webrtc_delete_packet(p);
    return VORL_OK;
}

}  // namespace

// Holds its own holder reference to the channel and waits in GetAudio with the read lock released.
// It then relocks and checks that nothing changed before using the result. Of the packets
// returned, only the last one becomes a frame.
s32 get_audio_frame_v11(webrtc_media_ins_t* ins, vorl_frame_t** out) {
    vorl_media_t* m = ins->base;
    const s32 h = m->options.id;
    // destroy_channel zeroes the status, so a different id after the wait shows the record let its
    // channel go meanwhile, even if it bound the same one again.
    const s32 remembered = ins->audio.status.last_frame_id;
    VorlVoc* channel = vorl_get_audio_channel(h);
    if (!channel) return VORL_EBUSY;
    PacketList list;
    int32_t timeout = 0;
    // The wait runs unlocked so that writers such as a switch or a stop are not held up; the
    // reference taken above keeps the channel alive until it is put back below.
    SDL_RwlockUnlock(m->rwlock);
    const int ret = channel->GetAudio(&list, &timeout);
    SDL_RwlockRdlock(m->rwlock);
    vorl_put_audio_channel(h);
    if (m->priv != ins || ins->audio.channel != channel || ins->audio.status.last_frame_id != remembered) {
        VORL_LOG_ERROR(m->log_level, h, "audio channel changed during wait for frame\n");
        for (Packet* p : list) webrtc_delete_packet(p);
        return VORL_ECONFLICT;
    }
    // A failed GetAudio may still have filled the list, so it is emptied either way.
    if (ret != 0 || list.empty()) {
        for (Packet* p : list) webrtc_delete_packet(p);
        return VORL_EAGAIN;
    }
    // Older packets of the same batch are deleted unseen, and their numbers fall into the gap
    // counted below: last_sn 4 with packets 5, 6 and 7 gives d = 3 and two errors.
    Packet* p = list.back();
    list.pop_back();
    for (Packet* older : list) webrtc_delete_packet(older);
    const u8 pt = p->header.payloadType;
    if (!take_audio_type(ins, pt)) {
        webrtc_delete_packet(p);
        return VORL_ENOTSUPP;
    }
    webrtc_audio_status* st = &ins->audio.status;
    netmodules_statis_t* frames = &m->statis.recv_frames;
    netmodules_statis_t* pkts = &m->statis.recv_pkts;
    const u16 sn = p->header.sequenceNumber;
    // Both zero means nothing has been delivered since the status was made or reset; the first
    // frame gets id 1 and no gap is counted.
    if (st->last_sn == 0 && st->last_frame_id == 0) {
        st->last_frame_id = 1;
    } else {
        // Distance is taken modulo 2^16: last 65535 and sn 1 give d = 2, with one lost. As a
        // signed value, zero is a repeat and negative is an older packet; both are logged but
        // still delivered.
        const u16 d = static_cast<u16>(sn - st->last_sn);
        if (static_cast<s16>(d) <= 0) {
            VORL_LOG_ERROR(m->log_level, h, "Audio SN is wrong. Current %u(%u), last %u(%u)\n", sn, p->header.timestamp,
                           st->last_sn, frames->last_timestamp);
        } else if (d > 1) {
            const u32 lost = d - 1u;
            pkts->errors += lost;
            frames->errors += lost;
            VORL_LOG_STATE_NET(m->log_level, h, "[Missing] recv pkts errors=%u sn=%u last_sn=%u\n", pkts->errors, sn,
                               st->last_sn);
        }
        // A repeated packet keeps the id, an older one moves it back.
        st->last_frame_id += static_cast<s16>(d);
    }
    return deliver(ins, p, out);
}

// Delivers only above the buffering depth, then either starts a pacing run or paces against the
// current one. Without retransmission, a packet goes out on each call the depth allows. With it,
// in-order packets wait for their media time and a gap waits up to kRetransmissionWaitMs.
s32 get_audio_frame_v10(webrtc_media_ins_t* ins, vorl_frame_t** out) {
    vorl_media_t* m = ins->base;
    vorl_media_options_t* o = &m->options;
    const s32 h = o->id;
    VorlVoc* channel = ins->audio.channel;
    webrtc_audio_status* st = &ins->audio.status;
    netmodules_statis_t* frames = &m->statis.recv_frames;
    if (!channel) return VORL_EAGAIN;
    const u32 held = static_cast<u32>(channel->NumPacketsInBuffer());
    if (held < g_audio_antijitter_packets) {
        VORL_LOG_STATE(m->log_level, h, "VOICE JB: Buffering: pkts_in_jb %lu antijitter_pkts %lu\n",
                       static_cast<unsigned long>(held), static_cast<unsigned long>(g_audio_antijitter_packets));
        return VORL_EAGAIN;
    }
    if (held == g_audio_antijitter_packets) return VORL_EAGAIN;
    // The spans are zero until the first run sets them, so the drain is never entered before then.
    if (st->ts_distance_high != 0) {
        const u32 span = static_cast<u32>(channel->TsDistanceInBuffer());
        if (span > st->ts_distance_high) {
            VORL_LOG_STATE(m->log_level, h, "VOICE JB: Fast extract: ts_in_jb %lu ts_distance_high %lu pkts_in_jb %lu\n",
                           static_cast<unsigned long>(span), static_cast<unsigned long>(st->ts_distance_high),
                           static_cast<unsigned long>(held));
            st->fast_extract = TRUE;
        } else if (span <= st->ts_distance_low) {
            st->fast_extract = FALSE;
        }
    }
    u64 now = now_ms();
    Packet* p = nullptr;
    // A run restarts on the first call, when the wall clock has fallen behind the last delivery,
    // and on every call while draining. Each such packet goes out at once and the pacing base
    // moves to it.
    if (st->start_ms == 0 || now < st->last_ms || st->fast_extract) {
        p = channel->ExtractPacket();
        if (!p) return VORL_EAGAIN;
        ins->recv_feq = feq_of(p->header.payloadType);
        st->start_ms = now;
        st->ts_distance_high = ins->recv_feq * kFastExtractHighMs;
        st->ts_distance_low = ins->recv_feq * kFastExtractLowMs;
        st->start_timestamp = p->header.timestamp;
        st->timestamp_wrapped = 0;
        st->last_ms = 0;
        frames->last_timestamp = 0;
        VORL_LOG_STATE(m->log_level, h, "VOICE JB: Start: startms %llu startts %lu\n", static_cast<unsigned long long>(now),
                       static_cast<unsigned long>(st->start_timestamp));
        st->last_ms = now;
    } else {
        u32 wraps = st->timestamp_wrapped;
        webrtc::RTPHeader next;
        if (channel->GetNextPacketHeader(&next) != 0) return VORL_EAGAIN;
        const u32 ts = next.timestamp;
        const u32 last = frames->last_timestamp;
        // A wrap is a smaller timestamp that is still ahead modulo 2^32: last 0xFFFFFF00 and ts
        // 0x100 differ by +0x200. The count is committed only once a packet goes out.
        const bool wrapped = ts < last && static_cast<s32>(ts - last) >= 0;
        if (wrapped) wraps++;
        if (o->is_resend != 1) {
            p = channel->ExtractPacket();
        } else {
            const u32 feq = ins->recv_feq ? ins->recv_feq : 1;
            const s64 ms_from_start = static_cast<s64>(now - st->start_ms);
            // Media time of the next packet since the run started. At 48 kHz with start 1000 and
            // ts 49000, no wraps, 48000 / 48 = 1000 ms, so the packet is due once 1000 ms of wall
            // time have passed.
            const s64 ts_ms_from_start =
                (static_cast<s64>(wraps) * (s64{1} << 32) + ts - static_cast<s64>(st->start_timestamp)) / static_cast<s64>(feq);
            const unsigned long pkts_in_jb = static_cast<unsigned long>(held);
            const unsigned long ts_in_jb = static_cast<unsigned long>(channel->TsDistanceInBuffer());
            // In order: besides being due, the packet must come at least half its own duration
            // after the last delivery. A 20 ms packet at 48 kHz spans 960 ticks, 960 / 48 = 20, so
            // it waits until 10 ms have passed.
            if (next.sequenceNumber == static_cast<u16>(st->last_sn + 1)) {
                if (ms_from_start < ts_ms_from_start) return VORL_EAGAIN;
                const u32 ms_from_last = static_cast<u32>(now - st->last_ms);
                const u32 ts_in_pkts = (ts - last) / feq;
                if (ts_in_pkts != 0 && ms_from_last < ts_in_pkts / 2) return VORL_EAGAIN;
                VORL_LOG_STATE(m->log_level, h,
                               "VOICE JB: Extract: startms %llu startts %lu nowms %llu nowts %lu tswrapcnt %lu msfromstart "
                               "%llu tsmsfromstart %llu lastms %llu lastts %lu msfromlast %lu tsmsfromlast %lu pktsinjb "
                               "%lu tsinjb %lu recvfreq %lu\n",
                               static_cast<unsigned long long>(st->start_ms), static_cast<unsigned long>(st->start_timestamp),
                               static_cast<unsigned long long>(now), static_cast<unsigned long>(ts),
                               static_cast<unsigned long>(wraps), static_cast<unsigned long long>(ms_from_start),
                               static_cast<unsigned long long>(ts_ms_from_start),
                               static_cast<unsigned long long>(st->last_ms), static_cast<unsigned long>(last),
                               static_cast<unsigned long>(ms_from_last), static_cast<unsigned long>(ts_in_pkts), pkts_in_jb,
                               ts_in_jb, static_cast<unsigned long>(feq));
                p = channel->ExtractPacket();
                // The pacing clock moves by one packet's duration, not to the wall clock.
                if (ms_from_last > ts_in_pkts) now = st->last_ms + ts_in_pkts;
            } else if (ts_ms_from_start + kRetransmissionWaitMs < ms_from_start) {
                // Out of order, waiting for a retransmission: with media time 1000 ms, it is
                // forced out once more than 1100 ms have passed since the run started. Whatever
                // the buffer yields next goes out, and the skipped numbers count as lost below.
                VORL_LOG_STATE(m->log_level, h,
                               "VOICE JB: Force extract: startms %llu startts %lu nowms %llu nowts %lu tswrapcnt %lu "
                               "msfromstart %llu tsmsfromstart %llu pktsinjb %lu tsinjb %lu recvfreq %lu\n",
                               static_cast<unsigned long long>(st->start_ms), static_cast<unsigned long>(st->start_timestamp),
                               static_cast<unsigned long long>(now), static_cast<unsigned long>(ts),
                               static_cast<unsigned long>(wraps), static_cast<unsigned long long>(ms_from_start),
                               static_cast<unsigned long long>(ts_ms_from_start), pkts_in_jb, ts_in_jb,
                               static_cast<unsigned long>(feq));
                p = channel->ExtractPacket();
            } else {
                return VORL_EAGAIN;  // the retransmission still has time
            }
        }
        // Nothing is committed when the channel yields no packet, so the same wrap is seen again
        // on the next call.
        if (!p) return VORL_EAGAIN;
        // last_ms is the pacing clock, which may sit behind the wall clock after the adjustment
        // above.
        st->last_ms = now;
        if (wrapped) st->timestamp_wrapped++;
    }
    const u8 pt = p->header.payloadType;
    if (!take_audio_type(ins, pt)) {
        webrtc_delete_packet(p);
        return VORL_ENOTSUPP;
    }
    const u16 sn = p->header.sequenceNumber;
    if (st->last_sn == 0 && st->last_frame_id == 0) {
        st->last_frame_id = 1;
    } else {
        // Last id 10 and last_sn 100 with sn 99 give d = 65535 and id 65545. Only forward
        // distances add d - 1 to the packet errors; the frame errors are not touched here.
        const u16 d = static_cast<u16>(sn - st->last_sn);
        // Unsigned: an older packet moves the id far forward.
        st->last_frame_id = static_cast<s32>(static_cast<u32>(st->last_frame_id) + d);
        if (static_cast<s16>(d) > 0) m->statis.recv_pkts.errors += d - 1u;
    }
    return deliver(ins, p, out);
}
