// The session core against the scripted test MCU over real TCP: start-up and slots,
// request posting and the reply timer, dispatch and the message log.  Until the login
// handlers exist, the handlers below play the login road.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <string>
#include <vector>

#include "control/model/nms_print.h"
#include "control/session/dispatch_rows.h"
#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "tests/support/test_mcu.h"
#include "tests/support/test_support.h"
#include "tests/support/session_login_road.h"

namespace {

using testsupport::McuPost;
using testsupport::McuReply;
using testsupport::TestMcu;

// An id the fixture MCU can be told to answer; it has no service-table row (binding it fails in
// DispatchRowsTablesAndTheOpenRows), so it also stands in as an MCU id without a row when every
// row is bound.
constexpr u16 kTestReq = 22021;
constexpr u16 kTestAck = 22027;  // a service row: MCU_MCS_CREATECONF_ACK
// Bound below to a handler that forwards it straight to the application; one test also puts it on
// the drop list to see it stopped before dispatch.
constexpr u16 kTestNotif = 22024;
constexpr u16 kTestLenNotif = 22039;  // a service row checked for its length
// Reported once the login road has accepted the MCU's acknowledgement; LoggedIn waits for it.
constexpr u32 kLoginOk = 1153;
// Reported only by the HUX_OVERFLOW handler of the login table;
// ForeignSendersAndDroppedIdsNeverReachAHandler expects it never to arrive while logged in.
constexpr u32 kOverflowReport = 1157;

// What the application callback received.
struct Report {
    u32 session;
    u32 event;
    u32 error;
    // m_bOwnRequest as 0 or 1; some handlers reuse it, like error, to carry other values (the
    // length check's result, the body length).
    u32 own;
    u32 length = 0;
    // Filled only for MCS_DISP_HUX_DISCONNECT, where the callback probes the slot while the loss
    // is still being reported.
    u16 create_rc = 0;
    u16 ins_seen = 0;
};
// Every report the callback receives, in arrival order; guarded by g_lock, announced on g_cv and
// cleared in SetUp so a report from an earlier test cannot satisfy a wait.
std::mutex g_lock;
std::condition_variable g_cv;
std::vector<Report> g_reports;

// Casts the callback's param to the session's tagMcsParam and copies the fields the tests check;
// the fourth argument is ignored and the return value is always 0.
u32 OnReport(u32 session, u32 event, uintptr_t param, u32) {
    const auto* p = reinterpret_cast<const tagMcsParam*>(param);
    Report r{session, event, p->m_dwErrorCode, static_cast<u32>(p->m_bOwnRequest), p->m_dwBodyLen};
    if (event == MCS_DISP_HUX_DISCONNECT) {
        // The slot reads free but cannot be claimed while the loss is reported.
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[session];
        r.ins_seen = s.GetInsId();
        // The session number doubles as the slot index, so Create is asked to claim this very
        // slot; MasterLostAloneReportsAndFreesTheSlot expects PELMO_ERR_SLOT_IN_USE here and 0 for
        // the instance id.
        int index = static_cast<int>(session);
        r.create_rc = s.Create(1, index, 75);
    }
    // The lock is taken only after the slot has been probed, so g_lock is not held while calling
    // into the session.
    std::lock_guard<std::mutex> guard(g_lock);
    g_reports.push_back(r);
    g_cv.notify_all();
    return 0;
}

// The predicate scans every stored report, so a report that arrived before the call still counts;
// a limit of 0 checks once without waiting.
bool WaitReport(u32 event, Report* out = nullptr, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> guard(g_lock);
    bool found = g_cv.wait_for(guard, limit, [&] {
        for (const Report& r : g_reports) {
            if (r.event == event) return true;
        }
        return false;
    });
    if (found && out != nullptr) {
        // The loop overwrites out on each match, so the last matching report is the one returned.
        for (const Report& r : g_reports) {
            if (r.event == event) *out = r;
        }
    }
    return found;
}

// The login road, as the login handlers will play it.
void TestConnectAck(CMcuSession* s, CMsgHandler* ins, const CMessage* m) {
    // Plays the idle-state handling of id 22003, the login acknowledgement, for slot 0 and for the
    // backup alike.
    testsupport::PlayLoginAck(s, ins, m, true, true);
}
// Reported when the backup MCU acknowledges its login;
// BackupPairCopiesRequestsAndTakesOverFromALostMaster waits for it after kLoginOk.
constexpr u32 kSlaveLoginOk = 1543;
// The backup's acknowledgement while logged in: keep its instance, stop the thread.
void TestBakConnectAck(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& msg) {
    // Killing the registration timer stops any further backup login attempt; the flag then makes
    // the backup thread end, which the backup tests watch through m_bBakThreadRunning.
    ins->PelmoKillTimer(TIMER_REG_BAKMCU);
    // Later requests are copied to this instance of the backup node.
    s->m_dwBakMcuSrcId = msg.GetInstance();
    s->m_bBakThreadStop.store(true);
    s->NotifUI(kSlaveLoginOk, p);
}
void TestSetTimer(CMcuSession*, CMsgHandler* ins, const CMessage* m) {
    // The first four content bytes, in host order, are the delay in milliseconds; content shorter
    // than that arms the timer with 0.
    u32 ms = 0;
    if (m->length >= 4) memcpy(&ms, m->content, 4);
    ins->PelmoSetTimer(TIMER_WAIT_REPLY, static_cast<int>(ms));
}
void TestDisconnect(CMcuSession* s, CMsgHandler*, const CMessage*) {
    // The MCU node is cleared before Free, and the slot's instance id then reads 0 once Free
    // completes.
    s->m_dwMcuNode.store(0);
    s->Free(0);
}
// The reply handler every request handler follows.
void TestAck(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& msg) {
    // A reply whose serial does not match the outstanding request is ignored, leaving the reply
    // timer running so the request can still time out.
    if (!s->IsSerialNoTrue(&msg)) return;
    // The timer is killed before the wait state is cleared, so its expiry cannot report a time-out
    // for a request already answered.
    ins->PelmoKillTimer(TIMER_WAIT_REPLY);
    s->SetTimerState(0);
    // Own request only when the reply names the instance the session recorded as its MCU source;
    // BuilderChecksWaitStatesAndRefusedPosts expects 1.
    p.m_bOwnRequest = msg.GetInstance() == s->m_dwMcuSrcId;
    s->NotifUI(msg.GetEventId(), p);
}

// Runs during static initialisation, so every handler is in the tables before the first test
// starts; the stored value itself is never read.
const bool g_bound = [] {
    // The test ids are rows of the tables (an id without a row cannot be bound).
    BindConnectHandler(22003, TestConnectAck);
    BindConnectHandler(EV_SET_TIMER, TestSetTimer);
    BindConnectHandler(HUX_DISCONNECT, TestDisconnect);
    // Reports kOverflowReport so a test can see whether an overflow ever reached a login-table
    // handler.
    BindConnectHandler(HUX_OVERFLOW, [](CMcuSession* s, CMsgHandler*, const CMessage*) {
        tagMcsParam p;
        s->NotifUI(kOverflowReport, p);
    });
    BindServHandler(kTestAck, TestAck);
    BindServHandler(kTestNotif, [](CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
        s->NotifUI(m.GetEventId(), p);
    });
    BindServHandler(22003, TestBakConnectAck);
    // Reports the body length it got, after the length check of [2, 4].
    BindServHandler(kTestLenNotif, [](CMcuSession* s, CMsgHandler*, tagMcsParam& p, CServMsg& m) {
        // The error code carries the body length and own carries the check's verdict; for example
        // a 5-byte body gives error 5 and own 0, and CheckMsgLen also reports
        // MCS_DISP_SERVMSGLENERROR.
        p.m_dwErrorCode = m.GetMsgBodyLen();
        p.m_bOwnRequest = CheckMsgLen(s, m, 4, 2);
        s->NotifUI(m.GetEventId(), p);
    });
    return true;
}();

// The message log files of session instance 1 in `dir`, by path.
std::vector<std::string> MessageLogsOfInstance1(const std::string& dir) {
    // Returns an empty list when the directory cannot be opened; the order is readdir's, and
    // callers take the last name.
    std::vector<std::string> made;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // Only names that begin with "mcs_1_", the prefix of instance 1, which is slot 0.
            if (strncmp(e->d_name, "mcs_1_", 6) == 0) made.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    return made;
}

// One record of a message log file: direction byte (1 sent, 0 received), event at 9,
// content length at 27, content from 31 (host order, as the session writes them).
struct LogRecord {
    // True for a record whose direction byte is 1.
    bool sent;
    u16 event;
    // The whole logged message, 48-byte header included, as the tests index it.
    std::string content;
};

// The records of a message log file; false when the last one runs past the end.
bool ReadLogRecords(const std::string& data, std::vector<LogRecord>* records) {
    // Each record takes 31 + length bytes; for example the login record with content 48 + 155 =
    // 203 bytes spans 234, and the next one starts right after it.
    size_t at = 0;
    while (at + 31 <= data.size()) {
        u16 event = 0;
        u32 length = 0;
        memcpy(&event, data.data() + at + 9, 2);
        memcpy(&length, data.data() + at + 27, 4);
        // A length reaching past the end stops the walk before substr could read outside the data.
        if (at + 31 + length > data.size()) return false;
        records->push_back({data[at] == 1, event, data.substr(at + 31, length)});
        at += 31 + length;
    }
    // True only when the data ends exactly on a record boundary; a tail shorter than 31 bytes
    // makes it false.
    return at == data.size();
}

// Starts the session library for each test and stops it after; the fixture MCU in mcu_ is started
// on first use.
class SessionCore : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_reports.clear();
        }
        // The callback is set only after McsInit succeeds, and removed in TearDown before McsQuit,
        // so no report lands after the library stops.
        ASSERT_EQ(McsInit(0, 0), 0);
        SetPelmodllCallBack(OnReport);
    }
    void TearDown() override {
        SetPelmodllCallBack(nullptr);
        McsQuit();
        // These switches are static and would otherwise carry into the next test.
        CMcuSession::s_bSaveMessageToFile.store(0);
        CMcuSession::SetAllMsgPrint(false);
    }

    // Slot 0 connected to the MCU and logged in through the login road.
    CMcuSession& LoggedIn(const char* password = "admin") {
        // Slot 0 is instance 1, the instance whose message log files start with "mcs_1_"; the
        // local port 0x1234 shows up in the login record.
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[0];
        int index = 0;
        EXPECT_EQ(s.Create(0x1234, index, 75), 0);
        // The MCU is started only on the first call; later calls reuse it and just replace its
        // user list, so LoginRecordBytes can log in again with another password.
        if (!mcu_.address().empty() || mcu_.StartOnFreeAddress()) {
            mcu_.SetUsers({{"admin", password}});
        }
        u32 reserved = 0;
        // EXPECT rather than ASSERT because this helper returns a reference; a failure still
        // returns the slot.
        EXPECT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", password, reserved), 0);
        EXPECT_TRUE(WaitReport(kLoginOk));
        return s;
    }

    // Per-test fixture MCU; its address stays empty until it is started.
    TestMcu mcu_;
};

