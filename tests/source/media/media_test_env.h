// What the media-layer tests share: the registry with the library's own implementations
// and a test "WEBRTC_MEDIA" (the real-time types) that records what it is asked, and an
// instance record with its pools that stages belong to.
#ifndef TESTS_SOURCE_MEDIA_MEDIA_TEST_ENV_H
#define TESTS_SOURCE_MEDIA_MEDIA_TEST_ENV_H

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "source/common/vorl_core_services.h"
#include "source/common/vorl_frame.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_pkt.h"
#include "source/core/vorl_entry.h"
#include "source/media/vorl_media.h"
#include "source/media/vorl_media_impls.h"

namespace mediatest {

// What the test real-time implementation saw, per stage.
struct RtState {
    std::atomic<int> start_send{0}, stop_send{0}, start_recv{0}, stop_recv{0}, reset_send{0}, sends{0};
    std::atomic<int> nack_calls{0}, red_calls{0}, maxdelay_calls{0}, avsync_calls{0}, mtu_calls{0};
    std::atomic<u32> last_mtu{0}, start_ts{0}, seq{0}, red_ptype{0}, last_send_ts{0};
    std::atomic<bool> start_ts_set{false}, seq_set{false};
    vorl_media_t* avsync_video = nullptr;
    vorl_media_t* avsync_audio = nullptr;
    std::vector<u8> copy;  // the last frame sent, copied
};

// Results the test implementation gives; reset by the fixture.
struct RtScript {
    s32 reset_send = VORL_OK;
    s32 maxdelay = VORL_OK;
    s32 avsync = VORL_OK;
    s32 start_ts = VORL_OK;
    u32 send_start_timestamp = 0x1234;
};
RtScript& Script();
RtState* RtOf(vorl_media_t* media);
// The test implementation's template (the fixture registers it).
vorl_media_impl_t* RtTemplate();

// An instance record that stages point their log level at: pools for packets and
// frames, and the receive payload type the packetizer would record.
class FakeEntry {
public:
    FakeEntry();
    ~FakeEntry();
    FakeEntry(const FakeEntry&) = delete;
    FakeEntry& operator=(const FakeEntry&) = delete;
    vorl_entry_t* get() { return &entry_; }
    void set_recv_ptype(u32 pt) { __atomic_store_n(&entry_.recv.ptype, pt, __ATOMIC_RELAXED); }
    // A stage of this instance (create + owner + links left to the caller).
    vorl_media_t* Stage(u32 type, BOOL32 send, s32 id = 7);

private:
    vorl_entry_t entry_{};
    // Heap records given up as an entry gives its pools up: a sending thread may still
    // keep a packet or two for its next use when the test ends.
    vorl_pkt_pool_t* pkt_pool_;
    vorl_frame_pool_t* frame_pool_;
};

// The hook point 8 answer the installed services give.
extern std::atomic<s32> g_preframe_result;

class MediaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Destroys a stage made by the test (its reference count is 0).
    static void Drop(vorl_media_t* m) { ASSERT_EQ(media_destroy_instance(m), VORL_OK); }
};

// A frame of the process pool with `size` payload bytes of `fill`.
vorl_frame_t* MakeFrame(u32 type, u32 size, u64 capture_ms, u8 fill = 0x5a);

}  // namespace mediatest

#endif  // TESTS_SOURCE_MEDIA_MEDIA_TEST_ENV_H
