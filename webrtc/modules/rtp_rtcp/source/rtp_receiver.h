// The receive half of an RTP/RTCP module.  Every incoming RTP packet arrives with its
// parsed header; the receiver checks it (packet checksum, length, SSRC filter), follows
// changes of the sender's SSRC, payload type and CSRC list and reports them, hands the
// packet to its media strategy (which parses the payload and calls the data callback),
// recognises retransmissions and keeps the receive statistics that the RTCP report
// blocks carry.  One re-entrant lock guards the state; feedback callbacks, strategy
// parses and the owner's SetRemoteSSRC run without it.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_H_

#include <stdint.h>

#include <atomic>

#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/bitrate.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class RTPPayloadRegistry;
class RTPReceiverStrategy;
class RtpRtcp;

// Marks a packet that the caller rebuilt by forward error correction.
const uint32_t kRtpPacketFlagFecRecovered = 1;

class RTPReceiver : public Bitrate {
public:
    // owner hears of a new remote SSRC (null: nobody); the callbacks must not be null;
    // takes ownership of rtp_media_receiver; the registry is not owned.
    RTPReceiver(int32_t id, Clock* clock, RtpRtcp* owner, RtpAudioFeedback* incoming_audio_messages_callback,
                RtpData* incoming_payload_callback, RtpFeedback* incoming_messages_callback,
                RTPReceiverStrategy* rtp_media_receiver, RTPPayloadRegistry* rtp_payload_registry);
    ~RTPReceiver() override;
    RTPReceiver(const RTPReceiver&) = delete;
    RTPReceiver& operator=(const RTPReceiver&) = delete;

    // RTP timestamp and sequence number of the newest packet.
    virtual uint32_t TimeStamp() const;
    virtual uint16_t SequenceNumber() const;
    virtual int8_t REDPayloadType() const;
    // A packet that is not newer than the highest one and belongs to the newest frame.
    virtual bool RetransmitOfOldPacket(uint16_t sequence_number, uint32_t rtp_time_stamp) const;

    // One packet with its parsed header: ms is the arrival time (0: now), flag
    // kRtpPacketFlagFecRecovered marks a packet rebuilt by the caller.  0 or the
    // strategy's result; -1 when the packet is refused.  While the compatibility switch
    // is on (legacy), the packet checksum is checked, RTX is tagged in the header
    // extension and both arrival time and FEC flag are taken from the caller; otherwise
    // an RTX packet of a stream of its own is turned back into its media packet.
    int32_t IncomingRTPPacket(const RTPHeader* rtp_header, const uint8_t* packet, uint16_t packet_length,
                              uint64_t ms, uint32_t flag);

    // Receive payload types.
    int32_t RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                   uint32_t frequency, uint8_t channels, uint32_t rate);
    int32_t DeRegisterReceivePayload(int8_t payload_type);
    int32_t ReceivePayloadType(const char payload_name[kPayloadNameSize], uint32_t frequency, uint8_t channels,
                               uint32_t rate, int8_t* payload_type) const;
    bool REDPayloadType(int8_t payload_type) const;
    RtpVideoCodecTypes VideoCodecType() const;
    uint32_t MaxConfiguredBitrate() const;

    // Configuration and state.
    int32_t SetPacketTimeout(uint32_t timeout_ms);
    int32_t SetNACKStatus(NACKMethod method, int max_reordering_threshold);
    NACKMethod NACK() const;
    void SetRTXStatus(bool enable, uint32_t ssrc);
    void RTXStatus(bool* enable, uint32_t* ssrc, int* payload_type) const;
    void SetRtxPayloadType(int payload_type);
    int32_t SetSSRCFilter(bool enable, uint32_t allowed_ssrc);
    int32_t SSRCFilter(uint32_t& allowed_ssrc) const;
    uint32_t SSRC() const;
    // Copy the stored lists; their counts.
    int32_t CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const;
    int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const;
    // Arrival (ms, low 32 bits) of the newest packet.
    uint32_t LastReceivedTimeMs() const;
    bool HaveNotReceivedPackets() const;
    int32_t SetCsumStatus(bool enable);
    bool GetCsumStatus() const;
    // Packets refused by the receive path.
    uint32_t DroppedPackets() const;

    // Periodic work.
    void PacketTimeout();
    void ProcessDeadOrAlive(bool rtcp_alive, int64_t now);

    // Statistics.
    int32_t ResetStatistics();
    int32_t ResetDataCounters();
    // The report block values of the interval between the two latest snapshots; reset
    // takes a new snapshot.  0, or -1 when there is nothing to report; null outputs are
    // skipped (missing must not be null).
    int32_t Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                       uint32_t* max_jitter, uint32_t* jitter_transmission_time_offset, int32_t* missing,
                       bool reset);
    int32_t Statistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                       uint32_t* max_jitter, uint32_t* jitter_transmission_time_offset, bool reset);
    int32_t DataCounters(uint32_t* bytes_received, uint32_t* packets_received) const;
    uint16_t PacketOHReceived() const;
    uint32_t PacketCountReceived() const;
    uint32_t ByteCountReceived() const;
    uint32_t RtxOverheadRateLastSample() const;
    // The received bitrate, read under the lock.
    enum BitrateSample { kBitrateLast, kBitrateNow, kBitrateLastSample };
    uint32_t ReceivedBitrate(BitrateSample sample) const;
    void ProcessBitrate();
    // The remote's RTP time now, from the newest in-order packet.  -1 before one arrived.
    int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const;

