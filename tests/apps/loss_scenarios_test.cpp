// Loss scenarios of the main job: vorlane_demo streams 2 Mbit/s H.264 and Opus through the
// seeded relay (20 ms each way) with NACK, FEC or both, writes its per-second CSV, and
// scripts/plot_loss.sh draws it. Each case checks the recovery the scenario promises, one
// CSV row per second and an SVG that parses as XML. LOSS_SECONDS sets the length (20 by
// default; the slow label runs 60).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

struct Stream {
    unsigned long long media_sent = 0, drops = 0, lost = 0, nack = 0, fec = 0, rebuilt = 0, residual = 0;
    double residual_pct = 0;
    unsigned long long wire = 0;
    double overhead = 0;
    unsigned long long frames_sent = 0, frames = 0, out_of_order = 0, requests = 0;
    double frame_loss = 0, per_lost = 0, mbps = 0, delay = 0;
    unsigned long long jb = 0;
    // Video: frames that reached the callback with the bytes sent, with packets missing,
    // or not at all; each also counted from 2 s on.
    unsigned long long intact = 0, incomplete = 0, incomplete_late = 0, missing = 0, missing_late = 0;
    bool parsed = false;
};

struct Outcome {
    int status = -1;
    std::string out;
    std::string csv, svg;
    Stream video, audio;
};

std::string Env(const char* name, const char* fallback) {
    const char* v = getenv(name);
    return v && *v ? v : fallback;
}

int Seconds() { return atoi(Env("LOSS_SECONDS", "20").c_str()); }

void Parse(const std::string& out, const char* name, Stream* s) {
    std::istringstream lines(out);
    std::string line;
    const std::string a = std::string(name) + ": media packets sent %llu, relay drops %llu (%llu media), recovered by "
                                              "NACK %llu, by FEC %llu (%llu rebuilt), residual loss %llu (%lf %%)";
    const std::string b = std::string(name) + ": packets on the wire %llu, overhead %lf %%";
    const std::string c = std::string(name) + ": frames sent %llu, frames received %llu (%lf %% lost, %llu out of "
                                              "order), requests %llu (%lf per lost packet), mean %lf Mbit/s, mean "
                                              "delay %lf ms, jitter buffer %llu ms";
    const std::string d = std::string(name) + ": frames intact %llu, incomplete %llu (%llu after 2 s), not "
                                              "delivered %llu (%llu after 2 s)";
    int got = 0;
    while (std::getline(lines, line)) {
        sscanf(line.c_str(), d.c_str(), &s->intact, &s->incomplete, &s->incomplete_late, &s->missing, &s->missing_late);
        if (sscanf(line.c_str(), a.c_str(), &s->media_sent, &s->drops, &s->lost, &s->nack, &s->fec, &s->rebuilt,
                   &s->residual, &s->residual_pct) == 8)
            ++got;
        if (sscanf(line.c_str(), b.c_str(), &s->wire, &s->overhead) == 2) ++got;
        if (sscanf(line.c_str(), c.c_str(), &s->frames_sent, &s->frames, &s->frame_loss, &s->out_of_order,
                   &s->requests, &s->per_lost, &s->mbps, &s->delay, &s->jb) == 9)
            ++got;
    }
    s->parsed = got == 3;
}

class LossScenario : public ::testing::Test {
public:
    Outcome Play(const std::string& name, const std::vector<std::string>& options) {
        Outcome r;
        const std::string bin = Env("PROJECT_BINARY_DIR", ".") + "/bin/vorlane_demo";
        const std::string src = Env("PROJECT_SOURCE_DIR", ".");
        // The CSV and SVG stay in the build tree for the closing figures.
        const std::string dir = Env("PROJECT_BINARY_DIR", ".") + "/loss";
        testsupport::RunTool({"mkdir", "-p", dir}, dir_.file("mkdir.log"));
        r.csv = dir + "/" + name + "-" + std::to_string(Seconds()) + "s.csv";
        r.svg = dir + "/" + name + "-" + std::to_string(Seconds()) + "s.svg";
        std::vector<std::string> args = {bin, "--seconds", std::to_string(Seconds()), "--csv", r.csv};
        args.insert(args.end(), options.begin(), options.end());
        const std::string log = dir + "/" + name + "-" + std::to_string(Seconds()) + "s.txt";
        const pid_t pid = testsupport::Spawn(args, log);
        EXPECT_GT(pid, 0);
        r.status = testsupport::WaitProcess(pid, std::chrono::seconds(Seconds() + 90));
        r.out = testsupport::ReadFile(log);
        Parse(r.out, "video", &r.video);
        Parse(r.out, "audio", &r.audio);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.video.parsed) << r.out;
        EXPECT_TRUE(r.audio.parsed) << r.out;
        // One row per second, then the drawing.
        std::istringstream rows(testsupport::ReadFile(r.csv));
        std::string row;
        int n = 0;
        std::getline(rows, row);
        EXPECT_EQ(row, "second,target_bps,received_bps,loss_before,loss_after,requests,fec_rebuilt");
        while (std::getline(rows, row)) {
            ++n;
            EXPECT_EQ(row.substr(0, row.find(',')), std::to_string(n)) << row;
        }
        EXPECT_EQ(n, Seconds());
        EXPECT_EQ(testsupport::RunTool({src + "/scripts/plot_loss.sh", r.csv, r.svg}, dir_.file("plot.log")), 0)
            << testsupport::ReadFile(dir_.file("plot.log"));
        EXPECT_EQ(testsupport::RunTool({"python3", "-c",
                                        "import sys, xml.dom.minidom; "
                                        "d = xml.dom.minidom.parse(sys.argv[1]); "
                                        "sys.exit(d.documentElement.tagName != 'svg')",
                                        r.svg},
                                       dir_.file("xml.log")),
                  0)
            << testsupport::ReadFile(dir_.file("xml.log"));
        // The figures for the record.
        for (const char* line : {"video: ", "audio: "}) {
            std::istringstream lines(r.out);
            std::string l;
            while (std::getline(lines, l))
                if (l.rfind(line, 0) == 0) printf("%s\n", l.c_str());
        }
        return r;
    }

