// Address-book handlers of a logged-in session: single-record notifications with the
// pending add and its chained add-to-group request, the list loaders in both forms.
#include <gtest/gtest.h>

#include <string>

#include "control/handlers/addrmsg.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;
using Case = HandlerRowCase;

// Drives address-book messages from the fake MCU into a logged-in session through the row runner,
// then checks the reports raised, the session's stored book and any posts sent back. EntryWire and
// GroupWire build the fixed-size records, and FieldLengthList with EntryRecord builds the
// self-describing list form. The pending-add tests set m_tPendingAddrEntry and
// m_dwPendingAddrGroupIdx under m_tDataLock before the matching notification arrives, because the
// chained add-to-group request is built from them. An index of 0xFFFFFFFF means no add is pending.
constexpr uint16_t kAddEntryNack = 22851, kAddEntryNotif = 22852, kModifyEntryNotif = 22860, kDelEntryNotif = 22856;
constexpr uint16_t kAddGroupNotif = 22864, kAddToGroupReq = 22873, kAddToGroupAck = 22874;
constexpr uint16_t kEntryList = 22844, kEntryListEx = 22839, kGroupList = 22848, kGroupListEx = 22840;

struct Entry {
    uint32_t index = 0;
    std::string name, h323, e164, h320;
    uint32_t ip = 0;
    uint8_t protocol = 1;
    uint16_t bitrate = 0;
};

// The 143-byte wire entry (names cut to 32), with the full-name tail when asked.
Bytes EntryWire(const Entry& e, bool tail = false) {
    // Layout: index at 0, name in 4..36, H.323 alias in 37..69, IP at 70, E.164 in 74..90,
    // protocol at 91, H.320 id in 92..140 and bitrate at 141. Each text field is one byte longer
    // than its cut, and the buffer starts zeroed, so every text keeps a terminating NUL.
    Bytes b(143, 0);
    mf::Put32(b, 0, e.index);
    mf::PutText(b, 4, e.name.substr(0, 32));
    mf::PutText(b, 37, e.h323.substr(0, 32));
    mf::Put32(b, 70, e.ip);
    mf::PutText(b, 74, e.e164.substr(0, 16));
    b[91] = e.protocol;
    mf::PutText(b, 92, e.h320.substr(0, 48));
    mf::Put16(b, 141, e.bitrate);
    if (tail) {
        // The tail holds the name and then the H.323 alias, each as a 2-byte length that counts
        // the NUL, followed by the text and the NUL. A 40-character name gives length 41 and adds
        // 43 bytes.
        for (const std::string* text : {&e.name, &e.h323}) {
            Bytes t(2, 0);
            mf::Put16(t, 0, static_cast<uint16_t>(text->size() + 1));
            t.insert(t.end(), text->begin(), text->end());
            t.push_back(0);
            mf::Append(b, t);
        }
    }
    return b;
}

Bytes GroupWire(uint32_t index, uint32_t count, const std::string& name) {
    // The 809-byte group record holds the index, the count, and 192 member slots in 8..775 (8 +
    // 4*192 = 776), filled with 1000+i whatever the count. It ends with a 33-byte name field in
    // 776..808.
    Bytes b(809, 0);
    mf::Put32(b, 0, index);
    mf::Put32(b, 4, count);
    for (uint32_t i = 0; i < 192; ++i) mf::Put32(b, 8 + 4 * i, 1000 + i);
    mf::PutText(b, 776, name.substr(0, 32));
    return b;
}

Bytes Be32(uint32_t v) {
    Bytes b(4, 0);
    mf::Put32(b, 0, v);
    return b;
}

// Returns a copy of the session's book and expects GetAddrBook to return 0.
CMcuAddrBook Book(CMcuSession& s) {
    CMcuAddrBook b;
    EXPECT_EQ(s.GetAddrBook(&b), 0);
    return b;
}

class AddrRows : public HandlerRowTest {};

