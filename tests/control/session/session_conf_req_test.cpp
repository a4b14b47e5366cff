// The conference and terminal request builders on a session logged in to the scripted
// test MCU over real TCP: one table of rows per family (event, header, body bytes as the
// MCU receives them, wait state, reply timer), the refusals, the builders that post in
// any state, their side effects and two threads sharing one session.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/model/nms_print.h"
#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "tests/control/model/conf_test_util.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/test_mcu.h"
#include "tests/support/test_support.h"
#include "tests/support/session_login_road.h"

namespace {

using conftest::Id;
using testsupport::McuConfId;
using testsupport::McuPost;
using testsupport::McuReply;
using testsupport::TestMcu;
using Bytes = std::vector<u8>;

constexpr u32 kLoginOk = 1153;
// Event id bound to TestStartMonitorAck below; the swap test's fixture answers each start-monitor
// post with a reply of this event so that handler runs.
constexpr u16 kStartMonitorAck = 22163;

// ---------------------------------------------------------------- login road ----

std::mutex g_lock;
std::condition_variable g_cv;
// Every event the session reported through OnReport, in arrival order; SetUp clears it, so counts
// cover only the running test.
std::vector<u32> g_reports;

// Registered in SetUp as the session's report callback; it can run on a session thread, so the
// push is done under g_lock and waiters on g_cv are woken; the other arguments are ignored and it
// always returns 0.
u32 OnReport(u32, u32 event, uintptr_t, u32) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_reports.push_back(event);
    g_cv.notify_all();
    return 0;
}

// Counts how often one event was reported, under the same lock as OnReport; with reports {5, 7,
// 5}, CountReports(5) is 2. The dispatching-console swap test polls it for the reply time-out.
size_t CountReports(u32 event) {
    std::lock_guard<std::mutex> guard(g_lock);
    size_t n = 0;
    for (u32 e : g_reports) n += e == event;
    return n;
}

// Until the login handlers exist, the acknowledgement alone logs the session in.
void TestConnectAck(CMcuSession* s, CMsgHandler* ins, const CMessage* m) {
    // Delegates to the shared login helper so ConnectMcuReq in LoggedIn reaches
    // PELMO_STATE_NORMAL.
    testsupport::PlayLoginAck(s, ins, m, false);
}

// The start-monitor acknowledgement as its handler continues a swap: record 1's terminal
// goes to its target channel.
void TestStartMonitorAck(CMcuSession* s, CMsgHandler* ins, tagMcsParam& p, CServMsg& msg) {
    // An acknowledgement whose serial is not the session's current one is dropped before the
    // timer, the wait state or the swap record is touched.
    if (!s->IsSerialNoTrue(&msg)) return;
    // The answer ends the outstanding request: the reply timer is killed and the wait state
    // cleared, so no time-out is reported for it later.
    ins->PelmoKillTimer(TIMER_WAIT_REPLY);
    s->SetTimerState(0);
    TMonMoveRec rec;
    {
        // Record 0 is copied and zeroed in one locked step, so the continuation runs at most once
        // per recorded swap; the swap test checks the record reads as 26 zero bytes afterwards.
        std::lock_guard<std::recursive_mutex> data(s->m_tDataLock);
        memcpy(&rec, s->m_atMonitorSwap[0], sizeof rec);
        memset(s->m_atMonitorSwap[0], 0, sizeof rec);
    }
    // Continues only for an acknowledgement on channel 0 with a recorded target channel other than
    // 0 and a non-null terminal; in the swap test record 0 holds kMt for channel 3, so the second
    // start goes to channel 3.
    if (msg.GetChannel() == 0 && rec.byChnIdx != 0 && !rec.tMt.IsNull()) {
        s->StartMonitorReq(rec.byChnIdx, rec.cConfId, rec.tMt, rec.byMode);
    }
    // The UI hears of the acknowledgement whether or not the swap was continued.
    s->NotifUI(msg.GetEventId(), p);
}

// Runs once during static initialisation, before any test; SetUp asserts it so every session sees
// both handlers bound.
const bool g_bound = [] {
    BindConnectHandler(22003, TestConnectAck);
    BindServHandler(kStartMonitorAck, TestStartMonitorAck);
    return true;
}();

// ---------------------------------------------------------------- byte helpers ----

void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
template <typename T>
void Append(Bytes& out, const T& t) {
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    memcpy(out.data() + at, &t, sizeof(T));
}
// Records and byte lists, in order.
template <typename... A>
Bytes Cat(const A&... a) {
    // The fold appends each argument left to right; Cat(kMt, Bytes{2}) gives kMt's six bytes
    // followed by 0x02.
    Bytes out;
    (Append(out, a), ...);
    return out;
}
// Zeros pads fixed-size fields; Text copies characters without a terminator, so Text("abc") is 3
// bytes and terminators are added with Zeros.
Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Every byte of the id is set to fill, so kConf and kSticky differ in all 16 bytes and a header
// holding either is unmistakable.
CConfId ConfIdOf(u8 fill) {
    CConfId c;
    memset(c.m_abyConfId, fill, sizeof c.m_abyConfId);
    return c;
}
// The first 16 bytes of the id in the form McuPost::ConfId returns, so header ids compare
// directly.
McuConfId Mcu(const CConfId& c) {
    McuConfId m;
    memcpy(m.data(), c.m_abyConfId, 16);
    return m;
}

const CConfId kConf = ConfIdOf(0x42);
// RunRows writes kSticky into the running header before each row, so a post carrying it shows the
// builder left the header's id alone.
const CConfId kSticky = ConfIdOf(0x77);  // what the running header holds before each row
const TMt kMt = Id(LOCAL_MCUIDX, 5);     // 43 B0 00 05 00 00
const TMt kMt2 = Id(LOCAL_MCUIDX, 9);
// The recorder terminal used by the recording, playback and file rows.
const TMt kRecorder = Id(LOCAL_MCUIDX, 17, TYPE_MCUPERI, 11);

// Every byte of the record is set to by, so each field has a known pattern; the void* cast lets
// memset take records with constructors.
template <typename T>
T FilledRecord(u8 by) {
    T t;
    memset(static_cast<void*>(&t), by, sizeof t);
    return t;
}

// Local posts made through hux; RunRows takes the difference across one call, and a timed request
// arms its reply timer with exactly one such post.
u64 LocalPosts() {
    THuxMsgStat st{};
    HuxGetMsgStat(&st);
    return st.m_qwLocalPosts;
}

// ---------------------------------------------------------------- rows ----

enum class Id16 { kConf, kSticky, kZero };

// One expected request: the builder call, the event and body the MCU must receive, the wait state
// and header time-out afterwards, and which conference id, channel byte and equipment byte the
// header must carry.
struct Row {
    const char* what;
    std::function<u16(CMcuSession&)> call;
    u16 event;
    Bytes body;
    int wait;        // wait state afterwards
    u16 timeout;     // header time-out; non-zero arms the reply timer and steps the serial
    // Which id the header must hold when id is null: kConf for the id the row passed, kSticky when
    // the builder leaves the running header's id, kZero for an all-zero id.
    Id16 conf = Id16::kConf;
    int channel = -1;  // header byte 8
    int eqp = -1;      // header byte 36
    const CConfId* id = nullptr;  // overrides conf
};

class ConfRequests : public ::testing::Test {
protected:
    // Reports are cleared before McsInit so counts start at zero; the callback is registered only
    // after init succeeds.
    void SetUp() override {
        ASSERT_TRUE(g_bound);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_reports.clear();
        }
        ASSERT_EQ(McsInit(0, 0), 0);
        SetPelmodllCallBack(OnReport);
    }
    // Unregisters the callback and shuts down, then turns the message and body print switches off
    // that tests set, so the next test starts with printing off.
    void TearDown() override {
        SetPelmodllCallBack(nullptr);
        McsQuit();
        CMcuSession::SetAllMsgPrint(false);
        CMcuSession::s_bPrtMcsMsgBody.store(0);
    }

    // Slot 0 logged in to the test MCU as a console (75) or dispatching console (83).
    CMcuSession& LoggedIn(u16 app = 75) {
        // The test MCU is started on a free address with the requested application id before the
        // session connects to it.
        TestMcu::Options opt;
        opt.app_id = app;
        EXPECT_TRUE(mcu_.StartOnFreeAddress(opt));
        // Slot 0 of the global session array; every test works on this one session.
        CMcuSession& s = g_ptCtrlData->m_acMcuSession[0];
        int index = 0;
        EXPECT_EQ(s.Create(0x1234, index, app), 0);
        u32 reserved = 0;
        EXPECT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "admin", reserved), 0);
        // Login finishes on the session's own thread after the acknowledgement arrives, so the
        // state is polled until it reads normal.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return s.GetState() == PELMO_STATE_NORMAL; }));
        return s;
    }

    // The last post of an event, waited for.
    bool LastPost(u16 event, McuPost* out) {
        if (!mcu_.WaitForPost([&](const McuPost& p) { return p.HeaderEvent() == event; })) return false;
        for (const McuPost& p : mcu_.Posts()) {
            if (p.HeaderEvent() == event) *out = p;
        }
        return true;
    }

    // For each row: clear the MCU's posts, reset the wait state, plant a known header, remember
    // serial and local post count, call the builder, then check timer, wait state, serial,
    // time-out, conference id, header bytes 8 and 36 and the body.
    void RunRows(CMcuSession& s, const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            mcu_.ClearPosts();
            // Clearing the wait state keeps a checked builder from being refused with
            // PELMO_ERR_WAITING because of the previous row's wait.
            s.SetTimerState(0);
            // The running header keeps what earlier requests gave: a known conference id,
            // and no channel or equipment byte.
            s.m_tHeadInfo.m_cConfId = kSticky;
            // Sets the conference-id bit and clears the channel and equipment bits, so a non-zero
            // byte 8 or 36 in a post proves the builder set it.
            s.m_tHeadInfo.m_wMask = static_cast<u16>((s.m_tHeadInfo.m_wMask | HEADINFO_CONFID) &
                                                     ~(HEADINFO_CHANNEL | HEADINFO_EQP));
            const u16 serial = s.GetSerialNo();
            const u64 timers = LocalPosts();
            ASSERT_EQ(r.call(s), 0);
            // A timed row (time-out non-zero) must make exactly one local post, its reply timer;
            // an untimed row makes none.
            EXPECT_EQ(LocalPosts() - timers, r.timeout != 0 ? 1u : 0u) << "reply timer";
            EXPECT_EQ(s.GetTimerState(), r.wait);
            McuPost p;
            ASSERT_TRUE(LastPost(r.event, &p));
            // The serial steps only for timed requests: from 40, a row with time-out 6 posts
            // serial 41, one with time-out 0 posts 40.
            EXPECT_EQ(p.Serial(), static_cast<u16>(serial + (r.timeout != 0 ? 1 : 0)));
            EXPECT_EQ(p.TimeOut(), r.timeout);
            // Picks the expected header id from the row's conf choice; r.id, when set, overrides
            // it on the next check.
            const McuConfId want = r.conf == Id16::kConf ? Mcu(kConf) : r.conf == Id16::kSticky ? Mcu(kSticky)
                                                                                                 : McuConfId{};
            EXPECT_EQ(p.ConfId(), r.id != nullptr ? Mcu(*r.id) : want);
            EXPECT_EQ(p.content[8], r.channel < 0 ? 0 : r.channel);
            EXPECT_EQ(p.content[36], r.eqp < 0 ? 0 : r.eqp);
            EXPECT_EQ(p.BodyLength(), r.body.size());
            EXPECT_EQ(p.Body(), r.body);
        }
        // Leaves the session free for whatever the test does after its rows.
        s.SetTimerState(0);
    }

    TestMcu mcu_;
};

// ------------------------------------------------------ conference management ----

