// The RTP/RTCP module a channel creates: its creation record, its operations and its
// factory.  One module per media channel owns the RTP sender and receiver and the RTCP
// sender and receiver of that channel; the channel drives it from its own threads and
// the module process thread calls Process about every 500 ms.  Results are 0 for
// success and -1 for failure unless said otherwise.
//
//   RtpRtcp::Configuration config;
//   config.id = id; config.audio = false; config.incoming_data = channel; ...
//   RtpRtcp* module = RtpRtcp::CreateRtpRtcp(config);
//   module->RegisterReceivePayload(video_codec);
//   module->IncomingRtpPacket(packet, length, parsed_header, arrival_ms, flag);
#ifndef WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
#define WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_

#include <stdint.h>

#include <map>
#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/common/module.h"
#include "webrtc/modules/rtp_rtcp/include/rtcp_report_records.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_header.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace webrtc {

class Clock;
class PacedSender;
class RemoteBitrateEstimator;
class RTPFragmentationHeader;
class SendSideBitrateCalc;
class TMMBRSet;
struct FecProtectionParams;

class RtpRtcp : public Module {
public:
    // Everything a module is created from.  The creator owns every object it points to;
    // they must outlive the module.
    struct Configuration {
        Configuration();

        // Trace id and channel argument of Transport calls:
        // (engine id << 16) + channel id, 0xFFFF in the low half for channel -1.
        int32_t id;
        bool audio;
        Clock* clock;  // null: the real-time clock
        RtpRtcp* default_module;
        RtpData* incoming_data;
        RtpFeedback* incoming_messages;
        Transport* outgoing_transport;
        RtcpFeedback* rtcp_feedback;
        RtcpIntraFrameObserver* intra_frame_callback;
        RtcpBandwidthObserver* bandwidth_callback;
        RtcpRttObserver* rtt_observer;
        RtpAudioFeedback* audio_messages;
        RemoteBitrateEstimator* remote_bitrate_estimator;
        PacedSender* paced_sender;
    };

    // A new module owned by the caller; the real-time clock when configuration.clock is null.
    static RtpRtcp* CreateRtpRtcp(const Configuration& configuration);

    ~RtpRtcp() override {}

