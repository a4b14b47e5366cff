// Terminal handlers over the real path: the test MCU sends, the session dispatches on
// the platform thread, the reports reach the application callback.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "control/handlers/mtmsg.h"
#include "control/session/session_dispatch.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::McuConfId;
using testsupport::HandlerRowCase;
namespace fx = testsupport::mcufix;

constexpr u8 kConfIdx = testsupport::kRowConfIdx;
// Header events of the messages the rows send. MtTable expects the ack of the all-status request
// and the all-status notification to share one handler.
constexpr uint16_t kMtStatusNotif = 22415;
constexpr uint16_t kAllMtStatusNotif = 22399;
constexpr uint16_t kGetAllMtStatusAck = 22397;
constexpr uint16_t kBitrateNotif = 22427;
constexpr uint16_t kRecChnNotif = 22566;
constexpr uint16_t kMuteAck = 22453;
constexpr uint16_t kCallModeNotif = 22375;
constexpr uint16_t kLockAck = 22712;
constexpr uint16_t kJoinReq = 40297;
constexpr uint16_t kCallMtAck = 22367;
using testsupport::kLenError;

using fx::Cat;
using fx::Staged;
// Wire form of local terminal id. The helpers below copy either its first six bytes or a whole TMt
// straight out of it, so it must be at least that long.
Bytes LocalMt(u8 id) { return testsupport::RowLocalMt(id); }

// Adds lookups into the session's own conference table, so a test can check what a handler stored
// and not only what it reported.
class MtRows : public testsupport::HandlerRowTest {
protected:
    // A logged-in session holding a conference with local terminals 1..3, all joined.
    CMcuSession& Ready() {
        // Terminal 2 must be found before any row runs, because the status and call-mode tests
        // read and write it directly.
        CMcuSession& s = LogInWithConf(fx::ConfId(40));
        EXPECT_NE(Mt(s, 2), nullptr);
        return s;
    }
    // Returns the live CMt for local terminal id in the conference that id_ names, or nullptr when
    // that conference is not in the table. GetMt answers an unknown terminal with the shared
    // g_tNull.m_cMt rather than failing, so the address test maps that sentinel to nullptr. The
    // bitrate test expects the sentinel's status to stay unchanged. The mutex is recursive, so a
    // caller already holding m_tDataLock may call this.
    CMt* Mt(CMcuSession& s, u8 id) {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        CConfId c = testsupport::ToConfId(id_);
        if (!s.m_cConfTable.IsExist(c)) return nullptr;
        TMt t;
        // The lookup key is built from the very bytes the rows send, so it matches what a handler
        // parses out of a body.
        memcpy(static_cast<void*>(&t), LocalMt(id).data(), sizeof t);
        CMt& m = s.m_cConfTable[c]->GetMt(t);
        return &m == &g_tNull.m_cMt ? nullptr : &m;
    }
};

// The rows run in order against one session, so each row sees what the earlier ones stored.
// Sending one and two stages both. Resending one unchanged with two altered stages only
// two_changed, with length 81, and repeating that body reports nothing. A 64-byte body is a length
// error, while an empty one is dropped silently. The all-status form carries a leading terminal
// before the record, so 71 bytes pass and 72 fail.
TEST_F(MtRows, StatusReportsOnlyChangedRecords) {
    CMcuSession& s = Ready();
    const Bytes one = fx::MtStatus(LocalMt(1)).Set(fx::kStatusMixing, 1).b;
    const Bytes two = fx::MtStatus(LocalMt(2)).Set(fx::kStatusTvWall, 1).b;
    const Bytes two_changed = fx::MtStatus(LocalMt(2)).Set(fx::kStatusTvWall, 0).Set(fx::kStatusHdu, 1).b;
    RunRows(s, {
        Row("both new", kMtStatusNotif, Cat({one, two}), {{.event = 1307, .staged = Staged(id_, Cat({one, two}))}}),
        Row("one of two changed", kMtStatusNotif, Cat({one, two_changed}),
            {{.event = 1307, .staged = Staged(id_, two_changed), .length = 81u, .own = 1u}}),
        Row("nothing changed", kMtStatusNotif, Cat({one, two_changed}), {}),
        Row("64 bytes", kMtStatusNotif, Bytes(64, 0), {{.event = kLenError}}),
        Row("0 bytes", kMtStatusNotif, {}, {}),
        Row("all-status of one MCU, 71 bytes", kAllMtStatusNotif,
            Cat({fx::Tmt(fx::kLocalMcu, 1, 0, 0), fx::MtStatus(LocalMt(3)).Set(fx::kStatusMixing, 1).b}),
            {{.event = 1307, .length = 81u}}),
        Row("all-status, 72 bytes", kAllMtStatusNotif, Bytes(72, 0), {{.event = kLenError}}),
    });
    // Terminal 2 keeps the HDU flag of two_changed. Terminal 3's mixing flag shows that the
    // all-status notification stores its record as well as reporting it.
    EXPECT_EQ(Mt(s, 2)->m_tStatus.m_byInHdu, 1);
    EXPECT_EQ(Mt(s, 3)->m_tStatus.m_byInMixing, 1);
}

