// Printers: the buffered ring and its flush, the switch to the direct printer, buffer
// sizes clamped and written back, the local printers, and the flush at process exit.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/source/syslog_client.h"
#include "loglib/include/zavlog.h"
#include "loglib/source/log_configure.h"
#include "loglib/source/log_mgr.h"
#include "loglib/source/log_print.h"
#include "props/telk.h"
#include "tests/loglib/log_test_util.h"

namespace {

using zlt::Datagram;
using zlt::LogClientTest;
using zlt::ParsePack;
using zlt::Record;
using testsupport::WaitUntil;

class LogPrinterTest : public LogClientTest {};

// The numbered text of a record: "NNN" then letters up to `length` characters.
std::string Numbered(int n, size_t length) {
    // Produces three zero-padded digits, then 'x' up to length, so length must be at least 3:
    // Numbered(7, 10) is "007xxxxxxx".
    char head[8];
    snprintf(head, sizeof head, "%03d", n);
    return std::string(head) + std::string(length - 3, 'x');
}

// Skips the 16-character process prefix, shaped like "[pid]:123       " in the local printer test,
// and reads the three digits after it.
int NumberOf(const Record& r) { return std::stoi(r.text.substr(16, 3)); }

// With 8 packs of 3 cut records each, 25 records fill 9 packs. The ninth overwrites the first,
// losing records 1 to 3. The flush then sends packs 2 to 8 with records 4 to 24, then the ninth
// with record 25 alone: 22 records in 8 datagrams.
TEST_F(LogPrinterTest, RingOverwritesItsOldestPackAndFlushSendsOldestFirst) {
    WriteConfig("BufferSize=8192\n");
    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(server_.WaitFor(1000).has_value());
    EXPECT_EQ(CLogBufferPrint::Instance()->GetPackNum(), 8);
    // Each 300-character text is longer than a record holds, so every record is cut to length 255.
    for (int n = 1; n <= 25; ++n) LogPrint(2, 141, "%s", Numbered(n, 300).c_str());
    server_.ClearSkipped();
    // ClearSkipped followed by Barrier gathers in skipped_ everything the client sent while the 25
    // records were written.
    ASSERT_TRUE(server_.Barrier());
    size_t registrations = 0;
    for (const Datagram& d : server_.skipped()) {
        EXPECT_NE(d.id, 1009) << "nothing leaves the ring before a flush";
        registrations += d.id == 1000 ? 1 : 0;
    }
    // One request every fifth record over 25 records gives 5; the first request was already
    // consumed by WaitFor(1000).
    EXPECT_EQ(registrations, 5u) << "one request with every fifth record";

    ASSERT_EQ(HuxRunCommand("logflush"), 0);
    std::vector<int> numbers;
    for (int pack = 0; pack < 8; ++pack) {
        std::optional<Datagram> d = server_.Receive();
        ASSERT_TRUE(d.has_value());
        ASSERT_EQ(d->id, 1009) << "pack " << pack;
        std::vector<Record> records = ParsePack(d->content);
        EXPECT_EQ(records.size(), pack < 7 ? 3u : 1u);
        for (const Record& r : records) {
            numbers.push_back(NumberOf(r));
            // Length 255 leaves 245 characters of text, whose last 10 are nine dots and the
            // newline standing for the cut part.
            EXPECT_EQ(r.length, 255);
            EXPECT_EQ(r.text.substr(235), ".........\n");
        }
    }
    std::vector<int> expected;
    for (int n = 4; n <= 25; ++n) expected.push_back(n);
    EXPECT_EQ(numbers, expected) << "records 1 to 3 were overwritten";
    std::optional<Datagram> end = server_.Receive();
    ASSERT_TRUE(end.has_value());
    // The flush ends with a 1012 that carries the header alone.
    EXPECT_EQ(end->id, 1012);
    EXPECT_EQ(end->raw.size(), 16u);

    console_.clear();
    logstatus();
    // The lost count is the 3 records of the overwritten pack, and both status commands show it.
    EXPECT_NE(console_.text().find("Lost Records             : 3\n"), std::string::npos) << console_.text();
    console_.clear();
    logstatis();
    EXPECT_NE(console_.text().find("LOST RECORDS:               3\n"), std::string::npos) << console_.text();

    // Writing restarts at the first pack.
    LogPrint(2, 141, "%s", Numbered(26, 10).c_str());
    // Only the new record goes out, so the flush emptied the ring and writing starts over.
    logflush();
    std::optional<Datagram> again = server_.WaitFor(1009);
    ASSERT_TRUE(again.has_value());
    std::vector<Record> records = ParsePack(again->content);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(NumberOf(records[0]), 26);
}

TEST_F(LogPrinterTest, FlushOfAnEmptyRingSendsOnlyTheFlushCommand) {
    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(server_.WaitFor(1000).has_value());
    logflush();
    std::optional<Datagram> d = server_.Receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->id, 1012);
    // logtest(2, 0) also sends the flush command, while logtest(1, 0) sends a registration
    // request.
    logtest(2, 0);
    d = server_.Receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->id, 1012) << "logtest(2) flushes as well";
    logtest(1, 0);
    d = server_.Receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->id, 1000) << "logtest(1) registers again";
}

