// The bitrate controller: one machine that moves to the SSRC of the latest report and
// keeps its history, the re-feed of a silent receiver every 6 s, packet counts from
// extended sequence numbers, switching on and off, a machine only while prober, observer
// and calculator are all set, the bitrate sums given to the calculator, the share of a
// bitrate among observers, and reports arriving as real RTCP packets.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/bitrate_controller/controller/bwe_test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/rtcp/rtcp_test_support.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/bitrate_controller/bitrate_controller_impl.h"

namespace webrtc {
namespace {

using bwetest::FixedBitrateCalc;
using bwetest::RecordingChannel;
typedef std::vector<std::string> Log;

const uint32_t kSsrcA = 0x1A;  // 26
const uint32_t kSsrcB = 0x2B;  // 43
const char kControllerTry[] = "try delta=102400 current=800000 codec=800000 min=100000 max=2000000 start=1000000";

std::string ControllerAt(int seconds, const std::string& line) { return std::to_string(seconds) + "s " + line; }

// The channel as a key of its bitrate configuration; records shares it is given.
struct ShareRecorder : public BitrateObserver {
    void OnNetworkChanged(uint32_t ssrc, uint32_t target_bitrate, uint8_t fraction_loss, uint32_t rtt) override {
        (void)ssrc;
        (void)fraction_loss;
        (void)rtt;
        targets.push_back(target_bitrate);
    }
    std::vector<uint32_t> targets;
};

class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
        : clock_(0), channel_(&clock_), calc_(&clock_), controller_(new BitrateControllerImpl(1, 2, &clock_)),
          entry_(controller_->CreateRtcpBandwidthObserver()) {
        calc_.SetCurrent(800000);
    }
    ~ControllerTest() override {
        entry_.reset();
        controller_.reset();
    }
    // The sending channel switches the estimation on.
    void SwitchOn() {
        controller_->SetBitrateBweCtrl(&channel_, &channel_);
        controller_->SetBitrateCalcQuor(&calc_);
        controller_->SetBitrateObserver(&observer_, 1000000, 100000, 2000000);
        controller_->SetBitrateObserver(&observer_, 800000);
    }
    void To(int64_t ms) { clock_.AdvanceTimeMilliseconds(ms - clock_.TimeInMilliseconds()); }
    // One report at t seconds; the report entry's time argument is left at 0 on purpose:
    // the controller keeps its own clock.
    void Report(int t, uint32_t ssrc, uint8_t loss, uint32_t extended = 0) {
        To(t * 1000LL);
        entry_->OnReceivedRtcpReceiverReport(ssrc, loss, 40, extended, 0);
    }
    void Reports(int from, int to, uint32_t ssrc, uint8_t loss) {
        for (int t = from; t <= to; ++t) Report(t, ssrc, loss);
    }

    SimulatedClock clock_;
    RecordingChannel channel_;
    FixedBitrateCalc calc_;
    ShareRecorder observer_;
    std::unique_ptr<BitrateControllerImpl> controller_;
    std::unique_ptr<RtcpBandwidthObserver> entry_;
};

TEST_F(ControllerTest, OneMachineFollowsTheLatestReporterAndKeepsItsTimers) {
    SwitchOn();
    tracetest::TraceCapture trace;
    Reports(1, 30, kSsrcA, 0);
    EXPECT_EQ(1u, controller_->MachineCount());
    EXPECT_EQ(kBweFsmStateNormal, controller_->MachineState(kSsrcA));

    // B's report takes A's machine: the map holds only B.
    Report(31, kSsrcB, 0);
    EXPECT_EQ(1u, controller_->MachineCount());
    EXPECT_EQ(kBweFsmStateNone, controller_->MachineState(kSsrcA));
    EXPECT_EQ(kBweFsmStateNormal, controller_->MachineState(kSsrcB));
    std::map<uint32_t, uint32_t> bandwidth;
    EXPECT_TRUE(controller_->AvailableBandwidth(&bandwidth));
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{kSsrcB, 800000}}), bandwidth);
    EXPECT_FALSE(controller_->AvailableBandwidth(nullptr));

    // Alternating receivers feed the one machine; low loss timed from 1 s.
    for (int t = 32; t <= 93; ++t) Report(t, t % 2 ? kSsrcA : kSsrcB, 0);
    EXPECT_EQ(Log({ControllerAt(62, kControllerTry), ControllerAt(93, "stop"), ControllerAt(93, "increase now=93s ssrc=26 bitrate=902400")}),
              channel_.Take());
    EXPECT_EQ(1, trace.CountEndingWith("BWE: send controller(remote=26 add)"));
    EXPECT_EQ(0, trace.CountEndingWith("BWE: send controller(remote=43 add)"));
}

