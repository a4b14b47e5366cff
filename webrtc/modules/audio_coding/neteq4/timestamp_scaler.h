// Converts RTP timestamps of codecs whose RTP clock differs from their processing rate
// (G.722: 8 kHz clock for 16 kHz audio; Opus and the 48 kHz types: 48 kHz clock for
// 32 kHz processing) to the internal scale and back, continuously across payload-type
// changes.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_TIMESTAMP_SCALER_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_TIMESTAMP_SCALER_H_

#include <stdint.h>

#include "webrtc/modules/audio_coding/neteq4/packet.h"

namespace webrtc {

class DecoderDatabase;

class TimestampScaler {
public:
    // The database stays the caller's and must outlive the scaler.
    explicit TimestampScaler(const DecoderDatabase& decoder_database);
    virtual ~TimestampScaler() {}

    // The next scaled conversion sets a new reference pair.
    virtual void Reset();
    virtual void ToInternal(Packet* packet);
    virtual void ToInternal(PacketList* packet_list);
    virtual uint32_t ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type);
    virtual uint32_t ToExternal(uint32_t internal_timestamp) const;

private:
    TimestampScaler(const TimestampScaler&) = delete;
    TimestampScaler& operator=(const TimestampScaler&) = delete;

    bool first_packet_received_;
    int numerator_;
    int denominator_;
    uint32_t external_ref_;
    uint32_t internal_ref_;
    const DecoderDatabase& decoder_database_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_TIMESTAMP_SCALER_H_
