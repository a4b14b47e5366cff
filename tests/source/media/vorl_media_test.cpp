// The media layer: selection, dispatch results, the send stage's timing and counters,
// the synchronisation setting and the dynamic implementation's switches.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "source/common/vorl_audio_codec.h"
#include "source/common/vorl_log.h"
#include "source/os/vorl_util.h"
#include "tests/source/media/media_test_env.h"
#include "tests/support/test_support.h"

namespace mediatest {
namespace {

using MediaLayer = MediaTest;

struct Stage {
    vorl_media_t* m;
    explicit Stage(vorl_media_t* media) : m(media) {}
    ~Stage() {
        if (m) media_destroy_instance(m);
    }
    vorl_media_t* operator->() { return m; }
    operator vorl_media_t*() { return m; }
};

TEST_F(MediaLayer, CodecTableRows) {
    const vorl_audio_codec_param_t* pcma = vorl_find_audio_codec(VORL_MEDIA_PCMA);
    ASSERT_NE(pcma, nullptr);
    EXPECT_STREQ(pcma->name, "pcma");
    EXPECT_EQ(pcma->pacts, 240u);
    EXPECT_EQ(vorl_find_audio_codec(VORL_MEDIA_OPUS)->rate, 56000);
    EXPECT_EQ(vorl_find_audio_codec(VORL_MEDIA_G721), nullptr);
    EXPECT_EQ(vorl_find_audio_codec(VORL_MEDIA_G7231), nullptr);
    EXPECT_EQ(vorl_audio_codec_params[13].media_type, static_cast<u32>(VORL_UNKNOW_MEDIA));
    EXPECT_STREQ(vorl_audio_codec_params[13].name, "null");
    EXPECT_EQ(vorl_audio_codec_params[63].freq, 0);
}

TEST_F(MediaLayer, SelectionByType) {
    FakeEntry e;
    struct Case {
        u32 type;
        const char* impl;  // null: no stage
    };
    const Case cases[] = {
        {255, "DYN_MEDIA"},     {8, "zav_media_impl"}, {34, "zav_media_impl"}, {0, "WEBRTC_MEDIA"},
        {106, "WEBRTC_MEDIA"}, {5, nullptr},          {50, nullptr},            {53, nullptr},
        {54, nullptr},         {128, nullptr},        {200, nullptr},           {254, nullptr},
    };
    for (const Case& c : cases) {
        for (BOOL32 send : {TRUE, FALSE}) {
            Stage s(e.Stage(c.type, send));
            if (!c.impl) {
                EXPECT_EQ(s.m, nullptr) << c.type;
                continue;
            }
            ASSERT_NE(s.m, nullptr) << c.type;
            EXPECT_STREQ(s->instance.name, c.impl) << c.type;
        }
    }
    for (u32 type : {255u, 8u, 0u}) EXPECT_EQ(e.Stage(type, TRUE, -1), nullptr) << type;
}

TEST_F(MediaLayer, DispatchResultsByDirectionAndSlot) {
    FakeEntry e;
    Stage send(e.Stage(106, TRUE));
    Stage recv(e.Stage(106, FALSE));
    // Receive operations on a send stage, and send operations on a receive stage.
    EXPECT_EQ(media_start_recv(send), VORL_ENOTSUPP);
    EXPECT_EQ(media_stop_recv(send), VORL_ENOTSUPP);
    EXPECT_EQ(media_reset_recv(send), VORL_ENOTSUPP);
    EXPECT_EQ(media_set_recv_maxdelay(send, 2, 1, 2), VORL_ENOTSUPP);
    EXPECT_EQ(media_start_send(recv), VORL_OK);
    EXPECT_EQ(media_stop_send(recv), VORL_OK);
    EXPECT_EQ(RtOf(recv)->start_send.load() + RtOf(recv)->stop_send.load(), 0);
    EXPECT_EQ(recv->options.start_ts, 0x1234u);  // recorded on either half
    EXPECT_EQ(media_app_send(recv, nullptr, 0), VORL_EPARAM);

    // NACK: unchanged values call nothing; a missing slot answers -6 first.
    EXPECT_EQ(media_set_nack(send, TRUE), VORL_OK);
    EXPECT_EQ(media_set_nack(send, TRUE), VORL_OK);
    EXPECT_EQ(RtOf(send)->nack_calls.load(), 1);
    send->ops.set_nack = nullptr;
    EXPECT_EQ(media_set_nack(send, TRUE), VORL_ENOTSUPP);

    // The delay settings stay even when the implementation fails.
    Script().maxdelay = VORL_EUNDEF;
    EXPECT_EQ(media_set_recv_maxdelay(recv, 3, 100, 200), VORL_EUNDEF);
    EXPECT_EQ(recv->options.max_delay_policy, 3);
    EXPECT_EQ(recv->options.max_delay_hardlimit, 200u);
    EXPECT_EQ(media_set_recv_maxdelay(recv, 3, 100, 200), VORL_OK);
    EXPECT_EQ(RtOf(recv)->maxdelay_calls.load(), 1);

    // Key-frame question: the legacy and dynamic stages have none.
    BOOL32 has = FALSE;
    EXPECT_EQ(media_get_recv_frame(recv, &has), VORL_OK);
    EXPECT_TRUE(has);
    Stage legacy(e.Stage(8, FALSE));
    Stage dynamic(e.Stage(255, FALSE));
    EXPECT_EQ(media_get_recv_frame(legacy, &has), VORL_ENOTSUPP);
    EXPECT_EQ(media_get_recv_frame(dynamic, &has), VORL_ENOTSUPP);

    // UEP: recorded on success, unchanged values call nothing.
    EXPECT_EQ(media_set_uep(dynamic, TRUE), VORL_OK);
    EXPECT_TRUE(dynamic->options.send_uep);
    EXPECT_EQ(media_set_uep(send, TRUE), VORL_ENOTSUPP);
}

TEST_F(MediaLayer, LipSyncBinding) {
    FakeEntry e;
    Stage video(e.Stage(106, FALSE));
    Stage audio(e.Stage(0, FALSE));
    Stage send_audio(e.Stage(0, TRUE));
    EXPECT_EQ(media_set_recv_avsync(nullptr, nullptr), VORL_EPARAM);
    EXPECT_EQ(media_set_recv_avsync(audio, nullptr), VORL_EPARAM);  // wrong kind
    EXPECT_EQ(media_set_recv_avsync(video, send_audio), VORL_EPARAM);
    EXPECT_EQ(media_set_recv_avsync(video, nullptr), VORL_OK);
    EXPECT_EQ(RtOf(video)->avsync_calls.load(), 1);
    EXPECT_EQ(RtOf(video)->avsync_audio, nullptr);
    EXPECT_EQ(media_set_recv_avsync(nullptr, audio), VORL_OK);
    EXPECT_EQ(RtOf(audio)->avsync_video, nullptr);
    EXPECT_EQ(RtOf(audio)->avsync_audio, audio.m);
    Script().avsync = VORL_ECONFLICT;
    EXPECT_EQ(media_set_recv_avsync(video, audio), VORL_ECONFLICT);
    Stage legacy_video(e.Stage(34, FALSE));
    EXPECT_EQ(media_set_recv_avsync(legacy_video, nullptr), VORL_ENOTSUPP);
}

TEST_F(MediaLayer, MtuFromFrameSize) {
    FakeEntry e;
    Stage s(e.Stage(106, TRUE));
    struct Case {
        u32 type;
        u32 frame;
        u32 mtu;  // 0: not set
    };
    const Case cases[] = {
        {106, 2000, 666},     {106, 100, 300},      {106, 2600, 866},       {106, 2601, 0},
        {106, 39 * 1300, 0}, {106, 39 * 1300 + 1, 1267}, {106, 40 * 1300, 1300}, {106, 100000, 1300},
        {31, 100, 1400},      {31, 100000, 1400},
    };
    for (const Case& c : cases) {
        int before = RtOf(s)->mtu_calls.load();
        EXPECT_EQ(media_tune_send_mtu(s, c.type, c.frame), VORL_OK);
        if (c.mtu == 0) {
            EXPECT_EQ(RtOf(s)->mtu_calls.load(), before) << c.frame;
        } else {
            EXPECT_EQ(RtOf(s)->last_mtu.load(), c.mtu) << c.frame;
        }
    }
    EXPECT_EQ(s->options.mtu, 1300);  // the option is not the tuned value
}

TEST_F(MediaLayer, ResetSendClearsEvenWhenTheImplementationFails) {
    FakeEntry e;
    Stage s(e.Stage(106, TRUE));
    ASSERT_EQ(media_set_send_ptype(s, 106, 128, 0), VORL_OK);
    vorl_frame_t* f = MakeFrame(106, 100, 1000);
    f->param.video.key_frame = TRUE;
    ASSERT_EQ(media_app_send(s, f, 0), VORL_OK);
    ASSERT_NE(s->options.video_extra_time, 0);
    Script().reset_send = VORL_EUNDEF;
    EXPECT_EQ(media_reset_send(s), VORL_EUNDEF);
    netmodules_statis_t st;
    ASSERT_EQ(media_get_send_frames_statis(s, &st), VORL_OK);
    EXPECT_EQ(st.packets, 0u);
    EXPECT_EQ(st.last_timestamp, 0u);
    EXPECT_EQ(s->options.freq, 0u);
    EXPECT_EQ(s->options.video_extra_time, 0);
    EXPECT_EQ(s->options.keyframe_send_cnt, 0u);
    EXPECT_EQ(s->options.max_frame_size, 0u);
    vorl_put_frame(f);
}

// Sends a frame with the given capture time and returns its stamp and interval.
struct Sent {
    s32 ret;
    u32 ts;
    s32 intv;
};
Sent SendAt(vorl_media_t* m, u32 type, u64 ms, u32 size = 100) {
    vorl_frame_t* f = MakeFrame(type, size, ms);
    Sent out{media_app_send(m, f, 0), f->capture_ts, f->media_info_offset[0]};
    vorl_put_frame(f);
    return out;
}

TEST_F(MediaLayer, VideoFramesAtLeastFiveMsApartWithDebt) {
    FakeEntry e;
    Stage s(e.Stage(106, TRUE));
    ASSERT_EQ(media_set_send_ptype(s, 106, 128, 0), VORL_OK);
    EXPECT_EQ(s->options.freq, 90u);
    Sent first = SendAt(s, 106, 1000);
    EXPECT_EQ(first.ts, 450u);
    EXPECT_EQ(first.intv, 5);
    EXPECT_EQ(s->options.video_extra_time, 5);
    // 3 ms apart: stamped 5 ms apart, 2 ms more debt each.
    Sent second = SendAt(s, 106, 1003);
    EXPECT_EQ(second.ts, 900u);
    EXPECT_EQ(s->options.video_extra_time, 7);
    // Paid back from a longer gap, never below 5 ms: debt 7, gap 12 -> stamped 5, debt 0.
    Sent third = SendAt(s, 106, 1015);
    EXPECT_EQ(third.intv, 5);
    EXPECT_EQ(s->options.video_extra_time, 0);
    // Without debt a 40 ms gap stays 40 ms.
    Sent fourth = SendAt(s, 106, 1055);
    EXPECT_EQ(fourth.intv, 40);
    EXPECT_EQ(fourth.ts, third.ts + 40 * 90);
    // Debt of 10 (five frames 3 ms apart after one 5 ms: 2 each), then 12 ms: 5, debt 3.
    u64 t = 1055;
    for (int i = 0; i < 5; ++i) SendAt(s, 106, t += 3);
    ASSERT_EQ(s->options.video_extra_time, 10);
    EXPECT_EQ(SendAt(s, 106, t += 12).intv, 5);
    EXPECT_EQ(s->options.video_extra_time, 3);
    // Exactly 5 ms leaves the debt.
    EXPECT_EQ(SendAt(s, 106, t += 5).intv, 5);
    EXPECT_EQ(s->options.video_extra_time, 3);
    // The debt grows past 50 while frames come every millisecond.
    for (int i = 0; i < 20; ++i) SendAt(s, 106, t += 1);
    EXPECT_EQ(s->options.video_extra_time, 3 + 20 * 4);
    netmodules_statis_t st;
    media_get_send_frames_statis(s, &st);
    EXPECT_EQ(st.packets, 31u);
    EXPECT_EQ(st.max_interval, 40000u);
}

TEST_F(MediaLayer, AudioRateCheck) {
    FakeEntry e;
    struct Case {
        u32 fps;
        BOOL32 variable;
    };
    // PCMA at 30 ms promises 33 frames a second: 40 is within a fifth, 50 is not.
    for (const Case& c : {Case{40, FALSE}, Case{50, TRUE}, Case{33, FALSE}}) {
        Stage s(e.Stage(8, TRUE));
        ASSERT_EQ(media_set_send_ptype(s, 8, 128, 0), VORL_OK);
        u64 t = 10000;
        u32 ts = 0;
        for (u32 i = 0; i <= c.fps + 1; ++i) {
            ts = SendAt(s, 8, t, 240).ts;
            t += 1000 / c.fps;
        }
        netmodules_statis_t st;
        media_get_send_frames_statis(s, &st);
        EXPECT_EQ(st.pacms_variable, c.variable) << c.fps;
        EXPECT_EQ(ts, (c.fps + 2) * 240u) << c.fps;  // one packet step per frame
    }
    // No send type: no packet duration to compare with, the check is skipped.
    Stage s(e.Stage(8, TRUE));
    for (u64 t = 1000; t < 3500; t += 10) ASSERT_EQ(SendAt(s, 8, t, 240).ret, VORL_OK);
    netmodules_statis_t st;
    media_get_send_frames_statis(s, &st);
    EXPECT_FALSE(st.pacms_variable);
}

TEST_F(MediaLayer, SendPtypeFromCodecTable) {
    FakeEntry e;
    Stage s(e.Stage(8, TRUE));
    ASSERT_EQ(media_set_send_ptype(s, 8, 128, 20), VORL_OK);
    EXPECT_EQ(s->options.freq, 8u);
    EXPECT_EQ(s->options.pacms, 20);
    EXPECT_EQ(s->options.pacts, 160u);
    EXPECT_EQ(s->options.ts_mode, static_cast<u32>(VORL_TS_CONFIG));
    ASSERT_EQ(SendAt(s, 8, 1000).ret, VORL_OK);
    // The same type without a duration changes nothing.
    EXPECT_EQ(media_set_send_ptype(s, 8, 128, 0), VORL_OK);
    netmodules_statis_t st;
    media_get_send_frames_statis(s, &st);
    EXPECT_EQ(st.packets, 1u);
    EXPECT_EQ(s->options.pacts, 160u);
    // Another duration starts the counters again.
    EXPECT_EQ(media_set_send_ptype(s, 8, 128, 30), VORL_OK);
    media_get_send_frames_statis(s, &st);
    EXPECT_EQ(st.packets, 0u);
    EXPECT_EQ(s->options.pacts, 240u);
    // Audio types without a codec row are refused, nothing changed.
    EXPECT_EQ(media_set_send_ptype(s, VORL_MEDIA_G721, 128, 0), VORL_ENOTSUPP);
    EXPECT_EQ(media_set_send_ptype(s, VORL_MEDIA_G7231, 128, 0), VORL_ENOTSUPP);
    EXPECT_EQ(s->options.media_type, 8u);
    EXPECT_EQ(s->options.pacts, 240u);
}

TEST_F(MediaLayer, HookDropIsBookedButNotSent) {
    FakeEntry e;
    Stage s(e.Stage(106, TRUE));
    ASSERT_EQ(media_set_send_ptype(s, 106, 128, 0), VORL_OK);
    g_preframe_result = VORL_HK_DROP;
    Sent dropped = SendAt(s, 106, 1000);
    EXPECT_EQ(dropped.ret, VORL_HK_DROP);
    EXPECT_EQ(dropped.ts, 450u);
    EXPECT_EQ(RtOf(s)->sends.load(), 0);
    netmodules_statis_t st;
    media_get_send_frames_statis(s, &st);
    EXPECT_EQ(st.packets, 0u);
    EXPECT_EQ(st.errors, 0u);
    EXPECT_EQ(st.last_timestamp, 450u);
    s->options.last_media_type = 255;
    SendAt(s, 106, 1040);
    EXPECT_EQ(s->options.last_media_type, 255u);
    g_preframe_result = VORL_OK;
    EXPECT_EQ(SendAt(s, 106, 1080).ret, VORL_OK);
    EXPECT_EQ(s->options.last_media_type, 106u);
}

TEST_F(MediaLayer, SyncSettingRefusalsAndSharedStart) {
    FakeEntry e;
    Stage a(e.Stage(0, TRUE));
    Stage b(e.Stage(0, TRUE));
    Stage video(e.Stage(106, TRUE));
    vorl_sync_cfg_t ssrcts{VORL_SYNC_TYPE_SSRCTS, "group-9"};
    vorl_sync_cfg_t cname{VORL_SYNC_TYPE_CNAMENTP, "group-9"};
    vorl_sync_cfg_t none{VORL_SYNC_TYPE_NONE, "ignored"};
    vorl_sync_cfg_t unnamed{VORL_SYNC_TYPE_SSRCTS, ""};
    vorl_sync_cfg_t bad{static_cast<vorl_sync_type_t>(3), "g"};
    EXPECT_EQ(media_set_sync_cfg(a, &unnamed), VORL_EPARAM);
    EXPECT_EQ(media_set_sync_cfg(a, &bad), VORL_EBUSY);
    ASSERT_EQ(media_set_sync_cfg(a, &ssrcts), VORL_OK);
    ASSERT_EQ(media_set_sync_cfg(b, &ssrcts), VORL_OK);
    u32 h = vorl_bkdr_hash("group-9");
    EXPECT_EQ(RtOf(a)->start_ts.load(), h);
    EXPECT_EQ(RtOf(b)->start_ts.load(), h);
    EXPECT_EQ(RtOf(a)->seq.load(), h & 0xffffu);
    EXPECT_EQ(RtOf(b)->seq.load(), h & 0xffffu);
    EXPECT_EQ(media_set_sync_cfg(a, &ssrcts), VORL_EBUSY);
    EXPECT_EQ(media_set_sync_cfg(a, &cname), VORL_EBUSY);
    EXPECT_EQ(media_set_sync_cfg(a, &none), VORL_OK);
    vorl_sync_cfg_t got{};
    ASSERT_EQ(media_get_sync_cfg(a, &got), VORL_OK);
    EXPECT_EQ(got.sync_type, VORL_SYNC_TYPE_NONE);
    EXPECT_EQ(got.sync_group_id[0], '\0');
    ASSERT_EQ(media_set_sync_cfg(a, &cname), VORL_OK);
    EXPECT_EQ(media_set_sync_cfg(a, &ssrcts), VORL_EBUSY);
    // A failure of the implementation leaves the setting.
    Script().start_ts = VORL_EUNDEF;
    EXPECT_EQ(media_set_sync_cfg(b, &none), VORL_OK);
    EXPECT_EQ(media_set_sync_cfg(b, &ssrcts), VORL_EUNDEF);
    EXPECT_EQ(b->options.sync_type, static_cast<u32>(VORL_SYNC_TYPE_NONE));
    // Video: accepted without the implementation; its frames count as synchronised.
    ASSERT_EQ(media_set_sync_cfg(video, &ssrcts), VORL_OK);
    EXPECT_FALSE(RtOf(video)->start_ts_set.load());
    ASSERT_EQ(media_set_send_ptype(video, 106, 128, 0), VORL_OK);
    SendAt(video, 106, 1000, 300);
    netmodules_statis_t st;
    media_get_sync_send_frames_statis(video, &st);
    EXPECT_EQ(st.packets, 1u);
    EXPECT_EQ(st.bytes, 300u);
}

TEST_F(MediaLayer, TwoSendingThreadsKeepExactCounters) {
    FakeEntry e;
    Stage s(e.Stage(106, TRUE));
    ASSERT_EQ(media_set_send_ptype(s, 106, 128, 0), VORL_OK);
    constexpr int kFrames = 2000;
    auto sender = [&](u32 size) {
        for (int i = 0; i < kFrames; ++i) SendAt(s, 106, 1000 + static_cast<u64>(i), size);
    };
    std::thread t1(sender, 100), t2(sender, 200);
    t1.join();
    t2.join();
    netmodules_statis_t st;
    media_get_send_frames_statis(s, &st);
    EXPECT_EQ(st.packets, 2u * kFrames);
    EXPECT_EQ(st.bytes, static_cast<u64>(kFrames) * 300u);
    EXPECT_EQ(RtOf(s)->sends.load(), 2 * kFrames);
}

TEST_F(MediaLayer, DynamicSendSwitchOnFirstFrame) {
    FakeEntry e;
    struct Case {
        u32 type;
        const char* impl;
    };
    for (const Case& c : {Case{106, "WEBRTC_MEDIA"}, Case{8, "zav_media_impl"}}) {
        Stage s(e.Stage(255, TRUE));
        ASSERT_STREQ(s->instance.name, "DYN_MEDIA");
        ASSERT_EQ(media_start_send(s), VORL_OK);
        ASSERT_EQ(media_set_nack(s, TRUE), VORL_OK);
        EXPECT_EQ(SendAt(s, c.type, 1000).ret, VORL_OK) << c.type;
        EXPECT_STREQ(s->instance.name, c.impl);
        EXPECT_EQ(s->options.media_type, c.type);
        EXPECT_EQ(s->options.last_media_type, c.type);
        netmodules_statis_t st;
        media_get_send_frames_statis(s, &st);
        EXPECT_EQ(st.packets, 2u) << "booked once per pass";
        if (c.type == 106) {
            EXPECT_EQ(RtOf(s)->start_send.load(), 1);
            EXPECT_EQ(RtOf(s)->nack_calls.load(), 2);  // off, then on again
            EXPECT_EQ(RtOf(s)->sends.load(), 1);
            EXPECT_EQ(s->options.start_ts, 0x1234u);
            EXPECT_EQ(s->options.video_extra_time, 10) << "the second pass adds 5 ms";
        }
    }
    // Refused frames switch nothing.
    Stage s(e.Stage(255, TRUE));
    vorl_frame_t* f = MakeFrame(106, 0, 1000);
    EXPECT_EQ(media_app_send(s, f, 0), VORL_EPARAM);
    vorl_put_frame(f);
    EXPECT_EQ(SendAt(s, 300, 1000).ret, VORL_EPARAM);
    // A type nobody takes: the stage stays dynamic and tries again with the next frame.
    EXPECT_EQ(SendAt(s, 5, 1000).ret, VORL_ENOTSUPP);
    EXPECT_STREQ(s->instance.name, "DYN_MEDIA");
    EXPECT_EQ(SendAt(s, 106, 1040).ret, VORL_OK);
    EXPECT_STREQ(s->instance.name, "WEBRTC_MEDIA");
}

TEST_F(MediaLayer, DynamicReceiveSwitchOnPacketOrFetch) {
    FakeEntry e;
    u8 bytes[64] = {0x80, 8};
    vorl_pkt_t pkt{};
    pkt.pkt.d = bytes;
    pkt.pkt.len = sizeof(bytes);
    vorl_frame_t* frame = nullptr;
    {
        Stage s(e.Stage(255, FALSE));
        ASSERT_EQ(media_start_recv(s), VORL_OK);
        EXPECT_EQ(media_recv(s, &pkt, 0), VORL_ENOTSUPP);
        EXPECT_EQ(media_app_recv(s, &frame, 0), VORL_ENOTINITED);
        e.set_recv_ptype(8);
        EXPECT_EQ(media_app_recv(s, &frame, 0), VORL_ENOTINITED) << "legacy types switch on packets";
        EXPECT_EQ(media_recv(s, &pkt, 0), VORL_OK);
        EXPECT_STREQ(s->instance.name, "zav_media_impl");
        EXPECT_EQ(s->options.media_type, 8u);
        EXPECT_TRUE(s->options.is_audio);
    }
    {
        e.set_recv_ptype(VORL_UNKNOW_MEDIA);
        Stage s(e.Stage(255, FALSE));
        ASSERT_EQ(media_start_recv(s), VORL_OK);
        ASSERT_EQ(media_set_nack(s, TRUE), VORL_OK);
        e.set_recv_ptype(0);
        EXPECT_EQ(media_recv(s, &pkt, 0), VORL_ENOTSUPP) << "real-time types switch on fetches";
        EXPECT_EQ(media_app_recv(s, &frame, 0), VORL_EAGAIN);
        EXPECT_STREQ(s->instance.name, "WEBRTC_MEDIA");
        EXPECT_EQ(RtOf(s)->start_recv.load(), 1);
        EXPECT_EQ(RtOf(s)->nack_calls.load(), 2);  // off, then on again
    }
}

TEST_F(MediaLayer, DynamicDumpEndsWithStartedFlags) {
    FakeEntry e;
    Stage s(e.Stage(255, TRUE));
    ASSERT_EQ(media_start_send(s), VORL_OK);
    qvld(1, VORL_LOG_DST_HUX | VORL_LOG_DST_TERM);
    testsupport::ConsoleCapture console;
    testsupport::FdCapture stdout_capture(1);
    media_dump_instance(s);
    std::string out = console.text() + stdout_capture.Finish();
    EXPECT_NE(out.find("type=dynamic\n"), std::string::npos) << out;
    EXPECT_NE(out.find("send=1 recv=0\n"), std::string::npos) << out;
}


// What the library's log and console print while it lives: trace lines of stages whose
// instance log level is `level`, on the console and standard output only.
class LogLines {
public:
    LogLines() {
        setenv("VORL_LOG_DIR", dir_.path().c_str(), 1);
        EXPECT_EQ(vorl_log_init(), VORL_OK);
        qvld(1, VORL_LOG_DST_HUX | VORL_LOG_DST_TERM);
        console_ = std::make_unique<testsupport::ConsoleCapture>();
        stdout_ = std::make_unique<testsupport::FdCapture>(1);
    }
    std::string Take() {
        std::string text = console_->text() + stdout_->Finish();
        console_->clear();
        stdout_ = std::make_unique<testsupport::FdCapture>(1);
        return text;
    }

private:
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::ConsoleCapture> console_;
    std::unique_ptr<testsupport::FdCapture> stdout_;
};

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Every dispatch function traces its entry and exit at function-trace level and, while
// trace_error is on, prints the error-trace line for a failure, except for the results
// that are routine for its callers.
TEST_F(MediaLayer, DispatchFunctionsTraceTheirCallsAndFailures) {
    FakeEntry e;
    e.get()->log_level = VORL_MASK_FUNCTRACE;
    Stage send(e.Stage(106, TRUE));
    Stage recv(e.Stage(106, FALSE));
    Stage audio(e.Stage(0, FALSE));
    LogLines log;

    // Success: entry and exit, no error line.
    ASSERT_EQ(media_set_nack(send, TRUE), VORL_OK);
    std::string text = log.Take();
    EXPECT_TRUE(Has(text, "[h=7         ][FUNCTR ]---> media_set_nack:")) << text;
    EXPECT_TRUE(Has(text, "[FUNCTR ]   <-media_set_nack:")) << text;
    EXPECT_TRUE(Has(text, " ret=0 \n")) << text;
    EXPECT_FALSE(Has(text, "[ERRORTR]")) << text;

    // Failures: the error line, and the exit with the failure bit and "[FAIL]".
    struct Failure {
        const char* func;
        std::function<s32()> call;
        s32 ret;
    };
    netmodules_statis_t st;
    const Failure failures[] = {
        {"media_start_recv", [&] { return media_start_recv(send); }, VORL_ENOTSUPP},
        {"media_set_recv_maxdelay", [&] { return media_set_recv_maxdelay(send, 2, 1, 2); }, VORL_ENOTSUPP},
        {"media_get_recv_frames_statis", [&] { return media_get_recv_frames_statis(recv, nullptr); }, VORL_EPARAM},
        {"media_app_send", [&] { return media_app_send(recv, nullptr, 0); }, VORL_EPARAM},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.func);
        EXPECT_EQ(f.call(), f.ret);
        text = log.Take();
        EXPECT_TRUE(Has(text, std::string("[ERRORTR] ") + f.func + ":")) << text;
        EXPECT_TRUE(Has(text, std::string("   <-") + f.func + ":")) << text;
        EXPECT_TRUE(Has(text, "ret=" + std::to_string(f.ret) + " [FAIL]\n")) << text;
    }
    EXPECT_EQ(media_get_recv_frames_statis(recv, &st), VORL_OK);
    // No stage, no instance level: the error line alone, without a handle.
    EXPECT_EQ(media_start_send(nullptr), VORL_EPARAM);
    text = log.Take();
    EXPECT_TRUE(Has(text, "[h=-1        ][ERRORTR] media_start_send:")) << text;

