// Legacy payload types end to end on loopback with every layer real: sender objects of the
// binding over the legacy media stack and the legacy-stack packetizer, receiver objects
// created for any payload type (the dynamic packetizer), UDP between them. H.263 and G.711
// A-law frames arrive intact, a packet the sender's hook drops comes back through the
// legacy retransmission request, a receiver that locked onto H.264 follows its peer to
// H.263, and receivers whose payload-type map moves a stream into or out of the legacy set
// deliver every frame and offer each packet to the application once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"
#include "source/common/vorl_media_types.h"
#include "source/core/vorl_api.h"
#include "source/core/vorl_entry.h"
#include "source/packetizer/vorl_packetizer.h"
#include "source/packetizer/vorl_rtp_params.h"
#include "source/hook/vorl_hooks.h"
#include "source/media/vorl_media_impls.h"
#include "source/media/zav_impl/zav_netsnd.h"
#include "source/os/vorl_clock.h"
#include "tests/source/core/core_test_env.h"
#include "tests/binding/ombrix_compatible/zav_stream_builder.h"
#include "tests/binding/ombrix_compatible/zav_test_env.h"

namespace {

using namespace zavtest;

struct LegacySink {
    std::mutex lock;
    std::vector<std::pair<u8, std::string>> frames;
    static void Callback(PFRAMEHDR f, uintptr_t ctx) {
        auto* sink = reinterpret_cast<LegacySink*>(ctx);
        std::lock_guard<std::mutex> guard(sink->lock);
        sink->frames.emplace_back(f->m_byMediaType, std::string(reinterpret_cast<const char*>(f->m_pData),
                                                                f->m_dwDataSize & 0x7fffffffu));
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    std::vector<std::pair<u8, std::string>> all() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
};

// A legacy H.263 frame: the sender's one-entry packing list (mode A) and a QCIF picture.
std::string QcifH263Frame(size_t bits, u8 seed) {
    std::string f(zav::kH263PrefixLen + bits, '\0');
    u32 entry[2] = {1, 0};
    memcpy(&f[0], &entry[0], 4);
    memcpy(&f[4], &entry[1], 4);
    u32 start = 0, len = static_cast<u32>(bits);
    memcpy(&f[16], &start, 4);
    memcpy(&f[20], &len, 4);
    for (size_t i = 0; i < bits; ++i) f[zav::kH263PrefixLen + i] = static_cast<char>(seed + i * 5);
    const char psc[] = {0x00, 0x00, char(0x80), 0x1E, 0x08};  // picture start, QCIF
    memcpy(&f[zav::kH263PrefixLen], psc, sizeof(psc));
    return f;
}

// What the receiver hands up of it: the picture without the packing list.
std::string Bits(const std::string& frame) { return frame.substr(zav::kH263PrefixLen); }

std::string G711Frame(u32 i) {
    std::string f(240, '\0');
    for (size_t k = 0; k < f.size(); ++k) f[k] = static_cast<char>(0xD5 ^ (k * 3 + i));
    return f;
}

// Annex B H.264: SPS, PPS and an IDR slice, or one non-IDR slice.
std::string PlainH264Frame(bool key, u32 n) {
    std::string f;
    auto nal = [&f, n](u8 header, size_t size) {
        f.append("\0\0\0\1", 4);
        f.push_back(static_cast<char>(header));
        for (size_t i = 1; i < size; ++i) f.push_back(static_cast<char>((i * 7 + n) | 0x10));
    };
    if (key) {
        nal(0x67, 12);
        nal(0x68, 5);
        nal(0x65, 2000);
    } else {
        nal(0x41, 700);
    }
    return f;
}

class LegacyEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir* dir = new testsupport::TempDir;
        setenv("VORL_LOG_DIR", dir->path().c_str(), 1);
    }
    bool Pair(CZavMediaSndImpl* s, CZavMediaRcvImpl* r, u8 type, LegacySink* sink) {
        if (s->Create(1 << 20, 0, 25, type) != 0) return false;
        if (r->Create(1 << 20, LegacySink::Callback, reinterpret_cast<uintptr_t>(sink)) != 0) return false;
        uint16_t sp = FreePortPair(), rp = FreePortPair();
        EXPECT_EQ(s->SetNetSndParam(NetParam(V4(sp), V4(sp + 1), {{V4(rp), V4(rp + 1)}})), 0);
        // The shaper of the send adapter sends nothing until it has a rate.
        bool video = vorl_is_video_type(type);
        EXPECT_EQ(s->SetSndInfo(video ? 4000000 : 256000, video ? 25 : 50, video ? 3000000 : 32000), 0);
        EXPECT_EQ(r->SetNetRcvLocalParam(NetParam(V4(rp), V4(rp + 1), {{V4(sp), V4(sp + 1)}})), 0);
        EXPECT_EQ(r->StartRcv(), 0);
        return true;
    }
    // Sends `frames` of `type` `gap_ms` apart.
    static void SendAll(CZavMediaSndImpl* s, u8 type, std::vector<std::string>& frames, int gap_ms = 40) {
        for (std::string& bytes : frames) {
            FRAMEHDR f = Frame(type, bytes);
            f.m_tVideoParam.m_bKeyFrame = TRUE;
            f.m_tVideoParam.m_wVideoWidth = 176;
            f.m_tVideoParam.m_wVideoHeight = 144;
            ASSERT_EQ(s->Send(&f), 0) << int(type);
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
        }
    }
    static std::string PacketizerOf(VORL_HANDLE h, BOOL32 send) {
        std::string name;
        vorl_entry_t* e = get_entry_by_handle(h);
        if (!e) return name;
        SDL_RwlockRdlock(e->rwlock);
        vorl_packetizer_t* p = send ? e->send.packetizer : e->recv.packetizer;
        if (p) name = p->instance.name;
        SDL_RwlockUnlock(e->rwlock);
        put_entry(e);
        return name;
    }
};

