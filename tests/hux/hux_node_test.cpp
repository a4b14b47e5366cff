// TCP nodes of the platform stand-in over real loopback sockets: frames, link checks,
// node loss, overflow and connect failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdlib.h>
#include <thread>

#include "tests/hux/hux_msg_test_util.h"
#include "tests/support/test_support.h"

namespace {

using huxtest::Gate;
using huxtest::Loopback;
using huxtest::RawListener;
using huxtest::Received;
using huxtest::Recorder;
using huxtest::RecorderFor;
using huxtest::TestApp;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Each application id is used by its own tests. Recorders are kept per id for the whole run, so
// distinct ids stop one test's records from counting in another's.
constexpr uint16_t kAppA = 40;
constexpr uint16_t kAppB = 41;
constexpr uint16_t kAppC = 42;
constexpr uint16_t kNodeEvBlock = 900;

// Reads exactly n bytes (bounded); empty on time-out or close.
std::vector<uint8_t> ReadExact(int fd, size_t n, milliseconds limit = milliseconds(5000)) {
    std::vector<uint8_t> out(n);
    size_t have = 0;
    auto deadline = Clock::now() + limit;
    while (have < n) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        ssize_t got = recv(fd, out.data() + have, n - have, 0);
        if (got <= 0) return {};
        have += static_cast<size_t>(got);
    }
    return out;
}

// Builds the wire frame. A 4-byte total length (header plus content) comes first, then 4-byte
// destination, 4-byte source, 2-byte event and 2-byte content length, all big-endian. These are
// followed by a type byte and three zero bytes. For example, 3 content bytes give a total of 20 +
// 3 = 23.
std::vector<uint8_t> RawFrame(uint32_t dst, uint32_t src, uint16_t event, const std::vector<uint8_t>& content,
                              uint8_t type = 0) {
    std::vector<uint8_t> f(20 + content.size(), 0);
    uint32_t len = static_cast<uint32_t>(f.size());
    uint8_t head[20] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len),
                        uint8_t(dst >> 24), uint8_t(dst >> 16), uint8_t(dst >> 8), uint8_t(dst),
                        uint8_t(src >> 24), uint8_t(src >> 16), uint8_t(src >> 8), uint8_t(src),
                        uint8_t(event >> 8), uint8_t(event), uint8_t(content.size() >> 8), uint8_t(content.size()),
                        type, 0, 0, 0};
    memcpy(f.data(), head, 20);
    if (!content.empty()) memcpy(f.data() + 20, content.data(), content.size());
    return f;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    // One send only: a partial send counts as failure. MSG_NOSIGNAL turns a write to a closed peer
    // into an error return rather than SIGPIPE.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// True when the peer's socket reaches end of stream (or a reset) within two seconds;
// what the node sent before is skipped.
bool PeerSeesClose(int fd) {
    auto until = std::chrono::steady_clock::now() + milliseconds(2000);
    uint8_t bytes[256];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        // Any data is read and thrown away. recv returning 0 (end of stream) or below 0 (for
        // example a reset) counts as closed.
        if (recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) <= 0) return true;
    }
    return false;
}

// Reads the node id carried as 4 content bytes in native byte order. Content of any other size
// gives 0.
uint32_t NodeIdOf(const Received& r) {
    uint32_t id = 0;
    if (r.content.size() == sizeof id) memcpy(&id, r.content.data(), sizeof id);
    return id;
}

// A node from this process to a plain peer socket.
struct RawPeer {
    RawListener listener;
    uint32_t node = 0;
    int fd = -1;
    // period and count set the link checks; 0 means none are sent. The connect may take up to 2000
    // ms. fd stays -1 when the connect fails, so the destructor closes nothing.
    RawPeer(uint16_t period = 0, uint8_t count = 0) {
        node = HuxConnectTcpNode(Loopback(), listener.port, period, count, 2000, nullptr, 0);
        if (node != 0) fd = listener.Accept();
    }
    ~RawPeer() {
        if (fd >= 0) close(fd);
    }
};

