// The packetizer core: selection by trial, re-selection, the copied table, destruction,
// the FEC switches and what the core answers for missing slots.
#include <string.h>

#include "source/common/vorl_log.h"
#include "tests/source/packetizer/pktz_test_env.h"
#include "tests/support/test_support.h"

namespace {

using pktztest::Kind;
using pktztest::PacketizerTest;
using pktztest::StateOf;

class PacketizerCore : public PacketizerTest {};

TEST_F(PacketizerCore, SelectionByPayloadTypeAndVersion) {
    struct Case {
        u32 media_type;
        u32 version;
        int kind;  // -1: none accepts
    };
    // At version 14, 255 maps to the dynamic kind, 106 and 0 to realtime, and 31 and 8 to legacy,
    // while 50 is refused. At version 4, 31 and 255 are refused and 106 still selects realtime.
    const Case cases[] = {
        {255, 14, pktztest::kDynamic}, {106, 14, pktztest::kRealtime}, {0, 14, pktztest::kRealtime},
        {31, 14, pktztest::kLegacy},   {8, 14, pktztest::kLegacy},     {50, 14, -1},
        {31, 4, -1},                   {106, 4, pktztest::kRealtime},  {255, 4, -1},
    };
    for (const Case& c : cases) {
        vorl_packetizer_t* p = Make(c.media_type, TRUE, c.version);
        if (c.kind < 0) {
            EXPECT_EQ(p, nullptr) << c.media_type << " v" << c.version;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.media_type << " v" << c.version;
        Kind kind = static_cast<Kind>(c.kind);
        EXPECT_EQ(StateOf(p)->kind, kind) << c.media_type;
        EXPECT_STREQ(p->instance.name, pktztest::NameOf(kind));
        // The whole table is the template's, its empty slots included.
        EXPECT_EQ(memcmp(&p->ops, &pktztest::Template(kind).ops, sizeof(p->ops)), 0) << c.media_type;
        EXPECT_EQ(p->configs.media_type, c.media_type);
        // A reference count of 0 is the state in which destruction is allowed, as
        // DestructionWaitsForTheLastReference shows.
        EXPECT_EQ(vorl_atomic_read(&p->instance.ref), 0);
    }
}

TEST_F(PacketizerCore, MissingSlotsAnswerForThemselves) {
    vorl_packetizer_t* legacy = Make(31);
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(packetizer_enable_send_fec(legacy, TRUE), VORL_ENOTSUPP);
    EXPECT_TRUE(legacy->configs.fec_enable) << "stored before the slot";
    u32 pt = 0, nc = 0;
    // The core answers the send payload type from the stored media type, here 31, without a slot.
    EXPECT_EQ(packetizer_get_send_ptype(legacy, &pt, &nc), VORL_OK);
    EXPECT_EQ(pt, 31u);
    char id[8] = "abcd";
    s32 len = 8;
    struct Case {
        const char* name;
        s32 result;
        s32 expected;
    };
    vorl_network_status_t status{};
    status.rtt = 77;
    vorl_pkt_rtx_cfg_t rtx{id, 4, 0};
    // The calls run while the array is built, in the order written, because a braced list is
    // evaluated left to right; the loop only compares the stored results. Some missing slots
    // answer VORL_OK and leave their outputs alone, while others answer VORL_ENOTSUPP.
    const Case cases[] = {
        {"set_remote_sourceid", packetizer_set_remote_sourceid(legacy, id, 4), VORL_ENOTSUPP},
        {"set_recv_ptype", packetizer_set_recv_ptype(legacy, 8, 13), VORL_ENOTSUPP},
        {"get_rtx", packetizer_get_rtx(legacy, &rtx), VORL_OK},
        {"get_sourceid", packetizer_get_sourceid(legacy, id, &len), VORL_OK},
        {"get_recv_network_status", packetizer_get_recv_network_status(legacy, &status), VORL_OK},
        {"set_csum_status", packetizer_set_csum_status(legacy, TRUE), VORL_OK},
        {"set_avsync_id", packetizer_set_avsync_id(legacy, id, 4), VORL_ENOTSUPP},
        {"enable_rtx", packetizer_enable_rtx(legacy, TRUE), VORL_ENOTSUPP},
        {"get_send_receivers", [&] { u32 n = 1; vorl_send_receiver_t t; return packetizer_get_send_receivers(legacy, &n, &t); }(), VORL_ENOTSUPP},
        {"app_send without slot", packetizer_app_send(legacy, Packet({1, 2, 3}), 0), VORL_ENOTSUPP},
        {"null packetizer", packetizer_set_send_ptype(nullptr, 1, 2), VORL_EPARAM},
        {"empty source id", packetizer_set_sourceid(legacy, id, 0), VORL_EPARAM},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(status.rtt, 77u) << "outputs untouched";
    EXPECT_STREQ(id, "abcd");
    char remote[8] = "x";
    s32 remote_len = 8;
    // Without a slot, the remote id comes back empty: length 0 and an empty string in place of the
    // caller's "x".
    EXPECT_EQ(packetizer_get_remote_avsync_id(legacy, remote, &remote_len), VORL_OK);
    EXPECT_EQ(remote_len, 0);
    EXPECT_EQ(remote[0], '\0');
    // The RTCP mode is stored without a slot.
    EXPECT_EQ(packetizer_set_rtcp_status(legacy, RTCP_NONCOMPOUND), VORL_OK);
    EXPECT_EQ(legacy->configs.rtcp_status, RTCP_NONCOMPOUND);
}

TEST_F(PacketizerCore, FecOffForTheProcessRefusesEvenWithoutAPacketizer) {
    // fec_disable is process-wide and is checked before the null test, so both calls answer
    // VORL_ENOTSUPP instead of VORL_EPARAM.
    fec_disable = TRUE;
    EXPECT_EQ(packetizer_enable_recv_fec(nullptr, TRUE), VORL_ENOTSUPP);
    EXPECT_EQ(packetizer_enable_send_fec(nullptr, TRUE), VORL_ENOTSUPP);
    vorl_packetizer_t* p = Make(106);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(packetizer_enable_send_fec(p, TRUE), VORL_ENOTSUPP);
    EXPECT_FALSE(p->configs.fec_enable) << "the stored switch is not changed";
    // Cleared again here so later tests in the same process see FEC allowed; with it off, the null
    // packetizer gets the usual parameter error.
    fec_disable = FALSE;
    EXPECT_EQ(packetizer_enable_recv_fec(nullptr, TRUE), VORL_EPARAM);
    EXPECT_EQ(packetizer_enable_send_fec(p, TRUE), VORL_OK);
    EXPECT_TRUE(StateOf(p)->send_fec);
    // Checks the process-wide default FEC settings the core starts with.
    EXPECT_EQ(default_video_fec_param.anti_drop_rate, 5);
    EXPECT_EQ(default_audio_fec_param.max_bandwidth_overhead, 150);
    EXPECT_TRUE(fec_force_start && fec_enable_mp && fec_mp_decodable_only);
}

TEST_F(PacketizerCore, DestructionWaitsForTheLastReference) {
    // Built with packetizer_create_instance directly, so the test itself performs the destroy that
    // ends its life.
    vorl_packetizer_cfg_t cfg{106, VORL_PKTZER_RTP, 14, 5, TRUE};
    vorl_packetizer_t* p = packetizer_create_instance(&cfg);
    ASSERT_NE(p, nullptr);
    // packetizer_get takes a reference; while it is held, destruction answers VORL_EBUSY and
    // leaves the implementation state in place.
    packetizer_get(p);
    EXPECT_EQ(packetizer_destroy_instance(p), VORL_EBUSY);
    EXPECT_EQ(StateOf(p)->kind, pktztest::kRealtime) << "intact";
    // The reference is dropped with a bare atomic decrement, after which the count is back to 0
    // and destruction succeeds.
    vorl_atomic_dec(&p->instance.ref);
    EXPECT_EQ(packetizer_destroy_instance(p), VORL_OK);
    EXPECT_EQ(packetizer_destroy_instance(nullptr), VORL_EPARAM);
}

TEST_F(PacketizerCore, ReselectionMovesToTheImplementationOfTheNewType) {
    vorl_packetizer_t* p = Make(255);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(packetizer_start_send(p), VORL_OK);
    p->statis.send_data.packets = 3;
    p->configs.media_type = 106;
    // Re-selection after a media-type change swaps the ops table for the realtime template but
    // keeps the statistics and the enabled state set by start_send.
    ASSERT_EQ(packetizer_create_instance_impl(p), VORL_OK);
    EXPECT_EQ(StateOf(p)->kind, pktztest::kRealtime);
    EXPECT_EQ(memcmp(&p->ops, &pktztest::Template(pktztest::kRealtime).ops, sizeof(p->ops)), 0);
    EXPECT_EQ(p->statis.send_data.packets, 3u) << "the record survives";
    EXPECT_TRUE(p->enabled);
    p->configs.media_type = 50;
    EXPECT_EQ(packetizer_create_instance_impl(p), VORL_ENOTSUPP);
    EXPECT_EQ(memcmp(&p->ops, &pktztest::Template(pktztest::kRealtime).ops, sizeof(p->ops)), 0)
        << "no template: the table stays";
    EXPECT_EQ(packetizer_create_instance_impl(nullptr), VORL_EPARAM);
}

TEST_F(PacketizerCore, StatisticsAndResets) {
    vorl_packetizer_t* p = Make(106, FALSE);
    ASSERT_NE(p, nullptr);
    p->statis.recv_data.packets = 9;
    p->statis.recv_fb.packets = 2;
    p->statis.send_data.packets = 4;
    p->configs.last_report_capability_ts = 77;
    p->configs.kf_req_cnt = 3;
    netmodules_statis_t out{};
    ASSERT_EQ(packetizer_get_recv_data_statis(p, &out), VORL_OK);
    EXPECT_EQ(out.packets, 9u);
    ASSERT_EQ(packetizer_get_recv_fb_statis(p, &out), VORL_OK);
    EXPECT_EQ(out.packets, 2u);
    ASSERT_EQ(packetizer_get_send_data_statis(p, &out), VORL_OK);
    EXPECT_EQ(out.packets, 4u);
    EXPECT_EQ(packetizer_get_send_fb_statis(p, nullptr), VORL_EPARAM);
    // Resetting receive zeros both receive records, and also the capability timestamp and the
    // key-frame request count held in the configuration.
    ASSERT_EQ(packetizer_reset_recv(p), VORL_OK);
    ASSERT_EQ(packetizer_get_recv_data_statis(p, &out), VORL_OK);
    EXPECT_EQ(out.packets, 0u);
    EXPECT_EQ(p->statis.recv_fb.packets, 0u);
    EXPECT_EQ(p->statis.send_data.packets, 4u) << "the other direction is kept";
    EXPECT_EQ(p->configs.last_report_capability_ts, 0u);
    EXPECT_EQ(p->configs.kf_req_cnt, 0u);
}

// Counts invocations through context and accepts every packet.
s32 Upward(void* context, vorl_pkt_t*, u32) {
    ++*static_cast<int*>(context);
    return VORL_OK;
}

TEST_F(PacketizerCore, ReceiveWithoutSlotGoesUpTheChain) {
    vorl_packetizer_t* p = Make(106, FALSE);
    ASSERT_NE(p, nullptr);
    vorl_pkt_t* packet = Packet({0x80, 96, 0, 1});
    packet->trans = packet->pkt;
    // With no receive slot and no upward callback the answer is VORL_ENOTINITED; once a callback
    // is set, the core hands the packet to it.
    EXPECT_EQ(packetizer_recv(p, packet, 0), VORL_ENOTINITED);
    int up = 0;
    ASSERT_EQ(packetizer_set_recvto_cb(p, Upward, &up), VORL_OK);
    EXPECT_EQ(packetizer_recv(p, packet, 0), VORL_OK);
    EXPECT_EQ(up, 1);
}

TEST_F(PacketizerCore, RegistrationNeedsBothLifeCycleSlots) {
    vorl_packetizer_impl_t incomplete = pktztest::Template(pktztest::kDynamic);
    incomplete.instance.node = {nullptr, nullptr};
    incomplete.ops.destroy = nullptr;
    // A template lacking destroy, or lacking create, is refused as a parameter error; the legacy
    // template, with both slots, answers VORL_ECONFLICT instead.
    EXPECT_EQ(packetizer_register_impl(&incomplete), VORL_EPARAM);
    incomplete.ops.destroy = pktztest::Template(pktztest::kDynamic).ops.destroy;
    incomplete.ops.create = nullptr;
    EXPECT_EQ(packetizer_register_impl(&incomplete), VORL_EPARAM);
    EXPECT_EQ(packetizer_register_impl(&pktztest::Template(pktztest::kLegacy)), VORL_ECONFLICT);
}

}  // namespace

namespace {

class PacketizerTrace : public pktztest::PacketizerTest {};

TEST_F(PacketizerTrace, FailuresAreErrorTracedUnlessExpected) {
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    vorl_packetizer_t* p = Make(106);
    ASSERT_NE(p, nullptr);
    // Captures file descriptor 1 after log init, so the trace lines are read from standard output.
    testsupport::FdCapture out(1);
    char id[4] = {1, 2, 3, 4};
    // Both calls fail with VORL_ENOTSUPP, but only set_avsync_id leaves an [ERRORTR] line; the
    // get_send_receivers failure is not traced.
    EXPECT_EQ(packetizer_set_avsync_id(p, id, 4), VORL_ENOTSUPP);
    u32 n = 1;
    vorl_send_receiver_t table[1];
    EXPECT_EQ(packetizer_get_send_receivers(p, &n, table), VORL_ENOTSUPP);
    std::string log = out.Finish();
    EXPECT_NE(log.find("[ERRORTR] packetizer_set_avsync_id"), std::string::npos) << log;
    EXPECT_EQ(log.find("[ERRORTR] packetizer_get_send_receivers"), std::string::npos) << log;
}

}  // namespace
