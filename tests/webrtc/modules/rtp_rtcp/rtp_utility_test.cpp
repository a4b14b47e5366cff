// Byte order, NTP conversions and the small payload helpers.
#include <gtest/gtest.h>

#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

using namespace ModuleRTPUtility;

TEST(RtpUtilityTest, BigEndianWritesAndReads) {
    uint8_t buf[8] = {};
    // Values are written most significant byte first and read back the same way.
    AssignUWord16ToBuffer(buf, 0x1234);
    EXPECT_EQ(0x12, buf[0]);
    EXPECT_EQ(0x34, buf[1]);
    EXPECT_EQ(0x1234, BufferToUWord16(buf));
    AssignUWord24ToBuffer(buf, 0xABCDEF);
    EXPECT_EQ(0xAB, buf[0]);
    EXPECT_EQ(0xEF, buf[2]);
    EXPECT_EQ(0xABCDEFu, BufferToUWord24(buf));
    AssignUWord32ToBuffer(buf, 0xDEADBEEF);
    EXPECT_EQ(0xDE, buf[0]);
    EXPECT_EQ(0xEF, buf[3]);
    EXPECT_EQ(0xDEADBEEFu, BufferToUWord32(buf));
    AssignUWord64ToBuffer(buf, 0x0102030405060708ULL);
    EXPECT_EQ(0x01, buf[0]);
    EXPECT_EQ(0x08, buf[7]);
    EXPECT_EQ(0x0102030405060708ULL, BufferToUWord64(buf));
}

TEST(RtpUtilityTest, NtpConversions) {
    // A fraction of 0x80000000 is half a second, which at 90 kHz adds 45000 ticks to 1 s × 90000.
    EXPECT_EQ(90000u + 45000u, ConvertNTPTimeToRTP(1, 0x80000000u, 90000));
    EXPECT_EQ(2u * 8000u, ConvertNTPTimeToRTP(2, 0, 8000));
    // The seconds product wraps modulo 2^32.
    EXPECT_EQ(static_cast<uint32_t>(0xFFFFFFFFull * 90000ull), ConvertNTPTimeToRTP(0xFFFFFFFFu, 0, 90000));
    // A fraction of 0x40000000 is a quarter second, so the result is 2000 ms plus 250.
    EXPECT_EQ(2250u, ConvertNTPTimeToMS(2, 0x40000000u));
    EXPECT_EQ(5000u, ConvertNTPTimeToMS(5, 0));
}

TEST(RtpUtilityTest, CurrentRtpFollowsTheClock) {
    SimulatedClock clock(1500000);  // 1.5 s after 1970
    // 1.5 s after 1970 is NTP second kNtpJan1970 + 1 with half a second left over, which at 8 kHz
    // is 4000 ticks.
    const uint32_t secs = kNtpJan1970 + 1;
    EXPECT_EQ(secs * 8000u + 4000u, GetCurrentRTP(&clock, 8000));
    clock.AdvanceTimeMilliseconds(250);
    // 250 ms later the fraction is 0.75 s, which is 67500 ticks at 90 kHz.
    EXPECT_EQ(secs * 90000u + 67500u, GetCurrentRTP(&clock, 90000));
}

TEST(RtpUtilityTest, PayloadHelpers) {
    RTPHeader header;
    header.headerLength = 20;
    header.paddingLength = 4;
    const uint8_t packet[32] = {};
    EXPECT_EQ(packet + 20, GetPayloadData(header, packet));
    // 32 bytes minus a 20-byte header minus 4 padding bytes leaves 8.
    EXPECT_EQ(8, GetPayloadDataLength(header, 32));
    // 22 - 20 - 4 would be -2, so the result stops at 0.
    EXPECT_EQ(0, GetPayloadDataLength(header, 22));  // never wraps

    // Only the first 4 characters are compared, ignoring case.
    EXPECT_TRUE(StringCompare("H264", "h264x", 4));
    EXPECT_FALSE(StringCompare("H264", "H265", 4));
    EXPECT_EQ(1u, pow2(0));
    EXPECT_EQ(0x80000000u, pow2(31));
    // An expected 2 for an exponent of 33 means the exponent wraps at 32.
    EXPECT_EQ(2u, pow2(33));
}

}  // namespace
}  // namespace webrtc
