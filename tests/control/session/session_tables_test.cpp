// The session's MCU status, templates, scheduled conferences and template call groups,
// kept from the MCU's bodies (built byte by byte from the wire layout in the shared
// fixtures) and read back through the records, the reports and the application's copies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/diagnostics/event_names.h"
#include "control/session/mcu_session.h"
#include "tests/support/mcu_update_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fx = testsupport::mcufix;
namespace ms = testsupport::mcufix::mcustatus;
using fx::Bytes;

// Peripheral i of a list: equipment id i + 1 of kind 1 + i % 12, state and address from i.
fx::PeriEntry Peri(int i) {
    // Example i = 5: sub type 6, equipment id 6, state 5 ^ 0x5A = 0x5F, address 0x0A000005. The
    // same i always yields the same entry, which ExpectEntry relies on.
    return {fx::Tmt(fx::kLocalMcu, 2, static_cast<uint8_t>(1 + i % 12), static_cast<uint8_t>(i + 1)),
            static_cast<uint8_t>(i ^ 0x5A), 0x0A000000u + static_cast<uint32_t>(i)};
}
// Peripherals first to first + n - 1, so entry k of the list is Peri(first + k).
std::vector<fx::PeriEntry> Peris(int first, int n) {
    std::vector<fx::PeriEntry> v;
    for (int i = 0; i < n; ++i) v.push_back(Peri(first + i));
    return v;
}

// Status sends only a plain status body (extension flag 0) and Ext only an extension body (flag
// 1). Kept reads the session's stored TMcuStatus directly, not a copy.
class McuStatus : public ::testing::Test {
protected:
    void SetUp() override { s_ = std::make_unique<CMcuSession>(); }
    // The return value is the status body's last 16-bit field, as the tests below check.
    u16 Status(const Bytes& b) { return s_->UpdateMcuStatus(b.data(), static_cast<u32>(b.size()), nullptr, 0, 0); }
    u16 Ext(const Bytes& b) { return s_->UpdateMcuStatus(nullptr, 0, b.data(), static_cast<u32>(b.size()), 1); }
    const TMcuStatus& Kept() const { return s_->m_cMcuCfg.m_tStatus; }
    // Entry i of the kept list equals peripheral `peri`.
    void ExpectEntry(int i, int peri) const {
        const fx::PeriEntry e = Peri(peri);
        // Compares the 6 TMt bytes, the state byte and the 32-bit address with those of
        // Peri(peri).
        EXPECT_EQ(memcmp(Kept().m_abyPeriEqp[i], e.tmt.data(), 6), 0) << i;
        EXPECT_EQ(Kept().m_abyPeriEqpState[i], e.state) << i;
        EXPECT_EQ(Kept().m_adwPeriEqpIp[i].Get(), e.ip) << i;
    }

    std::unique_ptr<CMcuSession> s_;
};

TEST_F(McuStatus, EveryFieldLandsWhereTheRecordReadsIt) {
    // A full list of 140 peripherals with every other field set at its fixture offset, so a field
    // read from the wrong place shows up as a wrong value.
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

    // The last field is both returned and kept as m_wExtValue.
    EXPECT_EQ(Status(b), 0x1234);
    const TMcuStatus& t = Kept();
    EXPECT_EQ(t.m_byPeriEqpNum, 140);
    // All 140 entries must match their peripherals; by Peri, PeriEqp(139) has id 140 and
    // PeriEqp(5) sub type 6.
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
    // ConsoleCapture collects console output for its lifetime, so Print's whole text can be
    // compared below.
    testsupport::ConsoleCapture console;
    auto copy = std::make_unique<tagMcuExt>();
    ASSERT_EQ(s_->GetMcu(copy.get()), 0);
    // Print runs on the copy, so the text shows what GetMcu copied, the 42 % CPU included. The run
    // time 90061 s = 86400 + 3600 + 60 + 1 prints as 1.day 1.h 1.m 1.s.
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
    // Ongoing count 5 and last field 7 are values the short body must not leave behind.
    full[ms::kOngoing] = 5;
    fx::Put16(full, ms::kLastU16, 7);
    Status(full);

    Bytes shortBody = fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(100, 2));
    // Cut after the count and two 6-byte TMts, so states, addresses and every later field are
    // absent.
    shortBody.resize(ms::kPeriTmt + 6 * 2);  // the count and two TMts only
    // Absent fields read as zero, not as the earlier body's values, and the return is the zero
    // last field.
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
    // A count of 200 is held to 140, the list length of a status body.
    full[ms::kPeriNum] = 200;
    Status(full);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 140);
}

