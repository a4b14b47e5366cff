// The conference and terminal updaters on a session's own tables, fed with the MCU's
// message bodies from the shared fixtures; staged bytes and parameter records compared
// byte for byte.  The terminal-status request of a terminal list goes to the test MCU.
#include <gtest/gtest.h>
#include <string.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/session/mcu_session.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/mcu_update_fixtures.h"
#include "tests/support/test_mcu.h"
#include "tests/support/session_login_road.h"

namespace {

namespace fx = testsupport::mcufix;
using fx::Bytes;
using testsupport::McuConfId;

// Exercises the session's updater methods directly on a session that never connects: message
// bodies are built with the mcufix fixtures, and the results are checked against the staged
// parameter record and the session's conference and terminal tables. The Updaters fixture creates
// one CMcuSession and routes application reports through OnReport into g_reports. Msg refills one
// shared CServMsg and resets param_ before each updater call. Conf and Mt look entries up,
// returning nullptr when the table has none. BuildConference sets up the conference with a lower
// MCU that most tests start from. The final test connects a session to a test MCU and watches
// which terminal-status requests UpdateMtList posts.
constexpr u8 kConfIdx = 3;
constexpr u16 kLowerMcu = 5;      // MCU index of the lower MCU ...
constexpr u8 kLowerMcuMtId = 10;  // ... which is terminal 10 of the local MCU
// SetUp writes this into m_dwMcuSrcId, and Msg uses it as the default instance; the tests expect
// m_bOwnRequest 1 when a message carries it and 0 for any other instance.
constexpr u8 kOwnInstance = 7;

// Reports that reached the application callback.
struct Report {
    u32 event;
    // A copy of the report's message body; it stays empty when the body pointer is null, whatever
    // the length says.
    Bytes data;
    // m_bOwnRequest widened to u32, so checks compare it against 0u.
    u32 own;
};
// Guards g_reports, which the callback fills and the tests drain; g_cv is signalled on every push
// so WaitReport can block until a wanted event arrives.
std::mutex g_lock;
std::condition_variable g_cv;
std::vector<Report> g_reports;

// Application callback installed with SetPelmodllCallBack; only the event and the parameter
// pointer are read, and param must point at a tagMcsParam. The body is copied before the lock is
// taken, so only the push and the notify run under g_lock.
u32 OnReport(u32, u32 event, uintptr_t param, u32) {
    const auto* p = reinterpret_cast<const tagMcsParam*>(param);
    Report r{event, {}, static_cast<u32>(p->m_bOwnRequest)};
    if (p->m_pbyMsgBody != nullptr) r.data.assign(p->m_pbyMsgBody, p->m_pbyMsgBody + p->m_dwBodyLen);
    std::lock_guard<std::mutex> guard(g_lock);
    g_reports.push_back(r);
    g_cv.notify_all();
    return 0;
}
// Swaps the vector out, so each call returns only the reports made since the previous call and
// leaves the list empty; SetUp and BuildConference call it to discard reports that the checks
// should not see.
std::vector<Report> TakeReports() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<Report> out;
    out.swap(g_reports);
    return out;
}

// Copies exactly 16 bytes, so every conference id handed to the session is the first 16 bytes of
// the fixture id.
CConfId ToConfId(const McuConfId& id) {
    CConfId c;
    memcpy(c.m_abyConfId, id.data(), 16);
    return c;
}
// Raw copy of the first sizeof(TMt) bytes; b must be at least that long, which holds for the
// terminal records built by fx::Tmt.
TMt ToTmt(const Bytes& b) {
    TMt t;
    memcpy(static_cast<void*>(&t), b.data(), sizeof t);
    return t;
}
// The bytes an updater staged for the application: m_dwBodyLen bytes starting at m_pbyMsgBody.
Bytes Staged(const tagMcsParam& p) { return Bytes(p.m_pbyMsgBody, p.m_pbyMsgBody + p.m_dwBodyLen); }

// A terminal of the local MCU inside conference index kConfIdx; tests modify byte 5 of this record
// to move it into another conference index.
Bytes LocalMt(u8 id) { return fx::Tmt(fx::kLocalMcu, 3, 0, id, 0, kConfIdx); }
// The lower MCU seen as terminal kLowerMcuMtId of the local MCU;
// ServiceStatusReturnsOnlyChangesAndResetsAnOfflineLowerMcu expects this entry to report IsSMcu()
// and to be offline.
Bytes LowerMcuAsMt() { return fx::Tmt(fx::kLocalMcu, 3, 5, kLowerMcuMtId, 0, kConfIdx); }
Bytes LowerMt(u8 id) { return fx::Tmt(kLowerMcu, 3, 0, id, 0, kConfIdx); }
// The lower MCU's own record, with the other fields zero; it serves as the MCU field of lists,
// lock records, media-source records and status requests.
Bytes LowerMcuTmt() { return fx::Tmt(kLowerMcu, 0, 0, 0); }

// A session (never connected) with its tables; messages as a handler hands them over.
class Updaters : public ::testing::Test {
protected:
    // Leftover reports and captured logs from earlier tests are dropped first. The callback is
    // installed before the session is created so no report is missed. The session gets app id 75
    // and then kOwnInstance as its source id.
    void SetUp() override {
        TakeReports();
        logcapture::Take();
        SetPelmodllCallBack(OnReport);
        s_ = std::make_unique<CMcuSession>();
        int index = 0;
        // A fatal failure here stops gtest from running the test body, so no test runs on a
        // session that failed to create.
        ASSERT_EQ(s_->Create(0, index, app_id_), 0);
        s_->m_dwMcuSrcId = kOwnInstance;
        msg_ = std::make_unique<CServMsg>();
    }
    // The session is destroyed before the callback is removed. The conf-info hook is reset so the
    // lambda from ConfInfoStagesTheRecordAsTheHookLeftIt does not run in later tests.
    void TearDown() override {
        s_.reset();
        SetPelmodllCallBack(nullptr);
        CMcuSession::SetCheatConfInfoFunc(nullptr);
    }

    // Reuses the single CServMsg, so a returned reference is valid only until the next Msg call.
    // Resetting param_ gives every updater an empty record, which lets tests tell a staged result
    // from a leftover.
    CServMsg& Msg(u16 event, const McuConfId& id, const Bytes& body, u8 instance = kOwnInstance) {
        msg_->Clear();
        msg_->SetEventId(event);
        msg_->SetConfId(ToConfId(id));
        msg_->SetInstance(instance);
        msg_->SetMsgBody(body.data(), static_cast<u32>(body.size()));
        param_ = tagMcsParam();
        return *msg_;
    }

    CConf* Conf(const McuConfId& id) {
        CConfId c = ToConfId(id);
        // IsExist is checked first, so a missing conference reads as nullptr and tests can assert
        // that it is absent.
        return s_->m_cConfTable.IsExist(c) ? s_->m_cConfTable[c] : nullptr;
    }
    CMt* Mt(const McuConfId& id, const Bytes& tmt) {
        CConf* c = Conf(id);
        if (c == nullptr) return nullptr;
        CMt& m = c->GetMt(ToTmt(tmt));
        // For a terminal it does not hold, GetMt hands back the shared g_tNull.m_cMt; comparing
        // the address maps that case to nullptr.
        return &m == &g_tNull.m_cMt ? nullptr : &m;
    }

