// Monitor streams through the adapter against the test MCU: the request's checks, the
// receiver and its ports, the stream-start notification setting the receiver up (key cut
// to 16, key-frame request by mode), frames of a real sender reaching the application's
// frame callback, the stop and its acknowledgement.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlane.h"
#include "control/handlers/confoperate.h"
#include "tests/support/adapter_conf_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace testsupport::adpconf;
using testsupport::McuPost;
using Bytes = std::vector<uint8_t>;

// Before the first thread starts: the fixed ports here (the base 41000, the sender's 12600)
// meet no other run's sockets, which address reuse would let take these streams.
const std::string g_network = testsupport::EnterOwnNetwork();

// The lambda runs once during static initialization, before SetUpTestSuite starts the library, so
// LoginAck is bound to event 22003 before the first session logs in; the stored true only gives
// the lambda a value to keep.
const bool g_bound = [] {
    BindConnectHandler(22003, LoginAck);
    return true;
}();

// kStartReq and kStopReq are the headers the adapter posts to the test MCU, kStarted and kStopAck
// are the messages the MCU sends back, and kKeyFrameCmd is posted when a video stream starts.
constexpr u16 kStartReq = 22162, kStopReq = 22172, kKeyFrameCmd = 22981, kStarted = 22165, kStopAck = 22173;
// A session's local port is kBase plus 160 per index, as the first test checks: index 1 gives
// 41160.
constexpr u16 kBase = 41000;  // the Library's start port

// Binds a fresh UDP socket to the port on every address, so a failed bind means some socket
// already holds it. If socket() fails, fd is -1, bind fails and the port reads as taken.
bool Taken(u16 port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    close(fd);
    return taken;
}

// These are atomics because the test thread polls them while OnFrame runs from the media library's
// receiver.
std::atomic<int> g_frames{0};
std::atomic<unsigned long> g_context{0};
std::atomic<u32> g_size{0};
// Counts frames and keeps the last context and size. The top bit of m_dwDataSize is masked off
// because it is no part of the size; the e2e suite reads it as the incomplete flag.
void OnFrame(DCTFrameInfo* f, unsigned long ctx) {
    g_frames.fetch_add(1);
    g_context.store(ctx);
    g_size.store(f->m_dwDataSize & 0x7FFFFFFF);
}
// A do-nothing callback for the first request, so that the second request's switch to OnFrame
// shows in m_atMonitorCb.
void OtherFrame(DCTFrameInfo*, unsigned long) {}

// One Library and session serve the whole suite, and receivers stay on their channels between
// tests. That is why each test takes a channel no other test uses: 3, 4, 5, 7, 9, 11, 12 and 13.
class AdapterMonitor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        // Set before Start so that the library writes its logs into the temporary directory.
        setenv("VORL_LOG_DIR", dir_->path().c_str(), 1);
        lib_ = new Library();
        ASSERT_TRUE(lib_->Start(dir_->path()));
    }
    static void TearDownTestSuite() {
        lib_->Stop();
        delete lib_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_NE(lib_, nullptr);
        // A start request leaves the session in a wait state (47, as the last test shows). Each
        // test starts from 0 and resets it the same way between its requests.
        S().SetTimerState(0);
    }
    static CMcuSession& S() { return lib_->Session(); }
    static int I() { return lib_->index(); }
    static testsupport::TestMcu& M() { return lib_->mcu(); }
    static CMcsAdp& Adp() { return *CMcsAdp::m_cMcsAdp; }
    // Together with the local port this gives 41000 + 660·index + 10·channel. For example, at
    // index 1 channel 3 gives 41160 + 500 + 30 = 41690, and the receiver's RTCP port is one above.
    static u16 RtpPort(u8 chn) { return static_cast<u16>(S().m_wLocalPort + I() * 500 + chn * 10); }

    // A started notification of 81 bytes for a channel: mode, payload pair and key.
    static void Started(u8 chn, u8 mode, u8 real, u8 active, u8 key_mode, const std::string& key) {
        // Body layout: 6..11 the source terminal, 12 the mode, 13 the channel, 15 the key mode,
        // 16..19 the key length big-endian, 20 onward the key, and 37/38 and 61/62 the real and
        // active payload types.
        Bytes b(81, 0);
        const Bytes src = {0x03, 0x01, 0x01, 2, 0, 0};  // terminal 2
        memcpy(b.data() + 6, src.data(), 6);
        b[12] = mode;
        b[13] = chn;
        b[15] = key_mode;
        // Big-endian: a 20-byte key writes 00 00 00 14.
        const u32 len = static_cast<u32>(key.size());
        b[16] = static_cast<u8>(len >> 24);
        b[17] = static_cast<u8>(len >> 16);
        b[18] = static_cast<u8>(len >> 8);
        b[19] = static_cast<u8>(len);
        // Up to 17 key bytes are copied, while 16..19 keep the full length. A 20-byte key
        // therefore arrives with length 20 and 17 key bytes, and the long-key test expects the
        // adapter to pass on only 16.
        memcpy(b.data() + 20, key.data(), std::min<size_t>(key.size(), 17));
        b[37] = real;
        b[38] = active;
        b[61] = real;
        b[62] = active;
        b[69] = 127, b[72] = 1, b[73] = 0x1F, b[74] = 0x41;  // video RTCP 127.0.0.1:8001
        testsupport::McuMessage m;
        m.instance = static_cast<int>(S().m_dwMcuSrcId);
        m.event = kStarted;
        m.conf_id = McuId(kIdA);
        m.channel = chn;
        m.body = b;
        // Started does not wait. Each caller records the notification count beforehand and waits
        // for it to rise.
        ASSERT_EQ(M().Send(m), 1);
    }

    static testsupport::TempDir* dir_;
    static Library* lib_;
};
testsupport::TempDir* AdapterMonitor::dir_ = nullptr;
Library* AdapterMonitor::lib_ = nullptr;

