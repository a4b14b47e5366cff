/*
 * Runs the ring of sent-packet copies. PutRTPPacket writes at prev_index_ and advances it,
 * wrapping around and marking the ring full, while FindSeqNum and FindTimestamp locate slots for
 * the readers and updaters. The slot data lives in parallel vectors indexed alike, which Allocate
 * resizes together and Free empties. SetStorePacketsStatus counts enables in the atomic store_, so
 * nothing is kept until storing is enabled, and the last disable frees everything. The methods
 * that touch the slots run under critsect_.
 */
#include "webrtc/modules/rtp_rtcp/source/rtp_packet_history.h"

#include <string.h>

#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// A stored packet needs at least the bytes up to its sequence number, which is read from bytes 2
// and 3.
const uint16_t kMinPacketLength = 4;
// The fixed RTP header before any CSRCs; GetRTPPacketHeaderByTimestamp adds four bytes per CSRC.
const uint8_t kFixedHeaderLength = 12;
// Distances from the newest slot tried before the linear timestamp search: audio
// redundancy refers to packets a few frames back.
const uint16_t kTimestampGuesses[] = {3, 6};

}  // namespace

RTPPacketHistory::RTPPacketHistory(int32_t id, Clock* clock)
    : id_(id), clock_(clock), critsect_(CriticalSectionWrapper::CreateCriticalSection()), store_(0),
      store_size_(0), max_store_size_(0), prev_index_(0), store_full_(false), max_packet_length_(0) {}

// critsect_ is a raw pointer owned here and is deleted after the slots are freed.
RTPPacketHistory::~RTPPacketHistory() {
    Free();
    delete critsect_;
}

void RTPPacketHistory::SetStorePacketsStatus(bool enable, uint16_t number_to_store, uint16_t max_store_number) {
    CriticalSectionScoped lock(critsect_);
    if (!enable) {
        // Disabling a history that is not enabled does nothing, so extra disables cannot drive the
        // count below zero.
        if (store_ == 0) return;
        if (--store_ == 0) Free();
        return;
    }
    // A zero-slot enable neither counts as a use nor changes the ring.
    if (number_to_store == 0) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "SetStorePacketsStatus without slots ignored");
        return;
    }
    // max_store_size_ only rises between frees; it bounds the growth done in GetRTPPacket.
    if (max_store_number > max_store_size_) max_store_size_ = max_store_number;
    const bool was_on = store_ != 0;
    // The count stops at UINT8_MAX instead of wrapping to 0, which would read as disabled.
    if (store_ < UINT8_MAX) ++store_;
    // A later enable can only grow the ring and never shrinks one that already has enough slots.
    // The first enable always allocates number_to_store slots.
    if (was_on && store_size_ >= number_to_store) {
        Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "SetStorePacketsStatus already set, number: %d max number: %d",
                   number_to_store, max_store_number);
        return;
    }
    Allocate(number_to_store);
}

// An acquire load taken without the lock. PutRTPPacket checks again under the lock, because a
// disable may land between the two checks.
bool RTPPacketHistory::StorePackets() const { return store_.load(std::memory_order_acquire) != 0; }

uint16_t RTPPacketHistory::StoreSize() const {
    CriticalSectionScoped lock(critsect_);
    return store_size_;
}

