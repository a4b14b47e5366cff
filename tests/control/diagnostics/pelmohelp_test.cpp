// The operator commands after McsInit: registration, switches, the drop list, menus and
// listings, typed at the console through HuxRunCommand with their output captured.
#include "control/diagnostics/pelmohelp.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "control/diagnostics/pelmohelp_texts.h"
#include "control/session/mcu_session.h"
#include "control/session/pfm_limit.h"
#include "control/session/session_dispatch.h"
#include "hux/include/hux.h"
#include "tests/control/diagnostics/pelmohelp_texts_utf8.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/mcu_update_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// The session slot the fixture creates and every command line names.
constexpr int kSession = 3;

// Converts GBK to UTF-8 with iconv so tests can compare readable text. It returns a marker string
// when the codec is missing or the input is not valid GBK. Four output bytes per input byte plus
// four exceeds what any GBK character needs in UTF-8. The final resize drops the unused tail that
// iconv leaves in nout.
std::string FromGbk(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no GBK codec>";
    std::string in(gbk), out(gbk.size() * 4 + 4, '\0');
    char* pin = in.data();
    char* pout = out.data();
    size_t nin = in.size(), nout = out.size();
    size_t rc = iconv(cd, &pin, &nin, &pout, &nout);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "<not GBK>";
    out.resize(out.size() - nout);
    return out;
}

// Concatenates a menu's lines in order into the text the console prints.
template <size_t N>
std::string Joined(const char* const (&lines)[N]) {
    std::string all;
    for (const char* p : lines) all += p;
    return all;
}

class Commands : public ::testing::Test {
protected:
    // Starts the control layer, creates the session in slot 3 and drains the log so each test sees
    // only its own lines.
    void SetUp() override {
        ASSERT_EQ(McsInit(0, 0), 0);
        int index = kSession;
        ASSERT_EQ(Session().Create(0x2000, index, 75), 0);
        logcapture::Take();
    }
    // The print switches, test port and drop list are process-wide statics, so TearDown resets
    // each one by hand after McsQuit to keep tests independent. 1720 is the default the TestPort
    // cases expect, and the drop list is emptied one id at a time.
    void TearDown() override {
        McsQuit();
        CMcuSession::SetAllMsgPrint(false);
        for (auto* p : {&CMcuSession::s_bPrtMcsMsgBody, &CMcuSession::s_bPrtMcuMsgBody, &CMcuSession::s_bPrtConfMsgBody,
                        &CMcuSession::s_bPrtmtMsgBody, &CMcuSession::s_bPrtperimsgBody, &CMcuSession::s_bPrtTvwMsgBody}) {
            p->store(0);
        }
        CMcuSession::s_wMtTestIpPort = 1720;
        for (int id : GetDroppedMsgs()) RemoveDroppedMsg(id);
    }
    // Slot 3 of the control data's session array, the one SetUp created.
    static CMcuSession& Session() { return g_ptCtrlData->m_acMcuSession[kSession]; }
    // Console text of one command line (it must run).
    std::string Run(const std::string& line) {
        console_.clear();
        // A command that does not return 0 fails the test, naming the line.
        EXPECT_EQ(HuxRunCommand(line.c_str()), 0) << line;
        return console_.text();
    }
    // Console and log text.
    std::string RunAll(const std::string& line) {
        // Drains older log text first, so only this command's log lines follow its console text.
        logcapture::Take();
        std::string out = Run(line);
        return out + logcapture::TakeText();
    }

    testsupport::ConsoleCapture console_;
};

