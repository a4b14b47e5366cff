/*
 * A loopback TCP server that plays an MCU for tests, driven by its own thread. Start binds a
 * 127.x.x.x address and starts Loop, which polls the listening socket, an eventfd wake-up and
 * every connection. OnReadable reassembles node frames and hands them to HandleFrame, which
 * answers link checks and records each data frame as an McuPost. HandleRequest then answers logins
 * from the user table and queues fixture replies in pending_, which Loop sends when they fall due.
 * Test-thread calls such as Notify, Send, SetFixture, Posts and Drop share this state with the
 * loop under lock_, and Wake interrupts poll so their effect is seen at once. Stop, also run by
 * the destructor, joins the thread before closing the sockets.
 */
#include "tests/support/test_mcu.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The node frame, written here independently of the platform's own code.
constexpr size_t kFrameHeader = 20;
// Largest content a frame may carry: OnReadable closes a connection that announces more, and
// MakeMcuMessage cuts bodies so that header plus body fit.
constexpr size_t kMaxContent = 28672;
// Frame types in byte 16: data, link check and link-check answer; any higher value is malformed.
constexpr uint8_t kData = 0, kCheck = 1, kAnswer = 2;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
void wr16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void wr32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Text ends at the first zero byte or after `size` bytes, whichever comes first.
std::string text_field(const uint8_t* p, size_t size) {
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A 77-byte login half: 4-byte IP copied unchanged, type, u16 port, 32-byte user, 32-byte
// password, u32 tick at 71 and u16 version at 75.
McuLogin::Half decode_half(const uint8_t* p, uint8_t scramble) {
    McuLogin::Half h;
    memcpy(&h.local_ip, p, 4);
    h.type = p[4];
    h.local_port = be16(p + 5);
    h.user = text_field(p + 7, 32);
    uint8_t password[32];
    memcpy(password, p + 39, 32);
    // The bytes before the first zero were scrambled; the zero padding after them was not.
    std::string clear;
    for (size_t i = 0; i < 31 && password[i] != 0; ++i) clear.push_back(static_cast<char>(password[i] ^ scramble));
    h.password = clear;
    h.first_tick = be32(p + 71);
    h.version = be16(p + 75);
    return h;
}

}  // namespace

// One accepted socket. `number` comes from next_connection_ and serves as the instance byte and
// the low 16 bits of the source id; `buffer` holds bytes of a frame not yet complete; `next_check`
// is when the loop sends its next link check.
struct TestMcu::Connection {
    int number = 0;
    int fd = -1;
    uint32_t client_id = 0;  // source id of the client's last request
    bool logged_in = false;
    std::vector<uint8_t> buffer;
    Clock::time_point next_check{};
};

// The accessors read the MCU header at the start of the content (serial 0, instance 4, conference
// id 10, event 26, timeout 28, error 30, body length 32) and give zero or empty when the content
// has no full header.
uint16_t McuPost::Serial() const { return HasHeader() ? be16(content.data()) : 0; }
uint8_t McuPost::InstanceByte() const { return HasHeader() ? content[4] : 0; }
McuConfId McuPost::ConfId() const {
    McuConfId id{};
    if (HasHeader()) memcpy(id.data(), content.data() + 10, id.size());
    return id;
}
uint16_t McuPost::HeaderEvent() const { return HasHeader() ? be16(content.data() + 26) : 0; }
uint16_t McuPost::TimeOut() const { return HasHeader() ? be16(content.data() + 28) : 0; }
uint16_t McuPost::Error() const { return HasHeader() ? be16(content.data() + 30) : 0; }
uint16_t McuPost::BodyLength() const { return HasHeader() ? be16(content.data() + 32) : 0; }
// The body is everything after the header, whatever the body-length field says.
std::vector<uint8_t> McuPost::Body() const {
    if (!HasHeader()) return {};
    return std::vector<uint8_t>(content.begin() + kMcuHeaderSize, content.end());
}

