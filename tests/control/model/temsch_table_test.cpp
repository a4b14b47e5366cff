// Templates and scheduled conferences: release by half, reset, copies of records and
// tables, and the console and log print of a template.
#include "control/model/temsch_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/control/model/conf_test_util.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using namespace conftest;

// The id differs from another built here only in its first byte, so IdOf(7) and IdOf(8) name
// different conferences.
CConfId IdOf(u8 a) {
    CConfId c;
    c.m_abyConfId[0] = a;
    return c;
}

// The record is zeroed first, so every field not set below reads as zero in the later checks.
TAddMtInfo E164Entry(const char* e164, u16 rate) {
    TAddMtInfo t;
    ZeroRecord(t);
    t.m_tAlias.m_AliasType = mtAliasTypeE164;
    SetFixedText(t.m_tAlias.m_achAlias, e164);
    t.m_wDialBitRate.Set(rate);
    return t;
}

// The entry count and the vector size are kept equal, so a copy can be checked on either.
CVcsGroup VcsGroup(const char* name, int entries) {
    CVcsGroup g;
    SetFixedText(g.m_achGroupName, name);
    g.m_wEntryNum = static_cast<u16>(entries);
    g.m_vecEntry.resize(static_cast<size_t>(entries));
    return g;
}

// A slot counts only while m_dwInUse is set: the last check in the next test shows that
// ReleaseConf skips a free slot even when its id matches.
void Use(CTemSchConf& t, const CConfId& id) {
    t.m_tConfInfo.m_cConfId = id;
    t.m_dwInUse = 1;
}

}  // namespace

// Slot 5 and slot 64 + 9 = 73 carry the same id. Per the case table, type 2 frees only slot 5 and
// type 0 frees only slot 73, and each returns 1. Types 1 and 3 free neither slot and return 0.
TEST(TemSchTable, ReleaseConfAddressesOneHalf) {
    struct Case {
        u8 type;
        int result;
        bool template_freed;
        bool booking_freed;
    } cases[] = {{2, 1, true, false}, {0, 1, false, true}, {1, 0, false, false}, {3, 0, false, false}};
    for (const Case& k : cases) {
        auto t = std::make_unique<CConfTemSchTable>();
        Use(t->m_atTemSchConf[5], IdOf(7));
        Use(t->m_atTemSchConf[64 + 9], IdOf(7));
        EXPECT_EQ(k.result, t->ReleaseConf(IdOf(7), k.type)) << int(k.type);
        EXPECT_EQ(k.template_freed ? 0u : 1u, t->m_atTemSchConf[5].m_dwInUse) << int(k.type);
        EXPECT_EQ(k.booking_freed ? 0u : 1u, t->m_atTemSchConf[73].m_dwInUse) << int(k.type);
        // An id held by no slot returns 0 for every type and frees nothing.
        EXPECT_EQ(0, t->ReleaseConf(IdOf(8), k.type));
    }
    // A free slot with the id is not found.
    auto t = std::make_unique<CConfTemSchTable>();
    // Only the id is set and m_dwInUse stays 0, so the slot is free.
    t->m_atTemSchConf[1].m_tConfInfo.m_cConfId = IdOf(4);
    EXPECT_EQ(0, t->ReleaseConf(IdOf(4), 2));
}

// A new record has no list buffer yet and a grow step of 32 on both lists. Its trailer value
// starts at 6 with a null terminal.
TEST(TemSchTable, ConstructedRecord) {
    auto r = std::make_unique<CTemSchConf>();
    EXPECT_EQ(0u, r->m_dwInUse);
    EXPECT_EQ(nullptr, r->m_cMtList.GetData());
    EXPECT_EQ(32, r->m_cMtList.GetGrowStep());
    EXPECT_EQ(32, r->m_cMtList2.GetGrowStep());
    EXPECT_EQ(6, r->m_tGroupTrailer.m_wValue);
    EXPECT_TRUE(r->m_tGroupTrailer.m_tMt.IsNull());
    EXPECT_EQ(0, r->m_tVcsData.m_abyEntry[0]);
}

