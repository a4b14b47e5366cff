// The sender over real instances with the core's test layers: Create's bounds, repeat
// and SSRC pair; what a never-created sender answers; Send's type rule, level clamp,
// voice-activity timeline, G.722.1C swap, hook and watch drops and the frame it hands
// on; SetSndInfo's rules and redundancy count; the call frame's trace lines.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry.h"
#include "source/hook/vorl_hook_state.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"
#include "tests/source/core/core_test_env.h"
#include "tests/source/transport/net_test_env.h"

namespace {

using namespace zavtest;

// Fixture for the sender tests: Make hands each test a sender that is already created and
// addressed, and the two static helpers read the primary and retransmission SSRCs back from the
// core entry so tests can compare them.
class Sender : public BindingTest {
protected:
    // A created sender addressed at the test's sink, video past the shaper.
    SndPtr Make(u8 type) {
        // 1000 and 25 sit inside the bounds CreateBounds accepts (size 1 to 1048576, rate 0 to
        // 60), so Create itself should never be what fails here.
        SndPtr s(new CZavMediaSndImpl);
        EXPECT_EQ(s->Create(1000, 2000000, 25, type), 0);
        // The free pair supplies the local addresses as port and port + 1.
        uint16_t port = FreePortPair();
        // The listener's port is stored in network byte order; ntohs turns it into host order
        // before V4 builds an address from it.
        uint16_t sink = ntohs(sink_.addr().addr.v4addr.sin_port);
        // Both remote addresses in the single pair name the sink's one port, so everything the
        // sender emits lands on the listener.
        EXPECT_EQ(s->SetNetSndParam(NetParam(V4(port), V4(port + 1), {{V4(sink), V4(sink)}})), 0);
        // Checked against VORL_OK because this is a direct core call, not a binding method
        // answering with 16xxx codes.
        EXPECT_EQ(vorl_skip_aqos_force(s->m_hEntry, TRUE), VORL_OK);
        return s;
    }
    nettest::Listener sink_;
    // len goes in as the buffer's capacity of 4 and comes back as the byte count written; only
    // that many bytes are handed to SsrcOf.
    static u32 SendSsrc(VORL_HANDLE h) {
        char buf[4];
        s32 len = 4;
        EXPECT_EQ(vorl_get_send_sourceid(h, buf, &len), VORL_OK);
        return SsrcOf(std::string(buf, static_cast<size_t>(len)));
    }
    // The EntryRef holds the core entry only while the packetizer's stored retransmission SSRC is
    // read.
    static u32 RtxSsrc(VORL_HANDLE h) {
        coretest::EntryRef entry(h);
        return SsrcOf(coretest::PacketizerOf(entry->send.packetizer)->rtx_ssrc);
    }
};

// Null must be accepted by both release functions; GetMediaSnd then yields an object with no core
// entry, no semaphore and an MTU of 1300.
TEST_F(Sender, FactoriesAcceptNullAndMakeUncreatedObjects) {
    CZavMediaSnd::PutMediaSnd(nullptr);
    CZavMediaRcv::PutMediaRcv(nullptr);
    CZavMediaSnd* s = CZavMediaSnd::GetMediaSnd();
    auto* impl = static_cast<CZavMediaSndImpl*>(s);
    EXPECT_EQ(impl->m_hEntry, VORL_INVALID_HANDLE);
    EXPECT_EQ(impl->m_hSndSynSem, nullptr);
    EXPECT_EQ(impl->m_wMTU, 1300);
    CZavMediaSnd::PutMediaSnd(s);  // never created: nothing but the object goes
}

// Every boundary is probed on both sides: size 1 and 1048576 pass while 0 and 1048577 fail, rate
// 60 passes and 61 fails, type 127 passes and 128 fails, each failure giving 16001.
TEST_F(Sender, CreateBounds) {
    struct Row {
        u32 max;
        u8 rate;
        u8 type;
        u16 result;
    } rows[] = {
        {1, 0, 0, 0},           {1048576, 60, 127, 0}, {0, 25, 0, 16001},
        {1048577, 25, 0, 16001}, {1000, 61, 0, 16001},  {1000, 25, 128, 16001},
    };
    // A fresh object per row keeps an earlier row's state from reaching the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.max << "/" << int(r.rate) << "/" << int(r.type));
        CZavMediaSndImpl s;
        // The handle and the semaphore are expected to exist exactly when Create answers 0, so a
        // refused call never leaves half a sender.
        EXPECT_EQ(s.Create(r.max, 0, r.rate, r.type, 0), r.result);
        EXPECT_EQ(s.m_hEntry != VORL_INVALID_HANDLE, r.result == 0);
        EXPECT_EQ(s.m_hSndSynSem != nullptr, r.result == 0);
    }
}

