// The exported address functions on real instances over loopback: the checks and their
// order, the channel states (unset, typed, addressed), the getters' capacity rule,
// remotes and their limit, keepalive remotes and when their keepalive runs, channels of
// halves that were not built, concurrent addressing of one channel, and the end of an
// addressed instance.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "tests/source/core/core_test_env.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::FreeLoopback;
using coretest::KeepaliveInstalled;
using coretest::PortIsFree;
using coretest::RefOf;
using nettest::Listener;

// Sentinel capacity: a case with this value hands the getter a null count pointer, so count keeps
// -1000 afterwards. A count_after of kNoCount therefore shows the getter wrote nothing. The value
// sits far from the real capacities 0, -2, 2, 3 and 10 used below.
constexpr s32 kNoCount = -1000;  // the getter gets no count pointer

vorl_netaddr_t V4(const char* ip, uint16_t port) {
    vorl_netaddr_t addr = nettest::Loopback(AF_INET, port);
    inet_pton(AF_INET, ip, &addr.addr.v4addr.sin_addr);
    return addr;
}

// Compares every byte of the struct, padding and unused union bytes included. Expected values are
// therefore stored copies or a zeroed vorl_netaddr_t{}, never rebuilt by hand.
bool SameAddr(const vorl_netaddr_t& a, const vorl_netaddr_t& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

// The library is started before each test. Instances made through Create, or pushed by a test
// itself, are kept in handles_ and destroyed in TearDown, so a test that stops at a failed ASSERT
// does not leave them behind.
class AddrApi : public ::testing::Test {
protected:
    void SetUp() override { coretest::StartLibrary(); }
    void TearDown() override {
        // Return values are ignored here; a handle a test already destroyed just gets one more
        // call.
        for (VORL_HANDLE handle : handles_) vorl_destroy_instance(handle);
    }
    // Both halves default to H264. EXPECT is used rather than ASSERT because the method returns a
    // value, so an invalid handle is still recorded and returned.
    VORL_HANDLE Create(u32 send_type = VORL_MEDIA_H264, u32 recv_type = VORL_MEDIA_H264) {
        VORL_HANDLE handle = vorl_create_rt_instance(send_type, recv_type);
        EXPECT_NE(handle, VORL_INVALID_HANDLE);
        handles_.push_back(handle);
        return handle;
    }
    // Types the channel UDP and addresses it at a fresh loopback port.
    static s32 Address(VORL_HANDLE handle, s32 id, vorl_netaddr_t* local_out = nullptr,
                       std::vector<vorl_netaddr_t> send = {}, std::vector<vorl_netaddr_t> recv = {}) {
        // The type must be set before the address, because set_entry_addr refuses an untyped
        // channel with VORL_ENOTINITED.
        EXPECT_EQ(vorl_set_netparam(handle, id, VORL_UDP_TRANSPORT), VORL_OK);
        // The port is free when chosen. It is handed back through local_out so tests can later
        // check whether the channel still holds it.
        vorl_netaddr_t local = FreeLoopback();
        if (local_out) *local_out = local;
        // An empty vector becomes a null array with count 0, which is how the API is called when
        // there are no remotes in that direction.
        return vorl_set_entry_addr(handle, id, &local, send.empty() ? nullptr : send.data(),
                                   recv.empty() ? nullptr : recv.data(), static_cast<s32>(send.size()),
                                   static_cast<s32>(recv.size()));
    }
    // The second argument is passed as null and exactly one remote is given, the form every
    // keepalive call in these tests uses.
    static s32 SetKeepalive(VORL_HANDLE handle, s32 id, vorl_netaddr_t remote) {
        return vorl_set_keepalive_addr(handle, id, nullptr, &remote, 1);
    }
    std::vector<VORL_HANDLE> handles_;
};

// Every address function, called with usable arguments.
struct Call {
    // Shown by SCOPED_TRACE. The test of halves that were not built also uses it to decide which
    // calls count as reads.
    const char* name;
    std::function<s32(VORL_HANDLE, s32)> run;
};

// The addresses are statics, so the capture-less lambdas can refer to them. The fixed ports 41000
// and 41001 never get bound: in both tests that use these calls, every call that would bind is
// expected to be refused.
std::vector<Call> AllCalls() {
    static vorl_netaddr_t local = V4("127.0.0.1", 41000);
    static vorl_netaddr_t remote = V4("127.0.0.1", 41001);
    return {
        {"set_netparam", [](VORL_HANDLE h, s32 id) { return vorl_set_netparam(h, id, VORL_UDP_TRANSPORT); }},
        {"set_entry_addr", [](VORL_HANDLE h, s32 id) { return vorl_set_entry_addr(h, id, &local, &remote, nullptr, 1, 0); }},
        {"get_send_addr", [](VORL_HANDLE h, s32 id) { vorl_netaddr_t out; return vorl_get_send_addr(h, id, &out, nullptr, nullptr); }},
        {"get_recv_addr", [](VORL_HANDLE h, s32 id) { vorl_netaddr_t out; return vorl_get_recv_addr(h, id, &out, nullptr, nullptr); }},
        {"clear_addr", [](VORL_HANDLE h, s32 id) { return vorl_clear_addr(h, id); }},
        {"add_send_remote", [](VORL_HANDLE h, s32 id) { return vorl_add_send_remote(h, id, &remote, 1); }},
        {"del_send_remote", [](VORL_HANDLE h, s32 id) { return vorl_del_send_remote(h, id, &remote, 1); }},
        {"add_recv_remote", [](VORL_HANDLE h, s32 id) { return vorl_add_recv_remote(h, id, &remote, 1); }},
        {"del_recv_remote", [](VORL_HANDLE h, s32 id) { return vorl_del_recv_remote(h, id, &remote, 1); }},
        {"set_keepalive_addr", [](VORL_HANDLE h, s32 id) { return vorl_set_keepalive_addr(h, id, nullptr, &remote, 1); }},
        {"clear_keepalive_addr", [](VORL_HANDLE h, s32 id) { return vorl_clear_keepalive_addr(h, id); }},
    };
}

TEST_F(AddrApi, BadHandlesAndOtherChannelIdsAreRefused) {
    VORL_HANDLE handle = Create();
    // A handle that has been destroyed and is now stale. Only its send half was built, since its
    // receive type is unknown.
    VORL_HANDLE gone = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    ASSERT_EQ(vorl_destroy_instance(gone), VORL_OK);
    for (const Call& call : AllCalls()) {
        SCOPED_TRACE(call.name);
        // Ids 0 and 5 lie outside the four channels. Every call must reject them, and both dead
        // handles, with VORL_EPARAM.
        EXPECT_EQ(call.run(handle, 0), VORL_EPARAM);
        EXPECT_EQ(call.run(handle, 5), VORL_EPARAM);
        EXPECT_EQ(call.run(gone, SEND_DATA_CHANNEL), VORL_EPARAM);
        EXPECT_EQ(call.run(VORL_INVALID_HANDLE, SEND_DATA_CHANNEL), VORL_EPARAM);
    }
    // After all the refused calls, no channel has picked up a type or a transport: a
    // transport_type of 0 is the unset state.
    EntryRef entry(handle);
    for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) {
        const vorl_netchannel_t* channel = entry_netchannel(entry.get(), id);
        EXPECT_EQ(channel->net_cfg.transport_type, 0) << id;
        EXPECT_EQ(channel->transport, nullptr) << id;
    }
}

