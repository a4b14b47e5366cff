// Video frames out of a real-time receive channel: version 11 lets the channel decide
// what is due; version 10 decides here with a decodable-frame buffer, a force deadline
// for incomplete frames and a one-time frame-rate check. Both keep the loss and
// frame-id bookkeeping the application sees: ids count delivered frames and step by 2
// over a gap.
#include <stdlib.h>
#include <string.h>

#include <set>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_webrtc.h"
#include "source/media/vorl_media_impls.h"
#include "source/media/webrtc_impl/webrtc_media.h"
#include "source/os/vorl_clock.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/vorl_engine/vorl_vic.h"

using webrtc::VCMEncodedFrame;
using webrtc::VCMFrameBuffer;
using webrtc::VorlVic;

// Version 10 holds complete frames back until the jitter buffer reports at least this many
// decodable frames, unless the channel is flagged low frame rate.
const u32 g_default_anti_jitter_buffering_decodable_frames = 8;
// Milliseconds an incomplete frame may be waited on before version 10 extracts it anyway. It is
// shared by every instance, and the frame-rate check lowers it for all of them once any channel
// proves high frame rate.
std::atomic<u32> g_max_force_extract_wait_time{1600};

namespace {

// Converts RTP timestamp differences to milliseconds, e.g. 9000 ticks is 100 ms.
constexpr u32 kVideoTicksPerMs = 90;
// The frame-rate check compares a frame step only once more than this many milliseconds have
// passed since the check started.
constexpr u64 kFramerateCheckMs = 4499;
constexpr u32 kHighFramerateMaxStep = 14999;  // a frame at least every 166 ms
constexpr u32 kHighFramerateForceWaitMs = 100;

u64 now_ms() { return vorl_current_ts_us() / 1000u; }
// True when a is 1 to 32767 ahead of b modulo 65536, so numbers that wrap still order. For
// example, a=2 and b=65534 differ by 4, which gives true; equal numbers give false.
bool newer_seq(u16 a, u16 b) { return a != b && static_cast<u16>(a - b) < 0x8000u; }

// Packets an incomplete frame misses between its lowest and highest number.
u32 missing_in_frame(u16 low, u16 high, u32 count) {
    // Example: low 10, high 14 and 3 packets held span 5 numbers, so 2 are missing. Wrapped: low
    // 65534, high 1 and 3 held give 4-3=1. Equal ends mean a one-packet frame and return 0.
    if (low < high) return static_cast<u32>(high - low + 1) - count;
    if (low > high) return 65536u - low + high + 1u - count;
    return 0;
}

// The payload type check shared by both versions; false when the frame is refused.
bool take_video_type(webrtc_media_ins_t* ins, u32 pt, bool adopt_other) {
    vorl_media_t* m = ins->base;
    vorl_media_options_t* o = &m->options;
    // A dynamic channel adopts the first video payload type it sees. After that, media_type is
    // fixed and later frames take the comparison below.
    if (o->media_type == VORL_DYNAMIC_MEDIA) {
        if (!vorl_is_video_type(static_cast<u8>(pt))) {
            VORL_LOG_ERROR(m->log_level, o->id, "video channel received not video frame type %d, discard\n", static_cast<int>(pt));
            return false;
        }
        o->media_type = pt;
        o->is_audio = FALSE;
        return true;
    }
    if (pt == o->media_type) return true;
    // Version 11 passes true and follows a type change; version 10 passes false and drops the
    // frame.
    if (!adopt_other) {
        VORL_LOG_ERROR(m->log_level, o->id, "video channel %d type %d received not support frame type %d, drop\n",
                       o->id, static_cast<int>(o->media_type), static_cast<int>(pt));
        return false;
    }
    VORL_LOG_INFO(m->log_level, o->id, "video channel %d type %d changed to type %d\n", o->id,
                  static_cast<int>(o->media_type), static_cast<int>(pt));
    o->media_type = pt;
    return true;
}

// A frame record of the instance with the engine frame's data and header.
vorl_frame_t* make_record(webrtc_media_ins_t* ins, const VCMEncodedFrame* ef, u32 ssrc, bool with_csum) {
    // Null when the instance cannot supply a record of this size; callers turn that into
    // VORL_ENOMEMORY.
    vorl_frame_t* f = media_entry_frame(ins->base, static_cast<s32>(ef->Length()));
    if (!f) return nullptr;
    f->media_type = ef->PayloadType();
    f->source_id = ssrc;
    f->capture_ts = ef->TimeStamp();
    f->capture_ts_raw = ef->TimeStampRaw();
    f->capture_ms = static_cast<u64>(ef->CaptureTimeMs());
    f->data_size = ef->Length();
    f->data_prelen = 0;
    f->param.video.key_frame = ef->FrameType() == webrtc::kVideoFrameKey ? TRUE : FALSE;
    f->param.video.width = static_cast<u16>(ef->EncodedWidth());
    f->param.video.height = static_cast<u16>(ef->EncodedHeight());
    // Only version 11 copies the checksum fields.
    if (with_csum) {
        f->csum_valid = ef->CsumValid();
        f->has_csum = ef->HasCsum();
        f->csum = ef->Csum();
    }
    // Bytes are copied only when both the record buffer and the engine buffer exist and the length
    // is non-zero.
    if (f->data && ef->Length() != 0 && ef->Buffer()) memcpy(f->data, ef->Buffer(), ef->Length());
    return f;
}

}  // namespace

