// A transport for the send-path benchmarks: counts what it is given and drops it.
#ifndef BENCH_WEBRTC_MODULES_RTP_RTCP_DROP_TRANSPORT_H_
#define BENCH_WEBRTC_MODULES_RTP_RTCP_DROP_TRANSPORT_H_

#include <stdint.h>

#include <benchmark/benchmark.h>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace benchsupport {

class DropTransport : public webrtc::Transport {
public:
    using webrtc::Transport::SendRTCPPacket;
    int SendPacket(int, const void* data, int len) override {
        benchmark::DoNotOptimize(data);
        bytes += len;
        ++packets;
        return len;
    }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
    int64_t bytes = 0;
    int64_t packets = 0;
};

}  // namespace benchsupport

#endif  // BENCH_WEBRTC_MODULES_RTP_RTCP_DROP_TRANSPORT_H_
