// The client protocol against a log server on a loopback port: registration bytes,
// acknowledgement and the switch to direct printing, refusal and re-registration, the
// spy probe, datagrams the client must refuse, the receive thread's end and the socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "loglib/include/zavlog.h"
#include "loglib/source/log_client_net.h"
#include "loglib/source/log_core.h"
#include "loglib/source/log_mgr.h"
#include "tests/loglib/log_test_util.h"

namespace {

using zlt::ClientIndex;
using zlt::Datagram;
using zlt::LogClientTest;
using zlt::Message;
using zlt::ParseRecord;
using zlt::Record;
using testsupport::FdCapture;
using testsupport::WaitUntil;

// The client stays in buffered printing until the first acknowledgement, then prints directly to
// the server.
bool IsDirect() { return CZavLogMgr::Instance()->IsSendDirect() != 0; }

// Datagrams queued by the application's thread reach the server before the answer to a
// probe sent afterwards; this counts how many of an id came before it.
size_t CountBefore(zlt::LogServer& server, uint16_t id) {
    // Skipped datagrams are cleared first so that the Barrier probe collects only those queued
    // since this call.
    server.ClearSkipped();
    EXPECT_TRUE(server.Barrier());
    size_t n = 0;
    for (const Datagram& d : server.skipped()) n += d.id == id ? 1 : 0;
    return n;
}

// This uses the same encoding LogTimeOf gives records, so a record's time can be bracketed by two
// calls.
uint32_t LogTimeNow() {
    THuxTimeInfo t{};
    HuxGetTimeInfo(&t);
    return LogTimeOf(&t);
}

class LogProtocolTest : public LogClientTest {};

TEST_F(LogProtocolTest, RegistersThenPrintsDirectlyAfterTheAcknowledgement) {
    ASSERT_EQ(Init(), 0);
    std::optional<Datagram> reg = server_.WaitFor(1000);
    ASSERT_TRUE(reg.has_value());
    // The registration is a 16-byte head followed by 256 bytes of registration info.
    ASSERT_EQ(reg->raw.size(), 16u + 256u);
    const std::vector<uint8_t> head(reg->raw.begin(), reg->raw.begin() + 16);
    // Destination: the server address with its bytes reversed.
    in_addr server{};
    inet_pton(AF_INET, server_.ip().c_str(), &server);
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&server.s_addr);
    // The head holds id 1000 as 0x03,0xE8, source 0 because no index is assigned yet, the reversed
    // server address, length 0x0100 (that is, 256), and error code 0.
    std::vector<uint8_t> expected_head = {0x03, 0xE8, 0, 0, 0, 0, ip[3], ip[2], ip[1], ip[0], 0x01, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(head, expected_head);
    // Only the first 108 bytes of the path are kept, and the rest of the 256 is zero.
    std::string name = zlt::ProgramPath().substr(0, 108);
    std::vector<uint8_t> content(256, 0);
    std::copy(name.begin(), name.end(), content.begin());
    EXPECT_EQ(reg->content, content) << "program path, then zeros";
    EXPECT_FALSE(IsDirect());

    // Acknowledging with index 3 makes the client flush its buffered printer, which sends id 1012,
    // before it switches to direct printing.
    server_.Ack(3);
    ASSERT_TRUE(server_.WaitFor(1012).has_value()) << "the buffered printer is flushed at the switch";
    ASSERT_TRUE(WaitUntil([] { return IsDirect() && ClientIndex() == 3; }));
    EXPECT_NE(console_.text().find("Auto changed print file method from buffer print to direct print\n"),
              std::string::npos);

    // Calling the clock before and after LogPrint gives bounds the record's time must fall
    // between.
    uint32_t before = LogTimeNow();
    LogPrint(1, 1, "hello %d\n", 5);
    uint32_t after = LogTimeNow();
    std::optional<Datagram> print = server_.WaitFor(1006);
    ASSERT_TRUE(print.has_value());
    // Bytes 2 to 5 of the head are the source, sent most significant byte first, so index 3 reads
    // 0,0,0,3.
    EXPECT_EQ(std::vector<uint8_t>(print->raw.begin() + 2, print->raw.begin() + 6), (std::vector<uint8_t>{0, 0, 0, 3}))
        << "the source is the client index";
    Record r = ParseRecord(print->content.data(), print->content.size());
    char prefix[32];
    snprintf(prefix, sizeof prefix, "[pid]:%-10d", static_cast<int>(getpid()));
    // The text starts with "[pid]:" followed by the pid left-justified in ten columns.
    EXPECT_EQ(r.text, std::string(prefix) + "hello 5\n");
    // The length is 34: 10 bytes plus the 16-character prefix plus the 8 characters of "hello
    // 5\n". The content carries 2 bytes more than this.
    EXPECT_EQ(r.length, 10 + 16 + 8);
    EXPECT_EQ(print->content.size(), r.length + 2u);
    EXPECT_EQ(r.dst, LOG_DST_FILE | LOG_DST_TELNET) << "module 1 is enabled on the console";
    EXPECT_EQ(r.client, 3);
    EXPECT_EQ(r.module, 1);
    EXPECT_EQ(r.level, 1);
    EXPECT_GE(r.time, before);
    EXPECT_LE(r.time, after);
    EXPECT_EQ(CountBefore(server_, 1000), 0u) << "no registration cadence once registered";
}

TEST_F(LogProtocolTest, LaterAcknowledgementsOnlyFollowTheIndex) {
    ASSERT_EQ(Init(), 0);
    Register(3);
    console_.clear();
    server_.Ack(3);
    ASSERT_TRUE(server_.Barrier());
    EXPECT_EQ(console_.text().find("Auto changed"), std::string::npos);
    EXPECT_EQ(console_.text().find("Warn, g_wLogClientIndex"), std::string::npos) << "same index: no warning";

    // A different index, 0x0102, is adopted with a warning, but it neither switches the printer
    // again nor flushes it.
    server_.Ack(0x0102);
    ASSERT_TRUE(server_.Barrier());
    EXPECT_EQ(ClientIndex(), 0x0102);
    EXPECT_NE(console_.text().find("Warn, g_wLogClientIndex value changed to ACK value tick."), std::string::npos);
    EXPECT_EQ(console_.text().find("Auto changed"), std::string::npos) << "the printer switches only once";
    EXPECT_EQ(server_.skipped().size(), 0u) << "no flush at a later acknowledgement";
}

TEST_F(LogProtocolTest, AcknowledgementsOfAnotherLengthChangeNothing) {
    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(server_.WaitFor(1000).has_value());
    // A valid acknowledgement carries 8 content bytes, so contents of 0, 7 or 9 bytes leave both
    // the mode and the index unchanged.
    for (size_t length : {0u, 7u, 9u}) {
        server_.Send(1001, std::vector<uint8_t>(length, 3));
        ASSERT_TRUE(server_.Barrier()) << length;
        EXPECT_FALSE(IsDirect()) << length;
        EXPECT_EQ(ClientIndex(), 0) << length;
    }
}

TEST_F(LogProtocolTest, SpyProbeIsAnsweredByAnEmptyNotification) {
    ASSERT_EQ(Init(), 0);
    Register(7);
    // Probe 1015 gets a 1016 reply that holds only the head, with the client index as its source.
    server_.Send(1015);
    std::optional<Datagram> answer = server_.WaitFor(1016);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->raw.size(), 16u);
    EXPECT_EQ(answer->length, 0);
    EXPECT_EQ(answer->src, 7u);
    EXPECT_EQ(server_.skipped().size(), 0u);
}

