/*
 * aes_internal.h - pieces the AES files share inside libpelmo.so (hidden): the CFB1 bit
 * loop used by both the table and the hardware code, the inverse key schedule, and the
 * AES-instruction path of ZavAES with its switch.
 */
#ifndef CIPHER_AES_INTERNAL_H
#define CIPHER_AES_INTERNAL_H

#include <stdint.h>

#include "cipher/zavencrypt.h"

namespace zavencrypt {

// Encrypts one 16-byte block with the key behind `ctx`.
using AesBlockFn = void (*)(const void* ctx, const uint8_t in[16], uint8_t out[16]);

// CFB with 1-bit segments over `blocks` whole blocks; `reg` is the shift register and ends
// holding the last 128 ciphertext bits.  `in` and `out` may be the same buffer.
void AesCfb1(uint8_t reg[16], const uint8_t* in, uint8_t* out, int blocks, bool decrypt, AesBlockFn encrypt,
             const void* ctx);

// Builds the equivalent-inverse-cipher schedule `dk` from the encryption schedule `ek`.
void AesDecryptSchedule(const uint32_t* ek, int nr, uint32_t* dk);

// True when the processor has AES instructions and they have not been switched off.
bool AesHardwareActive();

// Allows or forbids the AES instructions (tests force the table code with false); returns
// whether ZavAES uses them from now on.
bool AesUseHardware(bool allow);

// Runs `blocks` whole blocks of `cipher`'s mode with the AES instructions, as blockEncrypt
// or blockDecrypt would with the same records.  Only called when AesHardwareActive().
void AesHardwareRun(const keyInstance* key, cipherInstance* cipher, bool decrypt, const uint8_t* in, uint8_t* out,
                    int blocks);

}  // namespace zavencrypt

#endif /* CIPHER_AES_INTERNAL_H */
