// The send-side bandwidth estimation of one video channel group.  The group creates one
// controller, registers it with its module process thread (Process every second) and
// gives each channel's RTP/RTCP module an RtcpBandwidthObserver from it; the sending
// channel switches the estimation on and off:
//   on:  SetBitrateBweCtrl(prober, observer), SetBitrateCalcQuor(calc),
//        SetBitrateObserver(observer, start, min, max)
//   new send bitrate:  SetBitrateObserver(observer, current)
//   off: RemoveBitrateObserver(observer), RemoveBitrateBweCtrl(), RemoveBitrateCalcQuor()
// Receiver reports drive one loss-driven state machine, which follows the SSRC of the
// latest report; REMB is ignored.  Bitrates in bit/s.
#ifndef WEBRTC_MODULES_BITRATE_CONTROLLER_INCLUDE_BITRATE_CONTROLLER_H_
#define WEBRTC_MODULES_BITRATE_CONTROLLER_INCLUDE_BITRATE_CONTROLLER_H_

#include <stdint.h>

#include <map>

#include "webrtc/common/module.h"
#include "webrtc/modules/bitrate_controller/include/send_side_bandwidth_fsm.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class Clock;
class SendSideBitrateCalc;

// Implemented by the video channel; the controller keys its bitrate configurations by it.
class BitrateObserver {
public:
    virtual void OnNetworkChanged(uint32_t ssrc, uint32_t target_bitrate, uint8_t fraction_loss, uint32_t rtt) = 0;
    virtual ~BitrateObserver() {}
};

class BitrateController : public Module {
public:
    // A new controller owned by the caller, switched off.  clock: the time of reports and
    // time-outs (null: the real-time clock).
    static BitrateController* CreateBitrateController(int engine_id, int group_id, Clock* clock = nullptr);

    ~BitrateController() override {}

    // A new report entry for one channel's RTP/RTCP module; owned by the caller, who
    // deletes it before the controller.
    virtual RtcpBandwidthObserver* CreateRtcpBandwidthObserver() = 0;
    // SSRC -> the calculator's current bitrate, per state machine.  False for a null map.
    virtual bool AvailableBandwidth(std::map<uint32_t, uint32_t>* bandwidth) const = 0;
    // Adds or updates the observer's start, minimum and maximum; switches on.
    virtual void SetBitrateObserver(BitrateObserver* observer, uint32_t start_bitrate, uint32_t min_bitrate,
                                    uint32_t max_bitrate) = 0;
    // A registered observer's new current bitrate; switches on.  Unknown observers are
    // ignored.
    virtual void SetBitrateObserver(BitrateObserver* observer, uint32_t current_bitrate) = 0;
    // Forgets the observer, switches off and deletes the state machine.
    virtual void RemoveBitrateObserver(BitrateObserver* observer) = 0;
    // The state machine's prober and observer (not owned).  A machine is created only
    // while prober, observer and calculator are all set; removing one deletes it.
    virtual void SetBitrateBweCtrl(BweProber* prober, BweObserver* observer) = 0;
    virtual void RemoveBitrateBweCtrl() = 0;
    // The sending channel's calculator (not owned).
    virtual void SetBitrateCalcQuor(SendSideBitrateCalc* calc) = 0;
    virtual void RemoveBitrateCalcQuor() = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_BITRATE_CONTROLLER_INCLUDE_BITRATE_CONTROLLER_H_