TEST_F(ConfRequests, ConferenceManagementRows) {
    // The creating rows expect the login group 3 here in the posted record, while modify rows
    // expect the caller's group 7 unchanged.
    CMcuSession& s = LoggedIn();
    s.m_byLoginUsrGrpId = 3;
    auto info = std::make_unique<TConfInfo>();
    info->m_cConfId = kConf;
    info->m_byUsrGrpId = 7;
    info->m_tStatus.m_abyConfMode[0] = 0x11;  // take mode 1
    // Mode byte 0x12 rather than 0x11 is what routes the template rows to their own events (22074,
    // 22078, 22082).
    auto tmpl = std::make_unique<TConfInfo>(*info);
    tmpl->m_tStatus.m_abyConfMode[0] = 0x12;  // take mode 2
    auto created = std::make_unique<TConfInfo>(*info);
    created->m_byUsrGrpId = 3;
    auto createdTmpl = std::make_unique<TConfInfo>(*tmpl);
    createdTmpl->m_byUsrGrpId = 3;
    const Bytes pack = {1, 2, 3, 4, 5};
    TZavTime start;
    ZeroRecord(start);
    // Set writes the year in network order; the body comparison takes the bytes as stored.
    start.m_wYear.Set(2026);
    start.m_byMonth = 12;
    TDurationDate date = FilledRecord<TDurationDate>(0x21);
    CConfId vcs = kConf;
    CConfId conf = kConf;
    // Byte 14 set to 1 makes the hold row post event 40103 with this id in the header instead of
    // 22029.
    vcs.m_abyConfId[14] = 1;
    const std::string pwd32(32, 'p');
    const TConfInfo& ci = *info;
    const TConfInfo& ti = *tmpl;

    // Worked bodies: "abc" is sent as 3 characters and 29 zeros, 32 bytes; a 32-character password
    // keeps 31 and ends in one zero; save -1 sends 1; delay 300 sends 0x01 0x2C, 300 = 256 + 44 in
    // network order; create and create-template rows leave the sticky header id.
    std::vector<Row> rows = {
        {"create: login group, list behind", [&](CMcuSession& x) { return x.CreateConfReq(ci, pack.data(), 5); },
         22026, Cat(*created, pack), 33, 6, Id16::kSticky},
        {"create, empty list", [&](CMcuSession& x) { return x.CreateConfReq(ci, pack.data(), 0); }, 22026,
         Cat(*created), 33, 6, Id16::kSticky},
        {"create template", [&](CMcuSession& x) { return x.CreateConfReq(ti, pack.data(), 0); }, 22074,
         Cat(*createdTmpl), 33, 6, Id16::kSticky},
        {"create command", [&](CMcuSession& x) { return x.CreateConfCmdReq(ci, pack.data(), 2); }, 22026,
         Cat(*created, Bytes{1, 2}), 0, 0, Id16::kSticky},
        {"modify keeps the group", [&](CMcuSession& x) { return x.ModifyConfReq(ci, pack.data(), 1); }, 22070,
         Cat(ci, Bytes{1}), 39, 6},
        {"modify template", [&](CMcuSession& x) { return x.ModifyConfReq(ti, pack.data(), 0); }, 22078, Cat(ti), 39,
         6},
        {"modify command", [&](CMcuSession& x) { return x.ModifyConfCmdReq(ti, pack.data(), 0); }, 22078, Cat(ti), 0,
         0},
        {"hold now", [&](CMcuSession& x) { return x.HoldConfByTemplateReq(conf, nullptr, nullptr); }, 22029, {}, 34,
         6},
        {"hold at a time", [&](CMcuSession& x) { return x.HoldConfByTemplateReq(conf, &start, nullptr); }, 22032,
         Cat(start), 34, 6},
        {"hold at a time with a date", [&](CMcuSession& x) { return x.HoldConfByTemplateReq(conf, &start, &date); },
         22032, Cat(start, date), 34, 6},
        {"hold, dispatching console", [&](CMcuSession& x) { return x.HoldConfByTemplateReq(vcs, nullptr, nullptr); },
         40103, {}, 34, 6, Id16::kConf, -1, -1, &vcs},
        {"release", [&](CMcuSession& x) { return x.ReleaseConfReq(kConf, 1); }, 22036, {}, 35, 6},
        {"release template", [&](CMcuSession& x) { return x.ReleaseConfReq(kConf, 2); }, 22082, {}, 35, 6},
        {"lock mode", [&](CMcuSession& x) { return x.ChgConfLockModeReq(kConf, 2); }, 22041, {2}, 36, 6},
        {"password, unscrambled", [&](CMcuSession& x) { return x.ChgConfPwdReq(kConf, "abc"); }, 22062,
         Cat(Text("abc"), Zeros(29)), 37, 6},
        {"password of 32 loses its last", [&](CMcuSession& x) { return x.ChgConfPwdReq(kConf, pwd32.c_str()); },
         22062, Cat(Text(pwd32.substr(0, 31)), Zeros(1)), 37, 6},
        {"null password", [&](CMcuSession& x) { return x.ChgConfPwdReq(kConf, nullptr); }, 22062, Zeros(32), 37, 6},
        {"enter password", [&](CMcuSession& x) { return x.EnterConfPwdCmd(kConf, "pw"); }, 22057,
         Cat(Text("pw"), Zeros(1)), 0, 0},
        {"enter empty password", [&](CMcuSession& x) { return x.EnterConfPwdCmd(kConf, ""); }, 22057, Zeros(1), 0, 0},
        {"enter null password", [&](CMcuSession& x) { return x.EnterConfPwdCmd(kConf, nullptr); }, 22057, {}, 0, 0},
        {"refuse password", [&](CMcuSession& x) { return x.RefuseEnterConfPwdCmd(kConf); }, 22058, {}, 0, 0},
        {"save -1", [&](CMcuSession& x) { return x.SaveConfReq(kConf, -1); }, 22066, {1}, 38, 6},
        {"save 0", [&](CMcuSession& x) { return x.SaveConfReq(kConf, 0); }, 22066, {0}, 38, 6},
        {"delay 300", [&](CMcuSession& x) { return x.DelayConfReq(kConf, 300); }, 22091, {0x01, 0x2C}, 40, 6},
    };
    // Runs all 24 rows in order on the logged-in session.
    RunRows(s, rows);
    // The create rows posted group 3 from a copy; the caller's record still holds 7.
    EXPECT_EQ(info->m_byUsrGrpId, 7);  // the caller's record is never changed
}

TEST_F(ConfRequests, TheHookSeesTheCopyAndTheModifyHeaderKeepsTheCallersId) {
    CMcuSession& s = LoggedIn();
    // The hook rewrites the first id byte and the first name byte ('0' + kind) of the record it is
    // handed.
    CMcuSession::SetCheatConfInfoFunc([](TConfInfo& t, int kind) {
        t.m_cConfId.m_abyConfId[0] = 0x99;
        t.m_achConfName[0] = static_cast<char>('0' + kind);
    });
    auto info = std::make_unique<TConfInfo>();
    info->m_cConfId = kConf;
    const u8 pack = 0;
    // A zero-length list with a non-null pointer is accepted by ModifyConfReq.
    ASSERT_EQ(s.ModifyConfReq(*info, &pack, 0), 0);
    // Removed straight after the call so no later request runs through the hook.
    CMcuSession::SetCheatConfInfoFunc(nullptr);
    McuPost p;
    ASSERT_TRUE(LastPost(22070, &p));
    // The header carries the caller's id kConf although the hook changed the record's id to 0x99.
    EXPECT_EQ(p.ConfId(), Mcu(kConf));
    EXPECT_EQ(p.Body()[0], 0x99);
    // Offset 92 of the body is read as the name's first byte; '1' is the kind the modify path
    // handed the hook.
    EXPECT_EQ(p.Body()[92], '1');
    // The caller's record kept its id, so the hook edited a copy.
    EXPECT_EQ(info->m_cConfId, kConf);
}

// ------------------------------------------------------ terminals and monitors ----

TEST_F(ConfRequests, TerminalMonitorAndHduRows) {
    CMcuSession& s = LoggedIn();
    {
        // The conference table is changed under the session's data lock; BuildCascade gives kConf
        // lower MCUs so StopMtSeeReq can resolve onLower and onLevel2, while kSticky stays
        // unknown.
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        auto conf = std::make_unique<CConf>();
        conf->m_tConfInfo.m_cConfId = kConf;
        conftest::BuildCascade(*conf);
        s.m_cConfTable.SetAt(*conf);
    }
    TAddMtInfo add[2] = {FilledRecord<TAddMtInfo>(0x31), FilledRecord<TAddMtInfo>(0x32)};
    TAddMtInfoEx addEx = FilledRecord<TAddMtInfoEx>(0x33);
    THduVolumeInfo volume = FilledRecord<THduVolumeInfo>(0x34);
    auto scheme = std::make_unique<THduPollSchemeInfo>(FilledRecord<THduPollSchemeInfo>(0x35));
    // A terminal under lower MCU 4 with its own dir and conference index bytes, which the
    // stop-seeing row expects to see as bytes 5 and 6 of the posted terminal.
    TMt onLower = Id(4, 5);
    onLower.m_byDirId = 0x0D;
    onLower.m_byConfIdx = 0x0E;
    TMt onLevel2 = Id(9, 2);
    // Equipment rather than a terminal, to show stop-seeing posts it unchanged as the destination.
    const TMt eqp = Id(7, 3, TYPE_MCUPERI);
    // The expected switch body: destination, source, mode and destination channel, every other
    // byte zero.
    auto sw = [](const TMt& dst, const TMt& src, u8 mode, u8 dch) {
        TSwitchInfo t;
        ZeroRecord(t);
        t.m_tDstMt = dst;
        t.m_tSrcMt = src;
        t.m_byMode = mode;
        t.m_byDstChlIdx = dch;
        return Cat(t);
    };
    TMt zero;
    ZeroRecord(zero);
    // 192 add records, the largest list AddMtReq accepts; 193 is refused in the bad-argument test.
    std::vector<std::unique_ptr<TAddMtInfo[]>> keep;
    keep.emplace_back(new TAddMtInfo[192]);
    for (int i = 0; i < 192; ++i) keep[0][i] = FilledRecord<TAddMtInfo>(static_cast<u8>(i));
    const TAddMtInfo* many = keep[0].get();
    // The 192-add body: the terminal followed by each record in order.
    Bytes manyBody = Cat(kMt);
    for (int i = 0; i < 192; ++i) Append(manyBody, many[i]);

    // Monitor channel 15 and stop-monitor 16 are accepted and put the channel in header byte 8;
    // "see" uses time-out 10; call mode and alias list arm a timer without a wait state; the three
    // batch-poll rows set a wait state without a timer.
    std::vector<Row> rows = {
        {"add two", [&](CMcuSession& x) { return x.AddMtReq(kConf, kMt, add, 2); }, 22142, Cat(kMt, add[0], add[1]),
         45, 6},
        {"add 192", [&](CMcuSession& x) { return x.AddMtReq(kConf, kMt, many, 192); }, 22142, manyBody, 45, 6},
        {"add extended", [&](CMcuSession& x) { return x.AddMtReq(kConf, kMt, &addEx, 1); }, 22145, Cat(kMt, addEx),
         45, 6},
        {"delete", [&](CMcuSession& x) { return x.DelMtReq(kConf, kMt); }, 22152, Cat(kMt), 0, 0},
        {"call", [&](CMcuSession& x) { return x.CallMtReq(kConf, kMt); }, 22366, Cat(kMt), 53, 6},
        {"call mode", [&](CMcuSession& x) { return x.SetCallModeReq(kConf, kMt, 2); }, 22372, Cat(kMt, Bytes{2}), 0,
         6},
        {"drop", [&](CMcuSession& x) { return x.DropMtReq(kConf, kMt); }, 22382, Cat(kMt), 55, 6},
        {"refresh", [&](CMcuSession& x) { return x.GetMtListCmd(kConf, kMt); }, 22356, Cat(kMt), 0, 0},
        {"bit rate 768", [&](CMcuSession& x) { return x.SetMtBitrateCmd(kConf, kMt, 768); }, 22422,
         Cat(kMt, Bytes{0x03, 0x00}), 0, 0},
        {"see", [&](CMcuSession& x) { return x.StartMtSeeReq(kConf, kMt, kMt2, 3); }, 22392, sw(kMt2, kMt, 3, 0), 56,
         10},
        {"stop seeing a local terminal", [&](CMcuSession& x) { return x.StopMtSeeReq(kConf, kMt, 1); }, 22402,
         sw(kMt, zero, 1, 0), 57, 6},
        {"stop seeing equipment", [&](CMcuSession& x) { return x.StopMtSeeReq(kConf, eqp, 1); }, 22402,
         sw(eqp, zero, 1, 0), 57, 6},
        {"stop seeing through the lower MCU", [&](CMcuSession& x) { return x.StopMtSeeReq(kConf, onLower, 2); },
         22402, Cat(Bytes{0x43, 0xB5, 0x00, 0x03, 0x0D, 0x0E}, Zeros(6), Bytes{2, 0, 0}), 57, 6},
        {"stop seeing two levels down", [&](CMcuSession& x) { return x.StopMtSeeReq(kConf, onLevel2, 2); }, 22402,
         Cat(Bytes{0x03, 0x05, 0x04, 0x07, 0x00, 0x00}, Zeros(6), Bytes{2, 0, 0}), 57, 6},
        {"stop seeing, unknown conference", [&](CMcuSession& x) { return x.StopMtSeeReq(kSticky, onLower, 2); },
         22402, Cat(Bytes{0xF3, 0xF5, 0xFF, 0x00, 0x0D, 0x0E}, Zeros(6), Bytes{2, 0, 0}), 57, 6, Id16::kSticky},
        {"alias", [&](CMcuSession& x) { return x.GetMtAliasReq(kConf, kMt); }, 22416, Cat(kMt), 60, 6},
        {"alias list", [&](CMcuSession& x) { return x.GetMtAliasListReq(kConf, kMt); }, 22406, Cat(kMt), 0, 6},
        {"alias list command", [&](CMcuSession& x) { return x.GetMtAliasListCmdReq(kConf, kMt); }, 22406, Cat(kMt),
         0, 0},
        {"monitor channel 15", [&](CMcuSession& x) { return x.StartMonitorReq(15, kConf, kMt, 3); }, 22162,
         sw(zero, kMt, 3, 15), 47, 6, Id16::kConf, 15},
        {"stop monitor 16, console", [&](CMcuSession& x) { return x.StopMonitorReq(16, 1); }, 22172,
         sw(zero, zero, 3, 16), 48, 6, Id16::kSticky, 16},
        {"stop monitor 2, console", [&](CMcuSession& x) { return x.StopMonitorReq(2, 1); }, 22172,
         sw(zero, zero, 3, 2), 48, 6, Id16::kSticky, 2},
        {"volume", [&](CMcuSession& x) { return x.SetChannelVolumeReq(kConf, volume); }, 22962, Cat(volume), 124, 6},
        {"batch poll", [&](CMcuSession& x) { return x.StartHduBatchPollReq(kConf, *scheme); }, 22965, Cat(*scheme),
         125, 6},
        {"batch poll stop, no timer", [&](CMcuSession& x) { return x.StopHduBatchPollReq(kConf); }, 22968, {}, 126,
         0},
        {"batch poll pause", [&](CMcuSession& x) { return x.PauseHduBatchPollReq(kConf); }, 22971, {}, 127, 0},
        {"batch poll resume", [&](CMcuSession& x) { return x.ResumeHduBatchPollReq(kConf); }, 22974, {}, 128, 0},
    };
    // Runs the 26 terminal, monitor and HDU rows on the conference planted above.
    RunRows(s, rows);
}

