// The RTP sender: sizes, headers with one-byte time elements, payload registration,
// the queue of RTCP packets for element 101, the stream identity over sending periods,
// SendToNetwork with RTX copies and failing transports, the pacer callbacks, and a video
// module driving a stand-in video sender through the factory, and its own without one.
#include <string.h>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/sender/sender_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {
namespace {

using sendertest::Bytes;
using sendertest::MediaPacket;
using sendertest::SenderRig;

// Stands in for the video sender: sends each frame as one packet through the sender.
class FakeVideoSender : public RTPSenderVideoInterface {
public:
    // Keeps the sender that SendVideo builds headers with and hands packets to, so every frame the
    // fake sends goes through the sender under test.
    explicit FakeVideoSender(RTPSenderInterface* sender) : sender_(sender) {}

    // Allocates a fresh Payload and hands it back through the reference. It is zeroed first so
    // that the name copied below stays terminated. Names starting with "H264" get kRtpH264Video
    // and all others kRtpGenericVideo, which is how the video test later tells two registered
    // types apart by what SendVideo records.
    int32_t RegisterVideoPayload(const char payload_name[kPayloadNameSize], int8_t, uint32_t max_bit_rate,
                                 ModuleRTPUtility::Payload*& payload) override {
        payload = new ModuleRTPUtility::Payload;
        memset(payload, 0, sizeof(*payload));
        // Copying at most kPayloadNameSize - 1 bytes leaves the last byte as the zero that memset
        // wrote, even for a name that fills the field.
        strncpy(payload->name, payload_name, kPayloadNameSize - 1);
        payload->audio = false;
        payload->typeSpecific.Video.videoCodecType =
            ModuleRTPUtility::StringCompare(payload_name, "H264", 4) ? kRtpH264Video : kRtpGenericVideo;
        payload->typeSpecific.Video.maxRate = max_bit_rate;
        return 0;
    }
    void SetVideoCodecType(RtpVideoCodecTypes type) override { type_ = type; }
    RtpVideoCodecTypes VideoCodecType() const override { return type_; }
    void SetMaxConfiguredBitrateVideo(uint32_t max_bitrate) override { max_bitrate_ = max_bitrate; }
    uint32_t MaxConfiguredBitrateVideo() const override { return max_bitrate_; }
    VideoCodecInformation* CodecInformationVideo() override { return nullptr; }
    int32_t SetGenericFECStatus(bool enable, uint8_t, uint8_t) override {
        fec_ = enable;
        return 0;
    }
    int32_t GenericFECStatus(bool& enable, uint8_t& red, uint8_t& fec) const override {
        enable = fec_;
        red = 0;
        fec = 0;
        return 0;
    }
    int32_t SetFecParameters(const FecProtectionParams*, const FecProtectionParams*) override { return 0; }
    // 19 bytes of overhead only while FEC is on; MaxPayloadLengthEdges subtracts exactly this
    // after enabling it (1272 - 12 - 19 - 32).
    uint16_t FECPacketOverhead() const override { return fec_ ? 19 : 0; }
    int32_t SetSelectiveRetransmissions(uint8_t settings) override {
        settings_ = settings;
        return 0;
    }
    int SelectiveRetransmissions() const override { return settings_; }
    // Records the codec type it was asked for, then builds a header with the marker bit set into a
    // local buffer. It copies the frame right behind that header and passes the payload size and
    // header length to SendToNetwork, so one frame becomes one packet on the rig's transport.
    int32_t SendVideo(RtpVideoCodecTypes video_type, FrameType, int8_t payload_type, uint32_t capture_timestamp,
                      int64_t capture_time_ms, const uint8_t* data, uint32_t size, const uint16_t*,
                      const RTPFragmentationHeader*, VideoCodecInformation*, const RTPVideoTypeHeader*) override {
        sent_types.push_back(video_type);
        uint8_t buffer[kRtpMaxPacketLength];
        const int32_t header = sender_->BuildRTPheader(buffer, payload_type, true, capture_timestamp, capture_time_ms);
        memcpy(buffer + header, data, size);
        return sender_->SendToNetwork(buffer, static_cast<int>(size), header, capture_time_ms, kAllowRetransmission,
                                      PacedSender::kNormalPriority);
    }
    int32_t SendRTPIntraRequest() override { return 0; }
    void ProcessBitrate() override { ++processed; }
    // The four rate getters return distinct constants so a test can see which one the sender
    // forwarded, as with 1 from VideoBitrateSent and 4 from FecOverheadRateLastSample.
    uint32_t VideoBitrateSent() const override { return 1; }
    uint32_t FecOverheadRate() const override { return 2; }
    uint32_t VideoBitrateSentLastSample() const override { return 3; }
    uint32_t FecOverheadRateLastSample() const override { return 4; }