TEST_F(McuStatus, ExtensionAddsBehindTheKeptEntries) {
    Status(fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 140)));
    // The ten extension entries go after the 140 kept ones; the check runs from 138 to 149, across
    // the join.
    Ext(fx::McuExtStatus(Peris(140, 10)));
    EXPECT_EQ(Kept().m_byPeriEqpNum, 150);
    for (int i = 138; i < 150; ++i) ExpectEntry(i, i);

    // A plain status resets the count to its own.
    Status(fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 3)));
    // The plain status replaced the count of 150 with its own 3.
    EXPECT_EQ(Kept().m_byPeriEqpNum, 3);
    Ext(fx::McuExtStatus(Peris(3, 2)));
    EXPECT_EQ(Kept().m_byPeriEqpNum, 5);
    ExpectEntry(4, 4);

    // With a status beside it, the extension call keeps the status's last value too.
    Bytes status = fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), {});
    fx::Put16(status, ms::kLastU16, 0x0102);
    const Bytes ext = fx::McuExtStatus(Peris(5, 1));
    // With both bodies and the flag set, the count goes from 5 to 6. The extension entry lands
    // behind the five kept entries, not behind this status's empty list, and the status's last
    // field 0x0102 is returned.
    EXPECT_EQ(s_->UpdateMcuStatus(status.data(), static_cast<u32>(status.size()), ext.data(),
                                  static_cast<u32>(ext.size()), 1),
              0x0102);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 6);
    // An empty extension adds nothing and returns the kept last field.
    EXPECT_EQ(Ext(fx::McuExtStatus({})), 0x0102);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 6);
}

TEST_F(McuStatus, ExtensionsStopAtTheListsRoomAndMalformedOnesAreDropped) {
    Status(fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 140)));
    Ext(fx::McuExtStatus(Peris(140, 60)));  // room for 52
    // 140 + 52 = 192 fills the list's room, and the other 8 entries are left out.
    EXPECT_EQ(Kept().m_byPeriEqpNum, 192);
    ExpectEntry(191, 191);
    // A full list takes no more, and that is not counted as a dropped body.
    Ext(fx::McuExtStatus(Peris(200, 5)));
    EXPECT_EQ(Kept().m_byPeriEqpNum, 192);
    ExpectEntry(191, 191);
    EXPECT_EQ(s_->GetDroppedBodies(), 0u);

    // A body that does not hold the entries it claims changes nothing.
    Status(fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), Peris(0, 1)));
    Bytes cut = fx::McuExtStatus(Peris(50, 10));
    // Now one byte short of the 10 entries claimed.
    cut.pop_back();
    Ext(cut);
    // The count byte set to 255, far beyond the body.
    cut[0] = 255;
    Ext(cut);
    // A null extension with the flag set is also dropped.
    EXPECT_EQ(s_->UpdateMcuStatus(nullptr, 0, nullptr, 0, 1), 0);
    EXPECT_EQ(Kept().m_byPeriEqpNum, 1);
    // Three drops, and the count stays at the 1 from the plain status.
    EXPECT_EQ(s_->GetDroppedBodies(), 3u);
}

// ---------------------------------------------------------------- templates ----

CConfId TableConfId(const testsupport::McuConfId& id) {
    // Copies the 16 fixture id bytes into a CConfId for message ids and table lookups.
    CConfId c;
    memcpy(c.m_abyConfId, id.data(), 16);
    return c;
}
Bytes Seq(uint8_t first, size_t n) {
    // Bytes first, first + 1 and so on, wrapping past 255 through the uint8_t cast; used as
    // recognisable filler.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) fx::Append(b, p);
    return b;
}
// Reads a fixed char field up to its first NUL, or all n bytes if it has none.
std::string Text(const char* pch, size_t n) { return std::string(pch, strnlen(pch, n)); }

// Used as both the session's source id and each message's instance; with the two equal, the tests
// expect the staged report to be marked as the session's own request.
constexpr u8 kTableOwnInstance = 7;
// Dispatching-console parts of a template with none of them: no block, no HDU channels, no
// second list, no call groups (135 skipped bytes and the auto group-call status).
const Bytes kNoVcsParts = Concat({Bytes{0, 0, 0, 0}, Bytes(136, 0)});

class Templates : public ::testing::Test {
protected:
    void SetUp() override {
        s_ = std::make_unique<CMcuSession>();
        s_->m_dwMcuSrcId = kTableOwnInstance;
        msg_ = std::make_unique<CServMsg>();
    }
    // One notification message is reused: event, instance, the id and the body are set afresh on
    // each call.
    CServMsg& Msg(const testsupport::McuConfId& id, const Bytes& body) {
        msg_->Clear();
        msg_->SetEventId(fx::kTemSchConfInfoNotif);
        msg_->SetInstance(kTableOwnInstance);
        msg_->SetConfId(TableConfId(id));
        msg_->SetMsgBody(body.data(), static_cast<u32>(body.size()));
        return *msg_;
    }
    BOOL32 Update(const testsupport::McuConfId& id, const Bytes& body) {
        // UpdateTemSchInfo stages its report into p_, which StagedBytes reads back.
        return s_->UpdateTemSchInfo(Msg(id, body), p_);
    }
    CTemSchConf& Slot(int i) { return s_->m_cConfTemSchTable.m_atTemSchConf[i]; }
    Bytes StagedBytes() const { return Bytes(p_.m_pbyMsgBody, p_.m_pbyMsgBody + p_.m_dwBodyLen); }
    // Conference info of a template (take mode 2) or booking (0), modules by flag.
    static Bytes Info(const testsupport::McuConfId& id, uint8_t take, bool tv_wall, bool vmp,
                      const std::string& name = "conf") {
        // take 2 makes a template and 0 a booking, while 1, an ongoing conference, is not stored
        // (a test below shows this). The two flags say which modules follow the terminal list.
        Bytes b = fx::ConfInfo(id, take, 0, name);
        b[fx::kHasTvWall] = tv_wall ? 1 : 0;
        b[fx::kHasVmp] = vmp ? 1 : 0;
        return b;
    }

