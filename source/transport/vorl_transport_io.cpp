// Send and receive paths of a transport: one datagram to one remote with a retry budget,
// several queued datagrams in one sendmmsg call, and the receive batch that reads
// datagrams with recvmmsg into packets of the process pool (or, switched off, one
// recvfrom at a time into the multiplexer's receive packet) and hands each one up the
// receive chain.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <stdlib.h>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_clock.h"
#include "source/transport/vorl_addr_text.h"
#include "source/transport/vorl_net_mux.h"
#include "source/transport/vorl_transport.h"

namespace {

constexpr u32 kSendFlags = TRANS_NOWAIT | TRANS_CONFIRM;
constexpr u32 kRecvFlags = TRANS_NOWAIT | TRANS_PEEK;
constexpr s32 kDefaultRecvRetry = 3;

// Sends the transport window; the byte count, or a failure code.
s32 datagram_send(vorl_transport_t* trans, vorl_pkt_t* packet, s32 flags) {
    if (trans->socket == -1) {
        VORL_LOG_ERROR(nullptr, -1, "socket not create yet\n");
        return VORL_ENOTINITED;
    }
    s32 len = packet->trans.len;
    if (len < 1 || len > VORL_TRANS_MAX_DATAGRAM || !packet->trans.d || !packet->remote) return VORL_EPARAM;
    int send_flags = static_cast<int>(static_cast<u32>(flags) & kSendFlags);
    s64 budget = trans->option.send_retry_times;
    for (;;) {
        ssize_t n = sendto(trans->socket, packet->trans.d, static_cast<size_t>(len), send_flags,
                           reinterpret_cast<const sockaddr*>(&packet->remote->addr), packet->remote->addr_len);
        if (n >= 0) return static_cast<s32>(n);
        int err = errno;
        if (err == EINTR) {
            if (budget == 0) return VORL_EAGAIN;
            continue;
        }
        if (!(send_flags & TRANS_NOWAIT) && (err == EAGAIN || err == ENOBUFS)) {
            if (--budget <= 0) return VORL_EAGAIN;
            continue;
        }
        vorl_print_error("[transport] sendto failed socket=%d error=%d\n", trans->socket, err);
        return VORL_EUNDEF;
    }
}

s32 update_send_statistic(vorl_transport_t* trans, const vorl_pkt_t* packet, s32 sent) {
    transport_statis_t* st = &trans->statistic;
    if (packet->trans.intv > st->send_max_interval) st->send_max_interval = packet->trans.intv;
    if (sent == packet->trans.len) {
        st->send_bytes += static_cast<u64>(packet->trans.len);
        ++st->send_packets;
        st->last_sendts = packet->trans.ts;
        return VORL_OK;
    }
    vorl_print_error("[transport] send return %d != expect %d socket=%d\n", sent, packet->trans.len, trans->socket);
    ++st->send_error_times;
    return VORL_EUNDEF;
}


// Sets the transport window and interval of a packet about to leave, as every send does.
void stamp_send(vorl_transport_t* trans, vorl_pkt_t* packet) {
    transport_statis_t* st = &trans->statistic;
    u64 t = packet->adapter.ts;
    if (st->last_sendts == 0) st->last_sendts = t;
    packet->trans.d = packet->adapter.d;
    packet->trans.len = packet->adapter.len;
    packet->trans.ts = t;
    packet->trans.intv = static_cast<u32>(t) - static_cast<u32>(st->last_sendts);
}

// sendmmsg over entries [first, count): partial sends go on from the first unsent; the
// first unsent one that fails (an empty send buffer past the retry budget, or an error)
// gets its code and sending goes on after it. `sent[i]` gets the bytes or the code.
void datagrams_sendm(vorl_transport_t* trans, mmsghdr* msgs, s32* sent, s32 count, int flags) {
    s64 budget = trans->option.send_retry_times;
    s32 first = 0;
    while (first < count) {
        int n = sendmmsg(trans->socket, msgs + first, static_cast<unsigned>(count - first), flags);
        if (n > 0) {
            for (int i = 0; i < n; ++i) sent[first + i] = static_cast<s32>(msgs[first + i].msg_len);
            first += n;
            budget = trans->option.send_retry_times;
            continue;
        }
        int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR && budget != 0) continue;
        if (err == EINTR) {
            sent[first++] = VORL_EAGAIN;
        } else if (!(flags & TRANS_NOWAIT) && (err == EAGAIN || err == ENOBUFS)) {
            if (--budget > 0) continue;
            sent[first++] = VORL_EAGAIN;
        } else {
            vorl_print_error("[transport] sendto failed socket=%d error=%d\n", trans->socket, err);
            sent[first++] = VORL_EUNDEF;
        }
        budget = trans->option.send_retry_times;
    }
}

