// The sending half of an RTP/RTCP module: the identity of the outgoing stream (SSRC,
// sequence numbers, timestamps, CSRCs), the send payload types, the one-byte-form
// header extensions, the packet history with retransmission and RTX, the queue of RTCP
// packets that travel inside RTP, and one media sender (audio or video) that builds
// packets through RTPSenderInterface and hands them back to SendToNetwork.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_

#include <stdint.h>

#include <atomic>
#include <map>

#include "webrtc/common/common_types.h"
#include "webrtc/common/module_common_types.h"
#include "webrtc/modules/pacing/include/paced_sender.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/bitrate.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_packet_queue.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_header_extension.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_sender_video_interface.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {

class Clock;
class CriticalSectionWrapper;
class RandomSource;
class RTPPacketHistory;
class RTPSenderAudio;
class SSRCDatabase;
class SendSideBitrateCalc;

// The largest packet this stack builds, and the packet buffers on the send path.
const uint16_t kRtpMaxPacketLength = 1300;
// Transport overhead per packet (IPv4 and UDP headers).
const uint16_t kRtpPacketOverHead = 28;
// Bytes of every media packet kept free for the header-extension elements.
const uint16_t kRtpElementRoom = 32;
// An RTX copy is at most this much longer than its media packet.
const uint16_t kRtxMaxExtraLength = 8;
const uint32_t kVideoPayloadTypeFrequency = 90000;

// The header fields every packet of a frame shares (SSRC, timestamp, CSRCs, one-byte
// time elements), read from the sender in one lock round at the frame's first packet;
// after that BuildFrameHeader takes only a sequence number per packet. A change of any
// of these fields while the frame goes out makes the next packet read them again.
struct RtpFrameHeaders {
    int8_t payload_type = 0;
    uint32_t capture_timestamp = 0;
    // Filled by the sender.
    uint64_t generation = UINT64_MAX;  // sequence resets counted when the fields were read
    uint32_t fields_version = 0;       // field changes counted then
    uint16_t length = 0;
    // Numbers reserved for the packets ahead (ReserveSequenceNumbers): the next one and
    // how many are left.
    uint16_t reserved_next = 0;
    uint16_t reserved_left = 0;
    const void* reserved_by = nullptr;  // the sender
    uint8_t header[96] = {};  // fixed header, 15 CSRCs, one-byte block with two elements
};

// What the media senders and packetizers use of the RTP sender.
class RTPSenderInterface {
public:
    virtual ~RTPSenderInterface() {}

    virtual uint32_t SSRC() const = 0;
    // The last RTP timestamp written into a header.
    virtual uint32_t Timestamp() const = 0;
    // Writes a fresh header and takes the next sequence number; the header length, or -1.
    virtual int32_t BuildRTPheader(uint8_t* data_buffer, int8_t payload_type, bool marker_bit,
                                   uint32_t capture_timestamp, int64_t capture_time_ms,
                                   bool time_stamp_provided = true, bool inc_sequence_number = true) = 0;
    // Copies into data_buffer (at least 72 bytes) the header of the stored packet that
    // was sent with this capture timestamp; its length, 0 when there is none.
    virtual int32_t BuildRTPheaderOrigin(uint8_t* data_buffer, uint32_t capture_timestamp) = 0;
    // BuildRTPheader for the packets of one frame (timestamp provided, a new sequence
    // number each): the same bytes, the shared fields read once per frame.
    virtual int32_t BuildFrameHeader(RtpFrameHeaders* headers, uint8_t* data_buffer, bool marker_bit) = 0;
    // Takes the next count sequence numbers for the frame's packets ahead in one step; the
    // frame's packets and IncrementSequenceNumber on this thread use them up in order
    // until ReleaseSequenceNumbers, which gives back what is left where no number was
    // taken behind them.
    virtual void ReserveSequenceNumbers(RtpFrameHeaders* headers, uint16_t count) = 0;
    virtual void ReleaseSequenceNumbers(RtpFrameHeaders* headers) = 0;
    virtual uint16_t RTPHeaderLength() const = 0;
    // The current sequence number, then advances it.
    virtual uint16_t IncrementSequenceNumber() = 0;
    virtual uint16_t SequenceNumber() const = 0;
    virtual uint16_t MaxPayloadLength() const = 0;
    // Room for media payload in one packet.
    virtual uint16_t MaxDataPayloadLength() const = 0;
    virtual uint16_t PacketOverHead() const = 0;
    virtual uint16_t ActualSendBitrateKbit() const = 0;
    virtual int32_t SetCsumStatus(bool enable) = 0;
    virtual bool GetCsumStatus() const = 0;
    // Stores, counts and sends one finished packet; 0, or -1.
    virtual int32_t SendToNetwork(uint8_t* data_buffer, int payload_length, int rtp_header_length,
                                  int64_t capture_time_ms, StorageType storage,
                                  PacedSender::Priority priority) = 0;
    // Hands a finished packet that is not RTP (an RTCP FIR on the RTP path) to the RTP
    // transport as it is: not parsed, stored, paced or counted; 0, or -1.
    virtual int32_t SendRawPacket(const uint8_t* packet, int length) = 0;
    // The queue of RTCP packets for element 101; read it only between Enter and Leave.
    virtual RtcpPacketList* GetRtcpPacketListQuor() = 0;
    // Unlinks the front packet, which the caller has already deleted.
    virtual void RemovePacketFromRtcpListQuor() = 0;
    virtual void EnterCritsectionRtcpListQuor() = 0;
    virtual void LeaveCritsectionRtcpListQuor() = 0;
    // False when the queue was empty a moment ago: no need to lock it.
    virtual bool RtcpQueuedQuor() const = 0;
};