TEST(HuxNode, FrameBytesOnTheWire) {
    RawPeer peer;
    ASSERT_NE(0u, peer.node);
    ASSERT_GE(peer.fd, 0);
    // Sends 3 bytes to destination 0x00150003 from 0x00140001 with event 0x1234 over the raw node.
    // The expected bytes are total length 23, both ids, the event and content length 3, all
    // big-endian, then type 0 and the content.
    ASSERT_EQ(0, HuxPost(0x00150003, 0x1234, "abc", 3, peer.node, 0x00140001, 0, 1000));
    std::vector<uint8_t> want = {0, 0, 0, 23, 0x00, 0x15, 0x00, 0x03, 0x00, 0x14, 0x00, 0x01,
                                 0x12, 0x34, 0, 3, 0, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(want, ReadExact(peer.fd, want.size()));

    // A link check from the peer is answered with ids, event and length 0.
    ASSERT_TRUE(WriteAll(peer.fd, RawFrame(0, 0, 0, {}, 1)));
    std::vector<uint8_t> answer = {0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(answer, ReadExact(peer.fd, answer.size()));
}

TEST(HuxNode, LinkChecksGoOutOnlyWithAPeriod) {
    // With a unit of 20 ms, a period of 1 sends a check every unit. A count of 200 keeps the
    // checked node alive throughout the test even when later checks go unanswered.
    HuxSetLinkCheckUnit(20);
    RawPeer quiet;
    RawPeer checked(1, 200);
    ASSERT_GE(checked.fd, 0);
    std::vector<uint8_t> check = {0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(check, ReadExact(checked.fd, check.size()));
    // Answering with type 2 keeps the checked node in good standing. The quiet node, with period
    // 0, must send nothing within 150 ms.
    ASSERT_TRUE(WriteAll(checked.fd, RawFrame(0, 0, 0, {}, 2)));
    EXPECT_TRUE(ReadExact(quiet.fd, 1, milliseconds(150)).empty()) << "no period, no checks";
}

TEST(HuxNode, TwoApplicationsOverANode) {
    TestApp a, b;
    ASSERT_EQ(0, a.CreateApp("A", kAppA, 80, 100, 0));
    ASSERT_EQ(0, b.CreateApp("B", kAppB, 80, 100, 0));
    // B echoes every message back to where it came from.
    RecorderFor(kAppB).hook = [](CInstance* ins, CMessage* m) {
        // The echo goes back over m->srcnode to the sender with event + 1, using the same content.
        // It runs on B's thread before B records the message.
        EXPECT_EQ(0, HuxPost(m->srcid, static_cast<uint16_t>(m->event + 1), m->content, m->length, m->srcnode,
                             HUX_MAKEIID(kAppB, ins->GetInsID()), 0, 2000));
    };
    uint16_t port = 0;
    // Port 0 lets the system choose, and the chosen port comes back through &port. Both ends of
    // the node live in this process.
    uint32_t listener = HuxListenTcpNode(Loopback(), 0, &port, 0, 0);
    ASSERT_NE(0u, listener);
    uint32_t local_ip = 0;
    uint32_t node = HuxConnectTcpNode(Loopback(), port, 0, 0, 2000, &local_ip, 0);
    ASSERT_NE(0u, node);
    EXPECT_EQ(Loopback(), local_ip);

    // The contents are empty, 1 byte, and the full HUX_MAX_MSG_LEN filled with i % 251, so any
    // shift in the bytes shows.
    std::vector<std::vector<uint8_t>> contents = {{}, {7}, std::vector<uint8_t>(HUX_MAX_MSG_LEN)};
    for (size_t i = 0; i < contents[2].size(); ++i) contents[2][i] = static_cast<uint8_t>(i % 251);
    for (size_t i = 0; i < contents.size(); ++i) {
        ASSERT_EQ(0, HuxPost(HUX_MAKEIID(kAppB, 2), static_cast<uint16_t>(10 * i), contents[i].data(),
                             static_cast<uint32_t>(contents[i].size()), node, HUX_MAKEIID(kAppA, 5), 0, 2000));
    }
    ASSERT_TRUE(RecorderFor(kAppA).WaitCount(3));
    // B's hook echoes before B's recorder keeps the message: wait for B's list too.
    ASSERT_TRUE(RecorderFor(kAppB).WaitCount(3));
    auto back = RecorderFor(kAppA).List();
    auto there = RecorderFor(kAppB).List();
    ASSERT_EQ(3u, there.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(contents[i], there[i].content);
        EXPECT_EQ(HUX_MAKEIID(kAppA, 5), there[i].srcid);
        // B sees the node made when the listener accepted, which has an id different from the
        // connecting side's node.
        EXPECT_NE(0u, there[i].srcnode) << "the accepted side's node";
        EXPECT_NE(node, there[i].srcnode);
        EXPECT_EQ(contents[i], back[i].content);
        EXPECT_EQ(10 * i + 1, back[i].event);
        EXPECT_EQ(HUX_MAKEIID(kAppA, 5), back[i].dstid);
        EXPECT_EQ(HUX_MAKEIID(kAppB, 2), back[i].srcid);
        EXPECT_EQ(node, back[i].srcnode);
    }
    EXPECT_TRUE(HuxCloseTcpListener(listener));
    // A second close of the same listener fails, and the port no longer accepts connections.
    EXPECT_FALSE(HuxCloseTcpListener(listener));
    EXPECT_EQ(0u, HuxConnectTcpNode(Loopback(), port, 0, 0, 500, nullptr, 0)) << "listener closed";
}

TEST(HuxNode, EightPostersWriteWholeFramesInOrder) {
    TestApp b;
    // A queue limit of 100000 holds all 2400 messages, so a full queue never drops frames in this
    // test.
    ASSERT_EQ(0, b.CreateApp("B", kAppB, 80, 100000, 0));
    uint16_t port = 0;
    ASSERT_NE(0u, HuxListenTcpNode(Loopback(), 0, &port, 0, 0));
    uint32_t node = HuxConnectTcpNode(Loopback(), port, 0, 0, 2000, nullptr, 0);
    ASSERT_NE(0u, node);
    constexpr int kPosters = 8, kEach = 300;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([p, node] {
            for (uint32_t n = 0; n < kEach; ++n) {
                // Sizes vary so that frames would tear if two writers mixed.
                std::vector<uint32_t> body(2 + (n * 37 + p * 101) % 2000, n);
                body[0] = static_cast<uint32_t>(p);
                EXPECT_EQ(0, HuxPost(HUX_MAKEIID(kAppB, 1), 1, body.data(), static_cast<uint32_t>(body.size() * 4),
                                     node, 0, 0, 5000));
            }
        });
    }
    for (auto& t : posters) t.join();
    ASSERT_TRUE(RecorderFor(kAppB).WaitCount(kPosters * kEach, milliseconds(20000)));
    std::vector<uint32_t> next(kPosters, 0);
    for (const Received& r : RecorderFor(kAppB).List()) {
        // Checks that each frame arrived whole (every word after the first equals n) and that each
        // poster's frames kept their order.
        ASSERT_EQ(0u, r.content.size() % 4);
        std::vector<uint32_t> body(r.content.size() / 4);
        memcpy(body.data(), r.content.data(), r.content.size());
        uint32_t p = body[0], n = body[1];
        ASSERT_LT(p, static_cast<uint32_t>(kPosters));
        ASSERT_EQ(next[p], n);
        for (size_t k = 1; k < body.size(); ++k) ASSERT_EQ(n, body[k]);
        ++next[p];
    }
}

// Each cause of a node's loss gives its registered instance exactly one 262 with the id.
// Every cause of loss for nodes whose frames go to `app`: read by the node's reader, or
// (`lent`) after a data frame, when the idle application's own thread holds a read on it.
void CheckNodeLosses(uint16_t app, bool lent) {
    TestApp a;
    ASSERT_EQ(0, a.CreateApp("A", app, 80, 100, 0));
    HuxSetLinkCheckUnit(20);
    enum class Cause { kPeerClose, kLengthMismatch, kOversize, kBadType, kShortLength, kUnanswered, kLocal };
    struct Row {
        const char* name;
        Cause cause;
        bool malformed;
    };
    const Row rows[] = {
        {"peer closes", Cause::kPeerClose, false},
        {"frame lengths disagree", Cause::kLengthMismatch, true},
        {"content over 28672", Cause::kOversize, true},
        {"frame type 3", Cause::kBadType, true},
        {"frame length below the header", Cause::kShortLength, true},
        {"link checks unanswered", Cause::kUnanswered, false},
        {"local disconnect", Cause::kLocal, false},
    };
    std::set<uint32_t> ids;
    uint32_t last = 0;
    uint16_t ins = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        THuxMsgStat before{}, after{};
        HuxGetMsgStat(&before);
        bool checks = row.cause == Cause::kUnanswered;
        RawPeer peer(checks ? 1 : 0, 3);
        ASSERT_NE(0u, peer.node);
        // Ids must be new and rising across rows.
        EXPECT_TRUE(ids.insert(peer.node).second) << "ids are never reused";
        EXPECT_GT(peer.node, last);
        last = peer.node;
        ASSERT_EQ(0, HuxNodeDiscCBRegQ(peer.node, app, 8));  // replaced by the next line
        ASSERT_EQ(0, HuxNodeDiscCBRegQ(peer.node, app, ins));
        // A data frame delivered first makes the idle application thread take up waiting on the
        // node. The loss then has to be found while the node is lent to that thread.
        if (lent) {
            ASSERT_TRUE(WriteAll(peer.fd, RawFrame(HUX_MAKEIID(app, 1), 0, 7, {})));
            const uint32_t node = peer.node;
            ASSERT_TRUE(RecorderFor(app).WaitFor([&](const Received& r) { return r.event == 7 && r.srcnode == node; }));
        }
        // With 8 content bytes, the frame's total length is 28. The cases below each change one
        // header field of this frame.
        std::vector<uint8_t> bad = RawFrame(HUX_MAKEIID(app, 1), 0, 1, std::vector<uint8_t>(8, 0));
        switch (row.cause) {
            // fd is set to -1 so the close check below and the destructor skip the descriptor.
            case Cause::kPeerClose: close(peer.fd); peer.fd = -1; break;
            // The total length becomes 32 while the content length stays 8, so the two lengths no
            // longer match.
            case Cause::kLengthMismatch: bad[3] += 4; break;
            // The content length becomes 0x7001 = 28673, one over 28672. The total length becomes
            // 0x7015 = 28693 = 20 + 28673, so the two lengths agree and only the size is wrong.
            case Cause::kOversize: bad[0] = 0; bad[1] = 0; bad[2] = 0x70; bad[3] = 0x15; bad[14] = 0x70; bad[15] = 0x01; break;
            case Cause::kBadType: bad[16] = 3; break;
            // A total length of 8 is shorter than the 20-byte header itself.
            case Cause::kShortLength: bad[0] = bad[1] = bad[2] = 0; bad[3] = 8; break;
            case Cause::kUnanswered: break;  // the peer never answers
            case Cause::kLocal: EXPECT_TRUE(HuxDisconnectTcpNode(peer.node)); break;
        }
        if (row.malformed) {
            ASSERT_TRUE(WriteAll(peer.fd, bad));
        }
        ASSERT_TRUE(RecorderFor(app).WaitFor([&](const Received& r) {
            return r.event == HUX_DISCONNECT && r.dstid == HUX_MAKEIID(app, ins);
        }));
        auto notices = RecorderFor(app).Events(HUX_DISCONNECT);
        // If the notice count is above ins, the replaced registration to instance 8 was also told,
        // or one loss was reported twice.
        ASSERT_EQ(static_cast<size_t>(ins), notices.size()) << "one notice per node, none to the replaced instance";
        EXPECT_EQ(peer.node, NodeIdOf(notices.back()));
        EXPECT_EQ(peer.node, notices.back().srcnode);
        HuxGetMsgStat(&after);
        // Only the rows that send a bad frame may raise the malformed-frame counter, and each by
        // exactly 1.
        EXPECT_EQ(before.m_qwMalformedFrames + (row.malformed ? 1 : 0), after.m_qwMalformedFrames);
        EXPECT_NE(0, HuxPost(HUX_MAKEIID(app, 1), 1, nullptr, 0, peer.node, 0, 0, 100)) << "posts to a lost node fail";
        if (peer.fd >= 0) {
            EXPECT_TRUE(PeerSeesClose(peer.fd)) << "the connection is closed";
        }
        // The node is already gone, so disconnecting it again fails.
        EXPECT_FALSE(HuxDisconnectTcpNode(peer.node));
        ++ins;
    }

    // A registration after the loss is answered at once.
    uint32_t gone = *ids.rbegin();
    ASSERT_EQ(0, HuxNodeDiscCBRegQ(gone, app, ins));
    ASSERT_TRUE(RecorderFor(app).WaitFor([&](const Received& r) {
        return r.event == HUX_DISCONNECT && r.dstid == HUX_MAKEIID(app, ins) && NodeIdOf(r) == gone;
    }));
    // Node 0 and an id never given out cannot be registered.
    EXPECT_NE(0, HuxNodeDiscCBRegQ(0, app, 1));
    EXPECT_NE(0, HuxNodeDiscCBRegQ(gone + 1000, app, 1)) << "an id never given out";
}

// How an idle application thread waits on the nodes lent to it: a read armed in its
// io_uring, or a poll (where no ring can be had, or with HUX_IO_URING=0).  Read as an
// application's thread starts.
class WaitMode {
public:
    explicit WaitMode(bool poll) {
        if (poll) setenv("HUX_IO_URING", "0", 1);
    }
    ~WaitMode() { unsetenv("HUX_IO_URING"); }
    static const char* Name(bool poll) { return poll ? "polled" : "io_uring"; }
};

// Each pass uses its own application id. Its recorder then starts with no loss notices, which the
// per-row count in CheckNodeLosses relies on.
TEST(HuxNode, NodeLossTable) {
    {
        SCOPED_TRACE("read by the node's reader");
        CheckNodeLosses(kAppA, false);
    }
    {
        SCOPED_TRACE("lent to the application");
        CheckNodeLosses(kAppB, true);
    }
    SCOPED_TRACE("lent to the application, polled");
    WaitMode poll(true);
    CheckNodeLosses(kAppC, true);
}

// A node lost while lent to an idle application that is not the one told of the loss:
// the borrower's wait must not keep the connection open.
TEST(HuxNode, NodeLostUnderAWaitingBorrowerStillCloses) {
    HuxSetLinkCheckUnit(20);
    uint16_t next_app = 50;
    // Both wait modes are tried, with a new pair of application ids each time, so no pass sees
    // another's records.
    for (bool poll : {false, true}) {
        SCOPED_TRACE(WaitMode::Name(poll));
        WaitMode mode(poll);
        const uint16_t told = next_app++, borrower = next_app++;
        TestApp a, b;
        ASSERT_EQ(0, a.CreateApp("Told", told, 80, 100, 0));
        ASSERT_EQ(0, b.CreateApp("Borrower", borrower, 80, 100, 0));
        RawPeer peer(1, 3);  // a link check every unit; lost after three unanswered
        ASSERT_NE(0u, peer.node);
        const uint32_t node = peer.node;
        ASSERT_EQ(0, HuxNodeDiscCBRegQ(node, told, 1));
        ASSERT_TRUE(WriteAll(peer.fd, RawFrame(HUX_MAKEIID(borrower, 1), 0, 7, {})));
        ASSERT_TRUE(RecorderFor(borrower).WaitFor([&](const Received& r) { return r.event == 7 && r.srcnode == node; }));
        // The borrower now waits on the node; the peer answers no link check.
        ASSERT_TRUE(RecorderFor(told).WaitFor([&](const Received& r) { return r.event == HUX_DISCONNECT; }));
        EXPECT_TRUE(PeerSeesClose(peer.fd)) << "the connection closes while the borrower still waits";
        // After the loss, the borrower must still take local posts, which shows its wait on the
        // lost node has ended.
        EXPECT_EQ(0, HuxPost(HUX_MAKEIID(borrower, 1), 8, nullptr, 0, HUX_LOCAL_NODE, 0, 0, 100));
        EXPECT_TRUE(RecorderFor(borrower).WaitFor([](const Received& r) { return r.event == 8; }));
    }
}

// Frames written in two pieces to a node lent to an idle application, which a local post
// or a 1 ms timer wakes between the pieces: its wait on the node is given up and taken up
// again mid-frame, and every frame still arrives whole, in order, on the application's
// thread; a timer killed from another thread never fires.
TEST(HuxNode, LentNodeWaitWakesForPostsAndTimersAndKeepsSplitFrames) {
    uint16_t next_app = 60;
    for (bool poll : {false, true}) {
        SCOPED_TRACE(WaitMode::Name(poll));
        WaitMode mode(poll);
        const uint16_t app = next_app++;
        TestApp b;
        ASSERT_EQ(0, b.CreateApp("B", app, 80, 100, 0));
        Recorder& rec = RecorderFor(app);
        RawPeer peer;
        ASSERT_NE(0u, peer.node);
        const uint32_t node = peer.node;
        ASSERT_TRUE(WriteAll(peer.fd, RawFrame(HUX_MAKEIID(app, 1), 0, 7, {})));
        ASSERT_TRUE(rec.WaitFor([&](const Received& r) { return r.event == 7; }));
        // Timer 999 on instance 2 is set for 50 ms and killed at once. The check below fails if
        // its expiry ever arrives.
        ASSERT_EQ(0, HuxSetTimer(app, 2, 999, 50));
        ASSERT_EQ(0, HuxKillTimer(app, 2, 999));

        constexpr int kFrames = 30;
        std::vector<std::vector<uint8_t>> sent;
        for (int i = 0; i < kFrames; ++i) {
            // Content sizes are i * 97 % 3000 bytes. Frame 0 is empty and frame 1 is 97 bytes.
            std::vector<uint8_t> content(static_cast<size_t>(i * 97 % 3000));
            for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<uint8_t>(i * 31 + k);
            sent.push_back(content);
            std::vector<uint8_t> frame = RawFrame(HUX_MAKEIID(app, 1), 0, static_cast<uint16_t>(100 + i), content);
            // Every third frame is cut inside its header, the others inside the content.
            const size_t cut = i % 3 == 0 ? 7 : std::min(frame.size() - 1, 20 + content.size() / 2);
            ASSERT_TRUE(WriteAll(peer.fd, {frame.begin(), frame.begin() + static_cast<ptrdiff_t>(cut)}));
            const uint16_t wake = static_cast<uint16_t>(500 + i);
            // Even frames are woken by a local post and odd frames by a 1 ms timer, each with
            // event 500 + i. The rest of the frame is sent only after that wake has been
            // delivered.
            if (i % 2 == 0) {
                ASSERT_EQ(0, HuxPost(HUX_MAKEIID(app, 1), wake, nullptr, 0, HUX_LOCAL_NODE, 0, 0, 100));
            } else {
                ASSERT_EQ(0, HuxSetTimer(app, 1, wake, 1));
            }
            ASSERT_TRUE(rec.WaitFor([&](const Received& r) { return r.event == wake; }));
            ASSERT_TRUE(WriteAll(peer.fd, {frame.begin() + static_cast<ptrdiff_t>(cut), frame.end()}));
        }
        ASSERT_TRUE(rec.WaitFor([&](const Received& r) { return r.event == 100 + kFrames - 1; }));
        std::vector<Received> frames;
        const std::vector<Received> all = rec.List();
        for (const Received& r : all) {
            if (r.event >= 100 && r.event < 100 + kFrames) frames.push_back(r);
            EXPECT_NE(999, r.event) << "a killed timer fired";
            // Frames, wakes and expiries must all arrive on the single application thread.
            EXPECT_EQ(all.front().thread, r.thread) << "event " << r.event;
        }
        ASSERT_EQ(static_cast<size_t>(kFrames), frames.size());
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(100 + i, frames[static_cast<size_t>(i)].event);
            EXPECT_EQ(node, frames[static_cast<size_t>(i)].srcnode);
            EXPECT_EQ(sent[static_cast<size_t>(i)], frames[static_cast<size_t>(i)].content) << "frame " << i;
        }
    }
}