TEST_F(LegacyEndToEnd, H263AndG711FramesArriveIntact) {
    LegacySink video_sink, audio_sink;
    CZavMediaSndImpl camera, microphone;
    CZavMediaRcvImpl video_rcv, audio_rcv;
    ASSERT_TRUE(Pair(&camera, &video_rcv, VORL_MEDIA_H263, &video_sink));
    ASSERT_TRUE(Pair(&microphone, &audio_rcv, VORL_MEDIA_PCMA, &audio_sink));
    std::vector<std::string> video, audio;
    for (u32 i = 0; i < 12; ++i) video.push_back(QcifH263Frame(600 + 50 * i, static_cast<u8>(i)));
    for (u32 i = 0; i < 12; ++i) audio.push_back(G711Frame(i));
    SendAll(&camera, VORL_MEDIA_H263, video);
    SendAll(&microphone, VORL_MEDIA_PCMA, audio);
    // The receivers may hold the newest frame back until the next one.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return video_sink.count() >= video.size() - 1; }, std::chrono::seconds(10)))
        << video_sink.count();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return audio_sink.count() >= audio.size() - 1; }, std::chrono::seconds(10)))
        << audio_sink.count();
    auto got_video = video_sink.all();
    for (size_t i = 0; i < got_video.size(); ++i) {
        EXPECT_EQ(got_video[i].first, VORL_MEDIA_H263);
        EXPECT_EQ(got_video[i].second, Bits(video[i])) << i;
    }
    auto got_audio = audio_sink.all();
    for (size_t i = 0; i < got_audio.size(); ++i) {
        EXPECT_EQ(got_audio[i].first, VORL_MEDIA_PCMA);
        EXPECT_EQ(got_audio[i].second, audio[i]) << i;
    }
    EXPECT_EQ(PacketizerOf(camera.m_hEntry, TRUE), "zav_rtp");
    EXPECT_EQ(PacketizerOf(video_rcv.m_hEntry, FALSE), "zav_rtp") << "the dynamic packetizer moved on";
    EXPECT_EQ(PacketizerOf(audio_rcv.m_hEntry, FALSE), "zav_rtp");
}