    // Receiver.
    // Time-outs of RTP and RTCP reception in ms (0: none).
    virtual int32_t SetPacketTimeout(uint32_t rtp_timeout_ms, uint32_t rtcp_timeout_ms) = 0;
    // Periodic OnPeriodicDeadOrAlive reports every sample_time_seconds (1..255).
    virtual int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sample_time_seconds) = 0;
    virtual int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sample_time_seconds) = 0;
    virtual int32_t RegisterReceivePayload(const CodecInst& voice_codec) = 0;
    virtual int32_t RegisterReceivePayload(const VideoCodec& video_codec) = 0;
    virtual int32_t ReceivePayloadType(const CodecInst& voice_codec, int8_t* pl_type) = 0;
    virtual int32_t ReceivePayloadType(const VideoCodec& video_codec, int8_t* pl_type) = 0;
    virtual int32_t DeRegisterReceivePayload(int8_t payload_type) = 0;
    // RTP timestamp of the newest received packet and its local arrival time (ms).
    virtual uint32_t RemoteTimestamp() const = 0;
    virtual uint32_t LocalTimeOfRemoteTimeStamp() const = 0;
    virtual int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const = 0;
    virtual uint32_t RemoteSSRC() const = 0;
    // The remote's CSRC list copied into arr_of_csrc; its length.
    virtual int32_t RemoteCSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const = 0;
    virtual int32_t SSRCFilter(uint32_t& allowed_ssrc) const = 0;
    virtual int32_t SetSSRCFilter(bool enable, uint32_t allowed_ssrc) = 0;
    virtual int32_t SetRTXReceiveStatus(bool enable, uint32_t ssrc) = 0;
    virtual void SetRtxReceivePayloadType(int payload_type) = 0;
    virtual int32_t RTXReceiveStatus(bool* enable, uint32_t* ssrc, int* payload_type) const = 0;
    // One received RTP packet with the header the caller parsed; ms is the arrival time
    // (0: now), flag 1 marks a packet the caller rebuilt by FEC.  0 for a delivered or
    // keepalive packet, -1 for a refused one.
    virtual int32_t IncomingRtpPacket(const uint8_t* incoming_packet, uint16_t incoming_packet_length,
                                      const RTPHeader& parsed_rtp_header, uint64_t ms, uint32_t flag) = 0;
    // One received RTCP packet (compound or not); 0 also for a packet that is ignored.
    virtual int32_t IncomingRtcpPacket(const uint8_t* rtcp_packet, uint16_t length, uint64_t ms) = 0;

    // Sender.
    virtual int32_t SetMaxTransferUnit(uint16_t mtu) = 0;
    virtual int32_t SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead,
                                         uint8_t ex_overhead) = 0;
    virtual uint16_t MaxPayloadLength() const = 0;
    virtual uint16_t MaxDataPayloadLength() const = 0;
    virtual int32_t RegisterSendPayload(const CodecInst& voice_codec) = 0;
    virtual int32_t RegisterSendPayload(const VideoCodec& video_codec) = 0;
    virtual int32_t DeRegisterSendPayload(int8_t payload_type) = 0;
    virtual int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
    virtual int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) = 0;
    virtual uint32_t StartTimestamp() const = 0;
    virtual int32_t SetStartTimestamp(uint32_t timestamp) = 0;
    virtual uint16_t SequenceNumber() const = 0;
    virtual int32_t SetSequenceNumber(uint16_t seq) = 0;
    virtual uint32_t SSRC() const = 0;
    virtual int32_t SetSSRC(uint32_t ssrc) = 0;
    virtual int32_t CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const = 0;
    virtual int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) = 0;
    virtual int32_t SetCSRCStatus(bool include) = 0;
    virtual int32_t SetRTXSendStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) = 0;
    virtual void SetRtxSendPayloadType(int payload_type) = 0;
    virtual int32_t RTXSendStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const = 0;
    virtual int32_t SetSendingStatus(bool sending) = 0;
    virtual bool Sending() const = 0;
    virtual int32_t SetSendingMediaStatus(bool sending) = 0;
    virtual bool SendingMedia() const = 0;
    // Bits per second; null outputs are skipped.
    virtual void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                             uint32_t* nack_rate) const = 0;
    virtual void BitrateSentLastSample(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                                       uint32_t* nack_rate) const = 0;
    virtual void BitrateReceivedLastSample(uint32_t* total_rate, uint32_t* rtx_rate) const = 0;
    // One encoded frame; payload_csum holds a checksum per NAL unit (or null).
    virtual int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                                     int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                     const uint16_t* payload_csum,
                                     const RTPFragmentationHeader* fragmentation = nullptr,
                                     const RTPVideoHeader* rtp_video_hdr = nullptr) = 0;
    // Pacer callbacks.
    virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) = 0;
    virtual int TimeToSendPadding(int bytes) = 0;

    // RTCP.
    virtual RTCPMethod RTCP() const = 0;
    virtual int32_t SetRTCPStatus(RTCPMethod method) = 0;
    virtual int32_t SetCNAME(const char c_name[256]) = 0;
    virtual int32_t CNAME(char c_name[256]) = 0;
    virtual int32_t RemoteCNAME(uint32_t remote_ssrc, char c_name[256]) const = 0;
    virtual int32_t RemoteNTP(uint32_t* received_ntpsecs, uint32_t* received_ntpfrac,
                              uint32_t* rtcp_arrival_time_secs, uint32_t* rtcp_arrival_time_frac,
                              uint32_t* rtcp_timestamp) const = 0;
    virtual int32_t AddMixedCNAME(uint32_t ssrc, const char c_name[256]) = 0;
    virtual int32_t RemoveMixedCNAME(uint32_t ssrc) = 0;
    virtual int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                        uint16_t* max_rtt) const = 0;
    virtual int32_t ResetRTT(uint32_t remote_ssrc) = 0;
    // An RTT measured elsewhere, used while no report block has arrived.
    virtual void SetRtt(uint32_t rtt) = 0;
    // Builds and sends the RTCPPacketType bits of rtcp_packet_type.
    virtual int32_t SendRTCP(uint32_t rtcp_packet_type = kRtcpReport) = 0;
    // Queues one RTCP packet to travel in element 101 of the next RTP packet.
    virtual int32_t SendRTCPByRtpQuor(const uint8_t* data, int len) = 0;
    virtual int32_t SendRTCPReferencePictureSelection(uint64_t picture_id) = 0;
    virtual int32_t SendRTCPSliceLossIndication(uint8_t picture_id) = 0;
    virtual int32_t ResetStatisticsRTP() = 0;
    // Receive statistics of the remote stream (a new interval when RTCP is off).
    virtual int32_t StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                  uint32_t* max_jitter = nullptr) = 0;
    virtual int32_t ResetReceiveDataCountersRTP() = 0;
    virtual int32_t ResetSendDataCountersRTP() = 0;
    virtual int32_t DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent, uint32_t* bytes_received,
                                    uint32_t* packets_received) const = 0;
    virtual int32_t RemoteRTCPStat(RTCPSenderInfo* sender_info) = 0;
    virtual int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const = 0;
    virtual int32_t RemoteRTCPStat(std::map<uint32_t, RTCPReceiverInfo>* receivers) const = 0;
    virtual int32_t AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* report_block) = 0;
    virtual int32_t RemoveRTCPReportBlock(uint32_t ssrc) = 0;
    virtual int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                                   uint16_t length) = 0;
    virtual int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) = 0;
    virtual bool REMB() const = 0;
    virtual int32_t SetREMBStatus(bool enable) = 0;
    virtual int32_t SetREMBData(uint32_t bitrate, uint8_t number_of_ssrc, const uint32_t* ssrc) = 0;
    virtual bool IJ() const = 0;
    virtual int32_t SetIJStatus(bool enable) = 0;
    virtual bool TMMBR() const = 0;
    virtual int32_t SetTMMBRStatus(bool enable) = 0;

    // Retransmission.
    virtual NACKMethod NACK() const = 0;
    virtual int32_t SetNACKStatus(NACKMethod method, int max_reordering_threshold) = 0;
    virtual int SelectiveRetransmissions() const = 0;
    virtual int SetSelectiveRetransmissions(uint8_t settings) = 0;
    // Asks the remote for these packets (at most 253 of them) in legacy retransmission
    // requests; -1 while NACK is off.
    virtual int32_t SendNACK(const uint16_t* nack_list, uint16_t size, RTCPMethod rtcp_method = kRtcpOff) = 0;
    virtual int32_t SetStorePacketsStatus(bool enable, uint16_t number_to_store, uint16_t max_store_number) = 0;

    // Audio.
    virtual int32_t SetAudioPacketSize(uint16_t packet_size_samples) = 0;
    virtual int32_t SetTelephoneEventForwardToDecoder(bool forward_to_decoder) = 0;
    virtual bool TelephoneEventForwardToDecoder() const = 0;
    virtual bool SendTelephoneEventActive(int8_t& telephone_event) const = 0;
    virtual int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) = 0;
    virtual int32_t SetSendREDPayloadType(int8_t payload_type) = 0;
    virtual int32_t SendREDPayloadType(int8_t& payload_type) const = 0;
    virtual int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) = 0;
    virtual int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const = 0;
    virtual int32_t SetAudioLevel(uint8_t level_d_bov) = 0;

    // Checksum element on sending and checking on receiving.
    virtual int32_t SetCsumStatus(bool enable) = 0;

    // Video.
    virtual int32_t SetCameraDelay(int32_t delay_ms) = 0;
    virtual void SetTargetSendBitrate(uint32_t bitrate) = 0;
    virtual int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) = 0;
    virtual int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) = 0;
    virtual int32_t SetFecParameters(const FecProtectionParams* delta_params,
                                     const FecProtectionParams* key_params) = 0;
    virtual int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) = 0;
    virtual int32_t RequestKeyFrame() = 0;
    // Address and port the legacy retransmission requests name (port in network order).
    virtual void SetRtxReceiverAddrQuor(uint32_t ip_addr, uint16_t rtp_port) = 0;
    virtual void SetBitrateCalc(SendSideBitrateCalc* br_calc) = 0;

    // State the channel and the RTCP parts read.
    virtual int8_t SendPayloadType() const = 0;
    virtual uint32_t PacketCountSent() const = 0;
    virtual int CurrentSendFrequencyHz() const = 0;
    virtual uint32_t ByteCountSent() const = 0;
    virtual int32_t ReportBlockStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                          uint32_t* jitter, uint32_t* jitter_transmission_time_offset,
                                          bool reset) = 0;
    virtual RtpVideoCodecTypes ReceivedVideoCodec() const = 0;
    virtual RtpVideoCodecTypes SendVideoCodec() const = 0;
    virtual int32_t LastReceivedNTP(uint32_t& rtcp_arrival_time_secs, uint32_t& rtcp_arrival_time_frac,
                                    uint32_t& remote_sr) = 0;
    virtual int32_t BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) = 0;
    // The remote stream's SSRC; the module's own SSRC here is a collision.
    virtual void SetRemoteSSRC(uint32_t ssrc) = 0;
    virtual uint32_t SendTimeOfSendReport(uint32_t send_report) = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_H_
