/*
 * Drives the pelmo adapter library through scripted sessions with test MCU child processes and
 * checks the events it reports. LoadHostLibraries loads the libraries globally, and Api finds each
 * needed function in them by name. RunFlow, RunSoak and RunUnansweredLogin start McuProcess
 * children, initialise the adapter, send requests and wait on the global Recorder, which the C
 * callback OnEvent fills. Monitor frames go out through the vorl media engine, and OnFrame checks
 * them against a byte pattern and counts them in global atomics. Since these are globals, each run
 * resets them and only one run can use them at a time.
 */
#include "apps/pelmoflow/pelmo_flow.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "apps/testmcu/flow_script.h"
#include "control/adapter/conf_records.h"
#include "control/adapter/mt_records.h"
#include "control/adapter/notify_records.h"
#include "control/adapter/pelmodllapi.h"
#include "hux/include/hux.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"

extern char** environ;

namespace pelmoflow {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pairs an application event number with its printable name.
struct Named {
    uint32_t event;
    const char* name;
};
// Searched linearly by AppEventName; any number missing from this table prints as "unnamed".
constexpr Named kNames[] = {
    {1, "MCS_APP_DISCONNECT_NOTIF"},
    {2, "MCS_APP_CONFTABLE_NOTIF"},
    {3, "MCS_APP_CONFVMPSTATUS_NOTIF"},
    {4, "MCS_APP_CONFMIXSTATUS_NOTIF"},
    {5, "MCS_APP_CONFRECPROGSTATUS_NOTIF"},
    {6, "MCS_RECSTATUS_NOTIF"},
    {7, "MCS_APP_CONFINFO_NOTIF"},
    {8, "MCS_APP_MTSTATUS_NOTIF"},
    {9, "MCS_APP_CONNECT_ACK"},
    {10, "MCS_APP_CONNECT_NACK"},
    {15, "MCS_APP_CREATECONF_ACK"},
    {16, "MCS_APP_CREATECONF_NACK"},
    {17, "MCS_APP_RELEASECONF_ACK"},
    {18, "MCS_APP_RELEASECONF_NACK"},
    {19, "MCS_APP_RELEASECONF_NOTIF"},
    {20, "MCS_APP_ADDMT_ACK"},
    {21, "MCS_APP_ADDMT_NACK"},
    {22, "MCS_APP_DELMT_ACK"},
    {23, "MCS_APP_DELMT_NACK"},
    {24, "MCS_APP_STARTVMP_ACK"},
    {25, "MCS_APP_STARTVMP_NACK"},
    {26, "MCS_APP_STARTVMP_NOTIF"},
    {27, "MCS_APP_STOPVMP_ACK"},
    {28, "MCS_APP_STOPVMP_NACK"},
    {29, "MCS_APP_STOPVMP_NOTIF"},
    {30, "MCS_APP_CHANGEVMPPARAM_ACK"},
    {31, "MCS_APP_CHANGEVMPPARAM_NACK"},
    {32, "MCS_APP_CHANGEVMPPARAM_NOTIF"},
    {35, "MCS_APP_STARTMIX_ACK"},
    {36, "MCS_APP_STARTMIX_NACK"},
    {37, "MCS_APP_STARTMIX_NOTIF"},
    {38, "MCS_APP_STOPMIX_ACK"},
    {39, "MCS_APP_STOPMIX_NACK"},
    {40, "MCS_APP_STOPMIX_NOTIF"},
    {41, "MCS_APP_STARTREC_ACK"},
    {42, "MCS_APP_STARTREC_NACK"},
    {43, "MCS_APP_STOPREC_ACK"},
    {44, "MCS_APP_STOPREC_NACK"},
    {45, "MCS_APP_PAUSEREC_ACK"},
    {46, "MCS_APP_PAUSEREC_NACK"},
    {47, "MCS_APP_RESUMEREC_ACK"},
    {48, "MCS_APP_RESUMEREC_NACK"},
    {49, "MCS_APP_STARTMTSEE_ACK"},
    {50, "MCS_APP_STARTMTSEE_NACK"},
    {51, "MCS_APP_STOPMTSEE_ACK"},
    {52, "MCS_APP_STOPMTSEE_NACK"},
    {53, "MCS_APP_SPECSPEAKER_ACK"},
    {54, "MCS_APP_SPECSPEAKER_NACK"},
    {55, "MCS_APP_SPECSPEAKER_NOTIF"},
    {56, "MCS_APP_MTAUDMUTE_ACK"},
    {57, "MCS_APP_MTAUDMUTE_NACK"},
    {58, "MCS_APP_MTAUDMUTE_NOTIF"},
    {59, "MCS_APP_OPERATE_TIMEOUT"},
    {60, "MCS_APP_VMPSTATUS_NOTIF"},
    {64, "MCS_APP_MTAPPLYMIX_NOTIF"},
    {69, "MCS_APP_CANCELSPEAKER_ACK"},
    {70, "MCS_APP_CANCELSPEAKER_NACK"},
    {71, "MCS_APP_CANCELSPEAKER_NOTIF"},
    {72, "MCS_APP_MIXSTATUS_NOTIF"},
    {74, "MCS_APP_SPECCHAIRMAN_ACK"},
    {75, "MCS_APP_SPECCHAIRMAN_NACK"},
    {76, "MCS_APP_SPECCHAIRMAN_NOTIF"},
    {78, "MCS_APP_CANCELCHAIRMAN_ACK"},
    {79, "MCS_APP_CANCELCHAIRMAN_NACK"},
    {80, "MCS_APP_CANCELCHAIRMAN_NOTIF"},
    {81, "MCS_APP_STARTHDTVWALL_ACK"},
    {82, "MCS_APP_STARTHDTVWALL_NACK"},
    {83, "MCS_APP_STOPHDTVWALL_ACK"},
    {84, "MCS_APP_STOPHDTVWALL_NACK"},
    {85, "MCS_APP_POLLSTATE_NOTIF"},
    {86, "MCS_APP_POLLPARAM_NOTIF"},
    {87, "MCS_APP_GETPOLLPARAM_ACK"},
    {88, "MCS_APP_GETPOLLPARAM_NACK"},
    {89, "MCS_APP_CONFTEMTABLE_NOTIF"},
    {90, "MCS_APP_CONFTEMINFO_NOTIF"},
    {91, "MCS_HDUSTATUS_NOTIF"},
    {92, "MCS_APP_HDUSTATUSLIST_NOTIF"},
    {93, "MCS_APP_STARTROLLCALL_ACK"},
    {94, "MCS_APP_STARTROLLCALL_NACK"},
    {95, "MCS_APP_STARTROLLCALL_NOTIF"},
    {96, "MCS_APP_CHANGEROLLCALL_ACK"},
    {97, "MCS_APP_CHANGEROLLCALL_NACK"},
    {98, "MCS_APP_CHANGEROLLCALL_NOTIF"},
    {99, "MCS_APP_STOPROLLCALL_ACK"},
    {100, "MCS_APP_STOPROLLCALL_NACK"},
    {101, "MCS_APP_STOPROLLCALL_NOTIF"},
    {102, "MCS_APP_GETTWPOLLPARAM_ACK"},
    {103, "MCS_APP_GETTWPOLLPARAM_NACK"},
    {104, "MCS_APP_TWPOLLSTATE_NOTIF"},
    {105, "MCS_APP_STARTMONITOR_ACK"},
    {106, "MCS_APP_STARTMONITOR_NACK"},
    {107, "MCS_APP_STARTMONITOR_NOTIF"},
    {108, "MCS_APP_STOPMONITOR_ACK"},
    {109, "MCS_APP_STOPMONITOR_NACK"},
    {112, "MCS_APP_SETMTCALLMODE_ACK"},
    {113, "MCS_APP_SETMTCALLMODE_NACK"},
    {114, "MCS_APP_CALLMT_ACK"},
    {115, "MCS_APP_CALLMT_NACK"},
    {116, "MCS_APP_DROPMT_ACK"},
    {117, "MCS_APP_DROPMT_NACK"},
    {118, "MCS_APP_CALLMTFAILURE_NOTIF"},
    {119, "MCS_APP_RECLIST_NOTIF"},
    {120, "MCS_APP_SETCHANNELVOLUME_ACK"},
    {121, "MCS_APP_SETCHANNELVOLUME_NACK"},
    {122, "MCS_APP_STARTVAC_ACK"},
    {123, "MCS_APP_STARTVAC_NACK"},
    {124, "MCS_APP_STOPVAC_ACK"},
    {125, "MCS_APP_STOPVAC_NACK"},
    {126, "MCS_APP_SPECPOLLPOS_ACK"},
    {127, "MCS_APP_SPECPOLLPOS_NACK"},
    {128, "MCS_VRS_STATUS_NOTIF"},
    {129, "MCS_APP_RECORDERABNORMAL_NOTIF"},
    {130, "MCS_APP_ALARMINFO_NOTIF"},
    {131, "MCS_APP_STARTVMPBRDST_ACK"},
    {132, "MCS_APP_STARTVMPBRDST_NACK"},
    {133, "MCS_APP_STOPVMPBRDST_ACK"},
    {134, "MCS_APP_STOPVMPBRDST_NACK"},
    {135, "MCS_APP_HOLDCONF_BYTEMPLATE_ACK"},
    {136, "MCS_APP_HOLDCONF_BYTEMPLATE_NACK"},
    {137, "MCS_APP_MTONLINECHANGE_NOTIF"},
    {138, "MCS_APP_MTAPPLYSPEAKER_NOTIF"},
    {139, "MCS_APP_MTAPPLYCHAIRMAN_NOTIF"},
    {140, "MCS_APP_RECPROG_NOTIF"},
    {141, "MCS_APP_GETMTBITRATE_NOTIF"},
};

// The exported functions the flow calls, found by name in the loaded libraries.
struct Api {
// Each use declares a member typed as a pointer to the named function, left null until Load fills
// it.
#define FLOW_FN(name) decltype(&::name) name = nullptr;
// One list drives both the member declarations and the lookups, so the two always name the same
// functions.
#define FLOW_LIST(X)                                                                                             \
    X(PelmodllInit) X(PelmodllQuit) X(DCLogSwitch) X(ConnectMcsSvrReq) X(DisconnectMcsServerReq) X(GetConfTablebyMCS)            \
    X(CreateConfReqbyMCS) X(GetConfInfobyMCS) X(StartMonitorReq) X(StopMonitor) X(GetMcuMonitorPort)              \
    X(vorl_create_rt_instance) X(vorl_destroy_instance) X(vorl_set_netparam) X(vorl_set_entry_addr)             \
    X(vorl_start_send) X(vorl_stop_send) X(vorl_send_frame)
    FLOW_LIST(FLOW_FN)
#undef FLOW_FN
    std::string Load() {
        // Each name is looked up with RTLD_DEFAULT, so only symbols already loaded globally are
        // found, which means LoadHostLibraries or linking must come first. The result lists the
        // missing names separated by spaces and is empty when every name was found.
        std::string missing;
#define FLOW_LOAD(name)                                                            \
    name = reinterpret_cast<decltype(name)>(dlsym(RTLD_DEFAULT, #name));           \
    if (!name) missing += std::string(missing.empty() ? "" : " ") + #name;
        FLOW_LIST(FLOW_LOAD)
#undef FLOW_LOAD
        return missing;
    }
};

// The events of the running flow: the plain C callback has no context of its own.
class Recorder {
public:
    // Drops earlier events, installs the per-event observer (which may be empty) and restarts the
    // clock that every Event::ms counts from.
    void Reset(std::function<void(const Event&)> each) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.clear();
        each_ = std::move(each);
        start_ = Clock::now();
    }
    // The observer is copied under the lock and called after it is released, so the observer can
    // call back into the recorder without deadlocking. Waiters are woken only after the observer
    // returns.
    void Add(Event e) {
        std::function<void(const Event&)> each;
        {
            std::lock_guard<std::mutex> guard(lock_);
            e.ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
            events_.push_back(e);
            each = each_;
        }
        if (each) each(e);
        changed_.notify_all();
    }
    // Waits (bounded) for an event of that number after position `from`; its position or -1.
    int WaitFor(uint32_t event, size_t from, milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        int found = -1;
        // The predicate runs once before any waiting and again on each wakeup, so an event that is
        // already recorded is found at once; found stays -1 on a time-out.
        changed_.wait_for(hold, limit, [&] {
            for (size_t i = from; i < events_.size(); ++i) {
                if (events_[i].event == event) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits (bounded) until `count` events of that number came after position `from`.
    bool WaitForCount(uint32_t event, size_t from, size_t count, milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, limit, [&] {
            size_t n = 0;
            // The comparison adds 1 for each matching event after from.
            for (size_t i = from; i < events_.size(); ++i) n += events_[i].event == event;
            return n >= count;
        });
    }
    // Waits (bounded) for an event of that number and session after position `from`.
    int WaitForSession(uint32_t event, uint32_t index, size_t from, milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        int found = -1;
        changed_.wait_for(hold, limit, [&] {
            for (size_t i = from; i < events_.size(); ++i) {
                if (events_[i].event == event && events_[i].index == index) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Returns a copy that can be read without the lock; it does not show events recorded later.
    std::vector<Event> All() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    double Now() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    }
    size_t Size() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::function<void(const Event&)> each_;
    // Also starts at construction, so Now and ms are defined even before the first Reset.
    Clock::time_point start_ = Clock::now();
};

// The single recorder that OnEvent writes to and that every flow waits on.
Recorder g_recorder;

// dwData is either a plain value or the address of dwLen bytes. A value of 65536 or more with a
// nonzero length is read as an address, and its bytes are copied during the callback. Any other
// value stays only in data, and Describe prints it as a value. The callback always returns 0.
u32 OnEvent(u32 dwEvent, unsigned long dwData, u32 dwLen, u32 dwIndex) {
    Event e;
    e.event = dwEvent;
    e.data = dwData;
    e.len = dwLen;
    e.index = dwIndex;
    if (dwData >= 65536 && dwLen > 0) {
        const auto* p = reinterpret_cast<const uint8_t*>(dwData);
        e.bytes.assign(p, p + dwLen);
    }
    g_recorder.Add(std::move(e));
    return 0;
}

// The monitor's frames: the sender writes byte i of frame n as (n + i) & 0xFF.
constexpr size_t kFrameSize = 160;
// Counts every callback, including ones with a null frame or the wrong size; g_intact counts only
// frames that match the pattern.
std::atomic<uint64_t> g_frames{0};
std::atomic<uint64_t> g_intact{0};
std::atomic<unsigned long> g_frame_context{0};

// The top bit of the size is masked off before the comparison. A frame is intact when each byte
// equals the first byte plus its index, mod 256, e.g. 254, 255, 0, 1. Since the test is relative
// to the first byte, it does not check which frame number arrived.
void OnFrame(DCTFrameInfo* f, unsigned long context) {
    g_frames.fetch_add(1);
    g_frame_context.store(context);
    if (f == nullptr || f->m_pData == nullptr) return;
    const u32 size = f->m_dwDataSize & 0x7FFFFFFF;
    if (size != kFrameSize) return;
    const uint8_t first = f->m_pData[0];
    for (size_t i = 0; i < size; ++i) {
        if (f->m_pData[i] != static_cast<uint8_t>(first + i)) return;
    }
    g_intact.fetch_add(1);
}

// Reads at most n bytes and stops at the first NUL, for fixed-width fields that may have no
// terminator.
std::string Text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// Copies the first sizeof(T) bytes of the event into *out. It returns false and leaves *out
// untouched when the event carries fewer bytes, and it ignores any extra trailing bytes.
template <typename T>
bool As(const Event& e, T* out) {
    if (e.bytes.size() < sizeof(T)) return false;
    memcpy(static_cast<void*>(out), e.bytes.data(), sizeof(T));
    return true;
}

// Takes the address and port in host order and stores both in network order.
vorl_netaddr_t V4(uint32_t ip_host, uint16_t port) {
    vorl_netaddr_t a{};
    a.type = VORL_IPV4_ADDR;
    a.addr_len = sizeof(sockaddr_in);
    a.addr.v4addr.sin_family = AF_INET;
    a.addr.v4addr.sin_port = htons(port);
    a.addr.v4addr.sin_addr.s_addr = htonl(ip_host);
    return a;
}

// A loopback UDP port nothing is bound to now.
uint16_t FreeUdpPort() {
    // Binding to port 0 lets the kernel choose a port, which getsockname then reads back; the
    // result is 0 if any of these calls fails.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

bool UdpPortFree(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // Binds on every address, so a port held on any local address counts as busy.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return free;
}

// A monitor base port whose channel ports for sessions 0 and 1 are free now, so that
// flows of tests running side by side do not meet; `wanted` when it is not 0.
uint16_t MonitorBase(uint16_t wanted) {
    // With no wanted port, it tries up to 200 bases of the form 20000 + 20·k, with k below 1500,
    // and returns 41000 unchecked if none is free.
    if (wanted != 0) return wanted;
    // Seeded from the process id so that processes running side by side start at different bases;
    // each call advances it by 7919, e.g. 1234 gives base 20000 + 1234·20 = 44680.
    static std::atomic<uint32_t> turn{static_cast<uint32_t>(getpid())};
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint16_t base = static_cast<uint16_t>(20000 + (turn.fetch_add(7919) % 1500) * 20);
        bool free = true;
        for (int index = 0; index < 2 && free; ++index) {
            // The same derivation RunFlow and RunSoak use: base + 500 per session + 10 per
            // channel, with the port above it checked too.
            const int rtp = base + index * 500 + mcuflow::kMonitorChannel * 10;
            free = UdpPortFree(static_cast<uint16_t>(rtp)) && UdpPortFree(static_cast<uint16_t>(rtp + 1));
        }
        if (free) return base;
    }
    return 41000;
}

// Reads at most 64 entries, whatever m_dwConfNum says, and compares the 17-byte E.164 field.
bool HasConf(const DCTConfTable& t, const char* e164) {
    for (u32 i = 0; i < std::min<u32>(t.m_dwConfNum, 64); ++i) {
        if (Text(t.m_atConfE164Info[i].m_achConfE164, 17) == e164) return true;
    }
    return false;
}

// Counts entries whose names do not start with '.', and returns -1 when the directory cannot be
// opened.
int CountDir(const char* path) {
    DIR* d = opendir(path);
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1 * (strcmp(path, "/proc/self/fd") == 0);  // the directory's own descriptor
}

// PELMO_FLOW_CONSOLE: console lines (";"-separated, "pallmsg" say) run once the library
// has started, to watch a flow that fails.
void RunConsoleLines() {
    // HuxRunCommand is found by name; when either the variable or the function is missing, nothing
    // runs.
    const char* lines = getenv("PELMO_FLOW_CONSOLE");
    using Run = int (*)(const char*);
    auto run = reinterpret_cast<Run>(dlsym(RTLD_DEFAULT, "HuxRunCommand"));
    if (lines == nullptr || run == nullptr) return;
    std::string all = lines;
    // The bound at <= size lets a last segment with no ';' after it run. Empty segments, as in
    // "a;;b", are skipped, so "a;;b" runs "a" and then "b".
    for (size_t at = 0; at <= all.size();) {
        const size_t end = std::min(all.find(';', at), all.size());
        if (end > at) run(all.substr(at, end - at).c_str());
        at = end + 1;
    }
}

}  // namespace

// Loads the libraries in this order with RTLD_GLOBAL, so Api::Load's RTLD_DEFAULT lookups can see
// their symbols. A failure does not stop the loop, and the result joins the dlerror texts with ";
// ".
std::string LoadHostLibraries(const std::string& lib_dir) {
    std::string failed;
    for (const char* name : {"hux", "telk", "zavlog", "vorlane", "pelmo"}) {
        const std::string path = lib_dir + "/lib" + name + ".so";
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            const char* why = dlerror();
            failed += std::string(failed.empty() ? "" : "; ") + (why ? why : path.c_str());
        }
    }
    return failed;
}

const char* AppEventName(uint32_t event) {
    for (const Named& n : kNames) {
        if (n.event == event) return n.name;
    }
    return "unnamed";
}

// Builds one log line: the number and name, a summary decoded from the event's record where the
// event is known and enough bytes arrived, then the session and time.
std::string Describe(const Event& e) {
    char head[96];
    snprintf(head, sizeof head, "event %3u %-32s", e.event, AppEventName(e.event));
    std::string line = head;
    char buf[512];
    buf[0] = 0;
    DCTConfTable table;
    DCTMtOnlineInfo online;
    DCTMonitorParam monitor;
    if (e.event == 2 && As(e, &table)) {
        std::string list;
        for (u32 i = 0; i < std::min<u32>(table.m_dwConfNum, 64); ++i) {
            list += (list.empty() ? "" : ", ") + Text(table.m_atConfE164Info[i].m_achConfE164, 17) + " \"" +
                    Text(table.m_atConfE164Info[i].m_achConfName, 65) + "\"";
        }
        snprintf(buf, sizeof buf, "%u conference(s): %s", table.m_dwConfNum, list.c_str());
    } else if (e.event == 7 && e.bytes.size() >= sizeof(DCTConfInfoInConfTable)) {
        auto info = std::make_unique<DCTConfInfoInConfTable>();
        As(e, info.get());
        snprintf(buf, sizeof buf, "conference %s \"%s\"", Text(info->m_achConfE164, 17).c_str(),
                 Text(info->m_achConfName, 65).c_str());
    } else if ((e.event == 15 || e.event == 17) && e.bytes.size() >= 17) {
        snprintf(buf, sizeof buf, "conference %s", Text(reinterpret_cast<const char*>(e.bytes.data()), 17).c_str());
    } else if (e.event == 137 && As(e, &online)) {
        snprintf(buf, sizeof buf, "terminal %s of %s %s", Text(online.tMt.m_achMtAlias, 128).c_str(),
                 Text(online.achConfE164, 17).c_str(), online.byOnline ? "online" : "offline");
    } else if (e.event == 8 && e.bytes.size() >= sizeof(DCTMtStatus)) {
        auto st = std::make_unique<DCTMtStatus>();
        As(e, st.get());
        snprintf(buf, sizeof buf, "%zu status record(s), the first terminal %s of %s", e.bytes.size() / sizeof(DCTMtStatus),
                 Text(st->MtInfo.m_achMtAlias, 128).c_str(), Text(st->confE164, 17).c_str());
    } else if (e.event == 107 && As(e, &monitor)) {
        in_addr a;
        a.s_addr = htonl(monitor.m_dwLocalIp);
        snprintf(buf, sizeof buf, "channel %u mode %u to %s:%u, payload %u", monitor.m_byChannel,
                 monitor.m_byMonitorMode, inet_ntoa(a), monitor.m_wLocalPort, monitor.m_byRealPayload);
    } else if (e.bytes.size() == 1) {
        snprintf(buf, sizeof buf, "byte %u", e.bytes[0]);
    } else if (e.len == 0) {
        snprintf(buf, sizeof buf, "(no data)");
    } else if (e.bytes.empty()) {
        snprintf(buf, sizeof buf, "value %lu", e.data);
    } else {
        snprintf(buf, sizeof buf, "record of %u bytes", e.len);
    }
    char tail[48];
    snprintf(tail, sizeof tail, "  [session %u, %.0f ms]", e.index, e.ms);
    return line + buf + tail;
}

// Stops any earlier child first, then spawns program with its stdin and stdout on pipes. Both
// pipes are close-on-exec, so only the copies dup2 puts at 0 and 1 reach the child. If a pipe
// cannot be made, it returns false without setting error.
bool McuProcess::Start(const std::string& program, const std::string& address, bool no_login_reply,
                       std::string* error, bool wait) {
    Stop();
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return false;
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<std::string> args = {program};
    if (!address.empty()) args.insert(args.end(), {"--address", address});
    if (no_login_reply) args.push_back("--no-login-reply");
    if (getenv("PELMO_FLOW_MCU_VERBOSE") != nullptr) args.push_back("--verbose");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so a read on out_ sees end-of-file once the child exits.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    if (rc != 0) {
        pid_ = -1;
        if (error) *error = program + ": " + strerror(rc);
        Stop();
        return false;
    }
    // Passing wait as false lets a caller start several children and then call WaitReady on each.
    return wait ? WaitReady(error) : true;
}

// Reads in 100 ms polls for up to 20 s until a newline arrives. The text between "ready " and that
// newline becomes address(), e.g. "ready abc\n" gives "abc".
bool McuProcess::WaitReady(std::string* error) {
    // "ready <address>\n", within 20 s.
    std::string line;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
    while (out_ >= 0 && line.find('\n') == std::string::npos && Clock::now() < end) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[128];
        const ssize_t n = read(out_, buf, sizeof buf);
        // End-of-file or a read error ends the wait at once and fails on the check below.
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    if (line.rfind("ready ", 0) != 0 || line.find('\n') == std::string::npos) {
        if (error) *error = "the test MCU did not start";
        Stop();
        return false;
    }
    address_ = line.substr(6, line.find('\n') - 6);
    return true;
}

// True only if all five bytes of the command were written.
bool McuProcess::Drop() {
    static const char kDrop[] = "drop\n";
    return in_ >= 0 && write(in_, kDrop, sizeof kDrop - 1) == static_cast<ssize_t>(sizeof kDrop - 1);
}

// Closing stdin after "quit" also gives the child end-of-file on its input.
void McuProcess::Quit() {
    if (in_ >= 0) {
        static const char kQuit[] = "quit\n";
        (void)!write(in_, kQuit, sizeof kQuit - 1);
        close(in_);
        in_ = -1;
    }
}

// Waits up to 5 s (500 × 10 ms) for the child to exit, then kills it with SIGKILL and reaps it. A
// second call finds every field already reset and does nothing more.
void McuProcess::Stop() {
    Quit();
    if (pid_ > 0) {
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            gone = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(milliseconds(10));
        }
        if (!gone) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
    address_.clear();
}

std::string SoakReport::Failures() const {
    std::string s;
    for (const std::string& f : failures) s += f + "\n";
    return s;
}

std::string Report::Failures() const {
    std::string s;
    for (const std::string& f : failures) s += f + "\n";
    return s;
}

// Needs every Api name, not only the vorl ones. It creates and destroys one instance to check that
// the engine starts.
bool StartMediaEngine() {
    Api api;
    if (!api.Load().empty()) return false;
    VORL_HANDLE h = api.vorl_create_rt_instance(VORL_MEDIA_PCMA, VORL_UNKNOW_MEDIA);
    if (h == VORL_INVALID_HANDLE) return false;
    api.vorl_destroy_instance(h);
    return true;
}

int CountThreads() { return CountDir("/proc/self/task"); }

// Groups threads by their comm name and descriptors by their link target. Targets such as
// "socket:[n]" are cut at ":[", so all sockets count together. The output is sorted by key, one
// "what xN" per line.
std::string ThreadsAndDescriptors() {
    std::map<std::string, int> seen;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char name[64] = {};
            const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            if (FILE* f = fopen(path.c_str(), "r")) {
                if (fgets(name, sizeof name, f) == nullptr) name[0] = 0;
                fclose(f);
            }
            std::string n = name;
            if (!n.empty() && n.back() == '\n') n.pop_back();
            ++seen["thread " + n];
        }
        closedir(d);
    }
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[256] = {};
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            std::string t = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
            const size_t colon = t.find(":[");
            if (colon != std::string::npos) t = t.substr(0, colon);
            ++seen["fd " + t];
        }
        closedir(d);
    }
    std::string out;
    for (const auto& [what, n] : seen) out += what + " x" + std::to_string(n) + "\n";
    return out;
}
int CountDescriptors() { return CountDir("/proc/self/fd"); }

// One session's script: login, conference list, creation, terminal online, monitor with frames,
// monitor stop, disconnect. The steps run inside one lambda so that any early return still reaches
// PelmodllQuit and mcu.Stop.
Report RunFlow(const Options& o) {
    Report r;
    auto fail = [&](const std::string& why) {
        r.failures.push_back(why);
        return false;
    };
    Api api;
    if (std::string missing = api.Load(); !missing.empty()) {
        fail("the loaded libraries lack " + missing);
        return r;
    }
    McuProcess mcu;
    std::string error;
    if (!mcu.Start(o.mcu_program, o.address, false, &error)) {
        fail(error);
        return r;
    }
    // Reset before PelmodllInit, so events that init raises count from position 0 and time 0.
    g_recorder.Reset(o.on_event);
    g_frames = 0;
    g_intact = 0;
    TPelmodllInitParam init{};
    snprintf(init.m_achLogPath, sizeof init.m_achLogPath, "%s", o.log_dir.c_str());
    init.m_byLogNum = 2;
    // Log files of 8 MiB each (8 << 20 bytes).
    init.m_dwLogSize = 8u << 20;
    if (u16 w = api.PelmodllInit(&init, MonitorBase(o.monitor_base)); w != 0) {
        fail("PelmodllInit: " + std::to_string(w));
        return r;
    }
    // The adapter log to the platform console instead of standard output.
    if (!o.adapter_log_stdout) api.DCLogSwitch(0, 1, 0, nullptr);
    // Runs only after PelmodllInit, once the library's console command is there to call.
    RunConsoleLines();
    const milliseconds kWait(5000);
    int index = -1;
    // Each step: an event after the last one checked, within the bounded wait.
    size_t from = 0;
    // Searches only after the last event matched, so steps must see their events in order, and an
    // event that came before that one cannot satisfy a later step. The pointer refers to one
    // thread_local copy, which the next expect overwrites.
    auto expect = [&](uint32_t event, const char* step) -> const Event* {
        const int at = g_recorder.WaitFor(event, from, kWait);
        if (at < 0) {
            fail(std::string(step) + ": no event " + std::to_string(event) + " (" + AppEventName(event) + ")");
            return nullptr;
        }
        from = static_cast<size_t>(at) + 1;
        static thread_local Event copy;
        copy = g_recorder.All()[static_cast<size_t>(at)];
        return &copy;
    };

    [&] {
        // Login.
        const Clock::time_point login = Clock::now();
        // index is filled in by the call, and it is the session number that every later request
        // and event uses.
        if (u16 w = api.ConnectMcsSvrReq(mcu.address().c_str(), "admin", "admin", &OnEvent, index); w != 0) {
            fail("ConnectMcsSvrReq: " + std::to_string(w));
            return;
        }
        if (index < 0 || index >= DC_MAX_SESSION) return (void)fail("ConnectMcsSvrReq gave index " + std::to_string(index));
        const Event* e = expect(MCS_APP_CONNECT_ACK, "login");
        if (e == nullptr) return;
        // Measured on this thread's clock, from the request to the point where expect returned.
        r.login_ms = std::chrono::duration<double, std::milli>(Clock::now() - login).count();
        if (e->index != static_cast<uint32_t>(index)) fail("event 9 names session " + std::to_string(e->index));

        // The conference list the login brought.
        if ((e = expect(2, "conference list")) == nullptr) return;
        DCTConfTable t;
        if (!As(*e, &t) || !HasConf(t, mcuflow::kListedE164)) fail("event 2 lacks the listed conference");
        if ((e = expect(7, "conference list")) == nullptr) return;
        auto table = std::make_unique<DCTConfTable>();
        // The table is filled by this call and compared directly; it is not waited for through an
        // event.
        if (u16 w = api.GetConfTablebyMCS(*table, index); w != 0 || !HasConf(*table, mcuflow::kListedE164)) {
            fail("GetConfTablebyMCS after the login: " + std::to_string(w));
        }

        // Creation.
        auto info = std::make_unique<DCTConfInfo>();
        // The record is cleared first so that every field not set below is zero.
        memset(static_cast<void*>(info.get()), 0, sizeof *info);
        snprintf(info->ConfName, sizeof info->ConfName, "%s", mcuflow::kCreatedName);
        snprintf(info->ConfE164, sizeof info->ConfE164, "%s", mcuflow::kCreatedE164);
        // These fields are stored in network byte order.
        info->BitRate = htons(1024);
        info->Duration = htons(60);
        if (u16 w = api.CreateConfReqbyMCS(*info, 1, index); w != 0) return (void)fail("CreateConfReqbyMCS: " + std::to_string(w));
        if ((e = expect(15, "creation")) == nullptr) return;
        if (e->bytes.size() < 17 || Text(reinterpret_cast<const char*>(e->bytes.data()), 17) != mcuflow::kCreatedE164) {
            fail("event 15 does not name " + std::string(mcuflow::kCreatedE164));
        }
        bool listed = false;
        // Polls for up to 2 s (200 × 10 ms) for the created conference to show in the table after
        // event 15.
        for (int i = 0; i < 200 && !listed; ++i) {
            listed = api.GetConfTablebyMCS(*table, index) == 0 && HasConf(*table, mcuflow::kCreatedE164);
            if (!listed) std::this_thread::sleep_for(milliseconds(10));
        }
        if (!listed) fail("the created conference is not in the table");

        // Terminals online.
        if ((e = expect(137, "terminals online")) == nullptr) return;
        DCTMtOnlineInfo on;
        if (!As(*e, &on) || Text(on.achConfE164, 17) != mcuflow::kCreatedE164 || on.byOnline != 1) {
            fail("event 137 does not bring terminal 1 of the created conference online");
        }
        if ((e = expect(8, "terminals online")) == nullptr) return;
        auto status = std::make_unique<DCTMtStatus>();
        if (!As(*e, status.get()) || Text(status->MtInfo.m_achMtAlias, 128) != mcuflow::kMtAliases[0]) {
            fail("event 8 does not name terminal 1");
        }
        if ((e = expect(7, "terminals online")) == nullptr) return;

        // The monitor, fed by a sender of this process at the port event 107 names.
        // The terminal as event 137 named it, as an application keeps it.
        DCTMtInfo mt = on.tMt;
        // If GetMcuMonitorPort fails, base stays 0 and the port check below reports it.
        u16 base = 0;
        api.GetMcuMonitorPort(base, index);
        if (u16 w = api.StartMonitorReq(mcuflow::kCreatedE164, &mt, mcuflow::kMonitorChannel, mcuflow::kMonitorMode,
                                        &OnFrame, 0xF10F, index);
            w != 0) {
            return (void)fail("StartMonitorReq: " + std::to_string(w));
        }
        if ((e = expect(105, "monitor")) == nullptr) return;
        if ((e = expect(107, "monitor")) == nullptr) return;
        DCTMonitorParam mp;
        if (!As(*e, &mp)) return (void)fail("event 107 carries no monitor record");
        // The record names the session's monitor port; the channel's receiver listens at the
        // port derived from it.
        if (mp.m_wLocalPort != base || mp.m_byChannel != mcuflow::kMonitorChannel) {
            // The port derived from these, not the one named in the record, is where the frames
            // are sent.
            fail("event 107 names port " + std::to_string(mp.m_wLocalPort) + " channel " +
                 std::to_string(mp.m_byChannel) + ", not " + std::to_string(base) + " channel " +
                 std::to_string(mcuflow::kMonitorChannel));
        }
        // E.g. base 30000, session 1 and channel 2 give 30000 + 500 + 20 = 30520.
        const uint16_t derived = static_cast<uint16_t>(base + index * 500 + mcuflow::kMonitorChannel * 10);
        r.monitor_port = derived;
        // An address of 0 in the record means loopback.
        const uint32_t ip = mp.m_dwLocalIp != 0 ? mp.m_dwLocalIp : INADDR_LOOPBACK;
        VORL_HANDLE snd = api.vorl_create_rt_instance(VORL_MEDIA_PCMA, VORL_UNKNOW_MEDIA);
        if (snd == VORL_INVALID_HANDLE) return (void)fail("vorl_create_rt_instance");
        vorl_netaddr_t local = V4(INADDR_LOOPBACK, FreeUdpPort());
        vorl_netaddr_t remote = V4(ip, derived);
        if (api.vorl_set_netparam(snd, SEND_DATA_CHANNEL, VORL_UDP_TRANSPORT) != VORL_OK ||
            api.vorl_set_entry_addr(snd, SEND_DATA_CHANNEL, &local, &remote, nullptr, 1, 0) != VORL_OK ||
            api.vorl_start_send(snd) != VORL_OK) {
            fail("the sender could not be set up");
        } else {
            uint8_t payload[kFrameSize];
            const Clock::time_point start = Clock::now();
            // E.g. 50 fps gives a period of 20000 µs; the max guards against zero or negative
            // rates.
            const auto period = std::chrono::microseconds(1000000 / std::max(1, o.frames_per_second));
            Clock::time_point next = start, next_second = start + std::chrono::seconds(1);
            uint64_t at_second = 0;
            int second = 0;
            const Clock::time_point end = start + milliseconds(o.monitor_ms);
            while (Clock::now() < end) {
                // Frame n carries bytes (n + i) mod 256, which is the pattern OnFrame checks.
                for (size_t i = 0; i < kFrameSize; ++i) payload[i] = static_cast<uint8_t>(r.frames_sent + i);
                vorl_frame_t f{};
                f.media_type = VORL_MEDIA_PCMA;
                f.data = payload;
                f.data_size = kFrameSize;
                // Capture times start at 1 ms, not 0.
                f.capture_ms = static_cast<u32>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() + 1);
                f.param.audio.pacms = 20;
                api.vorl_send_frame(snd, &f);
                ++r.frames_sent;
                next += period;
                // Send times advance from start by whole periods, so sleep overshoot does not
                // accumulate, and no sleep runs past end.
                std::this_thread::sleep_until(std::min(next, end));
                // About once a second, it reports how many frames the callback counted since the
                // previous report.
                if (Clock::now() >= next_second) {
                    const uint64_t now = g_frames.load();
                    ++second;
                    if (o.on_fps) o.on_fps(second, static_cast<double>(now - at_second));
                    at_second = now;
                    next_second += std::chrono::seconds(1);
                }
            }
            // The last frames on their way.
            for (int i = 0; i < 200 && g_frames.load() < r.frames_sent; ++i) std::this_thread::sleep_for(milliseconds(10));
            // Sending stops only after up to 2 s for the received count to catch up with
            // frames_sent.
            api.vorl_stop_send(snd);
        }
        api.vorl_destroy_instance(snd);
        r.frames_received = g_frames.load();
        r.frames_intact = g_intact.load();
        if (r.frames_received == 0) fail("no monitor frame reached the frame callback");
        if (r.frames_intact != r.frames_received) fail("frames arrived with other bytes than sent");
        // The context must be the value given to StartMonitorReq above.
        if (r.frames_received > 0 && g_frame_context.load() != 0xF10F) fail("frames carry another context");

        if (u16 w = api.StopMonitor(mcuflow::kCreatedE164, mcuflow::kMonitorChannel, mcuflow::kMonitorMode, index); w != 0) {
            fail("StopMonitor: " + std::to_string(w));
        }
        if ((e = expect(108, "monitor stop")) == nullptr) return;

        // Disconnect.
        if (u16 w = api.DisconnectMcsServerReq(index); w != 0) return (void)fail("DisconnectMcsServerReq: " + std::to_string(w));
        // The result is not needed: expect already records a missing event as a failure.
        expect(MCS_APP_DISCONNECT_NOTIF, "disconnect");
    }();
    if (u16 w = api.PelmodllQuit(); w != 0) fail("PelmodllQuit: " + std::to_string(w));
    mcu.Stop();
    r.events = g_recorder.All();
    g_recorder.Reset(nullptr);
    return r;
}


namespace {

// The second field of statm is resident pages, e.g. 1000 pages of 4096 bytes give 4000 KiB; the
// result is 0 if the file cannot be read.
long ResidentKib() {
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Threads and descriptors back to the baseline within 10 s.
bool BackTo(int threads, int fds) {
    // Polls for up to 10 s in steps of 10 ms and succeeds once neither count is above its
    // baseline.
    for (int i = 0; i < 1000; ++i) {
        if (CountThreads() <= threads && CountDescriptors() <= fds) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

}  // namespace

// Repeats rounds until o.seconds have passed, always at least once, or until a failure. In each
// round, n sessions log in to n MCUs and one more request goes to the last MCU. On some rounds two
// sessions also run a monitor. Then all sessions leave, and threads and descriptors must return to
// their baseline.
SoakReport RunSoak(const SoakOptions& o) {
    SoakReport r;
    auto fail = [&](const std::string& why) { r.failures.push_back(why); };
    Api api;
    if (std::string missing = api.Load(); !missing.empty()) {
        fail("the loaded libraries lack " + missing);
        return r;
    }
    // n is capped at DC_MAX_SESSION.
    const int n = std::min(o.sessions, DC_MAX_SESSION);
    // n + 1 processes: the last one serves only the connect beyond the last slot.
    std::vector<std::unique_ptr<McuProcess>> mcus;
    // All started first, then each waited for: they start side by side.
    for (int i = 0; i <= n; ++i) {
        mcus.push_back(std::make_unique<McuProcess>());
        std::string error;
        if (!mcus.back()->Start(o.mcu_program, "", false, &error, false)) {
            fail("test MCU " + std::to_string(i) + ": " + error);
            return r;
        }
    }
    for (int i = 0; i <= n; ++i) {
        std::string error;
        if (!mcus[static_cast<size_t>(i)]->WaitReady(&error)) {
            fail("test MCU " + std::to_string(i) + ": " + error);
            return r;
        }
    }
    g_recorder.Reset(nullptr);
    TPelmodllInitParam init{};
    snprintf(init.m_achLogPath, sizeof init.m_achLogPath, "%s", o.log_dir.c_str());
    init.m_byLogNum = 2;
    init.m_dwLogSize = 8u << 20;
    if (u16 w = api.PelmodllInit(&init, MonitorBase(o.monitor_base)); w != 0) {
        fail("PelmodllInit: " + std::to_string(w));
        return r;
    }
    api.DCLogSwitch(0, 1, 0, nullptr);
    // The baseline is taken after PelmodllInit, so the library's own threads and descriptors count
    // as normal.
    const int threads = CountThreads();
    const int fds = CountDescriptors();
    const long kib = ResidentKib();
    const Clock::time_point end = Clock::now() + std::chrono::seconds(o.seconds);
    double login_sum = 0;
    int logins = 0;
    // rounds == 0 forces a first round even when o.seconds is 0.
    while (r.failures.empty() && (r.rounds == 0 || Clock::now() < end)) {
        ++r.rounds;
        const std::string round = "round " + std::to_string(r.rounds) + ": ";
        const size_t from = g_recorder.Size();
        const double round_start = g_recorder.Now();
        // Each entry stays -1 until its ConnectMcsSvrReq fills it in.
        std::vector<int> index(static_cast<size_t>(n), -1);
        std::vector<double> asked(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            asked[i] = g_recorder.Now();
            if (u16 w = api.ConnectMcsSvrReq(mcus[i]->address().c_str(), "admin", "admin", &OnEvent, index[i]); w != 0) {
                fail(round + "ConnectMcsSvrReq " + std::to_string(i) + ": " + std::to_string(w));
            }
        }
        // Starts at 7 so that a -1 afterwards shows the call itself wrote the index.
        int extra = 7;
        const u16 refused = api.ConnectMcsSvrReq(mcus[n]->address().c_str(), "admin", "admin", &OnEvent, extra);
        // The refusal is required only when every slot is taken.
        if (n == DC_MAX_SESSION && (refused != DC_ERR_NO_IDLE_SESSION || extra != -1)) {
            fail(round + "connect beyond the last slot gave " + std::to_string(refused) + " index " + std::to_string(extra));
        }
        // Counts acknowledgements from the round's start, with up to 60 s for all n of them.
        if (!g_recorder.WaitForCount(MCS_APP_CONNECT_ACK, from, static_cast<size_t>(n), std::chrono::seconds(60))) {
            fail(round + "not every session logged in");
            break;
        }
        // Login time per session: from its request to its event 9, on the recorder's clock.
        const std::vector<Event> all = g_recorder.All();
        // Takes each session's first acknowledgement in this round; asked and ms both use the
        // recorder's clock.
        for (int i = 0; i < n; ++i) {
            for (size_t k = from; k < all.size(); ++k) {
                if (all[k].event != MCS_APP_CONNECT_ACK || all[k].index != static_cast<uint32_t>(index[i])) continue;
                const double ms = all[k].ms - asked[i];
                login_sum += ms;
                ++logins;
                r.login_ms_max = std::max(r.login_ms_max, ms);
                break;
            }
        }
        // Measured once, after the first round's logins, e.g. 40000 KiB of growth over 100
        // sessions gives 400.
        if (r.rounds == 1) r.kib_per_session = static_cast<double>(ResidentKib() - kib) / n;
        // A monitor on two sessions: creation, the terminal online, frames, the stop.
        if (o.monitor_every > 0 && r.rounds % o.monitor_every == 1 % o.monitor_every) {
            // Runs on rounds where rounds % m equals 1 % m: with m = 3 that is rounds 1, 4, 7, and
            // with m = 1 both sides are 0, so every round.
            ++r.monitored_rounds;
            for (int k = 0; k < 2 && k < n; ++k) {
                const int idx = index[k];
                auto info = std::make_unique<DCTConfInfo>();
                memset(static_cast<void*>(info.get()), 0, sizeof *info);
                snprintf(info->ConfName, sizeof info->ConfName, "%s", mcuflow::kCreatedName);
                snprintf(info->ConfE164, sizeof info->ConfE164, "%s", mcuflow::kCreatedE164);
                info->BitRate = htons(1024);
                info->Duration = htons(60);
                const size_t mark = g_recorder.Size();
                // The login road's last requests may still be outstanding: a request is
                // refused until they are answered.
                u16 created = 1;
                // Retries every 10 ms for up to 5 s.
                for (int t = 0; t < 500 && created != 0; ++t) {
                    created = api.CreateConfReqbyMCS(*info, 1, idx);
                    if (created != 0) std::this_thread::sleep_for(milliseconds(10));
                }
                if (created != 0) {
                    fail(round + "CreateConfReqbyMCS: " + std::to_string(created));
                    continue;
                }
                // Waits only on this session's events recorded after the request, for up to 10 s.
                const int on_at = g_recorder.WaitForSession(137, static_cast<uint32_t>(idx), mark, milliseconds(10000));
                if (on_at < 0) {
                    fail(round + "no event 137 on session " + std::to_string(idx));
                    continue;
                }
                DCTMtOnlineInfo on;
                As(g_recorder.All()[static_cast<size_t>(on_at)], &on);
                g_recorder.WaitForSession(7, static_cast<uint32_t>(idx), static_cast<size_t>(on_at), milliseconds(5000));
                // Reset for each session so that the check below counts only this monitor's
                // frames.
                g_frames = 0;
                g_intact = 0;
                const size_t mon = g_recorder.Size();
                if (api.StartMonitorReq(mcuflow::kCreatedE164, &on.tMt, mcuflow::kMonitorChannel, mcuflow::kMonitorMode,
                                        &OnFrame, 1, idx) != 0 ||
                    g_recorder.WaitForSession(107, static_cast<uint32_t>(idx), mon, milliseconds(10000)) < 0) {
                    fail(round + "the monitor did not start on session " + std::to_string(idx));
                    continue;
                }
                u16 base = 0;
                api.GetMcuMonitorPort(base, idx);
                // The same base + 500·session + 10·channel derivation RunFlow uses.
                const uint16_t port = static_cast<uint16_t>(base + idx * 500 + mcuflow::kMonitorChannel * 10);
                VORL_HANDLE snd = api.vorl_create_rt_instance(VORL_MEDIA_PCMA, VORL_UNKNOW_MEDIA);
                vorl_netaddr_t local = V4(INADDR_LOOPBACK, FreeUdpPort());
                vorl_netaddr_t remote = V4(INADDR_LOOPBACK, port);
                if (snd != VORL_INVALID_HANDLE && api.vorl_set_netparam(snd, SEND_DATA_CHANNEL, VORL_UDP_TRANSPORT) == VORL_OK &&
                    api.vorl_set_entry_addr(snd, SEND_DATA_CHANNEL, &local, &remote, nullptr, 1, 0) == VORL_OK &&
                    api.vorl_start_send(snd) == VORL_OK) {
                    uint8_t payload[kFrameSize];
                    // Sends 25 frames 20 ms apart, then waits up to 1 s for 20 to arrive. The
                    // check below needs at least one frame, all of them intact.
                    for (int f = 0; f < 25; ++f) {
                        for (size_t b = 0; b < kFrameSize; ++b) payload[b] = static_cast<uint8_t>(f + b);
                        vorl_frame_t fr{};
                        fr.media_type = VORL_MEDIA_PCMA;
                        fr.data = payload;
                        fr.data_size = kFrameSize;
                        fr.capture_ms = static_cast<u32>(f * 20 + 1);
                        fr.param.audio.pacms = 20;
                        api.vorl_send_frame(snd, &fr);
                        std::this_thread::sleep_for(milliseconds(20));
                    }
                    for (int w = 0; w < 100 && g_frames.load() < 20; ++w) std::this_thread::sleep_for(milliseconds(10));
                    api.vorl_stop_send(snd);
                }
                if (snd != VORL_INVALID_HANDLE) api.vorl_destroy_instance(snd);
                r.frames += g_frames.load();
                if (g_frames.load() == 0 || g_intact.load() != g_frames.load()) {
                    fail(round + "monitor frames on session " + std::to_string(idx) + ": " +
                         std::to_string(g_frames.load()) + " (" + std::to_string(g_intact.load()) + " intact)");
                }
                // Later events are searched from here, so that an event 108 from an earlier
                // session does not count.
                const size_t stop = g_recorder.Size();
                if (api.StopMonitor(mcuflow::kCreatedE164, mcuflow::kMonitorChannel, mcuflow::kMonitorMode, idx) != 0 ||
                    g_recorder.WaitForSession(108, static_cast<uint32_t>(idx), stop, milliseconds(10000)) < 0) {
                    fail(round + "the monitor did not stop on session " + std::to_string(idx));
                }
            }
        }
        // Out again: even indexes by the application, odd ones by the MCU dropping the node.
        // A session may have ended already (a reply the loaded machine delivered too late
        // ends the login road's tail with a disconnect): it must have reported event 1,
        // and the application's disconnect then finds the slot unusable (111).
        auto ended = [&](int i) {
            // With a zero wait, this only looks at what is already recorded since the round began.
            return g_recorder.WaitForSession(MCS_APP_DISCONNECT_NOTIF, static_cast<uint32_t>(index[i]), from,
                                             milliseconds(0)) >= 0;
        };
        // Even positions are ended by the application and odd ones by their MCU dropping the node.
        // An early end is counted before the drop, so the drop's own disconnect is not taken for
        // one.
        for (int i = 0; i < n; ++i) {
            if (i % 2 == 0) {
                const u16 w = api.DisconnectMcsServerReq(index[i]);
                if (w == DC_ERR_SESSION_UNUSABLE && ended(i)) {
                    ++r.ended_early;
                } else if (w != 0) {
                    fail(round + "DisconnectMcsServerReq " + std::to_string(index[i]) + ": " + std::to_string(w));
                }
            } else {
                if (ended(i)) ++r.ended_early;
                mcus[i]->Drop();
            }
        }
        // Up to 60 s for n disconnect reports in total; the loop below then checks that each
        // session had its own.
        if (!g_recorder.WaitForCount(MCS_APP_DISCONNECT_NOTIF, from, static_cast<size_t>(n), std::chrono::seconds(60))) {
            fail(round + "not every session reported its disconnect");
        }
        for (int i = 0; i < n; ++i) {
            if (!ended(i)) fail(round + "session " + std::to_string(index[i]) + " reported no event 1");
        }
        // Each round must return to the counts taken after initialisation.
        if (!BackTo(threads, fds)) {
            fail(round + std::to_string(CountThreads()) + " threads and " + std::to_string(CountDescriptors()) +
                 " descriptors, " + std::to_string(threads) + " and " + std::to_string(fds) + " before");
        }
        // The monitor test is the same one used to decide whether this round ran monitors.
        if (o.on_round) {
            char line[160];
            snprintf(line, sizeof line, "%d sessions in and out%s in %.1f s%s", n,
                     o.monitor_every > 0 && r.rounds % o.monitor_every == 1 % o.monitor_every ? ", two monitors," : "",
                     (g_recorder.Now() - round_start) / 1000, r.failures.empty() ? "" : ", failed");
            o.on_round(round + line);
        }
    }
    // The mean over every session's login in every round; it is 0 when none were measured.
    r.login_ms_mean = logins > 0 ? login_sum / logins : 0;
    if (u16 w = api.PelmodllQuit(); w != 0) fail("PelmodllQuit: " + std::to_string(w));
    // Every MCU told first, so that they end side by side.
    for (auto& m : mcus) m->Quit();
    // Stop waits for, and if needed kills, each child after all of them were told to quit.
    for (auto& m : mcus) m->Stop();
    g_recorder.Reset(nullptr);
    return r;
}

// The MCU is started so that it never answers the login. The library must then report event 10
// within wait_seconds, with data 1155, in the login's session. After that, a new login to the same
// address must be accepted.
Report RunUnansweredLogin(const Options& o, int wait_seconds) {
    Report r;
    auto fail = [&](const std::string& why) { r.failures.push_back(why); };
    Api api;
    if (std::string missing = api.Load(); !missing.empty()) {
        fail("the loaded libraries lack " + missing);
        return r;
    }
    McuProcess mcu;
    std::string error;
    if (!mcu.Start(o.mcu_program, o.address, true, &error)) {
        fail(error);
        return r;
    }
    g_recorder.Reset(o.on_event);
    TPelmodllInitParam init{};
    snprintf(init.m_achLogPath, sizeof init.m_achLogPath, "%s", o.log_dir.c_str());
    init.m_byLogNum = 2;
    init.m_dwLogSize = 8u << 20;
    if (u16 w = api.PelmodllInit(&init, MonitorBase(o.monitor_base)); w != 0) {
        fail("PelmodllInit: " + std::to_string(w));
        return r;
    }
    [&] {
        int index = -1;
        const Clock::time_point start = Clock::now();
        if (u16 w = api.ConnectMcsSvrReq(mcu.address().c_str(), "admin", "admin", &OnEvent, index); w != 0) {
            return fail("ConnectMcsSvrReq: " + std::to_string(w));
        }
        // Searches from the start, because this is the first request of the run.
        const int at = g_recorder.WaitFor(MCS_APP_CONNECT_NACK, 0, std::chrono::seconds(wait_seconds));
        if (at < 0) return fail("no event 10 within " + std::to_string(wait_seconds) + " s");
        r.login_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Nothing more follows: a second report would show within another second.
        g_recorder.WaitFor(MCS_APP_CONNECT_NACK, static_cast<size_t>(at) + 1, milliseconds(1000));
        // Scans every event: no event 9 may appear, and each event 10's data and session are
        // collected and checked.
        for (const Event& e : g_recorder.All()) {
            if (e.event == MCS_APP_CONNECT_ACK) fail("event 9 after an unanswered login");
            if (e.event != MCS_APP_CONNECT_NACK) continue;
            r.nack_data.push_back(e.data);
            if (e.index != static_cast<uint32_t>(index)) fail("event 10 names session " + std::to_string(e.index));
        }
        // The first report is the time-out; whether it is the only one the caller judges.
        if (r.nack_data.empty() || r.nack_data[0] != 1155) fail("the first event 10 does not carry 1155");
        // The slot is free: the same address is accepted again.
        int again = -1;
        // Retries every 10 ms for up to 2 s until a new login to the same address is accepted.
        bool accepted = false;
        for (int i = 0; i < 200 && !accepted; ++i) {
            accepted = api.ConnectMcsSvrReq(mcu.address().c_str(), "admin", "admin", &OnEvent, again) == 0;
            if (!accepted) std::this_thread::sleep_for(milliseconds(10));
        }
        if (!accepted) return fail("a new ConnectMcsSvrReq to " + mcu.address() + " is refused");
        // The session is closed only to free the slot; the result is not checked.
        api.DisconnectMcsServerReq(again);
    }();
    if (u16 w = api.PelmodllQuit(); w != 0) fail("PelmodllQuit: " + std::to_string(w));
    mcu.Stop();
    r.events = g_recorder.All();
    g_recorder.Reset(nullptr);
    return r;
}

}  // namespace pelmoflow
