// The decoder database rules, the decoder layer's type table, and packet durations,
// with Opus durations read from packets made by libopus's encoder.
#include <stdint.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <opus/opus.h>

#include "tests/webrtc/modules/audio_coding/audio_packets.h"
#include "tests/webrtc/modules/audio_coding/opus_packets.h"
#include "webrtc/modules/audio_coding/neteq4/decoder_database.h"
#include "webrtc/modules/audio_coding/neteq4/interface/audio_decoder.h"

namespace webrtc {
namespace {

using audiotest::MakePacket;
using audiotest::OpusPackets;
using audiotest::OwnedList;

// An outside decoder that reports its life.
class RecordingDecoder : public AudioDecoder {
public:
    // The destructor sets *destroyed, and every Init adds one to *inits, so both targets must
    // outlive the decoder.
    RecordingDecoder(int* inits, bool* destroyed) : AudioDecoder(kDecoderPCMu), inits_(inits), destroyed_(destroyed) {}
    ~RecordingDecoder() override { *destroyed_ = true; }
    int Init() override {
        ++*inits_;
        return 0;
    }
    // The byte length is reported as the duration.
    int PacketDuration(const uint8_t*, size_t encoded_len) const override { return static_cast<int>(encoded_len); }

private:
    int* inits_;
    bool* destroyed_;
};

// One RegisterPayload call and the status it must return.
struct RegisterCase {
    uint8_t pt;
    NetEqDecoder type;
    int expected;
};

// Registrations run in order. A payload type above 127 is rejected before the codec is looked at:
// 200 with CELT still gives the payload-type error. A taken type is rejected whatever codec is
// asked for, and CELT types are not supported. Only 98, 127 and 0 succeed.
TEST(DecoderDatabaseTest, RegistrationRules) {
    DecoderDatabase database;
    EXPECT_TRUE(database.Empty());
    const RegisterCase cases[] = {
        {98, kDecoderG722, DecoderDatabase::kOK},
        {98, kDecoderG722, DecoderDatabase::kDecoderExists},
        {98, kDecoderOpus, DecoderDatabase::kDecoderExists},
        {128, kDecoderPCMu, DecoderDatabase::kInvalidRtpPayloadType},
        {200, kDecoderCELT_32, DecoderDatabase::kInvalidRtpPayloadType},  // payload type is checked first
        {99, kDecoderCELT_32, DecoderDatabase::kCodecNotSupported},
        {99, kDecoderCELT_32_2ch, DecoderDatabase::kCodecNotSupported},
        {127, kDecoderRED, DecoderDatabase::kOK},
        {0, kDecoderPCMu, DecoderDatabase::kOK},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pt));
        EXPECT_EQ(c.expected, database.RegisterPayload(c.pt, c.type));
    }
    EXPECT_EQ(3, database.Size());
    EXPECT_EQ(kDecoderG722, database.GetDecoderInfo(98)->codec_type);  // the first registration stays
    EXPECT_EQ(16000, database.GetDecoderInfo(98)->fs_hz);
    // RED's info holds -1 as its rate.
    EXPECT_EQ(-1, database.GetDecoderInfo(127)->fs_hz);
    // An unregistered type has no info.
    EXPECT_EQ(0, database.GetDecoderInfo(99));

    // RED and DTMF have no decoder; asking creates nothing.
    ASSERT_EQ(DecoderDatabase::kOK, database.RegisterPayload(101, kDecoderAVT));
    EXPECT_EQ(0, database.GetDecoder(127));
    EXPECT_EQ(0, database.GetDecoderInfo(127)->decoder);
    EXPECT_EQ(0, database.GetDecoder(101));
    // Type 55 was never registered.
    EXPECT_EQ(0, database.GetDecoder(55));

    // Other types get theirs on first use, once.
    EXPECT_EQ(0, database.GetDecoderInfo(98)->decoder);
    // The first request creates the decoder, and the second returns the same object.
    AudioDecoder* g722 = database.GetDecoder(98);
    ASSERT_TRUE(g722);
    EXPECT_EQ(kDecoderG722, g722->codec_type());
    EXPECT_EQ(g722, database.GetDecoder(98));

