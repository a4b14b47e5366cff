// A scripted MCU for the control library's tests, in the test process itself.
//
// It speaks the node frame and the 48-byte service-message header with code of its own
// (plain sockets, not the platform stand-in), so that a fault on either side shows.
//
//   testsupport::TestMcu mcu;
//   ASSERT_TRUE(mcu.StartOnFreeAddress());              // 127.x.y.z:60000, x.y.z random
//   mcu.SetFixture(22021, {{.event = 22022}});          // request event -> replies
//   ... the client logs in to mcu.address() ...
//   mcu.Notify(22024, body, conf_id);                   // to every logged-in client
//   mcu.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == 22021; });
//
// Behaviour:
//   - Listens on any 127.0.0.0/8 address and port; several per process.  The control
//     library always uses port 60000 and refuses a second session to the same address,
//     so each MCU of a test gets its own address (StartOnFreeAddress).
//   - Frames to the MCU application (75 console or 83 dispatching console, Options) are
//     requests; frames to application 14 (the login's copy) and others are only recorded.
//   - Login (22002): decodes the 155-byte record, unscrambles the password with the
//     setting PELMO_PWD_SCRAMBLE (hex, default 0xA5, as the client) and checks the user
//     table: 22003 with the login-ack body and header byte 4 = the connection's console
//     instance (its connection number), or 22004 with the nack error.
//   - Other requests: the fixture of their event is replayed, each reply after its delay
//     (delays add up), the serial echoed, wrong (request's + 1) or 0.  No fixture: no reply.
//   - Answers link checks (unless switched off) and sends its own when given a period.
//   - Records every data frame a client sends (Posts, WaitForPost).
//   - Faults on demand: no replies, silence (no replies and no link-check answers), short
//     messages, bad frames, floods, dropping connections.
#ifndef TESTS_SUPPORT_TEST_MCU_H
#define TESTS_SUPPORT_TEST_MCU_H

#include <stdint.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using McuConfId = std::array<uint8_t, 16>;

constexpr uint16_t kMcuPort = 60000;
constexpr size_t kMcuHeaderSize = 48;
constexpr uint16_t kMcuLoginReq = 22002;
constexpr uint16_t kMcuLoginAck = 22003;
constexpr uint16_t kMcuLoginNack = 22004;
constexpr size_t kMcuLoginRecordSize = 155;

// One reply of a fixture.
struct McuReply {
    enum class Serial { kEcho, kWrong, kNone };
    uint16_t event = 0;
    uint16_t error = 0;
    McuConfId conf_id{};
    std::vector<uint8_t> body;
    Serial serial = Serial::kEcho;
    std::chrono::milliseconds delay{0};  // after the request (or the previous reply)
    bool echo_conf_id = false;           // the request's conference id instead of conf_id
    uint8_t packets = 0;                 // header byte 34: packets of a list
    uint8_t index = 0;                   // header byte 35: this packet's index
    uint8_t channel = 0;                 // header byte 8: the monitor channel
};

// A message with every header field the handlers read.
struct McuMessage {
    static constexpr int kConnectionByte = -1;  // header byte 4 = the connection's number
    uint16_t serial = 0;
    int instance = kConnectionByte;
    uint16_t event = 0;
    uint16_t error = 0;
    McuConfId conf_id{};
    uint8_t packets = 0;
    uint8_t index = 0;
    uint8_t eqp = 0;  // header byte 36: the equipment a peripheral message names
    std::vector<uint8_t> body;
    uint8_t channel = 0;  // header byte 8
};

// A data frame a client sent, with its service-message header read when it has one.
struct McuPost {
    int connection = 0;  // 1, 2, ... in order of connection
    uint32_t dst_id = 0;
    uint32_t src_id = 0;
    uint16_t event = 0;  // frame event
    std::vector<uint8_t> content;

    bool HasHeader() const { return content.size() >= kMcuHeaderSize; }
    uint16_t Serial() const;
    uint8_t InstanceByte() const;  // header byte 4
    McuConfId ConfId() const;
    uint16_t HeaderEvent() const;
    uint16_t TimeOut() const;
    uint16_t Error() const;
    uint16_t BodyLength() const;  // the header's field
    std::vector<uint8_t> Body() const;
};

// The login record, decoded; the passwords are unscrambled.
struct McuLogin {
    struct Half {
        uint32_t local_ip = 0;  // network order, as sent
        uint8_t type = 0;
        uint16_t local_port = 0;
        std::string user;
        std::string password;
        uint32_t first_tick = 0;
        uint16_t version = 0;
    };
    Half first;
    uint8_t flag = 0;
    Half second;
};
bool DecodeMcuLogin(const McuPost& post, McuLogin* out);

// The password scramble byte: PELMO_PWD_SCRAMBLE (hex), default 0xA5.
uint8_t McuScrambleByte();

