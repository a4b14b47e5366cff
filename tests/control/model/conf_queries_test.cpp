// Conference queries and VMP upkeep: terminal lists, mix members and counts, online and
// offline counts, the apply-to-speak list, and the VMP parameter map with its moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "control/model/conf_record.h"
#include "control/model/nms_print.h"
#include "tests/control/model/conf_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace conftest;

// Collects each terminal's GetMtKey in order, so whole lists compare in one EXPECT_EQ.
std::vector<u32> Keys(const std::vector<CMt>& v) {
    std::vector<u32> out;
    for (const CMt& m : v) out.push_back(m.m_tMt.GetMtKey());
    return out;
}

// Puts the MCU index in the high 16 bits and the id in the low ones, as GetMtKey returns them
// here. Key(4, 5) is 0x00040005.
u32 Key(u16 mcu, u8 id) { return (u32{mcu} << 16) | id; }

// Two local terminals and one lower MCU (local terminal 3, MCU index 4) with terminals
// 5, 6 and 7.
void BuildSmall(CConf& c) {
    // Local terminal 3 is typed as a lower MCU, and TransData must run before the second
    // UpdateMtList: Id(4, 0) has no node until the table maps index 4 to the path {3, 0}.
    const TMtExtU local[] = {Ext(LOCAL_MCUIDX, 1), Ext(LOCAL_MCUIDX, 2), Ext(LOCAL_MCUIDX, 3, MT_SUBTYPE_SMCU)};
    c.UpdateMtList(c.m_pcMtTree, local, 3);
    TConfAllMcuInfo t = McuTable({{4, {3, 0}}});
    CDataProxy::TransData(&c, t);
    const TMtExtU lower[] = {Ext(4, 5), Ext(4, 6), Ext(4, 7)};
    c.UpdateMtList(Id(4, 0), lower, 3);
}

// Builds a zeroed VMP parameter record with style, mode and broadcast flag. Members fill slots
// from 0 in order, and the slots left over stay zero.
TVMPParam_25Mem Param(u8 style, u8 mode, std::initializer_list<TMt> members, u8 brdst = 0) {
    TVMPParam_25Mem p;
    ZeroRecord(p);
    p.m_byVMPStyle = style;
    p.m_byVMPMode = mode;
    p.m_byVMPBrdst = brdst;
    int i = 0;
    for (const TMt& m : members) p.m_atVMPMember[i++].m_tMt = m;
    return p;
}

// Each test registers and opens the vmpparam log, so the messages from UpdateVmpParam reach the
// captured console text, and closes it afterwards.
class ConfQueries : public ::testing::Test {
protected:
    void SetUp() override {
        CNmsPrint::RegUser("vmpparam", "vmpparam");
        CNmsPrint::OpenLog("vmpparam");
    }
    void TearDown() override { CNmsPrint::CloseLog("vmpparam"); }
};

}  // namespace

// ------------------------------------------------------------ terminal lists ----

TEST_F(ConfQueries, TerminalLists) {
    CConf c;
    BuildSmall(c);

    TplArray<CMt> arr;
    // One filler entry is added first, so the miss below shows GetMtList emptying the array and
    // releasing its storage.
    const CMt filler;
    arr.Add(&filler, 1);
    EXPECT_EQ(0, c.GetMtList(u16{77}, arr));  // no node
    EXPECT_EQ(0, arr.GetCount());
    EXPECT_EQ(0, arr.GetCapacity());
    EXPECT_EQ(nullptr, arr.GetData());

    // vec starts with two entries and is also left empty on a miss.
    std::vector<CMt> vec(2);
    EXPECT_EQ(0, c.GetMtList(u16{77}, vec));
    EXPECT_TRUE(vec.empty());

    EXPECT_EQ(1, c.GetMtList(u16{4}, vec));
    EXPECT_EQ((std::vector<u32>{Key(4, 5), Key(4, 6), Key(4, 7)}), Keys(vec));
    // Naming the MCU through its terminal record gives the same three terminals as index 4.
    EXPECT_EQ(1, c.GetMtList(Id(LOCAL_MCUIDX, 3), arr));  // the MCU by its terminal id
    ASSERT_EQ(3, arr.GetCount());
    EXPECT_EQ(Key(4, 6), arr[1].m_tMt.GetMtKey());

    // Depth first: the MCU's record, then its terminals; the local MCU itself is absent.
    const std::vector<u32> all = {Key(LOCAL_MCUIDX, 1), Key(LOCAL_MCUIDX, 2), Key(LOCAL_MCUIDX, 3),
                                  Key(4, 5),            Key(4, 6),            Key(4, 7)};
    EXPECT_EQ(1, c.GetAllMtList(vec));
    EXPECT_EQ(all, Keys(vec));
    EXPECT_EQ(1, c.GetAllMtList(arr));
    ASSERT_EQ(6, arr.GetCount());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], arr[i].m_tMt.GetMtKey());

    vec.clear();
    // A null node gives 0.
    EXPECT_EQ(0, c.GetMtListIncludeMcu(nullptr, vec));
    EXPECT_EQ(1, c.GetMtListIncludeMcu(c.GetIMcu(4), vec));  // a lower MCU's node names itself first
    EXPECT_EQ((std::vector<u32>{Key(LOCAL_MCUIDX, 3), Key(4, 5), Key(4, 6), Key(4, 7)}), Keys(vec));
}