TEST_F(ControllerTest, SilentReceiverIsReFedWithItsMaximumLossEverySixSeconds) {
    SwitchOn();
    // High loss from 1 s; the last report lowers the smoothed loss to 28 (0.17 x 20 +
    // 0.83 x 30) under the maximum of 30.  Then silence.
    Reports(1, 9, kSsrcB, 30);
    Report(10, kSsrcB, 20);
    // Process times and whether each re-feeds (more than 5999 ms after the last update).
    const struct {
        int64_t ms;
        bool refeeds;
    } steps[] = {{15999, false}, {16000, true}, {21999, false}, {22000, true}, {27999, false}, {28000, true},
                 {34000, true}, {40000, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.ms);
        To(s.ms);
        tracetest::TraceCapture trace;
        EXPECT_EQ(0, controller_->Process());
        EXPECT_EQ(s.refeeds ? 1 : 0, trace.CountEndingWith("BWE: send controller(remote=43 timeout)"));
        if (s.ms == 16000) {
            // Re-fed with its own SSRC, round-trip time and maximum loss.
            EXPECT_EQ(1, trace.CountEndingWith(
                             "SendSideBandwithFsmBaseOnLoss::HandleRR(ssrc:43, loss:28(30), rtt:40, now:16000)"));
        }
    }
    // The re-fed high loss held for more than 19 s from 1 s: one decrease at 22 s, by the
    // smallest step (loss 28 + 0.3 x 2).  Back in Normal the maximum starts again from
    // the smoothed loss, which stays normal.
    EXPECT_EQ(Log({ControllerAt(22, "decrease now=22s ssrc=43 bitrate=697600")}), channel_.Take());
}

TEST_F(ControllerTest, PacketCountsFromExtendedSequenceNumbers) {
    SwitchOn();
    tracetest::TraceCapture trace;
    Report(1, kSsrcA, 5, 1000);
    Report(2, kSsrcA, 5, 1100);
    Report(3, kSsrcB, 5, 7000);
    Report(4, kSsrcA, 5, 1050);
    EXPECT_EQ(1, trace.CountEndingWith("BWE: send controller(remote=26 fracLoss=5 rtt=40 packets=0)"));
    EXPECT_EQ(1, trace.CountEndingWith("BWE: send controller(remote=26 fracLoss=5 rtt=40 packets=100)"));
    EXPECT_EQ(1, trace.CountEndingWith("BWE: send controller(remote=43 fracLoss=5 rtt=40 packets=0)"));
    EXPECT_EQ(1, trace.CountEndingWith("BWE: send controller(remote=26 fracLoss=5 rtt=40 packets=-50)"));
}

