// The "UDP" transport implementation and the qvdt console command.
#include "source/transport/vorl_udp_transport.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "source/common/vorl_list.h"
#include "source/common/vorl_log.h"
#include "source/transport/vorl_addr_text.h"
#include "source/transport/vorl_net_mux.h"

namespace {

// One manager for all UDP records. Its base is both the registered transport and the template that
// each new record copies.
struct udp_management_t {
    vorl_transport_t base; /* registration record and template of every new record */
    vorl_mutex_t* lock;    /* guards head and instance_num */
    vorl_list_t head;      /* live records, oldest first */
    // Number of records on head. It changes only together with the list, under lock.
    s32 instance_num;
};

// Static and zero-initialised. udp_trans_init must run before the other functions, which lock
// udp_manager.lock; only qvdt checks for a null lock.
udp_management_t udp_manager;

// Maps a base pointer back to its enclosing udp_transport_t. This is meaningful only for a base
// made by create_udp_ins, which destroy_udp_ins checks through magic_num.
udp_transport_t* udp_of(vorl_transport_t* trans) {
    return VORL_LIST_ENTRY(trans, udp_transport_t, base);
}

// The same for a list node, which sits at base.instance.node.
udp_transport_t* udp_of_node(vorl_list_t* node) {
    return VORL_LIST_ENTRY(node, udp_transport_t, base.instance.node);
}

void print_remotes(const char* title, const char* field, s16 num, s16 avail, const vorl_netaddr_t* remotes) {
    vorl_print("\t%s Remote Addr: %s_num=%d %s_avail_num=%d\n", title, field, num, field, avail);
    // Prints num entries, or none when the array is null. avail is printed but does not bound the
    // loop.
    for (s16 i = 0; remotes && i < num; ++i) show_net_addr(&remotes[i]);
}

}  // namespace

// Every call makes a new record, even when one already uses the port; find_udp_ins is the lookup.
// The socket is bound but never connected, since remote is null.
vorl_transport_t* create_udp_ins(trans_create_option_t* opt) {
    VORL_FUNCTR_ENTER(nullptr, -1);
    if (!opt) {
        VORL_FUNCTR_EXIT(nullptr, -1, VORL_EPARAM);
        return nullptr;
    }
    // calloc zeroes magic_num and every field before the template copy fills base.
    auto* rec = static_cast<udp_transport_t*>(calloc(1, sizeof(udp_transport_t)));
    if (!rec) {
        VORL_LOG_ERROR(nullptr, -1, "[trans]alloc %d mem failed\n", static_cast<int>(sizeof(udp_transport_t)));
        VORL_FUNCTR_EXIT(nullptr, -1, VORL_ENOMEMORY);
        return nullptr;
    }
    rec->base = udp_manager.base;
    // The node is reinitialised after the copy so it carries no links taken from the template.
    vorl_list_init(&rec->base.instance.node);
    int fd = transport_create_socket(SOCK_DGRAM, 0, &opt->net_cfg.local, nullptr);
    rec->base.socket = fd;
    // Any result below 2 counts as failure. A negative value is an error code, and a descriptor 0
    // or 1 is closed before the record is freed.
    if (fd < 2) {
        if (fd >= 0) close(fd);
        free(rec);
        VORL_FUNCTR_EXIT(nullptr, -1, fd == VORL_EADDRINUSE ? VORL_EADDRINUSE : VORL_EUNDEF);
        // VORL_EADDRINUSE comes back encoded in the pointer. All other failures give null.
        return fd == VORL_EADDRINUSE ? static_cast<vorl_transport_t*>(VORL_ERR_PTR(VORL_EADDRINUSE)) : nullptr;
    }
    s32 port = get_netaddr_port(&opt->net_cfg.local);
    // The local port becomes instance.id, which appears in the log line below.
    if (port >= 0) rec->base.instance.id = static_cast<u32>(port);
    VORL_LOG_INFO(nullptr, -1, "[trans]:create udp instance 0x%x:%s-%d\n",
                  static_cast<u32>(reinterpret_cast<uintptr_t>(&rec->base)), rec->base.instance.name,
                  static_cast<int>(rec->base.instance.id));
    rec->magic_num = VORL_UDP_MAGIC;
    // A new record starts unreferenced, and destroy_udp_ins frees it only while ref stays 0.
    vorl_atomic_set(&rec->base.instance.ref, 0);
    SDL_mutexP(udp_manager.lock);
    // Appending at the tail keeps the list in creation order, so find_udp_ins returns the oldest
    // match.
    vorl_list_add_tail(&rec->base.instance.node, &udp_manager.head);
    ++udp_manager.instance_num;
    SDL_mutexV(udp_manager.lock);
    VORL_FUNCTR_EXIT(nullptr, -1, VORL_OK);
    return &rec->base;
}

