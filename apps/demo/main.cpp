// The main job: load the four libraries the way a host application does (global symbol
// visibility), then stream H.264 and Opus from endpoint A's send instances through a
// seeded lossy relay to endpoint B's receive instances, with retransmission and FEC on,
// and show once a second what each stream sent, lost and got back.
//
//   vorlane_demo [--seconds N] [--loss PCT] [--burst LEN] [--delay MS] [--jitter MS]
//                [--seed N] [--no-nack] [--no-fec] [--csv FILE] [--clip FILE]
//   vorlane_demo --control [--seconds N]
//                                the control part: starts the test MCU program, logs in,
//                                sees the conference list, creates a conference, sees its
//                                terminals come online, monitors one for N seconds with
//                                frames from a sender of this process, stops, disconnects;
//                                each application event printed as it arrives
//   vorlane_demo --libs          lists the loaded libraries
//   vorlane_demo "cmd 1, 2" ...  runs each argument as a console line
//   vorlane_demo -               reads console lines from standard input
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "apps/demo/call.h"
#include "apps/pelmoflow/pelmo_flow.h"
#include "hux/include/hux.h"

namespace {

struct Loaded {
    const char* name;
    void* handle;
};

std::vector<Loaded> g_loaded;

std::string exe_dir() {
    char exe[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string path(exe, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));  // .../bin
}

std::string build_dir() {
    std::string bin = exe_dir();
    return bin.substr(0, bin.find_last_of('/'));
}

intptr_t show_libraries() {
    for (const auto& lib : g_loaded) {
        HuxPrintf(1, 0, "%-8s %s\n", lib.name, lib.handle ? "loaded" : "missing");
    }
    return 0;
}

void usage() {
    fprintf(stderr,
            "usage: vorlane_demo [--seconds N] [--loss PCT] [--burst LEN] [--delay MS] [--jitter MS] [--seed N]\n"
            "                    [--no-nack] [--no-fec] [--no-audio] [--no-video] [--encrypt] [--csv FILE]\n"
            "                    [--clip FILE]\n"
            "       vorlane_demo --control [--seconds N]\n"
            "       vorlane_demo --libs | \"console line\"... | -\n");
}

// Reads the options; false (after a message) on a bad one.
bool parse(int argc, char** argv, demo::Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](double lo, double hi, double* out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const double v = strtod(argv[++i], &end);
            if (end == argv[i] || *end != 0 || v < lo || v > hi) return false;
            *out = v;
            return true;
        };
        double v = 0;
        bool ok = true;
        if (a == "--seconds") {
            ok = value(1, 3600, &v);
            o->seconds = int(v);
        } else if (a == "--loss") {
            ok = value(0, 90, &v);
            o->loss = v;
        } else if (a == "--burst") {
            ok = value(1, 100, &v);
            o->burst = v;
        } else if (a == "--delay") {
            ok = value(0, 2000, &v);
            o->delay_ms = int(v);
        } else if (a == "--jitter") {
            ok = value(0, 1000, &v);
            o->jitter_ms = int(v);
        } else if (a == "--seed") {
            ok = value(0, 1e15, &v);
            o->seed = uint64_t(v);
        } else if (a == "--no-nack") {
            o->nack = false;
        } else if (a == "--no-fec") {
            o->fec = false;
        } else if (a == "--encrypt") {
            o->encrypt = true;
        } else if (a == "--no-audio") {
            o->audio = false;
        } else if (a == "--no-video") {
            o->video = false;
        } else if (a == "--csv" && i + 1 < argc) {
            o->csv = argv[++i];
        } else if (a == "--clip" && i + 1 < argc) {
            o->clip = argv[++i];
        } else {
            fprintf(stderr, "vorlane_demo: unknown option %s\n", a.c_str());
            usage();
            return false;
        }
        if (!ok) {
            fprintf(stderr, "vorlane_demo: bad value for %s\n", a.c_str());
            usage();
            return false;
        }
    }
    return true;
}

