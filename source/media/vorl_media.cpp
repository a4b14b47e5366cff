// The media registry and the generic front of every media stage, with the send stage
// that times and counts the application's frames.
#include "source/media/vorl_media.h"

#include <sched.h>

#include <mutex>
#include <vector>

#include "source/common/vorl_audio_codec.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_layer.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/media/vorl_media_impls.h"
#include "source/media/vorl_media_trace.h"
#include "source/os/vorl_clock.h"

namespace {

// Recorded as last_media_type on a new stage and as media_type after a receive reset, so the stage
// starts with no type remembered until media_set_send_ptype stores a real one.
constexpr u32 kNoMediaType = 255;
constexpr u8 kMaxDelayPolicy = 1;
constexpr u32 kRedPtype = 127;
constexpr u32 kRedCount = 2;
constexpr u16 kMtu = 1300;
constexpr u32 kVideoFreq = 90;           // RTP ticks per ms of every video type
constexpr u32 kMinVideoSpacingMs = 5;    // video frames are stamped at least this far apart
// Once the accumulated video spacing debt (video_extra_time) reaches this many ms, each further
// short interval logs a warning as well as the state line.
constexpr u16 kDebtWarningMs = 50;
constexpr u64 kCheckPeriodUs = 1000000;  // the audio rate and video bitrate checks

// Implementations are kept newest first (set in vorl_init_media); media_create_instance_impl
// offers a stage to them in that order and the first whose create accepts wins.
vorl_layer_registry<vorl_media_t, vorl_media_impl_t, media_create_cfg_t> g_registry;

// Only the low 16 bits name the type. The range check comes before the u8 cast, so a value above
// VORL_MEDIA_MAX_PTYPE counts as video rather than being folded into a small audio number by the
// cast.
BOOL32 audio_type(u32 type) {
    u32 low = type & 0xFFFFu;
    return low <= VORL_MEDIA_MAX_PTYPE && vorl_is_audio_type(static_cast<u8>(low));
}

// The options of a new stage: from the request, and the defaults.
void prepare(vorl_media_t* m, const media_create_cfg_t* cfg) {
    m->options.id = cfg->id;
    m->options.send = cfg->send;
    m->options.media_type = cfg->type;
    // Keeps media_set_send_ptype's early return from matching on a stage that has never had a send
    // type set.
    m->options.last_media_type = kNoMediaType;
    m->options.max_delay_policy = kMaxDelayPolicy;
    m->options.red_ptype = kRedPtype;
    m->options.red_count = kRedCount;
    m->options.mtu = kMtu;
    // Taken from the requested type; switch_to in DYN_MEDIA recomputes it once the real type is
    // known.
    m->options.is_audio = audio_type(cfg->type);
}

// A direction's operation under the writer lock: for a stage of the other direction the
// answer is `other`; without the operation VORL_OK. `after` runs on success.
template <typename After>
s32 direction_op(vorl_media_t* m, BOOL32 sending, s32 other, s32 (*vorl_media_ops_t::*op)(vorl_media_t*), After after) {
    return vorl_layer_locked(m, true, [&]() -> s32 {
        // On a stage of the other direction the operation is never called. For example,
        // media_stop_send on a receive stage answers VORL_OK, while media_start_recv on a send
        // stage answers VORL_ENOTSUPP.
        if (m->options.send != sending) return other;
        s32 ret = m->ops.*op ? (m->ops.*op)(m) : VORL_OK;
        // The follow-up runs still inside the writer lock, and only when the operation (or its
        // absence) gave VORL_OK.
        if (ret == VORL_OK) after();
        return ret;
    });
}

s32 direction_op(vorl_media_t* m, BOOL32 sending, s32 other, s32 (*vorl_media_ops_t::*op)(vorl_media_t*)) {
    return direction_op(m, sending, other, op, [] {});
}

// Receive counters are left alone; media_reset_recv clears those.
void clear_send_statis(vorl_media_t* m) {
    m->statis.send_frames = netmodules_statis_t{};
    m->statis.sync_send_frames = netmodules_statis_t{};
    m->statis.send_pkts = netmodules_statis_t{};
}

// The send stage's per-frame bookkeeping runs under the read lock; two threads sending
// on one stage take turns here. The hold is a few integer operations.
struct send_turn {
    vorl_media_t* m;
    explicit send_turn(vorl_media_t* media) : m(media) {
        while (__atomic_exchange_n(&m->send_lock, 1u, __ATOMIC_ACQUIRE)) sched_yield();
    }
    ~send_turn() { __atomic_store_n(&m->send_lock, 0u, __ATOMIC_RELEASE); }
};

// Audio: one packet step per frame, and once a second the frame rate against the one
// the packet duration promises.
void stamp_audio(vorl_media_t* m, vorl_frame_t* frame, u64 now) {
    netmodules_statis_t* st = &m->statis.send_frames;
    const vorl_media_options_t* o = &m->options;
    // pps counts frames since the window opened, for the once-a-second rate check below.
    st->pps++;
    // Audio time advances by a fixed pacts per frame, whatever the real interval was.
    st->last_timestamp += o->pacts;
    frame->capture_ts = st->last_timestamp;
    // The first frame only opens the measuring window.
    if (st->last_check_us == 0) {
        st->last_check_us = now;
        return;
    }
    if (now - st->last_check_us < kCheckPeriodUs) return;
    // Without a packet duration (no send type set) there is no rate to compare with.
    if (o->pacms > 0) {
        // For example, 55 frames over 1,100,000 us give fps_cur 50, and pacms 20 gives an expected
        // fps of 50.
        u32 fps_cur = static_cast<u32>(st->pps * 1000000u) / static_cast<u32>(now - st->last_check_us);
        u32 fps = 1000u / static_cast<u32>(o->pacms);
        u32 diff = fps_cur > fps ? fps_cur - fps : fps - fps_cur;
        // The tolerance is a fifth of the measured rate: expected 50 and measured 40 gives a diff
        // of 10, above 8, so the stage is flagged. pacms_variable stays TRUE until the send
        // counters are cleared.
        if (diff > fps_cur / 5) {
            st->pacms_variable = TRUE;
            vorl_print_error("media check audio fps: dynamic! h=%d pt=%u fps=%lu fps_cur=%lu feq=%lu pacms=%lu ts_mod=%lu\n",
                             o->id, frame->media_type, static_cast<unsigned long>(fps),
                             static_cast<unsigned long>(fps_cur), static_cast<unsigned long>(o->freq),
                             static_cast<unsigned long>(o->pacms), static_cast<unsigned long>(o->ts_mode));
        }
    }
    // The window restarts even when no comparison was possible.
    st->pps = 0;
    st->last_check_us = now;
}

// Video: frames at least 5 ms apart on the timeline, the shortfall kept as a debt that
// longer gaps pay back; once a second the bitrate against the configured one.
void stamp_video(vorl_media_t* m, vorl_frame_t* frame, u64 now, u32 intv_ms) {
    netmodules_statis_t* st = &m->statis.send_frames;
    vorl_media_options_t* o = &m->options;
    // An interval under 5 ms is stamped as 5 ms and the shortfall is added to the debt. For
    // example, intv 2 adds 3 to video_extra_time and sets the offset to 5.
    if (intv_ms < kMinVideoSpacingMs) {
        u32 d = kMinVideoSpacingMs - intv_ms;
        o->video_extra_time = static_cast<u16>(o->video_extra_time + d);
        frame->media_info_offset[0] = kMinVideoSpacingMs;
        VORL_LOG_STATE(m->log_level, o->id, "extra_time increase %u to %u\n", d, o->video_extra_time);
        if (o->video_extra_time >= kDebtWarningMs)
            VORL_LOG_WARNING(m->log_level, o->id, "extra_time upto %u\n", o->video_extra_time);
    } else if (o->video_extra_time != 0 && intv_ms != kMinVideoSpacingMs) {
        u16 room = static_cast<u16>(intv_ms - kMinVideoSpacingMs);
        u16 dec = room < o->video_extra_time ? room : o->video_extra_time;
        o->video_extra_time = static_cast<u16>(o->video_extra_time - dec);
        frame->media_info_offset[0] = static_cast<s32>(intv_ms - dec);
        VORL_LOG_STATE(m->log_level, o->id, "extra_time decrease %u to %u\n", dec, o->video_extra_time);
    }
    // Bits accumulate until the next check divides them by the elapsed time.
    st->bps += static_cast<u32>(frame->data_size * 8u);
    // The offset in ms times ticks per ms. At 90 ticks per ms, a 30 ms offset moves the timestamp
    // 2700 ticks.
    st->last_timestamp += static_cast<u32>(frame->media_info_offset[0]) * o->freq;
    frame->capture_ts = st->last_timestamp;
    if (st->last_check_us == 0) {
        st->last_check_us = now;
        return;
    }
    if (now - st->last_check_us < kCheckPeriodUs) return;
    // Bits per second. For example, 1,000,000 bits over 1,250,000 us give 800,000.
    u64 rate = st->bps * 1000000ull / (now - st->last_check_us);
    if (o->media_bitrate == 0) {
        VORL_LOG_STATE(nullptr, -1, "media check video bps: bitrate not set! h=%d\n", o->id);
    } else if (rate > o->media_bitrate) {
        vorl_print_error("media check video bps: overlimit! h=%d bps=%u bps_cur=%llu now=%llu\n", o->id,
                         o->media_bitrate, static_cast<unsigned long long>(rate), static_cast<unsigned long long>(now));
    }
    // max_bitrate keeps the highest measured rate as a high-water mark, independent of the
    // overlimit check above.
    if (rate > o->max_bitrate) o->max_bitrate = static_cast<u32>(rate);
    st->bps = 0;
    st->last_check_us = now;
}

// Steps before the hook: interval, stamping, checks, counters of the frame's arrival.
void book_frame(vorl_media_t* m, vorl_frame_t* frame) {
    send_turn turn(m);
    netmodules_statis_t* st = &m->statis.send_frames;
    // The capture time is turned into microseconds so that it compares with last_ts_us.
    u64 now = frame->capture_ms * 1000u;
    u32 intv = 0;
    // The first frame (last_ts_us still 0) gets interval 0. max_interval is kept in microseconds.
    if (st->last_ts_us != 0) {
        intv = static_cast<u32>(now - st->last_ts_us);
        if (intv > st->max_interval) st->max_interval = intv;
    }
    u32 intv_ms = intv / 1000u;
    // This is the default frame offset in whole ms; stamp_video may replace it with the spaced or
    // repaid value.
    frame->media_info_offset[0] = static_cast<s32>(intv_ms);
    if (frame->data_size > m->options.max_frame_size) m->options.max_frame_size = frame->data_size;
    // Stamping is chosen by the frame's own type, while the keyframe count below goes by the
    // stage's is_audio.
    if (vorl_is_audio_type(static_cast<u8>(frame->media_type))) {
        stamp_audio(m, frame, now);
    } else {
        stamp_video(m, frame, now, intv_ms);
    }
    if (!m->options.is_audio && frame->param.video.key_frame) m->options.keyframe_send_cnt++;
    st->last_ts_us = now;
}

void count_result(vorl_media_t* m, const vorl_frame_t* frame, s32 ret) {
    send_turn turn(m);
    bool sync = m->options.sync_type == VORL_SYNC_TYPE_SSRCTS;
    // VORL_EAGAIN counts neither as sent nor as an error. The sync counters mirror the main ones
    // only for VORL_SYNC_TYPE_SSRCTS stages.
    if (ret == VORL_OK) {
        m->statis.send_frames.packets++;
        m->statis.send_frames.bytes += frame->data_size;
        if (sync) {
            m->statis.sync_send_frames.packets++;
            m->statis.sync_send_frames.bytes += frame->data_size;
        }
    } else if (ret != VORL_EAGAIN) {
        m->statis.send_frames.errors++;
        if (sync) m->statis.sync_send_frames.errors++;
    }
}

// Frames an implementation completed inside media_recv on this thread, handed up once
// the stage's lock is released.
struct pending_frame {
    vorl_media_t* media;
    vorl_frame_t* frame;
};
// Non-null only while media_recv is inside its locked call on this thread;
// media_deliver_after_unlock queues into it then.
thread_local std::vector<pending_frame>* t_pending = nullptr;

// The callback and its context are read under the reader lock, but the callback runs with no stage
// lock held. The frame goes to vorl_put_frame afterwards, whether or not a callback was set.
void deliver_now(vorl_media_t* m, vorl_frame_t* frame) {
    data_flow_cb recv_to = nullptr;
    void* context = nullptr;
    vorl_layer_locked(m, false, [&]() -> s32 {
        recv_to = m->chain.recv_to;
        context = m->chain.recv_to_context;
        return VORL_OK;
    });
    if (recv_to) recv_to(context, reinterpret_cast<vorl_pkt_t*>(frame), 0);
    vorl_put_frame(frame);
}

}  // namespace