// Channel 16 gives 306 and index 64 gives 162 for all three operations. A null callback or a null
// conference number gives 101 before anything is sent.
TEST_F(AdapterMonitor, ChecksOfTheFourOperations) {
    DCTMtInfo mt = MtInfo("6002");
    EXPECT_EQ(StartMonitorReq(kConfA, &mt, 16, 1, &OnFrame, 1, I()), 306);
    EXPECT_EQ(StartMonitor(kConfA, &mt, 16, 1, I()), 306);
    EXPECT_EQ(StopMonitor(kConfA, 16, 1, I()), 306);
    EXPECT_EQ(StartMonitorReq(kConfA, &mt, 1, 1, &OnFrame, 1, 64), 162);
    EXPECT_EQ(StartMonitor(kConfA, &mt, 1, 1, 64), 162);
    EXPECT_EQ(StopMonitor(kConfA, 1, 1, 64), 162);
    EXPECT_EQ(StartMonitorReq(kConfA, &mt, 1, 1, nullptr, 1, I()), 101);
    EXPECT_EQ(StartMonitorReq(nullptr, &mt, 1, 1, &OnFrame, 1, I()), 101);
    u16 port = 0;
    EXPECT_EQ(GetMcuMonitorPort(port, I()), 0);
    // GetMcuMonitorPort reports the session's local port itself; RtpPort derives the per-channel
    // ports from it.
    EXPECT_EQ(port, S().m_wLocalPort);
    EXPECT_EQ(port, static_cast<u16>(kBase + I() * 160));
    EXPECT_EQ(GetMcuMonitorPort(port, 64), 162);
}

TEST_F(AdapterMonitor, RequestOpensAReceiverOnItsPortsAndKeepsItForASecondRequest) {
    DCTMtInfo mt = MtInfo("6002");
    const u8 chn = 3;
    M().ClearPosts();
    // The request must post kStartReq to the MCU and also open the receiver before it returns,
    // since the table is read right after.
    ASSERT_EQ(StartMonitorReq(kConfA, &mt, chn, 1, &OtherFrame, 7, I()), 0);
    ASSERT_TRUE(M().WaitForPost([](const McuPost& p) { return p.HasHeader() && p.HeaderEvent() == kStartReq; }));
    CVorlaneRcv* rcv = Adp().m_apcMonitorRcv[I()][chn];
    ASSERT_NE(rcv, nullptr);
    EXPECT_TRUE(rcv->HasReceiver());
    // The receiver holds both the RTP port and the RTCP port one above it.
    EXPECT_TRUE(Taken(RtpPort(chn)));
    EXPECT_TRUE(Taken(static_cast<u16>(RtpPort(chn) + 1)));
    S().SetTimerState(0);
    // A second request on the same channel reuses the receiver and replaces only the callback and
    // the context, here 7 to 9.
    ASSERT_EQ(StartMonitorReq(kConfA, &mt, chn, 1, &OnFrame, 9, I()), 0);
    EXPECT_EQ(Adp().m_apcMonitorRcv[I()][chn], rcv);
    EXPECT_EQ(Adp().m_atMonitorCb[I()][chn].m_dwContext, 9u);
    EXPECT_EQ(Adp().m_atMonitorCb[I()][chn].m_pfCallBack, reinterpret_cast<void*>(&OnFrame));
}

