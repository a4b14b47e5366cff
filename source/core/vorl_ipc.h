/*
 * vorl_ipc.h - the control pipes of the receive, send and pace tasks. A task's table of
 * served objects is changed only by the task itself, on commands that the core writes
 * into one pipe (from_core); the task answers through the other (to_core). Both ends
 * live in one process, so the records are in host byte order.
 */
#ifndef SOURCE_CORE_VORL_IPC_H
#define SOURCE_CORE_VORL_IPC_H

#include "source/os/vorl_os.h"
#include "source/os/vorl_types.h"

/* One direction of a control channel. */
typedef struct vorl_ipc {
    int handle[2];             /* read end, write end; both blocking */
    vorl_atomic_t msgs_in_ipc; /* records written and not yet read whole */
} vorl_ipc_t;

/* A request, written and read whole. */
typedef struct vorl_ipc_msg {
    s32 msg_id; /* fresh random number per request */
    u32 cmd;
    void* data; /* the object the command concerns; null for stop and query */
} vorl_ipc_msg;

/* The answer to a request. */
typedef struct vorl_ipc_msg_reply {
    s32 msg_id; /* the request's, echoed */
    u32 cmd;    /* the request's, echoed */
    s32 result; /* result code, or the query answer */
} vorl_ipc_msg_reply;

#ifdef __cplusplus
static_assert(sizeof(vorl_ipc_msg) == 16, "request record");
static_assert(sizeof(vorl_ipc_msg_reply) == 12, "reply record");
#endif

/* Commands; each task kind names them in its own words, the numbers are shared. */
enum {
    ADD_TRANSPORT = 1, /* receive task */
    DEL_TRANSPORT = 2,
    ADD_ENTRY = 1, /* send task */
    DEL_ENTRY = 2,
    ADD_MEDIA = 1, /* pace task */
    DEL_MEDIA = 2,
    TASK_EXIT = 3,    /* clear running; the task ends after the current pass */
    QUERY_STATUS = 4, /* answer with running */
};

/* Allocates the object and opens its pipe; null on failure. */
vorl_ipc_t* vorl_create_ipc(void);
/* Closes both descriptors and frees the object; VORL_EPARAM for null. */
s32 vorl_destroy_ipc(vorl_ipc_t* ipc);
/* Writes exactly `size` bytes: `size`, VORL_EPARAM, or the failing write's result. */
s32 vorl_ipc_write(vorl_ipc_t* ipc, const void* buf, s32 size);
/* Reads exactly `size` bytes: `size`, VORL_EPARAM, or the failing read's result. */
s32 vorl_ipc_read(vorl_ipc_t* ipc, void* buf, s32 size);
/* One exchange: writes the request to `wipc` (the task's from_core) and blocks until
 * the reply arrives on `ripc` (its to_core). The reply's result, VORL_EPARAM, or
 * VORL_EUNDEF when the pipes fail or the reply answers another request. The caller
 * holds the task's lock and no lock the task may need to finish its pass. */
s32 vorl_send_cmd(vorl_ipc_t* wipc, vorl_ipc_t* ripc, u32 cmd, void* data);

#endif /* SOURCE_CORE_VORL_IPC_H */
