// The host-style control flow against the test MCU program, shared by its CTest, the
// soak and the main job's control part: the libraries loaded as a host loads them, only
// exported functions called, found by name.
//
//   pelmoflow::Options o;
//   o.mcu_program = ".../bin/pelmo_test_mcu";
//   o.on_event = [](const pelmoflow::Event& e) { puts(pelmoflow::Describe(e).c_str()); };
//   pelmoflow::Report r = pelmoflow::RunFlow(o);   // r.failures empty: every step passed
#ifndef APPS_PELMOFLOW_PELMO_FLOW_H
#define APPS_PELMOFLOW_PELMO_FLOW_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace pelmoflow {

// Loads libhux, telk, zavlog, vorlane and pelmo from `lib_dir` with global symbol
// visibility, dependencies first; "" or what failed.
std::string LoadHostLibraries(const std::string& lib_dir);

// One application event as the event callback got it; record data is copied during the
// call (a data argument below 65536 is a value).
struct Event {
    uint32_t event = 0;
    unsigned long data = 0;
    uint32_t len = 0;
    uint32_t index = 0;
    std::vector<uint8_t> bytes;
    double ms = 0;  // since the flow started
};

// "MCS_APP_..." of the application event table; "unnamed" for a number without a name.
const char* AppEventName(uint32_t event);
// One line: number, name and what its record says.
std::string Describe(const Event& e);

// The test MCU program on one loopback address, port 60000.
class McuProcess {
public:
    McuProcess() = default;
    ~McuProcess() { Stop(); }
    McuProcess(const McuProcess&) = delete;
    McuProcess& operator=(const McuProcess&) = delete;
    // Empty address: the program picks a free 127.x.y.z.  Waits (bounded) for "ready"
    // unless `wait` is false, when WaitReady does.
    bool Start(const std::string& program, const std::string& address, bool no_login_reply, std::string* error,
               bool wait = true);
    bool WaitReady(std::string* error);
    const std::string& address() const { return address_; }
    bool Drop();  // closes every client connection
    void Quit();  // tells it to end, without waiting
    void Stop();  // quits, waits (bounded), kills if it must

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string address_;
};

struct Options {
    std::string mcu_program;    // the test MCU program
    std::string address;        // empty: a free 127.x.y.z
    std::string log_dir = "/tmp";  // the adapter log's directory
    uint16_t monitor_base = 0;  // PelmodllInit's monitor port; 0: one whose channel ports are free
    int monitor_ms = 1000;      // how long the sender feeds the monitor
    int frames_per_second = 50;
    bool adapter_log_stdout = true;  // false: the adapter log goes to the platform console
    std::function<void(const Event&)> on_event;       // each event as it arrives
    std::function<void(int second, double fps)> on_fps;  // once a second while the monitor runs
};

struct Report {
    std::vector<std::string> failures;  // empty: every step passed
    std::vector<Event> events;
    uint64_t frames_sent = 0;
    uint64_t frames_received = 0;
    uint64_t frames_intact = 0;  // received with the size and bytes sent
    uint16_t monitor_port = 0;   // where event 107 said the stream goes
    double login_ms = 0;         // ConnectMcsSvrReq to event 9 (or, unanswered, to event 10)
    std::vector<unsigned long> nack_data;  // the data of each event 10, in order
    bool ok() const { return failures.empty(); }
    std::string Failures() const;
};

// PelmodllInit, login, the conference list, creation, terminals online, a monitor with
// frames, its stop, the disconnect and PelmodllQuit, each step checked with a bounded wait.
Report RunFlow(const Options& options);
// A test MCU that never answers: the login ends with event 10 (data 1155 first; every
// event 10 in nack_data), after which the slot is free for a new ConnectMcsSvrReq to that
// address.
Report RunUnansweredLogin(const Options& options, int wait_seconds = 60);

struct SoakOptions {
    std::string mcu_program;
    std::string log_dir = "/tmp";
    uint16_t monitor_base = 0;  // as in Options
    int sessions = 64;      // each to its own test MCU; one more MCU for the refused connect
    int seconds = 30;       // rounds are started until this much time has passed
    int monitor_every = 3;  // every n-th round monitors (creation, terminal, frames) on two sessions
    std::function<void(const std::string&)> on_round;  // one line a round
};

struct SoakReport {
    std::vector<std::string> failures;
    int rounds = 0;
    int monitored_rounds = 0;
    uint64_t frames = 0;
    int ended_early = 0;  // sessions that ended (event 1) before the round's logout
    double login_ms_mean = 0, login_ms_max = 0;  // ConnectMcsSvrReq to event 9, per session
    double kib_per_session = 0;  // resident memory with every session logged in, less before, per session
    bool ok() const { return failures.empty(); }
    std::string Failures() const;
};

// Sessions log in through the whole login road and out again, in rounds: even indexes by
// DisconnectMcsServerReq, odd ones by their MCU dropping the node; a connect beyond the
// last slot is refused with 164 and index -1; after each round the threads and descriptors
// are back to their count before the first.
SoakReport RunSoak(const SoakOptions& options);

// The media library starts its task pools and log file with its first instance and keeps
// them for the life of the process: one instance made and destroyed starts them, so that
// what a flow leaves behind can be counted against a baseline taken afterwards.
bool StartMediaEngine();

// The process's threads and open descriptors now.
int CountThreads();
int CountDescriptors();
// Each thread name and descriptor kind with its count, one a line.
std::string ThreadsAndDescriptors();

}  // namespace pelmoflow

#endif
