// Dispatching-console rows of a logged-in session: the alias request on entering a mode
// range, the status taken as one whole record, each row shape with its serial rule, wait
// state, length bounds and staged bytes, the schema updates, the scheduling replies'
// console lines and the group-information packets.
#include <gtest/gtest.h>

#include <string>

#include "control/handlers/vcsconf.h"
#include "control/model/nms_print.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;
using Case = HandlerRowCase;

constexpr uint16_t kVcsConfStatus = 40133, kAllMtAliasReq = 22406;
// The whole status record length. A report that carries a conference id is 16 bytes longer than
// its body, so a status report is 16 + 3222 bytes and a one-byte mode notif reports 17.
constexpr size_t kStatusLen = 3222;

Bytes Status(uint8_t mode, size_t len = kStatusLen, uint8_t fill = 0x11) {
    Bytes b(len, fill);
    // The guard keeps a zero-length status from writing into an empty vector; otherwise byte 0
    // carries the mode.
    if (len > 0) b[0] = mode;
    return b;
}

class VcsConfRows : public HandlerRowTest {
protected:
    // Restarts the test MCU with app id 83 on a free address and logs in with the conference on
    // the login road, so the session already holds that conference when rows run.
    CMcuSession& LogInDispatching(const McuConfId& id) {
        mcu_.Stop();
        TestMcu::Options o;
        o.app_id = 83;
        EXPECT_TRUE(mcu_.StartOnFreeAddress(o));
        LoginRoadOptions road;
        road.confs.push_back(id);
        return LogIn(road, 0, 83);
    }
    static uint8_t StoredMode(CMcuSession& s, const McuConfId& id) {
        CConf c;
        s.GetConf(ToConfId(id), c);
        // Reads byte 0 of the stored status record, the byte Status puts the mode into.
        return reinterpret_cast<const uint8_t*>(&c.GetBasicVCCStatus())[0];
    }
};

TEST_F(VcsConfRows, EnteringAModeRangeAsksForTheAliasesOnce) {
    const McuConfId id = mf::ConfId(20, true);
    CMcuSession& s = LogInDispatching(id);
    // Guards that the login road delivered the conference; without it every row would take the
    // unknown-conference path.
    ASSERT_FALSE([&] {
        CConf c;
        s.GetConf(ToConfId(id), c);
        return c.m_tConfInfo.m_cConfId.IsNull();
    }());
    // Alias requests already posted during login are counted first, so each step compares only the
    // requests its own status caused.
    const size_t road_asks = mcu_.CountPosts(kAllMtAliasReq);
    struct Step {
        uint8_t mode;
        size_t asks_after;
    };
    // The road leaves mode 1.  1 -> 0 leaves; 0 -> 1 enters 1..3; 1 -> 2 and 2 -> 3 stay; 3 -> 5 enters 4..8; 5 -> 8 stays; 8 -> 2 enters 1..3.
    const Step steps[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {5, 2}, {8, 2}, {2, 3}, {5, 4}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mode);
        const Bytes body = Status(step.mode);
        RunRow(s, {.name = "status", .event = kVcsConfStatus, .conf_id = id, .body = body,
                   .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF, .staged = mf::Staged(id, body),
                                .length = 16u + kStatusLen}}});
        // The request is checked by polling until the count matches. For example, step {5, 2}
        // moves 3 -> 5 into 4..8, so the count must reach the login count plus 2.
        EXPECT_TRUE(WaitUntil([&] { return mcu_.CountPosts(kAllMtAliasReq) == road_asks + step.asks_after; }))
            << mcu_.CountPosts(kAllMtAliasReq);
        // The mode is stored on every step, including those that post no request.
        EXPECT_EQ(StoredMode(s, id), step.mode);
    }
}

