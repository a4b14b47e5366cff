// The real-time engine holder: start and its failure, the channel maps with their counted
// references, disable and the destroyed query, lip-sync pairing, payload types, the
// console commands and the engine trace file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "source/common/vorl_log.h"
#include "source/common/vorl_webrtc.h"
#include "tests/support/test_support.h"
#include "tests/webrtc/vorl_engine/video_test_support.h"
#include "webrtc/system_wrappers/interface/trace.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_vie.h"
#include "webrtc/vorl_engine/vorl_voc.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace {

using testsupport::ConsoleCapture;
using webrtc::Trace;

// The trace writer flushes its file once it has been idle for a second; a busy engine
// (a test before this one may have queued thousands of lines) delays that.
constexpr std::chrono::seconds kTraceFileWait(20);

// Every test sees an engine that has not started yet, whatever ran before it.
class WebrtcHolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(vorl_log_init(), VORL_OK);
        // Null makers select the default engine makers. The reset puts the holder back to its
        // not-started state.
        vorl_webrtc_set_engine_makers(nullptr, nullptr);
        vorl_webrtc_reset();
    }
    void TearDown() override {
        vorl_webrtc_set_engine_makers(nullptr, nullptr);
        vorl_webrtc_reset();
        // Restores the start-up trace filter, so a test that changed it leaves nothing behind.
        qvwl(-1, -1, VORL_WEBRTC_TRACE_LEVELS);
    }
    // d starts at 2, neither TRUE nor FALSE, so a query that did not write the flag cannot pass
    // for either answer.
    static BOOL32 Destroyed(bool video, s32 h) {
        BOOL32 d = 2;
        EXPECT_EQ(video ? vorl_video_channel_destroyed(h, &d) : vorl_audio_channel_destroyed(h, &d), VORL_OK);
        return d;
    }
};

// The two kinds through one interface, so that each rule is checked on both maps.
struct Kind {
    const char* name;
    bool video;
    s32 create(s32 h, BOOL32 send) const { return video ? vorl_create_video_channel(h, send) : vorl_create_audio_channel(h, send); }
    void* get(s32 h) const {
        return video ? static_cast<void*>(vorl_get_video_channel(h)) : static_cast<void*>(vorl_get_audio_channel(h));
    }
    s32 put(s32 h) const { return video ? vorl_put_video_channel(h) : vorl_put_audio_channel(h); }
    s32 destroy(s32 h) const { return video ? vorl_destroy_video_channel(h) : vorl_destroy_audio_channel(h); }
    s32 abort_(s32 h) const { return video ? vorl_abort_video_channel(h) : vorl_abort_audio_channel(h); }
    s32 disable(s32 h) const { return video ? vorl_disable_video_channel(h) : vorl_disable_audio_channel(h); }
    s32 disabled(s32 h, BOOL32* d) const { return video ? vorl_video_channel_disabled(h, d) : vorl_audio_channel_disabled(h, d); }
    s32 destroyed(s32 h, BOOL32* d) const {
        return video ? vorl_video_channel_destroyed(h, d) : vorl_audio_channel_destroyed(h, d);
    }
    // Gives direct access to a map entry, so tests can read ref, send, webrtc_channel_id and
    // sync_with.
    const channel_map& entry(s32 h) const { return video ? vorl_webrtc.video_channels[h] : vorl_webrtc.audio_channels[h]; }
};
const Kind kKinds[] = {{"video", true}, {"audio", false}};

