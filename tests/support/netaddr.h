// The address records tests hand to vorl_set_entry_addr and the packetizers.
#ifndef TESTS_SUPPORT_NETADDR_H
#define TESTS_SUPPORT_NETADDR_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>

#include "source/core/vorl_api.h"

namespace testsupport {

// `ip` in the text form of either family ("127.0.0.2", "::1") and a port.
inline vorl_netaddr_t NetAddr(const char* ip, uint16_t port) {
    vorl_netaddr_t a{};
    if (strchr(ip, ':')) {
        a.type = VORL_IPV6_ADDR;
        a.addr_len = sizeof(sockaddr_in6);
        a.addr.v6addr.sin6_family = AF_INET6;
        a.addr.v6addr.sin6_port = htons(port);
        inet_pton(AF_INET6, ip, &a.addr.v6addr.sin6_addr);
    } else {
        a.type = VORL_IPV4_ADDR;
        a.addr_len = sizeof(sockaddr_in);
        a.addr.v4addr.sin_family = AF_INET;
        a.addr.v4addr.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.addr.v4addr.sin_addr);
    }
    return a;
}

// 127.0.0.1:port, or with `any` the any address (a receive remote that takes every source).
inline vorl_netaddr_t LoopbackAddr(uint16_t port, bool any = false) {
    return NetAddr(any ? "0.0.0.0" : "127.0.0.1", port);
}

}  // namespace testsupport

#endif
