// VMP capability and style selection over conference records and VMP status arrays.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/session/pfm_limit.h"
#include "tests/control/model/log_capture.h"
#include "tests/control/session/pfm_conf.h"

using namespace pfmtest;

namespace {

// One VMP device as Statuses lays it out. Brace lists give id, channels and type in order; the
// defaults let later cases add use state, conference index, subtype and the online byte only when
// they need them.
struct Vmp {
    u8 byId;
    u8 byChannels;
    // The tests below expect GetMaxCapVMP to pick types 9, 8, 3 and 0, in that order, and to pass
    // over every other type.
    u8 byType;
    u8 byUse = 0;       // use state
    u8 byConfIdx = 0;   // conference using it
    u8 bySubType = 2;
    u8 byOnline = 1;
};

// Builds one TPeriEqpStatus per Vmp, in the same order, so callers can pass positions into the
// returned vector. Identity goes through the m_tEqp setters, and the remaining four values are
// poked at fixed byte offsets of the raw record.
std::vector<TPeriEqpStatus> Statuses(const std::vector<Vmp>& vmps) {
    std::vector<TPeriEqpStatus> out(vmps.size());
    for (size_t i = 0; i < vmps.size(); ++i) {
        TPeriEqpStatus& t = out[i];
        // Zeroing first means every byte not set below reads as 0, including the rest of the
        // record around the poked offsets.
        memset(static_cast<void*>(&t), 0, sizeof t);
        t.m_tEqp.SetNullAll();
        t.m_tEqp.SetMcuIdx(19200);
        t.m_tEqp.SetMainType(2);
        t.m_tEqp.SetSubType(vmps[i].bySubType);
        t.m_tEqp.SetEqpId(vmps[i].byId);
        t.m_tEqp.SetConfIdx(vmps[i].byConfIdx);
        // These offsets must match the TPeriEqpStatus layout in the included header; a layout
        // change would silently put the values into the wrong fields.
        u8* p = reinterpret_cast<u8*>(&t);
        p[6] = vmps[i].byOnline;
        p[7] = vmps[i].byUse;
        p[8] = vmps[i].byChannels;
        p[177] = vmps[i].byType;
    }
    return out;
}

ConfFields AutoAdapt() {  // allows 25 channels
    ConfFields f;
    f.byAutoAdapt = 1;
    return f;
}

// Only video type, resolution and bitrate change; autoadapt stays at the ConfFields default, so
// these conferences take the non-adaptive limits.
ConfFields Mp4(u8 res, u16 br) {
    ConfFields f;
    f.byVideo = MP4;
    f.byRes = res;
    f.wBr = br;
    return f;
}

// Drains every captured record, since Take empties the capture, which is why tests call Take()
// first to discard earlier output. It checks that each record came from module 127 and joins, in
// capture order, the texts at the given level.
std::string LinesAt(u8 level) {
    std::string text;
    for (const logcapture::Record& r : logcapture::Take()) {
        EXPECT_EQ(127, r.module);
        if (r.level == level) text += r.text;
    }
    return text;
}

}  // namespace

// Indexed by style number 0 to 28. For example, style 11 needs 16 channels, style 27 needs 25 and
// style 12 needs 4; any number past the table, such as 255, gives 0.
TEST(VmpCap, ChannelsByStyle) {
    const int expected[] = {0, 1, 2, 2, 3, 4, 6, 8, 9, 10, 13, 16, 4, 7, 20, 0, 0, 0, 10, 13, 15, 0, 0, 0, 0, 0, 0, 25, 0};
    for (int s = 0; s < 29; ++s) EXPECT_EQ(expected[s], CMcuPfmLmt::GetMaxChlNumByStyle(static_cast<u8>(s))) << s;
    EXPECT_EQ(0, CMcuPfmLmt::GetMaxChlNumByStyle(255));
}

