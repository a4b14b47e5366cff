// MCU configuration: list setters, board status, assignments and the dump (no password).
#include "control/model/mcu_cfg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/control/model/log_capture.h"
#include "tests/support/test_support.h"

namespace {

// Only layer, slot, type and alias are set; every other board field keeps CBrdCfg's defaults, so
// state starts at 0.
CBrdCfg Board(u8 layer, u8 slot, u8 type, const char* alias = "") {
    CBrdCfg b;
    b.m_tBrdInfo.m_byLayer = layer;
    b.m_tBrdInfo.m_bySlotId = slot;
    b.m_tBrdInfo.m_byBrdType = type;
    SetFixedText(b.m_tBrdInfo.m_achAlias, alias);
    return b;
}

// The alias "rec" and id are what the dump test later looks for in the recorder line.
TEqpRecCfgInfo Rec(u8 id) {
    TEqpRecCfgInfo r;
    ZeroRecord(r);
    r.m_byEqpId = id;
    SetFixedText(r.m_achAlias, "rec");
    return r;
}

// Exposes the general configuration as raw bytes so the dump test can plant values at fixed
// offsets. Those offsets depend on that record's layout.
u8* Gen(CMcuCfg& c) { return reinterpret_cast<u8*>(&c.m_tCfg.m_tGeneralCfg); }

}  // namespace

// SetRecCfg with a count of 0 or -1 empties the list, and with 3 it copies all three.
// UpdateBrdStatus matches layer, slot and type and changes only the first match. A type mismatch,
// a null notify or an empty board list returns false.
TEST(McuCfg, ListSettersAndBoardStatus) {
    CMcuCfg c;
    EXPECT_TRUE(c.m_tMcu.IsNull());
    const TEqpRecCfgInfo recs[3] = {Rec(1), Rec(2), Rec(3)};
    c.SetRecCfg(3, recs);
    c.SetRecCfg(0, recs);
    EXPECT_EQ(0, c.m_cRecCfg.GetCount());
    c.SetRecCfg(3, recs);
    ASSERT_EQ(3, c.m_cRecCfg.GetCount());
    EXPECT_EQ(3, c.m_cRecCfg[2].m_byEqpId);
    c.SetRecCfg(-1, recs);
    EXPECT_EQ(0, c.m_cRecCfg.GetCount());

    const CBrdCfg boards[3] = {Board(1, 2, 7), Board(1, 3, 7), Board(1, 3, 7)};
    c.SetBrdCfg(3, boards);
    // Read against the expectations below, the fields are layer, slot, type, state and OS type:
    // {1, 3, 7, 5, 1} sets state 5 and OS type 1 on board index 1.
    TBoardStatusNotify n = {1, 2, 8, 5, 1};  // same place, another type
    EXPECT_FALSE(c.UpdateBrdStatus(&n));
    EXPECT_EQ(0, c.m_cBrdCfg[0].m_tBrdInfo.m_byBrdState);
    n = {1, 3, 7, 5, 1};
    EXPECT_TRUE(c.UpdateBrdStatus(&n));
    EXPECT_EQ(5, c.m_cBrdCfg[1].m_tBrdInfo.m_byBrdState);
    EXPECT_EQ(1, c.m_cBrdCfg[1].m_tBrdInfo.m_byOsType);
    EXPECT_EQ(0, c.m_cBrdCfg[2].m_tBrdInfo.m_byBrdState);  // only the first match
    EXPECT_FALSE(c.UpdateBrdStatus(nullptr));
    CMcuCfg empty;
    EXPECT_FALSE(empty.UpdateBrdStatus(&n));
}

// Assigning a tagMcuExt copies alias and CPU percentage but keeps this record's id (sub type 7,
// local index) and does not copy the reserved byte. Assigning a TMcuEqpCfg replaces the equipment
// part.
TEST(McuCfg, Assignments) {
    CMcuCfg c;
    c.m_tMcu.SetMcuIdx(LOCAL_MCUIDX);
    c.m_tMcu.SetMainType(TYPE_MCU);
    c.m_tMcu.SetSubType(7);
    tagMcuExt ext;
    ZeroRecord(ext);
    ext.m_tMcu.SetNullAll();
    SetFixedText(ext.m_tAlias.m_achAlias, "mcu-one");
    ext.m_byCpuPercentage = 42;
    ext.m_abyReserved1[0] = 9;
    c = ext;
    EXPECT_EQ(7, c.m_tMcu.GetSubType());
    EXPECT_EQ(LOCAL_MCUIDX, c.m_tMcu.GetMcuIdx());
    EXPECT_STREQ("mcu-one", c.m_tAlias.m_achAlias);
    EXPECT_EQ(42, c.m_byCpuPercentage);
    EXPECT_EQ(0, c.m_abyReserved1[0]);

    TMcuEqpCfg eqp;
    ZeroRecord(eqp);
    eqp.m_byLayer = 3;
    c = eqp;
    EXPECT_EQ(3, c.m_tCfg.m_tEqpCfg.m_byLayer);

    // Assigning another CMcuCfg takes its ack flag, net type and board list. It keeps this
    // record's two-entry VRS list and its extended part, such as the alias.
    CMcuCfg other;
    other.m_bGetCfgAck = 1;
    other.m_tCfg.m_byNetType = 2;
    const TEqpVrsRecCfgInfo vrs;
    other.SetVrsCfg(1, &vrs);
    other.SetBrdCfg(1, std::vector<CBrdCfg>{Board(1, 1, 1)}.data());
    c.SetVrsCfg(2, std::vector<TEqpVrsRecCfgInfo>(2).data());
    c = other;
    EXPECT_EQ(1u, c.m_bGetCfgAck);
    EXPECT_EQ(2, c.m_tCfg.m_byNetType);
    EXPECT_EQ(1, c.m_cBrdCfg.GetCount());
    EXPECT_EQ(2, c.m_cVrsCfg.GetCount());      // the recording-server list stays
    EXPECT_STREQ("mcu-one", c.m_tAlias.m_achAlias);  // and so does the extended part
}

