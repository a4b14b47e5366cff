// The receive statistics of RTPReceiver: per-packet counting with the loss and jitter
// estimates, and the report-block values taken at each RTCP report.

#include "webrtc/common/wrap_compare.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver_strategy.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/system_wrappers/interface/trace_event.h"

namespace webrtc {
namespace {

// Transit-time differences beyond this (5 s at 90 kHz) are taken as a stream jump.
const uint32_t kMaxJitterDifference = 449999;

// One step of the RFC 3550 jitter filter in Q4 over the transit-time difference D.
void JitterStep(uint32_t* jitter_q4, uint32_t difference) {
    // The wrapped unsigned difference is read as signed, so a transit that went backwards by a few
    // ticks yields a small magnitude rather than a huge positive number.
    const int32_t d = static_cast<int32_t>(difference);
    const uint32_t magnitude = d < 0 ? 0u - difference : difference;
    // Larger jumps leave the estimate unchanged instead of feeding a stream restart or timestamp
    // jump into it.
    if (magnitude > kMaxJitterDifference) return;
    // J += (|D| - J) / 16 kept in Q4 with rounding; e.g. jitter_q4 0 and |D| 160 give (2560 - 0 +
    // 8) >> 4 = 160, a jitter of 10 ticks.
    const int32_t step = (static_cast<int32_t>(magnitude << 4) - static_cast<int32_t>(*jitter_q4) + 8) >> 4;
    *jitter_q4 = static_cast<uint32_t>(static_cast<int32_t>(*jitter_q4) + step);
}

}  // namespace

// Bytes and bitrate are counted for every packet. Only in-order packets that are not FEC advance
// the highest sequence number and the jitter, and RED, FEC and old packets are left out of the
// in-order count except on the first packet.
void RTPReceiver::UpdateStatistics(const RTPHeader* rtp_header, uint16_t bytes, bool old_packet, bool red_packet,
                                   bool fec_packet) {
    const uint32_t frequency = static_cast<uint32_t>(rtp_media_receiver_->GetFrequencyHz());
    const uint16_t seq = rtp_header->sequenceNumber;
    Bitrate::Update(bytes);
    if (old_packet) rtx_bitrate_.Update(bytes);
    received_byte_count_ += bytes;

    // While no maximum and no wrap are recorded, the packet is taken as the first one: it sets
    // first and maximum and stores its arrival time, with no jitter step because there is no
    // earlier packet to compare.
    if (received_seq_max_ == 0 && received_seq_wraps_ == 0) {
        received_seq_first_ = seq;
        received_seq_max_ = seq;
        received_inorder_packet_count_ = 1;
        local_time_last_received_timestamp_ = ModuleRTPUtility::GetCurrentRTP(clock_, frequency);
        return;
    }

    // Out-of-order packets never move the maximum or the jitter; they only adjust counters.
    if (!InOrderPacket(seq)) {
        if (old_packet) {
            ++received_old_packet_count_;
        } else if (!red_packet && !fec_packet) {
            // A late packet is added to the interval it belongs to.
            if (last_received_seq_max_ != 0 && !IsNewerSequenceNumber(seq, last_received_seq_max_)) {
                if (last_report_seq_max_ != 0 && !IsNewerSequenceNumber(seq, last_report_seq_max_)) {
                    ++last_report_inorder_packets_;
                    ++last_received_inorder_packets_;
                    ++received_inorder_packet_count_;
                    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "SN %u, lastreport inorder", seq);
                } else {
                    // Between the last report and the pending snapshot: raising only the pending
                    // snapshot counts it in the interval the next report covers.
                    ++last_received_inorder_packets_;
                    ++received_inorder_packet_count_;
                    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "SN %u, last inorder", seq);
                }
            } else {
                // Newer than the pending snapshot, so it falls into the next snapshot through the
                // running count.
                ++received_inorder_packet_count_;
                if (Trace::TraceCheckFilter(kTraceStream, id_)) {
                    Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "SN %u, current inorder", seq);
                }
            }
        }
    } else {
        if (!fec_packet && !old_packet && !red_packet) {
            ++received_inorder_packet_count_;
            if (Trace::TraceCheckFilter(kTraceStream, id_)) {
                Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "SN %u, current inorder", seq);
            }
        }
        if (!fec_packet) {
            // An in-order packet with a lower number means the 16-bit counter wrapped; the wrap
            // count feeds the extended maximum in reports.
            if (seq < received_seq_max_) {
                ++received_seq_wraps_;
                Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "RTP: recv SN wrap detected (cur=%u max=%u wrap=%u)", seq,
                           received_seq_max_, received_seq_wraps_);
            }
            received_seq_max_ = seq;
            const uint32_t now_rtp = ModuleRTPUtility::GetCurrentRTP(clock_, frequency);
            // Packets of one frame share a timestamp, so only a new timestamp gives a transit
            // difference; at least two in-order packets must have been counted.
            if (rtp_header->timestamp != last_received_timestamp_ && received_inorder_packet_count_ > 1) {
                UpdateJitter(rtp_header, now_rtp);
            }
            local_time_last_received_timestamp_ = now_rtp;
        }
    }
    // Running average of header plus padding bytes, new = (15 * old + sample) / 16; e.g. old 12
    // and sample 28 give (180 + 28) >> 4 = 13. Not updated on the first packet, which returns
    // early.
    received_packet_oh_ = static_cast<uint16_t>(
        (15 * received_packet_oh_ + static_cast<uint16_t>(rtp_header->headerLength + rtp_header->paddingLength)) >> 4);
}

