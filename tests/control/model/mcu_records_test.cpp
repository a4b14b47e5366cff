// Protocol records: id accessors, constructed defaults, cascade look-ups, group
// conversions, recorder file lists, name tables and the MCU record's print.
#include "control/model/mcu_records.h"

#include <gtest/gtest.h>

#include <map>

#include "control/model/get_name.h"
#include "tests/control/model/log_capture.h"
#include "tests/support/test_support.h"

namespace {

// Views any record as its raw bytes so layouts and defaults can be checked byte by byte.
template <typename T>
const u8* Bytes(const T& t) {
    return reinterpret_cast<const u8*>(&t);
}

// Unlike the cascade helper, this also sets the conference index, which terminal equality
// compares.
TMt MakeMt(u8 main, u8 sub, u16 mcu, u8 id, u8 conf = 0) {
    TMt t;
    t.SetMainType(main);
    t.SetSubType(sub);
    t.SetMcuIdx(mcu);
    t.SetMtId(id);
    t.SetConfIdx(conf);
    return t;
}

}  // namespace

// A default TMt is the six bytes F0 F0 FF 00 00 00, and reads as INVALID_MCUIDX and null. In the
// second record the index 0x4B00 shows up in the high nibbles of bytes 0 and 1 and in byte 2,
// beside main type 3 and sub type 5 in the low nibbles. It reads back as LOCAL_MCUIDX, while each
// index in the loop round-trips unchanged and leaves both types intact.
TEST(TMt, NullValueAndAccessorRoundTrips) {
    TMt t;
    const u8 null_bytes[6] = {0xF0, 0xF0, 0xFF, 0, 0, 0};
    EXPECT_EQ(0, memcmp(null_bytes, Bytes(t), 6));
    EXPECT_EQ(INVALID_MCUIDX, t.GetMcuIdx());
    EXPECT_TRUE(t.IsNull());

    TMt m = MakeMt(3, 5, 0x4B00, 17, 9);
    m.SetDirId(4);
    const u8 expect[6] = {0x43, 0xB5, 0x00, 17, 4, 9};
    EXPECT_EQ(0, memcmp(expect, Bytes(m), 6));
    EXPECT_EQ(LOCAL_MCUIDX, m.GetMcuIdx());
    EXPECT_EQ(3, m.GetMainType());
    EXPECT_EQ(5, m.GetSubType());
    // The key packs the MCU index into the high 16 bits and the terminal id into the low 16. With
    // id 17 that gives (LOCAL_MCUIDX << 16) | 17.
    EXPECT_EQ((u32{LOCAL_MCUIDX} << 16) | 17, m.GetMtKey());
    for (u16 idx : {0, 1, 599, 0x1234, 0xFFFE}) {
        m.SetMcuIdx(idx);
        EXPECT_EQ(idx, m.GetMcuIdx());
        EXPECT_EQ(3, m.GetMainType());
        EXPECT_EQ(5, m.GetSubType());
    }

    // Clearing keeps the conference index.
    m.SetNull();
    const u8 cleared[6] = {0xF0, 0xF0, 0xFF, 0, 0, 9};
    EXPECT_EQ(0, memcmp(cleared, Bytes(m), 6));
}

