// Arbitrary RTP and RTCP through the legacy-stack packetizer's receive path: sequence
// statistics, payload-type moves in place and to fresh objects, FIRs to the key-frame
// callback and, on an audio send packetizer under SSRC-timestamp sync, the mapping of
// receiver reports; the raw callback may change the length. Never a crash, a leak or a
// read outside a packet. The first byte picks the packetizer: bit 0 an audio send side
// under sync, else a video receive side; the rest are records (legacy_fuzz_env.h).
#include "fuzz/source/packetizer/legacy_fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace legacyfuzz;
    static Setup setup;
    if (size < 1) return 0;
    bool sender = data[0] & 1;
    vorl_packetizer_t* p = setup.Make(sender ? VORL_MEDIA_PCMA : VORL_MEDIA_H263, sender);
    if (sender) {
        vorl_sync_cfg_t sync{};
        sync.sync_type = VORL_SYNC_TYPE_SSRCTS;
        strcpy(sync.sync_group_id, "fuzz");
        packetizer_set_sync_cfg(p, &sync);
        packetizer_start_send(p);
    } else {
        packetizer_start_recv(p);
    }
    Feed(p, data + 1, size - 1);
    packetizer_destroy_instance(p);
    return 0;
}
