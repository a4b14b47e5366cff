// The real-time packetizer's template, its RTP stack on real engine channels, payload-type
// switches and its settings.
#include <arpa/inet.h>
#include <string.h>

#include <functional>
#include <string>
#include <utility>

#include "source/common/vorl_webrtc.h"
#include "source/os/vorl_util.h"
#include "source/transport/vorl_netchannel.h"
#include "tests/source/packetizer/rtpv2/rtpv2_test_env.h"
#include "tests/support/netaddr.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace rtpv2test {
namespace {

using Template = Rtpv2Test;
using testsupport::NetAddr;

// Each case builds a bare packetizer that carries only the template's ops and calls
// create_instance directly, without Make. This checks what the template itself takes: payload type
// 96 is refused here, yet Make still finds an owner for it below.
TEST_F(Template, AcceptsOnlyItsPayloadTypesAndVersions) {
    struct Case {
        u32 pt;
        u32 version;
        bool accepted;
    } cases[] = {
        {106, VORL_PKTZER_V2, true}, {108, VORL_PKTZER_V1, true}, {0, VORL_PKTZER_V3, true},
        {98, VORL_PKTZER_V2, true},  {100, VORL_PKTZER_V2, true}, {120, VORL_PKTZER_V2, true},
        {127, VORL_PKTZER_V2, true}, {109, VORL_PKTZER_V2, false}, {126, VORL_PKTZER_V2, false},
        {106, 0, false},             {96, VORL_PKTZER_V2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pt);
        // Positional initialiser: payload type, the RTP packetizer kind, the version under test,
        // then the 7 and TRUE that every case shares.
        vorl_packetizer_cfg_t cfg{c.pt, VORL_PKTZER_RTP, c.version, 7, TRUE};
        vorl_packetizer_t probe{};
        // The probe copies the template's operation table by value and has no other state, so a
        // refused create leaves it bare.
        probe.ops = *&webrtc_rtp_template()->ops;
        EXPECT_EQ(webrtc_rtp_create_instance(&probe, &cfg) == VORL_OK, c.accepted);
        // Only a create that left private state behind is destroyed, so a rejected case frees
        // nothing.
        if (probe.priv) webrtc_rtp_destroy_instance(&probe);
    }
    // 96 goes to the older stack's template instead.
    vorl_packetizer_t* legacy = Make(96, TRUE);
    ASSERT_NE(legacy, nullptr);
    // Make chooses the template by payload type, so the instance name shows which template ended
    // up carrying 96.
    EXPECT_STREQ(legacy->instance.name, "zav_rtp");
}

// For each case, sending starts and the checks follow: the SSRC is nonzero and even, the RTX SSRC
// sits next to it, and the stack reports the same SSRC. Only grouped voice senders get the group's
// SSRC. Stopping then has to release the stack and the engine channel.
TEST_F(Template, SendStartBuildsTheStackWithEvenSsrcs) {
    // Voice senders of one sync group share the group's even SSRC; others draw one.
    vorl_sync_cfg_t sync{};
    sync.sync_type = VORL_SYNC_TYPE_SSRCTS;
    strcpy(sync.sync_group_id, "room-7");
    // The group SSRC is the hash of the group id with bit 0 cleared. A hash ending in binary 1011
    // becomes 1010, which leaves the odd value free for RTX.
    u32 group_ssrc = vorl_bkdr_hash("room-7") & ~1u;
    struct Case {
        u32 pt;
        s32 handle;
        bool grouped;
    } cases[] = {{120, 11, true}, {0, 12, true}, {120, 13, false}, {106, 14, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        vorl_packetizer_t* p = Make(c.pt, TRUE, c.handle);
        ASSERT_NE(p, nullptr);
        // Sync settings are copied into the configs before start_send, because that is when the
        // SSRC is chosen; ungrouped cases leave them empty.
        if (c.grouped) {
            p->configs.sync_type = sync.sync_type;
            memcpy(p->configs.sync_group_id, sync.sync_group_id, sizeof(sync.sync_group_id));
        }
        ASSERT_EQ(packetizer_start_send(p), VORL_OK);
        webrtc_rtp_ins* ins = Ins(p);
        ASSERT_NE(ins->GetRtpStack(), nullptr);
        u32 ssrc = ins->SendParam.ssrc;
        EXPECT_NE(ssrc, 0u);
        EXPECT_EQ(ssrc & 1u, 0u);
        // For an even SSRC, ssrc | 1 equals ssrc + 1; for example 0x1234 gives 0x1235.
        EXPECT_EQ(ins->SendParam.rtx_ssrc, ssrc | 1u);
        EXPECT_EQ(ins->GetRtpStack()->SSRC(), ssrc);
        // Ungrouped cases draw an SSRC, and the test relies on that draw not landing on the group
        // value.
        EXPECT_EQ(ssrc == group_ssrc, c.grouped);
        // 106 is the video case here, since its channel is checked in the video registry below.
        // The Redtype and NPtype values are checked only for the voice types.
        if (c.pt != 106) {
            EXPECT_EQ(ins->SendParam.Redtype, 127u);
            EXPECT_EQ(ins->SendParam.NPtype, 100u);
        }
        // The stack holds one reference: stopping gives it back and the channel goes.
        ASSERT_EQ(packetizer_stop_send(p), VORL_OK);
        EXPECT_EQ(ins->GetRtpStack(), nullptr);
        BOOL32 destroyed = FALSE;
        // Channels are keyed by the handle passed to Make; 106 is looked up among video channels
        // and every other type among audio channels.
        EXPECT_EQ(c.pt == 106 ? vorl_video_channel_destroyed(c.handle, &destroyed)
                              : vorl_audio_channel_destroyed(c.handle, &destroyed),
                  VORL_OK);
        EXPECT_TRUE(destroyed);
    }
}

// Sending starts on video type 106 with handle 20, and one packet is shown to pass through the
// video channel. Then the send type changes. 108 stays on this template as video, 97 moves to the
// other template, and 127 stays but turns into audio. The old channel must then deliver only in
// the 108 case.
TEST_F(Template, SendPayloadTypeSwitchesStayOrMoveAndReapply) {
    struct Case {
        u32 to;
        const char* impl;  // the template that carries it afterwards
        BOOL32 audio;
    } cases[] = {{108, "webrtc_rtp", FALSE}, {97, "zav_rtp", FALSE}, {127, "webrtc_rtp", TRUE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        vorl_packetizer_t* p = Make(106, TRUE, 20);
        ASSERT_NE(p, nullptr);
        // A non-null key-frame callback is set before the switch, so that it is part of the state
        // a move to the other template has to carry.
        p->configs.keyframe_request_cb = [](void*) {};
        ASSERT_EQ(packetizer_set_avsync_id(p, const_cast<char*>("cname-1"), 7), VORL_OK);
        ASSERT_EQ(packetizer_start_send(p), VORL_OK);
        // This takes an extra reference on the video channel, so it outlives the packetizer's own
        // use; it is given back just before Destroy.
        webrtc::VorlVic* video = vorl_get_video_channel(20);  // the media stage's reference
        ASSERT_NE(video, nullptr);
        webrtc_rtp_ins* before = Ins(p);
        Bytes pkt = Rtp(106, 1, 1000, 5);
        sent.clear();
        // SendPacket returns the byte count while the channel still reaches the instance's
        // transport, and the fixture records every outgoing packet in sent.
        EXPECT_EQ(video->SendPacket(0, pkt.data(), static_cast<int>(pkt.size())), static_cast<int>(pkt.size()));
        EXPECT_EQ(sent.size(), 1u);

        // A 255 in either type slot leaves that type unchanged, as the conflict test below also
        // shows; only the main send type moves here.
        EXPECT_EQ(packetizer_set_send_ptype(p, c.to, 255), VORL_OK);
        EXPECT_STREQ(p->instance.name, c.impl);
        if (strcmp(c.impl, "zav_rtp") == 0) {
            ASSERT_NE(legacy, nullptr);
            // The fixture's legacy record shows what the packetizer was told after it moved: the
            // new type and the carried cname.
            EXPECT_EQ(legacy->send_pt, 97u);
            EXPECT_EQ(legacy->avsync_id, "cname-1");
            // The key-frame callback is the same and so not told again; the FEC switch is.
            std::vector<std::string> want = {"set_send_ptype", "start_send", "set_avsync_id", "enable_send_fec"};
            EXPECT_EQ(legacy->calls, want);
        } else {
            // The instance is fetched again because a kind change replaces it; `before` may no
            // longer be valid.
            webrtc_rtp_ins* after = Ins(p);
            EXPECT_EQ(after->SendParam.Ptype, c.to);
            EXPECT_EQ(after->IsAudio, c.audio);
            EXPECT_EQ(after->SendParam.enabled, TRUE);
            EXPECT_STREQ(after->cname, "cname-1");
            if (c.audio) {
                // Only a change of kind has to rebuild the instance. The video-to-video 108 case
                // makes no claim either way.
                EXPECT_NE(after, before);
            }
        }
        // The old video channel, still alive through the test's reference, no longer
        // reaches a destroyed object; a same-kind stay keeps it attached.
        sent.clear();
        int res = video->SendPacket(0, pkt.data(), static_cast<int>(pkt.size()));
        // Only the same-kind switch leaves the old video channel attached. After 97 or 127 the
        // channel returns 0 and nothing is sent.
        if (c.to == 108) {
            EXPECT_EQ(res, static_cast<int>(pkt.size()));
            EXPECT_EQ(sent.size(), 1u);
        } else {
            EXPECT_EQ(res, 0);
            EXPECT_TRUE(sent.empty());
        }
        // This gives back the reference taken above before Destroy, so the channel can be
        // released.
        vorl_put_video_channel(20);
        Destroy(p);
    }
}

TEST_F(Template, SendPayloadTypeOfTheOtherKindWhileStartedConflicts) {
    vorl_packetizer_t* p = Make(106, TRUE, 21);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(packetizer_start_send(p), VORL_OK);
    // 255 stays; the comfort-noise type 0 is audio and the video side is started.
    EXPECT_EQ(packetizer_set_send_ptype(p, 255, 0), VORL_ECONFLICT);
    // The refused switch leaves the instance as video.
    EXPECT_EQ(Ins(p)->IsAudio, FALSE);
}

// A test reference keeps the voice channel alive past Destroy. A later send through it returns 0
// and reaches no transport.
TEST_F(Template, ObjectGoneWhileTheChannelLivesOnIsDetached) {
    vorl_packetizer_t* p = Make(120, TRUE, 22);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(packetizer_start_send(p), VORL_OK);
    webrtc::VorlVoc* voice = vorl_get_audio_channel(22);
    ASSERT_NE(voice, nullptr);
    Destroy(p);
    Bytes pkt = Rtp(120, 1, 960, 5);
    sent.clear();
    EXPECT_EQ(voice->SendPacket(0, pkt.data(), static_cast<int>(pkt.size())), 0);
    EXPECT_TRUE(sent.empty());
    // This releases the reference taken with vorl_get_audio_channel.
    vorl_put_audio_channel(22);
}

// An instance's packetizer is destroyed also when a payload-type change moves it to
// another template: each time, the send pool must get back exactly what its started FEC
// encoder took, or the pool shrinks until every send fails.
TEST_F(Template, DestroyingAStartedFecEncoderRestoresThePoolLimit) {
    // The pool limit is read before any encoder starts, and every round must end back at exactly
    // this value.
    const u32 limit = pool_.var_m[0].max_blocks;
    ASSERT_GT(limit, 0u);
    // Three rounds are run so that a drift of the limit on each destroy would show up as a
    // difference, not just a single change.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        vorl_packetizer_t* p = Make(106, TRUE, 24);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(packetizer_enable_send_fec(p, TRUE), VORL_OK);
        ASSERT_NE(Ins(p)->fec_encoder, nullptr);
        ASSERT_EQ(Ins(p)->fec_encoder->start(), VORL_OK);
        // A started encoder raises the pool's block limit while it exists.
        EXPECT_GT(pool_.var_m[0].max_blocks, limit);
        // Destroy runs with the encoder still started and no explicit stop, which is the path a
        // template move takes.
        Destroy(p);
        EXPECT_EQ(pool_.var_m[0].max_blocks, limit);
    }
}

TEST_F(Template, ResetAndStartOfTheReceiveSide) {
    vorl_packetizer_t* p = Make(98, FALSE, 23);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(packetizer_start_recv(p), VORL_OK);
    webrtc_rtp_ins* ins = Ins(p);
    EXPECT_EQ(ins->GetRtpStack(), nullptr);  // the first packet builds it
    BOOL32 destroyed = FALSE;
    // Before the first packet, no audio channel exists under handle 23, so the query fails with
    // ENOTINITED instead of reporting a flag.
    EXPECT_EQ(vorl_audio_channel_destroyed(23, &destroyed), VORL_ENOTINITED);
    ASSERT_EQ(Receive(p, Rtp(98, 1, 960, 0x1234), now_us), VORL_OK);
    EXPECT_NE(ins->GetRtpStack(), nullptr);
    // Resetting drops the stack and sets Ptype back to 255. lastpt keeps the last type seen (98)
    // and receiving stays enabled.
    ASSERT_EQ(packetizer_reset_recv(p), VORL_OK);
    EXPECT_EQ(ins->GetRtpStack(), nullptr);
    EXPECT_EQ(ins->RecvParam.Ptype, 255u);
    EXPECT_EQ(ins->RecvParam.enabled, TRUE);
    EXPECT_EQ(ins->RecvParam.lastpt, 98u);
}

TEST_F(Template, SettingsAreKeptForTheNextStack) {
    vorl_packetizer_t* p = Make(106, TRUE, 24);
    ASSERT_NE(p, nullptr);
    char id[4];
    s32 len = 4;
    EXPECT_EQ(packetizer_get_sourceid(p, id, &len), VORL_ENOTINITED);  // no SSRC yet
    len = 3;
    // With no SSRC yet, a length of 3 still gives EPARAM rather than ENOTINITED, so the buffer
    // length is checked first.
    EXPECT_EQ(packetizer_get_sourceid(p, id, &len), VORL_EPARAM);
    u32 ssrc = 0x10203040;
    // The SSRC is passed as its four raw bytes in host order, and get_sourceid hands the same
    // bytes back below.
    EXPECT_EQ(packetizer_set_sourceid(p, reinterpret_cast<char*>(&ssrc), 4), VORL_OK);
    EXPECT_EQ(packetizer_set_rtcp_status(p, RTCP_NONCOMPOUND), VORL_OK);  // no stack: applied later
    // Enabling RTX draws an RTX SSRC even before a stack exists; enabling it again keeps that
    // value.
    EXPECT_EQ(packetizer_enable_rtx(p, TRUE), VORL_OK);
    u32 rtx = Ins(p)->SendParam.rtx_ssrc;
    EXPECT_NE(rtx, 0u);
    EXPECT_EQ(packetizer_enable_rtx(p, TRUE), VORL_OK);
    EXPECT_EQ(Ins(p)->SendParam.rtx_ssrc, rtx);
    std::string long_id(300, 'c');
    // A 300-byte sync id is cut to 255 characters in cname.
    EXPECT_EQ(packetizer_set_avsync_id(p, long_id.data(), 300), VORL_OK);
    EXPECT_EQ(strlen(Ins(p)->cname), 255u);
    ASSERT_EQ(packetizer_start_send(p), VORL_OK);
    // start_send uses the SSRC that was set earlier instead of drawing a new one.
    EXPECT_EQ(Ins(p)->GetRtpStack()->SSRC(), ssrc);
    len = 4;
    EXPECT_EQ(packetizer_get_sourceid(p, id, &len), VORL_OK);
    EXPECT_EQ(memcmp(id, &ssrc, 4), 0);
}

// Nonzero fractions never come out as 0 percent: a fraction of 1 already gives 1, 128 gives 50 and
// 255 gives 100.
TEST_F(Template, LossFractionBecomesAPercentage) {
    struct Case {
        u8 fraction;
        u32 percent;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {128, 50}, {255, 100}};
    for (const Case& c : cases) EXPECT_EQ(webrtc_rtp_loss_percent(c.fraction), c.percent) << int(c.fraction);
}


}  // namespace
}  // namespace rtpv2test

