// The terminal side of the adapter against the test MCU over real TCP: terminal requests,
// short messages, recording, the terminal status and joined terminals, adding terminals,
// TV-wall polling and volume, the HD TV-wall list and the usable recorder.  The rows of
// tests/support/adapter_rows.h, on the scene of tests/support/adapter_conf_fixture.h with
// the terminal additions of tests/support/adapter_mt_fixture.h.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/adapter_mt_fixture.h"
#include "tests/support/adapter_rows.h"
#include "tests/support/test_support.h"

namespace {

using namespace testsupport::adpmt;
using namespace testsupport::adprows;
using testsupport::McuPost;

// Returns a fixed filler byte for an index past the end, so a body that is too short fails the
// comparison instead of reading outside the vector.
uint8_t At(const Bytes& b, size_t i) { return i < b.size() ? b[i] : 0xEE; }
// Reads two bytes big-endian, byte i high and byte i+1 low: {0x04, 0x00} gives 1024. A missing
// byte reads as the filler, so a short body cannot match a small expected value.
uint16_t Be16(const Bytes& b, size_t i) { return static_cast<uint16_t>(At(b, i) << 8 | At(b, i + 1)); }
// Joins two big-endian halves, so bytes 00 00 03 E7 give 999; the poll checks below use it for
// 32-bit fields.
uint32_t Be32(const Bytes& b, size_t i) { return static_cast<uint32_t>(Be16(b, i)) << 16 | Be16(b, i + 2); }

// Message ids the rows expect.
constexpr u16 kDelMt = 22152, kCallMt = 22366, kDropMt = 22382, kCallMode = 22372, kAudMute = 22452,
              kVolume = 22491, kBitrate = 22424, kRunMsg = 22182, kStartRec = 22502, kPauseRec = 22507,
              kAddMt = 22142, kHduPoll = 22951, kTwPoll = 22222, kHduPause = 22953, kHduResume = 22954,
              kHduStop = 22952, kTwStop = 22223, kHduParam = 22955, kHduVolume = 22962, kChairman = 22096,
              kVidSrc = 22432, kSeeMt = 22392, kAddMix = 22266;

// Fixture for every test in this file: the conference scene of the base rows fixture plus the
// terminals, recorders and TV walls that BuildTerminalScene adds.
class AdapterMt : public AdapterRows {
protected:
    // The base SetUp must run first, because BuildTerminalScene edits the session S() that it
    // prepares.
    void SetUp() override {
        AdapterRows::SetUp();
        BuildTerminalScene(S());
    }

