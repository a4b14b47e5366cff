// MCU operation rows over the real path: status, HDU schemes, CRI boards, board version,
// network capture, master/backup status and the backup MCU's login.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include "tests/control/handlers/mcuoperate_rows.h"

namespace {

using namespace mcurows;

using testsupport::kLenError;

// Builds n HDU style records of 1329 bytes each, with style index i + 1 at byte 0 and 'h' at byte
// 1297.
Bytes HduStyles(int n) {
    Bytes b(static_cast<size_t>(n) * 1329, 0);
    for (int i = 0; i < n; ++i) {
        b[i * 1329] = static_cast<uint8_t>(i + 1);  // style index
        b[i * 1329 + 1297] = 'h';                   // scheme alias
    }
    return b;
}

TEST_F(McuRows, StatusAcknowledgementHandsAZeroPaddedRecord) {
    CMcuSession& s = LogInType(0);
    // Ten bytes of 0x33; byte 6 is read back as the peripheral count.
    Bytes body(10, 0x33);
    body[6] = 2;  // two peripherals
    // The acknowledgement is expected to stage the body padded with zeros to the 1591-byte record.
    Bytes want(1591, 0);
    std::copy(body.begin(), body.end(), want.begin());
    HandlerRowCase ack = Row("10 bytes", 22012, body, {{.event = 1162, .staged = want, .own = 1u}},
                             [](CMcuSession& ss) {
                                 WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_tStatus.m_byPeriEqpNum, 2); });
                             });
    // Timer state 3 is set before each acknowledgement row. The first gets no wait afterwards; the
    // stale one, sent with a wrong serial, waits 3 and must raise no report.
    ack.precondition = [](CMcuSession& ss) { ss.SetTimerState(3); };
    ack.wait_after = 0;
    HandlerRowCase stale = Row("a stale acknowledgement is ignored", 22012, body, {});
    stale.serial = HandlerRowCase::Serial::kWrong;
    stale.precondition = [](CMcuSession& ss) { ss.SetTimerState(3); };
    stale.wait_after = 3;
    RunRows(s, {
        ack,
        stale,
        Row("longer than the record", 22014, Bytes(1592, 0), {{.event = kLenError}}),
        Row("notification hands the kept block", 22014, body, {{.event = 1164, .length = 2172u}}),
        Row("CPU usage", 22727, {42}, {{.event = 1167, .staged = Bytes{42}}},
            [](CMcuSession& ss) { WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_byCpuPercentage, 42); }); }),
    });
    // Leaves the session at timer state 0 again, as it was before the rows set it to 3.
    s.SetTimerState(0);
}

TEST_F(McuRows, HduSchemesReplaceBothStoresKeepingSixteen) {
    CMcuSession& s = LogInType(0);
    // Three records, then seventeen, one more than the sixteen that are kept.
    const Bytes three = HduStyles(3);
    const Bytes seventeen = HduStyles(17);
    RunRows(s, {
        Row("three", 22937, three, {{.event = 1477, .staged = three, .own = 1u}},
            [](CMcuSession& ss) {
                // Both stores change: session styles 0 to 2 take indexes 1 to 3, style 3 is
                // cleared, and the configuration list holds 3.
                EXPECT_EQ(ss.GetHduStyle(2)->m_byStyleIdx, 3);
                EXPECT_EQ(ss.GetHduStyle(3)->m_byStyleIdx, 0);
                WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_cHduStyleCfg.GetCount(), 3); });
            }),
        Row("empty clears both", 22937, {}, {{.event = 1477, .length = 0u}},
            [](CMcuSession& ss) {
                EXPECT_EQ(ss.GetHduStyle(0)->m_byStyleIdx, 0);
                WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_cHduStyleCfg.GetCount(), 0); });
            }),
        Row("seventeen: the first sixteen kept", 22937, seventeen, {{.event = 1477, .length = 17u * 1329}},
            [](CMcuSession& ss) {
                // Of seventeen records the first sixteen are kept, style 15 with index 16, though
                // the report carries all 17 × 1329 bytes.
                EXPECT_EQ(ss.GetHduStyle(15)->m_byStyleIdx, 16);
                WithCfg(ss, [](CMcuCfg& c) {
                    ASSERT_EQ(c.m_cHduStyleCfg.GetCount(), 16);
                    EXPECT_EQ(c.m_cHduStyleCfg[15].m_byStyleIdx, 16);
                });
            }),
        Row("not whole records", 22937, Bytes(1330, 0), {{.event = kLenError}},
            [](CMcuSession& ss) { WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_cHduStyleCfg.GetCount(), 16); }); }),
    });
}

