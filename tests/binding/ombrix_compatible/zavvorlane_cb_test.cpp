// The receive callbacks over a receiver with the core's test layers, called as the media
// layer calls them: the frame callback (sizes from parameter sets, bit 31, SSRC change,
// frame ids, VAD learning, G.722.1C swap, the console watch) and the packet callback
// (payload-type map, RTP parsing, raw mode); and the sender's raw RTP Send.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "source/hook/vorl_hook_state.h"
#include "tests/binding/ombrix_compatible/zav_stream_builder.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"

namespace {

using namespace zavtest;

struct Delivered {
    u8 type;
    u32 size;
    u32 id;
    u32 ssrc;
    u16 width, height;
    BOOL32 key, high;
    BOOL32 v;
    u32 pre;
    std::string data;
};

struct FrameSink {
    std::vector<Delivered> frames;
    static void Callback(PFRAMEHDR f, uintptr_t ctx) {
        auto* sink = reinterpret_cast<FrameSink*>(ctx);
        Delivered d{f->m_byMediaType, f->m_dwDataSize, f->m_dwFrameID, f->m_dwSSRC,
                    f->m_tVideoParam.m_wVideoWidth, f->m_tVideoParam.m_wVideoHeight, f->m_tVideoParam.m_bKeyFrame,
                    f->m_tVideoParam.m_bHighProfile, f->m_tAudioParam.m_bV, f->m_dwPreBufSize, {}};
        u32 n = f->m_dwDataSize & 0x7fffffffu;
        if (f->m_pData && n) d.data.assign(reinterpret_cast<const char*>(f->m_pData), n);
        sink->frames.push_back(d);
    }
};

class FrameCallback : public BindingTest {
protected:
    void SetUp() override {
        BindingTest::SetUp();
        rcv_.reset(new CZavMediaRcvImpl);
        ASSERT_EQ(rcv_->Create(1 << 20, FrameSink::Callback, reinterpret_cast<uintptr_t>(&sink_)), 0);
    }
    void TearDown() override {
        vorl_watch_reset();
        rcv_.reset();
        BindingTest::TearDown();
    }
    // Delivers one frame over a heap copy of `data`; the callback's result.
    s32 Deliver(u8 type, std::string data, bool key = false, bool complete = true, u32 id = 0, u32 ssrc = 1000,
                u32 prelen = 0) {
        frame_ = vorl_frame_t{};
        frame_.media_type = type;
        frame_.source_id = ssrc;
        frame_.frame_id = id ? id : ++next_id_;
        buf_.assign(data.begin(), data.end());
        frame_.data = buf_.empty() ? nullptr : buf_.data();
        frame_.data_size = static_cast<u32>(buf_.size());
        frame_.data_prelen = prelen;
        if (vorl_is_video_type(type)) {
            frame_.param.video.key_frame = key;
            frame_.param.video.complete = complete;
        }
        return frame_wrapper_cb(&frame_, rcv_.get());
    }
    const Delivered& Last() { return sink_.frames.back(); }

