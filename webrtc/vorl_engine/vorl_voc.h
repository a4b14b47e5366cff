// One real-time audio channel: an RTP/RTCP module for sending (with the legacy-compatible
// redundancy of earlier frames) and, for receiving, the audio packet buffer with its
// playout decision objects.  It never encodes or decodes: encoded frames go out as RTP
// and received packets come back out as encoded packets when playout wants them.
#ifndef WEBRTC_VORL_ENGINE_VORL_VOC_H_
#define WEBRTC_VORL_ENGINE_VORL_VOC_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/common/module.h"
#include "webrtc/common/module_common_types.h"
#include "webrtc/modules/audio_coding/neteq4/defines.h"
#include "webrtc/modules/audio_coding/neteq4/packet.h"
#include "webrtc/modules/audio_coding/neteq4/rtcp.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/video_engine/stream_synchronization.h"
#include "webrtc/vorl_engine/include/vorl_voice_interfaces.h"
#include "webrtc/vorl_engine/vorl_channel_base.h"

namespace webrtc {

class BufferLevelFilter;
class Clock;
class CriticalSectionWrapper;
class DecisionLogic;
class DecoderDatabase;
class DelayManager;
class DelayPeakDetector;
class EventWrapper;
class Expand;
class Nack;
class PacketBuffer;
class PayloadSplitter;
class ProbePacket;
class ProcessThread;
class RtpHeaderExtensionMap;
class SyncBuffer;
class TimestampScaler;
struct VorlVocOffered;

enum VorlVocPeerType {
    kVorlVocPeerUnknown = 0,
    kVorlVocPeerStandard = 1,
    kVorlVocPeerQuor = 2,
    kVorlVocPeerQuorCompatible = 3
};

// BWE status of one remote receiver of a voice sender.
struct VorlVocBweReceiver {
    uint32_t ssrc;
    uint64_t id;
    bool enabled;
    uint32_t bitrate;
    uint32_t group;
    char cname[256];
};

// RTCP summary of one remote receiver of a voice sender.
using VorlVocSendReceiver = VorlSendReceiver;

class VorlVoc : public VorlChannelBase,
                public Module,
                public test::UdpTransportData,
                public RtpData,
                public RtpFeedback,
                public RtcpFeedback,
                public Transport {
public:
    static constexpr int kRedBlockBytes = 7680;  // room of one history slot
    static constexpr int kRedMaxTimeDiff = 0x3FFF;
    static constexpr size_t kPacketBufferPackets = 640;
    static constexpr size_t kPacketBufferBytes = 302080;

    // clock null: the real-time clock.  The channel registers its module and itself on
    // process_thread (may be null in tests that drive Process themselves).
    VorlVoc(int32_t channel_id, int32_t engine_id, ProcessThread* process_thread, Clock* clock = nullptr);
    ~VorlVoc() override;
    VorlVoc(const VorlVoc&) = delete;
    VorlVoc& operator=(const VorlVoc&) = delete;

    // Set-up.
    int32_t Abort();
    static int32_t DumpCfg();
    int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t id);
    int32_t SetAudioLevel(uint8_t level);
    int32_t SetStartTimestamp(uint32_t timestamp);
    uint16_t SequenceNumber();
    int32_t SetSequenceNumber(uint16_t sequence_number);
    int32_t SetSendPtype(CodecInst& codec);
    int32_t SetRecvPtype(CodecInst& codec);
    int32_t SetFECStatus(bool enable, int red_payload_type);
    int32_t SetFECCount(int count);
    void SetNACKStatus(bool enable, int max_packets);
    int32_t EnableNack(size_t max_packets);
    void DisableNack();
    int32_t SetMinimumDelay(int delay_ms);
    int32_t SetInitialPlayoutDelay(int delay_ms);
    int32_t GetLeastRequiredDelayMs() const;
    int32_t SetBweStatus(bool enable);
    using VorlChannelBase::SetBweSendBitrate;
    int32_t SetBweSendBitrate(uint32_t current_bps);

    // Sending.
    int32_t SendOutgoingData(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload, uint32_t payload_size,
                             WebRtcACMEncodingType encoding_type, FrameType frame_type);
    int32_t SendOutgoingDataQuor(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload,
                                 uint32_t payload_size, WebRtcACMEncodingType encoding_type, FrameType frame_type);

    // Module.
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;

    // test::UdpTransportData.
    int32_t IncomingRTPPacket(const int8_t* packet, int32_t len, const char* from_ip, uint16_t from_port,
                              uint64_t ms, uint32_t flag, RTPHeader* parsed) override;
    int32_t IncomingRTCPPacket(const int8_t* packet, int32_t len, const char* from_ip, uint16_t from_port,
                               uint64_t ms, uint32_t flag) override;

