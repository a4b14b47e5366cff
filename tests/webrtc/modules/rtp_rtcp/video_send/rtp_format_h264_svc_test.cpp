// Scalable H.264 sending: the SVC scanner's layer records and its refusal of cut
// extensions, the PACSI NAL unit, access units of two dependency layers as tshark reads
// them (PACSI in front, NAL types, the highest-layer limit), the rules by which the
// limit moves, the relay of another sender's packets, and filler data for H.264 and
// H.265 as tshark reads it.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pcap_support.h"
#include "tests/support/test_support.h"
#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"
#include "webrtc/modules/rtp_rtcp/source/rtp_format_h265.h"

namespace webrtc {
// Its own namespace: the files of this executable are compiled as one unit.
namespace h264svc {
namespace {

using sendertest::Bytes;
using videotest::AnnexB;
using videotest::Nal;
using videotest::PayloadOf;
using videotest::VideoRig;

const uint16_t kRtpPort = 5006;

// The three extension bytes: R I PRID, N DID QID, TID U D O RR (O set, RR 3).
Bytes Extension(bool idr, uint8_t prid, bool no_inter_layer, uint8_t did, uint8_t qid, uint8_t tid) {
    return {static_cast<uint8_t>(0x80 | (idr ? 0x40 : 0) | prid),
            static_cast<uint8_t>((no_inter_layer ? 0x80 : 0) | did << 4 | qid), static_cast<uint8_t>(tid << 5 | 0x07)};
}

Bytes WithHeader(uint8_t header, const Bytes& extension, size_t size, uint8_t seed) {
    Bytes start = {header};
    start.insert(start.end(), extension.begin(), extension.end());
    Bytes nal = Nal({}, size - start.size(), seed);
    nal.insert(nal.begin(), start.begin(), start.end());
    return nal;
}

// Prefix (14) of a base-layer slice, coded slice extension (20) of layer did/qid.
Bytes Prefix(bool idr, uint8_t tid) { return WithHeader(0x6E, Extension(idr, 0, true, 0, 0, tid), 4, 0); }
Bytes Extended(bool idr, uint8_t did, uint8_t qid, uint8_t tid, size_t size) {
    return WithHeader(0x74, Extension(idr, 1, false, did, qid, tid), size, static_cast<uint8_t>(7 + did + qid));
}
// Slices whose first bytes read as a valid slice header start: first MB 0, I or P, PPS 0.
Bytes IdrSlice(size_t size) { return WithHeader(0x65, {0x88, 0x84}, size, 3); }
Bytes Slice(size_t size) { return WithHeader(0x41, {0x9A, 0x84}, size, 4); }
// Access unit delimiter: primary picture type 0 and the stop bit.
Bytes Delimiter() { return {0x09, 0x10}; }
Bytes Sps() { return Nal({0x67}, 10, 1); }

// A key and a delta access unit of two dependency layers (base: prefix + slice).
std::vector<Bytes> KeyUnit(size_t enhancement_size) {
    return {Delimiter(), Prefix(true, 0), IdrSlice(300), Extended(true, 1, 0, 0, enhancement_size)};
}
std::vector<Bytes> DeltaUnit(uint8_t tid) {
    return {Delimiter(), Prefix(false, tid), Slice(100), Extended(false, 1, 0, tid, 200)};
}

std::vector<uint8_t> TypesOf(const std::vector<Bytes>& nals) {
    std::vector<uint8_t> types;
    for (const Bytes& nal : nals) types.push_back(nal[0] & 0x1F);
    return types;
}

// The NAL units of the packets, PACSI left out.
std::vector<Bytes> Carried(const std::vector<Bytes>& packets) {
    std::vector<Bytes> nals;
    for (const Bytes& nal : videotest::Depacketize(packets, false)) {
        if ((nal[0] & 0x1F) != kNaluTypePACSI) nals.push_back(nal);
    }
    return nals;
}

int32_t SendUnit(RTPSenderH264& h264, H264Information& info, FrameType type, uint32_t ts, const Bytes& frame) {
    return h264.SendH264SVC(type, videotest::kH264Pt, ts, 0, frame.data(), static_cast<uint32_t>(frame.size()), info);
}

TEST(H264SvcScanTest, LayerRecordsOfAnAccessUnit) {
    const std::vector<Bytes> nals = {Sps(), Prefix(true, 0), IdrSlice(300), Extended(true, 1, 0, 0, 40),
                                     Extended(true, 1, 0, 0, 50), Extended(false, 1, 1, 2, 60)};
    const Bytes frame = AnnexB(nals);
    H264Information info(true);
    const H264Info* result = nullptr;
    ASSERT_EQ(0, info.GetInfo(frame.data(), static_cast<uint32_t>(frame.size()), result));
    ASSERT_EQ(6, result->numNALUs);
    struct Row {
        uint8_t idr, prid, n, did, qid, tid, o, length;  // extension as read
        uint8_t x, a, c, s, e;                            // PACSI record
    } rows[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // SPS: no layer, start values
        {1, 0, 1, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0},  // prefix: read, not VCL
        {1, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1},  // base slice takes the prefix's layer
        {1, 1, 0, 1, 0, 0, 1, 3, 1, 1, 1, 1, 0},  // first of DQId 16
        {1, 1, 0, 1, 0, 0, 1, 3, 1, 1, 1, 0, 1},  // last of DQId 16
        {0, 1, 0, 1, 1, 2, 1, 3, 1, 0, 0, 1, 1},  // DQId 17 alone
    };
    for (size_t i = 0; i < 6; ++i) {
        const H264_SVC_NALUHeader& h = result->SVCheader[i];
        const H264_PACSI_NALU& p = result->PACSI[i];
        const Row& r = rows[i];
        EXPECT_EQ(1, h.r) << i;
        EXPECT_EQ(3, h.rr) << i;
        EXPECT_EQ((std::vector<int>{r.idr, r.prid, r.n, r.did, r.qid, r.tid, r.o, r.length}),
                  (std::vector<int>{h.idr, h.priorityID, h.interLayerPred, h.dependencyID, h.qualityID, h.temporalID,
                                    h.output, h.length}))
            << i;
        EXPECT_EQ((std::vector<int>{r.x, r.a, r.c, r.s, r.e}), (std::vector<int>{p.X, p.A, p.C, p.S, p.E})) << i;
    }
    // Three layers; every one carries the SPS.
    ASSERT_EQ(3, result->numLayers);
    EXPECT_EQ(10 + 4 + 300, result->accLayerSize[0]);
    EXPECT_EQ(10 + 4 + 300 + 40 + 50, result->accLayerSize[1]);
    EXPECT_EQ(10 + 4 + 300 + 40 + 50 + 60, result->accLayerSize[2]);
}

TEST(H264SvcScanTest, CutOrForeignExtensionsAreRefusedWithoutOverread) {
    struct Case {
        const char* name;
        Bytes frame;
        int32_t svc_result;  // the plain scanner reads no extension and takes them all
    } cases[] = {
        {"type 20, header only, at the end", {0, 0, 0, 1, 0x74}, -1},
        {"type 20, two bytes, at the end", {0, 0, 0, 1, 0x74, 0xC1}, -1},
        {"type 14, three bytes, at the end", {0, 0, 0, 1, 0x6E, 0xC0, 0x80}, -1},
        {"type 20, two bytes, before a start code", {0, 0, 0, 1, 0x74, 0xC1, 0, 0, 1, 0x65, 0x88, 0x84}, -1},
        {"multiview extension (flag 0)", {0, 0, 0, 1, 0x74, 0x41, 0x10, 0x07, 0x55}, -1},
        {"type 14, complete", {0, 0, 0, 1, 0x6E, 0xC0, 0x80, 0x07}, 0},
    };
    for (const Case& c : cases) {
        // Exactly the frame's bytes on the heap, so that a read past them is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.frame.size()]);
        memcpy(exact.get(), c.frame.data(), c.frame.size());
        const H264Info* result = nullptr;
        H264Information svc(true);
        EXPECT_EQ(c.svc_result, svc.GetInfo(exact.get(), static_cast<uint32_t>(c.frame.size()), result)) << c.name;
        H264Information plain(false);
        EXPECT_EQ(0, plain.GetInfo(exact.get(), static_cast<uint32_t>(c.frame.size()), result)) << c.name;
    }
    // A refused frame sends nothing.
    VideoRig v;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    H264Information info(true);
    EXPECT_EQ(-1, SendUnit(h264, info, kVideoFrameKey, 0, cases[3].frame));
    EXPECT_TRUE(v.packets().empty());
    H264Information plain(false);
    const Bytes frame = AnnexB(KeyUnit(100));
    EXPECT_EQ(-1, SendUnit(h264, plain, kVideoFrameKey, 0, frame)) << "SVC needs the SVC scanner";
    EXPECT_TRUE(v.packets().empty());
}

TEST(H264SvcPacsiTest, NalUnitBytes) {
    H264_SVC_NALUHeader svc;
    svc.idr = 1;
    svc.priorityID = 5;
    svc.dependencyID = 2;
    svc.qualityID = 3;
    svc.temporalID = 4;
    svc.discardable = 1;
    svc.output = 1;
    H264_PACSI_NALU flags;
    flags.X = flags.A = flags.C = flags.S = 1;
    H264_PACSI_NALU fields = flags;
    fields.Y = 1;
    fields.TL0picIDx = 0x12;
    fields.IDRpicID = 0x3456;
    H264_PACSI_NALU sei = flags;
    sei.numSEINALUs = 2;
    sei.seiMessageData[0] = {0x06, 0x01};
    sei.seiMessageData[1] = {0x06, 0x02, 0x03};
    sei.seiMessageLength[0] = 2;
    sei.seiMessageLength[1] = 3;
    H264_PACSI_NALU three = sei;
    three.numSEINALUs = 3;
    H264_PACSI_NALU mismatch = sei;
    mismatch.seiMessageLength[1] = 200;
    const Bytes head = {0x7E, 0xC5, 0x23, 0x8F};  // NRI 3, type 30; I PRID 5; DID 2 QID 3; TID 4 D O RR
    auto with = [&head](Bytes tail) {
        Bytes b = head;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    struct Case {
        const char* name;
        const H264_PACSI_NALU& pacsi;
        uint32_t room;
        Bytes expected;  // empty: refused
    } cases[] = {
        {"flags", flags, 5, with({0x96})},
        {"picture fields", fields, 8, with({0xD6, 0x12, 0x34, 0x56})},
        {"two SEI units", sei, 14, with({0x96, 0, 2, 0x06, 0x01, 0, 3, 0x06, 0x02, 0x03})},
        {"room one byte short", sei, 13, {}},
        {"three SEI units", three, 100, {}},
        {"SEI length beyond its data", mismatch, 1000, {}},
    };
    for (const Case& c : cases) {
        Bytes buffer(c.room + 4, 0xEE);
        const int32_t length = RTPSenderH264::AddH264PACSINALU(c.pacsi, svc, 0x60, buffer.data(), c.room);
        if (c.expected.empty()) {
            EXPECT_EQ(-1, length) << c.name;
            continue;
        }
        ASSERT_EQ(static_cast<int32_t>(c.expected.size()), length) << c.name;
        EXPECT_EQ(c.expected, Bytes(buffer.begin(), buffer.begin() + length)) << c.name;
        EXPECT_EQ(0xEE, buffer[length]) << c.name;
    }
    uint8_t two[2];
    EXPECT_EQ(-1, RTPSenderH264::AddH264SVCNALUHeader(svc, two, sizeof(two)));
}

// Four access units: a key one whose enhancement slice needs fragments, then, with the
// limit at the base layer, a delta one; with the limit raised, a delta one (no IDR in
// the enhancement layer: the base layer still) and a key one (both layers).
TEST(H264SvcSendTest, TsharkReadsPacsiNalTypesAndTheLayerLimit) {
    VideoRig v;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    H264Information info(true);
    const Bytes key = AnnexB(KeyUnit(2500));
    // An SVC scanner takes SendH264 to the SVC path.
    ASSERT_EQ(0, h264.SendH264(kVideoFrameKey, videotest::kH264Pt, 0, 0, key.data(), static_cast<uint32_t>(key.size()),
                               nullptr, info));
    ASSERT_EQ(0, h264.SetHighestSendLayer(0x00, 7));
    ASSERT_EQ(0, SendUnit(h264, info, kVideoFrameDelta, 3000, AnnexB(DeltaUnit(0))));
    ASSERT_EQ(0, h264.SetHighestSendLayer(0x10, 7));
    ASSERT_EQ(0, SendUnit(h264, info, kVideoFrameDelta, 6000, AnnexB(DeltaUnit(0))));
    const Bytes small_key = AnnexB(KeyUnit(200));
    ASSERT_EQ(0, SendUnit(h264, info, kVideoFrameKey, 9000, small_key));
    ASSERT_EQ(8u, v.packets().size());

    // Every NAL unit arrives, in order, and no packet is bigger than allowed.
    std::vector<Bytes> expected = KeyUnit(2500);
    for (const Bytes& nal : {Delimiter(), Prefix(false, 0), Slice(100), Delimiter(), Prefix(false, 0), Slice(100)}) {
        expected.push_back(nal);
    }
    for (const Bytes& nal : KeyUnit(200)) expected.push_back(nal);
    EXPECT_EQ(expected, Carried(v.packets()));
    for (const Bytes& p : v.packets()) {
        EXPECT_LE(PayloadOf(p).size(), videotest::kMaxData);
        EXPECT_TRUE(videotest::Elements(p).empty()) << "no elements of ours in a scalable stream";
    }

    if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    testsupport::TempDir dir;
    const std::string path = dir.file("svc.pcap");
    std::vector<testsupport::PcapDatagram> datagrams;
    for (const Bytes& p : v.packets()) datagrams.push_back({5004, kRtpPort, p});
    ASSERT_TRUE(testsupport::WritePcap(path, datagrams));
    const std::vector<std::string> rules = {"udp.port==" + std::to_string(kRtpPort) + ",rtp",
                                            "rtp.pt==" + std::to_string(videotest::kH264Pt) + ",h264"};
    const std::string decode = testsupport::RunTshark(path, rules);
    ASSERT_FALSE(decode.empty());
    for (const std::string& complaint : testsupport::TsharkComplaints()) {
        EXPECT_EQ(decode.find(complaint), std::string::npos) << complaint;
    }
    const std::vector<std::string> lines = testsupport::RunTsharkFields(
        path, rules,
        {"rtp.marker", "h264.nal_unit_hdr", "h264.nal_unit_type", "h264.nal_hdr_ext.i", "h264.nal_hdr_ext.did",
         "h264.nal_hdr_ext.tid", "h264.pacsi.x", "h264.pacsi.s", "h264.pacsi.e", "h264.start.bit", "h264.end.bit"});
    // marker; NAL types (STAP-A, PACSI, the units); the type in an FU header; I, DID and
    // TID of the PACSI and of the prefix; PACSI X, S and E; FU start and end bits.
    const std::vector<std::string> want = {
        "0;24,30,9,14,5;;1,1;0,0;0,0;1;1;1;;",      // base layer behind a PACSI
        "0;24,30;;1;1;0;1;1;1;;",                   // the enhancement slice's PACSI alone
        "0;28;20;;;;;;;1;0",                        // its FU-A fragments
        "0;28;20;;;;;;;0;0",
        "1;28;20;;;;;;;0;1",
        "1;24,30,9,14,1;;0,0;0,0;0,0;1;1;1;;",      // limited to the base layer
        "1;24,30,9,14,1;;0,0;0,0;0,0;1;1;1;;",      // raised, but no IDR in layer 1 yet
        "1;24,30,9,14,5,20;;1,1;0,0;0,0;1;1;1;;",   // both layers again
    };
    ASSERT_EQ(want.size(), lines.size()) << decode;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], lines[i]) << "packet " << i;
}

TEST(H264SvcSendTest, LayerLimitGoesDownAtOnceAndUpAtAnIdr) {
    struct Step {
        int dq;  // -1: limit unchanged
        uint8_t tid;
        bool key;
        uint8_t delta_tid;
        std::vector<uint8_t> types;  // NAL types sent
    } steps[] = {
        {-1, 0, true, 0, {9, 14, 5, 20}},  // no limit
        {0x00, 7, false, 0, {9, 14, 1}},   // down at once
        {0x10, 7, false, 0, {9, 14, 1}},   // up waits for an IDR in layer 1
        {-1, 0, false, 1, {9, 14, 1}},
        {-1, 0, true, 0, {9, 14, 5, 20}},  // there it is
        {0x10, 0, false, 1, {9}},          // temporal limit at once
        {-1, 0, false, 0, {9, 14, 1, 20}},
    };
    VideoRig v;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    H264Information info(true);
    uint32_t ts = 0;
    for (const Step& s : steps) {
        if (s.dq >= 0) {
            ASSERT_EQ(0, h264.SetHighestSendLayer(static_cast<uint8_t>(s.dq), s.tid));
        }
        v.packets().clear();
        const Bytes frame = AnnexB(s.key ? KeyUnit(200) : DeltaUnit(s.delta_tid));
        ASSERT_EQ(0, SendUnit(h264, info, s.key ? kVideoFrameKey : kVideoFrameDelta, ts += 3000, frame));
        EXPECT_EQ(s.types, TypesOf(Carried(v.packets()))) << "step at ts " << ts;
        ASSERT_FALSE(v.packets().empty());
        EXPECT_TRUE(sendertest::Marker(v.packets().back())) << "the last packet sent ends the access unit";
    }
    uint8_t dq = 0;
    uint8_t tid = 0;
    ASSERT_EQ(0, h264.HighestSendLayer(dq, tid));
    EXPECT_EQ(0x10, dq);
    EXPECT_EQ(0, tid);
}

TEST(H264SvcSendTest, ParameterSetsAndTheTenUnitLimitHoldInTheScalablePath) {
    VideoRig v;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    H264Information info(true);
    // An SPS and eleven small slice extensions: the PACSI and nine units fill a STAP-A,
    // three follow; without parameter sets the SPS stays out.
    std::vector<Bytes> nals = {Sps()};
    for (int i = 0; i < 11; ++i) nals.push_back(Extended(false, 1, 0, 0, 20));
    ASSERT_EQ(0, SendUnit(h264, info, kVideoFrameDelta, 0, AnnexB(nals)));
    ASSERT_EQ(2u, v.packets().size());
    EXPECT_EQ(nals, Carried(v.packets()));
    EXPECT_EQ(10u, videotest::Depacketize({v.packets()[0]}, false).size());
    ASSERT_EQ(0, h264.SetH264SendModeNALU_PPS_SPS(true));
    v.packets().clear();
    ASSERT_EQ(0, SendUnit(h264, info, kVideoFrameDelta, 3000, AnnexB(nals)));
    nals.erase(nals.begin());
    EXPECT_EQ(nals, Carried(v.packets()));
}

const uint32_t kSource = 0xCAFE0001;

// An RTP packet of another sender: seq, ts, marker, payload type 100, SSRC kSource.
Bytes Incoming(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload) {
    const Bytes header = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | 100), static_cast<uint8_t>(seq >> 8),
                          static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                          static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0xCA, 0xFE, 0x00, 0x01};
    Bytes p(header.size() + payload.size());
    std::copy(header.begin(), header.end(), p.begin());
    std::copy(payload.begin(), payload.end(), p.begin() + header.size());
    return p;
}