namespace rtpv2test {
namespace {

// Whatever voice type arrives first becomes Ptype, while Redtype stays 127 and NPtype stays 100 in
// every case. The first packet also builds the stack.
TEST_F(Template, VoiceReceiveRegistrationsByFirstType) {
    struct Case {
        u32 pt;
        u32 ptype, redtype, nptype;
    } cases[] = {{127, 127, 127, 100}, {100, 100, 127, 100}, {98, 98, 127, 100}};
    // Each case gets its own handle, because the engine channels are keyed by handle.
    s32 handle = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pt);
        vorl_packetizer_t* p = Make(c.pt, FALSE, handle++);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(packetizer_start_recv(p), VORL_OK);
        ASSERT_EQ(Receive(p, Rtp(static_cast<u8>(c.pt), 1, 960, 0x99), now_us), VORL_OK);
        const webrtc_recv_rtp_params& r = Ins(p)->RecvParam;
        EXPECT_EQ(r.Ptype, c.ptype);
        EXPECT_EQ(r.Redtype, c.redtype);
        EXPECT_EQ(r.NPtype, c.nptype);
        EXPECT_NE(Ins(p)->GetRtpStack(), nullptr);
    }
}

TEST_F(Template, FecPolicyRunsEverySecondUntilReceiversReportThenEveryFive) {
    vorl_packetizer_t* p = Make(106, TRUE, 55);
    ASSERT_NE(p, nullptr);
    // This is a reference to the field, so each check below sees its current value.
    const u64& next = Ins(p)->SendParam.next_update_send_fec_ms;
    // Off: nothing scheduled.
    EXPECT_EQ(packetizer_process_send_timers(p, 1000), VORL_OK);
    // With FEC off, the timer schedules nothing and the next update stays at 0.
    EXPECT_EQ(next, 0u);
    ASSERT_EQ(packetizer_enable_send_fec(p, TRUE), VORL_OK);
    // No stack yet: the receivers cannot be read; tried again a second later.
    EXPECT_EQ(packetizer_process_send_timers(p, 1000), VORL_ENOTINITED);
    // The failed attempt at 1000 ms schedules the retry for 1000 + 1000 = 2000 ms.
    EXPECT_EQ(next, 2000u);
    EXPECT_EQ(packetizer_process_send_timers(p, 1500), VORL_OK);  // not due
    EXPECT_EQ(next, 2000u);
    // With the stack but no receiver yet: every second.
    ASSERT_EQ(packetizer_start_send(p), VORL_OK);
    EXPECT_EQ(packetizer_process_send_timers(p, 2000), VORL_OK);
    // At 2000 ms, with a stack but no receiver reports yet, the next run is set one second later,
    // at 3000.
    EXPECT_EQ(next, 3000u);
}

