// Decides how many packets of audio the packet buffer should hold.  A histogram of
// inter-arrival times (in packets) gives the level below which all but 0.5% of arrivals
// fall; recurring delay peaks raise it; minimum and maximum delay and three quarters of
// the buffer bound it.  Levels are in packets in Q8 (256 = one packet) unless named
// otherwise.  No lock: the voice channel serialises every call.
#ifndef WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DELAY_MANAGER_H_
#define WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DELAY_MANAGER_H_

#include <stdint.h>

#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/audio_coding/neteq4/interface/audio_decoder.h"

namespace webrtc {

class DelayPeakDetector;

class DelayManager {
public:
    typedef std::vector<int> IATVector;

    static constexpr int kLimitProbability = 5368709;          // 0.005 in Q30
    static constexpr int kLimitProbabilityStreaming = 536871;  // 0.0005 in Q30
    static constexpr int kMaxStreamingPeakPeriodMs = 600000;
    static constexpr int kCumulativeSumDrift = 2;
    static constexpr int kIatFactor_ = 32748;  // forgetting factor, Q15
    static constexpr int kMaxIat = 64;

    // peak_detector is required and stays the caller's.
    DelayManager(int id, int max_packets_in_buffer, DelayPeakDetector* peak_detector);
    virtual ~DelayManager();

    virtual const IATVector& iat_vector() const { return iat_vector_; }
    // One packet arrived.  weight counts it several times in the histogram (the voice
    // channel gives a late packet 16).  0, or -1 for a non-positive sample rate.
    virtual int Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz, uint16_t weight);
    virtual int CalculateTargetLevel(int iat_packets);
    // 0, or -1 (nothing changes) for a non-positive length.
    virtual int SetPacketAudioLength(int length_ms);
    virtual void Reset();
    // Reset that keeps the packet length, the streaming flag and the CNG/DTMF state.
    virtual void SoftReset();
    // Mean inter-arrival time from the histogram, in parts per million off one packet.
    virtual int AverageIAT() const;
    virtual bool PeakFound() const;
    virtual void UpdateCounters(int elapsed_time_ms);
    virtual void ResetPacketIatCount() { packet_iat_count_ms_ = 0; }
    // Levels below which the buffer is stretched and above which it is compressed.
    virtual void BufferLimits(int* lower_limit, int* higher_limit) const;
    // The target with the extra delay added; a level other than kTraceNone first
    // writes a status line at that level.
    virtual int TargetLevel(TraceLevel level = kTraceNone) const;
    virtual void LastDecoderType(NetEqDecoder decoder_type);
    virtual void set_extra_delay_ms(int extra_delay_ms) { extra_delay_ms_ = static_cast<int16_t>(extra_delay_ms); }
    virtual int base_target_level() const { return base_target_level_; }
    virtual void set_streaming_mode(bool value) { streaming_mode_ = value; }
    virtual int last_pack_cng_or_dtmf() const { return last_pack_cng_or_dtmf_; }
    virtual void set_last_pack_cng_or_dtmf(int value) { last_pack_cng_or_dtmf_ = value; }
    // 0 clears the limit; a reset clears it too.
    virtual void SetMinimumDelay(int delay_ms) { minimum_delay_ms_ = delay_ms; }
    virtual void SetMaximumDelay(int delay_ms) { maximum_delay_ms_ = delay_ms; }

private:
    static constexpr int kIatBins = kMaxIat + 1;

    DelayManager(const DelayManager&) = delete;
    DelayManager& operator=(const DelayManager&) = delete;

    void ResetHistogram();
    void UpdateHistogram(int iat_packets, uint16_t weight);
    void LimitTargetLevel();
    // The shared part of Reset and SoftReset.
    void ResetEstimate();

    const int32_t id_;
    bool first_packet_received_;
    const int max_packets_in_buffer_;
    IATVector iat_vector_;  // Q30, sums to 2^30
    int iat_factor_;        // Q15
    int packet_iat_count_ms_;
    int base_target_level_;  // packets
    int target_level_;       // Q8
    int packet_len_ms_;
    bool streaming_mode_;
    uint16_t last_seq_no_;
    uint32_t last_timestamp_;
    int extra_delay_ms_;
    int minimum_delay_ms_;
    int maximum_delay_ms_;
    int iat_cumulative_sum_;  // Q8
    int max_iat_cumulative_sum_;
    int max_timer_ms_;
    DelayPeakDetector& peak_detector_;
    int last_pack_cng_or_dtmf_;  // 1: CNG or DTMF; -1: speech after such; 0: speech
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_AUDIO_CODING_NETEQ4_DELAY_MANAGER_H_