TEST(H264SvcRelayTest, RelaysUnderOwnNumbersAndStopsAboveTheHighestLayer) {
    VideoRig v;
    RTPSenderH264 h264(&v.rig.sender, &v.video);
    auto relay = [&](const Bytes& p, uint32_t ts, bool highest, uint32_t ssrc = kSource) {
        return h264.SendH264SVCRelayPacket(ts, p.data(), static_cast<uint16_t>(p.size()), ssrc, highest);
    };
    Bytes padded = Incoming(1, 100, false, {0x41, 1, 2, 3});
    padded[0] |= 0x20;
    padded.back() = 9;  // padding longer than the payload
    Bytes csrcs = Incoming(1, 100, false, {0x41, 1, 2, 3});
    csrcs[0] |= 0x02;  // two CSRCs that are not there
    const Bytes malformed[] = {Bytes(11, 0x80), Incoming(1, 100, false, {}), padded, csrcs,
                               [] {
                                   Bytes b = Incoming(1, 100, false, {1});
                                   b[0] = 0x40;  // version 1
                                   return b;
                               }()};
    for (const Bytes& p : malformed) EXPECT_EQ(-1, relay(p, 5000, false));
    EXPECT_EQ(-1, h264.SendH264SVCRelayPacket(5000, nullptr, 20, kSource, false));
    EXPECT_EQ(-1, relay(Incoming(1, 100, false, {0x41}), 5000, false, 0x1234));
    EXPECT_EQ(-1, relay(Incoming(1, 100, false, Bytes(videotest::kMaxData + 1, 1)), 5000, false));
    EXPECT_TRUE(v.packets().empty());

    // One access unit: base, base again (duplicate), layer 1 ends what is relayed, layer
    // 2 is left out; then the next one, and a late packet of the first.
    const Bytes base = {0x78, 0, 2, 0x6E, 0x01};
    const Bytes layer1 = {0x74, 0xC1, 0x10, 0x07, 0x55};
    const Bytes layer2 = {0x74, 0xC1, 0x20, 0x07, 0x66};
    EXPECT_EQ(0, relay(Incoming(10, 100, false, base), 5000, false));
    EXPECT_EQ(0, relay(Incoming(10, 100, false, base), 5000, false));
    EXPECT_EQ(0, relay(Incoming(11, 100, false, layer1), 5000, true));
    EXPECT_EQ(0, relay(Incoming(12, 100, true, layer2), 5000, false));
    EXPECT_EQ(0, relay(Incoming(13, 200, true, base), 8000, false));
    EXPECT_EQ(0, relay(Incoming(9, 100, false, base), 8000, false));
    ASSERT_EQ(3u, v.packets().size());
    const Bytes payloads[] = {base, layer1, base};
    const uint32_t stamps[] = {5000, 5000, 8000};
    const bool markers[] = {false, true, true};
    for (size_t i = 0; i < 3; ++i) {
        const Bytes& p = v.packets()[i];
        EXPECT_EQ(sendertest::kSeq + i, sendertest::Seq(p)) << i;
        EXPECT_EQ(stamps[i], sendertest::Ts(p)) << i;
        EXPECT_EQ(markers[i], sendertest::Marker(p)) << i;
        EXPECT_EQ(100, p[1] & 0x7F) << i;
        EXPECT_EQ(sendertest::kSsrc, static_cast<uint32_t>(p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11])) << i;
        EXPECT_EQ(payloads[i], PayloadOf(p)) << i;
    }
}

