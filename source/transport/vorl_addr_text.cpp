// Address texts of the network layers' log lines and dumps.
#include "source/transport/vorl_addr_text.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "source/common/vorl_log.h"

const char* vorl_ip_text(int family, const void* sockaddr, char* buf) {
    // The buffer is emptied first, so a null address or any family other than AF_INET and AF_INET6
    // yields "".
    buf[0] = '\0';
    if (!sockaddr) return buf;
    if (family == AF_INET) {
        sockaddr_in v4;
        // memcpy reads the address without needing sockaddr to be aligned for sockaddr_in.
        memcpy(&v4, sockaddr, sizeof(v4));
        const auto* b = reinterpret_cast<const u8*>(&v4.sin_addr);
        snprintf(buf, VORL_IP_TEXT_SIZE, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    } else if (family == AF_INET6) {
        sockaddr_in6 v6;
        memcpy(&v6, sockaddr, sizeof(v6));
        const u8* b = v6.sin6_addr.s6_addr;
        // Each byte is printed without leading zeros: 0x0d then 0xb8 print as "db8", and 0x00 then
        // 0x01 as "01".
        snprintf(buf, VORL_IP_TEXT_SIZE, "%x%x:%x%x:%x%x:%x%x:%x%x:%x%x:%x%x:%x%x", b[0], b[1], b[2], b[3], b[4], b[5],
                 b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    }
    return buf;
}

namespace {

int netaddr_family(const vorl_netaddr_t* addr) {
    if (!addr) return AF_UNSPEC;
    if (addr->type == VORL_IPV4_ADDR) return AF_INET;
    if (addr->type == VORL_IPV6_ADDR) return AF_INET6;
    return AF_UNSPEC;
}

}  // namespace

const char* vorl_netaddr_ip_text(const vorl_netaddr_t* addr, char* buf) {
    return vorl_ip_text(netaddr_family(addr), addr ? &addr->addr : nullptr, buf);
}

int vorl_sockaddr_port(int family, const void* sockaddr) {
    if (!sockaddr) return 0;
    if (family == AF_INET) {
        sockaddr_in v4;
        memcpy(&v4, sockaddr, sizeof(v4));
        // The port is stored big-endian, so bytes 0x13 0x88 give 5000.
        return ntohs(v4.sin_port);
    }
    if (family == AF_INET6) {
        sockaddr_in6 v6;
        memcpy(&v6, sockaddr, sizeof(v6));
        return ntohs(v6.sin6_port);
    }
    return 0;
}

void show_net_addr(const vorl_netaddr_t* addr) {
    int family = netaddr_family(addr);
    // &addr->addr is reached only for an IPv4 or IPv6 address, never for null.
    if (family == AF_UNSPEC) {
        vorl_print("\n");
        return;
    }
    char ip[VORL_IP_TEXT_SIZE];
    vorl_print("    ip=%s, port=%d\n", vorl_ip_text(family, &addr->addr, ip), vorl_sockaddr_port(family, &addr->addr));
}
