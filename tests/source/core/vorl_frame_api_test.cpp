// The exported frame and packet functions over loopback: the first frame or packet of a
// never-started instance starts it and leaves on the wire; payload-type and shaper-bypass
// switching; video paced through the shaper once its bandwidth is set and refused
// before; the send-side timers and the bitrate callback on the sending thread; the once
// per second shaper check; the frame check value stamped on send and a damaged frame
// caught on receipt; raw RTP packets and their bounds; the key-frame question.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "source/adapter/vorl_nadp.h"
#include "source/common/vorl_crc16.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "source/media/vorl_media.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/policy/vorl_policy.h"
#include "tests/source/core/core_test_env.h"
#include "tests/source/transport/net_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::ChainRig;
using coretest::EntryRef;
using coretest::MediaScript;
using coretest::PacketizerScript;

// A frame whose payload lies in the test's own memory.
struct Frame {
    // Points data into the owned string and marks it ext_mem, so the Frame must outlive the send
    // call and payload must not be reassigned afterwards or data would dangle; capture_ms defaults
    // to a non-zero value because a zero capture time is refused with VORL_EPARAM.
    Frame(u32 type, std::string bytes, u64 capture_ms = 1000) : payload(std::move(bytes)) {
        f.media_type = type;
        f.capture_ms = capture_ms;
        f.ext_mem = TRUE;
        f.data = reinterpret_cast<u8*>(payload.data());
        f.data_size = static_cast<u32>(payload.size());
    }
    // Overloaded so that writing &frame hands the API the inner vorl_frame_t* rather than a
    // Frame*; the Frame object's own address would need std::addressof.
    vorl_frame_t* operator&() { return &f; }
    std::string payload;
    // Value-initialized, so every field the constructor leaves alone (csum, csum_valid, has_csum,
    // data_prelen) starts at zero.
    vorl_frame_t f{};
};

// Replaces one operation of a live layer (its own copy of the table) under its lock.
template <typename Layer, typename Ops, typename Op>
void SetOp(Layer* layer, Op Ops::*field, Op value) {
    // The pointer swap is made under the layer's writer lock, so code reading ops under the same
    // lock sees either the old or the new function, never a torn write.
    SDL_RwlockWrlock(layer->rwlock);
    layer->ops.*field = value;
    SDL_RwlockUnlock(layer->rwlock);
}

// Keeps arrival order, which lets tests compare whole sequences with what was sent.
std::vector<std::string> Payloads(const nettest::Listener& listener) {
    std::vector<std::string> out;
    for (const auto& d : listener.received()) out.push_back(d.payload);
    return out;
}

// A relaxed atomic read is enough here: the tests only compare the flag's value after the send
// call has returned.
BOOL32 SkipAqos(vorl_entry_t* entry) { return __atomic_load_n(&entry->send.data_net->adapter->skip_aqos, __ATOMIC_RELAXED); }

// Sets the same per-instance flag that vorl_verify_data turns on for video instances, but does it
// directly under the writer lock so audio rigs can use frame checking too.
void SetVerify(vorl_entry_t* entry) {
    coretest::WithWriterLock(entry, [&] { entry->verify_frame_csum = TRUE; });
}

class FrameApi : public ::testing::Test {
protected:
    // The scripts hold call counters and forced results in global state; resetting here makes
    // every calls[] counter start at zero, which the start-count checks rely on.
    void SetUp() override {
        coretest::StartLibrary();
        MediaScript().Reset();
        PacketizerScript().Reset();
    }
    // Resetting again stops a forced failure result, such as VORL_EUNDEF for start, from leaking
    // into the next test.
    void TearDown() override {
        MediaScript().Reset();
        PacketizerScript().Reset();
    }
};

TEST_F(FrameApi, FirstFrameStartsTheHalfAndLeavesOnTheWire) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    // Precondition: creating the instance does not enable the send half; only the first frame
    // does.
    ASSERT_FALSE(rig.entry()->send.enabled);
    Frame frame(VORL_MEDIA_OPUS, "first audio frame");
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
    EXPECT_TRUE(rig.entry()->send.enabled);
    // A count of exactly one for each stage shows the start ran once, not once per layer or per
    // retry.
    EXPECT_EQ(MediaScript().calls[coretest::kStartSend], 1);
    EXPECT_EQ(PacketizerScript().calls[coretest::kStartSend], 1);
    EXPECT_EQ(rig.entry()->send.ptype, static_cast<u32>(VORL_MEDIA_OPUS));
    EXPECT_TRUE(SkipAqos(rig.entry()));  // audio bypasses the shaper: out on this thread
    // WaitFor blocks until the loopback listener has the datagram, since sending and receiving run
    // apart from this thread.
    ASSERT_TRUE(rig.out.WaitFor(1));
    EXPECT_EQ(Payloads(rig.out), std::vector<std::string>{"first audio frame"});
}

TEST_F(FrameApi, FailedStartIsReturnedAndLeavesTheHalfStopped) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    // Forces the packetizer's start to fail so the first frame's implicit start fails.
    PacketizerScript().result[coretest::kStartSend] = VORL_EUNDEF;
    Frame frame(VORL_MEDIA_OPUS, "lost");
    // The start's own error code is passed back as-is, not mapped to a generic failure.
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_EUNDEF);
    // Because the half stays disabled, the next frame tries the start again, as the lines below
    // show.
    EXPECT_FALSE(rig.entry()->send.enabled);
    PacketizerScript().result[coretest::kStartSend] = VORL_OK;
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
    EXPECT_TRUE(rig.entry()->send.enabled);
}

