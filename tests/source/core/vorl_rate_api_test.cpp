// The exported rate, FEC, key-frame and status functions: their results on instances
// with only one half (a missing half never served by the other), null out-pointers,
// what each front hands its layer, the FEC and receiver-list rules, key-frame rate
// limit and callback, the statistics record, and the type of service on a bound channel.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::MediaScript;
using coretest::PacketizerOf;
using coretest::PacketizerScript;
using coretest::StageOf;

using coretest::AllCounts;
using coretest::Counts;

// The crypt rows and null-pointer cases all pass this configuration from the environment, so their
// result depends only on the handle and on the argument each case leaves out.
vorl_crypt_channel_cfg_t* CryptCfg() { return coretest::AnyCryptCfg(); }

// Create, used by every test below, comes from coretest::InstanceTest; this fixture adds nothing
// to it.
class RateApi : public coretest::InstanceTest {};

// Each row holds a function's name, a call made on a handle, and the result expected on a
// send-only instance and then on a receive-only one. For example, set_send_bandwidth gives VORL_OK
// for the sender and VORL_ENOTINITED for the receiver.
std::vector<coretest::HalfRow> Rows() {
    // The arguments are static because the lambdas capture nothing: a captureless lambda can name
    // a static local, and the pointers stay valid after Rows returns.
    static vorl_bw_cfg_t bw{500000, 1000000, 2000000};
    // Both the anti-drop rate and the overhead are nonzero here. In SendFecRequestsAndStates only
    // such a parameter reaches the send packetizer.
    static vorl_alfec_param_t fec{FALSE, 10, 30, 2, 200, 0};
    // The table has two entries, the capacity the get_send_fec_state row passes as its first
    // field.
    static vorl_send_receiver_fec_status_t fec_table[2];
    // A sync type of none with an empty id.
    static vorl_sync_cfg_t no_sync{VORL_SYNC_TYPE_NONE, ""};
    return {
        {"set_tos", [](VORL_HANDLE h) { return vorl_set_tos(h, 0x10); }, VORL_OK, VORL_OK},
        {"get_tos", [](VORL_HANDLE h) { u8 t; return vorl_get_tos(h, &t); }, VORL_ENOTINITED, VORL_ENOTINITED},
        {"set_send_bandwidth", [](VORL_HANDLE h) { return vorl_set_send_bandwidth(h, &bw); }, VORL_OK, VORL_ENOTINITED},
        {"get_send_bandwidth", [](VORL_HANDLE h) { vorl_bw_cfg_t c; return vorl_get_send_bandwidth(h, &c); }, VORL_OK, VORL_ENOTINITED},
        {"set_send_maxdelay", [](VORL_HANDLE h) { return vorl_set_send_maxdelay(h, 300, 1500); }, VORL_OK, VORL_ENOTINITED},
        {"set_send_media_bitrate", [](VORL_HANDLE h) { return vorl_set_send_media_bitrate(h, 800000); }, VORL_OK, VORL_ENOTSUPP},
        {"set_antijit_ver", [](VORL_HANDLE h) { return vorl_set_antijit_ver(h, 2); }, VORL_ENOTSUPP, VORL_OK},
        {"set_recv_maxdelay", [](VORL_HANDLE h) { return vorl_set_recv_maxdelay(h, 0, 200, 800); }, VORL_ENOTSUPP, VORL_OK},
        {"set_recv_postprocess_flag", [](VORL_HANDLE h) { return vorl_set_recv_postprocess_flag(h, 5); }, VORL_EPARAM, VORL_OK},
        {"enable_recv_crypt", [](VORL_HANDLE h) { return vorl_enable_recv_crypt(h, TRUE, CryptCfg()); }, VORL_EPARAM, VORL_OK},
        {"get_recv_crypt_cfg", [](VORL_HANDLE h) { BOOL32 e; return vorl_get_recv_crypt_cfg(h, &e, CryptCfg()); }, VORL_EPARAM, VORL_OK},
        {"set_send_fec", [](VORL_HANDLE h) { return vorl_set_send_fec(h, &fec); }, VORL_OK, VORL_EPARAM},
        {"enable_send_fec", [](VORL_HANDLE h) { return vorl_enable_send_fec(h, TRUE); }, VORL_OK, VORL_EPARAM},
        {"enable_recv_fec", [](VORL_HANDLE h) { return vorl_enable_recv_fec(h, TRUE); }, VORL_EPARAM, VORL_OK},
        {"get_send_fec_state", [](VORL_HANDLE h) { vorl_send_fec_status_t s{2, fec_table, 0}; return vorl_get_send_fec_state(h, &s); }, VORL_OK, VORL_EPARAM},
        {"get_recv_fec_state", [](VORL_HANDLE h) { vorl_recv_fec_status_t s{}; return vorl_get_recv_fec_state(h, &s); }, VORL_EPARAM, VORL_OK},
        {"set_simulate_recv_fec_error_status", [](VORL_HANDLE h) { return vorl_set_simulate_recv_fec_error_status(h, 1); }, VORL_EPARAM, VORL_OK},
        {"get_send_receivers", [](VORL_HANDLE h) { u32 n = 4; vorl_send_receiver_t t[4]; return vorl_get_send_receivers(h, &n, t); }, VORL_OK, VORL_EPARAM},
        {"set_rtcp_status", [](VORL_HANDLE h) { return vorl_set_rtcp_status(h, RTCP_NONCOMPOUND); }, VORL_OK, VORL_OK},
        {"set_send_remote_pt", [](VORL_HANDLE h) { return vorl_set_send_remote_pt(h, 100); }, VORL_OK, VORL_EPARAM},
        {"request_keyframe", [](VORL_HANDLE h) { return vorl_request_keyframe(h); }, VORL_EPARAM, VORL_OK},
        {"set_keyframe_request_cb", [](VORL_HANDLE h) { return vorl_set_keyframe_request_cb(h, nullptr, &bw); }, VORL_OK, VORL_EPARAM},
        {"respond_keyframe_request", [](VORL_HANDLE h) { return vorl_respond_keyframe_request(h); }, VORL_OK, VORL_EPARAM},
        {"get_recv_network_status", [](VORL_HANDLE h) { vorl_network_status_t s; return vorl_get_recv_network_status(h, &s); }, VORL_EPARAM, VORL_OK},
        {"get_statis", [](VORL_HANDLE h) { vorl_statistic_t s{}; return vorl_get_statis(h, &s); }, VORL_OK, VORL_OK},
        {"get_epid", [](VORL_HANDLE h) { u64 a, b; return vorl_get_epid(h, &a, &b); }, VORL_OK, VORL_OK},
        {"get_remote_avsync_id", [](VORL_HANDLE h) { char id[16]; s32 n = 16; return vorl_get_remote_avsync_id(h, id, &n); }, VORL_EPARAM, VORL_OK},
        {"set_sync_param", [](VORL_HANDLE h) { return vorl_set_sync_param(h, &no_sync); }, VORL_OK, VORL_EPARAM},
    };
}

