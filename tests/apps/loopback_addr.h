// The IPv4 address records the end-to-end tests hand to vorl_set_entry_addr.
#ifndef TESTS_APPS_LOOPBACK_ADDR_H
#define TESTS_APPS_LOOPBACK_ADDR_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>

#include "source/core/vorl_api.h"

namespace appstest {

// 127.0.0.1:port, or with `any` the any address (a receive remote that takes every source).
inline vorl_netaddr_t LoopbackAddr(uint16_t port, bool any = false) {
    vorl_netaddr_t a{};
    a.type = VORL_IPV4_ADDR;
    a.addr_len = sizeof(sockaddr_in);
    a.addr.v4addr.sin_family = AF_INET;
    a.addr.v4addr.sin_addr.s_addr = any ? 0 : htonl(INADDR_LOOPBACK);
    a.addr.v4addr.sin_port = htons(port);
    return a;
}

}  // namespace appstest

#endif