double mbps(uint64_t bytes, double seconds) { return seconds > 0 ? double(bytes) * 8 / seconds / 1e6 : 0; }

std::string line(const char* name, const demo::StreamSample& s) {
    char buf[256];
    snprintf(buf, sizeof buf,
             "%s sent %5llu recv %5llu lost %4llu nack %4llu fec %4llu  %6.2f Mbit/s  jb %4llu ms", name,
             (unsigned long long)s.packets_sent, (unsigned long long)s.packets_received,
             (unsigned long long)s.relay_drops, (unsigned long long)s.nack_recovered,
             (unsigned long long)s.fec_rebuilt, mbps(s.bytes_received, 1.0), (unsigned long long)s.jb_ms);
    return buf;
}

void summary(const char* name, const demo::StreamSample& t, int seconds) {
    const double residual = t.media_sent ? 100.0 * double(t.residual) / double(t.media_sent) : 0;
    const double frame_loss =
        t.frames_sent ? 100.0 * double(t.frames_sent - std::min(t.frames_sent, t.frames_delivered)) / double(t.frames_sent)
                      : 0;
    printf("%s: media packets sent %llu, relay drops %llu (%llu media), recovered by NACK %llu, by FEC %llu "
           "(%llu rebuilt), residual loss %llu (%.3f %%)\n",
           name, (unsigned long long)t.media_sent, (unsigned long long)t.relay_drops,
           (unsigned long long)t.lost_media, (unsigned long long)t.nack_recovered,
           (unsigned long long)t.fec_recovered, (unsigned long long)t.fec_rebuilt, (unsigned long long)t.residual,
           residual);
    const double overhead =
        t.media_sent ? 100.0 * double(t.packets_relayed - std::min(t.packets_relayed, t.media_sent)) / double(t.media_sent)
                     : 0;
    printf("%s: packets on the wire %llu, overhead %.1f %% (repairs and retransmissions)\n", name,
           (unsigned long long)t.packets_relayed, overhead);
    printf("%s: frames sent %llu, frames received %llu (%.2f %% lost, %llu out of order), requests %llu "
           "(%.2f per lost packet), mean %.2f Mbit/s, mean delay %.1f ms, jitter buffer %llu ms\n",
           name, (unsigned long long)t.frames_sent, (unsigned long long)t.frames_delivered, frame_loss,
           (unsigned long long)t.frames_out_of_order, (unsigned long long)t.requests,
           t.lost_media ? double(t.requests) / double(t.lost_media) : 0.0, mbps(t.bytes_received, seconds),
           t.latency_ms, (unsigned long long)t.jb_ms);
    if (name == std::string("video")) {
        // Frames that reached the callback with other bytes than were sent were handed
        // out with packets missing; the first 2 s are told apart (retransmissions and
        // FEC get going only after them).
        const uint64_t broken = t.frames_incomplete + t.frames_missing;
        printf("%s: frames intact %llu, incomplete %llu (%llu after 2 s), not delivered %llu (%llu after 2 s)\n", name,
               (unsigned long long)(t.frames_sent - std::min<uint64_t>(t.frames_sent, broken)),
               (unsigned long long)t.frames_incomplete, (unsigned long long)t.frames_incomplete_late,
               (unsigned long long)t.frames_missing, (unsigned long long)t.frames_missing_late);
        // A run of any length keeps the send times of the first of them only.
        for (auto [what, at, count] : {std::tuple{"incomplete", &t.incomplete_at_ms, t.frames_incomplete},
                                       std::tuple{"not delivered", &t.missing_at_ms, t.frames_missing}}) {
            if (at->empty()) continue;
            printf("%s: frames %s, sent at", name, what);
            for (double ms : *at) printf(" %.2f", ms / 1000);
            if (count > at->size()) printf(" s (the first %zu of %llu)\n", at->size(), (unsigned long long)count);
            else printf(" s\n");
        }
    }
}

