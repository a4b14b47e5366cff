// ZavAES: one stateless AES call over fresh key and cipher records on the caller's
// stack, with the AES instructions when the processor has them.
#include <limits.h>
#include <string.h>

#include "cipher/aes_internal.h"
#include "cipher/zavencrypt.h"

namespace {

// Key and cipher records that live for one call and are wiped when it ends.
struct CallRecords {
    keyInstance key;
    cipherInstance cipher;
    CallRecords() {
        memset(&key, 0, sizeof key);
        memset(&cipher, 0, sizeof cipher);
    }
    ~CallRecords() {
        explicit_bzero(&key, sizeof key);
        explicit_bzero(&cipher, sizeof cipher);
    }
    CallRecords(const CallRecords&) = delete;
    CallRecords& operator=(const CallRecords&) = delete;
};

}  // namespace

int ZavAES(char* key, int keyLen, unsigned char mode, unsigned char direction, char* iv, unsigned char* input,
           int inputLen, unsigned char* output) {
    if (direction > ZAV_AES_DECRYPT) return ZAV_AES_BAD_KEY_DIR;
    CallRecords rec;
    // Only 16, 24 and 32 bytes make a key; other lengths must not overflow into one.
    const int key_bits = (keyLen > 0 && keyLen <= 32) ? 8 * keyLen : 0;
    int rc = makeKey(&rec.key, direction, key_bits, key);
    if (rc < 0) return rc;
    rc = cipherInit(&rec.cipher, mode, iv);
    if (rc < 0) return rc;
    if (!input || inputLen <= 0) return 0;
    if (inputLen > INT_MAX / 8) return ZAV_AES_BAD_BLOCK_LENGTH;  // its bit count would not fit
    const bool decrypt = direction == ZAV_AES_DECRYPT;
    if (zavencrypt::AesHardwareActive()) {
        const int blocks = inputLen / ZAV_AES_BLOCK_BYTES;
        zavencrypt::AesHardwareRun(&rec.key, &rec.cipher, decrypt, input, output, blocks);
        return 128 * blocks;
    }
    return decrypt ? blockDecrypt(&rec.cipher, &rec.key, input, 8 * inputLen, output)
                   : blockEncrypt(&rec.cipher, &rec.key, input, 8 * inputLen, output);
}
