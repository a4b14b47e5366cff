// Transport layer: shared transports per port, socket options as the socket reports
// them, option merging, creation failures, the registry, multicast settings and the
// receive-task registration.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "source/common/vorl_log.h"
#include "source/transport/vorl_net_mux.h"
#include "source/transport/vorl_transport.h"
#include "source/transport/vorl_udp_transport.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using nettest::ChannelRequest;
using nettest::Loopback;

// Reads an int socket option. If `getsockopt` fails it returns -1 and records a test failure.
int SockInt(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof(value);
    EXPECT_EQ(getsockopt(fd, level, name, &value, &len), 0);
    return value;
}

// Fills only the socket address from `getsockname`. `type` and `addr_len` stay zero, so callers
// compare `.addr` alone.
vorl_netaddr_t BoundAddr(int fd) {
    vorl_netaddr_t addr{};
    socklen_t len = sizeof(addr.addr);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr.addr), &len), 0);
    return addr;
}

// Tracks every transport this fixture creates, so `TearDown` can drop each reference even when a
// test stops early.
class Transport : public ::testing::Test {
protected:
    // Passes a copy because the create call takes a non-const pointer. Error pointers and null are
    // returned without being tracked.
    vorl_transport_t* Create(const trans_create_option_t& opt) {
        trans_create_option_t copy = opt;
        vorl_transport_t* trans = transport_create_instance(&copy);
        // One entry per successful creation. A shared transport appears once for each reference it
        // was given.
        if (trans && !VORL_IS_ERR_VALUE(trans)) made.push_back(trans);
        return trans;
    }
    // Erases a single matching entry, then drops one reference. Releasing a shared transport once
    // leaves its other entries in place.
    void Release(vorl_transport_t* trans) {
        for (auto it = made.begin(); it != made.end(); ++it) {
            if (*it == trans) {
                made.erase(it);
                break;
            }
        }
        transport_destroy_instance(trans);
    }
    // Releases from the back, so later references go before earlier ones.
    void TearDown() override {
        while (!made.empty()) Release(made.back());
    }

    nettest::NetEnv env;
    std::vector<vorl_transport_t*> made;
};

struct FamilyCase {
    int family;
    const char* name;
};
// The families each socket-level test loops over, with names for `SCOPED_TRACE`.
const FamilyCase kFamilies[] = {{AF_INET, "IPv4"}, {AF_INET6, "IPv6"}};

// Two channels on the same port get one transport and one socket. The socket is bound to the first
// channel's address and stays open until the last user releases it.
TEST_F(Transport, ChannelsOfOnePortShareOneSocket) {
    for (const FamilyCase& f : kFamilies) {
        SCOPED_TRACE(f.name);
        uint16_t port = testsupport::FreePort(f.family);
        vorl_netaddr_t first = Loopback(f.family, port);
        vorl_netaddr_t second = first;
        // Only IPv4 gets a different second address. For IPv6 both requests use the same address.
        if (f.family == AF_INET) second.addr.v4addr.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
        vorl_transport_t* a = Create(ChannelRequest(first, RECV_DATA_CHANNEL));
        vorl_transport_t* b = Create(ChannelRequest(second, RECV_FB_CHANNEL));
        ASSERT_FALSE(VORL_IS_ERR_OR_NULL(a));
        ASSERT_EQ(a, b);
        // Two creations on the same port give one transport with two references.
        EXPECT_EQ(vorl_atomic_read(&a->instance.ref), 2);
        EXPECT_EQ(a->instance.id, port);
        EXPECT_STREQ(a->instance.name, "UDP");
        vorl_netaddr_t bound = BoundAddr(a->socket);
        EXPECT_EQ(memcmp(&bound.addr, &first.addr, first.addr_len), 0) << "bound to the first channel's address";
        ASSERT_NE(get_mux_by_transport(a), nullptr);
        EXPECT_EQ(get_mux_by_transport(a)->transport, a);

        Release(b);  // one user left: the socket stays
        EXPECT_EQ(vorl_atomic_read(&a->instance.ref), 1);
        // `F_GETFD` returns 0 for an open descriptor without close-on-exec. A closed one would
        // give -1, so this shows the socket survived the first release.
        EXPECT_EQ(fcntl(a->socket, F_GETFD), 0);
        trans_create_option_t probe = ChannelRequest(first);
        Release(a);
        // After the last release, the UDP instance for the port can no longer be found.
        EXPECT_EQ(find_udp_ins(&probe), nullptr);
    }
}

