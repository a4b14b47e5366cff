// Message filters: the records compared, the manager's map and the print-user lines.
#include "control/session/msg_filter.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "control/model/mcu_records.h"
#include "control/model/nms_print.h"
#include "control/session/session_gbk_texts.h"
#include "tests/support/test_support.h"

namespace {

// The print users' lines without the time and user the print registry puts before each
// and the line end it adds after each.
std::string Lines(const std::string& gbk) {
    // Matches one decorated print line, "[ hh:mm:ss ] [drop] text\n\n" or the same with
    // "[filter]", and keeps only group 2, the text with its own line end. So "[ 10:00:01 ]
    // [filter] X\n\n" becomes "X\n". The two tags are the names SetUp registers, and a line under
    // any other tag passes through unchanged. The pattern is static, so it is compiled once.
    static const std::regex kDecoration(R"(\[ \d\d:\d\d:\d\d \] \[(drop|filter)\] ([^\n]*\n)\n)");
    // The capture is converted from GBK first, so both the pattern and the expected lines can be
    // written as ordinary text.
    return std::regex_replace(testsupport::FromGbk(gbk), kDecoration, "$2");
}

// A call-failure record: conference id, failure code (host order), terminal.
struct CallFailure {
    // Failure leaves this all zero, so no case gives its two records different conference ids.
    u8 abyConfId[16] = {};
    u32 dwCode = 0;
    TMt tMt;
};
// Pins the record to one of two sizes. A change in TMt's size or in the struct's padding then
// stops the build instead of silently shifting the fields the filter reads.
static_assert(sizeof(CallFailure) == 26 || sizeof(CallFailure) == 28);

// Builds one record from a failure code, then the terminal's main type, MCU index, id and
// conference index, in that order. The conference id stays zero.
CallFailure Failure(u32 code, u8 mainType, u16 mcuIdx, u8 id, u8 confIdx) {
    CallFailure t;
    t.dwCode = code;
    t.tMt.SetMainType(mainType);
    t.tMt.SetMcuIdx(mcuIdx);
    t.tMt.SetMtId(id);
    t.tMt.SetConfIdx(confIdx);
    return t;
}

// Each test starts with two print users registered under the tags "drop" and "filter" and their
// logs opened. The filters' lines then reach the console that console_ captures and that Lines
// strips.
class MsgFilter : public ::testing::Test {
protected:
    void SetUp() override {
        // Each user is registered before its log is opened. The tag given here is what Lines must
        // find between the brackets.
        CNmsPrint::RegUser(pelmo_gbk::kGbkUserForceDrop, "drop");
        CNmsPrint::OpenLog(pelmo_gbk::kGbkUserForceDrop);
        CNmsPrint::RegUser("UIMsgFilter", "filter");
        CNmsPrint::OpenLog("UIMsgFilter");
    }
    testsupport::ConsoleCapture console_;
};

}  // namespace

// Only the equipment id decides. One status is all zero bytes and the other all 0xFF, yet equal
// ids (12) give 1, and ids 12 and 13 give 0.
TEST_F(MsgFilter, PeripheralStatusByEquipmentId) {
    Filter_MCS_DISP_MCUPERIEQPSTATUS_NOTIF filter;
    auto a = std::make_unique<TPeriEqpStatus>();
    auto b = std::make_unique<TPeriEqpStatus>();
    memset(static_cast<void*>(a.get()), 0, sizeof *a);
    memset(static_cast<void*>(b.get()), 0xFF, sizeof *b);
    a->m_tEqp.SetEqpId(12);
    b->m_tEqp.SetEqpId(12);
    EXPECT_EQ(1, filter.Filter(a.get(), b.get()));
    b->m_tEqp.SetEqpId(13);
    EXPECT_EQ(0, filter.Filter(a.get(), b.get()));
    // A null record on either side answers 0, checked here for both filter types.
    EXPECT_EQ(0, filter.Filter(a.get(), nullptr));
    EXPECT_EQ(0, Filter_MCS_DISP_CALLMTFAILURE_NOTIF().Filter(nullptr, b.get()));
}

