// What the RTCP receiver hands out about remote parties: the last sender report of the
// remote stream, the report blocks remotes send about this module's stream, and a
// summary per remote SSRC.
#ifndef WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTCP_REPORT_RECORDS_H_
#define WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTCP_REPORT_RECORDS_H_

#include <stdint.h>

namespace webrtc {

// Sender information of a received SR.
struct RTCPSenderInfo {
    uint32_t NTPseconds;
    uint32_t NTPfraction;
    uint32_t RTPtimeStamp;
    uint32_t sendPacketCount;
    uint32_t sendOctetCount;
};

// One report block: received from a remote, or to be sent by the RTCP sender.
struct RTCPReportBlock {
    uint32_t remoteSSRC;  // the remote that sent the block
    uint32_t sourceSSRC;  // the stream the block reports on
    uint8_t fractionLost;
    uint32_t cumulativeLost;
    uint32_t extendedHighSeqNum;
    uint32_t jitter;
    uint32_t lastSR;
    uint32_t delaySinceLastSR;  // 1/65536 s
};

// What is known of one remote SSRC; each part counts only when its flag is set.
struct RTCPReceiverInfo {
    bool rembReceived;
    uint32_t rembMaxBitrate;  // bits per second
    uint8_t rembNumSSRC;
    uint32_t rembSSRC[255];
    bool epidReceived;
    uint64_t epid;
    bool capReceived;
    uint64_t capability;
    bool cnameReceived;
    char cname[256];
    bool lossReceived;
    uint8_t fractionLost;
    bool rttReceived;
    uint16_t avgRTT;  // ms
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTCP_REPORT_RECORDS_H_
