// The 64-session soak: every session to its own test MCU, logged in through the whole
// login road and out again in rounds (half by the application, half by the MCU dropping
// the node), a monitor with frames in some rounds, the 65th connect refused; after each
// round the threads and descriptors are back to their count.  SOAK_SECONDS sets the
// length (30 in every run; longer under the "soak" label); LeakSanitizer checks the exit.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "apps/pelmoflow/pelmo_flow.h"
#include "tests/support/test_support.h"

namespace {

TEST(PelmoSoak, SixtyFourSessionsInAndOutInRounds) {
    ASSERT_EQ(pelmoflow::LoadHostLibraries(FLOW_LIB_DIR), "");
    using Init = int (*)(int, unsigned short, const char*, unsigned int, unsigned int);
    auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "HuxInit"));
    ASSERT_NE(init, nullptr);
    init(0, 0, nullptr, 512, 1024);
    ASSERT_TRUE(pelmoflow::StartMediaEngine());
    testsupport::TempDir dir;
    pelmoflow::SoakOptions o;
    o.mcu_program = FLOW_BIN_DIR "/pelmo_test_mcu";
    o.log_dir = dir.path();
    const char* seconds = getenv("SOAK_SECONDS");
    o.seconds = seconds != nullptr ? atoi(seconds) : 30;
    o.on_round = [](const std::string& line) {
        printf("%s\n", line.c_str());
        fflush(stdout);
    };
    const pelmoflow::SoakReport r = pelmoflow::RunSoak(o);
    EXPECT_TRUE(r.ok()) << r.Failures();
    EXPECT_GE(r.rounds, 1);
    printf("soak: %d rounds (%d with monitors, %llu frames, %d sessions ended before their logout), login %.1f ms mean, %.1f ms max per session, "
           "%.0f KiB resident per logged-in session\n",
           r.rounds, r.monitored_rounds, (unsigned long long)r.frames, r.ended_early, r.login_ms_mean, r.login_ms_max,
           r.kib_per_session);
}

}  // namespace
