// The receive path of the real-time packetizer into real engine channels: validity, the
// first packet, source and payload-type changes with and without a rebuild, statistics,
// the time-out, the raw-packet callback, the move to the older stack and FEC recovery.
#include <string.h>

#include <chrono>

#include "source/alfec/rtp_alfec.h"
#include "source/common/vorl_webrtc.h"
#include "tests/source/packetizer/rtpv2/rtpv2_test_env.h"
#include "webrtc/vorl_engine/vorl_vic.h"

namespace rtpv2test {
namespace {

class Receiving : public Rtpv2Test {
protected:
    vorl_packetizer_t* Started(u32 pt, s32 handle = 30) {
        vorl_packetizer_t* p = Make(pt, FALSE, handle);
        if (p) {
            EXPECT_EQ(packetizer_start_recv(p), VORL_OK);
        }
        return p;
    }
    // Rebuilds after the first build: every one passes the source-switch limit.
    static u16 Switches(vorl_packetizer_t* p) { return p->configs.switch_channel_peroid_cnt; }
};

TEST_F(Receiving, InvalidPacketsAndRtcpBeforeTheStack) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    Bytes v0(20, 0);
    Bytes v0_sdes = {0x00, 202, 0, 1, 0, 0};
    EXPECT_EQ(Receive(p, v0, now_us), VORL_ENOTSUPP);
    EXPECT_EQ(Receive(p, v0_sdes, now_us), VORL_ENOTSUPP);
    EXPECT_EQ(Receive(p, RtcpRr(0x10), now_us), VORL_ENOTINITED);
    EXPECT_EQ(Receive(p, Bytes(1501, 0x80), now_us), VORL_EPARAM);
    EXPECT_EQ(Ins(p)->GetRtpStack(), nullptr);
    // The first RTP packet builds the channel; RTCP is then delivered.
    EXPECT_EQ(Receive(p, Rtp(106, 1, 90, 0x1234), now_us), VORL_OK);
    EXPECT_NE(Ins(p)->GetRtpStack(), nullptr);
    EXPECT_EQ(Ins(p)->RecvParam.ssrc, 0x1234u);
    EXPECT_EQ(Receive(p, RtcpRr(0x1234), now_us), VORL_OK);
}

TEST_F(Receiving, PayloadTypeSequencesRebuildOnlyWhereTheChannelCannotFollow) {
    struct Case {
        const char* name;
        std::vector<u8> types;
        u16 rebuilds;  // after the first build
        u32 ptype, redtype, nptype;
    } cases[] = {
        {"video 106 -> 108", {106, 108}, 1, 108, 0, 0},
        {"voice 98 -> 127 -> 100", {98, 127, 100}, 0, 98, 127, 100},
        {"voice 98 -> 0", {98, 0}, 1, 0, 127, 100},
    };
    s32 handle = 31;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorl_packetizer_t* p = Started(c.types[0], handle++);
        ASSERT_NE(p, nullptr);
        u16 sn = 100;
        u32 ts = 1000;
        for (u8 pt : c.types) {
            EXPECT_EQ(Receive(p, Rtp(pt, sn++, ts += 960, 0xABC), now_us), VORL_OK) << int(pt);
            now_us += 20000;
        }
        webrtc_rtp_ins* ins = Ins(p);
        EXPECT_EQ(Switches(p), c.rebuilds);
        EXPECT_EQ(ins->RecvParam.Ptype, c.ptype);
        EXPECT_EQ(ins->RecvParam.Redtype, c.redtype);
        EXPECT_EQ(ins->RecvParam.NPtype, c.nptype);
        EXPECT_NE(ins->GetRtpStack(), nullptr);
        Destroy(p);
    }
}

