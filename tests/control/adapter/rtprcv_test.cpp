// The receiver wrapper over the real media library: the slot table's limit, the port
// search against ports held by real sockets, and frames sent by a real sender arriving
// at the slot's callback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlane.h"
#include "control/adapter/rtprcv.h"
#include "tests/support/test_support.h"

namespace {

// Nothing ignores its frames and serves tests that only need a receiver to hold a slot.
void Nothing(TFrameInfo*, u32) {}

// A UDP socket bound to 127.0.0.1:port, or -1 when the port is taken.
int Hold(u16 port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind means the port is taken. The socket is closed so that -1 is the only result.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A free pair of UDP ports on loopback, or 0.
u16 FreePair() {
    // The loop checks even ports and their odd neighbours from 12000 up to 12398. Both probe
    // sockets are closed again, so the pair is free only at the moment it was checked, not
    // reserved.
    for (u16 p = 12000; p < 12400; p += 2) {
        const int a = Hold(p), b = Hold(static_cast<u16>(p + 1));
        if (a >= 0) close(a);
        if (b >= 0) close(b);
        if (a >= 0 && b >= 0) return p;
    }
    return 0;
}

// Each test runs between Init in SetUp and Quit in TearDown, so no slot outlives its test.
class VorlaneRcvTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The media library's own log goes to a folder of this run.
        static testsupport::TempDir* dir = new testsupport::TempDir;
        setenv("VORL_LOG_DIR", dir->path().c_str(), 1);
    }
    void SetUp() override {
        // These tests need the real library. An assertion here fails the test rather than skipping
        // it.
        ASSERT_TRUE(VorlaneRcvAvailable());
        CVorlaneRcv::Init();
    }
    void TearDown() override { CVorlaneRcv::Quit(); }
};

TEST_F(VorlaneRcvTest, The257thReceiverGetsNoSlot) {
    std::vector<std::unique_ptr<CVorlaneRcv>> rcvs;
    for (int i = 0; i < kCbInfoSlots; ++i) {
        rcvs.push_back(std::make_unique<CVorlaneRcv>());
        // Each receiver gets its own context i, and slots are handed out in creation order, so
        // receiver i must hold slot i.
        ASSERT_EQ(rcvs.back()->Create({&Nothing, static_cast<u64>(i), 524288}), 0) << i;
        EXPECT_EQ(rcvs.back()->Slot(), i);
    }
    CVorlaneRcv last;
    EXPECT_EQ(last.Create({&Nothing, 999, 524288}), kVorlaneRcvNoReceiver);
    EXPECT_FALSE(last.HasReceiver());
    ASSERT_TRUE(g_lock.try_lock());
    g_lock.unlock();
    // A freed slot is taken again.
    rcvs[17].reset();
    EXPECT_EQ(g_aCbInfo[17].m_pfCallBack, nullptr);
    EXPECT_EQ(last.Create({&Nothing, 999, 524288}), 0);
    EXPECT_EQ(last.Slot(), 17);
}

TEST_F(VorlaneRcvTest, PortSearchWrapsPastHeldPorts) {
    // 14998 and 10000 held: the pairs from 14997, 14998 and 10000 fail, 10001 holds.
    std::vector<int> held;
    for (u16 p : {14998, 10000}) {
        const int fd = Hold(p);
        if (fd < 0) GTEST_SKIP() << "port " << p << " in use on this machine";
        held.push_back(fd);
    }
    // These ports must be free for the expected search path. Each probe is released at once.
    for (u16 p : {10001, 10002, 14997}) {
        const int fd = Hold(p);
        if (fd < 0) GTEST_SKIP() << "port " << p << " in use on this machine";
        close(fd);
    }
    CVorlaneRcv rcv;
    ASSERT_EQ(rcv.Create({&Nothing, 1, 524288}), 0);
    // s_wCurPort is where the next port search begins. Starting at 14997 puts the search next to
    // the held 14998, so it has to move on and restart at 10000.
    CVorlaneRcv::s_wCurPort.store(14997);
    TLocalRtpParam net{};
    net.m_dwRtpIp = net.m_dwRtcpIp = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(rcv.SetNetParam(net), 0);
    // The counter is left two past the pair that was found: 10001 + 2.
    EXPECT_EQ(CVorlaneRcv::s_wCurPort.load(), 10003);
    // The receiver holds the pair it found.
    EXPECT_EQ(Hold(10001), -1);
    EXPECT_EQ(Hold(10002), -1);
    // Explicit ports are set once, with the receiver's own answer.
    CVorlaneRcv other;
    ASSERT_EQ(other.Create({&Nothing, 2, 524288}), 0);
    // Explicit ports on the held 14998 make SetNetParam fail. The counter stays at 10003, so
    // explicit ports trigger no search.
    TLocalRtpParam taken = net;
    taken.m_wRtpPort = 14998;
    taken.m_wRtcpPort = 14999;
    EXPECT_NE(other.SetNetParam(taken), 0);
    EXPECT_EQ(CVorlaneRcv::s_wCurPort.load(), 10003);
    for (int fd : held) close(fd);
}

