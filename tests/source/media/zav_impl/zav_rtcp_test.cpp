// Legacy RTCP: a sender and a receiver exchange RTP, reports and a retransmission
// request; report contents and limits; the private statistics exchange; malformed
// compounds; an independent dissector's view of what we send.
#include "source/media/zav_impl/zav_rtcp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "source/media/zav_impl/zav_codes.h"
#include "tests/source/media/zav_impl/zav_session.h"
#include "tests/support/pcap_support.h"
#include "tests/support/test_support.h"

using namespace zav;
using zavtest::Be32;
using zavtest::FakeTicks;
using zavtest::Rsq;
using zavtest::SeqOf;
using zavtest::Session;

namespace {

constexpr u32 kSender = 0x1111AAAA;
constexpr u32 kReceiver = 0x2222BBBB;
const TAddr kFrom{0x0100007F, 5004};

// Hands bytes to a receive entry in a heap buffer of exactly their size.
void DeliverRtp(Session& to, const std::vector<u8>& bytes, BOOL32 fec = FALSE) {
    // The exact-size allocation makes any read past the packet's end fall outside the buffer.
    std::unique_ptr<u8[]> buf(new u8[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), buf.get());
    to.rtp.DealData(buf.get(), static_cast<s32>(bytes.size()), kFrom, fec);
}
void DeliverRtcp(Session& to, const std::vector<u8>& bytes) {
    // An empty compound still gets a one-byte allocation, but DealData is told the length is 0.
    std::unique_ptr<u8[]> buf(new u8[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), buf.get());
    to.rtcp.DealData(buf.get(), static_cast<s32>(bytes.size()), kFrom);
}

// One RTCP packet found in a compound. `count` is the low five bits of the first byte and `type`
// is the packet type byte.
struct Part {
    u8 count;
    u8 type;
    size_t offset;  // within the compound
    size_t size;
};

// The packets of a compound, by their length fields.
std::vector<Part> Parts(const std::vector<u8>& c) {
    // Walks the compound by length fields, each packet being (length+1)*4 bytes, so length 9 gives
    // 40. A trailing piece shorter than a word or an overrun ends the walk, and the EXPECT then
    // fails.
    std::vector<Part> parts;
    size_t pos = 0;
    while (pos + 4 <= c.size()) {
        const size_t size = (static_cast<size_t>(c[pos + 2] << 8 | c[pos + 3]) + 1) * 4;
        parts.push_back(Part{static_cast<u8>(c[pos] & 0x1F), c[pos + 1], pos, size});
        pos += size;
    }
    EXPECT_EQ(pos, c.size());
    return parts;
}

// A 16-byte RTP packet of payload type 96 with a 4-byte payload. That size is why three of them
// count as 48 bytes in the statistics test.
std::vector<u8> RtpFrom(u32 ssrc, u16 seq, u32 ts = 0) {
    std::vector<u8> b = {0x80, 96, static_cast<u8>(seq >> 8), static_cast<u8>(seq),
                         static_cast<u8>(ts >> 24), static_cast<u8>(ts >> 16), static_cast<u8>(ts >> 8), static_cast<u8>(ts),
                         static_cast<u8>(ssrc >> 24), static_cast<u8>(ssrc >> 16), static_cast<u8>(ssrc >> 8),
                         static_cast<u8>(ssrc), 1, 2, 3, 4};
    return b;
}

// Appends `v` big-endian.
void Put32(std::vector<u8>& b, u32 v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// An RTCP header word and SSRC.
std::vector<u8> Head(u8 count, u8 type, u16 length, u32 ssrc) {
    // The RTCP length is in 32-bit words minus one, so Head(0, RTCP_RR, 1, x) alone is a complete
    // 8-byte packet.
    std::vector<u8> b = {static_cast<u8>(0x80 | count), type, static_cast<u8>(length >> 8), static_cast<u8>(length)};
    Put32(b, ssrc);
    return b;
}

}  // namespace

TEST(ZavRtcp, SenderAndReceiverExchangeAndRetransmit) {
    FakeTicks ticks;
    Session snd(kSender, true);
    Session rcv(kReceiver, false);
    // Lets the sender keep what it sends, so a later retransmission request can be answered from
    // it.
    ASSERT_EQ(snd.rtp.ResetRSFlag(100, TRUE), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(snd.Send(100, 3000u * i, true, static_cast<u8>(i)), 0);
    const auto sent = snd.chain.take();
    ASSERT_EQ(sent.size(), 10u);
    for (const auto& p : sent) {
        ticks.Advance(33);
        // Each packet arrives 33 ticks after the previous one.
        if (SeqOf(p.bytes) != 4) DeliverRtp(rcv, p.bytes);  // packet 4 is lost
    }
    ASSERT_EQ(rcv.received.size(), 9u);
    EXPECT_EQ(rcv.received[3].pack.m_wSequence, 3);
    EXPECT_EQ(rcv.received[4].pack.m_wSequence, 5);

    // The receiver asks for packet 4; the sender's RTCP answers from its loop buffer.
    auto rsq = Rsq(0, 1, 4, 0, 1);
    ASSERT_EQ(rcv.rtcp.SendRSQ(rsq), 0);
    auto request = rcv.chain.take();
    ASSERT_EQ(request.size(), 1u);
    // 40 bytes is the SDES request: an 8-byte header plus a 32-byte item, as RequestBytesOnTheWire
    // spells out.
    EXPECT_EQ(request[0].bytes.size(), 40u);
    EXPECT_EQ(request[0].flags, 34u);
    DeliverRtcp(snd, request[0].bytes);
    auto resent = snd.chain.take();
    ASSERT_EQ(resent.size(), 1u);
    // The answer must be the original packet 4, byte for byte.
    EXPECT_EQ(resent[0].bytes, sent[4].bytes);
    DeliverRtp(rcv, resent[0].bytes);
    ASSERT_EQ(rcv.received.size(), 10u);
    // The resent packet's payload must be byte i = 4+i. The vector of zeros is overwritten by
    // `want` before the comparison.
    EXPECT_EQ(rcv.received.back().payload, std::vector<u8>(rcv.received.back().payload.size(), 0) = [&] {
        std::vector<u8> want(100);
        for (size_t i = 0; i < 100; ++i) want[i] = static_cast<u8>(4 + i);
        return want;
    }());

    // Sender report to the receiver, then the receiver's report with its block.
    ticks.Advance(1000);
    // 1000 ticks on, the sender's timer emits one compound: SR, SDES with CNAME, and a 20-byte
    // SDES carrying the tool item.
    ASSERT_EQ(snd.rtcp.DealTimer(), 0);
    auto sr = snd.chain.take();
    ASSERT_EQ(sr.size(), 1u);
    const auto& c = sr[0].bytes;
    auto parts = Parts(c);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].type, RTCP_SR);
    EXPECT_EQ(parts[0].count, 0);
    EXPECT_EQ(Be32(&c[4]), kSender);
    EXPECT_EQ(Be32(&c[20]), 10u);     // packets (the resend is not counted)
    EXPECT_EQ(Be32(&c[24]), 1120u);   // octets
    EXPECT_EQ(Be32(&c[16]), 27000u);  // RTP timestamp of the last packet
    EXPECT_EQ(parts[1].type, RTCP_SDES);
    EXPECT_EQ(c[parts[1].offset + 8], RTCP_SDES_CNAME);
    EXPECT_EQ(parts[2].type, RTCP_SDES);
    EXPECT_EQ(parts[2].size, 20u);
    EXPECT_EQ(Be32(&c[parts[2].offset + 10]), kRtcpToolMagic);
    // Middle 32 bits of the SR's NTP time in bytes 8–15. Shifting the seconds left 16 in u32 drops
    // their top half, and the fraction contributes its top half.
    const u32 srMiddle = (Be32(&c[8]) << 16) + (Be32(&c[12]) >> 16);
    DeliverRtcp(rcv, c);

