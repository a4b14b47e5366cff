// Conference-control handlers of a logged-in session: the poll stores (conference,
// TV-wall, HDU, picture composition), the length bounds, the voice-activation hold time,
// roll call and the HDU batch poll.
#include <gtest/gtest.h>

#include <string>

#include "control/handlers/confcontrol.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;
using Case = HandlerRowCase;

// Drives conference-control messages into a logged-in session. Each row checks the report id, the
// staged body (conference id plus payload, built by mf::Staged), the length, the own flag, the
// timer state after the handler, and what the stored conference or TV-wall poll store reads back.
// Create stores a conference first where a test reads conference fields. Waiting sets the timer
// state to kWaiting before an ack, so wait_after shows whether the handler ends the wait (0) or
// keeps it. A bad length raises 1490 and leaves the stored data as it was.
constexpr uint16_t kControlCreateAck = 22027, kGetPollAck = 22217, kGetPollNack = 22218, kPollStateNotif = 22219,
                   kPollChangeNotif = 22221, kGetTwPollAck = 22227, kTwPollNotif = 22229, kGetHduPollAck = 22956,
                   kHduPollNotif = 22958, kGetVmpPollAck = 22606, kVmpPollNotif = 22608, kVacAck = 22247,
                   kVacNack = 22248, kVacNotif = 22249, kStartRollAck = 22287, kStopRollAck = 22297,
                   kStopRollNotif = 22299, kChangeRollNotif = 22309, kVolumeAck = 22963, kBatchAck = 22966,
                   kBatchNotif = 22977, kStopBatchAck = 22969;
// The timer state used as the wait marker before acks.
constexpr int kWaiting = 108;
// The source console used for messages from another console, which report own 0.
constexpr int kControlOtherConsole = 9;

