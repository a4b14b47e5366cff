// The account, MCU and dispatching-console requests against the scripted test MCU over
// real TCP: each row calls one builder on a logged-in session and checks the message as
// the MCU received it (event, time-out, serial step, conference id, body bytes), the
// wait state left behind and the result.  The login road is played by the handlers
// below until the login handlers exist.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <string.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control/model/nms_print.h"
#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/test_mcu.h"
#include "tests/support/test_support.h"
#include "tests/support/session_login_road.h"

namespace {

using Bytes = std::vector<u8>;
using testsupport::McuPost;
using testsupport::TestMcu;

// Report events the tests wait for: kLoginOk after the main login, and kSlaveLoginOk once
// TestBakConnectAck has handled the backup's acknowledgement.
constexpr u32 kLoginOk = 1153;
constexpr u32 kSlaveLoginOk = 1543;

// Shared by the callback, which may run on another thread, and the waiting test, so all access
// goes through g_lock.
std::mutex g_lock;
std::condition_variable g_cv;
std::vector<u32> g_reports;

// Installed by SetUp through SetPelmodllCallBack. It records only the event and wakes every
// waiter, ignoring the other arguments.
u32 OnReport(u32, u32 event, uintptr_t, u32) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_reports.push_back(event);
    g_cv.notify_all();
    return 0;
}

// Waits up to five seconds for the event. Reports are only removed by SetUp, so one that arrived
// before the wait began still counts.
bool WaitReport(u32 event) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_cv.wait_for(guard, std::chrono::seconds(5), [&] {
        for (u32 e : g_reports) {
            if (e == event) return true;
        }
        return false;
    });
}

// The login road: the acknowledgement logs the session in and starts the backup thread;
// the backup's acknowledgement keeps its instance.
void TestConnectAck(CMcuSession* s, CMsgHandler* ins, const CMessage* m) {
    testsupport::PlayLoginAck(s, ins, m, true, false);
}
// The delay is the first four bytes of the content, in host order. Shorter content arms the reply
// timer with 0 ms.
void TestSetTimer(CMcuSession*, CMsgHandler* ins, const CMessage* m) {
    u32 ms = 0;
    if (m->length >= 4) memcpy(&ms, m->content, 4);
    ins->PelmoSetTimer(TIMER_WAIT_REPLY, static_cast<int>(ms));
}
// Stops the registration timer, keeps the instance the backup's reply names, tells the backup
// thread to stop and reports kSlaveLoginOk.
void TestBakConnectAck(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& msg) {
    ins->PelmoKillTimer(TIMER_REG_BAKMCU);
    s->m_dwBakMcuSrcId = msg.GetInstance();
    s->m_bBakThreadStop.store(true);
    s->NotifUI(kSlaveLoginOk, p);
}

// Runs during static initialization, so the handlers are bound before any test logs in. Event
// 22003 gets both a connect handler and a service handler.
const bool g_bound = [] {
    BindConnectHandler(22003, TestConnectAck);
    BindConnectHandler(EV_SET_TIMER, TestSetTimer);
    BindServHandler(22003, TestBakConnectAck);
    return true;
}();

CConfId MakeConfId(u8 by) {
    CConfId c;
    for (int i = 0; i < 16; ++i) c.m_abyConfId[i] = static_cast<u8>(by + i);
    return c;
}

// A terminal with conference index 7 and the given MCU index and id.
TMt MakeMt(u16 mcu, u8 id) {
    TMt t;
    t.SetMainType(TYPE_MT);
    t.SetSubType(0);
    t.SetMcuIdx(mcu);
    t.SetMtId(id);
    t.SetConfIdx(7);
    return t;
}

// The object's in-memory bytes, padding included. Rows expecting BytesOf(x) require the builder to
// send x unchanged.
template <typename T>
Bytes BytesOf(const T& t) {
    const u8* p = reinterpret_cast<const u8*>(&t);
    return Bytes(p, p + sizeof t);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Without the terminating zero.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A record filled with a repeating pattern, so that a wrong offset shows.
template <typename T>
T Patterned(u8 seed) {
    T t;
    u8* p = reinterpret_cast<u8*>(&t);
    // i * 7 wraps past 255; seed 1 gives 1, 8, 15 and so on. Neighbouring fields thus differ, so a
    // field sent from the wrong offset fails the body comparison.
    for (size_t i = 0; i < sizeof t; ++i) p[i] = static_cast<u8>(seed + i * 7);
    return t;
}

// One builder call and what the MCU must receive.
struct Row {
    const char* what;
    std::function<u16(CMcuSession&)> call;
    // The header event the MCU must see.
    u16 event;
    // The header time-out. 0 marks an untimed post, which RunRows expects to leave the serial
    // unchanged.
    u16 timeout;
    int wait;              // wait state afterwards
    Bytes body;
    const CConfId* conf = nullptr;  // header conference id, when the builder gives one
};

// kConf is passed to builders that take an id. kOtherConf is primed into the running header before
// each row, so a row without its own id must arrive carrying kOtherConf.
const CConfId kConf = MakeConfId(0x10);
const CConfId kOtherConf = MakeConfId(0x80);

class AccountRequests : public ::testing::Test {
protected:
    // Reports are cleared first, so WaitReport sees only this test's events.
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_reports.clear();
        }
        ASSERT_EQ(McsInit(0, 0), 0);
        SetPelmodllCallBack(OnReport);
    }
    // Undoes what a test may change globally: pending post failures, the callback, the library
    // itself and the static print switches. A switch set by one test then prints nothing in the
    // next.
    void TearDown() override {
        HuxFailNextPosts(0);
        SetPelmodllCallBack(nullptr);
        McsQuit();
        CMcuSession::SetAllMsgPrint(false);
        CMcuSession::s_bPrtMcsMsgBody.store(0);
        CMcuSession::s_bPrtTvwMsgBody.store(0);
    }

    // Slot 0 logged in to the test MCU as a console (75) or dispatching console (83).
    CMcuSession& LoggedIn(u16 app = 75, u8 mcu_type = 2) {
        // Slot 0 of the shared control data; LoggedIn uses no other slot.
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[0];
        int index = 0;
        EXPECT_EQ(s.Create(0x1234, index, app), 0);
        testsupport::TestMcuOptions options;
        options.app_id = app;
        // The test MCU runs with the console's application id, which Last uses to pick out the
        // posts addressed to it.
        EXPECT_TRUE(mcu_.StartOnFreeAddress(options));
        u32 reserved = 0;
        EXPECT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "admin", reserved), 0);
        // The login is done once the callback reports kLoginOk, which TestConnectAck produces.
        EXPECT_TRUE(WaitReport(kLoginOk));
        // Main type 3 with the requested sub-type; the rows that vary by MCU type read these.
        SetMcuType(s, mcu_type, 3);
        app_ = app;
        return s;
    }

    // Taken under the session's data lock, since the session's own threads read the configuration
    // too.
    static void SetMcuType(CMcuSession& s, u8 type, u8 main_type) {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        s.m_cMcuCfg.m_tMcu.SetSubType(type);
        s.m_cMcuCfg.m_tMcu.SetMainType(main_type);
    }

    // The last message of that event the MCU application received.
    McuPost Last(u16 event) const {
        McuPost out;
        for (const McuPost& p : mcu_.Posts()) {
            if (p.HasHeader() && p.HeaderEvent() == event && HUX_GETAPP(p.dst_id) == app_) out = p;
        }
        return out;
    }
    bool WaitFor(u16 event) {
        return mcu_.WaitForPost([&](const McuPost& p) { return p.HasHeader() && p.HeaderEvent() == event; });
    }

    // Posts a command the test waits for: what was sent before it has arrived too.
    void Sync(CMcuSession& s) {
        // The count taken first keeps earlier cpu-usage commands from satisfying the wait.
        const size_t before = mcu_.CountPosts(22726);
        ASSERT_EQ(s.GetMcuCpuUsageCmd(), 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return mcu_.CountPosts(22726) == before + 1; }));
    }

    // Each row starts with no wait state and an empty post list. The prime post is untimed and
    // carries kOtherConf, and the serial is read after it. A timed row must therefore arrive with
    // that serial plus one (10 becomes 11), and an untimed one with it unchanged.
    void RunRows(CMcuSession& s, const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            mcu_.ClearPosts();
            s.SetTimerState(0);
            // A running conference id other than any row's shows which rows give their own.
            CMsgHeadInfo prime(22984, 0, 0, &kOtherConf);
            ASSERT_TRUE(s.PostMsgToMcu(prime, nullptr));
            const u16 serial = s.GetSerialNo();
            // Every builder here must return 0; refusals have their own tests.
            ASSERT_EQ(r.call(s), 0);
            ASSERT_TRUE(WaitFor(r.event));
            McuPost p = Last(r.event);
            EXPECT_EQ(p.TimeOut(), r.timeout);
            EXPECT_EQ(p.Serial(), static_cast<u16>(serial + (r.timeout != 0 ? 1 : 0)));
            // The header's length field must agree with the body actually received.
            EXPECT_EQ(p.BodyLength(), r.body.size());
            EXPECT_EQ(p.Body(), r.body);
            const CConfId& conf = r.conf != nullptr ? *r.conf : kOtherConf;
            EXPECT_EQ(0, memcmp(p.ConfId().data(), conf.m_abyConfId, 16));
            EXPECT_EQ(s.GetTimerState(), r.wait);
        }
        // Leaves the session free for whatever the test does next.
        s.SetTimerState(0);
    }

    TestMcu mcu_;
    u16 app_ = 75;
};

// ---------------------------- users, address book, cascade view and network cards ----

