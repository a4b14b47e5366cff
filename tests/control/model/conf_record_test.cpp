// Conference record: construction, copies, clearing, look-ups, tree updates, cascade
// queries, the MCU-level rebuild, VMP membership and the prints.  Every test ends by
// checking that the record of empty values is still empty.
#include "control/model/conf_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/model/nms_print.h"
#include "tests/control/model/conf_test_util.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using namespace conftest;

// Gives a node's child count, or -1 for a null node, so a missing MCU fails differently from an
// empty one.
int ChildCount(IMtItem* node) { return node != nullptr ? static_cast<int>(node->GetItemCount()) : -1; }

// Compares whole objects byte for byte, padding included.
template <typename T>
bool SameBytes(const T& a, const T& b) {
    return memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(T)) == 0;
}

// The record of empty values as a fresh one is built.
bool NullIsEmpty() {
    // Each field of g_tNull is compared with a freshly built tagNull. The conference part must
    // also have an empty root with no data and no VMP entries, schemas, applicants, MCUs or
    // serial.
    const tagNull fresh;
    const CConf& c = g_tNull.m_cConf;
    const CConf& f = fresh.m_cConf;
    return SameBytes(g_tNull.m_tMt, fresh.m_tMt) && SameBytes(g_tNull.m_cMt, fresh.m_cMt) &&
           g_tNull.m_cConfId.IsNull() && SameBytes(g_tNull.m_cUsrInfo, fresh.m_cUsrInfo) &&
           SameBytes(g_tNull.m_cVcsUsrInfo, fresh.m_cVcsUsrInfo) && SameBytes(g_tNull.m_tUsrGrpInfo, fresh.m_tUsrGrpInfo) &&
           SameBytes(g_tNull.m_tMtAlias, fresh.m_tMtAlias) && SameBytes(g_tNull.m_tMixParam, fresh.m_tMixParam) &&
           SameBytes(c.m_tConfInfo, f.m_tConfInfo) && SameBytes(c.m_tConfAllMtInfo, f.m_tConfAllMtInfo) &&
           SameBytes(c.m_tConfAllMcuInfo, f.m_tConfAllMcuInfo) && SameBytes(c.m_cLocalMcu, f.m_cLocalMcu) &&
           SameBytes(c.m_tBasicVCCStatus, f.m_tBasicVCCStatus) && c.m_pcMtTree != nullptr &&
           c.m_pcMtTree->GetItemCount() == 0 && c.m_pcMtTree->GetItemData() == nullptr && c.m_mapVmpInfo.empty() &&
           c.m_vecSchema.empty() && c.m_vecApplySpeaker.empty() && c.m_nMcuNum == 0 && c.m_dwSerial == 0;
}

class ConfRecord : public ::testing::Test {
protected:
    // Look-ups that miss return references into g_tNull, so every test checks that it left the
    // shared record unchanged.
    void TearDown() override { EXPECT_TRUE(NullIsEmpty()) << "g_tNull was changed"; }
};

}  // namespace

// ------------------------------------------------------------------ record ----

TEST_F(ConfRecord, ConstructedValues) {
    CConf c;
    EXPECT_EQ(0u, c.m_dwSerial);
    ASSERT_NE(nullptr, c.m_pcMtTree);
    EXPECT_EQ(0u, c.m_pcMtTree->GetItemCount());
    EXPECT_EQ(nullptr, c.m_pcMtTree->GetItemData());
    EXPECT_TRUE(c.GetVmpList().empty());
    EXPECT_EQ(1, c.m_tBasicVCCStatus.m_byVCMode);
    EXPECT_EQ(3, c.m_tBasicVCCStatus.m_byPollState);
    EXPECT_EQ(1, c.m_tBasicVCCStatus.m_byTvWallManageMode);
    EXPECT_EQ(1, c.m_cLocalMcu.IsOnline());
    EXPECT_EQ(LOCAL_MCUIDX, c.m_cLocalMcu.m_tMt.GetMcuIdx());
    EXPECT_EQ(0, c.m_cLocalMcu.m_tMt.GetMtId());
    EXPECT_EQ(TYPE_MT, c.m_cLocalMcu.m_tMt.GetMainType());
    EXPECT_EQ(10, c.m_cLocalMcu.m_tMt.GetSubType());
    EXPECT_EQ(1u, c.m_dwReserved1);
    EXPECT_EQ(0, c.GetConfCascadeType());
    // The terminal array starts with capacity 10. Slot 599, the last, holds INVALID_MCUIDX.
    EXPECT_EQ(10, c.m_cMtArray.GetCapacity());
    EXPECT_EQ(INVALID_MCUIDX, c.m_tConfAllMtInfo.m_atOtherMcMtInfo[599].m_wMcuIdx.Get());
    const u8 zero[6] = {};
    // The upper-MCU record starts as six zero bytes.
    EXPECT_EQ(0, memcmp(&c.m_tConfAllMtInfo.m_tMMCU, zero, 6));
    EXPECT_EQ(255, c.m_tConfInfo.m_tConfAttrbEx.m_byConfLevel);
}

TEST_F(ConfRecord, CopyOwnsItsTree) {
    CConf src;
    BuildCascade(src);
    CConf copy(src);
    // The copy builds its own tree, so it keeps MCU 4's two terminals and MCU 9's one.
    ASSERT_NE(src.m_pcMtTree, copy.m_pcMtTree);
    IMtItem* copied_mcu = copy.GetIMcu(4);
    ASSERT_NE(nullptr, copied_mcu);
    EXPECT_EQ(2, ChildCount(copied_mcu));
    EXPECT_EQ(1, ChildCount(copy.GetIMcu(9)));

    // Removing (4, 5) and clearing its bitmap byte in the source leaves the copy's node, record,
    // bitmap and MCU count unchanged.
    src.GetIMcu(4)->DeleteItem(5, 1);
    src.m_tConfAllMtInfo.m_atOtherMcMtInfo[4].m_abyMt[0] = 0;
    EXPECT_EQ(1, ChildCount(src.GetIMcu(4)));
    EXPECT_EQ(2, ChildCount(copy.GetIMcu(4)));
    EXPECT_FALSE(copy.GetMt(Id(4, 5)).m_tMt.IsNull());
    EXPECT_NE(0, copy.m_tConfAllMtInfo.m_atOtherMcMtInfo[4].m_abyMt[0]);
    EXPECT_EQ(2, copy.m_nMcuNum);

    CConf assigned;
    // Assignment copies both MCU levels, as the copy constructor does.
    assigned = copy;
    EXPECT_EQ(2, ChildCount(assigned.GetIMcu(4)));
    EXPECT_EQ(1, ChildCount(assigned.GetIMcu(9)));
}