// The expected command table: 59 names with their help texts, in registration order.
const std::pair<const char*, const char*> kRegistered[] = {
    {"pelmohelp", "pelmohelp info"},
    {"pelmover", "pelmover info"},
    {"pmsgctrl", "msg printf contrl"},
    {"plistcmd", "printf local msg"},
    {"setipport", "set port"},
    {"pipport", "printf port info"},
    {"pallmsg", "printf meeting control msg"},
    {"npallmsg", "close printf meetting control msg"},
    {"pconfmsg", "printf conf msg"},
    {"npconfmsg", "close printf conf msg"},
    {"pmtmsg", "printf mt msg"},
    {"npmtmsg", "close printf mt msg"},
    {"pmcumsg", "printf mcu msg"},
    {"npmcumsg", "close printf mcu msg"},
    {"pperimsg", "printf eqp msg"},
    {"npperimsg", "close printf eqp msg"},
    {"paddrmsg", "printf address msg"},
    {"npaddrmsg", "close printf address msg"},
    {"pusermsg", "printf user info"},
    {"npusermsg", "close printf user info"},
    {"ptestmsg", "printf test msg"},
    {"nptestmsg", "close printf test msg"},
    {"listallsession", "list all connected session"},
    {"listsession", "list all connected session state"},
    {"listallconf", "list all conf"},
    {"listconfinfo", "list all conf info"},
    {"listmcutable", "list all mcu and mt"},
    {"listconfallmtinfo", "list conf all mt info"},
    {"listmtlist", "list mt list in single mcu"},
    {"listmtinfo", "list mt all info"},
    {"listallmonitor", "list all monitor channls"},
    {"listmonitor", "list single monitor channl"},
    {"listperi", "list all eqp"},
    {"listallrec", "list all rec"},
    {"listrec", "list the nIdx rec"},
    {"listperiinfo", "list the nIdx eqp info"},
    {"listalluser", "printf all users info"},
    {"listscheduleconf", "list schedule conf"},
    {"listconftemplate", "list conf template"},
    {"pmsgbody", "printf all msgbody"},
    {"npmsgbody", "close printf all msgbody"},
    {"pmcsmsgbody", "printf mcs to mcu msg"},
    {"npmcsmsgbody", "close printf mcs to mcu msg"},
    {"pmcumsgbody", "printf mcu to mcs msg"},
    {"pnmcumsgbody", "close printf mcu to mcs msg"},
    {"listallboard", "list all board info"},
    {"printtime", "printf current time"},
    {"stoprecvmsg", "printf stop recv msg"},
    {"printcommsg", "printf come msg"},
    {"startrecvmsg", "printf start recv msg"},
    {"listcursession", "list current session"},
    {"pconfmsgbody", "printf conf msgbody"},
    {"npconfmsgbody", "close printf conf msgbody"},
    {"pperimsgbody", "printf eqp msgbody"},
    {"npperimsgbody", "close printf eqp msgbody"},
    {"pmtmsgbody", "printf mt msgbody"},
    {"npmtmsgbody", "close printf mt msgbody"},
    {"savemsg", "save msg to file"},
    {"nsavemsg", "stop save msg to file"},
};

TEST_F(Commands, AllFiftyNineAreRegisteredInOrderWithTheirHelp) {
    size_t count = 0;
    // The table reports its length through the pointer argument.
    const TPelmoCommand* table = GetPelmoCommands(&count);
    ASSERT_EQ(count, std::size(kRegistered));
    for (size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(table[i].pszName, kRegistered[i].first) << i;
        EXPECT_STREQ(table[i].pszHelp, kRegistered[i].second) << i;
    }
    // The console knows each with its help text.
    const std::string help = Run("help");
    for (const auto& [name, text] : kRegistered) {
        char line[128];
        // The console's help lists each command in a 24-wide name column followed by its help
        // text.
        snprintf(line, sizeof line, "%-24s %s\n", name, text);
        EXPECT_NE(help.find(line), std::string::npos) << name;
    }
}

