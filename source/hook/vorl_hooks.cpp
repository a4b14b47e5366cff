// The discard and loss hooks, their commands and the display presets.
#include "source/hook/vorl_hooks.h"

#include "source/common/vorl_byteorder.h"
#include "source/common/vorl_console.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_pkt.h"
#include "source/hook/vorl_hook_state.h"
#include "source/hook/vorl_hook_walk.h"
#include "source/os/vorl_util.h"

namespace {

const vorl_core_services_t* core() { return vorl_core_services(); }

// An instance counts as sending when it has a send packetizer.
bool is_send(vorl_entry_t* entry) { return core()->entry_has_packetizer(entry, TRUE) != 0; }

// The point used when no hook id is given: the send buffer for senders, the receive edge for all
// others.
s32 default_point(vorl_entry_t* entry) { return is_send(entry) ? HK_PRESEND_BUF : HK_POSTRECV; }

// Runs `action` on the instance of `handle`, or on every instance for handle 0; the
// reference taken for the look-up is given back on every path.
s32 for_target(VORL_HANDLE handle, s32 (*action)(vorl_entry_t*, void*), void* ctx) {
    // Returns how many instances were acted on: 0 without services or without a matching instance.
    if (!core()) return 0;
    if (handle == 0) return hook_for_each_entry(action, ctx);
    vorl_entry_t* entry = core()->entry_by_handle(handle);
    if (!entry) return 0;
    action(entry, ctx);
    core()->put_entry(entry);
    return 1;
}

struct DiscardArgs {
    u32 hook_id;
    u32 span;
};

s32 discard_one(vorl_entry_t* entry, void* ctx) {
    auto* a = static_cast<DiscardArgs*>(ctx);
    // Hook id 0 picks the point from the instance's direction.
    s32 point = a->hook_id == 0 ? default_point(entry) : static_cast<s32>(a->hook_id);
    hook_put_discard(entry, point, a->span);
    return VORL_OK;
}

// Accepts only percents that divide 100, namely 1, 2, 4, 5, 10, 20, 25, 50 and 100, so the unit
// 100/percent gives that loss rate with no remainder.
bool percent_divides(u32 percent) { return percent >= 1 && percent <= 100 && 100 % percent == 0; }

// Sets up a random-burst loss hook at the instance's default point; percent 0 calls hook_apply
// with FALSE instead, and a percent outside the accepted set leaves the instance unchanged.
s32 loss_one(vorl_entry_t* entry, void* ctx) {
    u32 percent = *static_cast<u32*>(ctx);
    hook_ext* ext = hook_ext_new(default_point(entry));
    if (!ext) {
        vorl_print("[set_recv_discard]vorl_zalloc for ext failed!\n");
        return VORL_ENOMEMORY;
    }
    ext->loss_model = 2;
    ext->loss_percent = static_cast<u8>(percent);
    // A burst of 1 gives every window one unit with a single drop.
    ext->loss_burst = 1;
    if (percent == 0) {
        hook_apply(entry, hook_sim_loss, ext, FALSE);
    } else if (percent_divides(percent) && (ext->lock = SDL_CreateMutex()) != nullptr) {
        hook_apply(entry, hook_sim_loss, ext, TRUE);
    } else {
        hook_ext_free(ext);
    }
    return VORL_OK;
}

struct SpanArgs {
    BOOL32 send;
    u32 span;
};

// Moves one instance to the new span: only instances with a packetizer in the given direction are
// touched; span 0 is applied first to take the old hook away, then a nonzero span installs a new
// one.
s32 respan_one(vorl_entry_t* entry, void* ctx) {
    auto* a = static_cast<SpanArgs*>(ctx);
    if (!core()->entry_has_packetizer(entry, a->send)) return VORL_OK;
    // The same points new instances get: a receive span never lands on the send side.
    s32 point = a->send ? HK_PRESEND_BUF : HK_POSTRECV;
    hook_put_discard(entry, point, 0);
    if (a->span != 0) hook_put_discard(entry, point, a->span);
    return VORL_OK;
}

// A repeated value skips the walk; the new value is stored only after every instance has been
// visited.
s32 set_global_span(std::atomic<s32>& global, BOOL32 send, s32 span) {
    if (global.load() == span) return 0;
    SpanArgs args{send, static_cast<u32>(span)};
    hook_for_each_entry(respan_one, &args);
    global.store(span);
    return 0;
}

}  // namespace

// Drops every span-th item counted at this hook: span 3 drops the 3rd, 6th and 9th, and span 0
// never drops. loss_pkt_cnt serves as the counter.
s32 hook_set_discardspan(vorl_entry_t*, void*, hook_ext* ext) {
    u64 count = __atomic_add_fetch(&ext->loss_pkt_cnt, 1, __ATOMIC_RELAXED);
    u32 span = ext->discardspan;
    return span != 0 && count % span == 0 ? VORL_HK_DROP : VORL_OK;
}

// Span 0 passes FALSE to hook_apply instead of installing; returns 0 when the allocation fails,
// else hook_apply's result.
int hook_put_discard(vorl_entry_t* entry, s32 point, u32 span) {
    hook_ext* ext = hook_ext_new(point);
    if (!ext) return 0;
    ext->discardspan = span;
    return hook_apply(entry, hook_set_discardspan, ext, span != 0);
}