class RTPSender : public Bitrate, public RTPSenderInterface {
public:
    // random: start values of sequence numbers and padding; null takes the process
    // generator.  SSRCs come from the process-wide SSRC database.
    RTPSender(int32_t id, bool audio, Clock* clock, Transport* transport, RtpAudioFeedback* audio_feedback,
              PacedSender* paced_sender, RandomSource* random = nullptr);
    ~RTPSender() override;
    RTPSender(const RTPSender&) = delete;
    RTPSender& operator=(const RTPSender&) = delete;

    // RTPSenderInterface.
    uint32_t SSRC() const override;
    uint32_t Timestamp() const override;
    int32_t BuildRTPheader(uint8_t* data_buffer, int8_t payload_type, bool marker_bit, uint32_t capture_timestamp,
                           int64_t capture_time_ms, bool time_stamp_provided = true,
                           bool inc_sequence_number = true) override;
    int32_t BuildRTPheaderOrigin(uint8_t* data_buffer, uint32_t capture_timestamp) override;
    int32_t BuildFrameHeader(RtpFrameHeaders* headers, uint8_t* data_buffer, bool marker_bit) override;
    void ReserveSequenceNumbers(RtpFrameHeaders* headers, uint16_t count) override;
    void ReleaseSequenceNumbers(RtpFrameHeaders* headers) override;
    uint16_t RTPHeaderLength() const override;
    uint16_t IncrementSequenceNumber() override;
    uint16_t SequenceNumber() const override;
    uint16_t MaxPayloadLength() const override;
    uint16_t MaxDataPayloadLength() const override;
    uint16_t PacketOverHead() const override;
    uint16_t ActualSendBitrateKbit() const override;
    int32_t SetCsumStatus(bool enable) override;
    bool GetCsumStatus() const override;
    int32_t SendToNetwork(uint8_t* data_buffer, int payload_length, int rtp_header_length, int64_t capture_time_ms,
                          StorageType storage, PacedSender::Priority priority) override;
    int32_t SendRawPacket(const uint8_t* packet, int length) override;
    RtcpPacketList* GetRtcpPacketListQuor() override;
    void RemovePacketFromRtcpListQuor() override;
    void EnterCritsectionRtcpListQuor() override;
    void LeaveCritsectionRtcpListQuor() override;
    bool RtcpQueuedQuor() const override { return rtcp_queue_.MaybeQueued(); }

    // Payload types.
    int32_t RegisterPayload(const char payload_name[kPayloadNameSize], int8_t payload_type, uint32_t frequency,
                            uint8_t channels, uint32_t rate);
    int32_t DeRegisterSendPayload(int8_t payload_type);
    int8_t SendPayloadType() const;
    int SendPayloadFrequency() const;

    // Sending state.
    void SetSendingStatus(bool enabled);
    void SetSendingMediaStatus(bool enabled);
    bool SendingMedia() const;

