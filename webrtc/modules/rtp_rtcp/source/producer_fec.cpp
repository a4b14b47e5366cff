/*
 * Collects outgoing RTP media packets into a batch, asks ForwardErrorCorrection for parity once a
 * frame ends and the batch is large enough, then hands out each FEC packet wrapped in a RED
 * header. Parameters given to SetFecParameters are loaded only when a new batch begins. The batch
 * owns copies of its media packets until the last FEC packet is taken or generation appends none.
 * While FEC packets remain, AddRtpPacketAndGenerateFec refuses new media, so the caller must drain
 * GetFecPacket first.
 */
#include "webrtc/modules/rtp_rtcp/source/producer_fec.h"

#include <assert.h>
#include <string.h>

#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {
namespace {

// FEC beyond the asked rate that a batch may cost, in 1/256.
const int kMaxExcessOverhead = 50;
// Above this rate a batch needs at least kMinimumMediaPackets packets.
const int kHighProtectionThreshold = 80;
const int kMinimumMediaPackets = 4;
const uint8_t kMarkerBit = 0x80;

}  // namespace

// A non-positive length still allocates one byte, but length_ keeps the given value, so the size
// checks reject every later write.
RedPacket::RedPacket(int length) : data_(new uint8_t[length > 0 ? length : 1]), length_(length), header_length_(0) {}

RedPacket::~RedPacket() { delete[] data_; }

void RedPacket::CreateHeader(const uint8_t* rtp_header, int header_length, int red_pl_type, int pl_type) {
    assert(header_length + kREDForFECHeaderLength <= length_);
    // A header that does not fit leaves the packet untouched and header_length_ unchanged.
    if (header_length + kREDForFECHeaderLength > length_) return;
    memcpy(data_, rtp_header, header_length);
    // The media marker bit survives; only the payload type becomes the RED type.
    data_[1] = static_cast<uint8_t>((data_[1] & kMarkerBit) | (red_pl_type & 0x7F));
    data_[header_length] = static_cast<uint8_t>(pl_type & 0x7F);  // F bit 0: the only block
    header_length_ = header_length + kREDForFECHeaderLength;
}

void RedPacket::SetSeqNum(int seq_num) {
    assert(seq_num >= 0 && seq_num < (1 << 16));
    // Overwrites bytes 2 and 3, the sequence number field of the copied RTP header.
    ModuleRTPUtility::AssignUWord16ToBuffer(data_ + 2, static_cast<uint16_t>(seq_num));
}

void RedPacket::AssignPayload(const uint8_t* payload, int length) {
    assert(header_length_ + length <= length_);
    if (header_length_ + length > length_) return;
    memcpy(data_ + header_length_, payload, length);
}

void RedPacket::ClearMarkerBit() { data_[1] &= static_cast<uint8_t>(~kMarkerBit); }

uint8_t* RedPacket::data() const { return data_; }

int RedPacket::length() const { return length_; }

ProducerFec::ProducerFec(ForwardErrorCorrection* fec)
    : fec_(fec), num_frames_(0), incomplete_frame_(false), num_first_partition_(0), minimum_media_packets_fec_(1),
      params_(), new_params_() {}

ProducerFec::~ProducerFec() { DeletePackets(); }

void ProducerFec::SetFecParameters(const FecProtectionParams* params, int num_first_partition) {
    assert(params != nullptr && params->fec_rate >= 0 && params->fec_rate < 256);
    if (params == nullptr) return;
    num_first_partition_ = num_first_partition > ForwardErrorCorrection::kMaxMediaPackets
                               ? ForwardErrorCorrection::kMaxMediaPackets
                               : num_first_partition;
    // Held in new_params_ so a batch already under way keeps one parameter set until it ends.
    new_params_ = *params;
    // Strong protection of tiny batches costs more than it saves.
    minimum_media_packets_fec_ = params->fec_rate > kHighProtectionThreshold ? kMinimumMediaPackets : 1;
}

RedPacket* ProducerFec::BuildRedPacket(const uint8_t* data_buffer, uint16_t payload_length,
                                       uint16_t rtp_header_length, int red_pl_type) {
    RedPacket* red = new RedPacket(payload_length + kREDForFECHeaderLength + rtp_header_length);
    // The media packet's own payload type, the low 7 bits of byte 1, becomes the RED block type.
    red->CreateHeader(data_buffer, rtp_header_length, red_pl_type, data_buffer[1] & 0x7F);
    red->AssignPayload(data_buffer + rtp_header_length, payload_length);
    return red;
}

