// Session queries (copies under the data lock) and the settings that do more than store
// a value.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "control/session/mcu_session.h"
#include "hux/include/hux.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

namespace fx = testsupport::mcufix;
using fx::Bytes;

// Copies the fixture's 16 id bytes into a CConfId, so lookups use exactly the id the fixture wrote
// into the bodies.
CConfId QueryConfId(const testsupport::McuConfId& id) {
    CConfId c;
    memcpy(c.m_abyConfId, id.data(), 16);
    return c;
}

// SetUp gives each test a fresh session and message, so no record or staged body carries over from
// one test to the next.
class Queries : public ::testing::Test {
protected:
    void SetUp() override {
        s_ = std::make_unique<CMcuSession>();
        msg_ = std::make_unique<CServMsg>();
    }
    // Stores an ongoing conference. The fixture's conference info gets the E164 text written at
    // the TConfInfo field offset and goes through UpdateConfInfo, which must report 1 for a stored
    // record.
    void AddConf(const testsupport::McuConfId& id, const char* e164, const std::string& name = "conf") {
        Bytes body = fx::ConfInfo(id, 1, 0, name);
        fx::PutText(body, offsetof(TConfInfo, m_achConfE164), e164);
        // Clear drops the previous body and id, so each add starts from an empty message.
        msg_->Clear();
        msg_->SetConfId(QueryConfId(id));
        msg_->SetMsgBody(body.data(), static_cast<u32>(body.size()));
        tagMcsParam p;
        ASSERT_EQ(s_->UpdateConfInfo(*msg_, p, 0), 1);
    }
    // Runs the call while another thread holds the data lock: it must not wait for it.
    bool RunsWithoutTheLock(const std::function<u16()>& call, u16 want) {
        // The holder thread takes the lock, signals locked, then blocks until release is set.
        std::promise<void> locked, release;
        std::thread holder([&] {
            std::lock_guard<std::recursive_mutex> guard(s_->m_tDataLock);
            locked.set_value();
            release.get_future().wait();
        });
        // The call may start only once the lock is held; otherwise a call that does lock could
        // pass by running before the holder.
        locked.get_future().wait();
        // launch::async runs the call on its own thread, so its owner differs from the holder's
        // and even the recursive mutex would block it; a deferred call would run only inside
        // get().
        auto result = std::async(std::launch::async, call);
        // A call still waiting on the lock after two seconds counts as a failure.
        const bool done = result.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // Release comes before join, or the holder never returns. Releasing also lets a blocked
        // call take the lock and finish, so destroying the future does not wait forever.
        release.set_value();
        holder.join();
        // With &&, a timed-out call's result is not read here.
        return done && result.get() == want;
    }

    std::unique_ptr<CMcuSession> s_;
    std::unique_ptr<CServMsg> msg_;
};

TEST_F(Queries, NullDestinationsAreRefusedWithoutTheLock) {
    // Each getter receives a null destination. The casts pick the pointer overload where a name is
    // overloaded, as with GetConfTable, which also has a no-argument form.
    const std::vector<std::function<u16()>> calls = {
        [&] { return s_->GetConfTable(static_cast<CConfTable*>(nullptr)); },
        [&] { return s_->GetConfTemSchTable(nullptr); },
        [&] { return s_->GetPeriTable(static_cast<CPeriTable*>(nullptr)); },
        [&] { return s_->GetMcu(nullptr); },
        [&] { return s_->GetAddrBook(nullptr); },
        [&] { return s_->GetUserManage(static_cast<CUserManage*>(nullptr)); },
        [&] { return s_->GetVcsUserManage(static_cast<CVcsUserManage*>(nullptr)); },
    };
    // Each call must return PELMO_ERR_BAD_ARG within the bound while another thread holds the
    // lock; i in the message names the failing call.
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(RunsWithoutTheLock(calls[i], PELMO_ERR_BAD_ARG)) << i;
    // The no-argument GetConfTable hands back the session's own table, not a copy.
    EXPECT_EQ(s_->GetConfTable(), &s_->m_cConfTable);
}

