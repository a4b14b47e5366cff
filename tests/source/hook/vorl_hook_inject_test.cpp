// Replaying capture files into a live instance: packets at their point with the recorded
// spacing and past that point's own hooks, RTCP out through the feedback channel, frames
// into the send chain, damaged files ending the replay cleanly, and a reader that cannot
// open its file leaving no task, context or instance reference behind.
#include <gtest/gtest.h>

#include <string.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_hook_point.h"
#include "source/hook/vorl_hook.h"
#include "source/hook/vorl_hook_walk.h"
#include "source/hook/vorl_hooks.h"
#include "source/transport/vorl_netchannel.h"
#include "source/os/vorl_clock.h"
#include "source/transport/vorl_transport.h"
#include "tests/source/core/core_test_env.h"
#include "tests/support/test_support.h"

namespace {

using coretest::ChainRig;
using coretest::FrameSink;

std::atomic<int> g_seen{0};
s32 counting_hook(vorl_entry_t*, void*, hook_ext*) {
    g_seen++;
    return VORL_OK;
}

// Writes v big-endian over four bytes that must already exist at at..at+3; for example
// v=0x01020304 becomes bytes 01 02 03 04. operator[] does no bounds check, so callers size the
// string first.
void Put32(std::string& s, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
// Reads four bytes big-endian, the inverse of Put32. The cast to u8 keeps bytes of 0x80 and above
// from sign-extending before the shifts.
u32 Get32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const u8*>(s.data() + at);
    return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
std::string Be32(u32 v) {
    std::string s(4, '\0');
    Put32(s, 0, v);
    return s;
}

// One packet record: the header with the remote address and the bytes.
std::string PacketRecord(const std::string& bytes, u32 intv_us, const vorl_netaddr_t& remote) {
    // Header layout relied on here: length at offset 0, interval in microseconds at 4, raw remote
    // address struct from offset 20. The other header bytes stay zero.
    std::string head(VORL_HOOK_PKT_HEAD, '\0');
    Put32(head, 0, static_cast<u32>(bytes.size()));
    Put32(head, 4, intv_us);
    memcpy(&head[20], &remote, sizeof(remote));
    return head + bytes;
}

// One frame record as the capture hook writes it.
std::string FrameRecord(const std::string& payload, u32 frame_id, u64 ts_us) {
    // Only media type, id and size are set, so the image that hook_frame_image produces is
    // predictable. The record is timestamp high word, timestamp low word, then a length covering
    // image plus payload, the image and the payload.
    vorl_frame_t frame{};
    frame.media_type = VORL_MEDIA_H264;
    frame.frame_id = frame_id;
    frame.data_size = static_cast<u32>(payload.size());
    u8 image[VORL_HOOK_FRAME_IMAGE];
    hook_frame_image(&frame, image);
    return Be32(static_cast<u32>(ts_us >> 32)) + Be32(static_cast<u32>(ts_us)) +
           Be32(static_cast<u32>(payload.size() + VORL_HOOK_FRAME_IMAGE)) +
           std::string(reinterpret_cast<char*>(image), sizeof(image)) + payload;
}

std::string Rtp(u16 seq, const std::string& body) {
    // Fixed 12-byte RTP header: version 2, payload type 96, timestamp 16 and SSRC 0x20. Only the
    // sequence number in bytes 2-3 varies.
    std::string p("\x80\x60\x00\x00\x00\x00\x00\x10\x00\x00\x00\x20", 12);
    p[2] = static_cast<char>(seq >> 8);
    p[3] = static_cast<char>(seq);
    return p + body;
}

class Injection : public ::testing::Test {
protected:
    void SetUp() override {
        rig = std::make_unique<ChainRig>(VORL_MEDIA_H264, VORL_MEDIA_H264);
        // After the instance: its start-up sets the log directory.
        snprintf(saved_, sizeof(saved_), "%s", log_dir);
        snprintf(log_dir, sizeof(log_dir), "%s", dir.path().c_str());
        // Capture files are read and written under log_dir/capture, and the directory must exist
        // before any qvhf call.
        ASSERT_EQ(mkdir((dir.path() + "/capture").c_str(), 0700), 0);
        ASSERT_NE(rig->entry(), nullptr);
        // Makes each received packet yield one frame to the sink, so sink.count() counts packets
        // through the receive chain.
        coretest::StageOf(rig->entry()->recv.media_parse)->frames_from_packets = true;
        coretest::SetFrameSink(rig->handle(), &sink);
        ASSERT_EQ(vorl_start_recv(rig->handle()), VORL_OK);
        // Baseline instance reference count; tests compare against it to prove injection tasks
        // gave their references back.
        refs = coretest::RefOf(rig->entry());
    }
    void TearDown() override {
        // Waits for injection tasks before hooks and the instance go away, so no task runs against
        // a destroyed entry.
        EXPECT_TRUE(TasksEnd());
        hook_unregister_all();
        rig.reset();
        snprintf(log_dir, sizeof(log_dir), "%s", saved_);
    }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path() + "/capture/" + name, std::ios::binary) << bytes;
    }
    // Polls the global injection task count for up to ten seconds; false means a task was still
    // alive at the deadline.
    static bool TasksEnd() {
        return testsupport::WaitUntil([] { return hook_inject_tasks() == 0; }, std::chrono::seconds(10));
    }
    u64 FbSent() { return rig->entry()->send.fb_net->transport->statistic.send_packets; }
    u64 DataSent() { return rig->entry()->send.data_net->transport->statistic.send_packets; }