    ticks.Advance(250);
    ASSERT_EQ(rcv.rtcp.DealTimer(), 0);
    auto rr = rcv.chain.take();
    ASSERT_EQ(rr.size(), 1u);
    const auto& r = rr[0].bytes;
    parts = Parts(r);
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(parts[0].type, RTCP_RR);
    ASSERT_EQ(parts[0].count, 1);
    EXPECT_EQ(Be32(&r[8]), kSender);
    // Probation ends at the third packet (base 2): 8 expected. The late 4 is an outlier of
    // the statistics anchor (a step back of more than 256 in its arithmetic), so 7 counted.
    EXPECT_EQ(r[12], 1 * 256 / 8);
    // Cumulative lost is 1, from 8 expected and 7 counted. The fraction byte above is 256/8 = 32.
    EXPECT_EQ(Be32(&r[12]) & 0xFFFFFF, 1u);
    EXPECT_EQ(Be32(&r[16]), 9u);  // extended highest sequence number
    EXPECT_EQ(Be32(&r[24]), srMiddle);  // LSR
    // DLSR is 250 ticks, or about 16384 in 1/65536 s. The rate below counts 10 received packets,
    // including the resend, at 112+28 = 140 bytes each, so 1400/5 = 280.
    EXPECT_NEAR(Be32(&r[28]), 250.0 * 65536 / 1000, 1.0) << "DLSR in 1/65536 s";
    // The receive rate: bytes of the RTP packets + 28 each, over 5 seconds.
    EXPECT_EQ(Be32(&r[parts[2].offset + 14]), (10u * 140u) / 5u);
    // Feeding the receiver report back to the sender must not count as a bad packet on either
    // side.
    DeliverRtcp(snd, r);  // the sender takes the report in without complaint
    EXPECT_EQ(snd.rtcp.GetBadPackNum(), 0u);
    EXPECT_EQ(rcv.rtcp.GetBadPackNum(), 0u);
}