TEST(TemSchTable, SetNullResetsButKeepsGrowStepsTrailerAndGroupCallStatus) {
    auto r = std::make_unique<CTemSchConf>();
    Use(*r, IdOf(3));
    const TAddMtInfo e = E164Entry("100", 768);
    r->m_cMtList.Add(&e, 1);
    r->m_cMtList2.Add(&e, 1);
    r->m_vecVcsGroup.push_back(VcsGroup("BaseGroup", 2));
    r->m_vecHduChnl.resize(3);
    // Every field set here is checked after SetNull, to tell the fields it resets from the ones it
    // keeps.
    r->m_tGroupTrailer.m_wValue = 9;
    r->m_tGroupTrailer.m_abyHead[0] = 0x5A;
    r->m_byAutoGroupCallStatus = 4;
    r->m_tVmpModule.m_abyMember[3] = 8;
    r->m_tConfInfoEx.m_abyReserved[0] = 0x77;

    r->SetNull();
    EXPECT_EQ(0u, r->m_dwInUse);
    EXPECT_TRUE(r->m_tConfInfo.m_cConfId.IsNull());
    for (TplArray<TAddMtInfo>* l : {&r->m_cMtList, &r->m_cMtList2}) {
        EXPECT_EQ(0, l->GetCount());
        EXPECT_EQ(0, l->GetCapacity());
        EXPECT_EQ(nullptr, l->GetData());
        EXPECT_EQ(32, l->GetGrowStep());
    }
    EXPECT_TRUE(r->m_vecVcsGroup.empty());
    EXPECT_TRUE(r->m_vecHduChnl.empty());
    // The VCS entry bytes are filled with 255 rather than zero, while the third part is zeroed.
    for (u8 by : r->m_tVcsData.m_abyEntry) EXPECT_EQ(255, by);
    EXPECT_EQ(0, r->m_tVcsData.m_abyPart3[0]);
    EXPECT_EQ(0, r->m_tVmpModule.m_abyMember[3]);
    EXPECT_EQ(0, r->m_tGroupTrailer.m_wValue);
    // Only the trailer value is reset, so the head byte keeps 0x5A.
    EXPECT_EQ(0x5A, r->m_tGroupTrailer.m_abyHead[0]);
    EXPECT_EQ(4, r->m_byAutoGroupCallStatus);
    // memcmp compares every byte, padding included, so the extension must match a freshly built
    // one exactly.
    const TConfInfoEx fresh;
    EXPECT_EQ(0, memcmp(&fresh, &r->m_tConfInfoEx, sizeof fresh));
}

TEST(TemSchTable, GroupsCopiedOnlyFromANonEmptySource) {
    auto with_groups = std::make_unique<CTemSchConf>();
    with_groups->m_vecVcsGroup = {VcsGroup("BaseGroup", 1), VcsGroup("north", 3)};
    auto without = std::make_unique<CTemSchConf>();
    Use(*without, IdOf(5));
    without->m_dwReserved = 77;

    *with_groups = *without;
    // The source has no groups, so the target keeps its own two through the assignment, while the
    // id and the in-use flag are taken from the source.
    EXPECT_EQ(2u, with_groups->m_vecVcsGroup.size());
    EXPECT_EQ(IdOf(5), with_groups->m_tConfInfo.m_cConfId);
    EXPECT_EQ(1u, with_groups->m_dwInUse);
    EXPECT_EQ(0u, with_groups->m_dwReserved);  // never copied

    // Copy construction from a source without groups leaves the new record with none.
    auto copied = std::make_unique<CTemSchConf>(*without);
    EXPECT_TRUE(copied->m_vecVcsGroup.empty());
    EXPECT_EQ(1u, copied->m_dwInUse);

    // From a source with groups, names and entry vectors are copied into the new record.
    auto from_groups = std::make_unique<CTemSchConf>(*with_groups);
    ASSERT_EQ(2u, from_groups->m_vecVcsGroup.size());
    EXPECT_STREQ("north", from_groups->m_vecVcsGroup[1].m_achGroupName);
    EXPECT_EQ(3u, from_groups->m_vecVcsGroup[1].m_vecEntry.size());
}

TEST(TemSchTable, TableCopiesAreDeep) {
    auto t = std::make_unique<CConfTemSchTable>();
    Use(t->m_atTemSchConf[2], IdOf(1));
    Use(t->m_atTemSchConf[100], IdOf(2));
    const TAddMtInfo e = E164Entry("200", 1024);
    t->m_atTemSchConf[2].m_cMtList.Add(&e, 1);
    t->m_atTemSchConf[100].m_vecHduChnl.resize(2);

    auto copy = std::make_unique<CConfTemSchTable>(*t);
    auto assigned = std::make_unique<CConfTemSchTable>();
    *assigned = *t;
    CConfTemSchTable& self = *t;
    // Self-assignment through a reference must leave the table's records, lists and channels
    // intact.
    self = *t;
    for (CConfTemSchTable* c : {copy.get(), assigned.get(), t.get()}) {
        int in_use = 0;
        for (const CTemSchConf& r : c->m_atTemSchConf) in_use += r.m_dwInUse != 0;
        EXPECT_EQ(2, in_use);
        EXPECT_EQ(1u, c->m_atTemSchConf[2].m_dwInUse);
        EXPECT_EQ(1, c->m_atTemSchConf[2].m_cMtList.GetCount());
        EXPECT_EQ(2u, c->m_atTemSchConf[100].m_vecHduChnl.size());
    }
    // The lists use separate buffers, so clearing the source afterwards leaves both copies
    // readable.
    EXPECT_NE(copy->m_atTemSchConf[2].m_cMtList.GetData(), t->m_atTemSchConf[2].m_cMtList.GetData());
    t->Clear();
    EXPECT_EQ(0u, t->m_atTemSchConf[2].m_dwInUse);
    EXPECT_STREQ("200", copy->m_atTemSchConf[2].m_cMtList[0].m_tAlias.m_achAlias);
    EXPECT_STREQ("200", assigned->m_atTemSchConf[2].m_cMtList[0].m_tAlias.m_achAlias);
}