// The override is read as hex, so "5a" gives 0x5A; an unset or empty variable, non-hex or trailing
// characters, or a value above 0xFF fall back to 0xA5.
uint8_t McuScrambleByte() {
    const char* text = getenv("PELMO_PWD_SCRAMBLE");
    if (text == nullptr || *text == '\0') return 0xA5;
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 16);
    if (end == text || *end != '\0' || v > 0xFF) return 0xA5;
    return static_cast<uint8_t>(v);
}

// The login record holds two halves at body offsets 0 and 78 with a flag byte at 77 between them;
// returns false, leaving `out` untouched, when the content is shorter than header plus record.
bool DecodeMcuLogin(const McuPost& post, McuLogin* out) {
    if (post.content.size() < kMcuHeaderSize + kMcuLoginRecordSize) return false;
    const uint8_t* body = post.content.data() + kMcuHeaderSize;
    uint8_t scramble = McuScrambleByte();
    out->first = decode_half(body, scramble);
    out->flag = body[77];
    out->second = decode_half(body + 78, scramble);
    return true;
}

// The header bytes not set here, the timeout among them, stay zero; the length field carries the
// body length after cutting.
std::vector<uint8_t> MakeMcuMessage(uint16_t serial, uint8_t instance, uint16_t event, uint16_t error,
                                    const McuConfId& conf_id, const std::vector<uint8_t>& body) {
    size_t body_len = std::min(body.size(), kMaxContent - kMcuHeaderSize);
    std::vector<uint8_t> m(kMcuHeaderSize + body_len, 0);
    wr16(m.data(), serial);
    m[4] = instance;
    memcpy(m.data() + 10, conf_id.data(), conf_id.size());
    wr16(m.data() + 26, event);
    wr16(m.data() + 30, error);
    wr16(m.data() + 32, static_cast<uint16_t>(body_len));
    if (body_len > 0) memcpy(m.data() + kMcuHeaderSize, body.data(), body_len);
    return m;
}

// A 154-byte body with bytes 145 and 153 set to 1 and the rest zero.
std::vector<uint8_t> DefaultMcuLoginAckBody() {
    std::vector<uint8_t> body(154, 0);
    body[145] = 1;
    body[153] = 1;
    return body;
}

TestMcu::TestMcu() = default;

TestMcu::~TestMcu() { Stop(); }

bool TestMcu::Start(const Options& options) {
    if (thread_.joinable()) return false;
    options_ = options;
    fixtures_.clear();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &addr.sin_addr) != 1 ||
        (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
        close(fd);
        return false;  // loopback only
    }
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return false;
    }
    listen_fd_ = fd;
    // The eventfd lets other threads interrupt the loop's poll; it is non-blocking so the loop's
    // read never stalls.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    address_ = options.address;
    port_ = ntohs(addr.sin_port);
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

// Tries up to 200 random 127.a.b.c addresses with each octet in 1..254, so servers that share a
// port rarely collide; false when every attempt fails.
bool TestMcu::StartOnFreeAddress(Options options) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> octet(1, 254);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int a = octet(random), b = octet(random), c = octet(random);
        if (a == 0 && b == 0 && c == 1) continue;
        options.address = "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
        if (Start(options)) return true;
    }
    return false;
}

// stop_ plus Wake makes poll return and the loop end; once joined, the sockets are closed under
// the lock and queued replies are dropped.
void TestMcu::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    Wake();
    thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& c : connections_) CloseLocked(*c);
    connections_.clear();
    pending_.clear();
    close(listen_fd_);
    close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
}

// The address in network byte order, as tests compare it with raw IPv4 fields.
uint32_t TestMcu::address_net() const {
    in_addr a{};
    inet_pton(AF_INET, address_.c_str(), &a);
    return a.s_addr;
}

// Replaces the reply list for that request event. Replies are copied into pending_ when a request
// arrives, so a later change leaves queued ones alone.
void TestMcu::SetFixture(uint16_t request_event, std::vector<McuReply> replies) {
    std::lock_guard<std::mutex> guard(lock_);
    fixtures_[request_event] = std::move(replies);
}