// Frames in order on one started half; each row gives the result and the half's payload
// type and shaper bypass after it.
TEST_F(FrameApi, MediaTypeChangesSwitchPayloadTypeAndBypass) {
    ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
    // The rows still show skip_aqos FALSE for H264 after this call, so the forced bypass is held
    // apart from the adapter's per-type flag.
    ASSERT_EQ(vorl_skip_aqos_force(rig.handle(), TRUE), VORL_OK);  // no shaper needed here
    struct Row {
        u32 type;
        s32 result;
        u32 ptype;
        BOOL32 skip;
    } rows[] = {
        {VORL_MEDIA_H264, VORL_OK, VORL_MEDIA_H264, FALSE},
        {VORL_MEDIA_OPUS, VORL_OK, VORL_MEDIA_OPUS, TRUE},
        {VORL_MEDIA_CNG, VORL_OK, VORL_MEDIA_OPUS, TRUE},  // comfort noise switches nothing
        {VORL_MEDIA_OPUS, VORL_OK, VORL_MEDIA_OPUS, TRUE},
        {VORL_MEDIA_H264, VORL_OK, VORL_MEDIA_H264, FALSE},
        {200, VORL_ENOTSUPP, VORL_MEDIA_H264, FALSE},
        {0x10000u | 128u, VORL_ENOTSUPP, VORL_MEDIA_H264, FALSE},  // compared on the low 16 bits
    };
    // Each frame gets a distinct, non-zero capture time; zero would be refused.
    u64 capture = 1000;
    for (const Row& row : rows) {
        Frame frame(row.type, "frame", capture++);
        // The failing type is streamed into the message so a wrong row can be found.
        EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), row.result) << row.type;
        EXPECT_EQ(rig.entry()->send.ptype, row.ptype) << row.type;
        EXPECT_EQ(SkipAqos(rig.entry()), row.skip) << row.type;
    }
    // Five rows return VORL_OK, so five datagrams are expected; the two refused types send
    // nothing.
    ASSERT_TRUE(rig.out.WaitFor(5));
}

TEST_F(FrameApi, TypeAboveTheRangeStartsANeverStartedHalfWithoutSwitching) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    ASSERT_EQ(vorl_skip_aqos_force(rig.handle(), TRUE), VORL_OK);  // not audio: would need a shaper
    Frame frame(200, "odd type");
    // On a half that has never been started, a type above the known range is accepted, unlike the
    // VORL_ENOTSUPP the same type gets on a started half in the previous test.
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
    EXPECT_TRUE(rig.entry()->send.enabled);
    // No payload-type switch is made, so set_send_ptype is never called and the half keeps its
    // initial unknown type.
    EXPECT_EQ(MediaScript().calls[coretest::kSetSendPtype], 0);
    EXPECT_EQ(rig.entry()->send.ptype, static_cast<u32>(VORL_UNKNOW_MEDIA));
    // The bypass stays off because the type is not audio.
    EXPECT_FALSE(SkipAqos(rig.entry()));
    ASSERT_TRUE(rig.out.WaitFor(1));
    EXPECT_EQ(Payloads(rig.out), std::vector<std::string>{"odd type"});
}

TEST_F(FrameApi, RefusedFramesChangeNothing) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    // VORL_MEDIA_ANY as the send type gives an instance without a send half, so its frames get
    // VORL_ENOTSUPP, not VORL_EPARAM.
    VORL_HANDLE recv_only = vorl_create_rt_instance(VORL_MEDIA_ANY, VORL_MEDIA_OPUS);
    ASSERT_NE(recv_only, VORL_INVALID_HANDLE);
    // The reference count is taken before the refused calls so any reference taken and not
    // released on an error path would show.
    const s32 refs = coretest::RefOf(rig.entry());
    // A capture time of 0 counts as missing and is refused.
    Frame no_capture(VORL_MEDIA_OPUS, "x", 0);
    Frame no_data(VORL_MEDIA_OPUS, "x");
    no_data.f.data = nullptr;
    Frame good(VORL_MEDIA_OPUS, "x");
    EXPECT_EQ(vorl_send_frame(rig.handle(), &no_capture), VORL_EPARAM);
    EXPECT_EQ(vorl_send_frame(rig.handle(), &no_data), VORL_EPARAM);
    EXPECT_EQ(vorl_send_frame(rig.handle(), nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_send_frame(VORL_INVALID_HANDLE, &good), VORL_EPARAM);
    EXPECT_EQ(vorl_send_frame(recv_only, &good), VORL_ENOTSUPP);
    // None of the refused calls started the half, moved the reference count or put a datagram on
    // the wire.
    EXPECT_FALSE(rig.entry()->send.enabled);
    EXPECT_EQ(coretest::RefOf(rig.entry()), refs);
    EXPECT_EQ(rig.out.count(), 0u);
    // The extra instance is destroyed here because the rig only owns its own handle.
    EXPECT_EQ(vorl_destroy_instance(recv_only), VORL_OK);
}

std::atomic<int> g_dropped{0};
// Counts its runs and asks for the frame to be dropped; the counter is global because the hook
// signature has no test context.
s32 DropFrame(vorl_entry_t*, void*, hook_ext*) {
    g_dropped++;
    return VORL_HK_DROP;
}

