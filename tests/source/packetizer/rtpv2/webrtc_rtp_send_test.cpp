// The send paths of the real-time packetizer: the channel's RTP and RTCP, application
// packets with RTCP embedded in element 101, and the add-ons.
#include <string.h>

#include <set>

#include "source/common/vorl_mem_pool.h"
#include "source/common/vorl_webrtc.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "tests/source/packetizer/rtpv2/rtpv2_test_env.h"

namespace rtpv2test {
namespace {

using Sending = Rtpv2Test;

int Len(const Bytes& b) { return static_cast<int>(b.size()); }

// The 64-bit value of the first APP packet named `name` in an RTCP compound, or 0.
u64 AppValue(const Bytes& rtcp, const char* name) {
    for (size_t at = 0; at + 4 <= rtcp.size();) {
        size_t len = 4u * (Rd16(rtcp, at + 2) + 1u);
        if (rtcp[at + 1] == 204 && at + 20 <= rtcp.size() && memcmp(&rtcp[at + 8], name, 4) == 0)
            return (u64(Rd32(rtcp, at + 12)) << 32) | Rd32(rtcp, at + 16);
        at += len;
    }
    return 0;
}

TEST_F(Sending, EngineRtpWithElement100IsARetransmission) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    struct Case {
        const char* name;
        u16 profile;
        Bytes ext;
        u32 flags;
    } cases[] = {
        {"two-byte element 100", 0x1000, {100, 2, 0, 7}, PKT_RTX_DATA},
        {"element 100 after another", 0x1000, {103, 1, 1, 100, 2, 0, 7, 0}, PKT_RTX_DATA},
        {"one-byte form", 0xBEDE, {100, 2, 0, 7}, PKT_MIDDLE_PRI_DATA},
        {"no extension", 0, {}, PKT_MIDDLE_PRI_DATA},
        {"element 101 only", 0x1000, {101, 2, 0, 7}, PKT_MIDDLE_PRI_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        Bytes pkt = Rtp(106, 9, 900, 0x55, 40, true, c.profile, c.ext);
        EXPECT_EQ(Ins(p)->SendPacket(0, pkt.data(), Len(pkt)), Len(pkt));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, c.flags);
        EXPECT_EQ(sent[0].source, 10u);
        EXPECT_EQ(sent[0].bytes, pkt);
    }
}

TEST_F(Sending, RtcpFlagsFollowTheNonCompoundBit) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    p->configs.strip_rtp_ex = TRUE;  // the packet as it is
    Bytes rr = RtcpRr(0x77);
    struct Case {
        int form;  // -1: without flags
        u32 flags;
    } cases[] = {{-1, PKT_FB_MSG}, {0, PKT_FB_MSG}, {1, PKT_FB_MSG}, {2, PKT_FB_MSG | PKT_FB_NONCOMPOUND}};
    for (const Case& c : cases) {
        sent.clear();
        int res = c.form < 0 ? Ins(p)->SendRTCPPacket(0, rr.data(), Len(rr))
                             : Ins(p)->SendRTCPPacket(0, rr.data(), Len(rr), static_cast<uint32_t>(c.form));
        EXPECT_EQ(res, Len(rr));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].flags, c.flags) << c.form;
    }
}