TEST_F(AccountRequests, UserAddressBookCascadeAndNetCardRequests) {
    CMcuSession& s = LoggedIn();
    const auto user = Patterned<CExUsrInfo>(1);
    const auto vcs_user = Patterned<CVCSUsrInfo>(2);
    const auto group = Patterned<TUsrGrpInfo>(3);
    const auto net = Patterned<TMcuNetCfgEx>(4);
    const TMt mt = MakeMt(19200, 9);
    TMcuAddrEntryV1 entry{};
    entry.m_dwEntryIdx.Set(5);
    strcpy(entry.m_achEntryName, "room");
    TMcuAddrGroupV1 addr_group{};
    addr_group.m_dwGroupIdx.Set(3);
    addr_group.m_dwEntryNum.Set(1);
    addr_group.m_adwEntryIdx[0].Set(5);
    strcpy(addr_group.m_achGroupName, "g");
    // Address-book records travel packed, so the expected bodies come from the same Pack
    // functions. Each returns the packed length, which trims its 1024-byte buffer.
    Bytes packed_entry(1024), packed_group(1024);
    packed_entry.resize(CMcuSession::PackTMcuAddrEntryV1(entry, packed_entry.data()));
    packed_group.resize(CMcuSession::PackTMcuAddrGroupV1(addr_group, packed_group.data()));

    // The header id is kConf only for the output-view and cascade-spy rows. Deletions carry their
    // index big-endian, 258 as 0, 0, 1, 2, and a user group's as one byte. Every row is timed, and
    // only the peripheral query leaves no wait state.
    RunRows(s, {
        {"peripheral query, no wait state", [&](CMcuSession& x) { return x.GetPeriEqpReq(mt); }, 22667, 6, 0,
         BytesOf(mt)},
        {"add user", [&](CMcuSession& x) { return x.AddUserReq(user); }, 22682, 6, 98, BytesOf(user)},
        {"add dispatching user", [&](CMcuSession& x) { return x.AddUserReq(vcs_user); }, 22682, 6, 98,
         BytesOf(vcs_user)},
        {"add user group", [&](CMcuSession& x) { return x.AddUserGroupReq(group); }, 22881, 6, 113, BytesOf(group)},
        {"modify user group", [&](CMcuSession& x) { return x.ModifyUserGroupReq(group); }, 22885, 6, 115,
         BytesOf(group)},
        {"delete user group 7", [&](CMcuSession& x) { return x.DelUserGroupReq(7); }, 22889, 6, 114, {7}},
        {"delete user", [&](CMcuSession& x) { return x.DelUserReq(user); }, 22686, 6, 99, BytesOf(user)},
        {"delete dispatching user", [&](CMcuSession& x) { return x.DelUserReq(vcs_user); }, 22686, 6, 99,
         BytesOf(vcs_user)},
        {"modify user", [&](CMcuSession& x) { return x.ModifyUserReq(user); }, 22696, 6, 100, BytesOf(user)},
        {"modify dispatching user", [&](CMcuSession& x) { return x.ModifyUserReq(vcs_user); }, 22696, 6, 100,
         BytesOf(vcs_user)},
        {"add entry", [&](CMcuSession& x) { return x.AddrAddEntryReq(entry, -1); }, 22849, 6, 102, packed_entry},
        {"delete entry 258", [&](CMcuSession& x) { return x.AddrDelEntryReq(258); }, 22853, 6, 103, {0, 0, 1, 2}},
        {"modify entry", [&](CMcuSession& x) { return x.AddrModifyEntryReq(entry); }, 22857, 6, 104, packed_entry},
        {"add group", [&](CMcuSession& x) { return x.AddrAddGroupReq(addr_group); }, 22861, 6, 105, packed_group},
        {"delete group", [&](CMcuSession& x) { return x.AddrDelGroupReq(0x01020304); }, 22865, 6, 106,
         {1, 2, 3, 4}},
        {"modify group", [&](CMcuSession& x) { return x.AddrModifyGroupReq(addr_group); }, 22869, 6, 107,
         packed_group},
        {"entry to group", [&](CMcuSession& x) { return x.AddrAddGroupEntryReq(addr_group); }, 22873, 6, 108,
         packed_group},
        {"entry from group", [&](CMcuSession& x) { return x.AddrDelGroupEntryReq(addr_group); }, 22877, 6, 109,
         packed_group},
        {"output view", [&](CMcuSession& x) { return x.SpecOutViewReq(kConf, mt); }, 22126, 6, 116, BytesOf(mt),
         &kConf},
        {"cancel cascade spy, empty body", [&](CMcuSession& x) { return x.CancelCascadeSpyReq(kConf); }, 22978, 6,
         150, {}, &kConf},
        {"network card of one model", [&](CMcuSession& x) {
             // A non-const copy of net is passed, and the body must still equal net.
             TMcuNetCfgEx copy = net;
             return x.ModifyVelkINetCardReq(copy);
         }, 22729, 6, 26, BytesOf(net)},
    });
}

// The pending pair starts with group index 0xFFFFFFFF. An accepted addition stores its entry and
// group index, and -1 leaves the index at 0xFFFFFFFF. A call refused for waiting, or for a failed
// post, keeps the pair from the last accepted addition.
TEST_F(AccountRequests, PendingAddressBookEntryIsKeptOnlyForAnAcceptedAddition) {
    CMcuSession& s = LoggedIn();
    EXPECT_EQ(s.m_dwPendingAddrGroupIdx, 0xFFFFFFFFu);
    TMcuAddrEntryV1 first{}, second{};
    first.m_dwEntryIdx.Set(1);
    second.m_dwEntryIdx.Set(2);
    ASSERT_EQ(s.AddrAddEntryReq(first, -1), 0);
    EXPECT_EQ(s.m_dwPendingAddrGroupIdx, 0xFFFFFFFFu);
    EXPECT_EQ(s.m_tPendingAddrEntry.m_dwEntryIdx.Get(), 1u);
    s.SetTimerState(0);
    ASSERT_EQ(s.AddrAddEntryReq(second, 3), 0);
    EXPECT_EQ(s.m_dwPendingAddrGroupIdx, 3u);
    EXPECT_EQ(0, memcmp(&s.m_tPendingAddrEntry, &second, sizeof second));
    // A refusal of either kind leaves the pair.
    EXPECT_EQ(s.AddrAddEntryReq(first, 9), PELMO_ERR_WAITING);
    s.SetTimerState(0);
    HuxFailNextPosts(2);  // timer self-post and the request
    EXPECT_EQ(s.AddrAddEntryReq(first, 9), PELMO_ERR_POST);
    // The failed post also ends the wait state it had set.
    EXPECT_EQ(s.GetTimerState(), 0);
    EXPECT_EQ(s.m_dwPendingAddrGroupIdx, 3u);
    EXPECT_EQ(s.m_tPendingAddrEntry.m_dwEntryIdx.Get(), 2u);
}

// The query prints its equipment id even with the message switches off, and it is refused while a
// wait state is set. On a failed post it returns the post error and clears the wait state.
TEST_F(AccountRequests, PeripheralQueryPrintsItsEquipmentAndBlocksNothing) {
    CMcuSession& s = LoggedIn();
    testsupport::ConsoleCapture console;
    TMt eqp;
    eqp.SetEqpId(42);
    ASSERT_EQ(s.GetPeriEqpReq(eqp), 0);
    EXPECT_NE(console.text().find("GetPeriEqpReq EqpID = 42\n"), std::string::npos);
    EXPECT_EQ(console.text().find("PostMsgToMcu"), std::string::npos);  // switch off
    // This succeeds right after the query, so the query set no wait state of its own.
    EXPECT_EQ(s.GetMcuCpuUsageReq(), 0);
    HuxFailNextPosts(2);
    s.SetTimerState(77);
    // Refused before posting, so both pending failures remain for the next call.
    EXPECT_EQ(s.GetPeriEqpReq(eqp), PELMO_ERR_WAITING);
    s.SetTimerState(0);
    EXPECT_EQ(s.GetPeriEqpReq(eqp), PELMO_ERR_POST);
    EXPECT_EQ(s.GetTimerState(), 0);
}

// ------------------------------------------------- MCU management and maintenance ----