TEST_F(Commands, TestPort) {
    const struct {
        const char* line;
        u16 port;
    } cases[] = {{"setipport 0", 1720}, {"setipport -3", 1720}, {"setipport 2000", 2000}, {"setipport", 1720}};
    for (const auto& c : cases) {
        // Preset to 1 so every case shows that the command wrote the port.
        CMcuSession::s_wMtTestIpPort = 1;
        EXPECT_EQ(Run(c.line), "ipport = " + std::to_string(c.port) + "\n") << c.line;
        EXPECT_EQ(CMcuSession::s_wMtTestIpPort, c.port) << c.line;
    }
    EXPECT_EQ(Run("pipport"), "ipport = 1720\n");
}

TEST_F(Commands, DropList) {
    // Adding an id twice keeps one entry.
    EXPECT_EQ(Run("stoprecvmsg 22415"), "stoprecvmsg set ok!\n");
    EXPECT_EQ(Run("stoprecvmsg 22415"), "stoprecvmsg set ok!\n");
    EXPECT_EQ(GetDroppedMsgs(), std::vector<int>{22415});
    // What the dispatch reads: the listed id is dropped.
    CMessage msg{};
    msg.event = 22415;
    console_.clear();
    // FilterMsg drops a listed id, prints a line for it and returns true.
    EXPECT_TRUE(Session().FilterMsg(&msg));
    EXPECT_EQ(console_.text(), " === unprocess msg id = 22415 ===\n");
    // Removing an id that is not listed is silent and changes nothing.
    EXPECT_EQ(Run("startrecvmsg 22999"), "");
    EXPECT_EQ(GetDroppedMsgs(), std::vector<int>{22415});
    EXPECT_EQ(Run("startrecvmsg 22415"), "startrecvmsg set ok!\n");
    EXPECT_TRUE(GetDroppedMsgs().empty());
    msg.event = 22415;
    // Once removed, the id passes the filter again.
    EXPECT_FALSE(Session().FilterMsg(&msg));
}