// Each row maps video, resolution and bitrate to the channel cap. For example, h264(3, 2048)
// without autoadapt gives 4 but 0 at 4097; with autoadapt, resolution 31 at 3000 gives 8 when
// hdCaps is 2 and 25 when it is 0.
TEST(VmpCap, ChannelsTheConferenceAllows) {
    auto h264 = [](u8 res, u16 br, u8 aa = 0, u8 hdCaps = 0) {
        ConfFields f;
        f.byRes = res;
        f.wBr = br;
        f.byAutoAdapt = aa;
        f.byHdCaps = hdCaps;
        return f;
    };
    auto mp4 = [](u8 video, u8 res, u16 br) {
        ConfFields f = Mp4(res, br);
        f.byVideo = video;
        return f;
    };
    struct Row {
        ConfFields f;
        int nCap;
    };
    const Row rows[] = {
        {h264(3, 2048), 4},         {h264(3, 4097), 0},          {h264(31, 2048), 0},
        {h264(31, 3000, 1, 2), 8},  {h264(31, 3000, 1, 0), 25},  {h264(5, 1500, 1, 2), 16},
        {h264(5, 1000, 1, 2), 25},  {h264(33, 2000, 1, 2), 13},  {h264(31, 2500, 1, 2), 9},
        {h264(31, 4000, 1, 2), 6},  {h264(3, 4000, 1, 2), 25},
        {mp4(33, 4, 3072), 6},      {mp4(33, 4, 8128), 4},       {mp4(33, 4, 8129), 0},
        {mp4(MP4, 3, 1024), 16},    {mp4(MP4, 3, 1536), 13},     {mp4(MP4, 3, 2048), 10},
        {mp4(MP4, 3, 3072), 7},     {mp4(MP4, 3, 4096), 6},      {mp4(MP4, 3, 8128), 4},
        {mp4(MP4, 3, 8129), 0},     {mp4(MP4, 5, 8128), 4},      {mp4(MP4, 4, 1024), 16},
        {mp4(MP4, 2, 2048), 8},     {mp4(MP4, 2, 3072), 6},      {mp4(MP4, 2, 9000), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << int{r.f.byVideo} << "/" << int{r.f.byRes} << "/" << r.f.wBr);
        EXPECT_EQ(r.nCap, CMcuPfmLmt::GetMaxCapVMPByConfInfo(*MakeConf(r.f)));
    }
    // Discards the log of the loop above, so the single call that follows leaves only its own
    // level-4 line. Video Type 106 is what ConfFields carries by default.
    logcapture::Take();
    CMcuPfmLmt::GetMaxCapVMPByConfInfo(*MakeConf(h264(3, 2048)));
    EXPECT_EQ("[GetMaxCapVMPByConfInfo] CapChnnlNum=4, IsAutoAdapt:0, Video Type:106, Format:3, Bitrate:2048\n",
              LinesAt(4));
}

// The ids 70 and 85 lie in different ranges. Case a takes 70 with 16 channels over 85, which has
// exactly the 9 needed, so the range wins over the fit; case b shows that inside the low range the
// exact fit wins.
TEST(VmpCap, SelectionPrefersTheLowIdRange) {
    u8 byCap = 99, byId = 99;
    auto a = Statuses({{70, 16, 9}, {85, 9, 9}});
    u8 pos[] = {0, 1};
    EXPECT_TRUE(CMcuPfmLmt::GetSelVmpCap(pos, a.data(), 2, 9, byCap, byId));
    EXPECT_EQ(16, byCap);
    EXPECT_EQ(70, byId);

    auto b = Statuses({{70, 9, 9}, {71, 16, 9}});
    EXPECT_TRUE(CMcuPfmLmt::GetSelVmpCap(pos, b.data(), 2, 9, byCap, byId));
    EXPECT_EQ(9, byCap);
    EXPECT_EQ(70, byId);

    // Only the high range: the best fit is granted what is needed.
    auto c = Statuses({{90, 16, 9}, {85, 9, 9}});
    EXPECT_TRUE(CMcuPfmLmt::GetSelVmpCap(pos, c.data(), 2, 9, byCap, byId));
    EXPECT_EQ(9, byCap);
    EXPECT_EQ(85, byId);

    // Reset to 99 so the failing calls below can show that they leave both outputs untouched.
    byCap = 99;
    byId = 99;
    // A length of 0 fails at once even though the array holds usable devices.
    EXPECT_FALSE(CMcuPfmLmt::GetSelVmpCap(pos, c.data(), 0, 9, byCap, byId));
    auto d = Statuses({{100, 16, 9}, {5, 9, 9}});
    logcapture::Take();
    // Ids 100 and 5 fall in neither range, so nothing is selected and an error is logged at level
    // 1.
    EXPECT_FALSE(CMcuPfmLmt::GetSelVmpCap(pos, d.data(), 2, 9, byCap, byId));
    EXPECT_EQ(99, byCap);
    EXPECT_EQ(99, byId);
    EXPECT_EQ("[GetSelVmpCap] no find any vmp\n", LinesAt(1));
}

