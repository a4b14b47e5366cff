// Recorded-file lists, recorder/player and recording-server devices, and the registry's
// merge, look-ups, removal and copies.
#include "control/model/recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Builds an id with an MCU index, id, conference index and main type. Tests pass TYPE_MCUPERI to
// make a recorder's equipment id.
TMt Mt(u16 mcu, u8 id, u8 conf = 0, u8 main = TYPE_MT) {
    TMt t;
    t.SetMainType(main);
    t.SetMcuIdx(mcu);
    t.SetMtId(id);
    t.SetConfIdx(conf);
    return t;
}

// Builds a zeroed channel status with the given type, state and source, and its name set through
// SetFixedText.
TRecChnnlStatus Unit(u8 type, u8 state, TMt src, const char* name = "") {
    TRecChnnlStatus u;
    ZeroRecord(u);
    u.m_byType = type;
    u.m_byState = state;
    u.m_tSrc = src;
    SetFixedText(u.m_achRecordName, name);
    return u;
}

// Creates a heap recorder tagged by a local peripheral id, with groups numbered 1 to n. It is
// never deleted here and is passed to SetRecDvc.
CRecPlayDvc* Recorder(u8 eqp, int online, int groups = 0) {
    auto* d = new CRecPlayDvc;
    UDvcTag tag;
    tag.m_tMt = Mt(LOCAL_MCUIDX, eqp, 0, TYPE_MCUPERI);
    d->SetDvcTag(tag);
    d->SetOnline(online);
    for (int i = 0; i < groups; ++i) d->GetRecFileMgr()->AddGroup()->m_dwGrpId = static_cast<u32>(i + 1);
    return d;
}

// Creates a heap recording server tagged by alias type, address and text, always online.
CVrs* Vrs(u8 type, u32 ip, const char* text = "", u8 id = 0) {
    auto* d = new CVrs;
    UDvcTag tag;
    tag.m_tAlias.m_AliasType = type;
    tag.m_tAlias.m_dwIpAddr.Set(ip);
    SetFixedText(tag.m_tAlias.m_achAlias, text);
    d->SetDvcTag(tag);
    d->SetVrsId(id);
    d->SetOnline(1);
    return d;
}

}  // namespace

TEST(RecFileMgr, DeclaredCountsAndFirstGroup) {
    CRecFileMgr m;
    std::vector<tagRecFileGrp> list(1);
    // With no groups, GetGroupList returns 1 and empties the list.
    EXPECT_EQ(1, m.GetGroupList(list));
    EXPECT_TRUE(list.empty());
    tagRecFile f;
    f.m_strFileName = "a.asf";
    // AddFile needs a group with the id whose declared m_dwFileNum is above its current file
    // count. Here: no group, then declared 0, then one slot filled, then full.
    EXPECT_EQ(0, m.AddFile(1, f));  // no group
    tagRecFileGrp* g = m.AddGroup();
    g->m_dwGrpId = 1;
    EXPECT_EQ(0, m.AddFile(1, f));  // declared 0
    g->m_dwFileNum = 1;
    EXPECT_EQ(1, m.AddFile(1, f));
    EXPECT_EQ(0, m.AddFile(1, f));
    m.GetGroup(1)->m_dwFileNum = 2;
    EXPECT_EQ(1, m.AddFile(1, f));
    tagRecFileGrp* second = m.AddGroup();
    second->m_dwGrpId = 1;
    second->m_dwFileNum = 5;
    // Only the first group with the id is used, so the second group's room for 5 files does not
    // help.
    EXPECT_EQ(0, m.AddFile(1, f));  // the first group with the id is full
    EXPECT_EQ(2u, m.GetGroupFileNum(1));
    std::vector<tagRecFile> files(3);
    // An unknown id returns 0 and empties the vector. A hit replaces the vector's contents with
    // the group's files.
    EXPECT_EQ(0, m.GetGroupFile(9, files));
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(1, m.GetGroupFile(1, files));
    EXPECT_EQ(2u, files.size());
    EXPECT_EQ(2u, m.GetGroupNum());
    m.Clear();
    EXPECT_EQ(0u, m.GetGroupNum());
}