// Checks that McsInit starts the platform only when it is not already running, and that McsQuit
// stops it only in that case.
TEST(SessionStartUp, StartAndQuitTwiceAndAHostStartedPlatformSurvives) {
    ASSERT_FALSE(IsHuxInitd());
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(McsInit(0, 0), 0);
        ASSERT_NE(g_ptCtrlData, nullptr);
        EXPECT_TRUE(IsHuxInitd());
        // Every slot reads as constructed, the last as the first; no file list has storage.
        for (int i : {0, MAX_MCU_SESSION - 1}) {
            const CMcuSession& s = g_ptCtrlData->m_acMcuSession[i];
            EXPECT_EQ(s.m_tRecFileList.GetCapacity(), 0);
            EXPECT_EQ(s.m_tRecFileList.GetData(), nullptr);
            EXPECT_EQ(s.m_cConfTable.GetCount(), 0);
            // The last conference's last other-MC terminal entry, index 599, must read null as
            // well.
            EXPECT_TRUE(s.m_cConfTable.m_acConf[CConfTable::kMaxConf - 1].m_tConfAllMtInfo.m_atOtherMcMtInfo[599].IsNull());
            EXPECT_EQ(g_ptCtrlData->m_awLocalPort[i], 0);
            EXPECT_EQ(g_ptCtrlData->m_aaszMcuIp[i][0], '\0');
        }
        EXPECT_EQ(McsQuit(), 0);
        // A second McsQuit with nothing running still returns 0.
        EXPECT_EQ(McsQuit(), 0);  // nothing left
        EXPECT_EQ(g_ptCtrlData, nullptr);
        EXPECT_FALSE(IsHuxInitd());  // McsInit started it, McsQuit stops it
    }
    // The platform is started here by the host, so McsQuit must leave it up and the test stops it
    // itself.
    ASSERT_TRUE(HuxInit(0, 0, nullptr, 512, 1024));
    ASSERT_EQ(McsInit(0, 0), 0);
    EXPECT_EQ(McsQuit(), 0);
    EXPECT_TRUE(IsHuxInitd());
    HuxQuit();
}