// A short status is taken zero-padded and a long one cut: nothing of the previous
// message is stored or reported.
TEST_F(VcsConfRows, AShortStatusIsZeroPaddedAndALongOneCut) {
    const McuConfId id = mf::ConfId(30, true);
    CMcuSession& s = LogInDispatching(id);
    // Filling the stored record with 0x77 first means a short status that kept old bytes would
    // show 0x77 after its tenth byte.
    RunRow(s, {.name = "full", .event = kVcsConfStatus, .conf_id = id, .body = Status(4, kStatusLen, 0x77),
               .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF}}});
    Bytes padded = Status(4, 10, 0x22);
    // Expected record: mode 4, nine bytes of 0x22, then zeros up to 3222 bytes.
    padded.resize(kStatusLen, 0);
    RunRows(s, {
        {.name = "short", .event = kVcsConfStatus, .conf_id = id, .body = Status(4, 10, 0x22),
         .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF, .staged = mf::Staged(id, padded),
                      .length = 16u + kStatusLen}},
         .check = [&](CMcuSession& ss) {
             CConf c;
             ss.GetConf(ToConfId(id), c);
             const uint8_t* stored = reinterpret_cast<const uint8_t*>(&c.GetBasicVCCStatus());
             EXPECT_EQ(Bytes(stored, stored + kStatusLen), padded);
         }},
        {.name = "long", .event = kVcsConfStatus, .conf_id = id, .body = Status(4, kStatusLen + 50, 0x33),
         .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF, .staged = mf::Staged(id, Status(4, kStatusLen, 0x33)),
                      .length = 16u + kStatusLen}}},
        {.name = "unknown conference: reported, nothing stored", .event = kVcsConfStatus,
         .conf_id = mf::ConfId(31, true), .body = Status(1),
         .reports = {{.event = MCS_DISP_VCS_CONF_STATUS_NOTIF}}},
    });
}

constexpr uint16_t kCreateByTemplateAck = 40104, kCreateByTemplateNack = 40105, kGrpPktAck = 40107,
                   kGrpPktNotify = 40109, kModeAck = 40126, kModeNack = 40127, kModeNotif = 40128,
                   kSchedulingAck = 40130, kSchedulingNack = 40131, kSchedulingNotif = 40132, kReleaseMtReq = 40202,
                   kGetUserSettingAck = 40253, kUserSettingNotif = 40258, kAddPlanAck = 40263,
                   kAllPlanNameNotif = 40271, kDelPlanNack = 40267, kAllPlanDataNack = 40275, kTwModeAck = 40278,
                   kTwModeNack = 40279, kSpeakModeAck = 22130, kSpeakModeNack = 22131, kApplySpeakers = 22136,
                   kDualAck = 40288, kDualNack = 40289, kMonitorUnionAck = 40291, kMonitorUnionNack = 40292;
// The event reported when a body's length is refused.
constexpr uint32_t kVcsLenError = 1490;
// The timer state the precondition sets; rows expect 0 once a reply ends the wait and this value
// when the wait is kept.
constexpr int kVcsWaiting = 108;
// A source other than this session's console; the scheduling notif from it is reported with the
// own-request flag 0.
constexpr int kVcsOtherConsole = 9;

// Used as a row precondition so each row starts waiting, whatever the previous row left.
void VcsWaiting(CMcuSession& s) { s.SetTimerState(kVcsWaiting); }

// Schema names of the names notification: u8 count, then 32 bytes a name.
Bytes SchemaNames(const std::vector<std::string>& names) {
    Bytes b = {static_cast<uint8_t>(names.size())};
    for (const std::string& n : names) {
        Bytes name(32, 0);
        mf::PutText(name, 0, n);
        mf::Append(b, name);
    }
    return b;
}