    // One entry per SendVideo call, in call order.
    std::vector<RtpVideoCodecTypes> sent_types;
    // Counts ProcessBitrate calls forwarded by the sender.
    int processed = 0;

private:
    RTPSenderInterface* sender_;
    RtpVideoCodecTypes type_ = kRtpGenericVideo;
    uint32_t max_bitrate_ = 0;
    bool fec_ = false;
    // Starts at 2, the value a forwarded SelectiveRetransmissions call is expected to report
    // before anything sets it.
    int settings_ = 2;
};

// The fake most recently made by MakeFakeVideo, so tests can inspect the video sender that the
// module under test created.
FakeVideoSender* g_video = nullptr;

// Matches the factory signature; it ignores the id and clock and ties the new fake to the sender
// that asked for it.
RTPSenderVideoInterface* MakeFakeVideo(int32_t, Clock*, RTPSenderInterface* sender) {
    g_video = new FakeVideoSender(sender);
    return g_video;
}

// Registers the stand-in video sender for the life of a test.
class VideoFactoryScope {
public:
    // Installing the factory here means any rig built after this scope is entered gets a
    // FakeVideoSender, so the scope must come before the video SenderRig.
    VideoFactoryScope() { SetRTPSenderVideoFactory(&MakeFakeVideo); }
    // Clearing the factory keeps later senders from building fakes, and clearing g_video keeps
    // later tests from seeing a pointer set during this one.
    ~VideoFactoryScope() {
        SetRTPSenderVideoFactory(nullptr);
        g_video = nullptr;
    }
};

// Lengths outside 100..1300 (including 0) are refused and leave the previous value. The first
// refusal shows the starting maximum, 1272.
TEST(RtpSenderTest, MaxPayloadLengthEdges) {
    SenderRig audio(true);
    struct Case {
        uint16_t length;
        int32_t result;
        uint16_t max_after;
    } cases[] = {{99, -1, 1272}, {100, 0, 100}, {1300, 0, 1300}, {1301, -1, 1300}, {0, -1, 1300}, {1272, 0, 1272}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, audio.sender.SetMaxPayloadLength(c.length, 28)) << c.length;
        EXPECT_EQ(c.max_after, audio.sender.MaxPayloadLength()) << c.length;
    }
    // With no CSRCs the room for data is 1272 - 12 - 32 = 1228.
    EXPECT_EQ(1272 - 12 - 32, audio.sender.MaxDataPayloadLength());
    const uint32_t csrcs[kRtpCsrcSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(0, audio.sender.SetCSRCs(csrcs, 2));
    // Two CSRCs add 4 bytes each to the header: 1272 - 20 - 32 = 1220.
    EXPECT_EQ(1272 - 20 - 32, audio.sender.MaxDataPayloadLength());
    EXPECT_EQ(audio.sender.MaxDataPayloadLength(), audio.sender.MaxDataPayloadLengthQuor());
    // With CSRC status off the two stored CSRCs no longer count, so the size returns to 1228.
    audio.sender.SetCSRCStatus(false);
    EXPECT_EQ(1272 - 12 - 32, audio.sender.MaxDataPayloadLength());
    audio.sender.SetCSRCStatus(true);
    ASSERT_EQ(0, audio.sender.SetCSRCs(csrcs, 15));
    ASSERT_EQ(0, audio.sender.SetMaxPayloadLength(100, 28));
    EXPECT_EQ(0, audio.sender.MaxDataPayloadLength());  // 100 - 72 - 32 leaves nothing, never wraps
    // 16 is refused, one more than the 15 accepted just above.
    EXPECT_EQ(-1, audio.sender.SetCSRCs(csrcs, 16));

    VideoFactoryScope factory;
    SenderRig video(false);
    ASSERT_NE(nullptr, g_video);
    // FEC is still off here, so the video module has the same room as the audio one.
    EXPECT_EQ(1272 - 12 - 32, video.sender.MaxDataPayloadLength());
    // This reaches the fake's SetGenericFECStatus, which turns on its 19-byte overhead.
    video.sender.SetGenericFECStatus(true, 120, 121);
    EXPECT_EQ(1272 - 12 - 19 - 32, video.sender.MaxDataPayloadLength());
}

// Each case registers one-byte elements and fixes the time values, then checks the bytes after the
// fixed header. For "offset under id 2", 0xBE 0xDE opens the block, 0x00 0x01 is its length of one
// 32-bit word, and 0x22 packs id 2 with a length field of 2 (three data bytes 0x12 0x34 0x56). In
// "both, in id order" the offset under id 1 (0x12) is written before the send time under id 3
// (0x32), although it was registered second.
TEST(RtpSenderTest, HeadersWithOneByteTimeElements) {
    struct Registration {
        RTPExtensionType type;
        uint8_t id;
    };
    struct Case {
        const char* name;
        std::vector<Registration> registrations;
        int32_t offset;
        uint32_t send_time;
        uint8_t csrcs;
        Bytes after_fixed;  // CSRCs and the extension block
    } cases[] = {
        {"offset under id 2", {{kRtpExtensionTransmissionTimeOffset, 2}}, 0x123456, 0, 0,
         {0xBE, 0xDE, 0x00, 0x01, 0x22, 0x12, 0x34, 0x56}},
        {"negative offset", {{kRtpExtensionTransmissionTimeOffset, 2}}, -1, 0, 0,
         {0xBE, 0xDE, 0x00, 0x01, 0x22, 0xFF, 0xFF, 0xFF}},
        {"both, in id order",
         {{kRtpExtensionAbsoluteSendTime, 3}, {kRtpExtensionTransmissionTimeOffset, 1}},
         5,
         0xABCDEF,
         0,
         {0xBE, 0xDE, 0x00, 0x02, 0x12, 0x00, 0x00, 0x05, 0x32, 0xAB, 0xCD, 0xEF}},
        {"audio level writes nothing", {{kRtpExtensionAudioLevel, 4}}, 0, 0, 0, {}},
        {"behind the CSRCs", {{kRtpExtensionTransmissionTimeOffset, 14}, {kRtpExtensionAudioLevel, 1}}, 7, 0, 1,
         {0x00, 0x00, 0x00, 0x09, 0xBE, 0xDE, 0x00, 0x01, 0xE2, 0x00, 0x00, 0x07}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SenderRig rig(true);
        for (const Registration& r : c.registrations) ASSERT_EQ(0, rig.sender.RegisterRtpHeaderExtension(r.type, r.id));
        ASSERT_EQ(0, rig.sender.SetTransmissionTimeOffset(c.offset));
        ASSERT_EQ(0, rig.sender.SetAbsoluteSendTime(c.send_time));
        const uint32_t csrc = 9;
        // A count of 0 leaves the header without CSRCs; in the last case the single CSRC 9 comes
        // before the extension block.
        ASSERT_EQ(0, rig.sender.SetCSRCs(&csrc, c.csrcs));
        uint8_t header[100];
        const int32_t length = rig.sender.BuildRTPheader(header, 96, false, 1000, 0);
        ASSERT_EQ(static_cast<int32_t>(12 + c.after_fixed.size()), length);
        // The extension bit is expected only when the bytes after the fixed header include more
        // than the 4-byte CSRC entries.
        const bool x = !c.after_fixed.empty() && c.after_fixed.size() != 4u * c.csrcs;
        // 0x80 is RTP version 2, 0x10 the extension bit, and the low bits carry the CSRC count.
        EXPECT_EQ(0x80 | (x ? 0x10 : 0) | c.csrcs, header[0]);
        EXPECT_EQ(c.after_fixed, Bytes(header + 12, header + length));
    }

    SenderRig rig(true);
    // The offset must fit a signed 24-bit field, -0x7FFFFF..0x7FFFFF, so 0x800000 and -0x800000
    // are both refused.
    EXPECT_EQ(-1, rig.sender.SetTransmissionTimeOffset(0x800000));
    EXPECT_EQ(-1, rig.sender.SetTransmissionTimeOffset(-0x800000));
    EXPECT_EQ(0, rig.sender.SetTransmissionTimeOffset(-0x7FFFFF));
    // The absolute send time must fit 24 unsigned bits.
    EXPECT_EQ(-1, rig.sender.SetAbsoluteSendTime(0x1000000));
    EXPECT_EQ(0, rig.sender.SetAbsoluteSendTime(0xFFFFFF));
    // Elements of the two-byte form are written by the media senders, not here.
    EXPECT_EQ(-1, rig.sender.RegisterRtpHeaderExtension(kRtpExtensionCsum, 5));
    // The refused registration leaves no element, so no extension bytes are counted.
    EXPECT_EQ(0, rig.sender.RtpHeaderExtensionTotalLength());
    ASSERT_EQ(0, rig.sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1));
    // One element costs 8 bytes: the 4-byte block header plus one id/length byte and three data
    // bytes.
    EXPECT_EQ(8, rig.sender.RtpHeaderExtensionTotalLength());
    ASSERT_EQ(0, rig.sender.DeregisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset));
    EXPECT_EQ(0, rig.sender.RtpHeaderExtensionTotalLength());
}

