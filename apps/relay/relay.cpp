/*
 * Relays UDP between two loopback endpoints per flow on one thread. Run polls four sockets per
 * flow and passes each datagram to OnDatagram, which routes it by socket to Forward. Forward draws
 * loss, duplication, queueing and delay from an ImpairmentModel, records tracked media in the
 * flow's MediaLedger, and pushes each surviving copy onto a heap that Run drains by due time
 * before each poll. lock_ serialises counters and ledgers between the relay thread and callers.
 */
#include "apps/relay/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace vorlrelay {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Each call takes one draw from the shared generator, so a seed repeats its decisions only if the
// calls come in the same order.
double ImpairmentModel::Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(*rng_); }

bool ImpairmentModel::Lose() {
    if (imp_.loss <= 0) return false;
    if (imp_.burst <= 1) return Uniform() < imp_.loss;
    // Two states: every packet in the bad one is lost. Leaving it with 1/burst gives
    // bursts of that mean length; entering it is set so that the long-run share of bad
    // packets is the loss.
    const double leave = 1.0 / imp_.burst;
    // Example: loss 0.1 and burst 4 give leave 0.25 and enter 0.025/0.9 ≈ 0.028, so the bad share
    // enter/(enter+leave) is 0.1. The 1e-9 floor avoids dividing by zero at loss 1, where enter
    // clamps to 1.
    const double enter = std::min(1.0, imp_.loss * leave / std::max(1e-9, 1.0 - imp_.loss));
    const double draw = Uniform();
    // A bad state persists while the draw is at least leave; a good one turns bad when the draw is
    // below enter.
    bad_ = bad_ ? draw >= leave : draw < enter;
    return bad_;
}

// Takes no draw when duplication is off.
bool ImpairmentModel::Duplicate() { return imp_.duplicate > 0 && Uniform() < imp_.duplicate; }

int64_t ImpairmentModel::DelayUs() {
    int64_t us = int64_t(imp_.delay_ms) * 1000;
    if (imp_.jitter_ms > 0) {
        // Uniform in [-jitter, +jitter) ms, in microseconds. Delay 20 and jitter 30 give -10 to 50
        // ms, and the negative part clamps to 0 below.
        const double j = (Uniform() * 2 - 1) * imp_.jitter_ms * 1000;
        us += int64_t(j);
    }
    return std::max<int64_t>(0, us);
}

int64_t ImpairmentModel::Enqueue(int64_t now_us, size_t bytes) {
    if (imp_.capacity_bps == 0) return now_us;
    // Packets leave one after another at the capacity, each waiting until link_free_us_. At
    // 1,000,000 bit/s, 1228 bytes take 9824 us. A packet refused for waiting beyond queue_ms
    // leaves link_free_us_ unchanged.
    const int64_t start = std::max(now_us, link_free_us_);
    if (start - now_us > int64_t(imp_.queue_ms) * 1000) return -1;
    link_free_us_ = start + int64_t(bytes * 8 * 1000000 / imp_.capacity_bps);
    return link_free_us_;
}

namespace {

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The legacy request: an SDES chunk (SSRC + one 32-byte item of type 7, length 30).
void LegacyRequest(const uint8_t* item, std::vector<uint16_t>* out) {
    // Anything other than an item of type 7 and length 30 with a zero byte 10 adds nothing.
    if (item[0] != 7 || item[1] != 30 || item[10] != 0) return;
    const uint8_t count = item[11];
    // Three 32-bit bitmap words follow, so at most 96 numbers; count is only checked, and the
    // bitmap alone decides.
    if (count < 1 || count > 96) return;
    const uint16_t first = Be16(item + 12);
    for (int w = 0; w < 3; ++w) {
        const uint32_t word = Be32(item + 20 + 4 * w);
        for (int k = 0; k < 32; ++k) {
            // Bit k of word w names first + 32w + k, wrapping at 16 bits: first 100, word 1, bit 3
            // gives 135.
            if (word & (1u << k)) out->push_back(uint16_t(first + 32 * w + k));
        }
    }
}

void GenericNack(const uint8_t* p, size_t size, std::vector<uint16_t>* out) {
    // Entries follow the 4-byte header and two 4-byte SSRCs. Each holds a PID and a mask whose bit
    // b adds PID + b + 1, so PID 1000 with mask 0x0005 yields 1000, 1001 and 1003.
    for (size_t i = 12; i + 4 <= size; i += 4) {
        const uint16_t pid = Be16(p + i), blp = Be16(p + i + 2);
        out->push_back(pid);
        for (int b = 0; b < 16; ++b) {
            if (blp & (1u << b)) out->push_back(uint16_t(pid + b + 1));
        }
    }
}

}  // namespace