// An all-zero id is null. An MCU id with a valid index is not null even with id 0, a terminal with
// id 0 is null, and an invalid index makes even an MCU with id 1 null. Which fields equality
// compares depends on the main type, as the table shows.
TEST(TMt, NullTestAndEqualityByMainType) {
    TMt zero;
    ZeroRecord(zero);
    EXPECT_TRUE(zero.IsNull());
    EXPECT_FALSE(MakeMt(TYPE_MCU, 0, 3, 0).IsNull());
    EXPECT_TRUE(MakeMt(TYPE_MT, 0, 3, 0).IsNull());
    EXPECT_TRUE(MakeMt(TYPE_MCU, 0, INVALID_MCUIDX, 1).IsNull());

    struct Case {
        TMt a, b;
        bool equal;
    } cases[] = {
        {MakeMt(1, 1, 5, 1), MakeMt(1, 2, 5, 9), true},       // MCU: index only
        {MakeMt(1, 0, 5, 1), MakeMt(1, 0, 6, 1), false},
        {MakeMt(2, 3, 5, 7, 1), MakeMt(2, 3, 5, 7, 2), true}, // equipment: index, sub type, id
        {MakeMt(2, 3, 5, 7), MakeMt(2, 4, 5, 7), false},
        {MakeMt(3, 1, 5, 7, 1), MakeMt(3, 4, 5, 7, 1), true}, // terminal: index, id, conference
        {MakeMt(3, 1, 5, 7, 1), MakeMt(3, 1, 5, 7, 2), false},
        {MakeMt(3, 1, 5, 7, 1), MakeMt(1, 1, 5, 7, 1), false},
        {MakeMt(4, 1, 5, 7, 1), MakeMt(4, 1, 5, 7, 1), false}, // other main types never
    };
    for (const Case& c : cases) EXPECT_EQ(c.equal, c.a == c.b);
}

// Every byte of a default TConfInfo is zero except the listed offsets. A change to any default or
// to the layout fails with the byte number.
TEST(RecordDefaults, ConfInfoByteByByte) {
    TConfInfo info;
    const std::map<size_t, u8> defaults = {
        {40, 8},    {43, 255},   {44, 3},     {49, 255},   {50, 3},    {52, 255}, {55, 255}, {56, 3}, {58, 255},
        {1057, 1},  {1060, 1},   {1061, 1},   {1062, 1},   {1067, 127}, {1104, 255}, {1113, 4},
    };
    const u8* b = Bytes(info);
    for (size_t i = 0; i < sizeof info; ++i) {
        auto it = defaults.find(i);
        EXPECT_EQ(it == defaults.end() ? 0 : it->second, b[i]) << "byte " << i;
    }
    EXPECT_EQ(0, info.m_tStatus.GetLockMode());
    EXPECT_TRUE(info.m_tStatus.m_tChairman.IsNull());
}

// A default TConfInfoEx holds forty 5-byte entries of {0, 0, 255, 3, 0}, then four {255, 1} pairs
// at bytes 200 to 207, then zeros to the end.
TEST(RecordDefaults, ConfInfoExAndOtherConstructors) {
    TConfInfoEx ex;
    for (int i = 0; i < 40; ++i) {
        const u8* cap = Bytes(ex) + 5 * i;
        const u8 expect[5] = {0, 0, 255, 3, 0};
        EXPECT_EQ(0, memcmp(expect, cap, 5)) << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(255, Bytes(ex)[200 + 2 * i]);
        EXPECT_EQ(1, Bytes(ex)[201 + 2 * i]);
    }
    for (size_t i = 208; i < sizeof ex; ++i) EXPECT_EQ(0, Bytes(ex)[i]);

    TMtStatus st;
    const std::map<size_t, u8> st_defaults = {{16, 1}, {28, 16}, {29, 16}, {30, 1}, {31, 1}, {33, 255}};
    for (size_t i = 0; i < sizeof st; ++i) {
        auto it = st_defaults.find(i);
        EXPECT_EQ(it == st_defaults.end() ? 0 : it->second, Bytes(st)[i]) << "status byte " << i;
    }

    // A TConfMtInfo whose index is 0xFFFF and whose other bytes are all zero counts as null.
    TConfMtInfo mt;
    EXPECT_EQ(0xFFFF, mt.m_wMcuIdx.Get());
    EXPECT_TRUE(mt.IsNull());
    for (size_t i = 2; i < sizeof mt; ++i) EXPECT_EQ(0, Bytes(mt)[i]);

    // The user record is all zero except byte 176, which is 2.
    CExUsrInfo user;
    for (size_t i = 0; i < sizeof user; ++i) EXPECT_EQ(i == 176 ? 2 : 0, Bytes(user)[i]);

    CBasicVCCStatus vcs;
    EXPECT_EQ(1, vcs.m_byVCMode);
    EXPECT_TRUE(vcs.m_tCurVCMT.IsNull());
    EXPECT_EQ(0xFF, Bytes(vcs)[3]);          // null id's low index byte
    EXPECT_EQ(0, Bytes(vcs)[10]);            // first new terminal: zero bytes
    EXPECT_TRUE(vcs.m_tMtPolling.IsNull());
    EXPECT_EQ(3, vcs.m_byPollState);
    EXPECT_EQ(1, vcs.m_byTvWallManageMode);
    EXPECT_EQ(1, vcs.m_byMask);
    EXPECT_EQ(0, vcs.m_byDualEnable);

    TEqpVrsRecCfgInfo vrs;
    for (size_t i = 0; i < sizeof vrs; ++i) EXPECT_EQ(0, Bytes(vrs)[i]);
}