    // A conference: local terminals 1..3 and the lower MCU (terminal 10, offline), and
    // below that MCU terminals 1 and 2 (only 1 in its bitmap); joined are local 1 and 2
    // and lower terminal 1.
    void BuildConference(const McuConfId& id) {
        // UpdateConfInfo returns 1 when the record is accepted, and every later step needs the
        // conference in the table.
        ASSERT_EQ(s_->UpdateConfInfo(Msg(fx::kConfInfoNotif, id, fx::ConfInfo(id)), param_, 0), 1);
        // Bitmaps of the local MCU: the first set lists terminals 1, 2, 3 and 10 of the
        // conference, the second the joined ones (1 and 2).
        Bytes local = fx::ConfMtInfo(fx::kLocalMcu, kConfIdx, {1, 2, 3, kLowerMcuMtId}, {1, 2});
        // The first part names the lower MCU (index 5, terminal 10 of the local MCU) and gives a
        // null upper MCU.
        s_->UpdateConfAllMtInfo(Msg(fx::kConfAllMtInfoNotif, id,
                                    fx::AllMtInfoFirst({{kLowerMcu, kLowerMcuMtId, 0}}, local, fx::NullTmt())),
                                param_);
        // A later part carries the lower MCU's own bitmaps, with terminal 1 both listed and
        // joined.
        s_->UpdateConfAllMtInfo(
            Msg(fx::kConfAllMtInfoNotif, id, fx::AllMtInfoPart(kLowerMcu, {fx::ConfMtInfo(kLowerMcu, kConfIdx, {1}, {1})})),
            param_);
        std::vector<Bytes> local_exts;
        // Local terminals 1..3 get addresses 0x0A000001..3 and names mt1..mt3; the lower MCU as
        // terminal gets 0x0A00000A.
        for (u8 i = 1; i <= 3; ++i) local_exts.push_back(fx::MtExt(LocalMt(i), 0x0A000000u + i, "mt" + std::to_string(i)));
        local_exts.push_back(fx::MtExt(LowerMcuAsMt(), 0x0A00000Au, "lower"));
        // The fixed-record list form, without a trailing alias count.
        ASSERT_EQ(s_->UpdateMtList(Msg(fx::kMtListNotif, id, fx::FixedMtList(fx::Tmt(fx::kLocalMcu, 1, 0, 0), local_exts, false)),
                                   param_, 0),
                  1);
        std::vector<std::vector<Bytes>> lower;
        for (u8 i = 1; i <= 2; ++i) {
            // The lower MCU's terminals go through the self-describing form, with 13 field lengths
            // that add up to a 69-byte record.
            lower.push_back(fx::MtExtUFields(fx::MtExtU(fx::MtExt(LowerMt(i), 0x0B000000u + i, ""), "low" + std::to_string(i))));
        }
        ASSERT_EQ(s_->UpdateMtList(Msg(fx::kGetMtListNotif, id,
                                       fx::SelfDescribingMtList(kLowerMcu, {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 4, 1, 50}, lower)),
                                   param_, 0),
                  1);
        // Terminal 2 of the lower MCU is absent from its bitmap, yet the list still creates its
        // table entry; VersionAndAliasOnlyForTerminalsInTheConference depends on this split.
        ASSERT_NE(Mt(id, LowerMt(2)), nullptr);
        // Drops the reports produced while building, so tests see only their own.
        TakeReports();
    }

    // With 75 as the session's app id, console conferences are accepted and dispatching-console
    // ones rejected (see ConfInfoFiltersByKindAndConsole).
    u32 app_id_ = 75;
    std::unique_ptr<CMcuSession> s_;
    std::unique_ptr<CServMsg> msg_;
    // Filled by the updaters; Msg resets it before each call.
    tagMcsParam param_;
};

// ------------------------------------------------------------- conference record ----

TEST_F(Updaters, ConfInfoFiltersByKindAndConsole) {
    // take_mode is the second ConfInfo argument and dispatching is the ConfId flag; result is what
    // UpdateConfInfo must return for that mix under app id app_id.
    struct Case {
        const char* what;
        u32 app_id;
        u8 take_mode;
        bool dispatching;
        BOOL32 result;
    } cases[] = {
        {"template on a console", 75, 2, false, 0},
        {"scheduled on a console", 75, 0, false, 0},
        {"dispatching-console conference on a console", 75, 1, true, 0},
        {"console conference on a console", 75, 1, false, 1},
        {"console conference on a dispatching console", 83, 1, false, 0},
        {"dispatching-console conference on a dispatching console", 83, 1, true, 1},
        {"neither kind of console", 14, 1, false, 0},
    };
    // seed += 20 gives ids 20, 40, 60 and so on, so each case starts from a conference the table
    // does not yet hold.
    u8 seed = 0;
    for (const Case& c : cases) {
        s_->m_dwMcuAppId = c.app_id;
        McuConfId id = fx::ConfId(seed += 20, c.dispatching);
        param_ = tagMcsParam();
        BOOL32 r = s_->UpdateConfInfo(Msg(fx::kConfInfoNotif, id, fx::ConfInfo(id, c.take_mode)), param_, 0);
        EXPECT_EQ(r, c.result) << c.what;
        // A rejected record must neither enter the table nor be staged; an accepted one must do
        // both.
        EXPECT_EQ(Conf(id) != nullptr, c.result == 1) << c.what;
        EXPECT_EQ(param_.m_pbyMsgBody != nullptr, c.result == 1) << c.what;
    }
}

TEST_F(Updaters, ConfInfoStagesTheRecordAsTheHookLeftIt) {
    // The hook receives the decoded record with send 0; it changes the first name character so the
    // test can see whether the table and the staged bytes both hold the record as the hook left
    // it.
    CMcuSession::SetCheatConfInfoFunc([](TConfInfo& info, int send) {
        EXPECT_EQ(send, 0);
        info.m_achConfName[0] = 'X';
    });
    McuConfId id = fx::ConfId(1);
    Bytes body = fx::ConfInfo(id, 1, 0, "room");
    // The same body arrives under the session's own instance and under a foreign one (9); only
    // m_bOwnRequest may differ.
    for (u8 instance : {kOwnInstance, u8{9}}) {
        ASSERT_EQ(s_->UpdateConfInfo(Msg(fx::kConfInfoNotif, id, body, instance), param_, 0), 1);
        Bytes want = body;
        // In the fixture layout, byte 92 of the body holds the first character of the conference
        // name, so "room" turns into "Xoom".
        want[92] = 'X';
        EXPECT_EQ(Staged(param_), fx::Staged(id, want));
        // The staged length is 1139 here and stays 1139 when the body carries an extended block
        // (next test).
        EXPECT_EQ(param_.m_dwBodyLen, 1139u);
        EXPECT_EQ(param_.m_bOwnRequest, instance == kOwnInstance ? 1 : 0);
        EXPECT_STREQ(Conf(id)->m_tConfInfo.m_achConfName, "Xoom");
    }
}

TEST_F(Updaters, ConfInfoReadsTheExtendedBlockOnlyWhenTheBodyIsLonger) {
    McuConfId id = fx::ConfId(1);
    Bytes body = fx::ConfInfo(id);
    // Audio descriptors {18/1}: a block of one element.
    Bytes longer = body;
    // The body gains an extended block; the record alone is still what gets staged.
    fx::Append(longer, {0, 5, 3, 0, 2, 18, 1});
    ASSERT_EQ(s_->UpdateConfInfo(Msg(fx::kConfInfoNotif, id, longer), param_, 0), 1);
    EXPECT_EQ(Conf(id)->m_tConfInfoEx.m_atAudioTypeDesc[0].m_byAudioMediaType, 18);
    EXPECT_EQ(param_.m_dwBodyLen, 1139u);  // the record only
    // A body holding only the record leaves the stored extended info as it was (18 stays).
    ASSERT_EQ(s_->UpdateConfInfo(Msg(fx::kConfInfoNotif, id, body), param_, 0), 1);
    EXPECT_EQ(Conf(id)->m_tConfInfoEx.m_atAudioTypeDesc[0].m_byAudioMediaType, 18);
    // A block cut by the end of the message: the elements before the cut apply.
    Bytes cut = body;
    // The second element lies past the end of the message, so only the first one (type 15) is
    // applied and the double-stream entry keeps 255.
    fx::Append(cut, {0, 14, 3, 0, 2, 15, 1, 2, 0, 5, 1, 2});
    ASSERT_EQ(s_->UpdateConfInfo(Msg(fx::kConfInfoNotif, id, cut), param_, 0), 1);
    EXPECT_EQ(Conf(id)->m_tConfInfoEx.m_atAudioTypeDesc[0].m_byAudioMediaType, 15);
    EXPECT_EQ(Conf(id)->m_tConfInfoEx.m_atDoubleStreamCapEx[0].m_byMediaType, 255);
    // Shorter than a record: ignored.
    Bytes shorter(body.begin(), body.end() - 1);
    EXPECT_EQ(s_->UpdateConfInfo(Msg(fx::kConfInfoNotif, id, shorter), param_, 0), 0);
}

