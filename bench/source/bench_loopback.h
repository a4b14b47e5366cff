// Loopback addresses and bound UDP sockets for the network benchmarks, and the log
// directory they write into.
#ifndef BENCH_SOURCE_BENCH_LOOPBACK_H
#define BENCH_SOURCE_BENCH_LOOPBACK_H

#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/in.h>
#include <stdlib.h>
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

}  // namespace benchnet

#endif
