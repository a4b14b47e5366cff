// A real chain in one process: a sending and a receiving instance whose media stages are
// the real-time implementation, joined through their engine channels by an in-memory
// wire in place of the real-time packetizer. Frames sent with vorl_send_frame reach the
// receiver's frame callback through its pace task, under both extraction versions.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source/common/vorl_media_types.h"
#include "source/common/vorl_webrtc.h"
#include "source/core/vorl_api.h"
#include "tests/source/core/core_test_env.h"
#include "tests/source/media/webrtc_impl/webrtc_test_support.h"
#include "webrtc/vorl_engine/vorl_vic.h"
#include "webrtc/vorl_engine/vorl_voc.h"

namespace {

using coretest::EntryRef;
using coretest::FrameSink;
using rtmediatest::Bytes;
using rtmediatest::LockedWire;

// The packetizer's part between two handles: it creates the receiver's channel, holds a
// reference on both channels, registers the payload type and carries the packets.
class Link {
public:
    Link(VORL_HANDLE tx, VORL_HANDLE rx, u32 type, bool audio) : tx_(tx), rx_(rx), audio_(audio) {
        EXPECT_EQ(audio ? vorl_create_audio_channel(rx, FALSE) : vorl_create_video_channel(rx, FALSE), VORL_OK);
        rx_channel_ = Get(rx);
        tx_channel_ = Get(tx);
        EXPECT_NE(rx_channel_, nullptr);
        EXPECT_NE(tx_channel_, nullptr);
        if (!rx_channel_ || !tx_channel_) return;
        EXPECT_EQ(audio ? webrtc_set_audio_ptype(rx, type, FALSE) : webrtc_set_video_ptype(rx, type, FALSE), VORL_OK);
        EXPECT_EQ(audio ? webrtc_set_audio_ptype(tx, type, TRUE) : webrtc_set_video_ptype(tx, type, TRUE), VORL_OK);
        Base(rx_channel_)->SetTransport(&to_tx_);
        Base(tx_channel_)->SetTransport(&to_rx_);
        Base(rx_channel_)->rtp_rtcp()->SetRTCPStatus(webrtc::kRtcpCompound);
        Base(tx_channel_)->rtp_rtcp()->SetRTCPStatus(webrtc::kRtcpCompound);
        // The receiver's packetizer records the payload type of what arrives.
        EntryRef entry(rx);
        __atomic_store_n(&entry->recv.ptype, type, __ATOMIC_RELAXED);
        pump_ = std::thread([this] {
            while (!stop_) {
                to_rx_.Pump(Data(rx_channel_));
                to_tx_.Pump(Data(tx_channel_));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Link() {
        stop_ = true;
        if (pump_.joinable()) pump_.join();
        if (rx_channel_) Base(rx_channel_)->SetTransport(nullptr);
        if (tx_channel_) Base(tx_channel_)->SetTransport(nullptr);
        if (rx_channel_) audio_ ? vorl_put_audio_channel(rx_) : vorl_put_video_channel(rx_);
        if (tx_channel_) audio_ ? vorl_put_audio_channel(tx_) : vorl_put_video_channel(tx_);
    }

private:
    void* Get(VORL_HANDLE h) {
        return audio_ ? static_cast<void*>(vorl_get_audio_channel(h)) : static_cast<void*>(vorl_get_video_channel(h));
    }
    webrtc::VorlChannelBase* Base(void* c) {
        return audio_ ? static_cast<webrtc::VorlChannelBase*>(static_cast<webrtc::VorlVoc*>(c))
                      : static_cast<webrtc::VorlChannelBase*>(static_cast<webrtc::VorlVic*>(c));
    }
    webrtc::test::UdpTransportData* Data(void* c) {
        return audio_ ? static_cast<webrtc::test::UdpTransportData*>(static_cast<webrtc::VorlVoc*>(c))
                      : static_cast<webrtc::test::UdpTransportData*>(static_cast<webrtc::VorlVic*>(c));
    }
    VORL_HANDLE tx_, rx_;
    bool audio_;
    void* tx_channel_ = nullptr;
    void* rx_channel_ = nullptr;
    LockedWire to_rx_, to_tx_;
    std::atomic<bool> stop_{false};
    std::thread pump_;
};

// Frame ids and payloads the receiver's callback saw.
struct Seen {
    std::mutex lock;
    std::vector<u32> ids;
    std::vector<Bytes> payloads;
    void Record(vorl_frame_t* f) {
        std::lock_guard<std::mutex> hold(lock);
        ids.push_back(f->frame_id);
        payloads.emplace_back(f->data, f->data + f->data_size);
    }
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return ids.size();
    }
};

struct Version {
    u32 version;
    const char* name;
};

class RtChainTest : public coretest::InstanceTest, public ::testing::WithParamInterface<Version> {
protected:
    void SetUp() override {
        InstanceTest::SetUp();
        // The test media stage refuses: the real-time implementation serves these types.
        coretest::MediaScript().create_result = VORL_ENOTSUPP;
    }
    void TearDown() override {
        InstanceTest::TearDown();
        coretest::MediaScript().Reset();
    }

    // Sends `count` frames at `interval_ms`, each made by `make`, and waits until the
    // receiver has delivered `expect` of them; what it saw.
    void Run(u32 type, bool audio, int count, int interval_ms, size_t expect, Bytes (*make)(int)) {
        const VORL_HANDLE tx = Create(type, VORL_UNKNOW_MEDIA);
        const VORL_HANDLE rx = Create(VORL_UNKNOW_MEDIA, type);
        ASSERT_NE(tx, VORL_INVALID_HANDLE);
        ASSERT_NE(rx, VORL_INVALID_HANDLE);
        {
            EntryRef send(tx);
            ASSERT_NE(send->send.media_parse, nullptr);
            ASSERT_STREQ(send->send.media_parse->instance.name, "WEBRTC_MEDIA");
        }
        ASSERT_EQ(vorl_set_antijit_ver(rx, GetParam().version), VORL_OK);
        ASSERT_EQ(vorl_start_send(tx), VORL_OK);
        ASSERT_EQ(vorl_start_recv(rx), VORL_OK);
        FrameSink sink;
        sink.also = [this](vorl_frame_t* f) { seen_.Record(f); };
        coretest::SetFrameSink(rx, &sink);
        {
            Link link(tx, rx, type, audio);
            const auto start = std::chrono::steady_clock::now();
            for (int n = 0; n < count; ++n) {
                Bytes payload = make(n);
                sent_.push_back(payload);
                vorl_frame_t frame{};
                frame.media_type = type;
                frame.data = payload.data();
                frame.data_size = static_cast<u32>(payload.size());
                frame.ext_mem = TRUE;
                frame.capture_ms = static_cast<u64>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()) +
                                   1;
                if (!audio) frame.param.video.key_frame = n == 0;
                ASSERT_EQ(vorl_send_frame(tx, &frame), VORL_OK) << n;
                std::this_thread::sleep_until(start + std::chrono::milliseconds(interval_ms * (n + 1)));
            }
            EXPECT_TRUE(testsupport::WaitUntil([&] { return seen_.Count() >= expect; }, std::chrono::seconds(10)))
                << seen_.Count() << " of " << expect;
            vorl_stop_recv(rx);
        }
    }

    Seen seen_;
    std::vector<Bytes> sent_;
};

TEST_P(RtChainTest, H264FramesReachTheCallbackWithIdsCountingFromOne) {
    // Version 10 keeps 8 decodable frames back while it buffers.
    const int count = 24;
    const size_t expect = GetParam().version == 10 ? 12 : 20;
    Run(VORL_MEDIA_H264, false, count, 33, expect, rtmediatest::H264Frame);
    std::lock_guard<std::mutex> hold(seen_.lock);
    ASSERT_GE(seen_.ids.size(), expect);
    for (size_t i = 0; i < seen_.ids.size(); ++i) {
        EXPECT_EQ(seen_.ids[i], i + 1) << i;
        EXPECT_EQ(seen_.payloads[i], sent_[i]) << i;
    }
}

TEST_P(RtChainTest, OpusFramesReachTheCallbackInOrder) {
    // Version 10 keeps 10 packets back.
    const int count = 40;
    const size_t expect = GetParam().version == 10 ? 25 : 30;
    Run(VORL_MEDIA_OPUS, true, count, 20, expect, rtmediatest::OpusFrame);
    std::lock_guard<std::mutex> hold(seen_.lock);
    ASSERT_GE(seen_.ids.size(), expect);
    // Ids step with the sequence numbers: every delivered frame is a sent one, in order.
    size_t next = 0, first = 0;
    for (size_t i = 0; i < seen_.ids.size(); ++i) {
        while (next < sent_.size() && sent_[next] != seen_.payloads[i]) ++next;
        ASSERT_LT(next, sent_.size()) << "frame " << i << " was never sent";
        if (i == 0) first = next;
        EXPECT_EQ(seen_.ids[i] - seen_.ids[0], next - first) << i;
        ++next;
    }
    EXPECT_EQ(seen_.ids[0], 1u);
}

INSTANTIATE_TEST_SUITE_P(Versions, RtChainTest, ::testing::Values(Version{11, "v11"}, Version{10, "v10"}),
                         [](const ::testing::TestParamInfo<Version>& info) { return std::string(info.param.name); });

}  // namespace