TEST_F(Updaters, ConfInfoLockFlagOnCreation) {
    // created is UpdateConfInfo's third argument. Only the pair created 1 with lock mode 2 must
    // set m_byLocked.
    struct Case {
        int created;
        u8 lock_mode;
        u8 locked;
    } cases[] = {{1, 2, 1}, {1, 1, 0}, {0, 2, 0}};
    u8 seed = 0;
    for (const Case& c : cases) {
        McuConfId id = fx::ConfId(seed += 20);
        ASSERT_EQ(s_->UpdateConfInfo(Msg(22006, id, fx::ConfInfo(id, 1, c.lock_mode)), param_, c.created), 1);
        EXPECT_EQ(Conf(id)->m_byLocked, c.locked) << c.created << "/" << int{c.lock_mode};
    }
}

TEST_F(Updaters, ConfInfoWithAFullTableStillStagesAndReturnsOne) {
    // Ids 1, 4, 7, ... 190 are all distinct, so the table reaches 64 entries, the limit this test
    // relies on.
    for (u8 i = 0; i < 64; ++i) {
        McuConfId id = fx::ConfId(static_cast<u8>(i * 3 + 1));
        ASSERT_EQ(s_->UpdateConfInfo(Msg(fx::kConfInfoNotif, id, fx::ConfInfo(id)), param_, 0), 1);
    }
    ASSERT_EQ(s_->m_cConfTable.GetCount(), 64);
    McuConfId extra = fx::ConfId(250);
    // The 65th conference still returns 1 and is staged, but it does not enter the table.
    EXPECT_EQ(s_->UpdateConfInfo(Msg(fx::kConfInfoNotif, extra, fx::ConfInfo(extra)), param_, 0), 1);
    EXPECT_EQ(Conf(extra), nullptr);
    EXPECT_EQ(Staged(param_), fx::Staged(extra, fx::ConfInfo(extra)));
}

TEST_F(Updaters, ConfStatusLockInfoMixAndExtInfo) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    CConf* conf = Conf(id);

    TConfStatus status;
    // The 0x5A pattern makes memcmp catch any byte that was not copied into the stored status.
    memset(static_cast<void*>(&status), 0x5A, sizeof status);
    CConfId cid = ToConfId(id);
    s_->UpdateConfStatus(cid, status);
    EXPECT_EQ(memcmp(&conf->m_tConfInfo.m_tStatus, &status, sizeof status), 0);

    // Lock owner: 36 bytes store, 0 clears, anything between is not applied.
    s_->UpdateLockInfo(Msg(22047, id, fx::LockInfo(0x0A010203, std::string(32, 'u'))));
    EXPECT_EQ(conf->GetLockMcsIp(), 0x0A010203u);
    EXPECT_EQ(std::string(conf->GetLockUserName()), std::string(32, 'u'));
    // A 20-byte body is neither a full record nor empty, so the stored owner stays.
    s_->UpdateLockInfo(Msg(22047, id, Bytes(20, 1)));
    EXPECT_EQ(conf->GetLockMcsIp(), 0x0A010203u);
    s_->UpdateLockInfo(Msg(22047, id, {}));
    EXPECT_EQ(conf->GetLockMcsIp(), 0u);
    EXPECT_STREQ(conf->GetLockUserName(), "");

    // Mix parameters of the local MCU: the mode byte, the rest zero.
    Bytes mix = {2};
    // The return value 17 is the staged length: 16 id bytes plus the one mix byte. The empty
    // media-source case (16) and the alias case (body size + 16) follow the same rule.
    EXPECT_EQ(s_->UpdateMixParam(Msg(22264, id, mix), param_), 17u);
    EXPECT_EQ(conf->m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode, 2);
    EXPECT_EQ(conf->m_tConfInfo.m_tStatus.m_tMixParam.m_abyParam[0], 0);
    EXPECT_EQ(Staged(param_), fx::Staged(id, mix));

    // Multi-channel cascade MCUs: add, remove; the parameter record is not touched.
    Bytes ext = LowerMcuAsMt();
    // The ext body is the 6-byte terminal record of the lower MCU followed by one status byte.
    ext.push_back(1);
    s_->UpdateConfExtInfo(Msg(fx::kConfExtInfoNotif, id, ext), param_);
    EXPECT_EQ(conf->GetMcuMutilChannelStatus(ToTmt(LowerMcuAsMt())), 1);
    // The extended-info updater stages nothing, so param_ keeps the null body Msg gave it.
    EXPECT_EQ(param_.m_pbyMsgBody, nullptr);
    // Index 6 is that status byte; setting it to 0 removes the MCU from the multi-channel set.
    ext[6] = 0;
    s_->UpdateConfExtInfo(Msg(fx::kConfExtInfoNotif, id, ext), param_);
    EXPECT_EQ(conf->GetMcuMutilChannelStatus(ToTmt(LowerMcuAsMt())), 0);
}

TEST_F(Updaters, LowerMcuLockStatus) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    Bytes body = LowerMcuTmt();
    body.push_back(1);
    fx::Append(body, fx::Tmt(77, 0, 0, 0));  // no such MCU: skipped
    body.push_back(1);
    body.push_back(0xEE);                    // a partial record is not read
    s_->UpdateSMcuLockStatus(Msg(fx::kMcuLockStatusNotif, id, body), param_);
    EXPECT_EQ(Conf(id)->IsMcuLocked(kLowerMcu), 1);
    // The whole body is staged, including the skipped record and the trailing partial byte.
    EXPECT_EQ(Staged(param_), fx::Staged(id, body));
    // Msg's default instance is kOwnInstance, so the record counts as the session's own.
    EXPECT_EQ(param_.m_bOwnRequest, 1);
}

TEST_F(Updaters, McuMediaSourceChangeRule) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    // A media-source record: the lower MCU, then the source terminal.
    auto record = [](const Bytes& src) {
        Bytes b = LowerMcuTmt();
        fx::Append(b, src);
        return b;
    };
    Bytes src1 = LowerMt(1), src1_dir = LowerMt(1), src2 = LowerMt(2), src1_other_conf = LowerMt(1);
    // Byte 4 differs only in what the fixture comment calls direction; byte 5 is the conference
    // index.
    src1_dir[4] = 9;
    src1_other_conf[5] = kConfIdx + 1;
    struct Step {
        const char* what;
        Bytes src;
        BOOL32 changed;
    } steps[] = {
        {"first source", src1, 1},
        {"the same again", src1, 0},
        {"only the direction byte differs", src1_dir, 0},
        {"another terminal", src2, 1},
        {"back to the first", src1, 1},
        {"another conference index", src1_other_conf, 1},
    };
    for (const Step& s : steps) {
        Bytes body = record(s.src);
        EXPECT_EQ(s_->UpdateMcuMediaSrc(Msg(fx::kMcuMediaSrcNotif, id, body), param_), s.changed) << s.what;
        // The stored source always takes all 6 bytes of the latest record, including the
        // direction-only step where the result is 0, so byte 4 is stored as 9 even though no
        // change is reported.
        EXPECT_EQ(memcmp(&Conf(id)->GetMcu(kLowerMcu).m_tMediaSrc, s.src.data(), 6), 0) << s.what;
        EXPECT_EQ(Staged(param_), fx::Staged(id, body)) << s.what;
    }
    // No records: nothing changes, still staged.
    EXPECT_EQ(s_->UpdateMcuMediaSrc(Msg(fx::kMcuMediaSrcNotif, id, {}), param_), 0);
    // With no records the staging holds only the 16-byte conference id.
    EXPECT_EQ(param_.m_dwBodyLen, 16u);
}

