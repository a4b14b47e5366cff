// Mixing, voice activation, picture composition, TV-wall, equipment-status, DCS and DSC
// handlers, and the progress notifications, over the real path against the test MCU.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "control/handlers/perimsg.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::ExpectedReport;
using testsupport::HandlerRowCase;
using testsupport::McuConfId;
namespace fx = testsupport::mcufix;

// Index of the row conference. It is written into equipment-status bytes to place a TV-wall
// channel or a VMP in that conference.
constexpr u8 kConfIdx = testsupport::kRowConfIdx;
using testsupport::kLenError;
// Header events referred to by name below. Other handlers are addressed in the rows by literal
// ids.
constexpr uint16_t kStartVmpNotif = 22285;
constexpr uint16_t kStartVmpNack = 22284;
constexpr uint16_t kVmpParamNotif = 22315;
constexpr uint16_t kGetVmpParamAck = 22313;
constexpr uint16_t kStopVmpNotif = 22295;
constexpr uint16_t kStartVmpPollCmd = 22601;
constexpr uint16_t kGetTwPollParamReq = 22226;
constexpr uint16_t kCpuUsageCmd = 22726;

using fx::Cat;
using fx::Staged;
// Wire form of local terminal id. Its first six bytes are copied into member slots.
Bytes LocalMt(u8 id) { return testsupport::RowLocalMt(id); }

// VMP parameters (208 bytes): mode, style, and members (index, TMt, member type).
struct Member {
    // Member slot, counted from 0. Slots 0 to 19 lie in the first 168 bytes and later slots in the
    // 40 bytes after them.
    int index;
    Bytes tmt;
    u8 type;
};
// Slot i lies at 8 + 8i below 20 and at 168 + 8(i - 20) from 20 on, each holding the six-byte
// terminal and then the member type at +6. For example, index 1 lands at 16 and index 22 at 184.
// The first 168 bytes therefore carry exactly the twenty low slots, which is what the 168-byte old
// form and the multi-picture TV-wall rows send.
Bytes VmpParam(u8 style, u8 mode, const std::vector<Member>& members, u8 brdst = 0) {
    Bytes b(208, 0);
    b[1] = brdst;
    b[2] = style;
    b[4] = mode;
    for (const Member& m : members) {
        const size_t at = m.index < 20 ? 8 + 8 * m.index : 168 + 8 * (m.index - 20);
        memcpy(b.data() + at, m.tmt.data(), 6);
        b[at + 6] = m.type;
    }
    return b;
}

// Fixture over the conference of ConfId(60). Its helpers reach into the session's tables to check
// what handlers stored.
class PeriMixRows : public testsupport::HandlerRowTest {
protected:
    // A logged-in session holding a conference of index 3 with local terminals 1..3.
    CMcuSession& Ready() {
        return LogInWithConf(fx::ConfId(60));
    }
    // Callers hold m_tDataLock around these lookups. Mt returns GetMt's result for the local MCU's
    // terminal id.
    CConf* Conf(CMcuSession& s) { return s.m_cConfTable[testsupport::ToConfId(id_)]; }
    CMt& Mt(CMcuSession& s, u8 id) { return Conf(s)->GetMt(fx::kLocalMcu, id); }
    // Every post made before this call has reached the test MCU once it returns: posts
    // travel in order on the one connection.  Once per test, after ClearPosts.
    void FlushPosts(CMcuSession& s) {
        // The timer state is reset first, and the CPU-usage command then serves as a marker post.
        // None may have been posted yet and GetMcuCpuUsageCmd must return 0; waiting for that
        // first marker to arrive shows that every earlier post has arrived too. A second call in
        // the same test would find the marker already counted and fail.
        s.SetTimerState(0);
        ASSERT_EQ(mcu_.CountPosts(kCpuUsageCmd), 0u);
        ASSERT_EQ(s.GetMcuCpuUsageCmd(), 0);
        ASSERT_TRUE(mcu_.WaitForPost([](const testsupport::McuPost& p) { return p.HeaderEvent() == kCpuUsageCmd; }));
    }
};

