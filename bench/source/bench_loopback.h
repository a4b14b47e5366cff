// Loopback addresses and bound UDP sockets for the network benchmarks, and the log
// directory they write into.
#ifndef BENCH_SOURCE_BENCH_LOOPBACK_H
#define BENCH_SOURCE_BENCH_LOOPBACK_H

#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "source/os/vorl_netaddr.h"

namespace benchnet {

// 127.0.0.1 with `port`.
inline vorl_netaddr_t loopback(uint16_t port) {
    vorl_netaddr_t addr{};
    addr.type = VORL_IPV4_ADDR;
    addr.addr_len = sizeof(sockaddr_in);
    addr.addr.v4addr.sin_family = AF_INET;
    addr.addr.v4addr.sin_port = htons(port);
    addr.addr.v4addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A UDP socket bound to a loopback port the system hands out; `addr` receives it.
inline int bound_socket(vorl_netaddr_t* addr) {
    *addr = loopback(0);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&addr->addr), addr->addr_len);
    socklen_t len = addr->addr_len;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr->addr), &len);
    return fd;
}

// A temporary directory that VORL_LOG_DIR names while the benchmark runs; removed with
// everything in it at the end.
class LogDir {
public:
    explicit LogDir(const char* name) {
        std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        setenv("VORL_LOG_DIR", path_.c_str(), 1);
    }
    ~LogDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    LogDir(const LogDir&) = delete;
    LogDir& operator=(const LogDir&) = delete;

private:
    std::string path_;
};

// Runs the calling thread on `cpu` only.
inline void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// CPUs for the two sides of a request-reply benchmark: BENCH_CPUS="a,b" when set ("a"
// puts both on a), else both on the last CPU the process may run on (CPU 0 usually takes
// the most interrupts).  On one CPU each hand-over between threads is a plain switch and
// the figures repeat; across CPUs it is a wake-up interrupt, which on a virtual machine
// costs what the host makes it cost, so that figures spread wide on a busy host.
inline void two_cpus(int* first, int* second) {
    if (const char* env = getenv("BENCH_CPUS"); env != nullptr) {
        int n = sscanf(env, "%d,%d", first, second);
        if (n == 1) *second = *first;
        if (n >= 1) return;
    }
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof(allowed), &allowed);
    *first = *second = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            *first = *second = cpu;
            break;
        }
    }
}

// Pins the calling thread to `cpu` while it lives (threads started meanwhile inherit
// it), then gives the thread back the CPUs it had.
class PinnedScope {
public:
    explicit PinnedScope(int cpu) {
        pthread_getaffinity_np(pthread_self(), sizeof(saved_), &saved_);
        pin_to(cpu);
    }
    ~PinnedScope() { pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_); }
    PinnedScope(const PinnedScope&) = delete;
    PinnedScope& operator=(const PinnedScope&) = delete;

private:
    cpu_set_t saved_;
};

// CPU time of every thread of the process so far, in microseconds: the cost of a
// request-reply path, which a busy machine disturbs far less than its rate.
inline double process_cpu_us() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

}  // namespace benchnet

#endif