// With a forced start timestamp of 500, a provided capture time of 1000 gives RTP timestamp 1500.
// A header without one moves the timestamp up by one to 1501, and capture 160 gives 660. The
// sequence number steps 1000, 1001, 1002 regardless of the timestamp.
TEST(RtpSenderTest, EveryHeaderTakesTheNextSequenceNumber) {
    SenderRig rig(true);
    rig.sender.SetStartTimestamp(500, true);
    uint8_t header[72];
    struct Step {
        bool provided;
        uint32_t capture;
        uint32_t timestamp;
        uint16_t seq;
    } steps[] = {{true, 1000, 1500, 1000}, {false, 0, 1501, 1001}, {true, 160, 660, 1002}};
    for (const Step& s : steps) {
        ASSERT_EQ(12, rig.sender.BuildRTPheader(header, 0, false, s.capture, 0, s.provided, false));
        const Bytes h(header, header + 12);
        EXPECT_EQ(s.seq, sendertest::Seq(h));
        EXPECT_EQ(s.timestamp, sendertest::Ts(h));
        EXPECT_EQ(s.timestamp, rig.sender.Timestamp());
    }
    // IncrementSequenceNumber returns the current value, 1003, and moves on to 1004.
    EXPECT_EQ(1003, rig.sender.IncrementSequenceNumber());
    EXPECT_EQ(1004, rig.sender.SequenceNumber());
    // A negative payload type is refused before a sequence number is taken, so the number stays
    // 1004.
    EXPECT_EQ(-1, rig.sender.BuildRTPheader(header, -1, false, 0, 0));
    EXPECT_EQ(1004, rig.sender.SequenceNumber());
}

