#include "apps/demo/call.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <thread>

#include "source/common/vorl_media_types.h"
#include "source/packetizer/security/vorl_crypt_types.h"

namespace demo {

std::string Api::Load() {
    std::string missing;
#define DEMO_API_LOAD(name)                                                         \
    name = reinterpret_cast<decltype(name)>(dlsym(RTLD_DEFAULT, #name));            \
    if (!name) missing += std::string(missing.empty() ? "" : " ") + #name;
    DEMO_API_LIST(DEMO_API_LOAD)
#undef DEMO_API_LOAD
    return missing;
}

namespace {

using Clock = std::chrono::steady_clock;

// A loopback UDP port nothing is bound to now.
uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = vorlrelay::Loopback(0);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

vorl_netaddr_t Addr(uint16_t port) {
    vorl_netaddr_t a{};
    a.type = VORL_IPV4_ADDR;
    a.addr_len = sizeof(sockaddr_in);
    a.addr.v4addr = vorlrelay::Loopback(port);
    return a;
}

// Any source: an address of the right kind with port 0.
vorl_netaddr_t AnySource() {
    vorl_netaddr_t a{};
    a.type = VORL_IPV4_ADDR;
    a.addr_len = sizeof(sockaddr_in);
    return a;
}

// a - b, or 0 when a counter went back (a receiver rebuilt its channel).
uint64_t Less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

uint64_t Ms(Clock::time_point t, Clock::time_point since) {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(t - since).count());
}

}  // namespace

struct Call::Stream {
    bool video = false;
    u32 type = 0;
    VORL_HANDLE tx = VORL_INVALID_HANDLE;
    VORL_HANDLE rx = VORL_INVALID_HANDLE;
    int flow = -1;
    uint16_t tx_data = 0, tx_fb = 0, rx_data = 0, rx_fb = 0;
    std::atomic<uint64_t> target_bps{0};
    Clock::time_point start;

    // The relay's flow of this stream, which keeps what became of each media packet.
    vorlrelay::Relay* relay = nullptr;

    // Frames by the RTP timestamp the library gave them when sent. Frames come in order:
    // one is told apart from a repeated delivery by the last kRecentFrames timestamps.
    static constexpr size_t kRecentFrames = 64;
    std::mutex lock;
    std::array<u32, kRecentFrames> recent_ts{};
    size_t recent_count = 0;
    uint64_t delivered = 0;
    bool have_last = false;
    u32 last_ts = 0;
    uint64_t frames_sent = 0, out_of_order = 0;
    double latency_sum = 0;
    uint64_t latency_count = 0;

    // Payload hash -> when it was last sent, for the delay of a delivered frame (the clip
    // and the tone repeat, but far more slowly than any frame takes): as many entries as
    // the clip and the tone have frames.
    std::map<uint64_t, uint64_t> sent_hash_ms;
    std::vector<uint64_t> residual_by_second;
    // Video: every counted frame sent against every one delivered, as they come.
    vorlrelay::FrameLedger frames;

    // What the previous sample had, for per-second differences.
    StreamSample prev;
    StreamSample total;

    // The payload's hash without Annex B start codes, whose length a receiver may change.
    static uint64_t Hash(const uint8_t* data, size_t size) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < size; ++i) {
            if (i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                i += 2;
                continue;
            }
            if (i + 4 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
                i += 3;
                continue;
            }
            h = (h ^ data[i]) * 1099511628211ull;
        }
        return h;
    }
    static s32 OnFrame(vorl_frame_t* frame, void* ctx) {
        auto* s = static_cast<Stream*>(ctx);
        const uint64_t now = Ms(Clock::now(), s->start);
        const uint64_t hash = frame->data ? Hash(frame->data, frame->data_size) : 0;
        std::lock_guard<std::mutex> hold(s->lock);
        const u32 ts = frame->capture_ts;
        if (s->have_last && int32_t(ts - s->last_ts) <= 0) ++s->out_of_order;
        s->have_last = true;
        s->last_ts = ts;
        if (s->video) s->frames.Delivered(hash);
        const size_t held = std::min(s->recent_count, kRecentFrames);
        if (std::find(s->recent_ts.begin(), s->recent_ts.begin() + std::ptrdiff_t(held), ts) ==
            s->recent_ts.begin() + std::ptrdiff_t(held)) {
            s->recent_ts[s->recent_count++ % kRecentFrames] = ts;
            ++s->delivered;
            auto it = s->sent_hash_ms.find(hash);
            if (it != s->sent_hash_ms.end() && now >= it->second) {
                s->latency_sum += double(now - it->second);
                ++s->latency_count;
            }
        }
        return 0;
    }
    // Every RTP packet B's packetizer takes, received or rebuilt, passes here first.
    static s32 OnPacket(void* ctx, void* packet, s32* len) {
        auto* s = static_cast<Stream*>(ctx);
        const auto* d = static_cast<const uint8_t*>(packet);
        if (!d || !len || *len < 12 || (d[1] & 0x7f) != s->type) return VORL_OK;
        s->relay->MediaReached(s->flow, uint16_t(d[2] << 8 | d[3]));
        return VORL_OK;
    }
    static void OnBitrate(void* ctx, TVorlBweCBEvt evt, TVorlBweCbEvtParam param) {
        if (evt == VORL_BWE_CB_EVT_BR) static_cast<Stream*>(ctx)->target_bps = param.m_tBrParam.m_dwCurBr;
    }
};

