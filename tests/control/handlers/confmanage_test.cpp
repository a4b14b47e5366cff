// Conference-management handlers of a logged-in session: creation, release of each kind,
// lock mode and owner with the chained lock request, password prompts, prolonging, the
// length bounds.
#include <gtest/gtest.h>

#include <string>

#include "control/handlers/confmanage.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;
using Case = HandlerRowCase;

// MCU event numbers fed to the session in the rows below; each row pairs one of them with the
// display report it must produce.
constexpr uint16_t kCreateAck = 22027, kCreateNack = 22028, kReleaseNotif = 22039, kLockModeAck = 22042,
                   kLockModeNotif = 22044, kLockInfoReq = 22046, kLockUserNotif = 22049, kEnterPwdReq = 22056,
                   kWrongPwdNotif = 22059, kPwdNotif = 22065, kSaveAck = 22067, kDelTemplateNotif = 22085,
                   kDelayAck = 22092, kDelayNotif = 22094, kGkNotif = 22035, kMauNotif = 22208, kReleaseAck = 22037,
                   kLockInfoAck = 22047, kByTemplateAck = 22030;
// Source console used for rows that come from another console; those rows expect the report's own
// flag to be 0.
constexpr int kOtherConsole = 9;

// Builds a conference-information body from the fixture record for id, with the E.164 text written
// at offset 157 and the duration in minutes at offset 23; Create passes 120 minutes unless told
// otherwise, which is where the prolong test starts from.
Bytes Conf(const McuConfId& id, const std::string& e164, uint16_t minutes = 0) {
    Bytes b = mf::ConfInfo(id);
    mf::PutText(b, 157, e164);
    mf::Put16(b, 23, minutes);
    return b;
}

// Returns exactly n bytes: the text, then zero padding; text of n bytes or more is cut to n, so it
// then has no terminating zero.
Bytes Padded(const std::string& text, size_t n) {
    Bytes b(n, 0);
    memcpy(b.data(), text.data(), std::min(n, text.size()));
    return b;
}

// id, kind, then 16 bytes of E.164.
Bytes ReleaseStaged(const McuConfId& id, uint8_t kind, const std::string& e164) {
    // With the 16-byte conference id, this makes 16 + 1 + 16 = 33 bytes, the length the release
    // rows expect.
    Bytes b = mf::Staged(id, {kind});
    mf::Append(b, Padded(e164, 16));
    return b;
}

// The return of GetConf is ignored, so the checks read whatever c holds afterwards; the release
// checks rely on its id being null once the conference is gone.
CConf Stored(CMcuSession& s, const McuConfId& id) {
    CConf c;
    s.GetConf(ToConfId(id), c);
    return c;
}

// A template (kind 2) or booking (kind 0) placed in its half of the table.
void PutTemSch(CMcuSession& s, const McuConfId& id, uint8_t kind, const std::string& e164) {
    // Writes the table under the session's data lock, the same recursive mutex the other helpers
    // take.
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    // Templates (kind 2) fill slots [0, kHalf) and every other kind fills [kHalf, 2*kHalf); for
    // example, kind 0 starts at kHalf.
    const int start = kind == 2 ? 0 : CConfTemSchTable::kHalf;
    for (int i = start; i < start + CConfTemSchTable::kHalf; ++i) {
        CTemSchConf& t = s.m_cConfTemSchTable.m_atTemSchConf[i];
        // Takes the first free slot of the half; if every slot is in use, nothing is placed and no
        // error is given.
        if (t.m_dwInUse != 0) continue;
        t.m_dwInUse = 1;
        t.m_tConfInfo.m_cConfId = ToConfId(id);
        // The field is cleared first so a shorter number leaves no older digits; the copy does no
        // bounds check, so e164 must fit the field.
        memset(t.m_tConfInfo.m_achConfE164, 0, sizeof t.m_tConfInfo.m_achConfE164);
        memcpy(t.m_tConfInfo.m_achConfE164, e164.data(), e164.size());
        return;
    }
}

// Fixture whose Create seeds a conference by feeding this console's own create acknowledgement.
class ConfManageRows : public HandlerRowTest {
protected:
    // A conference stored through this console's create acknowledgement.
    void Create(CMcuSession& s, const McuConfId& id, const std::string& e164, uint16_t minutes = 120) {
        // The acknowledgement must give one report staging the id and the byte 1 with own flag 1,
        // must leave no wait, and must store the conference; every later test here builds on that
        // state.
        RunRow(s, {.name = "create", .event = kCreateAck, .conf_id = id, .body = Conf(id, e164, minutes),
                   .reports = {{.event = MCS_DISP_CREATECONF_ACK, .staged = mf::Staged(id, {1}), .own = 1u}},
                   .wait_after = 0,
                   .check = [id](CMcuSession& ss) { EXPECT_FALSE(Stored(ss, id).m_tConfInfo.m_cConfId.IsNull()); }});
    }
};