TEST(RtpSenderTest, AudioPayloadRegistration) {
    SenderRig rig(true);
    // The first registration stores rate 0, which the cases below compare against.
    ASSERT_EQ(0, rig.sender.RegisterPayload("opus", 111, 48000, 2, 0));
    struct Case {
        const char* name;
        uint32_t frequency;
        uint32_t rate;
        int32_t result;
    } cases[] = {
        {"OPUS", 48000, 64000, 0},   // stored rate 0 takes any, and becomes 64000
        {"opus", 48000, 64000, 0},   // equal rates
        {"opus", 48000, 32000, -1},  // different non-zero rates
        {"opus", 48000, 0, 0},       // the new rate 0 is accepted and stored
        {"opus", 16000, 0, -1},      // another frequency
        {"PCMU", 48000, 0, -1},      // another name under the same type
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, rig.sender.RegisterPayload(c.name, 111, c.frequency, 2, c.rate)) << c.name << c.rate;
    }
    // A missing name is refused.
    EXPECT_EQ(-1, rig.sender.RegisterPayload(nullptr, 112, 8000, 1, 0));
    // Deregistering frees type 111, so a second attempt fails and a different codec can then take
    // the type.
    EXPECT_EQ(0, rig.sender.DeRegisterSendPayload(111));
    EXPECT_EQ(-1, rig.sender.DeRegisterSendPayload(111));
    EXPECT_EQ(0, rig.sender.RegisterPayload("PCMU", 111, 8000, 1, 0));
}