// Each socket option requested by `ChannelRequest` is checked both on the live socket and in the
// transport's recorded options.
TEST_F(Transport, SocketCarriesTheRequestedOptions) {
    for (const FamilyCase& f : kFamilies) {
        SCOPED_TRACE(f.name);
        vorl_transport_t* trans = Create(ChannelRequest(Loopback(f.family, testsupport::FreePort(f.family))));
        ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
        int fd = trans->socket;
        EXPECT_EQ(SockInt(fd, IPPROTO_IP, IP_TOS), 0xB8);
        // The platform reports twice the size it was asked for.
        EXPECT_GE(SockInt(fd, SOL_SOCKET, SO_RCVBUF), 0x200000);
        // The same doubling applies to the send buffer.
        EXPECT_GE(SockInt(fd, SOL_SOCKET, SO_SNDBUF), 0x200000);
        EXPECT_EQ(SockInt(fd, SOL_SOCKET, SO_REUSEADDR), 1);
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_EQ(trans->option.recv_buffer_size, 0x200000);
        EXPECT_EQ(trans->option.send_buffer_size, 0x200000);
        EXPECT_EQ(trans->option.tos, 0xB8);
        EXPECT_EQ(trans->option.nonblock, TRUE);
        EXPECT_EQ(trans->option.send_retry_times, 3u);

        int tos = 0;
        u32 len = sizeof(tos);
        EXPECT_EQ(transport_get_option(trans, TRANS_OPT_TOS, &tos, &len), VORL_OK);
        EXPECT_EQ(tos, 0xB8);
        // The getter writes back the size of the value it filled in.
        EXPECT_EQ(len, sizeof(int));
    }
}

