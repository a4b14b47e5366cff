/*
 * Tracks which audio RTP sequence numbers are missing and when each would be played, so that
 * retransmissions can be requested in time. Received packets enter through
 * UpdateLastReceivedPacket, which deletes arrived numbers, adds skipped ones and promotes late
 * entries to missing. Decoded packets enter through UpdateLastDecodedPacket, which moves the
 * playout reference and removes entries that can no longer help. GetNackList picks the entries due
 * for a request and counts each request. A call that contradicts the stored positions goes through
 * BrokenSequence and empties all state.
 */
#include "webrtc/modules/audio_coding/main/source/nack.h"

#include <string>

#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// GetNackList stops requesting an entry once its count exceeds this value, so an entry is
// requested at most four times (counts 0 to 3). UpdateLastDecodedPacket uses the same test before
// deleting entries that decoding has passed.
const uint8_t kMaxRequestsBeforeLast = 3;  // a fourth request is the last
const int kPlayoutStepMs = 10;             // audio played per repeated decode report
// Passed to BrokenSequence only as tags for the error trace.
const int kAddToListLine = 133;
const int kUpdateLastDecodedPacketLine = 203;

}  // namespace

Nack* Nack::Create(int nack_threshold_packets, int id) { return new Nack(nack_threshold_packets, id); }

Nack::Nack(int nack_threshold_packets, int id)
    : id_(id), nack_threshold_packets_(nack_threshold_packets), max_nack_list_size_(kNackListSizeLimit) {
    Reset();
}

void Nack::Reset() {
    nack_list_.clear();
    sequence_num_last_received_rtp_ = 0;
    timestamp_last_received_rtp_ = 0;
    any_rtp_received_ = false;
    sequence_num_last_decoded_rtp_ = 0;
    timestamp_last_decoded_rtp_ = 0;
    any_rtp_decoded_ = false;
    sample_rate_khz_ = kDefaultSampleRateKhz;
    // 48 * 20 = 960 samples per packet until two received packets give a measured value.
    samples_per_packet_ = kDefaultSampleRateKhz * kDefaultPacketSizeMs;
}

void Nack::UpdateSampleRate(int sample_rate_hz) {
    NETEQ_CHECK(sample_rate_hz >= 1000);
    // Integer division, so 44100 Hz becomes 44 kHz.
    sample_rate_khz_ = sample_rate_hz / 1000;
}

int Nack::SetMaxNackListSize(size_t max_nack_list_size) {
    if (max_nack_list_size == 0 || max_nack_list_size > kNackListSizeLimit) return -1;
    max_nack_list_size_ = max_nack_list_size;
    // A smaller limit takes effect at once, measured back from the last received number.
    LimitNackListSize(sequence_num_last_received_rtp_);
    return 0;
}

int Nack::TimeToPlayMs(uint32_t estimated_timestamp, uint32_t reference_timestamp) const {
    // The difference is taken in unsigned arithmetic, so the RTP timestamp wrap is handled: 960
    // samples ahead at 48 kHz gives 960 / 48 = 20 ms.
    return static_cast<int>((estimated_timestamp - reference_timestamp) / static_cast<uint32_t>(sample_rate_khz_));
}

void Nack::BrokenSequence(const char* function, int line) {
    Trace::Add(kTraceError, kTraceVoice, -1, "Assert fail @ %s,%d", function, line);
    Reset();
}

void Nack::UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp) {
    if (any_rtp_received_) {
        if (sequence_number == sequence_num_last_received_rtp_) return;
        // A late or retransmitted packet leaves the list whether it is older or newer than the
        // last one received.
        nack_list_.erase(sequence_number);  // it has arrived
        // An older packet only removes its own entry and does not move the received position.
        if (IsNewerSequenceNumber(sequence_num_last_received_rtp_, sequence_number)) return;

        // Timestamp step divided by sequence step: last 100 at 1000, now 103 at 3880 gives 2880 /
        // 3 = 960. The uint16_t cast keeps the step right across a wrap: 65535 to 1 is 2.
        samples_per_packet_ = static_cast<int>((timestamp - timestamp_last_received_rtp_) /
                                               static_cast<uint16_t>(sequence_number - sequence_num_last_received_rtp_));
        // Existing entries are promoted before new ones are added. AddToList sets the flag of each
        // new entry itself.
        ChangeFromLateToMissing(sequence_number);
        // True only when at least one number was skipped.
        if (IsNewerSequenceNumber(sequence_number, static_cast<uint16_t>(sequence_num_last_received_rtp_ + 1))) {
            AddToList(sequence_number);
        }
    }
    // The first packet, or the first after a broken sequence, only sets the position.
    any_rtp_received_ = true;
    sequence_num_last_received_rtp_ = sequence_number;
    timestamp_last_received_rtp_ = timestamp;
    LimitNackListSize(sequence_number);
}

void Nack::ChangeFromLateToMissing(uint16_t sequence_number_current_received_rtp) {
    // With threshold 2 and packet 110 received, the limit is 108. Entries up to 107 become
    // missing, and 108 and 109 stay merely late.
    const uint16_t limit = static_cast<uint16_t>(sequence_number_current_received_rtp - nack_threshold_packets_);
    // The map is ordered oldest first, so the loop stops at the first entry that is not older than
    // the limit.
    for (NackList::iterator it = nack_list_.begin();
         it != nack_list_.end() && IsNewerSequenceNumber(limit, it->first); ++it) {
        it->second.is_missing = true;
    }
}