// The first media type of Create is the send half and the second the receive half, so
// VORL_UNKNOW_MEDIA leaves that half out.
TEST_F(RateApi, ResultsOfASendOnlyAndAReceiveOnlyInstance) {
    VORL_HANDLE sender = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    VORL_HANDLE receiver = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    coretest::ExpectResultsPerHalf(Rows(), sender, receiver);
    // This query returns a plain boolean with no error code, so an invalid handle and a
    // receive-only instance both read as FALSE.
    EXPECT_FALSE(vorl_is_send_fec_enabled(VORL_INVALID_HANDLE));
    EXPECT_FALSE(vorl_is_send_fec_enabled(receiver));
    EXPECT_EQ(vorl_set_epid(VORL_INVALID_HANDLE, 1, 2), VORL_OK);  // keeps nothing, asks nothing
}

// Each case leaves out one out-pointer or gives a length of zero or less. The call must return
// VORL_EPARAM before any layer is called.
TEST_F(RateApi, NullOutPointersAreRefused) {
    VORL_HANDLE h = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    char id[8];
    s32 len = 8;
    u32 number = 4;
    u64 epid = 0;
    BOOL32 on = FALSE;
    vorl_send_receiver_t table[4];
    // The cases capture h and the local buffers by reference, so they must run while these locals
    // are alive.
    const std::pair<const char*, std::function<s32()>> cases[] = {
        {"get_tos", [&] { return vorl_get_tos(h, nullptr); }},
        {"set_send_bandwidth", [&] { return vorl_set_send_bandwidth(h, nullptr); }},
        {"get_send_bandwidth", [&] { return vorl_get_send_bandwidth(h, nullptr); }},
        {"enable_recv_crypt", [&] { return vorl_enable_recv_crypt(h, TRUE, nullptr); }},
        {"get_recv_crypt_cfg enable", [&] { return vorl_get_recv_crypt_cfg(h, nullptr, CryptCfg()); }},
        {"get_recv_crypt_cfg cfg", [&] { return vorl_get_recv_crypt_cfg(h, &on, nullptr); }},
        {"set_send_fec", [&] { return vorl_set_send_fec(h, nullptr); }},
        {"get_send_fec_state", [&] { return vorl_get_send_fec_state(h, nullptr); }},
        {"get_recv_fec_state", [&] { return vorl_get_recv_fec_state(h, nullptr); }},
        {"get_send_receivers number", [&] { return vorl_get_send_receivers(h, nullptr, table); }},
        {"get_send_receivers table", [&] { return vorl_get_send_receivers(h, &number, nullptr); }},
        {"get_recv_network_status", [&] { return vorl_get_recv_network_status(h, nullptr); }},
        {"get_statis", [&] { return vorl_get_statis(h, nullptr); }},
        {"get_epid rtp", [&] { return vorl_get_epid(h, nullptr, &epid); }},
        {"get_epid rtcp", [&] { return vorl_get_epid(h, &epid, nullptr); }},
        {"get_remote_avsync_id id", [&] { return vorl_get_remote_avsync_id(h, nullptr, &len); }},
        {"get_remote_avsync_id len", [&] { return vorl_get_remote_avsync_id(h, id, nullptr); }},
        {"get_remote_avsync_id zero", [&] { s32 n = 0; return vorl_get_remote_avsync_id(h, id, &n); }},
        {"get_remote_avsync_id negative", [&] { s32 n = -4; return vorl_get_remote_avsync_id(h, id, &n); }},
        {"set_sync_param", [&] { return vorl_set_sync_param(h, nullptr); }},
        {"get_vbr_status", [&] { return vorl_get_vbr_status(h, nullptr); }},
        {"get_avsync_id null", [&] { return vorl_get_avsync_id(nullptr, 8); }},
        {"get_avsync_id zero", [&] { return vorl_get_avsync_id(id, 0); }},
        {"get_avsync_id negative", [&] { return vorl_get_avsync_id(id, -5); }},
    };
    // The buffer is filled with 0x5A before any case runs, so the check after the loop catches a
    // write from any of the length cases.
    memset(id, 0x5A, sizeof(id));
    for (const auto& c : cases) {
        // A snapshot of every layer's call counters. If the counts are equal after the call, the
        // refusal happened in the front and no layer was called.
        Counts before = AllCounts();
        EXPECT_EQ(c.second(), VORL_EPARAM) << c.first;
        EXPECT_EQ(AllCounts(), before) << c.first;
    }
    // Nothing was written before the array either (a negative length is no capacity).
    for (char b : id) EXPECT_EQ(b, 0x5A);
}