// The engine pairs a video receiver for lip sync only once its first key frame is in:
// a sender of the test's own hands it a key frame and a delta frame. The test keeps the
// reference taken here, as the media stage would.
void EndKeyFrameWait(s32 handle) {
    // The get taken here is kept, and it is the reference that this helper leaves to its caller.
    webrtc::VorlVic* receiver = vorl_get_video_channel(handle);
    ASSERT_NE(receiver, nullptr);
    ASSERT_EQ(webrtc_set_video_ptype(handle, 106, FALSE), VORL_OK);
    webrtc::Clock* clock = webrtc::Clock::GetRealTimeClock();
    voicetest::Wire wire;
    // A standalone sender that writes its packets onto the wire instead of into the holder's maps.
    webrtc::VorlVic sender(99, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, clock);
    webrtc::VideoCodec codec = videochanneltest::H264();
    sender.Open(true);
    sender.SetSendPtype(codec);
    sender.SetTransport(&wire);
    sender.Start();
    const auto frames = videochanneltest::H264Frames();
    // Frame 0 is sent with timestamp 3000 and frame 1 with 6000.
    for (int f : {0, 1}) {
        const voicetest::Bytes bytes = videotest::AnnexB(frames[f].nals);
        ASSERT_EQ(sender.SendOutgoingData(3000 * (f + 1), static_cast<uint64_t>(clock->TimeInMilliseconds()),
                                          bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, frames[f].type),
                  0);
    }
    voicetest::Deliver(wire, *receiver, *clock);
    // Any frame that becomes decodable is taken and released at once. The loop stops when the
    // receiver no longer waits for its first key frame.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        int64_t render = 0;
        if (webrtc::VCMEncodedFrame* frame = receiver->FrameForDecoding(0, render, false)) receiver->ReleaseFrame(frame);
        return !receiver->IsWaitFirstKeyFrame();
    }));
    sender.Stop();
}

// Makers that return null make the engine start fail for the chosen engine.
webrtc::VorlVie* NoVideoEngine(s32) { return nullptr; }
webrtc::VorlVie* RealVideoEngine(s32 id) { return new webrtc::VorlVie(id); }
webrtc::VorlVoe* NoVoiceEngine(s32) { return nullptr; }

TEST_F(WebrtcHolderTest, FailedStartAnswersOneAndALaterCreateStartsAgain) {
    struct Case {
        const char* what;
        vorl_webrtc_vie_maker_t vie;
        vorl_webrtc_voe_maker_t voe;
    } cases[] = {{"no video engine", NoVideoEngine, nullptr}, {"no voice engine", RealVideoEngine, NoVoiceEngine}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vorl_webrtc_set_engine_makers(c.vie, c.voe);
        // Each create tries to start the engines, fails, and answers 1. The failure leaves nothing
        // started, so the next create tries again.
        for (const Kind& k : kKinds) EXPECT_EQ(k.create(3, FALSE), 1) << k.name;
        EXPECT_EQ(vorl_atomic_read(&vorl_webrtc.initted), 0);
        EXPECT_EQ(vorl_video_engine(), nullptr);
        EXPECT_EQ(vorl_audio_engine(), nullptr);
        EXPECT_EQ(vorl_put_video_channel(3), VORL_ENOTINITED);
    }
    vorl_webrtc_set_engine_makers(nullptr, nullptr);
    // With the default makers back, the same handle starts both engines.
    EXPECT_EQ(vorl_create_video_channel(3, FALSE), VORL_OK);
    EXPECT_NE(vorl_video_engine(), nullptr);
    EXPECT_NE(vorl_audio_engine(), nullptr);
}

// Before any create, every query is refused with VORL_ENOTINITED or answers null, for both maps
// and for lip sync and payload types.
TEST_F(WebrtcHolderTest, BeforeTheStartEverythingIsNotInitedOrNull) {
    BOOL32 flag = 0;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.get(1), nullptr);
        EXPECT_EQ(k.put(1), VORL_ENOTINITED);
        EXPECT_EQ(k.abort_(1), VORL_ENOTINITED);
        EXPECT_EQ(k.disable(1), VORL_ENOTINITED);
        EXPECT_EQ(k.disabled(1, &flag), VORL_ENOTINITED);
        EXPECT_EQ(k.destroyed(1, &flag), VORL_ENOTINITED);
    }
    EXPECT_EQ(webrtc_avsync_channels(1, 2), VORL_ENOTINITED);
    EXPECT_EQ(webrtc_set_video_ptype(1, 106, TRUE), VORL_ENOTINITED);
}

