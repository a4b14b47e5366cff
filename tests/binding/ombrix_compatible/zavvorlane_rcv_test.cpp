// The receiver over real instances with the core's test layers: both Create modes and a
// second Create, the source id pair, the payload-type map and packet callback state, the
// never-created answers, start and stop, status, statistics and the accepted-and-ignored
// operations, and the destruction that takes the instance first.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"
#include "tests/source/core/core_test_env.h"

namespace {

using namespace zavtest;

// FrameCb and FrameCb2 are distinct functions, so a stored pointer shows which one the last Create
// installed.
void FrameCb(PFRAMEHDR, uintptr_t) {}
void FrameCb2(PFRAMEHDR, uintptr_t) {}
void PacketCb(TRtpPack*, uintptr_t) {}

class Receiver : public BindingTest {
protected:
    // Creates a frame-mode receiver with FrameCb and the given context; a failed Create fails the
    // test but still returns the pointer.
    RcvPtr Make(uintptr_t ctx = 1) {
        RcvPtr r(new CZavMediaRcvImpl);
        EXPECT_EQ(r->Create(1000, FrameCb, ctx), 0);
        return r;
    }
    // Reads the core entry behind the handle to tell whether a packet callback is installed there.
    static bool PacketCbInstalled(VORL_HANDLE h) {
        coretest::EntryRef entry(h);
        return entry->recv_packet_cb != nullptr;
    }
};

// A zero first argument or a null callback of either kind is refused with 16100. No handle,
// semaphore or packetizer is left behind, as the packetizer creation count shows.
TEST_F(Receiver, CreateRefusalsCreateNothing) {
    int before = coretest::PacketizerScript().created.load();
    CZavMediaRcvImpl r;
    EXPECT_EQ(r.Create(0, FrameCb, 1), 16100);
    EXPECT_EQ(r.Create(1000, static_cast<PFRAMEPROC>(nullptr), 1), 16100);
    EXPECT_EQ(r.Create(1000, static_cast<PRTPCALLBACK>(nullptr), 1), 16100);
    EXPECT_EQ(r.m_hEntry, VORL_INVALID_HANDLE);
    EXPECT_EQ(r.m_hRcvSynSem, nullptr);
    EXPECT_EQ(coretest::PacketizerScript().created.load(), before);
}

// Frame mode starts with no payload-type map and both VAD states at -1. The receiver's source id
// is nonzero and even, and the packetizer's retransmission SSRC is that id plus one.
TEST_F(Receiver, FrameModeStateAndSourceIds) {
    RcvPtr r = Make(42);
    vorlane_recv_cb_wrapper* st = r->State();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->action, static_cast<u32>(FRAME_CALLBACK));
    EXPECT_EQ(st->frame_cb, &FrameCb);
    EXPECT_EQ(st->frame_ctx, 42u);
    EXPECT_EQ(st->map_index, -1);
    EXPECT_EQ(st->vad_setting_state, -1);
    EXPECT_EQ(st->vad_learning_state, -1);
    EXPECT_FALSE(PacketCbInstalled(r->m_hEntry));
    char buf[4];
    s32 len = 4;
    ASSERT_EQ(vorl_get_recv_sourceid(r->m_hEntry, buf, &len), VORL_OK);
    u32 ssrc = SsrcOf(std::string(buf, 4));
    EXPECT_NE(ssrc, 0u);
    EXPECT_EQ(ssrc & 1u, 0u);
    coretest::EntryRef entry(r->m_hEntry);
    EXPECT_EQ(SsrcOf(coretest::PacketizerOf(entry->recv.packetizer)->rtx_ssrc), ssrc + 1);

