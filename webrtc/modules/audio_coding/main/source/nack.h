// The list of audio RTP packets that are missing and still worth asking for again.
// The voice channel reports every received packet and every packet handed to decoding
// and, every NACK interval, asks which sequence numbers to request now.  No lock: the
// voice channel serialises every call.
//
//   Nack* nack = Nack::Create(2, id);
//   nack->UpdateSampleRate(48000);
//   nack->UpdateLastReceivedPacket(seq, ts);          // per received packet
//   nack->UpdateLastDecodedPacket(seq, ts);           // per packet taken for playout
//   std::vector<uint16_t> request = nack->GetNackList(rtt_ms, now_ms);
#ifndef WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_NACK_H_
#define WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_NACK_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "webrtc/common/wrap_compare.h"

namespace webrtc {

class Nack {
public:
    static constexpr int kDefaultSampleRateKhz = 48;
    static constexpr int kDefaultPacketSizeMs = 20;
    static constexpr size_t kNackListSizeLimit = 500;

    struct NackElement {
        NackElement(int initial_time_to_play_ms, uint32_t initial_timestamp, bool missing)
            : time_to_play_ms(initial_time_to_play_ms), estimated_timestamp(initial_timestamp),
              is_missing(missing), count(0), last_sent_ms(0) {}

        int time_to_play_ms;           // until the packet would be played
        uint32_t estimated_timestamp;
        bool is_missing;               // false: only late so far
        uint8_t count;                 // requests sent
        int64_t last_sent_ms;          // 0: never requested (or requested without a time)
    };

    // Oldest sequence number first, with wrap-around.
    struct NackListCompare {
        bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
    };
    typedef std::map<uint16_t, NackElement, NackListCompare> NackList;

    // A gap counts as missing once nack_threshold_packets newer packets arrived.  The
    // caller owns the result.
    static Nack* Create(int nack_threshold_packets, int id);

    ~Nack() {}

    // sample_rate_hz must be positive.
    void UpdateSampleRate(int sample_rate_hz);
    // 1..kNackListSizeLimit: 0, applied at once; otherwise -1 and no change.
    int SetMaxNackListSize(size_t max_nack_list_size);
    void UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp);
    void UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp);
    // Sequence numbers to request now (now_ms 0: every missing one regardless of time).
    // Each missing packet is requested at most four times, the second time only after a
    // round trip.
    std::vector<uint16_t> GetNackList(int round_trip_time_ms, int64_t now_ms);
    NackList GetNackList() const { return nack_list_; }
    // Starts afresh; threshold, id and size limit stay.
    void Reset();

private:
    Nack(int nack_threshold_packets, int id);
    Nack(const Nack&) = delete;
    Nack& operator=(const Nack&) = delete;

    void ChangeFromLateToMissing(uint16_t sequence_number_current_received_rtp);
    // Adds the sequence numbers skipped before the received one, or resets the list when
    // the received one is not newer than the decoded position.
    void AddToList(uint16_t sequence_number_current_received_rtp);
    // Drops the entries older than newest_sequence_number - max_nack_list_size_.
    void LimitNackListSize(uint16_t newest_sequence_number);
    void TraceList() const;
    int TimeToPlayMs(uint32_t estimated_timestamp, uint32_t reference_timestamp) const;
    // Out-of-order use: logged, and the list starts afresh.
    void BrokenSequence(const char* function, int line);

    const int32_t id_;
    const int nack_threshold_packets_;
    uint16_t sequence_num_last_received_rtp_;
    uint32_t timestamp_last_received_rtp_;
    bool any_rtp_received_;
    uint16_t sequence_num_last_decoded_rtp_;
    uint32_t timestamp_last_decoded_rtp_;
    bool any_rtp_decoded_;
    int sample_rate_khz_;
    int samples_per_packet_;
    NackList nack_list_;
    size_t max_nack_list_size_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_MAIN_SOURCE_NACK_H_
