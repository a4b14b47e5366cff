// Arbitrary packets through the send-path editors: element 110 insertion, the "epid"
// and "quor" APP packets and the extension strip never move bytes outside the packet,
// never grow it past 1500 bytes, and leave a refused packet as it was.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "source/common/vorl_pkt.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

struct Setup {
    vorl_pkt_pool_t pool{};
    vorl_packetizer_t packetizer{};
    Setup() {
        if (pkt_init_pool(&pool, 4) != VORL_OK) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 2) return 0;
    u8 op = data[0] % 4;
    size_t offset = data[1] % 32;
    data += 2;
    size -= 2;
    if (size > VORL_PKT_MAX_DATA - offset) size = VORL_PKT_MAX_DATA - offset;
    vorl_pkt_t* p = vorl_alloc_pkt(&setup.pool, VORL_PKT_MAX_DATA);
    if (!p) abort();
    p->pkt.d = p->data + offset;
    memcpy(p->pkt.d, data, size);
    p->pkt.len = static_cast<s32>(size);
    p->pkt.ts = 5000000ull * (size + 1);
    p->flags = size % 2 ? PKT_FB_NONCOMPOUND : 0;
    std::vector<u8> before(data, data + size);
    s32 ret = VORL_OK;
    switch (op) {
        case 0:
            ret = packetizer_add_epid(p, 0x0102030405060708ull, FALSE, 0);
            break;
        case 1:
            ret = packetizer_add_epid(p, 0x0102030405060708ull, TRUE, 0x11223344);
            break;
        case 2:
            ret = packetizer_strip_rtp_ex(p);
            break;
        default:
            ret = packetizer_add_capability(&setup.packetizer, p, 1, CAP_ALFEC_RECV, 0);
            break;
    }
    if (p->pkt.len < 0 || static_cast<size_t>(p->pkt.len) + offset > VORL_PKT_MAX_DATA) abort();
    if (ret != VORL_OK &&
        (p->pkt.len != static_cast<s32>(size) || (size != 0 && memcmp(p->pkt.d, before.data(), size) != 0)))
        abort();
    vorl_free_pkt(p);
    return 0;
}