// Filler packets for both formats: of a run of bytes through this sender's numbering,
// and one packet under a header the caller gives.
TEST(FillerDataTest, TsharkReadsFillerUnitsOfTheGivenLength) {
    struct Format {
        const char* name;
        int8_t pt;
        Bytes header;
        const char* type_field;
        const char* type;
    } formats[] = {
        {"h264", videotest::kH264Pt, {0x0C}, "h264.nal_unit_hdr", "12"},
        {"h265", videotest::kH265Pt, {0x4C, 0x01}, "h265.nal_unit_type", "38"},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        VideoRig v;
        RTPSenderH264 h264(&v.rig.sender, &v.video);
        RTPSenderH265 h265(&v.rig.sender, &v.video);
        const bool is264 = f.header.size() == 1;
        auto run = [&](uint32_t ts, uint32_t bytes) {
            return is264 ? h264.SendH264FillerData(ts, f.pt, bytes) : h265.SendH265FillerData(ts, f.pt, bytes);
        };
        WebRtcRTPHeader given;
        given.header.payloadType = static_cast<uint8_t>(f.pt);
        given.header.sequenceNumber = 0x7777;
        given.header.timestamp = 0x01020304;
        auto one = [&](uint16_t bytes) {
            return is264 ? h264.SendH264FillerData(&given, bytes, 0xABCD0001)
                         : h265.SendH265FillerData(&given, bytes, 0xABCD0001);
        };
        ASSERT_EQ(0, run(900, 3000));
        ASSERT_EQ(0, run(1800, 1));  // too short for a NAL unit: header and one byte
        ASSERT_EQ(0, one(40));
        EXPECT_EQ(-1, one(static_cast<uint16_t>(videotest::kMaxData + 1)));
        EXPECT_EQ(-1, one(static_cast<uint16_t>(f.header.size())));
        EXPECT_EQ(-1, is264 ? h264.SendH264FillerData(nullptr, 40, 1) : h265.SendH265FillerData(nullptr, 40, 1));
        const size_t sizes[] = {1200, 1200, 600, f.header.size() + 1, 40};
        ASSERT_EQ(5u, v.packets().size());
        for (size_t i = 0; i < 5; ++i) {
            const Bytes& p = v.packets()[i];
            const Bytes payload = PayloadOf(p);
            ASSERT_EQ(sizes[i], payload.size()) << i;
            EXPECT_EQ(f.header, Bytes(payload.begin(), payload.begin() + f.header.size())) << i;
            EXPECT_EQ(Bytes(payload.size() - f.header.size(), 0xFF), Bytes(payload.begin() + f.header.size(), payload.end()))
                << i;
            EXPECT_FALSE(sendertest::Marker(p)) << i;
            if (i < 4) {
                EXPECT_EQ(sendertest::kSeq + i, sendertest::Seq(p)) << i;
            }
        }
        const Bytes& given_packet = v.packets()[4];
        EXPECT_EQ(0x7777, sendertest::Seq(given_packet));
        EXPECT_EQ(0x01020304u, sendertest::Ts(given_packet));
        EXPECT_EQ(0xABCD0001u, static_cast<uint32_t>(given_packet[8] << 24 | given_packet[9] << 16 |
                                                     given_packet[10] << 8 | given_packet[11]));
        // Run packets can be resent; the one under a foreign number is not kept.
        EXPECT_EQ(static_cast<int32_t>(12 + 1200), v.rig.sender.ReSendPacket(sendertest::kSeq));
        EXPECT_LE(v.rig.sender.ReSendPacket(0x7777), 0);

        if (!testsupport::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
        testsupport::TempDir dir;
        const std::string path = dir.file("filler.pcap");
        std::vector<testsupport::PcapDatagram> datagrams;
        for (size_t i = 0; i < 5; ++i) datagrams.push_back({5004, kRtpPort, v.packets()[i]});
        ASSERT_TRUE(testsupport::WritePcap(path, datagrams));
        const std::vector<std::string> rules = {"udp.port==" + std::to_string(kRtpPort) + ",rtp",
                                                "rtp.pt==" + std::to_string(f.pt) + "," + f.name};
        const std::string decode = testsupport::RunTshark(path, rules);
        for (const std::string& complaint : testsupport::TsharkComplaints()) {
            EXPECT_EQ(decode.find(complaint), std::string::npos) << complaint;
        }
        const std::vector<std::string> lines = testsupport::RunTsharkFields(path, rules, {"udp.length", f.type_field});
        ASSERT_EQ(5u, lines.size()) << decode;
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(std::to_string(8 + 12 + sizes[i]) + ";" + f.type, lines[i]) << i;
        }
    }
}

}  // namespace
}  // namespace h264svc
}  // namespace webrtc
