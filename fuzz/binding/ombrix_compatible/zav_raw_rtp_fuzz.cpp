// Received packets of any shape through the raw RTP callback with a payload-type map:
// the parse never reaches outside the packet, and what it hands the application lies
// inside it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "binding/ombrix_compatible/zavvorlaneimpl.h"

namespace {

// The first and one-past-last byte of the current packet copy; Check measures every pointer it is
// handed against this range.
struct Bounds {
    const u8* begin;
    const u8* end;
};
// Reset for each input before either parse runs, and read by Check whether it is reached through
// the wrapper's pkt_cb or called directly.
Bounds g_bounds;

// Aborts when the payload or the extension lies outside the packet, counting the extension as
// m_nExSize four-byte words. It then reads every payload byte into a volatile sink, so a payload
// pointer inside the range but with a bad length still shows under ASan.
void Check(TRtpPack* p, uintptr_t) {
    if (p->m_nRealSize < 0) abort();
    if (p->m_nRealSize > 0 && (p->m_pRealData < g_bounds.begin || p->m_pRealData + p->m_nRealSize > g_bounds.end))
        abort();
    if (p->m_byExtence && p->m_pExData &&
        (p->m_pExData < g_bounds.begin || p->m_pExData + 4 * static_cast<s64>(p->m_nExSize) > g_bounds.end))
        abort();
    volatile u8 sink = 0;
    for (s32 i = 0; i < p->m_nRealSize; ++i) sink = sink ^ p->m_pRealData[i];
}

// The wrapper is allocated once with calloc, so every field not set here starts zeroed. Its map
// holds two type pairs, and it is reused for every input.
vorlane_recv_cb_wrapper* State() {
    static vorlane_recv_cb_wrapper* st = [] {
        auto* s = static_cast<vorlane_recv_cb_wrapper*>(calloc(1, sizeof(vorlane_recv_cb_wrapper)));
        s->rwlock = SDL_CreateRwlock();
        s->pkt_cb = Check;
        s->map_set.m_byMapNum = 2;
        s->map_set.m_abyMapType[0][0] = 96;
        s->map_set.m_abyMapType[0][1] = 106;
        s->map_set.m_abyMapType[1][0] = 254;
        s->map_set.m_abyMapType[1][1] = 120;
        return s;
    }();
    return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    vorlane_recv_cb_wrapper* st = State();
    st->action = PACKET_CALLBACK | ((data[0] & 1) ? PTYPE_MAP : 0);
    // (data[0] >> 1) % 22 gives 0..21, and subtracting one gives -1..20. For example, data[0] = 0
    // gives -1, and data[0] = 6 gives 2.
    st->map_index = static_cast<s8>((data[0] >> 1) % 22) - 1;  // unresolved, an entry, or none
    std::vector<u8> packet(data + 1, data + size);
    g_bounds = {packet.data(), packet.data() + packet.size()};
    s32 len = static_cast<s32>(packet.size());
    // An empty packet skips the callback. len goes by pointer, so the direct parse below uses
    // whatever value the callback leaves in it.
    if (len > 0) rtppkt_wrapper_cb(st, packet.data(), &len);
    TRtpPack pack;
    if (zav_parse_rtp(packet.data(), len, &pack) == VORL_OK) Check(&pack, 0);
    return 0;
}