TEST_F(WebrtcHolderTest, HandlesOutsideTheMapAreRefusedEverywhere) {
    // This create starts the engines, so the refusals below come from the handle checks and not
    // from the not-started state.
    ASSERT_EQ(vorl_create_audio_channel(0, TRUE), VORL_OK);
    BOOL32 flag = 0;
    for (s32 h : {4200, -1, 100000}) {
        for (const Kind& k : kKinds) {
            SCOPED_TRACE(std::string(k.name) + " " + std::to_string(h));
            EXPECT_EQ(k.create(h, TRUE), VORL_EPARAM);
            EXPECT_EQ(k.get(h), nullptr);
            EXPECT_EQ(k.put(h), VORL_EPARAM);
            EXPECT_EQ(k.destroy(h), VORL_EPARAM);
            EXPECT_EQ(k.abort_(h), VORL_EPARAM);
            EXPECT_EQ(k.disable(h), VORL_EPARAM);
            EXPECT_EQ(k.disabled(h, &flag), VORL_EPARAM);
            EXPECT_EQ(k.destroyed(h, &flag), VORL_EPARAM);
        }
        // The payload-type call answers VORL_ENOTINITED rather than VORL_EPARAM for these handles.
        EXPECT_EQ(webrtc_set_audio_ptype(h, 120, TRUE), VORL_ENOTINITED);
    }
    // A null output pointer is refused, just as a bad handle is.
    EXPECT_EQ(vorl_audio_channel_destroyed(0, nullptr), VORL_EPARAM);
    // In lip sync -1 means "none"; other values outside the map stay refused.
    EXPECT_EQ(webrtc_avsync_channels(-1, -1), VORL_EPARAM);
    EXPECT_EQ(webrtc_avsync_channels(4200, 0), VORL_EPARAM);
    EXPECT_EQ(webrtc_avsync_channels(-2, 0), VORL_EPARAM);
}

// A receiver's pace task asks for its channel every 10 ms long before the first media
// makes one: "no channel yet" is no error line, while a bad handle and a disabled channel
// still are.
TEST_F(WebrtcHolderTest, OnlyRealFailuresOfAGetPrintAnErrorLine) {
    ConsoleCapture console;
    struct Row {
        const char* what;
        s32 handle;
        bool error_line;
    };
    auto check = [&](const Kind& k, const Row& r) {
        SCOPED_TRACE(std::string(k.name) + " " + r.what);
        console.clear();
        EXPECT_EQ(k.get(r.handle), nullptr);
        // The test checks only whether the line "[ERRORTR] traced_get" appears, compared against
        // the row's expectation.
        EXPECT_EQ(console.text().find("[ERRORTR] traced_get") != std::string::npos, r.error_line) << console.text();
    };
    for (const Kind& k : kKinds) check(k, {"engines not started", 3, false});
    for (const Kind& k : kKinds) {
        ASSERT_EQ(k.create(9, FALSE), VORL_OK);
        // Handle 9 is created and disabled, so the "disabled channel" row finds a channel that
        // refuses new gets.
        ASSERT_EQ(k.disable(9), VORL_OK);
        for (const Row& r : {Row{"no channel yet", 3, false}, Row{"handle outside the map", 4200, true},
                             Row{"disabled channel", 9, true}})
            check(k, r);
    }
}

// A second receiver create answers VORL_EBUSY, and a second sender create answers VORL_OK. Either
// way the count still reads 1 afterwards, yet two puts are needed before the channel is destroyed.
TEST_F(WebrtcHolderTest, SecondCreateIsBusyForAReceiverAndTakesNoReferenceForASender) {
    struct Case {
        BOOL32 send;
        s32 second;
    } cases[] = {{FALSE, VORL_EBUSY}, {TRUE, VORL_OK}};
    for (const Kind& k : kKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(k.name) + (c.send ? " send" : " recv"));
            // Handle 40 for the receiver case and 41 for the sender case, so the cases never share
            // a map entry.
            const s32 h = 40 + static_cast<s32>(c.send);
            ASSERT_EQ(k.create(h, c.send), VORL_OK);
            void* first = k.get(h);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(k.create(h, c.send), c.second);
            EXPECT_EQ(vorl_atomic_read(&k.entry(h).ref), 1);
            // Both creators reach the one channel.
            EXPECT_EQ(k.get(h), first);
            EXPECT_EQ(k.put(h), VORL_OK);
            EXPECT_FALSE(Destroyed(k.video, h));
            EXPECT_EQ(k.put(h), VORL_OK);
            EXPECT_TRUE(Destroyed(k.video, h));
        }
    }
}