TEST(RecPlayDvc, UnitsByIndexAndByTerminal) {
    CRecPlayDvc d;
    TRecStatus s;
    ZeroRecord(s);
    s.m_byRecChnnlNum = 2;
    s.m_byPlayChnnlNum = 3;
    s.m_atChnnlStatus[0] = Unit(1, 11, Mt(5, 7), "ready");
    s.m_atChnnlStatus[1] = Unit(1, 12, Mt(5, 8), "busy");
    s.m_atChnnlStatus[2] = Unit(2, 23, Mt(0, 0, 4), "play0");
    d.Init(s);
    // Record channels come first, then play channels. Play index 0 is therefore slot 2, after the
    // two record channels.
    EXPECT_STREQ("play0", d.GetRecUnit(0, REC_UNIT_PLAY).m_achRecordName);
    testsupport::ConsoleCapture console;
    // Play index 3 is past the three play channels, so it prints a message and returns an empty
    // unit. The unknown type 7 returns empty without printing.
    EXPECT_EQ(0, d.GetRecUnit(3, REC_UNIT_PLAY).m_byType);
    EXPECT_EQ("TRecStatus: Exception - Wrong play channel index3\n", console.text());
    EXPECT_EQ(0, d.GetRecUnit(0, 7).m_byType);

    // The terminal look-up skips the unit in state 11 and matches the one in state 12. Play units
    // match by conference index.
    EXPECT_EQ(0, d.GetRecUnit(Mt(5, 7), REC_UNIT_RECORD).m_byType);  // "REC Ready" is not busy
    EXPECT_STREQ("busy", d.GetRecUnit(Mt(5, 8), REC_UNIT_RECORD).m_achRecordName);
    EXPECT_STREQ("play0", d.GetRecUnit(Mt(0, 0, 4), REC_UNIT_PLAY).m_achRecordName);
    EXPECT_EQ(0, d.GetRecUnit(Mt(6, 8), REC_UNIT_RECORD).m_byType);

    // Storing by conference hits the first play unit of that conference index.
    d.SetRecUnit(Mt(1, 0, 4), REC_UNIT_PLAY, Unit(2, 24, Mt(0, 0, 4), "paused"));
    EXPECT_EQ(24, d.m_tStatus.m_atChnnlStatus[2].m_byState);
    console.clear();
    // A terminal with no unit prints the record count (2) as its wrong index. Type 3 prints the
    // wrong-type line.
    d.SetRecUnit(Mt(9, 9), REC_UNIT_RECORD, Unit(1, 12, Mt(9, 9)));
    d.SetRecUnit(0, 3, Unit(1, 12, Mt(9, 9)));
    EXPECT_EQ("TRecStatus: Exception - Wrong record channel index2\nTRecStatus: Exception - Wrong channel type3\n",
              console.text());

    d.SetTotalSpaceSize(1000);
    d.SetFreeSpaceSize(400);
    EXPECT_EQ(1000u, d.GetTotalSpaceSize());
    // 1000 is 0x3E8, so in network order the four bytes are 00 00 03 E8.
    EXPECT_EQ(0x03, d.m_tStatus.m_dwTotalSpace.m_abyByte[2]);  // kept in network order
    // SetSupportPulic(0x101) makes IsSupportPublic read back 1.
    d.SetSupportPulic(0x101);
    EXPECT_EQ(1, d.IsSupportPublic());
}

TEST(RecPlayDvc, CountsBeyondThe32SlotsAreRefused) {
    CRecPlayDvc d;
    TRecStatus s;
    ZeroRecord(s);
    // 30 record plus 200 play channels exceed the 32 slots. Play index 1 is slot 31, the last one
    // allowed.
    s.m_byRecChnnlNum = 30;
    s.m_byPlayChnnlNum = 200;
    for (auto& u : s.m_atChnnlStatus) u = Unit(2, 23, Mt(3, 3));
    d.Init(s);
    testsupport::ConsoleCapture console;
    EXPECT_EQ(2, d.GetRecUnit(1, REC_UNIT_PLAY).m_byType);  // slot 31
    EXPECT_EQ(0, d.GetRecUnit(2, REC_UNIT_PLAY).m_byType);  // slot 32: refused
    // Index 150 is refused with the same message. A terminal found in no slot gives an empty unit.
    d.SetRecUnit(150, REC_UNIT_PLAY, Unit(1, 1, Mt(1, 1)));
    EXPECT_EQ("TRecStatus: Exception - Wrong play channel index2\nTRecStatus: Exception - Wrong play channel index150\n",
              console.text());
    EXPECT_EQ(0, d.GetRecUnit(Mt(4, 4), REC_UNIT_PLAY).m_byType);
    d.PrintInfo();  // walks only the 32 slots
}