TEST_F(AccountRequests, McuManagementAndMaintenanceRequests) {
    CMcuSession& s = LoggedIn();
    TZavTime time{};
    time.m_wYear.Set(2026);
    time.m_byMonth = 12;
    time.m_byDay = 14;
    time.m_byHour = 15;
    time.m_byMinute = 4;
    time.m_bySecond = 5;
    const auto telnet = Patterned<TLoginInfo>(5);
    const auto netcfg = Patterned<TMcuNetCfg>(6);
    const auto eqpcfg = Patterned<TMcuEqpCfg>(7);
    TMt dcs;
    dcs.SetEqpId(3);
    char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    TDscUpdateReqHead head = Patterned<TDscUpdateReqHead>(8);
    head.m_dwDataLen.Set(256);
    std::vector<char> package(256, 'p');
    // The package body is the type byte, the head record and the data. 402 = 1 + 145 + 256, which
    // pins the head record at 145 bytes.
    Bytes package_body = Cat({{4}, BytesOf(head), Bytes(256, 'p')});
    ASSERT_EQ(package_body.size(), 402u);

    // Commands go untimed and set no wait state. The configuration upload puts a 4-byte big-endian
    // length first (10 as 0, 0, 0, 10). File lists put a one-byte count before length-prefixed
    // names. The board-file body ends with one more 0 byte, so an empty list is 5, 0, 0. Only the
    // file package is timed at 60.
    RunRows(s, {
        {"cpu usage", [](CMcuSession& x) { return x.GetMcuCpuUsageReq(); }, 22723, 6, 25, {}},
        {"cpu usage command", [](CMcuSession& x) { return x.GetMcuCpuUsageCmd(); }, 22726, 0, 0, {}},
        {"status", [](CMcuSession& x) { return x.GetMcuStatusReq(); }, 22011, 6, 3, {}},
        {"status command", [](CMcuSession& x) { return x.GetMcuStatusCmd(); }, 22010, 0, 0, {}},
        {"board configuration", [](CMcuSession& x) { return x.GetBrdCfgReq(nullptr); }, 22741, 0, 0, {}},
        {"equipment configuration", [](CMcuSession& x) { return x.GetMcuCfgReq(); }, 22732, 0, 0, {}},
        {"debug mode on", [](CMcuSession& x) { return x.OpenDebugModeCmd(); }, 22994, 0, 0, {}},
        {"debug mode off", [](CMcuSession& x) { return x.StopDebugModeCmd(); }, 22993, 0, 0, {}},
        {"debug mode query", [](CMcuSession& x) { return x.GetDebugModeReq(); }, 22996, 0, 0, {}},
        {"reboot 10.0.0.1", [](CMcuSession& x) { return x.RebootMcuCmd(0x0A000001); }, 22761, 0, 0, {10, 0, 0, 1}},
        {"time", [](CMcuSession& x) { return x.GetMcuTimeReq(); }, 22006, 6, 30, {}},
        {"time command", [](CMcuSession& x) { return x.GetMcuTimeReqCmd(); }, 22006, 0, 0, {}},
        {"change time", [&](CMcuSession& x) { return x.ModifyMcuTimeReq(time); }, 22766, 6, 31, BytesOf(time)},
        {"reboot board", [](CMcuSession& x) { return x.RebootBrdReq(9); }, 22771, 6, 32, {9}},
        {"board files a.bin and bc", [](CMcuSession& x) { return x.UpdateBrdFileCmd(5, {"a.bin", "bc"}); }, 22783,
         0, 0, Cat({{5, 2, 5}, Text("a.bin"), {2}, Text("bc"), {0}})},
        {"no board files", [](CMcuSession& x) { return x.UpdateBrdFileCmd(5, {}); }, 22783, 0, 0, {5, 0, 0}},
        {"N+1 roll back", [](CMcuSession& x) { return x.NPlusRollBackReq(); }, 22911, 0, 0, {}},
        {"N+1 reset", [](CMcuSession& x) { return x.NPlusResetCmd(); }, 22915, 0, 0, {}},
        {"equipment change", [&](CMcuSession& x) { return x.ModifyMcuEqpCfgReq(eqpcfg); }, 22729, 6, 26,
         BytesOf(eqpcfg)},
        {"lock information", [](CMcuSession& x) { return x.GetLockInfoReq(); }, 22046, 6, 157, {}},
        {"download configuration", [](CMcuSession& x) { return x.DownloadMcuCfg(); }, 22776, 6, 110, {}},
        {"upload 10 bytes", [&](CMcuSession& x) { return x.UploadMcuCfg(data, 10); }, 22779, 6, 111,
         Cat({{0, 0, 0, 10}, Text("0123456789")})},
        {"DCS status", [&](CMcuSession& x) { return x.DcsStatusReq(dcs); }, 22671, 6, 16, BytesOf(dcs)},
        {"file list of 2 and 3", [](CMcuSession& x) {
             std::vector<std::string> names = {"ab", "cde"};
             return x.UploadFileReq(3, names);
         }, 22493, 6, 117, Cat({{3, 2, 2}, Text("ab"), {3}, Text("cde")})},
        {"empty file list", [](CMcuSession& x) {
             std::vector<std::string> names;
             return x.UploadFileReq(3, names);
         }, 22493, 6, 117, {3, 0}},
        {"file package of 256", [&](CMcuSession& x) { return x.UploadFilePackageReq(4, head, package.data()); },
         22496, 60, 118, package_body},
        {"telnet login", [&](CMcuSession& x) {
             TLoginInfo copy = telnet;
             return x.UpdateTelnetLoginInfoReq(copy);
         }, 22787, 6, 119, BytesOf(telnet)},
        {"network card", [&](CMcuSession& x) { return x.ModifyNetCardCfgReq(netcfg); }, 22729, 6, 26,
         BytesOf(netcfg)},
        {"capture status", [](CMcuSession& x) { return x.GetNetCapStatusReq(); }, 22990, 0, 0, {}},
        {"start capture", [](CMcuSession& x) { return x.StartCapReq(); }, 22987, 6, 159, {}},
        {"stop capture", [](CMcuSession& x) { return x.StopCapReq(); }, 22989, 6, 160, {}},
    });
    // The capture rows leave this at 0.
    EXPECT_EQ(s.m_dwNetCapParam, 0u);

    // The master/backup query goes out whatever is outstanding, without a serial step.
    s.SetTimerState(33);
    const u16 serial = s.GetSerialNo();
    ASSERT_EQ(s.GetMcuMsStatusReq(), 0);
    // The outstanding 33 is replaced by 24, and the post is timed at 8.
    EXPECT_EQ(s.GetTimerState(), 24);
    ASSERT_TRUE(WaitFor(22015));
    EXPECT_EQ(Last(22015).TimeOut(), 8);
    EXPECT_EQ(s.GetSerialNo(), serial);
    s.SetMsTimerState(0);
    s.SetTimerState(0);
}

TEST_F(AccountRequests, McuRequestsPrintAndLogWhatTheySend) {
    CMcuSession& s = LoggedIn();
    testsupport::ConsoleCapture console;
    logcapture::Take();
    // With both switches on, each command prints a line naming its event, and the reboot and
    // board-file commands add their body details.
    CMcuSession::s_bPrtMcuMsg.store(1);
    CMcuSession::s_bPrtMcsMsgBody.store(1);
    EXPECT_EQ(s.RebootMcuCmd(0x0A000001), 0);
    EXPECT_EQ(s.GetMcuStatusCmd(), 0);
    EXPECT_EQ(s.UpdateBrdFileCmd(5, {"a.bin", "bc"}), 0);
    const std::string text = console.text();
    EXPECT_NE(text.find("PostMsgToMcu MCS_MCU_REBOOT_CMD! MPC IP: 10.0.0.1\n"), std::string::npos);
    EXPECT_NE(text.find("[PostMsgToMcu]MCS_MCU_GETMCUSTATUS_CMD\n"), std::string::npos);
    // The board-file names print back to back with no separator.
    EXPECT_NE(text.find("PostMsgToMcu MCS_MCU_UPDATEBRDVERSION_CMD!\nBrdId = 5, FileNum = 2\nFile0 = a.binFile1 = bc"),
              std::string::npos);
    // The time reaches the log with every switch off.
    CMcuSession::SetAllMsgPrint(false);
    CMcuSession::s_bPrtMcsMsgBody.store(0);
    console.clear();
    TZavTime time{};
    time.m_wYear.Set(2026);
    time.m_byMonth = 3;
    time.m_byDay = 4;
    time.m_byHour = 5;
    time.m_byMinute = 6;
    time.m_bySecond = 7;
    EXPECT_EQ(s.ModifyMcuTimeReq(time), 0);
    // The log shows year, month, day and time without zero padding.
    EXPECT_NE(logcapture::TakeText().find("2026-3-4 5:6:7"), std::string::npos);
    EXPECT_EQ(console.text(), "");
    // The time request was timed, so its wait state is cleared before PrintInfo.
    s.SetTimerState(0);
    // The session's own connection data.
    s.PrintInfo();
    // The session in slot 0 reports instance id 1.
    EXPECT_NE(console.text().find("Session Instantce Id: 1\tSession State: Normal\tMessage Wait State: "),
              std::string::npos);
    // The address is the test MCU's; no backup is connected, so the slave node id is 0.
    EXPECT_NE(console.text().find("IP: " + mcu_.address() + "\nSlave Mcu Node ID: 0"), std::string::npos);
}

// ------------------------------------------------------ MCU configuration changes ----

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// ModifyMcuBrdCfgReq takes pointer-and-count pairs for boards, recorders, recording servers and HD
// adapters, then the DSC module, one more pointer and the time-out. Each body below shows which
// sections the MCU type lets through, and in what order.
TEST_F(AccountRequests, BoardBodyGathersSectionsByFlagBitsAndMcuType) {
    CMcuSession& s = LoggedIn(75, 2);
    CBrdCfg mixers = Patterned<CBrdCfg>(11);
    mixers.m_qwEqpMask = (1ULL << 0) | (1ULL << 23);
    CBrdCfg hdu_twice = Patterned<CBrdCfg>(12);
    hdu_twice.m_qwEqpMask = (1ULL << 18) | (1ULL << 25);
    CBrdCfg hdu_once = Patterned<CBrdCfg>(13);
    hdu_once.m_qwEqpMask = (1ULL << 18) | (1ULL << 19);
    const auto rec = Patterned<TEqpRecCfgInfo>(14);
    const auto hdbas = Patterned<TEqpBasHDCfgInfo>(15);
    const auto vrs = Patterned<TEqpVrsRecCfgInfo>(16);
    const auto dsc = Patterned<TVelkBDscMod>(17);
    const Bytes five_empty = Zeros(5);

    // Type 6 takes a request without boards: one recorder and one HD adapter only.
    SetMcuType(s, 6, 3);
    // On type 6 the body is the board count 0 and a 0 byte. Then come the recorder and the HD
    // adapter, each after its count and each followed by five zero bytes.
    RunRows(s, {{"type 6 without boards", [&](CMcuSession& x) {
                     return x.ModifyMcuBrdCfgReq(nullptr, 0, &rec, 1, nullptr, 0, &hdbas, 1, nullptr, nullptr, 6);
                 }, 22738, 6, 27, Cat({{0, 0, 1}, BytesOf(rec), five_empty, {1}, BytesOf(hdbas), five_empty})}});
    // Type 2: mixers 1 and 3 of one board; the DSC module after the HDU section.
    SetMcuType(s, 2, 3);
    // Mask bits 0 and 23 select mixer records 0 and 2 of the board. The recording server given is
    // left out, and the DSC module closes the body. A time-out of 0 gives an untimed post that
    // still sets wait state 27.
    RunRows(s, {{"mixer bits 0 and 23, DSC on type 2", [&](CMcuSession& x) {
                     return x.ModifyMcuBrdCfgReq(&mixers, 1, nullptr, 0, &vrs, 1, nullptr, 0, &dsc, nullptr, 0);
                 }, 22738, 0, 27,
                 Cat({{1}, BytesOf(mixers.m_tBrdInfo), {2}, BytesOf(mixers.m_atMixer[0]), BytesOf(mixers.m_atMixer[2]),
                      {0}, five_empty, {0}, five_empty, BytesOf(dsc)})}});
    // Type 3: no DSC module; HDU bits 18 + 25 give two records, 18 + 19 one.
    SetMcuType(s, 3, 3);
    CBrdCfg two[2] = {hdu_twice, hdu_once};
    // The two boards' records come first, then the HDU section of three records. The first board's
    // HDU appears twice, for its two bits, and the second's once. The DSC module given is left
    // out.
    RunRows(s, {{"HDU bits on type 3", [&](CMcuSession& x) {
                     return x.ModifyMcuBrdCfgReq(two, 2, nullptr, 0, &vrs, 1, nullptr, 0, &dsc, nullptr, 6);
                 }, 22738, 6, 27,
                 Cat({{2}, BytesOf(hdu_twice.m_tBrdInfo), BytesOf(hdu_once.m_tBrdInfo), {0, 0}, five_empty, {0},
                      Zeros(4), {3}, BytesOf(hdu_twice.m_tHdu), BytesOf(hdu_twice.m_tHdu), BytesOf(hdu_once.m_tHdu)})}});
    // Recording servers for type 7 and for an MCU whose main type is 1.
    for (auto [type, main_type] : {std::pair<u8, u8>{7, 3}, {5, 1}}) {
        SetMcuType(s, type, main_type);
        // On these two types the recording server does go out, at the end after its count.
        RunRows(s, {{"recording servers", [&](CMcuSession& x) {
                         return x.ModifyMcuBrdCfgReq(nullptr, 0, nullptr, 0, &vrs, 1, nullptr, 0, nullptr, nullptr, 6);
                     }, 22738, 6, 27, Cat({{0, 0, 0}, five_empty, {0}, five_empty, {1}, BytesOf(vrs)})}});
    }

    // Type 3 without boards is refused after the checks, with its line.
    SetMcuType(s, 3, 3);
    testsupport::ConsoleCapture console;
    // Refused after the state and wait checks, setting no wait state and printing its line.
    EXPECT_EQ(s.ModifyMcuBrdCfgReq(nullptr, 0, &rec, 1, nullptr, 0, nullptr, 0, nullptr, nullptr, 6),
              PELMO_ERR_BAD_ARG);
    EXPECT_EQ(s.GetTimerState(), 0);
    EXPECT_NE(console.text().find("ModifyMcuBrdCfgReq param error!\n"), std::string::npos);

    // HDU schemes: 16 of them, or an empty body for 0 and -1.
    std::vector<THduStyleCfgInfo> schemes(16, Patterned<THduStyleCfgInfo>(18));
    Bytes all;
    for (const THduStyleCfgInfo& t : schemes) all = Cat({all, BytesOf(t)});
    ASSERT_EQ(all.size(), 21264u);
    RunRows(s, {
        {"16 HDU schemes", [&](CMcuSession& x) { return x.ChangeHDUSchemeInfoReq(schemes.data(), 16); }, 22938, 6, 28,
         all},
        {"no scheme", [&](CMcuSession& x) { return x.ChangeHDUSchemeInfoReq(schemes.data(), 0); }, 22938, 6, 28, {}},
        {"negative count", [&](CMcuSession& x) { return x.ChangeHDUSchemeInfoReq(nullptr, -1); }, 22938, 6, 28, {}},
    });
    EXPECT_NE(console.text().find("[CMcuSession::MCS_MCU_CHANGEHDUSCHEMEINFO_REQ]:nLen = 0\n"), std::string::npos);
}