// Each case gives two records, the answer and the exact lines printed. Every line names the second
// record's terminal, e.g. "mtidx = 19200, mtid= 5" in the second case. The second case answers 0
// with the plain line only, the third answers 1 with the "过滤2" line, and the fourth prints the
// plain line and then the "过滤1" line.
TEST_F(MsgFilter, CallFailureCases) {
    struct Case {
        const char* pszName;
        CallFailure a, b;
        int nAnswer;
        std::string strLines;
    };
    const Case cases[] = {
        {"same terminal, codes 5 and 7", Failure(5, 3, 19200, 4, 2), Failure(7, 3, 19200, 4, 2), 1,
         "终端强拆 过滤1 mtidx = 19200, mtid= 4 \n"},
        {"different terminals, both forced", Failure(21729, 3, 19200, 4, 2), Failure(21729, 3, 19200, 5, 2), 0,
         "终端强拆 mtidx = 19200, mtid= 5 \n"},
        {"different terminals, second code 5", Failure(21729, 3, 19200, 4, 2), Failure(5, 3, 19200, 5, 2), 1,
         "终端强拆 过滤2 mtidx = 19200, mtid= 5 \n"},
        {"same MCU", Failure(21729, 1, 7, 1, 1), Failure(21729, 1, 7, 2, 2), 1,
         "终端强拆 mtidx = 7, mtid= 2 \n终端强拆 过滤1 mtidx = 7, mtid= 2 \n"},
        {"different main types", Failure(5, 1, 7, 4, 2), Failure(6, 3, 7, 4, 2), 1,
         "终端强拆 过滤2 mtidx = 7, mtid= 4 \n"},
    };
    // One filter serves every case, so each expected answer must hold after the calls made by the
    // cases before it.
    Filter_MCS_DISP_CALLMTFAILURE_NOTIF filter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // These are copies, since the cases are const and Filter takes plain pointers.
        CallFailure a = c.a, b = c.b;
        console_.clear();
        EXPECT_EQ(c.nAnswer, filter.Filter(&a, &b));
        EXPECT_EQ(c.strLines, Lines(console_.text()));
    }
}

// The manager publishes itself through GetInstance only while it lives: null before the block, its
// own address inside, and null again once it is destroyed at the closing brace.
TEST_F(MsgFilter, ManagerMap) {
    EXPECT_EQ(nullptr, CMsgFilterManage::GetInstance());
    {
        CMsgFilterManage manage;
        EXPECT_EQ(&manage, CMsgFilterManage::GetInstance());
        CallFailure a = Failure(5, 3, 19200, 4, 2), b = Failure(7, 3, 19200, 9, 2);
        console_.clear();
        // For event 1300 these records answer 1 and nothing at all is printed, decorated or not.
        EXPECT_EQ(1, manage.FilterMsg(1300, &a, &b));
        EXPECT_EQ("", console_.text());

        u8 x[4] = {0, 0, 0, 1}, y[4] = {9, 9, 9, 2};
        // Event 1429 answers 0 both before and after the AddFilter call below, which returns 0.
        EXPECT_EQ(0, manage.FilterMsg(1429, x, y));
        auto* other = new Filter_MCS_DISP_CALLMTFAILURE_NOTIF;
        EXPECT_EQ(0, manage.AddFilter(1429, other, 0));
        delete other;  // not taken
        EXPECT_EQ(0, manage.FilterMsg(1429, x, y));

        // After the removal, event 1295 answers 1. Adding a null filter for it returns 1, and
        // filtering it then prints the no-filter line and still answers 1.
        manage.RemoveFilter(1295);
        EXPECT_EQ(1, manage.FilterMsg(1295, &a, &b));
        EXPECT_EQ(1, manage.AddFilter(1295, nullptr, 1));
        console_.clear();
        EXPECT_EQ(1, manage.FilterMsg(1295, &a, &b));
        EXPECT_EQ("没有找到合适的过滤器\n", Lines(console_.text()));
        // The test does not delete this accepted filter; it is left to the manager, which goes
        // away at the end of the block. Removing the never-added event 4444 must pass without
        // effect.
        EXPECT_EQ(1, manage.AddFilter(1295, new Filter_MCS_DISP_MCUPERIEQPSTATUS_NOTIF, 1));
        manage.RemoveFilter(4444);
    }
    EXPECT_EQ(nullptr, CMsgFilterManage::GetInstance());
}

// Checks each GBK constant against its text. The three format strings keep their two %d fields,
// which the call-failure filter fills with the MCU index and terminal id seen in the lines above.
TEST(MsgFilterGbk, LiteralsConvertToTheirText) {
    EXPECT_EQ("强拆", testsupport::FromGbk(pelmo_gbk::kGbkUserForceDrop));
    EXPECT_EQ("没有找到合适的过滤器\n", testsupport::FromGbk(pelmo_gbk::kGbkNoFilter));
    EXPECT_EQ("终端强拆 mtidx = %d, mtid= %d \n", testsupport::FromGbk(pelmo_gbk::kGbkForceDrop));
    EXPECT_EQ("终端强拆 过滤1 mtidx = %d, mtid= %d \n", testsupport::FromGbk(pelmo_gbk::kGbkForceDropFilter1));
    EXPECT_EQ("终端强拆 过滤2 mtidx = %d, mtid= %d \n", testsupport::FromGbk(pelmo_gbk::kGbkForceDropFilter2));
}
