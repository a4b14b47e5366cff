/*
 * Keeps the payload type registrations in a map keyed by type, mirrored in a 128-entry pointer
 * array for direct lookup. Each map node owns a DecoderInfo. GetDecoder creates and initialises
 * the decoder object on first use. The active speech and comfort-noise ids are -1 when unset.
 * Switching either role to another type drops the decoder object of the type that held the role
 * before, except for externally supplied decoders. Remove and Reset keep the array and active ids
 * in step with the map.
 */
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"


#include "webrtc/modules/audio_coding/neteq4/neteq_check.h"

namespace webrtc {

DecoderDatabase::DecoderInfo::~DecoderInfo() {
    // Only decoders the database created are deleted; external ones stay the caller's.
    if (!external) delete decoder;
}

// by_type_() value-initialises every pointer to null; -1 means no decoder is active.
DecoderDatabase::DecoderDatabase() : by_type_(), active_decoder_(-1), active_cng_decoder_(-1) {}

DecoderDatabase::~DecoderDatabase() {}

bool DecoderDatabase::Empty() const { return decoders_.empty(); }

int DecoderDatabase::Size() const { return static_cast<int>(decoders_.size()); }

void DecoderDatabase::Reset() {
    decoders_.clear();
    // The pointers would otherwise point into map nodes just destroyed by clear.
    for (const DecoderInfo*& info : by_type_) info = nullptr;
    active_decoder_ = -1;
    active_cng_decoder_ = -1;
}

int DecoderDatabase::Insert(uint8_t rtp_payload_type, NetEqDecoder codec_type, int fs_hz, AudioDecoder* decoder,
                            bool external) {
    NETEQ_CHECK(rtp_payload_type <= kMaxRtpPayloadType);
    // try_emplace builds the non-copyable record in place. On a duplicate type nothing is built,
    // and the existing record stays as it was.
    const auto result = decoders_.try_emplace(rtp_payload_type, codec_type, fs_hz, decoder, external);
    if (!result.second) return kDecoderExists;
    // A map node keeps its address until erased, so this pointer stays valid until Remove or
    // Reset.
    by_type_[rtp_payload_type] = &result.first->second;
    return kOK;
}

int DecoderDatabase::RegisterPayload(uint8_t rtp_payload_type, NetEqDecoder codec_type) {
    if (rtp_payload_type > kMaxRtpPayloadType) return kInvalidRtpPayloadType;
    if (!AudioDecoder::CodecSupported(codec_type)) return kCodecNotSupported;
    // No decoder object yet: GetDecoder creates it when first needed.
    return Insert(rtp_payload_type, codec_type, AudioDecoder::CodecSampleRateHz(codec_type), 0, false);
}

int DecoderDatabase::InsertExternal(uint8_t rtp_payload_type, NetEqDecoder codec_type, int fs_hz,
                                    AudioDecoder* decoder) {
    if (rtp_payload_type > kMaxRtpPayloadType) return kInvalidRtpPayloadType;
    if (!AudioDecoder::CodecSupported(codec_type)) return kCodecNotSupported;
    if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000) return kInvalidSampleRate;
    if (!decoder) return kInvalidPointer;
    // Init runs before the duplicate check in Insert.
    decoder->Init();
    return Insert(rtp_payload_type, codec_type, fs_hz, decoder, true);
}

int DecoderDatabase::Remove(uint8_t rtp_payload_type) {
    // Types above 127 are never in the map, so they return here before indexing by_type_. Erasing
    // destroys the record and with it any owned decoder.
    if (decoders_.erase(rtp_payload_type) == 0) return kDecoderNotFound;
    by_type_[rtp_payload_type] = nullptr;
    if (active_decoder_ == rtp_payload_type) active_decoder_ = -1;
    if (active_cng_decoder_ == rtp_payload_type) active_cng_decoder_ = -1;
    return kOK;
}

const DecoderDatabase::DecoderInfo* DecoderDatabase::GetDecoderInfo(uint8_t rtp_payload_type) const {
    // The range check keeps the index inside the 128-entry array.
    return rtp_payload_type <= kMaxRtpPayloadType ? by_type_[rtp_payload_type] : nullptr;
}