TEST(HuxNode, QuitLosesEveryNode) {
    TestApp a;
    ASSERT_EQ(0, a.CreateApp("A", kAppA, 80, 100, 0));
    RawPeer one, two;
    ASSERT_NE(0u, one.node);
    ASSERT_NE(0u, two.node);
    ASSERT_EQ(0, HuxNodeDiscCBRegQ(one.node, kAppA, 1));
    ASSERT_EQ(0, HuxNodeDiscCBRegQ(two.node, kAppA, 2));
    // HuxQuit loses both nodes, which sends one notice each to instances 1 and 2.
    HuxQuit();
    // The notices are queued before HuxQuit returns.
    ASSERT_TRUE(RecorderFor(kAppA).WaitCount(2));
    std::set<uint32_t> lost;
    for (auto& r : RecorderFor(kAppA).Events(HUX_DISCONNECT)) lost.insert(NodeIdOf(r));
    EXPECT_EQ((std::set<uint32_t>{one.node, two.node}), lost);
    EXPECT_TRUE(ReadExact(one.fd, 1, milliseconds(500)).empty()) << "the peer sees the close";
}

TEST(HuxNode, OverflowDropsFramesAndOwesOneNotice) {
    Gate gate;
    RecorderFor(kAppA).hook = [&gate](CInstance*, CMessage* m) {
        if (m->event == kNodeEvBlock) gate.Wait();
    };
    TestApp a;
    // The queue limit is 4. The gate holds the thread on the first message, so the first four
    // frames of the burst are queued and the other six are dropped.
    ASSERT_EQ(0, a.CreateApp("A", kAppA, 80, 4, 0));
    RawPeer peer;
    ASSERT_GE(peer.fd, 0);
    ASSERT_EQ(0, HuxPost(HUX_MAKEIID(kAppA, 1), kNodeEvBlock, nullptr, 0, 0, 0, 0, 0));
    ASSERT_TRUE(gate.WaitEntered());
    THuxMsgStat before{}, after{};
    HuxGetMsgStat(&before);
    std::vector<uint8_t> burst;
    for (uint32_t n = 0; n < 10; ++n) {
        auto f = RawFrame(HUX_MAKEIID(kAppA, 1), 0, static_cast<uint16_t>(100 + n), {uint8_t(n)});
        burst.insert(burst.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(WriteAll(peer.fd, burst));
    // A timer expiry is not counted against the limit: it still arrives.
    ASSERT_EQ(0, a.GetInstance(2)->SetTimer(3, 1));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        HuxGetMsgStat(&after);
        return after.m_qwOverflowDrops >= before.m_qwOverflowDrops + 6;
    }));
    std::this_thread::sleep_for(milliseconds(10));  // the expiry is due as well
    gate.Open();
    ASSERT_TRUE(RecorderFor(kAppA).WaitFor([](const Received& r) { return r.event == HUX_OVERFLOW; }));
    std::this_thread::sleep_for(milliseconds(50));
    std::vector<uint16_t> events;
    for (auto& r : RecorderFor(kAppA).List()) events.push_back(r.event);
    // The dropped frames produce a single HUX_OVERFLOW, delivered after the queued frames.
    EXPECT_EQ((std::vector<uint16_t>{kNodeEvBlock, 3, 100, 101, 102, 103, HUX_OVERFLOW}), events);
    auto notice = RecorderFor(kAppA).Events(HUX_OVERFLOW);
    ASSERT_EQ(1u, notice.size());
    EXPECT_TRUE(notice[0].content.empty());
    EXPECT_EQ(HUX_MAKEIID(kAppA, 1), notice[0].dstid);
    HuxGetMsgStat(&after);
    EXPECT_EQ(before.m_qwOverflowDrops + 6, after.m_qwOverflowDrops);
    // All ten frames count as received, including the six that were dropped.
    EXPECT_EQ(before.m_qwFramesReceived + 10, after.m_qwFramesReceived);
}