TEST_F(Updaters, MultiTvWallStopTouchesTheStylesMembers) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    // Builds a TVMPParam for a style, with every member nulled and the given terminals placed at
    // the given member indices.
    auto param = [](u8 style, std::vector<std::pair<int, Bytes>> members) {
        TVMPParam p;
        memset(static_cast<void*>(&p), 0, sizeof p);
        // Null members match no terminal, so only the placed members can be marked.
        for (auto& m : p.m_atVMPMember) m.m_tMt.SetNullAll();
        p.m_byVMPStyle = style;
        for (auto& [i, tmt] : members) p.m_atVMPMember[i].m_tMt = ToTmt(tmt);
        return p;
    };
    // Style 14 shows 20 members: the last one counts.
    TVMPParam p14 = param(14, {{19, LocalMt(3)}});
    // With 0 the listed members are marked as being on the multi-view wall; the clearing calls
    // below pass 1.
    s_->UpdateMtMultiTvWallStatus(&p14, 0);
    EXPECT_EQ(Mt(id, LocalMt(3))->IsStatusMultiTvWall(), 1);
    // Style 1 shows one: member 1 is not touched.
    TVMPParam p1 = param(1, {{0, LocalMt(1)}, {1, LocalMt(2)}});
    s_->UpdateMtMultiTvWallStatus(&p1, 0);
    EXPECT_EQ(Mt(id, LocalMt(1))->IsStatusMultiTvWall(), 1);
    EXPECT_EQ(Mt(id, LocalMt(2))->IsStatusMultiTvWall(), 0);
    // The status form reads the parameters from its byte 2; stop clears.
    Bytes status(2 + sizeof(TVMPParam), 0);
    memcpy(status.data() + 2, &p14, sizeof p14);
    s_->UpdateMtMultiTvWallStatus(reinterpret_cast<const TVmpStatus*>(status.data()), 1);
    EXPECT_EQ(Mt(id, LocalMt(3))->IsStatusMultiTvWall(), 0);
    // A member of another conference index finds no conference.
    TVMPParam other = param(1, {{0, fx::Tmt(fx::kLocalMcu, 3, 0, 1, 0, kConfIdx + 1)}});
    // The member lies in conference index 4, so no conference matches, and local terminal 1 keeps
    // the mark set by the style-1 call.
    s_->UpdateMtMultiTvWallStatus(&other, 1);
    EXPECT_EQ(Mt(id, LocalMt(1))->IsStatusMultiTvWall(), 1);
}

// Every updater with a conference id the table does not hold: the shared null records
// stay as they were.
TEST_F(Updaters, UnknownConferenceChangesNothing) {
    McuConfId known = fx::ConfId(1);
    BuildConference(known);
    // Copies of the shared null conference and null terminal, compared after every updater has run
    // with the unknown id.
    const CConf null_before(g_tNull.m_cConf);
    const CMt null_mt_before(g_tNull.m_cMt);
    McuConfId id = fx::ConfId(90);
    CConfId cid = ToConfId(id);
    TConfStatus status;
    memset(static_cast<void*>(&status), 0x5A, sizeof status);
    s_->UpdateConfStatus(cid, status);
    s_->UpdateLockInfo(Msg(22047, id, fx::LockInfo(1, "x")));
    s_->UpdateMixParam(Msg(22264, id, {2}), param_);
    Bytes ext = LowerMcuAsMt();
    ext.push_back(1);
    s_->UpdateConfExtInfo(Msg(fx::kConfExtInfoNotif, id, ext), param_);
    Bytes lock = LowerMcuTmt();
    lock.push_back(1);
    s_->UpdateSMcuLockStatus(Msg(fx::kMcuLockStatusNotif, id, lock), param_);
    Bytes media = LowerMcuTmt();
    fx::Append(media, LowerMt(1));
    EXPECT_EQ(s_->UpdateMcuMediaSrc(Msg(fx::kMcuMediaSrcNotif, id, media), param_), 0);
    fx::MtStatus st(LocalMt(1));
    st.Set(fx::kStatusMixing, 1);
    TMtStatus tst;
    memcpy(static_cast<void*>(&tst), st.b.data(), sizeof tst);
    // Both UpdateMtStatus forms are called; the one with a change buffer must report 0 changes for
    // an unknown conference.
    s_->UpdateMtStatus(cid, &tst, 1, ToTmt(fx::Tmt(fx::kLocalMcu, 1, 0, 0)));
    EXPECT_EQ(s_->UpdateMtStatus(cid, &tst, 1, g_abyBufToUi + 16, ToTmt(fx::Tmt(fx::kLocalMcu, 1, 0, 0))), 0);
    s_->UpdateMtAlias(Msg(22419, id, [] {
        Bytes b = LocalMt(1);
        fx::Append(b, fx::MtAlias(3, "alias"));
        return b;
    }()), param_);
    s_->UpdateAllMtAlias(Msg(fx::kAllMtAliasNotif, id, fx::AllMtAlias(fx::kLocalMcu, {{1, {{3, "x"}}}})));
    s_->SetMtHasShow(cid, ToTmt(LocalMt(1)), 1);
    std::vector<Bytes> exts = {fx::MtExt(LocalMt(1), 1, "a")};
    // Even with created set to 1, the list for an unknown conference returns 1 and adds no
    // conference, as the count check below shows.
    EXPECT_EQ(s_->UpdateMtList(Msg(fx::kMtListNotif, id, fx::FixedMtList(fx::Tmt(fx::kLocalMcu, 1, 0, 0), exts, false)),
                               param_, 1),
              1);
    // A bitmap part whose MCU index is 0, for the conference the table does not hold.
    s_->UpdateConfAllMtInfo(Msg(fx::kConfAllMtInfoNotif, id, fx::AllMtInfoPart(0, {fx::ConfMtInfo(0, 1, {1}, {1})})),
                            param_);

    EXPECT_EQ(memcmp(&g_tNull.m_cConf.m_tConfInfo, &null_before.m_tConfInfo, sizeof(TConfInfo)), 0);
    EXPECT_EQ(memcmp(&g_tNull.m_cConf.m_tConfAllMtInfo, &null_before.m_tConfAllMtInfo, sizeof(TConfAllMtInfo)), 0);
    EXPECT_EQ(g_tNull.m_cConf.m_dwLockMcsIp, 0u);
    EXPECT_EQ(memcmp(&g_tNull.m_cMt, &null_mt_before, sizeof(CMt)), 0);
    // Only the conference from BuildConference remains.
    EXPECT_EQ(s_->m_cConfTable.GetCount(), 1);
    // The mixing status meant for the unknown conference did not reach the known conference's
    // terminal 1.
    EXPECT_EQ(Mt(known, LocalMt(1))->IsStatusMix(), 0);
}

// ------------------------------------------------------------------ terminal lists ----