TEST_F(Sending, StripAndRemotePayloadType) {
    rtp_epid = 0x1122334455667788ull;
    struct Case {
        const char* name;
        BOOL32 strip;
        u32 remote_pt;
        size_t want_len;  // of a 12 + 8 (extension) + 20 byte packet
        u8 want_b1;
        bool epid;
    } cases[] = {
        {"epid added", FALSE, 255, 0, 0x80 | 106, true},
        {"stripped", TRUE, 255, 32, 0x80 | 106, false},
        {"remote type", TRUE, 96, 32, 0x80 | 96, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vorl_packetizer_t* p = Make(106, TRUE);
        ASSERT_NE(p, nullptr);
        p->configs.strip_rtp_ex = c.strip;
        p->configs.send_remote_pt = c.remote_pt;
        sent.clear();
        Bytes pkt = Rtp(106, 1, 90, 0x66, 20, true, 0x1000, {103, 1, 1, 0});
        ASSERT_EQ(Ins(p)->SendPacket(0, pkt.data(), Len(pkt)), Len(pkt));
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& out = sent[0].bytes;
        EXPECT_EQ(out[1], c.want_b1);
        if (c.want_len) {
            EXPECT_EQ(out.size(), c.want_len);
        }
        bool has_epid = false;
        for (size_t i = 16; i + 1 < out.size() && (out[0] & 0x10); ++i) has_epid = has_epid || out[i] == 110;
        EXPECT_EQ(has_epid, c.epid);
        Destroy(p);
    }
}

TEST_F(Sending, CapabilityBitsByKindAndFecSwitch) {
    struct Case {
        u32 pt;
        BOOL32 fec_off;
        u64 capability;
    } cases[] = {
        {120, FALSE, u64(CAP_ALFEC_RECV) << 32},
        {120, TRUE, u64(CAP_ALFEC_RECV) << 32},
        {106, FALSE, u64(CAP_ALFEC_DECODE) << 32},
        {106, TRUE, u64(CAP_ALFEC_RECV) << 32},
    };
    rtcp_epid = 0xABCDEF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pt);
        fec_disable = c.fec_off;
        vorl_packetizer_t* p = Make(c.pt, TRUE);
        ASSERT_NE(p, nullptr);
        Ins(p)->SendParam.ssrc = 0x4242;
        sent.clear();
        Bytes rr = RtcpRr(0x4242);
        ASSERT_EQ(Ins(p)->SendRTCPPacket(0, rr.data(), Len(rr)), Len(rr));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(AppValue(sent[0].bytes, "quor"), c.capability);
        EXPECT_EQ(AppValue(sent[0].bytes, "epid"), 0xABCDEFu);
        Destroy(p);
    }
    fec_disable = FALSE;
}

TEST_F(Sending, ApplicationRtpCarriesSrAndSdesOncePerSecond) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(packetizer_set_avsync_id(p, const_cast<char*>("abcde"), 5), VORL_OK);
    p->configs.strip_rtp_ex = FALSE;
    struct Step {
        const char* name;
        u64 at_us;
        Bytes packet;
        int growth;  // -1: an RTCP packet
    };
    const u64 t0 = now_us + 2000000;
    Step steps[] = {
        {"2 s after the last RTCP", t0, Rtp(106, 1, 100, 0x99), 52},
        {"10 ms later", t0 + 10000, Rtp(106, 2, 200, 0x99), 0},
        {"application RTCP", t0 + 20000, RtcpRr(0x99), -1},
        {"0.5 s after it", t0 + 520000, Rtp(106, 3, 300, 0x99), 0},
        {"with an extension of 2 words", t0 + 1100000, Rtp(106, 4, 400, 0x99, 20, false, 0x1000, {103, 1, 1, 0, 0, 0, 0, 0}), 48},
        {"a one-byte extension", t0 + 2200000, Rtp(106, 5, 500, 0x99, 20, false, 0xBEDE, {0x10, 1, 0, 0}), 0},
        {"1480 bytes", t0 + 3300000, Rtp(106, 6, 600, 0x99, 1468), 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        now_us = s.at_us;
        sent.clear();
        s32 ret = AppSend(p, s.packet);
        ASSERT_EQ(sent.size(), 1u);
        const Bytes& out = sent[0].bytes;
        if (s.growth < 0) {
            EXPECT_EQ(sent[0].flags, u32(PKT_FB_MSG));
            continue;
        }
        EXPECT_EQ(ret, Len(out));
        EXPECT_EQ(static_cast<int>(out.size()) - Len(s.packet), s.growth);
        if (s.growth == 0) continue;
        ASSERT_TRUE(out[0] & 0x10);
        EXPECT_EQ(Rd16(out, 12), 0x1000);
        u16 words = Rd16(out, 14);
        EXPECT_EQ(words, s.growth == 52 ? 12 : 14);
        EXPECT_EQ(out[16], 101);
        EXPECT_EQ(out[17], 16 + 28);
        EXPECT_EQ(out[18], 0x80);
        EXPECT_EQ(out[19], 200);
        EXPECT_EQ(Rd32(out, 18 + 4), 0x99u);            // SR's SSRC
        EXPECT_EQ(out[18 + 28 + 1], 202);               // SDES
        EXPECT_EQ(out[18 + 28 + 9], 5);                 // CNAME length
        EXPECT_EQ(memcmp(&out[18 + 28 + 10], "abcde", 5), 0);
        if (s.growth == 48) {
            EXPECT_EQ(out[16 + 48], 103);  // the old element follows
        }
    }
    EXPECT_EQ(p->statis.send_data.packets, 6u);
}

