// The channel operations under the exported address functions: channel lookup, the
// growth rule of remote lists and its limit, the keepalive packets and their refresh,
// the type of service, and the instance references of receive registrations, also when
// a removal fails half-way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_keepalive.h"
#include "source/core/vorl_netchannel_ops.h"
#include "source/transport/vorl_transport.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::FreeLoopback;
using coretest::RefOf;
using Bytes = std::vector<u8>;

class ChannelOps : public ::testing::Test {
protected:
    // Every test starts the library afresh through the shared test environment before making
    // instances.
    void SetUp() override { coretest::StartLibrary(); }
    // A failed creation is recorded by EXPECT_NE, but the handle is still returned, so later calls
    // on it report their own failures.
    static VORL_HANDLE Create(u32 send_type, u32 recv_type) {
        VORL_HANDLE handle = vorl_create_rt_instance(send_type, recv_type);
        EXPECT_NE(handle, VORL_INVALID_HANDLE);
        return handle;
    }
    // Types the channel UDP and gives it a fresh loopback address with the remotes.
    static s32 Address(VORL_HANDLE handle, s32 id, std::vector<vorl_netaddr_t> send = {},
                       std::vector<vorl_netaddr_t> recv = {}) {
        // The channel is typed UDP before addressing; the local address comes from FreeLoopback,
        // and empty remote vectors go in as null pointers with a count of zero.
        EXPECT_EQ(vorl_set_netparam(handle, id, VORL_UDP_TRANSPORT), VORL_OK);
        vorl_netaddr_t local = FreeLoopback();
        return vorl_set_entry_addr(handle, id, &local, send.empty() ? nullptr : send.data(),
                                   recv.empty() ? nullptr : recv.data(), static_cast<s32>(send.size()),
                                   static_cast<s32>(recv.size()));
    }
    // Makes n IPv4 loopback addresses on consecutive ports from 40000, so Loopbacks(3) gives ports
    // 40000, 40001 and 40002; they are only used as remote records here.
    static std::vector<vorl_netaddr_t> Loopbacks(size_t n) {
        std::vector<vorl_netaddr_t> out;
        for (size_t i = 0; i < n; ++i) out.push_back(nettest::Loopback(AF_INET, static_cast<uint16_t>(40000 + i)));
        return out;
    }
};

// Each of the four channel ids maps to the matching data or feedback channel of the send or
// receive half; ids 0, 5 and -1 fall outside and yield null.
TEST_F(ChannelOps, ChannelIdsNameTheHalvesChannels) {
    VORL_HANDLE handle = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    EntryRef entry(handle);
    EXPECT_EQ(netchannel_by_id(entry.get(), SEND_DATA_CHANNEL), entry->send.data_net);
    EXPECT_EQ(netchannel_by_id(entry.get(), SEND_FB_CHANNEL), entry->send.fb_net);
    EXPECT_EQ(netchannel_by_id(entry.get(), RECV_DATA_CHANNEL), entry->recv.data_net);
    EXPECT_EQ(netchannel_by_id(entry.get(), RECV_FB_CHANNEL), entry->recv.fb_net);
    for (s32 id : {0, 5, -1}) EXPECT_EQ(netchannel_by_id(entry.get(), id), nullptr) << id;
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// Capacity is rounded up to a multiple of eight only when used plus more exceeds it: 0+3 gives 8,
// 3+6=9 gives 16, 9+7=16 stays 16, 16+1=17 gives 24, and 24+0 stays 24.
TEST_F(ChannelOps, RemoteListsGrowInStepsOfEightWithAZeroedTail) {
    struct Step {
        s32 used;
        s32 more;
        s32 capacity;
    };
    const Step steps[] = {{0, 3, 8}, {3, 6, 16}, {9, 7, 16}, {16, 1, 24}, {24, 0, 24}};
    vorl_netaddr_t* list = nullptr;
    s16 avail = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.used) + "+" + std::to_string(step.more));
        // Marking the current records with 0xAB lets the checks below tell kept records from the
        // zeroed new tail.
        if (avail > 0) memset(list, 0xAB, static_cast<size_t>(avail) * sizeof(vorl_netaddr_t));
        s16 before = avail;
        ASSERT_EQ(remote_list_reserve(&list, &avail, step.used, step.more), VORL_OK);
        EXPECT_EQ(avail, step.capacity);
        const u8* bytes = reinterpret_cast<const u8*>(list);
        // Only the bytes between the old and the new capacity must be zero; bytes below the old
        // capacity are records in use.
        for (size_t i = static_cast<size_t>(before) * sizeof(vorl_netaddr_t); i < avail * sizeof(vorl_netaddr_t); ++i) {
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
        if (before > 0) {
            EXPECT_EQ(bytes[0], 0xAB);  // records in use are kept
        }
    }
    // The test owns the list between calls and frees it with free.
    free(list);
}