TEST_F(Queries, ConferenceLookUps) {
    // gone is added first and so takes slot 0; a carries the number 1001 and b an empty one.
    auto a = fx::ConfId(1), b = fx::ConfId(40), gone = fx::ConfId(80);
    AddConf(gone, "");
    AddConf(a, "1001");
    AddConf(b, "");
    s_->m_cConfTable -= QueryConfId(gone);  // slot 0 is free again, its record empty

    auto out = std::make_unique<CConf>();
    // A hit copies a's whole record into out and returns 0.
    EXPECT_EQ(s_->GetConf(QueryConfId(a), *out), 0);
    EXPECT_EQ(out->m_tConfInfo.m_cConfId, QueryConfId(a));
    // A miss: a null record with serial 0 and an empty tree.
    EXPECT_EQ(s_->GetConf(QueryConfId(gone), *out), PELMO_ERR_BAD_ARG);
    EXPECT_TRUE(out->m_tConfInfo.m_cConfId.IsNull());
    EXPECT_EQ(out->m_dwSerial, 0u);
    EXPECT_EQ(out->m_pcMtTree->GetItemCount(), 0u);
    // A null id misses the same way.
    EXPECT_EQ(s_->GetConf(CConfId(), *out), PELMO_ERR_BAD_ARG);

    EXPECT_EQ(s_->GetConfByE164("1001", *out), 0);
    EXPECT_EQ(out->m_tConfInfo.m_cConfId, QueryConfId(a));
    // An empty text finds the conference in use whose number is empty, never the free slot.
    EXPECT_EQ(s_->GetConfByE164("", *out), 0);
    EXPECT_EQ(out->m_tConfInfo.m_cConfId, QueryConfId(b));
    // With b removed, no in-use conference has an empty number. Serial 77 marks out, so the miss
    // can be seen to leave it, unlike GetConf's miss, which resets the record.
    s_->m_cConfTable -= QueryConfId(b);
    out->m_dwSerial = 77;
    EXPECT_EQ(s_->GetConfByE164("", *out), PELMO_ERR_BAD_ARG);
    EXPECT_EQ(out->m_dwSerial, 77u);  // untouched
}

TEST_F(Queries, TemplatesAndSchedulesAreLookedUpInTheirOwnHalf) {
    // Slots 0 to 63 hold templates and 64 onward schedules. The records are written straight into
    // the table: tmpl in slot 3, sched in slot 69, and slot 1 carries unused's id without being in
    // use.
    auto tmpl = QueryConfId(fx::ConfId(1)), sched = QueryConfId(fx::ConfId(40)), unused = QueryConfId(fx::ConfId(80));
    CConfTemSchTable& t = s_->m_cConfTemSchTable;
    t.m_atTemSchConf[3].m_dwInUse = 1;
    t.m_atTemSchConf[3].m_tConfInfo.m_cConfId = tmpl;
    t.m_atTemSchConf[64 + 5].m_dwInUse = 1;
    t.m_atTemSchConf[64 + 5].m_tConfInfo.m_cConfId = sched;
    t.m_atTemSchConf[1].m_tConfInfo.m_cConfId = unused;  // not in use
    CTemSchConf out;
    EXPECT_EQ(s_->GetConfTempByConfId(tmpl, out), 0);
    EXPECT_EQ(out.m_tConfInfo.m_cConfId, tmpl);
    EXPECT_EQ(s_->GetScheduleConfByConfId(sched, out), 0);
    EXPECT_EQ(out.m_tConfInfo.m_cConfId, sched);
    // Each half is searched only by its own lookup, and a slot not in use is skipped even when its
    // id matches.
    EXPECT_EQ(s_->GetConfTempByConfId(sched, out), PELMO_ERR_BAD_ARG);
    EXPECT_EQ(s_->GetScheduleConfByConfId(tmpl, out), PELMO_ERR_BAD_ARG);
    EXPECT_EQ(s_->GetConfTempByConfId(unused, out), PELMO_ERR_BAD_ARG);
    EXPECT_EQ(out.m_tConfInfo.m_cConfId, sched);  // misses leave it
}