// Each case creates a second channel with one changed field on the same port, then releases it.
// The cases run in order on the same transport, so each starts from what the previous one left.
TEST_F(Transport, LaterChannelsMergeTheirRequests) {
    uint16_t port = testsupport::FreePort();
    vorl_netaddr_t local = Loopback(AF_INET, port);
    vorl_transport_t* trans = Create(ChannelRequest(local));
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
    struct Case {
        const char* what;
        void (*change)(trans_create_option_t*);
        s32 send_buf, recv_buf, tos;
        // The values the transport's options should hold after each case.
        u32 send_flags, retry;
    } cases[] = {
        {"larger buffers grow", [](trans_create_option_t* o) { o->send_buffer_size = o->recv_buffer_size = 0x300000; },
         0x300000, 0x300000, 0xB8, 0, 3},
        {"smaller buffers stay", [](trans_create_option_t* o) { o->send_buffer_size = o->recv_buffer_size = 0x1000; },
         0x300000, 0x300000, 0xB8, 0, 3},
        {"type of service follows, also down to 0", [](trans_create_option_t* o) { o->tos = 0; }, 0x300000, 0x300000, 0,
         0, 3},
        {"blocking request keeps non-blocking", [](trans_create_option_t* o) { o->nonblock = FALSE; }, 0x300000,
         0x300000, 0xB8, 0, 3},
        {"flags gain bits, retries rise", [](trans_create_option_t* o) {
             // Starting from flags 0 and retries 3, the expected result is flags 4 and retries 9.
             o->send_flags = 4;
             o->send_retry_times = 9;
         },
         0x300000, 0x300000, 0xB8, 4, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trans_create_option_t opt = ChannelRequest(local, RECV_FB_CHANNEL);
        // Applies this case's change to an otherwise default request.
        c.change(&opt);
        vorl_transport_t* again = Create(opt);
        ASSERT_EQ(again, trans);
        // Drops the reference the second creation added, so the transport stays at one reference
        // throughout.
        Release(again);
        EXPECT_EQ(trans->option.send_buffer_size, c.send_buf);
        EXPECT_EQ(trans->option.recv_buffer_size, c.recv_buf);
        EXPECT_EQ(trans->option.tos, c.tos);
        // The TOS on the socket is checked as well as the recorded one, including the drop to 0 in
        // the third case.
        EXPECT_EQ(SockInt(trans->socket, IPPROTO_IP, IP_TOS), c.tos);
        EXPECT_EQ(trans->option.send_flags, c.send_flags);
        EXPECT_EQ(trans->option.send_retry_times, c.retry);
        EXPECT_TRUE(fcntl(trans->socket, F_GETFL) & O_NONBLOCK);
    }

    // Another transport type on the port gets the transport back, unmerged.
    testsupport::ConsoleCapture console;
    trans_create_option_t other = ChannelRequest(local);
    // A different transport type on the same port is logged and returns the existing transport.
    // None of its options, such as the TOS of 0x20, are merged.
    other.net_cfg.transport_type = VORL_TCP_TRANSPORT;
    other.tos = 0x20;
    vorl_transport_t* same = Create(other);
    EXPECT_EQ(same, trans);
    EXPECT_EQ(trans->option.tos, 0xB8);
    EXPECT_NE(console.text().find("update transport with non-compatiable option"), std::string::npos);
}

// A UDP variant whose socket refuses buffer sizes above a limit.
s32 g_buffer_limit = 0;
// Set-option hook for the limited UDP variant. It fails any send or receive buffer size above
// `g_buffer_limit` and passes every other request through.
s32 limited_set_option(vorl_transport_t* trans, u32 option, void* value, u32 length) {
    if ((option == TRANS_OPT_SNDBUF || option == TRANS_OPT_RCVBUF) && *static_cast<s32*>(value) > g_buffer_limit)
        return VORL_EUNDEF;
    // With the hook cleared, `transport_set_option` does the work itself. The hook is restored
    // afterwards so the next call is limited again.
    trans->ops.set_option = nullptr;  // the generic path does the real work
    s32 ret = transport_set_option(trans, option, value, length);
    trans->ops.set_option = limited_set_option;
    return ret;
}

// Registers a UDP variant whose buffer sizes are capped, to check that a refused size is halved
// until one is accepted. The default request is 0x200000.
TEST_F(Transport, RefusedBufferSizesAreHalved) {
    vorl_transport_t limited{};
    limited.instance.name = "UDP-limited";
    limited.type = VORL_TRANS_DATAGRAM;
    limited.transport_type = VORL_UDP_TRANSPORT;
    limited.ops.create_instance = create_udp_ins;
    limited.ops.find_instance = find_udp_ins;
    limited.ops.destroy_instance = destroy_udp_ins;
    limited.ops.set_option = limited_set_option;
    // Its create, find and destroy operations are the UDP ones. Only `set_option` differs.
    ASSERT_EQ(register_transport(&limited), VORL_OK);
    struct Case {
        s32 limit;
        s32 recorded;
    } cases[] = {{0x40000, 0x40000}, {0x30000, 0x20000}, {0, 0}};
    // Halving 0x200000 gives 0x100000, 0x80000, 0x40000, 0x20000 and so on. A limit of 0x40000
    // accepts 0x40000 itself, since only sizes above the limit fail. A limit of 0x30000 first
    // accepts 0x20000. A limit of 0 refuses every size, and 0 is recorded.
    for (const Case& c : cases) {
        g_buffer_limit = c.limit;
        testsupport::ConsoleCapture console;
        vorl_transport_t* trans = Create(ChannelRequest(Loopback(AF_INET, testsupport::FreePort())));
        ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
        EXPECT_EQ(trans->option.send_buffer_size, c.recorded) << c.limit;
        EXPECT_EQ(trans->option.recv_buffer_size, c.recorded) << c.limit;
        // When every size failed, both buffers log a failure naming the original request (2097152,
        // i.e. 0x200000).
        if (c.recorded == 0) {
            EXPECT_NE(console.text().find("send buffer size 2097152 failed"), std::string::npos);
            EXPECT_NE(console.text().find("recv buffer size 2097152 failed"), std::string::npos);
        } else {
            EXPECT_GE(SockInt(trans->socket, SOL_SOCKET, SO_RCVBUF), c.recorded);
        }
        Release(trans);
    }
    EXPECT_EQ(unregister_transport(&limited), VORL_OK);
}

// Each way creation is expected to fail, ending with a check that the address-in-use failure left
// no instance behind.
TEST_F(Transport, CreationFailures) {
    // Port 0: the socket stays unbound and the multiplexer refuses it.
    vorl_netaddr_t zero = Loopback(AF_INET, 0);
    EXPECT_EQ(Create(ChannelRequest(zero)), nullptr);
    EXPECT_EQ(transport_create_instance(nullptr), nullptr);

    // A port bound by a socket without address reuse.
    uint16_t port = testsupport::FreePort();
    vorl_netaddr_t local = Loopback(AF_INET, port);
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&local.addr), local.addr_len), 0);
    // The holder binds without `SO_REUSEADDR`, so the transport's bind fails. The result is an
    // error pointer carrying `VORL_EADDRINUSE` rather than null, and the fixture does not track
    // it.
    EXPECT_EQ(Create(ChannelRequest(local)), VORL_ERR_PTR(VORL_EADDRINUSE));
    close(holder);

    // A transport type no implementation offers.
    trans_create_option_t tcp = ChannelRequest(Loopback(AF_INET, testsupport::FreePort()));
    // With no registered implementation for this transport type, creation returns null.
    tcp.net_cfg.transport_type = VORL_TCP_TRANSPORT;
    EXPECT_EQ(Create(tcp), nullptr);

    // A local address of no IP kind.
    vorl_netaddr_t dns{};
    // A DNS-type address cannot be used as a local socket address, so creation returns null.
    dns.type = VORL_DNS_ADDR;
    EXPECT_EQ(Create(ChannelRequest(dns)), nullptr);

    // Without the core's services there is no receive packet and no task.
    vorl_core_services_register(nullptr);
    // With the core services removed, creation returns null.
    EXPECT_EQ(Create(ChannelRequest(Loopback(AF_INET, testsupport::FreePort()))), nullptr);
    // Restores the services so later creations in this process can succeed.
    vorl_core_services_register(&env.services());
    // Looks up the port the holder socket had occupied, after the failed creation there.
    trans_create_option_t probe = ChannelRequest(Loopback(AF_INET, port));
    EXPECT_EQ(find_udp_ins(&probe), nullptr) << "nothing stays behind";
}