TEST_F(AddrRows, APendingAddJoinsItsGroupOnlyWhenTheAddedEntryMatches) {
    CMcuSession& s = LogIn();
    // The pending entry has index 0. `added` differs from it only by index and still matches, so
    // the match does not depend on the index. `other` also has a different name and does not
    // match.
    const Entry mine{.index = 0, .name = "room", .h323 = "room-h323", .e164 = "5551"};
    // This runs as the second row's precondition. It unpacks the 143-byte wire form into the
    // pending slot and makes group 5 the target.
    auto set_pending = [&](CMcuSession& ss) {
        std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
        ss.m_tPendingAddrEntry = TMcuAddrEntryV1();
        CMcuSession::UnPackTMcuAddrEntryV1(ss.m_tPendingAddrEntry, EntryWire(mine).data(), 143);
        ss.m_dwPendingAddrGroupIdx = 5;
    };
    Entry other = mine;
    other.index = 41;
    other.name = "hall";
    Entry added = mine;
    added.index = 42;
    // Group 5 must exist first. The non-matching entry is stored but leaves the pending index at
    // 5. The matching one resets it to 0xFFFFFFFF, and its row expects the timer state to stay at
    // 108 afterwards.
    RunRows(s, {
        {.name = "group 5", .event = kAddGroupNotif, .body = GroupWire(5, 2, "five"),
         .reports = {{.event = 1474, .length = 825u}}},
        {.name = "another console's entry: stored, no join", .event = kAddEntryNotif, .body = EntryWire(other),
         .precondition = set_pending, .reports = {{.event = 1473, .length = 175u, .own = 0u}},
         .check = [](CMcuSession& ss) { EXPECT_EQ(ss.m_dwPendingAddrGroupIdx, 5u); }},
        {.name = "the pending entry: joins group 5", .event = kAddEntryNotif, .body = EntryWire(added),
         .reports = {{.event = 1473, .length = 175u}}, .wait_after = 108,
         .check = [](CMcuSession& ss) { EXPECT_EQ(ss.m_dwPendingAddrGroupIdx, 0xFFFFFFFFu); }},
    });
    // The request is posted asynchronously, so wait for it. A count of exactly one shows that the
    // non-matching entry started no join.
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kAddToGroupReq; }));
    EXPECT_EQ(mcu_.CountPosts(kAddToGroupReq), 1u);
    for (const McuPost& p : mcu_.Posts()) {
        if (p.HeaderEvent() != kAddToGroupReq) continue;
        Bytes body = p.Body();
        ASSERT_GE(body.size(), 809u);
        // The body starts with the group index 5, a member count of 1 and the new entry's index
        // 42, each as 4 bytes.
        EXPECT_EQ(Bytes(body.begin(), body.begin() + 12), (Bytes{0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 42}));
    }
    // Both notified entries are in the book, joined or not.
    EXPECT_EQ(Book(s).GetEntryNum(), 2);
    // The ack raises report 1469 with own 0 and leaves no wait.
    RunRow(s, {.name = "its acknowledgement", .event = kAddToGroupAck, .reports = {{.event = 1469, .own = 0u}},
               .wait_after = 0});
}

// The MCU may answer and announce the entry before the request's post returns: the
// pending pair is in place by then.
TEST_F(AddrRows, AnAddAnsweredAtOnceStillJoinsItsGroup) {
    CMcuSession& s = LogIn();
    RunRow(s, {.name = "group 5", .event = kAddGroupNotif, .body = GroupWire(5, 0, "five"),
               .reports = {{.event = 1474}}});
    const Entry e{.index = 77, .name = "fast", .h323 = "fast-h323"};
    // The fixture answers the add request (event 22849) with 22850 and then sends the entry
    // notification with no serial. The notification can therefore arrive while AddrAddEntryReq is
    // still in progress.
    mcu_.SetFixture(22849, {{.event = 22850}, {.event = kAddEntryNotif, .body = EntryWire(e),
                                               .serial = McuReply::Serial::kNone}});
    TMcuAddrEntryV1 entry;
    // The struct is zeroed first so that fields the unpack leaves untouched hold no garbage.
    memset(static_cast<void*>(&entry), 0, sizeof entry);
    ASSERT_TRUE(CMcuSession::UnPackTMcuAddrEntryV1(entry, EntryWire(e).data(), 143));
    // A new entry goes out with index 0. The MCU's notification carries 77 and must still match.
    entry.m_dwEntryIdx.Set(0);
    ASSERT_EQ(s.AddrAddEntryReq(entry, 5), 0);
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kAddToGroupReq; }));
    ASSERT_TRUE(ReportLog::Get().Wait(1473));
    // The whole report sequence must match in order, with the entry's 1473 last, after the group-5
    // report.
    EXPECT_EQ(ReportLog::Get().Events(), (std::vector<uint32_t>{1153, 1474, 1459, 1455, 1473}));
}

TEST_F(AddrRows, ARefusedAddDropsThePendingEntry) {
    CMcuSession& s = LogIn();
    // A nack carrying error 20301 raises 1456 with that error and an empty body, ends the wait and
    // drops the pending group index to 0xFFFFFFFF.
    RunRow(s, {.name = "nack", .event = kAddEntryNack, .error = 20301,
               .precondition = [](CMcuSession& ss) {
                   std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
                   ss.m_dwPendingAddrGroupIdx = 3;
               },
               .reports = {{.event = 1456, .length = 0u, .own = 0u, .error = 20301u}},
               .wait_after = 0,
               .check = [](CMcuSession& ss) { EXPECT_EQ(ss.m_dwPendingAddrGroupIdx, 0xFFFFFFFFu); }});
}

