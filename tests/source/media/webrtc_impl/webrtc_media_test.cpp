// "WEBRTC_MEDIA" on its own: which types it takes, the send-type change and its switch,
// what a frame turns into on the wire, synchronised audio senders, the extraction version
// setting and the receive-side switch between types.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "source/common/vorl_log.h"
#include "source/common/vorl_webrtc.h"
#include "source/core/vorl_system.h"
#include "source/media/webrtc_impl/webrtc_media.h"
#include "source/os/vorl_util.h"
#include "tests/source/media/media_test_env.h"
#include "tests/source/media/webrtc_impl/webrtc_test_support.h"
#include "tests/support/test_support.h"
#include "tests/webrtc/support/rtp_link.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace {

using mediatest::FakeEntry;
using rtmediatest::Bytes;
using rtmediatest::LockedWire;

// The library's own implementations, and an engine that starts anew for each test.
class RtMediaTest : public ::testing::Test {
protected:
    // vorl_init_media runs only after the media type sets are initialised, and vorl_webrtc_reset
    // comes last, so each test starts from an engine that holds nothing an earlier test made.
    void SetUp() override {
        vorl_init_media_type_sets();
        // Once per process: the pool lives as long as the process, as in the library.
        static const bool pool_ready = frame_init_pool(&vorl_system.frame_pool) == VORL_OK;
        ASSERT_TRUE(pool_ready);
        ASSERT_EQ(vorl_init_media(), VORL_OK);
        vorl_webrtc_reset();
    }
    // Every stage still listed is destroyed before the engine is reset, so that the stages give
    // back their channel references before the engine is cleared.
    void TearDown() override {
        for (vorl_media_t* m : stages_) media_destroy_instance(m);
        vorl_webrtc_reset();
    }
    // Only stages that were created are recorded for teardown. A refused creation, such as the
    // negative id case, returns null and leaves nothing to destroy. The default id 7 is the
    // channel id that later tests query directly.
    vorl_media_t* Stage(u32 type, BOOL32 send, s32 id = 7) {
        vorl_media_t* m = entry_.Stage(type, send, id);
        if (m) stages_.push_back(m);
        return m;
    }
    // The stage leaves the list before it is destroyed, so TearDown never destroys it a second
    // time.
    void Drop(vorl_media_t* m) {
        stages_.erase(std::remove(stages_.begin(), stages_.end(), m), stages_.end());
        EXPECT_EQ(media_destroy_instance(m), VORL_OK);
    }
    // The record is only meaningful while the instance is "WEBRTC_MEDIA". The tests read it only
    // in that state.
    static webrtc_media_ins_t* Ins(vorl_media_t* m) { return static_cast<webrtc_media_ins_t*>(m->priv); }

    FakeEntry entry_;
    std::vector<vorl_media_t*> stages_;
};