void TestMcu::ClearFixture(uint16_t request_event) {
    std::lock_guard<std::mutex> guard(lock_);
    fixtures_.erase(request_event);
}

void TestMcu::SetLoginAckBody(std::vector<uint8_t> body) {
    std::lock_guard<std::mutex> guard(lock_);
    options_.login_ack_body = std::move(body);
}

void TestMcu::SetUsers(std::map<std::string, std::string> users) {
    std::lock_guard<std::mutex> guard(lock_);
    options_.users = std::move(users);
}

void TestMcu::SetLoginNackError(uint16_t error) {
    std::lock_guard<std::mutex> guard(lock_);
    options_.login_nack_error = error;
}

// Stops all replies, logins included, while link checks stay on.
void TestMcu::SetNoReply(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    no_reply_ = on;
}

// Silent also stops link checks and their answers, and drops replies already queued.
void TestMcu::SetSilent(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    silent_ = on;
    if (on) pending_.clear();
}

void TestMcu::SetAnswerLinkChecks(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    options_.answer_link_checks = on;
}

// 20-byte node header: u32 total length, u32 destination, u32 source, u16 event, u16 content
// length, type byte at 16, the rest zero.
std::vector<uint8_t> TestMcu::Frame(uint32_t dst, uint32_t src, uint16_t event, const std::vector<uint8_t>& content,
                                    uint8_t type) const {
    std::vector<uint8_t> f(kFrameHeader + content.size(), 0);
    wr32(f.data(), static_cast<uint32_t>(f.size()));
    wr32(f.data() + 4, dst);
    wr32(f.data() + 8, src);
    wr16(f.data() + 12, event);
    wr16(f.data() + 14, static_cast<uint16_t>(content.size()));
    f[16] = type;
    if (!content.empty()) memcpy(f.data() + kFrameHeader, content.data(), content.size());
    return f;
}

// Called with the lock held, so a slow client holds up the loop. A full socket buffer waits in 10
// ms polls; the send gives up after 5 seconds, on any other error, or when the socket is closed.
bool TestMcu::SendLocked(Connection& c, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size() && c.fd >= 0) {
        ssize_t n = send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (Clock::now() >= deadline) return false;
        pollfd p{c.fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    return done == bytes.size();
}

// Only open connections are found; closed records stay until the loop removes them.
TestMcu::Connection* TestMcu::FindLocked(int connection) {
    for (auto& c : connections_) {
        if (c->number == connection && c->fd >= 0) return c.get();
    }
    return nullptr;
}

// Marking fd as -1 is what the loop's pruning and every lookup test for.
void TestMcu::CloseLocked(Connection& c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
}

// Connection 0 sends to every logged-in connection; any other number sends to that connection
// whether logged in or not. The destination is the client's last source id, zero before it has
// posted; returns how many sends completed.
int TestMcu::Notify(uint16_t event, const std::vector<uint8_t>& body, const McuConfId& conf_id, int connection,
                    uint16_t error) {
    std::lock_guard<std::mutex> guard(lock_);
    int sent = 0;
    for (auto& c : connections_) {
        if (c->fd < 0 || (connection != 0 && c->number != connection) || (connection == 0 && !c->logged_in)) continue;
        auto message = MakeMcuMessage(0, static_cast<uint8_t>(c->number), event, error, conf_id, body);
        uint32_t src = (uint32_t{options_.app_id} << 16) | static_cast<uint32_t>(c->number);
        if (SendLocked(*c, Frame(c->client_id, src, event, message, kData))) ++sent;
    }
    return sent;
}

// Like Notify, but header fields come from the message; kConnectionByte is replaced by each
// connection's number, and bytes 34, 35, 8 and 36 are written over the built message.
int TestMcu::Send(const McuMessage& m, int connection) {
    std::lock_guard<std::mutex> guard(lock_);
    int sent = 0;
    for (auto& c : connections_) {
        if (c->fd < 0 || (connection != 0 && c->number != connection) || (connection == 0 && !c->logged_in)) continue;
        const uint8_t instance =
            static_cast<uint8_t>(m.instance == McuMessage::kConnectionByte ? c->number : m.instance);
        auto message = MakeMcuMessage(m.serial, instance, m.event, m.error, m.conf_id, m.body);
        message[34] = m.packets;
        message[35] = m.index;
        message[8] = m.channel;
        message[36] = m.eqp;
        uint32_t src = (uint32_t{options_.app_id} << 16) | static_cast<uint32_t>(c->number);
        if (SendLocked(*c, Frame(c->client_id, src, m.event, message, kData))) ++sent;
    }
    return sent;
}

// A copy, so callers can inspect it without holding the lock.
std::vector<McuPost> TestMcu::Posts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return posts_;
}