protected:
    testsupport::TempDir dir_;
};

TEST_F(LossScenario, NackOnlyAtFivePercent) {
    Outcome r = Play("nack-5", {"--loss", "5", "--no-fec", "--seed", "11"});
    ASSERT_TRUE(r.video.parsed);
    EXPECT_GT(r.video.lost, 0u);
    EXPECT_LT(r.video.frame_loss, 0.5) << "residual frame loss";
    EXPECT_LE(r.video.per_lost, 3.0) << "requests per lost packet";
    EXPECT_GT(r.video.nack, r.video.lost / 2) << "retransmissions";
    EXPECT_EQ(r.video.rebuilt, 0u);
}

void FecOnly(LossScenario* t, const char* loss) {
    Outcome r = t->Play(std::string("fec-") + loss, {"--loss", loss, "--no-nack", "--seed", "12"});
    ASSERT_TRUE(r.video.parsed);
    ASSERT_GT(r.video.lost, 0u);
    EXPECT_EQ(r.video.nack, 0u);
    EXPECT_EQ(r.video.requests, 0u);
    EXPECT_GE(double(r.video.lost - r.video.residual), 0.9 * double(r.video.lost)) << "lost media packets rebuilt";
}

TEST_F(LossScenario, FecOnlyAtTwoPercent) { FecOnly(this, "2"); }
TEST_F(LossScenario, FecOnlyAtFivePercent) { FecOnly(this, "5"); }

// A voice receiver announces that it understands repair packets, not that it decodes them,
// and an audio sender repairs only while every receiver is a candidate (one that decodes,
// reports a loss FEC covers and a round trip over its 100 ms budget + 20 ms). So between two
// of our instances audio FEC stays off even on a 160 ms round trip, while video FEC, which
// starts for a single receiver that decodes, repairs the same call.
TEST_F(LossScenario, AudioFecWaitsForAReceiverThatDecodesIt) {
    Outcome r = Play("fec-audio", {"--loss", "5", "--no-nack", "--delay", "80", "--seed", "14"});
    ASSERT_TRUE(r.audio.parsed);
    ASSERT_TRUE(r.video.parsed);
    ASSERT_GT(r.audio.lost, 0u);
    EXPECT_EQ(r.audio.rebuilt, 0u);
    EXPECT_EQ(r.audio.wire, r.audio.media_sent) << "no audio repair went out";
    EXPECT_EQ(r.audio.residual, r.audio.lost);
    EXPECT_GT(r.video.rebuilt, 0u);
    EXPECT_GE(double(r.video.lost - r.video.residual), 0.9 * double(r.video.lost)) << "lost video packets rebuilt";
}

void Both(LossScenario* t, const std::string& name, const std::vector<std::string>& loss) {
    std::vector<std::string> options = loss;
    for (const char* o : {"--jitter", "15", "--seed", "13"}) options.push_back(o);
    Outcome r = t->Play(name, options);
    ASSERT_TRUE(r.video.parsed);
    ASSERT_GT(r.video.lost, 0u);
    // Every frame delivered, in order, is the aim. The receiver hands a frame out at its
    // render time even with packets still missing, most in the first second or two: its
    // retransmission count is 0 once the first key frame is in and rises only when the
    // packets of a frame that went out incomplete are still missing 2 s later (FEC
    // rebuilding them late keeps it at 0, so FEC does most repairs), and FEC starts with
    // the receiver's first report. Later misses come when the machine stalls the call
    // longer than the jitter buffer's delay, or a burst outlasts what FEC can rebuild
    // while no request is sent: the figures record how many came incomplete, and no more
    // than 0.5 % may be missing.
    EXPECT_LE(r.video.frame_loss, 0.5) << r.video.missing << " of " << r.video.frames_sent
                                       << " video frames not delivered";
    EXPECT_EQ(r.video.out_of_order, 0u);
    EXPECT_EQ(r.audio.out_of_order, 0u);
}

TEST_F(LossScenario, NackAndFecAtTenPercentWithJitter) { Both(this, "both-10", {"--loss", "10"}); }
TEST_F(LossScenario, NackAndFecAtBurstThreeWithJitter) {
    Both(this, "both-burst3", {"--loss", "5", "--burst", "3"});
}

}  // namespace
