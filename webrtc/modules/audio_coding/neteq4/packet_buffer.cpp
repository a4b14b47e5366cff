/*
 * Keeps received packets in a std::list in playout order and hands them out from the front. Both
 * insert paths run PlacePacket, which rejects invalid packets, flushes when full and finds the
 * insertion point by walking back from the tail, and then CountInserted. Removals from the front
 * go through UnlinkFirstPacket, or the same counter updates in MoveNextPacket, so
 * current_number_of_packets_ and current_memory_bytes_ follow the list. Arrival counters grow on
 * each insertion or rejected duplicate; IncomingRateStatistics turns them into rates and zeroes
 * them. Flush clears both the list and the statistics.
 */
#include "webrtc/modules/audio_coding/neteq4/packet_buffer.h"

#include <iterator>

#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {
namespace {

// Marks "no payload type seen yet" in the two payload-type trackers of InsertPacketList; any other
// value is a type already accepted.
const uint8_t kNoPayloadType = 255;
// A modulo-2^32 timestamp difference from 1 up to this value means "later"; 0x7FFFFFFF and above
// means not later.
const uint32_t kHalfRangeMinusOne = 0x7FFFFFFE;

// a plays after b: a - b, modulo 2^32, lies in 1..2^31 - 2.
bool TimestampIsLarger(uint32_t a, uint32_t b) {
    // Unsigned subtraction wraps, so a timestamp just past wrap-around still plays later: a = 5, b
    // = 0xFFFFFFFB gives diff 10.
    const uint32_t diff = a - b;
    return diff >= 1 && diff <= kHalfRangeMinusOne;
}

// Bytes per second, computed as byte_count * 100 / interval_ms, times 10, so the result is rounded
// down to a multiple of 10: 4000 bytes over 1000 ms give 400000 / 1000 * 10 = 4000. interval_ms
// must be positive; the caller passes at least 1.
uint32_t ByteRate(uint32_t byte_count, int64_t interval_ms) {
    // Zero bytes give zero without the division.
    if (byte_count == 0) return 0;
    const uint32_t scaled = byte_count * 100u;  // wraps like the rest of the counters
    return static_cast<uint32_t>(scaled / static_cast<uint64_t>(interval_ms)) * 10u;
}

uint32_t FrameRate(uint32_t frame_count, int64_t interval_ms) {
    // Frames per second, rounded to nearest by the + 0.5: 49 frames over 990 ms give 49.49 + 0.5,
    // truncated to 49.
    const float rate = static_cast<float>(frame_count) * 1000.0f / static_cast<float>(interval_ms) + 0.5f;
    // Clamps before the cast, as converting a float beyond the uint32_t range is undefined.
    if (rate >= 4294967295.0f) return 0xFFFFFFFFu;
    const uint32_t truncated = static_cast<uint32_t>(rate);
    // Results below 1 become 1: one frame over 5000 ms gives 0.2 + 0.5 = 0.7, reported as 1.
    return truncated < 1 ? 1 : truncated;
}

}  // namespace

PacketBuffer::PacketBuffer(size_t max_number_of_packets, size_t max_memory_bytes, int id)
    : id_(id), max_number_of_packets_(max_number_of_packets), max_memory_bytes_(max_memory_bytes),
      current_number_of_packets_(0), current_memory_bytes_(0), incoming_frame_count_(0), incoming_frame_rate_(0),
      incoming_bit_count_(0), incoming_bit_rate_(0), incoming_red_bit_count_(0), incoming_red_bit_rate_(0),
      incoming_duplicate_bit_count_(0), incoming_duplicate_bit_rate_(0), incoming_last_time_(0) {}

// Deletes every remaining packet, as the buffer owns them.
PacketBuffer::~PacketBuffer() { Flush(); }

// Also zeroes incoming_last_time_, so the next IncomingRateStatistics call sees a long elapsed
// time and computes fresh rates.
void PacketBuffer::Flush() {
    DeleteAllPackets(&buffer_);
    current_number_of_packets_ = 0;
    current_memory_bytes_ = 0;
    incoming_frame_count_ = 0;
    incoming_frame_rate_ = 0;
    incoming_bit_count_ = 0;
    incoming_bit_rate_ = 0;
    incoming_red_bit_count_ = 0;
    incoming_red_bit_rate_ = 0;
    incoming_duplicate_bit_count_ = 0;
    incoming_duplicate_bit_rate_ = 0;
    incoming_last_time_ = 0;
}