// Initialisers run in array order and stop at the first failure; any implementations registered
// before it stay registered.
s32 media_run_impl_inits(const media_impl_init_t* steps, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        s32 ret = steps[i].init();
        if (ret != VORL_OK) {
            vorl_print("init %s media failed with %d\n", steps[i].name, static_cast<int>(ret));
            return ret;
        }
    }
    return VORL_OK;
}

s32 vorl_init_media(void) {
    static std::once_flag once;
    static s32 result = VORL_OK;
    // Every later call returns the first call's result, a failure included; nothing is retried.
    std::call_once(once, [] {
        // Registration puts the newest first: legacy, then real-time, then dynamic.
        g_registry.impls.list.order = VORL_REGISTRY_NEWEST_FIRST;
        result = g_registry.init();
        // If the registry cannot be set up, no implementation is initialised.
        if (result != VORL_OK) return;
        static const media_impl_init_t kInits[] = {
            {"dynamic", dyn_media_init},
            {"webrtc", webrtc_media_init},
            {"zav", zav_media_init},
        };
        result = media_run_impl_inits(kInits, sizeof(kInits) / sizeof(kInits[0]));
    });
    return result;
}

s32 media_register_impl(vorl_media_impl_t* impl) { return g_registry.add(impl); }
s32 media_unregister_impl(vorl_media_impl_t* impl) { return g_registry.del(impl); }

