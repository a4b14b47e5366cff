// The print initialiser, the name registries and the record printers, through the real
// body printer: console output captured, log lines through this executable's LogPrint.
#include "control/diagnostics/pelmo_print.h"

#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "control/diagnostics/msg_print.h"
#include "control/diagnostics/pelmohelp.h"
#include "hux/include/hux.h"
#include "tests/control/diagnostics/fake_log.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<u8>;

class PelmoPrint : public ::testing::Test {
protected:
    // The print state is process-wide. SetUp reinstalls the real ops, turns both assign modes off,
    // empties both maps and stops the log library so InitPrint starts it afresh. It also drains
    // the fake log and the log capture.
    void SetUp() override {
        // Another suite of the process may have replaced or filled them.
        CPelmoPrint::InstallPrintOps();
        CMsgMap::SetAssignMsgFlag(false);
        CStructMap::SetAssignStructFlag(false);
        CMsgMap::ClearMsgMap();
        CStructMap::ClearStructMap();
        CPelmoPrint::QuitPrint();
        fakelog::Reset();
        logcapture::Take();
        // The shell functions as McsInit registers them with the console.
        RegPelmoDebugCommands();
    }
    void TearDown() override {
        CMsgMap::SetAssignMsgFlag(false);
        CStructMap::SetAssignStructFlag(false);
    }
    // Console and log text of one call.
    template <typename F>
    std::string Run(F call) {
        // The capture keeps console and log apart, so the result is console text followed by log
        // text, never their interleaving.
        console_.clear();
        logcapture::Take();
        call();
        return console_.text() + logcapture::TakeText();
    }
    // Runs one console command, which must return 0, and returns only its console text.
    std::string Console(const char* line) {
        console_.clear();
        EXPECT_EQ(HuxRunCommand(line), 0) << line;
        return console_.text();
    }

    testsupport::ConsoleCapture console_;
};

TEST_F(PelmoPrint, InitPrintStartsTheLogLibraryOnceEvenAfterAFailure) {
    // LogInit is made to fail with 11. InitPrint still fills both maps, and the error line is its
    // only output.
    fakelog::SetInitResult(11);
    std::string out = Run([] { CPelmoPrint::InitPrint(); });
    EXPECT_EQ(out, "ZavLog Init failed, err is 11\n");
    // The port range comes before the start that binds the socket.
    EXPECT_EQ(fakelog::Calls(), (std::vector<std::string>{"logsetport 7505 1", "LogInit C:\\zavlog.txt",
                                                           "logenablemod 141"}));
    // The default registries hold 15 message names and 20 structure names, and TMtStatus is not
    // among them.
    EXPECT_EQ(CMsgMap::Snapshot().size(), 15u);
    EXPECT_EQ(CStructMap::Snapshot().size(), 20u);
    EXPECT_EQ(CStructMap::Snapshot().count("TMtStatus"), 0u);

    fakelog::SetInitResult(0);
    fakelog::Reset();
    // A second InitPrint makes no log calls, although the first start failed.
    EXPECT_EQ(Run([] { CPelmoPrint::InitPrint(); }), "");
    EXPECT_TRUE(fakelog::Calls().empty());

    CPelmoPrint::QuitPrint();
    // QuitPrint stops the library, and the next InitPrint makes the three start calls again.
    EXPECT_EQ(fakelog::Calls(), std::vector<std::string>{"LogQuit"});
    fakelog::Reset();
    EXPECT_EQ(Run([] { CPelmoPrint::InitPrint(); }), "");
    EXPECT_EQ(fakelog::Calls().size(), 3u);
}

