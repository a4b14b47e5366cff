// The exported stream-parameter functions: their results on instances with only a send
// or only a receive half (and that a missing half is never served by the other one),
// what each front hands its layer, results passed through, the sync-type rule for send
// source ids, the payload-type records, null out-pointers, and the callbacks.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::EntryRef;
using coretest::MediaScript;
using coretest::Op;
using coretest::PacketizerScript;
using coretest::PacketizerOf;
using coretest::StageOf;

// Wraps the shared crypt configuration so rows and tests can pass a non-null configuration both as
// the input of enable_send_crypt and as the output buffer of get_send_crypt_cfg.
vorl_crypt_channel_cfg_t* CryptCfg() { return coretest::AnyCryptCfg(); }

// Do-nothing callbacks; only their addresses matter, since the tests compare them with what the
// packetizer record and the entry stored.
void BweCallback(void*, TVorlBweCBEvt, TVorlBweCbEvtParam) {}
s32 FrameCallback(vorl_frame_t*, void*) { return VORL_OK; }
s32 PacketCallback(void*, void*, s32*) { return VORL_OK; }

using coretest::AllCounts;
using coretest::Counts;

// Fixture with no members of its own; the tests make their instances with the inherited Create.
class StreamApi : public coretest::InstanceTest {};

// Each row holds a name, a call, the result expected on the send-only instance and the result
// expected on the receive-only one, in that order. For example, get_send_bitstream_ver gives
// VORL_OK on the sender and VORL_EPARAM on the receiver, so a missing half is refused rather than
// served by the other. Rows with VORL_OK in both columns (receive ptype, latency, aqos, callbacks)
// are accepted by either kind of instance.
std::vector<coretest::HalfRow> Rows() {
    // Static, so the captureless lambdas can use it and it is still alive when the rows are run
    // after Rows has returned; the bwe record below is static for the same reasons.
    static char id[4] = {1, 2, 3, 4};
    static vorl_bwe_cfg_t bwe{};
    // get_recv_state is the only row whose sender result is VORL_ENOTSUPP rather than VORL_EPARAM.
    return {
        {"get_send_bitstream_ver", [](VORL_HANDLE h) { u32 v = 7; return vorl_get_send_bitstream_ver(h, &v); }, VORL_OK, VORL_EPARAM},
        {"get_recv_bitstream_ver", [](VORL_HANDLE h) { u32 v = 7; return vorl_get_recv_bitstream_ver(h, &v); }, VORL_EPARAM, VORL_OK},
        {"set_send_bitstream_ver", [](VORL_HANDLE h) { return vorl_set_send_bitstream_ver(h, 3); }, VORL_OK, VORL_EPARAM},
        {"set_recv_bitstream_ver", [](VORL_HANDLE h) { return vorl_set_recv_bitstream_ver(h, 3); }, VORL_EPARAM, VORL_OK},
        {"get_send_sourceid", [](VORL_HANDLE h) { char b[8]; s32 n = 8; return vorl_get_send_sourceid(h, b, &n); }, VORL_OK, VORL_EPARAM},
        {"get_recv_sourceid", [](VORL_HANDLE h) { char b[8]; s32 n = 8; return vorl_get_recv_sourceid(h, b, &n); }, VORL_EPARAM, VORL_OK},
        {"get_recv_remote_sourceid", [](VORL_HANDLE h) { char b[8]; s32 n = 8; return vorl_get_recv_remote_sourceid(h, b, &n); }, VORL_EPARAM, VORL_OK},
        {"set_send_sourceid", [](VORL_HANDLE h) { return vorl_set_send_sourceid(h, id, 4); }, VORL_OK, VORL_EPARAM},
        {"set_send_rtx_sourceid", [](VORL_HANDLE h) { return vorl_set_send_rtx_sourceid(h, id, 4); }, VORL_OK, VORL_EPARAM},
        {"set_recv_sourceid", [](VORL_HANDLE h) { return vorl_set_recv_sourceid(h, id, 4); }, VORL_EPARAM, VORL_OK},
        {"set_recv_rtx_sourceid", [](VORL_HANDLE h) { return vorl_set_recv_rtx_sourceid(h, id, 4); }, VORL_EPARAM, VORL_OK},
        {"set_send_ptype", [](VORL_HANDLE h) { return vorl_set_send_ptype(h, 96, 13, 0); }, VORL_OK, VORL_EPARAM},
        {"get_send_ptype", [](VORL_HANDLE h) { u32 p, n; return vorl_get_send_ptype(h, &p, &n); }, VORL_OK, VORL_EPARAM},
        {"set_recv_ptype", [](VORL_HANDLE h) { return vorl_set_recv_ptype(h, 96, 13); }, VORL_OK, VORL_OK},
        {"get_recv_ptype", [](VORL_HANDLE h) { u32 r, m; return vorl_get_recv_ptype(h, &r, &m); }, VORL_EPARAM, VORL_OK},
        {"set_send_nack", [](VORL_HANDLE h) { return vorl_set_send_nack(h, FALSE); }, VORL_OK, VORL_EPARAM},
        {"set_recv_nack", [](VORL_HANDLE h) { return vorl_set_recv_nack(h, FALSE); }, VORL_EPARAM, VORL_OK},
        {"set_send_red", [](VORL_HANDLE h) { return vorl_set_send_red(h, TRUE, 121); }, VORL_OK, VORL_EPARAM},
        {"set_send_red_count", [](VORL_HANDLE h) { return vorl_set_send_red_count(h, 3); }, VORL_OK, VORL_EPARAM},
        {"set_send_mtu", [](VORL_HANDLE h) { return vorl_set_send_mtu(h, 1200); }, VORL_OK, VORL_EPARAM},
        {"set_expect_latency", [](VORL_HANDLE h) { return vorl_set_expect_latency(h, 200); }, VORL_OK, VORL_OK},
        {"get_current_latency", [](VORL_HANDLE h) { u32 l; return vorl_get_current_latency(h, &l); }, VORL_OK, VORL_OK},
        {"set_send_bwe", [](VORL_HANDLE h) { return vorl_set_send_bwe(h, TRUE, &bwe); }, VORL_OK, VORL_EPARAM},
        {"set_send_bwe_bitrate", [](VORL_HANDLE h) { return vorl_set_send_bwe_bitrate(h, 800000); }, VORL_OK, VORL_EPARAM},
        {"get_send_bwe_status", [](VORL_HANDLE h) { u32 n = 2; vorl_bwe_receiver_t t[2]; return vorl_get_send_bwe_status(h, &n, t); }, VORL_OK, VORL_EPARAM},
        {"set_recv_bwe", [](VORL_HANDLE h) { return vorl_set_recv_bwe(h, TRUE); }, VORL_EPARAM, VORL_OK},
        {"enable_send_crypt", [](VORL_HANDLE h) { return vorl_enable_send_crypt(h, TRUE, CryptCfg()); }, VORL_OK, VORL_EPARAM},
        {"get_send_crypt_cfg", [](VORL_HANDLE h) { BOOL32 e; return vorl_get_send_crypt_cfg(h, &e, CryptCfg()); }, VORL_OK, VORL_EPARAM},
        {"get_recv_state", [](VORL_HANDLE h) { BOOL32 s; return vorl_get_recv_state(h, &s); }, VORL_ENOTSUPP, VORL_OK},
        {"skip_aqos", [](VORL_HANDLE h) { return vorl_skip_aqos(h, TRUE); }, VORL_OK, VORL_OK},
        {"set_recv_frame_cb", [](VORL_HANDLE h) { return vorl_set_recv_frame_cb(h, FrameCallback, nullptr); }, VORL_OK, VORL_OK},
        {"set_recv_packet_cb", [](VORL_HANDLE h) { return vorl_set_recv_packet_cb(h, PacketCallback, nullptr); }, VORL_OK, VORL_OK},
    };
}