TEST_F(ConfRecord, VmpEntriesCopiedWithKeysAndAliases) {
    CConf src;
    tagVmpParamInfo a;
    a.m_tVmpParam.m_byVMPStyle = 5;
    a.m_setMemberKey = {0x050004, 0x074B00};
    memcpy(a.m_achAlias, "vmp-sixteen-full", 16);
    tagVmpParamInfo b;
    b.m_dwReplaced = 1;
    b.m_setMemberKey = {7};
    SetFixedText(b.m_achAlias, "second");
    src.GetVmpList()[65] = a;
    src.GetVmpList()[70] = b;
    CConf copy(src);
    // Changing the source after the copy shows the copy holds its own keys, its full 16-byte alias
    // and its replaced flag.
    src.GetVmpList()[65].m_setMemberKey.clear();
    src.GetVmpList().erase(70);
    ASSERT_EQ(2u, copy.GetVmpList().size());
    EXPECT_EQ(a.m_setMemberKey, copy.GetVmpList()[65].m_setMemberKey);
    EXPECT_EQ(0, memcmp(a.m_achAlias, copy.GetVmpList()[65].m_achAlias, 16));
    EXPECT_EQ(5, copy.GetVmpList()[65].m_tVmpParam.m_byVMPStyle);
    EXPECT_EQ(1u, copy.GetVmpList()[70].m_dwReplaced);
    EXPECT_STREQ("second", copy.GetVmpList()[70].m_achAlias);
}

TEST_F(ConfRecord, SetNullKeepsWhatItShouldAndAssignmentRestores) {
    CConf c;
    BuildCascade(c);
    c.GetVmpList()[66] = tagVmpParamInfo();
    c.m_tConfInfoEx.m_atMainStreamCapEx[0].m_byMediaType = 106;
    c.m_dwSerial = 9;
    c.m_byLocked = 1;
    c.m_tBasicVCCStatus.m_byVCMode = 4;
    c.m_tBasicVCCStatus.m_byPollState = 1;
    c.m_vecApplySpeaker.push_back(Id(LOCAL_MCUIDX, 1));
    IMtItem* root = c.m_pcMtTree;
    const TConfAllMtInfo bitmaps = c.m_tConfAllMtInfo;

    // SetNull keeps the root object but empties it. It also keeps the VMP entries, the bitmaps,
    // the extended info, the table sum and the VC mode. It resets the serial, the lock, the MCU
    // count and the applicants, and sets the poll state back to 3.
    c.SetNull();
    EXPECT_EQ(root, c.m_pcMtTree);
    EXPECT_EQ(0u, root->GetItemCount());
    EXPECT_EQ(1u, c.GetVmpList().size());
    EXPECT_TRUE(SameBytes(bitmaps, c.m_tConfAllMtInfo));
    EXPECT_EQ(106, c.m_tConfInfoEx.m_atMainStreamCapEx[0].m_byMediaType);
    EXPECT_EQ(2, c.m_tConfAllMcuInfo.m_wSum.Get());
    EXPECT_EQ(0u, c.m_dwSerial);
    EXPECT_EQ(0, c.m_byLocked);
    EXPECT_EQ(0, c.m_nMcuNum);
    EXPECT_EQ(4, c.m_tBasicVCCStatus.m_byVCMode);  // kept
    EXPECT_EQ(3, c.m_tBasicVCCStatus.m_byPollState);
    EXPECT_TRUE(c.m_vecApplySpeaker.empty());
    EXPECT_EQ(1, c.m_cLocalMcu.IsOnline());

    // Assigning a fresh record restores everything SetNull kept: no VMP entries, default bitmaps,
    // media type 255 and VC mode 1.
    c = CConf();
    EXPECT_TRUE(c.GetVmpList().empty());
    EXPECT_TRUE(SameBytes(CConf().m_tConfAllMtInfo, c.m_tConfAllMtInfo));
    EXPECT_EQ(255, c.m_tConfInfoEx.m_atMainStreamCapEx[0].m_byMediaType);
    EXPECT_EQ(1, c.m_tBasicVCCStatus.m_byVCMode);
}

TEST_F(ConfRecord, SelfAssignmentChangesNothing) {
    CConf c;
    BuildCascade(c);
    IMtItem* root = c.m_pcMtTree;
    CConf& same = c;
    // Self-assignment keeps the same root pointer and MCU 4's two children.
    c = same;
    EXPECT_EQ(root, c.m_pcMtTree);
    EXPECT_EQ(2, ChildCount(c.GetIMcu(4)));
}

TEST_F(ConfRecord, CopiedSchemasOutliveTheSourceOnes) {
    auto conf = std::make_unique<CConf>();
    tagVcsSchema s;
    SetFixedText(s.m_achName, "plan-a");
    TMtVCSPlanAlias alias;
    ZeroRecord(alias);
    SetFixedText(alias.m_achName, "room 1");
    s.m_vecMt.push_back(alias);
    conf->AddSchema(s);
    // The copy is taken before the source renames, deletes and is destroyed, so its schema and
    // alias list must be its own.
    CConf copy(*conf);
    tagVcsSchema renamed = s;
    SetFixedText(renamed.m_achName, "plan-b");
    conf->SetSchema(0, renamed);
    conf->DeleteSchema(0);
    conf.reset();
    ASSERT_EQ(1u, copy.GetSchemaNum());
    EXPECT_STREQ("plan-a", copy.GetSchema(0)->m_achName);
    EXPECT_STREQ("room 1", copy.GetSchema(0)->m_vecMt[0].m_achName);
    // Index 1, past the single schema, gives null, and deleting it returns 0.
    EXPECT_EQ(nullptr, copy.GetSchema(1));
    EXPECT_EQ(0, copy.DeleteSchema(1));
}

// ---------------------------------------------------------------- look-ups ----