TEST_F(AddrApi, TransportTypeChangesOnlyWhileTheChannelIsNotAddressed) {
    VORL_HANDLE handle = Create();
    EntryRef entry(handle);
    // A reference into the live config, read again after each call without looking the entry up
    // anew.
    const vorl_net_cfg_t& cfg = entry->send.data_net->net_cfg;
    // While the channel is unaddressed, TCP can be chosen, and the channel id is written into the
    // config as well.
    EXPECT_EQ(vorl_set_netparam(handle, SEND_DATA_CHANNEL, VORL_TCP_TRANSPORT), VORL_OK);
    EXPECT_EQ(cfg.transport_type, VORL_TCP_TRANSPORT);
    EXPECT_EQ(cfg.channel_id, SEND_DATA_CHANNEL);
    // Address switches the type back to UDP before binding, so the channel ends up addressed as
    // UDP.
    ASSERT_EQ(Address(handle, SEND_DATA_CHANNEL), VORL_OK);
    EXPECT_EQ(vorl_set_netparam(handle, SEND_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);  // present values
    // A different type while addressed is VORL_EBUSY, and the stored type stays UDP.
    EXPECT_EQ(vorl_set_netparam(handle, SEND_DATA_CHANNEL, VORL_TCP_TRANSPORT), VORL_EBUSY);
    EXPECT_EQ(cfg.transport_type, VORL_UDP_TRANSPORT);
    // The clear drops the address but keeps the type. That is what lets the TCP change below
    // succeed.
    ASSERT_EQ(vorl_clear_addr(handle, SEND_DATA_CHANNEL), VORL_OK);
    EXPECT_EQ(cfg.transport_type, VORL_UDP_TRANSPORT);  // typed, not unset
    EXPECT_EQ(vorl_set_netparam(handle, SEND_DATA_CHANNEL, VORL_TCP_TRANSPORT), VORL_OK);
}

TEST_F(AddrApi, AddressChecksComeBeforeAnyChange) {
    struct Case {
        const char* name;
        u32 type; // 0: vorl_set_netparam not called
        bool local;
        s32 send_num;
        s32 recv_num;
        s32 ret;
    };
    // The order of the cases exposes the order of the checks. An untyped channel fails with
    // VORL_ENOTINITED even with valid arguments. A TCP channel with two remotes in one direction
    // fails with VORL_EPARAM, while one remote in each direction gets VORL_ENOTSUPP, so the count
    // check runs first.
    const Case cases[] = {
        {"before the transport type", 0, true, 1, 0, VORL_ENOTINITED},
        {"without a local address", VORL_UDP_TRANSPORT, false, 1, 0, VORL_EPARAM},
        {"TCP with two send remotes", VORL_TCP_TRANSPORT, true, 2, 0, VORL_EPARAM},
        {"TCP with two receive remotes", VORL_TCP_TRANSPORT, true, 0, 2, VORL_EPARAM},
        {"TCP with one of each", VORL_TCP_TRANSPORT, true, 1, 1, VORL_ENOTSUPP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh receive-only instance per case keeps one case's state from leaking into the
        // next.
        VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
        if (c.type) {
            ASSERT_EQ(vorl_set_netparam(handle, RECV_DATA_CHANNEL, c.type), VORL_OK);
        }
        vorl_netaddr_t local = FreeLoopback();
        // The same array serves as both send and receive remotes; send_num and recv_num decide how
        // many entries are read.
        vorl_netaddr_t remotes[2] = {V4("127.0.0.1", 42000), V4("127.0.0.1", 42001)};
        EXPECT_EQ(vorl_set_entry_addr(handle, RECV_DATA_CHANNEL, c.local ? &local : nullptr, remotes, remotes,
                                      c.send_num, c.recv_num),
                  c.ret);
        EntryRef entry(handle);
        const vorl_netchannel_t* channel = entry->recv.data_net;
        EXPECT_EQ(channel->transport, nullptr);
        EXPECT_EQ(channel->net_cfg.local.type, VORL_UNKOWN_ADDR);
        EXPECT_EQ(channel->net_cfg.remote.dm_remotes.send_num, 0);
        EXPECT_EQ(channel->net_cfg.remote.dm_remotes.recv_num, 0);
        // A free port shows that no socket bound during the refused call was left open.
        EXPECT_TRUE(PortIsFree(local));
    }
}

TEST_F(AddrApi, AChannelIsAddressedOnce) {
    VORL_HANDLE handle = Create();
    vorl_netaddr_t first;
    ASSERT_EQ(Address(handle, SEND_DATA_CHANNEL, &first), VORL_OK);
    // The captured text is matched exactly, including its spelling, so rewording that log line
    // breaks this check.
    testsupport::ConsoleCapture console;
    vorl_netaddr_t other = FreeLoopback();
    // A channel that already has a transport refuses a second address with VORL_EPARAM. The new
    // port stays unbound and the first stays held.
    EXPECT_EQ(vorl_set_entry_addr(handle, SEND_DATA_CHANNEL, &other, nullptr, nullptr, 0, 0), VORL_EPARAM);
    EXPECT_NE(console.text().find("channel->transport != NULL, we cann't create new transport for channel"),
              std::string::npos)
        << console.text();
    EntryRef entry(handle);
    EXPECT_TRUE(SameAddr(entry->send.data_net->net_cfg.local, first));
    EXPECT_TRUE(PortIsFree(other));
    EXPECT_FALSE(PortIsFree(first));
    // Moving it takes a clear first.
    ASSERT_EQ(vorl_clear_addr(handle, SEND_DATA_CHANNEL), VORL_OK);
    // The clear releases the first port. The second address then binds the other port.
    EXPECT_TRUE(PortIsFree(first));
    EXPECT_EQ(vorl_set_entry_addr(handle, SEND_DATA_CHANNEL, &other, nullptr, nullptr, 0, 0), VORL_OK);
    EXPECT_FALSE(PortIsFree(other));
}

TEST_F(AddrApi, APortHeldElsewhereIsInUse) {
    VORL_HANDLE handle = Create();
    vorl_netaddr_t local = FreeLoopback();
    // A plain UDP socket bound to exactly the address the instance will ask for.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local.addr), local.addr_len), 0);
    ASSERT_EQ(vorl_set_netparam(handle, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
    // The bind conflict is reported as VORL_EADDRINUSE, and neither a transport nor a local
    // address is recorded.
    EXPECT_EQ(vorl_set_entry_addr(handle, RECV_DATA_CHANNEL, &local, nullptr, nullptr, 0, 0), VORL_EADDRINUSE);
    close(fd);
    EntryRef entry(handle);
    EXPECT_EQ(entry->recv.data_net->transport, nullptr);
    EXPECT_EQ(entry->recv.data_net->net_cfg.local.type, VORL_UNKOWN_ADDR);
    // With the outside socket closed, the same address now succeeds, so the failure left no state
    // behind.
    EXPECT_EQ(vorl_set_entry_addr(handle, RECV_DATA_CHANNEL, &local, nullptr, nullptr, 0, 0), VORL_OK);
}

TEST_F(AddrApi, AChannelAddressedDespiteAFailedStepDelivers) {
    VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    nettest::Sender peer;
    // Two copies of the peer's address, to register one source twice.
    vorl_netaddr_t twice[2] = {peer.addr(), peer.addr()};
    vorl_netaddr_t local;
    // The demultiplexer refuses the second registration of one source.
    EXPECT_EQ(Address(handle, RECV_DATA_CHANNEL, &local, {}, {twice[0], twice[1]}), VORL_EPARAM);
    EntryRef entry(handle);
    const vorl_netchannel_t* channel = entry->recv.data_net;
    EXPECT_NE(channel->transport, nullptr);  // the local address stays set
    EXPECT_TRUE(SameAddr(channel->net_cfg.local, local));
    // Not even the first copy stays recorded: after the failure the receive list is empty.
    EXPECT_EQ(channel->net_cfg.remote.dm_remotes.recv_num, 0);
    // A count of 1 reads only the first entry, so this registers the peer once.
    ASSERT_EQ(vorl_add_recv_remote(handle, RECV_DATA_CHANNEL, twice, 1), VORL_OK);
    ASSERT_EQ(vorl_start_recv(handle), VORL_OK);
    // The receive parse stage records each payload it is given.
    coretest::StageState* stage = coretest::StageOf(entry->recv.media_parse);
    ASSERT_TRUE(peer.Send(local, "after a failed step"));
    // Payloads arrive on another thread, so the stage's lock is held while its list is read.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(stage->lock);
        return stage->received.size() == 1 && stage->received[0] == "after a failed step";
    }));
}

TEST_F(AddrApi, GettersCopyWhatFitsTheCallersCapacity) {
    struct Case {
        const char* name;
        bool local;
        bool remotes;
        s32 capacity; // kNoCount: no count pointer
        s32 ret;
        s32 copied;
        s32 count_after;
    };
    // Three remotes are recorded. Capacity 2 copies 2 and writes back 2, and capacity 10 writes
    // back the 3 copied. Without a local pointer, a call that can copy nothing (null array, zero
    // or negative room, or no count pointer) is VORL_EPARAM, and count keeps its input, for
    // example 10 or -2. With a local pointer the same calls succeed and report 0 copied.
    const Case cases[] = {
        {"enough room", true, true, 10, VORL_OK, 3, 3},
        {"exact room", false, true, 3, VORL_OK, 3, 3},
        {"too small", true, true, 2, VORL_OK, 2, 2},
        {"no array, local only", true, false, 10, VORL_OK, 0, 0},
        {"no array, no local", false, false, 10, VORL_EPARAM, 0, 10},
        {"no room, local", true, true, 0, VORL_OK, 0, 0},
        {"no room, no local", false, true, 0, VORL_EPARAM, 0, 0},
        {"negative room, no local", false, true, -2, VORL_EPARAM, 0, -2},
        {"no count, local", true, true, kNoCount, VORL_OK, 0, kNoCount},
        {"no count, no local", false, true, kNoCount, VORL_EPARAM, 0, kNoCount},
    };
    VORL_HANDLE handle = Create();
    std::vector<vorl_netaddr_t> recorded = {V4("127.0.0.1", 43001), V4("127.0.0.2", 43002), V4("127.0.0.3", 43003)};
    vorl_netaddr_t local;
    // The send data channel is addressed with the three remotes, in the order the getter must
    // return them.
    ASSERT_EQ(Address(handle, SEND_DATA_CHANNEL, &local, recorded), VORL_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorl_netaddr_t got_local;
        // The 0xCD fill marks bytes the getter never wrote. It is also why the local address is
        // compared only when the call returned OK.
        memset(&got_local, 0xCD, sizeof(got_local));
        std::vector<vorl_netaddr_t> out(10);
        memset(out.data(), 0xCD, out.size() * sizeof(vorl_netaddr_t));
        // Count starts from the case's capacity each time, because the getter overwrites it.
        s32 count = c.capacity;
        EXPECT_EQ(vorl_get_send_addr(handle, SEND_DATA_CHANNEL, c.local ? &got_local : nullptr,
                                     c.remotes ? out.data() : nullptr, c.capacity == kNoCount ? nullptr : &count),
                  c.ret);
        EXPECT_EQ(count, c.count_after);
        if (c.ret == VORL_OK && c.local) {
            EXPECT_TRUE(SameAddr(got_local, local));
        }
        for (s32 i = 0; i < c.copied; ++i) EXPECT_TRUE(SameAddr(out[i], recorded[i])) << i;
        // out has ten entries and at most three are copied, so out[c.copied] stays in range. Its
        // first byte still holding 0xCD shows no entry past the copy was written.
        EXPECT_EQ(reinterpret_cast<const u8*>(&out[c.copied])[0], 0xCD);  // nothing past the copy
    }
    // The receive getter reads the receive remotes of the same record; an unaddressed
    // channel gives a zero local address.
    vorl_netaddr_t from;
    // Two receive remotes on the receive data channel; the local address is not needed here.
    ASSERT_EQ(Address(handle, RECV_DATA_CHANNEL, nullptr, {}, {V4("127.0.0.1", 43010), V4("127.0.0.1", 43011)}), VORL_OK);
    s32 count = 1;
    // A capacity of 1 returns only the first of the two, in the order given.
    EXPECT_EQ(vorl_get_recv_addr(handle, RECV_DATA_CHANNEL, nullptr, &from, &count), VORL_OK);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(SameAddr(from, V4("127.0.0.1", 43010)));
    count = 4;
    // This channel was given only receive remotes, so the send getter reports zero of them.
    EXPECT_EQ(vorl_get_send_addr(handle, RECV_DATA_CHANNEL, nullptr, &from, &count), VORL_OK);
    EXPECT_EQ(count, 0);
    vorl_netaddr_t none;
    memset(&none, 0xCD, sizeof(none));
    // The receive feedback channel was never addressed in this test. The 0xCD fill proves the
    // getter actively zeroed the local address.
    EXPECT_EQ(vorl_get_send_addr(handle, RECV_FB_CHANNEL, &none, nullptr, nullptr), VORL_OK);
    EXPECT_TRUE(SameAddr(none, vorl_netaddr_t{}));
}

TEST_F(AddrApi, RemotesComeAndGoOnAnAddressedChannel) {
    VORL_HANDLE handle = Create();
    std::vector<vorl_netaddr_t> remotes = {V4("127.0.0.1", 44001), V4("127.0.0.1", 44002)};
    // Remotes cannot be added to a channel that has no address yet, in either direction.
    EXPECT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, remotes.data(), 1), VORL_ENOTINITED);
    EXPECT_EQ(vorl_add_recv_remote(handle, RECV_DATA_CHANNEL, remotes.data(), 1), VORL_ENOTINITED);
    ASSERT_EQ(Address(handle, SEND_DATA_CHANNEL, nullptr, {remotes[0]}), VORL_OK);
    // A null array or a zero count is refused.
    EXPECT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, nullptr, 1), VORL_EPARAM);
    EXPECT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, remotes.data(), 0), VORL_EPARAM);
    EXPECT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, remotes.data() + 1, 1), VORL_OK);
    EntryRef entry(handle);
    // A live reference into the channel's list, read after each call.
    const vorl_datagram_remotes_t& list = entry->send.data_net->net_cfg.remote.dm_remotes;
    // Two in total: one from Address and one added here.
    EXPECT_EQ(list.send_num, 2);
    // One remote named: every send remote goes.
    EXPECT_EQ(vorl_del_send_remote(handle, SEND_DATA_CHANNEL, remotes.data(), 1), VORL_OK);
    EXPECT_EQ(list.send_num, 0);
    EXPECT_EQ(list.send_avail_num, 8);  // the buffer stays
    // The freed slot is zeroed, not just dropped from the count.
    EXPECT_TRUE(SameAddr(list.send_remotes[0], vorl_netaddr_t{}));
    // Removing from an empty list is fine.
    EXPECT_EQ(vorl_del_send_remote(handle, SEND_DATA_CHANNEL, nullptr, 0), VORL_OK);
}

