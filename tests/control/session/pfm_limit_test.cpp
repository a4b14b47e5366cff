// Performance limits: every rule row as a case (conference fields and arguments ->
// answer, error code, log line), the filter switched off, the pfmlog switch and a
// filter replaced while another thread checks against it.
#include "control/session/pfm_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/control/model/log_capture.h"
#include "tests/control/session/pfm_conf.h"
#include "tests/support/test_support.h"

using namespace pfmtest;

namespace {

// Put in wErr before each call. A row expecting 0 then shows the function wrote 0, and 0xBEEF
// afterwards shows it wrote nothing, as the filter-off test requires.
constexpr u16 kUntouched = 0xBEEF;

// The filter set by SetFilter is shared across calls and tests, so each test starts from, and
// leaves behind, the default filter. Take in SetUp drops log records left by earlier tests.
class PfmLimit : public ::testing::Test {
protected:
    void SetUp() override {
        CMcuPfmLmt::SetFilter(TMcuVelqbPfmFilter{});
        logcapture::Take();
    }
    void TearDown() override { CMcuPfmLmt::SetFilter(TMcuVelqbPfmFilter{}); }
};

// The log lines of one call: all at module 127, level 1.
std::string TakeLines() {
    std::string text;
    for (const logcapture::Record& r : logcapture::Take()) {
        EXPECT_EQ(127, r.module);
        EXPECT_EQ(1, r.level);
        text += r.text;
    }
    return text;
}

// One rule row. nArg1 and nArg2 mean whatever each test passes them as. nResult is compared as a
// number, or as nonzero for the Is... checks. strLog is the exact log text, empty when nothing may
// be logged.
struct Case {
    const char* pszName;
    ConfFields conf;
    int nArg1;
    int nArg2;
    int nResult;
    u16 wErr;
    std::string strLog;
};

// A mixing conference (mode 1) with auto-adapt on unless the last argument says otherwise. Unlike
// Plain, it takes the audio type as an argument.
ConfFields Mix(u8 video, u8 audio, u16 br, u8 autoAdapt = 1) {
    ConfFields f;
    f.byMixMode = 1;
    f.byVideo = video;
    f.byAudio = audio;
    f.wBr = br;
    f.byAutoAdapt = autoAdapt;
    return f;
}

// No VMP, BAS or mixing unless mixMode is given, and the audio keeps the MP3 default.
ConfFields Plain(u8 video, u16 br, u8 autoAdapt = 0, u8 mixMode = 0) {
    ConfFields f;
    f.byVideo = video;
    f.wBr = br;
    f.byAutoAdapt = autoAdapt;
    f.byMixMode = mixMode;
    return f;
}

}  // namespace