// The general configuration is cut by MCU type. Types 2 and 7 send it whole (4768 bytes) and the
// 76-byte extension after a 1 byte; type 7 adds the 0x5A byte, both ports and a 0. Types 5 and 1
// insert a 0 after the first 4151 bytes and send only 68 or 65 bytes of the extension. Type 1 then
// pads with 11 zeros, reaching the same 4845 bytes as type 2.
TEST_F(AccountRequests, GeneralConfigurationLayoutsByMcuType) {
    CMcuSession& s = LoggedIn();
    auto cfg = Patterned<TMcuGeneralCfg>(21);
    auto imp = Patterned<TMcuGeneralCfgImp>(22);
    const auto port1 = Patterned<TMultiEthManuNetAccess>(23);
    const auto port2 = Patterned<TMultiEthManuNetAccess>(24);
    const Bytes c = BytesOf(cfg), i = BytesOf(imp);
    const Bytes head(c.begin(), c.begin() + 4151), netport0(c.begin() + 4151, c.end());
    struct Case {
        u8 type;
        // The header time-out passed to the builder; type 1's 0 makes an untimed post.
        u32 timeout;
        Bytes body;
    } cases[] = {
        {2, 6, Cat({c, {1}, i})},
        {7, 9, Cat({c, {1}, i, {0x5A}, BytesOf(port1), BytesOf(port2), {0}})},
        {5, 6, Cat({head, {0}, netport0, Bytes(i.begin(), i.begin() + 68)})},
        {1, 0, Cat({head, {0}, netport0, Bytes(i.begin(), i.begin() + 65), Zeros(11)})},
    };
    for (const Case& k : cases) {
        SetMcuType(s, k.type, 3);
        memset(s.m_abyMsgBuf, 0xEE, sizeof s.m_abyMsgBuf);  // earlier bytes never travel
        RunRows(s, {{"general configuration", [&](CMcuSession& x) {
                         TMcuNetCfg unused{};
                         // The 0x5A argument appears only in type 7's body, and the network
                         // configuration passed appears in none.
                         return x.ModifyMcuGeneralCfgReq(cfg, imp, 5, 0x5A, port1, port2, unused, k.timeout);
                     }, 22747, static_cast<u16>(k.timeout), 29, k.body}});
    }
    EXPECT_EQ(cases[0].body.size(), 4845u);
    EXPECT_EQ(cases[1].body.size(), 6257u);
    EXPECT_EQ(cases[2].body.size(), 4837u);
    EXPECT_EQ(cases[3].body.size(), 4845u);
}

// --------------------------------- roll call, schemas and the dispatching console ----

TVCSEntryInfo MakeEntry(const Bytes& text, u8 type, u16 value) {
    // The record's text takes its first 81 bytes, the entry type byte 81 and the two-byte value
    // bytes 82-83, in host order. The encoded entries below carry the value high byte first,
    // 0x0180 as 1, 0x80.
    TVCSEntryInfo t{};
    memcpy(t.m_abyInfo, text.data(), std::min<size_t>(text.size(), 81));
    t.m_abyInfo[81] = type;
    memcpy(t.m_abyInfo + 82, &value, 2);  // host order in the record
    return t;
}

// A switch to channel chn of peripheral eqp on MCU 19200, fed from channel 0 of terminal mt.
TSwitchInfo MakeSwitch(u8 eqp, u8 chn, u8 mt) {
    TSwitchInfo t;
    t.m_tDstMt.SetMainType(TYPE_MCUPERI);
    t.m_tDstMt.SetMcuIdx(19200);
    t.m_tDstMt.SetEqpId(eqp);
    t.m_tSrcMt = MakeMt(19200, mt);
    t.m_byMode = 1;
    t.m_byDstChlIdx = chn;
    t.m_bySrcChlIdx = 0;
    return t;
}

