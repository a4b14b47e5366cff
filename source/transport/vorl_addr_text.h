/*
 * vorl_addr_text.h - addresses as the network layers print them: IPv4 as "a.b.c.d",
 * IPv6 as its sixteen bytes in pairs, each byte in hexadecimal without leading zeros
 * ("%x%x:%x%x:..."), and the one-line console form of show_net_addr.
 */
#ifndef SOURCE_TRANSPORT_VORL_ADDR_TEXT_H
#define SOURCE_TRANSPORT_VORL_ADDR_TEXT_H

#include "source/os/vorl_netaddr.h"
#include "source/os/vorl_types.h"

#define VORL_IP_TEXT_SIZE 48

/* The text of the IP address inside a socket address of `family` (AF_INET or
 * AF_INET6), written into `buf` (VORL_IP_TEXT_SIZE bytes); "" for other families. */
const char* vorl_ip_text(int family, const void* sockaddr, char* buf);
/* The same for the address of a vorl_netaddr_t, chosen by its kind; "" for null. */
const char* vorl_netaddr_ip_text(const vorl_netaddr_t* addr, char* buf);
/* Port in host order of a socket address of `family`; 0 for other families. */
int vorl_sockaddr_port(int family, const void* sockaddr);

/* One line through vorl_print: "    ip=<ip>, port=<port>\n" for IPv4 and IPv6, only
 * "\n" for null or any other kind. */
void show_net_addr(const vorl_netaddr_t* addr);

#endif /* SOURCE_TRANSPORT_VORL_ADDR_TEXT_H */