    testsupport::TempDir dir;
    // Same size as log_dir, so restoring it cannot truncate.
    char saved_[sizeof(log_dir)];
    std::unique_ptr<ChainRig> rig;
    FrameSink sink;
    s32 refs = 0;
};

TEST_F(Injection, PacketsReplayWithTheirSpacingPastTheirPointsHooks) {
    // Captured off the wire at point 1, then replayed into the same point.
    testsupport::ConsoleCapture console;
    // Arguments as used throughout: point, then 1 to capture or 0 to inject, then raw, the file
    // name, and 1 to start or 0 to stop.
    qvhf(rig->handle(), HK_POSTRECV, 1, 0, "in.cap", 1);
    {
        hook_ext pattern{};
        pattern.hook_id = HK_POSTRECV;
        snprintf(pattern.file_path, sizeof(pattern.file_path), "in.cap");
        // Confirms the capture hook is registered for this file before traffic is sent, or the
        // file would stay empty.
        ASSERT_EQ(is_hook_registered(rig->entry(), hook_save_packet, &pattern), 1) << console.text();
    }
    for (int i = 0; i < 3; ++i) {
        // Waiting for each packet before sending the next keeps the captured records in sequence
        // order.
        ASSERT_TRUE(rig->peer.Send(rig->local(RECV_DATA_CHANNEL), Rtp(static_cast<u16>(i), "pkt" + std::to_string(i))));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == static_cast<size_t>(i + 1); }));
    }
    // Stops the capture so the file holds exactly three records before it is rewritten.
    qvhf(rig->handle(), HK_POSTRECV, 1, 0, "in.cap", 0);
    // Rewrite the recorded intervals: 80 ms between the packets.
    std::string path = dir.path() + "/capture/in.cap";
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    // Walks record by record: header, then the length read from offset 0. The first interval is 0
    // and the next two are 80000 us, so replay should space them about 80 ms apart.
    for (int i = 0; i < 3; ++i) {
        ASSERT_LE(at + VORL_HOOK_PKT_HEAD, file.size());
        Put32(file, at + 4, i == 0 ? 0 : 80000);
        at += VORL_HOOK_PKT_HEAD + Get32(file, at);
    }
    // Landing exactly on the end proves the file holds three whole records and nothing else.
    ASSERT_EQ(at, file.size());
    Write("in.cap", file);

    hook_ext* ext = hook_ext_new(HK_POSTRECV);
    // A hook registered at the injection point; replayed packets must bypass it, which the g_seen
    // check below proves.
    ASSERT_EQ(hook_register_func(rig->entry(), counting_hook, ext), 1);
    g_seen = 0;
    std::mutex lock;
    std::vector<u64> arrived;
    // Stamps the arrival time of every frame from now on; the lock guards against the sink thread
    // while the test reads.
    sink.also = [&](vorl_frame_t*) {
        std::lock_guard<std::mutex> hold(lock);
        arrived.push_back(vorl_current_ts_us());
    };
    qvhf(rig->handle(), HK_POSTRECV, 0, 0, "in.cap", 1);
    // Six frames: the three originally captured plus the three replayed.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == 6; }));
    ASSERT_TRUE(TasksEnd());
    // The arrival list is awaited on its own because the sink count and the also callback are
    // separate steps.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> hold(lock);
        return arrived.size() == 3;
    }));
    sink.also = nullptr;
    const std::vector<std::string> all = sink.Payloads();
    // The replayed payloads must match the captured ones in the same order.
    EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()), std::vector<std::string>(all.begin(), all.begin() + 3));
    EXPECT_EQ(g_seen.load(), 0);  // point 1's own hooks do not see what enters there
    ASSERT_EQ(arrived.size(), 3u);
    // 60 ms rather than 80 ms leaves room for scheduling delay while still rejecting unpaced
    // replay.
    for (size_t i = 1; i < arrived.size(); ++i) EXPECT_GE(arrived[i] - arrived[i - 1], 60000u) << i;
    EXPECT_NE(console.text().find("[hook_read_packet_task] read count=3\n"), std::string::npos);
    EXPECT_NE(console.text().find("[hook_inject_packet_task] inject count=3\n"), std::string::npos);
    // The pace task still holds its reference while the last frame's callback returns.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return coretest::RefOf(rig->entry()) == refs; }))
        << coretest::RefOf(rig->entry()) << " references, " << refs << " before";
}