TEST_F(PeriMixRows, ShapesBoundsAndStaging) {
    CMcuSession& s = Ready();
    const Bytes id(id_.begin(), id_.end());
    // Builds a precondition that puts the session in a given timer state before its row.
    auto waiting = [](int state) { return [state](CMcuSession& ss) { ss.SetTimerState(state); }; };
    // A DCS status body padded with 0x44 to 23 bytes. Its check expects byte 16 of the stored
    // status to be one of those padding bytes.
    Bytes dcs = fx::Tmt(fx::kLocalMcu, 2, 8, 9);
    dcs.resize(23, 0x44);
    Bytes seven = Bytes(7, 0);
    // Order matters, because the checks below attach by index: rows[7] to the mix delay, rows[14]
    // to the DSC registration and rows[15] to the DCS status. Inserting a row earlier shifts them.
    // Length rules here: a 2-byte mix parameter and a 19-byte HD TV-wall stop nack fail. A
    // 100-byte HD limit reports the error and then an empty report, and a 2-byte flux overrun is
    // staged zero-padded to four bytes.
    std::vector<HandlerRowCase> rows = {
        Row("VAC start ack: the id on the handler's own", 22233, {}, {{.event = 1382, .staged = id, .own = 1u}}),
        Row("VAC stop notification", 22245, {1, 2}, {{.event = 1387, .staged = id}}),
        Row("VMP broadcast stop nack", 22328, {}, {{.event = 1403, .staged = id}}),
        Row("mix stop ack", 22257, {5}, {{.event = 1375, .staged = id}}),
        Row("mix parameter", 22264, {2}, {{.event = 1374}}),
        Row("mix parameter of 2 bytes", 22264, {2, 2}, {{.event = kLenError}}),
        Row("terminal applies for the mix", 22271, LocalMt(2), {{.event = 1378, .staged = Staged(id_, LocalMt(2))}}),
        Row("mix delay", 22280, {0x01, 0x2C}, {{.event = 1381, .staged = Staged(id_, {0x01, 0x2C})}}),
        Row("TV wall start ack", 22653, Bytes(20, 7), {{.event = 1412, .staged = Staged(id_, Bytes(20, 7))}}),
        Row("HD TV wall stop nack of 19 bytes", 22936, Bytes(19, 7), {{.event = kLenError}}),
        Row("HD TV wall mode: no own flag", 22917, {4}, {{.event = 1411, .staged = Bytes{4}, .own = 0u}}),
        Row("HD limit of 100 bytes: reported twice", 22920, Bytes(100, 1),
            {{.event = kLenError}, {.event = 1426, .length = 0u}}),
        Row("HD limit", 22920, Bytes(240, 1), {{.event = 1426, .staged = Bytes(240, 1), .own = 0u}}),
        Row("flux overrun of 2 bytes", 22680, {9, 8}, {{.event = 1433, .staged = Bytes{9, 8, 0, 0}}}),
        Row("DSC registration, short", 22758, {3, 10, 0, 0, 1, 10}, {{.event = 1434, .staged = Bytes{3, 10, 0, 0, 1, 10}}}),
        Row("DCS status", 22674, dcs, {{.event = 1432, .staged = dcs}}),
        Row("DSC file ack of 132 bytes", 22497, Bytes(132, 0), {{.event = kLenError}}),
    };
    // The delay sits in m_wMixDelay in the byte order of the body, 0x01 then 0x2C, with no swap.
    rows[7].check = [&](CMcuSession& ss) {
        std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
        const u8* b = reinterpret_cast<const u8*>(&Conf(ss)->m_wMixDelay);
        EXPECT_EQ(b[0], 0x01);  // as received
        EXPECT_EQ(b[1], 0x2C);
    };
    // The six bytes 3,10,0,0,1,10 give type 3 and DSC address bytes 10,0,0,1, which is 0x0A000001.
    // The inner address starts with the last byte 10 and takes zeros past the body, giving
    // 0x0A000000. The MCU inner address and the inner mask read as zero.
    rows[14].check = [](CMcuSession& ss) {
        EXPECT_EQ(ss.GetTypeOfDsc(), 3);
        EXPECT_EQ(ss.GetDscIP(), 0x0A000001u);
        EXPECT_EQ(ss.GetDscInnerIP(), 0x0A000000u);  // bytes past the body read as zero
        EXPECT_EQ(ss.GetMcuInnerIP(), 0u);
        EXPECT_EQ(ss.GetDscInnerMask(), 0u);
    };
    rows[15].check = [](CMcuSession& ss) {
        std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
        TPeriDcsStatus t;
        TMt eqp;
        memcpy(static_cast<void*>(&eqp), fx::Tmt(fx::kLocalMcu, 2, 8, 9).data(), 6);
        ASSERT_TRUE(ss.GetPeriTable()->GetDcsStatus(eqp, t));
        EXPECT_EQ(t.m_abyStatus[16], 0x44);
    };
    // Rows with an unknown conference or a wrong serial expect no report at all.
    HandlerRowCase unknown = Row("mix delay of an unknown conference", 22280, {0, 1}, {});
    unknown.conf_id = fx::ConfId(99);
    rows.push_back(unknown);
    HandlerRowCase stale = Row("stale TV wall nack", 22654, Bytes(20, 0), {});
    stale.serial = HandlerRowCase::Serial::kWrong;
    rows.push_back(stale);
    // The precondition sets one byte in each mix buffer, so the check can see the start ack zero
    // them.
    HandlerRowCase mix = Row("mix start ack clears the mix buffers", 22252, {1}, {{.event = 1371, .staged = id}});
    mix.precondition = [](CMcuSession& ss) {
        ss.m_abyMixBuf[100] = 1;
        ss.m_abyMixBufEx[95] = 1;
    };
    mix.check = [](CMcuSession& ss) {
        EXPECT_EQ(ss.m_abyMixBuf[100], 0);
        EXPECT_EQ(ss.m_abyMixBufEx[95], 0);
    };
    rows.push_back(mix);
    // The body is staged with the row's equipment id 70 appended. The wait state 87 set before it
    // is expected to end at 0.
    HandlerRowCase seize = Row("preemption request: body and VMP id", 22921, {1, 2, 3},
                               {{.event = 1425, .staged = Bytes{1, 2, 3, 70}, .own = 0u}});
    seize.eqp = 70;
    seize.precondition = waiting(87);
    seize.wait_after = 0;
    rows.push_back(seize);
    // Replies under a wait state that is not theirs leave that state as it was (9 and 117). The
    // DCS ack under 16 and the DSC version start ack under 117 end their waits at 0.
    HandlerRowCase dcs_nack = Row("DCS nack under another wait", 22673, Bytes(6, 1), {{.event = 1431, .length = 6u}});
    dcs_nack.precondition = waiting(9);
    dcs_nack.wait_after = 9;
    rows.push_back(dcs_nack);
    HandlerRowCase dcs_ack = Row("DCS ack under its wait", 22672, dcs, {{.event = 1430}});
    dcs_ack.precondition = waiting(16);
    dcs_ack.wait_after = 0;
    rows.push_back(dcs_ack);
    HandlerRowCase upload = Row("DSC version start ack under its wait", 22494, seven, {{.event = 1199, .length = 7u}});
    upload.precondition = waiting(117);
    upload.wait_after = 0;
    rows.push_back(upload);
    HandlerRowCase upload_other = Row("DSC file nack under another wait", 22498, seven, {{.event = 1202}});
    upload_other.precondition = waiting(117);
    upload_other.wait_after = 117;
    rows.push_back(upload_other);
    RunRows(s, rows);
    // Ends the test outside any wait.
    s.SetTimerState(0);
}