s32 get_video_frame_v11(webrtc_media_ins_t* ins, vorl_frame_t** out) {
    vorl_media_t* m = ins->base;
    vorl_media_options_t* o = &m->options;
    const s32 h = o->id;
    // Taken before the lock is dropped so that a reset during the wait can be detected afterwards.
    const s32 remembered = ins->video.status.last_frame_id;
    VorlVic* channel = vorl_get_video_channel(h);
    if (!channel) return VORL_EBUSY;
    int64_t next_render_ms = 0;
    // The read lock is released while the channel is asked for a frame and retaken before any
    // instance state is touched.
    SDL_RwlockUnlock(m->rwlock);
    VCMEncodedFrame* ef = channel->FrameForDecoding(0, next_render_ms, false);
    SDL_RwlockRdlock(m->rwlock);
    s32 ret = VORL_OK;
    vorl_frame_t* f = nullptr;
    webrtc_video_status* st = &ins->video.status;
    // The instance, its channel or its frame id may have changed while unlocked. The frame is then
    // not delivered but is still released below.
    if (m->priv != ins || ins->video.channel != channel || st->last_frame_id != remembered) {
        VORL_LOG_ERROR(m->log_level, h, "video channel changed during wait for frame\n");
        ret = VORL_ECONFLICT;
    } else if (!ef) {
        ret = VORL_EAGAIN;
    } else if (!take_video_type(ins, ef->PayloadType(), true)) {
        ret = VORL_ENOTSUPP;
    } else if (!(f = make_record(ins, ef, ef->SSRC(), true))) {
        ret = VORL_ENOMEMORY;
    } else {
        const VCMFrameBuffer* fb = static_cast<const VCMFrameBuffer*>(ef);
        const u16 low = static_cast<u16>(fb->GetLowSeqNum());
        const u16 high = static_cast<u16>(fb->GetHighSeqNum());
        netmodules_statis_t* frames = &m->statis.recv_frames;
        netmodules_statis_t* pkts = &m->statis.recv_pkts;
        // Both counters still zero means nothing has been delivered, so the first frame gets id 1
        // and no loss is counted.
        if (st->last_frame_id == 0 && frames->last_timestamp == 0) {
            f->frame_id = 1;
        } else {
            f->frame_id = static_cast<u32>(st->last_frame_id) + 1u;
            const bool missing = ef->MissingFrame();
            // A gap exists when the engine flags a missing frame or this frame does not start
            // right after the last delivered high number. Either case skips one id, e.g. last id 7
            // gives 9.
            if (missing || low != static_cast<u16>(st->last_sn + 1)) {
                f->frame_id = static_cast<u32>(st->last_frame_id) + 2u;
                frames->errors++;
                VORL_LOG_STATE_NET(m->log_level, h,
                                   "[Missing] MissingFrame=%d low_sn=%d high_sn=%d frame_id=%u last_sn=%d last_frame_id=%d\n",
                                   missing, low, high, f->frame_id, st->last_sn, st->last_frame_id);
            }
            // Numbers strictly between the last high and this low count as lost packets, e.g. last
            // 100 and low 104 give 3. A low at or behind the last number adds nothing.
            if (newer_seq(low, st->last_sn)) {
                const u32 lost = static_cast<u16>(low - st->last_sn - 1);
                if (lost != 0) {
                    pkts->errors += lost;
                    VORL_LOG_STATE_NET(m->log_level, h, "[Missing] recv pkts errors=%u low_sn=%d last_sn=%d\n", pkts->errors,
                                       low, st->last_sn);
                }
            }
        }
        f->param.video.complete = ef->Complete() ? TRUE : FALSE;
        const u32 count = static_cast<u32>(fb->GetSeqNumCount());
        // An incomplete frame adds its internal holes to the packet errors and one frame error. A
        // frame that is both gapped and incomplete therefore counts two frame errors.
        if (!f->param.video.complete) {
            pkts->errors += missing_in_frame(low, high, count);
            frames->errors++;
            VORL_LOG_STATE_NET(m->log_level, h, "[Incomplete] recv pkts errors=%u low_sn=%d high_sn=%d size=%d\n",
                               pkts->errors, low, high, static_cast<int>(count));
        }
        pkts->packets += count;
        // The next call compares against this frame's id, timestamp and high number.
        st->last_frame_id = static_cast<s32>(f->frame_id);
        frames->last_timestamp = f->capture_ts;
        st->last_sn = high;
        *out = f;
    }
    // Every frame obtained from the channel is released, whatever the result, and every path that
    // got the channel returns it.
    if (ef) channel->ReleaseFrame(ef);
    vorl_put_video_channel(h);
    return ret;
}

