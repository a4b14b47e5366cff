/*
 * Gives voice and video channels their common base: Start and Stop switch module sending (for a
 * sender) and transport receiving, and the settings calls pass straight to rtp_rtcp_ under
 * crit_sect_. The base leaves rtp_rtcp_ empty: a derived constructor must fill it before any call
 * that uses it, as the video channel does. Cipher state has its own pair of locks, encrypt_cs_ and
 * decrypt_cs_. SetCrypt takes both of them, while each packet path takes only its own. Outgoing
 * packets go through Encrypt into a stack buffer of kCipherBufferBytes and then through SendRtp or
 * SendRtcpQuor. Both expect crit_sect_ to be held already.
 */
#include "webrtc/vorl_engine/vorl_channel_base.h"

#include <map>

#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/critical_section_wrapper.h"
#include "webrtc/system_wrappers/interface/trace.h"

namespace webrtc {

// A null clock becomes the real-time clock. builtin_crypt is owned (crypt_is_external_ false);
// both directions start unencrypted.
VorlChannelBase::VorlChannelBase(int32_t channel_id, int32_t engine_id, TraceModule trace_module, Clock* clock,
                                 Encryption* builtin_crypt)
    : engine_id_(engine_id), channel_id_(channel_id), trace_module_(trace_module),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()), clock_(clock ? clock : Clock::GetRealTimeClock()),
      is_sender_(false), transport_(nullptr), transport_is_external_(false),
      encrypt_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      decrypt_cs_(CriticalSectionWrapper::CreateCriticalSection()), encrypt_en_(false), decrypt_en_(false),
      crypt_(builtin_crypt), crypt_is_external_(false), bwe_enabled_(false), bwe_max_bps_(0), bwe_min_bps_(0),
      bwe_start_bps_(0) {}

// Only the built-in cipher and a transport not marked external are deleted; rtp_rtcp_ and the
// locks go with their unique_ptrs after this body.
VorlChannelBase::~VorlChannelBase() {
    if (!crypt_is_external_) delete crypt_;
    crypt_ = nullptr;
    if (transport_ && !transport_is_external_) delete transport_;
    transport_ = nullptr;
}

// Only records the role; the module is switched on by Start, not here.
int32_t VorlChannelBase::Open(bool is_sender) {
    CriticalSectionScoped lock(crit_sect_.get());
    is_sender_ = is_sender;
    return 0;
}

int32_t VorlChannelBase::Close() {
    CriticalSectionScoped lock(crit_sect_.get());
    is_sender_ = false;
    return 0;
}

// Module sending is enabled only for a sender, while receiving on the transport starts for either
// role.
int32_t VorlChannelBase::Start() {
    CriticalSectionScoped lock(crit_sect_.get());
    if (is_sender_) {
        rtp_rtcp_->SetSendingMediaStatus(true);
        rtp_rtcp_->SetSendingStatus(true);
    }
    if (transport_) transport_->StartReceiving(500);
    return 0;
}

// Reverse of Start: receiving stops before a sender's module stops sending.
int32_t VorlChannelBase::Stop() {
    CriticalSectionScoped lock(crit_sect_.get());
    if (transport_) transport_->StopReceiving();
    if (is_sender_) {
        rtp_rtcp_->SetSendingMediaStatus(false);
        rtp_rtcp_->SetSendingStatus(false);
    }
    return 0;
}

// The lock guards only the read; the pointer stays valid for the channel's life.
RtpRtcp* VorlChannelBase::rtp_rtcp() {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_.get();
}

// A previous transport owned by the channel is deleted; the new one is always marked external, so
// the channel never deletes it.
int32_t VorlChannelBase::SetTransport(UdpTransport* transport) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (transport_ && !transport_is_external_) delete transport_;
    transport_ = transport;
    transport_is_external_ = true;
    return 0;
}

// A null pointer or one that is not the current transport gets -1 and changes nothing; the
// detached transport is not deleted.
int32_t VorlChannelBase::ClearTransport(UdpTransport* transport) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (!transport || transport_ != transport) return -1;
    transport_ = nullptr;
    transport_is_external_ = false;
    return 0;
}