// A session that sent RTP since its last report sends an SR, otherwise an RR, with flags 2 in both
// cases.
TEST(ZavRtcp, SrAndRrAlternate) {
    FakeTicks ticks;
    Session s(kSender, true);
    struct Row {
        int packets;
        u8 type;
    } rows[] = {{1, RTCP_SR}, {0, RTCP_RR}, {3, RTCP_SR}, {0, RTCP_RR}};
    for (const Row& row : rows) {
        for (int i = 0; i < row.packets; ++i) s.Send(10, 1);
        // Drops the RTP packets so the next take holds only the report.
        s.chain.take();
        ASSERT_EQ(s.rtcp.DealTimer(), 0);
        auto report = s.chain.take();
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].bytes[1], row.type);
        EXPECT_EQ(report[0].flags, 2u);
    }
    // An RTCP object that was never created refuses the timer, and Create refuses SSRC 0.
    CZavRtcp unbound;
    EXPECT_EQ(unbound.DealTimer(), ERROR_SND_NOCREATE);
    EXPECT_EQ(unbound.Create(0), ERROR_SSRC_ZERO);
}

TEST(ZavRtcp, ThirtyOneBlocksThenTheRest) {
    FakeTicks ticks;
    Session rcv(kReceiver, false);
    // One packet from a source only creates its record: no block for it yet.
    DeliverRtp(rcv, RtpFrom(0x9000, 1));
    // The one-packet source shows as a report count of 0.
    ASSERT_EQ(rcv.rtcp.DealTimer(), 0);
    EXPECT_EQ(rcv.chain.take()[0].bytes[0] & 0x1F, 0);
    // Two packets each make 40 sources reportable.
    for (u32 src = 1; src <= 40; ++src) {
        DeliverRtp(rcv, RtpFrom(0x9000 + src, 1));
        DeliverRtp(rcv, RtpFrom(0x9000 + src, 2));
    }
    struct Row {
        u8 blocks;
    } rows[] = {{31}, {9}, {0}};
    // 31 is the most a 5-bit count allows. The remaining 9 follow in the next report, and a third
    // report finds no source with new packets.
    for (const Row& row : rows) {
        ASSERT_EQ(rcv.rtcp.DealTimer(), 0);
        auto report = rcv.chain.take();
        ASSERT_EQ(report.size(), 1u);
        auto parts = Parts(report[0].bytes);
        EXPECT_EQ(parts[0].count, row.blocks);
        // Each block is 24 bytes after the 8-byte header and SSRC, so 31 blocks make 752 bytes.
        EXPECT_EQ(parts[0].size, 8u + 24u * row.blocks);
    }
}

