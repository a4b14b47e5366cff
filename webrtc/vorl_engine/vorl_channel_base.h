// What a real-time voice channel and a video channel share: the RTP/RTCP module and the
// packetizer transport it sends through, the life cycle, the payload cipher with its two
// locks, and the sender's BWE limits.  The channels add their own receive and send paths.
#ifndef WEBRTC_VORL_ENGINE_VORL_CHANNEL_BASE_H_
#define WEBRTC_VORL_ENGINE_VORL_CHANNEL_BASE_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/vorl_engine/include/vorl_voice_interfaces.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;

// RTCP summary of one remote receiver of a sending channel.
struct VorlSendReceiver {
    uint32_t ssrc;
    uint64_t capability;
    uint8_t fractionLost;
    bool rttReceived;
    uint16_t avgRTT;
};

class VorlChannelBase {
public:
    static constexpr int kCipherBufferBytes = 1500;

    VorlChannelBase(const VorlChannelBase&) = delete;
    VorlChannelBase& operator=(const VorlChannelBase&) = delete;

    // Life cycle.
    int32_t Open(bool is_sender);
    int32_t Close();
    int32_t Start();
    int32_t Stop();

    // Module settings.
    RtpRtcp* rtp_rtcp();
    int32_t SetTransport(UdpTransport* transport);
    // Detaches transport when it is still the channel's (0), else leaves the channel alone
    // (-1).  Once it returns, no call into transport is running or can start: every send
    // reaches the transport under the channel's lock.
    int32_t ClearTransport(UdpTransport* transport);
    int32_t SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead, uint8_t ex_overhead);
    int32_t SetMaxTransferUnit(uint16_t mtu);
    uint32_t StartTimestamp();
    int32_t GetRTPStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                             uint32_t* max_jitter);

    // Payload cipher: the built-in one until an external one is set; null switches both off.
    int32_t SetCrypt(Encryption* crypt);
    int32_t EnableEncrypt(bool enable);
    int32_t EnableDecrypt(bool enable);

    // Sender BWE limits (before BWE is switched on) and the remote receivers' RTCP summary.
    int32_t SetBweSendBitrate(uint32_t max_bps, uint32_t min_bps, uint32_t start_bps);
    int32_t GetSendRcvInfo(std::vector<VorlSendReceiver>& receivers);
    bool bwe_enabled() const { return bwe_enabled_; }
    bool is_sender() const { return is_sender_; }
    int32_t channel_id() const { return channel_id_; }
    Clock* clock() const { return clock_; }

protected:
    // builtin_crypt is owned; clock null: the real-time clock.
    VorlChannelBase(int32_t channel_id, int32_t engine_id, TraceModule trace_module, Clock* clock,
                    Encryption* builtin_crypt);
    ~VorlChannelBase();

    int32_t TraceId() const { return (engine_id_ << 16) + (channel_id_ == -1 ? 0xFFFF : channel_id_); }
    // The bytes to send: data itself when encryption is off, else out (kCipherBufferBytes);
    // null when the cipher refused or its result would not fit.
    const void* Encrypt(bool rtcp, const void* data, int* len, uint8_t* out);
    // Decrypts into out (kCipherBufferBytes): the clear length, -2 when decryption is off,
    // -1 when it failed or the result would not have fit.
    int Decrypt(bool rtcp, const int8_t* packet, int32_t len, uint8_t* out);
    // One RTP packet to the transport, encrypted when asked.  Caller holds crit_sect_.
    int SendRtp(int channel, const void* data, int len);
    // One RTCP packet: a sender's ride inside its own media packets, a receiver's go to the
    // transport with flags.  Caller holds crit_sect_.
    int SendRtcpQuor(int channel, const void* data, int len, uint32_t flags);

    const int32_t engine_id_;
    const int32_t channel_id_;
    const TraceModule trace_module_;
    std::unique_ptr<CriticalSectionWrapper> crit_sect_;
    Clock* const clock_;
    bool is_sender_;
    UdpTransport* transport_;
    bool transport_is_external_;
    std::unique_ptr<RtpRtcp> rtp_rtcp_;

    std::unique_ptr<CriticalSectionWrapper> encrypt_cs_;
    std::unique_ptr<CriticalSectionWrapper> decrypt_cs_;
    // Read without the cipher locks on the packet paths while they are off.
    std::atomic<bool> encrypt_en_;
    std::atomic<bool> decrypt_en_;
    Encryption* crypt_;
    bool crypt_is_external_;

    bool bwe_enabled_;
    uint32_t bwe_max_bps_;
    uint32_t bwe_min_bps_;
    uint32_t bwe_start_bps_;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_CHANNEL_BASE_H_
