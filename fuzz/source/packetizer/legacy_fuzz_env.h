// What the fuzz targets of the legacy-stack and dynamic packetizers share: the library's
// packetizers over a fake instance, a key-frame callback, a raw-packet callback whose
// length and result the input chooses, and a record reader.
#ifndef FUZZ_SOURCE_PACKETIZER_LEGACY_FUZZ_ENV_H
#define FUZZ_SOURCE_PACKETIZER_LEGACY_FUZZ_ENV_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "source/packetizer/vorl_packetizer.h"
#include "tests/support/fake_core_services.h"

namespace legacyfuzz {

inline vorl_pkt_pool_t g_pool;
inline u64 g_now = 1000000000;
alignas(8) inline char g_entry[64];
// The raw callback's answer for the next record: 0 leaves the length, else the new
// length is the record's choice (possibly out of range); bit 15 drops the packet.
inline s32 g_raw_len = 0;
inline bool g_raw_drop = false;
inline bool g_raw_on = false;

inline u64 clock_us() { return g_now; }
inline vorl_entry_t* entry_of(const log_level_t* level) {
    return level ? reinterpret_cast<vorl_entry_t*>(g_entry) : nullptr;
}
inline vorl_pkt_t* alloc_entry(vorl_entry_t*, s32 size) { return vorl_alloc_pkt(&g_pool, size); }
inline s32 raw_cb(void*, void*, s32* len) {
    if (g_raw_len) *len = g_raw_len;
    return g_raw_drop ? VORL_HK_DROP : VORL_OK;
}
inline recv_rtp_cb raw_cb_of(vorl_entry_t*, void** ext) {
    *ext = nullptr;
    return g_raw_on ? raw_cb : nullptr;
}
inline BOOL32 has_frame_cb(vorl_entry_t*) { return TRUE; }
inline void keyframe(void*) {}
inline s32 swallow(void*, vorl_pkt_t*, u32) { return VORL_OK; }

struct Setup {
    vorl_core_services_t services{};
    log_level_t level = 0x130;  // errors only: the fuzzer logs little
    Setup() {
        setenv("VORL_LOG_DIR", "/tmp", 0);
        vorl_log_init();
        vorl_init_media_type_sets();
        if (pkt_init_pool(&g_pool, 64) != VORL_OK || vorl_init_packetizer() != VORL_OK) abort();
        // The real-time template has its own target: here its types find no taker.
        packetizer_unregister_impl(webrtc_rtp_template());
        services = testsupport::FakeCoreServices(nullptr);
        services.entry_of_level = entry_of;
        services.alloc_entry_pkt = alloc_entry;
        services.entry_recv_packet_cb = raw_cb_of;
        services.entry_has_frame_cb = has_frame_cb;
        if (vorl_core_services_register(&services) != VORL_OK) abort();
        vorl_current_ts_us = clock_us;
    }
    vorl_packetizer_t* Make(u32 pt, BOOL32 send) {
        vorl_packetizer_cfg_t cfg{pt, VORL_PKTZER_RTP, VORL_PKTZER_V1, 5, send};
        vorl_packetizer_t* p = packetizer_create_instance(&cfg);
        if (!p) abort();
        p->log_level = &level;
        p->configs.send_remote_pt = 255;
        packetizer_set_recvto_cb(p, swallow, nullptr);
        packetizer_set_sendto_cb(p, swallow, nullptr);
        packetizer_set_keyframe_request_cb(p, keyframe, nullptr);
        return p;
    }
};

// Records of [flags, time step ms, length (2 bytes), bytes] into the packetizer's receive
// path. Flags: bit 0 the raw callback is on, bit 1 it drops, bit 2 it sets the length to
// the record's length minus the next byte's value (or past the buffer when bit 3 is set).
inline void Feed(vorl_packetizer_t* p, const uint8_t* data, size_t size) {
    while (size >= 4) {
        u8 flags = data[0];
        g_now += static_cast<u64>(data[1]) * 1000;
        size_t len = (static_cast<size_t>(data[2]) << 8) | data[3];
        data += 4;
        size -= 4;
        if (len > size) len = size;
        if (len > VORL_PKT_MAX_DATA) len = VORL_PKT_MAX_DATA;
        g_raw_on = flags & 1;
        g_raw_drop = flags & 2;
        g_raw_len = 0;
        if (flags & 4) g_raw_len = static_cast<s32>(len) - (len ? data[0] : 0);
        if (flags & 8) g_raw_len = VORL_PKT_MAX_DATA + 1;
        vorl_pkt_t* pkt = vorl_alloc_pkt(&g_pool, VORL_PKT_MAX_DATA);
        if (!pkt) abort();
        vorl_atomic_set(&pkt->ref, 1);
        if (len) memcpy(pkt->data, data, len);
        pkt->trans.d = pkt->pkt.d = pkt->data;
        pkt->trans.len = pkt->pkt.len = static_cast<s32>(len);
        pkt->adapter.ts = g_now;
        packetizer_recv(p, pkt, 0);
        vorl_pkt_put(pkt);
        data += len;
        size -= len;
    }
}

}  // namespace legacyfuzz

#endif  // FUZZ_SOURCE_PACKETIZER_LEGACY_FUZZ_ENV_H