TEST_F(LogProtocolTest, RefusalAndReRegistrationAskAgainAndKeepThePrinter) {
    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(server_.WaitFor(1000).has_value());
    // A refusal with error code 7 makes the client send a new 1000 request and print the error,
    // while it stays buffered.
    server_.Send(1002, {}, 7);
    ASSERT_TRUE(server_.WaitFor(1000).has_value()) << "asked again after a refusal";
    EXPECT_NE(console_.text().find("LogClient Register Req Nacked, error is 7\n"), std::string::npos);
    EXPECT_FALSE(IsDirect());

    server_.Ack(4);
    ASSERT_TRUE(WaitUntil([] { return IsDirect() && ClientIndex() == 4; }));
    // The old skipped datagrams are dropped so the next 1000 seen is the one answering the 1003
    // command.
    server_.ClearSkipped();
    server_.Send(1003);
    std::optional<Datagram> again = server_.WaitFor(1000);
    ASSERT_TRUE(again.has_value()) << "asked again on the server's command";
    // The repeated request carries the current index 4 as its source, and printing stays direct.
    EXPECT_EQ(again->src, 4u);
    LogPrint(2, 1, "still direct\n");
    std::optional<Datagram> print = server_.WaitFor(1006);
    ASSERT_TRUE(print.has_value());
    EXPECT_TRUE(IsDirect());
    EXPECT_EQ(ClientIndex(), 4);
}