TEST_F(ConfRequests, DispatchingConsoleMonitorModes) {
    // Logged in as the dispatching console (83), whose stop-monitor bodies differ from a plain
    // console's.
    CMcuSession& s = LoggedIn(83);
    TMt zero;
    ZeroRecord(zero);
    // Expected stop body: all-zero terminals, only mode and destination channel set.
    auto sw = [&](u8 mode, u8 ch) {
        TSwitchInfo t;
        ZeroRecord(t);
        t.m_byMode = mode;
        t.m_byDstChlIdx = ch;
        return Cat(t);
    };
    // As a dispatching console, channel 2 stops with mode 5 while channel 4 keeps the mode 1
    // passed in; a plain console posts mode 3 for both.
    std::vector<Row> rows = {
        {"channel 2 stops with 5", [&](CMcuSession& x) { return x.StopMonitorReq(2, 1); }, 22172, sw(5, 2), 48, 6,
         Id16::kSticky, 2},
        {"other channels keep the mode", [&](CMcuSession& x) { return x.StopMonitorReq(4, 1); }, 22172, sw(1, 4), 48,
         6, Id16::kSticky, 4},
    };
    RunRows(s, rows);
}

// ------------------------------------------------------ chairman, speaker, polls ----

TEST_F(ConfRequests, ChairmanSpeakerMessageAndPollRows) {
    CMcuSession& s = LoggedIn();
    // The message rows expect this byte at head byte 3 of the posted message, with byte 4 zero.
    s.m_cMcuCfg.m_tMcu.m_byMcuIdLow = 0x5A;
    TplArray<TSeizeChoice> choices;
    TSeizeChoice c1 = FilledRecord<TSeizeChoice>(0x61), c2 = FilledRecord<TSeizeChoice>(0x62);
    choices.Add(&c1, 1);
    choices.Add(&c2, 1);
    TMt mt = kMt;
    u8 vmp = 7;
    auto msg = std::make_unique<CRollMsg>(FilledRecord<CRollMsg>(0x20));
    // Head bytes 9 and 10 hold the used length in network order: 0x000B = 11, the head alone.
    msg->m_abyHead[9] = 0x00;
    msg->m_abyHead[10] = 0x0B;  // an empty text: the 11 head bytes
    Bytes head(msg->m_abyHead, msg->m_abyHead + 11);
    head[3] = 0x5A;
    head[4] = 0;
    auto msg2 = std::make_unique<CRollMsg>(*msg);
    // 0x000E = 14: the 11 head bytes plus 3 text bytes, which carry the 0x20 fill.
    msg2->m_abyHead[10] = 0x0E;  // three text bytes
    Bytes head2 = Cat(head, Bytes{0x20, 0x20, 0x20});
    head2[10] = 0x0E;
    // Two recipients for the message and mute rows.
    const TMt two[2] = {kMt, kMt2};
    TMtPollParam polls[2] = {FilledRecord<TMtPollParam>(0x71), FilledRecord<TMtPollParam>(0x72)};
    TTvWallPollInfo tw = FilledRecord<TTvWallPollInfo>(0x73);
    TTvWallPollInfo hdu = tw;
    // Equipment 113 sends the TV-wall poll as event 22951; 112 and 193 send 22222.
    hdu.m_byTvWallEqpId = 113;
    TTvWallPollInfo tw112 = tw, tw193 = tw;
    tw112.m_byTvWallEqpId = 112;
    tw193.m_byTvWallEqpId = 193;
    // The fixed 18-byte poll head for arguments 1 and 5; with two 12-byte entries it makes the
    // 42-byte start-poll body.
    const Bytes pollHead = Cat(Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x05}, Zeros(12));

    // Seize answer with 3 of 2 choices posts both choices and nine zero bytes for the missing
    // third; VMP selection and seize rows put the VMP id in header byte 36; "message to all"
    // starts with a zero count of two bytes.
    std::vector<Row> rows = {
        {"chairman", [&](CMcuSession& x) { return x.SpecChairmanReq(kConf, kMt); }, 22096, Cat(kMt), 41, 6},
        {"cancel chairman", [&](CMcuSession& x) { return x.CancelChairmanReq(kConf); }, 22102, {}, 42, 6},
        {"chair mode -1", [&](CMcuSession& x) { return x.SetChairmanModeCmd(kConf, -1); }, 22106, {1}, 0, 0},
        {"chair mode 0", [&](CMcuSession& x) { return x.SetChairmanModeCmd(kConf, 0); }, 22106, {0}, 0, 0},
        {"speaker", [&](CMcuSession& x) { return x.SpecSpeakerReq(kConf, kMt); }, 22112, Cat(kMt), 43, 6},
        {"cancel speaker", [&](CMcuSession& x) { return x.CancelSpeakerReq(kConf); }, 22122, {}, 44, 6},
        {"see speaker", [&](CMcuSession& x) { return x.ForceSeeSpeakerCmd(kConf, -1); }, 22116, {1}, 0, 0},
        {"hold time", [&](CMcuSession& x) { return x.ChgVacHoldTimeReq(kConf, 9); }, 22246, {9}, 52, 6},
        {"VMP selection: timer, no wait state", [&](CMcuSession& x) { return x.VmpSelReq(kConf, kMt, 4); }, 22930,
         Cat(kMt), 0, 6, Id16::kConf, -1, 4},
        {"seize answer, 3 of 2 choices", [&](CMcuSession& x) { return x.SendMsgVmpPriseizeAck(kConf, vmp, mt, 3, choices); },
         22922, Cat(kMt, c1, c2, Zeros(9)), 0, 0, Id16::kConf, -1, 7},
        {"seize refusal", [&](CMcuSession& x) { return x.SendMsgVmpPriseizeNAck(kConf, vmp, mt); }, 22923, Cat(kMt),
         0, 0, Id16::kConf, -1, 7},
        {"message to all", [&](CMcuSession& x) { return x.SendMsgCmd(kConf, nullptr, 0, *msg); }, 22182,
         Cat(Bytes{0, 0}, head), 0, 0},
        {"message to two", [&](CMcuSession& x) { return x.SendMsgCmd(kConf, two, 2, *msg2); }, 22182,
         Cat(Bytes{0, 2}, kMt, kMt2, head2), 0, 0},
        {"start poll: 42 bytes", [&](CMcuSession& x) { return x.StartConfPollCmd(kConf, 1, 5, polls, 2); }, 22212,
         Cat(pollHead, polls[0], polls[1]), 0, 0},
        {"change poll", [&](CMcuSession& x) { return x.ChangeConfPollParamCmd(kConf, 1, 5, polls, 1); }, 22220,
         Cat(pollHead, polls[0]), 0, 0},
        {"pause poll", [&](CMcuSession& x) { return x.PauseConfPollCmd(kConf); }, 22214, {}, 0, 0},
        {"resume poll", [&](CMcuSession& x) { return x.ResumeConfPollCmd(kConf); }, 22215, {}, 0, 0},
        {"stop poll", [&](CMcuSession& x) { return x.StopConfPollCmd(kConf); }, 22213, {}, 0, 0},
        {"poll position", [&](CMcuSession& x) { return x.SpecPollPosReq(kConf, kMt); }, 22209, Cat(kMt), 50, 6},
        {"poll parameters", [&](CMcuSession& x) { return x.GetConfPollParamReq(kConf); }, 22216, {}, 0, 0},
        {"TV-wall poll", [&](CMcuSession& x) { return x.StartTwPollCmd(kConf, tw112, polls, 1); }, 22222,
         Cat(tw112, polls[0]), 0, 0},
        {"HDU poll 113", [&](CMcuSession& x) { return x.StartTwPollCmd(kConf, hdu, polls, 2); }, 22951,
         Cat(hdu, polls[0], polls[1]), 0, 0},
        {"TV-wall poll 193", [&](CMcuSession& x) { return x.StartTwPollCmd(kConf, tw193, polls, 1); }, 22222,
         Cat(tw193, polls[0]), 0, 0},
    };
    // Runs the chairman, speaker, message and poll rows.
    RunRows(s, rows);
    // The posted head carried 0x5A at byte 3 from a copy; the caller's record keeps the 0x20 fill.
    EXPECT_EQ(msg->m_abyHead[3], 0x20);  // the caller's record stays as it was
}

// ------------------------------------------------------ terminal control ----