TEST_F(PeriMixRows, EquipmentStatusIsStoredWhateverTheWaitAndPollsItsPollingChannels) {
    CMcuSession& s = Ready();
    // A TV wall of three channels: 0 polls outside any conference, 1 polls in conference 3, 2 idles.
    Bytes wall = fx::PeriEqpStatus(5, 30, 0, 0, "wall30");
    // Byte 8 gives three channels. Channel records start at byte 14 and are seven bytes apart,
    // each beginning with its conference index and then its state.
    wall[8] = 3;
    wall[14] = 0, wall[15] = 5;
    wall[21] = kConfIdx, wall[22] = 5;
    wall[28] = kConfIdx, wall[29] = 0;
    // Under another wait (9) the status is still stored, with one TV wall counted, and the wait is
    // kept. A body of 2627 bytes is reported with that length, and 2626 bytes fail.
    HandlerRowCase other = Row("under another wait", fx::kGetMcuPeriEqpStatusAck, wall, {{.event = 1427, .length = 2627u}});
    other.precondition = [](CMcuSession& ss) { ss.SetTimerState(9); };
    other.wait_after = 9;
    other.check = [](CMcuSession& ss) {
        std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
        EXPECT_EQ(ss.GetPeriTable()->m_cTvWall.GetCount(), 1);
    };
    // Posts are cleared so that only this row's are counted. FlushPosts makes sure they have all
    // arrived before the count.
    mcu_.ClearPosts();
    RunRow(s, other);
    FlushPosts(s);
    std::vector<testsupport::McuPost> posts = mcu_.Posts();
    int queries = 0;
    // Only the channel polling inside the conference asks for its poll parameters. The single
    // query carries wall 30 and channel 1.
    for (const testsupport::McuPost& p : posts) {
        if (p.HeaderEvent() != kGetTwPollParamReq) continue;
        ++queries;
        EXPECT_EQ(p.Body(), (Bytes{30, 1}));
    }
    EXPECT_EQ(queries, 1);

    // Under its own wait (15), the same body ends the wait at 0.
    HandlerRowCase own = Row("under its wait", fx::kGetMcuPeriEqpStatusAck, wall, {{.event = 1427}});
    own.precondition = [](CMcuSession& ss) { ss.SetTimerState(15); };
    own.wait_after = 0;
    RunRow(s, own);
    RunRows(s, {Row("short", fx::kGetMcuPeriEqpStatusAck, Bytes(2626, 0), {{.event = kLenError}}),
                Row("nack, nothing staged", 22669, {}, {{.event = 1428, .length = 0u}})});
}

