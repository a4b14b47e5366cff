// The queue of RTCP packets that travel inside RTP: copies in arrival order, packets that
// an element cannot carry refused at the door, the overflow rule, and two threads
// meeting at its lock.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "webrtc/modules/rtp_rtcp/source/rtcp_packet_queue.h"

namespace webrtc {
namespace {

// What a media sender does: take the front packet under the lock, free it, unlink it.
std::vector<uint8_t> TakeFront(RtcpPacketQueue& queue) {
    std::vector<uint8_t> bytes;
    queue.EnterCritsectionRtcpListQuor();
    RtcpPacketList* list = queue.GetRtcpPacketListQuor();
    if (!list->empty()) {
        RtcpPacket* packet = list->front();
        bytes.assign(packet->data, packet->data + packet->len);
        delete packet;
        queue.RemovePacketFromRtcpListQuor();
    }
    queue.LeaveCritsectionRtcpListQuor();
    return bytes;
}

TEST(RtcpPacketQueueTest, LengthsAnElementCanCarry) {
    std::vector<uint8_t> data(300, 0x80);
    struct Case {
        uint16_t length;
        int32_t result;
    } cases[] = {{255, 255}, {256, -1}, {300, -1}, {4, 4}, {0, -1}};
    RtcpPacketQueue queue;
    for (const Case& c : cases) EXPECT_EQ(c.result, queue.Queue(data.data(), c.length)) << c.length;
    EXPECT_EQ(-1, queue.Queue(nullptr, 8));
    EXPECT_EQ(2u, queue.Size());
    EXPECT_EQ(255u, TakeFront(queue).size());
    EXPECT_EQ(4u, TakeFront(queue).size());
    EXPECT_TRUE(TakeFront(queue).empty());
    EXPECT_EQ(0u, queue.Size());
}

TEST(RtcpPacketQueueTest, CopiesInOrderAndEmptiesOnOverflow) {
    RtcpPacketQueue queue;
    uint8_t data[8] = {0x80, 200, 0, 1, 0, 0, 0, 0};
    for (uint8_t i = 0; i < 20; ++i) {
        data[7] = i;
        ASSERT_EQ(8, queue.Queue(data, 8));
    }
    data[7] = 99;  // the caller's buffer is not kept
    EXPECT_EQ(20u, queue.Size());
    EXPECT_EQ(0, TakeFront(queue)[7]);
    EXPECT_EQ(1, TakeFront(queue)[7]);
    ASSERT_EQ(8, queue.Queue(data, 8));
    ASSERT_EQ(8, queue.Queue(data, 8));
    // The 21st packet finds the queue full: the older ones go at once.
    data[7] = 200;
    ASSERT_EQ(8, queue.Queue(data, 8));
    EXPECT_EQ(1u, queue.Size());
    EXPECT_EQ(200, TakeFront(queue)[7]);
}

TEST(RtcpPacketQueueTest, ProducerAndConsumerThreads) {
    RtcpPacketQueue queue;
    const int kPackets = 2000;
    size_t taken = 0;
    std::thread producer([&queue] {
        uint8_t data[12] = {0x80, 201, 0, 2};
        for (int i = 0; i < kPackets; ++i) queue.Queue(data, sizeof(data));
    });
    for (int i = 0; i < kPackets; ++i) {
        if (TakeFront(queue).size() == 12) ++taken;
    }
    producer.join();
    while (TakeFront(queue).size() == 12) ++taken;
    // Overflow may have dropped some, never more than were queued.
    EXPECT_GT(taken, 0u);
    EXPECT_LE(taken, static_cast<size_t>(kPackets));
    EXPECT_EQ(0u, queue.Size());
}

}  // namespace
}  // namespace webrtc
