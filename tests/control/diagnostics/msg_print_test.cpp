// The message-body printer over test registries and record printers: descriptor,
// body, length and modes -> the exact console text.
#include "control/diagnostics/msg_print.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control/diagnostics/diag_gbk_texts.h"
#include "control/diagnostics/pelmo_print.h"
#include "tests/support/test_support.h"

namespace {

// Registries of the test, standing in for the diagnostics' own.
struct TestRegistry {
    // The assign flags and name-to-flag maps that the ops below read and write. They are reset by
    // each SetUp.
    bool bAssignMsg = false;
    bool bAssignStruct = false;
    std::map<std::string, bool> mapMsg;
    std::map<std::string, bool> mapStruct;
};
TestRegistry g_reg;

// Mirrors the registries' miss behaviour: an absent name prints the "does not exist" line and
// counts as not flagged.
bool Lookup(const std::map<std::string, bool>& map, const std::string& name, const char* pszWhat) {
    auto it = map.find(name);
    if (it == map.end()) {
        CPrint::FormatPrintf("%s does not exist %s map!\n", name.c_str(), pszWhat);
        return false;
    }
    return it->second;
}

// Each record prints as "{name first-byte}".
template <int N>
void PrintRow(const u8* pbyRecord) {
    // The name comes from row N of the printer's own row table, so the output shows which record
    // type the descriptor resolved to.
    CPrint::FormatPrintf("{%s %d}", CPrintStruct::GetRows()[N].pszName, pbyRecord[0]);
}

// Builds one operations table. The fold expression points PrintRecord slot N at PrintRow<N> for
// each index, and every flag and add callback goes through g_reg.
template <int... N>
TPrintDiagOps MakeOps(std::integer_sequence<int, N...>) {
    TPrintDiagOps ops{};
    ops.GetAssignMsgFlag = [] { return g_reg.bAssignMsg; };
    ops.GetMsgFlag = [](const std::string& s) { return Lookup(g_reg.mapMsg, s, "msg"); };
    ops.GetAssignStructFlag = [] { return g_reg.bAssignStruct; };
    ops.GetStructFlag = [](const std::string& s) { return Lookup(g_reg.mapStruct, s, "struct"); };
    ops.AddMsg = [](const std::string& s) { g_reg.mapMsg[s] = false; };
    ops.AddStruct = [](const std::string& s) { g_reg.mapStruct[s] = false; };
    ((ops.PrintRecord[N] = &PrintRow<N>), ...);
    return ops;
}

// One static table for the whole suite. The printer keeps only a pointer to it, so it must outlive
// every test.
const TPrintDiagOps kTestOps = MakeOps(std::make_integer_sequence<int, emPrintStructCount>{});

class MsgPrint : public ::testing::Test {
protected:
    // Each test gets fresh registries and the test table. TearDown clears the pointer so no later
    // suite reaches g_reg.
    void SetUp() override {
        g_reg = TestRegistry{};
        CPrint::SetDiagOps(&kTestOps);
    }
    void TearDown() override { CPrint::SetDiagOps(nullptr); }

    // A negative length means the whole vector; a smaller nLen lets a case cut the body short.
    std::string Body(const char* pszDesc, const std::vector<u8>& body, int nLen = -1) {
        console_.clear();
        CPrint::Print(pszDesc, body.data(), nLen < 0 ? static_cast<int>(body.size()) : nLen);
        return console_.text();
    }

    testsupport::ConsoleCapture console_;
};

std::vector<u8> Bytes(std::initializer_list<int> values) {
    std::vector<u8> out;
    for (int v : values) out.push_back(static_cast<u8>(v));
    return out;
}

// A TMcu then two TMtExt entries, each record marked by its first byte.
std::vector<u8> McuAndTwoExts() {
    // TMcu is 6 bytes and each TMtExt is 35, so the records start at bytes 0, 6 and 41.
    std::vector<u8> body(6 + 35 + 35, 0);
    body[0] = 17;
    body[6] = 33;
    body[41] = 34;
    return body;
}

}  // namespace

