// User and user-group rows over the real path, on ordinary and dispatching-console
// sessions.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "control/handlers/usermsg.h"
#include "tests/control/handlers/mcuoperate_rows.h"

namespace {

using namespace mcurows;

using testsupport::kLenError;

// Builds the 32-byte zero-padded name record used by the delete and acknowledge rows. The "name
// one byte short" row shows that a 31-byte body is refused with the length error.
Bytes Name(const std::string& name) {
    Bytes b(32, 0);
    fx::PutText(b, 0, name);
    return b;
}
// A console user (273 bytes, name at 112) or a dispatching-console one (531).
Bytes User(const std::string& name, size_t size) {
    // Both sizes put the name at the same offset. The rows below show each kind of session
    // refusing the other size with the length error, so the size alone decides which kind is
    // accepted. Every user built here has byte 176 set to 2.
    Bytes b(size, 0);
    fx::PutText(b, 112, name);
    b[176] = 2;
    return b;
}
// A 126-byte group record: the id in byte 0 and the name from byte 1. The "one byte long" row
// shows that 127 bytes are refused.
Bytes Group(uint8_t id, const std::string& name) {
    Bytes b(126, 0);
    b[0] = id;
    fx::PutText(b, 1, name);
    return b;
}

class UserRows : public McuRows {
protected:
    // App id 75 reads the ordinary user table and any other id reads the dispatching-console one.
    // The session's data lock is held while reading, so the check sees the table between handler
    // updates.
    static bool HasUser(CMcuSession& s, const char* name) {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        return s.GetMcuAppId() == 75 ? s.GetUserManage()->IsExist(name) : s.GetVcsUserManage()->IsExist(name);
    }
    static std::string GroupName(CMcuSession& s, uint8_t id) {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        // Both managers are read through their CUserGroupTable base, so one lookup serves either
        // kind of session.
        CUserGroupTable& t = s.GetMcuAppId() == 75 ? static_cast<CUserGroupTable&>(*s.GetUserManage())
                                                   : static_cast<CUserGroupTable&>(*s.GetVcsUserManage());
        // An absent group yields "", which lets the deletion row compare against an empty name.
        if (!t.GroupIsExist(id)) return "";
        return std::string(t.GetUserGroup(id).m_achName);
    }
};

TEST_F(UserRows, OrdinaryConsoleKeepsConsoleUsers) {
    CMcuSession& s = LogInType(0);
    const Bytes user = User("alice", 273);
    // Rows run in order on one session, so "changed" and "deleted" rely on the user that "added"
    // stored. The refused row comes first so its check proves nothing was stored before any add.
    RunRows(s, {
        Row("a dispatching-console user is refused", 22685, User("bob", 531), {{.event = kLenError}},
            [](CMcuSession& ss) { EXPECT_FALSE(HasUser(ss, "bob")); }),
        Row("added", 22685, user, {{.event = 1437, .staged = user, .own = 1u}},
            [](CMcuSession& ss) { EXPECT_TRUE(HasUser(ss, "alice")); }),
        Row("changed", 22699, user, {{.event = 1444, .length = 273u}}),
        Row("deleted", 22689, Name("alice"), {{.event = 1440, .staged = Name("alice")}},
            [](CMcuSession& ss) { EXPECT_FALSE(HasUser(ss, "alice")); }),
        Row("deleting one not held is still reported", 22689, Name("nobody"), {{.event = 1440}}),
        Row("add acknowledged", 22683, Name("alice"), {{.event = 1435, .length = 32u}}),
        Row("name one byte short", 22684, Bytes(31, 'a'), {{.event = kLenError}}),
    });
}

// Passing 83 logs in as a dispatching console, so HasUser reads the dispatching-console table
// here.
TEST_F(UserRows, DispatchingConsoleKeepsItsOwnUsers) {
    CMcuSession& s = LogInType(0, 83);
    RunRows(s, {
        Row("a console user is refused", 22685, User("carol", 273), {{.event = kLenError}},
            [](CMcuSession& ss) { EXPECT_FALSE(HasUser(ss, "carol")); }),
        Row("added", 22685, User("dave", 531), {{.event = 1437, .length = 531u}},
            [](CMcuSession& ss) { EXPECT_TRUE(HasUser(ss, "dave")); }),
    });
}

TEST_F(UserRows, GroupNotificationsAddReplaceAndDelete) {
    CMcuSession& s = LogInType(0);
    // The MCU's error is set on the case after Row builds it, and the expected report carries the
    // same code.
    HandlerRowCase del_nack = Row("deletion refused", 22891, {5}, {{.event = 1449, .staged = Bytes{5}, .error = 20401u}});
    del_nack.error = 20401;
    HandlerRowCase change_nack = Row("change refused", 22887, {5}, {{.event = 1452, .length = 1u, .error = 20402u}});
    change_nack.error = 20402;
    // Adding id 5 a second time overwrites its name, and adding id 6 leaves group 5 untouched, as
    // the third row's check shows.
    RunRows(s, {
        Row("group 5 added", 22884, Group(5, "first"), {{.event = 1447, .length = 126u}},
            [](CMcuSession& ss) { EXPECT_EQ(GroupName(ss, 5), "first"); }),
        Row("group 5 replaced", 22884, Group(5, "second"), {{.event = 1447}},
            [](CMcuSession& ss) { EXPECT_EQ(GroupName(ss, 5), "second"); }),
        Row("group 6 added", 22884, Group(6, "third"), {{.event = 1447}},
            [](CMcuSession& ss) {
                EXPECT_EQ(GroupName(ss, 5), "second");
                EXPECT_EQ(GroupName(ss, 6), "third");
            }),
        del_nack,
        change_nack,
        Row("group 5 deleted", 22892, {5}, {{.event = 1450}},
            [](CMcuSession& ss) { EXPECT_EQ(GroupName(ss, 5), ""); }),
        Row("group record one byte long", 22884, Bytes(127, 1), {{.event = kLenError}}),
    });
}

}  // namespace
