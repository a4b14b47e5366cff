// The extension map: registration rules, lengths, id order and copies.
#include <gtest/gtest.h>

#include "webrtc/modules/rtp_rtcp/source/rtp_header_extension.h"

namespace webrtc {
namespace {

TEST(RtpHeaderExtensionMapTest, RegisterRules) {
    RtpHeaderExtensionMap map;
    // Id 0 is refused.
    EXPECT_EQ(-1, map.Register(kRtpExtensionRtx, 0));
    EXPECT_EQ(0, map.Register(kRtpExtensionRtx, 100));
    // Registering the same type under the same id again succeeds.
    EXPECT_EQ(0, map.Register(kRtpExtensionRtx, 100));
    // An id already taken by another type is refused.
    EXPECT_EQ(-1, map.Register(kRtpExtensionRtcp, 100));
    EXPECT_EQ(0, map.Register(kRtpExtensionRtx, 200));  // one type under two ids, ids above 14
    // Both ids of the one type count as entries.
    EXPECT_EQ(2, map.Size());

    RTPExtensionType type;
    EXPECT_EQ(0, map.GetType(200, &type));
    EXPECT_EQ(kRtpExtensionRtx, type);
    EXPECT_EQ(-1, map.GetType(101, &type));
    uint8_t id = 0;
    // For a type under two ids, GetId reports the lowest, 100.
    EXPECT_EQ(0, map.GetId(kRtpExtensionRtx, &id));
    EXPECT_EQ(100, id);
    // A type with no id gives -1.
    EXPECT_EQ(-1, map.GetId(kRtpExtensionRtcp, &id));

    EXPECT_EQ(0, map.Deregister(kRtpExtensionRtx));  // the lowest id goes first
    EXPECT_EQ(0, map.GetId(kRtpExtensionRtx, &id));
    EXPECT_EQ(200, id);
    EXPECT_EQ(0, map.Deregister(kRtpExtensionRtx));
    EXPECT_EQ(0, map.Deregister(kRtpExtensionRtx));  // not registered: still 0
    EXPECT_EQ(0, map.Size());
}

TEST(RtpHeaderExtensionMapTest, LengthsFollowTheTypes) {
    struct Case {
        RTPExtensionType type;
        uint16_t total;  // alone in the map
    };
    // A total of 0 means the type reserves no room when alone in the map; every nonzero total is
    // the 4-byte block header plus the element's own bytes.
    const Case cases[] = {
        {kRtpExtensionRed, 0},      {kRtpExtensionRtx, 0},      {kRtpExtensionRtcp, 0},
        {kRtpExtensionAudioLevel, 0}, {kRtpExtensionCsum, 4 + 6}, {kRtpExtensionKeyframe, 4 + 2},
        {kRtpExtensionFec, 4 + 6},  {kRtpExtensionTransmissionTimeOffset, 4 + 4},
        {kRtpExtensionAbsoluteSendTime, 4 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        RtpHeaderExtensionMap map;
        ASSERT_EQ(0, map.Register(c.type, 7));
        EXPECT_EQ(c.total, map.GetTotalLengthInBytes());
    }
}

TEST(RtpHeaderExtensionMapTest, LengthUntilBlockStart) {
    RtpHeaderExtensionMap map;
    EXPECT_EQ(0, map.GetTotalLengthInBytes());
    EXPECT_EQ(-1, map.GetLengthUntilBlockStartInBytes(kRtpExtensionKeyframe));
    map.Register(kRtpExtensionCsum, kCsumExtId);
    map.Register(kRtpExtensionKeyframe, kKeyframeExtId);
    // Lengths are summed in id order from the block start: the 4-byte header and the 6 bytes of
    // the checksum element come before the key frame element.
    EXPECT_EQ(10, map.GetLengthUntilBlockStartInBytes(kRtpExtensionKeyframe));
    // The checksum element comes first, so only the block header precedes it.
    EXPECT_EQ(4, map.GetLengthUntilBlockStartInBytes(kRtpExtensionCsum));
    EXPECT_EQ(12, map.GetTotalLengthInBytes());
    map.Register(kRtpExtensionRtx, kRtxExtId);  // length 0, lower id
    // A zero-length type with a lower id shifts neither the start nor the total.
    EXPECT_EQ(10, map.GetLengthUntilBlockStartInBytes(kRtpExtensionKeyframe));
    EXPECT_EQ(12, map.GetTotalLengthInBytes());
}

TEST(RtpHeaderExtensionMapTest, IterationIsInIdOrder) {
    RtpHeaderExtensionMap map;
    EXPECT_EQ(kRtpExtensionNone, map.First());
    // Registration order here differs from id order, which iteration follows.
    map.Register(kRtpExtensionKeyframe, 103);
    map.Register(kRtpExtensionRed, 99);
    map.Register(kRtpExtensionCsum, 102);
    EXPECT_EQ(kRtpExtensionRed, map.First());
    EXPECT_EQ(kRtpExtensionCsum, map.Next(kRtpExtensionRed));
    EXPECT_EQ(kRtpExtensionKeyframe, map.Next(kRtpExtensionCsum));
    EXPECT_EQ(kRtpExtensionNone, map.Next(kRtpExtensionKeyframe));
    // Next on a type not in the map gives None, as it does after the last entry.
    EXPECT_EQ(kRtpExtensionNone, map.Next(kRtpExtensionRtx));
}

TEST(RtpHeaderExtensionMapTest, CopyKeepsEntriesTheTargetAlreadyHas) {
    RtpHeaderExtensionMap source;
    source.Register(kRtpExtensionRtx, 100);
    source.Register(kRtpExtensionRtcp, 101);
    RtpHeaderExtensionMap target;
    target.Register(kRtpExtensionKeyframe, 101);
    // GetCopy adds the source's entries to the target but does not overwrite an id the target
    // already uses, so id 101 keeps its key frame type and the source's entry for 101 is not taken
    // over.
    source.GetCopy(&target);
    RTPExtensionType type;
    ASSERT_EQ(0, target.GetType(100, &type));
    EXPECT_EQ(kRtpExtensionRtx, type);
    ASSERT_EQ(0, target.GetType(101, &type));
    EXPECT_EQ(kRtpExtensionKeyframe, type);
    EXPECT_EQ(2, target.Size());
    EXPECT_EQ(2, source.Size());

    // Erase empties the map, after which First gives None.
    target.Erase();
    EXPECT_EQ(0, target.Size());
    EXPECT_EQ(kRtpExtensionNone, target.First());
}

}  // namespace
}  // namespace webrtc