// Each setter's value is read back from the layer it should have reached: the adapter, a stage, or
// a packetizer.
TEST_F(RateApi, FrontsHandTheirArgumentsToTheLayer) {
    VORL_HANDLE h = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    EntryRef entry(h);
    coretest::StageState* recv_stage = StageOf(entry->recv.media_parse);
    coretest::PacketizerState* send_p = PacketizerOf(entry->send.packetizer);
    coretest::PacketizerState* recv_p = PacketizerOf(entry->recv.packetizer);

    vorl_bw_cfg_t bw{600000, 1200000, 1800000};
    ASSERT_EQ(vorl_set_send_bandwidth(h, &bw), VORL_OK);
    vorl_bw_cfg_t got{};
    ASSERT_EQ(vorl_get_send_bandwidth(h, &got), VORL_OK);
    EXPECT_EQ(got.bw, 600000u);
    EXPECT_EQ(got.max_bw, 1200000u);
    EXPECT_EQ(got.max_burst_bw, 1800000u);
    // The first value becomes the warning delay and the second the maximum delay. Both are read
    // straight from the adapter of the send data channel.
    ASSERT_EQ(vorl_set_send_maxdelay(h, 250, 1700), VORL_OK);
    vorl_delay_cfg_t delay{};
    ASSERT_EQ(nadp_get_aqos_delay(entry->send.data_net->adapter, &delay), VORL_OK);
    EXPECT_EQ(delay.warn_delay, 250u);
    EXPECT_EQ(delay.max_delay, 1700u);

    // The bitrate is kept in the send stage's options. The postprocess flag below goes to the
    // receive stage's options.
    ASSERT_EQ(vorl_set_send_media_bitrate(h, 900000), VORL_OK);
    EXPECT_EQ(entry->send.media_parse->options.media_bitrate, 900000u);
    ASSERT_EQ(vorl_set_antijit_ver(h, 3), VORL_OK);
    EXPECT_EQ(recv_stage->antijit_ver, 3u);
    // The three values are stored in the order given, in maxdelay[0] to maxdelay[2].
    ASSERT_EQ(vorl_set_recv_maxdelay(h, 0, 200, 800), VORL_OK);
    EXPECT_EQ(recv_stage->maxdelay[0], 0u);
    EXPECT_EQ(recv_stage->maxdelay[1], 200u);
    EXPECT_EQ(recv_stage->maxdelay[2], 800u);
    // Counting the stage's calls here shows that the identical repeat below is handled without the
    // stage.
    int maxdelay_calls = MediaScript().calls[coretest::kSetRecvMaxdelay].load();
    ASSERT_EQ(vorl_set_recv_maxdelay(h, 0, 200, 800), VORL_OK);  // unchanged: the stage is not asked
    EXPECT_EQ(MediaScript().calls[coretest::kSetRecvMaxdelay].load(), maxdelay_calls);
    ASSERT_EQ(vorl_set_recv_postprocess_flag(h, 6), VORL_OK);
    EXPECT_EQ(entry->recv.media_parse->options.postprocess_flag, 6u);

    // Enabling receive crypt gives only the receive packetizer a decryptor; the send packetizer's
    // sec_dec stays null.
    ASSERT_EQ(vorl_enable_recv_crypt(h, TRUE, CryptCfg()), VORL_OK);
    EXPECT_NE(entry->recv.packetizer->sec_dec, nullptr);
    EXPECT_EQ(entry->send.packetizer->sec_dec, nullptr);
    EXPECT_EQ(vorl_enable_recv_crypt(h, FALSE, nullptr), VORL_OK);  // disabling needs no configuration
    EXPECT_EQ(entry->recv.packetizer->sec_dec, nullptr);
    BOOL32 on = TRUE;
    // Once receive crypt is disabled, reading its configuration fails with VORL_ENOTINITED but
    // still writes FALSE to the enable flag.
    ASSERT_EQ(vorl_get_recv_crypt_cfg(h, &on, CryptCfg()), VORL_ENOTINITED);
    EXPECT_FALSE(on);

    // The simulated error status is stored in the receive packetizer's configs.
    ASSERT_EQ(vorl_set_simulate_recv_fec_error_status(h, 1), VORL_OK);
    EXPECT_EQ(entry->recv.packetizer->configs.simulate_error, 1u);
    ASSERT_EQ(vorl_enable_recv_fec(h, TRUE), VORL_OK);
    vorl_recv_fec_status_t recv_fec{};
    // The FEC state is the one the receive packetizer reports: started after the enable above,
    // with a decode delay of 120.
    ASSERT_EQ(vorl_get_recv_fec_state(h, &recv_fec), VORL_OK);
    EXPECT_EQ(recv_fec.is_started, TRUE);
    EXPECT_EQ(recv_fec.max_decode_delay, 120u);

    ASSERT_EQ(vorl_set_rtcp_status(h, RTCP_NONCOMPOUND), VORL_OK);  // the send packetizer first
    EXPECT_EQ(send_p->rtcp_status, RTCP_NONCOMPOUND);
    // On an instance with both halves, the receive packetizer's status is left as it was.
    EXPECT_NE(recv_p->rtcp_status, RTCP_NONCOMPOUND);
    // On a receive-only instance, the same call reaches the receive packetizer and sets both its
    // state and its configs.
    VORL_HANDLE receiver = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    ASSERT_EQ(vorl_set_rtcp_status(receiver, RTCP_OFF), VORL_OK);
    EntryRef receiver_entry(receiver);
    EXPECT_EQ(PacketizerOf(receiver_entry->recv.packetizer)->rtcp_status, RTCP_OFF);
    EXPECT_EQ(receiver_entry->recv.packetizer->configs.rtcp_status, RTCP_OFF);

    // The remote payload type is stored in the send packetizer's configs.
    ASSERT_EQ(vorl_set_send_remote_pt(h, 100), VORL_OK);
    EXPECT_EQ(entry->send.packetizer->configs.send_remote_pt, 100u);

    // The record is set on the receive packetizer. The getter hands back its fields as they are,
    // for example fraction_lost 9, rtt 120 and jb_ms 300.
    recv_p->network = vorl_network_status_t{9, 120, 15, 4000, 300, 2};
    vorl_network_status_t status{};
    ASSERT_EQ(vorl_get_recv_network_status(h, &status), VORL_OK);
    EXPECT_EQ(status.fraction_lost, 9);
    EXPECT_EQ(status.rtt, 120u);
    EXPECT_EQ(status.jb_ms, 300u);
    // A failure from the packetizer is returned unchanged.
    PacketizerScript().result[coretest::kGetRecvNetworkStatus] = VORL_ENOTINITED;
    EXPECT_EQ(vorl_get_recv_network_status(h, &status), VORL_ENOTINITED);

    // The epids are written straight into the entry, with its writer lock held.
    coretest::WithWriterLock(entry.get(), [&] {
        entry->rtp_epid = 0x1122334455667788ull;
        entry->rtcp_epid = 42;
    });
    u64 rtp = 0, rtcp = 0;
    ASSERT_EQ(vorl_get_epid(h, &rtp, &rtcp), VORL_OK);
    EXPECT_EQ(rtp, 0x1122334455667788ull);
    EXPECT_EQ(rtcp, 42u);
    // set_epid returns VORL_OK on a valid handle too, yet the stored rtcp epid is still 42
    // afterwards.
    ASSERT_EQ(vorl_set_epid(h, 1, 2), VORL_OK);
    ASSERT_EQ(vorl_get_epid(h, &rtp, &rtcp), VORL_OK);
    EXPECT_EQ(rtcp, 42u);

    // The remote id has 20 characters. On success, len is set to the number of characters written,
    // so the string built from id and len matches the whole id.
    recv_p->remote_avsync_id = "1a2b3c4dAABBCCDDEEFF";
    char id[32] = {};
    s32 len = sizeof(id);
    ASSERT_EQ(vorl_get_remote_avsync_id(h, id, &len), VORL_OK);
    EXPECT_EQ(std::string(id, static_cast<size_t>(len)), "1a2b3c4dAABBCCDDEEFF");
    // When the packetizer answers VORL_ENOTINITED or VORL_ENOTEXIST, the front returns that answer
    // as it is.
    for (s32 none : {VORL_ENOTINITED, VORL_ENOTEXIST}) {
        recv_p->remote_avsync_result = none;
        len = sizeof(id);
        EXPECT_EQ(vorl_get_remote_avsync_id(h, id, &len), none);
    }
}

