// The conference side of the adapter against the test MCU over real TCP: look-ups and
// status records, conference requests, queries, creation (golden record bytes) and
// composition and mixing.  One library start, one logged-in session and the scene of
// tests/support/adapter_conf_fixture.h, run as rows (tests/support/adapter_rows.h).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "control/adapter/dclog.h"
#include "tests/support/adapter_rows.h"
#include "tests/support/test_support.h"

namespace {

using namespace testsupport::adprows;
using testsupport::McuPost;

// Exercises the adapter's conference calls through the AdapterRows fixture. Each test either
// checks a return code and the record a query fills, or hands Run a table of rows whose calls must
// yield a given code and, where named, a message that a check inspects through McuPost. Rows of
// one table run in order against the same session, so state set by one row through EditConf or
// through a static parameter record carries into the rows after it. Records are often prefilled
// with 0xEE or a marker value so that fields a call leaves alone show up. Creation cases compare
// whole message bodies with a golden hex file followed by the expected terminal list.
class AdapterConf : public testsupport::adprows::AdapterRows {};

// Terminals reused by many rows. As namespace-scope objects they can be named from captureless row
// lambdas. In the scene, 6004 is offline and 650 resolves to terminal 50. The second argument of
// MtInfo is the subtype, so g_sub2 carries subtype 2, which the poll, mix and composition calls
// reject.
DCTMtInfo g_ip = MtInfo("10.1.0.1");
DCTMtInfo g_chair = MtInfo("6002");
DCTMtInfo g_offline = MtInfo("6004");
DCTMtInfo g_mt50 = MtInfo("650");
DCTMtInfo g_sub2 = MtInfo("650", 2);

// ------------------------------------------------------------------ look-ups ----

TEST_F(AdapterConf, TerminalLookUpRows) {
    // A copy of conference A that every look-up row searches. If GetConf fails here, the rows
    // would have nothing to search, hence ASSERT rather than EXPECT.
    auto conf = std::make_unique<CConf>();
    ASSERT_EQ(CMcsConfHandle::GetConf(kConfA, *conf, I()), 0);
    // One look-up case: the alias to find, whether the terminal must be online, the test IP port
    // in force, the code expected, and on success the terminal id expected.
    struct L {
        const char* what;
        DCTMtInfo info;
        int online;
        u16 port;
        u16 result;
        u8 id;
    } rows[] = {
        {"ipv4 at the test port 1720", MtInfo("10.1.0.1"), 1, 1720, 0, 1},
        {"ipv4 at another test port", MtInfo("10.1.0.1"), 1, 1721, 175, 0},
        {"e164", MtInfo("6002"), 1, 1720, 0, 2},
        {"h323 alias", MtInfo("alpha"), 0, 1720, 0, 3},
        {"name fallback", MtInfo("alpha-name"), 0, 1721, 0, 3},
        {"offline while online required", MtInfo("6004"), 1, 1720, 174, 0},
        {"offline allowed", MtInfo("6004"), 0, 1720, 0, 4},
        {"lower MCU's terminal by its index", MtInfo("7001", TYPE_MT, kLowerMcu), 1, 1720, 0, 1},
        {"lower MCU's terminal in the local list", MtInfo("7001"), 1, 1720, 175, 0},
        {"no such terminal", MtInfo("9999"), 1, 1720, 175, 0},
        {"empty alias", MtInfo(""), 1, 1720, 265, 0},
        {"128 characters without an end", MtInfo(std::string(128, 'x')), 1, 1720, 265, 0},
    };
    for (const L& r : rows) {
        SCOPED_TRACE(r.what);
        // The IPv4 rows show that an address matches only while this port is 1720. At 1721 the
        // same alias gives 175, while the name fallback still succeeds at 1721.
        CMcuSession::s_wMtTestIpPort = r.port;
        TMt t;
        EXPECT_EQ(CMcsConfHandle::GetMtInfo(&r.info, conf.get(), t, r.online, I()), r.result);
        // The terminal is compared only when the call succeeds.
        if (r.result == 0) {
            EXPECT_EQ(t.GetMtId(), r.id);
        }
    }
    // Puts the default port back so that the null-argument checks and later tests match IPv4
    // terminals again.
    CMcuSession::s_wMtTestIpPort = 1720;
    TMt t;
    EXPECT_EQ(CMcsConfHandle::GetMtInfo(nullptr, conf.get(), t, 1, I()), 101);
    EXPECT_EQ(CMcsConfHandle::GetMtInfo(&g_ip, nullptr, t, 1, I()), 101);
}

TEST_F(AdapterConf, ConferenceAndTemplateLookUps) {
    auto conf = std::make_unique<CConf>();
    // Argument checks: a null number gives 101. An index of -1, or a slot other than this
    // session's, gives 111 here. (I()+1)%64 always names a different slot from I() among 0 to 63.
    EXPECT_EQ(CMcsConfHandle::GetConf(nullptr, *conf, I()), 101);
    EXPECT_EQ(CMcsConfHandle::GetConf(kConfA, *conf, -1), 111);
    EXPECT_EQ(CMcsConfHandle::GetConf(kConfA, *conf, (I() + 1) % 64), 111);
    EXPECT_EQ(CMcsConfHandle::GetConf("00000000", *conf, I()), 106);
    // A 17-character number reads only its field: no conference matches it.
    EXPECT_EQ(CMcsConfHandle::GetConf("12345678901234567", *conf, I()), 106);
    // Conference B is found by its number, and the copy carries B's id.
    ASSERT_EQ(CMcsConfHandle::GetConf(kConfB, *conf, I()), 0);
    EXPECT_EQ(conf->m_tConfInfo.m_cConfId, kIdB);
    auto tem = std::make_unique<CTemSchConf>();
    // Templates have their own look-up. Template B is found by number, while the booking number
    // 99999999 is refused with 216.
    EXPECT_EQ(CMcsConfHandle::GetConfTem(kTemB, *tem, I()), 0);
    EXPECT_EQ(tem->m_tConfInfo.m_cConfId, kIdTemB);
    EXPECT_EQ(CMcsConfHandle::GetConfTem("99999999", *tem, I()), 216) << "bookings are no templates";
    EXPECT_EQ(CMcsConfHandle::GetConfTem(nullptr, *tem, I()), 101);
    CConfId id;
    TMt t;
    // GetConfAndMt combines both look-ups. Chairman 6002 resolves to conference A's id and
    // terminal 2, as in the e164 look-up row.
    EXPECT_EQ(CMcsConfHandle::GetConfAndMt(kConfA, id, &g_chair, t, 1, I()), 0);
    EXPECT_EQ(id, kIdA);
    EXPECT_EQ(t.GetMtId(), 2);
}

TEST_F(AdapterConf, SerialNumbersAndBitRates) {
    // GetE164SerialNo reads the digits after the seventh character. 1122333005 gives 5.
    // 1122333012ab stops at the letters and gives 12. 12345678 gives 8. A seven-character number
    // or null gives -1.
    struct {
        const char* text;
        int serial;
    } serials[] = {{"1234567", -1}, {"1122333005", 5}, {"1122333012ab", 12}, {"12345678", 8}, {nullptr, -1}};
    for (const auto& r : serials) {
        SCOPED_TRACE(r.text ? r.text : "null");
        EXPECT_EQ(CMcsConfHandle::GetE164SerialNo(r.text), r.serial);
    }
    // Generated conference numbers start with this user prefix, 112233.
    EXPECT_STREQ(CMcsConfHandle::GetCurrentUsrE164Prex(I()), "112233");
    // Templates use 0 and 1, conference A 3 (B uses 8).
    EXPECT_EQ(CMcsConfHandle::GetAvaliableE164(I()), 2);
    // Audio rate per media type and hint. Most types map to a fixed rate. Type 98 takes the hint
    // when it is 32 or 48 and otherwise gives 24. Type 99 gives 24 with no hint.
    struct {
        u8 type, hint;
        u16 rate;
    } rates[] = {{0, 0, 64}, {8, 0, 64}, {9, 0, 64}, {4, 0, 6}, {15, 0, 16}, {18, 0, 8}, {96, 0, 48}, {24, 0, 24},
                 {32, 0, 32}, {48, 0, 48}, {98, 32, 32}, {98, 48, 48}, {98, 0, 24}, {99, 0, 24}};
    // The type is streamed as an int so that a failing row prints a number rather than a raw
    // character.
    for (const auto& r : rates) EXPECT_EQ(CMcsConfHandle::GetAudioBitrate(r.type, r.hint), r.rate) << int(r.type);
}

TEST_F(AdapterConf, PackageMtListLayout) {
    TConfInfo info;
    TplArray<TAddMtInfo> list;
    TAddMtInfo a;
    ZeroRecord(a);
    // Both entries reuse record a and change only the alias, so the second entry keeps the dial
    // rate 768 set for the first.
    a.m_tAlias = CMcsMtHandle::SetMtInfo("10.1.0.7", 1);
    a.m_wDialBitRate.Set(768);
    list.Add(&a, 1);
    a.m_tAlias = CMcsMtHandle::SetMtInfo("6123", 2);
    list.Add(&a, 1);
    TMultiTvWallModule tv;
    ZeroRecord(tv);
    tagMcsVmpModule vmp;
    ZeroRecord(vmp);
    u8* body = nullptr;
    int len = 0;
    // PackageMtList allocates body with new[]; the test releases it with delete[] after copying
    // the bytes.
    ASSERT_EQ(CMcsConfHandle::PackageMtList(info, list, tv, vmp, body, len), 0);
    const Bytes got(body, body + len);
    delete[] body;
    // Layout: a big-endian length of the rest (0x0013 = 19), then per entry a type, an alias
    // length, the alias and a big-endian dial rate. The IPv4 entry has type 1 and length 6: four
    // address bytes plus port 0x06B8 = 1720. The E164 entry has type 2 and length 5 for 6123 and
    // its NUL. Both end in 0x0300 = 768.
    const Bytes want = {0x00, 0x13, 1, 6, 10, 1, 0, 7, 0x06, 0xB8, 0x03, 0x00,
                        2,    5,    '6', '1', '2', '3', 0, 0x03, 0x00};
    EXPECT_EQ(got, want);
    // With both module flags set, the tv-wall record and the composition record follow the 21-byte
    // list. The test expects them to add 1889 and 208 bytes.
    info.m_tConfAttrb.m_byHasTvWallModule = 1;
    info.m_tConfAttrb.m_byHasVmpModule = 1;
    ASSERT_EQ(CMcsConfHandle::PackageMtList(info, list, tv, vmp, body, len), 0);
    delete[] body;
    EXPECT_EQ(len, 21 + 1889 + 208);
}

TEST_F(AdapterConf, StatusRecords) {
    DCTConfGeneralStatus g;
    // The 0xEE fill makes any field the call does not write stand out.
    memset(&g, 0xEE, sizeof g);
    ASSERT_EQ(CMcsConfHandle::GetConfGeneralStatus(kConfA, g, I()), 0);
    EXPECT_EQ(g.m_byTakeMode, 0x81) << "bit 7 the caller's";
    EXPECT_EQ(g.m_byRegToGK, 1);
    EXPECT_EQ(g.m_byLockMode, 2);
    EXPECT_STREQ(g.m_achConfE164, kConfA);
    EXPECT_EQ(+g.m_tSpeaker.m_wMcuIdx, 0xFFFF);

    DCTConfRecProgStatus p{};
    ASSERT_EQ(GetConfRecProgStatusbyMCS(kConfA, p, I()), 0);
    // The progress counter comes back in network order, hence ntohl.
    EXPECT_EQ(ntohl(p.m_dwCurProg), 4242u);
    // The usual pair of failures: an unknown number gives 106 and a null number gives 101.
    EXPECT_EQ(GetConfRecProgStatusbyMCS("00000000", p, I()), 106);
    EXPECT_EQ(GetConfRecProgStatusbyMCS(nullptr, p, I()), 101);

    // Twelve members, the second without alias: the other ten from the first entry on.
    DCTConfMixStatus m;
    memset(&m, 0xEE, sizeof m);
    ASSERT_EQ(GetConfMixStatusbyMCS(kConfA, m, I()), 0);
    EXPECT_EQ(m.m_byMixMode, 2);
    // Ten members are reported. Entry 1 already holds 612, so the member without an alias is
    // skipped rather than left as a blank entry.
    EXPECT_EQ(m.m_byMixMemberNum, 10);
    EXPECT_STREQ(m.m_atMixMember[0].m_achMtAlias, "610");
    EXPECT_STREQ(m.m_atMixMember[1].m_achMtAlias, "612");
    EXPECT_STREQ(m.m_atMixMember[9].m_achMtAlias, "620");
    // Reported mix members carry the local MCU index.
    EXPECT_EQ(+m.m_atMixMember[9].m_wMcuIdx, LOCAL_MCUIDX);
    DCTConfMixStatus none{};
    // Conference B runs no mix. Its zero-initialised record still reads mode 0 and count 0 after a
    // successful call.
    ASSERT_EQ(GetConfMixStatusbyMCS(kConfB, none, I()), 0);
    EXPECT_EQ(none.m_byMixMode, 0);
    EXPECT_EQ(none.m_byMixMemberNum, 0);

    // The first running composition: style 14 fills 20 channels, channel 3 empty.
    DCTConfVmpStatus v;
    memset(&v, 0xEE, sizeof v);
    ASSERT_EQ(GetConfVmpStatusbyMCS(kConfA, v, I()), 0);
    EXPECT_EQ(v.m_byVmpStyle, 14);
    EXPECT_EQ(v.m_byVmpMode, 1);
    EXPECT_EQ(v.m_byVmpSchemeId, 2);
    EXPECT_EQ(v.m_byRimEnabled, 1);
    EXPECT_STREQ(v.m_atVmpMember[0].m_tMtInfo.m_achMtAlias, "640");
    EXPECT_EQ(v.m_atVmpMember[0].m_byMemberType, 1);
    // A channel inside the style with no member reads as an empty alias with MCU index 0xFFFF.
    // Channels past the style stay zero instead.
    EXPECT_STREQ(v.m_atVmpMember[3].m_tMtInfo.m_achMtAlias, "");
    EXPECT_EQ(+v.m_atVmpMember[3].m_tMtInfo.m_wMcuIdx, 0xFFFF);
    EXPECT_STREQ(v.m_atVmpMember[19].m_tMtInfo.m_achMtAlias, "659");
    EXPECT_EQ(v.m_atVmpMember[20].m_tMtInfo.m_achMtAlias[0], 0) << "beyond the style: zero";
    EXPECT_EQ(+v.m_atVmpMember[20].m_tMtInfo.m_wMcuIdx, 0);
}

TEST_F(AdapterConf, CompositionListStylesAndCount) {
    auto list = std::make_unique<DCTVmpStatusList>();
    memset(list.get(), 0, sizeof *list);
    ASSERT_EQ(GetConfVmpStatusListbyMCS(kConfA, list.get(), I()), 0);
    // Conference A runs two compositions. The second uses style 27, whose 25 channels reach entry
    // 24 (alias 694).
    ASSERT_EQ(+list->m_nVmpNum, 2);
    EXPECT_EQ(+list->m_atVmpStatus[0].m_wVmpEqpId, 1);
    EXPECT_STREQ(list->m_atVmpStatus[0].m_achVmpAlias, "vmp-one");
    EXPECT_EQ(list->m_atVmpStatus[1].m_byVmpStyle, 27);
    EXPECT_STREQ(list->m_atVmpStatus[1].m_atVmpMember[24].m_tMtInfo.m_achMtAlias, "694") << "style 27 fills 25";
    // Styles 1 and 28 fill one channel; seventeen compositions fill sixteen entries.
    EditConf(S(), kIdA, [](CConf& c) {
        c.GetVmpList().clear();
        for (u8 k = 1; k <= 17; ++k) {
            tagVmpParamInfo v;
            v.m_tVmpParam = VmpParam(k == 1 ? 1 : 28, {{0, 40}, {1, 41}});
            c.GetVmpList()[k] = v;
        }
    });
    memset(list.get(), 0, sizeof *list);
    ASSERT_EQ(GetConfVmpStatusListbyMCS(kConfA, list.get(), I()), 0);
    // Only sixteen entries come back although seventeen exist. Entry 15, a style-28 one, shows
    // terminal 40 (alias 640) in channel 0 and nothing in channel 1.
    EXPECT_EQ(+list->m_nVmpNum, 16);
    EXPECT_STREQ(list->m_atVmpStatus[15].m_atVmpMember[0].m_tMtInfo.m_achMtAlias, "640");
    EXPECT_STREQ(list->m_atVmpStatus[15].m_atVmpMember[1].m_tMtInfo.m_achMtAlias, "");
    // A null list pointer is refused with 101.
    EXPECT_EQ(GetConfVmpStatusListbyMCS(kConfA, nullptr, I()), 101);
    DCTVmpStatusList* none = list.get();
    none->m_nVmpNum = 77;
    ASSERT_EQ(GetConfVmpStatusListbyMCS(kConfB, none, I()), 0);
    EXPECT_EQ(+none->m_nVmpNum, 77) << "no composition: the count is not written";
}

// ------------------------------------------------------------------ requests ----

TEST_F(AdapterConf, ConferenceRequestRows) {
    // Body check for rows whose message must carry no body.
    auto empty = [](const McuPost& p) { EXPECT_EQ(p.BodyLength(), 0); };
    // setPoll and setMix edit conference A in the session between rows. Because rows run in order
    // and the edits persist, later rows rely on the state left by earlier ones.
    auto setPoll = [](u8 state) {
        EditConf(S(), kIdA, [=](CConf& c) { c.m_tConfInfo.m_tStatus.m_tPollInfo.m_byPollState = state; });
    };
    auto setMix = [](u8 mode) {
        EditConf(S(), kIdA, [=](CConf& c) { c.m_tConfInfo.m_tStatus.m_tMixParam.m_byMixMode = mode; });
    };
    // Order matters here. The vac rows depend on setMix(4), the pause row puts mix mode back to 2,
    // and the poll rows step the poll state through 0, 1 and 2. The not-logged-in and waiting rows
    // get the session's own codes 12017 and 12010. Index checks give 162 for -1 and 64, but 111
    // for a free slot.
    Run({
        {"cancel speaker", [] { return CancelSpeaker(kConfA, I()); }, 0, 22122, empty},
        {"cancel speaker, not logged in", [] { return CancelSpeaker(kConfA, I()); }, 12017, 0, nullptr, kNotLoggedIn},
        {"cancel speaker, a request waiting", [] { return CancelSpeaker(kConfA, I()); }, 12010, 0, nullptr, kWaiting},
        {"cancel speaker, null number", [] { return CancelSpeaker(nullptr, I()); }, 101},
        {"cancel speaker, index -1", [] { return CancelSpeaker(kConfA, -1); }, 162},
        {"cancel speaker, index 64", [] { return CancelSpeaker(kConfA, 64); }, 162},
        {"cancel speaker, free slot", [] { return CancelSpeaker(kConfA, (I() + 1) % 64); }, 111},
        {"cancel speaker, no conference", [] { return CancelSpeaker("00000000", I()); }, 106},
        {"cancel chairman", [] { return CancelChairMan(kConfA, I()); }, 0, 22102, empty},
        {"stop composition", [] { return StopVmpReqbyMCS(kConfA, I()); }, 0, 22292},
        {"entire mix, broadcast", [] { return StartEntireMixReqbyMCS(kConfA, 1, I()); }, 0, 22251},
        {"stop mix", [] { return StopMixReqbyMCS(kConfA, I()); }, 0, 22256},
        {"force see the speaker", [] { return ForceSeeCurBrdstCmd(kConfA, 1, I()); }, 0, 22116},
        {"start vac while not vacing", [] { return StartVacReqbyMCS(kConfA, I()); }, 0, 22232},
        {"stop vac while not vacing: a no-op", [] { return StopVacReqbyMCS(kConfA, I()); }, 0},
        {"start vac while vacing: a no-op", [&] { setMix(4); return StartVacReqbyMCS(kConfA, I()); }, 0},
        {"stop vac while vacing", [&] { return StopVacReqbyMCS(kConfA, I()); }, 0, 22242},
        {"pause, not polling", [&] { setMix(2); return PauseConfPollCmd(kConfA, I()); }, 326},
        {"resume, not paused", [] { return ResumeConfPollCmd(kConfA, I()); }, 327},
        {"stop poll, not polling", [] { return StopConfPollCmd(kConfA, I()); }, 213},
        {"poll param, not polling", [] { return GetConfPollParamReq(kConfA, I()); }, 213},
        {"pause while polling", [&] { setPoll(1); return PauseConfPollCmd(kConfA, I()); }, 0, 22214},
        {"stop while polling", [] { return StopConfPollCmd(kConfA, I()); }, 0, 22213},
        {"poll param while polling", [] { return GetConfPollParamReq(kConfA, I()); }, 0, 22216},
        {"resume while paused", [&] { setPoll(2); return ResumeConfPollCmd(kConfA, I()); }, 0, 22215},
        {"roll call start", [] { return StartRollCallReq(kConfA, 7, I()); }, 0, 22286},
        {"roll call stop without roll call: still sent", [] { return StopRollCallReq(kConfA, I()); }, 0, 22296},
        {"release a conference", [] { return ReleaseConfReqbyMCS(kConfA, 1, I()); }, 0, 22036},
        {"release a template", [] { return ReleaseConfReqbyMCS(kTemA, 2, I()); }, 0, 22082, nullptr, kLoggedIn,
         kIdTemA},
        {"release, take mode 3", [] { return ReleaseConfReqbyMCS(kConfA, 3, I()); }, 214},
        {"release a conference by a template's number", [] { return ReleaseConfReqbyMCS(kTemA, 1, I()); }, 106},
    });
    // Leaves conference A not polling for the tests that follow. Mix mode is already back at 2
    // from the pause row.
    setPoll(0);
}

TEST_F(AdapterConf, BroadcastReturnsTheSessionsCode) {
    // The broadcast call returns the session's refusal code 12010 unchanged. In the start message,
    // the mode argument 3 appears at content byte 36.
    Run({
        {"start broadcast", [] { return BroadcastVmpReqbyMCS(kConfA, 3, 1, I()); }, 0, 22321,
         [](const McuPost& p) { EXPECT_EQ(p.content[36], 3); }},
        {"stop broadcast", [] { return BroadcastVmpReqbyMCS(kConfA, 2, 0, I()); }, 0, 22326},
        {"refused while waiting", [] { return BroadcastVmpReqbyMCS(kConfA, 3, 1, I()); }, 12010, 0, nullptr, kWaiting},
    });
}

TEST_F(AdapterConf, OutViewPollAndRollCallRows) {
    // Checks that the message body opens with the six TMt bytes of the given terminal.
    auto tmt = [](const TMt& t) {
        return [t](const McuPost& p) { EXPECT_EQ(Slice(p, 0, 6), TmtBytes(t)); };
    };
    // b2 is copied into a mutable lambda, whose own copy is then passed by address. The other
    // descriptions are static so that captureless lambdas can name them.
    DCTMtInfo b2 = MtInfo("8002");
    static DCTMtInfo caller = MtInfo("650");
    static DCTMtInfo called = MtInfo("651");
    static DCTMtInfo upperCalled = MtInfo("651", TYPE_MT, 4);
    static DCTMtInfo mcuCaller = MtInfo("650", 5);
    // Conference A answers 315 to both out-view calls, while conference B (id kIdB) sends them.
    // The out-view target 8002 resolves to B's terminal 2. In the roll-call rows, the caller and
    // callee are checked for locality, equality and online state before anything is sent.
    Run({
        {"out view: not supported", [] { return SetOutViewReq(kConfA, &g_chair, I()); }, 315},
        {"cancel out view: not supported", [] { return CancelOutViewReq(kConfA, I()); }, 315},
        {"cancel out view", [] { return CancelOutViewReq(kConfB, I()); }, 0, 22978, nullptr, kLoggedIn, kIdB},
        {"out view", [=]() mutable { return SetOutViewReq(kConfB, &b2, I()); }, 0, 22126,
         tmt(Mt(LOCAL_MCUIDX, 2, TYPE_MT, 0, 2)), kLoggedIn, kIdB},
        {"spec poll: subtype 2 before the index", [] { return SpecPollMtReq(kConfA, &g_sub2, -5); }, 334},
        {"spec poll: offline", [] { return SpecPollMtReq(kConfA, &g_offline, I()); }, 174},
        {"spec poll", [] { return SpecPollMtReq(kConfA, &g_mt50, I()); }, 0, 22209, tmt(Mt(LOCAL_MCUIDX, 50, 3, 0, 1))},
        {"roll call: caller not local", [] { return ChangeRollCallReq(kConfA, &mcuCaller, &called, I()); }, 255},
        {"roll call: called under the upper MCU", [] { return ChangeRollCallReq(kConfA, &caller, &upperCalled, I()); },
         255},
        {"roll call: same alias", [] { return ChangeRollCallReq(kConfA, &caller, &caller, I()); }, 257},
        {"roll call: callee offline", [] { return ChangeRollCallReq(kConfA, &caller, &g_offline, I()); }, 174},
        {"roll call change", [] { return ChangeRollCallReq(kConfA, &caller, &called, I()); }, 0, 22306,
         [](const McuPost& p) {
             // Expected body: caller 650 (terminal 50) followed by callee 651 (terminal 51),
             // twelve TMt bytes in all.
             Bytes want = TmtBytes(Mt(LOCAL_MCUIDX, 50, 3, 0, 1));
             const Bytes second = TmtBytes(Mt(LOCAL_MCUIDX, 51, 3, 0, 1));
             want.insert(want.end(), second.begin(), second.end());
             EXPECT_EQ(Slice(p, 0, 12), want);
         }},
        {"see the mixer: nothing sent", [] { return StartSeeMixer(kConfA, &g_mt50, 1, I()); }, 0},
        {"see the mixer: offline", [] { return StartSeeMixer(kConfA, &g_offline, 1, I()); }, 174},
    });
}

TEST_F(AdapterConf, ConfPollRows) {
    // Static so that captureless rows can read it. Edits made by member() persist, so a row sees
    // the members left by the rows before it.
    static std::vector<DCTMtPollParam> three(3);
    auto member = [](int i, const char* alias, u8 sub, u16 keep) {
        three[i].m_tMtInfo = MtInfo(alias, sub);
        // Keep times are stored in network order.
        three[i].m_wKeepTime = htons(keep);
    };
    // The poll head (mode, state, count, an empty member: 18 bytes), then 12 per member.
    auto poll = [](const McuPost& p, size_t n, u8 mode, u32 times) {
        const Bytes b = p.Body();
        ASSERT_EQ(b.size(), 18 + 12 * n);
        EXPECT_EQ(b[0], mode);
        // The poll times form a big-endian 32-bit value at bytes 2 to 5.
        EXPECT_EQ((b[2] << 24) | (b[3] << 16) | (b[4] << 8) | b[5], static_cast<int>(times));
    };
    Run({
        {"times 5000 become 999, keep times clamped",
         [&] {
             // Worked numbers for this row. 5000 times become 999, and its low byte 0xE7 ends the
             // first member's count. Keep time 2 is raised to 5 and 9000 is cut to 7200. The
             // offline 6004 is still listed, as terminal 4.
             member(0, "650", 3, 2);
             member(1, "651", 3, 9000);
             member(2, "6004", 3, 60);  // offline is allowed in a poll
             return StartConfPollCmd(kConfA, 7, 5000, three.data(), 3, 1, I());
         },
         0, 22212,
         [&](const McuPost& p) {
             poll(p, 3, 1, 999);
             const Bytes b = p.Body();
             // Members: TMt, keep time, poll count.
             EXPECT_EQ((b[18 + 6] << 8) | b[18 + 7], 5);
             EXPECT_EQ((b[18 + 12 + 6] << 8) | b[18 + 12 + 7], 7200);
             EXPECT_EQ(b[18 + 24 + 3], 4);
             EXPECT_EQ(b[18 + 11], 0xE7) << "999";
         }},
        {"one member of subtype 2 among three: 176",
         [&] {
             // Making only member 1 subtype 2 is enough to fail the whole three-member list with
             // 176.
             member(1, "651", 2, 30);
             return StartConfPollCmd(kConfA, 1, 3, three.data(), 3, 1, I());
         },
         176},
        {"no members: the session's 12011", [] { return StartConfPollCmd(kConfA, 3, 1, nullptr, 0, 1, I()); },
         12011},
        {"a null list with members: 101", [] { return StartConfPollCmd(kConfA, 3, 1, nullptr, 2, 1, I()); }, 101},
        {"start or change 2: nothing", [] { return CMcsAdp::m_cMcsAdp->StartConfPollCmd(kConfA, 3, 1, nullptr, 0, 1, I(), 2); }, 0},
        {"chairman poll with the chairman: 273",
         [&] {
             // With the last argument 2 (chairman poll), a list holding the chairman 6002 is
             // refused with 273. Conference B, which has no chairman, gives 272.
             member(0, "6002", 3, 30);
             return StartConfPollCmd(kConfA, 10, 1, three.data(), 1, 2, I());
         },
         273},
        {"chairman poll without chairman: 272", [] { return StartConfPollCmd(kConfB, 10, 1, nullptr, 0, 2, I()); },
         272},
        {"chairman poll type corrected to 10",
         [&] {
             // A chairman poll passed type 1 goes out with mode 10, as the body check shows.
             member(0, "650", 3, 30);
             return StartConfPollCmd(kConfA, 1, 1, three.data(), 1, 2, I());
         },
         0, 22212, [&](const McuPost& p) { poll(p, 1, 10, 1); }},
        {"start while polling: 212",
         [] {
             // Marks A as polling. A new start is then refused with 212, while the change row that
             // follows is sent.
             EditConf(S(), kIdA, [](CConf& c) { c.m_tConfInfo.m_tStatus.m_tPollInfo.m_byPollState = 1; });
             return StartConfPollCmd(kConfA, 1, 1, nullptr, 0, 1, I());
         },
         212},
        {"change while polling", [] { return ChangeConfPollParamCmd(kConfA, 1, 1, three.data(), 1, 1, I()); }, 0,
         22220, [&](const McuPost& p) { poll(p, 1, 1, 1); }},
    });
}

TEST_F(AdapterConf, HdTvWallRows) {
    // Builds a start request for terminal 650 on equipment 0x0171, channel 2. Only the member type
    // and the composition id vary per row.
    auto param = [](u8 type, u16 vmp) {
        DCTStartHduParam p{};
        p.m_tMtInfo = MtInfo("650");
        p.wHduEqpId = 0x0171;
        p.byChanIdx = 2;
        p.byMemberType = type;
        p.HdustyleID = 6;
        p.m_wVmpEqpId = vmp;
        return p;
    };
    // Checks the first twelve body bytes: six leading bytes for the wall channel, then the six
    // bytes of the source.
    auto member = [](const Bytes& hdu, const Bytes& mt) {
        return [=](const McuPost& p) {
            const Bytes b = p.Body();
            ASSERT_GE(b.size(), 12u);
            EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), hdu);
            EXPECT_EQ(Bytes(b.begin() + 6, b.begin() + 12), mt);
        };
    };
    // The same six leading bytes are expected in both the start and the stop messages.
    const Bytes hdu = {0x02, 0x0A, 0xC0, 0x71, 0, 0};
    Run({
        {"a terminal", [&] { return StartHDTVWallSwitch(kConfA, param(1, 0), I()); }, 0, 22959,
         member(hdu, TmtBytes(Mt(LOCAL_MCUIDX, 50, 3, 0, 1)))},
        {"the dual stream source", [&] { return StartHDTVWallSwitch(kConfA, param(10, 0), I()); }, 0, 22959,
         member(hdu, {0xF0, 0xF0, 0xFF, 0, 0, 0})},
        {"no dual stream: 335", [&] { return StartHDTVWallSwitch(kConfB, param(10, 0), I()); }, 335},
        {"a composition", [&] { return StartHDTVWallSwitch(kConfA, param(6, 0x0102), I()); }, 0, 22959,
         member(hdu, {0x02, 0x02, 0xC0, 0x02, 0, 0})},
        {"no composition: 336", [&] { return StartHDTVWallSwitch(kConfA, param(6, 0), I()); }, 336},
        {"stop", [] { return StopHDTVWallSwitch(kConfA, 0x0171, 2, I()); }, 0, 22934,
         [&](const McuPost& p) { EXPECT_EQ(Slice(p, 0, 6), hdu); }},
    });
}