TEST_F(StreamApi, ResultsOfASendOnlyAndAReceiveOnlyInstance) {
    VORL_HANDLE sender = Create(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    VORL_HANDLE receiver = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    // Runs every row's call on both instances and checks each result against the row's two
    // columns.
    coretest::ExpectResultsPerHalf(Rows(), sender, receiver);
    // The receive-only instance has no send data adapter to switch.
    EntryRef entry(receiver);
    // The receive-only entry still has a send data-net record that can be dereferenced; only its
    // adapter is empty.
    EXPECT_EQ(entry->send.data_net->adapter, nullptr);
}

// Uses an instance with both halves so one test can check that each front reaches the right half's
// layer and leaves the other half alone.
TEST_F(StreamApi, FrontsHandTheirArgumentsToTheLayer) {
    VORL_HANDLE handle = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    EntryRef entry(handle);
    // StageOf and PacketizerOf expose the state the scripted layers recorded, which is what the
    // expectations below read.
    coretest::StageState* send_stage = StageOf(entry->send.media_parse);
    coretest::StageState* recv_stage = StageOf(entry->recv.media_parse);
    coretest::PacketizerState* send_p = PacketizerOf(entry->send.packetizer);
    coretest::PacketizerState* recv_p = PacketizerOf(entry->recv.packetizer);

    // given is the MTU passed to the front; handed is what the send stage must receive.
    struct MtuCase {
        u16 given;
        u16 handed;
    };
    // Values above 1460 are capped: 1500 and 0xFFFF both reach the stage as 1460, while 576 and
    // 1460 pass unchanged.
    for (MtuCase c : {MtuCase{1500, 1460}, MtuCase{576, 576}, MtuCase{1460, 1460}, MtuCase{0xFFFF, 1460}}) {
        ASSERT_EQ(vorl_set_send_mtu(handle, c.given), VORL_OK);
        EXPECT_EQ(send_stage->mtu, c.handed) << c.given;
    }
    // The redundancy flag and its payload type 121 reach the send stage together.
    ASSERT_EQ(vorl_set_send_red(handle, TRUE, 121), VORL_OK);
    EXPECT_TRUE(send_stage->red);
    EXPECT_EQ(send_stage->red_ptype, 121u);
    ASSERT_EQ(vorl_set_send_red_count(handle, 3), VORL_OK);
    EXPECT_EQ(send_stage->red_count, 3u);
    // Switching NACK off on the send half leaves the receive stage's NACK on, so the two halves
    // keep separate flags.
    ASSERT_EQ(vorl_set_send_nack(handle, FALSE), VORL_OK);
    EXPECT_FALSE(send_stage->nack);
    EXPECT_TRUE(recv_stage->nack);
    ASSERT_EQ(vorl_set_recv_nack(handle, FALSE), VORL_OK);
    EXPECT_FALSE(recv_stage->nack);

    char ssrc[4] = {1, 2, 3, 4};
    char rtx[4] = {5, 6, 7, 8};
    // The send source id reaches only the send packetizer; the receive packetizer's id stays
    // empty.
    ASSERT_EQ(vorl_set_send_sourceid(handle, ssrc, 4), VORL_OK);
    EXPECT_EQ(send_p->sourceid, std::string(ssrc, 4));
    EXPECT_EQ(recv_p->sourceid, "");
    // The retransmission id is handed on with its length 4 and a retransmission payload type of 0.
    ASSERT_EQ(vorl_set_send_rtx_sourceid(handle, rtx, 4), VORL_OK);
    EXPECT_EQ(send_p->rtx_ssrc, std::string(rtx, 4));
    EXPECT_EQ(send_p->rtx_len, 4);
    EXPECT_EQ(send_p->rtx_ptype, 0u);
    ASSERT_EQ(vorl_set_recv_sourceid(handle, rtx, 4), VORL_OK);
    EXPECT_EQ(recv_p->sourceid, std::string(rtx, 4));
    char got[8] = {};
    // The length is in-out: it gives the buffer's room and comes back as the id's length, so it is
    // reset to 8 before the second call.
    s32 len = sizeof(got);
    ASSERT_EQ(vorl_get_send_sourceid(handle, got, &len), VORL_OK);
    EXPECT_EQ(std::string(got, static_cast<size_t>(len)), std::string(ssrc, 4));
    len = sizeof(got);
    // "peer" is the remote id the scripted receive packetizer reports.
    ASSERT_EQ(vorl_get_recv_remote_sourceid(handle, got, &len), VORL_OK);
    EXPECT_EQ(std::string(got, static_cast<size_t>(len)), "peer");

    // One call spreads ptype 96, nc type 13 and pacms 20 over the send stage, its options, the
    // send packetizer and the entry's own send.ptype record.
    ASSERT_EQ(vorl_set_send_ptype(handle, 96, 13, 20), VORL_OK);
    EXPECT_EQ(send_stage->ptype, 96u);
    EXPECT_EQ(send_stage->nc_ptype, 13u);
    EXPECT_EQ(send_stage->pacms, 20);
    EXPECT_EQ(entry->send.media_parse->options.media_type, 96u);
    EXPECT_EQ(send_p->send_ptype, 96u);
    EXPECT_EQ(send_p->send_nc_ptype, 13u);
    EXPECT_EQ(entry->send.ptype, 96u);
    u32 ptype = 0, nc_ptype = 0;
    // Reading back gives the values just set: 96 and 13.
    ASSERT_EQ(vorl_get_send_ptype(handle, &ptype, &nc_ptype), VORL_OK);
    EXPECT_EQ(ptype, 96u);
    EXPECT_EQ(nc_ptype, 13u);

    int context = 0;
    vorl_bwe_cfg_t bwe{};
    // The fields are, in order, max, min and start bitrate, type, context and callback, as the
    // expectations below show.
    bwe.send = {2000000, 100000, 500000, 3, &context, BweCallback};
    // The bitrate is set before the BWE request so the checks below can show the packetizer's
    // record keeps it.
    ASSERT_EQ(vorl_set_send_bwe_bitrate(handle, 800000), VORL_OK);
    EXPECT_EQ(send_p->bwe_bitrate, 800000u);
    ASSERT_EQ(vorl_set_send_bwe(handle, TRUE, &bwe), VORL_OK);
    EXPECT_TRUE(send_p->bwe.send);
    EXPECT_TRUE(send_p->bwe.enable);
    EXPECT_EQ(send_p->bwe.cfg.sender.max_bps, 2000000u);
    EXPECT_EQ(send_p->bwe.cfg.sender.min_bps, 100000u);
    EXPECT_EQ(send_p->bwe.cfg.sender.start_bps, 500000u);
    EXPECT_EQ(send_p->bwe.cfg.sender.codec_bps, 0u);  // the request carries none
    EXPECT_EQ(send_p->bwe.cfg.sender.type, 3);
    EXPECT_EQ(send_p->bwe.cfg.sender.ctx, &context);
    EXPECT_EQ(send_p->bwe.cfg.sender.cb, BweCallback);
    // The packetizer's record keeps the encoder's rate across a new request.
    EXPECT_EQ(entry->send.packetizer->configs.bwe.cfg.sender.codec_bps, 800000u);
    EXPECT_EQ(entry->send.packetizer->configs.bwe.cfg.sender.max_bps, 2000000u);
    // Unlike crypt below, switching BWE off still needs a configuration; a null one is refused.
    EXPECT_EQ(vorl_set_send_bwe(handle, FALSE, nullptr), VORL_EPARAM);
    // A table size of 0 is too small: the call fails with VORL_ESMALLBUF and writes back the 1
    // entry it needs.
    u32 number = 0;
    vorl_bwe_receiver_t table[4] = {};
    EXPECT_EQ(vorl_get_send_bwe_status(handle, &number, table), VORL_ESMALLBUF);
    EXPECT_EQ(number, 1u);
    // With room for 4, the call succeeds and reports the single entry, whose current rate of
    // 640000 comes from the scripted packetizer.
    number = 4;
    ASSERT_EQ(vorl_get_send_bwe_status(handle, &number, table), VORL_OK);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(table[0].cur_br, 640000u);
    // The receive request marks the record as not sending but enabled, with a zeroed receiver
    // configuration.
    ASSERT_EQ(vorl_set_recv_bwe(handle, TRUE), VORL_OK);
    EXPECT_FALSE(recv_p->bwe.send);
    EXPECT_TRUE(recv_p->bwe.enable);
    EXPECT_EQ(recv_p->bwe.cfg.receiver.tmp, 0u);

    ASSERT_EQ(vorl_enable_send_crypt(handle, TRUE, CryptCfg()), VORL_OK);
    // Enabling crypt gives the send packetizer an encryptor; disabling removes it again.
    EXPECT_NE(entry->send.packetizer->sec_enc, nullptr);
    EXPECT_EQ(vorl_enable_send_crypt(handle, TRUE, nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_enable_send_crypt(handle, FALSE, nullptr), VORL_OK);  // disabling needs no configuration
    EXPECT_EQ(entry->send.packetizer->sec_enc, nullptr);
    BOOL32 on = TRUE;
    // With crypt off, the query fails with VORL_ENOTINITED but still writes FALSE to the enable
    // flag, which started as TRUE.
    ASSERT_EQ(vorl_get_send_crypt_cfg(handle, &on, CryptCfg()), VORL_ENOTINITED);
    EXPECT_FALSE(on);

    u32 version = 7;
    EXPECT_EQ(vorl_get_send_bitstream_ver(handle, &version), VORL_OK);
    EXPECT_EQ(version, 7u);
    EXPECT_EQ(vorl_set_expect_latency(handle, 200), VORL_OK);
    u32 latency = 99;
    EXPECT_EQ(vorl_get_current_latency(handle, &latency), VORL_OK);
    // The latency starts at 99, so the 0 shows the front really wrote the policy's answer.
    EXPECT_EQ(latency, 0u);  // the policy reports none
    // No payload type from 0 to 255 counts as a configured pacms type.
    for (int type = 0; type < 256; ++type) EXPECT_FALSE(vorl_is_config_pacms(static_cast<u8>(type))) << type;
}

// Each case makes one layer operation answer VORL_ECONFLICT and checks that the front returns that
// result unchanged.
TEST_F(StreamApi, LayerResultsPassThrough) {
    struct Case {
        const char* name;
        // A reference, so the result set here changes the script the layer stub consults.
        coretest::LayerScript& script;
        Op op;
        std::function<s32(VORL_HANDLE)> call;
    };
    char id[4] = {1, 2, 3, 4};
    const Case cases[] = {
        {"set_send_sourceid", PacketizerScript(), coretest::kSetSourceid, [&](VORL_HANDLE h) { return vorl_set_send_sourceid(h, id, 4); }},
        {"set_recv_rtx_sourceid", PacketizerScript(), coretest::kSetRtx, [&](VORL_HANDLE h) { return vorl_set_recv_rtx_sourceid(h, id, 4); }},
        {"get_recv_sourceid", PacketizerScript(), coretest::kGetSourceid, [](VORL_HANDLE h) { char b[4]; s32 n = 4; return vorl_get_recv_sourceid(h, b, &n); }},
        {"set_send_bwe_bitrate", PacketizerScript(), coretest::kSetSendBweBitrate, [](VORL_HANDLE h) { return vorl_set_send_bwe_bitrate(h, 1); }},
        {"set_recv_bwe", PacketizerScript(), coretest::kEnableRecvBwe, [](VORL_HANDLE h) { return vorl_set_recv_bwe(h, FALSE); }},
        {"set_send_red_count", MediaScript(), coretest::kSetRedCount, [](VORL_HANDLE h) { return vorl_set_send_red_count(h, 1); }},
        {"set_send_mtu", MediaScript(), coretest::kSetSendMtu, [](VORL_HANDLE h) { return vorl_set_send_mtu(h, 1000); }},
    };
    VORL_HANDLE handle = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is reset to VORL_OK after each case so later cases and the calls below see a
        // layer that accepts.
        c.script.result[c.op] = VORL_ECONFLICT;
        EXPECT_EQ(c.call(handle), VORL_ECONFLICT);
        c.script.result[c.op] = VORL_OK;
    }
    // The bitstream version is answered by the front whatever the layer says.
    u32 version = 0;
    EXPECT_EQ(vorl_get_recv_bitstream_ver(handle, &version), VORL_OK);
}

// With sync type SSRCTS, the send fronts log a notice and return VORL_OK without passing the ids
// on.
TEST_F(StreamApi, SyncedSendersKeepTheirSourceIds) {
    VORL_HANDLE handle = Create(VORL_MEDIA_PCMA, VORL_MEDIA_PCMA);
    EntryRef entry(handle);
    // Both packetizer records are set so the receive check below runs under the same sync type.
    entry->send.packetizer->configs.sync_type = VORL_SYNC_TYPE_SSRCTS;
    entry->recv.packetizer->configs.sync_type = VORL_SYNC_TYPE_SSRCTS;
    char id[4] = {9, 9, 9, 9};
    testsupport::ConsoleCapture console;
    EXPECT_EQ(vorl_set_send_sourceid(handle, id, 4), VORL_OK);
    EXPECT_EQ(vorl_set_send_rtx_sourceid(handle, id, 4), VORL_OK);
    EXPECT_NE(console.text().find("there no need set ssrc when sync type is VORL_SYNC_TYPE_SSRCTS"), std::string::npos)
        << console.text();
    EXPECT_NE(console.text().find("there no need set rtx_ssrc when sync type is VORL_SYNC_TYPE_SSRCTS"),
              std::string::npos)
        << console.text();
    // The send packetizer never received the ids: its source id stays empty and its retransmission
    // length stays -1.
    EXPECT_EQ(PacketizerOf(entry->send.packetizer)->sourceid, "");
    EXPECT_EQ(PacketizerOf(entry->send.packetizer)->rtx_len, -1);
    // The receive side has no such rule.
    EXPECT_EQ(vorl_set_recv_sourceid(handle, id, 4), VORL_OK);
    EXPECT_EQ(PacketizerOf(entry->recv.packetizer)->sourceid, std::string(id, 4));
    // Other sync types leave the send ids to the caller.
    entry->send.packetizer->configs.sync_type = VORL_SYNC_TYPE_CNAMENTP;
    EXPECT_EQ(vorl_set_send_sourceid(handle, id, 4), VORL_OK);
    EXPECT_EQ(PacketizerOf(entry->send.packetizer)->sourceid, std::string(id, 4));
}

// Bad source-id arguments must fail with VORL_EPARAM for both halves without any layer call.
TEST_F(StreamApi, SourceIdArgumentsAreCheckedBeforeTheLayer) {
    struct Case {
        const char* name;
        bool null_id;
        s32 len;
    };
    const Case cases[] = {{"null id", true, 4}, {"length 0", false, 0}, {"negative length", false, -1}};
    VORL_HANDLE handle = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    char id[4] = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing all layer call counters before and after shows that no layer was called.
        Counts before = AllCounts();
        char* given = c.null_id ? nullptr : id;
        // A negative length passes the front; the packetizer refuses it for the own id.
        EXPECT_EQ(vorl_set_send_sourceid(handle, given, c.len), VORL_EPARAM);
        EXPECT_EQ(vorl_set_recv_sourceid(handle, given, c.len), VORL_EPARAM);
        EXPECT_EQ(AllCounts(), before);
    }
    // The retransmission id's length is the implementation's to judge.
    int calls = PacketizerScript().calls[coretest::kSetRtx].load();
    EXPECT_EQ(vorl_set_send_rtx_sourceid(handle, id, 0), VORL_EPARAM);
    EXPECT_EQ(PacketizerScript().calls[coretest::kSetRtx].load(), calls);
    EXPECT_EQ(vorl_set_send_rtx_sourceid(handle, id, -1), VORL_OK);
    EXPECT_EQ(PacketizerScript().calls[coretest::kSetRtx].load(), calls + 1);
}

