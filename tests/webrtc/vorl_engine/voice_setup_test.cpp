// Voice engine and channel set-up: channel ids, codec rules, redundancy, NACK, delay
// and BWE settings, and the built-in cipher.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webrtc/support/trace_capture.h"
#include "tests/webrtc/vorl_engine/voice_test_support.h"
#include "webrtc/modules/audio_coding/main/source/nack.h"
#include "webrtc/vorl_engine/vorl_voc_encryption.h"
#include "webrtc/vorl_engine/vorl_voe.h"

namespace webrtc {
namespace {

using voicetest::Bytes;

// The test fills every slot up to kVoiceEngineMaxNumChannels and expects ids from 0 upward in
// order. One more creation is then refused. After channel 5 is deleted, the next creation takes id
// 5 again instead of a number above the others.
TEST(VorlVoeTest, ChannelIdsRunOutAtTheLimitAndAreReusedLowestFirst) {
    tracetest::TraceCapture capture;
    // 1024 channels trace far more lines than the writer's queue holds when the machine
    // is busy; only the error line is looked for.
    Trace::SetLevelFilter(kTraceError);
    SimulatedClock clock(voicetest::kStartUs);
    VorlVoe engine(3, &clock);
    for (int i = 0; i < VorlVoe::kVoiceEngineMaxNumChannels; ++i) {
        int id = -1;
        ASSERT_EQ(0, engine.CreateChannel(&id));
        ASSERT_EQ(i, id);
    }
    int id = -1;
    // With every slot taken, creation returns -1, and the check at the end expects that refusal to
    // be traced exactly once.
    EXPECT_EQ(-1, engine.CreateChannel(&id));
    ASSERT_EQ(0, engine.DeleteChannel(5));
    EXPECT_EQ(nullptr, engine.ChannelPtr(5));
    // Deleting the same id a second time fails, so a delete is not repeatable.
    EXPECT_EQ(-1, engine.DeleteChannel(5));
    // Slot 5 is the lowest free id, so it is handed out ahead of any other.
    ASSERT_EQ(0, engine.CreateChannel(&id));
    EXPECT_EQ(5, id);
    EXPECT_NE(nullptr, engine.ChannelPtr(5));
    EXPECT_EQ(1, capture.CountEndingWith("Max number of channels reached: 1024"));
}

TEST(VorlVoeTest, VideoSyncReachesTheChannels) {
    SimulatedClock clock(voicetest::kStartUs);
    VorlVoe engine(3, &clock);
    int id = -1;
    ASSERT_EQ(0, engine.CreateChannel(&id));
    // Each sync call below takes a channel id and returns -1 for id + 1, which was never created.
    VorlVoeVideoSync* sync = VorlVoeVideoSync::GetInterface(&engine);
    RtpRtcp* module = nullptr;
    EXPECT_EQ(0, sync->GetRtpRtcp(id, module));
    EXPECT_EQ(engine.ChannelPtr(id)->rtp_rtcp(), module);
    EXPECT_EQ(-1, sync->GetRtpRtcp(id + 1, module));
    EXPECT_EQ(0, sync->SetMinimumPlayoutDelay(id, 100));
    // 10001 ms is refused while 100 is taken, so the limit lies between them.
    EXPECT_EQ(-1, sync->SetMinimumPlayoutDelay(id, 10001));
    EXPECT_EQ(-1, sync->SetMinimumPlayoutDelay(id + 1, 100));
    EXPECT_EQ(0, sync->SetInitialPlayoutDelay(id, 100));
    int jitter = 7;
    int playout = 7;
    // The call fails, but the jitter out-value is still overwritten from 7 to 0; playout is not
    // checked.
    EXPECT_EQ(-1, sync->GetDelayEstimate(id, &jitter, &playout));  // nothing extracted yet
    EXPECT_EQ(0, jitter);
    int buffer_ms = 5;
    // buffer_ms starts at 5, so the check shows the call really wrote 0 for a channel that has
    // received nothing.
    EXPECT_EQ(0, sync->GetPlayoutBufferSize(id, buffer_ms));
    EXPECT_EQ(0, buffer_ms);
}

class VorlVocSetupTest : public ::testing::Test {
protected:
    // clock_ is declared before voc_, so it is built before the channel that points to it and
    // destroyed after it. Each test gets a fresh channel with id 2.
    VorlVocSetupTest() : clock_(voicetest::kStartUs), voc_(new VorlVoc(2, 1, nullptr, &clock_)) {}