bool PacketBuffer::Empty() const { return buffer_.empty(); }

bool PacketBuffer::IsFull(const Packet& packet) const {
    // Full when the packet count has reached its limit, or when this payload would push the byte
    // total past its limit; a payload that exactly fills the remaining bytes still fits.
    return static_cast<size_t>(current_number_of_packets_) >= max_number_of_packets_ ||
           static_cast<size_t>(current_memory_bytes_) + static_cast<size_t>(packet.payload_length) > max_memory_bytes_;
}

// Walks back from the tail, so a packet arriving in order is placed at the end after one
// comparison.
PacketList::iterator PacketBuffer::PlaceBySequenceNumber(const Packet& packet, bool* duplicate) {
    PacketList::iterator position = buffer_.end();
    while (position != buffer_.begin()) {
        const RTPHeader& buffered = (*std::prev(position))->header;
        // Compares sequence numbers as a signed 16-bit difference so wrap-around works: new 0
        // after buffered 65535 gives diff 1, and the packet goes behind it.
        const int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(packet.header.sequenceNumber -
                                                                        buffered.sequenceNumber));
        // The new packet is later than this one, so it is inserted after it.
        if (diff > 0) break;
        if (diff == 0) {
            // The pieces of one split packet share its sequence number: they are told
            // apart, and ordered, by timestamp.
            if (buffered.timestamp == packet.header.timestamp) {
                *duplicate = true;
                return buffer_.end();
            }
            // Same sequence number and a buffered piece that is not later: the new piece goes
            // after it; otherwise the walk continues.
            if (!TimestampIsLarger(buffered.timestamp, packet.header.timestamp)) break;
        }
        // The new packet is earlier, so the walk continues toward the front; reaching begin()
        // inserts it first.
        --position;
    }
    return position;
}

// Used for packets that are neither primary nor RED: ordered by timestamp alone, walking back past
// every later packet; an equal timestamp where the walk stops is a duplicate.
PacketList::iterator PacketBuffer::PlaceByTimestamp(const Packet& packet, bool* duplicate) {
    PacketList::iterator position = buffer_.end();
    while (position != buffer_.begin()) {
        const RTPHeader& buffered = (*std::prev(position))->header;
        if (!TimestampIsLarger(buffered.timestamp, packet.header.timestamp)) {
            if (buffered.timestamp == packet.header.timestamp) {
                *duplicate = true;
                return buffer_.end();
            }
            break;
        }
        --position;
    }
    return position;
}

// PlacePacket may have flushed; position is computed after that, so it is valid for the insert.
int PacketBuffer::InsertPacket(Packet* packet) {
    PacketList::iterator position;
    const int result = PlacePacket(packet, &position);
    // On these results PlacePacket has already deleted the packet.
    if (result != kOK && result != kFlushed) return result;
    buffer_.insert(position, packet);
    CountInserted(*packet);
    return result;
}