TEST_F(Injection, RtcpLeavesThroughTheFeedbackChannel) {
    // 8-byte RTCP header with packet type 200, a sender report, and length field 1.
    std::string rtcp("\x80\xc8\x00\x01\x00\x00\x00\x01", 8);
    Write("out.cap", PacketRecord(rtcp, 0, rig->out.addr()) + PacketRecord(Rtp(7, "media"), 0, rig->out.addr()));
    u64 fb = FbSent(), data = DataSent();
    qvhf(rig->handle(), HK_PRESEND, 0, 0, "out.cap", 1);
    ASSERT_TRUE(TasksEnd());
    // The RTCP record must leave on the feedback channel and the RTP record on the data channel,
    // one send each.
    EXPECT_EQ(FbSent(), fb + 1);
    EXPECT_EQ(DataSent(), data + 1);
}

TEST_F(Injection, FramesGoToTheSendChainAndADamagedLengthIsSkippedByTwelveBytes) {
    testsupport::ConsoleCapture console;
    // Twelve bytes with a length of 100 and no body. 100 is below the 152-byte frame image, so the
    // reader reports it and moves 12 bytes on to the next record.
    std::string damaged = Be32(0) + Be32(0) + Be32(100);
    Write("frames.cap", damaged + FrameRecord("frame-one", 1, 1000) + FrameRecord("frame-two", 2, 41000));
    qvhf(rig->handle(), HK_POSTFRAME, 0, 0, "frames.cap", 1);
    // Both good frames reach the peer, so the damaged header did not end the replay.
    ASSERT_TRUE(rig->out.WaitFor(2));
    ASSERT_TRUE(TasksEnd());
    std::vector<std::string> sent;
    for (const auto& d : rig->out.received()) sent.push_back(d.payload);
    EXPECT_EQ(sent, (std::vector<std::string>{"frame-one", "frame-two"}));
    EXPECT_NE(console.text().find("[hook_read_frame_task]hook_frame_info.len=100 error!\n"), std::string::npos);
    EXPECT_NE(console.text().find("[hook_inject_frame_task] inject count=2\n"), std::string::npos);
}

// A record that cannot be believed ends the replay; what came before it is injected.
TEST_F(Injection, UntrustedRecordsEndTheReplay) {
    struct Case {
        const char* name;
        s32 point;
        std::string tail;
        const char* line;
    };
    std::string wrong_size = FrameRecord("payload", 3, 0);
    // Overwrites data_size inside the image, 12 header bytes plus offset 28, with 4. len stays
    // 7+152=159, the mismatch the expected line shows.
    Put32(wrong_size, 12 + 28, 4);  // data_size + 152 != len
    std::string bad_addr = PacketRecord("abc", 0, rig->out.addr());
    // Bytes 20-21 hold the address kind; 99 is not a known kind.
    bad_addr[20] = 99;  // address kind 99 (host order)
    bad_addr[21] = 0;
    const Case cases[] = {
        {"packet longer than a packet", HK_PRESEND, PacketRecord(std::string(1501, 'x'), 0, rig->out.addr()), "bad record (len=1501)"},
        {"unknown address kind", HK_PRESEND, bad_addr, "bad record (len=3)"},
        {"frame size mismatch", HK_PREFRAME, wrong_size, "bad record (len=159 data_size=4)"},
        {"frame longer than believable", HK_PREFRAME, Be32(0) + Be32(0) + Be32(64u << 20), "bad record (len=67108864)"},
    };
    // Each file is good record, bad record, good record, so "inject count=1" proves replay stopped
    // at the bad record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ConsoleCapture console;
        bool frames = c.point == HK_PREFRAME;
        // The good record matches the point: a frame record for HK_PREFRAME, an RTP packet record
        // otherwise.
        std::string good = frames ? FrameRecord("good", 1, 0) : PacketRecord(Rtp(1, "good"), 0, rig->out.addr());
        Write("bad.cap", good + c.tail + good);
        size_t before = rig->out.count();
        qvhf(rig->handle(), static_cast<u32>(c.point), 0, 0, "bad.cap", 1);
        ASSERT_TRUE(TasksEnd());
        EXPECT_NE(console.text().find(c.line), std::string::npos) << console.text();
        EXPECT_NE(console.text().find("inject count=1\n"), std::string::npos) << console.text();
        // The one good record before the bad one must actually reach the peer.
        ASSERT_TRUE(rig->out.WaitFor(before + 1));
    }
    // After all four ended replays the instance holds no extra references.
    EXPECT_EQ(coretest::RefOf(rig->entry()), refs);
}