TEST_F(LogProtocolTest, DatagramsNotFromTheServerOrMalformedAreRefused) {
    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(server_.WaitFor(1000).has_value());
    const sockaddr_in client = server_.client();
    std::vector<uint8_t> ack = Message(1001, {5, 0, 0, 0, 0, 0, 0, 0});

    // Another port on the server's own address, and another loopback address.
    struct Source {
        const char* name;
        const char* ip;  // null: the server's address
        uint16_t port;
    } sources[] = {{"other port", nullptr, 0}, {"other address", "127.0.0.1", 0}};
    for (const Source& s : sources) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, s.ip ? s.ip : server_.ip().c_str(), &a.sin_addr);
        a.sin_port = htons(s.port);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << s.name;
        sockaddr_in to = client;
        // Both datagrams are sent to the client's port on loopback.
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(fd);
    }
    // From the server, but inconsistent with itself.
    std::vector<uint8_t> short_content = ack;
    // The length field still says 8, but only 4 content bytes follow. The long copy has one byte
    // too many, the oversized one exceeds the 984-byte content limit, and the last is shorter than
    // a 16-byte head.
    short_content.resize(16 + 4);
    std::vector<uint8_t> long_content = ack;
    long_content.push_back(0);
    std::vector<uint8_t> oversized = Message(1001, std::vector<uint8_t>(1100, 5));
    std::vector<uint8_t> head_only_part(ack.begin(), ack.begin() + 10);
    for (const auto* bad : {&short_content, &long_content, &oversized, &head_only_part}) server_.SendRaw(*bad);
    ASSERT_TRUE(server_.Barrier());
    EXPECT_FALSE(IsDirect());
    EXPECT_EQ(ClientIndex(), 0);
    // Two foreign senders plus four malformed datagrams give 6 refusals.
    EXPECT_EQ(CLogSocket::Instance()->GetRefusedCount(), 6u);

    console_.clear();
    logstatus();
    EXPECT_NE(console_.text().find("Refused Datagrams        : 6\n"), std::string::npos) << console_.text();

    // The same bytes sent from the server's socket are accepted, and the first two content bytes
    // give index 5.
    server_.SendRaw(ack);
    EXPECT_TRUE(WaitUntil([] { return IsDirect() && ClientIndex() == 5; })) << "the server itself is heard";
}

TEST_F(LogProtocolTest, UnregisteredClientAsksAgainWithEveryFifthRecord) {
    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(server_.WaitFor(1000).has_value());
    // While unregistered, every fifth record at level 3 repeats the request: records 1 to 4 send
    // none, record 5 sends one, and records 6 to 10 send one more, at record 10.
    for (int i = 1; i <= 4; ++i) LogPrint(3, 141, "record %d\n", i);
    EXPECT_EQ(CountBefore(server_, 1000), 0u);
    LogPrint(3, 141, "record 5\n");
    EXPECT_EQ(CountBefore(server_, 1000), 1u);
    for (int i = 6; i <= 10; ++i) LogPrint(3, 141, "record %d\n", i);
    EXPECT_EQ(CountBefore(server_, 1000), 1u);
    // The analysis entry keeps a cadence of its own.
    for (int i = 1; i <= 4; ++i) LogPrintForAnalyze(3, 141, "a %d\n", i);
    EXPECT_EQ(CountBefore(server_, 1000), 0u);
    LogPrintForAnalyze(3, 141, "a 5\n");
    EXPECT_EQ(CountBefore(server_, 1000), 1u);
    // Records beyond the file threshold reach no printer and count nothing.
    for (int i = 1; i <= 5; ++i) LogPrint(4, 141, "detail %d\n", i);
    EXPECT_EQ(CountBefore(server_, 1000), 0u);
}