// Clears the receive packet for the next datagram, keeping what identifies the block.
void prepare_recv_packet(vorl_pkt_t* packet) {
    u32 magic = packet->magic_num;
    u32 line = packet->line;
    u32 data_len = packet->data_len;
    s32 ref = vorl_atomic_read(&packet->ref);
    memset(packet, 0, VORL_PKT_FIXED_SIZE);
    packet->magic_num = magic;
    packet->line = line;
    packet->data_len = data_len;
    vorl_atomic_set(&packet->ref, ref + 1);
    packet->line = VORL_PKT_LINE_NET_RECV;
    packet->pkt_source = PKT_FROM_NET;
}

// Reads one datagram into the packet: its full length (more than the room when it was
// cut), or a failure code (VORL_EAGAIN once the retry budget is spent on an empty socket).
s32 datagram_recv(vorl_transport_t* trans, vorl_pkt_t* packet, int flags, socklen_t* addr_len) {
    s64 budget = static_cast<s32>(trans->option.recv_retry_times);
    if (budget < 0) {
        VORL_LOG_ERROR(nullptr, -1, "transport 0x%x recv retry error setting to %d\n",
                       static_cast<u32>(reinterpret_cast<uintptr_t>(trans)), static_cast<s32>(budget));
        budget = kDefaultRecvRetry;
    }
    for (;;) {
        *addr_len = sizeof(packet->recv_remote.addr);
        // MSG_TRUNC reports the datagram's whole length, so a cut datagram is detected.
        ssize_t n = recvfrom(trans->socket, packet->data + packet->data_offset, packet->data_len, flags | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&packet->recv_remote.addr), addr_len);
        if (n >= 0) return static_cast<s32>(n);
        int err = errno;
        if (flags & TRANS_NOWAIT) {
            if (err == EAGAIN || err == ENOBUFS) {
                --budget;
            } else if (err != EINTR) {
                vorl_print_error("[transport] recv failed socket=%d ret=%d error=%d\n", trans->socket, -1, err);
                return VORL_EUNDEF;
            }
            if (budget <= 0) return VORL_EAGAIN;
        } else if (err == EINTR) {
            if (budget == 0) return VORL_EAGAIN;
        } else {
            vorl_print_error("[transport] recv failed socket=%d ret=%d error=%d\n", trans->socket, -1, err);
            return VORL_EUNDEF;
        }
    }
}

void log_recv_state(const vorl_pkt_t* packet, u64 now, s32 len) {
    const vorl_netaddr_t* local = packet->local;
    if (local->type != VORL_IPV4_ADDR && local->type != VORL_IPV6_ADDR) return;
    char lip[VORL_IP_TEXT_SIZE];
    char rip[VORL_IP_TEXT_SIZE];
    VORL_LOG_STATE_TRS(nullptr, -1, "Rcv: time=%llu len=%ld lip=%s lport=%d rip=%s rport=%d\n",
                       static_cast<unsigned long long>(now), static_cast<long>(len), vorl_netaddr_ip_text(local, lip),
                       get_netaddr_port(local), vorl_netaddr_ip_text(packet->remote, rip),
                       get_netaddr_port(packet->remote));
}