// The last argument is a style number; per ChannelsByStyle, style 11 needs 16 channels, 27 needs
// 25 and 1 needs 1.
TEST(VmpCap, ChoosingTheDevice) {
    u8 byCap = 99, byId = 99;
    auto one25 = Statuses({{66, 25, 9}});
    EXPECT_TRUE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(AutoAdapt()), 0, one25.data(), 1, byCap, byId, 11));
    EXPECT_EQ(25, byCap);
    EXPECT_EQ(66, byId);

    // The conference allows 8, the style needs 16.
    auto one8 = Statuses({{66, 8, 9}});
    // The failure still reports the conference limit (8) in byCap and clears byId to 0, unlike
    // GetSelVmpCap, which leaves both alone.
    EXPECT_FALSE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(Mp4(2, 2048)), 0, one8.data(), 1, byCap, byId, 11));
    EXPECT_EQ(8, byCap);
    EXPECT_EQ(0, byId);

    // A type-0 VMP is never taken at resolution 35; a type-8 one is.
    ConfFields hd = AutoAdapt();
    hd.byRes = 35;
    auto type0 = Statuses({{67, 16, 0}});
    EXPECT_FALSE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(hd), 0, type0.data(), 1, byCap, byId, 1));
    auto both = Statuses({{67, 16, 0}, {68, 16, 8}});
    EXPECT_TRUE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(hd), 0, both.data(), 2, byCap, byId, 1));
    EXPECT_EQ(68, byId);

    // Types 9, 8, 3, 0 in this order; types 1, 2, 4..7 and above 9 are never chosen.
    auto order = Statuses({{69, 16, 0}, {70, 16, 3}, {71, 16, 5}, {72, 16, 12}});
    EXPECT_TRUE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(AutoAdapt()), 0, order.data(), 4, byCap, byId, 0));
    EXPECT_EQ(70, byId);
    auto others = Statuses({{71, 16, 5}, {72, 16, 12}});
    EXPECT_FALSE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(AutoAdapt()), 0, others.data(), 2, byCap, byId, 0));

    // Unusable, in use or offline devices are not candidates.
    auto busy = Statuses({{66, 25, 9, 1, 4}, {67, 25, 9, 0, 0, 2, 0}});
    logcapture::Take();
    EXPECT_FALSE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(AutoAdapt()), 4, busy.data(), 2, byCap, byId, 0));
    EXPECT_EQ("[GetMaxCapVMP] No vmp can be used!\n", LinesAt(1));

    // TV-wall VMP mode: the device this conference already uses answers at once.
    ConfFields tw = AutoAdapt();
    tw.byTvWallVmp = 1;
    // Device 67 is held by conference 4, which matches the index passed. It is returned with its
    // own 20 channels even though style 27 needs 25.
    auto tvw = Statuses({{66, 25, 9, 0, 0, 1}, {67, 20, 3, 1, 4, 1}});
    EXPECT_TRUE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(tw), 4, tvw.data(), 2, byCap, byId, 27));
    EXPECT_EQ(20, byCap);
    EXPECT_EQ(67, byId);

    // Seventeen entries exceed the accepted length, a null array is refused, and Mp4(2, 9000)
    // allows 0 channels; each call logs one line in this order.
    std::vector<TPeriEqpStatus> many = Statuses(std::vector<Vmp>(17, Vmp{66, 25, 9}));
    logcapture::Take();
    EXPECT_FALSE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(AutoAdapt()), 0, many.data(), 17, byCap, byId, 0));
    EXPECT_FALSE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(AutoAdapt()), 0, nullptr, 1, byCap, byId, 0));
    EXPECT_FALSE(CMcuPfmLmt::GetMaxCapVMP(*MakeConf(Mp4(2, 9000)), 0, one25.data(), 1, byCap, byId, 0));
    EXPECT_EQ("[GetMaxCapVMP] vmp status array length is 17, error!\n"
              "[GetMaxCapVMP] pointer is NULL !\n"
              "[GetMaxCapVMP] Conf don't support vmpopr!\n",
              LinesAt(1));

    // The chosen device id comes back through byStyleId, and 0 comes back on failure.
    u8 byStyleId = 99;
    EXPECT_FALSE(CMcuPfmLmt::IsVmpStyleSupport(*MakeConf(Mp4(2, 2048)), 0, one8.data(), 1, 11, byStyleId));
    EXPECT_EQ(0, byStyleId);
    EXPECT_NE(std::string::npos, LinesAt(1).find("[IsVmpStyleSupport] The GetMaxCapVmp() return no vmp avaiable or suitable!\n"));
    EXPECT_TRUE(CMcuPfmLmt::IsVmpStyleSupport(*MakeConf(AutoAdapt()), 0, one25.data(), 1, 27, byStyleId));
    EXPECT_EQ(66, byStyleId);
}