TEST_F(Injection, CommandsThatStartNothing) {
    struct Case {
        const char* name;
        u32 point, raw, enable;
        const char* file;
        std::string line;
    };
    // The handle appears in two of the expected messages.
    int h = static_cast<int>(rig->handle());
    // Each command must print exactly one line and start no task: stopping an injection, raw
    // injection, out-of-range points, a path leaving the capture directory, or an empty name.
    const Case cases[] = {
        {"abort", HK_POSTRECV, 0, 0, "x", "[inject_data]don't support abort yet. wait for task finish[" +
                                               std::to_string(h) + "].\n"},
        {"raw file", HK_POSTRECV, 1, 1, "x", "[inject_data]don't support raw file yet[" + std::to_string(h) + "].\n"},
        {"point 9", 9, 0, 1, "x", "[inject_data]param error!\n"},
        {"point 0", 0, 0, 1, "x", "[inject_data]param error!\n"},
        {"path outside", HK_POSTRECV, 0, 1, "../x", "[inject_data]param error!\n"},
        {"no name", HK_POSTRECV, 0, 1, "", "[inject_data]param error!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ConsoleCapture console;
        qvhf(rig->handle(), c.point, 0, c.raw, c.file, c.enable);
        EXPECT_EQ(console.text(), c.line);
        EXPECT_EQ(hook_inject_tasks(), 0);
    }
    testsupport::ConsoleCapture console;
    // A handle with no instance is rejected before any parameter is used.
    qvhf(9999, HK_POSTRECV, 0, 0, "x", 1);
    EXPECT_EQ(console.text(), "[inject_data]get_entry_by_handle return NULL for handle[9999].\n");
}

// The reader that cannot open its file reports it: the command returns, no injector
// starts, and the context and the instance reference are given back.
TEST_F(Injection, MissingFileEndsWithinTheWait) {
    testsupport::ConsoleCapture console;
    // Both the packet reader and the frame reader are tried against the same absent file.
    for (u32 point : {static_cast<u32>(HK_POSTRECV), static_cast<u32>(HK_POSTFRAME)}) {
        qvhf(rig->handle(), point, 0, 0, "missing.cap", 1);
        ASSERT_TRUE(TasksEnd());
    }
    const std::string text = console.text();
    EXPECT_NE(text.find("[hook_read_packet_task]fopen file[missing.cap] error!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[hook_read_frame_task]fopen file[missing.cap] error!\n"), std::string::npos) << text;
    // No injector ever started, since neither printed a count.
    EXPECT_EQ(text.find("inject count"), std::string::npos);
    EXPECT_EQ(coretest::RefOf(rig->entry()), refs);
}

// Our capture files read by an independent reader: Python's struct module, record by
// record, with every field where the format puts it.
TEST_F(Injection, CapturesReadByAPythonStructReader) {
    // The reader script lives in the source tree, located through this environment variable.
    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const std::string reader = std::string(src) + "/tests/source/hook/capture_reader.py";
    // Packet capture at point 1 and frame capture at point 4 run together over the same traffic.
    qvhf(rig->handle(), HK_POSTRECV, 1, 0, "p.cap", 1);
    qvhf(rig->handle(), HK_POSTFRAME, 1, 0, "f.cap", 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig->peer.Send(rig->local(RECV_DATA_CHANNEL), Rtp(static_cast<u16>(i), "abc")));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == static_cast<size_t>(i + 1); }));
    }
    // Stops both captures before the files are read.
    hook_unregister_all();
    const std::string out = dir.path() + "/reader.out";
    for (const char* kind : {"packets", "frames"}) {
        SCOPED_TRACE(kind);
        const std::string file = dir.path() + (kind[0] == 'p' ? "/capture/p.cap" : "/capture/f.cap");
        // The system interpreter when there is one: a version manager's shim is slow to start.
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        ASSERT_EQ(testsupport::RunTool({python, reader, kind, file}, out), 0) << testsupport::ReadFile(out);
        const std::string text = testsupport::ReadFile(out);
        std::vector<std::string> lines;
        // Splits on newlines; a trailing newline ends the loop with no empty last line.
        for (size_t at = 0, next; at < text.size(); at = next + 1) {
            next = text.find('\n', at);
            if (next == std::string::npos) next = text.size();
            lines.push_back(text.substr(at, next - at));
        }
        ASSERT_EQ(lines.size(), 3u) << text;
        for (int i = 0; i < 3; ++i) {
            std::string hex;
            // Expected payload as lowercase hex of the exact RTP bytes sent.
            for (unsigned char c : Rtp(static_cast<u16>(i), "abc")) {
                char two[3];
                snprintf(two, sizeof(two), "%02x", c);
                hex += two;
            }
            if (kind[0] == 'p') {
                // rfind at position 0 tests the prefix; 15 is the 12-byte header plus "abc".
                EXPECT_EQ(lines[i].rfind("packet len=15 ", 0), 0u) << lines[i];
                // The recorded remote is the peer, its port converted from network order.
                EXPECT_NE(lines[i].find(" type=1 family=inet port=" +
                                        std::to_string(ntohs(rig->peer.addr().addr.v4addr.sin_port))),
                          std::string::npos)
                    << lines[i];
            } else {
                EXPECT_NE(lines[i].find(" data_size=15 "), std::string::npos) << lines[i];
            }
            EXPECT_NE(lines[i].find(" payload=" + hex), std::string::npos) << lines[i];
        }
    }
}