    LogCapture log;
    // A second Create on a live receiver keeps the same state, and each call logs once. With
    // context 0 it changes nothing; with a nonzero context it swaps in the new callback and
    // context.
    EXPECT_EQ(r->Create(1000, FrameCb2, 0), 0);  // context 0: nothing replaced
    EXPECT_EQ(st->frame_cb, &FrameCb);
    EXPECT_EQ(r->Create(1000, FrameCb2, 7), 0);
    EXPECT_EQ(st->frame_cb, &FrameCb2);
    EXPECT_EQ(st->frame_ctx, 7u);
    EXPECT_EQ(r->State(), st);
    EXPECT_EQ(log.Lines("entry already created").size(), 2u);
}

TEST_F(Receiver, RawModeStateInstallsThePacketCallback) {
    RcvPtr r(new CZavMediaRcvImpl);
    ASSERT_EQ(r->Create(1000, PacketCb, 9), 0);
    vorlane_recv_cb_wrapper* st = r->State();
    EXPECT_EQ(st->action, static_cast<u32>(PACKET_CALLBACK));
    EXPECT_EQ(st->pkt_cb, &PacketCb);
    EXPECT_EQ(st->pkt_ctx, 9u);
    EXPECT_EQ(st->frame_cb, nullptr);
    // Raw mode starts with the VAD setting at 0 rather than -1, and the packet callback is
    // installed at once.
    EXPECT_EQ(st->vad_setting_state, 0);
    EXPECT_TRUE(PacketCbInstalled(r->m_hEntry));
}

TEST_F(Receiver, CreateFailureUndoesEverything) {
    // The scripted failure of the packetizer's source-id step makes Create return 16000 and undo
    // its work. Once the script is restored, the same object creates normally.
    coretest::PacketizerScript().result[coretest::kSetSourceid] = VORL_EPARAM;
    CZavMediaRcvImpl r;
    EXPECT_EQ(r.Create(1000, FrameCb, 1), 16000);
    EXPECT_EQ(r.m_hEntry, VORL_INVALID_HANDLE);
    EXPECT_EQ(r.m_hRcvSynSem, nullptr);
    coretest::PacketizerScript().result[coretest::kSetSourceid] = VORL_OK;
    EXPECT_EQ(r.Create(1000, FrameCb, 1), 0);  // may be called again
}

// SetActivePT(u8, u8) in order on one receiver; each row gives the result and the map after it.
TEST_F(Receiver, ActivePayloadTypePairs) {
    RcvPtr r = Make();
    vorlane_recv_cb_wrapper* st = r->State();
    struct Row {
        u8 remote, real;
        u16 result;
        bool mapped;
        s8 index;
    } rows[] = {
        {96, 106, 0, true, 0},  {96, 96, 0, false, -1}, {254, 106, 0, true, 0},
        {130, 106, 16100, true, 0}, {200, 200, 16100, true, 0}, {96, 128, 16100, true, 0},
    };
    // Rows run in order against one receiver. 96→96 clears the map and uninstalls the packet
    // callback. Refused rows leave the state the previous accepted row set, so mapped stays true
    // and index 0 after 254→106.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.remote) << "->" << int(row.real));
        EXPECT_EQ(r->SetActivePT(row.remote, row.real), row.result);
        EXPECT_EQ((st->action & PTYPE_MAP) != 0, row.mapped);
        EXPECT_EQ(st->map_index, row.index);
        EXPECT_EQ(PacketCbInstalled(r->m_hEntry), row.mapped);
        if (row.mapped && row.result == 0) {
            EXPECT_EQ(st->map_set.m_byMapNum, 1);
            EXPECT_EQ(st->map_set.m_abyMapType[0][0], row.remote);
            EXPECT_EQ(st->map_set.m_abyMapType[0][1], row.real);
        }
    }
    EXPECT_EQ(st->map_set.m_abyMapType[0][0], 254);  // refusals left the last map
}