TEST(VmpCap, StyleListsByNumbers) {
    // The arguments are kind, type, cap and channels. count goes in as the capacity; if the count
    // returned exceeds it, the lambda reads nothing and yields an empty vector.
    auto list = [](u8 kind, u8 type, u8 cap, u8 channels, u8 places = 40) {
        u8 styles[40] = {};
        u8 count = places;
        CMcuPfmLmt::GetSupportedVmpStyles(*MakeConf(ConfFields{}), kind, type, cap, channels, styles, count);
        return std::vector<u8>(styles, styles + (count <= places ? count : 0));
    };
    using V = std::vector<u8>;
    // Styles come out in a fixed, non-numeric order (3 before 2, 12 after 4). This list of 18 is
    // the widest one and is reused in the device-based test.
    EXPECT_EQ((V{0, 1, 3, 2, 4, 12, 5, 6, 13, 7, 8, 9, 18, 10, 19, 11, 14, 27}), list(2, 8, 25, 25));
    EXPECT_EQ((V{1, 3, 2, 4, 12, 5, 6, 13, 7, 8}), list(0, 0, 9, 16));
    EXPECT_EQ((V{0}), list(2, 3, 17, 20));
    EXPECT_EQ(V{}, list(0, 3, 17, 20));
    // With cap 3 on a 12-channel device only styles 2 and 4 remain; style 1, listed elsewhere, is
    // absent here.
    EXPECT_EQ((V{2, 4}), list(0, 0, 3, 12));                    // not at full size
    EXPECT_EQ((V{1}), list(0, 0, 1, 16));
    EXPECT_EQ(V{}, list(0, 0, 1, 12));
    EXPECT_EQ((V{1, 3, 2, 4, 12, 5, 6, 13}), list(0, 0, 7, 16));
    EXPECT_EQ((V{1, 3, 2, 4, 12, 5, 6, 13, 7, 8, 9, 18, 10, 19, 20, 11}), list(0, 10, 16, 16));
    EXPECT_EQ((V{3, 2, 4, 12, 5, 6, 13, 7, 8, 9, 18, 10, 19}), list(0, 8, 14, 14));
    EXPECT_EQ((V{1, 3, 2, 4, 12, 5, 6, 13, 7, 8, 9, 10, 11, 14}), list(0, 3, 20, 20));
    EXPECT_EQ((V{1, 3, 2, 4, 12, 5, 6, 13, 7, 8, 9, 18, 10, 19, 11, 14}), list(0, 9, 20, 20));

    // The 0xAA fill shows whether anything was written when the capacity of 10 is below the 18
    // styles available.
    u8 styles[40];
    memset(styles, 0xAA, sizeof styles);
    u8 count = 10;
    CMcuPfmLmt::GetSupportedVmpStyles(*MakeConf(ConfFields{}), 2, 8, 25, 25, styles, count);
    // count is raised to the 18 needed and the array is left untouched, so callers must compare
    // count with their capacity.
    EXPECT_EQ(18, count);
    EXPECT_EQ(0xAA, styles[0]);

    logcapture::Take();
    count = 10;
    // A null array zeroes count and logs at level 1.
    CMcuPfmLmt::GetSupportedVmpStyles(*MakeConf(ConfFields{}), 2, 8, 25, 25, nullptr, count);
    EXPECT_EQ(0, count);
    EXPECT_EQ("[GetSupportedVmpStyles] style array point is NULL!\n", LinesAt(1));
}