// ------------------------------------------------------------ mix ----

TEST_F(ConfQueries, MixMembersByRoomAndMode) {
    CConf c;
    std::vector<TMtExtU> local;
    for (u8 id = 1; id <= 5; ++id) local.push_back(Ext(LOCAL_MCUIDX, id));
    local.push_back(Ext(LOCAL_MCUIDX, 6, MT_SUBTYPE_MMCU));  // the upper MCU: never listed
    c.UpdateMtList(c.m_pcMtTree, local.data(), static_cast<int>(local.size()));
    for (u8 id = 1; id <= 6; ++id) c.GetMt(LOCAL_MCUIDX, id).m_tStatus.m_byInMixing = 1;

    // room is passed in n and written is the count n must come back with. Modes 2 and 5 list
    // members up to the room, while modes 1 and 0 and a room of 0 or below list none. Mode 2 with
    // room 2 writes terminals 1 and 2 and stops.
    struct Case {
        u8 mode;
        int room;
        int written;
    } cases[] = {{2, 2, 2}, {5, 10, 5}, {2, 5, 5}, {1, 10, 0}, {0, 3, 0}, {2, 0, 0}, {2, -3, 0}};
    for (const Case& k : cases) {
        c.m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode = k.mode;
        TMt out[12];
        // Every slot is preset to (1, 99), so a write past the returned count would show.
        for (TMt& t : out) t = Id(1, 99);
        int n = k.room;
        c.GetMixMember(out, n);
        EXPECT_EQ(k.written, n) << int(k.mode) << " " << k.room;
        for (int i = 0; i < k.written; ++i) EXPECT_EQ(Key(LOCAL_MCUIDX, static_cast<u8>(i + 1)), out[i].GetMtKey());
        EXPECT_EQ(Key(1, 99), out[std::max(k.written, 0)].GetMtKey());  // nothing past the count
    }
    c.m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode = 2;
    int n = 4;
    // A null output still sets n to 0.
    c.GetMixMember(nullptr, n);
    EXPECT_EQ(0, n);
    // GetLocalMixNum counts all six local records in the mix, the upper MCU included, although
    // GetMixMember lists only five.
    EXPECT_EQ(6, c.GetLocalMixNum());
}

