/*
 * vorl_datachain.h - the link between the layers of an instance's chains: every layer
 * record carries one right after its vorl_instance_t head. A layer passes a packet
 * down by calling send_to with send_to_context and up by calling recv_to with
 * recv_to_context.
 */
#ifndef SOURCE_COMMON_VORL_DATACHAIN_H
#define SOURCE_COMMON_VORL_DATACHAIN_H

#include "source/common/vorl_pkt.h"
#include "source/os/vorl_types.h"

/* A chain function; media layers pass frames through the same type. */
typedef s32 (*data_flow_cb)(void* context, vorl_pkt_t* packet, u32 flag);

typedef struct vorl_datachain {
    data_flow_cb send_to;
    void* send_to_context;
    data_flow_cb recv_to;
    void* recv_to_context;
} vorl_datachain_t;

/* Stores one link (`send`: the downward one); a null function clears its context too. */
static inline void vorl_datachain_set(vorl_datachain_t* chain, BOOL32 send, data_flow_cb callback, void* context) {
    if (send) {
        chain->send_to = callback;
        chain->send_to_context = callback ? context : NULL;
    } else {
        chain->recv_to = callback;
        chain->recv_to_context = callback ? context : NULL;
    }
}

#endif /* SOURCE_COMMON_VORL_DATACHAIN_H */