// set_send_fec returns VORL_OK in every case. It calls the packetizer only when the anti-drop rate
// and the overhead are both nonzero.
TEST_F(RateApi, SendFecRequestsAndStates) {
    VORL_HANDLE h = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    EntryRef entry(h);
    coretest::PacketizerState* p = PacketizerOf(entry->send.packetizer);
    struct Case {
        s32 anti_drop_rate;
        s32 max_bandwidth_overhead;
        bool reaches;
    };
    // A zero rate, a zero overhead, and then both nonzero. Only the third case is counted as a
    // call.
    for (Case c : {Case{0, 30, false}, Case{10, 0, false}, Case{10, 30, true}}) {
        vorl_alfec_param_t param{FALSE, c.anti_drop_rate, c.max_bandwidth_overhead, 3, 150, 1};
        int before = PacketizerScript().calls[coretest::kSetSendFec].load();
        EXPECT_EQ(vorl_set_send_fec(h, &param), VORL_OK) << c.anti_drop_rate << "/" << c.max_bandwidth_overhead;
        EXPECT_EQ(PacketizerScript().calls[coretest::kSetSendFec].load(), before + (c.reaches ? 1 : 0));
    }
    // The packetizer keeps the last parameter it was given: burst length 3 and delay 150 from the
    // third case.
    EXPECT_EQ(p->fec.anti_burst_lost_length, 3);
    EXPECT_EQ(p->fec.max_delay, 150);
    // Once the packetizer is scripted to fail, its failure becomes the result of the front.
    PacketizerScript().result[coretest::kSetSendFec] = VORL_ENOTSUPP;
    vorl_alfec_param_t param{FALSE, 10, 30, 0, 0, 0};
    EXPECT_EQ(vorl_set_send_fec(h, &param), VORL_ENOTSUPP);

    EXPECT_FALSE(vorl_is_send_fec_enabled(h));
    ASSERT_EQ(vorl_enable_send_fec(h, TRUE), VORL_OK);
    EXPECT_TRUE(vorl_is_send_fec_enabled(h));
    EXPECT_TRUE(p->send_fec);

    // No room asked for: the packetizer is not asked and the record stays as it was.
    vorl_send_receiver_fec_status_t table[3] = {};
    vorl_send_fec_status_t state{0, table, 77};
    int before = PacketizerScript().calls[coretest::kGetSendFecState].load();
    ASSERT_EQ(vorl_get_send_fec_state(h, &state), VORL_OK);
    EXPECT_EQ(state.is_started, 77);
    EXPECT_EQ(PacketizerScript().calls[coretest::kGetSendFecState].load(), before);
    // With room for three receivers, the packetizer fills two entries and the count written back
    // is 2. The second entry's ssrc is 1001.
    state.receiver_nums = 3;
    ASSERT_EQ(vorl_get_send_fec_state(h, &state), VORL_OK);
    EXPECT_EQ(state.receiver_nums, 2u);
    EXPECT_EQ(state.is_started, TRUE);
    EXPECT_EQ(table[1].ssrc, 1001u);
}