TEST_F(LogPrinterTest, SwitchSendsCollectedRecordsThenPrintsDirectly) {
    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(server_.WaitFor(1000).has_value());
    // Before any acknowledgement the records wait in the ring, and the status reads Buffer and Not
    // Registered.
    for (int n = 1; n <= 4; ++n) LogPrint(3, 141, "%s", Numbered(n, 20).c_str());
    console_.clear();
    logstatus();
    EXPECT_NE(console_.text().find("g_wLogClientIndex        : 0, Not Registered\n"), std::string::npos);
    EXPECT_NE(console_.text().find("Log Send Method          : Buffer\n"), std::string::npos);

    // The acknowledgement with index 9 sends the collected pack with src 0 and client 0, since it
    // was filled before the index was known. A 1012 follows, and then sending switches to direct.
    server_.Ack(9);
    std::optional<Datagram> pack = server_.WaitFor(1009);
    ASSERT_TRUE(pack.has_value());
    std::vector<Record> records = ParsePack(pack->content);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(pack->src, 0u) << "collected before the index was known";
    EXPECT_EQ(records[0].client, 0);
    EXPECT_TRUE(server_.WaitFor(1012).has_value());
    // The check is polled because the library's receive thread, not this one, sets the index and
    // the mode.
    ASSERT_TRUE(WaitUntil([] { return CZavLogMgr::Instance()->IsSendDirect() && zlt::ClientIndex() == 9; }));

    console_.clear();
    logstatus();
    EXPECT_NE(console_.text().find("g_wLogClientIndex        : 9, Registered\n"), std::string::npos);
    EXPECT_NE(console_.text().find("Log Send Method          : Direct\n"), std::string::npos);
    server_.ClearSkipped();
    for (int n = 5; n <= 14; ++n) LogPrint(3, 141, "%s", Numbered(n, 20).c_str());
    for (int n = 5; n <= 14; ++n) {
        // Once direct, each record travels alone as a 1006, in the order written.
        std::optional<Datagram> d = server_.WaitFor(1006);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(NumberOf(zlt::ParseRecord(d->content.data(), d->content.size())), n);
    }
    // No 1000 appears among the datagrams WaitFor(1006) skipped over.
    EXPECT_TRUE(server_.skipped().empty()) << "no registration cadence once registered";
    logflush();
    std::optional<Datagram> flush = server_.Receive();
    ASSERT_TRUE(flush.has_value());
    EXPECT_EQ(flush->id, 1012);
}

// Sizes below 8192 are raised to it and sizes above 65536 lowered to it, and the clamped value is
// written back to the file. Without the key, nothing is written and the ring gets 33 packs; 8192
// gives 8 packs, 32768 gives 33 and 65536 gives 66.
TEST_F(LogPrinterTest, BufferSizeIsClampedAndWrittenBack) {
    struct Case {
        const char* line;  // the key's line, or empty for none
        int written;       // what the file holds afterwards (0: no key)
        uint16_t packs;
    } cases[] = {
        {"BufferSize=4096\n", 8192, 8},
        {"BufferSize=100000\n", 65536, 66},
        {"BufferSize=32768\n", 32768, 33},
        {"", 0, 33},
    };
    for (const Case& c : cases) {
        WriteConfig(c.line);
        CLogBufferPrint* printer = CLogBufferPrint::Instance();
        // Each case reads the file again, sizes the ring and releases it with Destroy, so the next
        // Init starts from nothing.
        ASSERT_EQ(CLogCfgMgr::Instance()->Init(ini_.c_str(), "LogClientConfInfo", FALSE), 0);
        ASSERT_TRUE(printer->Init(static_cast<int32_t>(CLogCfgMgr::Instance()->GetBufferSize()))) << c.line;
        EXPECT_EQ(printer->GetPackNum(), c.packs) << c.line;
        int value = 0;
        int found = GetRegKeyInt(ini_.c_str(), "LogClientConfInfo", "BufferSize", 0, &value);
        EXPECT_EQ(found != 0, c.written != 0) << c.line;
        EXPECT_EQ(value, c.written) << c.line;
        printer->Destroy();
    }
}