// The results follow the table. Slot 1 holds (5, 0) and slot 2 holds (5, 7). An exact match gives
// 1, so does slot 1 asked for (5, 0) at depth 2, and a different first id gives 3. Slot (5, 0)
// asked for (5, 7) gives 0, and slot (5, 7) asked for (5, 0) gives 2. Slot 0, the out-of-range
// slot 3, depth 3, a zero first id, index 600, LOCAL_MCUIDX and null ids all give 4.
TEST(CascadeLookup, CompareByMcuIds) {
    TConfAllMcuInfo info;
    memset(&info, 0, sizeof info);
    info.m_abyMcuIds[1][0] = 5;                 // (5, 0)
    info.m_abyMcuIds[2][0] = 5;
    info.m_abyMcuIds[2][1] = 7;                 // (5, 7)
    info.m_abyMcuIds[3][0] = 193;               // out of range
    struct Case {
        u16 idx;
        u8 ids[2];
        u8 depth;
        int result;
    } cases[] = {
        {1, {5, 7}, 2, 0}, {1, {5, 0}, 1, 1}, {1, {5, 0}, 2, 1}, {2, {5, 0}, 1, 2}, {2, {5, 7}, 2, 1},
        {2, {6, 7}, 2, 3}, {1, {6, 0}, 1, 3}, {0, {5, 0}, 1, 4}, {3, {5, 0}, 1, 4}, {1, {5, 7}, 3, 4},
        {1, {0, 7}, 2, 4}, {600, {5, 0}, 1, 4}, {LOCAL_MCUIDX, {5, 0}, 1, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, info.CompareByMcuIds(c.idx, c.ids, c.depth)) << c.idx << " " << int(c.ids[0]) << ","
                                                                         << int(c.ids[1]) << " d" << int(c.depth);
    }
    EXPECT_EQ(4, info.CompareByMcuIds(1, nullptr, 1));
}

// The local index returns the local record as is. A slot whose stored index matches is returned as
// stored, and slot 7, which holds index 8, comes back zeroed but stamped with index 7. Index 600
// returns a record with index 0xFFFF.
TEST(CascadeLookup, GetMtInfo) {
    auto all = std::make_unique<TConfAllMtInfo>();
    ZeroRecord(*all);
    all->m_tLocalMtInfo.m_wMcuIdx.Set(0xFFFF);
    all->m_tLocalMtInfo.m_abyMt[0] = 0x81;
    all->m_atOtherMcMtInfo[7].m_wMcuIdx.Set(8);   // slot 7 holds another index
    all->m_atOtherMcMtInfo[9].m_wMcuIdx.Set(9);
    all->m_atOtherMcMtInfo[9].m_byConfIdx = 3;
    all->m_atOtherMcMtInfo[9].m_abyJoinedMt[23] = 0x80;

    TConfMtInfo local = all->GetMtInfo(LOCAL_MCUIDX);
    EXPECT_EQ(0x81, local.m_abyMt[0]);
    EXPECT_EQ(0xFFFF, local.m_wMcuIdx.Get());

    TConfMtInfo nine = all->GetMtInfo(9);
    EXPECT_EQ(3, nine.m_byConfIdx);
    EXPECT_EQ(0x80, nine.m_abyJoinedMt[23]);

    TConfMtInfo seven = all->GetMtInfo(7);
    EXPECT_EQ(7, seven.m_wMcuIdx.Get());
    EXPECT_EQ(0, seven.m_byConfIdx);
    for (size_t i = 2; i < sizeof seven; ++i) EXPECT_EQ(0, Bytes(seven)[i]);

    EXPECT_EQ(0xFFFF, all->GetMtInfo(600).m_wMcuIdx.Get());
}