TEST_F(MsgPrint, DescriptorsOverBodies) {
    std::vector<u8> alias(16, 0);
    memcpy(alias.data(), "room-12", 7);
    std::vector<u8> percent = Bytes({'%', 'd', '%', 'n'});
    // Read little-endian on this host: 0x02 0x01 gives 258, 0xFE 0xFF gives -2, four 0xFF bytes
    // give -1 as u32, and 0x05 0 0 0 gives 5.
    std::vector<u8> values = Bytes({0xFF, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0, 0, 0});
    std::vector<u8> longText(300, 'a');
    struct Case {
        const char* pszDesc;
        std::vector<u8> body;
        int nLen;
        std::string strExpected;
    };
    // With nLen 66, 6 + 35 = 41 bytes fit but a second 35-byte record would need 76, so it is
    // skipped. A "not" label prints nothing but still consumes the value: one byte for u8, six for
    // TMt. A "\n" token prints a newline and empty tokens are skipped. u8[] reads one byte and
    // text is cut at 255 characters. An unknown type prints only its label and consumes nothing.
    // Bytes or labels holding % are printed as they are.
    const Case cases[] = {
        {"u8(MixMode)", Bytes({1}), -1, "MixMode:1 "},
        {"TMcu(TMcu)+TMtExt[2]", McuAndTwoExts(), -1, "TMcu:{TMcu 17}{TMtExt 33}{TMtExt 34}"},
        {"TMcu(TMcu)+TMtExt[2]", McuAndTwoExts(), 66, "TMcu:{TMcu 17}{TMtExt 33}"},
        {"u8[16](Alias)+u8", alias, -1, "Alias:room-12 "},
        // A u16 array neither prints nor consumes: the u8 reads the first byte.
        {"u16[4](Ids)+u8", Bytes({7, 8}), -1, "Ids:7 "},
        {"u8(not)+u8", Bytes({1, 2}), -1, "2 "},
        {"TMt(not)+u8", Bytes({1, 1, 1, 1, 1, 1, 9}), -1, "9 "},
        // Host order as the bytes stand; u32 prints signed.
        {"s8+u16+s16+u32+s32", values, -1, "-1 258 -2 -1 5 "},
        // A value that does not fit is neither printed nor consumed.
        {"u32+u8", Bytes({1, 2}), -1, "1 "},
        // A byte array longer than the rest is consumed: nothing after it is read.
        {"u8[10]+u8", Bytes({1, 2, 3}), -1, ""},
        {"TZavTime(SetNextStartTime)+u8", Bytes({5}), -1, "SetNextStartTime:5 "},
        {"u16(McuId)+u8(MtNum)+\n+u8(EqpId)", Bytes({0x02, 0x01, 3, 4}), -1, "McuId:258 MtNum:3 \nEqpId:4 "},
        {"++u8(A(B)+u8[](E)", Bytes({1, 2}), -1, "A(B:1 E:2 "},
        {"u8[300]", longText, -1, std::string(255, 'a') + " "},
        {"u8[4](x%s)", percent, -1, "x%s:%d%n "},
        {"Unknown(label)+u8", Bytes({6}), -1, "label:6 "},
        {"TMt", Bytes({1, 2, 3}), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszDesc);
        EXPECT_EQ(c.strExpected, Body(c.pszDesc, c.body, c.nLen));
    }
}

TEST_F(MsgPrint, TitlesAreTextNotFormats) {
    // A string title goes out verbatim and an empty one prints nothing, so only the first text
    // remains.
    CPrint::Print(std::string("\n[T] 100% of %s %n\n"));
    CPrint::Print(std::string());
    EXPECT_EQ("\n[T] 100% of %s %n\n", console_.text());
}

TEST_F(MsgPrint, NullDescriptorOrBodyPrintsNothingAndKeepsTheEvent) {
    g_reg.bAssignMsg = true;
    g_reg.mapMsg["MCU_MCS_MIXPARAM_NOTIF"] = true;
    // Set in lower case, the event still matches the upper-case key.
    CPrint::SetCurrentEvent("mcu_mcs_mixparam_notif");
    std::vector<u8> body = Bytes({1});
    // A null descriptor or body returns before the event is used up, so the third call still
    // prints the body.
    EXPECT_EQ("", Body(nullptr, body));
    console_.clear();
    CPrint::Print("u8", nullptr, 1);
    EXPECT_EQ("", console_.text());
    EXPECT_EQ("1 ", Body("u8", body));
}

TEST_F(MsgPrint, MessageAssignMode) {
    std::vector<u8> body = Bytes({1});
    // The GBK text printed when assign mode is on but no current event is set. It is compared
    // after conversion to UTF-8.
    const std::string strNoEvent = "未设置当前消息，当前消息为空！";
    g_reg.bAssignMsg = true;
    EXPECT_EQ(strNoEvent, testsupport::FromGbk(Body("u8(MixMode)", body)));

    g_reg.mapMsg["MCU_MCS_MIXPARAM_NOTIF"] = true;
    g_reg.mapMsg["MCU_MCS_POLLSTATE_NOTIF"] = false;
    CPrint::SetCurrentEvent("MCU_MCS_MIXPARAM_NOTIF");
    console_.clear();
    // The title prints only because the current event is flagged.
    CPrint::Print(std::string("title\n"));
    EXPECT_EQ("title\n", console_.text());
    EXPECT_EQ("MixMode:1 ", Body("u8(MixMode)", body));
    // The event is used up by one body.
    EXPECT_EQ(strNoEvent, testsupport::FromGbk(Body("u8(MixMode)", body)));

    CPrint::SetCurrentEvent("MCU_MCS_POLLSTATE_NOTIF");
    console_.clear();
    // With the event's flag false, both the title and the body stay silent.
    CPrint::Print(std::string("title\n"));
    EXPECT_EQ("", console_.text());
    EXPECT_EQ("", Body("u8", body));

    CPrint::SetCurrentEvent("Mcu_Unregistered");
    // The miss line shows the name was upper-cased before the lookup.
    EXPECT_EQ("MCU_UNREGISTERED does not exist msg map!\n", Body("u8", body));
}

