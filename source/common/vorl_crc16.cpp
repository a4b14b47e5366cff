// CRC-16/MODBUS, eight bytes per step with eight tables built at compile time (the
// checksum runs over every packet and every video frame when it is switched on).
#include "source/common/vorl_crc16.h"

#include <array>

namespace {

using Tables = std::array<std::array<u16, 256>, 8>;

// tables[0][i] is the CRC step of byte i; tables[k][i] that of byte i followed by k zeros.
constexpr Tables make_tables() {
    Tables t{};
    for (u32 i = 0; i < 256; ++i) {
        u32 crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        t[0][i] = static_cast<u16>(crc);
    }
    for (size_t k = 1; k < 8; ++k) {
        for (u32 i = 0; i < 256; ++i) {
            u16 prev = t[k - 1][i];
            t[k][i] = static_cast<u16>((prev >> 8) ^ t[0][prev & 0xFFu]);
        }
    }
    return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

u16 vorl_crc16_update(u16 crc, const void* data, size_t len) {
    auto b = static_cast<const u8*>(data);
    while (len >= 8) {
        u32 x = crc ^ (static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8));
        crc = static_cast<u16>(kTables[7][x & 0xFFu] ^ kTables[6][x >> 8] ^ kTables[5][b[2]] ^ kTables[4][b[3]] ^
                               kTables[3][b[4]] ^ kTables[2][b[5]] ^ kTables[1][b[6]] ^ kTables[0][b[7]]);
        b += 8;
        len -= 8;
    }
    while (len-- > 0) crc = static_cast<u16>((crc >> 8) ^ kTables[0][(crc ^ *b++) & 0xFFu]);
    return crc;
}

u16 vorl_crc16_modbus(const void* data, size_t len) { return vorl_crc16_update(VORL_CRC16_INIT, data, len); }