TEST_F(AdapterConf, MuteAllRows) {
    // One TMt, the switch and the kind per online local terminal (3 and 4 are offline).
    auto list = [](size_t n, u8 on, u8 kind) {
        return [=](const McuPost& p) {
            const Bytes b = p.Body();
            ASSERT_EQ(b.size(), 8 * n);
            EXPECT_EQ(Slice(p, 0, 8), Bytes({0x43, 0xB0, 0x00, 1, 0, 1, on, kind}));
            // Online local terminals start 1, 2, 5, so the third entry's terminal byte is 5.
            EXPECT_EQ(b[8 * 2 + 3], 5);
        };
    };
    // While waiting, the quiet call answers 184 but the dumb call returns the session's 12010, so
    // the two are checked separately.
    Run({
        {"quiet all", [] { return ALLMtQuietReqbyMCS(kConfA, 1, I()); }, 0, 22452, list(190, 1, 1)},
        {"dumb all", [] { return ALLMtDumbReqbyMCS(kConfA, 0, I()); }, 0, 22452, list(190, 0, 2)},
        {"quiet while waiting: 184", [] { return ALLMtQuietReqbyMCS(kConfA, 1, I()); }, 184, 0, nullptr, kWaiting},
        {"dumb while waiting: the session's code", [] { return ALLMtDumbReqbyMCS(kConfA, 1, I()); }, 12010, 0,
         nullptr, kWaiting},
        {"quiet, bad index", [] { return ALLMtQuietReqbyMCS(kConfA, 1, 64); }, 162},
        {"no terminal online: 312",
         [] {
             // Takes both of conference B's terminals offline so that the dumb-all call finds no
             // one and returns 312.
             EditConf(S(), kIdB, [](CConf& c) {
                 c.GetMt(LOCAL_MCUIDX, 1).SetOnline(0);
                 c.GetMt(LOCAL_MCUIDX, 2).SetOnline(0);
             });
             return ALLMtDumbReqbyMCS(kConfB, 1, I());
         },
         312},
    });
}

