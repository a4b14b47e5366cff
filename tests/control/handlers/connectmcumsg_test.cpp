// The login road over real TCP against the test MCU: the requests in order, the backup
// MCU, the connect flag, refusals, time-outs by wait state, node loss and overflow.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "control/handlers/connectmcumsg.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;

// Report ids the session emits and the tests wait on: acknowledgement, refusal, time-out, node
// loss and queue overflow. The ids 1490 and 1159 are used below as bare numbers.
constexpr uint32_t kConnectAck = 1153, kConnectNack = 1154, kTimeout = 1155, kLost = 1156, kOverflow = 1157;

// The road's requests (header events) in the order the MCU received them.
std::vector<uint16_t> RoadPosts(const TestMcu& mcu) {
    // The eight road requests in login order. Together with the per-conference initial requests
    // they form the filter, so other posts, such as the untimed requests at the end of the road,
    // are left out.
    static const std::vector<uint16_t> road = {kRoadCurrTimeReq,  kRoadMcuStatusReq, kRoadVmpSchemeReq,
                                               kRoadHduSchemeReq, kRoadAddrGroupReq, kRoadUserListReq,
                                               kRoadUserGroupReq, kRoadListAllConfReq};
    std::vector<uint16_t> out;
    for (const McuPost& p : mcu.Posts()) {
        const uint16_t e = p.HeaderEvent();
        if (std::find(road.begin(), road.end(), e) != road.end() ||
            std::find(std::begin(kRoadInitReqs), std::end(kRoadInitReqs), e) != std::end(kRoadInitReqs)) {
            out.push_back(e);
        }
    }
    return out;
}

// Posts a library or platform event to a session's instance, as the platform would.
void PostToSession(const CMcuSession& s, uint16_t event) {
    // Posts a bodiless event to the session's own instance id. This is how the tests deliver a
    // reply-timer expiry or an overflow without waiting for the platform; a refused post fails the
    // test.
    ASSERT_EQ(HuxPost(HUX_MAKEIID(PELMO_APP_ID, s.GetInsId()), event, nullptr, 0, HUX_LOCAL_NODE, 0, HUX_LOCAL_NODE,
                      1000),
              0);
}

class LoginRoad : public HandlerRowTest {};

TEST_F(LoginRoad, ZeroOneAndTwoConferencesRunTheirInitialRequestsInOrderAndEndLoggedIn) {
    // Each count logs in on its own slot, given by the second LogIn argument. Clearing the posts
    // and reports keeps earlier iterations out of the comparison.
    for (int confs = 0; confs <= 2; ++confs) {
        SCOPED_TRACE(confs);
        LoginRoadOptions o;
        for (int i = 0; i < confs; ++i) o.confs.push_back(mf::ConfId(static_cast<uint8_t>(10 * (i + 1))));
        mcu_.ClearPosts();
        ReportLog::Get().Clear();
        CMcuSession& s = LogIn(o, confs);
        std::vector<uint16_t> want = {kRoadCurrTimeReq,  kRoadMcuStatusReq, kRoadVmpSchemeReq, kRoadHduSchemeReq,
                                      kRoadAddrGroupReq, kRoadUserListReq,  kRoadUserGroupReq, kRoadListAllConfReq};
        // The road requests come first, then each conference's initial requests as one block,
        // conference after conference: with two conferences that is 8 requests followed by two
        // blocks.
        for (int i = 0; i < confs; ++i) want.insert(want.end(), std::begin(kRoadInitReqs), std::end(kRoadInitReqs));
        EXPECT_EQ(RoadPosts(mcu_), want);
        // Each conference's initial requests carry its id.
        for (const McuPost& p : mcu_.Posts()) {
            // kRoadInitReqs[1] carries a terminal that names the local MCU; kRoadInitReqs[2]
            // carries a null terminal.
            if (p.HeaderEvent() == kRoadInitReqs[1]) {
                EXPECT_EQ(p.Body(), mf::Tmt(mf::kLocalMcu, 0, 0, 0));
            }
            if (p.HeaderEvent() == kRoadInitReqs[2]) {
                EXPECT_EQ(p.Body(), mf::NullTmt());
            }
        }
        auto ack = ReportLog::Get().Wait(kConnectAck);
        ASSERT_TRUE(ack);
        const uint32_t index = static_cast<uint32_t>(confs);
        // The acknowledgement stages the number of conferences as four host-order bytes; with two
        // conferences these are the bytes of the uint32 value 2.
        EXPECT_EQ(ack->staged, Bytes(reinterpret_cast<const uint8_t*>(&index), reinterpret_cast<const uint8_t*>(&index) + 4));
        EXPECT_EQ(ack->own, 1u);
        EXPECT_EQ(s.GetState(), PELMO_STATE_NORMAL);
        EXPECT_EQ(s.GetTimerState(), 0);
        EXPECT_EQ(s.GetConfTable()->GetCount(), confs);
        // The untimed requests of the end of the road: per conference the parameters,
        // the video-source aliases and the polling status; the entry list once.
        EXPECT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == 22996; }));
        EXPECT_EQ(mcu_.CountPosts(22841), 1u);
        EXPECT_EQ(mcu_.CountPosts(22312), static_cast<size_t>(confs));
        EXPECT_EQ(mcu_.CountPosts(22444), static_cast<size_t>(confs));
        EXPECT_EQ(mcu_.CountPosts(22986), static_cast<size_t>(confs));
        // A clean login reports nothing but the acknowledgement.
        EXPECT_EQ(ReportLog::Get().Events(), std::vector<uint32_t>{kConnectAck});
    }
}

