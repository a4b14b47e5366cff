// The RTP/RTCP module: joins the RTP sender, the RTP receiver with its receive
// strategy, the RTCP sender, the RTCP receiver and the payload registry, routes each
// call to the part that owns the state, answers the RTCP parts' questions (RtcpOwner)
// and runs the periodic work from Process.  A module may name a parent
// (Configuration::default_module); a parent with children hands sending on to them.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>

#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_owner.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_receiver.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender.h"

namespace webrtc {

// Declares the module that combines the RTP and RTCP senders and receivers with a payload
// registry, which all live inside the object for its whole lifetime. The registry, RTP sender,
// RTCP sender and RTCP receiver are held by value, and the RTP receiver is owned through a
// unique_ptr. The clock, remote bitrate estimator, RTT observer and both lock objects are const
// pointers, fixed once the object is built. Parent and child links are raw pointers, guarded by
// two separate critical sections. Process and TimeUntilNextProcess carry the periodic work, with
// one last-run timestamp for each kind of task.
class CriticalSectionWrapper;
// A forward declaration is enough for these three types, since this header only uses pointers to
// them.
class RandomSource;
class RTPReceiverAudio;

// The RtcpOwner base lets the RTCP receiver call back into the module, through
// OnRequestSendReport, OnReceivedNACK and SetTMMBN, without knowing the concrete class.
class ModuleRtpRtcpImpl : public RtpRtcp, public RtcpOwner {
public:
    // random draws start sequence numbers, padding and report intervals (null: the
    // process generator).
    explicit ModuleRtpRtcpImpl(const RtpRtcp::Configuration& configuration, RandomSource* random = nullptr);
    ~ModuleRtpRtcpImpl() override;
    // Copying is deleted because the unique_ptr member cannot be copied, and because a copy would
    // share the same lock objects and parent and child pointers.
    ModuleRtpRtcpImpl(const ModuleRtpRtcpImpl&) = delete;
    ModuleRtpRtcpImpl& operator=(const ModuleRtpRtcpImpl&) = delete;

