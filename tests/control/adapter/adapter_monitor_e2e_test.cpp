// Monitor streams end to end over loopback: three sessions on the base port 20000 against
// the test MCU, the third (index 2) monitoring; the MCU's started notification sets the
// channel's receiver up and a sender of the media library sends to the derived ports what
// an MCU would: H.264 access units of an ffmpeg-made clip, encrypted with the
// notification's key, and Opus on a second channel.  Then the stop and a restart on the
// same ports, the node dropped, the library stopped while frames flow, and callbacks
// replaced and sessions disconnected while frames flow.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/demo/media_source.h"
#include "binding/ombrix_compatible/zavvorlane.h"
#include "tests/support/adapter_conf_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace testsupport::adpconf;
using testsupport::McuPost;
using Bytes = std::vector<uint8_t>;

// Before the first thread starts: the suite's fixed ports are its own (see the last case).
const std::string g_network = testsupport::EnterOwnNetwork();

const bool g_bound = [] {
    BindConnectHandler(22003, LoginAck);
    return true;
}();

constexpr u16 kBase = 20000;
constexpr int kIndex = 2;
constexpr u8 kVideoChn = 3, kAudioChn = 4;
// The active type equals the real one: with a mapped type (97 for 106) the media library's
// receiver delivered no frame of this sender's stream.
constexpr u8 kH264 = 106, kH264Active = 106, kOpus = 120;
constexpr u16 kStopReq = 22172, kStarted = 22165, kStopAck = 22173;
constexpr u8 kOpusMode = 0;  // what the media library reports for Opus in the audio mode
const std::string kKey = "monitor-key-0123";  // 16 bytes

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

// The NAL units of an Annex B buffer without start codes or trailing zeros.
std::vector<Bytes> Nals(const uint8_t* d, size_t n) {
    std::vector<Bytes> out;
    auto start = [&](size_t k) { return k + 3 <= n && d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1; };
    size_t i = 0;
    while (i < n && !start(i)) ++i;
    while (i < n) {
        const size_t body = i + 3;
        size_t end = body;
        while (end < n && !start(end)) ++end;
        size_t stop = end;
        while (stop > body && d[stop - 1] == 0) --stop;
        if (body < stop) out.emplace_back(d + body, d + stop);
        i = end;
    }
    return out;
}

// Size and first bytes, for a failure's message.
std::string Head(const Bytes& b) {
    std::string out = std::to_string(b.size()) + " bytes:";
    char hex[4];
    for (size_t i = 0; i < b.size() && i < 12; ++i) {
        snprintf(hex, sizeof hex, " %02x", b[i]);
        out += hex;
    }
    return out;
}

// What the application's frame callbacks were given.
struct Got {
    Bytes data;
    u8 type = 0;
    u32 key = 0;
    u16 width = 0, height = 0;
    u8 byte30 = 0;
    unsigned long context = 0;
    int callback = 0;
    u32 timestamp = 0, frame_id = 0;
    bool incomplete = false;
};
std::mutex g_lock_got;
std::vector<Got> g_got;
std::atomic<bool> g_quit_returned{false};
std::atomic<int> g_after_quit{0};

void Keep(DCTFrameInfo* f, unsigned long ctx, int callback) {
    if (g_quit_returned.load()) g_after_quit.fetch_add(1);
    Got g;
    g.type = f->m_byMediaType;
    u8* data = f->m_pData;
    const u32 size = f->m_dwDataSize & 0x7FFFFFFF;
    g.data.assign(data, data + size);
    g.incomplete = (f->m_dwDataSize & 0x80000000u) != 0;
    g.timestamp = f->m_dwTimeStamp;
    g.frame_id = f->m_dwFrameID;
    g.key = f->m_bKeyFrame;
    g.width = f->m_wVideoWidth;
    g.height = f->m_wVideoHeight;
    g.byte30 = reinterpret_cast<const u8*>(f)[30];
    g.context = ctx;
    g.callback = callback;
    std::lock_guard<std::mutex> guard(g_lock_got);
    g_got.push_back(std::move(g));
}
// One line a frame, for a failure's message.
std::string Listing(const std::vector<Got>& got) {
    std::string out;
    char line[96];
    for (size_t i = 0; i < got.size(); ++i) {
        snprintf(line, sizeof line, "\n  %zu: ts=%u id=%u size=%zu key=%u%s", i, got[i].timestamp, got[i].frame_id,
                 got[i].data.size(), got[i].key, got[i].incomplete ? " incomplete" : "");
        out += line;
    }
    return out;
}
void CallbackA(DCTFrameInfo* f, unsigned long ctx) { Keep(f, ctx, 1); }
void CallbackB(DCTFrameInfo* f, unsigned long ctx) { Keep(f, ctx, 2); }