TEST_F(Receiving, SourceChangesRebuildAndSsrcZeroDoesNot) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Receive(p, Rtp(106, 1, 90, 0x1234), now_us), VORL_OK);
    ASSERT_EQ(Receive(p, Rtp(106, 2, 180, 0), now_us), VORL_OK);
    EXPECT_EQ(Switches(p), 0u);
    ASSERT_EQ(Receive(p, Rtp(106, 3, 270, 0x5678), now_us), VORL_OK);
    EXPECT_EQ(Switches(p), 1u);
    EXPECT_EQ(Ins(p)->RecvParam.ssrc, 0x5678u);
}

TEST_F(Receiving, SequenceGapsCountAsErrors) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    struct Step {
        u16 sn;
        u32 errors;
        u64 packets;
    } steps[] = {{10, 0, 1}, {14, 3, 2}, {12, 3, 2}, {15, 3, 3}, {15, 3, 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sn);
        EXPECT_EQ(Receive(p, Rtp(106, s.sn, 90u * s.sn, 0x77), now_us), VORL_OK);
        EXPECT_EQ(p->statis.recv_data.errors, s.errors);
        EXPECT_EQ(p->statis.recv_data.packets, s.packets);
    }
}

TEST_F(Receiving, SilenceLongerThanTheTimeoutRebuilds) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Receive(p, Rtp(106, 1, 90, 0x77), now_us), VORL_OK);
    now_us += g_packet_timeout_us;  // exactly the time-out: no rebuild
    ASSERT_EQ(Receive(p, Rtp(106, 2, 180, 0x77), now_us), VORL_OK);
    EXPECT_EQ(Ins(p)->RecvParam.timeout_cnt, 0u);
    now_us += g_packet_timeout_us + 1;
    ASSERT_EQ(Receive(p, Rtp(106, 3, 270, 0x77), now_us), VORL_OK);
    EXPECT_EQ(Ins(p)->RecvParam.timeout_cnt, 1u);
    EXPECT_EQ(Switches(p), 1u);
    EXPECT_NE(Ins(p)->GetRtpStack(), nullptr);
}

TEST_F(Receiving, APacketStampedBeforeTheLastOneDoesNotRebuild) {
    // Reordered, retransmitted and rebuilt packets can carry an earlier arrival time.
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Receive(p, Rtp(106, 5, 450, 0x77), now_us), VORL_OK);
    ASSERT_EQ(Receive(p, Rtp(106, 4, 360, 0x77), now_us - 500), VORL_OK);
    ASSERT_EQ(Receive(p, Rtp(106, 6, 540, 0x77), now_us), VORL_OK);
    EXPECT_EQ(Ins(p)->RecvParam.timeout_cnt, 0u);
    EXPECT_EQ(Switches(p), 0u);
}

TEST_F(Receiving, OddTimestampsAreDeliveredAndABigStepBackIsNot) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    raw_enabled = true;
    u32 huge = static_cast<u32>(90 * (g_packet_timeout_us / 1000)) + 10;
    ASSERT_EQ(Receive(p, Rtp(106, 100, 1000000000, 0x77), now_us), VORL_OK);
    EXPECT_EQ(Receive(p, Rtp(106, 101, 999999000, 0x77), now_us), VORL_OK);    // against the sequence
    EXPECT_EQ(Receive(p, Rtp(106, 102, 1000000000 + huge, 0x77), now_us), VORL_OK);  // far ahead
    EXPECT_EQ(Receive(p, Rtp(106, 90, 1000000000, 0x77), now_us), VORL_ENOTSUPP);  // far back
    EXPECT_EQ(raw.size(), 4u);
}