// A multicast group as the local address makes the socket bind to the wildcard address on the same
// port.
TEST_F(Transport, MulticastLocalAddressBindsTheWildcard) {
    uint16_t port = testsupport::FreePort();
    vorl_netaddr_t group = Loopback(AF_INET, port);
    group.addr.v4addr.sin_addr.s_addr = htonl(0xEF010101);  // 239.1.1.1
    vorl_transport_t* trans = Create(ChannelRequest(group));
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
    vorl_netaddr_t bound = BoundAddr(trans->socket);
    EXPECT_EQ(bound.addr.v4addr.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(bound.addr.v4addr.sin_port), port);
}

// Runs one `transport_set_multicast` call per case, then checks the TTL the sending-side enable
// left on the socket.
TEST_F(Transport, MulticastSettings) {
    vorl_transport_t* trans = Create(ChannelRequest(Loopback(AF_INET, testsupport::FreePort())));
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
    vorl_netaddr_t group = Loopback(AF_INET, 5000);
    group.addr.v4addr.sin_addr.s_addr = htonl(0xEF010101);
    vorl_netaddr_t unicast = Loopback(AF_INET, 5000);
    vorl_netaddr_t v6 = Loopback(AF_INET6, 5000);
    struct Case {
        const char* what;
        vorl_transport_t* trans;
        vorl_netaddr_t* group;
        s32 send, enable, expected;
    } cases[] = {
        {"sending side on", trans, &group, 1, 1, VORL_OK},
        {"sending side off does nothing", trans, &group, 1, 0, VORL_OK},
        {"receiving side needs a group", trans, &unicast, 0, 1, VORL_EPARAM},
        {"receiving side leave needs a group", trans, &unicast, 0, 0, VORL_EPARAM},
        {"IPv6 group", trans, &v6, 0, 1, VORL_ENOTSUPP},
        {"no transport", nullptr, &group, 1, 1, VORL_EPARAM},
    };
    // A unicast address is rejected for the receiving side, both for join (1) and leave (0). An
    // IPv6 group is not supported, and a null transport is rejected.
    for (const Case& c : cases) EXPECT_EQ(transport_set_multicast(c.trans, c.group, c.send, c.enable), c.expected) << c.what;
    u8 ttl = 0;
    socklen_t len = sizeof(ttl);
    ASSERT_EQ(getsockopt(trans->socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len), 0);
    // The first case set this TTL. The second case, with enable 0, changed nothing.
    EXPECT_EQ(ttl, 64);
}