// Each case creates a send stage and checks which implementation claimed the type. Types 107 and
// 96 fall to the legacy implementation, and 255 falls to the dynamic one.
TEST_F(RtMediaTest, TakesTheRealTimeTypesAndLeavesTheOthers) {
    struct Case {
        u32 type;
        const char* impl;
    } cases[] = {
        {106, "WEBRTC_MEDIA"}, {108, "WEBRTC_MEDIA"}, {0, "WEBRTC_MEDIA"},     {98, "WEBRTC_MEDIA"},
        {100, "WEBRTC_MEDIA"}, {120, "WEBRTC_MEDIA"}, {127, "WEBRTC_MEDIA"},  {107, "zav_media_impl"},
        {96, "zav_media_impl"}, {255, "DYN_MEDIA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        vorl_media_t* m = Stage(c.type, TRUE);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->instance.name, c.impl);
        if (std::string(c.impl) == "WEBRTC_MEDIA") {
            EXPECT_EQ(Ins(m)->media_type, c.type);
            // Among the real-time types, only 106 and 108 are video; every other one must be
            // flagged as audio.
            EXPECT_EQ(m->options.is_audio, c.type != 106 && c.type != 108);
            // With no setting made, a new record uses extraction version 11.
            EXPECT_EQ(Ins(m)->anti_jitter_ver, 11u);
        }
    }
    // A negative id is refused by every implementation.
    EXPECT_EQ(Stage(106, TRUE, -1), nullptr);
}

// 108 is video like 106, so the same record and channel must survive and only the stage's type
// changes. 96 belongs to another implementation and makes the stage leave this one.
TEST_F(RtMediaTest, ASendTypeOfTheSameClassKeepsTheRecordAnotherOneSwitches) {
    vorl_media_t* m = Stage(106, TRUE);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(media_start_send(m), VORL_OK);
    webrtc_media_ins_t* record = Ins(m);
    webrtc::VorlVic* channel = record->video.channel;
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(media_set_send_ptype(m, 108, 128, 0), VORL_OK);
    EXPECT_EQ(Ins(m), record);
    EXPECT_EQ(record->video.channel, channel);
    EXPECT_EQ(m->options.media_type, 108u);

    EXPECT_EQ(media_set_send_ptype(m, 96, 128, 0), VORL_OK);
    EXPECT_STREQ(m->instance.name, "zav_media_impl");
    // The record is gone and with it the only reference: the channel is deleted.
    BOOL32 destroyed = FALSE;
    // The answer arrives through the out-parameter; the return value only says the query itself
    // worked.
    EXPECT_EQ(vorl_video_channel_destroyed(7, &destroyed), VORL_OK);
    EXPECT_TRUE(destroyed);
}

// A started send stage whose channel sends into a wire.
struct SendRig {
    // The stage is started first, so that the channel exists for the given id. The get takes a
    // reference that ~SendRig gives back with the matching put. The payload type is registered for
    // sending, and the channel's packets go into `wire`.
    SendRig(RtMediaTest* test, vorl_media_t* stage, bool audio) : m(stage), audio_(audio) {
        EXPECT_EQ(media_start_send(m), VORL_OK);
        void* c = audio ? static_cast<void*>(vorl_get_audio_channel(m->options.id))
                        : static_cast<void*>(vorl_get_video_channel(m->options.id));
        EXPECT_NE(c, nullptr);
        if (audio) {
            voc = static_cast<webrtc::VorlVoc*>(c);
            EXPECT_EQ(webrtc_set_audio_ptype(m->options.id, 120, TRUE), VORL_OK);
            voc->SetTransport(&wire);
        } else {
            vic = static_cast<webrtc::VorlVic*>(c);
            EXPECT_EQ(webrtc_set_video_ptype(m->options.id, 106, TRUE), VORL_OK);
            vic->SetTransport(&wire);
            vic->rtp_rtcp()->SetCsumStatus(true);  // as the packetizer does when asked to
        }
        (void)test;
    }
    // The transport is cleared before the reference is returned. After the put the channel may be
    // deleted, and `wire` dies with the rig, so the channel must keep no pointer to it.
    ~SendRig() {
        if (voc) voc->SetTransport(nullptr);
        if (vic) vic->SetTransport(nullptr);
        audio_ ? vorl_put_audio_channel(m->options.id) : vorl_put_video_channel(m->options.id);
    }
    s32 Send(vorl_frame_t* f) { return media_app_send(m, f, 0); }
    // The headers of what was sent since the last call.
    std::vector<webrtc::RTPHeader> Headers() {
        std::vector<webrtc::RTPHeader> out;
        std::vector<Bytes> all = wire.SentRtp();
        for (size_t i = seen_; i < all.size(); ++i) {
            webrtc::RTPHeader h;
            EXPECT_TRUE(rtplink::ParseHeader(all[i], &h));
            out.push_back(h);
        }
        seen_ = all.size();
        return out;
    }
    vorl_media_t* m;
    webrtc::VorlVoc* voc = nullptr;
    webrtc::VorlVic* vic = nullptr;
    LockedWire wire;

private:
    bool audio_;
    size_t seen_ = 0;
};

// The frame points into `payload` and does not own it, so `payload` must outlive the send.
vorl_frame_t FrameOf(u32 type, Bytes& payload, u64 ms) {
    vorl_frame_t f{};
    f.media_type = type;
    f.data = payload.data();
    f.data_size = static_cast<u32>(payload.size());
    f.ext_mem = TRUE;
    f.capture_ms = ms;
    return f;
}

// Each audio frame leaves as exactly one packet. V and the level are compared only when the level
// extension is included, since otherwise the header carries no values to check.
TEST_F(RtMediaTest, AudioFramesCarryTheirLevelAndVoiceFlag) {
    vorl_media_t* m = Stage(120, TRUE);
    ASSERT_NE(m, nullptr);
    SendRig rig(this, m, true);
    struct Case {
        BOOL32 include;
        BOOL32 v;
        u8 level;
    } cases[] = {{FALSE, FALSE, 0}, {TRUE, FALSE, 33}, {TRUE, TRUE, 5}};
    u64 ms = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Bytes payload = rtmediatest::OpusFrame(c.level);
        vorl_frame_t f = FrameOf(120, payload, ms += 20);
        f.param.audio.include_audio_level = c.include;
        f.param.audio.V = c.v;
        f.param.audio.audio_level = c.level;
        ASSERT_EQ(rig.Send(&f), VORL_OK);
        std::vector<webrtc::RTPHeader> sent = rig.Headers();
        ASSERT_EQ(sent.size(), 1u);
        const webrtc::RTPAudioLevelExtension& ext = sent[0].extension.audiolevel;
        EXPECT_EQ(ext.includeAudioLevel, c.include != 0);
        if (c.include) {
            EXPECT_EQ(ext.V, c.v != 0);
            EXPECT_EQ(ext.audioLevel, c.level);
        }
    }
}