TEST_F(SessionCore, SlotsAreClaimedOnceAndTheHighestFreeIsOffered) {
    CMcuSession* first = nullptr;
    // No slot has this address yet, so the result is 1 and the offer is the highest slot, 63.
    EXPECT_EQ(GetNextFreeSession("1.2.3.4", &first), 1);
    EXPECT_EQ(first, &g_ptCtrlData->m_acMcuSession[63]);
    struct Case {
        int index;
        u16 result;
    } cases[] = {{64, PELMO_ERR_BAD_ARG}, {-1, PELMO_ERR_BAD_ARG}, {0, 0}, {63, 0}, {0, PELMO_ERR_SLOT_IN_USE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[std::clamp(c.index, 0, 63)];
        int index = c.index;
        EXPECT_EQ(s.Create(7, index, 75), c.result);
    }
    // The instance id is the slot index plus 1: slot 63 gets 64, slot 5 gets 6.
    EXPECT_EQ(g_ptCtrlData->m_acMcuSession[63].GetInsId(), 64);
    EXPECT_EQ(g_ptCtrlData->m_awLocalPort[63], 7);
    // Once slot 0 carries the address, the lookup returns 0 and that slot; any other address gets
    // 1 and the highest free slot, now 62 because 63 is claimed.
    strcpy(g_ptCtrlData->m_aaszMcuIp[0], "1.2.3.4");
    CMcuSession* found = nullptr;
    EXPECT_EQ(GetNextFreeSession("1.2.3.4", &found), 0);
    EXPECT_EQ(found, &g_ptCtrlData->m_acMcuSession[0]);
    EXPECT_EQ(GetNextFreeSession("9.9.9.9", &found), 1);
    EXPECT_EQ(found, &g_ptCtrlData->m_acMcuSession[62]);

    CMcuSession& reserved = g_ptCtrlData->m_acMcuSession[5];
    // A slot marked with kInsIdReserved can still be claimed, and takes its normal id.
    reserved.m_wInsId.store(kInsIdReserved);
    int index = 5;
    EXPECT_EQ(reserved.Create(1, index, 83), 0);
    EXPECT_EQ(reserved.GetInsId(), 6);
    // Free returns the instance id and the slot's local port to 0; a second Free on the now free
    // slot returns 0 too.
    EXPECT_EQ(reserved.Free(0), 0);
    EXPECT_EQ(reserved.GetInsId(), 0);
    EXPECT_EQ(g_ptCtrlData->m_awLocalPort[5], 0);
    EXPECT_EQ(reserved.Free(0), 0);  // a free slot: nothing
}

TEST_F(SessionCore, HeaderOfEachPostAsTheMcuSeesIt) {
    CMcuSession& s = LoggedIn();
    // The login went to application 14 and to the MCU, byte 7 0xFF before any ack.
    std::vector<McuPost> logins;
    for (const McuPost& p : mcu_.Posts()) {
        if (p.HeaderEvent() == MCS_MCU_CONNECT_REQ) logins.push_back(p);
    }
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(HUX_GETAPP(logins[0].dst_id), 14);
    EXPECT_EQ(HUX_GETAPP(logins[1].dst_id), 75);
    EXPECT_EQ(logins[1].content[7], 0xFF);
    // Every later case counts its expected serial from the login's serial.
    const u16 login_serial = logins[1].Serial();
    EXPECT_EQ(logins[0].Serial(), login_serial);

    CConfId conf;
    conf.m_abyConfId[0] = 0x42;
    struct Case {
        const char* what;
        u16 event;
        int timeout;  // -1: left out
        const CConfId* conf;
        u32 body;
        // 1 for a request, 0 for a command or the status query, which are sent without stepping
        // the serial.
        u16 serial_step;
        u16 expect_timeout;
        u32 expect_body;
    } cases[] = {
        {"request with a conference", kTestReq, 6, &conf, 10, 1, 6, 10},
        {"conference id sticks, time-out defaults", kTestReq, -1, nullptr, 0, 1, 6, 0},
        {"command does not step", 22030, 0, nullptr, 4, 0, 0, 4},
        {"status query does not step", MCS_MCU_GETMSSTATUS_REQ, 8, nullptr, 0, 0, 8, 0},
        {"body cut at the buffer", kTestReq, 6, nullptr, 30000, 1, 6, SERV_MSG_BODY_MAX},
    };
    u16 serial = login_serial;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mcu_.ClearPosts();
        CMsgHeadInfo head(c.event, c.timeout < 0 ? 0 : static_cast<u16>(c.timeout), 0, c.conf);
        // With the time-out cleared, the session fills one in; the second row expects 6.
        if (c.timeout < 0) head.ClearTimeOut();
        std::vector<u8> body(c.body, 0x33);
        // Clamped so the u16 length field cannot wrap; 30000 fits, and the session then cuts the
        // body to SERV_MSG_BODY_MAX.
        head.m_wBodyLen = static_cast<u16>(std::min<u32>(c.body, 0xFFFF));
        ASSERT_TRUE(s.PostMsgToMcu(head, body.empty() ? nullptr : body.data()));
        // The u16 cast keeps the expected serial in step with the session's 16-bit counter.
        serial = static_cast<u16>(serial + c.serial_step);
        ASSERT_TRUE(mcu_.WaitForPost([&](const McuPost& p) { return p.HeaderEvent() == c.event; }));
        McuPost p = mcu_.Posts().back();
        EXPECT_EQ(p.Serial(), serial);
        EXPECT_EQ(p.TimeOut(), c.expect_timeout);
        EXPECT_EQ(p.BodyLength(), c.expect_body);
        // Each post is a 48-byte header followed by the body as cut.
        EXPECT_EQ(p.content.size(), 48 + c.expect_body);
        // 0x42 on every row, including those that pass no conference, because the first row's
        // conference id stays in the session's header.
        EXPECT_EQ(p.ConfId()[0], 0x42);
        EXPECT_EQ(p.InstanceByte(), 0);
    }
    // The 16-bit serial wraps.
    {
        // Set just before a request, which steps it from 65535 to 0.
        s.m_tHeadInfo.m_wSerialNo = 65535;
        mcu_.ClearPosts();
        CMsgHeadInfo head(kTestReq, 6, 0, nullptr);
        ASSERT_TRUE(s.PostMsgToMcu(head, nullptr));
        ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kTestReq; }));
        EXPECT_EQ(mcu_.Posts().back().Serial(), 0);
    }
}

TEST_F(SessionCore, BuilderChecksWaitStatesAndRefusedPosts) {
    CMcuSession& s = LoggedIn();
    McuReply reply;
    reply.event = kTestAck;
    // Late enough that the second request still finds the first one waiting.
    reply.delay = std::chrono::milliseconds(500);
    mcu_.SetFixture(kTestReq, {reply});
    TReqOptions opt;
    // Any non-zero wait state marks a request as outstanding; PostRequest refuses a second one
    // while it lasts.
    opt.m_nWaitState = 33;
    CMsgHeadInfo head(kTestReq, 6, 0, nullptr);
    ASSERT_EQ(s.PostRequest(head, opt), 0);
    EXPECT_EQ(s.PostRequest(head, opt), PELMO_ERR_WAITING);
    Report r{};
    ASSERT_TRUE(WaitReport(kTestAck, &r));
    // The acknowledgement came from the MCU instance the session talks to, so TestAck marks it as
    // the session's own.
    EXPECT_EQ(r.own, 1u);
    // TestAck cleared the wait state when the reply matched.
    EXPECT_EQ(s.GetTimerState(), 0);

    HuxFailNextPosts(2);  // the timer self-post and the request
    // When posting fails the wait state is rolled back, so the slot is not left waiting for a
    // reply that cannot come.
    EXPECT_EQ(s.PostRequest(head, opt), PELMO_ERR_POST);
    EXPECT_EQ(s.GetTimerState(), 0);

    s.SetState(PELMO_STATE_IDLE);
    // Outside PELMO_STATE_NORMAL a request is refused before anything is posted; the state is
    // restored afterwards.
    EXPECT_EQ(s.PostRequest(head, opt), PELMO_ERR_NOT_LOGGED_IN);
    s.SetState(PELMO_STATE_NORMAL);
}

TEST_F(SessionCore, ReplyTimerReportsTheWaitStateAndClearsIt) {
    CMcuSession& s = LoggedIn();
    // Filled with a non-zero pattern so the clearing done by the time-out handling can be seen.
    memset(s.m_atMonitorSwap, 0x77, sizeof s.m_atMonitorSwap);
    TReqOptions opt;
    opt.m_nWaitState = emTimerWaitStartMonitor;
    // Time-out 1 with no fixture reply, so the reply timer expires well inside WaitReport's 5
    // seconds.
    CMsgHeadInfo head(kTestReq, 1, 0, nullptr);  // no fixture: no answer
    ASSERT_EQ(s.PostRequest(head, opt), 0);
    Report r{};
    ASSERT_TRUE(WaitReport(MCS_DISP_OPERATE_TIMEOUT, &r, std::chrono::seconds(5)));
    // The time-out report carries the expired wait state in its error code and marks the request
    // as the session's own.
    EXPECT_EQ(r.error, static_cast<u32>(emTimerWaitStartMonitor));
    EXPECT_EQ(r.own, 1u);
    EXPECT_EQ(r.session, 0u);
    EXPECT_EQ(s.GetTimerState(), 0);
    // Expected zero after the start-monitor time-out, although the whole array was filled with
    // 0x77 before the request.
    EXPECT_EQ(s.m_atMonitorSwap[1][25], 0);

    // Upload wait states print their line even with the switches off.
    testsupport::ConsoleCapture console;
    opt.m_nWaitState = emTimerWaitUploadFileReq;
    ASSERT_EQ(s.PostRequest(head, opt), 0);
    // Upload wait states get their own report event instead of MCS_DISP_OPERATE_TIMEOUT.
    ASSERT_TRUE(WaitReport(MCS_DISP_UPLOAD_FILE_TIMEOUT, &r));
    EXPECT_EQ(r.error, static_cast<u32>(emTimerWaitUploadFileReq));
    EXPECT_NE(console.text().find("Upload File time out.\n"), std::string::npos);
}