    // RtpData.
    int32_t OnReceivedPayloadData(const uint8_t* payload, const uint16_t size, const WebRtcRTPHeader* header,
                                  uint64_t ms) override;

    // RtpFeedback.
    int32_t OnInitializeDecoder(const int32_t, const int8_t, const char[kPayloadNameSize], const int,
                                const uint8_t, const uint32_t) override {
        return 0;
    }
    void OnPacketTimeout(const int32_t) override {}
    void OnReceivedPacket(const int32_t, const RtpRtcpPacketType) override {}
    void OnPeriodicDeadOrAlive(const int32_t, const RTPAliveType) override {}
    void OnIncomingSSRCChanged(const int32_t id, const uint32_t ssrc) override;
    void OnIncomingCSRCChanged(const int32_t, const uint32_t, const bool) override {}

    // RtcpFeedback: only the sender-report notice is this channel's own, and it is empty.
    void OnSendReportReceived(const int32_t, const uint32_t, uint32_t, uint32_t, uint32_t) override {}

    // Transport (the module's output).
    int SendPacket(int channel, const void* data, int len) override;
    int SendRTCPPacket(int channel, const void* data, int len) override;
    virtual int SendRTCPPacketQuor(int channel, const void* data, int len, uint32_t flags);
    int SendRTCPPacket(int channel, const void* data, int len, uint32_t flags) override;

    // Playout.
    int GetAudio(PacketList* packets, int32_t* timeout_ms);
    Packet* ExtractPacket();
    int GetNextPacketHeader(RTPHeader* header);
    int NumPacketsInBuffer();
    int TsDistanceInBuffer();
    PacketBuffer* GetPacketBuffer();
    // Consecutive packets of one payload type (the next sequence number, or the same one a
    // frame later) until their duration reaches required_samples, at least one: the
    // samples taken, or -1 with an empty buffer.  The packets are appended to *packets and
    // the caller owns them.
    int ExtractPackets(int required_samples, PacketList* packets);
    // The sender's NTP time in ms of an RTP timestamp of the stream, from its last two
    // sender reports; false while fewer are known or the conversion fails.
    bool ComputeNtpMs(uint32_t rtp_timestamp, uint64_t* ntp_ms);

    // Queries.
    int GetDelayEstimate(int* jitter_buffer_delay_ms, int* playout_buffer_delay_ms);
    int32_t GetProbeRtt(uint32_t* rtt);
    int32_t GetBweSendStatus(std::vector<VorlVocBweReceiver>& receivers);