TEST_F(Receiving, RawCallbackDropsAndLengthsOutOfRange) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    raw_enabled = true;
    struct Case {
        const char* name;
        s32 result;
        s32 len;
        s32 want;
        bool built;
    } cases[] = {
        {"taken by the application", VORL_HK_DROP, -1, VORL_HK_DROP, false},
        {"length 0", VORL_OK, 0, VORL_HK_DROP, false},
        {"beyond the buffer", VORL_OK, 1501, VORL_HK_DROP, false},
        {"shortened", VORL_OK, 12 + 10, VORL_OK, true},
    };
    u16 sn = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raw_result = c.result;
        raw_len = c.len;
        EXPECT_EQ(Receive(p, Rtp(106, sn, 90u * sn, 0x77), now_us), c.want);
        ++sn;
        EXPECT_EQ(Ins(p)->GetRtpStack() != nullptr, c.built);
    }
    // The packet the application took still counts.
    EXPECT_EQ(p->statis.recv_data.packets, 2u);
}

TEST_F(Receiving, HookThreeDropsBeforeTheChannel) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    raw_enabled = true;
    hook = [](s32 point, vorl_pkt_t*) { return point == 3 ? VORL_HK_DROP : VORL_OK; };
    EXPECT_EQ(Receive(p, Rtp(106, 1, 90, 0x77), now_us), VORL_HK_DROP);
    EXPECT_TRUE(raw.empty());
    EXPECT_EQ(Ins(p)->GetRtpStack(), nullptr);
}

TEST_F(Receiving, ALegacyTypeMovesThePacketizerWithThePacket) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(packetizer_set_avsync_id(p, const_cast<char*>("peer"), 4), VORL_OK);
    ASSERT_EQ(Receive(p, Rtp(106, 1, 90, 0x77), now_us), VORL_OK);
    webrtc::VorlVic* video = vorl_get_video_channel(30);  // the media stage's reference
    ASSERT_NE(video, nullptr);
    Bytes h263 = Rtp(97, 2, 180, 0x77);
    EXPECT_EQ(Receive(p, h263, now_us), VORL_OK);
    EXPECT_STREQ(p->instance.name, "zav_rtp");
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(legacy->received, h263);
    std::vector<std::string> want = {"start_recv", "set_avsync_id", "recv"};
    EXPECT_EQ(legacy->calls, want);
    ASSERT_FALSE(recv_ptypes.empty());
    EXPECT_EQ(recv_ptypes.back(), 97u);
    // The channel the media stage still holds no longer reaches the destroyed object.
    Bytes pkt = Rtp(106, 3, 270, 5);
    sent.clear();
    EXPECT_EQ(video->SendPacket(0, pkt.data(), static_cast<int>(pkt.size())), 0);
    vorl_put_video_channel(30);
}

// With a raw callback the template is chosen on the payload type it leaves: a receiver's
// map of 97 to 106 keeps the stream here; an unmapped 97 moves on once, handed over clear
// (the callback is not offered it a second time).
TEST_F(Receiving, TheTemplateFollowsTheTypeTheRawCallbackLeaves) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    const std::string ours = p->instance.name;
    raw_enabled = true;
    raw_map_from = 97;
    raw_map_to = 106;
    for (u16 sn = 1; sn <= 3; ++sn) EXPECT_EQ(Receive(p, Rtp(97, sn, 90u * sn, 0x77), now_us), VORL_OK);
    EXPECT_EQ(p->instance.name, ours);
    EXPECT_EQ(legacy, nullptr);
    EXPECT_NE(Ins(p)->GetRtpStack(), nullptr);
    EXPECT_EQ(Ins(p)->RecvParam.Ptype, 106u);
    EXPECT_EQ(p->statis.recv_data.packets, 3u);
    EXPECT_EQ(raw.size(), 3u);

    raw_map_from = raw_map_to = -1;
    Bytes h263 = Rtp(97, 4, 360, 0x77);
    EXPECT_EQ(Receive(p, h263, now_us), VORL_OK);
    EXPECT_STREQ(p->instance.name, "zav_rtp");
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(legacy->received, h263);
    EXPECT_TRUE(legacy->received_flags & PKT_RECV_CLEAR);
    EXPECT_TRUE(legacy->received_flags & PKT_RECV_HOOKED) << "hook 3 has run here";
    EXPECT_EQ(raw.size(), 4u);
}

