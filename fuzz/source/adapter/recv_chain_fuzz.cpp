// The receive chain below the packetizer with arbitrary datagrams: a datagram from one
// of a few source addresses (two known, IPv4 and IPv6, and any unknown port) enters the
// transport's receive callback, the port multiplexer finds the channels of its source,
// each channel's real network adapter filters keepalives and hands the rest to a
// counting packetizer. Nothing may read outside the datagram, every copy goes back to
// its pool, and what reaches the packetizer is exactly the datagram that came in.
//
// Input: byte 0 picks the source (0: known IPv4, 1: known IPv6, else an unknown IPv4
// port from bytes 1..2), the rest is the datagram.
#include <arpa/inet.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "source/adapter/vorl_nadp.h"
#include "source/adapter/vorl_net_links.h"
#include "source/common/vorl_core_services.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_mem_pool.h"
#include "source/core/vorl_recv_task.h"
#include "source/transport/vorl_transport.h"
#include "tests/support/fake_core_services.h"

namespace {

// The instance every channel belongs to.
struct Instance {
    vorl_rwlock_t* lock = SDL_CreateRwlock();
    log_level_t log_level = VORL_ENTRY_LOG_LEVEL_DEFAULT;
    std::atomic<int> ref{1};
    vorl_pkt_pool_t pool{};
};

Instance g_instance;
vorl_pkt_pool_t g_global_pool;

vorl_entry_t* get_entry(vorl_nadp_t*) {
    g_instance.ref.fetch_add(1);
    return reinterpret_cast<vorl_entry_t*>(&g_instance);
}
void put_entry(vorl_entry_t*) { g_instance.ref.fetch_sub(1); }
vorl_rwlock_t* entry_rwlock(vorl_entry_t*) { return g_instance.lock; }
const log_level_t* entry_log_level(vorl_entry_t*) { return &g_instance.log_level; }
VORL_HANDLE entry_handle(vorl_entry_t*) { return 1; }
vorl_pkt_t* alloc_entry(vorl_entry_t*, s32 size) { return vorl_alloc_pkt(&g_instance.pool, size); }
vorl_pkt_t* alloc_global(s32 size) { return vorl_alloc_pkt(&g_global_pool, size); }

// What the counting packetizer saw of the current datagram.
struct Seen {
    const u8* expected = nullptr;
    s32 expected_len = 0;
    int packets = 0;
};
Seen g_seen;

s32 counting_packetizer(void*, vorl_pkt_t* packet, u32) {
    // The adapter's window is the datagram, byte for byte, in the channel's own copy.
    if (packet->adapter.len != g_seen.expected_len ||
        memcmp(packet->adapter.d, g_seen.expected, static_cast<size_t>(g_seen.expected_len)) != 0) {
        abort();
    }
    ++g_seen.packets;
    return VORL_OK;
}

vorl_netaddr_t Address(int family, const char* ip, u16 port) {
    vorl_netaddr_t a{};
    if (family == AF_INET) {
        a.type = VORL_IPV4_ADDR;
        a.addr_len = sizeof(sockaddr_in);
        a.addr.v4addr.sin_family = AF_INET;
        a.addr.v4addr.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.addr.v4addr.sin_addr);
    } else {
        a.type = VORL_IPV6_ADDR;
        a.addr_len = sizeof(sockaddr_in6);
        a.addr.v6addr.sin6_family = AF_INET6;
        a.addr.v6addr.sin6_port = htons(port);
        inet_pton(AF_INET6, ip, &a.addr.v6addr.sin6_addr);
    }
    return a;
}