TEST(Vrs, UnitsAppendRemoveAndSpace) {
    CVrs v;
    // A unit of type 0 for a terminal that is not held adds nothing. A non-zero type appends a
    // unit.
    v.SetRecUnit(Mt(2, 3), REC_UNIT_RECORD, Unit(0, 0, Mt(2, 3)));
    EXPECT_EQ(0, v.GetRecUnitNum());
    v.SetRecUnit(Mt(2, 3), REC_UNIT_RECORD, Unit(1, 11, Mt(2, 3), "one"));
    v.SetRecUnit(Mt(2, 4), REC_UNIT_RECORD, Unit(1, 12, Mt(2, 4), "two"));
    EXPECT_EQ(2, v.GetRecUnitNum());
    EXPECT_STREQ("one", v.GetRecUnit(Mt(2, 3), REC_UNIT_RECORD).m_achRecordName);  // state not looked at
    // A type-0 unit for a held terminal removes it, so the index-based look-up then finds "two" at
    // index 0.
    v.SetRecUnit(Mt(2, 3), REC_UNIT_RECORD, Unit(0, 0, Mt(2, 3)));
    EXPECT_EQ(1, v.GetRecUnitNum());
    EXPECT_STREQ("two", v.GetRecUnit(0, REC_UNIT_RECORD).m_achRecordName);
    // Play index 5 with no play units adds nothing.
    v.SetRecUnit(5, REC_UNIT_PLAY, Unit(2, 1, Mt(1, 1)));
    EXPECT_EQ(0, v.GetPlayUnitNum());
    v.SetRecUnit(0, REC_UNIT_RECORD, Unit(0, 0, Mt(0, 0)));
    EXPECT_EQ(0, v.GetRecUnitNum());
    v.SetTotalSpaceSize(5);
    v.SetFreeSpaceSize(5);
    // Both space setters leave the values at 0 on a recording server.
    EXPECT_EQ(0u, v.GetTotalSpaceSize() + v.GetFreeSpaceSize());
}

TEST(RecorderMgr, MergeKeepsGroupsAndVrsId) {
    CRecorderMgr m;
    // Devices with the same equipment id are merged into a single entry.
    m.SetRecDvc(Recorder(4, 1, 2));
    m.SetRecDvc(Recorder(4, 0));  // offline replacement: no groups carried
    ASSERT_EQ(1, m.GetNum());
    EXPECT_EQ(0u, m.GetRecDvc(u8{0})->GetRecFileMgr()->GetGroupNum());
    m.GetRecDvc(u8{0})->GetRecFileMgr()->AddGroup();
    // An online replacement keeps the group that was added to the existing entry.
    m.SetRecDvc(Recorder(4, 1));
    EXPECT_EQ(1u, m.GetRecDvc(u8{0})->GetRecFileMgr()->GetGroupNum());
    m.SetRecDvc(Recorder(5, 1));
    EXPECT_EQ(2, m.GetNum());

    CVrs* first = Vrs(mtAliasTypeTransportAddress, 0x0A000001, "", 9);
    first->GetRecFileMgr()->AddGroup();
    // A server with the same non-zero address merges with the first one and keeps VrsId 9 and its
    // group.
    m.SetRecDvc(first);
    m.SetRecDvc(Vrs(mtAliasTypeTransportAddress, 0x0A000001));
    ASSERT_EQ(3, m.GetNum());
    auto* merged = static_cast<CVrs*>(m.GetRecDvc(u8{2}));
    EXPECT_EQ(9, merged->GetVrsId());
    EXPECT_EQ(1u, merged->GetRecFileMgr()->GetGroupNum());
    m.SetRecDvc(Vrs(mtAliasTypeTransportAddress, 0));
    m.SetRecDvc(Vrs(mtAliasTypeTransportAddress, 0));  // address 0 never matches
    EXPECT_EQ(5, m.GetNum());

    // E.164 aliases are compared on all 128 bytes.
    CVrs* a = Vrs(mtAliasTypeE164, 1, "123");
    CVrs* b = Vrs(mtAliasTypeE164, 2, "123");
    UDvcTag tag = b->GetDvcTag();
    tag.m_tAlias.m_achAlias[10] = 'x';
    b->SetDvcTag(tag);
    // b differs from a at byte 10, past the terminator of "123". The two are kept apart, bringing
    // the count to 7.
    m.SetRecDvc(a);
    m.SetRecDvc(b);
    EXPECT_EQ(7, m.GetNum());
    // A null device is ignored.
    m.SetRecDvc(nullptr);
    EXPECT_EQ(7, m.GetNum());

    TMtAlias alias;
    ZeroRecord(alias);
    alias.m_dwIpAddr.Set(2);
    // An alias with only the address 2 set finds b.
    EXPECT_EQ(b, m.GetRecDvc(alias));
    // Mt(77, 5) finds entry 1, the recorder with equipment id 5, because the MCU index is not
    // compared.
    EXPECT_EQ(m.GetRecDvc(u8{1}), m.GetRecDvc(Mt(77, 5)));  // by id alone
    EXPECT_EQ(nullptr, m.GetRecDvc(u8{7}));

    // ClearVrs drops every recording server and keeps the two recorders, which report type 0.
    m.ClearVrs();
    ASSERT_EQ(2, m.GetNum());
    EXPECT_EQ(0, m.GetRecDvc(u8{1})->GetType());
    EXPECT_EQ(5, m.GetRecDvc(u8{1})->GetDvcTag().m_tMt.GetEqpId());
}