size_t TestMcu::CountPosts(uint16_t header_event) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(std::count_if(posts_.begin(), posts_.end(), [&](const McuPost& p) {
        return p.HeaderEvent() == header_event;
    }));
}

// The predicate runs first on posts already recorded, so an earlier match returns true at once;
// HandleFrame notifies after each new post.
bool TestMcu::WaitForPost(const std::function<bool(const McuPost&)>& match, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(lock_);
    return posted_.wait_for(guard, limit, [&] { return std::any_of(posts_.begin(), posts_.end(), match); });
}

void TestMcu::ClearPosts() {
    std::lock_guard<std::mutex> guard(lock_);
    posts_.clear();
}

int TestMcu::OpenConnections() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const std::unique_ptr<Connection>& c) { return c->fd >= 0; }));
}

int TestMcu::LoggedIn() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const std::unique_ptr<Connection>& c) { return c->fd >= 0 && c->logged_in; }));
}

// No signal announces new connections, so this polls the count every millisecond until the
// deadline.
bool TestMcu::WaitForConnections(int count, std::chrono::milliseconds limit) const {
    auto deadline = Clock::now() + limit;
    while (OpenConnections() < count) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Starts from a valid 28-byte frame and breaks one rule that OnReadable checks: a length 4 bytes
// over what is sent, type 3, or a length of 8, shorter than the header.
bool TestMcu::SendBadFrame(int connection, BadFrame kind) {
    std::vector<uint8_t> f = Frame(0, 0, 1, std::vector<uint8_t>(8, 0), kData);
    switch (kind) {
        case BadFrame::kLengthMismatch: wr32(f.data(), static_cast<uint32_t>(f.size() + 4)); break;
        case BadFrame::kOversize:
            // Lengths agree, but the content is one byte over the limit.
            wr32(f.data(), static_cast<uint32_t>(kFrameHeader + kMaxContent + 1));
            wr16(f.data() + 14, static_cast<uint16_t>(kMaxContent + 1));
            break;
        case BadFrame::kBadType: f[16] = 3; break;
        case BadFrame::kShortLength: wr32(f.data(), 8); break;
    }
    std::lock_guard<std::mutex> guard(lock_);
    Connection* c = FindLocked(connection);
    return c != nullptr && SendLocked(*c, f);
}

// The content holds at most one byte less than an MCU header, so the receiver gets a frame without
// a full header.
bool TestMcu::SendShort(int connection, uint16_t event, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    Connection* c = FindLocked(connection);
    if (c == nullptr) return false;
    uint32_t src = (uint32_t{options_.app_id} << 16) | static_cast<uint32_t>(c->number);
    return SendLocked(*c, Frame(c->client_id, src, event, std::vector<uint8_t>(std::min(length, kMcuHeaderSize - 1), 0), kData));
}

// All copies go out in one buffer, so they arrive back to back; each body is filled with 0x5A.
bool TestMcu::Flood(int connection, uint16_t event, int count, size_t body_length) {
    std::lock_guard<std::mutex> guard(lock_);
    Connection* c = FindLocked(connection);
    if (c == nullptr) return false;
    uint32_t src = (uint32_t{options_.app_id} << 16) | static_cast<uint32_t>(c->number);
    auto message = MakeMcuMessage(0, static_cast<uint8_t>(c->number), event, 0, McuConfId{},
                                  std::vector<uint8_t>(body_length, 0x5A));
    std::vector<uint8_t> burst;
    auto one = Frame(c->client_id, src, event, message, kData);
    for (int i = 0; i < count; ++i) burst.insert(burst.end(), one.begin(), one.end());
    return SendLocked(*c, burst);
}

// Connection 0 closes every connection; records are removed on the loop's next pass.
void TestMcu::Drop(int connection) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& c : connections_) {
        if (connection == 0 || c->number == connection) CloseLocked(*c);
    }
}