int PacketBuffer::PlacePacket(Packet* packet, PacketList::iterator* position) {
    // Deleting null does nothing, so a null packet simply yields kInvalidPacket.
    if (!packet || !packet->payload || packet->payload_length < 0) {
        delete packet;
        Trace::Add(kTraceError, kTraceVoice, id_, "InsertPacket: Invalid packet");
        return kInvalidPacket;
    }

    int result = kOK;
    // On overflow everything buffered is dropped, not the new packet.
    if (IsFull(*packet)) {
        Trace::Add(kTraceError, kTraceVoice, id_, "Packet buffer full");
        Flush();
        // Still full after the flush means this payload alone exceeds max_memory_bytes_, or the
        // packet limit is zero.
        if (IsFull(*packet)) {
            delete packet;
            return kOversizePacket;
        }
        result = kFlushed;
    }

    // Primary and RED packets are ordered by sequence number; redundant blocks are ordered by
    // timestamp.
    const bool by_sequence_number = packet->primary || packet->header.extension.red.isRed;
    bool duplicate = false;
    *position = by_sequence_number ? PlaceBySequenceNumber(*packet, &duplicate) : PlaceByTimestamp(*packet, &duplicate);
    if (duplicate) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "InsertPacket: Duplicate packet sn=%u",
                   static_cast<unsigned>(packet->header.sequenceNumber));
        // Rejected bytes count as duplicate bytes for sequence-ordered packets and as RED bytes
        // for redundant blocks.
        uint32_t& byte_count = by_sequence_number ? incoming_duplicate_bit_count_ : incoming_red_bit_count_;
        byte_count += static_cast<uint32_t>(packet->payload_length);
        delete packet;
        return kDuplicatePacket;
    }

    // Checks the filter first so the formatting work is skipped when debug tracing is off.
    if (Trace::TraceCheckFilter(kTraceDebug, id_)) {
        Trace::Add(kTraceDebug, kTraceVoice, id_, "InsertPacket: sn=%u ts=%lu primary=%u rtxTag=%u",
                   static_cast<unsigned>(packet->header.sequenceNumber),
                   static_cast<unsigned long>(packet->header.timestamp), static_cast<unsigned>(packet->primary),
                   static_cast<unsigned>(packet->header.extension.rtx.isRtx));
    }
    return result;
}

// Called after the list insert on both paths, so the counters match the list.
void PacketBuffer::CountInserted(const Packet& packet) {
    ++current_number_of_packets_;
    ++incoming_frame_count_;
    current_memory_bytes_ += packet.payload_length;
    incoming_bit_count_ += static_cast<uint32_t>(packet.payload_length);
}

int PacketBuffer::InsertPacketList(PacketList* packet_list, const DecoderDatabase& decoder_database,
                                   uint8_t* current_rtp_payload_type, uint8_t* current_cng_rtp_payload_type) {
    // Results are gathered over the whole list; kFlushed takes precedence over kDuplicatePacket at
    // the end.
    bool flushed = false;
    bool duplicate = false;
    while (!packet_list->empty()) {
        Packet* packet = packet_list->front();
        const uint8_t payload_type = packet->header.payloadType;
        // A comfort-noise type change flushes and forgets the speech type, so the next speech
        // packet of any type is accepted without another flush.
        if (decoder_database.IsComfortNoise(payload_type)) {
            if (*current_cng_rtp_payload_type != kNoPayloadType && *current_cng_rtp_payload_type != payload_type) {
                Trace::Add(kTraceError, kTraceVoice, id_, "CN PT changed: cur=%d packet=%d",
                           *current_cng_rtp_payload_type, payload_type);
                *current_rtp_payload_type = kNoPayloadType;
                Flush();
                flushed = true;
            }
            *current_cng_rtp_payload_type = payload_type;
        } else if (!decoder_database.IsDtmf(payload_type) && !decoder_database.IsRed(payload_type)) {
            if (*current_rtp_payload_type != kNoPayloadType && *current_rtp_payload_type != payload_type) {
                Trace::Add(kTraceError, kTraceVoice, id_, "PT changed: cur=%d packet=%d", *current_rtp_payload_type,
                           payload_type);
                *current_cng_rtp_payload_type = kNoPayloadType;
                Flush();
                flushed = true;
            }
            *current_rtp_payload_type = payload_type;
        }

        // A packet that goes in moves with its list node: no allocation.
        PacketList::iterator position;
        const int result = PlacePacket(packet, &position);
        if (result == kOK || result == kFlushed) {
            // The list node moves from packet_list to buffer_, so the front of packet_list is
            // consumed on every path.
            buffer_.splice(position, *packet_list, packet_list->begin());
            CountInserted(*packet);
        } else {
            packet_list->pop_front();  // PlacePacket deleted the packet
        }
        if (result == kFlushed) {
            flushed = true;
        } else if (result == kDuplicatePacket) {
            duplicate = true;
        } else if (result != kOK) {
            // Only kInvalidPacket and kOversizePacket reach here; the rest of the list is deleted
            // so the caller gets it back empty.
            DeleteAllPackets(packet_list);
            return result;
        }
    }
    if (flushed) return kFlushed;
    return duplicate ? kDuplicatePacket : kOK;
}