TEST_F(FrameApi, FrameDroppedByAHookIsReturnedAsSuch) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    hook_ext ext{};
    // hook_id picks the point the hook runs at, here before the frame is processed.
    ext.hook_id = HK_PREFRAME;
    vorl_hook hook{};
    // The list node is initialized before registering, since registration links it into the
    // instance's hook list.
    vorl_list_init(&hook.node);
    hook.func = DropFrame;
    hook.ext = &ext;
    ASSERT_EQ(vorl_register_hook(rig.entry(), &hook), VORL_OK);
    // The count is taken after registering, so only the send call's own references are compared.
    const s32 refs = coretest::RefOf(rig.entry());
    Frame frame(VORL_MEDIA_OPUS, "dropped");
    // The hook's drop code is the caller's result, and nothing leaves on the wire.
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_HK_DROP);
    EXPECT_EQ(g_dropped.load(), 1);
    EXPECT_EQ(coretest::RefOf(rig.entry()), refs);
    // hook and ext are locals still linked into the instance, so they must be unregistered before
    // they go out of scope.
    ASSERT_EQ(vorl_unregister_hook(rig.entry(), &hook), VORL_OK);
    Frame next(VORL_MEDIA_OPUS, "kept");
    // After unregistering, frames pass again, and only "kept" reaches the listener.
    EXPECT_EQ(vorl_send_frame(rig.handle(), &next), VORL_OK);
    ASSERT_TRUE(rig.out.WaitFor(1));
    EXPECT_EQ(Payloads(rig.out), std::vector<std::string>{"kept"});
}

TEST_F(FrameApi, VideoIsRefusedWithoutBandwidthAndPacedThroughTheShaperAfter) {
    ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
    // Captures the library's console log so the refusal message can be checked.
    testsupport::ConsoleCapture console;
    Frame early(VORL_MEDIA_H264, std::string(1000, 'e'));
    // Video with no send bandwidth set is refused before anything is queued.
    EXPECT_EQ(vorl_send_frame(rig.handle(), &early), VORL_EPARAM);
    EXPECT_NE(console.text().find("send fail. BW not set!"), std::string::npos) << console.text();
    EXPECT_FALSE(SkipAqos(rig.entry()));

    // 800 kbit/s lets about one 1000-byte frame out per 15 ms.
    vorl_nadp_t* adapter = rig.entry()->send.data_net->adapter;
    // The three bandwidth values are set equal, so pacing runs at one fixed rate.
    vorl_bw_cfg_t cfg{800000, 800000, 800000};
    ASSERT_EQ(vorl_set_send_bandwidth(rig.handle(), &cfg), VORL_OK);
    std::vector<std::string> sent;
    for (int i = 0; i < 6; ++i) {
        // Each payload starts with its index digit, so the order check below can tell the frames
        // apart; each is 1001 bytes.
        sent.push_back(std::to_string(i).append(1000, 'v'));
        // Capture times are spaced 40 ms apart, starting at 2000.
        Frame frame(VORL_MEDIA_H264, sent.back(), 2000 + static_cast<u64>(i) * 40);
        EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK) << i;
    }
    ASSERT_TRUE(rig.out.WaitFor(sent.size()));
    // All six arrive, in the order they were sent, after pacing.
    EXPECT_EQ(Payloads(rig.out), sent);
    // Every one was queued and left through the send task's drain of the shaper.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        // The adapter's sent-packet statistic reaching six shows that every frame went through the
        // adapter's send path and none skipped it.
        return __atomic_load_n(&adapter->statistic.send.packets, __ATOMIC_RELAXED) == sent.size();
    }));
}

TEST_F(FrameApi, ShaperCheckLogsAtMostOncePerSecondOfCaptureTime) {
    const std::string video_line = "vorl_update_send_policy:";
    {
        ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
        ASSERT_EQ(vorl_skip_aqos_force(rig.handle(), TRUE), VORL_OK);
        // A shaper delay is set while no bandwidth is, which is the state the check reports.
        vorl_delay_cfg_t delay{300, 2000};  // a shaper without bandwidth
        ASSERT_EQ(nadp_set_aqos_delay(rig.entry()->send.data_net->adapter, &delay), VORL_OK);
        testsupport::ConsoleCapture console;
        // The expected two log lines and the last check time of 6001 fit checks at 5000 and 6001
        // only: 6000 and 7001 are each exactly 1000 ms after a check, so a new check needs more
        // than 1000 ms of capture time.
        for (u64 capture : {5000u, 5001u, 5500u, 6000u, 6001u, 6500u, 7001u}) {
            Frame frame(VORL_MEDIA_H264, "v", capture);
            EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK) << capture;
        }
        EXPECT_EQ(testsupport::CountOf(console.text(), "QOS is disabled! skip_aqos=0 max_bw=0"), 2u) << console.text();
        EXPECT_EQ(rig.entry()->net_policy->cfg.last_check_policy_ms, 6001u);
    }
    {
        ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
        // Gives the shaper 64000 bps, so the audio warning below reports max_bw=64000.
        vorl_aqos_cfg_t cfg{64000, 64000, 64000};
        ASSERT_EQ(nadp_set_aqos(rig.entry()->send.data_net->adapter, &cfg), VORL_OK);
        testsupport::ConsoleCapture console;
        Frame first(VORL_MEDIA_OPUS, "a", 100);  // the first frame sets the audio bypass: nothing to say
        EXPECT_EQ(vorl_send_frame(rig.handle(), &first), VORL_OK);
        // Turns the bypass back off after the first frame set it, so the next check sees audio
        // going through the shaper.
        ASSERT_EQ(vorl_skip_aqos(rig.handle(), FALSE), VORL_OK);
        // 1101 is 1001 ms after the first frame's 100, just over a second, so the check runs on
        // this frame.
        Frame later(VORL_MEDIA_OPUS, "a", 1101);
        EXPECT_EQ(vorl_send_frame(rig.handle(), &later), VORL_OK);
        EXPECT_EQ(testsupport::CountOf(console.text(), "QOS should be disabled for audio! skip_aqos=0 max_bw=64000"), 1u)
            << console.text();
        // Only the audio warning appears: the shaper has bandwidth, so the disabled message is
        // never logged.
        EXPECT_EQ(testsupport::CountOf(console.text(), "QOS is disabled!"), 0u);
    }
}

