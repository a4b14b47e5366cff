// Conference-operation rows of a logged-in session: the acknowledgement shapes and their
// serial rule, the notifications' length bounds and staged bytes, the conference mode with
// its idle recorder units, the one schema request per conference, the output view.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "control/diagnostics/msg_print.h"
#include "control/handlers/confoperate.h"
#include "control/model/recorder.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;
using Case = HandlerRowCase;

// MCU event numbers fed to the session in the rows below.
constexpr uint16_t kSpecChairmanAck = 22097, kSpecChairmanNotif = 22099, kChairModeNotif = 22107,
                   kDelMtAck = 22153, kConfModeNotif = 22361, kConfInfoNotif = 22024, kSimConfInfoNotif = 22025,
                   kConfStatusNotif = 22355, kCancelSpyAck = 22979, kSpecOutViewNack = 22128,
                   kMediaSrcNotif = 22360;
using testsupport::kLenError;
// Wait state the rows set to show whether a reply ends a wait or keeps it.
constexpr int kRowWaiting = 108;
// Conference index stored in the local terminal information; it matches the last byte of the
// conference TMt built in the mode test.
constexpr uint8_t kConfIdx = 7;

// The return of GetConf is ignored; the checks read whatever c holds afterwards.
CConf StoredOperated(CMcuSession& s, const McuConfId& id) {
    CConf c;
    s.GetConf(ToConfId(id), c);
    return c;
}
// Byte view of the stored conference information; the checks read fixed offsets from it.
const u8* Info(const CConf& c) { return reinterpret_cast<const u8*>(&c.m_tConfInfo); }

class ConfOperateRows : public HandlerRowTest {};

TEST_F(ConfOperateRows, AcknowledgementsNotificationsAndTheirBounds) {
    const McuConfId id = mf::ConfId(1), unknown = mf::ConfId(40);
    CMcuSession& s = LogIn({.confs = {id}});
    const Bytes tmt = mf::Tmt(1, 1, 1, 5);
    auto waiting = [](CMcuSession& ss) { ss.SetTimerState(kRowWaiting); };
    // The chairman ack needs the current serial: with it the wait ends and only the 16-byte id is
    // staged; with a wrong serial nothing is reported. The terminal-deletion ack is reported
    // whatever its serial and keeps the wait.
    RunRows(s, {
        {.name = "chairman ack ends the wait", .event = kSpecChairmanAck, .conf_id = id, .precondition = waiting,
         .reports = {{.event = MCS_DISP_SPECCHAIRMAN_ACK, .staged = mf::Staged(id, {}), .length = 16u, .own = 1u}},
         .wait_after = 0},
        {.name = "stale chairman ack ignored", .event = kSpecChairmanAck, .serial = Case::Serial::kWrong,
         .conf_id = id, .precondition = waiting, .wait_after = kRowWaiting},
        {.name = "terminal deletion: no serial check, wait kept", .event = kDelMtAck,
         .serial = Case::Serial::kWrong, .conf_id = id, .precondition = waiting,
         .reports = {{.event = MCS_DISP_DELMT_ACK, .staged = mf::Staged(id, {})}}, .wait_after = kRowWaiting},
        {.name = "chairman notif: id and TMt", .event = kSpecChairmanNotif, .conf_id = id, .body = tmt,
         .reports = {{.event = MCS_DISP_SPECCHAIRMAN_NOTIF, .staged = mf::Staged(id, tmt), .length = 22u}}},
        {.name = "chairman notif of 5 bytes", .event = kSpecChairmanNotif, .conf_id = id, .body = Bytes(5, 1),
         .reports = {{.event = kLenError}}},
        {.name = "chairman mode 0 sets the flag", .event = kChairModeNotif, .conf_id = id, .body = {0},
         .reports = {{.event = MCS_DISP_CONFCHAIRMODE_NOTIF, .staged = mf::Staged(id, {})}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(Info(StoredOperated(ss, id))[510 + 11], 1); }},
        {.name = "chairman mode 1 clears it", .event = kChairModeNotif, .conf_id = id, .body = {1},
         .reports = {{.event = MCS_DISP_CONFCHAIRMODE_NOTIF}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(Info(StoredOperated(ss, id))[510 + 11], 0); }},
        {.name = "chairman mode of an unknown conference: reported, nothing stored", .event = kChairModeNotif,
         .conf_id = unknown, .body = {0}, .reports = {{.event = MCS_DISP_CONFCHAIRMODE_NOTIF}},
         .check = [&](CMcuSession& ss) { EXPECT_FALSE(ss.m_cConfTable.IsExist(ToConfId(unknown))); }},
        {.name = "speaker and chairman", .event = kSimConfInfoNotif, .conf_id = id,
         .body = [&] { Bytes b = mf::Tmt(1, 1, 1, 8); mf::Append(b, mf::Tmt(1, 1, 1, 9)); return b; }(),
         .reports = {{.event = MCS_DISP_SIMCONFINFO_NOTIF, .length = 28u}},
         .check = [&](CMcuSession& ss) {
             const CConf c = StoredOperated(ss, id);
             EXPECT_EQ(Info(c)[504 + 3], 8);
             EXPECT_EQ(Info(c)[498 + 3], 9);
         }},
        {.name = "status of 541", .event = kConfStatusNotif, .conf_id = id, .body = Bytes(541, 0),
         .reports = {{.event = MCS_DISP_CONFSTATUS_NOTIF, .length = 557u}}},
        {.name = "status of 540", .event = kConfStatusNotif, .conf_id = id, .body = Bytes(540, 0),
         .reports = {{.event = kLenError}}},
        {.name = "all-terminal info of kind 0 must be 1260 bytes", .event = 22198, .conf_id = id, .body = {0, 1},
         .reports = {{.event = kLenError}}},
        {.name = "aliases: id and the whole body", .event = 22409, .conf_id = id, .body = {1, 2, 3},
         .reports = {{.event = MCS_DISP_ALLMTALIAS_NOTIF, .staged = mf::Staged(id, {1, 2, 3}), .length = 19u}}},
        {.name = "media sources of 13 bytes: not whole records", .event = kMediaSrcNotif, .conf_id = id,
         .body = Bytes(13, 0), .reports = {{.event = kLenError}}},
    });
}

