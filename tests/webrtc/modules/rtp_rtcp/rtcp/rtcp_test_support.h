// Helpers of the RTCP tests: a byte writer for crafted packets, a transport that keeps
// what it is given, and a small module stand-in that owns one RTCP sender and one
// receiver and answers their questions the way the module does.
#ifndef TESTS_WEBRTC_MODULES_RTP_RTCP_RTCP_RTCP_TEST_SUPPORT_H_
#define TESTS_WEBRTC_MODULES_RTP_RTCP_RTCP_RTCP_TEST_SUPPORT_H_

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webrtc/modules/rtp_rtcp/source/rtcp_owner.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_sender.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace rtcptest {

typedef std::vector<uint8_t> Bytes;

// Writes big-endian fields; Begin/End frame one RTCP block with its length field.
class PacketWriter {
public:
    // Every writer appends; the wider ones compose high byte first, so U32(0x01020304) gives 01 02
    // 03 04.
    PacketWriter& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    PacketWriter& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
    PacketWriter& U24(uint32_t v) { return U8(static_cast<uint8_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
    PacketWriter& U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
    PacketWriter& Raw(std::initializer_list<uint8_t> list) {
        bytes_.insert(bytes_.end(), list.begin(), list.end());
        return *this;
    }
    PacketWriter& Text(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    PacketWriter& Zeros(size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    // Common header with a length field filled by End.
    PacketWriter& Begin(uint8_t count, uint8_t pt) {
        // block_ keeps where the open block starts so End can patch its bytes 2–3. Only one block
        // is open at a time, and a second Begin moves the mark.
        block_ = bytes_.size();
        // The first byte is version 2 with the count in the low five bits; the length starts as 0
        // until End.
        return U8(static_cast<uint8_t>(0x80 | count)).U8(pt).U16(0);
    }
    PacketWriter& End() {
        // words = block bytes / 4 - 1: the remote SR in the sender test is 28 bytes, so 6. A block
        // that is not a multiple of 4 rounds down.
        const size_t words = (bytes_.size() - block_) / 4 - 1;
        bytes_[block_ + 2] = static_cast<uint8_t>(words >> 8);
        bytes_[block_ + 3] = static_cast<uint8_t>(words);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    size_t block_ = 0;
};

// Every result of a parse, with the fields the tests look at.
struct ParsedItem {
    // Type and packet are held by value, one entry per parser step.
    webrtc::RTCPUtility::RTCPPacketTypes type;
    webrtc::RTCPUtility::RTCPPacket packet;
};

inline std::vector<ParsedItem> ParseAll(const Bytes& bytes, uint32_t* malformed = nullptr) {
    webrtc::RTCPUtility::RTCPParserV2 parser(bytes.data(), bytes.size(), true);
    std::vector<ParsedItem> items;
    // Begin gives the first item and Iterate each next one until kRtcpNotValidCode, so an empty or
    // unparsable buffer yields an empty list.
    for (auto type = parser.Begin(); type != webrtc::RTCPUtility::kRtcpNotValidCode; type = parser.Iterate()) {
        items.push_back(ParsedItem{type, parser.Packet()});
    }
    // The malformed count is only written when a pointer is given.
    if (malformed) *malformed = parser.MalformedBlocks();
    return items;
}

inline std::vector<webrtc::RTCPUtility::RTCPPacketTypes> Types(const std::vector<ParsedItem>& items) {
    std::vector<webrtc::RTCPUtility::RTCPPacketTypes> types;
    for (const ParsedItem& item : items) types.push_back(item.type);
    return types;
}

// Keeps every RTCP packet it is handed.
class CapturingTransport : public webrtc::Transport {
public:
    // withFlags records which SendRTCPPacket overload was called; flags is 0 for the plain one.
    struct Sent {
        Bytes data;
        bool withFlags;
        uint32_t flags;
    };
    // RTP packets are dropped and reported as fully sent.
    int SendPacket(int, const void*, int len) override { return len; }
    int SendRTCPPacket(int, const void* data, int len) override { return Keep(data, len, false, 0); }
    int SendRTCPPacket(int, const void* data, int len, uint32_t flags) override { return Keep(data, len, true, flags); }

    std::vector<Sent> Take() {
        // Take swaps the list out under the lock that Keep also holds, leaving it empty for the
        // next round.
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Sent> taken;
        taken.swap(sent_);
        return taken;
    }
    int result = 1;  // < 1 makes every send fail

private:
    int Keep(const void* data, int len, bool withFlags, uint32_t flags) {
        std::lock_guard<std::mutex> hold(lock_);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        sent_.push_back(Sent{Bytes(p, p + len), withFlags, flags});
        // The packet is kept even when the send is made to fail; a result of 0 or less is returned
        // as is, e.g. 0 gives 0.
        return result > 0 ? len : result;
    }
    std::mutex lock_;
    std::vector<Sent> sent_;
};

// Seeded, or one fixed value when fixed is set (report-interval draws).
class ScriptedRandom : public webrtc::RandomSource {
public:
    explicit ScriptedRandom(uint64_t seed) : seeded_(webrtc::RandomSource::CreateSeeded(seed)) {}
    // A fixed value of 0 or more is cast to 32 bits and returned on every draw; the default -1
    // uses the seeded source.
    uint32_t Rand32() override { return fixed >= 0 ? static_cast<uint32_t>(fixed) : seeded_->Rand32(); }
    int64_t fixed = -1;

private:
    std::unique_ptr<webrtc::RandomSource> seeded_;
};

// The module side of one RTCP sender and receiver.
class TestModule : public webrtc::RtcpOwner {
public:
    // Members are built in declaration order, so random exists before the sender receives its
    // address. Sender and receiver both get this module as owner.
    TestModule(webrtc::Clock* clock, bool audio, uint64_t seed = 1)
        : random(seed), sender(0, audio, clock, this, &random), receiver(0, clock, this) {}

    // Sets both halves, as the module does.
    void SetSSRC(uint32_t ssrc) {
        sender.SetSSRC(ssrc);
        receiver.SetSSRC(ssrc);
    }
    void SetRemoteSSRC(uint32_t ssrc) {
        sender.SetRemoteSSRC(ssrc);
        receiver.SetRemoteSSRC(ssrc);
    }
    void SetSending(bool sending) {
        // Both halves learn the sending state, the receiver first.
        receiver.SetSendingStatus(sending);
        sender.SetSendingStatus(sending);
    }
    // Parses and handles one compound packet, as the module's RTCP entry does.
    int Receive(const Bytes& packet) {
        webrtc::RTCPUtility::RTCPParserV2 parser(packet.data(), packet.size(), true);
        // An invalid parse returns -1 without reaching the receiver.
        if (!parser.IsValid()) return -1;
        webrtc::RTCPHelp::RTCPPacketInformation info;
        const int result = receiver.IncomingRTCPPacket(info, &parser, 0);
        // Only on success are the flags recorded and the callbacks triggered.
        if (result == 0) {
            last_flags = info.rtcpPacketTypeFlags;
            receiver.TriggerCallbacksFromRTCPPacket(info);
        }
        return result;
    }

    int32_t ReportBlockStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                  uint32_t* jitter_transmission_time_offset, bool reset) override {
        // Resets are counted before the statistics check, so they count even when -1 is returned.
        resets += reset ? 1 : 0;
        // Returning -1 leaves the outputs untouched; the sender then writes no received block (see
        // ExtendedJitterReportNeedsAReceivedBlock).
        if (!has_statistics) return -1;
        *fraction_lost = stats_fraction_lost;
        *cum_lost = stats_cum_lost;
        *ext_max = stats_ext_max;
        *jitter = stats_jitter;
        *jitter_transmission_time_offset = stats_jitter_offset;
        return 0;
    }
    int32_t LastReceivedNTP(uint32_t& secs, uint32_t& frac, uint32_t& remote_sr) override {
        uint32_t ntp_secs = 0;
        uint32_t ntp_frac = 0;
        // The third and fourth outputs land in secs and frac; the remote NTP time goes to the
        // locals.
        receiver.NTP(&ntp_secs, &ntp_frac, &secs, &frac, nullptr);
        // Both zero means no SR has been received, so -1.
        if (secs == 0 && frac == 0) return -1;
        // The middle 32 bits of the remote NTP time: 0xE1234567 / 0x89AB0000 gives 0x456789AB.
        remote_sr = ((ntp_secs & 0xFFFF) << 16) | (ntp_frac >> 16);
        return 0;
    }
    // Only the total is filled; the other three pointers are ignored.
    void BitrateSent(uint32_t* total, uint32_t*, uint32_t*, uint32_t*) const override {
        if (total) *total = bitrate_sent;
    }
    int CurrentSendFrequencyHz() const override { return frequency_hz; }
    uint32_t PacketCountSent() const override { return packets_sent; }
    uint32_t ByteCountSent() const override { return bytes_sent; }
    int8_t SendPayloadType() const override { return payload_type; }
    int32_t BoundingSet(bool& owner, webrtc::TMMBRSet* set) override { return receiver.BoundingSet(owner, set); }
    uint32_t SendTimeOfSendReport(uint32_t report) override { return sender.SendTimeOfSendReport(report); }
    void OnRequestSendReport() override { ++report_requests; }
    void OnReceivedNACK(const std::map<uint16_t, uint8_t>& numbers) override {
        // Map order puts the numbers in ascending order.
        for (const auto& entry : numbers) nacked.push_back(entry.first);
    }
    int32_t SetTMMBN(const webrtc::TMMBRSet* set) override {
        // Counts the update and stores the set in the sender with overhead 0.
        ++tmmbn_updates;
        return sender.SetTMMBN(set, 0);
    }

    // Scripted answers the tests set before sending. payload_type 96 shows up in RPSI bytes, and
    // has_statistics decides whether a received block is written.
    bool has_statistics = false;
    uint8_t stats_fraction_lost = 0;
    uint32_t stats_cum_lost = 0;
    uint32_t stats_ext_max = 0;
    uint32_t stats_jitter = 0;
    uint32_t stats_jitter_offset = 0;
    uint32_t bitrate_sent = 0;
    int frequency_hz = 8000;
    uint32_t packets_sent = 0;
    uint32_t bytes_sent = 0;
    int8_t payload_type = 96;
    int resets = 0;
    int report_requests = 0;
    int tmmbn_updates = 0;
    uint32_t last_flags = 0;
    std::vector<uint16_t> nacked;
    ScriptedRandom random;
    webrtc::RTCPSender sender;
    webrtc::RTCPReceiver receiver;
};

}  // namespace rtcptest

#endif  // TESTS_WEBRTC_MODULES_RTP_RTCP_RTCP_RTCP_TEST_SUPPORT_H_