std::vector<uint16_t> RequestedSeqs(const uint8_t* data, size_t len, uint64_t* nack, uint64_t* rsq,
                                    const std::function<bool(uint16_t)>& already_has, uint64_t* probes) {
    std::vector<uint16_t> out, one;
    size_t pos = 0;
    while (pos + 4 <= len) {
        const uint8_t* p = data + pos;
        // A version other than 2 ends the walk, and so does a packet overrunning len.
        if ((p[0] >> 6) != 2) break;
        // The length field counts 32-bit words minus one: 3 means 16 bytes.
        const size_t size = (size_t(Be16(p + 2)) + 1) * 4;
        if (pos + size > len) break;
        const uint8_t pt = p[1], fmt = p[0] & 0x1f;
        uint64_t* items = nullptr;
        one.clear();
        if (pt == 205 && fmt == 1 && size >= 12) {
            GenericNack(p, size, &one);
            items = nack;
        } else if (pt == 202 && size == 40 && fmt >= 1) {
            LegacyRequest(p + 8, &one);
            items = rsq;
        }
        // pos moves on before the probe check, so the continue still advances; packets of other
        // types are skipped whole.
        pos += size;
        // A lone request for a multiple of 10 that already went on to B is a probe. It is counted
        // in probes and left out of both out and the item counts.
        if (one.size() == 1 && one[0] % 10 == 0 && already_has && already_has(one[0])) {
            if (probes) ++*probes;
            continue;
        }
        if (items) *items += one.size();
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Sockets are in the order Run polls them, which gives OnDatagram's index: 0 media_front, 1
// media_back, 2 rtcp_front, 3 rtcp_back. The destructor closes whatever was bound.
struct Relay::Flow {
    FlowConfig config;
    int media_front = -1, media_back = -1, rtcp_front = -1, rtcp_back = -1;
    std::unique_ptr<ImpairmentModel> forward, backward;
    sockaddr_in a_rtcp{};
    FlowStats stats;
    MediaLedger ledger;  // the media payload type's packets
    ~Flow() {
        for (int fd : {media_front, media_back, rtcp_front, rtcp_back})
            if (fd >= 0) close(fd);
    }
};

namespace {

int BindLoopback() {
    // Non-blocking, so Run's read loop ends once a socket is empty; port 0 lets the kernel choose,
    // and PortOf reads it back.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = Loopback(0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace

Relay::Relay(uint64_t seed, std::chrono::milliseconds max_run)
    : rng_(seed), start_(std::chrono::steady_clock::now()), max_run_(max_run) {}

Relay::~Relay() { Stop(); }

int Relay::AddFlow(const FlowConfig& config) {
    // Refused once the thread runs, because Run builds its poll list from flows_ only at its
    // start. On a failed bind, f goes out of scope and its destructor closes the sockets already
    // bound.
    if (thread_.joinable()) return -1;
    auto f = std::make_unique<Flow>();
    f->config = config;
    f->media_front = BindLoopback();
    f->media_back = BindLoopback();
    f->rtcp_front = BindLoopback();
    f->rtcp_back = BindLoopback();
    if (f->media_front < 0 || f->media_back < 0 || f->rtcp_front < 0 || f->rtcp_back < 0) return -1;
    f->forward = std::make_unique<ImpairmentModel>(config.forward, &rng_);
    f->backward = std::make_unique<ImpairmentModel>(config.backward, &rng_);
    f->a_rtcp = config.a_rtcp;
    flows_.push_back(std::move(f));
    return int(flows_.size()) - 1;
}

uint16_t Relay::media_front(int flow) const { return PortOf(flows_.at(flow)->media_front); }
uint16_t Relay::rtcp_front(int flow) const { return PortOf(flows_.at(flow)->rtcp_front); }
uint16_t Relay::media_back(int flow) const { return PortOf(flows_.at(flow)->media_back); }
uint16_t Relay::rtcp_back(int flow) const { return PortOf(flows_.at(flow)->rtcp_back); }

bool Relay::Start() {
    if (thread_.joinable()) return false;
    stop_ = false;
    // Resets the clock, so NowUs, the seconds given to the ledger and the max_run deadline all
    // count from Start.
    start_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] { Run(); });
    return true;
}

void Relay::Stop() {
    stop_ = true;
    // Run checks stop_ after each poll of at most 5 ms.
    if (thread_.joinable()) thread_.join();
}

FlowStats Relay::Stats(int flow) const {
    std::lock_guard<std::mutex> hold(lock_);
    return flows_.at(flow)->stats;
}

std::map<uint16_t, uint32_t> Relay::RequestsPerLostSeq(int flow) const {
    std::lock_guard<std::mutex> hold(lock_);
    return flows_.at(flow)->ledger.DroppedHeld();
}

void Relay::MediaReached(int flow, uint16_t seq) {
    std::lock_guard<std::mutex> hold(lock_);
    flows_.at(flow)->ledger.Reached(seq);
}

std::vector<MediaLedger::Second> Relay::SettleMedia(int flow) {
    std::lock_guard<std::mutex> hold(lock_);
    return flows_.at(flow)->ledger.Settle();
}

size_t Relay::MediaRecords(int flow) const {
    std::lock_guard<std::mutex> hold(lock_);
    return flows_.at(flow)->ledger.records();
}

uint64_t Relay::MediaPackets(int flow) const {
    std::lock_guard<std::mutex> hold(lock_);
    return flows_.at(flow)->ledger.packets();
}

int64_t Relay::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
}

void Relay::Forward(ImpairmentModel& model, DirectionStats& st, int fd, const sockaddr_in& to, const uint8_t* data,
                    size_t len, int64_t now, bool media, Flow& f) {
    ++st.received;
    // Tracked means media of at least the 12-byte RTP header whose payload type (byte 1 without
    // the marker bit) matches, or any media when media_pt is -1. The sequence number is bytes 2-3.
    const bool tracked = media && len >= 12 && (f.config.media_pt < 0 || (data[1] & 0x7f) == f.config.media_pt);
    const uint16_t seq = tracked ? Be16(data + 2) : 0;
    // B has a packet once a copy of it went on, whatever befalls later copies.
    if (tracked) f.ledger.Sent(seq, int(now / 1000000));
    // Sent comes before the loss draw, so a dropped packet still counts as sent in its second.
    if (model.Lose()) {
        ++st.lost;
        if (tracked && f.ledger.Dropped(seq)) ++f.stats.lost_seqs;
        return;
    }
    if (tracked && f.ledger.Resent(seq)) ++f.stats.resent_lost;
    const int copies = model.Duplicate() ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
        // The 28 bytes cover the IPv4 and UDP headers. A copy refused by a full queue ends the
        // call, a pending duplicate included.
        const int64_t leave = model.Enqueue(now, len + 28);
        if (leave < 0) {
            ++st.queue_drops;
            return;
        }
        if (c == 1) ++st.duplicated;
        if (tracked) f.ledger.Forwarded(seq);
        // The due time is the queue exit plus the delay, so jitter can reorder packets; order_
        // keeps equal due times in arrival order.
        Pending p{leave + model.DelayUs(), order_++, fd, to, std::vector<uint8_t>(data, data + len)};
        queue_.push_back(std::move(p));
        std::push_heap(queue_.begin(), queue_.end(), std::greater<Pending>());
    }
}