vorl_media_t* media_create_instance(const media_create_cfg_t* cfg) {
    media_trace trace(nullptr, cfg ? static_cast<int>(cfg->id) : -1, __func__, __LINE__);
    if (!cfg) {
        trace.exit(VORL_EPARAM);
        return nullptr;
    }
    // With no implementation registered at all the stage stands with every slot empty;
    // when every one refused there is no stage.
    s32 why = VORL_OK;
    // prepare fills the options before any implementation's create sees the stage.
    vorl_media_t* m = g_registry.create(cfg, prepare, true, &why);
    if (!m && why != VORL_ENOMEMORY) {
        trace.exit(why, {why});  // the implementations' answer, not a failure
    } else {
        trace.exit(m ? VORL_OK : why);
    }
    return m;
}

// Under the writer lock, each registered implementation in registry order gets a create call built
// from the current options. The first that returns VORL_OK has its ops and name copied into the
// stage; otherwise the last refusal is returned, or VORL_ENOTSUPP when none is registered.
// DYN_MEDIA's create accepts only VORL_DYNAMIC_MEDIA. switch_to drops its read lock before calling
// here, since this takes the writer lock.
s32 media_create_instance_impl(vorl_media_t* m) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        media_create_cfg_t cfg{m->options.media_type, m->options.id, m->options.send};
        s32 last = VORL_ENOTSUPP;
        vorl_media_impl_t* won = g_registry.impls.first([&](vorl_media_impl_t* impl) {
            last = impl->ops.create(m, &cfg);
            return last == VORL_OK;
        });
        if (!won) return last;
        m->ops = won->ops;
        m->instance.name = won->instance.name;
        return VORL_OK;
    }));
}

