// Socket work of every transport: creation and binding, connection with a time limit,
// options, non-blocking mode and multicast membership.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "source/common/vorl_log.h"
#include "source/transport/vorl_transport.h"

namespace {

// Upper bound in milliseconds that wait_connected gives a non-blocking connect. Past it, the
// connect counts as failed.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kMulticastTtl = 64;

// Waits for a non-blocking connect to finish; poll works for any descriptor number.
BOOL32 wait_connected(int fd) {
    // A pending non-blocking connect reports completion by making the socket writable, whether it
    // succeeded or not.
    pollfd pfd{fd, POLLOUT, 0};
    int n;
    // A signal makes poll return -1 with EINTR. The loop then retries with the full limit.
    do {
        n = poll(&pfd, 1, kConnectTimeoutMs);
    } while (n < 0 && errno == EINTR);
    // Zero means the limit ran out and is logged as ETIMEDOUT. A negative result logs poll's own
    // errno.
    if (n <= 0) {
        VORL_LOG_ERROR(nullptr, -1, "[transport]: select socket %d failed with %d\n", fd, n == 0 ? ETIMEDOUT : errno);
        return FALSE;
    }
    int err = 0;
    socklen_t len = sizeof(err);
    // Writability alone is not success. SO_ERROR holds the connect result, so a refused connection
    // shows up here as a non-zero err.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        VORL_LOG_ERROR(nullptr, -1, "[transport]: getsockopt socket %d failed with %d\n", fd, err ? err : errno);
        return FALSE;
    }
    return TRUE;
}

// Returns TRUE once fd is connected to remote. The socket's original flags are put back
// afterwards, so a blocking socket stays blocking.
BOOL32 connect_with_timeout(int fd, const vorl_netaddr_t* remote) {
    int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking mode makes connect return at once with EINPROGRESS instead of blocking on the
    // kernel's own timeout.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        VORL_LOG_ERROR(nullptr, -1, "[transport]: socket %d set nonblock failed with %d\n", fd, errno);
        return FALSE;
    }
    BOOL32 ok = TRUE;
    // An immediate success skips the wait.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remote->addr), remote->addr_len) != 0) {
        if (errno == EINPROGRESS) {
            ok = wait_connected(fd);
        } else {
            VORL_LOG_ERROR(nullptr, -1, "[transport]: connect socket %d failed with %d\n", fd, errno);
            ok = FALSE;
        }
    }
    // Restored on success and on failure alike.
    fcntl(fd, F_SETFL, flags);
    return ok;
}

// Binds to the local address; a multicast group address binds the wildcard address.
int bind_local(int fd, const vorl_netaddr_t* local, int port) {
    // Works on a copy, so the caller's address keeps the group address.
    vorl_netaddr_t copy = *local;
    if (is_multicast_addr(&copy)) copy.addr.v4addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // The length follows local's family: sockaddr_in for IPv4, sockaddr_in6 otherwise.
    socklen_t len = local->type == VORL_IPV4_ADDR ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    int on = 1;
    // SO_REUSEADDR is set before bind because it only affects binds made after it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        int err = errno;
        VORL_LOG_ERROR(nullptr, -1, "[transport]setsockopt socket %d failed with %d lport=%u\n", fd, err, port);
        // EADDRINUSE maps to VORL_EADDRINUSE so callers can tell a taken port from other failures.
        // Everything else gives -1.
        return err == EADDRINUSE ? VORL_EADDRINUSE : -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&copy.addr), len) != 0) {
        int err = errno;
        VORL_LOG_ERROR(nullptr, -1, "[transport]bind socket %d failed with %d lport=%u\n", fd, err, port);
        return err == EADDRINUSE ? VORL_EADDRINUSE : -1;
    }
    return 0;
}

// One row of the generic option table: the public option number, then the level and name for
// setsockopt/getsockopt. A level of -1 means name is an ioctl request. settable says whether
// transport_set_option may write the option.
struct OptionEntry {
    u32 option;
    int level; /* -1: an ioctl query */
    int name;
    BOOL32 settable;
};

