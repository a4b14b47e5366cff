// The RTCP receiver on crafted packets: the sending/receiving side rule, RTT from
// DLSR with its average, NACK collection, FIR de-duplication, REMB, the packetizer's APP
// packets, TMMBR/TMMBN between two modules, time-outs and the observer calls.
#include <string.h>

#include <algorithm>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/rtp_rtcp/rtcp/rtcp_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "webrtc/modules/rtp_rtcp/source/rtcp_utility.h"
#include "webrtc/system_wrappers/interface/clock.h"

namespace webrtc {
namespace {

using namespace RTCPUtility;
using rtcptest::Bytes;
using rtcptest::PacketWriter;

// Our own SSRC. The remote side's SSRC is 0x2222, which is 8738 in decimal, the number that
// appears in the trace lines.
const uint32_t kRecvOwnSsrc = 0x1111;
const uint32_t kRecvRemoteSsrc = 0x2222;
// The simulated clock starts 1700000000 whole seconds after its epoch, given in microseconds. The
// arrival-time check adds kNtpJan1970 to this number of seconds.
const int64_t kRecvStartUs = 1700000000LL * 1000000;

// Records every callback in arrival order so that tests can check which observer calls happened
// and with what arguments. A single object serves all three observer roles.
struct Observers : public RtcpIntraFrameObserver, public RtcpBandwidthObserver, public RtcpFeedback {
    void OnReceivedIntraFrameRequest(uint32_t ssrc) override { intra.push_back(ssrc); }
    void OnReceivedSLI(uint32_t ssrc, uint8_t pictureId) override { sli.emplace_back(ssrc, pictureId); }
    void OnReceivedRPSI(uint32_t ssrc, uint64_t pictureId) override { rpsi.emplace_back(ssrc, pictureId); }
    void OnLocalSsrcChanged(uint32_t oldSsrc, uint32_t newSsrc) override { ssrcChanges.emplace_back(oldSsrc, newSsrc); }
    void OnReceivedEstimatedBitrate(const uint32_t ssrc, const uint32_t bitrate) override {
        remb.emplace_back(ssrc, bitrate);
    }
    void OnReceivedRtcpReceiverReport(const uint32_t ssrc, const uint8_t fraction, const uint32_t rtt,
                                      const uint32_t extended, const uint32_t nowMs) override {
        (void)nowMs;
        reports.push_back({ssrc, fraction, rtt, extended});
    }
    void OnApplicationDataReceived(const int32_t, const uint8_t subType, const uint32_t name, const uint16_t length,
                                   const uint8_t* data) override {
        app.push_back({subType, name, Bytes(data, data + length)});
    }
    void OnXRVoIPMetricReceived(const int32_t, const RTCPVoIPMetric* metric) override { voipMos.push_back(metric->MOSLQ); }
    void OnRTCPPacketTimeout(const int32_t) override { ++timeouts; }
    void OnSendReportReceived(const int32_t, const uint32_t ssrc, uint32_t secs, uint32_t, uint32_t ts) override {
        senderReports.push_back({ssrc, secs, ts});
    }
    void OnReceiveReportReceived(const int32_t, const uint32_t ssrc) override { receiverReports.push_back(ssrc); }

