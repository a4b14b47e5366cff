// A seeded lossy relay for loopback: it stands between two endpoints, one pair of UDP
// sockets per flow, and impairs what it forwards (random or burst loss, delay, jitter
// with reordering, duplication, a link-capacity queue). Every random draw comes from one
// generator seeded at construction, so a run with the same seed and the same packets
// takes the same decisions. It counts what it drops and, from the RTCP it carries back,
// the retransmission requests (generic NACK and the legacy request inside SDES) per
// sequence number.
#ifndef APPS_RELAY_RELAY_H
#define APPS_RELAY_RELAY_H

#include <netinet/in.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/relay/ledger.h"

namespace vorlrelay {

// What happens to the packets of one direction of a flow.
struct Impairment {
    double loss = 0;          // mean share of packets lost, 0..1
    double burst = 1;         // mean length of a loss burst in packets; 1: independent losses
    int delay_ms = 0;         // one-way delay
    int jitter_ms = 0;        // +- this much on top of the delay, uniform: later packets may overtake
    double duplicate = 0;     // share of packets sent twice
    uint64_t capacity_bps = 0;  // link capacity; 0: unlimited
    int queue_ms = 300;       // a packet that would wait longer in the link queue is dropped
};

// Counters of one direction of a flow.
struct DirectionStats {
    uint64_t received = 0;   // datagrams that reached the relay
    uint64_t forwarded = 0;  // datagrams sent on (duplicates included)
    uint64_t lost = 0;       // dropped by the loss model
    uint64_t queue_drops = 0;  // dropped because the link queue was full
    uint64_t duplicated = 0;
    uint64_t bytes = 0;      // bytes forwarded
};

// Counters of a media flow: RTP forward, RTCP both ways.
struct FlowStats {
    DirectionStats media;      // RTP from A to B
    DirectionStats feedback;   // RTCP from B to A
    DirectionStats reports;    // RTCP from A to B
    uint64_t nack_items = 0;   // sequence numbers asked for by generic NACK
    uint64_t rsq_items = 0;    // sequence numbers asked for by legacy requests
    uint64_t lost_seqs = 0;    // distinct RTP sequence numbers the relay dropped (first copies)
    uint64_t asked_lost = 0;   // of those, how many were asked for at least once
    uint64_t requests_for_lost = 0;  // requests that named a dropped sequence number
    // Requests for one packet B already has, a multiple of 10: the receiver's round-trip
    // probe, carried on but not counted as a request.
    uint64_t probe_items = 0;
    uint64_t resent_lost = 0;  // dropped sequence numbers whose later copy the relay forwarded
    uint64_t drops() const { return media.lost + media.queue_drops; }
    uint64_t requests() const { return nack_items + rsq_items; }
};

// One flow: endpoint A sends RTP to media_front() and RTCP to rtcp_front(); endpoint B
// receives RTP from media_back() and exchanges RTCP with rtcp_back().
struct FlowConfig {
    std::string name;
    sockaddr_in b_rtp{};   // where B receives RTP
    sockaddr_in b_rtcp{};  // where B receives RTCP
    sockaddr_in a_rtcp{};  // where A receives RTCP; port 0: the last source seen on rtcp_front
    Impairment forward;    // A to B (media and reports)
    Impairment backward;   // B to A (feedback)
    int media_pt = -1;     // payload type whose drops are tracked by sequence number; -1: every RTP packet
};

// A socket address on 127.0.0.1.
sockaddr_in Loopback(uint16_t port);

// Seeded loss and delay decisions of one direction.
class ImpairmentModel {
public:
    ImpairmentModel(const Impairment& imp, std::mt19937_64* rng) : imp_(imp), rng_(rng) {}
    // Whether the next packet is lost (Gilbert-Elliott when burst > 1).
    bool Lose();
    // Whether it goes out twice.
    bool Duplicate();
    // Its delay in microseconds, jitter included.
    int64_t DelayUs();
    // The time it leaves the link queue (us), or -1 when the queue is full.
    int64_t Enqueue(int64_t now_us, size_t bytes);

private:
    double Uniform();
    Impairment imp_;
    std::mt19937_64* rng_;
    bool bad_ = false;
    int64_t link_free_us_ = 0;
};

// The sequence numbers that a compound RTCP packet asks to be sent again, from generic
// NACK (PT 205, FMT 1) and from legacy requests (an SDES item of type 7); malformed parts
// end the walk. `nack` and `rsq` count the items of each kind. Given `already_has`, a
// request that names one number only, a multiple of 10 that B already has, is the
// receiver's round-trip probe: it is left out and counted in `probes`.
std::vector<uint16_t> RequestedSeqs(const uint8_t* data, size_t len, uint64_t* nack = nullptr, uint64_t* rsq = nullptr,
                                    const std::function<bool(uint16_t)>& already_has = nullptr,
                                    uint64_t* probes = nullptr);

class Relay {
public:
    // `max_run` bounds the relay's life: its thread stops by itself then.
    explicit Relay(uint64_t seed, std::chrono::milliseconds max_run = std::chrono::seconds(600));
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Adds a flow before Start(); its index, or -1 when a socket cannot be bound.
    int AddFlow(const FlowConfig& config);
    uint16_t media_front(int flow) const;
    uint16_t rtcp_front(int flow) const;
    uint16_t media_back(int flow) const;
    uint16_t rtcp_back(int flow) const;

    // Sees every datagram the relay sends (its own port, the destination port, the bytes),
    // on the relay's thread; set before Start().
    using Capture = std::function<void(uint16_t from, uint16_t to, const uint8_t* data, size_t len)>;
    void SetCapture(Capture capture) { capture_ = std::move(capture); }

    bool Start();
    void Stop();

    FlowStats Stats(int flow) const;
    // How often each dropped sequence number of a flow still held was asked for (0: never).
    std::map<uint16_t, uint32_t> RequestsPerLostSeq(int flow) const;
    // B's side took a media packet of the flow (received or rebuilt); any thread.
    void MediaReached(int flow, uint16_t seq);
    // Settles the flow's media packets still held and gives, by second of the run (index),
    // the media packets A sent and those of them that never reached B.
    std::vector<MediaLedger::Second> SettleMedia(int flow);
    // Media packets held one by one now (bounded) and seen in all.
    size_t MediaRecords(int flow) const;
    uint64_t MediaPackets(int flow) const;

private:
    struct Pending {
        int64_t due_us;
        uint64_t order;
        int fd;
        sockaddr_in to;
        std::vector<uint8_t> data;
        bool operator>(const Pending& o) const { return due_us != o.due_us ? due_us > o.due_us : order > o.order; }
    };
    struct Flow;
    void Run();
    void OnDatagram(Flow& f, int which, const uint8_t* data, size_t len, const sockaddr_in& from, int64_t now);
    void Forward(ImpairmentModel& model, DirectionStats& st, int fd, const sockaddr_in& to, const uint8_t* data,
                 size_t len, int64_t now, bool media, Flow& f);
    int64_t NowUs() const;

    std::mt19937_64 rng_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::milliseconds max_run_;
    std::vector<std::unique_ptr<Flow>> flows_;
    std::vector<Pending> queue_;  // a min-heap on (due, order)
    uint64_t order_ = 0;
    mutable std::mutex lock_;     // guards the counters read by Stats
    Capture capture_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vorlrelay

#endif