TEST_F(AddrApi, ListsRefuseMoreThan32760Remotes) {
    VORL_HANDLE handle = Create();
    EntryRef entry(handle);
    // Read before either channel is addressed. Neither gets remotes here, so the count is expected
    // to stay at this value throughout.
    s32 base = RefOf(entry.get());
    ASSERT_EQ(Address(handle, SEND_DATA_CHANNEL), VORL_OK);
    ASSERT_EQ(Address(handle, RECV_DATA_CHANNEL), VORL_OK);
    // Every entry is the same address. The send list accepts these duplicates, as the 32760-entry
    // add below shows.
    std::vector<vorl_netaddr_t> many(32761, V4("127.0.0.1", 45000));
    const vorl_datagram_remotes_t& sends = entry->send.data_net->net_cfg.remote.dm_remotes;
    // One past the limit is refused outright. No entries are added and no buffer is allocated,
    // since send_avail_num stays 0.
    EXPECT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, many.data(), 32761), VORL_ENOMEMORY);
    EXPECT_EQ(sends.send_num, 0);
    EXPECT_EQ(sends.send_avail_num, 0);
    EXPECT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, many.data(), 32760), VORL_OK);
    EXPECT_EQ(sends.send_num, 32760);
    // With the list full at 32760, even a single further remote is refused and the count is
    // unchanged.
    EXPECT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, many.data(), 1), VORL_ENOMEMORY);
    EXPECT_EQ(sends.send_num, 32760);
    EXPECT_EQ(vorl_add_recv_remote(handle, RECV_DATA_CHANNEL, many.data(), 32761), VORL_ENOMEMORY);
    EXPECT_EQ(entry->recv.data_net->net_cfg.remote.dm_remotes.recv_num, 0);
    EXPECT_EQ(RefOf(entry.get()), base);  // no registration was made
    // The keepalive list of the send feedback channel is held to the same limit.
    EXPECT_EQ(vorl_set_keepalive_addr(handle, SEND_FB_CHANNEL, nullptr, many.data(), 32761), VORL_ENOMEMORY);
    EXPECT_EQ(entry->send.fb_net->net_cfg.keepalive_remote.dm_remotes.send_num, 0);
}