TEST_F(SessionCore, ForeignSendersAndDroppedIdsNeverReachAHandler) {
    CMcuSession& s = LoggedIn();
    // The drop counter is global, so the check is relative to its value before the post.
    const u64 before = ForeignSenderDrops();
    // Built with the session's current serial, so only the sending node differs from a genuine
    // acknowledgement.
    auto msg = testsupport::MakeMcuMessage(s.GetSerialNo(), 0, kTestAck, 0, {}, {});
    // From this process instead of the MCU's node.
    ASSERT_EQ(HuxPost(HUX_MAKEIID(PELMO_APP_ID, 1), kTestAck, msg.data(), static_cast<u32>(msg.size()), 0,
                      HUX_MAKEIID(75, 0), 0, 2000),
              0);
    // The counter stepping by one shows the message was dropped before dispatch.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ForeignSenderDrops() == before + 1; }));
    // A queue overflow while logged in goes nowhere (the login table's handler is for the idle state).
    ASSERT_EQ(HuxPost(HUX_MAKEIID(PELMO_APP_ID, 1), HUX_OVERFLOW, nullptr, 0, 0, HUX_MAKEIID(PELMO_APP_ID, 1), 0, 2000), 0);
    // A dropped id from the MCU.
    testsupport::ConsoleCapture console;
    // A dropped id is printed with the " === unprocess msg id = " line and never reaches its
    // handler.
    AddDroppedMsg(kTestNotif);
    mcu_.Notify(kTestNotif, {});
    // A service row no family has bound yet: printed, dropped.
    std::vector<const TDispatchRow*> open;
    // The false argument gathers the open rows without printing them.
    ListOpenDispatchRows(&open, false);
    const TDispatchRow* unbound = nullptr;
    for (const TDispatchRow* r : open) {
        // An id of both tables (22003) is taken as a reply to the login road's request.
        if (r->m_byTable == kServTable && FindDispatchRow(kLoginTable, r->m_wEvent) == nullptr) {
            unbound = r;
            break;
        }
    }
    // Every row bound: an MCU id without a row goes the same way.
    mcu_.Notify(unbound != nullptr ? unbound->m_wEvent : 22021, {});
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::string text = console.text();
        return text.find(" === unprocess msg id = 22024 ===\n") != std::string::npos &&
               text.find("Wrong message") != std::string::npos;
    }));
    // Once removed from the drop list, the same id reaches its handler and is reported.
    RemoveDroppedMsg(kTestNotif);
    mcu_.Notify(kTestNotif, {});
    ASSERT_TRUE(WaitReport(kTestNotif));
    std::lock_guard<std::mutex> guard(g_lock);
    int acks = 0;
    // Only the last notification counts: the foreign acknowledgement and the dropped notification
    // produced no report.
    for (const Report& r : g_reports) acks += r.event == kTestNotif || r.event == kTestAck;
    EXPECT_EQ(acks, 1);
    for (const Report& r : g_reports) EXPECT_NE(r.event, kOverflowReport);
}

TEST_F(SessionCore, DropListAppliesWhileIdleAndAFreeSlotTakesNothing) {
    CMcuSession& idle = g_ptCtrlData->m_acMcuSession[1];
    int index = 1;
    // Slot 1 is instance 2 and stays idle; instance 5 belongs to slot 4, which was never claimed.
    ASSERT_EQ(idle.Create(1, index, 75), 0);
    testsupport::ConsoleCapture console;
    AddDroppedMsg(EV_SET_TIMER);
    u32 ms = 1000;
    // Instance 5 serves the free slot 4: the message never reaches a session.
    for (u16 ins : {u16{5}, u16{2}}) {
        ASSERT_EQ(HuxPost(HUX_MAKEIID(PELMO_APP_ID, ins), EV_SET_TIMER, &ms, sizeof ms, 0, HUX_MAKEIID(PELMO_APP_ID, ins),
                          0, 2000),
                  0);
    }
    // The printed id is the number EV_SET_TIMER carries.
    const std::string line = " === unprocess msg id = 11001 ===\n";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return console.text().find(line) != std::string::npos; }));
    RemoveDroppedMsg(EV_SET_TIMER);
    const std::string text = console.text();
    // Found once only, so the message sent to the free slot's instance was not even checked
    // against the drop list.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos);  // once: the idle slot's
    // The dropped timer message changed nothing on the idle slot.
    EXPECT_EQ(idle.GetState(), PELMO_STATE_IDLE);
    EXPECT_EQ(idle.Free(0), 0);
}

TEST_F(SessionCore, MessageLogRecordsWithPasswordsBlanked) {
    testsupport::TempDir dir;
    const std::string logdir = dir.file("log");
    // The session writes its message log under the directory this variable names.
    setenv("PELMO_MSGLOG_DIR", logdir.c_str(), 1);
    CMcuSession::s_bSaveMessageToFile.store(1);
    CMcuSession& s = LoggedIn();
    // The wait for m_bClosing to fall makes sure the file is closed before it is read.
    s.Free(0);  // closes the file
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.GetInsId() == 0 && !s.m_bClosing.load(); }));
    unsetenv("PELMO_MSGLOG_DIR");

    struct stat st{};
    ASSERT_EQ(stat(logdir.c_str(), &st), 0);
    // The session made the directory, with mode 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const std::vector<std::string> logs = MessageLogsOfInstance1(logdir);
    ASSERT_FALSE(logs.empty());
    const std::string path = logs.back();
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<LogRecord> records;
    ASSERT_TRUE(ReadLogRecords(testsupport::ReadFile(path), &records));
    // Records: the login as sent (its passwords blanked) and the ack as received.
    bool sent_login = false, got_ack = false;
    for (const LogRecord& r : records) {
        if (r.sent && r.event == MCS_MCU_CONNECT_REQ) {
            sent_login = true;
            // The logged login is a 48-byte header and a 155-byte body.
            ASSERT_EQ(r.content.size(), 48u + 155);
            const char* body = r.content.data() + 48;
            EXPECT_EQ(std::string(body + 7, 5), "admin");
            // The login body holds two records 78 bytes apart, each with a 32-byte password field
            // at offset 39, matching the ranges 39 to 71 and 117 to 149 in
            // PasswordFieldsOfLoggedCopiesAreBlanked.
            for (size_t half : {size_t{0}, size_t{78}}) {
                EXPECT_EQ(std::string(body + half + 39, 32), std::string(32, '\0'));
            }
        }
        // The acknowledgement, id 22003, is logged as received.
        if (!r.sent && r.event == 22003) got_ack = true;
    }
    EXPECT_TRUE(sent_login);
    EXPECT_TRUE(got_ack);
}

