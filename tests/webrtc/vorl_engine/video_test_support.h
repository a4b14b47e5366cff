// Video channels on a simulated clock joined by the in-memory wires of the voice tests,
// carrying Annex B H.264 frames.
#ifndef TESTS_WEBRTC_VORL_ENGINE_VIDEO_TEST_SUPPORT_H_
#define TESTS_WEBRTC_VORL_ENGINE_VIDEO_TEST_SUPPORT_H_

#include <string.h>

#include <memory>
#include <vector>

#include "tests/webrtc/modules/rtp_rtcp/video_send/video_send_test_support.h"
#include "tests/webrtc/vorl_engine/voice_test_support.h"
#include "webrtc/modules/video_coding/main/source/encoded_frame.h"
#include "webrtc/vorl_engine/vorl_vic.h"

namespace videochanneltest {

using voicetest::Bytes;
using voicetest::Wire;

const uint8_t kH264Pt = 106;

inline webrtc::VideoCodec H264(uint8_t pt = kH264Pt) {
    webrtc::VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    strcpy(codec.plName, "H264");
    codec.codecType = webrtc::kVideoCodecH264;
    codec.plType = pt;
    codec.maxBitrate = 2000;
    return codec;
}

struct Frame {
    webrtc::FrameType type;
    std::vector<Bytes> nals;
};

// A key frame (SPS, PPS, an IDR slice larger than one packet) and two delta frames.
inline std::vector<Frame> H264Frames() {
    using videotest::Nal;
    return {
        {webrtc::kVideoFrameKey, {Nal({0x67}, 12, 1), Nal({0x68}, 5, 2), Nal({0x65}, 5000, 3)}},
        {webrtc::kVideoFrameDelta, {Nal({0x41}, 700, 4), Nal({0x41}, 1500, 5)}},
        {webrtc::kVideoFrameDelta, {Nal({0x41}, 100, 6)}},
    };
}

// A sending and a receiving video channel, each with its wire; NACK on both.
struct VideoPair {
    explicit VideoPair(bool nack = true) : clock(voicetest::kStartUs) {
        sender.reset(new webrtc::VorlVic(0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock));
        receiver.reset(
            new webrtc::VorlVic(1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &clock));
        webrtc::VideoCodec codec = H264();
        sender->Open(true);
        sender->SetSendPtype(codec);
        sender->SetTransport(&to_receiver);
        receiver->Open(false);
        receiver->SetRecvPtype(codec);
        receiver->SetTransport(&to_sender);
        // The packetizer switches RTCP on when it builds its stack.
        sender->rtp_rtcp()->SetRTCPStatus(webrtc::kRtcpCompound);
        receiver->rtp_rtcp()->SetRTCPStatus(webrtc::kRtcpCompound);
        if (nack) {
            sender->SetNACKStatus(true);
            receiver->SetNACKStatus(true);
        }
        sender->Start();
        receiver->Start();
    }
    ~VideoPair() {
        sender->Stop();
        receiver->Stop();
    }
    int32_t Send(const Frame& f) {
        const Bytes frame = videotest::AnnexB(f.nals);
        ts += 3000;
        return sender->SendOutgoingData(ts, static_cast<uint64_t>(clock.TimeInMilliseconds()), frame.data(),
                                        static_cast<uint32_t>(frame.size()), nullptr, f.type);
    }
    void Pump() {
        for (int round = 0; round < 100 && (!to_receiver.queue.empty() || !to_sender.queue.empty()); ++round) {
            voicetest::Deliver(to_receiver, *receiver, clock);
            voicetest::Deliver(to_sender, *sender, clock);
        }
    }
    // Every frame the receiver gives out now, as bytes.
    std::vector<Bytes> Extract() {
        std::vector<Bytes> out;
        for (int guard = 0; guard < 100; ++guard) {
            int64_t render = 0;
            webrtc::VCMEncodedFrame* frame = receiver->FrameForDecoding(0, render, true);
            if (!frame) break;
            out.emplace_back(frame->Buffer(), frame->Buffer() + frame->Length());
            receiver->ReleaseFrame(frame);
        }
        return out;
    }

    webrtc::SimulatedClock clock;
    Wire to_receiver;
    Wire to_sender;
    std::unique_ptr<webrtc::VorlVic> sender;
    std::unique_ptr<webrtc::VorlVic> receiver;
    uint32_t ts = 0;
};

}  // namespace videochanneltest

#endif  // TESTS_WEBRTC_VORL_ENGINE_VIDEO_TEST_SUPPORT_H_