TEST_F(AddrApi, ChannelsOfHalvesNotBuiltAreRefusedUnchanged) {
    struct Case {
        const char* name;
        VORL_HANDLE (*create)(u32, u32);
        u32 send_type;
        u32 recv_type;
        s32 id;
    };
    // Each case names a channel whose half the instance does not have: receive data on a sender,
    // send feedback on a receiver, and send feedback on a live instance.
    const Case cases[] = {
        {"receive data of a sender", vorl_create_rt_instance, VORL_MEDIA_H264, VORL_UNKNOW_MEDIA, RECV_DATA_CHANNEL},
        {"send feedback of a receiver", vorl_create_rt_instance, VORL_UNKNOW_MEDIA, VORL_MEDIA_H264, SEND_FB_CHANNEL},
        {"feedback of a live instance", vorl_create_live_instance, VORL_MEDIA_H264, VORL_MEDIA_H264, SEND_FB_CHANNEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VORL_HANDLE handle = c.create(c.send_type, c.recv_type);
        ASSERT_NE(handle, VORL_INVALID_HANDLE);
        // Pushed by hand, because these handles come from c.create rather than Create, so that
        // TearDown still destroys them.
        handles_.push_back(handle);
        EXPECT_EQ(vorl_set_netparam(handle, c.id, VORL_UDP_TRANSPORT), VORL_OK);
        for (const Call& call : AllCalls()) {
            std::string name = call.name;
            // rfind with position 0 is a prefix test. set_netparam and the two getters still
            // succeed on such a channel; every other call is VORL_ENOTSUPP.
            bool reads = name == "set_netparam" || name.rfind("get_", 0) == 0;
            EXPECT_EQ(call.run(handle, c.id), reads ? VORL_OK : VORL_ENOTSUPP) << name;
        }
        EntryRef entry(handle);
        const vorl_netchannel_t* channel = entry_netchannel(entry.get(), c.id);
        EXPECT_EQ(channel->transport, nullptr);
        EXPECT_EQ(channel->net_cfg.local.type, VORL_UNKOWN_ADDR);
        // After all the calls, the channel still has no transport, no local address and no
        // keepalive remotes.
        EXPECT_EQ(channel->net_cfg.keepalive_remote.dm_remotes.send_num, 0);
    }
}

TEST_F(AddrApi, KeepaliveRemotesAreSetOnce) {
    VORL_HANDLE handle = Create();
    Listener far_end;
    vorl_netaddr_t remote = far_end.addr();
    ASSERT_EQ(vorl_set_netparam(handle, SEND_FB_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
    // A zero count and a null remote array are both refused.
    EXPECT_EQ(vorl_set_keepalive_addr(handle, SEND_FB_CHANNEL, nullptr, &remote, 0), VORL_EPARAM);
    EXPECT_EQ(vorl_set_keepalive_addr(handle, SEND_FB_CHANNEL, nullptr, nullptr, 1), VORL_EPARAM);
    // Multicast needs the transport, which an unaddressed channel lacks.
    vorl_netaddr_t group = V4("239.1.1.1", 46000);
    {
        testsupport::ConsoleCapture console;
        // A multicast remote needs the channel's transport to enable sending to the group. On an
        // unaddressed channel that fails, and the failure is logged with the exact text checked
        // below.
        EXPECT_EQ(SetKeepalive(handle, SEND_FB_CHANNEL, group), VORL_EPARAM);
        EXPECT_NE(console.text().find("enable send multicast 0x10101ef failed with -3"), std::string::npos)
            << console.text();
    }
    EntryRef entry(handle);
    const vorl_datagram_remotes_t& list = entry->send.fb_net->net_cfg.keepalive_remote.dm_remotes;
    // The failed multicast attempt recorded nothing and installed no keepalive.
    EXPECT_EQ(list.send_num, 0);
    EXPECT_FALSE(KeepaliveInstalled(entry->send.fb_net->adapter));
    // A unicast remote is accepted on an unaddressed channel. It is recorded and the keepalive is
    // installed.
    EXPECT_EQ(SetKeepalive(handle, SEND_FB_CHANNEL, remote), VORL_OK);
    EXPECT_EQ(list.send_num, 1);
    EXPECT_TRUE(KeepaliveInstalled(entry->send.fb_net->adapter));
    // A second list while one is set is VORL_EBUSY, and the list stays at one entry.
    EXPECT_EQ(SetKeepalive(handle, SEND_FB_CHANNEL, remote), VORL_EBUSY);
    EXPECT_EQ(list.send_num, 1);
    EXPECT_EQ(far_end.count(), 0u);  // no transport yet: nothing left
    // The clear empties the list and uninstalls the keepalive, after which a new list is accepted.
    EXPECT_EQ(vorl_clear_keepalive_addr(handle, SEND_FB_CHANNEL), VORL_OK);
    EXPECT_EQ(list.send_num, 0);
    EXPECT_FALSE(KeepaliveInstalled(entry->send.fb_net->adapter));
    EXPECT_EQ(SetKeepalive(handle, SEND_FB_CHANNEL, remote), VORL_OK);
}

TEST_F(AddrApi, AddressingRestartsTheKeepaliveOnlyOnChannelsTwoAndThree) {
    VORL_HANDLE handle = Create();
    EntryRef entry(handle);
    Listener data_end, report_end;
    vorl_nadp_t* recv_data = entry->recv.data_net->adapter;
    vorl_nadp_t* send_data = entry->send.data_net->adapter;

    // Receive data channel: keepalive remotes first, the address starts it.
    ASSERT_EQ(vorl_set_netparam(handle, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
    // The keepalive list is set on the receive data channel before it has an address.
    ASSERT_EQ(SetKeepalive(handle, RECV_DATA_CHANNEL, data_end.addr()), VORL_OK);
    ASSERT_EQ(Address(handle, RECV_DATA_CHANNEL), VORL_OK);
    // Addressing the channel is what starts keepalives reaching the far end.
    EXPECT_TRUE(data_end.WaitFor(3));
    // Clearing the address uninstalls the keepalive.
    ASSERT_EQ(vorl_clear_addr(handle, RECV_DATA_CHANNEL), VORL_OK);
    EXPECT_FALSE(KeepaliveInstalled(recv_data));
    EXPECT_EQ(entry->recv.data_net->net_cfg.keepalive_remote.dm_remotes.send_num, 1);  // kept
    // Because the list survived the clear, addressing again reinstalls the keepalive without a new
    // set call.
    ASSERT_EQ(Address(handle, RECV_DATA_CHANNEL), VORL_OK);
    EXPECT_TRUE(KeepaliveInstalled(recv_data));
    // The listener is not reset, so reaching 6 shows keepalives resumed after the new address.
    EXPECT_TRUE(data_end.WaitFor(6));

    // Send data channel: the address does not restart it; only a new keepalive list does.
    ASSERT_EQ(Address(handle, SEND_DATA_CHANNEL), VORL_OK);
    // On the send data channel the address comes first, and the keepalive list is what starts the
    // sending.
    ASSERT_EQ(SetKeepalive(handle, SEND_DATA_CHANNEL, report_end.addr()), VORL_OK);
    EXPECT_TRUE(report_end.WaitFor(3));
    ASSERT_EQ(vorl_clear_addr(handle, SEND_DATA_CHANNEL), VORL_OK);
    EXPECT_FALSE(KeepaliveInstalled(send_data));
    // Addressing again does not reinstall the keepalive on this channel, even though its list was
    // kept.
    ASSERT_EQ(Address(handle, SEND_DATA_CHANNEL), VORL_OK);
    EXPECT_FALSE(KeepaliveInstalled(send_data));
    // The kept list still blocks a new one, so the keepalive has to be cleared before it is set
    // again.
    EXPECT_EQ(SetKeepalive(handle, SEND_DATA_CHANNEL, report_end.addr()), VORL_EBUSY);
    ASSERT_EQ(vorl_clear_keepalive_addr(handle, SEND_DATA_CHANNEL), VORL_OK);
    ASSERT_EQ(SetKeepalive(handle, SEND_DATA_CHANNEL, report_end.addr()), VORL_OK);
    EXPECT_TRUE(KeepaliveInstalled(send_data));
    EXPECT_TRUE(report_end.WaitFor(6));
    // Checked right after the wait: exactly six, with nothing counted beyond them.
    EXPECT_EQ(report_end.count(), 6u);
}

TEST_F(AddrApi, ConcurrentAddressingAttachesOneTransport) {
    struct Case {
        const char* name;
        bool same_port;
    };
    // In the same_port case both threads ask for one address; otherwise each asks for its own
    // port.
    const Case cases[] = {{"one port", true}, {"two ports", false}};
    VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    ASSERT_EQ(vorl_set_netparam(handle, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
    EntryRef entry(handle);
    // Read before any round. The winner's receive remote adds exactly one reference, which the
    // clear must give back.
    s32 base = RefOf(entry.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Twenty rounds per case vary how the two calls interleave.
        for (int round = 0; round < 20; ++round) {
            vorl_netaddr_t locals[2];
            locals[0] = FreeLoopback();
            locals[1] = c.same_port ? locals[0] : FreeLoopback();
            vorl_netaddr_t peers[2] = {V4("127.0.0.1", 47001), V4("127.0.0.1", 47002)};
            // VORL_EUNDEF stays if a thread never stores its result, so that outcome cannot count
            // as a success.
            s32 results[2] = {VORL_EUNDEF, VORL_EUNDEF};
            // The latch releases both threads together, to widen the overlap of the two calls.
            std::latch start(2);
            std::vector<std::thread> threads;
            for (int t = 0; t < 2; ++t) {
                // t is captured by value so that each thread writes only its own slot in locals,
                // peers and results.
                threads.emplace_back([&, t] {
                    start.arrive_and_wait();
                    results[t] = vorl_set_entry_addr(handle, RECV_DATA_CHANNEL, &locals[t], nullptr, &peers[t], 0, 1);
                });
            }
            for (std::thread& thread : threads) thread.join();
            // An ASSERT is used so the test stops before winner is taken from a result pair
            // without exactly one success.
            ASSERT_EQ((results[0] == VORL_OK) + (results[1] == VORL_OK), 1) << results[0] << " " << results[1];
            int winner = results[0] == VORL_OK ? 0 : 1;
            // The loser sees the same VORL_EPARAM as a second address on an already addressed
            // channel.
            EXPECT_EQ(results[1 - winner], VORL_EPARAM);
            const vorl_netchannel_t* channel = entry->recv.data_net;
            // Only the winner's local address and its single receive remote are recorded.
            EXPECT_TRUE(SameAddr(channel->net_cfg.local, locals[winner]));
            EXPECT_EQ(channel->net_cfg.remote.dm_remotes.recv_num, 1);
            EXPECT_EQ(RefOf(entry.get()), base + 1);
            ASSERT_EQ(vorl_clear_addr(handle, RECV_DATA_CHANNEL), VORL_OK);
            // The loser's transport went too: nothing holds either port.
            EXPECT_TRUE(PortIsFree(locals[0]));
            EXPECT_TRUE(PortIsFree(locals[1]));
            EXPECT_EQ(RefOf(entry.get()), base);
        }
    }
}

TEST_F(AddrApi, KeepaliveAndAddressCallsOfOneChannelInterleaveSafely) {
    VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    ASSERT_EQ(vorl_set_netparam(handle, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT), VORL_OK);
    Listener far_end;
    // One address is reused for all eight rounds. This works only because each clear releases the
    // port before the next bind.
    vorl_netaddr_t local = FreeLoopback();
    std::latch start(2);
    std::thread keepalives([&] {
        start.arrive_and_wait();
        // Each set and clear must succeed whether or not the channel is addressed at that moment.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(SetKeepalive(handle, RECV_DATA_CHANNEL, far_end.addr()), VORL_OK);
            EXPECT_EQ(vorl_clear_keepalive_addr(handle, RECV_DATA_CHANNEL), VORL_OK);
        }
    });
    start.arrive_and_wait();
    for (int i = 0; i < 8; ++i) {
        // The keepalive thread never makes an address call fail, so each of these must succeed in
        // every round.
        EXPECT_EQ(vorl_set_entry_addr(handle, RECV_DATA_CHANNEL, &local, nullptr, nullptr, 0, 0), VORL_OK);
        EXPECT_EQ(vorl_clear_addr(handle, RECV_DATA_CHANNEL), VORL_OK);
    }
    keepalives.join();
    // Whatever the order, the last clear of either kind stopped the keepalive.
    EntryRef entry(handle);
    // Both loops end with a clear, so no keepalive, list, transport or port may remain.
    EXPECT_FALSE(KeepaliveInstalled(entry->recv.data_net->adapter));
    EXPECT_EQ(entry->recv.data_net->net_cfg.keepalive_remote.dm_remotes.send_num, 0);
    EXPECT_EQ(entry->recv.data_net->transport, nullptr);
    EXPECT_TRUE(PortIsFree(local));
}

TEST_F(AddrApi, DestructionClearsEveryAddressedChannel) {
    // Created without Create, so TearDown does not destroy it a second time.
    VORL_HANDLE handle = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_H264);
    ASSERT_NE(handle, VORL_INVALID_HANDLE);
    vorl_netaddr_t locals[4];
    Listener far_end;
    for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id) {
        // Channels from RECV_DATA_CHANNEL on are the receiving ones; only they get a receive
        // remote.
        bool receiving = id >= RECV_DATA_CHANNEL;
        // locals[id - 1] requires the four channel ids to run from 1 to 4.
        ASSERT_EQ(Address(handle, id, &locals[id - 1], {far_end.addr()}, receiving ? std::vector<vorl_netaddr_t>{V4("127.0.0.1", 48000)}
                                                                              : std::vector<vorl_netaddr_t>{}),
                  VORL_OK);
    }
    // Adds a keepalive on the send feedback channel, so destruction also has an installed
    // keepalive to clear.
    ASSERT_EQ(SetKeepalive(handle, SEND_FB_CHANNEL, far_end.addr()), VORL_OK);
    // The packetizer counter is shared and is not reset per test, so the wait below compares
    // against this baseline.
    int destroyed = coretest::PacketizerScript().destroyed.load();
    ASSERT_EQ(vorl_destroy_instance(handle), VORL_OK);
    // The receive registrations held the instance; with them gone it goes as well.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return coretest::PacketizerScript().destroyed.load() == destroyed + 2; }));
    // Every port bound for the four channels must be free after destruction.
    for (const vorl_netaddr_t& local : locals) EXPECT_TRUE(PortIsFree(local));
}

}  // namespace