TEST_F(LogProtocolTest, QuitEndsTheReceiveThreadAndPrintingGoesOn) {
    ASSERT_EQ(Init(), 0);
    Register(2);
    ASSERT_TRUE(CZavLogMgr::Instance()->IsRecvThreadRunning());
    LogQuit();
    // The 2-second limit covers the receive time-out that must expire before the thread can see
    // the exit flag.
    EXPECT_TRUE(WaitUntil([] { return !CZavLogMgr::Instance()->IsRecvThreadRunning(); }, std::chrono::seconds(2)))
        << "the receive time-out lets the thread see the exit flag";

    FdCapture out(1);
    // LogInit after LogQuit succeeds but does not restart the receive thread, yet records still go
    // directly to the server with index 2.
    EXPECT_EQ(LogInit(ini_.c_str()), 0);
    EXPECT_NE(out.text().find("zavlog.lib Has been init success\n"), std::string::npos);
    EXPECT_FALSE(CZavLogMgr::Instance()->IsRecvThreadRunning()) << "a later LogInit starts nothing";
    console_.clear();
    LogPrint(1, 1, "after quit\n");
    EXPECT_NE(console_.text().find("after quit\n"), std::string::npos);
    std::optional<Datagram> print = server_.WaitFor(1006);
    ASSERT_TRUE(print.has_value());
    EXPECT_EQ(ParseRecord(print->content.data(), print->content.size()).client, 2);
}

TEST_F(LogProtocolTest, NoFreePortInTheRangeFailsWithCode11AndLocalOutputsStay) {
    // Three ports in a row that this test holds.
    std::vector<int> held;
    uint16_t first = 0;
    // This tries up to 50 times to bind three consecutive ports starting at a free one. After a
    // failed bind it closes what it holds and starts from a new port.
    for (int attempt = 0; attempt < 50 && held.size() < 3; ++attempt) {
        for (int fd : held) close(fd);
        held.clear();
        first = testsupport::FreePort();
        for (uint16_t p = first; p < first + 3; ++p) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(p);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                break;
            }
            held.push_back(fd);
        }
    }
    ASSERT_EQ(held.size(), 3u);
    // The client may now use only ports first through first+2, all of which are held.
    logsetport(first, 3);
    uint16_t result;
    std::string out_text;
    {
        FdCapture out(1);
        result = LogInit(ini_.c_str());
        out_text = out.text();
    }
    // LogInit returns 11, and the message reports EADDRINUSE and the range first to first+2.
    EXPECT_EQ(result, 11);
    char expected[160];
    snprintf(expected, sizeof expected,
             "Client Socket bind port failed, lasterr is %d, and the port scale is from %u to %u\n", EADDRINUSE, first,
             first + 2u);
    EXPECT_NE(out_text.find(expected), std::string::npos) << out_text;
    EXPECT_NE(out_text.find("CLogSocket init failed\n"), std::string::npos);
    // Initialisation is marked failed and the exit flag is set, but logging stays enabled.
    EXPECT_EQ(g_bLogLibInitOk, 0);
    EXPECT_EQ(g_bLogEnabled, 1);
    EXPECT_EQ(g_bZavLogLibExit, 1);

    // With no socket, the console and syslog outputs still receive the record.
    LogPrint(1, 1, "local only\n");
    EXPECT_NE(console_.text().find("local only\n"), std::string::npos);
    std::optional<std::string> line = syslog_->Next();
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find("no.1 MID_PUB_ALWAYS local only\n"), std::string::npos);

    // The next initialisation starts over, and binds once a port is free.
    close(held[1]);
    EXPECT_EQ(LogInit(ini_.c_str()), 0);
    EXPECT_EQ(CLogSocket::Instance()->GetSendPort(), first + 1);
    EXPECT_TRUE(server_.WaitFor(1000).has_value());
    close(held[0]);
    close(held[2]);
}