// The entry's send payload type starts as VORL_UNKNOW_MEDIA and is kept even when a layer refuses
// it.
TEST_F(StreamApi, SendPayloadTypeIsRecordedWhateverThePacketizerSays) {
    VORL_HANDLE handle = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    EntryRef entry(handle);
    EXPECT_EQ(entry->send.ptype, VORL_UNKNOW_MEDIA);
    // The check looks at the low 16 bits: 128 and 255 are refused, and so is 0x10080, whose low 16
    // bits are 0x0080, that is 128.
    for (u32 bad : {128u, 255u, 0x10080u}) {
        EXPECT_EQ(vorl_set_send_ptype(handle, bad, 0, 0), VORL_EPARAM) << bad;
        EXPECT_EQ(entry->send.ptype, VORL_UNKNOW_MEDIA);
    }
    // The stage's failure is only logged as "ptype nc", while the packetizer's VORL_ECONFLICT
    // becomes the result; the entry and the packetizer still record 96.
    MediaScript().result[coretest::kSetSendPtype] = VORL_ENOTSUPP;
    PacketizerScript().result[coretest::kSetSendPtype] = VORL_ECONFLICT;
    testsupport::ConsoleCapture console;
    EXPECT_EQ(vorl_set_send_ptype(handle, 96, 0, 0), VORL_ECONFLICT);
    EXPECT_NE(console.text().find("media: set ptype failed with 96 0"), std::string::npos) << console.text();
    EXPECT_EQ(entry->send.ptype, 96u);
    EXPECT_EQ(PacketizerOf(entry->send.packetizer)->send_ptype, 96u);
    // Only the low 16 bits are compared; the value goes on whole.
    PacketizerScript().result[coretest::kSetSendPtype] = VORL_OK;
    // 0x10061 has low bits 0x61, that is 97, so it is accepted, and the full value 0x10061 is
    // stored in both places.
    EXPECT_EQ(vorl_set_send_ptype(handle, 0x10061, 0, 0), VORL_OK);
    EXPECT_EQ(entry->send.ptype, 0x10061u);
    EXPECT_EQ(PacketizerOf(entry->send.packetizer)->send_ptype, 0x10061u);
}