// ---- send-side timers and the bitrate callback ----

std::atomic<u64> g_timer_clock{0};
// Global because the replaced packetizer operation takes no test context.
std::atomic<int> g_timer_calls{0};
// Records the time it was given; the send test expects VORL_OK despite this failure code, so the
// timer result does not become the frame's result.
s32 RecordTimers(vorl_packetizer_t*, u64 now_ms) {
    g_timer_clock = now_ms;
    g_timer_calls++;
    return VORL_EUNDEF;  // not the frame's business
}

TEST_F(FrameApi, SendTimersRunOnTheFramesCaptureTime) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    SetOp(rig.entry()->send.packetizer, &vorl_packetizer_ops_t::process_send_timers, RecordTimers);
    // The counter persists across tests, so it is cleared before counting.
    g_timer_calls = 0;
    for (u64 capture : {4242u, 4262u}) {
        Frame frame(VORL_MEDIA_OPUS, "t", capture);
        EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
        // The timers receive the frame's capture time, not a wall-clock time.
        EXPECT_EQ(g_timer_clock.load(), capture);
    }
    // One timer run per frame.
    EXPECT_EQ(g_timer_calls.load(), 2);
}

// The defaults differ from what a real bitrate call delivers (event RMT, reentry VORL_EUNDEF), so
// a missing or partial callback shows in the checks.
struct BweSeen {
    std::atomic<int> calls{0};
    std::thread::id thread;
    TVorlBweCBEvt evt = VORL_BWE_CB_EVT_RMT;
    TVorlBweCbEvtParam param{};
    VORL_HANDLE handle = VORL_INVALID_HANDLE;
    s32 reentry = VORL_EUNDEF;
};

// Records the calling thread, event and parameters, then makes a re-entrant API call on the same
// instance to show it does not deadlock.
void BweCallback(void* ctx, TVorlBweCBEvt evt, TVorlBweCbEvtParam param) {
    auto* seen = static_cast<BweSeen*>(ctx);
    seen->thread = std::this_thread::get_id();
    seen->evt = evt;
    seen->param = param;
    // No lock is held: a call that takes this instance's writer lock goes through.
    seen->reentry = vorl_set_recv_frame_cb(seen->handle, nullptr, nullptr);
    seen->calls++;
}

// Only the send side is filled in; start_bps lies between min_bps and max_bps.
vorl_bwe_cfg_t BweCfg(vorl_bwe_cb cb, void* ctx) {
    vorl_bwe_cfg_t cfg{};
    cfg.send.max_bps = 2000000;
    cfg.send.min_bps = 100000;
    cfg.send.start_bps = 800000;
    cfg.send.cb = cb;
    cfg.send.ctx = ctx;
    return cfg;
}

// The estimator posts from a thread of its own.
void PostFromAnotherThread(vorl_packetizer_t* packetizer, u32 bitrate) {
    // The lambda captures by reference, which is valid only because join waits for the post to
    // finish before this function returns; after the join, the change is pending for the next
    // frame.
    std::thread estimator([&] { packetizer_post_bwe_change(packetizer, bitrate, 0xA1B2C3D4u); });
    estimator.join();
}

TEST_F(FrameApi, BitrateChangeReachesTheApplicationOnTheSendingThread) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    BweSeen seen;
    seen.handle = rig.handle();
    vorl_bwe_cfg_t cfg = BweCfg(BweCallback, &seen);
    vorl_packetizer_t* packetizer = rig.entry()->send.packetizer;
    // Posted before vorl_set_send_bwe enables estimation.
    PostFromAnotherThread(packetizer, 300000);  // before estimation is on: stays pending
    Frame frame(VORL_MEDIA_OPUS, "f", 1000);
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
    // The change pending from before is not delivered while estimation is off.
    EXPECT_EQ(seen.calls.load(), 0);

    // Enables estimation and installs the callback and its context.
    ASSERT_EQ(vorl_set_send_bwe(rig.handle(), TRUE, &cfg), VORL_OK);
    PostFromAnotherThread(packetizer, 512000);  // the later change replaces the pending one
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
    // Exactly one call means the pending change was delivered inside vorl_send_frame.
    ASSERT_EQ(seen.calls.load(), 1);
    // The callback ran on the test thread that sent the frame, not on the thread that posted the
    // change.
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.evt, VORL_BWE_CB_EVT_BR);
    // Only the current rate is filled in: 512000, the later post. Id, id length, start and
    // previous rates stay zero.
    EXPECT_EQ(seen.param.m_tBrParam.m_dwCurBr, 512000u);
    EXPECT_EQ(seen.param.m_tBrParam.m_wIdLen, 0);
    EXPECT_EQ(seen.param.m_tBrParam.m_pId, nullptr);
    EXPECT_EQ(seen.param.m_tBrParam.m_dwStartBr, 0u);
    EXPECT_EQ(seen.param.m_tBrParam.m_dwPrevBr, 0u);
    // The writer-lock call made from inside the callback returned VORL_OK.
    EXPECT_EQ(seen.reentry, VORL_OK);

    // Delivered once: the next frame finds nothing pending.
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
    EXPECT_EQ(seen.calls.load(), 1);
}