TEST_F(Sending, LongCnameSkipsTheEmbedding) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    std::string cname(214, 'n');  // S + 28 = 216 + 28 > 255
    ASSERT_EQ(packetizer_set_avsync_id(p, cname.data(), 214), VORL_OK);
    Bytes pkt = Rtp(106, 1, 100, 0x99);
    now_us += 5000000;
    ASSERT_EQ(AppSend(p, pkt), Len(pkt));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, pkt);
    // 213 bytes still fit.
    ASSERT_EQ(packetizer_set_avsync_id(p, cname.data(), 213), VORL_OK);
    now_us += 5000000;
    sent.clear();
    ASSERT_GT(AppSend(p, pkt), Len(pkt));
}

TEST_F(Sending, ApplicationPacketsThatAreRefused) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    Bytes v1(12, 0);
    v1[0] = 0x40;
    EXPECT_EQ(AppSend(p, v1), VORL_ENOTSUPP);
    Bytes v0_sdes = {0x00, 202, 0, 0};
    EXPECT_EQ(AppSend(p, v0_sdes), VORL_ENOTSUPP);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Sending, HookSevenDropsAfterTheCopy) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    int seen = 0;
    hook = [&](s32 point, vorl_pkt_t*) {
        ++seen;
        EXPECT_EQ(point, 7);
        return VORL_HK_DROP;
    };
    Bytes pkt = Rtp(106, 1, 100, 0x99);
    EXPECT_EQ(Ins(p)->SendPacket(0, pkt.data(), Len(pkt)), Len(pkt));
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(sent.empty());
}

// An application packet the chain has shown to hook point 7 already keeps that mark on
// the copy the packetizer shows there, so the point's hooks pass over it; an unmarked one
// stays unmarked.
TEST_F(Sending, ApplicationPacketKeepsTheMarkOfHookSeven) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    std::vector<u32> marks;
    hook = [&](s32 point, vorl_pkt_t* packet) {
        EXPECT_EQ(point, 7);
        marks.push_back(packet->flags & PKT_SEND_HOOKED);
        return VORL_OK;
    };
    ASSERT_GT(AppSend(p, Rtp(106, 1, 100, 0x99)), 0);
    ASSERT_GT(AppSend(p, Rtp(106, 2, 200, 0x99), PKT_SEND_HOOKED), 0);
    EXPECT_EQ(marks, (std::vector<u32>{0, PKT_SEND_HOOKED}));
    EXPECT_EQ(sent.size(), 2u);
}

// The send path frees a packet at once only as its last holder: a packet the network side
// still holds stays whole and handed out until that holder drops it.
TEST_F(Sending, AdapterThatKeepsThePacketGetsItWhole) {
    vorl_packetizer_t* p = Make(106, TRUE);
    ASSERT_NE(p, nullptr);
    static std::vector<vorl_pkt_t*> kept;
    kept.clear();
    packetizer_set_sendto_cb(
        p,
        [](void*, vorl_pkt_t* packet, u32) -> s32 {
            vorl_atomic_inc(&packet->ref);
            kept.push_back(packet);
            return VORL_OK;
        },
        nullptr);
    std::vector<Bytes> packets;
    for (u16 sn = 1; sn <= 3; ++sn) {
        packets.push_back(Rtp(106, sn, 100u * sn, 0x99, 1200));
        EXPECT_EQ(Ins(p)->SendPacket(0, packets.back().data(), Len(packets.back())), Len(packets.back()));
    }
    ASSERT_EQ(kept.size(), packets.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(vorl_atomic_read(&kept[i]->ref), 1);
        EXPECT_EQ(Bytes(kept[i]->pkt.d, kept[i]->pkt.d + kept[i]->pkt.len), packets[i]);
        // Still handed out: the pool takes it back exactly once.
        EXPECT_EQ(vorl_free_pkt(kept[i]), VORL_OK);
    }
    kept.clear();
}