TEST_F(ConfRecord, GetIMcuFollowsThePaths) {
    CConf c;
    EXPECT_EQ(c.m_pcMtTree, c.GetIMcu(LOCAL_MCUIDX));  // before any table
    EXPECT_EQ(nullptr, c.GetIMcu(600));
    BuildCascade(c);
    // Slot 11's path starts at id 193, which no local terminal has, so there is no node.
    c.m_tConfAllMcuInfo.m_abyMcuIds[11][0] = 193;
    EXPECT_EQ(nullptr, c.GetIMcu(11));
    // The table path is followed key by key: index 4 is local terminal 3's node, and index 9 is
    // terminal 7 under it.
    EXPECT_EQ(c.m_pcMtTree->GetItemByKey(3), c.GetIMcu(4));
    EXPECT_EQ(c.GetIMcu(4)->GetItemByKey(7), c.GetIMcu(9));
    EXPECT_EQ(nullptr, c.GetIMcu(5));  // not in use

    // A level-1 path whose terminal is still a leaf names no MCU.
    c.m_tConfAllMcuInfo.m_abyMcuIds[12][0] = 1;
    EXPECT_EQ(IMtItem::ITEM_LEAF, c.m_pcMtTree->GetItemByKey(1)->GetItemType());
    EXPECT_EQ(nullptr, c.GetIMcu(12));

    // GetMcuIdx maps an MCU's terminal record back to its index, and an ordinary terminal gives
    // INVALID_MCUIDX.
    EXPECT_EQ(4, c.GetMcuIdx(Id(LOCAL_MCUIDX, 3)));
    EXPECT_EQ(9, c.GetMcuIdx(Id(4, 7)));
    EXPECT_EQ(INVALID_MCUIDX, c.GetMcuIdx(Id(4, 5)));
    EXPECT_EQ(INVALID_MCUIDX, c.GetMcuIdx(Id(LOCAL_MCUIDX, 2)));

    EXPECT_EQ(5, c.GetMt(Id(4, 5)).m_tMt.GetMtId());
    EXPECT_EQ(2, c.GetMt(9, 2).m_tMt.GetMtId());
    // GetMt takes a TMt, an index and id pair, or a packed key (index << 16 | id). A miss returns
    // g_tNull's terminal.
    EXPECT_EQ(2, c.GetMt((u32{9} << 16) | 2).m_tMt.GetMtId());
    EXPECT_EQ(&g_tNull.m_cMt, &c.GetMt(Id(4, 6)));
    EXPECT_EQ(&g_tNull.m_cMt, &c.GetMt(TMt()));
    EXPECT_EQ(7, c.GetMcu(9).m_tMt.GetMtId());

    u16 idx = 0;
    // Counting visible MCUs from 0, position 1 is MCU 9, reported through idx. There is none at
    // position 2.
    EXPECT_EQ(c.GetIMcu(9), c.GetVisableIMcuByIndex(1, idx));
    EXPECT_EQ(9, idx);
    EXPECT_EQ(nullptr, c.GetVisableIMcuByIndex(2, idx));

    c.GetMcu(4).m_tMediaSrc = Id(9, 2);
    // MCU 4's media source resolves to the record of (9, 2). MCU 9 has no source and gives the
    // empty record.
    EXPECT_EQ(&c.GetMt(Id(9, 2)), &c.GetMcuMediaSrc(4));
    EXPECT_EQ(&g_tNull.m_cMt, &c.GetMcuMediaSrc(9));
}

TEST_F(ConfRecord, CascadeType) {
    struct Case {
        int mcus;
        bool upper;
        int type;
    } cases[] = {{0, true, 0}, {-1, false, 0}, {1, false, 1}, {1, true, 2}, {2, true, 3}};
    for (const Case& k : cases) {
        CConf c;
        c.m_nMcuNum = k.mcus;
        if (k.upper) c.m_tConfAllMtInfo.m_tMMCU = Id(LOCAL_MCUIDX, 3, TYPE_MT, MT_SUBTYPE_MMCU);
        EXPECT_EQ(k.type, c.GetConfCascadeType()) << k.mcus << " " << k.upper;
    }
}

TEST_F(ConfRecord, CascadeQueriesAcrossLevels) {
    CConf c;
    BuildCascade(c);
    // in_smcu is the expected return of IsMtInSMcu and avaliable that of IsMtAvaliable, both
    // called with 7 last. An MCU record present in the table returns that 7.
    struct Case {
        TMt mt;
        int in_smcu;
        int avaliable;
    } cases[] = {
        {Id(LOCAL_MCUIDX, 1), 0, 1},
        {Id(LOCAL_MCUIDX, 3, TYPE_MT, MT_SUBTYPE_SMCU), 7, 7},  // an MCU known in the table: the default
        {Id(LOCAL_MCUIDX, 0), 0, 0},                            // the local MCU itself
        {Id(4, 5), 1, 1},
        {Id(4, 6), 0, 0},
        {Id(9, 2), 1, 1},
        {Id(7, 2), 0, 0},                                        // slot without bitmaps
        {Id(700, 1), 0, 0},
        {Id(LOCAL_MCUIDX, 9, TYPE_MCUPERI), 0, 0},
    };
    for (const Case& k : cases) {
        TMt mcu;
        EXPECT_EQ(k.in_smcu, c.IsMtInSMcu(k.mt, mcu, 7)) << k.mt.GetMcuIdx() << "/" << int(k.mt.GetMtId());
        EXPECT_EQ(k.avaliable, c.IsMtAvaliable(k.mt, 7)) << k.mt.GetMcuIdx() << "/" << int(k.mt.GetMtId());
    }
    TMt mcu;
    // With 0 as the last argument, (9, 2) is found under a lower MCU, and mcu receives MCU 9's
    // record, terminal 7 of index 4.
    ASSERT_EQ(1, c.IsMtInSMcu(Id(9, 2), mcu, 0));
    EXPECT_EQ(4, mcu.GetMcuIdx());
    EXPECT_EQ(7, mcu.GetMtId());
    EXPECT_EQ(TYPE_MT, mcu.GetMainType());

    u16 root = 0;
    // root gets the MCU index where the two branches meet: the local index for local 1 and (9, 2),
    // and 4 for (4, 5) and (9, 2). Index 7 has no node, so the last pair fails.
    EXPECT_EQ(1, c.HasSameRoot(Id(LOCAL_MCUIDX, 1), Id(9, 2), root));
    EXPECT_EQ(LOCAL_MCUIDX, root);
    EXPECT_EQ(1, c.HasSameRoot(Id(4, 5), Id(4, 9, TYPE_MCUPERI), root));
    EXPECT_EQ(LOCAL_MCUIDX, root);
    EXPECT_EQ(1, c.HasSameRoot(Id(4, 5), Id(9, 2), root));
    EXPECT_EQ(4, root);
    EXPECT_EQ(1, c.HasSameRoot(Id(9, 2), Id(4, 7, TYPE_MT, MT_SUBTYPE_SMCU), root));
    EXPECT_EQ(9, root);
    EXPECT_EQ(0, c.HasSameRoot(Id(4, 5), Id(7, 1), root));

    u16 level = 0;
    // The level counts MCU hops from the local MCU: 2 for index 9, and 1 for local terminal 3 as
    // an MCU. Index 600 fails.
    EXPECT_EQ(1, c.GetMtLevel(u16{9}, level));
    EXPECT_EQ(2, level);
    level = 0;
    EXPECT_EQ(1, c.GetMtLevel(Id(LOCAL_MCUIDX, 3, TYPE_MT, MT_SUBTYPE_SMCU), level));
    EXPECT_EQ(1, level);
    EXPECT_EQ(0, c.GetMtLevel(u16{600}, level));

    // Terminals of the upper MCU's branch are not ours to operate.
    c.m_tConfAllMtInfo.m_tMMCU = Id(LOCAL_MCUIDX, 3, TYPE_MT, MT_SUBTYPE_MMCU);
    EXPECT_EQ(0, c.IsMtAvaliable(Id(4, 5), 1));
    EXPECT_EQ(0, c.IsMtInSMcu(Id(4, 5), mcu, 1));
    // For (4, 5) on the upper MCU's branch, IsMtInMMcu gives 1 and fills mcu with local terminal
    // 3's record.
    EXPECT_EQ(1, c.IsMtInMMcu(Id(4, 5), mcu));
    EXPECT_EQ(LOCAL_MCUIDX, mcu.GetMcuIdx());  // the upper MCU's own record
    EXPECT_EQ(3, mcu.GetMtId());
    EXPECT_EQ(0, c.IsMtInMMcu(Id(9, 2), mcu));
}