struct Setup {
    Setup() {
        char dir[] = "/tmp/vorl_recv_chain_fuzz_XXXXXX";
        if (mkdtemp(dir) == nullptr) abort();
        log_dir = dir;
        setenv("VORL_LOG_DIR", dir, 1);
        setenv("VORL_RECV_TASK_NUM", "1", 1);
        if (vorl_log_init() != VORL_OK || vorl_init_transport() != VORL_OK || vorl_init_nadp() != VORL_OK) abort();
        if (pkt_init_pool(&g_global_pool, 64) != VORL_OK || pkt_init_pool(&g_instance.pool, 16) != VORL_OK) abort();
        if (vorl_init_recv_tasks(&tasks) != VORL_OK) abort();
        services = testsupport::FakeCoreServices(&tasks);
        services.alloc_global_pkt = alloc_global;
        services.get_entry_by_adapter = get_entry;
        services.put_entry = put_entry;
        services.entry_rwlock = entry_rwlock;
        services.entry_log_level = entry_log_level;
        services.entry_handle = entry_handle;
        services.alloc_entry_pkt = alloc_entry;
        services.nadp_recv = nadp_recv;
        vorl_core_services_register(&services);

        trans_create_option_t opt{};
        opt.net_cfg.transport_type = VORL_UDP_TRANSPORT;
        opt.net_cfg.channel_id = RECV_DATA_CHANNEL;
        opt.net_cfg.local = Address(AF_INET, "127.0.0.1", 0);
        // Port 0 cannot be shared; take one the system hands out.
        int probe = socket(AF_INET, SOCK_DGRAM, 0);
        socklen_t len = opt.net_cfg.local.addr_len;
        if (bind(probe, reinterpret_cast<sockaddr*>(&opt.net_cfg.local.addr), len) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr*>(&opt.net_cfg.local.addr), &len) != 0) {
            abort();
        }
        close(probe);
        opt.send_retry_times = opt.recv_retry_times = 3;
        opt.nonblock = TRUE;
        trans = transport_create_instance(&opt);
        if (VORL_IS_ERR_OR_NULL(trans)) abort();
        sources[0] = Address(AF_INET, "127.0.0.1", 5004);
        sources[1] = Address(AF_INET6, "::1", 5006);
        // A data and a feedback channel for each known source, each with a real adapter.
        const struct {
            u16 id;
            u32 features;
        } kinds[] = {{RECV_DATA_CHANNEL, VORL_NADP_RECV_DATA_FEATURES}, {RECV_FB_CHANNEL, VORL_NADP_RECV_FB_FEATURES}};
        for (int k = 0; k < 2; ++k) {
            vorl_nadp_create_cfg_t request{kinds[k].features};
            vorl_nadp_t* adapter = nadp_create_instance(&request);
            if (adapter == nullptr) abort();
            channels[k].net_cfg.channel_id = kinds[k].id;
            channels[k].net_cfg.transport_type = VORL_UDP_TRANSPORT;
            channels[k].adapter = adapter;
            adapter->log_level = &g_instance.log_level;
            adapter->option.net_cfg = &channels[k].net_cfg;
            nadp_set_recvto_cb(adapter, counting_packetizer, nullptr);
            for (const vorl_netaddr_t& from : sources) {
                if (transport_add_channel(trans, &channels[k], &from.addr, from.addr_len) != VORL_OK) abort();
            }
        }
    }

    ~Setup() {
        std::error_code ec;
        std::filesystem::remove_all(log_dir, ec);
    }

    std::string log_dir;
    recv_task_pool tasks{};
    vorl_core_services_t services{};
    vorl_transport_t* trans = nullptr;
    vorl_netchannel_t channels[2]{};
    vorl_netaddr_t sources[2]{};
};

// Hands `size` bytes from `from` up the chain as the transport does: a packet of the
// process pool, the bytes at its data offset, the source in the packet, the transport's
// local address. The number of packets the packetizer got.
int Deliver(vorl_transport_t* trans, const vorl_netaddr_t& from, const uint8_t* data, size_t size) {
    if (size > VORL_TRANS_MAX_DATAGRAM) size = VORL_TRANS_MAX_DATAGRAM;
    vorl_pkt_t* packet = alloc_global(VORL_PKT_MAX_DATA);
    if (packet == nullptr) abort();
    vorl_atomic_set(&packet->ref, 1);
    packet->pkt_source = PKT_FROM_NET;
    if (packet->data_offset + size > packet->data_len) abort();
    memcpy(packet->data + packet->data_offset, data, size);
    packet->recv_remote = from;
    packet->remote = &packet->recv_remote;
    packet->local = &trans->option.net_cfg.local;
    packet->trans.d = packet->data + packet->data_offset;
    packet->trans.len = static_cast<s32>(size);
    g_seen = Seen{packet->trans.d, static_cast<s32>(size), 0};
    vorl_netadapter_recv(trans, packet, 0);
    vorl_pkt_put(packet);
    // Every copy went back: the instance holds only its own reference.
    if (g_instance.ref.load() != 1) abort();
    return g_seen.packets;
}

Setup& TheSetup() {
    static Setup setup;
    static const bool chain_works = [] {
        // An RTP packet from a known source reaches the packetizer; else every input
        // would test nothing.
        const uint8_t rtp[16] = {0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 'm', 'e', 'd', 'i'};
        return Deliver(setup.trans, setup.sources[0], rtp, sizeof(rtp)) == 1;
    }();
    if (!chain_works) abort();
    return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& setup = TheSetup();
    if (size < 3) return 0;
    const vorl_netaddr_t unknown = Address(AF_INET, "127.0.0.2", static_cast<u16>(data[1] << 8 | data[2]));
    const bool known = data[0] < 2;
    const int packets = Deliver(setup.trans, known ? setup.sources[data[0]] : unknown, data + 3, size - 3);
    if (!known && packets != 0) abort();  // an unknown source reaches nothing
    return 0;
}
