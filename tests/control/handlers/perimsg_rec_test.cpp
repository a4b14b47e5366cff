// Recording and playback handlers over the real path, against recorders held in the
// session's registry.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "control/handlers/perimsg.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using testsupport::Bytes;
using testsupport::HandlerRowCase;
using testsupport::McuConfId;
namespace fx = testsupport::mcufix;

constexpr uint16_t kListNotif = 22579;
constexpr uint16_t kListAck = 22577;
constexpr uint16_t kListNack = 22578;
constexpr uint16_t kListReq = 22576;
constexpr uint16_t kStartPlayAck = 22532;
constexpr uint16_t kStartPlayNack = 22533;
constexpr uint16_t kExcept = 22564;

// A server list starts with a null terminal and this alias, and a recorder page starts with the
// terminal that Ready registers the CRecPlayDvc under.
Bytes VrsTmt() { return fx::NullTmt(); }
Bytes RecorderTmt() { return fx::Tmt(fx::kLocalMcu, 2, 0, 7); }
Bytes Alias() { return fx::MtAlias(2, "vrs-files", 0x7F000001u); }

// Builds a 138-byte list entry: kind at 0 (1 for a group and 0 for a file in these tests), id at
// 1, name at 5, and a 32-bit field at 134. The tests use that last field as a group's file count
// and as a file's group.
Bytes Entry(u8 kind, u32 id, const std::string& name, u32 group) {
    Bytes e(138, 0);
    e[0] = kind;
    fx::Put32(e, 1, id);
    fx::PutText(e, 5, name);
    fx::Put32(e, 134, group);
    return e;
}
// The header is the terminal and alias padded to 145 bytes, with the declared count at 141. The
// count need not match the entries that follow.
Bytes VrsList(u32 count, const std::vector<Bytes>& entries) {
    Bytes b = VrsTmt();
    fx::Append(b, Alias());
    b.resize(145, 0);
    fx::Put32(b, 141, count);
    for (const Bytes& e : entries) fx::Append(b, e);
    return b;
}
// A classic page, narrow (129-byte names) or wide.
Bytes Page(u16 size, u16 first, u16 last, int names, bool wide, char fill = 'f') {
    // After the recorder terminal come the size, first index and last index as 16-bit values, then
    // sixteen name slots, then sixteen flag bytes set to 1 for each named slot. A narrow page is
    // therefore 6 + 16*129 + 16 = 2086 bytes, and a wide one is 4118.
    const size_t name = wide ? 256 : 129;
    Bytes b = RecorderTmt();
    Bytes page(6 + 16 * name + 16, 0);
    fx::Put16(page, 0, size);
    fx::Put16(page, 2, first);
    fx::Put16(page, 4, last);
    for (int i = 0; i < names; ++i) {
        memset(page.data() + 6 + i * name, fill, wide ? 10 : name);  // narrow names fill their slot
        page[6 + 16 * name + i] = 1;
    }
    fx::Append(b, page);
    return b;
}

class PeriRecRows : public testsupport::HandlerRowTest {
protected:
    // Logged in with a recorder and a recording server; the cases name conference 50.
    CMcuSession& Ready() {
        // No conference is logged in; id_ is set only so that the rows name conference 50.
        CMcuSession& s = LogIn();
        id_ = fx::ConfId(50);
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        auto* vrs = new CVrs();
        UDvcTag tag;
        // Bytes 133 and 134 of the alias are zeroed here and in VrsFiles alike, so the lookup key
        // equals the registered tag.
        memcpy(static_cast<void*>(&tag.m_tAlias), Alias().data(), sizeof tag.m_tAlias);
        memset(reinterpret_cast<u8*>(&tag.m_tAlias) + 133, 0, 2);
        vrs->SetDvcTag(tag);
        s.GetRecorderMgr()->SetRecDvc(vrs);
        auto* rec = new CRecPlayDvc();
        UDvcTag rtag;
        memcpy(static_cast<void*>(&rtag.m_tMt), RecorderTmt().data(), 6);
        rec->SetDvcTag(rtag);
        rec->SetAlias("rec7");
        s.GetRecorderMgr()->SetRecDvc(rec);
        return s;
    }
    IRecFileMgr* VrsFiles(CMcuSession& s) {
        TMtAlias a;
        memcpy(static_cast<void*>(&a), Alias().data(), sizeof a);
        memset(reinterpret_cast<u8*>(&a) + 133, 0, 2);
        IRecDvc* d = s.GetRecorderMgr()->GetRecDvc(a);
        return d != nullptr ? d->GetRecFileMgr() : nullptr;
    }
    IRecFileMgr* RecFiles(CMcuSession& s) {
        TMt t;
        memcpy(static_cast<void*>(&t), RecorderTmt().data(), 6);
        IRecDvc* d = s.GetRecorderMgr()->GetRecDvc(t);
        return d != nullptr ? d->GetRecFileMgr() : nullptr;
    }
};