TEST_F(FrameApi, BitrateChangeWithoutCallbackIsTakenAndSkipped) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    // Estimation is enabled with no callback, to cover taking a change nobody receives.
    vorl_bwe_cfg_t cfg = BweCfg(nullptr, nullptr);
    ASSERT_EQ(vorl_set_send_bwe(rig.handle(), TRUE, &cfg), VORL_OK);
    vorl_packetizer_t* packetizer = rig.entry()->send.packetizer;
    PostFromAnotherThread(packetizer, 512000);
    testsupport::ConsoleCapture console;
    Frame frame(VORL_MEDIA_OPUS, "f", 1000);
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
    // The pending flag is cleared even though nothing could be delivered, so the change is not
    // retried on every frame.
    EXPECT_FALSE(__atomic_load_n(&packetizer->bwe_info.setted, __ATOMIC_ACQUIRE));
    EXPECT_NE(console.text().find("bitrate 512000 bps not delivered: no callback set"), std::string::npos)
        << console.text();
    // The frame itself still leaves normally.
    ASSERT_TRUE(rig.out.WaitFor(1));
}

TEST_F(FrameApi, CheckBweNeedsItsArguments) {
    vorl_pkt_bwe_cb_info_t info{};
    // A null packetizer gives FALSE rather than a crash.
    EXPECT_FALSE(packetizer_check_bwe_cb(nullptr, 0, &info));
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    // A null output info gives FALSE too.
    EXPECT_FALSE(packetizer_check_bwe_cb(rig.entry()->send.packetizer, 0, nullptr));
    packetizer_post_bwe_change(nullptr, 1, 2);  // ignored
    EXPECT_EQ(packetizer_process_send_timers(nullptr, 1), VORL_EPARAM);
    // A live packetizer with no timers due returns VORL_OK.
    EXPECT_EQ(packetizer_process_send_timers(rig.entry()->send.packetizer, 1), VORL_OK);  // no timers: OK
}

// ---- the frame check value ----

TEST_F(FrameApi, CheckValueIsStampedOverThePayload) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    Frame plain(VORL_MEDIA_OPUS, "123456789");
    EXPECT_EQ(vorl_send_frame(rig.handle(), &plain), VORL_OK);
    // With checking off, the stamping fields stay at their zeroed state.
    EXPECT_FALSE(plain.f.csum_valid);  // switched off: untouched
    EXPECT_FALSE(plain.f.has_csum);

    // Turns checking on for this instance only.
    SetVerify(rig.entry());
    Frame frame(VORL_MEDIA_OPUS, "123456789");
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
    // The stamped value is written into the caller's frame, and both flags are set.
    EXPECT_EQ(frame.f.csum, 0x4B37);
    EXPECT_TRUE(frame.f.csum_valid);
    EXPECT_TRUE(frame.f.has_csum);
    // Bytes in front of the payload are not part of it.
    Frame prefixed(VORL_MEDIA_OPUS, "##123456789");
    // With data_prelen 2 and data_size 9, the check covers only the nine bytes after the prefix,
    // so it gives the same value as the unprefixed frame.
    prefixed.f.data_prelen = 2;
    prefixed.f.data_size = 9;
    EXPECT_EQ(vorl_send_frame(rig.handle(), &prefixed), VORL_OK);
    EXPECT_EQ(prefixed.f.csum, 0x4B37);
}

// The test stages carry the check value in front of the payload: the sender puts it
// there, the receiver takes it off into the frame as a packetizer would.
s32 (*g_plain_send)(vorl_media_t*, vorl_frame_t*, u32) = nullptr;
// The stage's original receive operation is kept so the wrapper can call through to it.
s32 (*g_plain_app_recv)(vorl_media_t*, vorl_frame_t**, u32) = nullptr;

// Writes the check value as two bytes, high byte first, in front of the payload. It sends a copy
// of the frame pointing at the local buffer, so the caller's frame keeps its original data pointer
// and size.
s32 SendWithCheckValue(vorl_media_t* media, vorl_frame_t* frame, u32 flags) {
    std::string wire(2, '\0');
    wire[0] = static_cast<char>(frame->csum >> 8);
    wire[1] = static_cast<char>(frame->csum & 0xFF);
    wire.append(reinterpret_cast<const char*>(frame->data), frame->data_size);
    vorl_frame_t copy = *frame;
    copy.data = reinterpret_cast<u8*>(wire.data());
    copy.data_size = static_cast<u32>(wire.size());
    return g_plain_send(media, &copy, flags);
}