int PacketBuffer::NextTimestamp(uint32_t* next_timestamp) const {
    if (Empty()) return kBufferEmpty;
    // The empty check comes first: an empty buffer returns kBufferEmpty even when next_timestamp
    // is null.
    if (!next_timestamp) return kInvalidPointer;
    *next_timestamp = buffer_.front()->header.timestamp;
    return kOK;
}

int PacketBuffer::NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const {
    if (Empty()) return kBufferEmpty;
    if (!next_timestamp) return kInvalidPointer;
    for (const Packet* packet : buffer_) {
        if (packet->header.timestamp >= timestamp) {
            *next_timestamp = packet->header.timestamp;
            return kOK;
        }
    }
    // No buffered timestamp is at or above the given one.
    return kNotFound;
}

const RTPHeader* PacketBuffer::NextRtpHeader() const { return Empty() ? 0 : &buffer_.front()->header; }

// Callers check Empty() first; front() of an empty list is undefined.
Packet* PacketBuffer::UnlinkFirstPacket() {
    Packet* packet = buffer_.front();
    NETEQ_CHECK(current_number_of_packets_ >= 1);
    NETEQ_CHECK(current_memory_bytes_ >= packet->payload_length);
    buffer_.pop_front();
    --current_number_of_packets_;
    current_memory_bytes_ -= packet->payload_length;
    return packet;
}

Packet* PacketBuffer::GetNextPacket(int* discard_count) {
    if (discard_count) *discard_count = 0;
    if (Empty()) return 0;
    Packet* packet = UnlinkFirstPacket();
    // Deletes only the unbroken run with the same timestamp at the front; the loop stops at the
    // first different timestamp.
    while (!Empty() && buffer_.front()->header.timestamp == packet->header.timestamp) {
        DiscardNextPacket();
        if (discard_count) ++*discard_count;
    }
    return packet;
}

Packet* PacketBuffer::MoveNextPacket(PacketList* packets, int* discard_count) {
    if (discard_count) *discard_count = 0;
    if (Empty()) return 0;
    Packet* packet = buffer_.front();
    NETEQ_CHECK(current_number_of_packets_ >= 1);
    NETEQ_CHECK(current_memory_bytes_ >= packet->payload_length);
    // splice moves the node without allocating; the counters are then updated by hand, as
    // UnlinkFirstPacket would do.
    packets->splice(packets->end(), buffer_, buffer_.begin());
    --current_number_of_packets_;
    current_memory_bytes_ -= packet->payload_length;
    while (!Empty() && buffer_.front()->header.timestamp == packet->header.timestamp) {
        DiscardNextPacket();
        if (discard_count) ++*discard_count;
    }
    return packet;
}

int PacketBuffer::DiscardNextPacket() {
    if (Empty()) return kBufferEmpty;
    // The packet is unlinked and counted out before it is deleted.
    delete UnlinkFirstPacket();
    return kOK;
}

int PacketBuffer::DiscardOldPackets(uint32_t timestamp_limit) {
    while (!Empty()) {
        const uint32_t timestamp = buffer_.front()->header.timestamp;
        // Stops at the first packet that is not older than the limit, meaning equal or later by
        // the wrapped difference. With limit 1000, ts 900 gives 100 and is discarded; ts 1100
        // gives 2^32 - 100 and stops the loop. Packets behind it are not examined.
        if (timestamp == timestamp_limit || timestamp_limit - timestamp > kHalfRangeMinusOne) break;
        Trace::Add(kTraceDebug, kTraceVoice, id_, "DiscardOldPackets: ts=%lu decode=%lu",
                   static_cast<unsigned long>(timestamp), static_cast<unsigned long>(timestamp_limit));
        DiscardNextPacket();
    }
    return kOK;
}

int PacketBuffer::NumPacketsInBuffer() const { return current_number_of_packets_; }

int PacketBuffer::TsDistanceInBuffer() const {
    if (Empty()) return 0;
    // Unsigned subtraction handles wrap-around: front 0xFFFFFF00 and back 0x100 give 512.
    return static_cast<int>(buffer_.back()->header.timestamp - buffer_.front()->header.timestamp);
}

