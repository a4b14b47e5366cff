// Peripheral table (kinds by sub type, the 192-record limit, addresses, DCS records,
// the listing) and the TV-wall poll parameters.
#include "control/model/peri_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/model/nms_print.h"
#include "tests/support/test_support.h"

namespace {

// Builds a peripheral id at the local MCU index with the given sub type and equipment id.
TMt Eqp(u8 sub, u8 id) {
    TMt t;
    t.SetMainType(TYPE_MCUPERI);
    t.SetSubType(sub);
    t.SetMcuIdx(LOCAL_MCUIDX);
    t.SetEqpId(id);
    return t;
}

// The record is zeroed and the alias copied up to 16 bytes, so a 16-character alias fills the
// field with no terminator.
TPeriEqpStatus Status(u8 sub, u8 id, u8 online = 1, const char* alias = "") {
    TPeriEqpStatus s;
    ZeroRecord(s);
    s.m_tEqp = Eqp(sub, id);
    s.m_byOnline = online;
    memcpy(s.m_achAlias, alias, strnlen(alias, 16));
    return s;
}

// Uses sub type 5, the kind stored as a TV wall. The conference index is set on the wall's id, and
// the members fill the first m_byMtNum slots.
TTvWallPollParam Poll(u8 eqp, u8 chn, u8 state, u8 conf, std::vector<TMt> members = {}) {
    TTvWallPollParam p;
    ZeroRecord(p);
    p.m_tTvWall = Eqp(5, eqp);
    p.m_tTvWall.SetConfIdx(conf);
    p.m_byChnIdx = chn;
    p.m_byPollState = state;
    p.m_byMtNum = static_cast<u8>(members.size());
    for (size_t i = 0; i < members.size(); ++i) p.m_atMtPollParam[i].m_tMt = members[i];
    return p;
}

TMt Mt(u8 main, u16 mcu, u8 id, u8 conf) {
    TMt t;
    t.SetMainType(main);
    t.SetMcuIdx(mcu);
    t.SetMtId(id);
    t.SetConfIdx(conf);
    return t;
}

}  // namespace

// Each stored kind lands in exactly one array, and a second SetAt replaces the first. Sub type 12
// goes to the mixers for id 3 and to the HDUs for id 20. Sub type 15 is stored as an HDU, but
// GetAt cannot find it.
TEST(PeriTable, KindsBySubType) {
    struct Case {
        u8 sub;
        u8 id;
        TplArray<TPeriEqpStatus> CPeriTable::*array;  // null: not stored
        bool found;
    } cases[] = {
        {1, 2, &CPeriTable::m_cMixer, true},     {2, 3, &CPeriTable::m_cVmp, true},
        {3, 4, &CPeriTable::m_cRecorder, true},  {4, 5, &CPeriTable::m_cBas, true},
        {5, 6, &CPeriTable::m_cTvWall, true},    {7, 7, &CPeriTable::m_cPrs, true},
        {9, 8, &CPeriTable::m_cMTvWall, true},   {10, 9, &CPeriTable::m_cHdu, true},
        {13, 9, &CPeriTable::m_cHdu, true},      {14, 9, &CPeriTable::m_cHdu, true},
        {15, 9, &CPeriTable::m_cHdu, false},     {12, 3, &CPeriTable::m_cMixer, false},
        {12, 20, &CPeriTable::m_cHdu, false},    {0, 1, nullptr, false},
        {6, 1, nullptr, false},                  {8, 1, nullptr, false},
        {11, 1, nullptr, false},
    };
    for (const Case& k : cases) {
        CPeriTable t;
        t.SetAt(Status(k.sub, k.id));
        t.SetAt(Status(k.sub, k.id, 0));  // the later one replaces
        int stored = 0;
        // Sums every array, to show that a record is never stored twice or into an unlisted array.
        for (auto member : {&CPeriTable::m_cRecorder, &CPeriTable::m_cMixer, &CPeriTable::m_cVmp, &CPeriTable::m_cTvWall,
                            &CPeriTable::m_cHdu, &CPeriTable::m_cBas, &CPeriTable::m_cPrs, &CPeriTable::m_cMTvWall}) {
            stored += (t.*member).GetCount();
        }
        EXPECT_EQ(k.array != nullptr ? 1 : 0, stored) << int(k.sub) << "/" << int(k.id);
        if (k.array != nullptr) {
            ASSERT_EQ(1, (t.*(k.array)).GetCount()) << int(k.sub);
            EXPECT_EQ(0, (t.*(k.array))[0].m_byOnline);
        }
        // The out record starts with online 9. A failed GetAt leaves it as is, while a hit
        // overwrites it with the replacing record (online 0).
        TPeriEqpStatus out = Status(0, 0, 9);
        EXPECT_EQ(k.found ? 1 : 0, t.GetAt(Eqp(k.sub, k.id), out)) << int(k.sub);
        EXPECT_EQ(k.found ? 0 : 9, out.m_byOnline);
    }
}