TEST(ZavRtcp, FractionAndCumulativeLost) {
    FakeTicks ticks;
    Session rcv(kReceiver, false);
    // 0 creates, 1 and 2 end probation (base 2), then 3 arrives four times.
    for (u16 seq : {0, 1, 2, 3, 3, 3, 3}) DeliverRtp(rcv, RtpFrom(0x4242, seq));
    // Expected is highest 3 minus base 2 plus 1, which is 2.
    ASSERT_EQ(rcv.rtcp.DealTimer(), 0);
    auto r = rcv.chain.take()[0].bytes;
    ASSERT_EQ(r[0] & 0x1F, 1);
    // expected 2, received 5: fraction 0 and -3 in 24-bit two's complement.
    EXPECT_EQ(Be32(&r[12]), 0x00FFFFFDu);
    // Then 4..9 with 5 and 6 lost: 4 of 6 expected arrive in the interval.
    for (u16 seq : {4, 7, 8, 9}) DeliverRtp(rcv, RtpFrom(0x4242, seq));
    // This interval expects 4..9, six packets, and receives four.
    ASSERT_EQ(rcv.rtcp.DealTimer(), 0);
    r = rcv.chain.take()[0].bytes;
    // 2 lost of 6 is 512/6, truncated to 85.
    EXPECT_EQ(r[12], 2 * 256 / 6);
    EXPECT_EQ(Be32(&r[12]) & 0xFFFFFF, 0xFFFFFFu);  // 8 expected - 9 received
}

TEST(ZavRtcp, ByeAfterOwnSsrcOnly) {
    FakeTicks ticks;
    Session rcv(kReceiver, false);
    // An RTP packet carrying our own SSRC counts as a collision.
    DeliverRtp(rcv, RtpFrom(kReceiver, 1));
    EXPECT_EQ(rcv.rtcp.GetCollision(), 1);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(rcv.rtcp.DealTimer(), 0);
        auto c = rcv.chain.take()[0].bytes;
        auto parts = Parts(c);
        if (round == 0) {
            ASSERT_EQ(parts.back().type, RTCP_BYE);
            // The BYE is 8 bytes, header plus one SSRC, and is sent only in the first report after
            // the collision.
            EXPECT_EQ(parts.back().size, 8u);
            EXPECT_EQ(Be32(&c[parts.back().offset + 4]), kReceiver);  // the own SSRC is kept
        } else {
            EXPECT_NE(parts.back().type, RTCP_BYE);
        }
    }
    EXPECT_EQ(rcv.rtcp.GetSSRC(), kReceiver);
    // A report carrying our SSRC is another sighting.
    Session snd(kSender, true);
    DeliverRtcp(snd, Head(0, RTCP_RR, 1, kSender));
    // The RR from kSender to the sending session is the second way a collision is seen.
    EXPECT_EQ(snd.rtcp.GetCollision(), 1);
}