std::vector<Got> Frames(unsigned long context) {
    std::lock_guard<std::mutex> guard(g_lock_got);
    std::vector<Got> out;
    for (const Got& g : g_got) {
        if (g.context == context) out.push_back(g);
    }
    return out;
}
size_t CountAll() {
    std::lock_guard<std::mutex> guard(g_lock_got);
    return g_got.size();
}
void ClearFrames() {
    std::lock_guard<std::mutex> guard(g_lock_got);
    g_got.clear();
}

THuxNetAddr V4(u16 port, u32 ip_net) {
    THuxNetAddr a;
    memset(&a, 0, sizeof a);
    a.v4addr.sin_family = AF_INET;
    a.v4addr.sin_port = htons(port);
    a.v4addr.sin_addr.s_addr = ip_net;
    return a;
}

// A sender of the media library, as the MCU's media side: to the channel's RTP port.
class Sender {
public:
    Sender(u8 type, u8 active, u16 dst_port, u32 dst_ip_net, const std::string& key) : type_(type) {
        snd_ = CZavMediaSnd::GetMediaSnd();
        EXPECT_NE(snd_, nullptr);
        if (snd_ == nullptr) return;
        EXPECT_EQ(snd_->Create(1 << 20, 0, 30, type), 0);
        const u16 own = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
        TVorlNetParam p;
        memset(&p, 0, sizeof p);
        p.m_byRemoteNum = 1;
        p.m_tLocalNet.tRTPAddr = V4(own, htonl(INADDR_LOOPBACK));
        p.m_tLocalNet.tRTCPAddr = V4(static_cast<u16>(own + 1), htonl(INADDR_LOOPBACK));
        p.m_tRemoteNet[0].tRTPAddr = V4(dst_port, dst_ip_net);
        p.m_tRemoteNet[0].tRTCPAddr = V4(static_cast<u16>(dst_port + 1), dst_ip_net);
        EXPECT_EQ(snd_->SetNetSndParam(p), 0);
        EXPECT_EQ(snd_->SetSndInfo(8000000, 30, 6000000), 0);
        EXPECT_EQ(snd_->SetActivePT(type, active), 0);  // frames of the real type, the active one on the wire
        if (!key.empty()) {
            std::string k = key;
            EXPECT_EQ(snd_->SetEncryptKey(k.data(), static_cast<u16>(k.size()), 2), 0);
        }
    }
    ~Sender() {
        if (snd_ != nullptr) CZavMediaSnd::PutMediaSnd(snd_);
    }
    void Video(const demo::AccessUnit& au, u32 n) {
        FRAMEHDR f;
        memset(&f, 0, sizeof f);
        f.m_byMediaType = kH264;
        f.m_pData = const_cast<u8*>(au.bytes.data());
        f.m_dwDataSize = static_cast<u32>(au.bytes.size());
        f.m_byFrameRate = 30;
        f.m_dwTimeStamp = n * 3000;
        f.m_tVideoParam.m_bKeyFrame = au.key;
        f.m_tVideoParam.m_wVideoWidth = 1280;
        f.m_tVideoParam.m_wVideoHeight = 720;
        EXPECT_EQ(snd_->Send(&f), 0);
    }
    // Opus goes as the MCU forwards it: one RTP packet a frame.
    void Audio(const Bytes& packet, u32 n) {
        TRtpPack p;
        memset(&p, 0, sizeof p);
        p.m_byPayload = type_;
        p.m_byMark = 1;
        p.m_wSequence = static_cast<u16>(n);
        p.m_dwTimeStamp = n * 960;
        p.m_dwSSRC = 0x0BAD5EED;
        p.m_pRealData = const_cast<u8*>(packet.data());
        p.m_nRealSize = static_cast<s32>(packet.size());
        EXPECT_EQ(snd_->Send(&p, 1, 1), 0);
    }

private:
    u8 type_;
    CZavMediaSnd* snd_ = nullptr;
};