    // Reset removes every registration and clears the active decoder.
    database.Reset();
    EXPECT_TRUE(database.Empty());
    EXPECT_EQ(0, database.GetActiveDecoder());
}

// Types 9 and 30 are added to the channel's types so that PCMu has two payload types and the 48
// kHz noise type is also checked.
TEST(DecoderDatabaseTest, KindsAndLookups) {
    DecoderDatabase database;
    audiotest::RegisterChannelTypes(&database);
    ASSERT_EQ(DecoderDatabase::kOK, database.RegisterPayload(9, kDecoderPCMu));
    ASSERT_EQ(DecoderDatabase::kOK, database.RegisterPayload(30, kDecoderCNGswb48kHz));
    EXPECT_EQ(0, database.GetRtpPayloadType(kDecoderPCMu));  // lowest of 0 and 9
    // A codec with no registered payload type gives the error value.
    EXPECT_EQ(DecoderDatabase::kRtpPayloadTypeError, database.GetRtpPayloadType(kDecoderISAC));

    struct {
        uint8_t pt;
        bool cng, dtmf, red;
    } kinds[] = {{13, true, false, false}, {100, true, false, false}, {30, true, false, false},
                 {101, false, true, false}, {127, false, false, true}, {0, false, false, false},
                 {55, false, false, false}};
    // Each listed type is at most one of comfort noise, DTMF or RED. The speech type 0 and the
    // unregistered 55 are none of them.
    for (const auto& k : kinds) {
        SCOPED_TRACE(static_cast<int>(k.pt));
        EXPECT_EQ(k.cng, database.IsComfortNoise(k.pt));
        EXPECT_EQ(k.dtmf, database.IsDtmf(k.pt));
        EXPECT_EQ(k.red, database.IsRed(k.pt));
    }
    EXPECT_TRUE(database.IsType(98, kDecoderG722));
    EXPECT_FALSE(database.IsType(98, kDecoderG722_2ch));

    OwnedList list;
    // An empty list passes. The list fails once any packet carries an unregistered payload type.
    EXPECT_EQ(DecoderDatabase::kOK, database.CheckPayloadTypes(*list));
    list->push_back(MakePacket(1, 0, 0));
    list->push_back(MakePacket(2, 0, 98));
    EXPECT_EQ(DecoderDatabase::kOK, database.CheckPayloadTypes(*list));
    list->push_back(MakePacket(3, 0, 55));
    EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database.CheckPayloadTypes(*list));
}

// One speech decoder and one comfort-noise decoder are active at a time. Switching drops the
// previous decoder object, asking for the active type again keeps it and reports no new decoder,
// and removing an active type clears that role.
TEST(DecoderDatabaseTest, ActiveDecodersAreReplacedAndRemoved) {
    DecoderDatabase database;
    audiotest::RegisterChannelTypes(&database);
    bool new_decoder = false;
    // An unregistered type cannot become active.
    EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database.SetActiveDecoder(55, &new_decoder));

    EXPECT_EQ(DecoderDatabase::kOK, database.SetActiveDecoder(0, &new_decoder));
    EXPECT_TRUE(new_decoder);
    AudioDecoder* pcmu = database.GetActiveDecoder();
    ASSERT_TRUE(pcmu);
    EXPECT_EQ(kDecoderPCMu, pcmu->codec_type());

    EXPECT_EQ(DecoderDatabase::kOK, database.SetActiveDecoder(98, &new_decoder));
    EXPECT_TRUE(new_decoder);
    EXPECT_EQ(0, database.GetDecoderInfo(0)->decoder);  // dropped, created afresh when used
    EXPECT_EQ(kDecoderG722, database.GetActiveDecoder()->codec_type());

    EXPECT_EQ(DecoderDatabase::kOK, database.SetActiveDecoder(98, &new_decoder));
    EXPECT_FALSE(new_decoder);
    EXPECT_TRUE(database.GetDecoderInfo(98)->decoder);

    EXPECT_EQ(DecoderDatabase::kOK, database.SetActiveCngDecoder(13));
    ASSERT_TRUE(database.GetActiveCngDecoder());
    EXPECT_EQ(DecoderDatabase::kOK, database.SetActiveCngDecoder(100));
    // The previous comfort-noise decoder object is released on the switch.
    EXPECT_EQ(0, database.GetDecoderInfo(13)->decoder);
    EXPECT_EQ(kDecoderCNGswb32kHz, database.GetActiveCngDecoder()->codec_type());
    EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database.SetActiveCngDecoder(55));

    // Removing the active comfort-noise type clears the active noise decoder, and a second removal
    // finds nothing.
    EXPECT_EQ(DecoderDatabase::kOK, database.Remove(100));
    EXPECT_EQ(0, database.GetActiveCngDecoder());
    EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database.Remove(100));
    EXPECT_EQ(DecoderDatabase::kOK, database.Remove(98));
    EXPECT_EQ(0, database.GetActiveDecoder());
    // With the active ids cleared a new active type needs nothing released.
    EXPECT_EQ(DecoderDatabase::kOK, database.SetActiveDecoder(0, &new_decoder));
    EXPECT_TRUE(new_decoder);
}