s32 get_video_frame_v10(webrtc_media_ins_t* ins, vorl_frame_t** out) {
    vorl_media_t* m = ins->base;
    vorl_media_options_t* o = &m->options;
    const s32 h = o->id;
    webrtc::VCMJitterBuffer* jb = ins->video.jb;
    webrtc_video_status* st = &ins->video.status;
    netmodules_statis_t* frames = &m->statis.recv_frames;
    netmodules_statis_t* pkts = &m->statis.recv_pkts;
    // Without a jitter buffer there is nothing to extract yet.
    if (!jb) return VORL_EAGAIN;
    u32 timestamp = 0;
    u32 prev_wait = 0;
    u32 wait = 0;
    VCMEncodedFrame* ef = nullptr;
    // Queries and extraction run inside one buffer transaction, which is ended on every path
    // before returning.
    jb->TransactionBegin();
    if (jb->NextCompleteTimestamp(0, &timestamp)) {
        if (!st->is_low_framerate && jb->JitterBufferDecodableFrames() < g_default_anti_jitter_buffering_decodable_frames) {
            VORL_LOG_STATE(m->log_level, h, "VIDEO JB: Buffering\n");
            jb->TransactionEnd();
            return VORL_EAGAIN;
        }
        VORL_LOG_STATE(m->log_level, h, "VIDEO JB: Extract: timestamp %lu\n", static_cast<unsigned long>(timestamp));
        ef = jb->ExtractAndSetDecode(0, true, 0, 0, 0);
    } else if (frames->last_timestamp == 0 && st->last_sn == 0) {
        // Nothing delivered yet: an incomplete frame is no start.
    } else if (jb->NextMaybeIncompleteTimestamp(&timestamp)) {
        // Waiting carries over. The time waited for the previous waited-on frame, less how far
        // apart the two timestamps are, counts toward the deadline. Example: 1200 ms recorded,
        // timestamps 9000 ticks apart (100 ms) gives prev_wait 1100. After 500 ms more, wait is
        // 1600, which meets the default deadline.
        u32 age = 0;
        if (st->last_wait_complete_frame_time != 0) {
            // The signed difference keeps a wrapped 32-bit timestamp near its neighbour, and its
            // magnitude is taken.
            const s32 d = static_cast<s32>(timestamp - static_cast<u32>(st->last_wait_timestamp));
            age = static_cast<u32>(d < 0 ? -static_cast<s64>(d) : d) / kVideoTicksPerMs;
            prev_wait = st->last_wait_complete_frame_time > age ? st->last_wait_complete_frame_time - age : 0;
        }
        const u64 now = now_ms();
        // The wait clock starts at the first call that finds only an incomplete frame and keeps
        // running across calls.
        if (st->wait_complete_frame_start == 0) st->wait_complete_frame_start = now;
        wait = prev_wait + static_cast<u32>(now - st->wait_complete_frame_start);
        const u32 deadline = g_max_force_extract_wait_time.load();
        if (wait >= deadline) {
            VORL_LOG_STATE(m->log_level, h,
                           "VIDEO JB: Force extract: timestamp %lu wait %lu now %llu start %llu, prevwait %lu, age %lu, lastts %lu, lastwait %lu\n",
                           static_cast<unsigned long>(timestamp), static_cast<unsigned long>(wait),
                           static_cast<unsigned long long>(now),
                           static_cast<unsigned long long>(st->wait_complete_frame_start),
                           static_cast<unsigned long>(prev_wait), static_cast<unsigned long>(age),
                           static_cast<unsigned long>(static_cast<u32>(st->last_wait_timestamp)),
                           static_cast<unsigned long>(st->last_wait_complete_frame_time));
            ef = jb->ExtractAndSetDecode(0, true, 0, 0, 0);
            // A forced frame records exactly the deadline as its wait.
            wait = deadline;
        }
    } else {
        // With no frame at all, the wait clock restarts next time.
        st->wait_complete_frame_start = 0;
    }
    jb->TransactionEnd();
    if (!ef) return VORL_EAGAIN;

    const VCMFrameBuffer* fb = static_cast<const VCMFrameBuffer*>(ef);
    const u16 low = static_cast<u16>(fb->GetLowSeqNum());
    const u16 high = static_cast<u16>(fb->GetHighSeqNum());
    // One-time check. The first extracted frame starts the clock. After the period, the first
    // frame that continues the sequence compares its timestamp step with the previous frame's. For
    // example, 30 fps steps 3000 ticks and counts as high frame rate. A frame that does not
    // continue the sequence leaves the check pending.
    if (st->check_framerate) {
        const u64 now = now_ms();
        if (st->check_framerate_start == 0) {
            st->check_framerate_start = now;
        } else if (now - st->check_framerate_start > kFramerateCheckMs && (frames->last_timestamp != 0 || st->last_sn != 0) &&
                   low == static_cast<u16>(st->last_sn + 1)) {
            const u32 step = timestamp - frames->last_timestamp;
            VORL_LOG_INFO(m->log_level, h, "VIDEO JB: timestamp %lu last %lu step %lu\n", static_cast<unsigned long>(timestamp),
                          static_cast<unsigned long>(frames->last_timestamp), static_cast<unsigned long>(step));
            if (step <= kHighFramerateMaxStep) {
                st->is_low_framerate = FALSE;
                g_max_force_extract_wait_time.store(kHighFramerateForceWaitMs);
                VORL_LOG_INFO(m->log_level, h, "VIDEO JB: Channel is high framerate. TS step %lu\n",
                              static_cast<unsigned long>(step));
            } else {
                VORL_LOG_INFO(m->log_level, h, "VIDEO JB: Channel is low framerate. TS step %lu\n",
                              static_cast<unsigned long>(step));
            }
            // The check ends after one comparison, whichever way it went.
            st->check_framerate = FALSE;
        }
    }
    // After a wait, this timestamp and the waited time are stored for the carry-over above. A
    // complete session records the measured elapsed time; a forced incomplete one records the
    // clamped wait.
    if (st->wait_complete_frame_start != 0) {
        st->last_wait_timestamp = static_cast<s32>(timestamp);
        st->last_wait_complete_frame_time =
            fb->IsSessionComplete() ? prev_wait + static_cast<u32>(now_ms() - st->wait_complete_frame_start) : wait;
        st->wait_complete_frame_start = 0;
    }
    // The frame has already left the buffer and the wait state is updated, so a refused type only
    // drops it.
    if (!take_video_type(ins, ef->PayloadType(), false)) {
        jb->ReleaseFrame(ef);
        return VORL_ENOTSUPP;
    }
    u32 ssrc = 0;
    // The source id comes from the channel's remote SSRC, staying 0 if the query leaves it unset.
    ins->video.channel->GetRemoteSSRC(&ssrc);
    vorl_frame_t* f = make_record(ins, ef, ssrc, false);
    if (!f) {
        jb->ReleaseFrame(ef);
        return VORL_ENOMEMORY;
    }
    if (st->last_frame_id == 0 && frames->last_timestamp == 0) {
        f->frame_id = 1;
    } else {
        // Unlike version 11, neither a gap nor an incomplete frame increments the frame error
        // count here.
        const bool gap = ef->MissingFrame() || low != static_cast<u16>(st->last_sn + 1);
        f->frame_id = static_cast<u32>(st->last_frame_id) + (gap ? 2u : 1u);
        if (newer_seq(low, st->last_sn)) pkts->errors += static_cast<u16>(low - st->last_sn - 1);
    }
    f->param.video.complete = ef->Complete() ? TRUE : FALSE;
    // The packet count is the number of distinct sequence numbers the frame holds.
    std::set<uint16_t> numbers;
    fb->GetSeqNum(numbers);
    const u32 count = static_cast<u32>(numbers.size());
    if (!f->param.video.complete) pkts->errors += missing_in_frame(low, high, count);
    pkts->packets += count;
    st->last_frame_id = static_cast<s32>(f->frame_id);
    frames->last_timestamp = f->capture_ts;
    st->last_sn = high;
    // The engine frame goes back to the buffer once its bytes are copied into the record.
    jb->ReleaseFrame(ef);
    *out = f;
    return VORL_OK;
}