TEST_F(ControllerTest, SwitchingOnAndOff) {
    controller_->SetBitrateBweCtrl(&channel_, &channel_);
    controller_->SetBitrateCalcQuor(&calc_);
    Report(1, kSsrcA, 0);
    EXPECT_FALSE(controller_->Started());
    EXPECT_EQ(0u, controller_->MachineCount());
    // A current bitrate for an observer never registered neither stores nor switches on.
    ShareRecorder stranger;
    controller_->SetBitrateObserver(&stranger, 500000);
    EXPECT_FALSE(controller_->Started());
    Report(2, kSsrcA, 0);
    EXPECT_EQ(0u, controller_->MachineCount());

    controller_->SetBitrateObserver(&observer_, 1000000, 100000, 2000000);
    controller_->SetBitrateObserver(&observer_, 800000);
    EXPECT_TRUE(controller_->Started());
    Reports(3, 30, kSsrcA, 0);
    EXPECT_EQ(1u, controller_->MachineCount());

    // Off deletes the machine; on again starts a fresh one at the next report, whose
    // low loss is timed from that report.
    controller_->RemoveBitrateObserver(&observer_);
    EXPECT_FALSE(controller_->Started());
    EXPECT_EQ(0u, controller_->MachineCount());
    controller_->SetBitrateObserver(&observer_, 1000000, 100000, 2000000);
    controller_->SetBitrateObserver(&observer_, 800000);
    Reports(31, 92, kSsrcA, 0);
    EXPECT_EQ(Log({ControllerAt(92, kControllerTry)}), channel_.Take());
    // Removing an unknown observer still switches off.
    controller_->RemoveBitrateObserver(&stranger);
    EXPECT_FALSE(controller_->Started());
    EXPECT_EQ(0u, controller_->MachineCount());
}

TEST_F(ControllerTest, MachineOnlyWithProberObserverAndCalculator) {
    controller_->SetBitrateObserver(&observer_, 1000000, 100000, 2000000);
    Report(1, kSsrcA, 0);
    EXPECT_EQ(0u, controller_->MachineCount());
    controller_->SetBitrateBweCtrl(&channel_, &channel_);
    Report(2, kSsrcA, 0);
    EXPECT_EQ(0u, controller_->MachineCount());
    controller_->SetBitrateCalcQuor(&calc_);
    Report(3, kSsrcA, 0);
    EXPECT_EQ(1u, controller_->MachineCount());

    // Setting the same again keeps the machine; another or none deletes it.
    controller_->SetBitrateBweCtrl(&channel_, &channel_);
    controller_->SetBitrateCalcQuor(&calc_);
    EXPECT_EQ(1u, controller_->MachineCount());
    controller_->RemoveBitrateBweCtrl();
    EXPECT_EQ(0u, controller_->MachineCount());
    controller_->SetBitrateBweCtrl(&channel_, &channel_);
    Report(4, kSsrcA, 0);
    EXPECT_EQ(1u, controller_->MachineCount());
    FixedBitrateCalc other(&clock_);
    controller_->SetBitrateCalcQuor(&other);
    EXPECT_EQ(0u, controller_->MachineCount());
    controller_->RemoveBitrateCalcQuor();
    Report(5, kSsrcA, 0);
    EXPECT_EQ(0u, controller_->MachineCount());
    EXPECT_EQ(Log(), channel_.Take());
}

TEST_F(ControllerTest, BitrateSumsReachTheCalculator) {
    controller_->SetBitrateCalcQuor(&calc_);
    ShareRecorder second;
    controller_->SetBitrateObserver(&observer_, 600000, 50000, 1000000);
    controller_->SetBitrateObserver(&second, 400000, 30000, 800000);
    EXPECT_EQ(1000000u, calc_.GetStartBitrate());
    EXPECT_EQ(1800000u, calc_.GetMaxBitrate());
    EXPECT_EQ(80000u, calc_.GetMinBitrate());
    EXPECT_EQ(1000000u, calc_.GetCodecBitrate());  // the start, until current bitrates come
    controller_->SetBitrateObserver(&observer_, 500000);
    EXPECT_EQ(500000u, calc_.GetCodecBitrate());
    controller_->SetBitrateObserver(&second, 300000);
    EXPECT_EQ(800000u, calc_.GetCodecBitrate());
    // An update replaces the observer's values.
    controller_->SetBitrateObserver(&second, 500000, 40000, 900000);
    EXPECT_EQ(1100000u, calc_.GetStartBitrate());
    EXPECT_EQ(1900000u, calc_.GetMaxBitrate());
    EXPECT_EQ(90000u, calc_.GetMinBitrate());

    // A new machine gives the calculator the sums again.
    controller_->SetBitrateBweCtrl(&channel_, &channel_);
    calc_.SetBitrateParam(1, 2, 3);
    Report(1, kSsrcA, 0);
    EXPECT_EQ(1100000u, calc_.GetStartBitrate());
    EXPECT_EQ(800000u, calc_.GetCodecBitrate());
}