TEST(HuxNode, FramesForNoSuchApplicationAreCounted) {
    RawPeer peer;
    ASSERT_GE(peer.fd, 0);
    THuxMsgStat before{}, after{};
    HuxGetMsgStat(&before);
    // Application 77 is never created, so the frame is counted as having no destination.
    ASSERT_TRUE(WriteAll(peer.fd, RawFrame(HUX_MAKEIID(77, 1), 0, 1, {1, 2})));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        HuxGetMsgStat(&after);
        return after.m_qwUnknownDestDrops == before.m_qwUnknownDestDrops + 1;
    }));
    EXPECT_TRUE(HuxDisconnectTcpNode(peer.node)) << "the node stays open";
}

TEST(HuxNode, ConnectFailures) {
    uint16_t closed_port;
    {
        // The listener's socket closes at the end of this block, so a connect to its port is
        // refused.
        RawListener gone;
        closed_port = gone.port;
    }
    auto start = Clock::now();
    EXPECT_EQ(0u, HuxConnectTcpNode(Loopback(), closed_port, 0, 0, 5000, nullptr, 0));
    EXPECT_LT(Clock::now() - start, milliseconds(1000)) << "refused at once";

    // A listener that never accepts: once its backlog is full, connects hang.
    RawListener full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(full.port);
        a.sin_addr.s_addr = Loopback();
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(milliseconds(50));
    start = Clock::now();
    EXPECT_EQ(0u, HuxConnectTcpNode(Loopback(), full.port, 0, 0, 300, nullptr, 0));
    auto waited = Clock::now() - start;
    // The wait must last at least 250 ms but must stop well before 3000 ms.
    EXPECT_GE(waited, milliseconds(250));
    EXPECT_LT(waited, milliseconds(3000));
    for (int fd : fillers) close(fd);
}