TEST_F(MsgPrint, StructureAssignModeHoldsTheTitleBackUntilAFlaggedStructure) {
    // AddStruct goes through the ops' AddStruct, so both names land in g_reg unflagged.
    CPrint::AddStruct("TMcu");
    CPrint::AddStruct("TMtStatus");
    ASSERT_EQ(2u, g_reg.mapStruct.size());
    g_reg.mapStruct["TMtStatus"] = true;
    g_reg.bAssignStruct = true;

    // TMcu is 6 bytes and each TMtStatus is 65, so the status records start at bytes 6 and 71.
    std::vector<u8> body(6 + 2 * 65, 0);
    body[0] = 17;
    body[6] = 51;
    body[71] = 52;
    // In structure mode the title is held until a flagged structure prints. The unflagged TMcu is
    // consumed silently, and the title comes out just ahead of the first TMtStatus.
    CPrint::Print(std::string("\n[T] Message body of MCU_MCS_ALLMTSTATUS_NOTIF:\n"));
    EXPECT_EQ("", console_.text());
    EXPECT_EQ("\n[T] Message body of MCU_MCS_ALLMTSTATUS_NOTIF:\n{TMtStatus 51}{TMtStatus 52}",
              Body("TMcu(TMcu)+TMtStatus[2]", body));

    // Base-type tokens are looked up too; the registry answers for them.
    EXPECT_EQ("u8 does not exist struct map!\nu8 does not exist struct map!\n7 ", Body("u8(X)", Bytes({7})));
}

TEST(MsgPrintUnfilled, LabelsOnlyAndRecordsConsumed) {
    // The library fills the operations when it loads; this is the printer without them.
    CPrint::SetDiagOps(nullptr);
    testsupport::ConsoleCapture console;
    CPrint::AddMsg("MCU_MCS_MIXPARAM_NOTIF");
    CPrint::AddStruct("TMt");
    CPrint::SetCurrentEvent("MCU_MCS_MIXPARAM_NOTIF");
    std::vector<u8> body = Bytes({1, 1, 1, 1, 1, 1, 9});
    CPrint::Print("TMcu(TMcu)+u8(Next)", body.data(), static_cast<int>(body.size()));
    EXPECT_EQ("TMcu:Next:9 ", console.text());
    // Restores the real operations for the suites that run after this one.
    CPelmoPrint::InstallPrintOps();
}

TEST(MsgPrintFormat, IndentedFormDropsSpacesAndIndentsLines) {
    testsupport::ConsoleCapture console;
    // The indented form removes every space from the formatted text, including spaces from
    // arguments, and prefixes each line with the given count of spaces.
    CPrint::FormatPrintf(2, "a %s\nb c\n", "x%d y");
    EXPECT_EQ("  ax%dy\n  bc\n", console.text());
    console.clear();
    // An argument holding % is copied, not expanded a second time.
    CPrint::FormatPrintf("n=%d %s\n", 5, "%s");
    EXPECT_EQ("n=5 %s\n", console.text());
    console.clear();
    std::string strLong(2000, 'z');
    CPrint::FormatPrintf("%s", strLong.c_str());
    // Output is cut to 1023 characters.
    EXPECT_EQ(std::string(1023, 'z'), console.text());
}

TEST(MsgPrintGbk, LiteralsConvertToTheirText) {
    EXPECT_EQ("未设置当前消息，当前消息为空！", testsupport::FromGbk(pelmo_gbk::kGbkNoCurrentEvent));
}

// Checks that each Print call's text comes out whole while two threads print at once.
TEST_F(MsgPrint, TwoThreadsPrintWholeBodies) {
    const std::string strUnitA = "A:1 A:1 A:1 A:1 ";
    const std::string strUnitB = "B:2 B:2 B:2 B:2 ";
    constexpr int kRounds = 300;
    auto run = [](const char* pszDesc, u8 byValue) {
        std::vector<u8> body(4, byValue);
        for (int i = 0; i < kRounds; ++i) CPrint::Print(pszDesc, body.data(), 4);
    };
    console_.clear();
    std::thread a(run, "u8(A)+u8(A)+u8(A)+u8(A)", 1);
    std::thread b(run, "u8(B)+u8(B)+u8(B)+u8(B)", 2);
    a.join();
    b.join();
    const std::string text = console_.text();
    int nA = 0, nB = 0;
    size_t pos = 0;
    // Both units are 16 characters, so stepping by one unit's size walks both kinds. Anything else
    // means one body's text was split by the other's.
    while (pos < text.size()) {
        if (text.compare(pos, strUnitA.size(), strUnitA) == 0) {
            ++nA;
        } else if (text.compare(pos, strUnitB.size(), strUnitB) == 0) {
            ++nB;
        } else {
            FAIL() << "mixed output at " << pos << ": " << text.substr(pos, 40);
        }
        pos += strUnitA.size();
    }
    EXPECT_EQ(kRounds, nA);
    EXPECT_EQ(kRounds, nB);
}