TEST_F(ConfQueries, MixAcrossTheCascade) {
    CConf c;
    BuildCascade(c);  // local 1, 2, 3 (MCU 4: 5, 7 (MCU 9: 2))
    c.m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode = 2;
    c.GetMt(LOCAL_MCUIDX, 1).m_tStatus.m_byInMixing = 1;
    c.GetMcu(4).m_tStatus.m_byInMixing = 1;
    c.GetMt(4, 5).m_tStatus.m_byInMixing = 1;
    c.GetMt(9, 2).m_tStatus.m_byInMixing = 1;  // its MCU (4, 7) is not in the mix

    TMt out[8];
    int n = 8;
    c.GetMixMember(out, n);
    // The three members are local 1, local 3 (the record of MCU 4, which is mixing) and (4, 5).
    // GetLocalMixNum then counts local 1 and 3.
    ASSERT_EQ(3, n);
    EXPECT_EQ(Key(LOCAL_MCUIDX, 1), out[0].GetMtKey());
    EXPECT_EQ(Key(LOCAL_MCUIDX, 3), out[1].GetMtKey());
    EXPECT_EQ(Key(4, 5), out[2].GetMtKey());
    EXPECT_EQ(2, c.GetLocalMixNum());

    // Once MCU 9 mixes, a lower MCU whose parent is in the mix too adds its terminals.
    c.GetMcu(9).m_tStatus.m_byInMixing = 1;
    n = 8;
    c.GetMixMember(out, n);
    // With MCU 9 mixing, (4, 7), its record, and (9, 2) are appended after the earlier three.
    ASSERT_EQ(5, n);
    EXPECT_EQ(Key(4, 7), out[3].GetMtKey());
    EXPECT_EQ(Key(9, 2), out[4].GetMtKey());
    c.GetMcu(4).m_tStatus.m_byInMixing = 0;  // MCU 9's parent leaves the mix
    n = 8;
    c.GetMixMember(out, n);
    // With MCU 4 out of the mix, every member under it drops as well, leaving only local 1.
    EXPECT_EQ(1, n);
}

TEST_F(ConfQueries, LowerMcuMixCount) {
    CConf c;
    BuildCascade(c);
    c.GetMt(4, 5).m_tStatus.m_byInMixing = 1;
    c.GetMt(4, 7).m_tStatus.m_byInMixing = 1;
    CMt& mcu4 = c.GetMcu(4);

    // The local index is not a lower MCU and gives -1.
    EXPECT_EQ(-1, c.GetSMcuMixNum(LOCAL_MCUIDX));
    EXPECT_EQ(0, c.GetSMcuMixNum(4));  // the conference does not mix
    c.m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode = 5;
    EXPECT_EQ(0, c.GetSMcuMixNum(4));  // MCU 4 not in the mix
    mcu4.m_tStatus.m_byInMixing = 1;
    EXPECT_EQ(0, c.GetSMcuMixNum(4));  // no media source
    mcu4.m_tMediaSrc = Id(4, 5);
    // With a media source set, the count is 1. Once MCU 4 has its own mix mode 2, its two mixing
    // terminals, 5 and 7, are counted instead.
    EXPECT_EQ(1, c.GetSMcuMixNum(4));
    mcu4.m_tMixParam.m_byMixMode = 2;  // mixes by itself: its terminals in the mix
    EXPECT_EQ(2, c.GetSMcuMixNum(4));
    EXPECT_EQ(0, c.GetSMcuMixNum(123));  // no node: not mixing, not in the mix

    c.m_tConfAllMtInfo.m_tMMCU = Id(LOCAL_MCUIDX, 3, TYPE_MT, MT_SUBTYPE_MMCU);
    // When local terminal 3 is the upper MCU, index 4, which sits on its branch, gives -1.
    EXPECT_EQ(-1, c.GetSMcuMixNum(4));  // the upper MCU
}

// ------------------------------------------------------------ online ----

TEST_F(ConfQueries, OnlineAndOfflineCounts) {
    CConf c;
    BuildCascade(c);  // joined: local 1, 3; MCU 4: 5, 7; MCU 9: 2
    // Non-MCU records: local 1 (on), local 2 (off), (4, 5) on, (9, 2) on.
    EXPECT_EQ(3, c.GetOnlineMtNum());
    EXPECT_EQ(1, c.GetOfflineMtNum());

    // Id 0 is never online, whatever the bitmap says.
    SetBits(c.m_tConfAllMtInfo.m_tLocalMtInfo, LOCAL_MCUIDX, {1, 2, 3}, {1, 2, 3});
    // Adding bit 2 brings the count to 4: local 1 and 2, (4, 5) and (9, 2).
    EXPECT_EQ(4, c.GetOnlineMtNum());
    c.GetMt(LOCAL_MCUIDX, 2).m_tMt.SetMtId(0);
    // Terminal 2 with id 0 moves from the online count to the offline one.
    EXPECT_EQ(3, c.GetOnlineMtNum());
    EXPECT_EQ(1, c.GetOfflineMtNum());

    // Equipment is looked up in the local bitmap: bit 5 is clear there.
    c.GetMt(4, 5).m_tMt.SetMainType(TYPE_MCUPERI);
    EXPECT_EQ(2, c.GetOnlineMtNum());
    SetBits(c.m_tConfAllMtInfo.m_tLocalMtInfo, LOCAL_MCUIDX, {1, 5}, {1, 5});
    EXPECT_EQ(3, c.GetOnlineMtNum());  // local 1, equipment 5, (9, 2)

    // An MCU without bitmaps: its terminals are offline.
    c.m_tConfAllMtInfo.m_atOtherMcMtInfo[9] = TConfMtInfo();
    // Clearing slot 9's record takes (9, 2) offline, leaving 2 online and 2 offline.
    EXPECT_EQ(2, c.GetOnlineMtNum());
    EXPECT_EQ(2, c.GetOfflineMtNum());
}