TEST_F(WebrtcHolderTest, TheLastPutDeletesTheChannelAndAFollowingGetFails) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(k.create(7, FALSE), VORL_OK);
        // The engine-side id is kept to check the engine's own channel table before and after the
        // destroy.
        const s32 id = k.entry(7).webrtc_channel_id;
        ASSERT_NE(k.get(7), nullptr);
        ASSERT_NE(k.get(7), nullptr);
        // One put after two gets leaves the engine channel in place.
        EXPECT_EQ(k.put(7), VORL_OK);
        EXPECT_NE(k.video ? static_cast<void*>(vorl_video_engine()->ChannelPtr(id))
                          : static_cast<void*>(vorl_audio_engine()->ChannelPtr(id)),
                  nullptr);
        EXPECT_EQ(k.destroy(7), VORL_OK);
        EXPECT_EQ(k.video ? static_cast<void*>(vorl_video_engine()->ChannelPtr(id))
                          : static_cast<void*>(vorl_audio_engine()->ChannelPtr(id)),
                  nullptr);
        EXPECT_EQ(k.get(7), nullptr);
        // The entry is now empty, so a put is refused as not inited.
        EXPECT_EQ(k.put(7), VORL_ENOTINITED);
        // The entry can be filled again.
        EXPECT_EQ(k.create(7, TRUE), VORL_OK);
        EXPECT_TRUE(k.entry(7).send);
    }
}

// Short get/put pairs of several threads (the extraction's per-frame pairs) never delete
// a channel someone still holds; the last put of the holder does.
TEST_F(WebrtcHolderTest, ConcurrentGetPutPairsLeaveTheChannelToTheLastHolder) {
    // The main thread holds one reference throughout, so every pair below works on a channel
    // someone holds.
    ASSERT_EQ(vorl_create_video_channel(12, FALSE), VORL_OK);
    webrtc::VorlVic* held = vorl_get_video_channel(12);
    ASSERT_NE(held, nullptr);
    std::atomic<int> misses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Every get must hand out the same pointer and every put must succeed. Any other
                // result counts as a miss.
                if (vorl_get_video_channel(12) != held) ++misses;
                if (vorl_put_video_channel(12) != VORL_OK) ++misses;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(misses.load(), 0);
    // All 8000 pairs gave their references back, leaving only the main thread's.
    EXPECT_EQ(vorl_atomic_read(&vorl_webrtc.video_channels[12].ref), 1);
    EXPECT_FALSE(Destroyed(true, 12));
    EXPECT_EQ(vorl_put_video_channel(12), VORL_OK);
    EXPECT_TRUE(Destroyed(true, 12));
}

TEST_F(WebrtcHolderTest, DisableStopsNewReferencesWhileOldOnesDrain) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(k.create(9, FALSE), VORL_OK);
        ASSERT_NE(k.get(9), nullptr);
        BOOL32 flag = 2;
        // A live channel reads as not disabled, that is 0.
        EXPECT_EQ(k.disabled(9, &flag), VORL_OK);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(k.disable(9), VORL_OK);
        // A second disable also succeeds.
        EXPECT_EQ(k.disable(9), VORL_OK);
        EXPECT_EQ(k.disabled(9, &flag), VORL_OK);
        EXPECT_EQ(flag, 1);
        // Once disabled, new gets fail, but the channel is not destroyed while the earlier get is
        // outstanding.
        EXPECT_EQ(k.get(9), nullptr);
        EXPECT_FALSE(Destroyed(k.video, 9));
        // After the abort, the put of the outstanding get destroys the channel. From then on,
        // every query on the entry is refused as not inited.
        EXPECT_EQ(k.abort_(9), VORL_OK);
        EXPECT_EQ(k.put(9), VORL_OK);
        EXPECT_TRUE(Destroyed(k.video, 9));
        EXPECT_EQ(k.disable(9), VORL_ENOTINITED);
        EXPECT_EQ(k.disabled(9, &flag), VORL_ENOTINITED);
        EXPECT_EQ(k.abort_(9), VORL_ENOTINITED);
    }
}