// Slot 0 is in use, yet print types 0 and 1 write neither console text nor log records.
TEST(TemSchTable, PrintOfBookingsWithoutBookingsIsEmpty) {
    auto t = std::make_unique<CConfTemSchTable>();
    Use(t->m_atTemSchConf[0], IdOf(1));
    // Take drains the records logged earlier, so only what PrintInfo writes is checked.
    logcapture::Take();
    testsupport::ConsoleCapture console;
    t->PrintInfo(0);
    t->PrintInfo(1);
    EXPECT_EQ("", console.text());
    EXPECT_TRUE(logcapture::Take().empty());
}

TEST(TemSchTable, TemplatePrint) {
    auto t = std::make_unique<CConfTemSchTable>();
    CTemSchConf& r = t->m_atTemSchConf[4];
    Use(r, IdOf(1));
    r.m_tConfInfo.m_tConfAttrb.m_byHasVmpModule = 1;
    r.m_tConfInfo.m_tConfAttrb.m_byHasTvWallModule = 1;
    TVMPParam_25Mem& p = r.m_tVmpModule.m_tVMPParam;
    p.m_byVMPAuto = 1;
    p.m_byVMPBrdst = 2;
    p.m_byVMPStyle = 27;  // 25 members: 20 from the first area, 5 from the extra one
    p.m_byVmpSchemeId = 3;
    p.m_byVMPMode = 4;
    p.m_byRimEnabled = 5;
    p.m_byVMPBatchPoll = 6;
    p.m_byVMPSeeByChairman = 7;
    // Member 24 is the last of the 25 and is expected in the log as (19200,9), Type-2.
    p.m_atVMPMember[24].m_tMt = Id(LOCAL_MCUIDX, 9);
    p.m_atVMPMember[24].m_byMemberType = 2;
    r.m_tVmpModule.m_abyMember[1] = 12;
    r.m_tMultiTvWallModule.m_byTvModuleNum = 200;  // more than the 16 the record holds
    r.m_tMultiTvWallModule.m_atTvWallModule[0].m_tTvWall.SetEqpId(33);
    r.m_tMultiTvWallModule.m_atTvWallModule[0].m_abyEntry[2] = 5;
    const TAddMtInfo e = E164Entry("3001", 2048);
    r.m_cMtList.Add(&e, 1);

    logcapture::Take();
    testsupport::ConsoleCapture console;
    t->PrintInfo(2);
    const std::string text = console.text();
    EXPECT_NE(std::string::npos, text.find("VmpModule\n"));
    EXPECT_NE(std::string::npos, text.find("Channel = 1, Mt = 12"));
    EXPECT_NE(std::string::npos, text.find("TvWallModule Count = 200\nTvWallModule(0) EqpId = 33\nChannel = 2, Mt = 5\n"));
    // Only 16 modules are printed despite the count of 200, so module 15 is the last one.
    EXPECT_NE(std::string::npos, text.find("TvWallModule(15) EqpId = 0\n\n"));
    EXPECT_EQ(std::string::npos, text.find("TvWallModule(16)"));
    // The terminal list entry ends with its bitrate and is followed by two blank lines.
    EXPECT_NE(std::string::npos, text.find("bitrate = 2048\n\n\n"));

    std::string vmp_log;
    std::string static_log;
    for (const logcapture::Record& rec : logcapture::Take()) {
        // VMP parameters go to module 106 at level 4, while the terminal list lines go to module 1
        // at level 1.
        if (rec.level == 4 && rec.module == 106) vmp_log += rec.text;
        if (rec.level == 1 && rec.module == 1) static_log += rec.text;
    }
    // Find returning 0 means the VMP log starts with this block. Its field order (rim before mode)
    // and spacing must match byte for byte.
    EXPECT_EQ(0u, vmp_log.find("\nVMPParam:\nm_byVMPAuto: 1\nm_byVMPBrdst: 2\nm_byVMPStyle: 27\nm_byVmpSchemeId: 3\n"
                               "m_byRimEnabled: 5\nm_byVMPMode: 4\nm_byVMPBatchPoll :6\nm_byVMPSeeByChairman : 7\n"
                               "VMP member 0: (0,0), Type-0\n"));
    EXPECT_NE(std::string::npos, vmp_log.find("VMP member 24: (19200,9), Type-2\n"));
    // No line for member 25 appears, so the print stops after 25 members.
    EXPECT_EQ(std::string::npos, vmp_log.find("VMP member 25"));
    EXPECT_NE(std::string::npos, static_log.find("E164: 3001 \n"));
}