void Nack::AddToList(uint16_t sequence_number_current_received_rtp) {
    // A received packet at or before the decoded position means the two streams disagree, so
    // everything starts afresh.
    if (any_rtp_decoded_ &&
        !IsNewerSequenceNumber(sequence_number_current_received_rtp, sequence_num_last_decoded_rtp_)) {
        BrokenSequence("AddToList", kAddToListLine);
        return;
    }
    // Only the newest numbers that the list can hold are added, so that one far jump
    // does not create thousands of entries that the size limit drops at once.
    LimitNackListSize(sequence_number_current_received_rtp);
    uint16_t first = static_cast<uint16_t>(sequence_num_last_received_rtp_ + 1);
    const uint16_t skipped = static_cast<uint16_t>(sequence_number_current_received_rtp - first);
    // Last received 100, now 1000, limit 500: 899 numbers were skipped, so first becomes 500 and
    // only 500 to 999 are added.
    if (skipped > max_nack_list_size_) {
        first = static_cast<uint16_t>(sequence_number_current_received_rtp - max_nack_list_size_);
    }
    const uint16_t missing_limit =
        static_cast<uint16_t>(sequence_number_current_received_rtp - nack_threshold_packets_);
    for (uint16_t n = first; n != sequence_number_current_received_rtp; ++n) {
        // For n = 102 after last received 100, at 960 samples per packet, this is the last
        // timestamp plus 1920.
        const uint32_t estimated_timestamp =
            timestamp_last_received_rtp_ + static_cast<uint32_t>(samples_per_packet_) *
                                               static_cast<uint16_t>(n - sequence_num_last_received_rtp_);
        // emplace leaves an existing entry for n untouched. The missing test is the same one
        // ChangeFromLateToMissing applies.
        nack_list_.emplace(n, NackElement(TimeToPlayMs(estimated_timestamp, timestamp_last_decoded_rtp_),
                                          estimated_timestamp, IsNewerSequenceNumber(missing_limit, n)));
    }
}

void Nack::LimitNackListSize(uint16_t newest_sequence_number) {
    const uint16_t limit = static_cast<uint16_t>(newest_sequence_number - max_nack_list_size_);
    // Removes from the oldest end. With newest 1000 and limit 500, every entry older than 500
    // goes.
    while (!nack_list_.empty() && IsNewerSequenceNumber(limit, nack_list_.begin()->first)) {
        nack_list_.erase(nack_list_.begin());
    }
}

void Nack::UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp) {
    // The same number decoded again counts as 10 ms of playout without a new packet.
    if (any_rtp_decoded_ && sequence_number == sequence_num_last_decoded_rtp_) {
        // 10 ms were played without a new packet.
        while (!nack_list_.empty() && nack_list_.begin()->second.time_to_play_ms <= kPlayoutStepMs) {
            nack_list_.erase(nack_list_.begin());
        }
        for (auto& entry : nack_list_) entry.second.time_to_play_ms -= kPlayoutStepMs;
        // At 48 kHz the reference advances by 480 samples.
        timestamp_last_decoded_rtp_ += static_cast<uint32_t>(kPlayoutStepMs * sample_rate_khz_);
    } else if (any_rtp_decoded_ && IsNewerSequenceNumber(sequence_num_last_decoded_rtp_, sequence_number)) {
        // Decoding moved backwards. Reset empties the list and clears any_rtp_decoded_, then the
        // new position is stored and the final line marks decoding as started.
        BrokenSequence("UpdateLastDecodedPacket", kUpdateLastDecodedPacketLine);
        // Decoding starts afresh from this packet.
        sequence_num_last_decoded_rtp_ = sequence_number;
        timestamp_last_decoded_rtp_ = timestamp;
    } else {
        sequence_num_last_decoded_rtp_ = sequence_number;
        timestamp_last_decoded_rtp_ = timestamp;
        NackList::iterator it = nack_list_.begin();
        while (it != nack_list_.end()) {
            // Entries at or after the decoded number get a fresh time to play from the new
            // reference.
            if (!IsNewerSequenceNumber(sequence_number, it->first)) {
                it->second.time_to_play_ms = TimeToPlayMs(it->second.estimated_timestamp, timestamp);
                ++it;
            } else if (it->second.count > kMaxRequestsBeforeLast) {
                it = nack_list_.erase(it);  // given up on and passed by decoding
            } else {
                ++it;
            }
        }
    }
    any_rtp_decoded_ = true;
}

void Nack::TraceList() const {
    std::vector<uint16_t> numbers;
    numbers.reserve(nack_list_.size());
    for (const auto& entry : nack_list_) numbers.push_back(entry.first);
    Trace::AddNumbers(kTraceDebug, kTraceRtpRtcp, id_, "GetNackList: count " + std::to_string(numbers.size()) + ", list ",
                      numbers.data(), numbers.size());
}

std::vector<uint16_t> Nack::GetNackList(int round_trip_time_ms, int64_t now_ms) {
    // The trace list is built only when debug tracing is enabled for this id.
    if (!nack_list_.empty() && Trace::TraceCheckFilter(kTraceDebug, id_)) TraceList();
    std::vector<uint16_t> sequence_numbers;
    for (auto& entry : nack_list_) {
        NackElement& element = entry.second;
        // Late entries and entries already requested four times are skipped.
        if (!element.is_missing || element.count > kMaxRequestsBeforeLast) continue;
        // The second request waits one round trip for the first retransmission.
        if (now_ms != 0 && element.count == 1 && element.last_sent_ms != 0 &&
            now_ms - element.last_sent_ms < round_trip_time_ms) {
            continue;
        }
        sequence_numbers.push_back(entry.first);
        // Count and send time change only for the numbers returned.
        ++element.count;
        element.last_sent_ms = now_ms;
    }
    return sequence_numbers;
}

}  // namespace webrtc