// The user group that the login acknowledgement names (byte 146) is the group of every
// conference this console creates: byte 32 of the record on the wire, whatever group the
// application's record holds.
TEST_F(LoginRoad, TheLoginsUserGroupIsStampedIntoCreatedConferences) {
    const uint8_t groups[] = {9, 200};
    int slot = 0;
    for (uint8_t group : groups) {
        SCOPED_TRACE(static_cast<int>(group));
        ReportLog::Get().Clear();
        Bytes ack = DefaultMcuLoginAckBody();
        // Each group logs in on its own slot, with an acknowledgement that carries that group at
        // byte 146.
        ack[146] = group;
        mcu_.SetLoginAckBody(ack);
        CMcuSession& s = LogIn({}, slot++);
        ASSERT_EQ(s.GetState(), PELMO_STATE_NORMAL);
        auto info = std::make_unique<TConfInfo>();
        const Bytes record = mf::ConfInfo(mf::ConfId(0x31), 0);
        // The fixture record must be exactly the size of TConfInfo for the memcpy to fill it
        // completely.
        ASSERT_EQ(record.size(), sizeof *info);
        memcpy(static_cast<void*>(info.get()), record.data(), sizeof *info);
        info->m_byUsrGrpId = 3;
        const uint8_t pack[2] = {0, 0};
        mcu_.ClearPosts();
        ASSERT_EQ(s.CreateConfReq(*info, pack, sizeof pack), 0);
        // Posts are matched by this session's connection, m_dwMcuSrcId, so a create request from
        // an earlier slot's session is not counted.
        const int connection = static_cast<int>(s.m_dwMcuSrcId);
        auto created = [&](const McuPost& p) { return p.HeaderEvent() == 22026 && p.connection == connection; };
        ASSERT_TRUE(mcu_.WaitForPost(created));
        for (const McuPost& p : mcu_.Posts()) {
            if (!created(p)) continue;
            const Bytes body = p.Body();
            // The wire body is the record followed by the two pack bytes, with byte 32 set to the
            // login's group: 9 or 200 here, while the record itself says 3.
            ASSERT_EQ(body.size(), sizeof *info + sizeof pack);
            EXPECT_EQ(body[32], group);
        }
        EXPECT_EQ(info->m_byUsrGrpId, 3);  // the caller's record is left as it was
        s.SetTimerState(0);
    }
}

TEST_F(LoginRoad, NegativeAnswersToEveryInitialRequestStillEndTheRoad) {
    // One conference, so each initial request goes out once. Each is answered with its negative
    // event, and the conference id is echoed so the session can match the answer to that
    // conference.
    InstallLoginRoad(mcu_, {.confs = {mf::ConfId(3)}});
    for (int bit = 0; bit < 6; ++bit) {
        mcu_.SetFixture(kRoadInitReqs[bit], {{.event = kRoadInitNacks[bit], .echo_conf_id = true}});
    }
    CMcuSession& s = Connect();
    ASSERT_TRUE(ReportLog::Get().Wait(kConnectAck));
    CConf conf;
    // The conference is still found by its id after all six refusals, and its init value 7 is set.
    ASSERT_EQ(s.GetConf(ToConfId(mf::ConfId(3)), conf), 0);
    EXPECT_TRUE(conf.HasGetInitValue(7));
}