// A repeated Create answers 0 but changes nothing, and a single warning line records it.
TEST_F(Sender, SecondCreateWarnsAndKeepsHandleAndSsrc) {
    LogCapture log;
    SndPtr s = Make(VORL_MEDIA_H264);
    VORL_HANDLE h = s->m_hEntry;
    u32 ssrc = SendSsrc(h);
    // The arguments differ from Make's on purpose: had they been applied, the stored media type
    // would no longer be H264.
    EXPECT_EQ(s->Create(1000, 0, 25, VORL_MEDIA_PCMU), 0);
    EXPECT_EQ(s->m_hEntry, h);
    EXPECT_EQ(SendSsrc(h), ssrc);
    EXPECT_EQ(s->State()->media_type, VORL_MEDIA_H264);
    EXPECT_EQ(log.Lines("entry already created").size(), 1u);
}

// Twenty senders are drawn because the SSRC is random and one draw could be even by chance.
TEST_F(Sender, SsrcIsEvenNonZeroWithRtxOneAbove) {
    for (int i = 0; i < 20; ++i) {
        SndPtr s = Make(VORL_MEDIA_H264);
        u32 ssrc = SendSsrc(s->m_hEntry);
        EXPECT_NE(ssrc, 0u);
        EXPECT_EQ(ssrc & 1u, 0u);
        EXPECT_EQ(RtxSsrc(s->m_hEntry), ssrc + 1);
    }
    SndPtr s = Make(VORL_MEDIA_PCMU);
    u32 before = SendSsrc(s->m_hEntry);
    // Without arguments ResetSSRC draws a new SSRC, and the even value and the retransmission SSRC
    // one above it must hold afterwards too.
    EXPECT_EQ(s->ResetSSRC(), 0);
    EXPECT_EQ(s->ResetSSRC(5, 0), 16001);  // only a new random SSRC can be asked for
    EXPECT_EQ(s->ResetSSRC(0, 1), 16001);
    u32 after = SendSsrc(s->m_hEntry);
    EXPECT_EQ(after & 1u, 0u);
    EXPECT_EQ(RtxSsrc(s->m_hEntry), after + 1);
    (void)before;
}

// Each row makes one core setter fail during Create; EPARAM is expected as 16001 and EUNDEF as
// 16000, and in every case the sender ends with no handle and no semaphore.
TEST_F(Sender, CreateUndoesEverythingWhenTheCoreRefusesTheSsrc) {
    struct Row {
        coretest::Op op;
        s32 core;
        u16 result;
    } rows[] = {{coretest::kSetSourceid, VORL_EPARAM, 16001},
                {coretest::kSetSourceid, VORL_EUNDEF, 16000},
                {coretest::kSetRtx, VORL_EPARAM, 16001},
                {coretest::kSetSendPtype, VORL_EUNDEF, 16000}};
    for (const Row& r : rows) {
        // Both scripts are reset first so a failure armed for one row cannot fire in the next.
        coretest::PacketizerScript().Reset();
        coretest::MediaScript().Reset();
        // The count taken before Create is used only in the failure message.
        int created = coretest::PacketizerScript().created.load();
        coretest::PacketizerScript().result[r.op] = r.core;
        coretest::MediaScript().result[r.op] = r.core;
        CZavMediaSndImpl s;
        EXPECT_EQ(s.Create(1000, 0, 25, VORL_MEDIA_H264), r.result);
        EXPECT_EQ(s.m_hEntry, VORL_INVALID_HANDLE);
        EXPECT_EQ(s.m_hSndSynSem, nullptr);
        // Polled rather than checked once: it passes only when every packetizer instance that was
        // created has also been destroyed.
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return coretest::PacketizerScript().destroyed.load() == coretest::PacketizerScript().created.load();
        })) << "instance left behind, created " << created;
    }
}