// The lock is released before returning, so the caller gets the pointer without any reference
// being taken.
vorl_transport_t* find_udp_ins(trans_create_option_t* opt) {
    if (!opt) return nullptr;
    s32 port = get_netaddr_port(&opt->net_cfg.local);
    vorl_transport_t* found = nullptr;
    SDL_mutexP(udp_manager.lock);
    vorl_list_t* pos;
    vorl_list_for_each(pos, &udp_manager.head) {
        vorl_transport_t* trans = &udp_of_node(pos)->base;
        if (get_netaddr_port(&trans->option.net_cfg.local) == port) {
            found = trans;
            break;
        }
    }
    SDL_mutexV(udp_manager.lock);
    return found;
}

// A record with a non-zero ref is left alone yet still reports VORL_OK. A deferred destroy
// therefore looks the same to the caller as a finished one.
s32 destroy_udp_ins(vorl_transport_t* trans) {
    VORL_FUNCTR_ENTER(nullptr, -1);
    if (!trans) VORL_FUNCTR_RETURN(nullptr, -1, VORL_EPARAM);
    udp_transport_t* rec = udp_of(trans);
    u32 addr = static_cast<u32>(reinterpret_cast<uintptr_t>(trans));
    // Only create_udp_ins sets magic_num, and it is cleared before free, so any other pointer is
    // refused.
    if (rec->magic_num != VORL_UDP_MAGIC) {
        VORL_LOG_ERROR(nullptr, -1, "[trans]: destroy instance 0x%x not udp instance\n", addr);
        VORL_FUNCTR_RETURN(nullptr, -1, VORL_EPARAM);
    }
    const char* name = trans->instance.name;
    int id = static_cast<int>(trans->instance.id);
    VORL_LOG_INFO(nullptr, -1, "[trans]:destroy udp instance 0x%x:%s-%d\n", addr, name, id);
    s32 ref = vorl_atomic_read(&trans->instance.ref);
    if (ref != 0) {
        VORL_LOG_INFO(nullptr, -1, "[trans]:destroy udp instance 0x%x:%s-%d, ref = %d\n", addr, name, id, ref);
        VORL_FUNCTR_RETURN(nullptr, -1, VORL_OK);
    }
    // The socket is closed and marked -1 before the record leaves the list.
    if (trans->socket != -1) transport_destroy_socket(trans->socket);
    trans->socket = -1;
    SDL_mutexP(udp_manager.lock);
    vorl_list_del(&trans->instance.node);
    --udp_manager.instance_num;
    SDL_mutexV(udp_manager.lock);
    rec->magic_num = 0;
    free(rec);
    VORL_FUNCTR_RETURN(nullptr, -1, VORL_OK);
}