// The message log's directory is one others may write and its names can be foretold:
// whatever the umask the directory is made 0755 and the file 0600, and a link planted at a
// name the session would take is refused (the record is dropped), its target kept.
TEST_F(SessionCore, MessageLogModesAndPlantedNames) {
    // Run once with no mask and once with 077, so the modes checked below cannot come from the
    // umask.
    for (mode_t mask : {mode_t(0), mode_t(077)}) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << mask);
        const mode_t saved = umask(mask);
        testsupport::TempDir dir;
        const std::string logdir = dir.file("log"), target = dir.file("precious");
        testsupport::WriteFile(target, "host data\n");
        ASSERT_EQ(mkdir(logdir.c_str(), 0755), 0);
        const long now = static_cast<long>(time(nullptr));
        // Names are made for every second from one second back to a minute ahead, so any file name
        // the session could pick during the login is a planted link.
        for (long t = now - 1; t <= now + 60; ++t) {
            const std::string name = logdir + "/mcs_1_" + std::to_string(t) + ".dat";
            ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
        }
        setenv("PELMO_MSGLOG_DIR", logdir.c_str(), 1);
        CMcuSession::s_bSaveMessageToFile.store(1);
        CMcuSession* s = &LoggedIn();
        s->Free(0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return s->GetInsId() == 0 && !s->m_bClosing.load(); }));
        // The target is unchanged, so the session wrote nothing through any link.
        EXPECT_EQ(testsupport::ReadFile(target), "host data\n");

        // Without the links the session makes its own file, and its directory.
        ASSERT_EQ(rename(logdir.c_str(), dir.file("planted").c_str()), 0);
        // The fixture MCU is already running, so this login reuses it.
        s = &LoggedIn();
        s->Free(0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return s->GetInsId() == 0 && !s->m_bClosing.load(); }));
        unsetenv("PELMO_MSGLOG_DIR");
        CMcuSession::s_bSaveMessageToFile.store(0);
        // The umask is restored before the modes are read; the modes were set when the session
        // created the files.
        umask(saved);
        struct stat st {};
        ASSERT_EQ(stat(logdir.c_str(), &st), 0);
        // Masked with 07777 so set-id and sticky bits must be clear as well.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        const std::vector<std::string> made = MessageLogsOfInstance1(logdir);
        ASSERT_FALSE(made.empty());
        for (const std::string& path : made) {
            // lstat, so a link would be seen as a link rather than as its target.
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        }
    }
}

// Conference records the MCU sends (a template or schedule record, a conference) reach the
// log without the conference's password, the gatekeeper charging password or the media key.
TEST_F(SessionCore, MessageLogBlanksThePasswordsOfConferenceRecords) {
    testsupport::TempDir dir;
    const std::string logdir = dir.file("log");
    setenv("PELMO_MSGLOG_DIR", logdir.c_str(), 1);
    CMcuSession::s_bSaveMessageToFile.store(1);
    CMcuSession& s = LoggedIn();
    const std::string conf_pwd = "conf-secret", gk_pwd = "gk-secret";
    // A zeroed conference record with the two passwords and the media key written at their
    // offsets.
    std::vector<u8> record(sizeof(TConfInfo), 0);
    memcpy(record.data() + offsetof(TConfInfo, m_achConfPwd), conf_pwd.data(), conf_pwd.size());
    memcpy(record.data() + offsetof(TConfInfo, m_tConfAttrbEx) + offsetof(TConfAttrbEx, m_achGKPwd), gk_pwd.data(),
           gk_pwd.size());
    const std::string media_key = "media-key-bytes";
    const size_t key_at = offsetof(TConfInfo, m_tMediaKey) + offsetof(TMediaEncrypt, m_abyEncKey);
    memcpy(record.data() + key_at, media_key.data(), media_key.size());
    std::vector<u8> tem_sch = record;
    // Two zero bytes after the record for the terminal count, which the template or schedule
    // record carries.
    tem_sch.insert(tem_sch.end(), {0, 0});  // no terminals
    const testsupport::McuConfId id = {1, 2, 3};
    ASSERT_EQ(mcu_.Notify(22089, tem_sch, id), 1);
    ASSERT_EQ(mcu_.Notify(kTestNotif, record, id), 1);
    // The notification is sent second, so its report means both messages have been received.
    ASSERT_TRUE(WaitReport(kTestNotif));  // both were received, in order
    s.Free(0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.GetInsId() == 0 && !s.m_bClosing.load(); }));
    unsetenv("PELMO_MSGLOG_DIR");

    const std::vector<std::string> logs = MessageLogsOfInstance1(logdir);
    ASSERT_FALSE(logs.empty());
    const std::string data = testsupport::ReadFile(logs.back());
    EXPECT_EQ(data.find(conf_pwd), std::string::npos);
    EXPECT_EQ(data.find(gk_pwd), std::string::npos);
    EXPECT_EQ(data.find(media_key), std::string::npos);
    std::vector<LogRecord> records;
    ASSERT_TRUE(ReadLogRecords(data, &records));
    std::vector<u16> seen;
    for (const LogRecord& r : records) {
        if (!r.sent && (r.event == 22089 || r.event == kTestNotif)) {
            seen.push_back(r.event);
            // The record as sent but for the two passwords and the key.
            std::vector<u8> want = r.event == 22089 ? tem_sch : record;
            // 33 bytes of conference password and 16 of gatekeeper password, the same spans as 59
            // to 92 and 1085 to 1101 in PasswordFieldsOfLoggedCopiesAreBlanked.
            memset(want.data() + offsetof(TConfInfo, m_achConfPwd), 0, 33);
            memset(want.data() + offsetof(TConfInfo, m_tConfAttrbEx) + offsetof(TConfAttrbEx, m_achGKPwd), 0, 16);
            // The whole key array of TMediaEncrypt is zeroed, not just the bytes written.
            memset(want.data() + key_at, 0, sizeof(TMediaEncrypt::m_abyEncKey));
            ASSERT_GE(r.content.size(), 48u);
            EXPECT_EQ(r.content.substr(48), std::string(want.begin(), want.end()));
        }
    }
    // Both records were logged, in the order they were sent.
    EXPECT_EQ(seen, (std::vector<u16>{22089, kTestNotif}));
}

TEST_F(SessionCore, LoginRecordBytes) {
    const std::string long_pwd(40, 'p');
    struct Case {
        const char* what;
        std::string password;
        std::string sent;
    } cases[] = {{"plain", "admin", "admin"}, {"cut at 31", long_pwd, long_pwd.substr(0, 31)}, {"empty", "", ""}};
    u32 first_tick = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_reports.clear();
        }
        mcu_.ClearPosts();
        // The MCU is given the password as it will arrive, so the cut password still logs in.
        CMcuSession& s = LoggedIn(c.sent.c_str());
        u32 reserved = 0;
        // A logged-in slot refuses a second connect with PELMO_ERR_NOT_IDLE.
        EXPECT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "x", reserved),
                  PELMO_ERR_NOT_IDLE);
        McuPost login;
        for (const McuPost& p : mcu_.Posts()) {
            // The last login sent to application 75, the MCU's copy rather than the one to 14.
            if (p.HeaderEvent() == MCS_MCU_CONNECT_REQ && HUX_GETAPP(p.dst_id) == 75) login = p;
        }
        testsupport::McuLogin decoded;
        ASSERT_TRUE(testsupport::DecodeMcuLogin(login, &decoded));
        EXPECT_EQ(decoded.first.user, "admin");
        EXPECT_EQ(decoded.first.password, c.sent);
        EXPECT_EQ(decoded.second.password, c.sent);
        // The local port given to Create in LoggedIn, carried in the login record.
        EXPECT_EQ(decoded.first.local_port, 0x1234);
        EXPECT_EQ(decoded.first.version, 46009);
        EXPECT_EQ(decoded.flag, 1);
        EXPECT_NE(decoded.first.first_tick, 0u);
        if (c.password.empty()) {
            // An empty password leaves its 32-byte field, body bytes 39 to 71, all zero.
            EXPECT_EQ(std::vector<u8>(login.content.begin() + 48 + 39, login.content.begin() + 48 + 71),
                      std::vector<u8>(32, 0));
        }
        // A new tick after a free.
        EXPECT_NE(decoded.first.first_tick, first_tick);
        first_tick = decoded.first.first_tick;
        // Dropping the connection frees the slot so the next case can log in again.
        mcu_.Drop();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return s.GetInsId() == 0 && !s.m_bClosing.load(); }));
        // The next login can only get a different tick once the platform tick has moved on.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return HuxTickGet() != first_tick; }));
    }
}

