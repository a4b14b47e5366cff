// The trace facility without its writer thread: every line built and written is checked
// byte for byte on a simulated clock in UTC.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "webrtc/system_wrappers/interface/clock.h"
#include "webrtc/system_wrappers/interface/thread_wrapper.h"
#include "webrtc/system_wrappers/source/trace_posix.h"
#include "webrtc/system_wrappers/source/trace_texts.h"

namespace webrtc {
namespace {

// 2024-03-05 07:08:09.123 UTC, a Tuesday.
int64_t StartMicroseconds() {
    // tm_year counts from 1900 and tm_mon from 0, and timegm reads the fields as UTC whatever TZ
    // says.
    tm date = {};
    date.tm_year = 2024 - 1900;
    date.tm_mon = 2;
    date.tm_mday = 5;
    date.tm_hour = 7;
    date.tm_min = 8;
    date.tm_sec = 9;
    // Whole seconds to microseconds plus 123000 µs, so the first lines show millisecond 123.
    return static_cast<int64_t>(timegm(&date)) * 1000000 + 123000;
}

std::string Format(const char* format, unsigned value) {
    char text[32];
    snprintf(text, sizeof(text), format, value);
    return text;
}

// Process and thread fields of a line written by this thread.
std::string Ids() { return Format("%8u; ", getpid()) + Format("%8u; ", ThreadWrapper::GetThreadId()); }

// Splits at each '\n' and drops the separators; a trailing newline adds no empty last line, while
// an empty line inside is kept, such as the header's blank third line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class TraceLines : public ::testing::Test {
protected:
    TraceLines() : clock_(StartMicroseconds()) {}

    void SetUp() override {
        // With TZ set to UTC and tzset called, local-time formatting in headers and prefixes gives
        // back the same fields timegm was given.
        setenv("TZ", "UTC", 1);
        tzset();
        // The time source is set before the TracePosix is built; TearDown destroys the trace
        // before clearing it, the reverse order.
        Trace::SetTimeSource(&clock_);
        Trace::SetTraceDst(kTraceDstFile);
        trace_.reset(new TracePosix());
    }

    void TearDown() override {
        trace_.reset();
        Trace::SetTimeSource(nullptr);
    }

    std::string Queued(uint16_t index, uint16_t* length = nullptr, TraceLevel* level = nullptr) {
        char line[kTraceMessageSlot];
        uint16_t len = 0;
        TraceLevel lvl = kTraceNone;
        if (!trace_->QueuedLine(index, line, &len, &lvl)) return "<none>";
        if (length) *length = len;
        if (level) *level = lvl;
        return line;
    }

    // The three lines a file starts with: local date, build info, and an empty line.
    std::string Header() {
        return "Local Date: Tue Mar  5 07:08:09 2024\nBuild info: " + std::string(trace_texts::kBuildInfo) + "\n\n";
    }