TEST_F(AddrRows, GroupsKeepAtMost192MembersAndDeletionsReportTheIndex) {
    CMcuSession& s = LogIn();
    // A count of 200 is clamped to the 192 slots. Slot 191 keeps 1000+191 = 1191 from GroupWire.
    // Each deletion stages its 4-byte index as the report body and removes the record from the
    // book.
    RunRows(s, {
        {.name = "count 200", .event = kAddGroupNotif, .body = GroupWire(9, 200, "big"),
         .reports = {{.event = 1474, .length = 825u}},
         .check = [](CMcuSession& ss) {
             TMcuAddrGroupV1 g = Book(ss).GetGroupByIndex(9);
             EXPECT_EQ(g.m_dwEntryNum.Get(), 192u);
             EXPECT_EQ(g.m_adwEntryIdx[191].Get(), 1191u);
         }},
        {.name = "entry", .event = kAddEntryNotif, .body = EntryWire({.index = 7, .name = "seven"}),
         .reports = {{.event = 1473}}},
        {.name = "delete entry", .event = kDelEntryNotif, .body = Be32(7),
         .reports = {{.event = 1459, .staged = Be32(7), .length = 4u}},
         .check = [](CMcuSession& ss) { EXPECT_EQ(Book(ss).GetEntryNum(), 0); }},
        {.name = "delete group", .event = 22868, .body = Be32(9), .reports = {{.event = 1466, .staged = Be32(9)}},
         .check = [](CMcuSession& ss) { EXPECT_EQ(Book(ss).GetGroupNum(), 0); }},
    });
}

TEST_F(AddrRows, AFortyCharacterNameIsKeptWholeWithItsTailAndCutInTheFixedList) {
    CMcuSession& s = LogIn();
    // With the tail, the single notification keeps all 40 characters. The fixed list has no tail,
    // so only the 32 characters in the wire record survive.
    const std::string name(40, 'n');
    RunRows(s, {
        {.name = "single entry with tail", .event = kAddEntryNotif,
         .body = EntryWire({.index = 1, .name = name, .h323 = "x"}, true), .reports = {{.event = 1473}},
         .check = [&](CMcuSession& ss) { EXPECT_EQ(std::string(Book(ss).GetEntryByIndex(1).m_achEntryName), name); }},
        {.name = "fixed list", .event = kEntryList, .packets = 1, .body = EntryWire({.index = 2, .name = name}),
         .reports = {{.event = 1473, .length = 0u}},
         .check = [&](CMcuSession& ss) {
             CMcuAddrBook b = Book(ss);
             EXPECT_EQ(b.GetEntryNum(), 1);  // packet 0 replaced the table
             EXPECT_EQ(std::string(b.GetEntryByIndex(2).m_achEntryName), name.substr(0, 32));
         }},
    });
}

TEST_F(AddrRows, AListInTwoPacketsReportsOnceAfterTheLast) {
    CMcuSession& s = LogIn();
    Bytes two = EntryWire({.index = 1, .name = "a"});
    mf::Append(two, EntryWire({.index = 2, .name = "b"}));
    // Packet 0 of 2 carries two 143-byte records and raises no report. Packet 1 adds a third
    // record instead of replacing the table and raises the single 1473. 150 bytes is not a
    // multiple of 143, so 1490 is raised and the book stays at 3. An 810-byte group list gives
    // 1490 and still 1474, because it is the last packet.
    RunRows(s, {
        {.name = "first packet", .event = kEntryList, .packets = 2, .index = 0, .body = two, .reports = {}},
        {.name = "second packet", .event = kEntryList, .packets = 2, .index = 1, .body = EntryWire({.index = 3}),
         .reports = {{.event = 1473}}, .check = [](CMcuSession& ss) { EXPECT_EQ(Book(ss).GetEntryNum(), 3); }},
        {.name = "not whole records", .event = kEntryList, .packets = 1, .body = Bytes(150, 0),
         .reports = {{.event = 1490}}, .check = [](CMcuSession& ss) { EXPECT_EQ(Book(ss).GetEntryNum(), 3); }},
        {.name = "group list not whole records, last packet", .event = kGroupList, .packets = 1, .body = Bytes(810, 0),
         .reports = {{.event = 1490}, {.event = 1474}}},
    });
}