// Three receivers are set on the send packetizer. A table of four takes all three, and the count
// becomes 3.
TEST_F(RateApi, SendReceiversAreCountedAndNoneOnFailure) {
    VORL_HANDLE h = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    EntryRef entry(h);
    PacketizerOf(entry->send.packetizer)->receivers = {{11, 1, 0, TRUE, 30}, {12, 2, 25, TRUE, 40}, {13, 4, 0, FALSE, 0}};
    vorl_send_receiver_t table[4] = {};
    u32 number = 4;
    ASSERT_EQ(vorl_get_send_receivers(h, &number, table), VORL_OK);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(table[1].ssrc, 12u);
    EXPECT_EQ(table[1].fraction_lost, 25);
    number = 2;  // too small a table gives no receivers at all
    EXPECT_EQ(vorl_get_send_receivers(h, &number, table), VORL_ESMALLBUF);
    EXPECT_EQ(number, 0u);
    // When the packetizer fails, its error is returned and the count is set to 0, so the caller
    // never reads stale entries.
    for (s32 failure : {VORL_ENOTINITED, VORL_ENOTSUPP}) {
        PacketizerScript().result[coretest::kGetSendReceivers] = failure;
        number = 4;
        EXPECT_EQ(vorl_get_send_receivers(h, &number, table), failure);
        EXPECT_EQ(number, 0u);
    }
}

