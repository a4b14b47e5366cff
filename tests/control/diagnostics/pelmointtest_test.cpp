// The integration-test responder: an application of the test answers the queries, sent
// with HuxSendSync, from a session logged in to the test MCU.
#include "control/diagnostics/pelmointtest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "tests/support/mcu_update_fixtures.h"
#include "tests/support/session_login_road.h"
#include "tests/support/test_mcu.h"
#include "tests/support/test_support.h"

namespace {

namespace fx = testsupport::mcufix;
using Bytes = std::vector<u8>;

// SetUp creates the responder app under this id, and Query addresses its instance 1. kLoginOk is
// the only event OnReport reacts to.
constexpr u16 kResponderApp = 61;
constexpr u32 kLoginOk = 1153;

// These are shared between OnReport and SetUp's wait. g_logged_in is read and written only under
// g_lock, and SetUp clears it before each login.
std::mutex g_lock;
std::condition_variable g_cv;
bool g_logged_in = false;

// Only a kLoginOk event sets the flag and wakes every waiter. Every event returns 0, and the other
// arguments are ignored.
u32 OnReport(u32, u32 event, uintptr_t, u32) {
    if (event == kLoginOk) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_logged_in = true;
        g_cv.notify_all();
    }
    return 0;
}

// This runs once during static initialization, before any test, so these handlers are bound before
// SetUp connects. The bool only gives the lambda somewhere to run.
const bool g_bound = [] {
    // Event 22003 is answered by playing the login reply from the test support helper, with the
    // flags false and true.
    BindConnectHandler(22003, [](CMcuSession* s, CMsgHandler* ins, const CMessage* m) {
        testsupport::PlayLoginAck(s, ins, m, false, true);
    });
    BindConnectHandler(EV_SET_TIMER, [](CMcuSession*, CMsgHandler* ins, const CMessage* m) {
        u32 ms = 0;
        // A body shorter than four bytes leaves the delay at 0 instead of reading past its end.
        // The four bytes are taken in host order.
        if (m->length >= 4) memcpy(&ms, m->content, 4);
        ins->PelmoSetTimer(TIMER_WAIT_REPLY, static_cast<int>(ms));
    });
    BindConnectHandler(HUX_DISCONNECT, [](CMcuSession* s, CMsgHandler*, const CMessage*) {
        s->m_dwMcuNode.store(0);
        s->Free(0);
    });
    return true;
}();

// This is the responder application type. SetUp creates a fresh one for each test, and TearDown
// destroys it.
typedef zTemplate<CIntTestMsgHandler, 1> CResponderApp;

// Copies the object's in-memory bytes exactly, padding and host byte order included. Query bodies
// and expected answers are built this way.
template <typename T>
Bytes Raw(const T& t) {
    const u8* p = reinterpret_cast<const u8*>(&t);
    return Bytes(p, p + sizeof t);
}

// Returns the four bytes of v in host order. On a little-endian host, U32(1) is {1, 0, 0, 0}, the
// form the responder's yes/no and count answers are compared against.
Bytes U32(u32 v) { return Raw(v); }

// The u32 at `at`; a failure, and 0, where the answer ends before it.
u32 ReadU32(const Bytes& b, size_t at) {
    u32 v = 0;
    // The check uses at + 4 rather than at alone. For example, reading at 8 from a 10-byte answer
    // fails, because bytes 8 to 11 are not all there.
    if (b.size() < at + 4) {
        ADD_FAILURE() << "an answer of " << b.size() << " bytes has no u32 at " << at;
        return v;
    }
    memcpy(&v, b.data() + at, 4);
    return v;
}