    std::unique_ptr<CMcuSession> s_;
    std::unique_ptr<CServMsg> msg_;
    tagMcsParam p_{};
};

TEST_F(Templates, ConsoleTemplateWithEveryTerminalFormAndTheCompositorRightAfterTheList) {
    const auto id = fx::ConfId(1);
    const Bytes info = Info(id, 2, false, true);
    const Bytes body = Concat({info,
                               fx::MtList({fx::MtEntryIp(0x0A000001, 1720, 768),
                                           fx::MtEntryIpE164(0x0A000002, "123456", 384),  // n = 10: 14 bytes
                                           fx::MtEntryAlias(3, "h323name", 512)}),
                               fx::VmpModule(1, Seq(1, 20), Seq(21, 20)), fx::ConfInfoExVmpMember(22, 9, 3)});
    // Update returns 1 once the record is stored; the first store takes slot 0 of the template
    // half.
    ASSERT_EQ(Update(id, body), 1);

    CTemSchConf& t = Slot(0);
    EXPECT_EQ(t.m_dwInUse, 1u);
    EXPECT_EQ(t.m_tConfInfo.m_cConfId, TableConfId(id));
    ASSERT_EQ(t.m_cMtList.GetCount(), 3);
    // IP form: type 1, address, port and dial rate.
    const TAddMtInfo& ip = t.m_cMtList[0];
    EXPECT_EQ(ip.m_tAlias.m_AliasType, 1);
    EXPECT_EQ(ip.m_tAlias.m_dwIpAddr.Get(), 0x0A000001u);
    EXPECT_EQ(ip.m_tAlias.m_wPort.Get(), 1720);
    EXPECT_EQ(ip.m_wDialBitRate.Get(), 768);
    const TAddMtInfo& e164 = t.m_cMtList[1];
    EXPECT_EQ(e164.m_tAlias.m_AliasType, 7);
    // The E164 form keeps the 4 address bytes and then the digits in the alias; 11 bytes take in
    // the NUL after them.
    EXPECT_EQ(memcmp(e164.m_tAlias.m_achAlias,
                     "\x0a\x00\x00\x02"
                     "123456",
                     11),
              0);  // NUL after the number
    EXPECT_EQ(e164.m_wDialBitRate.Get(), 384);
    const TAddMtInfo& alias = t.m_cMtList[2];
    EXPECT_EQ(alias.m_tAlias.m_AliasType, 3);
    EXPECT_EQ(Text(alias.m_tAlias.m_achAlias, 128), "h323name");
    EXPECT_EQ(alias.m_wDialBitRate.Get(), 512);

    // No TV-wall module was read: the compositor module directly follows the list.
    const tagMcsVmpModule& vmp = t.m_tVmpModule;
    // The compositor parameters are 168 bytes counting up from 1; the two member halves sit at
    // 0..19 and 25..44.
    EXPECT_EQ(memcmp(&vmp.m_tVMPParam, Seq(1, 168).data(), 168), 0);
    EXPECT_EQ(Bytes(vmp.m_abyMember, vmp.m_abyMember + 20), Seq(1, 20));
    EXPECT_EQ(Bytes(vmp.m_abyMember + 25, vmp.m_abyMember + 45), Seq(21, 20));
    // The extended information follows the modules (channel 22 from it).
    EXPECT_EQ(vmp.m_abyMember[22], 9);
    EXPECT_EQ(vmp.m_abyMember[25 + 22], 3);
    const Bytes zero(fx::kTvWallModuleSize, 0);
    // The TV-wall module stays zero because its flag was off.
    EXPECT_EQ(memcmp(&t.m_tMultiTvWallModule, zero.data(), zero.size()), 0);

    // The staged report holds the conference id and the info part only, not the list or the
    // modules.
    const Bytes want = fx::Staged(id, Bytes(info.begin(), info.end()));
    EXPECT_EQ(StagedBytes(), want);
    EXPECT_EQ(p_.m_bOwnRequest, 1);
}