TEST_F(WebrtcHolderTest, NoGetSucceedsAfterADisableThatRacedWithGetPutPairs) {
    // Gets on a held channel raise the count without the lock: once the disable has
    // returned none succeeds, and every reference handed out before comes back.
    ASSERT_EQ(vorl_create_video_channel(13, FALSE), VORL_OK);
    ASSERT_NE(vorl_get_video_channel(13), nullptr);
    std::atomic<bool> disabled{false}, stop{false};
    std::atomic<int> late_gets{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
                // The flag is read before the get, so a get counts as late only if the disable had
                // already returned when it started.
                const bool after = disabled.load();
                if (vorl_get_video_channel(13)) {
                    if (after) ++late_gets;
                    vorl_put_video_channel(13);
                } else {
                    ++refused;
                }
            }
        });
    }
    // Disabled while gets are in flight; then the threads run on until refusals show.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return vorl_atomic_read(&vorl_webrtc.video_channels[13].ref) >= 2; }));
    EXPECT_EQ(vorl_disable_video_channel(13), VORL_OK);
    disabled = true;
    // 100 refusals show the threads have seen the disabled channel and kept running past it.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return refused.load() >= 100; }));
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(late_gets.load(), 0);
    // Every reference handed out before the disable has come back.
    EXPECT_EQ(vorl_atomic_read(&vorl_webrtc.video_channels[13].ref), 1);
    EXPECT_FALSE(Destroyed(true, 13));
    EXPECT_EQ(vorl_put_video_channel(13), VORL_OK);
    EXPECT_TRUE(Destroyed(true, 13));
}

TEST_F(WebrtcHolderTest, TheVoiceEngineLimitRefusesThe1025thChannelUntilOneIsDeleted) {
    // Fills the voice engine to its channel limit with sender channels.
    for (s32 h = 0; h < webrtc::VorlVoe::kVoiceEngineMaxNumChannels; ++h) ASSERT_EQ(vorl_create_audio_channel(h, TRUE), VORL_OK) << h;
    // One more create is refused with VORL_EUNDEF, and its entry is left destroyed.
    EXPECT_EQ(vorl_create_audio_channel(1024, TRUE), VORL_EUNDEF);
    EXPECT_TRUE(Destroyed(false, 1024));
    // A get and its put on 500 delete that channel, as in the last-put tests, which frees an
    // engine slot for 1024.
    ASSERT_NE(vorl_get_audio_channel(500), nullptr);
    ASSERT_EQ(vorl_put_audio_channel(500), VORL_OK);
    EXPECT_EQ(vorl_create_audio_channel(1024, TRUE), VORL_OK);
}