TEST(VmpCap, StyleListsForTheDeviceAConferenceWouldUse) {
    u8 styles[40];
    u8 count = 40;
    auto one = Statuses({{66, 25, 8}});
    // Overload that takes a status array: the single free 25-channel type-8 device under autoadapt
    // gives the same 18 styles, ending in 27.
    CMcuPfmLmt::GetSupportedVmpStyles(*MakeConf(AutoAdapt()), 0, one.data(), 1, styles, count);
    EXPECT_EQ(18, count);
    EXPECT_EQ(27, styles[17]);

    // Capped by what the conference allows (8 at 2048 kbit/s): N = 8 on a 25-channel device.
    count = 40;
    auto two = Statuses({{66, 25, 8}, {67, 16, 8}});
    CMcuPfmLmt::GetSupportedVmpStyles(*MakeConf(Mp4(2, 2048)), 0, two.data(), 2, styles, count);
    EXPECT_EQ(std::vector<u8>({0, 2, 4, 12, 5, 6}), std::vector<u8>(styles, styles + count));

    logcapture::Take();
    count = 40;
    // Three failures in turn: zero length, the only device busy, and every device busy. Their
    // level-2 messages appear in that order.
    CMcuPfmLmt::GetSupportedVmpStyles(*MakeConf(AutoAdapt()), 0, one.data(), 0, styles, count);
    EXPECT_EQ(0, count);
    auto busy = Statuses({{66, 25, 8, 1, 3}});
    count = 40;
    CMcuPfmLmt::GetSupportedVmpStyles(*MakeConf(AutoAdapt()), 0, busy.data(), 1, styles, count);
    EXPECT_EQ(0, count);
    auto none = Statuses({{66, 25, 8, 1, 3}, {67, 25, 8, 1, 3}});
    count = 40;
    CMcuPfmLmt::GetSupportedVmpStyles(*MakeConf(AutoAdapt()), 0, none.data(), 2, styles, count);
    EXPECT_EQ(0, count);
    EXPECT_EQ("[GetSupportedVmpStyles] The wLen is 0, return!\n"
              "[GetSupportedVmpStyles] No vmp avaiable!\n"
              "[GetSupportedVmpStyles] The GetMaxCapVmp() return no vmp avaiable!\n",
              LinesAt(2));
}

TEST(VmpCap, StyleListsForVelqe) {
    u8 styles[40];
    u8 count = 40;
    // With VMP on: the device in use by the conference; a free one met first is reported.
    ConfFields withVmp = AutoAdapt();
    withVmp.byVmpMode = 1;
    // Device 66 is free; device 67, type 0, is held by conference 3, the conference passed below.
    auto devices = Statuses({{66, 25, 8, 0, 0, 1}, {67, 16, 0, 1, 3, 1}});
    logcapture::Take();
    // With byVmpMode set, the device met first is free rather than in use, which is logged at
    // level 4 as an unexpected use state.
    CMcuPfmLmt::GetSupportedVmpStylesForVELQE(*MakeConf(withVmp), 3, devices.data(), 2, styles, count);
    EXPECT_EQ(std::vector<u8>({0, 1, 3, 2, 4, 12, 5, 6, 13, 7, 8, 9, 10, 11}), std::vector<u8>(styles, styles + count));
    EXPECT_NE(std::string::npos, LinesAt(4).find("[GetSupportedVmpStyles] encounter unexpected VMP UseState!\n"));
    // Without VMP: the first free device, capped at 16.
    count = 40;
    // Without VMP mode, the first free device (66, 25 channels) is taken but capped at 16, giving
    // 16 styles that begin 0, 1 and end with 11.
    CMcuPfmLmt::GetSupportedVmpStylesForVELQE(*MakeConf(AutoAdapt()), 3, devices.data(), 2, styles, count);
    EXPECT_EQ(16, count);
    EXPECT_EQ(0, styles[0]);
    EXPECT_EQ(1, styles[1]);  // a 25-channel type 8 is at full size
    EXPECT_EQ(11, styles[15]);
    // Both devices are held by conference 2, not 3, so neither can be used and count comes back 0.
    auto busy = Statuses({{66, 25, 8, 1, 2}, {67, 16, 0, 1, 2}});
    count = 40;
    CMcuPfmLmt::GetSupportedVmpStylesForVELQE(*MakeConf(AutoAdapt()), 3, busy.data(), 2, styles, count);
    EXPECT_EQ(0, count);
}