// Reverses SendWithCheckValue: it rebuilds the value from the first two bytes, high byte first,
// and shifts the payload down with memmove because the ranges overlap. Frames shorter than two
// bytes, or failed receives, are returned untouched. It also marks the frame complete.
s32 RecvWithCheckValue(vorl_media_t* media, vorl_frame_t** frame, u32 flags) {
    s32 ret = g_plain_app_recv(media, frame, flags);
    if (ret != VORL_OK || (*frame)->data_size < 2) return ret;
    vorl_frame_t* f = *frame;
    f->csum = static_cast<u16>((f->data[0] << 8) | f->data[1]);
    memmove(f->data, f->data + 2, f->data_size - 2);
    f->data_size -= 2;
    f->csum_valid = TRUE;
    f->has_csum = TRUE;
    f->param.video.complete = TRUE;
    return ret;
}

TEST_F(FrameApi, DamagedFrameIsCaughtOnReceipt) {
    ChainRig sender(VORL_MEDIA_H264, VORL_MEDIA_H264);
    ChainRig receiver(VORL_MEDIA_H264, VORL_MEDIA_H264);
    // The sender's send stage and the receiver's receive stage are wrapped; each rig's other stage
    // is left as it is.
    vorl_media_t* send_stage = sender.entry()->send.media_parse;
    vorl_media_t* recv_stage = receiver.entry()->recv.media_parse;
    // The originals are saved before the swap, because the wrappers call through them.
    g_plain_send = send_stage->ops.send;
    g_plain_app_recv = recv_stage->ops.app_recv;
    SetOp(send_stage, &vorl_media_ops_t::send, SendWithCheckValue);
    SetOp(recv_stage, &vorl_media_ops_t::app_recv, RecvWithCheckValue);
    {
        // The test stage's setting is changed under that stage's own mutex.
        std::lock_guard<std::mutex> guard(coretest::StageOf(recv_stage)->lock);
        coretest::StageOf(recv_stage)->frames_from_packets = true;
    }
    // Both ends need checking on: the sender to stamp and the receiver to compare.
    SetVerify(sender.entry());
    SetVerify(receiver.entry());
    coretest::FrameSink sink;
    coretest::SetFrameSink(receiver.handle(), &sink);
    ASSERT_EQ(vorl_start_recv(receiver.handle()), VORL_OK);
    // The bypass is forced so the H264 frames need no bandwidth.
    ASSERT_EQ(vorl_skip_aqos_force(sender.handle(), TRUE), VORL_OK);

    const std::vector<std::string> frames = {"an intact key frame", "a frame to be damaged"};
    u64 capture = 1000;
    for (const std::string& payload : frames) {
        Frame frame(VORL_MEDIA_H264, payload, capture++);
        ASSERT_EQ(vorl_send_frame(sender.handle(), &frame), VORL_OK);
        // The stamped value equals vorl_crc16_modbus over the payload bytes.
        EXPECT_EQ(frame.f.csum, vorl_crc16_modbus(payload.data(), payload.size()));
    }
    ASSERT_TRUE(sender.out.WaitFor(frames.size()));
    std::vector<std::string> wire = Payloads(sender.out);
    // Flips the lowest bit of the datagram's last byte, which is the payload's last byte because
    // the check value lies in front.
    wire[1].back() ^= 0x01;  // one bit flipped on the way

    testsupport::ConsoleCapture console;
    const vorl_netaddr_t to = receiver.local(RECV_DATA_CHANNEL);
    // The datagrams are replayed from the receiver's peer to the receiver's data channel, so the
    // bytes arrive exactly as altered.
    for (const std::string& datagram : wire) ASSERT_TRUE(receiver.peer.Send(to, datagram));
    // Both frames reach the sink, the damaged one included, so the mismatch is logged, not used to
    // drop the frame.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == frames.size(); }));
    const std::string text = console.text();
    EXPECT_EQ(testsupport::CountOf(text, "Frame csum error: unmatched csum"), 1u) << text;
    const u16 good = vorl_crc16_modbus(frames[1].data(), frames[1].size());
    // The log carries, in decimal, the value computed from the undamaged payload.
    EXPECT_NE(text.find("expected " + std::to_string(good)), std::string::npos) << text;
    // The intact frame arrives unchanged.
    EXPECT_EQ(sink.Payloads()[0], frames[0]);
}

// ---- raw RTP packets ----

// An RTP packet: marker set, payload type `pt`, sequence 0x1234, timestamp 0x01020304,
// SSRC 0xA1B2C3D4, then `payload`.
std::string RtpPacket(u8 pt, const std::string& payload) {
    // A fixed 12-byte header, the smallest an RTP packet has; pt must fit in seven bits, since it
    // is ORed with the marker bit.
    const char header[12] = {'\x80', static_cast<char>(0x80 | pt), '\x12', '\x34', '\x01', '\x02',
                             '\x03', '\x04', '\xA1', '\xB2', '\xC3', '\xD4'};
    return std::string(header, sizeof(header)) + payload;
}

// Globals filled by RecordPacket for the test to check after the send returns.
std::atomic<u32> g_seen_source{0};
vorl_pkt_media_ext_t g_seen_ext{};
s32 (*g_plain_pktz_send)(vorl_packetizer_t*, vorl_pkt_t*, u32) = nullptr;

// Snapshots what the packetizer was given, then forwards to the original so the packet still
// leaves.
s32 RecordPacket(vorl_packetizer_t* packetizer, vorl_pkt_t* packet, u32 flags) {
    g_seen_ext = packet->media_ext;
    g_seen_source = packet->pkt_source;
    return g_plain_pktz_send(packetizer, packet, flags);
}