// VMP 66 is entered into the conference through UpdateVmpParam first. The notification naming it
// is then expected to store its alias in the conference's list, and the peri table to count one
// VMP.
TEST_F(PeriMixRows, EquipmentStatusNotificationNamesTheVmpInTheConference) {
    CMcuSession& s = Ready();
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        TVMPParam_25Mem t;
        memset(static_cast<void*>(&t), 0, sizeof t);
        t.m_byVMPMode = 1;
        t.m_byVMPStyle = 2;
        ASSERT_EQ(Conf(s)->UpdateVmpParam(66, &t, nullptr, 255), 1);
    }
    const Bytes vmp = fx::PeriEqpStatus(2, 66, kConfIdx, 1, "vmp66");
    RunRow(s, Row("VMP in use", fx::kMcuPeriEqpStatusNotif, vmp, {{.event = 1429, .staged = vmp}}));
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    EXPECT_EQ(s.GetPeriTable()->m_cVmp.GetCount(), 1);
    EXPECT_STREQ(Conf(s)->GetVmpList().at(66).m_achAlias, "vmp66");
}

// A zeroed poll parameter is pushed as pending for the conference before each row that has this
// precondition. Slot 22 lies past the twenty slots that style 14 shows, and the test expects
// exactly one kStartVmpPollCmd in all. A start nack pops the pending parameter. A 168-byte body is
// staged padded with 40 zeros to the 208-byte form, and 167 bytes fail.
TEST_F(PeriMixRows, VmpPollStartsForAPollMemberTheStyleShows) {
    CMcuSession& s = Ready();
    const CConfId cid = testsupport::ToConfId(id_);
    auto pending = [cid](CMcuSession& ss) {
        TVmpPollParam t;
        memset(static_cast<void*>(&t), 0, sizeof t);
        ss.PushVmpPollParam(cid, t);
    };
    const Bytes style27 = VmpParam(27, 1, {{22, LocalMt(1), 6}});
    const Bytes style14 = VmpParam(14, 1, {{22, LocalMt(1), 6}});
    mcu_.ClearPosts();
    HandlerRowCase poll = Row("style 27, member 22 polls", kStartVmpNotif, style27,
                              {{.event = 1390, .staged = Staged(id_, style27), .length = 224u}});
    poll.precondition = pending;
    HandlerRowCase no_poll = Row("style 14 shows 20 members", kStartVmpNotif, style14, {{.event = 1390}});
    no_poll.precondition = pending;
    HandlerRowCase nack = Row("start nack drops the pending poll", kStartVmpNack, {}, {{.event = 1389}});
    nack.precondition = pending;
    nack.check = [cid](CMcuSession& ss) { EXPECT_EQ(ss.PopVmpPollParam(cid, nullptr), 0); };
    HandlerRowCase old_form = Row("168-byte form is padded", kStartVmpNotif, Bytes(style14.begin(), style14.begin() + 168),
                                  {{.event = 1390, .staged = Staged(id_, Cat({Bytes(style14.begin(), style14.begin() + 168),
                                                                              Bytes(40, 0)}))}});
    RunRows(s, {poll, no_poll, nack, old_form, Row("167 bytes", kStartVmpNotif, Bytes(167, 0), {{.event = kLenError}})});
    FlushPosts(s);
    EXPECT_EQ(mcu_.CountPosts(kStartVmpPollCmd), 1u);
    // Pops one parameter that may still be pending for the conference, so none is carried past the
    // test.
    s.PopVmpPollParam(cid, nullptr);
}

