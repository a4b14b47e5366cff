// End to end on loopback: N concurrent H.264 streams of 2 Mbit/s at 30 fps, each a send
// and a receive instance of the real-time stack (default task counts), for a few seconds
// of real time, beside the same streams through GStreamer in the same run: per stream a
// sending rtpbin (rtph264pay, rtprtxsend, RTCP) and a receiving one (rtprtxreceive,
// rtpjitterbuffer with do-retransmission=true, rtph264depay, RTCP both ways). Each side
// runs in a process of its own, forked for the case, so neither pays for the other's
// threads or pools; run the program pinned (taskset -c 6,7) and both sides share those
// CPUs. The same frames go to both at the same times.
//
// Counters of BM_H264Streams: streams, cpus (the CPUs the process may run on),
// cpu_per_stream_s and gst_cpu_per_stream_s (CPU seconds per stream-second, send and
// receive together), ratio (ours / GStreamer's), cpu_busy and gst_cpu_busy (cores in use),
// frames_lost and gst_frames_lost (frames sent but not delivered within 2 s after the
// measured time; a stream's last two frames may still sit in a jitter buffer and are not
// counted), frames_late and gst_frames_late (frames of those delivered only after the
// measured time), kib_per_stream (resident
// memory added per stream while streaming), wakeups_per_s and gst_wakeups_per_s (times
// a thread of the side went to sleep, per second).
//
// Beside them, raw loops send and receive the same datagrams at the same rates over
// loopback socket pairs, with one call per datagram and with batched calls
// (sendmmsg/recvmmsg): the floor of what any stack pays for the system calls.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/source/bench_loopback.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;
constexpr int kBitrate = 2000000;
constexpr int kGop = 60;
constexpr size_t kMtuPayload = 1200;

int Seconds() {
    const char* s = getenv("E2E_BENCH_SECONDS");
    return s ? std::max(1, atoi(s)) : 8;
}

// The frames of one GOP: a key frame of 4 average frames, the rest sized so that the
// GOP averages 2 Mbit/s. Annex B, one slice each.
std::vector<std::vector<uint8_t>> Gop() {
    const size_t average = kBitrate / 8 / kFps;
    const size_t key = average * 4, delta = (average * kGop - key) / (kGop - 1);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < kGop; ++i) {
        std::vector<uint8_t> f = {0, 0, 0, 1, uint8_t(i == 0 ? 0x65 : 0x41)};
        f.resize(i == 0 ? key : delta);
        for (size_t k = 5; k < f.size(); ++k) f[k] = uint8_t((k * 7 + i) | 0x10);
        out.push_back(std::move(f));
    }
    return out;
}

long RssKib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return 0;
}

// What a side measured in its process.
struct Outcome {
    bool ok = false;
    double cpu_s = 0, seconds = 0, sleeps = 0;
    uint64_t sent = 0, lost = 0, late = 0;
    long kib = 0;
};

// Runs `side` in a child process of its own and returns what it measured; the parent
// keeps no thread, pool or library state of either side.
template <typename Side>
Outcome InChild(Side side) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(fds[0]);
        const Outcome out = side();
        ssize_t written = write(fds[1], &out, sizeof out);
        _exit(written == ssize_t(sizeof out) ? 0 : 1);
    }
    close(fds[1]);
    Outcome out;
    if (read(fds[0], &out, sizeof out) != ssize_t(sizeof out)) out.ok = false;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

// Times the process's threads have gone to sleep (voluntary context switches): each is
// one wake-up later.
double Sleeps() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nvcsw);
}

// Feeds frame f of the GOP to every stream at 30 fps from now for the configured seconds,
// waits for what is on its way, and measures the process's CPU meanwhile.
template <typename Send>
void Stream(int n, Outcome* out, Send send) {
    const auto gop = Gop();
    const int frames = Seconds() * kFps;
    const double cpu0 = benchnet::process_cpu_us(), sleeps0 = Sleeps();
    const auto start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < n; ++i) send(i, f, gop[size_t(f) % gop.size()]);
        out->sent += uint64_t(n);
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(f + 1) * 1000000 / kFps));
    }
    // What is on its way arrives (both jitter buffers hold frames back a few hundred ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    out->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out->cpu_s = (benchnet::process_cpu_us() - cpu0) / 1e6;
    out->sleeps = Sleeps() - sleeps0;
}