// ------------------------------------------------------------ apply to speak ----

TEST_F(ConfQueries, ApplySpeakerList) {
    CConf c;
    TMt a = Id(4, 1);
    TMt b = Id(4, 2);
    TMt none = Id(4, 3, 0);  // main type 0: never equal to anything
    c.AddApplySpeaker(&a, 0);
    c.AddApplySpeaker(&b, 0);
    // The repeat of a is refused whatever the second argument, and null is skipped. none goes in
    // twice because it equals nothing, which leaves a, b, none, none.
    c.AddApplySpeaker(&a, 7);
    c.AddApplySpeaker(nullptr, 0);
    c.AddApplySpeaker(&none, 0);
    c.AddApplySpeaker(&none, 0);
    ASSERT_EQ(4u, c.GetVecApplySpeaker().size());
    EXPECT_EQ(Key(4, 2), c.GetVecApplySpeaker()[1].GetMtKey());

    TMt list[] = {a, a, b};
    c.SetApplySpeaker(list, 3);  // no duplicate check
    EXPECT_EQ(3u, c.GetVecApplySpeaker().size());
    c.SetApplySpeaker(list, 0);
    EXPECT_TRUE(c.GetVecApplySpeaker().empty());
    c.SetApplySpeaker(list, 2);
    // A null list clears the vector, as a count of 0 does.
    c.SetApplySpeaker(nullptr, 2);
    EXPECT_TRUE(c.GetVecApplySpeaker().empty());
}

// ------------------------------------------------------------ VMP ----

TEST_F(ConfQueries, VmpAliasIsAtMost16Bytes) {
    tagVmpParamInfo info;
    // SetVmpAlias copies at most 16 bytes, with no terminator when the text fills them all.
    info.SetVmpAlias("a-very-long-compositor-name");
    EXPECT_EQ(0, memcmp(info.m_achAlias, "a-very-long-comp", 16));
    info.SetVmpAlias("vmp1");
    EXPECT_STREQ("vmp1", std::string(info.m_achAlias, strnlen(info.m_achAlias, 16)).c_str());
    // A shorter name is terminated, and null empties the alias.
    EXPECT_EQ(0, info.m_achAlias[4]);
    info.SetVmpAlias(nullptr);
    EXPECT_EQ(0, info.m_achAlias[0]);
}