// Trace of the rules: after the video is rebound from 20 to 21, audio 20 still names 10. Unbinding
// from 20 then answers VORL_ECONFLICT because 10 now names 21, and only unbinding from 21 clears
// both sides. Senders are refused with VORL_EPARAM, and missing channels with VORL_ENOTINITED.
TEST_F(WebrtcHolderTest, LipSyncPairsReceiveChannelsByTheRules) {
    // Video receivers 10, 11; audio receivers 20, 21; audio sender 22.
    for (s32 h : {10, 11}) {
        ASSERT_EQ(vorl_create_video_channel(h, FALSE), VORL_OK);
        EndKeyFrameWait(h);
    }
    for (s32 h : {20, 21}) ASSERT_EQ(vorl_create_audio_channel(h, FALSE), VORL_OK);
    ASSERT_EQ(vorl_create_audio_channel(22, TRUE), VORL_OK);
    // These read sync_with straight from the maps. -1 means unbound.
    auto v = [](s32 h) { return vorl_webrtc.video_channels[h].sync_with; };
    auto a = [](s32 h) { return vorl_webrtc.audio_channels[h].sync_with; };

    struct Step {
        const char* what;
        s32 video, audio, result;
        s32 v10, v11, a20, a21;  // sync_with afterwards
    } steps[] = {
        {"bind", 10, 20, VORL_OK, 20, -1, 10, -1},
        {"bind the same pair again", 10, 20, VORL_OK, 20, -1, 10, -1},
        {"audio bound to another video", 11, 20, VORL_ECONFLICT, 20, -1, 10, -1},
        {"a sender", 11, 22, VORL_EPARAM, 20, -1, 10, -1},
        {"no such audio channel", 11, 23, VORL_ENOTINITED, 20, -1, 10, -1},
        {"no such video channel", 12, 21, VORL_ENOTINITED, 20, -1, 10, -1},
        {"rebind the video to another audio", 10, 21, VORL_OK, 21, -1, 10, 10},
        {"unbind from an audio side the video no longer names", -1, 20, VORL_ECONFLICT, 21, -1, 10, 10},
        {"unbind from the audio side", -1, 21, VORL_OK, -1, -1, 10, -1},
        {"unbind an unbound video", 10, -1, VORL_OK, -1, -1, 10, -1},
        {"bind the other pair", 11, 21, VORL_OK, -1, 21, 10, 11},
        {"unbind from the video side", 11, -1, VORL_OK, -1, -1, 10, -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(webrtc_avsync_channels(s.video, s.audio), s.result);
        EXPECT_EQ(v(10), s.v10);
        EXPECT_EQ(v(11), s.v11);
        EXPECT_EQ(a(20), s.a20);
        EXPECT_EQ(a(21), s.a21);
    }
    // A disabled partner cannot be reached: the video side forgets it and reports it.
    ASSERT_EQ(webrtc_avsync_channels(11, 21), VORL_OK);
    ASSERT_EQ(vorl_disable_audio_channel(21), VORL_OK);
    // The unbind from the video side answers VORL_EUNDEF because audio 21 is disabled. The video
    // side is cleared anyway, while the audio side keeps naming 11.
    EXPECT_EQ(webrtc_avsync_channels(11, -1), VORL_EUNDEF);
    EXPECT_EQ(v(11), -1);
    EXPECT_EQ(a(21), 11);
}

TEST_F(WebrtcHolderTest, TheLastPutOfEitherChannelUnbindsThePair) {
    for (bool video_first : {true, false}) {
        SCOPED_TRACE(video_first ? "video put" : "audio put");
        ASSERT_EQ(vorl_create_video_channel(30, FALSE), VORL_OK);
        EndKeyFrameWait(30);
        ASSERT_EQ(vorl_create_audio_channel(31, FALSE), VORL_OK);
        ASSERT_EQ(webrtc_avsync_channels(30, 31), VORL_OK);
        // The audio side is taken once with a get, as EndKeyFrameWait did for the video, so one
        // put is the last put of whichever side is chosen.
        if (!video_first) {
            ASSERT_NE(vorl_get_audio_channel(31), nullptr);
        }
        EXPECT_EQ(video_first ? vorl_put_video_channel(30) : vorl_put_audio_channel(31), VORL_OK);
        EXPECT_EQ(vorl_webrtc.video_channels[30].sync_with, -1);
        EXPECT_EQ(vorl_webrtc.audio_channels[31].sync_with, -1);
        // The reset empties handles 30 and 31 for the next round.
        vorl_webrtc_reset();
    }
}

TEST_F(WebrtcHolderTest, PayloadTypesComeFromTheCodecTable) {
    ASSERT_EQ(vorl_create_audio_channel(50, TRUE), VORL_OK);
    ASSERT_EQ(vorl_create_audio_channel(53, FALSE), VORL_OK);
    ASSERT_EQ(vorl_create_video_channel(51, TRUE), VORL_OK);
    webrtc::VorlVoc* sender = vorl_get_audio_channel(50);
    webrtc::VorlVoc* receiver = vorl_get_audio_channel(53);
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(receiver, nullptr);
    struct Case {
        s32 handle;
        u32 type;
        u32 pacts;
        s32 result;
        int plfreq, pacms;
        const char* name;
    } cases[] = {
        {50, 5, 0, VORL_ENOTSUPP, 0, 0, ""},  // no row for ADPCM
        {50, 120, 0, VORL_OK, 48000, 20, "opus"},
        {50, 98, 0, VORL_OK, 32000, 20, "g7221c"},
        {53, 0, 0, VORL_OK, 8000, 30, "pcmu"},
        {53, 0, 164, VORL_OK, 8000, 21, "pcmu"},  // the peer's 20.5 ms rounds up
        {53, 0, 160, VORL_OK, 8000, 20, "pcmu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.handle) + " " + std::to_string(c.type) + " " + std::to_string(c.pacts));
        // Handle 50 is the sender, so only it is configured and read with send set.
        const BOOL32 send = c.handle == 50;
        EXPECT_EQ(c.pacts ? webrtc_set_audio_ptype_ex(c.handle, c.type, send, c.pacts)
                          : webrtc_set_audio_ptype(c.handle, c.type, send),
                  c.result);
        // A refused type leaves nothing to compare.
        if (c.result != VORL_OK) continue;
        const webrtc::CodecInst& codec = (send ? sender : receiver)->codec();
        EXPECT_EQ(codec.pltype, static_cast<int>(c.type));
        EXPECT_EQ(codec.plfreq, c.plfreq);
        EXPECT_EQ(codec.pacms, c.pacms);
        EXPECT_STREQ(codec.plname, c.name);
    }
    // These puts give back the references taken by the two gets above.
    vorl_put_audio_channel(50);
    vorl_put_audio_channel(53);
    // Handle 52 was never created, so it answers not inited.
    EXPECT_EQ(webrtc_set_audio_ptype(52, 120, FALSE), VORL_ENOTINITED);

    webrtc::VorlVic* vic = vorl_get_video_channel(51);
    ASSERT_NE(vic, nullptr);
    // Type 96 is refused for video, while 108 and 106 are accepted, and each becomes the channel's
    // payload type.
    EXPECT_EQ(webrtc_set_video_ptype(51, 96, TRUE), VORL_ENOTSUPP);
    EXPECT_EQ(webrtc_set_video_ptype(51, 108, TRUE), VORL_OK);
    EXPECT_EQ(vic->payload_type(), 108);
    EXPECT_EQ(webrtc_set_video_ptype(51, 106, TRUE), VORL_OK);
    EXPECT_EQ(vic->payload_type(), 106);
    EXPECT_EQ(webrtc_set_video_ptype(52, 106, FALSE), VORL_ENOTINITED);
    // The short get/put pairs left the reference taken above alone.
    EXPECT_EQ(vorl_atomic_read(&vorl_webrtc.video_channels[51].ref), 1);
    vorl_put_video_channel(51);
}

TEST_F(WebrtcHolderTest, QvwcListsNoChannelBeforeTheEnginesStart) {
    ConsoleCapture console;
    EXPECT_EQ(qvwc(0), VORL_OK);
    // Before the start, only the two headers are printed, with no rows.
    EXPECT_EQ(console.text(), "video channels:\n\naudio channels:\n");
}

TEST_F(WebrtcHolderTest, QvwcListsTheMapsItIsAskedFor) {
    ASSERT_EQ(vorl_create_video_channel(60, FALSE), VORL_OK);
    ASSERT_EQ(vorl_create_audio_channel(61, TRUE), VORL_OK);
    ASSERT_NE(vorl_get_audio_channel(61), nullptr);
    // The audio channel is given one outstanding get and is disabled, so its row shows refcount=1
    // and disable=true.
    ASSERT_EQ(vorl_disable_audio_channel(61), VORL_OK);
    const std::string video = "video channels:\n60.\twebrtc channel_id=0 refcount=0 send=false disable=false\n";
    const std::string audio = "\naudio channels:\n61.\twebrtc channel_id=0 refcount=1 send=true disable=true\n";
    struct Case {
        u32 flag;
        std::string text;
    } cases[] = {{0, video + audio}, {1, audio}, {2, video}, {3, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        ConsoleCapture console;
        EXPECT_EQ(qvwc(c.flag), VORL_OK);
        EXPECT_EQ(console.text(), c.text);
    }
    vorl_put_audio_channel(61);
}

TEST_F(WebrtcHolderTest, QvwlSetsTheFiltersAndItsDefaultsRestoreTheStartUpOnes) {
    // Creating the first channel starts the engines and sets the start-up trace filter, which
    // drops StateInfo but passes warnings and HealthInfo.
    ASSERT_EQ(vorl_create_video_channel(1, FALSE), VORL_OK);
    EXPECT_FALSE(Trace::TraceCheckFilter(webrtc::kTraceStateInfo, 5));
    EXPECT_TRUE(Trace::TraceCheckFilter(webrtc::kTraceWarning, 5));
    EXPECT_TRUE(Trace::TraceCheckFilter(webrtc::kTraceHealthInfo, 0x10003));

    // Arguments 1 and 3 match the id 0x10003, whose upper 16 bits are 1 and lower 16 bits are 3.
    // They do not match 0x10004.
    qvwl(1, 3, webrtc::kTraceAll);
    EXPECT_TRUE(Trace::TraceCheckFilter(webrtc::kTraceStateInfo, 0x10003));
    EXPECT_FALSE(Trace::TraceCheckFilter(webrtc::kTraceStateInfo, 0x10004));

    // -1, -1 matches every id again, with the start-up levels, so errors and critical lines pass
    // for any id, including -1.
    qvwl(-1, -1, VORL_WEBRTC_TRACE_LEVELS);
    EXPECT_FALSE(Trace::TraceCheckFilter(webrtc::kTraceStateInfo, 0x10003));
    EXPECT_TRUE(Trace::TraceCheckFilter(webrtc::kTraceError, 0x10004));
    EXPECT_TRUE(Trace::TraceCheckFilter(webrtc::kTraceCritical, -1));
}

// The trace file opens on the first channel, and the library's log lines with the
// engine-trace destination reach it once the level filter admits them.
TEST_F(WebrtcHolderTest, TheTraceFileOpensOnTheFirstChannelAndTakesEngineLogLines) {
    // The expected trace file path, built from the log directory and the current log file index.
    const std::string file = std::string(log_dir) + "/vorl_engine" + std::to_string(log_file_index) + ".log";
    ASSERT_EQ(vorl_create_audio_channel(2, TRUE), VORL_OK);
    char name[1024] = {0};
    ASSERT_EQ(Trace::TraceFile(name), 0);
    EXPECT_EQ(std::string(name), file);
    // The process id and the test seed make the tag unique, so lines from another run cannot
    // match.
    const std::string tag = "holder-test-" + std::to_string(getpid()) + "-" + std::to_string(testing::UnitTest::GetInstance()->random_seed());
    const std::string filtered = tag + " filtered line";
    const std::string passed = tag + " passed line";

    const BOOL32 saved[] = {log_to_file, log_to_hux, log_to_term, log_to_webrtc};
    // Sends the log only to the engine trace. The saved flags are restored below.
    qvld(0, VORL_LOG_DST_WEBRTC);
    // This line is not expected in the file: the filter is changed only after it.
    VORL_LOG_ERROR(nullptr, 2, "%s\n", filtered.c_str());
    // Adding StateInfo to the start-up levels lets the next error line through.
    qvwl(-1, -1, VORL_WEBRTC_TRACE_LEVELS | webrtc::kTraceStateInfo);
    VORL_LOG_ERROR(nullptr, 2, "%s\n", passed.c_str());
    // Back to the quiet start-up filter: the writer flushes the file once it idles.
    qvwl(-1, -1, VORL_WEBRTC_TRACE_LEVELS);
    // The mask is rebuilt from the saved flags: file 1, hux 2, term 4 and engine trace 8.
    qvld(0, (saved[0] ? 1 : 0) | (saved[1] ? 2 : 0) | (saved[2] ? 4 : 0) | (saved[3] ? 8 : 0));

    std::string text;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        text = testsupport::ReadFile(file);
        return text.find(passed) != std::string::npos;
    }, kTraceFileWait));
    // The header line shows the file was opened by the trace writer.
    EXPECT_NE(text.find("------------ VORLANE LOG ------------"), std::string::npos);
    EXPECT_EQ(text.find(filtered), std::string::npos);
}