Call::Call(const Api& api, const Options& options) : api_(api), o_(options) {}

Call::~Call() {
    if (relay_) relay_->Stop();
    for (Stream* s : {video_.get(), audio_.get()}) {
        if (!s) continue;
        if (s->rx != VORL_INVALID_HANDLE) {
            api_.vorl_set_recv_frame_cb(s->rx, nullptr, nullptr);
            api_.vorl_set_recv_packet_cb(s->rx, nullptr, nullptr);
            api_.vorl_destroy_instance(s->rx);
        }
        if (s->tx != VORL_INVALID_HANDLE) api_.vorl_destroy_instance(s->tx);
    }
}

std::string Call::Setup() {
    if (o_.video) {
        if (std::string why = MakeClip(o_.clip); !why.empty()) return why;
        clip_ = ReadClip(o_.clip);
        if (clip_.empty() || !clip_[0].key) return "the clip " + o_.clip + " holds no H.264 frames";
    }
    if (o_.audio) {
        opus_ = OpusTone(50);
        if (opus_.size() != 50) return "libopus could not encode the tone";
    }
    relay_ = std::make_unique<vorlrelay::Relay>(o_.seed, std::chrono::seconds(o_.seconds + 30));
    if (o_.capture) relay_->SetCapture(o_.capture);
    if (o_.encrypt) {
        // A key of the call's own, shared in this process by both ends.
        std::random_device rd;
        for (u8& b : key_) b = u8(rd());
    }
    const Clock::time_point start = Clock::now();
    if (o_.video) {
        video_ = std::make_unique<Stream>();
        video_->video = true;
        video_->type = VORL_MEDIA_H264;
    }
    if (o_.audio) {
        audio_ = std::make_unique<Stream>();
        audio_->type = VORL_MEDIA_OPUS;
    }
    for (Stream* s : {video_.get(), audio_.get()}) {
        if (!s) continue;
        s->start = start;
        s->tx_data = FreePort();
        s->tx_fb = FreePort();
        s->rx_data = FreePort();
        s->rx_fb = FreePort();
        vorlrelay::FlowConfig flow;
        flow.name = s->video ? "video" : "audio";
        flow.b_rtp = vorlrelay::Loopback(s->rx_data);
        flow.b_rtcp = vorlrelay::Loopback(s->rx_fb);
        flow.a_rtcp = vorlrelay::Loopback(s->tx_fb);
        flow.forward.loss = o_.loss / 100.0;
        flow.forward.burst = o_.burst;
        flow.forward.delay_ms = o_.delay_ms;
        flow.forward.jitter_ms = o_.jitter_ms;
        flow.backward.delay_ms = o_.delay_ms;
        flow.media_pt = int(s->type);
        s->flow = relay_->AddFlow(flow);
        if (s->flow < 0) return "the relay cannot bind its sockets";
        s->relay = relay_.get();
    }
    for (Stream* s : {video_.get(), audio_.get()}) {
        if (!s) continue;
        if (std::string why = SetupStream(*s); !why.empty()) return why;
    }
    if (!relay_->Start()) return "the relay does not start";
    return "";
}