// What each operation answers on a sender that was never created.
TEST_F(Sender, NeverCreatedResults) {
    // All lambdas capture by reference, so every row runs against this one uncreated object and
    // the locals built above.
    CZavMediaSndImpl s;
    TVorlNetParam p = NetParam(V4(4000), V4(4001), {{V4(5000), V4(5001)}});
    TZavSndStatus status{};
    TZavSndStatistics stats{};
    TAdvancedSndInfo adv{};
    TVorlSyncParam sync{};
    u8 byte = 0;
    u32 number = 1;
    TVorlBweReceiver receivers[1];
    std::string bytes = "frame";
    FRAMEHDR frame = Frame(VORL_MEDIA_H264, bytes);
    struct Row {
        const char* name;
        std::function<u16()> call;
        u16 result;
    } rows[] = {
        {"SetNetSndParam", [&] { return s.SetNetSndParam(p); }, 16001},
        {"RemoveNetSndLocalParam", [&] { return s.RemoveNetSndLocalParam(); }, 16001},
        {"SetActivePT", [&] { return s.SetActivePT(8, 8); }, 16001},
        {"ResetSSRC", [&] { return s.ResetSSRC(); }, 16001},
        {"ResetRSFlag", [&] { return s.ResetRSFlag(1); }, 16100},
        {"SetSndInfo", [&] { return s.SetSndInfo(1000000, 25, 600000); }, 16001},
        {"SetTOS", [&] { return s.SetTOS(0x10); }, 16001},
        {"GetTOS", [&] { return s.GetTOS(&byte); }, 16001},
        {"SetMTU", [&] { return s.SetMTU(1200); }, 16001},
        {"EnableVad", [&] { return s.EnableVad(1); }, 16001},
        {"Send", [&] { return s.Send(&frame); }, 16001},
        {"GetStatus", [&] { return s.GetStatus(status); }, 16001},
        {"GetStatistics", [&] { return s.GetStatistics(stats); }, 16001},
        {"GetAdvancedSndInfo", [&] { return s.GetAdvancedSndInfo(adv); }, 16001},
        {"GetNetSndParam", [&] { return s.GetNetSndParam(&p); }, 16001},
        {"SetAudioResend", [&] { return s.SetAudioResend(1); }, 16001},
        {"EnableFEC", [&] { return s.EnableFEC(1); }, 16002},
        {"BweStatus", [&] { return s.BweStatus(&number, receivers); }, 16001},
        {"EnableKeepAlive", [&] { return s.EnableKeepAlive(1, p); }, 16001},
        {"SetSyncParam", [&] { return s.SetSyncParam(&sync); }, 16001},
        // These pass the missing handle to the core, which refuses it.
        {"EnableBwe", [&] { return s.EnableBwe(0, nullptr); }, 16001},
        {"EnableRtpExStrip", [&] { return s.EnableRtpExStrip(1); }, 16001},
        {"SetConfMode", [&] { return s.SetConfMode(VORL_CLOUD_PUBLIC, VORL_CALL_MODE_P2P, 1000); }, 16001},
        {"EnableVBR", [&] { return s.EnableVBR(VORL_VBR_MODE_NULL); }, 16001},
        // Callers have always been told 0 here.
        {"SetKeyFrameRequestCallback", [&] { return s.SetKeyFrameRequestCallback(nullptr, nullptr); }, 0},
        {"SetReverseG7221c", [&] { return s.SetReverseG7221c(1); }, 0},
        {"ResetFrameId", [&] { return s.ResetFrameId(); }, 0},
        {"SetConfMode(NULL)", [&] { return s.SetConfMode(nullptr); }, 16001},
    };
    // Most rows expect 16001, but ResetRSFlag answers 16100, EnableFEC answers 16002 and three
    // setters answer 0.
    for (const Row& r : rows) EXPECT_EQ(r.call(), r.result) << r.name;
    // The flag given to SetReverseG7221c is stored even though no entry exists.
    EXPECT_EQ(s.m_bReverseG7221c, 1);
}

// The percentage is 20 whether or not the sender was created.
TEST_F(Sender, TransportOverheadIsAlwaysTwenty) {
    CZavMediaSndImpl never;
    u8 percent = 0;
    EXPECT_EQ(never.GetTransportOverhead(&percent), 0);
    EXPECT_EQ(percent, 20);
    SndPtr s = Make(VORL_MEDIA_H264);
    percent = 0;
    EXPECT_EQ(s->GetTransportOverhead(&percent), 0);
    EXPECT_EQ(percent, 20);
}

// Frames in order on one sender; each row: the frame's type and the result.
TEST_F(Sender, TypeRuleFollowsCreatedTypeAndSetActivePT) {
    // Rows run in order on one sender, so a SetActivePT between runs changes what later rows may
    // send.
    struct Row {
        u8 type;
        u16 result;
    };
    auto run = [&](CZavMediaSndImpl* s, std::vector<Row> rows) {
        for (const Row& r : rows) {
            std::string bytes = "payload";
            FRAMEHDR f = Frame(r.type, bytes);
            EXPECT_EQ(s->Send(&f), r.result) << "type " << int(r.type);
        }
    };
    SndPtr video = Make(VORL_MEDIA_MPEG4);
    // A video sender takes only its own type; a different codec, comfort noise and the
    // out-of-range 128 are all refused.
    run(video.get(), {{VORL_MEDIA_MPEG4, 0}, {VORL_MEDIA_MP3, 16001}, {VORL_MEDIA_CNG, 16001}, {128, 16001}});
    SndPtr audio = Make(VORL_MEDIA_PCMU);
    // An audio sender also takes comfort noise and redundancy frames next to its own type, but no
    // other codec.
    run(audio.get(), {{VORL_MEDIA_PCMU, 0}, {VORL_MEDIA_CNG, 0}, {VORL_MEDIA_RED, 0}, {VORL_MEDIA_PCMA, 16001},
                      {VORL_MEDIA_OPUS, 16001}});
    // After switching to PCMA, PCMA is accepted and the created type PCMU is refused.
    EXPECT_EQ(audio->SetActivePT(VORL_MEDIA_PCMA, VORL_MEDIA_PCMA), 0);
    run(audio.get(), {{VORL_MEDIA_PCMA, 0}, {VORL_MEDIA_PCMU, 16001}});
    // A payload type above 127 in either argument is refused.
    EXPECT_EQ(audio->SetActivePT(128, 8), 16001);
    EXPECT_EQ(audio->SetActivePT(8, 128), 16001);
    SndPtr opus = Make(VORL_MEDIA_OPUS);
    run(opus.get(), {{VORL_MEDIA_OPUS, 16001}});  // Opus goes out through the raw RTP send
}

