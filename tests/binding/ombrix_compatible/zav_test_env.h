// Shared pieces of the binding's tests: the library started with the core's test layers,
// legacy address sets on loopback, the binding's log lines captured from the platform
// console, a settable clock, and a hook that records the frames a sender hands on.
// Every switch a test changes is put back by the fixture, so cases do not depend on
// their order or on a fresh process.
#ifndef TESTS_BINDING_OMBRIX_COMPATIBLE_ZAV_TEST_ENV_H
#define TESTS_BINDING_OMBRIX_COMPATIBLE_ZAV_TEST_ENV_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_frame.h"
#include "source/hook/vorl_hook.h"
#include "source/os/vorl_clock.h"
#include "tests/support/test_support.h"

namespace zavtest {

// A legacy socket address (network order) on 127.0.0.1, or on another IPv4 address.
THuxNetAddr V4(uint16_t port, const char* ip = "127.0.0.1");
THuxNetAddr V6(uint16_t port, const char* ip = "::1");
// An address set with a local pair and the given remote pairs.
TVorlNetParam NetParam(THuxNetAddr local_rtp, THuxNetAddr local_rtcp, std::vector<TNetSession> remotes = {},
                       int remote_num = -1);
// The core address of a legacy one, as the binding converts it.
vorl_netaddr_t Core(const THuxNetAddr& a);
bool SameAddr(const vorl_netaddr_t& a, const vorl_netaddr_t& b);
// An even free loopback port whose odd neighbour is free too.
uint16_t FreePortPair();

// The clock the binding and the core read, while it lives; each read adds `step`.
class FakeClock {
public:
    explicit FakeClock(u64 start_us = 5000000000ull);
    ~FakeClock();
    void Set(u64 now) { now_.store(now); }
    void Advance(u64 us) { now_.fetch_add(us); }
    void SetStep(u64 step) { step_.store(step); }

private:
    static u64 Read();
    vorl_ts_func_t saved_;
    std::atomic<u64> now_;
    std::atomic<u64> step_{0};
};

// The binding's levelled lines while it lives (written to the platform console).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const { return console_.text(); }
    void clear() { console_.clear(); }
    // The lines holding `what`.
    std::vector<std::string> Lines(const std::string& what) const;

private:
    BOOL32 saved_hux_;
    u32 saved_control_;
    testsupport::ConsoleCapture console_;
};

// What a frame looked like when the sender's instance handed it to its media stage.
struct SeenFrame {
    u32 media_type;
    u32 source_id;
    u32 frame_id;
    u32 data_size;
    BOOL32 ext_mem;
    const u8* data;
    vorl_frame_video_param_t video;
    vorl_frame_audio_param_t audio;
    std::string payload;
};

// A hook before the media stage of one instance that records every frame (and drops it
// when told to).
class FrameTap {
public:
    explicit FrameTap(VORL_HANDLE handle, bool drop = false);
    ~FrameTap();
    std::vector<SeenFrame> frames();

private:
    static s32 Hook(vorl_entry_t* entry, void* item, hook_ext* ext);
    VORL_HANDLE handle_;
    bool drop_;
    std::mutex lock_;
    std::vector<SeenFrame> frames_;
};

// The library started with the core's test layers; switches put back at the end.
class BindingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    BOOL32 saved_trace_error_ = TRUE;
    s32 saved_latency_ = 0;
};

// A sender and a receiver destroyed at the end of a test.
using SndPtr = std::unique_ptr<CZavMediaSndImpl>;
using RcvPtr = std::unique_ptr<CZavMediaRcvImpl>;

// A frame header over the caller's bytes.
FRAMEHDR Frame(u8 type, std::string& bytes);
// The exported API's frame over the caller's bytes, captured now.
vorl_frame_t CoreFrame(u32 type, std::string& bytes);

// Sends `count` patterned 640x360 H.264 frames (a key frame every 10th) 20 ms apart through
// `camera`, adding each to `sent`.
void SendH264Frames(CZavMediaSndImpl* camera, u32 count, std::vector<std::string>* sent);

// The packetizer's record of the SSRC it was given, as the u32 the binding passed.
u32 SsrcOf(const std::string& bytes);

}  // namespace zavtest

#endif