TEST_F(WebrtcHolderTest, QvwgWritesTheChannelConstantsAndQvwtEmptiesTheFile) {
    const std::string file = std::string(log_dir) + "/vorl_engine" + std::to_string(log_file_index) + ".log";
    ASSERT_EQ(vorl_create_video_channel(4, FALSE), VORL_OK);
    // qvwg writes the channel constants, such as kMaxVideoDelayMs, into the trace file.
    EXPECT_EQ(qvwg(), VORL_OK);
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const std::string text = testsupport::ReadFile(file);
        return text.find("kMaxVideoDelayMs=") != std::string::npos && text.find("kMaxAudioDelayMs=") != std::string::npos;
    }, kTraceFileWait));
    // After the truncation, a new marker must appear in the file while the constants written
    // before it are gone.
    EXPECT_EQ(qvwt(), VORL_OK);
    const std::string marker = "after truncation " + std::to_string(getpid());
    Trace::Add(webrtc::kTraceCritical, webrtc::kTraceUndefined, 0, "%s", marker.c_str());
    std::string text;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        text = testsupport::ReadFile(file);
        return text.find(marker) != std::string::npos;
    }, kTraceFileWait));
    EXPECT_EQ(text.find("kMaxVideoDelayMs="), std::string::npos);
}

}  // namespace