    struct Report {
        uint32_t ssrc;
        uint8_t fraction;
        uint32_t rtt;
        uint32_t extended;
    };
    struct App {
        uint8_t subType;
        uint32_t name;
        Bytes data;
    };
    std::vector<uint32_t> intra;
    std::vector<std::pair<uint32_t, uint8_t>> sli;
    std::vector<std::pair<uint32_t, uint64_t>> rpsi;
    std::vector<std::pair<uint32_t, uint32_t>> ssrcChanges;
    std::vector<std::pair<uint32_t, uint32_t>> remb;
    std::vector<Report> reports;
    std::vector<App> app;
    std::vector<uint8_t> voipMos;
    int timeouts = 0;
    std::vector<std::vector<uint32_t>> senderReports;
    std::vector<uint32_t> receiverReports;
};

// DLSR in 1/65536 s that converts back to exactly ms.
uint32_t DlsrFor(uint32_t ms) { return static_cast<uint32_t>((static_cast<uint64_t>(ms) * 65536 + 999) / 1000); }

class RtcpReceiverTest : public ::testing::Test {
protected:
    // The RTCP sender writes through transport_, so SendOwnSr can capture our own SR. The same
    // Observers object is registered as the intra-frame, bandwidth and feedback observer.
    RtcpReceiverTest() : clock_(kRecvStartUs), module_(&clock_, false) {
        module_.SetSSRC(kRecvOwnSsrc);
        module_.SetRemoteSSRC(kRecvRemoteSsrc);
        module_.sender.RegisterSendTransport(&transport_);
        module_.sender.SetRTCPStatus(kRtcpCompound);
        receiver().RegisterRtcpObservers(&observers_, &observers_, &observers_);
    }
    RTCPReceiver& receiver() { return module_.receiver; }
    // An RR from the remote, with a block about our stream when lsr is given.
    Bytes RemoteRr(bool withBlock, uint32_t lsr = 0, uint32_t dlsr = 0, uint32_t extended = 1000,
                   uint8_t fraction = 0) {
        // The block fields are, in order: source SSRC (ours), fraction lost, cumulative lost of 3,
        // extended highest sequence number, jitter of 7, LSR and DLSR.
        PacketWriter w;
        w.Begin(withBlock ? 1 : 0, kPtRr).U32(kRecvRemoteSsrc);
        if (withBlock) w.U32(kRecvOwnSsrc).U8(fraction).U24(3).U32(extended).U32(7).U32(lsr).U32(dlsr);
        return w.End().bytes();
    }
    // Appends the second packet to a copy of the first, which forms a compound packet.
    Bytes Join(Bytes first, const Bytes& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }
    // Sends an SR of our own now; its compact NTP.
    uint32_t SendOwnSr() {
        EXPECT_EQ(0, module_.sender.SendRTCP(kRtcpSr, 0, nullptr, false, 0, kRtcpNonCompound));
        const auto sent = transport_.Take();
        EXPECT_EQ(1u, sent.size());
        const auto items = rtcptest::ParseAll(sent[0].data);
        // The compact NTP value is the middle 32 bits of the 64-bit timestamp. For example,
        // seconds 0x0001ABCD with fraction 0x12345678 give 0xABCD1234, the form a remote echoes
        // back as LSR.
        return (items[0].packet.SR.NTPMostSignificant << 16) | (items[0].packet.SR.NTPLeastSignificant >> 16);
    }