private:
    // Legacy: whether the packet's checksum extension is present and matches (RTX and
    // RED packets carry none).
    bool PacketChecksumAccepted(const RTPHeader& rtp_header, const uint8_t* packet, uint16_t packet_length) const;
    // Standard: an RTX packet of a stream of its own becomes its media packet in
    // *rtp_header; false (counted as dropped) for one too short or misconfigured.
    bool RestoreRtxMedia(RTPHeader* rtp_header, const uint8_t* packet, uint16_t packet_length);
    // The steps after the checks that differ between the two paths.
    // parsed tells whether the strategy took the packet (a keepalive ends before it).
    int32_t ParseAccepted(const RTPHeader* rtp_header, const uint8_t* packet, uint16_t packet_length, int64_t ms,
                          bool* is_red, uint16_t* payload_data_length, bool* parsed);
    int32_t Drop();
    // True when the packet keeps the SSRC and payload type of the one before, checked in
    // one lock round: then neither CheckSSRCChanged nor CheckPayloadChanged has work, and
    // is_red and specific_payload are set as the latter would.  *csrcs_done tells that
    // the same round did what CheckCSRC would (no CSRCs before or now).
    bool SameSourceAndPayload(const RTPHeader* rtp_header, uint8_t first_payload_byte, bool* is_red,
                              ModuleRTPUtility::PayloadUnion* specific_payload, bool* csrcs_done);
    void CheckSSRCChanged(const RTPHeader* rtp_header);
    int32_t CheckPayloadChanged(const RTPHeader* rtp_header, uint8_t first_payload_byte, bool& is_red,
                                ModuleRTPUtility::PayloadUnion* specific_payload);
    void CheckCSRC(const WebRtcRTPHeader* rtp_header);
    // Under the receiver lock, which the caller holds.
    void UpdateStatistics(const RTPHeader* rtp_header, uint16_t bytes, bool old_packet, bool red_packet,
                          bool fec_packet);
    // Under the lock: stores what the newest packet said.
    void StoreNewest(const RTPHeader* rtp_header, int64_t ms);
    bool InOrderPacket(uint16_t sequence_number) const;
    void ResetStatisticsLocked();
    void UpdateJitter(const RTPHeader* rtp_header, uint32_t now_rtp);

    RTPPayloadRegistry* const rtp_payload_registry_;
    RTPReceiverStrategy* const rtp_media_receiver_;
    const int32_t id_;
    RtpRtcp* const rtp_rtcp_;
    RtpFeedback* const cb_rtp_feedback_;
    CriticalSectionWrapper* const critical_section_rtp_receiver_;

    std::atomic<int64_t> last_receive_time_;  // also read without the lock
    uint16_t last_received_payload_length_;
    uint32_t packet_timeout_ms_;

    uint32_t ssrc_;
    uint8_t num_csrcs_;
    uint32_t current_remote_csrc_[kRtpCsrcSize];
    uint8_t num_energy_;
    uint8_t current_remote_energy_[kRtpCsrcSize];
    // Set under the lock; read without it so that a packet takes the lock only when a
    // filter is on.
    std::atomic<bool> use_ssrc_filter_;
    uint32_t ssrc_filter_;

    // Statistics.
    uint32_t jitter_q4_;
    uint32_t jitter_max_q4_;
    uint32_t cumulative_loss_;
    uint32_t jitter_q4_transmission_time_offset_;
    uint32_t local_time_last_received_timestamp_;
    int64_t last_received_frame_time_ms_;
    uint32_t last_received_timestamp_;
    uint16_t last_received_sequence_number_;
    int32_t last_received_transmission_time_offset_;
    uint16_t received_seq_first_;
    uint16_t received_seq_max_;
    uint16_t received_seq_wraps_;
    uint16_t last_received_seq_max_;
    uint16_t last_received_inorder_packets_;
    uint16_t received_packet_oh_;
    uint32_t received_byte_count_;
    uint32_t received_old_packet_count_;
    uint32_t received_inorder_packet_count_;
    uint32_t last_report_inorder_packets_;
    uint32_t last_report_old_packets_;
    uint16_t last_report_seq_max_;
    uint8_t last_report_fraction_lost_;
    uint32_t last_report_cumulative_lost_;
    uint32_t last_report_extended_high_seq_num_;
    uint32_t last_report_jitter_;
    uint32_t last_report_jitter_transmission_time_offset_;

    NACKMethod nack_method_;
    int max_reordering_threshold_;
    bool rtx_;
    bool rtx_tagged_;
    uint32_t ssrc_rtx_;
    int payload_type_rtx_;
    Bitrate rtx_bitrate_;
    std::atomic<bool> includePayloadCsum_;  // read without the lock
    uint32_t dropped_packets_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_RECEIVER_H_