    SimulatedClock clock_;
    std::unique_ptr<TracePosix> trace_;
    testsupport::TempDir dir_;
};

TEST_F(TraceLines, PrefixedLineByteForByte) {
    // The id prints as two fields, the high 16 bits (3) and the low 16 bits (5).
    trace_->AddImpl(kTraceWarning, kTraceRtpRtcp, (3 << 16) + 5, "hello 42");
    uint16_t length = 0;
    TraceLevel level = kTraceNone;
    // A line is a 12-character level field, a 29-character time field, a 25-character module and
    // id field, then process and thread ids, then the message.
    const std::string expected = "WARNING   ; (03/05 |07:08:09:123 |    0)     RTP/RTCP:    3     5;" + Ids() + "hello 42";
    EXPECT_EQ(expected, Queued(0, &length, &level));
    // The stored length counts the terminating NUL, one more than the text.
    EXPECT_EQ(expected.size() + 1, length);
    EXPECT_EQ(kTraceWarning, level);
}

TEST_F(TraceLines, LevelLabels) {
    struct Case {
        TraceLevel level;
        const char* label;
    };
    const Case cases[] = {
        {kTraceStateInfo, "STATEINFO ; "}, {kTraceWarning, "WARNING   ; "},  {kTraceError, "ERROR     ; "},
        {kTraceCritical, "CRITICAL  ; "},  {kTraceApiCall, "APICALL   ; "},  {kTraceModuleCall, "MODULECALL; "},
        {kTraceHealthInfo, "HEALTHINFO; "}, {kTraceMemory, "MEMORY    ; "}, {kTraceTimer, "TIMER     ; "},
        {kTraceStream, "STREAM    ; "},    {kTraceDebug, "DEBUG     ; "},  {kTraceInfo, "DEBUGINFO ; "},
        {kTraceTerseInfo, "            "}, {kTraceAll, "            "},
    };
    uint16_t index = 0;
    for (const Case& c : cases) {
        trace_->AddImpl(c.level, kTraceVideo, -1, "x");
        // kTraceTerseInfo and kTraceAll get 12 blanks instead of a label.
        EXPECT_EQ(c.label, Queued(index++).substr(0, 12));
    }
}

TEST_F(TraceLines, ModuleLabelsAndIds) {
    struct Case {
        TraceModule module;
        int32_t id;
        const char* field;  // 25 characters
    };
    const Case cases[] = {
        {kTraceVoice, -1, "       VOICE:         -1;"},
        {kTraceVideo, -1, "       VIDEO:         -1;"},
        {kTraceUtility, -1, "     UTILITY:         -1;"},
        {kTraceRtpRtcp, -1, "    RTP/RTCP:         -1;"},
        {kTraceTransport, -1, "   TRANSPORT:         -1;"},
        {kTraceSrtp, -1, "        SRTP:         -1;"},
        {kTraceAudioCoding, -1, "AUDIO CODING:         -1;"},
        {kTraceAudioMixerServer, -1, " AUDIO MIX/S:         -1;"},
        {kTraceAudioMixerClient, -1, " AUDIO MIX/C:         -1;"},
        {kTraceFile, -1, "        FILE:         -1;"},
        {kTraceAudioProcessing, -1, "  AUDIO PROC:         -1;"},
        {kTraceVideoCoding, -1, "VIDEO CODING:         -1;"},
        {kTraceVideoMixer, -1, "   VIDEO MIX:         -1;"},
        {kTraceAudioDevice, -1, "AUDIO DEVICE:         -1;"},
        {kTraceVideoRenderer, -1, "VIDEO RENDER:         -1;"},
        {kTraceVideoCapture, -1, "VIDEO CAPTUR:         -1;"},
        {kTraceVideoPreocessing, -1, "  VIDEO PROC:         -1;"},
        {kTraceUndefined, 7, "                         "},
        {kTraceVideo, (1 << 16) + 0xFFFF, "       VIDEO:    1 65535;"},
        {kTraceVoice, 0, "       VOICE:    0     0;"},
        {kTraceRtpRtcp, (12345 << 16) + 54321, "    RTP/RTCP:12345 54321;"},
    };
    uint16_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        trace_->AddImpl(kTraceInfo, c.module, c.id, "m");
        const std::string line = Queued(index++);
        // Skipping 12 + 29 characters passes the level and time; kTraceUndefined blanks the whole
        // 25-character field, id included, and 12345 and 54321 each fill a 5-wide field.
        EXPECT_EQ(std::string(c.field) + Ids() + "m", line.substr(12 + 29));
    }
}