TEST(PeriTable, LimitOf192AndHduVolumes) {
    CPeriTable t;
    for (int i = 0; i < 150; ++i) t.SetAt(Status(10, static_cast<u8>(i + 1)));  // HDUs are not counted
    // 192 records spread over sub types 1 to 5, with ids i / 5 + 1, reach the limit.
    for (int i = 0; i < 192; ++i) t.SetAt(Status(static_cast<u8>(1 + i % 5), static_cast<u8>(i / 5 + 1)));
    EXPECT_EQ(150, t.m_cHdu.GetCount());
    EXPECT_EQ(192, t.m_cMixer.GetCount() + t.m_cVmp.GetCount() + t.m_cRecorder.GetCount() + t.m_cBas.GetCount() +
                       t.m_cTvWall.GetCount());
    const int vmps = t.m_cVmp.GetCount();
    // At the limit, a new VMP with id 200 is refused, and so is a new HDU with id 200.
    t.SetAt(Status(2, 200));
    t.SetAt(Status(10, 200));
    EXPECT_EQ(vmps, t.m_cVmp.GetCount());
    EXPECT_EQ(150, t.m_cHdu.GetCount());
    // Replacing an existing record still works at the limit.
    t.SetAt(Status(2, 1, 0, "replaced"));
    TPeriEqpStatus out;
    ASSERT_TRUE(t.GetAt(Eqp(2, 1), out));
    EXPECT_STREQ("replaced", out.m_achAlias);

    CNmsPrint::OpenLog("HDU_VOL");
    testsupport::ConsoleCapture console;
    TPeriEqpStatus hdu = Status(12, 20);
    // Sets status bytes 19 and 30, written as offsets minus 7. The printed lines carry equipment
    // id 20 and the values 11 and 22.
    hdu.m_abyStatus[26 - 7] = 11;
    hdu.m_abyStatus[37 - 7] = 22;
    CPeriTable().SetAt(hdu);
    CNmsPrint::CloseLog("HDU_VOL");
    const std::string text = console.text();
    EXPECT_NE(std::string::npos,
              text.find("=====================EqpId\316\252:20\265\304HDU\260\345\243\254\315\250\265\3000\243\272\311\371\322"
                        "\364\316\25211\241\243====================\n"));
    EXPECT_NE(std::string::npos, text.find("\315\250\265\3001\243\272\311\371\322\364\316\25222"));
}

TEST(PeriTable, AddressesDcsAndClearing) {
    CPeriTable t;
    // Ids 0 and 193 are ignored and id 192 is stored. GetEqpIP looks up by id alone, so a
    // different sub type reads the same address.
    t.SetEqpIP(Eqp(1, 0), 5);
    t.SetEqpIP(Eqp(1, 193), 5);
    t.SetEqpIP(Eqp(3, 192), 0x0A000001);
    EXPECT_EQ(0u, t.GetEqpIP(Eqp(1, 0)));
    EXPECT_EQ(0u, t.GetEqpIP(Eqp(1, 193)));
    EXPECT_EQ(0x0A000001u, t.GetEqpIP(Eqp(5, 192)));  // by id, whatever the kind
    t.SetDcsIP(Eqp(0, 2), 7);
    EXPECT_EQ(0u, t.GetDcsIP(Eqp(0, 1)));
    t.SetDcsIP(Eqp(0, 1), 7);
    EXPECT_EQ(7u, t.GetDcsIP(Eqp(0, 1)));
    // After id 1 is set, id 2's DCS address still reads 0.
    EXPECT_EQ(0u, t.GetDcsIP(Eqp(0, 2)));

    TPeriDcsStatus dcs;
    ZeroRecord(dcs);
    dcs.m_tDcs = Eqp(0, 3);
    dcs.m_abyStatus[0] = 1;
    t.SetDcsStatus(dcs);
    dcs.m_abyStatus[0] = 2;
    // The second DCS status with the same id replaces the first, so the count stays 1.
    t.SetDcsStatus(dcs);
    TPeriDcsStatus out;
    // The 0x55 fill shows that a successful GetDcsStatus overwrites the whole out record.
    memset(static_cast<void*>(&out), 0x55, sizeof out);
    ASSERT_TRUE(t.GetDcsStatus(Eqp(0, 3), out));
    EXPECT_EQ(2, out.m_abyStatus[0]);
    EXPECT_EQ(1, t.m_cDcs.GetCount());
    EXPECT_FALSE(t.GetDcsStatus(Eqp(0, 4), out));

    t.SetAt(Status(3, 4, 1, "rec-alias-16byte"));
    t.SetAt(Status(1, 2, 0, "mix"));
    t.SetAt(Status(10, 9));
    t.SetEqpIP(Eqp(3, 4), 0xC0A80001);
    testsupport::ConsoleCapture console;
    t.PrintInfo();
    // Only the recorder and the mixer are listed, not the HDU. T and F show online. The IP prints
    // as a signed decimal: 0xC0A80001 is 3232235521, minus 2^32 gives -1062731775.
    EXPECT_EQ(
        "\n===========================================\n"
        "EqpId 4\tRecoder\t\tT\tAlias = rec-alias-16byte\tIP = -1062731775\n"
        "EqpId 2\t\tMixer\t\tF\tAlias = mix\tIP = 0\n"
        "===========================================\n",
        console.text());

    // The copy keeps its own records and addresses. ClearContent on the original empties its
    // arrays and address tables but leaves the copy untouched.
    CPeriTable copy(t);
    t.ClearContent();
    EXPECT_EQ(0, t.m_cRecorder.GetCount() + t.m_cHdu.GetCount() + t.m_cDcs.GetCount());
    EXPECT_EQ(0u, t.GetDcsIP(Eqp(0, 1)));
    EXPECT_EQ(0u, t.GetEqpIP(Eqp(3, 4)));
    EXPECT_EQ(1, copy.m_cRecorder.GetCount());
    EXPECT_EQ(0xC0A80001u, copy.GetEqpIP(Eqp(3, 4)));
}

