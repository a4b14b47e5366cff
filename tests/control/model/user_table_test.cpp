// User tables, the group table and the managers: name matching on 31 characters, the
// replace and overwrite rules, rooms, null records and the dumps without passwords.
#include "control/model/user_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/model/conf_record.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/test_support.h"

namespace {

// A 32-character name fills the buffer with no terminator, which the 31-character matching test
// relies on. The full name takes at most the first 20 characters of the name.
CExUsrInfo User(const std::string& name, u8 group = 0, const char* pwd = "pw-secret") {
    CExUsrInfo u;
    memcpy(u.m_achName, name.data(), std::min<size_t>(name.size(), 32));
    SetFixedText(u.m_achPassword, pwd);
    SetFixedText(u.m_achFullName, ("full " + name.substr(0, 20)).c_str());
    u.m_byGrpId = group;
    return u;
}

CVCSUsrInfo VcsUser(const std::string& name, u8 group) {
    CVCSUsrInfo u;
    ZeroRecord(u);
    u.m_tUsrInfo = User(name, group);
    u.m_wTask.Set(7);
    return u;
}

TUsrGrpInfo Group(u8 id, const char* name = "grp") {
    TUsrGrpInfo g;
    ZeroRecord(g);
    g.m_byGrpId = id;
    SetFixedText(g.m_achName, name);
    return g;
}

// Reads at most 32 bytes, since a name may fill its buffer without a terminator.
std::string Name(const CExUsrInfo& u) { return std::string(u.m_achName, strnlen(u.m_achName, 32)); }

}  // namespace

// A second "alice" replaces the first in place: she stays at index 0 with group 2. Empty names
// never match each other, so both are stored and the count reaches 4.
TEST(UserTable, SameNameReplacesEmptyNamesRepeat) {
    CUserTable t;
    EXPECT_TRUE(t.IsEmpty());
    t.SetUser(User("alice", 1));
    t.SetUser(User("bob"));
    t.SetUser(User("alice", 2));
    t.SetUser(User(""));
    t.SetUser(User(""));
    ASSERT_EQ(4, t.GetUserNum());
    EXPECT_EQ("alice", Name(t[0]));
    EXPECT_EQ(2, t[0].m_byGrpId);
    EXPECT_EQ("bob", Name(t[1]));
    // Indexes past the end or below zero return the shared null record g_tNull.
    EXPECT_EQ(&g_tNull.m_cUsrInfo, &t.GetUserAt(4));
    EXPECT_EQ(&g_tNull.m_cUsrInfo, &t[-1]);

    CExUsrInfo out;
    EXPECT_TRUE(t.GetUser("bob", &out));
    EXPECT_EQ("bob", Name(out));
    // A null name or a null output pointer gives false.
    EXPECT_FALSE(t.GetUser(nullptr, &out));
    EXPECT_FALSE(t.GetUser("bob", nullptr));
    EXPECT_FALSE(t.IsExist(nullptr));
    EXPECT_TRUE(t.DelUser("alice"));
    EXPECT_FALSE(t.DelUser("alice"));
    // Deleting shifts later users down, so "bob" moves from index 1 to 0.
    EXPECT_EQ("bob", Name(t[0]));
    EXPECT_EQ(3, t.GetUserNum());
}

TEST(UserTable, NamesMatchOn31Characters) {
    CUserTable t;
    const std::string full(32, 'z');
    t.SetUser(User(full));
    // SetUser keeps only 31 characters, so the full 32-character name finds nothing while its
    // 31-character prefix does.
    EXPECT_EQ(std::string(31, 'z'), Name(t[0]));
    EXPECT_FALSE(t.IsExist(full.c_str()));
    EXPECT_TRUE(t.IsExist(full.substr(0, 31).c_str()));

    // A stored record whose name fills all 32 bytes (copied in whole) is compared on its
    // first 31 characters and stays untouched by look-ups.
    CUserTable u;
    CVcsUserTable v;
    const CUserTable& cu = u;
    u.SetUser(User("x"));
    const_cast<CExUsrInfo&>(cu[0]).m_achName[0] = 'x';
    // The name is overwritten through the const reference so that it fills all 32 bytes.
    memset(const_cast<CExUsrInfo&>(cu[0]).m_achName, 'q', 32);
    EXPECT_TRUE(cu.IsExist(std::string(31, 'q').c_str()));
    // The look-up leaves byte 31 of the stored name unchanged.
    EXPECT_EQ('q', cu[0].m_achName[31]);
    v.SetUser(VcsUser(full, 1));
    EXPECT_TRUE(v.IsExist(std::string(31, 'z').c_str()));
    EXPECT_EQ(7, v[0].m_wTask.Get());
}