TEST_F(PelmoPrint, MessageNamesAreUpperCasedStructureNamesKeepTheirCase) {
    CPelmoPrint::InitMsgMap();
    CPelmoPrint::InitStructMap();
    CMsgMap::AddMsg("mcu_mcs_mtlist_notif");
    // Once upper-cased, mcu_mcs_mtlist_notif is already among the 15 defaults, so adding it
    // changes no count.
    EXPECT_EQ(CMsgMap::Snapshot().size(), 15u);
    // Any casing of a message name reaches the same entry.
    EXPECT_TRUE(CMsgMap::SetMsgFlag("Mcu_Mcs_MtList_Notif", true));
    EXPECT_TRUE(CMsgMap::GetMsgFlag("MCU_MCS_MTLIST_NOTIF"));
    // Re-adding resets the flag.
    CMsgMap::AddMsg("MCU_MCS_MTLIST_NOTIF");
    EXPECT_FALSE(CMsgMap::GetMsgFlag("MCU_MCS_MTLIST_NOTIF"));

    // Structure names keep their case: "tmt" becomes a 21st entry beside TMt, and "TMT" matches
    // neither.
    CStructMap::AddStruct("tmt");
    EXPECT_EQ(CStructMap::Snapshot().size(), 21u);
    EXPECT_TRUE(CStructMap::SetStructFlag("TMt", true));
    EXPECT_FALSE(CStructMap::GetStructFlag("tmt"));
    EXPECT_EQ(Run([] { EXPECT_FALSE(CStructMap::GetStructFlag("TMT")); }), "TMT does not exist struct map!\n");
    // Setting a flag on a missing name prints the miss line and adds nothing.
    EXPECT_EQ(Run([] { EXPECT_FALSE(CMsgMap::SetMsgFlag("no_such", true)); }), "no_such does not exist msg map!\n");
    EXPECT_EQ(CMsgMap::Snapshot().count("NO_SUCH"), 0u);

    // Assign mode off keeps the names, all flags false.
    CMsgMap::SetMsgFlag("MCU_MCS_MTLIST_NOTIF", true);
    // Turning assign mode off clears every flag but keeps the names.
    CMsgMap::SetAssignMsgFlag(true);
    CMsgMap::SetAssignMsgFlag(false);
    for (const auto& [name, flag] : CMsgMap::Snapshot()) EXPECT_FALSE(flag) << name;
    EXPECT_EQ(CMsgMap::Snapshot().size(), 15u);
}

TEST_F(PelmoPrint, Listings) {
    EXPECT_EQ(Run([] { CMsgMap::ListMsgMap(); }), "Msgmap is empty!\n");
    EXPECT_EQ(Run([] { CStructMap::ListStructMap(); }), "structmap is empty!\n");
    // Listings run in name order, so a_msg is row 1 although it was added second.
    CMsgMap::AddMsg("b_msg");
    CMsgMap::AddMsg("a_msg");
    CMsgMap::SetMsgFlag("B_MSG", true);
    // The heading and rows use the listing's own widths: 5, 40 and 10 for messages, 5, 25 and 10
    // for structures. The header words are the listing's GBK bytes.
    char head[128], row1[128], row2[128];
    snprintf(head, sizeof head, "%-5s     %-35s%-10s\n", "\320\362\272\305", "\317\373\317\242\303\373",
             "\264\362\323\241\261\352\326\276");
    snprintf(row1, sizeof row1, "%-5d%-40s%-10s\n", 1, "A_MSG", "false");
    snprintf(row2, sizeof row2, "%-5d%-40s%-10s\n", 2, "B_MSG", "true");
    EXPECT_EQ(Run([] { CMsgMap::ListMsgMap(); }), std::string(head) + row1 + row2);
    CStructMap::AddStruct("TMt");
    snprintf(head, sizeof head, "%-5s  %-20s%-10s\n", "\320\362\272\305", "\275\341\271\271\314\345\303\373",
             "\264\362\323\241\261\352\326\276");
    snprintf(row1, sizeof row1, "%-5d%-25s%-10s\n", 1, "TMt", "false");
    EXPECT_EQ(Run([] { CStructMap::ListStructMap(); }), std::string(head) + row1);
}

// ---- records as an MCU sends them ----