// Checks which option numbers are refused, the argument checks of the set and get calls, the
// query-only pending-bytes option, and transports without a socket.
TEST_F(Transport, OptionNumbers) {
    vorl_transport_t* trans = Create(ChannelRequest(Loopback(AF_INET, testsupport::FreePort())));
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
    int value = 1;
    u32 len = sizeof(value);
    // These option numbers are refused in both directions.
    for (u32 option : {3u, 4u, 6u, 10u, 15u, 19u, 22u}) {
        EXPECT_EQ(transport_set_option(trans, option, &value, sizeof(value)), VORL_ENOTSUPP) << option;
        EXPECT_EQ(transport_get_option(trans, option, &value, &len), VORL_ENOTSUPP) << option;
    }
    EXPECT_EQ(transport_set_option(trans, TRANS_OPT_INQ, &value, sizeof(value)), VORL_ENOTSUPP);  // query only
    // A zero length and a null length pointer are both rejected.
    EXPECT_EQ(transport_set_option(trans, TRANS_OPT_TOS, &value, 0), VORL_EPARAM);
    EXPECT_EQ(transport_get_option(trans, TRANS_OPT_TOS, &value, nullptr), VORL_EPARAM);
    EXPECT_EQ(transport_set_option(nullptr, TRANS_OPT_TOS, &value, sizeof(value)), VORL_EPARAM);

    // The bytes of the next pending datagram.
    int pending = -1;
    u32 plen = 0;
    // A length of 0 leaves no room for the result, so the query is refused.
    EXPECT_EQ(transport_get_option(trans, TRANS_OPT_INQ, &pending, &plen), VORL_EPARAM);  // no room given
    plen = sizeof(pending);
    EXPECT_EQ(transport_get_option(trans, TRANS_OPT_INQ, &pending, &plen), VORL_OK);
    EXPECT_EQ(plen, 4u);
    // Nothing was sent to this socket, so 0 bytes are pending.
    EXPECT_EQ(pending, 0);

    // A transport with no socket reports itself as not initialised to both setters.
    vorl_transport_t closed{};
    closed.socket = -1;
    EXPECT_EQ(transport_set_option(&closed, TRANS_OPT_TOS, &value, sizeof(value)), VORL_ENOTINITED);
    EXPECT_EQ(transport_set_nonblock(&closed, 1), VORL_ENOTINITED);
    EXPECT_EQ(transport_set_nonblock(nullptr, 1), VORL_EPARAM);
}

// A transport with a lock but no multiplexer rejects channel operations as not initialised. A null
// transport or channel is a parameter error. The send and receive start, stop and reset calls
// succeed on this transport and reject null.
TEST_F(Transport, ChannelOperationsNeedTransportAndMultiplexer) {
    vorl_netchannel_t channel = nettest::MakeChannel(RECV_DATA_CHANNEL, nullptr);
    vorl_netaddr_t peer = Loopback(AF_INET, 40000);
    // Everything else in it stays zeroed, including the multiplexer link, which is what the
    // `ENOTINITED` results depend on.
    vorl_transport_t bare{};
    bare.lock = SDL_CreateRwlock();
    EXPECT_EQ(transport_add_channel(nullptr, &channel, nettest::KeyOf(peer), 16), VORL_EPARAM);
    EXPECT_EQ(transport_add_channel(&bare, nullptr, nettest::KeyOf(peer), 16), VORL_EPARAM);
    EXPECT_EQ(transport_add_channel(&bare, &channel, nettest::KeyOf(peer), 16), VORL_ENOTINITED);
    EXPECT_EQ(transport_del_channel(&bare, &channel, nettest::KeyOf(peer), 16), VORL_ENOTINITED);
    vorl_pkt_t packet{};
    vorl_netchannel_t* list[4];
    u32 count = 0;
    EXPECT_EQ(transport_find_channels(&bare, &packet, list, nullptr, 4, &count), VORL_ENOTINITED);
    EXPECT_EQ(get_mux_by_transport(nullptr), nullptr);
    for (auto fn : {transport_start_send, transport_stop_send, transport_reset_send, transport_start_recv,
                    transport_stop_recv, transport_reset_recv}) {
        EXPECT_EQ(fn(&bare), VORL_OK);
        EXPECT_EQ(fn(nullptr), VORL_EPARAM);
    }
    // The lock was created by the test, so the test destroys it.
    SDL_DestroyRwlock(bare.lock);
}