TEST_F(VcsConfRows, EachShapeWithItsSerialWaitBoundsAndStagedBytes) {
    const McuConfId id = mf::ConfId(40, true);
    CMcuSession& s = LogInDispatching(id);
    // A three-byte body reports 16 + 3 = 19 bytes in the mode ack.
    const Bytes body = {1, 2, 3};
    // A count byte followed by two terminal records. The row name gives 1 + 6n bytes, so the
    // report is 16 + 1 + 12 = 29 bytes.
    const Bytes speakers = [] {
        Bytes b = {2};
        mf::Append(b, mf::Tmt(mf::kLocalMcu, 3, 0, 4));
        mf::Append(b, mf::Tmt(mf::kLocalMcu, 3, 0, 5));
        return b;
    }();
    // Rows share one session. The cut-short applicant row relies on the two applicants the row
    // before it stored.
    RunRows(s, {
        {.name = "mode ack ends the wait", .event = kModeAck, .conf_id = id, .body = body, .precondition = VcsWaiting,
         .reports = {{.event = MCU_DISP_VCS_CHANGE_MODE_ACK, .staged = mf::Staged(id, body), .length = 19u, .own = 1u}},
         .wait_after = 0},
        {.name = "stale mode ack ignored", .event = kModeAck, .serial = Case::Serial::kWrong, .conf_id = id,
         .body = body, .precondition = VcsWaiting, .wait_after = kVcsWaiting},
        {.name = "mode nack: id, body and the MCU's error", .event = kModeNack, .conf_id = id, .error = 20005,
         .body = {9}, .precondition = VcsWaiting,
         .reports = {{.event = MCU_DISP_VCS_CHANGE_MODE_NACK, .staged = mf::Staged(id, {9}), .error = 20005u}},
         .wait_after = 0},
        {.name = "mode notif of one byte", .event = kModeNotif, .conf_id = id, .body = {4},
         .reports = {{.event = MCU_DISP_VCS_CHANGE_MODE_NOTIF, .staged = mf::Staged(id, {4}), .length = 17u}}},
        {.name = "mode notif of two bytes", .event = kModeNotif, .conf_id = id, .body = {4, 4},
         .reports = {{.event = kVcsLenError}}},
        {.name = "mode notif without a body", .event = kModeNotif, .conf_id = id, .reports = {{.event = kVcsLenError}}},
        {.name = "created from a template: id and 1", .event = kCreateByTemplateAck, .conf_id = id, .body = {7, 7},
         .precondition = VcsWaiting,
         .reports = {{.event = MCS_DISP_HOLDCONF_BYTEMPLATE_ACK, .staged = mf::Staged(id, {1}), .length = 17u,
                      .own = 1u}},
         .wait_after = 0},
        {.name = "template refused: no data", .event = kCreateByTemplateNack, .conf_id = id, .precondition = VcsWaiting,
         .reports = {{.event = MCS_DISP_HOLDCONF_BYTEMPLATE_NACK, .length = 0u}}, .wait_after = 0},
        {.name = "scheduling notif of another console", .event = kSchedulingNotif, .source = kVcsOtherConsole,
         .conf_id = id, .body = body,
         .reports = {{.event = MCS_DISP_VCS_SHEDUALE_MT_NOTIF, .staged = mf::Staged(id, body), .own = 0u}}},
        {.name = "release request", .event = kReleaseMtReq, .conf_id = id, .body = body,
         .reports = {{.event = MCU_DISP_VCS_RELEASE_MT_REQ, .staged = mf::Staged(id, body), .own = 1u}}},
        {.name = "user settings answer: any serial, wait kept, the body alone", .event = kGetUserSettingAck,
         .serial = Case::Serial::kWrong, .body = {1, 2, 3, 4}, .precondition = VcsWaiting,
         .reports = {{.event = MCU_DISP_VCS_USER_SETTING_NOTIF, .staged = Bytes{1, 2, 3, 4}, .length = 4u}},
         .wait_after = kVcsWaiting},
        {.name = "user settings notif", .event = kUserSettingNotif, .conf_id = id, .body = {5},
         .reports = {{.event = MCU_DISP_VCS_USER_SETTING_NOTIF, .staged = Bytes{5}, .length = 1u}}},
        {.name = "group packet ack: id, total and index", .event = kGrpPktAck, .conf_id = id, .packets = 3,
         .index = 1, .body = Bytes(40, 0xAB), .precondition = VcsWaiting,
         .reports = {{.event = MCU_DISP_VCS_GRPINFO_PKT_ACK, .staged = mf::Staged(id, {3, 1}), .length = 18u}},
         .wait_after = 0},
        {.name = "monitor union ack: any serial, wait kept", .event = kMonitorUnionAck,
         .serial = Case::Serial::kWrong, .conf_id = id, .body = body, .precondition = VcsWaiting,
         .reports = {{.event = MCU_DISP_VCS_START_MONITOR_UNION_ACK, .staged = mf::Staged(id, body)}},
         .wait_after = kVcsWaiting},
        {.name = "monitor union nack: wait kept", .event = kMonitorUnionNack, .conf_id = id,
         .precondition = VcsWaiting,
         .reports = {{.event = MCU_DISP_VCS_START_MONITOR_UNION_NACK, .staged = mf::Staged(id, {})}},
         .wait_after = kVcsWaiting},
        {.name = "applicants: 1 + 6n", .event = kApplySpeakers, .conf_id = id, .body = speakers,
         .reports = {{.event = MCU_DISP_VCS_MT_APPLY_SPEAKER_LIST_NOTIF, .staged = mf::Staged(id, speakers),
                      .length = 29u, .own = 1u}},
         .check = [&](CMcuSession& ss) {
             CConf c;
             ss.GetConf(ToConfId(id), c);
             ASSERT_EQ(c.GetVecApplySpeaker().size(), 2u);
             // The second record's last Tmt argument, 5, comes back as its terminal id.
             EXPECT_EQ(c.GetVecApplySpeaker()[1].GetMtId(), 5);
         }},
        {.name = "applicants: a terminal cut short", .event = kApplySpeakers, .conf_id = id,
         .body = Bytes(speakers.begin(), speakers.end() - 3), .reports = {{.event = kVcsLenError}},
         .check = [&](CMcuSession& ss) {
             CConf c;
             ss.GetConf(ToConfId(id), c);
             // The refused body leaves the stored list as the previous row set it.
             EXPECT_EQ(c.GetVecApplySpeaker().size(), 2u);
         }},
    });
}

