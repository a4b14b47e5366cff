/*
 * Builds and searches the grouping tree for a range of VP8 partitions. Vp8PartitionAggregator
 * copies the partition sizes into size_vector_ and creates the root; each node points into that
 * array at the partitions it still has to place. Each node carries the size of its open packet
 * (this_size_) and the smallest and largest of the packets closed before it. GetOptimalNode
 * creates children lazily and uses Cost as a lower bound to skip subtrees.
 * FindOptimalConfiguration then walks the chosen leaf back to the root to number the packets.
 * CalcMinMax and CalcNumberOfFragments help match the sizes of packets outside the range.
 */
#include "webrtc/modules/rtp_rtcp/source/vp8_partition_aggregator.h"

#include <assert.h>
#include <limits.h>

#include <algorithm>

#include "webrtc/common/module_common_types.h"

namespace webrtc {

PartitionTreeNode::PartitionTreeNode(PartitionTreeNode* parent, const int* size_vector, size_t num_partitions,
                                     int this_size)
    : parent_(parent), children_(), this_size_(this_size), size_vector_(size_vector),
      num_partitions_(num_partitions), max_parent_size_(0), min_parent_size_(INT_MAX), packet_start_(false) {}

PartitionTreeNode* PartitionTreeNode::CreateRootNode(const int* size_vector, size_t num_partitions) {
    // The root's packet already holds partition 0, so it sees the array from index 1 with one
    // partition fewer; num_partitions must be at least 1.
    PartitionTreeNode* root = new PartitionTreeNode(nullptr, &size_vector[1], num_partitions - 1, size_vector[0]);
    root->set_packet_start(true);
    return root;
}

PartitionTreeNode::~PartitionTreeNode() {
    delete children_[kLeftChild];
    delete children_[kRightChild];
}

int PartitionTreeNode::Cost(int penalty) {
    assert(penalty >= 0);
    int cost;
    if (num_partitions_ == 0) {
        // At a leaf the open packet is complete and counts on both sides; for example, closed
        // packets of 400..600 and an open packet of 300 give 600 - 300 = 300.
        cost = std::max(max_parent_size_, this_size_) - std::min(min_parent_size_, this_size_);
    } else {
        // Packets still to come can only widen the spread.
        cost = std::max(max_parent_size_, this_size_) - min_parent_size_;
    }
    // Example: a spread of 300 with three packets and penalty 50 gives 450.
    return cost + NumPackets() * penalty;
}

bool PartitionTreeNode::CreateChildren(int max_size) {
    assert(max_size > 0);
    if (num_partitions_ == 0) return false;
    // The children are built once and reused by later searches.
    if (children_[kLeftChild] != nullptr || children_[kRightChild] != nullptr) return true;
    // Left child: adds the next partition to the open packet, only if the sum fits in max_size.
    if (this_size_ + size_vector_[0] <= max_size) {
        PartitionTreeNode* left =
            new PartitionTreeNode(this, &size_vector_[1], num_partitions_ - 1, this_size_ + size_vector_[0]);
        left->set_max_parent_size(max_parent_size_);
        left->set_min_parent_size(min_parent_size_);
        children_[kLeftChild] = left;
    }
    // Right child: closes the open packet and starts a new one with the next partition; an empty
    // packet is never closed, so a 0-byte packet never enters the min/max.
    if (this_size_ > 0) {
        PartitionTreeNode* right = new PartitionTreeNode(this, &size_vector_[1], num_partitions_ - 1, size_vector_[0]);
        // The packet being closed joins the right child's history of closed packet sizes.
        right->set_max_parent_size(std::max(max_parent_size_, this_size_));
        right->set_min_parent_size(std::min(min_parent_size_, this_size_));
        right->set_packet_start(true);
        children_[kRightChild] = right;
    }
    return true;
}

int PartitionTreeNode::NumPackets() {
    int packets = 1;
    for (const PartitionTreeNode* node = this; node->parent_ != nullptr; node = node->parent_) {
        // Each step onto a right child started one packet; the path root, right, left, right gives
        // 3.
        if (node->parent_->children_[kRightChild] == node) ++packets;
    }
    return packets;
}

PartitionTreeNode* PartitionTreeNode::GetOptimalNode(int max_size, int penalty) {
    CreateChildren(max_size);
    PartitionTreeNode* first = children_[kLeftChild];
    PartitionTreeNode* second = children_[kRightChild];
    // Without children, this node is the best leaf below itself.
    if (first == nullptr && second == nullptr) return this;
    if (first == nullptr) return second->GetOptimalNode(max_size, penalty);
    if (second == nullptr) return first->GetOptimalNode(max_size, penalty);
    // The cheaper child first (the left one on a tie); the other only while it can still win.
    if (second->Cost(penalty) < first->Cost(penalty)) std::swap(first, second);
    PartitionTreeNode* best = first->GetOptimalNode(max_size, penalty);
    // Cost is a lower bound for every leaf below a node, so the other subtree is searched only
    // when its bound does not exceed the best cost found.
    if (second->Cost(penalty) <= best->Cost(penalty)) {
        PartitionTreeNode* other = second->GetOptimalNode(max_size, penalty);
        if (other->Cost(penalty) < best->Cost(penalty)) best = other;
    }
    return best;
}

Vp8PartitionAggregator::Vp8PartitionAggregator(const RTPFragmentationHeader& fragmentation,
                                               int first_partition_idx, int last_partition_idx)
    : root_(nullptr), num_partitions_(static_cast<size_t>(last_partition_idx - first_partition_idx + 1)),
      size_vector_(new int[num_partitions_]), largest_partition_size_(0) {
    assert(first_partition_idx >= 0);
    assert(last_partition_idx >= first_partition_idx);
    assert(last_partition_idx < fragmentation.fragmentationVectorSize);
    for (size_t i = 0; i < num_partitions_; ++i) {
        // Copies partitions first..last into positions 0 onward.
        size_vector_[i] = static_cast<int>(fragmentation.fragmentationLength[i + first_partition_idx]);
        largest_partition_size_ = std::max(largest_partition_size_, size_vector_[i]);
    }
    root_ = PartitionTreeNode::CreateRootNode(size_vector_, num_partitions_);
}

Vp8PartitionAggregator::~Vp8PartitionAggregator() {
    delete[] size_vector_;
    delete root_;
}

void Vp8PartitionAggregator::SetPriorMinMax(int min_size, int max_size) {
    assert(root_ != nullptr && min_size >= 0 && max_size >= min_size);
    // Seeds the root's history so this range is also measured against outside packet sizes; call
    // it before FindOptimalConfiguration, because children copy the history when they are created.
    root_->set_min_parent_size(min_size);
    root_->set_max_parent_size(max_size);
}

Vp8PartitionAggregator::ConfigVec Vp8PartitionAggregator::FindOptimalConfiguration(int max_size, int penalty) {
    assert(root_ != nullptr && max_size >= largest_partition_size_);
    PartitionTreeNode* node = root_->GetOptimalNode(max_size, penalty);
    ConfigVec config(num_partitions_, 0);
    // Starts from the leaf's last packet number and walks toward the root.
    int packet_index = node->NumPackets() - 1;
    // From the leaf up: the packet number drops at every packet start.
    for (size_t i = num_partitions_; i > 0 && node != nullptr; --i) {
        config[i - 1] = packet_index;
        // Example: the path root, left, right gives config 0, 0, 1.
        if (node->packet_start()) --packet_index;
        node = node->parent();
    }
    return config;
}

void Vp8PartitionAggregator::CalcMinMax(const ConfigVec& config, int* min_size, int* max_size) const {
    // A negative input means unset: min starts at INT_MAX so that any packet lowers it, and max
    // starts at 0.
    if (*min_size < 0) *min_size = INT_MAX;
    if (*max_size < 0) *max_size = 0;
    size_t i = 0;
    while (i < config.size()) {
        int packet_size = 0;
        // A run of equal packet numbers forms one packet; a config from FindOptimalConfiguration
        // is nondecreasing, so each packet is exactly one run.
        const int packet = config[i];
        while (i < config.size() && config[i] == packet) packet_size += size_vector_[i++];
        *min_size = std::min(*min_size, packet_size);
        *max_size = std::max(*max_size, packet_size);
    }
}

int Vp8PartitionAggregator::CalcNumberOfFragments(int large_partition_size, int max_payload_size, int penalty,
                                                  int min_size, int max_size) {
    assert(max_payload_size > 0 && max_size <= max_payload_size && min_size <= max_size);
    // Ceiling division gives the fewest fragments that fit max_payload_size; for example, 2500
    // bytes into 1000 gives 3.
    const int min_fragments = (large_partition_size + max_payload_size - 1) / max_payload_size;
    if (min_size < 0 || max_size < 0) return min_fragments;
    // Smaller fragments than the smallest packet never pay off.
    const int max_fragments = min_size > 0 ? (large_partition_size + min_size - 1) / min_size : min_fragments;
    int best = min_fragments;
    int best_cost = INT_MAX;
    for (int count = min_fragments; count <= max_fragments; ++count) {
        // Rounds up so that count fragments cover the whole partition; for example, 2500 in 4
        // gives 625.
        const int fragment_size = (large_partition_size + count - 1) / count;
        if (fragment_size > max_payload_size) continue;
        int cost = penalty * count;
        if (fragment_size < min_size) {
            // With penalty 50 and packets of 600..900 elsewhere, 2500 bytes cost 150 at 3
            // fragments (834), 200 at 4 (625) and 350 at 5 (500, which is 100 below min), so 3
            // wins.
            cost += min_size - fragment_size;
        } else if (fragment_size > max_size) {
            cost += fragment_size - max_size;
        }
        // The strict comparison keeps the smaller count on a tie.
        if (cost < best_cost) {
            best = count;
            best_cost = cost;
        }
    }
    return best;
}

}  // namespace webrtc