TEST_F(ConfRequests, TerminalControlRows) {
    CMcuSession& s = LoggedIn();
    const TMt two[2] = {kMt, kMt2};
    auto scheme = std::make_unique<tagITInnerMatrixScheme>(FilledRecord<tagITInnerMatrixScheme>(0x41));
    tagITVideoSourceInfo source = FilledRecord<tagITVideoSourceInfo>(0x42);
    // Each terminal is followed by an on byte and a kind byte; quiet rows expect kind 1, dumb rows
    // kind 2, and a non-zero switch such as 5 posts on byte 1.
    auto mute = [&](u8 on, u8 kind) { return Cat(kMt, Bytes{on, kind}, kMt2, Bytes{on, kind}); };
    // "mute nobody" posts an empty body yet still waits with a timer; version and lower-MCU lock
    // are the only timed rows here.
    std::vector<Row> rows = {
        {"bit rates", [&](CMcuSession& x) { return x.GetMtBitrateReq(kConf, kMt); }, 22424, Cat(kMt), 0, 0},
        {"version", [&](CMcuSession& x) { return x.GetMtVersionReq(kConf, kMt); }, 22441, Cat(kMt), 67, 6},
        {"video source", [&](CMcuSession& x) { return x.SetMtVideoSrcCmd(kConf, kMt, 3); }, 22432,
         Cat(kMt, Bytes{3}), 0, 0},
        {"quiet two, on 5", [&](CMcuSession& x) { return x.MtQuietReq(kConf, 2, two, 5); }, 22452, mute(1, 1), 62, 6},
        {"dumb two, off", [&](CMcuSession& x) { return x.MtDumbReq(kConf, 2, two, 0); }, 22452, mute(0, 2), 62, 6},
        {"mute nobody", [&](CMcuSession& x) { return x.MtQuietReq(kConf, 0, nullptr, 1); }, 22452, {}, 62, 6},
        {"camera start", [&](CMcuSession& x) { return x.CameraCtrlStartCmd(kConf, kMt, 1); }, 22462,
         Cat(kMt, Bytes{1}), 0, 0},
        {"camera stop", [&](CMcuSession& x) { return x.CameraCtrlStopCmd(kConf, kMt, 2); }, 22463,
         Cat(kMt, Bytes{2}), 0, 0},
        {"camera move", [&](CMcuSession& x) { return x.CameraMoveToPosCmd(kConf, kMt, 3); }, 22466,
         Cat(kMt, Bytes{3}), 0, 0},
        {"camera save", [&](CMcuSession& x) { return x.CameraSaveToPosCmd(kConf, kMt, 4); }, 22465,
         Cat(kMt, Bytes{4}), 0, 0},
        {"matrix all", [&](CMcuSession& x) { return x.MatrixGetAllScheCmd(kConf, kMt); }, 22471, Cat(kMt), 0, 0},
        {"matrix one", [&](CMcuSession& x) { return x.MatrixGetOneScheCmd(kConf, kMt, 5); }, 22475,
         Cat(kMt, Bytes{5}), 0, 0},
        {"matrix save: 442", [&](CMcuSession& x) { return x.MatriSaveScheCmd(kConf, kMt, *scheme); }, 22479,
         Cat(kMt, *scheme), 0, 0},
        {"matrix set", [&](CMcuSession& x) { return x.MatrixSetCurScheCmd(kConf, kMt, 6); }, 22483,
         Cat(kMt, Bytes{6}), 0, 0},
        {"matrix current", [&](CMcuSession& x) { return x.MatrixGetCurScheCmd(kConf, kMt); }, 22487, Cat(kMt), 0, 0},
        {"volume", [&](CMcuSession& x) { return x.SetMtVolumeCmd(kConf, kMt, 1, 20); }, 22491,
         Cat(kMt, Bytes{1, 20}), 0, 0},
        {"sources", [&](CMcuSession& x) { return x.VideoExGetAllInfoCmd(kConf, kMt); }, 22811, Cat(kMt), 0, 0},
        {"source info: 24", [&](CMcuSession& x) { return x.ViedeoExSetInfoCmd(kConf, kMt, source); }, 22815,
         Cat(kMt, source), 0, 0},
        {"source select", [&](CMcuSession& x) { return x.ViedeoExSelectSrcCmd(kConf, kMt, 2); }, 22821,
         Cat(kMt, Bytes{2}), 0, 0},
        {"lock lower MCU -1", [&](CMcuSession& x) { return x.LockSMcuReq(kConf, kMt, -1); }, 22711,
         Cat(kMt, Bytes{1}), 66, 6},
        {"key frame", [&](CMcuSession& x) { return x.ReqMtIKeyCmd(kConf, kMt, 8); }, 22981, Cat(kMt, Bytes{8}), 0, 0},
    };
    // Runs the terminal control rows.
    RunRows(s, rows);
    // Rows 12 and 17 are the matrix-save and source-info rows; their bodies are 442 and 24 bytes.
    EXPECT_EQ(rows[12].body.size(), 442u);
    EXPECT_EQ(rows[17].body.size(), 24u);
}

// ------------------------------------------------------ mixing, VMP, TV walls ----

TEST_F(ConfRequests, MixingVmpAndTvWallRows) {
    CMcuSession& s = LoggedIn();
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        auto conf = std::make_unique<CConf>();
        conf->m_tConfInfo.m_cConfId = kConf;
        conftest::BuildCascade(*conf);
        // kConf mixes in mode 1 locally while lower MCU 4 mixes in mode 5; kSticky is a second
        // conference mixing in mode 2.
        conf->m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode = 1;
        conf->GetIMcu(4)->GetItemData()->m_tMixParam.m_byMixMode = 5;
        s.m_cConfTable.SetAt(*conf);
        auto mixing = std::make_unique<CConf>();
        mixing->m_tConfInfo.m_cConfId = kSticky;
        mixing->m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode = 2;
        s.m_cConfTable.SetAt(*mixing);
    }
    // Two members for the mix rows; lower and unknownLower hold terminals under MCU 4 and MCU 300
    // (not in the cascade).
    const TMt two[2] = {kMt, kMt2};
    const TMt lower[1] = {Id(4, 5)};
    const TMt unknownLower[1] = {Id(300, 5)};
    auto vmp = std::make_unique<TVMPParam_25Mem>(FilledRecord<TVMPParam_25Mem>(0x51));
    auto mtw = std::make_unique<TVMPParam>(FilledRecord<TVMPParam>(0x52));
    TTWMember member;
    member.m_tMt = kMt2;
    member.m_byMemberType = 6;
    const TMt wall = Id(LOCAL_MCUIDX, 30, TYPE_MCUPERI, 7);
    const u16 delay = 0x0102;
    // The delay's bytes as they lie in host memory; on a little-endian host 0x0102 is expected as
    // 02 01.
    const u8* d = reinterpret_cast<const u8*>(&delay);
    // Expected TV-wall body: the wall, the source, then eight bytes: 1, channel, 0, member type,
    // two mode bytes, 0, 0; a stop body is 6 + 6 + 8 = 20 bytes.
    auto wallBody = [&](const TMt& src, u8 ch, u8 type, u8 b16, u8 b17) {
        return Cat(wall, src, Bytes{1, ch, 0, type, b16, b17, 0, 0});
    };
    TMt zero;
    ZeroRecord(zero);

    // Adding to a running mix posts count and members; a new local mix in mode 1 adds two mode
    // bytes first, the self-mixing kSticky and lower MCU 4 add none, unknown MCU 300 adds 8 and 9;
    // the HDU row expects its two mode arguments in swapped order.
    std::vector<Row> rows = {
        {"discussion", [&](CMcuSession& x) { return x.StartEntireMixReq(kConf, 4, 5); }, 22251, {4, 5}, 82, 6},
        {"stop mix", [&](CMcuSession& x) { return x.StopMixReq(kConf); }, 22256, {}, 83, 6},
        {"add to a running mix", [&](CMcuSession& x) { return x.AddMixMemberCmd(kConf, two, 2, 8, 9, 1); }, 22266,
         Cat(Bytes{2}, kMt, kMt2), 0, 0},
        {"new mix, local mode 1: mode bytes", [&](CMcuSession& x) { return x.AddMixMemberCmd(kConf, two, 2, 0, 0, 0); },
         22266, Cat(Bytes{0, 0, 2}, kMt, kMt2), 0, 0},
        {"new mix, conference mixing by itself",
         [&](CMcuSession& x) { return x.AddMixMemberCmd(kSticky, two, 2, 8, 9, 0); }, 22266, Cat(Bytes{2}, kMt, kMt2),
         0, 0, Id16::kSticky},
        {"new mix, lower MCU in mode 5", [&](CMcuSession& x) { return x.AddMixMemberCmd(kConf, lower, 1, 8, 9, 0); },
         22266, Cat(Bytes{1}, lower[0]), 0, 0},
        {"new mix, unknown lower MCU", [&](CMcuSession& x) { return x.AddMixMemberCmd(kConf, unknownLower, 1, 8, 9, 0); },
         22266, Cat(Bytes{8, 9, 1}, unknownLower[0]), 0, 0},
        {"remove", [&](CMcuSession& x) { return x.RemoveMixMemberCmd(kConf, two, 2); }, 22269, Cat(kMt, kMt2), 0, 0},
        {"replace", [&](CMcuSession& x) { return x.ReplaceMixMemberCmd(kConf, &kMt, &kMt2); }, 22274,
         Cat(kMt, kMt2), 0, 0},
        {"mix delay in host order", [&](CMcuSession& x) { return x.ModifyMixDelayTimeReq(kConf, delay); }, 22277,
         Bytes{d[0], d[1]}, 86, 6},
        {"VAC sends no body", [&](CMcuSession& x) { return x.StartVacReq(kConf, 7, 8); }, 22232, {}, 84, 6},
        {"stop VAC", [&](CMcuSession& x) { return x.StopVacReq(kConf); }, 22242, {}, 85, 6},
        {"start VMP", [&](CMcuSession& x) { return x.StartVmpReq(kConf, *vmp, 3); }, 22282, Cat(*vmp), 87, 6,
         Id16::kConf, -1, 3},
        {"stop VMP", [&](CMcuSession& x) { return x.StopVmpReq(kConf, 3); }, 22292, {}, 88, 6, Id16::kConf, -1, 3},
        {"change VMP", [&](CMcuSession& x) { return x.ChgVmpParamReq(kConf, *vmp, 4); }, 22302, Cat(*vmp), 89, 6,
         Id16::kConf, -1, 4},
        {"VMP broadcast", [&](CMcuSession& x) { return x.StartVmpBrdstReq(kConf, 5); }, 22321, {}, 90, 6,
         Id16::kConf, -1, 5},
        {"stop VMP broadcast", [&](CMcuSession& x) { return x.StopVmpBrdstReq(kConf, 6); }, 22326, {}, 91, 6,
         Id16::kConf, -1, 6},
        {"TV wall", [&](CMcuSession& x) { return x.StartTvWallReq(kConf, wall, member, 2); }, 22652,
         wallBody(kMt2, 2, 6, 0, 0), 93, 6, Id16::kConf, 2},
        {"HDU", [&](CMcuSession& x) { return x.StartHDTvWallReq(kConf, wall, member, 3, 0x0A, 0x0B); }, 22959,
         wallBody(kMt2, 3, 6, 0x0B, 0x0A), 93, 6, Id16::kConf, 3},
        {"stop TV wall: 20 bytes", [&](CMcuSession& x) { return x.StopTvWallReq(kConf, wall, 2); }, 22662,
         wallBody(zero, 2, 1, 0, 0), 94, 6, Id16::kConf, 2},
        {"stop HDU", [&](CMcuSession& x) { return x.StopHDUTvWallReq(kConf, wall, 4, 0x0C); }, 22934,
         wallBody(zero, 4, 1, 0, 0x0C), 94, 6, Id16::kConf, 4},
        {"HDU mode", [&](CMcuSession& x) { return x.TwChnlChangeModeCmd(kConf, 1, 2, 3, 4); }, 22916, {4}, 0, 0,
         Id16::kConf, 2, 1},
        {"multi TV wall", [&](CMcuSession& x) { return x.StartMultiTvWallReq(kConf, *mtw); }, 22331, Cat(*mtw), 95, 6},
        {"change multi TV wall", [&](CMcuSession& x) { return x.ChgMultiTvWallParamReq(kConf, *mtw); }, 22341,
         Cat(*mtw), 96, 6},
        {"stop multi TV wall", [&](CMcuSession& x) { return x.StopMultiTvWallReq(kConf); }, 22336, {}, 97, 6},
    };
    // Runs the mixing, VMP and TV-wall rows.
    RunRows(s, rows);
    // Row 19, the TV-wall stop, has the 20-byte body.
    EXPECT_EQ(rows[19].body.size(), 20u);
}

TEST_F(ConfRequests, OnlineVmpsOfThePeripheralTable) {
    CMcuSession& s = LoggedIn();
    auto status = std::make_unique<TPeriEqpStatus>();
    ZeroRecord(*status);
    // Four VMPs: 2 offline, 3 online but busy (status byte 0 set), 1 and 4 online and free.
    struct {
        u8 id, online, busy;
    } vmps[] = {{1, 1, 0}, {2, 0, 0}, {3, 1, 1}, {4, 1, 0}};
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        for (const auto& v : vmps) {
            status->m_tEqp = Id(LOCAL_MCUIDX, v.id, TYPE_MCUPERI, 12);
            status->m_byOnline = v.online;
            status->m_abyStatus[0] = v.busy;
            // Each Add copies the current status record, so one reused buffer yields four entries.
            s.m_cPeriTable.m_cVmp.Add(status.get(), 1);
        }
    }
    auto ids = [](const TplArray<TPeriEqpStatus>& a) {
        std::vector<int> out;
        for (int i = 0; i < a.GetCount(); ++i) out.push_back(a[i].m_tEqp.m_byMtId);
        return out;
    };
    // Argument 0 returns every online VMP, {1, 3, 4}; argument 1 also drops the busy one, leaving
    // {1, 4}.
    TplArray<TPeriEqpStatus> all = s.GetVmpOnlineArray(0);
    EXPECT_EQ(ids(all), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(ids(s.GetVmpOnlineArray(1)), (std::vector<int>{1, 4}));
    // A default array reserves room for 10 entries.
    EXPECT_EQ(TplArray<TPeriEqpStatus>().GetCapacity(), 10);
}