// external is declared before database, so the database is destroyed first while the decoder is
// still alive. Payload type, codec, sample rate and pointer are each checked before Init, so inits
// stays 0 until the 48 kHz insert succeeds.
TEST(DecoderDatabaseTest, ExternalDecodersStayTheCallers) {
    int inits = 0;
    bool destroyed = false;
    std::unique_ptr<RecordingDecoder> external(new RecordingDecoder(&inits, &destroyed));
    DecoderDatabase database;
    struct {
        uint8_t pt;
        NetEqDecoder type;
        int fs_hz;
        AudioDecoder* decoder;
        int expected;
        int inits_after;
    } cases[] = {
        {128, kDecoderPCMu, 8000, external.get(), DecoderDatabase::kInvalidRtpPayloadType, 0},
        {96, kDecoderCELT_32, 8000, external.get(), DecoderDatabase::kCodecNotSupported, 0},
        {96, kDecoderPCMu, 44100, external.get(), DecoderDatabase::kInvalidSampleRate, 0},
        {96, kDecoderPCMu, 8000, 0, DecoderDatabase::kInvalidPointer, 0},
        {96, kDecoderPCMu, 48000, external.get(), DecoderDatabase::kOK, 1},
        // Initialised, but not stored.
        {96, kDecoderPCMu, 16000, external.get(), DecoderDatabase::kDecoderExists, 2},
    };
    for (const auto& c : cases) {
        // For the duplicate, Init still runs (inits 2), but the stored rate stays 48000.
        EXPECT_EQ(c.expected, database.InsertExternal(c.pt, c.type, c.fs_hz, c.decoder));
        EXPECT_EQ(c.inits_after, inits);
    }
    // The first successful insert's rate and decoder remain.
    EXPECT_EQ(48000, database.GetDecoderInfo(96)->fs_hz);
    EXPECT_TRUE(database.GetDecoderInfo(96)->external);
    EXPECT_EQ(external.get(), database.GetDecoder(96));

    // Switching the active role away keeps an outside decoder in place: it cannot be
    // created again.
    ASSERT_EQ(DecoderDatabase::kOK, database.RegisterPayload(0, kDecoderPCMu));
    bool new_decoder = false;
    ASSERT_EQ(DecoderDatabase::kOK, database.SetActiveDecoder(96, &new_decoder));
    ASSERT_EQ(DecoderDatabase::kOK, database.SetActiveDecoder(0, &new_decoder));
    EXPECT_TRUE(new_decoder);
    // After 96 loses the active role, its decoder is still the caller's object.
    EXPECT_EQ(external.get(), database.GetDecoder(96));

    // Remove and Reset drop the registration without deleting the decoder, so it can be inserted
    // again.
    EXPECT_EQ(DecoderDatabase::kOK, database.Remove(96));
    EXPECT_FALSE(destroyed);
    ASSERT_EQ(DecoderDatabase::kOK, database.InsertExternal(96, kDecoderPCMu, 8000, external.get()));
    database.Reset();
    EXPECT_FALSE(destroyed);
    ASSERT_EQ(DecoderDatabase::kOK, database.InsertExternal(96, kDecoderPCMu, 8000, external.get()));
}

