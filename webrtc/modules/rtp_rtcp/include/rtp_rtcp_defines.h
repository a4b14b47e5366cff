// Enumerations shared by the RTP/RTCP stack and the jitter buffers, the callback
// interfaces through which the RTP/RTCP module reports what it learns, the do-nothing
// stand-ins for callbacks a creator leaves out, and the legacy-compatibility switch.
#ifndef WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
#define WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_

#include <stdint.h>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"

namespace webrtc {

enum RTCPMethod { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };

enum KeyFrameRequestMethod { kKeyFrameReqFirRtp = 1, kKeyFrameReqPliRtcp = 2, kKeyFrameReqFirRtcp = 3 };

enum NACKMethod { kNackOff = 0, kNackRtcp = 2 };

enum RtxMode { kRtxOff = 0, kRtxRetransmitted = 1, kRtxAll = 2 };

enum StorageType { kDontStore = 0, kDontRetransmit = 1, kAllowRetransmission = 2 };

enum RTPAliveType { kRtpDead = 0, kRtpNoRtp = 1, kRtpAlive = 2 };

enum RtpRtcpPacketType { kPacketRtp = 0, kPacketKeepAlive = 1 };

enum RtpVideoCodecTypes {
    kRtpGenericVideo = 0,
    kRtpFecVideo = 10,
    kRtpVp8Video = 11,
    kRtpH264Video = 12,
    kRtpH264SVCVideo = 13,
    kRtpH265Video = 14
};

enum FecMaskType { kFecMaskRandom = 0, kFecMaskBursty = 1 };

enum H264PacketizationMode {
    H264_SINGLE_NAL_MODE = 0,
    H264_NON_INTERLEAVED_MODE = 1,
    H264_INTERLEAVED_MODE = 2,
    H264_SINGLE_FUA_MODE = 3
};

// Bit set: the RTCP parts to build, or that were received.
enum RTCPPacketType {
    kRtcpReport = 0x0001,
    kRtcpSr = 0x0002,
    kRtcpRr = 0x0004,
    kRtcpBye = 0x0008,
    kRtcpPli = 0x0010,
    kRtcpNack = 0x0020,
    kRtcpFir = 0x0040,
    kRtcpTmmbr = 0x0080,
    kRtcpTmmbn = 0x0100,
    kRtcpSrReq = 0x0200,
    kRtcpXrVoipMetric = 0x0400,
    kRtcpApp = 0x0800,
    kRtcpSli = 0x4000,
    kRtcpRpsi = 0x8000,
    kRtcpRemb = 0x10000,
    kRtcpTransmissionTimeOffset = 0x20000
};

// Receives depacketized payload.
class RtpData {
public:
    // ms: arrival time of the packet.
    virtual int32_t OnReceivedPayloadData(const uint8_t* payloadData, const uint16_t payloadSize,
                                          const WebRtcRTPHeader* rtpHeader, uint64_t ms) = 0;
    virtual ~RtpData() {}
};

// Receives RTP stream events.
class RtpFeedback {
public:
    // A payload type was seen for the first time or changed.
    virtual int32_t OnInitializeDecoder(const int32_t id, const int8_t payloadType,
                                        const char payloadName[kPayloadNameSize], const int frequency,
                                        const uint8_t channels, const uint32_t rate) = 0;
    // No RTP for the configured time.
    virtual void OnPacketTimeout(const int32_t id) = 0;
    // The first packet after a time-out.
    virtual void OnReceivedPacket(const int32_t id, const RtpRtcpPacketType packetType) = 0;
    virtual void OnPeriodicDeadOrAlive(const int32_t id, const RTPAliveType alive) = 0;
    virtual void OnIncomingSSRCChanged(const int32_t id, const uint32_t SSRC) = 0;
    virtual void OnIncomingCSRCChanged(const int32_t id, const uint32_t CSRC, const bool added) = 0;
    virtual ~RtpFeedback() {}
};

// Receives telephone events.
class RtpAudioFeedback {
public:
    virtual void OnPlayTelephoneEvent(const int32_t id, const uint8_t event, const uint16_t lengthMs,
                                      const uint8_t volume) = 0;
    virtual ~RtpAudioFeedback() {}
};

// Receives RTCP reports and events; override only what is needed.
class RtcpFeedback {
public:
    virtual void OnApplicationDataReceived(const int32_t /*id*/, const uint8_t /*subType*/, const uint32_t /*name*/,
                                           const uint16_t /*length*/, const uint8_t* /*data*/) {}
    virtual void OnXRVoIPMetricReceived(const int32_t /*id*/, const RTCPVoIPMetric* /*metric*/) {}
    virtual void OnRTCPPacketTimeout(const int32_t /*id*/) {}
    virtual void OnSendReportReceived(const int32_t /*id*/, const uint32_t /*senderSSRC*/, uint32_t /*ntp_secs*/,
                                      uint32_t /*ntp_frac*/, uint32_t /*timestamp*/) {}
    virtual void OnReceiveReportReceived(const int32_t /*id*/, const uint32_t /*senderSSRC*/) {}
    virtual ~RtcpFeedback() {}
};

// Receives key-frame requests.
class RtcpIntraFrameObserver {
public:
    virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
    virtual void OnReceivedSLI(uint32_t ssrc, uint8_t picture_id) = 0;
    virtual void OnReceivedRPSI(uint32_t ssrc, uint64_t picture_id) = 0;
    virtual void OnLocalSsrcChanged(uint32_t old_ssrc, uint32_t new_ssrc) = 0;
    virtual ~RtcpIntraFrameObserver() {}
};

// Receives REMB estimates and receiver reports.
class RtcpBandwidthObserver {
public:
    virtual void OnReceivedEstimatedBitrate(const uint32_t ssrc, const uint32_t bitrate) = 0;
    virtual void OnReceivedRtcpReceiverReport(const uint32_t ssrc, const uint8_t fraction_loss, const uint32_t rtt,
                                              const uint32_t last_received_extended_high_seq_num,
                                              const uint32_t now_ms) = 0;
    virtual ~RtcpBandwidthObserver() {}
};

// Receives RTT updates.
class RtcpRttObserver {
public:
    virtual void OnRttUpdate(uint32_t rtt_ms) = 0;
    virtual ~RtcpRttObserver() {}
};

// Where RTP and RTCP packets go.  Each operation returns the bytes sent or a negative
// value.  An implementation that overrides one SendRTCPPacket keeps the other visible
// with `using Transport::SendRTCPPacket;`.
class Transport {
public:
    virtual int SendPacket(int channel, const void* data, int len) = 0;
    virtual int SendRTCPPacket(int channel, const void* data, int len) = 0;
    // With the network layer's packet flags (2: legacy retransmission request); by default
    // nothing is sent.
    virtual int SendRTCPPacket(int channel, const void* data, int len, uint32_t flags) {
        (void)channel;
        (void)data;
        (void)len;
        (void)flags;
        return 0;
    }
    virtual ~Transport() {}
};

// The packets a module hands to its transport while it sends one frame leave in one call
// sequence on the sending thread, a few microseconds apart. A transport that stamps each
// packet with a clock reading may take one reading for such a burst: the module keeps a
// TransportBurst open on its thread while it sends the frame, and the transport stamps
// with TransportBurst::Stamp(clock). Outside a burst every call reads the clock.
class TransportBurst {
public:
    // A reading serves at most this many packets, so a large frame is stamped afresh
    // every few microseconds.
    static constexpr uint32_t kPacketsPerReading = 16;