TEST_F(ConfOperateRows, OutputViewRepliesCheckTheLengthAfterTheWait) {
    const McuConfId id = mf::ConfId(2);
    CMcuSession& s = LogIn({.confs = {id}});
    const Bytes tmt = mf::Tmt(2, 1, 1, 4);
    auto waiting = [](CMcuSession& ss) { ss.SetTimerState(kRowWaiting); };
    // The print switch is set through a static call, so it applies to every session and not only
    // to s.
    CMcuSession::SetAllMsgPrint(true);
    ConsoleCapture console;
    RunRows(s, {
        {.name = "cancel cascade spy ack reported as output view", .event = kCancelSpyAck, .conf_id = id,
         .body = tmt, .precondition = waiting,
         .reports = {{.event = MCS_DISP_SPECOUTVIEW_ACK, .staged = mf::Staged(id, tmt), .length = 22u}},
         .wait_after = 0, .check = [&](CMcuSession&) {
             EXPECT_NE(console.text().find("[CConfOperateMsgDeal] Message MCU_MCS_SPECOUTVIEW_ACK received\n"),
                       std::string::npos)
                 << console.text();
         }},
        {.name = "short NACK: wait over, then 1490", .event = kSpecOutViewNack, .conf_id = id, .body = Bytes(5, 0),
         .precondition = waiting, .reports = {{.event = kLenError}}, .wait_after = 0},
    });
}

