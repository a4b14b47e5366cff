// The checksum element writer and the packet checksum.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "webrtc/modules/rtp_rtcp/source/rtp_csum_ext_hdr.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_header_extension.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {
namespace {

typedef std::vector<uint8_t> Bytes;

TEST(RtpCsumExtHdrTest, BuildWritesTheElement) {
    struct Case {
        uint16_t payload_csum;
        uint8_t start_code;
        Bytes element;
        uint16_t returned;
        uint16_t csum_offset;
    };
    // Each element starts with id 102 and a length byte counting the bytes after those two, so 13
    // for the 15-byte element; then a leading 1, the payload checksum item (1, length 2, value)
    // when that checksum is nonzero, the start-code item (2, length 1, value) followed by one zero
    // byte when the start code is nonzero, and last the packet checksum item (3, length 2) with
    // its value still zero.
    const Case cases[] = {
        {0x1234, 4, {102, 13, 1, 1, 2, 0x12, 0x34, 2, 1, 4, 0, 3, 2, 0, 0}, 15, 29},
        {0, 0, {102, 5, 1, 3, 2, 0, 0}, 7, 21},
        {0, 3, {102, 9, 1, 2, 1, 3, 0, 3, 2, 0, 0}, 11, 25},
        {0xBEEF, 0, {102, 9, 1, 1, 2, 0xBE, 0xEF, 3, 2, 0, 0}, 11, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload_csum << "/" << int(c.start_code));
        uint8_t buf[64];
        memset(buf, 0xEE, sizeof(buf));
        RTPCsumExtHdr csum;
        // Reset takes the buffer and the offset at which the element is written, and returns 1
        // here.
        EXPECT_EQ(1, csum.Reset(buf, 16));
        // Build returns the element's size in bytes.
        EXPECT_EQ(c.returned, csum.Build(c.payload_csum, c.start_code, 0));
        EXPECT_EQ(c.element, Bytes(buf + 16, buf + 16 + c.element.size()));
        // The byte just past the element keeps its 0xEE fill, so Build writes nothing beyond the
        // size it returns.
        EXPECT_EQ(0xEE, buf[16 + c.element.size()]);
        // The offset is where the packet checksum value starts, counted from the buffer start: 16
        // + 15 - 2 = 29 for the first case.
        EXPECT_EQ(c.csum_offset, csum.csumOffset());
    }
}

TEST(RtpCsumExtHdrTest, ModbusCheckValue) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x4B37 is the standard CRC-16/MODBUS check value over the nine ASCII digits, starting from
    // 0xFFFF.
    EXPECT_EQ(0x4B37, RTPCsumExtHdr::CsumCrc16(0xFFFF, digits, 9));
    uint16_t crc = 0xFFFF;
    // Feeding the bytes one at a time through Crc16Byte must give the same result as the bulk
    // call.
    for (uint8_t d : digits) crc = RTPCsumExtHdr::Crc16Byte(crc, d);
    EXPECT_EQ(0x4B37, crc);
    // A zero length returns the starting value unchanged.
    EXPECT_EQ(0xFFFF, RTPCsumExtHdr::CsumCrc16(0xFFFF, digits, 0));

    // Calc over the digits with the checksum offset after them: the digits are untouched.
    uint8_t buf[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xAA, 0xBB, 0xCC};
    RTPCsumExtHdr csum;
    csum.setCsumOffset(9);
    // The offset of 9 plus the two value bytes passes the 9-byte length, so Calc only returns the
    // CRC of the digits and writes nothing.
    EXPECT_EQ(0x4B37, csum.Calc(buf, 9));
    EXPECT_EQ(0xAA, buf[9]);  // outside the 9 bytes: not written
    EXPECT_EQ(0, memcmp(buf, digits, 9));
}