int PacketBuffer::NumSamplesInBuffer(DecoderDatabase* decoder_database, int last_decoded_length) const {
    int num_samples = 0;
    for (const Packet* packet : buffer_) {
        AudioDecoder* decoder = decoder_database->GetDecoder(packet->header.payloadType);
        const int duration =
            decoder ? decoder->PacketDuration(packet->payload, static_cast<size_t>(packet->payload_length)) : -1;
        // A missing decoder or a negative duration counts as last_decoded_length samples.
        num_samples += duration < 0 ? last_decoded_length : duration;
    }
    return num_samples;
}

void PacketBuffer::IncrementWaitingTimes(int inc) {
    for (Packet* packet : buffer_) packet->waiting_time += inc;
}

int PacketBuffer::current_memory_bytes() const { return current_memory_bytes_; }

void PacketBuffer::IncomingRateStatistics(uint32_t* framerate, uint32_t* bitrate, int64_t now) {
    NETEQ_CHECK(framerate && bitrate);
    const int64_t elapsed = now - incoming_last_time_;
    // Within 999 ms of the last report, the cached rates are returned while both are nonzero; a
    // zero cached rate forces a fresh computation.
    if (elapsed <= 999 && incoming_frame_rate_ != 0 && incoming_bit_rate_ != 0) {
        *framerate = incoming_frame_rate_;
        *bitrate = incoming_bit_rate_;
        return;
    }
    // With no arrivals in the interval, all rates and outputs go to zero and the interval restarts
    // at now.
    if (incoming_frame_count_ == 0) {
        Trace::Add(kTraceStateInfo, kTraceVoice, id_, "Audio incoming status: fps=0");
        incoming_last_time_ = now;
        *framerate = 0;
        *bitrate = 0;
        incoming_frame_rate_ = 0;
        incoming_bit_rate_ = 0;
        incoming_red_bit_rate_ = 0;
        incoming_duplicate_bit_rate_ = 0;
        return;
    }

    // Keeps the divisions in FrameRate and ByteRate away from zero or a negative interval.
    const int64_t interval = elapsed > 0 ? elapsed : 1;
    const uint32_t frame_rate = FrameRate(incoming_frame_count_, interval);
    *framerate = (incoming_frame_rate_ + frame_rate) / 2;
    incoming_frame_rate_ = frame_rate;
    incoming_bit_rate_ = ByteRate(incoming_bit_count_, interval);
    *bitrate = incoming_bit_rate_;
    incoming_red_bit_rate_ = ByteRate(incoming_red_bit_count_, interval);
    incoming_duplicate_bit_rate_ = ByteRate(incoming_duplicate_bit_count_, interval);
    Trace::Add(kTraceStateInfo, kTraceVoice, id_,
               "Audio incoming status: fps=%lu(%lu) bps=%lu(%lu) bps_red=%lu(%lu) bps_dup=%lu(%lu)",
               static_cast<unsigned long>(frame_rate), static_cast<unsigned long>(incoming_frame_count_),
               static_cast<unsigned long>(incoming_bit_rate_), static_cast<unsigned long>(incoming_bit_count_),
               static_cast<unsigned long>(incoming_red_bit_rate_), static_cast<unsigned long>(incoming_red_bit_count_),
               static_cast<unsigned long>(incoming_duplicate_bit_rate_),
               static_cast<unsigned long>(incoming_duplicate_bit_count_));
    // The counters restart so the next report covers only arrivals after now.
    incoming_frame_count_ = 0;
    incoming_bit_count_ = 0;
    incoming_red_bit_count_ = 0;
    incoming_duplicate_bit_count_ = 0;
    incoming_last_time_ = now;
}

bool PacketBuffer::DeleteFirstPacket(PacketList* packet_list) {
    if (packet_list->empty()) return false;
    // The packet is deleted before its node is removed.
    delete packet_list->front();
    packet_list->pop_front();
    return true;
}

void PacketBuffer::DeleteAllPackets(PacketList* packet_list) {
    while (DeleteFirstPacket(packet_list)) {
    }
}

}  // namespace webrtc