// ------------------------------------------------------ recording ----

TEST_F(ConfRequests, RecordingAndPlaybackRows) {
    CMcuSession& s = LoggedIn();
    tagRecParam param = FilledRecord<tagRecParam>(0x11);
    TRecStartPara para = FilledRecord<TRecStartPara>(0x12);
    TVideoStreamCap ds = FilledRecord<TVideoStreamCap>(0x13);
    TAudioTypeDesc audio = FilledRecord<TAudioTypeDesc>(0x14);
    TMtAlias vrs = FilledRecord<TMtAlias>(0x15);
    // Alias type 2 marks the alias a recording server uses; the server rows append it to their
    // bodies.
    vrs.m_AliasType = 2;
    TMtAlias none;
    ZeroRecord(none);
    TMt nullMt;
    TRecProg prog;
    prog.m_dwCurProg.Set(10);
    prog.m_dwTotalTime.Set(100);
    const u8* p = reinterpret_cast<const u8*>(&param);
    // The parameter record split around the name field: its first 11 bytes, then bytes 11 to 16.
    const Bytes head11(p, p + 11), tail6(p + 11, p + 17);
    const std::string name = "meeting";
    const std::string name127(127, 'n');
    const std::string name200(200, 'x');
    // Expected record body: terminal, recorder, 11 parameter bytes, the name zero-padded to field
    // bytes, 6 parameter bytes, video and audio records, plus the server alias when recording to a
    // server; with a 128 field this is 164 bytes.
    auto recBody = [&](const TMt& rec, size_t field, bool server) {
        Bytes b = Cat(kMt, rec, head11, Text(name), Zeros(field - name.size()), tail6, ds, audio);
        if (server) Append(b, vrs);
        return b;
    };
    auto play = [&](const TMt& player, const std::string& n) {
        // Expected play body: player, the byte 1, the name cut to 127 and zero-padded to 127, one
        // zero: 6 + 1 + 127 + 1 = 135 bytes.
        Bytes b = Cat(player, Bytes{1}, Text(n.substr(0, 127)), Zeros(127 - std::min<size_t>(n.size(), 127)), Zeros(1));
        return b;
    };

    // A null recorder means a server: its name field is 129 rather than 128 and the alias is
    // added, 300 bytes; playing from a server adds a zero, the alias, the four bytes 01 02 03 04
    // in network order and 129 zeros, 404 bytes.
    std::vector<Row> rows = {
        {"record to a recorder: 164", [&](CMcuSession& x) {
             return x.StartRecReq(kConf, kMt, kRecorder, param, ds, audio, name.c_str(), vrs);
         },
         22502, recBody(kRecorder, 128, false), 68, 6},
        {"record to a server: 300", [&](CMcuSession& x) {
             return x.StartRecReq(kConf, kMt, nullMt, param, ds, audio, name.c_str(), vrs);
         },
         22502, recBody(nullMt, 129, true), 68, 6},
        {"short form: name + 30", [&](CMcuSession& x) { return x.StartRecReq(kConf, kMt, kRecorder, para, "ab"); },
         22502, Cat(kMt, kRecorder, para, Text("ab"), Zeros(7)), 68, 6},
        {"pause", [&](CMcuSession& x) { return x.PauseRecReq(kConf, kRecorder); }, 22507, Cat(kRecorder), 69, 6},
        {"resume", [&](CMcuSession& x) { return x.ResumeRecReq(kConf, kRecorder); }, 22512, Cat(kRecorder), 70, 6},
        {"stop", [&](CMcuSession& x) { return x.StopRecReq(kConf, kRecorder); }, 22516, Cat(kRecorder), 71, 6},
        {"progress", [&](CMcuSession& x) { return x.GetRecProgCmd(kConf, kRecorder); }, 22505, Cat(kRecorder), 0, 0},
        {"play from a player: 135", [&](CMcuSession& x) {
             return x.StartPlayReq(kConf, kRecorder, 7, name.c_str(), none, 9);
         },
         22531, play(kRecorder, name), 72, 10},
        {"play a long name: cut at 127", [&](CMcuSession& x) {
             return x.StartPlayReq(kConf, kRecorder, 1, name200.c_str(), none, 9);
         },
         22531, play(kRecorder, name200), 72, 10},
        {"play from a server: 404", [&](CMcuSession& x) {
             return x.StartPlayReq(kConf, nullMt, 1, name127.c_str(), vrs, 0x01020304);
         },
         22531, Cat(play(nullMt, name127), Zeros(1), vrs, Bytes{1, 2, 3, 4}, Zeros(129)), 72, 10},
        {"pause play", [&](CMcuSession& x) { return x.PausePlayReq(kConf, kRecorder); }, 22536, Cat(kRecorder), 73, 6},
        {"resume play", [&](CMcuSession& x) { return x.ResumePlayReq(kConf, kRecorder); }, 22541, Cat(kRecorder), 74,
         6},
        {"stop play", [&](CMcuSession& x) { return x.StopPlayReq(kConf, kRecorder); }, 22546, Cat(kRecorder), 75, 6},
        {"seek: 20 s", [&](CMcuSession& x) { return x.SeekPlayReq(kConf, kRecorder, prog); }, 22561,
         Cat(kRecorder, prog), 76, 20},
        {"play progress", [&](CMcuSession& x) { return x.GetPlayProgCmd(kConf); }, 22534, {}, 0, 0},
    };
    // Runs the recording and playback rows.
    RunRows(s, rows);
    // Rows 0, 1, 7 and 9 pin the body sizes named in their titles.
    EXPECT_EQ(rows[0].body.size(), 164u);
    EXPECT_EQ(rows[1].body.size(), 300u);
    EXPECT_EQ(rows[7].body.size(), 135u);
    EXPECT_EQ(rows[9].body.size(), 404u);
}

TEST_F(ConfRequests, FileListAndFileOperationRows) {
    CMcuSession& s = LoggedIn();
    TMtAlias vrs = FilledRecord<TMtAlias>(0x15);
    CConfId conf = kConf;
    TMt nullMt;
    // File lists put start and count, then group id, as four-byte network-order numbers after the
    // null terminal and alias; without a conference the header id is zero; file operations leave
    // the sticky id, join a directory with '\\' (rename with '/') and end each name in one zero.
    std::vector<Row> rows = {
        {"group list: 153", [&](CMcuSession& x) { return x.GetGrpRecFileCmd(vrs, 0x0A0B0C0D, &conf, 1, 25); }, 22576,
         Cat(nullMt, vrs, Bytes{0, 0, 0, 1, 0, 0, 0, 25, 0x0A, 0x0B, 0x0C, 0x0D}), 0, 0},
        {"group list, no conference", [&](CMcuSession& x) { return x.GetGrpRecFileCmd(vrs, 1, nullptr, 0, 2); },
         22576, Cat(nullMt, vrs, Bytes{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1}), 0, 0, Id16::kZero},
        {"server groups", [&](CMcuSession& x) { return x.GetVrsGrpCmd(&conf, vrs, 25, 25); }, 22576,
         Cat(nullMt, vrs, Bytes{0, 0, 0, 25, 0, 0, 0, 25, 0, 0, 0, 0}), 0, 0},
        {"all files", [&](CMcuSession& x) { return x.GetAllRecFileCmd(kRecorder, nullptr); }, 22576, Cat(kRecorder), 0,
         0, Id16::kZero},
        {"close list", [&](CMcuSession& x) { return x.CloseListRecordCmd(vrs, kConf); }, 22587, Cat(nullMt, vrs), 0,
         0},
        {"server status", [&](CMcuSession& x) { return x.GetVrsStatusCmd(1, 2, kConf, kRecorder); }, 22565,
         Cat(Bytes{1, 2}, kRecorder), 0, 0},
        {"delete", [&](CMcuSession& x) { return x.DeleteRecFileReq(kRecorder, "abcde", "dir"); }, 22581,
         Cat(kRecorder, Text("dir\\abcde"), Zeros(1)), 77, 6, Id16::kSticky},
        {"publish: 17", [&](CMcuSession& x) { return x.PublishRecFileReq(kRecorder, "abcde", 1, "dir"); }, 22591,
         Cat(kRecorder, Bytes{1}, Text("dir\\abcde"), Zeros(1)), 79, 6, Id16::kSticky},
        {"publish, no directory: 13", [&](CMcuSession& x) { return x.PublishRecFileReq(kRecorder, "abcde", 1, nullptr); },
         22591, Cat(kRecorder, Bytes{1}, Text("abcde"), Zeros(1)), 79, 6, Id16::kSticky},
        {"publish, empty directory", [&](CMcuSession& x) { return x.PublishRecFileReq(kRecorder, "ab", 2, ""); },
         22591, Cat(kRecorder, Bytes{2}, Text("\\ab"), Zeros(1)), 79, 6, Id16::kSticky},
        {"cancel publication: 79", [&](CMcuSession& x) { return x.CancelRecFilePublishReq(kRecorder, "ab", nullptr); },
         22596, Cat(kRecorder, Text("ab"), Zeros(1)), 79, 6, Id16::kSticky},
        {"rename: 17", [&](CMcuSession& x) { return x.ModifyRecFileReq(kRecorder, "a", "bc", "d"); }, 22584,
         Cat(kRecorder, Bytes{4}, Text("d/a"), Zeros(1), Bytes{5}, Text("d/bc"), Zeros(1)), 81, 6, Id16::kSticky},
        {"rename without directory", [&](CMcuSession& x) { return x.ModifyRecFileReq(kRecorder, "a", "b", nullptr); },
         22584, Cat(kRecorder, Bytes{2}, Text("a"), Zeros(1), Bytes{2}, Text("b"), Zeros(1)), 81, 6, Id16::kSticky},
    };
    // Runs the file list and file operation rows.
    RunRows(s, rows);
    // 153 = 6 + 135 + 12 for the group list; the publish bodies are 6 + 1 + 9 + 1 = 17 and 6 + 1 +
    // 5 + 1 = 13.
    EXPECT_EQ(rows[0].body.size(), 153u);
    EXPECT_EQ(rows[7].body.size(), 17u);
    EXPECT_EQ(rows[8].body.size(), 13u);
    EXPECT_EQ(rows[11].body.size(), 17u);
}

// ------------------------------------------------------ refusals and results ----

u64 FramesSent() {
    // Frames the session actually sent; unchanged across a call means nothing left the session.
    THuxMsgStat st{};
    HuxGetMsgStat(&st);
    return st.m_qwFramesSent;
}

TEST_F(ConfRequests, ChecksComeFirstThenArgumentsInThatOrder) {
    CMcuSession& s = LoggedIn();
    auto info = std::make_unique<TConfInfo>();
    // Each case sets a session state and a wait state and names the result both builders must
    // give.
    struct Case {
        const char* what;
        u16 state;
        int wait;
        u16 result;
    } cases[] = {
        {"not logged in and waiting", PELMO_STATE_IDLE, 33, PELMO_ERR_NOT_LOGGED_IN},
        {"waiting", PELMO_STATE_NORMAL, 33, PELMO_ERR_WAITING},
        {"free: the null list", PELMO_STATE_NORMAL, 0, PELMO_ERR_BAD_ARG},
    };
    // Not logged in wins over waiting, and waiting wins over a bad argument; only when the session
    // is free does CreateConfReq reach its null-list check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.SetState(c.state);
        s.SetTimerState(c.wait);
        EXPECT_EQ(s.CreateConfReq(*info, nullptr, 0), c.result);
        // CallMtReq takes no list, so where CreateConfReq is refused for its argument, it posts
        // and succeeds.
        EXPECT_EQ(s.CallMtReq(kConf, kMt), c.result == PELMO_ERR_BAD_ARG ? PELMO_OK : c.result);
        // A refused call leaves the wait state as set; the successful CallMtReq replaces it with
        // 53.
        EXPECT_EQ(s.GetTimerState(), c.result == PELMO_ERR_BAD_ARG ? 53 : c.wait);
    }
    // Restores the logged-in, free session the later tests expect.
    s.SetState(PELMO_STATE_NORMAL);
    s.SetTimerState(0);
}

