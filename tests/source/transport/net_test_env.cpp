#include "tests/source/transport/net_test_env.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "source/common/vorl_log.h"
#include "source/common/vorl_mem_pool.h"

namespace nettest {

namespace {

vorl_pkt_pool_t* g_global_pool = nullptr;

TestEntry* entry_of(vorl_entry_t* entry) { return reinterpret_cast<TestEntry*>(entry); }
TestAdapter* adapter_of(vorl_nadp_t* adapter) { return reinterpret_cast<TestAdapter*>(adapter); }

vorl_pkt_t* alloc_global(s32 size) { return g_global_pool ? vorl_alloc_pkt(g_global_pool, size) : nullptr; }

vorl_entry_t* get_entry(vorl_nadp_t* adapter) {
    TestEntry* owner = adapter_of(adapter)->owner;
    if (!owner) return nullptr;
    owner->ref.fetch_add(1);
    return reinterpret_cast<vorl_entry_t*>(owner);
}

void put_entry(vorl_entry_t* entry) { entry_of(entry)->ref.fetch_sub(1); }
vorl_rwlock_t* entry_rwlock(vorl_entry_t* entry) { return entry_of(entry)->lock; }
const log_level_t* entry_log_level(vorl_entry_t* entry) { return &entry_of(entry)->log_level; }
VORL_HANDLE entry_handle(vorl_entry_t* entry) { return entry_of(entry)->handle; }
vorl_pkt_t* alloc_entry(vorl_entry_t* entry, s32 size) { return vorl_alloc_pkt(&entry_of(entry)->pool, size); }
s32 hook(vorl_entry_t* entry, vorl_pkt_t*) { return entry_of(entry)->drop_by_hook ? VORL_HK_DROP : VORL_OK; }

s32 adapter_recv(vorl_nadp_t* adapter, vorl_pkt_t* packet, s32) {
    TestAdapter* a = adapter_of(adapter);
    if (a->on_packet) a->on_packet(packet);
    if (a->keep_payloads) {
        std::lock_guard<std::mutex> guard(a->lock);
        a->seen.emplace_back(reinterpret_cast<const char*>(packet->trans.d), static_cast<size_t>(packet->trans.len));
        a->packets.push_back(packet);
    }
    a->received.fetch_add(1);
    return a->answer;
}

}  // namespace

TestEntry::TestEntry() : lock(SDL_CreateRwlock()) { EXPECT_EQ(pkt_init_pool(&pool, 32), VORL_OK); }

TestEntry::~TestEntry() {
    SDL_DestroyRwlock(lock);
    EXPECT_EQ(vorl_destroy_mem_pool(&pool), VORL_OK) << "a copy was not returned";
}

std::vector<std::string> TestAdapter::payloads() const {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
}

vorl_netchannel_t MakeChannel(u16 id, TestAdapter* adapter) {
    vorl_netchannel_t channel{};
    channel.adapter = adapter ? adapter->as_adapter() : nullptr;
    channel.net_cfg.channel_id = id;
    channel.net_cfg.transport_type = VORL_UDP_TRANSPORT;
    return channel;
}

vorl_netaddr_t Loopback(int family, uint16_t port) {
    vorl_netaddr_t addr{};
    if (family == AF_INET6) {
        addr.type = VORL_IPV6_ADDR;
        addr.addr_len = sizeof(sockaddr_in6);
        addr.addr.v6addr.sin6_family = AF_INET6;
        addr.addr.v6addr.sin6_port = htons(port);
        addr.addr.v6addr.sin6_addr = in6addr_loopback;
    } else {
        addr.type = VORL_IPV4_ADDR;
        addr.addr_len = sizeof(sockaddr_in);
        addr.addr.v4addr.sin_family = AF_INET;
        addr.addr.v4addr.sin_port = htons(port);
        addr.addr.v4addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    return addr;
}

const void* KeyOf(const vorl_netaddr_t& addr) { return &addr.addr; }

trans_create_option_t ChannelRequest(const vorl_netaddr_t& local, u16 channel_id) {
    trans_create_option_t opt{};
    opt.net_cfg.transport_type = VORL_UDP_TRANSPORT;
    opt.net_cfg.channel_id = channel_id;
    opt.net_cfg.local = local;
    opt.send_retry_times = 3;
    opt.recv_retry_times = 3;
    opt.nonblock = TRUE;
    opt.send_buffer_size = 0x200000;
    opt.recv_buffer_size = 0x200000;
    opt.tos = 0xB8;
    return opt;
}

Sender::Sender(int family) : fd_(socket(family, SOCK_DGRAM, 0)) {
    addr_ = Loopback(family, 0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr_.addr), addr_.addr_len), 0);
    socklen_t len = addr_.addr_len;
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr_.addr), &len), 0);
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

Sender::~Sender() { close(fd_); }

bool Sender::Send(const vorl_netaddr_t& to, const std::string& payload) const {
    ssize_t n = sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to.addr), to.addr_len);
    return n == static_cast<ssize_t>(payload.size());
}

NetEnv::NetEnv() {
    setenv("VORL_LOG_DIR", dir_.path().c_str(), 1);
    EXPECT_EQ(vorl_log_init(), VORL_OK);
    EXPECT_EQ(vorl_init_transport(), VORL_OK);
    EXPECT_EQ(pkt_init_pool(&global_pool_, 4200), VORL_OK);
    g_global_pool = &global_pool_;
    EXPECT_EQ(vorl_init_recv_tasks(&pool_), VORL_OK);
    services_ = {&pool_,       alloc_global,    get_entry,    put_entry, entry_rwlock,
                 entry_log_level, entry_handle, alloc_entry, hook,      adapter_recv};
    vorl_core_services_register(&services_);
}

void NetEnv::Install(const vorl_core_services_t& services) {
    services_ = services;
    vorl_core_services_register(&services_);
}

NetEnv::~NetEnv() {
    vorl_destory_recv_tasks(&pool_);
    vorl_core_services_register(nullptr);
    g_global_pool = nullptr;
    EXPECT_EQ(vorl_destroy_mem_pool(&global_pool_), VORL_OK) << "a transport or packet was left";
}

vorl_pkt_t* PacketWith(vorl_pkt_pool_t* pool, const std::string& payload) {
    vorl_pkt_t* pkt = vorl_alloc_pkt(pool, VORL_PKT_MAX_DATA);
    if (!pkt) return nullptr;
    memcpy(pkt->data, payload.data(), payload.size());
    pkt->adapter.d = pkt->data;
    pkt->adapter.len = static_cast<s32>(payload.size());
    vorl_atomic_set(&pkt->ref, 1);
    return pkt;
}

}  // namespace nettest
