// The RTT probe on a simulated clock, its NACK answered by a real sending module joined
// to the receiving one in memory.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/rtp_link.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/vorl_engine/probe_packet.h"

namespace webrtc {
namespace {

const int8_t kOpus = 111;

class ProbePacketTest : public ::testing::Test {
protected:
    ProbePacketTest() : pair_(true) {
        CodecInst opus = {kOpus, "opus", 48000, 960, 2, 64000, 20};
        pair_.a->RegisterSendPayload(opus);
        pair_.b->RegisterReceivePayload(opus);
        for (RtpRtcp* m : {pair_.a.get(), pair_.b.get()}) m->SetRTCPStatus(kRtcpCompound);
        pair_.a->SetSendingStatus(true);
        pair_.a->SetSendingMediaStatus(true);
        pair_.a->SetStorePacketsStatus(true, 600, 600);
        pair_.b->SetNACKStatus(kNackRtcp, 0);
        probe_.reset(new ProbePacket(&pair_.clock, pair_.b.get(), 1, 5));
    }

    uint64_t Now() { return static_cast<uint64_t>(pair_.clock.TimeInMilliseconds()); }

    // a sends one frame per sequence number, first..last.
    void SendFrames(uint16_t first, uint16_t last) {
        pair_.a->SetSequenceNumber(first);
        const uint8_t payload[20] = {9};
        for (uint32_t n = first; n <= last; ++n) {
            ASSERT_EQ(0, pair_.a->SendOutgoingData(kAudioFrameSpeech, kOpus, 960 * n, -1, payload, sizeof(payload),
                                                   nullptr));
        }
    }

    // What reaches b, as a receiving channel treats it: a probe answer gives a sample,
    // anything else is a stored packet.  The samples, one per answer.
    std::vector<uint32_t> Arrive() {
        std::vector<uint32_t> samples;
        while (!pair_.a_to_b.queue.empty()) {
            const rtplink::Bytes packet = pair_.a_to_b.queue.front().data;
            const bool rtcp = pair_.a_to_b.queue.front().rtcp;
            pair_.a_to_b.queue.pop_front();
            if (rtcp) continue;
            arrived_.push_back(packet);
            const uint16_t sn = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
            const uint32_t rtt = probe_->ReceiveAck(sn, Now());
            if (rtt != 0) {
                samples.push_back(rtt);
            } else {
                probe_->UpdateProbePacketSN(sn);
            }
        }
        return samples;
    }

    // The probe NACKs b sent reach a, which answers into a's link.
    void DeliverNacks() { rtplink::Deliver(pair_.b_to_a, *pair_.a); }

    // Candidates fed directly, as stored packets.
    void Stored(std::initializer_list<uint16_t> sns) {
        for (uint16_t sn : sns) probe_->UpdateProbePacketSN(sn);
    }
    void StoredRange(uint16_t first, uint16_t last) {
        for (uint32_t sn = first; sn <= last; ++sn) probe_->UpdateProbePacketSN(static_cast<uint16_t>(sn));
    }

