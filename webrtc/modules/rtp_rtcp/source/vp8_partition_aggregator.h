// Chooses how consecutive small VP8 partitions are grouped into packets so that packet
// sizes stay close to each other: a search over a binary tree in which, at each
// partition, the left child adds it to the current packet and the right child starts a
// new packet with it.  The cost of a grouping is the spread between its largest and
// smallest packet plus a penalty per packet.
#ifndef WEBRTC_MODULES_RTP_RTCP_SOURCE_VP8_PARTITION_AGGREGATOR_H_
#define WEBRTC_MODULES_RTP_RTCP_SOURCE_VP8_PARTITION_AGGREGATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace webrtc {

class RTPFragmentationHeader;

class PartitionTreeNode {
public:
    // The root: its packet holds partition 0; the rest are still to place.
    static PartitionTreeNode* CreateRootNode(const int* size_vector, size_t num_partitions);
    ~PartitionTreeNode();
    PartitionTreeNode(const PartitionTreeNode&) = delete;
    PartitionTreeNode& operator=(const PartitionTreeNode&) = delete;

    // Cost of the grouping so far; for an inner node a lower bound of its leaves.
    int Cost(int penalty);
    // Creates the children allowed by max_size; false at a leaf.
    bool CreateChildren(int max_size);
    // Packets on the path from the root, this node's own included.
    int NumPackets();
    // The cheapest leaf below this node.
    PartitionTreeNode* GetOptimalNode(int max_size, int penalty);

    PartitionTreeNode* parent() const { return parent_; }
    PartitionTreeNode* left_child() const { return children_[kLeftChild]; }
    PartitionTreeNode* right_child() const { return children_[kRightChild]; }
    int this_size() const { return this_size_; }
    bool packet_start() const { return packet_start_; }
    void set_max_parent_size(int size) { max_parent_size_ = size; }
    void set_min_parent_size(int size) { min_parent_size_ = size; }
    void set_packet_start(bool value) { packet_start_ = value; }

private:
    enum Children { kLeftChild = 0, kRightChild = 1 };

    PartitionTreeNode(PartitionTreeNode* parent, const int* size_vector, size_t num_partitions, int this_size);

    PartitionTreeNode* parent_;
    PartitionTreeNode* children_[2];
    int this_size_;
    const int* size_vector_;
    size_t num_partitions_;
    int max_parent_size_;
    int min_parent_size_;
    bool packet_start_;
};

class Vp8PartitionAggregator {
public:
    typedef std::vector<int> ConfigVec;

    // Over partitions first..last of the fragmentation header.
    Vp8PartitionAggregator(const RTPFragmentationHeader& fragmentation, int first_partition_idx,
                           int last_partition_idx);
    ~Vp8PartitionAggregator();
    Vp8PartitionAggregator(const Vp8PartitionAggregator&) = delete;
    Vp8PartitionAggregator& operator=(const Vp8PartitionAggregator&) = delete;

    // Sizes of packets outside this range that the grouping should match.
    void SetPriorMinMax(int min_size, int max_size);
    // The packet number (0-based) of each partition in the cheapest grouping; max_size
    // must be at least the largest partition.
    ConfigVec FindOptimalConfiguration(int max_size, int penalty);
    // Widens min_size and max_size by the packet sizes of config (a negative value is
    // taken as unset).
    void CalcMinMax(const ConfigVec& config, int* min_size, int* max_size) const;

    // The number of equal fragments a partition of large_partition_size bytes should be
    // split into, given packets of min_size..max_size elsewhere (negative: none yet).
    static int CalcNumberOfFragments(int large_partition_size, int max_payload_size, int penalty, int min_size,
                                     int max_size);

private:
    PartitionTreeNode* root_;
    size_t num_partitions_;
    int* size_vector_;
    int largest_partition_size_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_RTP_RTCP_SOURCE_VP8_PARTITION_AGGREGATOR_H_