TEST_F(ConfQueries, StoreKeysByStyleAndPrints) {
    struct Case {
        u8 style;
        size_t keys;
    } cases[] = {{27, 25}, {1, 1}, {2, 2}, {0, 1}};
    for (const Case& k : cases) {
        CConf c;
        TVMPParam_25Mem p = Param(k.style, 1, {});
        for (int i = 0; i < 25; ++i) p.m_atVMPMember[i].m_tMt = Id(4, static_cast<u8>(i + 1));
        // Replacement id 255 moves nothing here, and storing a new entry returns 1.
        EXPECT_EQ(1, c.UpdateVmpParam(70, &p, "vmp", 255));
        ASSERT_EQ(1u, c.m_mapVmpInfo.count(70));
        const tagVmpParamInfo& e = c.m_mapVmpInfo[70];
        EXPECT_EQ(k.keys, e.m_setMemberKey.size()) << int(k.style);
        // Member (4, 1) is keyed as (1 << 16) | 4, with the id high and the MCU index low, the
        // reverse of GetMtKey.
        EXPECT_EQ(1u, e.m_setMemberKey.count((1u << 16) | 4));
        EXPECT_EQ(0u, e.m_dwReplaced);
        EXPECT_STREQ("vmp", e.m_achAlias);
    }

    // Null members and the MCU index 0xFFFF are not keyed.
    CConf c;
    // An MCU record with id 0 keys as plain 4, while the null member and the INVALID_MCUIDX member
    // are skipped. A null alias stores an empty one.
    TVMPParam_25Mem p = Param(5, 1, {Id(4, 1), TMt(), Id(INVALID_MCUIDX, 3), Id(4, 0, TYPE_MCU)});
    c.UpdateVmpParam(71, &p, nullptr, 255);
    EXPECT_EQ((std::set<u32>{(1u << 16) | 4, 4u}), c.m_mapVmpInfo[71].m_setMemberKey);
    EXPECT_EQ(0, c.m_mapVmpInfo[71].m_achAlias[0]);

    testsupport::ConsoleCapture console;
    TVMPParam_25Mem same = p;
    // Identical parameters return 0 and print that both are the same.
    EXPECT_EQ(0, c.UpdateVmpParam(71, &same, "x", 255));
    TVMPParam_25Mem q = Param(5, 3, {Id(4, 2)});
    EXPECT_EQ(1, c.UpdateVmpParam(72, &q, "two", 255));
    const std::string text = console.text();
    EXPECT_NE(std::string::npos, text.find("The Eqp of the m_mapVmpInfo 1 is: 71 by enter.\n"));
    EXPECT_NE(std::string::npos, text.find("Both TVMPParam are the same. \n"));
    EXPECT_NE(std::string::npos, text.find("EQPID:72\243\254state:3 into UpdateVmpParam\n"));
    EXPECT_NE(std::string::npos, text.find("The insert name of the Vmp is two, eqpid:72. \n"));
    EXPECT_NE(std::string::npos, text.find("The Eqp of the m_mapVmpInfo 2 is: 72\n"));
}

TEST_F(ConfQueries, ModeZeroRemovesAndBroadcastIdFollowsTheMap) {
    CConf c;
    // With no entries, the broadcasting id is 0.
    EXPECT_EQ(0, c.GetBrdstVmpEqpId());
    const TMtExtU local[] = {Ext(LOCAL_MCUIDX, 1)};
    c.UpdateMtList(c.m_pcMtTree, local, 1);
    CMt& mt = c.GetMt(LOCAL_MCUIDX, 1);
    mt.SetOnline(1);

    TVMPParam_25Mem a = Param(2, 1, {Id(LOCAL_MCUIDX, 1)}, 1);
    TVMPParam_25Mem b = Param(2, 1, {}, 1);
    c.UpdateVmpParam(80, &a, nullptr, 255);
    c.UpdateVmpParam(75, &b, nullptr, 255);
    // mt is online and a member of 80, so storing 80 sets its VMP status.
    EXPECT_EQ(1, mt.IsStatusVmp());
    // With both entries broadcasting, 75 is returned. Once 75 stops, 80 is.
    EXPECT_EQ(75, c.GetBrdstVmpEqpId());
    c.m_mapVmpInfo[75].m_tVmpParam.m_byVMPBrdst = 0;
    EXPECT_EQ(80, c.GetBrdstVmpEqpId());

    testsupport::ConsoleCapture console;
    TVMPParam_25Mem off = a;
    off.m_byVMPMode = 0;
    // Mode 0 erases the entry, returns 0 and clears the status of its members. The prints report
    // the erase and the entry left.
    EXPECT_EQ(0, c.UpdateVmpParam(80, &off, nullptr, 255));
    EXPECT_EQ(0u, c.m_mapVmpInfo.count(80));
    EXPECT_EQ(0, mt.IsStatusVmp());
    EXPECT_NE(std::string::npos, console.text().find("The Eqp:80 of the m_mapVmpInfo is erased. \n"
                                                     ));
    EXPECT_NE(std::string::npos, console.text().find("The Eqp of the m_mapVmpInfo 1 is: 75 by erased. \n"));
    // RemoveVmpParam returns 1 only for an id that is present.
    EXPECT_EQ(0, c.RemoveVmpParam(80));
    EXPECT_EQ(1, c.RemoveVmpParam(75));
    EXPECT_EQ(0, c.GetBrdstVmpEqpId());
}

