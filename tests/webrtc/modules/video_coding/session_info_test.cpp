// Frame assembly: packet sequences (single units, FU-A fragments, STAP-A units, out of
// order, duplicates, losses) become exact Annex B bytes with the right completeness;
// undecodable NAL units are removed; first-packet guesses, retransmission spread and the
// frame checksum.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/modules/video_coding/assembly_script.h"
#include "tests/webrtc/modules/video_coding/video_packets.h"
#include "tests/webrtc/support/trace_capture.h"
#include "webrtc/modules/video_coding/main/source/frame_buffer.h"
#include "webrtc/modules/video_coding/main/source/jitter_buffer_common.h"
#include "webrtc/system_wrappers/interface/random.h"

namespace webrtc {
namespace {

using vcmtest::Bytes;
using vcmtest::Join;
using vcmtest::Spec;
using vcmtest::StartCode;

// Every packet is built with this one RTP timestamp, so all insertions in a fixture test land in
// the same frame.
const uint32_t kSessionTs = 3000;

// Payloads that tell each other apart.
const Bytes kA = {0x41, 0xA1, 0xA2};
const Bytes kB = {0x41, 0xB1};
const Bytes kC = {0x41, 0xC1, 0xC2, 0xC3};
// The first byte of each payload is an H.264 NAL header (SPS, PPS, SEI, IDR slice). The start
// codes in the expected bytes therefore sit before real units, and the STAP-A cases aggregate
// parameter sets with a slice.
const Bytes kSps = {0x67, 0x42, 0x00, 0x1F};
const Bytes kPps = {0x68, 0xCE, 0x3C};
const Bytes kSei = {0x06, 0x05, 0x01};
const Bytes kIdr = {0x65, 0x88, 0x84};
const Bytes kFuFirst = {0x65, 0x10, 0x11};  // rebuilt NAL header + first fragment
// Middle and last fragments carry no NAL header of their own. In the expected contents they follow
// the previous bytes directly, with no start code.
const Bytes kFuMid = {0x20, 0x21};
const Bytes kFuLast = {0x30, 0x31, 0x32};

// Most rows name only number, unit kind and payload. First and marker default to false. Codec,
// frame type, start code, checksum and receive time are set on the Spec by the tests that need
// them.
Spec S(uint16_t seq, vcmtest::Unit unit, const Bytes& payload, bool first = false, bool marker = false) {
    Spec spec;
    spec.seq = seq;
    spec.unit = unit;
    spec.payload = payload;
    spec.first = first;
    spec.marker = marker;
    return spec;
}

class FrameAssembly : public ::testing::Test {
protected:
    // Take is called here and again after every Reset below, before any insertion; each test keeps
    // this order.
    FrameAssembly() : frame_(7) { vcmtest::Take(frame_); }

    // Each packet is stamped with kSessionTs. The arrival time and retransmission flag are passed
    // through, and the buffer's verdict for this one packet is returned.
    VCMFrameBufferEnum Insert(const Spec& spec, int64_t now = 0, bool retransmitted = false) {
        return frame_.InsertPacket(vcmtest::FromSpec(spec, kSessionTs), now, false, 0, retransmitted);
    }
    // Verdicts come back in insertion order, so a case compares its whole list in one check.
    std::vector<VCMFrameBufferEnum> InsertAll(const std::vector<Spec>& specs) {
        std::vector<VCMFrameBufferEnum> answers;
        for (const Spec& spec : specs) answers.push_back(Insert(spec));
        return answers;
    }

    // One scenario: the packets, the verdict expected for each, the exact frame bytes afterwards,
    // and whether the frame must then be complete.
    struct AssemblyCase {
        const char* name;
        std::vector<Spec> packets;  // in arrival order
        std::vector<VCMFrameBufferEnum> answers;
        Bytes expect;
        bool complete;
    };

