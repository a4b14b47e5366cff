// One video stream through a simulated network into a jitter buffer, the way a receive
// channel drives it: packets arrive with delay, jitter and seeded random loss, every 20 ms
// the NACK list is asked for and the requested packets are sent again (and may be lost
// again), every 10 ms frames are taken out (complete ones at once, incomplete ones once
// they are due).  Everything runs on a simulated clock, so a run is exact for its seed.
#ifndef TESTS_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_STREAM_SIM_H_
#define TESTS_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_STREAM_SIM_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "webrtc/common/common_types.h"
#include "webrtc/modules/rtp_rtcp/include/rtp_payload_headers.h"
#include "webrtc/modules/video_coding/main/source/encoded_frame.h"
#include "webrtc/modules/video_coding/main/source/event_factory.h"
#include "webrtc/modules/video_coding/main/interface/jitter_buffer.h"
#include "webrtc/modules/video_coding/main/source/packet.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace vcmtest {

// With the defaults, a delta frame is 2000000 / 8 / 30 = 8333 bytes, which is 7 packets of 1200. A
// key frame is three times that, 24999 bytes in 21 packets.
struct StreamConfig {
    uint32_t bitrate_bps = 2000000;
    uint32_t fps = 30;
    double loss = 0.05;
    int64_t one_way_ms = 30;
    int64_t jitter_ms = 10;    // arrival spread on top of the one-way delay
    uint32_t key_interval = 90;  // frames between key frames
    uint32_t packet_bytes = 1200;
    int64_t playout_delay_ms = 250;  // an incomplete frame is taken this long after capture
    uint64_t seed = 1;
    bool with_buffer = true;     // false: only the network, the baseline of a benchmark
    bool check_invariants = false;
};

// Run adds to these counters and never resets them, so a second Run continues the totals.
struct StreamResult {
    uint32_t frames_sent = 0;
    uint32_t frames_out = 0;
    uint32_t complete_out = 0;
    uint32_t packets_sent = 0;
    uint32_t packets_lost = 0;
    uint32_t resent = 0;
    uint32_t key_requests = 0;
    // Holds the where-name passed to Check, or "frame order" from Extract.
    std::string broken;  // first broken rule, empty when none
};

class StreamSim {
public:
    // The simulated clock starts at 1,000,000 ms, as in the test fixture. The buffer is configured
    // like JitterBufferTest::SetUp, and in addition gets RTX tagging, a NACK count of 4 and an RTT
    // of one round trip (60 ms with the defaults).
    explicit StreamSim(const StreamConfig& config)
        : config_(config), clock_(int64_t{1000000} * 1000), random_(webrtc::RandomSource::CreateSeeded(config.seed)),
          payload_(config.packet_bytes, 0x41) {
        if (config_.with_buffer) {
            jb_.reset(new webrtc::VCMJitterBuffer(&clock_, &events_, 1, 2, true));
            jb_->Start();
            jb_->SetNackSettings(3500, 9000, 0);
            jb_->SetNackMode(webrtc::kNack, -1, -1);
            jb_->DecodeWithErrors(true);
            jb_->UpdateRtxTag(true);
            jb_->SetNackCount(4);
            jb_->UpdateRtt(static_cast<uint32_t>(2 * config_.one_way_ms));
        }
    }

    // The simulation advances in 5 ms ticks. Within one tick it sends due frames first, then
    // delivers arrivals, then requests NACKs every 20 ms and extracts every 10 ms, both timed from
    // start. The frame interval is rounded down to whole ms: 1000 / 30 = 33.
    StreamResult Run(int64_t duration_ms) {
        const int64_t start = clock_.TimeInMilliseconds();
        const int64_t frame_ms = 1000 / config_.fps;
        int64_t next_frame = start;
        // The first pass runs at start itself; only afterwards does Tick move the clock.
        for (int64_t now = start; now < start + duration_ms; now = Tick(5)) {
            while (next_frame <= now) {
                SendFrame(next_frame);
                next_frame += frame_ms;
            }
            Deliver(now);
            if (jb_ && (now - start) % 20 == 0) Nack(now);
            if (jb_ && (now - start) % 10 == 0) Extract(now);
            if (!result_.broken.empty()) break;
        }
        return result_;
    }

private:
    // One packet as the sender produced it. history_ keeps it by sequence number so that a NACK
    // can resend the same packet.
    struct Sent {
        uint16_t seq;
        uint32_t ts;
        bool first;
        bool last;
        bool key;
        int64_t capture_ms;
    };
    // The order value breaks ties, so packets due in the same ms come out in the order they were
    // scheduled. operator> lets std::greater turn the priority queue into a min-heap on arrival
    // time.
    struct Arrival {
        int64_t at;
        uint64_t order;
        Sent packet;
        bool resent;
        bool operator>(const Arrival& other) const { return at != other.at ? at > other.at : order > other.order; }
    };