// The schema replies leave the own-request flag 0 and hand what their row names; the
// names notification updates the conference's schemas and is reported with its body.
TEST_F(VcsConfRows, SchemaRepliesAndTheNamesNotification) {
    const McuConfId id = mf::ConfId(41, true);
    CMcuSession& s = LogInDispatching(id);
    // Reads the schema count from a fresh copy of the stored conference on each call.
    auto schemas = [&](CMcuSession& ss) {
        CConf c;
        ss.GetConf(ToConfId(id), c);
        return c.GetSchemaNum();
    };
    const Bytes names = SchemaNames({"north", "south"});
    RunRows(s, {
        {.name = "add ack: no data", .event = kAddPlanAck, .conf_id = id, .body = {1}, .precondition = VcsWaiting,
         .reports = {{.event = MCS_DISP_ADDPLANNAME_ACK, .length = 0u, .own = 0u}}, .wait_after = 0},
        {.name = "delete nack: the id", .event = kDelPlanNack, .conf_id = id, .body = {1}, .precondition = VcsWaiting,
         .reports = {{.event = MCS_DISP_DELPLANNAME_NACK, .staged = mf::Staged(id, {}), .length = 16u, .own = 0u}},
         .wait_after = 0},
        {.name = "all data nack: the body alone", .event = kAllPlanDataNack, .conf_id = id, .body = {5, 6},
         .precondition = VcsWaiting,
         .reports = {{.event = MCS_DISP_GETALLPLANDATA_NACK, .staged = Bytes{5, 6}, .own = 0u}}, .wait_after = 0},
        {.name = "stale add ack ignored", .event = kAddPlanAck, .serial = Case::Serial::kWrong, .conf_id = id,
         .precondition = VcsWaiting, .wait_after = kVcsWaiting},
        {.name = "names", .event = kAllPlanNameNotif, .conf_id = id, .body = names,
         .reports = {{.event = MCS_DISP_ALLPLANNAME_NOTIF, .staged = mf::Staged(id, names), .own = 1u}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(schemas(ss), 2u); }},
    });
}

