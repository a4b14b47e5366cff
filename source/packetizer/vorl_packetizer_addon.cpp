// Editors the send paths apply to outgoing packets: the endpoint id (RTP header
// extension element 110 or an "epid" RTCP APP packet), the "quor" capability APP
// packet, and the removal of the RTP header extension. All work in place on the
// packetizer-layer view and never move bytes outside the packet or past 1500 bytes.
#include <string.h>

#include "source/common/vorl_byteorder.h"
#include "source/packetizer/vorl_packetizer.h"

namespace {

constexpr s32 kMaxPacket = VORL_PKT_MAX_DATA;
constexpr s32 kAppLen = 20;
constexpr u8 kRtcpApp = 204;
constexpr u8 kRtcpRr = 201;
constexpr u8 kExtensionBit = 0x10;
constexpr u16 kTwoByteProfile = 0x1000;
constexpr u8 kEpidElement = 110;
constexpr s32 kElementLen = 12;  // id, length, two zero bytes, the 8-byte id
constexpr u64 kCapabilityIntervalUs = 4000000;

void put16(u8* d, u16 v) {
    d[0] = static_cast<u8>(v >> 8);
    d[1] = static_cast<u8>(v);
}

void put32(u8* d, u32 v) {
    put16(d, static_cast<u16>(v >> 16));
    put16(d + 2, static_cast<u16>(v));
}

void put64(u8* d, u64 v) {
    put32(d, static_cast<u32>(v >> 32));
    put32(d + 4, static_cast<u32>(v));
}

// An RTCP APP packet of two words of data, subtype in the first byte.
void put_app(u8* d, u8 subtype, u32 ssrc, const char name[4]) {
    d[0] = static_cast<u8>(0x80 | subtype);
    d[1] = kRtcpApp;
    put16(d + 2, 4);
    put32(d + 4, ssrc);
    memcpy(d + 8, name, 4);
}

// The view is usable: a data pointer, a length within 0..1500.
bool view_ok(const vorl_pkt_t* packet) {
    return packet && packet->pkt.d && packet->pkt.len >= 0 && packet->pkt.len <= kMaxPacket &&
           packet->pkt.len <= vorl_pkt_room(packet, &packet->pkt);
}

// Growing by `grow` stays within 1500 bytes and within the packet's buffer.
bool fits(const vorl_pkt_t* packet, s32 grow) {
    return packet->pkt.len + grow <= kMaxPacket && packet->pkt.len + grow <= vorl_pkt_room(packet, &packet->pkt);
}

void put_element(u8* d, u64 epid) {
    d[0] = kEpidElement;
    d[1] = kElementLen - 2;
    d[2] = 0;
    d[3] = 0;
    put64(d + 4, epid);
}

s32 add_epid_rtcp(vorl_pkt_t* packet, u64 epid, u32 ssrc) {
    s32 len = packet->pkt.len;
    if (!fits(packet, kAppLen)) return VORL_EUNDEF;
    u8* d = packet->pkt.d;
    memmove(d + kAppLen, d, static_cast<size_t>(len));
    put_app(d, (packet->flags & PKT_FB_NONCOMPOUND) ? 30 : 31, ssrc, "epid");
    put64(d + 12, epid);
    packet->pkt.len = len + kAppLen;
    return VORL_OK;
}

s32 add_epid_rtp(vorl_pkt_t* packet, u64 epid) {
    u8* d = packet->pkt.d;
    s32 len = packet->pkt.len;
    if (len < 12) return VORL_EUNDEF;
    s32 h = 12 + 4 * (d[0] & 0x0F);
    if (d[0] & kExtensionBit) {
        if (!fits(packet, kElementLen)) return VORL_EUNDEF;
        // Only a two-byte-form extension that lies inside the packet takes the element.
        if (h + 4 > len || vorl_get_be16(d + h) != kTwoByteProfile) return VORL_EUNDEF;
        u16 words = vorl_get_be16(d + h + 2);
        s32 e = h + 4 + 4 * words;
        if (e > len || words > 0xFFFF - 3) return VORL_EUNDEF;
        memmove(d + e + kElementLen, d + e, static_cast<size_t>(len - e));
        put_element(d + e, epid);
        put16(d + h + 2, static_cast<u16>(words + 3));
        packet->pkt.len = len + kElementLen;
        return VORL_OK;
    }
    if (!fits(packet, 4 + kElementLen) || h > len) return VORL_EUNDEF;
    memmove(d + h + 4 + kElementLen, d + h, static_cast<size_t>(len - h));
    put16(d + h, kTwoByteProfile);
    put16(d + h + 2, 3);
    put_element(d + h + 4, epid);
    d[0] = static_cast<u8>(d[0] | kExtensionBit);
    packet->pkt.len = len + 4 + kElementLen;
    return VORL_OK;
}

}  // namespace

s32 packetizer_add_epid(vorl_pkt_t* packet, u64 epid, BOOL32 is_rtcp, u32 ssrc) {
    if (!view_ok(packet)) return VORL_EPARAM;
    return is_rtcp ? add_epid_rtcp(packet, epid, ssrc) : add_epid_rtp(packet, epid);
}

s32 packetizer_add_capability(vorl_packetizer_t* p, vorl_pkt_t* packet, u32 ssrc, u32 capability_msw,
                              u32 capability_lsw) {
    if (!p || !view_ok(packet)) return VORL_EUNDEF;
    s32 len = packet->pkt.len;
    u8* d = packet->pkt.d;
    if (!fits(packet, kAppLen) || len < 2 || d[1] != kRtcpRr) return VORL_EUNDEF;
    // Send paths of one packetizer run in parallel under its reader lock: one of them
    // wins the stamp.
    u64 last = __atomic_load_n(&p->configs.last_report_capability_ts, __ATOMIC_RELAXED);
    if (packet->pkt.ts - last < kCapabilityIntervalUs) return VORL_EUNDEF;
    if (!__atomic_compare_exchange_n(&p->configs.last_report_capability_ts, &last, packet->pkt.ts, false,
                                     __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        return VORL_EUNDEF;
    u8* app = d + len;
    put_app(app, 29, ssrc, "quor");
    put32(app + 12, capability_msw);
    put32(app + 16, capability_lsw);
    packet->pkt.len = len + kAppLen;
    return VORL_OK;
}

s32 packetizer_strip_rtp_ex(vorl_pkt_t* packet) {
    if (!packet) return VORL_EPARAM;
    if (!view_ok(packet) || packet->pkt.len < 12) return VORL_EUNDEF;
    u8* d = packet->pkt.d;
    s32 len = packet->pkt.len;
    if (!(d[0] & kExtensionBit)) return VORL_OK;
    s32 h = 12 + 4 * (d[0] & 0x0F);
    if (h + 4 > len) return VORL_EUNDEF;
    s32 block = 4 + 4 * vorl_get_be16(d + h + 2);
    if (h + block > len) return VORL_EUNDEF;
    memmove(d + h, d + h + block, static_cast<size_t>(len - h - block));
    d[0] = static_cast<u8>(d[0] & ~kExtensionBit);
    packet->pkt.len = len - block;
    return VORL_OK;
}
