// The scripted test MCU against a client on the platform stand-in's nodes.
#include "tests/support/test_mcu.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>


#include "tests/hux/hux_msg_test_util.h"
#include "tests/support/test_support.h"

namespace {

using huxtest::Received;
using huxtest::RecorderFor;
using huxtest::TestApp;
using std::chrono::milliseconds;
using testsupport::McuPost;
using testsupport::McuReply;
using testsupport::TestMcu;

constexpr uint16_t kClientApp = 51;

// The client's side of the protocol, written here on its own.
std::vector<uint8_t> Message(uint16_t serial, uint16_t event, const std::vector<uint8_t>& body) {
    // Builds the client's service message with its own code: a 48-byte header of zeros holding
    // only the big-endian serial (bytes 0–1), event (26–27) and body length (32–33), so the
    // instance byte and conference id go out as zero. For example, event 22021 is 0x5605, giving
    // m[26] = 0x56 and m[27] = 0x05.
    std::vector<uint8_t> m(48 + body.size(), 0);
    m[0] = uint8_t(serial >> 8);
    m[1] = uint8_t(serial);
    m[26] = uint8_t(event >> 8);
    m[27] = uint8_t(event);
    m[32] = uint8_t(body.size() >> 8);
    m[33] = uint8_t(body.size());
    if (!body.empty()) memcpy(m.data() + 48, body.data(), body.size());
    return m;
}

std::vector<uint8_t> LoginRecord(const std::string& user, const std::string& password, uint8_t scramble) {
    std::vector<uint8_t> r(155, 0);
    for (size_t half : {size_t{0}, size_t{78}}) {
        uint8_t* p = r.data() + half;
        p[0] = 127, p[3] = 1;
        p[4] = 16;
        p[5] = 0x12, p[6] = 0x34;
        memcpy(p + 7, user.data(), std::min<size_t>(user.size(), 31));
        // Each password byte is XORed with the given scramble byte. The MCU XORs with its own
        // setting, so a login built with a different byte arrives as a wrong password and gets the
        // nack.
        for (size_t i = 0; i < std::min<size_t>(password.size(), 31); ++i) p[39 + i] = uint8_t(password[i] ^ scramble);
        p[71] = 0, p[72] = 0, p[73] = 0x10, p[74] = 0x01;
        p[75] = 0xB3, p[76] = 0xB9;  // 46009
    }
    // The flag between the halves; the first test reads it back as login.flag == 1.
    r[77] = 1;
    return r;
}

// Reads a big-endian field, for example bytes 0x00 0x05 give 5; the tests use it on the serial
// (0), error (30) and body-length (32) fields.
uint16_t Be16(const std::vector<uint8_t>& m, size_t at) { return static_cast<uint16_t>((m[at] << 8) | m[at + 1]); }

// A connected client: instance 1 of application 51.
struct Client {
    uint32_t node = 0;
    // HuxConnectTcpNode returns 0 on failure, which the tests assert against. The second step
    // registers instance 1 of the client application on the node, and the HUX_DISCONNECT that
    // WaitLost looks for is then read from that application's recorder.
    explicit Client(const TestMcu& mcu, uint16_t period = 0, uint8_t count = 0) {
        node = HuxConnectTcpNode(mcu.address_net(), mcu.port(), period, count, 2000, nullptr, 0);
        if (node != 0) HuxNodeDiscCBRegQ(node, kClientApp, 1);
    }
    int Send(uint16_t app, uint16_t serial, uint16_t event, const std::vector<uint8_t>& body) const {
        auto m = Message(serial, event, body);
        // Addresses instance 0 of the target application from instance 1 of the client, using the
        // header's event as the frame event too. The tests expect a result of 0.
        return HuxPost(HUX_MAKEIID(app, 0), event, m.data(), static_cast<uint32_t>(m.size()), node,
                       HUX_MAKEIID(kClientApp, 1), 0, 2000);
    }
    void Login(const std::string& user, const std::string& password, uint16_t serial, uint8_t scramble = 0xA5) const {
        auto record = LoginRecord(user, password, scramble);
        // The copy to application 14 goes first and is only recorded, while the copy to 75 is
        // answered. The first test relies on this order when it reads posts[0] and posts[1].
        Send(14, serial, 22002, record);
        Send(75, serial, 22002, record);
    }
};

// All clients share one recorder, so only frames whose source is this node are kept, without
// disconnects. Index 0 is then the first thing that MCU sent, which is the login reply.
std::vector<Received> From(uint32_t node) {
    std::vector<Received> out;
    for (auto& r : RecorderFor(kClientApp).List()) {
        if (r.srcnode == node && r.event != HUX_DISCONNECT) out.push_back(r);
    }
    return out;
}

bool WaitFrom(uint32_t node, size_t count) {
    return testsupport::WaitUntil([&] { return From(node).size() >= count; });
}

bool WaitLost(uint32_t node) {
    return RecorderFor(kClientApp).WaitFor([&](const Received& r) {
        uint32_t id = 0;
        // A disconnect names the lost node in 4 bytes of content. Any other size leaves id 0,
        // which matches no node the tests asserted to be non-zero.
        if (r.content.size() == 4) memcpy(&id, r.content.data(), 4);
        return r.event == HUX_DISCONNECT && id == node;
    });
}

TEST(TestMcu, TwoAtOnePortLogInAndRefuse) {
    TestApp client;
    ASSERT_EQ(0, client.CreateApp("Client", kClientApp, 80, 1000, 0));
    TestMcu good, bad;
    ASSERT_TRUE(good.StartOnFreeAddress());
    ASSERT_TRUE(bad.StartOnFreeAddress());
    EXPECT_EQ(testsupport::kMcuPort, good.port());
    EXPECT_EQ(good.port(), bad.port());
    EXPECT_NE(good.address(), bad.address());
    TestMcu twin;
    testsupport::TestMcuOptions same;
    same.address = good.address();
    // The first MCU already holds this address at port 60000, so a second start on it fails.
    EXPECT_FALSE(twin.Start(same)) << "one MCU per address and port";

    Client a(good), b(bad);
    ASSERT_NE(0u, a.node);
    ASSERT_NE(0u, b.node);
    a.Login("admin", "admin", 5);
    b.Login("admin", "wrong", 9);
    ASSERT_TRUE(WaitFrom(a.node, 1));
    ASSERT_TRUE(WaitFrom(b.node, 1));

    Received ack = From(a.node)[0];
    EXPECT_EQ(testsupport::kMcuLoginAck, ack.event);
    EXPECT_EQ(HUX_MAKEIID(kClientApp, 1), ack.dstid);
    EXPECT_EQ(75u, ack.srcid >> 16);
    // The default ack body is 154 bytes. Byte 4 is 1 because this is the first connection to
    // `good`, and body byte 145 is the master byte.
    ASSERT_EQ(48u + 154u, ack.content.size());
    EXPECT_EQ(5, Be16(ack.content, 0)) << "serial echoed";
    EXPECT_EQ(1, ack.content[4]) << "the connection's console instance";
    EXPECT_EQ(testsupport::kMcuLoginAck, Be16(ack.content, 26));
    EXPECT_EQ(154, Be16(ack.content, 32));
    EXPECT_EQ(1, ack.content[48 + 145]);

    Received nack = From(b.node)[0];
    EXPECT_EQ(testsupport::kMcuLoginNack, nack.event);
    EXPECT_EQ(9, Be16(nack.content, 0));
    // 20001 is the default login_nack_error, carried in header bytes 30–31.
    EXPECT_EQ(20001, Be16(nack.content, 30));

    // Both copies of the login are recorded, and the record decodes.
    ASSERT_TRUE(good.WaitForPost([](const McuPost& p) { return (p.dst_id >> 16) == 75; }));
    auto posts = good.Posts();
    ASSERT_EQ(2u, posts.size());
    EXPECT_EQ(14u, posts[0].dst_id >> 16);
    testsupport::McuLogin login;
    ASSERT_TRUE(testsupport::DecodeMcuLogin(posts[1], &login));
    EXPECT_EQ("admin", login.first.user);
    EXPECT_EQ("admin", login.first.password);
    EXPECT_EQ(0x1234, login.first.local_port);
    EXPECT_EQ(46009, login.second.version);
    EXPECT_EQ(1, login.flag);
    EXPECT_EQ(1, good.LoggedIn());
    EXPECT_EQ(0, bad.LoggedIn());
}

TEST(TestMcu, ScrambleByteComesFromTheSetting) {
    // The scramble byte comes from the environment, so it changes along with the setting. Client a
    // scrambles with the same 0x3C and is accepted, while b still uses the old default and is
    // refused.
    setenv("PELMO_PWD_SCRAMBLE", "3C", 1);
    EXPECT_EQ(0x3C, testsupport::McuScrambleByte());
    TestApp client;
    ASSERT_EQ(0, client.CreateApp("Client", kClientApp, 80, 1000, 0));
    TestMcu mcu;
    ASSERT_TRUE(mcu.StartOnFreeAddress());
    Client a(mcu), b(mcu);
    a.Login("admin", "admin", 1, 0x3C);
    b.Login("admin", "admin", 1, 0xA5);
    ASSERT_TRUE(WaitFrom(a.node, 1));
    ASSERT_TRUE(WaitFrom(b.node, 1));
    EXPECT_EQ(testsupport::kMcuLoginAck, From(a.node)[0].event);
    EXPECT_EQ(testsupport::kMcuLoginNack, From(b.node)[0].event);
    // "zz" is not hex, so McuScrambleByte falls back to 0xA5.
    setenv("PELMO_PWD_SCRAMBLE", "zz", 1);
    EXPECT_EQ(0xA5, testsupport::McuScrambleByte()) << "an unreadable setting keeps the default";
}

TEST(TestMcu, FixturesNotificationsAndMessageFaults) {
    TestApp client;
    ASSERT_EQ(0, client.CreateApp("Client", kClientApp, 80, 1000, 0));
    TestMcu mcu;
    ASSERT_TRUE(mcu.StartOnFreeAddress());
    testsupport::McuConfId conf{};
    conf[0] = 0xC0;
    conf[15] = 0x01;
    McuReply ack, notice, refusal;
    ack.event = 22022;
    notice.event = 22024;
    notice.conf_id = conf;
    notice.body = {1, 2, 3};
    notice.serial = McuReply::Serial::kNone;
    notice.delay = milliseconds(30);
    refusal.event = 22023;
    refusal.error = 20333;
    refusal.serial = McuReply::Serial::kWrong;
    // These are replayed in order after request 22021 with serial 2. The ack echoes 2, the notice
    // follows 30 ms later with serial 0 and a 3-byte body, and the refusal carries 2 + 1 = 3 and
    // error 20333. Because delays add up, the refusal also waits for those 30 ms.
    mcu.SetFixture(22021, {ack, notice, refusal});
    Client a(mcu);
    a.Login("admin", "admin", 1);
    ASSERT_TRUE(WaitFrom(a.node, 1));
    ASSERT_EQ(0, a.Send(75, 2, 22021, {}));
    ASSERT_TRUE(WaitFrom(a.node, 4));
    auto got = From(a.node);
    struct Want {
        uint16_t event, serial, error;
        size_t body;
    } want[] = {{22022, 2, 0, 0}, {22024, 0, 0, 3}, {22023, 3, 20333, 0}};
    for (size_t i = 0; i < 3; ++i) {
        // got[0] is the login ack, so the three fixture replies are at 1..3.
        const auto& m = got[1 + i].content;
        EXPECT_EQ(want[i].event, got[1 + i].event);
        EXPECT_EQ(want[i].serial, Be16(m, 0));
        EXPECT_EQ(want[i].error, Be16(m, 30));
        EXPECT_EQ(want[i].body, Be16(m, 32));
        EXPECT_EQ(48 + want[i].body, m.size());
    }
    // The header holds the conference id in bytes 10..25, so conf[0] lands at byte 10 and conf[15]
    // at byte 25.
    EXPECT_EQ(0xC0, got[2].content[10]);
    EXPECT_EQ(0x01, got[2].content[25]);
    // Both login copies carry header event 22002, so only the one request counts here.
    EXPECT_EQ(1u, mcu.CountPosts(22021));

    // Sent to every logged-in connection, of which there is one here.
    EXPECT_EQ(1, mcu.Notify(22014, {9, 9}));
    ASSERT_TRUE(WaitFrom(a.node, 5));
    EXPECT_EQ(22014, From(a.node)[4].event);

    mcu.SetNoReply(true);
    ASSERT_EQ(0, a.Send(75, 3, 22021, {}));
    ASSERT_TRUE(mcu.WaitForPost([](const McuPost& p) { return p.Serial() == 3; }));
    mcu.SetNoReply(false);
    ASSERT_TRUE(mcu.SendShort(1, 22014, 10));
    ASSERT_TRUE(WaitFrom(a.node, 6));
    EXPECT_EQ(10u, From(a.node)[5].content.size()) << "no reply to the request before it; a short message";

    ASSERT_TRUE(mcu.Flood(1, 22014, 50, 100));
    // 6 earlier frames plus 50 flooded ones give 56.
    ASSERT_TRUE(WaitFrom(a.node, 56));

    ASSERT_TRUE(mcu.SendBadFrame(1, TestMcu::BadFrame::kBadType));
    // A frame of a bad type makes the client give up the node.
    EXPECT_TRUE(WaitLost(a.node));
}

TEST(TestMcu, LinkChecksSilenceAndDrop) {
    HuxSetLinkCheckUnit(20);
    TestApp client;
    ASSERT_EQ(0, client.CreateApp("Client", kClientApp, 80, 1000, 0));
    TestMcu mcu;
    testsupport::TestMcuOptions options;
    options.link_check_period_ms = 20;
    ASSERT_TRUE(mcu.StartOnFreeAddress(options));
    // 25 unanswered checks (500 ms) lose the node: a loaded machine's stalls stay below.
    Client checked(mcu, 1, 25), dropped(mcu);
    ASSERT_TRUE(mcu.WaitForConnections(2));
    // More answered checks than the count that loses a node: the answers keep it.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return mcu.LinkChecksAnswered() > 25; }, milliseconds(10000)));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return mcu.LinkAnswersReceived() > 0; }))
        << "the client answers the MCU's checks";
    EXPECT_TRUE(RecorderFor(kClientApp).Events(HUX_DISCONNECT).empty()) << "answered checks keep the node";

    // Connections are numbered in the order the clients connected, so `dropped` is connection 2.
    mcu.Drop(2);
    EXPECT_TRUE(WaitLost(dropped.node));
    // Silence also stops the answers to `checked`'s link checks, so its 25-check count runs out.
    mcu.SetSilent(true);
    EXPECT_TRUE(WaitLost(checked.node)) << "unanswered checks lose the node";
}

}  // namespace