// Null frame, zero size and null data each give 16001 before anything reaches the tap; one valid
// frame afterwards arrives exactly once.
TEST_F(Sender, RefusedFramesReachNothing) {
    SndPtr s = Make(VORL_MEDIA_H264);
    FrameTap tap(s->m_hEntry);
    std::string bytes = "x";
    FRAMEHDR ok = Frame(VORL_MEDIA_H264, bytes);
    FRAMEHDR empty = ok;
    empty.m_dwDataSize = 0;
    FRAMEHDR nodata = ok;
    nodata.m_pData = nullptr;
    // The cast fixes which Send overload the null pointer binds to.
    EXPECT_EQ(s->Send(static_cast<PFRAMEHDR>(nullptr)), 16001);
    EXPECT_EQ(s->Send(&empty), 16001);
    EXPECT_EQ(s->Send(&nodata), 16001);
    EXPECT_TRUE(tap.frames().empty());
    EXPECT_EQ(s->Send(&ok), 0);
    EXPECT_EQ(tap.frames().size(), 1u);
}

// An exhausted frame pool: the sender's out-of-memory code, in the trace as returned.
TEST_F(Sender, EmptyFramePoolGivesNoMemory) {
    // The pool is drained through the core so the next Send finds no frame to take.
    SndPtr s = Make(VORL_MEDIA_H264);
    std::vector<vorl_frame_t*> taken;
    {
        coretest::EntryRef entry(s->m_hEntry);
        // Frames are taken until the pool returns null, capped at 20000 so a pool that never runs
        // out cannot loop forever.
        for (int i = 0; i < 20000; ++i) {
            vorl_frame_t* f = vorl_get_entry_frame(entry.get(), 0);
            if (!f) break;
            taken.push_back(f);
        }
    }
    std::string bytes = "frame";
    FRAMEHDR f = Frame(VORL_MEDIA_H264, bytes);
    {
        LogCapture log;
        // 16003 is expected only if the pool really ran dry; the code appears twice in the log, in
        // the error trace and in the exit line.
        if (taken.size() < 20000) {
            EXPECT_EQ(s->Send(&f), 16003);
            EXPECT_EQ(log.Lines("ret=16003").size(), 2u) << log.text();
        }
    }
    // Every frame goes back before any skip, so the pool is whole again and the last Send
    // succeeds.
    for (vorl_frame_t* t : taken) vorl_put_frame(t);
    if (taken.size() >= 20000) GTEST_SKIP() << "the pool did not run out";
    EXPECT_EQ(s->Send(&f), 0);
}

// The tapped frame must point into the caller's buffer with ext_mem set, so the sender hands the
// bytes on without copying them.
TEST_F(Sender, VideoFrameMappingPointsIntoTheCallersBuffer) {
    // A fixed clock makes the capture time independent of when the test runs.
    FakeClock clock(7000123456ull);
    SndPtr s = Make(VORL_MEDIA_H264);
    FrameTap tap(s->m_hEntry);
    std::string bytes = "key frame bytes";
    FRAMEHDR f = Frame(VORL_MEDIA_H264, bytes);
    f.m_dwSSRC = 0x11223344;
    f.m_dwFrameID = 77;
    f.m_qwCaptureMs = 1;  // not used: the clock gives the capture time
    // Fields in order: key frame, width 1280, height 720, high profile, each checked below on the
    // tapped frame.
    f.m_tVideoParam = {1, 1280, 720, 1};
    ASSERT_EQ(s->Send(&f), 0);
    auto frames = tap.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].source_id, 0x11223344u);
    EXPECT_EQ(frames[0].frame_id, 77u);
    EXPECT_EQ(frames[0].data, f.m_pData);
    EXPECT_TRUE(frames[0].ext_mem);
    EXPECT_EQ(frames[0].payload, bytes);
    EXPECT_EQ(frames[0].video.key_frame, 1);
    EXPECT_EQ(frames[0].video.width, 1280);
    EXPECT_EQ(frames[0].video.height, 720);
    EXPECT_EQ(frames[0].video.high_profile, 1);
}

// With the include flag set a level above 127 goes out as 127 (200 and 128 both become 127); with
// it clear the level is sent as 0 whatever was given.
TEST_F(Sender, AudioLevelIsClampedOnlyWhenIncluded) {
    SndPtr s = Make(VORL_MEDIA_PCMU);
    FrameTap tap(s->m_hEntry);
    struct Row {
        BOOL32 include;
        u8 level;
        u8 sent;
    } rows[] = {{1, 200, 127}, {1, 127, 127}, {1, 0, 0}, {1, 128, 127}, {0, 200, 0}};
    for (const Row& r : rows) {
        std::string bytes = "pcm";
        FRAMEHDR f = Frame(VORL_MEDIA_PCMU, bytes);
        // Fields in order: include, V, level, audio mode 3 and 20 ms packets; V is 1 here yet
        // arrives as 0.
        f.m_tAudioParam = {r.include, 1, r.level, 3, 20};
        ASSERT_EQ(s->Send(&f), 0);
    }
    auto frames = tap.frames();
    ASSERT_EQ(frames.size(), std::size(rows));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].audio.audio_level, rows[i].sent) << i;
        EXPECT_EQ(frames[i].audio.V, 0) << i;  // voice activity never switched on
        EXPECT_EQ(frames[i].audio.audio_mode, 3) << i;
        EXPECT_EQ(frames[i].audio.pacms, 20) << i;
    }
}