// A global counter, because the callback is a plain function pointer and cannot capture anything.
int g_keyframe_calls = 0;
// The callback checks that the context pointer given when it was stored comes back unchanged; the
// test stores a pointer to 5.
void KeyframeCallback(void* context) {
    ++g_keyframe_calls;
    EXPECT_EQ(*static_cast<int*>(context), 5);
}

// The first request goes out. The second one, within the limit, returns VORL_ERATELIMIT without
// reaching the packetizer. Both are counted in kf_req_cnt, which reaches 2, and the refused one is
// also counted in kf_req_ratelimit_cnt, which reaches 1.
TEST_F(RateApi, KeyframeRequestsAreRateLimited) {
    VORL_HANDLE h = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    EntryRef entry(h);
    vorl_packetizer_t* p = entry->recv.packetizer;
    ASSERT_EQ(vorl_request_keyframe(h), VORL_OK);
    EXPECT_EQ(vorl_request_keyframe(h), VORL_ERATELIMIT);
    EXPECT_EQ(PacketizerScript().calls[coretest::kRequestKeyframe].load(), 1);
    EXPECT_EQ(p->configs.kf_req_cnt, 2u);
    EXPECT_EQ(p->configs.kf_req_ratelimit_cnt, 1u);
    // Once the limit lies behind the last request, the next one goes out.
    p->configs.keyframe_request_peroid_ms -= g_kf_req_ratelimit_ms + 1;
    // The line above moves the stored request time back by g_kf_req_ratelimit_ms plus 1 ms, so the
    // last request now lies outside the limit.
    EXPECT_EQ(vorl_request_keyframe(h), VORL_OK);
    EXPECT_EQ(PacketizerScript().calls[coretest::kRequestKeyframe].load(), 2);
    // A request the remote did not take leaves the limit where it was.
    p->configs.keyframe_request_peroid_ms -= g_kf_req_ratelimit_ms + 1;
    PacketizerScript().result[coretest::kRequestKeyframe] = VORL_EUNDEF;
    // The failed request does not move the stored time forward, so the retry right after it is not
    // rate-limited and returns VORL_OK.
    EXPECT_EQ(vorl_request_keyframe(h), VORL_EUNDEF);
    PacketizerScript().result[coretest::kRequestKeyframe] = VORL_OK;
    EXPECT_EQ(vorl_request_keyframe(h), VORL_OK);
    // Resetting the receive half sets the request count back to 0.
    EXPECT_EQ(vorl_reset_recv(h), VORL_OK);
    EXPECT_EQ(p->configs.kf_req_cnt, 0u);
}

