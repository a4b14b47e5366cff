// The session's MCU status kept from the MCU's status and extension bodies
// (built byte by byte from the wire layout), read back through the record's
// fields and its print.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "control/session/mcu_session.h"
#include "tests/support/mcu_update_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fx = testsupport::mcufix;
namespace ms = testsupport::mcufix::mcustatus;
using fx::Bytes;

// Peripheral i of a list: equipment id i + 1 of kind 1 + i % 12, state and
// address from i.
fx::PeriEntry Peri(int i) {
    return {fx::Tmt(fx::kLocalMcu, 2, static_cast<uint8_t>(1 + i % 12), static_cast<uint8_t>(i + 1)),
            static_cast<uint8_t>(i ^ 0x5A), 0x0A000000u + static_cast<uint32_t>(i)};
}
std::vector<fx::PeriEntry> Peris(int first, int n) {
    std::vector<fx::PeriEntry> v;
    for (int i = 0; i < n; ++i) v.push_back(Peri(first + i));
    return v;
}

class McuStatus : public ::testing::Test {
protected:
    void SetUp() override { s_ = std::make_unique<CMcuSession>(); }
    u16 Status(const Bytes &b) { return s_->UpdateMcuStatus(b.data(), static_cast<u32>(b.size()), nullptr, 0, 0); }
    u16 Ext(const Bytes &b) { return s_->UpdateMcuStatus(nullptr, 0, b.data(), static_cast<u32>(b.size()), 1); }
    const TMcuStatus &Kept() const { return s_->m_cMcuCfg.m_tStatus; }
    // Entry i of the kept list equals peripheral `peri`.
    void ExpectEntry(int i, int peri) const {
        const fx::PeriEntry e = Peri(peri);
        EXPECT_EQ(memcmp(Kept().m_abyPeriEqp[i], e.tmt.data(), 6), 0) << i;
        EXPECT_EQ(Kept().m_abyPeriEqpState[i], e.state) << i;
        EXPECT_EQ(Kept().m_adwPeriEqpIp[i].Get(), e.ip) << i;
    }

    std::unique_ptr<CMcuSession> s_;
};

TEST_F(McuStatus, EveryFieldLandsWhereTheRecordReadsIt) {
    Bytes b = fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 140));
    b[ms::kDcsNum] = 1;
    const Bytes dcs = fx::Tmt(fx::kLocalMcu, 2, 13, 77);
    memcpy(b.data() + ms::kDcsTmt, dcs.data(), 6);
    b[ms::kDcsState] = 2;
    fx::Put32(b, ms::kDcsIp, 0xC0A80102);
    b[ms::kOngoing] = 6;
    b[ms::kSchedule] = 7;
    fx::Put16(b, ms::kJoinedMt, 258);
    b[ms::kRegedGk] = 1;
    fx::Put16(b, ms::kReserved, 0xBEEF);
    b[ms::kMsEntity] = 9;
    b[ms::kMsType] = 4;
    b[ms::kMpNum] = 2;
    b[ms::kMtAdpNum] = 3;
    b[ms::kNPlusState] = 1;
    fx::Put32(b, ms::kNPlusMcu, 0x0A000001);
    b[ms::kConfiged] = 1;
    b[ms::kCfgFileState] = 3;
    fx::Put32(b, ms::kFlags, 0x80000000u | 0x04 | 0x08 | 0x20);
    fx::Put32(b, ms::kRunTime, 90061);  // 1 day 1 h 1 min 1 s
    fx::Put16(b, ms::kHdiMt, 11);
    fx::Put16(b, ms::kPcMt, 12);
    fx::Put16(b, ms::kLastU16, 0x1234);

    EXPECT_EQ(Status(b), 0x1234);
    const TMcuStatus &t = Kept();
    EXPECT_EQ(t.m_byPeriEqpNum, 140);
    for (int i = 0; i < 140; ++i) ExpectEntry(i, i);
    EXPECT_EQ(t.PeriEqp(139).GetEqpId(), 140);
    EXPECT_EQ(t.PeriEqp(5).GetSubType(), 6);
    EXPECT_EQ(t.m_byDcsNum, 1);
    EXPECT_EQ(t.Dcs().GetEqpId(), 77);
    EXPECT_EQ(t.Dcs().GetSubType(), 13);
    EXPECT_EQ(t.m_byDcsState, 2);
    EXPECT_EQ(t.m_dwDcsIp.Get(), 0xC0A80102u);
    EXPECT_EQ(t.m_wReserved3.Get(), 0xBEEF);
    EXPECT_EQ(t.m_wExtValue, 0x1234);
    // The MCU's own TMt in the body is not the session's to keep.
    EXPECT_EQ(memcmp(t.m_abyMcu, "\0\0\0\0\0\0", 6), 0);

    // The record's reader shows every labelled field with the value the MCU sent.
    s_->m_cMcuCfg.m_byCpuPercentage = 42;
    testsupport::ConsoleCapture console;
    auto copy = std::make_unique<tagMcuExt>();
    ASSERT_EQ(s_->GetMcu(copy.get()), 0);
    copy->Print();
    EXPECT_EQ(
        "MCU Current Status: \n"
        "\tIs Run OK:1\n"
        "\tExist mp: 1, Exist mtadp: 1, Exist dsc module<DSC.0, MDSC.0, HDSC.1>\n"
        "\tConfig file state: Partly success\n"
        "\tIs Mcu Configed: 1\n"
        "\tIsReggedGk:1, Mp Num:2, H323MtAdp Num:3, PeirEqpNum:140, DcsNum:1\n"
        "\tOngoingConf:6, ScheduleConf:7, AllJoinedMt:258\n"
        "\tNPlusState:1, NPlus Replaced Mcu:0xa000001\n"
        "\tMS conflict entity ID:9, Type:4\n"
        "\tPersistant running time: 1.day 1.h 1.m 1.s\n"
        "\tHDI access Mt Num: 11\n"
        "\taccess PCMt Num: 12\n"
        "cpu usage 42 %\n",
        console.text());
}