TEST_F(AccountRequests, RollCallSchemaAndDispatchingConsoleRequests) {
    CMcuSession& s = LoggedIn();
    const TMt t1 = MakeMt(19200, 1), t2 = MakeMt(19200, 2), t3 = MakeMt(300, 3);
    std::vector<TMtVCSPlanAlias> aliases = {Patterned<TMtVCSPlanAlias>(31), Patterned<TMtVCSPlanAlias>(32),
                                            Patterned<TMtVCSPlanAlias>(33)};
    tagCallGroupInfo groups[2];
    // Names are zeroed first; the bodies carry each name as a length and its letters up to the
    // zero.
    memset(groups[0].m_achGroupName, 0, 32);
    memset(groups[1].m_achGroupName, 0, 32);
    strcpy(groups[0].m_achGroupName, "ab");
    groups[0].m_vecMt = {t1, t2};
    strcpy(groups[1].m_achGroupName, "c");
    std::vector<TAddMtInfo> add = {Patterned<TAddMtInfo>(34), Patterned<TAddMtInfo>(35)};
    auto dst = Patterned<TSwitchDstInfo>(36);
    const auto join = Patterned<tagMtReqJionConfInfo>(37);
    const u8 pack[5] = {9, 8, 7, 6, 5};
    const char setting[3] = {'x', 'y', 'z'};

    const TVCSEntryInfo ip_entry = MakeEntry(Text("10.0.0.1"), 1, 0x0180);
    const Bytes ip_code = {1, 6, 0x0A, 0, 0, 1, 0, 0, 0x01, 0x80};
    const TVCSEntryInfo pu_entry = MakeEntry(Cat({{192, 168, 1, 2}, Text("abc")}), 7, 0x1234);
    const Bytes pu_code = {7, 8, 192, 168, 1, 2, 'a', 'b', 'c', 0, 0x12, 0x34};
    const TVCSEntryInfo e164_entry = MakeEntry(Text("12345"), 2, 0x0203);
    const Bytes e164_code = Cat({{2, 5}, Text("12345"), {2, 3}});
    const TSwitchInfo sw0 = MakeSwitch(11, 0, 5), sw1 = MakeSwitch(11, 1, 6), esw = MakeSwitch(12, 2, 7);
    const std::vector<TSwitchInfo> online = {sw0, sw1};
    const std::vector<TVCSEntryInfo> entries = {ip_entry, pu_entry, e164_entry};
    const std::vector<TSwitchInfo> entry_switches = {esw};
    const tagChnInfo chn{13, 2};

    // Schedule bodies start terminal records with 1 and entry codes with 2. Call and drop bodies
    // are a group count, then for each group a length-prefixed name, a terminal count and the
    // terminals. TV-wall bodies are a record count, each record led by 1 for a switch, or by 2 for
    // an entry code followed by its switch. The join answers (40298 for a nonzero answer, 40299
    // for 0) and the user-setting query are timed yet set no wait state.
    RunRows(s, {
        // Roll call and schemas.
        {"roll call type 2", [](CMcuSession& x) { return x.StartRollCallReq(kConf, 2); }, 22286, 6, 120, {2}, &kConf},
        {"stop roll call", [](CMcuSession& x) { return x.StopRollCallReq(kConf); }, 22296, 6, 121, {}, &kConf},
        {"change roll call", [&](CMcuSession& x) { return x.ChangeRollCallReq(kConf, t1, t3); }, 22306, 6, 122,
         Cat({BytesOf(t1), BytesOf(t3)}), &kConf},
        {"schema of three", [&](CMcuSession& x) { return x.AddSchemaReq("x", aliases, &kConf); }, 40262, 6, 143,
         Cat({{1, 'x', 3}, BytesOf(aliases[0]), BytesOf(aliases[1]), BytesOf(aliases[2])}), &kConf},
        {"schema without a conference id", [&](CMcuSession& x) {
             std::vector<TMtVCSPlanAlias> none;
             // With no id, the header keeps the primed kOtherConf, and the empty schema still
             // sends its name and a count of 0.
             return x.AddSchemaReq("yz", none, nullptr);
         }, 40262, 6, 143, {2, 'y', 'z', 0}},
        {"delete schema", [](CMcuSession& x) { return x.DeleteSchemaReq("abcd", &kConf); }, 40265, 6, 144,
         Text("abcd"), &kConf},
        {"rename schema", [](CMcuSession& x) { return x.ModifySchemaNameReq("a", "bc", &kConf); }, 40268, 6, 145,
         {1, 'a', 2, 'b', 'c'}, &kConf},
        {"one conference's schemas on a console", [](CMcuSession& x) { return x.GetOneSchemaInfoReq(&kConf); },
         40273, 0, 0, BytesOf(kConf), &kConf},
        // Dispatching-console conference requests.
        {"dispatching mode", [](CMcuSession& x) { return x.VcsChangeModeReq(kConf, 4); }, 40125, 6, 129, {4}, &kConf},
        {"schedule a terminal", [&](CMcuSession& x) { return x.VcsSchedulingMtReq(kConf, t1, 3, 4); }, 40129, 6, 130,
         Cat({{1}, BytesOf(t1), {3, 4}}), &kConf},
        {"enter", [](CMcuSession& x) { return x.VcsEnterConfReq(kConf); }, 40112, 6, 131, {}, &kConf},
        {"quit", [](CMcuSession& x) { return x.VcsQuitConfReq(kConf); }, 40115, 0, 0, {}, &kConf},
        {"sound control", [](CMcuSession& x) { return x.VcsSoundControl(kConf, 1, 2, 3, 4); }, 40142, 6, 133,
         {1, 2, 3, 4}, &kConf},
        {"call two groups", [&](CMcuSession& x) { return x.VcsCallGroupReq(kConf, 2, groups); }, 40172, 6, 136,
         Cat({{2, 2, 'a', 'b', 2}, BytesOf(t1), BytesOf(t2), {1, 'c', 0}}), &kConf},
        {"drop two groups", [&](CMcuSession& x) { return x.VcsDropCallGroupMtReq(kConf, 2, groups); }, 40177, 6, 137,
         Cat({{2, 2, 'a', 'b', 2}, BytesOf(t1), BytesOf(t2), {1, 'c', 0}}), &kConf},
        {"chairman poll", [](CMcuSession& x) { return x.VcsStartChairPollReq(kConf, 9); }, 40192, 6, 138, {9},
         &kConf},
        {"stop chairman poll", [](CMcuSession& x) { return x.VcsStopChairPollReq(kConf); }, 40197, 6, 139, {},
         &kConf},
        {"add two terminals", [&](CMcuSession& x) { return x.VcsAddMtReq(kConf, add); }, 40182, 6, 140,
         Cat({{2}, BytesOf(add[0]), BytesOf(add[1])}), &kConf},
        {"delete a terminal", [&](CMcuSession& x) { return x.VcsDeleteMtReq(kConf, t3); }, 40187, 6, 141, BytesOf(t3),
         &kConf},
        {"user settings", [&](CMcuSession& x) { return x.VcsUserSettingReq(setting, 3); }, 40255, 6, 142,
         {'x', 'y', 'z'}},
        {"release answer", [&](CMcuSession& x) { return x.VcsReleaseMtAck(kConf, t1, "ok"); }, 40203, 0, 0,
         Cat({BytesOf(t1), Text("ok")}), &kConf},
        {"release refusal, empty text", [&](CMcuSession& x) { return x.VcsReleaseMtNack(kConf, t1, ""); }, 40204, 0,
         0, BytesOf(t1), &kConf},
        {"creation packet", [&](CMcuSession& x) { return x.VcsSendGrpInfoPktReq(kConf, pack, 5, 3, 2); }, 40106, 6,
         151, {9, 8, 7, 6, 5}, &kConf},
        {"speaker mode", [](CMcuSession& x) { return x.VcsChgSpeakerModeReq(kConf, 2); }, 22129, 6, 152, {2}, &kConf},
        {"dual status", [](CMcuSession& x) { return x.VcsChgDualStatusReq(kConf, 1); }, 40287, 6, 153, {1}, &kConf},
        {"dual stream send", [&](CMcuSession& x) { return x.VcsAssignMtSendDualStream(kConf, t2, 1); }, 22118, 0, 0,
         Cat({BytesOf(t2), {1}}), &kConf},
        {"monitor union", [&](CMcuSession& x) { return x.VcsStartMonitorUnionReq(kConf, dst); }, 40290, 0, 0,
         BytesOf(dst), &kConf},
        {"monitor union stop", [&](CMcuSession& x) { return x.VcsStopMonitorUnionReq(kConf, dst); }, 40294, 0, 0,
         BytesOf(dst), &kConf},
        {"join accepted", [&](CMcuSession& x) { return x.VcsReplyMtJoinConf(kConf, 5, join); }, 40298, 6, 0,
         BytesOf(join), &kConf},
        {"join refused", [&](CMcuSession& x) { return x.VcsReplyMtJoinConf(kConf, 0, join); }, 40299, 6, 0,
         BytesOf(join), &kConf},
        {"group lock", [](CMcuSession& x) { return x.VcsLockCallGroupCmd(kConf); }, 40301, 0, 0, {1}, &kConf},
        {"group unlock", [](CMcuSession& x) { return x.VcsUnLockCallGroupCmd(kConf); }, 40301, 0, 0, {0}, &kConf},
        {"user setting query", [](CMcuSession& x) { return x.GetVCSUserSettingReq(); }, 40252, 6, 0, {}},
        // TV wall and address-book entries.
        {"online records", [&](CMcuSession& x) { return x.VcsSetMtinTvWReq(kConf, online); }, 40259, 0, 0,
         Cat({{2, 1}, BytesOf(sw0), {1}, BytesOf(sw1)}), &kConf},
        {"TV wall by entry", [&](CMcuSession& x) { return x.VcsPutTwByEntryReq(kConf, ip_entry, esw); }, 40259, 0, 0,
         Cat({{1, 2}, ip_code, BytesOf(esw)}), &kConf},
        {"mixed records", [&](CMcuSession& x) { return x.VcsSetMtinTvWReq(kConf, online, entries, entry_switches); },
         40259, 0, 0, Cat({{3, 1}, BytesOf(sw0), {1}, BytesOf(sw1), {2}, ip_code, BytesOf(esw)}), &kConf},
        {"all empty", [&](CMcuSession& x) { return x.VcsSetMtinTvWReq(kConf, {}, {}, {}); }, 40259, 0, 0, {0},
         &kConf},
        {"TV wall mode", [](CMcuSession& x) { return x.VcsChgTwModeReq(kConf, 2); }, 40277, 6, 149, {2}, &kConf},
        {"TV wall mixing", [](CMcuSession& x) { return x.VcsTwAudioMixCmd(kConf, 1); }, 40282, 0, 0, {1}, &kConf},
        {"clear one channel", [&](CMcuSession& x) { return x.VcsTwClearOneChnlCmd(kConf, chn); }, 40280, 0, 0,
         {13, 2}, &kConf},
        {"clear all channels", [](CMcuSession& x) { return x.VcsTwClearAllCmd(kConf); }, 40281, 0, 0, {}, &kConf},
        {"schedule by address entry", [&](CMcuSession& x) { return x.VcsSchedMtByEntryReq(kConf, ip_entry, 1, 2); },
         40129, 6, 130, Cat({{2}, ip_code, {1, 2}}), &kConf},
        {"schedule by IP-plus-alias entry", [&](CMcuSession& x) { return x.VcsSchedMtByEntryReq(kConf, pu_entry, 1, 2); },
         40129, 6, 130, Cat({{2}, pu_code, {1, 2}}), &kConf},
        {"schedule by E.164 entry", [&](CMcuSession& x) { return x.VcsSchedMtByEntryReq(kConf, e164_entry, 1, 2); },
         40129, 6, 130, Cat({{2}, e164_code, {1, 2}}), &kConf},
        {"entry text that is no address", [&](CMcuSession& x) {
             // Text that is no address sends all-ones address bytes and a value of 0.
             return x.VcsSchedMtByEntryReq(kConf, MakeEntry(Text("room"), 1, 0), 1, 2);
         }, 40129, 6, 130, {2, 1, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 2}, &kConf},
        {"entry text filling its 81 bytes", [&](CMcuSession& x) {
             // An 81-byte text with no terminator goes out whole, with length 81.
             return x.VcsSchedMtByEntryReq(kConf, MakeEntry(Bytes(81, 'n'), 2, 0), 1, 2);
         }, 40129, 6, 130, Cat({{2, 2, 81}, Bytes(81, 'n'), {0, 0, 1, 2}}), &kConf},
    });

    // The creation packet's numbers ride in the header.
    mcu_.ClearPosts();
    ASSERT_EQ(s.VcsSendGrpInfoPktReq(kConf, pack, 5, 3, 2), 0);
    ASSERT_TRUE(WaitFor(40106));
    s.SetTimerState(0);
    McuPost packet = Last(40106);
    ASSERT_TRUE(packet.HasHeader());
    // The creation packet's last two arguments land in header bytes 34 and 35, the aux A and aux B
    // positions of the header layout.
    EXPECT_EQ(packet.content[34], 3);
    EXPECT_EQ(packet.content[35], 2);

    // Posted whatever is outstanding, replacing the wait state.
    s.SetTimerState(33);
    EXPECT_EQ(s.VcsChgDualStatusReq(kConf, 0), 0);
    EXPECT_EQ(s.GetTimerState(), 153);
    s.SetTimerState(0);
    // An empty call-group list sends nothing and waits for nothing.
    EXPECT_EQ(s.VcsCallGroupReq(kConf, 0, groups), 0);
    EXPECT_EQ(s.VcsCallGroupReq(kConf, 2, nullptr), 0);
    EXPECT_EQ(s.GetTimerState(), 0);
    // An empty TV-wall list: 1 and nothing sent.
    EXPECT_EQ(s.VcsSetMtinTvWReq(kConf, std::vector<TSwitchInfo>{}), 1);
    Sync(s);
    EXPECT_EQ(mcu_.CountPosts(40172), 0u);
    EXPECT_EQ(mcu_.CountPosts(40259), 0u);

    // No backup MCU: the notice fails with its line, whatever the switches.
    testsupport::ConsoleCapture console;
    EXPECT_EQ(s.VcsNotifSlaveMcuOprConf(kConf), 0);
    EXPECT_NE(console.text().find("PostMsgToSlaveMcu VCS_MCU_OPRCONF_REQ Failed!\n"), std::string::npos);
}