    // Stream identity.
    void SetSSRC(uint32_t ssrc);
    uint32_t GenerateNewSSRC();
    void SetSequenceNumber(uint16_t seq);
    void SetStartTimestamp(uint32_t timestamp, bool force);
    uint32_t StartTimestamp() const;
    void SetCSRCStatus(bool include);
    // 0; -1 for more than 15 CSRCs.
    int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length);
    // The count copied into arr_of_csrc; -1 for a null buffer.
    int32_t CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const;

    // Sizes.  max_payload_length counts header and payload and lies in 100..1300.
    int32_t SetMaxPayloadLength(uint16_t max_payload_length, uint16_t packet_over_head);
    uint16_t MaxDataPayloadLengthQuor() const;

    // One-byte-form extensions: transmission time offset, audio level, absolute send time.
    int32_t RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id);
    int32_t DeregisterRtpHeaderExtension(RTPExtensionType type);
    uint16_t RtpHeaderExtensionTotalLength() const;
    int32_t SetTransmissionTimeOffset(int32_t transmission_time_offset);
    int32_t SetAbsoluteSendTime(uint32_t absolute_send_time);

    // One encoded frame from the engine; 0 when sent or dropped on purpose, else -1.
    int32_t SendOutgoingData(FrameType frame_type, int8_t payload_type, uint32_t capture_timestamp,
                             int64_t capture_time_ms, const uint8_t* payload_data, uint32_t payload_size,
                             const uint16_t* payload_csum, const RTPFragmentationHeader* fragmentation,
                             VideoCodecInformation* codec_info = nullptr,
                             const RTPVideoTypeHeader* rtp_type_hdr = nullptr);

    // Queues an RTCP packet for element 101 while media is sent: len, 0 while media
    // sending is off, -1 for a packet an element cannot carry.
    int32_t SendRTCPByRtpQuor(const uint8_t* data, int len);

    // Statistics.
    uint32_t Packets() const;
    uint32_t Bytes() const;
    void ResetDataCounters();
    void ProcessBitrate();
    uint32_t VideoBitrateSent() const;
    uint32_t FecOverheadRate() const;
    uint32_t NackOverheadRate() const;
    uint32_t VideoBitrateSentLastSample() const;
    uint32_t FecOverheadRateLastSample() const;
    uint32_t NackOverheadRateLastSample() const;
    void SetTargetSendBitrate(uint32_t bits);
    void SetBitrateCalc(SendSideBitrateCalc* br_calc);

    // Retransmission.
    void SetStorePacketsStatus(bool enable, uint16_t number_to_store, uint16_t max_store_number);
    bool StorePackets() const;
    void OnReceivedNACK(const std::map<uint16_t, uint8_t>& nack_sequence_numbers, uint16_t avg_rtt);
    // Bytes sent, 0 when nothing was sent, -1 when the transport failed.
    int32_t ReSendPacket(uint16_t packet_id, uint32_t min_resend_time = 0);
    // Whether retransmission is still allowed in the current one-second window.
    bool ProcessNACKBitRate(uint32_t now);
    void UpdateNACKBitRate(uint32_t bytes, uint32_t now);
    void SetRTXStatus(RtxMode mode, bool set_ssrc, uint32_t ssrc);
    void RTXStatus(RtxMode* mode, uint32_t* ssrc, int* payload_type) const;
    void SetRtxPayloadType(int payload_type);
    // Writes the RTX copy of the media packet in buffer to buffer_rtx (at least length +
    // 8 bytes); length is the media packet's length on entry and the copy's on return.
    // False, with nothing written, for a buffer that is not an RTP packet.
    bool BuildRtxPacket(const uint8_t* buffer, uint16_t* length, uint8_t* buffer_rtx);
    int SelectiveRetransmissions() const;
    int SetSelectiveRetransmissions(uint8_t settings);

    // Pacer callbacks.
    bool TimeToSendPacket(uint16_t sequence_number, int64_t capture_time_ms);
    int TimeToSendPadding(int bytes);
    // Padding the sender would need to reach its target; nothing is sent.
    bool SendPaddingAccordingToBitrate();
    int32_t SendPadData(int32_t bytes);
    // Turns the bytes behind header_length into RTP padding; the padding length.
    int32_t BuildPaddingPacket(uint8_t* packet, int header_length, int32_t bytes);

    // Forwarded to the audio sender (-1, or false, on a video module).
    int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
    bool SendTelephoneEventActive(int8_t* telephone_event) const;
    int32_t SetAudioPacketSize(uint16_t packet_size_samples);
    int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
    int32_t AudioLevelIndicationStatus(bool* enable, uint8_t* id) const;
    int32_t SetAudioLevel(uint8_t level_dbov);
    int32_t SetRED(int8_t payload_type);
    int32_t RED(int8_t* payload_type) const;

    // Forwarded to the video sender (-1, 0 or null on an audio module).
    VideoCodecInformation* CodecInformationVideo();
    RtpVideoCodecTypes VideoCodecType() const;
    uint32_t MaxConfiguredBitrateVideo() const;
    int32_t SendRTPIntraRequest();
    int32_t SetGenericFECStatus(bool enable, uint8_t payload_type_red, uint8_t payload_type_fec);
    int32_t GenericFECStatus(bool* enable, uint8_t* payload_type_red, uint8_t* payload_type_fec) const;
    int32_t SetFecParameters(const FecProtectionParams* delta_params, const FecProtectionParams* key_params);