// A receive-only instance accepts 97/13, yet the remote type read back is still VORL_UNKNOW_MEDIA
// and the mapped type is the packetizer's own, 111.
TEST_F(StreamApi, ReceivePayloadTypeStays128) {
    VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    EXPECT_EQ(vorl_set_recv_ptype(handle, 97, 13), VORL_OK);
    u32 remote = 0, mapped = 0;
    EXPECT_EQ(vorl_get_recv_ptype(handle, &remote, &mapped), VORL_OK);
    EXPECT_EQ(remote, VORL_UNKNOW_MEDIA);
    EXPECT_EQ(mapped, 111u);  // the packetizer's receive type
}

// Each getter refuses a null out-pointer, or a zero-length buffer, with VORL_EPARAM before any
// layer is called, as the unchanged counters show.
TEST_F(StreamApi, NullOutPointersAreRefused) {
    VORL_HANDLE handle = Create(VORL_MEDIA_H264, VORL_MEDIA_H264);
    u32 word = 0;
    s32 len = 4;
    s32 zero = 0;
    char buffer[4];
    BOOL32 flag = FALSE;
    vorl_bwe_receiver_t table[1];
    const std::vector<std::pair<const char*, std::function<s32()>>> calls = {
        {"get_recv_ptype remote", [&] { return vorl_get_recv_ptype(handle, nullptr, &word); }},
        {"get_recv_ptype map", [&] { return vorl_get_recv_ptype(handle, &word, nullptr); }},
        {"get_recv_state", [&] { return vorl_get_recv_state(handle, nullptr); }},
        {"get_send_ptype type", [&] { return vorl_get_send_ptype(handle, nullptr, &word); }},
        {"get_send_ptype nc", [&] { return vorl_get_send_ptype(handle, &word, nullptr); }},
        {"get_current_latency", [&] { return vorl_get_current_latency(handle, nullptr); }},
        {"get_send_bwe_status number", [&] { return vorl_get_send_bwe_status(handle, nullptr, table); }},
        {"get_send_bwe_status table", [&] { return vorl_get_send_bwe_status(handle, &word, nullptr); }},
        {"get_send_sourceid buffer", [&] { return vorl_get_send_sourceid(handle, nullptr, &len); }},
        {"get_send_sourceid length", [&] { return vorl_get_send_sourceid(handle, buffer, nullptr); }},
        {"get_recv_sourceid no room", [&] { return vorl_get_recv_sourceid(handle, buffer, &zero); }},
        {"get_send_bitstream_ver", [&] { return vorl_get_send_bitstream_ver(handle, nullptr); }},
        {"get_recv_bitstream_ver", [&] { return vorl_get_recv_bitstream_ver(handle, nullptr); }},
        {"get_send_crypt_cfg enable", [&] { return vorl_get_send_crypt_cfg(handle, nullptr, CryptCfg()); }},
        {"get_send_crypt_cfg cfg", [&] { return vorl_get_send_crypt_cfg(handle, &flag, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        Counts before = AllCounts();
        EXPECT_EQ(call(), VORL_EPARAM) << name;
        EXPECT_EQ(AllCounts(), before) << name;
    }
}

// A receive-only instance reports not receiving after creation and after stop, and receiving only
// between start and stop.
TEST_F(StreamApi, ReceiveStateFollowsStartAndStop) {
    VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    BOOL32 state = TRUE;
    ASSERT_EQ(vorl_get_recv_state(handle, &state), VORL_OK);
    EXPECT_FALSE(state);
    ASSERT_EQ(vorl_start_recv(handle), VORL_OK);
    ASSERT_EQ(vorl_get_recv_state(handle, &state), VORL_OK);
    EXPECT_TRUE(state);
    ASSERT_EQ(vorl_stop_recv(handle), VORL_OK);
    ASSERT_EQ(vorl_get_recv_state(handle, &state), VORL_OK);
    EXPECT_FALSE(state);
}

// Each receive callback is stored in the entry together with its own context pointer.
TEST_F(StreamApi, CallbacksAreStoredWithTheirContexts) {
    VORL_HANDLE handle = Create(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    EntryRef entry(handle);
    int frame_ctx = 0, packet_ctx = 0;
    ASSERT_EQ(vorl_set_recv_frame_cb(handle, FrameCallback, &frame_ctx), VORL_OK);
    ASSERT_EQ(vorl_set_recv_packet_cb(handle, PacketCallback, &packet_ctx), VORL_OK);
    EXPECT_EQ(entry->async_recv_cb, FrameCallback);
    EXPECT_EQ(entry->async_recv_cb_ext, &frame_ctx);
    EXPECT_EQ(entry->recv_packet_cb, PacketCallback);
    EXPECT_EQ(entry->recv_packet_cb_ext, &packet_ctx);
    // Clearing the frame callback with nulls clears its context too and leaves the packet callback
    // in place.
    ASSERT_EQ(vorl_set_recv_frame_cb(handle, nullptr, nullptr), VORL_OK);
    EXPECT_EQ(entry->async_recv_cb, nullptr);
    EXPECT_EQ(entry->async_recv_cb_ext, nullptr);
    EXPECT_EQ(entry->recv_packet_cb, PacketCallback);
}

}  // namespace