TEST_F(TraceLines, DeltaPerKindOfLine) {
    struct Step {
        int64_t advance_ms;
        TraceLevel level;
        const char* time;  // 29 characters
    };
    const Step steps[] = {
        {0, kTraceWarning, "(03/05 |07:08:09:123 |    0) "},  // no earlier line
        {7, kTraceApiCall, "(03/05 |07:08:09:130 |    0) "},  // first API line
        {40, kTraceError, "(03/05 |07:08:09:170 |   47) "},   // since the warning
        {30, kTraceApiCall, "(03/05 |07:08:09:200 |   70) "},  // since the API line
        {850, kTraceError, "(03/05 |07:08:10:050 |    0) "},  // the millisecond went back
        {10, kTraceStream, "(03/05 |07:08:10:060 |   10) "},
    };
    uint16_t index = 0;
    for (const Step& s : steps) {
        // API call lines measure their delta from the previous API line, all other lines from the
        // previous other line: the error at 170 is 47 after the warning at 123, the API line at
        // 200 is 70 after the one at 130. When the millisecond is lower than the earlier one (050
        // after 170) the delta is 0, not 880.
        clock_.AdvanceTimeMilliseconds(s.advance_ms);
        trace_->AddImpl(s.level, kTraceVoice, -1, "d");
        EXPECT_EQ(s.time, Queued(index++).substr(12, 29));
    }
}

TEST_F(TraceLines, LongMessagesAreCut) {
    const std::string long_text(400, 'x');
    trace_->AddImpl(kTraceDebug, kTraceVideo, -1, long_text.c_str());
    uint16_t length = 0;
    const std::string line = Queued(0, &length);
    // 400 characters of message leave a 318-character line, 319 with the NUL.
    EXPECT_EQ(318u, line.size());
    EXPECT_EQ(319, length);

    // With kTraceExternalMOdule no prefix is added: the message alone is cut to 317 characters,
    // 318 with the NUL.
    trace_->AddImpl(kTraceDebug, kTraceExternalMOdule, -1, long_text.c_str());
    EXPECT_EQ(long_text.substr(0, 317), Queued(1, &length));
    EXPECT_EQ(318, length);

    // The message is stored as given, so a %d in it stays as text.
    trace_->AddImpl(kTraceDebug, kTraceExternalMOdule, 5, "raw %d text");
    EXPECT_EQ("raw %d text", Queued(2));
}

TEST_F(TraceLines, FullQueueWithoutSinkKeepsTheNewestQuarter) {
    for (int i = 1; i <= 8001; ++i) trace_->AddImpl(kTraceInfo, kTraceUndefined, -1, std::to_string(i).c_str());
    EXPECT_EQ(2002, trace_->QueuedLines());
    auto message = [this](uint16_t index) {
        const std::string line = Queued(index);
        return line.substr(line.rfind("; ") + 2);
    };
    EXPECT_EQ("6001", message(0));
    EXPECT_EQ("7999", message(1998));
    TraceLevel level = kTraceNone;
    EXPECT_EQ("WARNING MISSING TRACE MESSAGES\n", Queued(1999, nullptr, &level));
    EXPECT_EQ(kTraceWarning, level);
    EXPECT_EQ("8000", message(2000));
    EXPECT_EQ("8001", message(2001));
}

TEST_F(TraceLines, FullQueueWithFileDropsAfterTheWarning) {
    const std::string name = dir_.file("trace.log");
    ASSERT_EQ(0, trace_->SetTraceFileImpl(name.c_str(), false));
    for (int i = 1; i <= 8001; ++i) trace_->AddImpl(kTraceInfo, kTraceUndefined, -1, std::to_string(i).c_str());
    EXPECT_EQ(8000, trace_->QueuedLines());
    trace_->WriteToFile();
    EXPECT_EQ(0, trace_->QueuedLines());
    trace_.reset();
    const std::vector<std::string> lines = Lines(testsupport::ReadFile(name));
    // 3 header lines plus 8000 entries; index 3 + 7998 holds message 7999 and the warning is the
    // last line.
    ASSERT_EQ(3u + 8000u, lines.size());
    EXPECT_EQ("", lines[2]);
    EXPECT_EQ("1", lines[3].substr(lines[3].rfind("; ") + 2));
    EXPECT_EQ("7999", lines[3 + 7998].substr(lines[3 + 7998].rfind("; ") + 2));
    EXPECT_EQ("WARNING MISSING TRACE MESSAGES", lines.back());
}