int run_call(const demo::Options& options);

// The control part: one host-style flow against the test MCU program, every application
// event printed as it arrives, a frames-per-second line while the monitor runs.
int run_control(int seconds) {
    const std::string share = build_dir() + "/share";
    mkdir(share.c_str(), 0755);
    mkdir((share + "/vorlane_demo").c_str(), 0755);
    const std::string console_log = share + "/vorlane_demo/control-console.log";
    FILE* console = fopen(console_log.c_str(), "w");
    if (console) HuxSetPrintHook([](const char* text, void* f) { fputs(text, static_cast<FILE*>(f)); }, console);
    printf("vorlane_demo: control flow against the test MCU, monitor for %d s\n", seconds);
    fflush(stdout);
    pelmoflow::Options o;
    o.mcu_program = exe_dir() + "/pelmo_test_mcu";
    o.log_dir = share + "/vorlane_demo";
    o.monitor_ms = seconds * 1000;
    o.adapter_log_stdout = false;
    o.on_event = [](const pelmoflow::Event& e) {
        printf("%s\n", pelmoflow::Describe(e).c_str());
        fflush(stdout);
    };
    o.on_fps = [](int second, double fps) {
        printf("%3ds monitor: %5.1f frames/s\n", second, fps);
        fflush(stdout);
    };
    const pelmoflow::Report r = pelmoflow::RunFlow(o);
    if (console) {
        HuxSetPrintHook(nullptr, nullptr);
        fclose(console);
    }
    printf("monitor frames: sent %llu, received %llu (%llu with the bytes sent) at port %u; login %.0f ms\n",
           (unsigned long long)r.frames_sent, (unsigned long long)r.frames_received,
           (unsigned long long)r.frames_intact, r.monitor_port, r.login_ms);
    printf("the libraries' console output: %s\n", console_log.c_str());
    if (!r.ok()) {
        printf("control flow failed:\n%s", r.Failures().c_str());
        return 1;
    }
    printf("control flow: every step passed\n");
    return 0;
}

// Runs the call with the libraries' console lines sent to a file, so that the
// statistics stay readable.
int run_call_quietly(const demo::Options& options) {
    const std::string share = build_dir() + "/share";
    mkdir(share.c_str(), 0755);
    mkdir((share + "/vorlane_demo").c_str(), 0755);
    const std::string console_log = share + "/vorlane_demo/console.log";
    FILE* console = fopen(console_log.c_str(), "w");
    if (console) HuxSetPrintHook([](const char* text, void* f) { fputs(text, static_cast<FILE*>(f)); }, console);
    const int status = run_call(options);
    if (console) {
        HuxSetPrintHook(nullptr, nullptr);
        fclose(console);
        printf("the libraries' console output: %s\n", console_log.c_str());
    }
    return status;
}