// ----------------------------------------------------------------- updates ----

TEST_F(ConfRecord, MergeAndReplaceTerminalLists) {
    CConf c;
    BuildCascade(c);
    CNmsPrint::OpenLog("UpdateMtList");
    testsupport::ConsoleCapture console;
    // MCU 4 gets 5, 8 with sub type 6, 9 and 11. The aliases exercise the stored text and the log
    // line.
    const TMtExtU list[] = {Ext(4, 5, 0, "(none)"), Ext(4, 8, 6, "ignored"), Ext(4, 9, 0, "1.2.3.4"), Ext(4, 11, 0, "x")};
    c.UpdateMtList(Id(4, 0), list, 4);
    CNmsPrint::CloseLog("UpdateMtList");
    IMtItem* mcu = c.GetIMcu(4);
    EXPECT_EQ(nullptr, mcu->GetItemByKey(7));  // not listed: deleted with its subtree
    EXPECT_EQ(nullptr, mcu->GetItemByKey(8));  // sub type 6
    EXPECT_NE(nullptr, mcu->GetItemByKey(9));
    EXPECT_NE(nullptr, mcu->GetItemByKey(11));
    EXPECT_EQ(3u, mcu->GetItemCount());
    // The alias "(none)" is stored as an empty text.
    EXPECT_EQ('\0', c.GetMt(Id(4, 5)).m_tExt.m_achAlias[0]);
    EXPECT_NE(std::string::npos, console.text().find("DelMt 4-7"));
    EXPECT_NE(std::string::npos, console.text().find("mt = 0.0.0.0   mttype = 3\n"));

    // Merging keeps terminals the list does not name.
    const TMtExtU more[] = {Ext(4, 12), Ext(4, 9, 6)};
    // Passing the node rather than the TMt merges. 12 is added, and 9 stays although it is listed
    // with sub type 6.
    c.UpdateMtList(mcu, more, 2);
    EXPECT_EQ(4u, mcu->GetItemCount());
    EXPECT_NE(nullptr, mcu->GetItemByKey(9));

    // Nothing for an MCU without a node.
    c.UpdateMtList(Id(33, 0), more, 1);
    TplArray<CMt> arr;
    CMt extra(Id(4, 20));
    arr.Add(&extra, 1);
    CMt null_mt;
    arr.Add(&null_mt, 1);
    // The array overload adds (4, 20) and skips the null record, which gives 5 children.
    c.UpdateMtList(u16{4}, arr);
    EXPECT_EQ(5u, mcu->GetItemCount());
}

TEST_F(ConfRecord, StatusUpdates) {
    CConf c;
    BuildCascade(c);
    TMtStatus st;
    st.m_tMt = Id(4, 5);
    st.m_bySendVideo = 1;
    CMt& mt = c.GetMt(Id(4, 5));
    mt.m_tRecEqp = Id(LOCAL_MCUIDX, 3, TYPE_MCUPERI);
    mt.m_tRecProg.m_dwCurProg.Set(5);
    // SetMt returns 1 when the status bytes change and 0 when they are identical. It also clears
    // the terminal's recording equipment and progress.
    EXPECT_EQ(1, c.SetMt(st));
    EXPECT_EQ(0, c.SetMt(st));  // same bytes again
    EXPECT_EQ(1, mt.m_tStatus.m_bySendVideo);
    EXPECT_EQ(0u, mt.m_tRecProg.m_dwCurProg.Get());
    const u8 zero[6] = {};
    EXPECT_EQ(0, memcmp(&mt.m_tRecEqp, zero, 6));
    st.m_tMt = Id(4, 6);
    // There is no record for (4, 6), so the call returns 0.
    EXPECT_EQ(0, c.SetMt(st));

    TMtStatus list[3];
    list[0].m_tMt = Id(4, 5);
    list[0].m_byInMixing = 1;
    list[1].m_tMt = Id(4, 40);  // absent: dropped
    list[2].m_tMt.SetNullAll();
    // The status list updates (4, 5), and the absent and null entries add no nodes.
    c.UpdateMtList(Id(4, 0), list, 3);
    EXPECT_EQ(1, mt.m_tStatus.m_byInMixing);
    EXPECT_EQ(nullptr, c.GetIMcu(4)->GetItemByKey(40));

    TMtExtU ext = Ext(4, 5, 0);
    ext.m_tMt.SetConfIdx(9);
    // An extended record also updates the status, here setting conference index 9.
    EXPECT_EQ(1, c.SetMt(ext));
    EXPECT_EQ(9, mt.m_tStatus.m_tMt.GetConfIdx());
    EXPECT_EQ(0, c.SetMt(Ext(4, 6)));
}