std::string Call::SetupStream(Stream& s) {
    const char* what = s.video ? "video" : "audio";
    s.tx = api_.vorl_create_rt_instance(s.type, VORL_UNKNOW_MEDIA);
    s.rx = api_.vorl_create_rt_instance(VORL_UNKNOW_MEDIA, s.type);
    if (s.tx == VORL_INVALID_HANDLE || s.rx == VORL_INVALID_HANDLE)
        return std::string("cannot create the ") + what + " instances";
    api_.vorl_set_send_nack(s.tx, o_.nack);
    api_.vorl_set_recv_nack(s.rx, o_.nack);
    if (o_.fec) {
        api_.vorl_enable_send_fec(s.tx, TRUE);
        api_.vorl_enable_recv_fec(s.rx, TRUE);
        vorl_alfec_param_t fec{};
        fec.is_audio = !s.video;
        fec.anti_drop_rate = o_.loss < 1 ? 1 : int(o_.loss + 0.5);
        fec.max_bandwidth_overhead = 50;
        fec.anti_burst_lost_length = int(o_.burst + 0.5);
        fec.max_delay = 100;
        fec.force_start = 1;
        api_.vorl_set_send_fec(s.tx, &fec);
    }
    if (o_.encrypt) {
        // H.235-style AES on the RTP payloads; RTCP stays in the clear.
        vorl_crypt_channel_cfg_t cfg[2]{};
        for (int send = 0; send < 2; ++send) {
            vorl_crypt_channel_cfg_t& c = cfg[send];
            c.send = send;
            c.crypt_rtp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
            c.crypt_rtp.key_cfg.key_type = VORL_CRYPT_KEY_STATIC;
            c.crypt_rtp.key_cfg.key_len = sizeof key_;
            c.crypt_rtp.key_cfg.key = key_;
            c.crypt_rtp.cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
            c.crypt_rtcp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_NULL;
            c.crypt_rtcp_fb.pkt_cfg.pkt_type = VORL_CRYPT_PKT_NULL;
        }
        if (s32 r = api_.vorl_enable_send_crypt(s.tx, TRUE, &cfg[1]); r != VORL_OK)
            return std::string("cannot encrypt ") + what + ": " + std::to_string(r);
        if (s32 r = api_.vorl_enable_recv_crypt(s.rx, TRUE, &cfg[0]); r != VORL_OK)
            return std::string("cannot decrypt ") + what + ": " + std::to_string(r);
    }
    if (s.video) {
        vorl_bwe_cfg_t bwe{};
        bwe.send.max_bps = u32(o_.video_bps * 5 / 4);
        bwe.send.min_bps = u32(o_.video_bps / 4);
        bwe.send.start_bps = u32(o_.video_bps);
        bwe.send.ctx = &s;
        bwe.send.cb = &Stream::OnBitrate;
        api_.vorl_set_send_bwe(s.tx, TRUE, &bwe);
        s.target_bps = u64(o_.video_bps);
        // The shaper paces video at the target with room for bursts and repairs.
        vorl_bw_cfg_t bw{u32(o_.video_bps), u32(o_.video_bps * 2), u32(o_.video_bps * 3)};
        api_.vorl_set_send_bandwidth(s.tx, &bw);
    }
    vorl_netaddr_t tx_data = Addr(s.tx_data), tx_fb = Addr(s.tx_fb), rx_data = Addr(s.rx_data), rx_fb = Addr(s.rx_fb);
    vorl_netaddr_t media_front = Addr(relay_->media_front(s.flow)), rtcp_front = Addr(relay_->rtcp_front(s.flow));
    vorl_netaddr_t rtcp_back = Addr(relay_->rtcp_back(s.flow));
    vorl_netaddr_t any = AnySource(), any2 = AnySource(), any3 = AnySource();
    struct Step {
        VORL_HANDLE h;
        s32 channel;
        vorl_netaddr_t* local;
        vorl_netaddr_t* send;
        vorl_netaddr_t* recv;
    } steps[] = {
        {s.tx, SEND_DATA_CHANNEL, &tx_data, &media_front, nullptr},
        {s.tx, SEND_FB_CHANNEL, &tx_fb, &rtcp_front, &any},
        {s.rx, RECV_DATA_CHANNEL, &rx_data, nullptr, &any2},
        {s.rx, RECV_FB_CHANNEL, &rx_fb, &rtcp_back, &any3},
    };
    for (const Step& st : steps) {
        if (s32 r = api_.vorl_set_netparam(st.h, st.channel, VORL_UDP_TRANSPORT); r != VORL_OK)
            return std::string("set_netparam failed for ") + what + ": " + std::to_string(r);
        if (s32 r = api_.vorl_set_entry_addr(st.h, st.channel, st.local, st.send, st.recv, st.send ? 1 : 0,
                                             st.recv ? 1 : 0);
            r != VORL_OK)
            return std::string("cannot address the ") + what + " channel " + std::to_string(st.channel) + ": " +
                   std::to_string(r);
    }
    if (s32 r = api_.vorl_set_recv_packet_cb(s.rx, &Stream::OnPacket, &s); r != VORL_OK)
        return std::string("cannot set the ") + what + " packet callback: " + std::to_string(r);
    if (s32 r = api_.vorl_set_recv_frame_cb(s.rx, &Stream::OnFrame, &s); r != VORL_OK)
        return std::string("cannot set the ") + what + " frame callback: " + std::to_string(r);
    if (s32 r = api_.vorl_start_recv(s.rx); r != VORL_OK)
        return std::string("cannot start the ") + what + " receiver: " + std::to_string(r);
    if (s32 r = api_.vorl_start_send(s.tx); r != VORL_OK)
        return std::string("cannot start the ") + what + " sender: " + std::to_string(r);
    return "";
}

