/*
 * vorl_crc16.h - CRC-16/MODBUS (polynomial 0x8005 processed bit-reversed as 0xA001,
 * initial value 0xFFFF, no final exclusive-or), one table lookup per byte. The check
 * value of "123456789" is 0x4B37.
 */
#ifndef SOURCE_COMMON_VORL_CRC16_H
#define SOURCE_COMMON_VORL_CRC16_H

#include "source/os/vorl_types.h"

#define VORL_CRC16_INIT 0xFFFFu

/* Continues a CRC over `len` more bytes; start with VORL_CRC16_INIT. */
u16 vorl_crc16_update(u16 crc, const void* data, size_t len);
/* The CRC of `len` bytes. */
u16 vorl_crc16_modbus(const void* data, size_t len);

#endif /* SOURCE_COMMON_VORL_CRC16_H */