TEST_F(ConfManageRows, ReleasingAnOngoingConferenceRemovesItAndItsPollParameters) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(40);
    Create(s, id, "7001");
    // Pushes a poll parameter so the release has one to drop.
    s.PushVmpPollParam(ToConfId(id), TVmpPollParam());
    // The body {1} is the release kind; the report stages the id, the kind and the padded number
    // "7001", 33 bytes in all.
    RunRow(s, {.name = "released", .event = kReleaseNotif, .conf_id = id, .body = {1},
               .reports = {{.event = MCS_DISP_RELEASECONF_NOTIF, .staged = ReleaseStaged(id, 1, "7001"),
                            .length = 33u, .own = 1u}},
               .check = [id](CMcuSession& ss) {
                   EXPECT_TRUE(Stored(ss, id).m_tConfInfo.m_cConfId.IsNull());
                   // A pop returning 0 shows that no poll parameter is left for the id.
                   EXPECT_EQ(ss.PopVmpPollParam(ToConfId(id), nullptr), 0);
               }});
}

// Every kind is staged alike: the kind stays at 16, the number starts at 17.
TEST_F(ConfManageRows, TemplatesAndBookingsAreReleasedAndStagedLikeConferences) {
    CMcuSession& s = LogIn();
    const McuConfId tmpl = mf::ConfId(50), booking = mf::ConfId(60), unknown = mf::ConfId(70);
    // The template and the booking are written straight into the table because no row here creates
    // them.
    PutTemSch(s, tmpl, 2, "8002");
    PutTemSch(s, booking, 0, "9003");
    CTemSchConf out;
    // Both known rows report event 1217 with id, kind and number; the template row comes from
    // another console, so its report carries own flag 0.
    RunRows(s, {
        {.name = "template", .event = kReleaseNotif, .source = kOtherConsole, .conf_id = tmpl, .body = {2},
         .reports = {{.event = 1217, .staged = ReleaseStaged(tmpl, 2, "8002"), .length = 33u, .own = 0u}},
         .check = [&](CMcuSession& ss) { EXPECT_NE(ss.GetConfTempByConfId(ToConfId(tmpl), out), 0); }},
        {.name = "booking", .event = kReleaseNotif, .conf_id = booking, .body = {0},
         .reports = {{.event = 1217, .staged = ReleaseStaged(booking, 0, "9003"), .length = 33u}},
         .check = [&](CMcuSession& ss) { EXPECT_NE(ss.GetScheduleConfByConfId(ToConfId(booking), out), 0); }},
        {.name = "unknown template: nothing", .event = kReleaseNotif, .conf_id = unknown, .body = {2}},
        {.name = "unknown booking: nothing", .event = kReleaseNotif, .conf_id = unknown, .body = {0}},
        {.name = "unknown kind: nothing", .event = kReleaseNotif, .conf_id = tmpl, .body = {7}},
        {.name = "no kind: nothing", .event = kReleaseNotif, .conf_id = tmpl},
    });
    // The template is placed again for the deletion notification, which has no body and stages
    // only the id and kind 2, 17 bytes.
    PutTemSch(s, tmpl, 2, "8002");
    RunRow(s, {.name = "template deleted", .event = kDelTemplateNotif, .conf_id = tmpl,
               .reports = {{.event = 1217, .staged = mf::Staged(tmpl, {2}), .length = 17u}},
               .check = [&](CMcuSession& ss) { EXPECT_NE(ss.GetConfTempByConfId(ToConfId(tmpl), out), 0); }});
}