int32_t VorlChannelBase::SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead,
                                              uint8_t ex_overhead) {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_->SetTransportOverhead(tcp, ipv6, authentication_overhead, ex_overhead);
}

int32_t VorlChannelBase::SetMaxTransferUnit(uint16_t mtu) {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_->SetMaxTransferUnit(mtu);
}

uint32_t VorlChannelBase::StartTimestamp() {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_->StartTimestamp();
}

int32_t VorlChannelBase::GetRTPStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                          uint32_t* jitter, uint32_t* max_jitter) {
    CriticalSectionScoped lock(crit_sect_.get());
    return rtp_rtcp_->StatisticsRTP(fraction_lost, cum_lost, ext_max, jitter, max_jitter);
}

// Holding both cipher locks, encrypt first, keeps both packet paths out while the cipher is
// swapped. The built-in cipher is deleted the first time; later external ones are just replaced.
int32_t VorlChannelBase::SetCrypt(Encryption* crypt) {
    CriticalSectionScoped encrypt_lock(encrypt_cs_.get());
    CriticalSectionScoped decrypt_lock(decrypt_cs_.get());
    if (crypt_ && !crypt_is_external_) delete crypt_;
    crypt_ = crypt;
    crypt_is_external_ = true;
    if (!crypt) encrypt_en_ = decrypt_en_ = false;
    return 0;
}

// Switching on needs a cipher (-1 otherwise); switching off always succeeds.
int32_t VorlChannelBase::EnableEncrypt(bool enable) {
    CriticalSectionScoped lock(encrypt_cs_.get());
    if (enable && !crypt_) return -1;
    encrypt_en_ = enable;
    return 0;
}

int32_t VorlChannelBase::EnableDecrypt(bool enable) {
    CriticalSectionScoped lock(decrypt_cs_.get());
    if (enable && !crypt_) return -1;
    decrypt_en_ = enable;
    return 0;
}

// Requires min <= start <= max: max 2000000, min 100000, start 500000 passes; start 50000 fails as
// below min. The values are only stored here.
int32_t VorlChannelBase::SetBweSendBitrate(uint32_t max_bps, uint32_t min_bps, uint32_t start_bps) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (min_bps > max_bps || start_bps > max_bps || min_bps > start_bps) {
        Trace::Add(kTraceError, trace_module_, TraceId(), "BWE: SetBweSendBitrate failed. Invalid argument");
        return -1;
    }
    if (!is_sender_) {
        Trace::Add(kTraceError, trace_module_, TraceId(), "BWE: SetBweSendBitrate failed. Channel type is receive");
        return -1;
    }
    if (bwe_enabled_) {
        Trace::Add(kTraceError, trace_module_, TraceId(), "BWE: SetBweSendBitrate failed. BWE already enabled");
        return -1;
    }
    bwe_max_bps_ = max_bps;
    bwe_min_bps_ = min_bps;
    bwe_start_bps_ = start_bps;
    return 0;
}

// Appends to receivers without clearing it, one entry per SSRC in ascending order; fields whose
// received flag is unset stay zero.
int32_t VorlChannelBase::GetSendRcvInfo(std::vector<VorlSendReceiver>& receivers) {
    CriticalSectionScoped lock(crit_sect_.get());
    if (!is_sender_) {
        Trace::Add(kTraceError, trace_module_, TraceId(), "GetSendRcvInfo failed. Channel type is receive");
        return -1;
    }
    std::map<uint32_t, RTCPReceiverInfo> infos;
    if (rtp_rtcp_->RemoteRTCPStat(&infos) != 0) {
        Trace::Add(kTraceError, trace_module_, TraceId(), "GetSendRcvInfo failed. RemoteRTCPStat failed");
        return -1;
    }
    for (const auto& entry : infos) {
        const RTCPReceiverInfo& info = entry.second;
        VorlSendReceiver r = {};
        r.ssrc = entry.first;
        if (info.capReceived) r.capability = info.capability;
        if (info.lossReceived) r.fractionLost = info.fractionLost;
        if (info.rttReceived) {
            r.rttReceived = true;
            r.avgRTT = info.avgRTT;
        }
        receivers.push_back(r);
    }
    return 0;
}