TEST_F(Commands, PrintSwitches) {
    using S = std::atomic<u8>;
    const struct {
        const char* on;
        const char* off;
        S* sw;
    } pairs[] = {
        {"pconfmsg", "npconfmsg", &CMcuSession::s_bPrtConfMsg},
        {"pmtmsg", "npmtmsg", &CMcuSession::s_bPrtMtMsg},
        {"pmcumsg", "npmcumsg", &CMcuSession::s_bPrtMcuMsg},
        {"pperimsg", "npperimsg", &CMcuSession::s_bPrtPeriMsg},
        {"paddrmsg", "npaddrmsg", &CMcuSession::s_bPrtAddrMsg},
        {"pusermsg", "npusermsg", &CMcuSession::s_bPrtUserMsg},
        {"ptestmsg", "nptestmsg", &CMcuSession::s_bPrtIntTestMsg},
        {"pmcsmsgbody", "npmcsmsgbody", &CMcuSession::s_bPrtMcsMsgBody},
        {"pmcumsgbody", "pnmcumsgbody", &CMcuSession::s_bPrtMcuMsgBody},
        {"pconfmsgbody", "npconfmsgbody", &CMcuSession::s_bPrtConfMsgBody},
        {"pmtmsgbody", "npmtmsgbody", &CMcuSession::s_bPrtmtMsgBody},
        {"pperimsgbody", "npperimsgbody", &CMcuSession::s_bPrtperimsgBody},
        {"ptvwmsgbody", "pntvwmsgbody", &CMcuSession::s_bPrtTvwMsgBody},
    };
    // Each on command sets its switch to 1 and its off command sets it back to 0, with no console
    // output. The off names are spelled as registered.
    for (const auto& p : pairs) {
        EXPECT_EQ(Run(p.on), "");
        EXPECT_EQ(p.sw->load(), 1) << p.on;
        EXPECT_EQ(Run(p.off), "");
        EXPECT_EQ(p.sw->load(), 0) << p.off;
    }
    S* families[] = {&CMcuSession::s_bPrtConfMsg,  &CMcuSession::s_bPrtPeriMsg, &CMcuSession::s_bPrtAddrMsg,
                     &CMcuSession::s_bPrtUserMsg,  &CMcuSession::s_bPrtMtMsg,   &CMcuSession::s_bPrtMcuMsg,
                     &CMcuSession::s_bPrtIntTestMsg};
    // pallmsg and npallmsg switch the seven message families together.
    Run("pallmsg");
    for (S* s : families) EXPECT_EQ(s->load(), 1);
    Run("npallmsg");
    for (S* s : families) EXPECT_EQ(s->load(), 0);

    // All bodies but the TV wall's.
    Run("pmsgbody");
    for (S* s : {&CMcuSession::s_bPrtMcsMsgBody, &CMcuSession::s_bPrtMcuMsgBody, &CMcuSession::s_bPrtConfMsgBody,
                 &CMcuSession::s_bPrtmtMsgBody, &CMcuSession::s_bPrtperimsgBody}) {
        EXPECT_EQ(s->load(), 1);
    }
    EXPECT_EQ(CMcuSession::s_bPrtTvwMsgBody.load(), 0);
    Run("ptvwmsgbody");
    // npmsgbody clears the five body switches and leaves the TV wall's switch on.
    Run("npmsgbody");
    EXPECT_EQ(CMcuSession::s_bPrtMcsMsgBody.load(), 0);
    EXPECT_EQ(CMcuSession::s_bPrtTvwMsgBody.load(), 1);

    Run("savemsg");
    EXPECT_EQ(CMcuSession::s_bSaveMessageToFile.load(), 1u);
    Run("nsavemsg");
    EXPECT_EQ(CMcuSession::s_bSaveMessageToFile.load(), 0u);
    Run("pvelkbpfmlmt");
    EXPECT_EQ(g_bPrintPfmMsg.load(), 1u);
    Run("npvelkbpfmlmt");
    EXPECT_EQ(g_bPrintPfmMsg.load(), 0u);
    const u16 version = g_nMcsVer;
    // The value is stored in 16 bits, so 0x1B2C3 keeps only 0xB2C3. The old version is restored
    // afterwards.
    Run("setmcsver 0x1B2C3");
    EXPECT_EQ(g_nMcsVer, 0xB2C3);
    g_nMcsVer = version;
}

TEST_F(Commands, SessionAndConferenceSelection) {
    // 64 is out of range, so the command lists every connected session instead, and slot 3 shows
    // instance id 4.
    std::string out = Run("listsession 64");
    EXPECT_EQ(out.rfind("Print All Current Connected MCU(s)\nSession index: 3: Instance ID: 4\n", 0), 0u) << out;
    EXPECT_EQ(out.find("Print Session"), std::string::npos);
    // A wait state without a name prints as one, not as a null text.
    for (int state : {93, 0, 161, -1}) {
        Session().SetTimerState(state);
        out = Run("listsession 3");
        EXPECT_EQ(out.rfind("Print Session 3: \nSession Instantce Id: 4\tSession State: Idle\tMessage Wait State: ", 0),
                  0u)
            << out;
        if (state == 93) {
            EXPECT_NE(out.find("State: emTimerWaitStartTW\n"), std::string::npos);
        }
        if (state == 161) {
            EXPECT_NE(out.find("State: (null)\n"), std::string::npos);
        }
    }
    Session().SetTimerState(0);

    // A free conference slot of a live session: the conference message, then the
    // conference list of session -1, which is the incorrect session.
    out = Run("listconfinfo 3, 5");
    EXPECT_EQ(out.rfind("incorrect connect conference index!Here are current indexes:\nIncorrect Session Index!\n"
                        "Print All Current Connected MCU(s)\nSession index: 3: Instance ID: 4\n",
                        0),
              0u)
        << out;
    // 7 is not a live session, so the conference listing reports it and then lists the sessions.
    out = Run("listallconf 7");
    EXPECT_EQ(out.rfind("Incorrect Session Index!\nPrint All Current Connected MCU(s)\n", 0), 0u) << out;
    // Conference index 64 is out of range.
    EXPECT_EQ(Run("listconfinfo 3, 64").rfind("incorrect connect conference index!", 0), 0u);
    // Channel 16 prints nothing and channel 1 prints "null". Record device 3 of session 0 is
    // refused.
    EXPECT_EQ(Run("listmonitor 3, 16"), "");
    EXPECT_EQ(Run("listmonitor 3, 1"), "null");
    EXPECT_EQ(Run("listrec 0, 3"), "Invalid Record Device Index!\n");
    EXPECT_EQ(Run("listcursession"), "");
}