TEST_F(PeriMixRows, VmpParametersGoToTheirVmpOrToTheConferencesOne) {
    CMcuSession& s = Ready();
    {
        // VMP 65 is registered outside any conference, and VMP 66 inside the row conference.
        const Bytes v65 = fx::PeriEqpStatus(2, 65, 0, 0, "vmp65");
        const Bytes v66 = fx::PeriEqpStatus(2, 66, kConfIdx, 1, "vmp66-sixteen-ch");
        s.UpdatePeriStatus(reinterpret_cast<const TPeriEqpStatus*>(v65.data()));
        s.UpdatePeriStatus(reinterpret_cast<const TPeriEqpStatus*>(v66.data()));
    }
    // Returns the style of a VMP in the conference's list, or 0 when it is not listed.
    auto param_of = [&](u8 vmp) -> u8 {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        auto& list = Conf(s)->GetVmpList();
        auto it = list.find(vmp);
        return it == list.end() ? 0 : it->second.m_tVmpParam.m_byVMPStyle;
    };
    const Bytes a = VmpParam(2, 1, {{0, LocalMt(1), 1}});
    const Bytes b = VmpParam(3, 1, {{0, LocalMt(2), 1}});
    // The ack holds records of 208 parameter bytes, each followed by one VMP id byte, and each
    // record goes to the VMP it names. VMP 65, though registered outside the conference, is
    // expected afterwards in the conference's list with its alias. Its peri status from byte 2 on
    // must equal the record's first 168 bytes.
    RunRow(s, Row("two records", kGetVmpParamAck, Cat({a, {65}, b, {66}}),
                  {{.event = 1392, .staged = Bytes(id_.begin(), id_.end())}}));
    EXPECT_EQ(param_of(65), 2);
    EXPECT_EQ(param_of(66), 3);
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        TPeriEqpStatus t;
        TMt eqp;
        memcpy(static_cast<void*>(&eqp), fx::Tmt(fx::kLocalMcu, 2, 2, 65).data(), 6);
        ASSERT_TRUE(s.GetPeriTable()->GetAt(eqp, t));
        EXPECT_EQ(memcmp(t.m_abyStatus + 2, a.data(), 168), 0);
        EXPECT_STREQ(Conf(s)->GetVmpList().at(65).m_achAlias, "vmp65");
    }

    const Bytes bare = VmpParam(4, 1, {});
    // A bare 208-byte record without an id byte is a length error, yet it is still reported. Its
    // parameters go to the conference's own VMP, 66.
    RunRow(s, Row("one bare record", kGetVmpParamAck, bare, {{.event = kLenError}, {.event = 1392}}));
    EXPECT_EQ(param_of(66), 4);  // the conference's VMP
    EXPECT_EQ(param_of(65), 2);

    // A notification with equipment id 200, which no VMP carries, also lands on the conference's
    // VMP and is staged as id, parameters and 200 (length 225). The same body for an unknown
    // conference changes nothing, and the stop for 65 leaves 65 with no style. A body of 626
    // bytes, three 209-byte records less one, fails the length check but still reports.
    const Bytes c = VmpParam(5, 1, {{0, LocalMt(3), 6}}, 1);
    HandlerRowCase notif = Row("an id no VMP carries", kVmpParamNotif, c,
                               {{.event = 1391, .staged = Cat({Bytes(id_.begin(), id_.end()), c, {200}}), .length = 225u}});
    notif.eqp = 200;
    HandlerRowCase other_conf = Row("unknown conference", kVmpParamNotif, c, {});
    other_conf.conf_id = fx::ConfId(98);
    other_conf.eqp = 65;
    HandlerRowCase stop = Row("stop clears that VMP", kStopVmpNotif, {}, {{.event = 1396}});
    stop.eqp = 65;
    RunRows(s, {notif, other_conf, stop, Row("three records less a byte", kGetVmpParamAck, Bytes(626, 0),
                                              {{.event = kLenError}, {.event = 1392}})});
    EXPECT_EQ(param_of(66), 5);
    EXPECT_EQ(param_of(65), 0);
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    // Only the first 16 characters of the stored alias are compared.
    EXPECT_EQ(strncmp(Conf(s)->GetVmpList().at(66).m_achAlias, "vmp66-sixteen-ch", 16), 0);
}