// ------------------------------------------------------------------- queries ----

TEST_F(AdapterConf, ConferenceInfo) {
    // The take mode is preset to 0x80, so the expected 0x81 shows bit 7 is kept and the low bits
    // are set by the call.
    auto info = std::make_unique<DCTConfInfoInConfTable>();
    memset(info.get(), 0, sizeof *info);
    info->m_byTakeMode = 0x80;
    ASSERT_EQ(GetConfInfobyMCS(kConfA, *info, I()), 0);
    EXPECT_EQ(info->m_byTakeMode, 0x81);
    EXPECT_EQ(info->m_byModeFlag14, 1);
    EXPECT_EQ(info->m_byLockMode, 2);
    EXPECT_EQ(info->m_byRecState, 3);
    EXPECT_STREQ(info->m_achConfName, "conference-a");
    EXPECT_STREQ(info->m_achConfE164, kConfA);
    // The conference id is compared as 16 raw bytes.
    EXPECT_EQ(memcmp(info->m_cConfId, kIdA.m_abyConfId, 16), 0);
    // Bit rate and duration come back in network order.
    EXPECT_EQ(ntohs(info->m_wBitRate), 1984);
    EXPECT_EQ(ntohs(info->m_wDuration), 120);
    EXPECT_EQ(+info->m_tStartTime.m_wYear, 2026);
    EXPECT_EQ(info->m_tCapSupport.MainVideoFrameRate, 30) << "158 is 30";
    EXPECT_EQ(info->m_tCapSupport.SecondVideoFrameRate, 128) << "128 stays";
    EXPECT_EQ(ntohs(info->m_tCapSupport.MainVideoMaxBitRate), 1920) << "high-profile bit cleared";
    EXPECT_EQ(info->m_tCapSupport.DStreamCapMediaType, 255) << "kind 1";
    EXPECT_EQ(info->m_tCapSupport.DStreamIsH329Type, 0);
    EXPECT_STREQ(info->m_tSpeaker.m_achMtAlias, "10.1.0.1");
    EXPECT_EQ(+info->m_tSpeaker.m_wMcuIdx, LOCAL_MCUIDX);
    EXPECT_STREQ(info->m_tChairMan.m_achMtAlias, "6002");
    // Terminal 11 has no alias: in neither list, the next takes its place.
    EXPECT_EQ(+info->m_wMtInConfNum, 191);
    // Worked positions: index 2 is alpha-name. With terminal 11 left out, index 10 holds 612, and
    // the list ends with 6192 at index 190, 191 entries in all.
    EXPECT_STREQ(info->m_atMtInConf[2].m_achMtAlias, "alpha-name");
    EXPECT_STREQ(info->m_atMtInConf[10].m_achMtAlias, "612");
    EXPECT_STREQ(info->m_atMtInConf[190].m_achMtAlias, "6192");
    EXPECT_STREQ(info->m_atMtJoined[0].m_achMtAlias, "10.1.0.1");
    EXPECT_STREQ(info->m_atMtJoined[1].m_achMtAlias, "alpha-name");
    // The joined list is shorter: 613 already sits at index 5, and index 95 is empty.
    EXPECT_STREQ(info->m_atMtJoined[5].m_achMtAlias, "613");
    EXPECT_EQ(info->m_atMtJoined[95].m_achMtAlias[0], 0);

    memset(info.get(), 0, sizeof *info);
    ASSERT_EQ(GetConfInfobyMCS(kConfB, *info, I()), 0);
    // Conference B has no chairman: an empty alias with MCU index 0xFFFF, and a speaker subtype of
    // 0.
    EXPECT_STREQ(info->m_tChairMan.m_achMtAlias, "");
    EXPECT_EQ(+info->m_tChairMan.m_wMcuIdx, 0xFFFF);
    EXPECT_EQ(info->m_tSpeaker.m_byMtSubType, 0);
    EXPECT_EQ(GetConfInfobyMCS("00000000", *info, I()), 106);
    // A bad index gives 162 from this query.
    EXPECT_EQ(GetConfInfobyMCS(kConfA, *info, -1), 162);
}

