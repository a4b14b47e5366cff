// The receiver wrapper in a process without the media library, and the frame path from a
// media receiver's frame header to the slot's callback.
#include <gtest/gtest.h>

#include <string.h>

#include "binding/ombrix_compatible/zavvorlane.h"
#include "control/adapter/rtprcv.h"

namespace {

struct Seen {
    int calls = 0;
    TFrameInfo frame{};
    u32 context = 0;
};
Seen g_seen;
// Record has the frame-callback shape of a frame pointer plus a 32-bit context. It copies the
// whole frame by value, so the fields can still be checked after FrameCBProc has returned and the
// header has been reused.
void Record(TFrameInfo* f, u32 ctx) {
    ++g_seen.calls;
    g_seen.frame = *f;
    g_seen.context = ctx;
}

// With no media library, Create fails with kVorlaneRcvNoReceiver and keeps no slot. Every later
// call on that receiver answers with the same code.
TEST(VorlaneRcvWithoutMediaLibrary, CreateAnswers16002AndFreesItsSlot) {
    CVorlaneRcv::Init();
    ASSERT_FALSE(VorlaneRcvAvailable());
    CVorlaneRcv rcv;
    EXPECT_EQ(rcv.Create({&Record, 7, 524288}), kVorlaneRcvNoReceiver);
    EXPECT_FALSE(rcv.HasReceiver());
    // Every slot's callback is null, so any slot Create may have taken during its attempt was
    // given back.
    for (const TCbInfo& s : g_aCbInfo) EXPECT_EQ(s.m_pfCallBack, nullptr);
    TLocalRtpParam net{};
    EXPECT_EQ(rcv.SetNetParam(net), kVorlaneRcvNoReceiver);
    EXPECT_EQ(rcv.RemoveNetParam(), kVorlaneRcvNoReceiver);
    EXPECT_EQ(rcv.SetActivePT(97, 106), kVorlaneRcvNoReceiver);
    EXPECT_EQ(rcv.SetDecryptKey("k", 1, 1), kVorlaneRcvNoReceiver);
    EXPECT_EQ(rcv.StartRcv(), kVorlaneRcvNoReceiver);
    EXPECT_EQ(rcv.StopRcv(), kVorlaneRcvNoReceiver);
    EXPECT_EQ(rcv.SetRsFlag(1), kVorlaneRcvNoReceiver);
    EXPECT_EQ(rcv.GetNetParam(net), kVorlaneRcvNoReceiver);
    // try_lock succeeding shows that none of the failing calls above left g_lock held.
    ASSERT_TRUE(g_lock.try_lock());
    g_lock.unlock();
    CVorlaneRcv::Quit();
}

TEST(VorlaneFramePath, HeaderFieldsReachTheSlotsCallback) {
    CVorlaneRcv::Init();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Slot 5 is filled by hand under g_lock. Its 64-bit first field carries 0x12345 in the
        // upper half, which must not reach the callback.
        g_aCbInfo[5] = TCbInfo{0x1234500000000ABCull, reinterpret_cast<void*>(&Record)};
    }
    // Only the first three bytes are set, because the test compares the data pointer itself, not
    // the contents.
    u8 data[16] = {1, 2, 3};
    FRAMEHDR h;
    memset(&h, 0, sizeof h);
    h.m_byMediaType = 106;  // H.264
    h.m_pData = data;
    h.m_dwPreBufSize = 12;
    h.m_dwDataSize = sizeof data;
    h.m_byFrameRate = 25;
    h.m_dwFrameID = 77;
    h.m_dwTimeStamp = 90000;
    h.m_dwSSRC = 0xCAFE;
    h.m_tVideoParam.m_bKeyFrame = 1;
    h.m_tVideoParam.m_wVideoWidth = 1280;
    h.m_tVideoParam.m_wVideoHeight = 720;
    h.m_tVideoParam.m_bHighProfile = 1;
    // g_seen is cleared before each delivery, so calls counts only this one.
    g_seen = {};
    // FrameCBProc gets the header and the slot index. It looks the slot up and hands the callback
    // a TFrameInfo built from the header.
    CVorlaneRcv::FrameCBProc(&h, 5);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.context, 0xABCu);  // the low 32 bits
    const TFrameInfo& f = g_seen.frame;
    EXPECT_EQ(f.m_byMediaType, 106);
    EXPECT_EQ(f.m_pData, data);
    EXPECT_EQ(f.m_dwPreBufSize, 12u);
    EXPECT_EQ(f.m_dwDataSize, sizeof data);
    EXPECT_EQ(f.m_byFrameRate, 25);
    EXPECT_EQ(f.m_dwFrameID, 77u);
    EXPECT_EQ(f.m_dwTimeStamp, 90000u);
    EXPECT_EQ(f.m_dwSSRC, 0xCAFEu);
    EXPECT_EQ(f.m_tVideo.m_bKeyFrame, 1u);
    EXPECT_EQ(f.m_tVideo.m_wVideoWidth, 1280);
    EXPECT_EQ(f.m_tVideo.m_wVideoHeight, 720);
    EXPECT_EQ(f.m_tVideo.m_bHighProfile, 1u);

    // Audio: the mode in the union's first byte, nothing of the video part.
    memset(&h, 0, sizeof h);
    h.m_byMediaType = 120;  // Opus
    h.m_tAudioParam.m_byAudioMode = 9;
    g_seen = {};
    CVorlaneRcv::FrameCBProc(&h, 5);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.frame.m_tAudio.m_byAudioMode, 9);
    EXPECT_EQ(g_seen.frame.m_tVideo.m_wVideoWidth, 0);

    // A null header, a free slot and a slot past the table reach nobody.
    g_seen = {};
    CVorlaneRcv::FrameCBProc(nullptr, 5);
    // Slot 6 was never filled, and kCbInfoSlots is one past the last valid index, so neither call
    // may reach Record.
    CVorlaneRcv::FrameCBProc(&h, 6);
    CVorlaneRcv::FrameCBProc(&h, kCbInfoSlots);
    EXPECT_EQ(g_seen.calls, 0);
    // Quit empties the table, so slot 5, filled at the start of the test, no longer routes frames.
    CVorlaneRcv::Quit();
    CVorlaneRcv::FrameCBProc(&h, 5);  // the slot went with Quit
    EXPECT_EQ(g_seen.calls, 0);
}

}  // namespace