// D is the difference in arrival times minus the difference in RTP timestamps, both in ticks of
// the media clock; e.g. timestamps 3000 apart arriving 3090 apart give D = 90.
void RTPReceiver::UpdateJitter(const RTPHeader* rtp_header, uint32_t now_rtp) {
    const uint32_t arrival_diff = now_rtp - local_time_last_received_timestamp_;
    JitterStep(&jitter_q4_, arrival_diff - (rtp_header->timestamp - last_received_timestamp_));
    // The second estimate uses send times, each timestamp shifted by its transmission time offset.
    const uint32_t sent = rtp_header->timestamp + static_cast<uint32_t>(rtp_header->extension.transmissionTimeOffset);
    const uint32_t last_sent =
        last_received_timestamp_ + static_cast<uint32_t>(last_received_transmission_time_offset_);
    JitterStep(&jitter_q4_transmission_time_offset_, arrival_diff - (sent - last_sent));
}

// When reset is false, the values stored at the last report are returned. When true, loss is
// computed over the interval snapshotted by the previous call, so each report covers the span up
// to the call before it, and the snapshots then move on.
int32_t RTPReceiver::Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                uint32_t* max_jitter, uint32_t* jitter_transmission_time_offset, int32_t* missing,
                                bool reset) {
    if (missing == nullptr) return -1;
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    if (received_seq_first_ == 0 && received_byte_count_ == 0) return -1;
    // No snapshot exists yet, so there is no interval to report; the next call reports from here.
    if (last_received_seq_max_ == 0) {
        // The first call only takes a snapshot.
        last_received_seq_max_ = received_seq_max_;
        last_received_inorder_packets_ = static_cast<uint16_t>(received_inorder_packet_count_);
        return -1;
    }
    if (!reset) {
        // No report has been made since the counters were cleared, so there are no stored values
        // to return.
        if (last_report_inorder_packets_ == 0) return -1;
        if (fraction_lost) *fraction_lost = last_report_fraction_lost_;
        if (cum_lost) *cum_lost = last_report_cumulative_lost_;
        if (ext_max) *ext_max = last_report_extended_high_seq_num_;
        if (jitter) *jitter = last_report_jitter_;
        if (max_jitter) *max_jitter = jitter_max_q4_ >> 4;
        if (jitter_transmission_time_offset) *jitter_transmission_time_offset = last_report_jitter_transmission_time_offset_;
        return 0;
    }

    uint16_t start = last_report_seq_max_;
    // Before the first report the interval starts one below the first number so that packet counts
    // as expected; e.g. first 100 and snapshot 149 give start 99 and 50 expected.
    if (last_report_inorder_packets_ == 0) {
        start = static_cast<uint16_t>(received_seq_first_ - 1);
        last_report_seq_max_ = start;
    }
    const uint16_t end = last_received_seq_max_;
    uint32_t expected = 0;
    uint32_t lost = 0;
    uint8_t fraction = 0;
    uint32_t percent = 0;
    // An interval across the 16-bit wrap reports no loss.
    if (end >= start) {
        expected = static_cast<uint32_t>(end - start);
        // Packets counted into the interval between the two snapshots; duplicates can push it
        // above expected, hence the clamp at zero.
        const uint32_t received = static_cast<uint32_t>(last_received_inorder_packets_) - last_report_inorder_packets_;
        lost = expected > received ? expected - received : 0;
        if (expected > 0) {
            // Loss on the 0..255 scale; e.g. 5 lost of 50 gives 25 and 10 percent, while 1 lost of
            // 300 rounds to 0 and is raised to 1 so any loss shows.
            fraction = static_cast<uint8_t>(lost * 255 / expected);
            percent = lost * 100 / expected;
            if (lost >= 1) {
                if (fraction == 0) fraction = 1;
                if (percent == 0) percent = 1;
            }
        }
    }
    *missing = static_cast<int32_t>(lost);
    if (fraction_lost) *fraction_lost = fraction;
    cumulative_loss_ += lost;
    Trace::Add(kTraceStream, kTraceRtpRtcp, id_,
               "RTP: recv Stat(maxSN=%u maxSNLast=%u maxSNLastReport=%u nonRtx=%lu nonRtxLast=%lu "
               "nonRtxLastReport=%lu exp=%u miss=%lu fracLostRaw=%u fracLost=%u cumLost=%lu)",
               received_seq_max_, end, start, static_cast<unsigned long>(received_inorder_packet_count_),
               static_cast<unsigned long>(last_received_inorder_packets_),
               static_cast<unsigned long>(last_report_inorder_packets_), expected, static_cast<unsigned long>(lost),
               percent, fraction, static_cast<unsigned long>(cumulative_loss_));

    if (jitter_q4_ > jitter_max_q4_) jitter_max_q4_ = jitter_q4_;
    // Wrap count in the high 16 bits; e.g. 2 wraps and maximum 500 give 131572.
    const uint32_t extended_max = (static_cast<uint32_t>(received_seq_wraps_) << 16) + received_seq_max_;
    if (cum_lost) *cum_lost = cumulative_loss_;
    if (ext_max) *ext_max = extended_max;
    if (jitter) *jitter = jitter_q4_ >> 4;
    if (max_jitter) *max_jitter = jitter_max_q4_ >> 4;
    if (jitter_transmission_time_offset) *jitter_transmission_time_offset = jitter_q4_transmission_time_offset_ >> 4;

    // Kept for calls without reset.
    last_report_fraction_lost_ = fraction;
    last_report_cumulative_lost_ = cumulative_loss_;
    last_report_extended_high_seq_num_ = extended_max;
    last_report_jitter_ = jitter_q4_ >> 4;
    last_report_jitter_transmission_time_offset_ = jitter_q4_transmission_time_offset_ >> 4;
    last_report_old_packets_ = 0;

    // The pending snapshot becomes the reported one and the current values become the pending
    // snapshot.
    last_report_seq_max_ = last_received_seq_max_;
    last_received_seq_max_ = received_seq_max_;
    last_report_inorder_packets_ = last_received_inorder_packets_;
    last_received_inorder_packets_ = static_cast<uint16_t>(received_inorder_packet_count_);
    return 0;
}