TEST_F(ControllerTest, BitrateSharedAmongObserversSmallestMaximumFirst) {
    controller_->SetBitrateCalcQuor(&calc_);
    ShareRecorder o1, o2, o3;
    controller_->SetBitrateObserver(&o2, 0, 100000, 1000000);
    controller_->SetBitrateObserver(&o1, 0, 100000, 300000);
    controller_->SetBitrateObserver(&o3, 0, 200000, 1000000);
    const struct {
        uint32_t bitrate;
        uint32_t o1, o2, o3;
        uint32_t codec;  // 0: left as it was
    } cases[] = {
        // 1,100,000 above the minima: 366,666 each; o1 takes its maximum and its
        // surplus of 166,666 is shared by the two after it.
        {1500000, 300000, 549999, 649999, 0},
        {400000, 100000, 100000, 200000, 400000},  // not above the minima: minima
        {300000, 100000, 100000, 200000, 400000},
        {403000, 101000, 101000, 201000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitrate);
        calc_.SetCodecBitrate(7);
        controller_->OnNetworkChanged(kSsrcA, c.bitrate, 0, 40);
        EXPECT_EQ(std::vector<uint32_t>{c.o1}, o1.targets);
        EXPECT_EQ(std::vector<uint32_t>{c.o2}, o2.targets);
        EXPECT_EQ(std::vector<uint32_t>{c.o3}, o3.targets);
        EXPECT_EQ(c.codec ? c.codec : 7u, calc_.GetCodecBitrate());
        o1.targets.clear();
        o2.targets.clear();
        o3.targets.clear();
    }
}

TEST_F(ControllerTest, ProcessIsDueEverySecondAndIgnoresRemb) {
    std::unique_ptr<BitrateController> controller(BitrateController::CreateBitrateController(1, 2, &clock_));
    EXPECT_EQ(1000, controller->TimeUntilNextProcess());
    To(400);
    EXPECT_EQ(600, controller->TimeUntilNextProcess());
    To(999);
    EXPECT_EQ(1, controller->TimeUntilNextProcess());
    To(1000);
    EXPECT_EQ(0, controller->TimeUntilNextProcess());
    EXPECT_EQ(0, controller->Process());
    EXPECT_EQ(1000, controller->TimeUntilNextProcess());

    SwitchOn();
    entry_->OnReceivedEstimatedBitrate(kSsrcA, 100000);
    EXPECT_EQ(0u, controller_->MachineCount());
    EXPECT_EQ(Log(), channel_.Take());
}

TEST_F(ControllerTest, ReceiverReportsArriveThroughTheRtcpReceiver) {
    // The sending module's RTCP receiver hands each report block about our stream to the
    // entry, with the remote's SSRC.
    const uint32_t kOwn = 0x1111;
    const uint32_t kRemote = 0x2222;
    rtcptest::TestModule module(&clock_, false);
    module.SetSSRC(kOwn);
    module.SetRemoteSSRC(kRemote);
    module.SetSending(true);
    module.receiver.RegisterRtcpObservers(nullptr, entry_.get(), nullptr);
    SwitchOn();
    tracetest::TraceCapture trace;
    for (int t = 1; t <= 62; ++t) {
        To(t * 1000LL);
        rtcptest::PacketWriter w;
        w.Begin(1, RTCPUtility::kPtRr).U32(kRemote);
        w.U32(kOwn).U8(2).U24(0).U32(1000 + 50 * t).U32(0).U32(0).U32(0).End();
        ASSERT_EQ(0, module.Receive(w.bytes()));
    }
    EXPECT_EQ(kBweFsmStateIncrease, controller_->MachineState(kRemote));
    EXPECT_EQ(Log({ControllerAt(62, kControllerTry)}), channel_.Take());
    EXPECT_EQ(61, trace.CountEndingWith("BWE: send controller(remote=8738 fracLoss=2 rtt=0 packets=50)"));
}

}  // namespace
}  // namespace webrtc