TEST_F(LogProtocolTest, DefaultPortRangeStartsAt2520) {
    ASSERT_EQ(LogInit(ini_.c_str()), 0);
    uint16_t port = CLogSocket::Instance()->GetSendPort();
    // With no port range set, the send port falls within 2520 to 2599, and the registration
    // arrives from it.
    EXPECT_GE(port, 2520);
    EXPECT_LE(port, 2599);
    std::optional<Datagram> reg = server_.WaitFor(1000);
    ASSERT_TRUE(reg.has_value());
    EXPECT_EQ(ntohs(reg->from.sin_port), port);
}

TEST(LogMsgTest, FieldsAndContent) {
    CLogMsg msg;
    msg.SetMsgId(1009);
    msg.SetSrc(0x01020304);
    msg.SetDst(0x0A0B0C0D);
    msg.SetErrorCode(0x0102);
    std::vector<uint8_t> data(1000, 0xAB);
    msg.SetContent(data.data(), static_cast<uint16_t>(data.size()));
    // Content is cut to 984 bytes so that the whole message is 1000: the 16-byte head plus 984.
    EXPECT_EQ(msg.GetMsgLength(), 984) << "content is cut to 984 bytes";
    EXPECT_EQ(msg.GetTotalLength(), 1000);
    // In order, the head holds id, source, destination, length and error code, each most
    // significant byte first: 1009 is 0x03,0xF1, 984 is 0x03,0xD8, and 0x0102 is 1,2. Two zero
    // bytes end it.
    const uint8_t expected_head[16] = {0x03, 0xF1, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0x03, 0xD8, 0x01, 0x02, 0, 0};
    EXPECT_EQ(memcmp(msg.GetBuffer(), expected_head, 16), 0);
    msg.SetContent(nullptr, 5);
    msg.SetContent(data.data(), 0);
    EXPECT_EQ(msg.GetMsgLength(), 984) << "null or empty content changes nothing";
    uint8_t three[3] = {1, 2, 3};
    msg.SetContent(three, 3);
    EXPECT_EQ(msg.GetMsgLength(), 3);
    // After 1000-byte content, a 3-byte content zeroes the rest, so byte 3 is 0.
    EXPECT_EQ(msg.GetContent()[3], 0) << "the rest of the content is zeroed";
    msg.Clear();
    EXPECT_EQ(msg.GetMsgId(), 0);
    // Clear resets the id and the length, leaving a total of just the 16-byte head.
    EXPECT_EQ(msg.GetTotalLength(), 16);
}

TEST(LogMsgTest, ParseChecksLengthsFirst) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"head only", Message(1015, {}), true},
        {"exact content", Message(1001, std::vector<uint8_t>(8, 1)), true},
        {"largest", Message(1009, std::vector<uint8_t>(984, 1)), true},
        {"empty", {}, false},
        {"short head", std::vector<uint8_t>(15, 0), false},
        {"content shorter than its length", [] { auto m = Message(1001, std::vector<uint8_t>(8, 1)); m.pop_back(); return m; }(), false},
        {"content longer than its length", [] { auto m = Message(1001, std::vector<uint8_t>(8, 1)); m.push_back(0); return m; }(), false},
        {"over 1000 bytes", Message(1009, std::vector<uint8_t>(985, 1)), false},
    };
    for (const Case& c : cases) {
        CLogMsg msg;
        msg.SetMsgId(77);
        // Parse returns nonzero on success. Id 77 is set beforehand so a refusal can be seen to
        // leave the message untouched.
        EXPECT_EQ(msg.Parse(c.bytes.data(), c.bytes.size()) != 0, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(memcmp(msg.GetBuffer(), c.bytes.data(), c.bytes.size()), 0) << c.name;
        } else {
            EXPECT_EQ(msg.GetMsgId(), 77) << c.name << ": a refused datagram leaves the message alone";
        }
    }
}

