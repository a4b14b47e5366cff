// Connect-table rows of a session that is logging in (it waits for the MCU's time):
// group-information reassembly, video-source aliases, HDU schemes; and the peripheral
// table the login's end asks the status of.
#include <gtest/gtest.h>

#include <string>

#include "control/handlers/connectmcumsg.h"
#include "tests/support/handler_rows.h"
#include "tests/support/mcu_update_fixtures.h"

namespace {

using namespace testsupport;
namespace mf = testsupport::mcufix;
using Case = HandlerRowCase;

// Event ids fed by the rows below: group-information packets, video-source alias notifications and
// HDU scheme notifications.
constexpr uint16_t kGrpInfo = 40109, kVideoAlias = 22447, kHduSchemes = 22937;

// Sessions that have connected but not yet logged in, so each row is handled by the connect table
// rather than the logged-in one.
class LoggingIn : public HandlerRowTest {
protected:
    // Connected and waiting for the time: still on the connect table.
    CMcuSession& Connecting() {
        // Waiting for the time request pins the session in its waiting-for-time state before any
        // row is fed, so rows cannot race the connect step.
        CMcuSession& s = Connect();
        EXPECT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kRoadCurrTimeReq; }));
        return s;
    }
};

// `running` is whether a reassembly buffer is held; `length` is the bytes gathered into it so far.
void ExpectCollection(CMcuSession& s, bool running, uint32_t length) {
    EXPECT_EQ(s.m_pbyGrpInfoPkt != nullptr, running);
    EXPECT_EQ(s.m_dwGrpInfoPktLen, length);
}

TEST_F(LoggingIn, GroupInformationIsCollectedAcrossPacketsAndBadTransfersAreDropped) {
    CMcuSession& s = Connecting();
    // Builds a row check that asserts the reassembly state after that row.
    auto collecting = [](bool running, uint32_t length) {
        return [=](CMcuSession& ss) { ExpectCollection(ss, running, length); };
    };
    // Trace: 100 bytes, then 300 after the second packet, then 0 once the third completes the
    // transfer and frees the buffer. Index 2 of 2 and a packet 1 without packet 0 are both
    // dropped. So is a packet of 24577 bytes, one over a 24576-byte slot. A second packet 0
    // restarts at 40 instead of adding up to 70.
    RunRows(s, {
        {.name = "three packets: first", .event = kGrpInfo, .packets = 3, .index = 0, .body = Bytes(100, 1),
         .check = collecting(true, 100)},
        {.name = "second", .event = kGrpInfo, .packets = 3, .index = 1, .body = Bytes(200, 2),
         .check = collecting(true, 300)},
        {.name = "last: handed over, freed", .event = kGrpInfo, .packets = 3, .index = 2, .body = Bytes(50, 3),
         .check = collecting(false, 0)},
        {.name = "one packet", .event = kGrpInfo, .packets = 1, .index = 0, .body = Bytes(10, 4),
         .check = collecting(false, 0)},
        {.name = "index not below the count", .event = kGrpInfo, .packets = 2, .index = 2, .body = Bytes(10, 5),
         .check = collecting(false, 0)},
        {.name = "packet 0 lost", .event = kGrpInfo, .packets = 3, .index = 1, .body = Bytes(10, 6),
         .check = collecting(false, 0)},
        {.name = "a packet over its slot", .event = kGrpInfo, .packets = 2, .index = 0, .body = Bytes(24577, 7),
         .check = collecting(false, 0)},
        {.name = "a new transfer", .event = kGrpInfo, .packets = 2, .index = 0, .body = Bytes(30, 8),
         .check = collecting(true, 30)},
        {.name = "another packet 0 starts over", .event = kGrpInfo, .packets = 2, .index = 0, .body = Bytes(40, 9),
         .check = collecting(true, 40)},
    });
}

// A dispatching console's group packet in three slots is handed over once, after the
// third, with the sum of the three lengths: the template's groups are then kept.
TEST_F(LoggingIn, AThreePacketGroupTransferIsHandedOverOnceAfterTheLast) {
    // Restarts the MCU under app 83 so that the group packet is parsed in the layout that app
    // uses.
    mcu_.Stop();
    TestMcu::Options o;
    o.app_id = 83;
    ASSERT_TRUE(mcu_.StartOnFreeAddress(o));
    CMcuSession& s = Connect(0, 83);
    ASSERT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == kRoadCurrTimeReq; }));
    // Enough entries to pass two full 24576-byte slots (asserted next), so the third slot is never
    // empty.
    const size_t entries = 2 * 24576 / mf::kVcsEntrySize + 10;
    const Bytes packet = mf::GroupPacket({mf::PacketGroup("BaseGroup", 7, 1, static_cast<uint16_t>(entries))}, 3, 4);
    ASSERT_GT(packet.size(), 2u * 24576);
    auto groups = [](CMcuSession& ss) {
        CConfTemSchTable copy;
        EXPECT_EQ(ss.GetConfTemSchTable(&copy), 0);
        return copy.m_atTemSchConf[0].m_vecVcsGroup.size();
    };
    std::vector<Case> cases;
    for (uint8_t i = 0; i < 3; ++i) {
        // Slot i spans [i*24576, min(size, (i+1)*24576)); for i = 2 that is 49152 up to the
        // packet's end.
        const size_t from = i * 24576u, to = std::min(packet.size(), from + 24576u);
        // Until the last slot arrives no template groups exist; after slot 2 exactly one group has
        // been kept.
        cases.push_back({.name = "slot", .event = kGrpInfo, .packets = 3, .index = i,
                         .body = Bytes(packet.begin() + from, packet.begin() + to),
                         .check = [=](CMcuSession& ss) { EXPECT_EQ(groups(ss), i == 2 ? 1u : 0u); }});
    }
    RunRows(s, cases);
    // After the hand-over the buffer is released and its length reset.
    ExpectCollection(s, false, 0);
}