// A recording server with a record and a play unit of the conference.
IRecDvc* RecorderOf(CMcuSession& s, const TMt& conf) {
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    // Adds an online recorder device of kind emVrs; a record unit and a play unit are both given
    // the conference as source and state 3.
    IRecDvc* dvc = s.GetRecorderMgr()->AddRecDvc(emVrs);
    dvc->SetOnline(1);
    TRecChnnlStatus unit;
    // Zeroes the status so only the fields set below differ between the units.
    memset(static_cast<void*>(&unit), 0, sizeof unit);
    unit.m_tSrc = conf;
    unit.m_byState = 3;
    for (u8 kind : {REC_UNIT_RECORD, REC_UNIT_PLAY}) {
        unit.m_byType = kind;
        dvc->SetRecUnit(conf, kind, unit);
    }
    return dvc;
}

TEST_F(ConfOperateRows, ModeRecordWithRecordingStopped) {
    const McuConfId id = mf::ConfId(3);
    CMcuSession& s = LogIn({.confs = {id}});
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        ASSERT_TRUE(s.m_cConfTable.IsExist(ToConfId(id)));
        // Sets the conference index so the handler can match the recorder units keyed by the
        // conference TMt.
        s.m_cConfTable[ToConfId(id)]->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx = kConfIdx;
    }
    TMt conf;
    // Six raw bytes whose last one is the conference index, copied into a TMt.
    const uint8_t raw[6] = {0xF0, 0xF0, 0xFF, 0, 0, kConfIdx};
    memcpy(static_cast<void*>(&conf), raw, sizeof raw);
    IRecDvc* dvc = RecorderOf(s, conf);
    // Reads a unit's type under the lock; a unit that has been reset reads 0.
    auto unit_kind = [&](u8 kind) {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        return dvc->GetRecUnit(conf, kind).m_byType;
    };
    ASSERT_EQ(unit_kind(REC_UNIT_RECORD), REC_UNIT_RECORD);
    Bytes mode(24, 0);
    mode[5] = 0x80;  // only the low seven bits say recording
    mode[6] = 1;     // still playing
    RunRows(s, {
        {.name = "recording 0x80 resets the record unit", .event = kConfModeNotif, .conf_id = id, .body = mode,
         .reports = {{.event = MCS_DISP_CONFMODE_NOTIF, .staged = mf::Staged(id, mode), .length = 40u}},
         .check = [&](CMcuSession& ss) {
             EXPECT_EQ(unit_kind(REC_UNIT_RECORD), 0);
             EXPECT_EQ(unit_kind(REC_UNIT_PLAY), REC_UNIT_PLAY);
             EXPECT_EQ(memcmp(Info(StoredOperated(ss, id)) + 510, mode.data(), 24), 0);
         }},
        {.name = "unknown conference: not reported", .event = kConfModeNotif, .conf_id = mf::ConfId(41),
         .body = mode},
        {.name = "23 bytes", .event = kConfModeNotif, .conf_id = id, .body = Bytes(23, 0),
         .reports = {{.event = kLenError}}},
    });
}