// Stamps a received datagram of `len` bytes, read at `now`, and counts it.
void stamp_datagram(vorl_transport_t* trans, vorl_pkt_t* packet, s32 len, socklen_t addr_len, u64 now) {
    packet->recv_remote.type =
        static_cast<u16>(get_skaddr_type(reinterpret_cast<const sockaddr_storage*>(&packet->recv_remote.addr)));
    packet->recv_remote.addr_len = static_cast<u16>(addr_len);
    packet->remote = &packet->recv_remote;
    packet->local = &trans->option.net_cfg.local;
    log_recv_state(packet, now, len);
    transport_statis_t* st = &trans->statistic;
    u32 interval = 0;
    if (st->last_recvts == 0) {
        st->last_recvts = now;
    } else {
        interval = static_cast<u32>(now) - static_cast<u32>(st->last_recvts);
    }
    packet->trans.d = packet->data + packet->data_offset;
    packet->trans.len = len;
    packet->trans.intv = interval;
    packet->trans.ts = now;
    if (interval > st->recv_max_interval) st->recv_max_interval = interval;
    st->recv_bytes += static_cast<u64>(len);
    ++st->recv_packets;
    st->last_recvts = now;
}

enum RecvStep {
    kStepDelivered, /* the callback had it; code is its result */
    kStepDropped,   /* empty or cut: consumed and counted, nothing delivered */
    kStepSlot,      /* the implementation's net_recv had it; code is its result */
    kStepEnd,       /* nothing more to read now; code says why */
    kStepHanded,    /* given to the caller through `out` */
};

struct RecvOutcome {
    RecvStep step;
    s32 code;
};

RecvOutcome recv_one(vorl_transport_t* trans, int flags, vorl_pkt_t** out) {
    SDL_RwlockRdlock(trans->lock);
    vorl_pkt_t* packet = trans->ep_switcher ? trans->ep_switcher->cache_packet : nullptr;
    if (!packet) {
        SDL_RwlockUnlock(trans->lock);
        return {kStepEnd, VORL_ENOMEMORY};
    }
    prepare_recv_packet(packet);
    if (trans->ops.net_recv) {
        SDL_RwlockUnlock(trans->lock);
        s32 ret = trans->ops.net_recv(trans, packet, flags);
        vorl_pkt_put(packet);
        return {kStepSlot, ret};
    }
    socklen_t addr_len = 0;
    s32 n = trans->type == VORL_TRANS_STREAM ? VORL_ENOTSUPP : datagram_recv(trans, packet, flags, &addr_len);
    RecvOutcome outcome{kStepDropped, VORL_OK};
    if (n < 0) {
        ++trans->statistic.recv_error_times;
        outcome = {kStepEnd, n};
    } else if (n == 0) {
        ++trans->statistic.recv_empty;
    } else if (static_cast<u32>(n) > packet->data_len) {
        ++trans->statistic.recv_truncated;
    } else {
        stamp_datagram(trans, packet, n, addr_len, vorl_current_ts_us());
        data_flow_cb callback = trans->chain.recv_to;
        void* context = trans->chain.recv_to_context;
        if (!callback) {
            outcome = {kStepEnd, VORL_ENOTINITED};
        } else if (out) {
            vorl_atomic_inc(&packet->ref);
            packet->line = VORL_PKT_LINE_NET_RECV_OUT;
            *out = packet;
            outcome = {kStepHanded, 1};
        } else {
            SDL_RwlockUnlock(trans->lock);
            outcome = {kStepDelivered, callback(context, packet, static_cast<u32>(flags))};
            vorl_pkt_put(packet);
            return outcome;
        }
    }
    SDL_RwlockUnlock(trans->lock);
    vorl_pkt_put(packet);
    return outcome;
}