// Concatenates the parts in order with no separator or padding, for example a conference id, then
// a TMt, then a start index.
Bytes JoinQuery(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The fixture brings up a test MCU, logs session 0 in to it, and starts the responder. Each test
// then talks to the responder only through Query.
class Responder : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            // The flag is cleared before the login starts, so the wait below sees this test's
            // login and not a flag left over from an earlier test.
            g_logged_in = false;
        }
        ASSERT_EQ(McsInit(0, 0), 0);
        // The callback is installed before connecting, so the login report cannot arrive before
        // anything is listening for it.
        SetPelmodllCallBack(OnReport);
        ASSERT_TRUE(mcu_.StartOnFreeAddress());
        CMcuSession& s = Session();
        int index = 0;
        ASSERT_EQ(s.Create(0x3000, index, 75), 0);
        u32 reserved = 0;
        // All three credential arguments are "admin".
        ASSERT_EQ(s.ConnectMcuReq(mcu_.address().c_str(), mcu_.port(), "admin", "admin", "admin", reserved), 0);
        std::unique_lock<std::mutex> guard(g_lock);
        // Waits at most five seconds. The predicate covers both a report that arrived before the
        // wait began and spurious wakeups.
        ASSERT_TRUE(g_cv.wait_for(guard, std::chrono::seconds(5), [] { return g_logged_in; }));
        guard.unlock();
        // The responder starts only once the session is logged in.
        app_ = std::make_unique<CResponderApp>();
        ASSERT_EQ(app_->CreateApp("IntTest", kResponderApp, 80, 100, 204800), 0);
        // A stale selection from elsewhere must not matter.
        g_nSessionIndex = 9;
    }
    // Undoes SetUp in reverse order: the responder goes first, the report callback is cleared
    // before McsQuit, and the MCU stops last.
    void TearDown() override {
        app_.reset();
        SetPelmodllCallBack(nullptr);
        McsQuit();
        mcu_.Stop();
    }
    // Always reads slot 0 of the global session array.
    static CMcuSession& Session() { return g_ptCtrlData->m_acMcuSession[0]; }

    // The answer, or nothing when the responder stays silent.
    std::optional<Bytes> Query(u16 event, const Bytes& body = {}, u32 timeout_ms = 2000) {
        Bytes ack(65535);
        u16 len = 0;
        // An empty body is sent as a null pointer with length 0.
        int rc = HuxSendSync(HUX_MAKEIID(kResponderApp, 1), event, body.empty() ? nullptr : body.data(),
                             static_cast<u32>(body.size()), 0, ack.data(), static_cast<u16>(ack.size()), &len,
                             timeout_ms);
        // Any nonzero result, including a timeout, counts as silence, so Silent cannot tell a
        // refusal from an error.
        if (rc != 0) return std::nullopt;
        ack.resize(len);
        return ack;
    }
    // Expects no answer within 300 ms, which keeps silent cases shorter than Query's default wait.
    // The event number goes into the failure message.
    void Silent(u16 event, const Bytes& body = {}) { EXPECT_FALSE(Query(event, body, 300).has_value()) << event; }
    void Select() {
        // The MCU's address is sent as a u32 in host order. The responder answers 1 when the
        // address matches a session and switches g_nSessionIndex to that session.
        auto r = Query(PELMO_QUERY_SETMCUSESSION, U32(ntohl(mcu_.address_net())));
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(*r, U32(1));
    }

    testsupport::TestMcu mcu_;
    std::unique_ptr<CResponderApp> app_;
};

TEST_F(Responder, SessionSelectionAndLogonNeedNoSession) {
    // Logon answers even while the selected index, 9, points at a free session. USERNUM stays
    // silent until a session is selected.
    EXPECT_EQ(Query(PELMO_QUERY_USERLOGON), U32(1));
    Silent(PELMO_QUERY_USERNUM);  // session 9 is free
    EXPECT_EQ(Query(PELMO_QUERY_SETMCUSESSION, U32(0x7F000009)), U32(0));
    EXPECT_EQ(g_nSessionIndex, 9);
    // A three-byte body is not a u32 address, so it gets no answer at all.
    Silent(PELMO_QUERY_SETMCUSESSION, {1, 2, 3});
    Select();
    EXPECT_EQ(g_nSessionIndex, 0);
    // Once a session is selected, USERNUM answers 0, since no users have been added yet.
    EXPECT_EQ(Query(PELMO_QUERY_USERNUM), U32(0));
    Silent(11030);  // no such query
    Silent(12000);
}

