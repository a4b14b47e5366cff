/*
 * Drives the audio receive path through a rig that registers PCMU, two comfort-noise types, opus,
 * telephone events and RED. The tests feed built RTP packets and inspect what reaches the data
 * sink and the feedback recorder. They cover speech delivery with its channel and energy fields,
 * telephone-event tracking and forwarding, and comfort noise with its effect on statistics and the
 * current frequency. They also cover RED unwrapping and the dead-or-alive verdict for short
 * payloads. Send numbers packets upwards from 100 and steps the timestamp by 160, so consecutive
 * calls look like one continuous stream.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/receive/receive_test_support.h"

namespace webrtc {
namespace {

using receivetest::Bytes;
using receivetest::Delivery;
using receivetest::ReceiverRig;
using receivetest::Rtp;

const uint8_t kPcmu = 0;
const uint8_t kCn8k = 13;
const uint8_t kCn16k = 98;
const uint8_t kOpus = 111;
const uint8_t kEvent = 106;
const uint8_t kAudioRed = 127;

struct AudioRig : ReceiverRig {
    AudioRig() : ReceiverRig(true) {
        receiver->RegisterReceivePayload("PCMU", kPcmu, 8000, 1, 64000);
        receiver->RegisterReceivePayload("CN", kCn8k, 8000, 1, 0);
        receiver->RegisterReceivePayload("CN", kCn16k, 16000, 1, 0);
        receiver->RegisterReceivePayload("opus", kOpus, 48000, 2, 0);
        receiver->RegisterReceivePayload("telephone-event", kEvent, 8000, 1, 0);
        receiver->RegisterReceivePayload("red", kAudioRed, 8000, 1, 0);
    }
    // seq is post-incremented and ts pre-incremented, so the first Send carries sequence 100 and
    // timestamp 160.
    int32_t Send(uint8_t pt, const Bytes& payload) { return Receive(Rtp(pt, seq++, ts += 160, payload)); }
    const std::vector<Delivery>& out() { return data.deliveries; }
    uint16_t seq = 100;
    uint32_t ts = 0;
};

// Filler bytes only; the tests check that the same bytes come out, not what they mean.
Bytes Speech(size_t length = 160) { return Bytes(length, 0x55); }

// Telephone events: code, end flag.
Bytes Events(const std::vector<std::pair<uint8_t, bool>>& events) {
    Bytes p;
    // Each event takes four bytes: the code, then a flags byte whose top bit alone differs between
    // end and not-end, then two fixed bytes.
    for (const auto& e : events) p.insert(p.end(), {e.first, static_cast<uint8_t>(e.second ? 0x8A : 0x0A), 0x01, 0x40});
    return p;
}

TEST(RtpReceiverAudioTest, SpeechIsDeliveredWithItsChannelsAndEnergyCount) {
    AudioRig rig;
    // The 3 passed last is expected back as numEnergy.
    ASSERT_EQ(0, rig.Receive(Rtp(kOpus, 1, 960, Speech(60), false, 0xA1B2C3D4, 3)));
    ASSERT_EQ(1u, rig.out().size());
    const Delivery& d = rig.out()[0];
    EXPECT_EQ(Speech(60), d.data);
    EXPECT_EQ(kAudioFrameSpeech, d.header.frameType);
    EXPECT_EQ(2, d.header.type.Audio.channel);
    EXPECT_EQ(3, d.header.type.Audio.numEnergy);
    EXPECT_FALSE(d.header.type.Audio.isCNG);
    // The first opus packet sets the strategy's frequency to the registered 48000 Hz and triggers
    // one decoder initialisation with two channels.
    EXPECT_EQ(48000u, rig.audio_strategy->AudioFrequency());
    ASSERT_EQ(1u, rig.feedback.inits.size());
    EXPECT_EQ(48000, rig.feedback.inits[0].frequency);
    EXPECT_EQ(2, rig.feedback.inits[0].channels);

    // No payload: nothing to deliver.
    EXPECT_EQ(0, rig.Send(kOpus, Bytes()));
    EXPECT_EQ(1u, rig.out().size());
}

TEST(RtpReceiverAudioTest, TelephoneEventsAreTrackedAndForwardedOnlyForDtmf) {
    AudioRig rig;
    // Forwarding off: consumed.
    EXPECT_EQ(0, rig.Send(kEvent, Events({{3, false}})));
    EXPECT_TRUE(rig.out().empty());
    // Six bytes is not a whole number of four-byte events, and such a packet is refused.
    EXPECT_EQ(-1, rig.Send(kEvent, Bytes(6, 0)));

    // From here on, events may be forwarded. The steps expect a delivery only when, after the
    // packet, no event is open or the lowest open code is below 16. Digit 3, opened while
    // forwarding was off, is still open at the first step.
    ASSERT_EQ(0, rig.audio_strategy->SetTelephoneEventForwardToDecoder(true));
    EXPECT_TRUE(rig.audio_strategy->TelephoneEventForwardToDecoder());
    struct Step {
        std::vector<std::pair<uint8_t, bool>> events;
        bool delivered;
    };
    const Step steps[] = {
        {{{3, true}}, true},    // ends the open digit 3
        {{{16, false}}, false}, // 16 is no digit and now the lowest open event
        {{{7, true}}, false},   // an end of an event never started changes nothing
        {{{16, true}}, true},   // nothing open any more
        {{{5, false}}, true},
        {{{16, false}}, true},  // 5 is still open and lowest
        {{{5, true}}, false},   // 16 left open
    };
    size_t expected = 0;
    for (const Step& s : steps) {
        ASSERT_EQ(0, rig.Send(kEvent, Events(s.events)));
        // The delivery count is cumulative, so each delivered step raises the expected total by
        // one.
        expected += s.delivered ? 1 : 0;
        EXPECT_EQ(expected, rig.out().size()) << int(s.events[0].first);
    }
    EXPECT_EQ(0, rig.out()[0].header.type.Audio.channel);  // events carry no channel count
}

TEST(RtpReceiverAudioTest, OnlyTheFirstTenEventsOfAPacketAreExamined) {
    struct Case {
        int late_digits_at;  // index of the first of two digit-3 events among 20s
        size_t events;
        bool delivered;
    };
    // With digits from index 8, the ninth and tenth events are 3s, so 3 becomes the lowest open
    // code and the packet is delivered. With digits at 10 and 11 of 12, the first ten are all code
    // 20, so nothing is delivered.
    const Case cases[] = {{8, 10, true}, {10, 12, false}};
    for (const Case& c : cases) {
        AudioRig rig;
        rig.audio_strategy->SetTelephoneEventForwardToDecoder(true);
        std::vector<std::pair<uint8_t, bool>> events;
        for (size_t i = 0; i < c.events; ++i) {
            // Every event is a start, with no end flag.
            events.push_back({static_cast<int>(i) >= c.late_digits_at ? 3 : 20, false});
        }
        ASSERT_EQ(0, rig.Send(kEvent, Events(events)));
        EXPECT_EQ(c.delivered ? 1u : 0u, rig.out().size()) << c.events;
    }
}

TEST(RtpReceiverAudioTest, ComfortNoiseIsMarkedAndSwitchingBetweenRatesRestartsStatistics) {
    AudioRig rig;
    // Three speech packets build up statistics that the comfort-noise steps can then restart.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, rig.Send(kPcmu, Speech()));
    EXPECT_EQ(3u, rig.Packets());
    struct Step {
        uint8_t pt;
        uint32_t packets_after;
        uint32_t frequency_after;
    };
    const Step steps[] = {
        {kCn8k, 4, 8000},   // first comfort noise: no restart
        {kCn16k, 1, 16000}, // another comfort-noise type: restart
        {kCn8k, 1, 8000},   // and back
        {kPcmu, 2, 8000},   // speech again, its type unchanged
    };
    for (const Step& s : steps) {
        // Comfort noise carries a one-byte payload, and speech the usual 160 bytes.
        ASSERT_EQ(0, rig.Send(s.pt, Speech(s.pt == kPcmu ? 160 : 1)));
        EXPECT_EQ(s.packets_after, rig.Packets()) << int(s.pt);
        EXPECT_EQ(s.frequency_after, rig.audio_strategy->AudioFrequency()) << int(s.pt);
        const Delivery& d = rig.out().back();
        const bool cn = s.pt != kPcmu;
        EXPECT_EQ(cn ? kAudioFrameCN : kAudioFrameSpeech, d.header.frameType);
        EXPECT_EQ(cn, d.header.type.Audio.isCNG);
        // Comfort noise is delivered with channel 0, and PCMU with its registered single channel.
        EXPECT_EQ(cn ? 0 : 1, d.header.type.Audio.channel);
    }
    // Comfort noise never re-initialises the decoder.
    EXPECT_EQ(1u, rig.feedback.inits.size());
}

TEST(RtpReceiverAudioTest, RedWithOneBlockIsUnwrappedAndOtherwiseDeliveredWhole) {
    AudioRig rig;
    // A plain PCMU packet goes first, so the four deliveries counted at the end include it.
    ASSERT_EQ(0, rig.Send(kPcmu, Speech()));
    // One block: the header names the block's type.
    Bytes single = {kPcmu};
    single.insert(single.end(), 160, 0x66);
    ASSERT_EQ(0, rig.Send(kAudioRed, single));
    EXPECT_EQ(Bytes(160, 0x66), rig.out().back().data);
    EXPECT_EQ(kPcmu, rig.out().back().header.header.payloadType);
    // Several blocks: delivered as they are.
    Bytes several = {0x80 | kPcmu, 0x00, 0x50, 0x0A, kPcmu};
    several.insert(several.end(), 20, 0x77);
    ASSERT_EQ(0, rig.Send(kAudioRed, several));
    EXPECT_EQ(several, rig.out().back().data);
    EXPECT_EQ(kAudioRed, rig.out().back().header.header.payloadType);
    EXPECT_EQ(1, rig.out().back().header.type.Audio.channel);
    // A RED packet carrying comfort noise is not handled as RED.
    Bytes noise = {kCn8k, 0x40};
    // The first byte names the 8 kHz comfort-noise type. Both bytes go out whole with channel 0,
    // as comfort noise sent on its own does.
    ASSERT_EQ(0, rig.Send(kAudioRed, noise));
    EXPECT_EQ(noise, rig.out().back().data);
    EXPECT_EQ(0, rig.out().back().header.type.Audio.channel);
    EXPECT_EQ(4u, rig.out().size());
}

TEST(RtpReceiverAudioTest, SilenceMeansNoRtpForShortPayloads) {
    struct Case {
        size_t payload;
        bool rtcp_alive;
        int64_t after_ms;
        RTPAliveType expected;
    };
    // A 5-byte payload with RTCP alive is alive at 500 ms and counts as no-RTP at 1000 ms. A
    // 10-byte payload, or dead RTCP, at 1000 ms gives dead instead.
    const Case cases[] = {
        {5, true, 500, kRtpAlive}, {5, true, 1000, kRtpNoRtp}, {10, true, 1000, kRtpDead}, {5, false, 1000, kRtpDead},
    };
    for (const Case& c : cases) {
        AudioRig rig;
        ASSERT_EQ(0, rig.Send(kPcmu, Speech(c.payload)));
        rig.clock.AdvanceTimeMilliseconds(c.after_ms);
        // Each call on a fresh rig produces exactly one verdict.
        rig.receiver->ProcessDeadOrAlive(c.rtcp_alive, rig.clock.TimeInMilliseconds());
        ASSERT_EQ(1u, rig.feedback.alives.size());
        EXPECT_EQ(c.expected, rig.feedback.alives[0]) << c.payload << " " << c.after_ms;
    }
}

}  // namespace
}  // namespace webrtc