int32_t RTPReceiver::Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                uint32_t* max_jitter, uint32_t* jitter_transmission_time_offset, bool reset) {
    // Lets callers skip the missing count, which the full overload requires.
    int32_t missing = 0;
    return Statistics(fraction_lost, cum_lost, ext_max, jitter, max_jitter, jitter_transmission_time_offset, &missing,
                      reset);
}

// Caller holds the lock. With maximum and wraps back at zero, the next packet is taken as the
// first; the overhead average and bitrates are left as they are.
void RTPReceiver::ResetStatisticsLocked() {
    last_report_seq_max_ = 0;
    last_received_seq_max_ = 0;
    last_report_inorder_packets_ = 0;
    last_received_inorder_packets_ = 0;
    last_report_old_packets_ = 0;
    last_report_fraction_lost_ = 0;
    last_report_cumulative_lost_ = 0;
    last_report_extended_high_seq_num_ = 0;
    last_report_jitter_ = 0;
    last_report_jitter_transmission_time_offset_ = 0;
    jitter_q4_ = 0;
    jitter_max_q4_ = 0;
    cumulative_loss_ = 0;
    jitter_q4_transmission_time_offset_ = 0;
    received_seq_wraps_ = 0;
    received_seq_max_ = 0;
    received_seq_first_ = 0;
    received_byte_count_ = 0;
    received_old_packet_count_ = 0;
    received_inorder_packet_count_ = 0;
}