s32 media_destroy_instance(vorl_media_t* m) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    if (!m) return trace.exit(VORL_EPARAM);
    // A stage still referenced is refused with VORL_EBUSY rather than torn down.
    if (vorl_atomic_read(&m->instance.ref) != 0) return trace.exit(VORL_EBUSY);
    // A receive stage must be out of its pace task before it goes; one that no longer
    // belongs to an instance was taken out by the instance's end. On the pace task's own
    // thread the request is served in place, not waited for.
    const vorl_core_services_t* core = vorl_core_services();
    if (!m->options.send && __atomic_load_n(&m->log_level, __ATOMIC_ACQUIRE) && core) core->media_leave_pace(m);
    return trace.exit(vorl_layer_destroy(m));
}

void media_get(vorl_media_t* m) { vorl_layer_get(m); }
// media_destroy_instance is handed to vorl_layer_put as the stage's destructor.
void media_put(vorl_media_t* m) { vorl_layer_put(m, media_destroy_instance); }

s32 media_set_sendto_cb(vorl_media_t* m, data_flow_cb callback, void* context) {
    // TRUE selects the send link; media_set_recvto_cb passes FALSE for the receive link.
    return MEDIA_TRACED(m, [&] { return vorl_layer_set_link(m, TRUE, callback, context); });
}