TEST_F(Updaters, FixedListWithoutCountTakesAliasesFromItsRecords) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    std::vector<Bytes> exts, want;
    for (u8 i = 1; i <= 3; ++i) {
        exts.push_back(fx::MtExt(LocalMt(i), 0x0C000000u + i, std::string(16, static_cast<char>('a' + i))));
        // Without a count, each staged record's alias is the 16-character name from its own fixed
        // record.
        want.push_back(fx::MtExtU(exts.back(), std::string(16, static_cast<char>('a' + i))));
    }
    Bytes mcu = fx::Tmt(fx::kLocalMcu, 1, 0, 0);
    Bytes body = fx::FixedMtList(mcu, exts, false);
    fx::Append(body, Bytes(10, 0x77));  // 6 + 35 * 3 + 10: still three terminals
    ASSERT_EQ(s_->UpdateMtList(Msg(fx::kMtListNotif, id, body), param_, 0), 1);
    EXPECT_EQ(Staged(param_), fx::MtListStaging(id, mcu, want));
    // The 23-byte header is the 16-byte id, the 6-byte MCU record and a count byte, the same as
    // the empty staging in TerminalListChecks. Each terminal then takes 69 bytes.
    EXPECT_EQ(param_.m_dwBodyLen, 23u + 69 * 3);
    EXPECT_EQ(Mt(id, LocalMt(2))->m_tExt.m_dwIPAddr.Get(), 0x0C000002u);
    // The lower MCU, not listed this time, is gone from the local MCU's terminals.
    EXPECT_EQ(Mt(id, LowerMcuAsMt()), nullptr);
}

TEST_F(Updaters, FixedListWithCountTakesTheTrailingAliases) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    std::vector<Bytes> exts = {fx::MtExt(LocalMt(1), 1, "own1"), fx::MtExt(LocalMt(2), 2, "own2")};
    const std::string long_alias(80, 'L');  // no terminator: 49 characters are taken
    Bytes mcu = fx::Tmt(fx::kLocalMcu, 1, 0, 0);
    // The counted form: an alias count and alias texts follow the fixed records and replace the
    // records' own names.
    Bytes body = fx::FixedMtList(mcu, exts, true, {"first", long_alias});
    ASSERT_EQ(s_->UpdateMtList(Msg(fx::kMtListNotif, id, body), param_, 0), 1);
    Bytes mcu_counted = mcu;
    // In the counted form the staged MCU record carries the terminal count, here 2, at byte 3.
    mcu_counted[3] = 2;
    EXPECT_EQ(Staged(param_), fx::MtListStaging(id, mcu_counted, {fx::MtExtU(exts[0], "first"),
                                                                  fx::MtExtU(exts[1], std::string(49, 'L'))}));
}

TEST_F(Updaters, SelfDescribingListFieldsBeyondAndBelowThirteen) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    Bytes ext = fx::MtExt(LowerMt(1), 0x0B000001u, "");
    Bytes full = fx::MtExtU(ext, "lowalias");
    std::vector<Bytes> fields = fx::MtExtUFields(full);
    const Bytes mcu = LowerMcuTmt();

    // 15 fields: the two extra ones are stepped over.
    {
        std::vector<Bytes> f15 = fields;
        f15.push_back(Bytes(3, 0xEE));
        f15.push_back(Bytes(2, 0xEE));
        // The first 13 lengths match the record layout; the 3- and 2-byte fields after them are
        // skipped.
        std::vector<uint16_t> lengths = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 4, 1, 50, 3, 2};
        Bytes body = fx::SelfDescribingMtList(kLowerMcu, lengths, {f15, f15});
        ASSERT_EQ(s_->UpdateMtList(Msg(fx::kGetMtListNotif, id, body), param_, 0), 1);
        EXPECT_EQ(Staged(param_), fx::MtListStaging(id, mcu, {full, full}));
    }
    // 11 fields: the last two (protocol, alias) stay zero.
    {
        // Fields 1..11 hold 1*8 + 2 + 4 + 4 = 18 bytes, so the protocol byte (offset 18) and the
        // alias (offset 19) stay zero.
        std::vector<Bytes> f11(fields.begin(), fields.begin() + 11);
        std::vector<uint16_t> lengths = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 4};
        Bytes body = fx::SelfDescribingMtList(kLowerMcu, lengths, {f11});
        ASSERT_EQ(s_->UpdateMtList(Msg(fx::kGetMtListNotif, id, body), param_, 0), 1);
        Bytes want = full;
        std::fill(want.begin() + 18, want.end(), 0);
        EXPECT_EQ(Staged(param_), fx::MtListStaging(id, mcu, {want}));
    }
    // An alias field of 60 bytes is cut to the record's 50; the next terminal is read
    // after the whole 60.
    {
        std::vector<Bytes> f = fields;
        // The alias field is 60 'A's, while the record keeps 50 alias bytes, from offset 19 to 68.
        f[12] = Bytes(60, 'A');
        std::vector<Bytes> g = fx::MtExtUFields(fx::MtExtU(fx::MtExt(LowerMt(2), 2, ""), "second"));
        // The second terminal's alias is padded to the 60-byte field, so it is found only if
        // reading skipped all 60 bytes of the first.
        g[12].resize(60, 0);
        std::vector<uint16_t> lengths = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 4, 1, 60};
        Bytes body = fx::SelfDescribingMtList(kLowerMcu, lengths, {f, g});
        ASSERT_EQ(s_->UpdateMtList(Msg(fx::kGetMtListNotif, id, body), param_, 0), 1);
        Bytes first = full;
        std::fill(first.begin() + 19, first.end(), 'A');
        EXPECT_EQ(Staged(param_),
                  fx::MtListStaging(id, mcu, {first, fx::MtExtU(fx::MtExt(LowerMt(2), 2, ""), "second")}));
    }
}