// A raw frame capture at point 4 of an H.264 receive instance is the Annex B stream it
// received, which ffmpeg decodes without an error.
TEST_F(Injection, RawFrameCaptureIsAnAnnexBStreamFfmpegDecodes) {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg not available";
    const std::string log = dir.path() + "/ffmpeg.log";
    const std::string in = dir.path() + "/in.264";
    // Produces ten baseline-profile frames as a raw Annex B H.264 stream.
    ASSERT_EQ(testsupport::RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                                    "testsrc=size=64x64:rate=10", "-frames:v", "10", "-pix_fmt", "yuv420p", "-c:v",
                                    "libx264", "-profile:v", "baseline", "-crf", "35", "-threads", "1", "-f", "h264",
                                    in},
                                   log),
              0)
        << testsupport::ReadFile(log);
    const std::string stream = testsupport::ReadFile(in);
    // One NAL unit (with its start code) a datagram.
    std::vector<size_t> starts;
    // Finds every 00 00 01 start code and takes in the zero before it when there is one, so 4-byte
    // start codes stay whole. Skipping two bytes avoids matching inside the same code.
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    // Ten frames plus parameter sets must give more than ten NAL units, or the split went wrong.
    ASSERT_GT(starts.size(), 10u);
    // End sentinel, so the last NAL unit runs to the end of the stream.
    starts.push_back(stream.size());
    // Raw frame capture at point 4; the file should hold the bare received stream.
    qvhf(rig->handle(), HK_POSTFRAME, 1, 1, "raw.264", 1);
    for (size_t n = 0; n + 1 < starts.size(); ++n) {
        const std::string nal = stream.substr(starts[n], starts[n + 1] - starts[n]);
        // Each NAL unit must fit one datagram.
        ASSERT_LT(nal.size(), 1400u) << "NAL unit " << n;
        ASSERT_TRUE(rig->peer.Send(rig->local(RECV_DATA_CHANNEL), nal));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() == n + 1; }));
    }
    hook_unregister_all();
    const std::string raw = dir.path() + "/capture/raw.264";
    // The raw capture must match the generated stream byte for byte.
    EXPECT_EQ(testsupport::ReadFile(raw), stream);
    // -xerror makes ffmpeg fail on the first decoding error, so exit code 0 means a clean decode.
    EXPECT_EQ(testsupport::RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-xerror", "-f",
                                    "h264", "-i", raw, "-f", "null", "-"},
                                   log),
              0)
        << testsupport::ReadFile(log);
}

}  // namespace