TEST_F(AdapterMonitor, StreamStartSetsTheReceiverUpAndFramesReachTheApplication) {
    DCTMtInfo mt = MtInfo("6002");
    const u8 chn = 5;
    // Mode 2 with context 0xBEEF, which OnFrame stores, so the check after sending shows the
    // context went through unchanged.
    ASSERT_EQ(StartMonitorReq(kConfA, &mt, chn, 2, &OnFrame, 0xBEEF, I()), 0);
    S().SetTimerState(0);
    // Audio (mode 2), G.711 A-law both ways, no key: no key-frame request.
    M().ClearPosts();
    const size_t before = lib_->handler().Count(MCS_APP_STARTMONITOR_NOTIF);
    Started(chn, 2, 8, 8, 0, "");
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return lib_->handler().Count(MCS_APP_STARTMONITOR_NOTIF) > before; }));
    Bytes ev = lib_->handler().Data(MCS_APP_STARTMONITOR_NOTIF);
    ASSERT_EQ(ev.size(), 72u);
    EXPECT_EQ(ev[8], 2);     // mode
    EXPECT_EQ(ev[21], chn);  // channel
    // Byte 66 of the 72-byte event carries the real payload type, 8 here; the video test also
    // reads the active type at 67.
    EXPECT_EQ(ev[66], 8);
    EXPECT_EQ(M().CountPosts(kKeyFrameCmd), 0u);

    // A real sender to the derived port.
    CZavMediaSnd* snd = CZavMediaSnd::GetMediaSnd();
    ASSERT_NE(snd, nullptr);
    // The sender is created for payload 8, the same type as the frames and as the started
    // notification's payload pair.
    ASSERT_EQ(snd->Create(1 << 20, 0, 50, 8), 0);
    TVorlNetParam sp;
    memset(&sp, 0, sizeof sp);
    auto v4 = [](u16 port, u32 ip) {
        THuxNetAddr a;
        memset(&a, 0, sizeof a);
        a.v4addr.sin_family = AF_INET;
        a.v4addr.sin_port = htons(port);
        a.v4addr.sin_addr.s_addr = ip;
        return a;
    };
    // The sender aims at the session's local address, or loopback when that is 0, in network order
    // as the net parameters want.
    const u32 ip = htonl(S().m_dwLocalIp != 0 ? S().m_dwLocalIp : INADDR_LOOPBACK);
    sp.m_byRemoteNum = 1;
    sp.m_tLocalNet.tRTPAddr = v4(12600, htonl(INADDR_LOOPBACK));
    sp.m_tLocalNet.tRTCPAddr = v4(12601, htonl(INADDR_LOOPBACK));
    sp.m_tRemoteNet[0].tRTPAddr = v4(RtpPort(chn), ip);
    sp.m_tRemoteNet[0].tRTCPAddr = v4(static_cast<u16>(RtpPort(chn) + 1), ip);
    ASSERT_EQ(snd->SetNetSndParam(sp), 0);
    ASSERT_EQ(snd->SetSndInfo(256000, 50, 64000), 0);
    // Each frame is 160 bytes and timestamps step by 160, which is 20 ms of 8 kHz A-law per frame.
    std::string payload(160, '\x33');
    auto send = [&](int n) {
        for (int i = 0; i < n; ++i) {
            FRAMEHDR f;
            memset(&f, 0, sizeof f);
            f.m_byMediaType = 8;
            f.m_pData = reinterpret_cast<u8*>(payload.data());
            f.m_dwDataSize = static_cast<u32>(payload.size());
            f.m_dwTimeStamp = static_cast<u32>(i * 160);
            snd->Send(&f);
        }
    };
    g_frames = 0;
    send(20);
    // Waits for 18 of the 20 frames, so a couple lost or held back do not fail the test.
    EXPECT_TRUE(testsupport::WaitUntil([] { return g_frames.load() >= 18; })) << g_frames.load();
    EXPECT_EQ(g_context.load(), 0xBEEFul);

    // Stop: the receiver stops but stays; the acknowledgement gives event 108.
    S().SetTimerState(0);
    M().ClearPosts();
    ASSERT_EQ(StopMonitor(kConfA, chn, 2, I()), 0);
    ASSERT_TRUE(M().WaitForPost([](const McuPost& p) { return p.HasHeader() && p.HeaderEvent() == kStopReq; }));
    // StopMonitor only posts kStopReq; the receiver stays in the table, and only the
    // acknowledgement stops delivery.
    EXPECT_NE(Adp().m_apcMonitorRcv[I()][chn], nullptr);
    testsupport::McuMessage ack;
    ack.serial = 0;
    ack.instance = static_cast<int>(S().m_dwMcuSrcId);
    ack.event = kStopAck;
    ack.channel = chn;
    ack.body = Bytes(15, 0);
    S().SetTimerState(0);
    // The acknowledgement carries 15 zero bytes; the adapter's event gives back just the channel.
    ASSERT_EQ(M().Send(ack), 1);
    ASSERT_TRUE(testsupport::WaitUntil([] { return lib_->handler().Has(MCS_APP_STOPMONITOR_ACK); }));
    EXPECT_EQ(lib_->handler().Data(MCS_APP_STOPMONITOR_ACK), Bytes{chn});
    const int stopped = g_frames.load();
    send(5);
    // WaitUntil must run out over 300 ms: none of the 5 frames sent after the acknowledgement
    // reaches OnFrame.
    EXPECT_FALSE(testsupport::WaitUntil([&] { return g_frames.load() > stopped; }, std::chrono::milliseconds(300)));
    CZavMediaSnd::PutMediaSnd(snd);
}