// The dump has to print the username but show the password as asterisks. It must leave the stored
// bytes untouched (compared with before) and never emit "secret" or the four leading bytes through
// either the log or the console.
TEST(McuCfg, DumpHidesThePassword) {
    CMcuCfg c;
    u8* g = Gen(c);
    memcpy(g + 3457, "admin", 5);
    const char scrambled[] = "\x12\x34\x56\x78secret";
    memcpy(g + 3490, scrambled, sizeof scrambled - 1);
    g[0] = 9;           // more styles than the record holds: five are printed
    g[795] = 200;       // more traps than the record holds
    g[1994 + 14] = 5;   // no net type name
    g[1994 + 16] = 2;   // two DSC net parameters, the first unused
    g[1994 + 17 + 45 + 3] = 7;
    g[1994 + 17 + 45 + 44] = 2;
    u8 before[33];
    memcpy(before, g + 3490, 33);
    c.SetBrdCfg(1, std::vector<CBrdCfg>{Board(1, 1, 1, "brd")}.data());
    const TEqpRecCfgInfo rec = Rec(4);
    c.SetRecCfg(1, &rec);
    // Drains records left by earlier tests, so TakeText holds only what PrintInfo logs.
    logcapture::Take();
    testsupport::ConsoleCapture console;
    c.PrintInfo();
    const std::string log = logcapture::TakeText();
    const std::string text = console.text();
    EXPECT_EQ(0, memcmp(before, g + 3490, 33));
    for (const std::string& secret : {std::string("secret"), std::string(scrambled, 4)}) {
        EXPECT_EQ(std::string::npos, log.find(secret));
        EXPECT_EQ(std::string::npos, text.find(secret));
    }
    EXPECT_NE(std::string::npos, log.find("Username = admin\nPassword = ******\n"));
    EXPECT_NE(std::string::npos, log.find("Net Type: LanMtProxyIpPos: 0\n"));
    EXPECT_NE(std::string::npos, log.find("NetType:LAN, Ip: 0x7\tIpMask: 0x0\tGateway: 0x0\tServerAlias: \n"));
    // The stored trap count 200 is printed as is, but entries stop at index 15: sixteen are
    // listed.
    EXPECT_NE(std::string::npos, log.find("traplist count: 200\n0. IpAddr:0x0"));
    EXPECT_NE(std::string::npos, log.find("15. IpAddr:0x0"));
    EXPECT_EQ(std::string::npos, log.find("16. IpAddr"));
    EXPECT_NE(std::string::npos, log.find("\nRec:rec\nEqpId:4, SwitchBrd:0, McuPort:0, RecPort:0, RecIp:0x0\n"));
    // Counts every occurrence of the style header by restarting the search one past each hit; the
    // planted count 9 must yield 5.
    size_t styles = 0;
    for (size_t p = log.find("VmpStyleInfo(SchemeId"); p != std::string::npos; p = log.find("VmpStyleInfo(SchemeId", p + 1)) {
        ++styles;
    }
    EXPECT_EQ(5u, styles);
    // The console text is compared as raw bytes, and the first line must start at position 0.
    EXPECT_EQ(0u, text.find("CMcuCfg MCU \305\344\326\303\320\305\317\242\264\362\323\241\nIsInited: FALSE\n"));
    EXPECT_NE(std::string::npos, text.find("\265\245\260\345(\262\273\272\254\302\274\317\361\273\372)\312\375\301\277: 1\n"));
    EXPECT_NE(std::string::npos, text.find("\302\274\317\361\273\372\312\375\301\277: 1\n\270\337\307\345BAS\312\375\301\277: 0\n"));
}