// A post waiting for room on a peer that does not read is ended by the disconnect.
TEST(HuxNode, DisconnectEndsAPostBlockedOnAFullSocket) {
    RawPeer peer;
    ASSERT_GE(peer.fd, 0);
    std::vector<uint8_t> big(HUX_MAX_MSG_LEN, 1);
    std::atomic<int> last{0};
    std::thread poster([&] {
        for (int n = 0; n < 10000; ++n) {
            // Full-size posts to a peer that never reads fill the socket buffers, and then a post
            // blocks for up to 20000 ms. The loop stops at the first failure.
            last = HuxPost(HUX_MAKEIID(kAppB, 1), 1, big.data(), HUX_MAX_MSG_LEN, peer.node, 0, 0, 20000);
            if (last != 0) break;
        }
    });
    // Fill the socket buffers, then give the poster time to block.
    std::this_thread::sleep_for(milliseconds(300));
    auto start = Clock::now();
    // Disconnecting must end the blocked post with a failure within 3000 ms, long before its own
    // time-out.
    EXPECT_TRUE(HuxDisconnectTcpNode(peer.node));
    poster.join();
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
    EXPECT_NE(0, last.load());
}

// Posts and registrations racing a node's loss and an application's quit.
TEST(HuxNode, PostsRacingLossAndQuitTouchNothingFreed) {
    for (int round = 0; round < 10; ++round) {
        auto app = std::make_unique<TestApp>();
        ASSERT_EQ(0, app->CreateApp("A", kAppA, 80, 8, 0));
        uint16_t port = 0;
        uint32_t listener = HuxListenTcpNode(Loopback(), 0, &port, 0, 0);
        ASSERT_NE(0u, listener);
        uint32_t node = HuxConnectTcpNode(Loopback(), port, 0, 0, 2000, nullptr, 0);
        ASSERT_NE(0u, node);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        // Three threads keep posting to the node, re-registering for its loss and setting 0 ms
        // timers on instances 1 to 3. Return values are ignored because these calls fail once the
        // node or the application is gone.
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                uint8_t body[64] = {};
                while (!stop) {
                    HuxPost(HUX_MAKEIID(kAppA, 1 + t), 1, body, sizeof body, node, 0, 0, 10);
                    HuxNodeDiscCBRegQ(node, kAppA, static_cast<uint16_t>(1 + t));
                    HuxSetTimer(kAppA, static_cast<uint16_t>(1 + t), 1, 0);
                }
            });
        }
        std::this_thread::sleep_for(milliseconds(10));
        // Even rounds disconnect before destroying the application, and odd rounds do the reverse,
        // so both orders race the three threads.
        if (round % 2 == 0) {
            HuxDisconnectTcpNode(node);
            app.reset();
        } else {
            app.reset();
            HuxDisconnectTcpNode(node);
        }
        std::this_thread::sleep_for(milliseconds(5));
        stop = true;
        for (auto& t : threads) t.join();
        HuxCloseTcpListener(listener);
    }
    HuxQuit();
}

}  // namespace