// A loop on its own thread, stopped and joined however the test ends.
class Pump {
public:
    template <typename F>
    explicit Pump(F body) : thread_([this, body] {
        for (u32 i = 0; i < 20000 && !stop_.load(); ++i) body(i);
    }) {}
    ~Pump() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class MonitorE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir();
        setenv("VORL_LOG_DIR", dir_->path().c_str(), 1);
        const std::string clip = dir_->file("clip.h264");
        ASSERT_EQ(demo::MakeClip(clip, 3, 800000), "");
        units_ = new std::vector<demo::AccessUnit>(demo::ReadClip(clip));
        opus_ = new std::vector<Bytes>(demo::OpusTone(100));
    }
    static void TearDownTestSuite() {
        delete units_;
        delete opus_;
        delete dir_;
    }

    void SetUp() override {
        ASSERT_FALSE(units_->empty());
        ClearFrames();
        g_quit_returned = false;
        g_after_quit = 0;
        TPelmodllInitParam p{};
        strncpy(p.m_achLogPath, dir_->path().c_str(), sizeof p.m_achLogPath - 1);
        p.m_byLogNum = 2;
        p.m_dwLogSize = 64u << 20;
        ASSERT_EQ(PelmodllInit(&p, kBase), 0);
        started_ = true;
        // One MCU a session: a second connection to the same MCU is refused.
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(mcus_[k].StartOnFreeAddress());
            ASSERT_NO_FATAL_FAILURE(Connect(k, k + 1));
        }
        ASSERT_EQ(index_[2], kIndex);
        BuildScene(S());
    }
    void TearDown() override {
        for (int i : index_) {
            if (i >= 0) DisconnectMcsServerReq(i);
        }
        if (started_) PelmodllQuit();
        for (testsupport::TestMcu& m : mcus_) m.Stop();
    }

    // Connects a session to MCU k; `count` logins then.
    void Connect(int k, int count) {
        int index = -1;
        ASSERT_EQ(ConnectMcsServerReq(mcus_[k].address().c_str(), "admin", "admin", &handler_, index), 0);
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return handler_.Count(MCS_APP_CONNECT_ACK) >= static_cast<size_t>(count); }));
        index_[k] = index;
    }
    static CMcuSession& S() { return g_ptCtrlData->m_acMcuSession[kIndex]; }
    static u16 RtpPort(u8 chn) { return static_cast<u16>(S().m_wLocalPort + kIndex * 500 + chn * 10); }
    static u32 LocalIpNet() { return htonl(S().m_dwLocalIp != 0 ? S().m_dwLocalIp : INADDR_LOOPBACK); }

    // The MCU's started notification (81 bytes) to the monitoring session only.
    void Started(u8 chn, u8 mode, u8 real, u8 active, u8 key_mode, const std::string& key) {
        Bytes b(81, 0);
        const Bytes src = {0x03, 0x01, 0x01, 2, 0, 0};  // terminal 2
        memcpy(b.data() + 6, src.data(), 6);
        b[12] = mode;
        b[13] = chn;
        b[15] = key_mode;
        const u32 len = static_cast<u32>(key.size());
        b[16] = static_cast<u8>(len >> 24);
        b[17] = static_cast<u8>(len >> 16);
        b[18] = static_cast<u8>(len >> 8);
        b[19] = static_cast<u8>(len);
        memcpy(b.data() + 20, key.data(), std::min<size_t>(key.size(), 16));
        b[37] = real;
        b[38] = active;
        b[61] = real;
        b[62] = active;
        testsupport::McuMessage m;
        m.instance = static_cast<int>(S().m_dwMcuSrcId);
        m.event = kStarted;
        m.conf_id = McuId(kIdA);
        m.channel = chn;
        m.body = b;
        const size_t before = handler_.Count(MCS_APP_STARTMONITOR_NOTIF);
        ASSERT_EQ(mcu_.Send(m, 0), 1);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return handler_.Count(MCS_APP_STARTMONITOR_NOTIF) > before; }));
    }

    // Asks for the channel and answers with the started notification.
    void Monitor(u8 chn, u8 mode, u8 real, u8 active, const std::string& key, PDCFrameCallBack cb,
                 unsigned long ctx) {
        DCTMtInfo mt = MtInfo("6002");
        S().SetTimerState(0);
        ASSERT_EQ(StartMonitorReq(kConfA, &mt, chn, mode, cb, ctx, kIndex), 0);
        S().SetTimerState(0);
        ASSERT_NO_FATAL_FAILURE(Started(chn, mode, real, active, key.empty() ? 0 : 2, key));
    }

    // Sends the clip's access units, `gap_ms` apart (33: the clip's own rate, at which no
    // frame is lost).
    void SendClip(Sender& s, size_t count, int gap_ms = 4) {
        for (size_t i = 0; i < count && i < units_->size(); ++i) {
            s.Video((*units_)[i], static_cast<u32>(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        }
    }

    static testsupport::TempDir* dir_;
    static std::vector<demo::AccessUnit>* units_;
    static std::vector<Bytes>* opus_;
    testsupport::TestMcu mcus_[3];
    testsupport::TestMcu& mcu_ = mcus_[2];  // the monitoring session's
    CountingHandler handler_;
    int index_[3] = {-1, -1, -1};
    bool started_ = false;
};
testsupport::TempDir* MonitorE2E::dir_ = nullptr;
std::vector<demo::AccessUnit>* MonitorE2E::units_ = nullptr;
std::vector<Bytes>* MonitorE2E::opus_ = nullptr;

TEST_F(MonitorE2E, PortsOfIndexTwoChannelThreeOnBase20000) {
    u16 port = 0;
    ASSERT_EQ(GetMcuMonitorPort(port, kIndex), 0);
    EXPECT_EQ(port, 20320);
    DCTMtInfo mt = MtInfo("6002");
    ASSERT_EQ(StartMonitorReq(kConfA, &mt, kVideoChn, 1, &CallbackA, 1, kIndex), 0);
    EXPECT_EQ(RtpPort(kVideoChn), 21350);
    EXPECT_TRUE(Taken(21350));
    EXPECT_TRUE(Taken(21351));
}

TEST_F(MonitorE2E, EncryptedH264FromAClipReachesTheApplicationWhole) {
    ASSERT_NO_FATAL_FAILURE(Monitor(kVideoChn, 1, kH264, kH264Active, kKey, &CallbackA, 0x31));
    const Bytes ev = handler_.Data(MCS_APP_STARTMONITOR_NOTIF);
    ASSERT_EQ(ev.size(), 72u);
    EXPECT_EQ(std::string(ev.begin() + 27, ev.begin() + 43), kKey);
    Sender s(kH264, kH264Active, RtpPort(kVideoChn), LocalIpNet(), kKey);
    const size_t n = units_->size();
    SendClip(s, n, 33);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Frames(0x31).size() >= n; }, std::chrono::seconds(15)))
        << Frames(0x31).size() << " of " << n;
    const std::vector<Got> got = Frames(0x31);
    ASSERT_EQ(got.size(), n) << Listing(got);
    size_t keys = 0;
    for (size_t i = 0; i < n; ++i) {
        const demo::AccessUnit& au = (*units_)[i];
        EXPECT_EQ(got[i].type, kH264) << i;
        EXPECT_TRUE(Nals(got[i].data.data(), got[i].data.size()) == Nals(au.bytes.data(), au.bytes.size()))
            << i << ": " << Head(got[i].data) << " sent " << Head(au.bytes);
        EXPECT_EQ(got[i].key != 0, au.key) << i;
        if (au.key) {
            ++keys;
            EXPECT_EQ(got[i].width, 1280) << i;
            EXPECT_EQ(got[i].height, 720) << i;
        }
    }
    EXPECT_GE(keys, 2u);

    // The wrong key: nothing the application gets is a frame sent.
    Sender wrong(kH264, kH264Active, RtpPort(kVideoChn), LocalIpNet(), "not-the-right-ky");
    ClearFrames();
    SendClip(wrong, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what would arrive has arrived
    for (const Got& g : Frames(0x31)) {
        for (size_t i = 0; i < 30; ++i) {
            EXPECT_FALSE(Nals(g.data.data(), g.data.size()) == Nals((*units_)[i].bytes.data(), (*units_)[i].bytes.size()));
        }
    }
}