// Every check of both forms: the list is not applied and an empty list is staged, never
// the previous one.
TEST_F(Updaters, TerminalListChecks) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    // The 13 standard field lengths, adding up to one 69-byte terminal record.
    const std::vector<uint16_t> l13 = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 4, 1, 50};
    Bytes good = fx::SelfDescribingMtList(kLowerMcu, l13,
                                          {fx::MtExtUFields(fx::MtExtU(fx::MtExt(LowerMt(1), 1, ""), "x")),
                                           fx::MtExtUFields(fx::MtExtU(fx::MtExt(LowerMt(2), 2, ""), "y"))});
    // A copy of the good list with one byte replaced: byte 0 is the terminal count, and bytes 3
    // and 7 feed the header checks listed below.
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // One fixed record plus a counted alias. Cutting one byte takes it from 121 to 120 bytes,
    // which the length check rejects.
    Bytes fixed = fx::FixedMtList(fx::Tmt(fx::kLocalMcu, 1, 0, 0), {fx::MtExt(LocalMt(1), 1, "a")}, true, {"x"});
    struct Case {
        u16 event;
        Bytes body;
        const char* log;
    } cases[] = {
        {fx::kMtListNotif, Bytes(5, 0), "[HandleMtListNtf]msg len <  sizeof TMcu\n"},
        {fx::kMtListNotif, Bytes(fixed.begin(), fixed.end() - 1), "[HandleMtListNtf]msg len 120 less than 121\n"},
        {fx::kGetMtListNotif, Bytes(good.begin(), good.begin() + 3), "[HandleMtListNtfUtf8]msg len < 4\n"},
        {fx::kGetMtListNotif, with(0, 0), "[HandleMtListNtfUtf8]byMtNum==0\n"},
        {fx::kGetMtListNotif, with(3, 0), "[HandleMtListNtfUtf8] no head info\n"},
        {fx::kGetMtListNotif, Bytes(good.begin(), good.begin() + 7), "[HandleMtListNtfUtf8] MsgLen get invalid HeadLen\n"},
        {fx::kGetMtListNotif, with(7, 0), "[HandleMtListNtfUtf8] head len is wrong:0\n"},
        {fx::kGetMtListNotif, Bytes(good.begin(), good.begin() + 8), "[HandleMtListNtfUtf8] MsgLen get invalid MemNum \n"},
        {fx::kGetMtListNotif, with(7, 26), "[HandleMtListNtfUtf8] head len is wrong:26 byMemNum:13\n"},
        {fx::kGetMtListNotif, Bytes(good.begin(), good.begin() + 34), "[HandleMtListNtfUtf8] MsgLen get invalid MemLen\n"},
        {fx::kGetMtListNotif, Bytes(good.begin(), good.end() - 1), "[HandleMtListNtfUtf8] MsgLen get invalid MemStruct\n"},
        {fx::kGetMtListNotif, with(0, 3), "[HandleMtListNtfUtf8] MsgLen get invalid MemStruct\n"},
        {22021, good, "[UnPackMsg]unknow msg.22021("},
    };
    for (const Case& c : cases) {
        // A good list first, so that its data sits in the staging area.
        ASSERT_EQ(s_->UpdateMtList(Msg(fx::kGetMtListNotif, id, good), param_, 0), 1);
        logcapture::Take();
        // Snapshot of lower terminal 1, taken so the test can show that a rejected list changes
        // nothing.
        const CMt before = *Mt(id, LowerMt(1));
        EXPECT_EQ(s_->UpdateMtList(Msg(c.event, id, c.body), param_, 0), 0) << c.log;
        // The staging expected after a rejection: the conference id, a null MCU record and a zero
        // count.
        Bytes want(id.begin(), id.end());
        fx::Append(want, fx::NullTmt());
        want.push_back(0);
        EXPECT_EQ(Staged(param_), want) << c.log;
        EXPECT_EQ(memcmp(Mt(id, LowerMt(1)), &before, sizeof before), 0) << c.log;
        EXPECT_NE(Mt(id, LowerMt(2)), nullptr) << c.log;  // not removed by an empty list
        std::vector<logcapture::Record> logs = logcapture::Take();
        ASSERT_FALSE(logs.empty()) << c.log;
        // rfind at position 0 checks a prefix, since the unknown-event log goes on past the
        // opening parenthesis.
        EXPECT_EQ(logs.back().text.rfind(c.log, 0), 0u) << logs.back().text;
        if (c.event != 22021) {
            EXPECT_EQ(logs.back().module, 141) << c.log;
        }
    }
}

// -------------------------------------------------------------- all-terminal bitmaps ----

TEST_F(Updaters, AllTerminalInfoReportsOnlyAfterTheLastPart) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    // first is the MCU index of the part's first record, records is how many the part holds, and
    // report says whether the completion report must follow.
    struct Case {
        uint16_t first;
        int records;
        bool report;
    } cases[] = {{0, 1, false}, {580, 19, false}, {580, 20, true}, {599, 1, true}, {19200, 1, true}};
    for (const Case& c : cases) {
        std::vector<Bytes> infos;
        for (int i = 0; i < c.records; ++i) {
            // The record for the local MCU gets conference index 99, so the check at the end shows
            // whether it overwrote the local bitmaps.
            const u8 conf_idx = c.first == fx::kLocalMcu ? 99 : kConfIdx;
            infos.push_back(fx::ConfMtInfo(static_cast<uint16_t>(c.first + i), conf_idx, {1}, {}));
        }
        param_ = tagMcsParam();
        s_->UpdateConfAllMtInfo(Msg(fx::kConfAllMtInfoNotif, id, fx::AllMtInfoPart(c.first, infos)), param_);
        // This updater stages nothing in param_; it leaves the conference id at the start of
        // g_abyBufToUi, and the report's body is that id alone.
        EXPECT_EQ(param_.m_pbyMsgBody, nullptr);
        EXPECT_EQ(memcmp(g_abyBufToUi, id.data(), 16), 0);
        std::vector<Report> r = TakeReports();
        if (!c.report) {
            EXPECT_TRUE(r.empty()) << c.first;
            continue;
        }
        ASSERT_EQ(r.size(), 1u) << c.first;
        EXPECT_EQ(r[0].event, 1265u);
        EXPECT_EQ(r[0].data, Bytes(id.begin(), id.end()));
        // The completion report is never marked as the session's own request.
        EXPECT_EQ(r[0].own, 0u);
    }
    // Records start at 0..599 only; 19200 stored nothing over the local bitmaps.
    EXPECT_EQ(Conf(id)->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx, kConfIdx);
    // MCU 599's record is stored in slot 599.
    EXPECT_EQ(Conf(id)->m_tConfAllMtInfo.m_atOtherMcMtInfo[599].m_wMcuIdx.Get(), 599);
}

TEST_F(Updaters, AllTerminalInfoFirstPartStoresTheUpperMcuAsATerminal) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    Bytes local = fx::ConfMtInfo(fx::kLocalMcu, kConfIdx, {1}, {1});
    s_->UpdateConfAllMtInfo(Msg(fx::kConfAllMtInfoNotif, id,
                                fx::AllMtInfoFirst({{kLowerMcu, kLowerMcuMtId, 0}}, local, fx::Tmt(fx::kLocalMcu, 1, 4, 12))),
                            param_);
    const TMt& upper = Conf(id)->m_tConfAllMtInfo.m_tMMCU;
    EXPECT_EQ(upper.GetMainType(), 3);
    EXPECT_EQ(upper.GetSubType(), 0);
    EXPECT_EQ(upper.GetMtId(), 12);
    EXPECT_EQ(upper.GetMcuIdx(), fx::kLocalMcu);
    // The local bitmaps are stored exactly as they were sent.
    EXPECT_EQ(memcmp(&Conf(id)->m_tConfAllMtInfo.m_tLocalMtInfo, local.data(), local.size()), 0);
}

// ----------------------------------------------------------------- terminal status ----

TMtStatus ToStatus(const fx::MtStatus& s) {
    // Raw copy of the fixture's status bytes, so the list passed in matches the bytes the fixture
    // built.
    TMtStatus t;
    memcpy(static_cast<void*>(&t), s.b.data(), sizeof t);
    return t;
}

TEST_F(Updaters, StatusStoresFlagsAndSkipsWhatDoesNotBelong) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    CConfId cid = ToConfId(id);
    CMt* mt1 = Mt(id, LocalMt(1));
    // A recorder and a progress value are set by hand beforehand, so their clearing by the
    // recording byte can be seen.
    mt1->m_tRecEqp = ToTmt(fx::Tmt(fx::kLocalMcu, 2, 7, 101));
    mt1->m_tRecProg.m_dwCurProg.Set(55);
    Bytes other_conf = LocalMt(2);
    // Byte 5 moves terminal 2 into conference index 4, so its record must be skipped.
    other_conf[5] = kConfIdx + 1;
    std::vector<TMtStatus> list = {
        ToStatus(fx::MtStatus(LocalMt(1)).Set(fx::kStatusMixing, 1).Set(fx::kStatusTvWall, 1).Set(fx::kStatusRec, 0x60)),
        ToStatus(fx::MtStatus(other_conf).Set(fx::kStatusMixing, 1)),   // conference index differs
        ToStatus(fx::MtStatus(LocalMt(9)).Set(fx::kStatusMixing, 1)),   // no such terminal
        ToStatus(fx::MtStatus(LocalMt(3)).Set(fx::kStatusHdu, 1).Set(fx::kStatusRec, 0x08)),
    };
    // The last argument is the MCU whose terminals the list describes.
    s_->UpdateMtStatus(cid, list.data(), static_cast<int>(list.size()), ToTmt(fx::Tmt(fx::kLocalMcu, 1, 0, 0)));
    EXPECT_EQ(mt1->IsStatusMix(), 1);
    EXPECT_EQ(mt1->IsStatusTvWall(), 1);
    EXPECT_EQ(mt1->IsStatusHdu(), 0);
    // Bits 3 and 4 of the recording byte clear: no recorder, no progress.
    EXPECT_EQ(mt1->m_tRecEqp.GetMtId(), 0);
    EXPECT_EQ(mt1->m_tRecProg.m_dwCurProg.Get(), 0u);
    // The stored status of terminal 1 is the record itself, byte for byte.
    EXPECT_EQ(memcmp(&mt1->m_tStatus, &list[0], sizeof list[0]), 0);
    EXPECT_EQ(Mt(id, LocalMt(2))->IsStatusMix(), 0);
    EXPECT_EQ(Mt(id, LocalMt(3))->IsStatusHdu(), 1);
    EXPECT_EQ(Mt(id, LocalMt(3))->m_tStatus.m_byRecState, 0x08);
}