// The unlocked read skips the lock while encryption is off; the check is repeated under the lock
// because SetCrypt or EnableEncrypt may have changed the state meanwhile.
const void* VorlChannelBase::Encrypt(bool rtcp, const void* data, int* len, uint8_t* out) {
    if (!encrypt_en_) return data;  // the common case: no lock per packet
    CriticalSectionScoped lock(encrypt_cs_.get());
    if (!encrypt_en_ || !crypt_) return data;
    int bytes = 0;
    unsigned char* in = static_cast<unsigned char*>(const_cast<void*>(data));
    if (rtcp) {
        crypt_->encrypt_rtcp(channel_id_, in, out, *len, &bytes, kCipherBufferBytes);
    } else {
        crypt_->encrypt(channel_id_, in, out, *len, &bytes, kCipherBufferBytes);
    }
    // A result outside 1..kCipherBufferBytes leaves *len as it was; the send paths then return 0.
    if (bytes < 1 || bytes > kCipherBufferBytes) return nullptr;  // refused: nothing to send
    *len = bytes;
    return out;
}

// -2 (off) is kept apart from -1 (failed) so a caller can tell unencrypted input from a broken
// packet.
int VorlChannelBase::Decrypt(bool rtcp, const int8_t* packet, int32_t len, uint8_t* out) {
    if (!decrypt_en_) return -2;  // the common case: no lock per packet
    CriticalSectionScoped lock(decrypt_cs_.get());
    if (!decrypt_en_ || !crypt_) return -2;
    int bytes = 0;
    unsigned char* in = reinterpret_cast<unsigned char*>(const_cast<int8_t*>(packet));
    if (rtcp) {
        crypt_->decrypt_rtcp(channel_id_, in, out, len, &bytes, kCipherBufferBytes);
    } else {
        crypt_->decrypt(channel_id_, in, out, len, &bytes, kCipherBufferBytes);
    }
    // Zero or negative output counts as failure.
    if (bytes < 1) {
        Trace::Add(kTraceError, trace_module_, TraceId(), rtcp ? "RTCP decryption failed" : "RTP decryption failed");
        return -1;
    }
    if (bytes > kCipherBufferBytes) {
        // The cipher refused before writing: the result would not have fit.
        Trace::Add(kTraceError, trace_module_, TraceId(),
                   "%s: %d bytes is allocated as RTP decrytption output, external decryption used %d bytes. => "
                   "memory is  now corrupted",
                   rtcp ? "InsertRTCPPacket" : "InsertRTPPacket", kCipherBufferBytes, bytes);
        return -1;
    }
    return bytes;
}

// Returns the count the transport reports, or 0 with no transport or a refusal; a short send only
// gets a warning.
int VorlChannelBase::SendRtp(int channel, const void* data, int len) {
    if (!transport_) return 0;
    uint8_t buffer[kCipherBufferBytes];
    const void* out = Encrypt(false, data, &len, buffer);
    if (!out) return 0;
    const int sent = transport_->SendPacket(channel, out, len);
    if (sent != len) Trace::Add(kTraceWarning, trace_module_, TraceId(), "Transport failed to send RTP packet");
    return sent;
}

// A sender's path does not need the transport; a receiver without one returns 0.
int VorlChannelBase::SendRtcpQuor(int channel, const void* data, int len, uint32_t flags) {
    uint8_t buffer[kCipherBufferBytes];
    const void* out = Encrypt(true, data, &len, buffer);
    if (!out) return 0;
    int sent = 0;
    if (is_sender_) {
        // A sender's reports ride inside its own media packets.
        sent = rtp_rtcp_->SendRTCPByRtpQuor(static_cast<const uint8_t*>(out), len);
    } else {
        sent = transport_ ? transport_->SendRTCPPacket(channel, out, len, flags) : 0;
    }
    if (sent != len) Trace::Add(kTraceWarning, trace_module_, TraceId(), "Transport failed to send RTCP packet");
    return sent;
}

}  // namespace webrtc
