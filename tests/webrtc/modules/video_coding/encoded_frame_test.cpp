// Encoded frames: frame-type conversion both ways, the VP8 details taken from packet
// headers, and the buffer rules (growth keeps the bytes, a finished frame gives spare
// memory back, a reset keeps small buffers only).
#include <string.h>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/video_packets.h"
#include "webrtc/modules/video_coding/main/source/encoded_frame.h"

namespace webrtc {
namespace {

// Writes bytes the way a frame slot does.
class TestFrame : public VCMEncodedFrame {
public:
    void Write(const vcmtest::Bytes& bytes) {
        VerifyAndAllocate(static_cast<uint32_t>(bytes.size()));
        memcpy(_buffer, bytes.data(), bytes.size());
        _length = static_cast<uint32_t>(bytes.size());
    }
    vcmtest::Bytes Content() const { return vcmtest::Bytes(Buffer(), Buffer() + Length()); }
    void SetCsumState(bool valid, bool has, uint16_t csum) {
        _csumValid = valid;
        _hasCsum = has;
        _csum = csum;
    }
};

TEST(VCMEncodedFrameTest, ConstructedEmpty) {
    const VCMEncodedFrame frame;
    EXPECT_EQ(0u, frame.Size());
    EXPECT_EQ(0u, frame.Length());
    EXPECT_EQ(nullptr, frame.Buffer());
    EXPECT_EQ(-1, frame.RenderTimeMs());
    EXPECT_EQ(kVideoFrameDelta, frame.FrameType());
    EXPECT_TRUE(frame.CsumValid());
    EXPECT_FALSE(frame.HasCsum());
    EXPECT_FALSE(frame.Complete());
    EXPECT_FALSE(frame.MissingFrame());
    EXPECT_EQ(kVideoCodecUnknown, frame.Codec());
    EXPECT_EQ(kVideoCodecUnknown, frame.CodecSpecific()->codecType);
    EXPECT_EQ(0, frame.FragmentationHeader()->fragmentationVectorSize);
}

TEST(VCMEncodedFrameTest, FrameTypesConvertBothWays) {
    const struct {
        FrameType rtp;
        VideoFrameType video;
    } pairs[] = {{kFrameEmpty, kSkipFrame},
                 {kVideoFrameKey, kKeyFrame},
                 {kVideoFrameDelta, kDeltaFrame},
                 {kVideoFrameGolden, kGoldenFrame},
                 {kVideoFrameAltRef, kAltRefFrame}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(pair.video, VCMEncodedFrame::ConvertFrameType(pair.rtp));
        EXPECT_EQ(pair.rtp, VCMEncodedFrame::ConvertFrameType(pair.video));
    }
    // Values the enum can hold that name no frame type fall back to delta. Its range is that
    // of the smallest bit-field holding every enumerator (0..7); a value past it cannot be
    // loaded from a VideoFrameType at all.
    for (int value = kSkipFrame + 1; value <= 7; ++value) {
        EXPECT_EQ(kVideoFrameDelta, VCMEncodedFrame::ConvertFrameType(static_cast<VideoFrameType>(value))) << value;
    }
    // Audio types have no video counterpart.
    EXPECT_EQ(kDeltaFrame, VCMEncodedFrame::ConvertFrameType(kAudioFrameSpeech));
}

TEST(VCMEncodedFrameTest, TimestampRepairReplacesTheReceivedOne) {
    TestFrame frame;
    EXPECT_EQ(0u, frame.TimeStamp());
    frame.FixTimeStamp(90000);
    EXPECT_EQ(90000u, frame.TimeStamp());
    EXPECT_EQ(0u, frame.TimeStampRaw());
    frame.Reset();
    EXPECT_EQ(0u, frame.TimeStamp());
}

RTPVideoHeader Vp8Header(int16_t pictureId, int8_t temporalIdx, bool layerSync, int32_t keyIdx, bool nonReference) {
    RTPVideoHeader header = {};
    header.codec = kRTPVideoVP8;
    header.codecHeader.VP8.pictureId = pictureId;
    header.codecHeader.VP8.temporalIdx = temporalIdx;
    header.codecHeader.VP8.layerSync = layerSync;
    header.codecHeader.VP8.keyIdx = keyIdx;
    header.codecHeader.VP8.nonReference = nonReference;
    header.codecHeader.VP8.tl0PicIdx = 77;
    return header;
}

TEST(VCMEncodedFrameTest, CopiesVp8DetailsThatArePresent) {
    VCMEncodedFrame frame;
    frame.CopyCodecSpecific(nullptr);
    EXPECT_EQ(kVideoCodecUnknown, frame.CodecSpecific()->codecType);

    // First VP8 header with nothing present: the "none" values.
    RTPVideoHeader absent = Vp8Header(-1, -1, true, -1, true);
    frame.CopyCodecSpecific(&absent);
    const CodecSpecificInfoVP8& vp8 = frame.CodecSpecific()->codecSpecific.VP8;
    EXPECT_EQ(kVideoCodecVP8, frame.CodecSpecific()->codecType);
    EXPECT_EQ(-1, vp8.pictureId);
    EXPECT_EQ(0, vp8.temporalIdx);
    EXPECT_FALSE(vp8.layerSync);  // only taken with a temporal index
    EXPECT_EQ(-1, vp8.keyIdx);
    EXPECT_TRUE(vp8.nonReference);

    RTPVideoHeader present = Vp8Header(1234, 2, true, 5, false);
    frame.CopyCodecSpecific(&present);
    EXPECT_EQ(1234, vp8.pictureId);
    EXPECT_EQ(2, vp8.temporalIdx);
    EXPECT_TRUE(vp8.layerSync);
    EXPECT_EQ(5, vp8.keyIdx);
    EXPECT_FALSE(vp8.nonReference);

    // Later packets without the details keep them.
    frame.CopyCodecSpecific(&absent);
    EXPECT_EQ(1234, vp8.pictureId);
    EXPECT_EQ(2, vp8.temporalIdx);
    EXPECT_TRUE(vp8.layerSync);
    EXPECT_EQ(5, vp8.keyIdx);

    RTPVideoHeader h264 = {};
    h264.codec = kRTPVideoH264;
    frame.CopyCodecSpecific(&h264);
    EXPECT_EQ(kVideoCodecUnknown, frame.CodecSpecific()->codecType);
}

TEST(VCMEncodedFrameTest, BufferGrowsKeepingItsBytes) {
    TestFrame frame;
    const vcmtest::Bytes bytes = vcmtest::Pattern(1000, 7);
    frame.Write(bytes);
    EXPECT_EQ(1000u, frame.Size());
    EXPECT_EQ(0, frame.VerifyAndAllocate(500));  // smaller: nothing happens
    EXPECT_EQ(1000u, frame.Size());
    EXPECT_EQ(0, frame.VerifyAndAllocate(90000));
    EXPECT_EQ(90000u, frame.Size());
    EXPECT_EQ(bytes, frame.Content());
}

TEST(VCMEncodedFrameTest, ReallocateGivesBackMoreThan40000SpareBytes) {
    const struct {
        uint32_t size;
        size_t length;
        uint32_t expectSize;
    } cases[] = {
        {50000, 10000, 50000},  // exactly 40000 spare: kept
        {50001, 10000, 10000},  // one more: shrunk to the length
        {80000, 0, 80000},      // nothing written: kept
    };
    for (const auto& c : cases) {
        TestFrame frame;
        frame.VerifyAndAllocate(c.size);
        const vcmtest::Bytes bytes = vcmtest::Pattern(c.length, 3);
        if (c.length > 0) frame.Write(bytes);
        EXPECT_EQ(0, frame.VerifyAndReallocate());
        EXPECT_EQ(c.expectSize, frame.Size()) << c.size << "/" << c.length;
        EXPECT_EQ(bytes, frame.Content());
    }
}

TEST(VCMEncodedFrameTest, ResetKeepsSmallBuffersAndTheChecksumState) {
    const struct {
        uint32_t size;
        uint32_t expectSize;
    } cases[] = {{40000, 40000}, {40001, 0}};
    for (const auto& c : cases) {
        TestFrame frame;
        frame.VerifyAndAllocate(c.size);
        frame.Write(vcmtest::Pattern(100, 0));
        frame.SetRenderTime(5);
        frame.SetCsumState(false, true, 0x1234);
        frame.Reset();
        EXPECT_EQ(c.expectSize, frame.Size());
        EXPECT_EQ(c.expectSize == 0, frame.Buffer() == nullptr);
        EXPECT_EQ(0u, frame.Length());
        EXPECT_EQ(-1, frame.RenderTimeMs());
        EXPECT_FALSE(frame.CsumValid());
        EXPECT_TRUE(frame.HasCsum());
        EXPECT_EQ(0x1234, frame.Csum());
    }
}

}  // namespace
}  // namespace webrtc