// Packets for one batch from the process pool, each with the reference the batch drops
// after delivery; as many as the pool gives, up to `want`.
s32 take_batch_packets(vorl_pkt_t** packets, s32 want) {
    const vorl_core_services_t* core = vorl_core_services();
    if (!core) return 0;
    s32 got = 0;
    while (got < want) {
        vorl_pkt_t* packet = core->alloc_global_pkt(VORL_PKT_MAX_DATA);
        if (!packet) break;
        vorl_atomic_set(&packet->ref, 1);
        packet->line = VORL_PKT_LINE_NET_RECV;
        packet->pkt_source = PKT_FROM_NET;
        packets[got++] = packet;
    }
    return got;
}

// One recvmmsg call into `count` packets, retried on EINTR and, with the retry budget,
// on an empty socket. The number of datagrams read, or a failure code.
s32 batch_read(vorl_transport_t* trans, vorl_pkt_t** packets, s32 count, int flags, mmsghdr* msgs, iovec* iov) {
    for (s32 i = 0; i < count; ++i) {
        vorl_pkt_t* packet = packets[i];
        iov[i].iov_base = packet->data + packet->data_offset;
        iov[i].iov_len = packet->data_len;
        msghdr* hdr = &msgs[i].msg_hdr;
        memset(hdr, 0, sizeof(*hdr));
        hdr->msg_name = &packet->recv_remote.addr;
        hdr->msg_namelen = sizeof(packet->recv_remote.addr);
        hdr->msg_iov = &iov[i];
        hdr->msg_iovlen = 1;
        msgs[i].msg_len = 0;
    }
    s64 budget = static_cast<s32>(trans->option.recv_retry_times);
    if (budget < 0) {
        VORL_LOG_ERROR(nullptr, -1, "transport 0x%x recv retry error setting to %d\\n",
                       static_cast<u32>(reinterpret_cast<uintptr_t>(trans)), static_cast<s32>(budget));
        budget = kDefaultRecvRetry;
    }
    for (;;) {
        // MSG_TRUNC makes each length the datagram's whole length, so a cut one is seen.
        int n = recvmmsg(trans->socket, msgs, static_cast<unsigned>(count), flags | MSG_TRUNC, nullptr);
        if (n >= 0) return n;
        int err = errno;
        if (flags & TRANS_NOWAIT) {
            if (err == EAGAIN || err == ENOBUFS) {
                --budget;
            } else if (err != EINTR) {
                vorl_print_error("[transport] recv failed socket=%d ret=%d error=%d\\n", trans->socket, -1, err);
                return VORL_EUNDEF;
            }
            if (budget <= 0) return VORL_EAGAIN;
        } else if (err == EINTR) {
            if (budget == 0) return VORL_EAGAIN;
        } else {
            vorl_print_error("[transport] recv failed socket=%d ret=%d error=%d\\n", trans->socket, -1, err);
            return VORL_EUNDEF;
        }
    }
}

struct BatchOutcome {
    s32 read;     /* datagrams taken from the socket */
    s32 accepted; /* of them, accepted by the receive chain */
    bool more;    /* the socket may hold more */
};

