// One call of the main job: endpoint A's send instances stream H.264 and Opus through
// the seeded relay to endpoint B's receive instances, all in this process, through the
// exported functions of the vorlane library the process has loaded.
#ifndef APPS_DEMO_CALL_H
#define APPS_DEMO_CALL_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/demo/media_source.h"
#include "apps/relay/relay.h"
#include "source/core/vorl_api.h"

namespace demo {

// The exported functions the call uses, found by name in the loaded library.
struct Api {
#define DEMO_API_FN(name) decltype(&::name) name = nullptr;
#define DEMO_API_LIST(X)                                                                                          \
    X(vorl_create_rt_instance) X(vorl_destroy_instance) X(vorl_start_send) X(vorl_start_recv) X(vorl_stop_send) \
    X(vorl_stop_recv) X(vorl_set_netparam) X(vorl_set_entry_addr) X(vorl_set_send_nack) X(vorl_set_recv_nack)     \
    X(vorl_enable_send_fec) X(vorl_enable_recv_fec) X(vorl_set_send_fec) X(vorl_set_send_bwe)                     \
    X(vorl_set_recv_frame_cb) X(vorl_send_frame) X(vorl_get_statis) X(vorl_get_recv_network_status)              \
    X(vorl_set_send_bandwidth) X(vorl_set_send_sourceid) X(vorl_set_recv_sourceid) X(vorl_enable_send_crypt)      \
    X(vorl_enable_recv_crypt) X(vorl_set_recv_packet_cb)
    DEMO_API_LIST(DEMO_API_FN)
#undef DEMO_API_FN
    // Fills every pointer; the names it could not find, space separated.
    std::string Load();
};

struct Options {
    int seconds = 10;
    double loss = 3;       // percent
    double burst = 1;      // mean burst length in packets; 1: random loss
    int delay_ms = 20;     // each way
    int jitter_ms = 0;
    uint64_t seed = 1;
    bool nack = true;
    bool fec = true;
    bool video = true;
    bool audio = true;
    int video_bps = 2000000;
    std::string clip;
    std::string csv;       // per-second rows of the video stream
    bool encrypt = false;  // AES payload encryption of the media, with a key drawn for the call
    vorlrelay::Relay::Capture capture;  // every datagram the relay sends
};

// What one stream counted over one second or over the whole call.
struct StreamSample {
    uint64_t frames_sent = 0;
    uint64_t frames_delivered = 0;  // distinct frames of this stream that reached the callback
    uint64_t frames_out_of_order = 0;
    uint64_t packets_sent = 0;      // sender's count
    uint64_t media_sent = 0;        // distinct media packets A sent (the relay's count)
    uint64_t packets_relayed = 0;   // every RTP packet A sent through the relay (repairs, retransmissions)
    uint64_t packets_received = 0;  // receiver's count
    uint64_t relay_drops = 0;       // media packets the relay dropped (retransmissions and repairs included)
    uint64_t lost_media = 0;        // distinct media packets the relay dropped
    uint64_t nack_recovered = 0;    // of those, retransmitted through the relay afterwards
    uint64_t fec_rebuilt = 0;       // packets the receiver rebuilt from FEC repairs (some arrive later too)
    uint64_t fec_recovered = 0;     // lost media packets that reached B without a retransmission (whole call)
    uint64_t residual = 0;          // media packets that never reached B, neither received nor rebuilt (whole call)
    uint64_t requests = 0;          // sequence numbers asked for (NACK and legacy requests)
    uint64_t bytes_received = 0;    // media direction, as the relay forwarded it
    uint64_t target_bps = 0;        // last bitrate of the bitrate callback
    uint64_t jb_ms = 0;             // receive jitter buffer delay
    double latency_ms = 0;          // mean send-to-callback time of the frames delivered
    // Video, whole call: frames that never reached the callback (missing) and frames that
    // reached it with other bytes than were sent (incomplete), each also counted from 2 s
    // on; when the first of them were sent, in ms after the call started (the first
    // vorlrelay::FrameLedger::kListed of each kind).
    uint64_t frames_missing = 0, frames_missing_late = 0;
    uint64_t frames_incomplete = 0, frames_incomplete_late = 0;
    std::vector<double> missing_at_ms;
    std::vector<double> incomplete_at_ms;
};

class Call {
public:
    Call(const Api& api, const Options& options);
    ~Call();
    // Builds the instances and the relay; an empty string, else why it failed.
    std::string Setup();
    // Streams for the configured seconds; `each_second` runs once a second with the
    // video and audio samples of that second (counts since the previous call).
    void Run(const std::function<void(int second, const StreamSample& video, const StreamSample& audio)>& each_second);
    // Totals of the whole call (after Run).
    StreamSample Total(bool video) const;
    // Media packets of each second (1 = the first) that never reached B (after Run).
    std::vector<uint64_t> ResidualBySecond(bool video) const;
    size_t video_frames() const { return clip_.size(); }
    // The ports B and A receive on, with whether RTP (else RTCP) arrives there.
    std::vector<std::pair<uint16_t, bool>> EndpointPorts() const;

    struct Stream;

private:
    std::string SetupStream(Stream& s);
    StreamSample Sample(Stream& s);

    const Api& api_;
    Options o_;
    std::unique_ptr<vorlrelay::Relay> relay_;
    std::unique_ptr<Stream> video_, audio_;
    std::vector<AccessUnit> clip_;
    std::vector<std::vector<uint8_t>> opus_;
    u8 key_[16] = {};
};

}  // namespace demo

#endif
