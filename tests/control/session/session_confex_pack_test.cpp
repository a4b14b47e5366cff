// The extended conference information block: the template writer and both readers,
// the double-stream and audio orders, and elements that do not fit.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "control/session/mcu_session.h"
#include "tests/control/model/log_capture.h"

namespace {

// Resolution codes.
constexpr u8 kCif = 3, k720p = 32, k720pB = 42, k1080p = 35;

TVideoStreamCap Cap(u8 res, u8 fps, u16 kbps = 1024, bool hp = false, u8 media = 106) {
    TVideoStreamCap t;
    t.m_wBitRate.Set(static_cast<u16>(kbps | (hp ? 0x8000 : 0)));
    t.m_byMediaType = media;
    t.m_byResolution = res;
    t.m_byFrameRate = fps;
    return t;
}

bool SameCap(const TVideoStreamCap& a, const TVideoStreamCap& b) { return memcmp(&a, &b, sizeof a) == 0; }
bool IsEmpty(const TVideoStreamCap& t) { return SameCap(t, Cap(3, 0, 0, false, 255)); }

// A block built element by element.
struct Block {
    std::vector<u8> bytes{0, 0};
    Block& Add(u8 tag, const void* value, size_t len) {
        bytes.push_back(tag);
        bytes.push_back(static_cast<u8>(len >> 8));
        bytes.push_back(static_cast<u8>(len));
        const u8* p = static_cast<const u8*>(value);
        bytes.insert(bytes.end(), p, p + len);
        Close();
        return *this;
    }
    Block& Add(u8 tag, const std::vector<u8>& value) { return Add(tag, value.data(), value.size()); }
    template <typename T>
    Block& AddList(u8 tag, const std::vector<T>& list) {
        return Add(tag, list.data(), list.size() * sizeof(T));
    }
    void Close() {
        size_t len = bytes.size() - 2;
        bytes[0] = static_cast<u8>(len >> 8);
        bytes[1] = static_cast<u8>(len);
    }
};

TDurationDate DurationOf(const TConfInfoEx& ex) {
    TDurationDate t;
    memcpy(&t, ex.m_abyReserved, sizeof t);
    return t;
}
TZavTime NextStartOf(const TConfInfoEx& ex) {
    TZavTime t;
    memcpy(&t, ex.m_abyReserved + 14, sizeof t);
    return t;
}

TDurationDate MakeDuration() {
    TDurationDate d;
    d.m_tStart = {{{0x07, 0xEA}}, 12, 14, 9, 30, 0};
    d.m_tEnd = {{{0x07, 0xEA}}, 12, 14, 11, 0, 0};
    return d;
}

TEST(ConfInfoExPack, EmptyTemplateWritesTwoZeroBytes) {
    CTemSchConf tmpl;
    u8 out[1500];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(CMcuSession::PackConfInfoEx(out, &tmpl), 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0xEE);
}

// A template with every kind of element survives writing and reading back.
TEST(ConfInfoExPack, RoundTripThroughTheTemplateReader) {
    CTemSchConf tmpl;
    TConfInfoEx& ex = tmpl.m_tConfInfoEx;
    ex.m_atMainStreamCapEx[0] = Cap(k1080p, 30);
    ex.m_atMainStreamCapEx[1] = Cap(k720p, 60);
    ex.m_atMainStreamCapEx[2] = Cap(kCif, 25);
    ex.m_atDoubleStreamCapEx[0] = Cap(k720p, 30);
    ex.m_atDoubleStreamCapEx[1] = Cap(kCif, 15);
    ex.m_atAudioTypeDesc[0] = {102, 2};
    ex.m_atAudioTypeDesc[1] = {18, 1};
    TDurationDate d = MakeDuration();
    memcpy(ex.m_abyReserved, &d, sizeof d);
    tmpl.m_tVmpModule.m_abyMember[5] = 9;    // channel 5: not in the block
    tmpl.m_tVmpModule.m_abyMember[20] = 11;  // channel 20, member type 2
    tmpl.m_tVmpModule.m_abyMember[45] = 2;
    tmpl.m_tVmpModule.m_abyMember[24] = 12;  // channel 24, member type 0
    for (int i = 0; i < 2; ++i) {
        THduVmpChnl& c = tmpl.m_tHduVmpTotalEx.m_atChnl[i];
        c.m_wHead.Set(static_cast<u16>(0x0100 + i));
        c.m_byHead = static_cast<u8>(7 + i);
    }
    auto& m = tmpl.m_tHduVmpTotalEx.m_atChnl[0].m_atMember;
    m[1].m_wMember.Set(0x0203);
    m[1].m_byInUse = 1;
    m[3].m_wMember.Set(0x0405);
    m[3].m_byInUse = 3;

    u8 out[1500];
    u32 n = CMcuSession::PackConfInfoEx(out, &tmpl);
    // 2 + caps 3+15, 3+10, audio 3+4, duration 3+14, vmp 3+6, hdu (3+3 + 3+6) + (3+3 + 3+0)
    ASSERT_EQ(n, 2u + 18 + 13 + 7 + 17 + 9 + 15 + 9);
    EXPECT_EQ((out[0] << 8) | out[1], static_cast<int>(n - 2));
    // The members of channels 20 and 24, in channel order.
    const std::vector<u8> vmp = {8, 0, 6, 20, 11, 2, 24, 12, 0};
    EXPECT_EQ(std::vector<u8>(out + 2 + 18 + 13 + 7 + 17, out + 2 + 18 + 13 + 7 + 17 + 9), vmp);
    // Entry 0's members in use only; entry 1 has a tag 7 of length 0.
    const std::vector<u8> hdu = {6, 0, 3, 1, 0, 7, 7, 0, 6, 2, 3, 1, 4, 5, 3, 6, 0, 3, 1, 1, 8, 7, 0, 0};
    EXPECT_EQ(std::vector<u8>(out + n - 24, out + n), hdu);

    CTemSchConf back;
    EXPECT_EQ(CMcuSession::UnPackConfInfoEx(&back, out), n);
    EXPECT_EQ(memcmp(&back.m_tConfInfoEx, &tmpl.m_tConfInfoEx, sizeof(TConfInfoEx)), 0);
    EXPECT_EQ(back.m_tVmpModule.m_abyMember[20], 11);
    EXPECT_EQ(back.m_tVmpModule.m_abyMember[45], 2);
    EXPECT_EQ(back.m_tVmpModule.m_abyMember[24], 12);
    EXPECT_EQ(back.m_tVmpModule.m_abyMember[5], 0);
    const auto& b0 = back.m_tHduVmpTotalEx.m_atChnl[0];
    EXPECT_EQ(b0.m_wHead.Get(), 0x0100);
    EXPECT_EQ(b0.m_byHead, 7);
    EXPECT_EQ(b0.m_atMember[0].m_wMember.Get(), 0x0203);  // packed to the front
    EXPECT_EQ(b0.m_atMember[1].m_wMember.Get(), 0x0405);
    EXPECT_EQ(b0.m_atMember[2].m_byInUse, 0);
    EXPECT_EQ(back.m_tHduVmpTotalEx.m_atChnl[1].m_byHead, 8);
    EXPECT_EQ(back.m_tHduVmpTotalEx.m_atChnl[2].m_wHead.Get(), 0);

    // The conference reader takes the same block but has no HDU table to fill.
    CConf conf;
    EXPECT_EQ(CMcuSession::UnPackConfInfoEx(&conf, out, n), n);
    EXPECT_EQ(memcmp(&conf.m_tConfInfoEx, &tmpl.m_tConfInfoEx, sizeof(TConfInfoEx)), 0);
    EXPECT_EQ(conf.m_tVmpModule.m_abyMember[20], 11);
}

TEST(ConfInfoExPack, FullTemplateWritesAtMost1430Bytes) {
    CTemSchConf tmpl;
    TConfInfoEx& ex = tmpl.m_tConfInfoEx;
    for (int i = 0; i < 20; ++i) ex.m_atMainStreamCapEx[i] = ex.m_atDoubleStreamCapEx[i] = Cap(kCif, 30);
    for (auto& a : ex.m_atAudioTypeDesc) a = {18, 1};
    TDurationDate d = MakeDuration();
    memcpy(ex.m_abyReserved, &d, sizeof d);
    for (int c = 20; c < 25; ++c) tmpl.m_tVmpModule.m_abyMember[c] = 1;
    for (auto& c : tmpl.m_tHduVmpTotalEx.m_atChnl) {
        c.m_wHead.Set(0x0101);
        for (auto& m : c.m_atMember) m.m_byInUse = 1;
    }
    std::vector<u8> out(1430);
    EXPECT_EQ(CMcuSession::PackConfInfoEx(out.data(), &tmpl), 1430u);
}

TEST(ConfInfoExPack, ValueLongerThanFourteenBytesStepsOverItsWholeLength) {
    TDurationDate d = MakeDuration();
    std::vector<u8> twenty(20, 0x55);
    memcpy(twenty.data(), &d, sizeof d);
    TZavTime next = {{{0x07, 0xEB}}, 1, 2, 3, 4, 5};
    Block b;
    b.Add(4, twenty).Add(5, &next, sizeof next);
    CTemSchConf t;
    EXPECT_EQ(CMcuSession::UnPackConfInfoEx(&t, b.bytes.data()), 2 + 23 + 10);
    TDurationDate got = DurationOf(t.m_tConfInfoEx);
    EXPECT_EQ(memcmp(&got, &d, sizeof d), 0);
    TZavTime gotNext = NextStartOf(t.m_tConfInfoEx);
    EXPECT_EQ(memcmp(&gotNext, &next, sizeof next), 0);
}

TEST(ConfInfoExPack, DoubleStreamCountOutsideOneToTwentyIsRejected) {
    std::vector<TVideoStreamCap> caps(21, Cap(kCif, 30));
    CConf conf;
    conf.m_tConfInfoEx.m_atDoubleStreamCapEx[0] = Cap(k720p, 25);
    logcapture::Take();
    Block b;
    b.AddList(2, caps);
    CMcuSession::UnPackConfInfoEx(&conf, b.bytes.data(), b.bytes.size());
    EXPECT_NE(logcapture::TakeText().find("[SetMainStreamCapEx] invalid param!\n"), std::string::npos);
    EXPECT_TRUE(SameCap(conf.m_tConfInfoEx.m_atDoubleStreamCapEx[0], Cap(k720p, 25)));

    // Twenty entries of distinct frame rates are taken, best first.
    caps.resize(20);
    for (int i = 0; i < 20; ++i) caps[i] = Cap(kCif, static_cast<u8>(10 + i));
    Block ok;
    ok.AddList(2, caps);
    CMcuSession::UnPackConfInfoEx(&conf, ok.bytes.data(), ok.bytes.size());
    EXPECT_EQ(logcapture::TakeText().find("invalid param"), std::string::npos);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(conf.m_tConfInfoEx.m_atDoubleStreamCapEx[i].m_byFrameRate, 29 - i);
}

// Each row: the double-stream list as sent, then as stored (missing places are empty).
TEST(ConfInfoExPack, DoubleStreamOrder) {
    struct Case {
        const char* what;
        std::vector<TVideoStreamCap> in, out;
    } cases[] = {
        {"bigger picture first, duplicate CIF dropped whatever its bit rate",
         {Cap(kCif, 30, 512), Cap(k720p, 30), Cap(kCif, 30, 768)},
         {Cap(k720p, 30), Cap(kCif, 30, 512)}},
        {"higher frame rate first (above 128 counts less 128)",
         {Cap(kCif, 25), Cap(kCif, 128 + 30)},
         {Cap(kCif, 128 + 30), Cap(kCif, 25)}},
        {"high profile first", {Cap(kCif, 30), Cap(kCif, 30, 1024, true)}, {Cap(kCif, 30, 1024, true), Cap(kCif, 30)}},
        {"same flags: the later is dropped", {Cap(kCif, 30, 1024, true), Cap(kCif, 30, 64, true)},
         {Cap(kCif, 30, 1024, true)}},
        {"same pixels, different codes keep their order", {Cap(k720p, 30), Cap(k720pB, 60)},
         {Cap(k720p, 30), Cap(k720pB, 60)}},
        {"same pixels, other order", {Cap(k720pB, 30), Cap(k720p, 60)}, {Cap(k720pB, 30), Cap(k720p, 60)}},
        {"entries after the first empty one stay as they came",
         {Cap(kCif, 30), Cap(3, 0, 0, false, 255), Cap(k1080p, 60)},
         {Cap(kCif, 30), Cap(3, 0, 0, false, 255), Cap(k1080p, 60)}},
    };
    for (const Case& c : cases) {
        CConf conf;
        Block b;
        b.AddList(2, c.in);
        CMcuSession::UnPackConfInfoEx(&conf, b.bytes.data(), b.bytes.size());
        for (size_t i = 0; i < 20; ++i) {
            const TVideoStreamCap& got = conf.m_tConfInfoEx.m_atDoubleStreamCapEx[i];
            if (i < c.out.size()) {
                EXPECT_TRUE(SameCap(got, c.out[i])) << c.what << " place " << i;
            } else {
                EXPECT_TRUE(IsEmpty(got)) << c.what << " place " << i;
            }
        }
    }
}

TEST(ConfInfoExPack, AudioOrderByPreference) {
    struct Case {
        std::vector<TAudioTypeDesc> in, out;
        bool logged;
    } cases[] = {
        {{{0, 1}, {102, 2}, {9, 1}}, {{102, 2}, {9, 1}, {0, 1}}, false},
        {{{77, 1}, {18, 1}, {103, 2}}, {{103, 2}, {18, 1}, {77, 1}}, true},
        {{{8, 1}, {0, 1}, {99, 1}, {103, 1}}, {{103, 1}, {99, 1}, {8, 1}, {0, 1}}, false},
    };
    for (const Case& c : cases) {
        CTemSchConf t;
        logcapture::Take();
        Block b;
        b.AddList(3, c.in);
        CMcuSession::UnPackConfInfoEx(&t, b.bytes.data(), b.bytes.size());
        for (size_t i = 0; i < 4; ++i) {
            const TAudioTypeDesc& got = t.m_tConfInfoEx.m_atAudioTypeDesc[i];
            TAudioTypeDesc want = i < c.out.size() ? c.out[i] : TAudioTypeDesc{255, 1};
            EXPECT_EQ(got.m_byAudioMediaType, want.m_byAudioMediaType) << i;
            EXPECT_EQ(got.m_byAudioTrackNum, want.m_byAudioTrackNum) << i;
        }
        EXPECT_EQ(logcapture::TakeText().find("[SortedAudioCap]Not Surport Audio Cap(0,77)\n") != std::string::npos,
                  c.logged);
    }
    // Five descriptors are too many.
    CTemSchConf t;
    Block b;
    b.AddList(3, std::vector<TAudioTypeDesc>(5, {18, 1}));
    CMcuSession::UnPackConfInfoEx(&t, b.bytes.data(), b.bytes.size());
    EXPECT_EQ(t.m_tConfInfoEx.m_atAudioTypeDesc[0].m_byAudioMediaType, 255);
    EXPECT_NE(logcapture::TakeText().find("[SetAudioTypeDesc] invalid param!\n"), std::string::npos);
}

// Elements that do not fit: cut to their field, skipped when too short, the walk ended
// when they would reach past the block or the message.
TEST(ConfInfoExPack, ElementsThatDoNotFit) {
    // A main-stream list of 30 entries: only the list's 20 are written, the double-stream
    // list behind it in the record is untouched.
    {
        CConf conf;
        Block b;
        b.AddList(1, std::vector<TVideoStreamCap>(30, Cap(kCif, 30)));
        CMcuSession::UnPackConfInfoEx(&conf, b.bytes.data(), b.bytes.size());
        EXPECT_TRUE(SameCap(conf.m_tConfInfoEx.m_atMainStreamCapEx[19], Cap(kCif, 30)));
        EXPECT_TRUE(IsEmpty(conf.m_tConfInfoEx.m_atDoubleStreamCapEx[0]));
    }
    // Eight HDU members for one entry: four are taken, the next entry is untouched.
    {
        CTemSchConf t;
        std::vector<u8> members(24, 0x33);
        Block b;
        b.Add(6, std::vector<u8>{1, 2, 3}).Add(7, members);
        CMcuSession::UnPackConfInfoEx(&t, b.bytes.data(), b.bytes.size());
        EXPECT_EQ(t.m_tHduVmpTotalEx.m_atChnl[0].m_atMember[3].m_byInUse, 0x33);
        EXPECT_EQ(t.m_tHduVmpTotalEx.m_atChnl[1].m_wHead.Get(), 0);
    }
    // A duration of 13 bytes and a start time of 6 are skipped; the walk goes on.
    {
        CTemSchConf t;
        Block b;
        b.Add(4, std::vector<u8>(13, 9)).Add(5, std::vector<u8>(6, 9)).AddList(3, std::vector<TAudioTypeDesc>{{18, 1}});
        CMcuSession::UnPackConfInfoEx(&t, b.bytes.data(), b.bytes.size());
        EXPECT_EQ(DurationOf(t.m_tConfInfoEx).m_tStart.m_wYear.Get(), 0);
        EXPECT_EQ(NextStartOf(t.m_tConfInfoEx).m_wYear.Get(), 0);
        EXPECT_EQ(t.m_tConfInfoEx.m_atAudioTypeDesc[0].m_byAudioMediaType, 18);
    }
    // The message ends inside the second element: the first stays applied.
    {
        CConf conf;
        Block b;
        b.AddList(3, std::vector<TAudioTypeDesc>{{18, 1}}).AddList(2, std::vector<TVideoStreamCap>{Cap(kCif, 30)});
        std::vector<u8> cut(b.bytes.begin(), b.bytes.end() - 1);  // exact size: ASan sees any overread
        EXPECT_EQ(CMcuSession::UnPackConfInfoEx(&conf, cut.data(), cut.size()), b.bytes.size());
        EXPECT_EQ(conf.m_tConfInfoEx.m_atAudioTypeDesc[0].m_byAudioMediaType, 18);
        EXPECT_TRUE(IsEmpty(conf.m_tConfInfoEx.m_atDoubleStreamCapEx[0]));
    }
    // An element claiming more than the block's own length: the walk stops there.
    {
        CConf conf;
        Block b;
        b.AddList(3, std::vector<TAudioTypeDesc>{{18, 1}}).Add(4, std::vector<u8>(14, 7));
        b.bytes[1] -= 1;  // L one short of the duration's end
        b.bytes.push_back(0);
        CMcuSession::UnPackConfInfoEx(&conf, b.bytes.data(), b.bytes.size());
        EXPECT_EQ(conf.m_tConfInfoEx.m_atAudioTypeDesc[0].m_byAudioMediaType, 18);
        EXPECT_EQ(DurationOf(conf.m_tConfInfoEx).m_tStart.m_wYear.Get(), 0);
    }
    // A length word with its top bit set is not read; the result is still L + 2.
    {
        CConf conf;
        std::vector<u8> b = {0x80, 0x00, 3, 0, 2, 18, 1};
        EXPECT_EQ(CMcuSession::UnPackConfInfoEx(&conf, b.data(), b.size()), 0x8002);
        EXPECT_EQ(conf.m_tConfInfoEx.m_atAudioTypeDesc[0].m_byAudioMediaType, 255);
    }
    // No room for the length word.
    CConf conf;
    u8 one = 0;
    EXPECT_EQ(CMcuSession::UnPackConfInfoEx(&conf, &one, 1), 0);
}

TEST(ConfInfoExPack, ChannelMembersAboveTwentyFourAreIgnored) {
    CConf conf;
    Block b;
    b.Add(8, std::vector<u8>{3, 30, 1, 25, 31, 1, 24, 32, 2});
    CMcuSession::UnPackConfInfoEx(&conf, b.bytes.data(), b.bytes.size());
    EXPECT_EQ(conf.m_tVmpModule.m_abyMember[3], 30);
    EXPECT_EQ(conf.m_tVmpModule.m_abyMember[28], 1);
    EXPECT_EQ(conf.m_tVmpModule.m_abyMember[24], 32);
    EXPECT_EQ(conf.m_tVmpModule.m_abyMember[49], 2);
    EXPECT_EQ(conf.m_tVmpModule.m_abyMember[25], 0);  // channel 0's member type, not channel 25
}

}  // namespace
