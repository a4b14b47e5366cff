/*
 * Helpers for the binding's tests. It builds legacy addresses and converts them to the core's
 * address form, finds a pair of loopback ports, overrides the clock, saves and restores the log
 * switches, records frames in a pre-frame hook, and gives the fixture's setup and teardown. The
 * core calls plain function pointers, so FakeClock and FrameTap find their instances through
 * file-level globals. FakeClock keeps a single pointer, while FrameTap keeps a locked list that is
 * searched by handle. Each object restores what its constructor changed when it is destroyed.
 */
#include "tests/binding/ombrix_compatible/zav_test_env.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_entry.h"
#include "source/hook/vorl_hook.h"
#include "source/hook/vorl_hook_state.h"
#include "tests/binding/ombrix_compatible/zav_stream_builder.h"
#include "tests/source/core/core_test_env.h"

namespace zavtest {

// The address is zero-initialised, so every field other than family, port and address stays zero.
// An ip that inet_pton cannot parse leaves the address all zero.
THuxNetAddr V4(uint16_t port, const char* ip) {
    THuxNetAddr a{};
    a.v4addr.sin_family = AF_INET;
    a.v4addr.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.v4addr.sin_addr);
    return a;
}

THuxNetAddr V6(uint16_t port, const char* ip) {
    THuxNetAddr a{};
    a.v6addr.sin6_family = AF_INET6;
    a.v6addr.sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &a.v6addr.sin6_addr);
    return a;
}

TVorlNetParam NetParam(THuxNetAddr local_rtp, THuxNetAddr local_rtcp, std::vector<TNetSession> remotes,
                       int remote_num) {
    TVorlNetParam p{};
    p.m_tLocalNet.tRTPAddr = local_rtp;
    p.m_tLocalNet.tRTCPAddr = local_rtcp;
    // Copies at most ZAV_MAX_REMOTE_NUM remotes; any beyond that are left out.
    for (size_t i = 0; i < remotes.size() && i < ZAV_MAX_REMOTE_NUM; ++i) p.m_tRemoteNet[i] = remotes[i];
    // A negative remote_num, such as the default -1, counts the given remotes, so two remotes give
    // 2. A non-negative value is stored as given, even when it differs from the number copied, and
    // it is truncated to u8.
    p.m_byRemoteNum = static_cast<u8>(remote_num >= 0 ? remote_num : static_cast<int>(remotes.size()));
    return p;
}

vorl_netaddr_t Core(const THuxNetAddr& a) {
    vorl_netaddr_t out{};
    // sin_family sits at the start of both sockaddr_in and sockaddr_in6, so reading it through
    // v4addr works for either family. Any family other than AF_INET6 is taken as IPv4.
    bool v6 = a.v4addr.sin_family == AF_INET6;
    out.type = v6 ? VORL_IPV6_ADDR : VORL_IPV4_ADDR;
    // addr_len is 16 for IPv4 and 28 for IPv6. It bounds both this copy and the comparison in
    // SameAddr.
    out.addr_len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    memcpy(out.addr.raw_addr, a.raw_addr, out.addr_len);
    return out;
}

bool SameAddr(const vorl_netaddr_t& a, const vorl_netaddr_t& b) {
    // The lengths are compared before memcmp runs, so only equal spans are compared. Bytes past
    // addr_len are ignored.
    return a.type == b.type && a.addr_len == b.addr_len && memcmp(a.addr.raw_addr, b.addr.raw_addr, a.addr_len) == 0;
}

// Takes a port from testsupport::FreePort, then checks port+1 by binding a UDP socket on loopback
// and closing it at once. It makes up to 50 attempts.
uint16_t FreePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t port = testsupport::FreePort(AF_INET, SOCK_DGRAM, true);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port + 1);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        close(fd);
        if (free) return port;
    }
    // ADD_FAILURE does not stop the test, so the caller goes on with port 0.
    ADD_FAILURE() << "no free port pair";
    return 0;
}

namespace {
// The live clock that Read consults. Read is installed as a plain function, so this is its only
// way to reach an instance. A second live clock takes over, and the first clock's destructor then
// clears the pointer.
std::atomic<FakeClock*> g_clock{nullptr};
}

// Saves the current clock function, then publishes this before installing Read, so any call to
// Read finds a clock.
FakeClock::FakeClock(u64 start_us) : saved_(vorl_current_ts_us), now_(start_us) {
    g_clock.store(this);
    vorl_current_ts_us = &FakeClock::Read;
}

// Restores the function before clearing the pointer, the reverse of construction, so nothing
// reaches Read while the pointer is null.
FakeClock::~FakeClock() {
    vorl_current_ts_us = saved_;
    g_clock.store(nullptr);
}

u64 FakeClock::Read() {
    FakeClock* c = g_clock.load();
    // Returns the current time, then adds step. With now at 5000000000 and step at 3000, reads
    // give 5000000000, then 5000003000. With the default step of 0, time moves only through Set or
    // Advance.
    return c->now_.fetch_add(c->step_.load());
}

// Saves both switches, then turns on log_to_hux with the default control, so the binding's
// levelled lines reach the console that console_ captures.
LogCapture::LogCapture() : saved_hux_(log_to_hux), saved_control_(vorl_log_control) {
    log_to_hux = TRUE;
    vorl_log_control = VORL_LOG_CONTROL_DEFAULT;
}

LogCapture::~LogCapture() {
    log_to_hux = saved_hux_;
    vorl_log_control = saved_control_;
}