    // Module.
    int32_t ChangeUniqueId(const int32_t id) override;
    // The scheduler reads this wait before each Process call, and it is measured against the
    // last-run timestamps stored below.
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    // Receiver.
    int32_t SetPacketTimeout(uint32_t rtp_timeout_ms, uint32_t rtcp_timeout_ms) override;
    // The sample time is a uint8_t, so at most 255 seconds can be set.
    int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sample_time_seconds) override;
    // Both results are written through the reference parameters, and the int32_t return carries
    // only a status.
    int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sample_time_seconds) override;
    // Overloads are chosen by codec kind: CodecInst for voice and VideoCodec for video.
    int32_t RegisterReceivePayload(const CodecInst& voice_codec) override;
    int32_t RegisterReceivePayload(const VideoCodec& video_codec) override;
    // The payload type found is written through pl_type.
    int32_t ReceivePayloadType(const CodecInst& voice_codec, int8_t* pl_type) override;
    int32_t ReceivePayloadType(const VideoCodec& video_codec, int8_t* pl_type) override;
    int32_t DeRegisterReceivePayload(int8_t payload_type) override;
    uint32_t RemoteTimestamp() const override;
    uint32_t LocalTimeOfRemoteTimeStamp() const override;
    int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const override;
    uint32_t RemoteSSRC() const override;
    // Array parameters decay to pointers, so the compiler does not check the kRtpCsrcSize bound;
    // the caller must supply room for that many entries.
    int32_t RemoteCSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const override;
    int32_t SSRCFilter(uint32_t& allowed_ssrc) const override;
    int32_t SetSSRCFilter(bool enable, uint32_t allowed_ssrc) override;
    int32_t SetRTXReceiveStatus(bool enable, uint32_t ssrc) override;
    void SetRtxReceivePayloadType(int payload_type) override;
    int32_t RTXReceiveStatus(bool* enable, uint32_t* ssrc, int* payload_type) const override;
    // The length is a uint16_t, so one call covers at most 65535 bytes. The header that was
    // already parsed travels together with the raw bytes.
    int32_t IncomingRtpPacket(const uint8_t* incoming_packet, uint16_t incoming_packet_length,
                              const RTPHeader& parsed_rtp_header, uint64_t ms, uint32_t flag) override;
    // The same 65535-byte limit holds here, because the length is a uint16_t.
    int32_t IncomingRtcpPacket(const uint8_t* rtcp_packet, uint16_t length, uint64_t ms) override;

    // Sender.
    int32_t SetMaxTransferUnit(uint16_t mtu) override;
    // The TCP and IPv6 flags choose the transport header sizes, and the two byte counts are extra
    // overhead added on top of them.
    int32_t SetTransportOverhead(bool tcp, bool ipv6, uint8_t authentication_overhead, uint8_t ex_overhead) override;
    uint16_t MaxPayloadLength() const override;
    uint16_t MaxDataPayloadLength() const override;
    int32_t RegisterSendPayload(const CodecInst& voice_codec) override;
    int32_t RegisterSendPayload(const VideoCodec& video_codec) override;
    int32_t DeRegisterSendPayload(int8_t payload_type) override;
    int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
    int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) override;
    uint32_t StartTimestamp() const override;
    int32_t SetStartTimestamp(uint32_t timestamp) override;
    uint16_t SequenceNumber() const override;
    int32_t SetSequenceNumber(uint16_t seq) override;
    uint32_t SSRC() const override;
    int32_t SetSSRC(uint32_t ssrc) override;
    int32_t CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const override;
    // arr_length gives how many entries of arr_of_csrc are used. It must not exceed kRtpCsrcSize,
    // since the array bound is not enforced.
    int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) override;
    int32_t SetCSRCStatus(bool include) override;
    int32_t SetRTXSendStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc) override;
    void SetRtxSendPayloadType(int payload_type) override;
    int32_t RTXSendStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const override;
    int32_t SetSendingStatus(bool sending) override;
    bool Sending() const override;
    int32_t SetSendingMediaStatus(bool sending) override;
    bool SendingMedia() const override;
    void BitrateSent(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                     uint32_t* nack_rate) const override;
    void BitrateSentLastSample(uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                               uint32_t* nack_rate) const override;
    void BitrateReceivedLastSample(uint32_t* total_rate, uint32_t* rtx_rate) const override;
    // Default arguments on a virtual override are bound to the static type. A call made through an
    // RtpRtcp reference therefore uses the defaults declared on RtpRtcp, not these.
    int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t time_stamp, int64_t capture_time_ms,
                             const uint8_t* payload_data, uint32_t payload_size, const uint16_t* payload_csum,
                             const RTPFragmentationHeader* fragmentation = nullptr,
                             const RTPVideoHeader* rtp_video_hdr = nullptr) override;
    bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) override;
    int TimeToSendPadding(int bytes) override;

    // RTCP.
    RTCPMethod RTCP() const override;
    int32_t SetRTCPStatus(RTCPMethod method) override;
    // The [256] is documentation only. The parameter is a plain pointer, so the buffer size is up
    // to the caller.
    int32_t SetCNAME(const char c_name[256]) override;
    int32_t CNAME(char c_name[256]) override;
    int32_t RemoteCNAME(uint32_t remote_ssrc, char c_name[256]) const override;
    int32_t RemoteNTP(uint32_t* received_ntpsecs, uint32_t* received_ntpfrac, uint32_t* rtcp_arrival_time_secs,
                      uint32_t* rtcp_arrival_time_frac, uint32_t* rtcp_timestamp) const override;
    int32_t AddMixedCNAME(uint32_t ssrc, const char c_name[256]) override;
    int32_t RemoveMixedCNAME(uint32_t ssrc) override;
    // All four RTT outputs are uint16_t, so no reported value can exceed 65535.
    int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                uint16_t* max_rtt) const override;
    int32_t ResetRTT(uint32_t remote_ssrc) override;
    void SetRtt(uint32_t rtt) override;
    // This default is also bound to the static type. Calling without an argument through the base
    // interface uses the base's default.
    int32_t SendRTCP(uint32_t rtcp_packet_type = kRtcpReport) override;
    int32_t SendRTCPByRtpQuor(const uint8_t* data, int len) override;
    int32_t SendRTCPReferencePictureSelection(uint64_t picture_id) override;
    int32_t SendRTCPSliceLossIndication(uint8_t picture_id) override;
    int32_t ResetStatisticsRTP() override;
    // max_jitter is optional and defaults to nullptr.
    int32_t StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                          uint32_t* max_jitter = nullptr) override;
    int32_t ResetReceiveDataCountersRTP() override;
    int32_t ResetSendDataCountersRTP() override;
    int32_t DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent, uint32_t* bytes_received,
                            uint32_t* packets_received) const override;
    int32_t RemoteRTCPStat(RTCPSenderInfo* sender_info) override;
    // Overloads are told apart by the pointer type: sender info, a vector of report blocks, or a
    // map of receiver info keyed by SSRC.
    int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const override;
    int32_t RemoteRTCPStat(std::map<uint32_t, RTCPReceiverInfo>* receivers) const override;
    int32_t AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* report_block) override;
    int32_t RemoveRTCPReportBlock(uint32_t ssrc) override;
    int32_t SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                           uint16_t length) override;
    int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) override;
    bool REMB() const override;
    int32_t SetREMBStatus(bool enable) override;
    // ssrc must point to number_of_ssrc entries, and that count is a uint8_t, so at most 255.
    int32_t SetREMBData(uint32_t bitrate, uint8_t number_of_ssrc, const uint32_t* ssrc) override;
    bool IJ() const override;
    int32_t SetIJStatus(bool enable) override;
    bool TMMBR() const override;
    int32_t SetTMMBRStatus(bool enable) override;

    // Retransmission.
    NACKMethod NACK() const override;
    int32_t SetNACKStatus(NACKMethod method, int max_reordering_threshold) override;
    int SelectiveRetransmissions() const override;
    int SetSelectiveRetransmissions(uint8_t settings) override;
    // The default kRtcpOff comes from this declaration only when the call goes through
    // ModuleRtpRtcpImpl directly.
    int32_t SendNACK(const uint16_t* nack_list, uint16_t size, RTCPMethod rtcp_method = kRtcpOff) override;
    int32_t SetStorePacketsStatus(bool enable, uint16_t number_to_store, uint16_t max_store_number) override;

    // Audio.
    int32_t SetAudioPacketSize(uint16_t packet_size_samples) override;
    int32_t SetTelephoneEventForwardToDecoder(bool forward_to_decoder) override;
    bool TelephoneEventForwardToDecoder() const override;
    bool SendTelephoneEventActive(int8_t& telephone_event) const override;
    int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) override;
    int32_t SetSendREDPayloadType(int8_t payload_type) override;
    int32_t SendREDPayloadType(int8_t& payload_type) const override;
    int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) override;
    int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const override;
    int32_t SetAudioLevel(uint8_t level_d_bov) override;
    int32_t SetCsumStatus(bool enable) override;

    // Video.
    int32_t SetCameraDelay(int32_t delay_ms) override;
    void SetTargetSendBitrate(uint32_t bitrate) override;
    int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec) override;
    // The current FEC state and both payload types are written through the reference parameters.
    int32_t GenericFECStatus(bool& enable, uint8_t& payload_type_red, uint8_t& payload_type_fec) override;
    int32_t SetFecParameters(const FecProtectionParams* delta_params, const FecProtectionParams* key_params) override;
    int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) override;
    int32_t RequestKeyFrame() override;
    void SetRtxReceiverAddrQuor(uint32_t ip_addr, uint16_t rtp_port) override;
    void SetBitrateCalc(SendSideBitrateCalc* br_calc) override;

    // State read by the channel and by the RTCP parts (RtpRtcp and RtcpOwner).
    int8_t SendPayloadType() const override;
    uint32_t PacketCountSent() const override;
    int CurrentSendFrequencyHz() const override;
    uint32_t ByteCountSent() const override;
    int32_t ReportBlockStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                  uint32_t* jitter_transmission_time_offset, bool reset) override;
    RtpVideoCodecTypes ReceivedVideoCodec() const override;
    RtpVideoCodecTypes SendVideoCodec() const override;
    int32_t LastReceivedNTP(uint32_t& rtcp_arrival_time_secs, uint32_t& rtcp_arrival_time_frac,
                            uint32_t& remote_sr) override;
    // tmmbr_owner is an output flag, set together with the bounding set.
    int32_t BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) override;
    void SetRemoteSSRC(uint32_t ssrc) override;
    uint32_t SendTimeOfSendReport(uint32_t send_report) override;

    // RtcpOwner: what the RTCP receiver hands on.
    void OnRequestSendReport() override;
    // The map is keyed by the NACKed sequence number, with a uint8_t value for each entry.
    void OnReceivedNACK(const std::map<uint16_t, uint8_t>& nack_sequence_numbers) override;
    int32_t SetTMMBN(const TMMBRSet* bounding_set) override;

    // Used by the RTCP receiver's owner side and by the engine.
    void OnRequestIntraFrame();
    void UpdateRTCPReceiveInformationTimers();
    uint32_t BitrateReceivedNow() const;
    uint16_t RemoteSequenceNumber() const;
    uint32_t LastSendReport(uint32_t& last_rtcptime);
    int64_t RtcpReportInterval() const;
    // The last sequence number of the last NACK list sent.
    uint16_t LastNackSequenceNumberSent() const;
    // The parameter is the interface type, but ChildList stores ModuleRtpRtcpImpl pointers, so
    // only instances of this class belong in the list.
    void RegisterChildModule(RtpRtcp* module);
    void DeRegisterChildModule(RtpRtcp* module);

    // The receiver, for the engine's statistics and for tests.
    const RTPReceiver& Receiver() const { return *rtp_receiver_; }

