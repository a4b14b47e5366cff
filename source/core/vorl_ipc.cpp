// Control pipes: the pipe object, whole-record reads and writes, and the blocking
// request/reply exchange.
#include "source/core/vorl_ipc.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "source/common/vorl_log.h"
#include "source/os/vorl_util.h"

vorl_ipc_t* vorl_create_ipc(void) {
    // calloc starts msgs_in_ipc at zero.
    auto* ipc = static_cast<vorl_ipc_t*>(calloc(1, sizeof(vorl_ipc_t)));
    if (!ipc) {
        VORL_LOG_ERROR(nullptr, -1, "[os_wrapper]malloc ipc failed\n");
        return nullptr;
    }
    // When the pipe cannot be opened, the object is freed without a log and the caller gets null.
    if (pipe(ipc->handle) != 0) {
        free(ipc);
        return nullptr;
    }
    return ipc;
}

s32 vorl_destroy_ipc(vorl_ipc_t* ipc) {
    if (!ipc) return VORL_EPARAM;
    // Close results are ignored; the object is freed either way.
    close(ipc->handle[0]);
    close(ipc->handle[1]);
    free(ipc);
    return VORL_OK;
}

s32 vorl_ipc_write(vorl_ipc_t* ipc, const void* buf, s32 size) {
    if (!ipc || !buf || size <= 0) return VORL_EPARAM;
    // Counted before the bytes go out, so the reader never sees bytes it does not expect.
    vorl_atomic_inc(&ipc->msgs_in_ipc);
    const auto* p = static_cast<const u8*>(buf);
    s32 done = 0;
    // A pipe write may take fewer bytes than asked, so the loop goes on until the whole record is
    // written.
    while (done < size) {
        ssize_t n = write(ipc->handle[1], p + done, static_cast<size_t>(size - done));
        if (n <= 0) {
            VORL_LOG_ERROR(nullptr, -1, "[ipc]get from pipe failed, errno = %d\n", errno);
            // Takes back the count taken above. The result returned is 0 or the negative write
            // result, never `size`.
            vorl_atomic_dec(&ipc->msgs_in_ipc);
            return static_cast<s32>(n);
        }
        done += static_cast<s32>(n);
    }
    return size;
}

s32 vorl_ipc_read(vorl_ipc_t* ipc, void* buf, s32 size) {
    if (!ipc || !buf || size <= 0) return VORL_EPARAM;
    auto* p = static_cast<u8*>(buf);
    s32 done = 0;
    // Reads until the whole record has arrived. A read of 0 means the write end was closed, and it
    // is returned as 0.
    while (done < size) {
        ssize_t n = read(ipc->handle[0], p + done, static_cast<size_t>(size - done));
        if (n <= 0) {
            VORL_LOG_ERROR(nullptr, -1, "[ipc]read pipe failed, errno = %d\n", errno);
            return static_cast<s32>(n);
        }
        done += static_cast<s32>(n);
    }
    // The count drops only for a complete record; a failed read leaves it unchanged.
    vorl_atomic_dec(&ipc->msgs_in_ipc);
    return size;
}

s32 vorl_send_cmd(vorl_ipc_t* wipc, vorl_ipc_t* ripc, u32 cmd, void* data) {
    if (!wipc || !ripc) return VORL_EPARAM;
    // A fresh random id per request lets the id check below reject a reply left over from an
    // earlier exchange.
    vorl_ipc_msg msg{vorl_rand(), cmd, data};
    s32 ret = vorl_ipc_write(wipc, &msg, sizeof(msg));
    if (ret != static_cast<s32>(sizeof(msg))) {
        VORL_LOG_WARNING(nullptr, -1, "[core]send cmd %d to task failed, ret= %d\n", static_cast<int>(cmd), ret);
        return VORL_EUNDEF;
    }
    vorl_ipc_msg_reply reply{};
    ret = vorl_ipc_read(ripc, &reply, sizeof(reply));
    // Only a complete reply with the matching id yields its result. The echoed cmd is not
    // compared.
    if (ret == static_cast<s32>(sizeof(reply)) && reply.msg_id == msg.msg_id) return reply.result;
    VORL_LOG_WARNING(nullptr, -1, "[core]recv cmd %d reply from task, not match we sent, %u:%u\n",
                     static_cast<int>(cmd), static_cast<u32>(reply.msg_id), static_cast<u32>(msg.msg_id));
    return VORL_EUNDEF;
}