// Only the conference id differs from a good row. The expectation list is empty, so the handler
// must neither report nor raise an error.
TEST_F(MtRows, StatusOfUnknownConferenceIsDropped) {
    CMcuSession& s = Ready();
    HandlerRowCase c = Row("unknown conference", kMtStatusNotif, fx::MtStatus(LocalMt(1)).b, {});
    c.conf_id = fx::ConfId(90);
    RunRow(s, c);
}

// The precondition puts the session in timer state 7 before the ack is sent, and wait_after names
// the state expected once the row is done. The ack's record is reported like the notification's,
// with length 81.
TEST_F(MtRows, GetAllStatusAckLeavesTheWaitState) {
    CMcuSession& s = Ready();
    HandlerRowCase c = Row("ack", kGetAllMtStatusAck,
                           Cat({fx::Tmt(fx::kLocalMcu, 1, 0, 0), fx::MtStatus(LocalMt(1)).Set(fx::kStatusHdu, 1).b}),
                           {{.event = 1307, .length = 81u}});
    c.precondition = [](CMcuSession& ss) { ss.SetTimerState(7); };
    c.wait_after = 7;
    RunRow(s, c);
    // Returns to state 0 so the test ends outside any wait.
    s.SetTimerState(0);
}

// Each 14-byte record is a terminal followed by four 16-bit rates, so 13 bytes is a length error.
// For terminal 1 with base 100 the rates are 100 at offset 6, 101 at 8, 102 at 10 and 103 at 12.
// The checks read offset 6 as the send rate and 12 as the H.239 receive rate, and for terminal 2
// they read 8 as the receive rate (201).
TEST_F(MtRows, BitratesUpdateAndStampKnownTerminalsOnly) {
    CMcuSession& s = Ready();
    auto rec = [](const Bytes& tmt, uint16_t base) {
        Bytes b = tmt;
        b.resize(14, 0);
        for (int k = 0; k < 4; ++k) fx::Put16(b, 6 + 2 * k, static_cast<uint16_t>(base + k));
        return b;
    };
    // Snapshot of the null terminal's status. The record for unknown terminal 9 must not be
    // written into the sentinel that GetMt returns.
    const TMtStatus null_before = g_tNull.m_cMt.m_tStatus;
    const Bytes body = Cat({rec(LocalMt(1), 100), rec(LocalMt(2), 200)});
    // Zeroed ticks let the checks below prove that each updated terminal was stamped.
    Mt(s, 1)->m_dwBitrateTick = 0;
    Mt(s, 2)->m_dwBitrateTick = 0;
    RunRows(s, {
        Row("two terminals", kBitrateNotif, body, {{.event = 1318, .staged = Staged(id_, body)}}),
        Row("unknown terminal", kBitrateNotif, rec(LocalMt(9), 900), {{.event = 1318}}),
        Row("13 bytes", kBitrateNotif, Bytes(13, 0), {{.event = kLenError}}),
    });
    EXPECT_EQ(Mt(s, 1)->m_tStatus.m_wSendBitRate.Get(), 100);
    EXPECT_EQ(Mt(s, 1)->m_tStatus.m_wH239RecvBitRate.Get(), 103);
    EXPECT_EQ(Mt(s, 2)->m_tStatus.m_wRecvBitRate.Get(), 201);
    EXPECT_NE(Mt(s, 1)->m_dwBitrateTick, 0u);
    EXPECT_NE(Mt(s, 2)->m_dwBitrateTick, 0u);
    EXPECT_EQ(memcmp(&g_tNull.m_cMt.m_tStatus, &null_before, sizeof null_before), 0);
}

