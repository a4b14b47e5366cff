// The FEC send policy: a loss state per receiver from its reports, and the decision to
// protect. FEC pays where loss is moderate and the round trip too long for retransmission.
#include <stdio.h>

#include "source/alfec/rtp_alfec.h"
#include "source/alfec/rtp_alfec_log.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

// Ninety seconds in the units of now_ms: how long a receiver in START or PAUSE can go without a
// refresh of last_update_ms before it may fall back.
constexpr u64 kQuietMs = 90000;

// Scales a loss fraction of 0 to 255 to whole percent, rounding down: 64 gives 6400 / 255 = 25,
// and 1 gives 0.
u32 loss_percent(u8 fraction) { return static_cast<u32>(fraction) * 100 / 255; }

// A receiver decodes this FEC when the ALFEC bits in the high 32 bits of its capability equal
// CAP_ALFEC_DECODE.
bool decodes_alfec(u64 capability) {
    return (static_cast<u32>(capability >> 32) & CAP_ALFEC_MASK) == CAP_ALFEC_DECODE;
}

}  // namespace

// Merges this report into remotes_map by SSRC, steps each receiver's send state, and recounts the
// decodable receivers and the candidates that update_send_policy reads. A num of zero, or no
// array, forgets every receiver.
s32 rtp_alfec_encoder::update_send_remote(u64 now_ms, u32 num, const vorl_send_receiver_t* receivers) {
    if (num == 0 || !receivers) {
        remotes_map.clear();
        return VORL_OK;
    }
    for (u32 r = 0; r < num; ++r) {
        const vorl_send_receiver_t& in = receivers[r];
        // operator[] creates a default entry for an SSRC not seen before, and update marks it as
        // reported in this call.
        send_receiver_info_t& info = remotes_map[in.ssrc].send_receiver;
        info.capability = in.capability;
        info.rtt_received = in.rtt_received;
        info.avg_rtt = in.avg_rtt;
        info.current_fraction_lost = in.fraction_lost;
        info.update = TRUE;
        ALFEC_S_TIMER(this, "update send receiver info (ssrc=%u capability=0x%x avg_rtt=%d loss=%d%%)\n", in.ssrc,
                      static_cast<u32>(in.capability >> 32) & CAP_ALFEC_MASK, in.avg_rtt, loss_percent(in.fraction_lost));
    }
    // The PAUSE threshold is 1.5 times anti_droprate in percent, capped at 100: an anti_droprate
    // of 20 gives 30.
    u32 threshold = static_cast<u8>(static_cast<u32>(anti_droprate) * 150 / 100);
    if (threshold > 100) threshold = 100;

    u32 candidates = 0;
    u32 decodable = 0;
    for (auto it = remotes_map.begin(); it != remotes_map.end();) {
        const u32 ssrc = it->first;
        send_receiver_info_t& info = it->second.send_receiver;
        fec_send_state_t& state = it->second.fec_state;
        // A receiver missing from this report still has update FALSE from the previous pass, so it
        // is dropped together with its state.
        if (!info.update) {
            it = remotes_map.erase(it);
            continue;
        }
        const u8 fraction = info.current_fraction_lost;
        u32 cur = loss_percent(fraction);
        // Any nonzero fraction counts as at least 1%, so a fraction of 1, which scales to 0, still
        // moves STOP to START.
        if (fraction != 0 && cur == 0) cur = 1;
        // A stored time of 0 is never quiet.
        const bool quiet = state.last_update_ms != 0 && now_ms - state.last_update_ms > kQuietMs;
        const FECSTATE from = state.fec_state;
        FECSTATE to = from;
        // With a threshold of 30, 25% loss moves STOP to START, and 50% then moves START to PAUSE.
        // PAUSE is left only after more than kQuietMs without loss above the threshold: to START
        // if some loss remains, otherwise to STOP.
        switch (from) {
            case FEC_STOP:
                if (cur > threshold) {
                    to = FEC_PAUSE;
                } else if (cur > 0) {
                    to = FEC_START;
                }
                break;
            case FEC_START:
                if (cur > threshold) {
                    to = FEC_PAUSE;
                } else if (cur > 0) {
                    state.last_update_ms = now_ms;
                } else if (quiet) {
                    to = FEC_STOP;
                }
                break;
            case FEC_PAUSE:
                if (cur > threshold) {
                    state.last_update_ms = now_ms;
                } else if (quiet) {
                    to = cur > 0 ? FEC_START : FEC_STOP;
                }
                break;
        }
        char text[192];
        // A change restarts the quiet timer and the peak, so max_fraction_lost becomes the
        // fraction that caused the change.
        if (to != from) {
            state.fec_state = to;
            state.max_fraction_lost = fraction;
            state.last_update_ms = now_ms;
            snprintf(text, sizeof text, "FEC-S%ld-B%ld-N%d: remote=%u loss_cur=%d%% loss_max=%d%% state_cur=%d state_next=%d ",
                     static_cast<long>(channel), -1L, -1, ssrc, cur, loss_percent(state.max_fraction_lost),
                     static_cast<int>(from), static_cast<int>(to));
        } else {
            // The peak grows only under the same loss that refreshes the timer and keeps the state
            // where it is.
            const bool lossy = (from == FEC_START && cur > 0) || (from == FEC_PAUSE && cur > threshold);
            if (lossy && fraction > state.max_fraction_lost) state.max_fraction_lost = fraction;
            if (from == FEC_STOP && cur == 0) {
                snprintf(text, sizeof text, "FEC-S%ld-B%ld-N%d: remote=%u loss_cur=0%% loss_max=0%% state_cur=%d ",
                         static_cast<long>(channel), -1L, -1, ssrc, static_cast<int>(from));
            } else {
                snprintf(text, sizeof text, "FEC-S%ld-B%ld-N%d: remote=%u loss_cur=%d%% loss_max=%d%% state_cur=%d ",
                         static_cast<long>(channel), -1L, -1, ssrc, cur, loss_percent(state.max_fraction_lost),
                         static_cast<int>(from));
            }
        }
        const bool decodable_remote = decodes_alfec(info.capability);
        if (decodable_remote) ++decodable;
        // A candidate decodes FEC, is in START, and has an average round trip more than 20 above
        // max_delay.
        state.is_candidate = decodable_remote && state.fec_state == FEC_START && info.avg_rtt > max_delay + 20;
        if (state.is_candidate) ++candidates;
        // Cleared so that the next call drops this receiver unless it is reported again.
        info.update = FALSE;
        VORL_LOG_TIMER(log_level, channel, "%s is_candidate=%d\n", text, state.is_candidate ? 1 : 0);
        ++it;
    }
    candidate_num = candidates;
    decodable_remote_num = decodable;
    // max_remote_num is a high-water mark: it never falls, even when receivers leave.
    if (num > max_remote_num) max_remote_num = num;
    return VORL_OK;
}