CConf StoredControlled(CMcuSession& s, const McuConfId& id) {
    CConf c;
    s.GetConf(ToConfId(id), c);
    return c;
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // Each byte differs from its neighbour, so a partial or shifted copy shows up. Seed 1 gives 1,
    // 8, 15, and so on, wrapping at 256.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// A TV-wall or HDU channel's poll record: equipment, channel, poll state.
Bytes TwPoll(uint8_t eqp, uint8_t chn, uint8_t state) {
    // A zeroed record of the struct's size. The equipment goes in byte 3 of m_tTvWall, the channel
    // and state in their own fields.
    Bytes b(sizeof(TTvWallPollParam), 0);
    b[offsetof(TTvWallPollParam, m_byPollState)] = state;
    b[offsetof(TTvWallPollParam, m_tTvWall) + 3] = eqp;
    b[offsetof(TTvWallPollParam, m_byChnIdx)] = chn;
    return b;
}

uint8_t StoredPollState(CMcuSession& s, uint8_t eqp, uint8_t chn) {
    // Reads under the data lock. A channel with no entry reads 0.
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    return s.m_cTwPollParam.GetChnPollState(eqp, chn);
}

void Waiting(CMcuSession& s) { s.SetTimerState(kWaiting); }

class ConfControlRows : public HandlerRowTest {
protected:
    // Stores the conference through a create ack built from its info, expecting report 1209 and no
    // wait afterwards.
    void Create(CMcuSession& s, const McuConfId& id) {
        RunRow(s, {.name = "create", .event = kControlCreateAck, .conf_id = id, .body = mf::ConfInfo(id),
                   .reports = {{.event = 1209}}, .wait_after = 0});
    }
};

// The conference poll's answers take any serial and leave the wait alone; the list must
// be whole 12-byte records behind the 18-byte state.
TEST_F(ConfControlRows, PollParametersOfWholeRecordsAreAcceptedOthersGiveALengthError) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(30), unknown = mf::ConfId(31);
    Create(s, id);
    const Bytes state18 = Pattern(18, 1), list42 = Pattern(42, 2);
    auto pollInfo = [id](CMcuSession& ss) {
        const TPollInfo t = StoredControlled(ss, id).m_tConfInfo.m_tStatus.m_tPollInfo;
        return Bytes(reinterpret_cast<const uint8_t*>(&t), reinterpret_cast<const uint8_t*>(&t) + sizeof t);
    };
    // Length 34 for the 18-byte state puts the conference-id prefix at 16 bytes. 42 = 18 + 2*12 is
    // accepted (58 = 16+42), but only the first 18 bytes are stored. 17 is too short, and 31
    // leaves 13 extra bytes, which is not a whole record. The change notification accepts 30 =
    // 18+12 but not 29. A nack with a zero serial still reports own 1 and keeps the wait.
    RunRows(s, {
        {.name = "18 bytes, stale serial", .event = kGetPollAck, .serial = Case::Serial::kWrong, .conf_id = id,
         .body = state18, .precondition = Waiting,
         .reports = {{.event = MCS_DISP_GETPOLLPARAM_ACK, .staged = mf::Staged(id, state18), .length = 34u, .own = 1u}},
         .wait_after = kWaiting, .check = [&](CMcuSession& ss) { EXPECT_EQ(pollInfo(ss), state18); }},
        {.name = "42 bytes", .event = kGetPollAck, .source = kControlOtherConsole, .conf_id = id, .body = list42,
         .reports = {{.event = MCS_DISP_GETPOLLPARAM_ACK, .staged = mf::Staged(id, list42), .length = 58u, .own = 0u}},
         .wait_after = kWaiting,
         .check = [&](CMcuSession& ss) { EXPECT_EQ(pollInfo(ss), Bytes(list42.begin(), list42.begin() + 18)); }},
        {.name = "17 bytes", .event = kGetPollAck, .conf_id = id, .body = Pattern(17, 3), .reports = {{.event = 1490}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(pollInfo(ss), Bytes(list42.begin(), list42.begin() + 18)); }},
        {.name = "31 bytes", .event = kGetPollAck, .conf_id = id, .body = Pattern(31, 4), .reports = {{.event = 1490}}},
        {.name = "change of 30 bytes", .event = kPollChangeNotif, .conf_id = id, .body = Pattern(30, 5),
         .reports = {{.event = MCS_DISP_POLLPARAMCHANGE_NTF, .staged = mf::Staged(id, Pattern(30, 5))}}},
        {.name = "change of 29 bytes", .event = kPollChangeNotif, .conf_id = id, .body = Pattern(29, 5),
         .reports = {{.event = 1490}}},
        {.name = "nack: id only, wait kept", .event = kGetPollNack, .serial = Case::Serial::kZero, .conf_id = id,
         .reports = {{.event = MCS_DISP_GETPOLLPARAM_NACK, .staged = mf::Staged(id, {}), .own = 1u}},
         .wait_after = kWaiting},
        {.name = "state", .event = kPollStateNotif, .conf_id = id, .body = state18,
         .reports = {{.event = MCS_DISP_POLLSTATE_NOTIF, .staged = mf::Staged(id, state18), .length = 34u}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(pollInfo(ss), state18); }},
        {.name = "state of 19 bytes", .event = kPollStateNotif, .conf_id = id, .body = Pattern(19, 6),
         .reports = {{.event = 1490}}, .check = [&](CMcuSession& ss) { EXPECT_EQ(pollInfo(ss), state18); }},
        // An unknown conference is reported but nothing is written (not the shared null record).
        {.name = "unknown conference", .event = kPollStateNotif, .conf_id = unknown, .body = Pattern(18, 9),
         .reports = {{.event = MCS_DISP_POLLSTATE_NOTIF, .staged = mf::Staged(unknown, Pattern(18, 9))}},
         .check = [&](CMcuSession& ss) {
             EXPECT_EQ(pollInfo(ss), state18);
             EXPECT_TRUE(StoredControlled(ss, unknown).m_tConfInfo.m_cConfId.IsNull());
         }},
    });
    // Clears the timer state that the rows left at kWaiting.
    s.SetTimerState(0);
}