    rtplink::LinkedModules pair_;
    std::unique_ptr<ProbePacket> probe_;
    std::vector<rtplink::Bytes> arrived_;
};

// The sequence numbers of the "send sample" lines, in order.
std::vector<unsigned> ProbedNumbers(const std::vector<std::string>& lines) {
    std::vector<unsigned> sns;
    for (const std::string& line : lines) {
        const size_t at = line.find("Probe: send sample");
        if (at == std::string::npos) continue;
        sns.push_back(static_cast<unsigned>(std::stoul(line.substr(line.find("sn=", at) + 3))));
    }
    return sns;
}

TEST_F(ProbePacketTest, TheSenderAnswersAProbeWithThePacketAndTheDelayIsTheRtt) {
    tracetest::TraceCapture capture;
    SendFrames(1, 25);
    EXPECT_TRUE(Arrive().empty());

    ASSERT_TRUE(probe_->SendProbe(0));  // for 20, the newest multiple of 10
    EXPECT_FALSE(probe_->SendProbe(0));  // within the second
    DeliverNacks();
    ASSERT_EQ(1u, pair_.a_to_b.queue.size());
    pair_.clock.AdvanceTimeMilliseconds(85);
    const rtplink::Bytes answer = pair_.a_to_b.queue.front().data;
    EXPECT_EQ(std::vector<uint32_t>{85}, Arrive());
    EXPECT_EQ(20, answer[2] << 8 | answer[3]);

    // A second copy of 20 answers nothing; nor does 25, which is no multiple of 10.
    EXPECT_EQ(0u, probe_->ReceiveAck(20, Now()));
    EXPECT_EQ(0u, probe_->ReceiveAck(25, Now()));

    // A second later, with no newer candidate, there is nothing to probe.
    pair_.clock.AdvanceTimeMilliseconds(1000);
    EXPECT_FALSE(probe_->SendProbe(0));
    EXPECT_EQ(std::vector<unsigned>{20}, ProbedNumbers(capture.Finish()));
    EXPECT_EQ(1, capture.CountEndingWith("Probe: no sample"));
}

TEST_F(ProbePacketTest, AnAnswerInTheSameMillisecondCountsOne) {
    StoredRange(1, 20);
    ASSERT_TRUE(probe_->SendProbe(0));
    EXPECT_EQ(1u, probe_->ReceiveAck(20, Now()));
    // An answer stamped before its probe gives no sample but frees the probe.
    pair_.clock.AdvanceTimeMilliseconds(1000);
    Stored({30});
    ASSERT_TRUE(probe_->SendProbe(0));
    EXPECT_EQ(0u, probe_->ReceiveAck(30, Now() - 1));
    EXPECT_EQ(0u, probe_->ReceiveAck(30, Now() + 5));
}

TEST_F(ProbePacketTest, AProbeUnansweredForFiveSecondsIsDropped) {
    tracetest::TraceCapture capture;
    StoredRange(1, 20);
    ASSERT_TRUE(probe_->SendProbe(0));
    for (uint16_t sn = 30; sn <= 70; sn += 10) {
        pair_.clock.AdvanceTimeMilliseconds(1000);
        Stored({sn});
        ASSERT_TRUE(probe_->SendProbe(0));  // at 5000 ms the probe for 20 is not yet too old
    }
    pair_.clock.AdvanceTimeMilliseconds(1);
    Stored({80});
    EXPECT_FALSE(probe_->SendProbe(0));  // within the second of the last probe
    pair_.clock.AdvanceTimeMilliseconds(999);
    ASSERT_TRUE(probe_->SendProbe(0));  // 6000 ms: 20 is dropped
    EXPECT_EQ(1, capture.CountEndingWith("Probe: timeout sample time=1000000 sn=20"));
    EXPECT_EQ(0u, probe_->ReceiveAck(20, Now()));
    EXPECT_EQ(1000u, probe_->ReceiveAck(70, Now()));
}

TEST_F(ProbePacketTest, ProbingPausesAfterTenSilentSecondsAndRestartsAfterForty) {
    tracetest::TraceCapture capture;
    uint16_t sn = 0;
    auto next_candidate = [&] {
        sn = static_cast<uint16_t>(sn + 10);
        Stored({static_cast<uint16_t>(sn - 1), sn});
    };
    // One probe a second for 9 s, none answered.
    for (int second = 0; second < 10; ++second) {
        next_candidate();
        EXPECT_TRUE(probe_->SendProbe(0)) << second;
        pair_.clock.AdvanceTimeMilliseconds(1000);
    }
    // 10 s without an answer: paused until 40 s have passed.
    for (int64_t at : {10000, 20000, 40000}) {
        pair_.clock.AdvanceTimeMilliseconds(at - (pair_.clock.TimeInMilliseconds() - 1000000));
        next_candidate();
        EXPECT_FALSE(probe_->SendProbe(0)) << at;
    }
    pair_.clock.AdvanceTimeMilliseconds(1);
    next_candidate();
    EXPECT_TRUE(probe_->SendProbe(0));
    EXPECT_EQ(1, capture.CountEndingWith("Probe: finish sleep start probe"));
}

TEST_F(ProbePacketTest, AnAnswerDuringThePauseResumesProbingAtOnce) {
    StoredRange(1, 10);
    for (int second = 0; second < 10; ++second) {
        ASSERT_TRUE(probe_->SendProbe(0)) << second;
        pair_.clock.AdvanceTimeMilliseconds(1000);
        Stored({static_cast<uint16_t>(20 + 10 * second)});
    }
    EXPECT_FALSE(probe_->SendProbe(0));  // 10 s: paused
    pair_.clock.AdvanceTimeMilliseconds(500);
    EXPECT_EQ(1500u, probe_->ReceiveAck(100, Now()));  // the probe of 9 s
    EXPECT_TRUE(probe_->SendProbe(0));
}

TEST_F(ProbePacketTest, AWrapPastTheTopResetsTheProbeState) {
    tracetest::TraceCapture capture;
    Stored({65500, 65510, 65520, 65530});
    ASSERT_TRUE(probe_->SendProbe(0));
    Stored({65535, 0});  // the candidate becomes 0, as the reset probe number
    EXPECT_FALSE(probe_->SendProbe(0));
    EXPECT_EQ(0u, probe_->ReceiveAck(65530, Now()));  // forgotten with the reset
    Stored({5, 10});
    EXPECT_TRUE(probe_->SendProbe(0));  // no interval after a reset
    EXPECT_EQ((std::vector<unsigned>{65530, 10}), ProbedNumbers(capture.Finish()));
}

TEST_F(ProbePacketTest, OlderNumbersNeverChangeTheCandidate) {
    tracetest::TraceCapture capture;
    StoredRange(1, 25);
    EXPECT_FALSE(probe_->UpdateProbePacketSN(10));  // reordered
    EXPECT_FALSE(probe_->UpdateProbePacketSN(25));  // repeated
    EXPECT_FALSE(probe_->UpdateProbePacketSN(27));  // newer, no multiple of 10
    EXPECT_TRUE(probe_->UpdateProbePacketSN(30));
    EXPECT_FALSE(probe_->UpdateProbePacketSN(20));
    ASSERT_TRUE(probe_->SendProbe(0));
    EXPECT_EQ(std::vector<unsigned>{30}, ProbedNumbers(capture.Finish()));
}

TEST_F(ProbePacketTest, AStreamStartingInTheUpperHalfIsProbedFromItsFirstCandidate) {
    tracetest::TraceCapture capture;
    StoredRange(40001, 40015);
    ASSERT_TRUE(probe_->SendProbe(0));
    EXPECT_EQ(std::vector<unsigned>{40010}, ProbedNumbers(capture.Finish()));
}

}  // namespace
}  // namespace webrtc