    SimulatedClock clock_;
    rtcptest::TestModule module_;
    rtcptest::CapturingTransport transport_;
    Observers observers_;
};

TEST_F(RtcpReceiverTest, SenderReportSideRule) {
    PacketWriter w;
    // An SR with one report block: NTP 0xE0000000.0x40000000, RTP timestamp 12345, packet count
    // 10, octet count 1000. The block is about our SSRC.
    w.Begin(1, kPtSr).U32(kRecvRemoteSsrc).U32(0xE0000000).U32(0x40000000).U32(12345).U32(10).U32(1000);
    w.U32(kRecvOwnSsrc).U8(0).U24(0).U32(1).U32(2).U32(3).U32(4).End();
    const Bytes sr = w.bytes();

    // Receiving: the sender information is kept; the block about our (absent) stream is not.
    ASSERT_EQ(0, module_.Receive(sr));
    EXPECT_EQ(static_cast<uint32_t>(kRtcpSr), module_.last_flags);
    RTCPSenderInfo info;
    ASSERT_EQ(0, receiver().SenderInfoReceived(&info));
    EXPECT_EQ(0xE0000000u, info.NTPseconds);
    EXPECT_EQ(12345u, info.RTPtimeStamp);
    EXPECT_EQ(1000u, info.sendOctetCount);
    ASSERT_EQ(1u, observers_.senderReports.size());
    EXPECT_EQ((std::vector<uint32_t>{kRecvRemoteSsrc, 0xE0000000u, 12345u}), observers_.senderReports[0]);
    EXPECT_EQ(nullptr, receiver().GetReportBlockInformation(kRecvRemoteSsrc));
    uint32_t arrivalSecs = 0;
    receiver().NTP(nullptr, nullptr, &arrivalSecs, nullptr, nullptr);
    // The arrival time is stored in NTP seconds, which are the clock's seconds plus the
    // kNtpJan1970 offset.
    EXPECT_EQ(1700000000u + kNtpJan1970, arrivalSecs);

    // Sending: an SR counts as a receiver report; its block is taken.
    module_.SetRemoteSSRC(kRecvRemoteSsrc);  // forgets the stored SR
    EXPECT_EQ(-1, receiver().SenderInfoReceived(&info));
    module_.SetSending(true);
    ASSERT_EQ(0, module_.Receive(sr));
    // While sending, the same SR sets only kRtcpRr, and its sender info is not stored.
    EXPECT_EQ(static_cast<uint32_t>(kRtcpRr), module_.last_flags);
    EXPECT_EQ(-1, receiver().SenderInfoReceived(&info));
    EXPECT_NE(nullptr, receiver().GetReportBlockInformation(kRecvRemoteSsrc));
    // A null output pointer is refused with -1.
    EXPECT_EQ(-1, receiver().SenderInfoReceived(nullptr));
}

TEST_F(RtcpReceiverTest, ReceivingModuleIgnoresReceiverReports) {
    // A module that is only receiving drops an RR completely. No flags are set, no receive record
    // is created, no last-RR time is kept, and no observer is called.
    ASSERT_EQ(0, module_.Receive(RemoteRr(true)));
    EXPECT_EQ(0u, module_.last_flags);
    EXPECT_EQ(nullptr, receiver().GetReceiveInformation(kRecvRemoteSsrc));
    EXPECT_EQ(-1, receiver().LastReceivedReceiverReport());
    EXPECT_TRUE(observers_.reports.empty());
}

TEST_F(RtcpReceiverTest, RoundTripTimeFromDelaySinceLastSr) {
    module_.SetSending(true);
    const uint32_t lsr = SendOwnSr();
    clock_.AdvanceTimeMilliseconds(1600);
    struct Case {
        uint32_t dlsr;
        uint16_t rtt;
    } cases[] = {{98304, 100}, {DlsrFor(1605), 1}, {DlsrFor(1500), 100}};
    for (const Case& c : cases) {
        ASSERT_EQ(0, module_.Receive(RemoteRr(true, lsr, c.dlsr, 1000, 25)));
        uint16_t rtt = 0;
        ASSERT_EQ(0, receiver().RTT(kRecvRemoteSsrc, &rtt, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.rtt, rtt) << c.dlsr;
        ASSERT_FALSE(observers_.reports.empty());
        EXPECT_EQ(c.rtt, observers_.reports.back().rtt);
        EXPECT_EQ(25, observers_.reports.back().fraction);
        EXPECT_EQ(kRecvRemoteSsrc, observers_.reports.back().ssrc);
    }
    uint16_t rtt, avg, min, max;
    // Across the three samples the minimum is 1 and the maximum is 100.
    ASSERT_EQ(0, receiver().RTT(kRecvRemoteSsrc, &rtt, &avg, &min, &max));
    EXPECT_EQ(1, min);
    EXPECT_EQ(100, max);
    EXPECT_EQ(-1, receiver().RTT(0x9999, &rtt, nullptr, nullptr, nullptr));

    // An LSR we never sent gives no RTT.
    ASSERT_EQ(0, module_.Receive(RemoteRr(true, lsr + 1, 98304)));
    EXPECT_EQ(0u, observers_.reports.back().rtt);

    std::map<uint32_t, RTCPReceiverInfo> remotes;
    receiver().RemoteReceived(&remotes);
    ASSERT_EQ(1u, remotes.count(kRecvRemoteSsrc));
    EXPECT_TRUE(remotes[kRecvRemoteSsrc].rttReceived);
    EXPECT_TRUE(remotes[kRecvRemoteSsrc].lossReceived);

    // ResetRTT zeroes the current, average, minimum and maximum values. An unknown SSRC is
    // refused.
    EXPECT_EQ(0, receiver().ResetRTT(kRecvRemoteSsrc));
    ASSERT_EQ(0, receiver().RTT(kRecvRemoteSsrc, &rtt, &avg, &min, &max));
    EXPECT_EQ(0, rtt + avg + min + max);
    EXPECT_EQ(-1, receiver().ResetRTT(0x9999));
}

TEST_F(RtcpReceiverTest, AverageRoundTripTime) {
    module_.SetSending(true);
    const uint32_t lsr = SendOwnSr();
    clock_.AdvanceTimeMilliseconds(1000);
    uint32_t elapsed = 1000;
    // Setting DLSR to the elapsed time minus the wanted RTT makes the computed RTT equal the
    // argument. Each call advances the clock by 10 ms and returns the running average.
    auto sample = [&](uint32_t rtt) {
        clock_.AdvanceTimeMilliseconds(10);
        elapsed += 10;
        EXPECT_EQ(0, module_.Receive(RemoteRr(true, lsr, DlsrFor(elapsed - rtt))));
        uint16_t avg = 0;
        receiver().RTT(kRecvRemoteSsrc, nullptr, &avg, nullptr, nullptr);
        return avg;
    };
    EXPECT_EQ(100, sample(100));
    EXPECT_EQ(150, sample(200));  // 1/2 each
    // 150 times 2/3 plus 100 times 1/3 is 133.3, which the integer result gives as 133.
    EXPECT_EQ(133, sample(100));  // 2/3 and 1/3 of 150 and 100

    // BYE drops the statistics; the next block starts a new average.
    ASSERT_EQ(0, module_.Receive(PacketWriter().Begin(1, kPtBye).U32(kRecvRemoteSsrc).End().bytes()));
    for (int i = 0; i < 30; ++i) EXPECT_EQ(100, sample(100));
    // Past 30 samples each new one moves the average by 1/30 of the difference.
    EXPECT_EQ(101, sample(130));
    EXPECT_EQ(102, sample(131));
}

TEST_F(RtcpReceiverTest, ExternalRttOnlyUntilAReportBlockArrives) {
    // An RTT set from outside is reported by RTT() as long as no report block has been handled.
    EXPECT_EQ(0, receiver().SetRTT(55));
    EXPECT_EQ(55, receiver().RTT());
    module_.SetSending(true);
    ASSERT_EQ(0, module_.Receive(RemoteRr(true)));
    // Once a report block is handled while sending, RTT() reports the block-based value, 0 here
    // because LSR is 0. A later SetRTT is refused.
    EXPECT_EQ(0, receiver().RTT());
    EXPECT_EQ(-1, receiver().SetRTT(66));
}

TEST_F(RtcpReceiverTest, NackNumbersFromBothKindsOfRequest) {
    module_.SetSending(true);
    PacketWriter w;
    // The generic NACK has packet ID 7 and a bitmask of 0x0003, so bits 0 and 1 add 8 and 9. The
    // second request repeats 7, and the result still lists 7 only once.
    w.Begin(1, kPtRtpfb).U32(kRecvRemoteSsrc).U32(kRecvOwnSsrc).U16(7).U16(0x0003).End();
    w.Begin(1, kPtRtpfb).U32(kRecvRemoteSsrc).U32(kRecvOwnSsrc).U16(7).U16(0).End();
    w.Begin(1, kPtRtpfb).U32(kRecvRemoteSsrc).U32(0x9999).U16(500).U16(0).End();  // not about us
    ASSERT_EQ(0, module_.Receive(w.bytes()));
    EXPECT_EQ((std::vector<uint16_t>{7, 8, 9}), module_.nacked);

    // A legacy request names no media SSRC of ours and is still taken.
    module_.nacked.clear();
    PacketWriter rsq;
    rsq.Begin(1, kPtSdes).U32(0x9999).U8(7).U8(30).U16(0).U32(0).U16(0).U8(0).U8(3).U16(40).U16(0).U32(0);
    rsq.U32(0x5).U32(0).U32(0).End();
    ASSERT_EQ(0, module_.Receive(rsq.bytes()));
    // Although the request names no media SSRC of ours, its numbers 40 and 42 reach the module.
    EXPECT_EQ((std::vector<uint16_t>{40, 42}), module_.nacked);

    // A receiving module resends nothing.
    module_.nacked.clear();
    // Once sending stops, neither kind of request produces any numbers.
    module_.SetSending(false);
    ASSERT_EQ(0, module_.Receive(rsq.bytes()));
    ASSERT_EQ(0, module_.Receive(w.bytes()));
    EXPECT_TRUE(module_.nacked.empty());
}

TEST_F(RtcpReceiverTest, FirRequestsAreDeduplicated) {
    module_.SetSending(true);
    auto fir = [](uint8_t seq, uint32_t target) {
        // A FIR is PSFB format 4 with media SSRC 0. Its FCI holds the target SSRC, a sequence
        // number and three reserved bytes.
        return PacketWriter().Begin(4, kPtPsfb).U32(kRecvRemoteSsrc).U32(0).U32(target).U8(seq).Zeros(3).End().bytes();
    };
    // Without a receive record every FIR counts.
    ASSERT_EQ(0, module_.Receive(fir(1, kRecvOwnSsrc)));
    ASSERT_EQ(0, module_.Receive(fir(1, kRecvOwnSsrc)));
    EXPECT_EQ(2u, observers_.intra.size());

    // Duplicate FIRs are filtered only once a receive record exists for the remote side.
    ASSERT_EQ(0, module_.Receive(RemoteRr(false)));  // creates the record
    observers_.intra.clear();
    struct Step {
        int64_t advanceMs;
        uint8_t seq;
        uint32_t target;
        bool requested;
    } steps[] = {
        // 17 ms after the last accepted request a new number is still too early; 18 ms is not.
        {100, 5, kRecvOwnSsrc, true}, {5, 5, kRecvOwnSsrc, false}, {12, 6, kRecvOwnSsrc, false},
        {1, 6, kRecvOwnSsrc, true},   {100, 7, 0, true},       {100, 8, 0x9999, false},
    };
    for (const Step& s : steps) {
        clock_.AdvanceTimeMilliseconds(s.advanceMs);
        const size_t before = observers_.intra.size();
        ASSERT_EQ(0, module_.Receive(fir(s.seq, s.target)));
        EXPECT_EQ(s.requested, observers_.intra.size() == before + 1) << static_cast<int>(s.seq);
    }
    for (uint32_t ssrc : observers_.intra) EXPECT_EQ(kRecvOwnSsrc, ssrc);

    // A receiving module ignores FIR even after a long gap and with a new sequence number.
    module_.SetSending(false);
    clock_.AdvanceTimeMilliseconds(100);
    const size_t before = observers_.intra.size();
    ASSERT_EQ(0, module_.Receive(fir(9, kRecvOwnSsrc)));
    EXPECT_EQ(before, observers_.intra.size());
}

TEST_F(RtcpReceiverTest, PictureLossSliceLossAndReferencePicture) {
    module_.SetSending(true);
    PacketWriter w;
    w.Begin(1, kPtPsfb).U32(kRecvRemoteSsrc).U32(kRecvOwnSsrc).End();
    w.Begin(2, kPtPsfb).U32(kRecvRemoteSsrc).U32(kRecvOwnSsrc).U32(9).End();
    // SLI carries FCI word 9, whose low six bits give picture ID 9. The RPSI bit string is 0x81
    // 0x48, seven payload bits per byte, so 1 * 128 + 72 = 200.
    w.Begin(3, kPtPsfb).U32(kRecvRemoteSsrc).U32(kRecvOwnSsrc).U8(0).U8(96).U8(0x81).U8(0x48).End();
    ASSERT_EQ(0, module_.Receive(w.bytes()));
    EXPECT_EQ(std::vector<uint32_t>{kRecvOwnSsrc}, observers_.intra);
    ASSERT_EQ(1u, observers_.sli.size());
    EXPECT_EQ(9, observers_.sli[0].second);
    ASSERT_EQ(1u, observers_.rpsi.size());
    EXPECT_EQ(200u, observers_.rpsi[0].second);

    // PLI about another stream asks for nothing.
    observers_.intra.clear();
    // A PLI whose media SSRC is not ours triggers no intra-frame request.
    ASSERT_EQ(0, module_.Receive(PacketWriter().Begin(1, kPtPsfb).U32(kRecvRemoteSsrc).U32(5).End().bytes()));
    EXPECT_TRUE(observers_.intra.empty());
}

TEST_F(RtcpReceiverTest, RembGoesToTheBandwidthObserverWhileSending) {
    const Bytes remb = Join(RemoteRr(false), PacketWriter().Begin(15, kPtPsfb).U32(kRecvRemoteSsrc).U32(0).Text("REMB")
                                                 .U8(1).U8((1 << 2) | 2).U16(0x49F0).U32(kRecvOwnSsrc).End().bytes());
    ASSERT_EQ(0, module_.Receive(remb));
    // While receiving, REMB reaches no bandwidth observer.
    EXPECT_TRUE(observers_.remb.empty());
    module_.SetSending(true);
    ASSERT_EQ(0, module_.Receive(remb));
    ASSERT_EQ(1u, observers_.remb.size());
    EXPECT_EQ(kRecvRemoteSsrc, observers_.remb[0].first);
    EXPECT_EQ(300000u, observers_.remb[0].second);
    std::map<uint32_t, RTCPReceiverInfo> remotes;
    receiver().RemoteReceived(&remotes);
    ASSERT_TRUE(remotes[kRecvRemoteSsrc].rembReceived);
    // The remote record also keeps the REMB bitrate and the one listed SSRC.
    EXPECT_EQ(300000u, remotes[kRecvRemoteSsrc].rembMaxBitrate);
    EXPECT_EQ(1, remotes[kRecvRemoteSsrc].rembNumSSRC);
    EXPECT_EQ(kRecvOwnSsrc, remotes[kRecvRemoteSsrc].rembSSRC[0]);
}

TEST_F(RtcpReceiverTest, PacketizerApplicationPackets) {
    auto app = [](uint8_t subType, const char* name, uint64_t value) {
        PacketWriter w;
        // The subtype goes in the header's count field, followed by a four-character name and
        // eight data bytes.
        w.Begin(subType, kPtApp).U32(kRecvRemoteSsrc).Text(name).U32(static_cast<uint32_t>(value >> 32));
        return w.U32(static_cast<uint32_t>(value)).End().bytes();
    };
    PacketWriter sr;
    // An SR with no blocks creates the receive record that the APP handlers store into.
    sr.Begin(0, kPtSr).U32(kRecvRemoteSsrc).Zeros(20).End();
    ASSERT_EQ(0, module_.Receive(sr.bytes()));  // creates the record

    ASSERT_EQ(0, module_.Receive(app(30, "epid", 0x0102030405060708ull)));
    ASSERT_EQ(0, module_.Receive(app(29, "quor", 0xFFull)));  // capability: only while sending
    std::map<uint32_t, RTCPReceiverInfo> remotes;
    receiver().RemoteReceived(&remotes);
    EXPECT_FALSE(remotes[kRecvRemoteSsrc].epidReceived);
    EXPECT_FALSE(remotes[kRecvRemoteSsrc].capReceived);

    // Subtype 31 is stored as the endpoint ID even while receiving, whereas subtype 30 earlier was
    // not stored.
    ASSERT_EQ(0, module_.Receive(app(31, "epid", 0x0102030405060708ull)));
    module_.SetSending(true);
    ASSERT_EQ(0, module_.Receive(app(29, "quor", 0xF0F0ull)));
    remotes.clear();
    receiver().RemoteReceived(&remotes);
    EXPECT_TRUE(remotes[kRecvRemoteSsrc].epidReceived);
    EXPECT_EQ(0x0102030405060708ull, remotes[kRecvRemoteSsrc].epid);
    EXPECT_TRUE(remotes[kRecvRemoteSsrc].capReceived);
    EXPECT_EQ(0xF0F0ull, remotes[kRecvRemoteSsrc].capability);

    // Every APP reaches the feedback observer with its data.
    ASSERT_EQ(4u, observers_.app.size());
    EXPECT_EQ(31, observers_.app[2].subType);
    // The name is the four characters packed big-endian.
    EXPECT_EQ(0x65706964u, observers_.app[2].name);
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), observers_.app[2].data);
}

TEST_F(RtcpReceiverTest, OtherFeedbackWhileSending) {
    module_.SetSending(true);
    PacketWriter w;
    // An RR without blocks sets kRtcpRr. RTPFB format 5 asks for an SR and raises report_requests.
    // Extended jitter sets kRtcpTransmissionTimeOffset.
    w.Begin(0, kPtRr).U32(kRecvRemoteSsrc).End();
    w.Begin(5, kPtRtpfb).U32(kRecvRemoteSsrc).U32(kRecvOwnSsrc).End();
    w.Begin(1, kPtExtendedIj).U32(4321).End();
    // An XR VoIP metrics block (type 7, length 8 words): MOS-LQ sits after the block's SSRC and 18
    // further bytes, hence 42 at that offset.
    w.Begin(0, kPtXr).U32(kRecvRemoteSsrc).U8(7).U8(0).U16(8).U32(kRecvOwnSsrc).Zeros(18).U8(42).Zeros(9).End();
    ASSERT_EQ(0, module_.Receive(w.bytes()));
    EXPECT_EQ(static_cast<uint32_t>(kRtcpRr | kRtcpSrReq | kRtcpTransmissionTimeOffset | kRtcpXrVoipMetric),
              module_.last_flags);
    EXPECT_EQ(1, module_.report_requests);
    EXPECT_EQ(std::vector<uint8_t>{42}, observers_.voipMos);
    EXPECT_EQ(std::vector<uint32_t>{kRecvRemoteSsrc}, observers_.receiverReports);

    module_.SetSending(false);
    // The same compound while receiving sets no flags at all.
    ASSERT_EQ(0, module_.Receive(w.bytes()));
    EXPECT_EQ(0u, module_.last_flags);
}

TEST_F(RtcpReceiverTest, CNamesAndBye) {
    module_.SetSending(true);
    PacketWriter w;
    w.Begin(0, kPtRr).U32(kRecvRemoteSsrc).End();
    // An SDES chunk with one CNAME item of length 4, "peer", then two zero bytes that end the
    // chunk and pad it to a 32-bit word.
    w.Begin(1, kPtSdes).U32(kRecvRemoteSsrc).U8(1).U8(4).Text("peer").Zeros(2).End();
    ASSERT_EQ(0, module_.Receive(w.bytes()));
    char cname[256];
    ASSERT_EQ(0, receiver().CNAME(kRecvRemoteSsrc, cname));
    EXPECT_STREQ("peer", cname);
    EXPECT_EQ(-1, receiver().CNAME(0x9999, cname));
    ASSERT_EQ(0, module_.Receive(RemoteRr(true)));
    ASSERT_NE(nullptr, receiver().GetReportBlockInformation(kRecvRemoteSsrc));

    // BYE removes the CNAME and the report block. It keeps the receive record but marks it
    // readyForDelete.
    ASSERT_EQ(0, module_.Receive(PacketWriter().Begin(1, kPtBye).U32(kRecvRemoteSsrc).End().bytes()));
    EXPECT_EQ(-1, receiver().CNAME(kRecvRemoteSsrc, cname));
    EXPECT_EQ(nullptr, receiver().GetReportBlockInformation(kRecvRemoteSsrc));
    ASSERT_NE(nullptr, receiver().GetReceiveInformation(kRecvRemoteSsrc));
    EXPECT_TRUE(receiver().GetReceiveInformation(kRecvRemoteSsrc)->readyForDelete);
}

TEST_F(RtcpReceiverTest, SilentRemotesTimeOutAndGo) {
    tracetest::TraceCapture trace;
    module_.SetSending(true);
    PacketWriter w;
    w.Begin(0, kPtRr).U32(kRecvRemoteSsrc).End();
    w.Begin(1, kPtSdes).U32(kRecvRemoteSsrc).U8(1).U8(1).Text("p").U8(0).End();
    ASSERT_EQ(0, module_.Receive(w.bytes()));
    struct Step {
        int64_t advanceMs;
        bool update;
        bool present;
    } steps[] = {{25000, false, true}, {1, true, true}, {1, false, false}};
    for (const Step& s : steps) {
        clock_.AdvanceTimeMilliseconds(s.advanceMs);
        EXPECT_EQ(s.update, receiver().UpdateRTCPReceiveInformationTimers()) << s.advanceMs;
        EXPECT_EQ(s.present, receiver().GetReceiveInformation(kRecvRemoteSsrc) != nullptr) << s.advanceMs;
    }
    char cname[256];
    EXPECT_EQ(-1, receiver().CNAME(kRecvRemoteSsrc, cname));
    // Each stage traces exactly one line naming the remote SSRC in decimal.
    EXPECT_EQ(1, trace.CountEndingWith("RTCP: send remote(timeout ssrc=8738)"));
    EXPECT_EQ(1, trace.CountEndingWith("RTCP: send remote(remove ssrc=8738)"));
}

TEST_F(RtcpReceiverTest, ReportTimeouts) {
    module_.SetSending(true);
    // No RR has arrived yet, so there is nothing to time out.
    EXPECT_FALSE(receiver().RtcpRrTimeout(1000));
    ASSERT_EQ(0, module_.Receive(RemoteRr(true, 0, 0, 1000)));
    clock_.AdvanceTimeMilliseconds(2000);
    ASSERT_EQ(0, module_.Receive(RemoteRr(true, 0, 0, 1000)));  // same sequence number
    clock_.AdvanceTimeMilliseconds(1001);
    // The last RR came 1001 ms ago, which is still within the limit for a 1000 ms interval. The
    // sequence number has not changed since the first RR 3001 ms ago, so that check fires.
    EXPECT_FALSE(receiver().RtcpRrTimeout(1000));
    EXPECT_TRUE(receiver().RtcpRrSequenceNumberTimeout(1000));
    // Each time-out reports true once and then false until something new happens.
    EXPECT_FALSE(receiver().RtcpRrSequenceNumberTimeout(1000));
    clock_.AdvanceTimeMilliseconds(2000);
    // 3001 ms after the last RR the report time-out fires.
    EXPECT_TRUE(receiver().RtcpRrTimeout(1000));
    EXPECT_FALSE(receiver().RtcpRrTimeout(1000));
}

TEST_F(RtcpReceiverTest, PacketTimeoutFiresOnce) {
    // With no time-out set and no packet received, this does nothing.
    receiver().PacketTimeout();
    ASSERT_EQ(0, module_.Receive(RemoteRr(false)));
    EXPECT_NE(0, receiver().LastReceived());
    receiver().PacketTimeout();  // off
    receiver().SetPacketTimeout(500);
    clock_.AdvanceTimeMilliseconds(500);
    // Exactly 500 ms is not yet a time-out, and 501 ms is.
    receiver().PacketTimeout();
    EXPECT_EQ(0, observers_.timeouts);
    clock_.AdvanceTimeMilliseconds(1);
    receiver().PacketTimeout();
    // The time-out clears LastReceived to 0, so a second call does not fire again.
    receiver().PacketTimeout();
    EXPECT_EQ(1, observers_.timeouts);
    EXPECT_EQ(0, receiver().LastReceived());
}

TEST_F(RtcpReceiverTest, LocalSsrcChangeIsReported) {
    // Setting the SSRC it already has reports nothing, so only the change to 0x3333 reaches the
    // observer.
    receiver().SetSSRC(kRecvOwnSsrc);
    receiver().SetSSRC(0x3333);
    ASSERT_EQ(1u, observers_.ssrcChanges.size());
    EXPECT_EQ(std::make_pair(kRecvOwnSsrc, 0x3333u), observers_.ssrcChanges[0]);
}

TEST_F(RtcpReceiverTest, StatisticsOfReportBlocks) {
    module_.SetSending(true);
    ASSERT_EQ(0, module_.Receive(RemoteRr(true, 0, 0, 5000, 9)));
    std::vector<RTCPReportBlock> blocks;
    receiver().StatisticsReceived(&blocks);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(kRecvRemoteSsrc, blocks[0].remoteSSRC);
    EXPECT_EQ(kRecvOwnSsrc, blocks[0].sourceSSRC);
    EXPECT_EQ(9, blocks[0].fractionLost);
    EXPECT_EQ(5000u, blocks[0].extendedHighSeqNum);
    // The time of the last RR is the clock's current millisecond.
    EXPECT_EQ(clock_.TimeInMilliseconds(), receiver().LastReceivedReceiverReport());
}

TEST_F(RtcpReceiverTest, MalformedBlocksAreCounted) {
    module_.SetSending(true);
    Bytes packet = RemoteRr(true);
    // The REMB claims 9 SSRCs but carries none, and a lone trailing 0x80 byte follows. The two are
    // counted as two malformed blocks.
    const Bytes bad = PacketWriter().Begin(15, kPtPsfb).U32(1).U32(0).Text("REMB").U8(9).U8(0).U16(1).End().bytes();
    packet.insert(packet.end(), bad.begin(), bad.end());
    packet.push_back(0x80);
    ASSERT_EQ(0, module_.Receive(packet));
    EXPECT_EQ(2u, receiver().MalformedBlocks());
    // The valid RR block earlier in the same compound is still applied.
    EXPECT_NE(nullptr, receiver().GetReportBlockInformation(kRecvRemoteSsrc));
}

// TMMBR from a receiving module binds the sending one, which announces the bounding
// set in TMMBN; the requester then sees itself as owner and stops asking.
TEST(RtcpTmmbrExchangeTest, RequestAndAnnouncement) {
    SimulatedClock clock(kRecvStartUs);
    // The two modules share one clock, and each one's own SSRC is the other's remote SSRC.
    rtcptest::TestModule media(&clock, false, 1);
    rtcptest::TestModule viewer(&clock, false, 2);
    rtcptest::CapturingTransport toViewer;
    rtcptest::CapturingTransport toMedia;
    media.SetSSRC(kRecvOwnSsrc);
    media.SetRemoteSSRC(kRecvRemoteSsrc);
    viewer.SetSSRC(kRecvRemoteSsrc);
    viewer.SetRemoteSSRC(kRecvOwnSsrc);
    media.sender.RegisterSendTransport(&toViewer);
    viewer.sender.RegisterSendTransport(&toMedia);
    media.sender.SetRTCPStatus(kRtcpCompound);
    viewer.sender.SetRTCPStatus(kRtcpCompound);
    media.SetSending(true);
    viewer.sender.SetTMMBRStatus(true);
    // A 400000 bit/s target makes the viewer request 400 kbit/s in TMMBR.
    viewer.sender.SetTargetBitrate(400000);

    // Hands every captured packet to the other module and returns the parsed types of everything
    // delivered.
    auto deliver = [](rtcptest::CapturingTransport& from, rtcptest::TestModule& to) {
        std::vector<RTCPPacketTypes> types;
        for (const auto& sent : from.Take()) {
            EXPECT_EQ(0, to.Receive(sent.data));
            for (auto type : rtcptest::Types(rtcptest::ParseAll(sent.data))) types.push_back(type);
        }
        return types;
    };
    auto has = [](const std::vector<RTCPPacketTypes>& types, RTCPPacketTypes type) {
        return std::find(types.begin(), types.end(), type) != types.end();
    };

    ASSERT_EQ(0, viewer.sender.SendRTCP(kRtcpReport));
    EXPECT_TRUE(has(deliver(toMedia, media), kRtcpRtpfbTmmbrCode));
    // The media side's bounding set is updated once by the received request.
    EXPECT_EQ(1, media.tmmbn_updates);

    ASSERT_EQ(0, media.sender.SendRTCP(kRtcpReport));
    const auto announced = toViewer.Take();
    ASSERT_EQ(1u, announced.size());
    const auto items = rtcptest::ParseAll(announced[0].data);
    bool found = false;
    for (const auto& item : items) {
        if (item.type != kRtcpRtpfbTmmbnItemCode) continue;
        found = true;
        EXPECT_EQ(kRecvRemoteSsrc, item.packet.TMMBNItem.SSRC);
        EXPECT_EQ(400u, item.packet.TMMBNItem.MaxTotalMediaBitRate);
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(0, viewer.Receive(announced[0].data));

    bool owner = false;
    TMMBRSet set;
    // The bounding set holds one entry, and owner is set because that entry is the viewer's own
    // SSRC.
    EXPECT_EQ(1, viewer.receiver.BoundingSet(owner, &set));
    EXPECT_TRUE(owner);
    ASSERT_EQ(0, viewer.sender.SendRTCP(kRtcpReport));
    // Being the owner, the viewer leaves TMMBR out of its next report.
    EXPECT_FALSE(has(deliver(toMedia, media), kRtcpRtpfbTmmbrCode));

    // The wrong side of each: a receiving module ignores TMMBR, a sending one TMMBN.
    EXPECT_EQ(0, viewer.Receive(PacketWriter().Begin(0, kPtSr).U32(kRecvOwnSsrc).Zeros(20).End()
                                    .Begin(3, kPtRtpfb).U32(kRecvOwnSsrc).U32(0).U32(kRecvRemoteSsrc).U32(0x0FD09000)
                                    .End().bytes()));
    EXPECT_EQ(0u, viewer.last_flags & kRtcpTmmbr);
    EXPECT_EQ(0, media.Receive(PacketWriter().Begin(0, kPtRr).U32(kRecvRemoteSsrc).End()
                                   .Begin(4, kPtRtpfb).U32(kRecvRemoteSsrc).U32(0).U32(kRecvOwnSsrc).U32(0x0FD09000)
                                   .End().bytes()));
    EXPECT_EQ(0u, media.last_flags & kRtcpTmmbn);
}

}  // namespace
}  // namespace webrtc