void Relay::OnDatagram(Flow& f, int which, const uint8_t* data, size_t len, const sockaddr_in& from, int64_t now) {
    // The whole datagram is handled under lock_, since Forward and the ledger calls change what
    // Stats and the ledger queries read.
    std::lock_guard<std::mutex> hold(lock_);
    switch (which) {
        case 0:  // RTP from A
            Forward(*f.forward, f.stats.media, f.media_back, f.config.b_rtp, data, len, now, true, f);
            break;
        case 1:  // datagrams from B's media port (keepalives) end here
            break;
        case 2:  // RTCP from A
            // With no configured port, A's RTCP address is the last source seen here, and B's
            // feedback is not carried until one is seen.
            if (f.config.a_rtcp.sin_port == 0) f.a_rtcp = from;
            Forward(*f.forward, f.stats.reports, f.rtcp_back, f.config.b_rtcp, data, len, now, false, f);
            break;
        case 3: {  // RTCP from B: count what it asks for
            uint64_t nack = 0, rsq = 0;
            const auto already_has = [&f](uint16_t seq) { return f.ledger.HasForwarded(seq); };
            for (uint16_t seq : RequestedSeqs(data, len, &nack, &rsq, already_has, &f.stats.probe_items)) {
                // Asked gives 0 for numbers the relay did not drop and 1 on the first request for
                // a dropped one. So asked_lost counts distinct packets, and requests_for_lost
                // counts every request.
                const uint32_t asks = f.ledger.Asked(seq);
                if (asks == 0) continue;  // not a packet the relay dropped
                if (asks == 1) ++f.stats.asked_lost;
                ++f.stats.requests_for_lost;
            }
            f.stats.nack_items += nack;
            f.stats.rsq_items += rsq;
            if (f.a_rtcp.sin_port != 0)
                Forward(*f.backward, f.stats.feedback, f.rtcp_front, f.a_rtcp, data, len, now, false, f);
            break;
        }
    }
}