Bytes Tmt(u16 mcu, u8 main_type, u8 id, u8 dir = 0, u8 conf = 0) {
    // The MCU index is split over three bytes. Bits 12-15 go in the high nibble of byte 0 beside
    // the main type, bits 8-11 in the high nibble of byte 1, and the low byte in byte 2. For 19200
    // (0x4B00) with main type 1 that gives 0x41, 0xB0, 0x00, followed by id, direction and
    // conference.
    return {static_cast<u8>(((mcu >> 8) & 0xF0) | main_type), static_cast<u8>((mcu >> 4) & 0xF0),
            static_cast<u8>(mcu), id, dir, conf};
}

Bytes MtExt(const Bytes& tmt, const char* alias) {
    Bytes b(sizeof(TMtExt), 0);
    memcpy(b.data(), tmt.data(), 6);
    b[8] = 0x03;  // dial bit rate 768
    b[9] = 0x00;
    b[14] = 10, b[15] = 1, b[16] = 2, b[17] = 3;
    memcpy(b.data() + 18, alias, strlen(alias));
    b[34] = 1;
    return b;
}

// Concatenates records into one message body.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The table header the TMt printer writes to the log.
const char kTMtLog[] =
    "|-----------------------------------------------|\n"
    "| MainT |  SubT | McuId |  MtId | DriId |  Conf |\n"
    "|-----------------------------------------------|\n";

// Only main type, MCU index and id vary. Sub type, direction and conference are 0 in every record
// built here.
std::string MtRow(int main_type, int mcu, int id) {
    char row[96];
    snprintf(row, sizeof row, "| %5d | %5d | %5d | %5d | %5d | %5d |\n", main_type, 0, mcu, id, 0, 0);
    return row;
}

// The full expected text of one TMtExt built by MtExt.
std::string MtExtText(int main_type, int mcu, int id, const char* alias) {
    // The console lines, then the log lines.
    return "TMtExt:\n\n  ManuId:0\n  CallMode:0\n  DialBitRate:768\n  CallLeftTimes:0\n  IpAddr:10.1.2.3\n  Alias:" +
           std::string(alias) + "\n  ProtocolType:1\n" + kTMtLog + MtRow(main_type, mcu, id);
}

TEST_F(PelmoPrint, TerminalListThroughTheRecordPrinters) {
    // The first record is the MCU itself (main type 1, id 0), followed by two terminals of main
    // type 3.
    const Bytes mcu = Tmt(19200, 1, 0);
    const Bytes body = Join({mcu, MtExt(Tmt(19200, 3, 1), "alpha"), MtExt(Tmt(19200, 3, 2), "beta")});
    std::string console = Run([&] { CPrint::Print("TMcu(TMcu)+TMtExt[2]", body.data(), static_cast<int>(body.size())); });
    // Console first, then the log lines (they are kept apart by the capture).
    EXPECT_NE(console.find("TMcu:\n"), std::string::npos);
    EXPECT_NE(console.find("  DialBitRate:768\n  CallLeftTimes:0\n  IpAddr:10.1.2.3\n  Alias:alpha\n"), std::string::npos);
    EXPECT_NE(console.find("Alias:beta"), std::string::npos);
    EXPECT_NE(console.find(MtRow(1, 19200, 0)), std::string::npos);
    EXPECT_NE(console.find(MtRow(3, 19200, 2)), std::string::npos);

    // Ten bytes short: the second terminal does not fit and is skipped.
    console = Run([&] { CPrint::Print("TMcu(TMcu)+TMtExt[2]", body.data(), static_cast<int>(body.size()) - 10); });
    // 76 - 10 = 66 bytes hold 41 plus 25, so the second 35-byte terminal is skipped rather than
    // printed in part.
    EXPECT_NE(console.find("Alias:alpha"), std::string::npos);
    EXPECT_EQ(console.find("Alias:beta"), std::string::npos);
}

