// Feeds arbitrary packets to a started P/Q FEC receiver (peer input whenever it runs):
// the input is cut into packets by a length byte each, and every rebuilt packet is read.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "source/media/zav_impl/zav_rsfec.h"

namespace {

u32 g_sum = 0;
void OnRebuilt(u8* buf, s32 len, uintptr_t, const zav::TAddr&) {
    for (s32 i = 0; i < len; ++i) g_sum += buf[i];
}
void OnAsk(uintptr_t, u16 sn, char) { g_sum += sn; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zav::CRsRcvFec rcv;
    if (rcv.RsCreate(32, 32, 0, 0, OnRebuilt, OnAsk) != 0) return 0;
    size_t pos = 0;
    while (pos + 2 <= size) {
        const size_t len = (static_cast<size_t>(data[pos]) << 8 | data[pos + 1]) % 1600;
        pos += 2;
        if (len > size - pos) break;
        std::unique_ptr<u8[]> pkt(new u8[len ? len : 1]);
        for (size_t i = 0; i < len; ++i) pkt[i] = data[pos + i];
        const u8 pt = len >= 2 ? pkt[1] & 0x7F : 0;
        const u16 seq = len >= 4 ? static_cast<u16>(pkt[2] << 8 | pkt[3]) : 0;
        rcv.RsFilterInsert(pt, seq, pkt.get(), static_cast<u16>(len));
        pos += len;
    }
    return 0;
}