void Relay::Run() {
    std::vector<pollfd> fds;
    std::vector<std::pair<Flow*, int>> owners;
    for (auto& f : flows_) {
        int which = 0;
        for (int fd : {f->media_front, f->media_back, f->rtcp_front, f->rtcp_back}) {
            fds.push_back({fd, POLLIN, 0});
            owners.emplace_back(f.get(), which++);
        }
    }
    uint8_t buf[65536];
    const auto deadline = start_ + max_run_;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        int64_t now = NowUs();
        // Send what is due.
        while (!queue_.empty() && queue_.front().due_us <= now) {
            std::pop_heap(queue_.begin(), queue_.end(), std::greater<Pending>());
            Pending p = std::move(queue_.back());
            queue_.pop_back();
            const ssize_t n = sendto(p.fd, p.data.data(), p.data.size(), 0, reinterpret_cast<const sockaddr*>(&p.to),
                                     sizeof p.to);
            if (capture_ && n > 0) capture_(PortOf(p.fd), ntohs(p.to.sin_port), p.data.data(), p.data.size());
            std::lock_guard<std::mutex> hold(lock_);
            for (auto& f : flows_) {
                // The socket a packet left through tells which flow and direction it belongs to; a
                // failed send counts nothing.
                DirectionStats* st = p.fd == f->media_back   ? &f->stats.media
                                     : p.fd == f->rtcp_back  ? &f->stats.reports
                                     : p.fd == f->rtcp_front ? &f->stats.feedback
                                                             : nullptr;
                if (st && n > 0) {
                    ++st->forwarded;
                    st->bytes += size_t(n);
                }
            }
        }
        int timeout_ms = 5;
        // Wakes by the next due time, rounded up to whole ms and capped at 5: due in 2300 us gives
        // 3 ms.
        if (!queue_.empty()) timeout_ms = int(std::clamp<int64_t>((queue_.front().due_us - now + 999) / 1000, 0, 5));
        if (poll(fds.data(), fds.size(), timeout_ms) <= 0) continue;
        now = NowUs();
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            // Bounded per wake-up, so that due packets are not held back by a flood.
            for (int k = 0; k < 64; ++k) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                const ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                // On these non-blocking sockets, n < 0 once a socket has nothing left.
                if (n < 0) break;
                OnDatagram(*owners[i].first, owners[i].second, buf, size_t(n), from, now);
            }
        }
    }
}

}  // namespace vorlrelay