// The checksum 0xBEEF must appear on some packet of the frame only when both csum_valid and
// has_csum are set; either flag alone leaves every packet without it.
TEST_F(RtMediaTest, VideoFramesCarryAChecksumOnlyWhenItIsValidAndPresent) {
    vorl_media_t* m = Stage(106, TRUE);
    ASSERT_NE(m, nullptr);
    SendRig rig(this, m, false);
    struct Case {
        BOOL32 valid, has;
        bool on_wire;
    } cases[] = {{TRUE, FALSE, false}, {FALSE, TRUE, false}, {TRUE, TRUE, true}};
    u64 ms = 1000;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        Bytes payload = rtmediatest::H264Frame(n++);
        vorl_frame_t f = FrameOf(106, payload, ms += 33);
        // `n` has already been incremented here, so only the first frame is a key frame.
        f.param.video.key_frame = n == 1;
        f.csum_valid = c.valid;
        f.has_csum = c.has;
        f.csum = 0xBEEF;
        ASSERT_EQ(rig.Send(&f), VORL_OK);
        std::vector<webrtc::RTPHeader> sent = rig.Headers();
        ASSERT_FALSE(sent.empty());
        bool any = false;
        for (const webrtc::RTPHeader& h : sent) {
            if (h.extension.csum.hasCsum) {
                any = true;
                EXPECT_EQ(h.extension.csum.csum, 0xBEEF);
            }
        }
        EXPECT_EQ(any, c.on_wire);
    }
}