TEST_F(ConfManageRows, LockModeTwoKeepsTheOwnerAndAsksAgainAnotherModeClearsIt) {
    CMcuSession& s = LogIn();
    // The lock-information request stays unanswered until the row below answers it.
    mcu_.SetFixture(kLockInfoReq, {});
    const McuConfId id = mf::ConfId(80);
    Create(s, id, "7100");
    // Lock owner body with an IP and a user name; staged after the 16-byte id it gives 52 bytes,
    // so the body is 36 bytes long.
    const Bytes owner = mf::LockInfo(0x0A000005, "operator");
    // Checks that the stored conference carries exactly the owner from the lock body.
    auto owned = [id](CMcuSession& ss) {
        const CConf c = Stored(ss, id);
        EXPECT_EQ(c.GetLockMcsIp(), 0x0A000005u);
        EXPECT_STREQ(c.GetLockUserName(), "operator");
    };
    RunRows(s, {
        {.name = "owner", .event = kLockUserNotif, .conf_id = id, .body = owner,
         .reports = {{.event = MCS_DISP_LOCKUSERINFO_NOTIF, .staged = mf::Staged(id, owner), .length = 52u}},
         .check = owned},
        {.name = "mode 2", .event = kLockModeNotif, .conf_id = id, .body = {2},
         .reports = {{.event = MCS_DISP_CONFLOCKMODE_NOTIF, .staged = mf::Staged(id, {2}), .length = 17u}},
         .check = [&](CMcuSession& ss) {
             // Lock mode 2 must keep the owner stored by the previous row as well as record the
             // mode.
             owned(ss);
             EXPECT_EQ(Stored(ss, id).m_tConfInfo.m_tStatus.GetLockMode(), 2);
         }},
    });
    // Mode 2 makes the session post a lock-information request; the test waits for that post
    // before feeding its answer.
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kLockInfoReq; }));
    // The acknowledgement is reported with length 0 and, with wait_after 0, must end the session's
    // wait.
    RunRow(s, {.name = "lock information answered", .event = kLockInfoAck, .conf_id = id, .body = owner,
               .reports = {{.event = MCS_DISP_LOCKUSERINFO_ACK, .length = 0u}}, .wait_after = 0});
    // Any mode other than 2 clears the owner's IP, the name and the locked flag.
    RunRow(s, {.name = "mode 1", .event = kLockModeNotif, .conf_id = id, .body = {1},
               .reports = {{.event = MCS_DISP_CONFLOCKMODE_NOTIF, .staged = mf::Staged(id, {1})}},
               .check = [id](CMcuSession& ss) {
                   const CConf c = Stored(ss, id);
                   EXPECT_EQ(c.GetLockMcsIp(), 0u);
                   EXPECT_STREQ(c.GetLockUserName(), "");
                   EXPECT_EQ(c.m_byLocked, 0);
               }});
    // By now two lock-information requests must have been posted in all: the one waited for above
    // and one more.
    EXPECT_TRUE(WaitUntil([&] { return mcu_.CountPosts(kLockInfoReq) == 2; }));
    // The console's own ack with mode 2 sets m_byLocked to 1; a two-byte body gives only the
    // length report, and a wrong serial gives nothing at all.
    RunRows(s, {
        {.name = "console lock by the ack", .event = kLockModeAck, .conf_id = id, .body = {2},
         .reports = {{.event = MCS_DISP_CHANGECONFLOCKMODE_ACK, .staged = mf::Staged(id, {2}), .own = 1u}},
         .check = [id](CMcuSession& ss) { EXPECT_EQ(Stored(ss, id).m_byLocked, 1); }},
        {.name = "ack of two bytes: length error only", .event = kLockModeAck, .conf_id = id, .body = {2, 0},
         .reports = {{.event = 1490}}, .wait_after = 0},
        {.name = "stale ack ignored", .event = kLockModeAck, .serial = Case::Serial::kWrong, .conf_id = id,
         .body = {0}},
    });
}

TEST_F(ConfManageRows, TwoProlongsOfThirtyMinutesTakeOneHundredTwentyToOneHundredEighty) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(90);
    Create(s, id, "7200", 120);
    // The body carries 30 as the bytes 0, 30, most significant first; the report stages it in host
    // order, built here by copying the uint16_t.
    uint16_t thirty = 30;
    Bytes host(2);
    memcpy(host.data(), &thirty, 2);
    const Case prolong{.name = "prolonged", .event = kDelayNotif, .conf_id = id, .body = {0, 30},
                       .reports = {{.event = MCS_DISP_DELAYCONF_NOTIF, .staged = mf::Staged(id, host)}}};
    // Two identical notifications add up: 120 + 30 + 30 = 180 minutes.
    RunRows(s, {prolong, prolong});
    EXPECT_EQ(Stored(s, id).m_tConfInfo.m_wDuration.Get(), 180);
    // The acknowledgement is reported but leaves the duration alone, and the one-byte notification
    // gives only the length report, so the duration stays 180.
    RunRows(s, {
        {.name = "ack", .event = kDelayAck, .conf_id = id, .body = {0, 30},
         .reports = {{.event = MCS_DISP_DELAYCONF_ACK, .staged = mf::Staged(id, host), .own = 1u}}},
        {.name = "short notification", .event = kDelayNotif, .conf_id = id, .body = {30}, .reports = {{.event = 1490}}},
    });
    EXPECT_EQ(Stored(s, id).m_tConfInfo.m_wDuration.Get(), 180);
}