TEST(LogMsgTest, AcknowledgementIndexIsLittleEndian) {
    CLogMsg msg;
    // The index is the first two content bytes read least significant first: {3,0} gives 3 and
    // {0x34,0x12} gives 0x1234. The other six bytes are ignored.
    std::vector<uint8_t> bytes = Message(1001, {3, 0, 0xFF, 0xFF, 9, 9, 9, 9});
    ASSERT_TRUE(msg.Parse(bytes.data(), bytes.size()));
    uint16_t index = 0;
    ASSERT_TRUE(ParseRegisterAck(msg, &index));
    EXPECT_EQ(index, 3);
    bytes = Message(1001, {0x34, 0x12, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(msg.Parse(bytes.data(), bytes.size()));
    ASSERT_TRUE(ParseRegisterAck(msg, &index));
    EXPECT_EQ(index, 0x1234);
}

TEST(LogMsgTest, RegistrationKeepsAtMost108BytesOfTheName) {
    std::string long_name(120, 'p');
    // 'Z' sits at the last kept position, index 107, so the check tells cutting at 108 from
    // cutting one short.
    long_name[107] = 'Z';
    tagTLogCSRegInfo info;
    // Filling with 0xEE shows that BuildRegInfo zeroes every byte after the name up to 256.
    memset(&info, 0xEE, sizeof info);
    BuildRegInfo(long_name.c_str(), &info);
    EXPECT_EQ(std::string(info.m_achUserName, 108), long_name.substr(0, 108)) << "no terminator inside the field";
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
    EXPECT_TRUE(std::all_of(bytes + 108, bytes + 256, [](uint8_t b) { return b == 0; }));
    // The second call on the same struct zeroes everything from byte 5, which includes the
    // terminator of "short".
    BuildRegInfo("short", &info);
    EXPECT_STREQ(info.m_achUserName, "short");
    EXPECT_TRUE(std::all_of(bytes + 5, bytes + 256, [](uint8_t b) { return b == 0; }));
}

// The socket on its own: pieces of a long content, buffer sizes, release.
TEST(LogSocketTest, SendsLongContentInPiecesAndReleases) {
    zlt::LogServer server;
    in_addr ip{};
    inet_pton(AF_INET, server.ip().c_str(), &ip);
    CLogSocket* socket = CLogSocket::Instance();
    socket->SetPort(0, 1);
    ASSERT_EQ(socket->Init(ip.s_addr, zlt::kServerPort), 0);
    testsupport::ConsoleCapture console;
    // A second Init on a live socket returns 0 and only prints the notice that it is already
    // initialised.
    EXPECT_EQ(socket->Init(ip.s_addr, zlt::kServerPort), 0);
    EXPECT_EQ(console.text(), "CLogSocket has been init success\n");

    std::vector<uint8_t> content(2000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(socket->Send(1009, content.data(), static_cast<int32_t>(content.size())));
    std::vector<uint8_t> joined;
    // Send splits 2000 bytes into datagrams of 984, 984 and 32, all with the same id, and joined
    // in order they equal the input.
    for (size_t expected : {984u, 984u, 32u}) {
        std::optional<Datagram> d = server.Receive();
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->id, 1009);
        EXPECT_EQ(d->content.size(), expected);
        joined.insert(joined.end(), d->content.begin(), d->content.end());
    }
    EXPECT_EQ(joined, content);
    // Null content with length 0 sends a datagram that is only the head.
    ASSERT_TRUE(socket->Send(1012, nullptr, 0));
    std::optional<Datagram> empty = server.Receive();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->raw.size(), 16u);

    struct SizeCase {
        int size;
        bool ok;
    } sizes[] = {{65535, false}, {524289, false}, {65536, true}, {524288, true}};
    for (const SizeCase& c : sizes) EXPECT_EQ(socket->SetBufSize(TRUE, c.size) != 0, c.ok) << c.size;

    EXPECT_TRUE(socket->Destroy());
    // After Destroy, Send, Recv and SetBufSize fail. A second Destroy still returns true, and Init
    // opens a new socket.
    EXPECT_FALSE(socket->Send(1012, nullptr, 0));
    CLogMsg msg;
    EXPECT_FALSE(socket->Recv(msg, TRUE));
    FdCapture out(1);
    EXPECT_FALSE(socket->SetBufSize(FALSE, 65536));
    EXPECT_EQ(out.text(), "SetBufSize failed, because m_hSendSocket is null");
    EXPECT_TRUE(socket->Destroy()) << "no socket: nothing to close";
    EXPECT_EQ(socket->Init(ip.s_addr, zlt::kServerPort), 0) << "a new socket after release";
}

}  // namespace
