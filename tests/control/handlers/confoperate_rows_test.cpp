// Conference-operation rows of a logged-in session: the acknowledgement shapes and their
// serial rule, the notifications' length bounds and staged bytes, the conference mode with
// its idle recorder units, the one schema request per conference, the output view.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "control/handlers/confoperate.h"
#include "control/model/recorder.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;
using Case = HandlerRowCase;

constexpr uint16_t kSpecChairmanAck = 22097, kSpecChairmanNotif = 22099, kChairModeNotif = 22107,
                   kDelMtAck = 22153, kConfModeNotif = 22361, kConfInfoNotif = 22024, kSimConfInfoNotif = 22025,
                   kConfStatusNotif = 22355, kCancelSpyAck = 22979, kSpecOutViewNack = 22128,
                   kMediaSrcNotif = 22360;
constexpr uint32_t kLenError = 1490;
constexpr int kRowWaiting = 108;
constexpr uint8_t kConfIdx = 7;

CConf StoredOperated(CMcuSession& s, const McuConfId& id) {
    CConf c;
    s.GetConf(ToConfId(id), c);
    return c;
}
const u8* Info(const CConf& c) { return reinterpret_cast<const u8*>(&c.m_tConfInfo); }

class ConfOperateRows : public HandlerRowTest {};

TEST_F(ConfOperateRows, AcknowledgementsNotificationsAndTheirBounds) {
    const McuConfId id = mf::ConfId(1), unknown = mf::ConfId(40);
    CMcuSession& s = LogIn({.confs = {id}});
    const Bytes tmt = mf::Tmt(1, 1, 1, 5);
    auto waiting = [](CMcuSession& ss) { ss.SetTimerState(kRowWaiting); };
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
    IRecDvc* dvc = s.GetRecorderMgr()->AddRecDvc(emVrs);
    dvc->SetOnline(1);
    TRecChnnlStatus unit;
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
        s.m_cConfTable[ToConfId(id)]->m_tConfAllMtInfo.m_tLocalMtInfo.m_byConfIdx = kConfIdx;
    }
    TMt conf;
    const uint8_t raw[6] = {0xF0, 0xF0, 0xFF, 0, 0, kConfIdx};
    memcpy(static_cast<void*>(&conf), raw, sizeof raw);
    IRecDvc* dvc = RecorderOf(s, conf);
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
    constexpr uint16_t kSchemaReq = 40273;
    const McuConfId busy = mf::ConfId(4), idle = mf::ConfId(5);
    CMcuSession& s = LogIn({.confs = {busy, idle}});
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        for (const McuConfId& id : {busy, idle}) s.m_cConfTable[ToConfId(id)]->m_dwSchemaRequested = 0;
    }
    mcu_.ClearPosts();
    auto flag = [&](CMcuSession& ss, const McuConfId& id) { return StoredOperated(ss, id).m_dwSchemaRequested; };
    auto no_wait = [](CMcuSession& ss) { ss.SetTimerState(0); };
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
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost&) { return true; }));
    ASSERT_TRUE(WaitUntil([&] { return mcu_.CountPosts(kSchemaReq) >= 1; }));
    RunRows(s, {
        {.name = "that conference again: not asked", .event = kConfInfoNotif, .conf_id = idle,
         .body = mf::ConfInfo(idle), .precondition = no_wait, .reports = {{.event = MCS_DISP_CONFINFO_NOTIF}}},
        {.name = "1122 bytes", .event = kConfInfoNotif, .conf_id = idle, .body = Bytes(1122, 0),
         .reports = {{.event = kLenError}}},
    });
    EXPECT_EQ(mcu_.CountPosts(kSchemaReq), 1u);
    EXPECT_EQ(flag(s, idle), 1u);
}

}  // namespace