// The voice playout may leave a few packets out to hold its delay and keeps the last ones
// back when the stream stops: most packets come out, each whole and in order.
TEST_F(MonitorE2E, OpusOnASecondChannelCarriesItsAudioMode) {
    ASSERT_NO_FATAL_FAILURE(Monitor(kAudioChn, 2, kOpus, kOpus, "", &CallbackB, 0x41));
    ASSERT_FALSE(opus_->empty());
    Sender s(kOpus, kOpus, RtpPort(kAudioChn), LocalIpNet(), "");
    for (size_t i = 0; i < opus_->size(); ++i) {
        s.Audio((*opus_)[i], static_cast<u32>(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const size_t want = opus_->size() * 85 / 100;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Frames(0x41).size() >= want; }))
        << Frames(0x41).size() << " of " << opus_->size();
    const std::vector<Got> got = Frames(0x41);
    size_t next = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, kOpus);
        EXPECT_EQ(got[i].byte30, kOpusMode) << i;
        EXPECT_EQ(got[i].callback, 2);
        while (next < opus_->size() && (*opus_)[next] != got[i].data) ++next;
        EXPECT_LT(next, opus_->size()) << "frame " << i << " is no packet sent, or out of order";
    }
}

TEST_F(MonitorE2E, StopThenRestartOnTheSamePorts) {
    ASSERT_NO_FATAL_FAILURE(Monitor(kVideoChn, 1, kH264, kH264Active, kKey, &CallbackA, 0x51));
    CVorlaneRcv* rcv = CMcsAdp::m_cMcsAdp->m_apcMonitorRcv[kIndex][kVideoChn];
    Sender s(kH264, kH264Active, RtpPort(kVideoChn), LocalIpNet(), kKey);
    SendClip(s, 10);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Frames(0x51).size() >= 10; }));

    S().SetTimerState(0);
    mcu_.ClearPosts();
    ASSERT_EQ(StopMonitor(kConfA, kVideoChn, 1, kIndex), 0);
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HasHeader() && p.HeaderEvent() == kStopReq; }));
    testsupport::McuMessage ack;
    ack.instance = static_cast<int>(S().m_dwMcuSrcId);
    ack.event = kStopAck;
    ack.channel = kVideoChn;
    ack.body = Bytes(15, 0);
    S().SetTimerState(0);
    ASSERT_EQ(mcu_.Send(ack, 0), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return handler_.Has(MCS_APP_STOPMONITOR_ACK); }));
    EXPECT_EQ(handler_.Data(MCS_APP_STOPMONITOR_ACK), Bytes{kVideoChn});
    const size_t stopped = Frames(0x51).size();
    SendClip(s, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Frames(0x51).size(), stopped);

    // A new request and notification: the same receiver on the same ports.
    ASSERT_NO_FATAL_FAILURE(Monitor(kVideoChn, 1, kH264, kH264Active, kKey, &CallbackA, 0x52));
    EXPECT_EQ(CMcsAdp::m_cMcsAdp->m_apcMonitorRcv[kIndex][kVideoChn], rcv);
    SendClip(s, units_->size());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Frames(0x52).size() >= units_->size() - 60; }))
        << Frames(0x52).size();
}

