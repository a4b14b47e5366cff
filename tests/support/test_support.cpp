/*
 * Implements the shared test helpers: moving the process into a network namespace of its own,
 * probing loopback ports, bounded polling, temporary directories, capturing the platform console
 * or one descriptor, and starting child processes. EnterOwnNetwork keeps the descriptor of the
 * namespace it left in a file-scope variable. SocketInOuterNetwork later enters that namespace
 * from a short-lived thread, and EnterOwnNetwork refuses to run once the process has more than one
 * thread. FreePort keeps a ring of recently returned ports under a mutex, so calls close together
 * do not hand out the same port. WaitProcess builds on WaitUntil, RunTool chains Spawn and
 * WaitProcess, and FdCapture builds on TempDir and ReadFile.
 */
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "hux/include/hux.h"

namespace testsupport {

namespace {

// Descriptor of the network namespace the process started in, held open once EnterOwnNetwork
// succeeds. It stays -1 before that, and EnterOwnNetwork also treats it as its "already done"
// flag.
int g_outer_network = -1;

// Counts the entries of /proc/self/task, one per thread. A read error ends the loop early, and if
// the directory cannot be opened the count is 0.
size_t ThreadCount() {
    std::error_code error;
    size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return n;
}

// Only one write call is made, and the result is true only if it took every byte. The /proc files
// of a new user namespace take their whole content in a single write.
bool WriteProc(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Reads the flags of the interface named lo first, so that setting IFF_UP keeps its other flags. A
// fresh network namespace starts with this interface down.
bool LoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    close(fd);
    return ok;
}

// Ports FreePort handed out lately in this process. A port is free again once its probe
// closes, so the kernel may offer it to the very next probe, before the caller binds it:
// two ends of one test would then get the same port.
std::mutex g_recent_lock;
// Ring of the last 256 ports handed out. Slots not yet used hold 0, but FreePort rejects port 0
// before it asks Recent.
uint16_t g_recent[256];
// Next slot to overwrite; it wraps at 256, so the oldest port is forgotten first.
size_t g_recent_next;

// Scans all 256 slots; callers hold g_recent_lock.
bool Recent(uint16_t port) {
    for (uint16_t p : g_recent)
        if (p == port) return true;
    return false;
}

// Callers hold g_recent_lock.
void Remember(uint16_t port) {
    g_recent[g_recent_next] = port;
    g_recent_next = (g_recent_next + 1) % std::size(g_recent);
}

}  // namespace

std::string EnterOwnNetwork() {
    // A second call returns success at once.
    if (g_outer_network >= 0) return "";
    if (ThreadCount() != 1) return "threads are already running";
    // The old namespace stays open, so the process can go back to it if bringing up the loopback
    // fails, and SocketInOuterNetwork can reach it later.
    const int outer = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (outer < 0) return "no network namespace to leave";
    if (unshare(CLONE_NEWNET) != 0) {
        // Without the right to make a network, a user namespace of its own brings it; the
        // same ids inside keep the files the tests write owned as before.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            const int error = errno;
            close(outer);
            return std::string("unshare: ") + strerror(error);
        }
        // setgroups must say deny before an unprivileged process may write gid_map. Each map has a
        // single line that maps the one id onto itself.
        WriteProc("/proc/self/setgroups", "deny");
        WriteProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        WriteProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    if (!LoopbackUp()) {
        // errno is saved before setns and close can change it.
        const int error = errno;
        // Moves back to the outer namespace, so the suite can still run on the shared loopback.
        const bool back = setns(outer, CLONE_NEWNET) == 0;
        close(outer);
        return std::string("loopback not up: ") + strerror(error) + (back ? "" : " (and no way back)");
    }
    g_outer_network = outer;
    return "";
}

int SocketInOuterNetwork(int family, int type) {
    if (g_outer_network < 0) return -1;
    int fd = -1;
    // Only a thread of its own moves: the others stay where they are.
    std::thread visitor([&] {
        // If setns or socket fails, fd stays -1. The join before the return makes the thread's
        // write to fd visible to the caller.
        if (setns(g_outer_network, CLONE_NEWNET) == 0) fd = socket(family, type | SOCK_CLOEXEC, 0);
    });
    visitor.join();
    return fd;
}

// Binds a probe socket to port 0 on the loopback and reads back the port the kernel chose, for up
// to 200 tries; it returns 0 if a socket cannot be made or every try fails. The lock is held for
// the whole search. With even set, for example, a first draw of 40001 is dropped as odd. If a
// later draw gives 40000 and 40001 also binds, the function returns 40000 and records both ports.
uint16_t FreePort(int family, int type, bool even) {
    std::lock_guard<std::mutex> guard(g_recent_lock);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = socket(family, type, 0);
        if (fd < 0) return 0;
        sockaddr_storage storage{};
        socklen_t len;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        uint16_t port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) == 0) {
            port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        }
        close(fd);
        // With even set, port + 1 must not be recent either, so the new pair does not overlap a
        // port handed out earlier.
        if (port == 0 || Recent(port) || (even && Recent(static_cast<uint16_t>(port + 1)))) continue;
        if (!even) {
            Remember(port);
            return port;
        }
        // An odd port, or 65534, is dropped and another draw is made.
        if (port % 2 == 0 && port < 65534) {
            // Make sure the odd partner is free as well.
            uint16_t partner = static_cast<uint16_t>(port + 1);
            int probe = socket(family, type, 0);
            bool ok = false;
            if (probe >= 0) {
                if (family == AF_INET6) {
                    // storage still holds the loopback address that getsockname filled in, so only
                    // the port field changes.
                    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
                    a->sin6_port = htons(partner);
                } else {
                    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
                    a->sin_port = htons(partner);
                }
                ok = bind(probe, reinterpret_cast<sockaddr*>(&storage), len) == 0;
                close(probe);
            }
            if (ok) {
                Remember(port);
                Remember(partner);
                return port;
            }
        }
    }
    return 0;
}