TEST_F(ConfRecord, ResetOnlineStatus) {
    CConf c;
    BuildCascade(c);
    CMt& one = c.GetMt(Id(LOCAL_MCUIDX, 1));
    CMt& two = c.GetMt(Id(LOCAL_MCUIDX, 2));
    CMt& mcu = c.GetMt(Id(LOCAL_MCUIDX, 3));
    one.SetErrorCode(77);
    one.SetShown(1);
    two.SetOnline(1);
    two.m_tMediaSrc = Id(LOCAL_MCUIDX, 1);
    mcu.SetErrorCode(5);
    // Terminal 3 leaves the conference: its flags stay.
    c.m_tConfAllMtInfo.m_tLocalMtInfo.m_abyMt[0] &= static_cast<u8>(~0x04);
    // The terminals still set in the bitmap have online follow the joined bits (1 on, 2 off),
    // their error code and shown flag cleared, and their media source nulled. Terminal 3 keeps its
    // error code 5 and reads offline.
    EXPECT_EQ(1, c.ResetOnlineStatus(LOCAL_MCUIDX));
    EXPECT_EQ(1, one.IsOnline());
    EXPECT_EQ(0, one.GetErrorCode());
    EXPECT_EQ(0, one.IsShown());
    EXPECT_EQ(0, two.IsOnline());
    EXPECT_TRUE(two.m_tMediaSrc.IsNull());
    EXPECT_EQ(5, mcu.GetErrorCode());
    EXPECT_EQ(0, mcu.IsOnline());
    // An index without a node gives 0.
    EXPECT_EQ(0, c.ResetOnlineStatus(33));
}

TEST_F(ConfRecord, BitmapsInPiecesPruneTheTree) {
    CConf c;
    BuildCascade(c);
    // Pieces start at an MCU slot. 300 records is half the 600 slots.
    std::vector<TConfMtInfo> piece(300);
    SetBits(piece[4], 4, {5}, {});
    SetBits(piece[9], 9, {2}, {2});
    EXPECT_EQ(1, c.SetAllMtInfoData(0, piece.data(), 300 * sizeof(TConfMtInfo)));
    EXPECT_NE(nullptr, c.GetIMcu(4)->GetItemByKey(7));  // not pruned before the last piece
    std::vector<TConfMtInfo> rest(300);
    // The second piece completes the table, so pruning runs. Slot 4 lists only 5, so 7 and MCU 9
    // under it go. (4, 5) is listed but not joined, so it reads offline.
    EXPECT_EQ(1, c.SetAllMtInfoData(300, rest.data(), 300 * sizeof(TConfMtInfo)));
    // The level-1 MCU lost terminal 7 (and the level-2 MCU under it).
    EXPECT_EQ(nullptr, c.GetIMcu(4)->GetItemByKey(7));
    EXPECT_EQ(0, c.GetMt(Id(4, 5)).IsOnline());
    EXPECT_NE(nullptr, c.GetIMcu(4)->GetItemByKey(5));
    EXPECT_NE(nullptr, c.m_pcMtTree->GetItemByKey(1));

    // A piece running past the table's end keeps the whole records that fit.
    std::vector<TConfMtInfo> big(20);
    for (int i = 0; i < 20; ++i) SetBits(big[i], static_cast<u16>(590 + i), {1}, {});
    // Slots 590 to 599 take the first ten records. The other ten and the 7 extra bytes fall past
    // the end.
    EXPECT_EQ(1, c.SetAllMtInfoData(590, big.data(), 20 * sizeof(TConfMtInfo) + 7));
    EXPECT_EQ(599, c.m_tConfAllMtInfo.m_atOtherMcMtInfo[599].m_wMcuIdx.Get());
    // Only one record goes into the local one.
    TConfMtInfo two_local[2];
    SetBits(two_local[0], LOCAL_MCUIDX, {1, 2, 3}, {1, 2, 3});
    SetBits(two_local[1], 0, {1}, {1});
    // Slot 0 is saved to show the second record does not spill into it. Joined bits for 1, 2 and 3
    // make 0x07.
    const TConfMtInfo slot0 = c.m_tConfAllMtInfo.m_atOtherMcMtInfo[0];
    EXPECT_EQ(1, c.SetAllMtInfoData(LOCAL_MCUIDX, two_local, sizeof two_local));
    EXPECT_TRUE(SameBytes(slot0, c.m_tConfAllMtInfo.m_atOtherMcMtInfo[0]));
    EXPECT_EQ(0x07, c.m_tConfAllMtInfo.m_tLocalMtInfo.m_abyJoinedMt[0]);
    // A start of 600 is refused.
    EXPECT_EQ(0, c.SetAllMtInfoData(600, two_local, sizeof two_local));
}

TEST_F(ConfRecord, GetMtNumCountsTheFirst24Slots) {
    CConf c;
    SetBits(c.m_tConfAllMtInfo.m_tLocalMtInfo, LOCAL_MCUIDX, {1, 2, 3}, {});
    SetBits(c.m_tConfAllMtInfo.m_atOtherMcMtInfo[0], 0, {1, 2}, {});
    SetBits(c.m_tConfAllMtInfo.m_atOtherMcMtInfo[23], 23, {4}, {});
    SetBits(c.m_tConfAllMtInfo.m_atOtherMcMtInfo[24], 24, {4, 5, 6}, {});
    SetBits(c.m_tConfAllMtInfo.m_atOtherMcMtInfo[5], 6, {4, 5, 6}, {});  // another index's record
    // With no lower MCUs, the local record and slots 0 to 23 count: 3 + 2 + 1 = 6. Slot 24 is
    // outside that range, and slot 5 holds index 6's record.
    EXPECT_EQ(6, c.GetMtNum());
    c.m_nMcuNum = 3;
    EXPECT_EQ(4, c.GetMtNum());
}

// -------------------------------------------------------------- TransData ----