TEST_F(ConfRequests, BadArgumentsAreRefusedWithNothingPostedAndTheWaitStateUntouched) {
    CMcuSession& s = LoggedIn();
    auto info = std::make_unique<TConfInfo>();
    const Bytes big(SERV_MSG_BODY_MAX, 1);
    CConfId conf = kConf;
    TDurationDate date = FilledRecord<TDurationDate>(1);
    TMt mt = kMt;
    u8 vmp = 1;
    TplArray<TSeizeChoice> choices;
    auto msg = std::make_unique<CRollMsg>(FilledRecord<CRollMsg>(0));
    auto longMsg = std::make_unique<CRollMsg>(*msg);
    longMsg->m_abyHead[9] = 0x10;
    // 0x1001 = 4097 in network order, a used length past the record's size.
    longMsg->m_abyHead[10] = 0x01;  // 4097: more than the record holds
    auto fullMsg = std::make_unique<CRollMsg>(*msg);
    fullMsg->m_abyHead[9] = 0x01;
    // 0x01F4 = 500, paired with 4700 terminals to push the message over the body limit.
    fullMsg->m_abyHead[10] = 0xF4;  // 500
    std::vector<TMt> mts(4700, kMt);
    std::vector<TMtPollParam> polls(2400, FilledRecord<TMtPollParam>(2));
    TTvWallPollInfo tw = FilledRecord<TTvWallPollInfo>(3);
    std::vector<TAddMtInfo> adds(193, FilledRecord<TAddMtInfo>(4));
    tagRecParam param = FilledRecord<tagRecParam>(5);
    TRecStartPara para = FilledRecord<TRecStartPara>(6);
    TVideoStreamCap ds = FilledRecord<TVideoStreamCap>(7);
    TAudioTypeDesc audio = FilledRecord<TAudioTypeDesc>(8);
    TMtAlias vrs = FilledRecord<TMtAlias>(9);
    vrs.m_AliasType = 2;
    TMtAlias none;
    ZeroRecord(none);
    TMt nullMt;
    // Names sized from SERV_MSG_BODY_MAX so the built body overruns it by a small margin, and
    // names just past each field limit.
    const std::string n128(128, 'a'), n129(129, 'a'), nShort(SERV_MSG_BODY_MAX - 29, 'a'),
        nPath(SERV_MSG_BODY_MAX - 6, 'a'), n253(253, 'a'), n255(255, 'a'), pwd33(33, 'p');
    std::vector<TMt> mixMembers(4771, kMt);

    struct Case {
        const char* what;
        std::function<u16()> call;
        bool checked;  // unchecked builders are tried with another request outstanding
    } cases[] = {
        {"create: list over the body", [&] { return s.CreateConfReq(*info, big.data(), SERV_MSG_BODY_MAX - 1122); }, true},
        {"create: negative length", [&] { return s.CreateConfReq(*info, big.data(), -1); }, true},
        {"create command: null list", [&] { return s.CreateConfCmdReq(*info, nullptr, 0); }, false},
        {"modify: null list", [&] { return s.ModifyConfReq(*info, nullptr, 0); }, true},
        {"modify command: list over the body", [&] { return s.ModifyConfCmdReq(*info, big.data(), 27502); }, false},
        {"hold: a date without a start", [&] { return s.HoldConfByTemplateReq(conf, nullptr, &date); }, true},
        {"password of 33", [&] { return s.ChgConfPwdReq(kConf, pwd33.c_str()); }, true},
        {"add no terminal", [&] { return s.AddMtReq(kConf, kMt, adds.data(), 0); }, true},
        {"add 193", [&] { return s.AddMtReq(kConf, kMt, adds.data(), 193); }, true},
        {"add a null list", [&] { return s.AddMtReq(kConf, kMt, static_cast<const TAddMtInfoEx*>(nullptr), 1); }, true},
        {"monitor channel 16", [&] { return s.StartMonitorReq(16, kConf, kMt, 1); }, false},
        {"stop monitor 17", [&] { return s.StopMonitorReq(17, 1); }, false},
        {"swap with channel 16", [&] { return s.SwitchMonitorReq(16); }, true},
        {"five seize choices", [&] { return s.SendMsgVmpPriseizeAck(kConf, vmp, mt, 5, choices); }, false},
        {"message: terminals without a list", [&] { return s.SendMsgCmd(kConf, nullptr, 2, *msg); }, true},
        {"message: used length over the record", [&] { return s.SendMsgCmd(kConf, nullptr, 0, *longMsg); }, true},
        {"message: over the body", [&] { return s.SendMsgCmd(kConf, mts.data(), 4700, *fullMsg); }, true},
        {"poll: null list", [&] { return s.StartConfPollCmd(kConf, 1, 1, nullptr, 2); }, true},
        {"poll: no entry", [&] { return s.StartConfPollCmd(kConf, 1, 1, polls.data(), 0); }, true},
        {"poll: over the body", [&] { return s.StartConfPollCmd(kConf, 1, 1, polls.data(), 2400); }, true},
        {"change poll: no entry", [&] { return s.ChangeConfPollParamCmd(kConf, 1, 1, polls.data(), 0); }, false},
        {"TV-wall poll: null list", [&] { return s.StartTwPollCmd(kConf, tw, nullptr, 1); }, true},
        {"mute: terminals without a list", [&] { return s.MtQuietReq(kConf, 2, nullptr, 1); }, true},
        {"mix: 256 members", [&] { return s.AddMixMemberCmd(kConf, mixMembers.data(), 256, 0, 0, 1); }, true},
        {"new mix without members", [&] { return s.AddMixMemberCmd(kConf, nullptr, 1, 0, 0, 0); }, true},
        {"remove over the body", [&] { return s.RemoveMixMemberCmd(kConf, mixMembers.data(), 4771); }, true},
        {"replace without the new member", [&] { return s.ReplaceMixMemberCmd(kConf, &kMt, nullptr); }, true},
        {"record: name of 128", [&] { return s.StartRecReq(kConf, kMt, kRecorder, param, ds, audio, n128.c_str(), vrs); }, true},
        {"record to a server: name of 129", [&] { return s.StartRecReq(kConf, kMt, nullMt, param, ds, audio, n129.c_str(), vrs); }, true},
        {"record: empty name", [&] { return s.StartRecReq(kConf, kMt, kRecorder, param, ds, audio, "", none); }, true},
        {"short record: name + 30 over the body", [&] { return s.StartRecReq(kConf, kMt, kRecorder, para, nShort.c_str()); }, true},
        {"short record: null name", [&] { return s.StartRecReq(kConf, kMt, kRecorder, para, nullptr); }, true},
        {"play: null name", [&] { return s.StartPlayReq(kConf, kRecorder, 1, nullptr, vrs, 0); }, true},
        {"play from a server without alias", [&] { return s.StartPlayReq(kConf, nullMt, 1, "a", none, 0); }, true},
        {"delete: empty name", [&] { return s.DeleteRecFileReq(kRecorder, "", nullptr); }, true},
        {"delete: path over the body", [&] { return s.DeleteRecFileReq(kRecorder, nPath.c_str(), nullptr); }, true},
        {"publish: path over the body", [&] { return s.PublishRecFileReq(kRecorder, nPath.c_str(), 1, nullptr); }, true},
        {"cancel: directory over the body", [&] { return s.CancelRecFilePublishReq(kRecorder, "a", nPath.c_str()); }, true},
        {"rename: path of 255", [&] { return s.ModifyRecFileReq(kRecorder, n253.c_str(), "b", "d"); }, true},
        {"rename: name of 255", [&] { return s.ModifyRecFileReq(kRecorder, "a", n255.c_str(), nullptr); }, true},
        {"rename: null new name", [&] { return s.ModifyRecFileReq(kRecorder, "a", nullptr, nullptr); }, true},
        {"registry copy to nowhere", [&] { return s.GetRecorderMgr(nullptr); }, false},
    };
    // Checked builders start free so the refusal can only come from the argument; unchecked ones
    // run with wait state 33 to show they still refuse bad arguments and leave another's wait
    // alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int wait = c.checked ? 0 : 33;
        s.SetTimerState(wait);
        const u64 frames = FramesSent();
        // Every case must be refused, send no frame and keep the wait state.
        EXPECT_EQ(c.call(), PELMO_ERR_BAD_ARG);
        EXPECT_EQ(FramesSent(), frames);
        EXPECT_EQ(s.GetTimerState(), wait);
    }
    s.SetTimerState(0);
    // The limits themselves are accepted.
    EXPECT_EQ(s.CreateConfCmdReq(*info, big.data(), SERV_MSG_BODY_MAX - 1123), 0);
    EXPECT_EQ(s.RemoveMixMemberCmd(kConf, mixMembers.data(), 4770), 0);
    EXPECT_EQ(s.ModifyRecFileReq(kRecorder, n253.substr(1).c_str(), "b", "d"), 0);
    s.SetTimerState(0);
    // A 128-character name to a server is accepted, 129 is refused.
    EXPECT_EQ(s.StartRecReq(kConf, kMt, nullMt, param, ds, audio, n128.c_str(), vrs), 0);
    McuPost p;
    ASSERT_TRUE(LastPost(22502, &p));
    EXPECT_EQ(p.BodyLength(), 300);
    // The name starts at body offset 23 = 6 + 6 + 11, so byte 151 is the first padding byte after
    // 128 characters and must be zero.
    EXPECT_EQ(p.Body()[23 + 128], 0);
    ASSERT_TRUE(LastPost(22269, &p));
    // 4770 members of 6 bytes each: a 28620-byte body.
    EXPECT_EQ(p.BodyLength(), 6 * 4770);
    s.SetTimerState(0);
}

TEST_F(ConfRequests, ArgumentErrorLinesPrintWithEverySwitchOff) {
    CMcuSession& s = LoggedIn();
    // Captures console output from here on, while every print switch is off.
    testsupport::ConsoleCapture console;
    s.AddMtReq(kConf, kMt, static_cast<const TAddMtInfo*>(nullptr), 1);
    s.StartMonitorReq(16, kConf, kMt, 1);
    s.StopMonitorReq(17, 1);
    s.SendMsgCmd(kConf, nullptr, 1, CRollMsg());
    s.StartRecReq(kConf, kMt, kRecorder, TRecStartPara(), "");
    TMtAlias none;
    ZeroRecord(none);
    s.StartPlayReq(kConf, TMt(), 0, "a", none, 0);
    s.DeleteRecFileReq(kRecorder, nullptr, nullptr);
    s.PublishRecFileReq(kRecorder, "", 1, nullptr);
    s.CancelRecFilePublishReq(kRecorder, "", nullptr);
    s.ModifyRecFileReq(kRecorder, "", "b", nullptr);
    const std::string text = console.text();
    // Each expected line is searched from where the previous one was found, so they must appear in
    // this order.
    size_t at = 0;
    for (const char* line : {"AddMtReq param error!\n", "StartMonitorReq param error!\n", "StopMonitorReq param error!\n",
                             "SendMsgCmd param error", "StartRecReq param error!\n", "StartPlayReq param error!\n",
                             "DeleteRecFileReq param error!\n", "PublishRecFileReq param error!\n",
                             "CancelRecFilePublishReq param error!\n", "ModifyRecFileReq param error!\n"}) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
    }
    // The null-list lines only while the conference switch is on.
    auto info = std::make_unique<TConfInfo>();
    // With the conference switch off this call prints no null-list line; the capture is cleared
    // once the switch is on.
    s.CreateConfReq(*info, nullptr, 0);
    CMcuSession::s_bPrtConfMsg.store(1);
    console.clear();
    s.CreateConfReq(*info, nullptr, 0);
    s.ModifyConfReq(*info, nullptr, 0);
    // Both null-list lines must appear back to back.
    EXPECT_NE(console.text().find("ConfCreate param pbyPackInfo is NULL\nConfModify param pbyPackInfo is NULL\n"),
              std::string::npos);
}