// kDecoderArbitrary registers but has no decoder object, and asking for one ends the process.
// EXPECT_DEATH runs the call in a child process and matches its output against "decoder".
TEST(DecoderDatabaseTest, TypeWithoutDecoderObjectStops) {
    DecoderDatabase database;
    ASSERT_EQ(DecoderDatabase::kOK, database.RegisterPayload(96, kDecoderArbitrary));
    EXPECT_DEATH(database.GetDecoder(96), "decoder");
}

// For each type the test checks three things: whether the layer supports it, the rate it reports,
// and whether the factory returns an object, which must initialise with 0. RED, DTMF and arbitrary
// are supported but have no decoder, while CELT is neither. Opus and the 48 kHz noise type report
// 32000.
TEST(AudioDecoderLayerTest, SupportRatesAndFactory) {
    struct {
        NetEqDecoder type;
        bool supported;
        int fs_hz;
        bool has_decoder;
    } cases[] = {
        {kDecoderPCMu, true, 8000, true},           {kDecoderILBC, true, 8000, true},
        {kDecoderISAC, true, 16000, true},          {kDecoderISACfb, true, 32000, true},
        {kDecoderPCM16Bswb48kHz, true, 48000, true}, {kDecoderPCM16B_5ch, true, 8000, true},
        {kDecoderG722, true, 16000, true},          {kDecoderG722_crypt, true, 16000, true},
        {kDecoderRED, true, -1, false},             {kDecoderAVT, true, -1, false},
        {kDecoderCNGswb48kHz, true, 32000, true},   {kDecoderArbitrary, true, -1, false},
        {kDecoderOpus, true, 32000, true},          {kDecoderOpus_2ch, true, 32000, true},
        {kDecoderCELT_32, false, -1, false},        {kDecoderCELT_32_2ch, false, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(c.supported, AudioDecoder::CodecSupported(c.type));
        EXPECT_EQ(c.fs_hz, AudioDecoder::CodecSampleRateHz(c.type));
        std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(c.type));
        EXPECT_EQ(c.has_decoder, decoder != nullptr);
        if (decoder) {
            // The encrypted G722 type yields a decoder that reports plain G722.
            EXPECT_EQ(c.type == kDecoderG722_crypt ? kDecoderG722 : c.type, decoder->codec_type());
            EXPECT_EQ(0, decoder->Init());
        }
    }
}

// Durations are in samples per channel. PCMu uses 1 byte per sample and PCM16B 2 bytes, so 1600
// bytes over 5 channels is 160, and 1920 bytes of mono 48 kHz is 960. G722 gives two samples per
// byte per channel, so 160 bytes become 320. iLBC frames of 38 and 50 bytes are 160 and 240
// samples, and their doubles scale; 77 bytes gives -1. iSAC gives -1, noise 0, and an empty PCMu
// packet 0.
TEST(AudioDecoderLayerTest, PacketDurations) {
    struct {
        NetEqDecoder type;
        size_t length;
        int expected;
    } cases[] = {
        {kDecoderPCMu, 160, 160},          {kDecoderPCMa, 80, 80},           {kDecoderPCMu_2ch, 320, 160},
        {kDecoderPCM16B, 320, 160},        {kDecoderPCM16Bwb_2ch, 640, 160}, {kDecoderPCM16B_5ch, 1600, 160},
        {kDecoderPCM16Bswb48kHz, 1920, 960}, {kDecoderG722, 160, 320},      {kDecoderG722_2ch, 320, 320},
        {kDecoderG722_crypt, 80, 160},     {kDecoderILBC, 38, 160},          {kDecoderILBC, 76, 320},
        {kDecoderILBC, 50, 240},           {kDecoderILBC, 100, 480},         {kDecoderILBC, 77, -1},
        {kDecoderISAC, 60, -1},            {kDecoderCNGnb, 9, 0},            {kDecoderPCMu, 0, 0},
    };
    // The bytes are the same for every case; only the length changes.
    const std::vector<uint8_t> payload(2000, 0x55);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(c.type));
        ASSERT_TRUE(decoder);
        EXPECT_EQ(c.expected, decoder->PacketDuration(payload.data(), c.length));
    }
}