private:
    // The list holds raw pointers and does not own the children.
    typedef std::list<ModuleRtpRtcpImpl*> ChildList;

    bool HaveChildModules() const;
    // Largest value of a sender rate over the children that send media.
    void ChildBitrates(bool last_sample, uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                       uint32_t* nack_rate) const;
    // This has the same four outputs as BitrateSent, with last_sample as an added selector.
    void SenderBitrates(bool last_sample, uint32_t* total_rate, uint32_t* video_rate, uint32_t* fec_rate,
                        uint32_t* nack_rate) const;
    // The first child (in list order) that sends media, and ssrc when not 0.
    ModuleRtpRtcpImpl* FirstSendingChild(uint32_t ssrc) const;
    // This takes the same parameters as SendOutgoingData, but without defaults, so every argument
    // is passed explicitly.
    int32_t SendThroughChildren(FrameType frame_type, int8_t payload_type, uint32_t time_stamp,
                                int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                                const uint16_t* payload_csum, const RTPFragmentationHeader* fragmentation,
                                const RTPVideoHeader* rtp_video_hdr);
    // The RTCP receiver's average RTT for the remote stream.
    uint16_t AverageRttOfRemote() const;
    // now is in the same int64_t milliseconds as the last-run timestamps below.
    void ProcessRtt(int64_t now);
    void ProcessLiveness(int64_t now);

    // Members are built in declaration order. The registry therefore exists before the sender and
    // receiver declared after it, and reordering these lines changes what is ready when each
    // constructor runs.
    RTPPayloadRegistry rtp_payload_registry_;
    RTPSender rtp_sender_;
    // This is the only part held through a pointer, and it is destroyed with the module.
    std::unique_ptr<RTPReceiver> rtp_receiver_;
    RTCPSender rtcp_sender_;
    RTCPReceiver rtcp_receiver_;
    // The clock is fixed at construction and is the time source for the process timestamps.
    Clock* const clock_;
    // This raw pointer is used for telephone-event queries and is not owned by this declaration.
    RTPReceiverAudio* rtp_telephone_event_handler_;

    // id_ is not const, because ChangeUniqueId can replace it after construction.
    int32_t id_;
    // audio_ is set once and cannot change, so a module is either audio or video for its whole
    // life.
    const bool audio_;
    std::atomic<bool> collision_detected_;  // set on the receive thread
    // There are four separate timestamps, so each kind of periodic work keeps its own schedule.
    int64_t last_process_time_;
    int64_t last_bitrate_process_time_;
    int64_t last_packet_timeout_process_time_;
    int64_t last_rtt_process_time_;
    // This is a uint16_t, so the overhead is at most 65535 bytes.
    uint16_t packet_overhead_;

    // Two locks keep the guarding of parent and child pointers separate from feedback handling.
    // Both pointers are const, so the lock objects never change.
    CriticalSectionWrapper* const critical_section_module_ptrs_;
    CriticalSectionWrapper* const critical_section_module_ptrs_feedback_;
    // This raw pointer to the parent is not const, so it can be changed after construction.
    ModuleRtpRtcpImpl* default_module_;
    ChildList child_modules_;

    // The dead-or-alive state is stored here, and PeriodicDeadOrAliveStatus reports the on/off
    // part of it.
    bool dead_or_alive_active_;
    uint32_t dead_or_alive_timeout_ms_;
    int64_t dead_or_alive_last_timer_;

    NACKMethod nack_method_;
    uint32_t nack_last_time_sent_full_;
    // This is a uint16_t, matching the RTP sequence number width, so it wraps from 65535 to 0.
    uint16_t nack_last_seq_number_sent_;

    bool simulcast_;
    // The codec settings are held by value as a copy, not a reference to the caller's struct.
    VideoCodec send_video_codec_;
    KeyFrameRequestMethod key_frame_req_method_;
    // Both observers are const pointers, bound at construction and never reseated.
    RemoteBitrateEstimator* const remote_bitrate_;
    RtcpRttObserver* const rtt_observer_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RTCP_IMPL_H_