void RTPPacketHistory::Allocate(uint16_t number_to_store) {
    // The packets move over oldest first, so the newest stays in the last filled slot
    // and the sequence-number guess keeps working.
    const uint16_t filled = FilledSlots();
    // When the ring is full, prev_index_ is the next slot to be overwritten and so holds the
    // oldest packet; otherwise the oldest packet is in slot 0.
    const uint32_t oldest = store_full_ ? prev_index_ : 0;
    // New slots take the current packet width, so PutRTPPacket can copy into them without
    // resizing.
    std::vector<std::vector<uint8_t> > packets(number_to_store, std::vector<uint8_t>(max_packet_length_, 0));
    std::vector<uint16_t> seq_nums(number_to_store, 0);
    std::vector<uint16_t> lengths(number_to_store, 0);
    std::vector<int64_t> times(number_to_store, 0);
    std::vector<int64_t> resend_times(number_to_store, 0);
    std::vector<StorageType> types(number_to_store, kDontStore);
    const uint16_t kept = filled < number_to_store ? filled : number_to_store;
    // When shrinking, the oldest filled minus kept packets are dropped. Example: 4 full slots with
    // prev_index_ 1, shrunk to 2, give skipped 2, so old slots 3 and 0, the two newest, become
    // slots 0 and 1.
    const uint16_t skipped = static_cast<uint16_t>(filled - kept);
    for (uint16_t i = 0; i < kept; ++i) {
        const uint32_t from = (oldest + skipped + i) % store_size_;
        // swap moves each buffer over without copying it; the unused buffers leave with the old
        // vectors when this function returns.
        packets[i].swap(stored_packets_[from]);
        seq_nums[i] = stored_seq_nums_[from];
        lengths[i] = stored_lengths_[from];
        times[i] = stored_times_[from];
        resend_times[i] = stored_resend_times_[from];
        types[i] = stored_types_[from];
    }
    stored_packets_.swap(packets);
    stored_seq_nums_.swap(seq_nums);
    stored_lengths_.swap(lengths);
    stored_times_.swap(times);
    stored_resend_times_.swap(resend_times);
    stored_types_.swap(types);
    store_size_ = number_to_store;
    // Growing 4 full slots to 6 keeps 4 packets, so the ring is not full and the next packet goes
    // to slot 4. A shrink that leaves every slot filled restarts writing at slot 0, which holds
    // the oldest packet.
    store_full_ = kept == number_to_store;
    prev_index_ = store_full_ ? 0 : kept;
}

void RTPPacketHistory::Free() {
    stored_packets_.clear();
    stored_seq_nums_.clear();
    stored_lengths_.clear();
    stored_times_.clear();
    stored_resend_times_.clear();
    stored_types_.clear();
    store_size_ = 0;
    // The maximum ring size and the packet width are reset too, so a later enable starts from its
    // own arguments.
    max_store_size_ = 0;
    prev_index_ = 0;
    store_full_ = false;
    max_packet_length_ = 0;
}

int32_t RTPPacketHistory::PutRTPPacket(const uint8_t* packet, uint16_t packet_length, uint16_t max_packet_length,
                                       int64_t capture_time_ms, StorageType type) {
    // This lock-free check skips all copying when storing is off or when the caller does not want
    // the packet kept; both cases count as success.
    if (type == kDontStore || !StorePackets()) return 0;
    CriticalSectionScoped lock(critsect_);
    // Checked again under the lock, since a disable may have freed the slots after the first
    // check.
    if (store_ == 0) return 0;
    if (packet == nullptr || packet_length < kMinPacketLength) return -1;
    // Widening resizes every existing slot, so all slots keep one common width.
    if (max_packet_length > max_packet_length_) {
        for (std::vector<uint8_t>& slot : stored_packets_) slot.resize(max_packet_length, 0);
        max_packet_length_ = max_packet_length;
    }
    const uint16_t seq_num = ModuleRTPUtility::BufferToUWord16(packet + 2);
    // The limit is the widest width seen so far, not only this call's argument.
    if (packet_length > max_packet_length_) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to store RTP packet, length: %d. SN %u", packet_length,
                   seq_num);
        return -1;
    }
    // Once the ring is full, this overwrites the oldest slot. Bytes beyond packet_length keep
    // older content, and stored_lengths_ records how many bytes are valid.
    memcpy(stored_packets_[prev_index_].data(), packet, packet_length);
    stored_seq_nums_[prev_index_] = seq_num;
    stored_lengths_[prev_index_] = packet_length;
    stored_times_[prev_index_] = capture_time_ms;
    // A new packet has never been resent, so its resend time starts at 0.
    stored_resend_times_[prev_index_] = 0;
    stored_types_[prev_index_] = type;
    if (++prev_index_ >= store_size_) {
        prev_index_ = 0;
        store_full_ = true;
    }
    return 0;
}