// Converting to V1 clamps the entry count from 200 to 192 and copies all 33 unterminated name
// bytes, which still read back as a 33-character string. Converting back keeps 192 entries but
// cuts the name to 32 characters.
TEST(AddrGroup, ConversionsClampTheCountAndCutTheName) {
    TMcuAddrGroup old;
    memset(&old, 0, sizeof old);
    old.m_dwGroupIdx.Set(12);
    old.m_dwEntryNum.Set(200);
    for (int i = 0; i < 192; ++i) old.m_adwEntryIdx[i].Set(static_cast<u32>(1000 + i));
    memset(old.m_achGroupName, 'g', sizeof old.m_achGroupName);  // 33 bytes, no terminator

    TMcuAddrGroupV1 kept;
    kept = old;
    EXPECT_EQ(12u, kept.m_dwGroupIdx.Get());
    EXPECT_EQ(192u, kept.m_dwEntryNum.Get());
    EXPECT_EQ(1191u, kept.m_adwEntryIdx[191].Get());
    EXPECT_EQ(std::string(33, 'g'), std::string(kept.m_achGroupName));

    TMcuAddrGroup back;
    kept.GetTMcuAddrGroup(back);
    EXPECT_EQ(192u, back.m_dwEntryNum.Get());
    EXPECT_EQ(std::string(32, 'g'), std::string(back.m_achGroupName));
    EXPECT_EQ(1000u, back.m_adwEntryIdx[0].Get());

    // With a count of 0, the V1 entries come out zero, and an entry set afterwards in V1 is not
    // copied back either.
    old.m_dwEntryNum.Set(0);
    kept = old;
    EXPECT_EQ(0u, kept.m_dwEntryNum.Get());
    EXPECT_EQ(0u, kept.m_adwEntryIdx[0].Get());
    kept.m_adwEntryIdx[0].Set(5);
    kept.GetTMcuAddrGroup(back);
    EXPECT_EQ(0u, back.m_dwEntryNum.Get());
    EXPECT_EQ(0u, back.m_adwEntryIdx[0].Get());
}

// Public(index, flag) returns 1 for an index below the file count and 0 for 3 or -1, and flag 7
// reads back as public. Deleting beta moves gamma and its flag down and clears the freed last
// slot. Deletion matches by prefix ("gam" removes gamma). A 64-character name, an empty name and a
// name with no match each return 0.
TEST(RecFileInfo, AddDeletePublic) {
    auto info = std::make_unique<tagRecFileInfo>();
    info->Reset();
    EXPECT_TRUE(info->m_tRecorder.IsNull());
    ASSERT_EQ(1, info->AddFileName("alpha.asf"));
    ASSERT_EQ(1, info->AddFileName("beta.asf"));
    ASSERT_EQ(1, info->AddFileName("gamma.asf"));
    EXPECT_EQ(1, info->Public(0, 1));
    EXPECT_EQ(1, info->Public(2, 7));
    EXPECT_EQ(0, info->Public(3, 1));
    EXPECT_EQ(0, info->Public(-1, 1));

    EXPECT_EQ(1, info->DelFileName("beta.asf"));
    ASSERT_EQ(2, info->m_nFileNum);
    EXPECT_STREQ("alpha.asf", info->m_aachFileName[0]);
    EXPECT_STREQ("gamma.asf", info->m_aachFileName[1]);
    EXPECT_EQ(1, info->IsPublic(0));
    EXPECT_EQ(1, info->IsPublic(1));
    EXPECT_EQ(0, info->m_aachFileName[2][0]);
    EXPECT_EQ(0, info->m_abyPublic[2]);
    EXPECT_EQ(0, info->IsPublic(2));

    EXPECT_EQ(0, info->DelFileName(std::string(64, 'a').c_str()));
    EXPECT_EQ(0, info->DelFileName(""));
    EXPECT_EQ(0, info->DelFileName("zzz"));
    EXPECT_EQ(1, info->DelFileName("gam"));  // prefix match
    EXPECT_EQ(1, info->m_nFileNum);

    // A name that fills its slot is kept whole without a terminator.
    EXPECT_EQ(1, info->AddFileName(std::string(300, 'n').c_str()));
    EXPECT_EQ(std::string(256, 'n'), std::string(info->m_aachFileName[1], 256));
    EXPECT_EQ(0, info->m_aachFileName[2][0]);
}

