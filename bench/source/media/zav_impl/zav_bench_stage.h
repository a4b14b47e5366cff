// A media stage whose data chain only counts what it is handed, for the legacy stack's
// benchmarks: an instance record with its own packet pool.
#ifndef BENCH_SOURCE_MEDIA_ZAV_IMPL_ZAV_BENCH_STAGE_H
#define BENCH_SOURCE_MEDIA_ZAV_IMPL_ZAV_BENCH_STAGE_H

#include "source/common/vorl_pkt.h"
#include "source/core/vorl_entry.h"
#include "source/core/vorl_entry_services.h"
#include "source/media/vorl_media.h"

namespace zavbench {

struct CountingStage {
    CountingStage() {
        // The stage finds its instance and its packets through the core's services:
        // without them nothing would reach the chain and only the session would be timed.
        vorl_entry_services_register();
        pkt_init_pool(&pool, 64);
        entry.send.packetizer = reinterpret_cast<vorl_packetizer_t*>(&pool);
        entry.send.pkt_pool = &pool;
        media.log_level = &entry.log_level;
        media.chain.send_to = [](void* ctx, vorl_pkt_t* pkt, u32) -> s32 {
            auto* self = static_cast<CountingStage*>(ctx);
            self->packets++;
            self->bytes += static_cast<u64>(pkt->media.len);
            return 0;
        };
        media.chain.send_to_context = this;
    }
    ~CountingStage() { vorl_destroy_mem_pool(&pool); }
    vorl_pkt_pool_t pool{};
    vorl_entry_t entry{};
    vorl_media_t media{};
    u64 packets = 0;
    u64 bytes = 0;
};

}  // namespace zavbench

#endif