int32_t RTPPacketHistory::ReplaceRTPHeader(const uint8_t* packet, uint16_t sequence_number,
                                           uint16_t rtp_header_length) {
    CriticalSectionScoped lock(critsect_);
    if (store_ == 0) return 0;
    // Lengths of 3 or less are refused, matching PutRTPPacket's minimum.
    if (packet == nullptr || rtp_header_length <= 3) return -1;
    if (rtp_header_length > max_packet_length_) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to replace RTP packet, length: %d. SN %u",
                   rtp_header_length, sequence_number);
        return -1;
    }
    uint16_t index = 0;
    if (!FindSeqNum(sequence_number, &index)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "No match for getting SN %u", sequence_number);
        return -1;
    }
    const uint16_t length = stored_lengths_[index];
    if (length == 0 || length > max_packet_length_) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "No match for getting SN %u, len %d", sequence_number, length);
        return -1;
    }
    // Only the header bytes change; the stored length and the payload stay as they were.
    memcpy(stored_packets_[index].data(), packet, rtp_header_length);
    return 0;
}

bool RTPPacketHistory::GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_time_ms, uint8_t* packet,
                                    uint16_t* packet_length, int64_t* stored_time_ms, StorageType* type) {
    CriticalSectionScoped lock(critsect_);
    // Nothing is returned while storing is off.
    if (store_ == 0 || packet == nullptr || packet_length == nullptr) return false;
    uint16_t index = 0;
    if (!FindSeqNum(sequence_number, &index)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "No match for getting SN %u", sequence_number);
        // A request for a packet that has already left the ring means the ring is too
        // short for the round trip: widen it, keeping what it holds.
        const uint16_t newest = NewestIndex();
        // The ring is widened only when it still has room to grow and its newest slot holds a
        // packet.
        if (store_size_ < max_store_size_ && stored_lengths_[newest] != 0) {
            const uint16_t newest_seq = stored_seq_nums_[newest];
            // A wrap-aware test that the request is older than the newest packet. Example: newest
            // 5 and request 65533 give an int16 difference of 8, so the ring grows; a request of
            // 10 gives -5, so it does not.
            if (newest_seq != sequence_number && static_cast<int16_t>(newest_seq - sequence_number) >= 0) {
                // Allocate keeps the packets already stored, but the one asked for is gone, so
                // this call still fails.
                Allocate(max_store_size_);
            }
        }
        return false;
    }
    const uint16_t length = stored_lengths_[index];
    if (length == 0 || length > max_packet_length_) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "No match for getting SN %u, len %d", sequence_number, length);
        return false;
    }
    if (length > *packet_length) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Input buffer too short for packet. SN %u", sequence_number);
        return false;
    }
    const int64_t now = clock_->TimeInMilliseconds();
    // A packet never resent has resend time 0, so the difference is large and nothing is traced. A
    // recent resend is only traced and the packet is still copied out. Resends are recorded
    // through UpdateResendTime, not here.
    if (min_elapsed_time_ms > 0 && now - stored_resend_times_[index] < static_cast<int64_t>(min_elapsed_time_ms)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Getting packet too fast, packet recently resent. SN %u",
                   sequence_number);
    }
    memcpy(packet, stored_packets_[index].data(), length);
    *packet_length = length;
    // Both of these outputs are optional.
    if (stored_time_ms) *stored_time_ms = stored_times_[index];
    if (type) *type = stored_types_[index];
    return true;
}

bool RTPPacketHistory::GetRTPPacketHeaderByTimestamp(uint32_t timestamp, uint8_t* packet_header,
                                                     uint8_t* packet_header_length) {
    CriticalSectionScoped lock(critsect_);
    if (store_ == 0 || packet_header == nullptr || packet_header_length == nullptr) return false;
    uint16_t index = 0;
    if (!FindTimestamp(timestamp, &index)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "No match for getting TS %u", timestamp);
        return false;
    }
    const uint8_t* stored = stored_packets_[index].data();
    // The low four bits of the first byte are the CSRC count; example: a count of 2 gives 12 + 8 =
    // 20 bytes. Header extensions are not included.
    const uint16_t header_length = static_cast<uint16_t>(kFixedHeaderLength + 4 * (stored[0] & 0x0F));
    // Also bounded by the stored length, so the copy never reads past the valid bytes.
    if (header_length > *packet_header_length || header_length > stored_lengths_[index]) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Input buffer too short for packet. TS %u", timestamp);
        return false;
    }
    memcpy(packet_header, stored, header_length);
    *packet_header_length = static_cast<uint8_t>(header_length);
    return true;
}