TEST_F(LoginRoad, AnEmptyHduSchemeAnswerIsReportedAndTheRoadGoesOn) {
    InstallLoginRoad(mcu_);
    // An HDU scheme answer with no body is reported as 1490 before the acknowledgement and does
    // not end the login, unlike the 1329-byte answer in the wrong-length cases.
    mcu_.SetFixture(kRoadHduSchemeReq, {{.event = 22721}});
    Connect();
    ASSERT_TRUE(ReportLog::Get().Wait(kConnectAck));
    EXPECT_EQ(ReportLog::Get().Events(), (std::vector<uint32_t>{1490, kConnectAck}));
}

// Wrong lengths on the road end the login as a refusal (1490, then 1154 with error 0).
TEST_F(LoginRoad, AWrongLengthOnTheRoadEndsTheLoginAsARefusal) {
    // Each case installs the full road, then overrides one answer. Status is one byte too long
    // (kMcuStatusSize + 1), the picture-composition schemes one byte too short (kVmpSchemesSize -
    // 1), and the others have fixed wrong lengths.
    struct Case {
        const char* name;
        uint16_t request;
        McuReply reply;
    } cases[] = {
        {"status", kRoadMcuStatusReq, {.event = 22012, .body = Bytes(kMcuStatusSize + 1, 0)}},
        {"vmp schemes", kRoadVmpSchemeReq, {.event = 22755, .body = Bytes(kVmpSchemesSize - 1, 0)}},
        {"hdu schemes", kRoadHduSchemeReq, {.event = 22721, .body = Bytes(1329, 0)}},
        {"lock info", kRoadInitReqs[0], {.event = kRoadInitAcks[0], .body = Bytes(37, 0), .echo_conf_id = true}},
        {"mix param", kRoadInitReqs[5], {.event = kRoadInitAcks[5], .body = Bytes(2, 0), .echo_conf_id = true}},
    };
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportLog::Get().Clear();
        InstallLoginRoad(mcu_, {.confs = {mf::ConfId(7)}});
        mcu_.SetFixture(c.request, {c.reply});
        CMcuSession& s = Connect(slot++);
        auto nack = ReportLog::Get().Wait(kConnectNack);
        ASSERT_TRUE(nack);
        EXPECT_EQ(nack->error, 0u);
        EXPECT_EQ(nack->own, 1u);
        ASSERT_TRUE(ReportLog::Get().Wait(kLost));
        // The reports come in a fixed order: 1490, then the refusal with error 0, then the node
        // loss. The instance id dropping to 0 shows the session was freed.
        EXPECT_EQ(ReportLog::Get().Events(), (std::vector<uint32_t>{1490, kConnectNack, kLost}));
        EXPECT_TRUE(WaitUntil([&] { return s.GetInsId() == 0; }));
    }
}

TEST_F(LoginRoad, RefusalsReportTheirIdsAndFreeTheSession) {
    struct Case {
        const char* name;
        uint16_t request;
        McuReply reply;
        uint32_t report;
        uint32_t error;
    } cases[] = {
        {"time", kRoadCurrTimeReq, {.event = 22008, .error = 77}, 1159, 77},
        {"status", kRoadMcuStatusReq, {.event = 22013, .error = 78}, kConnectNack, 78},
        {"vmp", kRoadVmpSchemeReq, {.event = 22756, .error = 79}, kConnectNack, 79},
        {"hdu", kRoadHduSchemeReq, {.event = 22722, .error = 80}, kConnectNack, 80},
        {"conference list", kRoadListAllConfReq, {.event = 22023, .error = 81}, kConnectNack, 0},
    };
    // Each case refuses one road request with its own error. The time refusal reports 1159 rather
    // than kConnectNack, and the conference-list refusal reports error 0 instead of the MCU's 81;
    // the others pass the MCU's error through. Every one reports a zero length.
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportLog::Get().Clear();
        InstallLoginRoad(mcu_);
        mcu_.SetFixture(c.request, {c.reply});
        CMcuSession& s = Connect(slot++);
        auto r = ReportLog::Get().Wait(c.report);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->error, c.error);
        EXPECT_EQ(r->own, 1u);
        EXPECT_EQ(r->length, 0u);
        ASSERT_TRUE(ReportLog::Get().Wait(kLost));
        EXPECT_TRUE(WaitUntil([&] { return s.GetInsId() == 0; }));
    }
}