TEST_F(ConfOperateRows, ConferenceInformationAsksForItsSchemasOnce) {
    // Event of the schema request that the session posts.
    constexpr uint16_t kSchemaReq = 40273;
    const McuConfId busy = mf::ConfId(4), idle = mf::ConfId(5);
    CMcuSession& s = LogIn({.confs = {busy, idle}});
    // The login's conference information asks for each conference's schemas once; those
    // requests may still be on their way after the login's end is reported.
    ASSERT_TRUE(WaitUntil([&] { return mcu_.CountPosts(kSchemaReq) >= 2; }));
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        // Clears both conferences' flags so each can be asked for again in the rows below.
        for (const McuConfId& id : {busy, idle}) s.m_cConfTable[ToConfId(id)]->m_dwSchemaRequested = 0;
    }
    mcu_.ClearPosts();
    auto flag = [&](CMcuSession& ss, const McuConfId& id) { return StoredOperated(ss, id).m_dwSchemaRequested; };
    auto no_wait = [](CMcuSession& ss) { ss.SetTimerState(0); };
    // While a wait is pending, the request is not posted but the flag is still set, so the next
    // notification for that conference asks nothing; the idle conference, with no wait, is asked
    // for.
    RunRows(s, {
        {.name = "while a request waits: flag set, request refused",
         .event = kConfInfoNotif, .conf_id = busy, .body = mf::ConfInfo(busy),
         .precondition = [](CMcuSession& ss) { ss.SetTimerState(kRowWaiting); },
         .reports = {{.event = MCS_DISP_CONFINFO_NOTIF}}, .wait_after = kRowWaiting,
         .check = [&](CMcuSession& ss) { EXPECT_EQ(flag(ss, busy), 1u); }},
        {.name = "again with no wait: not asked again", .event = kConfInfoNotif, .conf_id = busy,
         .body = mf::ConfInfo(busy), .precondition = no_wait, .reports = {{.event = MCS_DISP_CONFINFO_NOTIF}}},
        {.name = "another conference, nothing waiting: asked", .event = kConfInfoNotif, .conf_id = idle,
         .body = mf::ConfInfo(idle), .precondition = no_wait, .reports = {{.event = MCS_DISP_CONFINFO_NOTIF}}},
    });
    // Waits for any post, then for the idle conference's schema request to arrive.
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost&) { return true; }));
    ASSERT_TRUE(WaitUntil([&] { return mcu_.CountPosts(kSchemaReq) >= 1; }));
    // With its flag set, the idle conference is not asked for again; 1122 bytes give the length
    // report.
    RunRows(s, {
        {.name = "that conference again: not asked", .event = kConfInfoNotif, .conf_id = idle,
         .body = mf::ConfInfo(idle), .precondition = no_wait, .reports = {{.event = MCS_DISP_CONFINFO_NOTIF}}},
        {.name = "1122 bytes", .event = kConfInfoNotif, .conf_id = idle, .body = Bytes(1122, 0),
         .reports = {{.event = kLenError}}},
    });
    // Exactly one schema request was posted since the log was cleared, the idle conference's.
    EXPECT_EQ(mcu_.CountPosts(kSchemaReq), 1u);
    EXPECT_EQ(flag(s, idle), 1u);
}

// A body switch on for one test.
class BodySwitch {
public:
    // Stores 1 on construction and 0 on destruction, whatever the flag held before, so the print
    // switch is on only within the object's scope.
    explicit BodySwitch(std::atomic<u8>& flag) : flag_(flag) { flag_.store(1); }
    ~BodySwitch() { flag_.store(0); }

private:
    std::atomic<u8>& flag_;
};

// What the body printer makes of a body under a descriptor, with the handler's heading.
std::string ReferencePrint(const char* event, const std::string& descriptor, const Bytes& body) {
    ConsoleCapture console;
    CPrint::SetCurrentEvent(event);
    CPrint::Print(std::string("\n[CConfOperateMsgDeal] Message body of ") + event + ":\n");
    CPrint::Print(descriptor.c_str(), body.data(), static_cast<int>(body.size()));
    return console.text();
}

// A terminal list: the MCU's TMt, then n 35-byte terminal records.
Bytes MtList(uint8_t mcu_id_byte, size_t n) {
    // The MCU's TMt carries the id byte; each 35-byte record starts with a terminal TMt numbered i
    // + 1 and is zero after it.
    Bytes b = mf::Tmt(mf::kLocalMcu, 1, 0, mcu_id_byte);
    for (size_t i = 0; i < n; ++i) {
        Bytes rec(35, 0);
        const Bytes tmt = mf::Tmt(mf::kLocalMcu, 3, 0, static_cast<uint8_t>(i + 1));
        std::copy(tmt.begin(), tmt.end(), rec.begin());
        mf::Append(b, rec);
    }
    return b;
}