TEST_F(RateApi, KeyframeRequestCallbackIsStoredAndRespondedTo) {
    VORL_HANDLE h = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    EntryRef entry(h);
    int context = 5;
    g_keyframe_calls = 0;
    EXPECT_EQ(vorl_respond_keyframe_request(h), VORL_OK);  // none stored yet
    EXPECT_EQ(g_keyframe_calls, 0);
    ASSERT_EQ(vorl_set_keyframe_request_cb(h, KeyframeCallback, &context), VORL_OK);
    // Storing the same callback and context again returns VORL_OK without telling the packetizer.
    ASSERT_EQ(vorl_set_keyframe_request_cb(h, KeyframeCallback, &context), VORL_OK);
    EXPECT_EQ(PacketizerScript().calls[coretest::kSetKeyframeRequestCb].load(), 1);  // the same again: not told
    EXPECT_EQ(PacketizerOf(entry->send.packetizer)->kf_cb, KeyframeCallback);
    // Responding calls the stored callback exactly once with its context. Before any callback was
    // stored, responding returned VORL_OK and called nothing.
    ASSERT_EQ(vorl_respond_keyframe_request(h), VORL_OK);
    EXPECT_EQ(g_keyframe_calls, 1);
}

// Any field that the statistics getter does not write keeps this pattern.
constexpr u32 kUntouched = 0xA5A5A5A5;

// The record is filled one 32-bit word at a time across its whole size, so every field starts as
// kUntouched.
vorl_statistic_t Filled() {
    vorl_statistic_t st;
    u32* fields = reinterpret_cast<u32*>(&st);
    for (size_t i = 0; i < sizeof(st) / sizeof(u32); ++i) fields[i] = kUntouched;
    return st;
}