// The two queue-length rows are read-only ioctl queries: TIOCOUTQ gives bytes not yet sent,
// FIONREAD bytes waiting to be read. Every other row maps straight to a socket option.
const OptionEntry kOptions[] = {
    {TRANS_OPT_TOS, IPPROTO_IP, IP_TOS, TRUE},
    {TRANS_OPT_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, TRUE},
    {TRANS_OPT_KEEPINTVL, IPPROTO_TCP, TCP_KEEPINTVL, TRUE},
    {TRANS_OPT_SNDBUF, SOL_SOCKET, SO_SNDBUF, TRUE},
    {TRANS_OPT_RCVBUF, SOL_SOCKET, SO_RCVBUF, TRUE},
    {TRANS_OPT_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, TRUE},
    {TRANS_OPT_RCVTIMEO, SOL_SOCKET, SO_RCVTIMEO, TRUE},
    {TRANS_OPT_SNDTIMEO, SOL_SOCKET, SO_SNDTIMEO, TRUE},
    {TRANS_OPT_OUTQ, -1, TIOCOUTQ, FALSE},
    {TRANS_OPT_INQ, -1, FIONREAD, FALSE},
};

// The first row whose option matches wins. An unknown option gives null, which the callers turn
// into VORL_ENOTSUPP.
const OptionEntry* find_option(u32 option) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.option == option) return &entry;
    }
    return nullptr;
}

// Logs errno right after the failing call, before anything else overwrites it.
s32 option_failed() {
    VORL_LOG_ERROR(nullptr, -1, "[transport]set socket error with errno = %d\n", errno);
    return VORL_EUNDEF;
}

// Joins or leaves an IPv4 group on the interface the kernel picks (INADDR_ANY). option is
// IP_ADD_MEMBERSHIP or IP_DROP_MEMBERSHIP. The logged hex value is the group in network byte
// order.
s32 change_membership(vorl_transport_t* trans, const vorl_netaddr_t* group, int option, const char* what) {
    if (!is_multicast_addr(group)) return VORL_EPARAM;
    ip_mreq mreq{};
    mreq.imr_multiaddr = group->addr.v4addr.sin_addr;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(trans->socket, IPPROTO_IP, option, &mreq, sizeof(mreq)) != 0) {
        VORL_LOG_WARNING(nullptr, -1, "[trans] socket %d %s multicast addr 0x%x failed with %d\n", trans->socket, what,
                         mreq.imr_multiaddr.s_addr, errno);
        return VORL_EUNDEF;
    }
    return VORL_OK;
}

// The caller holds trans->lock for writing. Checks run in order: no socket gives VORL_EPARAM, then
// a non-UDP transport or a non-IPv4 group gives VORL_ENOTSUPP.
s32 multicast_locked(vorl_transport_t* trans, vorl_netaddr_t* group, s32 send, s32 enable) {
    if (trans->socket == -1) return VORL_EPARAM;
    if (trans->transport_type != VORL_UDP_TRANSPORT || (group && group->type != VORL_IPV4_ADDR)) return VORL_ENOTSUPP;
    // Only enable == 1 enables; any other value disables. Example: enable=1 with send=0 sets TTL
    // 64, then joins the group. With send=1 the TTL is all that is set.
    if (enable == 1) {
        u8 ttl = kMulticastTtl;
        if (setsockopt(trans->socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0) {
            VORL_LOG_WARNING(nullptr, -1, "[trans] socket %d set multicast ttl %d failed with %d\n", trans->socket,
                             kMulticastTtl, errno);
            return VORL_EUNDEF;
        }
        return send == 1 ? VORL_OK : change_membership(trans, group, IP_ADD_MEMBERSHIP, "join");
    }
    // Disabling leaves the TTL as it is. For a receiver it drops the membership.
    return send == 1 ? VORL_OK : change_membership(trans, group, IP_DROP_MEMBERSHIP, "leave");
}

}  // namespace