TEST(RecorderMgr, UnitLookUpRemovalAndCopies) {
    CRecorderMgr m;
    CVrs* off = Vrs(mtAliasTypeTransportAddress, 1);
    off->SetOnline(0);
    off->SetRecUnit(Mt(3, 3), REC_UNIT_RECORD, Unit(1, 12, Mt(3, 3)));
    CVrs* on = Vrs(mtAliasTypeTransportAddress, 2);
    on->SetRecUnit(Mt(3, 3), REC_UNIT_RECORD, Unit(1, 12, Mt(3, 3)));
    m.SetRecDvc(off);
    m.SetRecDvc(on);
    // The offline server with the same unit is skipped, and no device has a play unit for the
    // terminal.
    EXPECT_EQ(on, m.GetRecDvc(Mt(3, 3), REC_UNIT_RECORD));
    EXPECT_EQ(nullptr, m.GetRecDvc(Mt(3, 3), REC_UNIT_PLAY));

    CVrs stranger;
    m.RemoveRecDvc(&stranger);  // not ours: neither removed nor deleted
    EXPECT_EQ(2, m.GetNum());
    m.RemoveRecDvc(off);
    EXPECT_EQ(1, m.GetNum());

    CRecorderMgr target;
    target.SetRecDvc(Recorder(9, 1));
    // CopyTo replaces the target's recorder 9 with a new copy of the remaining server (a different
    // pointer), unit included.
    m.CopyTo(&target);
    ASSERT_EQ(1, target.GetNum());
    EXPECT_NE(on, target.GetRecDvc(u8{0}));
    EXPECT_EQ(1, target.GetRecDvc(u8{0})->GetType());
    EXPECT_EQ(1, target.GetRecDvc(u8{0})->GetRecUnitNum());

    testsupport::ConsoleCapture console;
    // Recorder 9 goes in after the copied server, at index 1, and the listing follows that order.
    target.SetRecDvc(Recorder(9, 0));
    target.GetRecDvc(u8{1})->SetAlias("rec9");
    target.PrintInfo();
    EXPECT_EQ("Vrs\t\tip = 0.0.0.2\t\tAlias = \t\tOnline=T\nRecorder\t\tEqpId = 9\t\tAlias = rec9\t\tOnline=F\n",
              console.text());
    console.clear();
    on->SetAlias("vrs");
    on->PrintInfo();
    // The device printout gives the counts, then one line per unit with type, state and mode
    // names.
    EXPECT_EQ(
        "Vrs: MtAlias=0.0.0.2, Alias=vrs, id=0\n\tRecChnlNum=1, PlayChnlNum=0\n"
        "Index=0, Type=1(rec channel), State=12(Recording), RecMode=0(skip frame), Total=0, Cur=0, RecName=\n",
        console.text());
    // An unknown state returns the text "UNKOWN" exactly as spelled.
    EXPECT_STREQ("UNKOWN", RecStateName(99));
    EXPECT_STREQ("Play FB", RecStateName(26));
}