TEST_F(LoginRoad, ARefusedLoginReportsTheMcuErrorWithFourZeroBytes) {
    // Only admin/other is registered, so the admin/admin login is refused.
    mcu_.SetUsers({{"admin", "other"}});
    mcu_.SetLoginNackError(20007);
    Connect();
    auto r = ReportLog::Get().Wait(kConnectNack);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, 20007u);
    // Four zero bytes are staged, where the unreachable-master case stages the master's address
    // instead.
    EXPECT_EQ(r->staged, Bytes(4, 0));
    EXPECT_EQ(r->own, 1u);
}

TEST_F(LoginRoad, AStaleSerialIsIgnoredAndTheReplyTimerStillRuns) {
    InstallLoginRoad(mcu_);
    // The status answer has the right size but not the request's serial.
    mcu_.SetFixture(kRoadMcuStatusReq, {{.event = 22012, .body = Bytes(kMcuStatusSize, 0),
                                         .serial = McuReply::Serial::kWrong}});
    CMcuSession& s = Connect();
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kRoadMcuStatusReq; }));
    Barrier(s, 0);
    // The session stays in wait state 3 and sends no scheme request. The reply timer's expiry then
    // reports the time-out with 3, the state it was waiting in.
    EXPECT_EQ(s.GetTimerState(), 3);
    EXPECT_EQ(mcu_.CountPosts(kRoadVmpSchemeReq), 0u);
    PostToSession(s, TIMER_WAIT_REPLY);
    auto r = ReportLog::Get().Wait(kTimeout);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, 3u);
}

TEST_F(LoginRoad, ALowerMcuStatusAnswerLeavesTheBitUnsetUntilTheLocalOne) {
    const McuConfId id = mf::ConfId(5);
    InstallLoginRoad(mcu_, {.confs = {id}});
    // Tmt(7, 1, ...) names MCU 7 rather than the local one, so the answer does not count: the
    // session stays idle in wait state 18 and does not send kRoadInitReqs[2].
    mcu_.SetFixture(kRoadInitReqs[1], {{.event = kRoadInitAcks[1], .body = mf::Tmt(7, 1, 0, 0), .echo_conf_id = true}});
    CMcuSession& s = Connect();
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kRoadInitReqs[1]; }));
    Barrier(s, 0);
    EXPECT_EQ(s.GetState(), PELMO_STATE_IDLE);
    EXPECT_EQ(s.GetTimerState(), 18);
    EXPECT_EQ(mcu_.CountPosts(kRoadInitReqs[2]), 0u);
    // An answer with serial 0 and the local terminal-status head, sent over this session's
    // connection, lets the road finish with the acknowledgement.
    McuMessage local{.serial = 0, .event = kRoadInitAcks[1], .conf_id = id, .body = RoadLocalMtStatusHead()};
    ASSERT_EQ(mcu_.Send(local, static_cast<int>(s.m_dwMcuSrcId)), 1);
    ASSERT_TRUE(ReportLog::Get().Wait(kConnectAck));
}