TEST_F(Templates, EmptyListAndBothModules) {
    const auto id = fx::ConfId(1);
    // A recognisable TV-wall module of exactly the fixture size. With both flags on it sits
    // between the list and the compositor.
    Bytes tv_wall = Seq(50, fx::kTvWallModuleSize);
    const Bytes body = Concat({Info(id, 2, true, true), fx::MtList({}), tv_wall,
                               fx::VmpModule(7, Seq(1, 20), Seq(21, 20)), fx::ConfInfoExVmpMember(21, 4, 1)});
    ASSERT_EQ(Update(id, body), 1);
    EXPECT_EQ(Slot(0).m_cMtList.GetCount(), 0);
    EXPECT_EQ(memcmp(&Slot(0).m_tMultiTvWallModule, tv_wall.data(), tv_wall.size()), 0);
    EXPECT_EQ(memcmp(&Slot(0).m_tVmpModule.m_tVMPParam, Seq(7, 168).data(), 168), 0);
    EXPECT_EQ(Slot(0).m_tVmpModule.m_abyMember[21], 4);

    // A body that ends after the list: no modules, no extended information.
    const auto bare = fx::ConfId(2);
    // A second id takes slot 1.
    ASSERT_EQ(Update(bare, Concat({Info(bare, 2, false, false), fx::MtList({fx::MtEntryIp(1, 2, 3)})})), 1);
    EXPECT_EQ(Slot(1).m_cMtList.GetCount(), 1);
}

TEST_F(Templates, HalvesSlotsAndWhatIsNotStored) {
    const auto id = fx::ConfId(1), other = fx::ConfId(40);
    // A body with an empty list and no modules, varying only take mode and name.
    auto body = [&](const testsupport::McuConfId& i, uint8_t take, const std::string& name) {
        return Concat({Info(i, take, false, false, name), fx::MtList({})});
    };
    // other goes first and holds slot 0, so id's template lands in slot 1.
    ASSERT_EQ(Update(other, body(other, 2, "other")), 1);
    ASSERT_EQ(Update(id, body(id, 2, "tmpl")), 1);
    // A booking with the template's id goes to the schedule half, apart from it.
    ASSERT_EQ(Update(id, body(id, 0, "booked")), 1);
    EXPECT_EQ(Text(Slot(1).m_tConfInfo.m_achConfName, 65), "tmpl");
    // 64 is the first slot of the schedule half.
    EXPECT_EQ(Slot(64).m_dwInUse, 1u);
    EXPECT_EQ(Text(Slot(64).m_tConfInfo.m_achConfName, 65), "booked");
    // The same id again replaces its slot.
    ASSERT_EQ(Update(id, body(id, 2, "tmpl2")), 1);
    EXPECT_EQ(Text(Slot(1).m_tConfInfo.m_achConfName, 65), "tmpl2");
    // The replacement does not spread into slot 2.
    EXPECT_EQ(Slot(2).m_dwInUse, 0u);

    // An ongoing conference is only named on the console.
    testsupport::ConsoleCapture console;
    const auto ongoing = fx::ConfId(80);
    // Take mode 1 returns 0 and stores nothing. The console line gives the event's name and
    // number.
    EXPECT_EQ(Update(ongoing, body(ongoing, 1, "live")), 0);
    const std::string want =
        std::string(" ") + GetEventContent(fx::kTemSchConfInfoNotif) + "(22089) message conf ongoing\n";
    EXPECT_NE(console.text().find(want), std::string::npos) << console.text();
    EXPECT_EQ(Slot(2).m_dwInUse, 0u);

    // A dispatching console's conference on a console, and a session of neither kind.
    const auto vcs = fx::ConfId(90, true);
    // This conference form under the default application kind is refused.
    EXPECT_EQ(Update(vcs, body(vcs, 2, "vcs")), 0);
    // 99 is neither of the two kinds, so the session prints the error, stores nothing, and slot 1
    // keeps tmpl2.
    s_->m_dwMcuAppId = 99;
    console.clear();
    EXPECT_EQ(Update(id, body(id, 2, "x")), 0);
    EXPECT_NE(console.text().find("[CMcuSession::UpdateTemSchInfo]Error: pelmo is neither used for mcs nor vcs."),
              std::string::npos);
    EXPECT_EQ(Text(Slot(1).m_tConfInfo.m_achConfName, 65), "tmpl2");

    // A full half stores nothing.
    s_->m_dwMcuAppId = 75;
    // All 64 template slots are taken, so a new template id finds no slot and returns 0.
    for (int i = 0; i < 64; ++i) Slot(i).m_dwInUse = 1;
    const auto extra = fx::ConfId(120);
    EXPECT_EQ(Update(extra, body(extra, 2, "extra")), 0);
}

