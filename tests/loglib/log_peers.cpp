#include "tests/loglib/log_peers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace zlt {

namespace {

// Reads the bytes most significant first: {0x03, 0xE8} gives 1000. Be32 does the same over four
// bytes.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool WaitReadable(int fd, milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

}  // namespace

// Bytes 0 to 2 hold dst, reserved and length, followed by a 4-byte time at 3, client at 7, module
// at 9, level at 11 and the text from 12. The length byte counts itself and everything after it,
// so the text holds length - 10 bytes and the record spans length + 2. For example, length 255
// means 245 bytes of text in a 257-byte record.
Record ParseRecord(const uint8_t* data, size_t size) {
    Record r;
    if (size < 12) {
        ADD_FAILURE() << "record of " << size << " bytes";
        return r;
    }
    r.dst = data[0];
    r.reserved = data[1];
    r.length = data[2];
    r.time = Be32(data + 3);
    r.client = Be16(data + 7);
    r.module = Be16(data + 9);
    r.level = data[11];
    // A length below 10 gives no text instead of wrapping around.
    size_t text = r.length >= 10 ? r.length - 10u : 0;
    if (12 + text > size) {
        ADD_FAILURE() << "record length " << int(r.length) << " beyond " << size << " bytes";
        text = size - 12;
    }
    r.text.assign(reinterpret_cast<const char*>(data + 12), text);
    return r;
}

// A pack starts with the record count and the bytes used, each 16 bits big-endian, and its records
// follow back to back, each step advancing by the record's length + 2.
std::vector<Record> ParsePack(const std::vector<uint8_t>& content) {
    std::vector<Record> records;
    if (content.size() < 4) {
        ADD_FAILURE() << "pack of " << content.size() << " bytes";
        return records;
    }
    int num = static_cast<int16_t>(Be16(content.data()));
    int used = static_cast<int16_t>(Be16(content.data() + 2));
    EXPECT_EQ(static_cast<size_t>(used) + 4, content.size()) << "a pack is sent as 4 + used bytes";
    size_t pos = 4;
    // The loop ends at the count or when fewer than 3 bytes remain, so a pack shorter than its
    // count shows up in the checks below.
    for (int i = 0; i < num && pos + 2 < content.size(); ++i) {
        Record r = ParseRecord(content.data() + pos, content.size() - pos);
        pos += r.length + 2u;
        records.push_back(r);
    }
    // Both the number of records and the end position must agree with the header: 3 records of
    // length 255 need 4 + 3 * 257 = 775 bytes.
    EXPECT_EQ(records.size(), static_cast<size_t>(num));
    EXPECT_EQ(pos, content.size());
    return records;
}

// The id sits at bytes 0 and 1, the content length at 10 and 11 and the error at 12 and 13, all
// big-endian. Every other header byte is zero, including bytes 2 to 5, which Receive reads as src.
// Message(1015, {}) is 16 bytes starting 0x03 0xF7 with length 0.
std::vector<uint8_t> Message(uint16_t id, const std::vector<uint8_t>& content, uint16_t error) {
    std::vector<uint8_t> m(16 + content.size(), 0);
    m[0] = static_cast<uint8_t>(id >> 8);
    m[1] = static_cast<uint8_t>(id);
    m[10] = static_cast<uint8_t>(content.size() >> 8);
    m[11] = static_cast<uint8_t>(content.size());
    m[12] = static_cast<uint8_t>(error >> 8);
    m[13] = static_cast<uint8_t>(error);
    std::copy(content.begin(), content.end(), m.begin() + 16);
    return m;
}

LogServer::LogServer() {
    std::mt19937 rng(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 200 && fd_ < 0; ++attempt) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) break;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kServerPort);
        // 127.0.0.1 stays free: a client without configuration sends there.
        uint32_t host = (127u << 24) | (static_cast<uint32_t>(10 + rng() % 200) << 16) | ((rng() % 250 + 1) << 8) |
                        (rng() % 250 + 2);
        a.sin_addr.s_addr = htonl(host);
        // An address already taken, for example by a test running beside this one, closes the
        // socket and draws another.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fd_ = fd;
            addr_ = a;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            ip_ = text;
        } else {
            close(fd);
        }
    }
    if (fd_ < 0) ADD_FAILURE() << "no loopback address for the log server";
}

LogServer::~LogServer() {
    if (fd_ >= 0) close(fd_);
}