// Frames from 2.5 to 120 ms are encoded at 48 kHz in mono and stereo, each with its own database
// so the decoder matches the channel count. For example, 960 samples (20 ms) read back as 640.
TEST(AudioDecoderLayerTest, OpusDurationsFromRealPackets) {
    const int frame_sizes_48k[] = {120, 240, 480, 960, 1920, 2880, 3840, 4800, 5760};  // 2.5 .. 120 ms
    for (int channels = 1; channels <= 2; ++channels) {
        OpusPackets packets(channels);
        DecoderDatabase database;
        ASSERT_EQ(DecoderDatabase::kOK, database.RegisterPayload(120, channels == 1 ? kDecoderOpus : kDecoderOpus_2ch));
        AudioDecoder* decoder = database.GetDecoder(120);
        ASSERT_TRUE(decoder);
        for (int frame : frame_sizes_48k) {
            SCOPED_TRACE(frame);
            const std::vector<uint8_t> packet = packets.Encode(frame);
            // Durations are given at the 32 kHz this decoder type reports.
            EXPECT_EQ(frame * 2 / 3, decoder->PacketDuration(packet.data(), packet.size()));
        }
    }
}

// Three 20 ms frames (960 samples at 48 kHz each) are joined into one packet. Read at 32 kHz, that
// is 3 * 640 = 1920.
TEST(AudioDecoderLayerTest, OpusDurationOfRepacketizedAndBrokenPackets) {
    OpusPackets packets(1);
    std::vector<std::vector<uint8_t>> frames;
    OpusRepacketizer* repacketizer = opus_repacketizer_create();
    for (int i = 0; i < 3; ++i) {
        frames.push_back(packets.Encode(960));
        ASSERT_EQ(OPUS_OK, opus_repacketizer_cat(repacketizer, frames.back().data(),
                                                 static_cast<opus_int32>(frames.back().size())));
    }
    // The 4000-byte buffer holds the joined packet, and opus_repacketizer_out returns its length
    // or a negative error.
    std::vector<uint8_t> joined(4000);
    const int joined_length = opus_repacketizer_out(repacketizer, joined.data(), static_cast<opus_int32>(joined.size()));
    // The repacketizer is destroyed before the check, so a failed assertion leaves nothing
    // allocated.
    opus_repacketizer_destroy(repacketizer);
    ASSERT_GT(joined_length, 0);

    std::unique_ptr<AudioDecoder> decoder(AudioDecoder::CreateAudioDecoder(kDecoderOpus));
    ASSERT_EQ(0, decoder->Init());
    EXPECT_EQ(1920, decoder->PacketDuration(joined.data(), static_cast<size_t>(joined_length)));  // 60 ms

    // A code-3 packet without its frame-count byte, and no packet at all: unknown.
    const uint8_t code3_cut[] = {static_cast<uint8_t>((frames[0][0] & 0xFC) | 0x03)};
    EXPECT_GT(0, decoder->PacketDuration(code3_cut, sizeof(code3_cut)));
    // A real packet with zero length and a null pointer both give a negative duration.
    EXPECT_GT(0, decoder->PacketDuration(frames[0].data(), 0));
    EXPECT_GT(0, decoder->PacketDuration(0, 10));
}

}  // namespace
}  // namespace webrtc