    // All posts of one event the MCU holds after a call (the call's are sent before it returns).
    static std::vector<Bytes> PostsOf(u16 event, size_t expect) {
        // Waits until the MCU has counted at least `expect` posts of the event, then gathers the
        // bodies of all matching posts in the order the MCU holds them. The wait's result is not
        // checked here, so callers assert the size of what comes back.
        std::vector<Bytes> out;
        testsupport::WaitUntil([&] { return M().CountPosts(event) >= expect; });
        for (const McuPost& p : M().Posts()) {
            // Posts without a header carry no event id and are skipped.
            if (p.HasHeader() && p.HeaderEvent() == event) out.push_back(p.Body());
        }
        return out;
    }
};

// Terminals named by E164 alias. The rows use g_b255, g_b1 and g_b0 as the terminals at boards
// 255, 1 and 0, g_offline as a terminal the scene holds offline, and the lower-MCU ones to check
// the local-only rules.
DCTMtInfo g_b255 = MtInfo("65");
DCTMtInfo g_b1 = MtInfo("66");
DCTMtInfo g_b0 = MtInfo("67");
// g_online and g_upper share the alias "650" and differ only in subtype, so each row's result
// turns on the subtype alone.
DCTMtInfo g_online = MtInfo("650");
DCTMtInfo g_offline = MtInfo("6004");
DCTMtInfo g_lowerMt = MtInfo("7001", TYPE_MT, kLowerMcu);
DCTMtInfo g_lowerMcu = MtInfo("6192", MT_SUBTYPE_SMCU);
DCTMtInfo g_upper = MtInfo("650", MT_SUBTYPE_MMCU);

// The TMt the scene gives "650": the see, recording and TV-wall poll bodies all carry it where
// g_online is the terminal.
const TMt kMt50 = Mt(LOCAL_MCUIDX, 50, TYPE_MT, 0, 1);
// The audio description in a recorder's start: two TMt, 11 parameter bytes, the 128-byte
// file name, 6 parameter bytes and the dual-stream capability.
constexpr size_t kRecAudio = 6 + 6 + 11 + 128 + 6 + 5;

// Returns a body check that compares a single byte and names its offset on failure; i and v are
// captured by value because the row outlives this call.
auto ByteAt(size_t i, uint8_t v) {
    return [=](const Bytes& b) { EXPECT_EQ(At(b, i), v) << "byte " << i; };
}

// ------------------------------------------------------------ terminal requests ----

TEST_F(AdapterMt, TerminalRequestRows) {
    // An out-of-range session index: it gives 162 where the index is checked, while the call-mode
    // row shows that its "not local" 300 comes before that check.
    const int bad = 64;
    // Each row gives a name, the call, the result it must return and, for calls that post, the
    // message id and an optional check of the posted body.
    Run({
        {"delete any terminal", [] { return DelMtReqbyMCS(kConfA, &g_offline, I()); }, 0, kDelMt,
         [](const Bytes& b) { EXPECT_EQ(Slice(b, 0, 6), TmtBytes(Mt(LOCAL_MCUIDX, 4, TYPE_MT, 0, 1))); }},
        {"call an online terminal: 172", [] { return CallMtReqbyMCS(kConfA, &g_online, I()); }, 172},
        {"call an offline one", [] { return CallMtReqbyMCS(kConfA, &g_offline, I()); }, 0, kCallMt},
        {"drop an offline one: 174 from the look-up", [] { return DropMtReqbyMCS(kConfA, &g_offline, I()); }, 174},
        {"drop an online one", [] { return DropMtReqbyMCS(kConfA, &g_online, I()); }, 0, kDropMt},
        {"call mode 1 is 2", [] { return SetMtCallModeReqbyMCS(kConfA, &g_online, 1, I()); }, 0, kCallMode, ByteAt(6, 2)},
        {"call mode 0 is 0", [] { return SetMtCallModeReqbyMCS(kConfA, &g_online, 0, I()); }, 0, kCallMode, ByteAt(6, 0)},
        {"call mode 2: 301", [] { return SetMtCallModeReqbyMCS(kConfA, &g_online, 2, I()); }, 301},
        {"call mode, not local: 300 before the index",
         [&] { return SetMtCallModeReqbyMCS(kConfA, &g_lowerMt, 1, bad); }, 300},
        {"quiet on a lower MCU passes", [] { return MtQuietReqbyMCS(kConfA, &g_lowerMcu, 1, I()); }, 0, kAudMute},
        {"quiet on an upper MCU: 138", [] { return MtQuietReqbyMCS(kConfA, &g_upper, 1, I()); }, 138},
        {"quiet on a local terminal", [] { return MtQuietReqbyMCS(kConfA, &g_online, 1, I()); }, 0, kAudMute},
        {"quiet on another MCU's terminal: 138", [] { return MtQuietReqbyMCS(kConfA, &g_lowerMt, 1, I()); }, 138},
        {"dumb on a local terminal", [] { return MtDumbReqbyMCS(kConfA, &g_online, 1, I()); }, 0, kAudMute},
        {"volume 20 at board 255 is 160", [] { return SetMtVolumeCmdbyMCS(kConfA, &g_b255, 1, 20, I()); }, 0, kVolume,
         ByteAt(7, 160)},
        {"volume 40 at board 255 is 64", [] { return SetMtVolumeCmdbyMCS(kConfA, &g_b255, 1, 40, I()); }, 0, kVolume,
         ByteAt(7, 64)},
        {"volume 20 at board 1 stays", [] { return SetMtVolumeCmdbyMCS(kConfA, &g_b1, 1, 20, I()); }, 0, kVolume,
         ByteAt(7, 20)},
        {"volume 20 at board 0 is 160", [] { return SetMtVolumeCmdbyMCS(kConfA, &g_b0, 1, 20, I()); }, 0, kVolume,
         ByteAt(7, 160)},
        {"volume, not local: 140", [] { return SetMtVolumeCmdbyMCS(kConfA, &g_lowerMt, 1, 20, I()); }, 140},
        {"bit rate of any terminal", [] { return GetMtBitrate(kConfA, &g_offline, I()); }, 0, kBitrate},
        {"video source, offline: 174", [] { return SetMtVedioSrcbyMCS(kConfA, &g_offline, 1, I()); }, 174},
        {"video source of an MCU: 325", [] { return SetMtVedioSrcbyMCS(kConfA, &g_lowerMcu, 1, I()); }, 325},
        {"video source", [] { return SetMtVedioSrcbyMCS(kConfA, &g_online, 2, I()); }, 0, kVidSrc, ByteAt(6, 2)},
        {"chairman of another MCU: 202", [] { return SetChairMan(kConfA, &g_lowerMt, I()); }, 202},
        {"chairman", [] { return SetChairMan(kConfA, &g_online, I()); }, 0, kChairman},
        {"mix an MCU: 325", [] { return AddMixMemberCmdbyMCS(kConfA, &g_lowerMcu, I()); }, 325},
        {"mix a terminal", [] { return AddMixMemberCmdbyMCS(kConfA, &g_online, I()); }, 0, kAddMix},
        {"see: destination of another MCU: 317",
         [] { return CMcsManager::m_PeriModule.load()->StartMtSee(kConfA, &g_online, 0, &g_lowerMt, 0, 1, I()); }, 317},
        {"see", [] { return CMcsManager::m_PeriModule.load()->StartMtSee(kConfA, &g_b1, 0, &g_online, 0, 1, I()); }, 0, kSeeMt,
         [](const Bytes& b) {
             EXPECT_EQ(Slice(b, 0, 6), TmtBytes(kMt50));  // the destination first
             // Then the source, g_b1, which the scene holds as local terminal 6; the call takes
             // the source before the destination, while the body puts the destination first.
             EXPECT_EQ(Slice(b, 6, 6), TmtBytes(Mt(LOCAL_MCUIDX, 6, TYPE_MT, 0, 1)));
         }},
        {"null terminal: 101", [] { return DelMtReqbyMCS(kConfA, nullptr, I()); }, 101},
        {"bad index: 162", [&] { return DelMtReqbyMCS(kConfA, &g_online, bad); }, 162},
        {"no conference: 106", [] { return CallMtReqbyMCS("77777777", &g_offline, I()); }, 106},
    });
}

TEST_F(AdapterMt, TypeIsAnsweredFromTheStatus) {
    // Clears earlier posts so that ExpectNothingPosted sees only this call.
    M().ClearPosts();
    u8 type = 0;
    // The type comes from the stored status: 255 for g_b255, the same value GetMtStatus reports as
    // mtType, and no message goes to the MCU.
    EXPECT_EQ(GetMtTypebyMCS(kConfA, &g_b255, type, I()), 0);
    EXPECT_EQ(type, 255);
    ExpectNothingPosted();
    // An offline terminal has no status to answer from, so the call gives 174.
    EXPECT_EQ(GetMtTypebyMCS(kConfA, &g_offline, type, I()), 174);
}

TEST_F(AdapterMt, SessionResultsPassThrough) {
    M().ClearPosts();
    // A nonzero timer state makes the call return 12010 instead of posting; it is set back at once
    // so that the next call runs on a clear timer.
    S().SetTimerState(999);  // a request waits for its reply
    EXPECT_EQ(CallMtReqbyMCS(kConfA, &g_offline, I()), 12010u);
    S().SetTimerState(0);
    // An idle session state must also make the request fail with a nonzero result, and it is set
    // back to normal right after the call.
    S().SetState(PELMO_STATE_IDLE);
    const u32 w = CallMtReqbyMCS(kConfA, &g_offline, I());
    S().SetState(PELMO_STATE_NORMAL);
    EXPECT_NE(w, 0u);
    ExpectNothingPosted();
}

// ------------------------------------------------------------ short messages ----

TEST_F(AdapterMt, ShortMessageRows) {
    const std::string longText(1024, 'x');
    const std::string maxText(1023, 'y');
    // The length is 65541, whose low 16 bits are 5, so the row shows the limit is tested on the
    // full length and not on a 16-bit cut of it.
    const std::string wrapText(65536 + 5, 'z');  // 5 when cut to 16 bits
    DCTMtInfo two[2] = {g_online, g_b1};
    DCTMtInfo withOffline[2] = {g_online, g_offline};
    // An empty alias in the middle of the list; the row expects 176, just as with an offline
    // entry.
    DCTMtInfo withEmpty[3] = {g_online, MtInfo(""), g_b1};
    // The repeat count must lie strictly between 0 and 255 (both ends give 177), and the text may
    // have at most 1023 characters (1024 gives 178).
    Run({
        {"times 255: 177", [&] { return SendMsgCmdbyMCS(kConfA, two, 2, "hi", 1, 2, 255, I()); }, 177},
        {"times 0: 177", [&] { return SendMsgCmdbyMCS(kConfA, two, 2, "hi", 1, 2, 0, I()); }, 177},
        {"1024 characters: 178", [&] { return SendMsgCmdbyMCS(kConfA, two, 2, longText.c_str(), 1, 2, 3, I()); }, 178},
        {"65541 characters: 178", [&] { return SendMsgCmdbyMCS(kConfA, two, 2, wrapText.c_str(), 1, 2, 3, I()); },
         178},
        {"one offline: 176", [&] { return SendMsgCmdbyMCS(kConfA, withOffline, 2, "hi", 1, 2, 3, I()); }, 176},
        {"no terminals: 179", [&] { return SendMsgCmdbyMCS(kConfA, two, 0, "hi", 1, 2, 3, I()); }, 179},
        {"an empty entry is not counted: 176", [&] { return SendMsgCmdbyMCS(kConfA, withEmpty, 3, "hi", 1, 2, 3, I()); },
         176},
        {"count without a list: 101", [&] { return SendMsgCmdbyMCS(kConfA, nullptr, 2, "hi", 1, 2, 3, I()); }, 101},
        {"empty text: total length 11", [&] { return SendMsgCmdbyMCS(kConfA, two, 2, "", 7, 4, 3, I()); }, 0, kRunMsg,
         [](const Bytes& b) {
             // The body opens with the 16-bit terminal count, followed by one 6-byte TMt per
             // terminal.
             EXPECT_EQ(Be16(b, 0), 2);
             // m skips the count and the two TMt: 2 + 2 × 6 = 14, where the message header begins.
             const size_t m = 2 + 12;
             EXPECT_EQ(At(b, m + 0), 0);  // type 7 is not a type
             // The repeat count given as the last number in the call (3), then the number 4 given
             // before it.
             EXPECT_EQ(At(b, m + 1), 3);
             EXPECT_EQ(At(b, m + 2), 4);
             // The text length at m+7 and the total length at m+9; the 11-byte header is counted
             // in the total.
             EXPECT_EQ(Be16(b, m + 7), 0);
             EXPECT_EQ(Be16(b, m + 9), 11);
             // With empty text the body ends at the header: 14 + 11 = 25 bytes.
             EXPECT_EQ(b.size(), m + 11);
         }},
        {"1023 characters", [&] { return SendMsgCmdbyMCS(kConfA, two, 2, maxText.c_str(), 2, 4, 254, I()); }, 0, kRunMsg,
         [](const Bytes& b) {
             const size_t m = 2 + 12;
             // Type 2 passes unchanged, unlike type 7 in the row above.
             EXPECT_EQ(At(b, m), 2);
             EXPECT_EQ(Be16(b, m + 7), 1023);
             // Total length is 11 + 1023 = 1034.
             EXPECT_EQ(Be16(b, m + 9), 1034);
             // The last text byte sits at m + 11 + 1022, right after the header and 1022 earlier
             // characters.
             EXPECT_EQ(At(b, m + 11 + 1022), 'y');
         }},
        {"stop: count without a list: 101", [] { return StopMsgCmdbyMCS(kConfA, nullptr, 1, I()); }, 101},
        {"stop: no terminals: 179", [&] { return StopMsgCmdbyMCS(kConfA, two, 0, I()); }, 179},
    });
}

TEST_F(AdapterMt, StopWithNoneOnlineSendsThreeEmptyStops) {
    // None of the three is online: an offline local terminal, an alias the conference does not
    // know and a terminal of the lower MCU.
    DCTMtInfo offline[3] = {g_offline, MtInfo("alpha"), MtInfo("7002", TYPE_MT, kLowerMcu)};
    M().ClearPosts();
    // Even with no terminal to stop, the call succeeds and posts three stop messages.
    EXPECT_EQ(StopMsgCmdbyMCS(kConfA, offline, 3, I()), 0);
    const std::vector<Bytes> posts = PostsOf(kRunMsg, 3);
    ASSERT_EQ(posts.size(), 3u);
    // The type byte of each of the three posts, in the order they arrive.
    const uint8_t types[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        // With a terminal count of 0 no TMt follow, so the header starts at offset 2 and the total
        // length is read at 2 + 9.
        EXPECT_EQ(Be16(posts[i], 0), 0);  // no terminal
        EXPECT_EQ(At(posts[i], 2), types[i]);
        EXPECT_EQ(At(posts[i], 3), 1);
        EXPECT_EQ(At(posts[i], 4), 5);
        EXPECT_EQ(Be16(posts[i], 2 + 9), 11);
    }
    // All three refused: 133.
    M().ClearPosts();
    // In the idle state all three posts are refused, and the call reports 133 instead of 0.
    S().SetState(PELMO_STATE_IDLE);
    const u32 w = StopMsgCmdbyMCS(kConfA, offline, 3, I());
    S().SetState(PELMO_STATE_NORMAL);
    EXPECT_EQ(w, 133u);
}

// ------------------------------------------------------------------ recording ----

TEST_F(AdapterMt, RecordingRows) {
    // A null terminal is allowed only when the recording is the conference's own (mode 1): the TMt
    // then goes out as six zero bytes, while mode 0 without a terminal gives 101. A recorder named
    // offline or not known at all gives 197.
    Run({
        {"pause the conference's recording: zero TMt",
         [] { return PauseRecReqbyMCS(kConfA, nullptr, 0, 1, I()); }, 0, kPauseRec,
         [](const Bytes& b) { EXPECT_EQ(Slice(b, 0, 6), Bytes(6, 0)); }},
        {"pause a terminal's, no terminal: 101", [] { return PauseRecReqbyMCS(kConfA, nullptr, 0, 0, I()); }, 101},
        {"pause a terminal's", [] { return PauseRecReqbyMCS(kConfA, &g_online, 0, 0, I()); }, 0, kPauseRec,
         [](const Bytes& b) { EXPECT_EQ(Slice(b, 0, 6), TmtBytes(kMt50)); }},
        {"an offline recorder's name: 197",
         [] { return StartRecReqbyMCS(kConfA, &g_online, "recoff", "file", 0, 0, 0, I()); }, 197},
        {"an unknown name: 197", [] { return StartRecReqbyMCS(kConfA, &g_online, "nobody", "file", 0, 0, 0, I()); }, 197},
        {"null file name: 101", [] { return StartRecReqbyMCS(kConfA, &g_online, "rec1", nullptr, 0, 0, 0, I()); }, 101},
        {"a recorder", [] { return StartRecReqbyMCS(kConfA, &g_online, "rec1", "file", 1, 1, 0, I()); }, 0, kStartRec,
         [](const Bytes& b) {
             EXPECT_EQ(Slice(b, 0, 6), TmtBytes(kMt50));
             // The expected recorder TMt is built as equipment 3 with main type 3 and subtype 0,
             // and is compared byte for byte.
             TMt rec = Eqp(3, 1);
             rec.SetMainType(3);
             rec.SetSubType(0);
             EXPECT_EQ(Slice(b, 6, 6), TmtBytes(rec));
             EXPECT_EQ(At(b, 12 + 1), 1);  // publish mode
             EXPECT_EQ(At(b, 12 + 4), 1);  // main video
             EXPECT_EQ(At(b, 12 + 5), 1);  // main audio
             EXPECT_EQ(At(b, 12 + 6), 1);  // dual stream
             // At kRecAudio (162) come the audio type and track count; with the scene's audio
             // choice this is the default pair {255, 1}.
             EXPECT_EQ(Slice(b, kRecAudio, 2), Bytes({255, 1}));
         }},
        {"the conference to a recording server",
         [] { return StartRecReqbyMCS(kConfA, nullptr, "vrs1", "file", 0, 0, 1, I()); }, 0, kStartRec,
         [](const Bytes& b) {
             EXPECT_EQ(Slice(b, 0, 6), Bytes(6, 0));
             // The recording-server case sends a fixed 6-byte TMt in place of a recorder's, after
             // the zero terminal TMt.
             EXPECT_EQ(Slice(b, 6, 6), Bytes({0xF0, 0xF0, 0xFF, 0, 0, 0}));
         }},
    });
}

// Both track counts among the stereo-capable types: the main audio type and the first
// pair's count; one count alone: the default.
TEST_F(AdapterMt, RecordingAudioFollowsTheConferencesChoice) {
    // Sets the conference's main audio type to 103, resets all four type/count pairs to {255, 0}
    // and then writes the given pairs from index 0, so unlisted slots end the list.
    auto audio = [](std::vector<TAudioTypeDesc> pairs) {
        EditConf(S(), kIdA, [&](CConf& c) {
            c.m_tConfInfo.m_tCapSupport.m_byMainAudioType = 103;
            for (int i = 0; i < 4; ++i) c.m_tConfInfoEx.m_atAudioTypeDesc[i] = {255, 0};
            for (size_t i = 0; i < pairs.size(); ++i) c.m_tConfInfoEx.m_atAudioTypeDesc[i] = pairs[i];
        });
    };
    // Checks only the two bytes at kRecAudio, the audio type and track count.
    auto expect = [](const Bytes& want) {
        return [=](const Bytes& b) { EXPECT_EQ(Slice(b, kRecAudio, 2), want); };
    };
    auto start = [] { return StartRecReqbyMCS(kConfA, &g_online, "rec1", "file", 0, 0, 0, I()); };
    // Pairs 103 with 2 tracks and 102 with 1: the main type 103 and the first pair's count 2 are
    // sent.
    audio({{103, 2}, {102, 1}});
    Run({{"two counts", start, 0, kStartRec, expect({103, 2})}});
    // Both 103 and 102 have count 2, so only one count is present and the default {255, 1} is
    // sent; the {5, 1} pair does not change this.
    audio({{103, 2}, {102, 2}, {5, 1}});
    Run({{"one count among them", start, 0, kStartRec, expect({255, 1})}});
    // The first pair's type is 255, so the list is empty and the later pairs are never read.
    audio({{255, 0}, {102, 1}, {103, 2}});
    Run({{"the list ends at 255", start, 0, kStartRec, expect({255, 1})}});
}

// ---------------------------------------------------------------------- status ----

TEST_F(AdapterMt, TerminalStatus) {
    DCTMtStatus s;
    // The 0x5A fill shows up in any field the call leaves unwritten, so the zero checks below
    // prove the call clears those fields.
    memset(&s, 0x5A, sizeof s);
    ASSERT_EQ(GetMtStatus(kConfA, &g_b255, s, I()), 0);
    EXPECT_EQ(s.mtStatus, 1);
    EXPECT_EQ(s.decoderVolume, 20);
    EXPECT_EQ(s.secondVolume, 10);
    EXPECT_EQ(s.isRec, 1);
    EXPECT_EQ(s.mtType, 255);
    EXPECT_STREQ(s.MainVideo.m_achMtAlias, "67");  // the selected terminal
    EXPECT_EQ(+s.MainVideo.m_wMcuIdx, LOCAL_MCUIDX);
    EXPECT_STREQ(s.videoSrcName, "66");  // the source terminal
    EXPECT_EQ(s.isVideoEqp, 0);
    EXPECT_STREQ(s.confE164, kConfA);
    EXPECT_STREQ(s.MtInfo.m_achMtAlias, "65");
    EXPECT_EQ(s.AudioMt.m_achMtAlias[0], 0);
    EXPECT_EQ(s.abyReserved4[0], 0);

    // s is not refilled between calls, so each value below must be written again by this call.
    ASSERT_EQ(GetMtStatus(kConfA, &g_b1, s, I()), 0);
    EXPECT_EQ(s.decoderVolume, 160);
    EXPECT_EQ(s.secondVolume, 80);
    EXPECT_EQ(s.isRec, 0);  // 0x18
    EXPECT_STREQ(s.videoSrcName, "vmp-a");
    EXPECT_EQ(s.isVideoEqp, 1);
    EXPECT_EQ(s.MainVideo.m_achMtAlias[0], 0);  // cleared by the composition
    EXPECT_EQ(+s.MainVideo.m_wMcuIdx, LOCAL_MCUIDX);

    ASSERT_EQ(GetMtStatus(kConfA, &g_b0, s, I()), 0);
    EXPECT_EQ(s.isRec, 0);  // 0x10
    EXPECT_EQ(s.videoSrcName[0], 0);  // an offline composition
    EXPECT_EQ(s.isVideoEqp, 0);

    // "641" is a member of the conference's composition, so isVmp is 1; the next call for g_b255
    // shows the flag is cleared again and not kept from the last call.
    DCTMtInfo member = MtInfo("641");
    ASSERT_EQ(GetMtStatus(kConfA, &member, s, I()), 0);
    EXPECT_EQ(s.isVmp, 1);
    ASSERT_EQ(GetMtStatus(kConfA, &g_b255, s, I()), 0);
    EXPECT_EQ(s.isVmp, 0);

    // The right alias under the wrong MCU index is not found: 175.
    DCTMtInfo wrongMcu = MtInfo("65", TYPE_MT, kLowerMcu);
    EXPECT_EQ(GetMtStatus(kConfA, &wrongMcu, s, I()), 175);
    EXPECT_EQ(GetMtStatus(kConfA, nullptr, s, I()), 101);
}

TEST_F(AdapterMt, JoinedTerminals) {
    // Kept on the heap; the 0x5A fill again marks fields the call does not write.
    auto t = std::make_unique<DCTJoinedMtTable>();
    memset(t.get(), 0x5A, sizeof *t);
    ASSERT_EQ(GetJoinedMtbyMCS(kConfA, *t, I(), nullptr), 0);
    // 70 joined local terminals; entry 63, "675", carries the local MCU index.
    EXPECT_EQ(+t->dwMtNum, 70u);
    EXPECT_STREQ(t->atMtInfo[0].m_achMtAlias, "612");
    EXPECT_STREQ(t->atMtInfo[63].m_achMtAlias, "675");
    EXPECT_EQ(+t->atMtInfo[63].m_wMcuIdx, LOCAL_MCUIDX);

    // Numbers outside 1..192 have no joined bit: not listed.
    EditConf(S(), kIdA, [](CConf& c) {
        // Adds terminals numbered 193 and 0, both outside the joined bitmap's range.
        AddMts(c, LOCAL_MCUIDX, {{193, "6193", 0, "", ""}, {0, "6000", 0, "", ""}}, 1);
    });
    auto conf = std::make_unique<CConf>();
    ASSERT_EQ(CMcsConfHandle::GetConf(kConfA, *conf, I()), 0);
    std::vector<CMt> local;
    conf->GetMtList(LOCAL_MCUIDX, local);
    // Both added terminals are in the conference's list, yet the joined count stays 70.
    ASSERT_GE(local.size(), 193u);  // the odd numbers are in the list
    ASSERT_EQ(GetJoinedMtbyMCS(kConfA, *t, I(), nullptr), 0);
    EXPECT_EQ(+t->dwMtNum, 70u);

    DCTMtInfo asTerminal = MtInfo("6192", TYPE_MT);
    // "6192" asked for as a plain terminal is not taken as an MCU, so the whole table comes back
    // as with no filter.
    ASSERT_EQ(GetJoinedMtbyMCS(kConfA, *t, I(), &asTerminal), 0);  // another subtype is ignored
    EXPECT_EQ(+t->dwMtNum, 70u);

    // Zeroed so that the single entry written next is the only nonzero one.
    memset(t.get(), 0, sizeof *t);
    // Filtered by a lower MCU, the table holds just that MCU's joined terminal, with its own MCU
    // index.
    ASSERT_EQ(GetJoinedMtbyMCS(kConfA, *t, I(), &g_lowerMcu), 0);
    EXPECT_EQ(+t->dwMtNum, 1u);
    EXPECT_STREQ(t->atMtInfo[0].m_achMtAlias, "7001");
    EXPECT_EQ(+t->atMtInfo[0].m_wMcuIdx, kLowerMcu);

    ASSERT_EQ(GetJoinedMtbyMCS(kConfB, *t, I(), nullptr), 0);
    // kConfB has no joined terminal in its own data; a null conference number gives 101.
    EXPECT_EQ(+t->dwMtNum, 0u);  // nothing joined
    EXPECT_EQ(GetJoinedMtbyMCS(nullptr, *t, I(), nullptr), 101);
}

// Which terminal map an entry of the local list is read from goes by the MCU index of the
// entry's own id: a terminal of another MCU that the MCU's list names under the local MCU
// is read from that MCU's map, never from the local one; one of index 600 or more is
// not listed at all, even where the local map has its number joined.
TEST_F(AdapterMt, JoinedTerminalsOfOtherMcusInTheLocalList) {
    // Of the five entries, 600/3 and 601/9 have index 600 or more and are dropped even though the
    // local bits 3 and 9 are set. 4 is joined in the local map and 6 in slot 7, which names 7.
    // Slot 9 has bit 8 set but names no MCU, so 8 is dropped even though local bit 8 is set too.
    EditConf(S(), kIdB, [](CConf& c) {
        struct Entry {
            u16 mcu;
            u8 id;
            const char* e164;
        } entries[] = {{600, 3, "8003"}, {LOCAL_MCUIDX, 4, "8004"}, {7, 6, "8006"}, {9, 8, "8008"}, {601, 9, "8009"}};
        std::vector<TMtExtU> exts;
        for (const Entry& e : entries) {
            TMtExtU x;
            ZeroRecord(x);
            x.m_tMt = Mt(e.mcu, e.id, TYPE_MT, 0, 2);
            exts.push_back(x);
        }
        // Loads the five entries into the conference's terminal tree.
        c.UpdateMtList(c.m_pcMtTree, exts.data(), static_cast<int>(exts.size()));
        for (const Entry& e : entries) {
            CMt& m = c.GetMt(LOCAL_MCUIDX, e.id);  // keyed by its number under the local MCU
            // The stored TMt keeps its own MCU index even though the list holds it under the local
            // MCU.
            ASSERT_EQ(m.m_tMt.GetMcuIdx(), e.mcu);
            // An E164 alias is set so that the table reports each entry by a distinct name.
            m.m_byAliasMask = CMt::ALIAS_E164;
            SetFixedText(m.m_achE164, e.e164);
        }
        TConfAllMtInfo& all = c.m_tConfAllMtInfo;
        all.m_tLocalMtInfo.m_wMcuIdx.Set(LOCAL_MCUIDX);
        for (u8 id : {3, 4, 8, 9}) SetBit(all.m_tLocalMtInfo.m_abyJoinedMt, id);
        all.m_atOtherMcMtInfo[7].m_wMcuIdx.Set(7);
        SetBit(all.m_atOtherMcMtInfo[7].m_abyJoinedMt, 6);
        SetBit(all.m_atOtherMcMtInfo[9].m_abyJoinedMt, 8);  // a slot that does not name itself
    });
    auto t = std::make_unique<DCTJoinedMtTable>();
    memset(t.get(), 0, sizeof *t);
    ASSERT_EQ(GetJoinedMtbyMCS(kConfB, *t, I(), nullptr), 0);
    ASSERT_EQ(+t->dwMtNum, 2u);
    EXPECT_STREQ(t->atMtInfo[0].m_achMtAlias, "8004");
    EXPECT_EQ(+t->atMtInfo[0].m_wMcuIdx, LOCAL_MCUIDX);
    EXPECT_STREQ(t->atMtInfo[1].m_achMtAlias, "8006");
    EXPECT_EQ(+t->atMtInfo[1].m_wMcuIdx, 7u);
}

// --------------------------------------------------------------------- adding ----

TEST_F(AdapterMt, AddingRows) {
    DCTMtInfo fresh = MtInfo("5555");
    DCTMtInfo ipOnline = MtInfo("10.1.0.1");
    DCTMtInfo offlineMcu = MtInfo("6192", MT_SUBTYPE_SMCU);
    // The rate is the 16-bit field at 136 in the terminal part, which starts after the 6-byte
    // parent TMt; parent compares those first 6 bytes.
    auto rate = [](uint16_t r) { return [=](const Bytes& b) { EXPECT_EQ(Be16(b, 6 + 136), r); }; };
    auto parent = [](const Bytes& p) { return [=](const Bytes& b) { EXPECT_EQ(Slice(b, 0, 6), p); }; };
    const Bytes local = {0x40, 0xB0, 0x00, 0, 0, 0};
    // A rate of 0 takes the conference's rate and anything above is capped to it: 1024 becomes
    // 768. Only a lower MCU as parent changes the parent TMt, and an online duplicate by E164 or
    // IPv4 gives 171.
    Run({
        {"rate 0 is the conference's", [&] { return AddMtReqbyMCS(kConfA, &fresh, 0, 1, I(), nullptr); }, 0, kAddMt,
         rate(768)},
        {"rate 384", [&] { return AddMtReqbyMCS(kConfA, &fresh, 384, 1, I(), nullptr); }, 0, kAddMt, rate(384)},
        {"rate 768", [&] { return AddMtReqbyMCS(kConfA, &fresh, 768, 1, I(), nullptr); }, 0, kAddMt, rate(768)},
        {"rate 1024 is kept to 768", [&] { return AddMtReqbyMCS(kConfA, &fresh, 1024, 7, I(), nullptr); }, 0, kAddMt,
         [](const Bytes& b) {
             EXPECT_EQ(Be16(b, 6 + 136), 768);
             EXPECT_EQ(At(b, 6 + 135), 7);  // any call mode
             EXPECT_EQ(At(b, 6 + 0), mtAliasTypeE164);
         }},
        {"no parent: local", [&] { return AddMtReqbyMCS(kConfA, &fresh, 0, 1, I(), nullptr); }, 0, kAddMt,
         parent(local)},
        {"a terminal as parent: local", [&] { return AddMtReqbyMCS(kConfA, &fresh, 0, 1, I(), &g_online); }, 0,
         kAddMt, parent(local)},
        {"an upper MCU as parent: local", [&] { return AddMtReqbyMCS(kConfA, &fresh, 0, 1, I(), &g_upper); }, 0,
         kAddMt, parent(local)},
        {"a lower MCU as parent", [&] { return AddMtReqbyMCS(kConfA, &fresh, 0, 1, I(), &g_lowerMcu); }, 0, kAddMt,
         parent({0x00, 0x00, kLowerMcu, 0, 0, 0})},
        {"an online IPv4 duplicate: 171", [&] { return AddMtReqbyMCS(kConfA, &ipOnline, 0, 1, I(), nullptr); }, 171},
        {"an online E164 duplicate: 171", [&] { return AddMtReqbyMCS(kConfA, &g_online, 0, 1, I(), nullptr); }, 171},
        {"an offline E164 duplicate is sent", [&] { return AddMtReqbyMCS(kConfA, &g_offline, 0, 1, I(), nullptr); },
         0, kAddMt},
        {"an invalid alias: 265", [&] {
             DCTMtInfo bad = MtInfo("");
             return AddMtReqbyMCS(kConfA, &bad, 0, 1, I(), nullptr);
         }, 265},
    });
    // Takes local terminal 192 offline; the next row, with the "6192" MCU as parent, then expects
    // 174.
    EditConf(S(), kIdA, [](CConf& c) { c.GetMt(LOCAL_MCUIDX, 192).SetOnline(0); });
    Run({{"an offline lower MCU: 174", [&] { return AddMtReqbyMCS(kConfA, &fresh, 0, 1, I(), &offlineMcu); }, 174}});
    // The test port is a static shared by the whole program, so it is saved here and restored
    // after the row.
    const u16 port = CMcuSession::s_wMtTestIpPort;
    CMcuSession::s_wMtTestIpPort = 1820;
    // With the port changed to 1820, the online IPv4 terminal no longer counts as a duplicate and
    // is sent, and the body carries the new port at 133.
    Run({{"another test port: the duplicate is sent",
          [&] { return AddMtReqbyMCS(kConfA, &ipOnline, 0, 1, I(), nullptr); }, 0, kAddMt,
          [](const Bytes& b) { EXPECT_EQ(Be16(b, 6 + 133), 1820); }}});
    CMcuSession::s_wMtTestIpPort = port;
}

// ------------------------------------------------------------------ TV walls ----

TEST_F(AdapterMt, TvWallPollStart) {
    DCTMtPollParam list[3] = {};
    const u16 keeps[3] = {2, 7200, 30};
    const char* names[3] = {"650", "66", "67"};
    for (int i = 0; i < 3; ++i) {
        list[i].m_tMtInfo = MtInfo(names[i]);
        // Keep times are stored in network byte order, as the call reads them.
        list[i].m_wKeepTime = htons(keeps[i]);
    }
    // The call corrects this caller-owned info in place: afterwards the poll type reads 1 and the
    // poll times 999, whatever was passed.
    DCTTwPollInfo info{20, 0, 1, 2, 5000};
    M().ClearPosts();
    ASSERT_EQ(StartTwPollCmd(kConfA, info, list, 3, I()), 0);
    EXPECT_EQ(info.byPollType, 1);
    EXPECT_EQ(+info.dwPollTimes, 999u);
    const std::vector<Bytes> posts = PostsOf(kTwPoll, 1);
    ASSERT_EQ(posts.size(), 1u);
    const Bytes& b = posts[0];
    // The body is the whole fixed-size poll structure, even with three entries.
    ASSERT_EQ(b.size(), sizeof(TTvWallPollParam));
    // Byte 0 is the entry count, and 12-byte entries start at 3, each a 6-byte TMt followed by the
    // keep time at +6.
    EXPECT_EQ(At(b, 0), 3);
    EXPECT_EQ(Slice(b, 3, 6), TmtBytes(kMt50));
    // Keep times are kept to a range: 2 is raised to 5 and 7200 lowered to 3600, while 30 passes
    // unchanged.
    EXPECT_EQ(Be16(b, 3 + 6), 5);
    EXPECT_EQ(Be16(b, 3 + 12 + 6), 3600);
    EXPECT_EQ(Be16(b, 3 + 24 + 6), 30);
    EXPECT_EQ(Be32(b, 3 + 8), 999u);
    // Later fields of the structure at fixed offsets: the corrected poll type, the poll times and
    // the TMt of wall 20.
    EXPECT_EQ(At(b, 2313), 1);
    EXPECT_EQ(Be32(b, 2315), 999u);
    EXPECT_EQ(Slice(b, 2331, 6), Bytes({0x42, 0xBA, 0x00, 20, 0, 0}));
    EXPECT_EQ(At(b, 2343), 1);

    // A lower MCU among them: 176, nothing sent; the correction is already made.
    list[1].m_tMtInfo = g_lowerMcu;
    DCTTwPollInfo again{20, 0, 0, 9, 1};
    M().ClearPosts();
    EXPECT_EQ(StartTwPollCmd(kConfA, again, list, 3, I()), 176);
    EXPECT_EQ(again.byPollType, 1);
    ExpectNothingPosted();
    // A null list with a nonzero count gives 101.
    EXPECT_EQ(StartTwPollCmd(kConfA, again, nullptr, 2, I()), 101);
}

TEST_F(AdapterMt, TvWallRows) {
    // Wall 20 has channel 0 in state 2 and channel 1 in state 6, and wall 120 has channel 0 in
    // state 6 and channel 1 in state 0. Start is refused on state 6 and at 120 on state 0, while
    // pause, resume and stop are refused on states 2 and 0.
    DCTMtPollParam one = {};
    one.m_tMtInfo = g_online;
    one.m_wKeepTime = htons(10);
    Run({
        {"start on state 6: 262", [&] {
             DCTTwPollInfo i{20, 1, 0, 1, 1};
             return StartTwPollCmd(kConfA, i, &one, 1, I());
         }, 262},
        {"start at the HDU number 120 on state 0: 262", [&] {
             DCTTwPollInfo i{120, 1, 0, 1, 1};
             return StartTwPollCmd(kConfA, i, &one, 1, I());
         }, 262},
        {"pause on state 2: 262", [] { return PauseTwPollCmd(kConfA, 20, 0, I()); }, 262},
        {"resume on state 2: 262", [] { return ResumeTwPollCmd(kConfA, 20, 0, I()); }, 262},
        {"stop on state 2: 262", [] { return StopTwPollCmd(kConfA, 20, 0, I()); }, 262},
        {"stop on state 0: 262", [] { return StopTwPollCmd(kConfA, 120, 1, I()); }, 262},
        {"stop on state 6 at 20: the TV-wall message", [] { return StopTwPollCmd(kConfA, 20, 1, I()); }, 0, kTwStop,
         [](const Bytes& b) { EXPECT_EQ(Slice(b, 0, 2), Bytes({20, 1})); }},
        {"stop on state 6 at 120: the HDU message", [] { return StopTwPollCmd(kConfA, 120, 0, I()); }, 0, kHduStop},
        {"pause at 120", [] { return PauseTwPollCmd(kConfA, 120, 0, I()); }, 0, kHduPause},
        {"resume at 120", [] { return ResumeTwPollCmd(kConfA, 120, 0, I()); }, 0, kHduResume},
        {"parameters on any state", [] { return GetTwPollParamCmd(kConfA, 120, 1, I()); }, 0, kHduParam},
        {"no such wall: 199", [] { return PauseTwPollCmd(kConfA, 99, 0, I()); }, 199},
        {"an offline wall: 261", [] { return PauseTwPollCmd(kConfA, 121, 0, I()); }, 261},
        {"no conference: 106", [] { return PauseTwPollCmd("77777777", 120, 0, I()); }, 106},
        {"mute 7 is 1", [] { return SetHduVolumeInfoReq(kConfA, DCTHduChnlVolumeInfo{120, 1, 9, 7}, I()); }, 0,
         kHduVolume,
         [](const Bytes& b) {
             // The mute value 7 is sent as 1; the body is 14 bytes in all.
             EXPECT_EQ(Slice(b, 0, 9), Bytes({0x02, 0, 0, 120, 0, 0, 1, 9, 1}));
             EXPECT_EQ(b.size(), 14u);
         }},
        {"volume at an offline wall: 261",
         [] { return SetHduVolumeInfoReq(kConfA, DCTHduChnlVolumeInfo{121, 0, 9, 0}, I()); }, 261},
    });
}

TEST_F(AdapterMt, HdTvWallList) {
    // One entry more than the array the call is given, so the test can tell whether the call
    // writes past it.
    std::vector<DCTHduStatusList> list(DC_MAX_HDU_NUM + 1);
    // Starting at -1 proves the call writes the count even when it is zero.
    int count = -1;
    ASSERT_EQ(GetHDTVWALLListbyMCS(list.data(), count, I()), 0);
    ASSERT_EQ(count, 3);
    const DCTHduStatusList& w20 = list[0];
    EXPECT_EQ(+w20.IsOnline, 1u);
    EXPECT_EQ(+w20.wEqpId, 20);
    EXPECT_EQ(+w20.dwIpAddr, 0x0A000014u);
    EXPECT_STREQ(w20.achAlias, "hdu20");
    EXPECT_EQ(w20.atChnnl[0].byState, 2);
    EXPECT_EQ(w20.atChnnl[1].byState, 6);
    EXPECT_EQ(w20.atMt[0].m_achMtAlias[0], 0);
    EXPECT_STREQ(w20.atMt[1].m_achMtAlias, "641");
    EXPECT_STREQ(w20.aachConfE164[1], kConfA);
    const DCTHduStatusList& w121 = list[2];
    EXPECT_EQ(+w121.IsOnline, 0u);
    EXPECT_EQ(+w121.wEqpId, 121);
    // An offline wall still gets an entry, but its channel states stay zero.
    EXPECT_EQ(w121.atChnnl[0].byState, 0);  // offline: no channel data
    EXPECT_EQ(w121.atChnnl[1].byState, 0);
    EXPECT_EQ(GetHDTVWALLListbyMCS(nullptr, count, I()), 101);

    // None.
    S().LockData();
    S().GetPeriTable()->m_cHdu.RemoveAll();
    S().UnlockData();
    count = -1;
    ASSERT_EQ(GetHDTVWALLListbyMCS(list.data(), count, I()), 0);
    EXPECT_EQ(count, 0);

    // One per 8-bit id: 256 fill the stated array exactly; the entry past it is untouched.
    S().LockData();
    // Fills every 8-bit id, 0 to 255, with an online HDU.
    for (int id = 0; id < 256; ++id) S().GetPeriTable()->SetAt(Hdu(static_cast<u8>(id), "w", 1, 0, 0));
    S().UnlockData();
    memset(&list[DC_MAX_HDU_NUM], 0x5A, sizeof list[DC_MAX_HDU_NUM]);
    ASSERT_EQ(GetHDTVWALLListbyMCS(list.data(), count, I()), 0);
    EXPECT_EQ(count, DC_MAX_HDU_NUM);
    EXPECT_EQ(+list[255].wEqpId, 255);
    // The extra entry keeps its 0x5A fill, so the call stopped at DC_MAX_HDU_NUM entries.
    EXPECT_EQ(+list[DC_MAX_HDU_NUM].wEqpId, 0x5A5A);
}

TEST_F(AdapterMt, UsableRecorder) {
    DCTRecName names[3] = {{"rec1"}, {"rec2"}, {"rec3"}};
    DCTRecName out = {"untouched"};
    // The first two names are looked at in order; rec1 is busy, so rec2 is returned.
    ASSERT_EQ(GetUsefullRec(names, 2, out, I()), 0);
    EXPECT_STREQ(out.achRecName, "rec2");
    out = {"untouched"};
    // A count byte of 200: 32 channels are looked at, none ready.
    EXPECT_EQ(GetUsefullRec(&names[2], 1, out, I()), 186);
    EXPECT_EQ(GetUsefullRec(names, 1, out, I()), 186);  // busy
    // An empty list also gives 186, and none of the failing calls touches out.
    EXPECT_EQ(GetUsefullRec(names, 0, out, I()), 186);
    EXPECT_STREQ(out.achRecName, "untouched");
    EXPECT_EQ(GetUsefullRec(nullptr, 1, out, I()), 101);
    // A bad session index gives 162.
    EXPECT_EQ(GetUsefullRec(names, 1, out, 64), 162);
}

// ------------------------------------------------------------------ log lines ----

TEST_F(AdapterMt, LogLinesNameTheMember) {
    auto joined = std::make_unique<DCTJoinedMtTable>();
    DCTMtPollParam one = {};
    one.m_tMtInfo = g_online;
    one.m_wKeepTime = htons(2);
    DCTTwPollInfo info{20, 0, 0, 1, 1};
    // Four calls whose log lines are checked below: a refused volume set, a joined table, a poll
    // start that raises a keep time of 2, and a pause refused on state 2.
    EXPECT_EQ(SetMtVolumeCmdbyMCS(kConfA, &g_lowerMt, 1, 20, I()), 140);
    EXPECT_EQ(GetJoinedMtbyMCS(kConfA, *joined, I(), nullptr), 0);
    EXPECT_EQ(StartTwPollCmd(kConfA, info, &one, 1, I()), 0);
    EXPECT_EQ(PauseTwPollCmd(kConfA, 20, 0, I()), 262);
    S().SetTimerState(0);
    const char* lines[] = {
        "[CMcsAdp::SetMtVolumeCmd] SubType is not MT, or Mt is not local!\n",
        "JoinedMtTable[0] Alias: 612, SubType: 0, McuIdx: 19200\n",
        "[CMcsAdp::GetJoinedMtbyMCS] is over\n\n",
        "[CMcsAdp::StartTwPollCmd] Mt[0]: Alias:650, SubType:3, McuIdx:19200\n",
        "[CMcsAdp::StartTwPollCmd] mod mt:650 KeepTimes from 2 to 5",
        "[CMcsAdp::PauseTwPollCmd] Tw:20 Chnnl:0 State:2 is Invalid\n",
    };
    // Waits for the pause line, the last one logged, then checks every line in one snapshot; the
    // keep-time line has no newline, so it matches as a prefix.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Log().find(lines[5]) != std::string::npos; }));
    const std::string log = Log();
    for (const char* line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