TEST_F(Receiver, PayloadTypeMaps) {
    RcvPtr r = Make();
    vorlane_recv_cb_wrapper* st = r->State();
    TMapSet map{};
    map.m_byMapNum = 3;
    u8 pairs[3][2] = {{96, 106}, {97, 97}, {98, 120}};
    memcpy(map.m_abyMapType, pairs, sizeof pairs);
    // Three pairs go in, and 97→97 is dropped, so 98→120 is stored as the second row.
    ASSERT_EQ(r->SetActivePT(map), 0);
    EXPECT_EQ(st->map_set.m_byMapNum, 2);  // equal pairs are not stored
    EXPECT_EQ(st->map_set.m_abyMapType[1][0], 98);
    EXPECT_EQ(st->map_set.m_abyMapType[1][1], 120);
    EXPECT_EQ(st->map_index, -1);  // resolved by the first packet
    EXPECT_TRUE(st->action & PTYPE_MAP);

    TMapSet bad = map;
    bad.m_abyMapType[2][1] = 130;
    // One bad row refuses the whole map; 21 rows are refused for their count alone.
    EXPECT_EQ(r->SetActivePT(bad), 16100);
    EXPECT_EQ(st->map_set.m_byMapNum, 2);  // the earlier map stays in force
    TMapSet too_many{};
    too_many.m_byMapNum = 21;
    EXPECT_EQ(r->SetActivePT(too_many), 16100);
    TMapSet equal{};
    equal.m_byMapNum = 2;
    equal.m_abyMapType[0][0] = equal.m_abyMapType[0][1] = 96;
    equal.m_abyMapType[1][0] = equal.m_abyMapType[1][1] = 200;  // equal pairs are never refused
    // A map made only of equal pairs is accepted and clears the mapping, which also uninstalls the
    // packet callback that mapping needed.
    EXPECT_EQ(r->SetActivePT(equal), 0);
    EXPECT_FALSE(st->action & PTYPE_MAP);
    EXPECT_EQ(st->map_set.m_byMapNum, 0);
    EXPECT_FALSE(PacketCbInstalled(r->m_hEntry));

    // A packet callback added to a frame receiver, and taken away again.
    EXPECT_EQ(r->ResetRtpCalllback(PacketCb, 5), 0);
    EXPECT_TRUE(st->action & PACKET_CALLBACK);
    EXPECT_TRUE(PacketCbInstalled(r->m_hEntry));
    EXPECT_EQ(r->ResetRtpCalllback(nullptr, 0), 0);
    EXPECT_FALSE(st->action & PACKET_CALLBACK);
    EXPECT_FALSE(PacketCbInstalled(r->m_hEntry));
}