// "R only": the right serial ends the wait and nothing is reported; a stale one changes
// nothing.
TEST_F(VcsConfRows, ReplyOnlyRowsClearTheWaitSilently) {
    const McuConfId id = mf::ConfId(42, true);
    CMcuSession& s = LogInDispatching(id);
    std::vector<Case> cases;
    // Each of the six events gets a right-serial case with a one-byte body and a stale case
    // without one, giving 12 rows. The precondition re-arms the wait before each row, so the cases
    // do not depend on their order.
    for (uint16_t event : {kTwModeAck, kTwModeNack, kSpeakModeAck, kSpeakModeNack, kDualAck, kDualNack}) {
        cases.push_back({.name = "right serial", .event = event, .conf_id = id, .body = {1},
                         .precondition = VcsWaiting, .wait_after = 0});
        cases.push_back({.name = "stale serial", .event = event, .serial = Case::Serial::kWrong, .conf_id = id,
                         .precondition = VcsWaiting, .wait_after = kVcsWaiting});
    }
    RunRows(s, cases);
}

// Both scheduling replies print their line under their own print user, then report.
TEST_F(VcsConfRows, SchedulingRepliesPrintTheirLine) {
    const McuConfId id = mf::ConfId(43, true);
    CMcuSession& s = LogInDispatching(id);
    // Capture starts before the first row so the closed-log row can be checked for having printed
    // nothing.
    ConsoleCapture console;
    // The fixed bytes that begin each printed line; they are compared as raw bytes.
    const std::string received = "\265\367\266\310\317\373\317\242\322\321\276\255\312\325\265\275";
    // The print users are not yet registered or opened, so this reply reports without printing its
    // line.
    RunRow(s, {.name = "log closed: no line", .event = kSchedulingAck, .conf_id = id, .body = {1},
               .reports = {{.event = MCS_DISP_VCS_SHEDUALE_MT_ACK, .staged = mf::Staged(id, {1})}}});
    EXPECT_EQ(console.text().find(received), std::string::npos);
    // Each reply prints under its own print user, so both must be registered and opened before the
    // rows run.
    CNmsPrint::RegUser("OnVcsSchedulingMtAck", "OnVcsSchedulingMtAck");
    CNmsPrint::RegUser("OnVcsSchedulingMtNack", "OnVcsSchedulingMtNack");
    CNmsPrint::OpenLog("OnVcsSchedulingMtAck");
    CNmsPrint::OpenLog("OnVcsSchedulingMtNack");
    RunRows(s, {
        {.name = "ack", .event = kSchedulingAck, .conf_id = id, .body = {1}, .precondition = VcsWaiting,
         .reports = {{.event = MCS_DISP_VCS_SHEDUALE_MT_ACK, .staged = mf::Staged(id, {1}), .own = 1u}},
         .wait_after = 0},
        {.name = "nack", .event = kSchedulingNack, .conf_id = id, .precondition = VcsWaiting,
         .reports = {{.event = MCS_DISP_VCS_SHEDUALE_MT_NACK, .staged = mf::Staged(id, {})}}, .wait_after = 0},
    });
    // CNmsPrint is used through static calls, so both logs are closed again rather than left open.
    CNmsPrint::CloseLog("OnVcsSchedulingMtAck");
    CNmsPrint::CloseLog("OnVcsSchedulingMtNack");
    const std::string text = console.text();
    // Matching starts at the bracket closing the field before the user name, so whatever precedes
    // it on the line is not compared.
    EXPECT_NE(text.find("] [OnVcsSchedulingMtAck] " + received + "ack\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] [OnVcsSchedulingMtNack] " + received + "nack\n"), std::string::npos) << text;
}

// A plain login, not a dispatching one. With all-message printing on, the answer's trace names the
// notification message and not the acknowledge message.
TEST_F(VcsConfRows, TheUserSettingRowsTraceTheNotification) {
    CMcuSession& s = LogIn();
    CMcuSession::SetAllMsgPrint(true);
    ConsoleCapture console;
    RunRow(s, {.name = "answer", .event = kGetUserSettingAck, .body = {1},
               .reports = {{.event = MCU_DISP_VCS_USER_SETTING_NOTIF}}});
    EXPECT_NE(console.text().find("[CVcsConfMsgDeal] Message MCU_VCS_SETUNPROCFGINFO_NOTIF received\n"),
              std::string::npos)
        << console.text();
    EXPECT_EQ(console.text().find("MCU_VCS_GETUNPROCFGINFO_ACK received"), std::string::npos);
}

