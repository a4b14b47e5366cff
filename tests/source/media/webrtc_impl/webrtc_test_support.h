// What the real-time media tests share: a thread-safe in-memory wire that stands in for
// the real-time packetizer between two engine channels, encoded frames to send, and a
// switchable clock for the library's own time.
#ifndef TESTS_SOURCE_MEDIA_WEBRTC_IMPL_WEBRTC_TEST_SUPPORT_H
#define TESTS_SOURCE_MEDIA_WEBRTC_IMPL_WEBRTC_TEST_SUPPORT_H

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "source/os/vorl_clock.h"
#include "tests/webrtc/vorl_engine/video_test_support.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/vorl_engine/include/vorl_voice_interfaces.h"

namespace rtmediatest {

using Bytes = std::vector<uint8_t>;

// What a channel sends, kept until Pump hands it to the channel at the other end (RTP and
// RTCP alike). Channels send from their own threads too, hence the lock.
class LockedWire : public webrtc::UdpTransport {
public:
    int SendPacket(int, const void* data, int len) override { return Keep(false, data, len); }
    int SendRTCPPacket(int, const void* data, int len) override { return Keep(true, data, len); }
    int SendRTCPPacket(int, const void* data, int len, uint32_t) override { return Keep(true, data, len); }
    int32_t StartReceiving(uint32_t) override { return 0; }
    int32_t StopReceiving() override { return 0; }

    // Delivers everything queued now; the number of RTP packets delivered.
    int Pump(webrtc::test::UdpTransportData* to) {
        std::deque<Sent> batch;
        {
            std::lock_guard<std::mutex> hold(lock_);
            batch.swap(queue_);
        }
        int rtp = 0;
        for (const Sent& s : batch) {
            if (!to) continue;
            const int8_t* d = reinterpret_cast<const int8_t*>(s.data.data());
            const int32_t n = static_cast<int32_t>(s.data.size());
            if (s.rtcp) {
                to->IncomingRTCPPacket(d, n, "127.0.0.1", 0, 0, 0);
            } else {
                to->IncomingRTPPacket(d, n, "127.0.0.1", 0, 0, 0, nullptr);
                ++rtp;
            }
        }
        return rtp;
    }
    std::vector<Bytes> SentRtp() {
        std::lock_guard<std::mutex> hold(lock_);
        return rtp_log_;
    }
    // true: the RTP packet is lost on the way (called under the wire's lock).
    std::function<bool(const Bytes&)> lose_rtp;

private:
    struct Sent {
        bool rtcp;
        Bytes data;
    };
    int Keep(bool rtcp, const void* data, int len) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> hold(lock_);
        Bytes bytes(p, p + len);
        if (!rtcp) rtp_log_.push_back(bytes);
        if (rtcp || !lose_rtp || !lose_rtp(bytes)) queue_.push_back(Sent{rtcp, std::move(bytes)});
        return len;
    }
    std::mutex lock_;
    std::deque<Sent> queue_;
    std::vector<Bytes> rtp_log_;
};

// Frame n of an endless H.264 stream: a key frame first, delta frames after it.
inline Bytes H264Frame(int n) {
    const auto frames = videochanneltest::H264Frames();
    Bytes out = videotest::AnnexB(frames[n == 0 ? 0 : 1 + (n % 2)].nals);
    out.push_back(static_cast<uint8_t>(n));  // tells the frames apart
    return out;
}

// An Opus payload of one 20 ms frame whose second byte is n.
inline Bytes OpusFrame(int n) {
    Bytes out(20, static_cast<uint8_t>(n));
    out[0] = 0xf8;  // TOC: fullband CELT, 20 ms, mono, one frame
    return out;
}

// The library's clock while a test drives it; restored by the destructor.
class FakeLibraryClock {
public:
    FakeLibraryClock() : saved_(vorl_current_ts_us) {
        now_us_ = 1000000000ull;
        vorl_current_ts_us = [] { return now_us_.load(); };
    }
    ~FakeLibraryClock() { vorl_current_ts_us = saved_; }
    FakeLibraryClock(const FakeLibraryClock&) = delete;
    FakeLibraryClock& operator=(const FakeLibraryClock&) = delete;
    void AdvanceMs(uint64_t ms) { now_us_ += ms * 1000; }
    uint64_t NowMs() const { return now_us_ / 1000; }

private:
    static inline std::atomic<uint64_t> now_us_{0};
    vorl_ts_func_t saved_;
};

}  // namespace rtmediatest

#endif  // TESTS_SOURCE_MEDIA_WEBRTC_IMPL_WEBRTC_TEST_SUPPORT_H