TEST_F(ConfManageRows, AnotherConsolesCreationIsStoredWithOwnFlagZero) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(100);
    // Another console's create ack still stores the conference and its number; its report stages
    // id plus byte 1, 17 bytes, with own flag 0.
    RunRows(s, {
        {.name = "other console", .event = kCreateAck, .source = kOtherConsole, .conf_id = id, .body = Conf(id, "7300"),
         .reports = {{.event = MCS_DISP_CREATECONF_ACK, .staged = mf::Staged(id, {1}), .length = 17u, .own = 0u}},
         .check = [id](CMcuSession& ss) {
             EXPECT_STREQ(Stored(ss, id).m_tConfInfo.m_achConfE164, "7300");
         }},
        {.name = "short record: length error only", .event = kCreateAck, .conf_id = id, .body = Bytes(1122, 0),
         .reports = {{.event = 1490}}},
        {.name = "refused: its number", .event = kCreateNack, .error = 20500, .body = Conf(id, "7301"),
         .reports = {{.event = MCS_DISP_CREATECONF_NACK, .staged = Bytes{'7', '3', '0', '1'}, .own = 1u,
                      .error = 20500u}}},
        {.name = "refused with a short body", .event = kCreateNack, .body = Bytes(100, 0),
         .reports = {{.event = MCS_DISP_CREATECONF_NACK, .length = 0u}}},
        {.name = "by template", .event = kByTemplateAck, .conf_id = id,
         .reports = {{.event = MCS_DISP_HOLDCONF_BYTEMPLATE_ACK, .staged = mf::Staged(id, {1})}}},
        {.name = "release ack", .event = kReleaseAck, .conf_id = id,
         .reports = {{.event = MCS_DISP_RELEASECONF_ACK, .staged = mf::Staged(id, {}), .own = 1u}}},
    });
}

TEST_F(ConfManageRows, PasswordPromptsEndThisConsolesWait) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(110);
    Create(s, id, "7400");
    // A 32-byte zero-padded password; staged after the id it makes 48 bytes.
    const Bytes pwd = Padded("secret", 32);
    // Sets wait state 108 so the rows can show whether the prompt ends it (wait_after 0).
    auto waiting = [](CMcuSession& ss) { ss.SetTimerState(108); };
    RunRows(s, {
        {.name = "asked", .event = kEnterPwdReq, .serial = Case::Serial::kZero, .conf_id = id, .precondition = waiting,
         .reports = {{.event = MCS_DISP_ENTERCONFPWD_REQ, .staged = mf::Staged(id, {})}}, .wait_after = 0},
        {.name = "wrong", .event = kWrongPwdNotif, .serial = Case::Serial::kZero, .conf_id = id,
         .precondition = [id, waiting](CMcuSession& ss) {
             waiting(ss);
             std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
             (*ss.GetConfTable())[ToConfId(id)]->m_dwPwdEntered = 1;
         },
         .reports = {{.event = MCS_DISP_WRONGCONFPWD_NOTIF}}, .wait_after = 0,
         .check = [id](CMcuSession& ss) { EXPECT_EQ(Stored(ss, id).m_dwPwdEntered, 0u); }},
        {.name = "password changed", .event = kPwdNotif, .conf_id = id, .body = pwd,
         .reports = {{.event = MCS_DISP_CONFPWD_NOTIF, .staged = mf::Staged(id, pwd), .length = 48u}},
         .check = [id](CMcuSession& ss) { EXPECT_STREQ(Stored(ss, id).m_tConfInfo.m_achConfPwd, "secret"); }},
        {.name = "save of two bytes: length error only", .event = kSaveAck, .conf_id = id, .body = {1, 1},
         .reports = {{.event = 1490}}},
    });
}

TEST_F(ConfManageRows, GatekeeperAndMauStatus) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(120);
    Create(s, id, "7500");
    // Reads the byte at offset 522 of the stored conference record, which the gatekeeper
    // notification sets.
    auto registered = [id](CMcuSession& ss) {
        const CConf c = Stored(ss, id);
        return reinterpret_cast<const uint8_t*>(&c.m_tConfInfo)[522];
    };
    // A status body of kMauStatusLen bytes, all 0x5A, so any byte copied out of place would show
    // in the staged comparison.
    Bytes mau(kMauStatusLen, 0x5A);
    // Body 1 gives the success report and sets the byte to 1; body 3 gives the failure report and
    // clears it; the MAU rows carry no conference id, and 722 bytes give only the length report.
    RunRows(s, {
        {.name = "registered", .event = kGkNotif, .conf_id = id, .body = {1},
         .reports = {{.event = MCS_DISP_CONFREGGKSUCCESS_NOTIF, .length = 0u}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(registered(ss), 1); }},
        {.name = "failed", .event = kGkNotif, .conf_id = id, .body = {3},
         .reports = {{.event = MCS_DISP_CONFREGGKFAIL_NOTIF}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(registered(ss), 0); }},
        {.name = "MAU status", .event = kMauNotif, .body = mau,
         .reports = {{.event = MCS_DISP_MAUSTATUS_NOTIF, .staged = mau, .length = 723u}}},
        {.name = "short MAU status", .event = kMauNotif, .body = Bytes(722, 0), .reports = {{.event = 1490}}},
    });
}

}  // namespace
