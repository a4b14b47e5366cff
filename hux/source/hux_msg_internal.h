// What the application queues and the node service of the platform stand-in share.
#ifndef HUX_SOURCE_HUX_MSG_INTERNAL_H
#define HUX_SOURCE_HUX_MSG_INTERNAL_H

#include <poll.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "hux/include/hux.h"

namespace hux_msg {

// Counters behind HuxGetMsgStat.
struct Stats {
    std::atomic<uint64_t> local_posts{0};
    std::atomic<uint64_t> frames_sent{0};
    std::atomic<uint64_t> frames_received{0};
    std::atomic<uint64_t> refused_posts{0};
    std::atomic<uint64_t> overflow_drops{0};
    std::atomic<uint64_t> unknown_dest_drops{0};
    std::atomic<uint64_t> malformed_frames{0};
    std::atomic<uint64_t> link_checks_sent{0};
    std::atomic<uint64_t> link_checks_answered{0};
    std::atomic<uint64_t> nodes_opened{0};
    std::atomic<uint64_t> nodes_lost{0};
};
Stats& stats();

enum class Deliver {
    kQueued,
    kUnknown,  // no such application or instance
    kFull,     // dropped for a full queue (the instance gets one 259 once there is room)
};

// Queues a frame read from a node without waiting; the content is taken over.
Deliver DeliverFromNode(uint32_t src_node, uint32_t dst_id, uint32_t src_id, uint16_t event,
                        std::vector<uint8_t>&& content);

// Queues a platform notice (259, 262), which never counts against the queue limit.
// False when the application or instance does not exist.
bool DeliverNotice(uint32_t src_node, uint16_t app, uint16_t ins, uint16_t event, const void* content,
                   uint16_t length);

// Posts to another node (HuxPost with a non-zero node): 0 when the whole frame was written.
int PostToNode(uint32_t node, uint32_t dst_id, uint16_t event, const void* content, uint16_t length,
               uint32_t src_id, uint32_t timeout_ms);

// Closes every node and listener and waits (bounded) for their threads (HuxQuit).
void CloseAllNodes();

// Lending a node to an application's thread, which reads the node's socket itself while
// it is idle (see hux_node.cpp).
//
// Node reader: lends to application `app` by calling `lend` under the application's lock
// unless it has quit; wakes its thread if it sleeps without the node.  True when lent.
bool LendNode(uint16_t app, const std::function<void()>& lend);
// Application thread: the sockets of the nodes lent to it, with their handles.
void LentNodes(uint16_t app, std::vector<pollfd>* fds, std::vector<std::shared_ptr<void>>* nodes);
// Application thread: reads what a lent node's socket holds and queues its frames; hands
// the node back to its reader on end of stream, error or a malformed frame.
void ReadLentNode(const std::shared_ptr<void>& node, uint16_t app);
// Application thread with an io_uring: ArmLentRead gives the free part of a lent node's
// buffer to a read it submits (false when the node is not lent to `app` or a read is
// already armed); the reader does not take the node back while the read is armed.
// FinishLentRead takes the read's result (bytes or -errno) as ReadLentNode would.
bool ArmLentRead(const std::shared_ptr<void>& node, uint16_t app, int* fd, void** buf, size_t* room);
void FinishLentRead(const std::shared_ptr<void>& node, uint16_t app, int result);
// Application thread, as it ends: hands every node lent to it back to its reader.
void ReturnLentNodes(uint16_t app);

}  // namespace hux_msg

#endif