TEST_F(FrameApi, FirstRtpPacketStartsOnlyTheChannelsAndLeavesAsItIs) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    vorl_packetizer_t* packetizer = rig.entry()->send.packetizer;
    // The original app_send is saved before the swap so RecordPacket can forward to it.
    g_plain_pktz_send = packetizer->ops.app_send;
    SetOp(packetizer, &vorl_packetizer_ops_t::app_send, RecordPacket);
    std::string packet = RtpPacket(VORL_MEDIA_OPUS, "raw payload");
    EXPECT_EQ(vorl_send_rtp_packet(rig.handle(), packet.data(), static_cast<s32>(packet.size())), VORL_OK);
    EXPECT_TRUE(rig.entry()->send.enabled);
    // Neither the media stage nor the packetizer start is counted, unlike a first frame, which
    // starts both.
    EXPECT_EQ(MediaScript().calls[coretest::kStartSend], 0);
    EXPECT_EQ(PacketizerScript().calls[coretest::kStartSend], 0);
    // The payload type and the audio bypass are still taken from the packet's type.
    EXPECT_EQ(rig.entry()->send.ptype, static_cast<u32>(VORL_MEDIA_OPUS));
    EXPECT_TRUE(SkipAqos(rig.entry()));
    ASSERT_TRUE(rig.out.WaitFor(1));
    // The datagram is the packet byte for byte: no header is added or rewritten.
    EXPECT_EQ(Payloads(rig.out), std::vector<std::string>{packet});
    // The header words as they lie in the packet.
    u32 ssrc, ts;
    u16 seq;
    // memcpy reads the header words in host order without unaligned access, so the expected values
    // are the raw bytes, not byte-swapped numbers.
    memcpy(&seq, packet.data() + 2, 2);
    memcpy(&ts, packet.data() + 4, 4);
    memcpy(&ssrc, packet.data() + 8, 4);
    // The packet is tagged as coming from the application.
    EXPECT_EQ(g_seen_source.load(), static_cast<u32>(PKT_FROM_APP));
    EXPECT_EQ(g_seen_ext.media_type, static_cast<u32>(VORL_MEDIA_OPUS));
    EXPECT_EQ(g_seen_ext.src_id, ssrc);
    EXPECT_EQ(g_seen_ext.packet_id, seq);
    EXPECT_EQ(g_seen_ext.ts, ts);

    // A later frame finds the half started: the media stage is not started by it.
    Frame frame(VORL_MEDIA_OPUS, "after the packet");
    EXPECT_EQ(vorl_send_frame(rig.handle(), &frame), VORL_OK);
    // The media stage is still not started, so it is never started on this send half.
    EXPECT_EQ(MediaScript().calls[coretest::kStartSend], 0);
    ASSERT_TRUE(rig.out.WaitFor(2));
}

TEST_F(FrameApi, RtpPacketBounds) {
    ChainRig rig(VORL_MEDIA_OPUS, VORL_MEDIA_OPUS);
    VORL_HANDLE recv_only = vorl_create_rt_instance(VORL_MEDIA_ANY, VORL_MEDIA_OPUS);
    ASSERT_NE(recv_only, VORL_INVALID_HANDLE);
    // The packet holds a header plus VORL_PKT_MAX_DATA payload bytes, so it is longer than the
    // maximum; each row sends only its first len bytes.
    std::string big = RtpPacket(VORL_MEDIA_OPUS, std::string(VORL_PKT_MAX_DATA, 'b'));
    struct Row {
        const char* what;
        VORL_HANDLE handle;
        char* data;
        s32 len;
        s32 result;
    } rows[] = {
        {"null packet", rig.handle(), nullptr, 100, VORL_EPARAM},
        {"no bytes", rig.handle(), big.data(), 0, VORL_EPARAM},
        {"negative length", rig.handle(), big.data(), -5, VORL_EPARAM},
        {"short of a header", rig.handle(), big.data(), 11, VORL_EPARAM},
        {"more than a packet holds", rig.handle(), big.data(), VORL_PKT_MAX_DATA + 1, VORL_EPARAM},
        {"bad handle", VORL_INVALID_HANDLE, big.data(), 100, VORL_EPARAM},
        {"no send half", recv_only, big.data(), 100, VORL_ENOTINITED},
        {"a bare header", rig.handle(), big.data(), 12, VORL_OK},
        {"a full packet", rig.handle(), big.data(), VORL_PKT_MAX_DATA, VORL_OK},
    };
    // Holds a reference on the receive-only entry so its count can be read across the loop.
    EntryRef other(recv_only);
    size_t sent = 0;
    for (const Row& row : rows) {
        // Counts are taken fresh per row, so every call, whether refused or accepted, must leave
        // both instances' references as they were.
        const s32 refs = coretest::RefOf(rig.entry());
        const s32 other_refs = coretest::RefOf(other.get());
        EXPECT_EQ(vorl_send_rtp_packet(row.handle, row.data, row.len), row.result) << row.what;
        EXPECT_EQ(coretest::RefOf(rig.entry()), refs) << row.what;
        EXPECT_EQ(coretest::RefOf(other.get()), other_refs) << row.what;
        if (row.result == VORL_OK) {
            ++sent;
            ASSERT_TRUE(rig.out.WaitFor(sent)) << row.what;
            // An accepted call puts exactly the first len bytes on the wire: 12 for the bare
            // header, VORL_PKT_MAX_DATA for the full one.
            EXPECT_EQ(Payloads(rig.out).back(), big.substr(0, static_cast<size_t>(row.len))) << row.what;
        }
    }
    // Only the two accepted rows produced datagrams.
    EXPECT_EQ(rig.out.count(), sent);
    EXPECT_EQ(vorl_destroy_instance(recv_only), VORL_OK);
}

