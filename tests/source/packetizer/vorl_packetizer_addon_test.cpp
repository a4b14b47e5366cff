// The send-path add-ons byte for byte: element 110, the "epid" and "quor" APP packets,
// the extension strip, their length limits and packets they must leave alone.
#include "tests/source/packetizer/pktz_test_env.h"
#include "tests/source/packetizer/security/sec_test_util.h"

namespace {

using pktztest::PacketizerTest;
using sectest::RtpPacket;

// The identifier as the tests expect it on the wire, most significant byte first, so each expected
// block checks byte order as well as content.
const u64 kEpid = 0x0102030405060708ull;
const std::vector<u8> kEpidBytes = {1, 2, 3, 4, 5, 6, 7, 8};

class AddOns : public PacketizerTest {};

// Byte i is i truncated to eight bits, so the pattern repeats every 256 bytes; comparing a tail
// against a fresh Payload(n) shows the payload moved intact behind the inserted bytes.
std::vector<u8> Payload(size_t n) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<u8>(i);
    return v;
}

// A compound that begins with a receiver report of `len` bytes in all.
std::vector<u8> Compound(size_t len, u8 first_type = 201) {
    // The length field is len / 4 - 1 words across bytes 2 and 3, so 32 gives 7 and 1484 gives
    // 370; everything after the four-byte header stays zero.
    std::vector<u8> v(len, 0);
    v[0] = 0x81;
    v[1] = first_type;
    v[2] = static_cast<u8>((len / 4 - 1) >> 8);
    v[3] = static_cast<u8>(len / 4 - 1);
    return v;
}

TEST_F(AddOns, EndpointIdInANewExtension) {
    std::vector<u8> clear = RtpPacket(1, 2, 0, false, 0, Payload(88));  // 100 bytes
    vorl_pkt_t* p = Packet(clear);
    ASSERT_EQ(packetizer_add_epid(p, kEpid, FALSE, 0), VORL_OK);
    std::vector<u8> out = View(p);
    // 100 bytes (a 12-byte header plus 88 payload) grow by a four-byte extension header and a
    // 12-byte element, giving 116.
    ASSERT_EQ(out.size(), 116u);
    EXPECT_EQ(out[0], clear[0] | 0x10);
    // An extension length of 3 words covers the 12-byte element: id 0x6E (110), a length byte, two
    // zero bytes, then the identifier.
    std::vector<u8> block = {0x10, 0x00, 0x00, 0x03, 0x6E, 0x0A, 0x00, 0x00};
    block.insert(block.end(), kEpidBytes.begin(), kEpidBytes.end());
    EXPECT_EQ(std::vector<u8>(out.begin() + 12, out.begin() + 28), block);
    EXPECT_EQ(std::vector<u8>(out.begin() + 28, out.end()), Payload(88));
}

TEST_F(AddOns, EndpointIdAppendedToATwoByteExtension) {
    std::vector<u8> clear = RtpPacket(1, 2, 1, true, 2, Payload(40), 0x1000);
    vorl_pkt_t* p = Packet(clear);
    ASSERT_EQ(packetizer_add_epid(p, kEpid, FALSE, 0), VORL_OK);
    std::vector<u8> out = View(p);
    ASSERT_EQ(out.size(), clear.size() + 12);
    const size_t h = 16;  // one CSRC
    // The existing extension held 2 words; the 12-byte element raises that to 5 and lands right
    // after the old 8 bytes, at h + 12.
    EXPECT_EQ(out[h + 3], 5);
    std::vector<u8> element = {0x6E, 0x0A, 0x00, 0x00};
    element.insert(element.end(), kEpidBytes.begin(), kEpidBytes.end());
    EXPECT_EQ(std::vector<u8>(out.begin() + h + 12, out.begin() + h + 24), element);
    EXPECT_EQ(std::vector<u8>(out.end() - 40, out.end()), Payload(40));
}

TEST_F(AddOns, EndpointIdLimitsAndPacketsLeftAlone) {
    std::vector<u8> other_profile = RtpPacket(1, 2, 0, true, 1, Payload(10), 0xBEDE);
    std::vector<u8> past_end = RtpPacket(1, 2, 0, true, 1, Payload(10), 0x1000);
    past_end[15] = 40;  // 160 bytes of extension in a 30-byte packet
    std::vector<u8> short_packet = {0x80, 96, 0, 1, 0, 0};
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        s32 result;
        size_t size_after;
    };
    // Every size case traces to a 1500-byte ceiling. Without an extension the call adds 16 bytes,
    // so 1484 fits and 1485 would make 1501. With one it adds 12, so 1488 fits and 1489 does not.
    const Case cases[] = {
        {"1484 without extension", RtpPacket(1, 2, 0, false, 0, Payload(1472)), VORL_OK, 1500},
        {"1485 without extension", RtpPacket(1, 2, 0, false, 0, Payload(1473)), VORL_EUNDEF, 1485},
        {"1488 with extension", RtpPacket(1, 2, 0, true, 1, Payload(1468), 0x1000), VORL_OK, 1500},
        {"1489 with extension", RtpPacket(1, 2, 0, true, 1, Payload(1469), 0x1000), VORL_EUNDEF, 1489},
        {"one-byte-form extension", other_profile, VORL_EUNDEF, other_profile.size()},
        {"extension past the end", past_end, VORL_EUNDEF, past_end.size()},
        {"shorter than a header", short_packet, VORL_EUNDEF, short_packet.size()},
    };
    for (const Case& c : cases) {
        vorl_pkt_t* p = Packet(c.bytes);
        EXPECT_EQ(packetizer_add_epid(p, kEpid, FALSE, 0), c.result) << c.name;
        EXPECT_EQ(static_cast<size_t>(p->pkt.len), c.size_after) << c.name;
        // Only refusals are compared byte for byte, to show a failed call leaves the buffer as it
        // was.
        if (c.result != VORL_OK) {
            EXPECT_EQ(View(p), c.bytes) << c.name;
        }
    }
}