TEST_F(ConfRecord, TransDataRebuildsTheMcuLevels) {
    CConf c;
    BuildCascade(c);
    EXPECT_EQ(2, c.m_nMcuNum);
    // The root holds a copy of the local MCU record and is named by the local index.
    EXPECT_TRUE(SameBytes(c.m_cLocalMcu, *c.m_pcMtTree->GetItemData()));
    EXPECT_EQ(LOCAL_MCUIDX, c.m_pcMtTree->GetItemName());
    // The leaf that turned into a group kept its record.
    const CMt& l1 = c.GetMcu(4);
    // MCU 4's record is local terminal 3, now with sub type SMCU.
    EXPECT_EQ(MT_SUBTYPE_SMCU, l1.m_tMt.GetSubType());
    EXPECT_EQ(LOCAL_MCUIDX, l1.m_tMt.GetMcuIdx());
    EXPECT_EQ(3, l1.m_tMt.GetMtId());
    EXPECT_EQ(4, c.GetMcu(9).m_tMt.GetMcuIdx());

    CNmsPrint::OpenLog("TransData");
    testsupport::ConsoleCapture console;
    // Slot 9 dropped; a level-2 path {5, 2} without its level-1 slot; local terminal 1
    // becomes an MCU at slot 2.
    TConfAllMcuInfo t = McuTable({{4, {3, 0}}, {2, {1, 0}}, {8, {5, 2}}});
    // With the new table, local terminal 1 becomes MCU 2. Path {5, 2} finds no local 5, so index 8
    // gets no node and the count stays 2.
    EXPECT_EQ(1, CDataProxy::TransData(&c, t));
    CNmsPrint::CloseLog("TransData");
    EXPECT_EQ(2, c.m_nMcuNum);
    IMtItem* dropped = c.GetIMcu(4)->GetItemByKey(7);
    ASSERT_NE(nullptr, dropped);  // stays until the bitmaps prune it
    EXPECT_EQ(0u, dropped->GetItemCount());
    EXPECT_NE(nullptr, c.GetIMcu(2));
    EXPECT_EQ(nullptr, c.GetIMcu(8));
    EXPECT_EQ(nullptr, c.m_pcMtTree->GetItemByKey(5));
    const std::string text = console.text();
    EXPECT_NE(std::string::npos, text.find("trans data delete mcu idx=9 \n"));
    EXPECT_NE(std::string::npos,
              text.find("\322\273\270\366mcu\314\365\304\277\300\340\320\315\316\252item\243\254\322\321\276\255\311\276\263\375 \n"));

    // The count stops at the table's own.
    TConfAllMcuInfo capped = McuTable({{4, {3, 0}}, {2, {1, 0}}});
    capped.m_wSum.Set(1);
    CDataProxy::TransData(&c, capped);
    // m_wSum of 1 caps the count, although the table lists two MCUs.
    EXPECT_EQ(1, c.m_nMcuNum);
}

// ------------------------------------------------------------ other members ----

TEST_F(ConfRecord, InitBitsLockAndMix) {
    CConf c;
    // Bits 0 to 4 are set. Asking for 7 needs all of 0 to 5, so it fails until 5 is set. 6 is not
    // stored. Setting 7 sets 0 to 5 at once.
    for (int k = 0; k < 5; ++k) c.SetGetInitValue(k);
    EXPECT_EQ(0, c.HasGetInitValue(7));
    EXPECT_EQ(1, c.HasGetInitValue(4));
    EXPECT_EQ(0, c.HasGetInitValue(5));
    c.SetGetInitValue(6);
    EXPECT_EQ(0, c.HasGetInitValue(6));
    c.SetGetInitValue(5);
    EXPECT_EQ(1, c.HasGetInitValue(7));
    CConf d;
    d.SetGetInitValue(7);
    for (int k = 0; k <= 5; ++k) EXPECT_EQ(1, d.HasGetInitValue(k));

    const std::string long_name(40, 'u');
    // The lock name keeps 32 of the 40 bytes.
    c.SetLockUsername(reinterpret_cast<const u8*>(long_name.c_str()));
    EXPECT_EQ(std::string(32, 'u'), c.GetLockUserName());
    c.SetLockMcsIp(0x0A000001);
    c.m_byLocked = 1;
    for (u8 mode : {u8{2}, u8{0}}) {
        TConfInfo info;
        info.m_tStatus.m_abyConfMode[1] = mode;
        SetFixedText(info.m_achConfName, "weekly");
        // += copies the conference info. Conference mode 2 keeps the lock, the MCS IP and the lock
        // name, while mode 0 clears them.
        c += info;
        EXPECT_STREQ("weekly", c.m_tConfInfo.m_achConfName);
        EXPECT_EQ(mode == 2 ? 1 : 0, c.m_byLocked);
        EXPECT_EQ(mode == 2 ? 0x0A000001u : 0u, c.GetLockMcsIp());
        EXPECT_EQ(mode == 2 ? 32u : 0u, strlen(c.GetLockUserName()));
    }
    c.SetLockUsername(nullptr);
    EXPECT_STREQ("", c.GetLockUserName());

    TMixParam mix;
    memset(&mix, 5, sizeof mix);
    // Mix parameters are taken only for the local index, and null clears them.
    c.SetMixParam(4, &mix);
    EXPECT_EQ(0, c.m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode);
    c.SetMixParam(LOCAL_MCUIDX, &mix);
    EXPECT_EQ(5, c.m_tConfInfo.m_tStatus.m_tMixParam.m_abyParam[68]);
    c.SetMixParam(LOCAL_MCUIDX, nullptr);
    EXPECT_EQ(0, c.m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode);

    c.GetVecApplySpeaker().push_back(Id(LOCAL_MCUIDX, 2));
    EXPECT_EQ(2, c.GetMtApplySpeaker(0).GetMtId());
    // Past the end of the list, the empty record comes back.
    EXPECT_EQ(&g_tNull.m_tMt, &c.GetMtApplySpeaker(1));
}