    FrameSink sink_;
    RcvPtr rcv_;
    vorl_frame_t frame_{};
    std::vector<u8> buf_;
    u32 next_id_ = 0;
};

std::string KeyFrame(u32 w_mbs = 79, u32 h_units = 44, bool with_sei = true) {
    H264SpsFields f;
    f.profile = 100;
    f.width_mbs_minus1 = w_mbs;
    f.height_units_minus1 = h_units;
    std::vector<std::string> units{H264Sps(f), Unit(0x68, 5)};
    if (with_sei) units.push_back(Unit(0x06, 11));
    units.push_back(Unit(0x65, 200));
    return AnnexB(units);
}

TEST_F(FrameCallback, H264SizeFromTheFirstSpsAndZeroBefore) {
    const std::string p_frame = AnnexB({Unit(0x41, 100)});
    ASSERT_EQ(Deliver(VORL_MEDIA_H264, p_frame), VORL_OK);
    EXPECT_EQ(Last().size, 0u);  // no picture size yet
    Deliver(VORL_MEDIA_H264, p_frame, false, false);
    EXPECT_EQ(Last().size, 0u);  // incomplete before the size: 0, bit 31 gone too
    const std::string key = KeyFrame();
    Deliver(VORL_MEDIA_H264, key, true);
    EXPECT_EQ(Last().size, key.size());
    EXPECT_EQ(Last().data, key);
    EXPECT_EQ(Last().width, 1280);
    EXPECT_EQ(Last().height, 720);
    EXPECT_TRUE(Last().high);
    EXPECT_TRUE(Last().key);
    Deliver(VORL_MEDIA_H264, p_frame, false, false);
    EXPECT_EQ(Last().size, 0x80000000u | p_frame.size());  // bit 31: incomplete
    EXPECT_EQ(Last().width, 1280);
    // A new SSRC forgets the size until its own SPS.
    Deliver(VORL_MEDIA_H264, p_frame, false, true, 0, 2000);
    EXPECT_EQ(Last().size, 0u);
    EXPECT_EQ(Last().ssrc, 2000u);
    EXPECT_EQ(Last().width, 0);
}

TEST_F(FrameCallback, RebuiltKeyFrameDropsSeiAndPromisesNoRoom) {
    rcv_->SetH264Flag(H264_DEL_SEI, TRUE);
    const std::string key = KeyFrame();
    Deliver(VORL_MEDIA_H264, key, true, true, 0, 1000, 64);
    EXPECT_EQ(Last().data, key);  // the first key frame stops at its SPS
    EXPECT_EQ(Last().pre, 64u);
    Deliver(VORL_MEDIA_H264, key, true, true, 0, 1000, 64);
    EXPECT_EQ(Last().data, KeyFrame(79, 44, false));
    EXPECT_EQ(Last().size, key.size() - 4 - 11);
    EXPECT_EQ(Last().pre, 0u);  // the copy has no room in front
}

TEST_F(FrameCallback, OtherVideoAndH265Sizes) {
    frame_ = vorl_frame_t{};
    Deliver(VORL_MEDIA_H263, std::string(50, 'x'));
    EXPECT_EQ(Last().size, 0u);
    // Other video types take the frame's own size.
    frame_ = vorl_frame_t{};
    buf_.assign(50, 'x');
    frame_.media_type = VORL_MEDIA_H263;
    frame_.source_id = 1000;
    frame_.frame_id = ++next_id_;
    frame_.data = buf_.data();
    frame_.data_size = 50;
    frame_.param.video.complete = TRUE;
    frame_.param.video.width = 352;
    frame_.param.video.height = 288;
    frame_wrapper_cb(&frame_, rcv_.get());
    EXPECT_EQ(Last().size, 50u);
    EXPECT_EQ(Last().width, 352);

    std::string sps("\x42\x01", 2);
    sps += H265SpsRbsp(1920, 1088);
    const std::string h265 = AnnexB({std::string("\x40\x01\x0c\x01\xff\xff", 6), sps, std::string("\x44\x01\xc1", 3),
                                     std::string("\x26\x01") + std::string(40, 'z')});
    Deliver(VORL_MEDIA_H265, h265, true, true, 0, 3000);
    EXPECT_EQ(Last().width, 1920);
    EXPECT_EQ(Last().height, 1088);
    EXPECT_EQ(Last().data, h265);  // never rewritten
    // A two-byte SPS unit has nothing to extract: skipped, no size.
    const std::string tiny = AnnexB({std::string("\x42\x01", 2), std::string("\x26\x01") + std::string(40, 'z')});
    Deliver(VORL_MEDIA_H265, tiny, true, true, 0, 4000);
    EXPECT_EQ(Last().width, 0);
    EXPECT_EQ(Last().size, 0u);
}

TEST_F(FrameCallback, FrameIdsStayContinuous) {
    struct Step {
        u32 in, out;
    } steps[] = {{1, 1}, {2, 2}, {3, 3}, {3000, 3000}, {1, 3002}, {2, 3003}, {4, 3005}, {2, 3003}};
    for (const Step& s : steps) {
        Deliver(VORL_MEDIA_OPUS, "abc", false, true, s.in);
        EXPECT_EQ(Last().id, s.out) << s.in;
    }
}

TEST_F(FrameCallback, RefusalsReachNoApplication) {
    EXPECT_EQ(frame_wrapper_cb(nullptr, rcv_.get()), VORL_EPARAM);
    EXPECT_EQ(Deliver(128, "abc"), VORL_EPARAM);
    CZavMediaRcvImpl never;
    vorl_frame_t f{};
    EXPECT_EQ(frame_wrapper_cb(&f, &never), VORL_EPARAM);
    EXPECT_TRUE(sink_.frames.empty());
}

TEST_F(FrameCallback, VadLearningAndG7221cSwap) {
    LogCapture log;
    rcv_->EnableVad(FALSE);
    frame_ = vorl_frame_t{};
    buf_ = {1, 2, 3, 4, 5};
    frame_.media_type = VORL_MEDIA_G7221C;
    frame_.data = buf_.data();
    frame_.data_size = 5;
    frame_.frame_id = 1;
    frame_.param.audio.V = TRUE;
    rcv_->SetReverseG7221c(TRUE);
    frame_wrapper_cb(&frame_, rcv_.get());
    EXPECT_EQ(Last().data, std::string("\2\1\4\3\5", 5));
    EXPECT_EQ(buf_, (std::vector<u8>{2, 1, 4, 3, 5}));  // in the caller's buffer
    EXPECT_EQ(rcv_->State()->vad_learning_state, 1);
    EXPECT_EQ(log.Lines("set vad_learning_state 1").size(), 1u);
    EXPECT_EQ(log.Lines("vad was set 0, while vad_learning state is 1").size(), 1u);
}

TEST_F(FrameCallback, WatchDropsAndTimes) {
    struct Case {
        intptr_t handle;
        u32 dir, op, kind;
        u8 type;
        bool delivered;
    } cases[] = {
        {0, VORL_RECV, 1, 1, VORL_MEDIA_OPUS, false},   // drop all
        {0, VORL_RECV, 1, 2, VORL_MEDIA_OPUS, false},   // drop audio
        {0, VORL_RECV, 1, 4, VORL_MEDIA_OPUS, true},    // drop video: audio goes on
        {0, VORL_SEND, 1, 1, VORL_MEDIA_OPUS, true},    // the send direction only
        {-2, VORL_RECV, 1, 1, VORL_MEDIA_OPUS, true},   // another handle
        {0, 0, 0, 0, VORL_MEDIA_OPUS, true},            // print
        {0, VORL_RECV, 10, 0, VORL_MEDIA_OPUS, true},   // start-up setting
    };
    for (const Case& c : cases) {
        cb_wrp_handle = c.handle;
        cb_wrp_send_or_recv = c.dir;
        cb_wrp_operate = c.op;
        cv_wrp_audio_or_video = c.kind;
        size_t before = sink_.frames.size();
        EXPECT_EQ(Deliver(c.type, "abc"), VORL_OK);
        EXPECT_EQ(sink_.frames.size() - before, c.delivered ? 1u : 0u) << c.op << "/" << c.kind;
    }
    // A drop of this handle, and the ids afterwards stay continuous.
    cb_wrp_handle = static_cast<intptr_t>(rcv_->Handle());
    cb_wrp_send_or_recv = 0;
    cb_wrp_operate = 1;
    Deliver(VORL_MEDIA_OPUS, "abc", false, true, 100);
    cb_wrp_operate = 10;
    Deliver(VORL_MEDIA_OPUS, "abc", false, true, 101);
    EXPECT_EQ(Last().id, 101u);
    // Over the limit: printed and logged.
    testsupport::ConsoleCapture console;
    cb_wrp_handle = 0;
    cb_wrp_operate = 2;
    cb_wrp_param = 0;
    FakeClock clock;
    clock.SetStep(3000);
    Deliver(VORL_MEDIA_OPUS, "abc");
    EXPECT_NE(console.text().find("WRAPPER: recv frame"), std::string::npos);
}

// ---- the packet callback ----

struct PacketSink {
    std::vector<TRtpPack> packs;
    std::vector<std::string> payloads;
    static void Callback(TRtpPack* p, uintptr_t ctx) {
        auto* sink = reinterpret_cast<PacketSink*>(ctx);
        sink->packs.push_back(*p);
        sink->payloads.emplace_back(reinterpret_cast<const char*>(p->m_pRealData), p->m_nRealSize);
    }
};

std::vector<u8> Rtp(u8 ptype, bool marker, const std::string& payload, u8 first = 0x80, std::string between = "") {
    std::vector<u8> p = {first, static_cast<u8>((marker ? 0x80 : 0) | ptype), 0x12, 0x34, 0, 0, 0x0F, 0xA0,
                         0xDE, 0xAD, 0xBE, 0xEF};
    p.reserve(p.size() + between.size() + payload.size());
    p.insert(p.end(), between.begin(), between.end());
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

class PacketCallback : public BindingTest {
protected:
    void SetUp() override {
        BindingTest::SetUp();
        rcv_.reset(new CZavMediaRcvImpl);
        ASSERT_EQ(rcv_->Create(1 << 20, PacketSink::Callback, reinterpret_cast<uintptr_t>(&sink_)), 0);
    }
    s32 Feed(std::vector<u8> p) {
        heap_ = p;
        s32 len = static_cast<s32>(heap_.size());
        return rtppkt_wrapper_cb(rcv_->State(), heap_.data(), &len);
    }
    PacketSink sink_;
    RcvPtr rcv_;
    std::vector<u8> heap_;
};

TEST_F(PacketCallback, ParsesAndConsumesInRawMode) {
    EXPECT_EQ(Feed(Rtp(120, true, "opus")), VORL_HK_DROP);
    ASSERT_EQ(sink_.packs.size(), 1u);
    const TRtpPack& p = sink_.packs[0];
    EXPECT_EQ(p.m_byMark, 1);
    EXPECT_EQ(p.m_byPayload, 120);
    EXPECT_EQ(p.m_wSequence, 0x1234);
    EXPECT_EQ(p.m_dwTimeStamp, 4000u);
    EXPECT_EQ(p.m_dwSSRC, 0xDEADBEEFu);
    EXPECT_EQ(sink_.payloads[0], "opus");
    EXPECT_EQ(rcv_->State()->recv_pkt_num, 1);
    // Header only: delivered with no payload.
    Feed(Rtp(120, false, ""));
    EXPECT_EQ(sink_.packs.back().m_nRealSize, 0);
    // Padding, CSRCs and an extension of 0x0080 words.
    Feed(Rtp(120, false, std::string("abcd\0\0\3", 7), 0xA0));
    EXPECT_EQ(sink_.payloads.back(), "abcd");
    EXPECT_EQ(sink_.packs.back().m_byPadNum, 3);
    Feed(Rtp(120, false, "xy", 0x82, std::string(8, 'c')));
    EXPECT_EQ(sink_.payloads.back(), "xy");
    std::string ext("\x10\x00\x00\x80", 4);
    ext += std::string(512, 'e');
    Feed(Rtp(120, false, "pl", 0x90, ext));
    EXPECT_EQ(sink_.packs.back().m_nExSize, 128);
    EXPECT_EQ(sink_.packs.back().m_byExtence, 1);
    EXPECT_EQ(sink_.payloads.back(), "pl");
}

TEST_F(PacketCallback, MalformedPacketsAreNotDelivered) {
    LogCapture log;
    const std::vector<std::vector<u8>> bad = {
        std::vector<u8>(11, 0x80),                                  // shorter than the header
        Rtp(120, false, std::string("ab\3", 3), 0xA0),              // padding count = all bytes after the header
        Rtp(120, false, "", 0xA0),                                  // padding bit, no bytes
        Rtp(120, false, std::string(8, 'c'), 0x82),                 // CC 2 and 8 bytes after the header
        Rtp(120, false, "abc", 0x90),                               // extension header cut short
        Rtp(120, false, std::string("\x10\0\0\x02", 4) + "12345678", 0x90),  // extension longer than the rest
    };
    for (const auto& p : bad) EXPECT_EQ(Feed(p), VORL_HK_DROP);  // consumed all the same
    EXPECT_TRUE(sink_.packs.empty());
    EXPECT_EQ(log.Lines("data len < 0").size(), 5u);
}

TEST_F(PacketCallback, MapsResolveOnTheFirstPacket) {
    // Frame mode with a map: packets go on, rewritten.
    FrameSink frames;
    RcvPtr r(new CZavMediaRcvImpl);
    ASSERT_EQ(r->Create(1 << 20, FrameSink::Callback, reinterpret_cast<uintptr_t>(&frames)), 0);
    TMapSet map{};
    map.m_byMapNum = 2;
    map.m_abyMapType[0][0] = 96;
    map.m_abyMapType[0][1] = 106;
    map.m_abyMapType[1][0] = 98;
    map.m_abyMapType[1][1] = 108;
    ASSERT_EQ(r->SetActivePT(map), 0);
    auto feed = [&](u8 pt, bool marker) {
        heap_ = Rtp(pt, marker, "x");
        s32 len = static_cast<s32>(heap_.size());
        EXPECT_EQ(rtppkt_wrapper_cb(r->State(), heap_.data(), &len), VORL_OK);
        return heap_[1];
    };
    EXPECT_EQ(feed(96, true), 0x80 | 106);
    EXPECT_EQ(r->State()->map_index, 0);
    EXPECT_EQ(feed(96, false), 106);
    EXPECT_EQ(feed(98, false), 98);  // stays with the first entry
    // A first packet of another type resolves to no entry.
    ASSERT_EQ(r->SetActivePT(map), 0);
    EXPECT_EQ(feed(97, false), 97);
    EXPECT_EQ(r->State()->map_index, ZAV_MAX_MAP_NUM);
    EXPECT_EQ(feed(96, false), 96);
    // The wildcard rewrites every type from the first packet on.
    ASSERT_EQ(r->SetActivePT(254, 106), 0);
    EXPECT_EQ(feed(33, true), 0x80 | 106);
    EXPECT_EQ(feed(96, false), 106);
}

// The legacy stack offers reports to the packet callback too: they go by the map and the
// application as they came, so a report ahead of the stream leaves the map unresolved.
TEST_F(PacketCallback, ReportsPassTheMapAndTheApplicationBy) {
    auto report = [](u8 type) {
        std::vector<u8> p(28, 0);
        p[0] = 0x80;
        p[1] = type;
        p[3] = 6;
        return p;
    };
    // Raw mode: consumed like every packet, but not handed to the application as RTP.
    for (u8 type : {200, 201, 206}) EXPECT_EQ(Feed(report(type)), VORL_HK_DROP) << int(type);
    EXPECT_TRUE(sink_.packs.empty());
    EXPECT_EQ(rcv_->State()->recv_pkt_num, 0);

    FrameSink frames;
    RcvPtr r(new CZavMediaRcvImpl);
    ASSERT_EQ(r->Create(1 << 20, FrameSink::Callback, reinterpret_cast<uintptr_t>(&frames)), 0);
    auto feed = [&](std::vector<u8> p) {
        heap_ = p;
        s32 len = static_cast<s32>(heap_.size());
        EXPECT_EQ(rtppkt_wrapper_cb(r->State(), heap_.data(), &len), VORL_OK);
        return heap_;
    };
    TMapSet map{};
    map.m_byMapNum = 2;
    map.m_abyMapType[0][0] = 200 & 0x7F;  // a sender report's type byte less its top bit
    map.m_abyMapType[0][1] = 106;
    map.m_abyMapType[1][0] = 97;
    map.m_abyMapType[1][1] = 106;
    ASSERT_EQ(r->SetActivePT(map), 0);
    for (u8 type : {200, 201}) EXPECT_EQ(feed(report(type)), report(type)) << int(type);
    EXPECT_EQ(r->State()->map_index, -1) << "still waiting for the stream's first packet";
    EXPECT_EQ(feed(Rtp(97, true, "x"))[1], 0x80 | 106);
    EXPECT_EQ(r->State()->map_index, 1);
    // Nor does the wildcard rewrite them.
    ASSERT_EQ(r->SetActivePT(254, 106), 0);
    EXPECT_EQ(feed(report(201)), report(201));
    EXPECT_EQ(feed(Rtp(33, false, "x"))[1], 106);
}

// ---- raw RTP send ----

class RawSend : public BindingTest {
protected:
    SndPtr Make() {
        SndPtr s(new CZavMediaSndImpl);
        EXPECT_EQ(s->Create(1 << 20, 0, 50, VORL_MEDIA_OPUS), 0);
        return s;
    }
};

TRtpPack Pack(u8* payload, s32 size, u8 pt = VORL_MEDIA_OPUS) {
    TRtpPack p{};
    p.m_byPayload = pt;
    p.m_pRealData = payload;
    p.m_nRealSize = size;
    p.m_wSequence = 7;
    p.m_dwTimeStamp = 960;
    p.m_dwSSRC = 0x01020304;
    return p;
}

TEST_F(RawSend, RefusalsAndSizes) {
    SndPtr s = Make();
    std::vector<u8> payload(1500, 0x5A);
    struct Case {
        const char* name;
        TRtpPack pack;
        BOOL32 trans, avalid;
        u16 result;
    } cases[] = {
        {"payload type 0", Pack(payload.data(), 100, 0), 1, 1, 16001},
        {"no bTrans", Pack(payload.data(), 100), 0, 1, 16001},
        {"no bAvalid", Pack(payload.data(), 100), 1, 0, 16001},
        {"size 0", Pack(payload.data(), 0), 1, 1, 16001},
        {"negative size", Pack(payload.data(), -5), 1, 1, 16001},
        {"1448 bytes", Pack(payload.data(), 1448), 1, 1, 0},
        {"1449 bytes", Pack(payload.data(), 1449), 1, 1, 16001},
        {"RED", Pack(payload.data(), 10, VORL_MEDIA_RED), 1, 1, 0},
    };
    for (Case& c : cases) EXPECT_EQ(s->Send(&c.pack, c.trans, c.avalid), c.result) << c.name;
    TRtpPack neg_ext = Pack(payload.data(), 10);
    neg_ext.m_nExSize = -1;
    neg_ext.m_pExData = payload.data();
    EXPECT_EQ(s->Send(&neg_ext, 1, 1), 16001);
    TRtpPack huge_ext = Pack(payload.data(), 1);
    huge_ext.m_nExSize = 0x40000000;  // 4 x this overflows 32 bits
    huge_ext.m_pExData = payload.data();
    EXPECT_EQ(s->Send(&huge_ext, 1, 1), 16001);
    TRtpPack huge_size = Pack(payload.data(), 0x7FFFFFFF);
    EXPECT_EQ(s->Send(&huge_size, 1, 1), 16001);
    CZavMediaSndImpl never;
    TRtpPack p = Pack(payload.data(), 10);
    EXPECT_EQ(never.Send(&p, 1, 1), 16001);
    EXPECT_EQ(s->Send(static_cast<TRtpPack*>(nullptr), 1, 1), 16001);
}

TEST(ZavBuildRtp, HeaderExtensionAndLevel) {
    std::vector<u8> payload(1441, 0x33);
    std::vector<u8> buf(ZAV_RTP_MEM_SIZE);
    TRtpPack p = Pack(payload.data(), 1432);
    p.m_byMark = 1;
    p.m_byAudioLevel = 42;
    EXPECT_EQ(zav_build_rtp(&p, buf.data(), ZAV_RTP_MEM_SIZE, TRUE, TRUE), 1452);
    const u8 head[] = {0x90, 0x80 | 120, 0, 7, 0, 0, 0x03, 0xC0, 1, 2, 3, 4, 0x10, 0x00, 0x00, 0x01, 104, 1,
                       0x80 | 42, 0};
    EXPECT_EQ(memcmp(buf.data(), head, sizeof head), 0);
    EXPECT_EQ(buf[20], 0x33);
    p.m_nRealSize = 1441;
    EXPECT_EQ(zav_build_rtp(&p, buf.data(), ZAV_RTP_MEM_SIZE, TRUE, FALSE), -1);  // 1461 bytes
    // The caller's extension words come first, the level element after them.
    u8 ext[8] = {0xAA, 0xBB, 0xCC, 0xDD, 1, 2, 3, 4};
    TRtpPack e = Pack(payload.data(), 4);
    e.m_nExSize = 2;
    e.m_pExData = ext;
    e.m_byPadNum = 1;
    ASSERT_EQ(zav_build_rtp(&e, buf.data(), ZAV_RTP_MEM_SIZE, TRUE, FALSE), 12 + 4 + 12 + 4);
    EXPECT_EQ(buf[0], 0x80 | 0x10 | 0x20);
    EXPECT_EQ(buf[15], 3);
    EXPECT_EQ(memcmp(buf.data() + 16, ext, 8), 0);
    EXPECT_EQ(buf[24], 104);
    EXPECT_EQ(buf[26], 0);
}

TEST_F(RawSend, LevelClampAndVadTimeline) {
    SndPtr s = Make();
    FakeClock clock;
    ASSERT_EQ(s->EnableVad(TRUE), 0);
    u8 payload[20] = {};
    TRtpPack p = Pack(payload, 20);
    p.m_bIncludeAudioLevel = TRUE;
    p.m_byAudioLevel = 200;
    p.m_bV = FALSE;
    ASSERT_EQ(s->Send(&p, 1, 1), 0);
    EXPECT_EQ(p.m_byAudioLevel, 127);  // the caller's record holds what was sent
    EXPECT_EQ(s->State()->vad_send_count, 1u);  // first packet: V forced
    clock.Advance(500000);
    ASSERT_EQ(s->Send(&p, 1, 1), 0);
    EXPECT_EQ(s->State()->vad_send_count, 1u);  // 0.5 s later: the caller's V
    clock.Advance(1000000);
    ASSERT_EQ(s->Send(&p, 1, 1), 0);
    EXPECT_EQ(s->State()->vad_send_count, 2u);  // 1.5 s after the first: forced again
}

}  // namespace