// The list nack has no precondition of its own and relies on state 9 left by the list ack before
// it, so these rows must keep their order. The short exception expects error 20001 and stages the
// first two body bytes, zero-filled to seven.
TEST_F(PeriRecRows, PlayRepliesAndWaitStates) {
    CMcuSession& s = Ready();
    HandlerRowCase nack = Row("stale play nack still handled", kStartPlayNack, RecorderTmt(), {{.event = 1347, .length = 22u}});
    nack.serial = HandlerRowCase::Serial::kWrong;
    HandlerRowCase ack = Row("stale play ack ignored", kStartPlayAck, {}, {});
    ack.serial = HandlerRowCase::Serial::kWrong;
    HandlerRowCase list_ack = Row("list ack keeps the wait", kListAck, Bytes(6, 4), {{.event = 1358, .length = 6u}});
    list_ack.precondition = [](CMcuSession& ss) { ss.SetTimerState(9); };
    list_ack.wait_after = 9;
    HandlerRowCase list_nack = Row("list nack keeps the wait", kListNack, Bytes(6, 4), {{.event = 1359, .length = 6u}});
    list_nack.wait_after = 9;
    HandlerRowCase except = Row("short exception", kExcept, Bytes(8, 3), {{.event = 1357, .staged = Bytes{3, 3, 0, 0, 0, 0, 0}}});
    except.error = 20001;
    except.reports[0].error = 20001u;
    RunRows(s, {nack, ack, list_ack, list_nack, except});
    s.SetTimerState(0);
}

TEST_F(PeriRecRows, ServerListAsksForTheNextPageAfterAFullPageEndingWithAGroup) {
    CMcuSession& s = Ready();
    std::vector<Bytes> groups_then_group, ends_with_file;
    // Group 1 declares two files; the others none.
    for (u32 i = 0; i < 24; ++i) groups_then_group.push_back(Entry(1, i + 1, 'g' + std::to_string(i), i == 0 ? 2 : 0));
    ends_with_file = groups_then_group;
    groups_then_group.push_back(Entry(1, 25, "g24", 0));
    ends_with_file.push_back(Entry(0, 900, "file", 1));
    std::vector<Bytes> twenty_four(groups_then_group.begin(), groups_then_group.begin() + 24);

    // A list of 24 entries, or 25 ending with a file, asks for nothing more, while 25 ending with
    // a group posts a list request. Posts are cleared first, so only these rows count. Afterwards
    // there are 25 groups, and group 1 holds the single file from the second row.
    mcu_.ClearPosts();
    RunRow(s, Row("24 entries", kListNotif, VrsList(24, twenty_four), {{.event = 1360, .length = 157u}}));
    RunRow(s, Row("25 ending with a file", kListNotif, VrsList(25, ends_with_file), {{.event = 1360}}));
    EXPECT_EQ(mcu_.CountPosts(kListReq), 0u);
    RunRow(s, Row("25 ending with a group", kListNotif, VrsList(25, groups_then_group), {{.event = 1360}}));
    EXPECT_TRUE(mcu_.WaitForPost([](const testsupport::McuPost& p) { return p.HeaderEvent() == kListReq; }));
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    ASSERT_NE(VrsFiles(s), nullptr);
    EXPECT_EQ(VrsFiles(s)->GetGroupNum(), 25u);
    EXPECT_EQ(VrsFiles(s)->GetGroupFileNum(1), 1u);
}

TEST_F(PeriRecRows, ServerListCountBeyondTheBodyStopsAtItsEnd) {
    CMcuSession& s = Ready();
    // The declared count of 1000 exceeds the body. After the one whole entry, the 100 trailing
    // bytes are too short for another 138-byte entry, and only one group is expected.
    Bytes body = VrsList(1000, {Entry(1, 5, "only", 0)});
    body.insert(body.end(), 100, 1);  // a partial entry
    RunRow(s, Row("count 1000", kListNotif, body, {{.event = 1360}}));
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    EXPECT_EQ(VrsFiles(s)->GetGroupNum(), 1u);
}

TEST_F(PeriRecRows, ClassicPagesContinueOrRestart) {
    CMcuSession& s = Ready();
    // A page continues only from where the held list ends. After indexes 0 to 9, a page from 16
    // and a page whose last index is below its first are ignored. A page from 10 adds its 16
    // names, giving 26, although its last index says 60.
    s.m_dwCodePage = 1;
    RunRows(s, {
        Row("first ten", kListNotif, Page(40, 0, 9, 10, true), {{.event = 1360, .staged = std::nullopt, .length = 157u}}),
        Row("index 16 while ten are held", kListNotif, Page(40, 16, 31, 16, true), {{.event = 1360}}),
        Row("last below first", kListNotif, Page(40, 10, 5, 16, true), {{.event = 1360}}),
    });
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        EXPECT_EQ(RecFiles(s)->GetGroupFileNum(1), 10u);
    }
    RunRows(s, {Row("over-long page", kListNotif, Page(40, 10, 60, 16, true), {{.event = 1360}})});
    {
        std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
        EXPECT_EQ(RecFiles(s)->GetGroupFileNum(1), 26u);
    }
    s.m_dwCodePage = 2;
    // A page from index 0 restarts the list. Narrow names fill their whole slot and come back 129
    // characters long, and each name's flag byte shows as m_dwPublic 1.
    RunRows(s, {Row("restart, narrow names", kListNotif, Page(40, 0, 1, 2, false, 'n'), {{.event = 1360}})});
    std::lock_guard<std::recursive_mutex> data(s.m_tDataLock);
    std::vector<tagRecFile> files;
    RecFiles(s)->GetGroupFile(1, files);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].m_strFileName, std::string(129, 'n'));
    EXPECT_EQ(files[1].m_dwPublic, 1u);
    // Sets the code page back to 1 for the session.
    s.m_dwCodePage = 1;
}

}  // namespace