TEST_F(ConfRequests, RefusedPostsAndTheWaitStateEachLeaves) {
    CMcuSession& s = LoggedIn();
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        // Channels 1 and 5 hold terminals, so stopping every monitor posts for those two.
        s.m_atMonitorParam[1].m_tSrcMt = kMt;
        s.m_atMonitorParam[5].m_tSrcMt = kMt2;
    }
    TMtAlias vrs = FilledRecord<TMtAlias>(1);
    struct Case {
        const char* what;
        std::function<u16()> call;
        int before;
        u32 fail;  // posts to refuse: a timed request's timer self-post comes first
        int after;
    } cases[] = {
        {"timed request", [&] { return s.CallMtReq(kConf, kMt); }, 0, 2, 0},
        {"mute", [&] { return s.MtQuietReq(kConf, 1, &kMt, 1); }, 0, 2, 0},
        {"mix delay", [&] { return s.ModifyMixDelayTimeReq(kConf, 1); }, 0, 2, 0},
        {"call mode: no wait state, cleared anyway", [&] { return s.SetCallModeReq(kConf, kMt, 1); }, 0, 2, 0},
        {"VMP selection", [&] { return s.VmpSelReq(kConf, kMt, 1); }, 0, 2, 0},
        {"alias list clears another's wait state", [&] { return s.GetMtAliasListReq(kConf, kMt); }, 33, 2, 0},
        {"poll parameters clear it too", [&] { return s.GetConfPollParamReq(kConf); }, 33, 1, 0},
        {"alias list command leaves it", [&] { return s.GetMtAliasListCmdReq(kConf, kMt); }, 33, 1, 33},
        {"bit rates leave it", [&] { return s.GetMtBitrateReq(kConf, kMt); }, 33, 1, 33},
        {"monitor start replaced it, then cleared", [&] { return s.StartMonitorReq(1, kConf, kMt, 1); }, 33, 2, 0},
        {"delete is no success", [&] { return s.DelMtReq(kConf, kMt); }, 0, 1, 0},
        {"file list", [&] { return s.GetGrpRecFileCmd(vrs, 1, nullptr, 0, 1); }, 33, 1, 33},
        {"command", [&] { return s.SetChairmanModeCmd(kConf, 1); }, 0, 1, 0},
    };
    // The posts to refuse are set per case and reset afterwards, since a case may use fewer than
    // it was given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.SetTimerState(c.before);
        HuxFailNextPosts(c.fail);
        // Each refused post is reported as PELMO_ERR_POST; the wait state afterwards shows which
        // builders clear it, including another request's 33, and which leave it.
        EXPECT_EQ(c.call(), PELMO_ERR_POST);
        EXPECT_EQ(s.GetTimerState(), c.after);
        HuxFailNextPosts(0);
    }
    // Stopping every monitor tries each channel in use; one refusal makes it a refusal.
    s.SetTimerState(0);
    mcu_.ClearPosts();
    // One refusal: the channel 1 post is refused, yet the channel 5 post still reaches the MCU.
    HuxFailNextPosts(1);
    EXPECT_EQ(s.StopAllMonitorCmd(), PELMO_ERR_POST);
    McuPost p;
    ASSERT_TRUE(LastPost(22172, &p));
    EXPECT_EQ(p.content[8], 5);
    EXPECT_EQ(mcu_.CountPosts(22172), 1u);
    mcu_.ClearPosts();
    // With nothing refused both channels are stopped, in order 1 then 5, untimed, with mode 3 at
    // body byte 12 and the channel repeated at body byte 13.
    EXPECT_EQ(s.StopAllMonitorCmd(), 0);
    ASSERT_TRUE(mcu_.WaitForPost([&](const McuPost& q) { return q.HeaderEvent() == 22172 && q.content[8] == 5; }));
    std::vector<int> channels;
    for (const McuPost& q : mcu_.Posts()) {
        if (q.HeaderEvent() == 22172) {
            channels.push_back(q.content[8]);
            EXPECT_EQ(q.TimeOut(), 0);
            EXPECT_EQ(q.Body()[12], 3);
            EXPECT_EQ(q.Body()[13], q.content[8]);
        }
    }
    EXPECT_EQ(channels, (std::vector<int>{1, 5}));
}

TEST_F(ConfRequests, UncheckedBuildersPostInAnyState) {
    CMcuSession& s = LoggedIn();
    auto info = std::make_unique<TConfInfo>();
    TMt mt = kMt;
    u8 vmp = 2;
    TplArray<TSeizeChoice> choices;
    TMtPollParam poll = FilledRecord<TMtPollParam>(1);
    TMtAlias vrs = FilledRecord<TMtAlias>(2);
    const u8 pack = 0;
    struct Case {
        const char* what;
        std::function<u16()> call;
        u16 event;
        int after;
    } cases[] = {
        {"create command", [&] { return s.CreateConfCmdReq(*info, &pack, 0); }, 22026, 33},
        {"modify command", [&] { return s.ModifyConfCmdReq(*info, &pack, 0); }, 22070, 33},
        {"enter password", [&] { return s.EnterConfPwdCmd(kConf, "x"); }, 22057, 33},
        {"refuse password", [&] { return s.RefuseEnterConfPwdCmd(kConf); }, 22058, 33},
        {"delete terminal", [&] { return s.DelMtReq(kConf, kMt); }, 22152, 33},
        {"alias list", [&] { return s.GetMtAliasListReq(kConf, kMt); }, 22406, 33},
        {"alias list command", [&] { return s.GetMtAliasListCmdReq(kConf, kMt); }, 22406, 33},
        {"seize answer", [&] { return s.SendMsgVmpPriseizeAck(kConf, vmp, mt, 0, choices); }, 22922, 33},
        {"seize refusal", [&] { return s.SendMsgVmpPriseizeNAck(kConf, vmp, mt); }, 22923, 33},
        {"change poll", [&] { return s.ChangeConfPollParamCmd(kConf, 1, 1, &poll, 1); }, 22220, 33},
        {"poll parameters", [&] { return s.GetConfPollParamReq(kConf); }, 22216, 33},
        {"bit rates", [&] { return s.GetMtBitrateReq(kConf, kMt); }, 22424, 33},
        {"group files", [&] { return s.GetGrpRecFileCmd(vrs, 1, nullptr, 0, 1); }, 22576, 33},
        {"server groups", [&] { return s.GetVrsGrpCmd(nullptr, vrs, 1, 1); }, 22576, 33},
        {"all files", [&] { return s.GetAllRecFileCmd(kRecorder, nullptr); }, 22576, 33},
        {"close list", [&] { return s.CloseListRecordCmd(vrs, kConf); }, 22587, 33},
        {"server status", [&] { return s.GetVrsStatusCmd(1, 2, kConf, kMt); }, 22565, 33},
        {"monitor start replaces the wait state", [&] { return s.StartMonitorReq(0, kConf, kMt, 1); }, 22162, 47},
        {"monitor stop replaces it", [&] { return s.StopMonitorReq(0, 1); }, 22172, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mcu_.ClearPosts();
        // Idle and waiting on 33: these builders must still post and succeed; only the monitor
        // start and stop replace the wait state with 47 and 48.
        s.SetState(PELMO_STATE_IDLE);
        s.SetTimerState(33);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(s.GetTimerState(), c.after);
        // Set back to normal before the next case.
        s.SetState(PELMO_STATE_NORMAL);
        McuPost p;
        EXPECT_TRUE(LastPost(c.event, &p));
    }
    s.SetTimerState(0);
}

// ------------------------------------------------------ side effects ----

TEST_F(ConfRequests, EnteredPasswordMarksTheConferenceOnlyWhenPosted) {
    CMcuSession& s = LoggedIn();
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        auto conf = std::make_unique<CConf>();
        conf->m_tConfInfo.m_cConfId = kConf;
        s.m_cConfTable.SetAt(*conf);
    }
    // Reads the conference's entered flag under the data lock.
    auto entered = [&](const CConfId& id) {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        return s.m_cConfTable[id]->m_dwPwdEntered;
    };
    // A refused post must leave the conference unmarked.
    HuxFailNextPosts(1);
    EXPECT_EQ(s.EnterConfPwdCmd(kConf, "pw"), PELMO_ERR_POST);
    EXPECT_EQ(entered(kConf), 0u);
    EXPECT_EQ(s.EnterConfPwdCmd(kSticky, "pw"), 0);  // not in the table: posted, nothing marked
    // The unknown id marks neither the shared null entry nor kConf.
    EXPECT_EQ(g_tNull.m_cConf.m_dwPwdEntered, 0u);
    EXPECT_EQ(entered(kConf), 0u);
    // Only a posted entry for a conference in the table sets the flag.
    EXPECT_EQ(s.EnterConfPwdCmd(kConf, "pw"), 0);
    EXPECT_EQ(entered(kConf), 1u);
}

tagMonitorParam Monitor(const TMt& mt, u8 aux1, u8 aux2, u8 mode, const CConfId& conf) {
    tagMonitorParam p;
    // Zeroed first so unset fields compare as zero bytes in the swap records.
    memset(static_cast<void*>(&p), 0, sizeof p);
    p.m_tSrcMt = mt;
    p.m_byAux1 = aux1;
    p.m_byAux2 = aux2;
    p.m_byMode = mode;
    p.m_cConfId = conf;
    return p;
}

TEST_F(ConfRequests, MonitorSwapIsRecordedAndContinuedByTheStartAcknowledgement) {
    CMcuSession& s = LoggedIn();
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        // Channel 0 watches kMt of kConf, channel 3 watches kMt2 of kSticky.
        s.m_atMonitorParam[0] = Monitor(kMt, 1, 2, 3, kConf);
        s.m_atMonitorParam[3] = Monitor(kMt2, 4, 5, 1, kSticky);
    }
    McuReply ack;
    ack.event = kStartMonitorAck;
    // Every start-monitor post is answered with kStartMonitorAck, which runs TestStartMonitorAck.
    mcu_.SetFixture(22162, {ack});
    ASSERT_EQ(s.SwitchMonitorReq(3), 0);
    // Channel 3's terminal starts on channel 0; the acknowledgement moves channel 0's to 3.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return mcu_.CountPosts(22162) == 2; }));
    std::vector<McuPost> starts;
    for (const McuPost& p : mcu_.Posts()) {
        if (p.HeaderEvent() == 22162) starts.push_back(p);
    }
    // A plain console posts no stop before the swap's starts.
    EXPECT_EQ(mcu_.CountPosts(22172), 0u);  // a console stops nothing first
    ASSERT_EQ(starts.size(), 2u);
    // The first start puts channel 3's terminal kMt2, mode 1, onto channel 0 under kSticky's id.
    EXPECT_EQ(starts[0].content[8], 0);
    EXPECT_EQ(starts[0].ConfId(), Mcu(kSticky));
    const Bytes first = starts[0].Body(), second = starts[1].Body();
    EXPECT_EQ(Bytes(first.begin() + 6, first.end()), Cat(kMt2, Bytes{1, 0, 0}));
    EXPECT_EQ(starts[1].content[8], 3);
    EXPECT_EQ(starts[1].ConfId(), Mcu(kConf));
    // The acknowledgement's continuation puts kMt, mode 3, onto channel 3 under kConf.
    EXPECT_EQ(Bytes(second.begin() + 6, second.end()), Cat(kMt, Bytes{3, 3, 0}));
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    // Record 0 was consumed; record 1 still holds kMt2, a zero byte, aux 4 and 5, mode 1 and
    // kSticky: 6 + 4 + 16 = 26 bytes.
    EXPECT_EQ(Bytes(s.m_atMonitorSwap[0], s.m_atMonitorSwap[0] + 26), Zeros(26));  // consumed
    EXPECT_EQ(Bytes(s.m_atMonitorSwap[1], s.m_atMonitorSwap[1] + 26), Cat(kMt2, Bytes{0, 4, 5, 1}, kSticky));
}

TEST_F(ConfRequests, DispatchingConsoleSwapStopsBothChannelsAndATimeOutClearsTheRecords) {
    CMcuSession& s = LoggedIn(83);
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        s.m_atMonitorParam[0] = Monitor(kMt, 1, 2, 3, kConf);
        s.m_atMonitorParam[3] = Monitor(kMt2, 4, 5, 1, kConf);
    }
    // Without a fixture nothing answers, so the reply timer must expire.
    ASSERT_EQ(s.SwitchMonitorReq(3), 0);  // no fixture: no answer
    ASSERT_TRUE(testsupport::WaitUntil([&] { return mcu_.CountPosts(22162) == 1; }));
    std::vector<int> stops;
    for (const McuPost& p : mcu_.Posts()) {
        if (p.HeaderEvent() == 22172) {
            stops.push_back(p.content[8]);
            EXPECT_EQ(p.TimeOut(), 0);
            EXPECT_EQ(p.Body()[12], 3);
        }
    }
    // A dispatching console first stops both channels, 0 then 3, untimed with mode 3, and then
    // posts one start.
    EXPECT_EQ(stops, (std::vector<int>{0, 3}));
    // The start waits in state 47 with its reply timer running.
    EXPECT_EQ(s.GetTimerState(), 47);
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        EXPECT_EQ(s.m_atMonitorSwap[0][6], 3);  // record 1 goes to channel 3
    }
    // The unanswered start is reported once as a time-out; up to 10 seconds are allowed for the
    // timer.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return CountReports(MCS_DISP_OPERATE_TIMEOUT) == 1; },
                                       std::chrono::seconds(10)));
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    // The time-out cleared both 26-byte swap records.
    EXPECT_EQ(Bytes(&s.m_atMonitorSwap[0][0], &s.m_atMonitorSwap[0][0] + 52), Zeros(52));
}