// A master that answers as backup sends the session on to the master named in its body.
TEST_F(LoginRoad, TheBackupAnsweringFirstSendsTheLoginToTheMaster) {
    TestMcu master;
    ASSERT_TRUE(master.StartOnFreeAddress());
    InstallLoginRoad(master);
    // Each MCU names the other at byte 141, a host-order address written by Put32, and byte 145
    // set to 0 marks the first MCU as not the master. The session therefore logs in to the first
    // MCU, then logs in again to the MCU named there.
    Bytes master_ack = DefaultMcuLoginAckBody();  // the master names its partner
    mf::Put32(master_ack, 141, ntohl(mcu_.address_net()));
    master.SetLoginAckBody(master_ack);
    Bytes ack = DefaultMcuLoginAckBody();
    ack[145] = 0;  // not the master
    const uint32_t master_ip = ntohl(master.address_net());
    mf::Put32(ack, 141, master_ip);
    mcu_.SetLoginAckBody(ack);
    CMcuSession& s = Connect();
    ASSERT_TRUE(ReportLog::Get().Wait(kConnectAck));
    std::vector<McuPost> logins;
    for (const McuPost& p : master.Posts()) {
        // Keeps only the login requests whose destination has 75 in its upper 16 bits.
        if (p.HeaderEvent() == kMcuLoginReq && (p.dst_id >> 16) == 75) logins.push_back(p);
    }
    ASSERT_EQ(logins.size(), 1u);
    McuLogin login;
    ASSERT_TRUE(DecodeMcuLogin(logins[0], &login));
    // The second login uses kReloginMcsVer, the same user and instance byte 0.
    EXPECT_EQ(login.first.version, kReloginMcsVer);
    EXPECT_EQ(login.first.user, "admin");
    EXPECT_EQ(logins[0].InstanceByte(), 0);
    // Afterwards the session's MCU address is the master's, and its backup address is the first
    // MCU's.
    EXPECT_EQ(s.GetMcuIp(), master_ip);
    EXPECT_EQ(s.GetBakMcuIp(), ntohl(mcu_.address_net()));
    EXPECT_EQ(CConnectMcuMsgDeal::s_bCurBakMcu, 0);
    master.Stop();
}

TEST_F(LoginRoad, AnUnreachableMasterIsReportedWithItsAddress) {
    TestMcu gone;
    ASSERT_TRUE(gone.StartOnFreeAddress());
    const uint32_t gone_ip = ntohl(gone.address_net());
    // Starting the MCU and then stopping it yields an address with nothing listening; the
    // acknowledgement names that address as the master, so the second login cannot connect.
    gone.Stop();  // nothing listens there now
    Bytes ack = DefaultMcuLoginAckBody();
    ack[145] = 0;
    mf::Put32(ack, 141, gone_ip);
    mcu_.SetLoginAckBody(ack);
    CMcuSession& s = Connect();
    auto r = ReportLog::Get().Wait(kConnectNack, 0, std::chrono::seconds(40));
    ASSERT_TRUE(r);
    // The refusal stages the unreachable master's address as four host-order bytes, with error 0.
    EXPECT_EQ(r->staged, Bytes(reinterpret_cast<const uint8_t*>(&gone_ip), reinterpret_cast<const uint8_t*>(&gone_ip) + 4));
    EXPECT_EQ(r->error, 0u);
    EXPECT_EQ(r->own, 1u);
    EXPECT_TRUE(WaitUntil([&] { return s.GetInsId() == 0; }));
}

TEST_F(LoginRoad, TheConnectFlagDecidesWhetherTheLoginGoesOn) {
    // The 32-bit flag at byte 148 is compared with the one stored in the session. A stored 0 takes
    // the received flag and an equal flag goes on; a different flag clears the stored one to 0 and
    // stops the road. With a partner address at byte 141 the session is freed at once; without one
    // it waits for the reply timer, whose time-out reports error 1.
    struct Case {
        const char* name;
        uint32_t stored;
        uint32_t received;
        bool partner;
        bool goes_on;
        uint32_t stored_after;
    } cases[] = {
        {"first login takes the flag", 0, 0x11, false, true, 0x11},
        {"same flag", 0x22, 0x22, false, true, 0x22},
        {"restarted without partner waits for its timer", 0x33, 0x34, false, false, 0},
        {"restarted with partner ends at once", 0x44, 0x45, true, false, 0},
    };
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportLog::Get().Clear();
        mcu_.ClearPosts();
        InstallLoginRoad(mcu_);
        Bytes ack = DefaultMcuLoginAckBody();
        mf::Put32(ack, 148, c.received);
        if (c.partner) mf::Put32(ack, 141, 0x7F000063);
        mcu_.SetLoginAckBody(ack);
        // The flag is written into this slot's session before Connect, so the login compares
        // against it.
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[slot];
        s.m_dwConnectFlag = c.stored;
        Connect(slot++);
        if (c.goes_on) {
            ASSERT_TRUE(ReportLog::Get().Wait(kConnectAck));
            EXPECT_EQ(s.m_dwConnectFlag, c.stored_after);
            continue;
        }
        if (c.partner) {
            // Freed at once: the node's loss is all that is reported.
            ASSERT_TRUE(ReportLog::Get().Wait(kLost));
            EXPECT_EQ(ReportLog::Get().Events(), std::vector<uint32_t>{kLost});
        } else {
            ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kMcuLoginReq; }));
            Barrier(s, 0);
            // The login request went out but no time request followed: the road stopped at the
            // acknowledgement.
            EXPECT_EQ(mcu_.CountPosts(kRoadCurrTimeReq), 0u);
            EXPECT_EQ(s.m_dwConnectFlag, c.stored_after);
            EXPECT_EQ(s.GetTimerState(), emTimerWaitConnectMcu);
            PostToSession(s, TIMER_WAIT_REPLY);
            auto r = ReportLog::Get().Wait(kTimeout);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->error, 1u);
        }
        EXPECT_TRUE(WaitUntil([&] { return s.GetInsId() == 0; }));
    }
}