// Each record is an alias followed by an 81-byte status whose bytes 11 to 16 name the terminal.
// The first row brings alias vrs-a, and the second carries the same alias for terminal 2. The
// checks expect the device found by that alias, of type emVrs, to be the same one found by
// terminal 2's unit. A 100-byte body is still reported, with its own length and no length error.
TEST_F(MtRows, RecordingChannelCreatesOneOnlineDevicePerAlias) {
    CMcuSession& s = Ready();
    auto rec = [&](u8 mt) {
        Bytes b = fx::MtAlias(1, "vrs-a");
        Bytes status(81, 0);
        status[0] = 1;
        memcpy(status.data() + 11, LocalMt(mt).data(), 6);
        fx::Append(b, status);
        return b;
    };
    RunRows(s, {
        Row("new alias", kRecChnNotif, rec(1), {{.event = 1370, .staged = rec(1), .length = 216u}}),
        Row("same alias", kRecChnNotif, rec(2), {{.event = 1370}}),
        Row("short body", kRecChnNotif, Bytes(100, 1), {{.event = 1370, .length = 100u}}),
    });
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    TMtAlias alias;
    memcpy(static_cast<void*>(&alias), fx::MtAlias(1, "vrs-a").data(), sizeof alias);
    IRecDvc* dvc = s.GetRecorderMgr()->GetRecDvc(alias);
    ASSERT_NE(dvc, nullptr);
    EXPECT_EQ(dvc->GetType(), emVrs);
    EXPECT_EQ(s.GetRecorderMgr()->GetRecDvc(mt_parse::UnitOf(LocalMt(2).data()), 1), dvc);
}

// A call ack with the wrong serial is dropped, while a matching one stages the terminal with own
// set. Mute acks pass at 16 bytes, reported as 32, and fail at 17. The lock ack body is the
// terminal plus one byte 5, yet the staged report holds 1,0,0,0 after the terminal, with length
// 26.
TEST_F(MtRows, ShapesBoundsAndStaging) {
    CMcuSession& s = Ready();
    HandlerRowCase stale = Row("stale call ack ignored", kCallMtAck, LocalMt(1), {});
    stale.serial = HandlerRowCase::Serial::kWrong;
    Bytes lock = LocalMt(1);
    lock.push_back(5);
    Bytes lock_staged = Staged(id_, LocalMt(1));
    lock_staged.insert(lock_staged.end(), {1, 0, 0, 0});
    RunRows(s, {
        Row("call ack", kCallMtAck, LocalMt(1), {{.event = 1292, .staged = Staged(id_, LocalMt(1)), .own = 1u}}),
        stale,
        Row("mute ack, 16 bytes", kMuteAck, Bytes(16, 2), {{.event = 1319, .length = 32u}}),
        Row("mute ack, 17 bytes", kMuteAck, Bytes(17, 2), {{.event = kLenError}}),
        Row("lock ack", kLockAck, lock, {{.event = 1333, .staged = lock_staged, .length = 26u}}),
    });
}

// Staging for a join request is a fixed 562 bytes. A 545-byte body fills it, and a 10-byte body is
// staged as its ten bytes followed by zeros up to the same length.
TEST_F(MtRows, JoinRequestStagesZerosPastAShortBody) {
    CMcuSession& s = Ready();
    Bytes expected_short = Staged(id_, Bytes(10, 0x22));
    expected_short.resize(562, 0);
    RunRows(s, {
        Row("whole", kJoinReq, Bytes(545, 0x11), {{.event = 1542, .length = 562u}}),
        Row("short", kJoinReq, Bytes(10, 0x22), {{.event = 1542, .staged = expected_short}}),
    });
}

// Terminal 2's extension gets the literal (none) at offset 19 first. After the call-mode
// notification, byte 7 holds the body's value 2 and the 50 bytes from offset 19 are expected to be
// zero. A 34-byte body is a length error.
TEST_F(MtRows, CallModeClearsTheNoneText) {
    CMcuSession& s = Ready();
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        CMt* mt = Mt(s, 2);
        ASSERT_NE(mt, nullptr);
        memcpy(reinterpret_cast<u8*>(&mt->m_tExt) + 19, "(none)", 7);
    }
    Bytes body = fx::MtExt(LocalMt(2), 0x0A000002u, "mt2");
    body[7] = 2;
    RunRows(s, {Row("call mode", kCallModeNotif, body, {{.event = 1298, .staged = Staged(id_, body)}}),
                Row("34 bytes", kCallModeNotif, Bytes(34, 0), {{.event = kLenError}})});
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    const u8* ext = reinterpret_cast<const u8*>(&Mt(s, 2)->m_tExt);
    EXPECT_EQ(ext[7], 2);
    EXPECT_EQ(Bytes(ext + 19, ext + 69), Bytes(50, 0));
}

