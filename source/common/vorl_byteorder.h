// Network-order (big-endian) fields of packets and records, read and written a byte at a
// time so that no alignment is assumed.
#ifndef SOURCE_COMMON_VORL_BYTEORDER_H
#define SOURCE_COMMON_VORL_BYTEORDER_H

#include "source/os/vorl_types.h"

inline u16 vorl_get_be16(const u8* p) { return static_cast<u16>((p[0] << 8) | p[1]); }

inline u32 vorl_get_be32(const u8* p) {
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) | p[3];
}

inline void vorl_put_be16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}

inline void vorl_put_be32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

#endif
