/*
 * zavencrypt.h - the cipher library of libpelmo.so: AES (block, padded and one-call
 * forms), single DES with the weak-key test, and a multi-precision integer package with
 * modular exponentiation, random numbers and primes.
 *
 * Every function keeps C++ linkage: the symbols encode the argument types, and the media
 * library binds ZavAES by its mangled name (ZAVAES_SYMBOL), so none of these signatures
 * may change.
 */
#ifndef CIPHER_ZAVENCRYPT_H
#define CIPHER_ZAVENCRYPT_H

#include <stdint.h>

#include "cipher/pelmo_export.h"

/* ---------------------------------------------------------------- AES ---- */

constexpr uint8_t ZAV_AES_ENCRYPT = 0;
constexpr uint8_t ZAV_AES_DECRYPT = 1;

constexpr uint8_t ZAV_AES_MODE_ECB = 1;
constexpr uint8_t ZAV_AES_MODE_CBC = 2;
constexpr uint8_t ZAV_AES_MODE_CFB1 = 3; /* cipher feedback, 1-bit segments */

constexpr int ZAV_AES_BLOCK_BYTES = 16;
constexpr int ZAV_AES_MAX_ROUNDS = 14;
constexpr int ZAV_AES_SCHEDULE_WORDS = 4 * (ZAV_AES_MAX_ROUNDS + 1);

/* Result codes of the AES functions; success values differ per function. */
constexpr int ZAV_AES_OK = 1;
constexpr int ZAV_AES_BAD_KEY_DIR = -1;       /* direction neither 0 nor 1 */
constexpr int ZAV_AES_BAD_KEY_MAT = -2;       /* key length not 128/192/256 bits, or no key */
constexpr int ZAV_AES_BAD_KEY_INSTANCE = -3;  /* key record missing */
constexpr int ZAV_AES_BAD_CIPHER_MODE = -4;   /* mode not 1, 2 or 3 */
constexpr int ZAV_AES_BAD_CIPHER_STATE = -5;  /* record missing, wrong direction or mode */
constexpr int ZAV_AES_BAD_BLOCK_LENGTH = -6;  /* input too long for its bit count */
constexpr int ZAV_AES_BAD_DATA = -8;          /* padded input not whole blocks, bad padding */

/* Key record: direction, key size, key copy and both round-key schedules. */
struct keyInstance {
    uint8_t direction;
    int keyLen;                                     /* bits: 128, 192 or 256 */
    char keyMaterial[65];                           /* copy of the raw key bytes */
    int Nr;                                         /* rounds: 10, 12 or 14 */
    uint32_t rk[ZAV_AES_SCHEDULE_WORDS];            /* round keys of the direction */
    uint32_t ek[ZAV_AES_SCHEDULE_WORDS];            /* encryption round keys, always */
};

/* Cipher record: mode and the 16-byte IV (the chaining register of CBC and CFB1). */
struct cipherInstance {
    uint8_t mode;
    uint8_t IV[ZAV_AES_BLOCK_BYTES];
};

PELMO_EXPORT int rijndaelKeySetupEnc(uint32_t rk[], const uint8_t cipherKey[], int keyBits);
PELMO_EXPORT int rijndaelKeySetupDec(uint32_t rk[], const uint8_t cipherKey[], int keyBits);
PELMO_EXPORT void rijndaelEncrypt(const uint32_t rk[], int Nr, const uint8_t pt[16], uint8_t ct[16]);
PELMO_EXPORT void rijndaelDecrypt(const uint32_t rk[], int Nr, const uint8_t ct[16], uint8_t pt[16]);

PELMO_EXPORT int makeKey(keyInstance* key, uint8_t direction, int keyLen, char* keyMaterial);
PELMO_EXPORT int cipherInit(cipherInstance* cipher, uint8_t mode, char* IV);
/* Lengths in bits; whole 128-bit blocks are processed, the result is the bits done. */
PELMO_EXPORT int blockEncrypt(cipherInstance* cipher, keyInstance* key, uint8_t* input, int inputLen,
                              uint8_t* outBuffer);
PELMO_EXPORT int blockDecrypt(cipherInstance* cipher, keyInstance* key, uint8_t* input, int inputLen,
                              uint8_t* outBuffer);
/* Lengths in bytes, with 1..16 bytes of padding; the result is the bytes written. */
PELMO_EXPORT int padEncrypt(cipherInstance* cipher, keyInstance* key, uint8_t* input, int inputOctets,
                            uint8_t* outBuffer);
PELMO_EXPORT int padDecrypt(cipherInstance* cipher, keyInstance* key, uint8_t* input, int inputOctets,
                            uint8_t* outBuffer);

/* One stateless call: key of 16/24/32 bytes, mode 1..3, direction 0/1, IV of 16 bytes (or
 * null), input length in bytes.  Returns 128 per whole block processed, 0 for no input,
 * or a negative code; bytes after the last whole block are not written. */
PELMO_EXPORT int ZavAES(char* key, int keyLen, unsigned char mode, unsigned char direction, char* iv,
                        unsigned char* input, int inputLen, unsigned char* output);

/* The link name of ZavAES, for binding it with dlsym. */
#define ZAVAES_SYMBOL "_Z6ZavAESPcihhS_PhiS0_"
using ZavAESFn = int (*)(char*, int, unsigned char, unsigned char, char*, unsigned char*, int,
                         unsigned char*);

/* ------------------------------------------------------------ version ---- */

PELMO_EXPORT void zavencryptver();
PELMO_EXPORT extern const char* ZAVENCRYPT_SRC_VER;
PELMO_EXPORT extern char g_achEncryptVersion[256];
/* Fills g_achEncryptVersion with the version line; returns its length. */
PELMO_EXPORT int ZavGetEncryptVer(char** version);