int ProducerFec::AddRtpPacketAndGenerateFec(const uint8_t* data_buffer, uint16_t payload_length,
                                            uint16_t rtp_header_length) {
    assert(fec_packets_.empty());
    if (!fec_packets_.empty()) return -1;
    if (media_packets_fec_.empty()) params_ = new_params_;  // a new batch
    incomplete_frame_ = true;
    const int length = payload_length + rtp_header_length;
    // Packets past 48 or longer than 1300 bytes go unprotected, yet their marker bit still closes
    // the frame below.
    if (media_packets_fec_.size() < static_cast<size_t>(ForwardErrorCorrection::kMaxMediaPackets) &&
        length <= ForwardErrorCorrection::kIpPacketSize) {
        ForwardErrorCorrection::Packet* packet = new ForwardErrorCorrection::Packet;
        packet->length = static_cast<uint16_t>(length);
        memcpy(packet->data, data_buffer, length);
        media_packets_fec_.push_back(packet);
    }
    if (data_buffer[1] & kMarkerBit) {
        ++num_frames_;
        incomplete_frame_ = false;
    }
    // Generates only at a frame end, then either after max_fec_frames frames or when overhead is
    // within bounds and the batch is big enough. Example fec_rate 100, max 3 frames, 3 packets in
    // one frame: the average of 3 needs more than 4 packets, so it waits.
    if (incomplete_frame_ || media_packets_fec_.empty() ||
        !(num_frames_ == params_.max_fec_frames || (ExcessOverheadBelowMax() && MinimumMediaPacketsReached()))) {
        return 0;
    }
    const int result = fec_->GenerateFEC(media_packets_fec_, static_cast<uint8_t>(params_.fec_rate),
                                         num_first_partition_, params_.use_uep_protection, params_.fec_mask_type,
                                         &fec_packets_);
    // If nothing was appended the batch is dropped, so the next packet starts a fresh batch with
    // fresh parameters.
    if (fec_packets_.empty()) {
        num_frames_ = 0;
        DeletePackets();
    }
    return result;
}

// Both values are in 1/256 units: if 1 FEC packet covers 3 media, Overhead is 85, and with
// fec_rate 51 the excess 34 is below 50.
bool ProducerFec::ExcessOverheadBelowMax() const { return Overhead() - params_.fec_rate < kMaxExcessOverhead; }

bool ProducerFec::MinimumMediaPacketsReached() const {
    const int count = static_cast<int>(media_packets_fec_.size());
    // Reached only after a marker bit was counted, so num_frames_ is at least 1.
    const float average_per_frame = static_cast<float>(count) / num_frames_;
    // With a minimum of 4, four packets over four frames (average 1) pass, while four in one frame
    // (average 4) need a fifth.
    return average_per_frame < 2.0f ? count >= minimum_media_packets_fec_ : count > minimum_media_packets_fec_;
}

bool ProducerFec::FecAvailable() const { return !fec_packets_.empty(); }

RedPacket* ProducerFec::GetFecPacket(int red_pl_type, int fec_pl_type, uint16_t seq_num, uint16_t rtp_header_length) {
    // The RTP header is copied from the last media packet, so the batch must still be held.
    if (fec_packets_.empty() || media_packets_fec_.empty()) return nullptr;
    const ForwardErrorCorrection::Packet* last_media = media_packets_fec_.back();
    const ForwardErrorCorrection::Packet* fec = fec_packets_.front();
    RedPacket* red = new RedPacket(rtp_header_length + kREDForFECHeaderLength + fec->length);
    red->CreateHeader(last_media->data, rtp_header_length, red_pl_type, fec_pl_type);
    red->SetSeqNum(seq_num);
    // Sequence number and marker are rewritten; timestamp and SSRC stay those of the last media
    // packet.
    red->ClearMarkerBit();
    red->AssignPayload(fec->data, fec->length);
    fec_packets_.pop_front();
    // After the last FEC packet the batch ends, letting the next media packet load new parameters.
    if (fec_packets_.empty()) {
        DeletePackets();
        num_frames_ = 0;
    }
    return red;
}

int ProducerFec::Overhead() const {
    const int count = static_cast<int>(media_packets_fec_.size());
    if (count == 0) return 0;
    const int num_fec = ForwardErrorCorrection::GetNumberOfFecPackets(count, params_.fec_rate);
    // Two FEC packets over 8 media give 512 / 8 = 64, a quarter of 256.
    return (num_fec << 8) / count;
}

void ProducerFec::DeletePackets() {
    // Only the media copies are freed; the FEC packets point into the encoder's own buffers.
    for (ForwardErrorCorrection::Packet* packet : media_packets_fec_) delete packet;
    media_packets_fec_.clear();
}

}  // namespace webrtc
