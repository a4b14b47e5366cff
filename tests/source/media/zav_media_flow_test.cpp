// A legacy send stage and a legacy receive stage joined by a pass-through packetizer:
// G.711 A-law and H.263 frames arrive intact, and the receive callback may change its own
// stage (it runs after the stage's lock is released).
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "source/media/zav_impl/zav_netsnd.h"
#include "source/media/zav_impl/zav_records.h"
#include "tests/source/media/media_test_env.h"

namespace mediatest {
namespace {

using ZavMediaFlow = MediaTest;

// Hands every packet of the sending stage to the receiving one, RTCP as feedback.
s32 PassThrough(void* context, vorl_pkt_t* pkt, u32) {
    auto* receiver = static_cast<vorl_media_t*>(context);
    std::vector<u8> bytes(pkt->media.d, pkt->media.d + pkt->media.len);
    vorl_pkt_t copy{};
    copy.pkt.d = bytes.data();
    copy.pkt.len = static_cast<s32>(bytes.size());
    bool rtcp = bytes.size() > 1 && bytes[1] >= 200 && bytes[1] <= 207;
    copy.flags = rtcp ? PKT_FB_MSG : 0;
    media_recv(receiver, &copy, 0);
    return VORL_OK;
}

s32 Drop(void*, vorl_pkt_t*, u32) { return VORL_OK; }

struct Received {
    std::mutex lock;
    std::vector<std::vector<u8>> frames;
    std::vector<u32> types;
    std::vector<BOOL32> complete;
    vorl_media_t* stage = nullptr;
    int delay_policy = 2;
};

// The application's side: keeps the frame and changes its own stage's settings, which
// takes that stage's writer lock.
s32 OnFrame(void* context, vorl_pkt_t* object, u32) {
    auto* r = static_cast<Received*>(context);
    auto* f = reinterpret_cast<vorl_frame_t*>(object);
    EXPECT_EQ(media_set_recv_maxdelay(r->stage, static_cast<u8>(r->delay_policy++), 10, 20), VORL_OK);
    std::lock_guard<std::mutex> guard(r->lock);
    r->frames.emplace_back(f->data, f->data + f->data_size);
    r->types.push_back(f->media_type);
    r->complete.push_back(f->param.video.complete);
    return VORL_OK;
}

struct Pair {
    vorl_media_t* send;
    vorl_media_t* recv;
    Received got;
    Pair(FakeEntry& tx, FakeEntry& rx, u32 type) {
        send = tx.Stage(type, TRUE);
        recv = rx.Stage(type, FALSE);
        got.stage = recv;
        media_set_sendto_cb(send, PassThrough, recv);
        media_set_sendto_cb(recv, Drop, nullptr);
        media_set_recvto_cb(recv, OnFrame, &got);
        media_start_recv(recv);
        media_start_send(send);
    }
    ~Pair() {
        media_destroy_instance(send);
        media_destroy_instance(recv);
    }
    size_t WaitFrames(size_t n) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> guard(got.lock);
                if (got.frames.size() >= n) return got.frames.size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> guard(got.lock);
        return got.frames.size();
    }
};

s32 Send(vorl_media_t* m, u32 type, const std::vector<u8>& data, u64 ms) {
    vorl_frame_t* f = MakeFrame(type, static_cast<u32>(data.size()), ms);
    memcpy(f->data, data.data(), data.size());
    s32 ret = media_app_send(m, f, 0);
    vorl_put_frame(f);
    return ret;
}

TEST_F(ZavMediaFlow, G711ALawFramesArriveIntact) {
    FakeEntry tx, rx;
    Pair p(tx, rx, VORL_MEDIA_PCMA);
    ASSERT_NE(p.send, nullptr);
    ASSERT_NE(p.recv, nullptr);
    std::vector<std::vector<u8>> sent;
    for (u32 i = 0; i < 5; ++i) {
        std::vector<u8> frame(240);
        for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<u8>(0xD5 ^ (k * 3 + i));
        ASSERT_EQ(Send(p.send, VORL_MEDIA_PCMA, frame, 1000 + 30 * i), VORL_OK);
        sent.push_back(frame);
    }
    ASSERT_GE(p.WaitFrames(5), 4u);
    std::lock_guard<std::mutex> guard(p.got.lock);
    // The receiver may hold the newest frame back until the next one.
    for (size_t i = 0; i < p.got.frames.size(); ++i) {
        EXPECT_EQ(p.got.frames[i], sent[i]) << i;
        EXPECT_EQ(p.got.types[i], static_cast<u32>(VORL_MEDIA_PCMA));
    }
    EXPECT_GE(p.recv->options.max_delay_policy, 3) << "the callback changed its stage";
}

std::vector<u8> H263Frame(size_t bits, u8 seed) {
    std::vector<u8> f(zav::kH263PrefixLen + bits, 0);
    u32 entry[5] = {1, 0 /* mode A */, 0, 0, 0};
    memcpy(&f[0], &entry[0], 4);
    memcpy(&f[4], &entry[1], 4);
    u32 start = 0, len = static_cast<u32>(bits);
    memcpy(&f[16], &start, 4);
    memcpy(&f[20], &len, 4);
    const u8 psc[] = {0x00, 0x00, 0x80, 0x1E, 0x08};  // picture start, QCIF
    for (size_t i = 0; i < bits; ++i) f[zav::kH263PrefixLen + i] = static_cast<u8>(seed + i * 5);
    memcpy(&f[zav::kH263PrefixLen], psc, sizeof(psc));
    return f;
}

TEST_F(ZavMediaFlow, H263FramesArriveIntact) {
    FakeEntry tx, rx;
    Pair p(tx, rx, VORL_MEDIA_H263);
    std::vector<std::vector<u8>> sent;
    for (u32 i = 0; i < 4; ++i) {
        std::vector<u8> frame = H263Frame(900 + 100 * i, static_cast<u8>(i));
        ASSERT_EQ(Send(p.send, VORL_MEDIA_H263, frame, 1000 + 40 * i), VORL_OK);
        sent.push_back(frame);
    }
    ASSERT_GE(p.WaitFrames(4), 3u);
    std::lock_guard<std::mutex> guard(p.got.lock);
    for (size_t i = 0; i < p.got.frames.size(); ++i) {
        // The receiver gives the picture's bitstream, without the sender's packing list.
        std::vector<u8> bits(sent[i].begin() + zav::kH263PrefixLen, sent[i].end());
        EXPECT_EQ(p.got.frames[i], bits) << i;
        EXPECT_EQ(p.got.types[i], static_cast<u32>(VORL_MEDIA_H263));
        EXPECT_TRUE(p.got.complete[i]) << i;
    }
}

// The receiver's frame header to the library's frame: bit 31 of the size marks an
// incomplete video frame and is not part of the size.
TEST_F(ZavMediaFlow, IncompleteBitOfAReceivedFrame) {
    FakeEntry rx;
    vorl_media_t* video = rx.Stage(VORL_MEDIA_H263, FALSE);
    vorl_media_t* audio = rx.Stage(VORL_MEDIA_PCMA, FALSE);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    Received got;
    got.stage = video;
    media_set_recvto_cb(video, OnFrame, &got);
    media_set_recvto_cb(audio, OnFrame, &got);
    std::vector<u8> data(500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i);
    struct Case {
        vorl_media_t* stage;
        u8 type;
        u32 size;
        BOOL32 complete;
    };
    const Case cases[] = {
        {video, VORL_MEDIA_H263, 500u | 0x80000000u, FALSE},
        {video, VORL_MEDIA_H263, 500u, TRUE},
        {audio, VORL_MEDIA_PCMA, 240u, FALSE},  // audio carries no completeness
    };
    for (const Case& c : cases) {
        zav::FRAMEHDR hdr{};
        hdr.m_byMediaType = c.type;
        hdr.m_pData = data.data();
        hdr.m_dwDataSize = c.size;
        hdr.m_dwFrameID = 9;
        zav_media_frame_cb(&hdr, reinterpret_cast<uintptr_t>(c.stage->priv));
    }
    ASSERT_EQ(got.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        u32 size = cases[i].size & 0x7fffffffu;
        EXPECT_EQ(got.frames[i], std::vector<u8>(data.begin(), data.begin() + size)) << i;
        EXPECT_EQ(got.types[i], cases[i].type) << i;
    }
    EXPECT_FALSE(got.complete[0]);
    EXPECT_TRUE(got.complete[1]);
    media_destroy_instance(video);
    media_destroy_instance(audio);
}

// One packet that completes two frames (a retransmission that fills the gap of a frame
// with a complete one behind it): the first waits for delivery holding the instance's
// one pooled frame while the receiver copies out the second, which must not be lost.
TEST_F(ZavMediaFlow, FrameCompletedWhileAnotherWaitsIsKept) {
    FakeEntry rx;
    vorl_media_t* video = rx.Stage(VORL_MEDIA_H263, FALSE);
    ASSERT_NE(video, nullptr);
    Received got;
    got.stage = video;
    media_set_recvto_cb(video, OnFrame, &got);
    vorl_frame_t* waiting = media_entry_frame(video, 700);
    ASSERT_NE(waiting, nullptr);
    std::vector<u8> data(700);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
    zav::FRAMEHDR hdr{};
    hdr.m_byMediaType = VORL_MEDIA_H263;
    hdr.m_pData = data.data();
    hdr.m_dwDataSize = static_cast<u32>(data.size());
    zav_media_frame_cb(&hdr, reinterpret_cast<uintptr_t>(video->priv));
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_EQ(got.frames[0], data);
    EXPECT_EQ(vorl_put_frame(waiting), VORL_OK);
    // Both blocks went back: the instance's pool serves again.
    vorl_frame_t* again = media_entry_frame(video, 700);
    EXPECT_NE(again, nullptr);
    vorl_put_frame(again);
    media_destroy_instance(video);
}

}  // namespace
}  // namespace mediatest