// Conferences in the session's table, in slots 0, 1, 2, ... as given.
void AddConf(CMcuSession& s, const CConfId& id, u8 lock_mode = 0) {
    // The lock mode goes in byte 1 of the conference mode; the backup test gives 2 to the
    // conferences it expects reasserted.
    auto conf = std::make_unique<CConf>();
    conf->m_tConfInfo.m_cConfId = id;
    conf->m_tConfInfo.m_tStatus.m_abyConfMode[1] = lock_mode;
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    s.m_cConfTable.SetAt(*conf);
}

// App 83 is the dispatching console. Its poll stop goes out while another request waits and leaves
// that wait alone. Its schema query is one timed request, and its lock query is checked but never
// sent.
TEST_F(AccountRequests, DispatchingConsoleSessionAsksForSchemasOnceAndStopsPollsAnyTime) {
    CMcuSession& s = LoggedIn(83);
    // A dispatching console stops a poll while another request is outstanding (before
    // any reply timer runs that could end the wait state meanwhile).
    mcu_.ClearPosts();
    s.SetTimerState(33);
    EXPECT_EQ(s.StopTwPollCmd(kConf, tagChnInfo{5, 1}), 0);
    // The command neither waits for the outstanding state nor replaces it.
    EXPECT_EQ(s.GetTimerState(), 33);
    s.SetTimerState(0);
    ASSERT_TRUE(WaitFor(22223));
    RunRows(s, {
        {"all schemas, one timed request", [](CMcuSession& x) { return x.GetAllSchemaReq(); }, 40273, 6, 146, {}},
        {"one conference's schemas, timed", [](CMcuSession& x) { return x.GetOneSchemaInfoReq(&kConf); }, 40273, 6,
         146, BytesOf(kConf), &kConf},
    });
    // The lock information is a console's question: checks first, then nothing sent.
    s.SetState(PELMO_STATE_IDLE);
    EXPECT_EQ(s.GetLockInfoReq(), PELMO_ERR_NOT_LOGGED_IN);
    s.SetState(PELMO_STATE_NORMAL);
    EXPECT_EQ(s.GetLockInfoReq(), 0);
    EXPECT_EQ(s.GetTimerState(), 0);
    Sync(s);
    // Sync shows the lock query was not merely late.
    EXPECT_EQ(mcu_.CountPosts(22046), 0u);
}

// For a console, GetAllSchemaReq walks the conference table in slot order, skipping the free slot.
// It sends each conference one untimed request with the id in header and body, and marks the
// conference as requested. It works while idle, is refused while a reply is awaited and steps no
// serial.
TEST_F(AccountRequests, ConsoleAsksEachConferenceForItsSchemasAndUpdatersStage) {
    CMcuSession& s = LoggedIn(75);
    const CConfId a = MakeConfId(0x21), b = MakeConfId(0x41), c = MakeConfId(0x61);
    AddConf(s, a);
    AddConf(s, b);
    AddConf(s, c);
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        // Removing b leaves slot 1 free between a and c.
        s.m_cConfTable -= b;  // slot 1 free
        ASSERT_EQ(s.m_cConfTable.m_abyInUse[1], 0);
    }
    // Not logged in but nothing outstanding: still posted, one untimed request each.
    s.SetState(PELMO_STATE_IDLE);
    mcu_.ClearPosts();
    const u16 serial = s.GetSerialNo();
    ASSERT_EQ(s.GetAllSchemaReq(), 0);
    s.SetState(PELMO_STATE_NORMAL);
    EXPECT_EQ(s.GetTimerState(), 0);
    EXPECT_EQ(s.GetSerialNo(), serial);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return mcu_.CountPosts(40273) == 2; }));
    std::vector<McuPost> posts;
    for (const McuPost& p : mcu_.Posts()) {
        if (p.HasHeader() && p.HeaderEvent() == 40273) posts.push_back(p);
    }
    ASSERT_EQ(posts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const CConfId& id = i == 0 ? a : c;
        EXPECT_EQ(posts[i].TimeOut(), 0);
        EXPECT_EQ(posts[i].Body(), BytesOf(id));
        EXPECT_EQ(0, memcmp(posts[i].ConfId().data(), id.m_abyConfId, 16));
    }
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        EXPECT_EQ(s.m_cConfTable[a]->m_dwSchemaRequested, 1u);
        EXPECT_EQ(s.m_cConfTable[c]->m_dwSchemaRequested, 1u);
        // The shared g_tNull record must stay unmarked by the walk.
        EXPECT_EQ(g_tNull.m_cConf.m_dwSchemaRequested, 0u);
    }
    s.SetTimerState(40);
    EXPECT_EQ(s.GetAllSchemaReq(), PELMO_ERR_WAITING);
    s.SetTimerState(0);

    // The apply-to-speak list: replaced, then emptied by a count of 0 (17 bytes staged).
    auto msg = std::make_unique<CServMsg>();
    msg->SetConfId(a);
    msg->SetInstance(static_cast<u8>(s.m_dwMcuSrcId));
    const TMt t1 = MakeMt(19200, 1), t2 = MakeMt(19200, 2);
    Bytes two = Cat({{2}, BytesOf(t1), BytesOf(t2)});
    msg->SetMsgBody(two.data(), static_cast<u32>(two.size()));
    tagMcsParam param;
    // The result is the staged length: the 16-byte id plus the 13-byte body, a count and two
    // 6-byte terminals.
    EXPECT_EQ(s.UpdateApplySpeakerList(*msg, param), 29u);
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        EXPECT_EQ(s.m_cConfTable[a]->GetVecApplySpeaker().size(), 2u);
    }
    const u8 none = 0;
    msg->SetMsgBody(&none, 1);
    // A count of 0 empties the list, and param now points at the staged buffer, marked as the
    // session's own request.
    EXPECT_EQ(s.UpdateApplySpeakerList(*msg, param), 17u);
    EXPECT_EQ(param.m_dwBodyLen, 17u);
    EXPECT_EQ(param.m_pbyMsgBody, g_abyBufToUi);
    EXPECT_EQ(param.m_bOwnRequest, 1);
    EXPECT_EQ(Bytes(g_abyBufToUi, g_abyBufToUi + 17), Cat({BytesOf(a), {0}}));
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        EXPECT_TRUE(s.m_cConfTable[a]->GetVecApplySpeaker().empty());
    }
    // A count beyond the body takes the whole terminals only; an unknown conference
    // changes nothing but is still staged.
    Bytes short_list = Cat({{5}, BytesOf(t1), {1, 2}});
    msg->SetConfId(b);
    msg->SetMsgBody(short_list.data(), static_cast<u32>(short_list.size()));
    // The staged length still covers the whole 9-byte body, even though only one terminal was
    // taken.
    EXPECT_EQ(s.UpdateApplySpeakerList(*msg, param), 16u + short_list.size());
    EXPECT_TRUE(g_tNull.m_cConf.m_vecApplySpeaker.empty());

    // A schema renamed; an old name no schema has changes nothing.
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        tagVcsSchema schema;
        strcpy(schema.m_achName, "old");
        s.m_cConfTable[a]->AddSchema(schema);
    }
    msg->SetConfId(a);
    // The old and new names are each length-prefixed, and the reply is staged as the id plus the
    // body, 16 + 8 bytes.
    Bytes rename = Cat({{3}, Text("old"), {3}, Text("new")});
    msg->SetMsgBody(rename.data(), static_cast<u32>(rename.size()));
    EXPECT_EQ(s.VcsUpdateSchemaName(*msg, param), 0);
    EXPECT_EQ(param.m_dwBodyLen, 16u + rename.size());
    Bytes nomatch = Cat({{3}, Text("xyz"), {1}, Text("q")});
    msg->SetMsgBody(nomatch.data(), static_cast<u32>(nomatch.size()));
    EXPECT_EQ(s.VcsUpdateSchemaName(*msg, param), 0);
    // A length of 9 with one byte behind it renames nothing and still answers 0.
    Bytes truncated = {9, 'a'};
    msg->SetMsgBody(truncated.data(), 2);
    EXPECT_EQ(s.VcsUpdateSchemaName(*msg, param), 0);
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        ASSERT_EQ(s.m_cConfTable[a]->GetSchemaNum(), 1u);
        EXPECT_STREQ(s.m_cConfTable[a]->GetSchema(0)->m_achName, "new");
    }
}

// -------------------------------------------------------- TV-wall and VMP polling ----

TTvWallPollParam PollParam(u8 eqp, u8 seed) {
    // A patterned record with 2 terminals on the given equipment.
    auto t = Patterned<TTvWallPollParam>(seed);
    t.m_byMtNum = 2;
    t.m_tTvWall.SetEqpId(eqp);
    return t;
}