s32 media_set_recvto_cb(vorl_media_t* m, data_flow_cb callback, void* context) {
    return MEDIA_TRACED(m, [&] { return vorl_layer_set_link(m, FALSE, callback, context); });
}

s32 media_start_send(vorl_media_t* m) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        // Unlike the other direction operations, a receive stage is not refused here: the
        // implementation's start_send is skipped and the result is VORL_OK.
        if (m->options.send) {
            s32 ret = m->ops.start_send ? m->ops.start_send(m) : VORL_OK;
            if (ret != VORL_OK) return ret;
        }
        // start_ts is refreshed for either direction whenever the implementation offers it.
        if (m->ops.get_send_start_timestamp) m->options.start_ts = m->ops.get_send_start_timestamp(m);
        return VORL_OK;
    }));
}

s32 media_stop_send(vorl_media_t* m) {
    return MEDIA_TRACED(m, [&] { return direction_op(m, TRUE, VORL_OK, &vorl_media_ops_t::stop_send); });
}

s32 media_start_recv(vorl_media_t* m) {
    return MEDIA_TRACED(m, [&] { return direction_op(m, FALSE, VORL_ENOTSUPP, &vorl_media_ops_t::start_recv); });
}

s32 media_stop_recv(vorl_media_t* m) {
    return MEDIA_TRACED(m, [&] { return direction_op(m, FALSE, VORL_ENOTSUPP, &vorl_media_ops_t::stop_recv); });
}

s32 media_reset_send(vorl_media_t* m) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        // Counters and send options are cleared even when the implementation's reset fails, and
        // its code is still returned.
        s32 ret = m->ops.reset_send ? m->ops.reset_send(m) : VORL_OK;
        clear_send_statis(m);
        vorl_media_options_t* o = &m->options;
        o->freq = 0;
        // With pacms back at 0, the next media_set_send_ptype for the same type misses its early
        // return and reloads the codec clock.
        o->pacms = 0;
        o->pacts = 0;
        o->ts_mode = 0;
        o->max_frame_size = 0;
        o->max_frame_rate = 0;
        o->max_bitrate = 0;
        o->start_ts = 0;
        o->video_extra_time = 0;
        o->keyframe_send_cnt = 0;
        return ret;
    }));
}

