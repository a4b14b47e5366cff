// Address helpers and the host's MAC address.
#include "source/os/vorl_netaddr.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

BOOL32 is_multicast_addr(const vorl_netaddr_t* addr) {
    if (!addr || addr->type != VORL_IPV4_ADDR) return FALSE;
    // The address is in network byte order, so its first byte in memory is the first octet of the
    // dotted form.
    u8 first = reinterpret_cast<const u8*>(&addr->addr.v4addr.sin_addr)[0];
    return first >= 224 && first <= 239;
}

s32 vorl_get_macaddr(char* buf, s32 len) {
    if (!buf || len < 6) return VORL_EPARAM;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    // At most as many interfaces as fit in 1024 bytes of interface records are seen.
    char records[1024];
    ifconf conf{};
    conf.ifc_len = sizeof records;
    conf.ifc_buf = records;
    s32 result = -1;
    if (ioctl(fd, SIOCGIFCONF, &conf) == 0) {
        // ifc_len comes back as the bytes actually filled, so dividing by the record size gives
        // the number of interfaces returned.
        int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
        for (int i = 0; i < count; ++i) {
            ifreq req{};
            // The name goes into a fresh request because each later ioctl writes its answer, flags
            // then hardware address, into the request's union.
            memcpy(req.ifr_name, conf.ifc_req[i].ifr_name, sizeof req.ifr_name);
            if (ioctl(fd, SIOCGIFFLAGS, &req) != 0) continue;
            if (req.ifr_flags & IFF_LOOPBACK) continue;
            if (ioctl(fd, SIOCGIFHWADDR, &req) != 0) continue;
            // Only the first 6 bytes of the hardware address are copied; the first interface that
            // is not loopback and answers both queries is used.
            memcpy(buf, req.ifr_hwaddr.sa_data, 6);
            result = 0;
            break;
        }
    }
    close(fd);
    return result;
}

s32 get_netaddr_port(const vorl_netaddr_t* netaddr) {
    if (!netaddr) return -1;
    if (netaddr->type == VORL_IPV4_ADDR && netaddr->addr.v4addr.sin_family == AF_INET) {
        // ntohs turns the stored network-order port into host order; a record whose kind and
        // family disagree falls through to -1.
        return ntohs(netaddr->addr.v4addr.sin_port);
    }
    if (netaddr->type == VORL_IPV6_ADDR && netaddr->addr.v6addr.sin6_family == AF_INET6) {
        return ntohs(netaddr->addr.v6addr.sin6_port);
    }
    return -1;
}

u32 get_skaddr_type(const sockaddr_storage* skaddr) {
    if (!skaddr) return VORL_UNKOWN_ADDR;
    if (skaddr->ss_family == AF_INET) return VORL_IPV4_ADDR;
    if (skaddr->ss_family == AF_INET6) return VORL_IPV6_ADDR;
    return VORL_UNKOWN_ADDR;
}