TEST_F(ConfRecord, VmpStatusFollowsTheStyle) {
    struct Case {
        u8 style;
        int members;
    } cases[] = {{1, 1}, {27, 25}, {40, 1}, {2, 2}, {20, 15}, {0, 1}};
    for (const Case& k : cases) {
        EXPECT_EQ(k.members, VmpStyleMemberNum(k.style)) << int(k.style);
        CConf c;
        std::vector<TMtExtU> ext;
        for (u8 id = 1; id <= 26; ++id) ext.push_back(Ext(LOCAL_MCUIDX, id));
        c.UpdateMtList(c.m_pcMtTree, ext.data(), static_cast<int>(ext.size()));
        TVMPParam_25Mem p;
        ZeroRecord(p);
        p.m_byVMPStyle = k.style;
        for (int i = 0; i < 25; ++i) p.m_atVMPMember[i].m_tMt = Id(LOCAL_MCUIDX, static_cast<u8>(i + 1));
        c.UpdateVmpStatus(&p, 70);
        int in_vmp = 0;
        for (u8 id = 1; id <= 26; ++id) in_vmp += c.GetMt(Id(LOCAL_MCUIDX, id)).IsStatusVmp();
        EXPECT_EQ(k.members, in_vmp) << int(k.style);
        // RemoveVmpStatus clears every mark the update set.
        c.RemoveVmpStatus(&p, 70);
        for (u8 id = 1; id <= 26; ++id) EXPECT_EQ(0, c.GetMt(Id(LOCAL_MCUIDX, id)).IsStatusVmp());
    }
    // With 20 as the second argument, style 27 gives 20.
    EXPECT_EQ(20, VmpStyleMemberNum(27, 20));

    // Automatic VMP in VC mode 1 changes nothing.
    CConf c;
    BuildCascade(c);
    TVMPParam_25Mem p;
    ZeroRecord(p);
    p.m_byVMPAuto = 1;
    p.m_byVMPStyle = 2;
    p.m_atVMPMember[0].m_tMt = Id(LOCAL_MCUIDX, 1);
    c.UpdateVmpStatus(&p, 70);
    EXPECT_EQ(0, c.GetMt(Id(LOCAL_MCUIDX, 1)).IsStatusVmp());

    // Through a lower MCU: its media source (itself an MCU with a source) takes the VMP.
    CMt& l1 = c.GetMt(Id(LOCAL_MCUIDX, 3));
    CMt& l2 = c.GetMt(Id(4, 7));
    CMt& leaf = c.GetMt(Id(9, 2));
    l1.m_tMediaSrc = Id(4, 7);
    l2.m_tMediaSrc = Id(9, 2);
    for (CMt* m : {&l1, &l2, &leaf}) m->SetOnline(1);
    p.m_byVMPAuto = 0;
    p.m_atVMPMember[0].m_tMt = Id(LOCAL_MCUIDX, 3, TYPE_MT, MT_SUBTYPE_SMCU);
    // The chain l1, then (4, 7), then (9, 2) follows media sources through both MCU levels, and
    // all three get marked.
    c.UpdateVmpStatus(&p, 70);
    EXPECT_EQ(1, l1.IsStatusVmp());
    EXPECT_EQ(1, l2.IsStatusVmp());
    EXPECT_EQ(1, leaf.IsStatusVmp());
    c.RemoveVmpStatus(&p, 70);
    EXPECT_EQ(0, l1.IsStatusVmp() + l2.IsStatusVmp() + leaf.IsStatusVmp());
    // An offline terminal takes no VMP; a media source naming itself ends the walk.
    l1.SetOnline(0);
    l1.m_tMediaSrc = l1.m_tMt;
    c.UpdateVmpStatus(l1, 70);
    EXPECT_EQ(0, l1.IsStatusVmp());
    // With l1 offline and naming itself as source, CheckSMcuAndAddMtStatus also returns 0.
    EXPECT_EQ(0, c.CheckSMcuAndAddMtStatus(l1, 70));
}

TEST_F(ConfRecord, MultiChannelClimbsToTheLevelOneMcu) {
    CConf c;
    BuildCascade(c);
    const TMt l1 = c.GetMcu(4).m_tMt;
    EXPECT_EQ(0, c.GetMcuMutilChannelStatus(u16{9}));
    // The flag is set on MCU 4's record. Index 9, below it, reads it by climbing to MCU 4.
    // Clearing it empties slot 0 of m_atMultiChnMcu.
    c.SetMcuMutilChannelStatus(l1, 1);
    EXPECT_EQ(1, c.GetMcuMutilChannelStatus(l1));
    EXPECT_EQ(1, c.GetMcuMutilChannelStatus(u16{4}));
    EXPECT_EQ(1, c.GetMcuMutilChannelStatus(u16{9}));
    EXPECT_EQ(0, c.GetMcuMutilChannelStatus(u16{33}));
    EXPECT_EQ(0, c.GetMcuMutilChannelStatus(TMt()));
    c.SetMcuMutilChannelStatus(l1, 0);
    EXPECT_EQ(0, c.GetMcuMutilChannelStatus(u16{9}));
    EXPECT_TRUE(c.m_atMultiChnMcu[0].IsNull());
}

TEST_F(ConfRecord, SpeakerChairmanAndDualStream) {
    CConf c;
    BuildCascade(c);
    c.m_tConfInfo.m_tStatus.m_tSpeaker = Id(LOCAL_MCUIDX, 3, TYPE_MT, MT_SUBTYPE_SMCU);
    c.GetMt(Id(LOCAL_MCUIDX, 3)).m_tMediaSrc = Id(4, 5);
    // With 1, a lower-MCU speaker resolves to its media source (4, 5). With 0, the MCU record
    // itself comes back.
    EXPECT_EQ(5, c.GetSpeaker(1).m_tMt.GetMtId());
    EXPECT_EQ(3, c.GetSpeaker(0).m_tMt.GetMtId());
    c.m_tConfInfo.m_tStatus.m_tSpeaker = Id(LOCAL_MCUIDX, 2, TYPE_MCUPERI);
    // A peripheral speaker gives the empty record.
    EXPECT_TRUE(c.GetSpeaker(0).m_tMt.IsNull());
    c.m_tConfInfo.m_tStatus.m_tChairman = Id(LOCAL_MCUIDX, 2);
    EXPECT_EQ(2, c.GetChairman(1).m_tMt.GetMtId());

    // While no terminal sends a second video, the empty record comes back.
    EXPECT_TRUE(c.GetDualStreamMt().m_tMt.IsNull());
    c.GetMt(Id(LOCAL_MCUIDX, 2)).m_tStatus.m_bySendVideo2 = 1;
    EXPECT_EQ(2, c.GetDualStreamMt().m_tMt.GetMtId());
    c.GetMt(Id(LOCAL_MCUIDX, 2)).m_tStatus.m_bySendVideo2 = 0;
    // The speaker sits under the level-2 MCU; its parent MCU (slot 4) sends the stream.
    c.m_tConfInfo.m_tStatus.m_tSpeaker = Id(9, 2);
    c.GetMcu(4).m_tStatus.m_bySendVideo2 = 1;
    EXPECT_EQ(3, c.GetDualStreamMt().m_tMt.GetMtId());
}

// ------------------------------------------------------------------ prints ----