// The checks run in order. An unstarted half answers VORL_ENOTINITED. An empty frame gets
// VORL_EPARAM, and an unknown type gets VORL_ENOTSUPP. Any other known type gets VORL_ECONFLICT,
// even 108 on a 106 stage, although set_send_ptype accepts that change.
TEST_F(RtMediaTest, FramesTheStageCannotSendAreRefused) {
    vorl_media_t* video = Stage(106, TRUE, 7);
    vorl_media_t* audio = Stage(120, TRUE, 8);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    Bytes payload = rtmediatest::H264Frame(0);
    vorl_frame_t f = FrameOf(106, payload, 1000);
    f.param.video.key_frame = TRUE;
    EXPECT_EQ(media_app_send(video, &f, 0), VORL_ENOTINITED);  // not started
    ASSERT_EQ(media_start_send(video), VORL_OK);
    ASSERT_EQ(media_start_send(audio), VORL_OK);
    struct Case {
        vorl_media_t* stage;
        u32 type;
        u32 size;
        s32 result;
    } cases[] = {
        {video, 106, 0, VORL_EPARAM},      {video, 50, 10, VORL_ENOTSUPP}, {video, 120, 10, VORL_ECONFLICT},
        {video, 108, 10, VORL_ECONFLICT}, {audio, 106, 10, VORL_ECONFLICT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        vorl_frame_t g = FrameOf(c.type, payload, 1000);
        g.data_size = c.size;
        EXPECT_EQ(media_app_send(c.stage, &g, 0), c.result);
    }
    // A reset send half takes no frame until it is started again.
    ASSERT_EQ(media_reset_send(video), VORL_OK);
    EXPECT_EQ(media_app_send(video, &f, 0), VORL_ENOTINITED);
}

// Both stages of the group take their start values from the hash of the group id: the full hash as
// the starting RTP timestamp, and its low 16 bits as the first sequence number. A hash of
// 0x12345678, for instance, gives sequence 0x5678.
TEST_F(RtMediaTest, AudioSendersOfOneSyncGroupStartAtTheSameTimestampAndNumber) {
    vorl_sync_cfg_t cfg{};
    cfg.sync_type = VORL_SYNC_TYPE_SSRCTS;
    strcpy(cfg.sync_group_id, "room-42");
    const u32 hash = vorl_bkdr_hash(cfg.sync_group_id);
    std::vector<webrtc::VorlVoc*> channels;
    for (s32 id : {3, 4}) {
        vorl_media_t* m = Stage(120, TRUE, id);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(media_set_sync_cfg(m, &cfg), VORL_OK);
        ASSERT_EQ(media_start_send(m), VORL_OK);
        EXPECT_EQ(Ins(m)->start_seq, static_cast<u16>(hash));
        channels.push_back(Ins(m)->audio.channel);
    }
    for (webrtc::VorlVoc* c : channels) {
        EXPECT_EQ(c->StartTimestamp(), hash);
        EXPECT_EQ(c->SequenceNumber(), static_cast<u16>(hash));
    }
}

// The parser accepts only the exact texts "10" and "11" and yields 0 for anything else. The setter
// accepts 12, but the next fetch refuses it with VORL_ENOTSUPP. After a setting of 0, the fetch
// runs with version 11.
TEST_F(RtMediaTest, AntiJitterVersionFromTheEnvironmentAndTheSetting) {
    struct Case {
        const char* text;
        u32 version;
    } cases[] = {{"10", 10}, {"11", 11}, {"12", 0}, {"1", 0}, {"abc", 0}, {"100", 0}, {"", 0}, {"1a", 0}};
    for (const Case& c : cases) EXPECT_EQ(webrtc_parse_aj_ver(c.text), c.version) << c.text;

    vorl_media_t* m = Stage(106, FALSE);
    ASSERT_NE(m, nullptr);
    entry_.set_recv_ptype(106);
    ASSERT_EQ(media_start_recv(m), VORL_OK);
    // The test plays the packetizer and makes the channel, so that the fetch gets past the channel
    // check and reaches the version check.
    ASSERT_EQ(vorl_create_video_channel(7, FALSE), VORL_OK);
    vorl_frame_t* f = nullptr;
    EXPECT_EQ(media_set_antijit_ver(m, 12), VORL_OK);
    EXPECT_EQ(media_app_recv(m, &f, 0), VORL_ENOTSUPP);
    EXPECT_EQ(media_set_antijit_ver(m, 0), VORL_OK);
    EXPECT_EQ(media_app_recv(m, &f, 0), VORL_EAGAIN);
    EXPECT_EQ(Ins(m)->anti_jitter_ver, 11u);
    EXPECT_EQ(f, nullptr);
}

// VORL_ECONFLICT from a fetch signals that the stage was bound again for the recorded receive
// type, so the caller must fetch again.
TEST_F(RtMediaTest, AReceiveTypeOfTheSameClassIsKeptAFreshStageIsBoundAnew) {
    vorl_media_t* m = Stage(0, FALSE);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(media_start_recv(m), VORL_OK);
    webrtc_media_ins_t* first = Ins(m);
    vorl_frame_t* f = nullptr;
    // Created with no type recorded yet (255): Opus gives the stage up and binds it anew.
    entry_.set_recv_ptype(120);
    EXPECT_EQ(media_app_recv(m, &f, 0), VORL_ECONFLICT);
    EXPECT_STREQ(m->instance.name, "WEBRTC_MEDIA");
    webrtc_media_ins_t* second = Ins(m);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(m->options.media_type, 120u);
    EXPECT_EQ(m->options.last_media_type, 120u);
    EXPECT_TRUE(second->recv_enabled);
    (void)first;
    // Now an audio type is on record: PCMU keeps the record.
    entry_.set_recv_ptype(0);
    // PCMU is audio like Opus, so the record stays. No audio channel exists for id 7 yet, hence
    // VORL_ENOTINITED.
    EXPECT_EQ(media_app_recv(m, &f, 0), VORL_ENOTINITED);  // no channel yet
    EXPECT_EQ(Ins(m), second);
    EXPECT_EQ(m->options.media_type, 0u);
    // A video type is another class: the stage is bound anew.
    entry_.set_recv_ptype(106);
    EXPECT_EQ(media_app_recv(m, &f, 0), VORL_ECONFLICT);
    EXPECT_FALSE(m->options.is_audio);
    // A legacy type leaves this implementation.
    entry_.set_recv_ptype(8);
    EXPECT_EQ(media_app_recv(m, &f, 0), VORL_ECONFLICT);
    EXPECT_STREQ(m->instance.name, "zav_media_impl");
}

// A fetch binds the channel only once receiving is on and the packetizer has created the channel.
// Until then it answers VORL_ENOTINITED. The binding also turns on NACK, because is_resend was set
// beforehand.
TEST_F(RtMediaTest, TheFirstFetchBindsTheChannelAndAppliesNack) {
    vorl_media_t* m = Stage(120, FALSE);
    ASSERT_NE(m, nullptr);
    entry_.set_recv_ptype(120);
    vorl_frame_t* f = nullptr;
    EXPECT_EQ(media_app_recv(m, &f, 0), VORL_ENOTINITED);  // receiving is off
    ASSERT_EQ(media_start_recv(m), VORL_OK);
    m->options.is_resend = TRUE;
    EXPECT_EQ(media_app_recv(m, &f, 0), VORL_ENOTINITED);  // the packetizer made no channel yet
    ASSERT_EQ(vorl_create_audio_channel(7, FALSE), VORL_OK);
    EXPECT_EQ(media_app_recv(m, &f, 0), VORL_EAGAIN);
    ASSERT_NE(Ins(m)->audio.channel, nullptr);
    EXPECT_TRUE(Ins(m)->audio.channel->nack_enabled());
    // The test never takes a reference of its own, so the count of 1 is the stage's alone.
    EXPECT_EQ(vorl_atomic_read(&vorl_webrtc.audio_channels[7].ref), 1);
    // Stopping gives the reference back: the channel goes with it.
    ASSERT_EQ(media_stop_recv(m), VORL_OK);
    BOOL32 destroyed = FALSE;
    EXPECT_EQ(vorl_audio_channel_destroyed(7, &destroyed), VORL_OK);
    EXPECT_TRUE(destroyed);
}

// The operations trace their entry and exit inside the dispatch function's lines; a
// failure is error-traced once, by the dispatch function.
TEST_F(RtMediaTest, OperationsTraceTheirCallsInsideTheDispatchTrace) {
    // The log directory is taken from the environment only at vorl_log_init, so it is set just for
    // that call.
    testsupport::TempDir dir;
    setenv("VORL_LOG_DIR", dir.path().c_str(), 1);
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    unsetenv("VORL_LOG_DIR");  // read at the start only; the children of later tests log where they are
    qvld(1, VORL_LOG_DST_HUX);
    entry_.get()->log_level = VORL_MASK_FUNCTRACE;
    vorl_media_t* audio = Stage(120, FALSE);
    vorl_media_t* video = Stage(106, TRUE);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    testsupport::ConsoleCapture console;
    ASSERT_EQ(media_start_recv(audio), VORL_OK);
    media_red_cfg_t red{127};
    EXPECT_EQ(media_set_red(video, TRUE, &red), VORL_ENOTSUPP);  // no RED for video
    const std::string text = console.text();
    // Once the captured text is in hand, the file flag is added back to the destinations.
    qvld(1, VORL_LOG_DST_FILE | VORL_LOG_DST_HUX);
    const char* order[] = {"---> media_start_recv:", "---> webrtc_media_start_recv:", "<-webrtc_media_start_recv:",
                           "<-media_start_recv:",    "---> media_set_red:",           "---> webrtc_media_set_red:",
                           "<-webrtc_media_set_red:", "[ERRORTR] media_set_red:",      "<-media_set_red:"};
    // Each search starts where the previous line was found, so the lines must appear in exactly
    // this order.
    size_t at = 0;
    for (const char* line : order) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    // The implementation's own failure must not be error-traced; only the dispatch function
    // reports it.
    EXPECT_EQ(text.find("[ERRORTR] webrtc_media"), std::string::npos) << text;
}

// Run in a child of its own: the environment is read once, when the implementations
// register. EXPECT_AJ_VER names the version the child must end up with.
TEST(RtMediaEnvChild, DISABLED_ReadsTheVersionAtRegistration) {
    // The parent runs this test in a child process with VORL_AJ_VER set. Registration inside
    // vorl_init_media reads that variable, and the console must announce the change only for
    // version 10.
    const char* want = getenv("EXPECT_AJ_VER");
    ASSERT_NE(want, nullptr);
    ASSERT_EQ(vorl_log_init(), VORL_OK);
    vorl_init_media_type_sets();
    testsupport::ConsoleCapture console;
    ASSERT_EQ(vorl_init_media(), VORL_OK);
    EXPECT_EQ(g_anti_jitter_ver, static_cast<u32>(atoi(want)));
    const bool announced = console.text().find("anti jitter version set to 10\n") != std::string::npos;
    EXPECT_EQ(announced, std::string(want) == "10");
}

// Each case spawns a fresh child, because the variable is read once per process. An exit status of
// 0 means the child's own expectations passed.
TEST(RtMediaEnv, VorlAjVerSelectsVersion10AndAnyOtherValueKeeps11) {
    struct Case {
        const char* value;
        const char* version;
    } cases[] = {{"10", "10"}, {"11", "11"}, {"12", "11"}, {"1", "11"}, {"abc", "11"}, {"100", "11"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        pid_t pid = testsupport::SpawnTestProcess("RtMediaEnvChild.DISABLED_ReadsTheVersionAtRegistration",
                                                  {std::string("VORL_AJ_VER=") + c.value,
                                                   std::string("EXPECT_AJ_VER=") + c.version});
        ASSERT_GT(pid, 0);
        // A nonzero status is the only sign of a failure inside the child.
        EXPECT_EQ(testsupport::WaitProcess(pid), 0);
    }
}

}  // namespace