// Adds to the eventfd counter; the loop reads it back to zero after poll wakes.
void TestMcu::Wake() {
    uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

// Each pass does its bookkeeping under the lock, then polls without it so test-thread calls are
// not blocked while waiting.
void TestMcu::Loop() {
    std::vector<pollfd> fds;
    std::vector<int> numbers;
    while (!stop_) {
        int timeout = 100;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto now = Clock::now();
            // Due replies, in order.
            std::stable_sort(pending_.begin(), pending_.end(),
                             [](const Pending& a, const Pending& b) { return a.due < b.due; });
            while (!pending_.empty() && pending_.front().due <= now) {
                if (Connection* c = FindLocked(pending_.front().connection)) SendLocked(*c, pending_.front().frame);
                pending_.erase(pending_.begin());
            }
            if (!pending_.empty()) {
                auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(pending_.front().due - now).count();
                // Poll no longer than until the next reply is due, between 1 and 100 ms.
                timeout = static_cast<int>(std::clamp<long long>(wait, 1, 100));
            }
            // Own link checks.
            if (options_.link_check_period_ms != 0 && !silent_) {
                for (auto& c : connections_) {
                    if (c->fd < 0 || now < c->next_check) continue;
                    SendLocked(*c, Frame(0, 0, 0, {}, kCheck));
                    c->next_check = now + std::chrono::milliseconds(options_.link_check_period_ms);
                }
                timeout = std::min<int>(timeout, static_cast<int>(options_.link_check_period_ms));
            }
            connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                              [](const std::unique_ptr<Connection>& c) { return c->fd < 0; }),
                               connections_.end());
            fds.assign({{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}});
            // `numbers` runs parallel to fds, with zeros for the listen and wake slots;
            // connections are looked up again by number because the list may change between
            // passes.
            numbers.assign({0, 0});
            for (auto& c : connections_) {
                fds.push_back({c->fd, POLLIN, 0});
                numbers.push_back(c->number);
            }
        }
        int rc = poll(fds.data(), fds.size(), timeout);
        // On timeout or error the loop goes round again, which also sends any replies now due.
        if (rc <= 0) continue;
        if (fds[1].revents) {
            uint64_t value;
            (void)!read(wake_fd_, &value, sizeof value);
        }
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                std::lock_guard<std::mutex> guard(lock_);
                c->number = next_connection_++;
                // The first link check falls one period after accept.
                c->next_check = Clock::now() + std::chrono::milliseconds(options_.link_check_period_ms);
                connections_.push_back(std::move(c));
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            std::lock_guard<std::mutex> guard(lock_);
            if (Connection* c = FindLocked(numbers[i])) OnReadable(*c);
        }
    }
}

// Caller holds the lock.
void TestMcu::OnReadable(Connection& c) {
    // Reads what is there without blocking; EAGAIN and EINTR leave the connection alone, while end
    // of stream or any other error closes it.
    uint8_t chunk[65536];
    ssize_t n = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        CloseLocked(c);
        return;
    }
    c.buffer.insert(c.buffer.end(), chunk, chunk + n);
    size_t used = 0;
    // Each frame is checked from its header alone, before its content has arrived, so a bad length
    // closes at once; content of 34 bytes requires a frame length of 54.
    while (c.buffer.size() - used >= kFrameHeader) {
        const uint8_t* f = c.buffer.data() + used;
        uint32_t frame_len = be32(f);
        uint16_t content_len = be16(f + 14);
        if (content_len > kMaxContent || frame_len != kFrameHeader + content_len || f[16] > kAnswer) {
            CloseLocked(c);  // a malformed frame ends the connection, as on the client side
            return;
        }
        if (c.buffer.size() - used < frame_len) break;
        if (!HandleFrame(c, f, frame_len)) {
            CloseLocked(c);
            return;
        }
        used += frame_len;
    }
    // Consumed frames are removed; a partial frame stays for the next read.
    c.buffer.erase(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(used));
}