// Every wait state's time-out, the reply timer's message posted to the session's
// instance (no six-second wait).  12 and 17 end the login like the others.
TEST_F(LoginRoad, ATimeOutEndsTheLoginByItsWaitState) {
    struct Case {
        int wait;
        bool reported;
    } cases[] = {{1, true},  {2, true},  {3, true},  {9, true},  {11, true}, {12, true}, {13, true}, {14, true},
                 {17, true}, {18, true}, {19, true}, {20, true}, {21, true}, {22, true}, {15, false}, {5, false}};
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        ReportLog::Get().Clear();
        // With no road installed, the time request after the login goes unanswered and the session
        // waits. slot is already incremented when the lambda runs, because connections number from
        // 1: Connect(0) is connection 1.
        CMcuSession& s = Connect(slot++);  // no road: it waits for the time after the login
        ASSERT_TRUE(mcu_.WaitForPost([&](const McuPost& p) {
            return p.HeaderEvent() == kRoadCurrTimeReq && p.connection == slot;
        }));
        Barrier(s, 0);
        // Cleared again after the barrier, so only what the time-out itself produces is checked.
        ReportLog::Get().Clear();
        // Forcing each wait state before posting the timer message checks that state's time-out
        // without the six-second timer.
        s.SetTimerState(c.wait);
        PostToSession(s, TIMER_WAIT_REPLY);
        if (c.reported) {
            auto r = ReportLog::Get().Wait(kTimeout);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->error, static_cast<uint32_t>(c.wait));
            EXPECT_EQ(r->own, 1u);
            ASSERT_TRUE(ReportLog::Get().Wait(kLost));
            EXPECT_TRUE(WaitUntil([&] { return s.GetInsId() == 0; }));
        } else {
            Barrier(s, 0);
            // For states 15 and 5 the time-out reports only 1490, clears the timer state and keeps
            // the session idle with its instance id.
            EXPECT_EQ(ReportLog::Get().Events(), std::vector<uint32_t>{1490});
            EXPECT_EQ(s.GetTimerState(), 0);
            EXPECT_EQ(s.GetState(), PELMO_STATE_IDLE);
            EXPECT_NE(s.GetInsId(), 0);
        }
    }
}