// LogInit leaves an empty file at the nested path and reports the missing server address and
// buffer size. It then falls back to 0x7f000001 on port 5678 and 33 packs.
TEST_F(LogPrinterTest, FreshInstallationUsesDefaultsAndSaysSo) {
    std::string path = dir_.file("conf/sub/zavlog_client.ini");
    logsetport(0, 1);
    ASSERT_EQ(LogInit(path.c_str()), 0);
    EXPECT_EQ(testsupport::ReadFile(path), "") << "created empty";
    EXPECT_NE(console_.text().find("Get Server Ip failed\n"), std::string::npos);
    EXPECT_NE(console_.text().find("GetBufferSize failed\n"), std::string::npos);
    EXPECT_EQ(CLogBufferPrint::Instance()->GetPackNum(), 33);
    console_.clear();
    CLogCfgMgr::Instance()->PrintPath();
    EXPECT_EQ(console_.text(), "The Cfg File Path : " + path + "\nServer IP: 0x7f000001@5678\n");
}

// Destroy sends the ring's record as a 1009. A record printed afterwards finds no pack storage, is
// reported on the console and is counted as lost.
TEST_F(LogPrinterTest, ReleasedBufferPrinterDropsAndCountsRecords) {
    ASSERT_EQ(Init(), 0);
    CLogBufferPrint* printer = CLogBufferPrint::Instance();
    LogPrint(3, 141, "kept\n");
    printer->Destroy();
    std::optional<Datagram> pack = server_.WaitFor(1009);
    ASSERT_TRUE(pack.has_value()) << "release sends what the ring holds";
    EXPECT_EQ(ParsePack(pack->content).size(), 1u);
    console_.clear();
    LogPrint(3, 141, "dropped\n");
    EXPECT_NE(console_.text().find("[Err], m_patPackLog is null\n"), std::string::npos);
    EXPECT_EQ(LogLostCount(), 1u);
}

// dst 2 shows the text on standard output, 4 on the console capture, 6 on both and 1 on neither.
// Each printer writes the text from character 16 on and adds no newline.
TEST_F(LogPrinterTest, LocalPrintersWriteTheTextWithoutPrefix) {
    ASSERT_EQ(Init(), 0);
    TLogCSPrintData data;
    data.Clear();
    std::string text = "[pid]:123       shown as is";  // no newline is added
    // As in a record from its length byte on, the first byte counts the 10 bytes before the text
    // plus the text, and the text starts at offset 10.
    data.m_achLogData[0] = static_cast<uint8_t>(10 + text.size());
    memcpy(data.m_achLogData + 10, text.data(), text.size());
    struct Case {
        uint8_t dst;
        const char* console;
        const char* out;
    } cases[] = {{1, "", ""}, {2, "", "shown as is"}, {4, "shown as is", ""}, {6, "shown as is", "shown as is"}};
    for (const Case& c : cases) {
        data.m_byDstFlag = c.dst;
        console_.clear();
        // A fresh capture per case means each case sees only its own output.
        testsupport::FdCapture out(1);
        CLogTelnetPrint::Instance()->Print(data);
        CLogSerialPrint::Instance()->Print(data);
        EXPECT_EQ(console_.text(), c.console) << int(c.dst);
        EXPECT_EQ(out.text(), c.out) << int(c.dst);
    }
}

// Threads of this process with the given name, and descriptors it holds open.
int TasksNamed(const std::string& name) {
    // Counts threads whose /proc comm equals the name. comm ends in a newline and keeps at most 15
    // characters, which "LogSenderThread" just fits. Returns -1 when the directory cannot be
    // opened.
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string comm = testsupport::ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
        n += comm == name + "\n" ? 1 : 0;
    }
    closedir(d);
    return n;
}
// This process's IPv4 datagram sockets bound to a local port, asked of each descriptor.
int OwnUdpSocketsOn(uint16_t port) {
    // Probes each open descriptor with getsockopt(SO_TYPE), skipping non-sockets, which fail
    // there, and the descriptor reading the directory. Returns -1 when the directory cannot be
    // opened.
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int count = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = atoi(e->d_name);
        int type = 0;
        socklen_t type_len = sizeof type;
        if (fd == dirfd(d) || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_DGRAM) {
            continue;
        }
        sockaddr_in local{};
        socklen_t local_len = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 || local.sin_family != AF_INET) {
            continue;
        }
        count += ntohs(local.sin_port) == port ? 1 : 0;
    }
    closedir(d);
    return count;
}