TEST_F(PeriMixRows, MultiPictureTvWallIsKeptAndStopped) {
    CMcuSession& s = Ready();
    // The start sends the 168-byte form, the twenty low slots of VmpParam, with terminal 2 in slot
    // 1. The start check sets a TV-wall flag on terminal 2 so the stop check can see it cleared
    // along with the conference's style.
    const Bytes full = VmpParam(2, 1, {{1, LocalMt(2), 1}});
    const Bytes param(full.begin(), full.begin() + 168);
    HandlerRowCase start = Row("start", 22334, param, {{.event = 1418, .staged = Staged(id_, param), .length = 184u}});
    start.check = [&](CMcuSession& ss) {
        std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
        EXPECT_EQ(memcmp(&Conf(ss)->m_tMultiTvWallParam, param.data(), 168), 0);
        Mt(ss, 2).SetStatusMultiTvWall(1);
    };
    HandlerRowCase stop = Row("stop", 22339, {}, {{.event = 1421, .staged = Bytes(id_.begin(), id_.end())}});
    stop.check = [&](CMcuSession& ss) {
        std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
        EXPECT_EQ(Mt(ss, 2).IsStatusMultiTvWall(), 0);
        EXPECT_EQ(Conf(ss)->m_tMultiTvWallParam.m_byVMPStyle, 0);
    };
    HandlerRowCase unknown = Row("stop, unknown conference", 22339, {}, {});
    unknown.conf_id = fx::ConfId(97);
    RunRows(s, {start, Row("parameters of 167 bytes", 22344, Bytes(167, 0), {{.event = kLenError}}), stop, unknown});
}