// The two scheme requests go out untimed, but the road waits for their answers under the
// reply timer: an MCU that leaves either unanswered, or answers with a frame shorter than
// a header, sees the login end by that timer (1155 with the wait state), the slot freed.
// The three MCUs run side by side, so the one real six-second timer serves all three.
TEST_F(LoginRoad, AMissingOrUnreadableSchemeAnswerEndsTheLoginByTheReplyTimer) {
    TestMcu hdu_silent, vmp_short;
    ASSERT_TRUE(hdu_silent.StartOnFreeAddress());
    ASSERT_TRUE(vmp_short.StartOnFreeAddress());
    InstallLoginRoad(mcu_);
    // mcu_ never answers the picture-composition schemes and hdu_silent never answers the HDU
    // schemes. vmp_short has its answer removed and gets the short frame sent below instead.
    mcu_.ClearFixture(kRoadVmpSchemeReq);
    InstallLoginRoad(hdu_silent);
    hdu_silent.ClearFixture(kRoadHduSchemeReq);
    InstallLoginRoad(vmp_short);
    vmp_short.ClearFixture(kRoadVmpSchemeReq);
    struct Case {
        const char* name;
        TestMcu* mcu;
        uint16_t unanswered;
        int wait;
    } cases[] = {{"picture-composition schemes unanswered", &mcu_, kRoadVmpSchemeReq, 23},
                 {"HDU schemes unanswered", &hdu_silent, kRoadHduSchemeReq, 123},
                 {"picture-composition schemes answered short", &vmp_short, kRoadVmpSchemeReq, 23}};
    std::vector<CMcuSession*> sessions;
    // The sessions are created directly on slots 0 to 2, so all three logins run together under
    // one timer period.
    for (int i = 0; i < 3; ++i) {
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[i];
        ASSERT_EQ(s.Create(0x1234, i, 75), 0);
        u32 reserved = 0;
        ASSERT_EQ(s.ConnectMcuReq(cases[i].mcu->address().c_str(), kMcuPort, "admin", "admin", "admin", reserved), 0);
        sessions.push_back(&s);
    }
    for (const Case& c : cases) {
        // Each MCU must have received the request it leaves unanswered before the short frame is
        // sent and the states are checked.
        ASSERT_TRUE(c.mcu->WaitForPost([&](const McuPost& p) { return p.HeaderEvent() == c.unanswered; })) << c.name;
    }
    ASSERT_TRUE(vmp_short.SendShort(1, 22755, 20));
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Still waiting, before the timer: nothing reported, the slot taken.
        EXPECT_EQ(sessions[i]->GetTimerState(), c.wait);
        EXPECT_EQ(sessions[i]->GetState(), PELMO_STATE_IDLE);
    }
    const auto reports_of = [](uint32_t session) {
        std::vector<RowReport> out;
        for (const RowReport& r : ReportLog::Get().Reports()) {
            if (r.session == session) out.push_back(r);
        }
        return out;
    };
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Up to 15 seconds, which covers the six-second reply timer.
        ASSERT_TRUE(WaitUntil([&] { return sessions[i]->GetInsId() == 0; }, std::chrono::seconds(15)));
        // Reports are told apart by session index, since all three sessions run at once.
        const std::vector<RowReport> got = reports_of(static_cast<uint32_t>(i));
        ASSERT_GE(got.size(), 1u);
        EXPECT_EQ(got[0].event, kTimeout);
        EXPECT_EQ(got[0].error, static_cast<uint32_t>(c.wait));
        EXPECT_EQ(got[0].own, 1u);
        for (const RowReport& r : got) EXPECT_NE(r.event, kConnectAck);
        // The road stops at the missing answer: no address-book group request goes out.
        EXPECT_EQ(c.mcu->CountPosts(kRoadAddrGroupReq), 0u);
    }
    // Only hdu_silent got as far as the HDU request; the other two stopped at the
    // picture-composition schemes.
    EXPECT_EQ(hdu_silent.CountPosts(kRoadHduSchemeReq), 1u);
    EXPECT_EQ(mcu_.CountPosts(kRoadHduSchemeReq), 0u);
    EXPECT_EQ(vmp_short.CountPosts(kRoadHduSchemeReq), 0u);
    hdu_silent.Stop();
    vmp_short.Stop();
}

