// Codec information a video sender keeps between frames (the scan records of the H.264
// and H.265 senders).
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_VIDEO_CODEC_INFORMATION_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_VIDEO_CODEC_INFORMATION_H_

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class VideoCodecInformation {
public:
    virtual void Reset() = 0;
    virtual RtpVideoCodecTypes Type() = 0;
    virtual ~VideoCodecInformation() {}
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_VIDEO_CODEC_INFORMATION_H_