bool RTPPacketHistory::HasRTPPacket(uint16_t sequence_number) const {
    CriticalSectionScoped lock(critsect_);
    if (store_ == 0) return false;
    uint16_t index = 0;
    if (!FindSeqNum(sequence_number, &index)) return false;
    return stored_lengths_[index] != 0 && stored_lengths_[index] <= max_packet_length_;
}

void RTPPacketHistory::UpdateResendTime(uint16_t sequence_number) {
    CriticalSectionScoped lock(critsect_);
    if (store_ == 0) return;
    uint16_t index = 0;
    if (!FindSeqNum(sequence_number, &index)) {
        Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Failed to update resend time. SN %u.", sequence_number);
        return;
    }
    // GetRTPPacket compares against this time for its too-soon trace.
    stored_resend_times_[index] = clock_->TimeInMilliseconds();
}

uint16_t RTPPacketHistory::NewestIndex() const {
    // The slot just before prev_index_, wrapping to the last slot when prev_index_ is 0.
    return static_cast<uint16_t>(prev_index_ > 0 ? prev_index_ - 1 : store_size_ - 1);
}

uint16_t RTPPacketHistory::FilledSlots() const {
    // All slots once the ring has wrapped, otherwise the slots written since the last Allocate,
    // which number prev_index_.
    return static_cast<uint16_t>(store_full_ ? store_size_ : prev_index_);
}

bool RTPPacketHistory::FindSeqNum(uint16_t sequence_number, uint16_t* index) const {
    if (store_size_ == 0) return false;
    const uint16_t newest = NewestIndex();
    // Packets are stored in sending order, so the distance in sequence numbers is
    // usually the distance in slots.
    const int64_t guess = static_cast<int64_t>(prev_index_) - 1 +
                          (static_cast<int64_t>(sequence_number) - stored_seq_nums_[newest]);
    // Example: prev_index_ 5 and newest slot 4 holding 100; a request for 98 gives guess 2. A
    // guess outside the ring falls back to the newest slot, and any miss falls through to the
    // linear scan.
    const uint16_t tried = (guess >= 0 && guess < store_size_) ? static_cast<uint16_t>(guess) : newest;
    // The length check keeps an unused slot, whose sequence number is 0, from matching a request
    // for 0.
    if (stored_lengths_[tried] != 0 && stored_seq_nums_[tried] == sequence_number) {
        *index = tried;
        return true;
    }
    // Linear scan; when a sequence number appears twice, the lowest slot wins.
    for (uint16_t i = 0; i < store_size_; ++i) {
        if (stored_lengths_[i] != 0 && stored_seq_nums_[i] == sequence_number) {
            *index = i;
            return true;
        }
    }
    return false;
}

bool RTPPacketHistory::FindTimestamp(uint32_t timestamp, uint16_t* index) const {
    const uint16_t filled = FilledSlots();
    if (filled == 0) return false;
    const uint16_t newest = NewestIndex();
    // Times are kept as int64 but compared here as 32-bit RTP timestamps.
    const uint32_t newest_time = static_cast<uint32_t>(stored_times_[newest]);
    // A timestamp newer than the newest packet, by the wrap-aware 32-bit difference, cannot be in
    // the ring, so the search stops early.
    if (newest_time != timestamp && static_cast<int32_t>(timestamp - newest_time) >= 0) return false;
    const int64_t wanted = static_cast<int64_t>(timestamp);
    // Slot d places before the newest; d < filled keeps it among the filled slots.
    auto back = [&](uint16_t d) { return static_cast<uint16_t>((newest + store_size_ - d) % store_size_); };
    for (uint16_t distance : kTimestampGuesses) {
        if (distance < filled && stored_times_[back(distance)] == wanted) {
            *index = back(distance);
            return true;
        }
    }
    // Scans backwards from the newest slot, across filled slots only.
    for (uint16_t d = 0; d < filled; ++d) {
        if (stored_times_[back(d)] == wanted) {
            *index = back(d);
            return true;
        }
    }
    return false;
}

}  // namespace webrtc