// One alias entry of the notification: source index, length, text.
Bytes AliasEntry(uint8_t source, const std::string& text) {
    // One length byte limits the text to 255 bytes; the 70-byte case below fits.
    Bytes b = {source, static_cast<uint8_t>(text.size())};
    b.reserve(b.size() + text.size());
    b.insert(b.end(), text.begin(), text.end());
    return b;
}
// Terminal record: the TMt bytes, an entry count byte, then the entries back to back.
Bytes Terminal(const Bytes& tmt, const std::vector<Bytes>& entries) {
    Bytes b = tmt;
    b.push_back(static_cast<uint8_t>(entries.size()));
    for (const Bytes& e : entries) mf::Append(b, e);
    return b;
}

// Reads the TMt straight from the front of `tmt`, which must hold at least sizeof(TMt) bytes.
TMtVideoSrcAlias AliasOf(CMcuSession& s, const McuConfId& id, const Bytes& tmt) {
    CConf conf;
    EXPECT_EQ(s.GetConf(ToConfId(id), conf), 0);
    TMt t;
    memcpy(static_cast<void*>(&t), tmt.data(), sizeof t);
    return conf.GetMt(t).m_tVideoSrcAlias;
}

// Every body below starts with a terminal count byte, followed by the terminal records.
TEST_F(LoggingIn, VideoSourceAliasesStopAtTheBodysEndAndKeepTenOfSixtyThree) {
    CMcuSession& s = Connecting();
    const McuConfId id = mf::ConfId(21);
    const Bytes mt1 = mf::Tmt(mf::kLocalMcu, 3, 0, 1), mt2 = mf::Tmt(mf::kLocalMcu, 3, 0, 2);
    const Bytes list = mf::FixedMtList(mf::Tmt(mf::kLocalMcu, 1, 0, 0),
                                       {mf::MtExt(mt1, 0x7F000001, "one"), mf::MtExt(mt2, 0x7F000002, "two")}, true);
    std::vector<Bytes> eleven;
    // Entries a0 to a10: eleven against a limit of ten.
    for (int i = 0; i < 11; ++i) eleven.push_back(AliasEntry(static_cast<uint8_t>(i), 'a' + std::to_string(i)));
    Bytes two_terminals = {2};
    mf::Append(two_terminals, Terminal(mt1, {AliasEntry(1, "cam"), AliasEntry(2, "doc")}));
    mf::Append(two_terminals, Terminal(mt2, {AliasEntry(5, "pc")}));
    Bytes eleven_then_two = {2};
    mf::Append(eleven_then_two, Terminal(mt1, eleven));
    mf::Append(eleven_then_two, Terminal(mt2, {AliasEntry(9, "after")}));
    Bytes long_alias = {1};
    // A 70-byte alias, which the check expects to find cut to 63 characters.
    mf::Append(long_alias, Terminal(mt1, {AliasEntry(3, std::string(70, 'x'))}));
    Bytes truncated = {1};
    mf::Append(truncated, Terminal(mt2, {AliasEntry(4, "kept"), AliasEntry(6, "cut off")}));
    // Dropping the last 3 bytes cuts "cut off" mid-text, so only "kept" is stored and the count is
    // 1.
    truncated.resize(truncated.size() - 3);
    RunRows(s, {
        {.name = "conference", .event = mf::kConfInfoNotif, .conf_id = id, .body = mf::ConfInfo(id)},
        {.name = "terminals", .event = mf::kMtListNotif, .conf_id = id, .body = list},
        {.name = "two terminals", .event = kVideoAlias, .conf_id = id, .body = two_terminals,
         .check = [&](CMcuSession& ss) {
             // After the first body, mt1 holds 2 aliases and mt2 holds 1.
             TMtVideoSrcAlias a1 = AliasOf(ss, id, mt1), a2 = AliasOf(ss, id, mt2);
             EXPECT_EQ(a1.m_byNum, 2);
             EXPECT_STREQ(a1.m_aachAlias[1], "doc");
             EXPECT_EQ(a1.m_abySrcIdx[1], 2);
             EXPECT_EQ(a2.m_byNum, 1);
             EXPECT_STREQ(a2.m_aachAlias[0], "pc");
         }},
        {.name = "eleven aliases", .event = kVideoAlias, .conf_id = id, .body = eleven_then_two,
         .check = [&](CMcuSession& ss) {
             TMtVideoSrcAlias a1 = AliasOf(ss, id, mt1), a2 = AliasOf(ss, id, mt2);
             // Only ten are kept, but the eleventh is still skipped over, so mt2's entry after it
             // is read.
             EXPECT_EQ(a1.m_byNum, 10);
             EXPECT_STREQ(a1.m_aachAlias[9], "a9");
             EXPECT_STREQ(a2.m_aachAlias[0], "after");  // the eleventh was skipped by its length
         }},
        {.name = "a 70-byte alias", .event = kVideoAlias, .conf_id = id, .body = long_alias,
         .check = [&](CMcuSession& ss) {
             TMtVideoSrcAlias a1 = AliasOf(ss, id, mt1);
             EXPECT_EQ(std::string(a1.m_aachAlias[0]), std::string(63, 'x'));
         }},
        {.name = "a truncated body", .event = kVideoAlias, .conf_id = id, .body = truncated,
         .check = [&](CMcuSession& ss) {
             TMtVideoSrcAlias a2 = AliasOf(ss, id, mt2);
             EXPECT_EQ(a2.m_byNum, 1);
             EXPECT_STREQ(a2.m_aachAlias[0], "kept");
         }},
    });
}