TEST(UserTable, GetAllUserRooms) {
    CUserTable t;
    for (const char* n : {"a", "b", "c", "d"}) t.SetUser(User(n));
    std::vector<CExUsrInfo> out(5, User("junk"));
    int n = 3;
    // With room for 3 of 4 users, the call returns false and leaves both n and the buffer
    // untouched.
    EXPECT_FALSE(t.GetAllUser(out.data(), n));
    EXPECT_EQ(3, n);
    EXPECT_EQ("junk", Name(out[0]));
    n = 5;
    EXPECT_TRUE(t.GetAllUser(out.data(), n));
    EXPECT_EQ(4, n);
    EXPECT_EQ("d", Name(out[3]));
    // Slots past the last user are cleared.
    EXPECT_EQ(0, out[4].m_byRight);  // cleared
    EXPECT_EQ("", Name(out[4]));
    EXPECT_FALSE(t.GetAllUser(nullptr, n));

    CUserTable copy(t);
    CUserTable& same = copy;
    copy = same;
    EXPECT_EQ(4, copy.GetUserNum());
    // Assigning an empty table leaves no users.
    copy = CUserTable();
    EXPECT_EQ(0, copy.GetUserNum());
}

TEST(UserGroupTable, OverwriteModifyRoomsAndNulls) {
    CUserGroupTable t;
    EXPECT_TRUE(t.AddUserGroup(Group(5, "five")));
    EXPECT_TRUE(t.AddUserGroup(Group(6)));
    // An existing id is overwritten, yet AddUserGroup reports false.
    EXPECT_FALSE(t.AddUserGroup(Group(5, "again")));
    EXPECT_STREQ("again", t.GetUserGroup(5).m_achName);
    EXPECT_FALSE(t.ModifyUserGroup(Group(9)));
    EXPECT_FALSE(t.GroupIsExist(9));
    EXPECT_TRUE(t.ModifyUserGroup(Group(6, "six")));
    EXPECT_TRUE(t.AddUserGroup(Group(7)));
    TUsrGrpInfo out[3];
    int n = 2;
    // With room for 2 of 3 groups, the call returns false and n is kept, but the first two groups
    // are still written, unlike GetAllUser on users.
    EXPECT_FALSE(t.GetAllUserGroup(out, n));
    EXPECT_EQ(2, n);
    EXPECT_STREQ("six", out[1].m_achName);
    n = 3;
    EXPECT_TRUE(t.GetAllUserGroup(out, n));
    EXPECT_EQ(3, n);
    EXPECT_EQ(&g_tNull.m_tUsrGrpInfo, &t.GetUserGroup(9));
    EXPECT_EQ(0, t[-1].m_byGrpId);
    EXPECT_EQ(0, t[3].m_byGrpId);
    // An index of 0xFFFFFFFF also yields the null group.
    EXPECT_EQ(0, t.GetUserGroupAt(0xFFFFFFFF).m_byGrpId);
    EXPECT_TRUE(t.DelUserGroup(5));
    EXPECT_FALSE(t.DelUserGroup(5));
    EXPECT_EQ(6, t[0].m_byGrpId);

    testsupport::ConsoleCapture console;
    CUserGroupTable().GrpPrintInfo();
    const std::string frame = "\n==================================================\n";
    EXPECT_EQ(frame + "The size of the group table is 0\n" + frame, console.text());
}