// Binds to local only when its port is non-zero and connects only when remote's port is non-zero.
// Any failure closes the descriptor and returns -1, or VORL_EADDRINUSE from the bind. A stream
// socket requires remote.
int transport_create_socket(int socket_type, int protocol, vorl_netaddr_t* local, vorl_netaddr_t* remote) {
    VORL_FUNCTR_ENTER(nullptr, -1);
    if (!local || (socket_type == SOCK_STREAM && !remote)) VORL_FUNCTR_RETURN(nullptr, -1, -1);
    int domain;
    if (local->type == VORL_IPV4_ADDR) {
        domain = AF_INET;
    } else if (local->type == VORL_IPV6_ADDR) {
        domain = AF_INET6;
    } else {
        VORL_LOG_ERROR(nullptr, -1, "[transport]local addr type %d not support yet\n", local->type);
        VORL_FUNCTR_RETURN(nullptr, -1, -1);
    }
    // Port 0 skips the bind, so the kernel picks a port later.
    int port = get_netaddr_port(local);
    int fd = socket(domain, socket_type, protocol);
    if (fd < 0) {
        VORL_LOG_ERROR(nullptr, -1, "[transport] create socket failed with %d lport=%u\n", errno, port);
        VORL_FUNCTR_RETURN(nullptr, -1, -1);
    }
    VORL_LOG_INFO(nullptr, -1, "[transport]create socket %d lport=%u\n", fd, port);
    if (port > 0) {
        int ret = bind_local(fd, local, port);
        if (ret != 0) {
            close(fd);
            VORL_FUNCTR_RETURN(nullptr, -1, ret);
        }
    }
    // A datagram socket may be connected too; only a warning is logged.
    if (remote && get_netaddr_port(remote) > 0) {
        if (socket_type != SOCK_STREAM)
            VORL_LOG_WARNING(nullptr, -1, "[transport]: non-streaming socket connect to peer\n");
        if (!connect_with_timeout(fd, remote)) {
            close(fd);
            VORL_FUNCTR_RETURN(nullptr, -1, -1);
        }
    }
    VORL_FUNCTR_EXIT(nullptr, -1, VORL_OK);
    return fd;
}

int transport_destroy_socket(int socket) {
    if (close(socket) != 0) {
        VORL_LOG_ERROR(nullptr, -1, "[transport]close socket %d failed with %d\n", socket, errno);
        return -1;
    }
    VORL_LOG_INFO(nullptr, -1, "[transport]close socket %d\n", socket);
    return 0;
}

// A transport's own set_option callback, when present, takes every option. Otherwise the table
// applies: read-only rows give VORL_ENOTSUPP, and value and length go unchanged to setsockopt.
s32 transport_set_option(vorl_transport_t* trans, u32 option, void* value, u32 length) {
    if (!trans || !value || length == 0) return VORL_EPARAM;
    if (trans->socket == -1) return VORL_ENOTINITED;
    if (trans->ops.set_option) return trans->ops.set_option(trans, option, value, length);
    const OptionEntry* entry = find_option(option);
    if (!entry || !entry->settable) return VORL_ENOTSUPP;
    if (setsockopt(trans->socket, entry->level, entry->name, value, length) != 0) return option_failed();
    return VORL_OK;
}

// length is in-out: buffer size in, bytes written out. The ioctl rows need at least sizeof(int),
// report sizeof(int) on success and 0 on failure.
s32 transport_get_option(vorl_transport_t* trans, u32 option, void* value, u32* length) {
    if (!trans || !value || !length) return VORL_EPARAM;
    if (trans->socket == -1) return VORL_ENOTINITED;
    if (trans->ops.get_option) return trans->ops.get_option(trans, option, value, length);
    const OptionEntry* entry = find_option(option);
    if (!entry) return VORL_ENOTSUPP;
    if (entry->level < 0) {
        if (*length < sizeof(int)) return VORL_EPARAM;
        *length = sizeof(int);
        if (ioctl(trans->socket, entry->name, value) != 0) {
            *length = 0;
            return option_failed();
        }
        return VORL_OK;
    }
    // getsockopt writes the true size back through len, and that size is returned in *length.
    socklen_t len = *length;
    if (getsockopt(trans->socket, entry->level, entry->name, value, &len) != 0) return option_failed();
    *length = len;
    return VORL_OK;
}

s32 transport_set_nonblock(vorl_transport_t* trans, u32 on) {
    if (!trans) return VORL_EPARAM;
    if (trans->socket == -1) return VORL_ENOTINITED;
    // Any non-zero on means non-blocking. A FIONBIO failure maps to VORL_EBUSY.
    int value = on ? 1 : 0;
    if (ioctl(trans->socket, FIONBIO, &value) != 0) {
        VORL_LOG_ERROR(nullptr, -1, "[transport]set nonblock error with errno = %d socket=%d\n", errno, trans->socket);
        return VORL_EBUSY;
    }
    return VORL_OK;
}

// The write lock keeps the TTL and membership changes from interleaving with other holders of
// trans->lock. send=1 marks a socket that only sends, so it needs no group membership.
s32 transport_set_multicast(vorl_transport_t* trans, vorl_netaddr_t* group, s32 send, s32 enable) {
    if (!trans) return VORL_EPARAM;
    SDL_RwlockWrlock(trans->lock);
    s32 ret = multicast_locked(trans, group, send, enable);
    SDL_RwlockUnlock(trans->lock);
    return ret;
}