// A 48-byte header (big-endian fields) followed by the body.
std::vector<uint8_t> MakeMcuMessage(uint16_t serial, uint8_t instance, uint16_t event, uint16_t error,
                                    const McuConfId& conf_id, const std::vector<uint8_t>& body);

// 154 bytes: zero but for the master byte (145) and the code page byte (153), both 1.
std::vector<uint8_t> DefaultMcuLoginAckBody();

struct TestMcuOptions {
    std::string address = "127.0.0.1";
    uint16_t port = kMcuPort;  // 0: a free port
    uint16_t app_id = 75;      // 75 console, 83 dispatching console
    bool answer_link_checks = true;
    uint32_t link_check_period_ms = 0;  // own link checks; 0 = none
    std::map<std::string, std::string> users = {{"admin", "admin"}};
    std::vector<uint8_t> login_ack_body = DefaultMcuLoginAckBody();
    uint16_t login_nack_error = 20001;
};

class TestMcu {
public:
    using Options = TestMcuOptions;

    TestMcu();
    ~TestMcu();
    TestMcu(const TestMcu&) = delete;
    TestMcu& operator=(const TestMcu&) = delete;

    bool Start(const Options& options);
    // Start on a random free 127.x.y.z address (x.y.z not 0.0.1) at options.port.
    bool StartOnFreeAddress(Options options = Options());
    void Stop();

    const std::string& address() const { return address_; }
    uint32_t address_net() const;  // network order, for HuxConnectTcpNode
    uint16_t port() const { return port_; }

    // Scripts.
    void SetFixture(uint16_t request_event, std::vector<McuReply> replies);
    void ClearFixture(uint16_t request_event);
    void SetLoginAckBody(std::vector<uint8_t> body);
    void SetUsers(std::map<std::string, std::string> users);
    void SetLoginNackError(uint16_t error);

    // Sends a notification (serial 0) to one connection, or 0 = every logged-in one.
    // Returns the number of connections it went to.
    int Notify(uint16_t event, const std::vector<uint8_t>& body, const McuConfId& conf_id = {},
               int connection = 0, uint16_t error = 0);

    // Sends one message to one connection, or 0 = every logged-in one; how many it went to.
    int Send(const McuMessage& message, int connection = 0);

    // What clients sent.
    std::vector<McuPost> Posts() const;
    size_t CountPosts(uint16_t header_event) const;
    bool WaitForPost(const std::function<bool(const McuPost&)>& match,
                     std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    void ClearPosts();

    int OpenConnections() const;
    int LoggedIn() const;
    bool WaitForConnections(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    uint64_t LinkChecksAnswered() const { return link_checks_answered_.load(); }
    uint64_t LinkAnswersReceived() const { return link_answers_received_.load(); }

    // Faults.
    void SetNoReply(bool on);           // requests (login included) get no answer
    void SetSilent(bool on);            // nothing at all: no replies, no link checks or answers
    void SetAnswerLinkChecks(bool on);
    enum class BadFrame { kLengthMismatch, kOversize, kBadType, kShortLength };
    bool SendBadFrame(int connection, BadFrame kind);
    // A message whose content is `length` (< 48) bytes: shorter than the header.
    bool SendShort(int connection, uint16_t event, size_t length);
    // `count` notifications of `body_length` bytes, as fast as the socket takes them.
    bool Flood(int connection, uint16_t event, int count, size_t body_length);
    // Closes one connection (0 = every one).
    void Drop(int connection = 0);

private:
    struct Connection;
    struct Pending {
        std::chrono::steady_clock::time_point due;
        int connection;
        std::vector<uint8_t> frame;
    };

    void Loop();
    void Wake();
    void OnReadable(Connection& c);
    bool HandleFrame(Connection& c, const uint8_t* frame, size_t size);
    void HandleRequest(Connection& c, const McuPost& post);
    std::vector<uint8_t> Frame(uint32_t dst, uint32_t src, uint16_t event, const std::vector<uint8_t>& content,
                               uint8_t type) const;
    bool SendLocked(Connection& c, const std::vector<uint8_t>& bytes);
    Connection* FindLocked(int connection);
    void CloseLocked(Connection& c);

    std::string address_;
    uint16_t port_ = 0;
    Options options_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    mutable std::mutex lock_;
    mutable std::condition_variable posted_;
    std::vector<std::unique_ptr<Connection>> connections_;
    int next_connection_ = 1;
    std::map<uint16_t, std::vector<McuReply>> fixtures_;
    std::vector<McuPost> posts_;
    std::vector<Pending> pending_;
    bool no_reply_ = false;
    bool silent_ = false;
    std::atomic<uint64_t> link_checks_answered_{0};
    std::atomic<uint64_t> link_answers_received_{0};
};

}  // namespace testsupport

#endif
