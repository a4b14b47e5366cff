// Template and schedule information: where the session keeps each record, what is not
// kept, and the record's dump.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "control/handlers/confoperate.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;

// Notification event that carries one template or schedule record to the session; every row below
// sends it, and the rows that keep a record expect MCS_DISP_TEMSCHCONFINFO_NOTIF in answer.
constexpr uint16_t kTemSchNotif = 22089;

// The record and an empty terminal list.
Bytes TemSch(const McuConfId& id, uint8_t take_mode, const std::string& name = "conf") {
    // The take mode decides how the record is kept: the rows use 2 for a template, 0 for a booking
    // and 1 for an ongoing conference. The two zero bytes appended after the record make the empty
    // terminal list, so the body is the record's size plus 2.
    Bytes b = mf::ConfInfo(id, take_mode, 0, name);
    mf::Append(b, {0, 0});
    return b;
}

// The slot of a record in use with that id in one half, or -1.
int SlotOf(CMcuSession& s, const McuConfId& id, int half_start) {
    // Reads the table under the session's data lock, the same recursive mutex the templates-full
    // setup takes before it marks slots in use.
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    // The table is split into two halves of kHalf slots each: templates live in the first half,
    // from 0, and bookings in the second, from kHalf. The caller passes the half's start, and a
    // slot counts only while m_dwInUse is nonzero.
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
    // The staged bytes of each expected report are the record without the two terminal-list bytes,
    // so each expectation drops the last two bytes of its body.
    const Bytes tmpl_info(tmpl.begin(), tmpl.end() - 2), booking_info(booking.begin(), booking.end() - 2);
    int slot = -1;
    RunRows(s, {
        {.name = "template", .event = kTemSchNotif, .conf_id = id, .body = tmpl,
         .reports = {{.event = MCS_DISP_TEMSCHCONFINFO_NOTIF, .staged = mf::Staged(id, tmpl_info), .length = 1139u}},
         .check = [&](CMcuSession& ss) {
             // Remembers the template's slot so the later rows can check that a booking, or a
             // repeat of the same id, leaves the template where it is.
             slot = SlotOf(ss, id, 0);
             EXPECT_GE(slot, 0);
         }},
        {.name = "booking of the same id", .event = kTemSchNotif, .conf_id = id, .body = booking,
         .reports = {{.event = MCS_DISP_TEMSCHCONFINFO_NOTIF, .staged = mf::Staged(id, booking_info)}},
         .check = [&](CMcuSession& ss) {
             // The same id is now kept twice: as a booking in the second half and, still in its
             // old slot, as the template in the first half.
             EXPECT_GE(SlotOf(ss, id, CConfTemSchTable::kHalf), CConfTemSchTable::kHalf);
             EXPECT_EQ(SlotOf(ss, id, 0), slot);
         }},
        {.name = "template again: replaced in place", .event = kTemSchNotif, .body = TemSch(id, 2, "renamed"),
         .reports = {{.event = MCS_DISP_TEMSCHCONFINFO_NOTIF}},
         .check = [&](CMcuSession& ss) {
             // A second template with an id already held overwrites that slot instead of taking a
             // new one; the lookup returning 0 together with the new name shows the record was
             // replaced.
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
    // The ongoing conference (take mode 1) left no template behind; the dispatching-console row
    // and the 1122-byte row list no reports.
    EXPECT_EQ(SlotOf(s, mf::ConfId(31), 0), -1);
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        // Marks every template slot in use without writing any records, so the next template finds
        // no free slot; the booking half is left untouched. The template row for id 33 lists no
        // reports.
        for (int i = 0; i < CConfTemSchTable::kHalf; ++i) s.m_cConfTemSchTable.m_atTemSchConf[i].m_dwInUse = 1;
    }
    RunRow(s, {.name = "templates full", .event = kTemSchNotif, .body = TemSch(mf::ConfId(33), 2)});
}

class ConfInfoDump : public ::testing::Test {
protected:
    // Clears the console capture and drains the log first, so the result holds only this dump: the
    // console text comes before the '|' and the log text after it.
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
    // Zeroes the whole record so that unset fields hold zero. The cast to void* keeps the
    // compiler's class-memaccess check quiet.
    memset(static_cast<void*>(&t), 0, sizeof t);
    t.m_tCapSupport.m_byDStreamMediaType = 106;
    // 0x9E has its top bit set; the expected text prints the Double Cap frame rate as 30, which is
    // 0x9E less 0x80.
    t.m_tCapSupport.m_byDStreamFrameRate = 0x9E;
    // 3 is not a FEC type the dump names, so it prints WRONG VALUE<3>.
    t.m_tCapSupportEx.m_byVideoFECType = 3;
    strcpy(t.m_achConfPwd, "hush1");
    strcpy(t.m_tConfAttrbEx.m_achGKPwd, "hush2");
    const std::string out = Dump(t);
    // The six section headers go to the console and hold no '|', while the capability table in the
    // log does, so the first '|' is the one Dump inserted.
    const std::string console = out.substr(0, out.find('|'));
    EXPECT_EQ(console,
              "==========TConfInfo \275\341\271\271\314\345==========\n"
              "==========TConfAttrb \275\341\271\271\314\345==========\n"
              "==========TCapSupport \275\341\271\271\314\345==========\n"
              "==========TCapSupportEx \275\341\271\271\314\345==========\n"
              "==========TConfStatus \275\341\271\271\314\345==========\n"
              "==========TConfAttrbEx \275\341\271\271\314\345==========\n");
    // %11s right-aligns "Double Cap" in eleven columns, then the row prints type 106 in four
    // columns, resolution 0 in six and frame rate 30 in six.
    EXPECT_NE(out.find(" Double Cap |  106      0     30"), std::string::npos) << out;
    EXPECT_NE(out.find("\tVideo\t\t:WRONG VALUE<3>\n"), std::string::npos);
    // Both passwords are masked with six asterisks: the conference password under its own label,
    // and the GK password after "Pwd:".
    EXPECT_NE(out.find("m_achConfPwd: ******\n"), std::string::npos);
    EXPECT_NE(out.find("Pwd: ******\n"), std::string::npos);
    // Neither plain password appears anywhere in either the console part or the log part.
    EXPECT_EQ(out.find("hush"), std::string::npos);
    // With a zeroed status, the chairman and speaker print as [0,0] and all three modes print as
    // 0.
    EXPECT_NE(out.find("\nConfStatus:\nChairman: [0,0]\tSpeaker:[0,0]\tVmpMode:0\tTWVmpMode:0\tMixerMode:0\t"),
              std::string::npos);
}

// printf into a string: the expected text is built from the dump's own formats.
std::string F(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 1024-byte buffer, so longer text would be cut at 1023 characters; none of the
// formats here come close. The attribute lets the compiler check each call's arguments against its
// format.
std::string F(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Splits on '\n'. A trailing newline adds no empty last line, a leading newline gives an empty
// first line, and text without a final newline still yields its last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One template record of distinct values, sent by the test MCU with the MCU body print on:
// the dump's console headers and its log text, line by line.
TEST_F(TemSchRows, DumpOfATemplateRecordLineByLine) {
    CMcuSession& s = LogIn();
    const McuConfId id = mf::ConfId(41);
    TConfInfo t;
    // The record carries the same id the row names in conf_id.
    memcpy(t.m_cConfId.m_abyConfId, id.data(), id.size());
    t.m_tStartTime.m_wYear.Set(2024);
    t.m_tStartTime.m_byMonth = 5, t.m_tStartTime.m_byDay = 6;
    t.m_tStartTime.m_byHour = 7, t.m_tStartTime.m_byMinute = 8, t.m_tStartTime.m_bySecond = 9;
    // Each numeric field gets its own value, so a field printed in the wrong place shows up as a
    // mismatched line.
    t.m_wDuration.Set(90), t.m_wBitRate.Set(2048), t.m_wSecBitRate.Set(1024), t.m_wDcsBitRate.Set(64);
    t.m_byDStreamScale = 2, t.m_byUsrGrpId = 3, t.m_byTalkHoldTime = 5;
    TCapSupport& c = t.m_tCapSupport;
    c.m_byMMcu = 1, c.m_byH224 = 0, c.m_byT120 = 1, c.m_byEncrypt = 0;
    // The frame rate 0x9E prints as 30 and audio type 120 as is. The main resolution 12 also
    // appears as VideoFormat in the summary line.
    c.m_byMainMediaType = 106, c.m_byMainResolution = 12, c.m_byMainFrameRate = 0x9E, c.m_byMainAudioType = 120;
    // The top bit of a bit rate shows in the HP column: 0x8000|1920 prints MaxBate 1920 with HP 1,
    // while the second cap's 768 prints with HP 0.
    c.m_wMainBitRate.Set(0x8000 | 1920);
    c.m_bySecMediaType = 108, c.m_bySecResolution = 3, c.m_bySecFrameRate = 25, c.m_bySecAudioType = 255;
    c.m_wSecBitRate.Set(768);
    // The frame rate 0x8F prints as 15, and m_byIsH239 of 5 prints as 1 in the H.329 column.
    c.m_byDStreamMediaType = 106, c.m_byDStreamResolution = 13, c.m_byDStreamFrameRate = 0x8F, c.m_byIsH239 = 5;
    // The Double Cap row prints NULL for its maximum bit rate and 1 for HP.
    c.m_wDStreamBitRate.Set(0x8000 | 512);
    TCapSupportEx& e = t.m_tCapSupportEx;
    // The dump names 1 as RAID5 and 0 as NONE; 3 prints WRONG VALUE<3>.
    e.m_byVideoFECType = 1, e.m_byAudioFECType = 3, e.m_byDVideoFECType = 0;
    e.m_bySecDSMediaType = 106, e.m_bySecDSResolution = 7, e.m_bySecDSFrameRate = 0x9E;
    // The second dual-stream bit rate prints 384, without its top bit.
    e.m_wSecDSBitRate.Set(0x8000 | 384);
    strcpy(t.m_achConfName, "board meeting");
    strcpy(t.m_achConfE164, "7001");
    strcpy(t.m_achConfPwd, "hush1");
    // The alias type picks the label printed before the alias: H323ID here, E164 for the speaker.
    t.m_tChairAlias.m_AliasType = mtAliasTypeH323ID;
    strcpy(t.m_tChairAlias.m_achAlias, "chair-1");
    t.m_tSpeakerAlias.m_AliasType = mtAliasTypeE164;
    strcpy(t.m_tSpeakerAlias.m_achAlias, "6002");
    TConfAttrb& a = t.m_tConfAttrb;
    a.m_byOpenMode = 1, a.m_byEncryptMode = 2, a.m_byMulticastMode = 1, a.m_byReleaseMode = 1, a.m_byVideoMode = 2;
    // No TV-wall or composition module: none follows the terminal list.
    a.m_byPrsMode = 1, a.m_byCascadeMode = 1, a.m_byDiscussConf = 1, a.m_bySpeakerSrc = 2;
    a.m_bySpeakerSrcMode = 1, a.m_byAllInitDumb = 1, a.m_byDualMode = 1, a.m_bySatDCastMode = 1;
    a.m_dwMulticastIp.Set(0xE0000001), a.m_wMulticastPort.Set(5000);
    a.m_dwSatDCastIp.Set(0xE0000002), a.m_wSatDCastPort.Set(6000);
    TConfStatus& st = t.m_tStatus;
    st.m_abyConfMode[0] = 2;  // a template
    st.m_abyConfMode[1] = 1;  // lock mode
    st.m_tChairman.SetMainType(TYPE_MT), st.m_tChairman.SetMcuIdx(LOCAL_MCUIDX), st.m_tChairman.SetMtId(1);
    st.m_tSpeaker.SetMainType(TYPE_MT), st.m_tSpeaker.SetMcuIdx(LOCAL_MCUIDX), st.m_tSpeaker.SetMtId(2);
    // These print as VmpMode 3, TWVmpMode 4 and MixerMode 5 on the status line.
    st.m_tVMPParam.m_byVMPMode = 3, st.m_byTvWallVmpMode = 4, st.m_tMixParam.m_byMixMode = 5;
    TConfAttrbEx& x = t.m_tConfAttrbEx;
    TConfAutoRecAttrb& r = x.m_tAutoRecAttrb;
    x.m_bySatDCastChnl = 4;
    // The weekday mask prints in hex, as 0x3e.
    r.m_byAutoRec = 1, r.m_byRecEqpId = 9, r.m_byWeekdays = 0x3E;
    // The start and end times copy the conference start time and change only the hour and minute,
    // so only those fields differ in the dump.
    r.m_tTimeStart = t.m_tStartTime, r.m_tTimeStart.m_byHour = 20;
    r.m_tTimeEnd = t.m_tStartTime, r.m_tTimeEnd.m_byHour = 22, r.m_tTimeEnd.m_byMinute = 30;
    r.m_tRecParam.m_byRecMode = 2, r.m_tRecParam.m_byPublishMode = 1, r.m_tRecParam.m_byPublishLevel = 0;
    // The recording flags print as 0 or 1: the low stream's 2 and the dual stream's 7 both show as
    // 1.
    r.m_tRecParam.m_byIsRecLowStream = 2, r.m_tRecParam.m_byIsRecMainVideo = 1, r.m_tRecParam.m_byIsRecMainAudio = 0;
    r.m_tRecParam.m_byIsRecDStream = 7;
    r.m_tRecParam.m_wRecBitrate.Set(1024), r.m_tRecParam.m_wSecRecBitrate.Set(512);
    x.m_byVmpAutoAdapte = 3;  // not 1: shown as 0
    strcpy(x.m_achGKUsrName, "gkuser");
    strcpy(x.m_achGKPwd, "hush2");
    // Overrun policy 1 prints as "Auto Stop".
    x.m_byOverrunPolicy = 1, x.m_byConfLevel = 2, x.m_byIsSupportMultiSpy = 1;
    x.m_byFlags = 0x10;  // automatic VAC; no extended information follows
    x.m_dwSndSpyBandWidth.Set(2000);

    // The dump's text: its section headers on the console, the rest in the log.
    const std::string kStruct = " \275\341\271\271\314\345==========\n";  // " 结构体" in GBK
    // One header per section, always in this order and with the same suffix bytes.
    std::string console;
    for (const char* name :
         {"TConfInfo", "TConfAttrb", "TCapSupport", "TCapSupportEx", "TConfStatus", "TConfAttrbEx"}) {
        console += std::string("==========") + name + kStruct;
    }
    std::string hex;
    // Each id byte is printed as two lowercase hex digits, in order.
    for (u8 b : t.m_cConfId.m_abyConfId) hex += F("%.2x", b);
    // Time fields print without zero padding.
    const std::string time = "2024-5-6 7:8:9";
    // The table is built with the dump's own formats. The Second Cap and Double Cap rows have no
    // space before their last '|', unlike Main Cap, and absent values print NULL.
    const std::string cap_table =
        "-------------------------------------------------------\n" +
        F("%11s |              Video               | \n", "") +
        F("%11s |----------------------------------| %5s\n", "Type", "Audio") +
        F("%11s | %4s %6s %6s %7s %5s %5s |\n", " ", "type", "Res", "Fps", "MaxBate", "H.329", "HP") +
        "-------------------------------------------------------\n" +
        F("%11s | %4d %6d %6d %7d %5s %5d | %5d\n", "Main Cap", 106, 12, 30, 1920, "NULL", 1, 120) +
        F("%11s | %4d %6d %6d %7d %5s %5d| %5d\n", "Second Cap", 108, 3, 25, 768, "NULL", 0, 255) +
        F("%11s | %4d %6d %6d %7s %5d %5d| %5s\n", "Double Cap", 106, 13, 15, "NULL", 1, 1, "NULL") +
        "---------------------------------------------------------\n" + "Other feather support : " +
        F(" MMcu : %d  T120 : %d  H224 : %d  Encrypt : %d\n\n", 1, 1, 0, 0);
    // The capability extension names the three FEC types and prints the second dual stream's frame
    // rate, 0x9E, as 30.
    const std::string cap_ex = std::string("m_tCapSupportEx: \n") + "FECType:\n" + "\tVideo\t\t:RAID5\n" +
                               "\tAudio\t\t:WRONG VALUE<3>\n" + "\tDVideo\t\t:NONE\n" + "TSecDSCap:\n" +
                               "\tMediaType\t:106\n" + "\tBitRate\t\t:384\n" + "\tResolution\t:7\n" +
                               "\tFrameRate\t:30\n" + "\n";
    // The extended attributes print twice: once inside the record and again after the status line.
    const std::string attrb_ex =
        std::string("m_bySatDCastChnl: 4\n") + "Conf Auto Rec Attrib:\n" + "m_byAutoRec: 1\n" + "m_byRecEqpId: 9\n" +
        "m_byWeekdays: 0x3e\n" + "m_tTimeStart: 2024-5-6 20:8:9\n" + "m_tTimeEnd: 2024-5-6 22:30:9\n" +
        "m_tRecParam: \n" + "m_byRecMode:        2\n" + "m_byPublishMode:    1\n" + "m_byPublishLevel:   0\n" +
        "m_byIsRecMainVideo: 1\n" + "m_byIsRecMainAudio: 0\n" + "m_byIsRecLowStream: 1\n" +
        "m_byIsRecDStream:   1\n" + "m_wRecBitrate:      1024\n" + "m_wSecRecBitrate:   512\n" +
        "m_byVmpAutoAdapte:  0\n" + "m_byOverrunPolicy:  Auto Stop\n" +
        "GK Charge User Name: gkuser, Pwd: ******\n" +  // passwords never reach the log
        "m_byConfLevel:      2\n" + "m_byRealSatConf:    0\n" + "m_dwSndSpyBandWidth:    2000\n" +
        "m_byIsSupportMultiSpy:    1\n" + "Has ConfEx info :    0\n" + "IsSupportAutoVac:    1\n";
    // The status line ends in a tab with no newline, so after splitting it joins the first line of
    // the extended attributes, as "...MixerMode:5\tm_bySatDCastChnl: 4".
    const std::string log =
        // items 1 to 8: the record
        std::string("\nConfInfo:\n") + "m_cConfId: " + hex + "\n" + "m_byUsrGrpId: 3\n" + "\nm_tStartTime: " + time +
        F("Duration: %d  BitRate: %d  SecBitRate: %d  DcsBitRate:%d  VideoFormat: %d  TalkHoldTime: %d  "
          "DStreamScale: %d IsSupportHP: %d\n\n",
          90, 2048, 1024, 64, 12, 5, 2, 1) +
        "m_tCapSupport:\n" + cap_table + cap_ex + "m_achConfName: board meeting\n" + "m_achConfE164: 7001\n" +
        "m_achConfPwd: ******\n" + "m_tChairAlias:H323ID: chair-1 \n" + "m_tSpeakerAlias:E164: 6002 \n" + "\n" +
        "m_tConfAttrbEx: \n" + attrb_ex + "IsInSpecMixing:1!\n" + "LockMode:1!\n" +
        // item 9: the attributes
        "\nConfAttrb:\n" + "m_byOpenMode: 1\n" + "m_byEncryptMode: 2\n" + "m_byMulticastMode: 1\n" +
        "m_dwMulticastIp: 0xe0000001\n" + "m_wMulticastPort: 5000\n" + "m_byDataMode: 0\n" + "m_byReleaseMode: 1\n" +
        "m_byVideoMode: 2\n" + "m_byCascadeMode: 1\n" + "m_byPrsMode: 1\n" + "m_byHasTvWallModule: 0\n" +
        "m_byHasVmpModule: 0\n" + "m_byDiscussConf: 1\n" + "m_byUseAdapter: 0\n" + "m_bySpeakerSrc: 2\n" +
        "m_bySpeakerSrcMode: 1\n" + "m_byMulcastLowStream: 0\n" + "m_byAllInitDumb: 1\n" + "m_byUniformMode: 0\n" +
        "m_byDualMode: 1\n" + "m_bySatDCastMode: 1\n" + "m_dwSatDCastIp: 0xe0000002\n" + "m_wSatDCastPort: 6000\n" +
        // items 10 to 13: the capabilities again, the status line (no line end) and the
        // extended attributes again
        cap_table + cap_ex + "\nConfStatus:\n" +
        "Chairman: [19200,1]\tSpeaker:[19200,2]\tVmpMode:3\tTWVmpMode:4\tMixerMode:5\t" + attrb_ex;

    // The body is the record's raw bytes followed by the two-byte empty terminal list, the same
    // shape TemSch builds.
    Bytes body(sizeof t);
    memcpy(body.data(), &t, sizeof t);
    mf::Append(body, {0, 0});  // no terminals
    // This static flag turns on dumping for every session; it is cleared right after the row so
    // other tests log no dumps.
    CMcuSession::s_bPrtMcuMsgBody.store(1);
    // Drains earlier log text so that TakeText below returns only this row's output.
    logcapture::Take();
    testsupport::ConsoleCapture capture;
    RunRow(s, {.name = "template", .event = kTemSchNotif, .conf_id = id, .body = body,
               .reports = {{.event = MCS_DISP_TEMSCHCONFINFO_NOTIF}}});
    CMcuSession::s_bPrtMcuMsgBody.store(0);

    std::string got_console;
    // Keeps only the header lines, found by their suffix bytes, since the console capture may hold
    // other output.
    for (const std::string& line : Lines(capture.text())) {
        if (line.find("\275\341\271\271\314\345") != std::string::npos) got_console += line + "\n";
    }
    EXPECT_EQ(got_console, console);
    // The log holds the dump and what the session logs around it: the dump from its first
    // line to its last.
    const std::string all = logcapture::TakeText();
    // The dump runs from the first "\nConfInfo:\n" to the end of the line holding the last
    // "IsSupportAutoVac:", which closes the second block of extended attributes. Both the slice
    // and the expected text start with an empty line.
    const size_t from = all.find("\nConfInfo:\n");
    const size_t to = all.rfind("IsSupportAutoVac:");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::vector<std::string> got = Lines(all.substr(from, all.find('\n', to) + 1 - from));
    const std::vector<std::string> want = Lines(log);
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        EXPECT_EQ(i < got.size() ? got[i] : "<none>", i < want.size() ? want[i] : "<none>") << "line " << i;
    }
}

}  // namespace