int run_call(const demo::Options& options) {
    demo::Api api;
    if (std::string missing = api.Load(); !missing.empty()) {
        fprintf(stderr, "vorlane_demo: the library lacks %s\n", missing.c_str());
        return 1;
    }
    demo::Options o = options;
    if (o.clip.empty()) o.clip = build_dir() + "/share/vorlane_demo/clip-2mbit.h264";
    FILE* csv = nullptr;
    if (!o.csv.empty()) {
        csv = fopen(o.csv.c_str(), "w");
        if (!csv) {
            fprintf(stderr, "vorlane_demo: cannot write %s\n", o.csv.c_str());
            return 1;
        }
        fprintf(csv, "second,target_bps,received_bps,loss_before,loss_after,requests,fec_rebuilt\n");
    }
    printf("vorlane_demo: %d s, loss %.1f %% (burst %.1f), delay %d ms, jitter %d ms, seed %llu, NACK %s, FEC %s\n",
           o.seconds, o.loss, o.burst, o.delay_ms, o.jitter_ms, (unsigned long long)o.seed, o.nack ? "on" : "off",
           o.fec ? "on" : "off");
    fflush(stdout);
    // A port found free can be taken by another process before the library binds it (runs
    // side by side): the call is then set up again on fresh ports.
    std::unique_ptr<demo::Call> made;
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        made.reset();
        made = std::make_unique<demo::Call>(api, o);
        why = made->Setup();
        if (why.empty()) break;
    }
    demo::Call& call = *made;
    if (!why.empty()) {
        fprintf(stderr, "vorlane_demo: %s\n", why.c_str());
        if (csv) fclose(csv);
        return 1;
    }
    const bool tty = isatty(1);
    std::vector<demo::StreamSample> rows;
    call.Run([&](int second, const demo::StreamSample& v, const demo::StreamSample& a) {
        // On a terminal the two lines are redrawn in place; otherwise they are appended.
        if (tty && second > 1) printf("\033[2A");
        printf("%s%3ds %s\n", tty ? "\r\033[K" : "", second, line("video", v).c_str());
        printf("%s%3ds %s\n", tty ? "\r\033[K" : "", second, line("audio", a).c_str());
        fflush(stdout);
        if (csv) rows.push_back(v);  // per-second figures, only for the CSV file
    });
    // Loss after recovery is known once everything on the way has arrived.
    if (csv) {
        const std::vector<uint64_t> residual = call.ResidualBySecond(true);
        for (size_t i = 0; i < rows.size(); ++i) {
            const demo::StreamSample& v = rows[i];
            fprintf(csv, "%zu,%llu,%llu,%llu,%llu,%llu,%llu\n", i + 1, (unsigned long long)v.target_bps,
                    (unsigned long long)(v.bytes_received * 8), (unsigned long long)v.relay_drops,
                    (unsigned long long)(i + 1 < residual.size() ? residual[i + 1] : 0),
                    (unsigned long long)v.requests, (unsigned long long)v.fec_rebuilt);
        }
        fclose(csv);
    }
    printf("summary after %d s:\n", o.seconds);
    if (o.video) summary("video", call.Total(true), o.seconds);
    if (o.audio) summary("audio", call.Total(false), o.seconds);
    const uint64_t frames = call.Total(true).frames_delivered + call.Total(false).frames_delivered;
    printf("frames received: %llu\n", (unsigned long long)frames);
    return frames > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool console = argc >= 2 && (strcmp(argv[1], "-") == 0 || strcmp(argv[1], "--libs") == 0 ||
                                       strncmp(argv[1], "--", 2) != 0);
    demo::Options options;
    // --control takes the control part instead of the call; --seconds still sets its length.
    bool control = false;
    std::vector<char*> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        if (strcmp(args[i], "--control") == 0) {
            control = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (!console && !parse(static_cast<int>(args.size()), args.data(), &options)) return 2;

    HuxInit(FALSE, 0, nullptr, 512, 1024);
    const std::string dir = build_dir() + "/lib";
    // Dependencies first: zavlog needs telk; vorlane and pelmo find the others by name.
    for (const char* name : {"telk", "zavlog", "vorlane", "pelmo"}) {
        std::string path = dir + "/lib" + name + ".so";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) fprintf(stderr, "demo: %s\n", dlerror());
        g_loaded.push_back({name, handle});
    }
    hux_cmd::Register("libs", &show_libraries, "libs(): the libraries this process loaded");

    int status = 0;
    for (const auto& lib : g_loaded) {
        if (lib.handle == nullptr) status = 1;
    }
    if (!console) {
        show_libraries();
        if (status == 0) status = control ? run_control(options.seconds) : run_call_quietly(options);
    } else if (strcmp(argv[1], "--libs") == 0) {
        status |= HuxRunCommand("libs");
    } else if (strcmp(argv[1], "-") == 0) {
        status |= HuxConsoleRun(stdin);
    } else {
        for (int i = 1; i < argc; ++i) status |= HuxRunCommand(argv[i]);
    }
    HuxQuit();
    return status == 0 ? 0 : 1;
}