// A request over the limit fails before any allocation, leaving list null and avail at zero; 32759
// rounds up to 32760, which is VORL_REMOTE_LIST_MAX.
TEST_F(ChannelOps, RemoteListsHoldAtMost32760Records) {
    vorl_netaddr_t* list = nullptr;
    s16 avail = 0;
    EXPECT_EQ(remote_list_reserve(&list, &avail, 0, VORL_REMOTE_LIST_MAX + 1), VORL_ENOMEMORY);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(avail, 0);
    EXPECT_EQ(remote_list_reserve(&list, &avail, 0, 32759), VORL_OK);
    EXPECT_EQ(avail, VORL_REMOTE_LIST_MAX);
    vorl_netaddr_t* kept = list;
    // A full list refused one more record keeps both its pointer and its capacity.
    EXPECT_EQ(remote_list_reserve(&list, &avail, VORL_REMOTE_LIST_MAX, 1), VORL_ENOMEMORY);
    EXPECT_EQ(list, kept);
    EXPECT_EQ(avail, VORL_REMOTE_LIST_MAX);
    // The sum 1 + 0x7FFFFFFF does not fit in s32; the reserve must still refuse it instead of
    // wrapping to a small count.
    EXPECT_EQ(remote_list_reserve(&list, &avail, 1, 0x7FFFFFFF), VORL_ENOMEMORY);  // no overflow of the sum
    free(list);
}

// Three remotes give capacity 8; six more make nine and capacity 16, stored in the order added.
TEST_F(ChannelOps, AddedRemotesGrowTheChannelsList) {
    VORL_HANDLE handle = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    ASSERT_EQ(Address(handle, SEND_DATA_CHANNEL), VORL_OK);
    std::vector<vorl_netaddr_t> remotes = Loopbacks(9);
    EntryRef entry(handle);
    const vorl_datagram_remotes_t& list = entry->send.data_net->net_cfg.remote.dm_remotes;
    ASSERT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, remotes.data(), 3), VORL_OK);
    EXPECT_EQ(list.send_avail_num, 8);
    EXPECT_EQ(list.send_num, 3);
    ASSERT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, remotes.data() + 3, 6), VORL_OK);
    EXPECT_EQ(list.send_avail_num, 16);
    EXPECT_EQ(list.send_num, 9);
    EXPECT_EQ(memcmp(list.send_remotes, remotes.data(), 9 * sizeof(vorl_netaddr_t)), 0);
    // The same address twice is kept twice.
    ASSERT_EQ(vorl_add_send_remote(handle, SEND_DATA_CHANNEL, remotes.data(), 1), VORL_OK);
    // Adding an address already present appends it again rather than merging.
    EXPECT_EQ(list.send_num, 10);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// Each case compares the whole builder output, length included, with the expected bytes; data