TEST_F(TraceLines, FileGetsHeaderAndNewlineTerminatedLines) {
    const std::string name = dir_.file("trace.log");
    ASSERT_EQ(0, trace_->SetTraceFileImpl(name.c_str(), true));
    trace_->AddImpl(kTraceError, kTraceVoice, -1, "first");
    trace_->AddImpl(kTraceError, kTraceVoice, -1, "second");
    trace_->WriteToFile();
    trace_.reset();  // flushes and closes
    const std::string prefix = "ERROR     ; (03/05 |07:08:09:123 |    0)        VOICE:         -1;" + Ids();
    EXPECT_EQ(Header() + prefix + "first\n" + prefix + "second\n", testsupport::ReadFile(name));
}

TEST_F(TraceLines, DestinationZeroDrainsToNowhere) {
    const std::string name = dir_.file("trace.log");
    ASSERT_EQ(0, trace_->SetTraceFileImpl(name.c_str(), false));
    // Destination 0 selects neither file nor callback, yet WriteToFile still empties the queue;
    // the file stays empty, without even a header.
    Trace::SetTraceDst(0);
    trace_->AddImpl(kTraceError, kTraceVoice, -1, "lost");
    trace_->WriteToFile();
    EXPECT_EQ(0, trace_->QueuedLines());
    trace_.reset();
    EXPECT_EQ("", testsupport::ReadFile(name));
}

TEST_F(TraceLines, TruncationEmptiesTheFileBeforeTheNextLine) {
    const std::string name = dir_.file("trace.log");
    ASSERT_EQ(0, trace_->SetTraceFileImpl(name.c_str(), true));
    trace_->AddImpl(kTraceError, kTraceVoice, -1, "old");
    trace_->WriteToFile();
    // After truncation the file is empty before 'new' is written, and the new header shows the
    // clock one second later.
    trace_->TruncateTraceFileImpl();
    clock_.AdvanceTimeMilliseconds(1000);
    trace_->AddImpl(kTraceError, kTraceVoice, -1, "new");
    trace_->WriteToFile();
    trace_.reset();
    const std::string text = testsupport::ReadFile(name);
    EXPECT_EQ(std::string::npos, text.find("old"));
    EXPECT_EQ(0u, text.find("Local Date: Tue Mar  5 07:08:10 2024\n"));
    EXPECT_EQ(4u, Lines(text).size());  // header (3 lines) and the new line
    EXPECT_NE(std::string::npos, text.find("new\n"));
}

TEST_F(TraceLines, SetTraceFileAppendsOrEmpties) {
    const std::string name = dir_.file("trace.log");
    FILE* f = fopen(name.c_str(), "w");
    fputs("earlier\n", f);
    fclose(f);
    ASSERT_EQ(0, trace_->SetTraceFileImpl(name.c_str(), true));
    char current[1024] = {};
    ASSERT_EQ(0, trace_->TraceFileImpl(current));
    EXPECT_EQ(name, current);
    ASSERT_EQ(0, trace_->SetTraceFileImpl(nullptr, false));
    EXPECT_EQ(-1, trace_->TraceFileImpl(current));
    EXPECT_EQ("earlier\n", testsupport::ReadFile(name));  // appending kept it
    // false empties an existing file as soon as it is set, before any line is written.
    ASSERT_EQ(0, trace_->SetTraceFileImpl(name.c_str(), false));
    EXPECT_EQ("", testsupport::ReadFile(name));
    EXPECT_EQ(-1, trace_->SetTraceFileImpl(dir_.file("missing/dir/trace.log").c_str(), false));
}