s32 hook_sim_loss(vorl_entry_t* entry, void* item, hook_ext* ext) {
    const log_level_t* level = core()->entry_log_level(entry);
    VORL_HANDLE handle = core()->entry_handle(entry);
    // The loss state is one sequence per hook: several threads at one point share it.
    SDL_mutexP(ext->lock);
    // loss_unit_size 0 marks a hook not yet set up; the first packet sets the unit to 100/percent,
    // e.g. 4 for 25%.
    if (ext->loss_unit_size == 0) {
        ext->loss_window_cnt = ext->loss_window_size = 0;
        ext->loss_burst_start_cnt = ext->loss_burst_end_cnt = ext->loss_pkt_cnt = 0;
        ext->loss_unit_size = static_cast<u8>(100 / (ext->loss_percent ? ext->loss_percent : 100));
        VORL_LOG_STATE_HOK(level, handle, "sim loss: session (hook=%lu model=%u percent=%u burst=%lu unit=%u)\n",
                           static_cast<unsigned long>(ext->hook_id), ext->loss_model, ext->loss_percent,
                           static_cast<unsigned long>(ext->loss_burst), ext->loss_unit_size);
    }
    // A new window once the count reaches the end of the last one (0 at the start), so
    // windows follow each other without a gap.
    if (ext->loss_pkt_cnt == ext->loss_burst_end_cnt) {
        // The burst is random in 1..loss_burst; the drops are the last burst packets of a window
        // of burst*unit packets. Example with unit 4, burst 1 from count 0: end 4, start 4, so
        // packets 1-3 pass, 4 drops, and the next window ends at 8.
        u32 burst = static_cast<u32>(vorl_rand()) % (ext->loss_burst ? ext->loss_burst : 1) + 1;
        ext->loss_burst_size = burst;
        ext->loss_window_size = burst * ext->loss_unit_size;
        ext->loss_window_cnt = ext->loss_pkt_cnt + 1;
        ext->loss_burst_end_cnt = ext->loss_pkt_cnt + ext->loss_window_size;
        ext->loss_burst_start_cnt = ext->loss_burst_end_cnt - burst + 1;
        VORL_LOG_STATE_HOK(level, handle, "sim loss: window (hook=%lu burst=%u size=%lu cnt=%llu burst=(%llu,%llu))\n",
                           static_cast<unsigned long>(ext->hook_id), burst,
                           static_cast<unsigned long>(ext->loss_window_size),
                           static_cast<unsigned long long>(ext->loss_window_cnt),
                           static_cast<unsigned long long>(ext->loss_burst_start_cnt),
                           static_cast<unsigned long long>(ext->loss_burst_end_cnt));
    }
    u64 count = ++ext->loss_pkt_cnt;
    bool drop = count >= ext->loss_burst_start_cnt && count <= ext->loss_burst_end_cnt;
    // Only the drop decision needs the lock; the header below is read after unlocking.
    SDL_mutexV(ext->lock);
    if (!drop) return VORL_OK;
    auto* packet = static_cast<vorl_pkt_t*>(item);
    // Logs header fields from the transport layer at the receive edge and from the packet layer
    // elsewhere; layers under 4 bytes log zeros.
    const vorl_pkt_layer_info_t* layer = ext->hook_id == HK_POSTRECV ? &packet->trans : &packet->pkt;
    u32 x = 0, pt = 0, sn = 0;
    if (layer->d && layer->len >= 4) {
        x = (layer->d[0] >> 4) & 1;
        pt = layer->d[1] & 0x7F;
        sn = vorl_get_be16(layer->d + 2);
    }
    VORL_LOG_STATE_HOK(level, handle, "sim loss: drop (hook=%lu cnt=%llu len=%u ext=%u pt=%u snlen=%u)\n",
                       static_cast<unsigned long>(ext->hook_id), static_cast<unsigned long long>(count),
                       static_cast<u32>(layer->len), x, pt, sn);
    return VORL_HK_DROP;
}

// Console command installing a periodic discard hook on one instance or all; the span is cut to
// its low eight bits, so 300 acts as 44, and 0 removes the hook.
s32 qvhd(VORL_HANDLE handle, u32 hook_id, u32 discardspan) {
    if (hook_id > HK_PREFRAME) {
        vorl_print("hook_id error!\n");
        return 0;
    }
    DiscardArgs args{hook_id, discardspan & 0xFFu};
    for_target(handle, discard_one, &args);
    return 0;
}

s32 qvsl(VORL_HANDLE handle, u32 hook_id, u32 model, u32 percent) {
    model &= 0xFFu;
    percent &= 0xFFu;
    // Model 1 means periodic discard with percent as the span, so 10 drops every tenth packet;
    // models other than 1 and 2 are ignored.
    if (model == 1) return qvhd(handle, hook_id, percent);
    if (model != 2) return 0;
    if (hook_id > HK_PREFRAME) {
        vorl_print("hook_id error!\n");
        return 0;
    }
    // loss_one places the hook at each instance's default point.
    for_target(handle, loss_one, &percent);
    return 0;
}

// Sets the process-wide send span and applies it to every instance with a send packetizer; the
// receive variant below does the same for receiving instances.
s32 setdiscardspan(s32 span) { return set_global_span(vorl_send_discard_span, TRUE, span); }

s32 setrcvdiscardspan(s32 span) { return set_global_span(vorl_recv_discard_span, FALSE, span); }