TEST_F(Commands, MenusByteForByte) {
    // Each menu must match its GBK lines byte for byte.
    EXPECT_EQ(Run("pelmohelp"), Joined(pelmo_gbk::kGbkHelpMenu));
    EXPECT_EQ(Run("printhelp"), Joined(pelmo_gbk::kGbkPrintHelpMenu));
    EXPECT_EQ(Run("plistcmd"), Joined(pelmo_gbk::kGbkListMenu));
    const std::string ctrl = Run("pmsgctrl");
    EXPECT_EQ(ctrl, pelmo_gbk::kGbkMsgCtrlTitle + Joined(pelmo_gbk::kGbkMsgCtrlMenu) +
                        Joined(pelmo_gbk::kGbkPrintHelpMenu));
    // Read back as GBK, the operator sees the texts.
    EXPECT_EQ(FromGbk(ctrl), pelmo_utf8::kGbkMsgCtrlTitle + Joined(pelmo_utf8::kGbkMsgCtrlMenu) +
                                 Joined(pelmo_utf8::kGbkPrintHelpMenu));
    // Three watched events with their ids, between two rules of 59 '='.
    EXPECT_EQ(Run("printcommsg"), std::string(59, '=') +
                                      "\nMCU_MCS_MTSTATUS_NOTIF = 22415\nMCU_MCS_CONFALLMTINFO_NOTIF = 22198\n"
                                      "MCU_MCS_MTLIST_NOTIF = 22195\n" +
                                      std::string(59, '=') + "\n");
    // The library's own compile date (the test may be compiled on another day): "Mmm dd yyyy".
    const std::string mt = GetMtBuildVersion();
    // The prefix is 10 characters, so substr(10) leaves the date in the form __DATE__ produces.
    ASSERT_EQ(mt.rfind("1.1.3.0.0.", 0), 0u) << mt;
    const std::string date = mt.substr(10);
    EXPECT_TRUE(std::regex_match(date, std::regex("[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}"))) << date;
    const std::string version = Run("pelmover");
    // pelmover prints that same date twice in its first line.
    EXPECT_EQ(version.rfind(std::string("pelmo version: 4.7.3.1.0.") + date + " compile time: " + date, 0), 0u)
        << version;
    EXPECT_NE(version.find("other lib versions\n"), std::string::npos);
    // The build version must read the same on each call.
    EXPECT_EQ(GetBuildVersion(), GetBuildVersion());
    const std::string time = FromGbk(Run("printtime"));
    // printtime's text is GBK, so it is compared after conversion.
    EXPECT_EQ(time.rfind("当前时间 [ ", 0), 0u) << time;
}