    SimulatedClock clock_;
    std::unique_ptr<VorlVoc> voc_;
};

// Order matters here. CN registered first leaves codec() naming CN, and Opus then takes its place
// as the codec. PCMU is refused with a trace naming the held type 120. Opus again, even at 40 ms,
// is accepted and only changes output_size_ms.
TEST_F(VorlVocSetupTest, TheFirstReceiveCodecReplacesComfortNoiseAndOnlyItsDurationMayChange) {
    tracetest::TraceCapture capture;
    CodecInst opus = voicetest::Opus(20);
    CodecInst pcmu = {0, "PCMU", 8000, 160, 1, 64000, 20};
    CodecInst cn = {100, "CN", 32000, 640, 1, 0, 20};
    EXPECT_EQ(0, voc_->SetRecvPtype(cn));  // comfort noise is registered beside the codec
    EXPECT_EQ(std::string("CN"), voc_->codec().plname);
    EXPECT_EQ(0, voc_->SetRecvPtype(opus));
    EXPECT_EQ(120, voc_->codec().pltype);
    EXPECT_EQ(20, voc_->output_size_ms());
    EXPECT_EQ(-1, voc_->SetRecvPtype(pcmu));
    EXPECT_EQ(0, voc_->SetRecvPtype(opus));  // the same again
    CodecInst opus40 = voicetest::Opus(40);
    EXPECT_EQ(0, voc_->SetRecvPtype(opus40));
    EXPECT_EQ(40, voc_->output_size_ms());
    EXPECT_EQ(1, capture.CountEndingWith("Register receive payload type 0 failed. Already set with 120"));
}

// A second Opus under pltype 111 returns 0 but keeps 120. A RED entry is also accepted without
// replacing the send codec.
TEST_F(VorlVocSetupTest, ASendCodecOfTheSameNameChangesNothing) {
    CodecInst opus = voicetest::Opus();
    ASSERT_EQ(0, voc_->SetSendPtype(opus));
    CodecInst other = opus;
    other.pltype = 111;
    EXPECT_EQ(0, voc_->SetSendPtype(other));
    EXPECT_EQ(120, voc_->codec().pltype);
    CodecInst red = {127, "RED", 8000, 0, 1, 0, 0};
    EXPECT_EQ(0, voc_->SetSendPtype(red));
    EXPECT_EQ(120, voc_->codec().pltype);
}

// 128 does not fit the 7-bit RTP payload type field. Asking for the same state twice returns 0 but
// traces "not change". The count accepts 1 but not 3.
TEST_F(VorlVocSetupTest, RedundancyRefusesTypesAbove127AndReportsAnUnchangedState) {
    tracetest::TraceCapture capture;
    EXPECT_EQ(-1, voc_->SetFECStatus(true, 128));
    EXPECT_FALSE(voc_->red_enabled());
    EXPECT_EQ(0, voc_->SetFECStatus(true, 127));
    EXPECT_TRUE(voc_->red_enabled());
    EXPECT_EQ(0, voc_->SetFECStatus(true, 127));
    EXPECT_EQ(-1, voc_->SetFECCount(3));
    EXPECT_EQ(0, voc_->SetFECCount(1));
    EXPECT_EQ(1, voc_->red_count());
    EXPECT_EQ(1, capture.CountEndingWith("SetFECStatus() invalid RED payload type"));
    EXPECT_EQ(1, capture.CountEndingWith("SetFECStatus() FEC status not change"));
}

// Whether 3 is listed as missing after 1, 2 and 6 arrived.
bool ThreeIsMissing(const Nack& nack) {
    // A number that is absent and a number present but not flagged missing both give false.
    const Nack::NackList list = nack.GetNackList();
    const auto it = list.find(3);
    return it != list.end() && it->second.is_missing;
}

TEST_F(VorlVocSetupTest, NackTakesOneTo500PacketsAndALaterThresholdWithRedundancy) {
    // Both 0 and 501 leave NACK off. 500 is accepted and also puts the module in RTCP-based NACK.
    voc_->SetNACKStatus(true, 0);
    EXPECT_FALSE(voc_->nack_enabled());
    voc_->SetNACKStatus(true, 501);
    EXPECT_FALSE(voc_->nack_enabled());
    voc_->SetNACKStatus(true, 500);
    ASSERT_TRUE(voc_->nack_enabled());
    EXPECT_EQ(kNackRtcp, voc_->rtp_rtcp()->NACK());

    // Without redundancy a number three behind the newest counts as missing ...
    Nack* nack = const_cast<Nack*>(voc_->nack());
    // The timestamps step by 960, 20 ms at 48 kHz. The jump from 2 to 6 leaves 3, 4 and 5 absent,
    // and 3 is three behind the newest.
    for (uint16_t sn : {1, 2, 6}) nack->UpdateLastReceivedPacket(sn, sn * 960u);
    EXPECT_TRUE(ThreeIsMissing(*nack));
    // ... with it, only from four behind.
    voc_->SetNACKStatus(false, 0);
    EXPECT_FALSE(voc_->nack_enabled());
    ASSERT_EQ(0, voc_->SetFECStatus(true, 127));
    voc_->SetNACKStatus(true, 500);
    nack = const_cast<Nack*>(voc_->nack());
    for (uint16_t sn : {1, 2, 6}) nack->UpdateLastReceivedPacket(sn, sn * 960u);
    // With redundancy on, 3 is not yet missing. Its frame can still come back as the copy carried
    // three packets later, here in 6.
    EXPECT_FALSE(ThreeIsMissing(*nack));
}

TEST_F(VorlVocSetupTest, MinimumDelayAndBweLimits) {
    tracetest::TraceCapture capture;
    // 10000 is accepted while -1 and 10001 are refused. Only the 10001 refusal is looked for in
    // the trace.
    EXPECT_EQ(-1, voc_->SetMinimumDelay(10001));
    EXPECT_EQ(-1, voc_->SetMinimumDelay(-1));
    EXPECT_EQ(0, voc_->SetMinimumDelay(10000));

    // A receiver keeps no send bitrates.
    EXPECT_EQ(-1, voc_->SetBweSendBitrate(64000, 32000, 48000));
    EXPECT_EQ(-1, voc_->SetBweSendBitrate(64000));
    ASSERT_EQ(0, voc_->Open(true));
    // BWE cannot be enabled before a bitrate is set. The order 32000, 64000, 48000 is refused and
    // 64000, 32000, 48000 is taken. Once BWE is on, the three-rate form is refused but the
    // single-rate form still works.
    EXPECT_EQ(-1, voc_->SetBweStatus(true));
    EXPECT_EQ(-1, voc_->SetBweSendBitrate(32000, 64000, 48000));
    EXPECT_EQ(0, voc_->SetBweSendBitrate(64000, 32000, 48000));
    EXPECT_EQ(0, voc_->SetBweStatus(true));
    EXPECT_EQ(-1, voc_->SetBweStatus(true));
    EXPECT_EQ(-1, voc_->SetBweSendBitrate(64000, 32000, 48000));
    EXPECT_EQ(0, voc_->SetBweSendBitrate(50000));
    std::vector<VorlVocBweReceiver> receivers;
    // No receiver has reported yet, so the call succeeds with an empty list.
    EXPECT_EQ(0, voc_->GetBweSendStatus(receivers));
    EXPECT_TRUE(receivers.empty());
    EXPECT_EQ(1, capture.CountEndingWith("BWE: SetBweStatus failed. Send bitrate not set yet"));
    EXPECT_EQ(1, capture.CountEndingWith("BWE: SetBweStatus failed. Already enabled"));
    EXPECT_EQ(1, capture.CountEndingWith("SetMinimumDelay: out of range 10001"));
}

TEST(VorlVocEncryptionTest, ComplementWithTrailerAndRefusalWhenTooSmall) {
    VorlVocEncryption cipher;
    unsigned char in[2] = {0x00, 0xFF};
    unsigned char out[8] = {0};
    int bytes = 0;
    // Each byte is complemented and the trailer 'a', 'b' is appended, so 2 bytes become 4.
    cipher.encrypt(0, in, out, 2, &bytes, sizeof(out));
    ASSERT_EQ(4, bytes);
    EXPECT_EQ(Bytes({0xFF, 0x00, 'a', 'b'}), Bytes(out, out + 4));
    unsigned char back[8] = {0};
    // Decrypt strips the two trailer bytes and complements the rest back, so 4 bytes give the
    // original 2.
    cipher.decrypt(0, out, back, 4, &bytes, sizeof(back));
    ASSERT_EQ(2, bytes);
    EXPECT_EQ(Bytes({0x00, 0xFF}), Bytes(back, back + 2));

    // Three bytes of room for a four-byte result: nothing is written.
    unsigned char small[3] = {0x11, 0x11, 0x11};
    cipher.encrypt_rtcp(0, in, small, 2, &bytes, sizeof(small));
    // bytes still reports the 4 the result needs, while the 3-byte buffer keeps its 0x11 bytes.
    EXPECT_EQ(4, bytes);
    EXPECT_EQ(Bytes({0x11, 0x11, 0x11}), Bytes(small, small + 3));
    // One byte is shorter than the two-byte trailer, so nothing comes out.
    cipher.decrypt(0, in, back, 1, &bytes, sizeof(back));
    EXPECT_EQ(0, bytes);  // shorter than its trailer
}

TEST_F(VorlVocSetupTest, ADecryptedPacketThatWouldNotFitIsDroppedUnwritten) {
    tracetest::TraceCapture capture;
    CodecInst opus = voicetest::Opus();
    ASSERT_EQ(0, voc_->SetRecvPtype(opus));
    ASSERT_EQ(0, voc_->EnableDecrypt(true));
    // 1503 bytes decrypt to 1501: one more than the buffer.
    Bytes big(1503, 0x5A);
    // The RTCP and RTP paths each refuse the packet with -1, and each traces its own line, checked
    // at the end.
    EXPECT_EQ(-1, voc_->IncomingRTCPPacket(reinterpret_cast<const int8_t*>(big.data()), 1503, "127.0.0.1", 0, 1, 0));
    EXPECT_EQ(-1, voicetest::Receive(*voc_, big, 1));
    // A ciphered packet that fits goes in.
    const Bytes clear = voicetest::OpusPacket(7, 960);
    // Two extra bytes make room for the trailer that encryption appends.
    Bytes ciphered(clear.size() + 2);
    int bytes = 0;
    VorlVocEncryption().encrypt(0, const_cast<unsigned char*>(clear.data()), ciphered.data(),
                                static_cast<int>(clear.size()), &bytes, static_cast<int>(ciphered.size()));
    EXPECT_EQ(0, voicetest::Receive(*voc_, ciphered, 1));
    // One packet in the buffer shows the decrypted Opus packet was parsed and taken in.
    EXPECT_EQ(1, voc_->NumPacketsInBuffer());
    EXPECT_EQ(1, capture.CountEndingWith("InsertRTCPPacket: 1500 bytes is allocated as RTP decrytption output, "
                                         "external decryption used 1501 bytes. => memory is  now corrupted"));
    EXPECT_EQ(1, capture.CountEndingWith("InsertRTPPacket: 1500 bytes is allocated as RTP decrytption output, "
                                         "external decryption used 1501 bytes. => memory is  now corrupted"));
}

}  // namespace
}  // namespace webrtc