TEST_F(PeriMixRows, ProgressOfTheConferenceAndOfATerminal) {
    CMcuSession& s = Ready();
    // A progress body is a terminal (zeros for the conference itself) followed by the recorder,
    // padded to 20 bytes. The current position is at offset 12 and the total at 16.
    auto prog = [](const Bytes& mt, u8 recorder, u32 cur, u32 total) {
        Bytes b = Cat({mt, fx::Tmt(fx::kLocalMcu, 2, 3, recorder)});
        b.resize(20, 0);
        fx::Put32(b, 12, cur);
        fx::Put32(b, 16, total);
        return b;
    };
    // Writes the conference mode bytes 5 and 6, which hold the recording and playing states.
    auto set_states = [&](u8 rec, u8 play) {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        Conf(s)->m_tConfInfo.m_tStatus.m_abyConfMode[5] = rec;
        Conf(s)->m_tConfInfo.m_tStatus.m_abyConfMode[6] = play;
    };
    set_states(0x80, 0);  // bit 7 is not part of the recording state
    const Bytes conf = prog(Bytes(6, 0), 7, 10, 100);
    // While not recording, the progress (10) is stored, but no recorder is taken from the body.
    RunRows(s, {Row("conference, not recording", 22506, conf, {{.event = 1339, .staged = Staged(id_, conf), .length = 36u}})});
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        EXPECT_EQ(Conf(s)->m_tRecProg.m_dwCurProg.Get(), 10u);
        EXPECT_EQ(Conf(s)->m_tRecEqp.GetEqpId(), 0);
    }
    // Once recording, the conference row takes recorder 7. Terminal 2, marked as recorded, takes
    // total 50 and recorder 8. The unknown terminal must leave the null sentinel's progress at 0,
    // and 19 bytes fail.
    set_states(1, 0);
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        Mt(s, 2).m_tStatus.m_byRecState = 0x08;  // the terminal keeps progress only while recorded
    }
    RunRows(s, {Row("conference, recording", 22506, conf, {{.event = 1339}}),
                Row("terminal 2", 22506, prog(LocalMt(2), 8, 5, 50), {{.event = 1339}}),
                Row("unknown terminal", 22506, prog(LocalMt(9), 8, 5, 50), {{.event = 1339}}),
                Row("19 bytes", 22506, Bytes(19, 0), {{.event = kLenError}})});
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        EXPECT_EQ(Conf(s)->m_tRecEqp.GetEqpId(), 7);
        EXPECT_EQ(Mt(s, 2).m_tRecProg.m_dwTotalTime.Get(), 50u);
        EXPECT_EQ(Mt(s, 2).m_tRecEqp.GetEqpId(), 8);
        EXPECT_EQ(g_tNull.m_cMt.m_tRecProg.m_dwTotalTime.Get(), 0u);
    }
    // A play body is the player followed by a 14-byte tail, with current position 3 at offset 6
    // and total 30 at 10. Not playing stores the progress without the player, and playing takes
    // player 12. A row for an unknown conference is still reported.
    Bytes play = fx::Tmt(fx::kLocalMcu, 2, 3, 12);
    play.resize(14, 0);
    fx::Put32(play, 6, 3);
    fx::Put32(play, 10, 30);
    RunRows(s, {Row("play, not playing", 22535, play, {{.event = 1348, .staged = Staged(id_, play), .length = 30u}})});
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        EXPECT_EQ(Conf(s)->m_tPlayProg.m_dwTotalTime.Get(), 30u);
        EXPECT_EQ(Conf(s)->m_tPlayEqp.GetEqpId(), 0);
    }
    set_states(1, 1);
    HandlerRowCase other = Row("play, unknown conference", 22535, play, {{.event = 1348}});
    other.conf_id = fx::ConfId(96);
    RunRows(s, {Row("play, playing", 22535, play, {{.event = 1348}}), other});
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    EXPECT_EQ(Conf(s)->m_tPlayEqp.GetEqpId(), 12);
}

}  // namespace
