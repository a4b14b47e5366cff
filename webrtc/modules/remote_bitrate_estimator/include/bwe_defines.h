// Records shared by the over-use detector, the remote rate control and the receive-side
// estimator.
#ifndef WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_BWE_DEFINES_H_
#define WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_BWE_DEFINES_H_

#include <stdint.h>

namespace webrtc {

// Ordered by strength: the estimator takes the highest of its streams.
enum BandwidthUsage { kBwNormal = 0, kBwUnderusing = 1, kBwOverusing = 2 };

enum RateControlState { kRcHold = 0, kRcIncrease = 1, kRcDecrease = 2 };

enum RateControlRegion { kRcNearMax = 0, kRcAboveMax = 1, kRcMaxUnknown = 2 };

struct RateControlInput {
    RateControlInput(BandwidthUsage bw_state, uint32_t incoming_bitrate, double noise_var)
        : _bwState(bw_state), _incomingBitRate(incoming_bitrate), _noiseVar(noise_var) {}

    BandwidthUsage _bwState;
    uint32_t _incomingBitRate;
    double _noiseVar;
};

struct OverUseDetectorOptions {
    // The values the receive-side estimator uses.
    OverUseDetectorOptions()
        : initial_slope(8.0 / 512.0), initial_offset(0), initial_e(), initial_process_noise(), initial_avg_noise(0.0),
          initial_var_noise(50), initial_threshold(25.0) {
        initial_e[0][0] = 100;
        initial_e[1][1] = 1e-1;
        initial_e[0][1] = initial_e[1][0] = 0;
        initial_process_noise[0] = 1e-10;
        initial_process_noise[1] = 1e-2;
    }

    double initial_slope;
    double initial_offset;
    double initial_e[2][2];
    double initial_process_noise[2];
    double initial_avg_noise;
    double initial_var_noise;
    double initial_threshold;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_BWE_DEFINES_H_