TEST_F(SessionCore, ConnectFailures) {
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[3];
    int index = 3;
    u32 reserved = 0;
    // Nobody listens on that loopback port.
    ASSERT_EQ(s.Create(1, index, 75), 0);
    // A port chosen free, so the connect attempt is refused and the slot is freed at once.
    const u16 closed = testsupport::FreePort(AF_INET, SOCK_STREAM);
    EXPECT_EQ(s.ConnectMcuReq("127.0.0.1", closed, "admin", "admin", "admin", reserved), PELMO_ERR_CONNECT);
    EXPECT_EQ(s.GetInsId(), 0);
    // The platform refuses the login: timer self-post, copy to 14 and the request.
    ASSERT_TRUE(mcu_.StartOnFreeAddress());
    ASSERT_EQ(s.Create(1, index, 75), 0);
    // All three posts of the login fail; the connect returns PELMO_ERR_POST and the slot is freed
    // after the call returns.
    HuxFailNextPosts(3);
    EXPECT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "admin", reserved),
              PELMO_ERR_POST);
    EXPECT_EQ(s.GetTimerState(), 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return s.GetInsId() == 0 && !s.m_bClosing.load(); }));
    // A request outstanding refuses both connect and disconnect.
    ASSERT_EQ(s.Create(1, index, 75), 0);
    // Setting a wait state by hand makes both connect and disconnect refuse with
    // PELMO_ERR_WAITING; once it is cleared, disconnect frees the slot.
    s.SetTimerState(33);
    EXPECT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "admin", reserved),
              PELMO_ERR_WAITING);
    EXPECT_EQ(s.DisconnectMcuReq(), PELMO_ERR_WAITING);
    s.SetTimerState(0);
    EXPECT_EQ(s.DisconnectMcuReq(), 0);
    EXPECT_EQ(s.GetInsId(), 0);
}

TEST_F(SessionCore, MasterLostAloneReportsAndFreesTheSlot) {
    CMcuSession& s = LoggedIn();
    // Set so the free after the loss can be seen clearing the MCU name.
    strcpy(g_ptCtrlData->m_aaszMcuName[0], "mcu-a");
    mcu_.Drop();
    Report r{};
    ASSERT_TRUE(WaitReport(MCS_DISP_HUX_DISCONNECT, &r));
    // The body length the disconnect report carries.
    EXPECT_EQ(r.length, 68u);
    EXPECT_EQ(r.own, 1u);
    EXPECT_EQ(r.ins_seen, 0);
    EXPECT_EQ(r.create_rc, PELMO_ERR_SLOT_IN_USE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.GetInsId() == 0 && !s.m_bClosing.load(); }));
    EXPECT_EQ(s.GetState(), PELMO_STATE_IDLE);
    EXPECT_EQ(g_ptCtrlData->m_aaszMcuName[0][0], '\0');
    int index = 0;
    // Once the report has been handled and the slot is freed, it can be claimed again.
    EXPECT_EQ(s.Create(1, index, 75), 0);
}

TEST_F(SessionCore, BackupPairCopiesRequestsAndTakesOverFromALostMaster) {
    TestMcu backup;
    ASSERT_TRUE(mcu_.StartOnFreeAddress());
    ASSERT_TRUE(backup.StartOnFreeAddress());
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[0];
    int index = 0;
    ASSERT_EQ(s.Create(0x1234, index, 75), 0);
    // The backup address the login acknowledgement will name, stored in host order.
    s.m_dwBakMcuIp = ntohl(backup.address_net());  // what the login ack names
    u32 reserved = 0;
    ASSERT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "admin", reserved), 0);
    ASSERT_TRUE(WaitReport(kLoginOk));
    // The backup's acknowledgement went through TestBakConnectAck, which also stops the backup
    // thread.
    ASSERT_TRUE(WaitReport(kSlaveLoginOk));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !s.m_bBakThreadRunning.load(); }));
    // The backup's login carries the master's first-connect tick.
    McuPost master_login, backup_login;
    for (const McuPost& p : mcu_.Posts()) {
        if (p.HeaderEvent() == MCS_MCU_CONNECT_REQ && HUX_GETAPP(p.dst_id) == 75) master_login = p;
    }
    for (const McuPost& p : backup.Posts()) {
        if (p.HeaderEvent() == MCS_MCU_CONNECT_REQ) backup_login = p;
    }
    testsupport::McuLogin a, b;
    ASSERT_TRUE(testsupport::DecodeMcuLogin(master_login, &a));
    ASSERT_TRUE(testsupport::DecodeMcuLogin(backup_login, &b));
    // Master and backup logins carry the same first-connect tick.
    EXPECT_EQ(a.first.first_tick, b.first.first_tick);
    // The backup's login goes out with serial 0 and time-out 0.
    EXPECT_EQ(backup_login.Serial(), 0);
    EXPECT_EQ(backup_login.TimeOut(), 0);

    // A request reaches both, the backup's copy with time-out 0.
    CMsgHeadInfo head(kTestReq, 6, 0, nullptr);
    ASSERT_TRUE(s.PostMsgToMcu(head, nullptr));
    ASSERT_TRUE(backup.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kTestReq; }));
    for (const McuPost& p : backup.Posts()) {
        if (p.HeaderEvent() == kTestReq) {
            // Time-out 0 on the backup's copy, so only the master's copy is waited on.
            EXPECT_EQ(p.TimeOut(), 0);
        }
    }

    // The master is lost: the backup becomes the master and is asked for the status.
    const u32 backup_node = s.m_dwBakMcuNode.load();
    mcu_.Drop();
    ASSERT_TRUE(backup.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == MCS_MCU_GETMSSTATUS_REQ; }));
    // After the takeover the backup's node is the session's MCU node and the lost master's address
    // becomes the backup address.
    EXPECT_EQ(s.m_dwMcuNode.load(), backup_node);
    EXPECT_EQ(s.GetState(), PELMO_STATE_NORMAL);
    EXPECT_EQ(s.m_dwBakMcuIp, ntohl(mcu_.address_net()));
    EXPECT_EQ(s.GetMsTimerState(), emTimerWaitGetMcuMsStatus);
    // The status query sent after the takeover is outstanding, so the disconnect is refused until
    // both wait states are cleared.
    EXPECT_EQ(s.DisconnectMcuReq(), PELMO_ERR_WAITING);  // the status query is outstanding
    s.SetTimerState(0);
    s.SetMsTimerState(0);
    // The user's disconnect never falls back to a backup.
    EXPECT_EQ(s.DisconnectMcuReq(), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.GetInsId() == 0 && !s.m_bClosing.load(); }));
    EXPECT_TRUE(WaitReport(MCS_DISP_HUX_DISCONNECT));
}

TEST_F(SessionCore, ShortMessagesAndBodyLengthChecks) {
    LoggedIn();
    // 47 bytes is one short of the 48-byte header, so the message is dropped before any handler.
    ASSERT_TRUE(mcu_.SendShort(1, kTestLenNotif, 47));  // dropped before any handler
    struct Case {
        size_t body;
        u32 pass;
    } cases[] = {{0, 0}, {2, 1}, {4, 1}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_reports.clear();
        }
        mcu_.Notify(kTestLenNotif, std::vector<u8>(c.body, 9));
        Report r{};
        ASSERT_TRUE(WaitReport(kTestLenNotif, &r));
        EXPECT_EQ(r.error, c.body);
        EXPECT_EQ(r.own, c.pass);
        std::lock_guard<std::mutex> guard(g_lock);
        bool reported_error = false;
        for (const Report& x : g_reports) reported_error |= x.event == MCS_DISP_SERVMSGLENERROR;
        // A length error is reported exactly when the check failed.
        EXPECT_EQ(reported_error, c.pass == 0);
    }
}