    TransportBurst() : outer_(current_) { current_ = this; }
    ~TransportBurst() {
        current_ = outer_;
        if (spare_ != nullptr) release_(spare_);
    }
    TransportBurst(const TransportBurst&) = delete;
    TransportBurst& operator=(const TransportBurst&) = delete;

    typedef uint64_t (*Clock)();

    // clock() outside a burst; inside one the burst's reading of that clock, taken at its
    // first stamp and again after kPacketsPerReading stamps.
    static uint64_t Stamp(Clock clock) {
        TransportBurst* burst = current_;
        if (burst == nullptr) return clock();
        if (burst->uses_ == 0 || burst->clock_ != clock) {
            burst->clock_ = clock;
            burst->stamp_ = clock();
            burst->uses_ = 0;
        }
        if (++burst->uses_ == kPacketsPerReading) burst->uses_ = 0;
        return burst->stamp_;
    }

    // A transport may leave one buffer it would give back with the burst, to take it again
    // for its next packet instead of a fresh one (which is colder in the cache). What is
    // left when the burst ends goes to `release`. False (the caller gives it back itself)
    // outside a burst or while the burst holds another buffer.
    static bool Keep(const void* owner, void* buffer, void (*release)(void*)) {
        TransportBurst* burst = current_;
        if (burst == nullptr || burst->spare_ != nullptr) return false;
        burst->spare_ = buffer;
        burst->spare_owner_ = owner;
        burst->release_ = release;
        return true;
    }
    // The buffer `owner` left with the burst, or null.
    static void* Take(const void* owner) {
        TransportBurst* burst = current_;
        if (burst == nullptr || burst->spare_ == nullptr || burst->spare_owner_ != owner) return nullptr;
        void* buffer = burst->spare_;
        burst->spare_ = nullptr;
        return buffer;
    }

private:
    void* spare_ = nullptr;
    const void* spare_owner_ = nullptr;
    void (*release_)(void*) = nullptr;
    Clock clock_ = nullptr;  // the clock the reading came from
    uint64_t stamp_ = 0;
    uint32_t uses_ = 0;  // stamps given from the reading
    TransportBurst* const outer_;
    // Constant-initialized in the header, so a read needs no per-thread set-up check.
    static inline thread_local TransportBurst* current_ = nullptr;
};

// Stand-ins for the callbacks a creator leaves out; one of each per process.
class NullRtpData : public RtpData {
public:
    int32_t OnReceivedPayloadData(const uint8_t* payloadData, const uint16_t payloadSize,
                                  const WebRtcRTPHeader* rtpHeader, uint64_t ms) override;
};

class NullRtpFeedback : public RtpFeedback {
public:
    int32_t OnInitializeDecoder(const int32_t id, const int8_t payloadType, const char payloadName[kPayloadNameSize],
                                const int frequency, const uint8_t channels, const uint32_t rate) override;
    void OnPacketTimeout(const int32_t id) override;
    void OnReceivedPacket(const int32_t id, const RtpRtcpPacketType packetType) override;
    void OnPeriodicDeadOrAlive(const int32_t id, const RTPAliveType alive) override;
    void OnIncomingSSRCChanged(const int32_t id, const uint32_t SSRC) override;
    void OnIncomingCSRCChanged(const int32_t id, const uint32_t CSRC, const bool added) override;
};

class NullRtpAudioFeedback : public RtpAudioFeedback {
public:
    void OnPlayTelephoneEvent(const int32_t id, const uint8_t event, const uint16_t lengthMs,
                              const uint8_t volume) override;
};

NullRtpData* GetNullRtpData();
NullRtpFeedback* GetNullRtpFeedback();
NullRtpAudioFeedback* GetNullRtpAudioFeedback();

// The process-wide legacy-compatibility switch: on from process start, and every part of
// the stack that consults it speaks the legacy-compatible forms.
bool RtpAdaptorQuor();
void RtpAdaptorQuorEnable(bool enable);

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