// Each call on a receiver that was never created gives its listed code. SetH264Flag,
// SetReverseG7221c and EnableFEC succeed because they only store values.
TEST_F(Receiver, NeverCreatedResults) {
    CZavMediaRcvImpl r;
    TVorlNetParam p = NetParam(V4(4000), V4(4001));
    TZavRcvStatus status{};
    TZavRcvStatistics stats{};
    TAdvancedRcvInfo adv{};
    TRecvRtpStatus rtp{};
    u8 byte = 0;
    struct Row {
        const char* name;
        std::function<u16()> call;
        u16 result;
    } rows[] = {
        {"SetNetRcvLocalParam", [&] { return r.SetNetRcvLocalParam(p); }, 16100},
        {"RemoveNetRcvLocalParam", [&] { return r.RemoveNetRcvLocalParam(); }, 16100},
        {"SetActivePT", [&] { return r.SetActivePT(96, 106); }, 16101},
        {"SetActivePT(map)", [&] { return r.SetActivePT(TMapSet{}); }, 16101},
        {"ResetRSFlag", [&] { return r.ResetRSFlag(1); }, 16100},
        {"ResetRtpCalllback", [&] { return r.ResetRtpCalllback(PacketCb, 1); }, 16100},
        {"SetDecryptKey", [&] { return r.SetDecryptKey(nullptr, 0, 0); }, 16100},
        {"EnableVad", [&] { return r.EnableVad(1); }, 16107},
        {"StartRcv", [&] { return r.StartRcv(); }, 16100},
        {"StopRcv", [&] { return r.StopRcv(); }, 16100},
        {"GetStatus", [&] { return r.GetStatus(status); }, 16100},
        {"GetStatistics", [&] { return r.GetStatistics(stats); }, 16100},
        {"GetAdvancedRcvInfo", [&] { return r.GetAdvancedRcvInfo(adv); }, 16100},
        {"GetRecvRtpStatus", [&] { return r.GetRecvRtpStatus(&rtp); }, 16100},
        {"SetTOS", [&] { return r.SetTOS(1); }, 16100},
        {"GetTOS", [&] { return r.GetTOS(&byte); }, 16100},
        {"EnableKeepAlive", [&] { return r.EnableKeepAlive(1, p); }, 16100},
        {"EnableCrypt", [&] { return r.EnableCrypt(0, nullptr); }, 16100},
        {"RequestIDRFrame", [&] { return r.RequestIDRFrame(); }, 16001},
        {"SetH264Flag", [&] { return r.SetH264Flag(H264_DEL_SEI | H264_NALU_ALIGN, 1); }, 0},
        {"SetReverseG7221c", [&] { return r.SetReverseG7221c(1); }, 0},
        {"EnableFEC", [&] { return r.EnableFEC(1); }, 0},
    };
    for (const Row& row : rows) EXPECT_EQ(row.call(), row.result) << row.name;
    // Flags stay stored until frames flow.
    EXPECT_EQ(r.GetH264Flag(), H264_DEL_SEI | H264_NALU_ALIGN);
    // A zero second argument clears the given bits: both flags set minus H264_DEL_SEI leaves
    // H264_NALU_ALIGN.
    EXPECT_EQ(r.SetH264Flag(H264_DEL_SEI, 0), 0);
    EXPECT_EQ(r.GetH264Flag(), H264_NALU_ALIGN);
    EXPECT_EQ(r.GetReverseG7221c(), 1);
}

TEST_F(Receiver, AcceptedAndIgnoredWriteNothing) {
    RcvPtr r = Make();
    LogCapture log;
    TVorlQoeStatus qoe;
    // Outputs are pre-filled with 0x33 and 9, so any write by an accepted-and-ignored call would
    // show; the calls go through the base-class interface.
    memset(&qoe, 0x33, sizeof qoe);
    char id[4] = "abc";
    u32 len = 9, stream = 9;
    CZavMediaRcv* base = r.get();
    EXPECT_EQ(base->EnableQoe(1, nullptr, nullptr), 0);
    EXPECT_EQ(base->QoeStatus(&qoe), 0);
    EXPECT_EQ(base->SetMaxDelay(1, 2, 3), 0);
    EXPECT_EQ(base->EnableBwe(1), 0);
    EXPECT_EQ(base->SetId("x", 1, 2), 0);
    EXPECT_EQ(base->GetId(id, &len, &stream), 0);
    EXPECT_EQ(base->SetRtcpStatus(RTCP_COMPOUND), 0);
    EXPECT_EQ(base->SetConfMode(VORL_CLOUD_MIX, VORL_CALL_MODE_MP, 5), 0);
    EXPECT_EQ(base->SetConfMode(nullptr), 0);
    EXPECT_EQ(base->EnableVBR(VORL_VBR_MODE_CVBR), 0);
    EXPECT_EQ(base->SetSyncParam(nullptr), 0);
    EXPECT_EQ(qoe.m_tApi.m_dwCreate, 0x33333333u);
    EXPECT_EQ(len, 9u);
    EXPECT_EQ(log.text(), "");
}