int32_t RTPReceiver::ResetStatistics() {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    ResetStatisticsLocked();
    return 0;
}

// Clearing the reported count makes non-reset Statistics return -1 and the next report start again
// from one below the first number.
int32_t RTPReceiver::ResetDataCounters() {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    received_byte_count_ = 0;
    received_old_packet_count_ = 0;
    received_inorder_packet_count_ = 0;
    last_report_inorder_packets_ = 0;
    return 0;
}

int32_t RTPReceiver::DataCounters(uint32_t* bytes_received, uint32_t* packets_received) const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    if (bytes_received) *bytes_received = received_byte_count_;
    // RED and FEC packets that arrived out of order are counted in neither term.
    if (packets_received) *packets_received = received_old_packet_count_ + received_inorder_packet_count_;
    return 0;
}

uint16_t RTPReceiver::PacketOHReceived() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return received_packet_oh_;
}

uint32_t RTPReceiver::PacketCountReceived() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return received_inorder_packet_count_;
}

uint32_t RTPReceiver::ByteCountReceived() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return received_byte_count_;
}

uint32_t RTPReceiver::RtxOverheadRateLastSample() const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    return rtx_bitrate_.BitrateLastSample();
}

uint32_t RTPReceiver::ReceivedBitrate(BitrateSample sample) const {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    switch (sample) {
    case kBitrateNow: return BitrateNow();
    case kBitrateLastSample: return BitrateLastSample();
    default: return BitrateLast();
    }
}

void RTPReceiver::ProcessBitrate() {
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    Bitrate::Process();
    rtx_bitrate_.Process();
    TRACE_COUNTER_ID1("webrtc_rtp", "RTPReceiverBitrate", ssrc_, BitrateLast());
    TRACE_COUNTER_ID1("webrtc_rtp", "RTPReceiverPacketRate", ssrc_, PacketRate());
}

int32_t RTPReceiver::EstimatedRemoteTimeStamp(uint32_t& timestamp) const {
    const uint32_t frequency = static_cast<uint32_t>(rtp_media_receiver_->GetFrequencyHz());
    CriticalSectionScoped lock(critical_section_rtp_receiver_);
    // Zero means no packet has arrived since construction.
    if (local_time_last_received_timestamp_ == 0) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "EstimatedRemoteTimeStamp");
        return -1;
    }
    // Extrapolates from the last timestamp by the local time passed; e.g. timestamp 90000 received
    // at local RTP time 1000, now 1900, gives 90900.
    timestamp = ModuleRTPUtility::GetCurrentRTP(clock_, frequency) - local_time_last_received_timestamp_ +
                last_received_timestamp_;
    return 0;
}

}  // namespace webrtc