// Data frames are always recorded, even when silent or with replies off, and the client's source
// id is kept for later notifications; only frames whose destination carries options_.app_id in its
// high 16 bits are treated as requests.
bool TestMcu::HandleFrame(Connection& c, const uint8_t* f, size_t size) {
    uint8_t type = f[16];
    if (type == kCheck) {
        if (!options_.answer_link_checks || silent_) return true;
        ++link_checks_answered_;
        return SendLocked(c, Frame(0, 0, 0, {}, kAnswer));
    }
    if (type == kAnswer) {
        ++link_answers_received_;
        return true;
    }
    McuPost post;
    post.connection = c.number;
    post.dst_id = be32(f + 4);
    post.src_id = be32(f + 8);
    post.event = be16(f + 12);
    post.content.assign(f + kFrameHeader, f + size);
    c.client_id = post.src_id;
    posts_.push_back(post);
    posted_.notify_all();
    if ((post.dst_id >> 16) == options_.app_id) HandleRequest(c, post);
    return true;
}

// Login replies go out at once rather than through pending_; only the first half's user and
// password are checked against the user table.
void TestMcu::HandleRequest(Connection& c, const McuPost& post) {
    if (no_reply_ || silent_ || !post.HasHeader()) return;
    uint32_t src = (uint32_t{options_.app_id} << 16) | static_cast<uint32_t>(c.number);
    uint8_t instance = static_cast<uint8_t>(c.number);
    // Success marks the connection logged in so that broadcast Notify and Send reach it; any other
    // outcome, including a record too short to decode, gets the nack with the configured error.
    if (post.event == kMcuLoginReq) {
        McuLogin login;
        bool ok = DecodeMcuLogin(post, &login);
        auto user = ok ? options_.users.find(login.first.user) : options_.users.end();
        if (ok && user != options_.users.end() && user->second == login.first.password) {
            c.logged_in = true;
            SendLocked(c, Frame(post.src_id, src, kMcuLoginAck,
                                MakeMcuMessage(post.Serial(), instance, kMcuLoginAck, 0, McuConfId{}, options_.login_ack_body),
                                kData));
        } else {
            SendLocked(c, Frame(post.src_id, src, kMcuLoginNack,
                                MakeMcuMessage(post.Serial(), instance, kMcuLoginNack, options_.login_nack_error,
                                               McuConfId{}, std::vector<uint8_t>(4, 0)),
                                kData));
        }
        return;
    }
    auto it = fixtures_.find(post.event);
    if (it == fixtures_.end()) return;
    // Delays add up: replies with 100 and 50 ms delays fall due 100 and 150 ms after the request.
    auto due = Clock::now();
    for (const McuReply& r : it->second) {
        // The reply serial echoes the request's, is one higher for kWrong, or is zero otherwise.
        uint16_t serial = r.serial == McuReply::Serial::kEcho    ? post.Serial()
                          : r.serial == McuReply::Serial::kWrong ? static_cast<uint16_t>(post.Serial() + 1)
                                                                 : 0;
        due += r.delay;
        auto message = MakeMcuMessage(serial, instance, r.event, r.error, r.echo_conf_id ? post.ConfId() : r.conf_id,
                                      r.body);
        message[34] = r.packets;
        message[35] = r.index;
        message[8] = r.channel;
        pending_.push_back({due, c.number, Frame(post.src_id, src, r.event, message, kData)});
    }
    // Wakes the loop so it recomputes its poll timeout for the new replies.
    Wake();
}

}  // namespace testsupport