// The instance's four network channels as the transport queries see them.
vorl_netchannel_t g_channels[4];
// This maps channel ids SEND_DATA_CHANNEL through RECV_FB_CHANNEL to g_channels[id - 1], so it
// takes those ids to be the four values starting at 1. A null entry or any other id gives null.
vorl_netchannel_t* channel_of(vorl_entry_t* e, s32 id) {
    return e && id >= SEND_DATA_CHANNEL && id <= RECV_FB_CHANNEL ? &g_channels[id - 1] : nullptr;
}

// The transport operations the channels never call, reached through the engine's
// interface: those on sockets the packetizer does not own succeed and write nothing,
// the queries answer from the instance's network channels, and the address forms of
// sending send as the port forms do.
TEST_F(Template, TransportOperationsAnswerFromTheInstanceOrWithFixedResults) {
    for (vorl_netchannel_t& c : g_channels) c = vorl_netchannel_t{};
    // The instance's network-channel lookups go through this service, so they read g_channels.
    services_.entry_netchannel = channel_of;
    vorl_packetizer_t* p = Make(106, TRUE, 31);
    ASSERT_NE(p, nullptr);
    // The instance is used through its UdpTransport base, which is the engine's view of it.
    webrtc::UdpTransport* t = Ins(p);

    // Each fixed operation answers 0 and leaves every output as it was.
    char text[webrtc::UdpTransport::kIpTextSize];
    // The buffer is filled with 'x' so that any write by a fixed operation shows up in the
    // comparison after the loop.
    memset(text, 'x', sizeof(text));
    u16 a = 11, b = 22;
    bool flag = false;
    s32 n1 = 33, n2 = 44;
    u32 size = 55;
    webrtc::SocketAddress to{};
    const int8_t bytes[4] = {1, 2, 3, 4};
    const std::pair<const char*, std::function<int32_t()>> fixed[] = {
        {"InitializeSendSockets", [&] { return t->InitializeSendSockets("127.0.0.1", 1, 2); }},
        {"InitializeSourcePorts", [&] { return t->InitializeSourcePorts(1, 2); }},
        {"SourcePorts", [&] { return t->SourcePorts(a, b); }},
        {"SendSocketInformation", [&] { return t->SendSocketInformation(text, a, b); }},
        {"RemoteSocketInformation", [&] { return t->RemoteSocketInformation(text, a, b); }},
        {"SetQoS", [&] { return t->SetQoS(true, 1, 2, 3, false); }},
        {"QoS", [&] { return t->QoS(flag, n1, n2); }},
        {"SetToS", [&] { return t->SetToS(8, true); }},
        {"ToS", [&] { return t->ToS(n1, flag); }},
        {"SetPCP", [&] { return t->SetPCP(3); }},
        {"PCP", [&] { return t->PCP(n1); }},
        {"EnableIpV6", [&] { return t->EnableIpV6(); }},
        {"SetFilterIP", [&] { return t->SetFilterIP("10.0.0.1"); }},
        {"FilterIP", [&] { return t->FilterIP(text); }},
        {"SetFilterPorts", [&] { return t->SetFilterPorts(1, 2); }},
        {"FilterPorts", [&] { return t->FilterPorts(a, b); }},
        {"StartReceiving", [&] { return t->StartReceiving(500); }},
        {"StopReceiving", [&] { return t->StopReceiving(); }},
        {"SendRaw", [&] { return t->SendRaw(bytes, sizeof(bytes), 0, 5004, "127.0.0.1"); }},
        {"SetSendIP", [&] { return t->SetSendIP("127.0.0.1"); }},
        {"SetSendPorts", [&] { return t->SetSendPorts(1, 2); }},
        {"LastError", [&] { return t->LastError(); }},
        {"IPAddressCached", [&] { return t->IPAddressCached(to, text, size, a); }},
    };
    // Each call runs in turn, and its name is printed if it does not return 0.
    for (const auto& [name, call] : fixed) EXPECT_EQ(call(), 0) << name;
    EXPECT_EQ(std::string(text, sizeof(text)), std::string(sizeof(text), 'x'));
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 22);
    EXPECT_FALSE(flag);
    EXPECT_EQ(n1, 33);
    EXPECT_EQ(n2, 44);
    EXPECT_EQ(size, 55u);
    EXPECT_TRUE(TakeSent().empty()) << "SendRaw sends nothing";
    // These two queries answer true even though nothing was set up.
    EXPECT_TRUE(t->IpV6Enabled());
    EXPECT_TRUE(t->Receiving());

    // Initialised sockets: the instance's data channels with transports.
    EXPECT_FALSE(t->SendSocketsInitialized());
    EXPECT_FALSE(t->SourcePortsInitialized());
    EXPECT_FALSE(t->ReceiveSocketsInitialized());
    // A non-null address of the test's own array serves as the transport; the checks below look
    // only at whether one is set.
    auto* some_transport = reinterpret_cast<vorl_transport_t*>(&g_channels);
    // Setting the send data channel's transport alone is enough for both send sockets and source
    // ports to report initialised.
    g_channels[SEND_DATA_CHANNEL - 1].transport = some_transport;
    EXPECT_TRUE(t->SendSocketsInitialized());
    EXPECT_TRUE(t->SourcePortsInitialized());
    EXPECT_FALSE(t->ReceiveSocketsInitialized());
    g_channels[RECV_DATA_CHANNEL - 1].transport = some_transport;
    EXPECT_TRUE(t->ReceiveSocketsInitialized());
    p->log_level = nullptr;  // a packetizer without an instance has no sockets
    EXPECT_FALSE(t->SendSocketsInitialized());
    EXPECT_FALSE(t->ReceiveSocketsInitialized());
    // This restores the log level so the instance counts as present again for the checks that
    // follow.
    p->log_level = &level_;

    // Receive socket information: the data channel's address and port, then the
    // feedback channel's port; the multicast text is never written.
    struct Info {
        const char* name;
        vorl_netaddr_t data, fb;
        int32_t result;
        const char* ip;  // null: not written
        u16 rtp, rtcp;   // 0: not written
    };
    vorl_netaddr_t none{};
    // A missing local address or a data port of 0 gives -1 and writes nothing. A missing feedback
    // address gives -1 after the IP and RTP port are already written. Both present gives 0 with
    // all three written, for IPv6 as well.
    const Info infos[] = {
        {"no local address", none, NetAddr("127.0.0.1", 5005), -1, nullptr, 0, 0},
        {"data port 0", NetAddr("127.0.0.1", 0), NetAddr("127.0.0.1", 5005), -1, nullptr, 0, 0},
        {"no feedback address", NetAddr("127.0.0.1", 5004), none, -1, "127.0.0.1", 5004, 0},
        {"IPv4", NetAddr("127.0.0.2", 5004), NetAddr("127.0.0.2", 5005), 0, "127.0.0.2", 5004, 5005},
        {"IPv6", NetAddr("::1", 6004), NetAddr("::1", 6005), 0, "::1", 6004, 6005},
    };
    for (const Info& c : infos) {
        SCOPED_TRACE(c.name);
        g_channels[RECV_DATA_CHANNEL - 1].net_cfg.local = c.data;
        g_channels[RECV_FB_CHANNEL - 1].net_cfg.local = c.fb;
        // Starting from "unset" shows which outputs were written.
        char ip[webrtc::UdpTransport::kIpTextSize] = "unset";
        char multicast[webrtc::UdpTransport::kIpTextSize] = "unset";
        u16 rtp = 0, rtcp = 0;
        EXPECT_EQ(t->ReceiveSocketInformation(ip, rtp, rtcp, multicast), c.result);
        EXPECT_STREQ(ip, c.ip ? c.ip : "unset");
        EXPECT_EQ(rtp, c.rtp);
        EXPECT_EQ(rtcp, c.rtcp);
        EXPECT_STREQ(multicast, "unset");
    }

    // The receiving interface is kept; null is refused.
    EXPECT_EQ(t->InitializeReceiveSockets(nullptr, 0, nullptr, nullptr, 0), -1);
    // The refused call leaves no receive callback behind.
    EXPECT_EQ(Ins(p)->RecvCallback, nullptr);
    webrtc::test::UdpTransportData* data = vorl_get_video_channel(31);
    // Handle 31 may already have a video channel; if not, one is created, and the get then takes a
    // reference that is released below.
    if (!data) {
        ASSERT_EQ(vorl_create_video_channel(31, TRUE), VORL_OK);
        data = vorl_get_video_channel(31);
    }
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(t->InitializeReceiveSockets(data, 5004, "127.0.0.1", nullptr, 5005), 0);
    EXPECT_EQ(Ins(p)->RecvCallback, data);
    vorl_put_video_channel(31);

    // Sending to an address or a port: the packet goes to the instance's remotes either way.
    Bytes rtp = Rtp(106, 7, 9000, 0x55);
    Bytes rr = RtcpRr(0x55);
    const auto* rtp_bytes = reinterpret_cast<const int8_t*>(rtp.data());
    const auto* rr_bytes = reinterpret_cast<const int8_t*>(rr.data());
    const u32 rtp_len = static_cast<u32>(rtp.size()), rr_len = static_cast<u32>(rr.size());
    // `to` is an all-zero address, yet the packet still goes out to the instance's remotes.
    EXPECT_EQ(t->SendRTPPacketTo(rtp_bytes, rtp_len, to), static_cast<int32_t>(rtp_len));
    EXPECT_EQ(t->SendRTPPacketTo(rtp_bytes, rtp_len, uint16_t{5004}), static_cast<int32_t>(rtp_len));
    EXPECT_EQ(t->SendRTCPPacketTo(rr_bytes, rr_len, to), static_cast<int32_t>(rr_len));
    EXPECT_EQ(t->SendRTCPPacketTo(rr_bytes, rr_len, uint16_t{5005}), static_cast<int32_t>(rr_len));
    // The RTCP form with the extra 2u argument is sent flagged as non-compound feedback.
    EXPECT_EQ(t->SendRTCPPacketTo(rr_bytes, rr_len, uint16_t{5005}, 2u), static_cast<int32_t>(rr_len));
    std::vector<Sent> out = TakeSent();
    // Five sends come out in call order: two RTP packets at middle priority, then three RTCP
    // packets flagged as feedback.
    ASSERT_EQ(out.size(), 5u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(out[i].bytes, rtp);
        EXPECT_EQ(out[i].flags, u32(PKT_MIDDLE_PRI_DATA));
    }
    for (int i = 2; i < 4; ++i) EXPECT_EQ(out[i].flags, u32(PKT_FB_MSG));
    EXPECT_EQ(out[4].flags, u32(PKT_FB_MSG | PKT_FB_NONCOMPOUND));
}

TEST_F(Template, KeepsALockOfItsOwn) {
    vorl_packetizer_impl_t* t = webrtc_rtp_template();
    vorl_rwlock_t* lock = t->rwlock;
    ASSERT_NE(lock, nullptr);
    // Two read holds nest, and a write hold succeeds only after both are released.
    EXPECT_EQ(SDL_RwlockRdlock(lock), 0);
    EXPECT_EQ(SDL_RwlockRdlock(lock), 0);  // shared holds nest
    EXPECT_EQ(SDL_RwlockUnlock(lock), 0);
    EXPECT_EQ(SDL_RwlockUnlock(lock), 0);
    EXPECT_EQ(SDL_RwlockWrlock(lock), 0);
    EXPECT_EQ(SDL_RwlockUnlock(lock), 0);
    // Another start-up of the template keeps the lock it has.
    EXPECT_EQ(webrtc_rtp_init(), VORL_OK);
    EXPECT_EQ(t->rwlock, lock);
    // An instance has a lock of its own, not the template's.
    vorl_packetizer_t* p = Make(106, TRUE, 32);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->rwlock, nullptr);
    EXPECT_NE(p->rwlock, lock);
}

}  // namespace
}  // namespace rtpv2test