private:
    int32_t CheckPayloadType(int8_t payload_type, RtpVideoCodecTypes* video_type);
    int32_t CreateRTPHeader(uint8_t* header, int8_t payload_type, uint32_t ssrc, bool marker_bit,
                            uint32_t timestamp, uint16_t sequence_number) const;
    uint16_t BuildRtxPacketLocked(const uint8_t* buffer, const RTPHeader& header, uint16_t length,
                                  uint8_t* buffer_rtx);
    // Padding in bytes to reach the target bitrate (0 when none is needed).
    int32_t PaddingBytesNeeded() const;
    // Counts one sent packet under the send lock.
    void CountSent(int length, int payload_bytes, uint32_t packets);
    // The same with the send lock already held.
    void CountSentLocked(int length, int payload_bytes, uint32_t packets);
    bool SendPacketToNetwork(const uint8_t* packet, int size);
    // Rewrites one time element of the one-byte block in place; true when it did.
    bool UpdateTimeElement(uint8_t* packet, uint16_t length, const RTPHeader& header, RTPExtensionType type,
                           uint32_t value) const;
    uint16_t NewSequenceNumber();
    // The next sequence number, advanced; any thread, no lock.
    uint16_t TakeSequenceNumber();
    // With the send lock held: seq is the next number, and numbers reserved so far are
    // not used.
    void ResetSequenceNumberLocked(uint16_t seq);
    // With the send lock held, after a change of a field RtpFrameHeaders keeps.
    void FrameHeaderFieldsChanged();
    // BuildFrameHeader's first packet and every packet after a change.
    int32_t BuildFrameHeaderLocked(RtpFrameHeaders* headers, uint8_t* data_buffer, bool marker_bit);
    // The header from the frame's fields with sequence_number.
    static int32_t WriteFrameHeader(const RtpFrameHeaders& headers, uint8_t* data_buffer, bool marker_bit,
                                    uint16_t sequence_number);
    void ReturnRtxSSRC();

    const int32_t id_;
    const bool audio_configured_;
    RandomSource* const random_;
    RTPSenderAudio* audio_;
    RTPSenderVideoInterface* video_;
    PacedSender* const paced_sender_;
    CriticalSectionWrapper* const send_critsect_;
    Transport* const transport_;
    // Set under the send lock, read without it by every frame and packet.
    std::atomic<bool> sending_media_;

    uint16_t max_payload_length_;
    uint16_t target_send_bitrate_;
    uint16_t packet_over_head_;

    int8_t payload_type_;
    std::map<int8_t, ModuleRTPUtility::Payload*> payload_type_map_;

    RtpHeaderExtensionMap rtp_header_extension_map_;
    int32_t transmission_time_offset_;
    uint32_t absolute_send_time_;

    Bitrate nack_bitrate_;
    uint32_t nack_byte_total_;
    uint64_t nack_byte_total_ms_;
    RTPPacketHistory* packet_history_;

    uint32_t packets_sent_;
    uint32_t payload_bytes_sent_;

    bool start_time_stamp_forced_;
    uint32_t start_time_stamp_;
    SSRCDatabase& ssrc_db_;
    bool sequence_number_forced_;
    // The next sequence number (low 16 bits) and, above it, a count of its resets.
    // Numbers are taken without the send lock; the count changes only under it, so a
    // frame's packets see a reset at their next number.
    std::atomic<uint64_t> sequence_word_;
    // Changes of the other fields RtpFrameHeaders keeps; written under the send lock.
    std::atomic<uint32_t> header_fields_version_;
    uint16_t sequence_number_rtx_;
    bool ssrc_forced_;
    uint32_t ssrc_;
    uint32_t timestamp_;
    uint8_t num_csrcs_;
    uint32_t csrcs_[kRtpCsrcSize];
    bool include_csrcs_;
    RtxMode rtx_;
    uint32_t ssrc_rtx_;
    bool ssrc_rtx_drawn_;  // ssrc_rtx_ came from the database and goes back to it
    int payload_type_rtx_;

    RtcpPacketQueue rtcp_queue_;
    std::atomic<bool> includePayloadCsum_;  // set under the send lock, read without it
    SendSideBitrateCalc* br_calc_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_SENDER_H_