s32 media_reset_recv(vorl_media_t* m) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    // Unlike media_reset_send, these fields are cleared only when the implementation's reset_recv
    // succeeded.
    return trace.exit(direction_op(m, FALSE, VORL_ENOTSUPP, &vorl_media_ops_t::reset_recv, [m] {
        m->options.media_type = kNoMediaType;
        m->options.video_width = 0;
        m->options.video_height = 0;
        m->options.high_profile = FALSE;
        m->statis.recv_frames = netmodules_statis_t{};
        m->statis.recv_pkts = netmodules_statis_t{};
        m->statis.recv_keyframes = 0;
        m->last_app_recv_us = 0;
    }));
}

s32 media_app_send(vorl_media_t* m, vorl_frame_t* frame, u32 flags) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    if (!m || !frame) return trace.exit(VORL_EPARAM);
    if (m->options.send != TRUE) return trace.exit(VORL_ENOTINITED);
    // VORL_EAGAIN (the implementation asks for the frame again later) is no failure.
    return trace.exit(vorl_layer_locked(m, false, [&]() -> s32 {
        if (!m->ops.send) return VORL_ENOTSUPP;
        // Booking happens before the hook, so a dropped frame has still moved the timestamps and
        // debt.
        book_frame(m, frame);
        // Injected frames bypass the pre-frame hook, and the flag is stripped before the
        // implementation sees them.
        if (!(flags & VORL_MEDIA_FLAG_INJECTED)) {
            const vorl_core_services_t* core = vorl_core_services();
            // A hook drop returns before count_result, so it appears in no send counter.
            if (core && core->media_hook_preframe(m, frame) == VORL_HK_DROP) return VORL_HK_DROP;
        }
        s32 ret = m->ops.send(m, frame, flags & ~VORL_MEDIA_FLAG_INJECTED);
        __atomic_store_n(&m->options.last_media_type, frame->media_type, __ATOMIC_RELAXED);
        count_result(m, frame, ret);
        return ret;
    }), {VORL_EAGAIN});
}

s32 media_recv(vorl_media_t* m, vorl_pkt_t* packet, u32 flags) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    if (!m || !packet) return trace.exit(VORL_EPARAM);
    // The media layer starts as a copy of the pkt layer, with ts reset to 0.
    packet->media.d = packet->pkt.d;
    packet->media.len = packet->pkt.len;
    packet->media.intv = packet->pkt.intv;
    packet->media.ts = 0;
    // Frames completed inside (a legacy receiver calls back synchronously) go up after
    // the lock is released, so that their callback may change this stage.
    std::vector<pending_frame> pending;
    // The outer list is saved and restored, so a nested media_recv on this thread, for another
    // stage, collects into its own list.
    std::vector<pending_frame>* outer = t_pending;
    t_pending = &pending;
    s32 ret = vorl_layer_locked(m, false, [&]() -> s32 { return m->ops.recv ? m->ops.recv(m, packet, flags) : VORL_ENOTSUPP; });
    t_pending = outer;
    // Frames go up in the order the implementation completed them, after the lock is released.
    for (const pending_frame& p : pending) deliver_now(p.media, p.frame);
    return trace.exit(ret);
}

void media_deliver_after_unlock(vorl_media_t* m, vorl_frame_t* frame) {
    if (!frame) return;
    // Without a stage there is no callback, so the frame is only put.
    if (!m) {
        vorl_put_frame(frame);
        return;
    }
    if (t_pending) {
        t_pending->push_back({m, frame});
        return;
    }
    deliver_now(m, frame);
}

