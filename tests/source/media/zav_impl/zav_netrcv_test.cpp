// Legacy receiver object: creation and its sizing, refusals, retransmission span
// rounding, keys, start/stop and the receive counts the RTCP session reads.
#include "source/media/zav_impl/zav_netrcv.h"

#include <gtest/gtest.h>

#include <string.h>

#include "source/media/zav_impl/zav_codes.h"
#include "tests/support/test_support.h"

using namespace zav;

namespace {

// Frame sink that drops every frame. Create refuses a null sink (see CreateRefusesBadArguments),
// so tests that never read frames still need a real function to pass.
void NoFrame(PFRAMEHDR, uintptr_t) {}
// Packet-hook form of the sink. Create chooses the PRTPCALLBACK overload from this signature, as
// the typed null cast in CreateRefusesBadArguments also shows.
void NoPacket(TRtpPack*, uintptr_t) {}

// Each row gives a maximum frame size and the ring length, pool block size and block count that
// Create must pick. 8193 bytes still gets the video layout of 512 slots and 1450 blocks of 512
// bytes. 8192 and below is reported as audio, with 64 slots and 64 blocks of 256.
TEST(ZavNetRcv, CreateSizesRingAndPoolFromFrameSize) {
    struct Case {
        u32 maxFrame;
        BOOL32 audio;
        s32 ring;
        u32 blockSize;
        u32 blocks;
    };
    const Case cases[] = {
        {524288, FALSE, 512, 512, 1450},
        {8193, FALSE, 512, 512, 1450},
        {8192, TRUE, 64, 256, 64},
        {1, TRUE, 64, 256, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxFrame);
        CZavNetRcv rcv;
        ASSERT_EQ(rcv.Create(c.maxFrame, NoFrame, 0, 0x1234), 0);
        EXPECT_EQ(rcv.IsAudio(), c.audio);
        EXPECT_EQ(rcv.GetPacketBuffNum(), c.ring);
        EXPECT_EQ(rcv.PayloadPool().GetBlockSize(), c.blockSize);
        EXPECT_EQ(rcv.PayloadPool().GetTotalNum(), c.blocks);
        EXPECT_EQ(rcv.GetSSRC(), 0x1234u);
        // Every fresh Create leaves the reject span at 300 ms with retransmission off, whatever
        // the frame size.
        EXPECT_EQ(rcv.RSParam().m_wRejectTimeSpan, 300);
        EXPECT_EQ(rcv.IsRepeatSend(), FALSE);
        ASSERT_NE(rcv.GetRtp(), nullptr);
        ASSERT_NE(rcv.GetRtcp(), nullptr);
    }
}

TEST(ZavNetRcv, CreateRefusesBadArguments) {
    CZavNetRcv rcv;
    // 524289 is one byte past the 524288 that the other tests create with, and a size of zero is
    // refused as well.
    EXPECT_EQ(rcv.Create(524289, NoFrame, 0), ERROR_NET_RCV_PARAM);
    EXPECT_EQ(rcv.Create(0, NoFrame, 0), ERROR_NET_RCV_PARAM);
    EXPECT_EQ(rcv.Create(1000, static_cast<PFRAMEPROC>(nullptr), 0), ERROR_NET_RCV_PARAM);
    EXPECT_EQ(rcv.Create(1000, static_cast<PRTPCALLBACK>(nullptr), 0), ERROR_NET_RCV_PARAM);
    // After refused Creates no RTP session exists, so calls that need one return
    // ERROR_NET_RCV_NOCREATE instead of reaching the null sessions.
    EXPECT_EQ(rcv.GetRtp(), nullptr);
    EXPECT_EQ(rcv.DealRtcpTimer(), ERROR_NET_RCV_NOCREATE);
    TLocalNetParam p{};
    EXPECT_EQ(rcv.SetNetRcvLocalParam(p), ERROR_NET_RCV_NOCREATE);
    EXPECT_EQ(rcv.RemoveNetRcvLocalParam(), ERROR_NET_RCV_NOCREATE);
}

// Passing ssrc 0 to Create makes the receiver draw a nonzero one. The ssrc passed to a second
// Create replaces it.
TEST(ZavNetRcv, ZeroSsrcDrawsOneAndSecondCreateRebuilds) {
    CZavNetRcv rcv;
    ASSERT_EQ(rcv.Create(524288, NoPacket, 7, 0), 0);
    EXPECT_NE(rcv.GetSSRC(), 0u);
    // A 5000 ms reject span is clamped to 2000, which gives the 4096-slot video ring seen in
    // RetransmissionSpansRoundAndClamp.
    ASSERT_EQ(rcv.ResetRSFlag(TRSParam{0, 0, 0, 5000}, TRUE), 0);
    EXPECT_EQ(rcv.GetPacketBuffNum(), 4096);
    // A new Create starts from 300 ms again and reuses the larger ring storage.
    ASSERT_EQ(rcv.Create(524288, NoFrame, 0, 9), 0);
    // 512 slots again, because the new Create puts the reject span back to 300 ms.
    EXPECT_EQ(rcv.GetPacketBuffNum(), 512);
    EXPECT_EQ(rcv.GetSSRC(), 9u);
}

// The rows show spans rounded up to whole 40 ms steps (1 to 40, 50 to 80, 100 to 120). Each later
// span ends up past the one before it: a second span of 50 becomes 120, and a 310 reject span
// becomes 360 after a third span of 320. A zero reject span becomes 300, and 5000 is clamped to
// 2000. The distances are the spans counted in 40 ms steps, with 300 ms giving 7. The video ring
// reaches 2048 slots at 1000 ms and 4096 at 2000 ms.
TEST(ZavNetRcv, RetransmissionSpansRoundAndClamp) {
    struct Case {
        TRSParam in;
        TRSParam out;
        u8 dist[4];
        s32 videoRing;
    };
    const Case cases[] = {
        {{40, 80, 120, 0}, {40, 80, 120, 300}, {1, 2, 3, 7}, 512},
        {{50, 50, 0, 0}, {80, 120, 0, 300}, {2, 3, 0, 7}, 512},
        {{0, 0, 0, 5000}, {0, 0, 0, 2000}, {0, 0, 0, 50}, 4096},
        {{0, 0, 0, 0}, {0, 0, 0, 300}, {0, 0, 0, 7}, 512},
        {{1, 0, 0, 0}, {40, 0, 0, 300}, {1, 0, 0, 7}, 512},
        {{100, 0, 300, 310}, {120, 0, 320, 360}, {3, 0, 8, 9}, 512},
        {{0, 0, 0, 1000}, {0, 0, 0, 1000}, {0, 0, 0, 25}, 2048},
        {{0, 0, 0, 2000}, {0, 0, 0, 2000}, {0, 0, 0, 50}, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.m_wFirstTimeSpan << "," << c.in.m_wSecondTimeSpan << ","
                                        << c.in.m_wThirdTimeSpan << "," << c.in.m_wRejectTimeSpan);
        CZavNetRcv rcv;
        ASSERT_EQ(rcv.Create(524288, NoFrame, 0, 1), 0);
        ASSERT_EQ(rcv.ResetRSFlag(c.in, TRUE), 0);
        // The whole struct is compared at once. On failure the streamed fields print the values
        // actually stored.
        EXPECT_EQ(memcmp(&rcv.RSParam(), &c.out, sizeof(TRSParam)), 0)
            << rcv.RSParam().m_wFirstTimeSpan << "," << rcv.RSParam().m_wSecondTimeSpan << ","
            << rcv.RSParam().m_wThirdTimeSpan << "," << rcv.RSParam().m_wRejectTimeSpan;
        // One distance byte per span, in the same order as the TRSParam fields.
        EXPECT_EQ(memcmp(rcv.RSFrameDistance(), c.dist, 4), 0);
        EXPECT_EQ(rcv.IsRepeatSend(), TRUE);
        EXPECT_EQ(rcv.GetPacketBuffNum(), c.videoRing);
        // The same values again change nothing.
        EXPECT_EQ(rcv.ResetRSFlag(c.in, TRUE), 0);
        EXPECT_EQ(rcv.GetPacketBuffNum(), c.videoRing);
    }
}

// A 2000 ms reject span doubles the audio ring and pool from 64 to 128. A receiver that was
// started first stores the new span but keeps its 512-slot ring.
TEST(ZavNetRcv, AudioRingAtLargestSpanAndStartedReceiverKeepsRing) {
    CZavNetRcv rcv;
    ASSERT_EQ(rcv.Create(8192, NoFrame, 0, 1), 0);
    ASSERT_EQ(rcv.ResetRSFlag(TRSParam{0, 0, 0, 2000}, FALSE), 0);
    EXPECT_EQ(rcv.GetPacketBuffNum(), 128);
    EXPECT_EQ(rcv.PayloadPool().GetTotalNum(), 128u);

    CZavNetRcv vid;
    ASSERT_EQ(vid.Create(524288, NoFrame, 0, 1), 0);
    // Starting before the span change is what makes ResetRSFlag skip rebuilding the ring.
    ASSERT_EQ(vid.StartRcv(), 0);
    ASSERT_EQ(vid.ResetRSFlag(TRSParam{0, 0, 0, 2000}, TRUE), 0);
    EXPECT_EQ(vid.RSParam().m_wRejectTimeSpan, 2000);
    EXPECT_EQ(vid.GetPacketBuffNum(), 512);  // not rebuilt while receiving
    TZavRcvStatus st{};
    vid.GetStatus(st);
    EXPECT_EQ(st.m_bRcvStart, TRUE);
    ASSERT_EQ(vid.StopRcv(), 0);
    vid.GetStatus(st);
    EXPECT_EQ(st.m_bRcvStart, FALSE);
}

// By the table, mode 1 accepts 16, 24 and 32 bytes but refuses 20, mode 0 accepts only 8, and mode
// 2 refuses. A refused call keeps the last accepted key, so after the loop the 8-byte mode-0 key
// is still active.
TEST(ZavNetRcv, DecryptKeyLengthsAndModes) {
    CZavNetRcv rcv;
    ASSERT_EQ(rcv.Create(524288, NoFrame, 0, 1), 0);
    char key[33] = "0123456789abcdef0123456789abcdef";
    struct Case {
        u16 len;
        u8 mode;
        u16 ret;
    };
    const Case cases[] = {{24, 1, 0}, {16, 1, 0}, {32, 1, 0}, {20, 1, ERROR_DECRYPT_KEY},
                          {8, 0, 0},  {16, 0, ERROR_DECRYPT_KEY}, {16, 2, ERROR_DECRYPT_KEY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        EXPECT_EQ(rcv.SetDecryptKey(key, c.len, c.mode), c.ret);
    }
    TAdvancedRcvInfo info{};
    rcv.GetAdvancedRcvInfo(info);
    EXPECT_EQ(info.m_bDecryption, TRUE);  // the refused keys left the DES key in place
    EXPECT_EQ(info.m_wKeySize, 8);
    EXPECT_EQ(memcmp(info.m_szKeyBuf, key, 8), 0);
    // A null key with length 0 turns decryption off and returns 0.
    EXPECT_EQ(rcv.SetDecryptKey(nullptr, 0, 0), 0);
    rcv.GetAdvancedRcvInfo(info);
    EXPECT_EQ(info.m_bDecryption, FALSE);
    // The advanced info also reports the ring and pool sizes that Create chose for a 524288-byte
    // frame.
    EXPECT_EQ(info.m_nPacketBuffNum, 512);
    EXPECT_EQ(info.m_dwBufBlockSize, 512u);
    EXPECT_EQ(info.m_dwBufTotalNum, 1450u);
}

// Three packets arrive before StartRcv, and the field callback reports all three. StartRcv then
// sets the count back to zero.
TEST(ZavNetRcv, PacketCountsReachTheRtcpCallbackAndResetOnStart) {
    CZavNetRcv rcv;
    ASSERT_EQ(rcv.Create(524288, NoFrame, 0, 1), 0);
    u8 data[16] = {};
    TRtpPack p{};
    p.m_byPayload = 34;
    p.m_pRealData = data;
    p.m_nRealSize = sizeof(data);
    for (int i = 0; i < 3; ++i) CZavNetRcv::RcvCallBack(&p, reinterpret_cast<uintptr_t>(&rcv));
    TNetRcvField f{};
    CZavNetRcv::GetNetrcvFieldCallback(&f, reinterpret_cast<uintptr_t>(&rcv));
    EXPECT_EQ(f.m_dwPackRecvd, 3u);
    // With a zero context the callback leaves the caller's struct as it was, so 77 remains.
    TNetRcvField untouched{77, 88};
    CZavNetRcv::GetNetrcvFieldCallback(&untouched, 0);
    EXPECT_EQ(untouched.m_dwPackRecvd, 77u);
    rcv.StartRcv();
    CZavNetRcv::GetNetrcvFieldCallback(&f, reinterpret_cast<uintptr_t>(&rcv));
    EXPECT_EQ(f.m_dwPackRecvd, 0u);
    // No transport is bound: the RTCP session answers, the receiver does not refuse.
    EXPECT_NE(rcv.DealRtcpTimer(), ERROR_NET_RCV_NOCREATE);
}

// Counter for the packet hook, passed to Create as its context value.
struct Seen {
    int packets = 0;
};
void CountPacket(TRtpPack*, uintptr_t ctx) { reinterpret_cast<Seen*>(ctx)->packets++; }

// An audio receiver with a packet hook gets two packets, with and without StartRcv. Stopped: both
// packets count as lost, the hook never runs, and the frame id reaches 3, one more per lost packet
// on top of the stream start. Started: nothing is lost, the hook sees both packets and the id is
// 1.
TEST(ZavNetRcv, StoppedReceiverCountsLossAndAdvancesFrameId) {
    struct Case {
        bool started;
        u32 lost;
        u32 frameId;
        int hooked;
    };
    // The first packet also starts a stream, whose ring reset advances the frame id once.
    const Case cases[] = {{false, 2, 3, 0}, {true, 0, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.started);
        Seen seen;
        CZavNetRcv rcv;
        ASSERT_EQ(rcv.Create(8192, CountPacket, reinterpret_cast<uintptr_t>(&seen), 1), 0);
        if (c.started) rcv.StartRcv();
        u8 data[160] = {};
        TRtpPack p{};
        p.m_byPayload = 8;
        p.m_pRealData = data;
        p.m_nRealSize = sizeof(data);
        for (int i = 0; i < 2; ++i) {
            // A fresh copy for each call. Both copies carry sequence 0 and timestamp 0.
            TRtpPack q = p;
            CZavNetRcv::RcvCallBack(&q, reinterpret_cast<uintptr_t>(&rcv));
        }
        TZavRcvStatistics st{};
        rcv.GetStatistics(st);
        EXPECT_EQ(st.m_dwPackNum, 2u);
        EXPECT_EQ(st.m_dwPackLose, c.lost);
        TZavRcvStatus status{};
        rcv.GetStatus(status);
        EXPECT_EQ(status.m_dwFrameID, c.frameId);
        EXPECT_EQ(seen.packets, c.hooked);
        EXPECT_EQ(rcv.AdmittedPackets(), 2u);  // assembly still sees them
    }
}

// The RTCP back address in the local parameters becomes the RTCP session's single remote and is
// also kept in the status. A change to the back port alone is applied. Removing clears both, and a
// later set installs them again.
TEST(ZavNetRcv, LocalParamGivesTheRtcpItsBackAddress) {
    CZavNetRcv rcv;
    ASSERT_EQ(rcv.Create(524288, NoFrame, 0, 1), 0);
    // Reads the RTCP session's remote list anew on each call, so every check sees the current
    // state.
    auto remotes = [&] {
        TRemoteAddr r{};
        rcv.GetRtcp()->GetRemoteAddr(r);
        return r;
    };
    TLocalNetParam p{};
    p.m_tLocalNet.m_dwRTPAddr = 0x0100007F;
    p.m_tLocalNet.m_wRTPPort = 5004;
    p.m_tLocalNet.m_dwRTCPAddr = 0x0100007F;
    p.m_tLocalNet.m_wRTCPPort = 5005;
    p.m_dwRtcpBackAddr = 0x0302010A;
    p.m_wRtcpBackPort = 7005;
    ASSERT_EQ(rcv.SetNetRcvLocalParam(p), 0);
    TRemoteAddr r = remotes();
    EXPECT_EQ(r.m_byNum, 1);
    EXPECT_EQ(r.m_tAddr[0].m_dwIP, 0x0302010Au);
    EXPECT_EQ(r.m_tAddr[0].m_wPort, 7005);
    TZavRcvStatus status{};
    rcv.GetStatus(status);
    EXPECT_EQ(status.m_tRcvAddr.m_wRtcpBackPort, 7005);
    EXPECT_EQ(status.m_tRcvAddr.m_tLocalNet.m_wRTPPort, 5004);

    // A new back address alone is a change.
    p.m_wRtcpBackPort = 7007;
    ASSERT_EQ(rcv.SetNetRcvLocalParam(p), 0);
    EXPECT_EQ(remotes().m_tAddr[0].m_wPort, 7007);
    rcv.GetStatus(status);
    EXPECT_EQ(status.m_tRcvAddr.m_wRtcpBackPort, 7007);

    // Removing forgets the back address too.
    ASSERT_EQ(rcv.RemoveNetRcvLocalParam(), 0);
    EXPECT_EQ(remotes().m_byNum, 0);
    rcv.GetStatus(status);
    EXPECT_EQ(status.m_tRcvAddr.m_wRtcpBackPort, 0);
    EXPECT_EQ(status.m_tRcvAddr.m_tLocalNet.m_wRTPPort, 0);
    // Setting the same parameters after a remove installs the remote again rather than being
    // treated as unchanged.
    ASSERT_EQ(rcv.SetNetRcvLocalParam(p), 0);
    EXPECT_EQ(remotes().m_byNum, 1);
}

// One relay per process: a second start is refused until the first is stopped; the
// relay's hook sits on the RTP session of the receiver that started it.
TEST(ZavNetRcv, RelayStartInstallsItsHookOnceAndStopRemovesIt) {
    // RelayRtpStart returns 0 even when it refuses, so the captured console text is the only sign
    // of a refusal.
    testsupport::ConsoleCapture console;
    CZavNetRcv idle;
    // Never created, so there is no RTP session: the message is printed and nothing starts.
    EXPECT_EQ(idle.RelayRtpStart(0x0100007F, 6000), 0);
    EXPECT_NE(console.text().find("NetRcv is not ready! (NULL == m_pcRtp)\n"), std::string::npos);
    EXPECT_FALSE(CZavNetRcv::RelayRunning());

    CZavNetRcv a, b;
    ASSERT_EQ(a.Create(524288, NoFrame, 0, 1), 0);
    ASSERT_EQ(b.Create(524288, NoFrame, 0, 2), 0);
    console.clear();
    EXPECT_EQ(a.RelayRtpStart(0x0100007F, 6000), 0);
    EXPECT_TRUE(CZavNetRcv::RelayRunning());
    // The hook installed on a's RTP session is the static TransRtpCallBack.
    EXPECT_EQ(a.GetRtp()->GetRawTransHandle(), &CZavNetRcv::TransRtpCallBack);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(b.RelayRtpStart(0x0100007F, 6002), 0);
    EXPECT_NE(console.text().find("Debug has Started. Please stop first!\n"), std::string::npos);
    // b's refused start leaves its RTP session without a hook.
    EXPECT_EQ(b.GetRtp()->GetRawTransHandle(), nullptr);

    // Stop clears both the process-wide running flag and a's hook, which frees b to start.
    EXPECT_EQ(a.RelayRtpStop(), 0);
    EXPECT_FALSE(CZavNetRcv::RelayRunning());
    EXPECT_EQ(a.GetRtp()->GetRawTransHandle(), nullptr);
    EXPECT_EQ(b.RelayRtpStart(0x0100007F, 6002), 0);
    EXPECT_EQ(b.GetRtp()->GetRawTransHandle(), &CZavNetRcv::TransRtpCallBack);
    EXPECT_EQ(b.RelayRtpStop(), 0);
    EXPECT_FALSE(CZavNetRcv::RelayRunning());
}

}  // namespace