TEST_F(Responder, AddressBookPages) {
    Select();
    // With an empty book, the answer is a lone 0 count rather than the 12-byte page header used
    // below.
    EXPECT_EQ(Query(PELMO_QUERY_ADDRALLENTRY, U32(0)), U32(0));
    EXPECT_EQ(Query(PELMO_QUERY_ADDRALLGROUP, U32(0)), U32(0));
    {
        // The book is filled under the session's data lock. Entries are numbered 1 to 150 and
        // groups 1 to 45, and only group 1 lists an entry, entry 7.
        std::lock_guard<std::recursive_mutex> guard(Session().m_tDataLock);
        for (u32 i = 0; i < 150; ++i) {
            TMcuAddrEntryV1 e;
            ZeroRecord(e);
            e.m_dwEntryIdx.Set(i + 1);
            snprintf(e.m_achEntryName, sizeof e.m_achEntryName, "entry%u", i + 1);
            Session().m_cAddrBook.AddEntry(e);
        }
        for (u32 i = 0; i < 45; ++i) {
            TMcuAddrGroupV1 g;
            ZeroRecord(g);
            g.m_dwGroupIdx.Set(i + 1);
            if (i == 0) {
                g.m_dwEntryNum.Set(1);
                g.m_adwEntryIdx[0].Set(7);
            }
            Session().m_cAddrBook.AddGroup(g);
        }
    }
    EXPECT_EQ(Query(PELMO_QUERY_ADDRENTRYUSEDNUM), U32(150));
    EXPECT_EQ(Query(PELMO_QUERY_ADDRGROUPUSEDNUM), U32(45));
    // Each page answer is a 12-byte header (total, start, count) followed by count records of size
    // bytes. From 120 only 30 entries remain, so the answer is 12 + 30 × 143 = 4302 bytes. From 0,
    // a page holds 100 entries or 40 groups. From 150 or 0xFFFFFFFF the count is 0, but the header
    // still carries the total.
    const struct {
        u16 event;
        u32 start, count, size;
    } pages[] = {
        {PELMO_QUERY_ADDRALLENTRY, 0, 100, 143}, {PELMO_QUERY_ADDRALLENTRY, 120, 30, 143},
        {PELMO_QUERY_ADDRALLENTRY, 150, 0, 143}, {PELMO_QUERY_ADDRALLENTRY, 0xFFFFFFFF, 0, 143},
        {PELMO_QUERY_ADDRALLGROUP, 0, 40, 809},  {PELMO_QUERY_ADDRALLGROUP, 44, 1, 809},
    };
    for (const auto& p : pages) {
        auto r = Query(p.event, U32(p.start));
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->size(), 12 + p.count * p.size) << p.event << " " << p.start;
        EXPECT_EQ(ReadU32(*r, 0), p.event == PELMO_QUERY_ADDRALLENTRY ? 150u : 45u);
        EXPECT_EQ(ReadU32(*r, 4), p.start);
        EXPECT_EQ(ReadU32(*r, 8), p.count);
    }
    // The first entry of the second page is entry 121, as the MCU packs it.
    auto r = Query(PELMO_QUERY_ADDRALLENTRY, U32(120));
    // Entry 121 is built the same way the book was filled. Only the first 143 packed bytes are
    // compared, against the answer's first record at offset 12.
    TMcuAddrEntryV1 e121;
    ZeroRecord(e121);
    e121.m_dwEntryIdx.Set(121);
    strcpy(e121.m_achEntryName, "entry121");
    Bytes packed(143 + 256);  // the name tails follow the fixed part
    CMcuSession::PackTMcuAddrEntryV1(e121, packed.data());
    EXPECT_TRUE(std::equal(packed.begin(), packed.begin() + 143, r->begin() + 12));

    TMcuAddrEntryV1 e;
    ZeroRecord(e);
    e.m_dwEntryIdx.Set(7);
    TMcuAddrGroupV1 g;
    ZeroRecord(g);
    g.m_dwGroupIdx.Set(1);
    // Entry 7 and group 1 exist, and group 1 lists entry 7, so all three queries answer 1. The
    // in-group query takes the entry record followed by the group record.
    EXPECT_EQ(Query(PELMO_QUERY_ENTRYEXIST, Raw(e)), U32(1));
    EXPECT_EQ(Query(PELMO_QUERY_GROUPEXIST, Raw(g)), U32(1));
    EXPECT_EQ(Query(PELMO_QUERY_ENTRYEXISTINGROUP, JoinQuery({Raw(e), Raw(g)})), U32(1));
    e.m_dwEntryIdx.Set(999);
    // As with entry 7, only the index is set. Entry 999 was never added, so the answer is 0.
    EXPECT_EQ(Query(PELMO_QUERY_ENTRYEXIST, Raw(e)), U32(0));
    // Bad lengths get no answer.
    Bytes shorter = Raw(e);
    shorter.pop_back();
    Silent(PELMO_QUERY_ENTRYEXIST, shorter);
    Silent(PELMO_QUERY_ADDRALLENTRY, {0, 0, 0});
    Silent(PELMO_QUERY_ENTRYEXISTINGROUP, Raw(e));
}