// Registration rejects a template whose type is not datagram, or whose create operation is null,
// as well as a null template.
TEST_F(Transport, RegistryChecksTemplates) {
    testsupport::ConsoleCapture console;
    vorl_transport_t bad{};
    bad.type = 3;
    bad.ops.create_instance = create_udp_ins;
    bad.ops.destroy_instance = destroy_udp_ins;
    EXPECT_EQ(register_transport(&bad), VORL_EPARAM);
    EXPECT_NE(console.text().find("transport type not correct 3"), std::string::npos);
    // A template that never registered cannot be unregistered.
    EXPECT_EQ(unregister_transport(&bad), VORL_EPARAM);
    bad.type = VORL_TRANS_DATAGRAM;
    bad.ops.create_instance = nullptr;
    EXPECT_EQ(register_transport(&bad), VORL_EPARAM);
    EXPECT_EQ(register_transport(nullptr), VORL_EPARAM);
}

// A port multiplexer implementation that finds a multiplexer without transport for one
// port. It stays registered for the life of the process, so it otherwise behaves as the
// port multiplexer whose operations it copies.
vorl_net_mux_t g_orphan{};
// A copy of the real multiplexer's operations with only `find_instance` replaced. `g_orphan`
// itself stays zeroed, so its transport is null.
vorl_net_mux_t g_orphan_impl{};
// The real find operation, saved so every other port still goes through it.
vorl_net_mux_t* (*g_port_find)(vorl_net_mux_cfg_t*) = nullptr;
// -1 matches no port until a test sets it.
s32 g_orphan_port = -1;
// Returns the zeroed `g_orphan` for `g_orphan_port`, and delegates every other lookup to the saved
// real find.
vorl_net_mux_t* orphan_find(vorl_net_mux_cfg_t* cfg) {
    return get_netaddr_port(&cfg->local_addr) == g_orphan_port ? &g_orphan : g_port_find(cfg);
}

// Creating a transport on a port whose multiplexer lookup yields a multiplexer without a transport
// fails, and the failure is logged.
TEST_F(Transport, MultiplexerWithoutTransportFailsTheCreation) {
    vorl_transport_t* real = Create(ChannelRequest(Loopback(AF_INET, testsupport::FreePort())));
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(real));
    g_orphan_impl.instance.name = "orphan";
    // Copies the live multiplexer's operations, so a transport must be created first.
    g_orphan_impl.ops = real->ep_switcher->ops;
    g_port_find = g_orphan_impl.ops.find_instance;
    g_orphan_impl.ops.find_instance = orphan_find;
    // Never unregistered. As the note above says, it stays in place for the life of the process.
    ASSERT_EQ(register_net_mux(&g_orphan_impl), VORL_OK);
    testsupport::ConsoleCapture console;
    uint16_t port = testsupport::FreePort();
    g_orphan_port = port;
    EXPECT_EQ(Create(ChannelRequest(Loopback(AF_INET, port))), nullptr);
    EXPECT_NE(console.text().find("multiplex,but transport = NULL"), std::string::npos);
}

// Eight threads create a transport on one port at once. All must get the same transport, holding
// one reference per creation.
TEST_F(Transport, ConcurrentFirstCreationsMakeOneSocket) {
    uint16_t port = testsupport::FreePort();
    constexpr int kThreads = 8;
    std::vector<vorl_transport_t*> got(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            // A spin barrier: no thread calls create until all eight have started, so the first
            // creations overlap.
            while (ready.load() < kThreads) {
            }
            trans_create_option_t opt = ChannelRequest(Loopback(AF_INET, port));
            got[i] = transport_create_instance(&opt);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_FALSE(VORL_IS_ERR_OR_NULL(got[i]));
        EXPECT_EQ(got[i], got[0]);
        // Each creation added a reference, so each pointer is tracked once and `TearDown` releases
        // all eight.
        made.push_back(got[i]);
    }
    EXPECT_EQ(vorl_atomic_read(&got[0]->instance.ref), kThreads);
}