// The sender task, started by hand three times: on a port that is taken (it reports
// failure and ends at once), alone (it opens a socket for itself and closes it at its
// end) and beside an initialised library (it finds the library's socket and leaves it).
// Each time it reports, waits on its semaphore until stopped, and leaves no thread and
// no socket behind.
TEST_F(LogPrinterTest, SenderTaskReportsWaitsOnceAndLeavesNothingBehind) {
    CLogBufferPrint* printer = CLogBufferPrint::Instance();
    CLogSocket* socket_of_library = CLogSocket::Instance();
    const auto sender_gone = [] { return TasksNamed("LogSenderThread") == 0; };
    ASSERT_EQ(TasksNamed("LogSenderThread"), 0);

    // Binding to port 0 lets the system pick a free port; getsockname reads which one, and
    // logsetport then hands that taken port to the library.
    int taken = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const uint16_t taken_port = ntohs(addr.sin_port);
    logsetport(taken_port, 1);
    EXPECT_FALSE(printer->InitSenderThread());
    EXPECT_EQ(g_bSendThreadOk, 0);
    EXPECT_TRUE(WaitUntil(sender_gone)) << "it ends by itself";
    // Only the test's own socket is on the port, so the failed start left none behind.
    EXPECT_EQ(OwnUdpSocketsOn(taken_port), 1) << "only the test's own";
    close(taken);

    logsetport(0, 1);
    ASSERT_TRUE(printer->InitSenderThread());
    EXPECT_EQ(g_bSendThreadOk, 1);
    EXPECT_EQ(TasksNamed("LogSenderThread"), 1) << "waiting on its semaphore";
    const uint16_t own_port = socket_of_library->GetSendPort();
    ASSERT_NE(own_port, 0);
    EXPECT_EQ(OwnUdpSocketsOn(own_port), 1) << "its own socket";
    // A second start while the task runs creates no other thread.
    EXPECT_TRUE(printer->InitSenderThread()) << "a second start finds it running";
    EXPECT_EQ(TasksNamed("LogSenderThread"), 1);
    printer->StopSenderThread();
    EXPECT_TRUE(WaitUntil(sender_gone));
    EXPECT_EQ(OwnUdpSocketsOn(own_port), 0);

    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(server_.WaitFor(1000).has_value());
    const uint16_t library_port = socket_of_library->GetSendPort();
    ASSERT_EQ(OwnUdpSocketsOn(library_port), 1);
    // The flag is cleared first so the checks after the start show that this start set it.
    StoreShared(g_bSendThreadOk, 0);
    ASSERT_TRUE(printer->InitSenderThread());
    EXPECT_EQ(g_bSendThreadOk, 1);
    EXPECT_EQ(TasksNamed("LogSenderThread"), 1);
    EXPECT_EQ(socket_of_library->GetSendPort(), library_port) << "the library's socket serves it";
    EXPECT_EQ(OwnUdpSocketsOn(library_port), 1);
    printer->StopSenderThread();
    EXPECT_TRUE(WaitUntil(sender_gone));
    // Stopping the task leaves the library's socket open, and the flush after it still reaches the
    // server.
    EXPECT_EQ(OwnUdpSocketsOn(library_port), 1) << "the library keeps its socket";
    ASSERT_EQ(HuxRunCommand("logflush"), 0);
    EXPECT_TRUE(server_.WaitFor(1012).has_value());
}

// Child of the test below: logs one record and leaves through exit(), so static objects
// are released and the ring goes out.
TEST(LogPrinterChild, DISABLED_LogsOneRecordAndExits) {
    // Disabled so a normal run skips it. The parent runs it alone through SpawnTestProcess,
    // passing the INI and sink paths in the environment.
    const char* ini = getenv("ZLT_CHILD_INI");
    const char* syslog_path = getenv("ZLT_CHILD_SYSLOG");
    if (ini == nullptr || syslog_path == nullptr) GTEST_SKIP() << "run by ProcessExitSendsWhatTheRingHolds";
    CSyslogClient::Instance()->SetSocketPath(syslog_path);  // never the system's syslog
    logsetport(0, 1);
    int code = LogInit(ini) == 0 ? 0 : 1;
    LogPrint(2, 141, "kept until exit\n");
    // exit() runs static destructors, and these must send the ring's record before the process
    // ends.
    exit(code);
}

TEST_F(LogPrinterTest, ProcessExitSendsWhatTheRingHolds) {
    pid_t child = testsupport::SpawnTestProcess("LogPrinterChild.DISABLED_LogsOneRecordAndExits",
                                                {"ZLT_CHILD_INI=" + ini_, "ZLT_CHILD_SYSLOG=" + syslog_->path()});
    ASSERT_GT(child, 0);
    // The pack is awaited before the child is reaped, so the exit code is checked even when no
    // pack arrives.
    std::optional<Datagram> pack = server_.WaitFor(1009);
    EXPECT_EQ(testsupport::WaitProcess(child), 0);
    ASSERT_TRUE(pack.has_value());
    std::vector<Record> records = ParsePack(pack->content);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text.substr(16), "kept until exit\n");
}

}  // namespace