TEST(ZavRtcp, RequestBytesOnTheWire) {
    FakeTicks ticks;
    Session rcv(kReceiver, false);
    auto rsq = Rsq(0, 1, 1000, 0, 1);
    // SendRSQ overwrites type and length, as the wire bytes below show 0x07 and 0x1E.
    rsq.m_byType = 0;  // forced to 7 and 30
    rsq.m_byLength = 0;
    // The port goes in already in network byte order and the address as the settings hold it. The
    // wire bytes show both copied unchanged.
    rsq.m_wRtpPort = htons(5004);
    rsq.m_dwRtpIP = 0x0A00000Au;  // as the requester's settings hold it
    ASSERT_EQ(rcv.rtcp.SendRSQ(rsq), 0);
    auto sent = rcv.chain.take();
    ASSERT_EQ(sent.size(), 1u);
    // Count 1 SDES, length 9 (40 bytes), then kReceiver's SSRC. A 32-byte item follows (type,
    // length 30, data) with no end-of-items octet. Seq 1000 appears as 0x03E8.
    const std::vector<u8> want = {0x81, 0xCA, 0x00, 0x09, 0x22, 0x22, 0xBB, 0xBB, 0x07, 0x1E, 0x00, 0x00, 0x0A, 0x00,
                                  0x00, 0x0A, 0x13, 0x8C, 0x00, 0x01, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    // Flags 34 on a request, against 2 on the periodic reports.
    EXPECT_EQ(sent[0].bytes, want);
    EXPECT_EQ(sent[0].flags, 34u);
    CZavRtcp notCreated;
    // SendRSQ on an RTCP object that was never created fails with ERROR_RTCP_NOCREATE.
    EXPECT_EQ(notCreated.SendRSQ(rsq), ERROR_RTCP_NOCREATE);
}

// The sender answers a request only in the form SendRSQ writes. A wrong item length, a second
// chunk or a shortened packet gets no answer.
TEST(ZavRtcp, RequestAnsweredOnlyInItsExactShape) {
    FakeTicks ticks;
    Session snd(kSender, true);
    ASSERT_EQ(snd.rtp.ResetRSFlag(64, TRUE), 0);
    for (int i = 0; i < 5; ++i) snd.Send(20, 7);
    snd.chain.take();
    Session rcv(kReceiver, false);
    rcv.rtcp.SendRSQ(*std::make_unique<TRtcpSDESRSQ>(Rsq(0, 1, 2, 0, 1)));
    const auto good = rcv.chain.take()[0].bytes;
    struct Row {
        const char* what;
        std::vector<u8> bytes;
        size_t answers;
    } rows[] = {
        {"exact", good, 1},
        {"item length 29", [&] { auto b = good; b[9] = 29; return b; }(), 0},
        {"second chunk", [&] {
             auto b = good;
             // Length 11 means 48 bytes, which the 8 zero bytes appended below make consistent.
             // The count in the first byte becomes 2.
             b[3] = 11;
             b[0] = 0x82;
             for (int i = 0; i < 8; ++i) b.push_back(0);
             return b;
         }(), 0},
        {"SDES cut short", std::vector<u8>(good.begin(), good.begin() + 30), 0},
    };
    // Each row's answers are counted from the sender's chain and then drained.
    for (auto& row : rows) {
        DeliverRtcp(snd, row.bytes);
        EXPECT_EQ(snd.chain.take().size(), row.answers) << row.what;
    }
    // A receiving session does not answer.
    DeliverRtcp(rcv, good);
    // A receiving session ignores requests entirely.
    EXPECT_EQ(rcv.chain.count(), 0u);
}

TEST(ZavRtcp, ToolItemCarriesThePeerRate) {
    FakeTicks ticks;
    Session snd(kSender, true);
    // The RR creates the source record for 0x7777, which the SDES items below are matched against.
    DeliverRtcp(snd, Head(0, RTCP_RR, 1, 0x7777));  // makes the record
    auto tool = [](u32 magic, u32 rate) {
        // 8 header bytes, type and length, 8 item bytes and 2 zero bytes make 20, so the length
        // field is 4.
        auto b = Head(1, RTCP_SDES, 4, 0x7777);
        b.push_back(RTCP_SDES_TOOL);
        b.push_back(8);
        Put32(b, magic);
        Put32(b, rate);
        b.push_back(0);
        b.push_back(0);
        return b;
    };
    // A tool item with another magic value leaves the peer rate at 0.
    DeliverRtcp(snd, tool(112357, 5000));
    EXPECT_EQ(snd.rtp.RsSndFec().GetPeerRcvRate(), 0u);
    // With kRtcpToolMagic, the rate reaches the FEC sender's GetPeerRcvRate.
    DeliverRtcp(snd, tool(kRtcpToolMagic, 5000));
    EXPECT_EQ(snd.rtp.RsSndFec().GetPeerRcvRate(), 5000u);
    // CNAME of a known source is kept, ended with a zero byte.
    auto cname = Head(1, RTCP_SDES, 3, 0x7777);
    // 8 header bytes plus these 8 make 16 bytes, matching length 3. The CNAME item is 5 bytes,
    // followed by a zero terminator.
    for (u8 v : {u8{RTCP_SDES_CNAME}, u8{5}, u8{'h'}, u8{'o'}, u8{'s'}, u8{'t'}, u8{'1'}, u8{0}}) cname.push_back(v);
    DeliverRtcp(snd, cname);
    ASSERT_NE(snd.rtcp.GetRtcpInfo(0x7777), nullptr);
    EXPECT_STREQ(snd.rtcp.GetRtcpInfo(0x7777)->m_tCName.m_szValue, "host1");
    // A BYE frees the record.
    DeliverRtcp(snd, Head(1, RTCP_BYE, 1, 0x7777));
    // A BYE from 0x7777 removes its record, so GetRtcpInfo returns null.
    EXPECT_EQ(snd.rtcp.GetRtcpInfo(0x7777), nullptr);
}

namespace {
// Records the last statistics payload delivered to the sender's callback and how often the
// callback ran.
struct StatisAnswer {
    std::vector<u8> data;
    int calls = 0;
};
// Copies `len` bytes from `buf` and counts the call.
void OnStatis(u8* buf, u32 len, uintptr_t ctx) {
    auto* a = reinterpret_cast<StatisAnswer*>(ctx);
    a->data.assign(buf, buf + len);
    a->calls++;
}
// Stands in for the receiver's counters: 90 packets received and 10 lost.
void RcvFields(TNetRcvField* field, uintptr_t) {
    field->m_dwPackRecvd = 90;
    field->m_dwPhyPackLost = 10;
}
}  // namespace

TEST(ZavRtcp, PrivateStatisticsExchange) {
    FakeTicks ticks;
    Session snd(kSender, true);
    Session rcv(kReceiver, false);
    StatisAnswer answer;
    snd.rtcp.SetRtcpCallback(&OnStatis, reinterpret_cast<uintptr_t>(&answer));
    rcv.rtcp.SetGetNetRcvCallback(&RcvFields, 0);
    for (u16 seq = 0; seq < 3; ++seq) DeliverRtp(rcv, RtpFrom(kSender, seq));  // the requester is known

    // An empty echo gives a 44-byte answer: 8 header bytes, plus item type and length, plus 34
    // item bytes. Three echo bytes give 47, padded to 48.
    struct Row {
        std::vector<u8> echo;
        size_t answerLen;  // bytes on the wire, padded to a word
    } rows[] = {{{}, 44}, {{0xA1, 0xA2, 0xA3}, 48}};
    for (const Row& row : rows) {
        // An empty echo still passes a non-null pointer with length 0, because a null pointer is
        // refused, as the last check shows.
        ASSERT_EQ(snd.rtcp.SendRtcpStatisReq(const_cast<u8*>(row.echo.data() ? row.echo.data() : reinterpret_cast<const u8*>("")),
                                             static_cast<u16>(row.echo.size())),
                  0);
        auto req = snd.chain.take();
        ASSERT_EQ(req.size(), 1u);
        const auto& q = req[0].bytes;
        EXPECT_EQ(q.size() % 4, 0u);
        // The length field counts exactly the bytes sent, padding included.
        EXPECT_EQ((static_cast<size_t>(q[3]) + 1) * 4, q.size());  // the length field is exact
        EXPECT_EQ(q[8], RTCP_SDES_PRIV);
        // The request item holds the echo plus 2 bytes, one of them the request code at byte 11.
        EXPECT_EQ(q[9], row.echo.size() + 2);
        EXPECT_EQ(q[11], RTCP_SDES_PRIV_REQUEST);
        DeliverRtcp(rcv, q);
        auto ans = rcv.chain.take();
        ASSERT_EQ(ans.size(), 1u);
        const auto& a = ans[0].bytes;
        // The answer item is echo+34 bytes, the prefix length echo+33, and the echo is copied back
        // at byte 12 ahead of the statistics.
        EXPECT_EQ(a.size(), row.answerLen);
        EXPECT_EQ((static_cast<size_t>(a[3]) + 1) * 4, a.size());
        EXPECT_EQ(a[9], row.echo.size() + 34);
        EXPECT_EQ(a[10], row.echo.size() + 33);
        EXPECT_EQ(a[11], RTCP_SDES_PRIV_ACK);
        EXPECT_TRUE(std::equal(row.echo.begin(), row.echo.end(), a.begin() + 12));
        // Received 90, then 100 (received plus lost), then 48 bytes from three 16-byte RTP
        // packets.
        const u8* stats = &a[12 + row.echo.size()];
        EXPECT_EQ(Be32(stats), 90u);
        EXPECT_EQ(Be32(stats + 4), 100u);
        EXPECT_EQ(Be32(stats + 8), 48u);  // three 16-byte packets
        // Every byte after the item's end (10 + item length) is zero padding.
        for (size_t i = 10 + a[9]; i < a.size(); ++i) EXPECT_EQ(a[i], 0) << "padding";
        DeliverRtcp(snd, a);
        // The callback gets the echo followed by 32 bytes of statistics, starting with the 90.
        ASSERT_EQ(answer.data.size(), row.echo.size() + 32);
        EXPECT_EQ(Be32(answer.data.data() + row.echo.size()), 90u);
    }
    EXPECT_EQ(answer.calls, 2);
    // A null echo pointer is refused, even with length 0.
    EXPECT_EQ(snd.rtcp.SendRtcpStatisReq(nullptr, 0), ERROR_RTCP_PARAM_NULL);
}

TEST(ZavRtcp, MalformedCompoundsAreDroppedAndCounted) {
    FakeTicks ticks;
    Session snd(kSender, true);
    Session rcv(kReceiver, false);
    // Three packets from kSender make the requester known, so only malformation can stop an
    // answer.
    for (u16 seq = 0; seq < 3; ++seq) DeliverRtp(rcv, RtpFrom(kSender, seq));
    // Builds one SDES private item with the given item length, prefix length and data. Padding
    // brings it to a word, and the length field is set from the final size.
    auto priv = [](u8 itemLen, u8 prefixLen, size_t dataBytes) {
        std::vector<u8> b = Head(1, RTCP_SDES, 0, kSender);
        b.push_back(RTCP_SDES_PRIV);
        b.push_back(itemLen);
        b.push_back(prefixLen);
        b.push_back(RTCP_SDES_PRIV_REQUEST);
        for (size_t i = 0; i < dataBytes; ++i) b.push_back(0xEE);
        while (b.size() % 4) b.push_back(0);
        // Sizes are whole words here, so the length field is words minus one.
        b[3] = static_cast<u8>(b.size() / 4 - 1);
        return b;
    };
    // Each malformed compound must add exactly one bad packet and produce no answer. Input under
    // one header word is dropped without counting.
    struct Row {
        const char* what;
        std::vector<u8> bytes;
        bool counted;
    } rows[] = {
        {"private prefix length 0", priv(2, 0, 0), true},
        {"private prefix past its item", priv(4, 9, 2), true},
        {"private item past the packet", priv(40, 3, 2), true},
        {"length field past the buffer", Head(0, RTCP_RR, 5, 0x33), true},
        {"SR without sender info", Head(0, RTCP_SR, 2, 0x33), true},
        {"SDES chunk past the body", [] {
             auto b = Head(2, RTCP_SDES, 2, 0x33);
             b.push_back(RTCP_SDES_CNAME);
             b.push_back(200);
             b.push_back('x');
             b.push_back(0);
             return b;
         }(), true},
        {"BYE count past the body", Head(5, RTCP_BYE, 1, 0x33), true},
        {"empty", {}, false},
        {"three bytes", {0x80, 0xC9, 0x00}, false},
    };
    for (auto& row : rows) {
        const u32 before = rcv.rtcp.GetBadPackNum();
        DeliverRtcp(rcv, row.bytes);
        EXPECT_EQ(rcv.rtcp.GetBadPackNum() - before, row.counted ? 1u : 0u) << row.what;
        EXPECT_EQ(rcv.chain.take().size(), 0u) << row.what;  // nothing answered
    }
    // Report blocks past the body of an RR to a sending session.
    const u32 before = snd.rtcp.GetBadPackNum();
    // Count 3 needs 8 + 3*24 = 80 bytes, but the length field and the buffer give only 32.
    auto rr = Head(3, RTCP_RR, 7, 0x33);
    rr.resize(32, 0);
    DeliverRtcp(snd, rr);
    EXPECT_EQ(snd.rtcp.GetBadPackNum() - before, 1u);
}

// Checks the reports and the request with tshark. Port 5005 is decoded as RTCP, and the test is
// skipped where tshark is absent.
TEST(ZavRtcp, DissectorSeesWellFormedReports) {
    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark not available";
    FakeTicks ticks;
    Session snd(kSender, true);
    Session rcv(kReceiver, false);
    for (int i = 0; i < 4; ++i) snd.Send(80, 100u * i);
    for (const auto& p : snd.chain.take()) DeliverRtp(rcv, p.bytes);
    DeliverRtp(rcv, RtpFrom(kReceiver, 9));  // a collision: the next report ends with a BYE
    // The receiver's earlier RTP with its own SSRC is a collision, so this report ends with a BYE.
    ASSERT_EQ(snd.rtcp.DealTimer(), 0);
    ASSERT_EQ(rcv.rtcp.DealTimer(), 0);
    auto srCompound = snd.chain.take()[0].bytes;
    auto rrCompound = rcv.chain.take()[0].bytes;
    auto rsq = Rsq(0, 1, 2, 0, 1);
    rcv.rtcp.SendRSQ(rsq);
    auto request = rcv.chain.take()[0].bytes;

    testsupport::TempDir dir;
    const std::string path = dir.file("legacy_rtcp.pcap");
    // Both report compounds go in one capture, from port 5001 to 5005.
    ASSERT_TRUE(testsupport::WritePcap(path, {{5001, 5005, srCompound}, {5001, 5005, rrCompound}}));
    const std::string text = testsupport::RunTshark(path, {"udp.port==5005,rtcp"});
    ASSERT_FALSE(text.empty());
    // None of the known complaint strings may appear anywhere in the dissector's output.
    for (const auto& bad : testsupport::TsharkComplaints()) EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
    EXPECT_NE(text.find("Sender Report"), std::string::npos) << text;
    EXPECT_NE(text.find("Receiver Report"), std::string::npos);
    EXPECT_NE(text.find("Source description"), std::string::npos);
    EXPECT_NE(text.find("Goodbye"), std::string::npos);
    EXPECT_NE(text.find("CNAME"), std::string::npos);

    // The request: an SDES chunk with a 30-byte NOTE item (no end-of-items octet, which
    // the dissector may flag: that is the wire form).
    const std::string rsqPath = dir.file("legacy_rsq.pcap");
    // The request is captured on its own, because its missing end-of-items octet may draw a
    // complaint that the check above would reject.
    ASSERT_TRUE(testsupport::WritePcap(rsqPath, {{5001, 5005, request}}));
    const std::string rsqText = testsupport::RunTshark(rsqPath, {"udp.port==5005,rtcp"});
    EXPECT_NE(rsqText.find("Source description"), std::string::npos) << rsqText;
    EXPECT_NE(rsqText.find("NOTE"), std::string::npos) << rsqText;
    EXPECT_NE(rsqText.find("Length: 30"), std::string::npos) << rsqText;
}