TEST(RtpSenderTest, VideoModuleForwardsToItsVideoSender) {
    VideoFactoryScope factory;
    SenderRig rig(false);
    ASSERT_NE(nullptr, g_video);
    // H264 under 106 with rate 2000; the next line re-registers it under a lowercase name.
    ASSERT_EQ(0, rig.sender.RegisterPayload("H264", 106, 90000, 0, 2000));
    EXPECT_EQ(0, rig.sender.RegisterPayload("h264", 106, 90000, 0, 3000));  // the same name: no new entry
    // Another name under the taken type 106 is refused.
    EXPECT_EQ(-1, rig.sender.RegisterPayload("VP8", 106, 90000, 0, 0));
    ASSERT_EQ(0, rig.sender.RegisterPayload("I420", 96, 90000, 0, 0));
    rig.sender.SetSendingMediaStatus(true);

    const Bytes frame = sendertest::Pattern(300, 1);
    // Payload 106 is the H264 entry, so the fake records kRtpH264Video; 96 (I420) gives
    // kRtpGenericVideo.
    ASSERT_EQ(0, rig.sender.SendOutgoingData(kVideoFrameKey, 106, 9000, 100, frame.data(), 300, nullptr, nullptr));
    ASSERT_EQ(0, rig.sender.SendOutgoingData(kVideoFrameDelta, 96, 12000, 133, frame.data(), 300, nullptr, nullptr));
    ASSERT_EQ(2u, g_video->sent_types.size());
    EXPECT_EQ(kRtpH264Video, g_video->sent_types[0]);
    EXPECT_EQ(kRtpGenericVideo, g_video->sent_types[1]);
    // The send payload type follows the last frame sent, 96.
    EXPECT_EQ(96, rig.sender.SendPayloadType());
    EXPECT_EQ(0u, rig.sender.MaxConfiguredBitrateVideo());
    // Each frame is one packet from the fake's SendVideo.
    EXPECT_EQ(2u, rig.transport.packets.size());
    EXPECT_EQ(90000, rig.sender.SendPayloadFrequency());

    // Audio frames and audio operations are refused on a video module.
    EXPECT_EQ(-1, rig.sender.SendOutgoingData(kAudioFrameSpeech, 96, 0, 0, frame.data(), 10, nullptr, nullptr));
    EXPECT_EQ(-1, rig.sender.SendTelephoneEvent(1, 100, 0));
    EXPECT_EQ(-1, rig.sender.SetAudioLevel(10));
    int8_t key = 0;
    EXPECT_FALSE(rig.sender.SendTelephoneEventActive(&key));
    // 2 comes from the fake's initial setting, showing that the call is forwarded; the set value
    // then reads back.
    EXPECT_EQ(2, rig.sender.SelectiveRetransmissions());
    EXPECT_EQ(0, rig.sender.SetSelectiveRetransmissions(1));
    EXPECT_EQ(1, rig.sender.SelectiveRetransmissions());

    // ProcessBitrate and the rate getters all reach the fake, whose counters and constants are
    // checked here.
    rig.sender.ProcessBitrate();
    EXPECT_EQ(1, g_video->processed);
    EXPECT_EQ(1u, rig.sender.VideoBitrateSent());
    EXPECT_EQ(4u, rig.sender.FecOverheadRateLastSample());

    // An empty frame sends nothing; it fails only when padding would be due.
    EXPECT_EQ(0, rig.sender.SendOutgoingData(kFrameEmpty, 96, 0, 0, nullptr, 0, nullptr, nullptr));
    // Once a target bitrate is set, the empty frame fails, and still no packet reaches the
    // transport.
    rig.sender.SetTargetSendBitrate(500000);
    EXPECT_EQ(-1, rig.sender.SendOutgoingData(kFrameEmpty, 96, 0, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(2u, rig.transport.packets.size());
}

// Without a factory the video module makes its own video sender; these are its starting values.
TEST(RtpSenderTest, AVideoModuleWithoutFactoryBuildsItsOwnVideoSender) {
    SenderRig rig(false);
    EXPECT_EQ(0, rig.sender.RegisterPayload("H264", 106, 90000, 0, 0));
    EXPECT_EQ(2, rig.sender.SelectiveRetransmissions());  // base layer
    EXPECT_EQ(nullptr, rig.sender.CodecInformationVideo());
    EXPECT_EQ(0u, rig.sender.VideoBitrateSent());
}

TEST(RtpSenderTest, FramesAreCheckedBeforeSending) {
    // Captures trace output so the refusal messages below can be counted.
    tracetest::TraceCapture trace;
    SenderRig rig(true);
    ASSERT_EQ(0, rig.sender.RegisterPayload("PCMU", 0, 8000, 1, 0));
    const Bytes frame = sendertest::Pattern(160, 0);
    // Media sending off: dropped quietly.
    EXPECT_EQ(0, rig.sender.SendOutgoingData(kAudioFrameSpeech, 0, 0, 0, frame.data(), 160, nullptr, nullptr));
    rig.sender.SetSendingMediaStatus(true);
    struct Case {
        FrameType type;
        int8_t pt;
        int32_t result;
    } cases[] = {
        {kAudioFrameSpeech, 8, -1},  // not registered
        {kAudioFrameSpeech, -1, -1},
        {kVideoFrameKey, 0, -1},     // a video frame on an audio module
        {kAudioFrameNonSpeech, 0, 0},
        {kAudioFrameSpeech, 0, 0},
    };
    // Only the two audio frames with registered type 0 are accepted; unknown types and a video
    // frame on an audio module return -1.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, rig.sender.SendOutgoingData(c.type, c.pt, 0, 0, frame.data(), 160, nullptr, nullptr))
            << c.type << " " << static_cast<int>(c.pt);
    }
    // The two accepted frames are the only packets on the transport.
    EXPECT_EQ(2u, rig.transport.packets.size());
    // Each unknown type gives one line of its own and one from SendOutgoingData; the video-frame
    // refusal adds neither.
    EXPECT_EQ(1, trace.CountEndingWith("\tpayloadType:8 not registered"));
    EXPECT_EQ(1, trace.CountEndingWith("\tinvalid payload_type (-1)"));
    EXPECT_EQ(2, trace.CountEndingWith("SendOutgoingData invalid argument failed to find payload_type:8") +
                     trace.CountEndingWith("SendOutgoingData invalid argument failed to find payload_type:-1"));
}

TEST(RtpSenderTest, RtcpPacketsQueueOnlyWhileMediaIsSent) {
    SenderRig rig(true);
    uint8_t rtcp[300];
    memset(rtcp, 0x80, sizeof(rtcp));
    // Reads the queued packets under the list's lock and returns the second byte of each, which
    // the loop below uses as a mark.
    auto queued = [&rig]() {
        rig.sender.EnterCritsectionRtcpListQuor();
        std::vector<uint8_t> marks;
        for (const RtcpPacket* p : *rig.sender.GetRtcpPacketListQuor()) marks.push_back(p->data[1]);
        rig.sender.LeaveCritsectionRtcpListQuor();
        return marks;
    };
    // With media sending off the packet is accepted with result 0 and nothing is queued.
    EXPECT_EQ(0, rig.sender.SendRTCPByRtpQuor(rtcp, 52));
    EXPECT_TRUE(queued().empty());
    rig.sender.SetSendingMediaStatus(true);
    for (uint8_t i = 1; i <= 21; ++i) {
        rtcp[1] = i;
        // An accepted packet returns its length.
        ASSERT_EQ(52, rig.sender.SendRTCPByRtpQuor(rtcp, 52));
    }
    // The 21st found 20 waiting: they went at once, the newest stays.
    EXPECT_EQ(std::vector<uint8_t>{21}, queued());
    // Lengths above 255 or below zero are refused; exactly 255 is accepted and joins the queue
    // beside packet 21.
    EXPECT_EQ(-1, rig.sender.SendRTCPByRtpQuor(rtcp, 256));
    EXPECT_EQ(-1, rig.sender.SendRTCPByRtpQuor(rtcp, -4));
    EXPECT_EQ(255, rig.sender.SendRTCPByRtpQuor(rtcp, 255));
    EXPECT_EQ(2u, queued().size());
}

TEST(RtpSenderTest, StreamIdentityOverSendingPeriods) {
    SenderRig rig(true);  // SSRC and sequence number set from outside
    uint8_t header[72];
    // Building one header takes a sequence number, so the number read after stopping is one past
    // kSeq.
    rig.sender.BuildRTPheader(header, 0, false, 0, 0);
    // Stopping the send keeps an SSRC and sequence number that were set from outside, and
    // GenerateNewSSRC returns 0 without changing the SSRC.
    rig.sender.SetSendingStatus(false);
    EXPECT_EQ(sendertest::kSsrc, rig.sender.SSRC());
    EXPECT_EQ(sendertest::kSeq + 1, rig.sender.SequenceNumber());
    EXPECT_EQ(0u, rig.sender.GenerateNewSSRC());

    sendertest::SeededSsrcs ssrcs(11);
    SimulatedClock clock(sendertest::kStartUs);
    std::unique_ptr<RandomSource> random(RandomSource::CreateSeeded(11));
    // A sender with its own random source picks the SSRC and the starting sequence number itself.
    RTPSender free_sender(1, true, &clock, nullptr, nullptr, nullptr, random.get());
    const uint32_t first = free_sender.SSRC();
    const uint16_t first_seq = free_sender.SequenceNumber();
    // The starting sequence number lies in the lower half of the 16-bit range.
    EXPECT_LT(first_seq, 0x8000);
    // Stopping this sender replaces its SSRC with a different, non-zero value.
    free_sender.SetSendingStatus(false);
    EXPECT_NE(first, free_sender.SSRC());
    EXPECT_NE(0u, free_sender.SSRC());
    // GenerateNewSSRC both installs the new value and returns it.
    const uint32_t generated = free_sender.GenerateNewSSRC();
    EXPECT_EQ(generated, free_sender.SSRC());
    free_sender.SetSequenceNumber(77);
    free_sender.SetSendingStatus(false);  // a set sequence number stays
    EXPECT_EQ(77, free_sender.SequenceNumber());

    // CSRCs.
    const uint32_t csrcs[2] = {5, 6};
    ASSERT_EQ(0, free_sender.SetCSRCs(csrcs, 2));
    uint32_t out[kRtpCsrcSize];
    // CSRCs copies the stored list into out and returns its count; a null output is refused.
    EXPECT_EQ(2, free_sender.CSRCs(out));
    EXPECT_EQ(6u, out[1]);
    EXPECT_EQ(-1, free_sender.CSRCs(nullptr));
}

TEST(RtpSenderTest, StartTimestampIsTheTimeInRtpUnits) {
    SenderRig audio(true);
    ASSERT_EQ(0, audio.sender.RegisterPayload("G722", 9, 16000, 1, 0));
    audio.sender.SetStartTimestamp(0, false);  // forced in the rig: stays
    audio.sender.SetSendingStatus(true);
    EXPECT_EQ(0u, audio.sender.StartTimestamp());

    sendertest::SeededSsrcs ssrcs(3);
    SimulatedClock clock(sendertest::kStartUs);
    // The clock does not move, so the start timestamp can be compared with the current time in RTP
    // units: 16000 for G722 audio and 90000 for video.
    for (const bool is_audio : {true, false}) {
        RTPSender sender(1, is_audio, &clock, nullptr, nullptr, nullptr, nullptr);
        if (is_audio) {
            ASSERT_EQ(0, sender.RegisterPayload("G722", 9, 16000, 1, 0));
        }
        sender.SetSendingStatus(true);
        EXPECT_EQ(ModuleRTPUtility::GetCurrentRTP(&clock, is_audio ? 16000 : 90000), sender.StartTimestamp());
        // Any audio rate is accepted.
        if (is_audio) {
            // Registering opus and starting again recomputes the start timestamp at 48000.
            ASSERT_EQ(0, sender.RegisterPayload("opus", 111, 48000, 2, 0));
            sender.SetSendingStatus(true);
            EXPECT_EQ(ModuleRTPUtility::GetCurrentRTP(&clock, 48000), sender.StartTimestamp());
        }
    }
}

class SendToNetworkTest : public ::testing::Test {
protected:
    // Stores up to 16 packets for retransmission, so resends can be checked.
    SendToNetworkTest() : rig_(false) { rig_.sender.SetStorePacketsStatus(true, 16, 16); }

    // Builds a 12-byte header plus payload and passes the payload size and header length, with
    // capture time 100.
    int32_t SendMedia(uint16_t seq, size_t payload, StorageType storage = kAllowRetransmission) {
        Bytes p = MediaPacket(seq, 9000, payload);
        return rig_.sender.SendToNetwork(p.data(), static_cast<int>(payload), 12, 100, storage,
                                         PacedSender::kNormalPriority);
    }

    SenderRig rig_;
};

TEST_F(SendToNetworkTest, CountsAndStoresWhatItSends) {
    ASSERT_EQ(0, SendMedia(1, 100));
    ASSERT_EQ(0, SendMedia(2, 50, kDontStore));
    // Both packets count, whatever their storage, and Bytes sums payloads: 100 + 50 = 150.
    EXPECT_EQ(2u, rig_.sender.Packets());
    EXPECT_EQ(150u, rig_.sender.Bytes());
    rig_.sender.ResetDataCounters();
    EXPECT_EQ(0u, rig_.sender.Packets());
    EXPECT_EQ(0u, rig_.sender.Bytes());
    // Packet 1 was stored and resends whole, 100 + 12 = 112 bytes. Packet 2 was not stored and
    // returns 0.
    EXPECT_EQ(112, rig_.sender.ReSendPacket(1));
    EXPECT_EQ(0, rig_.sender.ReSendPacket(2));
    // The resend counts one packet but no payload bytes.
    EXPECT_EQ(1u, rig_.sender.Packets());
    EXPECT_EQ(0u, rig_.sender.Bytes());

    // Refused before anything reaches the transport: not RTP, longer than the history's
    // slots, longer than any packet of this stack.
    const int calls = rig_.transport.calls;
    Bytes junk(20, 0);
    // Eight zero bytes carry no RTP version, so they are refused.
    EXPECT_EQ(-1, rig_.sender.SendToNetwork(junk.data(), 8, 12, 0, kAllowRetransmission,
                                            PacedSender::kNormalPriority));
    // A 1261-byte payload makes a 1273-byte packet, one over 1272.
    EXPECT_EQ(-1, SendMedia(3, 1272 - 12 + 1));
    EXPECT_EQ(-1, SendMedia(4, 1300));
    EXPECT_EQ(calls, rig_.transport.calls);
}

TEST_F(SendToNetworkTest, EveryPacketAsRtxCopyFirst) {
    // kRtxAll sends an RTX copy of each packet stored for retransmission, on SSRC 0xFFFFFFFF.
    rig_.sender.SetRTXStatus(kRtxAll, true, 0xFFFFFFFF);
    ASSERT_EQ(0, SendMedia(7, 100));
    // The copy goes out before the media packet, which is unchanged.
    ASSERT_EQ(2u, rig_.transport.packets.size());
    const Bytes rtx = rig_.transport.packets[0];
    const Bytes media = rig_.transport.packets[1];
    EXPECT_EQ(MediaPacket(7, 9000, 100), media);
    // The copy is 120 bytes, 8 more than the 112-byte media packet, and 0x90 sets the extension
    // bit on version 2.
    ASSERT_EQ(120u, rtx.size());
    EXPECT_EQ(0x90, rtx[0]);
    EXPECT_EQ(Bytes({0x10, 0x00, 0x00, 0x01, 100, 2}), Bytes(rtx.begin() + 12, rtx.begin() + 18));
    // Both count: 2 packets of 100 payload bytes each.
    EXPECT_EQ(2u, rig_.sender.Packets());
    EXPECT_EQ(200u, rig_.sender.Bytes());

    // Packets that are not stored for retransmission get no copy.
    ASSERT_EQ(0, SendMedia(8, 100, kDontRetransmit));
    EXPECT_EQ(3u, rig_.transport.packets.size());

    // When the copy cannot be sent, the media packet is never offered.
    rig_.transport.fail_when = sendertest::FailAll;
    const int calls = rig_.transport.calls;
    EXPECT_EQ(-1, SendMedia(9, 100));
    // Only one transport call is made: the failed copy. The media packet is not offered after it.
    EXPECT_EQ(calls + 1, rig_.transport.calls);
    RtxMode mode = kRtxOff;
    uint32_t ssrc = 0;
    int pt = 0;
    // RTXStatus reports the mode and SSRC set above and the payload type set here.
    rig_.sender.SetRtxPayloadType(98);
    rig_.sender.RTXStatus(&mode, &ssrc, &pt);
    EXPECT_EQ(kRtxAll, mode);
    EXPECT_EQ(0xFFFFFFFFu, ssrc);
    EXPECT_EQ(98, pt);
}

TEST(RtpSenderTransportTest, WithoutATransportEverySendFails) {
    tracetest::TraceCapture trace;
    sendertest::SeededSsrcs ssrcs(2);
    SimulatedClock clock(sendertest::kStartUs);
    // No transport is given, so the send fails and leaves a trace line.
    RTPSender sender(1, true, &clock, nullptr, nullptr, nullptr, nullptr);
    Bytes p = MediaPacket(1, 0, 20);
    EXPECT_EQ(-1, sender.SendToNetwork(p.data(), 20, 12, 0, kAllowRetransmission, PacedSender::kHighPriority));
    EXPECT_EQ(1, trace.CountEndingWith("Transport failed to send packet"));
}

TEST(RtpSenderPacerTest, KeptPacketsGoOutLaterWithFreshTimeElements) {
    // The pacer records each offer and, while keep is set, holds the packet back so the sender
    // waits for TimeToSendPacket.
    sendertest::KeepingPacer pacer;
    SenderRig rig(false, nullptr, &pacer);
    rig.sender.SetStorePacketsStatus(true, 16, 16);
    ASSERT_EQ(0, rig.sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1));
    ASSERT_EQ(0, rig.sender.RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2));
    uint8_t buffer[kRtpMaxPacketLength];
    const int64_t capture_ms = rig.clock.TimeInMilliseconds();
    const int32_t header = rig.sender.BuildRTPheader(buffer, 96, true, 9000, capture_ms);
    // 12 fixed bytes plus a 12-byte block: 4 for its header and 4 for each of the two elements.
    ASSERT_EQ(24, header);
    memset(buffer + header, 0x5A, 100);
    ASSERT_EQ(0, rig.sender.SendToNetwork(buffer, 100, header, capture_ms, kAllowRetransmission,
                                          PacedSender::kNormalPriority));
    EXPECT_TRUE(rig.transport.packets.empty());
    ASSERT_EQ(1u, pacer.offers.size());
    EXPECT_EQ(sendertest::kSsrc, pacer.offers[0].ssrc);
    EXPECT_EQ(sendertest::kSeq, pacer.offers[0].sequence_number);
    // The offer carries the payload size, 100, not the packet length.
    EXPECT_EQ(100, pacer.offers[0].bytes);
    EXPECT_EQ(PacedSender::kNormalPriority, pacer.offers[0].priority);

    // 30 ms pass between capture and sending, so the offset below is 30 * 90 = 2700 ticks of the
    // 90 kHz clock.
    rig.clock.AdvanceTimeMilliseconds(30);
    // The pacer hands back the sequence number and capture time, and the sender sends the stored
    // packet with both time elements rewritten.
    ASSERT_TRUE(rig.sender.TimeToSendPacket(sendertest::kSeq, capture_ms));
    ASSERT_EQ(1u, rig.transport.packets.size());
    const Bytes sent = rig.transport.packets[0];
    const int64_t now = rig.clock.TimeInMilliseconds();
    EXPECT_EQ(0x12, sent[16]);
    EXPECT_EQ(30u * 90, ModuleRTPUtility::BufferToUWord24(&sent[17]));
    EXPECT_EQ(0x22, sent[20]);
    // The send time is now in milliseconds turned into seconds with 18 fractional bits, (now <<
    // 18) / 1000, kept to its low 24 bits.
    EXPECT_EQ(static_cast<uint32_t>(((now << 18) / 1000) & 0xFFFFFF), ModuleRTPUtility::BufferToUWord24(&sent[21]));
    // The stored packet carries the rewritten header too.
    pacer.keep = false;
    rig.sender.OnReceivedNACK({{sendertest::kSeq, 1}}, 0);
    ASSERT_EQ(2u, rig.transport.packets.size());
    EXPECT_EQ(sent, rig.transport.packets[1]);
    // An unknown sequence number returns false.
    EXPECT_FALSE(rig.sender.TimeToSendPacket(4242, capture_ms));
}