// Group-information packets of a logged-in dispatching console: one report after the
// last packet, with the template's record the session staged; the collection is freed.
TEST_F(VcsConfRows, GroupPacketsAreReportedOnceAfterTheLast) {
    const McuConfId id = mf::ConfId(44, true);
    CMcuSession& s = LogInDispatching(id);
    // Ten entries more than two 24576-byte slots hold, so the packet spans three slots, as the
    // assert checks.
    const size_t entries = 2 * 24576 / mf::kVcsEntrySize + 10;
    const Bytes packet = mf::GroupPacket({mf::PacketGroup("BaseGroup", 7, 1, static_cast<uint16_t>(entries))}, 3, 4);
    ASSERT_GT(packet.size(), 2u * 24576);
    // Checks whether a collection buffer is held and how many bytes it has gathered so far.
    auto collecting = [](bool running, uint32_t length) {
        return [=](CMcuSession& ss) {
            EXPECT_EQ(ss.m_pbyGrpInfoPkt != nullptr, running);
            EXPECT_EQ(ss.m_dwGrpInfoPktLen, length);
        };
    };
    auto slot = [&](uint8_t i) {
        // Slot i covers bytes [i × 24576, (i + 1) × 24576), clipped to the packet size, so slot 2
        // is shorter.
        const size_t from = i * 24576u, to = std::min(packet.size(), from + 24576u);
        return Bytes(packet.begin() + from, packet.begin() + to);
    };
    auto groups = [](CMcuSession& ss) {
        // Reads a copy of the template schedule table and counts the groups of its first template.
        CConfTemSchTable copy;
        EXPECT_EQ(ss.GetConfTemSchTable(&copy), 0);
        return copy.m_atTemSchConf[0].m_vecVcsGroup.size();
    };
    // Both the three-packet and the one-packet transfers expect this same report length.
    const ExpectedReport handed_over{.event = MCU_DISP_VCS_GRPINFO_PKT_NOTIFY, .length = 16u + 1123u, .own = 1u};
    // Rows run in order, and the collection held after each row is what the next row adds to.
    RunRows(s, {
        {.name = "first of three", .event = kGrpPktNotify, .conf_id = id, .packets = 3, .index = 0, .body = slot(0),
         .check = collecting(true, 24576)},
        {.name = "index 3 of 3 dropped, the collection kept", .event = kGrpPktNotify, .conf_id = id, .packets = 3,
         .index = 3, .body = Bytes(10, 1), .check = collecting(true, 24576)},
        {.name = "second", .event = kGrpPktNotify, .conf_id = id, .packets = 3, .index = 1, .body = slot(1),
         .check = collecting(true, 2 * 24576)},
        {.name = "last: reported once, freed", .event = kGrpPktNotify, .conf_id = id, .packets = 3, .index = 2,
         .body = slot(2), .reports = {handed_over},
         .check = [&](CMcuSession& ss) {
             // After the last packet the buffer is freed, its length reset to 0, and one group
             // stored.
             collecting(false, 0)(ss);
             EXPECT_EQ(groups(ss), 1u);
         }},
        {.name = "a packet whose first was lost", .event = kGrpPktNotify, .conf_id = id, .packets = 2, .index = 1,
         .body = Bytes(10, 2), .check = collecting(false, 0)},
        {.name = "a one-packet transfer is handed over at once", .event = kGrpPktNotify, .conf_id = id,
         .packets = 1, .index = 0, .body = mf::GroupPacket({mf::PacketGroup("BaseGroup", 7, 1, 2)}, 3, 4),
         .reports = {handed_over},
         .check = collecting(false, 0)},
    });
}

}  // namespace
