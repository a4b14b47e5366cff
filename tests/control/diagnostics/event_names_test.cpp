// Event, wait-state and MCU type names.
#include "control/diagnostics/event_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One id and the exact text GetEventContent must return for it.
struct NameCase {
    u16 wId;
    const char* pszName;
};

}  // namespace

TEST(EventNames, GetEventContentByRange) {
    // The ids sit at the edges of each named range and just outside it. The ranges are MCU 22002
    // to 22999, timer and tester 11001 to 11204, console 1153 to 1561 and HUX 259 to 262. 22005
    // and 11004 are gaps inside a range. The MCU range answers a miss with its own text, spelled
    // differently from the other tables' text.
    const NameCase cases[] = {
        {22001, "Unkonwn event"},  {23000, "Unkonwn event"}, {22005, "Unkonwn event"},
        {22002, "MCS_MCU_CONNECT_REQ"}, {22003, "MCU_MCS_CONNECT_ACK"}, {22004, "MCU_MCS_CONNECT_NACK"},
        {22010, "MCS_MCU_GETMCUSTATUS_CMD"}, {22057, "MCS_MCU_ENTERCONFPWD_ACK"},
        {22999, "MCS_MCU_CHANGEHDUPOLLPARAM_CMD"},
        {11001, "EV_SET_TIMER"}, {11204, "MCU_TESTER_END_ACK"}, {11004, "Unknown event"},
        {12000, "Unknown event"},
        {1152, "Unknown event"}, {1153, "MCS_DISP_CONNECT_ACK"}, {1154, "MCS_DISP_CONNECT_NACK"},
        {1561, "MCS_DISP_GETDEBUGMODE_NACK"}, {1562, "Unknown event"},
        {262, "HUX_DISCONNECT"}, {259, "HUX_OVERFLOW"}, {263, "Unknown event"}, {0, "Unknown event"},
        {65535, "Unknown event"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.wId);
        // The dispatcher picks the table by the id's range, so each expectation also checks which
        // table answered.
        EXPECT_STREQ(c.pszName, GetEventContent(c.wId));
    }
    // The tables answer on their own for ids outside their range.
    EXPECT_STREQ("Unkonwn event", GetMcuEventContent(1153));
    EXPECT_STREQ("Unknown event", GetPelmoEventContent(22002));
    EXPECT_STREQ("Unknown event", GetUiEventContent(22002));
}

TEST(EventNames, TableSizes) {
    // The entry counts of the four tables.
    EXPECT_EQ(645u, pelmo_names::McuEventNameCount());
    EXPECT_EQ(30u, pelmo_names::PelmoEventNameCount());
    EXPECT_EQ(409u, pelmo_names::UiEventNameCount());
    EXPECT_EQ(160u, pelmo_names::TimerWaitNameCount());
    // 1561 - 1153 + 1 = 409, the console table's count, so every id in that range has a name.
    for (int id = 1153; id <= 1561; ++id) {
        EXPECT_STRNE("Unknown event", GetUiEventContent(static_cast<u16>(id))) << id;
    }
}

TEST(EventNames, TimerHintsAndTheirPrintableText) {
    auto hint = [](int n) { return GetTimerHuxHint(static_cast<enumTimerWaitState>(n)); };
    EXPECT_STREQ("emTimerWaitConnectMcu", hint(1));
    EXPECT_STREQ("emTimerWaitStartTW", hint(93));
    // Inside 1..160 a state without a name gives an empty string. Outside that range, including 0,
    // 161 and -1, the hint is a null pointer.
    EXPECT_STREQ("", hint(92));
    EXPECT_STREQ("", hint(160));
    EXPECT_STREQ("emTimerWaitVcsChgSpeakerModetReq", hint(152));
    EXPECT_EQ(nullptr, hint(0));
    EXPECT_EQ(nullptr, hint(161));
    EXPECT_EQ(nullptr, hint(-1));

    // TimerHintText maps the null hint to "(null)", so the %s in the listing line below never
    // receives a null pointer, as the snprintf with 200 shows.
    EXPECT_STREQ("emTimerWaitStartTW", TimerHintText(93));
    EXPECT_STREQ("", TimerHintText(92));
    EXPECT_STREQ("(null)", TimerHintText(0));
    EXPECT_STREQ("(null)", TimerHintText(161));
    char achLine[128];
    snprintf(achLine, sizeof achLine, "[PELMO]m_emTimerState(%d:%s) is not TIMER_WAIT_NORMAL!\n", 200, TimerHintText(200));
    EXPECT_STREQ("[PELMO]m_emTimerState(200:(null)) is not TIMER_WAIT_NORMAL!\n", achLine);
}

TEST(EventNames, McuTypeNames) {
    // Only 1 to 9 and 101 have names; 0, 10 and 255 fall back to "Unknown".
    EXPECT_STREQ("MCU-1", GetMcuTypeName(1));
    EXPECT_STREQ("MCU-9", GetMcuTypeName(9));
    EXPECT_STREQ("MCU-101", GetMcuTypeName(101));
    EXPECT_STREQ("Unknown", GetMcuTypeName(0));
    EXPECT_STREQ("Unknown", GetMcuTypeName(10));
    EXPECT_STREQ("Unknown", GetMcuTypeName(255));
}