TEST_F(ConfOperateRows, BodyPrintsNameTheirRecords) {
    const McuConfId id = mf::ConfId(6);
    CMcuSession& s = LogIn({.confs = {id}});
    // The terminal count comes from the MCU's id byte, or from the length when that is 0.
    const Bytes by_length = MtList(0, 2), by_byte = MtList(3, 4);
    const std::string want_length = ReferencePrint("MCU_MCS_MTLIST_NOTIF", "TMcu(TMcu)+TMtExt[2]", by_length);
    const std::string want_byte = ReferencePrint("MCU_MCS_MTLIST_NOTIF", "TMcu(TMcu)+TMtExt[3]", by_byte);
    ASSERT_NE(want_length.find("Message body of MCU_MCS_MTLIST_NOTIF:"), std::string::npos) << want_length;
    {
        BodySwitch on(CMcuSession::s_bPrtmtMsgBody);
        for (const Bytes* body : {&by_length, &by_byte}) {
            ConsoleCapture console;
            RunRow(s, {.name = "terminal list", .event = 22195, .conf_id = id, .body = *body,
                       .reports = {{.event = MCS_DISP_MTLIST_NOTIF}}});
            const std::string text = console.text();
            EXPECT_NE(text.find(body == &by_length ? want_length : want_byte), std::string::npos) << text;
            size_t records = 0;
            // Counts the "TMtExt:" headings to show that exactly two or three records were
            // printed.
            for (size_t at = text.find("TMtExt:"); at != std::string::npos; at = text.find("TMtExt:", at + 1)) ++records;
            EXPECT_EQ(records, body == &by_length ? 2u : 3u) << text;
        }
    }
    {
        // Two cascade records: the MCU's TMt and the source terminal's.
        BodySwitch on(CMcuSession::s_bPrtMcuMsgBody);
        // Pairs of an MCU's TMt and a source terminal's TMt: the local MCU with terminal 7 and MCU
        // 0x1234, printed as 4660, with terminal 9.
        Bytes sources = mf::Tmt(mf::kLocalMcu, 1, 0, 0);
        mf::Append(sources, mf::Tmt(mf::kLocalMcu, 3, 0, 7));
        mf::Append(sources, mf::Tmt(0x1234, 1, 0, 0));
        mf::Append(sources, mf::Tmt(0x1234, 3, 0, 9));
        ConsoleCapture console;
        RunRow(s, {.name = "media sources", .event = kMediaSrcNotif, .conf_id = id, .body = sources,
                   .reports = {{.event = MCS_DISP_MCUMEDIASRC_NOTIF}}});
        EXPECT_NE(console.text().find("[MCU_MCS_MCUMEDIASRC_NOTIF] McuNum = 2\n"
                                      "Mcu0 = 19200, Mt = 19200, 7\n"
                                      "Mcu1 = 4660, Mt = 4660, 9\n"),
                  std::string::npos)
            << console.text();
    }
    {
        // The extension record prints also when its length is wrong.
        BodySwitch on(CMcuSession::s_bPrtConfMsgBody);
        // The MCU's TMt followed by one cascade byte; the short form drops that byte.
        const Bytes ext = [] {
            Bytes b = mf::Tmt(mf::kLocalMcu, 1, 0, 0);
            b.push_back(1);
            return b;
        }();
        const Bytes short_ext(ext.begin(), ext.end() - 1);
        for (const Bytes* body : {&ext, &short_ext}) {
            const std::string want =
                ReferencePrint("MCS_MCU_CONFEXTINFO_NOTIF", "TMcu+u8(IsSupportCascade)", *body);
            ConsoleCapture console;
            // Only the short body gets the length report, yet its print must still match the
            // reference.
            Case c{.name = "extension", .event = 22199, .conf_id = id, .body = *body};
            if (body == &short_ext) c.reports = {{.event = kLenError}};
            RunRow(s, c);
            EXPECT_NE(console.text().find(want), std::string::npos) << console.text();
        }
    }
}