TEST_F(ConfRequests, FileListRequestsEmptyTheCachedListsTheyRefill) {
    CMcuSession& s = LoggedIn();
    TMtAlias vrs = FilledRecord<TMtAlias>(0x15);
    // Group count of the server found by vrs, or of the recorder when one is given, read under the
    // data lock.
    auto groups = [&](const TMt* recorder) {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        IRecDvc* dvc = recorder != nullptr ? s.GetRecorderMgr()->GetRecDvc(*recorder) : s.GetRecorderMgr()->GetRecDvc(vrs);
        return dvc->GetRecFileMgr()->GetGroupNum();
    };
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        UDvcTag tag;
        tag.m_tAlias = vrs;
        // One recording server tagged by vrs and one recorder tagged by kRecorder, each holding
        // one group.
        IRecDvc* server = s.GetRecorderMgr()->AddRecDvc(emVrs);
        server->SetDvcTag(tag);
        server->GetRecFileMgr()->AddGroup();
        UDvcTag rtag;
        rtag.m_tMt = kRecorder;
        IRecDvc* recorder = s.GetRecorderMgr()->AddRecDvc(emRecPlayDvc);
        recorder->SetDvcTag(rtag);
        recorder->GetRecFileMgr()->AddGroup();
    }
    // A start index of 25 keeps the cached groups; 0 empties them for the refill.
    EXPECT_EQ(s.GetVrsGrpCmd(nullptr, vrs, 25, 25), 0);
    EXPECT_EQ(groups(nullptr), 1u);
    EXPECT_EQ(s.GetVrsGrpCmd(nullptr, vrs, 0, 25), 0);
    EXPECT_EQ(groups(nullptr), 0u);
    // The null terminal matches no recorder, so kRecorder keeps its group; asking for kRecorder
    // itself empties it.
    EXPECT_EQ(s.GetAllRecFileCmd(TMt(), nullptr), 0);  // a null recorder touches nothing
    EXPECT_EQ(groups(&kRecorder), 1u);
    EXPECT_EQ(s.GetAllRecFileCmd(kRecorder, nullptr), 0);
    EXPECT_EQ(groups(&kRecorder), 0u);

    // The registry copy: the target is cleared and gets clones.
    CRecorderMgr copy;
    copy.AddRecDvc(emVrs);
    copy.AddRecDvc(emVrs);
    copy.AddRecDvc(emVrs);
    // The three devices in the target are dropped and the session's two are cloned in, so the copy
    // holds 2 devices at addresses distinct from the session's.
    EXPECT_EQ(s.GetRecorderMgr(&copy), 0);
    EXPECT_EQ(copy.GetNum(), 2);
    EXPECT_NE(copy.GetRecDvc(vrs), s.GetRecorderMgr()->GetRecDvc(vrs));
    EXPECT_NE(copy.GetRecDvc(vrs), nullptr);
}

TEST_F(ConfRequests, ConsoleLinesAndPrintUserTraces) {
    CMcuSession& s = LoggedIn();
    for (const char* user : {"TZavTime", "TDurationDate", "recstart", "recplay", "recfile", "starthdtvwall",
                             "MCS_MCU_STARTSWITCHMC_REQ"}) {
        // Each print user is registered and its log opened so the traces it guards reach the
        // console.
        CNmsPrint::RegUser(user, user);
        CNmsPrint::OpenLog(user);
    }
    // All message printing on, so every request prints its PostMsgToMcu line.
    CMcuSession::SetAllMsgPrint(true);
    testsupport::ConsoleCapture console;
    auto tmpl = std::make_unique<TConfInfo>();
    tmpl->m_tStatus.m_abyConfMode[0] = 2;
    const u8 pack = 0;
    CConfId vcs = kConf;
    vcs.m_abyConfId[14] = 1;
    TZavTime start;
    ZeroRecord(start);
    start.m_wYear.Set(2026);
    start.m_byMonth = 12;
    start.m_byDay = 14;
    TMtAlias vrs;
    ZeroRecord(vrs);
    vrs.m_AliasType = 1;
    vrs.m_dwIpAddr.Set(0x0A000001);
    TRecProg prog;
    prog.m_dwCurProg.Set(10);
    prog.m_dwTotalTime.Set(100);
    TTWMember member;
    member.m_tMt = kMt2;
    member.m_byMemberType = 1;
    struct Step {
        std::function<u16()> call;
        std::string line;
    } steps[] = {
        {[&] { return s.ModifyConfReq(*tmpl, &pack, 0); }, "PostMsgToMcu MCS_MCU_MODIFYTEMPLATE_REQMCS_MCU_MODIFYCONF_REQ!\n"},
        {[&] { return s.HoldConfByTemplateReq(vcs, &start, nullptr); }, "PostMsgToMcu VCS_MCU_CREATECONF_BYTEMPLATE_REQ!\n"},
        {[&] { return s.StopVmpBrdstReq(kConf, 1); }, "PostMsgToMcu MCS_MCU_STOPVMPBRDST_REQ !\n"},
        {[&] { return s.TwChnlChangeModeCmd(kConf, 1, 2, 3, 4); }, "PostMsgToMcu MCS_MCU_CHGHDUVMPMODE_CMD!\n"},
        {[&] { return s.MtDumbReq(kConf, 1, &kMt, 1); }, "PostMsgToMcu MCS_MCU_MTAUDMUTE_REQ!\n"},
        {[&] { return s.EnterConfPwdCmd(kConf, "pw"); }, "PostMsgToMcu MCS_MCU_ENTERCONFPWD_ACK! CConfId: "},
        {[&] { return s.StopAllMonitorCmd(); }, "StopAllMonitorCmd!\n"},
        {[&] { return s.StartMonitorReq(2, kConf, kMt, 3); }, "mcuid:19200,mtid:5,DstChnIdx:2,Mode:3\n"},
        {[&] { return s.StartRecReq(kConf, kMt, kRecorder, tagRecParam(), TVideoStreamCap(), TAudioTypeDesc(), "f", vrs); },
         "Vrs rec, ip = 10.0.0.1\n"},
        {[&] { return s.SeekPlayReq(kConf, kRecorder, prog); }, "seek prog 10/100\n"},
        {[&] { return s.GetGrpRecFileCmd(vrs, 3, nullptr, 4, 5); }, "[GetGrpRecFileCmd] grpid = 3, start = 4, count = 5\n"},
        {[&] { return s.GetVrsGrpCmd(nullptr, vrs, 6, 7); }, "GetVrsGrpCmd startidx = 6, count = 7\n"},
        {[&] { return s.StartHDTvWallReq(kConf, kRecorder, member, 1, 2, 3); }, "SwitchInfo eqpid = 9\n"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.line);
        s.SetTimerState(0);
        console.clear();
        EXPECT_EQ(st.call(), 0);
        EXPECT_NE(console.text().find(st.line), std::string::npos) << console.text();
    }
    // The start time trace converts the year from network order.
    console.clear();
    s.SetTimerState(0);
    s.HoldConfByTemplateReq(vcs, &start, nullptr);
    // The year set in network order prints as 2026.
    EXPECT_NE(console.text().find("2026-12-14 0:0:0\n"), std::string::npos);
    s.SetTimerState(0);
    for (const char* user : {"TZavTime", "TDurationDate", "recstart", "recplay", "recfile", "starthdtvwall",
                             "MCS_MCU_STARTSWITCHMC_REQ"}) {
        // Closes the logs opened above.
        CNmsPrint::CloseLog(user);
    }
}

TEST_F(ConfRequests, ChangedVmpParametersAreDumpedToTheLogByStyle) {
    CMcuSession& s = LoggedIn();
    auto param = std::make_unique<TVMPParam_25Mem>();
    ZeroRecord(*param);
    u8* head = reinterpret_cast<u8*>(param.get());
    // Bytes 0 to 7 of the record get 10 to 17, so each dumped header field shows which byte it
    // came from.
    for (u8 i = 0; i < 8; ++i) head[i] = static_cast<u8>(10 + i);
    for (int i = 0; i < 25; ++i) {
        param->m_atVMPMember[i].m_tMt = Id(LOCAL_MCUIDX, static_cast<u8>(i + 1));
        param->m_atVMPMember[i].m_byMemberType = 2;
    }
    struct Case {
        u8 style;
        int members;
    } cases[] = {{2, 2}, {14, 20}, {27, 25}};
    // Drains earlier log records so the next Take sees only this call's.
    logcapture::Take();
    // With the body switch off a changed VMP parameter writes nothing to the log.
    EXPECT_EQ(s.ChgVmpParamReq(kConf, *param, 1), 0);  // body switch off: nothing
    EXPECT_TRUE(logcapture::Take().empty());
    CMcuSession::s_bPrtMcsMsgBody.store(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        s.SetTimerState(0);
        param->m_byVMPStyle = c.style;
        testsupport::ConsoleCapture console;
        ASSERT_EQ(s.ChgVmpParamReq(kConf, *param, 1), 0);
        EXPECT_NE(console.text().find("[MCS_MCU_CHANGEVMPPARAM_REQ]\n"), std::string::npos);
        std::vector<logcapture::Record> records = logcapture::Take();
        // Nine header records plus one per member of the style, every one at level 4 for module
        // 106.
        ASSERT_EQ(records.size(), 9u + c.members);
        for (const logcapture::Record& r : records) {
            EXPECT_EQ(r.level, 4);
            EXPECT_EQ(r.module, 106);
        }
        char style[32];
        snprintf(style, sizeof style, "m_byVMPStyle: %d\n", c.style);
        EXPECT_EQ(records[3].text, style);
        EXPECT_EQ(records[5].text, "m_byRimEnabled: 15\n");  // byte 5 before byte 4
        EXPECT_EQ(records[6].text, "m_byVMPMode: 14\n");
        char last[64];
        // The last record names member members - 1 and its terminal id members, since members were
        // numbered from 1.
        snprintf(last, sizeof last, "VMP member %d: (19200,%d), Type-2\n", c.members - 1, c.members);
        EXPECT_EQ(records.back().text, last);
    }
    s.SetTimerState(0);
}

// ------------------------------------------------------ two threads ----

TEST_F(ConfRequests, TwoThreadsShareOneSessionWithoutMixedBodiesOrTwoRequestsOutstanding) {
    CMcuSession& s = LoggedIn();
    // One request outstanding: of two threads racing for it, one wins, the other sees 12010.
    for (int round = 0; round < 20; ++round) {
        s.SetTimerState(0);
        // Both threads spin on go so their calls start together.
        std::atomic<int> go{0};
        u16 results[2] = {};
        std::thread a([&] {
            while (go.load() == 0) {}
            results[0] = s.CallMtReq(kConf, kMt);
        });
        std::thread b([&] {
            while (go.load() == 0) {}
            results[1] = s.SpecChairmanReq(kConf, kMt2);
        });
        go.store(1);
        a.join();
        b.join();
        const bool aWon = results[0] == 0;
        // Exactly one call gets the single outstanding slot; the other is refused as waiting.
        EXPECT_EQ(results[aWon ? 1 : 0], PELMO_ERR_WAITING) << round;
        EXPECT_EQ(results[aWon ? 0 : 1], 0) << round;
        // The winner's wait state: 53 for CallMtReq, 41 for SpecChairmanReq.
        EXPECT_EQ(s.GetTimerState(), aWon ? 53 : 41) << round;
    }
    s.SetTimerState(0);
    // Commands of two threads, each body from one caller only.
    mcu_.ClearPosts();
    auto scheme = std::make_unique<tagITInnerMatrixScheme>(FilledRecord<tagITInnerMatrixScheme>(0xAA));
    tagITVideoSourceInfo source = FilledRecord<tagITVideoSourceInfo>(0xBB);
    // Fifty commands from each thread, 100 posts in all.
    constexpr int kEach = 50;
    std::thread a([&] {
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(s.MatriSaveScheCmd(kConf, kMt, *scheme), 0);
    });
    std::thread b([&] {
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(s.ViedeoExSetInfoCmd(kConf, kMt2, source), 0);
    });
    a.join();
    b.join();
    // Waits until every post from both threads has arrived before checking bodies.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return mcu_.CountPosts(22479) == kEach && mcu_.CountPosts(22815) == kEach; }));
    // Each body must be entirely one caller's record, never bytes of both.
    for (const McuPost& p : mcu_.Posts()) {
        if (p.HeaderEvent() == 22479) {
            EXPECT_EQ(p.Body(), Cat(kMt, *scheme));
        } else if (p.HeaderEvent() == 22815) {
            EXPECT_EQ(p.Body(), Cat(kMt2, source));
        }
    }
}

}  // namespace