TEST_F(McuStatus, ShortBodyReadsAsZeroPaddedAndCountsStayInTheList) {
    // A full status first, so that stale values would show.
    Bytes full = fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 3));
    full[ms::kOngoing] = 5;
    fx::Put16(full, ms::kLastU16, 7);
    Status(full);

    Bytes shortBody = fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(100, 2));
    shortBody.resize(ms::kPeriTmt + 6 * 2);  // the count and two TMts only
    EXPECT_EQ(Status(shortBody), 0);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 2);
    EXPECT_EQ(memcmp(Kept().m_abyPeriEqp[1], Peri(101).tmt.data(), 6), 0);
    EXPECT_EQ(Kept().m_abyPeriEqpState[1], 0);
    EXPECT_EQ(Kept().m_adwPeriEqpIp[1].Get(), 0u);
    EXPECT_EQ(Kept().m_byOngoingConfNum, 0);
    EXPECT_EQ(Kept().m_wExtValue, 0);

    // An empty body and a count beyond the 140 entries a status carries.
    EXPECT_EQ(s_->UpdateMcuStatus(full.data(), 0, nullptr, 0, 0), 0);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 0);
    full[ms::kPeriNum] = 200;
    Status(full);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 140);
}

TEST_F(McuStatus, ExtensionAddsBehindTheKeptEntries) {
    Status(fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 140)));
    Ext(fx::McuExtStatus(Peris(140, 10)));
    EXPECT_EQ(Kept().m_byPeriEqpNum, 150);
    for (int i = 138; i < 150; ++i) ExpectEntry(i, i);

    // A plain status resets the count to its own.
    Status(fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 3)));
    EXPECT_EQ(Kept().m_byPeriEqpNum, 3);
    Ext(fx::McuExtStatus(Peris(3, 2)));
    EXPECT_EQ(Kept().m_byPeriEqpNum, 5);
    ExpectEntry(4, 4);

    // With a status beside it, the extension call keeps the status's last value
    // too.
    Bytes status = fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), {});
    fx::Put16(status, ms::kLastU16, 0x0102);
    const Bytes ext = fx::McuExtStatus(Peris(5, 1));
    EXPECT_EQ(s_->UpdateMcuStatus(status.data(), static_cast<u32>(status.size()), ext.data(),
                                  static_cast<u32>(ext.size()), 1),
              0x0102);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 6);
    EXPECT_EQ(Ext(fx::McuExtStatus({})), 0x0102);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 6);
}

TEST_F(McuStatus, ExtensionsStopAtTheListsRoomAndMalformedOnesAreDropped) {
    Status(fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 140)));
    Ext(fx::McuExtStatus(Peris(140, 60)));  // room for 52
    EXPECT_EQ(Kept().m_byPeriEqpNum, 192);
    ExpectEntry(191, 191);
    Ext(fx::McuExtStatus(Peris(200, 5)));
    EXPECT_EQ(Kept().m_byPeriEqpNum, 192);
    ExpectEntry(191, 191);
    EXPECT_EQ(s_->GetDroppedBodies(), 0u);

    // A body that does not hold the entries it claims changes nothing.
    Status(fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 1)));
    Bytes cut = fx::McuExtStatus(Peris(50, 10));
    cut.pop_back();
    Ext(cut);
    cut[0] = 255;
    Ext(cut);
    EXPECT_EQ(s_->UpdateMcuStatus(nullptr, 0, nullptr, 0, 1), 0);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 1);
    EXPECT_EQ(s_->GetDroppedBodies(), 3u);
}

}  // namespace