/* ---------------------------------------------------------------- DES ---- */

enum QFDES_what : int { QFDES_encrypt = 0, QFDES_decrypt = 1 };
enum QFDES_mode : int { QFDES_ecb = 0, QFDES_cbc = 1, QFDES_cfb = 2, QFDES_ofb = 3 };

/* DES over the whole 8-byte blocks of `data`, in place.  CBC, CFB and OFB chain through
 * `iv` (zeros when null) and write the final feedback block back into it. */
PELMO_EXPORT void ZavDES(unsigned char* key, unsigned char* data, unsigned int size, QFDES_what what,
                         QFDES_mode mode, unsigned char* iv);
/* 1 when the 8 key bytes are one of the listed weak or semi-weak keys, byte for byte. */
PELMO_EXPORT int IsWeakDesKey(unsigned char* key);

/* ------------------------------------------------------- big numbers ---- */
/*
 * A number is a long* to [length, digits...] with the capacity one word before it:
 * radix 2^30, least significant digit first, length negative for a negative number.
 * A variable (long**) is created, grown and moved by the functions that write it; the
 * caller frees it with zfree.  A null number reads as zero.  All calls of the package
 * are serialised by one process-wide lock.
 */

PELMO_EXPORT int zsetlength(long** x, long digits);
PELMO_EXPORT void zfree(long** x);
PELMO_EXPORT void vlFree(long** x);
PELMO_EXPORT void zzero(long** x);
PELMO_EXPORT void zone(long** x);
PELMO_EXPORT void zintoz(long d, long** x);
PELMO_EXPORT long ztoint(long* a);
PELMO_EXPORT void zcopy(long* a, long** b);
PELMO_EXPORT void znegate(long** x);
PELMO_EXPORT void zabs(long** x);
PELMO_EXPORT long zcompare(long* a, long* b);
PELMO_EXPORT long zscompare(long* a, long d);
PELMO_EXPORT void zadd(long* a, long* b, long** c);
PELMO_EXPORT void zsub(long* a, long* b, long** c);
PELMO_EXPORT void zsadd(long* a, long d, long** c);
PELMO_EXPORT void zsubpos(long* a, long* b, long** c);
PELMO_EXPORT void zmul(long* a, long* b, long** c);
PELMO_EXPORT void zmulin(long* a, long** b);
PELMO_EXPORT void zsmul(long* a, long d, long** c);
PELMO_EXPORT void zsq(long* a, long** c);
PELMO_EXPORT void z2mul(long* a, long** b);
PELMO_EXPORT int z2div(long* a, long** b);
PELMO_EXPORT void zlshift(long* a, long k, long** b);
PELMO_EXPORT void zrshift(long* a, long k, long** b);
PELMO_EXPORT long zmakeodd(long** x);
PELMO_EXPORT long zsdiv(long* a, long d, long** q);
PELMO_EXPORT int zdiv(long* a, long* b, long** q, long** r);
PELMO_EXPORT int zmod(long* a, long* b, long** r);
PELMO_EXPORT int zsqrt(long* a, long** s, long** r);
PELMO_EXPORT long zsqrts(long a);
PELMO_EXPORT void zgcd(long* a, long* b, long** g);
PELMO_EXPORT int zinv(long* a, long* n, long** c);
PELMO_EXPORT long zinvs(long a, long n);
PELMO_EXPORT int zstart();
PELMO_EXPORT long value(char c);
PELMO_EXPORT int eulav(long d);
PELMO_EXPORT int StrToNumber(char* in, long** number);
PELMO_EXPORT int NumberToStr(char* out, long* number);
PELMO_EXPORT int ZavFreeKarMem();

/* Modular arithmetic, Montgomery form, random numbers and primes. */
PELMO_EXPORT int zmulmod(long* a, long* b, long* n, long** c);
PELMO_EXPORT int zsqmod(long* a, long* n, long** c);
PELMO_EXPORT void zsubmod(long* a, long* b, long* n, long** c);
PELMO_EXPORT void zexpmod(long* a, long* e, long* n, long** b);
PELMO_EXPORT void zsexpmod(long* a, long e, long* n, long** b);
PELMO_EXPORT void z2expmod(long* e, long* n, long** b);
PELMO_EXPORT int ZavExpMod(long* a, long* e, long* n, long** b);
PELMO_EXPORT void ztom(long* a, long** b);
PELMO_EXPORT void zmontmul(long* a, long* b, long** c);
PELMO_EXPORT void zmontsq(long* a, long** c);
PELMO_EXPORT void zrstarts(long seed);
PELMO_EXPORT int zrstart(long* seed);
PELMO_EXPORT long zrandom(long bound);
PELMO_EXPORT void zrandomb(long* bound, long** r);
PELMO_EXPORT void zrandoml(long bits, long** r, void (*generator)(long*, long**));
PELMO_EXPORT void zpstart();
PELMO_EXPORT void zpstart2();
PELMO_EXPORT long zpnext();
PELMO_EXPORT long zpnextb(long bound);
PELMO_EXPORT long zp();
PELMO_EXPORT long ztridiv(long* n, long** q, long low, long high);
PELMO_EXPORT long zcomposite(long** n, long t, long base);
PELMO_EXPORT long zmcomposite(long* n, long t);
PELMO_EXPORT long zprobprime(long* n, long t);
PELMO_EXPORT int ZavRandomPrime(long bits, long** p);
PELMO_EXPORT int ZavVerylongNumFree();

#endif /* CIPHER_ZAVENCRYPT_H */