TEST_F(AccountRequests, TvWallAndVmpPollCommandsAndTheVmpQueue) {
    CMcuSession& s = LoggedIn(75);
    const auto hdu = PollParam(113, 41), tw = PollParam(5, 42), hdu_change = PollParam(150, 43);
    // Channel equipment ids 113 and 192 count as HDU and get the HDU events, while 112 and 193 get
    // the TV-wall ones. A TV-wall change goes out as a new start (22222). The VMP poll parameter
    // query is untimed, yet it sets wait state 92.
    RunRows(s, {
        {"channel 112 is a TV wall", [](CMcuSession& x) { return x.GetOneChnPollParamCmd(kConf, {112, 1}); }, 22226,
         0, 0, {112, 1}, &kConf},
        {"channel 113 is an HDU", [](CMcuSession& x) { return x.GetOneChnPollParamCmd(kConf, {113, 2}); }, 22955, 0,
         0, {113, 2}, &kConf},
        {"channel 192 is an HDU", [](CMcuSession& x) { return x.GetOneChnPollParamCmd(kConf, {192, 3}); }, 22955, 0,
         0, {192, 3}, &kConf},
        {"channel 193 is a TV wall", [](CMcuSession& x) { return x.GetOneChnPollParamCmd(kConf, {193, 4}); }, 22226,
         0, 0, {193, 4}, &kConf},
        {"HDU poll start", [&](CMcuSession& x) { return x.BeginTwPollCmd(kConf, hdu); }, 22951, 0, 0, BytesOf(hdu),
         &kConf},
        {"TV-wall poll start", [&](CMcuSession& x) { return x.BeginTwPollCmd(kConf, tw); }, 22222, 0, 0, BytesOf(tw),
         &kConf},
        {"TV-wall change starts anew", [&](CMcuSession& x) { return x.ChangeTwPollCmd(kConf, tw); }, 22222, 0, 0,
         BytesOf(tw), &kConf},
        {"HDU change", [&](CMcuSession& x) { return x.ChangeTwPollCmd(kConf, hdu_change); }, 22999, 0, 0,
         BytesOf(hdu_change), &kConf},
        {"HDU pause", [](CMcuSession& x) { return x.PauseTwPollCmd(kConf, {120, 1}); }, 22953, 0, 0, {120, 1}, &kConf},
        {"TV-wall pause", [](CMcuSession& x) { return x.PauseTwPollCmd(kConf, {7, 1}); }, 22224, 0, 0, {7, 1}, &kConf},
        {"HDU resume", [](CMcuSession& x) { return x.ResumeTwPollCmd(kConf, {120, 1}); }, 22954, 0, 0, {120, 1},
         &kConf},
        {"TV-wall resume", [](CMcuSession& x) { return x.ResumeTwPollCmd(kConf, {7, 1}); }, 22225, 0, 0, {7, 1},
         &kConf},
        {"HDU stop", [](CMcuSession& x) { return x.StopTwPollCmd(kConf, {120, 1}); }, 22952, 0, 0, {120, 1}, &kConf},
        {"TV-wall stop", [](CMcuSession& x) { return x.StopTwPollCmd(kConf, {7, 1}); }, 22223, 0, 0, {7, 1}, &kConf},
        {"VMP poll pause", [](CMcuSession& x) { return x.PauseVmpPollCmd(kConf); }, 22603, 0, 0, {}, &kConf},
        {"VMP poll resume", [](CMcuSession& x) { return x.ResumeVmpPollCmd(kConf); }, 22604, 0, 0, {}, &kConf},
        {"VMP poll stop", [](CMcuSession& x) { return x.StopVmpPollCmd(kConf); }, 22602, 0, 0, {}, &kConf},
        {"VMP poll parameters, no timer", [](CMcuSession& x) { return x.GetVmpPollParamReq(kConf); }, 22605, 0, 92, {},
         &kConf},
    });
    // Wait state 92 holds every checked builder off until its reply.
    s.SetTimerState(92);
    EXPECT_EQ(s.PauseVmpPollCmd(kConf), PELMO_ERR_WAITING);
    EXPECT_EQ(s.StopTwPollCmd(kConf, {7, 1}), PELMO_ERR_WAITING);  // a console checks
    s.SetTimerState(0);

    // The queue: one entry per conference, the later push wins, a pop discards.
    const CConfId a = MakeConfId(0x21), b = MakeConfId(0x41);
    const auto first = Patterned<TVmpPollParam>(51), second = Patterned<TVmpPollParam>(52);
    // The second push for a replaces the first, so the queue holds one entry per conference.
    s.PushVmpPollParam(a, first);
    s.PushVmpPollParam(a, second);
    s.PushVmpPollParam(b, first);
    EXPECT_EQ(s.m_lstVmpPollParam.size(), 2u);
    // A pop with no output buffer discards: it returns 1 when an entry went and 0 when none was
    // there.
    EXPECT_EQ(s.PopVmpPollParam(b, nullptr), 1);
    EXPECT_EQ(s.PopVmpPollParam(b, nullptr), 0);
    ASSERT_EQ(s.m_lstVmpPollParam.size(), 1u);
    s.SetTimerState(33);
    EXPECT_EQ(s.BeginVmpPollCmd(a), PELMO_ERR_WAITING);  // the entry stays
    EXPECT_EQ(s.m_lstVmpPollParam.size(), 1u);
    RunRows(s, {{"VMP poll start with the queued parameters", [&](CMcuSession& x) { return x.BeginVmpPollCmd(a); },
                 22601, 0, 0, BytesOf(second), &a}});
    // The accepted start took the queued entry with it.
    EXPECT_TRUE(s.m_lstVmpPollParam.empty());
    mcu_.ClearPosts();
    EXPECT_EQ(s.BeginVmpPollCmd(a), 0);  // nothing queued: nothing sent
    Sync(s);
    EXPECT_EQ(mcu_.CountPosts(22601), 0u);

    // The reported TV-wall polls are kept by equipment and channel.
    auto polling = PollParam(113, 44);
    polling.m_byChnIdx = 3;
    polling.m_byPollState = 1;
    // Stored by equipment and channel; the state is read back under the data lock.
    s.SetTwPollParam(polling);
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    EXPECT_EQ(s.m_cTwPollParam.GetChnPollState(113, 3), 1);
}

// ------------------------------------------------------- refusals and failures ----

// Builders refused for what their one-byte counts or the body limit cannot carry.
struct Refusal {
    const char* what;
    std::function<u16(CMcuSession&)> call;
    bool checked = true;  // the state and wait checks come first
};

// A body holds 28624 bytes, so 28625 user-setting bytes fail. A configuration of 28621 fails with
// its 4-byte length (28625 in all), while 28620 fits exactly. A package of 28479 fails as 1 + 145
// + 28479 = 28625. One-byte counts and name lengths stop at 255, and 22 HDU schemes of 1329 bytes
// exceed the body.
TEST_F(AccountRequests, NothingIsCutBuildersRefuseWhatTheWireCannotCarry) {
    CMcuSession& s = LoggedIn(75, 6);
    const std::string long_name(256, 'n');
    std::vector<std::string> many_names(256, "f");
    std::vector<std::string> one_long = {long_name};
    std::vector<TAddMtInfo> mts(208);
    std::vector<TMtVCSPlanAlias> aliases(256);
    std::vector<TSwitchInfo> online(256), online200(200);
    std::vector<TVCSEntryInfo> entries(56);
    std::vector<TSwitchInfo> entry_switches(56);
    tagCallGroupInfo group;
    memset(group.m_achGroupName, 0, 32);
    group.m_vecMt.resize(256);
    std::vector<char> big(28625, 'b');
    TDscUpdateReqHead head{};
    head.m_dwDataLen.Set(28479);
    std::vector<TEqpRecCfgInfo> recs(256);
    std::vector<THduStyleCfgInfo> schemes(22);
    const u8 pack[1] = {1};

    const Refusal refusals[] = {
        {"208 terminals", [&](CMcuSession& x) { return x.VcsAddMtReq(kConf, mts); }},
        {"schema name of 256", [&](CMcuSession& x) {
             std::vector<TMtVCSPlanAlias> none;
             return x.AddSchemaReq(long_name.c_str(), none, &kConf);
         }},
        {"schema of 256 terminals", [&](CMcuSession& x) { return x.AddSchemaReq("a", aliases, &kConf); }},
        {"schema delete name of 256", [&](CMcuSession& x) { return x.DeleteSchemaReq(long_name.c_str(), &kConf); }},
        {"schema old name of 256", [&](CMcuSession& x) { return x.ModifySchemaNameReq(long_name.c_str(), "a", &kConf); }},
        {"schema new name of 256", [&](CMcuSession& x) { return x.ModifySchemaNameReq("a", long_name.c_str(), &kConf); }},
        {"256 upload names", [&](CMcuSession& x) { return x.UploadFileReq(1, many_names); }},
        {"upload name of 256", [&](CMcuSession& x) { return x.UploadFileReq(1, one_long); }},
        {"256 board files", [&](CMcuSession& x) { return x.UpdateBrdFileCmd(1, many_names); }},
        {"board file of 256", [&](CMcuSession& x) { return x.UpdateBrdFileCmd(1, one_long); }},
        {"256 online records", [&](CMcuSession& x) { return x.VcsSetMtinTvWReq(kConf, online); }, false},
        {"256 records in all", [&](CMcuSession& x) {
             return x.VcsSetMtinTvWReq(kConf, online200, entries, entry_switches);
         }, false},
        {"group of 256", [&](CMcuSession& x) { return x.VcsCallGroupReq(kConf, 1, &group); }},
        {"drop group of 256", [&](CMcuSession& x) { return x.VcsDropCallGroupMtReq(kConf, 1, &group); }},
        {"user settings over the limit", [&](CMcuSession& x) { return x.VcsUserSettingReq(big.data(), 28625); }},
        {"creation packet over the limit", [&](CMcuSession& x) {
             return x.VcsSendGrpInfoPktReq(kConf, reinterpret_cast<const u8*>(big.data()), 28625, 1, 1);
         }},
        {"creation packet missing", [&](CMcuSession& x) { return x.VcsSendGrpInfoPktReq(kConf, nullptr, 1, 1, 1); }},
        {"negative packet length", [&](CMcuSession& x) { return x.VcsSendGrpInfoPktReq(kConf, pack, -1, 1, 1); }},
        {"256 recorders", [&](CMcuSession& x) {
             return x.ModifyMcuBrdCfgReq(nullptr, 0, recs.data(), 256, nullptr, 0, nullptr, 0, nullptr, nullptr, 6);
         }},
        {"22 HDU schemes", [&](CMcuSession& x) { return x.ChangeHDUSchemeInfoReq(schemes.data(), 22); }},
        {"configuration of 28621", [&](CMcuSession& x) { return x.UploadMcuCfg(big.data(), 28621); }},
        {"package of 28479", [&](CMcuSession& x) { return x.UploadFilePackageReq(1, head, big.data()); }},
        {"no schema id", [&](CMcuSession& x) { return x.GetOneSchemaInfoReq(nullptr); }},
    };
    mcu_.ClearPosts();
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(s), PELMO_ERR_BAD_ARG);
        EXPECT_EQ(s.GetTimerState(), 0);
        // The checks come first.
        s.SetTimerState(33);
        // The two TV-wall rows reject their arguments even while a reply is awaited; the others
        // report the wait first.
        EXPECT_EQ(r.call(s), r.checked ? PELMO_ERR_WAITING : PELMO_ERR_BAD_ARG);
        s.SetTimerState(0);
    }
    s.SetState(PELMO_STATE_IDLE);
    // The login check also comes before the argument check.
    EXPECT_EQ(refusals[0].call(s), PELMO_ERR_NOT_LOGGED_IN);
    s.SetState(PELMO_STATE_NORMAL);
    Sync(s);
    for (const McuPost& p : mcu_.Posts()) {
        // Only the Sync command may have arrived, so no refused builder sent anything.
        EXPECT_TRUE(!p.HasHeader() || p.HeaderEvent() == 22726) << p.HeaderEvent();
    }

    // At the limits they are sent.
    std::vector<TAddMtInfo> most(207, Patterned<TAddMtInfo>(61));
    Bytes most_body = {207};
    for (const TAddMtInfo& t : most) most_body = Cat({most_body, BytesOf(t)});
    // 0x6FCC is 28620, the length field in front of a configuration that fills the body exactly.
    Bytes cfg_body = Cat({{0, 0, 0x6F, 0xCC}, Bytes(28620, 'b')});
    RunRows(s, {
        {"207 terminals", [&](CMcuSession& x) { return x.VcsAddMtReq(kConf, most); }, 40182, 6, 140, most_body,
         &kConf},
        {"configuration of 28620", [&](CMcuSession& x) { return x.UploadMcuCfg(big.data(), 28620); }, 22779, 6, 111,
         cfg_body},
    });
}

