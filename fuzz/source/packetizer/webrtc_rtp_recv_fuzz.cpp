// Arbitrary RTP and RTCP through the real-time packetizer's receive path into a real engine
// channel, with decryption and FEC on: never a crash or a read outside a packet. The input
// is a first byte (bit 0: voice, else video) and records of [flags, time step, length
// (2 bytes), bytes]; flags bit 0 encrypts the record first, so that it passes decryption
// and reaches FEC and the channel.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_log.h"
#include "source/common/vorl_media_types.h"
#include "source/common/vorl_webrtc.h"
#include "source/os/vorl_clock.h"
#include "source/packetizer/rtpv2/webrtc_rtp_ins.h"
#include "tests/support/fake_core_services.h"

namespace {

constexpr s32 kHandle = 5;

// Holds 8400 packets and serves entry allocation plus both the send and receive pools through
// pool_of.
vorl_pkt_pool_t g_pool;
// Fake clock in microseconds: clock_us returns it once installed as vorl_current_ts_us, and each
// record moves it forward.
u64 g_now = 1000000000;
alignas(8) char g_entry[64];

u64 clock_us() { return g_now; }
// Any non-null level maps to the same 8-byte-aligned static buffer; a null level gives no entry.
vorl_entry_t* entry_of(const log_level_t* level) { return level ? reinterpret_cast<vorl_entry_t*>(g_entry) : nullptr; }
vorl_pkt_t* alloc_entry(vorl_entry_t*, s32 size) { return vorl_alloc_pkt(&g_pool, size); }
vorl_pkt_pool_t* pool_of(vorl_entry_t*) { return &g_pool; }
s32 reset_media(vorl_entry_t*) { return VORL_OK; }

struct Setup {
    vorl_core_services_t services{};
    log_level_t level = 0x130;  // errors only: the fuzzer logs little
    u8 key[16];
    vorl_crypt_channel_cfg_t crypt{};
    // Encrypts records with the same key and cipher as the receive side, so flagged records pass
    // decryption.
    vorl_sec_t* sender = nullptr;
    Setup() {
        setenv("VORL_LOG_DIR", "/tmp", 0);
        vorl_log_init();
        vorl_init_media_type_sets();
        if (pkt_init_pool(&g_pool, 8400) != VORL_OK || vorl_init_packetizer() != VORL_OK) abort();
        services = testsupport::FakeCoreServices(nullptr);
        services.entry_of_level = entry_of;
        services.alloc_entry_pkt = alloc_entry;
        services.entry_send_pool = pool_of;
        services.entry_recv_pool = pool_of;
        services.reset_recv_media = reset_media;
        if (vorl_core_services_register(&services) != VORL_OK) abort();
        vorl_current_ts_us = clock_us;
        for (int i = 0; i < 16; ++i) key[i] = static_cast<u8>(0x51 + i);
        // RTP and RTCP both get H.235 with AES-CBC and the static 16-byte key; the RTCP feedback
        // channel stays zeroed.
        vorl_crypt_netchannel_cfg_t* channels[] = {&crypt.crypt_rtp, &crypt.crypt_rtcp};
        for (vorl_crypt_netchannel_cfg_t* c : channels) {
            c->pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
            c->key_cfg = {VORL_CRYPT_KEY_STATIC, 16, key, 1, {}};
            c->cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
        }
        // sec_create_instance takes a vorl_crypt_cfg_t, so the two channel configs are copied into
        // one.
        vorl_crypt_cfg_t main{};
        main.crypt_rtp = crypt.crypt_rtp;
        main.crypt_rtcp = crypt.crypt_rtcp;
        sender = sec_create_instance(&main);
        if (!sender) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 1) return 0;
    bool voice = data[0] & 1;
    ++data;
    --size;
    // Payload type 98 for voice, 106 for video; the final FALSE makes it a receive packetizer.
    vorl_packetizer_cfg_t cfg{voice ? 98u : 106u, VORL_PKTZER_RTP, VORL_PKTZER_V2, kHandle, FALSE};
    vorl_packetizer_t* p = packetizer_create_instance(&cfg);
    if (!p) abort();
    p->log_level = &setup.level;
    p->configs.send_remote_pt = 255;
    if (packetizer_enable_recv_crypt(p, TRUE, &setup.crypt) != VORL_OK) abort();
    packetizer_enable_recv_fec(p, TRUE);
    packetizer_start_recv(p);
    while (size >= 4) {
        u8 flags = data[0];
        // Steps data[1] milliseconds, or seconds with flags bit 1: data[1] = 5 with bit 1 adds 5 *
        // 1000 * 1000 = 5000000 us.
        g_now += static_cast<u64>(data[1]) * 1000 * ((flags & 2) ? 1000 : 1);
        // The big-endian length is clamped to the remaining input, then to VORL_PKT_MAX_DATA.
        size_t len = (static_cast<size_t>(data[2]) << 8) | data[3];
        data += 4;
        size -= 4;
        if (len > size) len = size;
        if (len > VORL_PKT_MAX_DATA) len = VORL_PKT_MAX_DATA;
        vorl_pkt_t* pkt = vorl_alloc_pkt(&g_pool, VORL_PKT_MAX_DATA);
        if (!pkt) abort();
        // Reference count 1 is the caller's, released by vorl_pkt_put once packetizer_recv
        // returns.
        vorl_atomic_set(&pkt->ref, 1);
        memcpy(pkt->data, data, len);
        pkt->pkt.d = pkt->data;
        pkt->pkt.len = static_cast<s32>(len);
        // A second byte of 200 or 201 (RTCP sender or receiver report) selects sec_protect_rtcp
        // instead of sec_protect.
        bool rtcp = len >= 2 && (pkt->data[1] == 200 || pkt->data[1] == 201);
        // Encrypts only when 32 bytes of room remain for the growth.
        if ((flags & 1) && len + 32 <= VORL_PKT_MAX_DATA)
            rtcp ? sec_protect_rtcp(setup.sender, pkt) : sec_protect(setup.sender, pkt);
        // The transport view is set after encryption, which may change pkt.d and pkt.len.
        pkt->trans.d = pkt->pkt.d;
        pkt->trans.len = pkt->pkt.len;
        pkt->adapter.ts = g_now;
        packetizer_recv(p, pkt, 0);
        vorl_pkt_put(pkt);
        data += len;
        size -= len;
    }
    packetizer_destroy_instance(p);
    return 0;
}