TEST_F(ConfRecord, BasicVcsStatusPrint) {
    CConf c;
    c.m_tBasicVCCStatus.m_tCurVCMT = Id(LOCAL_MCUIDX, 4);
    c.m_tBasicVCCStatus.m_byLocalMuteType = 3;
    c.m_tBasicVCCStatus.m_byDualEnable = 2;
    c.m_tBasicVCCStatus.m_atNewAddMt[5] = Id(LOCAL_MCUIDX, 9);
    testsupport::ConsoleCapture console;
    c.PrintBasicVcsStatus();
    // Only entry 5 of m_atNewAddMt prints, by terminal id. The unset polling terminal prints with
    // mcuid -65535.
    EXPECT_EQ(
        "m_byVCMode:1\nm_byLocalMuteType:1\nm_byRemoteMuteType:0\n"
        "m_tCurVCMT:mcuid\243\25519200 mtid\243\2554\n"
        "m_tMtPolling:mcuid-65535 mtid\243\2550\n"
        "m_byPollIntval:0\nm_byPollState:3\nm_byTvWallManageMode:1\nm_byIsMtInTvWallCanMixing:0\n"
        "m_bySpeakMode:0\nm_byDualEnable:0\nm_byMask:1\nm_atNewAddMt:\n5)mtid(9)\n",
        console.text());
}

TEST_F(ConfRecord, AllMtInfoPrint) {
    CConf c;
    tagVcsSchema s;
    SetFixedText(s.m_achName, "north");
    TMtVCSPlanAlias a;
    ZeroRecord(a);
    a.m_byAliasType = 2;
    memset(a.m_achName, 'n', sizeof a.m_achName);  // fills its width
    a.m_dwIpAddr.Set(0x0A000102);
    s.m_vecMt.push_back(a);
    c.AddSchema(s);
    testsupport::ConsoleCapture console;
    c.PrintAllMtInfo();
    // The header is 38 '=' on each side of a four-byte title. The full 80-byte name prints without
    // a terminator, and the IP prints as dotted text.
    const std::string eq(38, '=');
    EXPECT_EQ(eq + "\324\244\260\270" + eq + "\n" +
                  "1 = mtAliasTypeTransportAddress 2 = mtAliasTypeE164 3 = mtAliasTypeH323ID 4 = mtAliasTypeH320ID "
                  "5 = mtAliasTypeH320Alias 6 = mtAliasTypeOthers 7 = puAliasTypeIPPlusAlias \n"
                  "Scheme Name = north\n"
                  "Mt Name = " + std::string(80, 'n') + " | Type = 2 | IP = 10.0.1.2 \n" + std::string(80, '=') + "\n",
              console.text());
}

TEST_F(ConfRecord, ConfInfoPrintHidesPasswords) {
    TConfInfo info;
    SetFixedText(info.m_achConfPwd, "s3cret-conf");
    memcpy(info.m_tConfAttrbEx.m_achGKPwd, "gk-secret-16byte", 16);
    SetFixedText(info.m_tConfAttrbEx.m_achGKUsrName, "charge");
    memset(info.m_achConfName, 'c', sizeof info.m_achConfName);  // no terminator
    info.m_cConfId.m_abyConfId[15] = 0xAB;
    info.m_tChairAlias.m_AliasType = mtAliasTypeE164;
    SetFixedText(info.m_tChairAlias.m_achAlias, "5551");
    info.m_tCapSupport.m_byMainMediaType = 106;
    info.m_tCapSupport.m_byMainFrameRate = 128 + 30;
    info.m_tCapSupport.m_wMainBitRate.Set(0x8000 | 2048);
    info.m_tCapSupportEx.m_byAudioFECType = 7;
    info.m_tStatus.m_tMixParam.m_byMixMode = 5;
    info.m_tConfAttrbEx.m_tAutoRecAttrb.m_byAutoRec = 1;
    logcapture::Take();
    testsupport::ConsoleCapture console;
    info.Print();
    const std::string text = logcapture::TakeText();
    // Neither password appears in the log or on the console. Both print as six asterisks.
    for (const char* secret : {"s3cret", "gk-secret"}) {
        EXPECT_EQ(std::string::npos, text.find(secret));
        EXPECT_EQ(std::string::npos, console.text().find(secret));
    }
    // Among the expected lines, the conference id prints as 32 hex digits. The high bits of frame
    // rate 128 + 30 and of bit rate 0x8000 | 2048 do not show in the Main Cap line. FEC type 7
    // prints as WRONG VALUE<7>, and mix mode 5 as IsInSpecMixing:1.
    for (const std::string& line : {
             std::string("\nConfInfo:\nm_cConfId: 000000000000000000000000000000ab\nm_byUsrGrpId: 0\n\nm_tStartTime: 0-0-0 0:0:0\n"),
             std::string("VideoFormat: 3  TalkHoldTime: 0  DStreamScale: 0 IsSupportHP: 1\n\n"),
             std::string("   Main Cap |  106      3     30    2048  NULL     1 |   255\n"),
             std::string("\tAudio\t\t:WRONG VALUE<7>\n"),
             std::string("m_achConfName: ") + std::string(65, 'c') + "\nm_achConfE164: \nm_achConfPwd: ******\n",
             std::string("m_tChairAlias:E164: 5551 \nm_tSpeakerAlias:null alias \n"),
             std::string("m_byAutoRec: 1\nm_byRecEqpId: 0\nm_byWeekdays: 0x7f\n"),
             std::string("m_wSecRecBitrate:   0\nm_byVmpAutoAdapte:  0\nm_byOverrunPolicy:  Switch to Mix\n"),
             std::string("GK Charge User Name: charge, Pwd: ******\n"),
             std::string("Has ConfEx info :    0\nIsSupportAutoVac:    0\nIsInSpecMixing:1!\nLockMode:0!\n"),
         }) {
        EXPECT_NE(std::string::npos, text.find(line)) << line;
    }
}

TEST_F(ConfRecord, NullRecordAndUserRecord) {
    EXPECT_TRUE(g_tNull.m_tMt.IsNull());
    // The empty terminal has main type 0xF0 and reads as null. User records start with right 2,
    // and the group record starts banned.
    EXPECT_EQ(0xF0, g_tNull.m_tMt.m_byMainType);
    EXPECT_EQ(2, g_tNull.m_cUsrInfo.m_byRight);
    EXPECT_EQ(2, g_tNull.m_cVcsUsrInfo.m_tUsrInfo.m_byRight);
    EXPECT_EQ(0, g_tNull.m_cVcsUsrInfo.m_wTask.Get());
    EXPECT_EQ(1, g_tNull.m_tUsrGrpInfo.m_byBanned);
    EXPECT_EQ(0, g_tNull.m_tUsrGrpInfo.m_byGrpId);
    EXPECT_EQ(0u, g_tNull.m_cMt.m_dwOnlineStatus);
    CUserFullInfo user;
    EXPECT_EQ(2, user.m_byRight);
    EXPECT_EQ(0, user.m_achName[0]);
    // OnDataComing with both arguments null returns 0.
    EXPECT_EQ(0, CDataProxy::OnDataComing(nullptr, nullptr));
}