// Worked example: 100 packets plus 4 drops minus 1 stage error gives recv_rtx_packets 103.
// recv_fec_pacets comes from recv_fec_rebuilt (5), and recv_frames from the stage's frame count
// (7).
TEST_F(RateApi, StatisticsOfAReceiver) {
    VORL_HANDLE h = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    EntryRef entry(h);
    coretest::WithWriterLock(entry.get(), [&] {
        entry->recv.packetizer->statis.recv_data.packets = 100;
        entry->recv.packetizer->statis.recv_data.errors = 4;
        entry->recv.media_parse->statis.recv_pkts.errors = 1;
        entry->recv.media_parse->statis.recv_frames.packets = 7;
        entry->recv.packetizer->statis.recv_fec_rebuilt = 5;
    });
    vorl_statistic_t st = Filled();
    ASSERT_EQ(vorl_get_statis(h, &st), VORL_OK);
    EXPECT_EQ(st.recv_packets, 100u);
    EXPECT_EQ(st.recv_fec_pacets, 5u);
    EXPECT_EQ(st.recv_packet_drops, 4u);
    EXPECT_EQ(st.recv_rtx_packets, 103u);
    EXPECT_EQ(st.recv_frames, 7u);
    // These send and receive fields are never written for a receiver, so each still holds
    // kUntouched.
    for (u32 field : {st.send_frames, st.send_frame_errors, st.sync_send_frames, st.sync_send_frame_errors,
                      st.send_packets, st.send_drops, st.recv_frame_drops, st.recv_packets_expect,
                      st.recv_packets_redundancy, st.recv_duplicate_packets})
        EXPECT_EQ(field, kUntouched);
    // More packet errors than drops: never fewer than the packets received.
    coretest::WithWriterLock(entry.get(), [&] { entry->recv.media_parse->statis.recv_pkts.errors = 9; });
    ASSERT_EQ(vorl_get_statis(h, &st), VORL_OK);
    // 100 packets plus 4 drops minus 9 errors is 95, which is less than 100, so the field is
    // raised to the 100 packets received.
    EXPECT_EQ(st.recv_rtx_packets, 100u);
    // More packet errors than packets and drops together (a rebuild zeroed the packetizer's
    // counts a moment before the stage's): no wrap below 0.
    struct Case {
        u64 packets;
        u32 drops, errors, rtx;
    };
    // Worked examples: 0+0-4 and 3+1-10 would go below zero and report 0 and 3, the packet counts.
    // 0xFFFFFFFF+5-1 passes 32 bits and reports 0xFFFFFFFF.
    for (const Case& c : {Case{0, 0, 4, 0}, Case{3, 1, 10, 3}, Case{0xFFFFFFFFull, 5, 1, 0xFFFFFFFFu}}) {
        coretest::WithWriterLock(entry.get(), [&] {
            entry->recv.packetizer->statis.recv_data.packets = c.packets;
            entry->recv.packetizer->statis.recv_data.errors = c.drops;
            entry->recv.media_parse->statis.recv_pkts.errors = c.errors;
        });
        ASSERT_EQ(vorl_get_statis(h, &st), VORL_OK);
        EXPECT_EQ(st.recv_rtx_packets, c.rtx) << c.packets << " " << c.drops << " " << c.errors;
    }
}

// The instance has both halves. The receive packetizer gets a count of 99 so the test can show the
// sender record reports none of it.
TEST_F(RateApi, StatisticsOfASender) {
    VORL_HANDLE h = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    EntryRef entry(h);
    coretest::WithWriterLock(entry.get(), [&] {
        vorl_media_statis_t* m = &entry->send.media_parse->statis;
        m->send_frames.packets = 0x100000005ull;  // the low 32 bits are reported
        m->send_frames.errors = 1;
        m->sync_send_frames.packets = 3;
        m->sync_send_frames.errors = 2;
        vorl_nadp_t* adapter = entry->send.data_net->adapter;
        adapter->statistic.send.packets = 40;
        adapter->statistic.send.errors = 3;
        adapter->statistic.app_send.packets = 2;
        adapter->statistic.app_send.errors = 1;
        entry->recv.packetizer->statis.recv_data.packets = 99;
    });
    vorl_statistic_t st = Filled();
    ASSERT_EQ(vorl_get_statis(h, &st), VORL_OK);
    // send_frames keeps the low 32 bits of 0x100000005, which is 5.
    EXPECT_EQ(st.send_frames, 5u);
    EXPECT_EQ(st.send_frame_errors, 1u);
    EXPECT_EQ(st.sync_send_frames, 3u);
    EXPECT_EQ(st.sync_send_frame_errors, 2u);
    // Adapter counts are added together: 40 sent plus 2 app sends is 42 packets, and 3 plus 1
    // errors is 4 drops.
    EXPECT_EQ(st.send_packets, 42u);
    EXPECT_EQ(st.send_drops, 4u);
    EXPECT_EQ(st.recv_packets, kUntouched);  // a sender reports no receive fields
    EXPECT_EQ(st.recv_frames, kUntouched);
}

// On an unbound instance set_tos returns VORL_OK but get_tos returns VORL_ENOTINITED. With the
// channels of a ChainRig bound, the value is read back and is also set on every channel's
// transport options, from SEND_DATA_CHANNEL through RECV_FB_CHANNEL.
TEST_F(RateApi, TypeOfServiceOfABoundChannel) {
    coretest::ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
    ASSERT_EQ(vorl_set_tos(rig.handle(), 0x88), VORL_OK);
    u8 tos = 0;
    ASSERT_EQ(vorl_get_tos(rig.handle(), &tos), VORL_OK);
    EXPECT_EQ(tos, 0x88);
    for (s32 id = SEND_DATA_CHANNEL; id <= RECV_FB_CHANNEL; ++id)
        EXPECT_EQ(entry_netchannel(rig.entry(), id)->transport->option.tos, 0x88) << id;
}

}  // namespace