TEST_F(MonitorE2E, TheNodeDroppedGivesEventOneAndNoFrameAfterIt) {
    ASSERT_NO_FATAL_FAILURE(Monitor(kVideoChn, 1, kH264, kH264Active, kKey, &CallbackA, 0x61));
    Sender s(kH264, kH264Active, RtpPort(kVideoChn), LocalIpNet(), kKey);
    Pump sending([&](u32 i) {
        s.Video((*units_)[i % units_->size()], i);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Frames(0x61).size() >= 5; }));
    mcu_.Drop(0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return handler_.Has(MCS_APP_DISCONNECT_NOTIF); }));
    // The disconnection destroys the channel's receiver before the event.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return CMcsAdp::m_cMcsAdp->m_apcMonitorRcv[kIndex][kVideoChn] == nullptr; }));
    const size_t after = Frames(0x61).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Frames(0x61).size(), after);
    EXPECT_FALSE(Taken(RtpPort(kVideoChn)));
    index_[2] = -1;
}

TEST_F(MonitorE2E, LibraryStoppedWhileFramesFlow) {
    ASSERT_NO_FATAL_FAILURE(Monitor(kVideoChn, 1, kH264, kH264Active, kKey, &CallbackA, 0x71));
    ASSERT_NO_FATAL_FAILURE(Monitor(kAudioChn, 2, kOpus, kOpus, "", &CallbackB, 0x72));
    Sender video(kH264, kH264Active, RtpPort(kVideoChn), LocalIpNet(), kKey);
    Sender audio(kOpus, kOpus, RtpPort(kAudioChn), LocalIpNet(), "");
    Pump sending([&](u32 i) {
        video.Video((*units_)[i % units_->size()], i);
        audio.Audio((*opus_)[i % opus_->size()], i);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Frames(0x71).size() >= 5 && Frames(0x72).size() >= 5; }));
    EXPECT_EQ(PelmodllQuit(), 0);
    g_quit_returned = true;
    started_ = false;
    for (int& i : index_) i = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(g_after_quit.load(), 0);
}