TEST(TwPollParam, ReplaceDeleteOrderAndClear) {
    CTwPollParam p;
    p.SetTwPollParam(Poll(3, 1, 1, 7));
    // The same wall and channel replaces the earlier entry, so the state becomes 2.
    p.SetTwPollParam(Poll(3, 1, 2, 7));
    EXPECT_EQ(2, p.GetChnPollState(3, 1));
    CNmsPrint::OpenLog("CTwPollParam");
    testsupport::ConsoleCapture console;
    // A poll state of 0 deletes the entry and prints a "Del" line, even when nothing was stored
    // for that wall and channel.
    p.SetTwPollParam(Poll(3, 1, 0, 7));
    p.SetTwPollParam(Poll(4, 4, 0, 7));  // nothing stored: only the line
    EXPECT_EQ(0, p.GetChnPollState(3, 1));
    EXPECT_NE(std::string::npos, console.text().find("Del PollInfo of Eqp:3, Chn:1\n"));
    EXPECT_NE(std::string::npos, console.text().find("Del PollInfo of Eqp:4, Chn:4\n"));

    const TMt a = Mt(TYPE_MT, 5, 9, 7), b = Mt(TYPE_MT, 5, 10, 7), mcu = Mt(TYPE_MCU, 8, 0, 0);
    p.SetTwPollParam(Poll(2, 5, 1, 7, {b}));
    p.SetTwPollParam(Poll(1, 9, 1, 8, {a, mcu}));
    std::vector<TMtPollParam> all(3);
    // The vector is resized to the members found. They are ordered by wall then channel: wall 1's
    // a and mcu come before wall 2's b.
    p.GetAllPollMt(all);
    ASSERT_EQ(3u, all.size());
    EXPECT_TRUE(all[0].m_tMt == a);
    EXPECT_TRUE(all[1].m_tMt == mcu);
    EXPECT_TRUE(all[2].m_tMt == b);
    console.clear();
    p.Print();
    EXPECT_NE(std::string::npos,
              console.text().find("EqpId:1,ChnId:9,ConfIdx:8,PollState:1\nEqpId:2,ChnId:5,ConfIdx:7,PollState:1\n"));

    // A terminal matches only with the same conference index. An MCU member matches any id and
    // conference index under its MCU index.
    EXPECT_TRUE(p.IsMtInPollChn(a));
    EXPECT_FALSE(p.IsMtInPollChn(Mt(TYPE_MT, 5, 9, 6)));  // another conference index
    EXPECT_TRUE(p.IsMtInPollChn(Mt(TYPE_MCU, 8, 44, 3)));
    EXPECT_FALSE(p.IsMtInPollChn(Mt(TYPE_MCU, 9, 0, 0)));

    TTvWallPollParam out;
    memset(static_cast<void*>(&out), 0x77, sizeof out);
    // On a miss, out is zeroed, replacing the 0x77 fill. The Key overload finds wall 1, channel 9,
    // which has two members.
    EXPECT_FALSE(p.GetChnPollParam(6, 6, out));
    EXPECT_EQ(0, out.m_byMtNum);
    EXPECT_TRUE(p.GetChnPollParam(CTwPollParam::Key(1, 9), out));
    EXPECT_EQ(2, out.m_byMtNum);

    // Clear with a conference index removes only that conference's entries. Clear(0) removes every
    // entry.
    p.Clear(7);
    EXPECT_EQ(0, p.GetChnPollState(2, 5));
    EXPECT_EQ(1, p.GetChnPollState(1, 9));
    p.Clear(0);
    EXPECT_EQ(0, p.GetChnPollState(1, 9));
    CNmsPrint::CloseLog("CTwPollParam");
    EXPECT_NE(std::string::npos, console.text().find("Clear PollInfo of Conf 7 in Current Session!"));
    EXPECT_NE(std::string::npos, console.text().find("Clear All PollInfo in Current Session!"));
}