TEST_F(PelmoPrint, StructureModeWithOnlyTheStatusFlagged) {
    CPelmoPrint::InitStructMap();
    // addstruct registers TMtStatus, and pstruct flags it and turns structure mode on. Neither
    // command prints anything.
    EXPECT_EQ(Console("addstruct TMtStatus"), "");
    EXPECT_EQ(Console("pstruct TMtStatus"), "");
    EXPECT_TRUE(CStructMap::GetAssignStructFlag());
    Bytes status(sizeof(TMtStatus), 0);
    memcpy(status.data(), Tmt(19200, 3, 7).data(), 6);
    const Bytes body = Join({Tmt(19200, 1, 0), status});
    // The title is held and printed just before the TMtStatus output. The unflagged TMcu prints
    // neither its console lines nor its log table.
    const std::string out = Run([&] {
        CPrint::SetCurrentEvent("MCU_MCS_ALLMTSTATUS_NOTIF");
        CPrint::Print("\n[CMtMsgDeal] Message body of MCU_MCS_ALLMTSTATUS_NOTIF:\n");
        CPrint::Print("TMcu(TMcu)+TMtStatus[1]", body.data(), static_cast<int>(body.size()));
    });
    EXPECT_EQ(out.rfind("\n[CMtMsgDeal] Message body of MCU_MCS_ALLMTSTATUS_NOTIF:\nTMtStatus:\n", 0), 0u) << out;
    EXPECT_NE(out.find("Mcu19200Mt7 status:\n"), std::string::npos);
    EXPECT_EQ(out.find("TMcu:"), std::string::npos);
    EXPECT_EQ(out.find(kTMtLog), std::string::npos);

    // npstruct turns the mode off and clears the flag.
    EXPECT_EQ(Console("npstruct"), "");
    EXPECT_FALSE(CStructMap::GetAssignStructFlag());
    EXPECT_FALSE(CStructMap::GetStructFlag("TMtStatus"));
}

TEST_F(PelmoPrint, MessageModeRoundTripFromTheConsole) {
    CPelmoPrint::InitMsgMap();
    // pmsg without names prints a prompt and leaves the mode off.
    EXPECT_EQ(Console("pmsg"), "Please add the name of the event you will print behind pmsg.\n");
    EXPECT_FALSE(CMsgMap::GetAssignMsgFlag());
    // Known names are flagged, each unknown one prints its miss line, and the mode is on either
    // way.
    EXPECT_EQ(Console("pmsg mcu_mcs_mixparam_notif, no_such_msg"), "no_such_msg does not exist msg map!\n");
    EXPECT_TRUE(CMsgMap::GetAssignMsgFlag());
    const Bytes one = {1};
    auto body = [&](const char* event) {
        return Run([&] {
            CPrint::SetCurrentEvent(event);
            CPrint::Print("u8(MixMode)", one.data(), 1);
        });
    };
    EXPECT_EQ(body("MCU_MCS_MIXPARAM_NOTIF"), "MixMode:1 ");
    // Not flagged, so it stays silent in assign mode.
    EXPECT_EQ(body("MCU_MCS_MTLIST_NOTIF"), "");
    EXPECT_EQ(Console("npmsg"), "");
    EXPECT_FALSE(CMsgMap::GetAssignMsgFlag());
    EXPECT_FALSE(CMsgMap::GetMsgFlag("MCU_MCS_MIXPARAM_NOTIF"));
    // After npmsg every message prints again.
    EXPECT_EQ(body("MCU_MCS_MTLIST_NOTIF"), "MixMode:1 ");
    // Add and delete from the console; numbers are not names.
    EXPECT_EQ(Console("addmsg x_one x_two"), "");
    EXPECT_EQ(CMsgMap::Snapshot().count("X_TWO"), 1u);
    // Names are upper-cased on the way in, and delmsg ignores the numeric 5.
    EXPECT_EQ(Console("delmsg X_ONE 5"), "");
    EXPECT_EQ(CMsgMap::Snapshot().count("X_ONE"), 0u);
    // A number alone is no name, so addmsg prints its prompt.
    EXPECT_EQ(Console("addmsg 42"), "Please add the name of the event  behind addevent.\n");
}

// ---- single record printers ----

template <typename T>
std::string PrintRecord(PelmoPrint& t, const Bytes& bytes) {
    (void)t;
    // The record alone in its own allocation: any read past it is caught.
    std::vector<u8> exact(bytes);
    // Pads with zeros or cuts to exactly sizeof(T), so the short byte lists in the cases give only
    // the leading fields.
    exact.resize(sizeof(T));
    testsupport::ConsoleCapture console;
    logcapture::Take();
    // Resolves to the Print overload for the record's type.
    CPelmoPrint::Print(reinterpret_cast<const T*>(exact.data()));
    return console.text() + logcapture::TakeText();
}