// Sequence numbers of the RTP packets the receiving packetizer passed on, from the
// instance's raw-packet callback.
struct SeqLog {
    std::mutex lock;
    std::vector<u16> seen;
    static s32 Callback(void* ctx, void* data, s32* len) {
        auto* log = static_cast<SeqLog*>(ctx);
        const u8* d = static_cast<const u8*>(data);
        if (*len >= 12 && (d[1] & 0x7F) == VORL_MEDIA_H263) {
            std::lock_guard<std::mutex> guard(log->lock);
            log->seen.push_back(static_cast<u16>((d[2] << 8) | d[3]));
        }
        return VORL_OK;
    }
    // True when every number from the first to the last seen arrived.
    bool Whole(size_t at_least) {
        std::lock_guard<std::mutex> guard(lock);
        if (seen.size() < at_least) return false;
        std::vector<u16> s = seen;
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        return s.size() >= at_least && static_cast<size_t>(s.back() - s.front()) + 1 == s.size();
    }
};

TEST_F(LegacyEndToEnd, DroppedPacketComesBackThroughTheRetransmissionRequest) {
    LegacySink sink;
    SeqLog seqs;
    CZavMediaSndImpl camera;
    CZavMediaRcvImpl rcv;
    ASSERT_TRUE(Pair(&camera, &rcv, VORL_MEDIA_H263, &sink));
    ASSERT_EQ(camera.ResetRSFlag(TRUE), 0);
    ASSERT_EQ(rcv.ResetRSFlag(TRUE), 0);
    ASSERT_EQ(vorl_set_recv_packet_cb(rcv.m_hEntry, SeqLog::Callback, &seqs), VORL_OK);
    std::vector<std::string> first = {QcifH263Frame(700, 1)};
    SendAll(&camera, VORL_MEDIA_H263, first);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return PacketizerOf(rcv.m_hEntry, FALSE) == "zav_rtp"; },
                                       std::chrono::seconds(5)));
    // Every 4th packet the sender's network adapter would get is dropped.
    ASSERT_EQ(qvhd(camera.m_hEntry, HK_PRESEND_BUF, 4), 0);
    std::vector<std::string> frames;
    for (u32 i = 0; i < 12; ++i) frames.push_back(QcifH263Frame(700 + 20 * i, static_cast<u8>(10 + i)));
    SendAll(&camera, VORL_MEDIA_H263, frames, 100);
    // Two more frames in the clear, so that a drop among the last ones shows as a gap too.
    ASSERT_EQ(qvhd(camera.m_hEntry, HK_PRESEND_BUF, 0), 0);
    std::vector<std::string> tail = {QcifH263Frame(650, 90), QcifH263Frame(660, 91)};
    SendAll(&camera, VORL_MEDIA_H263, tail, 100);
    // One packet per frame: the numbers of the 15 frames arrive without a hole, the dropped
    // ones through the retransmission request.
    const size_t total = 1 + frames.size() + tail.size();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return seqs.Whole(total); }, std::chrono::seconds(10)));
    {
        std::lock_guard<std::mutex> guard(seqs.lock);
        EXPECT_FALSE(std::is_sorted(seqs.seen.begin(), seqs.seen.end())) << "no number came back late";
    }
    // Whatever the receiving instance could hand up is intact. (It lends one frame at a
    // time: a recovered frame that completes together with the frame held behind it finds
    // no frame to be copied into.)
    std::vector<std::string> want = {Bits(first[0])};
    for (const std::string& f : frames) want.push_back(Bits(f));
    for (const std::string& f : tail) want.push_back(Bits(f));
    for (const auto& got : sink.all())
        EXPECT_TRUE(std::find(want.begin(), want.end(), got.second) != want.end()) << got.second.size();
    EXPECT_GE(sink.count(), frames.size() * 3 / 4);
}