// Frames of a stream not delivered, beside the last two, which a jitter buffer may keep
// until a later frame shows them complete.
uint64_t Lost(int frames, uint64_t delivered) {
    const uint64_t expected = frames > 2 ? uint64_t(frames - 2) : 0;
    return delivered < expected ? expected - delivered : 0;
}

// Counts the frames of every stream not delivered by the end of the measured time, then
// those still missing 2 s later (an overloaded side falls behind before it loses frames).
template <typename Delivered>
void CountLost(int n, Outcome* out, Delivered delivered) {
    const int frames = Seconds() * kFps;
    uint64_t missing = 0;
    for (int i = 0; i < n; ++i) missing += Lost(frames, delivered(i));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (int i = 0; i < n; ++i) out->lost += Lost(frames, delivered(i));
    out->late = missing - out->lost;
}

// Builds n streams of one side into `all` (up to the first that cannot be built), feeds
// them through `send` and counts what each delivered; `out` is ok only when all were built.
template <typename T, typename Build, typename Send>
void Measure(int n, std::vector<std::unique_ptr<T>>* all, Build build, Send send, Outcome* out) {
    const long rss0 = RssKib();
    bool built = true;
    for (int i = 0; i < n && built; ++i) {
        all->push_back(std::make_unique<T>());
        built = build(all->back().get());
    }
    if (!built) return;
    Stream(n, out, send);
    out->kib = RssKib() - rss0;
    CountLost(n, out, [&](int i) { return (*all)[size_t(i)]->delivered.load(); });
    out->ok = true;
}