s32 media_app_recv(vorl_media_t* m, vorl_frame_t** frame, u32 flags) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    if (!m || !frame) return trace.exit(VORL_EPARAM);
    // A stage with no frame due (or no channel yet) is the pace tasks' routine answer.
    return trace.exit(vorl_layer_locked(m, false, [&]() -> s32 {
        // *frame is cleared first, so a caller never sees a stale pointer when the implementation
        // returns VORL_OK without a frame.
        if (!m->ops.app_recv) return VORL_ENOTSUPP;
        *frame = nullptr;
        s32 ret = m->ops.app_recv(m, frame, flags);
        // Receive counters move only for a delivered frame.
        if (ret != VORL_OK || !*frame) return ret;
        u64 now = vorl_current_ts_us();
        netmodules_statis_t* st = &m->statis.recv_frames;
        // The first frame gets offset 0. Later ones get the gap since the previous delivery in ms,
        // while max_interval keeps microseconds.
        if (st->last_ts_us) {
            u64 gap = now - st->last_ts_us;
            (*frame)->media_info_offset[0] = static_cast<s32>(gap / 1000);
            if (static_cast<u32>(gap) > st->max_interval) st->max_interval = static_cast<u32>(gap);
        } else {
            (*frame)->media_info_offset[0] = 0;
        }
        m->last_app_recv_us = now;
        st->bytes += (*frame)->data_size;
        st->packets++;
        st->last_ts_us = now;
        if (!m->options.is_audio && (*frame)->param.video.key_frame) m->statis.recv_keyframes++;
        return ret;
    }), {VORL_ENOTINITED, VORL_EAGAIN});
}

s32 media_set_nack(vorl_media_t* m, BOOL32 enable) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        if (!m->ops.set_nack) return VORL_ENOTSUPP;
        // A request matching the current state returns without calling the implementation. That is
        // why switch_to calls with FALSE first: since is_resend carries over as TRUE, a bare TRUE
        // would stop here and never reach the new implementation.
        if (m->options.is_resend == enable) return VORL_OK;
        s32 ret = m->ops.set_nack(m, enable);
        if (ret == VORL_OK) m->options.is_resend = enable;
        return ret;
    }));
}

s32 media_set_uep(vorl_media_t* m, BOOL32 enable) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        if (!m->ops.set_uep) return VORL_ENOTSUPP;
        // The same guard as NACK: an unchanged state never reaches the implementation, and the
        // option changes only on success.
        if (m->options.send_uep == enable) return VORL_OK;
        s32 ret = m->ops.set_uep(m, enable);
        if (ret == VORL_OK) m->options.send_uep = enable;
        return ret;
    }));
}

s32 media_set_send_ptype(vorl_media_t* m, u32 ptype, u32 nc_ptype, s32 pacms) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        vorl_media_options_t* o = &m->options;
        // The early return needs the same type as last time and either the same explicit pacms, or
        // pacms 0 while one is already set. For example, type X with 20 twice returns at once; 0
        // after a configured 30 keeps 30.
        if (ptype == o->last_media_type && ((pacms != 0 && pacms == o->pacms) || (pacms == 0 && o->pacms != 0)))
            return VORL_OK;
        const vorl_audio_codec_param_t* codec = nullptr;
        bool audio = vorl_is_audio_type(static_cast<u8>(ptype));
        if (audio) {
            codec = vorl_find_audio_codec(ptype);
            // An audio type without a codec row has no clock to stamp its frames with.
            if (!codec) return VORL_ENOTSUPP;
        }
        // All statistics, receive included, restart with a new send type.
        m->statis = vorl_media_statis_t{};
        m->last_app_recv_us = 0;
        if (audio) {
            o->freq = static_cast<u32>(codec->freq);
            o->pacms = codec->pacms;
            o->pacts = codec->pacts;
            // An explicit duration overrides the codec row, and ts_mode is marked VORL_TS_CONFIG.
            // For example, pacms 30 at freq 16 gives pacts 480; without it, ts_mode stays as it
            // was.
            if (pacms != 0) {
                o->pacms = pacms;
                o->ts_mode = VORL_TS_CONFIG;
                o->pacts = static_cast<u32>(pacms) * o->freq;
            }
        } else {
            // Video keeps its pacms; only the clock is set.
            o->freq = kVideoFreq;
        }
        s32 ret = m->ops.set_send_ptype ? m->ops.set_send_ptype(m, ptype, nc_ptype, pacms) : VORL_OK;
        // The type is stored even when the implementation's set_send_ptype failed, and that
        // failure code is returned.
        o->media_type = ptype;
        o->last_media_type = ptype;
        return ret;
    }));
}

