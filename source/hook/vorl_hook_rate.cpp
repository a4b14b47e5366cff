// The rate hook: item, byte and frame rates of one hook point, printed once per period,
// and the qvhr command that puts it.
#include <stdlib.h>

#include "source/common/vorl_console.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_frame.h"
#include "source/common/vorl_pkt.h"
#include "source/hook/vorl_hook_state.h"
#include "source/hook/vorl_hook_walk.h"
#include "source/hook/vorl_hooks.h"
#include "source/os/vorl_clock.h"

namespace {

// The service table is fetched on every call rather than kept; qvhr tests it for null before its
// handle look-up, while the hooks call through it directly.
const vorl_core_services_t* core() { return vorl_core_services(); }

// Capacity of both tables in show_receivers; get_send_receivers takes it as the in/out count and
// may lower it.
constexpr u32 kMaxReceivers = 1024;

// Admin mode adds the loss, jitter buffer and FEC fields to each printed line.
bool admin() { return vorl_admin_mode.load(std::memory_order_relaxed) == VORL_MODE_ADMIN; }

// The figures of one closed period: raw item and byte counts, plus per-second rates derived with
// the period in microseconds.
struct Rates {
    u64 items, bytes, per_s_items, bps;
};

// Counts one item; when the period has elapsed, the rates of the period and true. The
// thread that closes the period resets the counters.
bool count(hook_ext* ext, u64 now, u64 bytes, Rates* out) {
    // last_print_ts is the start of the current period in the caller's microsecond clock; 0 means
    // no period has begun yet, so a first timestamp of 0 is stored as 1.
    u64 start = __atomic_load_n(&ext->last_print_ts, __ATOMIC_ACQUIRE);
    if (start == 0) {
        // The first item starts the first period.
        u64 expected = 0;
        // When threads race here only one store succeeds; the reload below gives every thread the
        // winner's start.
        __atomic_compare_exchange_n(&ext->last_print_ts, &expected, now ? now : 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE);
        start = __atomic_load_n(&ext->last_print_ts, __ATOMIC_ACQUIRE);
    }
    // The item is counted before the period test, so the item that closes a period is part of that
    // period's totals.
    u64 items = __atomic_add_fetch(&ext->packet_rate, 1, __ATOMIC_ACQ_REL);
    u64 total = __atomic_add_fetch(&ext->data_rate, bytes, __ATOMIC_ACQ_REL);
    // A timestamp older than the start, which packet timestamps can be, never closes a period.
    if (now < start || now - start < ext->period) return false;
    // The compare-exchange lets a single thread per start value report and reset; the new period
    // starts at this item's timestamp.
    if (!__atomic_compare_exchange_n(&ext->last_print_ts, &start, now, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return false;  // another thread closed it
    __atomic_store_n(&ext->packet_rate, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&ext->data_rate, 0, __ATOMIC_RELEASE);
    // Keeps the divisions below off zero. Example: a 1 s period (1000000 us) with 30 items and
    // 125000 bytes gives 30 per second and 1000000 bps; over 2 s, 60 items still give 30.
    u64 period = ext->period ? ext->period : 1;
    out->items = items;
    out->bytes = total;
    out->per_s_items = items * 1000000 / period;
    out->bps = total * 8 * 1000000 / period;
    return true;
}

// Lists the remote receivers of a sending instance under its send line: the receiver table is
// fetched first, then its ssrcs are copied into the status array so the send status query can fill
// one FEC state per receiver.
void show_receivers(vorl_entry_t* entry) {
    auto* table = static_cast<vorl_send_receiver_t*>(calloc(kMaxReceivers, sizeof(vorl_send_receiver_t)));
    auto* states =
        static_cast<vorl_send_receiver_fec_status_t*>(calloc(kMaxReceivers, sizeof(vorl_send_receiver_fec_status_t)));
    u32 number = kMaxReceivers;
    if (table && states && core()->get_send_receivers(entry, &number, table) == VORL_OK && number > 0) {
        // Each status slot is keyed with the ssrc of the table entry at the same index.
        for (u32 i = 0; i < number; ++i) states[i].ssrc = table[i].ssrc;
        vorl_send_fec_status_t fec{number, states, 0};
        vorl_hook_status_t status{};
        status.fec_receivers = &fec;
        core()->hook_status(entry, VORL_HOOK_STATUS_SEND, &status);
        // Nothing is printed when the FEC query fails.
        if (status.fec_receivers_ret == VORL_OK) {
            for (u32 i = 0; i < number; ++i) {
                vorl_print("\tremote[%d] ssrc=0x%x", static_cast<int>(i), table[i].ssrc);
                // fraction_lost is scaled from 0..255 to a percent, so 64 prints 25; capability
                // prints only its top three bits.
                if (admin())
                    vorl_print(" lossFrac=%d%% rtt=%u cap=0x%x fec_state=%u", table[i].fraction_lost * 100 / 255,
                               static_cast<u32>(table[i].avg_rtt), static_cast<u32>(table[i].capability >> 61),
                               states[i].fec_state);
                vorl_print("\n");
            }
        }
    }
    // Both frees run on every path, including a failed allocation.
    free(table);
    free(states);
}

}  // namespace

// Counts each item at its point and prints one line only for the item that closes a period: frame
// points use the current clock and frame size, packet points the layer's own timestamp and length.
// Every path returns VORL_OK except a packet point without a layer.
s32 hook_show_rate(vorl_entry_t* entry, void* item, hook_ext* ext) {
    s32 point = ext->hook_id;
    Rates r{};
    if (point == HK_POSTFRAME || point == HK_PREFRAME) {
        auto* frame = static_cast<vorl_frame_t*>(item);
        // Only the thread that closed a period gets past here.
        if (!count(ext, vorl_current_ts_us(), frame->data_size, &r)) return VORL_OK;
        int h = static_cast<int>(core()->entry_handle(entry));
        if (point == HK_POSTFRAME) {
            vorl_hook_status_t st{};
            // The network_status_flag given to qvhr is passed into the receive status query.
            st.network_status_flag = ext->network_status_flag;
            core()->hook_status(entry, VORL_HOOK_STATUS_RECV, &st);
            // With bit 0x8 a receive line is printed only for periods whose status query succeeded
            // and reported loss above zero.
            if ((ext->filter_flag & 0x8) && !(st.network_ret == VORL_OK && st.network.fraction_lost > 0)) return VORL_OK;
            vorl_print("[recv(%d)]@hook[%d]fps=%llu bps=%llu", h, point, static_cast<unsigned long long>(r.per_s_items),
                       static_cast<unsigned long long>(r.bps));
            if (admin()) {
                bool fec_ok = st.recv_fec_enable && st.recv_fec_ret == VORL_OK;
                vorl_print(" loss=%lu%% rtt=%u jb_bytes=%lu jb_ms=%lu fec_enable=%d fec_start=%d max_delay=%hu",
                           static_cast<unsigned long>(st.network.fraction_lost), st.network.rtt,
                           static_cast<unsigned long>(st.network.jb_size_in_byte),
                           static_cast<unsigned long>(st.network.jb_ms), st.recv_fec_enable ? 1 : 0,
                           fec_ok ? st.recv_fec.is_started : -1,
                           static_cast<u16>(fec_ok ? st.recv_fec.max_decode_delay : 0));
            }
            vorl_print("\n");
            return VORL_OK;
        }
        // bitrate holds the threshold rate_one resolved; target_frame_rate is nonzero only when
        // bit 0x20 was given.
        bool over = r.bps > ext->bitrate;
        u32 target = ext->target_frame_rate;
        // Off means outside 10% of the target, computed in integers by scaling both sides by ten:
        // target 30 is off above 33 or below 27 fps.
        bool off = target != 0 && (r.per_s_items * 10 > static_cast<u64>(target) * 11 ||
                                   r.per_s_items * 10 < static_cast<u64>(target) * 9);
        // When 0x10 or 0x20 is set, the line appears only if a set bit's condition holds: over the
        // bitrate for 0x10, off the frame rate for 0x20.
        if ((ext->filter_flag & 0x30) && !(((ext->filter_flag & 0x10) && over) || ((ext->filter_flag & 0x20) && off)))
            return VORL_OK;
        vorl_print("[send(%d)]@hook[%d]fps=%llu(%u) bps=%llu(%u)", h, point,
                   static_cast<unsigned long long>(r.per_s_items), target, static_cast<unsigned long long>(r.bps),
                   ext->bitrate);
        if (admin()) {
            vorl_hook_status_t st{};
            core()->hook_status(entry, VORL_HOOK_STATUS_SEND, &st);
            vorl_print(" fec(enable=%d, start=%d)", st.send_fec_enable ? 1 : 0, st.send_fec_started);
        }
        vorl_print("\n");
        // Receivers are listed after every printed send frame line, in admin mode or not.
        show_receivers(entry);
        return VORL_OK;
    }
    auto* packet = static_cast<vorl_pkt_t*>(item);
    const vorl_pkt_layer_info_t* layer =
        point == HK_POSTPKT || point == HK_PREPKT ? nullptr : hook_layer_at(packet, point);
    if (!layer) return VORL_EPARAM;  // points 3 and 7 are not counted
    // At the receive buffer point no bytes are counted, so its line carries only pps.
    u64 bytes = point == HK_POSTRECV_BUF || layer->len < 0 ? 0 : static_cast<u64>(layer->len);
    if (!count(ext, layer->ts, bytes, &r)) return VORL_OK;
    int h = static_cast<int>(core()->entry_handle(entry));
    unsigned long long bps = r.bps, pps = r.per_s_items;
    switch (point) {
    case HK_POSTRECV: vorl_print("[recv(%d)]@hook[%d]bps=%llu pps=%llu\n", h, point, bps, pps); break;
    case HK_POSTRECV_BUF: vorl_print("[recv(%d)]@hook[%d]pps=%llu\n", h, point, pps); break;
    case HK_PRESEND:
        // With bit 0x10 the line is kept only for periods above the threshold; the default case
        // below keeps the same rule for the other send points.
        if ((ext->filter_flag & 0x10) && r.bps <= ext->bitrate) break;
        vorl_print("[send(%d)]@hook[%d]bps=%llu pps=%llu ", h, point, bps, pps);
        if (admin()) {
            vorl_hook_status_t st{};
            core()->hook_status(entry, VORL_HOOK_STATUS_SEND, &st);
            // VBR details are printed only when a policy is in force and vbr_mode is 2.
            if (st.has_policy && st.vbr_mode == 2)
                vorl_print("vbr_mode=%d  vbr_status=%d vbr_loss_protect=%d", st.vbr_mode, st.vbr_status,
                           st.vbr_loss_protect);
        }
        vorl_print("\n");
        break;
    default:
        if ((ext->filter_flag & 0x10) && r.bps <= ext->bitrate) break;
        vorl_print("[send(%d)]@hook[%d]bps=%llu pps=%llu\n", h, point, bps, pps);
        break;
    }
    return VORL_OK;
}

namespace {

// qvhr's arguments, carried unchanged through the walk over instances.
struct RateArgs {
    u32 hook_id, print_flag, filter_flag, period, bitrate, frame_rate, network_status_flag;
};

// Checks qvhr's arguments against one instance and installs a fresh rate hook there; each
// rejection returns VORL_OK so a walk over all instances goes on.
s32 rate_one(vorl_entry_t* entry, void* ctx) {
    const auto* a = static_cast<const RateArgs*>(ctx);
    bool audio = core()->entry_is_audio(entry) != 0;
    // print_flag 1 keeps only audio instances, 2 only non-audio ones, 0 both.
    if ((a->print_flag == 1 && !audio) || (a->print_flag == 2 && audio)) return VORL_OK;
    s32 point = static_cast<s32>(a->hook_id);
    if (point < HK_POSTRECV || point > HK_PREFRAME) {
        vorl_print("[show_rate]hook_id[%d]is error!\n", point);
        return VORL_OK;
    }
    u32 threshold = 0;
    // The rate filter needs a threshold: the given bitrate, or for the send frame and send buffer
    // points the instance's media bitrate or maximum bandwidth; with none found no hook is
    // installed.
    if (a->filter_flag & 0x10) {
        threshold = a->bitrate;
        if (threshold == 0 && (point == HK_PREFRAME || point == HK_PRESEND_BUF)) {
            vorl_hook_status_t st{};
            core()->hook_status(entry, VORL_HOOK_STATUS_LIMITS, &st);
            threshold = point == HK_PREFRAME ? st.media_bitrate : st.max_bw;
        }
        if (threshold == 0) return VORL_OK;
    }
    // The frame-rate filter needs a nonzero target and a frame point; otherwise nothing is
    // installed.
    if ((a->filter_flag & 0x20) && (a->frame_rate == 0 || (point != HK_POSTFRAME && point != HK_PREFRAME)))
        return VORL_OK;
    hook_ext* ext = hook_ext_new(point);
    if (!ext) {
        vorl_print("[show_rate]vorl_zalloc for ext failed!\n");
        return VORL_ENOMEMORY;
    }
    ext->filter_flag = a->filter_flag;
    // A 32-bit product: periods past 4294 s wrap.
    ext->period = static_cast<u32>((a->period ? a->period : 1) * 1000000u);
    ext->bitrate = threshold;
    ext->target_frame_rate = (a->filter_flag & 0x20) ? a->frame_rate : 0;
    ext->network_status_flag = a->network_status_flag;
    // ext carries the resolved filters and the period in microseconds into hook_show_rate.
    hook_apply(entry, hook_show_rate, ext, TRUE);
    return VORL_OK;
}

}  // namespace

// Console command: installs a rate hook on the instance of handle, or on every instance for handle
// 0; it returns 0 on every path and only prints its errors.
s32 qvhr(VORL_HANDLE handle, u32 hook_id, u32 print_flag, u32 filter_flag, u32 period, u32 bitrate, u32 frame_rate,
         u32 network_status_flag) {
    // A print_flag above 2 is ignored without a message.
    if (print_flag > 2) return 0;
    RateArgs args{hook_id, print_flag, filter_flag, period, bitrate, frame_rate, network_status_flag};
    if (handle == 0) {
        hook_for_each_entry(rate_one, &args);
        return 0;
    }
    vorl_entry_t* entry = core() ? core()->entry_by_handle(handle) : nullptr;
    if (!entry) {
        vorl_print("[show_rate]get_entry_by_handle handle[%d] return NULL\n", static_cast<int>(handle));
        return 0;
    }
    rate_one(entry, &args);
    // Gives back the reference entry_by_handle took.
    core()->put_entry(entry);
    return 0;
}