// Splits the captured text at each '\n' and keeps every line that contains what. A trailing
// newline adds no extra line, and an empty what matches every line.
std::vector<std::string> LogCapture::Lines(const std::string& what) const {
    std::vector<std::string> out;
    std::string all = text();
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        if (line.find(what) != std::string::npos) out.push_back(line);
        pos = end + 1;
    }
    return out;
}

namespace {
// Every live tap, guarded by g_taps_lock. The static Hook uses it to find the tap whose handle
// matches the entry.
std::mutex g_taps_lock;
std::vector<FrameTap*> g_taps;
}  // namespace

// The tap joins the list before the hook is registered, so a frame that arrives right after
// registration finds it. The expectation fails if the handle has no entry or if registration does
// not return 1.
FrameTap::FrameTap(VORL_HANDLE handle, bool drop) : handle_(handle), drop_(drop) {
    {
        std::lock_guard<std::mutex> guard(g_taps_lock);
        g_taps.push_back(this);
    }
    coretest::EntryRef entry(handle);
    hook_ext* ext = hook_ext_new(HK_PREFRAME);
    EXPECT_TRUE(entry.get() && hook_register_func(entry.get(), &FrameTap::Hook, ext) == 1);
}

FrameTap::~FrameTap() {
    coretest::EntryRef entry(handle_);
    // The hook is unregistered before the tap leaves the list. Erasing takes g_taps_lock, so a
    // running Hook cannot see the tap while it is being removed.
    if (entry.get()) hook_unregister(entry.get(), HK_PREFRAME);
    std::lock_guard<std::mutex> guard(g_taps_lock);
    std::erase(g_taps, this);
}

std::vector<SeenFrame> FrameTap::frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
}

// Runs for each frame before the media stage and holds g_taps_lock while it copies. Only the first
// tap with the entry's handle records the frame, and its drop_ chooses VORL_HK_DROP or VORL_OK.
// Frames from handles without a tap pass with VORL_OK.
s32 FrameTap::Hook(vorl_entry_t* entry, void* item, hook_ext*) {
    auto* f = static_cast<vorl_frame_t*>(item);
    std::lock_guard<std::mutex> guard(g_taps_lock);
    for (FrameTap* tap : g_taps) {
        if (tap->handle_ != entry->handle) continue;
        // payload copies the bytes at hook time, whereas data keeps only the frame's pointer.
        SeenFrame seen{f->media_type, f->source_id, f->frame_id, f->data_size, f->ext_mem, f->data,
                       f->param.video, f->param.audio,
                       std::string(reinterpret_cast<const char*>(f->data), f->data_size)};
        std::lock_guard<std::mutex> frames_guard(tap->lock_);
        tap->frames_.push_back(seen);
        return tap->drop_ ? VORL_HK_DROP : VORL_OK;
    }
    return VORL_OK;
}

// Starts the library and clears both scripts before each test, then saves trace_error and the wrap
// latency, which tests may change.
void BindingTest::SetUp() {
    coretest::StartLibrary();
    coretest::MediaScript().Reset();
    coretest::PacketizerScript().Reset();
    saved_trace_error_ = trace_error;
    saved_latency_ = vorl_calc_wrap_latency.load();
}

// Besides restoring the saved switches, this resets the watch and both scripts, so settings from
// one case do not carry into the next.
void BindingTest::TearDown() {
    trace_error = saved_trace_error_;
    vorl_calc_wrap_latency.store(saved_latency_);
    vorl_watch_reset();
    coretest::MediaScript().Reset();
    coretest::PacketizerScript().Reset();
}

// The header points into bytes without copying them, so bytes must outlive every use of the
// header.
FRAMEHDR Frame(u8 type, std::string& bytes) {
    FRAMEHDR f{};
    f.m_byMediaType = type;
    f.m_pData = reinterpret_cast<u8*>(bytes.data());
    f.m_dwDataSize = static_cast<u32>(bytes.size());
    return f;
}

// capture_ms comes from vorl_current_ts_us, so it follows a live FakeClock, and this read also
// advances that clock by its step.
vorl_frame_t CoreFrame(u32 type, std::string& bytes) {
    vorl_frame_t f{};
    f.media_type = type;
    f.data = reinterpret_cast<u8*>(bytes.data());
    f.data_size = static_cast<u32>(bytes.size());
    f.ext_mem = TRUE;
    f.capture_ms = vorl_current_ts_us() / 1000;
    return f;
}

// Frame i is a key frame when i is a multiple of 10, so frames 0, 10 and 20 are keys. A failed
// ASSERT_EQ returns from this function only, leaving sent with just the frames already sent.
void SendH264Frames(CZavMediaSndImpl* camera, u32 count, std::vector<std::string>* sent) {
    for (u32 i = 0; i < count; ++i) {
        const bool key = i % 10 == 0;
        std::string h264 = PatternedH264Frame(key, i, 3000, 900, 7, 0x10);
        FRAMEHDR f = Frame(VORL_MEDIA_H264, h264);
        f.m_tVideoParam.m_bKeyFrame = key;
        f.m_tVideoParam.m_wVideoWidth = 640;
        f.m_tVideoParam.m_wVideoHeight = 360;
        ASSERT_EQ(camera->Send(&f), 0);
        sent->push_back(h264);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Reads the four bytes in host order. Any other length gives 0.
u32 SsrcOf(const std::string& bytes) {
    u32 v = 0;
    if (bytes.size() == 4) memcpy(&v, bytes.data(), 4);
    return v;
}

}  // namespace zavtest
