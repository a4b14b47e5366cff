// The legacy retransmission request both ways: the NACK lists the RTCP sender turns into
// 40-byte SDES packets, the packets the parser turns back into generic NACK items, and
// the round trip from a NACK list to the sequence numbers the receiver reports.
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/rtcp/rtcp_test_support.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace webrtc {
namespace {

using namespace RTCPUtility;
using rtcptest::Bytes;
using rtcptest::PacketWriter;
using rtcptest::ParseAll;
using rtcptest::Types;

const uint32_t kOwnSsrc = 0x1234;
const uint32_t kRemoteSsrc = 0x5678;

// Fields of one request item; the defaults form the request that the parser turns into NACK items:
// item type 7, item length 30, request type 0, one number counted from start, and only bit 0 of
// the 96-bit mask set. Bit b stands for number start + b and sits in word b / 32 at position b %
// 32.
struct Rsq {
    uint8_t type = 7;
    uint8_t length = 30;
    uint8_t rsqType = 0;
    uint8_t packNum = 1;
    uint16_t start = 0;
    uint32_t mask[3] = {1, 0, 0};
};

Bytes MakeRsq(const Rsq& r, size_t extraBytes = 0) {
    PacketWriter w;
    w.Begin(1, kPtSdes).U32(kRemoteSsrc);
    w.U8(r.type).U8(r.length).U16(0).U32(0x7F000001).U16(5004).U8(r.rsqType).U8(r.packNum).U16(r.start).U16(0);
    w.U32(0).U32(r.mask[0]).U32(r.mask[1]).U32(r.mask[2]).Zeros(extraBytes).End();
    return w.bytes();
}

// The NACK items a packet gives, as (PacketID, BitMask) pairs.
std::vector<std::pair<uint16_t, uint16_t>> NackItems(const Bytes& packet, bool* converted = nullptr) {
    std::vector<std::pair<uint16_t, uint16_t>> items;
    for (const rtcptest::ParsedItem& item : ParseAll(packet)) {
        // Keeps the flag of the last NACK header seen, and only when the caller asks for it.
        if (item.type == kRtcpRtpfbNackCode && converted) *converted = item.packet.NACK.isQuorAdaptorRtx;
        if (item.type == kRtcpRtpfbNackItemCode) {
            items.emplace_back(item.packet.NACKItem.PacketID, item.packet.NACKItem.BitMask);
        }
    }
    return items;
}

// Traces for the table: "count 18" at 1000 has bits 0, 16 and 17. Bit 0 gives PacketID 1000. Bit
// 16 is 1016, which is bit 15 of that item's BitMask, so 0x8000. Bit 17 is 1017, past the 16
// numbers one item covers, so it opens a new item. "wraps": 65530 plus 8 is 2, and offset 8 is
// BitMask bit 7, so 0x0080. A request is dropped when bit 0 is clear, when the count is 0 or above
// 96, or when a count below 96 leaves bit count-1 clear.
TEST(RsqParseTest, ConvertsRequestsIntoNackItems) {
    typedef std::vector<std::pair<uint16_t, uint16_t>> Items;
    auto rsq = [](uint8_t packNum, uint16_t start, std::initializer_list<int> bits) {
        Rsq r;
        r.packNum = packNum;
        r.start = start;
        r.mask[0] = 0;
        // Bit 0 of the default mask is cleared first, so only the listed bits are set. For
        // example, bit 33 sets bit 1 of mask[1].
        for (int bit : bits) r.mask[bit / 32] |= 1u << (bit % 32);
        return r;
    };
    struct Case {
        const char* name;
        Rsq request;
        Items items;
    } cases[] = {
        {"one number", rsq(1, 500, {0}), {{500, 0}}},
        {"count 18, bits 0 16 17", rsq(18, 1000, {0, 16, 17}), {{1000, 0x8000}, {1017, 0}}},
        {"count 20, last bit clear", rsq(20, 1000, {0, 16, 17}), {}},
        {"bit 0 clear", rsq(2, 1000, {1}), {}},
        {"wraps", rsq(9, 65530, {0, 8}), {{65530, 0x0080}}},
        {"whole window", rsq(96, 10, {0, 1, 95}), {{10, 0x0001}, {105, 0}}},
        {"count 96 needs no last bit", rsq(96, 10, {0, 33}), {{10, 0}, {43, 0}}},
        {"count 97", rsq(97, 10, {0}), {}},
        {"count 0", rsq(0, 10, {0}), {}},
        {"every bit of 96", rsq(96, 0, {}), {}},
    };
    // Every one of 96 bits: six items of 17 numbers cover them.
    Rsq all = rsq(96, 0, {});
    // rsq() cannot set all 96 bits from a list, so the last case is filled in here. Items of 17
    // numbers start at 0, 17 and so on up to 85. The last one covers offsets 86 to 95, which is
    // ten bits, so 0x03FF.
    all.mask[0] = all.mask[1] = all.mask[2] = 0xFFFFFFFF;
    cases[9].request = all;
    cases[9].items = {{0, 0xFFFF}, {17, 0xFFFF}, {34, 0xFFFF}, {51, 0xFFFF}, {68, 0xFFFF}, {85, 0x03FF}};

    for (const Case& c : cases) {
        bool converted = false;
        EXPECT_EQ(c.items, NackItems(MakeRsq(c.request), &converted)) << c.name;
        // For rejected requests the flag is not checked, because there may be no NACK header to
        // read it from.
        if (!c.items.empty()) {
            EXPECT_TRUE(converted) << c.name;
        }
    }
}

// Each of these breaks one rule of the item: length 29 instead of 30, request type 1, trailing
// bytes, or item type 1. Each must yield only the SDES entry and no NACK.
TEST(RsqParseTest, OtherItemsAreReadAsPlainSdes) {
    Rsq wrongLength;
    wrongLength.length = 29;
    Rsq wrongType;
    wrongType.rsqType = 1;
    Rsq cname;
    cname.type = 1;  // a CNAME running to the block end
    struct Case {
        const char* name;
        Bytes packet;
    } cases[] = {
        {"item length 29", MakeRsq(wrongLength)},
        {"request type 1", MakeRsq(wrongType)},
        {"bytes after the item", MakeRsq(Rsq(), 4)},
        {"type 1", MakeRsq(cname)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::vector<RTCPPacketTypes>{kRtcpSdesCode}, Types(ParseAll(c.packet))) << c.name;
    }
}

TEST(RsqParseTest, TheReceivedBufferIsLeftAlone) {
    Rsq r;
    r.packNum = 40;
    r.start = 300;
    // Bits 0, 16 and 17 in word 0 and bit 39 in word 1, with count 40, so the last bit, 39, is
    // set. The numbers are 300, 316 (BitMask 0x8000), 317, and 339 as its own item.
    r.mask[0] = 0x00030001;
    r.mask[1] = 0x80;
    const Bytes packet = MakeRsq(r);
    const Bytes copy = packet;
    const auto items = NackItems(packet);
    EXPECT_EQ((std::vector<std::pair<uint16_t, uint16_t>>{{300, 0x8000}, {317, 0}, {339, 0}}), items);
    EXPECT_EQ(copy, packet);
}

TEST(RsqParseTest, GenericNackAfterARequestIsNotMarked) {
    Bytes packet = MakeRsq(Rsq());
    // A generic RTPFB NACK with sender SSRC 1, media SSRC 2, PacketID 9 and BLP 0 follows the
    // request in the same buffer.
    const Bytes nack = PacketWriter().Begin(1, kPtRtpfb).U32(1).U32(2).U16(9).U16(0).End().bytes();
    packet.insert(packet.end(), nack.begin(), nack.end());
    std::vector<bool> marks;
    for (const auto& item : ParseAll(packet)) {
        if (item.type == kRtcpRtpfbNackCode) marks.push_back(item.packet.NACK.isQuorAdaptorRtx);
    }
    // Only the NACK converted from the request carries the mark; the generic one after it does not
    // inherit it.
    EXPECT_EQ((std::vector<bool>{true, false}), marks);
}

TEST(RsqParseTest, WithoutLegacyModeTheItemIsSkipped) {
    // The setting is switched back on right after the parse, before the check, so it does not stay
    // off for the tests that follow.
    RtpAdaptorQuorEnable(false);
    const auto types = Types(ParseAll(MakeRsq(Rsq())));
    RtpAdaptorQuorEnable(true);
    EXPECT_EQ(std::vector<RTCPPacketTypes>{kRtcpSdesCode}, types);
}

class RsqSendTest : public ::testing::Test {
protected:
    // The module sends as kOwnSsrc toward kRemoteSsrc in compound mode. The transport keeps every
    // packet so that SendNack can return them.
    RsqSendTest() : clock_(1000000), module_(&clock_, false) {
        module_.SetSSRC(kOwnSsrc);
        module_.SetRemoteSSRC(kRemoteSsrc);
        module_.sender.RegisterSendTransport(&transport_);
        module_.sender.SetRTCPStatus(kRtcpCompound);
    }
    std::vector<rtcptest::CapturingTransport::Sent> SendNack(const std::vector<uint16_t>& list) {
        // Fails the test unless SendRTCP returns 0. It returns the packets captured since the last
        // Take.
        EXPECT_EQ(0, module_.sender.SendRTCP(kRtcpNack, static_cast<int32_t>(list.size()), list.data()));
        return transport_.Take();
    }
    SimulatedClock clock_;
    rtcptest::TestModule module_;
    rtcptest::CapturingTransport transport_;
};

// A window opens at the first unsent number and takes later numbers up to 95 ahead, with wrap.
// Example: 100 to 195 spans 96, so 196 opens a second window of count 1. A number before the
// window start, like 40 after 60, ends the window. Each window is one 40-byte packet. Count is
// last minus first plus 1; for 50 and 60 that is 11, with bits 0 and 10.
TEST_F(RsqSendTest, OneRequestPerWindow) {
    struct Request {
        uint16_t first;
        uint8_t count;
        std::vector<int> bits;
    };
    struct Case {
        const char* name;
        std::vector<uint16_t> list;
        std::vector<Request> requests;
    } cases[] = {
        {"two windows", {100, 101, 195, 196}, {{100, 96, {0, 1, 95}}, {196, 1, {0}}}},
        {"wrapping", {65530, 2}, {{65530, 9, {0, 8}}}},
        {"single", {7}, {{7, 1, {0}}}},
        {"earlier number ends the window", {50, 60, 40}, {{50, 11, {0, 10}}, {40, 1, {0}}}},
    };
    for (const Case& c : cases) {
        const auto sent = SendNack(c.list);
        ASSERT_EQ(c.requests.size(), sent.size()) << c.name;
        for (size_t i = 0; i < sent.size(); ++i) {
            const Bytes& p = sent[i].data;
            ASSERT_EQ(40u, p.size()) << c.name;
            EXPECT_TRUE(sent[i].withFlags);
            EXPECT_EQ(2u, sent[i].flags);
            // Bytes 0 to 11 match MakeRsq's layout for the defaults, except that the chunk carries
            // kOwnSsrc.
            EXPECT_EQ(0, memcmp(p.data(), "\x81\xCA\x00\x09\x00\x00\x12\x34\x07\x1E\x00\x00", 12)) << c.name;
            EXPECT_EQ(0, p[18]) << c.name;  // request by sequence number
            EXPECT_EQ(c.requests[i].count, p[19]) << c.name;
            EXPECT_EQ(c.requests[i].first, (p[20] << 8) | p[21]) << c.name;
            uint32_t mask[3] = {0, 0, 0};
            for (int bit : c.requests[i].bits) mask[bit / 32] |= 1u << (bit % 32);
            for (int w = 0; w < 3; ++w) {
                // Mask words are big-endian at bytes 28 to 39.
                const uint32_t word = (p[28 + 4 * w] << 24) | (p[29 + 4 * w] << 16) | (p[30 + 4 * w] << 8) |
                                      p[31 + 4 * w];
                EXPECT_EQ(mask[w], word) << c.name << " word " << w;
            }
        }
    }
    // The four lists produced 2 + 1 + 1 + 2 = 6 packets, so the count follows request packets, not
    // SendRTCP calls.
    EXPECT_EQ(6u, module_.sender.NackCount());
}

TEST_F(RsqSendTest, RequestNamesTheRetransmissionAddress) {
    // The address and port set here appear big-endian at bytes 12 to 17.
    module_.sender.SetRtxReceiverAddrQuor(0x7F000001, 5004);
    const auto sent = SendNack({1});
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0, memcmp(sent[0].data.data() + 12, "\x7F\x00\x00\x01\x13\x8C", 6));
}

TEST_F(RsqSendTest, NackWithoutTransportStillSucceeds) {
    module_.sender.RegisterSendTransport(nullptr);
    const uint16_t list[] = {1, 2};
    // With no transport, the call still returns 0. The list {1, 2} fits one window, so the count
    // rises by one.
    EXPECT_EQ(0, module_.sender.SendRTCP(kRtcpNack, 2, list));
    EXPECT_EQ(1u, module_.sender.NackCount());
}

// Lists of every shape go through sender, parser and receiver and come out whole.
TEST_F(RsqSendTest, RoundTripThroughTheReceiver) {
    // The peer mirrors the SSRCs, so the chunk SSRC kOwnSsrc is its remote SSRC.
    rtcptest::TestModule peer(&clock_, false);
    peer.SetSSRC(kRemoteSsrc);
    peer.SetRemoteSSRC(kOwnSsrc);
    peer.SetSending(true);

    // A fixed seed keeps the random lists the same on every run.
    std::unique_ptr<RandomSource> random(RandomSource::CreateSeeded(13));
    // The fixed lists cover a single number, a window boundary at 95 and 96, wrap past 65535, and
    // two full windows of count 96.
    std::vector<std::vector<uint16_t>> lists = {{5}, {100, 101, 195, 196}, {65530, 65535, 0, 2, 90}, {0, 95, 96, 191}};
    for (int n = 0; n < 20; ++n) {
        std::set<uint16_t> numbers;
        const uint16_t base = static_cast<uint16_t>(random->Rand32());
        const uint32_t count = 1 + random->RandBelow(120);
        // Numbers lie up to 399 past base, so a list can need several windows. The set drops
        // duplicates.
        for (uint32_t i = 0; i < count; ++i) numbers.insert(static_cast<uint16_t>(base + random->RandBelow(400)));
        std::vector<uint16_t> list;
        // Sorted from base on, as the jitter buffer lists them.
        for (uint16_t offset = 0; offset < 400; ++offset) {
            if (numbers.count(static_cast<uint16_t>(base + offset))) list.push_back(static_cast<uint16_t>(base + offset));
        }
        lists.push_back(list);
    }
    for (const auto& list : lists) {
        peer.nacked.clear();
        for (const auto& packet : SendNack(list)) ASSERT_EQ(0, peer.Receive(packet.data));
        // Both sides are sorted, so only the set of numbers must match, not the order of arrival.
        std::vector<uint16_t> expected = list;
        std::sort(expected.begin(), expected.end());
        std::vector<uint16_t> got = peer.nacked;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(expected, got);
    }
}

}  // namespace
}  // namespace webrtc