TEST_F(Queries, CopiesAreIndependentOfTheSession) {
    auto id = fx::ConfId(1);
    AddConf(id, "1001", "before");
    // A terminal under the local MCU.
    Bytes list = fx::FixedMtList(fx::Tmt(fx::kLocalMcu, 1, 0, 0), {fx::MtExt(fx::Tmt(fx::kLocalMcu, 3, 0, 1), 1, "a")},
                                 false);
    msg_->Clear();
    msg_->SetEventId(fx::kMtListNotif);
    msg_->SetConfId(QueryConfId(id));
    msg_->SetMsgBody(list.data(), static_cast<u32>(list.size()));
    tagMcsParam p;
    // UpdateMtList returns 1 once it has applied the list to the stored conference.
    ASSERT_EQ(s_->UpdateMtList(*msg_, p, 0), 1);

    // Both the whole-table copy and the single-conference copy are taken before the rename.
    auto table = std::make_unique<CConfTable>();
    ASSERT_EQ(s_->GetConfTable(table.get()), 0);
    auto one = std::make_unique<CConf>();
    ASSERT_EQ(s_->GetConf(QueryConfId(id), *one), 0);
    // Re-adding the same id rewrites the session's record to "after", while both copies must still
    // read "before".
    AddConf(id, "1001", "after");
    EXPECT_STREQ((*table)[QueryConfId(id)]->m_tConfInfo.m_achConfName, "before");
    EXPECT_STREQ(one->m_tConfInfo.m_achConfName, "before");
    // Changing the copy's terminal leaves the session's.
    TMt mt;
    // The terminal's 6-byte TMt comes from the same fixture bytes, so GetMt finds that terminal in
    // either tree.
    memcpy(static_cast<void*>(&mt), fx::Tmt(fx::kLocalMcu, 3, 0, 1).data(), 6);
    one->GetMt(mt).SetShown(1);
    // The session's terminal stays unshown after the copy's flag is set, so the copy has its own
    // terminal tree.
    EXPECT_EQ((*s_->GetConfTable())[QueryConfId(id)]->GetMt(mt).IsShown(), 0);
    EXPECT_EQ(one->GetMt(mt).IsShown(), 1);
}

TEST_F(Queries, OtherTables) {
    // From a fresh session, the array built with (3, 4) comes back with no entries, no capacity
    // and no storage.
    TplArray<tagRecFileInfo> files(3, 4);
    EXPECT_EQ(s_->GetRecFileList(files), 0);
    EXPECT_EQ(files.GetCount(), 0);
    EXPECT_EQ(files.GetCapacity(), 0);
    EXPECT_EQ(files.GetData(), nullptr);

    // The session's book gets one zeroed entry with index 4, and the copied book must hold exactly
    // that one.
    TMcuAddrEntryV1 e;
    ZeroRecord(e);
    e.m_dwEntryIdx.Set(4);
    s_->m_cAddrBook.AddEntry(e);
    CMcuAddrBook book;
    EXPECT_EQ(s_->GetAddrBook(&book), 0);
    EXPECT_EQ(book.GetEntryNum(), 1);

    s_->m_cMcuCfg.m_byCpuPercentage = 42;
    tagMcuExt mcu;
    EXPECT_EQ(s_->GetMcu(&mcu), 0);
    EXPECT_EQ(mcu.m_byCpuPercentage, 42);
}

// ------------------------------------------------------------------ settings ----