TEST_F(Templates, DispatchingConsolePartsComeBeforeTheExtendedInformation) {
    s_->m_dwMcuAppId = 83;
    const auto id = fx::ConfId(1, true);
    const Bytes groups = Concat({fx::TemplateGroup("g1", 5, 1, 2), fx::TemplateGroup("g2", 6, 9, 1)});
    // Flag 1, then a 16-bit length at byte 1 covering the group-count byte plus the groups, then
    // the count 2.
    Bytes group_part = {1, 0, 0, 2};
    fx::Put16(group_part, 1, static_cast<uint16_t>(groups.size() + 1));
    const Bytes vcs_data = Seq(3, fx::kVcsTemDataSize);
    // After the list come block flag 1 and the block, HDU count 2 with 4 bytes per channel,
    // second-list flag 1 and the list, the group part and groups, and the extended information
    // last.
    const Bytes body = Concat(
        {Info(id, 2, false, false), fx::MtList({fx::MtEntryIp(0x0A000001, 1720, 768)}), Bytes{1},
         vcs_data,                          // dispatching-console block
         Bytes{2, 1, 2, 3, 4, 5, 6, 7, 8},  // two HDU channels
         Bytes{1}, fx::MtList({fx::MtEntryIp(0x0A000003, 1, 2), fx::MtEntryAlias(7, "e164", 64)}),  // general form here
         group_part, groups, fx::ConfInfoExVmpMember(23, 5, 2)});
    ASSERT_EQ(Update(id, body), 1);
    const CTemSchConf& t = Slot(0);
    EXPECT_EQ(memcmp(&t.m_tVcsData, vcs_data.data(), vcs_data.size()), 0);
    ASSERT_EQ(t.m_vecHduChnl.size(), 2u);
    // Channel 1 carries bytes 5 to 8, so its byte 3 is 8.
    EXPECT_EQ(t.m_vecHduChnl[1].m_abyInfo[3], 8);
    ASSERT_EQ(t.m_cMtList2.GetCount(), 2);
    EXPECT_EQ(Text(t.m_cMtList2[1].m_tAlias.m_achAlias, 128), "e164");
    ASSERT_EQ(t.m_vecVcsGroup.size(), 2u);
    EXPECT_EQ(Text(t.m_vecVcsGroup[0].m_achGroupName, 32), "g1");
    EXPECT_EQ(t.m_vecVcsGroup[0].m_wEntryNum, 2);
    EXPECT_EQ(t.m_vecVcsGroup[0].m_wValue, 5);
    EXPECT_EQ(t.m_vecVcsGroup[0].m_vecEntry[1].m_abyInfo[0], 2);
    EXPECT_EQ(t.m_vecVcsGroup[1].m_vecEntry[0].m_abyInfo[163], 9);
    EXPECT_EQ(t.m_tVmpModule.m_abyMember[23], 5);

    // Without call groups: 135 bytes skipped and the auto group-call status.
    const auto id2 = fx::ConfId(2, true);
    // The 0xEE filler shows the 135 bytes are skipped, not stored anywhere.
    Bytes skipped(135, 0xEE);
    testsupport::ConsoleCapture console;
    // All four flags 0, then the skipped bytes, the status byte 1 and the extended information.
    ASSERT_EQ(Update(id2, Concat({Info(id2, 2, false, false, "auto"), fx::MtList({}), Bytes{0}, Bytes{0}, Bytes{0},
                                  Bytes{0}, skipped, Bytes{1}, fx::ConfInfoExVmpMember(24, 6, 1)})),
              1);
    EXPECT_EQ(Slot(1).m_byAutoGroupCallStatus, 1);
    EXPECT_TRUE(Slot(1).m_vecVcsGroup.empty());
    EXPECT_EQ(Slot(1).m_tVmpModule.m_abyMember[24], 6);
    EXPECT_NE(console.text().find("\n[pelmo] ConfName:auto,  Auto GroupCall status:1\n"), std::string::npos);
}

