// The adapter's look-up of the user a session logged in as, against the user list that the
// MCU sends over real TCP: a console's user record, a dispatching console's by its
// console-user part.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "control/adapter/mcsmanager.h"
#include "tests/support/handler_rows.h"

namespace {

using namespace testsupport;
namespace fx = testsupport::mcufix;

// A console user (273 bytes, name at 112) or a dispatching-console one (531), right 2, in
// group `group`.
Bytes User(const std::string& name, size_t size, uint8_t group) {
    Bytes b(size, 0);
    fx::PutText(b, 112, name);
    b[176] = 2;
    b[209] = group;
    return b;
}
Bytes Name(const std::string& name) {
    Bytes b(32, 0);
    fx::PutText(b, 0, name);
    return b;
}

class CurrentUser : public HandlerRowTest {};

TEST_F(CurrentUser, TheLoginUsersRecordComesFromTheUserList) {
    for (u32 app : {75u, 83u}) {
        SCOPED_TRACE(app);
        mcu_.Stop();
        TestMcu::Options o;
        o.app_id = static_cast<uint16_t>(app);
        ASSERT_TRUE(mcu_.StartOnFreeAddress(o));
        ReportLog::Get().Clear();
        CMcuSession& s = LogIn({}, 0, app);  // as "admin"
        const size_t size = app == 75 ? 273 : 531;
        CExUsrInfo got;
        memset(static_cast<void*>(&got), 0x5A, sizeof got);
        EXPECT_EQ(CMcsConfHandle::GetCurrentUsr(got, 0), 0);  // not listed yet
        EXPECT_EQ(got.m_byGrpId, 0x5A);                        // left as it was
        HandlerRowCase other{.name = "another user", .event = 22685, .body = User("alice", size, 1),
                             .reports = {{.event = 1437}}};
        HandlerRowCase admin{.name = "the login user", .event = 22685, .body = User("admin", size, 4),
                             .reports = {{.event = 1437}}};
        RunRows(s, {other, admin});
        ASSERT_EQ(CMcsConfHandle::GetCurrentUsr(got, 0), 1);
        EXPECT_STREQ(got.m_achName, "admin");
        EXPECT_EQ(got.m_byGrpId, 4);
        EXPECT_EQ(got.m_byRight, 2);
        EXPECT_EQ(CMcsConfHandle::GetCurrentUsr(got, 1), 0);   // a free slot
        EXPECT_EQ(CMcsConfHandle::GetCurrentUsr(got, -1), 0);  // no slot
        EXPECT_EQ(CMcsConfHandle::GetCurrentUsr(got, 64), 0);
        HandlerRowCase gone{.name = "the login user deleted", .event = 22689, .body = Name("admin"),
                            .reports = {{.event = 1440}}};
        RunRows(s, {gone});
        EXPECT_EQ(CMcsConfHandle::GetCurrentUsr(got, 0), 0);
        EXPECT_EQ(s.DisconnectMcuReq(), 0);
        ASSERT_TRUE(WaitUntil([&] { return s.GetInsId() == 0; }));
    }
}

}  // namespace
