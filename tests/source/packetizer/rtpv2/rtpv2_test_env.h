// The real-time packetizer over the real engine holder and engine channels, in an
// instance of the test's own: packets from a pool of the test, every packet the
// packetizer sends kept in order, the raw-packet callback and the hooks under the test's
// control, and a legacy stand-in template for payload types of the older stack.
#ifndef TESTS_SOURCE_PACKETIZER_RTPV2_RTPV2_TEST_ENV_H
#define TESTS_SOURCE_PACKETIZER_RTPV2_RTPV2_TEST_ENV_H

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "source/common/vorl_core_services.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "tests/support/test_support.h"

namespace rtpv2test {

using Bytes = std::vector<u8>;

struct Sent {
    Bytes bytes;
    u32 flags;
    u32 source;
    vorl_packetizer_t* from;
};

// What the legacy stand-in was asked, in order.
struct LegacyState {
    std::vector<std::string> calls;
    u32 send_pt = 0;
    std::string avsync_id;
    Bytes received;
    u32 received_flags = 0;
};

// An RTP packet: version 2, the marker bit, CSRC count 0, optional extension (profile and
// element bytes, padded to words by the caller) and a payload of `payload` bytes.
Bytes Rtp(u8 pt, u16 sn, u32 ts, u32 ssrc, size_t payload = 20, bool marker = false, u16 profile = 0,
          const Bytes& ext = {});
// An RTCP receiver report without report blocks.
Bytes RtcpRr(u32 ssrc);
u16 Rd16(const Bytes& b, size_t at);
u32 Rd32(const Bytes& b, size_t at);

class Rtpv2Test : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // A packetizer of the instance with handle `handle`; null when no template accepts.
    vorl_packetizer_t* Make(u32 pt, BOOL32 send, s32 handle = 7, u32 version = VORL_PKTZER_V2);
    void Destroy(vorl_packetizer_t* p);
    // Hands bytes to the packetizer as the network adapter does, stamped at `us`.
    s32 Receive(vorl_packetizer_t* p, const Bytes& bytes, u64 us);
    // An application packet of the instance (its media view, with `flags`) through
    // packetizer_app_send.
    s32 AppSend(vorl_packetizer_t* p, const Bytes& bytes, u32 flags = 0);
    static webrtc_rtp_ins* Ins(vorl_packetizer_t* p) { return webrtc_rtp_of(p); }

    // The library's clock (us), set by the test.
    static u64 now_us;
    // Everything the packetizers sent, in order; engine threads add to it under the lock.
    static std::vector<Sent> sent;
    static std::mutex sent_lock;
    static std::vector<Sent> TakeSent();
    // RTP packets offered to the raw-packet callback, and what it answers (and the length
    // it writes back; -1 leaves it).
    static std::vector<Bytes> raw;
    static bool raw_enabled;
    static s32 raw_result;
    static s32 raw_len;
    // A payload-type map the callback applies as a receiver's map does (-1: none).
    static int raw_map_from, raw_map_to;
    static u64 rtp_epid, rtcp_epid;
    static std::function<s32(s32 point, vorl_pkt_t*)> hook;
    static std::vector<u32> recv_ptypes;  // payload types the packetizer set on the instance
    static LegacyState* legacy;          // the last legacy stand-in's state

    testsupport::TempDir dir_;
    vorl_pkt_pool_t pool_{};
    log_level_t level_ = 0x133;
    vorl_core_services_t services_{};
    std::vector<vorl_packetizer_t*> made_;
    vorl_ts_func_t saved_clock_ = nullptr;
};

}  // namespace rtpv2test

#endif