TEST_F(Receiving, ARebuildWaitsBoundedForTheOldChannel) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Receive(p, Rtp(106, 1, 90, 0x77), now_us), VORL_OK);
    ASSERT_NE(vorl_get_video_channel(30), nullptr);  // the media stage keeps the old channel
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Receive(p, Rtp(106, 2, 180, 0x88), now_us), VORL_EBUSY);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(Ins(p)->GetRtpStack(), nullptr);
    // Once it is gone, the next packet builds the new channel and is delivered.
    ASSERT_EQ(vorl_put_video_channel(30), VORL_OK);
    raw_enabled = true;
    EXPECT_EQ(Receive(p, Rtp(106, 3, 270, 0x88), now_us), VORL_OK);
    EXPECT_NE(Ins(p)->GetRtpStack(), nullptr);
    EXPECT_EQ(raw.size(), 1u);
}

TEST_F(Receiving, RecoveredPacketsAreDeliveredAndOnlyThemDamaged) {
    vorl_packetizer_t* p = Started(106);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(packetizer_enable_recv_fec(p, TRUE), VORL_OK);
    p->configs.simulate_error = SIMULATE_ERR_RTP_PAYLOAD;
    raw_enabled = true;
    // A sender's FEC over 8 sources; source 3 is lost on the way.
    rtp_alfec_encoder encoder(1, false, &pool_);
    vorl_alfec_param_t param = {FALSE, 20, 50, 0, 100, TRUE};
    ASSERT_EQ(encoder.set_param(&param), VORL_OK);
    ASSERT_EQ(encoder.start(), VORL_OK);
    std::vector<Bytes> sources, repairs;
    for (u16 sn = 1; sn <= 8 && repairs.empty(); ++sn) {
        Bytes src = Rtp(106, sn, 9000, 0x77, 100, sn == 8);
        sources.push_back(src);
        vorl_pkt_t* pkt = vorl_alloc_pkt(&pool_, VORL_PKT_MAX_DATA);
        ASSERT_NE(pkt, nullptr);
        vorl_atomic_set(&pkt->ref, 1);
        memcpy(pkt->data, src.data(), src.size());
        pkt->pkt.d = pkt->data;
        pkt->pkt.len = static_cast<s32>(src.size());
        pkt->pkt.ts = now_us + (sn - 1) * 15000ull;  // the block closes at the marker, 105 ms on
        vorl_list_t out;
        encoder.encode(pkt, &out);
        while (!vorl_list_empty(&out)) {
            vorl_pkt_t* r = VORL_LIST_ENTRY(out.next, vorl_pkt_t, node);
            vorl_list_del(&r->node);
            repairs.emplace_back(r->pkt.d, r->pkt.d + r->pkt.len);
            vorl_pkt_put(r);
        }
        vorl_pkt_put(pkt);
    }
    ASSERT_FALSE(repairs.empty());
    // A running stream: the decoder started with earlier repairs.
    ASSERT_NE(Ins(p)->fec_decoder, nullptr);
    ASSERT_EQ(Ins(p)->fec_decoder->start(), VORL_OK);
    for (size_t i = 0; i < sources.size(); ++i)
        if (i != 2) {
            ASSERT_EQ(Receive(p, sources[i], now_us), VORL_OK);
        }
    for (const Bytes& r : repairs) Receive(p, r, now_us);
    // Every received source unchanged, and sequence number 3 rebuilt and damaged.
    bool seen3 = false;
    for (const Bytes& got : raw) {
        u16 sn = Rd16(got, 2);
        if (sn == 3) {
            seen3 = true;  // its payload may be damaged, its header never
            EXPECT_EQ(Bytes(got.begin(), got.begin() + 12), Bytes(sources[2].begin(), sources[2].begin() + 12));
        } else {
            EXPECT_EQ(got, sources[sn - 1]);
        }
    }
    EXPECT_TRUE(seen3);
}

}  // namespace
}  // namespace rtpv2test