TEST_F(SessionCore, DispatchRowsTablesAndTheOpenRows) {
    EXPECT_EQ(DispatchRowCount(kLoginTable), 65);
    EXPECT_EQ(DispatchRowCount(kServTable), 422);
    // 41 ids have a row in both the login and the service table.
    EXPECT_EQ(DispatchIdsInBothTables(), 41);
    // 22003 reaches the login road while idle and the backup login when logged in.
    const TDispatchRow* login = FindDispatchRow(kLoginTable, 22003);
    const TDispatchRow* serv = FindDispatchRow(kServTable, 22003);
    ASSERT_NE(login, nullptr);
    ASSERT_NE(serv, nullptr);
    EXPECT_STREQ(login->m_pszHandler, "OnConnectAck");
    EXPECT_STREQ(serv->m_pszClass, "CMcuOperateMsgDeal");
    EXPECT_STREQ(serv->m_pszHandler, "OnSlaveMcuConnectAck");
    // 259 has no service row because that table holds only MCU messages.
    EXPECT_EQ(FindDispatchRow(kServTable, 259), nullptr);  // the service table has MCU messages only
    // Ids without a row cannot be bound; one handler name may bind two rows.
    EXPECT_FALSE(BindServHandler(22021, TestAck));
    EXPECT_FALSE(BindConnectHandler(22016, TestSetTimer));
    // Binding by class and handler name binds every row that names them; this pair names two rows,
    // an unknown handler none.
    EXPECT_EQ(BindServHandler("CConfOperateMsgDeal", "OnSpecOutViewAck", TestAck), 2);
    EXPECT_EQ(BindServHandler("CConfOperateMsgDeal", "NoSuchHandler", TestAck), 0);
    RegMcuFunc();
    // A second registration binds nothing new, so the counts below are unchanged.
    RegMcuFunc();  // a second registration changes nothing
    // Bound by the fixture: four login rows, four service rows, and the two just bound;
    // the library's families fill the rows left open (login: all of them; service: every
    // row, the monitor rows included, but the backup login's acknowledgement, which the
    // fixture holds).
    EXPECT_EQ(ConnectTableCount(), 65);
    EXPECT_EQ(ServTableCount(), 422);

    testsupport::ConsoleCapture console;
    std::vector<const TDispatchRow*> open;
    // With true the open rows are also printed, followed by the summary line checked at the end.
    EXPECT_EQ(ListOpenDispatchRows(&open, true), 0);
    EXPECT_EQ(open.size(), 0u);
    for (const TDispatchRow* r : open) EXPECT_FALSE(r->m_byTable == kServTable && r->m_wEvent == 22979);
    const std::string text = console.text();
    // Every open row is listed with its class, handler and id.
    for (const TDispatchRow* r : open) {
        const std::string line = std::string(r->m_pszClass) + "::" + r->m_pszHandler + " " + std::to_string(r->m_wEvent) + " ";
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("CConnectMcuMsgDeal::OnGetMcuGeneralCfgNotif"), std::string::npos);
    EXPECT_EQ(text.find("CMcuOperateMsgDeal::"), std::string::npos);
    EXPECT_EQ(text.find("CUserMsgDeal::"), std::string::npos);
    EXPECT_EQ(text.find("OnOverflow"), std::string::npos);
    // The summary counts the open rows of each table against its size.
    EXPECT_NE(text.find("open rows: login 0 of 65, serv 0 of 422\n"), std::string::npos);
}

TEST(SessionLog, PasswordFieldsOfLoggedCopiesAreBlanked) {
    struct Range {
        u32 from, to;  // body offsets, [from, to)
    };
    struct Case {
        const char* what;
        u16 event;
        u32 body;
        u32 app;
        std::vector<Range> blank;
    };
    // The media key inside a conference record.
    const u32 key = offsetof(TConfInfo, m_tMediaKey) + offsetof(TMediaEncrypt, m_abyEncKey), key_end = key + 17;
    const Case cases[] = {
        {"login, both halves", 22002, 155, 75, {{39, 71}, {117, 149}}},
        {"conference password entered", 22057, 6, 75, {{0, 6}}},
        {"conference password changed", 22062, 32, 75, {{0, 32}}},
        {"conference password notification", 22065, 32, 75, {{0, 32}}},
        {"conference record", 22024, 1123, 75, {{59, 92}, {key, key_end}, {1085, 1101}}},
        {"template modified", 22078, 1200, 75, {{59, 92}, {key, key_end}, {1085, 1101}}},
        {"conference created", 22027, 1123, 75, {{59, 92}, {key, key_end}, {1085, 1101}}},
        {"conference refused", 22028, 1123, 75, {{59, 92}, {key, key_end}, {1085, 1101}}},
        {"template refused", 22076, 1123, 75, {{59, 92}, {key, key_end}, {1085, 1101}}},
        {"template or schedule record", 22089, 1123 + 2 + 40, 83, {{59, 92}, {key, key_end}, {1085, 1101}}},
        {"template or schedule record, cut in the gatekeeper password", 22089, 1090, 75, {{59, 92}, {key, key_end}, {1085, 1090}}},
        {"added user", 22682, 273, 75, {{144, 176}}},
        {"changed user notification", 22699, 531, 83, {{144, 176}}},
        {"console user list", 22695, 3 + 2 * 273, 75, {{147, 179}, {420, 452}}},
        {"dispatching-console user list, cut", 22695, 3 + 531 + 100, 83, {{147, 179}}},
        {"general configuration", 22753, 4768, 75, {{3490, 3523}}},
        {"general configuration change, short", 22747, 3500, 75, {{3490, 3500}}},
        {"general configuration ack without the field", 22751, 100, 75, {}},
        {"telnet login", 22787, 66, 75, {{33, 66}}},
        {"telnet login ack", 22788, 66, 75, {{33, 66}}},
        {"no password", 22036, 64, 75, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Serial 7, instance 1, and a body of 0x5A bytes, so every zero afterwards was written by
        // BlankPasswords.
        auto msg = testsupport::MakeMcuMessage(7, 1, c.event, 0, {}, std::vector<u8>(c.body, 0x5A));
        const auto before = msg;
        BlankPasswords(msg.data(), static_cast<u32>(msg.size()), c.app);
        ASSERT_EQ(msg.size(), before.size());
        // Only the body is blanked; the 48-byte header is left as it was.
        EXPECT_TRUE(std::equal(msg.begin(), msg.begin() + 48, before.begin()));  // header kept
        for (u32 i = 0; i < c.body; ++i) {
            bool blanked = false;
            for (const Range& r : c.blank) blanked |= i >= r.from && i < r.to;
            // Spans cut by the message end are blanked only up to the body's last byte, e.g. 1085
            // to 1090 for a 1090-byte record.
            ASSERT_EQ(msg[48 + i], blanked ? 0 : 0x5A) << "body byte " << i;
        }
    }
    // A null buffer and a message shorter than the header are both left alone without any read or
    // write.
    BlankPasswords(nullptr, 100);  // nothing to do
    u8 short_msg[10] = {};
    BlankPasswords(short_msg, sizeof short_msg);
}

TEST_F(SessionCore, NotificationsReachTheApplicationOnTheCallingThread) {
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[4];
    int index = 4;
    tagMcsParam p;
    // The slot is free, so no callback runs, yet the result is still 1.
    EXPECT_EQ(s.NotifUI(1300, p), 1);  // a free slot: nobody told, still 1
    ASSERT_EQ(s.Create(1, index, 75), 0);
    p.m_dwErrorCode = 7;
    CConfId conf;
    conf.m_abyConfId[0] = 1;
    EXPECT_EQ(s.NotifUIAsyn(1301, p, conf), 1);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The report is already stored when NotifUIAsyn returns, so the callback ran on this
        // thread.
        ASSERT_EQ(g_reports.size(), 1u);  // already there: reported before the call returned
        EXPECT_EQ(g_reports[0].session, 4u);
        EXPECT_EQ(g_reports[0].event, 1301u);
        EXPECT_EQ(g_reports[0].error, 7u);
    }
    SetPelmodllCallBack(nullptr);
    // With no callback set the call still returns 1.
    EXPECT_EQ(s.NotifUI(1302, p), 1);
    EXPECT_EQ(s.Free(0), 0);
}

