/*
 * vorl_netaddr.h - the network address record exchanged by every address-taking
 * function, and the address helpers. Ports and addresses inside `addr` are in network
 * byte order, as the system's socket calls use them.
 */
#ifndef SOURCE_OS_VORL_NETADDR_H
#define SOURCE_OS_VORL_NETADDR_H

#include <netinet/in.h>
#include <sys/socket.h>

#include "source/os/vorl_types.h"

/* Address kinds; only IPv4 and IPv6 are acted on by this library. */
enum {
    VORL_UNKOWN_ADDR = 0,
    VORL_IPV4_ADDR = 1,
    VORL_IPV6_ADDR = 2,
    VORL_DNS_ADDR = 3,
    VORL_P2P_NODE = 4,
    VORL_DHT_NET = 5,
};

typedef struct vorl_netaddr {
    u16 type;     /* address kind */
    u16 addr_len; /* bytes of the socket address held in addr */
    union {
        struct sockaddr_in v4addr;
        struct sockaddr_in6 v6addr;
        struct sockaddr_storage staddr;
        u8 raw_addr[128];
    } addr;
} vorl_netaddr_t;

#ifdef __cplusplus
static_assert(sizeof(vorl_netaddr_t) == 136, "address record layout");
#endif

/* Writes the 6 bytes of the first non-loopback interface's MAC address into buf;
 * VORL_EPARAM when len < 6, -1 when there is no socket or no usable interface. */
s32 vorl_get_macaddr(char* buf, s32 len);
/* The port in host byte order; -1 for null, other kinds, or a kind whose socket family
 * does not match. */
s32 get_netaddr_port(const vorl_netaddr_t* netaddr);
/* True for an IPv4 address whose first octet is 224 to 239; no other address counts
 * as multicast. */
BOOL32 is_multicast_addr(const vorl_netaddr_t* addr);
/* VORL_IPV4_ADDR, VORL_IPV6_ADDR or VORL_UNKOWN_ADDR for a socket address. */
u32 get_skaddr_type(const struct sockaddr_storage* skaddr);

#endif /* SOURCE_OS_VORL_NETADDR_H */