// A request of the road that the platform refuses leaves nothing outstanding: the login
// ends at once, as the request's time-out would, and the MCU never sees the request.
TEST_F(LoginRoad, ARefusedPostOnTheRoadEndsTheLoginAtOnce) {
    using std::chrono::milliseconds;
    const Bytes time = {0x07, 0xEA, 12, 14, 17, 50, 0};
    struct Case {
        const char* name;
        uint16_t before;  // its answer comes late, so that the refusal can be set up
        McuReply answer;
        uint16_t refused;
        int wait;
        uint32_t posts;  // the timed ones also post their timer to the session first
    } cases[] = {
        {"status", kRoadCurrTimeReq, {.event = 22007, .body = time}, kRoadMcuStatusReq, 3, 2},
        {"picture-composition schemes", kRoadMcuStatusReq, {.event = 22012, .body = Bytes(kMcuStatusSize, 0)},
         kRoadVmpSchemeReq, 23, 1},
        {"HDU schemes", kRoadVmpSchemeReq, {.event = 22755, .body = Bytes(kVmpSchemesSize, 0)}, kRoadHduSchemeReq,
         123, 1},
        {"address-book groups", kRoadHduSchemeReq, {.event = 22721, .body = Bytes(kHduSchemesSize, 0)},
         kRoadAddrGroupReq, 11, 2},
        {"users", kRoadAddrGroupReq, {.event = 22846}, kRoadUserListReq, 13, 2},
        {"user groups", kRoadUserListReq, {.event = 22693}, kRoadUserGroupReq, 12, 2},
        {"conference list", kRoadUserGroupReq, {.event = 22894}, kRoadListAllConfReq, 14, 2},
    };
    int slot = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportLog::Get().Clear();
        mcu_.ClearPosts();
        InstallLoginRoad(mcu_);
        // The 300 ms delay on the earlier answer leaves time to arm HuxFailNextPosts before the
        // session posts the request that should be refused.
        c.answer.delay = milliseconds(300);
        mcu_.SetFixture(c.before, {c.answer});
        CMcuSession& s = Connect(slot++);
        ASSERT_TRUE(mcu_.WaitForPost([&](const McuPost& p) { return p.HeaderEvent() == c.before; }));
        // Fails the next 2 posts for a timed request (its timer, then the request) or 1 for an
        // untimed one. For example, the status case fails 2 posts and reports wait 3.
        HuxFailNextPosts(c.posts);
        auto r = ReportLog::Get().Wait(kTimeout);
        // Disarmed again so later posts go through.
        HuxFailNextPosts(0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->error, static_cast<uint32_t>(c.wait));
        EXPECT_EQ(r->own, 1u);
        ASSERT_TRUE(ReportLog::Get().Wait(kLost));
        EXPECT_TRUE(WaitUntil([&] { return s.GetInsId() == 0; }));
        // The refused request never reached the MCU, and only the time-out and the loss were
        // reported.
        EXPECT_EQ(mcu_.CountPosts(c.refused), 0u);
        EXPECT_EQ(ReportLog::Get().Events(), (std::vector<uint32_t>{kTimeout, kLost}));
    }
}

TEST_F(LoginRoad, ALostNodeAndAQueueOverflowEndTheLogin) {
    CMcuSession& s = Connect(0);
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kRoadCurrTimeReq; }));
    // Dropping the MCU's connection loses the node: the loss report has no body, and the session
    // is freed.
    mcu_.Drop();
    auto lost = ReportLog::Get().Wait(kLost);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->length, 0u);
    EXPECT_TRUE(WaitUntil([&] { return s.GetInsId() == 0; }));

    ReportLog::Get().Clear();
    // The second login runs on slot 1, which the MCU sees as connection 2.
    CMcuSession& t = Connect(1);
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kRoadCurrTimeReq && p.connection == 2; }));
    // An overflow posted straight to the session reports kOverflow, then the node loss, and frees
    // the session.
    PostToSession(t, HUX_OVERFLOW);
    auto overflow = ReportLog::Get().Wait(kOverflow);
    ASSERT_TRUE(overflow);
    EXPECT_EQ(overflow->own, 1u);
    ASSERT_TRUE(ReportLog::Get().Wait(kLost));
    EXPECT_TRUE(WaitUntil([&] { return t.GetInsId() == 0; }));
}

TEST(LoginRows, EveryConnectRowIsBound) {
    // Collects the handler names of any rows listed as open for the two login classes. The
    // expected list is empty, so a failure shows which handlers are open; McsQuit then shuts down
    // what McsInit started.
    ASSERT_EQ(McsInit(0, 0), 0);
    std::vector<const TDispatchRow*> open;
    ListOpenDispatchRows(&open, false);
    std::vector<std::string> ours;
    for (const TDispatchRow* r : open) {
        if (strcmp(r->m_pszClass, "CConnectMcuMsgDeal") == 0 || strcmp(r->m_pszClass, "CAddrMsgDeal") == 0) {
            ours.push_back(r->m_pszHandler);
        }
    }
    EXPECT_EQ(ours, std::vector<std::string>{});
    McsQuit();
}

}  // namespace