// One batch: packets from the pool, one recvmmsg, then each datagram stamped, checked and
// delivered in order. Unused packets go back at once. `read == -1`: no packet could be
// taken, so the caller falls back to the multiplexer's packet.
BatchOutcome recv_batch(vorl_transport_t* trans, s32 want, int flags) {
    vorl_pkt_t* packets[VORL_TRANS_IO_BATCH_MAX];
    mmsghdr msgs[VORL_TRANS_IO_BATCH_MAX];
    iovec iov[VORL_TRANS_IO_BATCH_MAX];
    s32 taken = take_batch_packets(packets, want);
    if (taken == 0) return {-1, 0, false};
    SDL_RwlockRdlock(trans->lock);
    s32 n = trans->socket == -1 ? VORL_ENOTINITED : batch_read(trans, packets, taken, flags, msgs, iov);
    data_flow_cb callback = trans->chain.recv_to;
    void* context = trans->chain.recv_to_context;
    BatchOutcome outcome{n < 0 ? 0 : n, 0, n == taken};
    if (n < 0) {
        ++trans->statistic.recv_error_times;
        n = 0;
    }
    // Stamp and count every datagram under the lock, as the single path does; one call
    // read them all, so they share its time.
    u64 now = n > 0 ? vorl_current_ts_us() : 0;
    for (s32 i = 0; i < n; ++i) {
        vorl_pkt_t* packet = packets[i];
        u32 len = msgs[i].msg_len;
        if (len == 0) {
            ++trans->statistic.recv_empty;
            packet->trans.len = 0;
        } else if (len > packet->data_len || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) {
            ++trans->statistic.recv_truncated;
            packet->trans.len = 0;
        } else {
            stamp_datagram(trans, packet, static_cast<s32>(len), msgs[i].msg_hdr.msg_namelen, now);
        }
    }
    SDL_RwlockUnlock(trans->lock);
    for (s32 i = 0; i < n; ++i) {
        vorl_pkt_t* packet = packets[i];
        if (packet->trans.len == 0) continue;  // dropped and counted above
        if (!callback) {
            // Without a receiver the batch ends; what was read is gone, as before.
            outcome.more = false;
            break;
        }
        if (callback(context, packet, static_cast<u32>(flags)) >= 0) {
            ++outcome.accepted;
        } else {
            ++trans->statistic.recv_refused;
        }
    }
    for (s32 i = 0; i < taken; ++i) vorl_pkt_put(packets[i]);
    return outcome;
}

// Datagrams the first receive batch of a wake-up asks for.
constexpr s32 kFirstRecvBatch = 8;

s32 g_io_batch = -1;  // datagrams per batched call; 1 = single calls; -1 = not read yet

}  // namespace

s32 transport_io_batch_parse(const char* text) {
    if (!text) return VORL_TRANS_IO_BATCH_DEFAULT;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) return VORL_TRANS_IO_BATCH_DEFAULT;
    return value <= 1 ? 1 : value > VORL_TRANS_IO_BATCH_MAX ? VORL_TRANS_IO_BATCH_MAX : static_cast<s32>(value);
}

s32 transport_io_batch(void) {
    s32 batch = __atomic_load_n(&g_io_batch, __ATOMIC_RELAXED);
    if (batch > 0) return batch;
    batch = transport_io_batch_parse(getenv("VORL_IO_BATCH"));
    __atomic_store_n(&g_io_batch, batch, __ATOMIC_RELAXED);
    return batch;
}

void transport_set_io_batch(s32 batch) {
    s32 value = batch <= 1 ? 1 : batch > VORL_TRANS_IO_BATCH_MAX ? VORL_TRANS_IO_BATCH_MAX : batch;
    __atomic_store_n(&g_io_batch, value, __ATOMIC_RELAXED);
}

s32 transport_app_send(vorl_transport_t* trans, vorl_pkt_t* packet, s32 flags) {
    VORL_FUNCTR_ENTER_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_SEND);
    if (!trans || !packet) {
        VORL_ERRORTR(nullptr, -1, VORL_EPARAM);
        VORL_FUNCTR_EXIT_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_SEND, VORL_EPARAM);
        return VORL_EPARAM;
    }
    SDL_RwlockRdlock(trans->lock);
    transport_statis_t* st = &trans->statistic;
    u64 t = packet->adapter.ts;
    stamp_send(trans, packet);
    s32 ret;
    if (trans->ops.app_send) {
        ret = trans->ops.app_send(trans, packet, flags);
    } else if (trans->ops.net_send) {
        ret = trans->ops.net_send(trans, packet, flags);
    } else {
        s32 sent = trans->type == VORL_TRANS_DATAGRAM ? datagram_send(trans, packet, flags) : VORL_ENOTSUPP;
        ret = update_send_statistic(trans, packet, sent);
    }
    st->last_sendts = t;
    SDL_RwlockUnlock(trans->lock);
    VORL_ERRORTR(nullptr, -1, ret);
    VORL_FUNCTR_EXIT_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_SEND, ret);
    return ret;
}