TEST_F(Templates, BodiesThatDoNotHoldWhatTheyClaimFreeTheSlot) {
    s_->m_dwMcuAppId = 83;
    const auto id = fx::ConfId(1, true);
    const Bytes info = Info(id, 2, false, false);
    const Bytes no_vcs = {0, 0, 0, 0};
    // Block flag 0, HDU count 0 and second-list flag 1, then the given tail.
    auto vcs_tail = [&](const Bytes& tail) { return Concat({Bytes{0, 0, 1}, tail}); };
    Bytes cut_group = fx::TemplateGroup("g", 0, 0, 2);  // two entries claimed, one sent
    cut_group.resize(cut_group.size() - fx::kVcsEntrySize);
    // counted is true only for cases whose reading ran past the body, the ones expected to raise
    // GetDroppedBodies. Inconsistencies inside the body free the slot without counting.
    struct Case {
        const char* what;
        Bytes body;
        bool counted;  // ran past the body
    };
    const std::vector<Case> cases = {
        {"list longer than its entries", Concat({info, fx::MtList({fx::MtEntryIp(1, 2, 3)}, -3), no_vcs}), false},
        {"list past the body", Concat({info, fx::MtList({fx::MtEntryIp(1, 2, 3)}, 40)}), true},
        {"number shorter than the address", Concat({info, fx::MtList({Bytes{7, 2, 1, 2, 3, 4}}), no_vcs}), false},
        {"TV-wall module cut", Concat({Info(id, 2, true, false), fx::MtList({}), Bytes(100, 0)}), true},
        {"second list not exact",
         Concat({info, fx::MtList({}), vcs_tail(fx::MtList({fx::MtEntryIp(1, 2, 3)}, -3)), Bytes{0}}), false},
        {"group entries past the body", Concat({info, fx::MtList({}), Bytes{0, 0, 0, 1, 0, 200, 1}, cut_group}), true},
        {"HDU channels past the body", Concat({info, fx::MtList({}), Bytes{0, 9, 1, 2}}), true},
    };
    // A well-formed template with no dispatching-console parts, stored again before each case so
    // that each failure is seen to free a stored slot.
    const Bytes good = Concat({info, fx::MtList({}), no_vcs, Bytes(136, 0)});
    for (const Case& c : cases) {
        ASSERT_EQ(Update(id, good), 1) << c.what;
        const u32 dropped = s_->GetDroppedBodies();
        // A bad body returns 0 and frees slot 0 and its list, and the lookup then misses.
        EXPECT_EQ(Update(id, c.body), 0) << c.what;
        EXPECT_EQ(Slot(0).m_dwInUse, 0u) << c.what;
        EXPECT_EQ(Slot(0).m_cMtList.GetCount(), 0) << c.what;
        CTemSchConf copy;
        EXPECT_EQ(s_->GetConfTempByConfId(TableConfId(id), copy), PELMO_ERR_BAD_ARG) << c.what;
        EXPECT_EQ(s_->GetDroppedBodies() - dropped, c.counted ? 1u : 0u) << c.what;
    }
    // Only the first 1000 bytes of the conference info are sent, and the body is rejected.
    EXPECT_EQ(Update(id, Bytes(info.begin(), info.begin() + 1000)), 0);
}

// ---------------------------------------------------------------- call groups ----

class Groups : public Templates {
protected:
    // Call-group tests run as app 83, the dispatching-console kind.
    void SetUp() override {
        Templates::SetUp();
        s_->m_dwMcuAppId = 83;
    }
    BOOL32 Groups_(const testsupport::McuConfId& id, const Bytes& packet, u32 received) {
        msg_->Clear();
        msg_->SetInstance(kTableOwnInstance);
        msg_->SetConfId(TableConfId(id));
        // p_ is reset so a report staged by an earlier call cannot pass for this one.
        p_ = tagMcsParam{};
        // received may be smaller than the packet, as when fewer bytes arrived than the packet
        // states.
        return s_->UpdateVcsGrpInfo(*msg_, p_, tagDataPtr{packet.data(), received});
    }
    BOOL32 Groups_(const testsupport::McuConfId& id, const Bytes& packet) {
        return Groups_(id, packet, static_cast<u32>(packet.size()));
    }
};

TEST_F(Groups, PacketReplacesTheTemplatesGroups) {
    const auto id = fx::ConfId(1, true), other = fx::ConfId(2, true);
    const Bytes info = Info(id, 2, false, false, "tmpl");
    ASSERT_EQ(Update(other, Concat({Info(other, 2, false, false), fx::MtList({}), kNoVcsParts})), 1);
    ASSERT_EQ(Update(id, Concat({info, fx::MtList({}), kNoVcsParts})), 1);

    // Two groups, trailer value 0x0102 and 10 tail bytes.
    const Bytes packet =
        fx::GroupPacket({fx::PacketGroup("BaseGroup", 7, 1, 2), fx::PacketGroup("g2", 8, 5, 0)}, 0x0102, 10);
    ASSERT_EQ(Groups_(id, packet), 1);
    const CTemSchConf& t = Slot(1);
    ASSERT_EQ(t.m_vecVcsGroup.size(), 2u);
    EXPECT_EQ(Text(t.m_vecVcsGroup[0].m_achGroupName, 32), "BaseGroup");
    EXPECT_EQ(t.m_vecVcsGroup[0].m_wEntryNum, 2);
    EXPECT_EQ(t.m_vecVcsGroup[0].m_wValue, 7);
    EXPECT_EQ(t.m_vecVcsGroup[0].m_vecEntry[1].m_abyInfo[100], 2);
    EXPECT_EQ(t.m_vecVcsGroup[1].m_wEntryNum, 0);
    EXPECT_EQ(t.m_tGroupTrailer.m_wValue, 0x0102);
    // The trailer is the packet's last 25 bytes: its first 9 are kept in m_abyHead and its last 10
    // in m_abyTail.
    const Bytes trailer(packet.end() - 25, packet.end());
    EXPECT_EQ(Bytes(t.m_tGroupTrailer.m_abyHead, t.m_tGroupTrailer.m_abyHead + 9),
              Bytes(trailer.begin(), trailer.begin() + 9));
    EXPECT_EQ(Bytes(t.m_tGroupTrailer.m_abyTail, t.m_tGroupTrailer.m_abyTail + 10),
              Bytes(trailer.end() - 10, trailer.end()));
    // The report: the id and the template's conference info.
    EXPECT_EQ(StagedBytes(), fx::Staged(id, info));
    EXPECT_EQ(p_.m_bOwnRequest, 1);
    // The other template's groups are untouched.
    EXPECT_TRUE(Slot(0).m_vecVcsGroup.empty());

    // A later packet replaces the groups whole.
    ASSERT_EQ(Groups_(id, fx::GroupPacket({fx::PacketGroup("BaseGroup", 1, 1, 0)}, 3, 0)), 1);
    EXPECT_EQ(t.m_vecVcsGroup.size(), 1u);
    EXPECT_EQ(t.m_tGroupTrailer.m_wValue, 3);
}