void dump_udp_ins(vorl_transport_t* trans) {
    if (!trans) return;
    // The read lock keeps the printed option fields consistent against writers such as
    // transport_set_multicast.
    SDL_RwlockRdlock(trans->lock);
    const trans_create_option_t* opt = &trans->option;
    vorl_print("UDP instance info:\n");
    vorl_print("\ttype=%d transport_type=%d socket=%d\n", trans->type, trans->transport_type, trans->socket);
    vorl_print("\toption: nonblock=%d\n", opt->nonblock);
    vorl_print("\t\tsend_flags=%u send_retry_times=%u send_buffer_size=%u\n", opt->send_flags, opt->send_retry_times,
               static_cast<u32>(opt->send_buffer_size));
    vorl_print("\t\trecv_flags=%u recv_retry_times=%u recv_buffer_size=%u\n", opt->recv_flags, opt->recv_retry_times,
               static_cast<u32>(opt->recv_buffer_size));
    SDL_RwlockUnlock(trans->lock);
}

// Holds the manager lock for the whole listing, so no record is added or removed while it prints.
// Returns VORL_OK even before initialisation.
s32 qvdt(void) {
    if (!udp_manager.lock) return VORL_OK;
    SDL_mutexP(udp_manager.lock);
    int index = 0;
    vorl_list_t* pos;
    vorl_list_for_each(pos, &udp_manager.head) {
        vorl_transport_t* trans = &udp_of_node(pos)->base;
        const vorl_net_cfg_t* cfg = &trans->option.net_cfg;
        const vorl_datagram_remotes_t* dm = &cfg->remote.dm_remotes;
        vorl_print("\nUDP instance[%d] info ================================\n", index++);
        vorl_print("\ttransport=%p\n", static_cast<void*>(trans));
        vorl_print("\ttype=%d transport_type=%d socket=%d\n", trans->type, trans->transport_type, trans->socket);
        vorl_print("\tLocal Addr:");
        show_net_addr(&cfg->local);
        print_remotes("Send", "send", dm->send_num, dm->send_avail_num, dm->send_remotes);
        print_remotes("Recv", "recv", dm->recv_num, dm->recv_avail_num, dm->recv_remotes);
        // A record with an ep_switcher also prints the mux's own transport type and state.
        if (trans->ep_switcher) {
            vorl_print("\tThis is a mux instance.\n");
            vorl_print("\ttransport_type=%d \n", trans->ep_switcher->cfg.transport_type);
            mux_dump_instance(trans->ep_switcher);
        }
    }
    SDL_mutexV(udp_manager.lock);
    return VORL_OK;
}

namespace {

// Only creation, lookup, destruction and dump are UDP-specific. With ops.set_option null, for
// example, transport_set_option falls back to the generic option table.
const transport_ops kUdpOps = {
    create_udp_ins, find_udp_ins, destroy_udp_ins,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, /* start/stop/reset send and receive */
    nullptr, nullptr, nullptr, nullptr,                   /* app send and receive */
    nullptr, nullptr, nullptr, nullptr,                   /* net send and receive */
    nullptr, nullptr, nullptr, nullptr,                   /* options and counters */
    dump_udp_ins,
};

}  // namespace

// Fills the template, creates the lock and list, then registers. If registration fails, the lock
// is destroyed and set to null, which qvdt treats as not initialised.
s32 udp_trans_init(void) {
    vorl_transport_t* tmpl = &udp_manager.base;
    tmpl->instance.name = "UDP";
    tmpl->instance.id = 0;
    // The template holds ref 1, unlike each new record's 0.
    vorl_atomic_set(&tmpl->instance.ref, 1);
    tmpl->type = VORL_TRANS_DATAGRAM;
    tmpl->transport_type = VORL_UDP_TRANSPORT;
    tmpl->ops = kUdpOps;
    // -1 marks the absence of a socket, the value the generic option calls reject with
    // VORL_ENOTINITED.
    tmpl->socket = -1;
    udp_manager.lock = SDL_CreateMutex();
    if (!udp_manager.lock) return VORL_ENOMEMORY;
    vorl_list_init(&udp_manager.head);
    udp_manager.instance_num = 0;
    s32 ret = register_transport(tmpl);
    if (ret != VORL_OK) {
        VORL_LOG_ERROR(nullptr, -1, "register UDP transport failed with %d\n", ret);
        SDL_DestroyMutex(udp_manager.lock);
        udp_manager.lock = nullptr;
    }
    return ret;
}