uint8_t DecoderDatabase::GetRtpPayloadType(NetEqDecoder codec_type) const {
    // The map iterates in ascending key order, so the first match is the lowest payload type.
    for (const auto& entry : decoders_) {
        if (entry.second.codec_type == codec_type) return entry.first;
    }
    return kRtpPayloadTypeError;
}

AudioDecoder* DecoderDatabase::GetDecoder(uint8_t rtp_payload_type) {
    if (IsDtmf(rtp_payload_type) || IsRed(rtp_payload_type)) return 0;
    DecoderMap::iterator it = decoders_.find(rtp_payload_type);
    if (it == decoders_.end()) return 0;
    DecoderInfo& info = it->second;
    // Lazy creation: the object persists until ReleaseDecoder, Remove or Reset.
    if (!info.decoder) {
        AudioDecoder* decoder = AudioDecoder::CreateAudioDecoder(info.codec_type);
        NETEQ_CHECK(decoder);
        decoder->Init();
        info.decoder = decoder;
    }
    return info.decoder;
}

bool DecoderDatabase::IsType(uint8_t rtp_payload_type, NetEqDecoder codec_type) const {
    const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
    return info && info->codec_type == codec_type;
}

bool DecoderDatabase::IsComfortNoise(uint8_t rtp_payload_type) const {
    // One lookup: this runs for every received packet.
    const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
    if (!info) return false;
    const NetEqDecoder type = info->codec_type;
    // All four comfort-noise decoder types count, whatever their rate.
    return type == kDecoderCNGnb || type == kDecoderCNGwb || type == kDecoderCNGswb32kHz ||
           type == kDecoderCNGswb48kHz;
}

bool DecoderDatabase::IsDtmf(uint8_t rtp_payload_type) const { return IsType(rtp_payload_type, kDecoderAVT); }

bool DecoderDatabase::IsRed(uint8_t rtp_payload_type) const { return IsType(rtp_payload_type, kDecoderRED); }

void DecoderDatabase::ReleaseDecoder(int rtp_payload_type) {
    DecoderMap::iterator it = decoders_.find(static_cast<uint8_t>(rtp_payload_type));
    // Remove and Reset clear the active ids, so an active type is always registered.
    NETEQ_CHECK(it != decoders_.end());
    DecoderInfo& info = it->second;
    // An external decoder cannot be created again: it stays in place.
    if (info.external) return;
    delete info.decoder;
    // Nulled so the next GetDecoder builds a fresh decoder.
    info.decoder = 0;
}

int DecoderDatabase::SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder) {
    // An unregistered type returns before *new_decoder is touched.
    if (!GetDecoderInfo(rtp_payload_type)) return kDecoderNotFound;
    NETEQ_CHECK(new_decoder);
    *new_decoder = false;
    if (active_decoder_ < 0) {
        *new_decoder = true;
    } else if (active_decoder_ != rtp_payload_type) {
        // The previous type's decoder is dropped before the switch; staying on the same type keeps
        // its decoder and its state.
        ReleaseDecoder(active_decoder_);
        *new_decoder = true;
    }
    active_decoder_ = rtp_payload_type;
    return kOK;
}

AudioDecoder* DecoderDatabase::GetActiveDecoder() {
    // May create the decoder object as a side effect.
    return active_decoder_ < 0 ? 0 : GetDecoder(static_cast<uint8_t>(active_decoder_));
}

int DecoderDatabase::SetActiveCngDecoder(uint8_t rtp_payload_type) {
    if (!GetDecoderInfo(rtp_payload_type)) return kDecoderNotFound;
    // Unlike SetActiveDecoder, no change is reported; re-selecting the same type keeps its
    // decoder.
    if (active_cng_decoder_ >= 0 && active_cng_decoder_ != rtp_payload_type) ReleaseDecoder(active_cng_decoder_);
    active_cng_decoder_ = rtp_payload_type;
    return kOK;
}

AudioDecoder* DecoderDatabase::GetActiveCngDecoder() {
    return active_cng_decoder_ < 0 ? 0 : GetDecoder(static_cast<uint8_t>(active_cng_decoder_));
}

int DecoderDatabase::CheckPayloadTypes(const PacketList& packet_list) const {
    for (const Packet* packet : packet_list) {
        // Stops at the first unregistered payload type.
        if (!GetDecoderInfo(packet->header.payloadType)) return kDecoderNotFound;
    }
    return kOK;
}

}  // namespace webrtc