TEST_F(McuRows, CriBoardsAndBoardVersion) {
    CMcuSession& s = LogInType(0);
    // A count byte of 2, then two 15-byte records whose bytes are r × 0x20 + k.
    Bytes two = {2};
    for (uint8_t r = 0; r < 2; ++r) {
        for (uint8_t k = 0; k < 15; ++k) two.push_back(static_cast<uint8_t>(r * 0x20 + k));
    }
    // The second byte is the digit 3, and the row expects exactly five bytes, each digit staged as
    // its value.
    Bytes version = {'1', '3', '5', '7', '9'};
    Bytes sixty_five(65, '0');
    // With 63 at the second byte the same scheme gives 65 bytes, which the row expects to be
    // refused.
    sixty_five[1] = static_cast<uint8_t>('0' + 63);
    RunRows(s, {
        Row("two CRI records of 15 bytes", 22149, two, {},
            [](CMcuSession& ss) {
                WithCfg(ss, [](CMcuCfg& c) {
                    ASSERT_EQ(c.m_cCriBrdExInfo.GetCount(), 2);
                    EXPECT_EQ(c.m_cCriBrdExInfo[1].m_byBrdIdx, 0x20);
                    // Record 1's byte 0 is 0x20, its index. Its bytes 11 and 12 hold 0x2B and
                    // 0x2C, read as the audio count 0x2B2C.
                    EXPECT_EQ(c.m_cCriBrdExInfo[1].m_wAudioNum.Get(), 0x2B2C);
                });
            }),
        Row("count 0 empties the list", 22149, {0, 1, 2}, {},
            [](CMcuSession& ss) { WithCfg(ss, [](CMcuCfg& c) { EXPECT_EQ(c.m_cCriBrdExInfo.GetCount(), 0); }); }),
        Row("version \"3\" needs five bytes", 22786, version, {{.event = 1194, .staged = Bytes{1, 3, 5, 7, 9}, .own = 1u}}),
        Row("four bytes", 22786, Bytes(version.begin(), version.end() - 1), {{.event = kLenError}}),
        Row("65 digits do not fit", 22786, sixty_five, {{.event = kLenError}}),
        Row("no second byte", 22786, {'1'}, {{.event = kLenError}}),
    });
}

TEST_F(McuRows, NetworkCaptureStatus) {
    CMcuSession& s = LogInType(0);
    RunRows(s, {
        Row("status 1 without a capture", 22988, {1}, {{.event = 1548, .length = 0u, .own = 0u}},
            [](CMcuSession& ss) {
                // With no capture parameter set, status 1 is recorded, no start time is taken, and
                // the 1548 report is empty and not the console's own.
                EXPECT_EQ(ss.m_byNetCapStatus, 1);
                EXPECT_EQ(ss.m_tNetCapStartTime, 0);
                EXPECT_EQ(ss.m_dwNetCapParam, 0u);
            }),
    });
    HandlerRowCase started = Row("status 1 with a capture", 22988, {1}, {{.event = 1548}},
                                 [](CMcuSession& ss) { EXPECT_GT(ss.m_tNetCapStartTime, 0); });
    // With a capture parameter of 1 and timer state 159, both set under the data lock, status 1
    // takes a start time.
    started.precondition = [](CMcuSession& ss) {
        std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
        ss.m_dwNetCapParam = 1;
        ss.SetTimerState(159);
    };
    started.wait_after = 0;
    // Status 2, sent after the started row, returns the parameter to 0.
    HandlerRowCase stopped = Row("status 2 ends the capture", 22988, {2}, {{.event = 1548}},
                                 [](CMcuSession& ss) { EXPECT_EQ(ss.m_dwNetCapParam, 0u); });
    HandlerRowCase ack = Row("status acknowledgement", 22991, {0}, {{.event = 1546, .length = 0u}},
                             [](CMcuSession& ss) { EXPECT_EQ(ss.m_byNetCapStatus, 0); });
    RunRows(s, {started, stopped, ack, Row("two bytes", 22988, {1, 1}, {{.event = kLenError}})});
}