TEST_F(ConfQueries, MoveKeepsTheOldParametersAndRedirectsLaterUpdates) {
    CConf c;
    const TMtExtU local[] = {Ext(LOCAL_MCUIDX, 1), Ext(LOCAL_MCUIDX, 2)};
    c.UpdateMtList(c.m_pcMtTree, local, 2);
    CMt& one = c.GetMt(LOCAL_MCUIDX, 1);
    CMt& two = c.GetMt(LOCAL_MCUIDX, 2);
    one.SetOnline(1);
    two.SetOnline(1);

    TVMPParam_25Mem old_param = Param(2, 1, {Id(LOCAL_MCUIDX, 1)});
    c.UpdateVmpParam(70, &old_param, "old", 255);
    TVMPParam_25Mem other = Param(3, 2, {Id(LOCAL_MCUIDX, 2)});
    EXPECT_EQ(1, c.UpdateVmpParam(80, &other, "new", 70));  // move 70 to 80
    ASSERT_EQ(1u, c.m_mapVmpInfo.size());
    const tagVmpParamInfo& moved = c.m_mapVmpInfo[80];
    // The moved entry keeps the old parameters byte for byte rather than those passed, takes the
    // new alias and is marked replaced. Only terminal 1, the old member, has VMP status.
    EXPECT_EQ(0, memcmp(&moved.m_tVmpParam, &old_param, sizeof old_param));
    EXPECT_EQ(1u, moved.m_dwReplaced);
    EXPECT_STREQ("new", moved.m_achAlias);
    EXPECT_EQ(1u, moved.m_setMemberKey.count(Key(1, 0) | LOCAL_MCUIDX));
    EXPECT_EQ(1, one.IsStatusVmp());
    EXPECT_EQ(0, two.IsStatusVmp());

    // Later updates, for any id, land on the marked entry.
    TVMPParam_25Mem later = Param(2, 1, {Id(LOCAL_MCUIDX, 2)});
    EXPECT_EQ(1, c.UpdateVmpParam(90, &later, nullptr, 255));
    ASSERT_EQ(1u, c.m_mapVmpInfo.size());
    EXPECT_EQ(1u, c.m_mapVmpInfo.count(80));
    EXPECT_EQ(1u, c.m_mapVmpInfo[80].m_dwReplaced);
    // The later bytes go into entry 80, which stays the only entry. The status moves from terminal
    // 1 to terminal 2.
    EXPECT_EQ(0, memcmp(&c.m_mapVmpInfo[80].m_tVmpParam, &later, sizeof later));
    EXPECT_EQ(0, one.IsStatusVmp());
    EXPECT_EQ(1, two.IsStatusVmp());

    // A move from an equipment without an entry stores nothing.
    CConf d;
    EXPECT_EQ(1, d.UpdateVmpParam(80, &other, nullptr, 70));
    EXPECT_TRUE(d.m_mapVmpInfo.empty());
    // An update naming its own id as the replacement stores and marks.
    EXPECT_EQ(1, d.UpdateVmpParam(81, &other, nullptr, 81));
    EXPECT_EQ(1u, d.m_mapVmpInfo[81].m_dwReplaced);
}