TEST_F(LoggingIn, HduSchemeNotificationsKeepSixteenAndRefuseBrokenRecords) {
    CMcuSession& s = Connecting();
    // 21 records of 1329 bytes each, with the first byte of each numbering it 1 to 21.
    Bytes schemes(21 * 1329, 0);
    for (int i = 0; i < 21; ++i) schemes[i * 1329] = static_cast<uint8_t>(i + 1);
    RunRows(s, {
        {.name = "21 schemes", .event = kHduSchemes, .body = schemes,
         .check = [](CMcuSession& ss) {
             // Only the first 16 records are kept, so slot 15 holds record 16.
             EXPECT_EQ(ss.GetHduStyle(15)->m_byStyleIdx, 16);
             EXPECT_EQ(ss.GetMcuCfg()->m_cHduStyleCfg.GetCount(), 16);
         }},
        {.name = "a broken record", .event = kHduSchemes, .body = Bytes(1330, 0), .reports = {{.event = 1490}},
         .check = [](CMcuSession& ss) { EXPECT_EQ(ss.GetHduStyle(15)->m_byStyleIdx, 16); }},
    });
}

// The status body of the road (three peripherals, one without id, no DCS) gives three
// rows and two status requests at the login's end, and four lines for the one without id.
TEST_F(LoggingIn, ThePeripheralTableComesFromTheStoredStatus) {
    // Status layout as used here: byte 6 is the peripheral count, entries are 6 bytes each from
    // byte 7 (main type, sub type, then id at offset 3), and a flag per peripheral sits at 847 +
    // i.
    LoginRoadOptions o;
    o.mcu_status[6] = 3;
    const uint8_t types[3] = {4, 5, 2}, ids[3] = {11, 0, 13};
    for (int i = 0; i < 3; ++i) {
        o.mcu_status[7 + 6 * i] = 2;
        o.mcu_status[7 + 6 * i + 1] = types[i];
        o.mcu_status[7 + 6 * i + 3] = ids[i];
        o.mcu_status[847 + i] = 1;
        // Each peripheral's byte at 987 + 4i + 3 is set to i + 1.
        o.mcu_status[987 + 4 * i + 3] = static_cast<uint8_t>(i + 1);
    }
    // Captures console output so the printed table line can be counted.
    ConsoleCapture console;
    CMcuSession& s = LogIn(o);
    CPeriTable table;
    ASSERT_EQ(s.GetPeriTable(&table), 0);
    TPeriEqpStatus st;
    // Each peripheral, the one with id 0 included, is found by main type 2, its sub type and its
    // id.
    for (uint8_t id : {11, 0, 13}) {
        TMt t;
        memset(static_cast<void*>(&t), 0, sizeof t);
        t.m_byMainType = 2;
        t.m_bySubType = id == 11 ? 4 : id == 0 ? 5 : 2;
        t.m_byMtId = id;
        EXPECT_TRUE(table.GetAt(t, st)) << int(id);
        EXPECT_EQ(st.m_byOnline, 1);
    }
    // Two status requests of event 22667, one of them with id 13 in body byte 3; no 22671 posts.
    EXPECT_TRUE(WaitUntil([&] { return mcu_.CountPosts(22667) == 2; }));
    EXPECT_TRUE(mcu_.WaitForPost([](const McuPost& p) { return p.HeaderEvent() == 22667 && p.Body()[3] == 13; }));
    EXPECT_EQ(mcu_.CountPosts(22671), 0u);
    // The id-less peripheral, sub type 5, prints this line once.
    EXPECT_EQ(CountOf(console.text(), "GetPeriTableCmd EqpType = 5\n"), 1u);
}

}  // namespace
