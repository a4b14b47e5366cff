// Address sets on real loopback channels: the conversion's counts, gaps and validity,
// the channels' remotes and wildcards, a second set over the first, the port held by a
// plain socket (16305/16306) with the earlier setting put back, the read-back in host
// order, keepalives and the removals.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"
#include "tests/source/core/core_test_env.h"

namespace {

using namespace zavtest;

// A plain socket bound to a loopback port, as another program would hold it.
class PortHolder {
public:
    // The socket does not set SO_REUSEADDR, so the instance's own bind of this port fails while
    // the holder lives.
    explicit PortHolder(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~PortHolder() { close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

struct Channel {
    vorl_netaddr_t local{};
    std::vector<vorl_netaddr_t> send, recv;
};

// n is in/out: the capacity going in and the count coming out. It is reset to 8 before the second
// call. Both calls write c.local.
Channel Read(VORL_HANDLE h, s32 id) {
    Channel c;
    vorl_netaddr_t remotes[8];
    s32 n = 8;
    EXPECT_EQ(vorl_get_send_addr(h, id, &c.local, remotes, &n), VORL_OK);
    c.send.assign(remotes, remotes + n);
    n = 8;
    EXPECT_EQ(vorl_get_recv_addr(h, id, &c.local, remotes, &n), VORL_OK);
    c.recv.assign(remotes, remotes + n);
    return c;
}

bool IsWildcardOf(const vorl_netaddr_t& a, const vorl_netaddr_t& local) {
    // w is zero-initialised and the whole struct is compared bytewise, so padding and the unused
    // address bytes must be zero too.
    vorl_netaddr_t w{};
    vorl_set_zero_raw_addr(&w, local.type, local.addr_len);
    return memcmp(&a, &w, sizeof a) == 0;
}

// Builds an RTP and RTCP address pair on the same IP.
TNetSession Pair(uint16_t rtp, uint16_t rtcp, const char* ip = "127.0.0.1") { return {V4(rtp, ip), V4(rtcp, ip)}; }

class NetParams : public BindingTest {
protected:
    // The no-op frame callback and the values passed to Create only need to be accepted; no frames
    // are ever sent.
    SndPtr MakeSnd() {
        SndPtr s(new CZavMediaSndImpl);
        EXPECT_EQ(s->Create(1000, 0, 25, VORL_MEDIA_H264), 0);
        return s;
    }
    RcvPtr MakeRcv() {
        RcvPtr r(new CZavMediaRcvImpl);
        EXPECT_EQ(r->Create(1000, [](PFRAMEHDR, uintptr_t) {}, 1), 0);
        return r;
    }
};

TEST(ConvertNetParm, CountsGapsAndValidity) {
    // Index 0 is RTP and 1 is RTCP, with five remote slots each. The arrays are reused across rows
    // without clearing.
    vorl_netaddr_t local[2], send[2][5], rcv[2][5];
    const THuxNetAddr empty{};
    struct Row {
        const char* name;
        TVorlNetParam p;
        BOOL32 send;
        BOOL32 accepted;
        s32 rtp_run, rtcp_run;
    } rows[] = {
        {"sender 0 remotes", NetParam(V4(4000), V4(4001), {}, 0), TRUE, FALSE, 0, 0},
        {"sender 6 remotes", NetParam(V4(4000), V4(4001), {}, 6), TRUE, FALSE, 0, 0},
        {"sender RTCP port 0", NetParam(V4(4000), V4(0), {Pair(5000, 5001)}), TRUE, FALSE, 1, 1},
        {"receiver 2 remotes", NetParam(V4(4000), V4(4001), {Pair(5000, 5001), Pair(5002, 5003)}), FALSE, FALSE, 2, 2},
        {"valid empty valid", NetParam(V4(4000), V4(4001), {Pair(5000, 5001), {empty, V4(5003)}, Pair(5004, 5005)}),
         TRUE, FALSE, 1, 3},
        {"valid valid empty", NetParam(V4(4000), V4(4001), {Pair(5000, 5001), Pair(5002, 5003), {}}), TRUE, TRUE, 2, 2},
        {"0.0.0.0 is empty", NetParam(V4(4000), V4(4001), {{V4(5000, "0.0.0.0"), V4(5001)}}), TRUE, TRUE, 0, 1},
        {":: with a port is valid", NetParam(V6(4000), V6(4001), {{V6(5000, "::"), V6(5001, "::")}}), TRUE, TRUE, 1, 1},
        {"port 0 is empty", NetParam(V4(4000), V4(4001), {{V4(0), V4(5001)}}), TRUE, TRUE, 0, 1},
        {"receiver no remote", NetParam(V4(4000), V4(0), {}, 0), FALSE, TRUE, 0, 0},
        {"counted beyond the count", NetParam(V4(4000), V4(4001), {Pair(5000, 5001), Pair(5002, 5003)}, 1), TRUE, TRUE,
         1, 1},
    };
    // Each column counts its own leading run. In "valid empty valid" the RTP run stops at the
    // empty entry (1) while the RTCP run covers all three (3), and the set is refused. "valid
    // valid empty" is accepted with runs of 2. The last NetParam argument caps the count: "counted
    // beyond the count" passes two remotes but gets runs of 1.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ConvertNetParm(r.p, local, send, rcv, r.send), r.accepted);
        EXPECT_EQ(zav_leading_valid(r.p, 0), r.rtp_run);
        EXPECT_EQ(zav_leading_valid(r.p, 1), r.rtcp_run);
    }
}

TEST(ConvertNetParm, FamiliesDecideTheEntryForms) {
    // The arrays start uninitialised, so the zero types checked below show that ConvertNetParm
    // writes zeros into the entries it does not fill.
    vorl_netaddr_t local[2], send[2][5], rcv[2][5];
    // The local RTP family decides both local entries; each remote's RTCP family decides both of its.
    TVorlNetParam p = NetParam(V4(4000), V6(4001), {{V4(5000), V6(5001)}, Pair(5002, 5003)});
    ASSERT_TRUE(ConvertNetParm(p, local, send, rcv, TRUE));
    EXPECT_EQ(local[0].type, VORL_IPV4_ADDR);
    EXPECT_EQ(local[1].type, VORL_IPV4_ADDR);
    // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6. The local RTCP entry follows the
    // IPv4 RTP family even though an IPv6 address was given.
    EXPECT_EQ(local[1].addr_len, 16);
    EXPECT_EQ(send[0][0].type, VORL_IPV6_ADDR);
    EXPECT_EQ(send[0][0].addr_len, 28);
    EXPECT_TRUE(SameAddr(send[1][0], Core(V6(5001))));
    EXPECT_TRUE(SameAddr(rcv[1][0], Core(V6(5001))));
    EXPECT_TRUE(SameAddr(send[0][1], Core(V4(5002))));
    EXPECT_EQ(rcv[0][0].type, 0);  // a sender receives no RTP
    ASSERT_TRUE(ConvertNetParm(NetParam(V4(4000), V4(4001), {Pair(5000, 5001)}), local, send, rcv, FALSE));
    EXPECT_TRUE(SameAddr(rcv[0][0], Core(V4(5000))));
    EXPECT_EQ(send[0][0].type, 0);
}

TEST_F(NetParams, SenderChannelsGetTheLeadingRemotesAndWildcards) {
    SndPtr s = MakeSnd();
    uint16_t port = FreePortPair();
    // Channels 1 (RTP) and 2 (RTCP) belong to the sender. The third, empty remote ends the run, so
    // each channel gets two remotes, and the RTCP channel also receives from the RTCP remotes.
    ASSERT_EQ(s->SetNetSndParam(NetParam(V4(port), V4(port + 1), {Pair(6000, 6001), Pair(6002, 6003), {}}, 3)), 0);
    Channel rtp = Read(s->m_hEntry, 1), rtcp = Read(s->m_hEntry, 2);
    EXPECT_TRUE(SameAddr(rtp.local, Core(V4(port))));
    ASSERT_EQ(rtp.send.size(), 2u);
    EXPECT_TRUE(SameAddr(rtp.send[1], Core(V4(6002))));
    ASSERT_EQ(rtcp.send.size(), 2u);
    ASSERT_EQ(rtcp.recv.size(), 2u);
    EXPECT_TRUE(SameAddr(rtcp.recv[0], Core(V4(6001))));

    // Setting again over the same ports clears first, so it succeeds; no valid RTCP
    // remote leaves channel 2 with one wildcard receive remote.
    ASSERT_EQ(s->SetNetSndParam(NetParam(V4(port), V4(port + 1), {{V4(6000), V4(0)}})), 0);
    rtcp = Read(s->m_hEntry, 2);
    EXPECT_TRUE(rtcp.send.empty());
    ASSERT_EQ(rtcp.recv.size(), 1u);
    EXPECT_TRUE(IsWildcardOf(rtcp.recv[0], rtcp.local));

    // Removal unbinds both channels, which frees the local port again.
    EXPECT_EQ(s->RemoveNetSndLocalParam(), 0);
    EXPECT_EQ(Read(s->m_hEntry, 1).local.type, 0);
    EXPECT_EQ(Read(s->m_hEntry, 2).local.type, 0);
    EXPECT_TRUE(coretest::PortIsFree(Core(V4(port))));
}

TEST_F(NetParams, ReceiverChannelsAndWildcards) {
    RcvPtr r = MakeRcv();
    uint16_t port = FreePortPair();
    ASSERT_EQ(r->SetNetRcvLocalParam(NetParam(V4(port), V4(port + 1), {Pair(6000, 6001)})), 0);
    // Channels 3 (RTP) and 4 (RTCP) belong to the receiver. RTP receives from the named remote,
    // while RTCP receives from anyone and sends to the remote RTCP address.
    Channel rtp = Read(r->m_hEntry, 3), rtcp = Read(r->m_hEntry, 4);
    ASSERT_EQ(rtp.recv.size(), 1u);
    EXPECT_TRUE(SameAddr(rtp.recv[0], Core(V4(6000))));
    ASSERT_EQ(rtcp.recv.size(), 1u);
    EXPECT_TRUE(IsWildcardOf(rtcp.recv[0], rtcp.local));
    ASSERT_EQ(rtcp.send.size(), 1u);
    EXPECT_TRUE(SameAddr(rtcp.send[0], Core(V4(6001))));

    // With no remotes, both receive lists fall back to the wildcard and RTCP has nowhere to send.
    ASSERT_EQ(r->SetNetRcvLocalParam(NetParam(V4(port), V4(port + 1))), 0);
    rtp = Read(r->m_hEntry, 3);
    rtcp = Read(r->m_hEntry, 4);
    ASSERT_EQ(rtp.recv.size(), 1u);
    EXPECT_TRUE(IsWildcardOf(rtp.recv[0], rtp.local));
    ASSERT_EQ(rtcp.recv.size(), 1u);
    EXPECT_TRUE(IsWildcardOf(rtcp.recv[0], rtcp.local));
    EXPECT_TRUE(rtcp.send.empty());

    // Local RTCP port 0 and no remote: channel 4 stays unset.
    ASSERT_EQ(r->SetNetRcvLocalParam(NetParam(V4(port), V4(0))), 0);
    EXPECT_EQ(Read(r->m_hEntry, 4).local.type, 0);
    // Two remotes are refused for a receiver, matching the "receiver 2 remotes" row in
    // ConvertNetParm.
    EXPECT_EQ(r->SetNetRcvLocalParam(NetParam(V4(port), V4(port + 1), {Pair(6000, 6001), Pair(6002, 6003)})), 16001);

    TZavRcvStatus st{};
    ASSERT_EQ(r->GetStatus(st), 0);
    // The refused set leaves the earlier setting in place: one remote, the wildcard on the RTP
    // channel.
    EXPECT_EQ(st.m_tRcvAddr.m_byRemoteNum, 1);  // the wildcard
    // The port is compared with the plain number, not htons(port).
    EXPECT_EQ(st.m_tRcvAddr.m_tLocalNet.tRTPAddr.v4addr.sin_port, port);  // host order
    EXPECT_EQ(r->RemoveNetRcvLocalParam(), 0);
    EXPECT_EQ(Read(r->m_hEntry, 3).local.type, 0);
}

TEST_F(NetParams, PortInUseRestoresTheEarlierSetting) {
    struct Row {
        bool sender;
        int held;  // 0: the new RTP port, 1: the new RTCP port
        u16 result;
    } rows[] = {{true, 0, 16305}, {true, 1, 16306}, {false, 0, 16305}, {false, 1, 16306}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.sender ? "sender" : "receiver") << " holds " << r.held);
        uint16_t old_port = FreePortPair();
        uint16_t new_port = FreePortPair();
        // held 0 occupies new_port and held 1 occupies new_port + 1, so the failure comes on the
        // RTP or the RTCP bind.
        PortHolder holder(new_port + r.held);
        ASSERT_TRUE(holder.bound());
        TVorlNetParam before = NetParam(V4(old_port), V4(old_port + 1), {Pair(6000, 6001)});
        TVorlNetParam after = NetParam(V4(new_port), V4(new_port + 1), {Pair(7000, 7001)});
        SndPtr s;
        RcvPtr rv;
        VORL_HANDLE h;
        s32 first;
        if (r.sender) {
            s = MakeSnd();
            h = s->m_hEntry;
            first = 1;
            ASSERT_EQ(s->SetNetSndParam(before), 0);
            EXPECT_EQ(s->SetNetSndParam(after), r.result);
        } else {
            rv = MakeRcv();
            h = rv->m_hEntry;
            first = 3;
            ASSERT_EQ(rv->SetNetRcvLocalParam(before), 0);
            EXPECT_EQ(rv->SetNetRcvLocalParam(after), r.result);
        }
        Channel rtp = Read(h, first), rtcp = Read(h, first + 1);
        EXPECT_TRUE(SameAddr(rtp.local, Core(V4(old_port))));
        EXPECT_TRUE(SameAddr(rtcp.local, Core(V4(old_port + 1))));
        if (r.sender) {
            ASSERT_EQ(rtp.send.size(), 1u);
            EXPECT_TRUE(SameAddr(rtp.send[0], Core(V4(6000))));
        } else {
            ASSERT_EQ(rtp.recv.size(), 1u);
            EXPECT_TRUE(SameAddr(rtp.recv[0], Core(V4(6000))));
        }
        ASSERT_EQ(rtcp.send.size(), 1u);
        EXPECT_TRUE(SameAddr(rtcp.send[0], Core(V4(6001))));
        // new_port + 1 - held is the new port the holder does not occupy (held 0 gives new_port +
        // 1, held 1 gives new_port). It must have been released again.
        EXPECT_TRUE(coretest::PortIsFree(Core(V4(new_port + 1 - r.held))));  // nothing of the new set stays
    }
}

TEST_F(NetParams, PortInUseWithoutEarlierSettingLeavesNothing) {
    SndPtr s = MakeSnd();
    uint16_t port = FreePortPair();
    PortHolder holder(port + 1);
    ASSERT_TRUE(holder.bound());
    // With no earlier setting there is nothing to restore, so both channels end up unset.
    EXPECT_EQ(s->SetNetSndParam(NetParam(V4(port), V4(port + 1), {Pair(6000, 6001)})), 16306);
    EXPECT_EQ(Read(s->m_hEntry, 1).local.type, 0);
    EXPECT_EQ(Read(s->m_hEntry, 2).local.type, 0);
}

TEST_F(NetParams, ReadBackIsInHostOrderAndLeavesFamilies) {
    SndPtr s = MakeSnd();
    uint16_t port = FreePortPair();
    ASSERT_EQ(s->SetNetSndParam(NetParam(V4(port), V4(port + 1), {Pair(6000, 6001, "127.0.0.2")})), 0);
    TVorlNetParam back;
    memset(&back, 0, sizeof back);
    // 0x1234 is a sentinel. Read-back must leave the family untouched and fill in only ports and
    // addresses.
    back.m_tLocalNet.tRTPAddr.v4addr.sin_family = 0x1234;  // never written
    ASSERT_EQ(s->GetNetSndParam(&back), 0);
    EXPECT_EQ(back.m_byRemoteNum, 1);
    EXPECT_EQ(back.m_tLocalNet.tRTPAddr.v4addr.sin_family, 0x1234);
    EXPECT_EQ(back.m_tLocalNet.tRTPAddr.v4addr.sin_port, port);  // what was set, byte-swapped
    EXPECT_EQ(back.m_tLocalNet.tRTCPAddr.v4addr.sin_port, port + 1);
    // Addresses are compared as V4 stores them, while ports are compared in host order.
    EXPECT_EQ(back.m_tLocalNet.tRTPAddr.v4addr.sin_addr.s_addr, V4(0).v4addr.sin_addr.s_addr);
    EXPECT_EQ(back.m_tRemoteNet[0].tRTPAddr.v4addr.sin_port, 6000);
    EXPECT_EQ(back.m_tRemoteNet[0].tRTCPAddr.v4addr.sin_port, 6001);
    EXPECT_EQ(back.m_tRemoteNet[0].tRTPAddr.v4addr.sin_addr.s_addr, V4(0, "127.0.0.2").v4addr.sin_addr.s_addr);
    EXPECT_EQ(s->GetNetSndParam(nullptr), 16001);

    SndPtr v6 = MakeSnd();
    // Read-back of an IPv6 setting is refused with the same code as a null output.
    uint16_t port6 = testsupport::FreePort(AF_INET6, SOCK_DGRAM, true);
    ASSERT_EQ(v6->SetNetSndParam(NetParam(V6(port6), V6(port6 + 1), {{V6(6000), V6(6001)}})), 0);
    EXPECT_EQ(v6->GetNetSndParam(&back), 16001);
}

TEST_F(NetParams, KeepaliveOnceThenBusy) {
    SndPtr s = MakeSnd();
    RcvPtr r = MakeRcv();
    uint16_t sp = FreePortPair(), rp = FreePortPair();
    TVorlNetParam snd = NetParam(V4(sp), V4(sp + 1), {Pair(rp, rp + 1)});
    TVorlNetParam rcv = NetParam(V4(rp), V4(rp + 1), {Pair(sp, sp + 1)});
    ASSERT_EQ(s->SetNetSndParam(snd), 0);
    ASSERT_EQ(r->SetNetRcvLocalParam(rcv), 0);
    EXPECT_EQ(s->EnableKeepAlive(1, snd), 0);
    // After the failed second enable, the third enable succeeds again.
    EXPECT_EQ(s->EnableKeepAlive(1, snd), 16000);  // already set: and the failure clears them
    EXPECT_EQ(s->EnableKeepAlive(1, snd), 0);      // so a third succeeds again
    EXPECT_EQ(s->EnableKeepAlive(0, snd), 0);
    EXPECT_EQ(r->EnableKeepAlive(1, rcv), 0);
    EXPECT_EQ(r->EnableKeepAlive(1, rcv), 16000);
    // Each refusal below returns its own code: two remotes on a receiver, zero remotes, and no
    // RTCP remote.
    EXPECT_EQ(r->EnableKeepAlive(1, NetParam(V4(rp), V4(rp + 1), {Pair(1, 2), Pair(3, 4)})), 16100);
    EXPECT_EQ(s->EnableKeepAlive(1, NetParam(V4(sp), V4(sp + 1), {}, 0)), 16001);
    EXPECT_EQ(s->EnableKeepAlive(1, NetParam(V4(sp), V4(sp + 1), {{V4(rp), V4(0)}})), 16000);  // no RTCP remote
}

TEST_F(NetParams, TosReachesTheChannels) {
    SndPtr s = MakeSnd();
    uint16_t port = FreePortPair();
    ASSERT_EQ(s->SetNetSndParam(NetParam(V4(port), V4(port + 1), {Pair(6000, 6001)})), 0);
    EXPECT_EQ(s->SetTOS(0x88), 0);
    u8 tos = 0;
    EXPECT_EQ(s->GetTOS(&tos), 0);
    EXPECT_EQ(tos, 0x88);
    // This receiver never had Create called, and both TOS calls on it are refused.
    RcvPtr never(new CZavMediaRcvImpl);
    EXPECT_EQ(never->SetTOS(1), 16100);
    EXPECT_EQ(never->GetTOS(&tos), 16100);
}

}  // namespace