// Bounded: callbacks replaced under flowing frames, then the session disconnected while
// they flow and connected again, a few rounds.
TEST_F(MonitorE2E, CallbacksReplacedAndSessionsDisconnectedWhileFramesFlow) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ClearFrames();
        const unsigned long base = 0x100ul * static_cast<unsigned long>(round + 1);
        ASSERT_NO_FATAL_FAILURE(Monitor(kVideoChn, 1, kH264, kH264Active, kKey, &CallbackA, base));
        Sender s(kH264, kH264Active, RtpPort(kVideoChn), LocalIpNet(), kKey);
        Pump sending([&](u32 i) {
            s.Video((*units_)[i % units_->size()], i);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return CountAll() >= 5; }));
        DCTMtInfo mt = MtInfo("6002");
        for (int k = 1; k <= 40; ++k) {
            S().SetTimerState(0);
            ASSERT_EQ(StartMonitorReq(kConfA, &mt, kVideoChn, 1, k % 2 ? &CallbackB : &CallbackA, base + k, kIndex), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Each frame went to a callback with the context stored beside it.
        {
            std::lock_guard<std::mutex> guard(g_lock_got);
            for (const Got& g : g_got) {
                const unsigned long k = g.context - base;
                ASSERT_LE(k, 40ul);
                EXPECT_EQ(g.callback, k % 2 ? 2 : 1) << k;
            }
        }
        const size_t before = CountAll();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return CountAll() > before; }));
        S().SetTimerState(0);
        ASSERT_EQ(DisconnectMcsServerReq(kIndex), 0);
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return CMcsAdp::m_cMcsAdp->m_apcMonitorRcv[kIndex][kVideoChn] == nullptr; }));
        const size_t after = CountAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(CountAll(), after);
        sending.Stop();
        index_[2] = -1;
        // The slot is claimed again only once its close is over (under load it outlasts the
        // receiver's removal, and the connection was refused with 12014).
        ASSERT_TRUE(testsupport::WaitUntil([&] { return S().GetInsId() == 0 && !S().m_bClosing.load(); }));
        // The same index again: the lowest free slot.
        ASSERT_NO_FATAL_FAILURE(Connect(2, 4 + round));
        ASSERT_EQ(index_[2], kIndex);
        BuildScene(S());
    }
}

// Another run of these streams on the machine binds the same ports, and the media sockets
// allow address reuse: on a shared loopback the socket bound last takes every datagram sent
// to the port, so one run lost its stream and the other counted it besides its own (100
// frames for 90).  The suite runs in a network of its own: a socket bound to the same port
// outside it, after the monitor's, takes nothing.
TEST_F(MonitorE2E, ASocketOnTheSamePortOutsideTakesNoFrame) {
    ASSERT_NO_FATAL_FAILURE(Monitor(kVideoChn, 1, kH264, kH264Active, kKey, &CallbackA, 0x81));
    const int outside = testsupport::SocketInOuterNetwork(AF_INET, SOCK_DGRAM);
    if (outside < 0) GTEST_SKIP() << "no network of its own: " << g_network;
    const int on = 1;
    ASSERT_EQ(setsockopt(outside, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(RtpPort(kVideoChn));
    a.sin_addr.s_addr = LocalIpNet();
    ASSERT_EQ(bind(outside, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);

    constexpr size_t kSent = 30;
    Sender s(kH264, kH264Active, RtpPort(kVideoChn), LocalIpNet(), kKey);
    SendClip(s, kSent, 33);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Frames(0x81).size() >= kSent; }, std::chrono::seconds(15)))
        << Frames(0x81).size() << " of " << kSent;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a frame too many would be there now
    const std::vector<Got> got = Frames(0x81);
    ASSERT_EQ(got.size(), kSent) << Listing(got);
    for (size_t i = 0; i < kSent; ++i) {
        const demo::AccessUnit& au = (*units_)[i];
        EXPECT_TRUE(Nals(got[i].data.data(), got[i].data.size()) == Nals(au.bytes.data(), au.bytes.size())) << i;
    }
    // What the outside socket may get is other runs' traffic: it is not looked at.
    close(outside);
}

}  // namespace