TEST_F(LegacyEndToEnd, DynamicReceiverFollowsItsPeerFromH264ToH263) {
    LegacySink sink;
    CZavMediaSndImpl camera;
    CZavMediaRcvImpl rcv;
    ASSERT_TRUE(Pair(&camera, &rcv, VORL_MEDIA_H264, &sink));
    std::vector<std::string> h264;
    for (u32 i = 0; i < 6; ++i) h264.push_back(PlainH264Frame(i == 0, i));
    SendAll(&camera, VORL_MEDIA_H264, h264);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return sink.count() >= h264.size() - 1; }, std::chrono::seconds(10)))
        << sink.count();
    EXPECT_EQ(PacketizerOf(rcv.m_hEntry, FALSE), "webrtc_rtp");
    size_t before = sink.count();

    ASSERT_EQ(vorl_set_send_ptype(camera.m_hEntry, VORL_MEDIA_H263, 255, 0), VORL_OK);
    EXPECT_EQ(PacketizerOf(camera.m_hEntry, TRUE), "zav_rtp");
    std::vector<std::string> h263;
    for (u32 i = 0; i < 10; ++i) h263.push_back(QcifH263Frame(600 + 30 * i, static_cast<u8>(40 + i)));
    for (std::string& bytes : h263) {
        vorl_frame_t frame = CoreFrame(VORL_MEDIA_H263, bytes);
        frame.param.video.key_frame = TRUE;
        ASSERT_EQ(vorl_send_frame(camera.m_hEntry, &frame), VORL_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // The frame in flight while the receive side is rebuilt for the new type may go, and the
    // newest may be held back.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return sink.count() >= before + h263.size() - 2; },
                                       std::chrono::seconds(10)))
        << sink.count() - before;
    EXPECT_EQ(PacketizerOf(rcv.m_hEntry, FALSE), "zav_rtp");
    auto got = sink.all();
    std::vector<std::string> want;
    for (const std::string& f : h263) want.push_back(Bits(f));
    size_t matched = 0;
    for (size_t i = before; i < got.size(); ++i) {
        if (got[i].first != VORL_MEDIA_H263) continue;
        EXPECT_TRUE(std::find(want.begin(), want.end(), got[i].second) != want.end()) << i;
        ++matched;
    }
    EXPECT_GE(matched, h263.size() - 2);
}

// The RTP packets of one payload type that reached the application's packet callback.
struct PacketLog {
    std::mutex lock;
    std::vector<std::pair<u8, u16>> seen;  // payload type, sequence number
    static void Callback(TRtpPack* pack, uintptr_t ctx) {
        auto* log = reinterpret_cast<PacketLog*>(ctx);
        std::lock_guard<std::mutex> guard(log->lock);
        log->seen.emplace_back(pack->m_byPayload, pack->m_wSequence);
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return seen.size();
    }
    std::vector<u16> Numbers(u8 pt) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<u16> numbers;
        for (const auto& [type, sn] : seen)
            if (type == pt) numbers.push_back(sn);
        return numbers;
    }
    // "type/number" of every packet of another type than the two given.
    std::string Others(u8 a, u8 b) {
        std::lock_guard<std::mutex> guard(lock);
        std::string out;
        for (const auto& [type, sn] : seen)
            if (type != a && type != b) out += " " + std::to_string(type) + "/" + std::to_string(sn);
        return out;
    }
};

// Each number once, and no hole between the first and the last.
void ExpectEachOnceWithoutAHole(std::vector<u16> numbers) {
    ASSERT_FALSE(numbers.empty());
    std::sort(numbers.begin(), numbers.end());
    auto twice = std::adjacent_find(numbers.begin(), numbers.end());
    EXPECT_EQ(twice, numbers.end()) << "packet " << *twice << " offered twice";
    EXPECT_EQ(static_cast<size_t>(numbers.back() - numbers.front()) + 1, numbers.size()) << "a packet missing";
}

// As above, except that numbers the receiver's round-trip probe asked for again arrive twice:
// each of them a multiple of 10, and no more of them than `max_probes` (one a second).
void ExpectEachOnceBesideProbeAnswersWithoutAHole(std::vector<u16> numbers, size_t max_probes) {
    ASSERT_FALSE(numbers.empty());
    std::sort(numbers.begin(), numbers.end());
    std::vector<u16> twice;
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] == numbers[i - 1]) twice.push_back(numbers[i]);
    for (u16 sn : twice) EXPECT_EQ(sn % 10, 0) << "packet " << sn << " asked for again though it arrived";
    EXPECT_LE(twice.size(), max_probes) << "more probes than one a second";
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(static_cast<size_t>(numbers.back() - numbers.front()) + 1, numbers.size()) << "a packet missing";
}