TEST(UserManage, GroupUsersPerClass) {
    CUserManage m;
    CVcsUserManage v;
    m.AddUserGroup(Group(5));
    v.AddUserGroup(Group(5));
    int n = 10;
    CExUsrInfo out[10];
    // A group with no users gives true and n = 0.
    EXPECT_TRUE(m.GetGroupAllUser(5, out, n));  // no users
    EXPECT_EQ(0, n);
    for (const auto& [name, group] : std::vector<std::pair<const char*, u8>>{{"a", 5}, {"b", 5}, {"d", 6}, {"c", 5}}) {
        m.SetUser(User(name, group));
        v.SetUser(VcsUser(name, group));
    }
    n = 10;
    EXPECT_TRUE(m.GetGroupAllUser(5, out, n));
    ASSERT_EQ(3, n);
    // Members come out in stored order, so "c", stored after "d", is third.
    EXPECT_EQ("c", Name(out[2]));
    n = 2;
    // With too little room the call returns false and keeps n, but fills the first n slots.
    EXPECT_FALSE(m.GetGroupAllUser(5, out, n));
    EXPECT_EQ(2, n);
    EXPECT_EQ("b", Name(out[1]));

    n = 9;
    // When the group has no record, CUserManage returns false and sets n to 0, while
    // CVcsUserManage returns false and leaves n untouched.
    EXPECT_FALSE(m.GetGroupAllUser(6, out, n));  // no group record 6
    EXPECT_EQ(0, n);
    CVCSUsrInfo vout[10];
    n = 9;
    EXPECT_FALSE(v.GetGroupAllUser(6, vout, n));
    EXPECT_EQ(9, n);
    n = 10;
    EXPECT_TRUE(v.GetGroupAllUser(5, vout, n));
    EXPECT_EQ(3, n);

    CUserManage copy;
    copy.SetUser(User("old"));
    // Assignment replaces the target's users, so "old" is gone, and replaces its groups too.
    copy = m;
    EXPECT_EQ(4, copy.GetUserNum());
    EXPECT_EQ("a", Name(copy.GetUserAt(0)));
    EXPECT_EQ(1, copy.GetUserGroupNum());
    CUserManage& same = copy;
    copy = same;
    EXPECT_EQ(4, copy.GetUserNum());
    CVcsUserManage vcopy(v);
    EXPECT_EQ(4, vcopy.GetUserNum());
    // Init adds v's four users to the four already copied, giving 8.
    vcopy.Init(v);  // appends
    EXPECT_EQ(8, vcopy.GetUserNum());
}

TEST(UserManage, DumpsShowNoPassword) {
    CUserManage m;
    m.AddUserGroup(Group(5, "five"));
    // Group 0 appears in the log as FREE, without its details.
    m.AddUserGroup(Group(0));
    m.SetUser(User("ann", 5, "topsecret"));
    logcapture::Take();
    testsupport::ConsoleCapture console;
    m.Print();
    m.PrintInfo();
    const std::string text = console.text();
    const std::string log = logcapture::TakeText();
    EXPECT_EQ(std::string::npos, text.find("topsecret"));
    EXPECT_EQ(std::string::npos, log.find("topsecret"));
    // The user lines show the password as ******. The framing lines hold non-ASCII bytes that must
    // match exactly.
    EXPECT_EQ(
        "\n===== \277\252\312\274\264\362\323\241\323\303\273\247\271\334\300\355\320\305\317\242=============\n"
        "The size of the group info is 2\nThe size of the user info is 1\n"
        "The Group ID is 5\nPrint the user of this Group\n"
        "\t\tname=ann, pwd=******, fullname=full ann, right=2, des=, GroupId = 5\n"
        "The Group ID is 0\nPrint the user of this Group\n"
        "\n=======\323\303\273\247\271\334\300\355\320\305\317\242\264\362\323\241\275\341\312\370=============\n"
        "\n===========================================\n"
        "\323\303\273\247\265\304\312\375\304\277 1\n"
        "name=ann, pwd=******, fullname=full ann, right=2, des=, GroupId = 5\n"
        "\n===========================================\n",
        text);
    // Only group 5 is logged with its name, limits and three IP ranges.
    EXPECT_EQ(
        "\tGroup ID: 5\n\tName: five\n\tDesc: \n\tMax User: 0\n\tIP Ranges: Allowed\n"
        "\t\tNo.0: Enabled: 0 IP: 0x0 -- 0x0\n\t\tNo.1: Enabled: 0 IP: 0x0 -- 0x0\n\t\tNo.2: Enabled: 0 IP: 0x0 -- 0x0\n"
        "\tGroup ID: FREE\n",
        log);
}