TEST_F(ConfQueries, EqpAliasSetsOrMovesByConferenceIndex) {
    // Builds equipment status records, each a local peripheral with the given id and conference
    // index.
    auto status = [](std::initializer_list<std::pair<u8, u8>> eqps) {
        TplArray<TPeriEqpStatus> arr(0, 4);
        for (const auto& [id, conf_idx] : eqps) {
            TPeriEqpStatus s;
            ZeroRecord(s);
            s.m_tEqp = Id(LOCAL_MCUIDX, id, TYPE_MCUPERI);
            s.m_tEqp.SetConfIdx(conf_idx);
            arr.Add(&s, 1);
        }
        return arr;
    };
    CConf c;
    TVMPParam_25Mem p = Param(2, 1, {});
    TplArray<TPeriEqpStatus> none(0, 4);
    c.UpdateVmpEqpAlias("x", 70, none);  // empty map: nothing
    EXPECT_TRUE(c.m_mapVmpInfo.empty());

    c.UpdateVmpParam(70, &p, "first", 255);
    // For the same id, the alias is replaced and cut to 16 bytes.
    c.UpdateVmpEqpAlias("renamed-to-a-long-alias", 70, none);
    EXPECT_EQ(0, memcmp(c.m_mapVmpInfo[70].m_achAlias, "renamed-to-a-lon", 16));

    TplArray<TPeriEqpStatus> same = status({{70, 3}, {80, 3}});
    // Ids 70 and 80 share conference index 3, so entry 70 does not move.
    c.UpdateVmpEqpAlias("b", 80, same);
    EXPECT_EQ(0u, c.m_mapVmpInfo.count(80));
    TplArray<TPeriEqpStatus> unset = status({{90, 0}});
    c.UpdateVmpEqpAlias("b", 80, unset);  // both indexes 0: equal
    EXPECT_EQ(0u, c.m_mapVmpInfo.count(80));

    TplArray<TPeriEqpStatus> moved = status({{70, 3}, {80, 4}});
    // Conference indexes 3 and 4 differ, so entry 70 moves to 80, takes the new alias and is
    // marked replaced.
    c.UpdateVmpEqpAlias("b", 80, moved);
    ASSERT_EQ(1u, c.m_mapVmpInfo.size());
    EXPECT_EQ(1u, c.m_mapVmpInfo[80].m_dwReplaced);
    EXPECT_STREQ("b", c.m_mapVmpInfo[80].m_achAlias);
}

TEST_F(ConfQueries, ReplaceMediaSourceStatus) {
    CConf c;
    BuildCascade(c);  // local 3 is MCU 4; (4, 7) is MCU 9 with terminal 2
    CMt& old_src = c.GetMt(9, 2);
    CMt& new_src = c.GetMt(4, 5);
    old_src.SetOnline(1);
    new_src.SetOnline(1);
    // old_src starts with VMP 70 as a related equipment.
    old_src.AddRelatedVmpEqp(70);

    tagVmpParamInfo info;
    info.m_tVmpParam = Param(2, 1, {});
    // The member key is local terminal 3, MCU 4's record, with the id high and the MCU index low.
    info.m_setMemberKey = {(3u << 16) | LOCAL_MCUIDX};
    c.m_mapVmpInfo[70] = info;

    // An MCU whose parent has no node: nothing changes.
    CMt stray(Id(77, 1, TYPE_MT, MT_SUBTYPE_SMCU));
    c.ReplaceMediaSrcMtVmpStatus(stray, old_src, new_src);
    EXPECT_EQ(1, old_src.IsStatusVmp());
    EXPECT_EQ(0, new_src.IsStatusVmp());

    // An automatic VMP in VC mode 1 is skipped.
    c.m_mapVmpInfo[70].m_tVmpParam.m_byVMPAuto = 1;
    c.ReplaceMediaSrcMtVmpStatus(c.GetMcu(9), old_src, new_src);
    EXPECT_EQ(0, new_src.IsStatusVmp());
    c.m_mapVmpInfo[70].m_tVmpParam.m_byVMPAuto = 0;

    // MCU 9 climbs to local terminal 3, a member: the status moves to the new source.
    c.ReplaceMediaSrcMtVmpStatus(c.GetMcu(9), old_src, new_src);
    EXPECT_EQ(0, old_src.IsStatusVmp());
    EXPECT_EQ(1, new_src.IsStatusVmp());

    // A source that is itself a member keeps its status.
    c.m_mapVmpInfo[70].m_setMemberKey.insert(Key(5, 0) | 4);
    // Adding the key of (4, 5) makes new_src a member, so a move back leaves it marked while
    // old_src regains the status.
    c.ReplaceMediaSrcMtVmpStatus(c.GetMcu(9), new_src, old_src);
    EXPECT_EQ(1, new_src.IsStatusVmp());
    EXPECT_EQ(1, old_src.IsStatusVmp());
}
