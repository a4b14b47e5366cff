// Whole streams: seeded random scripts of every call, and lossy streams with NACK and
// retransmission through a simulated network, with the invariants checked after each call.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/jitter_buffer/jitter_buffer_script.h"
#include "tests/webrtc/modules/video_coding/jitter_buffer/stream_sim.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace vcmtest {
namespace {

using namespace webrtc;

TEST(VCMJitterBufferScriptTest, SeededScriptsKeepTheBufferSound) {
    for (uint64_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE(seed);
        std::unique_ptr<RandomSource> random(RandomSource::CreateSeeded(seed));
        std::vector<uint8_t> script(4 * 1500);
        for (size_t i = 0; i < script.size(); i += 4) {
            const uint32_t word = random->Rand32();
            // Mostly insertions near the cursor, so that frames really assemble.
            script[i] = static_cast<uint8_t>(word % 3 == 0 ? word >> 8 : (word >> 8) % 6);
            script[i + 1] = static_cast<uint8_t>(word % 5 == 0 ? word >> 16 : 4 + (word >> 16) % 12);
            script[i + 2] = static_cast<uint8_t>(word >> 24);
            script[i + 3] = static_cast<uint8_t>(random->Rand32());
        }
        const std::string broken = RunJitterBufferScript(script.data(), script.size());
        ASSERT_EQ("", broken);
    }
}

}  // namespace
}  // namespace vcmtest

namespace vcmtest {
namespace {

TEST(VCMJitterBufferStreamTest, LossyStreamsWithRetransmissionsStayInOrderAndMostlyComplete) {
    const struct {
        const char* name;
        double loss;
        int64_t jitter_ms;
        uint32_t min_complete_percent;
    } cases[] = {
        {"5 % loss", 0.05, 10, 99},
        {"5 % loss, reordered", 0.05, 40, 99},
        {"15 % loss, reordered", 0.15, 40, 98},
    };
    for (const auto& c : cases) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            StreamConfig config;
            config.loss = c.loss;
            config.jitter_ms = c.jitter_ms;
            config.seed = seed;
            config.check_invariants = true;
            StreamSim sim(config);
            const StreamResult result = sim.Run(20000);
            EXPECT_EQ("", result.broken);
            EXPECT_GT(result.resent, result.packets_lost / 2);
            // Everything sent leaves, except what is still on its way at the end.
            EXPECT_GE(result.frames_out + 15, result.frames_sent);
            EXPECT_GE(result.complete_out * 100, result.frames_out * c.min_complete_percent);
            EXPECT_LE(result.key_requests, 3u);
        }
    }
}

}  // namespace
}  // namespace vcmtest