// Copies the first 16 bytes of the helper's id into the conference id's byte array.
CConfId ToConfId(const testsupport::McuConfId& id) {
    CConfId c;
    memcpy(c.m_abyConfId, id.data(), 16);
    return c;
}

TEST_F(Responder, ConferencesAndTerminals) {
    Select();
    const auto id = fx::ConfId(3);
    const CConfId conf_id = ToConfId(id);
    {
        // Installs conference 3, named review, with UpdateConfInfo and adds 30 terminals with
        // UpdateMtList. It then locks the conference so that CONFOTHERINFO has values to report.
        std::lock_guard<std::recursive_mutex> guard(Session().m_tDataLock);
        auto msg = std::make_unique<CServMsg>();
        Bytes body = fx::ConfInfo(id, 1, 0, "review");
        msg->SetConfId(conf_id);
        msg->SetMsgBody(body.data(), static_cast<u32>(body.size()));
        tagMcsParam p;
        ASSERT_EQ(Session().UpdateConfInfo(*msg, p, 0), 1);
        std::vector<fx::Bytes> mts;
        for (u8 i = 1; i <= 30; ++i) mts.push_back(fx::MtExt(fx::Tmt(fx::kLocalMcu, 3, 0, i), 0x0A000001u + i, "mt"));
        Bytes list = fx::FixedMtList(fx::Tmt(fx::kLocalMcu, 1, 0, 0), mts, false);
        msg->Clear();
        msg->SetEventId(fx::kMtListNotif);
        msg->SetConfId(conf_id);
        msg->SetMsgBody(list.data(), static_cast<u32>(list.size()));
        ASSERT_EQ(Session().UpdateMtList(*msg, p, 0), 1);
        CConf* c = (*Session().GetConfTable())[conf_id];
        c->m_byLocked = 1;
        c->SetLockMcsIp(0x0A000009);
        c->SetLockUsername(reinterpret_cast<const u8*>("bob"));
    }
    auto ids = Query(PELMO_QUERY_ALLCONFID);
    ASSERT_TRUE(ids.has_value());
    // The answer is a u32 count, 1 here, followed by the raw bytes of each conference id.
    EXPECT_EQ(*ids, JoinQuery({U32(1), Raw(conf_id)}));

    auto info = Query(PELMO_QUERY_CONFINFO, Raw(conf_id));
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->size(), sizeof(TConfInfo));
    // The answer is the raw TConfInfo, and the test finds the name as a C string at byte 92.
    EXPECT_STREQ(reinterpret_cast<const char*>(info->data()) + 92, "review");
    auto all = Query(PELMO_QUERY_CONFALLMTINFO, Raw(conf_id));
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 30657u);

    auto other = Query(PELMO_QUERY_CONFOTHERINFO, Raw(conf_id));
    ASSERT_TRUE(other.has_value());
    // The answer is 50 bytes: byte 0 is the lock flag, bytes 1 to 4 are the lock IP in host order,
    // and the user name starts at byte 5.
    ASSERT_EQ(other->size(), 50u);
    EXPECT_EQ((*other)[0], 1);
    EXPECT_EQ(ReadU32(*other, 1), 0x0A000009u);
    EXPECT_STREQ(reinterpret_cast<const char*>(other->data()) + 5, "bob");

    auto mcus = Query(PELMO_QUERY_CONFALLMCU, Raw(conf_id));
    ASSERT_TRUE(mcus.has_value());
    // The answer is a one-byte MCU count followed by six bytes per MCU, so a count of 2 would give
    // 13 bytes. The size is checked against whatever count comes back.
    EXPECT_EQ(mcus->size(), 1u + 6u * (*mcus)[0]);

    TMt local;
    local.SetMcuIdx(fx::kLocalMcu);
    local.SetMainType(1);
    auto mcu_other = Query(PELMO_QUERY_CONFMCUOTHERINFO, JoinQuery({Raw(conf_id), Raw(local)}));
    ASSERT_TRUE(mcu_other.has_value());
    EXPECT_EQ(mcu_other->size(), 77u);

    // Thirty terminals under the local MCU: a page holds what fits in the answer.
    const u32 fits = (kIntTestAnswerSize - 12) / sizeof(CMt);
    auto page = Query(PELMO_QUERY_MTTABLE, JoinQuery({Raw(conf_id), Raw(local), U32(0)}));
    ASSERT_TRUE(page.has_value());
    // The header is total, start, count. The first page starts at 0 and holds min(fits,
    // kIntTestMtPage) of the 30 terminals.
    EXPECT_EQ(ReadU32(*page, 0), 30u);
    EXPECT_EQ(ReadU32(*page, 8), std::min(fits, kIntTestMtPage));
    EXPECT_EQ(page->size(), 12 + std::min(fits, kIntTestMtPage) * sizeof(CMt));
    page = Query(PELMO_QUERY_MTTABLE, JoinQuery({Raw(conf_id), Raw(local), U32(25)}));
    ASSERT_TRUE(page.has_value());
    // From 25, only the terminals at indexes 25 to 29 remain, so the count is 5.
    EXPECT_EQ(ReadU32(*page, 8), 5u);
    page = Query(PELMO_QUERY_MTTABLE, JoinQuery({Raw(conf_id), Raw(local), U32(30)}));
    ASSERT_TRUE(page.has_value());
    // Starting at the total gives only the header, 30, 30, 0. The peripheral table differs: it
    // answers a lone 0 in this case.
    EXPECT_EQ(*page, JoinQuery({U32(30), U32(30), U32(0)}));

    TMt mt = local;
    // Terminal 4 with main type 3 was added. Id 99 was not, so that query is silent.
    mt.SetMainType(3);
    mt.SetMtId(4);
    auto one = Query(PELMO_QUERY_MT, JoinQuery({Raw(conf_id), Raw(mt)}));
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), sizeof(CMt));
    EXPECT_EQ(reinterpret_cast<const CMt*>(one->data())->GetMt().GetMtId(), 4);
    mt.SetMtId(99);
    Silent(PELMO_QUERY_MT, JoinQuery({Raw(conf_id), Raw(mt)}));

    // Unknown conferences and bad lengths get no answer.
    const CConfId unknown = ToConfId(fx::ConfId(77));
    Silent(PELMO_QUERY_CONFINFO, Raw(unknown));
    Silent(PELMO_QUERY_CONFOTHERINFO, Raw(unknown));
    Silent(PELMO_QUERY_MTTABLE, JoinQuery({Raw(unknown), Raw(local), U32(0)}));
    Silent(PELMO_QUERY_CONFINFO, JoinQuery({Raw(conf_id), {0}}));
    Silent(PELMO_QUERY_MTTABLE, JoinQuery({Raw(conf_id), Raw(local)}));
}