// ---- the key-frame question ----

s32 KeyFrameWaits(vorl_media_t*, BOOL32* has) {
    *has = TRUE;
    return VORL_OK;
}

// KeyFrameWaits, used below, stands in for a receive stage that can answer, and it reports TRUE.
TEST_F(FrameApi, RecvFrameAsksTheReceiveStage) {
    ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
    VORL_HANDLE send_only = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_MEDIA_ANY);
    ASSERT_NE(send_only, VORL_INVALID_HANDLE);
    // Starts TRUE so the check below shows that the unanswered call resets it to FALSE.
    BOOL32 has = TRUE;
    // Without a receive half, the call gets VORL_ENOTSUPP.
    EXPECT_EQ(vorl_get_recv_frame(send_only, &has), VORL_ENOTSUPP);
    EXPECT_EQ(vorl_get_recv_frame(VORL_INVALID_HANDLE, &has), VORL_EPARAM);
    EXPECT_EQ(vorl_get_recv_frame(rig.handle(), nullptr), VORL_EPARAM);
    EXPECT_EQ(vorl_get_recv_frame(rig.handle(), &has), VORL_ENOTSUPP);  // the stage cannot tell
    EXPECT_FALSE(has);
    // Once the stage has an answering operation, its answer is passed through unchanged.
    SetOp(rig.entry()->recv.media_parse, &vorl_media_ops_t::get_recv_frame, KeyFrameWaits);
    EXPECT_EQ(vorl_get_recv_frame(rig.handle(), &has), VORL_OK);
    EXPECT_TRUE(has);
    EXPECT_EQ(vorl_destroy_instance(send_only), VORL_OK);
}

}  // namespace

namespace {

// The check-value switch reaches the packetizer that decides it; only a video instance
// changes its own stamping and checking.
TEST_F(FrameApi, VerifyDataSwitchesThePacketizerAndVideoInstances) {
    struct Case {
        u32 send_type;
        u32 recv_type;
        bool switches_instance;
        bool on_recv_packetizer;
    };
    // With no receive half, the send packetizer holds the switch; an audio instance keeps its own
    // flag off even though its packetizer switches.
    const Case cases[] = {
        {VORL_MEDIA_H264, VORL_MEDIA_H264, true, true},
        {VORL_MEDIA_H264, VORL_MEDIA_ANY, true, false},  // no receive half: the send packetizer
        {VORL_MEDIA_OPUS, VORL_MEDIA_OPUS, false, true},
    };
    for (const Case& c : cases) {
        // Tags failures with the send type.
        SCOPED_TRACE(c.send_type);
        VORL_HANDLE handle = vorl_create_rt_instance(c.send_type, c.recv_type);
        ASSERT_NE(handle, VORL_INVALID_HANDLE);
        {
            // The reference is scoped so it is released before the instance is destroyed.
            EntryRef entry(handle);
            vorl_packetizer_t* p = c.on_recv_packetizer ? entry->recv.packetizer : entry->send.packetizer;
            EXPECT_EQ(vorl_verify_data(handle, TRUE), VORL_OK);
            // Only a video send type sets the instance's own flag.
            EXPECT_EQ(entry->verify_frame_csum, c.switches_instance ? TRUE : FALSE);
            EXPECT_TRUE(coretest::PacketizerOf(p)->csum);
            // Switching off clears both flags in every case, including the audio one where the
            // instance flag was never set.
            EXPECT_EQ(vorl_verify_data(handle, FALSE), VORL_OK);
            EXPECT_FALSE(entry->verify_frame_csum);
            EXPECT_FALSE(coretest::PacketizerOf(p)->csum);
        }
        EXPECT_EQ(vorl_destroy_instance(handle), VORL_OK);
    }
    // An invalid handle is refused before any packetizer is touched.
    EXPECT_EQ(vorl_verify_data(VORL_INVALID_HANDLE, TRUE), VORL_EPARAM);
}

TEST_F(FrameApi, StripRtpExNeedsASendPacketizer) {
    ChainRig rig(VORL_MEDIA_H264, VORL_MEDIA_H264);
    // The flag is stored in the send packetizer's configs, and both directions of the switch are
    // checked.
    EXPECT_EQ(vorl_strip_rtp_ex(rig.handle(), TRUE), VORL_OK);
    EXPECT_TRUE(rig.entry()->send.packetizer->configs.strip_rtp_ex);
    EXPECT_EQ(vorl_strip_rtp_ex(rig.handle(), FALSE), VORL_OK);
    EXPECT_FALSE(rig.entry()->send.packetizer->configs.strip_rtp_ex);
    VORL_HANDLE recv_only = vorl_create_rt_instance(VORL_MEDIA_ANY, VORL_MEDIA_H264);
    ASSERT_NE(recv_only, VORL_INVALID_HANDLE);
    // With no send packetizer, the call is refused with VORL_EPARAM.
    EXPECT_EQ(vorl_strip_rtp_ex(recv_only, TRUE), VORL_EPARAM);
    EXPECT_EQ(vorl_destroy_instance(recv_only), VORL_OK);
}

}  // namespace