TEST(GbkTexts, EveryLiteralReadsAsItsText) {
    const std::pair<const char*, const char*> singles[] = {
        {pelmo_gbk::kGbkSerialNo, pelmo_utf8::kGbkSerialNo},
        {pelmo_gbk::kGbkMsgName, pelmo_utf8::kGbkMsgName},
        {pelmo_gbk::kGbkPrintFlag, pelmo_utf8::kGbkPrintFlag},
        {pelmo_gbk::kGbkStructName, pelmo_utf8::kGbkStructName},
        {pelmo_gbk::kGbkFullColon, pelmo_utf8::kGbkFullColon},
        {pelmo_gbk::kGbkOnline, pelmo_utf8::kGbkOnline},
        {pelmo_gbk::kGbkOffline, pelmo_utf8::kGbkOffline},
        {pelmo_gbk::kGbkPrintTime, pelmo_utf8::kGbkPrintTime},
        {pelmo_gbk::kGbkMsgCtrlTitle, pelmo_utf8::kGbkMsgCtrlTitle},
    };
    // Every GBK literal must convert to the UTF-8 text kept beside it.
    for (const auto& [gbk, utf8] : singles) EXPECT_EQ(FromGbk(gbk), utf8);
    EXPECT_STREQ(pelmo_utf8::kGbkSerialNo, "序号");
    EXPECT_STREQ(pelmo_utf8::kGbkOnline, "√");
    EXPECT_STREQ(pelmo_utf8::kGbkOffline, "×");
    EXPECT_STREQ(pelmo_utf8::kGbkFullColon, "：");
    EXPECT_EQ(FromGbk(Joined(pelmo_gbk::kGbkHelpMenu)), Joined(pelmo_utf8::kGbkHelpMenu));
    EXPECT_EQ(FromGbk(Joined(pelmo_gbk::kGbkMsgCtrlMenu)), Joined(pelmo_utf8::kGbkMsgCtrlMenu));
    EXPECT_EQ(FromGbk(Joined(pelmo_gbk::kGbkPrintHelpMenu)), Joined(pelmo_utf8::kGbkPrintHelpMenu));
    EXPECT_EQ(FromGbk(Joined(pelmo_gbk::kGbkListMenu)), Joined(pelmo_utf8::kGbkListMenu));
    EXPECT_EQ(std::string(pelmo_utf8::kGbkHelpMenu[0]), " 1.   pelmover      显示pelmo版本\n");
}

// A peripheral status record with the alias at its end.
std::unique_ptr<TPeriEqpStatus> Peri(u8 eqp_id, const char* alias) {
    // The memset zeroes every byte of the record, so each byte the caller does not set stays 0.
    auto p = std::make_unique<TPeriEqpStatus>();
    memset(static_cast<void*>(p.get()), 0, sizeof *p);
    u8* b = reinterpret_cast<u8*>(p.get());
    b[0] = 0x42, b[1] = 0x0B, b[2] = 0x00;  // equipment of MCU 19200
    b[3] = eqp_id;
    b[6] = 1;
    // The alias sits at offset 2611 and is zero-terminated by the memset.
    memcpy(b + 2611, alias, strlen(alias));
    return p;
}

TEST_F(Commands, MixerGroupListsAtMostTwentyFourMembers) {
    auto mixer = Peri(12, "mix1");
    u8* b = reinterpret_cast<u8*>(mixer.get());
    b[7] = 1;                                          // one group
    // Sets bit k%8 of byte 12 + k/8 for k = 0..29, marking 30 mix members. The listing shows only
    // the first 24 of them.
    for (int k = 0; k < 30; ++k) b[8 + 4 + k / 8] |= static_cast<u8>(1 << (k % 8));
    b[8 + 28] = 5, b[8 + 30] = 7;                      // active members
    Session().GetPeriTable()->m_cMixer.Add(mixer.get(), 1);
    std::string want = "Mixer: EqpId=12, Online=1, Alias=mix1, GroupNum=1\ngroup(0)mix mt list\n";
    // Members 1 to 24, each followed by a comma, then the active list.
    for (int k = 1; k <= 24; ++k) want += std::to_string(k) + ",";
    want += "\ngroup(0)active mt list\n5,7,\n";
    EXPECT_EQ(Run("listperiinfo 3, 12"), want);
    // No mixer has equipment id 13, so nothing prints.
    EXPECT_EQ(Run("listperiinfo 3, 13"), "");

    // A group count the record cannot hold is cut to what it holds.
    auto wide = Peri(14, "mix2");
    // A group count of 255 is cut down, so groups 0 to 65 are listed and there is no group 66.
    reinterpret_cast<u8*>(wide.get())[7] = 255;
    Session().GetPeriTable()->m_cMixer.Add(wide.get(), 1);
    const std::string out = Run("listperiinfo 3, 14");
    EXPECT_NE(out.find("group(65)mix mt list"), std::string::npos);
    EXPECT_EQ(out.find("group(66)"), std::string::npos);
}

