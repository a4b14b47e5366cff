// A media stage for the legacy sessions' tests: an instance record with its own packet
// pool, and a data chain that keeps a copy of every packet handed to it. The tick
// counter of the legacy stack is driven by the test.
#ifndef TESTS_SOURCE_MEDIA_ZAV_IMPL_ZAV_TEST_CHAIN_H
#define TESTS_SOURCE_MEDIA_ZAV_IMPL_ZAV_TEST_CHAIN_H

#include <atomic>
#include <mutex>
#include <vector>

#include "source/common/vorl_pkt.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_entry_services.h"
#include "source/media/vorl_media.h"
#include "source/media/zav_impl/zav_platform.h"

namespace zavtest {

struct ChainPacket {
    std::vector<u8> bytes;
    u32 flags;
    u32 source;
};

class TestChain {
public:
    TestChain() {
        // The stage finds its instance and packets through the core's services.
        vorl_entry_services_register();
        pkt_init_pool(&pool_, 64);
        entry_.send.packetizer = reinterpret_cast<vorl_packetizer_t*>(&pool_);  // marks a send half
        entry_.send.pkt_pool = &pool_;
        media_.log_level = &entry_.log_level;
        media_.chain.send_to = &TestChain::Send;
        media_.chain.send_to_context = this;
    }
    ~TestChain() { vorl_destroy_mem_pool(&pool_); }
    TestChain(const TestChain&) = delete;
    TestChain& operator=(const TestChain&) = delete;

    vorl_media_t* media() { return &media_; }
    void set_fail(bool fail) { fail_ = fail; }
    std::vector<ChainPacket> take() {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<ChainPacket> out;
        out.swap(packets_);
        return out;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(lock_);
        return packets_.size();
    }

private:
    static s32 Send(void* context, vorl_pkt_t* pkt, u32) {
        auto* self = static_cast<TestChain*>(context);
        if (self->fail_) return -1;
        std::lock_guard<std::mutex> lock(self->lock_);
        self->packets_.push_back(
            ChainPacket{std::vector<u8>(pkt->media.d, pkt->media.d + pkt->media.len), pkt->flags, pkt->pkt_source});
        return 0;
    }

    vorl_pkt_pool_t pool_{};
    vorl_entry_t entry_{};
    vorl_media_t media_{};
    std::mutex lock_;
    std::vector<ChainPacket> packets_;
    std::atomic<bool> fail_{false};
};

// The legacy stack's tick counter while it lives: 1000 ticks a second, moved by hand.
class FakeTicks {
public:
    explicit FakeTicks(u32 start = 1000) {
        now_.store(start);
        zav::ZavSetTickSource(&FakeTicks::Get, 1000);
    }
    ~FakeTicks() { zav::ZavSetTickSource(nullptr, 0); }
    static void Set(u32 tick) { now_.store(tick); }
    static void Advance(u32 ticks) { now_.fetch_add(ticks); }
    static u32 Get() { return now_.load(); }

private:
    static inline std::atomic<u32> now_{0};
};

}  // namespace zavtest

#endif