TEST_F(Receiver, StartStopAndStatus) {
    RcvPtr r = Make();
    TZavRcvStatus st;
    // The 0x44 fill shows which fields GetStatus writes. Start flag, remote count and FEC frame id
    // are written; the FEC parameters are not.
    memset(&st, 0x44, sizeof st);
    ASSERT_EQ(r->GetStatus(st), 0);
    EXPECT_EQ(st.m_bRcvStart, 0);
    EXPECT_EQ(st.m_tRcvAddr.m_byRemoteNum, 0);
    EXPECT_EQ(st.m_dwFecFrameId, 0u);
    EXPECT_EQ(st.m_tFecPar.m_bUseFec, 0x44444444);  // not written
    ASSERT_EQ(r->StartRcv(), 0);
    ASSERT_EQ(r->GetStatus(st), 0);
    EXPECT_NE(st.m_bRcvStart, 0);
    r->State()->recv_pkt_num = 5;
    r->State()->recv_frame_num = 6;
    // StopRcv zeroes the packet and frame counters. After it, ResetRSFlag and EnableVad still
    // succeed, and EnableVad stores its value as the VAD setting state.
    ASSERT_EQ(r->StopRcv(), 0);
    EXPECT_EQ(r->State()->recv_pkt_num, 0);
    EXPECT_EQ(r->State()->recv_frame_num, 0);
    ASSERT_EQ(r->GetStatus(st), 0);
    EXPECT_EQ(st.m_bRcvStart, 0);
    EXPECT_EQ(r->ResetRSFlag(0), 0);
    EXPECT_EQ(r->EnableVad(1), 0);
    EXPECT_EQ(r->State()->vad_setting_state, 1);
}

// The counters are set in the layers as their data path would (the test layers count
// nothing); the retransmitted packets the core reports come back as m_dwPackLose.
TEST_F(Receiver, StatisticsCountRetransmissionsAsPackLose) {
    RcvPtr r = Make();
    {
        coretest::EntryRef entry(r->m_hEntry);
        // The counters are written under the entry's writer lock, as the data path would write
        // them.
        coretest::WithWriterLock(entry.get(), [&] {
            entry->recv.packetizer->statis.recv_data.packets = 100;
            entry->recv.packetizer->statis.recv_data.errors = 4;
            entry->recv.media_parse->statis.recv_pkts.errors = 1;
            entry->recv.media_parse->statis.recv_frames.packets = 7;
        });
    }
    vorl_statistic_t core{};
    ASSERT_EQ(vorl_get_statis(r->m_hEntry, &core), VORL_OK);
    // The core reports 103 retransmitted packets for these counts, and GetStatistics must pass
    // that through as m_dwPackLose. It must also report the packetizer's 4 errors as physical loss
    // and the parse layer's 7 frames as the frame count.
    ASSERT_EQ(core.recv_rtx_packets, 103u);
    TZavRcvStatistics s;
    memset(&s, 0x55, sizeof s);
    ASSERT_EQ(r->GetStatistics(s), 0);
    EXPECT_EQ(s.m_dwPackNum, 100u);
    EXPECT_EQ(s.m_dwPackLose, 103u);
    EXPECT_EQ(s.m_dwPhysicalPackLose, 4u);
    EXPECT_EQ(s.m_dwFrameNum, 7u);
    EXPECT_EQ(s.m_dwFecPackNum, core.recv_fec_pacets);
    EXPECT_EQ(s.m_dwPackIndexError, 0u);
    EXPECT_EQ(s.m_dwFecRecoFail, 0u);
}

TEST_F(Receiver, DestructionTakesTheInstanceFirst) {
    CZavMediaRcv* r = CZavMediaRcv::GetMediaRcv();
    ASSERT_EQ(r->Create(1000, FrameCb, 1), 0);
    VORL_HANDLE h = static_cast<CZavMediaRcvImpl*>(r)->m_hEntry;
    ASSERT_EQ(r->StartRcv(), 0);
    // After PutMediaRcv, the started receiver's handle no longer resolves to an entry.
    CZavMediaRcv::PutMediaRcv(r);
    vorl_entry_t* gone = get_entry_by_handle(h);
    EXPECT_EQ(gone, nullptr);
    put_entry(gone);
    LogCapture log;
    // Deleting a receiver that was never created logs its destructor line exactly once.
    delete new CZavMediaRcvImpl;  // never created: entry line only
    EXPECT_EQ(log.Lines("~CZavMediaRcvImpl()").size(), 1u) << log.text();
}

}  // namespace