// Waits up to the limit, reads one datagram of at most 2048 bytes and remembers its sender as the
// client to answer. Header fields are decoded only from 16 bytes on; a shorter datagram keeps raw
// and from with zero fields.
std::optional<Datagram> LogServer::Receive(milliseconds limit) {
    if (fd_ < 0 || !WaitReadable(fd_, limit)) return std::nullopt;
    uint8_t buf[2048];
    Datagram d;
    socklen_t len = sizeof d.from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&d.from), &len);
    if (n < 0) return std::nullopt;
    client_ = d.from;
    d.raw.assign(buf, buf + n);
    if (n >= 16) {
        d.id = Be16(buf);
        d.src = Be32(buf + 2);
        d.length = Be16(buf + 10);
        d.error = Be16(buf + 12);
        d.content.assign(buf + 16, buf + n);
    }
    return d;
}

// The deadline is fixed once and each Receive gets only the time left, so unrelated traffic cannot
// stretch the wait past the limit. Skipped datagrams stay even when the wait ends empty.
std::optional<Datagram> LogServer::WaitFor(uint16_t id, milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        std::optional<Datagram> d = Receive(left);
        if (!d) return std::nullopt;
        if (d->id == id) return d;
        skipped_.push_back(*d);
    }
}

void LogServer::SendRaw(const std::vector<uint8_t>& bytes) {
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
}

void LogServer::Send(uint16_t id, const std::vector<uint8_t>& content, uint16_t error) {
    SendRaw(Message(id, content, error));
}

// The content is 8 bytes: the index low byte first, then high, then six zeros. Ack(9) sends 09 00
// 00 00 00 00 00 00 under id 1001.
void LogServer::Ack(uint16_t index) {
    Send(1001, {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), 0, 0, 0, 0, 0, 0});
}

// Whatever the client sends before its 1016 lands in skipped_, so a test can clear skipped_, call
// Barrier and inspect everything sent in between.
bool LogServer::Barrier() {
    Send(1015);
    return WaitFor(1016).has_value();
}

// A path too long for sun_path with its terminating zero, or a failed bind, fails the test and
// starts no reader, so Next only times out.
SyslogSink::SyslogSink(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        ADD_FAILURE() << "socket path too long: " << path;
        return;
    }
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "cannot bind " << path;
        return;
    }
    reader_ = std::thread([this] { ReadLoop(); });
}

// The flag is set before the join, and the reader sees it within one 50 ms poll. The socket closes
// after the join, so the reader never polls a closed descriptor. Unlinking lets the path be bound
// again.
SyslogSink::~SyslogSink() {
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
}

void SyslogSink::ReadLoop() {
    char buf[16384];
    while (!stop_.load()) {
        if (!WaitReadable(fd_, milliseconds(50))) continue;
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0) continue;
        std::lock_guard<std::mutex> guard(lock_);
        lines_.emplace_back(buf, static_cast<size_t>(n));
        arrived_.notify_all();
    }
}

std::optional<std::string> SyslogSink::Next(milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!arrived_.wait_for(guard, limit, [this] { return !lines_.empty(); })) return std::nullopt;
    std::string line = lines_.front();
    lines_.pop_front();
    return line;
}

// The result is priority -1 with empty tag and text unless the datagram starts with '<' and has a
// '>'. For example, "<14>Jan  2 03:04:05 prog[7]: hi" gives priority 14, tag "prog[7]" from index
// 20 and text "hi".
SyslogLine ParseSyslog(const std::string& datagram) {
    SyslogLine line;
    size_t close = datagram.find('>');
    if (datagram.empty() || datagram[0] != '<' || close == std::string::npos) return line;
    line.priority = std::stoi(datagram.substr(1, close - 1));
    // "<PRI>Mmm dd hh:mm:ss tag: text"; the time stamp has a fixed width of 15.
    size_t tag_start = close + 1 + 16;
    size_t colon = datagram.find(": ", tag_start);
    // A datagram too short for the stamp, or one without ": ", keeps only its priority.
    if (tag_start > datagram.size() || colon == std::string::npos) return line;
    line.tag = datagram.substr(tag_start, colon - tag_start);
    line.text = datagram.substr(colon + 2);
    return line;
}

// /proc/self/cmdline holds the arguments separated by zero bytes; the first one, cut to at most
// 126 characters, is returned.
std::string ProgramPath() {
    std::string cmdline = testsupport::ReadFile("/proc/self/cmdline");
    return cmdline.substr(0, cmdline.find('\0')).substr(0, 126);
}

}  // namespace zlt