// What the network side saw of each packet of a frame the channel sent.
struct Seen {
    vorl_pkt_t* packet;
    u64 ts;
    u64 adapter_ts;  // as the packet arrived: a fresh packet has 0
    Bytes bytes;
};
std::vector<Seen> g_seen;
bool g_hold = false;  // the adapter keeps a reference on every packet
u32 g_clock_reads = 0;
u64 counting_clock() {
    ++g_clock_reads;
    return Rtpv2Test::now_us += 7;
}
s32 watch(void*, vorl_pkt_t* packet, u32) {
    g_seen.push_back(
        {packet, packet->pkt.ts, packet->adapter.ts, Bytes(packet->pkt.d, packet->pkt.d + packet->pkt.len)});
    packet->adapter.ts = 1;  // what an adapter writes: the next packet must not show it
    if (g_hold) vorl_atomic_inc(&packet->ref);
    return VORL_OK;
}

// The packets of one frame leave in one call on the sending thread: they share a clock
// reading (a new one every 16 packets), and a packet the network side let go is taken
// again, fresh, for the next one and goes back to the pool when the frame is out. Single
// packets outside a frame read the clock each, and packets the network side keeps are
// never reused.
TEST_F(Sending, FramePacketsShareAReadingAndAFreedPacket) {
    vorl_packetizer_t* p = Make(106, TRUE, 44);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(packetizer_start_send(p), VORL_OK);
    packetizer_set_sendto_cb(p, watch, nullptr);
    webrtc::VorlVic* camera = vorl_get_video_channel(44);
    ASSERT_NE(camera, nullptr);
    vorl_current_ts_us = counting_clock;
    Bytes frame = {0, 0, 0, 1, 0x65};
    for (size_t i = 1; i < 40000; ++i) frame.push_back(static_cast<u8>((i * 7) | 0x10));

    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "adapter holds" : "adapter lets go");
        g_hold = hold;
        g_seen.clear();
        g_clock_reads = 0;
        ASSERT_EQ(camera->SendOutgoingData(hold ? 7200 : 3600, 1000, frame.data(), static_cast<u32>(frame.size()),
                                           nullptr, webrtc::kVideoFrameKey),
                  0);
        ASSERT_GT(g_seen.size(), 32u);
        const size_t n = g_seen.size();
        EXPECT_EQ(g_clock_reads, (n + 15) / 16);
        std::set<vorl_pkt_t*> blocks;
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(g_seen[i].ts, g_seen[i / 16 * 16].ts) << i;
            if (i % 16 == 0 && i > 0) {
                EXPECT_GT(g_seen[i].ts, g_seen[i - 1].ts) << i;
            }
            EXPECT_EQ(g_seen[i].adapter_ts, 0u) << i;
            EXPECT_EQ(Rd16(g_seen[i].bytes, 2), static_cast<u16>(Rd16(g_seen[0].bytes, 2) + i)) << i;
            blocks.insert(g_seen[i].packet);
        }
        if (hold) {
            EXPECT_EQ(blocks.size(), n);
            for (const Seen& s : g_seen) {
                EXPECT_EQ(vorl_atomic_read(&s.packet->ref), 1);
                EXPECT_EQ(Bytes(s.packet->pkt.d, s.packet->pkt.d + s.packet->pkt.len), s.bytes);
                EXPECT_EQ(vorl_free_pkt(s.packet), VORL_OK);
            }
        } else {
            EXPECT_EQ(blocks.size(), 1u);
        }
        // Nothing stays out of the pool once the frame is sent.
        mem_pool_flush_cache(&pool_);
        EXPECT_EQ(pool_.var_m[0].used_blocks, 0u);
    }

    g_hold = false;
    g_seen.clear();
    g_clock_reads = 0;
    Bytes pkt = Rtp(106, 1, 100, 0x99, 1000);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Ins(p)->SendPacket(0, pkt.data(), Len(pkt)), Len(pkt));
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_clock_reads, 2u);
    EXPECT_LT(g_seen[0].ts, g_seen[1].ts);
    vorl_put_video_channel(44);
}

}  // namespace
}  // namespace rtpv2test
