// CRC-16/MODBUS with a 256-entry table built at compile time.
#include "source/common/vorl_crc16.h"

#include <array>

namespace {

constexpr std::array<u16, 256> make_table() {
    std::array<u16, 256> table{};
    for (u32 i = 0; i < 256; ++i) {
        u32 crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table[i] = static_cast<u16>(crc);
    }
    return table;
}

constexpr std::array<u16, 256> kTable = make_table();

}  // namespace

u16 vorl_crc16_update(u16 crc, const void* data, size_t len) {
    auto bytes = static_cast<const u8*>(data);
    for (size_t i = 0; i < len; ++i) crc = static_cast<u16>((crc >> 8) ^ kTable[(crc ^ bytes[i]) & 0xFFu]);
    return crc;
}

u16 vorl_crc16_modbus(const void* data, size_t len) { return vorl_crc16_update(VORL_CRC16_INIT, data, len); }
