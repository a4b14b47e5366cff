/*
 * vorl_udp_transport.h - the "UDP" transport implementation: creates a record with its
 * datagram socket, finds a live record by local port, destroys and prints records, and
 * keeps the list of live records that the console command qvdt prints. All socket work
 * after creation is the transport layer's generic code.
 */
#ifndef SOURCE_TRANSPORT_VORL_UDP_TRANSPORT_H
#define SOURCE_TRANSPORT_VORL_UDP_TRANSPORT_H

#include "source/os/vorl_types.h"
#include "source/transport/vorl_transport.h"

#define VORL_UDP_MAGIC 0x00890101u

typedef struct udp_transport {
    u32 magic_num; /* VORL_UDP_MAGIC while the record is a live UDP transport */
    vorl_transport_t base;
} udp_transport_t;

/* Registers the implementation; called once by vorl_init_transport. */
s32 udp_trans_init(void);
/* A new record's base (ref 0, socket bound to the local address), null, or
 * VORL_ERR_PTR(VORL_EADDRINUSE). */
vorl_transport_t* create_udp_ins(trans_create_option_t* opt);
/* The oldest live record whose local port equals the option's (the address is not
 * compared), or null. */
vorl_transport_t* find_udp_ins(trans_create_option_t* opt);
/* Closes and frees a record whose ref is 0; a referenced record is left as it is. */
s32 destroy_udp_ins(vorl_transport_t* trans);
void dump_udp_ins(vorl_transport_t* trans);

/* Console command: prints every live UDP transport, oldest first. */
s32 qvdt(void);

#endif /* SOURCE_TRANSPORT_VORL_UDP_TRANSPORT_H */