// TV-wall and HDU channels share one store and one notification id.
TEST_F(ConfControlRows, TvWallAndHduPollStatesShareTheStoreAndReport1277) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(40);
    // TV wall 20 channel 1 gets state 2, and HDU 120 channel 3 gets state 1. State 0 removes the
    // HDU entry, so it reads 0 while the TV-wall entry stays. 2361 = 16 + 2345, the record size,
    // so 2344 is short and 2346 is too long. The HDU ack stores and ends the wait. The
    // stale-serial TV-wall ack raises nothing, keeps the wait and stores nothing. No conference is
    // created, since this store belongs to the session.
    const Bytes tw = TwPoll(20, 1, 2), hdu = TwPoll(120, 3, 1), hduOff = TwPoll(120, 3, 0);
    RunRows(s, {
        {.name = "TV wall", .event = kTwPollNotif, .conf_id = id, .body = tw,
         .reports = {{.event = MCS_DISP_TWPOLLSTATE_NOTIF, .staged = mf::Staged(id, tw), .length = 2361u}},
         .check = [](CMcuSession& ss) { EXPECT_EQ(StoredPollState(ss, 20, 1), 2); }},
        {.name = "HDU", .event = kHduPollNotif, .conf_id = id, .body = hdu,
         .reports = {{.event = MCS_DISP_TWPOLLSTATE_NOTIF, .staged = mf::Staged(id, hdu), .length = 2361u}},
         .check = [](CMcuSession& ss) { EXPECT_EQ(StoredPollState(ss, 120, 3), 1); }},
        {.name = "HDU stopped: entry removed", .event = kHduPollNotif, .conf_id = id, .body = hduOff,
         .reports = {{.event = MCS_DISP_TWPOLLSTATE_NOTIF}},
         .check = [](CMcuSession& ss) {
             EXPECT_EQ(StoredPollState(ss, 120, 3), 0);
             EXPECT_EQ(StoredPollState(ss, 20, 1), 2);
         }},
        {.name = "short TV wall", .event = kTwPollNotif, .conf_id = id, .body = Bytes(2344, 0),
         .reports = {{.event = 1490}}},
        {.name = "HDU ack", .event = kGetHduPollAck, .conf_id = id, .body = hdu, .precondition = Waiting,
         .reports = {{.event = MCS_DISP_GETTWPOLLPARAM_ACK, .staged = mf::Staged(id, hdu), .own = 1u}},
         .wait_after = 0, .check = [](CMcuSession& ss) { EXPECT_EQ(StoredPollState(ss, 120, 3), 1); }},
        {.name = "stale TV-wall ack ignored", .event = kGetTwPollAck, .serial = Case::Serial::kWrong, .conf_id = id,
         .body = TwPoll(21, 0, 1), .precondition = Waiting, .wait_after = kWaiting,
         .check = [](CMcuSession& ss) { EXPECT_EQ(StoredPollState(ss, 21, 0), 0); }},
        // The wait ends before the length is checked.
        {.name = "long TV-wall ack", .event = kGetTwPollAck, .conf_id = id, .body = Bytes(2346, 0),
         .reports = {{.event = 1490}}, .wait_after = 0},
    });
}