TEST_F(AdapterMonitor, VideoModesAskForAKeyFrameAndLongKeysAreCut) {
    DCTMtInfo mt = MtInfo("6002");
    const u8 chn = 7;
    ASSERT_EQ(StartMonitorReq(kConfA, &mt, chn, 1, &OnFrame, 1, I()), 0);
    S().SetTimerState(0);
    M().ClearPosts();
    const size_t before = lib_->handler().Count(MCS_APP_STARTMONITOR_NOTIF);
    // Video mode with real 106 and active 97, and a 20-byte key, of which Started copies 17.
    Started(chn, 1, 106, 97, 1, std::string("0123456789ABCDEFGHIJ"));  // 20 bytes
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return lib_->handler().Count(MCS_APP_STARTMONITOR_NOTIF) > before; }));
    // Unlike the audio case, a video start makes the adapter post a key-frame request.
    EXPECT_TRUE(M().WaitForPost([](const McuPost& p) { return p.HasHeader() && p.HeaderEvent() == kKeyFrameCmd; }));
    const Bytes ev = lib_->handler().Data(MCS_APP_STARTMONITOR_NOTIF);
    ASSERT_EQ(ev.size(), 72u);
    EXPECT_EQ(ev[22], 1);  // key mode
    // The length field is rewritten to 16 and only the first 16 key bytes follow at 27..42.
    EXPECT_EQ(Bytes(ev.begin() + 23, ev.begin() + 27), (Bytes{0, 0, 0, 16}));
    EXPECT_EQ(std::string(ev.begin() + 27, ev.begin() + 43), "0123456789ABCDEF");
    EXPECT_EQ(ev[66], 106);
    EXPECT_EQ(ev[67], 97);
}

}  // namespace