// The counters are atomics because the callback runs on the library's receive side while the test
// thread reads them.
struct Frames {
    std::atomic<int> count{0};
    std::atomic<u32> bytes{0};
    std::atomic<u32> context{0};
};
Frames g_frames;
void Count(TFrameInfo* f, u32 ctx) {
    g_frames.count.fetch_add(1);
    // Only the low 31 bits of m_dwDataSize are added to the byte total.
    g_frames.bytes.fetch_add(f->m_dwDataSize & 0x7FFFFFFF);
    g_frames.context.store(ctx);
}

// V4 builds a loopback IPv4 address in THuxNetAddr, zeroing it first so every other member is
// zero.
THuxNetAddr V4(u16 port) {
    THuxNetAddr a;
    memset(&a, 0, sizeof a);
    a.v4addr.sin_family = AF_INET;
    a.v4addr.sin_port = htons(port);
    a.v4addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

TEST_F(VorlaneRcvTest, FramesOfARealSenderReachTheCallbackUntilTheWrapperGoes) {
    auto rcv = std::make_unique<CVorlaneRcv>();
    ASSERT_EQ(rcv->Create({&Count, 0x55, 524288}), 0);
    TLocalRtpParam net{};
    net.m_dwRtpIp = net.m_dwRtcpIp = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(rcv->SetNetParam(net), 0);  // searched
    // After a search the counter sits two past the receiver's RTP port, so a counter of 10003
    // gives an RTP port of 10001.
    const u16 rtp = static_cast<u16>(CVorlaneRcv::s_wCurPort.load() - 2);
    // The sender gets its own free local pair, kept apart from the receiver's ports.
    const u16 local = FreePair();
    ASSERT_NE(local, 0);
    ASSERT_EQ(rcv->StartRcv(), 0);
    // A second StartRcv on a started receiver also returns 0.
    ASSERT_EQ(rcv->StartRcv(), 0);  // already started

    CZavMediaSnd* snd = CZavMediaSnd::GetMediaSnd();
    ASSERT_NE(snd, nullptr);
    ASSERT_EQ(snd->Create(1 << 20, 0, 50, 8), 0);  // G.711 A-law
    TVorlNetParam sp;
    memset(&sp, 0, sizeof sp);
    sp.m_byRemoteNum = 1;
    sp.m_tLocalNet.tRTPAddr = V4(local);
    sp.m_tLocalNet.tRTCPAddr = V4(static_cast<u16>(local + 1));
    // The sender's single remote is the receiver's RTP port and the port after it for RTCP.
    sp.m_tRemoteNet[0].tRTPAddr = V4(rtp);
    sp.m_tRemoteNet[0].tRTCPAddr = V4(static_cast<u16>(rtp + 1));
    ASSERT_EQ(snd->SetNetSndParam(sp), 0);
    ASSERT_EQ(snd->SetSndInfo(256000, 50, 64000), 0);
    std::string payload(160, '\x55');
    constexpr int kFrames = 20;
    for (int i = 0; i < kFrames; ++i) {
        FRAMEHDR f;
        memset(&f, 0, sizeof f);
        f.m_byMediaType = 8;
        f.m_pData = reinterpret_cast<u8*>(payload.data());
        f.m_dwDataSize = static_cast<u32>(payload.size());
        f.m_dwFrameID = static_cast<u32>(i);
        // Each payload is 160 bytes and the timestamps step by 160 per frame.
        f.m_dwTimeStamp = static_cast<u32>(i * 160);
        ASSERT_EQ(snd->Send(&f), 0);
    }
    // The wait ends once at least 18 of the 20 frames have arrived, so two lost datagrams do not
    // fail the test.
    EXPECT_TRUE(testsupport::WaitUntil([] { return g_frames.count.load() >= kFrames - 2; }))
        << g_frames.count.load();
    EXPECT_EQ(g_frames.context.load(), 0x55u);
    EXPECT_GT(g_frames.bytes.load(), 0u);
    // Once the wrapper is gone no frame reaches the callback.
    rcv.reset();
    const int after = g_frames.count.load();
    for (int i = 0; i < 5; ++i) {
        FRAMEHDR f;
        memset(&f, 0, sizeof f);
        f.m_byMediaType = 8;
        f.m_pData = reinterpret_cast<u8*>(payload.data());
        f.m_dwDataSize = static_cast<u32>(payload.size());
        snd->Send(&f);
    }
    // The wait must run its full 300 ms without the count rising above its value at the time of
    // the reset.
    EXPECT_FALSE(testsupport::WaitUntil([&] { return g_frames.count.load() > after; },
                                        std::chrono::milliseconds(300)));
    // The sender taken from GetMediaSnd is handed back through PutMediaSnd.
    CZavMediaSnd::PutMediaSnd(snd);
}

}  // namespace