s32 transport_app_sendm(vorl_transport_t* trans, vorl_pkt_t** packets, const vorl_netaddr_t* const* remotes,
                        s32* results, s32 count, s32 flags) {
    VORL_FUNCTR_ENTER_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_SEND);
    if (!trans || !packets || !remotes || !results || count < 0) {
        VORL_FUNCTR_EXIT_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_SEND, VORL_EPARAM);
        return VORL_EPARAM;
    }
    SDL_RwlockRdlock(trans->lock);
    bool plain = !trans->ops.app_send && !trans->ops.net_send && trans->type == VORL_TRANS_DATAGRAM && trans->socket != -1;
    if (!plain) {
        // Anything but a plain datagram socket takes the single path, one call each.
        SDL_RwlockUnlock(trans->lock);
        s32 ok = 0;
        for (s32 i = 0; i < count; ++i) {
            packets[i]->remote = const_cast<vorl_netaddr_t*>(remotes[i]);
            results[i] = transport_app_send(trans, packets[i], flags);
            if (results[i] == VORL_OK) ++ok;
        }
        VORL_FUNCTR_EXIT_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_SEND, VORL_OK);
        return ok;
    }
    int send_flags = static_cast<int>(static_cast<u32>(flags) & kSendFlags);
    s32 ok = 0;
    for (s32 done = 0; done < count;) {
        mmsghdr msgs[VORL_TRANS_IO_BATCH_MAX];
        iovec iov[VORL_TRANS_IO_BATCH_MAX];
        s32 index[VORL_TRANS_IO_BATCH_MAX];
        s32 sent[VORL_TRANS_IO_BATCH_MAX];
        s32 n = 0;
        s32 end = done;
        // Unsendable entries fail one by one, as the single path fails them.
        for (; end < count && n < VORL_TRANS_IO_BATCH_MAX; ++end) {
            vorl_pkt_t* packet = packets[end];
            s32 len = packet->adapter.len;
            results[end] = VORL_EPARAM;
            if (len < 1 || len > VORL_TRANS_MAX_DATAGRAM || !packet->adapter.d || !remotes[end]) continue;
            iov[n] = {packet->adapter.d, static_cast<size_t>(len)};
            memset(&msgs[n], 0, sizeof(msgs[n]));
            msgs[n].msg_hdr.msg_name = const_cast<sockaddr_storage*>(
                reinterpret_cast<const sockaddr_storage*>(&remotes[end]->addr));
            msgs[n].msg_hdr.msg_namelen = remotes[end]->addr_len;
            msgs[n].msg_hdr.msg_iov = &iov[n];
            msgs[n].msg_hdr.msg_iovlen = 1;
            index[n++] = end;
        }
        datagrams_sendm(trans, msgs, sent, n, send_flags);
        // Statistics in the order the packets were handed over, as single sends keep them.
        for (s32 k = 0, m = 0; done + k < end; ++k) {
            s32 i = done + k;
            vorl_pkt_t* packet = packets[i];
            packet->remote = const_cast<vorl_netaddr_t*>(remotes[i]);
            stamp_send(trans, packet);
            s32 bytes = m < n && index[m] == i ? sent[m++] : results[i];
            results[i] = update_send_statistic(trans, packet, bytes);
            trans->statistic.last_sendts = packet->adapter.ts;
            if (results[i] == VORL_OK) ++ok;
        }
        done = end;
    }
    SDL_RwlockUnlock(trans->lock);
    VORL_FUNCTR_EXIT_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_SEND, VORL_OK);
    return ok;
}