TEST_F(Groups, BadPacketsLeaveTheGroupsEmpty) {
    const auto id = fx::ConfId(1, true);
    ASSERT_EQ(Update(id, Concat({Info(id, 2, false, false), fx::MtList({}), kNoVcsParts})), 1);
    const Bytes good = fx::GroupPacket({fx::PacketGroup("BaseGroup", 7, 1, 2)}, 1, 0);
    // "BaseGroupX" is one character longer than the required first name.
    Bytes long_name = fx::GroupPacket({fx::PacketGroup("BaseGroupX", 7, 1, 2)}, 1, 0);
    struct Case {
        const char* what;
        Bytes packet;
        u32 received;
        std::string console;  // empty: the parse error
    };
    // The session's fixed parse-error line, compared byte for byte as given.
    const std::string parse_error =
        "[CMcuSession::UpdateVcsGrpInfo]\327\351\320\305\317\242\275\342\316\366\264\355\316\363\n";
    const std::vector<Case> cases = {
        {"fewer bytes than stated", good, static_cast<u32>(good.size() - 1),
         ("receive len " + std::to_string(good.size() - 1) + ", file len " + std::to_string(good.size()) + "\n")},
        {"first group not BaseGroup",
         fx::GroupPacket({fx::PacketGroup("g1", 1, 1, 0), fx::PacketGroup("BaseGroup", 1, 1, 0)}, 1, 0), 0, ""},
        {"name longer than BaseGroup", long_name, 0, ""},
        {"more groups claimed than sent", fx::GroupPacket({fx::PacketGroup("BaseGroup", 7, 1, 2)}, 1, 0, 1), 0, ""},
        {"no header", Bytes{0, 0, 0}, 0, "receive len 3, file len 0\n"},
    };
    for (const Case& c : cases) {
        // The good packet goes in first, so each failure is seen to clear stored groups and the
        // trailer value.
        ASSERT_EQ(Groups_(id, good), 1);
        ASSERT_EQ(Slot(0).m_vecVcsGroup.size(), 1u);
        testsupport::ConsoleCapture console;
        // received 0 in a case means the whole packet.
        const u32 received = c.received != 0 ? c.received : static_cast<u32>(c.packet.size());
        EXPECT_EQ(Groups_(id, c.packet, received), 0) << c.what;
        EXPECT_TRUE(Slot(0).m_vecVcsGroup.empty()) << c.what;
        EXPECT_EQ(Slot(0).m_tGroupTrailer.m_wValue, 0) << c.what;
        EXPECT_NE(console.text().find(!c.console.empty() ? c.console : parse_error), std::string::npos)
            << c.what << ": " << console.text();
    }
}

TEST_F(Groups, UnknownIdAndConsoleSessions) {
    // No template has the id: the first free slot takes the groups, stays free, and the
    // report carries a zero conference info.
    const auto id = fx::ConfId(1, true);
    // Slot 0 is busy and no slot has the id.
    Slot(0).m_dwInUse = 1;
    ASSERT_EQ(Groups_(id, fx::GroupPacket({fx::PacketGroup("BaseGroup", 7, 1, 1)}, 1, 0)), 1);
    EXPECT_EQ(Slot(1).m_vecVcsGroup.size(), 1u);
    EXPECT_EQ(Slot(1).m_dwInUse, 0u);
    EXPECT_TRUE(Slot(1).m_tConfInfo.m_cConfId.IsNull());
    // The report carries the id with a zeroed conference info of kConfInfoSize bytes.
    EXPECT_EQ(StagedBytes(), fx::Staged(id, Bytes(fx::kConfInfoSize, 0)));

    // A console session empties the groups and reads nothing.
    s_->m_dwMcuAppId = 75;
    // App 75 returns 1, clears the groups and ignores the bytes.
    ASSERT_EQ(Groups_(id, Bytes{1, 2, 3}), 1);
    EXPECT_TRUE(Slot(1).m_vecVcsGroup.empty());
    // Every template slot in use, none with the id: nothing to do.
    for (int i = 0; i < 64; ++i) Slot(i).m_dwInUse = 1;
    // No slot to use, so it returns 0.
    EXPECT_EQ(Groups_(id, Bytes{}), 0);
}