TEST_F(ConfControlRows, PictureCompositionPollIsStoredWithTheConference) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(50);
    Create(s, id);
    // 2371 = 16 + 2355, the record size, so the 2354-byte state is rejected and the earlier record
    // stays. The ack raises the TV-wall ack id, not a picture-composition one.
    const Bytes vmp = Pattern(sizeof(TVmpPollParam), 11), vmp2 = Pattern(sizeof(TVmpPollParam), 12);
    auto stored = [id](CMcuSession& ss) {
        const CConf c = StoredControlled(ss, id);
        const auto* p = reinterpret_cast<const uint8_t*>(&c.m_tVmpPollParam);
        return Bytes(p, p + sizeof(TVmpPollParam));
    };
    RunRows(s, {
        {.name = "ack reports the TV-wall id", .event = kGetVmpPollAck, .conf_id = id, .body = vmp,
         .reports = {{.event = MCS_DISP_GETTWPOLLPARAM_ACK, .staged = mf::Staged(id, vmp), .length = 2371u}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(stored(ss), vmp); }},
        {.name = "state", .event = kVmpPollNotif, .conf_id = id, .body = vmp2,
         .reports = {{.event = MCS_DISP_VMPPOLLSTATE_NOTIF, .staged = mf::Staged(id, vmp2), .length = 2371u}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(stored(ss), vmp2); }},
        {.name = "short state", .event = kVmpPollNotif, .conf_id = id, .body = Bytes(2354, 0),
         .reports = {{.event = 1490}}, .check = [&](CMcuSession& ss) { EXPECT_EQ(stored(ss), vmp2); }},
    });
}

TEST_F(ConfControlRows, HoldTimeRollCallAndVolume) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(60);
    Create(s, id);
    auto hold = [id](CMcuSession& ss) { return StoredControlled(ss, id).m_tConfInfo.m_byTalkHoldTime; };
    const Bytes roll = Pattern(12, 21), volume = Pattern(14, 22);
    // The hold time is one byte (17 = 16+1), and two bytes are rejected. The ack reports 5 but
    // leaves the stored 7. A 0-byte nack gives 1490 yet still ends the wait. Stop acks stage only
    // the id (length 16) whatever their body. A roll-call change must be 12 bytes (28 = 16+12),
    // and the 14-byte volume ack gives 30.
    RunRows(s, {
        {.name = "hold time", .event = kVacNotif, .conf_id = id, .body = {7},
         .reports = {{.event = MCS_DISP_CHANGEVACHOLDTIME_NOTIF, .staged = mf::Staged(id, {7}), .length = 17u}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(hold(ss), 7); }},
        {.name = "hold time of 2 bytes", .event = kVacNotif, .conf_id = id, .body = {9, 9},
         .reports = {{.event = 1490}}, .check = [&](CMcuSession& ss) { EXPECT_EQ(hold(ss), 7); }},
        {.name = "hold-time ack", .event = kVacAck, .conf_id = id, .body = {5}, .precondition = Waiting,
         .reports = {{.event = MCS_DISP_CHANGEVACHOLDTIME_ACK, .staged = mf::Staged(id, {5}), .own = 1u}},
         .wait_after = 0, .check = [&](CMcuSession& ss) { EXPECT_EQ(hold(ss), 7); }},
        {.name = "hold-time nack of 0 bytes", .event = kVacNack, .conf_id = id, .precondition = Waiting,
         .reports = {{.event = 1490}}, .wait_after = 0},
        {.name = "start roll call", .event = kStartRollAck, .conf_id = id, .body = {1},
         .reports = {{.event = MCU_DISP_STARTROLLCALL_ACK, .staged = mf::Staged(id, {1})}}},
        {.name = "stop, empty", .event = kStopRollAck, .conf_id = id,
         .reports = {{.event = MCU_DISP_STOPROLLCALL_ACK, .staged = mf::Staged(id, {}), .length = 16u}}},
        {.name = "stop, 300 bytes", .event = kStopRollAck, .conf_id = id, .body = Pattern(300, 1),
         .reports = {{.event = MCU_DISP_STOPROLLCALL_ACK, .staged = mf::Staged(id, {}), .length = 16u}}},
        {.name = "stop notification, 5 bytes", .event = kStopRollNotif, .conf_id = id, .body = Pattern(5, 1),
         .reports = {{.event = MCU_DISP_STOPROLLCALL_NOTIF, .staged = mf::Staged(id, {})}}},
        {.name = "change", .event = kChangeRollNotif, .conf_id = id, .body = roll,
         .reports = {{.event = MCU_DISP_CHANGEROLLCALL_NOTIF, .staged = mf::Staged(id, roll), .length = 28u}}},
        {.name = "change of 11 bytes", .event = kChangeRollNotif, .conf_id = id, .body = Pattern(11, 1),
         .reports = {{.event = 1490}}},
        {.name = "volume", .event = kVolumeAck, .conf_id = id, .body = volume,
         .reports = {{.event = MCS_DISP_SETCHANNELVOLUME_ACK, .staged = mf::Staged(id, volume), .length = 30u}}},
    });
}