// cases take a media type and endpoint id, feedback cases only the endpoint id.
TEST_F(ChannelOps, KeepalivePacketsInEveryLayout) {
    struct Case {
        const char* name;
        bool data;
        u8 media_type;
        u64 epid;
        Bytes bytes;
    };
    const Case cases[] = {
        {"data", true, VORL_MEDIA_H264, 0, {0x80, 0x6A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"data, marker bit dropped", true, 0xE5, 0, {0x80, 0x65, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"data with endpoint id", true, VORL_MEDIA_PCMA, 0x0102030405060708ull,
         {0x90, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x00, 0x03,
          0x6E, 0x0A, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"sender report", false, 0, 0, {0x80, 200, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0,    0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"endpoint id packet", false, 0, 0x1122334455667788ull,
         {0x9F, 204, 0, 4, 0, 0, 0, 0, 'e', 'p', 'i', 'd', 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u8 out[VORL_KEEPALIVE_MAX_LEN];
        // Bytes past the returned length are not compared, so the 0xEE fill only keeps the buffer
        // defined.
        memset(out, 0xEE, sizeof(out));
        u32 len = c.data ? build_data_keepalive(out, c.media_type, c.epid) : build_fb_keepalive(out, c.epid);
        EXPECT_EQ(Bytes(out, out + len), c.bytes);
    }
}

TEST_F(ChannelOps, DataKeepaliveNumberStepsAndWraps) {
    u8 packet[VORL_KEEPALIVE_MAX_LEN];
    u32 len = build_data_keepalive(packet, VORL_MEDIA_H264, 0);
    // A length of 11 and a null packet are both refused without touching the packet.
    EXPECT_EQ(update_data_keepalive(packet, 11), VORL_EPARAM);
    EXPECT_EQ(update_data_keepalive(nullptr, 12), VORL_EPARAM);
    EXPECT_EQ(packet[2], 0);
    EXPECT_EQ(packet[3], 0);
    // Bytes 2 and 3 hold a 16-bit number, starting at 0 and raised by one per refresh.
    ASSERT_EQ(update_data_keepalive(packet, len), VORL_OK);
    EXPECT_EQ(packet[3], 1);
    // With the first refresh this makes 65536 in all, one full cycle of the 16-bit number.
    for (int i = 1; i < 65536; ++i) ASSERT_EQ(update_data_keepalive(packet, len), VORL_OK);
    EXPECT_EQ(packet[2], 0);  // 65536 refreshes: back at 0
    EXPECT_EQ(packet[3], 0);
    // Refreshing changes only the number; byte 1 still holds the value the builder wrote.
    EXPECT_EQ(packet[1], 0x6A);

    u8 report[VORL_KEEPALIVE_MAX_LEN];
    u32 report_len = build_fb_keepalive(report, 0);
    Bytes before(report, report + report_len);
    // The feedback refresh succeeds yet leaves every byte of the report as built.
    EXPECT_EQ(update_fb_keepalive(report, report_len), VORL_OK);
    EXPECT_EQ(Bytes(report, report + report_len), before);
}

// Reads the type of service the channel's adapter keeps; a failed read is recorded and the value
// is returned anyway.
u8 AdapterTos(vorl_netchannel_t* channel) {
    vorl_tos_cfg_t cfg{};
    EXPECT_EQ(nadp_get_tos(channel->adapter, &cfg), VORL_OK);
    return cfg.tos;
}

int TransportTos(vorl_netchannel_t* channel) {
    // Starting at -1 shows a read that wrote nothing; len is passed in and out as the option size.
    int value = -1;
    u32 len = sizeof(value);
    EXPECT_EQ(transport_get_option(channel->transport, TRANS_OPT_TOS, &value, &len), VORL_OK);
    return value;
}

// A value set before addressing lives in the adapter and reaches the transport when it is made; a
// sibling channel keeps 0xB8.
TEST_F(ChannelOps, TypeOfServiceGoesToTheNamedChannel) {
    VORL_HANDLE handle = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    EntryRef entry(handle);
    // Unaddressed: the adapter keeps it, and a transport made later gets it.
    EXPECT_EQ(vorl_set_channel_tos(entry.get(), SEND_FB_CHANNEL, 0x20), VORL_OK);
    EXPECT_EQ(AdapterTos(entry->send.fb_net), 0x20);
    EXPECT_EQ(AdapterTos(entry->send.data_net), 0xB8);
    ASSERT_EQ(Address(handle, SEND_FB_CHANNEL), VORL_OK);
    EXPECT_EQ(TransportTos(entry->send.fb_net), 0x20);
    // Addressed: the socket changes at once.
    ASSERT_EQ(Address(handle, RECV_DATA_CHANNEL), VORL_OK);
    EXPECT_EQ(TransportTos(entry->recv.data_net), 0xB8);
    EXPECT_EQ(vorl_set_channel_tos(entry.get(), RECV_DATA_CHANNEL, 0x28), VORL_OK);
    EXPECT_EQ(TransportTos(entry->recv.data_net), 0x28);
    EXPECT_EQ(AdapterTos(entry->recv.data_net), 0x28);
    for (s32 id : {0, 5}) EXPECT_EQ(vorl_set_channel_tos(entry.get(), id, 0x28), VORL_EPARAM);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);

    VORL_HANDLE receiver = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    EntryRef recv_only(receiver);
    // A receive-only instance has no send channels, so setting one reports VORL_ENOTINITED rather
    // than VORL_EPARAM.
    EXPECT_EQ(vorl_set_channel_tos(recv_only.get(), SEND_DATA_CHANNEL, 0x28), VORL_ENOTINITED);
    EXPECT_EQ(vorl_destroy_instance(receiver), VORL_OK);
}

// Each receive remote registered with the transport adds one instance reference: two at
// addressing, one more per added remote.
TEST_F(ChannelOps, EachReceiveRegistrationHoldsTheInstance) {
    VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    EntryRef entry(handle);
    s32 base = RefOf(entry.get());
    ASSERT_EQ(Address(handle, RECV_DATA_CHANNEL, {}, Loopbacks(2)), VORL_OK);
    EXPECT_EQ(RefOf(entry.get()), base + 2);
    std::vector<vorl_netaddr_t> more = Loopbacks(3);
    ASSERT_EQ(vorl_add_recv_remote(handle, RECV_DATA_CHANNEL, more.data() + 2, 1), VORL_OK);
    EXPECT_EQ(RefOf(entry.get()), base + 3);
    // A source registered already is refused by the demultiplexer; the call leaves nothing.
    EXPECT_NE(vorl_add_recv_remote(handle, RECV_DATA_CHANNEL, more.data() + 2, 1), VORL_OK);
    EXPECT_EQ(RefOf(entry.get()), base + 3);
    EXPECT_EQ(entry->recv.data_net->net_cfg.remote.dm_remotes.recv_num, 3);
    // A null list with a count of zero removes every receive remote and releases one reference for
    // each.
    ASSERT_EQ(vorl_del_recv_remote(handle, RECV_DATA_CHANNEL, nullptr, 0), VORL_OK);
    EXPECT_EQ(RefOf(entry.get()), base);
    EXPECT_EQ(entry->recv.data_net->net_cfg.remote.dm_remotes.recv_num, 0);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

// The transport loses the second registration directly, and put_entry drops its reference by hand
// so the count stays matched.
TEST_F(ChannelOps, FailedRemovalKeepsTheRemotesStillRegistered) {
    VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    EntryRef entry(handle);
    s32 base = RefOf(entry.get());
    std::vector<vorl_netaddr_t> remotes = Loopbacks(3);
    ASSERT_EQ(Address(handle, RECV_DATA_CHANNEL, {}, remotes), VORL_OK);
    vorl_netchannel_t* channel = entry->recv.data_net;
    // The second registration disappears behind the channel's back.
    ASSERT_EQ(transport_del_channel(channel->transport, channel, &remotes[1].addr, remotes[1].addr_len), VORL_OK);
    put_entry(entry.get());

    testsupport::ConsoleCapture console;
    // Removal walks the list in order, removes the first, fails on the second and stops, leaving
    // that one and the third.
    EXPECT_EQ(vorl_del_recv_remote(handle, RECV_DATA_CHANNEL, nullptr, 0), VORL_ENOTSUPP);
    EXPECT_NE(console.text().find("[core]del channel to demux failed with"), std::string::npos) << console.text();
    // The first went; the failed one and the one not tried are kept, in order.
    const vorl_datagram_remotes_t& list = channel->net_cfg.remote.dm_remotes;
    ASSERT_EQ(list.recv_num, 2);
    EXPECT_EQ(memcmp(&list.recv_remotes[0], &remotes[1], sizeof(vorl_netaddr_t)), 0);
    EXPECT_EQ(memcmp(&list.recv_remotes[1], &remotes[2], sizeof(vorl_netaddr_t)), 0);
    // Three references at start, minus the one dropped by hand and the one for the first removed
    // remote, leaves base + 1.
    EXPECT_EQ(RefOf(entry.get()), base + 1);

    // With the registration back, a retry removes everything.
    hold_entry(entry.get());
    // The reference goes back before the registration does, so the retry's three releases return
    // the count to base.
    ASSERT_EQ(transport_add_channel(channel->transport, channel, &remotes[1].addr, remotes[1].addr_len), VORL_OK);
    EXPECT_EQ(vorl_del_recv_remote(handle, RECV_DATA_CHANNEL, nullptr, 0), VORL_OK);
    EXPECT_EQ(list.recv_num, 0);
    EXPECT_EQ(RefOf(entry.get()), base);
    EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
}

}  // namespace