// The three handlers no row names, called directly on a logged-in session.
TEST_F(ConfOperateRows, UnboundHandlersCalledDirectly) {
    const McuConfId id = mf::ConfId(7);
    CMcuSession& s = LogIn({.confs = {id}});
    // One ordinary row goes through the session before the direct calls; it gives only a length
    // report.
    RunRow(s, {.name = "settle", .event = kSpecChairmanNotif, .conf_id = id, .body = Bytes(5, 0),
               .reports = {{.event = kLenError}}});
    // Builds a message the way the MCU's would arrive: the given serial, the session's MCU source
    // as instance, the event and the conference id.
    auto message = [&](uint16_t event, uint16_t serial, const Bytes& body) {
        CServMsg m;
        m.SetSerialNO(serial);
        m.SetInstance(static_cast<u8>(s.m_dwMcuSrcId));
        m.SetEventId(event);
        m.SetConfId(ToConfId(id));
        m.SetMsgBody(body.data(), static_cast<u32>(body.size()));
        return m;
    };
    using Handler = void (*)(CMcuSession*, CMsgHandler*, tagMcsParam&, CServMsg&);
    // One direct call: the handler, its event, whether the serial matches, the body, the reports
    // expected and the wait state that must follow.
    struct Direct {
        const char* name;
        Handler handler;
        uint16_t event;
        bool right_serial;
        Bytes body;
        std::vector<ExpectedReport> reports;
        int wait_after;
    };
    const Bytes tmt = mf::Tmt(mf::kLocalMcu, 3, 0, 4);
    // The cancel-spy ack with the right serial ends the wait, and with a wrong serial it gives
    // nothing and keeps the wait; the double-stream notification ignores the serial, staging 22
    // bytes and keeping the wait, while 5 bytes give the length report.
    const Direct cases[] = {
        {"cancel spy ack", CConfOperateMsgDeal::OnCancelCascadeSpyAck, 22979, true, {},
         {{.event = MCS_DISP_CANCELCASCADESPY_ACK, .staged = mf::Staged(id, {}), .length = 16u, .own = 1u}}, 0},
        {"stale cancel spy ack", CConfOperateMsgDeal::OnCancelCascadeSpyAck, 22979, false, {}, {}, kWaiting},
        {"cancel spy nack", CConfOperateMsgDeal::OnCancelCascadeSpyNack, 22980, true, {},
         {{.event = MCS_DISP_CANCELCASCADESPY_NACK, .staged = mf::Staged(id, {})}}, 0},
        {"double stream: id and TMt, wait kept", CConfOperateMsgDeal::OnStartDoubleStreamNotif, 40300, false, tmt,
         {{.event = MCU_DISP_VCS_STARTDOUBLESTREAM_NOTIF, .staged = mf::Staged(id, tmt), .length = 22u}}, kWaiting},
        {"double stream of 5 bytes", CConfOperateMsgDeal::OnStartDoubleStreamNotif, 40300, true, Bytes(5, 0),
         {{.event = kLenError}}, kWaiting},
    };
    for (const Direct& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts in kWaiting, so wait_after shows whether the handler ended the wait.
        s.SetTimerState(kWaiting);
        // Counts the log first so that only reports added by this call are compared.
        const size_t before = ReportLog::Get().Reports().size();
        // A wrong serial is the current one plus 1, cast back to 16 bits.
        CServMsg m = message(c.event, c.right_serial ? s.GetSerialNo() : static_cast<uint16_t>(s.GetSerialNo() + 1),
                             c.body);
        tagMcsParam p;
        // Called with a null message handler and a fresh tagMcsParam.
        c.handler(&s, nullptr, p, m);
        const std::vector<RowReport> all = ReportLog::Get().Reports();
        ASSERT_EQ(all.size(), before + c.reports.size());
        for (size_t i = 0; i < c.reports.size(); ++i) {
            EXPECT_EQ(all[before + i].event, c.reports[i].event);
            // Staged bytes, length and own flag are checked only when the case sets them.
            if (c.reports[i].staged) {
                EXPECT_EQ(all[before + i].staged, *c.reports[i].staged);
            }
            if (c.reports[i].length) {
                EXPECT_EQ(all[before + i].length, *c.reports[i].length);
            }
            if (c.reports[i].own) {
                EXPECT_EQ(all[before + i].own, *c.reports[i].own);
            }
        }
        EXPECT_EQ(s.GetTimerState(), c.wait_after);
    }
    // Leaves the session with no wait pending.
    s.SetTimerState(0);
}

}  // namespace