TEST_F(PelmoPrint, RecordPrinterEdges) {
    // Media type 255 prints nothing, while 13 prints both fields.
    EXPECT_EQ(PrintRecord<TAudioTypeDesc>(*this, {255, 2}), "");
    EXPECT_EQ(PrintRecord<TAudioTypeDesc>(*this, {13, 2}), "TAudioTypeDesc:\n  MediaType:13\n  TrackNum:2\n");

    // A terminal of main type 3 with id 0 prints nothing, while main type 1 with id 0 prints in
    // full. The status record of type 3 and id 0 is silent too.
    EXPECT_EQ(PrintRecord<TMtExt>(*this, MtExt(Tmt(5, 3, 0), "x")), "");
    EXPECT_EQ(PrintRecord<TMtExt>(*this, MtExt(Tmt(5, 1, 0), "x")), MtExtText(1, 5, 0, "x"));
    Bytes status(sizeof(TMtStatus), 0);
    memcpy(status.data(), Tmt(5, 3, 0).data(), 6);
    EXPECT_EQ(PrintRecord<TMtStatus>(*this, status), "");

    Bytes conf(sizeof(TConfInfo), 0);
    // Byte 31 prints as the dual-stream scale: 5 comes out as 30, and 50 as itself.
    conf[31] = 5;
    EXPECT_NE(PrintRecord<TConfInfo>(*this, conf).find("DStreamScale:30\n"), std::string::npos);
    conf[31] = 50;
    EXPECT_NE(PrintRecord<TConfInfo>(*this, conf).find("DStreamScale:50\n"), std::string::npos);

    EXPECT_EQ(PrintRecord<TConfAutoRecAttrb>(*this, Bytes(28, 0)), "Conf Auto Rec Attrib:\n  m_byAutoRec:0\n");

    // Each FEC byte prints its name, and 3 is out of range, so it prints as WRONG VALUE with the
    // number.
    EXPECT_EQ(PrintRecord<TCapSupportEx>(*this, {3, 0, 2, 0, 0, 0, 0, 0}),
              "  FECType:\n\tVideo\t\t:WRONG VALUE<3>\n\tAudio\t\t:NONE\n\tDVideo\t\t:RAID6\n  TSecDSCap:\n"
              "\tMediaType\t:0\n\tBitRate\t\t:0\n\tResolution\t:0\n\tFrameRate\t:0\n\n");

    // Five members (ids 1, 2, 3, 9, 20), three of them joined.
    Bytes info(sizeof(TConfMtInfo), 0);
    // Bytes 0-1 hold the MCU index big-endian (0x4B00 = 19200) and byte 2 the conference. From
    // byte 3 a bitmap marks members, bit b of byte 3+k standing for id 8k+b+1. So 0x07 gives ids
    // 1-3, byte 4's 0x01 gives 9 and byte 5's 0x08 gives 20. The joined bitmap starts at byte 27,
    // and its 0x07 joins ids 1 to 3.
    info[0] = 0x4B, info[1] = 0x00, info[2] = 4;
    info[3] = 0x07, info[4] = 0x01, info[5] = 0x08;
    info[27] = 0x07;
    EXPECT_EQ(PrintRecord<TConfMtInfo>(*this, info),
              "TConfMtInfo:\n  McuIdx:19200\n  ConfIdx:4\n  AllMtNum:5\n  AllJoinedMtNum:3\n  AllUnjoinedMtNum:2\n"
              "  MaxMtIdInConf:20\n");
    Bytes unused(sizeof(TConfMtInfo), 0);
    // An MCU index of 0xFFFF makes the record print nothing.
    unused[0] = unused[1] = 0xFF;
    EXPECT_EQ(PrintRecord<TConfMtInfo>(*this, unused), "");
}

