// The voice channel's registry of received audio payload types: payload type ->
// decoder type, sample rate and decoder object (created on first use), with the active
// speech and comfort-noise decoders.  No lock: the owner serialises all calls.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECODER_DATABASE_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECODER_DATABASE_H_

#include <stdint.h>

#include <map>

#include "webrtc/modules/audio_coding/neteq4/interface/audio_decoder.h"
#include "webrtc/modules/audio_coding/neteq4/packet.h"

namespace webrtc {

class DecoderDatabase {
public:
    enum DatabaseReturnCodes {
        kOK = 0,
        kInvalidRtpPayloadType = -1,
        kCodecNotSupported = -2,
        kInvalidSampleRate = -3,
        kDecoderExists = -4,
        kDecoderNotFound = -5,
        kInvalidPointer = -6
    };

    // One registration.  Deletes its decoder unless it was handed in from outside.
    struct DecoderInfo {
        DecoderInfo(NetEqDecoder ct, int fs, AudioDecoder* dec, bool ext)
            : codec_type(ct), fs_hz(fs), decoder(dec), external(ext) {}
        ~DecoderInfo();

        NetEqDecoder codec_type;
        int fs_hz;              // -1 for RED, DTMF and arbitrary
        AudioDecoder* decoder;  // null until first needed
        bool external;

    private:
        DecoderInfo(const DecoderInfo&) = delete;
        DecoderInfo& operator=(const DecoderInfo&) = delete;
    };

    static constexpr uint8_t kMaxRtpPayloadType = 127;
    static constexpr uint8_t kRtpPayloadTypeError = 255;

    DecoderDatabase();
    virtual ~DecoderDatabase();

    virtual bool Empty() const;
    virtual int Size() const;
    // Drops every registration; no decoder is active afterwards.
    virtual void Reset();
    virtual int RegisterPayload(uint8_t rtp_payload_type, NetEqDecoder codec_type);
    // Registers a decoder that stays the caller's.  It is initialised even when the
    // payload type turns out to be taken (kDecoderExists).
    virtual int InsertExternal(uint8_t rtp_payload_type, NetEqDecoder codec_type, int fs_hz,
                               AudioDecoder* decoder);
    virtual int Remove(uint8_t rtp_payload_type);
    // Null when not registered; the record stays the database's.
    virtual const DecoderInfo* GetDecoderInfo(uint8_t rtp_payload_type) const;
    // Lowest payload type registered with codec_type, or kRtpPayloadTypeError.
    virtual uint8_t GetRtpPayloadType(NetEqDecoder codec_type) const;
    // The decoder of a payload type, created and initialised on first use; null for
    // DTMF, RED and unregistered types.
    virtual AudioDecoder* GetDecoder(uint8_t rtp_payload_type);
    virtual bool IsType(uint8_t rtp_payload_type, NetEqDecoder codec_type) const;
    virtual bool IsComfortNoise(uint8_t rtp_payload_type) const;
    virtual bool IsDtmf(uint8_t rtp_payload_type) const;
    virtual bool IsRed(uint8_t rtp_payload_type) const;
    // *new_decoder tells whether the active speech decoder changed; the decoder object
    // of the type that was active before is dropped, to be created afresh when used.
    virtual int SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder);
    virtual AudioDecoder* GetActiveDecoder();
    virtual int SetActiveCngDecoder(uint8_t rtp_payload_type);
    virtual AudioDecoder* GetActiveCngDecoder();
    // kDecoderNotFound at the first packet of an unregistered payload type, else kOK.
    virtual int CheckPayloadTypes(const PacketList& packet_list) const;

private:
    typedef std::map<uint8_t, DecoderInfo> DecoderMap;

    DecoderDatabase(const DecoderDatabase&) = delete;
    DecoderDatabase& operator=(const DecoderDatabase&) = delete;

    int Insert(uint8_t rtp_payload_type, NetEqDecoder codec_type, int fs_hz, AudioDecoder* decoder, bool external);
    // Drops the decoder object of the registration that was active in a role before
    // another payload type takes the role.
    void ReleaseDecoder(int rtp_payload_type);

    DecoderMap decoders_;
    // The registrations by payload type: every received packet asks several times, and
    // a map node stays where it is until erased.
    const DecoderInfo* by_type_[kMaxRtpPayloadType + 1];
    int active_decoder_;
    int active_cng_decoder_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DECODER_DATABASE_H_
