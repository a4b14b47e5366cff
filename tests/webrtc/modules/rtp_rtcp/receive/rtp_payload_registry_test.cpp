/*
 * Exercises the receive-side payload registry through a small rig that builds it with an audio or
 * a video strategy and wraps registration and lookup. Each test calls RegisterReceivePayload,
 * ReceivePayloadType, DeRegisterReceivePayload or ReportMediaPayloadType and then reads the stored
 * entries back. The expectations fix which payload types are refused, and when an entry is moved,
 * updated or kept. They also fix how video codec types follow from names, and how the remembered
 * RED and last-received types change. Trace output is captured in each case where a refusal must
 * log exactly one line.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_payload_registry.h"

namespace webrtc {
namespace {

// Each rig owns one registry whose strategy is picked by the audio flag; the first constructor
// argument is 0 in every rig.
struct RegistryRig {
    explicit RegistryRig(bool audio) : registry(0, RTPPayloadStrategy::CreateStrategy(audio)) {}
    int32_t Register(const char* name, int8_t pt, uint32_t frequency = 90000, uint8_t channels = 0,
                     uint32_t rate = 0) {
        // created is cleared before every call, so after Register it reflects only that call; a
        // RED registration, for one, leaves it false.
        created = false;
        return registry.RegisterReceivePayload(name, pt, frequency, channels, rate, &created);
    }
    // A lookup result of 0 means the type is present; the found pointer itself is discarded.
    bool Has(int8_t pt) {
        ModuleRTPUtility::Payload* payload = nullptr;
        return registry.PayloadTypeToPayload(static_cast<uint8_t>(pt), payload) == 0;
    }
    // Callers only ask for types they expect to be registered, because the pointer filled by the
    // lookup is dereferenced as it comes back.
    const ModuleRTPUtility::Payload& Get(int8_t pt) {
        ModuleRTPUtility::Payload* payload = nullptr;
        registry.PayloadTypeToPayload(static_cast<uint8_t>(pt), payload);
        return *payload;
    }
    RTPPayloadRegistry registry;
    bool created = false;
};

TEST(RtpPayloadRegistryTest, PayloadTypesThatLookLikeRtcpAreRefused) {
    struct Case {
        int8_t pt;
        int32_t expected;
    };
    // Types 64, 72, 75 and 79 must fail with -1. Their neighbours 63, 65, 71 and 80 must succeed,
    // as must the ends 0 and 127. Each case gets a fresh rig, so no earlier registration
    // interferes.
    const Case cases[] = {{64, -1}, {72, -1}, {75, -1}, {79, -1}, {0, 0}, {63, 0}, {65, 0}, {71, 0}, {80, 0}, {127, 0}};
    for (const Case& c : cases) {
        RegistryRig rig(false);
        tracetest::TraceCapture trace;
        EXPECT_EQ(c.expected, rig.Register("VP8", c.pt)) << static_cast<int>(c.pt);
        // A refused type must leave no entry behind.
        EXPECT_EQ(c.expected == 0, rig.Has(c.pt));
        if (c.expected != 0) {
            // std::to_string receives the int8_t promoted to int and prints the number, so for 72
            // the expected line ends with payloadtype:72.
            EXPECT_EQ(1, trace.CountEndingWith("RegisterReceivePayload invalid payloadtype:" + std::to_string(c.pt)));
        }
    }
}

TEST(RtpPayloadRegistryTest, AnAudioCodecMovedToAnotherTypeLeavesItsOldType) {
    RegistryRig rig(true);
    ASSERT_EQ(0, rig.Register("opus", 120, 16000, 1, 0));
    // A first registration of a name creates a new entry.
    EXPECT_TRUE(rig.created);
    // Same name in another case, with the same 16000 Hz and one channel. The name match ignores
    // case, so the codec moves from 120 to 111 and the entry takes the newly given spelling.
    ASSERT_EQ(0, rig.Register("OPUS", 111, 16000, 1, 0));
    EXPECT_FALSE(rig.Has(120));
    EXPECT_TRUE(rig.Has(111));
    EXPECT_STREQ("OPUS", rig.Get(111).name);
    // Another frequency is another codec: both stay.
    ASSERT_EQ(0, rig.Register("opus", 112, 48000, 1, 0));
    EXPECT_TRUE(rig.Has(111));
    EXPECT_TRUE(rig.Has(112));
}

TEST(RtpPayloadRegistryTest, RegisteringAgainUnderTheSameTypeUpdatesTheRate) {
    struct Case {
        uint32_t stored_rate;
        uint32_t new_rate;
        uint32_t frequency;
        int32_t expected;
        uint32_t rate_after;
    };
    // Each row re-registers ISAC at 111. A stored or new rate of 0 lets the new rate replace the
    // old (0 to 32000, 32000 to 0), and equal rates pass. Different non-zero rates are refused and
    // keep 32000, and a frequency change from 16000 to 8000 is refused.
    const Case cases[] = {
        {0, 32000, 16000, 0, 32000},       {32000, 0, 16000, 0, 0},         {32000, 32000, 16000, 0, 32000},
        {32000, 64000, 16000, -1, 32000},  {0, 0, 8000, -1, 0},
    };
    for (const Case& c : cases) {
        RegistryRig rig(true);
        ASSERT_EQ(0, rig.Register("ISAC", 111, 16000, 1, c.stored_rate));
        rig.registry.set_last_received_payload_type(111);
        // Marks 111 as both the last received and the last media type, so the checks below can see
        // that updating the entry resets neither.
        rig.registry.ReportMediaPayloadType(111);
        tracetest::TraceCapture trace;
        EXPECT_EQ(c.expected, rig.Register("isac", 111, c.frequency, 1, c.new_rate));
        // No row, accepted or refused, reports a new entry: re-registering under the same type
        // works on the existing one.
        EXPECT_FALSE(rig.created);
        EXPECT_EQ(c.rate_after, rig.Get(111).typeSpecific.Audio.rate);
        // Updating an entry is no change of the payload types that arrived.
        EXPECT_EQ(111, rig.registry.last_received_payload_type());
        EXPECT_EQ(111, rig.registry.last_received_media_payload_type());
        if (c.expected != 0) {
            EXPECT_EQ(1, trace.CountEndingWith("RegisterReceivePayload invalid argument payload_type:111 already registered"));
        }
    }
}

TEST(RtpPayloadRegistryTest, VideoCodecsMayShareANameAndGetTheirTypeFromIt) {
    struct Case {
        const char* name;
        int8_t pt;
        RtpVideoCodecTypes type;
    };
    // Names map to codec types regardless of case. H264-SVC also maps to H264, while the shorter
    // H26 and unknown names such as I420 and MP4V fall back to generic video.
    const Case cases[] = {
        {"H264", 106, kRtpH264Video},    {"h264", 107, kRtpH264Video},   {"H264-SVC", 108, kRtpH264Video},
        {"vp8", 100, kRtpVp8Video},      {"H265", 98, kRtpH265Video},     {"I420", 99, kRtpGenericVideo},
        {"ulpfec", 126, kRtpFecVideo},   {"MP4V", 101, kRtpGenericVideo}, {"H26", 102, kRtpGenericVideo},
    };
    // One rig serves all rows: H264 and h264 can both be stored because each row uses its own
    // payload type.
    RegistryRig rig(false);
    for (const Case& c : cases) {
        ASSERT_EQ(0, rig.Register(c.name, c.pt, 90000, 0, 5000)) << c.name;
        EXPECT_TRUE(rig.created);
    }
    for (const Case& c : cases) {
        const ModuleRTPUtility::Payload& p = rig.Get(c.pt);
        EXPECT_FALSE(p.audio);
        EXPECT_EQ(c.type, p.typeSpecific.Video.videoCodecType) << c.name;
        // The rate argument of a video registration is stored as maxRate.
        EXPECT_EQ(5000u, p.typeSpecific.Video.maxRate);
    }
}

TEST(RtpPayloadRegistryTest, RedIsRememberedWithoutANewPayloadReport) {
    RegistryRig rig(true);
    // Set to 0 first, so the -1 checked below shows that registering RED clears the last received
    // type.
    rig.registry.set_last_received_payload_type(0);
    ASSERT_EQ(0, rig.Register("RED", 127, 8000, 1, 0));
    // RED reports no created entry, yet its entry is stored, and it is stored as non-audio even in
    // an audio registry.
    EXPECT_FALSE(rig.created);
    EXPECT_EQ(127, rig.registry.red_payload_type());
    EXPECT_FALSE(rig.Get(127).audio);
    EXPECT_EQ(-1, rig.registry.last_received_payload_type());
    // red moving to another type leaves the old one; the remembered type is the new one.
    ASSERT_EQ(0, rig.Register("red", 100, 8000, 1, 0));
    EXPECT_FALSE(rig.Has(127));
    EXPECT_EQ(100, rig.registry.red_payload_type());
}

TEST(RtpPayloadRegistryTest, ReceivePayloadTypeMatchesNameClockChannelsAndRate) {
    RegistryRig rig(true);
    ASSERT_EQ(0, rig.Register("G722", 9, 16000, 1, 64000));
    ASSERT_EQ(0, rig.Register("G7221", 121, 16000, 1, 32000));
    struct Case {
        const char* name;
        uint32_t frequency;
        uint8_t channels;
        uint32_t rate;
        int32_t expected;
        int8_t pt;
    };
    // A query rate of 0 matches any stored rate, so it finds G722 stored at 64000. A non-zero
    // rate, the frequency, the channel count and the name must all match; the name comparison
    // ignores only case, so G72 finds nothing.
    const Case cases[] = {
        {"g722", 16000, 1, 0, 0, 9},       {"G722", 16000, 1, 64000, 0, 9}, {"G722", 16000, 1, 48000, -1, 0},
        {"G722", 8000, 1, 0, -1, 0},       {"G722", 16000, 2, 0, -1, 0},    {"G72", 16000, 1, 0, -1, 0},
        {"G7221", 16000, 1, 32000, 0, 121},
    };
    for (const Case& c : cases) {
        int8_t pt = 0;
        EXPECT_EQ(c.expected, rig.registry.ReceivePayloadType(c.name, c.frequency, c.channels, c.rate, &pt)) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(c.pt, pt);
        }
    }
    // Without an output pointer the lookup fails, even though G722 is registered.
    EXPECT_EQ(-1, rig.registry.ReceivePayloadType("G722", 16000, 1, 0, nullptr));

    RegistryRig video(false);
    ASSERT_EQ(0, video.Register("H264", 106, 90000, 0, 3000));
    int8_t pt = 0;
    // For video the frequency, channel and rate arguments are not compared; the name alone
    // decides.
    EXPECT_EQ(0, video.registry.ReceivePayloadType("h264", 1, 7, 99, &pt));
    EXPECT_EQ(106, pt);
}

TEST(RtpPayloadRegistryTest, DeregisteringAnUnknownTypeFailsAndChangesNothing) {
    RegistryRig rig(false);
    ASSERT_EQ(0, rig.Register("H264", 106));
    ASSERT_EQ(0, rig.Register("RED", 127));
    tracetest::TraceCapture trace;
    // 105 was never registered, so the call fails, logs once and leaves 106 in place.
    EXPECT_EQ(-1, rig.registry.DeRegisterReceivePayload(105));
    EXPECT_EQ(1, trace.CountEndingWith("DeRegisterReceivePayload failed to find payload_type:105"));
    EXPECT_TRUE(rig.Has(106));
    EXPECT_EQ(0, rig.registry.DeRegisterReceivePayload(127));
    EXPECT_FALSE(rig.Has(127));
    // Removing the RED entry still leaves the remembered RED type at 127.
    EXPECT_EQ(127, rig.registry.red_payload_type());
}

TEST(RtpPayloadRegistryTest, ReportMediaPayloadTypeTellsWhetherTheTypeIsUnchanged) {
    RegistryRig rig(false);
    // Returns true only when the type equals the previously reported media type. The first report
    // on a new rig and any change both return false.
    EXPECT_FALSE(rig.registry.ReportMediaPayloadType(96));
    EXPECT_TRUE(rig.registry.ReportMediaPayloadType(96));
    EXPECT_FALSE(rig.registry.ReportMediaPayloadType(97));
    // After a reset the last media type reads -1, so 97 counts as a change again.
    rig.registry.ResetLastReceivedPayloadTypes();
    EXPECT_EQ(-1, rig.registry.last_received_media_payload_type());
    EXPECT_FALSE(rig.registry.ReportMediaPayloadType(97));
}

}  // namespace
}  // namespace webrtc