// A refused post: 12013 and the wait state back to 0, for every result rule.
struct Refused {
    const char* what;
    std::function<u16(CMcuSession&)> call;
    bool timed;  // the timer self-post fails first
};

// Each builder is made to fail its post; timed ones need two failures, since the timer self-post
// comes first. Every one must return the post error and end with no wait state.
TEST_F(AccountRequests, ARefusedPostIsNeverSuccess) {
    CMcuSession& s = LoggedIn(75);
    const CConfId a = MakeConfId(0x21);
    const Refused rows[] = {
        {"cpu usage command", [](CMcuSession& x) { return x.GetMcuCpuUsageCmd(); }, false},
        {"status command", [](CMcuSession& x) { return x.GetMcuStatusCmd(); }, false},
        {"board configuration", [](CMcuSession& x) { return x.GetBrdCfgReq(nullptr); }, false},
        {"debug mode", [](CMcuSession& x) { return x.GetDebugModeReq(); }, false},
        {"time command", [](CMcuSession& x) { return x.GetMcuTimeReqCmd(); }, false},
        {"capture status", [](CMcuSession& x) { return x.GetNetCapStatusReq(); }, false},
        {"start capture", [](CMcuSession& x) { return x.StartCapReq(); }, true},
        {"stop capture", [](CMcuSession& x) { return x.StopCapReq(); }, true},
        {"log flush", [](CMcuSession& x) { return x.FlushLogFileCmd(kConf); }, false},
        {"group lock", [](CMcuSession& x) { return x.VcsLockCallGroupCmd(kConf); }, false},
        {"group unlock", [](CMcuSession& x) { return x.VcsUnLockCallGroupCmd(kConf); }, false},
        {"user setting query", [](CMcuSession& x) { return x.GetVCSUserSettingReq(); }, true},
        {"DCS status", [](CMcuSession& x) { return x.DcsStatusReq(TMt()); }, true},
        {"configuration upload", [](CMcuSession& x) { return x.UploadMcuCfg(nullptr, 0); }, true},
        {"reboot", [](CMcuSession& x) { return x.RebootMcuCmd(1); }, false},
        {"dual status", [](CMcuSession& x) { return x.VcsChgDualStatusReq(kConf, 1); }, true},
        {"join answer", [](CMcuSession& x) { return x.VcsReplyMtJoinConf(kConf, 1, tagMtReqJionConfInfo{}); }, true},
        {"VMP poll parameters", [](CMcuSession& x) { return x.GetVmpPollParamReq(kConf); }, false},
        {"TV-wall clear", [](CMcuSession& x) { return x.VcsTwClearAllCmd(kConf); }, false},
        {"queued VMP poll", [&](CMcuSession& x) { return x.BeginVmpPollCmd(a); }, false},
        {"user group", [](CMcuSession& x) { return x.DelUserGroupReq(1); }, true},
    };
    // Set so the check below shows a refused capture request leaves the stored value alone. The
    // VMP poll entry queued next serves the queued-poll row.
    s.m_dwNetCapParam = 1;
    s.PushVmpPollParam(a, TVmpPollParam());
    for (const Refused& r : rows) {
        SCOPED_TRACE(r.what);
        HuxFailNextPosts(r.timed ? 2 : 1);
        EXPECT_EQ(r.call(s), PELMO_ERR_POST);
        // Clears any failure a row did not use up.
        HuxFailNextPosts(0);
        EXPECT_EQ(s.GetTimerState(), 0);
    }
    // The capture command stays what the last accepted request made it.
    EXPECT_EQ(s.m_dwNetCapParam, 1u);
    // A refused queued poll has still consumed its entry.
    EXPECT_TRUE(s.m_lstVmpPollParam.empty());
}

// ----------------------------------------------------------- backup MCU ----

TEST_F(AccountRequests, LockedConferencesAreReassertedToBothMcusAfterABackupLogin) {
    TestMcu backup;
    ASSERT_TRUE(mcu_.StartOnFreeAddress());
    ASSERT_TRUE(backup.StartOnFreeAddress());
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[0];
    int index = 0;
    ASSERT_EQ(s.Create(0x1234, index, 75), 0);
    s.m_dwBakMcuIp = ntohl(backup.address_net());
    u32 reserved = 0;
    ASSERT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "admin", reserved), 0);
    ASSERT_TRUE(WaitReport(kLoginOk));
    ASSERT_TRUE(WaitReport(kSlaveLoginOk));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !s.m_bBakThreadRunning.load(); }));

    const CConfId a = MakeConfId(0x21), b = MakeConfId(0x41), c = MakeConfId(0x61);
    // Lock modes 2, 1 and 2: only a and c, the conferences with mode 2, are reasserted, each to
    // both MCUs, untimed with body 2.
    AddConf(s, a, 2);
    AddConf(s, b, 1);
    AddConf(s, c, 2);
    mcu_.ClearPosts();
    backup.ClearPosts();
    testsupport::ConsoleCapture console;
    logcapture::Take();
    s.RefreshLockConfStatus();
    for (TestMcu* m : {&mcu_, &backup}) {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return m->CountPosts(22041) == 2; }));
        std::vector<McuPost> posts;
        for (const McuPost& p : m->Posts()) {
            if (p.HasHeader() && p.HeaderEvent() == 22041) posts.push_back(p);
        }
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(0, memcmp(posts[0].ConfId().data(), a.m_abyConfId, 16));
        EXPECT_EQ(0, memcmp(posts[1].ConfId().data(), c.m_abyConfId, 16));
        for (const McuPost& p : posts) {
            EXPECT_EQ(p.Body(), Bytes{2});
            EXPECT_EQ(p.TimeOut(), 0);
        }
    }
    EXPECT_NE(console.text().find("[CMcuSession::RefreshLockConfStatus]PostMsgToMcu MCS_MCU_CHANGECONFLOCKMODE_REQ!\n"
                                  "ConfID = "),
              std::string::npos);
    // Conference a's sixteen id bytes, 0x21 to 0x30, in hexadecimal.
    EXPECT_NE(logcapture::TakeText().find("2122232425262728292a2b2c2d2e2f30\n"), std::string::npos);

    // A refused post is told on the console and the walk goes on.
    console.clear();
    HuxFailNextPosts(1);
    s.RefreshLockConfStatus();
    EXPECT_NE(console.text().find("Post Msg(MCS_MCU_CHANGECONFLOCKMODE_REQ) to MCU failed!\n"), std::string::npos);
    // With one post refused the walk continues, so the main MCU's count still rises from 2 to 3.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return mcu_.CountPosts(22041) == 3; }));

    // The operating notice reaches the backup only, with the conference id.
    mcu_.ClearPosts();
    backup.ClearPosts();
    // Conference b is not locked, yet the notice goes out for it. Only the backup receives it,
    // untimed and without a body.
    ASSERT_EQ(s.VcsNotifSlaveMcuOprConf(b), 0);
    ASSERT_TRUE(backup.WaitForPost([](const McuPost& p) { return p.HasHeader() && p.HeaderEvent() == 40112; }));
    for (const McuPost& p : backup.Posts()) {
        if (p.HasHeader() && p.HeaderEvent() == 40112) {
            EXPECT_EQ(0, memcmp(p.ConfId().data(), b.m_abyConfId, 16));
            EXPECT_EQ(p.TimeOut(), 0);
            EXPECT_EQ(p.BodyLength(), 0);
        }
    }
    Sync(s);
    EXPECT_EQ(mcu_.CountPosts(40112), 0u);
}

}  // namespace
