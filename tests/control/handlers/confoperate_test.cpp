// Template and schedule information: where the session keeps each record, what is not
// kept, and the record's dump.
#include <gtest/gtest.h>

#include <string>

#include "control/handlers/confoperate.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;

constexpr uint16_t kTemSchNotif = 22089;

// The record and an empty terminal list.
Bytes TemSch(const McuConfId& id, uint8_t take_mode, const std::string& name = "conf") {
    Bytes b = mf::ConfInfo(id, take_mode, 0, name);
    mf::Append(b, {0, 0});
    return b;
}

// The slot of a record in use with that id in one half, or -1.
int SlotOf(CMcuSession& s, const McuConfId& id, int half_start) {
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    for (int i = half_start; i < half_start + CConfTemSchTable::kHalf; ++i) {
        const CTemSchConf& t = s.m_cConfTemSchTable.m_atTemSchConf[i];
        if (t.m_dwInUse != 0 && t.m_tConfInfo.m_cConfId == ToConfId(id)) return i;
    }
    return -1;
}

class TemSchRows : public HandlerRowTest {};

TEST_F(TemSchRows, TemplatesAndBookingsAreKeptReplacedInPlaceOrRefused) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(30);
    const Bytes tmpl = TemSch(id, 2, "tmpl"), booking = TemSch(id, 0, "booked");
    const Bytes tmpl_info(tmpl.begin(), tmpl.end() - 2), booking_info(booking.begin(), booking.end() - 2);
    int slot = -1;
    RunRows(s, {
        {.name = "template", .event = kTemSchNotif, .conf_id = id, .body = tmpl,
         .reports = {{.event = MCS_DISP_TEMSCHCONFINFO_NOTIF, .staged = mf::Staged(id, tmpl_info), .length = 1139u}},
         .check = [&](CMcuSession& ss) {
             slot = SlotOf(ss, id, 0);
             EXPECT_GE(slot, 0);
         }},
        {.name = "booking of the same id", .event = kTemSchNotif, .conf_id = id, .body = booking,
         .reports = {{.event = MCS_DISP_TEMSCHCONFINFO_NOTIF, .staged = mf::Staged(id, booking_info)}},
         .check = [&](CMcuSession& ss) {
             EXPECT_GE(SlotOf(ss, id, CConfTemSchTable::kHalf), CConfTemSchTable::kHalf);
             EXPECT_EQ(SlotOf(ss, id, 0), slot);
         }},
        {.name = "template again: replaced in place", .event = kTemSchNotif, .body = TemSch(id, 2, "renamed"),
         .reports = {{.event = MCS_DISP_TEMSCHCONFINFO_NOTIF}},
         .check = [&](CMcuSession& ss) {
             EXPECT_EQ(SlotOf(ss, id, 0), slot);
             CTemSchConf t;
             ASSERT_EQ(ss.GetConfTempByConfId(ToConfId(id), t), 0);
             EXPECT_STREQ(t.m_tConfInfo.m_achConfName, "renamed");
         }},
        {.name = "ongoing: not kept", .event = kTemSchNotif, .body = TemSch(mf::ConfId(31), 1)},
        {.name = "dispatching console's: not kept", .event = kTemSchNotif,
         .body = TemSch(mf::ConfId(32, true), 2)},
        {.name = "short body: not kept", .event = kTemSchNotif, .body = Bytes(1122, 0)},
    });
    EXPECT_EQ(SlotOf(s, mf::ConfId(31), 0), -1);
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        for (int i = 0; i < CConfTemSchTable::kHalf; ++i) s.m_cConfTemSchTable.m_atTemSchConf[i].m_dwInUse = 1;
    }
    RunRow(s, {.name = "templates full", .event = kTemSchNotif, .body = TemSch(mf::ConfId(33), 2)});
}

class ConfInfoDump : public ::testing::Test {
protected:
    std::string Dump(const TConfInfo& t) {
        console_.clear();
        logcapture::Take();
        CConfOperateMsgDeal::DumpConfInfo(t);
        return console_.text() + "|" + logcapture::TakeText();
    }
    testsupport::ConsoleCapture console_;
};

TEST_F(ConfInfoDump, SectionsFrameRatesFecNamesAndNoPasswords) {
    TConfInfo t;
    memset(static_cast<void*>(&t), 0, sizeof t);
    t.m_tCapSupport.m_byDStreamMediaType = 106;
    t.m_tCapSupport.m_byDStreamFrameRate = 0x9E;
    t.m_tCapSupportEx.m_byVideoFECType = 3;
    strcpy(t.m_achConfPwd, "hush1");
    strcpy(t.m_tConfAttrbEx.m_achGKPwd, "hush2");
    const std::string out = Dump(t);
    const std::string console = out.substr(0, out.find('|'));
    EXPECT_EQ(console,
              "==========TConfInfo \275\341\271\271\314\345==========\n"
              "==========TConfAttrb \275\341\271\271\314\345==========\n"
              "==========TCapSupport \275\341\271\271\314\345==========\n"
              "==========TCapSupportEx \275\341\271\271\314\345==========\n"
              "==========TConfStatus \275\341\271\271\314\345==========\n"
              "==========TConfAttrbEx \275\341\271\271\314\345==========\n");
    EXPECT_NE(out.find(" Double Cap |  106      0     30"), std::string::npos) << out;
    EXPECT_NE(out.find("\tVideo\t\t:WRONG VALUE<3>\n"), std::string::npos);
    EXPECT_NE(out.find("m_achConfPwd: ******\n"), std::string::npos);
    EXPECT_NE(out.find("Pwd: ******\n"), std::string::npos);
    EXPECT_EQ(out.find("hush"), std::string::npos);
    EXPECT_NE(out.find("\nConfStatus:\nChairman: [0,0]\tSpeaker:[0,0]\tVmpMode:0\tTWVmpMode:0\tMixerMode:0\t"),
              std::string::npos);
}

}  // namespace