// done is called at least once, even with a zero limit. After the deadline it is called one last
// time, so a condition that became true during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TempDir::TempDir() {
    const char* base = getenv("PROJECT_BINARY_DIR");
    std::string root = base ? std::string(base) + "/testtmp" : std::string("/tmp");
    std::filesystem::create_directories(root);
    std::string pattern = root + "/t.XXXXXX";
    std::string buf = pattern;
    // mkdtemp replaces the trailing XXXXXX in place; if it fails under the build tree, /tmp is
    // tried instead.
    if (mkdtemp(buf.data()) == nullptr) {
        buf = "/tmp/t.XXXXXX";
        mkdtemp(buf.data());
    }
    path_ = buf;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Uses the error_code overload, so a failed removal does not throw from the destructor.
    std::filesystem::remove_all(path_, ec);
}

ConsoleCapture::ConsoleCapture() { HuxSetPrintHook(&ConsoleCapture::hook, this); }

// Installs a null hook, not whatever hook was set before this object.
ConsoleCapture::~ConsoleCapture() { HuxSetPrintHook(nullptr, nullptr); }

void ConsoleCapture::hook(const char* text, void* self) {
    auto* capture = static_cast<ConsoleCapture*>(self);
    // Guards text_ against text() and clear() running at the same time.
    std::lock_guard<std::mutex> guard(capture->lock_);
    capture->text_ += text;
}

std::string ConsoleCapture::text() const {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
}

void ConsoleCapture::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    text_.clear();
}

// saved_ keeps a duplicate of the original descriptor for Finish. The header declares dir_ before
// path_, so dir_ already exists when path_ is built from it here.
FdCapture::FdCapture(int fd) : fd_(fd), saved_(dup(fd)), path_(dir_.file("captured.txt")) {
    // Flushes what stdio has buffered first, so output written before the capture does not land in
    // the file. FlushStream flushes stdout for descriptor 1 and stderr for any other descriptor.
    FlushStream();
    int file = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    // The file's descriptor is copied onto fd and then closed, so from here on fd writes into the
    // file.
    dup2(file, fd);
    close(file);
}

FdCapture::~FdCapture() { Finish(); }

void FdCapture::FlushStream() const { fflush(fd_ == 1 ? stdout : stderr); }

std::string FdCapture::text() {
    if (finished_) return text_;
    FlushStream();
    return ReadFile(path_);
}

std::string FdCapture::Finish() {
    // Only the first call restores the descriptor and caches the text. Later calls, including the
    // one from the destructor, return the cache.
    if (finished_) return text_;
    finished_ = true;
    FlushStream();
    dup2(saved_, fd_);
    close(saved_);
    text_ = ReadFile(path_);
    return text_;
}

pid_t SpawnTestProcess(const std::string& test_name, const std::vector<std::string>& env) {
    // Everything the child needs is built before fork: only async-signal-safe calls follow.
    std::string filter = "--gtest_filter=" + test_name;
    // Runs this same executable with a filter for one test. Disabled tests are enabled so that a
    // DISABLED_ test can be named.
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_also_run_disabled_tests", filter};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
    // Extra entries are appended after the inherited environment.
    for (const std::string& e : env) entries.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Flushing first makes output buffered so far appear before anything the child writes.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. 127 is the usual "could not run" status, and _exit runs
        // neither atexit handlers nor stdio flushes in the copied process.
        _exit(127);
    }
    return pid;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The file actions run in order in the child: stdout opens onto the log, stderr becomes a copy
    // of it, and stdin reads from /dev/null.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting pid; any failure becomes -1.
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int RunTool(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = Spawn(args, log);
    return pid < 0 ? -1 : WaitProcess(pid, std::chrono::seconds(60));
}

int WaitProcess(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return -1;
    int status = 0;
    // Polls waitpid with WNOHANG once a millisecond.
    bool done = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!done) {
        // On timeout the child is killed and then reaped, so no zombie is left behind.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Restarting at at + 1 counts overlapping matches: "aa" occurs twice in "aaa". An empty `what`
    // gives text.size() + 1.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string FromGbk(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
    // Each GBK character of one or two bytes becomes at most three UTF-8 bytes, so three bytes per
    // input byte always fit. out_left then trims the unused tail: one two-byte character gives a
    // 7-byte buffer, 4 bytes left over, and a 3-byte result.
    std::string out(gbk.size() * 3 + 1, '\0');
    char* in = const_cast<char*>(gbk.data());
    size_t in_left = gbk.size();
    char* o = out.data();
    size_t out_left = out.size();
    size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    // An invalid or truncated sequence makes the whole conversion fail.
    if (rc == static_cast<size_t>(-1)) return "<bad GBK>";
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace testsupport