TEST_F(AdapterConf, TemplateInfoAndTables) {
    auto info = std::make_unique<DCTConfInfoInConfTable>();
    memset(info.get(), 0, sizeof *info);
    ASSERT_EQ(GetConfTemInfobyMCS(kTemA, *info, I()), 0);
    EXPECT_STREQ(info->m_tChairMan.m_achMtAlias, "6002");
    EXPECT_STREQ(info->m_tSpeaker.m_achMtAlias, "10.1.0.1");
    EXPECT_EQ(+info->m_wMtInConfNum, 2) << "the H.323 terminal is left out";
    EXPECT_STREQ(info->m_atMtInConf[1].m_achMtAlias, "10.1.0.9");
    ASSERT_EQ(GetConfTemInfobyMCS(kTemB, *info, I()), 0);
    EXPECT_STREQ(info->m_tChairMan.m_achMtAlias, "") << "an H.323 chairman is reported empty";
    EXPECT_EQ(GetConfTemInfobyMCS("99999999", *info, I()), 216);

    DCTConfTable table{};
    // The conference table lists A, then B, in order. Index 64 is refused with 162.
    ASSERT_EQ(GetConfTablebyMCS(table, I()), 0);
    ASSERT_EQ(+table.m_dwConfNum, 2);
    EXPECT_STREQ(table.m_atConfE164Info[0].m_achConfE164, kConfA);
    EXPECT_STREQ(table.m_atConfE164Info[1].m_achConfName, "conference-b");
    EXPECT_EQ(GetConfTablebyMCS(table, 64), 162);

    // Only the characters are written: the NUL stays inside the field, even over 0xEE.
    auto tem = std::make_unique<DCTConfTemTable>();
    memset(tem.get(), 0xEE, sizeof *tem);
    ASSERT_EQ(GetConfTemTablebyMCS(*tem, I()), 0);
    ASSERT_EQ(+tem->m_dwConfNum, 2);
    EXPECT_STREQ(tem->m_atConfE164Info[0].m_achConfE164, kTemA);
    EXPECT_STREQ(tem->m_atConfE164Info[1].m_achConfName, "template-b-with-a-long-name");
    EXPECT_EQ(static_cast<u8>(tem->m_atConfE164Info[2].m_achConfE164[0]), 0xEE) << "entries beyond are untouched";
}

