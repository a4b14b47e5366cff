// The UDP implementation: records, lookup by port, destruction rules and the qvdt dump.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "hux/include/hux.h"
#include "source/transport/vorl_udp_transport.h"
#include "tests/source/transport/net_test_env.h"
#include "source/hook/vorl_console_cmds.h"
#include "tests/support/test_support.h"

namespace {

using nettest::ChannelRequest;
using nettest::Loopback;

// Renders an address in the same %p form the qvdt dump uses, so expected text can embed the
// transport pointer; 32 bytes holds any pointer rendering.
std::string Pointer(const void* p) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

class Udp : public ::testing::Test {
protected:
    // Requests a channel on IPv4 loopback at the given port; the result may be an error pointer,
    // so every caller checks VORL_IS_ERR_OR_NULL before using it.
    vorl_transport_t* Create(uint16_t port) {
        trans_create_option_t opt = ChannelRequest(Loopback(AF_INET, port));
        return transport_create_instance(&opt);
    }
    // The qvdt block of one transport.
    static std::string Block(int index, vorl_transport_t* trans, uint16_t port) {
        // The comparison is exact, so socket and port come from the live transport; the send and
        // receive counters are zero because nothing was exchanged. The index is the position in
        // the dump, not a stored id.
        return "\nUDP instance[" + std::to_string(index) + "] info ================================\n" +
               "\ttransport=" + Pointer(trans) + "\n\ttype=1 transport_type=17 socket=" +
               std::to_string(trans->socket) + "\n\tLocal Addr:    ip=127.0.0.1, port=" + std::to_string(port) +
               "\n\tSend Remote Addr: send_num=0 send_avail_num=0\n" +
               "\tRecv Remote Addr: recv_num=0 recv_avail_num=0\n" + "\tThis is a mux instance.\n" +
               "\ttransport_type=17 \n" + "\tmux_channel(without ep)=(nil) \n";
    }
    nettest::NetEnv env;
};

// With no transports the dump is empty. With t1 and t2 it follows creation order. After t1 is
// destroyed and t3 is created, t2 moves to index 0 and t3 takes index 1, so the freed slot is not
// reused ahead of older records.
TEST_F(Udp, QvdtPrintsTransportsOldestFirst) {
    hook_reg_commands();
    testsupport::ConsoleCapture console;
    ASSERT_EQ(HuxRunCommand("qvdt"), 0);
    EXPECT_EQ(console.text(), "") << "no transports, nothing printed";

    uint16_t p1 = testsupport::FreePort(), p2 = testsupport::FreePort(), p3 = testsupport::FreePort();
    vorl_transport_t* t1 = Create(p1);
    vorl_transport_t* t2 = Create(p2);
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(t1));
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(t2));
    console.clear();
    // The call form "qvdt()" is accepted as well as the bare name; later the function is called
    // directly with the same output.
    ASSERT_EQ(HuxRunCommand("qvdt()"), 0);
    EXPECT_EQ(console.text(), Block(0, t1, p1) + Block(1, t2, p2));

    transport_destroy_instance(t1);
    vorl_transport_t* t3 = Create(p3);
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(t3));
    console.clear();
    qvdt();
    EXPECT_EQ(console.text(), Block(0, t2, p2) + Block(1, t3, p3));
    transport_destroy_instance(t2);
    transport_destroy_instance(t3);
}

TEST_F(Udp, RecordsAreFoundByPortAlone) {
    uint16_t port = testsupport::FreePort();
    vorl_transport_t* trans = Create(port);
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
    // Lookup goes by port only: two unbound 10.0.0.x addresses and, below, an IPv6 loopback
    // request with the same port all return the one transport.
    for (u32 ip : {0x0A000001u, 0x0A000002u}) {  // 10.0.0.1 and 10.0.0.2: looked up, never bound
        trans_create_option_t opt = ChannelRequest(Loopback(AF_INET, port));
        opt.net_cfg.local.addr.v4addr.sin_addr.s_addr = htonl(ip);
        EXPECT_EQ(find_udp_ins(&opt), trans);
    }
    trans_create_option_t v6 = ChannelRequest(Loopback(AF_INET6, port));
    EXPECT_EQ(find_udp_ins(&v6), trans);
    // port ^ 1 always differs from port (5000 becomes 5001), so nothing matches.
    trans_create_option_t other = ChannelRequest(Loopback(AF_INET, static_cast<uint16_t>(port ^ 1)));
    EXPECT_EQ(find_udp_ins(&other), nullptr);
    EXPECT_EQ(find_udp_ins(nullptr), nullptr);
    transport_destroy_instance(trans);
}

TEST_F(Udp, DestructionRules) {
    testsupport::ConsoleCapture console;
    vorl_transport_t* trans = Create(testsupport::FreePort());
    ASSERT_FALSE(VORL_IS_ERR_OR_NULL(trans));
    // Still referenced: only the info line with the count.
    EXPECT_EQ(destroy_udp_ins(trans), VORL_OK);
    EXPECT_NE(console.text().find(", ref = 1"), std::string::npos);
    EXPECT_EQ(fcntl(trans->socket, F_GETFD), 0);

    // A zeroed record that was never created is refused with VORL_EPARAM and a message, as is
    // null.
    udp_transport_t foreign{};
    console.clear();
    EXPECT_EQ(destroy_udp_ins(&foreign.base), VORL_EPARAM);
    EXPECT_NE(console.text().find("not udp instance"), std::string::npos);
    EXPECT_EQ(destroy_udp_ins(nullptr), VORL_EPARAM);

    testsupport::ConsoleCapture dump;
    dump_udp_ins(trans);
    EXPECT_NE(dump.text().find("UDP instance info:\n\ttype=1 transport_type=17 socket="), std::string::npos);
    EXPECT_NE(dump.text().find("\t\trecv_flags=0 recv_retry_times=3 recv_buffer_size=2097152\n"), std::string::npos);
    transport_destroy_instance(trans);
}

TEST_F(Udp, PortInUseGivesAddressInUse) {
    uint16_t port = testsupport::FreePort();
    vorl_netaddr_t local = Loopback(AF_INET, port);
    // A plain socket holds the port first, so the transport's bind fails with EADDRINUSE; the
    // failed create leaves no record behind, and a null option yields null rather than an error
    // pointer.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&local.addr), local.addr_len), 0);
    trans_create_option_t opt = ChannelRequest(local);
    EXPECT_EQ(create_udp_ins(&opt), VORL_ERR_PTR(VORL_EADDRINUSE));
    EXPECT_EQ(find_udp_ins(&opt), nullptr);
    EXPECT_EQ(create_udp_ins(nullptr), nullptr);
    close(holder);
}

}  // namespace