TEST_F(MtRows, VideoSourceAliasesAreBoundedByTheBody) {
    CMcuSession& s = Ready();
    // Terminal 1: eleven aliases, the last one past the ten kept; the second text is
    // longer than the slot.  Terminal 2 claims an alias the body does not hold.
    Bytes body = {2};
    // The body layout is a terminal count, then for each terminal its six bytes, an alias count,
    // and for each alias an index, a length and the text.
    fx::Append(body, LocalMt(1));
    body.push_back(11);
    for (u8 k = 0; k < 11; ++k) {
        const std::string text = k == 1 ? std::string(100, 'x') : "src" + std::to_string(k);
        body.push_back(static_cast<u8>(k + 1));
        body.push_back(static_cast<u8>(text.size()));
        body.insert(body.end(), text.begin(), text.end());
    }
    fx::Append(body, LocalMt(2));
    // Terminal 2 has one alias with index 4 and length 200, but no text follows it.
    body.insert(body.end(), {1, 4, 200});
    RunRows(s, {Row("aliases", 22447, body, {{.event = 1544, .staged = Staged(id_, {})}})});
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    char text[64];
    ASSERT_NE(Mt(s, 1), nullptr);
    // Only ten aliases are kept, and indexes count from 1, so alias 1 is src0. Text is read back
    // through a 64-byte buffer, so the 100-character alias returns as 63 x's.
    EXPECT_EQ(Mt(s, 1)->m_tVideoSrcAlias.m_byNum, 10);
    Mt(s, 1)->GetVideoSrcAlias(1, text, sizeof text);
    EXPECT_STREQ(text, "src0");
    Mt(s, 1)->GetVideoSrcAlias(2, text, sizeof text);
    EXPECT_EQ(std::string(text), std::string(63, 'x'));
    EXPECT_EQ(Mt(s, 2)->m_tVideoSrcAlias.m_byNum, 0);
}

}  // namespace

namespace {

// The status and alias notifications print their bodies under the terminal body switch,
// the alias notification after a length failure as well.
TEST_F(MtRows, StatusAndAliasBodiesArePrinted) {
    CMcuSession& s = Ready();
    testsupport::ConsoleCapture console;
    // The print switch is a static shared by every session, so it is set back to 0 before the
    // checks and does not leak into later tests.
    CMcuSession::s_bPrtmtMsgBody.store(1);
    RunRows(s, {
        Row("status", kMtStatusNotif, fx::MtStatus(LocalMt(1)).Set(fx::kStatusMixing, 1).b, {{.event = 1307}}),
        Row("short alias", 22419, Bytes(7, 0), {{.event = kLenError}}),
    });
    CMcuSession::s_bPrtmtMsgBody.store(0);
    // A seven-byte alias body fails the length check, yet its header line is still expected in the
    // captured output.
    const std::string text = console.text();
    EXPECT_NE(text.find("[CMtMsgDeal]Message body of MCU_MCS_MTSTATUS_NOTIF:"), std::string::npos) << text;
    EXPECT_NE(text.find("[CMtMsgDeal]Message body of MCU_MCS_MTALIAS_NOTIF:"), std::string::npos) << text;
}

}  // namespace

namespace {

// The family's table has 43 rows for 42 handlers: the all-terminal-status notification and
// the acknowledgement of its request (22399, 22397) share one.  Every row is bound, the
// acknowledgement's too (its handling: MtRows.GetAllStatusAckLeavesTheWaitState).
TEST(MtTable, EveryRowOfTheFamilyIsBoundTheSharedOneTwice) {
    // Dispatch rows are read only after McsInit returns 0, and McsQuit is paired with it at the
    // end.
    ASSERT_EQ(McsInit(0, 0), 0);
    size_t n = 0;
    const TDispatchRow* rows = GetDispatchRows(&n);
    std::vector<u16> ours, shared;
    // Rows are picked by class name, and each one must sit in kServTable. Rows with handler
    // OnAllMtStatusNotif are collected in table order, so the comparison below also requires the
    // ack to come before the notification.
    for (size_t i = 0; i < n; ++i) {
        if (strcmp(rows[i].m_pszClass, "CMtMsgDeal") != 0) continue;
        EXPECT_EQ(rows[i].m_byTable, kServTable) << rows[i].m_wEvent;
        ours.push_back(rows[i].m_wEvent);
        if (strcmp(rows[i].m_pszHandler, "OnAllMtStatusNotif") == 0) shared.push_back(rows[i].m_wEvent);
    }
    EXPECT_EQ(ours.size(), 43u);
    EXPECT_EQ(shared, (std::vector<u16>{kGetAllMtStatusAck, kAllMtStatusNotif}));
    std::vector<const TDispatchRow*> open;
    // No row of this family may remain in the list of open rows.
    ListOpenDispatchRows(&open, false);
    for (const TDispatchRow* r : open) EXPECT_NE(strcmp(r->m_pszClass, "CMtMsgDeal"), 0) << r->m_wEvent;
    McsQuit();
}

}  // namespace