    // Read-only views for the engine's diagnostics and tests.
    VorlVocPeerType peer_type() const { return peer_type_; }
    const CodecInst& codec() const { return codec_inst_; }
    int output_size_ms() const { return output_size_ms_; }
    uint8_t red_count() const { return red_count_; }
    bool red_enabled() const { return red_enabled_; }
    bool nack_enabled() const { return nack_enabled_; }
    const Nack* nack() const { return nack_.get(); }
    const std::set<uint16_t>& extracted_lost_seqs() const { return extracted_lost_seqs_; }
    int lost_seq_num() const { return lost_seq_num_; }
    const DelayManager* delay_manager() const { return delay_manager_.get(); }
    uint32_t last_received_ts() const { return last_received_ts_; }

private:
    // Held by a thread that has taken crit_sect_ to send or receive through the module: the
    // module's call-backs into this channel on that same thread (SendPacket,
    // OnReceivedPayloadData) skip their recursive lock round.  Another thread never sees
    // its own id here, so it always locks.
    class LockHolder {
    public:
        explicit LockHolder(std::atomic<std::thread::id>& holder)
            : holder_(holder), previous_(holder.load(std::memory_order_relaxed)) {
            holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        ~LockHolder() { holder_.store(previous_, std::memory_order_relaxed); }
        LockHolder(const LockHolder&) = delete;
        LockHolder& operator=(const LockHolder&) = delete;

    private:
        std::atomic<std::thread::id>& holder_;
        const std::thread::id previous_;
    };
    bool HoldsLock() const { return lock_holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // With the legacy-compatible switch cleared: one RFC 2198 packet of the RED type per
    // frame, carrying the frame and earlier ones, while RED is on.
    int32_t SendOutgoingDataStandard(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload,
                                     uint32_t payload_size, WebRtcACMEncodingType encoding_type,
                                     FrameType frame_type);
    void SetSampleRateAndChannels(int fs_hz, size_t channels);
    void ResetRedHistory();
    // Stores a sent frame (length 0: too long to repeat) in the next history slot.
    void RememberRedFrame(uint32_t timestamp, uint64_t capture_ms, const uint8_t* payload, uint32_t length);
    void ResetFragmentation(uint16_t entries);
    // The receive half of OnReceivedPayloadData: builds and buffers the offered packets
    // that playout has not passed.
    int32_t InsertPackets(const VorlVocOffered* offered, int count, const RTPHeader& main_header, bool main_rtx,
                          uint64_t ms);
    int GetDecision(Operations* operation, PacketList* packets);
    int ExtractFrames(int required_frames, PacketList* packets);
    void update_extracted_lost(uint16_t start, uint16_t end);
    void StampCaptureTimes(PacketList* packets, PacketList::iterator from);
    bool NtpMsOf(uint32_t rtp_timestamp, uint64_t* ntp_ms) const;  // caller holds crit_sect_
    // The lost bookkeeping of one extracted packet.
    void NoteExtracted(const Packet& packet);
    void ProcessReceiver(int64_t now);
    void ProcessSender(int64_t now);

    ProcessThread* const module_process_thread_;
    CodecInst codec_inst_;
    int fs_mult_;
    int output_size_ms_;
    int output_size_samples_;
    int decoder_frame_length_;
    // The header elements this channel parses; registered once, read under crit_sect_.
    std::unique_ptr<RtpHeaderExtensionMap> rtp_extension_map_;
    std::unique_ptr<ProbePacket> probe_packet_;
    uint32_t probe_rtt_;

    int64_t last_packet_ms_;
    uint32_t last_received_ts_;
    uint16_t last_received_sn_;
    int64_t last_extracted_ms_;
    uint32_t last_extracted_ts_;
    uint16_t last_extracted_sn_;
    int64_t receive_status_check_ms_;
    int64_t receive_status_health_ms_;
    int64_t send_status_check_ms_;
    int64_t send_status_health_ms_;
    uint32_t average_jitter_buffer_delay_us_;
    Rtcp rtcp_;
    bool first_packet_;
    bool new_codec_;

    std::unique_ptr<EventWrapper> extract_wait_event_;
    std::unique_ptr<DecoderDatabase> decoder_database_;
    std::unique_ptr<PayloadSplitter> payload_splitter_;
    std::unique_ptr<TimestampScaler> timestamp_scaler_;
    std::unique_ptr<PacketBuffer> packet_buffer_;
    std::unique_ptr<DelayPeakDetector> delay_peak_detector_;
    std::unique_ptr<DelayManager> delay_manager_;
    std::unique_ptr<BufferLevelFilter> buffer_level_filter_;
    std::unique_ptr<SyncBuffer> sync_buffer_;
    std::unique_ptr<DecisionLogic> decision_logic_;
    std::unique_ptr<Expand> expand_;
    Modes last_mode_;
    uint32_t extract_count_all_;
    uint32_t extract_count_normal_;
    uint32_t extract_count_preemptive_expand_;
    uint32_t extract_count_expand_;
    uint32_t extract_count_accelerate_;
    uint32_t extract_count_merge_;

    bool nack_enabled_;
    uint32_t nack_ssrc_;
    std::unique_ptr<Nack> nack_;
    int64_t nack_last_check_ms_;
    uint32_t nack_check_interval_ms_;

    bool fec_recovered_;
    uint64_t fec_recovered_ms_;
    bool red_enabled_;
    CodecInst red_inst_;
    uint8_t red_pltype_;
    uint16_t red_loss_size_;
    uint16_t red_loss_step_;
    uint16_t red_vector_;
    uint16_t red_step_;
    uint8_t red_size_;
    uint8_t red_num_;
    uint8_t red_index_;
    std::vector<uint32_t> red_timestamp_;
    std::vector<uint64_t> red_capture_ms_;
    std::vector<uint32_t> red_length_;
    std::vector<uint8_t> red_type_;
    std::vector<uint8_t> red_buffer_;
    RTPFragmentationHeader fragmentation_;
    std::vector<uint8_t> red_send_buffer_;  // the blocks of one redundancy packet
    uint8_t red_count_;

    StreamSynchronization::Measurements sr_measurement_;

    VorlVocPeerType peer_type_;
    uint8_t peer_samples_;
    uint8_t peer_marker_set_count_;

    int8_t max_lost_seqs_;
    int8_t lost_seq_num_;
    std::set<uint16_t> extracted_lost_seqs_;
    int32_t max_sn_received_;

    std::atomic<std::thread::id> lock_holder_;
};

}  // namespace webrtc

#endif  // WEBRTC_VORL_ENGINE_VORL_VOC_H_
