// REMB pacing on a simulated clock, sent through a real module whose reports are read
// back from the wire.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/rtp_link.h"
#include "webrtc/video_engine/vie_remb.h"

namespace webrtc {
namespace {

// Bitrates of the REMB blocks in what link carried from index `from` on.
std::vector<uint32_t> Rembs(const rtplink::Link& link, size_t from) {
    std::vector<uint32_t> found;
    for (size_t i = from; i < link.log.size(); ++i) {
        if (!link.log[i].rtcp) continue;
        const rtplink::Bytes& p = link.log[i].data;
        for (size_t pos = 0; pos + 4 <= p.size();) {
            const size_t length = (static_cast<size_t>(p[pos + 2]) << 8 | p[pos + 3]) * 4 + 4;
            if (p[pos + 1] == 206 && (p[pos] & 0x1F) == 15 && pos + 20 <= p.size() &&
                memcmp(&p[pos + 12], "REMB", 4) == 0) {
                const uint32_t mantissa = (p[pos + 17] & 3u) << 16 | p[pos + 18] << 8 | p[pos + 19];
                found.push_back(mantissa << (p[pos + 17] >> 2));
            }
            pos += length;
        }
    }
    return found;
}

class VieRembTest : public ::testing::Test {
protected:
    VieRembTest() : pair_(false), remb_(0, 1, &pair_.clock) {
        for (RtpRtcp* m : {pair_.a.get(), pair_.b.get()}) {
            m->SetRTCPStatus(kRtcpCompound);
            m->SetREMBStatus(true);
        }
        remb_.AddReceiveChannel(pair_.b.get());
    }
    ~VieRembTest() override { remb_.RemoveReceiveChannel(pair_.b.get()); }

    // The bitrate of the REMB in b's next report; 0 when it carries none.
    uint32_t ReportedRemb() {
        const size_t from = pair_.b_to_a.log.size();
        EXPECT_EQ(0, pair_.b->SendRTCP(kRtcpReport));
        const std::vector<uint32_t> rembs = Rembs(pair_.b_to_a, from);
        return rembs.empty() ? 0 : rembs.back();
    }
    void Estimate(int64_t advance_ms, uint32_t bitrate) {
        pair_.clock.AdvanceTimeMilliseconds(advance_ms);
        remb_.OnReceiveBitrateChanged(ssrcs_, bitrate);
    }

    rtplink::LinkedModules pair_;
    VieRemb remb_;
    const std::vector<uint32_t> ssrcs_{0x1234};
};

TEST_F(VieRembTest, AtMostOneRembASecondUnlessTheEstimateFallsSharply) {
    const struct {
        int64_t advance_ms;
        uint32_t estimate;
        uint32_t reported;  // the REMB of the next report
    } kSteps[] = {
        {0, 1000000, 0},           // within the first second: nothing yet
        {1000, 1000000, 1000000},  // the interval has passed
        {100, 980000, 1000000},    // 98 %: waits for the interval
        {900, 1000000, 1000000},   // sent again after the interval
        {100, 960000, 960000},     // 96 % of the last one: at once
        {1000, 30, 30},            // the wire carries 30 ...
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.estimate);
        Estimate(step.advance_ms, step.estimate);
        EXPECT_EQ(step.reported, ReportedRemb());
    }
    EXPECT_EQ(50u, remb_.last_send_bitrate());  // ... while 50 is recorded
}

TEST_F(VieRembTest, APreferredSenderCarriesTheRemb) {
    remb_.AddRembSender(pair_.a.get());
    Estimate(1000, 500000);
    EXPECT_EQ(0u, ReportedRemb());
    ASSERT_EQ(0, pair_.a->SendRTCP(kRtcpReport));
    EXPECT_EQ(std::vector<uint32_t>{500000}, Rembs(pair_.a_to_b, 0));
    remb_.RemoveRembSender(pair_.a.get());
}

TEST_F(VieRembTest, WithoutStreamsOrModulesNothingIsSent) {
    Estimate(1000, 500000);
    // Due, but no stream to name: the interval restarts and nothing new is sent.
    pair_.clock.AdvanceTimeMilliseconds(1000);
    remb_.OnReceiveBitrateChanged(std::vector<uint32_t>(), 450000);
    Estimate(500, 450000);
    EXPECT_EQ(500000u, ReportedRemb());
    Estimate(500, 450000);
    EXPECT_EQ(450000u, ReportedRemb());

    VieRemb lonely(0, 2, &pair_.clock);
    EXPECT_FALSE(lonely.InUse());
    lonely.AddReceiveChannel(nullptr);
    EXPECT_FALSE(lonely.InUse());
    pair_.clock.AdvanceTimeMilliseconds(1000);
    lonely.OnReceiveBitrateChanged(ssrcs_, 100000);  // no module: dropped
    EXPECT_EQ(0u, lonely.last_send_bitrate());
    lonely.AddRembSender(pair_.a.get());
    EXPECT_TRUE(lonely.InUse());
    lonely.RemoveRembSender(pair_.a.get());
    EXPECT_FALSE(lonely.InUse());
}

}  // namespace
}  // namespace webrtc