TEST_F(AddOns, EpidPacketInFrontOfTheCompound) {
    struct Case {
        size_t len;
        u32 flags;
        s32 result;
        u8 first;
    };
    // The APP packet adds 20 bytes: 1480 + 20 = 1500 is taken and 1484 + 20 = 1504 is refused. The
    // non-compound flag changes only the low bit of the first byte.
    const Case cases[] = {{32, 0, VORL_OK, 0x9F},
                          {32, PKT_FB_NONCOMPOUND, VORL_OK, 0x9E},
                          {1480, 0, VORL_OK, 0x9F},
                          {1484, 0, VORL_EUNDEF, 0}};
    for (const Case& c : cases) {
        std::vector<u8> compound = Compound(c.len);
        vorl_pkt_t* p = Packet(compound);
        p->flags = c.flags;
        ASSERT_EQ(packetizer_add_epid(p, kEpid, TRUE, 0xAABBCCDD), c.result) << c.len;
        std::vector<u8> out = View(p);
        if (c.result != VORL_OK) {
            EXPECT_EQ(out, compound);
            continue;
        }
        ASSERT_EQ(out.size(), c.len + 20);
        // Length 4 means (4 + 1) * 4 = 20 bytes: the header, the call's last argument, the
        // four-character name and the identifier. These are placed before the unchanged compound.
        std::vector<u8> epid = {c.first, 204, 0, 4, 0xAA, 0xBB, 0xCC, 0xDD, 'e', 'p', 'i', 'd'};
        epid.insert(epid.end(), kEpidBytes.begin(), kEpidBytes.end());
        EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 20), epid);
        EXPECT_EQ(std::vector<u8>(out.begin() + 20, out.end()), compound);
    }
}

TEST_F(AddOns, CapabilityEveryFourSecondsOnReceiverReports) {
    vorl_packetizer_t* p = Make(106);
    ASSERT_NE(p, nullptr);
    struct Step {
        const char* name;
        u64 ts_us;
        size_t len;
        u8 first_type;
        s32 result;
    };
    const u64 t0 = 50000000;
    // The limit is four seconds inclusive: 3999999 us is refused and 4000000 us is taken. Refused
    // steps record no time, which is why the receiver report at t0 follows the refused sender
    // report, and why the 1480-byte step passes at the same time as the refused one.
    const Step steps[] = {
        {"sender report", t0, 32, 200, VORL_EUNDEF},
        {"first receiver report", t0, 32, 201, VORL_OK},
        {"3.999999 s later", t0 + 3999999, 32, 201, VORL_EUNDEF},
        {"4 s later", t0 + 4000000, 32, 201, VORL_OK},
        {"too long", t0 + 9000000, 1484, 201, VORL_EUNDEF},
        {"1480 bytes", t0 + 9000000, 1480, 201, VORL_OK},
    };
    for (const Step& s : steps) {
        std::vector<u8> compound = Compound(s.len, s.first_type);
        vorl_pkt_t* packet = Packet(compound);
        packet->pkt.ts = s.ts_us;
        ASSERT_EQ(packetizer_add_capability(p, packet, 0x01020304, CAP_ALFEC_RECV | CAP_ALFEC_DECODE, 0x55), s.result)
            << s.name;
        std::vector<u8> out = View(packet);
        if (s.result != VORL_OK) {
            EXPECT_EQ(out, compound) << s.name;
            continue;
        }
        // Unlike the epid packet, this one is appended after the compound; bytes 4 to 7 carry
        // 0x01020304 and the last byte is 0x55.
        std::vector<u8> quor = {0x9D, 204, 0, 4, 1, 2, 3, 4, 'q', 'u', 'o', 'r', 0xA0, 0, 0, 0, 0, 0, 0, 0x55};
        EXPECT_EQ(std::vector<u8>(out.end() - 20, out.end()), quor) << s.name;
        EXPECT_EQ(p->configs.last_report_capability_ts, s.ts_us);
    }
}

TEST_F(AddOns, StripRemovesTheWholeExtension) {
    // Two CSRCs make a 20-byte header and three extension words add 16 more bytes, so the payload
    // starts at 36. The one-byte 0xBEDE form, which add_epid refuses, is stripped like any other.
    std::vector<u8> clear = RtpPacket(1, 2, 2, true, 3, Payload(30), 0xBEDE);
    vorl_pkt_t* p = Packet(clear);
    ASSERT_EQ(packetizer_strip_rtp_ex(p), VORL_OK);
    std::vector<u8> expected(clear.begin(), clear.begin() + 20);
    expected[0] &= static_cast<u8>(~0x10);
    expected.insert(expected.end(), clear.begin() + 36, clear.end());
    EXPECT_EQ(View(p), expected);
    EXPECT_EQ(packetizer_strip_rtp_ex(p), VORL_OK) << "nothing to strip";
    EXPECT_EQ(View(p), expected);
    std::vector<u8> past_end = RtpPacket(1, 2, 0, true, 1, Payload(4));
    // Fifty words claim 200 bytes of extension in a 24-byte packet.
    past_end[15] = 50;
    vorl_pkt_t* bad = Packet(past_end);
    EXPECT_EQ(packetizer_strip_rtp_ex(bad), VORL_EUNDEF);
    EXPECT_EQ(View(bad), past_end);
    EXPECT_EQ(packetizer_strip_rtp_ex(nullptr), VORL_EPARAM);
}

}  // namespace