// The row counter starts at the file size / 110; more than 1,000,000 rows rotate the file.
TEST_F(TraceLines, RotationAtTheRowLimit) {
    struct Case {
        off_t size;
        int lines_before_rotation;
    };
    // Rows are size / 110 with integer division, so 110 × 1000000 + 109 bytes still count
    // 1,000,000. Each written line adds a row and a write rotates once the count is already over
    // 1,000,000: 999,999 allows two writes, 1,000,000 one, 1,000,001 none.
    const Case cases[] = {
        {110LL * 999999, 2},      // 999,999 rows: two more lines fit
        {110LL * 1000000 + 109, 1},
        {110LL * 1000001, 0},     // already over the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = dir_.file("rotate.log");
        const std::string old_name = name + ".old";
        remove(old_name.c_str());
        FILE* f = fopen(name.c_str(), "w");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(0, ftruncate(fileno(f), c.size));  // sparse: costs no disk
        fclose(f);

        // A fresh TracePosix per case, so each starts its row count from this case's file size.
        trace_.reset(new TracePosix());
        ASSERT_EQ(0, trace_->SetTraceFileImpl(name.c_str(), true));
        for (int i = 0; i < c.lines_before_rotation; ++i) {
            trace_->AddImpl(kTraceInfo, kTraceUndefined, -1, "before");
            trace_->WriteToFile();
        }
        struct stat st;
        EXPECT_NE(0, stat(old_name.c_str(), &st));  // not rotated yet
        trace_->AddImpl(kTraceInfo, kTraceUndefined, -1, "after");
        trace_->WriteToFile();
        trace_.reset();

        // After rotation the full file survives as name + ".old" at its original size or more, and
        // the name holds a new file with the header and 'after' only.
        ASSERT_EQ(0, stat(old_name.c_str(), &st));
        EXPECT_GE(st.st_size, c.size);
        const std::string fresh = testsupport::ReadFile(name);
        EXPECT_EQ(0u, fresh.find(Header()));
        EXPECT_EQ(4u, Lines(fresh).size());
        EXPECT_NE(std::string::npos, fresh.find("after\n"));
        remove(old_name.c_str());
        remove(name.c_str());
    }
}

// Records level, text and length of each Print in call order; no lock, since here Print runs
// inside WriteToFile on the test thread.
class CollectingCallback : public TraceCallback {
public:
    void Print(TraceLevel level, const char* message, int length) override {
        levels.push_back(level);
        lines.push_back(message);
        lengths.push_back(length);
    }
    std::vector<TraceLevel> levels;
    std::vector<std::string> lines;
    std::vector<int> lengths;
};

TEST_F(TraceLines, CallbackGetsLinesWhenItsBitIsSet) {
    CollectingCallback callback;
    // Installing a callback is not enough: with destination kTraceDstFile alone nothing is printed
    // to it.
    ASSERT_EQ(0, trace_->SetTraceCallbackImpl(&callback));
    trace_->AddImpl(kTraceStream, kTraceRtpRtcp, -1, "to file only");
    trace_->WriteToFile();
    EXPECT_TRUE(callback.lines.empty());

    Trace::SetTraceDst(kTraceDstFile | kTraceDstCallback);
    trace_->AddImpl(kTraceStream, kTraceRtpRtcp, -1, "to both");
    trace_->WriteToFile();
    ASSERT_EQ(1u, callback.lines.size());
    EXPECT_EQ(kTraceStream, callback.levels[0]);
    EXPECT_EQ("STREAM    ; (03/05 |07:08:09:123 |    0)     RTP/RTCP:         -1;" + Ids() + "to both",
              callback.lines[0]);
    // The length handed to Print counts the NUL too, as for queued lines.
    EXPECT_EQ(static_cast<int>(callback.lines[0].size()) + 1, callback.lengths[0]);
    // Taken off before callback leaves scope, so the trace destroyed in TearDown cannot reach it.
    trace_->SetTraceCallbackImpl(nullptr);
}

}  // namespace
}  // namespace webrtc