// Plants five secret strings across a conference, a monitor channel, a user and the general
// configuration. It then runs eight listings and checks that none of the strings appears in their
// console or log text, while the fields around them still do.
TEST_F(Commands, ListingsNeverShowSecrets) {
    // A conference with a password, a monitor channel with keys, a user with a
    // password and a general configuration with one.
    {
        // Holds the session's data lock while its tables are changed.
        std::lock_guard<std::recursive_mutex> guard(Session().m_tDataLock);
        auto conf = std::make_unique<CConf>();
        conf->m_tConfInfo.m_cConfId.m_abyConfId[0] = 0x55;
        strcpy(conf->m_tConfInfo.m_achConfName, "weekly");
        strcpy(conf->m_tConfInfo.m_achConfPwd, "ConfPw#1");
        reinterpret_cast<u8*>(&conf->m_tConfInfo)[510] = 1;  // running
        Session().GetConfTable()->SetAt(*conf);

        tagMonitorParam m;
        memset(static_cast<void*>(&m), 0, sizeof m);
        m.m_tSrcMt.SetMcuIdx(19200);
        m.m_tSrcMt.SetMainType(3);
        m.m_tSrcMt.SetMtId(2);
        m.m_byMode = 3;
        m.m_tVidEncrypt.m_byEncryptMode = 1;
        // The video key length, 999, is far above the 16 key bytes the channel holds.
        m.m_tVidEncrypt.m_dwKeyLen.Set(999);
        memcpy(m.m_tVidEncrypt.m_abyEncKey, "VidKeyVidKeyVidK", 16);
        m.m_tAudEncrypt.m_byEncryptMode = 1;
        m.m_tAudEncrypt.m_dwKeyLen.Set(16);
        memcpy(m.m_tAudEncrypt.m_abyEncKey, "AudKeyAudKeyAudK", 16);
        Session().SetMonitorParam(2, &m);

        CExUsrInfo user;
        strcpy(user.m_achName, "alice");
        strcpy(user.m_achPassword, "UserPw#2");
        Session().GetUserManage()->SetUser(user);

        u8* general = reinterpret_cast<u8*>(&Session().GetMcuCfg()->m_tCfg.m_tGeneralCfg);
        // A name and its password written at these offsets into the general configuration.
        memcpy(general + 3457, "admin", 5);
        memcpy(general + 3490, "CfgPw#3", 7);
    }
    std::string all;
    for (const char* line : {"listallconf 3", "listconfinfo 3, 0", "listmonitor 3, 2", "listallmonitor 3",
                             "listalluser 3", "listmcucfg 3", "listsession 3", "listallsession"}) {
        all += RunAll(line);
    }
    for (const char* secret : {"ConfPw#1", "VidKey", "AudKey", "UserPw#2", "CfgPw#3"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(all.find("ConfIdx=0,\tweekly\nCConfId: "), std::string::npos) << all;
    EXPECT_NE(all.find("55000000000000000000000000000000\n"), std::string::npos);
    EXPECT_NE(all.find("Channel = 2, McuId = 19200, MtId = 2, ConfIdx = 0, DriId = 0\n"), std::string::npos);
    EXPECT_NE(all.find("Mode = 3\nVideoMt, "), std::string::npos);
    // The channel's encryption shows as its mode and a mask.
    EXPECT_NE(all.find("Media Encrypt mode = 1\n******\n"), std::string::npos);
    EXPECT_NE(all.find("alice"), std::string::npos);
}

}  // namespace

namespace {

namespace fx = testsupport::mcufix;

TEST_F(Commands, TheMcuTreeOfAConference) {
    // Builds a conference from fixture bytes with UpdateConfInfo. It then gives the conference an
    // MT list of the local MCU and two terminals of main type 3, and each call must return 1.
    const auto id = fx::ConfId(9);
    CConfId conf_id;
    memcpy(conf_id.m_abyConfId, id.data(), 16);
    {
        std::lock_guard<std::recursive_mutex> guard(Session().m_tDataLock);
        auto msg = std::make_unique<CServMsg>();
        fx::Bytes body = fx::ConfInfo(id, 1, 0, "tree");
        msg->SetConfId(conf_id);
        msg->SetMsgBody(body.data(), static_cast<u32>(body.size()));
        tagMcsParam p;
        ASSERT_EQ(Session().UpdateConfInfo(*msg, p, 0), 1);
        std::vector<fx::Bytes> mts = {fx::MtExt(fx::Tmt(fx::kLocalMcu, 3, 0, 1), 0x0A000001, "one"),
                                      fx::MtExt(fx::Tmt(fx::kLocalMcu, 3, 0, 2), 0x0A000002, "two")};
        fx::Bytes list = fx::FixedMtList(fx::Tmt(fx::kLocalMcu, 1, 0, 0), mts, false);
        // The same message object is cleared and reused for the list.
        msg->Clear();
        msg->SetEventId(fx::kMtListNotif);
        msg->SetConfId(conf_id);
        msg->SetMsgBody(list.data(), static_cast<u32>(list.size()));
        ASSERT_EQ(Session().UpdateMtList(*msg, p, 0), 1);
    }
    const std::string line(62, '=');
    const std::string off = pelmo_gbk::kGbkOffline;
    std::string out = Run("listmcutable 3, 0");
    // The local MCU shows as offline with its two terminals, followed by an empty OtherMcu part.
    // The listing ends with a rule and a blank line.
    EXPECT_EQ(out.rfind(line + "\nLocalMcu\n" + off + " | idx=19200 | eqpid=0 | Mtcounts=2 \nOtherMcu\n", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - line.size() - 2), line + "\n\n");

    out = Run("listmtlist 3, 0, 19200");
    EXPECT_NE(out.find(" | It's Mcu| idx=19200 | eqpid=0 | Mtcounts=2 | IsMcu="), std::string::npos) << out;
    EXPECT_NE(out.find(off + " | It's mt | idx=19200 | eqpid=1 \n" + off + " | It's mt | idx=19200 | eqpid=2 \n" +
                       line + "\n\n"),
              std::string::npos)
        << out;
    // An unknown MCU index gets a single line.
    EXPECT_EQ(Run("listmtlist 3, 0, 5"), "no such mcu idx=5 \n");
    EXPECT_EQ(Run("listmtinfo 3, 0, 19200, 2"), line + "\n" + off + " | It's mt | idx=19200 | eqpid=2 \n" + line + "\n\n");
    // An unknown terminal prints its miss line inside the rules.
    EXPECT_EQ(Run("listmtinfo 3, 0, 19200, 9"), line + "\nno such mt idx=19200, eqpid=9 \n" + line + "\n\n");
    out = Run("listconfinfo 3, 0");
    EXPECT_EQ(out.rfind("conference serial no.:", 0), 0u) << out;
    // The conference detail includes the lock fields, and an unset lock IP shows as 0.0.0.0.
    EXPECT_NE(out.find("m_byLockBySelf = 0\nm_dwLockMcsIP = 0.0.0.0\nm_abyLockUserName = \nm_tRecEqp, EqpId = "),
              std::string::npos)
        << out;
}

}  // namespace