    int64_t Tick(int64_t ms) {
        clock_.AdvanceTimeMilliseconds(ms);
        return clock_.TimeInMilliseconds();
    }

    // A loss of 0.05 gives a threshold of 50000 out of 1,000,000 draws. Each call consumes one
    // random value.
    bool Lost() { return random_->RandBelow(1000000) < static_cast<uint32_t>(config_.loss * 1000000); }

    // A second random draw, for the spread, is taken only for packets that survive. The sequence
    // of random values therefore depends on earlier losses, yet a given seed still replays
    // exactly.
    void Schedule(const Sent& packet, int64_t at, bool resent) {
        ++result_.packets_sent;
        if (Lost()) {
            ++result_.packets_lost;
            return;
        }
        // The arrival time is the send time plus the one-way delay plus 0 to jitter_ms. With a
        // jitter of 40 ms, frames sent 33 ms apart can arrive reordered.
        const int64_t spread = static_cast<int64_t>(random_->RandBelow(static_cast<uint32_t>(config_.jitter_ms + 1)));
        arrivals_.push(Arrival{at + config_.one_way_ms + spread, order_++, packet, resent});
    }

    void SendFrame(int64_t capture_ms) {
        // The very first frame (frames_sent 0) is a key frame. After that, key frames come every
        // key_interval frames or on the first frame after the buffer asked for one.
        const bool key = result_.frames_sent % config_.key_interval == 0 || key_requested_;
        key_requested_ = false;
        const uint32_t bytes = config_.bitrate_bps / 8 / config_.fps * (key ? 3 : 1);
        const uint32_t packets = (bytes + config_.packet_bytes - 1) / config_.packet_bytes;
        for (uint32_t i = 0; i < packets; ++i) {
            // seq_ is 16 bits wide and wraps after 536 packets from 65000. Wrapped numbers reach
            // the buffer in every run.
            const Sent packet{seq_++, ts_, i == 0, i + 1 == packets, key, capture_ms};
            history_[packet.seq] = packet;
            Schedule(packet, capture_ms, false);
        }
        // At 30 fps, each frame advances the timestamp by 3000 ticks.
        ts_ += 90000 / config_.fps;
        ++result_.frames_sent;
    }

    // Frames that fit in one packet go as a single NAL unit. Larger ones go as FU-A fragments,
    // with begin and end flags set on the first and last packet. The arrival time becomes the
    // receive time.
    webrtc::VCMPacket Packet(const Arrival& arrival) {
        using namespace webrtc;
        const Sent& sent = arrival.packet;
        WebRtcRTPHeader header;
        header.header.sequenceNumber = sent.seq;
        header.header.timestamp = sent.ts;
        header.header.markerBit = sent.last;
        header.header.payloadType = 96;
        header.frameType = sent.key ? kVideoFrameKey : kVideoFrameDelta;
        header.header.extension.rtx.isRtx = arrival.resent;
        RTPVideoHeader& video = header.type.Video;
        video.codec = kRTPVideoH264;
        video.isFirstPacket = sent.first;
        RTPVideoHeaderH264& h264 = video.codecHeader.H264;
        const bool single = sent.first && sent.last;
        h264.modeOfNalu = single ? kNaluTypeSingle : kNaluTypeFUA;
        h264.beginingOfNalu = sent.first;
        h264.endOfNalu = sent.last;
        return VCMPacket(payload_.data(), config_.packet_bytes, header, arrival.at);
    }