TZavTime McuTime(time_t t) {
    // Converts seconds to local broken-down time. tm_year counts from 1900 and tm_mon from 0,
    // hence the +1900 and +1; tm_mon 0 becomes month 1.
    struct tm local = {};
    // localtime_r writes into the local struct instead of a shared static one.
    localtime_r(&t, &local);
    TZavTime z;
    z.m_wYear.Set(static_cast<u16>(local.tm_year + 1900));
    z.m_byMonth = static_cast<u8>(local.tm_mon + 1);
    z.m_byDay = static_cast<u8>(local.tm_mday);
    z.m_byHour = static_cast<u8>(local.tm_hour);
    z.m_byMinute = static_cast<u8>(local.tm_min);
    z.m_bySecond = static_cast<u8>(local.tm_sec);
    return z;
}

TEST_F(Queries, TimeSpanToTheMcu) {
    // The MCU clock is set 30 s behind this host, so the span, host time minus MCU time, comes out
    // near 30.
    TZavTime behind = McuTime(time(nullptr) - 30);
    s_->SetTimeSpan(&behind);
    EXPECT_GE(s_->GetTimeSpan(), 30);
    EXPECT_LE(s_->GetTimeSpan(), 32);  // the clock may pass a second or two meanwhile
    TZavTime bad = behind;
    bad.m_wYear.Set(0);  // before the epoch: cannot be converted
    s_->SetTimeSpan(&bad);
    // The conversion failed, so the earlier span is left as it was.
    EXPECT_GE(s_->GetTimeSpan(), 30);
    EXPECT_LE(s_->GetTimeSpan(), 32);
}

TEST_F(Queries, HduStyleRecords) {
    // 21 records with style index 1 to 21, more than the 16 slots hold.
    std::vector<THduStyleCfgInfo> list(21);
    for (size_t i = 0; i < list.size(); ++i) list[i].m_byStyleIdx = static_cast<u8>(i + 1);
    // Slots 0 to 15 are addressable, and 16 returns null.
    EXPECT_EQ(s_->GetHduStyle(15), &s_->m_atHduStyle[15]);
    EXPECT_EQ(s_->GetHduStyle(16), nullptr);
    struct Case {
        u8 count;
        int kept;
    } cases[] = {{2, 2}, {21, 16}, {0, 0}};
    for (const Case& c : cases) {
        // Each bulk set rewrites all 16 slots: slot i gets list[i] below the kept count and zeroes
        // from there on. Count 2 leaves slot 1 at index 2 and slot 2 at 0, count 21 is cut to 16,
        // and count 0 clears them all.
        s_->SetHduStyle(list.data(), c.count);
        for (u8 i = 0; i < 16; ++i) {
            EXPECT_EQ(s_->GetHduStyle(i)->m_byStyleIdx, i < c.kept ? i + 1 : 0) << int{c.count} << "/" << int{i};
        }
    }
    s_->SetHduStyle(nullptr, 3);  // nothing
    s_->SetHduStyle(16, list[0]);  // nothing
    // The single-slot setter copies list[4], style index 5, into slot 2.
    s_->SetHduStyle(2, list[4]);
    EXPECT_EQ(s_->GetHduStyle(2)->m_byStyleIdx, 5);
    EXPECT_EQ(s_->GetBakMcuIp(), 0u);
}

// ------------------------------------------------------------ account updaters ----

// A platform message: header of 48 bytes, then the body.
struct PlatformMsg {
    // Owns the bytes the CMessage points at. msg.content refers to the vector's buffer, so the
    // vector must not grow after construction and the struct must outlive any use of msg.
    std::vector<u8> content;
    CMessage msg{};
    explicit PlatformMsg(const Bytes& body) {
        content.assign(48, 0);
        content.insert(content.end(), body.begin(), body.end());
        // The body length goes big-endian into header bytes 32 and 33; a 546-byte body gives 0x02
        // and 0x22.
        content[32] = static_cast<u8>(body.size() >> 8);
        content[33] = static_cast<u8>(body.size());
        msg.content = content.data();
        msg.length = static_cast<u16>(content.size());
    }
};