TEST(RtpSenderPacerTest, PacketsWithoutTimeElementsGoOutUnchanged) {
    tracetest::TraceCapture trace;
    SenderRig rig(false);
    rig.sender.SetStorePacketsStatus(true, 16, 16);
    // No time elements are registered, so pacing leaves the packet as it was and each rewrite
    // leaves one trace line.
    Bytes p = MediaPacket(5, 0, 40);
    ASSERT_EQ(0, rig.sender.SendToNetwork(p.data(), 40, 12, 0, kAllowRetransmission, PacedSender::kLowPriority));
    ASSERT_TRUE(rig.sender.TimeToSendPacket(5, 0));
    EXPECT_EQ(p, rig.transport.packets.back());
    EXPECT_EQ(1, trace.CountEndingWith("Failed to update transmission time offset, no id."));
    EXPECT_EQ(1, trace.CountEndingWith("Failed to update absolute send time, no id."));
}

// Requests over 224 bytes give 224; smaller ones are written as asked. The padding bit (0x20) is
// set only when something is written, and the last padding byte holds the count: 7 bytes end with
// 7.
TEST(RtpSenderPaddingTest, PaddingPacketShape) {
    SenderRig rig(false);
    struct Case {
        int32_t bytes;
        int32_t result;
    } cases[] = {{300, 224}, {224, 224}, {7, 7}, {2, 2}, {0, 0}};
    for (const Case& c : cases) {
        uint8_t packet[kRtpMaxPacketLength] = {0x80};
        EXPECT_EQ(c.result, rig.sender.BuildPaddingPacket(packet, 12, c.bytes));
        EXPECT_EQ(c.result != 0, (packet[0] & 0x20) != 0);
        if (c.result > 0) {
            EXPECT_EQ(c.result, packet[12 + c.result - 1]);
        }
    }
    // With media sending off SendPadData reports the full 100. Once media is on, it and
    // TimeToSendPadding return 0 here.
    EXPECT_EQ(100, rig.sender.SendPadData(100));
    rig.sender.SetSendingMediaStatus(true);
    EXPECT_EQ(0, rig.sender.SendPadData(100));
    EXPECT_EQ(0, rig.sender.TimeToSendPadding(100));
}

}  // namespace
}  // namespace webrtc