namespace {

// No notification reaches it; called once here: the channel's receiver and slots go.
TEST_F(AdapterMonitor, StoppedNotificationDestroysTheChannelsReceiver) {
    DCTMtInfo mt = MtInfo("6002");
    const u8 chn = 9;
    ASSERT_EQ(StartMonitorReq(kConfA, &mt, chn, 1, &OnFrame, 1, I()), 0);
    S().SetTimerState(0);
    ASSERT_NE(Adp().m_apcMonitorRcv[I()][chn], nullptr);
    // The slot is read before the call, because afterwards the receiver pointer is null and the
    // slot could no longer be found.
    const int slot = Adp().m_apcMonitorRcv[I()][chn]->Slot();
    ASSERT_GE(slot, 0);
    u8 body = chn;
    tagMcsParam p;
    p.m_pbyMsgBody = &body;
    // The handler is fed directly with a one-byte body holding the channel, which it echoes in
    // event MCS_APP_STOPMONITOR_ACK.
    p.m_dwBodyLen = 1;
    const size_t before = lib_->handler().Count(MCS_APP_STOPMONITOR_ACK);
    EXPECT_EQ(Adp().OnStopMonitiorNotify(reinterpret_cast<unsigned long>(&p), static_cast<u32>(I())), 0u);
    EXPECT_EQ(lib_->handler().Count(MCS_APP_STOPMONITOR_ACK), before + 1);
    EXPECT_EQ(lib_->handler().Data(MCS_APP_STOPMONITOR_ACK), Bytes{chn});
    EXPECT_EQ(Adp().m_apcMonitorRcv[I()][chn], nullptr);
    EXPECT_EQ(Adp().m_atMonitorCb[I()][chn].m_pfCallBack, nullptr);
    // The handler clears the application's global callback slot as well as the adapter's own
    // table.
    EXPECT_EQ(g_aCbInfo[slot].m_pfCallBack, nullptr);
    EXPECT_FALSE(Taken(RtpPort(chn)));
}

}  // namespace