// EnableVad(1): the first frame is marked at once, the next nine at least a second apart,
// every other frame carries the caller's V.
TEST_F(Sender, VoiceActivityTimeline) {
    // Trace from the first frame: 0 s forced; 0.1 s not; 1.000001 s forced; 2.000000 s not, being
    // 0.999999 s after; 2.000002 s forced, the third; 3.000002 s not, exactly 1 s after the third;
    // seven steps of 1.1 s force the fourth to the tenth; the next frame carries 0.
    FakeClock clock;
    SndPtr s = Make(VORL_MEDIA_PCMU);
    ASSERT_EQ(s->EnableVad(1), 0);
    FrameTap tap(s->m_hEntry);
    struct Step {
        u64 advance_us;
        BOOL32 v;
        BOOL32 sent;
    };
    std::vector<Step> steps = {{0, 0, 1},        {100000, 0, 0},  {900001, 0, 1}, {999999, 0, 0},
                               {2, 1, 1},        {500000, 1, 1},  {500000, 0, 0}};
    // Up to ten forced frames, 1.1 s apart; after that V is the caller's.
    for (int i = 0; i < 7; ++i) steps.push_back({1100000, 0, 1});
    steps.push_back({1100000, 0, 0});
    // After the ten forced frames, the caller's own V of 1 passes through unchanged.
    steps.push_back({5000000, 1, 1});
    for (const Step& st : steps) {
        clock.Advance(st.advance_us);
        std::string bytes = "pcm";
        FRAMEHDR f = Frame(VORL_MEDIA_PCMU, bytes);
        f.m_tAudioParam = {1, st.v, 10, 0, 20};
        ASSERT_EQ(s->Send(&f), 0);
    }
    auto frames = tap.frames();
    ASSERT_EQ(frames.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(frames[i].audio.V, steps[i].sent) << "frame " << i;
    // Ten is reached by three forced frames in the first steps plus the seven spaced ones.
    EXPECT_EQ(s->State()->vad_send_count, 10u);

    // With voice activity off, the caller's V of 1 arrives as 0.
    SndPtr off = Make(VORL_MEDIA_PCMU);
    EXPECT_EQ(off->EnableVad(0), 0);
    FrameTap off_tap(off->m_hEntry);
    std::string bytes = "pcm";
    FRAMEHDR f = Frame(VORL_MEDIA_PCMU, bytes);
    f.m_tAudioParam = {1, 1, 10, 0, 20};
    ASSERT_EQ(off->Send(&f), 0);
    EXPECT_EQ(off_tap.frames().at(0).audio.V, 0);
}

// Bytes are swapped in place only after SetReverseG7221c(1): 01 02 03 04 05 becomes 02 01 04 03
// 05, the odd last byte staying put; the first send leaves the buffer untouched.
TEST_F(Sender, G7221cBytePairsSwapInTheCallersBuffer) {
    SndPtr s = Make(VORL_MEDIA_G7221C);
    std::string bytes("\x01\x02\x03\x04\x05", 5);
    FRAMEHDR f = Frame(VORL_MEDIA_G7221C, bytes);
    ASSERT_EQ(s->Send(&f), 0);
    EXPECT_EQ(bytes, std::string("\x01\x02\x03\x04\x05", 5));
    ASSERT_EQ(s->SetReverseG7221c(1), 0);
    ASSERT_EQ(s->Send(&f), 0);
    EXPECT_EQ(bytes, std::string("\x02\x01\x04\x03\x05", 5));
}

// A dropped frame still answers 0, so only the tap count shows whether a frame went on.
TEST_F(Sender, HookAndWatchDropsAnswerZero) {
    SndPtr s = Make(VORL_MEDIA_H264);
    std::string bytes = "dropped";
    FRAMEHDR f = Frame(VORL_MEDIA_H264, bytes);
    {
        // The dropping tap still records the frame it drops.
        FrameTap dropping(s->m_hEntry, true);
        EXPECT_EQ(s->Send(&f), 0);
        EXPECT_EQ(dropping.frames().size(), 1u);
    }
    FrameTap tap(s->m_hEntry);
    struct Row {
        intptr_t handle;
        u32 direction;
        u32 kind;
        bool dropped;
    } rows[] = {
        {static_cast<intptr_t>(s->m_hEntry), 1, 0, true}, {static_cast<intptr_t>(s->m_hEntry), 2, 0, false},
        {0, 0, 1, true},  {0, 1, 4, true}, {0, 1, 2, false}, {static_cast<intptr_t>(s->m_hEntry) + 1, 0, 1, false},
    };
    // Counts only rows not dropped; after all six rows it should be 2.
    size_t expected = 0;
    for (const Row& r : rows) {
        // All watch values are stored before every send, so each row stands on its own
        // combination.
        cb_wrp_handle.store(r.handle);
        cb_wrp_send_or_recv.store(r.direction);
        cv_wrp_audio_or_video.store(r.kind);
        cb_wrp_operate.store(1);
        EXPECT_EQ(s->Send(&f), 0);
        if (!r.dropped) ++expected;
        EXPECT_EQ(tap.frames().size(), expected) << r.handle << "/" << r.direction << "/" << r.kind;
    }
}

// Audio: band 0, with rate and bitrate both zero or both set. Video: bitrate strictly between half
// the band and 90% of it (500001 and 899999 pass for a band of 1000000), and a band of 8388609 is
// refused.
TEST_F(Sender, SetSndInfoRules) {
    SndPtr video = Make(VORL_MEDIA_H264);
    SndPtr audio = Make(VORL_MEDIA_OPUS);
    struct Row {
        CZavMediaSndImpl* s;
        u32 band;
        u8 rate;
        u32 bitrate;
        u16 result;
    } rows[] = {
        {audio.get(), 0, 25, 64000, 0},         {audio.get(), 0, 0, 0, 0},
        {audio.get(), 0, 25, 0, 16001},         {audio.get(), 0, 0, 64000, 16001},
        {video.get(), 1000000, 0, 600000, 16001}, {video.get(), 1000000, 25, 0, 16001},
        {video.get(), 1000000, 25, 500000, 16001}, {video.get(), 1000000, 25, 500001, 0},
        {video.get(), 1000000, 25, 899999, 0},  {video.get(), 1000000, 25, 900000, 16001},
        {video.get(), 8388609, 25, 5000000, 16001}, {video.get(), 1000000, 25, 1000001, 16001},
        {audio.get(), 160000, 50, 300, 16001},  // under 8 payload bytes per frame
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.s->SetSndInfo(r.band, r.rate, r.bitrate), r.result)
            << r.band << "/" << int(r.rate) << "/" << r.bitrate;
    // The band read back is 1000000, the one given by the accepted video rows.
    vorl_bw_cfg_t bw{};
    ASSERT_EQ(vorl_get_send_bandwidth(video->m_hEntry, &bw), VORL_OK);
    EXPECT_EQ(bw.bw, 1000000u);
}

// The logged count and the applied count differ: 0 reported is applied as 1, 1 as 2, and 2 stays
// 2.
TEST_F(Sender, AudioRedundancyCountFromTheBand) {
    struct Row {
        u32 band;
        u32 bitrate;
        const char* report;  // what the info line says
        u32 applied;
    } rows[] = {
        {256000, 32000, "red_count=2 bitrate_bps=", 2},
        {160000, 96000, "red_count=0 bitrate_bps=", 1},
        {160000, 40000, "red_count=1 bitrate_bps=", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bitrate);
        LogCapture log;
        SndPtr s = Make(VORL_MEDIA_OPUS);
        ASSERT_EQ(s->SetSndInfo(r.band, 50, r.bitrate), 0);
        EXPECT_EQ(log.Lines(r.report).size(), 1u) << log.text();
        std::vector<std::string> applied;
        // Apply lines carry red_count but no bitrate_bps, which is how they are told apart from
        // the report line.
        for (const std::string& line : log.Lines("SetSndInfo type=audio red_count="))
            if (line.find("bitrate_bps") == std::string::npos) applied.push_back(line);
        ASSERT_EQ(applied.size(), 1u) << log.text();
        EXPECT_TRUE(applied[0].ends_with("red_count=" + std::to_string(r.applied))) << applied[0];
        coretest::EntryRef entry(s->m_hEntry);
        // The count read from the media parse stage must match the applied line.
        EXPECT_EQ(coretest::StageOf(entry->send.media_parse)->red_count, r.applied);
    }
    LogCapture log;
    SndPtr s = Make(VORL_MEDIA_OPUS);
    ASSERT_EQ(s->SetSndInfo(256000, 50, 32000), 0);
    // 32000 bps at 50 frames a second is 640 bits, so 80 payload bytes per frame.
    EXPECT_EQ(log.Lines("payload_byte=80 header_overhead(normal=82% 1red=85% 2red=48%)").size(), 1u) << log.text();
}

// A valid config needs its third value below the start value, a start of at most 1000, a channel
// type other than NULL or MAX, and a callback; disabling accepts an empty or null config.
TEST_F(Sender, BweChecksAndStatus) {
    SndPtr s = Make(VORL_MEDIA_H264);
    auto cb = [](void*, TVorlBweCBEvt, TVorlBweCbEvtParam) {};
    struct Row {
        BOOL32 enable;
        TVorlBweCfg cfg;
        u16 result;
    } rows[] = {
        {1, {300, 1000, 100, {VORL_CH_TYPE_FIRST_VIDEO_STREAM}, {nullptr, cb}}, 0},
        {1, {300, 1000, 300, {VORL_CH_TYPE_FIRST_VIDEO_STREAM}, {nullptr, cb}}, 16001},  // min == start
        {1, {1001, 1000, 100, {VORL_CH_TYPE_FIRST_VIDEO_STREAM}, {nullptr, cb}}, 16001},
        {1, {300, 1000, 100, {VORL_CH_TYPE_NULL}, {nullptr, cb}}, 16001},
        {1, {300, 1000, 100, {VORL_CH_TYPE_MAX}, {nullptr, cb}}, 16001},
        {1, {300, 1000, 100, {VORL_CH_TYPE_FIRST_VIDEO_STREAM}, {nullptr, nullptr}}, 16001},
        {0, {}, 0},
    };
    for (Row& r : rows) EXPECT_EQ(s->EnableBwe(r.enable, &r.cfg), r.result) << r.cfg.m_dwStartBw;
    EXPECT_EQ(s->EnableBwe(1, nullptr), 16001);
    EXPECT_EQ(s->EnableBwe(0, nullptr), 0);

    u32 number = 0;
    TVorlBweReceiver receivers[2];
    memset(receivers, 0x5a, sizeof receivers);
    // Asking with a count of 0 is refused before anything is written, as the 0x5a pattern shows.
    EXPECT_EQ(s->BweStatus(&number, receivers), 16001);
    EXPECT_EQ(receivers[0].m_dwCurBr, 0x5a5a5a5au);  // untouched
    // Scripted core codes map to 16222 for a short buffer and 16000 for EUNDEF, and the failure
    // leaves the count at 0.
    coretest::PacketizerScript().result[coretest::kGetSendBweStatus] = VORL_ESMALLBUF;
    number = 2;
    EXPECT_EQ(s->BweStatus(&number, receivers), 16222);
    coretest::PacketizerScript().result[coretest::kGetSendBweStatus] = VORL_EUNDEF;
    number = 2;
    EXPECT_EQ(s->BweStatus(&number, receivers), 16000);
    EXPECT_EQ(number, 0u);
}

// Fields are preset to nonzero values so any write shows: type and maximum frame size are written
// as 0, band and remote count are filled, frame rate stays as preset.
TEST_F(Sender, StatusReportsZeroTypeAndSize) {
    SndPtr s = Make(VORL_MEDIA_H264);
    TZavSndStatus st{};
    st.m_byMediaType = 9;
    st.m_dwMaxFrameSize = 9;
    st.m_byFrameRate = 33;
    // Without addresses the read-back of the send channel fails.
    EXPECT_EQ(s->GetStatus(st), 16000);
    uint16_t port = FreePortPair();
    ASSERT_EQ(s->SetNetSndParam(NetParam(V4(port), V4(port + 1), {{V4(9000), V4(9001)}})), 0);
    ASSERT_EQ(s->SetSndInfo(1000000, 25, 600000), 0);
    EXPECT_EQ(s->GetStatus(st), 0);
    EXPECT_EQ(st.m_byMediaType, 0);
    EXPECT_EQ(st.m_dwMaxFrameSize, 0u);
    EXPECT_EQ(st.m_dwNetBand, 1000000u);
    EXPECT_EQ(st.m_byFrameRate, 33);  // left as the caller had it
    EXPECT_EQ(st.m_tSendAddr.m_byRemoteNum, 1);
}

// For FEC, ENOTSUPP maps to 16019 and EUNDEF to 16001.
TEST_F(Sender, OtherCoreFailuresAndTheirCodes) {
    SndPtr video = Make(VORL_MEDIA_H264);
    SndPtr audio = Make(VORL_MEDIA_PCMU);
    EXPECT_EQ(audio->EnableFEC(1), 0);  // audio never asks the core
    coretest::PacketizerScript().result[coretest::kEnableSendFec] = VORL_ENOTSUPP;
    EXPECT_EQ(video->EnableFEC(1), 16019);
    coretest::PacketizerScript().result[coretest::kEnableSendFec] = VORL_EUNDEF;
    EXPECT_EQ(video->EnableFEC(1), 16001);
    // Reset so the scripted FEC failure does not reach the calls that follow.
    coretest::PacketizerScript().Reset();
    // 5 is not a cloud mode the sender accepts.
    EXPECT_EQ(video->SetConfMode(static_cast<TVorlCloudMode>(5), VORL_CALL_MODE_P2P, 1000), 16001);
    EXPECT_EQ(video->SetConfMode(VORL_CLOUD_PRIVATE, VORL_CALL_MODE_P2P, 1000), 0);
    EXPECT_EQ(video->EnableVBR(VORL_VBR_MODE_CVBR), 0);
    TVorlSyncParam sync{};
    memset(sync.m_achGroupId, 'g', sizeof sync.m_achGroupId);  // no terminator of its own
    EXPECT_EQ(audio->SetSyncParam(&sync), 0);
    // A null sync parameter answers 0.
    EXPECT_EQ(audio->SetSyncParam(nullptr), 0);
    EXPECT_EQ(video->SetMTU(1200), 0);
    EXPECT_EQ(video->m_wMTU, 1200);
}

// Filling with 0x77 shows which fields GetAdvancedSndInfo writes and which it leaves alone.
TEST_F(Sender, AdvancedInfoCopiesAtMost32KeyBytes) {
    SndPtr s = Make(VORL_MEDIA_H264);
    TAdvancedSndInfo info;
    memset(&info, 0x77, sizeof info);
    ASSERT_EQ(s->GetAdvancedSndInfo(info), 0);
    EXPECT_EQ(info.m_bEncryption, 0);
    EXPECT_EQ(info.m_nMaxSendNum, 0);
    EXPECT_EQ(info.m_byEncryptMode, 0x77);  // not written
    // A configured key of 40 bytes: 32 reach the caller, then a NUL.
    vorl_crypt_channel_cfg_t* cfg = coretest::AnyCryptCfg();
    static u8 key[40];
    memset(key, 'k', sizeof key);
    cfg->crypt_rtp.key_cfg.key = key;
    cfg->crypt_rtp.key_cfg.key_len = sizeof key;
    ASSERT_EQ(vorl_enable_send_crypt(s->m_hEntry, TRUE, cfg), VORL_OK);
    memset(&info, 0x77, sizeof info);
    ASSERT_EQ(s->GetAdvancedSndInfo(info), 0);
    EXPECT_NE(info.m_bEncryption, 0);
    // The key size reports all 40 bytes even though only 32 are copied.
    EXPECT_EQ(info.m_wKeySize, 40);
    EXPECT_EQ(std::string(info.m_szKeyBuf), std::string(32, 'k'));
    EXPECT_EQ(info.m_byLocalActivePT, 0);
}

// ---- the call frame ----

TEST(ZavLatency, ThresholdAndSwitch) {
    // Latency is the difference of the two times, here 3000 minus 1000; overtime starts strictly
    // above 2000, so 2000 is not overtime and 2001 is.
    EXPECT_EQ(zav_wrap_latency(0, 123456), 0u);  // timing was off at the start
    EXPECT_EQ(zav_wrap_latency(1000, 3000), 2000u);
    EXPECT_FALSE(zav_wrap_overtime(2000));
    EXPECT_TRUE(zav_wrap_overtime(2001));
}

// Each clock read advances by the step, so the entry and exit reads of one call differ by exactly
// that step, and with timing off the latency stays 0 even at 5000.
TEST_F(Sender, ExitLineShowsLatencyAndOvertime) {
    FakeClock clock;
    CZavMediaSndImpl s;
    struct Row {
        s32 timing;
        u64 step;
        const char* lat;
        bool overtime;
    } rows[] = {{1, 2000, "lat=2000 ", false}, {1, 2001, "lat=2001 ", true}, {0, 5000, "lat=0 ", false}};
    for (const Row& r : rows) {
        vorl_calc_wrap_latency.store(r.timing);
        clock.SetStep(r.step);
        LogCapture log;
        EXPECT_EQ(s.ResetFrameId(), 0);
        // The step is cleared right after the call so only the traced call sees it.
        clock.SetStep(0);
        auto exits = log.Lines("<-virtual u16 CZavMediaSndImpl::ResetFrameId()");
        ASSERT_EQ(exits.size(), 1u) << log.text();
        EXPECT_NE(exits[0].find(r.lat), std::string::npos) << exits[0];
        EXPECT_EQ(exits[0].find("[OVERTIME]") != std::string::npos, r.overtime) << exits[0];
        EXPECT_EQ(exits[0].find("[FAIL]"), std::string::npos);
        EXPECT_EQ(log.Lines("[WRAPPTR]---> virtual u16 CZavMediaSndImpl::ResetFrameId()").size(), 1u);
    }
}

// The error line depends on trace_error, while the entry and exit lines appear either way, the
// exit marked with ret=16001 [FAIL].
TEST_F(Sender, ErrorTraceFollowsTheSwitch) {
    CZavMediaSndImpl s;
    for (BOOL32 on : {1, 0}) {
        trace_error = on;
        LogCapture log;
        EXPECT_EQ(s.SetTOS(4), 16001);
        EXPECT_EQ(log.Lines("[ERRORTR]").size(), on ? 1u : 0u) << log.text();
        EXPECT_EQ(log.Lines("[WRAPPTR]---> virtual u16 CZavMediaSndImpl::SetTOS(u8):").size(), 1u);
        auto exits = log.Lines("[WRAPPTR]   <-virtual u16 CZavMediaSndImpl::SetTOS(u8)");
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_NE(exits[0].find("ret=16001 [FAIL]"), std::string::npos) << exits[0];
    }
}

// The trace and the result agree where they used to differ.
TEST_F(Sender, TraceShowsTheCodeReturned) {
    // On an uncreated sender the code 16001 must appear in exactly two lines and 16018 in none, so
    // the trace never shows a code other than the one returned.
    LogCapture log;
    CZavMediaSndImpl s;
    EXPECT_EQ(s.RemoveNetSndLocalParam(), 16001);
    EXPECT_EQ(log.Lines("ret=16001").size(), 2u) << log.text();  // error trace and exit line
    EXPECT_TRUE(log.Lines("16018").empty());
}

}  // namespace