// The receiver's map of `remote` to `real`, in either form (the table with an entry the
// stream never uses first).
void MapOnReceiver(CZavMediaRcvImpl* rcv, u8 remote, u8 real, bool table) {
    if (!table) {
        ASSERT_EQ(rcv->SetActivePT(remote, real), 0);
        return;
    }
    TMapSet map{};
    map.m_byMapNum = 2;
    map.m_abyMapType[0][0] = 96;
    map.m_abyMapType[0][1] = VORL_MEDIA_PCMA;
    map.m_abyMapType[1][0] = remote;
    map.m_abyMapType[1][1] = real;
    ASSERT_EQ(rcv->SetActivePT(map), 0);
}

// A peer's legacy H.263 stream sent with the real-time stack's payload type (106), which the
// receiver maps back into the legacy set: the receive side stays on the legacy stack and
// hands up every frame, with either form of the map; each packet reaches the application's
// packet callback once, mapped.
TEST_F(LegacyEndToEnd, RealTimeWireTypeMappedIntoTheLegacySetDeliversEveryH263Frame) {
    for (bool table : {false, true}) {
        SCOPED_TRACE(table ? "TMapSet" : "pair");
        LegacySink sink;
        PacketLog packets;
        CZavMediaSndImpl camera;
        CZavMediaRcvImpl rcv;
        ASSERT_TRUE(Pair(&camera, &rcv, VORL_MEDIA_H263, &sink));
        ASSERT_EQ(camera.SetActivePT(VORL_MEDIA_H263, 106), 0);  // 106 on the wire
        MapOnReceiver(&rcv, 106, VORL_MEDIA_H263, table);
        ASSERT_EQ(rcv.ResetRtpCalllback(PacketLog::Callback, reinterpret_cast<uintptr_t>(&packets)), 0);
        // One packet per frame; the last frame only lets the receiver hand up the one before.
        std::vector<std::string> frames;
        for (u32 i = 0; i < 17; ++i) frames.push_back(QcifH263Frame(600 + 20 * i, static_cast<u8>(60 + i)));
        SendAll(&camera, VORL_MEDIA_H263, frames);
        const size_t whole = frames.size() - 1;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return sink.count() >= whole; }, std::chrono::seconds(10)))
            << sink.count() << " of " << whole << " frames";
        EXPECT_TRUE(testsupport::WaitUntil([&] { return packets.Numbers(VORL_MEDIA_H263).size() >= frames.size(); },
                                           std::chrono::seconds(5)));
        auto got = sink.all();
        ASSERT_GE(got.size(), whole);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, VORL_MEDIA_H263) << i;
            EXPECT_EQ(got[i].second, Bits(frames[i])) << "frame " << i;
        }
        EXPECT_EQ(PacketizerOf(rcv.m_hEntry, FALSE), "zav_rtp");
        std::vector<u16> numbers = packets.Numbers(VORL_MEDIA_H263);
        EXPECT_EQ(numbers.size(), frames.size());
        ExpectEachOnceWithoutAHole(numbers);
        EXPECT_TRUE(packets.Numbers(106).empty()) << "every packet mapped before the application saw it";
    }
}

// Reports that reached point 3 of one instance.
struct ReportTap {
    static inline std::atomic<VORL_HANDLE> handle{VORL_INVALID_HANDLE};
    static inline std::atomic<int> reports{0};
    static s32 Hook(vorl_entry_t* entry, void* item, hook_ext*) {
        const vorl_pkt_t* packet = static_cast<const vorl_pkt_t*>(item);
        if (entry->handle == handle.load() && packet->pkt.len >= 2 && vorl_rtp_is_rtcp_type(packet->pkt.d[1]))
            reports.fetch_add(1);
        return VORL_OK;
    }
};

// Makes the legacy instances of the process send their reports now and waits until one
// has passed the legacy receive packetizer of `receiver`.
void LegacyReportReaches(VORL_HANDLE receiver) {
    coretest::EntryRef entry(receiver);
    ASSERT_NE(entry.get(), nullptr);
    ReportTap::handle = receiver;
    ReportTap::reports = 0;
    ASSERT_EQ(hook_register_func(entry.get(), &ReportTap::Hook, hook_ext_new(HK_POSTPKT)), 1);
    zav_media_rtcp_pass();
    EXPECT_TRUE(testsupport::WaitUntil([] { return ReportTap::reports.load() >= 1; }, std::chrono::seconds(5)))
        << "no report reached the receiver";
    hook_unregister(entry.get(), HK_POSTPKT);
}

