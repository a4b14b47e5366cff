// The bitrate controller: observers' bitrate configurations, the channel's calculator,
// prober and observer, and the one loss-driven state machine that receiver reports feed.
#ifndef WEBRTC_MODULES_BITRATE_CONTROLLER_BITRATE_CONTROLLER_IMPL_H_
#define WEBRTC_MODULES_BITRATE_CONTROLLER_BITRATE_CONTROLLER_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>
#include <utility>

#include "webrtc/modules/bitrate_controller/include/bitrate_controller.h"

namespace webrtc {

class CriticalSectionWrapper;

class BitrateControllerImpl : public BitrateController {
public:
    BitrateControllerImpl(int engine_id, int group_id, Clock* clock);
    ~BitrateControllerImpl() override;

    int32_t TimeUntilNextProcess() override;
    // Re-feeds a machine whose receiver has been silent for 6 s.  0.
    int32_t Process() override;

    RtcpBandwidthObserver* CreateRtcpBandwidthObserver() override;
    bool AvailableBandwidth(std::map<uint32_t, uint32_t>* bandwidth) const override;
    void SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate, uint32_t min_bitrate,
                            uint32_t max_bitrate) override;
    void SetBitrateObserver(BitrateObserver* observer, uint32_t current_bitrate) override;
    void RemoveBitrateObserver(BitrateObserver* observer) override;
    void SetBitrateBweCtrl(BweProber* prober, BweObserver* observer) override;
    void RemoveBitrateBweCtrl() override;
    void SetBitrateCalcQuor(SendSideBitrateCalc* calc) override;
    void RemoveBitrateCalcQuor() override;

    // REMB: ignored.
    void OnReceivedEstimatedBitrate(uint32_t ssrc, uint32_t bitrate);
    // One report block; number_of_packets only reaches the trace.
    void OnReceivedRtcpReceiverReport(uint32_t ssrc, uint8_t fraction_loss, uint32_t rtt, int number_of_packets,
                                      uint32_t now_ms);
    // Shares bitrate among the observers, smallest maximum first.
    void OnNetworkChanged(uint32_t ssrc, uint32_t bitrate, uint8_t fraction_loss, uint32_t rtt);

    // The machine's state for ssrc, 0 when there is none (kBweFsmStateNone).
    int MachineState(uint32_t ssrc) const;
    size_t MachineCount() const;
    bool Started() const;

private:
    struct BitrateConfiguration {
        uint32_t start_bitrate_;
        uint32_t min_bitrate_;
        uint32_t max_bitrate_;
        uint32_t current_bitrate_;
    };
    struct ObserverConfiguration {
        BitrateObserver* observer_;
        uint32_t min_bitrate_;
    };
    typedef std::map<uint32_t, SendSideBandwithFsmBaseOnLoss*> SendSideFsmBaseOnLossMap;
    typedef std::list<std::pair<BitrateObserver*, BitrateConfiguration*>> BitrateObserverConfList;

    BitrateObserverConfList::iterator FindObserverConfigurationPair(BitrateObserver* observer);
    // Sum of one bitrate over all observers, saturating.
    uint32_t Sum(uint32_t BitrateConfiguration::*field) const;
    void SetMinMaxBitrate();
    void SetCurrentBitrate();
    void SetSendBitrate(uint32_t bitrate);
    void DeleteMachines();
    // Machines work only with the collaborators they were made with; when one of those
    // changes they go, and the next report makes a fresh one.
    void DropStaleMachines();
    int32_t TraceId() const { return engine_id_ * 65536 + group_id_; }

    const int engine_id_;
    const int group_id_;
    Clock* const clock_;
    CriticalSectionWrapper* critsect_;
    SendSideFsmBaseOnLossMap ss_fsm_map_;
    BitrateObserverConfList bitrate_observers_;
    uint64_t last_process_time_;
    SendSideBitrateCalc* br_calc_;
    BweProber* bwe_prober_;
    BweObserver* bwe_observer_;
    bool bwe_quor_start_;
};

// The report entry of one channel: turns extended highest sequence numbers into packet
// counts per SSRC.  Called only from that channel's RTCP receiver, so it has no lock.
class RtcpBandwidthObserverImpl : public RtcpBandwidthObserver {
public:
    explicit RtcpBandwidthObserverImpl(BitrateControllerImpl* owner) : owner_(owner) {}
    ~RtcpBandwidthObserverImpl() override {}

    void OnReceivedEstimatedBitrate(const uint32_t ssrc, const uint32_t bitrate) override;
    void OnReceivedRtcpReceiverReport(const uint32_t ssrc, const uint8_t fraction_loss, const uint32_t rtt,
                                      const uint32_t last_received_extended_high_seq_num,
                                      const uint32_t now_ms) override;

private:
    std::map<uint32_t, uint32_t> ssrc_to_last_received_extended_high_seq_num_;
    BitrateControllerImpl* owner_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_BITRATE_CONTROLLER_BITRATE_CONTROLLER_IMPL_H_