TEST_F(Updaters, ServiceStatusReturnsOnlyChangesAndResetsAnOfflineLowerMcu) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    CConfId cid = ToConfId(id);
    // Preconditions for the reset below: the lower MCU is present as an offline cascade MCU.
    CMt* lower = Mt(id, LowerMcuAsMt());
    ASSERT_EQ(lower->IsOnline(), 0);
    ASSERT_EQ(lower->IsSMcu(), 1);
    std::vector<TMtStatus> list = {ToStatus(fx::MtStatus(LocalMt(1)).Set(fx::kStatusMixing, 1)),
                                   ToStatus(fx::MtStatus(LowerMcuAsMt()).Set(18, 1))};
    // The changed records are written just past the 16-byte area at the start of g_abyBufToUi.
    u8* changed = g_abyBufToUi + 16;
    const TMt mcu = ToTmt(fx::Tmt(fx::kLocalMcu, 1, 0, 0));
    // Both statuses are new, so both are counted and copied in list order.
    ASSERT_EQ(s_->UpdateMtStatus(cid, list.data(), 2, changed, mcu), 2);
    EXPECT_EQ(memcmp(changed, list.data(), 2 * sizeof(TMtStatus)), 0);

    // The same statuses again: nothing changed, yet the offline lower MCU loses the
    // media source it was given meanwhile.
    lower->m_tMediaSrc = ToTmt(LowerMt(1));
    EXPECT_EQ(s_->UpdateMtStatus(cid, list.data(), 2, changed, mcu), 0);
    EXPECT_TRUE(lower->m_tMediaSrc.IsNull());
    // One change among unchanged ones is written first.
    list[1].m_byInMixing = 1;
    // Only the second record differs, so the count is 1 and that record is written at the start of
    // the buffer.
    EXPECT_EQ(s_->UpdateMtStatus(cid, list.data(), 2, changed, mcu), 1);
    EXPECT_EQ(memcmp(changed, &list[1], sizeof(TMtStatus)), 0);
    EXPECT_EQ(lower->IsStatusMix(), 1);
}

// --------------------------------------------------------------- versions and aliases ----

TEST_F(Updaters, VersionAndAliasOnlyForTerminalsInTheConference) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    CConfId cid = ToConfId(id);
    std::vector<TMtExt2> versions(3);
    // Zeroed so any version field the updater leaves alone reads as 0.
    for (auto& v : versions) memset(static_cast<void*>(&v), 0, sizeof v);
    versions[0].m_tMt = ToTmt(LocalMt(1));
    versions[0].m_byHWVerId = 11;
    versions[1].m_tMt = ToTmt(LowerMt(2));  // in the tree, not in its MCU's bitmap
    versions[1].m_byHWVerId = 12;
    versions[2].m_tMt = ToTmt(LowerMt(1));
    versions[2].m_byHWVerId = 13;
    s_->UpdateMtVersion(cid, versions.data(), 3);
    EXPECT_EQ(Mt(id, LocalMt(1))->m_tVersion.m_byHWVerId, 11);
    // Terminal 2 of the lower MCU exists in the table, but it is outside its MCU's bitmap, so it
    // gets no version.
    EXPECT_EQ(Mt(id, LowerMt(2))->m_tVersion.m_byHWVerId, 0);
    EXPECT_EQ(Mt(id, LowerMt(1))->m_tVersion.m_byHWVerId, 13);

    Bytes body = LocalMt(2);
    // Alias type 0 is stepped over; type 5 is stored as the H.320 alias.
    fx::Append(body, fx::MtAlias(0, "skipped"));
    fx::Append(body, fx::MtAlias(5, "h320alias"));
    body.push_back(0xEE);  // a partial alias is not read
    // The return value is the staged length: the body plus 16 id bytes.
    EXPECT_EQ(s_->UpdateMtAlias(Msg(22419, id, body), param_), body.size() + 16);
    EXPECT_EQ(Staged(param_), fx::Staged(id, body));
    TMtAlias got = Mt(id, LocalMt(2))->GetMtAlias(mtAliasTypeH320Alias);
    EXPECT_STREQ(got.m_achAlias, "h320alias");
    // A terminal outside the bitmaps gets nothing.
    Bytes outside = fx::Tmt(fx::kLocalMcu, 3, 0, 4, 0, kConfIdx);
    fx::Append(outside, fx::MtAlias(5, "nobody"));
    s_->UpdateMtAlias(Msg(22419, id, outside), param_);
    EXPECT_EQ(Mt(id, outside), nullptr);
}

TEST_F(Updaters, AllAliasesStoreTypesTwoToFiveOnly) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    // Snapshot used to show that the type 1 alias leaves the address and its mask bit unchanged.
    const CMt before = *Mt(id, LocalMt(1));
    const std::string long_text(200, 'h');
    // Terminal 1 has a type 1 text and a type 3 text; terminal 9 does not exist; terminal 2's type
    // 3 text runs 200 characters.
    Bytes body = fx::AllMtAlias(fx::kLocalMcu, {
                                                   {1, {{1, "10.0.0.99"}, {3, "h323-one"}}},
                                                   {9, {{3, "nobody"}}},  // no terminal 9: passed over
                                                   {2, {{3, long_text}}},
                                               });
    s_->UpdateAllMtAlias(Msg(fx::kAllMtAliasNotif, id, body));
    const CMt* mt1 = Mt(id, LocalMt(1));
    EXPECT_STREQ(mt1->GetMtAlias(mtAliasTypeH323ID).m_achAlias, "h323-one");
    // The type 1 alias is outside types 2..5, so m_dwIpAddr and the IP bit of the mask stay as
    // before.
    EXPECT_EQ(mt1->m_dwIpAddr, before.m_dwIpAddr);
    EXPECT_EQ(mt1->m_byAliasMask & CMt::ALIAS_IP, before.m_byAliasMask & CMt::ALIAS_IP);
    // Texts are cut to 127 characters.
    EXPECT_EQ(std::string(Mt(id, LocalMt(2))->GetMtAlias(mtAliasTypeH323ID).m_achAlias), std::string(127, 'h'));
}