// Decides from the counts left by the last update_send_remote, so that call should come first with
// the same receivers. The result starts or stops the encoder.
s32 rtp_alfec_encoder::update_send_policy(u32 num, const vorl_send_receiver_t* receivers) {
    // An empty cycle counts as one in which no receiver decodes.
    if (!receivers) num = 0;
    bool start_fec;
    // For audio, any reported receiver beyond the candidate count keeps FEC off.
    if (is_audio && num > candidate_num) {
        start_fec = false;
    } else if (!fec_enable_mp && max_remote_num > 1) {
        start_fec = false;
    } else if ((fec_force_start || force_start) && (num >= 2 || (num == 1 && decodes_alfec(receivers[0].capability)))) {
        start_fec = true;
    } else {
        const u32 n = fec_mp_decodable_only ? decodable_remote_num : num;
        // At least half the receivers, rounded up, must be candidates: n = 5 needs 3 and n = 4
        // needs 2. With no candidates, FEC stops even when n is 0.
        start_fec = candidate_num != 0 && candidate_num >= (n + 1) / 2;
    }
    ALFEC_S_TIMER(this, "update_send_policy num=%d(decodable=%d max=%d) decodable_only=%d candidate=%d start=%d\n",
                  static_cast<int>(num), static_cast<int>(decodable_remote_num), static_cast<int>(max_remote_num),
                  static_cast<int>(fec_mp_decodable_only), static_cast<int>(candidate_num), start_fec ? 1 : 0);
    return start_fec ? start() : stop();
}

s32 rtp_alfec_encoder::get_send_fec_state(vorl_send_fec_status_t* status) {
    if (!status || !status->receiver_status) return VORL_EPARAM;
    // When no receivers are asked for, is_started is left untouched.
    if (status->receiver_nums == 0) return VORL_OK;
    for (u32 i = 0; i < status->receiver_nums; ++i) {
        // An SSRC not in remotes_map keeps the fec_state the caller put in.
        auto found = remotes_map.find(status->receiver_status[i].ssrc);
        if (found != remotes_map.end()) status->receiver_status[i].fec_state = found->second.fec_state.fec_state;
    }
    status->is_started = started ? 1 : 0;
    return VORL_OK;
}