// Field-length lists: F lengths, then records; texts end in NUL, fields past the known
// ones are skipped by their lengths.
Bytes FieldLengthList(const std::vector<uint16_t>& lengths, const std::vector<Bytes>& records) {
    // Layout: a field count in one byte (truncated by the cast), each length as two bytes high
    // byte first, then the records back to back.
    Bytes b = {static_cast<uint8_t>(lengths.size())};
    for (uint16_t l : lengths) {
        b.push_back(static_cast<uint8_t>(l >> 8));
        b.push_back(static_cast<uint8_t>(l));
    }
    for (const Bytes& r : records) mf::Append(b, r);
    return b;
}
// Builds a 171-byte record matching the lengths {4,60,33,4,17,1,49,2,1}. The alias, E.164 and
// H.320 fields are filled with no terminator, and the bitrate bytes 0x03,0x00 read as 0x0300.
Bytes EntryRecord(uint32_t index, const std::string& name, size_t name_len, uint8_t extra) {
    Bytes r = Be32(index);
    Bytes n(name_len, 0);
    mf::PutText(n, 0, name.substr(0, name_len));
    mf::Append(r, n);
    mf::Append(r, Bytes(33, 'h'));           // H.323 alias filling its field
    mf::Append(r, Be32(0x7F000001));
    mf::Append(r, Bytes(17, '5'));           // E.164 without a terminator
    r.push_back(1);
    mf::Append(r, Bytes(49, 'z'));           // H.320 id filling its field
    r.push_back(0x03);
    r.push_back(0x00);
    r.push_back(extra);                      // a ninth field of one byte
    return r;
}

TEST_F(AddrRows, FieldLengthListsTerminateTextsAndSkipUnknownFields) {
    CMcuSession& s = LogIn();
    // The checks show the 60-byte name cut to 48 characters, the 33-character alias kept whole,
    // E.164 cut to 16 and H.320 cut to 48. The ninth field is skipped by its length, so record 2
    // still parses aligned.
    const std::vector<uint16_t> nine = {4, 60, 33, 4, 17, 1, 49, 2, 1};
    const std::string long_name(60, 'L');
    RunRows(s, {
        {.name = "no fields", .event = kEntryListEx, .packets = 1, .body = {0}, .reports = {{.event = 1473}},
         .check = [](CMcuSession& ss) { EXPECT_EQ(Book(ss).GetEntryNum(), 0); }},
        {.name = "nine fields", .event = kEntryListEx, .packets = 1,
         .body = FieldLengthList(nine, {EntryRecord(1, long_name, 60, 0xEE), EntryRecord(2, "two", 60, 0xEE)}),
         .reports = {{.event = 1473}},
         .check = [&](CMcuSession& ss) {
             CMcuAddrBook b = Book(ss);
             ASSERT_EQ(b.GetEntryNum(), 2);
             TMcuAddrEntryV1 first = b.GetEntryByIndex(1);
             EXPECT_EQ(std::string(first.m_achEntryName), long_name.substr(0, 48));
             EXPECT_EQ(std::string(first.m_achH323ID), std::string(33, 'h'));
             EXPECT_EQ(std::string(first.m_achE164), std::string(16, '5'));
             EXPECT_EQ(std::string(first.m_achH320ID), std::string(48, 'z'));
             EXPECT_EQ(first.m_wBitrate.Get(), 0x0300);
             TMcuAddrEntryV1 second = b.GetEntryByIndex(2);
             EXPECT_EQ(std::string(second.m_achEntryName), "two");
             EXPECT_EQ(second.m_byProtocol, 1);
         }},
        {.name = "groups, four fields", .event = kGroupListEx, .packets = 1,
         .body = FieldLengthList({4, 4, 8, 5}, {[] {
                                      // Group 3 lists two members, 11 and 12, in its 8-byte field.
                                      // The 5-byte name has no NUL, yet it is stored as the
                                      // terminated text "group".
                                      Bytes r = Be32(3);
                                      mf::Append(r, Be32(2));
                                      mf::Append(r, Be32(11));
                                      mf::Append(r, Be32(12));
                                      mf::Append(r, Bytes{'g', 'r', 'o', 'u', 'p'});
                                      return r;
                                  }()}),
         .reports = {{.event = 1474}},
         .check = [](CMcuSession& ss) {
             TMcuAddrGroupV1 g = Book(ss).GetGroupByIndex(3);
             EXPECT_EQ(g.m_dwEntryNum.Get(), 2u);
             EXPECT_EQ(g.m_adwEntryIdx[1].Get(), 12u);
             EXPECT_EQ(std::string(g.m_achGroupName), "group");
         }},
    });
}

}  // namespace