struct Pair {
    VORL_HANDLE tx = VORL_INVALID_HANDLE, rx = VORL_INVALID_HANDLE;
    std::atomic<uint64_t> delivered{0};
    static s32 OnFrame(vorl_frame_t*, void* ctx) {
        static_cast<Pair*>(ctx)->delivered.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

uint16_t FreePort() {
    vorl_netaddr_t a;
    const int fd = benchnet::bound_socket(&a);
    const uint16_t port = ntohs(a.addr.v4addr.sin_port);
    close(fd);
    return port;
}

bool Connect(Pair* p) {
    p->tx = vorl_create_rt_instance(VORL_MEDIA_H264, VORL_UNKNOW_MEDIA);
    p->rx = vorl_create_rt_instance(VORL_UNKNOW_MEDIA, VORL_MEDIA_H264);
    if (p->tx == VORL_INVALID_HANDLE || p->rx == VORL_INVALID_HANDLE) return false;
    vorl_bw_cfg_t bw{u32(kBitrate), u32(kBitrate * 2), u32(kBitrate * 3)};
    vorl_set_send_bandwidth(p->tx, &bw);
    vorl_set_send_nack(p->tx, TRUE);
    vorl_set_recv_nack(p->rx, TRUE);
    vorl_netaddr_t tx_data = benchnet::loopback(FreePort()), tx_fb = benchnet::loopback(FreePort());
    vorl_netaddr_t rx_data = benchnet::loopback(FreePort()), rx_fb = benchnet::loopback(FreePort());
    vorl_netaddr_t any = benchnet::loopback(0), any2 = benchnet::loopback(0), any3 = benchnet::loopback(0);
    for (vorl_netaddr_t* a : {&any, &any2, &any3}) a->addr.v4addr.sin_addr.s_addr = 0;
    bool ok = vorl_set_netparam(p->tx, SEND_DATA_CHANNEL, VORL_UDP_TRANSPORT) == VORL_OK &&
              vorl_set_entry_addr(p->tx, SEND_DATA_CHANNEL, &tx_data, &rx_data, nullptr, 1, 0) == VORL_OK &&
              vorl_set_netparam(p->tx, SEND_FB_CHANNEL, VORL_UDP_TRANSPORT) == VORL_OK &&
              vorl_set_entry_addr(p->tx, SEND_FB_CHANNEL, &tx_fb, &rx_fb, &any, 1, 1) == VORL_OK &&
              vorl_set_netparam(p->rx, RECV_DATA_CHANNEL, VORL_UDP_TRANSPORT) == VORL_OK &&
              vorl_set_entry_addr(p->rx, RECV_DATA_CHANNEL, &rx_data, nullptr, &any2, 0, 1) == VORL_OK &&
              vorl_set_netparam(p->rx, RECV_FB_CHANNEL, VORL_UDP_TRANSPORT) == VORL_OK &&
              vorl_set_entry_addr(p->rx, RECV_FB_CHANNEL, &rx_fb, &tx_fb, &any3, 1, 1) == VORL_OK &&
              vorl_set_recv_frame_cb(p->rx, &Pair::OnFrame, p) == VORL_OK && vorl_start_recv(p->rx) == VORL_OK &&
              vorl_start_send(p->tx) == VORL_OK;
    return ok;
}

// Ours: N send/receive pairs of instances.
Outcome RunOurs(int n) {
    benchnet::LogDir log_dir("vorl_e2e_bench");
    Outcome out;
    std::vector<std::unique_ptr<Pair>> pairs;
    Measure(
        n, &pairs, Connect,
        [&](int i, int f, const std::vector<uint8_t>& bytes) {
            vorl_frame_t frame{};
            frame.media_type = VORL_MEDIA_H264;
            frame.data = const_cast<u8*>(bytes.data());
            frame.data_size = u32(bytes.size());
            frame.ext_mem = TRUE;
            frame.capture_ms = u64(f) * 1000 / kFps + 1;
            frame.param.video.key_frame = f % kGop == 0;
            frame.param.video.width = 1280;
            frame.param.video.height = 720;
            vorl_send_frame(pairs[size_t(i)]->tx, &frame);
        },
        &out);
    for (auto& p : pairs) {
        if (p->rx != VORL_INVALID_HANDLE) {
            vorl_set_recv_frame_cb(p->rx, nullptr, nullptr);
            vorl_destroy_instance(p->rx);
        }
        if (p->tx != VORL_INVALID_HANDLE) vorl_destroy_instance(p->tx);
    }
    return out;
}

// ---- GStreamer: one pipeline per stream, its sender and its receiver ----

constexpr guint kPt = 96, kRtxPt = 97;

// The retransmission element of a session as rtpbin asks for it: `factory` with its map
// of the media payload type to the retransmissions' one, in a bin with the session's
// src_N and sink_N pads.
GstElement* RtxBin(const char* factory, guint session) {
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* rtx = gst_element_factory_make(factory, nullptr);
    if (!rtx) return bin;
    char key[16];
    snprintf(key, sizeof key, "%u", kPt);
    GstStructure* map = gst_structure_new("application/x-rtp-pt-map", key, G_TYPE_UINT, kRtxPt, nullptr);
    g_object_set(rtx, "payload-type-map", map, nullptr);
    gst_structure_free(map);
    gst_bin_add(GST_BIN(bin), rtx);
    for (const char* dir : {"src", "sink"}) {
        GstPad* pad = gst_element_get_static_pad(rtx, dir);
        gchar* name = g_strdup_printf("%s_%u", dir, session);
        gst_element_add_pad(bin, gst_ghost_pad_new(name, pad));
        g_free(name);
        gst_object_unref(pad);
    }
    return bin;
}

GstElement* OnAuxSender(GstElement*, guint session, gpointer) { return RtxBin("rtprtxsend", session); }
GstElement* OnAuxReceiver(GstElement*, guint session, gpointer) { return RtxBin("rtprtxreceive", session); }

GstCaps* RtpCaps(guint pt) {
    if (pt == kRtxPt) {
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate", G_TYPE_INT,
                                   90000, "encoding-name", G_TYPE_STRING, "RTX", "apt", G_TYPE_UINT, kPt, nullptr);
    }
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate", G_TYPE_INT, 90000,
                               "encoding-name", G_TYPE_STRING, "H264", "payload", G_TYPE_INT, int(kPt), nullptr);
}

GstCaps* OnPtMap(GstElement*, guint, guint pt, gpointer) { return RtpCaps(pt); }

struct GstStream {
    GstElement* pipeline = nullptr;
    GstElement* src = nullptr;
    GstElement* depay = nullptr;
    std::atomic<uint64_t> delivered{0};

    ~GstStream() {
        if (!pipeline) return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(pipeline);
    }