TEST_F(Responder, UsersMonitorsPeripheralsAndTheMcu) {
    Select();
    // The statuses are owned here for the whole test, and peris[5] is compared with the
    // responder's answer later.
    std::vector<std::unique_ptr<TPeriEqpStatus>> peris;
    {
        std::lock_guard<std::recursive_mutex> guard(Session().m_tDataLock);
        // Under the data lock, the test adds three users, sets monitor channel 2 to port 4000,
        // adds fourteen mixers with equipment ids 20 to 33, and sets the CPU figure to 37.
        for (const char* name : {"ann", "ben", "cy"}) {
            CExUsrInfo u;
            strcpy(u.m_achName, name);
            Session().GetUserManage()->SetUser(u);
        }
        tagMonitorParam m;
        memset(static_cast<void*>(&m), 0, sizeof m);
        m.m_byMode = 3;
        m.m_wLocalPort = 4000;
        Session().SetMonitorParam(2, &m);
        for (u8 i = 0; i < 14; ++i) {
            auto p = std::make_unique<TPeriEqpStatus>();
            memset(static_cast<void*>(p.get()), 0, sizeof *p);
            p->m_tEqp.SetMcuIdx(fx::kLocalMcu);
            p->m_tEqp.SetMainType(2);
            p->m_tEqp.SetSubType(1);  // a mixer
            p->m_tEqp.SetEqpId(static_cast<u8>(20 + i));
            Session().GetPeriTable()->m_cMixer.Add(p.get(), 1);
            peris.push_back(std::move(p));
        }
        Session().GetMcuCfg()->m_byCpuPercentage = 37;
    }
    EXPECT_EQ(Query(PELMO_QUERY_USERNUM), U32(3));
    auto users = Query(PELMO_QUERY_USERTABLE);
    ASSERT_TRUE(users.has_value());
    // The answer is a u32 user count followed by each user's raw CExUsrInfo. The test finds the
    // first name at byte 112 of the first record.
    ASSERT_EQ(users->size(), 4 + 3 * sizeof(CExUsrInfo));
    EXPECT_EQ(ReadU32(*users, 0), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(users->data()) + 4 + 112, "ann");

    // The body is a one-byte channel number. Channel 2 answers with its 112-byte parameter block,
    // while channel 16 and a two-byte body both get no answer.
    auto mon = Query(PELMO_QUERY_MONITORPARAM, {2});
    ASSERT_TRUE(mon.has_value());
    ASSERT_EQ(mon->size(), 112u);
    EXPECT_EQ(reinterpret_cast<const tagMonitorParam*>(mon->data())->m_wLocalPort, 4000);
    Silent(PELMO_QUERY_MONITORPARAM, {16});
    Silent(PELMO_QUERY_MONITORPARAM, {2, 0});

    // Fourteen peripherals: a page holds what fits in the answer.
    const u32 fits = (kIntTestAnswerSize - 12) / (sizeof(TPeriEqpStatus) + 4);
    auto table = Query(PELMO_QUERY_PERITABLE, U32(0));
    ASSERT_TRUE(table.has_value());
    const u32 count = std::min({14u, fits, kIntTestPeriPage});
    EXPECT_EQ(Bytes(table->begin(), table->begin() + 12), JoinQuery({U32(14), U32(0), U32(count)}));
    EXPECT_EQ(table->size(), 12 + count * (sizeof(TPeriEqpStatus) + 4));
    // Byte 15 is the fourth byte of the first record, where the first mixer's id, 20, appears.
    EXPECT_EQ((*table)[12 + 3], 20);
    table = Query(PELMO_QUERY_PERITABLE, U32(13));
    ASSERT_TRUE(table.has_value());
    // From 13, only the last of the fourteen peripherals remains.
    EXPECT_EQ(ReadU32(*table, 8), 1u);
    // At the total, the answer is a lone 0 rather than a header.
    EXPECT_EQ(Query(PELMO_QUERY_PERITABLE, U32(14)), U32(0));

    auto status = Query(PELMO_QUERY_PERISTATUS, Raw(peris[5]->m_tEqp));
    ASSERT_TRUE(status.has_value());
    // The answer matches the stored status byte for byte. An id of 99 matches no peripheral and
    // gets no answer.
    EXPECT_EQ(*status, Raw(*peris[5]));
    TMt missing = peris[5]->m_tEqp;
    missing.SetEqpId(99);
    Silent(PELMO_QUERY_PERISTATUS, Raw(missing));

    auto mcu = Query(PELMO_QUERY_MCUSTATUS);
    ASSERT_TRUE(mcu.has_value());
    // The answer is a raw 2320-byte block, and the CPU percentage set above is found at its offset
    // in tagMcuExt.
    ASSERT_EQ(mcu->size(), 2320u);
    EXPECT_EQ((*mcu)[offsetof(tagMcuExt, m_byCpuPercentage)], 37);
}

// Lines are printed only while the switch is 1. The "received" line comes before the length check,
// so the one-byte CONFINFO prints both of its lines. The last USERNUM, sent after the switch is
// back at 0, prints nothing.
TEST_F(Responder, ReceivedLinesUnderTheTestSwitch) {
    Select();
    testsupport::ConsoleCapture console;
    CMcuSession::s_bPrtIntTestMsg.store(1);
    Query(PELMO_QUERY_USERNUM);
    Silent(PELMO_QUERY_CONFINFO, {1});
    CMcuSession::s_bPrtIntTestMsg.store(0);
    Query(PELMO_QUERY_USERNUM);
    EXPECT_EQ(console.text(),
              "[CIntTestMsgDeal] PELMO_QUERY_USERNUM message received.\n"
              "[CIntTestMsgDeal] PELMO_QUERY_CONFINFO message received.\n"
              "[CIntTestMsgDeal] PELMO_QUERY_CONFINFO message length error!\n");
}

}  // namespace