TEST_F(Updaters, AllAliasesStopAtATruncatedBlock) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    // Block 1 ends at 12, block 2's header at 14, its text at 22.
    struct Case {
        size_t cut;
        bool first, second;
    } cases[] = {{22, true, true}, {21, true, false}, {13, true, false}, {11, false, false}};
    char tag = 'a';
    for (const Case& c : cases) {
        // tag changes the texts for every case, so a value left from an earlier case cannot pass
        // the check.
        const std::string first = std::string("f") + tag + "abc", second = std::string("s") + tag + "abcd";
        ++tag;
        Bytes body = fx::AllMtAlias(fx::kLocalMcu, {{1, {{3, first}}}, {2, {{3, second}}}});
        // Confirms the offsets in the comment above: the fixture's two blocks add up to 22 bytes.
        ASSERT_EQ(body.size(), 22u);
        s_->UpdateAllMtAlias(Msg(fx::kAllMtAliasNotif, id, Bytes(body.begin(), body.begin() + c.cut)));
        EXPECT_EQ(Mt(id, LocalMt(1))->GetMtAlias(mtAliasTypeH323ID).m_achAlias == first, c.first) << c.cut;
        EXPECT_EQ(Mt(id, LocalMt(2))->GetMtAlias(mtAliasTypeH323ID).m_achAlias == second, c.second) << c.cut;
    }
}

TEST_F(Updaters, ShownFlag) {
    McuConfId id = fx::ConfId(1);
    BuildConference(id);
    CConfId cid = ToConfId(id);
    // The flag is set on terminal 2 of the lower MCU, which is outside its MCU's bitmap; the flag
    // applies even there.
    s_->SetMtHasShow(cid, ToTmt(LowerMt(2)), 1);
    EXPECT_EQ(Mt(id, LowerMt(2))->IsShown(), 1);
    s_->SetMtHasShow(cid, ToTmt(LowerMt(2)), 0);
    EXPECT_EQ(Mt(id, LowerMt(2))->IsShown(), 0);
}

// ----------------------------------------------- the status request of a terminal list ----

void TestConnectAck(CMcuSession* s, CMsgHandler* ins, const CMessage* m) {
    // Plays the login answer through the test support, with false as its last argument.
    testsupport::PlayLoginAck(s, ins, m, false);
}
// Runs during static initialization, so the handler for 22003 is bound before any test starts.
const bool g_bound = [] {
    BindConnectHandler(22003, TestConnectAck);
    return true;
}();

// Waits up to five seconds for a report with this event and leaves the reports in place; it
// returns false on timeout.
bool WaitReport(u32 event) {
    std::unique_lock<std::mutex> guard(g_lock);
    return g_cv.wait_for(guard, std::chrono::seconds(5), [&] {
        for (const Report& r : g_reports) {
            if (r.event == event) return true;
        }
        return false;
    });
}

TEST(UpdatersOnline, ListAsksForStatusesUntilTheFirstStatusListIsStored) {
    // This test uses the library-wide session slot 0 rather than the fixture, so it sets up and
    // tears down the library and the callback itself.
    ASSERT_EQ(McsInit(0, 0), 0);
    SetPelmodllCallBack(OnReport);
    testsupport::TestMcu mcu;
    ASSERT_TRUE(mcu.StartOnFreeAddress());
    CMcuSession& s = g_ptCtrlData->m_acMcuSession[0];
    int index = 0;
    ASSERT_EQ(s.Create(0x1234, index, 75), 0);
    u32 reserved = 0;
    // The reserved output is not checked. The result 0 only means the request went out, and the
    // wait below covers the rest.
    ASSERT_EQ(s.ConnectMcuReq(mcu.address().c_str(), mcu.port(), "admin", "admin", "admin", reserved), 0);
    // Blocks until the callback has seen event 1153, so the updaters run only after that report.
    ASSERT_TRUE(WaitReport(1153));

    // The conference, as the handlers would build it on the platform thread.
    McuConfId id = fx::ConfId(1);
    auto msg = std::make_unique<CServMsg>();
    tagMcsParam param;
    // Like Msg, except that it sets no instance and does not reset param.
    auto feed = [&](u16 event, const Bytes& body) -> CServMsg& {
        msg->Clear();
        msg->SetEventId(event);
        msg->SetConfId(ToConfId(id));
        msg->SetMsgBody(body.data(), static_cast<u32>(body.size()));
        return *msg;
    };
    ASSERT_EQ(s.UpdateConfInfo(feed(fx::kConfInfoNotif, fx::ConfInfo(id)), param, 0), 1);
    s.UpdateConfAllMtInfo(feed(fx::kConfAllMtInfoNotif,
                               fx::AllMtInfoFirst({{kLowerMcu, kLowerMcuMtId, 0}},
                                                  fx::ConfMtInfo(fx::kLocalMcu, kConfIdx, {kLowerMcuMtId}, {kLowerMcuMtId}),
                                                  fx::NullTmt())),
                          param);
    // The lower MCU is listed as terminal 10 of the local MCU; with 0 as the last argument the
    // list asks for no statuses.
    ASSERT_EQ(s.UpdateMtList(feed(fx::kMtListNotif, fx::FixedMtList(fx::Tmt(fx::kLocalMcu, 1, 0, 0),
                                                                      {fx::MtExt(LowerMcuAsMt(), 1, "lower")}, false)),
                             param, 0),
              1);
    EXPECT_EQ(mcu.CountPosts(fx::kGetAllMtStatusReq), 0u);  // request 0 never asks

    const std::vector<uint16_t> l13 = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 4, 1, 50};
    Bytes lower_list =
        fx::SelfDescribingMtList(kLowerMcu, l13, {fx::MtExtUFields(fx::MtExtU(fx::MtExt(LowerMt(1), 1, ""), "x"))});
    // With 1, the lower MCU's list makes the session post a request for that MCU's statuses.
    ASSERT_EQ(s.UpdateMtList(feed(fx::kGetMtListNotif, lower_list), param, 1), 1);
    // The post reaches the test MCU on another thread, so the test waits for it before reading the
    // posts.
    ASSERT_TRUE(mcu.WaitForPost([](const testsupport::McuPost& p) { return p.HeaderEvent() == fx::kGetAllMtStatusReq; }));
    testsupport::McuPost post;
    // Keeps the last matching post in case more than one arrived.
    for (const auto& p : mcu.Posts()) {
        if (p.HeaderEvent() == fx::kGetAllMtStatusReq) post = p;
    }
    EXPECT_EQ(post.Body(), LowerMcuTmt());
    EXPECT_EQ(post.ConfId(), id);
    EXPECT_EQ(post.TimeOut(), 0);
    // The request does not start a session timer.
    EXPECT_EQ(s.GetTimerState(), 0);

    // The MCU's first status list for MCU 5 is stored: a further list asks nothing.  The
    // local MCU's list that follows is the marker that the MCU has seen everything.
    TMtStatus st = ToStatus(fx::MtStatus(LowerMt(1)));
    // The first status list stored for MCU 5; after this, further lists from that MCU post no
    // request.
    s.UpdateMtStatus(ToConfId(id), &st, 1, ToTmt(LowerMcuTmt()));
    // Clears the earlier posts, so the count below covers only the two lists that follow.
    mcu.ClearPosts();
    ASSERT_EQ(s.UpdateMtList(feed(fx::kGetMtListNotif, lower_list), param, 1), 1);
    Bytes local_list = fx::SelfDescribingMtList(
        fx::kLocalMcu, l13, {fx::MtExtUFields(fx::MtExtU(fx::MtExt(LowerMcuAsMt(), 1, ""), "lower"))});
    ASSERT_EQ(s.UpdateMtList(feed(fx::kGetMtListNotif, local_list), param, 1), 1);
    ASSERT_TRUE(mcu.WaitForPost([](const testsupport::McuPost& p) { return p.HeaderEvent() == fx::kGetAllMtStatusReq; }));
    std::vector<testsupport::McuPost> posts = mcu.Posts();
    // Exactly one request: the repeated lower list asked nothing, and the local MCU's list asked
    // for the local MCU's statuses.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].Body(), fx::Tmt(fx::kLocalMcu, 0, 0, 0));

    // The callback is removed before McsQuit, so no report reaches OnReport during shutdown.
    SetPelmodllCallBack(nullptr);
    McsQuit();
}

}  // namespace