TEST(RtpCsumExtHdrTest, ChecksumPositionIsRangeChecked) {
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RTPCsumExtHdr csum;
    csum.setCsumOffset(7);  // one byte of the value would lie past the data
    const int32_t result = csum.Calc(buf, 8);
    // When the value does not fit, the result is the plain CRC of all 8 bytes, the two at the
    // offset counted as they stand.
    EXPECT_EQ(RTPCsumExtHdr::CsumCrc16(0xFFFF, buf, 8), result);
    EXPECT_EQ(8, buf[7]);
    csum.setCsumOffset(6);
    csum.Calc(buf, 8);
    EXPECT_NE(8, buf[7]);  // inside: written
    // A null buffer or a negative length gives -1 instead of a CRC.
    EXPECT_EQ(-1, csum.Calc(nullptr, 8));
    EXPECT_EQ(-1, csum.Calc(buf, -1));
}

// A packet as the senders build it: element 102 in a two-byte block, then payload.
class ProtectedPacket : public ::testing::Test {
protected:
    // Builds a 12-byte fixed header, where 0x90 is version 2 with the extension bit, payload type
    // 96 and sequence low byte 7, then makes room for a 4-byte block header and 16 bytes of
    // elements.
    void SetUp() override {
        packet_.assign(12, 0);
        packet_[0] = 0x90;
        packet_[1] = 96;
        packet_[3] = 7;
        packet_.resize(12 + 4 + 16, 0);
        RTPCsumExtHdr writer;
        // Offset 16 places the element right after the fixed header and the block header, so its
        // value lands at 29.
        writer.Reset(packet_.data(), 16);
        const uint16_t written = writer.Build(0x1234, 4, 0);
        ASSERT_EQ(15, written);
        // 0x1000 marks the two-byte element form; the length at byte 15 counts 32-bit words, and 4
        // words hold the 15-byte element and one byte of padding.
        packet_[12] = 0x10;
        packet_[13] = 0x00;
        packet_[15] = 4;  // 16 bytes of elements and padding
        for (int i = 0; i < 40; ++i) packet_.push_back(static_cast<uint8_t>(i * 7));
        // Calc runs over the whole finished packet, payload included, and writes the value at
        // offset 29, which ReceiverAcceptsTheIntactPacket reads back.
        sent_csum_ = writer.Calc(packet_.data(), static_cast<int32_t>(packet_.size()));
        ASSERT_GE(sent_csum_, 0);
    }

    // The receiver's check: parse, point at the value, recompute, compare.
    bool Verify(Bytes packet) {
        // The packet is taken by value because Calc writes the value into the buffer it checks.
        RtpHeaderExtensionMap map;
        map.Register(kRtpExtensionCsum, kCsumExtId);
        RTPHeader header;
        if (!ModuleRTPUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(header, &map)) return false;
        if (!header.extension.csum.hasPktCsum) return false;
        RTPCsumExtHdr check;
        check.setCsumOffset(header.extension.csum.pktCsumOffset);
        // The offset comes from the parser and the result is compared with the value the packet
        // carried, so a changed byte outside the value must either break the parse or change the
        // CRC.
        return check.Calc(packet.data(), static_cast<int32_t>(packet.size())) == header.extension.csum.pktCsum;
    }

    Bytes packet_;
    int32_t sent_csum_ = -1;
};

TEST_F(ProtectedPacket, ReceiverAcceptsTheIntactPacket) {
    EXPECT_TRUE(Verify(packet_));
    EXPECT_EQ(sent_csum_, ModuleRTPUtility::BufferToUWord16(packet_.data() + 29));
}

TEST_F(ProtectedPacket, AnyChangedByteFailsTheCheck) {
    for (size_t i = 0; i < packet_.size(); ++i) {
        if (i == 29 || i == 30) continue;  // the checksum value itself
        SCOPED_TRACE(i);
        Bytes changed = packet_;
        // Flipping the lowest bit of each byte in turn covers the fixed header, the block header
        // and the element as well as the payload; every one must make Verify return false, whether
        // through the parse, a missing item or the CRC.
        changed[i] ^= 0x01;
        EXPECT_FALSE(Verify(changed));
    }
}

}  // namespace
}  // namespace webrtc