    // Inserts the case's packets into a fresh frame and checks answers, bytes, the packets
    // stored (all but the duplicates) and completeness.
    void Run(const AssemblyCase& c) {
        SCOPED_TRACE(c.name);
        // Resetting and taking the buffer again keeps one case's packets out of the next.
        frame_.Reset();
        vcmtest::Take(frame_);
        EXPECT_EQ(c.answers, InsertAll(c.packets));
        EXPECT_EQ(c.expect, vcmtest::Content(frame_));
        EXPECT_EQ(c.complete, frame_.IsSessionComplete());
        // Refused duplicates are not stored, and GetSeqNumCount counts stored packet records, not
        // distinct numbers. For example, the three STAP-A units of number 9 count 3, while "a
        // single unit twice" answers kInc, kDup and counts 1.
        int stored = 0;
        for (VCMFrameBufferEnum answer : c.answers) stored += answer != kDuplicatePacket;
        EXPECT_EQ(stored, frame_.GetSeqNumCount());
        // The shared contiguity check runs after every case as well, duplicates and reordering
        // included.
        vcmtest::ExpectContiguous(frame_);
    }

    VCMFrameBuffer frame_;
};

// Each whole unit and each STAP-A unit gets its own start code, while FU-A fragments join behind a
// single one. Bytes come out in sequence-number order whatever the arrival order. The frame
// reports complete once it holds the flagged first packet, the marker packet and every number
// between them, and not before.
TEST_F(FrameAssembly, PacketSequencesBecomeAnnexBBytes) {
    using namespace vcmtest;
    const VCMFrameBufferEnum kInc = kIncomplete;
    const VCMFrameBufferEnum kDone = kCompleteSession;
    // In "FU-A before the STAP-A it follows", the third packet already answers complete, since
    // number 10 covers 10 through 12. The STAP-A end of number 10 arriving afterwards still goes
    // into its place and answers complete again. The wrap case orders 65535 before 0 and 1.
    const std::vector<AssemblyCase> cases = {
        {"one single unit", {S(1, kSingle, kA, true, true)}, {kDone}, Join({StartCode(), kA}), true},
        {"three units in order",
         {S(1, kSingle, kA, true), S(2, kSingle, kB), S(3, kSingle, kC, false, true)},
         {kInc, kInc, kDone},
         Join({StartCode(), kA, StartCode(), kB, StartCode(), kC}),
         true},
        {"three units reversed",
         {S(3, kSingle, kC, false, true), S(2, kSingle, kB), S(1, kSingle, kA, true)},
         {kInc, kInc, kDone},
         Join({StartCode(), kA, StartCode(), kB, StartCode(), kC}),
         true},
        {"FU-A in order",
         {S(5, kFuStart, kFuFirst, true), S(6, kFuMiddle, kFuMid), S(7, kFuEnd, kFuLast, false, true)},
         {kInc, kInc, kDone},
         Join({StartCode(), kFuFirst, kFuMid, kFuLast}),
         true},
        {"FU-A shuffled",
         {S(7, kFuEnd, kFuLast, false, true), S(5, kFuStart, kFuFirst, true), S(6, kFuMiddle, kFuMid)},
         {kInc, kInc, kDone},
         Join({StartCode(), kFuFirst, kFuMid, kFuLast}),
         true},
        {"STAP-A of three units",
         {S(9, kStapStart, kSps, true), S(9, kStapMiddle, kPps), S(9, kStapEnd, kIdr, false, true)},
         {kInc, kInc, kDone},
         Join({StartCode(), kSps, StartCode(), kPps, StartCode(), kIdr}),
         true},
        {"STAP-A of four units",
         {S(9, kStapStart, kSps, true), S(9, kStapMiddle, kPps), S(9, kStapMiddle, kSei),
          S(9, kStapEnd, kIdr, false, true)},
         {kInc, kInc, kInc, kDone},
         Join({StartCode(), kSps, StartCode(), kPps, StartCode(), kSei, StartCode(), kIdr}),
         true},
        {"STAP-A then FU-A",
         {S(10, kStapStart, kSps, true), S(10, kStapEnd, kPps), S(11, kFuStart, kFuFirst),
          S(12, kFuEnd, kFuLast, false, true)},
         {kInc, kInc, kInc, kDone},
         Join({StartCode(), kSps, StartCode(), kPps, StartCode(), kFuFirst, kFuLast}),
         true},
        {"FU-A before the STAP-A it follows",
         {S(12, kFuEnd, kFuLast, false, true), S(11, kFuStart, kFuFirst), S(10, kStapStart, kSps, true),
          S(10, kStapEnd, kPps)},
         {kInc, kInc, kDone, kDone},
         Join({StartCode(), kSps, StartCode(), kPps, StartCode(), kFuFirst, kFuLast}),
         true},
        {"a lost middle packet",
         {S(1, kSingle, kA, true), S(3, kSingle, kC, false, true)},
         {kInc, kInc},
         Join({StartCode(), kA, StartCode(), kC}),
         false},
        {"no packet flagged first",
         {S(1, kSingle, kA), S(2, kSingle, kB, false, true)},
         {kInc, kInc},
         Join({StartCode(), kA, StartCode(), kB}),
         false},
        {"no marker yet",
         {S(1, kSingle, kA, true), S(2, kFuStart, kFuFirst)},
         {kInc, kInc},
         Join({StartCode(), kA, StartCode(), kFuFirst}),
         false},
        {"across the sequence-number wrap",
         {S(0, kFuMiddle, kFuMid), S(65535, kFuStart, kFuFirst, true), S(1, kFuEnd, kFuLast, false, true)},
         {kInc, kInc, kDone},
         Join({StartCode(), kFuFirst, kFuMid, kFuLast}),
         true},
    };
    for (const AssemblyCase& c : cases) Run(c);
}

// A length stated on the first packet sets the bytes written before its unit: 3, 4 and 6 are kept,
// while 0 and 1 fall back to the default. The second packet states nothing and gets the default in
// every row.
TEST_F(FrameAssembly, StatedStartCodeLengths) {
    const struct {
        uint8_t stated;
        int written;
    } cases[] = {{0, 4}, {3, 3}, {4, 4}, {6, 6}, {1, 4}};
    for (const auto& c : cases) {
        frame_.Reset();
        vcmtest::Take(frame_);
        Spec first = S(1, vcmtest::kSingle, kA, true);
        first.startCode = c.stated;
        Insert(first);
        Insert(S(2, vcmtest::kSingle, kB, false, true));
        EXPECT_EQ(Join({StartCode(c.written), kA, StartCode(), kB}), vcmtest::Content(frame_))
            << "stated " << int(c.stated);
    }
}

// A packet whose number is already held answers kDuplicatePacket and changes no bytes. No case
// here has both a flagged first packet and a marker, so none is complete.
TEST_F(FrameAssembly, DuplicatesAreRefusedAndStoredOnce) {
    using namespace vcmtest;
    const VCMFrameBufferEnum kInc = kIncomplete;
    const VCMFrameBufferEnum kDup = kDuplicatePacket;
    // STAP-A units share one number, so once a single unit holds 4, both STAP-A units of 4 are
    // refused. A second copy of a whole STAP-A packet is refused unit by unit. An empty packet
    // does not block media of its number, but media does block a later empty packet.
    const std::vector<AssemblyCase> cases = {
        {"a single unit twice",
         {S(1, kSingle, kA, true), S(1, kSingle, kA, true)},
         {kInc, kDup},
         Join({StartCode(), kA}),
         false},
        {"a fragment twice, out of order",
         {S(5, kFuStart, kFuFirst), S(7, kFuEnd, kFuLast), S(6, kFuMiddle, kFuMid), S(6, kFuMiddle, kFuMid)},
         {kInc, kInc, kInc, kDup},
         Join({StartCode(), kFuFirst, kFuMid, kFuLast}),
         false},
        {"a whole STAP-A packet twice",
         {S(9, kStapStart, kSps), S(9, kStapMiddle, kPps), S(9, kStapMiddle, kSei), S(9, kStapEnd, kIdr),
          S(9, kStapStart, kSps), S(9, kStapMiddle, kPps), S(9, kStapMiddle, kSei), S(9, kStapEnd, kIdr)},
         {kInc, kInc, kInc, kInc, kDup, kDup, kDup, kDup},
         Join({StartCode(), kSps, StartCode(), kPps, StartCode(), kSei, StartCode(), kIdr}),
         false},
        {"a STAP-A unit with the number of a single unit",
         {S(4, kSingle, kA), S(4, kStapStart, kSps), S(4, kStapEnd, kPps)},
         {kInc, kDup, kDup},
         Join({StartCode(), kA}),
         false},
        {"media after an empty packet of its number, then again",
         {S(5, kNoPayload, {}), S(5, kSingle, kA), S(5, kSingle, kA)},
         {kInc, kInc, kDup},
         Join({StartCode(), kA}),
         false},
        {"an empty packet behind media of its number",
         {S(5, kSingle, kA), S(5, kNoPayload, {})},
         {kInc, kDup},
         Join({StartCode(), kA}),
         false},
    };
    for (const AssemblyCase& c : cases) Run(c);
}

// Whatever shares its number with a packet that occupies no bytes goes in behind it.
TEST_F(FrameAssembly, PacketsBehindOneWithoutBytesOfTheirNumberGoIn) {
    using namespace vcmtest;
    const VCMFrameBufferEnum kInc = kIncomplete;
    // Both empty packets of 5 are kept as two records with no bytes. The media of 5 then goes in
    // by number between 4 and 6, so with first on 4 and marker on 6 the frame completes with five
    // records.
    const std::vector<AssemblyCase> cases = {
        {"an empty packet twice", {S(5, kNoPayload, {}), S(5, kNoPayload, {})}, {kInc, kInc}, Bytes(), false},
        {"media behind two empty packets of its number",
         {S(5, kNoPayload, {}), S(5, kNoPayload, {}), S(5, kSingle, kA), S(4, kSingle, kB, true),
          S(6, kSingle, kC, false, true)},
         {kInc, kInc, kInc, kInc, kCompleteSession},
         Join({StartCode(), kB, StartCode(), kA, StartCode(), kC}),
         true},
    };
    for (const AssemblyCase& c : cases) Run(c);

    // A packet whose bytes were removed holds its number for nothing either.
    frame_.Reset();
    vcmtest::Take(frame_);
    InsertAll({S(1, kSingle, kA), S(3, kFuMiddle, kFuMid)});
    frame_.MakeSessionDecodable();
    ASSERT_EQ(1, frame_.NotDecodablePackets());
    EXPECT_EQ(kIncomplete, Insert(S(3, kFuMiddle, kFuMid)));
    EXPECT_EQ(Join({StartCode(), kA, kFuMid}), vcmtest::Content(frame_));
    EXPECT_EQ(3, frame_.GetSeqNumCount());
    vcmtest::ExpectContiguous(frame_);
}

// TraceCapture collects trace output until Finish. Each line reporting this duplicate by its
// number must begin with "STREAM", and at least one such line must exist.
TEST_F(FrameAssembly, DuplicateIsTracedAtStreamLevel) {
    tracetest::TraceCapture capture;
    Insert(S(321, vcmtest::kSingle, kA));
    EXPECT_EQ(kDuplicatePacket, Insert(S(321, vcmtest::kSingle, kA)));
    bool found = false;
    for (const std::string& line : capture.Finish()) {
        if (line.find("FB insert packet fail: duplicate packet. SN 321") == std::string::npos) continue;
        found = true;
        EXPECT_EQ(0u, line.find("STREAM")) << line;
    }
    EXPECT_TRUE(found);
}

// A key frame of thousands of packets (a few swapped on the way) is one frame up to
// exactly the frame size limit; a packet past it is refused and changes nothing.
TEST_F(FrameAssembly, ThousandsOfPacketsUpToTheSizeLimit) {
    // Worked numbers: 3000 packets of 1196 bytes plus a 4-byte start code take 3,600,000 bytes.
    // The last payload is the limit minus that minus its own start code, so the frame ends exactly
    // on kMaxJBFrameSizeBytes.
    const int kPackets = 3001;
    const size_t kPayload = 1196;  // 1200 bytes with the start code
    std::vector<Bytes> payloads;
    // Each pattern is seeded with i*7, wrapped to a byte, so neighbouring packets differ and a
    // misplaced one shows in the content check.
    for (int i = 0; i + 1 < kPackets; ++i) payloads.push_back(vcmtest::Pattern(kPayload, static_cast<uint8_t>(i * 7)));
    // The last one fills the frame to the limit.
    payloads.push_back(vcmtest::Pattern(kMaxJBFrameSizeBytes - (kPackets - 1) * (kPayload + 4) - 4, 3));
    std::vector<int> order;
    for (int i = 0; i < kPackets; ++i) order.push_back(i);
    // Indices 1 and 2, 98 and 99, and so on every 97 are swapped, so a few packets arrive one
    // place late. The bound keeps index 3000 out of any swap, so only the final insertion may
    // answer kCompleteSession.
    for (int i = 1; i + 2 < kPackets; i += 97) std::swap(order[i], order[i + 1]);
    Bytes expect;
    for (const Bytes& payload : payloads) {
        const Bytes unit = Join({StartCode(), payload});
        expect.insert(expect.end(), unit.begin(), unit.end());
    }
    for (size_t k = 0; k < order.size(); ++k) {
        const int i = order[k];
        // Numbers start at 65000, so the frame crosses the 16-bit wrap at index 536. Only index 0
        // is flagged first, and only the last index carries the marker.
        Spec spec = S(static_cast<uint16_t>(65000 + i), vcmtest::kSingle, payloads[i], i == 0, i == kPackets - 1);
        spec.type = kVideoFrameKey;
        ASSERT_EQ(k + 1 == order.size() ? kCompleteSession : kIncomplete, Insert(spec)) << i;
    }
    EXPECT_TRUE(frame_.IsSessionComplete());
    EXPECT_EQ(kPackets, frame_.GetSeqNumCount());
    EXPECT_EQ(static_cast<uint32_t>(kMaxJBFrameSizeBytes), frame_.Length());
    EXPECT_EQ(static_cast<uint32_t>(kMaxJBFrameSizeBytes), frame_.Size());
    EXPECT_EQ(expect, vcmtest::Content(frame_));
    vcmtest::ExpectContiguous(frame_);

    // The frame is full, so a one-byte packet at the next free number is refused as kSizeError.
    // The same number is refused again as a fragment rather than as a duplicate, since the first
    // attempt was not stored. Each refusal leaves one trace line, and count and bytes stay as they
    // were.
    tracetest::TraceCapture capture;
    const Bytes one = {0x41};
    EXPECT_EQ(kSizeError, Insert(S(static_cast<uint16_t>(65000 + kPackets), vcmtest::kSingle, one)));
    EXPECT_EQ(kSizeError, Insert(S(static_cast<uint16_t>(65000 + kPackets), vcmtest::kFuMiddle, one)));
    EXPECT_EQ(2, capture.CountEndingWith("FB insert packet fail: frame is too large"));
    EXPECT_EQ(kPackets, frame_.GetSeqNumCount());
    EXPECT_EQ(expect, vcmtest::Content(frame_));
}

// Packets that hold no bytes are bound by the same limit: their records may take no more
// memory than the frame's bytes may.
TEST_F(FrameAssembly, PacketsWithoutBytesCannotGrowAFrameWithoutBound) {
    // One media packet plus limit−1 empty packets of number 8 fill every record. Empty packets of
    // one number are not duplicates, which lets a single number fill the list. The next empty
    // packet and the next media packet are then both refused as kSizeError.
    const size_t limit = VCMSessionInfo::kMaxPackets;
    ASSERT_GE(limit, 4u * 3000u);  // far above what a frame at the size limit is sent in
    Insert(S(7, vcmtest::kSingle, kA, true));
    for (size_t i = 1; i < limit; ++i) ASSERT_EQ(kIncomplete, Insert(S(8, vcmtest::kNoPayload, {}))) << i;
    // The length is taken here so that the refused packets can be shown to add no bytes.
    const uint32_t length = frame_.Length();
    EXPECT_EQ(kSizeError, Insert(S(8, vcmtest::kNoPayload, {})));
    EXPECT_EQ(kSizeError, Insert(S(9, vcmtest::kSingle, kB)));
    EXPECT_EQ(static_cast<int>(limit), frame_.GetSeqNumCount());
    EXPECT_EQ(length, frame_.Length());
    EXPECT_EQ(Join({StartCode(), kA}), vcmtest::Content(frame_));
}

// The first flag of UpdateSessionStatus supplies the first packet and the second the last. The
// in/out answer becomes kCompleteSession only once both ends are held along with numbers 1 and 2;
// with only the marker known it stays kIncomplete.
TEST_F(FrameAssembly, SessionStatusFromOutsideCompletesTheFrame) {
    Insert(S(1, vcmtest::kSingle, kA));
    VCMFrameBufferEnum answer = kIncomplete;
    EXPECT_EQ(kIncomplete, Insert(S(2, vcmtest::kSingle, kB, false, true)));
    EXPECT_FALSE(frame_.HaveFirstPacket());
    frame_.UpdateSessionStatus(false, true, answer);
    EXPECT_EQ(kIncomplete, answer);  // still no first packet: left alone
    frame_.UpdateSessionStatus(true, false, answer);
    EXPECT_EQ(kCompleteSession, answer);
    EXPECT_TRUE(frame_.HaveFirstPacket());
    EXPECT_TRUE(frame_.IsSessionComplete());

    frame_.Reset();
    vcmtest::Take(frame_);
    Insert(S(1, vcmtest::kSingle, kA, true));
    Insert(S(2, vcmtest::kSingle, kB));
    EXPECT_FALSE(frame_.HaveLastPacket());
    answer = kIncomplete;
    frame_.UpdateSessionStatus(false, true, answer);
    EXPECT_EQ(kCompleteSession, answer);
    EXPECT_TRUE(frame_.HaveLastPacket());
}

// Both ends read −1 on an empty frame. With 65534, 0 and 2 held, the low end is 65534 and the high
// end 2, because order follows the wrap. Empty packets count too.
TEST_F(FrameAssembly, SequenceNumberQueries) {
    EXPECT_EQ(-1, frame_.GetLowSeqNum());
    EXPECT_EQ(-1, frame_.GetHighSeqNum());
    Insert(S(65534, vcmtest::kSingle, kA));
    Insert(S(2, vcmtest::kSingle, kB));
    Insert(S(0, vcmtest::kNoPayload, {}));
    EXPECT_EQ(65534, frame_.GetLowSeqNum());
    EXPECT_EQ(2, frame_.GetHighSeqNum());
    // GetSeqNum replaces the set's content: the 77 put in beforehand is gone afterwards.
    std::set<uint16_t> numbers = {77};
    frame_.GetSeqNum(numbers);
    EXPECT_EQ((std::set<uint16_t>{0, 2, 65534}), numbers);
    EXPECT_EQ(3, frame_.GetSeqNumCount());
}

struct DecodableCase {
    const char* name;
    std::vector<Spec> packets;
    int removedPackets;
    Bytes expect;
};

// Packets that continue or end a NAL unit whose start is not held are removed. This covers
// fragments at the head of the list, and fragments right after a gap up to the next unit start or
// the list's end. Worked: in "fragments behind a gap", 4 and 5 go after the missing 3, while the
// FU-A start at 2 stays without its end. Whole units and STAP-A units behind a gap stay.
TEST_F(FrameAssembly, MakeDecodableRemovesUnitsWithoutTheirStart) {
    using namespace vcmtest;
    const std::vector<DecodableCase> cases = {
        {"first packet ends a NAL unit",
         {S(1, kFuEnd, kFuLast), S(2, kSingle, kA), S(3, kSingle, kB)},
         1,
         Join({StartCode(), kA, StartCode(), kB})},
        {"first packets continue a NAL unit",
         {S(1, kFuMiddle, kFuMid), S(2, kFuEnd, kFuLast), S(3, kSingle, kA)},
         2,
         Join({StartCode(), kA})},
        {"fragments behind a gap",
         {S(1, kSingle, kA), S(2, kFuStart, kFuFirst), S(4, kFuMiddle, kFuMid), S(5, kFuEnd, kFuLast),
          S(6, kSingle, kB)},
         2,
         Join({StartCode(), kA, StartCode(), kFuFirst, StartCode(), kB})},
        {"fragments behind a gap up to the end of the list",
         {S(1, kSingle, kA), S(3, kFuMiddle, kFuMid), S(4, kFuMiddle, kFuMid)},
         2,
         Join({StartCode(), kA})},
        {"removal stops before the next start",
         {S(1, kSingle, kA), S(3, kFuMiddle, kFuMid), S(4, kFuStart, kFuFirst), S(5, kFuEnd, kFuLast)},
         1,
         Join({StartCode(), kA, StartCode(), kFuFirst, kFuLast})},
        {"whole units behind a gap stay",
         {S(1, kSingle, kA), S(3, kSingle, kB), S(5, kStapStart, kSps), S(5, kStapEnd, kPps)},
         0,
         Join({StartCode(), kA, StartCode(), kB, StartCode(), kSps, StartCode(), kPps})},
        {"a complete frame stays",
         {S(1, kFuStart, kFuFirst, true), S(2, kFuEnd, kFuLast, false, true)},
         0,
         Join({StartCode(), kFuFirst, kFuLast})},
    };
    for (const DecodableCase& c : cases) {
        SCOPED_TRACE(c.name);
        frame_.Reset();
        vcmtest::Take(frame_);
        InsertAll(c.packets);
        frame_.MakeSessionDecodable();
        EXPECT_EQ(c.removedPackets, frame_.NotDecodablePackets());
        EXPECT_EQ(c.expect, vcmtest::Content(frame_));
        vcmtest::ExpectContiguous(frame_);
    }
}

// With no packets nothing is removed and the length stays 0.
TEST_F(FrameAssembly, MakeDecodableOnAnEmptyListRemovesNothing) {
    frame_.MakeSessionDecodable();
    EXPECT_EQ(0u, frame_.Length());
    EXPECT_EQ(0, frame_.NotDecodablePackets());
}

struct FirstGuessCase {
    const char* name;
    RTPVideoCodecTypes codec;
    FrameType type;
    std::vector<vcmtest::Unit> units;
    bool firstFlag;
    bool expect;
};

TEST_F(FrameAssembly, MightHaveFirstPacketByCodec) {
    using namespace vcmtest;
    const std::vector<FirstGuessCase> cases = {
        {"h264 flagged", kRTPVideoH264, kVideoFrameDelta, {kFuMiddle}, true, true},
        {"h264 delta frame", kRTPVideoH264, kVideoFrameDelta, {kSingle, kSingle, kSingle}, false, false},
        {"h264 key: unit, unit, fragment start", kRTPVideoH264, kVideoFrameKey, {kSingle, kSingle, kFuStart}, false,
         true},
        {"h264 key: STAP-A units, then unit", kRTPVideoH264, kVideoFrameKey, {kStapStart, kStapEnd, kSingle},
         false, true},
        {"h264 key: two packets only", kRTPVideoH264, kVideoFrameKey, {kSingle, kSingle}, false, false},
        {"h264 key: starts inside a unit", kRTPVideoH264, kVideoFrameKey, {kFuMiddle, kSingle, kSingle}, false,
         false},
        {"h264 key: third inside a unit", kRTPVideoH264, kVideoFrameKey, {kSingle, kSingle, kFuMiddle}, false,
         false},
        {"h265 key: three units, fragment start", kRTPVideoH265, kVideoFrameKey,
         {kSingle, kSingle, kSingle, kFuStart}, false, true},
        {"h265 key: three packets only", kRTPVideoH265, kVideoFrameKey, {kSingle, kSingle, kSingle}, false, false},
        {"h265 key: third is a fragment", kRTPVideoH265, kVideoFrameKey, {kSingle, kSingle, kFuStart, kSingle},
         false, false},
        {"h265 flagged", kRTPVideoH265, kVideoFrameDelta, {kFuEnd}, true, true},
        {"vp8", kRTPVideoVP8, kVideoFrameKey, {kSingle, kSingle, kSingle}, true, false},
    };
    const Bytes payload = {0x41, 0x00};
    for (const FirstGuessCase& c : cases) {
        SCOPED_TRACE(c.name);
        frame_.Reset();
        vcmtest::Take(frame_);
        EXPECT_FALSE(frame_.MightHaveFirstPacket());
        uint16_t seq = 100;
        for (Unit unit : c.units) {
            // Only the record at number 100 carries the first flag, and only in rows marked
            // flagged.
            Spec spec = S(seq, unit, payload, c.firstFlag && seq == 100);
            spec.codec = c.codec;
            spec.type = c.type;
            Insert(spec);
            // STAP-A units share their packet's number.
            if (unit != kStapStart) ++seq;
        }
        EXPECT_EQ(c.expect, frame_.MightHaveFirstPacket());
    }
}

// One packet gives false. Otherwise min and max measure arrival gaps from the earliest packet,
// wherever it sits. For example, 1000, 1015, 1100, 1040 give 15 and 100, and 1050, 1000 gives 50
// for both. Arrivals 1000, 1005, 1010 report 10 for both.
TEST_F(FrameAssembly, RetransmissionSpreadOfAFrame) {
    const struct {
        std::vector<int64_t> arrivals;
        bool answer;
        uint16_t min, max;
    } cases[] = {
        {{1000}, false, 0, 0},
        {{1000, 1005, 1010}, true, 10, 10},      // all within 10 ms
        {{1000, 1015, 1100, 1040}, true, 15, 100},
        {{1050, 1000}, true, 50, 50},            // the earliest need not be first
    };
    for (const auto& c : cases) {
        frame_.Reset();
        vcmtest::Take(frame_);
        uint16_t seq = 1;
        for (int64_t arrival : c.arrivals) {
            Spec spec = S(seq++, vcmtest::kSingle, kA);
            spec.receiveMs = arrival;
            Insert(spec);
        }
        uint16_t min = 0, max = 0;
        EXPECT_EQ(c.answer, frame_.CalcRtxRtt(min, max));
        // The outputs are checked only when CalcRtxRtt answers true.
        if (!c.answer) continue;
        EXPECT_EQ(c.min, min);
        EXPECT_EQ(c.max, max);
    }
}

// A checksum carried only by the first packet of the list, flagged or not, is valid and saved; no
// checksum at all is also valid. One in a later packet makes the frame invalid. With none in the
// first packet nothing is saved, and with one there too, Csum returns the later value.
TEST_F(FrameAssembly, FrameChecksumBelongsToTheFirstPacket) {
    struct CsumSpec {
        bool first;
        bool has;
        uint16_t csum;
    };
    const struct {
        const char* name;
        std::vector<CsumSpec> packets;
        bool valid, has;
        uint16_t csum;
    } cases[] = {
        {"in the first packet", {{true, true, 0x1111}, {false, false, 0}}, true, true, 0x1111},
        {"first packet without it", {{true, false, 0}, {false, true, 0x2222}}, false, false, 0},
        {"unflagged first packet of the list", {{false, true, 0x3333}, {false, false, 0}}, true, true, 0x3333},
        {"in a later packet", {{true, true, 0x1111}, {false, true, 0x4444}}, false, true, 0x4444},
        {"nowhere", {{false, false, 0}, {false, false, 0}}, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frame_.Reset();
        vcmtest::Take(frame_);
        uint16_t seq = 1;
        for (const CsumSpec& p : c.packets) {
            Spec spec = S(seq++, vcmtest::kSingle, kA, p.first);
            spec.hasCsum = p.has;
            spec.csum = p.csum;
            Insert(spec);
        }
        frame_.VerifyAndSaveCsum();
        EXPECT_EQ(c.valid, frame_.CsumValid());
        EXPECT_EQ(c.has, frame_.HasCsum());
        EXPECT_EQ(c.csum, frame_.Csum());
    }
}

// An empty packet leaves the type kFrameEmpty even though it is flagged first. The first media
// packet sets delta, and a later key packet raises it to key.
TEST_F(FrameAssembly, FrameTypeFromTheFlaggedOrFirstMediaPacket) {
    Spec empty = S(1, vcmtest::kNoPayload, {}, true);
    Insert(empty);
    EXPECT_EQ(kFrameEmpty, frame_.FrameType());
    Spec delta = S(2, vcmtest::kSingle, kA);
    Insert(delta);
    EXPECT_EQ(kVideoFrameDelta, frame_.FrameType());
    Spec key = S(3, vcmtest::kSingle, kB);
    key.type = kVideoFrameKey;
    Insert(key);
    EXPECT_EQ(kVideoFrameKey, frame_.FrameType());
    Insert(S(4, vcmtest::kSingle, kC));  // once key, stays key
    EXPECT_EQ(kVideoFrameKey, frame_.FrameType());
}

// Seeded random scripts of insertions (all unit kinds, duplicates, reordering, stated
// start codes, other timestamps), decodability passes and completions.
TEST(FrameAssemblyScripts, StoredBytesStayExact) {
    // A fixed seed replays the same 200 scripts on every run, so a failing run number can be
    // reproduced.
    std::unique_ptr<RandomSource> random(RandomSource::CreateSeeded(20240305));
    // Each run refills all 1600 script bytes at random before RunAssemblyScript interprets them.
    std::vector<uint8_t> script(4 * 400);
    for (int run = 0; run < 200; ++run) {
        for (uint8_t& byte : script) byte = static_cast<uint8_t>(random->Rand32());
        // An empty string means nothing broke. Otherwise the returned text is printed with the run
        // number.
        const std::string broken = vcmtest::RunAssemblyScript(script.data(), script.size());
        ASSERT_EQ("", broken) << "run " << run;
    }
}

}  // namespace
}  // namespace webrtc