// Two transports on consecutive ports are added to the same receive task, chosen from the port.
// The task dump lists both sockets with their ports.
TEST_F(Transport, RegistersItsSocketWithTheTaskOfItsPort) {
    uint16_t port = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
    vorl_transport_t* rtp = Create(ChannelRequest(Loopback(AF_INET, port)));
    vorl_transport_t* rtcp = Create(ChannelRequest(Loopback(AF_INET, static_cast<uint16_t>(port + 1))));
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(rtp));
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(rtcp));
    s32 index = vorl_recv_task_index(env.pool(), rtp);
    // The task index is `(port / 2) % task_num`. Port and port + 1 share an index only when the
    // port is even: for example 40000 and 40001 both give 20000 before the modulo.
    EXPECT_EQ(index, static_cast<s32>((port / 2) % env.pool()->task_num));
    EXPECT_EQ(vorl_recv_task_index(env.pool(), rtcp), index);
    testsupport::ConsoleCapture console;
    vorl_dump_recv_tasks(env.pool());
    // The dump lists each transport as "(socket port)", in creation order.
    std::string line = "recv_task_" + std::to_string(index) + ": running:1 trans_num:2 sockets:  (" +
                       std::to_string(rtp->socket) + " " + std::to_string(port) + ") (" +
                       std::to_string(rtcp->socket) + " " + std::to_string(port + 1) + ")\n";
    EXPECT_NE(console.text().find(line), std::string::npos) << console.text();
    // Adding an already registered transport is reported as a conflict.
    EXPECT_EQ(vorl_recv_add_entry(env.pool(), rtp), VORL_ECONFLICT);
}

}  // namespace

namespace {

// `transport_create_socket` must connect stream sockets, and datagram sockets given a remote, even
// when the descriptor number is above 1024. It fails for a closed port or a missing remote, and
// leaves the file flags as it found them.
TEST(TransportSocket, StreamSocketsConnectWithinTheLimitAtAnyDescriptorNumber) {
    testsupport::TempDir dir;
    // Points the log at a temporary directory before initialising it.
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    // Push new descriptors above 1024, where a select()-based wait would break.
    std::vector<int> filler;
    // Each `dup` of this descriptor takes the lowest free number, so 1100 copies push the next
    // sockets past 1024.
    int base = open("/dev/null", O_RDONLY);
    while (static_cast<int>(filler.size()) < 1100) filler.push_back(dup(base));
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    vorl_netaddr_t server = Loopback(AF_INET, testsupport::FreePort(AF_INET, SOCK_STREAM));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&server.addr), server.addr_len), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // A port reported free with nothing listening, so a stream connect to it fails.
    vorl_netaddr_t closed_port = Loopback(AF_INET, testsupport::FreePort(AF_INET, SOCK_STREAM));
    // Port 0 leaves the local port for the system to pick.
    vorl_netaddr_t any_local = Loopback(AF_INET, 0);
    testsupport::ConsoleCapture console;
    struct Case {
        const char* what;
        int type;
        vorl_netaddr_t* remote;
        bool connects;
    } cases[] = {
        {"stream to a listener", SOCK_STREAM, &server, true},
        {"stream to a closed port", SOCK_STREAM, &closed_port, false},
        {"stream without remote", SOCK_STREAM, nullptr, false},
        {"datagram with a remote", SOCK_DGRAM, &server, true},
    };
    for (const Case& c : cases) {
        int fd = transport_create_socket(c.type, 0, &any_local, c.remote);
        // A failed creation returns -1 and no descriptor is left to close.
        if (!c.connects) {
            EXPECT_EQ(fd, -1) << c.what;
            continue;
        }
        // Confirms the socket really was created above 1024, so the case tests the high-descriptor
        // path.
        ASSERT_GE(fd, 1024) << c.what;
        sockaddr_storage peer{};
        socklen_t len = sizeof(peer);
        EXPECT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len), 0) << c.what;
        // The datagram case also reaches the listener's port, since it was given the same remote.
        EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&peer)->sin_port, server.addr.v4addr.sin_port) << c.what;
        // No `O_NONBLOCK` is left behind by the connect.
        EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK) << "flags restored: " << c.what;
        EXPECT_EQ(transport_destroy_socket(fd), 0);
    }
    // The datagram case is logged as a connect of a non-streaming socket.
    EXPECT_NE(console.text().find("non-streaming socket connect to peer"), std::string::npos);
    // Destroying -1 returns -1.
    EXPECT_EQ(transport_destroy_socket(-1), -1);
    close(listener);
    for (int fd : filler) close(fd);
    close(base);
}

}  // namespace