StreamSample Call::Sample(Stream& s) {
    StreamSample now;
    vorl_statistic_t tx{}, rx{};
    api_.vorl_get_statis(s.tx, &tx);
    api_.vorl_get_statis(s.rx, &rx);
    vorl_network_status_t net{};
    api_.vorl_get_recv_network_status(s.rx, &net);
    const vorlrelay::FlowStats relay = relay_->Stats(s.flow);
    {
        std::lock_guard<std::mutex> hold(s.lock);
        now.frames_sent = s.frames_sent;
        now.frames_delivered = s.delivered;
        now.frames_out_of_order = s.out_of_order;
        now.latency_ms = s.latency_count ? s.latency_sum / double(s.latency_count) : 0;
    }
    now.packets_sent = tx.send_packets;
    now.packets_received = rx.recv_packets;
    now.relay_drops = relay.drops();
    now.packets_relayed = relay.media.received;
    now.lost_media = relay.lost_seqs;
    now.nack_recovered = relay.resent_lost;
    now.fec_rebuilt = rx.recv_fec_pacets;
    now.requests = relay.requests();
    now.bytes_received = relay.media.bytes;
    now.target_bps = s.target_bps;
    now.jb_ms = net.jb_ms;
    return now;
}

void Call::Run(const std::function<void(int, const StreamSample&, const StreamSample&)>& each_second) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(o_.seconds);
    size_t video_next = 0, audio_next = 0;
    int second = 0;
    Clock::time_point next_line = start + std::chrono::seconds(1);
    // Frames sent once the set seconds are over only keep the stream going while the call
    // drains (a receiver learns that a frame's last packet is lost from the packets behind
    // it): they are not counted.
    // A frame is stamped with the time it was due, as a live source stamps its capture: a
    // starved sender that catches up sends several frames at once, and stamping them with
    // that instant would give them one RTP timestamp, which makes them one frame to a receiver.
    auto send = [this](Stream& s, const uint8_t* data, size_t size, bool key, Clock::time_point captured,
                       bool counted) {
        vorl_frame_t f{};
        f.media_type = s.type;
        f.data = const_cast<u8*>(data);
        f.data_size = u32(size);
        f.ext_mem = TRUE;
        f.capture_ms = Ms(captured, s.start) + 1;
        if (s.video) {
            f.param.video.key_frame = key;
            f.param.video.width = 1280;
            f.param.video.height = 720;
        } else {
            f.param.audio.pacms = 20;
        }
        const uint64_t hash = Stream::Hash(data, size);
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.sent_hash_ms[hash] = Ms(Clock::now(), s.start);
            if (counted && s.video) s.frames.Sent(hash, s.sent_hash_ms[hash]);
        }
        api_.vorl_send_frame(s.tx, &f);
        std::lock_guard<std::mutex> hold(s.lock);
        if (counted) ++s.frames_sent;
    };
    auto sample_second = [&](int n) {
        StreamSample v, a;
        for (auto [s, out] : {std::pair{video_.get(), &v}, std::pair{audio_.get(), &a}}) {
            if (!s) continue;
            StreamSample cur = Sample(*s);
            StreamSample d = cur;
            const StreamSample& p = s->prev;
            d.frames_sent = Less(cur.frames_sent, p.frames_sent);
            d.frames_delivered = Less(cur.frames_delivered, p.frames_delivered);
            d.frames_out_of_order = Less(cur.frames_out_of_order, p.frames_out_of_order);
            d.packets_sent = Less(cur.packets_sent, p.packets_sent);
            d.packets_received = Less(cur.packets_received, p.packets_received);
            d.relay_drops = Less(cur.relay_drops, p.relay_drops);
            d.lost_media = Less(cur.lost_media, p.lost_media);
            d.nack_recovered = Less(cur.nack_recovered, p.nack_recovered);
            d.fec_rebuilt = Less(cur.fec_rebuilt, p.fec_rebuilt);
            d.requests = Less(cur.requests, p.requests);
            d.bytes_received = Less(cur.bytes_received, p.bytes_received);
            s->prev = cur;
            *out = d;
        }
        if (each_second) each_second(n, v, a);
    };
    // Let what is on the way arrive after the set seconds: the relay's delay,
    // retransmissions, the jitter buffer. Video goes on meanwhile, uncounted. On a loaded
    // machine a frame can take longer than that to come through: the drain then goes on
    // until the receiver has handed out as many video frames as were counted (it hands
    // them out in order, so it is past the last counted one), for at most 10 s.
    const Clock::time_point drained =
        end + std::chrono::milliseconds(1500 + 2 * o_.delay_ms + o_.jitter_ms);
    const Clock::time_point drain_limit = std::max(drained, end + std::chrono::seconds(10));
    auto past_counted = [this] {
        if (!video_) return true;
        std::lock_guard<std::mutex> hold(video_->lock);
        return video_->delivered >= video_->frames_sent;
    };
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool counted = now < end;
        // Every set second gets its row before the drain may end the call: on a starved
        // machine one pass of this loop can outlast the whole drain, and the seconds not
        // yet sampled would otherwise be left out of the record.
        if (!counted && second < o_.seconds) {
            sample_second(++second);
            continue;
        }
        if (now >= drained && (now >= drain_limit || past_counted())) break;
        // A second's sample comes before frames that are late, so that a sender catching up
        // does not push the row past its second.
        if (counted && now >= next_line) {
            sample_second(++second);
            next_line += std::chrono::seconds(1);
            continue;
        }
        const Clock::time_point video_due = start + std::chrono::microseconds(video_next * 1000000 / 30);
        const Clock::time_point audio_due = start + std::chrono::milliseconds(audio_next * 20);
        if (video_ && now >= video_due) {
            const AccessUnit& au = clip_[video_next % clip_.size()];
            send(*video_, au.bytes.data(), au.bytes.size(), au.key, video_due, counted);
            ++video_next;
            continue;
        }
        if (audio_ && counted && now >= audio_due) {
            const auto& p = opus_[audio_next % opus_.size()];
            send(*audio_, p.data(), p.size(), false, audio_due, true);
            ++audio_next;
            continue;
        }
        Clock::time_point wake =
            counted ? std::min(next_line, end) : std::max(drained, now + std::chrono::milliseconds(10));
        if (video_ && video_due < wake) wake = video_due;
        if (audio_ && counted && audio_due < wake) wake = audio_due;
        std::this_thread::sleep_until(wake);
    }
    for (Stream* s : {video_.get(), audio_.get()}) {
        if (!s) continue;
        api_.vorl_stop_send(s->tx);
        s->total = Sample(*s);
        // Which media packets never reached B, by the second the relay saw them; packets of
        // the drain (video after the set seconds) are not counted. Audio has no drain: a
        // frame given to the library in the last moment of the call and seen by the relay
        // after it (later still on a loaded machine) counts in the last second.
        const std::vector<vorlrelay::MediaLedger::Second> by_second = relay_->SettleMedia(s->flow);
        std::lock_guard<std::mutex> hold(s->lock);
        const size_t rows = size_t(o_.seconds);
        s->residual_by_second.assign(rows + 1, 0);
        s->total.media_sent = 0;
        for (size_t sec = 0; sec < by_second.size() && (sec < rows || !s->video); ++sec) {
            const size_t row = std::min(sec, rows - 1);
            s->total.media_sent += by_second[sec].sent;
            s->total.residual += by_second[sec].unreached;
            s->residual_by_second[row + 1] += by_second[sec].unreached;
        }
        const uint64_t resent_or_lost = s->total.nack_recovered + s->total.residual;
        s->total.fec_recovered = Less(s->total.lost_media, resent_or_lost);
        // Video only: the tone's packets repeat every second.
        if (s->video) {
            s->frames.Finish();
            s->total.frames_incomplete = s->frames.incomplete();
            s->total.frames_incomplete_late = s->frames.incomplete_late();
            s->total.frames_missing = s->frames.missing();
            s->total.frames_missing_late = s->frames.missing_late();
            s->total.incomplete_at_ms = s->frames.incomplete_at_ms();
            s->total.missing_at_ms = s->frames.missing_at_ms();
            s->total.frames_delivered = s->frames.intact() + s->frames.incomplete();
        }
    }
}

std::vector<std::pair<uint16_t, bool>> Call::EndpointPorts() const {
    std::vector<std::pair<uint16_t, bool>> out;
    for (const Stream* s : {video_.get(), audio_.get()}) {
        if (!s) continue;
        out.push_back({s->rx_data, true});
        out.push_back({s->rx_fb, false});
        out.push_back({s->tx_fb, false});
    }
    return out;
}

std::vector<uint64_t> Call::ResidualBySecond(bool video) const {
    const Stream* s = video ? video_.get() : audio_.get();
    return s ? s->residual_by_second : std::vector<uint64_t>{};
}

StreamSample Call::Total(bool video) const {
    const Stream* s = video ? video_.get() : audio_.get();
    return s ? s->total : StreamSample{};
}

}  // namespace demo