TEST_F(AdapterConf, SpeakerLockPeripheralsAndStyles) {
    // Preset aliases show whether the call writes. Conference A's speaker replaces the text, while
    // B answers 180 and leaves it as it was.
    DCTMtInfo speaker = MtInfo("unchanged");
    ASSERT_EQ(GetConfCurBrdstbyMCS(kConfA, speaker, I()), 0);
    EXPECT_STREQ(speaker.m_achMtAlias, "10.1.0.1");
    speaker = MtInfo("unchanged");
    EXPECT_EQ(GetConfCurBrdstbyMCS(kConfB, speaker, I()), 180);
    EXPECT_STREQ(speaker.m_achMtAlias, "unchanged");

    // The marker values show writes. A reports state 1 with address 10.9.8.7. B reports state 0
    // and leaves the text arguments as they were.
    int state = -1;
    std::string user = "u", addr = "a";
    CMcsAdp* adp = CMcsAdp::m_cMcsAdp;
    ASSERT_EQ(adp->GetConfLockInfo(kConfA, state, user, addr, I()), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(addr, "10.9.8.7");
    ASSERT_EQ(adp->GetConfLockInfo(kConfB, state, user, addr, I()), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(addr, "10.9.8.7") << "texts left as they were";
    EXPECT_EQ(adp->GetConfLockInfo(kConfA, state, user, addr, 99), 162);

    // online starts at 7 so that an unwritten value shows. The recorder reports 1 and the tv wall
    // 0, while type 4 leaves the 7 in place.
    int online = 7;
    EXPECT_EQ(GetPeriEqpReqbyMCS("rec1", emEqpTypeRecorder, online, I()), 0);
    EXPECT_EQ(online, 1);
    EXPECT_EQ(GetPeriEqpReqbyMCS("tw1", emEqpTypeTvWall, online, I()), 0);
    EXPECT_EQ(online, 0);
    online = 7;
    EXPECT_EQ(GetPeriEqpReqbyMCS("rec1", static_cast<EmEqpType>(4), online, I()), 0);
    EXPECT_EQ(online, 7) << "other types leave it";
    EXPECT_EQ(GetPeriEqpReqbyMCS(nullptr, emEqpTypeRecorder, online, I()), 101);

    EXPECT_EQ(GetConfMode(kConfA, *reinterpret_cast<DCTConfMode*>(&online), I()), 0);
    EXPECT_EQ(GetConfMode("00000000", *reinterpret_cast<DCTConfMode*>(&online), I()), 106);

    // Captures console output so that the printed dump of the style list can be searched
    // afterwards.
    testsupport::ConsoleCapture console;
    auto styles = std::make_unique<DCTHduStyleCfgInfoList>();
    // The 0xEE fill shows which channel fields the call clears and which it writes.
    memset(styles.get(), 0xEE, sizeof *styles);
    ASSERT_EQ(GetHDTVWallStyleCfgInfo(styles.get(), I()), 0);
    ASSERT_EQ(+styles->m_dwStyleNum, 1);
    const DCTHduStyleCfgInfo& s = styles->m_atHduStyleCfgInfo[0];
    EXPECT_EQ(s.StyleIdx, 3);
    EXPECT_EQ(s.TotalChnlNum, 2);
    EXPECT_EQ(s.m_atHduChnlCfgInfo[1].ChnlIdx, 0) << "a channel without equipment is cleared";
    EXPECT_STREQ(s.m_atHduChnlCfgInfo[3].EqpAlias, "hdu3");
    EXPECT_EQ(s.m_atHduChnlCfgInfo[4].EqpId, 0) << "beyond width x height: zero";
    // The dump must contain the list header, the scheme alias line and the line for channel 3.
    const std::string text = console.text();
    EXPECT_NE(text.find("\xA1\xAA\xA1\xAA\xA1\xAA\xA1\xAA\xA1\xAA" "DCTHduStyleCfgInfoList<1>"), std::string::npos);
    EXPECT_NE(text.find("[THduStyleCfgInfo]: Hdu Scheme Alias is:scheme-three \n"), std::string::npos);
    EXPECT_NE(text.find("[DCTHduChnlCfgInfo]: ChnlIdx:3, EqpId:4, ChnlVolumn:5, IsChnlBeQuiet:0, EqpAlias:hdu3\n"),
              std::string::npos);
    EXPECT_EQ(GetHDTVWallStyleCfgInfo(nullptr, I()), 101);
}

// ------------------------------------------------------------------ creation ----

Bytes ReadHex(const std::string& path) {
    // Reads whitespace-separated hexadecimal byte tokens. A token starting with # discards the
    // rest of its line. A missing file yields an empty vector, which the size assertion then
    // rejects, and a token that is not hex makes stoul throw.
    std::ifstream in(path);
    Bytes b;
    std::string tok;
    while (in >> tok) {
        if (tok[0] == '#') {
            std::getline(in, tok);
            continue;
        }
        b.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    }
    return b;
}

std::string DataDir() {
    // The macro is used as a plain prefix to a file name, so it must end with a path separator.
    return ADAPTER_TEST_DATA;
}

DCTConfInfo GoldenInfo() {
    DCTConfInfo t;
    // Zeroing first gives every unset field, padding byte and string tail a fixed value, so the
    // message body can be compared byte for byte.
    memset(&t, 0, sizeof t);
    strcpy(t.ConfName, "golden-conference");
    strcpy(t.ConfE164, "5550001234");
    strcpy(t.ChairAlias, "6002");
    strcpy(t.SpeakerAlias, "10.1.0.1");
    // Rates, lengths and the key length go in network order. CallBitrate is given in host order,
    // yet appears big-endian in the list (512 as 0x0200).
    t.BitRate = htons(2048);
    t.Duration = htons(90);
    t.DStreamScale = 3;
    DCTCapSupport& c = t.CapSupport;
    c.DStreamType = 0;
    c.DStreamCapMaxBitRate = htons(0x8123);
    c.DStreamCapMediaType = 97;
    c.DStreamResolution = 12;
    c.DStreamCapFrameRate = 25;
    c.DStreamIsH329Type = 1;
    c.MainVideoMaxBitRate = htons(1920);
    c.MainVideoMediaType = 106;
    c.MainVideoResolution = 35;
    c.MainVideoFrameRate = 30;
    c.MainAudioMediaType = 98;
    c.SecondVideoMaxBitRate = htons(512);
    c.SecondVideoMediaType = 97;
    c.SecondVideoResolution = 9;
    c.SecondVideoFrameRate = 15;
    c.SecondAudioMediaType = 99;
    DCTConfAttrb& a = t.ConfAttrb;
    a.EncryptMode = 1;
    a.OpenMode = 2;
    a.PrsMode = 1;
    a.DiscussConf = 1;
    a.AllInitDumb = 1;
    a.DualMode = 2;
    a.VideoMode = 3;
    a.bCascadeMode = 5;
    a.m_bySpeakerSrc = 4;
    DCTConfAttrbEx& e = t.ConfAttrbEx;
    e.AutoRec = 1;
    e.PublishMode = 2;
    e.IsRecDStream = 7;
    e.IsAutoVac = 1;
    e.dwSndSpyBandWidth = htonl(0x01020304);
    e.IsSupportMultiSpy = 1;
    e.IsSupportUploadSrc = 1;
    t.TalkHoldTime = 11;
    // Three terminals: an IPv4 address with call rate 512, an E164 number with no call rate, and
    // an H.323 alias with 384.
    strcpy(t.MtInfo[0].MtInfo, "10.1.0.50");
    t.MtInfo[0].CallBitrate = 512;
    strcpy(t.MtInfo[1].MtInfo, "6123");
    t.MtInfo[1].CallBitrate = 0;
    strcpy(t.MtInfo[2].MtInfo, "beta-h323");
    t.MtInfo[2].CallBitrate = 384;
    t.MtNum = 3;
    t.Force = 1;
    t.SecBitRate = htons(1024);
    // The media key uses mode 2 with a 16-byte key; the encryption cases change the mode and the
    // first key byte.
    t.MediaKey.EncryptMode = 2;
    t.MediaKey.KeyLen = htonl(16);
    memcpy(t.MediaKey.EncKey, "0123456789abcdef", 16);
    return t;
}

// The terminal list of the golden conference: IPv4, E164 at the video rate, H.323.
Bytes GoldenMtList() {
    // The length prefix is 0x0021 = 33. The E164 entry with call rate 0 gets 0x07E8 = 2024, which
    // is the 2048 conference rate less 24 for audio type 98. The H.323 entry has type 3 and length
    // 10 (beta-h323 and its NUL) and keeps 384 = 0x0180.
    return {0x00, 0x21, 1,   6,   10,  1,   0,   50,  0x06, 0xB8, 0x02, 0x00, 2,   5,   '6', '1', '2',
            '3',  0,    0x07, 0xE8, 3,  10,  'b', 'e', 't',  'a',  '-',  'h',  '3', '2', '3', 0,   0x01, 0x80};
}

TEST_F(AdapterConf, CreationGoldenBytes) {
    // The 1123-byte golden record covers the conference record alone; each case appends the
    // terminal list after it.
    const Bytes golden = ReadHex(DataDir() + "conf_info_golden.hex");
    ASSERT_EQ(golden.size(), 1123u);
    // Double-stream kinds: media type (43), resolution (44), frame rate (45), H.329 flag (46).
    struct Kind {
        u8 kind, media, resolution, rate, h329;
    } kinds[] = {{0, 101, 12, 153, 0}, {1, 255, 3, 0, 1},  {2, 101, 12, 153, 1}, {3, 34, 12, 153, 1},
                 {4, 106, 12, 153, 1}, {5, 106, 12, 153, 0}, {6, 106, 12, 153, 1}, {7, 106, 12, 153, 0},
                 {8, 255, 3, 0, 0},    {9, 255, 12, 153, 1}};
    // Per kind, only byte 40 (the kind itself) and bytes 43 to 46 may differ from the golden file.
    for (const Kind& k : kinds) {
        SCOPED_TRACE(static_cast<int>(k.kind));
        DCTConfInfo info = GoldenInfo();
        info.CapSupport.DStreamType = k.kind;
        Bytes want = golden;
        want[40] = k.kind;
        want[43] = k.media;
        want[44] = k.resolution;
        want[45] = k.rate;
        want[46] = k.h329;
        const Bytes list = GoldenMtList();
        want.insert(want.end(), list.begin(), list.end());
        // Each kind runs as a one-row table: creation must send message 22026, and the row carries
        // an empty CConfId.
        Run({{"create", [&] { return CreateConfReqbyMCS(info, 1, I()); }, 0, 22026,
              [&](const McuPost& p) { EXPECT_EQ(p.Body(), want); }, kLoggedIn, CConfId()}});
    }
    // Without encryption the key is dropped whatever it holds; a key starting with 0 too.
    for (u8 mode : {0, 2}) {
        DCTConfInfo info = GoldenInfo();
        info.MediaKey.EncryptMode = mode;
        info.MediaKey.EncKey[0] = 0;
        Bytes want = golden;
        // The mode lands at byte 445. When the key is dropped, byte 475 and the 22 bytes from 476
        // read zero.
        want[445] = mode;
        want[475] = 0;
        memset(want.data() + 476, 0, 22);
        const Bytes list = GoldenMtList();
        want.insert(want.end(), list.begin(), list.end());
        Run({{"no key", [&] { return CreateConfReqbyMCS(info, 1, I()); }, 0, 22026,
              [&](const McuPost& p) { EXPECT_EQ(p.Body(), want); }, kLoggedIn, CConfId()}});
    }
}

TEST_F(AdapterConf, CreationRows) {
    // Static so that the captureless helpers and rows share it. with() restarts each row from the
    // golden record before applying its edit.
    static DCTConfInfo info;
    auto with = [](auto edit) {
        info = GoldenInfo();
        edit(info);
        return CreateConfReqbyMCS(info, 1, I());
    };
    // Compares the body bytes starting at the given offset. With an empty terminal list, the two
    // bytes at 1123, just past the record, are the list's zero length.
    auto field = [](size_t at, Bytes want) {
        return [=](const McuPost& p) { EXPECT_EQ(Slice(p, at, want.size()), want); };
    };
    // Sets the audio type and main rate and clears the second rate. The resulting video rate is
    // read at bytes 25 and 26.
    auto rate = [](int audio_type, u16 rate) {
        return [=] {
            info = GoldenInfo();
            info.CapSupport.MainAudioMediaType = static_cast<u8>(audio_type);
            info.BitRate = htons(rate);
            info.SecBitRate = 0;
            return CreateConfReqbyMCS(info, 1, I());
        };
    };
    // Worked rows: rate 64 with 64 audio leaves video 0, while 63 and 8129 are refused with 168.
    // 1000 and 1024 both yield 960 (0x03C0). An empty number is generated from the prefix 112233,
    // a * and the free serial 2. A key length of 4000 still copies 16 bytes. A template (take mode
    // 2) goes out as 22074, with 2 at byte 510.
    Run({
        {"rate 64, audio 64: video 0", rate(0, 64), 0, 22026, field(25, {0, 0}), kLoggedIn, CConfId()},
        {"rate 63", rate(0, 63), 168},
        {"rate 8129", rate(0, 8129), 168},
        {"rate 1000, audio 64: 960", rate(0, 1000), 0, 22026, field(25, {0x03, 0xC0}), kLoggedIn, CConfId()},
        {"rate 1024, audio 64: 960", rate(0, 1024), 0, 22026, field(25, {0x03, 0xC0}), kLoggedIn, CConfId()},
        {"second rate below the audio rate", [&] { return with([](DCTConfInfo& t) { t.SecBitRate = htons(10); }); },
         168},
        {"take mode 0", [] { return CreateConfReqbyMCS(GoldenInfo(), 0, I()); }, 214},
        {"take mode 3", [] { return CreateConfReqbyMCS(GoldenInfo(), 3, I()); }, 214},
        {"a template", [] { return CreateConfReqbyMCS(GoldenInfo(), 2, I()); }, 0, 22074, field(510, {2}), kLoggedIn,
         CConfId()},
        {"more than 192 terminals", [&] { return with([](DCTConfInfo& t) { t.MtNum = 193; }); }, 176},
        {"no terminals", [&] { return with([](DCTConfInfo& t) { t.MtNum = 0; }); }, 0, 22026, field(1123, {0, 0}),
         kLoggedIn, CConfId()},
        {"17-character number cut to 16",
         [&] { return with([](DCTConfInfo& t) { memcpy(t.ConfE164, "12345678901234567", 17); }); }, 0, 22026,
         field(157, {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', 0}), kLoggedIn,
         CConfId()},
        {"number from serial 2",
         [&] { return with([](DCTConfInfo& t) { t.ConfE164[0] = 0; }); }, 0, 22026,
         field(157, {'1', '1', '2', '2', '3', '3', '*', '2', 0}), kLoggedIn, CConfId()},
        {"key longer than 16 reads 16",
         [&] { return with([](DCTConfInfo& t) { t.MediaKey.KeyLen = htonl(4000); }); }, 0, 22026,
         field(476, {0, 0, 0, 0, 0x10, '0', '1', '2'}), kLoggedIn, CConfId()},
        {"not logged in", [] { return CreateConfReqbyMCS(GoldenInfo(), 1, I()); }, 12017, 0, nullptr, kNotLoggedIn},
        {"bad index", [] { return CreateConfReqbyMCS(GoldenInfo(), 1, 64); }, 162},
        {"by template", [] { return CreateTemConfbyMCS(kTemA, I()); }, 0, 22029, nullptr, kLoggedIn, kIdTemA},
        {"by a missing template", [] { return CreateTemConfbyMCS("99999999", I()); }, 216},
        {"by template, null", [] { return CreateTemConfbyMCS(nullptr, I()); }, 101},
    });
}

TEST_F(AdapterConf, NegativeSerialGivesThePrefixAlone) {
    // Every serial 0..99 in use: templates and bookings take them all.
    S().LockData();
    for (int k = 0; k < 100; ++k) {
        CTemSchConf& t = S().m_cConfTemSchTable.m_atTemSchConf[k];
        t.m_dwInUse = 1;
        char e164[17];
        snprintf(e164, sizeof e164, "1122333%03d", k);
        SetFixedText(t.m_tConfInfo.m_achConfE164, e164);
    }
    S().UnlockData();
    DCTConfInfo info = GoldenInfo();
    // An empty number asks for a generated one. With no serial free, only the prefix, the * and a
    // NUL are expected.
    info.ConfE164[0] = 0;
    Run({{"no free serial", [&] { return CreateConfReqbyMCS(info, 1, I()); }, 0, 22026,
          [](const McuPost& p) {
              EXPECT_EQ(Slice(p, 157, 8), Bytes({'1', '1', '2', '2', '3', '3', '*', 0}));
          },
          kLoggedIn, CConfId()}});
}

// ---------------------------------------------------------- composition and mixing ----

TEST_F(AdapterConf, CompositionRows) {
    // Static and shared across rows: the change row reuses the parameters left by the second start
    // row.
    static DCTVMPParam vmp;
    // Checks mode byte 4 and the first seven bytes of each member. Members start at body byte 8
    // and lie eight bytes apart.
    auto members = [](const McuPost& p, const std::vector<Bytes>& want) {
        const Bytes b = p.Body();
        ASSERT_GE(b.size(), 208u);
        EXPECT_EQ(b[4], 1) << "mode";
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(Bytes(b.begin() + 8 + 8 * i, b.begin() + 8 + 8 * i + 7), want[i]) << "member " << i;
        }
    };
    Run({
        {"25 empty channels",
         [] {
             // An out-of-range style 99 is passed on as given, while all 25 channel records are
             // written as empty ones.
             memset(&vmp, 0, sizeof vmp);
             vmp.m_byVmpStyle = 99;
             return StartVmpReqbyMCS(kConfA, vmp, I());
         },
         0, 22282,
         [&](const McuPost& p) {
             EXPECT_EQ(p.Body()[2], 99) << "style passed on";
             members(p, std::vector<Bytes>(25, Bytes{0xF3, 0xF0, 0xFF, 0, 0, 0, 0}));
         }},
        {"members, an offline one and a closed one after a terminal",
         [] {
             memset(&vmp, 0, sizeof vmp);
             vmp.m_byVmpStyle = 5;
             vmp.m_byVmpBrst = 1;
             vmp.m_byVmpAuto = 1;
             vmp.atMtInfo[0].m_tMtInfo = MtInfo("650");
             vmp.atMtInfo[0].m_byMemberType = 7;
             vmp.atMtInfo[1].m_tMtInfo = MtInfo("6004");  // offline
             vmp.atMtInfo[1].m_byMemberType = 7;
             return StartVmpReqbyMCS(kConfA, vmp, I());
         },
         0, 22282,
         [&](const McuPost& p) {
             EXPECT_EQ(p.Body()[0], 1);
             EXPECT_EQ(p.Body()[1], 1);
             // Terminal 650 keeps member type 7. The offline member and the channel after it both
             // come out as empty records with byte 5 set to 1.
             members(p, {{0x43, 0xB0, 0x00, 50, 0, 1, 7}, {0xF3, 0xF0, 0xFF, 0, 0, 1, 0}, {0xF3, 0xF0, 0xFF, 0, 0, 1, 0}});
         }},
        {"change", [] { return ChgVmpParamReqbyMCS(kConfA, vmp, I()); }, 0, 22302},
        {"change, no conference", [] { return ChgVmpParamReqbyMCS("00000000", vmp, I()); }, 106},
        {"start, bad index", [] { return StartVmpReqbyMCS(kConfA, vmp, -1); }, 162},
        {"start, null number", [] { return StartVmpReqbyMCS(nullptr, vmp, I()); }, 101},
    });
}

TEST_F(AdapterConf, PartMixRows) {
    // Static so that the row lambdas can hand its storage to the call; each row replaces its
    // contents first.
    static std::vector<DCTMtInfo> list;
    auto mix = [](std::vector<DCTMtInfo> l, int broadcast = 0) {
        return [l, broadcast] {
            list = l;
            return StartPartMixReqbyMCS(kConfA, list.data(), static_cast<u8>(list.size()), broadcast, I());
        };
    };
    // Looks for the TMt bytes of the given terminals, in order, anywhere in the body rather than
    // at a fixed offset.
    auto body = [](std::vector<u8> ids) {
        return [ids](const McuPost& p) {
            Bytes want;
            for (u8 id : ids) {
                const Bytes t = TmtBytes(Mt(LOCAL_MCUIDX, id, 3, 0, 1));
                want.insert(want.end(), t.begin(), t.end());
            }
            const Bytes b = p.Body();
            ASSERT_GE(b.size(), want.size());
            EXPECT_NE(std::search(b.begin(), b.end(), want.begin(), want.end()), b.end());
        };
    };
    // Any member that cannot be resolved (subtype 2, empty alias, offline) fails the request with
    // 176. Broadcasting sends the same message, 22266. A waiting session refuses this command with
    // 12010, as it does requests.
    Run({
        {"two terminals", mix({MtInfo("650"), MtInfo("651")}), 0, 22266, body({50, 51})},
        {"broadcast: the same command", mix({MtInfo("650"), MtInfo("651")}, 1), 0, 22266, body({50, 51})},
        {"one of subtype 2 among three", mix({MtInfo("650"), MtInfo("651", 2), MtInfo("652")}), 176},
        {"an empty alias counts as missing", mix({MtInfo("650"), MtInfo("")}), 176},
        {"an offline member", mix({MtInfo("6004")}), 176},
        {"a null list with a count", [] { return StartPartMixReqbyMCS(kConfA, nullptr, 2, 0, I()); }, 101},
        {"waiting: the session refuses commands too", mix({MtInfo("650")}), 12010, 0, nullptr, kWaiting},
    });
}

// ------------------------------------------------------------------ log lines ----

TEST_F(AdapterConf, LogLinesOfEachShape) {
    // Each call is chosen to produce one kind of log line. The timer state 999 makes the session
    // refuse StopMix with 12010, and it is reset to 0 so that the later calls go through.
    EXPECT_EQ(CancelSpeaker(kConfA, 64), 162);
    EXPECT_EQ(CancelSpeaker("00000000", I()), 106);
    S().SetTimerState(999);
    EXPECT_EQ(StopMixReqbyMCS(kConfA, I()), 12010);
    S().SetTimerState(0);
    EXPECT_EQ(StopVacReqbyMCS(kConfA, I()), 0);
    EXPECT_EQ(SpecPollMtReq(kConfA, &g_sub2, I()), 334);
    EXPECT_EQ(CreateConfReqbyMCS(GoldenInfo(), 3, I()), 214);
    // WaitUntil polls until the SpecPollMtReq line appears. The log is then read once and each
    // expected line is searched for in that single copy.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Log().find("[CMcsAdp::SpecPollMtReq]Poll mt type error") != std::string::npos; }));
    const std::string log = Log();
    for (const char* line : {
             "[CMcsAdp::CancelSpeaker] the nIndex InValid",
             "[CMcsAdp::CancelSpeaker]pchConfE164ID: 00000000",
             "[CMcsAdp::CancelSpeaker] wRet: 106",
             "[CMcsAdp::StopMixReq] pchConfE164ID: 1122330003",
             "[CMcsAdp::StopMixReq] wRet: 12010",
             "[CMcsAdp::StopVacReq] Conf doesn't vacing!",
             "[CMcsAdp::StopVacReq] is over",
             "[CMcsAdp::SpecPollMtReq] pchConfE164ID:1122330003, MtInfo: alias--650, subtype--2, mcuidx--19200",
             "[CMcsAdp::CreateConfReq] Invalid ConfTakeMode:3, error!",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

}  // namespace
