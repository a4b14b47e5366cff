// The board configuration over the real path: boards and their equipment slots by board
// and MCU type, recorders, HD adapters and recording servers, and the refusals of bodies
// that do not hold exactly their lists.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/control/handlers/mcuoperate_rows.h"

namespace {

using namespace mcurows;

// Event of the board configuration notification that every row in this file sends.
constexpr uint16_t kBrdNotif = 22744;
using testsupport::kLenError;
// Number of lists every body carries; a fifteenth list, the recording servers, is optional and
// follows them.
constexpr size_t kLists = 14;

// A 21-byte board record: the index at bytes 0 and 2, 1 at byte 1, the board type at byte 4 and
// the text "brd" at byte 13. In the tests below, equipment records land on the board whose index
// matches their byte 22.
Bytes Board(uint8_t index, uint8_t type) {
    Bytes b(21, 0);
    b[0] = index;
    b[1] = 1;
    b[2] = index;
    b[4] = type;
    fx::PutText(b, 13, "brd");
    return b;
}
// The 23-byte head that equipment records begin with: a name built from the id, two 16-bit ports
// 6000 and 7000, the id at byte 20 and the owning board's index at byte 22.
Bytes Head(uint8_t run, uint8_t id) {
    Bytes b(23, 0);
    fx::PutText(b, 0, "eqp" + std::to_string(id));
    fx::Put16(b, 16, 6000);
    fx::Put16(b, 18, 7000);
    b[20] = id;
    b[22] = run;
    return b;
}
// The head grown to 30 bytes, with 1 at byte 23 and the maximum channel count at byte 29. The
// tests read that count back as m_atMixer[k].m_byMaxChnnl.
Bytes Mixer(uint8_t run, uint8_t id, uint8_t max_chnl) {
    Bytes b = Head(run, id);
    b.resize(30, 0);
    b[23] = 1;
    b[29] = max_chnl;
    return b;
}
// The head grown to 38 bytes, with the HDU type at byte 37 and the id written again at byte 31.
Bytes Hdu(uint8_t run, uint8_t id, uint8_t hdu_type) {
    Bytes b = Head(run, id);
    b.resize(38, 0);
    b[31] = id;  // zoom rate of output 0
    b[37] = hdu_type;
    return b;
}
// Each recorder record is 33 bytes, which is why Reports counts 33 bytes per recorder.
Bytes Recorder(uint8_t id) {
    Bytes b(33, 0);
    fx::PutText(b, 0, "rec");
    b[20] = id;
    return b;
}
// A 153-byte recording-server record: the id at byte 0 (read back as m_byVrsId and GetVrsId), the
// alias from byte 1 (read back by GetAlias), a call name from byte 19 and a 32-bit value at byte
// 147.
Bytes Vrs(uint8_t id, const std::string& name) {
    Bytes b(153, 0);
    b[0] = id;
    fx::PutText(b, 1, name);
    b[18] = 2;
    fx::PutText(b, 19, "vrs-call-" + std::to_string(id));
    fx::Put32(b, 147, 0x7F000009u);
    return b;
}

// Lists 1 to 14 (and 15 when given), each a count and its records.
Bytes Body(std::vector<std::vector<Bytes>> lists) {
    // Missing lists are padded as empty, so callers fill only the lists they test; a fifteenth
    // list passed in is kept.
    if (lists.size() < kLists) lists.resize(kLists);
    Bytes b;
    for (const auto& list : lists) {
        // The count is a single byte, so a list must stay under 256 records.
        b.push_back(static_cast<uint8_t>(list.size()));
        for (const Bytes& r : list) fx::Append(b, r);
    }
    return b;
}
std::vector<std::vector<Bytes>> Lists() { return std::vector<std::vector<Bytes>>(kLists); }

// Expected reports for one accepted body: 728 bytes per board for event 1175, and 33 bytes per
// recorder for 1176 and 1177. The recorder reports are the console's own only when recorders
// exist; e.g. Reports(2) wants a 1456-byte board report and two empty recorder reports.
std::vector<ExpectedReport> Reports(uint32_t boards, uint32_t recorders = 0) {
    const uint32_t rec_len = recorders * 33;
    return {{.event = 1175, .length = boards * 728, .own = 1u},
            {.event = 1176, .length = rec_len, .own = recorders > 0 ? 1u : 0u},
            {.event = 1177, .length = rec_len, .own = recorders > 0 ? 1u : 0u}};
}

// Copies board i out under the data lock. If the list is shorter, the EXPECT fails and a default
// CBrdCfg comes back, so the caller's checks still run.
CBrdCfg StoredBoard(CMcuSession& s, int i) {
    CBrdCfg b;
    McuRows::WithCfg(s, [&](CMcuCfg& c) {
        EXPECT_GT(c.m_cBrdCfg.GetCount(), i);
        if (c.m_cBrdCfg.GetCount() > i) b = c.m_cBrdCfg[i];
    });
    return b;
}

class BrdRows : public McuRows {};

TEST_F(BrdRows, MixerOfAnUnknownBoardIsDroppedAndEmptyListsReportNothing) {
    CMcuSession& s = LogInType(0);
    auto one = Lists();
    // Board index 1 of type 1. The mixer's byte 22 is 9, which names no stored board, so the board
    // keeps an empty equipment mask.
    one[0] = {Board(1, 1)};
    one[1] = {Mixer(9, 5, 8)};
    RunRows(s, {
        Row("mixer on board 9 of none", kBrdNotif, Body(one), Reports(1),
            [](CMcuSession& ss) {
                const CBrdCfg b = StoredBoard(ss, 0);
                EXPECT_EQ(b.m_tBrdInfo.m_byBrdType, 1);
                EXPECT_EQ(static_cast<u64>(b.m_qwEqpMask), 0u);
            }),
        Row("no boards", kBrdNotif, Body(Lists()), Reports(0),
            [](CMcuSession& ss) {
                // Reports(0) expects a zero-length board report, and both stores stay empty.
                BrdRows::WithCfg(ss, [](CMcuCfg& c) {
                    EXPECT_EQ(c.m_cBrdCfg.GetCount(), 0);
                    EXPECT_EQ(c.m_cRecCfg.GetCount(), 0);
                });
            }),
    });
}

TEST_F(BrdRows, FifthMixerOnBoardType25IsDropped) {
    CMcuSession& s = LogInType(0);
    auto lists = Lists();
    lists[0] = {Board(1, 25)};
    // Five mixers on board 1, with channel counts 1 to 5.
    for (uint8_t k = 1; k <= 5; ++k) lists[1].push_back(Mixer(1, k, k));
    RunRows(s, {Row("five mixers", kBrdNotif, Body(lists), Reports(1), [](CMcuSession& ss) {
                    const CBrdCfg b = StoredBoard(ss, 0);
                    // The four kept mixers set bits 0, 22, 23 and 24, and slots 0 to 3 hold
                    // channel counts 1 to 4, so the fifth mixer is the one dropped.
                    EXPECT_EQ(static_cast<u64>(b.m_qwEqpMask), (1u << 0) | (1u << 22) | (1u << 23) | (1u << 24));
                    for (int k = 0; k < 4; ++k) EXPECT_EQ(b.m_atMixer[k].m_byMaxChnnl, k + 1);
                })});
}

TEST_F(BrdRows, LastMixerWinsOnABoardOfType1OfMcuType2) {
    CMcuSession& s = LogInType(2);
    auto lists = Lists();
    lists[0] = {Board(1, 1)};
    for (uint8_t k = 1; k <= 3; ++k) lists[1].push_back(Mixer(1, k, k));
    RunRows(s, {Row("three mixers", kBrdNotif, Body(lists), Reports(1), [](CMcuSession& ss) {
                    const CBrdCfg b = StoredBoard(ss, 0);
                    // On this board and MCU type only bit 0 is set, and slot 0 ends with channel
                    // count 3, the third mixer's.
                    EXPECT_EQ(static_cast<u64>(b.m_qwEqpMask), 1u);
                    EXPECT_EQ(b.m_atMixer[0].m_byMaxChnnl, 3);
                })});
}

TEST_F(BrdRows, HduTypesChooseTheirBitsAndTheLastRecordStays) {
    CMcuSession& s = LogInType(0);
    auto lists = Lists();
    // Two boards of type 30. List 14 (index 13) holds three HDU records, all on board 2, so board
    // 1 keeps an empty mask.
    lists[0] = {Board(1, 30), Board(2, 30)};
    lists[13] = {Hdu(2, 7, 0), Hdu(2, 8, 3), Hdu(2, 9, 6)};
    RunRows(s, {Row("HDU types 0, 3 and 6", kBrdNotif, Body(lists), Reports(2), [](CMcuSession& ss) {
                    EXPECT_EQ(static_cast<u64>(StoredBoard(ss, 0).m_qwEqpMask), 0u);
                    const CBrdCfg b = StoredBoard(ss, 1);
                    // Board 2 is expected to have bits 18 and 19 set and to hold the record of id
                    // 8 and type 3.
                    EXPECT_EQ(static_cast<u64>(b.m_qwEqpMask), (1u << 18) | (1u << 19));
                    EXPECT_EQ(b.m_tHdu.m_tHead.m_byEqpId, 8);
                    EXPECT_EQ(b.m_tHdu.m_byHduType, 3);
                })});
}

TEST_F(BrdRows, RecordersAndRecordingServersOfMcuType1) {
    CMcuSession& s = LogInType(1);
    auto lists = Lists();
    lists[0] = {Board(1, 1)};
    // Index 2 is list 3, with two recorders; index 8 is list 9, whose one record is read back
    // through m_cHDBasCfg; the pushed list becomes list 15.
    lists[2] = {Recorder(11), Recorder(12)};
    lists[8] = {Recorder(21)};
    lists.push_back({Vrs(3, "server-three"), Vrs(4, "server-four")});
    const Bytes body = Body(lists);
    // The recorder records start after list 1's count (1 byte), its board (21), list 2's empty
    // count (1) and list 3's count (1), that is at byte 24. They span 2 × 33 = 66 bytes, and the
    // 1176 report must stage exactly those bytes.
    Bytes recorders(body.begin() + 1 + 21 + 1 + 1, body.begin() + 1 + 21 + 1 + 1 + 66);
    auto reports = Reports(1, 2);
    reports[1].staged = recorders;
    RunRows(s, {Row("two recorders, two servers", kBrdNotif, body, reports, [](CMcuSession& ss) {
        BrdRows::WithCfg(ss, [](CMcuCfg& c) {
            EXPECT_EQ(c.m_cRecCfg.GetCount(), 2);
            EXPECT_EQ(c.m_cHDBasCfg.GetCount(), 1);
            ASSERT_EQ(c.m_cVrsCfg.GetCount(), 2);
            EXPECT_EQ(c.m_cVrsCfg[1].m_byVrsId, 4);
        });
        // The recorder manager is read under the same data lock that WithCfg takes.
        std::lock_guard<std::recursive_mutex> data(ss.m_tDataLock);
        CRecorderMgr* mgr = ss.GetRecorderMgr();
        ASSERT_EQ(mgr->GetNum(), 2);
        // Device 1 is expected to be the second server, carrying its alias, id and the online and
        // public flags.
        auto* vrs = dynamic_cast<CVrs*>(mgr->GetRecDvc(1));
        ASSERT_NE(vrs, nullptr);
        EXPECT_STREQ(vrs->GetAlias(), "server-four");
        EXPECT_EQ(vrs->GetVrsId(), 4);
        EXPECT_EQ(vrs->IsOnline(), 1);
        EXPECT_EQ(vrs->IsSupportPublic(), 1);
    })});
}

TEST_F(BrdRows, RecordingServersFromMcuType3AndShortListsAreRefused) {
    CMcuSession& s = LogInType(3);
    auto lists = Lists();
    lists[0] = {Board(1, 1)};
    // One board is stored first, so each refused row below can show the count still at 1 and no HD
    // or server entries.
    RunRow(s, Row("stored first", kBrdNotif, Body(lists), Reports(1)));
    auto with_vrs = lists;
    // A second board is added to the refused bodies, so any partial store would raise the board
    // count.
    with_vrs[0].push_back(Board(2, 1));
    with_vrs.push_back({Vrs(3, "server")});
    auto inside_nine = lists;
    inside_nine[0].push_back(Board(2, 1));
    inside_nine[8] = {Recorder(1), Recorder(2)};
    Bytes cut = Body(inside_nine);
    // Lists 10 to 14 are five one-byte empty counts. The 40 further bytes cut into list 9's 66
    // bytes of records, leaving 26.
    cut.resize(cut.size() - 5 * 1 - 40);  // lists 10 to 14 and part of list 9 missing
    auto unchanged = [](CMcuSession& ss) {
        BrdRows::WithCfg(ss, [](CMcuCfg& c) {
            EXPECT_EQ(c.m_cBrdCfg.GetCount(), 1);
            EXPECT_EQ(c.m_cHDBasCfg.GetCount(), 0);
            EXPECT_EQ(c.m_cVrsCfg.GetCount(), 0);
        });
    };
    // The last row's body is a single count of 1 with no record behind it.
    RunRows(s, {
        Row("servers from MCU type 3", kBrdNotif, Body(with_vrs), {{.event = kLenError}}, unchanged),
        Row("body ends inside list 9", kBrdNotif, cut, {{.event = kLenError}}, unchanged),
        Row("body ends before a count", kBrdNotif, Bytes{1}, {{.event = kLenError}}, unchanged),
    });
}

}  // namespace