// The list holds 1000 names. Adding one more returns 0 and changes no byte, which is checked
// against a full copy taken beforehand.
TEST(RecFileInfo, TheThousandAndFirstFileIsRefused) {
    auto info = std::make_unique<tagRecFileInfo>();
    info->Reset();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(1, info->AddFileName(('f' + std::to_string(i)).c_str()));
    auto before = std::make_unique<tagRecFileInfo>(*info);
    EXPECT_EQ(0, info->AddFileName("one too many"));
    EXPECT_EQ(0, memcmp(before.get(), info.get(), sizeof(tagRecFileInfo)));
}

// GetName takes a value and a table number. Manufacturers outside the table read "Unknown", other
// unknown values read "", and unknown table 9 gives "".
TEST(GetName, Tables) {
    EXPECT_STREQ("Unknown", CGetName::GetMtManu(0));
    EXPECT_STREQ("Unknown", CGetName::GetMtManu(11));
    EXPECT_STREQ("Penteview", CGetName::GetName(10, 1));
    EXPECT_STREQ("Running", CGetName::GetName(2, 2));
    EXPECT_STREQ("", CGetName::GetName(3, 2));
    EXPECT_STREQ("H263+", CGetName::GetName(101, 3));
    EXPECT_STREQ("", CGetName::GetName(100, 3));
    EXPECT_STREQ("MPEG4 AAC LD", CGetName::GetName(103, 4));
    EXPECT_STREQ("Null", CGetName::GetName(255, 4));
    EXPECT_STREQ("", CGetName::GetName(5, 9));
}