namespace {

// Headers for a terminal's compositor selection and for stopping what a terminal sees.
constexpr u16 kVmpSel = 22930, kStopMtSee = 22402;

// The composed picture: compositor 2 of conference A broadcast (or not) and, in the
// peripheral table, compositor 2 online beside an offline one of the same id elsewhere.
class AdapterMonitorVmp : public AdapterMonitor {
protected:
    void SetUp() override {
        AdapterMonitor::SetUp();
        M().ClearPosts();
    }
    void TearDown() override {
        // The cases change broadcast flags and peripheral entries, so the scene is rebuilt for
        // AdapterMonitor's cases that share the session.
        BuildScene(S());  // the shared scene as the other cases know it
        S().SetTimerState(0);
    }
    static void Broadcast(u8 eqp, u8 on) {
        // EditConf applies the change to conference A of the session's data.
        EditConf(S(), kIdA, [&](CConf& c) { c.GetVmpList()[eqp].m_tVmpParam.m_byVMPBrdst = on; });
    }
    static void AllBroadcast() {
        EditConf(S(), kIdA, [&](CConf& c) {
            for (auto& [id, v] : c.GetVmpList()) v.m_tVmpParam.m_byVMPBrdst = 1;
        });
    }
    static void VmpOnline(u8 eqp, u8 online) {
        // The peripheral table is part of the session's data, so it is written under its lock.
        S().LockData();
        S().GetPeriTable()->SetAt(Peri(2, eqp, "vmp", online));
        S().UnlockData();
    }
    // The raw bytes of the TMt for compositor eqp, compared byte for byte with the source in the
    // posted bodies.
    static Bytes Eqp(u8 eqp) {
        const TMt t = Mt(0, eqp, TYPE_MCUPERI, 2);
        const auto* p = reinterpret_cast<const u8*>(&t);
        return Bytes(p, p + sizeof t);
    }
    // Keeps the latest post with the header event, or a default McuPost when there is none.
    static McuPost Last(u16 event) {
        McuPost found;
        for (const McuPost& p : M().Posts()) {
            if (p.HasHeader() && p.HeaderEvent() == event) found = p;
        }
        return found;
    }
    static bool Posted(u16 event) {
        return M().WaitForPost([event](const McuPost& p) { return p.HasHeader() && p.HeaderEvent() == event; });
    }
};

TEST_F(AdapterMonitorVmp, MonitorOfTheComposedPictureAsksForTheBroadcastCompositor) {
    EXPECT_EQ(StartMonitorVmpReq(kConfA, 16, &OnFrame, 1, I()), 306);
    EXPECT_EQ(StartMonitorVmpReq(kConfA, 1, &OnFrame, 1, 64), 162);
    EXPECT_EQ(StartMonitorVmpReq(kConfA, 1, nullptr, 1, I()), 101);
    EXPECT_EQ(StartMonitorVmpReq(nullptr, 1, &OnFrame, 1, I()), 101);

    Broadcast(2, 1);
    VmpOnline(2, 1);
    const u8 chn = 11;
    ASSERT_EQ(StartMonitorVmpReq(kConfA, chn, &OnFrame, 0x77, I()), 0);
    ASSERT_TRUE(Posted(kStartReq));
    const Bytes body = Last(kStartReq).Body();
    ASSERT_GE(body.size(), 14u);
    // Compositor 2 is broadcast and online, so it becomes the source at bytes 6..11 of the start
    // request.
    EXPECT_EQ(Bytes(body.begin() + 6, body.begin() + 12), Eqp(2));  // the source
    EXPECT_EQ(body[12], 1);                                          // mode: video
    EXPECT_EQ(body[13], chn);
    // The receiver on the channel's ports and the application's slot, as StartMonitorReq.
    ASSERT_NE(Adp().m_apcMonitorRcv[I()][chn], nullptr);
    EXPECT_TRUE(Taken(RtpPort(chn)));
    EXPECT_EQ(Adp().m_atMonitorCb[I()][chn].m_dwContext, 0x77u);
    {
        // The monitor parameters are read under the session's recursive data lock, the same lock
        // VmpOnline takes.
        std::lock_guard<std::recursive_mutex> data(S().m_tDataLock);
        EXPECT_EQ(memcmp(&S().GetMonitorParam(chn)->m_cConfId, &kIdA, sizeof kIdA), 0);
    }
}

TEST_F(AdapterMonitorVmp, MonitorOfTheComposedPictureEdges) {
    // No broadcast compositor, or it is offline: the request goes with a zero source.
    VmpOnline(2, 0);
    Broadcast(2, 1);
    for (int round = 0; round < 2; ++round) {
        S().SetTimerState(0);
        M().ClearPosts();
        ASSERT_EQ(StartMonitorVmpReq(kConfA, 12, &OnFrame, 1, I()), 0);
        ASSERT_TRUE(Posted(kStartReq));
        const Bytes body = Last(kStartReq).Body();
        EXPECT_EQ(Bytes(body.begin() + 6, body.begin() + 12), Bytes(6, 0)) << round;
        Broadcast(2, 0);
    }
    // A conference without compositions: 0 and nothing asked, but the receiver is opened.
    S().SetTimerState(0);
    M().ClearPosts();
    ASSERT_EQ(StartMonitorVmpReq(kConfB, 13, &OnFrame, 1, I()), 0);
    EXPECT_NE(Adp().m_apcMonitorRcv[I()][13], nullptr);
    // 200 ms without a kStartReq counts as nothing asked.
    EXPECT_FALSE(M().WaitForPost([](const McuPost& p) { return p.HasHeader() && p.HeaderEvent() == kStartReq; },
                                 std::chrono::milliseconds(200)));
    // An unknown conference: the look-up's code.
    EXPECT_NE(StartMonitorVmpReq("55555", 13, &OnFrame, 1, I()), 0);
}

TEST_F(AdapterMonitorVmp, KeyFrameOfTheComposedPicture) {
    EXPECT_EQ(ReqVmpKeyFrameCmd(nullptr, I()), 101);
    EXPECT_EQ(ReqVmpKeyFrameCmd(kConfA, 64), 162);
    EXPECT_NE(ReqVmpKeyFrameCmd("55555", I()), 0);
    // Conference B has no compositions: nothing asked.
    EXPECT_EQ(ReqVmpKeyFrameCmd(kConfB, I()), 0);
    Broadcast(2, 1);
    VmpOnline(2, 1);
    EXPECT_EQ(ReqVmpKeyFrameCmd(kConfA, I()), 0);
    ASSERT_TRUE(Posted(kKeyFrameCmd));
    EXPECT_EQ(M().CountPosts(kKeyFrameCmd), 1u);
    const McuPost p = Last(kKeyFrameCmd);
    // The key-frame command body is the compositor's six bytes followed by 1.
    EXPECT_EQ(p.Body(), (Bytes{Eqp(2)[0], Eqp(2)[1], Eqp(2)[2], Eqp(2)[3], Eqp(2)[4], Eqp(2)[5], 1}));
    EXPECT_EQ(p.ConfId(), McuId(kIdA));
}

TEST_F(AdapterMonitorVmp, TerminalSeesTheNonBroadcastCompositor) {
    DCTMtInfo mt = MtInfo("6002");
    DCTMtInfo remote = MtInfo("6002", TYPE_MT, 7);
    DCTMtInfo mcu = MtInfo("6002", MT_SUBTYPE_SMCU);
    // Each refused call with its expected code; the name labels a failure.
    struct Case {
        const char* name;
        std::function<u16()> call;
        u16 code;
    };
    const Case refused[] = {
        {"null number", [&] { return MtSelVmpReq(nullptr, &mt, 1, I()); }, 101},
        {"null terminal", [&] { return MtSelVmpReq(kConfA, nullptr, 1, I()); }, 101},
        {"terminal of another MCU", [&] { return MtSelVmpReq(kConfA, &remote, 1, I()); }, 155},
        {"not a terminal's sub type", [&] { return MtSelVmpReq(kConfA, &mcu, 1, I()); }, 155},
        {"index 64", [&] { return MtSelVmpReq(kConfA, &mt, 1, 64); }, 162},
    };
    for (const Case& c : refused) EXPECT_EQ(c.call(), c.code) << c.name;

    // Compositor 1 is the first that is not broadcast: its id goes in the header.
    Broadcast(1, 0);
    ASSERT_EQ(MtSelVmpReq(kConfA, &mt, 1, I()), 0);
    ASSERT_TRUE(Posted(kVmpSel));
    McuPost sel = Last(kVmpSel);
    // Byte 36 of the header content carries the chosen compositor's id.
    EXPECT_EQ(sel.content[36], 1);
    EXPECT_EQ(sel.ConfId(), McuId(kIdA));
    const Bytes terminal = sel.Body();
    ASSERT_EQ(terminal.size(), 6u);
    EXPECT_EQ(terminal[3], 2);  // terminal 2 of the local MCU
    Broadcast(1, 1);
    M().ClearPosts();
    ASSERT_EQ(MtSelVmpReq(kConfA, &mt, 1, I()), 0);
    ASSERT_TRUE(Posted(kVmpSel));
    // With 1 broadcast, the header names 2, the next compositor in the built scene that is not
    // broadcast.
    EXPECT_EQ(Last(kVmpSel).content[36], 2);

    // Stop: the terminal stops seeing.
    M().ClearPosts();
    // A third argument of 0 asks for the stop, which posts kStopMtSee instead of kVmpSel.
    ASSERT_EQ(MtSelVmpReq(kConfA, &mt, 0, I()), 0);
    ASSERT_TRUE(Posted(kStopMtSee));
    S().SetTimerState(0);

    // Every compositor broadcast: 155; no compositions: 0; neither posts anything.
    AllBroadcast();
    M().ClearPosts();
    EXPECT_EQ(MtSelVmpReq(kConfA, &mt, 1, I()), 155);
    DCTMtInfo mtB = MtInfo("8002");
    EXPECT_EQ(MtSelVmpReq(kConfB, &mtB, 1, I()), 0);
    EXPECT_EQ(M().CountPosts(kVmpSel), 0u);
}

}  // namespace