    static void OnFrame(GstElement*, GstBuffer*, GstPad*, gpointer self) {
        static_cast<GstStream*>(self)->delivered.fetch_add(1, std::memory_order_relaxed);
    }
    static void OnPad(GstElement*, GstPad* pad, gpointer self) {
        gchar* name = gst_pad_get_name(pad);
        if (g_str_has_prefix(name, "recv_rtp_src_")) {
            GstPad* sink = gst_element_get_static_pad(static_cast<GstStream*>(self)->depay, "sink");
            if (!gst_pad_is_linked(sink)) gst_pad_link(pad, sink);
            gst_object_unref(sink);
        }
        g_free(name);
    }
};

GstElement* Make(GstElement* pipeline, const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (e) gst_bin_add(GST_BIN(pipeline), e);
    return e;
}

GstElement* Udp(GstElement* pipeline, const char* factory, uint16_t port) {
    GstElement* e = Make(pipeline, factory);
    if (!e) return nullptr;
    if (strcmp(factory, "udpsink") == 0) {
        g_object_set(e, "host", "127.0.0.1", "port", int(port), "sync", FALSE, "async", FALSE, nullptr);
    } else {
        g_object_set(e, "address", "127.0.0.1", "port", int(port), nullptr);
    }
    return e;
}

bool LinkPads(GstElement* a, const char* a_pad, GstElement* b, const char* b_pad) {
    return gst_element_link_pads(a, a_pad, b, b_pad);
}