s32 media_set_red(vorl_media_t* m, BOOL32 enable, media_red_cfg_t* cfg) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    // A null cfg is refused before the lock, whatever the current state.
    if (!cfg) return trace.exit(VORL_EPARAM);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        if (!m->ops.set_red) return VORL_ENOTSUPP;
        if (m->options.is_red == enable) return VORL_OK;
        s32 ret = m->ops.set_red(m, enable, cfg);
        if (ret != VORL_OK) return ret;
        m->options.is_red = enable;
        return ret;
    }));
}

s32 media_set_red_count(vorl_media_t* m, u32 red_count) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        // There is no state guard here, and a missing operation gives VORL_ENOTSUPP, whereas the
        // MTU and overhead setters answer VORL_OK without one.
        return m->ops.set_red_count ? m->ops.set_red_count(m, red_count) : VORL_ENOTSUPP;
    }));
}

s32 media_set_send_mtu(vorl_media_t* m, u16 mtu) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        return m->ops.set_send_mtu ? m->ops.set_send_mtu(m, mtu) : VORL_OK;
    }));
}

s32 media_set_send_overhead(vorl_media_t* m, u32 overhead) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        // Only the low 8 bits reach the implementation; 300 arrives as 44.
        return m->ops.set_send_overhead ? m->ops.set_send_overhead(m, static_cast<u8>(overhead & 0xffu)) : VORL_OK;
    }));
}

s32 media_tune_send_mtu(vorl_media_t* m, u32 media_type, u32 frame_size) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    if (!m) return trace.exit(VORL_EPARAM);
    // H261 always gets 1400, whatever the frame size.
    if (media_type == VORL_MEDIA_H261) {
        media_set_send_mtu(m, 1400);
        return trace.exit(VORL_OK);
    }
    u32 base = m->options.mtu ? m->options.mtu : kMtu;
    // The packet count at the current MTU, rounded up. At base 1300, 2000 bytes give n 2.
    u32 n = (frame_size + base - 1) / base;
    // With n at most 2 the frame is spread over about three packets, floored at 300: 2000 gives
    // 666, and 600 gives 300. Values of n from 3 to 39 leave the MTU alone.
    if (n <= 2) {
        u16 mtu = static_cast<u16>(frame_size / 3);
        media_set_send_mtu(m, mtu < 300 ? 300 : mtu);
    } else if (n >= 40) {
        // With n at 40 or more the frame aims at 40 packets, capped at 1300: 60000 bytes give
        // 1500, capped to 1300.
        u16 mtu = static_cast<u16>(frame_size / 40);
        media_set_send_mtu(m, mtu > 1300 ? 1300 : mtu);
    }
    // The setter's result is ignored; this always answers VORL_OK for a non-null stage.
    return trace.exit(VORL_OK);
}

void media_dump_instance(vorl_media_t* m) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    if (!m) {
        trace.exit(VORL_OK);  // nothing to dump
        return;
    }
    trace.exit(vorl_layer_locked(m, false, [&]() -> s32 {
        if (m->ops.dump_instance) m->ops.dump_instance(m);
        return VORL_OK;
    }));
}

s32 media_get_recv_frame(vorl_media_t* m, BOOL32* has_complete_keyframe) {
    media_trace trace = media_trace_of(m, __func__, __LINE__);
    if (!has_complete_keyframe) return trace.exit(VORL_EPARAM);
    return trace.exit(vorl_layer_locked(m, true, [&]() -> s32 {
        *has_complete_keyframe = FALSE;
        return m->ops.get_recv_frame ? m->ops.get_recv_frame(m, has_complete_keyframe) : VORL_ENOTSUPP;
    }));
}

u32 media_get_media_type(vorl_media_t* m) {
    // Returned unchanged when the locked lambda does not run.
    u32 type = VORL_UNKNOW_MEDIA;
    vorl_layer_locked(m, false, [&]() -> s32 {
        type = m->options.media_type;
        return VORL_OK;
    });
    return type;
}