namespace {

// While the start request waits (state 47), a stop acknowledgement of any serial still
// reaches the application as event 108 and leaves the wait state as it is.
TEST_F(AdapterMonitor, StopAcknowledgementWithAStrangeSerialWhileTheStartWaits) {
    DCTMtInfo mt = MtInfo("6002");
    const u8 chn = 4;
    // SetTimerState is not called after this request, so the session stays in the start's wait
    // state during the acknowledgement.
    ASSERT_EQ(StartMonitorReq(kConfA, &mt, chn, 1, &OnFrame, 1, I()), 0);
    ASSERT_EQ(S().GetTimerState(), 47);
    const size_t before = lib_->handler().Count(MCS_APP_STOPMONITOR_ACK);
    testsupport::McuMessage ack;
    ack.serial = 0x7A7A;  // no request's
    ack.instance = static_cast<int>(S().m_dwMcuSrcId);
    ack.event = kStopAck;
    ack.channel = chn;
    ack.body = Bytes(15, 0);
    ASSERT_EQ(M().Send(ack), 1);
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return lib_->handler().Count(MCS_APP_STOPMONITOR_ACK) > before; }));
    EXPECT_EQ(lib_->handler().Data(MCS_APP_STOPMONITOR_ACK), Bytes{chn});
    // The stray acknowledgement is delivered to the application but does not end the start's wait.
    EXPECT_EQ(S().GetTimerState(), 47);
}

}  // namespace
