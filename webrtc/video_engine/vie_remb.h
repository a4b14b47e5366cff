// Sends the receive-side bitrate estimate of a channel group as an RTCP REMB through one
// of the group's RTP/RTCP modules: at most once a second, at once when it falls sharply.
#ifndef WEBRTC_VIDEO_ENGINE_VIE_REMB_H_
#define WEBRTC_VIDEO_ENGINE_VIE_REMB_H_

#include <stdint.h>

#include <list>
#include <vector>

#include "webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class RtpRtcp;

class VieRemb : public RemoteBitrateObserver {
public:
    // Shortest time between two REMBs unless the estimate falls.
    static constexpr int kRembSendIntervalMs = 1000;
    // A fall below this share (percent) of the last REMB sends a new one at once.
    static constexpr unsigned int kSendThresholdPercent = 97;
    // Lowest bitrate recorded as sent.
    static constexpr unsigned int kRembMinimumBitrate = 50;

    // clock null: the real-time clock.
    VieRemb(int engine_id, int group_id, Clock* clock = nullptr);
    ~VieRemb() override;

    // Modules are not owned; null is ignored; adding twice keeps one entry.
    void AddReceiveChannel(RtpRtcp* rtp_rtcp);
    void RemoveReceiveChannel(RtpRtcp* rtp_rtcp);
    void AddRembSender(RtpRtcp* rtp_rtcp);
    void RemoveRembSender(RtpRtcp* rtp_rtcp);
    // True while a module is attached.
    bool InUse() const;

    void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate) override;

    // Bitrate of the last REMB, as recorded (never below kRembMinimumBitrate once one went).
    unsigned int last_send_bitrate() const;

private:
    int32_t TraceId() const { return (engine_id_ << 16) + group_id_; }

    Clock* const clock_;
    const int engine_id_;
    const int group_id_;
    CriticalSectionWrapper* list_crit_;
    int64_t last_remb_time_;
    unsigned int last_send_bitrate_;
    std::list<RtpRtcp*> receive_modules_;
    std::list<RtpRtcp*> rtcp_sender_;
    unsigned int bitrate_;
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_REMB_H_