// n user records of the given size with names "u0", "u1", ... at byte 112.
TEST_F(Queries, UserListsByApplicationKind) {
    // app is the session's application id (in these cases 75 fills console users and 83
    // dispatching-console users), size is the bytes per record sent, claimed is the count in the
    // body, records is how many are sent, and the last two are the users each table must end with.
    struct Case {
        u32 app;
        size_t size;
        int claimed, records;
        int console_users, vcs_users;
    } cases[] = {
        {75, 273, 3, 3, 3, 0},
        {83, 531, 2, 2, 0, 2},
        {83, 273, 2, 2, 0, 1},   // 546 bytes hold one whole 531-byte record
        {75, 273, 9, 2, 2, 0},   // claims more than the body holds
        {75, 273, 0, 2, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh session per case, so users from one case do not add to the next.
        s_ = std::make_unique<CMcuSession>();
        s_->m_dwMcuAppId = c.app;
        PlatformMsg m(fx::UserList(c.claimed, c.records, c.size));
        // UpdateUserTable returns 0 in every case, even when it reads fewer records than claimed;
        // a claimed count of 0 reads neither of the two sent.
        EXPECT_EQ(s_->UpdateUserTable(&m.msg), 0u);
        EXPECT_EQ(s_->GetUserManage()->GetUserNum(), c.console_users) << c.app << "/" << c.size;
        EXPECT_EQ(s_->GetVcsUserManage()->GetUserNum(), c.vcs_users) << c.app;
    }
}

TEST_F(Queries, UserGroupsSkipIdZeroAndStayInsideTheBody) {
    // Group ids 4, 0 and 6. The record with id 0 is skipped, leaving 2 groups.
    PlatformMsg m(fx::UserGroupList({4, 0, 6}));
    s_->UpdateUserGroupTable(&m.msg);
    EXPECT_EQ(s_->GetUserManage()->GetUserGroupNum(), 2);
    EXPECT_TRUE(s_->GetUserManage()->GroupIsExist(4));
    EXPECT_TRUE(s_->GetUserManage()->GroupIsExist(6));
    // A count of 5 over two whole records; a dispatching console's own table.
    s_ = std::make_unique<CMcuSession>();
    s_->m_dwMcuAppId = 83;
    Bytes short_body = fx::UserGroupList({1, 2}, 5);
    // The extra byte is less than a record, so only the two whole records are read despite the
    // claimed 5.
    short_body.push_back(9);
    PlatformMsg n(short_body);
    // With app 83, the groups go to the dispatching-console table and the console table stays
    // empty.
    s_->UpdateUserGroupTable(&n.msg);
    EXPECT_EQ(s_->GetVcsUserManage()->GetUserGroupNum(), 2);
    EXPECT_EQ(s_->GetUserManage()->GetUserGroupNum(), 0);
    // Shorter than a header: nothing.
    CMessage tiny{};
    u8 few[10] = {};
    tiny.content = few;
    // 10 bytes is less than the 48-byte header, so nothing is parsed and the 2 groups stay.
    tiny.length = sizeof few;
    s_->UpdateUserGroupTable(&tiny);
    EXPECT_EQ(s_->GetVcsUserManage()->GetUserGroupNum(), 2);
}

TEST_F(Queries, McuIdAndPollParameters) {
    TMt mcu;
    memcpy(static_cast<void*>(&mcu), fx::Tmt(7, 1, 2, 0).data(), 6);
    // SetMcuCfg keeps the 6 bytes of this TMt for MCU 7 in m_tMcu.
    s_->SetMcuCfg(mcu);
    EXPECT_EQ(memcmp(&s_->GetMcuCfg()->m_tMcu, &mcu, 6), 0);
    EXPECT_EQ(s_->GetTwPollParam(nullptr), PELMO_ERR_BAD_ARG);
    TTvWallPollParam p;
    memset(static_cast<void*>(&p), 0, sizeof p);
    p.m_byPollState = 1;
    // Channel 2 of equipment 120 is polling; the copy must report state 1 for the same pair.
    p.m_tTvWall.SetEqpId(120);
    p.m_byChnIdx = 2;
    s_->m_cTwPollParam.SetTwPollParam(p);
    CTwPollParam out;
    EXPECT_EQ(s_->GetTwPollParam(&out), 0);
    EXPECT_EQ(out.GetChnPollState(120, 2), 1);
}

TPeriEqpStatus Eqp(u8 sub_type, u8 id, u8 conf_idx, u8 byte7, const char* alias) {
    // Turns fixture bytes into a TPeriEqpStatus. The static_assert stops the build if the struct
    // and the fixture's layout differ in size, so the memcpy fills the whole struct exactly.
    const Bytes b = fx::PeriEqpStatus(sub_type, id, conf_idx, byte7, alias);
    TPeriEqpStatus t;
    static_assert(sizeof t == fx::kPeriEqpStatusSize);
    memcpy(static_cast<void*>(&t), b.data(), sizeof t);
    return t;
}

TEST_F(Queries, RecorderStatusReplacesTheDeviceWithTheSameTag) {
    // A recorder (sub type 3, id 33) with 2 channels. The second status keeps the same id and so
    // the same device tag.
    TPeriEqpStatus rec = Eqp(3, 33, 0, 0, "rec-1");
    rec.RecStatus().m_byRecChnnlNum = 2;
    s_->UpdatePeriStatus(&rec);
    memcpy(rec.m_achAlias, "rec-2-sixteen-ch", 16);  // all 16 bytes, no terminator
    rec.m_byOnline = 0;
    s_->UpdatePeriStatus(&rec);
    // The second status replaced the device rather than adding one: a single device remains, with
    // the new alias, offline, and the channel count from the record.
    ASSERT_EQ(s_->m_cRecorderMgr.GetNum(), 1);
    IRecDvc* dvc = s_->m_cRecorderMgr.GetRecDvc(u8{0});
    ASSERT_NE(dvc, nullptr);
    // All 16 alias bytes come back as a terminated 16-character string.
    EXPECT_STREQ(dvc->GetAlias(), "rec-2-sixteen-ch");
    EXPECT_EQ(dvc->IsOnline(), 0);
    EXPECT_EQ(dvc->GetRecUnitNum(), 2);
    // The device tag's TMt has main type TYPE_MT and the status's equipment id 33.
    EXPECT_EQ(dvc->GetDvcTag().m_tMt.GetMainType(), TYPE_MT);
    EXPECT_EQ(dvc->GetDvcTag().m_tMt.GetEqpId(), 33);
    EXPECT_EQ(s_->m_cPeriTable.m_cRecorder.GetCount(), 1);
    // Another kind of equipment makes no device.
    TPeriEqpStatus mixer = Eqp(1, 40, 0, 0, "mix");
    s_->UpdatePeriStatus(&mixer);
    EXPECT_EQ(s_->m_cRecorderMgr.GetNum(), 1);
}

TEST_F(Queries, CompositorStatusNamesTheConferencesCompositor) {
    auto id = fx::ConfId(1);
    AddConf(id, "1001");
    CConf* conf = s_->m_cConfTable[QueryConfId(id)];
    // The conference's local index 3 and an empty compositor entry 70 are set directly on the
    // session's record.
    conf->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx = 3;
    conf->GetVmpList()[70] = tagVmpParamInfo();
    TplArray<TPeriEqpStatus> vmps;
    TPeriEqpStatus idle = Eqp(2, 70, 3, 0, "vmp-idle");
    // Byte 7 of 0 leaves the alias empty, even with the matching index 3.
    s_->UpdateVmpInfo(&idle, vmps);
    EXPECT_EQ(conf->GetVmpList()[70].m_achAlias[0], 0);
    TPeriEqpStatus other_conf = Eqp(2, 70, 4, 1, "vmp-other");
    // Index 4 names another conference, so nothing changes.
    s_->UpdateVmpInfo(&other_conf, vmps);
    EXPECT_EQ(conf->GetVmpList()[70].m_achAlias[0], 0);
    TPeriEqpStatus used = Eqp(2, 70, 3, 1, "vmp-a");
    // Only the matching index 3 with a non-zero byte 7 copies the alias into entry 70.
    s_->UpdateVmpInfo(&used, vmps);
    EXPECT_STREQ(conf->GetVmpList()[70].m_achAlias, "vmp-a");
}

TEST_F(Queries, MonitorAndVmpStyleRecords) {
    EXPECT_EQ(s_->GetMonitorParam(15), &s_->m_atMonitorParam[15]);
    EXPECT_EQ(s_->GetMonitorParam(16), nullptr);
    tagMonitorParam p;
    // 0x11 in every byte, so the stored copy can be checked byte for byte.
    memset(static_cast<void*>(&p), 0x11, sizeof p);
    // An index out of range returns 0 and stores nothing; in range returns 1.
    EXPECT_EQ(s_->SetMonitorParam(16, &p), 0);
    EXPECT_EQ(s_->SetMonitorParam(3, &p), 1);
    EXPECT_EQ(memcmp(s_->GetMonitorParam(3), &p, sizeof p), 0);
    // A null parameter is accepted and zeroes the slot.
    EXPECT_EQ(s_->SetMonitorParam(3, nullptr), 1);
    const std::vector<u8> zero(sizeof(tagMonitorParam), 0);
    EXPECT_EQ(memcmp(s_->GetMonitorParam(3), zero.data(), zero.size()), 0);

    std::vector<TVmpStyleCfgInfo> list(7);
    for (size_t i = 0; i < list.size(); ++i) list[i].m_bySchemeId = static_cast<u8>(i + 1);
    EXPECT_EQ(s_->GetVmpStyle(4), &s_->m_atVmpStyle[4]);
    EXPECT_EQ(s_->GetVmpStyle(5), nullptr);
    // Five slots. Count 7 fills all 5, count 2 fills two and zeroes three, and unlike the HDU
    // styles, count 0 then leaves that state.
    struct Case {
        u8 count;
        int kept;
    } cases[] = {{7, 5}, {2, 2}, {0, 2}};  // 0 leaves the records as they were
    for (const Case& c : cases) {
        s_->SetVmpStyle(list.data(), c.count);
        for (u8 i = 0; i < 5; ++i) {
            EXPECT_EQ(s_->GetVmpStyle(i)->m_bySchemeId, i < c.kept ? i + 1 : 0) << int{c.count} << "/" << int{i};
        }
    }
    s_->SetVmpStyle(5, list[6]);  // nothing
    s_->SetVmpStyle(4, list[6]);
    EXPECT_EQ(s_->GetVmpStyle(4)->m_bySchemeId, 7);
}

// ------------------------------------------------------------------ schemas ----

Bytes SchemaNames(int claimed, const std::vector<std::string>& names) {
    // One claimed-count byte, then a zero-padded 32-byte field per name. A longer name is cut to
    // 32 bytes with no terminator, so 40 'n' bytes become 32.
    Bytes b = {static_cast<u8>(claimed)};
    for (const std::string& n : names) {
        Bytes field(32, 0);
        memcpy(field.data(), n.data(), std::min<size_t>(n.size(), 32));
        fx::Append(b, field);
    }
    return b;
}
Bytes SchemaData(const std::string& name, int claimed, int records) {
    // A name-length byte, the name, a claimed-count byte, then one zeroed TMtVCSPlanAlias-sized
    // record per terminal. Byte 0 is 3 and byte 1 is 'a' + i, which the test reads back as the
    // first character of the name.
    Bytes b = {static_cast<u8>(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(static_cast<u8>(claimed));
    for (int i = 0; i < records; ++i) {
        Bytes r(sizeof(TMtVCSPlanAlias), 0);
        r[0] = 3;
        r[1] = static_cast<u8>('a' + i);
        fx::Append(b, r);
    }
    return b;
}

TEST_F(Queries, SchemaUpdaters) {
    // Id form fx::ConfId(1, true) with app id 83, the form these tests use for dispatching-console
    // conferences.
    auto id = fx::ConfId(1, true);
    s_->m_dwMcuAppId = 83;
    AddConf(id, "1001");
    CConf* conf = s_->m_cConfTable[QueryConfId(id)];
    auto names = [&] {
        std::vector<std::string> out;
        for (size_t i = 0; i < conf->GetSchemaNum(); ++i) out.emplace_back(conf->GetSchema(i)->m_achName);
        return out;
    };
    // Replaces the body, keeps the conference id and returns the same message each time.
    auto feed = [&](const Bytes& body) -> CServMsg& {
        msg_->Clear();
        msg_->SetConfId(QueryConfId(id));
        msg_->SetMsgBody(body.data(), static_cast<u32>(body.size()));
        return *msg_;
    };
    tagMcsParam p;
    Bytes abc = SchemaNames(3, {"A", "B", "C"});
    // Returns 0 and stores the names in order; the staged report is this body with the conference
    // id, as fx::Staged builds it.
    EXPECT_EQ(s_->VcsUpdateSchema(feed(abc), p), 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Bytes(p.m_pbyMsgBody, p.m_pbyMsgBody + p.m_dwBodyLen), fx::Staged(id, abc));
    // Only C was sent, and only C remains.
    s_->VcsUpdateSchema(feed(SchemaNames(1, {"C"})), p);
    EXPECT_EQ(names(), (std::vector<std::string>{"C"}));
    // A 40-character name is kept to 31; a count beyond the body reads only whole names.
    s_->VcsUpdateSchema(feed(SchemaNames(9, {std::string(40, 'n'), "D"})), p);
    // C, stored earlier, stays first, with this body's two names after it.
    EXPECT_EQ(names(), (std::vector<std::string>{"C", std::string(31, 'n'), "D"}));

    // One schema's data replaces the stored one of that name, in its place.
    s_->VcsUpdateOneSchemaData(feed(SchemaData("C", 2, 2)), p);
    EXPECT_EQ(names()[0], "C");
    EXPECT_EQ(conf->GetSchema(0)->m_vecMt.size(), 2u);
    // All-schema data keeps a stored name and adds a new one; counts within the body.
    s_->VcsUpdateSchemaData(feed(SchemaData("C", 1, 1)), p);
    // C is already stored with 2 terminals, so the all-schema update does not replace them with
    // its 1.
    EXPECT_EQ(conf->GetSchema(0)->m_vecMt.size(), 2u);
    s_->VcsUpdateSchemaData(feed(SchemaData("E", 5, 3)), p);
    EXPECT_EQ(names().back(), "E");
    // E claims 5 but sends 3, so it gets 3 terminals; the third's name starts with 'c'.
    EXPECT_EQ(conf->GetSchema(names().size() - 1)->m_vecMt.size(), 3u);
    EXPECT_EQ(conf->GetSchema(names().size() - 1)->m_vecMt[2].m_achName[0], 'c');
    // A name running past the body changes nothing but is still staged.
    Bytes bad = {40, 'x', 'y'};
    s_->VcsUpdateOneSchemaData(feed(bad), p);
    EXPECT_EQ(names().size(), 4u);
    // Four schemas remain, yet the staged body length is 19, so the report still went out.
    EXPECT_EQ(p.m_dwBodyLen, 19u);
}

}  // namespace