TEST_F(SessionCore, FreeClearsTheSlotStateAndKeepsWhatOutlivesIt) {
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[2];
    int index = 2;
    ASSERT_EQ(s.Create(1, index, 75), 0);
    s.m_atMonitorParam[15].m_byMode = 3;
    s.m_atVmpStyle[4].m_bySchemeId = 9;
    s.m_awMonitorStopSeq[3] = 5;
    s.m_byNetCapStatus = 1;
    s.m_abyNetCapCmd[7] = 2;
    s.m_dwNetCapParam = 3;
    s.m_tPendingAddrEntry.m_dwEntryIdx.Set(12);
    s.m_dwPendingAddrGroupIdx = 4;
    s.m_dwGrpInfoPktLen = 16;
    // Allocated so it can be seen to survive the free along with the pending address-book fields.
    s.m_pbyGrpInfoPkt = std::make_unique<u8[]>(16);
    ASSERT_EQ(s.Free(0), 0);
    EXPECT_EQ(s.GetInsId(), 0);
    EXPECT_EQ(s.m_atMonitorParam[15].m_byMode, 0);
    EXPECT_EQ(s.m_atVmpStyle[4].m_bySchemeId, 0);
    EXPECT_EQ(s.m_awMonitorStopSeq[3], 0);
    EXPECT_EQ(s.m_byNetCapStatus, 0);
    EXPECT_EQ(s.m_abyNetCapCmd[7], 0);
    EXPECT_EQ(s.m_dwNetCapParam, 0u);
    // The pending address-book entry and the group packet outlive a free.
    EXPECT_EQ(s.m_tPendingAddrEntry.m_dwEntryIdx.Get(), 12u);
    EXPECT_EQ(s.m_dwPendingAddrGroupIdx, 4u);
    EXPECT_NE(s.m_pbyGrpInfoPkt, nullptr);
}

TEST_F(SessionCore, DispatchAckOfTheDispatchingConsolePrintsUnderItsPrintUser) {
    LoggedIn();
    // Registers the print user that the acknowledgement's line is printed under; its log starts
    // closed.
    CNmsPrint::RegUser("OnDealMsg", "OnDealMsg");
    testsupport::ConsoleCapture console;
    // The handlers' trace lines (the fixture's teardown switches them off) show that each
    // message went past the dispatcher.
    const std::string trace = "[CVcsConfMsgDeal] Message ";
    // Counts the trace lines so far, waiting until at least count messages have passed the
    // dispatcher.
    auto handled = [&](size_t count) {
        return testsupport::WaitUntil([&] {
            const std::string text = console.text();
            size_t n = 0;
            for (size_t at = text.find(trace); at != std::string::npos; at = text.find(trace, at + 1)) ++n;
            return n >= count;
        });
    };
    // Switches on the conference-message trace that handled() counts; the fixture's teardown
    // switches it off again.
    CMcuSession::s_bPrtConfMsg.store(1);
    mcu_.Notify(40131, {});  // the print user is closed: no line
    ASSERT_TRUE(handled(1));
    CNmsPrint::OpenLog("OnDealMsg");
    // With the print user's log open, this acknowledgement's line is printed.
    mcu_.Notify(40130, {});
    ASSERT_TRUE(handled(2));
    CNmsPrint::CloseLog("OnDealMsg");
    const std::string line = "[OnDealMsg] \312\325\265\275mcu\267\242\300\264\265\304\265\367\266\310ack\n";
    const std::string text = console.text();
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos);
    // The line appears once only, for the message sent while the log was open.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos);
    // The first handler's trace line precedes the acknowledgement's line.
    EXPECT_LT(text.find(trace), first);
}

TEST_F(SessionCore, StatusQueryTimeOutFreesTheSession) {
    CMcuSession& s = LoggedIn();
    // The status query is started and posted, and the session's master/slave wait state is set.
    ASSERT_EQ(s.GetMcuMsStatusReq(), 0);
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == MCS_MCU_GETMSSTATUS_REQ; }));
    EXPECT_EQ(s.GetMsTimerState(), emTimerWaitGetMcuMsStatus);
    // The reply timer's expiry, without waiting the query's 8 s.
    ASSERT_EQ(HuxPost(HUX_MAKEIID(PELMO_APP_ID, 1), TIMER_WAIT_REPLY, nullptr, 0, 0, HUX_MAKEIID(PELMO_APP_ID, 1), 0,
                      2000),
              0);
    Report r{};
    ASSERT_TRUE(WaitReport(MCS_DISP_HUX_DISCONNECT, &r));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.GetInsId() == 0 && !s.m_bClosing.load(); }));
    EXPECT_EQ(s.GetMsTimerState(), 0);
    EXPECT_EQ(s.GetTimerState(), 0);
    std::lock_guard<std::mutex> guard(g_lock);
    // The status query's time-out ends in a disconnect report and a freed slot, not in an operate
    // time-out report.
    for (const Report& x : g_reports) EXPECT_NE(x.event, MCS_DISP_OPERATE_TIMEOUT);
}

TEST_F(SessionCore, BackupLoginWithoutAnswerIsDroppedAndRetried) {
    TestMcu backup;
    ASSERT_TRUE(mcu_.StartOnFreeAddress());
    ASSERT_TRUE(backup.StartOnFreeAddress());
    // The backup MCU takes the login but never answers it.
    backup.SetNoReply(true);
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[0];
    int index = 0;
    ASSERT_EQ(s.Create(0x1234, index, 75), 0);
    s.m_dwBakMcuIp = ntohl(backup.address_net());
    u32 reserved = 0;
    ASSERT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "admin", reserved), 0);
    ASSERT_TRUE(WaitReport(kLoginOk));
    ASSERT_TRUE(backup.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == MCS_MCU_CONNECT_REQ; }));
    // Time of the first backup login, to measure the gap to the second.
    const auto first = std::chrono::steady_clock::now();
    // Unanswered for 6 s, the backup node is closed; the thread connects and logs in again.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return backup.CountPosts(MCS_MCU_CONNECT_REQ) >= 2; },
                                       std::chrono::seconds(15)));
    // At least 5.5 s between the two logins, about the 6 s the backup login is left unanswered.
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(5500));
    EXPECT_TRUE(s.m_bBakThreadRunning.load());
    EXPECT_EQ(s.GetState(), PELMO_STATE_NORMAL);  // the master session goes on
    // A limit of 0 checks the stored reports only: the backup never reported a login.
    EXPECT_FALSE(WaitReport(kSlaveLoginOk, nullptr, std::chrono::milliseconds(0)));
    // Ending the session frees the slot while the backup thread is still retrying.
    EXPECT_EQ(s.DisconnectMcuReq(), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.GetInsId() == 0 && !s.m_bClosing.load(); }));
}

}  // namespace