TEST_F(PelmoPrint, SecretsArePrintedMasked) {
    // Conference and GK charge passwords.
    Bytes conf(sizeof(TConfInfo), 0);
    // Offsets into TConfInfo: the password at 59, the name at 92, and the GK charge user and
    // password 30 and 46 bytes into the part starting at 1039.
    memcpy(conf.data() + 59, "Conf#Pwd1", 9);
    memcpy(conf.data() + 92, "weekly", 6);
    memcpy(conf.data() + 1039 + 30, "gkuser", 6);
    memcpy(conf.data() + 1039 + 46, "GkSecret", 8);
    std::string out = PrintRecord<TConfInfo>(*this, conf);
    EXPECT_EQ(out.find("Conf#Pwd1"), std::string::npos);
    EXPECT_EQ(out.find("GkSecret"), std::string::npos);
    // A set password is shown as six asterisks whatever its length.
    EXPECT_NE(out.find("m_achConfName:weekly\n  m_achConfE164:\n  m_achConfPwd:******\n"), std::string::npos) << out;
    EXPECT_NE(out.find("GKChargeUserName:gkuser,Pwd:******\n"), std::string::npos) << out;
    // Unset secrets stay empty.
    out = PrintRecord<TConfInfo>(*this, Bytes(sizeof(TConfInfo), 0));
    // An empty password prints empty, without a mask.
    EXPECT_NE(out.find("m_achConfPwd:\n"), std::string::npos);
    EXPECT_EQ(out.find("******"), std::string::npos);

    // A media key, with a length above what the record holds: no byte past it is read.
    Bytes key = {2, 0, 0, 0, 40};
    for (int i = 0; i < 17; ++i) key.push_back(static_cast<u8>('K'));
    out = PrintRecord<TMediaEncrypt>(*this, key);
    EXPECT_EQ(out, "TMediaEncrypt:\n  EncryptMode:2\n  KeyLen:40\n  EncKey:******\n");
    out = PrintRecord<TMediaEncrypt>(*this, Bytes(22, 0));
    EXPECT_EQ(out, "TMediaEncrypt:\n  EncryptMode:0\n  KeyLen:0\n  EncKey:\n");
}

TEST_F(PelmoPrint, SmallRecordsByTable) {
    struct Case {
        const char* name;
        Bytes bytes;
        // Each row carries its own PrintRecord instantiation, so one loop covers records of
        // different types.
        std::string (*print)(PelmoPrint&, const Bytes&);
        const char* want;
    };
    // Multi-byte fields read big-endian here: 0x1F90 is port 8080, 0x0060 a bit rate of 96 and
    // 0x07E8 the year. CConfId prints its 16 bytes as hex.
    const Case cases[] = {
        {"TVmpChnnlMember", {1, 2, 3}, &PrintRecord<TVmpChnnlMember>,
         "TVmpChnnlMember:\n  m_byChnIdx:1\n  m_byVmpMember:2\n  m_byMemberType:3\n"},
        {"TVideoStreamCap", {0x81, 0x00, 106, 3, 158}, &PrintRecord<TVideoStreamCap>,
         "TVideoStreamCap:\n  MediaType:106Res:3HP:1FPs:30BR:256\n"},
        {"TTransportAddr", {192, 168, 1, 20, 0x1F, 0x90}, &PrintRecord<TTransportAddr>,
         "TTransportAddr:\n  IpAddr:192.168.1.20\n  Port:8080\n"},
        {"TAudAACCap", {102, 4, 2, 0x00, 0x60, 1}, &PrintRecord<TAudAACCap>,
         "TAudAACCap:\n  AudioMediaType:102\n  SampleFreq:4\n  ChnlType:2\n  Bitrate:96\n  MaxFrameNum:1\n"},
        {"TZavTime", {0x07, 0xE8, 6, 17, 9, 5, 3}, &PrintRecord<TZavTime>, "2024-6-17 9:5:3\n"},
        {"CConfId", {0xAB, 1}, &PrintRecord<CConfId>, "ab010000000000000000000000000000\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.print(*this, c.bytes), c.want) << c.name;
}

}  // namespace