// ---------------------------------------------------------------- copies under updates ----

// The platform thread rewrites a template, a conference and the MCU status while an
// application thread copies them: every copy shows one version throughout.
TEST(TableCopies, EveryCopyIsInternallyConsistent) {
    // For version v, the template is named "v<v>" with v % 7 + 1 terminals all at rate v, the
    // conference is named "v<v>" with E164 "<v>", and the status has v % 140 peripherals in state
    // v with ongoing count v. v = 9 gives 3 terminals, "v9"/"9" and 9 peripherals. A copy mixing
    // two versions breaks one of these relations.
    auto s = std::make_unique<CMcuSession>();
    const auto tmpl_id = fx::ConfId(1), conf_id = fx::ConfId(40);
    constexpr int kUpdates = 60;
    std::atomic<bool> done{false};
    std::atomic<int> copies{0}, bad{0};

    std::thread app([&] {
        auto tables = std::make_unique<CConfTemSchTable>();
        auto confs = std::make_unique<CConfTable>();
        auto mcu = std::make_unique<tagMcuExt>();
        // At most 400 rounds. Once done is set the loop ends, but the first round always runs.
        for (int i = 0; i < 400 && !(done.load() && i > 0); ++i) {
            if (s->GetConfTemSchTable(tables.get()) != 0) ++bad;
            const CTemSchConf& t = tables->m_atTemSchConf[0];
            if (t.m_dwInUse != 0) {
                // Version v: name "v<v>", v % 7 + 1 terminals each with bitrate v.
                const int v = atoi(t.m_tConfInfo.m_achConfName + 1);
                if (t.m_cMtList.GetCount() != v % 7 + 1) ++bad;
                for (int k = 0; k < t.m_cMtList.GetCount(); ++k) {
                    if (const_cast<CTemSchConf&>(t).m_cMtList[k].m_wDialBitRate.Get() != v) ++bad;
                }
            }
            if (s->GetConfTable(confs.get()) != 0) ++bad;
            if (confs->IsExist(TableConfId(conf_id))) {
                const TConfInfo& info = (*confs)[TableConfId(conf_id)]->m_tConfInfo;
                // The name after its 'v' must equal the E164 number of the same version.
                if (strcmp(info.m_achConfName + 1, info.m_achConfE164) != 0) ++bad;
            }
            if (s->GetMcu(mcu.get()) != 0) ++bad;
            const TMcuStatus& st = mcu->m_tStatus;
            // The ongoing count is v, so the peripheral count must be v % 140 and every state v.
            if (st.m_byPeriEqpNum != st.m_byOngoingConfNum % 140) ++bad;
            for (int k = 0; k < st.m_byPeriEqpNum; ++k) {
                if (st.m_abyPeriEqpState[k] != st.m_byOngoingConfNum) ++bad;
            }
            // The main thread waits for the first counted copy before updating.
            ++copies;
        }
    });

    // Updates start once the application thread is copying (bounded wait).
    for (int i = 0; i < 5000 && copies.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CServMsg msg;
    tagMcsParam p{};
    for (int v = 1; v <= kUpdates; ++v) {
        std::vector<Bytes> entries;
        for (int k = 0; k < v % 7 + 1; ++k) entries.push_back(fx::MtEntryIp(k, 1, static_cast<uint16_t>(v)));
        const Bytes tmpl = Concat({fx::ConfInfo(tmpl_id, 2, 0, 'v' + std::to_string(v)), fx::MtList(entries)});
        msg.SetConfId(TableConfId(tmpl_id));
        msg.SetMsgBody(tmpl.data(), static_cast<u32>(tmpl.size()));
        // Each template version must be stored.
        ASSERT_EQ(s->UpdateTemSchInfo(msg, p), 1);

        Bytes conf = fx::ConfInfo(conf_id, 1, 0, 'v' + std::to_string(v));
        fx::PutText(conf, offsetof(TConfInfo, m_achConfE164), std::to_string(v));
        msg.SetConfId(TableConfId(conf_id));
        msg.SetMsgBody(conf.data(), static_cast<u32>(conf.size()));
        ASSERT_EQ(s->UpdateConfInfo(msg, p, 0), 1);

        std::vector<fx::PeriEntry> peris;
        for (int k = 0; k < v % 140; ++k)
            peris.push_back({fx::Tmt(fx::kLocalMcu, 2, 1, 1), static_cast<uint8_t>(v), 0});
        Bytes status = fx::McuStatus(fx::Tmt(fx::kLocalMcu, 1, 0, 0), peris);
        status[ms::kOngoing] = static_cast<uint8_t>(v);
        // The status update runs while this thread holds the session's data lock.
        s->LockData();
        s->UpdateMcuStatus(status.data(), static_cast<u32>(status.size()), nullptr, 0, 0);
        s->UnlockData();
    }
    done = true;
    // Joined before the counters are read.
    app.join();
    EXPECT_GT(copies.load(), 0);
    // No copy showed a mix of versions.
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