    // Every packet that is due gets popped. Without a buffer the packets are only drained, which
    // gives the network-only baseline.
    void Deliver(int64_t now) {
        while (!arrivals_.empty() && arrivals_.top().at <= now) {
            const Arrival arrival = arrivals_.top();
            arrivals_.pop();
            if (!jb_) continue;
            const webrtc::VCMPacket packet = Packet(arrival);
            bool retransmitted = false;
            int64_t latest = -1;
            // The buffer is told before each insert whether this packet is a retransmission, so
            // that it can count the packet's bits in the right share.
            jb_->UpdateRtxTag(packet.isRtx);
            jb_->InsertPacket(packet, &retransmitted, &latest);
            Check("insert");
        }
    }

    // A key-frame request makes the next SendFrame produce a key frame.
    void Nack(int64_t now) {
        std::vector<uint16_t> list;
        bool key = false;
        jb_->GetNackList(&list, &key);
        Check("nack");
        if (key) {
            ++result_.key_requests;
            key_requested_ = true;
        }
        for (uint16_t seq : list) {
            // Real capture times are at least 1,000,000 ms, so a zero marks a number that was
            // never sent.
            if (history_[seq].capture_ms == 0) continue;  // never sent
            ++result_.resent;
            // The request travels one way, the packet back the other.
            Schedule(history_[seq], now + config_.one_way_ms, true);
        }
    }

    // Complete frames come out at once. An incomplete frame comes out only when none is complete
    // and it is Due. The loop ends when neither kind is ready or the buffer returns no frame.
    void Extract(int64_t now) {
        for (;;) {
            uint32_t ts = 0;
            bool complete = jb_->NextCompleteTimestamp(0, &ts);
            if (!complete && !(jb_->NextMaybeIncompleteTimestamp(&ts) && Due(ts))) break;
            webrtc::VCMEncodedFrame* frame = jb_->ExtractAndSetDecode(0, true, 100, now, static_cast<uint64_t>(now));
            Check("extract");
            if (frame == nullptr) break;
            // IsNewerTimestamp compares across the 32-bit wrap, so the wrap of ts_ does not count
            // as a frame going backwards.
            if (have_last_ && !webrtc::IsNewerTimestamp(frame->TimeStamp(), last_ts_)) result_.broken = "frame order";
            have_last_ = true;
            last_ts_ = frame->TimeStamp();
            ++result_.frames_out;
            if (frame->Complete()) ++result_.complete_out;
            jb_->ReleaseFrame(frame);
        }
    }

    // The frame was captured at least the playout delay before the frame now being sent.
    bool Due(uint32_t ts) const {
        // The unsigned subtraction stays correct across the wrap. ts_ is already the timestamp of
        // the next frame to send. At 3000 ticks per frame, 8 frames back gives 24000 / 90 = 266
        // ms, which is due; 7 frames back gives 233 ms, which is not.
        const uint32_t age_ticks = ts_ - ts;
        const int64_t age_ms = static_cast<int64_t>(age_ticks) / 90;
        return age_ms >= config_.playout_delay_ms;
    }

    // Checks run only when check_invariants is set, and only the first failure is recorded.
    void Check(const char* where) {
        if (!config_.check_invariants || !result_.broken.empty()) return;
        if (!jb_->CheckFrameBuffer(false) || jb_->InvariantViolations() != 0) result_.broken = where;
    }

    StreamConfig config_;
    webrtc::SimulatedClock clock_;
    webrtc::EventFactoryImpl events_;
    std::unique_ptr<webrtc::RandomSource> random_;
    std::unique_ptr<webrtc::VCMJitterBuffer> jb_;
    std::vector<uint8_t> payload_;
    std::priority_queue<Arrival, std::vector<Arrival>, std::greater<Arrival>> arrivals_;
    // One entry for each of the 65536 sequence numbers. Entries are overwritten once the numbers
    // wrap.
    std::vector<Sent> history_ = std::vector<Sent>(65536, Sent{0, 0, false, false, false, 0});  // by number
    uint64_t order_ = 0;
    uint16_t seq_ = 65000;
    // The timestamp starts 0x100000 ticks below the wrap. At 3000 ticks per frame it wraps after
    // about 350 frames, near 11.6 s, which is inside a 20 s run.
    uint32_t ts_ = 0xFFF00000u;
    bool key_requested_ = false;
    bool have_last_ = false;
    uint32_t last_ts_ = 0;
    StreamResult result_;
};

}  // namespace vcmtest

#endif  // TESTS_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_STREAM_SIM_H_
