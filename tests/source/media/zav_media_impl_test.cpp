// The legacy media implementation: frames into the legacy sender, packets into the
// legacy receiver, retyping in place and switches to the real-time implementation, the
// settings' refusals and the RTCP thread's pass.
#include <dirent.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <mutex>
#include <vector>

#include "tests/source/media/media_test_env.h"

namespace mediatest {
namespace {

using ZavMedia = MediaTest;

// Packets a stage hands down its send_to link, as RTP or RTCP.
struct Wire {
    std::mutex lock;
    std::vector<std::vector<u8>> rtp, rtcp;
    static s32 Take(void* context, vorl_pkt_t* pkt, u32) {
        auto* self = static_cast<Wire*>(context);
        std::vector<u8> bytes(pkt->media.d, pkt->media.d + pkt->media.len);
        std::lock_guard<std::mutex> guard(self->lock);
        bool rtcp = bytes.size() > 1 && bytes[1] >= 200 && bytes[1] <= 207;
        (rtcp ? self->rtcp : self->rtp).push_back(std::move(bytes));
        return VORL_OK;
    }
    size_t rtcp_count() {
        std::lock_guard<std::mutex> guard(lock);
        return rtcp.size();
    }
    size_t rtp_count() {
        std::lock_guard<std::mutex> guard(lock);
        return rtp.size();
    }
};

struct Stage {
    vorl_media_t* m;
    Wire wire;
    Stage(FakeEntry& e, u32 type, BOOL32 send) : m(e.Stage(type, send)) {
        if (m) media_set_sendto_cb(m, &Wire::Take, &wire);
    }
    ~Stage() {
        if (m) media_destroy_instance(m);
    }
    vorl_media_t* operator->() { return m; }
    operator vorl_media_t*() { return m; }
};

s32 SendFrame(vorl_media_t* m, u32 type, u32 size, u64 ms = 1000) {
    vorl_frame_t* f = MakeFrame(type, size, ms);
    s32 ret = media_app_send(m, f, 0);
    vorl_put_frame(f);
    return ret;
}

TEST_F(ZavMedia, FramesOfTheStagesClass) {
    FakeEntry e;
    Stage audio(e, 8, TRUE);
    ASSERT_NE(audio.m, nullptr);
    EXPECT_TRUE(audio->options.is_audio);
    ASSERT_EQ(media_start_send(audio), VORL_OK);
    EXPECT_EQ(SendFrame(audio, 8, 240), VORL_OK);
    EXPECT_EQ(SendFrame(audio, 9, 240), VORL_OK) << "audio frames may change type";
    EXPECT_EQ(audio.wire.rtp_count(), 2u);

    Stage video(e, 34, TRUE);
    ASSERT_EQ(media_start_send(video), VORL_OK);  // the refused sync type is only a warning
    struct Case {
        u32 type;
        s32 ret;
    };
    for (const Case& c : {Case{31, VORL_ECONFLICT}, Case{8, VORL_ECONFLICT}, Case{5, VORL_ENOTSUPP},
                          Case{106, VORL_ENOTSUPP}}) {
        EXPECT_EQ(SendFrame(video, c.type, 100), c.ret) << c.type;
    }
    EXPECT_EQ(SendFrame(audio, 5, 100), VORL_ENOTSUPP);
    netmodules_statis_t st;
    media_get_send_frames_statis(video, &st);
    EXPECT_EQ(st.errors, 4u);
}

TEST_F(ZavMedia, PacketsOnASendStage) {
    FakeEntry e;
    Stage s(e, 8, TRUE);
    u8 rtp[32] = {0x80, 8};
    u8 rtcp[32] = {0x80, 201, 0, 7};
    vorl_pkt_t pkt{};
    pkt.pkt.d = rtp;
    pkt.pkt.len = sizeof(rtp);
    EXPECT_EQ(media_recv(s, &pkt, 0), VORL_ENOTINITED);
    pkt.pkt.d = rtcp;
    pkt.flags = PKT_FB_MSG;
    EXPECT_EQ(media_recv(s, &pkt, 0), VORL_OK);
    // Short and empty packets are taken without a read past them.
    pkt.pkt.len = 1;
    EXPECT_EQ(media_recv(s, &pkt, 0), VORL_OK);
    pkt.pkt.len = 0;
    EXPECT_EQ(media_recv(s, &pkt, 0), VORL_EPARAM);
}

TEST_F(ZavMedia, ReceiveRetypesInPlaceOrSwitchesOnFetch) {
    FakeEntry e;
    Stage s(e, 8, FALSE);
    ASSERT_EQ(media_start_recv(s), VORL_OK);
    ASSERT_EQ(media_set_nack(s, TRUE), VORL_OK);
    s->options.last_media_type = 8;
    vorl_frame_t* frame = nullptr;
    e.set_recv_ptype(9);
    EXPECT_EQ(media_app_recv(s, &frame, 0), VORL_ENOTINITED);
    EXPECT_EQ(s->options.media_type, 9u);
    EXPECT_STREQ(s->instance.name, "zav_media_impl");
    // No payload type recorded yet: no switch.
    e.set_recv_ptype(VORL_UNKNOW_MEDIA);
    EXPECT_EQ(media_app_recv(s, &frame, 0), VORL_ENOTINITED);
    EXPECT_EQ(s->options.media_type, 9u);
    // A type nobody takes: the stage stays legacy and keeps its RTCP timer.
    e.set_recv_ptype(5);
    EXPECT_EQ(media_app_recv(s, &frame, 0), VORL_ENOTINITED);
    EXPECT_STREQ(s->instance.name, "zav_media_impl");
    EXPECT_EQ(s->options.media_type, 5u);
    zav_media_rtcp_pass();
    EXPECT_EQ(s.wire.rtcp_count(), 1u) << "back on the list after the failed switch";
    // A real-time type: moved on, started there, NACK set again.
    e.set_recv_ptype(0);
    EXPECT_EQ(media_app_recv(s, &frame, 0), VORL_ENOTINITED);
    EXPECT_EQ(frame, nullptr);
    EXPECT_STREQ(s->instance.name, "WEBRTC_MEDIA");
    EXPECT_EQ(s->options.media_type, 0u);
    EXPECT_EQ(s->options.last_media_type, 0u);
    EXPECT_EQ(RtOf(s)->start_recv.load(), 1);
    EXPECT_EQ(RtOf(s)->nack_calls.load(), 2);
}

TEST_F(ZavMedia, FailedSwitchLeavesTheListIntact) {
    FakeEntry e;
    Stage a(e, 8, FALSE);
    {
        Stage b(e, 9, FALSE);
        ASSERT_EQ(media_start_recv(b), VORL_OK);
        b->options.last_media_type = 9;
        e.set_recv_ptype(5);
        vorl_frame_t* frame = nullptr;
        EXPECT_EQ(media_app_recv(b, &frame, 0), VORL_ENOTINITED);
        EXPECT_EQ(media_app_recv(b, &frame, 0), VORL_ENOTINITED);  // out of the list and back, twice
    }  // and destroyed
    Stage c(e, 18, FALSE);
    ASSERT_EQ(media_start_recv(a), VORL_OK);
    ASSERT_EQ(media_start_recv(c), VORL_OK);
    zav_media_rtcp_pass();
    EXPECT_EQ(a.wire.rtcp_count(), 1u);
    EXPECT_EQ(c.wire.rtcp_count(), 1u);
    // A stage moved away leaves the list once; its destruction leaves nothing to unlink.
    {
        Stage d(e, 8, FALSE);
        ASSERT_EQ(media_start_recv(d), VORL_OK);
        d->options.last_media_type = 8;
        e.set_recv_ptype(0);
        vorl_frame_t* frame = nullptr;
        EXPECT_EQ(media_app_recv(d, &frame, 0), VORL_ENOTINITED);
        EXPECT_STREQ(d->instance.name, "WEBRTC_MEDIA");
    }
    zav_media_rtcp_pass();
    EXPECT_EQ(a.wire.rtcp_count(), 2u);
    EXPECT_EQ(c.wire.rtcp_count(), 2u);
}

TEST_F(ZavMedia, SendTypeRetypesOrSwitches) {
    FakeEntry e;
    Stage s(e, 8, TRUE);
    ASSERT_EQ(media_start_send(s), VORL_OK);
    EXPECT_EQ(media_set_send_ptype(s, 9, 128, 0), VORL_OK);
    EXPECT_EQ(s->options.media_type, 9u);
    EXPECT_STREQ(s->instance.name, "zav_media_impl");
    // A type nobody takes: refused with the selection's result, the stage stays.
    EXPECT_EQ(media_set_send_ptype(s, 5, 128, 0), VORL_ENOTSUPP);
    EXPECT_STREQ(s->instance.name, "zav_media_impl");
    // Another class: a new legacy sender, started as the old one was.
    EXPECT_EQ(media_set_send_ptype(s, 34, 128, 0), VORL_OK);
    EXPECT_STREQ(s->instance.name, "zav_media_impl");
    EXPECT_FALSE(s->options.is_audio);
    EXPECT_EQ(SendFrame(s, 34, 100), VORL_EUNDEF) << "the sender refuses a frame without its H.263 prefix";
    EXPECT_EQ(media_set_send_ptype(s, 106, 128, 0), VORL_OK);
    EXPECT_STREQ(s->instance.name, "WEBRTC_MEDIA");
    EXPECT_EQ(RtOf(s)->start_send.load(), 1);
    EXPECT_EQ(s->options.freq, 90u);
}

TEST_F(ZavMedia, SendOnlyAudioSettings) {
    FakeEntry e;
    Stage audio(e, 8, TRUE);
    Stage video(e, 34, TRUE);
    Stage recv(e, 8, FALSE);
    media_red_cfg_t red{127};
    // Before the start the RED setting is only recorded.
    EXPECT_EQ(media_set_red(audio, TRUE, &red), VORL_OK);
    EXPECT_TRUE(audio->options.is_red);
    EXPECT_EQ(media_set_red(video, TRUE, &red), VORL_ENOTSUPP);
    EXPECT_EQ(media_set_red(recv, TRUE, &red), VORL_ENOTSUPP);
    EXPECT_EQ(media_set_red_count(video, 3), VORL_ENOTSUPP);
    EXPECT_EQ(video->options.red_count, 3u) << "recorded before the refusal";
    ASSERT_EQ(media_start_send(audio), VORL_OK);
    EXPECT_EQ(media_set_red_count(audio, 3), VORL_OK);
    EXPECT_EQ(media_set_red_count(audio, 0), VORL_OK);
    EXPECT_EQ(audio->options.red_count, 0u);
    // Sync values of a started audio sender.
    vorl_sync_cfg_t ssrcts{VORL_SYNC_TYPE_SSRCTS, "room"};
    EXPECT_EQ(media_set_sync_cfg(audio, &ssrcts), VORL_OK);
    EXPECT_EQ(media_set_sync_cfg(video, &ssrcts), VORL_OK);  // video: nothing applied
    EXPECT_EQ(media_stop_send(audio), VORL_OK);
    EXPECT_EQ(SendFrame(audio, 8, 240), VORL_OK) << "a stopped legacy sender still sends";
}

TEST_F(ZavMedia, RtcpPassVisitsStartedStages) {
    FakeEntry e;
    Stage sender(e, 8, TRUE);
    Stage started(e, 8, FALSE);
    Stage stopped(e, 34, FALSE);
    Stage idle(e, 34, TRUE);
    ASSERT_EQ(media_start_send(sender), VORL_OK);
    ASSERT_EQ(media_start_recv(started), VORL_OK);
    ASSERT_EQ(media_start_recv(stopped), VORL_OK);
    ASSERT_EQ(media_stop_recv(stopped), VORL_OK);
    ASSERT_EQ(media_stop_send(sender), VORL_OK);
    zav_media_rtcp_pass();
    EXPECT_EQ(sender.wire.rtcp_count(), 1u) << "stopping a legacy sender keeps its timer";
    EXPECT_EQ(started.wire.rtcp_count(), 1u);
    EXPECT_EQ(stopped.wire.rtcp_count(), 0u);
    EXPECT_EQ(idle.wire.rtcp_count(), 0u);
    zav_media_rtcp_pass();
    EXPECT_EQ(sender.wire.rtcp_count(), 2u);
}

// The RTCP thread runs from the registration on, once per process.
TEST_F(ZavMedia, RtcpThreadIsRunning) {
    ASSERT_EQ(vorl_init_media(), VORL_OK);
    auto count = [] {
        int found = 0;
        DIR* dir = opendir("/proc/self/task");
        if (dir == nullptr) return -1;
        while (dirent* d = readdir(dir)) {
            if (d->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "zav_rtcp_proces") ++found;
        }
        closedir(dir);
        return found;
    };
    // The thread names itself once it runs, which a busy machine can delay.
    int found = count();
    for (int i = 0; i < 500 && found == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = count();
    }
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace mediatest
