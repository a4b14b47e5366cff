// The AES of the cipher library, found by name in the process at the first call: the
// media library does not link the control library, a host that encrypts loads both.
#include "cipher/zavencrypt.h"
#include "hux/include/hux_bind.h"
#include "source/packetizer/security/vorl_sec.h"

s32 ZavAESCwrap(char* keyMaterial, s32 keyLen, u8 mode, u8 direction, char* IV, u8* input, s32 inputLen,
                u8* outBuffer) {
    ZavAESFn aes = HUX_BOUND_AS(ZavAESFn, ZAVAES_SYMBOL);
    if (!aes) return VORL_EUNDEF;
    return aes(keyMaterial, keyLen, mode, direction, IV, input, inputLen, outBuffer);
}