// The reverse: a receiver on the legacy stack (its peer sent H.263) whose peer moves to H.264
// sent with a legacy dynamic type (97), which the receiver maps to the real-time type: the
// receive side moves to the real-time stack with the first H.264 packet and hands up every
// H.264 frame, with either form of the map, also when a report of the legacy stream comes
// in between the map and the first H.264 packet; each packet reaches the packet callback once.
TEST_F(LegacyEndToEnd, LegacyWireTypeMappedOutOfTheLegacySetDeliversEveryH264Frame) {
    for (bool table : {false, true}) {
        SCOPED_TRACE(table ? "TMapSet" : "pair");
        LegacySink sink;
        PacketLog packets;
        CZavMediaSndImpl camera;
        CZavMediaRcvImpl rcv;
        ASSERT_TRUE(Pair(&camera, &rcv, VORL_MEDIA_H263, &sink));
        ASSERT_EQ(rcv.ResetRtpCalllback(PacketLog::Callback, reinterpret_cast<uintptr_t>(&packets)), 0);
        std::vector<std::string> h263 = {QcifH263Frame(700, 1), QcifH263Frame(720, 2)};
        SendAll(&camera, VORL_MEDIA_H263, h263);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return sink.count() >= 1; }, std::chrono::seconds(10)));
        ASSERT_EQ(PacketizerOf(rcv.m_hEntry, FALSE), "zav_rtp");
        // The table resolves on the first packet after it is set, so every H.263 packet (one
        // a frame) is in before it: a late one would leave the H.264 stream unmapped.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return packets.Numbers(VORL_MEDIA_H263).size() >= h263.size(); },
                                           std::chrono::seconds(10)));

        MapOnReceiver(&rcv, 97, VORL_MEDIA_H264, table);
        // A report of the legacy stream arriving now is no packet of the map's streams: the
        // table still resolves on the first H.264 packet.
        ASSERT_NO_FATAL_FAILURE(LegacyReportReaches(rcv.m_hEntry));
        // Retransmission requests stay on: nothing is lost on loopback, so the only packets
        // that may come twice are the answers to the receiver's round-trip probe.
        ASSERT_EQ(rcv.ResetRSFlag(TRUE), 0);
        ASSERT_EQ(vorl_set_send_ptype(camera.m_hEntry, VORL_MEDIA_H264, 255, 0), VORL_OK);
        ASSERT_EQ(camera.SetActivePT(VORL_MEDIA_H264, 97), 0);  // 97 on the wire
        const auto h264_start = std::chrono::steady_clock::now();
        std::vector<std::string> sent;
        // 2.4 s of frames, long enough for the probe to go out more than once.
        ASSERT_NO_FATAL_FAILURE(SendH264Frames(&camera, 120, &sent));
        auto h264_frames = [&] {
            std::vector<std::string> out;
            for (const auto& [type, payload] : sink.all())
                if (type == VORL_MEDIA_H264) out.push_back(payload);
            return out;
        };
        EXPECT_TRUE(testsupport::WaitUntil([&] { return h264_frames().size() >= sent.size(); },
                                           std::chrono::seconds(10)))
            << h264_frames().size() << " of " << sent.size() << " frames";
        std::vector<std::string> got = h264_frames();
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], sent[i]) << "frame " << i;
        EXPECT_EQ(PacketizerOf(rcv.m_hEntry, FALSE), "webrtc_rtp");
        // Probes go out at least a second apart (on a clock read in whole milliseconds).
        const std::vector<u16> h264_numbers = packets.Numbers(VORL_MEDIA_H264);
        const auto h264_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - h264_start);
        ExpectEachOnceBesideProbeAnswersWithoutAHole(h264_numbers, size_t(h264_ms.count() / 1000 + 2));
        ExpectEachOnceWithoutAHole(packets.Numbers(VORL_MEDIA_H263));
        EXPECT_TRUE(packets.Numbers(97).empty()) << "every packet mapped before the application saw it";
        EXPECT_EQ(packets.Count(), h264_numbers.size() + packets.Numbers(VORL_MEDIA_H263).size())
            << "the packet callback takes the streams' RTP, no report; others:"
            << packets.Others(VORL_MEDIA_H264, VORL_MEDIA_H263);
    }
}

}  // namespace