// Print logs the alias and writes the status lines to the console. Two-byte counters read high
// byte first: 0x01, 0x02 gives 258 joined. The time bytes 0x01, 0x86 give 390 s, printed as 0 h 6
// m 30 s. A flag of 1 at byte 2284 prints the conflict line with id 9.
TEST(McuExtPrint, AliasThroughTheLogAndStatusOnTheConsole) {
    auto ext = std::make_unique<tagMcuExt>();
    ZeroRecord(*ext);
    u8* b = reinterpret_cast<u8*>(ext.get());
    ext->m_tAlias.m_AliasType = mtAliasTypeH323ID;
    memset(ext->m_tAlias.m_achAlias, 'm', 128);  // fills its width: read within it
    b[2300] = 0x80;
    b[2303] = 0x04 | 0x08 | 0x20;               // mp, mtadp, HDSC
    b[2297] = 3;
    b[2296] = 1;
    b[2280] = 1;
    b[2286] = 2;
    b[2287] = 3;
    b[150] = 4;
    b[2264] = 5;
    b[2276] = 6;
    b[2277] = 7;
    b[2278] = 0x01;
    b[2279] = 0x02;                               // 258 joined
    b[2288] = 200;                                // N+1 not in use
    b[2284] = 1;
    b[2285] = 9;
    b[2306] = 0x01;
    b[2307] = 0x86;                               // 390 s
    b[2311] = 11;
    b[2313] = 12;
    b[2316] = 42;
    logcapture::Take();
    testsupport::ConsoleCapture console;
    ext->Print();
    EXPECT_EQ("H323ID: " + std::string(128, 'm') + " \n", logcapture::TakeText());
    EXPECT_EQ("MCU Current Status: \n"
              "\tIs Run OK:1\n"
              "\tExist mp: 1, Exist mtadp: 1, Exist dsc module<DSC.0, MDSC.0, HDSC.1>\n"
              "\tConfig file state: Partly success\n"
              "\tIs Mcu Configed: 1\n"
              "\tIsReggedGk:1, Mp Num:2, H323MtAdp Num:3, PeirEqpNum:4, DcsNum:5\n"
              "\tOngoingConf:6, ScheduleConf:7, AllJoinedMt:258\n"
              "\tMS conflict entity ID:9, Type:1\n"
              "\tPersistant running time: 0.h 6.m 30.s\n"
              "\tHDI access Mt Num: 11\n"
              "\taccess PCMt Num: 12\n"
              "cpu usage 42 %\n",
              console.text());

    // Now the N+1 byte is 1, so the replaced MCU 0x0A000001 is printed. A zero conflict flag hides
    // that line, and state value 9 prints the level error. The four time bytes 00 01 51 80 give
    // 86400 s, printed as 1 day 0 h 0 m 0 s.
    console.clear();
    b[2288] = 1;
    b[2292] = 0x0A;
    b[2295] = 0x01;
    b[2284] = 0;
    b[2297] = 9;
    b[2304] = 0;
    b[2305] = 0x01;
    b[2306] = 0x51;
    b[2307] = 0x80;                               // 86400 s
    ext->m_tAlias.m_AliasType = puAliasTypeIPPlusAlias;
    // The IP bytes 0a 00 00 01 are printed as the stored word, 0x100000a, followed by the E164
    // text.
    memcpy(ext->m_tAlias.m_achAlias, "\x0a\x00\x00\x01" "6001", 9);
    ext->Print();
    const std::string text = console.text();
    EXPECT_NE(std::string::npos, text.find("\tConfig file state: level error!\n"));
    EXPECT_NE(std::string::npos, text.find("\tNPlusState:1, NPlus Replaced Mcu:0xa000001\n"));
    EXPECT_NE(std::string::npos, text.find("\tPersistant running time: 1.day 0.h 0.m 0.s\n"));
    EXPECT_EQ(std::string::npos, text.find("MS conflict"));
    EXPECT_EQ("PU Ip: 0x100000a E164:6001 \n", logcapture::TakeText());
}

// Alias types 0 to 5 each have their own format, and type 6 reads "Other type alias!". Type 1
// instead prints the stored address and port, logged as one record at level 1 in module 1.
TEST(AliasPrint, EveryType) {
    struct Case {
        u8 type;
        const char* expect;
    } cases[] = {{0, "null alias"}, {2, "E164: 6001"}, {3, "H323ID: 6001"}, {4, "H320ID: 6001"},
                 {5, "H320Alias: 6001"}, {6, "Other type alias!"}};
    for (const Case& c : cases) {
        TMtAlias alias;
        memset(&alias, 0, sizeof alias);
        alias.m_AliasType = c.type;
        strcpy(alias.m_achAlias, "6001");
        logcapture::Take();
        StaticLogMtAlias(alias);
        EXPECT_EQ(c.expect, logcapture::TakeText());
    }
    TMtAlias ip;
    memset(&ip, 0, sizeof ip);
    ip.m_AliasType = 1;
    ip.m_dwIpAddr.Set(0x0A000001);
    ip.m_wPort.Set(1720);
    StaticLogMtAlias(ip);
    auto records = logcapture::Take();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("IP: 0x100000a:1720", records[0].text);  // the address as stored
    EXPECT_EQ(1, records[0].level);
    EXPECT_EQ(1, records[0].module);
}
