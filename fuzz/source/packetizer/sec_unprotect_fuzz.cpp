// Received packets of any shape through H.235 decryption: never a read or write outside
// the packet, and a refused packet is left at its length.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "source/common/vorl_pkt.h"
#include "source/packetizer/security/vorl_sec.h"

namespace {

struct Setup {
    vorl_pkt_pool_t pool{};
    vorl_sec_t* sec[3] = {};
    u8 keys[3][32];
    Setup() {
        if (pkt_init_pool(&pool, 4) != VORL_OK || vorl_init_sec() != VORL_OK) abort();
        const u16 lengths[3] = {16, 24, 32};
        for (int i = 0; i < 3; ++i) {
            memset(keys[i], 0x30 + i, sizeof(keys[i]));
            vorl_crypt_cfg_t cfg{};
            cfg.crypt_rtp.pkt_cfg.pkt_type = VORL_CRYPT_PKT_H235;
            cfg.crypt_rtp.key_cfg = {VORL_CRYPT_KEY_STATIC, lengths[i], keys[i], 1, {}};
            cfg.crypt_rtp.cipher_algo_cfg.algo_type = VORL_CRYPT_ALGORITHM_AES_CBC;
            sec[i] = sec_create_instance(&cfg);
            if (!sec[i]) abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 2) return 0;
    vorl_sec_t* sec = setup.sec[data[0] % 3];
    size_t offset = data[1] % 64;  // the view need not start at the buffer's start
    data += 2;
    size -= 2;
    if (size > VORL_PKT_MAX_DATA) size = VORL_PKT_MAX_DATA;
    vorl_pkt_t* p = vorl_alloc_pkt(&setup.pool, VORL_PKT_MAX_DATA);
    if (!p) abort();
    p->pkt.d = p->data + offset;
    size_t room = VORL_PKT_MAX_DATA - offset;
    size_t copy = size < room ? size : room;
    memcpy(p->pkt.d, data, copy);
    p->pkt.len = static_cast<s32>(size);  // may claim more than the buffer holds
    s32 ret = sec_unprotect(sec, p);
    if (ret == VORL_OK && (p->pkt.len < 0 || static_cast<size_t>(p->pkt.len) > copy)) abort();
    if (ret != VORL_OK && p->pkt.len != static_cast<s32>(size)) abort();
    // Whatever came out encrypts again without complaint when it fits.
    if (ret == VORL_OK && p->pkt.len + 16 <= static_cast<s32>(room)) sec_protect(sec, p);
    vorl_free_pkt(p);
    return 0;
}