// nArg2 goes in as the mixing member count. H264 with MP3 allows 8 members at 1024 (9 are refused
// with 20306), and at 1025 the style drops to 5. H264 with G729 allows 4 members, and only up to
// 768. Every refusal returns 255, and some write a code without any log line. H264 without
// auto-adapt and without mixing answers 255 with code 0.
TEST_F(PfmLimit, GetMaxOprVmpStyleRows) {
    const std::string kH264Br = "[GetMaxOprVmpStyle] H264 conf's BR should not be over 4096 !\n";
    const Case cases[] = {
        {"vac mode 4", Plain(H264, 1024, 1, 4), 0, 0, 255, 20303, ""},
        {"no mix, H264, auto-adapt", Plain(H264, 2048, 1), 0, 0, 11, 0, ""},
        {"no mix, H264, no auto-adapt", Plain(H264, 2048, 0), 0, 0, 255, 0, ""},
        {"no mix, H264 over 4096", Plain(H264, 4097, 1), 0, 0, 255, 20305, kH264Br},
        {"no mix, MP4 2048", Plain(MP4, 2048), 0, 0, 5, 0, ""},
        {"no mix, MP4 over 2048", Plain(MP4, 2049), 0, 0, 255, 20305,
         "[GetMaxOprVmpStyle] MP4 conf's BR should not be over 2048 !\n"},
        {"mix, H264, no auto-adapt", Mix(H264, MP3, 1024, 0), 0, 0, 255, 20305, ""},
        {"mix, H264 over 4096", Mix(H264, MP3, 5000), 0, 0, 255, 20305, kH264Br},
        {"mix, H264-MP3, 8 members", Mix(H264, MP3, 1024), 0, 8, 8, 0, ""},
        {"mix, H264-MP3, 9 members", Mix(H264, MP3, 1024), 0, 9, 255, 20306,
         "[GetMaxOprVmpStyle] Mix mem is over.8, support no VMP in H264-MP3!\n"},
        {"mix, H264-MP3, 1025", Mix(H264, MP3, 1025), 0, 0, 5, 0, ""},
        {"mix, H264-G729, 5 members", Mix(H264, G729, 768), 0, 5, 255, 20306,
         "[GetMaxOprVmpStyle] Mix mem is over.4, support no VMP in H264-G729!\n"},
        {"mix, H264-G729, 768", Mix(H264, G729, 768), 0, 4, 8, 0, ""},
        {"mix, H264-G729, 769", Mix(H264, G729, 769), 0, 4, 255, 20306,
         "[GetMaxOprVmpStyle] Mix member is Not zero, support no VMP in H264-G729 at Br. 768!\n"},
        {"mix, MP4 over 2048", Mix(MP4, MP3, 2049), 0, 0, 255, 20305,
         "[GetMaxOprVmpStyle] MPEG4 conf's BR should not be over 2048 !\n"},
        {"mix, MP4-MP3, 9 members", Mix(MP4, MP3, 1024), 0, 9, 255, 20306,
         "[GetMaxOprVmpStyle] Mix mem is over.8, support no VMP in MP4-MP3!\n"},
        {"mix, MP4-MP3", Mix(MP4, MP3, 2048, 0), 0, 8, 5, 0, ""},
        {"mix, MP4-G729, 5 members", Mix(MP4, G729, 512), 0, 5, 255, 20306,
         "[GetMaxOprVmpStyle] Mix mem is over.4, support no VMP in MP4-G729!\n"},
        {"mix, MP4-G729, 768", Mix(MP4, G729, 768), 0, 4, 5, 0, ""},
        {"mix, MP4-G729, 769", Mix(MP4, G729, 769), 0, 4, 255, 20306, ""},
        {"mix mode 6 counts as mixing", [] { ConfFields f = Mix(H264, MP3, 1024); f.byMixMode = 6; return f; }(),
         0, 8, 8, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto conf = MakeConf(c.conf);
        u16 wErr = kUntouched;
        // The second argument is always 0 here.
        EXPECT_EQ(c.nResult, CMcuPfmLmt::GetMaxOprVmpStyle(*conf, 0, static_cast<u8>(c.nArg2), wErr));
        EXPECT_EQ(c.wErr, wErr);
        EXPECT_EQ(c.strLog, TakeLines());
    }
    // The dynamic variant answers 11 for MP4 at 9000, a bit rate the operational one refuses, and
    // leaves the code untouched.
    u16 wErr = kUntouched;
    EXPECT_EQ(11, CMcuPfmLmt::GetMaxDynVmpStyle(*MakeConf(Plain(MP4, 9000)), 0, 0, wErr));
    EXPECT_EQ(kUntouched, wErr);
}

// nArg1 is the requested style. Each conference's class is what GetMaxOprVmpStyle gives it: 11 for
// H264 at 2048 with auto-adapt, 8 for H264-MP3 mixing at 1024, 5 for MP4 at 1024, and 255 for mix
// mode 3. In these rows, style 0 and a style equal to the class pass. Others fail with 20306 and a
// line naming both numbers, except that the class-5 row logs nothing.
TEST_F(PfmLimit, IsVmpOprSupportedByClass) {
    const std::string kLineA = "[IsVmpOprSupported] Result: failed due to style.%d needed while style.%d support only !\n";
    // Builds the expected refusal line from the needed style and the class.
    auto lineA = [](int style, int cls) {
        char buf[160];
        snprintf(buf, sizeof buf,
                 "[IsVmpOprSupported] Result: failed due to style.%d needed while style.%d support only !\n", style, cls);
        return std::string(buf);
    };
    const Case cases[] = {
        {"class 11, style 11", Plain(H264, 2048, 1), 11, 0, 1, 0, ""},
        {"class 11, style 0", Plain(H264, 2048, 1), 0, 0, 1, 0, ""},
        {"class 11, style 3", Plain(H264, 2048, 1), 3, 0, 0, 20306, lineA(3, 11)},
        {"class 8, style 8", Mix(H264, MP3, 1024), 8, 0, 1, 0, ""},
        {"class 8, style 11", Mix(H264, MP3, 1024), 11, 0, 0, 20306, lineA(11, 8)},
        {"class 5, style 0", Plain(MP4, 1024), 0, 0, 1, 0, ""},
        {"class 5, style 8", Plain(MP4, 1024), 8, 0, 0, 20306, ""},
        {"no VMP", Plain(H264, 1024, 1, 3), 1, 0, 0, 20303, lineA(1, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        u16 wErr = kUntouched;
        EXPECT_EQ(c.nResult != 0,
                  CMcuPfmLmt::IsVmpOprSupported(*MakeConf(c.conf), static_cast<u8>(c.nArg1), 0, 0, wErr));
        EXPECT_EQ(c.wErr, wErr);
        EXPECT_EQ(c.strLog, TakeLines());
    }
}

// The error code is written on success too and names the branch taken: 20307 with BAS on, 20308
// with VMP on, 20309 with neither. Without VMP, MP3 allows 32 and G729 allows 10 whatever the bit
// rate. BAS allows 8 or 4 up to 2048 and 0 above. With VMP the style matters too: H264-MP3 at 1024
// gives 8 for style 8 and 0 for style 6.
TEST_F(PfmLimit, GetMaxOprMixNumRows) {
    auto vmp = [](u8 video, u8 audio, u16 br, u8 style) {
        ConfFields f = Plain(video, br);
        f.byAudio = audio;
        f.byVmpMode = 1;
        f.byVmpStyle = style;
        return f;
    };
    auto bas = [](u8 audio, u16 br) {
        ConfFields f = Plain(H264, br);
        f.byAudio = audio;
        f.byBas = 1;
        return f;
    };
    auto novmp = [](u8 audio) {
        ConfFields f = Plain(H264, 8000);
        f.byAudio = audio;
        return f;
    };
    const Case cases[] = {
        {"BAS MP3", bas(MP3, 2048), 0, 0, 8, 20307, ""},
        {"BAS G729", bas(G729, 2048), 0, 0, 4, 20307, ""},
        {"BAS over 2048", bas(MP3, 2049), 0, 0, 0, 20307, ""},
        {"no VMP MP3", novmp(MP3), 0, 0, 32, 20309, ""},
        {"no VMP G729", novmp(G729), 0, 0, 10, 20309, ""},
        {"VMP over 4096", vmp(H264, MP3, 4097, 1), 0, 0, 0, 20308, ""},
        {"H264-MP3 1024 style 8", vmp(H264, MP3, 1024, 8), 0, 0, 8, 20308, ""},
        {"H264-MP3 1024 style 6", vmp(H264, MP3, 1024, 6), 0, 0, 0, 20308, ""},
        {"H264-MP3 1025 style 8", vmp(H264, MP3, 1025, 8), 0, 0, 0, 20308, ""},
        {"H264-MP3 4096 style 5", vmp(H264, MP3, 4096, 5), 0, 0, 8, 20308, ""},
        {"H264-G729 768 style 8", vmp(H264, G729, 768, 8), 0, 0, 4, 20308, ""},
        {"H264-G729 769 style 1", vmp(H264, G729, 769, 1), 0, 0, 0, 20308, ""},
        {"MP4 over 2048", vmp(MP4, MP3, 2049, 1), 0, 0, 0, 20308, ""},
        {"MP4-MP3 style 5", vmp(MP4, MP3, 2048, 5), 0, 0, 8, 20308, ""},
        {"MP4-MP3 style 8", vmp(MP4, MP3, 1024, 8), 0, 0, 0, 20308, ""},
        {"MP4-G729 768 style 2", vmp(MP4, G729, 768, 2), 0, 0, 4, 20308, ""},
        {"MP4-G729 769 style 2", vmp(MP4, G729, 769, 2), 0, 0, 0, 20308, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        u16 wErr = kUntouched;
        EXPECT_EQ(c.nResult, CMcuPfmLmt::GetMaxOprMixNum(*MakeConf(c.conf), wErr));
        EXPECT_EQ(c.wErr, wErr);
        EXPECT_EQ(c.strLog, TakeLines());
    }
}

// nArg1 is the current count and nArg2 the number added. Their sum is checked against
// GetMaxOprMixNum's answer, with the code that call writes. G729 without VMP allows 10, so 8 + 2
// passes and 30 + 2 fails, and a total equal to the maximum passes. Adding nothing passes with
// code 0.
TEST_F(PfmLimit, IsMixOprSupportedRows) {
    ConfFields g729 = Plain(H264, 1024, 0, 1);
    g729.byAudio = G729;
    ConfFields vmpStyle6 = Plain(H264, 1024, 0, 1);
    vmpStyle6.byVmpMode = 1;
    vmpStyle6.byVmpStyle = 6;
    ConfFields vmpStyle1 = vmpStyle6;
    vmpStyle1.byVmpStyle = 1;
    const Case cases[] = {
        {"nothing added", Plain(H264, 1024, 0, 1), 250, 0, 1, 0, ""},
        {"30 + 2 on G.729", g729, 30, 2, 0, 20309, ""},
        {"8 + 2 on G.729", g729, 8, 2, 1, 20309, ""},
        {"31 + 1 at the limit", Plain(H264, 1024, 0, 1), 31, 1, 1, 20309, ""},
        {"max 0", vmpStyle6, 1, 1, 0, 20308, "[IsMixOprSupported] GetMaxOprMixNum return 0 !\n"},
        {"max below total", vmpStyle1, 7, 2, 0, 20308,
         "[IsMixOprSupported] return failed due to max num.8 while CurNum.7 and AddNum.2 !\n"},
        {"max equal total", vmpStyle1, 6, 2, 1, 20308, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        u16 wErr = kUntouched;
        EXPECT_EQ(c.nResult != 0, CMcuPfmLmt::IsMixOprSupported(*MakeConf(c.conf), static_cast<u8>(c.nArg1),
                                                                static_cast<u8>(c.nArg2), wErr));
        EXPECT_EQ(c.wErr, wErr);
        EXPECT_EQ(c.strLog, TakeLines());
    }
}

// f's arguments are audio, bit rate, mix mode, BAS switch and VMP mode. For VAC, VMP gives a limit
// of 0. With BAS, MP3 passes 16 and G729 stops at 4, and above 2048 the limit is 0. With neither,
// MP3 passes 32 and G729 stops at 16. A refusal logs the Nack code, count, limit and bit rate.
TEST_F(PfmLimit, IsVacAndIsBasOprSupportedRows) {
    auto f = [](u8 audio, u16 br, u8 mixMode, u8 basOn, u8 vmpMode) {
        ConfFields c = Plain(H264, br, 0, mixMode);
        c.byAudio = audio;
        c.byBas = basOn;
        c.byVmpMode = vmpMode;
        return c;
    };
    const Case vac[] = {
        {"VMP", f(MP3, 1024, 3, 0, 1), 1, 0, 0, 20304,
         "[IsVacOprSupported] Return Nack(20304) because mtnum.1 is over max.0 at BR.1024\n"},
        {"BAS over 2048", f(MP3, 2049, 3, 1, 0), 1, 0, 0, 20311,
         "[IsVacOprSupported] Return Nack(20311) because mtnum.1 is over max.0 at BR.2049\n"},
        {"BAS MP3 16", f(MP3, 2048, 3, 1, 0), 16, 0, 1, 20311, ""},
        {"BAS G729 5", f(G729, 2048, 3, 1, 0), 5, 0, 0, 20311,
         "[IsVacOprSupported] Return Nack(20311) because mtnum.5 is over max.4 at BR.2048\n"},
        {"plain MP3 32", f(MP3, 8000, 3, 0, 0), 32, 0, 1, 20310, ""},
        {"plain G729 17", f(G729, 512, 3, 0, 0), 17, 0, 0, 20310,
         "[IsVacOprSupported] Return Nack(20310) because mtnum.17 is over max.16 at BR.512\n"},
    };
    for (const Case& c : vac) {
        SCOPED_TRACE(c.pszName);
        u16 wErr = kUntouched;
        EXPECT_EQ(c.nResult != 0, CMcuPfmLmt::IsVacOprSupported(*MakeConf(c.conf), static_cast<u8>(c.nArg1), wErr));
        EXPECT_EQ(c.wErr, wErr);
        EXPECT_EQ(c.strLog, TakeLines());
    }
    // For BAS, mix mode 0 passes any count with code 0. In these rows modes 3 to 5 take the VAC
    // limits (code 20312) and modes 1, 2 and 7 the mixing ones (code 20313). There, 4096 allows
    // nothing and MP3 at 2048 stops at 8.
    const Case bas[] = {
        {"no mixer", f(MP3, 9000, 0, 0, 0), 200, 0, 1, 0, ""},
        {"vac over 2048", f(MP3, 2049, 5, 0, 0), 1, 0, 0, 20312,
         "[IsBasOprSupported] Return Nack(20312) because byMixNum.1 is over max. 0 at BR 2049\n"},
        {"vac MP3 16", f(MP3, 2048, 4, 0, 0), 16, 0, 1, 20312, ""},
        {"vac G729 5", f(G729, 2048, 3, 0, 0), 5, 0, 0, 20312,
         "[IsBasOprSupported] Return Nack(20312) because byMixNum.5 is over max. 4 at BR 2048\n"},
        {"mix at 4096", f(MP3, 4096, 1, 0, 0), 0, 0, 0, 20313,
         "[IsBasOprSupported] Return Nack(20313) because byMixNum.0 is over max. 0 at BR 4096\n"},
        {"mix MP3 8", f(MP3, 2048, 2, 0, 0), 8, 0, 1, 20313, ""},
        {"mix MP3 9", f(MP3, 2048, 7, 0, 0), 9, 0, 0, 20313,
         "[IsBasOprSupported] Return Nack(20313) because byMixNum.9 is over max. 8 at BR 2048\n"},
    };
    for (const Case& c : bas) {
        SCOPED_TRACE(c.pszName);
        u16 wErr = kUntouched;
        EXPECT_EQ(c.nResult != 0, CMcuPfmLmt::IsBasOprSupported(*MakeConf(c.conf), static_cast<u8>(c.nArg1), wErr));
        EXPECT_EQ(c.wErr, wErr);
        EXPECT_EQ(c.strLog, TakeLines());
    }
}

// nArg1 is the terminal count and nArg2 the mixing count, and which one is compared depends on the
// services running. A count that reaches its limit fails here: 8 for VMP with mixing, 32 for MP3
// mixing, 16 for G729 VAC, 4 for G729 BAS with VAC. In IsMixOprSupported, by contrast, a total
// equal to the maximum passes. The line names nArg1, the limit and the services combined.
TEST_F(PfmLimit, IsMtOprSupportedRows) {
    auto f = [](u8 audio, u16 br, u8 mixMode, u8 basOn, u8 vmpMode) {
        ConfFields c = Plain(H264, br, 0, mixMode);
        c.byAudio = audio;
        c.byBas = basOn;
        c.byVmpMode = vmpMode;
        return c;
    };
    auto line = [](int mt, int limit, const char* tag) {
        char buf[128];
        snprintf(buf, sizeof buf, "[IsMtOprSupported] cur mt Num.%d is over the load.%d %s!\n", mt, limit, tag);
        return std::string(buf);
    };
    const Case cases[] = {
        {"nothing in use", f(MP3, 9000, 0, 0, 0), 200, 200, 1, 0, ""},
        {"VMP without mixing", f(MP3, 9000, 3, 0, 1), 200, 200, 1, 0, ""},
        {"VMP+MIX 7", f(MP3, 1024, 1, 0, 1), 50, 7, 1, 0, ""},
        {"VMP+MIX 8", f(MP3, 1024, 4, 0, 1), 50, 8, 0, 20308, line(50, 8, "VMP+MIX")},
        {"MIX 31", f(MP3, 1024, 1, 0, 0), 3, 31, 1, 0, ""},
        {"MIX 32", f(MP3, 1024, 1, 0, 0), 3, 32, 0, 20309, line(3, 32, "MIX")},
        {"MIX G729 10", f(G729, 1024, 5, 0, 0), 3, 10, 0, 20309, line(3, 10, "MIX")},
        {"VAC 31", f(MP3, 1024, 3, 0, 0), 31, 99, 1, 0, ""},
        {"VAC G729 16", f(G729, 1024, 3, 0, 0), 16, 0, 0, 20310, line(16, 16, "VAC")},
        {"BAS alone", f(MP3, 9000, 0, 1, 0), 200, 200, 1, 0, ""},
        {"BAS+MIX 7", f(MP3, 2048, 1, 1, 0), 1, 7, 1, 0, ""},
        {"BAS+MIX over 2048", f(MP3, 2049, 1, 1, 0), 1, 0, 0, 20307, line(1, 8, "BAS+MIX")},
        {"BAS+VAC 15", f(MP3, 2048, 3, 1, 0), 15, 0, 1, 0, ""},
        {"BAS+VAC G729 4", f(G729, 2048, 3, 1, 0), 4, 0, 0, 20311, line(4, 4, "BAS+VAC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        u16 wErr = kUntouched;
        EXPECT_EQ(c.nResult != 0, CMcuPfmLmt::IsMtOprSupported(*MakeConf(c.conf), static_cast<u8>(c.nArg1),
                                                               static_cast<u8>(c.nArg2), wErr));
        EXPECT_EQ(c.wErr, wErr);
        EXPECT_EQ(c.strLog, TakeLines());
    }
}

// With the filter off every check passes, and the maximum getters give 14 and 64. This holds even
// for MP4 at 9000 with mix mode 4, which the rows above would refuse. No code is written and
// nothing is logged.
TEST_F(PfmLimit, FilterOffAllowsEverythingAndWritesNoCode) {
    TMcuVelqbPfmFilter off;
    off.m_byIsFilterOn = 0;
    CMcuPfmLmt::SetFilter(off);
    auto conf = MakeConf(Plain(MP4, 9000, 0, 4));
    u16 wErr = kUntouched;
    EXPECT_EQ(14, CMcuPfmLmt::GetMaxOprVmpStyle(*conf, 0, 200, wErr));
    EXPECT_EQ(64, CMcuPfmLmt::GetMaxOprMixNum(*conf, wErr));
    EXPECT_TRUE(CMcuPfmLmt::IsVmpOprSupported(*conf, 27, 0, 200, wErr));
    EXPECT_TRUE(CMcuPfmLmt::IsMixOprSupported(*conf, 200, 50, wErr));
    EXPECT_TRUE(CMcuPfmLmt::IsVacOprSupported(*conf, 200, wErr));
    EXPECT_TRUE(CMcuPfmLmt::IsBasOprSupported(*conf, 200, wErr));
    EXPECT_TRUE(CMcuPfmLmt::IsMtOprSupported(*conf, 200, 200, wErr));
    EXPECT_EQ(kUntouched, wErr);
    EXPECT_EQ("", TakeLines());
}

// Changing one field of the filter changes the answer: the MP3 limit without VMP becomes 5 instead
// of 32, and GetFilter returns the value set.
TEST_F(PfmLimit, ReplacedFilterGovernsTheRules) {
    TMcuVelqbPfmFilter f;
    f.m_byMaxMixNumMp3 = 5;
    CMcuPfmLmt::SetFilter(f);
    u16 wErr = 0;
    EXPECT_EQ(5, CMcuPfmLmt::GetMaxOprMixNum(*MakeConf(Plain(H264, 1024)), wErr));
    EXPECT_EQ(5, CMcuPfmLmt::GetFilter().m_byMaxMixNumMp3);
}

// In these rows, resolution 3 is neither HD nor over CIF and allows a TV wall; 5 is over CIF only;
// 31 and 35 are both; 36 is neither. MP4 at 31 is neither. The feature questions answer the same
// for every row.
TEST(PfmFormat, FormatAndFeatureAnswers) {
    struct Row {
        u8 video, res;
        bool hd, overCif, tvWall;
    };
    const Row rows[] = {
        {H264, 3, false, false, true}, {H264, 5, false, true, false}, {H264, 31, true, true, false},
        {H264, 35, true, true, false}, {H264, 36, false, false, true}, {MP4, 31, false, false, true},
    };
    for (const Row& r : rows) {
        ConfFields f;
        f.byVideo = r.video;
        f.byRes = r.res;
        auto conf = MakeConf(f);
        // Widened to int so the trace shows the byte as a number.
        SCOPED_TRACE(int{r.res});
        EXPECT_EQ(r.hd, CMcuPfmLmt::IsConfFormatHD(*conf));
        EXPECT_EQ(r.overCif, CMcuPfmLmt::IsConfFormatOverCif(*conf));
        EXPECT_EQ(r.tvWall, CMcuPfmLmt::IsTVWallSupported(*conf));
        EXPECT_TRUE(CMcuPfmLmt::IsConfPermitVmp(*conf));
        EXPECT_TRUE(CMcuPfmLmt::IsVmpSupported(*conf));
        EXPECT_TRUE(CMcuPfmLmt::IsRollCallSupported(*conf));
        EXPECT_FALSE(CMcuPfmLmt::IsMPWSupported(*conf));
        EXPECT_TRUE(CMcuPfmLmt::IsMultiStreamSupported(*conf, 0));
    }
}

// Output appears only while g_bPrintPfmMsg is set. Each line starts with "[PFMLimit]:" and is
// formatted once, so a "%d" passed as an argument prints as is. A 400-character message is cut so
// the line, prefix included, is 255 characters: 11 of prefix and 244 x's. The switch is a global,
// so the test turns it off again.
TEST(PfmLog, SwitchAndLineBuffer) {
    testsupport::ConsoleCapture console;
    g_bPrintPfmMsg = 0;
    pfmlog("off %d\n", 1);
    EXPECT_EQ("", console.text());
    g_bPrintPfmMsg = 1;
    pfmlog("on %d %s", 2, "%d");
    EXPECT_EQ("[PFMLimit]:on 2 %d", console.text());
    console.clear();
    std::string strLong(400, 'x');
    pfmlog("%s", strLong.c_str());
    EXPECT_EQ(std::string("[PFMLimit]:").append(255 - 11, 'x'), console.text());
    g_bPrintPfmMsg = 0;
}

// A writer thread alternates the defaults (32 and 10) with b (7 and 3). Meanwhile this thread
// copies the filter and asks for the mixing maximum. A copy mixing fields of both, or an answer
// other than 32 or 7, counts as bad. stop ends the writer if it is still running when the reader
// is done, and join waits for it to exit before the check.
TEST_F(PfmLimit, ChecksSeeOneFilterWhileAnotherThreadReplacesIt) {
    TMcuVelqbPfmFilter a;  // defaults: 32 without VMP
    TMcuVelqbPfmFilter b;
    b.m_byMaxMixNumMp3 = 7;
    b.m_byMaxMixNumG729 = 3;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Odd iterations set b, even ones the defaults.
        for (int i = 0; i < 20000 && !stop; ++i) CMcuPfmLmt::SetFilter(i % 2 ? b : a);
    });
    int nBad = 0;
    for (int i = 0; i < 20000; ++i) {
        TMcuVelqbPfmFilter f = CMcuPfmLmt::GetFilter();
        bool bIsA = f.m_byMaxMixNumMp3 == 32 && f.m_byMaxMixNumG729 == 10;
        bool bIsB = f.m_byMaxMixNumMp3 == 7 && f.m_byMaxMixNumG729 == 3;
        if (!bIsA && !bIsB) ++nBad;
        u16 wErr = 0;
        u8 byMax = CMcuPfmLmt::GetMaxOprMixNum(*MakeConf(Plain(H264, 1024)), wErr);
        if (byMax != 32 && byMax != 7) ++nBad;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(0, nBad);
}