s32 transport_net_recvm(vorl_transport_t* trans, vorl_pkt_t** packets, s32 count, s32 flags) {
    (void)packets;
    VORL_FUNCTR_ENTER_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_RECV);
    if (!trans || count < 1) {
        VORL_FUNCTR_EXIT_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_RECV, VORL_EPARAM);
        return VORL_EPARAM;
    }
    s32 limit = count < VORL_TRANS_RECV_BATCH_MAX ? count : VORL_TRANS_RECV_BATCH_MAX;
    int recv_flags = static_cast<int>(static_cast<u32>(flags) & kRecvFlags);
    s32 accepted = 0;
    s32 read = 0;
    s32 batch = transport_io_batch();
    // Without a receiver the single path reads one datagram and ends, as it always did.
    bool batched = batch > 1 && !trans->ops.net_recv && trans->type == VORL_TRANS_DATAGRAM && trans->chain.recv_to;
    // Every datagram read counts against the limit, refused ones too, so a flood cannot
    // hold the task on one socket; refused ones never end the batch.
    // A paced socket holds a few datagrams per wake-up, so the first batch takes few pool
    // packets and each full one doubles the next: taking and returning a whole batch of
    // packets per socket and wake-up cost more than the reads.
    s32 step = batch < kFirstRecvBatch ? batch : kFirstRecvBatch;
    while (batched && read < limit) {
        s32 want = limit - read < step ? limit - read : step;
        step = step * 2 < batch ? step * 2 : batch;
        BatchOutcome outcome = recv_batch(trans, want, recv_flags);
        if (outcome.read < 0) {
            // The pool is empty: one datagram into the multiplexer's packet, unless a
            // receiver still holds that one.
            vorl_pkt_t* cache = trans->ep_switcher ? trans->ep_switcher->cache_packet : nullptr;
            if (!cache || vorl_atomic_read(&cache->ref) != 1) break;
            RecvOutcome one = recv_one(trans, recv_flags, nullptr);
            ++read;
            if (one.step == kStepEnd) break;
            if (one.step == kStepDropped) continue;
            if (one.code >= 0) {
                ++accepted;
            } else {
                ++trans->statistic.recv_refused;
            }
            continue;
        }
        read += outcome.read;
        accepted += outcome.accepted;
        if (!outcome.more) break;
    }
    for (; !batched && read < limit; ++read) {
        RecvOutcome outcome = recv_one(trans, recv_flags, nullptr);
        if (outcome.step == kStepEnd || (outcome.step == kStepSlot && outcome.code <= 0)) break;
        if (outcome.step == kStepDropped) continue;
        if (outcome.code >= 0) {
            ++accepted;
        } else {
            ++trans->statistic.recv_refused;
        }
    }
    VORL_FUNCTR_EXIT_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_RECV, VORL_OK);
    return accepted;
}

s32 transport_net_recv(vorl_transport_t* trans, vorl_pkt_t** out, s32 flags) {
    VORL_FUNCTR_ENTER_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_RECV);
    s32 ret = VORL_EPARAM;
    if (trans) {
        RecvOutcome outcome = recv_one(trans, static_cast<int>(static_cast<u32>(flags) & kRecvFlags), out);
        switch (outcome.step) {
        case kStepDelivered:
            ret = outcome.code == 0 ? 1 : outcome.code;
            break;
        case kStepDropped:
            ret = VORL_EUNDEF;
            break;
        default:
            ret = outcome.code;
            break;
        }
    }
    VORL_ERRORTR(nullptr, -1, ret);
    VORL_FUNCTR_EXIT_MASK(nullptr, -1, VORL_MASK_FUNCTRACE_RECV, ret);
    return ret;
}

s32 transport_app_recv(vorl_transport_t* trans, vorl_pkt_t* packet, s32 flags) {
    if (!trans || !packet) return VORL_EPARAM;
    SDL_RwlockRdlock(trans->lock);
    s32 ret = trans->ops.app_recv   ? trans->ops.app_recv(trans, packet, flags)
              : trans->ops.net_recv ? trans->ops.net_recv(trans, packet, flags)
                                    : VORL_ENOTSUPP;
    SDL_RwlockUnlock(trans->lock);
    return ret;
}