TEST_F(ConfControlRows, BatchPollStateSetsModeByteFour) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(70);
    Create(s, id);
    Bytes batch = Pattern(sizeof(THduPollSchemeInfo), 31);
    // Byte 5 of the scheme is what the handler copies into m_abyConfMode[4]. The whole record is
    // stored too, with 1353 = 16 + 1337. A 1336-byte state is rejected and leaves the mode at 3.
    batch[5] = 3;
    auto mode4 = [id](CMcuSession& ss) { return StoredControlled(ss, id).m_tConfInfo.m_tStatus.m_abyConfMode[4]; };
    RunRows(s, {
        {.name = "state", .event = kBatchNotif, .conf_id = id, .body = batch,
         .reports = {{.event = MCS_DISP_HDUBATCHPOLLSTATUS_NOTIF, .staged = mf::Staged(id, batch), .length = 1353u}},
         .check = [&](CMcuSession& ss) {
             EXPECT_EQ(mode4(ss), 3);
             const CConf c = StoredControlled(ss, id);
             const auto* p = reinterpret_cast<const uint8_t*>(&c.m_tHduPollScheme);
             EXPECT_EQ(Bytes(p, p + sizeof(THduPollSchemeInfo)), batch);
         }},
        {.name = "short state", .event = kBatchNotif, .conf_id = id, .body = Bytes(1336, 0),
         .reports = {{.event = 1490}}, .check = [&](CMcuSession& ss) { EXPECT_EQ(mode4(ss), 3); }},
        {.name = "start ack", .event = kBatchAck, .conf_id = id, .body = batch, .precondition = Waiting,
         .reports = {{.event = MCS_DISP_STARTHDUBATCHPOLL_ACK, .staged = mf::Staged(id, batch), .length = 1353u}},
         .wait_after = 0},
        {.name = "stop ack", .event = kStopBatchAck, .conf_id = id,
         .reports = {{.event = MCS_DISP_STOPHDUBATCHPOLL_ACK, .staged = mf::Staged(id, {}), .own = 1u}}},
    });
}

// The state notifications print their bodies, after a length failure as well.
TEST_F(ConfControlRows, StateBodiesArePrintedEvenWhenTooShort) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(80);
    ConsoleCapture console;
    CMcuSession::s_bPrtConfMsgBody.store(1);
    RunRows(s, {
        {.name = "short poll state", .event = kPollStateNotif, .conf_id = id, .body = Pattern(17, 1),
         .reports = {{.event = 1490}}},
        {.name = "picture-composition state", .event = kVmpPollNotif, .conf_id = id,
         .body = Pattern(sizeof(TVmpPollParam), 2), .reports = {{.event = MCS_DISP_VMPPOLLSTATE_NOTIF}}},
    });
    CMcuSession::s_bPrtConfMsgBody.store(0);
    const std::string text = console.text();
    EXPECT_NE(text.find("[CConfControlMsgDeal] Message body of MCU_MCS_POLLSTATE_NOTIF:"), std::string::npos) << text;
    EXPECT_NE(text.find("[CConfControlMsgDeal]Message body of MCU_MCS_VMPPOLLSTATE_NOTIF:"), std::string::npos) << text;
}

}  // namespace