// appsrc ! rtph264pay ! rtpbin (rtprtxsend) ! udpsink, RTCP out and in; udpsrc ! rtpbin
// (rtprtxreceive, rtpjitterbuffer do-retransmission=true) ! rtph264depay ! fakesink,
// RTCP out and in. The pipeline is playing when this returns true.
bool Build(GstStream* s) {
    const uint16_t rx_rtp = FreePort(), rx_rtcp = FreePort(), tx_rtcp = FreePort();
    GstElement* p = s->pipeline = gst_pipeline_new(nullptr);
    GstElement* tx = Make(p, "rtpbin");
    GstElement* rx = Make(p, "rtpbin");
    if (!tx || !rx) return false;
    g_object_set(tx, "rtp-profile", 3 /* AVPF */, nullptr);
    g_object_set(rx, "rtp-profile", 3, "do-retransmission", TRUE, nullptr);
    g_signal_connect(tx, "request-aux-sender", G_CALLBACK(OnAuxSender), nullptr);
    g_signal_connect(rx, "request-aux-receiver", G_CALLBACK(OnAuxReceiver), nullptr);
    g_signal_connect(rx, "request-pt-map", G_CALLBACK(OnPtMap), nullptr);
    g_signal_connect(rx, "pad-added", G_CALLBACK(GstStream::OnPad), s);

    s->src = Make(p, "appsrc");
    GstElement* pay = Make(p, "rtph264pay");
    s->depay = Make(p, "rtph264depay");
    GstElement* sink = Make(p, "fakesink");
    GstElement* filter = Make(p, "capsfilter");
    if (!s->src || !pay || !s->depay || !sink || !filter) return false;
    gst_object_ref(s->src);
    GstCaps* h264 = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(s->src, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "caps", h264, nullptr);
    g_object_set(filter, "caps", h264, nullptr);
    gst_caps_unref(h264);
    g_object_set(pay, "mtu", 1300 + 12, "pt", kPt, nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(sink, "handoff", G_CALLBACK(GstStream::OnFrame), s);

    GstElement* rtp_out = Udp(p, "udpsink", rx_rtp);
    GstElement* rtcp_out = Udp(p, "udpsink", rx_rtcp);
    GstElement* rtcp_in = Udp(p, "udpsrc", tx_rtcp);
    GstElement* rtp_in = Udp(p, "udpsrc", rx_rtp);
    GstElement* rx_rtcp_in = Udp(p, "udpsrc", rx_rtcp);
    GstElement* rx_rtcp_out = Udp(p, "udpsink", tx_rtcp);
    if (!rtp_out || !rtcp_out || !rtcp_in || !rtp_in || !rx_rtcp_in || !rx_rtcp_out) return false;
    GstCaps* caps = RtpCaps(kPt);
    g_object_set(rtp_in, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstCaps* rtcp = gst_caps_from_string("application/x-rtcp");
    g_object_set(rtcp_in, "caps", rtcp, nullptr);
    g_object_set(rx_rtcp_in, "caps", rtcp, nullptr);
    gst_caps_unref(rtcp);

    const bool linked = gst_element_link(s->src, pay) && LinkPads(pay, "src", tx, "send_rtp_sink_0") &&
                        LinkPads(tx, "send_rtp_src_0", rtp_out, "sink") &&
                        LinkPads(tx, "send_rtcp_src_0", rtcp_out, "sink") &&
                        LinkPads(rtcp_in, "src", tx, "recv_rtcp_sink_0") &&
                        LinkPads(rtp_in, "src", rx, "recv_rtp_sink_0") &&
                        LinkPads(rx_rtcp_in, "src", rx, "recv_rtcp_sink_0") &&
                        LinkPads(rx, "send_rtcp_src_0", rx_rtcp_out, "sink") &&
                        gst_element_link_many(s->depay, filter, sink, nullptr);
    if (!linked) return false;
    if (gst_element_set_state(p, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
    return gst_element_get_state(p, nullptr, nullptr, 5 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
}

Outcome RunGStreamer(int n) {
    Outcome out;
    gst_init(nullptr, nullptr);
    std::vector<std::unique_ptr<GstStream>> streams;
    Measure(
        n, &streams, Build,
        [&](int i, int, const std::vector<uint8_t>& bytes) {
            // The frame's bytes stay where they are, as they do for ours.
            GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(bytes.data()),
                                                            bytes.size(), 0, bytes.size(), nullptr, nullptr);
            GstFlowReturn ret = GST_FLOW_OK;
            g_signal_emit_by_name(streams[size_t(i)]->src, "push-buffer", buffer, &ret);
            gst_buffer_unref(buffer);
        },
        &out);
    streams.clear();
    return out;
}

int AllowedCpus() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// E2E_BENCH_SIDE=ours or gstreamer runs that side only (to profile it); the other's
// figures are then 0.
bool RunSide(const char* side) {
    const char* only = getenv("E2E_BENCH_SIDE");
    return !only || strcmp(only, side) == 0;
}

// Both sides, each in its own process on the CPUs this one may use.
void BM_H264Streams(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        Outcome gst, ours;
        gst.ok = ours.ok = true;
        if (RunSide("gstreamer")) gst = InChild([n] { return RunGStreamer(n); });
        if (RunSide("ours")) ours = InChild([n] { return RunOurs(n); });
        if (!gst.ok || !ours.ok) {
            state.SkipWithError(gst.ok ? "cannot build our streams" : "cannot build the GStreamer streams");
            break;
        }
        state.SetIterationTime(std::max(ours.seconds, gst.seconds));
        const double per = ours.seconds > 0 ? ours.cpu_s / (double(n) * ours.seconds) : 0;
        const double gst_per = gst.seconds > 0 ? gst.cpu_s / (double(n) * gst.seconds) : 0;
        state.counters["streams"] = n;
        state.counters["cpus"] = AllowedCpus();
        state.counters["cpu_per_stream_s"] = per;
        state.counters["gst_cpu_per_stream_s"] = gst_per;
        state.counters["ratio"] = gst_per > 0 ? per / gst_per : 0;
        state.counters["cpu_busy"] = ours.seconds > 0 ? ours.cpu_s / ours.seconds : 0;
        state.counters["gst_cpu_busy"] = gst.seconds > 0 ? gst.cpu_s / gst.seconds : 0;
        state.counters["frames_lost"] = double(ours.lost);
        state.counters["gst_frames_lost"] = double(gst.lost);
        state.counters["frames_late"] = double(ours.late);
        state.counters["gst_frames_late"] = double(gst.late);
        state.counters["kib_per_stream"] = double(ours.kib) / n;
        state.counters["wakeups_per_s"] = ours.seconds > 0 ? ours.sleeps / ours.seconds : 0;
        state.counters["gst_wakeups_per_s"] = gst.seconds > 0 ? gst.sleeps / gst.seconds : 0;
    }
}

// The raw loops: the same datagrams (each frame cut into 1200-byte payloads) at the same
// rates over N socket pairs, read back by one thread in epoll.
void RawLoop(benchmark::State& state, bool batched) {
    const int n = int(state.range(0));
    const auto gop = Gop();
    struct Sock {
        int tx, rx;
        sockaddr_in to;
    };
    std::vector<Sock> socks;
    const int ep = epoll_create1(0);
    for (int i = 0; i < n; ++i) {
        vorl_netaddr_t a, b;
        Sock s{benchnet::bound_socket(&a), benchnet::bound_socket(&b), b.addr.v4addr};
        const int size = 1 << 20;
        setsockopt(s.rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = s.rx;
        epoll_ctl(ep, EPOLL_CTL_ADD, s.rx, &ev);
        socks.push_back(s);
    }
    const int seconds = Seconds();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    uint64_t sent = 0;
    for (auto _ : state) {
        const double cpu0 = benchnet::process_cpu_us();
        const auto start = Clock::now();
        std::thread reader([&] {
            std::vector<uint8_t> buf(64 * 1500);
            mmsghdr msgs[64];
            iovec iov[64];
            epoll_event evs[64];
            while (!stop.load(std::memory_order_relaxed)) {
                const int k = epoll_wait(ep, evs, 64, 20);
                for (int e = 0; e < k; ++e) {
                    for (;;) {
                        if (batched) {
                            for (int m = 0; m < 64; ++m) {
                                iov[m] = {buf.data() + m * 1500, 1500};
                                msgs[m] = {};
                                msgs[m].msg_hdr.msg_iov = &iov[m];
                                msgs[m].msg_hdr.msg_iovlen = 1;
                            }
                            const int got = recvmmsg(evs[e].data.fd, msgs, 64, MSG_DONTWAIT, nullptr);
                            if (got <= 0) break;
                            received += uint64_t(got);
                        } else {
                            if (recv(evs[e].data.fd, buf.data(), 1500, MSG_DONTWAIT) <= 0) break;
                            ++received;
                        }
                    }
                }
            }
        });
        const int frames = seconds * kFps;
        std::vector<uint8_t> datagram(12 + kMtuPayload);
        for (int f = 0; f < frames; ++f) {
            const auto& bytes = gop[size_t(f) % gop.size()];
            const size_t count = (bytes.size() + kMtuPayload - 1) / kMtuPayload;
            for (Sock& s : socks) {
                if (batched) {
                    mmsghdr msgs[64];
                    iovec iov[64];
                    size_t m = 0;
                    for (; m < count && m < 64; ++m) {
                        const size_t off = m * kMtuPayload, len = std::min(kMtuPayload, bytes.size() - off);
                        iov[m] = {const_cast<uint8_t*>(bytes.data() + off), len};
                        msgs[m] = {};
                        msgs[m].msg_hdr.msg_name = &s.to;
                        msgs[m].msg_hdr.msg_namelen = sizeof s.to;
                        msgs[m].msg_hdr.msg_iov = &iov[m];
                        msgs[m].msg_hdr.msg_iovlen = 1;
                    }
                    sendmmsg(s.tx, msgs, unsigned(m), 0);
                    sent += m;
                } else {
                    for (size_t m = 0; m < count; ++m) {
                        const size_t off = m * kMtuPayload, len = std::min(kMtuPayload, bytes.size() - off);
                        memcpy(datagram.data() + 12, bytes.data() + off, len);
                        sendto(s.tx, datagram.data(), 12 + len, 0, reinterpret_cast<sockaddr*>(&s.to), sizeof s.to);
                        ++sent;
                    }
                }
            }
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(f + 1) * 1000000 / kFps));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
        reader.join();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu_s = (benchnet::process_cpu_us() - cpu0) / 1e6;
        state.SetIterationTime(elapsed);
        const double per = cpu_s / (double(n) * elapsed);
        state.counters["streams"] = n;
        state.counters["cpu_per_stream_s"] = per;
        state.counters["streams_per_core"] = per > 0 ? 1.0 / per : 0;
        state.counters["cpu_busy"] = cpu_s / elapsed;
        state.counters["datagrams_lost"] = double(sent - std::min<uint64_t>(sent, received));
    }
    for (Sock& s : socks) {
        close(s.tx);
        close(s.rx);
    }
    close(ep);
}

void BM_RawLoopPlain(benchmark::State& state) { RawLoop(state, false); }
void BM_RawLoopBatched(benchmark::State& state) { RawLoop(state, true); }

void Streams(benchmark::internal::Benchmark* b) {
    for (int n : {10, 50, 100, 256}) b->Arg(n);
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK(BM_H264Streams)->Apply(Streams);
BENCHMARK(BM_RawLoopPlain)->Apply(Streams);
BENCHMARK(BM_RawLoopBatched)->Apply(Streams);

}  // namespace

BENCHMARK_MAIN();