    // Routine answers: a fetch with no frame due, an audio stage bound elsewhere.
    vorl_frame_t* frame = nullptr;
    EXPECT_EQ(media_app_recv(recv, &frame, 0), VORL_EAGAIN);
    Script().avsync = VORL_ECONFLICT;
    EXPECT_EQ(media_set_recv_avsync(recv, audio), VORL_ECONFLICT);
    text = log.Take();
    EXPECT_TRUE(Has(text, "   <-media_app_recv:")) << text;
    EXPECT_TRUE(Has(text, "ret=-5 [FAIL]\n")) << text;
    EXPECT_TRUE(Has(text, "   <-media_set_recv_avsync:")) << text;
    EXPECT_TRUE(Has(text, "ret=-9 [FAIL]\n")) << text;
    EXPECT_FALSE(Has(text, "[ERRORTR]")) << text;

    // trace_error off: no error line, the exit still shows the failure.
    trace_error = FALSE;
    EXPECT_EQ(media_stop_recv(send), VORL_ENOTSUPP);
    trace_error = TRUE;
    text = log.Take();
    EXPECT_FALSE(Has(text, "[ERRORTR]")) << text;
    EXPECT_TRUE(Has(text, "   <-media_stop_recv:")) << text;

    // At the instance's default level only the error line prints.
    e.get()->log_level = VORL_ENTRY_LOG_LEVEL_DEFAULT;
    EXPECT_EQ(media_set_nack(send, FALSE), VORL_OK);
    EXPECT_EQ(media_reset_recv(send), VORL_ENOTSUPP);
    text = log.Take();
    EXPECT_FALSE(Has(text, "[FUNCTR ]")) << text;
    EXPECT_TRUE(Has(text, "[h=7         ][ERRORTR] media_reset_recv:")) << text;
}

// The registry's start-up runs the implementations' own in order; the first that fails
// is printed and ends it. Here the real-time one fails as its template is registered
// already, and the legacy one after it is not run again.
TEST_F(MediaLayer, AFailingImplementationStartUpIsPrintedAndEndsTheRun) {
    LogLines log;
    const media_impl_init_t steps[] = {{"webrtc", webrtc_media_init}, {"zav", zav_media_init}};
    EXPECT_EQ(media_run_impl_inits(steps, 2), VORL_ECONFLICT);
    std::string text = log.Take();
    EXPECT_TRUE(Has(text, "init webrtc media failed with -9\n")) << text;
    EXPECT_FALSE(Has(text, "zav media")) << text;
    // The library's own implementations still serve.
    FakeEntry e;
    Stage legacy(e.Stage(8, FALSE));
    ASSERT_NE(legacy.m, nullptr);
    EXPECT_STREQ(legacy->instance.name, "zav_media_impl");
}

// Before any implementation is registered a stage is still made, with every slot empty;
// the dispatch functions answer for the empty slots and nothing is called.
TEST(MediaRegistry, WithoutImplementationsAStageHasEmptySlots) {
    vorl_init_media_type_sets();
    media_create_cfg_t cfg{106, 7, TRUE};
    vorl_media_t* m = media_create_instance(&cfg);
    ASSERT_NE(m, nullptr);
    const vorl_media_ops_t none{};
    EXPECT_EQ(memcmp(&m->ops, &none, sizeof(none)), 0);
    EXPECT_EQ(m->instance.name, nullptr);
    EXPECT_EQ(m->priv, nullptr);
    EXPECT_EQ(m->options.id, 7);
    EXPECT_EQ(m->options.media_type, 106u);
    EXPECT_EQ(m->options.last_media_type, 255u);
    EXPECT_EQ(m->options.mtu, 1300);
    vorl_frame_t* frame = nullptr;
    vorl_frame_t sent{};
    vorl_pkt_t pkt{};
    media_red_cfg_t red{127};
    BOOL32 has = TRUE;
    EXPECT_EQ(media_start_send(m), VORL_OK);
    EXPECT_EQ(m->options.start_ts, 0u);
    EXPECT_EQ(media_stop_send(m), VORL_OK);
    EXPECT_EQ(media_reset_send(m), VORL_OK);
    EXPECT_EQ(media_app_send(m, &sent, 0), VORL_ENOTSUPP);
    EXPECT_EQ(media_app_recv(m, &frame, 0), VORL_ENOTSUPP);
    EXPECT_EQ(media_recv(m, &pkt, 0), VORL_ENOTSUPP);
    EXPECT_EQ(media_set_nack(m, TRUE), VORL_ENOTSUPP);
    EXPECT_EQ(media_set_red(m, TRUE, &red), VORL_ENOTSUPP);
    EXPECT_EQ(media_set_red_count(m, 3), VORL_ENOTSUPP);
    EXPECT_EQ(media_set_uep(m, TRUE), VORL_ENOTSUPP);
    EXPECT_EQ(media_get_recv_frame(m, &has), VORL_ENOTSUPP);
    EXPECT_FALSE(has);
    EXPECT_EQ(media_set_send_ptype(m, 106, 128, 0), VORL_OK);
    EXPECT_EQ(media_set_antijit_ver(m, 10), VORL_OK);
    EXPECT_EQ(media_set_send_mtu(m, 1000), VORL_OK);
    EXPECT_EQ(media_set_send_overhead(m, 8), VORL_OK);
    media_dump_instance(m);
    EXPECT_EQ(media_create_instance_impl(m), VORL_ENOTSUPP);
    EXPECT_EQ(media_destroy_instance(m), VORL_OK);
    EXPECT_EQ(media_create_instance(nullptr), nullptr);
}

}  // namespace
}  // namespace mediatest