TEST_F(McuRows, MasterBackupStatusOtherThanOneFreesTheSession) {
    CMcuSession& s = LogInType(0);
    // Status 1 with both timer states at 24 leaves the session in place.
    HandlerRowCase one = Row("1 keeps the session", 22016, {1}, {});
    one.precondition = [](CMcuSession& ss) {
        ss.SetTimerState(24);
        ss.SetMsTimerState(24);
    };
    one.wait_after = 0;
    RunRow(s, one);
    // Status 0 is sent straight from the test MCU, outside the row runner, and the test then waits
    // for the session's instance id to become 0.
    testsupport::McuMessage m;
    m.event = 22016;
    m.body = {0};
    ASSERT_EQ(mcu_.Send(m, Connection(s)), 1);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return s.GetInsId() == 0; }));
}

// A backup MCU that answers the backup login as master with connect flag 0x1234.
TEST_F(McuRows, BackupLoginAcknowledgementStoresTheConnectFlag) {
    testsupport::TestMcu backup;
    ASSERT_TRUE(backup.StartOnFreeAddress());
    Bytes backup_ack = testsupport::DefaultMcuLoginAckBody();
    // The backup's acknowledgement carries connect flag 0x1234 at byte 148.
    fx::Put32(backup_ack, 148, 0x1234);
    backup.SetLoginAckBody(backup_ack);
    Bytes ack = testsupport::DefaultMcuLoginAckBody();
    // The main MCU's acknowledgement names the backup's address at byte 141; ntohl turns the
    // network-order address into the host value that Put32 writes.
    fx::Put32(ack, 141, ntohl(backup.address_net()));
    mcu_.SetLoginAckBody(ack);
    CMcuSession& s = LogIn();
    // The 1543 report marks the backup login. After it the flag, source id and node are stored,
    // and the backup thread ends.
    ASSERT_TRUE(testsupport::ReportLog::Get().Wait(1543));
    EXPECT_EQ(s.m_dwConnectFlag, 0x1234u);
    EXPECT_NE(s.m_dwBakMcuSrcId, 0u);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !s.m_bBakThreadRunning.load(); }));
    EXPECT_NE(s.m_dwBakMcuNode.load(), 0u);
    // The session is quit while the local backup MCU still runs, and the backup is stopped before
    // it goes out of scope.
    SetPelmodllCallBack(nullptr);
    McsQuit();
    backup.Stop();
}

// A backup MCU that refuses the login: its node is closed and the thread tries again.
TEST_F(McuRows, BackupLoginRefusalClosesTheNode) {
    testsupport::TestMcu backup;
    ASSERT_TRUE(backup.StartOnFreeAddress());
    // The backup knows only another user, so it refuses the login.
    backup.SetUsers({{"someone", "else"}});
    Bytes ack = testsupport::DefaultMcuLoginAckBody();
    fx::Put32(ack, 141, ntohl(backup.address_net()));
    mcu_.SetLoginAckBody(ack);
    CMcuSession& s = LogIn();
    auto logins = [&] {
        size_t n = 0;
        for (const auto& p : backup.Posts()) n += p.HeaderEvent() == testsupport::kMcuLoginReq ? 1 : 0;
        return n;
    };
    // Two or more login requests reaching the backup within 8 seconds show that the thread tried
    // again.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return logins() >= 2; }, std::chrono::seconds(8)));
    EXPECT_TRUE(testsupport::ReportLog::Get().Reports().size() > 0);
    // No 1543 report appears, and the backup thread keeps running.
    for (const auto& r : testsupport::ReportLog::Get().Reports()) EXPECT_NE(r.event, 1543u);
    EXPECT_TRUE(s.m_bBakThreadRunning.load());
    SetPelmodllCallBack(nullptr);
    McsQuit();
    backup.Stop();
}

}  // namespace
